/*
 * Turns the emulated frame into textures for the window, keeping all its state in the one object
 * `r`. ogl_renderer_render takes the frame and settings, refreshes the preview and viewer
 * textures, then either runs the shader chain or prepares the plain or monitor picture, serves a
 * pending capture and clears the back buffer. The picture itself is not drawn there:
 * ogl_renderer_output names the texture to show and the part of it in use. ogl_renderer_init must
 * succeed first, and the viewport and display sizes must be set before a render that is to use
 * them. The picture version moves whenever something visible may have changed.
 */
#include "render/ogl_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include "base/ini_file.h"
#include "base/log.h"
#include "render/ogl_shader_chain.h"
#include "render/ogl_shader_program.h"
#include "render/shader_preset.h"
#include "base/string_util.h"

namespace {

constexpr int kFrameTexWidth = 1280;
constexpr int kFrameTexHeight = 1024;
constexpr int kViewerTexSize = 1024;

// All the renderer's state, reached through the free functions below. The GL handles are 0 until
// ogl_renderer_init makes them, and the "last" and "uploaded" fields remember what earlier renders
// did so that work can be skipped.
struct Renderer {
    const char* gl_version = nullptr;
    GLuint frame_texture = 0;
    GLuint preview_texture = 0;
    GLuint vram_texture = 0;
    GLuint voodoo_texture = 0;
    // The slot and generation last looked at for the preview; -1 matches no valid slot, so the
    // first one selected is taken.
    int last_slot = -1;
    uint32_t last_slot_version = 0;
    uint32_t last_voodoo_copies = 0;
    bool gui_ready = false;
    // The chain's output texture holds a usable result for the current preset and settings.
    // Clearing it makes the next render with an active chain run the passes again, even without a
    // new frame.
    bool chain_valid = false;
    uint64_t last_frame_number = 0;
    int last_view_w = 0, last_view_h = 0;
    int last_src_w = 0, last_src_h = 0;
    // Buffer from malloc, owned here: it is replaced when a larger read is asked for and freed in
    // ogl_renderer_destroy.
    uint8_t* readback = nullptr;
    uint32_t readback_capacity = 0;
    // The frame's video info, with its screen size replaced by the size after clamping to the
    // frame texture.
    EmuVideoInfo info;
    int frame_stride = 0;  // pixels per row of the front's frame buffer
    RenderFrame frame;
    RenderSettings settings;
    bool clamp_logged = false;
    int view_w = 0, view_h = 0;
    float fb_scale = 1.0f;
    float display_w = 0, display_h = 0, display_sx = 1, display_sy = 1;
    // Decided anew by each render and read afterwards by ogl_renderer_output, so the output
    // describes the last render.
    bool chain_active = false;
    bool monitor_applied = false;
    uint64_t draws = 0;
    int last_advanced = 0;
    // The plain picture's texture and the filter last set on it.
    GLuint filtered_texture = 0;
    bool filtered_linear = false;
    // A counter that grows when what is shown may differ from before. Comparing it with an earlier
    // value tells whether a redraw could look different; it may grow without a real difference, as
    // when an upload repeats the same pixels.
    uint64_t picture_version = 1;
    // The picture last uploaded to the frame texture. A stopped machine hands
    // the same one every frame; once the serial stands still a copy is kept
    // and compared, and an equal picture is not sent again.
    const uint32_t* uploaded_pixels = nullptr;
    uint64_t uploaded_serial = 0;
    int uploaded_w = 0, uploaded_h = 0, uploaded_stride = 0;
    bool uploaded = false;
    std::vector<uint32_t> kept_picture;
    bool picture_kept = false;
    // The last clear: colour and size.
    float cleared[3] = {-1.0f, -1.0f, -1.0f};
    // No real size is -1, so the first render counts as a change of background.
    int cleared_w = -1, cleared_h = -1;
};

Renderer r;

// The loaded preset when its settings can be kept: a pass 0 program and a
// file name to name the settings section after.
const ShaderPreset* PresetWithSettings() {
    const ShaderPreset* p = ogl_shader_chain_preset();
    if (!p || p->pass_count < 1 || !ogl_shader_chain_pass_program(0)) return nullptr;
    if (FileNameOf(p->path).empty()) return nullptr;
    return p;
}

// Runs first in a render, because the later steps read the clamped size from r.info. The pixel
// pointer is copied, not the pixels, so the front's buffer must stay valid while the renderer or a
// caller of ogl_renderer_frame_pixels reads it.
void TakeFrame(const RenderFrame& frame) {
    r.frame = frame;
    r.info = frame.video;
    r.info.screen_width = frame.width;
    r.info.screen_height = frame.height;
    // The pitch counts pixels, and 0 means rows that follow each other without a gap. The stride
    // is taken from the unclamped width on purpose: a 1400-pixel row is still 1400 long in memory
    // when 1280 of it are shown.
    r.frame_stride = frame.pitch > 0 ? frame.pitch : frame.width;
    // The frame texture holds 1280 x 1024; a larger frame shows its top-left part.
    if (r.info.screen_width > kFrameTexWidth || r.info.screen_height > kFrameTexHeight) {
        // Reported once, while the clamping below is done for each oversized frame.
        if (!r.clamp_logged)
            Log::Print("ERROR [%s:%d] Frame of %d x %d exceeds the %d x %d frame texture; showing its top-left part",
                       __FILE__, __LINE__, r.info.screen_width, r.info.screen_height, kFrameTexWidth, kFrameTexHeight);
        r.clamp_logged = true;
        r.info.screen_width = std::min(r.info.screen_width, kFrameTexWidth);
        r.info.screen_height = std::min(r.info.screen_height, kFrameTexHeight);
    }
}

// Whether the frame in hand is the picture the frame texture already holds.
// A moved serial or another buffer or size is a new picture without looking;
// the first frame after it with the same serial keeps a copy, and later ones
// are compared with it byte for byte.
bool PictureAlreadyUploaded() {
    const uint32_t* pixels = r.frame.pixels;
    const int w = r.info.screen_width, h = r.info.screen_height, stride = r.frame_stride;
    if (!pixels || w <= 0 || h <= 0) return false;
    const bool same_source = r.uploaded && pixels == r.uploaded_pixels && r.frame.serial == r.uploaded_serial &&
                             w == r.uploaded_w && h == r.uploaded_h && stride == r.uploaded_stride;
    // The new source is noted before it has been uploaded, so a caller that gets false has to
    // upload the frame; otherwise the record would describe a picture the texture does not hold.
    if (!same_source) {
        r.uploaded = true;
        r.uploaded_pixels = pixels;
        r.uploaded_serial = r.frame.serial;
        r.uploaded_w = w;
        r.uploaded_h = h;
        r.uploaded_stride = stride;
        r.picture_kept = false;
        return false;
    }
    const size_t row = (size_t)w * sizeof(uint32_t);
    // Traced for one buffer with a constant serial: the first call notes the source and returns
    // false, the second has no copy yet, so it keeps one and returns false, and the third compares
    // and returns true if no byte changed. Should the pixels change under the same serial, the
    // comparison fails, the copy is renewed and the frame is uploaded again.
    bool same = r.picture_kept;
    for (int y = 0; same && y < h; ++y)
        same = std::memcmp(&r.kept_picture[(size_t)y * w], pixels + (size_t)y * stride, row) == 0;
    if (same) return true;
    // The copy is stored w pixels to a row while the source steps by its stride, so padding beyond
    // the visible width is neither kept nor compared.
    r.kept_picture.resize((size_t)w * h);
    for (int y = 0; y < h; ++y) std::memcpy(&r.kept_picture[(size_t)y * w], pixels + (size_t)y * stride, row);
    r.picture_kept = true;
    return false;
}

}  // namespace

// Made on first use, and the same object on each call, so a capture_request set through it is the
// one the next render sees.
OglRendererModule& ogl_renderer_module() {
    static OglRendererModule state;
    return state;
}
// Receives the pixels of a requested capture. While it is null, a request is still used up and its
// pixels are dropped.
void (*ogl_renderer_capture_sink)(const uint8_t* rgba, int width, int height) = nullptr;

const EmuVideoInfo& ogl_renderer_video_info() { return r.info; }
const RenderSettings& ogl_renderer_settings() { return r.settings; }
bool ogl_renderer_rewinding() { return r.frame.rewinding; }
const uint32_t* ogl_renderer_frame_pixels() { return r.frame.pixels; }
void ogl_renderer_final_viewport(int& width, int& height) {
    width = r.view_w;
    height = r.view_h;
}
float ogl_renderer_framebuffer_scale() { return r.fb_scale; }
void ogl_renderer_background_colour(float rgb[3]) {
    for (int i = 0; i < 3; ++i) rgb[i] = r.settings.background[i];
}
void ogl_renderer_invalidate_chain() { r.chain_valid = false; }
void ogl_renderer_count_draw() { ++r.draws; }
uint64_t ogl_renderer_draw_count() { return r.draws; }
bool ogl_renderer_chain_valid() { return r.chain_valid; }
// Tells whether the picture would change by itself under the given settings, with no new frame.
// The settings are the caller's, not those of the last render, so it can be asked ahead of one.
bool ogl_renderer_animated(const RenderSettings& settings) {
    const ShaderPreset* preset = ogl_shader_chain_preset();
    return settings.shaders && !settings.debugger && ogl_shader_chain_ready() && preset && preset->pass_count >= 1 &&
           ogl_shader_chain_moves_by_itself();
}
int ogl_renderer_last_frames_advanced() { return r.last_advanced; }
uint64_t ogl_renderer_picture_version() { return r.picture_version; }

// Smooths when the view is smaller than the picture in either direction, where point sampling
// would drop whole rows or columns. A 640 x 480 picture is point sampled in a 1280 x 960 view and
// filtered in a 600 x 960 one. An empty view gives false.
bool ogl_renderer_plain_picture_linear(int view_width, int view_height, int screen_width, int screen_height) {
    return view_width > 0 && view_height > 0 && (view_width < screen_width || view_height < screen_height);
}

void ogl_renderer_set_final_viewport(int width, int height, float framebuffer_scale) {
    r.view_w = width;
    r.view_h = height;
    // A scale below 1, including 0, is raised to 1.
    r.fb_scale = std::max(framebuffer_scale, 1.0f);
}

void ogl_renderer_set_display_size(float width, float height, float scale_x, float scale_y) {
    r.display_w = width;
    r.display_h = height;
    r.display_sx = scale_x;
    r.display_sy = scale_y;
}

GLuint ogl_renderer_frame_texture() { return r.frame_texture; }
GLuint ogl_renderer_preview_texture() { return r.preview_texture; }
GLuint ogl_renderer_vram_texture() { return r.vram_texture; }
GLuint ogl_renderer_voodoo_texture() { return r.voodoo_texture; }
const char* ogl_renderer_gl_version() { return r.gl_version ? r.gl_version : ""; }

// The frame fills just the top-left part of its 1280 x 1024 texture, so the coordinates of its far
// corner go along: 640 x 480 gives 0.5 and 0.46875. The chain's output is used whole, hence 1 and
// 1. The monitor texture takes the same fractions as the frame texture.
OglRendererOutput ogl_renderer_output() {
    float u = (float)r.info.screen_width / kFrameTexWidth, v = (float)r.info.screen_height / kFrameTexHeight;
    if (r.chain_active && ogl_shader_chain_output_texture()) return {ogl_shader_chain_output_texture(), 1.0f, 1.0f};
    if (ogl_shader_program_monitor_needed()) return {ogl_shader_program_monitor_output_texture(), u, v};
    return {r.frame_texture, u, v};
}

OglChainOutputInfo ogl_renderer_chain_output_info() {
    OglChainOutputInfo out{};
    const ShaderPreset* p = ogl_shader_chain_preset();
    out.exists = ogl_shader_chain_output_texture() != 0 && p != nullptr;
    out.pass_count = p ? p->pass_count : 0;
    ogl_shader_chain_output_size(out.width, out.height);
    return out;
}

// Needs a current OpenGL context. Textures and shader objects are made in steps, and a failed step
// goes through ogl_renderer_destroy before false is returned. A configured preset that cannot be
// loaded does not fail the start.
bool ogl_renderer_init(const RenderPresetStore& store) {
    int version = epoxy_gl_version();
    if (version == 0) {
        Log::Print("ERROR [%s:%d] libepoxy: Failed to initialize OpenGL context", __FILE__, __LINE__);
        return false;
    }
    // epoxy packs the version as major times ten plus minor: 33 is OpenGL 3.3.
    Log::Print("libepoxy: OpenGL %d.%d", version / 10, version % 10);
    r.gl_version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    Log::Print("Starting OpenGL %s", r.gl_version ? r.gl_version : "");
    glDisable(GL_FRAMEBUFFER_SRGB);
    if (!ogl_shader_program_init_quad()) {
        // Runs on a half-made renderer, so ogl_renderer_destroy has to cope with handles that are
        // still 0.
        ogl_renderer_destroy();
        return false;
    }
    // The GUI library's OpenGL backend starts with its SDL one in
    // gui_backend_init, which needs the GUI's context; here the renderer only
    // notes that the GUI may draw into its frames.
    r.gui_ready = true;
    // An unsized format lets the driver keep the texture in the upload's own
    // byte order, so each frame's upload is a plain copy (a sized RGB texture
    // has Mesa reorder every pixel on the way in). The frame's alpha byte is
    // no part of the picture: sampled, it reads as one, as from RGB.
    r.frame_texture =
        ogl_make_texture(GL_RGBA, kFrameTexWidth, kFrameTexHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    // Acts on the texture bound at this moment, so it must directly follow the making of the frame
    // texture and relies on that call leaving it bound.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    ogl_shader_program_init_monitor();
    if (!ogl_shader_chain_init()) {
        ogl_renderer_destroy();
        return false;
    }
    // Comes after ogl_shader_chain_init because it loads into the chain.
    ogl_renderer_load_configured_preset(store);
    r.preview_texture =
        ogl_make_texture(GL_RGBA8, kFrameTexWidth, kFrameTexHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    // The memory viewer's texture starts black until its window draws into it.
    const std::vector<uint8_t> black((size_t)kViewerTexSize * kViewerTexSize * 4, 0);
    r.vram_texture =
        ogl_make_texture(GL_RGBA8, kViewerTexSize, kViewerTexSize, GL_RGBA, GL_UNSIGNED_BYTE, black.data());
    r.voodoo_texture =
        ogl_make_texture(GL_RGBA8, kViewerTexSize, kViewerTexSize, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    // The preview texture is new and empty, so the remembered slot is forgotten and the next
    // render with a slot selected looks at its preview again.
    r.last_slot = -1;
    r.last_slot_version = 0;
    // The frame texture is new as well; without this an unchanged frame would be taken as uploaded
    // already and the texture would stay empty.
    r.uploaded = r.picture_kept = false;
    ++r.picture_version;
    return true;
}

// Needs the context still current, since it deletes GL objects. The records of what the textures
// hold are reset along with them, so that a later ogl_renderer_init starts from nothing.
void ogl_renderer_destroy() {
    ogl_delete_texture(r.frame_texture);
    ogl_delete_texture(r.preview_texture);
    ogl_delete_texture(r.vram_texture);
    ogl_delete_texture(r.voodoo_texture);
    ogl_shader_chain_destroy();
    ogl_shader_program_destroy();
    std::free(r.readback);
    r.readback = nullptr;
    r.readback_capacity = 0;
    r.chain_valid = false;
    r.chain_active = false;
    r.gui_ready = false;
    // GL may give a deleted texture's number to a new one. A stale record would then match it, and
    // the filter would not be set.
    r.filtered_texture = 0;
    r.filtered_linear = false;
    r.uploaded = r.picture_kept = false;
    // Assigning an empty vector gives the memory back, where clear() would keep the capacity.
    r.kept_picture = std::vector<uint32_t>();
    r.cleared_w = r.cleared_h = -1;
    ++r.picture_version;
}

namespace {
// Copies the clamped frame into the corner of the frame texture. Rows are read with the unpack row
// length in force, which ogl_renderer_render sets to the frame's stride beforehand.
void UploadFrameTexture() {
    const uint32_t* frame = ogl_renderer_frame_pixels();
    if (!frame || !r.frame_texture) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, r.frame_texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r.info.screen_width, r.info.screen_height, GL_BGRA,
                    GL_UNSIGNED_INT_8_8_8_8_REV, frame);
    ++r.picture_version;
}
}  // namespace

void ogl_renderer_upload_frame() {
    // Not the plain picture's own upload: what it keeps no longer says what
    // the texture holds.
    r.uploaded = r.picture_kept = false;
    UploadFrameTexture();
}

// The source must have rows of 1024 pixels whatever `width` says, because the row length set below
// is the texture's width. Sizes beyond the texture are cut, and a null or empty picture leaves the
// texture as it was.
void ogl_renderer_upload_vram(const uint32_t* rgba, int width, int height) {
    if (!rgba || !r.vram_texture || width <= 0 || height <= 0) return;
    width = std::min(width, kViewerTexSize);
    height = std::min(height, kViewerTexSize);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, r.vram_texture);
    // Only the decoded corner travels; the rest of the texture is never shown.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, kViewerTexSize);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The row length is global GL state; left set, it would make later uploads with tightly packed
    // rows read from the wrong places.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    ++r.picture_version;
}

// Reads a framebuffer as RGBA, bottom row first as GL delivers it. The result belongs to the
// renderer: the next read overwrites it and may move it, so a caller that needs the pixels longer
// has to copy them. Null comes back for an empty size or when memory runs out.
const uint8_t* ogl_renderer_read_pixels(GLuint framebuffer, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    uint32_t needed = (uint32_t)width * (uint32_t)height * 4u;
    if (r.readback_capacity < needed) {
        std::free(r.readback);
        r.readback = static_cast<uint8_t*>(std::malloc(needed));
        // After a failed malloc the capacity is 0, so the next call tries to allocate again
        // instead of writing through a null pointer.
        r.readback_capacity = r.readback ? needed : 0;
        if (!r.readback) return nullptr;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, r.readback);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return r.readback;
}

// `new_frame` matters just to the shader chain; the plain path finds out by itself whether the
// picture changed. The steps depend on their order: the frame is taken first, the unpack state is
// set before the picture is uploaded, and the capture comes before the default framebuffer is
// bound and cleared.
void ogl_renderer_render(const RenderFrame& frame, const RenderSettings& settings, bool new_frame) {
    TakeFrame(frame);
    r.settings = settings;
    const int width = r.info.screen_width, height = r.info.screen_height;

    // Save-state preview of the selected slot.
    const RenderSlotPreview& s = frame.preview;
    if (s.slot >= 0 && (s.slot != r.last_slot || s.generation != r.last_slot_version)) {
        // Noted before the pixels are looked at, so a slot with no usable preview is not examined
        // again until the slot or its generation changes.
        r.last_slot = s.slot;
        r.last_slot_version = s.generation;
        if (s.pixels && s.width && s.height && s.width <= (uint32_t)kFrameTexWidth &&
            s.height <= (uint32_t)kFrameTexHeight) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, r.preview_texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)s.width, (GLsizei)s.height, GL_BGRA,
                            GL_UNSIGNED_INT_8_8_8_8_REV, s.pixels);
            ++r.picture_version;
        }
    }

    // The Voodoo Buffers picture, only when the front copied a new one.
    const RenderViewerImage& v = frame.voodoo;
    if (v.pixels && v.copies != r.last_voodoo_copies && v.width && v.height && v.width <= (uint32_t)kViewerTexSize &&
        v.height <= (uint32_t)kViewerTexSize) {
        // Noted only for a picture that is uploaded, so one refused for its size does not count as
        // seen.
        r.last_voodoo_copies = v.copies;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, r.voodoo_texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)v.width, (GLsizei)v.height, GL_BGRA,
                        GL_UNSIGNED_INT_8_8_8_8_REV, v.pixels);
        ++r.picture_version;
    }

    // Rows of a clamped frame are longer than what is uploaded.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL counts this in pixels and takes 0 as "same as the upload width". A 1400-pixel row cut to
    // 1280 needs 1400 here, or each row would start 120 pixels too early after the one before.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, r.frame_stride != width ? r.frame_stride : 0);

    ogl_shader_program_update_monitor();

    const ShaderPreset* preset = ogl_shader_chain_preset();
    // The chain is used only with a preset of at least one pass, a program for pass 0 and a view
    // with a size. The debugger turns it off, which leaves the plain or monitor picture.
    r.chain_active = ogl_shader_chain_ready() && settings.shaders && preset && preset->pass_count >= 1 &&
                     ogl_shader_chain_pass_program(0) && !settings.debugger && r.view_w > 0 && r.view_h > 0;
    bool chain_result = false;
    r.monitor_applied = false;
    if (r.chain_active) {
        bool same =
            r.view_w == r.last_view_w && r.view_h == r.last_view_h && width == r.last_src_w && height == r.last_src_h;
        // Without a new frame the earlier output is shown again, unless it was invalidated or the
        // view or source size changed.
        if (new_frame || !r.chain_valid || !same) {
            uint64_t counter = frame.serial;
            int advanced = 0;
            // Emulated frames since the chain last ran, which may be more than one when renders
            // were skipped: serial 100, then 103, gives 3. A run caused by a resize alone gives 0.
            // The cap keeps the difference within an int.
            if (counter != r.last_frame_number)
                advanced = (int)std::min<uint64_t>(counter - r.last_frame_number, 65536);
            r.last_frame_number = counter;
            r.last_advanced = advanced;
            r.chain_valid = ogl_shader_chain_run(advanced);
            ++r.picture_version;
            r.last_view_w = r.view_w;
            r.last_view_h = r.view_h;
            r.last_src_w = width;
            r.last_src_h = height;
        }
        // False when the run failed; a capture then takes its pixels from the front instead of the
        // chain's framebuffer.
        chain_result = r.chain_valid;
        // A preset that reads a clock or a frame count is never the same twice.
        if (ogl_shader_chain_moves_by_itself()) ++r.picture_version;
    } else {
        // The chain's output goes stale while another path is shown, so it has to run again when
        // shaders come back, even on a stopped machine.
        r.chain_valid = false;
        if (ogl_shader_program_monitor_needed()) {
            // Drawn anew on each render that needs it, without comparing pictures, so the version
            // moves each time.
            ogl_shader_program_draw_monitor(ogl_shader_program_monitor_output_texture(), width, height);
            r.monitor_applied = true;
            ++r.picture_version;
        } else if (!PictureAlreadyUploaded()) {
            UploadFrameTexture();
        }
        const GLuint shown = r.monitor_applied ? ogl_shader_program_monitor_output_texture() : r.frame_texture;
        const bool linear = ogl_renderer_plain_picture_linear(r.view_w, r.view_h, width, height);
        // The filter is stored in the texture object, so it is set when the shown texture or the
        // wanted filter changes and left alone otherwise.
        if (shown && (shown != r.filtered_texture || linear != r.filtered_linear)) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, shown);
            ogl_set_texture_filter(linear);
            // The other plain texture goes back to point sampling when shown.
            if (r.filtered_texture && r.filtered_texture != shown && r.filtered_linear) {
                // Without this a texture last shown shrunk would stay linear, because the record
                // kept here covers one texture at a time.
                glBindTexture(GL_TEXTURE_2D, r.filtered_texture);
                ogl_set_texture_filter(false);
            }
            r.filtered_texture = shown;
            r.filtered_linear = linear;
            ++r.picture_version;
        }
    }
    // Back to tightly packed rows before the capture sink runs or other code uploads textures.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    if (ogl_renderer_module().capture_request) {
        // Cleared before the pixels are read, so a request gets one attempt even if it fails.
        ogl_renderer_module().capture_request = false;
        const uint8_t* pixels = nullptr;
        int cw = 0, ch = 0;
        // The capture takes the picture as it is shown: the chain's output if it ran, else the
        // monitor's, else the front's own RGBA pixels.
        if (chain_result) {
            ogl_shader_chain_output_size(cw, ch);
            // Clearing the lowest bit makes the size even, so 1281 becomes 1280; a size of 1 is
            // kept, since it would become 0.
            if (cw > 1) cw &= ~1;
            if (ch > 1) ch &= ~1;
            pixels = ogl_renderer_read_pixels(ogl_shader_chain_output_framebuffer(), cw, ch);
        } else if (r.monitor_applied) {
            cw = width;
            ch = height;
            pixels = ogl_renderer_read_pixels(ogl_shader_program_monitor_framebuffer(), cw, ch);
        } else if (frame.rgba) {
            cw = width;
            ch = height;
            pixels = frame.rgba(cw, ch);
        }
        if (pixels && ogl_renderer_capture_sink) ogl_renderer_capture_sink(pixels, cw, ch);
    }

    // The steps above may have left another framebuffer bound; the clear below must reach the
    // window's own.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Display size times scale gives pixels, with the fraction cut off: 800.5 at 1.5 is 1200.75
    // and becomes 1200.
    const int clear_w = (int)(r.display_w * r.display_sx), clear_h = (int)(r.display_h * r.display_sy);
    glViewport(0, 0, (GLsizei)clear_w, (GLsizei)clear_h);
    float bg[3];
    ogl_renderer_background_colour(bg);
    // The clear itself happens on every render; this comparison just decides whether it counts as
    // a visible change.
    if (std::memcmp(bg, r.cleared, sizeof bg) != 0 || clear_w != r.cleared_w || clear_h != r.cleared_h) {
        std::memcpy(r.cleared, bg, sizeof bg);
        r.cleared_w = clear_w;
        r.cleared_h = clear_h;
        ++r.picture_version;
    }
    glClearColor(bg[0], bg[1], bg[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The GUI's draw data is drawn here once the GUI library's backend exists.
}

// --- presets and their settings ---

void ogl_renderer_clear_preset(const RenderPresetStore& store) {
    ogl_shader_chain_unload();
    if (store.shader_mode) *store.shader_mode = 0;
    if (store.preset_file) store.preset_file->clear();
    r.chain_valid = false;
}

// Loads the preset named in the configuration, but only if the catalogue lists it. Mode 1 with a
// file name is the one combination that loads anything.
void ogl_renderer_load_configured_preset(const RenderPresetStore& store) {
    if (!store.shader_mode || !store.preset_file) return;
    if (*store.shader_mode != 1 || store.preset_file->empty()) return;
    shader_preset_scan_catalog();
    const ShaderPresetCatalog& catalog = shader_preset_catalog();
    const std::string configured = *store.preset_file;
    const std::string wanted = FileNameOf(configured);
    const ShaderCatalogEntry* found = nullptr;
    for (int i = 0; i < catalog.count && !found; ++i) {
        const ShaderCatalogEntry& e = catalog.entries[i];
        // A bare file name is enough, so a configured "/a/x.preset" also finds "/b/x.preset". The
        // first entry that fits wins, as the loop ends once one is found.
        if (configured == e.path || FileNameOf(e.path) == wanted) found = &e;
    }
    if (!found) {
        Log::Print("ERROR [%s:%d] Configured shader preset is not available in the bundled shader directory: %s",
                   __FILE__, __LINE__, configured.c_str());
        // The unusable name is removed from the configuration too, so the same error does not
        // return at the next load.
        ogl_renderer_clear_preset(store);
        return;
    }
    if (!ogl_shader_chain_load_preset(found->path)) {
        Log::Print("ERROR [%s:%d] Unable to load configured shader preset: %s", __FILE__, __LINE__,
                   ogl_shader_chain_last_error().c_str());
        // The chain's error text is logged before this call, which unloads the chain.
        ogl_renderer_clear_preset(store);
        return;
    }
    *store.preset_file = FileNameOf(found->path);
    // Follows the load, since the settings are looked up by the loaded preset's path and names.
    ogl_renderer_apply_preset_settings(store);
}

// Brings the saved variant and parameters back into the loaded preset. A variant name the preset
// does not have is ignored, and a parameter without a saved value keeps its present one.
void ogl_renderer_apply_preset_settings(const RenderPresetStore& store) {
    const ShaderPreset* p = PresetWithSettings();
    if (!p || !store.ini) return;
    std::string variant;
    if (render_preset_variant(*store.ini, p->path, variant)) {
        for (int v = 0; v < p->variant_count; ++v) {
            if (variant == p->variants[v].name) {
                ogl_shader_chain_set_variant(v);
                break;
            }
        }
    }
    for (int k = 0; k < p->parameter_count; ++k) {
        float value = 0.0f;
        if (render_preset_parameter(*store.ini, p->path, p->parameters[k].name, value))
            ogl_shader_chain_set_parameter(k, value);
    }
    // The output was made with the old values; this makes the next render run the chain even if no
    // new frame arrives.
    r.chain_valid = false;
}

// The counterpart of ogl_renderer_apply_preset_settings: it writes the current variant and
// parameters under the preset's own section, by name rather than by index, so they still fit if
// the preset's order changes.
void ogl_renderer_store_preset_settings(const RenderPresetStore& store) {
    const ShaderPreset* p = PresetWithSettings();
    if (!p || !store.ini) return;
    IniSection& section = store.ini->Section(render_preset_section(p->path));
    if (p->variant_count > 0) {
        int v = p->current_variant;
        // A current variant outside the list, such as -1, is stored as an empty name instead of
        // reading past the array.
        section.Value("Variant") = v >= 0 && v < p->variant_count ? p->variants[v].name : "";
    }
    for (int k = 0; k < p->parameter_count; ++k)
        if (p->parameters[k].name[0]) section.Value(p->parameters[k].name) = FloatToText(p->parameters[k].value, 6);
}
