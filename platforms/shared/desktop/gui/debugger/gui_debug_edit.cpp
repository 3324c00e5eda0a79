// Registers shown as "$1234" and edited in place: a click turns the value
// into a text field, Enter commits it through the debugger's register
// writer, Escape or a click elsewhere drops the edit.
#include <imgui.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/string_util.h"
#include "cpu/cpu_register_file.h"
#include "debug/debug_register_text.h"
#include "debug/debug_cpu.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/notify.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"

namespace {

// One field of each width is in edit at a time.
struct EditState {
    // Zero means no field of this width is in edit.
    ImGuiID id = 0;
    // Counts the frames drawn since the click. It decides when to ask for the keyboard focus and
    // when losing it may end the edit.
    int frame = 0;
    // Holds the digits without the "$", kept across frames because ImGui edits the buffer in
    // place.
    char text[16] = {};
};
struct EditModule {
    EditState width[3];  // 8, 16, 32 bits
};
EditModule& edit_module() {
    static EditModule state;
    return state;
}

const char* const kEditLabels[3] = {"##edit8", "##edit16", "##edit32"};
const char* const kWidest[3] = {"FF", "FFFF", "FFFFFFFF"};

// kCommit is reported for the one frame in which Enter was pressed. kEnded tells of an edit that
// was dropped, so the caller must not write anything.
enum class EditResult { kNone, kCommit, kEnded };

// The value, or its text field while in edit. `size` is the value's digits.
EditResult EditField(int w, uint16_t id, uint32_t value, bool editable, char* committed) {
    // `committed` must hold at least 16 bytes, since the whole text buffer is copied into it on
    // Enter and it is left alone otherwise.
    EditState& e = edit_module().width[w];
    // Register ids take 16 bits, so adding the width above them keeps equal ids of different
    // widths apart: id 5 becomes 0x00005, 0x10005 or 0x20005.
    ImGui::PushID(int(id) + w * 0x10000);
    const ImGuiID field = ImGui::GetID(kEditLabels[w]);
    // Widths 0, 1 and 2 give 2, 4 and 8 digits.
    const int digits = 2 << w;
    EditResult result = EditResult::kNone;
    if (e.id != field) {
        char shown[16];
        std::snprintf(shown, sizeof shown, "$%0*X", digits, value);
        if (!editable) {
            ImGui::TextUnformatted(shown);
        } else {
            // The selectable gets the size of its text, otherwise it would stretch across the rest
            // of the cell and take clicks there.
            const ImVec2 size = ImGui::CalcTextSize(shown);
            if (ImGui::Selectable(shown, false, ImGuiSelectableFlags_None, size)) {
                e.id = field;
                e.frame = 0;
                std::snprintf(e.text, sizeof e.text, "%0*X", digits, value);
            }
        }
    } else {
        const float width = std::ceil(ImGui::CalcTextSize(kWidest[w]).x) + 6;
        // Without vertical padding the field is as high as plain text, so the row does not jump
        // when an edit starts.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0));
        ImGui::PushItemWidth(width);
        // Asked for once, on the first frame. Repeating it would pull the focus back and a click
        // elsewhere could not end the edit.
        if (e.frame == 0) ImGui::SetKeyboardFocusHere();
        const bool enter =
            ImGui::InputText(kEditLabels[w], e.text, w == 2 ? 16 : 8,
                             ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsUppercase |
                                 ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
        // Enter is tested first, because it also deactivates the field and would otherwise pass
        // for a dropped edit.
        if (enter) {
            std::memcpy(committed, e.text, sizeof e.text);
            result = EditResult::kCommit;
            e.id = 0;
        } else if (ImGui::IsKeyPressed(ImGuiKey_Escape) || (e.frame >= 2 && !ImGui::IsItemActive())) {
            // The focus request takes effect only on a later frame, so an inactive field counts as
            // abandoned from frame 2 on. Testing sooner would close the field before it could be
            // typed in.
            e.id = 0;
            result = EditResult::kEnded;
        }
        ++e.frame;
        ImGui::PopItemWidth();
        ImGui::PopStyleVar();
    }
    ImGui::PopID();
    return result;
}

}  // namespace

// A null setter makes the value read-only. The result is true only when the text parsed and the
// setter was called; text that fails to parse closes the field and changes nothing.
bool gui_debug_edit_hex8(uint16_t id, uint8_t value, DebugSetter8 setter, void* context, int flags) {
    char text[16] = {};
    bool done = false;
    if (EditField(0, id, value, setter != nullptr, text) == EditResult::kCommit) {
        uint8_t parsed = 0;
        if (gui_debug_parse_hex8(text, std::strlen(text), &parsed)) {
            setter(id, parsed, context);
            done = true;
        }
    }
    // The bits come from the value passed in, so a commit made in this call shows up once the
    // caller passes the new value.
    if (flags & kDebugEditShowBits) {
        ImGui::SameLine();
        gui_debug_bits_text(value, 1, kDebugGrey, true);
    }
    return done;
}

// Returns true only if the segment register was really written.
bool gui_debug_edit_hex16(uint16_t id, uint16_t value) {
    char text[16] = {};
    if (EditField(1, id, value, true, text) != EditResult::kCommit) return false;
    uint16_t parsed = 0;
    if (!debug_parse_hex16(text, std::strlen(text), &parsed)) return false;
    char error[128] = {};
    if (debug_write_segment_register(id, parsed, error, sizeof error)) return true;
    // A refusal without a text stays silent, which is why the buffer starts out zeroed.
    if (error[0]) gui_notify(kNotifyWarning, nullptr, "Selector not loaded", error, nullptr, kExpiryDefault);
    return false;
}

bool gui_debug_edit_hex32(uint16_t id, uint32_t value) {
    char text[16] = {};
    if (EditField(2, id, value, true, text) != EditResult::kCommit) return false;
    uint32_t parsed = 0;
    const size_t length = std::strlen(text);
    // An emptied field counts as no entry rather than as zero.
    if (length == 0 || !ParseHex32(text, length, parsed)) return false;
    gui_debug_set_register32(id, parsed);
    return true;
}

// The trailing pointer is unused and gives the function the shape in which gui_debug_edit_hex8
// calls its setter.
void gui_debug_set_register8(uint16_t id, uint8_t value, void*) {
    const Cpu* cpu = emu_core ? emu_core->CpuView() : nullptr;
    if (cpu == nullptr) return;
    // The CPU view is const, so the change is made in a copy of the registers and handed back as a
    // whole. An id that the apply step rejects leaves the machine untouched.
    CpuRegisterFile copy = CpuRegisterFile::From(*cpu);
    if (!debug_apply_segment_byte(copy, id, value)) return;
    debug_commit_registers(copy, id == kDebugRegSegmentAccess + 1);
}

void gui_debug_set_register32(uint16_t id, uint32_t value) {
    const Cpu* cpu = emu_core ? emu_core->CpuView() : nullptr;
    if (cpu == nullptr) return;
    CpuRegisterFile copy = CpuRegisterFile::From(*cpu);
    // Segment bases and limits are tried first. An id that is not accepted here falls through to
    // the segment register writer.
    if (debug_apply_segment_dword(copy, id, value)) {
        debug_commit_registers(copy, id == kDebugRegSegmentBase + 1 || id == kDebugRegSegmentLimit + 1);
        return;
    }
    // No error buffer is passed, so a refused write goes unreported on this path.
    debug_write_segment_register(id, value, nullptr, 0);
}

void gui_debug_bits_text(uint32_t value, int bytes, int color, bool parenthesised) {
    char bits[40];
    debug_bits_text(value, bytes, bits);
    const ImU32 c = gui_debug_color(color);
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    if (parenthesised)
        ImGui::Text("(%s)", bits);
    else
        ImGui::Text("%s", bits);
    ImGui::PopStyleColor();
}

void gui_debug_text(int color, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The colour is pushed and popped around this one text, so callers need no style handling of
    // their own.
    ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(color));
    ImGui::TextV(format, args);
    ImGui::PopStyleColor();
    va_end(args);
}

bool gui_debug_link(int color, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(color));
    // The last argument leaves out everything from "##" on, so "$000210##sector_offset" is
    // measured, and clickable, only as wide as "$000210".
    const bool clicked =
        ImGui::Selectable(text, false, ImGuiSelectableFlags_None, ImGui::CalcTextSize(text, nullptr, true));
    ImGui::PopStyleColor();
    return clicked;
}

// Must be called inside an open table. It leaves the cursor in the second column, where the caller
// draws the value.
void gui_debug_label_row(const char* label) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(kDebugViolet));
    ImGui::Text("%s", label);
    ImGui::PopStyleColor();
    ImGui::TableNextColumn();
}

void gui_debug_section_header(const char* caption) {
    ImGui::NewLine();
    ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(kDebugCyan));
    ImGui::TextUnformatted(caption);
    ImGui::PopStyleColor();
    ImGui::Separator();
}

void gui_debug_show_code(uint32_t linear) {
    // Turns the window on and leaves a request in the shared module state; the jump itself is not
    // made here.
    config_debug.Disassembler = true;
    gui_debug_module().jump_address = linear;
    gui_debug_module().jump_requested = true;
}
