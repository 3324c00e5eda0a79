// A stand-in for the desktop GUI until the GUI proper exists: no menus, no
// dialogs; the screen fills the window, is focused while the window has the
// keyboard and hovered while the pointer is inside; notices are logged.
#include <cstdio>
#include <string>

#include "application.h"
#include "config.h"
#include "emu.h"
#include "gui.h"
#include "hotkeys.h"
#include "input.h"
#include "korvane_core.h"
#include "log.h"
#include "pacing.h"
#include "render/ogl_renderer.h"
#include "rewind.h"
#include "sound_queue.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// Shows the emulated picture by blitting the renderer's texture straight to the window, and turns
// hotkey rows into actions. gui_render_frame must run before gui_draw in a frame: it stores the
// fitted rectangle that gui_draw reads, and gives the renderer its sizes. Window events keep the
// two flags below, from which the focus and hover queries answer. gui_hotkey_action changes the
// settings or calls the emulator's actions, and logs the rows that have nothing behind them here.
bool gui_standin_window_focused = false;
bool gui_standin_pointer_inside = false;

namespace {
// The framebuffer through which the renderer's output is read.
GLuint read_framebuffer = 0;
}  // namespace

namespace {
constexpr const char* kSource = "platforms/shared/desktop/gui_standin";

// The row indexes kHotkeyTable unchecked, so it must have passed the range test in
// gui_hotkey_action.
void Absent(int row, const char* what) {
    Log::Print("Hotkey %s does nothing: %s is not part of this build", kHotkeyTable[row].name, what);
}
}  // namespace

bool gui_init() { return true; }
void gui_destroy() {}
bool gui_backend_init() { return true; }
void gui_backend_shutdown() {
    // The read framebuffer belongs to the context that is going away.
    if (read_framebuffer) glDeleteFramebuffers(1, &read_framebuffer);
    // Zero makes the next gui_draw generate a new framebuffer in whatever context is current then.
    read_framebuffer = 0;
}

void gui_backend_event(const SDL_Event& event) {
#ifdef KORVANE_HAVE_SDL3
    switch (event.type) {
        case SDL_EVENT_WINDOW_FOCUS_GAINED: gui_standin_window_focused = true; break;
        case SDL_EVENT_WINDOW_FOCUS_LOST: gui_standin_window_focused = false; break;
        case SDL_EVENT_WINDOW_MOUSE_ENTER: gui_standin_pointer_inside = true; break;
        case SDL_EVENT_WINDOW_MOUSE_LEAVE: gui_standin_pointer_inside = false; break;
        default: break;
    }
#else
    (void)event;
#endif
}

namespace {

// The picture's place in the window: the display aspect (4:3 for the PC's
// 640-wide modes) fitted and centred.
struct Fit {
    int x = 0, y = 0, w = 0, h = 0, window_w = 0, window_h = 0;
};
// Written by gui_render_frame and read by gui_draw. All zeros until the first frame, which
// gui_draw takes as nothing to draw.
Fit screen_fit;

Fit ComputeFit() {
    Fit f;
#ifdef KORVANE_HAVE_SDL3
    if (application_window) SDL_GetWindowSizeInPixels(application_window, &f.window_w, &f.window_h);
#endif
    // A window without area, or no window at all, leaves w and h at 0, and gui_draw then skips the
    // blit.
    if (f.window_w <= 0 || f.window_h <= 0) return f;
    EmuVideoInfo info;
    emu_get_video_info(info);
    int dw = info.display_width > 0 ? info.display_width : 640;
    int dh = info.display_height > 0 ? info.display_height : 480;
    double aspect = (double)dw / dh;
    // These modes had non-square pixels on a 4:3 monitor: 640x400 would give 1.6 by its pixel
    // counts and look too flat.
    if (dw == 640 && (dh == 400 || dh == 350 || dh == 200)) aspect = 4.0 / 3.0;
    f.w = f.window_w;
    f.h = (int)(f.window_w / aspect);
    // Full width is tried first, and full height replaces it when the picture would be too tall.
    // At 4:3 in a 1920x1080 window the first try gives a height of 1440, so h becomes 1080, w 1440
    // and x 240, with y at 0.
    if (f.h > f.window_h) {
        f.h = f.window_h;
        f.w = (int)(f.window_h * aspect);
    }
    f.x = (f.window_w - f.w) / 2;
    f.y = (f.window_h - f.h) / 2;
    return f;
}

}  // namespace

void gui_render_frame() {
    screen_fit = ComputeFit();
    ogl_renderer_set_display_size((float)screen_fit.window_w, (float)screen_fit.window_h, 1.0f, 1.0f);
    ogl_renderer_set_final_viewport(screen_fit.w, screen_fit.h, 1.0f);
}

void gui_draw() {
    const Fit& f = screen_fit;
    OglRendererOutput out = ogl_renderer_output();
    if (!out.texture || f.w <= 0 || f.h <= 0) return;
    GLint tex_w = 0, tex_h = 0;
    glBindTexture(GL_TEXTURE_2D, out.texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tex_w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &tex_h);
    // The picture may fill only part of its texture: u1 and v1 are the fractions in use. With u1 =
    // 0.625 and a 1024-wide texture, 640 columns are read. Adding 0.5 rounds to the nearest texel,
    // so a product just under 640 does not lose a column.
    int src_w = (int)(out.u1 * tex_w + 0.5f), src_h = (int)(out.v1 * tex_h + 0.5f);
    if (src_w <= 0 || src_h <= 0) return;
    // Created on first use, because a GL context must be current, and kept until
    // gui_backend_shutdown.
    if (!read_framebuffer) glGenFramebuffers(1, &read_framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out.texture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The texture's first row is the picture's top; the window's is the bottom.
    glBlitFramebuffer(0, 0, src_w, src_h, f.x, f.y + f.h, f.x + f.w, f.y, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    // Unbinds the read side again, so later reads do not come from the renderer's texture.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}
bool gui_screen_focused() { return gui_standin_window_focused; }
bool gui_screen_hovered() { return gui_standin_pointer_inside; }
bool gui_screen_active() { return gui_standin_window_focused; }
uint32_t gui_screen_window_id() {
#ifdef KORVANE_HAVE_SDL3
    // 0 stands for no window; SDL gives no valid window that ID.
    return application_window ? SDL_GetWindowID(application_window) : 0;
#else
    return 0;
#endif
}
bool gui_menu_open() { return false; }
bool gui_modal_open() { return false; }
int gui_popup_count() { return 0; }
bool gui_file_dialog_open() { return false; }
bool gui_wants_keyboard() { return false; }

void gui_notify(int kind, const char* title, const char* message, const char* id, int duration_type) {
    (void)duration_type;
    emu_notify(kind, title, message, id);
}

void gui_hotkey_action(int row, bool pressed) {
    if (row < 0 || row >= kHotkeyCount) return;
    // Rows act on the press alone. Rewind is the exception: it lasts while the key is held, so its
    // release has to end it.
    if (!pressed) {
        if (row == kHotkeyRewind) rewind_hold_end();
        return;
    }
    switch (row) {
        case 0:  // GameFocus
            if (input_capture_mode != 2) {
                input_capture_set_mode(2);
            } else {
                // Leaving mode 2 does not restore the earlier mode but works out a new one: 1 in
                // full screen with the debugger off, no load under way and a powered machine that
                // has a mouse, otherwise 0.
                bool automatic = config_emulator.FullScreen && !config_debug.Debug && emu_media_loading == 0 &&
                                 emu_core && emu_core->powered;
                bool mouse = emu_core && emu_core->running_config.mouse != 0;
                input_capture_set_mode(automatic && mouse ? 1 : 0);
            }
            break;
        case 1:  // MouseCapture
            // Mode 2 is left alone here, so only the GameFocus key ends it; otherwise this
            // switches between 0 and 1.
            if (input_capture_mode != 2) input_capture_set_mode(input_capture_mode == 0 ? 1 : 0);
            break;
        case 2: Absent(row, "the key mapper screen"); break;
        case 3: Absent(row, "key mapping"); break;
        case 4:  // Fullscreen
            application_set_fullscreen(!config_emulator.FullScreen);
            break;
        case 5: config_emulator.AlwaysShowMenu = !config_emulator.AlwaysShowMenu; break;
        case 6: Absent(row, "the CD-ROM image dialog"); break;
        case 7: application_request_quit(); break;
        case 8: gui_action_power_on(); break;
        case 9: gui_action_power_off(); break;
        case 10: gui_action_reset(); break;
        case 11: gui_action_toggle_pause(); break;
        case 12:  // FFWD
            config_emulator.ffwd = !config_emulator.ffwd;
            // The flag alone is not enough: pacing has to be applied again after it changes.
            pacing_reapply();
            gui_notify(0, config_emulator.ffwd ? "Fast forward on" : "Fast forward off", nullptr, "ffwd", 2);
            break;
        case 13:  // Rewind, held
            if (!rewind_hold_start())
                Log::Print("Hotkey Rewind does nothing: rewind is off or holds no snapshot yet (section Rewind)");
            break;
        case 14:  // Turbo
            if (emu_core) {
                // The new state is the opposite of the running configuration's, not of a saved
                // setting, so the key follows the machine as it is now.
                bool on = emu_core->running_config.turbo == 0;
                emu_set_turbo(on);
                gui_notify(0, on ? "Turbo on" : "Turbo off", nullptr, "turbo", 2);
            }
            break;
        case 15: gui_action_save_state(nullptr); break;
        case 16: gui_action_load_state(nullptr); break;
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: {
            // SaveSlot counts from 0 while the notice counts from 1: row 19 stores 2 and shows
            // "Save slot 3 selected". The five case labels must stay consecutive for this
            // arithmetic to hold.
            config_emulator.SaveSlot = row - 17;
            char title[64];
            std::snprintf(title, sizeof title, "Save slot %d selected", row - 16);
            gui_notify(0, title, nullptr, "slot", 2);
            break;
        }
        case 22: gui_action_screenshot(nullptr); break;
        case 23: Absent(row, "video recording"); break;
        case 24:  // Mute
            config_audio.Enable = !config_audio.Enable;
            // The mute flag is the inverse of the setting and is updated before emu_apply_volumes,
            // so the volumes are applied with the new state in place.
            emu_master_mute = !config_audio.Enable;
            emu_apply_volumes();
            emu_restart_audio();
            gui_notify(0, config_audio.Enable ? "Audio unmuted" : "Audio muted", nullptr, "mute", 2);
            break;
        case 25:
            // Steps go straight to the core, hence the null test in this and the next two rows;
            // the frame step, continue and break go through emu functions.
            if (emu_core) emu_core->DebugStep(false);
            break;
        case 26:
            if (emu_core) emu_core->DebugStep(true);
            break;
        case 27:
            if (emu_core) emu_core->DebugStepOut();
            break;
        case 28: emu_debug_step_frame(); break;
        case 29: emu_debug_continue(); break;
        case 30: emu_debug_break(); break;
        case 31: Absent(row, "the disassembler's cursor"); break;
        case 32: Absent(row, "the disassembler's cursor"); break;
        case 33: Absent(row, "the disassembler"); break;
        default: break;
    }
    (void)kSource;
}
