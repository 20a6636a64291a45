// Grade pass: edge-preserving denoise, gains in linear light, contrast about middle grey and the
// 3D colour table, at the source's resolution. GRADE_PART is shared with the single pass; with
// TEXELS it reads whole source pixels instead of filtered look-ups.

// The 24 denoise taps around the centre written out one after another, in rows of i: as a loop
// that skips its centre, the software renderer ran them as masked iterations, which cost about
// as much again as the taps' own work.
const DENOISE_TAPS = [-2, -1, 0, 1, 2].flatMap((i) => [-2, -1, 0, 1, 2].filter((j) => i || j).map((j) => `    TAP(${i}, ${j})`)).join('\n');

export const GRADE_PART = `
uniform sampler2D src;
uniform sampler3D lut;
uniform float N;
uniform vec3 gain;
uniform float con;
uniform float dn;
uniform float nk;
uniform vec2 px;

vec3 lin(vec3 x) {
  vec3 lo = x / 12.92;
  vec3 hi = pow((x + .055) / 1.055, vec3(2.4));
  return mix(hi, lo, lessThan(x, vec3(.04045)));
}

vec3 srgb(vec3 l) {
  vec3 x = clamp(l, 0., 1.);
  vec3 lo = 12.92 * x;
  vec3 hi = 1.055 * pow(max(x, vec3(1e-10)), vec3(1. / 2.4)) - .055;
  return mix(hi, lo, lessThan(x, vec3(.0031308)));
}

#ifdef TEXELS
// The source pixel at q, clamped to the picture's edge like the filtered look-up.
vec3 texel(ivec2 q) {
  return texelFetch(src, clamp(q, ivec2(0), textureSize(src, 0) - 1), 0).rgb;
}
#define SAMPLE(i, j) texel(q + ivec2(i, j))
#else
#define SAMPLE(i, j) texture(src, at + vec2(float(i) * px.x, float(j) * px.y)).rgb
#endif
// One denoise tap: its weight exp(-d²/(.004 + .03·dn)), with nk = -1/((.004 + .03·dn)·ln 2).
#define TAP(i, j) { vec3 s = SAMPLE(i, j); vec3 e = s - c; float k = exp2(dot(e, e) * nk); acc += k * s; w += k; }

vec3 graded(vec2 at) {
#ifdef TEXELS
  // This pass draws at the source's own size and the denoise taps lie whole pixels apart, so
  // every look-up falls on a pixel centre: reading the pixels directly gives the same values.
  ivec2 q = ivec2(int(gl_FragCoord.x), textureSize(src, 0).y - 1 - int(gl_FragCoord.y));
  vec3 c = texel(q);
#else
  vec3 c = texture(src, at).rgb;
#endif
  if (dn > 0.) {
    vec3 acc = c;
    float w = 1.;
${DENOISE_TAPS}
    c = mix(c, acc / w, dn);
  }
  vec3 s = srgb(lin(c) * gain);
  s = clamp(.5 + (s - .5) * con, 0., 1.);
  return texture(lut, s * (N - 1.) / N + .5 / N).rgb;
}
`;

export const FS_GRADE = `#version 300 es
precision highp float;
precision highp sampler3D;
${GRADE_PART}
in vec2 uv;
out vec4 o;

void main() {
  o = vec4(graded(uv), 1.);
}
`;
