// Symbol tables, symbol-file parsing and disassembler bookmarks.
#include "debug/debug_symbols.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cpu/cpu_state.h"
#include "cpu/disassembler.h"
#include "front/emu.h"
#include "debug/debug_cpu.h"
#include "debug/debug_settings.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "base/string_util.h"
#include "base/host_files.h"

namespace {

// The disassembler's records carry the labels; its functions take the processor.
const Cpu* MachineCpu() { return emu_core != nullptr ? emu_core->CpuView() : nullptr; }

struct SymbolState {
    SymbolTable user;
    SymbolTable file;
    SymbolTable program;
    std::vector<SegmentSymbol> segmented;
    std::vector<DisassemblerBookmark> bookmarks;
    uint32_t generation = 0;
};

SymbolState& State() {
    static SymbolState state;
    return state;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool SameNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

// A user symbol is dropped only while it still carries the name its owner set.
void RemoveUserIfNamed(uint32_t address, const std::string& name) {
    auto it = State().user.find(address);
    if (it != State().user.end() && it->second == name) State().user.erase(it);
}

const DisasmRecord* CachedRecord(uint32_t address) {
    const Cpu* cpu = MachineCpu();
    return cpu ? Disassembler::FindRecord(*cpu, address) : nullptr;
}

}  // namespace

bool debug_parse_hex(const char* text, uint32_t* value) {
    if (!text) return false;
    size_t begin = 0, end = std::strlen(text);
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    if (begin < end && text[begin] == '$') {
        ++begin;
    } else if (end - begin >= 2 && text[begin] == '0' && (text[begin + 1] == 'x' || text[begin + 1] == 'X')) {
        begin += 2;
    } else if (end > begin && (text[end - 1] == 'h' || text[end - 1] == 'H')) {
        --end;
    }
    if (begin >= end) return false;
    uint32_t v = 0;
    if (!ParseHex32(text + begin, end - begin, v)) return false;
    *value = v;
    return true;
}

bool debug_symbols_is_valid_name(const char* name) {
    if (!name) return false;
    const size_t n = std::strlen(name);
    if (n == 0 || n > 63) return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    if (n == 1 && name[0] == '.') return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '@' || c == '?' || c == '$';
        if (!ok) return false;
    }
    return true;
}

uint32_t debug_symbols_generation() { return State().generation; }
void debug_symbols_bump_generation() { ++State().generation; }
const SymbolTable& debug_symbols_user() { return State().user; }
const SymbolTable& debug_symbols_file() { return State().file; }
const SymbolTable& debug_symbols_program() { return State().program; }
const std::vector<SegmentSymbol>& debug_symbols_segmented() { return State().segmented; }

bool debug_symbols_add(uint32_t address, const char* name) {
    if (!debug_symbols_is_valid_name(name)) return false;
    State().user[address] = name;
    ++State().generation;
    return true;
}

bool debug_symbols_remove(uint32_t address) {
    auto& segmented = State().segmented;
    for (size_t i = 0; i < segmented.size();) {
        if (segmented[i].resolved && segmented[i].linear == address)
            segmented.erase(segmented.begin() + long(i));
        else
            ++i;
    }
    ++State().generation;
    return State().user.erase(address) != 0;
}

bool debug_symbols_add_segmented(uint16_t selector, uint32_t offset, const char* name, bool from_file) {
    if (!debug_symbols_is_valid_name(name)) return false;
    for (SegmentSymbol& s : State().segmented) {
        if (s.selector != selector || s.offset != offset) continue;
        if (s.resolved) RemoveUserIfNamed(s.linear, s.name);
        s.name = name;
        s.resolved = false;
        s.from_file = from_file;
        ++State().generation;
        return true;
    }
    SegmentSymbol s;
    s.selector = selector;
    s.offset = offset;
    s.name = name;
    s.from_file = from_file;
    State().segmented.push_back(s);
    return true;
}

const char* debug_symbols_find_user(uint32_t address) {
    auto it = State().user.find(address);
    return it == State().user.end() ? nullptr : it->second.c_str();
}

const char* debug_symbols_lookup(uint32_t address, bool* is_user) {
    if (is_user) *is_user = false;
    if (const char* name = debug_symbols_find_user(address)) {
        if (is_user) *is_user = true;
        return name;
    }
    const DisasmRecord* record = CachedRecord(address);
    if (record && record->label[0]) return record->label;
    return nullptr;
}

void debug_symbols_clear() {
    State().user.clear();
    State().file.clear();
    State().program.clear();
    State().segmented.clear();
    ++State().generation;
}

void debug_symbols_clear_program() {
    SymbolState& s = State();
    for (const auto& [address, name] : s.program) RemoveUserIfNamed(address, name);
    if (!s.program.empty()) ++s.generation;
    s.program.clear();
}

void debug_symbols_resolve_segmented() {
    const CpuArchState* cpu = emu_core != nullptr ? emu_core->CpuStateView() : nullptr;
    SymbolState& s = State();
    if (!cpu || s.segmented.empty()) return;
    for (SegmentSymbol& entry : s.segmented) {
        bool ok = false;
        uint32_t base = 0;
        if (cpu->mode != CPU_MODE_PROTECTED) {
            base = uint32_t(entry.selector) * 16;
            ok = true;
        } else if (entry.selector > 3) {
            DescriptorInfo info;
            const int table = (entry.selector & 4) ? kDebugTableLdt : kDebugTableGdt;
            // A present code or data segment only: gates and system
            // descriptors carry no base a symbol could sit on.
            if (debug_read_descriptor(table, entry.selector >> 3, &info) && info.valid && info.present &&
                !info.system) {
                base = info.base;
                ok = true;
            }
        }
        const uint32_t linear = base + entry.offset;
        if (entry.resolved && (!ok || linear != entry.linear)) RemoveUserIfNamed(entry.linear, entry.name);
        if (ok) s.user[linear] = entry.name;
        entry.resolved = ok;
        entry.linear = ok ? linear : entry.offset;
    }
    ++s.generation;
}

bool debug_symbols_read_file(const char* path, SymbolLineHandler handler, void* context) {
    if (!path || !*path) return false;
    FILE* f = open_file_utf8(path, "r");
    if (!f) return false;
    char buffer[512];
    bool nasm = false, in_table = false;
    while (std::fgets(buffer, sizeof(buffer), f)) {
        const char* line = buffer;
        while (IsBlank(*line)) ++line;
        if (*line == 0 || *line == '#' || *line == ';') continue;
        if (!std::strncmp(line, "- NASM Map file", 15)) {
            nasm = true;
            continue;
        }
        if (nasm) {
            if (*line == '-') {
                in_table = false;
                continue;
            }
            if (!std::strncmp(line, "Real ", 5)) {
                in_table = true;
                continue;
            }
            if (!in_table) continue;
        }
        handler(line, nasm && in_table, context);
    }
    std::fclose(f);
    return true;
}

bool debug_symbols_parse_fields(const char* line, bool nasm_table, uint32_t* offset, bool* has_segment,
                                uint16_t* segment, char* name) {
    std::string text(line);
    const size_t cut = text.find_first_of(";#");
    if (cut != std::string::npos) text.resize(cut);
    std::string fields[3];
    int count = 0;
    size_t i = 0;
    while (i < text.size() && count < 3) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size()) break;
        const size_t start = i;
        while (i < text.size() && !IsBlank(text[i])) ++i;
        fields[count++] = text.substr(start, i - start);
    }
    if (count < 2) return false;
    const std::string* address = nullptr;
    const std::string* symbol = nullptr;
    if (count == 2) {
        address = &fields[0];
        symbol = &fields[1];
    } else if (nasm_table) {
        address = &fields[1];
        symbol = &fields[2];
    } else if (fields[1] == "=" || SameNoCase(fields[1], "EQU")) {
        symbol = &fields[0];
        address = &fields[2];
    } else if (fields[1].size() == 1 && std::strchr("TtDdBbRrAWV", fields[1][0])) {
        address = &fields[0];
        symbol = &fields[2];
    } else if (fields[2] == "=") {
        address = &fields[0];
        symbol = &fields[1];
    } else {
        return false;
    }
    if (!debug_symbols_is_valid_name(symbol->c_str())) return false;
    const std::string where = address->substr(0, 31);
    const size_t colon = where.find(':');
    if (colon != std::string::npos) {
        uint32_t seg = 0, off = 0;
        if (!debug_parse_hex(where.substr(0, colon).c_str(), &seg) || seg > 0xFFFF) return false;
        if (!debug_parse_hex(where.substr(colon + 1).c_str(), &off)) return false;
        *has_segment = true;
        *segment = uint16_t(seg);
        *offset = off;
    } else {
        uint32_t value = 0;
        if (!debug_parse_hex(where.c_str(), &value)) return false;
        *has_segment = false;
        *segment = 0;
        *offset = value;
    }
    std::snprintf(name, 64, "%s", symbol->c_str());
    return true;
}

void debug_symbols_parse_line(const char* line, bool nasm_table, void* context) {
    auto* counts = static_cast<SymbolFileCounts*>(context);
    uint32_t offset = 0;
    bool has_segment = false;
    uint16_t segment = 0;
    char name[64];
    if (!debug_symbols_parse_fields(line, nasm_table, &offset, &has_segment, &segment, name)) {
        ++counts->skipped;
        return;
    }
    if (has_segment) {
        debug_symbols_add_segmented(segment, offset, name, true);
        ++counts->loaded;
        return;
    }
    SymbolState& s = State();
    // A dotted name is a local label: it never displaces a name already there.
    if (std::strchr(name, '.') && s.user.count(offset)) return;
    s.user[offset] = name;
    ++s.generation;
    s.file[offset] = name;
    ++counts->loaded;
}

int debug_symbols_load_file(const char* path, int* skipped) {
    if (skipped) *skipped = 0;
    if (!path || !*path) return -1;
    SymbolFileCounts counts;
    if (!debug_symbols_read_file(path, debug_symbols_parse_line, &counts)) return -1;
    debug_symbols_resolve_segmented();
    Log::Print("Loaded %d symbols from %s, %d lines skipped", counts.loaded, path, counts.skipped);
    if (skipped) *skipped = counts.skipped;
    return counts.loaded;
}

void debug_symbols_parse_program_line(const char* line, bool nasm_table, void* context) {
    auto* program = static_cast<ProgramSymbolContext*>(context);
    std::string text(line);
    auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    for (size_t i = 1; i < text.size(); ++i)
        if ((text[i] == '*' || text[i] == '+') && is_hex(text[i - 1])) text[i] = ' ';
    size_t at = text.find(" Abs ");
    if (at == std::string::npos) at = text.find(" Imp ");
    if (at != std::string::npos) text.replace(at + 1, 3, "   ");
    uint32_t offset = 0;
    bool has_segment = false;
    uint16_t segment = 0;
    char name[64];
    if (!debug_symbols_parse_fields(text.c_str(), nasm_table, &offset, &has_segment, &segment, name)) return;
    const uint32_t address =
        has_segment ? uint32_t(uint16_t(segment + program->load_segment)) * 16 + offset : offset + program->base;
    SymbolState& s = State();
    auto user = s.user.find(address);
    if (user != s.user.end() && !user->second.empty() && !s.program.count(address)) return;
    s.user[address] = name;
    s.program[address] = name;
    ++program->loaded;
}

void debug_add_disassembler_bookmark(uint32_t address, const char* name) {
    DisassemblerBookmark mark;
    mark.address = address;
    if (name && *name) {
        std::snprintf(mark.name, sizeof(mark.name), "%.31s", name);
    } else {
        const Cpu* cpu = MachineCpu();
        if (cpu) Disassembler::RefreshRecord(*cpu, address);
        const DisasmRecord* record = CachedRecord(address);
        if (record && record->text[0])
            std::snprintf(mark.name, sizeof(mark.name), "%.31s", record->text);
        else
            std::snprintf(mark.name, sizeof(mark.name), "Bookmark_%08X", address);
    }
    for (DisassemblerBookmark& b : State().bookmarks)
        if (b.address == address) {
            b = mark;
            return;
        }
    State().bookmarks.push_back(mark);
}

bool debug_remove_disassembler_bookmark(uint32_t address) {
    auto& marks = State().bookmarks;
    for (size_t i = 0; i < marks.size(); ++i)
        if (marks[i].address == address) {
            marks.erase(marks.begin() + long(i));
            return true;
        }
    return false;
}

const std::vector<DisassemblerBookmark>& debug_disassembler_bookmarks() { return State().bookmarks; }
void debug_clear_disassembler_bookmarks() { State().bookmarks.clear(); }

void debug_set_disassembler_bookmarks(std::vector<DisassemblerBookmark> marks) { State().bookmarks = std::move(marks); }

namespace {

void PutName(std::vector<uint8_t>& out, const std::string& name) {
    const size_t n = std::min<size_t>(name.size(), 255);
    debug_put_u8(out, uint8_t(n));
    debug_put_bytes(out, name.data(), n);
}

}  // namespace

void debug_symbols_write_section(std::vector<uint8_t>& out) {
    const SymbolState& s = State();
    auto same = [](const SymbolTable& table, uint32_t address, const std::string& name) {
        auto it = table.find(address);
        return it != table.end() && it->second == name;
    };
    std::vector<std::pair<uint32_t, const std::string*>> user;
    for (const auto& [address, name] : s.user) {
        if (same(s.file, address, name) || same(s.program, address, name)) continue;
        bool from_segment = false;
        for (const SegmentSymbol& seg : s.segmented)
            if (seg.resolved && seg.linear == address && seg.name == name) from_segment = true;
        if (!from_segment) user.emplace_back(address, &name);
    }
    debug_put_u32(out, uint32_t(user.size()));
    for (const auto& [address, name] : user) {
        debug_put_u32(out, address);
        PutName(out, *name);
    }
    uint32_t count = 0;
    for (const SegmentSymbol& seg : s.segmented) count += seg.from_file ? 0 : 1;
    debug_put_u32(out, count);
    for (const SegmentSymbol& seg : s.segmented) {
        if (seg.from_file) continue;
        debug_put_u16(out, seg.selector);
        debug_put_u32(out, seg.offset);
        PutName(out, seg.name);
    }
}

bool debug_symbols_read_section(DebugByteReader& in, bool apply) {
    if (in.AtEnd()) return true;
    struct Segmented {
        uint16_t selector;
        uint32_t offset;
        std::string name;
    };
    std::vector<std::pair<uint32_t, std::string>> user;
    std::vector<Segmented> segmented;
    uint32_t count = 0;
    if (!gui_debug_read_count(in, &count, 5)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t address = 0;
        std::string name;
        if (!in.U32(&address) || !gui_debug_read_string8(in, &name)) return false;
        user.emplace_back(address, std::move(name));
    }
    if (!gui_debug_read_count(in, &count, 7)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        Segmented seg;
        if (!in.U16(&seg.selector) || !in.U32(&seg.offset) || !gui_debug_read_string8(in, &seg.name)) return false;
        segmented.push_back(std::move(seg));
    }
    if (!apply) return true;
    for (const auto& [address, name] : user) debug_symbols_add(address, name.c_str());
    for (const Segmented& seg : segmented)
        debug_symbols_add_segmented(seg.selector, seg.offset, seg.name.c_str(), false);
    debug_symbols_resolve_segmented();
    return true;
}
