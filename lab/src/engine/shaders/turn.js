// The picture in `pic` drawn upside down at its own size, pixel for pixel.

export const FS_TURN = `#version 300 es
precision highp float;
uniform sampler2D pic;
out vec4 o;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  o = texelFetch(pic, ivec2(p.x, textureSize(pic, 0).y - 1 - p.y), 0);
}
`;
