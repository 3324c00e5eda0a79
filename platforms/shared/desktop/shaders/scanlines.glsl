// One pass: the frame at the window's size, each emulated line darkened
// towards its top and bottom edge.
in vec2 vTexCoord;
out vec4 FragColor;

uniform sampler2D Source;
uniform sampler2D LineClock;  // the beam's timing per line; 0 where the machine gives none
uniform vec4 SourceSize;
uniform float ScanlineStrength;
uniform float ScanlineWidth;
uniform float Brightness;

void main() {
    vec3 colour = texture(Source, vTexCoord).rgb;
    // Distance from the middle of the emulated line, 0 at the centre, 1 at the edge.
    float phase = fract(vTexCoord.y * SourceSize.y + texture(LineClock, vec2(0.5)).r);
    float edge = abs(phase - 0.5) * 2.0;
    float dark = smoothstep(ScanlineWidth, 1.0, edge) * ScanlineStrength;
    FragColor = vec4(clamp(colour * (1.0 - dark) * Brightness, 0.0, 1.0), 1.0);
}
