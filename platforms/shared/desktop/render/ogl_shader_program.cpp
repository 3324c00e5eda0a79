/*
 * Compiles and links GLSL programs, owns the single triangle that every draw here uses, and
 * applies the monitor colour controls on the GPU. The quad set-up makes the shared vertex array,
 * so it must succeed before any draw. The monitor path has two steps: the update turns changed
 * settings into a matrix, offset and exponent held in file-level state, and the draw uploads the
 * frame and renders it through them into the caller's texture. All functions that touch OpenGL
 * need a current context, and a name of 0 means the object was not made.
 */
#include "render/ogl_shader_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/string_util.h"
#include "render/ogl_renderer.h"

namespace {

// Size of both monitor textures. A smaller frame fills only one corner, so the width and height
// given to the monitor draw must stay within these limits.
constexpr int kTexWidth = 1280;
constexpr int kTexHeight = 1024;
const char* const kVersionLine = "#version 130\n";

// Shared by the preset passes and the monitor program. A fragment shader that wants the
// coordinates must declare them as vTexCoord.
const char* const kDefaultVertex =
    "in vec2 aPos;\n"
    "in vec2 aTexCoord;\n"
    "out vec2 vTexCoord;\n"
    "void main() {\n"
    "    vTexCoord = aTexCoord;\n"
    "    gl_Position = vec4(aPos, 0.0, 1.0);\n"
    "}\n";

// Scaling the coordinates lets a draw show only the used corner of a larger texture.
const char* const kQuadVertex =
    "in vec2 aPos;\n"
    "in vec2 aTexCoord;\n"
    "uniform vec2 uTexScale;\n"
    "out vec2 vTexCoord;\n"
    "void main() {\n"
    "    vTexCoord = aTexCoord * uTexScale;\n"
    "    gl_Position = vec4(aPos, 0.0, 1.0);\n"
    "}\n";

const char* const kQuadFragment =
    "in vec2 vTexCoord;\n"
    "uniform sampler2D uTexture;\n"
    "uniform vec4 uColor;\n"
    "out vec4 FragColor;\n"
    "void main() { FragColor = texture(uTexture, vTexCoord) * uColor; }\n";

// The clamp comes before pow because GLSL leaves pow undefined for a negative base.
const char* const kMonitorFragment =
    "in vec2 vTexCoord;\n"
    "uniform sampler2D uTexture;\n"
    "uniform vec2 uTexScale;\n"
    "uniform mat3 uMatrix;\n"
    "uniform vec3 uOffset;\n"
    "uniform float uGamma;\n"
    "out vec4 FragColor;\n"
    "void main() {\n"
    "    vec3 c = clamp(uMatrix * texture(uTexture, vTexCoord * uTexScale).rgb + uOffset, 0.0, 1.0);\n"
    "    FragColor = vec4(pow(c, vec3(uGamma)), 1.0);\n"
    "}\n";

GLuint g_quad_program = 0;
GLuint g_vao = 0;
GLuint g_vbo = 0;
GLuint g_monitor_program = 0;
// A location of -1 is harmless: glUniform calls ignore it.
GLint g_monitor_loc[4] = {-1, -1, -1, -1};  // uTexScale, uMatrix, uOffset, uGamma
GLuint g_monitor_source = 0;
GLuint g_monitor_output = 0;
GLuint g_monitor_fbo = 0;
MonitorTransform g_monitor{};
MonitorSettings g_monitor_cache{};
// False until the first update and again after destroy, so the next update computes the transform
// even if the settings equal the cached ones.
bool g_monitor_cached = false;

bool HasVersionLine(const char* source) {
    while (*source == ' ' || *source == '\t' || *source == '\r' || *source == '\n') ++source;
    return std::strncmp(source, "#version", 8) == 0;
}

// Compiles a fragment source, adding the GLSL 1.30 line unless it has its own.
GLuint CompileFragment(const char* name, const char* source, char* error, size_t cap) {
    // A source with its own version line goes in alone, since nothing but white space and comments
    // may come before #version.
    if (HasVersionLine(source)) return ogl_shader_program_compile(GL_FRAGMENT_SHADER, name, &source, 1, error, cap);
    const char* sources[2] = {kVersionLine, source};
    return ogl_shader_program_compile(GL_FRAGMENT_SHADER, name, sources, 2, error, cap);
}

GLuint CompileVertex(const char* name, const char* source) {
    const char* sources[2] = {kVersionLine, source};
    return ogl_shader_program_compile(GL_VERTEX_SHADER, name, sources, 2, nullptr, 0);
}

}  // namespace

GLuint ogl_make_texture(GLint internal_format, int width, int height, GLenum format, GLenum type, const void* data) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, type, data);
    // Needed for more than looks: the default minifying filter reads mipmaps, and with only level
    // 0 defined the texture would be incomplete and could not be sampled.
    ogl_set_texture_filter(false);
    return texture;
}

// Takes the name by reference and zeroes it, so a repeated call does nothing.
void ogl_delete_texture(GLuint& texture) {
    if (texture) glDeleteTextures(1, &texture);
    texture = 0;
}

// Acts on whatever 2D texture is bound to the active unit, so bind the texture first.
void ogl_set_texture_filter(bool linear) {
    GLint f = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// Returns a shader the caller must delete, or 0 after logging the driver's message and copying it
// to the error buffer. The buffer may be null or have capacity 0, and it is not touched on
// success.
GLuint ogl_shader_program_compile(GLenum stage, const char* name, const char* const* sources, int count, char* error,
                                  size_t cap) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, count, sources, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    char log[4096] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    Log::Print("ERROR [%s:%d] %s shader compile error: %s", __FILE__, __LINE__, name, log);
    if (error && cap) CopyBounded(error, log, cap);
    glDeleteShader(shader);
    return 0;
}

GLuint ogl_shader_program_link(GLuint vertex, GLuint fragment, const char* name, char* error, size_t cap) {
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Attribute locations take effect only at link time, so they are bound before it. Fixing them
    // at 0 and 1 lets one vertex array serve every program linked here.
    glBindAttribLocation(program, 0, "aPos");
    glBindAttribLocation(program, 1, "aTexCoord");
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    char log[4096] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    Log::Print("ERROR [%s:%d] %s program link error: %s", __FILE__, __LINE__, name, log);
    if (error && cap) CopyBounded(error, log, cap);
    glDeleteProgram(program);
    return 0;
}

// Builds one preset pass from its fragment source and the default vertex shader. The first step to
// fail fills the error text and gives 0; the caller owns a returned program.
GLuint ogl_shader_program_compile_pass(const char* name, const char* source, char* error, size_t cap) {
    // Cleared up front because the later steps write only on failure, so an empty string
    // afterwards means success.
    if (error && cap) error[0] = '\0';
    if (!source || !source[0]) {
        if (error && cap) CopyBounded(error, "Shader source is empty", cap);
        return 0;
    }
    const char* vsrc[2] = {kVersionLine, kDefaultVertex};
    GLuint vs = ogl_shader_program_compile(GL_VERTEX_SHADER, "Shader preset vertex", vsrc, 2, error, cap);
    if (!vs) return 0;
    GLuint fs = CompileFragment(name ? name : "Shader preset fragment", source, error, cap);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = ogl_shader_program_link(vs, fs, name ? name : "Shader preset", error, cap);
    // The program keeps what it linked, so both shaders can go whether or not the link worked.
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

bool ogl_shader_program_init_quad() {
    GLuint vs = CompileVertex("Quad vertex", kQuadVertex);
    if (!vs) return false;
    const char* fsrc[2] = {kVersionLine, kQuadFragment};
    GLuint fs = ogl_shader_program_compile(GL_FRAGMENT_SHADER, "Quad fragment", fsrc, 2, nullptr, 0);
    if (!fs) {
        glDeleteShader(vs);
        return false;
    }
    g_quad_program = ogl_shader_program_link(vs, fs, "Quad shader", nullptr, 0);
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!g_quad_program) return false;
    glUseProgram(g_quad_program);
    glUniform1i(glGetUniformLocation(g_quad_program, "uTexture"), 0);
    glUseProgram(0);

    // One triangle twice the viewport's size covers it; texture coordinates
    // run 0..1 across the visible part.
    static const float kVertices[12] = {-1.0f, -1.0f, 0.0f, 0.0f, 3.0f, -1.0f, 2.0f, 0.0f, -1.0f, 3.0f, 0.0f, 2.0f};
    // Four floats per vertex: position, then texture coordinate. Along the bottom edge x runs from
    // -1 to 3 while u runs from 0 to 2, so at the right screen edge, x = 1, u is exactly 1.
    glGenVertexArrays(1, &g_vao);
    glGenBuffers(1, &g_vbo);
    glBindVertexArray(g_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    GLint pos = glGetAttribLocation(g_quad_program, "aPos");
    GLint tex = glGetAttribLocation(g_quad_program, "aTexCoord");
    if (pos >= 0) {
        // The stride of 16 bytes is four floats; the texture coordinate starts at byte 8, after
        // the two position floats.
        glVertexAttribPointer((GLuint)pos, 2, GL_FLOAT, GL_FALSE, 16, (void*)0);
        glEnableVertexAttribArray((GLuint)pos);
    }
    if (tex >= 0) {
        glVertexAttribPointer((GLuint)tex, 2, GL_FLOAT, GL_FALSE, 16, (void*)8);
        glEnableVertexAttribArray((GLuint)tex);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

// Reports no failure: if a shader does not build, the program stays 0 and
// ogl_shader_program_monitor_needed answers false.
void ogl_shader_program_init_monitor() {
    g_monitor_program = 0;
    GLuint vs = CompileVertex("Shader preset vertex", kDefaultVertex);
    if (!vs) return;
    GLuint fs = CompileFragment("Monitor controls", kMonitorFragment, nullptr, 0);
    if (!fs) {
        glDeleteShader(vs);
        return;
    }
    g_monitor_program = ogl_shader_program_link(vs, fs, "Monitor controls", nullptr, 0);
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!g_monitor_program) return;
    static const char* const kNames[4] = {"uTexScale", "uMatrix", "uOffset", "uGamma"};
    for (int i = 0; i < 4; ++i) g_monitor_loc[i] = glGetUniformLocation(g_monitor_program, kNames[i]);
    glUseProgram(g_monitor_program);
    glUniform1i(glGetUniformLocation(g_monitor_program, "uTexture"), 0);
    glUseProgram(0);
    // Null data only reserves storage. This format reads each 32-bit pixel as 0xAARRGGBB on any
    // byte order, which suits the frame's 0x00RRGGBB words.
    g_monitor_source = ogl_make_texture(GL_RGBA8, kTexWidth, kTexHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    g_monitor_output = ogl_make_texture(GL_RGBA8, kTexWidth, kTexHeight, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &g_monitor_fbo);
}

void ogl_shader_program_destroy() {
    if (g_quad_program) glDeleteProgram(g_quad_program);
    if (g_vao) glDeleteVertexArrays(1, &g_vao);
    if (g_vbo) glDeleteBuffers(1, &g_vbo);
    if (g_monitor_program) glDeleteProgram(g_monitor_program);
    if (g_monitor_fbo) glDeleteFramebuffers(1, &g_monitor_fbo);
    ogl_delete_texture(g_monitor_source);
    ogl_delete_texture(g_monitor_output);
    g_quad_program = g_vao = g_vbo = g_monitor_program = g_monitor_fbo = 0;
    g_monitor_cached = false;
}

// At these values the transform changes nothing, so the extra pass can be skipped.
bool ogl_monitor_is_neutral(const MonitorSettings& s) {
    return s.brightness == 0 && s.contrast == 100 && s.saturation == 100 && s.hue == 0 && s.temperature == 6500 &&
           s.gamma == 100;
}

bool ogl_shader_program_monitor_needed() {
    const RenderSettings& settings = ogl_renderer_settings();
    return g_monitor_program && g_monitor_fbo && !settings.debugger && !ogl_monitor_is_neutral(settings.monitor);
}

// Finds the daylight chromaticity x, y for a temperature, with separate fits up to and above 7000
// K, then converts it at luminance 1 to linear sRGB. For 6500, x is about 0.3128 and y about
// 0.3292, which gives red, green and blue all close to 1. The results are not clamped, and t must
// not be 0.
void colour_temperature_to_rgb(double t, double& r, double& g, double& b) {
    double x = t <= 7000.0 ? 2967800.0 / (t * t) - 4607000000.0 / (t * t * t) + 99.11 / t + 0.244063
                           : 1901800.0 / (t * t) - 2006400000.0 / (t * t * t) + 247.48 / t + 0.23704;
    double y = 2.87 * x - 3.0 * x * x - 0.275;
    double X = x / y, Y = 1.0, Z = (1.0 - x - y) / y;
    r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
    g = -0.969266 * X + 1.8760108 * Y + 0.041556 * Z;
    b = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
}

MonitorTransform ogl_monitor_compute(const MonitorSettings& s) {
    MonitorTransform out{};
    // The temperature fit covers only 4000 to 25000 K, so settings outside are held at its ends.
    double t = std::clamp((double)s.temperature, 4000.0, 25000.0);
    double r1, g1, b1, r0, g0, b0;
    colour_temperature_to_rgb(t, r1, g1, b1);
    colour_temperature_to_rgb(6500.0, r0, g0, b0);
    // Dividing by the 6500 K white makes that setting give exactly 1, 1, 1.
    double ratio[3] = {r1 / r0, g1 / g0, b1 / b0};
    double m = std::max({0.0, ratio[0], ratio[1], ratio[2]});
    double w[3];
    // Scaling by the largest ratio keeps every gain at or below 1, so a tint darkens channels
    // instead of clipping them. The power, 1/2.2, turns the linear-light ratio into a gain for
    // gamma-encoded pixel values.
    for (int i = 0; i < 3; ++i) w[i] = std::pow(m > 0.0 ? ratio[i] / m : 0.0, 0.45454545454545453);
    double h = s.hue * 3.14159265358979 / 180.0;
    double sat = s.saturation / 100.0;
    // Hue is a rotation of the U, V colour plane and saturation its scale. At saturation 0 both
    // terms vanish and every output channel becomes plain luma.
    double cs = std::cos(h) * sat, sn = std::sin(h) * sat;
    double c = s.contrast / 100.0;
    static const double Y[3] = {0.299, 0.587, 0.114};
    static const double U[3] = {-0.147141189, -0.288869157, 0.436010346};
    static const double V[3] = {0.614975383, -0.514965121, -0.100010262};
    for (int k = 0; k < 3; ++k) {
        // A, M and B are what input channel k adds to output red, green and blue. For k = 0 at
        // neutral settings, A = 0.299 + 0.615 / 0.877 = 1 and B = 0.299 - 0.147 / 0.492 = 0.
        double A = Y[k] + (U[k] * sn + V[k] * cs) / 0.877283;
        double B = Y[k] + (U[k] * cs - V[k] * sn) / 0.492111;
        // Green is solved from the luma equation, so hue and saturation changes leave luma as it
        // was.
        double M = (Y[k] - 0.299 * A - 0.114 * B) / 0.587;
        // Each k fills one column, the order glUniformMatrix3fv expects when its transpose flag is
        // GL_FALSE.
        out.matrix[k * 3 + 0] = (float)(c * w[0] * A);
        out.matrix[k * 3 + 1] = (float)(c * w[1] * M);
        out.matrix[k * 3 + 2] = (float)(c * w[2] * B);
    }
    // Contrast pivots on mid grey: with c = 1.5 the offset is -0.25, and 0.5 * 1.5 - 0.25 is 0.5
    // again. A brightness of 20 adds 0.1.
    double o = 0.5 - 0.5 * c + s.brightness / 200.0;
    for (int i = 0; i < 3; ++i) out.offset[i] = (float)(w[i] * o);
    // A gamma of 200 gives exponent 0.5, which lifts the mid tones. Values below 1 count as 1,
    // which avoids dividing by zero.
    out.exponent = (float)(100.0 / (s.gamma < 1 ? 1 : s.gamma));
    return out;
}

// Must run before the monitor draw, as the transform is all zero until the first call. Unchanged
// settings return early, so the chain is invalidated only when a knob moves.
void ogl_shader_program_update_monitor() {
    const MonitorSettings s = ogl_renderer_settings().monitor;
    // A byte compare works because the struct holds only ints and has no padding; a member that
    // brings padding would need a field-by-field compare.
    if (g_monitor_cached && std::memcmp(&s, &g_monitor_cache, sizeof s) == 0) return;
    g_monitor_cache = s;
    g_monitor_cached = true;
    ogl_renderer_invalidate_chain();
    g_monitor = ogl_monitor_compute(s);
}

void ogl_shader_program_draw_monitor(GLuint target, int width, int height) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_monitor_source);
    // Without a frame the texture keeps its last upload, so a changed transform can still be
    // applied to the same picture.
    if (const uint32_t* frame = ogl_renderer_frame_pixels())
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, frame);
    glBindFramebuffer(GL_FRAMEBUFFER, g_monitor_fbo);
    // The target is attached on every call and stays attached afterwards, so the framebuffer's
    // contents depend on the latest draw.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    // Blending is left off on return; a caller that needs it must enable it again.
    glDisable(GL_BLEND);
    glViewport(0, 0, width, height);
    glUseProgram(g_monitor_program);
    // The fraction of the texture the frame covers: 640 x 400 gives 0.5 and 0.390625, so sampling
    // stops at the frame's edge.
    glUniform2f(g_monitor_loc[0], (float)width / kTexWidth, (float)height / kTexHeight);
    glUniformMatrix3fv(g_monitor_loc[1], 1, GL_FALSE, g_monitor.matrix);
    glUniform3f(g_monitor_loc[2], g_monitor.offset[0], g_monitor.offset[1], g_monitor.offset[2]);
    glUniform1f(g_monitor_loc[3], g_monitor.exponent);
    ogl_shader_program_draw_triangle();
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The caller sets the program, framebuffer and viewport first. The vertex array stays bound
// afterwards, so callers unbind it themselves.
void ogl_shader_program_draw_triangle() {
    glBindVertexArray(g_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    ogl_renderer_count_draw();
}

GLuint ogl_shader_program_monitor_output_texture() { return g_monitor_output; }
GLuint ogl_shader_program_monitor_framebuffer() { return g_monitor_fbo; }
GLuint ogl_shader_program_quad_program() { return g_quad_program; }
