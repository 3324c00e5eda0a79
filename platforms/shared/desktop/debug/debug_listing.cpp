/*
 * Builds the disassembler window's rows and the text listings from the disassembler's cache of
 * decoded records. One shared ViewRows holds the rows together with the state they were made from,
 * and gui_debug_disassembler_build_rows compares that state on each call to decide whether to
 * decode at the stop and whether to rebuild. Decoding a page or jumping to an address adds records
 * to the cache, and the next row build picks them up. The text forms look each record up again by
 * address, since rows hold addresses and not records.
 */
#include "debug/debug_listing.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "front/config.h"
#include "cpu/disassembler.h"
#include "debug/debug_disassembly.h"
#include "debug/debug_service.h"
#include "debug/debug_symbols.h"
#include "front/emu.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "bus/memory_bus.h"

namespace {

// The line into a growing text: the file and the string forms share it.
std::string LineText(const Cpu& cpu, DisasmRecord& record, bool show_segment, bool show_bytes, bool substitute) {
    // The refresh comes before the text is split, so the line shows the record as it is after the
    // refresh.
    Disassembler::RefreshRecord(cpu, record.linear);
    // operands has to be 128 bytes, because the operand rewriter copies that many back into it.
    char prefix[24], mnemonic[32], operands[128];
    debug_split_instruction_text(record.text, prefix, sizeof prefix, mnemonic, sizeof mnemonic, operands);
    if (substitute) gui_debug_disassembler_operand_text(cpu, record, operands, nullptr);
    char instruction[192];
    std::snprintf(instruction, sizeof instruction, "%s%s%s%s%s", prefix, prefix[0] ? " " : "", mnemonic,
                  operands[0] ? " " : "", operands);
    std::string line;
    char buffer[64];
    if (show_segment) {
        // Both forms take 14 characters, since the 16-bit one makes up for its shorter offset with
        // four more spaces. The linear addresses therefore line up in mixed code.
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
        // The bytes start in a fixed column, 29 characters after the instruction begins: a
        // 10-character instruction gets 19 spaces. From 27 characters on, the gap stays at two.
        const int pad = std::max(2, 29 - int(std::strlen(instruction)));
        line.append(size_t(pad), ' ');
        line += "; ";
        line += record.bytes_text;
    }
    // The blank line after a return sets routines apart in the listing.
    line += record.is_return ? "\n\n" : "\n";
    return line;
}

}  // namespace

void gui_debug_disassembler_write_line(const Cpu& cpu, FILE* file, DisasmRecord& record, bool show_segment,
                                       bool show_bytes, bool substitute) {
    const std::string line = LineText(cpu, record, show_segment, show_bytes, substitute);
    std::fwrite(line.data(), 1, line.size(), file);
}

std::string gui_debug_disassembler_listing(const Cpu& cpu) {
    // The addresses first: refreshing a record may add others to the cache.
    std::vector<uint32_t> addresses;
    // Records without text are passed over here and wherever else rows or listings are made; such
    // a record counts as not decoded.
    for (const auto& [linear, record] : Disassembler::Store(cpu).records)
        if (record.text[0]) addresses.push_back(linear);
    std::string text;
    for (uint32_t linear : addresses) {
        // Looked up afresh for each address, because refreshing an earlier line may have changed
        // this record or removed it.
        DisasmRecord* record = Disassembler::FindRecord(cpu, linear);
        if (record == nullptr || !record->text[0]) continue;
        if (const char* name = debug_symbols_lookup(linear, nullptr)) {
            text += name;
            text += ":\n";
        }
        // Unlike the view listing, this one keeps the numbers in the operands and shows segments
        // and bytes whatever the settings say.
        text += LineText(cpu, *record, true, true, false);
    }
    return text;
}

namespace {

// What the rows and the last decode at the current instruction were made of.
struct ViewRows {
    std::vector<DisassemblyRow> rows;
    const Cpu* cpu = nullptr;  // the processor they were made for
    bool valid = false;
    uint32_t change_counter = 0;
    uint32_t symbol_generation = 0;
    bool symbols = false;
    bool auto_symbols = false;
    // Index into rows of the current instruction; 0 also when it has no row.
    int current = 0;
    // Set once a decode at a stop was made. The fields from cs to look_ahead hold the key of that
    // decode and mean nothing before it.
    bool decoded = false;
    uint16_t cs = 0;
    uint32_t cs_base = 0;
    uint32_t eip = 0;
    uint32_t map_generation = 0;
    int look_ahead = -1;
    double built_at = 0;  // clock seconds of the last rebuild
};

ViewRows& View() {
    static ViewRows v;
    return v;
}

// A steady clock keeps the rebuild interval right when the system time is changed.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Replaceable through gui_debug_disassembler_set_rows_clock, so that the passing of time can be
// controlled from outside.
double (*g_rows_clock)() = SteadySeconds;

// While the machine runs the cache grows in the decode paths; the rows
// follow it at most this often.
constexpr double kRowsRebuildSeconds = 0.25;

}  // namespace

void gui_debug_disassembler_rows(const Cpu& cpu, bool symbols, bool auto_symbols, std::vector<DisassemblyRow>* rows) {
    rows->clear();
    for (const auto& [linear, record] : Disassembler::Store(cpu).records) {
        if (!record.text[0]) continue;
        // A label row goes in front of its instruction row and has the same address. The searches
        // for the current row and for a jump target both rely on this order.
        if (symbols && (debug_symbols_find_user(linear) != nullptr || (auto_symbols && record.label[0])))
            rows->push_back({linear, true});
        rows->push_back({linear, false});
    }
}

// Returns the shared row vector itself, so a later call may change it under a caller that keeps
// the reference. Without a processor the rows are emptied and marked not valid, which forces a
// build once there is one.
const std::vector<DisassemblyRow>& gui_debug_disassembler_build_rows(bool force) {
    ViewRows& v = View();
    const Cpu* cpu = emu_core != nullptr ? emu_core->CpuView() : nullptr;
    if (cpu == nullptr) {
        v.rows.clear();
        v.valid = false;
        v.current = 0;
        return v.rows;
    }
    const CpuSegment& cs = cpu->seg[SEG_CS];
    const uint32_t pc = cs.base + cpu->eip;
    const uint32_t map = emu_core->MemoryView() != nullptr ? emu_core->MemoryView()->map_generation : 0;
    const int look_ahead = config_debug.DisLookAheadCount;
    const bool stopped = config_debug.Debug && emu_debug_run_state() == EmuDebugRunState::kBreak;
    if (v.cpu != cpu) {
        // Another processor drops the rows and the decode key together, so nothing from the old
        // one is compared with the new. The cleared valid flag makes this same call rebuild.
        v = ViewRows();
        v.cpu = cpu;
    }
    // Decoding is repeated only when the stop, the memory map or the look-ahead count changed, or
    // when the record at the stop has left the cache. It runs before the change counter is
    // compared below, so new records show up in this call.
    if (stopped &&
        (!v.decoded || v.cs != cs.selector || v.cs_base != cs.base || v.eip != cpu->eip || v.map_generation != map ||
         v.look_ahead != look_ahead || Disassembler::FindRecord(*cpu, pc) == nullptr)) {
        if (look_ahead < 1)
            Disassembler::DecodeCached(*cpu, cs, cpu->eip);
        else
            Disassembler::DecodeAheadFromPc(*cpu, look_ahead);
        v.decoded = true;
        v.cs = cs.selector;
        v.cs_base = cs.base;
        v.eip = cpu->eip;
        v.map_generation = map;
        v.look_ahead = look_ahead;
    }
    const bool symbols = config_debug.DisSymbols, auto_symbols = config_debug.DisAutoSymbols;
    const double now = g_rows_clock();
    // At a stop, cache changes are followed at once. While running they wait: with rows built at
    // 10.0 seconds, a change at 10.1 shows from 10.25. A forced build, new symbols or changed
    // settings do not wait.
    const bool look_at_cache = stopped || now - v.built_at >= kRowsRebuildSeconds;
    if (force || !v.valid || (look_at_cache && v.change_counter != Disassembler::ChangeCounter(*cpu)) ||
        v.symbol_generation != debug_symbols_generation() || v.symbols != symbols || v.auto_symbols != auto_symbols) {
        v.valid = true;
        v.built_at = now;
        v.change_counter = Disassembler::ChangeCounter(*cpu);
        v.symbol_generation = debug_symbols_generation();
        v.symbols = symbols;
        v.auto_symbols = auto_symbols;
        gui_debug_disassembler_rows(*cpu, symbols, auto_symbols, &v.rows);
        ++debug_window_work().row_builds;
    }
    // The first row at or after the current address; past its label row.
    auto at = std::lower_bound(v.rows.begin(), v.rows.end(), pc,
                               [](const DisassemblyRow& r, uint32_t a) { return r.linear < a; });
    // The search lands on the label row when there is one, and the instruction row follows
    // directly.
    if (at != v.rows.end() && at->label && at->linear == pc) ++at;
    v.current = at != v.rows.end() && at->linear == pc ? int(at - v.rows.begin()) : 0;
    return v.rows;
}

int gui_debug_disassembler_current_row() { return View().current; }

namespace {

// Whether an instruction at `linear` of `length` bytes would cut a decoded
// record: one that starts before it and reaches into it, or one that starts
// inside it.
bool CutsRecord(const Cpu& cpu, uint32_t linear, int length) {
    const DisasmRecord* covering = gui_debug_disassembler_find_covering_record(cpu, linear);
    // A record that starts at linear itself is no cut; it is the same instruction start. For 3
    // bytes at 100h, a record at 102h does count, through the loop below.
    if (covering != nullptr && covering->linear != linear) return true;
    for (int i = 1; i < length; ++i) {
        const DisasmRecord* r = Disassembler::FindRecord(cpu, linear + uint32_t(i));
        if (r != nullptr && r->text[0] && r->length > 0) return true;
    }
    return false;
}

}  // namespace

// Fills about half a page of records on each side of the stop, so the window has rows around it.
// It works only at a stop with look-ahead switched on, and changes nothing but the cache.
void gui_debug_disassembler_decode_page(int page) {
    const Cpu* cpu = emu_core != nullptr ? emu_core->CpuView() : nullptr;
    if (cpu == nullptr || page < 1 || config_debug.DisLookAheadCount < 1 || !config_debug.Debug ||
        emu_debug_run_state() != EmuDebugRunState::kBreak)
        return;
    const CpuSegment cs = cpu->seg[SEG_CS];
    const uint32_t eip = cpu->eip;
    const int half = page / 2 + 1;
    // Eight bytes are allowed for each row: page 20 gives half = 11 and a reach of 88. The limit
    // to eip keeps eip - back from wrapping below offset 0.
    const uint32_t pc = cs.base + eip, reach = std::min<uint32_t>(eip, uint32_t(half) * 8);
    // Code the machine ran or a decode reached is there already: where it
    // fills half a page on one side, nothing is guessed on that side.
    const auto& records = Disassembler::Store(*cpu).records;
    int known_above = 0, known_below = 0;
    for (auto it = records.lower_bound(pc); it != records.begin() && known_above < half;) {
        --it;
        if (pc - it->first > reach) break;
        if (it->second.text[0]) ++known_above;
    }
    for (auto it = records.upper_bound(pc); it != records.end() && known_below < half; ++it) {
        if (it->first - pc > uint32_t(half) * 8) break;
        if (it->second.text[0]) ++known_below;
    }
    // On from the stop, straight through jumps and returns: the rows below
    // show what the bytes hold, as a listing would.
    uint32_t offset = eip;
    for (int i = 0; known_below < half && i <= half; ++i) {
        const DisasmRecord* r = Disassembler::FindRecord(*cpu, cs.base + offset);
        // The same linear address can be cached under another segment offset, so a record counts
        // only when its offset matches too.
        if (r == nullptr || !r->text[0] || r->offset != offset) {
            DisasmRecord fresh;
            // Decoded into a local record first, so that an instruction which would cut existing
            // ones is found before it enters the cache.
            if (!Disassembler::DecodeInstruction(*cpu, cs, offset, &fresh) ||
                CutsRecord(*cpu, cs.base + offset, fresh.length))
                break;
            r = Disassembler::DecodeCached(*cpu, cs, offset);
        }
        // A length of 0 would not advance, and an offset past FFFFFFFFh would wrap to the start of
        // the segment; both end the walk.
        if (r == nullptr || r->length == 0 || uint64_t(offset) + uint64_t(r->length) > 0xFFFFFFFFull) break;
        offset += uint32_t(r->length);
    }
    // Back from the stop: x86 code cannot be read backwards, so each start
    // within reach is tried, nearest first, and keeps the number of
    // instructions by which its decode falls exactly on the stop (-1: it
    // does not). Zero-filled bytes and undecodable ones are taken for data
    // and end a walk. The start with the most instructions, at most half a
    // page, wins, the nearest among equals: a start off the true boundaries
    // reads fewer, longer instructions.
    if (known_above >= half) return;
    std::vector<int> steps(size_t(reach) + 1, -1);
    // steps is indexed by the distance back from the stop, and distance 0 is the stop itself with
    // no instructions. Each start builds on a nearer one: if a 1-byte instruction at distance 1
    // gives steps[1] = 1, a 2-byte one at distance 3 gives steps[3] = 2.
    steps[0] = 0;
    uint32_t best = 0;
    for (uint32_t back = 1; back <= reach; ++back) {
        DisasmRecord fresh;
        // An instruction longer than back would run across the stop. Rejecting it also keeps the
        // index back - length from going below 0.
        if (!Disassembler::DecodeInstruction(*cpu, cs, eip - back, &fresh) || fresh.length == 0 ||
            uint32_t(fresh.length) > back || fresh.invalid)
            continue;
        bool zeros = true;
        for (int i = 0; i < fresh.length && i < 15; ++i) zeros = zeros && fresh.bytes[i] == 0;
        const int rest = steps[back - uint32_t(fresh.length)];
        if (zeros || rest < 0 || CutsRecord(*cpu, cs.base + eip - back, fresh.length)) continue;
        steps[back] = rest + 1;
        // The strict comparison keeps the nearest start among equals. A chain longer than half is
        // not chosen but stays in steps, since starts further back may build on it.
        if (steps[back] <= half && steps[back] > steps[best]) best = back;
    }
    // Only the winning chain enters the cache; the trial decodes went into local records. With
    // best still 0 the loop does not run.
    for (uint32_t at = eip - best; at < eip;) {
        const DisasmRecord* r = Disassembler::DecodeCached(*cpu, cs, at);
        if (r == nullptr || r->length == 0) break;
        at += uint32_t(r->length);
    }
}

const DisasmRecord* gui_debug_disassembler_find_covering_record(const Cpu& cpu, uint32_t address) {
    const auto& records = Disassembler::Store(cpu).records;
    auto it = records.upper_bound(address);
    // The nearest record with text at or before the address decides. For a record at 100h with
    // length 3, address 102h is covered and 103h is not. At a distance of 15 the search ends,
    // because no x86 instruction reaches that far.
    while (it != records.begin()) {
        --it;
        const uint32_t distance = address - it->first;
        if (distance >= 15) return nullptr;
        if (!it->second.text[0]) continue;
        return distance < uint32_t(it->second.length) ? &it->second : nullptr;
    }
    return nullptr;
}

int gui_debug_disassembler_jump_row(uint32_t address, bool* covered) {
    *covered = false;
    const Cpu* cpu = emu_core != nullptr ? emu_core->CpuView() : nullptr;
    if (cpu == nullptr) return -1;
    const bool stopped = config_debug.Debug && emu_debug_run_state() == EmuDebugRunState::kBreak;
    const CpuSegment& cs = cpu->seg[SEG_CS];
    // Decodes only when no record covers the address, so existing instructions are not cut. An
    // address below the segment base wraps to a large offset, which the comparison with the limit
    // normally rejects.
    if (stopped && gui_debug_disassembler_find_covering_record(*cpu, address) == nullptr &&
        address - cs.base <= cs.limit)
        Disassembler::DecodeCached(*cpu, cs, address - cs.base);
    const std::vector<DisassemblyRow>& rows = gui_debug_disassembler_build_rows();
    if (rows.empty()) return -1;
    // Searched after the rows are built, because the decodes above and in the row build can change
    // which record covers the address.
    const DisasmRecord* record = gui_debug_disassembler_find_covering_record(*cpu, address);
    *covered = record != nullptr;
    const uint32_t target = record != nullptr ? record->linear : address;
    auto at = std::lower_bound(rows.begin(), rows.end(), target,
                               [](const DisassemblyRow& r, uint32_t a) { return r.linear < a; });
    // The result is the label row where the target has one. An address past the last row gives the
    // last row.
    return at != rows.end() ? int(at - rows.begin()) : int(rows.size()) - 1;
}

void gui_debug_disassembler_reset_rows() { View() = ViewRows(); }

void gui_debug_disassembler_set_rows_clock(double (*clock)()) {
    g_rows_clock = clock != nullptr ? clock : SteadySeconds;
}

std::string gui_debug_disassembler_view_listing(const Cpu& cpu, const std::vector<DisassemblyRow>& rows,
                                                bool show_segment, bool show_bytes) {
    std::string text;
    for (const DisassemblyRow& row : rows) {
        DisasmRecord* record = Disassembler::FindRecord(cpu, row.linear);
        // The rows may be older than the cache, so an address whose record is gone or has lost its
        // text is skipped.
        if (record == nullptr || !record->text[0]) continue;
        if (row.label) {
            const char* user = debug_symbols_find_user(row.linear);
            text += user != nullptr ? user : record->label;
            text += ":\n";
            continue;
        }
        text += LineText(cpu, *record, show_segment, show_bytes, true);
    }
    return text;
}

bool gui_debug_disassembler_save(const char* path, bool whole_cache) {
    if (path == nullptr || path[0] == 0 || emu_core == nullptr || emu_core->CpuView() == nullptr) return false;
    const Cpu& cpu = *emu_core->CpuView();
    std::string text;
    if (whole_cache) {
        text = gui_debug_disassembler_listing(cpu);
    } else {
        // The forced build takes in cache changes still held back by the rebuild interval, so the
        // saved view is current.
        const std::vector<DisassemblyRow>& rows = gui_debug_disassembler_build_rows(true);
        text = gui_debug_disassembler_view_listing(cpu, rows, config_debug.DisSegment, config_debug.DisBytes);
    }
    return WriteFileAtomic(path, text.data(), text.size());
}
