// A wide, cheap blur of the linear picture: nine taps across and three down.
in vec2 vTexCoord;
out vec4 FragColor;

uniform sampler2D Source;
uniform vec4 SourceSize;

void main() {
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -4; x <= 4; ++x) {
            float w = exp(-0.15 * float(x * x) - 0.5 * float(y * y));
            sum += texture(Source, vTexCoord + vec2(float(x), float(y)) * SourceSize.zw).rgb * w;
            total += w;
        }
    }
    FragColor = vec4(sum / total, 1.0);
}
