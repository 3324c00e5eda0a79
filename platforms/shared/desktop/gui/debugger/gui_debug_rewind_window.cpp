// The Rewind window: pause and resume, four seek buttons and a timeline
// over the rewind buffer's snapshots. A seek restores the machine at once;
// the chosen snapshot becomes the present when the machine runs again.
#include <imgui.h>

#include <cstdio>

#include "front/config.h"
#include "front/emu.h"
#include "front/rewind.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"

namespace {

bool Paused() {
    if (emu_core == nullptr) return false;
    return emu_core->paused || (config_debug.Debug && emu_is_debugger_break());
}

bool Unavailable() { return emu_media_loading != 0 || emu_core == nullptr || !emu_core->powered; }

int SnapshotCount() { return int(rewind_module().count); }

bool Seekable() { return SnapshotCount() > 0 && Paused() && !Unavailable(); }

// The snapshot the machine was last restored to, 0 when none.
int Position() { return rewind_commit_count > 0 ? rewind_commit_count : 0; }

void Resume() {
    if (emu_core == nullptr) return;
    if (config_debug.Debug) emu_debug_continue();
    emu_core->SetPaused(false);
}

void Pause() {
    if (emu_core == nullptr) return;
    if (config_debug.Debug)
        emu_debug_break();
    else
        emu_core->SetPaused(true);
}

bool Button(const char* label, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label);
    ImGui::EndDisabled();
    return clicked && enabled;
}

}  // namespace

bool gui_debug_rewind_seek(int n) { return rewind_seek(n); }

void gui_debug_rewind_toolbar() {
    const bool paused = Paused();
    const bool seekable = Seekable();
    const int count = SnapshotCount();
    const int p = Position();
    // The icon font's play, pause, first, previous, next and last glyphs.
    if (paused) {
        if (Button("\xee\x80\xb7##rw", !Unavailable())) Resume();
    } else {
        if (Button("\xee\x80\xb4##rw", !Unavailable())) Pause();
    }
    ImGui::SameLine();
    if (Button("\xee\x81\x85##rw", seekable && p < count - 1)) gui_debug_rewind_seek(count - 1);
    ImGui::SameLine();
    if (Button("\xee\x80\xa0##rw", seekable && p < count - 1)) gui_debug_rewind_seek(p + 1);
    ImGui::SameLine();
    if (Button("\xee\x80\x9f##rw", seekable && rewind_commit_count > 0)) gui_debug_rewind_seek(p - 1);
    ImGui::SameLine();
    if (Button("\xee\x81\x84##rw", seekable && rewind_commit_count > 0) && count > 0 && rewind_base)
        gui_debug_rewind_seek(0);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(paused ? kDebugRed : kDebugGreen));
    ImGui::TextUnformatted(paused ? "    PAUSED" : "    RUNNING");
    ImGui::PopStyleColor();
}

// The timeline's text at snapshot p of C: its age, and its place counted
// from the oldest.
std::string gui_debug_rewind_timeline_text(int p, int count) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1fs ago  (snapshot %d / %d)", rewind_snapshot_age(p), count - p, count);
    return text;
}

void gui_debug_window_rewind() {
    ImGui::SetNextWindowPos(ImVec2(274, 238), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
    const bool open = ImGui::Begin("Rewind", &config_debug.Rewind, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PopStyleVar();
    if (!open) {
        ImGui::End();
        return;
    }
    ImGui::Dummy(ImVec2(280, 0));
    gui_debug_rewind_toolbar();
    ImGui::Spacing();
    ImGui::Spacing();
    ImGui::SetNextItemWidth(-1);
    const int count = SnapshotCount();
    if (!Seekable()) {
        int zero = 0;
        ImGui::BeginDisabled();
        ImGui::SliderInt("##rw_timeline", &zero, 0, 0, count > 0 ? "Pause to scrub" : "No snapshots");
        ImGui::EndDisabled();
    } else {
        int p = Position();
        if (p > count - 1) p = count - 1;
        int value = count - 1 - p;
        const std::string text = gui_debug_rewind_timeline_text(p, count);
        if (ImGui::SliderInt("##rw_timeline", &value, 0, count - 1, text.c_str(), ImGuiSliderFlags_NoInput) &&
            value != count - 1 - p)
            gui_debug_rewind_seek(count - 1 - value);
    }
    ImGui::Spacing();
    ImGui::End();
}
