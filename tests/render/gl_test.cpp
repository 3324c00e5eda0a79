// The renderer on a real OpenGL 3.3 context (Mesa's software rasteriser on a
// private X server): pictures are read back and compared with values computed
// here.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/gl_window.h"
#include "front/config.h"
#include "front/emu.h"
#include "render/ogl_renderer.h"
#include "render/ogl_shader_chain.h"
#include "render/ogl_shader_program.h"
#include "render/shader_preset.h"
#include "render_files.h"

namespace {

// The front as the tests want it.
EmuVideoInfo g_info;
std::vector<uint32_t> g_frame;
uint64_t g_counter = 0;
bool g_rewinding = false;
struct Capture {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0, calls = 0;
} g_capture;

// Whether the picture's sizes and timing come from the front (no machine)
// rather than from g_info.
bool g_front_info = false;

// The frame the test's front hands over, and the settings as they stand.
RenderFrame TestFrame() {
    RenderFrame f;
    if (g_front_info)
        emu_get_video_info(f.video);
    else
        f.video = g_info;
    f.pixels = g_frame.empty() ? nullptr : g_frame.data();
    f.width = f.pitch = f.video.screen_width;
    f.height = f.video.screen_height;
    f.serial = g_counter;
    f.rewinding = g_rewinding;
    f.rgba = emu_get_frame_rgba;
    return f;
}
void Render(bool new_frame) { ogl_renderer_render(TestFrame(), config_render_settings(), new_frame); }

void TestCapture(const uint8_t* rgba, int w, int h) {
    g_capture.pixels.assign(rgba, rgba + (size_t)w * h * 4);
    g_capture.width = w;
    g_capture.height = h;
    ++g_capture.calls;
}

// A frame whose every pixel differs from its neighbours in every channel.
uint32_t Pattern(int x, int y) {
    return 0xFF000000u | (uint32_t)((x * 7 + y * 3) & 0xFF) << 16 | (uint32_t)((x * 5 + y * 11 + 40) & 0xFF) << 8 |
           (uint32_t)((x * 13 + y * 2 + 90) & 0xFF);
}

void SetFrame(int w, int h, uint32_t (*pixel)(int, int)) {
    g_info = EmuVideoInfo();
    g_info.screen_width = g_info.display_width = w;
    g_info.screen_height = g_info.display_height = h;
    g_frame.assign((size_t)w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) g_frame[(size_t)y * w + x] = pixel(x, y);
}

std::array<int, 3> Rgb(uint32_t p) { return {(int)(p >> 16 & 0xFF), (int)(p >> 8 & 0xFF), (int)(p & 0xFF)}; }

// Reads a texture through a framebuffer of its own.
std::vector<uint8_t> ReadTexture(GLuint texture, int w, int h) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const uint8_t* p = ogl_renderer_read_pixels(fbo, w, h);
    std::vector<uint8_t> out(p, p + (size_t)w * h * 4);
    glDeleteFramebuffers(1, &fbo);
    return out;
}

std::vector<uint8_t> ReadOutput(int* w = nullptr, int* h = nullptr) {
    int ow = 0, oh = 0;
    ogl_shader_chain_output_size(ow, oh);
    if (w) *w = ow;
    if (h) *h = oh;
    const uint8_t* p = ogl_renderer_read_pixels(ogl_shader_chain_output_framebuffer(), ow, oh);
    return std::vector<uint8_t>(p, p + (size_t)ow * oh * 4);
}

class RendererGl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(gl_window_open(&error)) << error;
    }
    void SetUp() override {
        ASSERT_TRUE(gl_window_open(nullptr));
        config_video = ConfigVideo();
        config_debug = ConfigDebug();
        config_emulator = ConfigEmulator();
        config_ini.Clear();
        ogl_renderer_capture_sink = TestCapture;
        g_front_info = false;
        g_counter = 0;
        g_rewinding = false;
        g_capture = Capture();
        SetFrame(321, 201, Pattern);
        ogl_renderer_set_final_viewport(800, 600, 1.0f);
        ogl_renderer_set_display_size(640, 480, 1.0f, 1.0f);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(ogl_renderer_init(config_render_presets()));
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        ogl_renderer_destroy();
        ogl_renderer_capture_sink = nullptr;
        config_video = ConfigVideo();
        config_ini.Clear();
    }
    // Loads a preset written into the test's folder and switches shaders on;
    // returns what the load logged.
    std::string Use(const std::string& preset_text, const std::vector<std::pair<std::string, std::string>>& shaders) {
        for (const auto& [name, text] : shaders) dir_.Write(name, text);
        const std::string path = dir_.Write("test.kshader", preset_text);
        testing::internal::CaptureStdout();
        bool ok = ogl_shader_chain_load_preset(path.c_str());
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << log;
        config_video.ShaderMode = 1;
        return log;
    }
    // One displayed frame after one emulated frame.
    void Frame() {
        ++g_counter;
        Render(true);
    }
    RenderFolder dir_;
};

std::string Shader(const std::string& body, const std::string& declarations = "") {
    return "in vec2 vTexCoord;\nout vec4 FragColor;\nuniform sampler2D Source;\n" + declarations + "void main() {\n" +
           body + "\n}\n";
}

}  // namespace

TEST_F(RendererGl, PlainFrameComesBackExactly) {
    Render(true);
    OglRendererOutput out = ogl_renderer_output();
    EXPECT_EQ(out.texture, ogl_renderer_frame_texture());
    EXPECT_FLOAT_EQ(out.u1, 321.0f / 1280.0f);
    EXPECT_FLOAT_EQ(out.v1, 201.0f / 1024.0f);
    std::vector<uint8_t> px = ReadTexture(out.texture, 321, 201);
    int wrong = 0;
    for (int y = 0; y < 201; ++y)
        for (int x = 0; x < 321; ++x) {
            auto want = Rgb(Pattern(x, y));
            const uint8_t* p = &px[((size_t)y * 321 + x) * 4];
            wrong += p[0] != want[0] || p[1] != want[1] || p[2] != want[2];
        }
    EXPECT_EQ(wrong, 0);
    // The window is cleared with the theme's background.
    config_emulator.Theme = 0;
    Render(false);
    uint8_t bg[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bg);
    EXPECT_NEAR(bg[0], 128, 1);
}

// The frame's top byte is no alpha: a frame that leaves it zero still
// samples as opaque, or a blended draw of the picture (the GUI library's
// image) would show nothing of it.
TEST_F(RendererGl, TheFramesTopByteIsNoAlpha) {
    SetFrame(16, 8, [](int x, int y) { return Pattern(x, y) & 0x00FFFFFFu; });
    Frame();
    char error[256] = {};
    const std::string source = Shader("FragColor = vec4(texture(Source, vTexCoord).a);");
    GLuint program = ogl_shader_program_compile_pass("alpha", source.c_str(), error, sizeof error);
    ASSERT_NE(program, 0u) << error;
    GLuint target = ogl_make_texture(GL_RGBA8, 16, 8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, 16, 8);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "Source"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, ogl_renderer_frame_texture());
    ogl_shader_program_draw_triangle();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const std::vector<uint8_t> px = ReadTexture(target, 16, 8);
    int transparent = 0;
    for (uint8_t a : px) transparent += a != 0xFF;
    EXPECT_EQ(transparent, 0);
    // The colours themselves arrive unchanged.
    const std::vector<uint8_t> stored = ReadTexture(ogl_renderer_frame_texture(), 16, 8);
    auto want = Rgb(Pattern(15, 7));
    const uint8_t* p = &stored[(7 * 16 + 15) * 4];
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), want);
    glDeleteFramebuffers(1, &fbo);
    ogl_delete_texture(target);
    glDeleteProgram(program);
}

TEST_F(RendererGl, NearestDoubleAndLinearPasses) {
    Use("[Pass0]\nPath = copy.glsl\nScaleType = Source\nScale = 2\n", {{"copy.glsl", kCopyShader}});
    Frame();
    ASSERT_TRUE(ogl_renderer_chain_valid());
    OglRendererOutput out = ogl_renderer_output();
    EXPECT_EQ(out.texture, ogl_shader_chain_output_texture());
    int w = 0, h = 0;
    std::vector<uint8_t> px = ReadOutput(&w, &h);
    ASSERT_EQ(w, 642);
    ASSERT_EQ(h, 402);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto want = Rgb(Pattern(x / 2, y / 2));
            const uint8_t* p = &px[((size_t)y * w + x) * 4];
            wrong += p[0] != want[0] || p[1] != want[1] || p[2] != want[2];
        }
    EXPECT_EQ(wrong, 0);

    // A linear pass at another size against bilinear filtering done here.
    Use("[Pass0]\nPath = copy.glsl\nFilter = Linear\nScaleType = Absolute\nAbsoluteWidth = 500\nAbsoluteHeight = 300\n",
        {});
    Frame();
    px = ReadOutput(&w, &h);
    ASSERT_EQ(w, 500);
    ASSERT_EQ(h, 300);
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sx = (x + 0.5) * 321.0 / w - 0.5, sy = (y + 0.5) * 201.0 / h - 0.5;
            int x0 = (int)std::floor(sx), y0 = (int)std::floor(sy);
            double fx = sx - x0, fy = sy - y0;
            auto at = [](int xx, int yy) {
                return Rgb(Pattern(std::min(std::max(xx, 0), 320), std::min(std::max(yy, 0), 200)));
            };
            for (int c = 0; c < 3; ++c) {
                double v = (at(x0, y0)[c] * (1 - fx) + at(x0 + 1, y0)[c] * fx) * (1 - fy) +
                           (at(x0, y0 + 1)[c] * (1 - fx) + at(x0 + 1, y0 + 1)[c] * fx) * fy;
                worst = std::max(worst, (int)std::lround(std::fabs(v - px[((size_t)y * w + x) * 4 + c])));
            }
        }
    EXPECT_LE(worst, 2);
}

TEST_F(RendererGl, MonitorControls) {
    SetFrame(64, 32, [](int, int) { return 0xFF000000u; });
    config_video.MonitorBrightness = 100;
    Render(true);
    OglRendererOutput out = ogl_renderer_output();
    EXPECT_EQ(out.texture, ogl_shader_program_monitor_output_texture());
    std::vector<uint8_t> px = ReadTexture(out.texture, 64, 32);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[(31 * 64 + 63) * 4 + c], 0x80, 1);

    // The debugger shows the plain frame: no monitor controls, no chain.
    config_debug.Debug = true;
    Render(true);
    EXPECT_EQ(ogl_renderer_output().texture, ogl_renderer_frame_texture());
    EXPECT_EQ(ReadTexture(ogl_renderer_frame_texture(), 1, 1)[0], 0);
    config_debug.Debug = false;

    // Through the chain the controls apply to its input.
    Use("[Pass0]\nPath = copy.glsl\nScaleType = Source\n", {{"copy.glsl", kCopyShader}});
    config_video.MonitorContrast = 200;
    config_video.MonitorBrightness = 0;
    SetFrame(64, 32, [](int, int) { return 0xFF604020u; });
    Frame();
    px = ReadOutput();
    // 2 x (v - 0.5) + 0.5 of 0x60, 0x40 and 0x20, clamped.
    EXPECT_NEAR(px[0], 2 * 0x60 - 127.5, 1.5);
    EXPECT_NEAR(px[1], 0, 1);
    EXPECT_NEAR(px[2], 0, 1);

    config_debug.Debug = true;
    Render(true);
    EXPECT_EQ(ogl_renderer_output().texture, ogl_renderer_frame_texture());
    EXPECT_FALSE(ogl_renderer_chain_valid());
}

TEST_F(RendererGl, CopyThenInvert) {
    Use("[Preset]\nPasses = 2\n[Pass0]\nPath = copy.glsl\nScaleType = Source\n"
        "[Pass1]\nPath = invert.glsl\nScaleType = Previous\n",
        {{"copy.glsl", kCopyShader},
         {"invert.glsl", Shader("vec4 c = texture(Source, vTexCoord); FragColor = vec4(1.0 - c.rgb, 1.0);")}});
    Frame();
    int w = 0, h = 0;
    std::vector<uint8_t> px = ReadOutput(&w, &h);
    ASSERT_EQ(w, 321);
    ASSERT_EQ(h, 201);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto want = Rgb(Pattern(x, y));
            for (int c = 0; c < 3; ++c) wrong += px[((size_t)y * w + x) * 4 + c] != 255 - want[c];
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(RendererGl, HistoryFrameCountAndFeedback) {
    // The output shows SourceHistory1 in red, FrameCount in green and
    // PassFeedback0 plus 16 in blue.
    Use("[Pass0]\nPath = h.glsl\nScaleType = Absolute\nAbsoluteWidth = 4\nAbsoluteHeight = 4\nHistory = true\n"
        "Feedback = true\n",
        {{"h.glsl", Shader("FragColor = vec4(texture(SourceHistory1, vTexCoord).r, float(FrameCount) / 255.0,"
                           " texture(PassFeedback0, vTexCoord).b + 16.0 / 255.0, 1.0);",
                           "uniform sampler2D SourceHistory1;\nuniform sampler2D PassFeedback0;\n"
                           "uniform int FrameCount;\n")}});
    const uint32_t shades[5] = {0xFF100000u, 0xFF200000u, 0xFF300000u, 0xFF400000u, 0xFF500000u};
    std::vector<std::array<int, 3>> seen;
    for (uint32_t shade : shades) {
        static uint32_t current;
        current = shade;
        SetFrame(8, 8, [](int, int) { return current; });
        Frame();
        std::vector<uint8_t> px = ReadOutput();
        seen.push_back({px[0], px[1], px[2]});
    }
    // Run n shows the frame of run n - 2 once two are kept; before that slot 0
    // of the ring, the oldest entry.
    // The first run has no ring yet and so reads the input itself.
    EXPECT_EQ(seen[0], (std::array<int, 3>{0x10, 0, 16}));
    EXPECT_EQ(seen[1], (std::array<int, 3>{0x10, 1, 32}));
    EXPECT_EQ(seen[2], (std::array<int, 3>{0x10, 2, 48}));
    EXPECT_EQ(seen[3], (std::array<int, 3>{0x20, 3, 64}));
    EXPECT_EQ(seen[4], (std::array<int, 3>{0x30, 4, 80}));

    // No frames advance: the passes run, nothing is counted or kept.
    Render(true);
    std::vector<uint8_t> px = ReadOutput();
    EXPECT_EQ(px[1], 4);
    EXPECT_EQ(px[2], 80);
    EXPECT_EQ(ogl_renderer_last_frames_advanced(), 0);

    // Loading again starts from zero.
    Use("[Pass0]\nPath = h.glsl\nScaleType = Absolute\nAbsoluteWidth = 4\nAbsoluteHeight = 4\n", {});
    Render(true);
    Render(true);
    EXPECT_EQ(ogl_shader_chain_frame_count(), 0);
    EXPECT_EQ(ReadOutput()[1], 0);
}

// A preset whose output moves by itself with the same picture (it reads the
// frame counter, earlier frames or its own output) is drawn every frame; any
// other is drawn only when the picture changes.
TEST_F(RendererGl, PresetsThatMoveByThemselves) {
    struct Case {
        const char* name;
        const char* pass_extra;
        std::string shader;
        bool moves;
    } cases[] = {
        {"a plain copy", "", kCopyShader, false},
        {"parameters only", "",
         Shader("FragColor = texture(Source, vTexCoord) * Strength;", "uniform float Strength;\n"), false},
        {"the frame counter", "",
         Shader("FragColor = vec4(float(FrameCount & 1), 0.0, 0.0, 1.0);", "uniform int FrameCount;\n"), true},
        {"the colour carrier's phase", "",
         Shader("FragColor = texture(Source, vTexCoord) * ChromaPhase.x;", "uniform vec4 ChromaPhase;\n"), true},
        {"earlier frames", "History = true\n", kCopyShader, true},
        {"its own output", "Feedback = true\n", kCopyShader, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use(std::string("[Pass0]\nPath = m.glsl\nScaleType = Source\n") + c.pass_extra, {{"m.glsl", c.shader}});
        Frame();
        ASSERT_TRUE(ogl_renderer_chain_valid());
        RenderSettings s = config_render_settings();
        EXPECT_EQ(ogl_renderer_animated(s), c.moves);
        // Shown plain, the preset does not count.
        s.debugger = true;
        EXPECT_FALSE(ogl_renderer_animated(s));
        s.debugger = false;
        s.shaders = false;
        EXPECT_FALSE(ogl_renderer_animated(s));
    }
}

TEST_F(RendererGl, AliasFeedbackAndFloatTargets) {
    // Pass 0 writes 2.5 into a float target; pass 1 shows a quarter of it
    // and, in green, pass 0's output of the previous run. The last pass's own
    // alias feedback reads black, not the source that unit 0 holds.
    Use("[Preset]\nPasses = 2\n[Pass0]\nPath = big.glsl\nAlias = Big\nFloatFramebuffer = true\nScaleType = Source\n"
        "[Pass1]\nPath = show.glsl\nAlias = Show\nScaleType = Previous\n",
        {{"big.glsl", Shader("FragColor = vec4(2.5, texture(Source, vTexCoord).r, 0.0, 1.0);")},
         {"show.glsl", Shader("FragColor = vec4(texture(Source, vTexCoord).r / 4.0, texture(BigFeedback, "
                              "vTexCoord).g, texture(ShowFeedback, vTexCoord).r + texture(Source, vTexCoord).a * "
                              "0.001, 1.0);",
                              "uniform sampler2D BigFeedback;\nuniform sampler2D ShowFeedback;\n")}});
    SetFrame(8, 8, [](int, int) { return 0xFFC00000u; });
    Frame();
    std::vector<uint8_t> px = ReadOutput();
    EXPECT_NEAR(px[0], 159, 1);  // 2.5 / 4 survived the target
    EXPECT_EQ(px[1], 0);         // no copy of pass 0 exists yet
    EXPECT_EQ(px[2], 0);
    Frame();
    px = ReadOutput();
    EXPECT_EQ(px[1], 0xC0);
    EXPECT_EQ(px[2], 0);

    // An 8-bit target clamps at 1.0.
    Use("[Preset]\nPasses = 2\n[Pass0]\nPath = big.glsl\nScaleType = Source\n"
        "[Pass1]\nPath = quarter.glsl\nScaleType = Previous\n",
        {{"quarter.glsl", Shader("FragColor = vec4(texture(Source, vTexCoord).r / 4.0, 0.0, 0.0, 1.0);")}});
    Frame();
    EXPECT_NEAR(ReadOutput()[0], 64, 1);
}

TEST_F(RendererGl, ProbeUniforms) {
    // Each output pixel carries one value as low byte in red, high byte in
    // green, and sign in blue.
    Use("[Pass0]\nPath = probe.glsl\nScaleType = Absolute\nAbsoluteWidth = 16\nAbsoluteHeight = 1\n"
        "[Parameters]\nLevel = 0.5\n[Parameter.Level]\nMax = 100\n",
        {{"probe.glsl",
          Shader("float v[12];\n"
                 "v[0] = SourceSize.x; v[1] = SourceSize.y; v[2] = OutputSize.x; v[3] = OutputSize.y;\n"
                 "v[4] = FinalViewportSize.x; v[5] = FinalViewportSize.y; v[6] = float(FrameDirection);\n"
                 "v[7] = OriginalFPS * 10.0; v[8] = float(SystemType); v[9] = float(VideoMode);\n"
                 "v[10] = float(CoreFlags); v[11] = Level * 10.0;\n"
                 "int i = int(gl_FragCoord.x);\n"
                 "float x = i < 12 ? v[i] : 0.0;\n"
                 "float a = floor(abs(x) + 0.5);\n"
                 "FragColor = vec4(mod(a, 256.0) / 255.0, floor(a / 256.0) / 255.0, x < 0.0 ? 1.0 : 0.0, 1.0);",
                 "uniform vec4 SourceSize;\nuniform vec4 OutputSize;\nuniform vec4 FinalViewportSize;\n"
                 "uniform int FrameDirection;\nuniform float OriginalFPS;\nuniform int SystemType;\n"
                 "uniform int VideoMode;\nuniform int CoreFlags;\nuniform float Level;\n")}});
    auto values = [] {
        std::vector<uint8_t> px = ReadOutput();
        std::vector<int> v;
        for (int i = 0; i < 12; ++i) v.push_back((px[i * 4] + px[i * 4 + 1] * 256) * (px[i * 4 + 2] ? -1 : 1));
        return v;
    };
    // Without a machine: a 640 x 400 picture at the 60 Hz a frame without a
    // card is paced at.
    SetFrame(640, 400, Pattern);
    g_front_info = true;
    ogl_renderer_set_final_viewport(1000, 750, 1.0f);
    Frame();
    EXPECT_EQ(values(), (std::vector<int>{640, 400, 16, 1, 1000, 750, 1, 600, 0, 0, 0, 5}));

    g_front_info = false;
    SetFrame(321, 201, Pattern);
    g_info.frame_period_ms = 1000.0f / 70.0f;
    g_info.system_type = VideoSystem::kGd5428Isa;
    g_info.video_mode = VideoPicture::kGraphics;
    g_info.composite = true;
    g_rewinding = true;
    ASSERT_TRUE(ogl_shader_chain_set_parameter(0, 250.0f));  // limited to 100
    Frame();
    EXPECT_EQ(values(), (std::vector<int>{321, 201, 16, 1, 1000, 750, -1, 700, 3, 1, 4, 1000}));
}

TEST_F(RendererGl, SamplersBeyondSixteenAreLogged) {
    std::string declarations, sum = "vec4 s = texture(Source, vTexCoord);\n";
    const char* names[] = {"Original",       "PassFeedback0",  "SourceHistory0", "SourceHistory1", "SourceHistory2",
                           "SourceHistory3", "SourceHistory4", "SourceHistory5", "SourceHistory6", "SourceHistory7",
                           "PassOutput0",    "First",          "PassOutput1",    "Second",         "FirstFeedback",
                           "SecondFeedback", "LineClock",      "OriginalIndex"};
    for (const char* n : names) {
        declarations += std::string("uniform sampler2D ") + n + ";\n";
        sum += std::string("s += texture(") + n + ", vTexCoord);\n";
    }
    std::string log = Use(
        "[Preset]\nPasses = 3\n[Pass0]\nPath = copy.glsl\nAlias = First\n[Pass1]\nPath = copy.glsl\nAlias = Second\n"
        "[Pass2]\nPath = many.glsl\n",
        {{"copy.glsl", kCopyShader}, {"many.glsl", Shader(sum + "FragColor = s;", declarations)}});
    EXPECT_NE(log.find("Shader preset sampler SecondFeedback exceeds 16 textures per pass"), std::string::npos) << log;
    EXPECT_NE(log.find("Shader preset sampler OriginalIndex exceeds 16 textures per pass"), std::string::npos);
    EXPECT_EQ(log.find("sampler FirstFeedback exceeds"), std::string::npos);
    Frame();
    EXPECT_TRUE(ogl_renderer_chain_valid());
}

TEST_F(RendererGl, FailedLoadKeepsThePreviousPreset) {
    Use("[Pass0]\nPath = copy.glsl\nScaleType = Source\n", {{"copy.glsl", kCopyShader}});
    Frame();
    std::vector<uint8_t> before = ReadOutput();
    const std::string bad = dir_.Write("bad.kshader", "[Pass0]\nPath = bad.glsl\n");
    dir_.Write("bad.glsl", "void main() { this is not GLSL }\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ogl_shader_chain_load_preset(bad.c_str()));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("ERROR ["), std::string::npos);
    EXPECT_NE(log.find("] Shader preset compile failed: "), std::string::npos) << log;
    EXPECT_FALSE(ogl_shader_chain_last_error().empty());
    const std::string error = ogl_shader_chain_last_error();
    Frame();
    EXPECT_EQ(ReadOutput(), before);
    EXPECT_EQ(ogl_shader_chain_last_error(), error);

    // An empty shader and a missing preset fail the same way.
    dir_.Write("empty.glsl", "");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ogl_shader_chain_load_preset(dir_.Write("empty.kshader", "[Pass0]\nPath = empty.glsl\n").c_str()));
    EXPECT_FALSE(ogl_shader_chain_load_preset((dir_.Path() + "/none.kshader").c_str()));
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Shader preset compile failed: Shader source is empty"), std::string::npos) << log;
    EXPECT_EQ(ogl_shader_chain_last_error(), "Shader preset not found: " + dir_.Path() + "/none.kshader");
    EXPECT_EQ(ReadOutput(), before);
}

TEST_F(RendererGl, SkippedRunsCaptureAndCounters) {
    Use("[Pass0]\nPath = copy.glsl\nScaleType = Absolute\nAbsoluteWidth = 641\nAbsoluteHeight = 481\n",
        {{"copy.glsl", kCopyShader}});
    Frame();
    uint64_t draws = ogl_renderer_draw_count();
    // No new frame, same sizes, a valid output: nothing is drawn.
    Render(false);
    EXPECT_EQ(ogl_renderer_draw_count(), draws);
    // Any of the inputs changing runs the chain again.
    ogl_renderer_set_final_viewport(801, 600, 1.0f);
    Render(false);
    EXPECT_EQ(ogl_renderer_draw_count(), draws + 1);
    config_video.MonitorHue = 10;
    Render(false);
    EXPECT_GT(ogl_renderer_draw_count(), draws + 1);
    config_video.MonitorHue = 0;

    // The shown output is captured, rounded down to even sizes.
    ogl_renderer_module().capture_request = true;
    Render(false);
    EXPECT_FALSE(ogl_renderer_module().capture_request);
    EXPECT_EQ(g_capture.calls, 1);
    EXPECT_EQ(g_capture.width, 640);
    EXPECT_EQ(g_capture.height, 480);
    EXPECT_EQ(g_capture.pixels[0], Rgb(Pattern(0, 0))[0]);

    Use("[Pass0]\nPath = copy.glsl\nScaleType = Absolute\nAbsoluteWidth = 1\nAbsoluteHeight = 1\n", {});
    ogl_renderer_module().capture_request = true;
    Frame();
    EXPECT_EQ(g_capture.width, 1);
    EXPECT_EQ(g_capture.height, 1);

    // A counter that went backwards (reset, state load) counts as many frames.
    g_counter = 5;
    Render(true);
    g_counter = 2;
    Render(true);
    EXPECT_EQ(ogl_renderer_last_frames_advanced(), 65536);
    g_counter = 4;
    Render(true);
    EXPECT_EQ(ogl_renderer_last_frames_advanced(), 2);

    // A viewport of 0 turns the chain off for that frame.
    ogl_renderer_set_final_viewport(0, 600, 1.0f);
    Render(true);
    EXPECT_EQ(ogl_renderer_output().texture, ogl_renderer_frame_texture());
}

TEST_F(RendererGl, OversizedFramesAreClamped) {
    SetFrame(1500, 1100, Pattern);
    testing::internal::CaptureStdout();
    Render(true);
    Render(true);
    std::string log = testing::internal::GetCapturedStdout();
    size_t first = log.find("exceeds the 1280 x 1024 frame texture");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("exceeds", first + 1), std::string::npos);  // logged once
    EXPECT_EQ(ogl_renderer_video_info().screen_width, 1280);
    std::vector<uint8_t> px = ReadTexture(ogl_renderer_frame_texture(), 1280, 1024);
    // Rows keep their place although they are longer than what is shown.
    auto want = Rgb(Pattern(1279, 1023));
    EXPECT_EQ(px[((size_t)1023 * 1280 + 1279) * 4 + 0], want[0]);
    EXPECT_EQ(px[((size_t)1023 * 1280 + 1279) * 4 + 2], want[2]);
}

TEST_F(RendererGl, ConfiguredPresetAndItsSettings) {
    // The bundled presets next to the checkout.
    shader_preset_catalog_reset();
    shader_preset_scan_catalog_roots(nullptr, nullptr, KORVANE_SOURCE_DIR);
    ASSERT_GE(shader_preset_catalog().count, 3);

    config_video.ShaderMode = 1;
    config_video.ShaderPresetFile = "Missing.kshader";
    testing::internal::CaptureStdout();
    ogl_renderer_load_configured_preset(config_render_presets());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("] Configured shader preset is not available in the bundled shader directory: Missing.kshader"),
              std::string::npos)
        << log;
    EXPECT_EQ(config_video.ShaderMode, 0);
    EXPECT_EQ(config_video.ShaderPresetFile, "");
    EXPECT_EQ(ogl_shader_chain_preset(), nullptr);

    // A full path from elsewhere matches by file name and is stored bare; the
    // stored variant name matches nothing, so the default stays, and the
    // stored value is limited to its range.
    config_ini.Section("ShaderPreset.Scanlines.kshader").Value("Variant") = "Nonexistent";
    config_ini.Section("ShaderPreset.Scanlines.kshader").Value("ScanlineStrength") = "7";
    config_video.ShaderMode = 1;
    config_video.ShaderPresetFile = "C:\\Games\\shaders\\Scanlines.kshader";
    testing::internal::CaptureStdout();
    ogl_renderer_load_configured_preset(config_render_presets());
    testing::internal::GetCapturedStdout();
    const ShaderPreset* p = ogl_shader_chain_preset();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(config_video.ShaderPresetFile, "Scanlines.kshader");
    EXPECT_EQ(p->current_variant, p->default_variant);
    EXPECT_FLOAT_EQ(p->parameters[0].value, 1.0f);
    EXPECT_FLOAT_EQ(p->parameters[2].value, shader_preset_get_variant_value(*p, p->default_variant, 2));

    ASSERT_TRUE(ogl_shader_chain_set_variant(1));
    ogl_renderer_store_preset_settings(config_render_presets());
    const IniSection* s = config_ini.Find("ShaderPreset.Scanlines.kshader");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Get("Variant"), "Strong");
    EXPECT_EQ(s->Get("ScanlineStrength"), "0.75");
    EXPECT_EQ(s->Get("ScanlineWidth"), "0.4");

    // Clearing switches shaders off.
    ogl_renderer_clear_preset(config_render_presets());
    EXPECT_EQ(config_video.ShaderMode, 0);
    EXPECT_EQ(ogl_shader_chain_preset(), nullptr);
    shader_preset_catalog_reset();
}

TEST_F(RendererGl, BundledPresetsRun) {
    shader_preset_catalog_reset();
    shader_preset_scan_catalog_roots(nullptr, nullptr, KORVANE_SOURCE_DIR);
    const ShaderPresetCatalog& c = shader_preset_catalog();
    std::vector<std::string> names;
    for (int i = 0; i < c.count; ++i) {
        names.push_back(c.entries[i].name);
        testing::internal::CaptureStdout();
        bool ok = ogl_shader_chain_load_preset(c.entries[i].path);
        std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << c.entries[i].path << "\n" << log;
        config_video.ShaderMode = 1;
        for (int f = 0; f < 3; ++f) Frame();
        EXPECT_TRUE(ogl_renderer_chain_valid()) << c.entries[i].name;
        // Something of the frame shows.
        std::vector<uint8_t> px = ReadOutput();
        long sum = 0;
        for (size_t k = 0; k < px.size(); k += 4) sum += px[k] + px[k + 1] + px[k + 2];
        EXPECT_GT(sum, 0) << c.entries[i].name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"CRT", "Scanlines", "Sharp Bilinear"}));
    shader_preset_catalog_reset();
}

// The scanline presets at 2x and 3x: within each emulated line the output
// rows differ, the darkest falling below the brightest by at least the
// preset's scanline strength (in linear light for the CRT, whose output has
// a gamma of 2). The CRT's glow and mask are switched off for the count:
// they add to or scale every row alike.
TEST_F(RendererGl, ScanlineRowsAlternateAtTwoAndThreeTimes) {
    shader_preset_catalog_reset();
    shader_preset_scan_catalog_roots(nullptr, nullptr, KORVANE_SOURCE_DIR);
    const ShaderPresetCatalog& c = shader_preset_catalog();
    struct Case {
        const char* preset;
        int variant;  // -1: the default
        bool squared;
    };
    const Case cases[] = {{"Scanlines", -1, false}, {"Scanlines", 1, false}, {"CRT", -1, true}};
    constexpr uint32_t kGrey = 0xFF808080u;
    for (const Case& k : cases) {
        int entry = -1;
        for (int i = 0; i < c.count; ++i)
            if (c.entries[i].name == std::string(k.preset)) entry = i;
        ASSERT_GE(entry, 0) << k.preset;
        testing::internal::CaptureStdout();
        const bool ok = ogl_shader_chain_load_preset(c.entries[entry].path);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log;
        config_video.ShaderMode = 1;
        if (k.variant >= 0) {
            ASSERT_TRUE(ogl_shader_chain_set_variant(k.variant));
        }
        const ShaderPreset* p = ogl_shader_chain_preset();
        float strength = -1.0f;
        for (int i = 0; i < p->parameter_count; ++i) {
            const std::string name = p->parameters[i].name;
            if (name == "ScanlineStrength") strength = p->parameters[i].value;
            if (name == "GlowStrength" || name == "MaskStrength") ogl_shader_chain_set_parameter(i, 0.0f);
        }
        ASSERT_GT(strength, 0.0f) << k.preset;
        for (int scale : {2, 3}) {
            SCOPED_TRACE(testing::Message() << k.preset << " variant " << k.variant << " at " << scale << "x");
            SetFrame(320, 200, [](int, int) { return kGrey; });
            ogl_renderer_set_final_viewport(320 * scale, 200 * scale, 1.0f);
            for (int f = 0; f < 12; ++f) Frame();  // the CRT's persistence settles
            int w = 0, h = 0;
            const std::vector<uint8_t> px = ReadOutput(&w, &h);
            ASSERT_EQ(w, 320 * scale);
            ASSERT_EQ(h, 200 * scale);
            // Linear light of the green channel in the middle column, row by row.
            auto level = [&](int y) {
                const double v = px[((size_t)y * w + w / 2) * 4 + 1] / 255.0;
                return k.squared ? v * v : v;
            };
            const double source = k.squared ? std::pow(128.0 / 255.0, 2.2) : 128.0 / 255.0;
            int lines_checked = 0;
            for (int line = 10; line < 190; line += 17) {
                double bright = 0.0, dark = 1.0;
                for (int r = 0; r < scale; ++r) {
                    bright = std::max(bright, level(line * scale + r));
                    dark = std::min(dark, level(line * scale + r));
                }
                EXPECT_GE(bright - dark, 0.9 * strength * source) << "line " << line;
                // The top row of a line is its bright one.
                EXPECT_EQ(level(line * scale), bright) << "line " << line;
                ++lines_checked;
            }
            EXPECT_GT(lines_checked, 5);
        }
    }
    shader_preset_catalog_reset();
}

// The plain picture is point sampled from 1x up and filtered linearly below,
// where point sampling would skip whole columns or lines.
TEST_F(RendererGl, PlainPictureIsFilteredOnlyBelowOneToOne) {
    struct Case {
        int view_w, view_h, screen_w, screen_h;
        bool linear;
    } cases[] = {
        {533, 400, 720, 400, true},    // 4:3 text at 1x height: 720 columns in 533
        {1066, 800, 720, 400, false},  // 2x height, 1.48x width: nothing dropped
        {640, 400, 640, 400, false},  {640, 399, 640, 400, true}, {0, 0, 640, 400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.view_w << "x" << c.view_h);
        EXPECT_EQ(ogl_renderer_plain_picture_linear(c.view_w, c.view_h, c.screen_w, c.screen_h), c.linear);
        SetFrame(c.screen_w, c.screen_h, Pattern);
        ogl_renderer_set_final_viewport(c.view_w, c.view_h, 1.0f);
        Render(true);
        GLint mag = 0, min = 0;
        glBindTexture(GL_TEXTURE_2D, ogl_renderer_frame_texture());
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
        EXPECT_EQ(mag, c.linear ? GL_LINEAR : GL_NEAREST);
        EXPECT_EQ(min, c.linear ? GL_LINEAR : GL_NEAREST);
    }
}

// Every shipped pass is valid GLSL 1.30 for an independent checker too.
TEST(BundledShaders, PassGlslangValidator) {
    RenderFolder dir;
    shader_preset_catalog_reset();
    shader_preset_scan_catalog_roots(nullptr, nullptr, KORVANE_SOURCE_DIR);
    const ShaderPresetCatalog& c = shader_preset_catalog();
    ASSERT_GE(c.count, 3);
    int checked = 0;
    for (int i = 0; i < c.count; ++i) {
        auto preset = std::make_unique<ShaderPreset>();
        char error[512];
        ASSERT_TRUE(shader_preset_load(c.entries[i].path, preset.get(), error, sizeof error)) << error;
        for (int p = 0; p < preset->pass_count; ++p) {
            std::string source;
            ASSERT_TRUE(shader_preset_read_file(preset->passes[p].shader_path, source, nullptr));
            const std::string file = dir.Write("pass.frag", "#version 130\n" + source);
            const std::string command = "glslangValidator -S frag '" + file + "' > /dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << preset->passes[p].shader_path;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 6);
    shader_preset_catalog_reset();
}
