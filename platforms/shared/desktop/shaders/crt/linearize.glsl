// The frame in linear light, with a trace of the frames before it where a
// phosphor would still glow.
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

vec3 Linear(vec3 c) { return pow(c, vec3(InputGamma)); }

void main() {
    vec3 colour = Linear(texture(Source, vTexCoord).rgb);
    // Source and Original are the same picture for the first pass; taking the
    // brighter keeps the pass correct if it is ever moved behind another.
    colour = max(colour, Linear(texture(Original, vTexCoord).rgb));
    if (SourceHistoryCount > 0) {
        vec3 previous = Linear(texture(SourceHistory0, vTexCoord).rgb);
        vec3 before = Linear(texture(SourceHistory1, vTexCoord).rgb);
        colour = max(colour, previous * Persistence + before * Persistence * Persistence);
    }
    float index = texture(OriginalIndex, vTexCoord).r * 255.0;
    colour += ArtifactStrength * vec3(mod(index, 2.0), mod(index, 3.0), mod(index, 5.0)) * 0.05;
    FragColor = vec4(colour, 1.0);
}
