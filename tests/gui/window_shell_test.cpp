// The GUI in a real window on a private X server with Mesa's software
// OpenGL: frames drawn through the ImGui backends and the renderer, read back
// before the swap; clicks come as SDL events; the X server's own dump of its
// screen (xwd, converted by ffmpeg) is checked against the read-back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include <SDL3/SDL.h>
#include <epoxy/gl.h>

#include "app/application.h"
#include "common/gl_window.h"
#include "front/config.h"
#include "front/emu_network.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_memory_tools.h"
#include "debug/memory/debug_memory_lists.h"
#include "debug/memory/debug_memory.h"
#include "cpu/cpu.h"
#include "base/embedded_files.h"
#include "gdb/gdb_server.h"
#include "gdb/gdb_target.h"
#include "front/emu.h"
#include "front/front_fixture.h"
#include "gui/gui.h"
#include "gui/menus/gui_drives.h"
#include "gui/menus/gui_game.h"
#include "gui/gui_info.h"
#include "gui/menus/gui_input.h"
#include "gui/menus/gui_shader.h"
#include "dos/game_launch.h"
#include "gui/gui_screen_blit.h"
#include "machine/korvane_core.h"
#include "devices/floppy_controller.h"
#include "drive/floppy_disk.h"
#include "bus/memory_bus.h"
#include "net/net_session.h"
#include "render/ogl_renderer.h"
#include "render/shader_preset.h"
#include "window_fixture.h"
#include "machine/korvane_core_access.h"
#include "front/media_jobs.h"

namespace {

// A loopback port nobody holds once the probe is gone.
struct ServerPortProbe {
    int port = -1;
    ServerPortProbe() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            port = ntohs(sa.sin_port);
        ::close(fd);
    }
};

const char* const kTitles[] = {"Korvane", "Game",  "DOS",     "Drives", "Emulator", "Video",
                               "Input",   "Audio", "Network", "Debug",  "About"};

}  // namespace

TEST_F(GuiWindow, TheBarShowsItsElevenTitlesAndNoScreenWhileOff) {
    Frame();
    Frame();
    ASSERT_GT(gui_module().menu_bar_height, 10);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Each title's span holds text; the bar around them is (30, 30, 30).
    float x = style.WindowPadding.x;
    int mid = gui_module().menu_bar_height / 2;
    for (const char* title : kTitles) {
        float tw = ImGui::CalcTextSize(title).x;
        EXPECT_TRUE(Any((int)x + 4, 2, (int)(x + style.ItemSpacing.x + tw), gui_module().menu_bar_height - 2,
                        [](Rgb c) { return c[0] > 150; }))
            << title;
        x += tw + 2 * style.ItemSpacing.x;
    }
    EXPECT_EQ(At(w_ - 20, mid), (Rgb{30, 30, 30}));
    // No screen window: below the bar is the renderer's clear colour.
    EXPECT_FALSE(Active("Korvane"));
    Rgb clear = At(w_ / 2, h_ / 2);
    EXPECT_EQ(clear, At(100, h_ - 50));
    EXPECT_LT(clear[0], 40);
}

// Switching full screen on and off that works logs no error, even with an
// earlier call's error still held by SDL.
TEST_F(GuiWindow, FullScreenThatWorksLogsNoError) {
    log_quiet = false;
    SDL_SetError("an earlier call's failure");
    testing::internal::CaptureStdout();
    application_set_fullscreen(true);
    SDL_SyncWindow(window_);
    application_set_fullscreen(false);
    SDL_SyncWindow(window_);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("SDL_SetWindowFullscreen"), std::string::npos) << log;
    EXPECT_FALSE(config_emulator.FullScreen);
}

TEST_F(GuiWindow, PowerOnFromTheMenuCentresTheScreenAndShowsItsToastAndBadge) {
    Frame();
    Click(20, (float)gui_module().menu_bar_height / 2);  // "Korvane"
    ASSERT_TRUE(Active("###Menu_00"));
    ClickMenuItem("###Menu_00", 0);  // "Power On"
    ASSERT_TRUE(emu_core->powered);
    emu_core->running_config.turbo = 0;
    Frame();
    Frame();
    ASSERT_TRUE(Active("Korvane"));
    // Automatic scale: the largest integer zoom; here 1, centred below the bar.
    int area_h = h_ - gui_module().menu_bar_height;
    int zoom = std::min(w_ / kScreenW, area_h / kScreenH);
    ASSERT_GE(zoom, 1);
    int left = (w_ - kScreenW * zoom) / 2, top = gui_module().menu_bar_height + (area_h - kScreenH * zoom) / 2;
    for (auto [sx, sy] : {std::pair{5, 5}, {320, 200}, {500, 50}, {320, 395}, {630, 300}}) {
        uint32_t p = PatternAt(sx, sy);
        Rgb want{(int)(p >> 16 & 0xFF), (int)(p >> 8 & 0xFF), (int)(p & 0xFF)};
        Rgb got = At(left + sx * zoom + zoom / 2, top + sy * zoom + zoom / 2);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 2) << sx << "," << sy;
    }
    // "Powered on" at the bottom left, outlined in the accent colour.
    ASSERT_GE(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(gui_notification_count() - 1).title, "Powered on");
    EXPECT_TRUE(Any(left + 8, top + kScreenH * zoom - 90, left + 40, top + kScreenH * zoom - 8,
                    [](Rgb c) { return c[0] < 60 && c[1] > 150 && c[2] > 150; }));
    // "TURBO OFF" at the top right in the warning colour.
    EXPECT_TRUE(Any(left + kScreenW * zoom - 120, top + 6, left + kScreenW * zoom - 6, top + 32,
                    [](Rgb c) { return c[0] > 200 && c[1] > 140 && c[1] < 200 && c[2] < 80; }));

    // The X server's own picture of the screen agrees with the read-back.
    ExpectDumpAgrees("screen",
                     {{left + 320, top + 200}, {left + 10, top + 10}, {w_ - 20, gui_module().menu_bar_height / 2}});
}

// The screen is copied into the window by a plain program of its own, and
// large opaque one-colour rectangles are filled by another; each pixel of
// the window is what the GUI library's own drawing gives, at whole and at
// fractional zooms.
TEST_F(GuiWindow, TheScreenCopyGivesTheGuiImagesPixels) {
    ASSERT_TRUE(emu_power_on());
    auto image_commands = [] {
        int n = 0;
        ImDrawData* data = ImGui::GetDrawData();
        for (ImDrawList* list : data->CmdLists)
            for (const ImDrawCmd& c : list->CmdBuffer)
                n += c.UserCallback == nullptr && c.GetTexID() == (ImTextureID)(intptr_t)ogl_renderer_output().texture;
        return n;
    };
    for (int scale : {0, 2, 3}) {
        SCOPED_TRACE(scale);
        config_video.Scale = scale;
        gui_notifications_clear();
        ASSERT_TRUE(gui_screen_blit_init());
        Frame();
        Frame();
        ASSERT_TRUE(Active("Korvane"));
        EXPECT_EQ(image_commands(), 0);  // the copy draws it
        const std::vector<uint8_t> copied = pixels_;
        // The menu bar's background is filled by the plain fill, and the
        // comparison below holds it to the GUI library's own pixels.
        gui_render_frame();
        EXPECT_GE(gui_screen_blit_opaque_rects(ImGui::GetDrawData()), 1);
        gui_screen_blit_shutdown();
        Frame();
        Frame();
        EXPECT_EQ(image_commands(), 1);
        size_t differ = 0;
        for (size_t i = 0; i < copied.size(); ++i) differ += copied[i] != pixels_[i];
        EXPECT_EQ(differ, 0u);
        // And the picture is there: the pattern's middle at the window's middle.
        const Rgb mid = At(w_ / 2, gui_module().menu_bar_height + (h_ - gui_module().menu_bar_height) / 2);
        const uint32_t want = PatternAt(kScreenW / 2, kScreenH / 2);
        EXPECT_NEAR(mid[0], (int)(want >> 16 & 0xFF), 8);
        EXPECT_NEAR(mid[1], (int)(want >> 8 & 0xFF), 8);
    }
    ASSERT_TRUE(gui_screen_blit_init());

    // The debugger's floating Output window: once it fits the picture it
    // draws no background under it, and the picture is whole. The debugger
    // windows that open by default would lie over it, so they stay shut.
    for (int row = 0; row < kGuiDebugRowCount; ++row)
        if (gui_debug_rows()[row].flag) config_debug.*(gui_debug_rows()[row].flag) = false;
    config_debug.Debug = true;
    config_debug.Screen = true;
    config_debug.Scale = 1;
    for (int i = 0; i < 4; ++i) Frame();
    ImGuiWindow* output = ImGui::FindWindowByName("Output###debug_output");
    ASSERT_TRUE(output && output->Active);
    const ImVec2 size = output->ContentSize, content = output->InnerRect.Min;
    EXPECT_EQ(size.y, (float)kScreenH);
    const ImU32 background = ImGui::GetColorU32(ImGuiCol_WindowBg);
    int fills = 0;
    for (const ImDrawVert& v : output->DrawList->VtxBuffer) fills += v.col == background;
    EXPECT_EQ(fills, 0);
    for (auto [sx, sy] : {std::pair{0, 0}, {100, kScreenH - 1}, {320, 200}}) {  // the window runs off the right edge
        const uint32_t p = PatternAt(sx, sy);
        const Rgb got = At((int)content.x + (int)((sx + 0.5f) * size.x / kScreenW),
                           (int)content.y + (int)((sy + 0.5f) * size.y / kScreenH));
        const Rgb want{(int)(p >> 16 & 0xFF), (int)(p >> 8 & 0xFF), (int)(p & 0xFF)};
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 2) << sx << "," << sy;
    }
    // The frame after the picture doubles, before the window has grown: the
    // picture is cut at the window's edge by either way of drawing it.
    std::vector<uint8_t> grown[2];
    for (int copy : {1, 0}) {
        config_debug.Scale = 1;
        ASSERT_TRUE(gui_screen_blit_init());
        for (int i = 0; i < 3; ++i) Frame();
        if (!copy) gui_screen_blit_shutdown();
        config_debug.Scale = 2;
        Frame();
        grown[copy] = pixels_;
    }
    ASSERT_EQ(grown[0].size(), grown[1].size());
    size_t differ = 0;
    for (size_t i = 0; i < grown[0].size(); ++i) differ += grown[0][i] != grown[1][i];
    EXPECT_EQ(differ, 0u);
    ASSERT_TRUE(gui_screen_blit_init());
    config_debug.Scale = 1;
    config_debug.Debug = false;
}

// The rounded fills of toasts and of an open menu, cut again across their
// short side, cover the same pixels with the same colours as the GUI
// library's fans.
TEST_F(GuiWindow, ConvexFillsCutAgainKeepTheirPixels) {
    ASSERT_TRUE(emu_power_on());
    config_emulator.NotificationDuration = 10;
    gui_notify(kNotifyInfo, nullptr, "Powered on", nullptr, "power", kExpiryLong);
    gui_notify(kNotifySuccess, nullptr, "State saved to slot 1", nullptr, nullptr, kExpiryLong);
    gui_notify(kNotifyWarning, nullptr, "Gamepad disconnected", "Host Gamepad 1", nullptr, kExpiryLong);
    gui_notify(kNotifyError, nullptr, "Unable to save screenshot", "/tmp/x/shot.png", nullptr, kExpiryLong);
    Frame();
    Click(20, (float)gui_module().menu_bar_height / 2);  // "Korvane"
    ASSERT_TRUE(Active("###Menu_00"));
    for (int i = 0; i < 3; ++i) Frame();  // the toasts have slid in
    ASSERT_EQ(gui_notification_count(), 4);
    gui_render_frame();
    // Four toast backgrounds and the menu's window at least.
    EXPECT_GE(gui_screen_blit_even_fans(ImGui::GetDrawData()), 5);
    std::vector<uint8_t> cut[2];
    for (int again : {1, 0}) {
        if (again)
            ASSERT_TRUE(gui_screen_blit_init());
        else
            gui_screen_blit_shutdown();
        fake_now -= 200;  // the same moment for both
        Frame();
        ASSERT_TRUE(Active("###Menu_00"));
        cut[again] = pixels_;
    }
    ASSERT_TRUE(gui_screen_blit_init());
    ASSERT_EQ(cut[0].size(), cut[1].size());
    size_t differ = 0;
    for (size_t i = 0; i < cut[0].size(); ++i) differ += cut[0][i] != cut[1][i];
    EXPECT_EQ(differ, 0u);
}

TEST_F(GuiWindow, ModalsOpenWithTheirTitles) {
    Frame();
    // The busy modal while a job's work runs.
    std::atomic<bool> release{false};
    ASSERT_TRUE(gui_start_job(
        [&] {
            while (!release.load()) SDL_Delay(1);
        },
        [] {}));
    Frame();
    Frame();
    EXPECT_TRUE(Active("##loading"));
    EXPECT_TRUE(gui_modal_open());
    release = true;
    for (int i = 0; i < 20000 && emu_media_loading.load() == 1; ++i) SDL_Delay(1);
    Frame();
    Frame();
    EXPECT_FALSE(emu_job_busy());
    EXPECT_FALSE(Active("##loading"));

    gui_show_error("Something failed");
    Frame();
    ASSERT_TRUE(Active("Error"));
    ClickLastButton("Error");
    EXPECT_FALSE(Active("Error"));

    // "About" is the bar's last menu.
    const ImGuiStyle& style = ImGui::GetStyle();
    float x = style.WindowPadding.x;
    for (int i = 0; i < 10; ++i) x += ImGui::CalcTextSize(kTitles[i]).x + 2 * style.ItemSpacing.x;
    Click(x + 10, (float)gui_module().menu_bar_height / 2);
    ASSERT_TRUE(Active("###Menu_00"));
    ClickMenuItem("###Menu_00", 0);
    Frame();
    EXPECT_TRUE(Active("About Korvane"));
    ClickLastButton("About Korvane");
    EXPECT_FALSE(Active("About Korvane"));

    // "Load Default Settings" of the Korvane menu: eleven items and four
    // separators above it.
    Click(20, (float)gui_module().menu_bar_height / 2);
    ASSERT_TRUE(Active("###Menu_00"));
    ClickMenuItem("###Menu_00", 11, 4);
    Frame();
    EXPECT_TRUE(Active("Load Default Settings"));
    EXPECT_TRUE(gui_modal_open());
}

TEST_F(GuiWindow, SavestatesAndScreenshotsThroughTheMenus) {
    ASSERT_TRUE(emu_power_on());
    for (int i = 0; i < 20; ++i) emu_update();
    uint8_t marked = 0x5A;
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x7000, &marked, 1));
    Frame();
    // Korvane > Savestates > Save (slot 1).
    Click(20, (float)gui_module().menu_bar_height / 2);
    ASSERT_TRUE(Active("###Menu_00"));
    ImVec2 states = MenuItem("###Menu_00", 8, 2);
    Hover(states.x, states.y);
    ASSERT_TRUE(Active("###Menu_01"));
    ImVec2 save = MenuItem("###Menu_01", 3, 1);
    Click(save.x, save.y);
    ASSERT_GE(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(gui_notification_count() - 1).title, "State saved to slot 1");
    ASSERT_NE(emu_slot_infos[0].pixels, nullptr);
    EXPECT_GT(emu_slot_infos[0].width, 0u);

    // The machine changes, then Korvane > Savestates > Load brings it back;
    // hovering "Load" shows the slot's preview with its thumbnail.
    uint8_t changed = 0xA5;
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x7000, &changed, 1));
    Click(20, (float)gui_module().menu_bar_height / 2);
    Hover(states.x, states.y);
    ASSERT_TRUE(Active("###Menu_01"));
    ImVec2 load = MenuItem("###Menu_01", 4, 1);
    Hover(load.x, load.y);
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->Active);
    EXPECT_GE(tip->Size.x, 320.0f);
    EXPECT_GE(tip->Size.y, 240.0f);
    Click(load.x, load.y);
    EXPECT_STREQ(gui_notification(gui_notification_count() - 1).title, "State loaded from slot 1");
    uint8_t back = 0;
    ASSERT_TRUE(CoreDevices(emu_core).memory->PeekByte(0x7000, &back));
    EXPECT_EQ(back, marked);

    // Korvane > Screenshots > Save writes a PNG of the screen's size.
    Click(20, (float)gui_module().menu_bar_height / 2);
    ImVec2 shots = MenuItem("###Menu_00", 9, 3);
    Hover(shots.x, shots.y);
    ASSERT_TRUE(Active("###Menu_01"));
    ImVec2 shot = MenuItem("###Menu_01", 1, 0);
    Click(shot.x, shot.y);
    const GuiNotification& n = gui_notification(gui_notification_count() - 1);
    ASSERT_STREQ(n.title, "Screenshot saved");
    std::string png = ReadWhole(n.message);
    ASSERT_GE(png.size(), 24u);
    auto be32 = [&](size_t at) {
        return (uint32_t)(uint8_t)png[at] << 24 | (uint32_t)(uint8_t)png[at + 1] << 16 |
               (uint32_t)(uint8_t)png[at + 2] << 8 | (uint8_t)png[at + 3];
    };
    EmuVideoInfo info;
    emu_get_video_info(info);
    EXPECT_EQ(be32(16), (uint32_t)info.screen_width);
    EXPECT_EQ(be32(20), (uint32_t)info.screen_height);
}

// Every menu of the bar, and every submenu one level down, opened in the real
// window with the pointer; each menu's view is dumped by the X server (xwd,
// converted by ffmpeg). Nothing may log an error or leave a modal open.
TEST_F(GuiWindow, EveryMenuAndSubmenuOpensInTheWindow) {
    ASSERT_TRUE(emu_power_on());
    config_debug.Debug = false;
    Frame();
    const ImGuiStyle& style = ImGui::GetStyle();
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    log_quiet = false;  // the walk's log is read for errors
    testing::internal::CaptureStdout();
    int submenus = 0;
    float x = style.WindowPadding.x;
    for (const char* title : kTitles) {
        const float tw = ImGui::CalcTextSize(title).x;
        Click(x + tw / 2 + style.ItemSpacing.x / 2, (float)gui_module().menu_bar_height / 2);
        x += tw + 2 * style.ItemSpacing.x;
        ASSERT_TRUE(Active("###Menu_00")) << title;
        ImGuiWindow* menu = ImGui::FindWindowByName("###Menu_00");
        const float mx = menu->Pos.x + 30, top = menu->Pos.y, height = menu->Size.y;
        const float step = ImGui::GetTextLineHeight() / 2;
        std::string last_sub;
        for (float y = top + 3; y < top + height - 2; y += step) {
            Hover(mx, y);
            ImGuiWindow* sub = ImGui::FindWindowByName("###Menu_01");
            if (!sub || !sub->Active || last_sub == sub->Name) continue;
            last_sub = sub->Name;
            ++submenus;
            // Through the submenu's rows, then back into the menu.
            const float sx = sub->Pos.x + 30;
            Hover(sx, y);
            for (float sy = sub->Pos.y + 3; sy < sub->Pos.y + sub->Size.y - 2; sy += 2 * step) Hover(sx, sy);
            EXPECT_FALSE(gui_modal_open()) << sub->Name;
        }
        const std::string dump = Path(std::string("menu_") + title + ".xwd"), ppm = dump + ".ppm";
        std::string cmd = "xwd -root -silent -display " + display + " > '" + dump +
                          "' && ffmpeg -nostdin -loglevel error -y -i '" + dump + "' -f image2 -c:v ppm '" + ppm + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_GT(ReadWhole(ppm).size(), (size_t)w_ * h_ * 3) << title;
        Click(w_ - 10.0f, h_ - 10.0f);  // away from the menus: they close
        EXPECT_FALSE(Active("###Menu_00")) << title;
    }
    const std::string log = testing::internal::GetCapturedStdout();
    log_quiet = true;
    EXPECT_GE(submenus, 40);
    for (const char* bad : {"ERROR", "Assertion", "assert"}) EXPECT_EQ(log.find(bad), std::string::npos) << log;
}

// The Network menu's "Network Card" dialog and the Debug menu's GDB server,
// driven with the pointer in the real window; each view is dumped by the X
// server.
TEST_F(GuiWindow, NetworkCardDialogAndGdbServerThroughTheMenus) {
    config_machine.NetworkCard = 0;
    emu_apply_machine_config();
    ASSERT_TRUE(emu_power_on());
    Frame();
    const ImGuiStyle& style = ImGui::GetStyle();
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    auto dump = [&](const std::string& name) {
        const std::string xwd = Path(name + ".xwd"), ppm = xwd + ".ppm";
        std::string cmd = "xwd -root -silent -display " + display + " > '" + xwd +
                          "' && ffmpeg -nostdin -loglevel error -y -i '" + xwd + "' -f image2 -c:v ppm '" + ppm + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_GT(ReadWhole(ppm).size(), (size_t)w_ * h_ * 3) << name;
    };
    auto open_title = [&](int index) {
        float x = style.WindowPadding.x;
        for (int i = 0; i < index; ++i) x += ImGui::CalcTextSize(kTitles[i]).x + 2 * style.ItemSpacing.x;
        Click(x + 10, (float)gui_module().menu_bar_height / 2);
        return Active("###Menu_00");
    };

    // "Host Session" on a machine without a card asks first; "Cancel" hosts nothing.
    ASSERT_TRUE(open_title(8));
    ClickMenuItem("###Menu_00", 0);
    Frame();
    ASSERT_TRUE(Active("Network Card"));
    EXPECT_TRUE(gui_modal_open());
    dump("network_card");
    Frame();
    ImGuiWindow* w = ImGui::FindWindowByName("Network Card");
    ASSERT_NE(w, nullptr);
    Click(w->Pos.x + w->WindowPadding.x + 140 + style.ItemSpacing.x + 20,
          w->Pos.y + w->Size.y - w->WindowPadding.y - ImGui::GetFrameHeight() / 2);
    Frame();
    EXPECT_FALSE(Active("Network Card"));
    EXPECT_FALSE(gui_modal_open());
    EXPECT_EQ(emu_network_session().role, SessionRole::None);
    EXPECT_EQ(config_machine.NetworkCard, 0);

    // Network > Host, with this computer's addresses one level further.
    ASSERT_TRUE(open_title(8));
    const ImVec2 host = MenuItem("###Menu_00", 4, 2);
    Hover(host.x, host.y);
    ImGuiWindow* host_menu = ImGui::FindWindowByName("###Menu_01");
    ASSERT_TRUE(host_menu && host_menu->Active);
    EXPECT_EQ(std::string(host_menu->Name), "Host###Menu_01");
    dump("network_host");
    Click(w_ - 10.0f, h_ - 10.0f);

    // Debug > GDB Server > "Start Server", then "Stop Server".
    config_debug.Debug = true;
    int port = 0;
    {
        ServerPortProbe probe;
        port = probe.port;
    }
    ASSERT_GT(port, 0);
    config_debug.GDBPort = port;
    for (int row : {0, 1}) {
        ASSERT_TRUE(open_title(9));
        const ImVec2 at = MenuItem("###Menu_00", 5, 2);  // "GDB Server"
        Hover(at.x, at.y);
        ImGuiWindow* sub = ImGui::FindWindowByName("###Menu_01");
        ASSERT_TRUE(sub && sub->Active);
        EXPECT_EQ(std::string(sub->Name), "GDB Server###Menu_01");
        Hover(sub->Pos.x + 30, at.y);
        if (row == 0) dump("debug_gdb_server");
        ClickMenuItem("###Menu_01", row);
        Frame();
        EXPECT_EQ(gdb_server->IsRunning(), row == 0);
    }
    EXPECT_EQ(config_debug.GDBPort, port);
    config_debug.Debug = false;
}

// The popups and windows the menus open, each once in the real window and
// dumped by the X server (xwd, converted by ffmpeg): nothing may log an
// error or trip an assertion while they are drawn.
TEST_F(GuiWindow, EveryPopupAndWindowOpensInTheWindow) {
    ASSERT_TRUE(emu_power_on());
    Frame();
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    auto dump = [&](const std::string& name) {
        const std::string xwd = Path(name + ".xwd"), ppm = xwd + ".ppm";
        std::string cmd = "xwd -root -silent -display " + display + " > '" + xwd +
                          "' && ffmpeg -nostdin -loglevel error -y -i '" + xwd + "' -f image2 -c:v ppm '" + ppm + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_GT(ReadWhole(ppm).size(), (size_t)w_ * h_ * 3) << name;
    };
    const std::string folder = Path("games");
    std::filesystem::create_directories(folder);
    gui_game_menu_module().game_candidates.clear();
    for (const char* name : {"alpha.krvx", "beta.krvx"}) {
        GameLaunchRequest r;
        r.path = folder + "/" + name;
        gui_game_menu_module().game_candidates.push_back(r);
    }
    log_quiet = false;  // the walk's log is read for errors
    testing::internal::CaptureStdout();
    // The capture popups belong to their menus: the menus are opened with the
    // pointer and the row's button is clicked.
    const ImGuiStyle& style = ImGui::GetStyle();
    auto open_title = [&](const char* title) {
        float x = style.WindowPadding.x;
        for (const char* t : kTitles) {
            if (std::string(t) == title) break;
            x += ImGui::CalcTextSize(t).x + 2 * style.ItemSpacing.x;
        }
        Click(x + 10, (float)gui_module().menu_bar_height / 2);
        return Active("###Menu_00");
    };
    auto id_in = [](const char* window, const std::string& label) {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        return w ? ImHashStr(label.c_str(), 0, w->ID) : 0;
    };
    auto submenu = [&](const char* window, const char* label) {
        return Reach(window, id_in(window, label), 40, false);
    };
    auto capture_button = [&](const char* window, const std::string& label, float width) {
        return Reach(window, id_in(window, label), BeforeX(width), true);
    };
    const int pad_shortcut = [] {
        for (int i = 0; i < kHotkeyCount; ++i)
            if (kHotkeyTable[i].flags & 0x08) return i;
        return 0;
    }();
    struct Popup {
        const char* title;
        std::function<void()> open;
    } popups[] = {
        {"Choose a Game", [] { gui_menus_module().requests.choose_game = true; }},
        {"Save Descriptor", [] { gui_menus_module().requests.save_descriptor = true; }},
        {"Last Save Report", [] { gui_menus_module().requests.last_report = true; }},
        {"Select Physical CD-ROM...", [] { gui_cdrom_open_picker(); }},
        {"New Blank Hard Disk", [] { gui_hard_disk_request_new_blank(1); }},
        {"Erase Hard Disk", [] { gui_request_recreate_builtin_disk(0); }},
        {"Unsaved Hard Disk Changes on Quit", [] { gui_hard_disk_request_quit_dialog(); }},
        {"Hotkey Configuration",
         [&] {
             const HotkeyBinding& b = hotkey_bindings[kHotkeyFastForward];
             ASSERT_TRUE(open_title("Emulator"));
             ASSERT_TRUE(submenu("###Menu_00", "Hotkeys"));
             ASSERT_TRUE(
                 capture_button("###Menu_01", std::string(b.name[0] ? b.name : "<None>") + "##Fast Forward:", 150));
             EXPECT_EQ(gui_input_menu_module().hotkey_target, 12);
         }},
        {"Gamepad Configuration",
         [&] {
             char label[96];
             std::snprintf(label, sizeof label, "%s##%p%d",
                           gui_gamepad_button_name(gamepad_shortcuts[pad_shortcut]).c_str(),
                           (void*)&gamepad_shortcuts[pad_shortcut], 0);
             ASSERT_TRUE(open_title("Input"));
             ASSERT_TRUE(submenu("###Menu_00", "Host Gamepad 1"));
             ASSERT_TRUE(submenu("###Menu_01", "Shortcut Configuration"));
             ASSERT_TRUE(capture_button("###Menu_02", label, 70));
             EXPECT_EQ(gui_input_menu_module().gamepad_button_target, &gamepad_shortcuts[pad_shortcut]);
         }},
        {"Gamepad Key Configuration",
         [&] {
             ASSERT_TRUE(open_title("Input"));
             ASSERT_TRUE(submenu("###Menu_00", "Host Gamepad 1"));
             ASSERT_TRUE(submenu("###Menu_01", "Key Mapping"));
             ASSERT_TRUE(capture_button("###Menu_02", gui_gamepad_binding_text(0, 1) + "##gamepad_key0_1", 120));
             EXPECT_EQ(gui_input_menu_module().gamepad_key_pad, 0);
             EXPECT_EQ(gui_input_menu_module().gamepad_key_control, 1);  // the B row, not the first
         }},
    };
    for (const Popup& p : popups) {
        p.open();
        Frame();
        Frame();
        EXPECT_TRUE(Active(p.title)) << p.title;
        dump(p.title);
        ImGui::ClosePopupToLevel(0, false);
        gui_module().capture_popup_open = false;
        Frame();
        EXPECT_FALSE(Active(p.title)) << p.title;
    }
    // A disk the guest changed, then ejected: the question, answered "Cancel".
    const std::string image = Path("changed.img");
    WriteWhole(image, std::string(1474560, '\xF6'));
    ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));
    FloppyDisk& disk = CoreDevices(emu_core).floppy->disks[0];
    ASSERT_TRUE(disk.WriteByte((uint32_t)disk.image.size() - 1, 0x42));
    gui_floppy_request_insert(0, kFloppyEject, nullptr, 0);
    Frame();
    Frame();
    EXPECT_TRUE(Active("Unsaved Floppy Changes"));
    dump("Unsaved Floppy Changes");
    ImGui::ClosePopupToLevel(0, false);
    gui_module().capture_popup_open = false;
    gui_floppy_unsaved_choice(2);
    Frame();
    EXPECT_FALSE(Active("Unsaved Floppy Changes"));
    // The parameters window needs a preset with parameters: the program's own
    // Scanlines preset.
    const std::string shipped = std::string(KORVANE_SOURCE_DIR) + "/platforms/shared/desktop";
    shader_preset_catalog_reset();
    shader_preset_scan_catalog_roots(shipped.c_str(), nullptr, nullptr);
    const ShaderPresetCatalog& catalog = shader_preset_catalog();
    bool loaded = false;
    for (int i = 0; i < catalog.count && !loaded; ++i)
        if (std::string(catalog.entries[i].name) == "Scanlines")
            loaded = gui_shader_preset_load(catalog.entries[i], -1);
    EXPECT_TRUE(loaded);
    struct Shown {
        const char* title;
        bool& open;
    } windows[] = {{"Media Info", gui_info_module().media_info_open},
                   {"Shader Parameters", gui_shader_menu_module().params_open}};
    for (const Shown& s : windows) {
        s.open = true;
        Frame();
        Frame();
        EXPECT_TRUE(Active(s.title)) << s.title;
        dump(s.title);
        s.open = false;
        Frame();
    }
    ogl_renderer_clear_preset(config_render_presets());
    shader_preset_catalog_reset();
    const std::string log = testing::internal::GetCapturedStdout();
    log_quiet = true;
    gui_game_menu_module().game_candidates.clear();
    if (HasFailure()) std::fputs(log.c_str(), stderr);  // the failures above were printed into it
    for (const char* bad : {"ERROR", "Assertion", "assert"}) EXPECT_EQ(log.find(bad), std::string::npos) << log;
}

// The storage viewers in the real window: each opened through its Debug
// flag with a CD-ROM drive and a 1.44 MB disk in drive 0, read back and
// dumped by the X server (xwd, converted by ffmpeg); its labels are drawn
// in the debugger's violet (the ID column of IDE Disks in orange; the TOC
// without a disc is drawn disabled, dimmed, and only opens).
TEST_F(GuiWindow, StorageViewersOpenAndDrawTheirLabels) {
    config_machine.CDROMDrive = 3;
    emu_apply_machine_config();
    ASSERT_TRUE(emu_power_on());
    const std::string image = Path("storage.img");
    WriteWhole(image, std::string(1474560, '\xF6'));
    ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    config_debug.Debug = true;
    const struct {
        const char* title;
        bool ConfigDebug::*flag;
        int label;
    } windows[] = {{"CD-ROM TOC", &ConfigDebug::CDROMTOC, -1},
                   {"CD-ROM Drive", &ConfigDebug::CDROMDrive, kDebugViolet},
                   {"Floppy Drives", &ConfigDebug::FloppyDrives, kDebugViolet},
                   {"Disk Viewer", &ConfigDebug::DiskViewer, kDebugViolet},
                   {"IDE", &ConfigDebug::IDE, kDebugViolet},
                   {"IDE Disks", &ConfigDebug::IDEDisks, kDebugOrange}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.title);
        config_debug.*w.flag = true;
        Frame();
        Frame();
        Frame();
        ASSERT_TRUE(Active(w.title));
        const ImGuiWindow* window = ImGui::FindWindowByName(w.title);
        uint8_t rgba[4] = {};
        if (w.label >= 0) gui_debug_palette(w.label, rgba);
        const auto near = [&](const Rgb& c) {
            return std::abs(c[0] - rgba[0]) + std::abs(c[1] - rgba[1]) + std::abs(c[2] - rgba[2]) < 24;
        };
        if (w.label >= 0) {
            EXPECT_TRUE(Any(int(window->Pos.x), int(window->Pos.y), int(window->Pos.x + window->Size.x),
                            int(window->Pos.y + window->Size.y), near));
        }
        const std::string xwd = Path(std::string(w.title) + ".xwd"), ppm = xwd + ".ppm";
        const std::string cmd = "xwd -root -silent -display " + display + " > '" + xwd +
                                "' && ffmpeg -nostdin -loglevel error -y -i '" + xwd + "' -f image2 -c:v ppm '" + ppm +
                                "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_GT(ReadWhole(ppm).size(), (size_t)w_ * h_ * 3);
        config_debug.*w.flag = false;
        Frame();
        EXPECT_FALSE(Active(w.title));
    }
    config_debug.Debug = false;
    ASSERT_TRUE(emu_floppy_eject(0, true));
}

// The memory tool windows over the running guest MEMWIN.BIN, read back one
// at a time: where ImGui's draw data puts text of a palette colour, the
// window's pixels show that colour.
TEST_F(GuiWindow, MemoryToolWindowsShowTheGuestsCounter) {
    const EmbeddedFile* program = FindEmbeddedFile("MEMWIN.BIN");
    ASSERT_NE(program, nullptr);
    std::string image(1474560, '\0');
    std::memcpy(image.data(), program->data, program->size);
    WriteWhole(Path("memwin.img"), image);
    const ConfigHardDisk saved_disks = config_harddisk;
    config_harddisk.Default = 3;
    ASSERT_TRUE(emu_floppy_insert(0, Path("memwin.img").c_str(), true, false));
    ASSERT_TRUE(emu_power_on());
    auto counter = [] {
        uint8_t lo = 0, hi = 0;
        emu_core->PeekPhysical(0x9100, &lo);
        emu_core->PeekPhysical(0x9101, &hi);
        return uint16_t(lo | hi << 8);
    };
    uint8_t k = 0;
    for (int frame = 0; frame < 3000 && k != 'K'; ++frame) {
        emu_update();
        emu_core->PeekPhysical(0x9000, &k);
    }
    ASSERT_EQ(k, 'K') << "the guest never ran";
    config_debug.Debug = true;
    emu_debug_break();
    MemoryView* view = gui_debug_memory_active_view();
    ASSERT_NE(view, nullptr);
    MemoryAddress physical;
    physical.space = MemorySpace::kPhysical;
    view->SetAddress(physical);
    gui_debug_memory_search_follow_view();
    MemorySearchFields& fields = gui_debug_memory_search_fields();
    std::strcpy(fields.start, "9000");
    std::strcpy(fields.size, "200");
    fields.width_index = 1;
    gui_debug_memory_search_new();
    physical.offset = 0x9100;
    ASSERT_TRUE(debug_add_memory_breakpoint(physical, 0x9101, kBreakWrite));
    emu_debug_continue();
    for (int frame = 0; frame < 100 && emu_debug_run_state() != EmuDebugRunState::kBreak; ++frame) emu_update();
    ASSERT_EQ(emu_debug_run_state(), EmuDebugRunState::kBreak);
    fields.compare = 1;  // ">" previous
    gui_debug_memory_search_apply();
    ASSERT_EQ(debug_memory_search().results.size(), 1u);
    EXPECT_EQ(debug_memory_search().results[0].offset, 0x9100u);
    debug_add_memory_watch(physical).size_index = 1;
    debug_memory_update_watches();
    EXPECT_EQ(debug_memory_watches()[0].value, counter());

    // Every vertex of text in `color` that the window and its children drew,
    // as one box; some pixel in it must have that colour.
    auto shows = [&](const char* title, int color) {
        ImGuiWindow* root = ImGui::FindWindowByName(title);
        if (root == nullptr || !root->Active) return false;
        const uint32_t want = gui_debug_color(color);
        float x0 = 1e9f, y0 = 1e9f, x1 = -1, y1 = -1;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (w->RootWindow != root) continue;
            for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
                if (v.col != want) continue;
                x0 = std::min(x0, v.pos.x), y0 = std::min(y0, v.pos.y);
                x1 = std::max(x1, v.pos.x), y1 = std::max(y1, v.pos.y);
            }
        }
        if (x1 < 0) return false;
        // The text is smoothed where a glyph falls between pixels: a pixel
        // counts when it is the colour laid over the cell's background (its
        // commonest pixel) at 60 % or more.
        std::map<Rgb, int> seen;
        for (int y = std::max(0, int(y0)); y <= std::min(h_ - 1, int(y1)); ++y)
            for (int x = std::max(0, int(x0)); x <= std::min(w_ - 1, int(x1)); ++x) ++seen[At(x, y)];
        if (seen.empty()) return false;
        Rgb bg = seen.begin()->first;
        for (const auto& [rgb, n] : seen)
            if (n > seen[bg]) bg = rgb;
        uint8_t rgba[4];
        gui_debug_palette(color, rgba);
        const float e[3] = {float(rgba[0] - bg[0]), float(rgba[1] - bg[1]), float(rgba[2] - bg[2])};
        const float ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
        return Any(int(x0), int(y0), int(x1) + 1, int(y1) + 1, [&](Rgb p) {
            const float d[3] = {float(p[0] - bg[0]), float(p[1] - bg[1]), float(p[2] - bg[2])};
            const float t = (d[0] * e[0] + d[1] * e[1] + d[2] * e[2]) / ee;
            if (t < 0.6f) return false;
            for (int i = 0; i < 3; ++i)
                if (std::abs(d[i] - t * e[i]) > 16) return false;
            return true;
        });
    };
    struct Shown {
        const char* title;
        bool MemoryToolWindows::*open;
        int colors[2];
    } windows[] = {
        {"Memory Search", &MemoryToolWindows::search, {kDebugCyan, kDebugOrange}},           // address, previous value
        {"Memory Watches", &MemoryToolWindows::watches, {kDebugCyan, kDebugYellow}},         // address, size
        {"Memory Breakpoints", &MemoryToolWindows::breakpoints, {kDebugGreen, kDebugCyan}},  // ON and W, range
    };
    gui_debug_memory_requests() = MemoryWorkspaceRequests();  // the breakpoint's own request
    for (const Shown& s : windows) {
        gui_debug_memory_tool_windows() = MemoryToolWindows();
        gui_debug_memory_tool_windows().*s.open = true;
        Frame();
        Frame();
        Frame();
        EXPECT_TRUE(Active(s.title)) << s.title;
        for (int color : s.colors) EXPECT_TRUE(shows(s.title, color)) << s.title << " colour " << color;
    }
    gui_debug_memory_tool_windows() = MemoryToolWindows();
    gui_debug_clear_memory_breakpoints();
    debug_memory_clear_workspace();
    debug_memory_search_reset();
    config_debug.Debug = false;
    config_harddisk = saved_disks;
}
