// A plain renderer until the shader renderer exists: the frame buffer as one
// texture, scaled to fit the window with its aspect kept, letterboxed black.
#include "emu.h"
#include "log.h"
#include "ogl_renderer.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {

#ifdef KORVANE_HAVE_SDL3
// The few OpenGL entry points used, as the core profile names them.
using GLuint = unsigned int;
using GLint = int;
using GLenum = unsigned int;
using GLsizei = int;
using GLbitfield = unsigned int;
// These values are fixed by the OpenGL headers and must match them exactly.
constexpr GLenum kTexture2D = 0x0DE1, kRgba8 = 0x8058, kBgra = 0x80E1, kUint8888Rev = 0x8367;
constexpr GLenum kReadFramebuffer = 0x8CA8, kDrawFramebuffer = 0x8CA9, kColorAttachment0 = 0x8CE0;
constexpr GLenum kTexMinFilter = 0x2801, kTexMagFilter = 0x2800, kLinear = 0x2601, kColorBufferBit = 0x4000;
constexpr GLenum kUnpackRowLength = 0x0CF2;

// Filled in by ogl_renderer_init; the pointers must not be called until ready is true.
struct Gl {
    void (*GenTextures)(GLsizei, GLuint*);
    void (*DeleteTextures)(GLsizei, const GLuint*);
    void (*BindTexture)(GLenum, GLuint);
    void (*TexParameteri)(GLenum, GLenum, GLint);
    void (*TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    void (*PixelStorei)(GLenum, GLint);
    void (*GenFramebuffers)(GLsizei, GLuint*);
    void (*DeleteFramebuffers)(GLsizei, const GLuint*);
    void (*BindFramebuffer)(GLenum, GLuint);
    void (*FramebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint);
    void (*BlitFramebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);
    void (*ClearColor)(float, float, float, float);
    void (*Clear)(GLbitfield);
    void (*Viewport)(GLint, GLint, GLsizei, GLsizei);
};
Gl gl;
GLuint texture = 0, framebuffer = 0;
// The starting value marks that no frame has been uploaded yet.
uint64_t uploaded_serial = ~0ull;
int texture_width = 0, texture_height = 0;
bool ready = false;

// Stores the looked-up function in the slot, whose own type supplies the cast, so the slot's
// signature must match the real one.
template <typename F>
bool Load(F& slot, const char* name) {
    slot = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
    if (!slot)
        Log::Print("ERROR [%s:%d] OpenGL function %s is missing", "platforms/shared/desktop/renderer_standin", __LINE__,
                   name);
    return slot != nullptr;
}
#endif

}  // namespace

// Needs a current OpenGL context, as both the lookups and the object creation act on it. The &&
// chain stops at the first missing function, before anything is created, so a failure has nothing
// to release.
bool ogl_renderer_init() {
#ifdef KORVANE_HAVE_SDL3
    bool ok = Load(gl.GenTextures, "glGenTextures") && Load(gl.DeleteTextures, "glDeleteTextures") &&
              Load(gl.BindTexture, "glBindTexture") && Load(gl.TexParameteri, "glTexParameteri") &&
              Load(gl.TexImage2D, "glTexImage2D") && Load(gl.PixelStorei, "glPixelStorei") &&
              Load(gl.GenFramebuffers, "glGenFramebuffers") && Load(gl.DeleteFramebuffers, "glDeleteFramebuffers") &&
              Load(gl.BindFramebuffer, "glBindFramebuffer") &&
              Load(gl.FramebufferTexture2D, "glFramebufferTexture2D") &&
              Load(gl.BlitFramebuffer, "glBlitFramebuffer") && Load(gl.ClearColor, "glClearColor") &&
              Load(gl.Clear, "glClear") && Load(gl.Viewport, "glViewport");
    if (!ok) return false;
    gl.GenTextures(1, &texture);
    gl.BindTexture(kTexture2D, texture);
    // The default minifying filter expects mipmaps, and none are uploaded here.
    gl.TexParameteri(kTexture2D, kTexMinFilter, (GLint)kLinear);
    gl.TexParameteri(kTexture2D, kTexMagFilter, (GLint)kLinear);
    gl.GenFramebuffers(1, &framebuffer);
    // A zero size differs from a real frame's, so the first render uploads even without a new
    // frame. This also covers a new init after a destroy.
    texture_width = texture_height = 0;
    uploaded_serial = ~0ull;
    ready = true;
    return true;
#else
    return false;
#endif
}

// Does nothing unless init succeeded, so a repeated call is a no-op. The context that owns the
// objects must still be current.
void ogl_renderer_destroy() {
#ifdef KORVANE_HAVE_SDL3
    if (!ready) return;
    gl.DeleteFramebuffers(1, &framebuffer);
    gl.DeleteTextures(1, &texture);
    framebuffer = texture = 0;
    ready = false;
#endif
}

// Clears the window, uploads the frame if it changed, then blits it scaled and centred. Swapping
// the buffers is left to the caller.
void ogl_renderer_render(bool new_frame) {
#ifdef KORVANE_HAVE_SDL3
    if (!ready) return;
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    int out_w = 0, out_h = 0;
    // Pixels rather than window units, which differ on high-density displays.
    if (window) SDL_GetWindowSizeInPixels(window, &out_w, &out_h);
    gl.BindFramebuffer(kDrawFramebuffer, 0);
    gl.Viewport(0, 0, out_w, out_h);
    gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl.Clear(kColorBufferBit);
    EmuVideoInfo info;
    emu_get_video_info(info);
    int w = info.screen_width, h = info.screen_height;
    // Comes after the clear, so a missing picture shows as black instead of stale content.
    if (!emu_frame_buffer || w <= 0 || h <= 0 || out_w <= 0 || out_h <= 0) return;
    gl.BindTexture(kTexture2D, texture);
    // A repaint of a known frame reuses the texture. A size change forces an upload even without a
    // new frame, because the blit below reads w by h pixels from it.
    if ((new_frame && emu_frame_serial != uploaded_serial) || w != texture_width || h != texture_height) {
        // Zero means rows follow each other with no padding. The setting belongs to the context,
        // so another user of it may have left a different value.
        gl.PixelStorei(kUnpackRowLength, 0);
        // This format pair reads each pixel as a 32-bit word with alpha in the top byte, then red,
        // green and blue.
        gl.TexImage2D(kTexture2D, 0, (GLint)kRgba8, w, h, 0, kBgra, kUint8888Rev, emu_frame_buffer);
        texture_width = w;
        texture_height = h;
        uploaded_serial = emu_frame_serial;
        // A blit copies between framebuffers, so the texture has to be attached to one to act as
        // the source.
        gl.BindFramebuffer(kReadFramebuffer, framebuffer);
        gl.FramebufferTexture2D(kReadFramebuffer, kColorAttachment0, kTexture2D, texture, 0);
    }
    // Fit the display aspect (4:3 for the PC's modes) into the window.
    int dw = info.display_width > 0 ? info.display_width : w;
    int dh = info.display_height > 0 ? info.display_height : h;
    double aspect = (double)dw / dh;
    // These modes did not have square pixels: 640x400 would give 1.6, yet it filled a 4:3 screen.
    if (dw == 640 && (dh == 400 || dh == 350 || dh == 200)) aspect = 4.0 / 3.0;
    // Tries the full width first and falls back to the full height. For 4:3 in a 1920x1080 window,
    // the height would be 1440, so it becomes 1080 with a width of 1440, and x is 240.
    int fit_w = out_w, fit_h = (int)(out_w / aspect);
    if (fit_h > out_h) {
        fit_h = out_h;
        fit_w = (int)(out_h * aspect);
    }
    int x = (out_w - fit_w) / 2, y = (out_h - fit_h) / 2;
    // Bound again because the upload branch may have been skipped and the end of the previous call
    // unbound it.
    gl.BindFramebuffer(kReadFramebuffer, framebuffer);
    // The frame buffer's first row is the top; OpenGL's is the bottom.
    gl.BlitFramebuffer(0, 0, w, h, x, y + fit_h, x + fit_w, y, kColorBufferBit, kLinear);
    gl.BindFramebuffer(kReadFramebuffer, 0);
#else
    (void)new_frame;
#endif
}
