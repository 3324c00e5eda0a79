// The desktop program in this process, in an X11 window on a private X
// server (Xvfb) with SDL's disk audio driver: start-up, exit codes,
// settings, and events pushed through the real main loop.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <SDL3/SDL.h>

#include "app/application.h"
#include "common/boot_machine.h"
#include "base/embedded_files.h"
#include "desktop_fixture.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/rewind.h"
#include "gui/gui.h"
#include "gui/gui_info.h"
#include "app/hotkeys.h"
#include "app/input.h"
#include "machine/korvane_core.h"
#include "app/pacing.h"
#include "render/ogl_renderer.h"

#include "common/stb_image_static.h"

namespace {

std::function<void(int)> script;
int iteration = 0;
void Hook() {
    if (script) script(iteration);
    ++iteration;
}

void PushKey(bool down, int scancode, uint16_t mod, bool repeat = false) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.windowID = application_window ? SDL_GetWindowID(application_window) : 0;
    e.key.scancode = (SDL_Scancode)scancode;
    e.key.mod = mod;
    e.key.down = down;
    e.key.repeat = repeat;
    SDL_PushEvent(&e);
}

void PushWindowEvent(uint32_t type) {
    SDL_Event e;
    SDL_zero(e);
    e.type = type;
    e.window.windowID = application_window ? SDL_GetWindowID(application_window) : 0;
    SDL_PushEvent(&e);
}

void PushQuitHotkey() {
    PushKey(true, 66, SDL_KMOD_LCTRL);  // Ctrl+F9
    PushKey(false, 66, SDL_KMOD_LCTRL);
}

class DesktopTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = PrepareDesktopRun("korvane_desktop");
        ASSERT_FALSE(dir_.empty()) << "the private X server (Xvfb) did not start";
        application_module().fail_step = 0;
        application_iteration_hook = Hook;
        iteration = 0;
        script = nullptr;
    }
    void TearDown() override {
        application_iteration_hook = nullptr;
        script = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "korvane");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        int code = application_main((int)args.size(), argv.data());
        output_ = testing::internal::GetCapturedStdout();
        return code;
    }
    std::string ConfigPath() const { return dir_ + "/Velmarch/Korvane/config.ini"; }
    bool ConfigWritten() const { return std::filesystem::exists(ConfigPath()); }
    std::string dir_;
    std::string output_;
};

}  // namespace

TEST_F(DesktopTest, QuitHotkeyEndsWithZeroAndSavesSettings) {
    script = [](int i) {
        if (i == 2) PushQuitHotkey();
        if (i > 200) application_running = false;  // a hotkey that never fires must not hang the test
    };
    EXPECT_EQ(Run({"-w"}), 0);
    EXPECT_LT(iteration, 200);
    EXPECT_TRUE(ConfigWritten());
    EXPECT_NE(output_.find("Running main loop..."), std::string::npos);
}

TEST_F(DesktopTest, FullScreenOptionsAreStored) {
    for (const char* option : {"-f", "-w"}) {
        script = [](int i) {
            if (i == 1) PushQuitHotkey();
        };
        iteration = 0;
        EXPECT_EQ(Run({option}), 0);
        config_load();
        EXPECT_EQ(config_emulator.FullScreen, std::string(option) == "-f") << option;
    }
}

// A quit while a background job runs waits for it: the loop goes on, and
// once the job is done the program quits by itself, saving the settings.
TEST_F(DesktopTest, QuitDuringABackgroundJobWaitsForIt) {
    static std::atomic<bool> release;
    static bool running_while_busy = false;
    release = false;
    running_while_busy = false;
    script = [](int i) {
        if (i == 2) {
            ASSERT_TRUE(emu_media_job_start(kMediaJobWork, nullptr, [] {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }));
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_EVENT_QUIT;
            SDL_PushEvent(&e);
        }
        if (i == 20) {
            running_while_busy = application_running && application_quit_pending;
            release = true;
        }
        if (i > 3000) application_running = false;  // a quit that never comes must not hang the test
    };
    EXPECT_EQ(Run({"-w"}), 0);
    EXPECT_TRUE(running_while_busy);
    EXPECT_GT(iteration, 20);
    EXPECT_LT(iteration, 1000);  // soon after the job, not by the test's own stop
    EXPECT_TRUE(ConfigWritten());
}

// A video recording fixes the window's size while it runs.
TEST_F(DesktopTest, WindowCannotBeResizedWhileRecording) {
    static std::string avi;
    static bool resizable[3];
    avi = dir_ + "/clip.avi";
    script = [](int i) {
        auto flag = [] { return (SDL_GetWindowFlags(application_window) & SDL_WINDOW_RESIZABLE) != 0; };
        if (i == 3) {
            resizable[0] = flag();
            gui_action_start_video_recording(avi.c_str());
        }
        if (i == 6) {
            resizable[1] = flag();
            gui_action_stop_video_recording();
        }
        if (i == 9) {
            resizable[2] = flag();
            PushQuitHotkey();
        }
    };
    EXPECT_EQ(Run({"-w"}), 0);
    EXPECT_TRUE(resizable[0]);
    EXPECT_FALSE(resizable[1]);
    EXPECT_TRUE(resizable[2]);
    EXPECT_TRUE(std::filesystem::exists(avi));
}

TEST_F(DesktopTest, FailingVideoDriverEndsWithOne) {
    SetDesktopEnv("SDL_VIDEO_DRIVER", "no_such_driver");
    EXPECT_EQ(Run({}), 1);
    EXPECT_NE(output_.find("] Failed to initialize SDL"), std::string::npos);
    EXPECT_TRUE(ConfigWritten());
}

TEST_F(DesktopTest, FailedStartUpStepsGiveTheirCodesAndStillSave) {
    struct Case {
        int step;
        const char* line;
    } cases[] = {
        {3, "Failed to initialize emulator"},
        {4, "Failed to initialize GUI"},
        {5, "Failed to initialize ImGui for SDL3"},
        {6, "Failed to initialize renderer"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(ConfigPath());
        application_module().fail_step = c.step;
        // (What the start-up logged, should an earlier step fail instead.)
        EXPECT_EQ(Run({}), c.step) << output_;
        EXPECT_NE(output_.find(std::string("ERROR [platforms/shared/desktop/app/application_desktop:")),
                  std::string::npos);
        EXPECT_NE(output_.find(c.line), std::string::npos) << c.line;
        EXPECT_TRUE(ConfigWritten()) << c.step;
    }
    application_module().fail_step = 0;
}

TEST_F(DesktopTest, KeysReachTheMachineOnceAndAreReleasedOnFocusLoss) {
    struct Seen {
        uint8_t after_press = 0, after_repeat = 0, after_focus_loss = 0, hotkey_key_held = 0;
        int capture_after_focus = -1;
    };
    static Seen seen;
    seen = Seen();
    script = [](int i) {
        switch (i) {
            case 1:
                PushWindowEvent(SDL_EVENT_WINDOW_FOCUS_GAINED);
                PushKey(true, SDL_SCANCODE_A, 0);
                break;
            case 3:
                seen.after_press = input_held_keys[SDL_SCANCODE_A];
                PushKey(true, SDL_SCANCODE_A, 0, true);
                // Ctrl+F10 is a hotkey: F10 never reaches the machine.
                PushKey(true, SDL_SCANCODE_F10, SDL_KMOD_RCTRL);
                break;
            case 5:
                seen.after_repeat = input_held_keys[SDL_SCANCODE_A];
                seen.hotkey_key_held = input_held_keys[SDL_SCANCODE_F10];
                seen.capture_after_focus = input_capture_mode;
                PushWindowEvent(SDL_EVENT_WINDOW_FOCUS_LOST);
                break;
            case 7:
                seen.after_focus_loss = input_held_keys[SDL_SCANCODE_A];
                PushQuitHotkey();
                break;
            default: break;
        }
    };
    EXPECT_EQ(Run({"-w"}), 0) << output_;
    EXPECT_EQ(seen.after_press, 1);
    EXPECT_EQ(seen.after_repeat, 1);
    EXPECT_EQ(seen.hotkey_key_held, 0);
    EXPECT_EQ(seen.capture_after_focus, 2);  // Ctrl+F10 turned game focus on
    EXPECT_EQ(seen.after_focus_loss, 0);
    EXPECT_NE(output_.find("Game Focus on"), std::string::npos);
    EXPECT_NE(output_.find("Game Focus off"), std::string::npos);
}

TEST(DesktopInput, MouseFactorAndKeyTranslation) {
    EXPECT_NEAR(input_mouse_factor(1), 0.3536f, 1e-3);
    EXPECT_FLOAT_EQ(input_mouse_factor(7), 1.0f);
    EXPECT_FLOAT_EQ(input_mouse_factor(15), 4.0f);
    EXPECT_FLOAT_EQ(input_mouse_factor(40), 4.0f);  // clamped
    struct Case {
        int scancode, pc;
    } keys[] = {{SDL_SCANCODE_A, 0x1E},        {SDL_SCANCODE_SPACE, 57},   {SDL_SCANCODE_UP, 200},
                {SDL_SCANCODE_LCTRL, 29},      {SDL_SCANCODE_RCTRL, 0x9D}, {SDL_SCANCODE_F11, 0x57},
                {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_LGUI, 0xDB},  {SDL_SCANCODE_F13, 0}};
    for (const Case& c : keys) EXPECT_EQ(input_pc_key_for_scancode(c.scancode), c.pc) << c.scancode;
}

TEST_F(DesktopTest, HotkeyRowsActThroughTheLoop) {
    struct Seen {
        bool fullscreen_flag = false;
        bool paused = false;
    };
    static Seen seen;
    seen = Seen();
    constexpr uint16_t kCtrlShift = SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT;
    script = [](int i) {
        switch (i) {
            case 2:
                PushKey(true, SDL_SCANCODE_P, kCtrlShift);  // pause
                PushKey(false, SDL_SCANCODE_P, kCtrlShift);
                PushKey(true, SDL_SCANCODE_RETURN, SDL_KMOD_LALT);  // full screen
                PushKey(false, SDL_SCANCODE_RETURN, SDL_KMOD_LALT);
                PushKey(true, SDL_SCANCODE_X, kCtrlShift);  // screenshot
                PushKey(false, SDL_SCANCODE_X, kCtrlShift);
                PushKey(true, SDL_SCANCODE_B, kCtrlShift);  // rewind hold
                PushKey(true, SDL_SCANCODE_B, kCtrlShift, true);
                PushKey(false, SDL_SCANCODE_B, 0);              // Ctrl and Shift let go first
                PushKey(true, SDL_SCANCODE_2, SDL_KMOD_RCTRL);  // slot 2
                break;
            case 4:
                seen.fullscreen_flag = (SDL_GetWindowFlags(application_window) & SDL_WINDOW_FULLSCREEN) != 0;
                seen.paused = emu_core && emu_core->paused;
                PushQuitHotkey();
                break;
            default: break;
        }
    };
    // Full screen under X11 is granted by the window manager, and the private
    // X server runs none: this run uses SDL's offscreen driver, which grants
    // it at once.
    SetDesktopEnv("SDL_VIDEO_DRIVER", "offscreen");
    EXPECT_EQ(Run({"-w"}), 0);
    EXPECT_TRUE(seen.fullscreen_flag);
    EXPECT_TRUE(seen.paused);
    EXPECT_NE(output_.find("Info: Paused"), std::string::npos) << output_;
    EXPECT_NE(output_.find("Save slot 2 selected"), std::string::npos);
    size_t at = output_.find("Screenshot saved to ");
    ASSERT_NE(at, std::string::npos) << output_;
    std::string shot = output_.substr(at + 20, output_.find('\n', at) - at - 20);
    EXPECT_TRUE(std::filesystem::exists(shot)) << shot;
    // The rewind row's press (and not its repeat) reaches its action, which
    // says why it cannot hold: rewind is off.
    size_t first = output_.find("Hotkey Rewind does nothing: rewind is off");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(output_.find("Hotkey Rewind does nothing", first + 1), std::string::npos);
    EXPECT_FALSE(rewind_holding);
    // Full screen at quit is stored.
    config_load();
    EXPECT_TRUE(config_emulator.FullScreen);
    EXPECT_EQ(config_emulator.SaveSlot, 1);
}

// A paused machine's loop waits out the limiter's period instead of
// spinning: 120 paused iterations take about two seconds of wall time. The
// share of a core they used (once the pause notice is gone and the GUI has
// settled, so frames are no longer drawn) is recorded as a figure, not
// checked.
TEST_F(DesktopTest, PausedIterationsWaitTheirPeriod) {
    struct Times {
        std::chrono::steady_clock::time_point wall[2];
        timespec cpu[2];
        LimiterCounts limiter[2];
        bool paused = false;
    };
    static Times t;
    t = Times();
    script = [](int i) {
        if (i == 2) {
            PushKey(true, SDL_SCANCODE_P, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT);
            PushKey(false, SDL_SCANCODE_P, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT);
        }
        if (i == 40 || i == 160) {
            const int k = i == 40 ? 0 : 1;
            t.wall[k] = std::chrono::steady_clock::now();
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t.cpu[k]);
            t.limiter[k] = application_module().limiter;
        }
        if (i == 9) gui_notifications_clear();  // a notice on show is drawn every frame
        if (i == 40) t.paused = emu_core && emu_core->paused;
        if (i == 160) PushQuitHotkey();
    };
    EXPECT_EQ(Run({"-w"}), 0);
    ASSERT_TRUE(t.paused);
    const double wall = std::chrono::duration<double>(t.wall[1] - t.wall[0]).count();
    const double cpu = (t.cpu[1].tv_sec - t.cpu[0].tv_sec) + (t.cpu[1].tv_nsec - t.cpu[0].tv_nsec) / 1e9;
    EXPECT_GE(wall, 1.6);
    // A loaded machine stretches the iterations; only a period far too long
    // (a wait of a whole second, say) is a fault.
    EXPECT_LE(wall, 10.0);
    // Counted, not timed: each of the 120 paused iterations was paced to the
    // 16.666 ms of an open audio stream (a wait truncated to whole
    // milliseconds loses under one), and no wait was longer than a period.
    EXPECT_EQ(t.limiter[1].iterations - t.limiter[0].iterations, 120u);
    const double planned = t.limiter[1].planned_ms - t.limiter[0].planned_ms;
    EXPECT_GE(planned, 120 * 15.666);
    EXPECT_LE(t.limiter[1].waited_ms - t.limiter[0].waited_ms, 120u * 16u);
    RecordProperty("paused_core_share_percent", std::to_string(100.0 * cpu / wall));
}

// The window moved to another display: with vertical sync the OpenGL
// context is made anew at once and the window goes on drawing; without it
// the new context waits.
TEST_F(DesktopTest, AnotherDisplayGetsANewContext) {
    for (int sync_mode : {1, 0}) {
        SCOPED_TRACE(sync_mode);
        static int mode;
        static SDL_GLContext before, after;
        static bool pending;
        mode = sync_mode;
        before = after = nullptr;
        pending = false;
        iteration = 0;
        script = [](int i) {
            if (i == 2) {
                config_video.SyncMode = mode;
                pacing_recreate_pending = false;
                before = application_gl_context;
                application_last_display = 0;  // as if it had been on another display
                PushWindowEvent(SDL_EVENT_WINDOW_DISPLAY_CHANGED);
            }
            if (i == 5) {
                after = application_gl_context;
                pending = pacing_recreate_pending;
                PushQuitHotkey();
            }
        };
        EXPECT_EQ(Run({"-w"}), 0);
        EXPECT_GE(iteration, 5);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after != before, sync_mode == 1);
        EXPECT_EQ(pending, sync_mode == 0);
    }
}

TEST_F(DesktopTest, ContextThatCannotBeMadeAnewKeepsTheOldOne) {
    static bool recreated = true;
    script = [](int i) {
        if (i == 2) {
            // No driver makes a version 9 context.
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 9);
            recreated = pacing_recreate_gl();
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        }
        if (i == 5) PushQuitHotkey();
    };
    EXPECT_EQ(Run({"-w"}), 0);
    EXPECT_FALSE(recreated);
    EXPECT_NE(output_.find("Unable to make a new OpenGL context, keeping the old one"), std::string::npos);
    EXPECT_GE(iteration, 5);  // the loop went on drawing with the old context
}

TEST_F(DesktopTest, TypedKeysReachAGuestThroughTheLoop) {
    const EmbeddedFile* sector = FindEmbeddedFile("BOOTTEST.BIN");
    ASSERT_NE(sector, nullptr);
    std::vector<uint8_t> image = FloppyWithBootSector(sector->data, sector->size);
    const std::string floppy = dir_ + "/boot.img";
    std::ofstream(floppy, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    static std::string console;
    static int typed_at = -1;
    static int lit_pixels = -1;
    console.clear();
    typed_at = -1;
    lit_pixels = -1;
    script = [](int i) {
        // The guest echoes through the video BIOS: read the text page.
        if (emu_core && i % 10 == 0) {
            console.clear();
            for (uint32_t cell = 0; cell < 80 * 25; ++cell) {
                uint8_t ch = 0;
                emu_core->PeekPhysical(0xB8000 + cell * 2, &ch);
                console += (char)(ch ? ch : ' ');
            }
        }
        if (typed_at < 0 && console.find("READY> ") != std::string::npos) {
            typed_at = i;
            PushWindowEvent(SDL_EVENT_WINDOW_FOCUS_GAINED);
            PushKey(true, SDL_SCANCODE_K, 0);
            PushKey(true, SDL_SCANCODE_K, 0, true);  // a host repeat adds nothing
            PushKey(false, SDL_SCANCODE_K, 0);
            PushKey(true, SDL_SCANCODE_LSHIFT, SDL_KMOD_LSHIFT);
            PushKey(true, SDL_SCANCODE_R, SDL_KMOD_LSHIFT);
            PushKey(false, SDL_SCANCODE_R, SDL_KMOD_LSHIFT);
            PushKey(false, SDL_SCANCODE_LSHIFT, 0);
            PushKey(true, SDL_SCANCODE_1, 0);
            PushKey(false, SDL_SCANCODE_1, 0);
        }
        if (typed_at >= 0 && i == typed_at + 30) {
            // Draw a frame as the loop does and read the window back: the
            // guest's text shows.
            int w = 0, h = 0;
            SDL_GetWindowSizeInPixels(application_window, &w, &h);
            gui_render_frame();
            ogl_renderer_render(emu_render_frame(), config_render_settings(), true);
            gui_draw();
            std::vector<uint8_t> pixels((size_t)w * h * 4);
            glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            lit_pixels = 0;
            for (size_t p = 0; p < pixels.size(); p += 4)
                if (pixels[p] > 128 && pixels[p + 1] > 128 && pixels[p + 2] > 128) ++lit_pixels;
        }
        if ((typed_at >= 0 && i == typed_at + 60) || i == 4000) PushQuitHotkey();
    };
    EXPECT_EQ(Run({"-w", floppy}), 0);
    ASSERT_GE(typed_at, 0) << console;
    EXPECT_NE(console.find("READY> kR1"), std::string::npos) << console;
    EXPECT_GT(lit_pixels, 500);  // light text in the window
}

// Through the loop: over the running machine's picture the host pointer
// hides (the guest draws its own); over the menu bar it shows.
TEST_F(DesktopTest, PointerHidesOverThePictureAndShowsOverTheMenuBar) {
    const EmbeddedFile* sector = FindEmbeddedFile("BOOTTEST.BIN");
    ASSERT_NE(sector, nullptr);
    std::vector<uint8_t> image = FloppyWithBootSector(sector->data, sector->size);
    const std::string floppy = dir_ + "/boot.img";
    std::ofstream(floppy, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    static int powered_at = -1;
    static bool visible[2];
    powered_at = -1;
    visible[0] = true;
    visible[1] = false;
    script = [](int i) {
        // The X server's own pointer moves: the GUI reads it back each frame.
        auto move_to = [](float x, float y) { SDL_WarpMouseInWindow(application_window, x, y); };
        int w = 0, h = 0;
        SDL_GetWindowSize(application_window, &w, &h);
        if (powered_at < 0 && emu_core && emu_core->powered) {
            powered_at = i;
            PushWindowEvent(SDL_EVENT_WINDOW_FOCUS_GAINED);
            move_to(w / 2.0f, h / 2.0f);
        }
        if (powered_at < 0) {
            if (i == 4000) PushQuitHotkey();
            return;
        }
        if (i == powered_at + 10) {
            visible[0] = SDL_CursorVisible();
            move_to(w / 2.0f, 4.0f);
        }
        if (i == powered_at + 20) {
            visible[1] = SDL_CursorVisible();
            PushQuitHotkey();
        }
    };
    EXPECT_EQ(Run({"-w", floppy}), 0);
    ASSERT_GE(powered_at, 0);
    EXPECT_FALSE(visible[0]);
    EXPECT_TRUE(visible[1]);
}

namespace {
// Booted from the test sector, the guest shows its READY prompt on the text
// screen; true once it does (checked every tenth iteration).
bool GuestReady(int i) {
    if (!emu_core || i % 10 != 0) return false;
    std::string text;
    for (uint32_t cell = 0; cell < 80 * 25; ++cell) {
        uint8_t ch = 0;
        emu_core->PeekPhysical(0xB8000 + cell * 2, &ch);
        text += (char)(ch ? ch : ' ');
    }
    return text.find("READY> ") != std::string::npos;
}

// The window's pixels as the loop draws them, top row first (RGBA).
std::vector<uint8_t> DrawAndReadWindow(int& w, int& h) {
    SDL_GetWindowSizeInPixels(application_window, &w, &h);
    gui_render_frame();
    ogl_renderer_render(emu_render_frame(), config_render_settings(), true);
    gui_draw();
    std::vector<uint8_t> up((size_t)w * h * 4), down((size_t)w * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
    for (int y = 0; y < h; ++y) std::memcpy(&down[(size_t)y * w * 4], &up[(size_t)(h - 1 - y) * w * 4], (size_t)w * 4);
    return down;
}
}  // namespace

// At the default window size a 720-dot text screen keeps every column of
// every glyph: each column of the program's own screenshot appears, lit
// pixel for lit pixel, as some column of the window's picture. The old
// default drew it 533 wide by point sampling and lost about a column in four.
TEST_F(DesktopTest, DefaultWindowShowsEveryGlyphColumn) {
    const EmbeddedFile* sector = FindEmbeddedFile("BOOTTEST.BIN");
    ASSERT_NE(sector, nullptr);
    std::vector<uint8_t> image = FloppyWithBootSector(sector->data, sector->size);
    const std::string floppy = dir_ + "/boot.img";
    std::ofstream(floppy, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    struct Seen {
        int ready_at = -1;
        std::string shot;
        std::vector<uint8_t> window;
        int w = 0, h = 0, image_w = 0, image_h = 0, menu = 0;
    };
    static Seen seen;
    seen = Seen();
    seen.shot = dir_ + "/text.png";
    script = [](int i) {
        if (seen.ready_at < 0 && GuestReady(i)) seen.ready_at = i;
        if (seen.ready_at >= 0 && i == seen.ready_at + 40) {
            gui_notifications_clear();
            ASSERT_TRUE(gui_action_screenshot(seen.shot.c_str()));
            gui_notifications_clear();
            // Two frames: the GUI lays the picture out from the frame before.
            DrawAndReadWindow(seen.w, seen.h);
            seen.window = DrawAndReadWindow(seen.w, seen.h);
            seen.image_w = gui_module().output_pixel_w;
            seen.image_h = gui_module().output_pixel_h;
            seen.menu = gui_module().menu_bar_visible ? gui_module().menu_bar_height : 0;
        }
        if ((seen.ready_at >= 0 && i == seen.ready_at + 42) || i == 4000) PushQuitHotkey();
    };
    EXPECT_EQ(Run({"-w", floppy}), 0);
    ASSERT_GE(seen.ready_at, 0) << output_;
    ASSERT_FALSE(seen.window.empty());
    int sw = 0, sh = 0, channels = 0;
    stbi_uc* shot = stbi_load(seen.shot.c_str(), &sw, &sh, &channels, 4);
    ASSERT_NE(shot, nullptr) << seen.shot;
    ASSERT_EQ(sw, 720);
    ASSERT_EQ(sh, 400);
    // The picture lies centred below the menu bar, whole rows a whole
    // multiple of the screen's.
    EXPECT_EQ(seen.image_h % sh, 0) << seen.image_h;
    EXPECT_GE(seen.image_w, sw);
    const int x0 = (int)std::lround((seen.w - seen.image_w) * 0.5);
    const int y0 = (int)std::lround((seen.h - seen.menu - seen.image_h) * 0.5 + seen.menu);
    ASSERT_GE(x0, 0);
    ASSERT_LE(y0 + seen.image_h, seen.h);
    auto lit = [](const uint8_t* p) { return p[1] > 100; };
    auto screenshot_column = [&](int x) {
        std::vector<bool> c(sh);
        for (int y = 0; y < sh; ++y) c[y] = lit(&shot[((size_t)y * sw + x) * 4]);
        return c;
    };
    // Each source row read at the middle of the window rows it covers.
    auto window_column = [&](int wx) {
        std::vector<bool> c(sh);
        for (int y = 0; y < sh; ++y) {
            const int wy = y0 + (int)((y + 0.5) * seen.image_h / sh);
            c[y] = lit(&seen.window[((size_t)wy * seen.w + wx) * 4]);
        }
        return c;
    };
    std::vector<std::vector<bool>> shown;
    for (int wx = x0; wx < x0 + seen.image_w; ++wx) shown.push_back(window_column(wx));
    int text_columns = 0, missing = 0;
    for (int x = 0; x < sw; ++x) {
        const std::vector<bool> c = screenshot_column(x);
        if (std::find(c.begin(), c.end(), true) == c.end()) continue;
        ++text_columns;
        if (std::find(shown.begin(), shown.end(), c) == shown.end()) {
            ++missing;
            ADD_FAILURE() << "screenshot column " << x << " is not in the window's picture";
            if (missing > 5) break;
        }
    }
    stbi_image_free(shot);
    EXPECT_GT(text_columns, 20);
}

// A session that runs and then stays paused logs each thing once: a swap
// interval the driver refuses (Mesa's software OpenGL under Xvfb refuses
// them) was asked for, and logged, every frame.
TEST_F(DesktopTest, SessionLogHoldsNoRepeatedLine) {
    const EmbeddedFile* sector = FindEmbeddedFile("BOOTTEST.BIN");
    ASSERT_NE(sector, nullptr);
    std::vector<uint8_t> image = FloppyWithBootSector(sector->data, sector->size);
    const std::string floppy = dir_ + "/boot.img";
    std::ofstream(floppy, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    static int ready_at = -1;
    ready_at = -1;
    script = [](int i) {
        if (i == 2) PushWindowEvent(SDL_EVENT_WINDOW_FOCUS_GAINED);
        if (ready_at < 0 && GuestReady(i)) ready_at = i;
        if (ready_at >= 0 && i == ready_at + 150) {
            PushKey(true, SDL_SCANCODE_P, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT);  // pause
            PushKey(false, SDL_SCANCODE_P, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT);
        }
        if ((ready_at >= 0 && i == ready_at + 300) || i == 4000) PushQuitHotkey();
    };
    EXPECT_EQ(Run({"-w", floppy}), 0);
    ASSERT_GE(ready_at, 0) << output_;
    std::map<std::string, int> count;
    size_t start = 0;
    while (start < output_.size()) {
        size_t end = output_.find('\n', start);
        if (end == std::string::npos) end = output_.size();
        const std::string line = output_.substr(start, end - start);
        if (!line.empty()) ++count[line];
        start = end + 1;
    }
    for (const auto& [line, n] : count) EXPECT_EQ(n, 1) << line;
}

// The window of a floppy booted from the command line, paused and running
// again: once the pause's toast is gone the status row still says PAUSED and
// the menu bar's end shows it; Media Info names the disk in the drive.
TEST_F(DesktopTest, PausedCommandLineFloppyShowsItsSignsAndItsMediaInfo) {
    const EmbeddedFile* sector = FindEmbeddedFile("BOOTTEST.BIN");
    ASSERT_NE(sector, nullptr);
    std::vector<uint8_t> image = FloppyWithBootSector(sector->data, sector->size);
    const std::string floppy = dir_ + "/boot.img";
    std::ofstream(floppy, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    constexpr int kPausedFrames = 60, kRunningFrames = 120;
    struct Seen {
        int ready_at = -1;
        bool paused = false;
        std::string status, media;
        std::vector<uint8_t> running, stopped;
        int w = 0, h = 0, menu = 0;
        uint64_t frames_paused[2] = {};
        uint64_t frames_running[2] = {};
    };
    static Seen seen;
    seen = Seen();
    config_video.FPS = false;
    script = [](int i) {
        if (seen.ready_at < 0 && GuestReady(i)) {
            seen.ready_at = i;
            gui_notifications_clear();
            seen.running = DrawAndReadWindow(seen.w, seen.h);
            gui_action_toggle_pause();
            seen.paused = emu_core->paused;
            seen.frames_paused[0] = emu_frame_count;
        }
        if (seen.ready_at < 0) {
            if (i == 4000) PushQuitHotkey();
            return;
        }
        const int t = i - seen.ready_at;
        if (t == 20) {
            // The pause's own toast is gone: what is left tells.
            gui_notifications_clear();
            DrawAndReadWindow(seen.w, seen.h);
            seen.stopped = DrawAndReadWindow(seen.w, seen.h);
            seen.menu = gui_module().menu_bar_visible ? gui_module().menu_bar_height : 0;
            GuiStatusItem item{"", 0, false};
            if (gui_pace_status(item)) seen.status = item.text;
            seen.media = gui_media_info_text();
        }
        if (t == kPausedFrames) {
            seen.frames_paused[1] = emu_frame_count;
            gui_action_toggle_pause();
            seen.frames_running[0] = emu_frame_count;
        }
        if (t == kPausedFrames + kRunningFrames) {
            seen.frames_running[1] = emu_frame_count;
            PushQuitHotkey();
        }
    };
    EXPECT_EQ(Run({"-w", floppy}), 0);
    ASSERT_GE(seen.ready_at, 0) << output_;
    EXPECT_TRUE(seen.paused);
    EXPECT_EQ(seen.status, "PAUSED");
    // The menu bar's right half changed where the status row says PAUSED.
    ASSERT_GT(seen.menu, 0);
    ASSERT_EQ(seen.running.size(), seen.stopped.size());
    int changed = 0;
    for (int y = 0; y < seen.menu; ++y)
        for (int x = seen.w / 2; x < seen.w; ++x) {
            const size_t p = ((size_t)y * seen.w + x) * 4;
            if (std::abs(seen.running[p] - seen.stopped[p]) + std::abs(seen.running[p + 1] - seen.stopped[p + 1]) > 60)
                ++changed;
        }
    EXPECT_GT(changed, 20);
    // Media Info: the disk the command line put in drive A, with its size and CRC.
    EXPECT_NE(seen.media.find("File Name: boot.img\n"), std::string::npos) << seen.media;
    EXPECT_NE(seen.media.find("Size: 1474560 bytes\n"), std::string::npos) << seen.media;
    EXPECT_EQ(seen.media.find("CRC: 00000000"), std::string::npos) << seen.media;
    // Paused, no frame ran; running again, they did.
    EXPECT_EQ(seen.frames_paused[1], seen.frames_paused[0]);
    EXPECT_GT(seen.frames_running[1], seen.frames_running[0] + 30);
}

// The first window at its default size draws a 320x200 game at four times
// its height and as wide as the window (a 400-line text screen takes two
// times), and the window's title names the disc in the drive.
TEST_F(DesktopTest, DefaultWindowDrawsA320x200GameLargeAndNamesTheDisc) {
    // mov ax, 13h; int 10h; jmp $ : the BIOS's 320x200 mode, then nothing.
    std::vector<uint8_t> sector(512, 0);
    const uint8_t code[] = {0xB8, 0x13, 0x00, 0xCD, 0x10, 0xEB, 0xFE};
    std::copy(std::begin(code), std::end(code), sector.begin());
    sector[510] = 0x55;
    sector[511] = 0xAA;
    std::vector<uint8_t> image = FloppyWithBootSector(sector.data(), sector.size());
    const std::string floppy = dir_ + "/mode13.img";
    std::ofstream(floppy, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    // A data disc the drive reads (its volume descriptor), not one to boot.
    std::vector<char> disc(100 * 2048, 0);
    disc[16 * 2048] = 1;
    std::memcpy(&disc[16 * 2048 + 1], "CD001", 5);
    const std::string iso = dir_ + "/Starfield Disc.iso";
    std::ofstream(iso, std::ios::binary).write(disc.data(), (std::streamsize)disc.size());
    struct Seen {
        int mode_at = -1;
        int image_w = 0, image_h = 0, area_w = 0, area_h = 0;
        std::string title;
    };
    static Seen seen;
    seen = Seen();
    script = [](int i) {
        if (seen.mode_at < 0 && emu_core && i % 10 == 0) {
            EmuVideoInfo info;
            emu_get_video_info(info);
            if (info.screen_width == 320 && info.screen_height == 200) seen.mode_at = i;
        }
        // A few frames for the layout, which follows the frame before.
        if (seen.mode_at >= 0 && i == seen.mode_at + 10) {
            seen.image_w = gui_module().output_pixel_w;
            seen.image_h = gui_module().output_pixel_h;
            SDL_GetWindowSizeInPixels(application_window, &seen.area_w, &seen.area_h);
            seen.area_h -= gui_module().menu_bar_visible ? gui_module().menu_bar_height : 0;
            if (const char* t = SDL_GetWindowTitle(application_window)) seen.title = t;
        }
        if ((seen.mode_at >= 0 && i == seen.mode_at + 12) || i == 6000) PushQuitHotkey();
    };
    EXPECT_EQ(Run({"-w", "--fd1", floppy, "--cd", iso}), 0);
    ASSERT_GE(seen.mode_at, 0) << "the guest never set 320x200\n" << output_;
    EXPECT_EQ(seen.image_h, 800) << "drawn " << seen.image_w << "x" << seen.image_h << " in " << seen.area_w << "x"
                                 << seen.area_h;
    EXPECT_EQ(seen.image_w, seen.area_w);
    EXPECT_NE(seen.title.find("Starfield Disc.iso"), std::string::npos) << seen.title;
}

// The system's dialogs through SDL's zenity driver, with a stand-in zenity
// on the PATH that writes down how it was called and answers with a path:
// each dialog is called by its own title, attached to the window, with its
// filters, and the path it answers is acted on.
TEST_F(DesktopTest, FileDialogsReachZenityWithTheirTitles) {
    const std::string bin = dir_ + "/bin", log = dir_ + "/zenity.log", folder = dir_ + "/states";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(folder);
    {
        std::ofstream script(bin + "/zenity");
        script << "#!/bin/sh\n"
                  "[ \"$1\" = --version ] && { echo 3.44.0; exit 0; }\n"
                  "for a in \"$@\"; do echo \"$a\"; done >> '"
               << log
               << "'\n"
                  "echo ---- >> '"
               << log
               << "'\n"
                  "case \" $* \" in *' --directory '*) echo '"
               << folder << "';; *) echo '" << dir_ << "/bank.sf2';; esac\n";
    }
    std::filesystem::permissions(bin + "/zenity", std::filesystem::perms::owner_all);
    const char* old_path = getenv("PATH");
    const std::string saved_path = old_path ? old_path : "";
    SetDesktopEnv("PATH", bin + ":" + saved_path);
    SetDesktopEnv("SDL_FILE_DIALOG_DRIVER", "zenity");
    struct Seen {
        int step = 0;
        std::string folder, bank;
    };
    static Seen seen;
    seen = Seen();
    seen.folder = folder;
    seen.bank = dir_ + "/bank.sf2";
    // Each dialog opens once the one before has been answered and acted on.
    script = [](int i) {
        const bool idle = !gui_file_dialog_open();
        if (seen.step == 0 && i == 2) {
            seen.step = gui_file_dialog_open_kind(GuiDialogKind::kSaveStatesFolder) ? 1 : -1;
        } else if (seen.step == 1 && idle && config_emulator.SaveStatesPath == seen.folder) {
            seen.step = gui_file_dialog_open_kind(GuiDialogKind::kSoundBank) ? 2 : -1;
        } else if (seen.step == 2 && idle && config_audio.SoundFont == seen.bank) {
            seen.step = 3;
            PushQuitHotkey();
        }
        if (i == 20000 || seen.step < 0) PushQuitHotkey();  // a dialog that never answers must not hang the test
    };
    const int code = Run({"-w"});
    SetDesktopEnv("PATH", saved_path);
    SetDesktopEnv("SDL_FILE_DIALOG_DRIVER", "");
    EXPECT_EQ(code, 0);
    // 3: both paths were acted on (the folder and the bank are the settings').
    ASSERT_EQ(seen.step, 3) << output_;
    std::ifstream in(log);
    std::vector<std::vector<std::string>> calls(1);
    for (std::string line; std::getline(in, line);)
        if (line == "----")
            calls.emplace_back();
        else
            calls.back().push_back(line);
    calls.pop_back();
    ASSERT_EQ(calls.size(), 2u);
    auto has = [](const std::vector<std::string>& args, const std::string& a, const std::string& b) {
        for (size_t k = 0; k + 1 < args.size(); ++k)
            if (args[k] == a && args[k + 1] == b) return true;
        return false;
    };
    auto holds = [](const std::vector<std::string>& args, const std::string& a) {
        return std::find(args.begin(), args.end(), a) != args.end();
    };
    EXPECT_TRUE(has(calls[0], "--title", "Choose the Save States Folder"));
    EXPECT_TRUE(holds(calls[0], "--directory"));
    EXPECT_TRUE(holds(calls[0], "--attach"));
    EXPECT_TRUE(has(calls[1], "--title", "Choose a Sound Bank"));
    EXPECT_FALSE(holds(calls[1], "--directory"));
    EXPECT_TRUE(holds(calls[1], "--file-filter=Sound Banks | *.sf2 *.sf3"));
    EXPECT_TRUE(holds(calls[1], "--attach"));
}
