// The picture at the window's size: beam-shaped scanlines over the linear
// frame, the glow added on top, the mask, the afterglow of the last shown
// picture, and the way back to the display's gamma.
in vec2 vTexCoord;
out vec4 FragColor;

uniform sampler2D Linear;        // pass 0 by its alias
uniform sampler2D PassOutput1;   // the glow
uniform sampler2D GlowFeedback;  // last run's glow, to steady its flicker
uniform sampler2D PassFeedback0; // the picture shown last time
uniform vec4 LinearSize;        // size of pass 0: one texel per emulated pixel
uniform float OutputGamma;
uniform float GlowStrength;
uniform float ScanlineStrength;
uniform float MaskStrength;
uniform float Afterglow;

void main() {
    // Sample the middle of the emulated line and weigh by the distance to it.
    float line = vTexCoord.y * LinearSize.y;
    float centre = (floor(line) + 0.5) * LinearSize.w;
    vec3 colour = texture(Linear, vec2(vTexCoord.x, centre)).rgb;
    float distance = abs(fract(line) - 0.5) * 2.0;
    float luma = dot(colour, vec3(0.299, 0.587, 0.114));
    // Bright lines are wider, as a stronger beam is.
    float width = mix(0.6, 1.0, clamp(luma, 0.0, 1.0));
    colour *= 1.0 - ScanlineStrength * smoothstep(0.0, width, distance);

    vec3 glow = mix(texture(PassOutput1, vTexCoord).rgb, texture(GlowFeedback, vTexCoord).rgb, 0.25);
    colour += glow * GlowStrength;

    // Aperture grille: every third column of the window favours one colour.
    int column = int(mod(gl_FragCoord.x, 3.0));
    vec3 mask = vec3(1.0 - MaskStrength);
    mask[column] = 1.0;
    colour *= mask * (1.0 + MaskStrength * 0.5);

    colour = pow(clamp(colour, 0.0, 1.0), vec3(1.0 / OutputGamma));
    vec3 last = texture(PassFeedback0, vTexCoord).rgb;
    FragColor = vec4(max(colour, last * Afterglow), 1.0);
}
