// Grade pass: edge-preserving denoise, gains in linear light, contrast about middle grey and the
// 3D colour table, at the source's resolution. GRADE_PART is shared with the single pass.

const GRADE_PART = `
uniform sampler2D src;
uniform sampler3D lut;
uniform float N;
uniform vec3 gain;
uniform float con;
uniform float dn;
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

vec3 graded(vec2 at) {
  vec3 c = texture(src, at).rgb;
  if (dn > 0.) {
    vec3 acc = c;
    float w = 1.;
    float den = .004 + .03 * dn;
    for (int i = -2; i <= 2; i++) {
      for (int j = -2; j <= 2; j++) {
        if (i == 0 && j == 0) continue;
        vec3 s = texture(src, at + vec2(float(i) * px.x, float(j) * px.y)).rgb;
        float d = length(s - c);
        float k = exp(-d * d / den);
        acc += k * s;
        w += k;
      }
    }
    c = mix(c, acc / w, dn);
  }
  vec3 s = srgb(lin(c) * gain);
  s = clamp(.5 + (s - .5) * con, 0., 1.);
  return texture(lut, s * (N - 1.) / N + .5 / N).rgb;
}
`;

const FS_GRADE = `#version 300 es
precision highp float;
precision highp sampler3D;
${GRADE_PART}
in vec2 uv;
out vec4 o;

void main() {
  o = vec4(graded(uv), 1.);
}
`;
