// One pass: the frame at the window's size, the lower part of each emulated
// line darkened.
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
    // Where in the emulated line this pixel lies, 0 at its top and 1 at its
    // bottom. The beam lights the upper part of the line (ScanlineWidth of
    // it) and the gap below goes dark, so at 2x the second row of each line
    // is the dark one and the rows alternate; a gap centred on the line
    // would darken both rows alike and show no lines at all.
    float phase = fract(vTexCoord.y * SourceSize.y + texture(LineClock, vec2(0.5)).r);
    float dark = smoothstep(ScanlineWidth, min(ScanlineWidth + 0.25, 1.0), phase) * ScanlineStrength;
    FragColor = vec4(clamp(colour * (1.0 - dark) * Brightness, 0.0, 1.0), 1.0);
}
