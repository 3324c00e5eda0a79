/*
 * Draws the debugger's video windows: register files that can be edited, decoded state of VGA,
 * EGA, CGA and Cirrus cards, and palettes. Each window fetches the card anew, draws a header that
 * copes with no card, and greys the parts that do not fit the card's type. Display code reads a
 * const VideoCard, while edits go out through the setters and the machine's ports. The decoded
 * sections share one label counter, which has to be reset after each table begins. The Cirrus
 * state view begins no window of its own and draws into its caller's.
 */
#include "gui/debugger/gui_debug_video.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "debug/debug_video_viewers.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"
#include "video/video_card.h"

namespace {

// Null without a machine, and VideoView may give null as well, so each window tests the result. It
// is fetched again in each frame and not kept, as the machine can be replaced between frames.
const VideoCard* Card() { return emu_core ? emu_core->VideoView() : nullptr; }

// The scheduler's current time, used to work out the beam position and to read status registers.
// It is 0 when there is no core or no scheduler.
uint64_t Now() { return emu_core && emu_core->SchedulerView() ? emu_core->SchedulerView()->now : 0; }

// Width of n digits in the current font, rounded up to whole pixels: three digits of 7.5 pixels
// give 23. Push the debugger font before calling it, or the columns are sized for another font.
float Digits(float n) { return std::ceil(ImGui::CalcTextSize("0").x * n); }

// The windows that begin themselves: first place and size, rounded corners.
bool BeginWindow(const char* title, bool* open, float x, float y, float w, float h) {
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(w, h), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    const bool visible = ImGui::Begin(title, open);
    // The rounding is read by Begin, so it can be popped at once and does not spread to what is
    // drawn inside. The caller has to call ImGui::End even when this returns false.
    ImGui::PopStyleVar();
    return visible;
}

// Converts 0xAARRGGBB to ImGui's floats and ignores the alpha byte, so 0x00FF8000 comes out as an
// opaque orange of 1.0, 0.502, 0.0.
ImVec4 Argb(uint32_t c) {
    return ImVec4(float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f, 1.0f);
}

// A square swatch one text line high.
void Swatch(const char* id, uint32_t argb) {
    const float side = ImGui::GetTextLineHeight();
    ImGui::ColorButton(id, Argb(argb),
                       ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoDragDrop,
                       ImVec2(side, side));
}

// ---- Setters: the window's rows commit through the machine's ports -------------

void SetSequencer(uint16_t id, uint8_t value, void*) {
    // The setters share one signature so that a register row can take any of them as its
    // DebugSetter8. The ports are taken from emu_core at the moment of the edit, so no pointer to
    // the machine is held between frames.
    debug_video_set_sequencer(debug_video_core_ports(emu_core), uint8_t(id), value);
}
void SetGraphics(uint16_t id, uint8_t value, void*) {
    debug_video_set_graphics(debug_video_core_ports(emu_core), uint8_t(id), value);
}
void SetCrtc(uint16_t id, uint8_t value, void*) {
    debug_video_set_crtc(debug_video_core_ports(emu_core), uint8_t(id), value);
}
void SetAttribute(uint16_t id, uint8_t value, void*) {
    debug_video_set_attribute(debug_video_core_ports(emu_core), uint8_t(id), value);
}
void Set6845(uint16_t id, uint8_t value, void*) {
    debug_video_set_6845(debug_video_core_ports(emu_core), uint8_t(id), value);
}
void SetCgaPort(uint16_t id, uint8_t value, void*) {
    // Here id is a small port number and not a register index: the CGA window passes 0 for the
    // mode port 3D8h and 1 for the colour port 3D9h.
    debug_video_set_cga_port(debug_video_core_ports(emu_core), uint8_t(id), value);
}
void SetMiscOutput(uint16_t id, uint8_t value, void*) {
    debug_video_set_misc_output(debug_video_core_ports(emu_core), uint8_t(id), value);
}

// ---- Register tables ------------------------------------------------------------

void RegisterCaption(const char* caption, int index, const char* suffix) {
    gui_debug_text(kDebugCyan, "%s", caption);
    // A negative index marks a group with no index register, such as the general VGA ports, and
    // leaves that part of the caption out.
    if (index >= 0) {
        ImGui::SameLine();
        gui_debug_text(kDebugGrey, "INDEX $%02X%s", index, suffix);
    }
    ImGui::Separator();
}

// Begins the four-column table that RegisterRow fills: name, description, hex value and bits. On
// false nothing was begun, so the caller must then skip both the rows and EndTable.
bool RegisterTableBegin(const char* id) {
    const ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
    if (!ImGui::BeginTable(id, 4, flags)) return false;
    for (float w : {4.0f, 11.0f, 3.0f, 9.0f})
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, Digits(w));
    return true;
}

// Draws one register as an editable hex byte followed by its bits. The name also serves as the
// ImGui ID of the editor, so it must be unique within a table. Status and identification rows pass
// a null setter because they have nothing to commit to. The index is handed to the setter as its
// id.
void RegisterRow(const char* name, const char* description, uint8_t index, uint8_t value, bool selected,
                 DebugSetter8 setter) {
    ImGui::TableNextRow();
    if (selected) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, gui_debug_color(kDebugRowHighlight));
    ImGui::TableNextColumn();
    gui_debug_text(kDebugCyan, "%s", name);
    ImGui::TableNextColumn();
    gui_debug_text(kDebugViolet, "%s", description);
    ImGui::TableNextColumn();
    ImGui::PushID(name);
    gui_debug_edit_hex8(index, value, setter, nullptr, 0);
    ImGui::PopID();
    ImGui::TableNextColumn();
    gui_debug_bits_text(value, 1, kDebugGrey, false);
}

// Registers first..first+count-1 of a file, named prefix + index.
void RegisterFile(const char* id, const char* prefix, const char* const* names, int first, int count,
                  const uint8_t* values, int selected, DebugSetter8 setter) {
    if (!RegisterTableBegin(id)) return;
    for (int i = 0; i < count; ++i) {
        // The two arrays are indexed differently: values by the real register number, names from
        // 0. With first 0x19 and i = 0 the row is CR19, described by names[0] and showing
        // values[0x19]. The selected index is compared with the real number too.
        const int r = first + i;
        char name[8];
        std::snprintf(name, sizeof name, "%s%02X", prefix, r);
        RegisterRow(name, names[i], uint8_t(r), values[r], r == selected, setter);
    }
    ImGui::EndTable();
}

// Bit 0 of the miscellaneous output register moves the CRTC ports between the colour address 3D4h
// and the monochrome address 3B4h.
const char* CrtcCaption(const VideoCard& v) { return (v.misc_output & 1) ? "CRTC 3D4h" : "CRTC 3B4h"; }

// A window's card header with no machine at all.
void Header(const VideoCard* v, const char* mode) { gui_debug_video_card_header(v, mode); }

// Begins a table of three label and value pairs per row. After a true result call NewRow before
// the first Label, and EndTable at the end.
bool SectionTable(const char* id) {
    const ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
    if (!ImGui::BeginTable(id, 6, flags)) return false;
    gui_debug_video_section_columns();
    return true;
}

void Caption(const char* text, bool first) {
    if (!first) ImGui::NewLine();
    gui_debug_text(kDebugCyan, "%s", text);
    ImGui::Separator();
}

// One label and its value cell; a new row starts at every third label.
int cell_in_row = 0;
// Leaves the cursor in the value cell, where the caller must draw the value. The counter is shared
// by the section tables and knows nothing of which one is open: if the last table ended after four
// labels and NewRow were forgotten, the next would start without a TableNextRow.
void Label(const char* label) {
    if (cell_in_row % 3 == 0) ImGui::TableNextRow();
    ++cell_in_row;
    ImGui::TableNextColumn();
    gui_debug_text(kDebugViolet, "%s", label);
    ImGui::TableNextColumn();
}
// Resets the counter only; the row itself is started by the next Label.
void NewRow() { cell_in_row = 0; }
void Dash() { gui_debug_text(kDebugGrey, "--"); }

// ---- Cells the VGA and CGA windows share ---------------------------------------

enum SharedCell {
    kRunning,
    kFrame,
    kDisplaySize,
    kDotClock,
    kLineRate,
    kRefresh,
    kLineDots,
    kLines,
    kActive,
    kRetrace,
    kBeamLine,
    kBeamDot,
    kDisplayEnable,
    kBeamRetrace,
    kRowScan
};

// Label and value of each cell in turn; rates read "--" while the signal
// is stopped.
void Cells(const VideoCard& v, const DebugVideoBeam& beam, std::initializer_list<SharedCell> cells) {
    // Indexed by the SharedCell value, so the two lists must keep the same order and length. Some
    // texts repeat because the same word names a timing value in one section and a beam value in
    // another: LINE is both kLineDots and kBeamLine.
    static const char* const kLabels[] = {"RUNNING", "FRAME", "DISPLAY",    "DOT CLOCK", "LINE RATE",
                                          "REFRESH", "LINE",  "LINES",      "ACTIVE",    "RETRACE",
                                          "LINE",    "DOT",   "DISPLAY EN", "RETRACE",   "ROW SCAN"};
    for (SharedCell cell : cells) {
        Label(kLabels[cell]);
        const bool rate = cell == kDotClock || cell == kLineRate || cell == kRefresh;
        // Besides showing a dash for a stopped signal, this keeps the line rate below from
        // dividing by zero dots.
        if (rate && (!v.signal || v.dots_per_line == 0)) {
            Dash();
            continue;
        }
        switch (cell) {
            case kRunning: gui_debug_on_off(v.signal != 0); break;
            case kFrame: ImGui::Text("%ux%u", v.frame_width, v.frame_height); break;
            case kDisplaySize: ImGui::Text("%ux%u", v.display_width, v.display_height); break;
            case kDotClock: gui_debug_text(kDebugOrange, "%.3f MHz", v.dot_clock / 1e6); break;
            case kLineRate:
                // Dots per second over dots per line, in kHz: 25,175,000 Hz with 800 dots gives
                // 31.47 kHz.
                gui_debug_text(kDebugOrange, "%.2f kHz", v.dot_clock / 1e6 * 1000.0 / v.dots_per_line);
                break;
            case kRefresh: gui_debug_text(kDebugOrange, "%.2f Hz", debug_video_refresh_hz(v)); break;
            case kLineDots: ImGui::Text("%u DOTS", v.dots_per_line); break;
            case kLines: ImGui::Text("%u", v.lines_per_frame); break;
            case kActive: ImGui::Text("%u", v.display_lines); break;
            case kRetrace: ImGui::Text("%u-%u", v.vretrace_start, v.vretrace_end); break;
            case kBeamLine: ImGui::Text("%llu", static_cast<unsigned long long>(beam.line)); break;
            case kBeamDot: ImGui::Text("%llu", static_cast<unsigned long long>(beam.dot)); break;
            // Bit 0 of the status is set while the display is off, hence the inverted test. Bit 3,
            // used for the next cell, is set during vertical retrace and is shown as it is.
            case kDisplayEnable: gui_debug_on_off((beam.status & 1) == 0); break;
            case kBeamRetrace: gui_debug_on_off((beam.status & 8) != 0); break;
            case kRowScan: ImGui::Text("%u", v.row_scan); break;
        }
    }
}

// ---- VGA window sections ---------------------------------------------------------

void VgaDisplay(const VideoCard& v, bool has_vga) {
    Caption(has_vga ? "DISPLAY" : "NO VGA", true);
    if (!SectionTable("##vga_display")) return;
    NewRow();
    // A default beam is enough, as none of the cells requested in this section reads it.
    const DebugVideoBeam beam;
    const uint8_t* sr = v.seq_regs;
    // The picture shows only if all four conditions hold: the screen-off bit in SR01 is clear,
    // both reset bits in SR00 are set, sync is enabled by bit 7 of CR17, and bit 5 of the
    // attribute index has handed the palette to the display. Otherwise BLANK reads YES.
    const bool shown =
        (sr[1] & 0x20) == 0 && (sr[0] & 3) == 3 && (v.crtc_regs[0x17] & 0x80) != 0 && (v.attr_index & 0x20) != 0;
    Cells(v, beam, {kRunning});
    Label("BLANK");
    gui_debug_text(shown ? kDebugGrey : kDebugYellow, "%s", shown ? "NO" : "YES");
    Label("BLOCK");
    ImGui::TextUnformatted((v.misc_output & 1) ? "3Dx COLOR" : "3Bx MONO");
    Cells(v, beam, {kFrame, kDisplaySize});
    Label("OVERSCAN");
    // The border colour is an indirection: attribute register 11h holds an index, which is looked
    // up in the masked colours.
    Swatch("##overscan", v.masked_colours[v.attr_regs[0x11]]);
    Cells(v, beam, {kDotClock, kLineRate, kRefresh, kLineDots, kLines, kActive, kRetrace});
    ImGui::EndTable();
}

void VgaBeam(const VideoCard& v) {
    Caption("BEAM", false);
    if (!SectionTable("##vga_beam")) return;
    NewRow();
    const DebugVideoBeam beam = debug_video_beam(v, Now());
    Cells(v, beam, {kBeamLine, kBeamDot});
    Label("VERT IRQ");
    gui_debug_text(v.vint_pending ? kDebugYellow : kDebugGrey, "%s", v.vint_pending ? "PENDING" : "CLEAR");
    Cells(v, beam, {kDisplayEnable, kBeamRetrace});
    Label("IRQ OUT");
    // The bit disables the vertical interrupt when set, so a clear bit 5 of CR11 reads as ON.
    gui_debug_on_off((v.crtc_regs[0x11] & 0x20) == 0);
    ImGui::EndTable();
}

void VgaScanout(const VideoCard& v) {
    Caption("SCANOUT", false);
    if (!SectionTable("##vga_scanout")) return;
    NewRow();
    const uint8_t* c = v.crtc_regs;
    Label("START");
    // START is worked out from the registers by the helper, while LATCHED below is the card's own
    // start_address field, so the two can differ.
    ImGui::Text("$%04X", debug_video_start_address(v));
    Label("LATCHED");
    ImGui::Text("$%04X", v.start_address);
    Label("OFFSET");
    ImGui::Text("%u", c[0x13]);
    Label("ADDRESS");
    ImGui::Text("$%04X", v.row_address & 0xFFFF);
    Label("ROW SCAN");
    ImGui::Text("%u", v.row_scan);
    Label("LINE CMP");
    // Line compare has ten bits in three registers: eight in CR18, bit 8 from bit 4 of CR07 and
    // bit 9 from bit 6 of CR09. With CR18 at FF and both extra bits set the result is 1023.
    ImGui::Text("%u", c[0x18] | ((c[0x07] & 0x10u) << 4) | ((c[0x09] & 0x40u) << 3));
    Label("PIXEL PAN");
    ImGui::Text("%u", v.attr_regs[0x13]);
    Label("BYTE PAN");
    ImGui::Text("%u", (c[0x08] >> 5) & 3u);
    Label("CURSOR");
    // The cursor position includes the skew from bits 5 and 6 of CR0B: CR0E 07, CR0F CF and a skew
    // of 1 show $07D0. The sum is cut to 16 bits. The two numbers after it are the first and last
    // scan line, without the control bits stored above them.
    ImGui::Text("$%04X %u-%u", (c[0x0E] * 256u + c[0x0F] + ((c[0x0B] >> 5) & 3u)) & 0xFFFF, c[0x0A] & 0x1Fu,
                c[0x0B] & 0x1Fu);
    ImGui::EndTable();
}

void VgaMemory(const VideoCard& v) {
    static const char* const kWindows[4] = {"A0000 128K", "A0000 64K", "B0000 32K", "B8000 32K"};
    Caption("VIDEO MEMORY", false);
    if (!SectionTable("##vga_memory")) return;
    NewRow();
    Label("WINDOW");
    // Bits 2 and 3 of GR06 choose the window: 0E gives entry 3, B8000 32K. The text turns grey
    // when bit 1 of the miscellaneous output register is clear, as the processor then has no
    // access to video memory.
    gui_debug_text((v.misc_output & 2) ? kDebugWhite : kDebugGrey, "%s", kWindows[(v.gfx_regs[6] >> 2) & 3]);
    Label("LATCH");
    ImGui::Text("$%08X", v.latch);
    Label("MAP MASK");
    ImGui::Text("$%X", v.seq_regs[2]);
    Label("CHAIN-4");
    gui_debug_on_off((v.seq_regs[4] & 8) != 0);
    Label("ODD/EVEN");
    // This bit works the other way round from chain-4: odd/even addressing is on while bit 2 is
    // clear. SR04 at 0E therefore shows CHAIN-4 ON and ODD/EVEN OFF.
    gui_debug_on_off((v.seq_regs[4] & 4) == 0);
    Label("DIRECT");
    gui_debug_on_off(v.direct_window_bytes != 0);
    Label("WRITE MODE");
    ImGui::Text("%u", v.gfx_regs[5] & 3u);
    Label("READ MODE");
    ImGui::Text("%u", (v.gfx_regs[5] >> 3) & 1u);
    ImGui::EndTable();
}

void VgaEga(const VideoCard& v) {
    static const char* const kMux[4] = {"R, B", "b, G", "r, g", "NONE"};
    Caption(v.is_ega ? "EGA" : "NO EGA", false);
    if (!SectionTable("##vga_ega")) return;
    NewRow();
    Label("MONITOR");
    ImGui::TextUnformatted((v.misc_output & 0x80) ? "350 LINES" : "200 LINES");
    Label("SWITCHES");
    // The switch setting is fixed text, the value 9 and its four binary digits, and is not read
    // from the card.
    ImGui::Text("%X (%d%d%d%d)", 9, 1, 0, 0, 1);
    Label("SENSE");
    // The clock select bits also choose which switch is sensed, in reverse order: 0 reads switch 4
    // and 3 reads switch 1.
    ImGui::Text("SWITCH %d", 4 - ((v.misc_output >> 2) & 3));
    Label("STATUS MUX");
    ImGui::TextUnformatted(kMux[(v.attr_regs[0x12] >> 4) & 3]);
    Label("GR POS 1");
    ImGui::Text("%u", v.ega_position[0]);
    Label("GR POS 2");
    ImGui::Text("%u", v.ega_position[1]);
    ImGui::EndTable();
}

// ---- CGA window sections ---------------------------------------------------------

void CgaDisplay(const VideoCard& v, bool is_cga) {
    Caption(is_cga ? "DISPLAY" : "NO CGA", true);
    if (!SectionTable("##cga_display")) return;
    NewRow();
    const DebugVideoBeam beam;
    Cells(v, beam, {kRunning});
    Label("VIDEO");
    gui_debug_on_off((v.cga_mode & 8) != 0);
    Label("OUTPUT");
    ImGui::TextUnformatted(is_cga && v.composite ? "COMPOSITE" : "RGB");
    Cells(v, beam, {kFrame, kDisplaySize, kRefresh, kLineRate, kLineDots, kRetrace, kLines, kActive});
    ImGui::EndTable();
}

void CgaBeam(const VideoCard& v) {
    Caption("BEAM", false);
    if (!SectionTable("##cga_beam")) return;
    NewRow();
    const DebugVideoBeam beam = debug_video_beam(v, Now());
    Cells(v, beam, {kBeamLine, kBeamDot});
    Label("ADDRESS");
    // The 6845 has 14 address bits, so the running address is cut to 3FFFh here, against 16 bits
    // in the VGA section.
    ImGui::Text("$%04X", v.row_address & 0x3FFF);
    Cells(v, beam, {kDisplayEnable, kBeamRetrace, kRowScan});
    ImGui::EndTable();
}

void Cga6845(const VideoCard& v) {
    static const char* const kBlink[4] = {"BLINK", "OFF", "BLINK", "BLINK"};
    Caption("6845", false);
    if (!SectionTable("##cga_6845")) return;
    NewRow();
    // Stands in when the card has no 6845, so the greyed section can still be drawn. It has to
    // outlive r, which may point into it.
    const Crtc6845 none;
    const uint8_t* r = (v.crtc6845 ? *v.crtc6845 : none).regs;
    Label("H TOTAL");
    // The chip stores totals less one, so one is added here, to V TOTAL and to the lines per row:
    // R0 at 113 is 114 characters and R9 at 7 is 8 lines. The displayed counts and sync positions
    // are stored as they are and get no correction.
    ImGui::Text("%u CHARS", r[0] + 1u);
    Label("H DISPLAY");
    ImGui::Text("%u CHARS", r[1]);
    Label("H SYNC");
    ImGui::Text("%u, %u WIDE", r[2], r[3]);
    Label("V TOTAL");
    ImGui::Text("%u ROWS + %u", r[4] + 1u, r[5]);
    Label("V DISPLAY");
    ImGui::Text("%u ROWS", r[6]);
    Label("V SYNC");
    ImGui::Text("ROW %u", r[7]);
    Label("ROW");
    ImGui::Text("%u LINES", r[9] + 1u);
    Label("START");
    ImGui::Text("$%04X", r[12] * 256u + r[13]);
    Label("CURSOR");
    ImGui::Text("$%04X", r[14] * 256u + r[15]);
    Label("SCANS");
    ImGui::Text("%u-%u %s", r[10] & 0x1Fu, r[11], kBlink[(r[10] >> 5) & 3]);
    ImGui::EndTable();
}

void CgaRegisters(const VideoCard& v) {
    char caption[40];
    std::snprintf(caption, sizeof caption, "MODE $%02X, COLOR $%02X", v.cga_mode, v.cga_colour);
    Caption(caption, false);
    if (!SectionTable("##cga_registers")) return;
    NewRow();
    const uint8_t m = v.cga_mode, c = v.cga_colour;
    Label("80 COLUMNS");
    gui_debug_on_off(m & 1);
    Label("GRAPHICS");
    gui_debug_on_off(m & 2);
    Label("640X200");
    gui_debug_on_off(m & 0x10);
    Label("B&W");
    gui_debug_on_off(m & 4);
    Label("BLINK");
    gui_debug_on_off(m & 0x20);
    Label("INTENSE");
    gui_debug_on_off(c & 0x10);
    Label("COLOR");
    Swatch("##cga_color", v.cga_colours[c & 15]);
    Label("PALETTE");
    ImGui::Text("%u", (c >> 5) & 1u);
    ImGui::EndTable();
}

// ---- Palettes --------------------------------------------------------------------

void PaletteHeader() {
    ImGui::TableNextRow();
    // The empty first cell lies above the column of row labels, so that the digits 0 to F line up
    // with the swatches.
    ImGui::TableNextColumn();
    for (int i = 0; i < 16; ++i) {
        ImGui::TableNextColumn();
        gui_debug_text(kDebugOrange, " %X", i);
    }
}

void PaletteSwatch(int index, uint32_t colour, const uint8_t* dac) {
    // The swatches of a table all use the same label, so the index has to be pushed as an ID to
    // tell them apart.
    ImGui::PushID(index);
    const float side = ImGui::GetFrameHeight();
    ImGui::ColorButton("##color", Argb(colour),
                       ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoDragDrop,
                       ImVec2(side, side));
    if (ImGui::IsItemHovered() && ImGui::BeginTooltip()) {
        gui_debug_text(kDebugCyan, "INDEX $%02X", index);
        // dac points to the three raw component bytes of this entry. Callers pass null where there
        // are none to show, and the tooltip then has only the final colour.
        if (dac) ImGui::Text("R $%02X  G $%02X  B $%02X", dac[0], dac[1], dac[2]);
        ImGui::Text("RGB888 #%06X", colour & 0xFFFFFF);
        ImGui::EndTooltip();
    }
    ImGui::PopID();
}

bool PaletteTableBegin(const char* id) {
    // Begins a table of one label column and sixteen swatch columns and draws its header row. The
    // swatch columns have the frame height as width, which is also the side of a swatch. As with
    // the other tables, EndTable is due only after true.
    if (!ImGui::BeginTable(id, 17, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX)) return false;
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("00").x);
    for (int i = 0; i < 16; ++i)
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, ImGui::GetFrameHeight());
    PaletteHeader();
    return true;
}

void PaletteTop(const VideoCard& v) {
    // The tests go from CGA to EGA, and what is left is treated as a VGA with a DAC. PaletteTables
    // tells the cards apart by the same flags.
    if (v.is_cga) {
        gui_debug_text(kDebugViolet, "COLOR");
        ImGui::SameLine();
        ImGui::Text("$%02X", v.cga_colour);
        ImGui::SameLine();
        gui_debug_text(kDebugViolet, " OUTPUT");
        ImGui::SameLine();
        ImGui::TextUnformatted(v.composite ? "COMPOSITE" : "RGB");
    } else if (v.is_ega) {
        gui_debug_text(kDebugViolet, "MONITOR");
        ImGui::SameLine();
        ImGui::TextUnformatted((v.misc_output & 0x80) ? "350 LINES, 64 COLORS" : "200 LINES, 16 COLORS");
    } else {
        gui_debug_text(kDebugViolet, "PEL MASK");
        ImGui::SameLine();
        ImGui::Text("$%02X", v.pixel_mask);
        ImGui::SameLine();
        gui_debug_text(kDebugViolet, " ADDRESS");
        ImGui::SameLine();
        ImGui::Text("$%02X", v.dac_index);
        ImGui::SameLine();
        gui_debug_text(kDebugViolet, " INDEX");
        ImGui::SameLine();
        ImGui::Text("$%02X", v.dac_write_index);
    }
}

void PaletteTables(const VideoCard& v) {
    // A CGA has one fixed set of sixteen colours, so it gets its own single tab and returns. Other
    // cards get the sixteen attribute colours and, in a second tab, the full table of 256.
    if (v.is_cga) {
        if (!ImGui::BeginTabBar("##cga_palette_tabs")) return;
        if (ImGui::BeginTabItem("IRGB")) {
            if (PaletteTableBegin("##palette_cga")) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                for (int i = 0; i < 16; ++i) {
                    ImGui::TableNextColumn();
                    PaletteSwatch(i, v.cga_colours[i], nullptr);
                }
                ImGui::EndTable();
            }
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
        return;
    }
    if (!ImGui::BeginTabBar("##palette_tabs")) return;
    if (ImGui::BeginTabItem("ATTRIBUTE")) {
        if (PaletteTableBegin("##palette_attribute")) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            for (int i = 0; i < 16; ++i) {
                ImGui::TableNextColumn();
                PaletteSwatch(i, v.attr_colours[i], nullptr);
            }
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            gui_debug_text(kDebugViolet, "AR");
            for (int i = 0; i < 16; ++i) {
                ImGui::TableNextColumn();
                // These are the raw attribute registers under their swatches: the value is the
                // index, and the swatch above is the colour from attr_colours.
                ImGui::Text("%02X", v.attr_regs[i]);
            }
            ImGui::EndTable();
        }
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(v.is_ega ? "MONITOR" : "DAC")) {
        if (PaletteTableBegin("##palette_dac")) {
            for (int r = 0; r < 16; ++r) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                gui_debug_text(kDebugOrange, "%02X", r * 16);
                for (int i = r * 16; i < r * 16 + 16; ++i) {
                    ImGui::TableNextColumn();
                    // A DAC entry is three bytes long, so entry 41h starts at byte 195. An EGA has
                    // no DAC and passes null. The row label is the index of the first swatch in
                    // the row: r = 3 reads 30.
                    PaletteSwatch(i, v.dac_colours[i], v.is_ega ? nullptr : v.dac + 3 * i);
                }
            }
            ImGui::EndTable();
        }
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

// ---- Cirrus Logic sections ------------------------------------------------------

void CirrusExtensions(const VideoCard& v, bool is_cirrus) {
    Caption(is_cirrus ? "CIRRUS" : "NO CIRRUS", true);
    if (!SectionTable("##vga_cirrus")) return;
    NewRow();
    const uint8_t* sr = v.seq_regs;
    const uint8_t* cr = v.crtc_regs;
    // The Cirrus extension registers count as unlocked when SR06 holds 12h. The test for the card
    // comes first because the same number in another card's SR06 would mean nothing.
    const bool unlocked = is_cirrus && sr[6] == 0x12;
    Label("EXTENSIONS");
    gui_debug_text(unlocked ? kDebugGreen : kDebugGrey, "%s", unlocked ? "UNLOCKED" : "LOCKED");
    Label("EXT MODE");
    gui_debug_on_off(v.extended_mode != 0);
    Label("SR07");
    ImGui::Text("$%02X", sr[7]);
    Label("PIXEL PATH");
    ImGui::Text("%u", (sr[7] >> 1) & 7u);
    Label("APERTURE");
    if (v.linear_base)
        ImGui::Text("$%08X", v.linear_base);
    else
        gui_debug_text(kDebugGrey, "OFF");
    Label("APERT MB");
    ImGui::Text("%u", (sr[7] >> 4) & 15u);
    // Bits 2 and 3 of the miscellaneous output register choose one of the four clocks. All four
    // are listed, and the chosen one is drawn in orange.
    const uint32_t selected = (v.misc_output >> 2) & 3u;
    for (uint32_t n = 0; n < 4; ++n) {
        char label[8];
        std::snprintf(label, sizeof label, "VCLK%u", n);
        Label(label);
        gui_debug_text(n == selected ? kDebugOrange : kDebugWhite, "%.3f MHz", debug_cirrus_vclk(v, n) / 1e6);
    }
    const bool dual = (v.gfx_regs[0x0B] & 1) != 0;
    Label("BANK 0");
    ImGui::Text("$%05X", v.bank0_offset);
    Label("BANK 1");
    // In dual page mode the second bank is shown with 8000h added to its stored offset, so a
    // stored 10000h reads $18000. In single page mode bank 0 is repeated in grey, since bank 1 has
    // no setting of its own in effect.
    if (dual)
        ImGui::Text("$%05X", v.bank1_offset + 0x8000u);
    else
        gui_debug_text(kDebugGrey, "$%05X", v.bank0_offset);
    Label("DUAL PAGE");
    gui_debug_on_off(dual);
    Label("WIDE COUNT");
    gui_debug_on_off(v.extended_wrap != 0);
    Label("HIDDEN DAC");
    ImGui::Text("$%02X", v.hidden_dac);
    // Bit 4 of CR1B supplies a ninth bit on a Cirrus card; on others it is ignored. CR1B at 10h
    // with CR13 at 40h gives 320, which at 8 bytes a unit is 2560 bytes per line.
    const uint32_t offset = is_cirrus ? ((((cr[0x1B] >> 4) & 1u) << 8) | cr[0x13]) : cr[0x13];
    Label("EXT OFFSET");
    ImGui::Text("%u (%u B)", offset, offset * 8);
    Label("FORMAT");
    gui_debug_text(kDebugBlue, "%s", debug_cirrus_format_name(v.pixel_format));
    Label("EXT START");
    ImGui::Text("$%05X", debug_video_start_address(v));
    ImGui::EndTable();
}

void CirrusBitBlt(const VideoCard& v) {
    Caption("BITBLT", false);
    if (!SectionTable("##vga_cirrus_blt")) return;
    NewRow();
    const uint8_t* gr = v.gfx_regs;
    const bool waiting = v.blt_active != 0;
    uint32_t fed = 0;
    uint64_t needed = 0;
    debug_cirrus_blt_progress(v, &fed, &needed);
    Label("STATE");
    // Waiting for data from the processor is tested before the busy bit, so a blit that is both is
    // shown as WAITING CPU. The same flag decides whether LINE and BYTES FED are drawn in white or
    // grey.
    if (waiting)
        gui_debug_text(kDebugYellow, "WAITING CPU");
    else if (gr[0x31] & 1)
        gui_debug_text(kDebugOrange, "BUSY");
    else
        gui_debug_text(kDebugGrey, "IDLE");
    Label("GR31");
    ImGui::Text("$%02X", gr[0x31]);
    Label("MODE");
    ImGui::Text("$%02X", gr[0x30]);
    Label("ROP");
    ImGui::Text("$%02X", gr[0x32]);
    Label("SIZE");
    ImGui::Text("%ux%u", v.BltWidth(), v.BltHeight());
    Label("PIXEL");
    ImGui::Text("%u BYTES", v.BltBytesPerPixel());
    Label("SOURCE");
    // The argument is the number of the first graphics register of the field: the source address
    // starts at GR2C and the destination at GR28, the source pitch at GR26 and the destination
    // pitch at GR24.
    ImGui::Text("$%06X", v.BltAddress(0x2C));
    Label("SRC PITCH");
    ImGui::Text("%u", v.BltPitch(0x26));
    Label("LINE");
    gui_debug_text(waiting ? kDebugWhite : kDebugGrey, "%u", v.blt_row);
    Label("DEST");
    ImGui::Text("$%06X", v.BltAddress(0x28));
    Label("DST PITCH");
    ImGui::Text("%u", v.BltPitch(0x24));
    Label("BYTES FED");
    gui_debug_text(waiting ? kDebugWhite : kDebugGrey, "%u/%llu", fed, static_cast<unsigned long long>(needed));
    Label("STARTED");
    ImGui::Text("%u", v.blt_count);
    Label("HANDLERS");
    gui_debug_on_off(v.direct_map_suspended != 0);
    Label("REMAPS");
    ImGui::Text("%u", v.last_remap_count);
    Label("FRAME COPY");
    ImGui::Text("%u", v.last_blt_copy_count);
    Label("FRAME PAT");
    ImGui::Text("%u", v.last_blt_pattern_count);
    Label("FRAME EXP");
    ImGui::Text("%u", v.last_blt_expand_count);
    Label("FRAME CPU");
    ImGui::Text("%u", v.last_blt_cpu_count);
    ImGui::EndTable();
}

uint32_t ExtendedColour(const VideoCard& v, int entry) {
    // Widens a 6-bit component to 8 bits by repeating its top two bits at the bottom, so that full
    // scale stays full scale: 3F becomes FF, and 20 becomes 82.
    auto widen = [](uint32_t c) { return ((c << 2) | (c >> 4)) & 0xFF; };
    const uint8_t* d = v.ext_dac + 3 * entry;
    return 0xFF000000u | (widen(d[0]) << 16) | (widen(d[1]) << 8) | widen(d[2]);
}

// Lists the hardware cursor's state and beside it draws its pattern, read straight from video
// memory and enlarged. The cursor's two colours are entries 0 and 15 of the separate ext_dac table
// and not of the normal palette.
void CirrusCursor(const VideoCard& v) {
    Caption("HARDWARE CURSOR", false);
    const uint32_t s = debug_cirrus_cursor_size(v);
    const uint32_t a = debug_cirrus_cursor_pattern(v);
    const uint32_t background = ExtendedColour(v, 0), foreground = ExtendedColour(v, 15);
    const ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
    if (ImGui::BeginTable("##vga_cirrus_cursor", 4, flags)) {
        for (float w : {10.0f, 12.0f, 10.0f, 11.0f})
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, Digits(w));
        cell_in_row = 0;
        // Does the work of Label for a table with two pairs per row. It uses the same counter,
        // which is why that is reset just above.
        auto pair = [](const char* label) {
            if (cell_in_row % 2 == 0) ImGui::TableNextRow();
            ++cell_in_row;
            ImGui::TableNextColumn();
            gui_debug_text(kDebugViolet, "%s", label);
            ImGui::TableNextColumn();
        };
        pair("ENABLED");
        gui_debug_on_off(v.seq_regs[0x12] & 1);
        pair("SIZE");
        ImGui::Text("%ux%u", s, s);
        pair("X");
        ImGui::Text("%u", v.cursor_x);
        pair("Y");
        ImGui::Text("%u", v.cursor_y);
        pair("PATTERN");
        ImGui::Text("$%06X", a);
        pair("COLORS");
        Swatch("##cursor_color0", background);
        ImGui::SameLine();
        Swatch("##cursor_color1", foreground);
        ImGui::EndTable();
    }
    ImGui::SameLine(0, 16);
    // Cursors of 32 and of 64 pixels both come out as a picture 128 screen pixels wide.
    const float cell = s == 64 ? 2.0f : 4.0f;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The two sizes are stored differently. At 64 pixels a row has 16 bytes, 8 of plane 0 and then
    // 8 of plane 1. At 32 pixels a row has 4 bytes, and plane 1 follows as a block after the 32 x
    // 4 = 128 bytes of plane 0.
    const uint32_t row_bytes = s == 64 ? 16 : 4, plane1 = s == 64 ? 8 : 128;
    const ImU32 dark = IM_COL32(38, 38, 38, 255), magenta = IM_COL32(255, 0, 255, 255);
    auto packed = [](uint32_t argb) { return IM_COL32((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, 255); };
    // Wraps reads at the end of video memory. Masking this way works only for a size that is a
    // power of two.
    const uint32_t mask = v.vram_size ? v.vram_size - 1 : 0;
    for (uint32_t r = 0; r < s; ++r) {
        for (uint32_t x = 0; x < s; ++x) {
            ImU32 colour = dark;
            // On a card that is not a Cirrus video memory is not read here, and the grid stays
            // dark.
            if (v.is_cirrus) {
                const uint32_t at = a + r * row_bytes + x / 8;
                // The highest bit of a byte is the leftmost pixel: x = 10 lies in byte 1 of the
                // row, bit 5.
                const uint32_t bit = 7 - (x & 7);
                const bool p0 = (v.vram[at & mask] >> bit) & 1;
                const bool p1 = (v.vram[(at + plane1) & mask] >> bit) & 1;
                // Plane 1 decides whether the pixel has a cursor colour, and plane 0 then picks
                // foreground or background. With plane 1 clear neither applies; plane 0 set is
                // marked in magenta, and both clear stays dark.
                colour = p1 ? packed(p0 ? foreground : background) : (p0 ? magenta : dark);
            }
            const ImVec2 a0(origin.x + x * cell, origin.y + r * cell);
            draw->AddRectFilled(a0, ImVec2(a0.x + cell, a0.y + cell), colour);
        }
    }
    // Shapes added to the draw list take no room in the layout, so an empty item of the same size
    // reserves it. Without it the window would not count the picture in its content size.
    ImGui::Dummy(ImVec2(s * cell, s * cell));
}

}  // namespace

// The functions from here to gui_debug_video_dash only open the helpers above to other source
// files, which cannot reach names in the unnamed namespace.
uint64_t gui_debug_video_now() { return Now(); }
float gui_debug_video_digits(float n) { return Digits(n); }
bool gui_debug_video_begin(const char* title, bool* open, float x, float y, float w, float h) {
    return BeginWindow(title, open, x, y, w, h);
}
void gui_debug_video_caption(const char* text, bool first) { Caption(text, first); }
void gui_debug_video_dash() { Dash(); }

void gui_debug_on_off(bool on) { gui_debug_text(on ? kDebugGreen : kDebugGrey, "%s", on ? "ON" : "OFF"); }

// Sets up three pairs of label and value columns, so it must be called right after beginning a
// table of six columns. Digits measures the current font, so the debugger font must be active.
void gui_debug_video_section_columns() {
    for (float w : {10.0f, 12.0f, 10.0f, 11.0f, 10.0f, 11.0f})
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, Digits(w));
}

// Both arguments may be null, and each then shows a dash in its own row: a card of the wrong type
// for a window still has its name shown, but no mode.
void gui_debug_video_card_header(const VideoCard* card, const char* mode) {
    if (!ImGui::BeginTable("##video_card", 2, ImGuiTableFlags_SizingFixedFit)) return;
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, Digits(10));
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch);
    gui_debug_label_row("CARD");
    if (card)
        gui_debug_text(kDebugWhite, "%s, %u KB", debug_video_card_name(*card), card->vram_size / 1024);
    else
        gui_debug_text(kDebugGrey, "--");
    gui_debug_label_row("MODE");
    if (mode)
        gui_debug_text(kDebugBlue, "%s", mode);
    else
        gui_debug_text(kDebugGrey, "--");
    ImGui::EndTable();
}

void gui_debug_window_vga_registers() {
    if (BeginWindow("VGA Registers", &config_debug.VGARegisters, 197, 139, 677, 530)) {
        gui_debug_push_font(gui_module().debugger_font);
        const VideoCard* v = Card();
        Header(v, v && !v->is_cga ? debug_vga_memory_mode_name(*v) : nullptr);
        // The disabled scope is opened and closed whether or not there is a card, so the two calls
        // stay paired. A CGA card still gets the tables, only greyed.
        ImGui::BeginDisabled(v == nullptr || v->is_cga);
        if (v && ImGui::BeginTable("##vga_register_files", 3,
                                   ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            RegisterCaption("GENERAL", -1, "");
            if (RegisterTableBegin("##vga_general")) {
                RegisterRow("3C2h", "MISC OUTPUT", 0, v->misc_output, false, SetMiscOutput);
                const uint16_t status_port = (v->misc_output & 1) ? 0x3DA : 0x3BA;
                // The side-effect-free read: a real read would reset the
                // attribute flip-flop under the guest.
                RegisterRow(status_port == 0x3DA ? "3DAh" : "3BAh", "INPUT STAT1", 0,
                            v->ReadRegister(status_port, Now()), false, nullptr);
                ImGui::EndTable();
            }
            ImGui::NewLine();
            RegisterCaption("SEQUENCER 3C4h", v->seq_index, "");
            // The index is masked to five bits just for the highlight; the caption shows it whole.
            // For the attribute file further down the mask matters because bit 5 of that index is
            // the display enable bit and no part of the register number.
            RegisterFile("##vga_sr", "SR", kDebugSequencerNames, 0, 5, v->seq_regs, v->seq_index & 0x1F, SetSequencer);
            ImGui::NewLine();
            RegisterCaption("GRAPHICS 3CEh", v->gfx_index, "");
            RegisterFile("##vga_gr", "GR", kDebugGraphicsNames, 0, 9, v->gfx_regs, v->gfx_index, SetGraphics);
            ImGui::TableNextColumn();
            RegisterCaption(CrtcCaption(*v), v->crtc_index, "");
            RegisterFile("##vga_cr", "CR", kDebugCrtcNames, 0, 25, v->crtc_regs, v->crtc_index, SetCrtc);
            ImGui::TableNextColumn();
            RegisterCaption("ATTRIBUTE 3C0h", v->attr_index, v->attr_flipflop ? " DATA" : " INDEX");
            RegisterFile("##vga_ar", "AR", kDebugAttributeNames, 0, 21, v->attr_regs, v->attr_index & 0x1F,
                         SetAttribute);
            ImGui::EndTable();
        }
        ImGui::EndDisabled();
        ImGui::PopFont();
    }
    ImGui::End();
}

void gui_debug_window_cga_registers() {
    if (BeginWindow("CGA Registers", &config_debug.CGARegisters, 211, 153, 460, 409)) {
        gui_debug_push_font(gui_module().debugger_font);
        const VideoCard* v = Card();
        Header(v, v && v->is_cga ? debug_cga_mode_name(v->cga_mode) : nullptr);
        ImGui::BeginDisabled(v == nullptr || !v->is_cga);
        if (v && ImGui::BeginTable("##cga_register_files", 2,
                                   ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit)) {
            const Crtc6845 none;
            const Crtc6845& c = v->crtc6845 ? *v->crtc6845 : none;
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            RegisterCaption("6845 3D4h", c.index, "");
            // Register names are formed in hexadecimal here too, so the last of the 18 registers,
            // number 17, is listed as R11.
            RegisterFile("##cga_6845", "R", kDebug6845Names, 0, 18, c.regs, c.index, Set6845);
            ImGui::TableNextColumn();
            RegisterCaption("CARD", -1, "");
            if (RegisterTableBegin("##cga_card")) {
                RegisterRow("3D8h", "MODE", 0, v->cga_mode, false, SetCgaPort);
                RegisterRow("3D9h", "COLOR", 1, v->cga_colour, false, SetCgaPort);
                RegisterRow("3DAh", "STATUS", 2, v->ReadRegister(0x3DA, Now()), false, nullptr);
                ImGui::EndTable();
            }
            ImGui::EndTable();
        }
        ImGui::EndDisabled();
        ImGui::PopFont();
    }
    ImGui::End();
}

void gui_debug_window_cirrus_registers() {
    if (BeginWindow("Cirrus Registers", &config_debug.CirrusRegisters, 225, 167, 679, 563)) {
        gui_debug_push_font(gui_module().debugger_font);
        const VideoCard* v = Card();
        char mode[96];
        // The helper fills the buffer and its result tells whether there is a mode to show.
        // Without a card it is not called and the header gets null.
        Header(v, v && debug_cirrus_mode_text(*v, mode, sizeof mode) ? mode : nullptr);
        ImGui::BeginDisabled(v == nullptr || !v->is_cirrus);
        if (v && ImGui::BeginTable("##cirrus_register_files", 3,
                                   ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            RegisterCaption("SEQUENCER 3C4h", v->seq_index, "");
            // The ranges here begin past or at the end of the standard VGA files, and the name
            // arrays start at the first register listed. This one runs from 5 for 27 registers,
            // SR05 to SR1F; the others are GR09 to GR11, CR19 to CR1D and GR20 to GR39.
            RegisterFile("##cirrus_sr", "SR", kDebugCirrusSequencerNames, 5, 27, v->seq_regs, v->seq_index & 0x1F,
                         SetSequencer);
            ImGui::TableNextColumn();
            RegisterCaption("GRAPHICS 3CEh", v->gfx_index, "");
            RegisterFile("##cirrus_gr", "GR", kDebugCirrusGraphicsNames, 9, 9, v->gfx_regs, v->gfx_index, SetGraphics);
            ImGui::NewLine();
            RegisterCaption(CrtcCaption(*v), v->crtc_index, "");
            RegisterFile("##cirrus_cr", "CR", kDebugCirrusCrtcNames, 0x19, 5, v->crtc_regs, v->crtc_index, SetCrtc);
            if (RegisterTableBegin("##cirrus_id")) {
                // CR26 reads back the attribute index whatever was stored there.
                const uint8_t values[3] = {v->crtc_regs[0x25], v->attr_index, v->crtc_regs[0x27]};
                for (int i = 0; i < 3; ++i) {
                    char name[8];
                    std::snprintf(name, sizeof name, "CR%02X", 0x25 + i);
                    RegisterRow(name, kDebugCirrusIdNames[i], uint8_t(0x25 + i), values[i], v->crtc_index == 0x25 + i,
                                nullptr);
                }
                ImGui::EndTable();
            }
            ImGui::TableNextColumn();
            RegisterCaption("BITBLT 3CEh", v->gfx_index, "");
            RegisterFile("##cirrus_blt", "GR", kDebugCirrusBltNames, 0x20, 26, v->gfx_regs, v->gfx_index, SetGraphics);
            ImGui::EndTable();
        }
        ImGui::EndDisabled();
        ImGui::PopFont();
    }
    ImGui::End();
}

void gui_debug_window_vga() {
    if (BeginWindow("VGA", &config_debug.VGA, 156, 172, 504, 529)) {
        gui_debug_push_font(gui_module().debugger_font);
        const VideoCard* v = Card();
        Header(v, v && !v->is_cga ? debug_vga_memory_mode_name(*v) : nullptr);
        if (v) {
            ImGui::BeginDisabled(v->is_cga);
            VgaDisplay(*v, !v->is_cga);
            VgaBeam(*v);
            VgaScanout(*v);
            VgaMemory(*v);
            ImGui::EndDisabled();
            // The EGA section is closed off by its own test, after the VGA scope has ended. Nested
            // scopes would add up, and an inner one cannot enable what an outer one has disabled.
            ImGui::BeginDisabled(!v->is_ega);
            VgaEga(*v);
            ImGui::EndDisabled();
        }
        ImGui::PopFont();
    }
    ImGui::End();
}

void gui_debug_window_cga() {
    if (BeginWindow("CGA", &config_debug.CGA, 170, 186, 498, 455)) {
        gui_debug_push_font(gui_module().debugger_font);
        const VideoCard* v = Card();
        Header(v, v && v->is_cga ? debug_cga_mode_name(v->cga_mode) : nullptr);
        if (v) {
            ImGui::BeginDisabled(!v->is_cga);
            CgaDisplay(*v, v->is_cga);
            CgaBeam(*v);
            Cga6845(*v);
            CgaRegisters(*v);
            ImGui::EndDisabled();
        }
        ImGui::PopFont();
    }
    ImGui::End();
}

void gui_debug_window_palettes() {
    if (BeginWindow("Palettes", &config_debug.Palettes, 279, 173, 401, 473)) {
        const VideoCard* v = Card();
        gui_debug_push_font(gui_module().debugger_font);
        if (v) {
            PaletteTop(*v);
        } else {
            gui_debug_text(kDebugGrey, "--");
        }
        // Cell padding is taken up when a table begins, so it is pushed before the tables are
        // drawn. The pop is outside the test for a card to match the push.
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(2, 2));
        if (v) PaletteTables(*v);
        ImGui::PopStyleVar();
        ImGui::PopFont();
    }
    ImGui::End();
}

// Begins no window and calls no End, unlike the other window functions here, so the caller must
// have one open. The font is pushed before the header because the column widths are measured with
// it.
void gui_debug_window_cirrus() {
    gui_debug_push_font(gui_module().debugger_font);
    const VideoCard* v = Card();
    char mode[96];
    Header(v, v && debug_cirrus_mode_text(*v, mode, sizeof mode) ? mode : nullptr);
    if (v) {
        ImGui::BeginDisabled(!v->is_cirrus);
        CirrusExtensions(*v, v->is_cirrus);
        CirrusBitBlt(*v);
        CirrusCursor(*v);
        ImGui::EndDisabled();
    }
    ImGui::PopFont();
}
