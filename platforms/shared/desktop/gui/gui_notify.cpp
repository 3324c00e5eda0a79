// Toasts: the one way the desktop front end tells the user something that
// needs no answer; and the turbo badge and drive indicators over the
// emulated screen.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "front/config.h"
#include "devices/ata_disk.h"
#include "devices/floppy_controller.h"
#include "devices/ide_controller.h"
#include "drive/hard_disk_image.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "machine/korvane_core.h"
#include "base/log.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {
// Its width sets the icon column for every toast, so titles line up whatever icon a toast carries.
const char* const kFirstIcon = "\xee\xa2\x8e";
// Indexed by a toast's kind, so the order here must match the kind values.
const int kKindColors[4] = {kGuiAccent, kGuiSuccess, kGuiWarning, kGuiError};
}  // namespace

namespace {
// Cubic ease that starts fast and settles: 0.5 gives 1 - 0.125 = 0.875. Input outside 0..1 is
// clamped, so callers may pass times before the start or after the end.
float EaseOut(float u) {
    u = std::clamp(u, 0.0f, 1.0f);
    float v = 1.0f - u;
    return 1.0f - v * v * v;
}
// Scales the colour's own alpha instead of replacing it, so a translucent theme colour stays
// translucent while fading.
ImU32 WithAlpha(ImVec4 c, float a) {
    c.w *= a;
    return ImGui::GetColorU32(c);
}
}  // namespace

// Stacks the toasts upwards from the bottom left corner, highest index lowest. Each one's slide,
// fade and collapse are computed afresh from its created and expires ticks, so no animation state
// is kept between frames.
void gui_draw_notifications(ImDrawList* dl, float x0, float y0, float x1, float y1) {
    if (!dl || gui_notification_count() == 0) return;
    ImGui::PushFont(gui_module().ui_font, 0.0f);
    float c = ImGui::GetFontSize();
    ImFont* font = ImGui::GetFont();
    float icon_w = font->CalcTextSizeA(c, FLT_MAX, 0.0f, kFirstIcon).x;
    float message_size = 0.88f * c;
    // Wrap width of the text: the box is at most 560 wide, less 14 of padding on both sides, the
    // icon and a gap of 10. With an 800 wide area and a 16 wide icon that is 560 - 28 - 16 - 10 =
    // 506.
    float w = std::min(x1 - x0 - 24.0f, 560.0f) - 28.0f - icon_w - 10.0f;
    // Under three font heights of text width nothing is drawn; the font pushed above still has to
    // be popped.
    if (3 * c > w) {
        ImGui::PopFont();
        return;
    }
    dl->PushClipRect(ImVec2(x0, y0), ImVec2(x1, y1), true);
    float bottom = y1 - 12.0f;
    uint64_t now = gui_ticks();
    const ImGuiStyle& style = ImGui::GetStyle();
    for (int i = gui_notification_count() - 1; i >= 0; --i) {
        const GuiNotification& t = gui_notification(i);
        ImVec2 T = font->CalcTextSizeA(c, FLT_MAX, w, t.title);
        float h = T.y + 18.0f, text_w = T.x;
        ImVec2 M(0, 0);
        if (t.message[0]) {
            M = font->CalcTextSizeA(message_size, FLT_MAX, w, t.message);
            text_w = std::max(T.x, M.x);
            h += M.y + 3.0f;
        }
        // The signed cast matters: a creation tick later than now gives a negative time, which
        // clamps to 0, instead of a huge unsigned one.
        float s = EaseOut((float)((double)(int64_t)(now - t.created) / 150.0));
        // Opacity falls over the last 300 ticks: with 150 left it is 0.5, and past expiry it
        // clamps to 0.
        float left = (float)((double)(int64_t)(t.expires - now) / 300.0);
        float a = std::clamp(left, 0.0f, 1.0f) * s;
        // After expiry the toast is invisible but its slot shrinks over 150 ticks, letting the
        // toasts above sink smoothly. 75 ticks past expiry k is 0.125, so a toast 40 high still
        // takes 48 * 0.125 = 6 pixels. The comparison keeps the unsigned subtraction from
        // wrapping.
        float k = now <= t.expires ? 1.0f : 1.0f - EaseOut((float)((double)(now - t.expires) / 150.0));
        if (a > 0) {
            // Enters from h + 8 below its resting place and rises as s goes to 1.
            float y = std::round(bottom - h + (1 - s) * (h + 8));
            float x = std::round(x0 + 12);
            ImVec2 size(std::round(icon_w + 38 + text_w), std::round(h));
            ImVec4 kind_color = gui_palette_color(kKindColors[t.kind & 3]);
            dl->AddRectFilled(ImVec2(x, y), ImVec2(x + size.x, y + size.y),
                              WithAlpha(style.Colors[ImGuiCol_PopupBg], 0.95f * a), 8.0f);
            dl->AddRect(ImVec2(x, y), ImVec2(x + size.x, y + size.y), WithAlpha(kind_color, 0.8f * a), 8.0f, 0, 1.0f);
            dl->AddText(font, c, ImVec2(x + 14, y + (h - c) / 2), WithAlpha(kind_color, a), t.icon);
            // Wrapped at the same w as the measurement above; another width could break lines
            // differently and overflow the box.
            dl->AddText(font, c, ImVec2(x + 14 + icon_w + 10, y + 9), WithAlpha(style.Colors[ImGuiCol_Text], a),
                        t.title, nullptr, w);
            if (t.message[0])
                dl->AddText(font, message_size, ImVec2(x + 14 + icon_w + 10, y + 9 + T.y + 3),
                            WithAlpha(style.Colors[ImGuiCol_TextDisabled], a), t.message, nullptr, w);
        }
        // Runs for invisible toasts too, since their collapsing slot still places the ones above.
        bottom -= (h + 8) * s * k;
    }
    dl->PopClipRect();
    ImGui::PopFont();
}

// --- the drive overlay ---

namespace {

// Deadlines in ticks. The icon is painted until active_until, in the write colour until
// write_until, while visible_until holds its slot open longer, so short pauses blink the icon
// without moving its neighbours.
struct DriveActivity {
    uint64_t active_until = 0;
    uint64_t write_until = 0;
    uint64_t visible_until = 0;
    bool shown = false;
    float offset = 0;
};
// Indices 0 and 1 are the floppy drives, 2 stands for all hard disks together and 3 is the CD-ROM;
// the tables below use the same order.
DriveActivity drives[4];
GuiDriveCounters last_counters;
// With -2 the first frame drawn can't look like a successor, so it starts with a reset.
int last_overlay_frame = -2;

const char* const kDriveIcons[4] = {"\xee\x85\xa1", "\xee\x85\xa1", "\xee\x87\x9b", "\xee\x80\x99"};
const char* const kDriveLabels[4] = {"1", "2", nullptr, nullptr};

bool DriveShown(int i) {
    const ConfigEmulator& e = config_emulator;
    return i < 2 ? e.ShowDriveActivityFloppy : (i == 2 ? e.ShowDriveActivityHardDisk : e.ShowDriveActivityCDROM);
}

void Touch(DriveActivity& d, uint64_t now) {
    d.active_until = now + 50;
    d.visible_until = now + 300;
}

}  // namespace

// Takes a snapshot of running totals; activity is found later by comparing two snapshots. Writes
// are included in the access totals, so a write alone also lights the indicator.
GuiDriveCounters gui_read_drive_counters() {
    GuiDriveCounters c;
    if (!emu_core) return c;
    if (const FloppyController* f = emu_core->FloppyView()) {
        for (int d = 0; d < 2; ++d) {
            c.floppy_access[d] = f->bytes_read[d] + f->bytes_written[d];
            c.floppy_write[d] = f->bytes_written[d];
        }
    }
    if (const IdeController* ide = emu_core->IdeView()) {
        for (int p = 0; p < 4; ++p) {
            const AtaDisk& disk = ide->disks[p];
            const uint32_t writes = disk.image ? disk.image->write_count : 0;
            c.hd_access += disk.read_counter + writes;
            c.hd_write += writes;
        }
        if (ide->cdrom_position >= 0) {
            c.cd_present = true;
            c.cd_read = ide->cdrom.activity_counter;
            c.cd_busy = ide->cdrom.HasDisc() && (ide->cdrom.status & 0x80) != 0;
        }
    }
    return c;
}

// A reset adopts the current totals as the baseline without lighting anything; otherwise all
// activity since the last update would flash at once.
void gui_update_drive_activity_with(const GuiDriveCounters& c, uint64_t now, bool reset) {
    if (reset) {
        for (DriveActivity& d : drives) d = DriveActivity();
        last_counters = c;
        return;
    }
    for (int i = 0; i < 2; ++i) {
        // Tests for a difference, not growth, so a total that drops also counts as activity.
        if (c.floppy_access[i] != last_counters.floppy_access[i]) Touch(drives[i], now);
        if (c.floppy_write[i] != last_counters.floppy_write[i]) drives[i].write_until = now + 50;
    }
    if (c.hd_access != last_counters.hd_access) Touch(drives[2], now);
    if (c.hd_write != last_counters.hd_write) drives[2].write_until = now + 50;
    // A busy drive renews its deadlines on each update even when its read counter stands still.
    if (c.cd_present && (c.cd_read != last_counters.cd_read || c.cd_busy)) Touch(drives[3], now);
    last_counters = c;
}

void gui_update_drive_activity(uint64_t now, bool reset) {
    gui_update_drive_activity_with(gui_read_drive_counters(), now, reset);
}

GuiDriveIndicator gui_drive_indicator(int index) {
    GuiDriveIndicator out;
    if (index < 0 || index > 3) return out;
    const DriveActivity& d = drives[index];
    out.active_until = d.active_until;
    out.write_until = d.write_until;
    out.visible_until = d.visible_until;
    out.shown = d.shown;
    out.offset = d.offset;
    return out;
}

// The index must be 0 to 3; it is not checked here. The icon is centred in a 16 pixel column after
// 3 pixels of padding, and the caller's width has to leave room for the label.
void gui_draw_drive_icon(ImDrawList* dl, ImFont* font, int index, ImVec2 pos, ImVec2 size, bool writing) {
    ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_PopupBg];
    bg.w = 0.85f;
    dl->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), ImGui::GetColorU32(bg), 4.0f);
    const ImU32 colour = ImGui::GetColorU32(gui_palette_color(writing ? kGuiWarning : kGuiSuccess));
    const ImVec2 icon = font->CalcTextSizeA(16.0f, FLT_MAX, 0.0f, kDriveIcons[index]);
    dl->AddText(font, 16.0f,
                ImVec2(std::round(pos.x + 3 + (16 - icon.x) / 2), std::round(pos.y + (size.y - icon.y) / 2)), colour,
                kDriveIcons[index]);
    if (const char* label = kDriveLabels[index]) {
        const float h = font->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, label).y;
        dl->AddText(font, 11.0f, ImVec2(pos.x + 3 + 16 + 1, std::round(pos.y + size.y - 3 - h)), colour, label);
    }
}

// The turbo badge, then the drive indicators from the right edge leftwards;
// an indicator that goes leaves a gap the others slide into.
void gui_draw_drive_activity(ImDrawList* dl, float x0, float y0, float x1, float y1) {
    if (!config_emulator.ShowDriveActivity || !dl) return;
    const int frame = ImGui::GetFrameCount();
    const uint64_t now = gui_ticks();
    // A skipped frame, as after the overlay was switched off, resets the activity. Call this once
    // per frame: a second call in the same frame resets it too.
    gui_update_drive_activity(now, frame != last_overlay_frame + 1);
    last_overlay_frame = frame;
    dl->PushClipRect(ImVec2(x0, y0), ImVec2(x1, y1), true);
    ImFont* font = gui_module().ui_font ? gui_module().ui_font : ImGui::GetFont();
    // Distance from the right margin to the next free slot, growing leftwards.
    float o = 0;
    if (emu_media_loading.load() == 0 && emu_core && emu_core->powered && emu_core->running_config.turbo == 0) {
        const char* text = "\xee\xa7\xa4 TURBO OFF";
        float d = std::round(font->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, text).x + 6);
        ImVec2 box(std::round(x1 - 8 - d), std::round(y0 + 8));
        ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_PopupBg];
        bg.w = 0.85f;
        dl->AddRectFilled(box, ImVec2(box.x + d, box.y + 22), ImGui::GetColorU32(bg), 4.0f);
        dl->AddText(font, 11.0f, ImVec2(box.x + 3, std::round(box.y + 5.5f)),
                    ImGui::GetColorU32(gui_palette_color(kGuiWarning)), text);
        o = d + 4;
    }
    const float dt = ImGui::GetIO().DeltaTime;
    for (int i = 0; i < 4; ++i) {
        DriveActivity& d = drives[i];
        // A hidden drive doesn't advance o, which is what opens the gap. Clearing shown makes it
        // reappear directly in place instead of sliding from a stale offset.
        if (d.visible_until <= now || !DriveShown(i)) {
            d.shown = false;
            continue;
        }
        const char* label = kDriveLabels[i];
        const float g = label ? std::round(22 + font->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, label).x + 1) : 22;
        // One slot width per 100 ms: a 22 wide icon with dt = 0.02 moves 0.2 * 26 = 5.2 pixels.
        const float step = dt * 1000 / 100 * (g + 4);
        // Jumps when newly shown, when pushed left by a returning neighbour, or when less than a
        // step remains; only the move right into a gap is gradual.
        if (!d.shown || o > d.offset || o > d.offset - step)
            d.offset = o;
        else
            d.offset -= step;
        d.shown = true;
        if (d.active_until > now)
            gui_draw_drive_icon(dl, font, i, ImVec2(std::round(x1 - 8 - d.offset - g), std::round(y0 + 8)),
                                ImVec2(g, 22), d.write_until > now);
        // Builds on the animated offset, not the target, so the next indicator can't overlap one
        // still sliding.
        o = g + d.offset + 4;
    }
    dl->PopClipRect();
}
