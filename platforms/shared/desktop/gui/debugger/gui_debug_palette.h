// The debugger windows' named colours, font push and CD position cells: the
// few drawing pieces every debugger window shares.
#pragma once

#include <cstdint>

struct ImFont;

enum DebugColor {
    kDebugWhite,
    kDebugViolet,
    kDebugYellow,
    kDebugCyan,
    kDebugGrey,
    kDebugOrange,
    kDebugGreen,
    kDebugAmber,
    kDebugRed,
    kDebugMagenta,
    kDebugBlue,
    kDebugDimGreen,
    kDebugBrown,
    kDebugDim,
    kDebugBreakpointRow,
    kDebugCurrentRow,
    kDebugCallRow,
    kDebugReturnLine,
    kDebugRowHighlight,
    kDebugColorCount
};

// RGBA 0-255 of a debugger colour in the current theme (Emulator.Theme 1 dark,
// 0 light). Two light-theme entries follow the GUI style, so they need an
// ImGui context; without one they fall back to a fixed grey.
void gui_debug_palette(int color, uint8_t rgba[4]);
// The same as ImGui's packed colour (IM_COL32 layout).
uint32_t gui_debug_color(int color);

// Pushes the font at its own nominal size; a null font pushes the current font
// at the current size. The caller pops it with ImGui::PopFont().
void gui_debug_push_font(ImFont* font);

// Two table cells of a CD position: the sector in white, then sector + lead-in
// offset as MM:SS:FF in orange; "--" twice in grey when not valid.
void gui_debug_msf_cells(uint32_t sector, uint32_t lead_in, bool valid);
