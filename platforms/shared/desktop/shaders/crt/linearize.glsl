// The frame with a trace of the frames before it where a phosphor would still
// glow, written with a gamma of 2: the next passes square it to get linear
// light, which is cheaper than a pow() for every window pixel.
in vec2 vTexCoord;
out vec4 FragColor;

uniform sampler2D Source;
uniform sampler2D Original;
uniform sampler2D SourceHistory0;
uniform sampler2D SourceHistory1;
uniform sampler2D OriginalIndex;  // palette index of each pixel where the frame has one, else 0
uniform int SourceHistoryCount;
uniform float InputGamma;
uniform float Persistence;
uniform float ArtifactStrength;

void main() {
    // Source and Original are the same picture for the first pass; taking the
    // brighter keeps the pass correct if it is ever moved behind another.
    vec3 colour = max(texture(Source, vTexCoord).rgb, texture(Original, vTexCoord).rgb);
    if (SourceHistoryCount > 0) {
        // Blended in the frame's own gamma: close enough for a fading trace.
        vec3 previous = texture(SourceHistory0, vTexCoord).rgb;
        vec3 before = texture(SourceHistory1, vTexCoord).rgb;
        colour = max(colour, previous * Persistence + before * Persistence * Persistence);
    }
    float index = texture(OriginalIndex, vTexCoord).r * 255.0;
    colour += ArtifactStrength * vec3(mod(index, 2.0), mod(index, 3.0), mod(index, 5.0)) * 0.05;
    // Linear light is colour ^ InputGamma; stored as its square root.
    FragColor = vec4(pow(clamp(colour, 0.0, 1.0), vec3(InputGamma * 0.5)), 1.0);
}
