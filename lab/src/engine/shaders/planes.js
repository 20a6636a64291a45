// Source pass of a decoded video frame: its planes (bytes copied out of the frame) turned into
// the upright RGB picture the grade pass reads, one output pixel per frame pixel. Luma is read
// pixel for pixel, chroma is interpolated at the luma pixel's centre. The frame's rotation is
// an exact pixel mapping: (sx, sy) = pixel centre · rot + off.
//   PLANAR  Y, U, V in three single-channel textures (8 bits: filtered look-ups)
//   NV12    Y, then U and V interleaved in a two-channel texture
//   DEEP    PLANAR with 10 or 12 bits in integer textures (filtered here, by hand)
//   PACKED  one RGBA texture; bgr swaps red and blue
// Without PACKED the colour matrix: rgb = m · ((y, u, v) - off) · scale.

export const FS_PLANES = `#version 300 es
precision highp float;
precision highp int;
#ifdef DEEP
precision highp usampler2D;
uniform usampler2D py;
uniform usampler2D pu;
uniform usampler2D pv;
uniform float unit;
#else
uniform sampler2D py;
uniform sampler2D pu;
uniform sampler2D pv;
#endif
uniform mat2 rot;
uniform vec2 off;
uniform vec2 sub;
uniform vec3 base;
uniform vec3 scale;
uniform mat3 m;
uniform bool bgr;
out vec4 o;

#ifdef DEEP
float chroma(usampler2D t, vec2 c) {
  ivec2 n = textureSize(t, 0) - 1;
  vec2 a = c - .5;
  ivec2 i = ivec2(floor(a));
  vec2 f = a - floor(a);
  float v00 = float(texelFetch(t, clamp(i, ivec2(0), n), 0).r);
  float v10 = float(texelFetch(t, clamp(i + ivec2(1, 0), ivec2(0), n), 0).r);
  float v01 = float(texelFetch(t, clamp(i + ivec2(0, 1), ivec2(0), n), 0).r);
  float v11 = float(texelFetch(t, clamp(i + ivec2(1, 1), ivec2(0), n), 0).r);
  return mix(mix(v00, v10, f.x), mix(v01, v11, f.x), f.y) * unit;
}
#endif

void main() {
  vec2 s = rot * gl_FragCoord.xy + off;
  // A fetch outside a texture is undefined in GLSL ES; the mapping stays inside, and the clamp
  // keeps it there should a rounding or a mismatched plane size say otherwise.
  ivec2 q = clamp(ivec2(floor(s)), ivec2(0), textureSize(py, 0) - 1);
#ifdef PACKED
  vec3 c = texelFetch(py, q, 0).rgb;
  o = vec4(bgr ? c.bgr : c, 1.);
#else
  vec2 c = s * sub;
#ifdef DEEP
  vec3 yuv = vec3(float(texelFetch(py, q, 0).r) * unit, chroma(pu, c), chroma(pv, c));
#elif defined(NV12)
  vec3 yuv = vec3(texelFetch(py, q, 0).r, texture(pu, c / vec2(textureSize(pu, 0))).rg);
#else
  vec2 cu = c / vec2(textureSize(pu, 0));
  vec3 yuv = vec3(texelFetch(py, q, 0).r, texture(pu, cu).r, texture(pv, cu).r);
#endif
  o = vec4(clamp(m * ((yuv - base) * scale), 0., 1.), 1.);
#endif
}
`;
