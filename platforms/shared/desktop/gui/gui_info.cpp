// The Media Info window (the loaded medium's name, place, size or CD
// layout, CRC and the firmware) and the frame-rate overlay drawn in the
// screen's top-left corner while Video.FPS is on.
#include <imgui.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "cdrom/cdrom_image.h"
#include "cdrom/cdrom_media.h"
#include "front/config.h"
#include "front/emu.h"
#include "machine/firmware_set.h"
#include "gui/gui.h"
#include "gui/gui_info.h"
#include "machine/korvane_core.h"
#include "media/media.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// Describes the medium in use and measures the frame rate, both on demand while the GUI draws. The
// window, the badge and outside callers share the one GuiInfoModule made on the first call here;
// it holds the window's open flag and the badge's last box. The media text is built anew for each
// frame the window is open. gui_pace_status and gui_draw_fps both feed the frame count and the
// clock to gui_fps_update, which keeps one measurement for the two of them.
GuiInfoModule& gui_info_module() {
    static GuiInfoModule state;
    return state;
}

std::string gui_media_info_text() {
    char text[512];
    const Media* m = emu_core ? emu_core->MediaView() : nullptr;
    // Every pointer used below is checked here, apart from the firmware and the CD image, which
    // have fallbacks of their own.
    if (emu_media_loading.load() != 0 || !emu_core || !emu_core->powered || !m) return "No media selected";
    const FirmwareSet* f = emu_core->FirmwareView();
    const char* ready = f && f->loaded ? "Yes" : "No";
    if (m->is_cd) {
        const CdRomMedia* cd = emu_core->CdRomMediaView();
        // A CD medium may have no current image; it is then shown with 0 tracks and a length of
        // 00:00:00.
        const CdRomImage* image = cd ? cd->current : nullptr;
        int tracks = image ? (int)image->tracks.size() : 0;
        const uint8_t* msf = image ? image->lead_out_msf : nullptr;
        std::snprintf(text, sizeof text,
                      "File Name: %s\nPath: %s\nCD-ROM Tracks: %d\nCD-ROM Length: %02d:%02d:%02d\nCRC: %08X\nFirmware "
                      "Ready: %s",
                      m->file_name.c_str(), m->path.c_str(), tracks, msf ? msf[0] : 0, msf ? msf[1] : 0,
                      msf ? msf[2] : 0, m->crc, ready);
    } else {
        // Copies, so that the values of a disk in a drive can replace them without touching the
        // medium itself.
        std::string name = m->file_name, path = m->path;
        uint32_t size = m->size, crc = m->crc;
        // A floppy inserted from the command line or the Drives menu is no
        // loaded medium: the disk in the drive is what the machine runs.
        // It wins over a floppy medium too, which it may have replaced.
        if (path.empty() || emu_floppy_is_floppy_file(path.c_str())) {
            // Drive 0 is asked first, and the first drive that identifies its disk ends the
            // search. Size, CRC, path and name are replaced together, so they all describe the
            // same disk. If neither drive has one, the medium's own values stay.
            for (int drive = 0; drive < 2; ++drive) {
                uint32_t disk_size = 0, disk_crc = 0;
                if (!emu_floppy_image_identity(drive, disk_size, disk_crc)) continue;
                size = disk_size;
                crc = disk_crc;
                path = emu_floppy_path(drive);
                const size_t cut = path.find_last_of("/\\");
                // Cuts at the last separator of either style: "C:\disks\boot.img" gives
                // "boot.img", and a path without one is used whole.
                name = cut == std::string::npos ? path : path.substr(cut + 1);
                break;
            }
        }
        std::snprintf(text, sizeof text, "File Name: %s\nPath: %s\nSize: %d bytes\nCRC: %08X\nFirmware Ready: %s",
                      name.c_str(), path.c_str(), (int)size, crc, ready);
    }
    return text;
}

void gui_popup_media_info() {
    if (!gui_info_module().media_info_open) return;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    // Begin gets the open flag, which the window's close button clears. It returns false for a
    // collapsed window, yet End is due in either case, so End stands outside the condition.
    if (ImGui::Begin("Media Info", &gui_info_module().media_info_open,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize)) {
        std::string text = gui_media_info_text();
        // A size of 0 keeps the current font size. The push and the pop test the same pointer, so
        // they stay paired.
        if (gui_module().debugger_font) ImGui::PushFont(gui_module().debugger_font, 0.0f);
        ImGui::SetCursorPosX(5);
        ImGui::TextUnformatted(text.c_str());
        if (gui_module().debugger_font) ImGui::PopFont();
    }
    ImGui::End();
    ImGui::PopStyleVar();
}

// --- frame rate ---

namespace {

// One running measurement: last_count and last_change tell when the frame count last moved,
// start_count and start_time open the interval being averaged, and rate keeps the last result in
// between.
struct FpsState {
    bool started = false;
    uint64_t last_count = 0;
    uint64_t last_change = 0;
    uint64_t start_count = 0;
    uint64_t start_time = 0;
    float rate = 0;
} fps;

uint64_t PerformanceCounter() {
#ifdef KORVANE_HAVE_SDL3
    return SDL_GetPerformanceCounter();
#else
    // With a clock that stands at 0, gui_fps_update never sees time pass and the rate stays 0.
    return 0;
#endif
}

uint64_t PerformanceFrequency() {
#ifdef KORVANE_HAVE_SDL3
    return SDL_GetPerformanceFrequency();
#else
    return 1;
#endif
}

// The badge's 22-pixel box `w` wide in the area's top-left corner, clipped to
// the area (the caller pops the clip); false when the area cannot hold it.
bool BadgeBox(ImDrawList* dl, float x0, float y0, float x1, float y1, float w, float& left, float& top) {
    left = std::round(x0 + 8);
    top = std::round(y0 + 8);
    // Tested before the clip is pushed, so a false result leaves nothing for the caller to pop.
    if (left + w > x1 || top + 22 > y1) return false;
    dl->PushClipRect(ImVec2(x0, y0), ImVec2(x1, y1), true);
    ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_PopupBg];
    bg.w = 0.85f;
    dl->AddRectFilled(ImVec2(left, top), ImVec2(left + w, top + 22), ImGui::GetColorU32(bg), 4.0f);
    GuiInfoModule& m = gui_info_module();
    // Records where the badge was put, in the same coordinates as the area, for code outside this
    // function.
    m.fps_drawn = true;
    m.fps_box[0] = left;
    m.fps_box[1] = top;
    m.fps_box[2] = left + w;
    m.fps_box[3] = top + 22;
    return true;
}

}  // namespace

// Held as pointers, so another clock can be put in place. The two belong together: the frequency
// must give the ticks per second of the counter.
uint64_t (*gui_fps_counter)() = PerformanceCounter;
uint64_t (*gui_fps_frequency)() = PerformanceFrequency;

void gui_fps_reset() { fps = FpsState(); }

// Averages over at least half a second. With 1000 ticks a second, an interval opened at tick 0
// with count 100 and a call at tick 500 with count 130 give 30 * 1000 / 500 = 60. A further call
// with an unchanged count does not disturb the interval, so two callers in one GUI frame are fine.
float gui_fps_update(uint64_t frames, uint64_t now, uint64_t frequency) {
    if (frequency == 0) frequency = 1;
    if (!fps.started || frames != fps.last_count) {
        // Opens a new interval without working out a rate on the first call, when the count has
        // gone backwards, or after more than a second without a frame. Otherwise the subtraction
        // would wrap around, or the standstill would drag the average down.
        if (!fps.started || frames < fps.last_count || now - fps.last_change > frequency) {
            fps.start_count = frames;
            fps.start_time = now;
            fps.started = true;
        } else if (now - fps.start_time >= frequency / 2 && now > fps.start_time) {
            fps.rate = (float)((double)(frames - fps.start_count) * (double)frequency / (double)(now - fps.start_time));
            fps.start_count = frames;
            fps.start_time = now;
        }
        fps.last_count = frames;
        fps.last_change = now;
    } else if (now - fps.last_change > frequency) {
        fps.rate = 0;
    }
    return fps.rate;
}

// A rate of 60 gives "60.00" and "16.67". A rate of 0 gives "0.00" for both, which avoids dividing
// by zero.
void gui_fps_texts(float rate, char value[32], char ms[32]) {
    std::snprintf(value, 32, "%.2f", rate);
    std::snprintf(ms, 32, "%.2f", rate > 0 ? 1000.0f / rate : 0.0f);
}

bool gui_pace_status(GuiStatusItem& out) {
    // A pause comes before the setting, so it is reported even with Video.FPS off. When the
    // function returns false, `out` is left as it was.
    if (emu_core && emu_core->powered && emu_core->paused) {
        out = {"PAUSED", kGuiWarning, true};
        return true;
    }
    if (!config_video.FPS) return false;
    char v1[32], v2[32];
    gui_fps_texts(gui_fps_update(emu_frame_count, gui_fps_counter(), gui_fps_frequency()), v1, v2);
    out = {std::string(v1) + " FPS  " + v2 + " ms", kGuiMuted, false};
    return true;
}

bool gui_draw_fps(ImDrawList* dl, float x0, float y0, float x1, float y1) {
    // Measured before the early returns, so the rate keeps up even when there is no draw list or
    // the badge does not fit. Video.FPS is not tested here.
    float rate = gui_fps_update(emu_frame_count, gui_fps_counter(), gui_fps_frequency());
    if (!dl) return false;
    ImFont* font = gui_module().ui_font ? gui_module().ui_font : ImGui::GetFont();
    auto width = [&](float size, const char* t) { return font->CalcTextSizeA(size, FLT_MAX, 0.0f, t).x; };
    if (emu_core && emu_core->powered && emu_core->paused) {
        // A paused machine has no rate to show: the badge says why.
        float left = 0, top = 0;
        if (!BadgeBox(dl, x0, y0, x1, y1, std::round(width(14, "PAUSED") + 12), left, top)) return false;
        const float h = font->CalcTextSizeA(14, FLT_MAX, 0.0f, "PAUSED").y;
        // Centres the text in the 22-pixel box: a text 14 high starts 4 pixels below its top.
        dl->AddText(font, 14, ImVec2(left + 6, std::round(top + (22 - h) / 2)),
                    ImGui::GetColorU32(gui_palette_color(kGuiWarning)), "PAUSED");
        dl->PopClipRect();
        return true;
    }
    char v1[32], v2[32];
    gui_fps_texts(rate, v1, v2);
    const float w1 = width(14, v1), wfps = width(11, "FPS"), w2 = width(14, v2), wms = width(11, "ms");
    float left = 0, top = 0;
    // The 21 is the padding of 6 on either side plus the gap of 9 between "FPS" and the second
    // value; each 3 parts a number from its unit. The drawing positions below use the same
    // amounts, so they must change together.
    if (!BadgeBox(dl, x0, y0, x1, y1, std::round(w1 + 3 + wfps + 21 + w2 + 3 + wms), left, top)) return false;
    // The digits' baseline: '0' at 14 px centred in the box; the 11 px
    // labels sit on the same baseline.
    const float zero14 = font->CalcTextSizeA(14, FLT_MAX, 0.0f, "0").y;
    const float zero11 = font->CalcTextSizeA(11, FLT_MAX, 0.0f, "0").y;
    // With digits 14 high the baseline is top + 18: the numbers start at top + 4, and labels 11
    // high at top + 7.
    const float baseline = top + (22 + zero14) / 2;
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text), dim = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    float x = std::round(left + 6);
    dl->AddText(font, 14, ImVec2(x, std::round(baseline - zero14)), text, v1);
    x = std::round(left + 6 + w1 + 3);
    dl->AddText(font, 11, ImVec2(x, std::round(baseline - zero11)), dim, "FPS");
    x = std::round(left + 6 + w1 + 3 + wfps + 9);
    dl->AddText(font, 14, ImVec2(x, std::round(baseline - zero14)), text, v2);
    x = std::round(x + w2 + 3);
    dl->AddText(font, 11, ImVec2(x, std::round(baseline - zero11)), dim, "ms");
    // Ends the clip pushed by BadgeBox, which is there only when it returned true.
    dl->PopClipRect();
    return true;
}
