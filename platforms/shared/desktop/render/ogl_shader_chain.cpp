/*
 * Runs a loaded shader preset over the emulated frame, one full-screen draw per pass, each pass
 * reading the picture the pass before it made. All state sits in one global, from the input
 * texture through the intermediate targets to the output texture, with copies of earlier frames
 * kept beside them. A run first saves the last run's pictures as history and feedback, then
 * refills the input, then draws the passes. Loading a preset works on spare storage and swaps it
 * in once everything has compiled, so a failed load leaves the running preset in place. Init has
 * to succeed before a run can draw, and the OpenGL context must be current throughout.
 */
#include "render/ogl_shader_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/log.h"
#include "render/ogl_renderer.h"
#include "render/ogl_shader_program.h"

namespace {

// One fewer than the passes, because the last pass draws into the chain's output rather than into
// a target.
constexpr int kMaxTargets = kShaderMaxPasses - 1;
const char* const kFramebufferLabel = "internal shader-chain framebuffer";

// The picture an intermediate pass draws into, which later passes sample. Target j belongs to pass
// j.
struct Target {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    int width = 1, height = 1;
    bool linear = false;
    bool is_float = false;
    // Tells a real 1 x 1 target from a fresh one: the default size is also 1 x 1, so without this
    // flag a pass of that size would match and skip making its storage.
    bool allocated = false;  // storage exists at width x height
};

// The previous run's copy of the target with the same index, for shaders that sample a pass's
// earlier output.
struct Feedback {
    GLuint texture = 0;
    int width = 1, height = 1;
    bool linear = false;
    bool is_float = false;
    // Set while the uniforms are bound, when some pass really uses this feedback sampler; targets
    // without it are not copied.
    bool needed = false;
};

// A ring of the pictures one pass read as its source in earlier runs. `head` is the slot written
// next, so the newest picture lies just before it, and `count` stops growing at the ring's size.
struct History {
    GLuint textures[kShaderHistorySize] = {};
    int width = 1, height = 1;
    bool linear = false;
    bool is_float = false;
    int head = 0;
    int count = 0;
};

// The textures, framebuffers, preset and counters the functions below share. A zero OpenGL name
// means the object does not exist.
struct Chain {
    GLuint input = 0;
    int input_width = 1, input_height = 1;
    bool input_linear = false;
    GLuint output = 0, output_fbo = 0;
    // A copy of the last output, needed because a pass must not sample the texture it is drawing
    // into. It has the output's size and format, so a single width, height and float flag describe
    // both.
    GLuint output_feedback = 0, output_feedback_fbo = 0;
    int output_width = 1, output_height = 1;
    bool output_float = false;
    // Made when first needed; it gets a texture attached for the length of one copy or clear.
    GLuint copy_fbo = 0;
    GLuint black = 0, line_clock = 0, index_placeholder = 0;
    bool ready = false;

    std::unique_ptr<ShaderPreset> active = std::make_unique<ShaderPreset>();
    // The next preset is parsed here. A successful load swaps the two pointers, and the old
    // preset's storage then serves the load after it.
    std::unique_ptr<ShaderPreset> staging = std::make_unique<ShaderPreset>();
    ShaderPassProgram programs[kShaderMaxPasses] = {};
    bool loaded = false;
    std::string last_error;
    int frame_count = 0;
    // True once a run has gone by with the current preset. Until then the textures hold nothing of
    // this preset's that is worth copying into history or feedback.
    bool history_valid = false;
    ShaderChainFrameInfo info{};
    // The fraction of a colour cycle gathered over the frames so far, kept in 0 up to 1 so it
    // loses no precision with time.
    double chroma_accumulator = 0.0;

    Target targets[kMaxTargets];
    Feedback feedback[kMaxTargets];
    History history[kShaderMaxPasses];
};

// Built before any OpenGL context exists, so it starts with zero names; init makes the objects.
Chain g;

// The uniform names whose locations each pass keeps, in table order.
const char* const kSizeNames[6] = {"SourceSize",        "OriginalSize",      "OutputSize",
                                   "FinalViewportSize", "PassFeedback0Size", "SourceHistorySize"};
// The position in this table is the index used for `value_locations` wherever uniforms are set or
// tested. A name inserted in the middle shifts the meaning of those after it.
const char* const kValueNames[kShaderValueUniforms] = {
    "SourceHistoryCount", "FrameCount",   "FrameDirection", "OriginalAspect", "FramebufferScale",
    "BackgroundColor",    "OriginalFPS",  "PixelClock",     "LineRate",       "SourceLines",
    "ChromaPhase",        "ActiveRegion", "BorderColor",    "SystemType",     "VideoMode",
    "Rotation",           "Interlaced",   "FieldParity",    "DisplayEnabled", "CoreFlags"};

// Gives the bound texture new storage with undefined contents. Callers must clear it or draw over
// it before anything samples it.
void AllocTexture(int width, int height, bool is_float) {
    if (is_float)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
}

// Zeroes the caller's name as well, so deleting twice does nothing the second time; destroy relies
// on this.
void DeleteFramebuffer(GLuint& f) {
    if (f) glDeleteFramebuffers(1, &f);
    f = 0;
}

// Tests whichever framebuffer is bound at the moment, so callers bind and attach first.
bool CheckComplete() {
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    Log::Print("ERROR [%s:%d] OpenGL framebuffer incomplete (%s): 0x%04X", __FILE__, __LINE__, kFramebufferLabel,
               (unsigned)status);
    return false;
}

bool EnsureCopyFramebuffer() {
    if (!g.copy_fbo) glGenFramebuffers(1, &g.copy_fbo);
    return g.copy_fbo != 0;
}

// Gives the texture storage and attaches it to the framebuffer. Both names must exist already.
// Framebuffer 0 is bound on return whether or not it worked.
bool CreateTarget(GLuint texture, GLuint framebuffer, int width, int height, bool linear, bool is_float) {
    glBindTexture(GL_TEXTURE_2D, texture);
    AllocTexture(width, height, is_float);
    ogl_set_texture_filter(linear);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    bool ok = CheckComplete();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return ok;
}

// Copies through the GPU by reading the source as a framebuffer attachment. The copy framebuffer
// must exist, and `dest` must already have storage of at least the given size, since the copy only
// replaces texels.
bool CopyTexture(GLuint source, GLuint dest, int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, g.copy_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source, 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    if (!CheckComplete()) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return false;
    }
    glBindTexture(GL_TEXTURE_2D, dest);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
    // Detached again because OpenGL keeps a deleted texture's storage alive while a framebuffer
    // that is not bound still has it attached.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

// Clears a texture to transparent black through the copy framebuffer.
void ClearTexture(GLuint texture, int width, int height) {
    if (!g.copy_fbo || !texture) return;
    glBindFramebuffer(GL_FRAMEBUFFER, g.copy_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Clears the feedback copy, not the output itself: the output is drawn over by the last pass,
// while the copy may be sampled before its first update.
void ClearOutput() {
    if (!g.output_feedback_fbo) return;
    glBindFramebuffer(GL_FRAMEBUFFER, g.output_feedback_fbo);
    glViewport(0, 0, g.output_width, g.output_height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Resetting `count` is what makes the old pictures unreachable by age; blacking the textures
// covers slot 0, which is still sampled when the ring is empty.
void ClearPassHistory(int p) {
    History& h = g.history[p];
    if (g.copy_fbo)
        for (GLuint t : h.textures) ClearTexture(t, h.width, h.height);
    h.count = 0;
    h.head = 0;
}

void ClearAllHistory() {
    for (int p = 0; p < kShaderMaxPasses; ++p) ClearPassHistory(p);
}

// Makes the ring fit the given size and format. A change of size or format reallocates all slots
// and drops the frames held, while a change of filter alone keeps them.
bool EnsureHistoryTarget(int p, int width, int height, bool linear, bool is_float) {
    if (p < 0 || p >= kShaderMaxPasses) return false;
    History& h = g.history[p];
    width = std::max(width, 1);
    height = std::max(height, 1);
    bool missing = false;
    for (GLuint t : h.textures) missing |= t == 0;
    if (h.width != width || h.height != height || h.is_float != is_float || missing) {
        for (GLuint& t : h.textures) {
            if (!t) glGenTextures(1, &t);
            if (!t) return false;
            glBindTexture(GL_TEXTURE_2D, t);
            AllocTexture(width, height, is_float);
            ogl_set_texture_filter(linear);
        }
        h.width = width;
        h.height = height;
        h.linear = linear;
        h.is_float = is_float;
        // Runs after the new size is stored, because the clear uses the ring's own width and
        // height for its viewport.
        ClearPassHistory(p);
    } else if (h.linear != linear) {
        for (GLuint t : h.textures) {
            glBindTexture(GL_TEXTURE_2D, t);
            ogl_set_texture_filter(linear);
        }
        h.linear = linear;
    }
    return true;
}

// Stores one picture as the newest. With the head on the last slot the next write goes to slot 0,
// over the oldest picture.
void PushPassHistory(int p, GLuint source, int width, int height, bool linear, bool is_float) {
    if (!g.ready || !source || p < 0 || p >= kShaderMaxPasses) return;
    if (!EnsureCopyFramebuffer() || !EnsureHistoryTarget(p, width, height, linear, is_float)) return;
    History& h = g.history[p];
    CopyTexture(source, h.textures[h.head], h.width, h.height);
    h.head = (h.head + 1) % kShaderHistorySize;
    h.count = std::min(h.count + 1, kShaderHistorySize);
}

// Makes feedback texture j match its target. Callers ensure the copy framebuffer first, since
// clearing new storage goes through it and is skipped without it.
bool EnsureFeedbackTexture(int j, int width, int height, bool linear, bool is_float) {
    Feedback& f = g.feedback[j];
    width = std::max(width, 1);
    height = std::max(height, 1);
    bool existed = f.texture != 0;
    if (!f.texture) glGenTextures(1, &f.texture);
    if (!f.texture) return false;
    if (existed && f.width == width && f.height == height && f.is_float == is_float) {
        if (f.linear != linear) {
            glBindTexture(GL_TEXTURE_2D, f.texture);
            ogl_set_texture_filter(linear);
            f.linear = linear;
        }
        return true;
    }
    glBindTexture(GL_TEXTURE_2D, f.texture);
    AllocTexture(width, height, is_float);
    ogl_set_texture_filter(linear);
    f.width = width;
    f.height = height;
    f.linear = linear;
    f.is_float = is_float;
    ClearTexture(f.texture, width, height);
    return true;
}

// Deletes targets from `first` upward and leaves the lower ones, whose storage can be reused when
// the sizes still match.
void DeleteTargets(int first) {
    for (int j = std::max(first, 0); j < kMaxTargets; ++j) {
        Target& t = g.targets[j];
        DeleteFramebuffer(t.framebuffer);
        ogl_delete_texture(t.texture);
        t = Target();
    }
}

void DeleteFeedback() {
    for (Feedback& f : g.feedback) {
        ogl_delete_texture(f.texture);
        f = Feedback();
    }
}

// Walks the full array whatever the preset's pass count, so the array must be zeroed before it is
// first filled; zero entries are skipped.
void DeletePrograms(ShaderPassProgram* programs) {
    for (int i = 0; i < kShaderMaxPasses; ++i) {
        if (programs[i].program) glDeleteProgram(programs[i].program);
        programs[i].program = 0;
    }
}

// Compiles every pass or none: at the first file that can't be read or compiled, the programs made
// so far are deleted and `error` gets the text. `programs` must come in zeroed.
bool CompilePasses(const ShaderPreset& preset, ShaderPassProgram* programs, std::string& error) {
    char buffer[2048];
    for (int i = 0; i < preset.pass_count; ++i) {
        std::string source;
        if (!shader_preset_read_file(preset.passes[i].shader_path, source, buffer)) {
            error = buffer;
            DeletePrograms(programs);
            return false;
        }
        programs[i].program =
            ogl_shader_program_compile_pass(preset.passes[i].shader_path, source.c_str(), buffer, sizeof buffer);
        if (!programs[i].program) {
            error = buffer;
            DeletePrograms(programs);
            return false;
        }
    }
    return true;
}

// Sends width, height and their reciprocals, so 320 x 200 becomes (320, 200, 0.003125, 0.005). A
// size of zero gives a reciprocal of 0 instead of dividing by it.
void SetSize(GLint location, int width, int height) {
    if (location < 0) return;
    glUniform4f(location, (float)width, (float)height, width > 0 ? 1.0f / (float)width : 0.0f,
                height > 0 ? 1.0f / (float)height : 0.0f);
}

// The frame values in force from init until the first run replaces them.
ShaderChainFrameInfo StartFrameInfo() {
    ShaderChainFrameInfo info{};
    info.direction = 1;
    info.source_lines = 1.0f;
    info.active_region[2] = info.active_region[3] = 1.0f;
    info.display_enabled = 1;
    return info;
}

ShaderChainFrameInfo BuildFrameInfo() {
    const EmuVideoInfo& v = ogl_renderer_video_info();
    ShaderChainFrameInfo info{};
    info.direction = ogl_renderer_rewinding() ? -1 : 1;
    // A period of 20 ms gives 50 frames per second; an unknown period of 0 gives 0.
    info.frames_per_second = v.frame_period_ms > 0.0f ? 1000.0f / v.frame_period_ms : 0.0f;
    info.pixel_clock = v.pixel_clock_mhz;
    info.line_rate = v.line_rate_khz;
    info.source_lines = v.source_lines > 0 ? (float)v.source_lines : (float)v.screen_height;
    info.active_region[2] = (float)v.screen_width;
    info.active_region[3] = (float)v.screen_height;
    if (v.border_valid) {
        info.border_colour[0] = v.border_red / 255.0f;
        info.border_colour[1] = v.border_green / 255.0f;
        info.border_colour[2] = v.border_blue / 255.0f;
        // The fourth value tells the shader that the border colour is known.
        info.border_colour[3] = 1.0f;
    }
    info.system_type = int(v.system_type);
    info.video_mode = int(v.video_mode);
    info.display_enabled = 1;
    info.core_flags = v.composite ? 4 : 0;
    return info;
}

}  // namespace

bool ogl_shader_chain_ready() { return g.ready; }
bool ogl_shader_chain_loaded() { return g.loaded; }
// Null when no preset is loaded. Don't keep the pointer across a load, because the swap turns this
// storage into the staging preset.
const ShaderPreset* ogl_shader_chain_preset() { return g.loaded ? g.active.get() : nullptr; }
GLuint ogl_shader_chain_pass_program(int pass) {
    return pass >= 0 && pass < kShaderMaxPasses ? g.programs[pass].program : 0;
}
const std::string& ogl_shader_chain_last_error() { return g.last_error; }
GLuint ogl_shader_chain_output_texture() { return g.output; }
GLuint ogl_shader_chain_output_framebuffer() { return g.output_fbo; }
void ogl_shader_chain_output_size(int& width, int& height) {
    width = g.output_width;
    height = g.output_height;
}
int ogl_shader_chain_frame_count() { return g.frame_count; }

// Decides whether the picture can change while its inputs stand still. It asks for uniform
// locations, so a counter that a shader declares but never uses, which the GLSL linker drops,
// doesn't count.
bool ogl_shader_chain_moves_by_itself() {
    if (!g.loaded) return false;
    const ShaderPreset& preset = *g.active;
    for (int p = 0; p < preset.pass_count && p < kShaderMaxPasses; ++p) {
        const GLint* v = g.programs[p].value_locations;
        // FrameCount and ChromaPhase, in the table order above.
        if (v[1] >= 0 || v[10] >= 0 || preset.passes[p].history || preset.passes[p].feedback) return true;
    }
    return false;
}

// Starts by destroying, so calling it again leaks nothing. It returns false if either output
// framebuffer is incomplete.
bool ogl_shader_chain_init() {
    ogl_shader_chain_destroy();
    g.input_width = g.input_height = 1;
    g.input_linear = false;
    g.output_width = g.output_height = 1;
    g.output_float = false;
    g.input = ogl_make_texture(GL_RGBA8, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    g.output = ogl_make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &g.output_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, g.output_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g.output, 0);
    bool first = CheckComplete();
    g.output_feedback = ogl_make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    static const uint8_t kZero[4] = {0, 0, 0, 0};
    static const float kZeroF = 0.0f;
    g.black = ogl_make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, kZero);
    // These 1 x 1 textures stand behind samplers that have no real picture to show, so that those
    // samplers still read something defined.
    g.line_clock = ogl_make_texture(GL_R32F, 1, 1, GL_RED, GL_FLOAT, &kZeroF);
    g.index_placeholder = ogl_make_texture(GL_R8, 1, 1, GL_RED, GL_UNSIGNED_BYTE, kZero);
    g.info = StartFrameInfo();
    g.chroma_accumulator = 0.0;
    glGenFramebuffers(1, &g.output_feedback_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, g.output_feedback_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g.output_feedback, 0);
    bool second = CheckComplete();
    for (Target& t : g.targets) t = Target();
    for (Feedback& f : g.feedback) f = Feedback();
    for (History& h : g.history) h = History();
    g.ready = first && second;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return g.ready;
}

// Drops the preset but keeps the input, output and history textures, which destroy deletes.
void ogl_shader_chain_unload() {
    DeletePrograms(g.programs);
    std::memset(g.active.get(), 0, sizeof(ShaderPreset));
    // Zeroed locations mean location 0, not "absent", which is why the functions that read them
    // check that a preset is loaded first.
    std::memset(g.programs, 0, sizeof g.programs);
    g.loaded = false;
    g.frame_count = 0;
    g.history_valid = false;
    DeleteTargets(0);
    DeleteFeedback();
    ClearAllHistory();
}

void ogl_shader_chain_destroy() {
    ogl_shader_chain_unload();
    DeleteFramebuffer(g.output_fbo);
    DeleteFramebuffer(g.output_feedback_fbo);
    DeleteFramebuffer(g.copy_fbo);
    DeleteTargets(0);
    DeleteFeedback();
    // The history textures outlive presets and are released here.
    for (History& h : g.history) {
        for (GLuint& t : h.textures) ogl_delete_texture(t);
        h = History();
    }
    ogl_delete_texture(g.output_feedback);
    ogl_delete_texture(g.black);
    ogl_delete_texture(g.line_clock);
    ogl_delete_texture(g.index_placeholder);
    ogl_delete_texture(g.output);
    ogl_delete_texture(g.input);
    g.input_width = g.input_height = g.output_width = g.output_height = 1;
    g.input_linear = g.output_float = false;
    g.ready = false;
}

// Loads in two steps, parse and compile, neither of which touches the running preset's programs.
// On failure the reason is kept for `ogl_shader_chain_last_error`.
bool ogl_shader_chain_load_preset(const char* path) {
    char error[2048];
    if (!shader_preset_load(path, g.staging.get(), error, sizeof error)) {
        g.last_error = error;
        Log::Print("ERROR [%s:%d] Shader preset load failed: %s", __FILE__, __LINE__, error);
        return false;
    }
    ShaderPassProgram staging[kShaderMaxPasses] = {};
    std::string compile_error;
    if (!CompilePasses(*g.staging, staging, compile_error)) {
        g.last_error = compile_error.substr(0, 2047);
        Log::Print("ERROR [%s:%d] Shader preset compile failed: %s", __FILE__, __LINE__, g.last_error.c_str());
        return false;
    }
    // From here nothing can fail. The old programs go first, then the new handles are copied over,
    // and the global array owns them from then on.
    DeletePrograms(g.programs);
    std::swap(g.active, g.staging);
    std::memcpy(g.programs, staging, sizeof staging);
    g.loaded = true;
    g.frame_count = 0;
    g.history_valid = false;
    g.last_error.clear();
    // Must come before the binding loop, which sets the flag again for the feedback this preset
    // uses.
    for (Feedback& f : g.feedback) f.needed = false;
    for (int p = 0; p < g.active->pass_count; ++p) ogl_shader_chain_bind_pass_uniforms(p);
    // With three passes, targets 0 and 1 stay and the rest go.
    DeleteTargets(g.active->pass_count == 1 ? 0 : g.active->pass_count - 1);
    ClearOutput();
    ClearAllHistory();
    Log::Print("Loaded shader preset: %s", g.active->path);
    return true;
}

// Clamps to the parameter's own range, so 1.5 in a range of 0 to 1 is stored as 1. The next run
// sends the stored value to the shader.
bool ogl_shader_chain_set_parameter(int index, float value) {
    if (!g.loaded || index < 0 || index >= g.active->parameter_count) return false;
    ShaderParameter& p = g.active->parameters[index];
    p.value = std::min(std::max(value, p.minimum), p.maximum);
    return true;
}

bool ogl_shader_chain_set_variant(int index) {
    if (!g.loaded || index < 0 || index >= g.active->variant_count) return false;
    shader_preset_apply_variant(*g.active, index);
    return true;
}

// Works out one side of a pass in pixels: type 0 scales the emulated frame, 2 the pass's source, 3
// takes a fixed size, and other types scale the viewport. Scaled sizes round to nearest, so a
// viewport of 1081 at 0.5 gives 541. The result is at least 1, since a texture of size 0 can't be
// drawn into.
int ogl_shader_chain_pass_size(int type, float scale, int absolute, int frame, int source, int viewport) {
    int size;
    switch (type) {
        case 0: size = (int)((float)frame * scale + 0.5f); break;
        case 2: size = (int)((float)source * scale + 0.5f); break;
        case 3: size = absolute > 0 ? absolute : viewport; break;
        default: size = (int)((float)viewport * scale + 0.5f); break;
    }
    return std::max(size, 1);
}

// Looks up everything a pass's program uses and gives its samplers texture units. Runs once per
// load, after the programs and the active preset are in place, because it reads aliases and
// parameter names from that preset.
void ogl_shader_chain_bind_pass_uniforms(int p) {
    if (p < 0 || p >= kShaderMaxPasses) return;
    ShaderPassProgram& prog = g.programs[p];
    const ShaderPreset& preset = *g.active;
    GLuint program = prog.program;
    glUseProgram(program);
    prog.binding_count = 0;
    // Units are handed out in the order samplers are found, so an entry's index in `bindings` is
    // its texture unit. `ogl_shader_chain_bind_pass_textures` walks the same list and depends on
    // that. `kind` picks the texture there.
    auto sampler = [&](const char* name, int kind, int index) {
        GLint loc = glGetUniformLocation(program, name);
        if (loc < 0) return false;
        if (prog.binding_count >= kShaderMaxTextureUnits) {
            Log::Print("Shader preset sampler %s exceeds %d textures per pass", name, kShaderMaxTextureUnits);
            return false;
        }
        glUniform1i(loc, prog.binding_count);
        prog.bindings[prog.binding_count++] = ShaderTextureBinding{kind, index};
        return true;
    };
    char name[128];
    sampler("Source", 0, 0);
    sampler("Original", 1, 0);
    sampler("PassFeedback0", 2, 0);
    for (int n = 0; n < kShaderHistorySize; ++n) {
        std::snprintf(name, sizeof name, "SourceHistory%d", n);
        sampler(name, 3, n);
    }
    // -1 means absent, and `SetSize` skips it. Only passes before p are looked up below, because
    // later ones have not drawn yet when p runs.
    for (int j = 0; j < kShaderMaxPasses; ++j) prog.pass_output_size_locations[j] = -1;
    for (int j = 0; j < p; ++j) {
        std::snprintf(name, sizeof name, "PassOutput%d", j);
        sampler(name, 4, j);
        const char* alias = preset.passes[j].alias;
        if (alias[0]) sampler(alias, 4, j);
        // Three spellings are accepted for the size of an earlier pass, the alias first. For pass
        // 1 with alias "Blur": BlurSize, then PassOutputSize1, then PassOutput1Size.
        GLint loc = -1;
        if (alias[0]) {
            std::snprintf(name, sizeof name, "%sSize", alias);
            loc = glGetUniformLocation(program, name);
        }
        if (loc < 0) {
            std::snprintf(name, sizeof name, "PassOutputSize%d", j);
            loc = glGetUniformLocation(program, name);
        }
        if (loc < 0) {
            std::snprintf(name, sizeof name, "PassOutput%dSize", j);
            loc = glGetUniformLocation(program, name);
        }
        prog.pass_output_size_locations[j] = loc;
    }
    // The last pass's own output has no feedback copy; its alias feedback is
    // still looked up so that it reads black instead of whatever unit 0 holds.
    for (int j = 0; j < preset.pass_count; ++j) {
        const char* alias = preset.passes[j].alias;
        if (!alias[0]) continue;
        std::snprintf(name, sizeof name, "%sFeedback", alias);
        if (sampler(name, 5, j) && j < preset.pass_count - 1) g.feedback[j].needed = true;
    }
    sampler("LineClock", 6, 0);
    sampler("OriginalIndex", 7, 0);
    for (int i = 0; i < 6; ++i) prog.size_locations[i] = glGetUniformLocation(program, kSizeNames[i]);
    for (int i = 0; i < kShaderValueUniforms; ++i)
        prog.value_locations[i] = glGetUniformLocation(program, kValueNames[i]);
    for (int k = 0; k < kShaderMaxParameters; ++k) prog.parameter_locations[k] = -1;
    for (int k = 0; k < preset.parameter_count; ++k)
        prog.parameter_locations[k] = glGetUniformLocation(program, preset.parameters[k].name);
    glUseProgram(0);
}

// Puts a texture on each unit the pass was given. Must run after earlier passes have drawn, since
// their targets may be created on the way.
void ogl_shader_chain_bind_pass_textures(int p, GLuint source) {
    if (!g.loaded || p < 0 || p >= g.active->pass_count) return;
    const ShaderPassProgram& prog = g.programs[p];
    for (int u = 0; u < prog.binding_count; ++u) {
        const ShaderTextureBinding& b = prog.bindings[u];
        GLuint texture = 0;
        switch (b.kind) {
            case 0: texture = source; break;
            case 1: texture = g.input; break;
            case 2: texture = g.output_feedback; break;
            case 3:
                if (p < kShaderMaxPasses && b.index >= 0 && b.index < kShaderHistorySize) {
                    const History& h = g.history[p];
                    // Index 0 is the newest picture. With the head at 3, index 0 reads slot 2 and
                    // index 1 slot 1; the added ring size keeps a head of 0 from giving a negative
                    // slot. If the ring holds too few pictures, slot 0 is used, which is the
                    // oldest one while the ring fills.
                    int slot = h.count > b.index ? ((h.head - 1 - b.index) % kShaderHistorySize + kShaderHistorySize) %
                                                       kShaderHistorySize
                                                 : 0;
                    texture = h.textures[slot];
                }
                break;
            case 4:
                if (b.index >= 0 && b.index < kMaxTargets) texture = g.targets[b.index].texture;
                break;
            case 5:
                if (b.index >= 0 && b.index < kMaxTargets) texture = g.feedback[b.index].texture;
                // Missing feedback reads black; without this line the fallback below would feed it
                // the input picture.
                if (!texture) texture = g.black;
                break;
            case 6: texture = g.line_clock; break;
            case 7: texture = g.index_placeholder; break;
            default: break;
        }
        if (!texture) texture = g.input ? g.input : source;
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    glActiveTexture(GL_TEXTURE0);
}

// Sends this frame's values to pass p. The pass's program must already be in use, because
// `glUniform` calls act on the current program.
void ogl_shader_chain_set_pass_uniforms(int p, const ShaderPassSizes& s) {
    if (!g.loaded || p < 0 || p >= g.active->pass_count || !g.programs[p].program) return;
    const ShaderPassProgram& prog = g.programs[p];
    const ShaderChainFrameInfo& info = g.info;
    SetSize(prog.size_locations[0], s.source_width, s.source_height);
    SetSize(prog.size_locations[1], s.frame_width, s.frame_height);
    SetSize(prog.size_locations[2], s.output_width, s.output_height);
    SetSize(prog.size_locations[3], s.viewport_width, s.viewport_height);
    // The output's size serves for its feedback copy too, as both are resized together.
    SetSize(prog.size_locations[4], g.output_width, g.output_height);
    const History& h = g.history[p];
    SetSize(prog.size_locations[5], h.textures[0] ? h.width : 1, h.textures[0] ? h.height : 1);
    for (int j = 0; j < p && j < kMaxTargets; ++j)
        SetSize(prog.pass_output_size_locations[j], g.targets[j].width, g.targets[j].height);
    const GLint* v = prog.value_locations;
    if (v[0] >= 0) glUniform1i(v[0], h.count);
    if (v[1] >= 0) glUniform1i(v[1], g.frame_count);
    if (v[2] >= 0) glUniform1i(v[2], info.direction);
    if (v[3] >= 0) glUniform1f(v[3], s.aspect);
    if (v[4] >= 0) glUniform1f(v[4], s.framebuffer_scale);
    if (v[5] >= 0) glUniform4f(v[5], s.background[0], s.background[1], s.background[2], 1.0f);
    if (v[6] >= 0) glUniform1f(v[6], info.frames_per_second);
    if (v[7] >= 0) glUniform1f(v[7], info.pixel_clock);
    if (v[8] >= 0) glUniform1f(v[8], info.line_rate);
    if (v[9] >= 0) glUniform1f(v[9], info.source_lines);
    if (v[10] >= 0) {
        if (info.chroma[1] > 0.0f) {
            // The frame's starting phase plus what has gathered so far, wrapped to one cycle: 0.75
            // + 0.5 becomes 0.25. `fmod` keeps the sign of its first argument, so a negative
            // result is moved up by 1.
            double phase = std::fmod((double)info.chroma[0] + g.chroma_accumulator, 1.0);
            if (phase < 0.0) phase += 1.0;
            glUniform4f(v[10], (float)phase, info.chroma[1], info.chroma[2], info.chroma[3]);
        } else {
            glUniform4f(v[10], 0, 0, 0, 0);
        }
    }
    if (v[11] >= 0)
        glUniform4f(v[11], info.active_region[0], info.active_region[1], info.active_region[2], info.active_region[3]);
    if (v[12] >= 0)
        glUniform4f(v[12], info.border_colour[0], info.border_colour[1], info.border_colour[2], info.border_colour[3]);
    if (v[13] >= 0) glUniform1i(v[13], info.system_type);
    if (v[14] >= 0) glUniform1i(v[14], info.video_mode);
    if (v[15] >= 0) glUniform1i(v[15], info.rotation);
    if (v[16] >= 0) glUniform1i(v[16], info.interlaced);
    if (v[17] >= 0) glUniform1i(v[17], info.field_parity);
    if (v[18] >= 0) glUniform1i(v[18], info.display_enabled);
    if (v[19] >= 0) glUniform1i(v[19], info.core_flags);
    const ShaderPreset& preset = *g.active;
    for (int k = 0; k < preset.parameter_count; ++k)
        if (prog.parameter_locations[k] >= 0) glUniform1f(prog.parameter_locations[k], preset.parameters[k].value);
}

// Saves the last run's pictures before the new run draws over them. Without advanced frames
// nothing is copied or counted, so a redraw of the same frame sees the same history and counter.
void ogl_shader_chain_update_history_feedback(const ShaderChainFrameInfo* info, int frames_advanced) {
    if (frames_advanced > 0 && g.loaded && g.history_valid) {
        const ShaderPreset& preset = *g.active;
        for (int p = 0; p < preset.pass_count; ++p) {
            if (!preset.passes[p].history) continue;
            if (p == 0)
                PushPassHistory(0, g.input, g.input_width, g.input_height, preset.passes[0].linear_filter, false);
            else
                PushPassHistory(p, g.targets[p - 1].texture, g.targets[p - 1].width, g.targets[p - 1].height,
                                preset.passes[p].linear_filter, g.targets[p - 1].is_float);
        }
        if (g.ready) {
            for (int j = 0; j <= preset.pass_count - 2; ++j) {
                const Target& t = g.targets[j];
                if (!g.feedback[j].needed || !t.texture) continue;
                if (!EnsureCopyFramebuffer()) break;
                if (!EnsureFeedbackTexture(j, t.width, t.height, t.linear, t.is_float)) continue;
                CopyTexture(t.texture, g.feedback[j].texture, g.feedback[j].width, g.feedback[j].height);
            }
            bool any_feedback = false;
            for (int p = 0; p < preset.pass_count; ++p) any_feedback |= preset.passes[p].feedback;
            if (any_feedback && EnsureCopyFramebuffer())
                CopyTexture(g.output, g.output_feedback, g.output_width, g.output_height);
        }
        // Goes up by one per run, however many frames were advanced, and stays 0 on the first run
        // after a load.
        ++g.frame_count;
    }
    // Replaced only now, after the copies, and before the phase below so that it uses the new
    // frame's step and direction. Null keeps the previous values.
    if (info) g.info = *info;
    if (frames_advanced > 0) {
        // Rewinding subtracts: at 0.5 with a step of 0.25 and three frames back, the sum is -0.25,
        // which wraps to 0.75.
        double a = std::fmod((double)g.info.chroma[3] * frames_advanced * g.info.direction + g.chroma_accumulator, 1.0);
        if (a < 0.0) a += 1.0;
        g.chroma_accumulator = a;
    }
    g.history_valid = g.loaded;
}

// Runs the chain for one frame and returns whether the output was fully drawn. With no preset
// loaded it still fills the input texture, then returns false.
bool ogl_shader_chain_run(int frames_advanced) {
    bool linear = g.loaded && g.active->pass_count >= 1 && g.active->passes[0].linear_filter;
    ShaderChainFrameInfo info = BuildFrameInfo();
    // Has to come before the input is resized or refilled, as the input still holds the previous
    // frame at its old size.
    ogl_shader_chain_update_history_feedback(&info, frames_advanced);
    if (!g.input) {
        ogl_renderer_upload_frame();
        return false;
    }
    const EmuVideoInfo& v = ogl_renderer_video_info();
    int width = std::max(v.screen_width, 1), height = std::max(v.screen_height, 1);
    glActiveTexture(GL_TEXTURE0);
    if (width != g.input_width || height != g.input_height) {
        glBindTexture(GL_TEXTURE_2D, g.input);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
        ogl_set_texture_filter(linear);
        g.input_width = width;
        g.input_height = height;
        g.input_linear = linear;
    }
    // The input gets either the frame's raw pixels or the picture the monitor program draws into
    // it; the passes can't tell which.
    bool monitor = ogl_shader_program_monitor_needed();
    if (!monitor) {
        glBindTexture(GL_TEXTURE_2D, g.input);
        if (const uint32_t* frame = ogl_renderer_frame_pixels())
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, frame);
        if (g.input_linear != linear) {
            ogl_set_texture_filter(linear);
            g.input_linear = linear;
        }
    } else {
        if (g.input_linear != linear) {
            glBindTexture(GL_TEXTURE_2D, g.input);
            ogl_set_texture_filter(linear);
            g.input_linear = linear;
        }
        ogl_shader_program_draw_monitor(g.input, width, height);
    }
    return ogl_shader_chain_render_passes();
}

// Draws the passes in order from the current input. A false return in the middle leaves the output
// without this frame's picture.
bool ogl_shader_chain_render_passes() {
    glDisable(GL_BLEND);
    if (!g.loaded || g.active->pass_count < 1) return false;
    const ShaderPreset& preset = *g.active;
    const EmuVideoInfo& v = ogl_renderer_video_info();
    int frame_w = std::max(v.screen_width, 1), frame_h = std::max(v.screen_height, 1);
    int view_w = 0, view_h = 0;
    ogl_renderer_final_viewport(view_w, view_h);
    GLuint source = g.input;
    int source_w = frame_w, source_h = frame_h;
    float background[3];
    ogl_renderer_background_colour(background);
    for (int i = 0; i < preset.pass_count; ++i) {
        const ShaderPresetPass& pass = preset.passes[i];
        int w =
            ogl_shader_chain_pass_size(pass.scale_type_x, pass.scale_x, pass.absolute_width, frame_w, source_w, view_w);
        int h = ogl_shader_chain_pass_size(pass.scale_type_y, pass.scale_y, pass.absolute_height, frame_h, source_h,
                                           view_h);
        bool is_float = pass.float_framebuffer;
        GLuint target_texture = 0;
        // The last pass draws into the output. Output and feedback copy change size and format
        // together, and the new size is stored only when both worked, so the same size is tried
        // again after a failure.
        if (i == preset.pass_count - 1) {
            if (!g.output || !g.output_fbo || !g.output_feedback || !g.output_feedback_fbo) return false;
            if (g.output_width != w || g.output_height != h || g.output_float != is_float) {
                if (!CreateTarget(g.output, g.output_fbo, w, h, false, is_float)) return false;
                if (!CreateTarget(g.output_feedback, g.output_feedback_fbo, w, h, false, is_float)) return false;
                g.output_width = w;
                g.output_height = h;
                g.output_float = is_float;
                ClearOutput();
            }
            glBindFramebuffer(GL_FRAMEBUFFER, g.output_fbo);
            target_texture = g.output;
        } else {
            if (i >= kMaxTargets) return false;
            Target& t = g.targets[i];
            if (!t.texture) glGenTextures(1, &t.texture);
            if (!t.framebuffer) glGenFramebuffers(1, &t.framebuffer);
            if (!t.texture || !t.framebuffer) return false;
            // A filter belongs to the texture being sampled, so the target takes the setting of
            // the next pass, the one that reads it as its source.
            bool linear = preset.passes[i + 1].linear_filter;
            if (t.allocated && t.width == w && t.height == h && t.is_float == is_float) {
                if (t.linear != linear) {
                    glBindTexture(GL_TEXTURE_2D, t.texture);
                    ogl_set_texture_filter(linear);
                    t.linear = linear;
                }
            } else {
                if (!CreateTarget(t.texture, t.framebuffer, w, h, linear, is_float)) return false;
                t.width = w;
                t.height = h;
                t.linear = linear;
                t.is_float = is_float;
                t.allocated = true;
            }
            glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
            target_texture = t.texture;
        }
        // The framebuffer is bound by now, so the texture setup above can't disturb the pass's
        // units, which are filled here just before the draw.
        ogl_shader_chain_bind_pass_textures(i, source);
        glUseProgram(g.programs[i].program);
        ShaderPassSizes sizes{};
        sizes.frame_width = frame_w;
        sizes.frame_height = frame_h;
        sizes.source_width = source_w;
        sizes.source_height = source_h;
        sizes.output_width = w;
        sizes.output_height = h;
        sizes.viewport_width = view_w;
        sizes.viewport_height = view_h;
        sizes.aspect = v.display_height > 0 ? (float)v.display_width / (float)v.display_height : 1.0f;
        // Rounded to a whole scale of at least 1: 1.25 gives 1 and 1.5 gives 2.
        sizes.framebuffer_scale = std::max(1.0f, std::round(ogl_renderer_framebuffer_scale()));
        std::memcpy(sizes.background, background, sizeof background);
        ogl_shader_chain_set_pass_uniforms(i, sizes);
        glViewport(0, 0, w, h);
        ogl_shader_program_draw_triangle();
        glBindVertexArray(0);
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE0);
        // This pass's picture and size become the next pass's source, which is also what
        // source-relative scaling multiplies.
        source = target_texture;
        source_w = w;
        source_h = h;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}
