// The main menu bar with the application menu and the status row, the popup
// pass that turns the menus' requests into dialogs and popups, the About box,
// Load Default Settings and the save-slot preview.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "gui/gui_app_hooks.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "front/emu_network.h"
#include "front/rewind.h"
#include "machine/firmware_images.h"
#include "gui/debugger/gui_debug.h"
#include "gui/gui.h"
#include "gui/menus/gui_dos.h"
#include "debug/debug_servers.h"
#include "debug/debug_settings.h"
#include "debug/debug_trace_logger.h"
#include "gui/menus/gui_drives.h"
#include "gui/menus/gui_game.h"
#include "gui/gui_info.h"
#include "gui/menus/gui_input.h"
#include "gui/menus/gui_machine.h"
#include "front/front_hooks.h"
#include "machine/korvane_core.h"
#include "korvane_version.h"
#include "base/log.h"
#include "net/net_session.h"
#include "render/ogl_renderer.h"
#include "machine/save_state.h"
#include "front/video_recorder.h"
#include "front/media_jobs.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// Draws the main menu bar each frame, then the dialogs and popups its items ask for. The menus do
// not open dialogs themselves: they raise request flags in this shared state, which gui_main_menu
// clears before drawing and gui_draw_popups acts on once the bar has ended. Actions that need no
// dialog are called directly from the menu items. Loading the default settings first runs the
// steps that can refuse, and only then closes the media and resets. The save-slot preview is built
// from the slot records in emu_slot_infos.
GuiMenusModule& gui_menus_module() {
    static GuiMenusModule state;
    return state;
}

namespace {

// Not the opposite of Powered: a job can be running on a machine that is switched on. Media counts
// as loading here only at 1, while Powered accepts only 0.
bool Busy() { return emu_job_busy() || emu_media_loading.load() == 1; }
bool Powered() { return emu_media_loading.load() == 0 && emu_core && emu_core->powered; }

// ImGui draws no shortcut text for a null pointer, so both a row outside the table and an unbound
// key leave that column empty.
const char* Shortcut(int row) {
    if (row < 0 || row >= kHotkeyCount) return nullptr;
    return hotkey_bindings[row].name[0] ? hotkey_bindings[row].name : nullptr;
}

// One buffer serves every call, and gui_build_info hands out a pointer to it. The length never
// passes 4095, which keeps the last byte for the terminator.
char build_info[4096];
int build_info_length = 0;

// Adds formatted text at the end of build_info and cuts off what does not fit. Once the buffer is
// full, further calls do nothing.
void BuildInfoAppend(const char* format, ...) {
    if (build_info_length >= 4095) return;
    va_list args;
    va_start(args, format);
    int room = 4096 - build_info_length;
    int n = std::vsnprintf(build_info + build_info_length, (size_t)room, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the whole text needed, not what it wrote. At length 4090, a
    // text of 20 characters has room for 5 and the terminator; the sum 4110 is limited to 4095, so
    // the next call sees a full buffer.
    build_info_length = std::min(build_info_length + n, 4095);
}

}  // namespace

// The frame height leaves room for the combo's square arrow button. A widest text of 120.3 with a
// padding of 4 and a frame height of 19 gives 121 + 8 + 19 = 148. The optional extra is one more
// label that is not in the list, such as the game default of the CGA menu.
float gui_menu_width(const char* const* labels, int count, const char* extra) {
    float widest = extra ? ImGui::CalcTextSize(extra).x : 0;
    for (int i = 0; i < count; ++i) widest = std::max(widest, ImGui::CalcTextSize(labels[i]).x);
    return std::ceil(widest) + 2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight();
}

// --- application menu ---

GuiAppMenuState gui_app_menu_state() {
    GuiAppMenuState s{};
    bool busy = Busy(), powered = Powered(), running = powered, recording = video_recorder_is_recording();
    // Switching on or off waits for a running job or load to end, so both items are grey while
    // busy.
    s.power_on = !busy && !powered;
    s.power_off = !busy && powered;
    // These need only a powered machine and do not look at busy.
    s.reset = s.pause = s.save_as = s.load_from = s.save = s.load = s.shot = running;
    s.start_rec = running && !recording;
    // Depends on the recorder alone, so a recording can still be stopped after the machine is off.
    s.stop_rec = recording;
    s.rec_options = !recording;
    s.load_defaults = !busy;
    return s;
}

// The slider counts in steps of 128 MB and the menu multiplies back. A setting of 1024 gives 8;
// one of 1000 gives 7 and would be shown as 896 MB. Anything under 128 would give 0, below the
// slider's range, and is raised to 1.
int gui_rewind_memory_slider(int memory_mb) { return std::max(1, memory_mb / 128); }

// Sets the colour on every path, so color must not be null. The order matters: a disabled rewind
// is reported as such before its memory need is looked at.
std::string gui_rewind_status(int* color) {
    if (!config_rewind.Enabled) {
        *color = kGuiError;
        return "Disabled";
    }
    char text[96];
    if (rewind_base == nullptr && rewind_needed_mb > 0) {
        // The snapshots did not fit the memory budget, so nothing records.
        *color = kGuiError;
        std::snprintf(text, sizeof text, "Needs %d MB of memory", int(rewind_needed_mb));
        return text;
    }
    *color = kGuiSuccess;
    // The oldest snapshot's age is the time the buffer reaches back.
    const int count = int(rewind_module().count);
    // Ages are asked for by index with the oldest snapshot last. An empty buffer would ask for
    // index -1, so it reports 0 seconds instead.
    const double seconds = count > 0 ? rewind_snapshot_age(count - 1) : 0.0;
    // Adding half a megabyte before the division rounds to nearest: 1.5 MB shows as 2 and 1.4 MB
    // as 1.
    const int mb = int((rewind_memory_usage() + 524288) / 1048576);
    std::snprintf(text, sizeof text, "%.1f s recorded%s, %d MB", seconds, config_debug.Debug ? " frame by frame" : "",
                  mb);
    return text;
}

void gui_menu_rewind() {
    // Either way the history starts anew: off frees it, on starts one.
    if (ImGui::MenuItem("Enabled", nullptr, &config_rewind.Enabled)) rewind_reset();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        if (const char* k = Shortcut(kHotkeyRewind)) ImGui::Text("Hold %s to rewind.", k);
        ImGui::TextUnformatted("Rewind uses save states while it runs, which costs performance.");
        ImGui::TextUnformatted("If you don't use rewind, keep it disabled.");
        ImGui::EndTooltip();
    }
    float width = std::ceil(ImGui::CalcTextSize("Every 60 frames").x) + 4 * ImGui::GetStyle().FramePadding.x;
    ImGui::PushItemWidth(width);
    ImGui::SliderFloat("Speed", &config_rewind.Speed, 1.0f, 8.0f, "%.0fx");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "How fast time goes back while rewinding.\nAt 2x, each second held rewinds two seconds of play.");
    // The slider works on a copy, and the setting is written only when it moves. A rate of 1 uses
    // a format without a number, so it reads as words.
    int rate = config_rewind.FramesPerSnapshot;
    if (gui_slider_int("Rate", &rate, 1, 60, rate == 1 ? "Every frame" : "Every %d frames",
                       ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput,
                       ImGui::CalcTextSize("Every 60 frames").x))
        config_rewind.FramesPerSnapshot = rate;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "How often a snapshot is taken while playing.\nFewer snapshots rewind further with the same memory.\n"
            "Debug mode takes one every frame and every stop.");
    int memory = gui_rewind_memory_slider(config_rewind.Memory);
    char format[32];
    // The slider's value is the step, but the text must show megabytes, so the finished text is
    // passed as the format: step 8 reads "1024 MB". Typing is switched off for this slider, since
    // a typed number would be taken as a step and not as megabytes.
    std::snprintf(format, sizeof format, "%d MB", memory * 128);
    if (ImGui::SliderInt("Memory", &memory, 1, 16, format, ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput))
        config_rewind.Memory = memory * 128;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "The most memory rewind can use.\nWhen it fills up, the oldest snapshots go.\n"
            "Debug mode always uses %d MB.",
            1024);
    ImGui::PopItemWidth();
    ImGui::Separator();
    int color = 0;
    std::string status = gui_rewind_status(&color);
    ImGui::TextColored(gui_palette_color(color), "%s", status.c_str());
}

void gui_menu_app() {
    if (!ImGui::BeginMenu("Korvane")) return;
    gui_owns_input = true;
    // Taken once at the top, so all items of this frame are enabled from the same state.
    GuiAppMenuState s = gui_app_menu_state();
    if (ImGui::MenuItem("Power On", Shortcut(kHotkeyPowerOn), false, s.power_on)) gui_action_power_on();
    if (ImGui::MenuItem("Power Off", Shortcut(kHotkeyPowerOff), false, s.power_off)) gui_action_power_off();
    if (ImGui::MenuItem("Reset", Shortcut(kHotkeyReset), false, s.reset)) gui_action_reset();
    if (ImGui::BeginMenu("Reset and Boot From", s.reset)) {
        gui_menu_boot_from();
        ImGui::EndMenu();
    }
    // The menu item flips only this copy. The real change is left to gui_action_toggle_pause, and
    // the tick follows the core in the next frame.
    bool paused = emu_core && emu_core->paused;
    if (ImGui::MenuItem("Pause", Shortcut(kHotkeyPause), &paused, s.pause)) gui_action_toggle_pause();
    ImGui::Separator();
    if (ImGui::BeginMenu("Fast Forward")) {
        // Also a copy: the menu takes the same route as the hotkey, so both have the same effects.
        bool ffwd = config_emulator.ffwd;
        if (ImGui::MenuItem("Enabled", Shortcut(kHotkeyFastForward), &ffwd, s.reset))
            gui_hotkey_action(kHotkeyFastForward, true);
        if (ImGui::BeginMenu("Speed")) {
            static const char* const kSpeeds[] = {"X 1.5", "X 2", "X 2.5", "X 3", "Unlimited"};
            // The position in the list is the stored value. The clamp only affects what is shown;
            // the setting changes on a pick.
            int v = std::clamp(config_emulator.FFWD, 0, 4);
            if (ImGui::Combo("##fwd", &v, kSpeeds, 5)) config_emulator.FFWD = v;
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Rewind")) {
        gui_menu_rewind();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Run-Ahead")) {
        static const char* const kFrames[] = {"Disabled", "1 Frame", "2 Frames", "3 Frames"};
        int v = std::clamp(config_emulator.RunAhead, 0, 3);
        if (ImGui::Combo("##runahead", &v, kFrames, 4)) config_emulator.RunAhead = v;
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip(
                "Reduces input lag by speculatively running extra frames each update.\nEvery frame multiplies CPU "
                "cost, so use the lowest value that feels right.\nIgnored while fast-forwarding or using the "
                "debugger.");
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::BeginMenu("Savestates")) {
        // Only raises the flag; gui_draw_popups opens the dialog later in the same frame, when the
        // menus are no longer being drawn.
        if (ImGui::MenuItem("Save As...", nullptr, false, s.save_as)) gui_menus_module().requests.state_save = true;
        if (ImGui::MenuItem("Load From...", nullptr, false, s.load_from)) gui_menus_module().requests.state_load = true;
        ImGui::Separator();
        if (ImGui::BeginMenu("Slot")) {
            static const char* const kSlots[] = {"Slot 1", "Slot 2", "Slot 3", "Slot 4", "Slot 5"};
            int v = std::clamp(config_emulator.SaveSlot, 0, 4);
            if (ImGui::Combo("##slot", &v, kSlots, 5)) config_emulator.SaveSlot = v;
            ImGui::Separator();
            gui_save_slot_info(config_emulator.SaveSlot);
            ImGui::EndMenu();
        }
        if (ImGui::MenuItem("Save", Shortcut(kHotkeySaveState), false, s.save)) gui_action_save_state(nullptr);
        // Asks for the power state again, because s dates from the start of the menu. Slots are
        // stored from 0 but passed from 1, so a stored 0 loads slot 1.
        if (ImGui::MenuItem("Load", Shortcut(kHotkeyLoadState), false, s.load) && Powered())
            gui_action_load_state_slot(config_emulator.SaveSlot + 1);
        // The preview also shows on the greyed item, so a slot can be looked at with the machine
        // off.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            ImGui::BeginTooltip();
            ImGui::Text("Slot: %d", config_emulator.SaveSlot + 1);
            ImGui::Separator();
            gui_save_slot_info(config_emulator.SaveSlot);
            ImGui::EndTooltip();
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::BeginMenu("Screenshots")) {
        if (ImGui::MenuItem("Save As...", nullptr, false, s.shot)) gui_menus_module().requests.screenshot_save = true;
        if (ImGui::MenuItem("Save", Shortcut(kHotkeyScreenshot), false, s.shot)) gui_action_screenshot(nullptr);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Video Recording")) {
        if (ImGui::MenuItem("Start Recording As...", nullptr, false, s.start_rec))
            gui_menus_module().requests.video_save = true;
        // Starting and stopping share one hotkey action. start_rec needs no recording and stop_rec
        // needs one, so the two items are never enabled together.
        if (ImGui::MenuItem("Start Recording", Shortcut(kHotkeyVideoRecording), false, s.start_rec))
            gui_hotkey_action(kHotkeyVideoRecording, true);
        if (ImGui::MenuItem("Stop Recording", Shortcut(kHotkeyVideoRecording), false, s.stop_rec))
            gui_hotkey_action(kHotkeyVideoRecording, true);
        ImGui::Separator();
        // Scale, aspect ratio and quality are locked while a recording runs.
        if (ImGui::BeginMenu("Scale", s.rec_options)) {
            ImGui::SetNextItemWidth(100);
            ImGui::SliderInt("##video_recording_scale", &config_video.RecordingScale, 1, 20, "%dx");
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Aspect Ratio", s.rec_options)) {
            static const char* const kRatios[] = {"Follow Screen", "Square Pixels (1:1 PAR)", "Standard (4:3 DAR)",
                                                  "Wide (16:9 DAR)", "Wide (16:10 DAR)"};
            ImGui::Combo("##video_recording_ratio", &config_video.RecordingAspectRatio, kRatios, 5);
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Quality", s.rec_options)) {
            static const char* const kQuality[] = {"Low", "Medium", "High", "Lossless (Uncompressed)",
                                                   "Lossless (Compressed)"};
            ImGui::Combo("##video_recording_quality", &config_video.RecordingQuality, kQuality, 5);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip(
                    "Low and Medium halve the color resolution, best used at 2x or higher.\nLossless (Uncompressed) "
                    "produces very large files.\nLossless (Compressed) stores PNG frames, it needs an FFmpeg based "
                    "player like VLC or mpv.");
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Load Default Settings", nullptr, false, s.load_defaults))
        gui_menus_module().requests.load_defaults = true;
    ImGui::Separator();
    // This only asks for the end of the program; the rest of the frame is still drawn.
    if (ImGui::MenuItem("Quit", Shortcut(kHotkeyQuit))) gui_app_request_quit();
    ImGui::EndMenu();
}

// --- status row ---

int gui_status_items(GuiStatusItem out[5]) {
    // There are five sources and each adds at most one entry, which is why out needs room for
    // five. The return value is the number filled, and the entries after it are left untouched.
    int n = 0;
    if (video_recorder_is_recording()) out[n++] = {"REC VIDEO", kGuiError, true};
    if (emu_is_vgm_recording()) out[n++] = {"REC VGM", kGuiError, true};
    const DebugMcpStatus mcp = debug_mcp_status();
    if (mcp.has_endpoint) {
        char text[128];
        if (mcp.http)
            std::snprintf(text, sizeof text, "MCP: HTTP (%s:%d)", mcp.http_address.c_str(), mcp.http_port);
        else
            std::snprintf(text, sizeof text, "MCP: STDIO");
        // Over HTTP the entry has the success colour, over standard input and output the warning
        // colour.
        out[n++] = {text, mcp.http ? kGuiSuccess : kGuiWarning, false};
    }
    const DebugGdbStatus gdb = debug_gdb_status();
    if (gdb.running) {
        const bool connected = gdb.connected;
        char text[64];
        std::snprintf(text, sizeof text, "GDB: %u%s", unsigned(gdb.port), connected ? " (CONNECTED)" : "");
        // The colours mark attention, not health: a connected debugger gets the warning colour and
        // a waiting server the success colour.
        out[n++] = {text, connected ? kGuiWarning : kGuiSuccess, false};
    }
    const NetSession& session = emu_network_session();
    if (session.role != SessionRole::None) {
        char text[64];
        // While joining, only that is shown. Afterwards the entry gives the machine's own number
        // and the count, for example "NET: 2/3 (GUEST)".
        if (session.state == SessionState::Joining)
            std::snprintf(text, sizeof text, "NET: JOINING");
        else
            std::snprintf(text, sizeof text, "NET: %d/%d (%s)", session.own_number, session.MachineCount(),
                          session.role == SessionRole::Host ? "HOST" : "GUEST");
        out[n++] = {text, session.state == SessionState::InSession ? kGuiGameDatabase : kGuiGameDescriptor, false};
    }
    return n;
}

void gui_menu_status() {
    // Room for the pace entry and the five of gui_status_items.
    GuiStatusItem items[6];
    // If there is no pace entry, n is 0 and the other entries start in the first place, so the
    // list has no gap.
    int n = gui_pace_status(items[0]) ? 1 : 0;
    n += gui_status_items(items + n);
    if (n == 0) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    float r = 0.22f * ImGui::GetFontSize();
    // The room a dot takes before its text: its diameter and the inner spacing. With a font size
    // of 20 and a spacing of 4, the radius is 4.4 and the room 12.8.
    float d = 2 * r + style.ItemInnerSpacing.x;
    float gap = 2 * style.ItemSpacing.x;
    float total = 0;
    for (int i = 0; i < n; ++i) {
        // The total has to be known before drawing, because the row is aligned to the right edge.
        // It must count the same dots and gaps as the drawing loop below, or the row would end in
        // the wrong place.
        total += std::ceil(ImGui::CalcTextSize(items[i].text.c_str()).x) + (items[i].dot ? d : 0);
        if (i) total += gap;
    }
    float x = ImGui::GetWindowWidth() - total - style.ItemSpacing.x - 10;
    // When the menus already reach the place where the row would start, the whole row is left out
    // instead of being drawn over them.
    if (ImGui::GetCursorPosX() + style.ItemSpacing.x >= x) return;
    ImGui::SameLine(x);
    ImGui::AlignTextToFramePadding();
    for (int i = 0; i < n; ++i) {
        if (i) ImGui::SameLine(0, gap);
        ImVec4 color = gui_palette_color(items[i].color);
        if (items[i].dot) {
            // Moves the text right by d and then draws the dot in the space left free. Its centre
            // at p.x - d + r puts its left edge exactly where the entry begins.
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + d);
            ImVec2 p = ImGui::GetCursorScreenPos();
            ImGui::TextColored(color, "%s", items[i].text.c_str());
            ImVec4 dot = color;
            dot.w *= style.Alpha;
            ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x - d + r, p.y + ImGui::GetTextLineHeight() / 2), r,
                                                        ImGui::GetColorU32(dot));
        } else {
            ImGui::TextColored(color, "%s", items[i].text.c_str());
        }
    }
}

// --- the bar ---

void gui_main_menu() {
    // Each request lives for one frame, so it is dropped before the menus can raise it again;
    // otherwise a dialog would be asked for in every frame. cd_image_hotkey is left out on
    // purpose: it is not raised by a menu item drawn below, and gui_draw_popups clears it when it
    // is used.
    gui_menus_module().requests.cd_image = gui_menus_module().requests.state_load =
        gui_menus_module().requests.state_save = gui_menus_module().requests.screenshot_save =
            gui_menus_module().requests.vgm_save = false;
    gui_menus_module().requests.video_save = gui_menus_module().requests.states_folder =
        gui_menus_module().requests.savefiles_folder = gui_menus_module().requests.mt32_folder = false;
    gui_menus_module().requests.soundbank = gui_menus_module().requests.screenshots_folder =
        gui_menus_module().requests.recordings_folder = gui_menus_module().requests.physical_cd = false;
    gui_menus_module().requests.about = gui_menus_module().requests.load_defaults = false;
    // The bar's colour covers its whole window: an opaque bar needs no window
    // background under it, which would be painted over on every pixel.
    if (gui_module().menu_bar_visible && ImGui::GetStyleColorVec4(ImGuiCol_MenuBarBg).w >= 1.0f)
        ImGui::SetNextWindowBgAlpha(0.0f);
    if (gui_module().menu_bar_visible && ImGui::BeginMainMenuBar()) {
        gui_menu_app();
        gui_menu_game();
        gui_menu_dos();
        gui_menu_drives();
        gui_menu_emulator();
        gui_menu_video();
        gui_menu_input();
        gui_menu_audio();
        gui_menu_network();
        gui_menu_debug();
        if (ImGui::BeginMenu("About")) {
            gui_owns_input = true;
            if (ImGui::MenuItem("About Korvane " KORVANE_VERSION_TEXT " ...")) gui_menus_module().requests.about = true;
            ImGui::EndMenu();
        }
        gui_menu_status();
        // Must be read while the bar is still the current window. The Video menu adds this height
        // when it fits the window to the picture. With the bar hidden, the last measured value
        // stays.
        gui_module().menu_bar_height = (int)ImGui::GetWindowHeight();
        ImGui::EndMainMenuBar();
    }
    // Runs even when the bar is hidden, so open popups and hotkey requests still work. It comes
    // after the bar has ended, so that a popup is opened and drawn at the same level of ImGui's ID
    // stack.
    gui_draw_popups();
}

// --- popups ---

void gui_draw_popups() {
    gui_file_dialog_poll();
    if (gui_menus_module().requests.cd_image || gui_menus_module().requests.cd_image_hotkey) {
        // Cleared on use, since the reset in gui_main_menu does not cover it and the dialog would
        // otherwise be asked for again in the next frame.
        gui_menus_module().requests.cd_image_hotkey = false;
        gui_file_dialog_open_kind(GuiDialogKind::kCdRomImage);
    }
    if (gui_menus_module().requests.state_load) gui_file_dialog_open_kind(GuiDialogKind::kLoadState);
    if (gui_menus_module().requests.state_save) gui_file_dialog_open_kind(GuiDialogKind::kSaveState);
    if (gui_menus_module().requests.screenshot_save) gui_file_dialog_open_kind(GuiDialogKind::kSaveScreenshot);
    if (gui_menus_module().requests.vgm_save) gui_file_dialog_open_kind(GuiDialogKind::kVgmRecording);
    if (gui_menus_module().requests.video_save) gui_file_dialog_open_kind(GuiDialogKind::kVideoRecording);
    if (gui_menus_module().requests.states_folder) gui_file_dialog_open_kind(GuiDialogKind::kSaveStatesFolder);
    if (gui_menus_module().requests.savefiles_folder) gui_file_dialog_open_kind(GuiDialogKind::kSaveFilesFolder);
    if (gui_menus_module().requests.mt32_folder) gui_file_dialog_open_kind(GuiDialogKind::kMt32RomsFolder);
    if (gui_menus_module().requests.soundbank) gui_file_dialog_open_kind(GuiDialogKind::kSoundBank);
    if (gui_menus_module().requests.screenshots_folder) gui_file_dialog_open_kind(GuiDialogKind::kScreenshotsFolder);
    if (gui_menus_module().requests.recordings_folder) gui_file_dialog_open_kind(GuiDialogKind::kRecordingsFolder);
    if (gui_menus_module().requests.about) {
        // Set together with opening the popup and cleared by the button that closes it. The name
        // passed to OpenPopup must match the one in gui_popup_about exactly, or nothing appears.
        gui_module().capture_popup_open = true;
        ImGui::OpenPopup("About Korvane");
    }
    if (gui_menus_module().requests.load_defaults) {
        gui_module().capture_popup_open = true;
        ImGui::OpenPopup("Load Default Settings");
    }
    // Called in every frame, not only after a request: OpenPopup just marks a popup as open, and
    // the function that draws it returns early while it is closed. Coming after the requests, a
    // new popup can show in this same frame.
    gui_popup_about();
    gui_popup_load_defaults();
    gui_draw_floppy_popups();
    gui_draw_hard_disk_popups();
    gui_popup_physical_cdrom();
    gui_draw_game_popups();
    gui_network_add_card_popup();
}

// Builds the text anew in the shared buffer on each call. The returned pointer stays valid, but
// the next call overwrites what it points to.
const char* gui_build_info() {
    build_info_length = 0;
    build_info[0] = 0;
    BuildInfoAppend("Build: %s\n", KORVANE_VERSION_TEXT);
    BuildInfoAppend("Built on: %s - %s\n", __DATE__, __TIME__);
    BuildInfoAppend("Linux 64 bit build\n");
    BuildInfoAppend("Config file: %s\n", config_ini_path);
    BuildInfoAppend("ImGui file: %s\n", config_imgui_path);
    BuildInfoAppend("Savestate version: %u\n", (unsigned)kStateVersion);
#ifdef __VERSION__
    BuildInfoAppend("Compiler: g++ %s\n", __VERSION__);
#endif
    BuildInfoAppend("C++ library: GNU libstdc++ %d\n", (int)__GLIBCXX__);
#ifdef KORVANE_HAVE_SDL3
    // The version of the headers used for the build and that of the library loaded at run time can
    // differ, so both are listed.
    BuildInfoAppend("SDL %d.%d.%d (build)\n", SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_MICRO_VERSION);
    int v = SDL_GetVersion();
    // SDL 3 packs its version into one decimal number: 3002004 splits into 3, 2 and 4.
    BuildInfoAppend("SDL %d.%d.%d (link)\n", v / 1000000, (v / 1000) % 1000, v % 1000);
    BuildInfoAppend("OpenGL %s\n", ogl_renderer_gl_version());
#endif
    BuildInfoAppend("Dear ImGui %s (%d)\n", IMGUI_VERSION, IMGUI_VERSION_NUM);
    const char* seabios = GetFirmwareVersionText();
    BuildInfoAppend("SeaBIOS %s (built-in)\n", seabios[0] ? seabios : "(not built)");
#ifdef NDEBUG
    BuildInfoAppend("define: NDEBUG\n");
#endif
    BuildInfoAppend("define: __cplusplus %ld\n", (long)__cplusplus);
    BuildInfoAppend("define: KRVX_LITTLE_ENDIAN");
    return build_info;
}

namespace {

const char* const kBanner =
    " _  __                               \n"
    "| |/ /___  _ ____   ____ _ _ __   ___ \n"
    "| ' // _ \\| '__\\ \\ / / _` | '_ \\ / _ \\\n"
    "| . \\ (_) | |   \\ V / (_| | | | |  __/\n"
    "|_|\\_\\___/|_|    \\_/ \\__,_|_| |_|\\___|";

const char* const kThanks =
    "\xc2\xb7 The Debian project, for every library and tool this build comes from\n"
    "\xc2\xb7 The SeaBIOS developers, for the firmware\n"
    "\xc2\xb7 The FreeDOS project, for the DOS the built-in disk boots\n"
    "\xc2\xb7 The Dear ImGui and SDL developers, for the interface\n";

// Reads the system's copy of the licence once and keeps it for later calls. If the file cannot be
// read, the stream yields no text and the short notice is stored instead; as that is not empty,
// the file is not tried again.
std::string LicenceText() {
    static std::string text;
    if (text.empty()) {
        std::ifstream f("/usr/share/common-licenses/GPL-3");
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
        if (text.empty()) text = "GNU General Public License version 3 (the text is in the source distribution).";
    }
    return text;
}

// The font is pushed before the child window begins and popped after it ends, so both calls happen
// in the same window. EndChild is needed whatever BeginChild returns.
void TextBox(const char* id, const char* text, ImVec2 size) {
    ImGui::PushFont(gui_module().debugger_font, 0.0f);
    ImGui::BeginChild(id, size, ImGuiChildFlags_FrameStyle, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::TextUnformatted(text);
    ImGui::EndChild();
    ImGui::PopFont();
}

}  // namespace

std::string gui_gamepad_database_line(int* color) {
    int added = 0;
    int updated = 0;
    gui_app_gamepad_database_counts(&added, &updated);
    // Two zero counts are reported as a missing database. A file that only updates known mappings
    // still counts as found. The colour pointer may be null here.
    if (added == 0 && updated == 0) {
        if (color) *color = kGuiError;
        return "Game controller database not found (gamecontrollerdb.txt)";
    }
    if (color) *color = kGuiSuccess;
    char line[128];
    std::snprintf(line, sizeof line, "Game controller database: %d mappings added, %d updated", added, updated);
    return line;
}

void gui_popup_about() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of one half centres the window itself on that point, and the Appearing condition
    // places it only when it opens.
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("About Korvane", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::PushFont(gui_module().debugger_font, 0.0f);
    ImGui::TextColored(gui_palette_color(kGuiAccent), "%s\n", kBanner);
    ImGui::Text("  Version %s", KORVANE_VERSION_TEXT);
    ImGui::TextUnformatted("");
    const ImGuiStyle& style = ImGui::GetStyle();
    std::string licence = LicenceText();
    // Measured with the debugger font already pushed, the same font TextBox uses, so the widths
    // fit. The build info is not measured; it can scroll sideways in its box.
    float w = std::ceil(std::max(ImGui::CalcTextSize(kThanks).x, ImGui::CalcTextSize(licence.c_str()).x)) +
              2 * style.FramePadding.x + style.ScrollbarSize + style.ItemSpacing.x;
    // A long line of text must not push the window past the screen, so the boxes take at most 80 %
    // of its width.
    w = std::min(w, vp->Size.x * 0.8f);
    float h = 16 * ImGui::GetFontSize();
    if (ImGui::BeginTabBar("##Tabs")) {
        if (ImGui::BeginTabItem("Build Info")) {
            const char* info = gui_build_info();
            TextBox("build_info", info,
                    ImVec2(w, h - (ImGui::GetFontSize() + 2 * style.FramePadding.y + style.ItemSpacing.y)));
            if (ImGui::Button("Copy", ImVec2(120, 0))) ImGui::SetClipboardText(info);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Special Thanks")) {
            TextBox("backers", kThanks, ImVec2(w, h));
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("License")) {
            TextBox("license", licence.c_str(), ImVec2(w, h));
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::TextUnformatted("");
    ImGui::Separator();
    int color = kGuiError;
    const std::string database = gui_gamepad_database_line(&color);
    ImGui::TextColored(gui_palette_color(static_cast<GuiColor>(color)), "%s", database.c_str());
    ImGui::Separator();
    ImGui::TextUnformatted("");
    ImGui::SetItemDefaultFocus();
    if (ImGui::Button("OK", ImVec2(120, 0))) {
        ImGui::CloseCurrentPopup();
        // This flag was set when the popup was opened, so it has to be cleared along with closing
        // it.
        gui_module().capture_popup_open = false;
    }
    ImGui::PopFont();
    ImGui::EndPopup();
}

// Returns false when the reset was refused and true once the defaults are in place and saved. The
// checks that can refuse stand at the front, in an order that leaves the settings untouched. New
// steps that can fail belong before the network session is left.
bool gui_load_default_settings() {
    if (Busy()) return false;
    // Everything that would be saved when quitting is saved first; a failure
    // stops the reset with nothing changed.
    if (!emu_floppy_save_all()) {
        gui_show_error("Default settings were not loaded: the floppy disks' changes could not be saved.");
        return false;
    }
    if (!emu_harddisk_flush_all()) {
        // The message joins the fixed text with the list of errors; the temporary string lives
        // until the call returns, so passing its c_str() is fine.
        gui_show_error(("Default settings were not loaded: the hard disks' changes could not be written.\n" +
                        emu_harddisk_flush_errors())
                           .c_str());
        return false;
    }
    // An open game writes its changes back as when quitting; one that cannot
    // keeps the settings as they are.
    if (emu_game_is_open() && !emu_game_close(false)) {
        gui_show_error(("Default settings were not loaded: the game could not be closed.\n" + emu_game_last_error())
                           .substr(0, 4095)
                           .c_str());
        return false;
    }
    // The last step that can refuse. From here on the function runs through to the end.
    if (!gui_debug_trace_logger_stop(true)) return false;
    // The session ends only once nothing refused the reset: a busy job or a
    // failed write-back keeps the machine in it.
    emu_network_leave();
    emu_stop_vgm_recording();
    // Recordings end before the machine is switched off and before the window settings are
    // applied, since the window must keep its size and mode while one runs.
    if (video_recorder_is_recording()) {
        gui_action_stop_video_recording();
        Log::Print("Video recording stopped");
    }
    // The media's debug settings are kept before the media goes, as when
    // other media replaces it.
    gui_debug_auto_save_settings();
    // Without a core there is nothing to eject or switch off, but the settings are still reset.
    if (emu_core) {
        emu_core->EjectCdRom();
        emu_core->PowerOff();
    }
    Log::Print("Loading default settings");
    // Overwrites the settings in memory. Every call below that applies settings depends on this
    // having run, and nothing reaches the config file until config_save near the end.
    config_visit_settings(ConfigVisitMode::Defaults);
    // Pause and fast forward describe the current run, so they are cleared explicitly beside the
    // defaults.
    config_emulator.paused = false;
    config_emulator.ffwd = false;
    gui_info_module().media_info_open = false;
    gui_apply_settings();
    if (emu_core) emu_core->SetPaused(false);
    emu_apply_machine_config();
    // The previous machine's breakpoints, decoded code and names go too.
    gui_debug_reset();
    gui_debug_init();
    emu_update_save_slot_infos();
    front_release_input(false);
#ifdef KORVANE_HAVE_SDL3
    SDL_PumpEvents();
    ogl_renderer_clear_preset(config_render_presets());
#endif
    gui_app_apply_window_settings();
    // Saved only when everything has been applied, so the file then holds the defaults.
    config_save();
    gui_notify(kNotifySuccess, nullptr, "Default settings restored", nullptr, nullptr, kExpiryDefault);
    return true;
}

void gui_popup_load_defaults() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Load Default Settings", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted("Are you sure you want to load default settings?\n\n");
    ImGui::TextUnformatted("Current content will close.\n\n");
    if (emu_network_session().role != SessionRole::None) ImGui::TextUnformatted("The network session ends.\n\n");
    ImGui::TextUnformatted("This action cannot be reverted.\n\n");
    ImGui::Separator();
    // A job may start while the question is open, so this is checked in every frame. Only Yes is
    // blocked; No can still close the popup.
    ImGui::BeginDisabled(Busy());
    if (ImGui::Button("Yes", ImVec2(120, 0))) {
        // The popup closes whether or not the reset goes through, because a refusal comes back as
        // a return value after this point.
        ImGui::CloseCurrentPopup();
        gui_module().capture_popup_open = false;
        gui_load_default_settings();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::SetItemDefaultFocus();
    if (ImGui::Button("No", ImVec2(120, 0))) {
        ImGui::CloseCurrentPopup();
        gui_module().capture_popup_open = false;
    }
    ImGui::EndPopup();
}

// --- save-slot preview ---

std::string gui_save_slot_text(int slot) {
    // There are five slots, counted from 0 here and from 1 in the text. Any other number gives an
    // empty string.
    if (slot < 0 || slot > 4) return std::string();
    const SaveStateTrailer& t = emu_slot_infos[slot].trailer;
    char line[256];
    // A record without the right magic holds no savestate, and its other fields are not read. Slot
    // 0 then reads "Slot 1 is empty".
    if (t.magic != kStateMagic) {
        std::snprintf(line, sizeof line, "Slot %d is empty", slot + 1);
        return line;
    }
    std::string out;
    if (t.version != kStateVersion) {
        // gui_save_slot_info takes this text apart again: it expects the warning as the first line
        // and an optional line starting with "Use " after it. A change to the wording or order
        // here has to be made there too.
        out += t.version > kStateVersion ? "This savestate is from a newer version and will not work\n"
                                         : "This savestate is from an older version and will not work\n";
        // The stored name may fill all 32 bytes without a terminator. The extra zero byte ends the
        // string in that case.
        char version[33] = {};
        std::memcpy(version, t.emulator_version, 32);
        if (version[0]) {
            std::snprintf(line, sizeof line, "Use %s - %s\n", "Korvane", version);
            out += line;
        }
    }
    // As above, one byte more than the 128 that are copied, so that a full field still ends.
    char media[129] = {};
    std::memcpy(media, t.media_name, 128);
    out += media;
    out += "\n";
    time_t when = (time_t)t.time;
    struct tm tm_local;
    // The time is shown in the local zone. If it cannot be converted, the line is left out and the
    // text ends after the media name.
    if (localtime_r(&when, &tm_local) && std::strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S", &tm_local)) out += line;
    return out;
}

// Draws nothing for a slot outside 0 to 4. An empty slot gets a muted line, and one of another
// version gets its warning in the error colour above the remaining details, without the "Use "
// line.
void gui_save_slot_info(int slot) {
    if (slot < 0 || slot > 4) return;
    const SlotInfo& info = emu_slot_infos[slot];
    std::string text = gui_save_slot_text(slot);
    if (info.trailer.magic != kStateMagic) {
        ImGui::TextColored(gui_palette_color(kGuiMuted), "%s", text.c_str());
        return;
    }
    if (info.trailer.version != kStateVersion) {
        // For another version the text always starts with a warning that ends in a newline, so cut
        // is valid. The first line is drawn apart and then removed, which leaves the optional "Use
        // " line or the media name at the front.
        size_t cut = text.find('\n');
        ImGui::TextColored(gui_palette_color(kGuiError), "%s", text.substr(0, cut).c_str());
        ImGui::Separator();
        text = text.substr(cut + 1);
        if (text.rfind("Use ", 0) == 0) text = text.substr(text.find('\n') + 1);
    }
    ImGui::TextUnformatted(text.c_str());
#ifdef KORVANE_HAVE_SDL3
    if (info.pixels && info.width && info.height) {
        // The picture fills only the top left part of a 1280x1024 texture, so the far corner is
        // scaled to its size: a 640x400 picture ends at 0.5 and 0.390625. It is drawn at 320x240
        // whatever its own shape, and left out when there is no texture.
        GLuint tex = ogl_renderer_preview_texture();
        if (tex)
            ImGui::Image((ImTextureID)(intptr_t)tex, ImVec2(320, 240), ImVec2(0, 0),
                         ImVec2(info.width / 1280.0f, info.height / 1024.0f));
    }
#endif
}
