// Copies its source; the pass's size and filter do the work.
in vec2 vTexCoord;
out vec4 FragColor;

uniform sampler2D Source;

void main() { FragColor = vec4(texture(Source, vTexCoord).rgb, 1.0); }
