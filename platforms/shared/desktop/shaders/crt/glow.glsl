// The glow around bright parts, in linear light: a wide blur of pass 0 plus
// what lingers of the picture shown last time. It runs at a fraction of the
// window's size, so the reads of earlier pictures are cheap here. The source
// is read with linear filtering, so each read between two texels averages
// both: three reads across and three down cover five by five texels.
in vec2 vTexCoord;
out vec4 FragColor;

uniform sampler2D Source;
uniform sampler2D GlowFeedback;   // this pass's output of the run before
uniform sampler2D PassFeedback0;  // the picture shown last time
uniform vec4 SourceSize;
uniform float Afterglow;

void main() {
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            float w = exp(-0.5 * float(x * x) - 0.5 * float(y * y));
            vec2 offset = vec2(float(x), float(y)) * 1.5;
            vec3 c = texture(Source, vTexCoord + offset * SourceSize.zw).rgb;
            sum += c * c * w;
            total += w;
        }
    }
    vec3 glow = sum / total;
    // A quarter of the last glow steadies its flicker on blinking pixels.
    glow = mix(glow, texture(GlowFeedback, vTexCoord).rgb, 0.25);
    vec3 last = texture(PassFeedback0, vTexCoord).rgb;
    FragColor = vec4(glow + last * last * Afterglow, 1.0);
}
