// The picture at the window's size: beam-shaped scanlines over the frame in
// linear light, the glow added on top, the mask, and the way back to the
// display's gamma. This pass runs for every window pixel, so it keeps to two
// texture reads and no pow(); the reads of earlier pictures happen in the
// small glow pass.
in vec2 vTexCoord;
out vec4 FragColor;

uniform sampler2D Linear;       // pass 0 by its alias, with a gamma of 2
uniform sampler2D PassOutput1;  // the glow
uniform vec4 LinearSize;        // size of pass 0: one texel per emulated pixel
uniform float GlowStrength;
uniform float ScanlineStrength;
uniform float MaskStrength;

void main() {
    // Sample the middle of the emulated line and weigh by the distance to the beam.
    float line = vTexCoord.y * LinearSize.y;
    float centre = (floor(line) + 0.5) * LinearSize.w;
    vec3 colour = texture(Linear, vec2(vTexCoord.x, centre)).rgb;
    colour *= colour;
    // The beam lights the upper half of the line and fades over the lower
    // half into the gap, so from 2x on the rows of a line differ (a beam in
    // the middle of the line would leave both rows of a 2x line equally lit)
    // and at 1x the line keeps its full light.
    float distance = clamp((fract(line) - 0.5) * 4.0, 0.0, 1.0);
    float luma = dot(colour, vec3(0.299, 0.587, 0.114));
    // Bright lines are wider, as a stronger beam is.
    float width = mix(0.6, 1.0, clamp(luma, 0.0, 1.0));
    colour *= 1.0 - ScanlineStrength * smoothstep(0.0, width, distance);

    colour += texture(PassOutput1, vTexCoord).rgb * GlowStrength;

    // Aperture grille: every third column of the window favours one colour.
    float column = floor(mod(gl_FragCoord.x, 3.0));
    vec3 lit = vec3(equal(vec3(column), vec3(0.0, 1.0, 2.0)));
    colour *= mix(vec3(1.0 - MaskStrength), vec3(1.0), lit) * (1.0 + MaskStrength * 0.5);

    // Back from linear light.
    FragColor = vec4(sqrt(clamp(colour, 0.0, 1.0)), 1.0);
}
