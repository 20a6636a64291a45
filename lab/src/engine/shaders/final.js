// Final pass at the output size: lens, crop window, clarity, softness, halation, glow, vignette
// and grain. Both blurs come from the graded picture's mip chain. The blur look-ups are compiled
// in only where a strength needs them (BLUR_C: clarity and softness, BLUR_G: glow and
// halation); without them the pass reads the graded picture once. FINISH_PART (vignette and
// grain) is shared with the single pass.

import { GRADE_PART } from './grade.js';

const FINISH_PART = `
uniform float vig;
uniform float grain;
uniform float gcell;
uniform float seed;

float h(vec2 v) {
  v = fract(v * vec2(443.897, 441.423));
  v += dot(v, v.yx + 19.19);
  return fract((v.x + v.y) * v.x);
}

float radius(vec2 at) {
  return length(vec2(2. * at.x - 1., 2. * at.y - 1.)) / 1.4142;
}

vec4 finish(vec3 c, float r) {
  c = c * (1. - vig * smoothstep(.45, 1.15, r));
  float n = h(floor(gl_FragCoord.xy / gcell) + seed) - .5;
  float lum = .2126 * c.r + .7152 * c.g + .0722 * c.b;
  c = c + n * grain * (1. - .6 * lum);
  return vec4(clamp(c, 0., 1.), 1.);
}
`;

export const FS_FINAL = `#version 300 es
precision highp float;
uniform sampler2D g;
uniform vec2 c0;
uniform vec2 cs;
uniform float asp;
uniform float k;
uniform float zoom;
uniform float lodC;
uniform float lodG;
uniform float clar;
uniform float glow;
uniform float soft;
uniform float edge;
uniform float hal;
${FINISH_PART}
in vec2 uv;
out vec4 o;

vec3 G(vec2 p, float l) {
  return textureLod(g, vec2(p.x, 1. - p.y), l).rgb;
}

vec3 B(vec2 p, float l) {
  vec2 t = exp2(l) / vec2(textureSize(g, 0));
  return (2. * G(p, l) + G(p + vec2(t.x, 0.), l) + G(p - vec2(t.x, 0.), l)
    + G(p + vec2(0., t.y), l) + G(p - vec2(0., t.y), l)) / 6.;
}

void main() {
  vec2 d = vec2((uv.x - .5) * asp, uv.y - .5);
  float r2 = dot(d, d);
  d = d * (1. + k * r2) / zoom;
  vec2 q = vec2(d.x / asp + .5, d.y + .5);
  if (q.x < 0. || q.x > 1. || q.y < 0. || q.y > 1.) {
    o = vec4(0., 0., 0., 1.);
    return;
  }
  vec2 p = c0 + q * cs;
  vec3 c = G(p, 0.);
  float r = radius(uv);
#ifdef BLUR_C
  vec3 bc = B(p, lodC);
  c = c + (c - bc) * clar;
  c = mix(c, bc, clamp(soft + edge * smoothstep(.35, .85, r), 0., 1.));
#endif
#ifdef BLUR_G
  vec3 bg = B(p, lodG);
  vec3 br = max(bg - .5, 0.) * 2. * vec3(1., .93, .86);
  c = c + max(.3 * bg.r + .5 * bg.g + .2 * bg.b - .62, 0.) * vec3(1., .28, .12) * hal * 2.2;
  c = 1. - (1. - clamp(c, 0., 1.)) * (1. - br * glow);
#else
  c = clamp(c, 0., 1.);
#endif
  o = finish(c, r);
}
`;

// Grade, vignette and grain in one pass straight to the output, for runs whose final pass
// would only copy: no lens, no crop, the output at the source's size and no blur.
export const FS_SINGLE = `#version 300 es
precision highp float;
precision highp sampler3D;
${GRADE_PART}
${FINISH_PART}
in vec2 uv;
out vec4 o;

void main() {
  o = finish(clamp(graded(uv), 0., 1.), radius(uv));
}
`;

// fs with `#define` lines for the named switches, right after its version line.
export function withDefines(fs, names) {
  if (!names.length) return fs;
  const at = fs.indexOf('\n') + 1;
  return fs.slice(0, at) + names.map((n) => `#define ${n}\n`).join('') + fs.slice(at);
}
