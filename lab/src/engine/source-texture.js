// The source texture: the picture a run grades, on texture unit 0. This is the one place that
// makes, fills, sizes and frees it, and the one place that knows its size, so what is known of
// the texture goes with the texture: a texture made again after an export has no size until
// something is uploaded into it or storage is allocated for it.
//
// sourceTexture(gl, make) is made once per context by initGL; make() creates an empty texture
// bound to unit 0 with the pipeline's sampling parameters.

export function sourceTexture(gl, make) {
  let tex = make();
  // Width and height of the texture's level 0; 0 × 0 while it holds nothing. `drawn`: the
  // storage was made by allocate (a picture's upload makes storage of its own kind).
  let w = 0;
  let h = 0;
  let drawn = false;

  const bind = () => {
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, tex);
  };

  return {
    get tex() {
      return tex;
    },
    get width() {
      return w;
    },
    get height() {
      return h;
    },

    // Binds the texture to unit 0.
    bind,

    // A picture (image, bitmap, canvas, frame) of sw × sh uploaded into it. A refused upload
    // leaves the texture as it was, holding the previous picture, which would then be graded and
    // shown in this one's place; WebKitGTK refuses some image bitmaps (those made on a worker),
    // so the picture is copied into a canvas and uploaded again from there.
    upload(source, sw, sh) {
      bind();
      w = 0;
      h = 0;
      drawn = false;
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      gl.getError();
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, source);
      if (gl.getError() !== gl.NO_ERROR) {
        const c = document.createElement('canvas');
        c.width = sw;
        c.height = sh;
        c.getContext('2d').drawImage(source, 0, 0, sw, sh);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, c);
        if (gl.getError() !== gl.NO_ERROR) throw new Error('Bild lässt sich nicht an die Grafik übergeben');
      }
      w = sw;
      h = sh;
    },

    // Storage of W × H (RGBA8) for a pass to draw into; kept when it already has that size.
    // Leaves the texture bound to unit 0.
    allocate(W, H) {
      bind();
      if (drawn && w === W && h === H) return;
      w = 0;
      h = 0;
      drawn = false;
      gl.getError();
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, W, H, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      if (gl.getError() !== gl.NO_ERROR) throw new Error('Bild lässt sich nicht an die Grafik übergeben');
      w = W;
      h = H;
      drawn = true;
    },

    // Gives the texture's memory back: the texture is made again, empty, with no size.
    release() {
      gl.deleteTexture(tex);
      tex = make();
      w = 0;
      h = 0;
      drawn = false;
    },
  };
}
