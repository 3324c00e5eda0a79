/*
 * Draws the debugger's sound windows: FM, Sound Blaster, MIDI, UltraSound, CD audio and a list of
 * mutes. A window function takes the const view of the sound system, draws its mute button and mix
 * scopes through Header, then pushes the debugger font and hands the chip state to table helpers.
 * Missing hardware is drawn as a blank object, dashes or greyed tables, so the layout survives
 * without a machine. Changes go back through emu_core or helpers that take it, never through the
 * view. Between frames the code keeps the selected FM channel and the UltraSound level history.
 */
#include "gui/debugger/gui_debug_audio.h"

#include <imgui.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "audio/cd_audio_player.h"
#include "audio/midi_synth.h"
#include "audio/mpu401.h"
#include "audio/opl3.h"
#include "audio/sound_blaster.h"
#include "audio/sound_system.h"
#include "audio/ultrasound.h"
#include "cdrom/cdrom_image.h"
#include "debug/debug_audio_viewers.h"
#include "devices/atapi_cdrom.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"

namespace {

// These glyphs are drawn with ui_font pushed, as the two button functions at the end do. The
// debugger font is not used for them.
const char* const kMutedGlyph = "\xee\x91\x80";  // a crossed-out note
const char* const kNoteGlyph = "\xee\x90\x85";
const char* const kStarGlyph = "\xee\xa0\xb8";

// Zero-based index over the channels of both chips. The meters and the combo set it, outside code
// can reach it by reference, and the FM window clamps it each frame before it is used to index a
// chip.
int g_opl_channel = 0;
// One ring of 128 levels per voice, all sharing one write position. A column is added when the
// UltraSound window is drawn, so the time axis is drawn frames rather than emulated time.
float g_gus_history[32][128] = {};
// The slot written next. Once the window has advanced it, it is also the oldest sample, which is
// where the plots start reading.
int g_gus_write = 0;
uint64_t g_gus_updates = 0;

// Null stands for no machine. The callers test the result or pass it to a helper that does, since
// the windows can be drawn before a machine exists.
const SoundSystem* Sound() { return emu_core ? emu_core->SoundView() : nullptr; }

// Measured in whichever font is current, so the debugger font must be pushed before column widths
// are set for debugger text. Rounding up keeps columns on whole pixels.
float Digit() { return std::ceil(ImGui::CalcTextSize("0").x); }
float Space() { return std::ceil(ImGui::CalcTextSize(" ").x); }

void PushDebugFont() { gui_debug_push_font(gui_module().debugger_font); }

void Caption(const char* text) {
    gui_debug_text(kDebugCyan, "%s", text);
    ImGui::Separator();
}

// One item after the previous one on the same line.
void Next() { ImGui::SameLine(0, Space()); }

// Continues the current line, so something must already have been drawn in the cell. A clear flag
// is printed in grey instead of being left out, which keeps the names after it in place.
void Flag(const char* name, bool set, int color) {
    Next();
    gui_debug_text(set ? color : kDebugGrey, "%s", name);
}

// Named bits of one register, each in its colour when any of its bits is set.
struct BitName {
    const char* name;
    // May hold several bits, and one set bit is enough to light the name. With mask 0x0C, values
    // 0x04 and 0x08 both light TMR in the UltraSound status.
    uint8_t mask;
    int color;
};
void Bits(uint8_t value, std::initializer_list<BitName> bits) {
    for (const BitName& b : bits) Flag(b.name, value & b.mask, b.color);
}

// Does not move to a new column: the caller opens the cell first. Label and Cell, in contrast,
// open their own.
void OnOff(bool on) { gui_debug_text(on ? kDebugGreen : kDebugGrey, "%s", on ? "ON" : "OFF"); }

void Label(const char* text) {
    ImGui::TableNextColumn();
    gui_debug_text(kDebugViolet, "%s", text);
}

// The declaration carries the attribute that lets the compiler check arguments against the format,
// which is why it stands apart from the definition.
void Cell(int color, const char* format, ...) IM_FMTARGS(2);
void Cell(int color, const char* format, ...) {
    ImGui::TableNextColumn();
    char text[128];
    va_list args;
    va_start(args, format);
    // Text beyond 127 characters is cut. The result is then passed on as an argument of "%s", so a
    // percent sign inside a file or ROM name is not taken for a format.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    gui_debug_text(color, "%s", text);
}

// A compact table; false (with the padding popped) when it is not visible.
bool BeginCompact(const char* id, int columns) {
    // The table takes its cell padding when it begins, so the push comes first. EndCompact undoes
    // both and must be called only after a true result, because the failure path has already
    // popped the style.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 0));
    if (ImGui::BeginTable(id, columns, ImGuiTableFlags_SizingFixedFit)) return true;
    ImGui::PopStyleVar();
    return false;
}
void EndCompact() {
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// Nothing is pushed here, so these tables close with a plain EndTable. Calling EndCompact on one
// would pop a style variable that belongs to someone else.
bool BeginFixed(const char* id, int columns, ImGuiTableFlags extra = 0) {
    return ImGui::BeginTable(id, columns, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX | extra);
}

void Column(float digits) { ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, digits * Digit()); }

// Three label and value pairs: labels are 9 digits wide and values 12. Tables that use it must
// have six columns.
void PairColumns() {
    for (int i = 0; i < 6; ++i) Column(i % 2 ? 12 : 9);
}

// A bar as high as the font, with an optional text on it.
void Bar(float fraction, int color, const char* text) {
    // ImGui fills progress bars with the histogram colour, hence this push. A null text becomes an
    // empty string because ImGui would otherwise print a percentage on the bar; a width of -1
    // stretches it to the edge of the cell.
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, gui_debug_color(color));
    ImGui::ProgressBar(fraction, ImVec2(-1, ImGui::GetFontSize()), text ? text : "");
    ImGui::PopStyleColor();
}

void SourceMute(const char* id, int source, const char* tooltip) {
    // The state comes from the sound system itself, so a mute changed in another window shows here
    // too. A click sends the opposite of the state just drawn; without a machine the button shows
    // unmuted and a click does nothing.
    const SoundSystem* s = Sound();
    const bool muted = s && s->mutes[source];
    if (gui_debug_mute_button(id, muted, tooltip) && emu_core) emu_core->SetSoundSourceMute(source, !muted);
}

// The mute button and the mix scopes every audio window starts with.
void Header(const char* mute_id, int source, const char* tooltip, const char* scope_id) {
    // The windows call this before their BeginDisabled, so the mute button stays usable when the
    // device is missing. It leaves the cursor after the right scope, and callers go on with
    // SameLine to place their first table beside it.
    SourceMute(mute_id, source, tooltip);
    ImGui::SameLine();
    gui_debug_mix_scopes(scope_id, source, 1.0f / 32768.0f, 100, 50);
}

// ---------------------------------------------------------------- OPL

void OplMeters(const SoundSystem* s, int count) {
    const int chips = s ? s->opl_chips : 0;
    // Two chips get 8 extra pixels between their halves, which is the 11 instead of 3 used before
    // meter 9. Both places must agree or the row no longer fits the width worked out below.
    const float gap = chips == 2 ? 8.0f : 0.0f;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Shares the free width among the meters, then keeps each between 6 and 14 pixels. With two
    // chips, 18 meters and 300 pixels free: (300 - 8 - 51) / 18 = 13.4, so 13.
    float w = std::floor((avail - gap - (count - 1) * 3.0f) / count);
    w = w < 6 ? 6 : w > 14 ? 14 : w;
    const float h = 50;
    // last_frame_samples counts left and right values together, so half of it is the number of
    // sample moments in a channel's mono scope.
    const int frame = s ? s->last_frame_samples / 2 : 0;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (int i = 0; i < count; ++i) {
        if (i > 0) ImGui::SameLine(0, chips == 2 && i == 9 ? 11.0f : 3.0f);
        char id[24];
        std::snprintf(id, sizeof id, "##opl_meter%d", i);
        // Must be read before the button, which moves the cursor. The button reserves the space
        // and takes the click; the bar is then painted over that same rectangle.
        const ImVec2 p = ImGui::GetCursorScreenPos();
        if (ImGui::InvisibleButton(id, ImVec2(w, h))) g_opl_channel = i;
        float level = 0;
        // Scopes are read for the first 18 channels only. Meters after those can still be
        // selected, but they stay at zero.
        if (chips > 0 && i < 18) {
            const int n = frame < SoundSystem::kScopeLength ? frame : SoundSystem::kScopeLength;
            int peak = 0;
            for (int k = 0; k < n; ++k) {
                const int v = std::abs(static_cast<int>(s->scopes[i][k]));
                if (v > peak) peak = v;
            }
            // A peak of 4096 fills the meter and anything louder is held at the top. A peak of
            // 1024 gives 0.25, so 12.5 of the 50 pixels are filled, from the bottom up.
            level = peak / 4096.0f;
            if (level > 1) level = 1;
        }
        // A nonzero channel_mutes entry means the channel is heard, the reverse of what the name
        // suggests. With two chips, meter 11 is channel 2 of the second chip (11 / 9 = 1, 11 % 9 =
        // 2); a single chip is indexed directly.
        const bool audible =
            chips > 0 && (chips > 1 ? s->opl[i / 9]->channel_mutes[i % 9] : s->opl[0]->channel_mutes[i]);
        draw->AddRectFilled(p, ImVec2(p.x + w, p.y + h), ImGui::GetColorU32(ImGuiCol_FrameBg));
        draw->AddRectFilled(ImVec2(p.x, p.y + h - level * h), ImVec2(p.x + w, p.y + h),
                            gui_debug_color(audible ? kDebugGreen : kDebugDim));
        if (i == g_opl_channel) draw->AddRect(p, ImVec2(p.x + w, p.y + h), gui_debug_color(kDebugCyan));
        if (ImGui::IsItemHovered()) {
            char name[24];
            debug_opl_channel_name(chips, i, name, sizeof name);
            ImGui::PushFont(gui_module().ui_font);
            ImGui::SetTooltip("%s", name);
            ImGui::PopFont();
        }
    }
}

void OplRegisters(const SoundSystem* s, int chip) {
    const int chips = s ? s->opl_chips : 0;
    // Returns before the chip array is touched, as there is nothing valid to index without a chip.
    if (chips <= 0) {
        Caption("NO FM CHIP");
        return;
    }
    const Opl3& o = *s->opl[chip];
    char caption[32];
    if (chips == 2)
        std::snprintf(caption, sizeof caption, "YM3812 OPL2 %s", chip == 0 ? "LEFT" : "RIGHT");
    else
        std::snprintf(caption, sizeof caption, "%s", o.IsOpl3() ? "YMF262 OPL3" : "YM3812 OPL2");
    Caption(caption);
    if (!BeginFixed("##opl_global", 6)) return;
    // The same widths as the channel table further down, so the columns of the two tables line up.
    // Change them together.
    for (float d : {8.f, 9.f, 8.f, 15.f, 9.f, 18.f}) Column(d);
    const uint8_t status = o.ReadStatus(0), bd = o.regs[0xBD];
    ImGui::TableNextRow();
    Label("STATUS");
    Cell(kDebugWhite, "$%02X", status);
    Flag("IRQ", status & 0x80, kDebugYellow);
    Label("TIMER 1");
    Cell(kDebugWhite, "$%02X %.3f ms", o.t1_reload, debug_opl_timer_ms(1, o.t1_reload));
    Label("TIMER 2");
    Cell(kDebugWhite, "$%02X %.3f ms", o.t2_reload, debug_opl_timer_ms(2, o.t2_reload));
    ImGui::TableNextRow();
    Label("ADDRESS");
    // Nine bits: the register number and, above it, the bit that picks the second register bank of
    // an OPL3.
    Cell(kDebugWhite, "$%03X", o.address & 0x1FF);
    for (int t = 1; t <= 2; ++t) {
        // An empty label fills the label column, so the timer's flags land in the value column,
        // right under its reload value.
        Label("");
        ImGui::TableNextColumn();
        gui_debug_text((t == 1 ? o.t1_running : o.t2_running) ? kDebugGreen : kDebugGrey, "RUN");
        Flag("MASK", t == 1 ? o.t1_masked : o.t2_masked, kDebugYellow);
        Flag("FLAG", t == 1 ? o.t1_flag : o.t2_flag, kDebugYellow);
    }
    ImGui::TableNextRow();
    Label(o.IsOpl3() ? "NEW" : "WAVE SEL");
    ImGui::TableNextColumn();
    // The cell changes meaning with the chip: on an OPL3 it is bit 0 of register 0x105, on an OPL2
    // bit 5 of register 0x01. The label above is chosen by the same test.
    OnOff(o.IsOpl3() ? (o.regs[0x105] & 1) : (o.regs[0x01] & 0x20));
    Label("AM DEPTH");
    Cell(kDebugWhite, "%s", bd & 0x80 ? "4.8 dB" : "1.0 dB");
    Label("VIB DEPTH");
    Cell(kDebugWhite, "%s", bd & 0x40 ? "14 CENT" : "7 CENT");
    ImGui::TableNextRow();
    if (o.IsOpl3()) {
        Label("4-OP");
        // The low six bits each join a pair of channels into one four-operator channel. This
        // register is in the second bank, so the OPL2 branch shows the CSM bit in this place.
        const int four = o.regs[0x104] & 0x3F;
        Cell(four ? kDebugWhite : kDebugGrey, "$%02X", four);
    } else {
        Label("CSM");
        ImGui::TableNextColumn();
        OnOff(o.regs[0x08] & 0x80);
    }
    Label("NOTE SEL");
    Cell(kDebugWhite, "%d", (o.regs[0x08] >> 6) & 1);
    Label("RHYTHM");
    const bool rhythm = bd & 0x20;
    // Padded to three characters so the drum names after it do not shift between ON and OFF.
    Cell(rhythm ? kDebugGreen : kDebugGrey, "%-3s", rhythm ? "ON" : "OFF");
    static const char* const kDrums[5] = {"BD", "SD", "TT", "CY", "HH"};
    // Drum bits run downwards from 0x10 for BD to 0x01 for HH, matching the order of the names.
    // They light only while rhythm mode is on, even if the bits themselves are set.
    for (int d = 0; d < 5; ++d) Flag(kDrums[d], rhythm && (bd & (0x10 >> d)), kDebugGreen);
    ImGui::EndTable();
}

// Draws into a cell the caller has already opened. The pitch stays readable while the key is off,
// but in grey; a pair the helper finds no note for shows dashes.
void OplNoteCell(int fnum, int block, bool key) {
    const DebugOplNote n = debug_opl_note(fnum, block);
    if (!n.valid) {
        gui_debug_text(kDebugGrey, "--");
        return;
    }
    gui_debug_text(key ? kDebugOrange : kDebugGrey, "%-4s", n.name);
    Next();
    gui_debug_text(key ? kDebugWhite : kDebugGrey, "%.2f Hz", n.hz);
}

// Draws how a channel's operators feed each other, from a fixed table indexed by the connection
// number. The first two layouts have two operators and the other four have four.
void OplConnectionDiagram(int index) {
    struct Layout {
        // x and y are grid positions, lines holds pairs of zero-based operator indexes, and bit j
        // of carriers marks operator j + 1 as heard directly. The third layout, for example,
        // chains all four operators, and 0b1000 makes only the fourth a carrier.
        int x[4], y[4], ops, lines[3][2], line_count, carriers;  // carriers: bit per operator
    };
    static const Layout kLayouts[6] = {
        {{0, 1}, {0, 0}, 2, {{0, 1}}, 1, 0b10},
        {{0, 1}, {0, 0}, 2, {}, 0, 0b11},
        {{0, 1, 2, 3}, {0, 0, 0, 0}, 4, {{0, 1}, {1, 2}, {2, 3}}, 3, 0b1000},
        {{0, 1, 0, 1}, {0, 0, 1, 1}, 4, {{0, 1}, {2, 3}}, 2, 0b1010},
        {{2, 0, 1, 2}, {1, 0, 0, 0}, 4, {{1, 2}, {2, 3}}, 2, 0b1001},
        {{0, 0, 1, 1}, {1, 0, 0, 1}, 4, {{1, 2}}, 1, 0b1101},
    };
    // An index outside the table falls back to the first layout instead of reading past the end.
    const Layout& l = kLayouts[index < 0 || index > 5 ? 0 : index];
    // b is the side of a box, sized to hold one character of the current font; p is the step from
    // one box to the next, leaving a gap of 5 pixels.
    const float b = ImGui::GetFontSize() + 2, p = b + 5;
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    auto centre = [&](int j) { return ImVec2(o.x + l.x[j] * p + b / 2, o.y + l.y[j] * p + b / 2); };
    // Lines run from centre to centre and must be drawn first. The boxes are then filled with the
    // window colour, which hides the part of the line inside them.
    for (int i = 0; i < l.line_count; ++i)
        draw->AddLine(centre(l.lines[i][0]), centre(l.lines[i][1]), gui_debug_color(kDebugDim));
    for (int j = 0; j < l.ops; ++j) {
        const ImVec2 a(o.x + l.x[j] * p, o.y + l.y[j] * p);
        draw->AddRectFilled(a, ImVec2(a.x + b, a.y + b), ImGui::GetColorU32(ImGuiCol_WindowBg));
        draw->AddRect(a, ImVec2(a.x + b, a.y + b), gui_debug_color(l.carriers >> j & 1 ? kDebugGreen : kDebugOrange));
        char digit[2] = {static_cast<char>('1' + j), 0};
        const ImVec2 size = ImGui::CalcTextSize(digit);
        draw->AddText(ImVec2(a.x + (b - size.x) / 2, a.y + (b - size.y) / 2), gui_debug_color(kDebugWhite), digit);
    }
    // Reserves four columns by two rows whatever the layout, so the content beside and below does
    // not move when the connection changes. It also gives the tooltip something to hover.
    ImGui::InvisibleButton("##opl_connection", ImVec2(3 * p + b, p + b));
    if (ImGui::IsItemHovered()) {
        ImGui::PushFont(gui_module().ui_font);
        ImGui::SetTooltip("%s connection\nCarriers in green, modulators in orange", debug_opl_connection_name(index));
        ImGui::PopFont();
    }
}

void OplChannelSelect(int chips, int count) {
    ImGui::BeginGroup();
    gui_debug_text(kDebugCyan, "CHANNEL");
    char name[24], widest[24] = "";
    // Finds the widest name first, so the combo keeps one width whichever channel is selected. The
    // frame height added below leaves room for the arrow button.
    for (int i = 0; i < count; ++i) {
        debug_opl_channel_name(chips, i, name, sizeof name);
        if (ImGui::CalcTextSize(name).x > ImGui::CalcTextSize(widest).x)
            std::snprintf(widest, sizeof widest, "%s", name);
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SetNextItemWidth(ImGui::CalcTextSize(widest).x + ImGui::GetFrameHeight() + style.FramePadding.x * 2);
    debug_opl_channel_name(chips, g_opl_channel, name, sizeof name);
    if (ImGui::BeginCombo("##opl_channel_select", name)) {
        for (int i = 0; i < count; ++i) {
            debug_opl_channel_name(chips, i, name, sizeof name);
            const bool selected = i == g_opl_channel;
            // The index keeps the entries' ids apart even if two channels were given the same
            // name.
            ImGui::PushID(i);
            if (ImGui::Selectable(name, selected)) g_opl_channel = i;
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::EndGroup();
}

void OplChannelView(const SoundSystem& s, int count, int chip, int channel) {
    const Opl3& o = *s.opl[chip];
    // Resolves the selection into the parts used below: reg is the channel whose frequency and
    // feedback are shown, out the one whose mute, pan and output are shown, ops the operator
    // slots, and mask_index the number for mute, solo and scope. These can differ, so do not swap
    // one for another.
    const DebugOplChannel c = debug_opl_resolve(o, chip, channel);
    const int k = c.mask_index;
    // For these drums the connection and feedback cells are greyed, though their values are still
    // printed.
    const bool rhythm = c.kind == kDebugOplRhythm, quiet_drum = rhythm && c.drum >= 2;
    OplChannelSelect(s.opl_chips, count);
    ImGui::SameLine(0, 16);
    ImGui::BeginGroup();
    char id[32];
    const bool audible = o.channel_mutes[c.out] != 0;
    std::snprintf(id, sizeof id, "##opl_mute%d", k);
    // The chip here is const, so the change goes through emu_core. The button wants "muted", hence
    // the inverted flag. The channel number in the id gives each channel its own widget.
    if (gui_debug_mute_button(id, !audible, "Mute Channel") && emu_core) debug_opl_toggle_mute(*emu_core, k);
    std::snprintf(id, sizeof id, "##opl_solo%d", k);
    if (gui_debug_solo_button(id, debug_opl_solo_channel(s) == k) && emu_core) debug_opl_toggle_solo(*emu_core, k);
    ImGui::EndGroup();
    ImGui::SameLine();
    std::snprintf(id, sizeof id, "##opl_scope%d", k);
    // An index of 18 or more falls back to scope 0 so the read stays inside the part of the array
    // used here. The scale matches the meters: 4096 reaches the edge.
    gui_debug_scope_samples(id, s.scopes[k < 18 ? k : 0], 1, s.last_frame_samples / 2, 1.0f / 4096.0f, 100, 50,
                            gui_debug_color(kDebugWhite));
    if (!rhythm) {
        ImGui::SameLine(0, 20);
        OplConnectionDiagram(c.connection);
    }
    ImGui::Separator();
    bool op_key[4] = {};
    bool any_key = false;
    for (int i = 0; i < c.op_count; ++i) {
        // A CSM pulse counts as a key-on for all operators of the channel, whatever their own key
        // bits say. One keyed operator is enough to light the note.
        op_key[i] = o.csm_pulse || o.slots[c.ops[i]].key;
        any_key = any_key || op_key[i];
    }
    const OplChannel& r = o.channels[c.reg];
    const OplChannel& out = o.channels[c.out];
    if (BeginFixed("##opl_channel", 6)) {
        for (float d : {8.f, 9.f, 8.f, 15.f, 9.f, 18.f}) Column(d);
        ImGui::TableNextRow();
        Label("F-NUMBER");
        Cell(kDebugWhite, "$%03X", r.fnum);
        Label("TYPE");
        Cell(rhythm ? kDebugOrange : kDebugBlue, "%s", c.type);
        Label("KEY ON");
        ImGui::TableNextColumn();
        for (int i = 0; i < c.op_count; ++i) {
            if (i) Next();
            gui_debug_text(op_key[i] ? kDebugGreen : kDebugGrey, "%s", debug_opl_operator_name(c, i));
        }
        ImGui::TableNextRow();
        Label("BLOCK");
        Cell(kDebugWhite, "%d", r.block);
        Label("CONNECT");
        Cell(quiet_drum ? kDebugGrey : kDebugWhite, "%s", debug_opl_connection_name(c.connection));
        Label("NOTE");
        ImGui::TableNextColumn();
        OplNoteCell(r.fnum, r.block, any_key);
        ImGui::TableNextRow();
        Label("FEEDBACK");
        Cell(quiet_drum ? kDebugGrey : kDebugWhite, "%d", r.feedback);
        Label("PAN");
        ImGui::TableNextColumn();
        // Left and right are shown for an OPL3 only; other chips get a dash, so the mask fields
        // are not presented as a setting there.
        if (o.IsOpl3()) {
            gui_debug_text(out.mask_l ? kDebugGreen : kDebugGrey, "L");
            Flag("R", out.mask_r, kDebugGreen);
        } else {
            gui_debug_text(kDebugGrey, "--");
        }
        Label("OUTPUT");
        Cell(kDebugWhite, "%d", o.ChannelOutput(c.out));
        ImGui::EndTable();
    }
    ImGui::NewLine();
    static const char* const kHeads[16] = {"OP",   "AR", "DR",  "SL",  "RR",  "TL",    "KSL", "MUL",
                                           "WAVE", "AM", "VIB", "EGT", "KSR", "PHASE", "ENV", "LEVEL"};
    if (!ImGui::BeginTable("##opl_operators", 16, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_BordersInnerV))
        return;
    // The last column stretches so the level bar takes the width the others leave.
    for (int i = 0; i < 16; ++i)
        ImGui::TableSetupColumn(kHeads[i], i == 15 ? ImGuiTableColumnFlags_WidthStretch : ImGuiTableColumnFlags_None);
    ImGui::TableHeadersRow();
    static const char* const kStates[4] = {"ATTACK", "DECAY", "SUSTAIN", "RELEASE"};
    static const int kStateColors[4] = {kDebugGreen, kDebugOrange, kDebugYellow, kDebugRed};
    // Four rows are drawn even for a two-operator channel, with the unused ones in grey, so the
    // table keeps its height as the selection changes. The break-off below also keeps c.ops from
    // being read past op_count.
    for (int i = 0; i < 4; ++i) {
        ImGui::TableNextRow();
        if (i >= c.op_count) {
            Cell(kDebugGrey, "OP%d", i + 1);
            continue;
        }
        const OplSlot& op = o.slots[c.ops[i]];
        Cell(kDebugCyan, "%s", debug_opl_operator_name(c, i));
        // The mask shows the sustain level as a four-bit value, so a stored 31 would appear as 15.
        const int values[8] = {op.ar, op.dr, op.sl & 15, op.rr, op.tl, op.ksl, op.mult, op.wave};
        for (int v : values) Cell(kDebugWhite, "%d", v);
        for (bool b : {op.tremolo != 0, op.vibrato != 0, op.sustain != 0, op.ksr != 0}) {
            ImGui::TableNextColumn();
            OnOff(b);
        }
        Cell(kDebugWhite, "$%03X", op.phase_out & 0x3FF);
        // env_out is an attenuation: 0 is loudest, and 511 or more counts as silent. The bar is
        // therefore inverted, so 128 fills about three quarters. At 511 the stage name turns grey,
        // since the operator can no longer be heard.
        const int level = op.env_out > 511 ? 511 : op.env_out;
        Cell(level >= 511 ? kDebugGrey : kStateColors[op.stage & 3], "%s", kStates[op.stage & 3]);
        ImGui::TableNextColumn();
        ImGui::PushID(i);
        Bar(1.0f - level / 511.0f, op_key[i] ? kDebugGreen : kDebugGrey, nullptr);
        ImGui::PopID();
        // Refers to the last item drawn, so it has to follow the bar. It shows env_level, while
        // the bar is drawn from env_out.
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("ENVELOPE $%03X", op.env_level);
    }
    ImGui::EndTable();
}

// ---------------------------------------------------------------- Sound Blaster

void SbTransfer(const SoundBlaster& sb) {
    if (!BeginCompact("##dsp_transfer", 2)) return;
    Column(9);
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch);
    const bool active = sb.active;
    ImGui::TableNextRow();
    Label("TRANSFER");
    // Paused matters only while a transfer is active; an idle card shows IDLE even if its paused
    // flag is still set.
    const int state_color = !active ? kDebugGrey : sb.paused ? kDebugYellow : kDebugGreen;
    Cell(state_color, "%-7s", !active ? "IDLE" : sb.paused ? "PAUSED" : "RUNNING");
    Flag("AUTO", sb.auto_init, kDebugGreen);
    Flag("HIGH", sb.high_speed, kDebugGreen);
    Flag("INPUT", sb.input, kDebugGreen);
    Flag("EXIT", sb.exit_auto_init, kDebugYellow);
    ImGui::TableNextRow();
    Label("FORMAT");
    Cell(active ? kDebugBlue : kDebugGrey, "%s", debug_sb_format_name(sb.mode));
    // The format of an idle card is still printed, but in grey to show that it is not in use.
    const int v = active ? kDebugWhite : kDebugGrey;
    Next();
    gui_debug_text(v, "%s", sb.stereo || debug_sb_pro_stereo(sb) ? "STEREO" : "MONO");
    Next();
    gui_debug_text(v, "%s", sb.signed_data ? "SIGNED" : "UNSIGNED");
    Next();
    gui_debug_text(v, "%u Hz", debug_sb_rate(sb));
    ImGui::TableNextRow();
    Label("BLOCK");
    ImGui::TableNextColumn();
    // remaining is capped at the block length before subtracting, because the values are unsigned
    // and would wrap. A block of 2048 with 512 left gives 1536 done and a bar at 0.75; a remaining
    // count above the length gives 0 done.
    const uint32_t length = sb.block_length, done = length - (sb.remaining < length ? sb.remaining : length);
    char text[32];
    std::snprintf(text, sizeof text, "%u/%u", done, length);
    // An empty block gives an empty bar instead of a division by zero. The text still reads 0/0.
    Bar(length ? float(done) / float(length) : 0.0f, active ? kDebugGreen : kDebugGrey, text);
    EndCompact();
}

void SbDspState(const SoundBlaster& sb) {
    char caption[24];
    // A major version of 0 means no DSP, which is also what the window tests to grey this part.
    // The minor version has two digits, so 4 and 5 read as 4.05.
    if (sb.dsp_major)
        std::snprintf(caption, sizeof caption, "DSP %d.%02d", sb.dsp_major, sb.dsp_minor);
    else
        std::snprintf(caption, sizeof caption, "NO DSP");
    Caption(caption);
    if (!BeginFixed("##dsp", 6)) return;
    PairColumns();
    ImGui::TableNextRow();
    Label("IRQ");
    Cell(kDebugWhite, "%d", sb.irq);
    Flag("8", sb.irq8_pending, kDebugYellow);
    Flag("16", sb.irq16_pending, kDebugYellow);
    Flag("MPU", sb.mpu_irq_pending, kDebugYellow);
    Label("DMA");
    Cell(kDebugWhite, "%d", sb.dma8);
    Next();
    // A negative number means no 16-bit channel. The dash holds its place so DRQ stays on the same
    // line with or without one.
    if (sb.dma16 >= 0)
        gui_debug_text(kDebugWhite, "%d", sb.dma16);
    else
        gui_debug_text(kDebugGrey, "-");
    Flag("DRQ", sb.drq, kDebugYellow);
    Label("SPEAKER");
    ImGui::TableNextColumn();
    OnOff(sb.speaker_on);
    ImGui::TableNextRow();
    Label("COMMAND");
    Cell(kDebugWhite, "$%02X", sb.command);
    Label("OPERANDS");
    Cell(sb.param_count ? kDebugYellow : kDebugGrey, "%d/%d", sb.param_index, sb.param_count);
    Label("OUTPUT");
    Cell(sb.reply_count ? kDebugYellow : kDebugGrey, "%d", sb.reply_count);
    Next();
    // While replies are waiting, this peeks at the next one without taking it out; otherwise it
    // shows the last byte read. The mask wraps the head within 64 entries, so a head of 64 reads
    // entry 0.
    gui_debug_text(kDebugWhite, "$%02X", sb.reply_count ? sb.reply_fifo[sb.reply_head & 63] : sb.last_read);
    ImGui::TableNextRow();
    Label("SET BLOCK");
    Cell(kDebugWhite, "%u", sb.block_size);
    Label("NEXT");
    Cell(sb.next_block_pending ? kDebugWhite : kDebugGrey, "%u", sb.next_block_length);
    Label("MIDI");
    Cell(sb.midi_uart ? kDebugGreen : kDebugGrey, "%s", sb.midi_uart ? "UART" : "OFF");
    ImGui::EndTable();
}

// Drawn after the window has ended its own disabled block, because this part is greyed by the
// presence of a mixer and not by the DSP version.
void SbMixer(const SoundBlaster& sb) {
    ImGui::NewLine();
    Caption(debug_sb_mixer_caption(sb));
    // The DSP version tells the two mixers apart: below 4 is the older one, 4 and up the newer.
    // Without a mixer both flags are false, so the cells specific to either chip show dashes
    // instead of register contents.
    const bool mixer = sb.mixer_kind != 0, ct1345 = mixer && sb.dsp_major < 4, ct1745 = mixer && !ct1345;
    ImGui::BeginDisabled(!mixer);
    if (ImGui::BeginTable("##mixer_levels", 12, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_BordersInnerV)) {
        ImGui::TableSetupColumn("");
        for (const char* name : kDebugSbLevelNames) ImGui::TableSetupColumn(name);
        ImGui::TableHeadersRow();
        for (int side = 0; side < 2; ++side) {
            ImGui::TableNextRow();
            Label(side ? "RIGHT" : "LEFT");
            for (int col = 0; col < kDebugSbLevelColumns; ++col) {
                // A negative level means there is no such control to show, and becomes a dash.
                // Zero is a real setting and is printed in grey.
                const int v = debug_sb_mixer_level(sb, col, side);
                if (v < 0)
                    Cell(kDebugGrey, "--");
                else
                    Cell(v ? kDebugWhite : kDebugGrey, "%d", v);
            }
        }
        ImGui::EndTable();
    }
    const uint8_t* m = sb.mixer_registers;
    if (BeginFixed("##mixer", 6)) {
        PairColumns();
        ImGui::TableNextRow();
        Label("INDEX");
        Cell(kDebugWhite, "$%02X", sb.mixer_index);
        Label("FILTER");
        const float cutoff = sb.GetFilterCutoff();
        if (cutoff > 0)
            Cell(kDebugWhite, "%.0f Hz", cutoff);
        else
            Cell(kDebugGrey, "OFF");
        Label("STEREO");
        ImGui::TableNextColumn();
        if (ct1345)
            OnOff(m[0x0E] & 2);
        else
            gui_debug_text(kDebugGrey, "--");
        ImGui::TableNextRow();
        Label("OUT VOICE");
        // Gains are fixed-point with 32768 as full volume: 16384 reads as 0.50. The first number
        // is left and the second right.
        Cell(kDebugWhite, "%.2f %.2f", sb.gain_voice[0] / 32768.0, sb.gain_voice[1] / 32768.0);
        Label("OUT FM");
        Cell(kDebugWhite, "%.2f %.2f", sb.gain_fm[0] / 32768.0, sb.gain_fm[1] / 32768.0);
        Label("OUT CD");
        Cell(kDebugWhite, "%.2f %.2f", sb.gain_cd[0] / 32768.0, sb.gain_cd[1] / 32768.0);
        ImGui::TableNextRow();
        static const char* const kInputs[4] = {"MIC", "CD", "MIC", "LINE"};
        Label("INPUT");
        // Bits 1 and 2 select the input. Codes 0 and 2 both mean the microphone, which is why MIC
        // is in the table twice; a register value of 6 gives 3, LINE.
        if (ct1345)
            Cell(kDebugWhite, "%s", kInputs[(m[0x0C] >> 1) & 3]);
        else
            Cell(kDebugGrey, "--");
        Label("IN FILTER");
        // Bit 0x20 switches the input filter off, so it is tested before bit 8, which picks the
        // frequency and matters only while the filter is on.
        if (!ct1345)
            Cell(kDebugGrey, "--");
        else if (m[0x0C] & 0x20)
            Cell(kDebugGrey, "OFF");
        else
            Cell(kDebugWhite, "%s", m[0x0C] & 8 ? "8.8 kHz" : "3.2 kHz");
        Label("MIC AGC");
        ImGui::TableNextColumn();
        // The register bit is set when the automatic gain is off, so it is inverted for display.
        if (ct1745)
            OnOff(!(m[0x43] & 1));
        else
            gui_debug_text(kDebugGrey, "--");
        ImGui::TableNextRow();
        const char* const kSwitches[3] = {"OUT SW", "IN SW L", "IN SW R"};
        for (int i = 0; i < 3; ++i) {
            Label(kSwitches[i]);
            // The three switches are consecutive registers from 0x3C to 0x3E, in the order of the
            // names above. Reordering the names would mislabel them.
            if (ct1745)
                Cell(kDebugWhite, "$%02X", m[0x3C + i]);
            else
                Cell(kDebugGrey, "--");
        }
        ImGui::EndTable();
    }
    ImGui::EndDisabled();
}

// ---------------------------------------------------------------- MIDI

void MidiSynthTables(const MidiSynthStatus& st) {
    static const char* const kEngines[3] = {"PORT", "MT-32", "SOUNDFONT"};
    // An unknown target falls back to the first name, which is shown in grey as no synthesizer is
    // at work.
    const int engine = st.active_target >= 0 && st.active_target <= 2 ? st.active_target : 0;
    if (BeginCompact("##midi_synth", 4)) {
        for (float d : {7.f, 10.f, 7.f}) Column(d);
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow();
        Label("ENGINE");
        Cell(engine ? kDebugGreen : kDebugGrey, "%s", kEngines[engine]);
        Label("VOICES");
        Cell(st.voices ? kDebugYellow : kDebugGrey, "%d/%d", st.voices, debug_midi_polyphony(st));
        ImGui::TableNextRow();
        Label("RENDER");
        Cell(kDebugWhite, "%.2f ms", st.render_ms);
        Label("DROPPED");
        Cell(st.refused ? kDebugRed : kDebugGrey, "%u", st.refused);
        EndCompact();
    }
    if (BeginFixed("##midi_data", 4, 0)) {
        for (float d : {9.f, 17.f, 9.f}) Column(d);
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow();
        Label("MT-32");
        if (st.mt32_ready)
            Cell(kDebugWhite, "%s", st.rom_set_name);
        else
            Cell(kDebugGrey, "--");
        Label("SOUNDFONT");
        if (st.gm_ready) {
            const char* path = st.soundfont_path.c_str();
            // Keeps what follows the last slash of either kind, so both path styles work:
            // "sounds/bank.sf2" becomes "bank.sf2", and a path without a slash is shown whole. The
            // full path is in the tooltip.
            const char* name = path;
            for (const char* p = path; *p; ++p)
                if (*p == '/' || *p == '\\') name = p + 1;
            Cell(kDebugWhite, "%s", name);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
        } else {
            Cell(kDebugGrey, "--");
        }
        ImGui::EndTable();
    }
}

void MpuTracks(const Mpu401& m) {
    ImGui::NewLine();
    Caption("TRACKS");
    if (!ImGui::BeginTable("##mpu_tracks", 10,
                           ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_RowBg))
        return;
    static const char* const kHeads[10] = {"", "1", "2", "3", "4", "5", "6", "7", "8", "COND"};
    for (const char* h : kHeads) ImGui::TableSetupColumn(h);
    ImGui::TableHeadersRow();
    const bool cond = m.conductor_active;
    ImGui::TableNextRow();
    Label("ACTIVE");
    for (int t = 0; t < 8; ++t) {
        ImGui::TableNextColumn();
        // Bit t stands for track t + 1, so a mask of 0x05 lights tracks 1 and 3. The conductor has
        // its own flag and goes in the last column.
        OnOff(m.active_tracks >> t & 1);
    }
    ImGui::TableNextColumn();
    OnOff(cond);
    ImGui::TableNextRow();
    Label("COUNT");
    for (int t = 0; t < 8; ++t) Cell(m.active_tracks >> t & 1 ? kDebugWhite : kDebugGrey, "$%02X", m.tracks[t].counter);
    Cell(cond ? kDebugWhite : kDebugGrey, "$%02X", m.conductor.counter);
    ImGui::TableNextRow();
    Label("WAIT");
    for (int t = 0; t < 8; ++t)
        Cell(m.tracks[t].waiting ? kDebugYellow : kDebugGrey, "%s", m.tracks[t].waiting ? "YES" : "NO");
    Cell(m.conductor.waiting ? kDebugYellow : kDebugGrey, "%s", m.conductor.waiting ? "YES" : "NO");
    ImGui::TableNextRow();
    Label("STATUS");
    for (int t = 0; t < 8; ++t)
        Cell(m.tracks[t].running_status ? kDebugWhite : kDebugGrey, "$%02X", m.tracks[t].running_status);
    // The conductor has no running status to show here, so a dash fills its column.
    Cell(kDebugGrey, "--");
    ImGui::EndTable();
}

void Mpu(const SoundSystem* s) {
    // Null when the interface is not present. The tables are then drawn from a blank object and
    // greyed, so the window keeps its shape.
    const Mpu401* m = s && s->mpu_present ? s->mpu : nullptr;
    char caption[40];
    if (m) {
        // The Sound Blaster's interrupt is shown when the interface raises its own through that
        // card; otherwise 9.
        const int irq = s->mpu_irq_via_sb && s->sb ? s->sb->irq : 9;
        std::snprintf(caption, sizeof caption, "MPU-401 AT %03Xh, IRQ %d", 0x330, irq);
    } else {
        std::snprintf(caption, sizeof caption, "NO MPU-401");
    }
    Caption(caption);
    // Built on each call, and d may refer to it, so it has to live until the tables are drawn.
    const Mpu401 blank{Mpu401::Blank{}};
    const Mpu401& d = m ? *m : blank;
    // Play, record, tempo and tracks belong to intelligent mode. They are greyed in UART mode, on
    // a UART-only interface and when there is no interface.
    const bool intelligent = m && d.intelligent && !d.uart_mode;
    ImGui::BeginDisabled(!m);
    if (BeginFixed("##mpu", 6)) {
        PairColumns();
        ImGui::TableNextRow();
        Label("MODE");
        Cell(kDebugBlue, "%s", !d.intelligent ? "UART ONLY" : d.uart_mode ? "UART" : "INTELLIGENT");
        Label("UART");
        ImGui::TableNextColumn();
        OnOff(d.uart_mode);
        Label("FIFO");
        Cell(d.count ? kDebugYellow : kDebugGrey, "%d", d.count);
        // Disabled blocks nest in ImGui, and an inner one cannot re-enable what an outer one
        // disabled. This one starts inside the table and must end before EndTable.
        ImGui::BeginDisabled(!intelligent);
        static const char* const kRecord[3] = {"OFF", "STANDBY", "ON"};
        ImGui::TableNextRow();
        Label("PLAY");
        ImGui::TableNextColumn();
        OnOff(d.playing);
        Label("RECORD");
        Cell(d.record_state ? kDebugGreen : kDebugGrey, "%s", kRecord[d.record_state > 2 ? 0 : d.record_state]);
        Label("RUNNING");
        ImGui::TableNextColumn();
        OnOff(d.midi_clock);
        ImGui::TableNextRow();
        Label("TEMPO");
        Cell(kDebugWhite, "%d BPM", d.GetTempo());
        Label("RAW");
        Cell(kDebugWhite, "%d $%02X", d.tempo, d.relative_tempo);
        Label("TIMEBASE");
        Cell(kDebugWhite, "%d", d.timebase);
        ImGui::TableNextRow();
        Label("CLK->HOST");
        ImGui::TableNextColumn();
        OnOff(d.switch2 & 0x80);
        Label("RATE");
        Cell(kDebugWhite, "$%02X", d.host_rate);
        ImGui::EndDisabled();
        ImGui::EndTable();
    }
    // A second block of the same kind for the track table, which lies outside the table above. The
    // last two EndDisabled calls close this one and the outer one.
    ImGui::BeginDisabled(!intelligent);
    MpuTracks(d);
    ImGui::EndDisabled();
    ImGui::EndDisabled();
}

// ---------------------------------------------------------------- UltraSound

void NumberOrDash(const char* name, int number) {
    // Zero or less means that no line is assigned. The name is kept and a dash takes the number's
    // place.
    Next();
    if (number > 0)
        gui_debug_text(kDebugWhite, "%s %d", name, number);
    else
        gui_debug_text(kDebugGrey, "%s --", name);
}

void GusSummary(const UltraSound& g) {
    if (!BeginCompact("##gus_summary", 4)) return;
    for (float d : {9.f, 20.f, 13.f}) Column(d);
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch);
    // The output rate depends on how many voices are active, so both are worked out from the same
    // count.
    const int active = debug_gus_active_voices(g.active_voices);
    const uint8_t irq = g.GetIrqStatus();
    ImGui::TableNextRow();
    Label("VOICES");
    Cell(kDebugWhite, "%d %u Hz", active, debug_gus_output_rate(active));
    Label("STATUS 2X6");
    Cell(kDebugWhite, "$%02X", irq);
    Bits(irq, {{"DMA", 0x80, kDebugYellow},
               {"VOL", 0x40, kDebugYellow},
               {"WAVE", 0x20, kDebugYellow},
               {"TMR", 0x0C, kDebugYellow},
               {"MIDI", 0x03, kDebugYellow}});
    ImGui::TableNextRow();
    Label("RESET 4Ch");
    Cell(kDebugWhite, "$%02X", g.reset_register);
    Bits(g.reset_register, {{"RUN", 1, kDebugGreen}, {"DAC", 2, kDebugGreen}, {"IRQ", 4, kDebugGreen}});
    Label("VOICE IRQ 8Fh");
    Cell(g.voice_irq_latched ? kDebugYellow : kDebugGrey, "$%02X", g.voice_irq_status);
    ImGui::TableNextRow();
    Label("MIX 2X0");
    Cell(kDebugWhite, "$%02X", g.mix_control);
    // This bit switches the output off when set, so it is inverted. A value of $09 lights both OUT
    // and LATCH.
    Flag("OUT", !(g.mix_control & 2), kDebugGreen);
    Bits(g.mix_control, {{"LATCH", 8, kDebugGreen}, {"IRQSEL", 0x40, kDebugYellow}});
    Label("SELECT");
    Cell(kDebugWhite, "V%02d R$%02X", g.voice_select, g.register_select);
    EndCompact();
}

void GusGlobals(const UltraSound& g, bool present) {
    char caption[40];
    // Read just for the caption's card, interrupt and DMA numbers; the defaults below apply when
    // there is no machine.
    const KorvaneCore* core = emu_core;
    debug_gus_caption(present, core ? core->running_config.sound_card : 0, core ? core->running_config.sound_irq : 5,
                      core ? core->running_config.sound_dma : 1, caption, sizeof caption);
    Caption(caption);
    if (!BeginFixed("##gus_global", 6)) return;
    for (float d : {12.f, 30.f, 9.f, 26.f, 8.f, 15.f}) Column(d);
    // One pass per timer, with the rest of the row used for something else: the interrupt latch
    // beside timer 1 and the DMA latch beside timer 2. All six columns are filled either way.
    for (int t = 1; t <= 2; ++t) {
        ImGui::TableNextRow();
        char name[16];
        std::snprintf(name, sizeof name, "TIMER %d", t);
        Label(name);
        Cell(kDebugWhite, "$%02X/$%02X", t == 1 ? g.timer1_count : g.timer2_count,
             t == 1 ? g.timer1_reload : g.timer2_reload);
        Flag("RUN", g.timer_flags & (t == 1 ? 1 : 2), kDebugGreen);
        // The mask bits run opposite to the run bits: timer 1 has run bit 1 but mask bit 0x40,
        // timer 2 run bit 2 but mask bit 0x20. The expired flags use the same two positions as the
        // masks.
        Flag("MASK", g.timer_flags & (t == 1 ? 0x40 : 0x20), kDebugYellow);
        Flag("FLAG", g.adlib_status & (t == 1 ? 0x40 : 0x20), kDebugYellow);
        Flag("IRQ", g.timer_control & (t == 1 ? 4 : 8), kDebugGreen);
        Flag("PEND", t == 1 ? g.timer1_irq : g.timer2_irq, kDebugYellow);
        if (t == 1) {
            Label("IRQ LATCH");
            Cell(kDebugWhite, "$%02X", g.irq_latch);
            NumberOrDash("GF1", debug_gus_latch_irq(g.irq_latch, 0));
            NumberOrDash("MIDI", debug_gus_latch_irq(g.irq_latch, 1));
            Flag("COMBINE", g.irq_latch & 0x40, kDebugGreen);
            Label("45h");
            Cell(kDebugWhite, "$%02X", g.timer_control);
        } else {
            Label("DMA LATCH");
            Cell(kDebugWhite, "$%02X", g.dma_latch);
            NumberOrDash("DRAM", debug_gus_latch_dma(present, g.mix_control, g.dma_latch, 0));
            NumberOrDash("ADC", debug_gus_latch_dma(present, g.mix_control, g.dma_latch, 1));
            Flag("COMBINE", g.dma_latch & 0x40, kDebugGreen);
            Label("ADLIB");
            Cell(kDebugWhite, "S$%02X C$%02X ST$%02X", g.adlib_command, g.timer_flags, g.adlib_status);
        }
    }
    ImGui::TableNextRow();
    Label("DRAM DMA 41h");
    Cell(kDebugWhite, "$%02X", g.dma_control);
    Bits(g.dma_control, {{"RUN", 1, kDebugGreen},
                         {"READ", 2, kDebugBlue},
                         {"16", 4, kDebugBlue},
                         {"IRQ", 0x20, kDebugGreen},
                         {"INV", 0x80, kDebugGreen}});
    // Comes from the card's pending flag, not from a bit of the control value printed before it.
    Flag("TC", g.dma_irq, kDebugYellow);
    Label("DMA 42h");
    // The start register holds the address in units of 16 bytes, so a zero is appended: a value of
    // $1234 prints as $12340. The pointer beside it is a full 20-bit address.
    Cell(kDebugWhite, "$%04X0 PTR $%05X", g.dma_start, g.dma_address & 0xFFFFF);
    Label("DRAM 43h");
    Cell(kDebugWhite, "$%05X", g.dram_address & 0xFFFFF);
    ImGui::TableNextRow();
    Label("SAMPLING 49h");
    Cell(kDebugWhite, "$%02X", g.sampling_control);
    Flag("RUN", g.sampling_control & 1, kDebugGreen);
    Flag("IRQ", g.sampling_control & 0x20, kDebugGreen);
    Flag("TC", g.sampling_irq, kDebugYellow);
    Next();
    gui_debug_text(kDebugWhite, "RATE $%02X", g.sampling_rate);
    Label("MIDI");
    Cell(kDebugWhite, "$%02X", g.midi_control);
    // Reset needs both low bits set; one of them alone does not light it.
    Flag("RESET", (g.midi_control & 3) == 3, kDebugYellow);
    // The two transmit bits are read as one field, and only the pattern 0x20 enables the
    // interrupt. A value of 0x60 leaves the flag grey.
    Flag("TXIRQ", (g.midi_control & 0x60) == 0x20, kDebugGreen);
    Flag("RXIRQ", g.midi_control & 0x80, kDebugGreen);
    Label("FIFO");
    Cell(g.midi_transmit_busy ? kDebugYellow : kDebugGrey, "TX");
    Next();
    gui_debug_text(g.midi_receive_pending ? kDebugYellow : kDebugGrey, "RX $%02X", g.midi_receive_data);
    ImGui::EndTable();
}

// Pending wins over enabled: yellow when an interrupt waits, green when it is merely allowed, grey
// otherwise. Used for both the wave and the ramp of a voice.
void IrqText(bool enabled, bool pending) {
    Next();
    gui_debug_text(pending ? kDebugYellow : enabled ? kDebugGreen : kDebugGrey, "IR");
}

void GusVoices(const UltraSound& g) {
    ImGui::NewLine();
    Caption("VOICES");
    const ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY;
    if (!ImGui::BeginTable("##gus_voices", 10, flags)) return;
    // Keeps the header row in view while the 32 voices scroll. ImGui needs this before the first
    // row is submitted.
    ImGui::TableSetupScrollFreeze(0, 1);
    static const char* const kHeads[9] = {"V", "ADDRESS", "START", "END", "RATE", "VOLUME", "PAN", "WAVE", "RAMP"};
    static const float kWidths[9] = {3, 10, 10, 10, 10, 9, 3, 18, 15};
    for (int i = 0; i < 9; ++i)
        ImGui::TableSetupColumn(kHeads[i], ImGuiTableColumnFlags_WidthFixed, kWidths[i] * Digit());
    ImGui::TableSetupColumn("SCOPE", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    const int active = debug_gus_active_voices(g.active_voices);
    const uint32_t rate = debug_gus_output_rate(active);
    char text[24];
    // All 32 voices are listed. Those at or above the active count are greyed but keep their
    // values, so leftover settings can still be read.
    for (int v = 0; v < 32; ++v) {
        const GusVoice& voice = g.voices[v];
        const bool on = v < active;
        const int white = on ? kDebugWhite : kDebugGrey;
        const uint8_t c = voice.voice_control, r = voice.volume_control;
        // Two separate stop bits: either one stops the voice. The ramp uses the same pair in its
        // own control byte.
        const bool runs = !(c & 3);
        ImGui::TableNextRow();
        Cell(on ? kDebugViolet : kDebugGrey, "%02d", v);
        for (uint32_t a : {voice.current, voice.start, voice.end}) {
            debug_gus_address_text(a, text, sizeof text);
            Cell(white, "%s", text);
        }
        // The frequency is a step with 10 fractional bits, so 1024 plays one sample per output
        // sample. A step of 512 at an output rate of 44100 shows 22050.0 Hz.
        Cell(runs && on ? kDebugOrange : kDebugGrey, "%.1f Hz", voice.frequency / 1024.0 * rate);
        // Overwrites the text left by the address cells, so it must run after them and before the
        // cell that prints it. The result only chooses the colour.
        const bool audible = debug_gus_volume_text(voice.volume, text, sizeof text);
        Cell(audible ? white : kDebugGrey, "%s", text);
        Cell(white, "%X", voice.pan & 15);
        Cell(runs && on ? kDebugGreen : kDebugGrey, "%s", runs ? "RUN" : "STOP");
        Flag((c & 4) ? "16" : "8", c & 4, kDebugBlue);
        Flag("LP", c & 8, kDebugGreen);
        Flag("BI", c & 0x10, kDebugGreen);
        IrqText(c & 0x20, c & 0x80);
        Flag((c & 0x40) ? "<" : ">", c & 0x40, kDebugYellow);
        ImGui::TableNextColumn();
        // A stopped ramp shows a dash, as its direction has no effect then; otherwise bit 0x40
        // means the volume is going down.
        if (r & 3)
            gui_debug_text(kDebugGrey, "--");
        else
            gui_debug_text(on ? kDebugGreen : kDebugGrey, "%s", (r & 0x40) ? "DN" : "UP");
        Flag("LP", r & 8, kDebugGreen);
        Flag("BI", r & 0x10, kDebugGreen);
        IrqText(r & 0x20, r & 0x80);
        Next();
        gui_debug_text(white, "$%02X", voice.ramp_rate);
        ImGui::TableNextColumn();
        char id[24];
        std::snprintf(id, sizeof id, "##gus_scope%d", v);
        ImGui::PushStyleColor(ImGuiCol_PlotLines, gui_debug_color(on ? kDebugCyan : kDebugGrey));
        // Starting at the write position puts the oldest level on the left and the newest on the
        // right. This relies on the window having advanced it before the table is drawn.
        ImGui::PlotLines(id, g_gus_history[v], 128, g_gus_write, nullptr, -1.0f, 1.0f,
                         ImVec2(ImGui::GetContentRegionAvail().x, 1.4f * Digit()));
        ImGui::PopStyleColor();
    }
    ImGui::EndTable();
}

// ---------------------------------------------------------------- CD audio

void GainCell(bool drive, int32_t gain) {
    if (!drive)
        Cell(kDebugGrey, "--");
    else
        Cell(gain ? kDebugWhite : kDebugGrey, "%.2f", gain / 32768.0);
}

// Fills two cells on both paths, so a table row stays aligned whether or not the position is
// known.
void MsfPair(bool shown, uint32_t lba) {
    if (!shown) {
        Cell(kDebugGrey, "--");
        Cell(kDebugGrey, "--");
        return;
    }
    char msf[16];
    // The flag is true here for a position on the disc; the calls that format a length or a
    // distance pass false.
    debug_msf_text(lba, true, msf, sizeof msf);
    Cell(kDebugWhite, "%u", lba);
    Cell(kDebugOrange, "%s", msf);
}

void CdStatus(const DebugCdAudio& a) {
    if (!BeginCompact("##cdda_status", 2)) return;
    Column(6);
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch);
    static const char* const kStates[3] = {"IDLE", "PLAYING", "PAUSED"};
    const CdAudioPlayer* p = a.player;
    // Folds the state into 0 to 2 even when it is negative, so the name lookup stays inside the
    // table: -1 becomes 2. No player counts as idle.
    const int state = p ? ((p->state % 3) + 3) % 3 : 0;
    // True only with a player, so the uses of p guarded by it below need no null test of their
    // own.
    const bool busy = state != 0;
    ImGui::TableNextRow();
    Label("STATE");
    Cell(busy ? kDebugBlue : kDebugGrey, "%-7s", kStates[state]);
    Flag("REPEAT", busy && p->repeat, kDebugGreen);
    Flag("SEEK", busy && p->delay_counter, kDebugYellow);
    ImGui::TableNextRow();
    Label("TRACK");
    if (a.track < 0) {
        Cell(kDebugGrey, "--");
        Flag("EMPHASIS", false, kDebugYellow);
    } else {
        // A track index of 0 or more is taken to mean that the image exists too. Indexes start at
        // 0 and the number shown at 1.
        const CdRomTrack& t = a.image->tracks[static_cast<size_t>(a.track)];
        Cell(kDebugOrange, "%02d", a.track + 1);
        Flag(debug_cd_track_type_name(t.type), true, t.type == 0 ? kDebugGreen : kDebugYellow);
        Flag("EMPHASIS", t.flags & 1, kDebugYellow);
    }
    ImGui::TableNextRow();
    Label("RANGE");
    ImGui::TableNextColumn();
    uint32_t elapsed = 0, length = 0;
    if (p) debug_cd_range_progress(*p, &elapsed, &length);
    char text[48] = "--";
    if (busy) {
        char e[16], l[16];
        debug_msf_text(elapsed, false, e, sizeof e);
        debug_msf_text(length, false, l, sizeof l);
        std::snprintf(text, sizeof text, "%s / %s", e, l);
    }
    // The length stays 0 without a player, which gives an empty bar rather than a division by
    // zero.
    Bar(length ? float(elapsed) / float(length) : 0.0f, busy ? kDebugGreen : kDebugGrey, text);
    EndCompact();
}

void CdPlayback(const DebugCdAudio& a) {
    Caption(a.drive ? "PLAYBACK" : "NO CD-ROM DRIVE");
    if (!BeginFixed("##cdda_playback", 6)) return;
    PairColumns();
    const CdAudioPlayer* p = a.player;
    const bool busy = p && p->state != 0;
    // Indexed directly by the verdict, which must lie between 0 and 6. A new verdict needs a
    // colour here as well.
    static const int kVerdictColors[7] = {kDebugGrey,   kDebugYellow, kDebugGrey, kDebugOrange,
                                          kDebugOrange, kDebugOrange, kDebugGreen};
    ImGui::TableNextRow();
    Label("OUTPUT");
    Cell(kVerdictColors[a.verdict], "%s", debug_cd_verdict_text(a.verdict));
    Label("SAMPLE");
    Cell(p && p->state == 1 ? kDebugWhite : kDebugGrey, "%u/%d", p ? p->frame_index : 0, CdAudioPlayer::kFrames);
    Label("SEEK");
    const uint32_t seek = p ? p->delay_counter : 0;
    // The delay is counted in samples at 44100 per second, so 441 reads as 10.0 ms. The loop delay
    // below uses the same unit.
    Cell(busy && seek ? kDebugYellow : kDebugGrey, "%.1f ms", seek * 1000.0 / 44100.0);
    ImGui::TableNextRow();
    Label("STATUS");
    if (a.drive) {
        const uint8_t status = debug_cd_audio_status(*a.drive);
        Cell(status == 0x15 ? kDebugGrey : kDebugWhite, "%s", debug_cd_audio_status_name(status));
    } else {
        Cell(kDebugGrey, "--");
    }
    Label("SOTC");
    if (a.drive)
        Cell(a.drive->sotc ? kDebugGreen : kDebugGrey, "%s", a.drive->sotc ? "ON" : "OFF");
    else
        Cell(kDebugGrey, "--");
    Label("LOOP");
    Cell(busy && p->repeat ? kDebugWhite : kDebugGrey, "%.1f ms", (p ? p->repeat_delay : 0) * 1000.0 / 44100.0);
    ImGui::EndTable();
}

void CdPosition(const DebugCdAudio& a) {
    ImGui::NewLine();
    const float left = ImGui::GetCursorPosX();
    // Places the second table right of the first: 9 + 7 + 9 = 25 digits of columns, padding on
    // both sides of three columns, and a gap of 24 pixels. If the first table's widths change,
    // this sum must follow.
    const float ports_x = left + 25 * Digit() + 6 * ImGui::GetStyle().CellPadding.x + 24;
    gui_debug_text(kDebugCyan, "POSITION");
    ImGui::SameLine(ports_x);
    gui_debug_text(kDebugCyan, "DRIVE PORTS");
    ImGui::Separator();
    const CdAudioPlayer* p = a.player;
    const bool busy = p && p->state != 0;
    // Kept so the second table can start at the same height; the cursor is moved back here after
    // the first one is drawn.
    const float top = ImGui::GetCursorPosY();
    if (BeginFixed("##cdda_position", 3)) {
        ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 9 * Digit());
        ImGui::TableSetupColumn("LBA", ImGuiTableColumnFlags_WidthFixed, 7 * Digit());
        ImGui::TableSetupColumn("MSF", ImGuiTableColumnFlags_WidthFixed, 9 * Digit());
        ImGui::TableHeadersRow();
        const uint32_t at[3] = {p ? p->start_lba : 0, p ? p->end_lba : 0, p ? p->current_lba : 0};
        const char* const kRows[3] = {"START", "STOP", "CURRENT"};
        for (int i = 0; i < 3; ++i) {
            ImGui::TableNextRow();
            Label(kRows[i]);
            MsfPair(busy, at[i]);
        }
        ImGui::TableNextRow();
        Label("TRACK POS");
        if (a.track >= 0) {
            // Reads the player and the image without a test, relying on a track being found only
            // when both exist.
            const uint32_t start = a.image->tracks[static_cast<size_t>(a.track)].start_lba, cur = p->current_lba;
            // The position can lie before the track's start. The values are unsigned, so the
            // smaller is subtracted and a minus sign printed: start 1000 and current 925 give -75.
            if (cur < start) {
                char msf[16];
                debug_msf_text(start - cur, false, msf, sizeof msf);
                Cell(kDebugYellow, "-%u", start - cur);
                Cell(kDebugYellow, "-%s", msf);
            } else {
                gui_debug_msf_cells(cur - start, 0, true);
            }
        }
        ImGui::EndTable();
    }
    ImGui::SetCursorPos(ImVec2(ports_x, top));
    if (BeginFixed("##cdda_ports", 4)) {
        ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 7 * Digit());
        ImGui::TableSetupColumn("DISC L", ImGuiTableColumnFlags_WidthFixed, 6 * Digit());
        ImGui::TableSetupColumn("DISC R", ImGuiTableColumnFlags_WidthFixed, 6 * Digit());
        ImGui::TableSetupColumn("CARD", ImGuiTableColumnFlags_WidthFixed, 5 * Digit());
        ImGui::TableHeadersRow();
        for (int port = 0; port < 2; ++port) {
            ImGui::TableNextRow();
            char name[8];
            std::snprintf(name, sizeof name, "PORT %d", port);
            Label(name);
            // The drive's gains turn into dashes without a drive, while the card's gain is printed
            // either way since it does not belong to the drive.
            GainCell(a.drive != nullptr, a.port_gains[port][0]);
            GainCell(a.drive != nullptr, a.port_gains[port][1]);
            const int32_t card = a.card_gains[port];
            Cell(card ? kDebugWhite : kDebugGrey, "%.2f", card / 32768.0);
        }
        ImGui::EndTable();
    }
}

}  // namespace

// ---------------------------------------------------------------- shared controls

bool gui_debug_mute_button(const char* id, bool muted, const char* tooltip) {
    char label[64];
    // The id is expected to begin with "##", which hides it from the caption so that just the
    // glyph shows. Glyph and id together must fit the 64 bytes.
    std::snprintf(label, sizeof label, "%s%s", muted ? kMutedGlyph : kNoteGlyph, id);
    ImGui::PushFont(gui_module().ui_font);
    ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(muted ? kDebugDim : kDebugWhite));
    const bool clicked = ImGui::Button(label);
    ImGui::PopStyleColor();
    // The flag lets the tooltip appear even when the button is inside a disabled block. The font
    // is popped after it so the tooltip uses the UI font as well.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tooltip);
    ImGui::PopFont();
    // Reports the click and changes nothing; the caller does the switching, so the same button
    // serves sources and single FM channels.
    return clicked;
}

bool gui_debug_solo_button(const char* id, bool active) {
    char label[64];
    std::snprintf(label, sizeof label, "%s%s", kStarGlyph, id);
    ImGui::PushFont(gui_module().ui_font);
    ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(active ? kDebugYellow : kDebugWhite));
    const bool clicked = ImGui::Button(label);
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Solo Channel");
    ImGui::PopFont();
    return clicked;
}

void gui_debug_scope_samples(const char* id, const int16_t* samples, int stride, int count, float scale, float width,
                             float height, uint32_t color) {
    // One buffer is shared by all scopes. That works because it is filled and plotted within this
    // call; nothing may keep a pointer to it afterwards.
    float* buffer = gui_debug_module().scope_buffer;
    const int n = buffer && samples ? debug_scope_fill(samples, stride, count, scale, buffer) : 0;
    // Chooses the stretch to show. With 735 points, a first of 40 and a length of 100, 101 points
    // are drawn, 40 to 140; if fewer remain, only those are.
    const DebugScopeView view = debug_scope_view(buffer, n, width);
    // The plot shows [first, first + length]; points past the data are not drawn.
    const int shown = n - view.first < view.length + 1 ? n - view.first : view.length + 1;
    static const float kNone[1] = {0};
    ImGui::PushStyleColor(ImGuiCol_PlotLines, color);
    // A line needs two points, so with fewer the plot gets a count of 0 and a dummy array in place
    // of a possibly null buffer. The empty frame is still drawn and the layout holds.
    ImGui::PlotLines(id, shown > 1 ? buffer + view.first : kNone, shown > 1 ? shown : 0, 0, nullptr, -1.0f, 1.0f,
                     ImVec2(width, height));
    ImGui::PopStyleColor();
}

void gui_debug_mix_scopes(const char* id, int source, float scale, float width, float height) {
    const SoundSystem* s = Sound();
    // Any source outside the listed ones falls back to block 3, so the offset below stays within
    // the six blocks.
    const int index = source == 0 || source == 1 || source == 2 || source == 4 || source == 5 ? source : 3;
    // Each source has its own block of interleaved values, left first. The left scope starts at
    // the block, the right one a value later, and both step by 2.
    const int16_t* block = s ? s->buffers.values + index * kAudioSourceValues : nullptr;
    const int count = s ? s->last_frame_samples / 2 : 0;
    char name[48];
    std::snprintf(name, sizeof name, "%s_left", id);
    gui_debug_scope_samples(name, block, 2, count, scale, width, height, gui_debug_color(kDebugCyan));
    ImGui::SameLine();
    std::snprintf(name, sizeof name, "%s_right", id);
    // The offset is added only to a real block; a null stays null and gives an empty scope.
    gui_debug_scope_samples(name, block ? block + 1 : nullptr, 2, count, scale, width, height,
                            gui_debug_color(kDebugCyan));
}

// Returned by reference so other code can select a channel. An out-of-range value is corrected
// when the FM window is next drawn.
int& gui_debug_opl_selected_channel() { return g_opl_channel; }

// Goes up by one each time the UltraSound window adds a column to its history, so a standing count
// means the window is not being drawn.
uint64_t gui_debug_gus_history_updates() { return g_gus_updates; }

void gui_debug_audio_frame() {
    // Capture is requested only while both the debugger and the FM window are switched on. The
    // setting is sent on each call, so closing the window turns it off again.
    if (emu_core) emu_core->SetOplScopeCapture(config_debug.Debug && config_debug.OPL);
}

// ---------------------------------------------------------------- windows

void gui_debug_window_sound_control() {
    PushDebugFont();
    gui_debug_text(kDebugCyan, "DEBUGGER MUTES");
    // Popped before the table, so the checkboxes and the column width measured by Digit use the
    // surrounding font.
    ImGui::PopFont();
    ImGui::Separator();
    if (!ImGui::BeginTable("##debugger_mutes", 2, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX))
        return;
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 11 * Digit());
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed);
    // The names follow the source numbers, since i picks both the name and the mute to change. Two
    // columns mean they fill the table row by row.
    static const char* const kNames[kAudioSourceCount] = {"FM", "PCM", "CD-DA", "Buzzer", "GUS", "MIDI"};
    const SoundSystem* s = Sound();
    for (int i = 0; i < kAudioSourceCount; ++i) {
        ImGui::TableNextColumn();
        // The checkbox edits this copy. The real change goes through emu_core, and the next frame
        // reads the result back.
        bool muted = s && s->mutes[i];
        if (ImGui::Checkbox(kNames[i], &muted) && emu_core) emu_core->SetSoundSourceMute(i, muted);
    }
    ImGui::EndTable();
}

void gui_debug_window_opl() {
    const SoundSystem* s = Sound();
    const int chips = s ? s->opl_chips : 0;
    const int count = debug_opl_channel_count(s);
    Header("##fm_mute", kSourceFm, "Mute FM", "##fm_mix");
    ImGui::BeginDisabled(chips == 0);
    ImGui::SameLine(0, 16);
    OplMeters(s, count);
    // Runs after the meters, which may have changed the selection, and before it is used as an
    // index. The order of the two tests matters: a count of 0 first gives -1, which the second
    // turns into 0.
    if (g_opl_channel >= count) g_opl_channel = count - 1;
    if (g_opl_channel < 0) g_opl_channel = 0;
    // With two chips, selection 11 becomes chip 1, channel 2. A single chip takes the selection
    // unchanged.
    const int chip = chips == 2 ? g_opl_channel / 9 : 0;
    PushDebugFont();
    OplRegisters(s, chip);
    // A chip count above 0 also proves that s is not null, so it can be dereferenced.
    if (chips > 0) {
        ImGui::NewLine();
        OplChannelView(*s, count, chip, chips == 2 ? g_opl_channel % 9 : g_opl_channel);
    }
    ImGui::PopFont();
    ImGui::EndDisabled();
}

void gui_debug_window_sound_blaster() {
    const SoundSystem* s = Sound();
    // Built once on first use and shown when there is no card. Its DSP version is what greys the
    // tables below.
    static const SoundBlaster kNone{};
    const SoundBlaster& sb = s && s->sb && s->sb_present ? *s->sb : kNone;
    Header("##pcm_mute", kSourcePcm, "Mute PCM", "##pcm_mix");
    PushDebugFont();
    ImGui::BeginDisabled(sb.dsp_major == 0);
    ImGui::SameLine(0, 16);
    SbTransfer(sb);
    SbDspState(sb);
    ImGui::EndDisabled();
    SbMixer(sb);
    ImGui::PopFont();
}

void gui_debug_window_midi() {
    const SoundSystem* s = Sound();
    // Keeps its default values when there is no synthesizer, and the tables are drawn from them
    // just the same.
    MidiSynthStatus st;
    if (s && s->midi_synth) s->midi_synth->GetStatus(st);
    Header("##midi_mute", kSourceMidi, "Mute MIDI", "##midi_mix");
    PushDebugFont();
    ImGui::SameLine(0, 16);
    // The group keeps the second table under the first, to the right of the scopes. Without it the
    // second would start at the window's left edge.
    ImGui::BeginGroup();
    MidiSynthTables(st);
    ImGui::EndGroup();
    Mpu(s);
    ImGui::PopFont();
}

void gui_debug_window_ultrasound() {
    const SoundSystem* s = Sound();
    const bool present = s && s->gus_present && s->gus;
    static const UltraSound kNone{};
    const UltraSound& g = present ? *s->gus : kNone;
    Header("##gus_mute", kSourceGus, "Mute GUS", "##gus_mix");
    for (int v = 0; v < 32; ++v) {
        // An output of 16384 reaches the top of the plot and louder values are clamped. Without a
        // card zeros are recorded, so old levels run out of the plot.
        const float level = present ? g.voice_output[v] / 16384.0f : 0.0f;
        g_gus_history[v][g_gus_write] = level < -1 ? -1 : level > 1 ? 1 : level;
    }
    // Advanced once, after all 32 voices have been written, as they share the position. At 127 it
    // wraps to 0.
    g_gus_write = (g_gus_write + 1) % 128;
    ++g_gus_updates;
    PushDebugFont();
    ImGui::BeginDisabled(!present);
    ImGui::SameLine(0, 16);
    GusSummary(g);
    GusGlobals(g, present);
    GusVoices(g);
    ImGui::EndDisabled();
    ImGui::PopFont();
}

void gui_debug_window_cd_audio() {
    const bool loading = emu_media_loading.load() == 1;
    // Counts as muted if either the CD or the master volume is muted or turned down to zero, so
    // the verdict can name the settings as the reason for silence.
    const bool setting_muted =
        emu_get_mute(kVolCdda) || emu_get_mute(kVolMaster) || emu_get_volume(kVolCdda) <= 0 || emu_get_volume(0) <= 0;
    // Gathered once per frame, so the three tables below work from the same player, drive and
    // track.
    const DebugCdAudio a = debug_cd_audio(emu_core, loading, setting_muted);
    Header("##cdda_mute", kSourceCdda, "Mute CD-DA", "##cdda_mix");
    PushDebugFont();
    ImGui::BeginDisabled(!a.drive);
    ImGui::SameLine(0, 16);
    CdStatus(a);
    CdPlayback(a);
    CdPosition(a);
    ImGui::EndDisabled();
    ImGui::PopFont();
}
