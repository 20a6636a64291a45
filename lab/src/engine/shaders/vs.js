// Vertex stage shared by both passes: a quad over the viewport, uv with its origin at the
// top-left and v growing downwards.

export const VS = `#version 300 es
layout(location = 0) in vec2 p;
out vec2 uv;
void main() {
  uv = vec2(p.x * .5 + .5, .5 - p.y * .5);
  gl_Position = vec4(p.x, p.y, 0., 1.);
}
`;
