/*
 * Resolves debugger colour numbers to RGBA and draws the small pieces built on them. Each request
 * goes through gui_debug_palette, which picks the dark or light column of one table by the
 * configured theme, or asks the GUI style for two light-theme entries. gui_debug_color packs that
 * result for ImGui, and the CD position cells use it for their text. Nothing is cached, so a theme
 * change shows at the next call.
 */
#include "gui/debugger/gui_debug_palette.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "front/config.h"

namespace {

// {dark, light}; alpha 255. A light value of {0, 0, 0, 0} takes its colour
// from the GUI style (the call row and the return line).
const uint8_t kDebugPalette[kDebugColorCount][2][4] = {
    {{255, 255, 255, 255}, {33, 32, 28, 255}},    // white
    {{173, 130, 255, 255}, {112, 71, 194, 255}},  // violet
    {{255, 230, 13, 255}, {138, 96, 0, 255}},     // yellow
    {{26, 230, 230, 255}, {0, 124, 145, 255}},    // cyan
    {{128, 128, 128, 255}, {105, 100, 93, 255}},  // grey
    {{255, 128, 0, 255}, {196, 77, 0, 255}},      // orange
    {{26, 230, 26, 255}, {23, 130, 59, 255}},     // green
    {{230, 179, 26, 255}, {156, 93, 0, 255}},     // amber
    {{250, 38, 115, 255}, {199, 37, 78, 255}},    // red
    {{255, 128, 245, 255}, {180, 35, 117, 255}},  // magenta
    {{51, 102, 255, 255}, {9, 105, 218, 255}},    // blue
    {{13, 102, 13, 255}, {77, 116, 56, 255}},     // dim green
    {{173, 128, 92, 255}, {135, 80, 44, 255}},    // brown
    {{102, 102, 102, 255}, {105, 100, 93, 255}},  // dim
    {{77, 10, 41, 255}, {246, 205, 216, 255}},    // breakpoint row
    {{77, 64, 0, 255}, {247, 231, 178, 255}},     // current row
    {{26, 26, 26, 255}, {0, 0, 0, 0}},            // call row: hovered header
    {{8, 51, 5, 255}, {0, 0, 0, 0}},              // return line: separator
    {{18, 26, 77, 255}, {215, 229, 250, 255}},    // row highlight
};

// Rounds each style channel from 0..1 to a byte by adding one half before truncating: 0.5 gives
// 128. Alpha is forced to 255, so a translucent style colour comes out opaque like the table's
// entries.
void FromStyle(ImGuiCol col, uint8_t rgba[4]) {
    if (!ImGui::GetCurrentContext()) {
        const uint8_t grey[4] = {200, 200, 200, 255};
        std::memcpy(rgba, grey, 4);
        return;
    }
    const ImVec4 c = ImGui::GetStyle().Colors[col];
    rgba[0] = static_cast<uint8_t>(c.x * 255.0f + 0.5f);
    rgba[1] = static_cast<uint8_t>(c.y * 255.0f + 0.5f);
    rgba[2] = static_cast<uint8_t>(c.z * 255.0f + 0.5f);
    rgba[3] = 255;
}

}  // namespace

// An out-of-range number falls back to white before it can index the table. The two style-backed
// entries must return before the copy, because their light slots hold only zeros.
void gui_debug_palette(int color, uint8_t rgba[4]) {
    if (color < 0 || color >= kDebugColorCount) color = kDebugWhite;
    const bool dark = config_emulator.Theme != 0;
    if (!dark && color == kDebugCallRow) return FromStyle(ImGuiCol_HeaderHovered, rgba);
    if (!dark && color == kDebugReturnLine) return FromStyle(ImGuiCol_Separator, rgba);
    std::memcpy(rgba, kDebugPalette[color][dark ? 0 : 1], 4);
}

uint32_t gui_debug_color(int color) {
    uint8_t c[4];
    gui_debug_palette(color, c);
    return IM_COL32(c[0], c[1], c[2], c[3]);
}

void gui_debug_push_font(ImFont* font) {
    if (!font) {
        ImGui::PushFont(nullptr, 0.0f);
        return;
    }
    ImGui::PushFont(font, font->LegacySize);
}

// Both paths fill exactly two cells, which keeps the caller's later columns aligned.
void gui_debug_msf_cells(uint32_t sector, uint32_t lead_in, bool valid) {
    if (!valid) {
        for (int i = 0; i < 2; ++i) {
            ImGui::TableNextColumn();
            ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(gui_debug_color(kDebugGrey)), "--");
        }
        return;
    }
    ImGui::TableNextColumn();
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(gui_debug_color(kDebugWhite)), "%u", sector);
    // A second has 75 frames and a minute 4500. Sector 16 with a lead-in of 150 gives t = 166,
    // shown as 00:02:16.
    const uint32_t t = sector + lead_in;
    ImGui::TableNextColumn();
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(gui_debug_color(kDebugOrange)), "%02u:%02u:%02u",
                       static_cast<unsigned>(static_cast<uint8_t>(t / 4500)), (t / 75) % 60, t % 75);
}
