#pragma once
// The renderer: owns the window's OpenGL state, shows the emulated frame
// plain, through the monitor controls or through the shader chain, and keeps
// the chosen preset's settings. Main thread only, with the context current.

#include <epoxy/gl.h>

#include <cstdint>

#include "render/render_input.h"

// Makes the textures and programs and loads the preset the store names.
bool ogl_renderer_init(const RenderPresetStore& store);
void ogl_renderer_destroy();
// One displayed frame: `frame` and `settings` are this frame's; `new_frame`
// is false when no emulated frame ran since the last call, and the chain then
// runs only when its inputs changed.
void ogl_renderer_render(const RenderFrame& frame, const RenderSettings& settings, bool new_frame);
void ogl_renderer_upload_frame();
const uint8_t* ogl_renderer_read_pixels(GLuint framebuffer, int width, int height);

// Preset operations, on where the settings keep the chosen preset.
void ogl_renderer_clear_preset(const RenderPresetStore& store);
void ogl_renderer_load_configured_preset(const RenderPresetStore& store);
void ogl_renderer_apply_preset_settings(const RenderPresetStore& store);
void ogl_renderer_store_preset_settings(const RenderPresetStore& store);

// What the GUI reads: the texture to show with its texture coordinates, the
// other textures, and the OpenGL version text.
struct OglRendererOutput {
    GLuint texture;
    float u1, v1;  // the texture coordinates of the bottom-right corner
};
OglRendererOutput ogl_renderer_output();
GLuint ogl_renderer_frame_texture();
GLuint ogl_renderer_preview_texture();
GLuint ogl_renderer_vram_texture();
GLuint ogl_renderer_voodoo_texture();
// The VRAM Viewer's picture into its texture: the top-left width x height
// pixels (RGBA bytes) of an image whose rows are 1024 pixels apart.
void ogl_renderer_upload_vram(const uint32_t* rgba, int width, int height);
const char* ogl_renderer_gl_version();

// What the video recorder asks: whether the chain has an output, its pass
// count and its size.
struct OglChainOutputInfo {
    bool exists;
    int pass_count;
    int width, height;
};
OglChainOutputInfo ogl_renderer_chain_output_info();

// Written by the GUI's output window every frame: the on-screen size of the
// picture in framebuffer pixels and the display's framebuffer scale; and the
// GUI's display size for the window viewport.
void ogl_renderer_set_final_viewport(int width, int height, float framebuffer_scale);
// Whether the plain picture (no shader preset) is drawn with a linear filter:
// below one output pixel per emulated pixel, point sampling skips whole
// columns or lines (a 720-dot text screen drawn 533 wide under 4:3 loses a
// column of nearly every glyph), and a linear filter lets every one show. At
// 1x and above point sampling keeps the pixels sharp and drops nothing.
bool ogl_renderer_plain_picture_linear(int view_width, int view_height, int screen_width, int screen_height);
void ogl_renderer_set_display_size(float width, float height, float scale_x, float scale_y);

// A frame the recorder asked for.
struct OglRendererModule {
    // The video recorder's side: set the request once per recorded frame that
    // takes the shader output; the renderer clears it when it hands the frame to
    // the sink.
    bool capture_request = false;
};
OglRendererModule& ogl_renderer_module();
extern void (*ogl_renderer_capture_sink)(const uint8_t* rgba, int width, int height);

// Used by the chain and the monitor program: the frame and settings of the
// render in progress (of the last one between renders).
const EmuVideoInfo& ogl_renderer_video_info();
const RenderSettings& ogl_renderer_settings();
bool ogl_renderer_rewinding();
const uint32_t* ogl_renderer_frame_pixels();
void ogl_renderer_final_viewport(int& width, int& height);
float ogl_renderer_framebuffer_scale();
void ogl_renderer_background_colour(float rgb[3]);
void ogl_renderer_invalidate_chain();
// Every full-screen draw counts here, so a skipped chain run shows.
void ogl_renderer_count_draw();
uint64_t ogl_renderer_draw_count();
// Whether the picture shown with `settings` changes from frame to frame by
// itself: a preset that reads a frame counter or earlier frames is chosen.
bool ogl_renderer_animated(const RenderSettings& settings);
// Moves whenever anything the GUI may show from the renderer changed: a
// texture uploaded or drawn into, a filter, the clear colour or size. While
// it stands still, a GUI frame equal to the last one looks the same.
uint64_t ogl_renderer_picture_version();
// Whether the last render ran or kept a valid chain output.
bool ogl_renderer_chain_valid();
// The frames advanced handed to the chain's last run.
int ogl_renderer_last_frames_advanced();
