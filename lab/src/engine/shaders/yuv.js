// The picture drawn into glc as the bytes of an I420 frame (Y' plane, then Cb, then Cr, rows
// without padding), four bytes to an RGBA8 pixel, so that one read-back of a quarter-width
// target gives the encoder its frame as it takes it. `pic` is a copy of glc (rows bottom-up,
// the picture's top last), `size` its width (a multiple of 8) and height (even). Chroma is the
// mean of each 2 × 2 block: one linearly filtered fetch at the block's centre.

export const FS_YUV = `#version 300 es
precision highp float;
precision highp int;
uniform sampler2D pic;
uniform ivec2 size;
// Rows of the matrix from R'G'B' to Y', Cb, Cr (Cb, Cr centred on 0), and the range's offsets
// and scales in bytes.
uniform vec3 ky;
uniform vec3 kb;
uniform vec3 kr;
uniform vec3 base;
uniform vec3 scale;
out vec4 o;

// The four bytes of one target pixel lie in one row of one plane (width a multiple of 8).
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  int i = (p.y * (size.x / 4) + p.x) * 4;
  int ySize = size.x * size.y;
  int cSize = ySize / 4;
  vec4 v;
  if (i < ySize) {
    int row = i / size.x;
    ivec2 at = ivec2(i - row * size.x, size.y - 1 - row);
    v = base.x + scale.x * vec4(
      dot(ky, texelFetch(pic, at, 0).rgb), dot(ky, texelFetch(pic, at + ivec2(1, 0), 0).rgb),
      dot(ky, texelFetch(pic, at + ivec2(2, 0), 0).rgb), dot(ky, texelFetch(pic, at + ivec2(3, 0), 0).rgb));
  } else {
    bool isV = i >= ySize + cSize;
    int c = i - ySize - (isV ? cSize : 0);
    int cw = size.x / 2;
    int row = c / cw;
    vec3 k = isV ? kr : kb;
    vec2 px = 1. / vec2(size);
    vec2 at = vec2(float(2 * (c - row * cw) + 1), float(size.y - 1 - 2 * row)) * px;
    v = (isV ? base.z : base.y) + (isV ? scale.z : scale.y) * vec4(
      dot(k, texture(pic, at).rgb), dot(k, texture(pic, at + vec2(2. * px.x, 0.)).rgb),
      dot(k, texture(pic, at + vec2(4. * px.x, 0.)).rgb), dot(k, texture(pic, at + vec2(6. * px.x, 0.)).rgb));
  }
  o = clamp(v / 255., 0., 1.);
}
`;
