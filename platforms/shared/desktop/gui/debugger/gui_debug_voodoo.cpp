/*
 * Shows the state of a Voodoo board in three ImGui windows: labelled values, register fields in
 * words, and a picture of one buffer. The window functions fetch the board once through Board(),
 * which lets the render workers finish, and draw from that pointer for the rest of the frame.
 * Their loops pair label arrays with the row numbers that BoardValue, VideoValue, FbiValue and
 * TrexValue switch on, so labels and cases must stay in the same order. Without a board the same
 * layout is drawn disabled, with dashes for values.
 */
#include "gui/debugger/gui_debug_voodoo.h"

#include <imgui.h>

#include <cmath>
#include <cstdint>

#include "debug/debug_video_viewers.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/emu_vram.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_video.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"
#include "render/ogl_renderer.h"
#include "video/video_card.h"
#include "video/voodoo.h"

namespace {

// The board, with its render workers finished so that counters and buffers
// are whole; null without one.
const Voodoo* Board() {
    // Both the core and its card may be missing, so each pointer is tested before the next is
    // followed. Callers get null in either case and need only one check.
    const VideoCard* card = emu_core ? emu_core->VideoView() : nullptr;
    const Voodoo* board = card ? card->voodoo : nullptr;
    if (board) board->SyncRenderer();
    return board;
}

uint64_t Now() { return gui_debug_video_now(); }
// Turns a width counted in characters into the pixel width that ImGui columns take.
float Digits(float n) { return gui_debug_video_digits(n); }
void Caption(const char* text, bool first) { gui_debug_video_caption(text, first); }
void Dash() { gui_debug_video_dash(); }

// A table of label/value pairs, `pairs` to a row, with the given widths.
struct PairTable {
    int pairs = 3;
    int cell = 0;
    // The widths come as label, value, label, value, in characters, so six of them make three
    // pairs to a row. The cell count starts again here, which lets one PairTable serve several
    // tables in turn. On false no table is open, and neither Label nor EndTable may be called.
    bool Begin(const char* id, std::initializer_list<float> widths) {
        pairs = int(widths.size()) / 2;
        cell = 0;
        const ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
        if (!ImGui::BeginTable(id, int(widths.size()), flags)) return false;
        for (float w : widths) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, Digits(w));
        return true;
    }
    void Label(const char* label) {
        // A new row opens before cells 0, pairs, 2 * pairs and so on. With three pairs, five
        // labels fill one row and leave two pairs in the second.
        if (cell % pairs == 0) ImGui::TableNextRow();
        ++cell;
        ImGui::TableNextColumn();
        gui_debug_text(kDebugViolet, "%s", label);
        // Leaves the cursor in the value column, so the caller draws the value straight after
        // Label without moving on itself.
        ImGui::TableNextColumn();
    }
};

// Draws the value for one entry of kBoard; item is the index into that array, and index 11,
// THREAD, falls to the default case. A value may be several items on one line, since the flag
// words attach themselves to what was drawn before them.
void BoardValue(const Voodoo& v, int item) {
    const uint32_t* r = v.regs;
    // Status is asked for at the current clock, and cells 3 and 4 show it as words and as a raw
    // number.
    const uint32_t status = v.ReadStatus(Now());
    switch (item) {
        case 0:
            ImGui::Text("$%02X", v.init_enable & 0xFF);
            gui_debug_voodoo_flag("INIT", v.init_enable & 1, kDebugGreen);
            gui_debug_voodoo_flag("FIFO", v.init_enable & 2, kDebugGreen);
            gui_debug_voodoo_flag("DAC", v.init_enable & 4, kDebugYellow);
            break;
        case 1: ImGui::Text("$%08X", v.pci_base); break;
        case 2: {
            // The board's picture counts as the output only when the board is enabled, bit 0 of
            // fbiInit0 is set and its video runs. If one of the three fails, the cell names the
            // VGA instead.
            const bool shown = v.enabled && (r[Voodoo::kFbiInit0] & 1) && v.video_on;
            gui_debug_text(shown ? kDebugGreen : kDebugGrey, "%s", shown ? "VOODOO" : "VGA");
            break;
        }
        case 3:
            // This bit reads the other way round from its neighbours: VRT lights up while bit 6 is
            // clear and goes grey while it is set.
            gui_debug_text((status & 0x40) ? kDebugGrey : kDebugYellow, "VRT");
            gui_debug_voodoo_flag("FBI", status & 0x80, kDebugOrange);
            gui_debug_voodoo_flag("TREX", status & 0x100, kDebugOrange);
            gui_debug_voodoo_flag("BUSY", status & 0x200, kDebugOrange);
            break;
        case 4: ImGui::Text("$%08X", status); break;
        case 5:
            ImGui::Text("$%02X", v.pci_command);
            gui_debug_voodoo_flag("MEM", v.pci_command & 2, kDebugGreen);
            break;
        case 6: ImGui::Text("FRONT %u BACK %u", v.front_buffer, v.back_buffer); break;
        case 7:
            ImGui::Text("%u", v.swaps_pending);
            gui_debug_voodoo_flag("WAITING", v.swap_waiting != 0, kDebugYellow);
            break;
        case 8: ImGui::Text("%u", v.retraces); break;
        case 9: {
            // The clock is read once, so the test and the subtraction use the same value. Both are
            // unsigned, and without the test a busy time already past would wrap to a huge count.
            const uint64_t now = Now();
            if (now < v.busy_until) {
                gui_debug_text(kDebugOrange, "%llu clk", static_cast<unsigned long long>(v.busy_until - now));
            } else {
                gui_debug_text(kDebugGrey, "0");
            }
            break;
        }
        case 10:
            ImGui::Text("%u", v.fifo_count);
            gui_debug_voodoo_flag("MEMORY", (r[Voodoo::kFbiInit0] >> 13) & 1, kDebugGreen);
            break;
        default: gui_debug_on_off(v.renderer && v.renderer->threaded); break;
    }
}

// Draws the value for one entry of kVideo. Items 0 to 8 are derived figures, and 9 to 17 are raw
// registers.
void VideoValue(const Voodoo& v, int item) {
    // In the order of the last nine labels of kVideo, starting with fbiInit0. A register added
    // here needs its label at the same place there and a larger loop count in the window.
    static const int kRegisters[9] = {Voodoo::kFbiInit0, Voodoo::kFbiInit1, Voodoo::kFbiInit2,
                                      Voodoo::kFbiInit3, Voodoo::kFbiInit4, Voodoo::kBackPorch,
                                      Voodoo::kHSync,    Voodoo::kVSync,    Voodoo::kVideoDimensions};
    switch (item) {
        case 0: gui_debug_on_off(v.video_on); break;
        case 1: ImGui::Text("%ux%u", v.width, v.height); break;
        case 2: ImGui::Text("%ux%u", v.h_total, v.v_total); break;
        // Rates are held in Hz and divided by a million for display, so 25175000 reads as 25.175
        // MHz.
        case 3: gui_debug_text(kDebugOrange, "%.3f MHz", v.pixel_clock_hz / 1e6); break;
        case 4: gui_debug_text(kDebugOrange, "%.3f MHz", v.graphics_hz / 1e6); break;
        case 5: gui_debug_text(kDebugOrange, "%.3f MHz", v.dac.PixelClockHz() / 1e6); break;
        case 6:
            // The rate is 1000 divided by the frame period in milliseconds, so a period of 20
            // gives 50.00 Hz. The period is asked for only while video runs; otherwise a dash
            // stands in.
            if (v.video_on)
                gui_debug_text(kDebugOrange, "%.2f Hz", 1000.0 / v.FramePeriodMs());
            else
                Dash();
            break;
        // Bits 4 to 7 of fbiInit1 hold the row width in units of 64 pixels, so a field of 10 gives
        // 640.
        case 7: ImGui::Text("%u", ((v.regs[Voodoo::kFbiInit1] >> 4) & 15u) * 64u); break;
        case 8: ImGui::Text("%u", v.BufferRows()); break;
        // Item 9 maps to entry 0 and item 17 to entry 8, the last one. A larger item would read
        // past the array.
        default: ImGui::Text("$%08X", v.regs[kRegisters[item - 9]]); break;
    }
}

// Draws one row of the FBI table; row is the index into kFbi. Several rows decode the same
// register: fbzMode feeds rows 1 and 2, and alphaMode feeds rows 3 and 4.
void FbiValue(const Voodoo& v, int row) {
    const uint32_t* r = v.regs;
    const uint32_t fbz = r[Voodoo::kFbzMode], alpha = r[Voodoo::kAlphaMode];
    switch (row) {
        case 0: {
            const uint32_t c = r[Voodoo::kFbzColorPath];
            ImGui::Text("$%07X", c);
            ImGui::SameLine();
            // The colour source sits in the lowest bits and the alpha source two bits higher. The
            // shift only moves the field down, so the name function receives the higher bits as
            // well.
            gui_debug_text(kDebugBlue, "RGB %s A %s", debug_voodoo_source_name(c), debug_voodoo_source_name(c >> 2));
            gui_debug_voodoo_flag("TEX", (c >> 27) & 1, kDebugGreen);
            gui_debug_voodoo_flag("SUBPIX", (c >> 26) & 1, kDebugGreen);
            break;
        }
        case 1:
            ImGui::Text("$%06X", fbz);
            gui_debug_voodoo_flag("CLIP", fbz & 1, kDebugGreen);
            gui_debug_voodoo_flag("CHROMA", fbz & 2, kDebugGreen);
            gui_debug_voodoo_flag("STIPPLE", fbz & 4, kDebugGreen);
            // Bit 8 decides whether the word is lit and bit 11 only which word it is. $900 gives
            // DITHER2 lit, $100 gives DITHER4 lit, and $800 gives DITHER2 in grey.
            gui_debug_voodoo_flag((fbz & 0x800) ? "DITHER2" : "DITHER4", fbz & 0x100, kDebugGreen);
            gui_debug_voodoo_flag("RGB", fbz & 0x200, kDebugGreen);
            gui_debug_voodoo_flag("AUX", fbz & 0x400, kDebugGreen);
            break;
        case 2:
            // Bit 4 colours the whole phrase, so a disabled depth test still shows its W or Z
            // choice and its comparison, but in grey.
            gui_debug_text((fbz & 0x10) ? kDebugGreen : kDebugGrey, "%s %s", (fbz & 8) ? "W" : "Z",
                           debug_voodoo_compare_name(fbz >> 5));
            gui_debug_voodoo_flag("BIAS", (fbz >> 16) & 1, kDebugGreen);
            gui_debug_voodoo_flag("ALPHA PLANES", (fbz >> 18) & 1, kDebugGreen);
            gui_debug_voodoo_flag("Y FLIP", (fbz >> 17) & 1, kDebugGreen);
            ImGui::SameLine();
            ImGui::Text("DRAW %s", debug_voodoo_draw_buffer(fbz));
            break;
        case 3:
            ImGui::Text("$%08X", alpha);
            ImGui::SameLine();
            // Bit 0 enables the test, the comparison starts at bit 1 and the reference value is
            // the top byte. For $80000009 the test is lit, the comparison field is 4 and the
            // reference is $80.
            gui_debug_text((alpha & 1) ? kDebugGreen : kDebugGrey, "TEST %s $%02X",
                           debug_voodoo_compare_name(alpha >> 1), alpha >> 24);
            break;
        case 4:
            // Four blend factors lie four bits apart from bit 8 up: source and destination for
            // RGB, then source and destination for alpha. Bit 4 only selects the colour of the
            // text.
            gui_debug_text((alpha & 0x10) ? kDebugGreen : kDebugGrey, "RGB %s %s  A %s %s",
                           debug_voodoo_blend_name(alpha >> 8), debug_voodoo_blend_name(alpha >> 12),
                           debug_voodoo_blend_name(alpha >> 16), debug_voodoo_blend_name(alpha >> 20));
            break;
        case 5: {
            const uint32_t f = r[Voodoo::kFogMode];
            ImGui::Text("$%02X", f);
            gui_debug_voodoo_flag("FOG", f & 1, kDebugGreen);
            ImGui::SameLine();
            // Bit 4 is tested first, so with both bits set Z is named and bit 3 has no effect on
            // the text. The table is named only when both are clear.
            ImGui::TextUnformatted((f & 0x10) ? "Z" : ((f & 8) ? "ALPHA" : "TABLE"));
            break;
        }
        case 6: {
            const uint32_t l = r[Voodoo::kLfbMode];
            ImGui::Text("$%05X", l);
            ImGui::SameLine();
            ImGui::Text("FORMAT %u WRITE %s READ %s", l & 15u, (l & 0x30) ? "BACK" : "FRONT",
                        debug_voodoo_lfb_read_buffer(l));
            gui_debug_voodoo_flag("PIPELINE", (l >> 8) & 1, kDebugGreen);
            break;
        }
        case 7: {
            // Each register packs two 10-bit limits, the lower one in the upper half. An x of
            // $00000280 and a y of $001001E0 read as X 0-640 Y 16-480.
            const uint32_t x = r[Voodoo::kClipLeftRight], y = r[Voodoo::kClipLowYHighY];
            ImGui::Text("X %u-%u Y %u-%u", (x >> 16) & 0x3FF, x & 0x3FF, (y >> 16) & 0x3FF, y & 0x3FF);
            break;
        }
        case 8:
            ImGui::Text("C0 $%08X C1 $%08X ZA $%08X", r[Voodoo::kColor0], r[Voodoo::kColor1], r[Voodoo::kZaColor]);
            break;
        default:
            // The two colours are cut to their low 24 bits to fit six digits, while the stipple
            // pattern is shown with all 32.
            ImGui::Text("CHROMA $%06X FOG $%06X STIPPLE $%08X", r[Voodoo::kChromaKey] & 0xFFFFFF,
                        r[Voodoo::kFogColor] & 0xFFFFFF, r[Voodoo::kStipple]);
            break;
    }
}

// Draws one row of the TREX table from the texture unit's own register array, with row as the
// index into kTrex. The array is indexed in 32-bit words, so entry 192 lies at byte offset $300.
void TrexValue(const Voodoo& v, int row) {
    const uint32_t* t = v.tmu.regs;
    switch (row) {
        case 0: {
            const uint32_t m = t[192];
            ImGui::Text("$%08X", m);
            ImGui::SameLine();
            // The format number starts at bit 8, above the filter and clamp bits that the flags
            // below test.
            gui_debug_text(kDebugBlue, "%s", debug_voodoo_texture_format_name(m >> 8));
            gui_debug_voodoo_flag("PERSP", m & 1, kDebugGreen);
            gui_debug_voodoo_flag("MIN", m & 2, kDebugGreen);
            gui_debug_voodoo_flag("MAG", m & 4, kDebugGreen);
            gui_debug_voodoo_flag("CLAMPS", m & 0x40, kDebugGreen);
            gui_debug_voodoo_flag("CLAMPT", m & 0x80, kDebugGreen);
            break;
        }
        case 1: {
            double min = 0, max = 0, bias = 0;
            debug_voodoo_lod(t[193], &min, &max, &bias);
            ImGui::Text("$%08X", t[193]);
            ImGui::SameLine();
            ImGui::Text("MIN %.2f MAX %.2f BIAS %.2f", min, max, bias);
            break;
        }
        case 2: ImGui::Text("$%05X", t[194]); break;
        case 3: ImGui::Text("$%05X $%05X $%05X $%05X", t[195], t[196], t[197], t[198]); break;
        default: ImGui::Text("$%08X $%08X", t[199], t[200]); break;
    }
}

// Opens the two-column table that both pipeline tables share, with widths of 13 and 52 characters.
// The caller may call EndTable only after true.
bool RegisterTable(const char* id) {
    const ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
    if (!ImGui::BeginTable(id, 2, flags)) return false;
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, Digits(13));
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, Digits(52));
    return true;
}

}  // namespace

// Draws on the line of the item before it, so something must already have been drawn there. The
// flag converts to bool, which lets callers pass a masked register such as status & 0x200 without
// shifting it down.
void gui_debug_voodoo_flag(const char* name, bool set, int color) {
    ImGui::SameLine(0, ImGui::CalcTextSize(" ").x);
    gui_debug_text(set ? color : kDebugGrey, "%s", name);
}

void gui_debug_window_voodoo() {
    if (gui_debug_video_begin("Voodoo", &config_debug.Voodoo, 180, 120, 583, 447)) {
        gui_debug_push_font(gui_module().debugger_font);
        const Voodoo* v = Board();
        // The layout stays whole without a board, only greyed. Everything below up to EndDisabled
        // must therefore test v before reading through it.
        ImGui::BeginDisabled(v == nullptr);
        static const char* const kBoard[12] = {"INITENABLE", "WINDOW", "OUTPUT", "FLAGS", "STATUS", "PCI CMD",
                                               "BUFFERS",    "SWAPS",  "FRAMES", "BUSY",  "FIFO",   "THREAD"};
        static const char* const kVideo[18] = {"RUNNING",  "SIZE",     "TOTAL",      "PIXEL CLK", "GRAPH CLK",
                                               "DAC CLK",  "REFRESH",  "ROW PIXELS", "ROWS",      "fbiInit0",
                                               "fbiInit1", "fbiInit2", "fbiInit3",   "fbiInit4",  "backPorch",
                                               "hSync",    "vSync",    "videoDim"};
        PairTable t;
        Caption(v ? "BOARD" : "NO VOODOO", true);
        if (t.Begin("##voodoo_board", {11, 17, 11, 12, 11, 12})) {
            // The count must match both the label array and the cases of BoardValue, because the
            // index drives the two together.
            for (int i = 0; i < 12; ++i) {
                t.Label(kBoard[i]);
                if (v)
                    BoardValue(*v, i);
                else
                    Dash();
            }
            ImGui::EndTable();
        }
        Caption("VIDEO AND CLOCKS", false);
        if (t.Begin("##voodoo_video", {11, 17, 11, 12, 11, 12})) {
            for (int i = 0; i < 18; ++i) {
                t.Label(kVideo[i]);
                if (v)
                    VideoValue(*v, i);
                else
                    Dash();
            }
            ImGui::EndTable();
        }
        Caption("COUNTERS", false);
        if (t.Begin("##voodoo_counters", {11, 17, 11, 12, 11, 12})) {
            const char* const labels[5] = {"PIXELS IN", "PIXELS OUT", "Z FAIL", "CHROMA FAIL", "A FAIL"};
            // The array is filled even without a board, so every entry checks the pointer itself.
            // The zeros are never shown, as the loop draws dashes in that case.
            const uint32_t values[5] = {v ? v->stats.pixels_in : 0, v ? v->stats.pixels_out : 0,
                                        v ? v->stats.zfunc_fail : 0, v ? v->stats.chroma_fail : 0,
                                        v ? v->stats.afunc_fail : 0};
            for (int i = 0; i < 5; ++i) {
                t.Label(labels[i]);
                if (v)
                    ImGui::Text("%u", values[i]);
                else
                    Dash();
            }
            ImGui::EndTable();
        }
        Caption("LAST TRIANGLE", false);
        if (t.Begin("##voodoo_triangle", {11, 23, 11, 19})) {
            const char* const vertices[3] = {"VERTEX A", "VERTEX B", "VERTEX C"};
            for (int i = 0; i < 3; ++i) {
                t.Label(vertices[i]);
                // Coordinates carry four fraction bits, stored as x and y in turn, so a raw 5128
                // is shown as 320.5000.
                if (v)
                    ImGui::Text("%.4f, %.4f", v->vertex[2 * i] / 16.0, v->vertex[2 * i + 1] / 16.0);
                else
                    Dash();
            }
            t.Label("W START");
            // The start value has 32 fraction bits, so it is divided by 2 to the power of 32; a
            // raw 2147483648 shows as 0.500000.
            if (v)
                ImGui::Text("%.6f", static_cast<double>(v->w_params[0]) / 4294967296.0);
            else
                Dash();
            t.Label("RGBA START");
            if (v) {
                // Colour values have 12 fraction bits: 1044480 divided by 4096 shows as 255.0.
                ImGui::Text("%.1f %.1f %.1f %.1f", v->params[0][0] / 4096.0, v->params[0][1] / 4096.0,
                            v->params[0][2] / 4096.0, v->params[0][3] / 4096.0);
            } else {
                Dash();
            }
            ImGui::EndTable();
        }
        ImGui::EndDisabled();
        ImGui::PopFont();
    }
    // Stands outside the if, so the window is ended on frames where its body is skipped too.
    ImGui::End();
}

void gui_debug_window_voodoo_pipeline() {
    if (gui_debug_video_begin("Voodoo Pipeline", &config_debug.VoodooPipeline, 194, 134, 456, 362)) {
        gui_debug_push_font(gui_module().debugger_font);
        const Voodoo* v = Board();
        ImGui::BeginDisabled(v == nullptr);
        // Lower-case words such as depth, blend, clip, colors and keys name groups of fields put
        // together by FbiValue rather than single registers.
        static const char* const kFbi[10] = {"fbzColorPath", "fbzMode", "depth", "alphaMode", "blend",
                                             "fogMode",      "lfbMode", "clip",  "colors",    "keys"};
        static const char* const kTrex[5] = {"textureMode", "tLOD", "tDetail", "texBaseAddr", "trexInit"};
        Caption(v ? "FBI" : "NO VOODOO", true);
        if (RegisterTable("##voodoo_fbi")) {
            for (int i = 0; i < 10; ++i) {
                gui_debug_label_row(kFbi[i]);
                if (v)
                    FbiValue(*v, i);
                else
                    Dash();
            }
            ImGui::EndTable();
        }
        Caption("TREX", false);
        if (RegisterTable("##voodoo_trex")) {
            // TrexValue reads registers 192 to 200 across these five rows; row 3 takes four of
            // them and row 4 two.
            for (int i = 0; i < 5; ++i) {
                gui_debug_label_row(kTrex[i]);
                if (v)
                    TrexValue(*v, i);
                else
                    Dash();
            }
            ImGui::EndTable();
        }
        ImGui::EndDisabled();
        ImGui::PopFont();
    }
    ImGui::End();
}

void gui_debug_window_voodoo_buffers() {
    if (gui_debug_video_begin("Voodoo Buffers", &config_debug.VoodooBuffers, 208, 148, 542, 486)) {
        const Voodoo* v = Board();
        const VoodooViewerState& vv = emu_vram_module().voodoo_viewer;
        // A picture needs a board, a powered machine and a copy with a real size. Until then the
        // caption shows dashes and the image area stays empty.
        const bool shown = v && emu_core && emu_core->powered && vv.width > 0 && vv.height > 0;
        ImGui::BeginDisabled(v == nullptr);
        ImGui::SetNextItemWidth(100);
        ImGui::Combo("Buffer##voodoo_buffer", &config_debug.VoodooBuffer, "Front\0Back\0Aux\0");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(100);
        // The separator is written with three octal digits because the next character is a digit.
        // A shorter escape would swallow the 2 and merge the two entries.
        ImGui::Combo("Zoom##voodoo_zoom", &config_debug.VoodooZoom, "1x\0002x\0");
        ImGui::Separator();
        if (shown) {
            // Caption, size and address describe the buffer that was copied, not the one picked in
            // the list, so they stay true to the picture if the copy has yet to follow a new
            // choice.
            gui_debug_text(kDebugViolet, "BUFFER %d", vv.copied_buffer);
            ImGui::SameLine();
            gui_debug_text(kDebugWhite, "%dx%d at $%06X", vv.width, vv.height,
                           debug_voodoo_buffer_address(*v, vv.copied_buffer));
        } else {
            gui_debug_text(kDebugViolet, "%s", v ? "BUFFER" : "NO VOODOO");
            ImGui::SameLine();
            gui_debug_text(kDebugGrey, "--");
        }
        if (ImGui::BeginChild("##voodoo_image", ImVec2(0, 0), ImGuiChildFlags_Borders,
                              ImGuiWindowFlags_HorizontalScrollbar)) {
            const ImTextureID texture = (ImTextureID)(intptr_t)ogl_renderer_voodoo_texture();
            if (shown && texture != 0) {
                // The setting is the list index, so 1 means doubled and any other value draws at
                // normal size.
                const float z = config_debug.VoodooZoom == 1 ? 2.0f : 1.0f;
                // The copy fills only the top left corner of a texture treated as 1024 by 1024.
                // For 640x480 the drawn part ends at 0.625 and 0.46875, which keeps the unused
                // rest out of the picture.
                ImGui::Image(texture, ImVec2(vv.width * z, vv.height * z), ImVec2(0, 0),
                             ImVec2(vv.width / 1024.0f, vv.height / 1024.0f));
            }
        }
        // ImGui wants EndChild after BeginChild whatever that returned, hence its place outside
        // the if.
        ImGui::EndChild();
        ImGui::EndDisabled();
    }
    ImGui::End();
}
