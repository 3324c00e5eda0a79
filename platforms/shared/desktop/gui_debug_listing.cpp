/*
 * Formats cached disassembly records as text, one line at a time into an open file or as a whole
 * listing in one string. Both forms get their lines from LineText, which refreshes the record,
 * splits its text and puts the columns together. The save function builds the whole listing in
 * memory first and only then hands it to the file writer.
 */
#include "gui_debug_listing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu/disassembler.h"
#include "debug_symbols.h"
#include "emu.h"
#include "host_files.h"
#include "korvane_core.h"

namespace {

// The name a branch target carries: the user's symbol, else the target
// record's automatic label.
const char* TargetName(Cpu& cpu, uint32_t linear) {
    // The user's symbol wins over the automatic label; an empty label counts as no name, and the
    // operand then keeps its number.
    if (const char* user = debug_symbols_find_user(linear)) return user;
    const DisasmRecord* r = Disassembler::FindRecord(cpu, linear);
    return r != nullptr && r->label[0] ? r->label : nullptr;
}

// The line into a growing text: the file and the string forms share it.
std::string LineText(Cpu& cpu, DisasmRecord& record, bool show_segment, bool show_bytes, bool substitute) {
    // The refresh comes before anything is read from the record, as the text, target and bytes
    // below are all taken from it.
    Disassembler::RefreshRecord(cpu, record.linear);
    char prefix[24], mnemonic[32], operands[128];
    debug_split_instruction_text(record.text, prefix, sizeof prefix, mnemonic, sizeof mnemonic, operands);
    if (substitute && record.is_branch && record.has_target) {
        if (const char* name = TargetName(cpu, record.target_linear)) {
            // A distance word in front of the target is kept: "SHORT 1234" with the name "loop"
            // becomes "SHORT loop", while a plain "1234" becomes "loop". Without a space, `first`
            // stays empty.
            char first[16] = {};
            const char* space = std::strchr(operands, ' ');
            if (space != nullptr && size_t(space - operands) < sizeof first)
                std::memcpy(first, operands, size_t(space - operands));
            char replaced[128];
            if (!std::strcmp(first, "FAR") || !std::strcmp(first, "NEAR") || !std::strcmp(first, "SHORT"))
                std::snprintf(replaced, sizeof replaced, "%s %.63s", first, name);
            else
                std::snprintf(replaced, sizeof replaced, "%.63s", name);
            // Both arrays must keep the same size, since the copy takes the full length of
            // `operands`.
            std::memcpy(operands, replaced, sizeof operands);
        }
    }
    char instruction[192];
    std::snprintf(instruction, sizeof instruction, "%s%s%s%s%s", prefix, prefix[0] ? " " : "", mnemonic,
                  operands[0] ? " " : "", operands);
    std::string line;
    char buffer[64];
    if (show_segment) {
        // Both forms fill 14 characters, so the linear address column lines up when 16-bit and
        // 32-bit code are mixed.
        if (record.code32)
            std::snprintf(buffer, sizeof buffer, "%04X:%08X ", record.selector, record.offset);
        else
            std::snprintf(buffer, sizeof buffer, "%04X:%04X     ", record.selector, record.offset & 0xFFFF);
        line += buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%08X  ", record.linear);
    line += buffer;
    line += instruction;
    if (show_bytes) {
        // The bytes start in a fixed column: a 10-character instruction gets 19 spaces, and one of
        // 27 or more gets 2.
        const int pad = std::max(2, 29 - int(std::strlen(instruction)));
        line.append(size_t(pad), ' ');
        line += "; ";
        line += record.bytes_text;
    }
    line += record.is_return ? "\n\n" : "\n";
    return line;
}

}  // namespace

void gui_debug_disassembler_write_line(Cpu& cpu, FILE* file, DisasmRecord& record, bool show_segment, bool show_bytes,
                                       bool substitute) {
    const std::string line = LineText(cpu, record, show_segment, show_bytes, substitute);
    std::fwrite(line.data(), 1, line.size(), file);
}

std::string gui_debug_disassembler_listing(Cpu& cpu) {
    // The addresses first: refreshing a record may add others to the cache.
    std::vector<uint32_t> addresses;
    for (const auto& [linear, record] : Disassembler::Store(cpu).records)
        if (record.text[0]) addresses.push_back(linear);
    std::string text;
    for (uint32_t linear : addresses) {
        DisasmRecord* record = Disassembler::FindRecord(cpu, linear);
        // Looked up afresh, because refreshing earlier lines may have changed the cache since the
        // address was noted.
        if (record == nullptr || !record->text[0]) continue;
        if (const char* name = debug_symbols_lookup(linear, nullptr)) {
            text += name;
            text += ":\n";
        }
        text += LineText(cpu, *record, true, true, false);
    }
    return text;
}

bool gui_debug_disassembler_save(const char* path) {
    if (path == nullptr || path[0] == 0 || emu_core == nullptr || emu_core->cpu == nullptr) return false;
    const std::string text = gui_debug_disassembler_listing(*emu_core->cpu);
    return WriteFileAtomic(path, text.data(), text.size());
}
