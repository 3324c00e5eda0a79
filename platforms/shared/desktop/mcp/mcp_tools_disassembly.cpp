// Disassembly, call-stack and disassembler bookmark tools: guest code shown
// the way the debugger's windows show it, with the same bookmarks.
#include "cpu/cpu.h"
#include "cpu/cpu_register_file.h"
#include "cpu/disassembler.h"
#include "debug/debug_disassembly.h"
#include "debug/debug_symbols.h"
#include "debug/debug_cpu.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_address.h"
#include "mcp/mcp_disassembly.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"

using nlohmann::json;

// Base 0 with the highest limit makes an offset equal to its linear address and keeps every 32-bit
// address within the limit. Only the default-size bit and dpl carry over from the given segment,
// so the code size survives the switch. The zero selector names no real segment, which is why rows
// decoded this way get no logical address.
CpuSegment mcp_make_flat_code_segment(const CpuSegment& segment) {
    CpuSegment flat;
    flat.selector = 0;
    flat.base = 0;
    flat.limit = 0xFFFFFFFFu;
    flat.attributes = uint16_t(0x0B | (segment.attributes & SEGA_BIG));
    flat.dpl = segment.dpl;
    return flat;
}

// Returns false and leaves the segment untouched above 0x10FFEF, the last byte FFFF:FFFF can reach
// (0xFFFF0 + 0xFFFF). On success only limit, selector and base change; attributes stay, so a code
// size chosen by the caller holds from block to block.
bool mcp_real_mode_block_segment(uint32_t linear, CpuSegment* segment) {
    if (linear > 0x10FFEFu) return false;
    segment->limit = 0xFFFF;
    // For example 0x2F123 gives selector 0x2000, base 0x20000 and so offset 0xF123. From 0x100000
    // up no 64 KB-aligned selector fits in 16 bits, so 0xFFFF is used and 0x100000 becomes
    // FFFF:0010.
    segment->selector = linear < 0x100000u ? uint16_t((linear >> 4) & 0xF000) : uint16_t(0xFFFF);
    segment->base = uint32_t(segment->selector) * 16;
    return true;
}

namespace {

// Replaces the whole result, so an error never comes with partial data, and returns the same
// reference so that callers can fail in one statement.
json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// The first match wins, so the order matters: the specific opcodes for iret and int are tested
// ahead of the general return and call flags. A null return means plain sequential code, and the
// caller then leaves the key out.
const char* FlowOf(const DisasmRecord& r, int opcode) {
    if (r.length > 0 && r.bytes[0] == 0xCF) return "iret";
    if (r.is_return) return "return";
    if (opcode == 0xCC || opcode == 0xCD || opcode == 0xCE || opcode == 0xF1) return "int";
    if (r.is_call) return "call";
    if (r.is_branch && r.ends_flow) return "jump";
    if (r.is_branch) return "conditional";
    return nullptr;
}

// The JSON object copies both strings, so the local buffers may end with this call.
void AddVectorNames(json& object, uint8_t vector, int kind) {
    char name[16];
    char description[64];
    debug_vector_name(vector, name, description, true, kind);
    object["vector_name"] = name;
    object["vector_description"] = description;
}

}  // namespace

// A count of 0 selects range mode, where rows run up to and including end; otherwise end is
// ignored and count limits the rows. A code_size other than 16 or 32 keeps the size of the segment
// in use.
json& McpToolContext::GetDisassembly(json& result, const McpParsedAddress& start, uint32_t end, int64_t count,
                                     int code_size, bool resolve_symbols, bool detailed) {
    const Cpu* cpu = core != nullptr ? core->CpuView() : nullptr;
    if (cpu == nullptr) return Fail(result, "Core not initialized");
    CpuSegment segment = cpu->seg[SEG_CS];
    bool flat = false;
    bool block = false;
    std::string note;
    // A named segment register uses the descriptor the CPU holds now, while a bare selector must
    // first pass the checks of a CS load, whose error text becomes the result.
    if (start.segmented && start.segment_register >= 0 && start.segment_register < 6) {
        segment = cpu->seg[start.segment_register];
    } else if (start.segmented) {
        CpuRegisterFile registers = CpuRegisterFile::From(*cpu);
        char error[128] = {};
        if (!debug_check_segment_load(registers, SEG_CS, start.selector, &segment, error)) return Fail(result, error);
    }
    // The code bit has to be part of the mask because on x86 the expand-down bit means
    // "conforming" in a code segment, and those are valid here.
    if (start.segmented && (segment.attributes & (SEGA_EXPAND_DOWN | SEGA_CODE)) == SEGA_EXPAND_DOWN)
        return Fail(result, "An expand-down segment holds no code; give a code segment or a linear address");
    // The unsigned subtraction also catches addresses below the base: base 0x10000 and linear
    // 0xFFF0 give 0xFFFFFFF0, far above a 64 KB limit. Segmented starts skip this and stay in the
    // segment they named.
    if (!start.segmented && uint32_t(start.linear - segment.base) > segment.limit) {
        if (cpu->mode != CPU_MODE_PROTECTED && mcp_real_mode_block_segment(start.linear, &segment)) {
            block = true;
            note = "The range is outside CS, decoded in the real-mode segment of its 64 KB block";
        } else {
            segment = mcp_make_flat_code_segment(segment);
            flat = true;
            note = "The range is outside CS, decoded as flat code with the selected size";
        }
    }
    // Done after the segment is settled, so the override applies equally to CS, a given selector,
    // a block segment and the flat fallback.
    if (code_size == 16) segment.attributes &= uint16_t(~SEGA_BIG);
    if (code_size == 32) segment.attributes |= SEGA_BIG;
    const bool big = (segment.attributes & SEGA_BIG) != 0;
    const uint32_t pc = cpu->seg[SEG_CS].base + cpu->eip;

    json lines = json::array();
    // Kept in 64 bits so that stepping past 0xFFFFFFFF ends the loop instead of wrapping to
    // address 0.
    uint64_t o = start.linear;
    const bool bounded = count == 0;
    bool past_end = false;
    uint32_t past_end_at = 0;
    // The 1000-row cap holds in both modes. A negative count, or an end below the start, yields no
    // rows.
    while (lines.size() < 1000 && (bounded || int64_t(lines.size()) < count) && (!bounded || o <= end) &&
           o <= 0xFFFFFFFFull) {
        const uint32_t at = uint32_t(o);
        // Repeated for each row so the logical address follows the block: 2000:FFFF is followed by
        // 3000:0000. Past 0x10FFEF the remaining rows are decoded flat.
        if (block && !mcp_real_mode_block_segment(at, &segment)) {
            segment = mcp_make_flat_code_segment(segment);
            block = false;
            flat = true;
        }
        const uint32_t offset = at - segment.base;
        const bool within = offset <= segment.limit;
        DisasmRecord record;
        if (within && Disassembler::DecodeInstruction(*cpu, segment, offset, &record) && record.length > 0) {
            const uint32_t n = uint32_t(record.length);
            // Compares the last byte, not the first. With end 0x1001, a 3-byte instruction at
            // 0x1000 reaches 0x1002, so it is left out and its address is reported as past_end.
            if (bounded && uint64_t(at) + n - 1 > end) {
                past_end = true;
                past_end_at = at;
                break;
            }
            char prefix[64];
            char mnemonic[32];
            char operands[128];
            debug_split_instruction_text(record.text, prefix, sizeof prefix, mnemonic, sizeof mnemonic, operands);
            json row = json::object({{"linear", mcp_hex32(at)},
                                     {"bytes", mcp_hex_dump(record.bytes, n, true, ' ')},
                                     {"mnemonic", mnemonic},
                                     {"operands", operands},
                                     {"length", n}});
            if (prefix[0] != '\0') row["prefixes"] = prefix;
            if (!flat) row["logical"] = mcp_format_call_stack_address(segment.selector, offset, big);
            if (resolve_symbols)
                if (const char* name = mcp_symbol_at(at)) row["symbol"] = name;
            if (detailed && !record.invalid) {
                const int opcode = debug_record_opcode(record);
                if (const char* flow = FlowOf(record, opcode)) row["flow"] = flow;
                if (record.is_branch && record.has_target) {
                    json target = json::object({{"linear", mcp_hex32(record.target_linear)}});
                    if (const char* name = mcp_symbol_at(record.target_linear)) target["symbol"] = name;
                    row["target"] = std::move(target);
                }
                bool immediate = false;
                const int port = debug_record_port(record, &immediate);
                // Only a port encoded in the instruction is known from the bytes; one held in DX
                // depends on run time and is not shown.
                if (immediate) {
                    row["port"] = mcp_hex(uint32_t(port), 4);
                    if (const char* name = mcp_io_register_name(uint32_t(port))) row["port_name"] = name;
                }
                const int vector = debug_record_vector(record);
                if (vector >= 0) {
                    row["vector"] = mcp_hex(uint32_t(vector), 2);
                    AddVectorNames(row, uint8_t(vector), kDebugVectorSoftware);
                    // The service is looked up from the current low 16 bits of regs[0], which are
                    // meaningful only for the instruction about to run.
                    if (at == pc) {
                        if (const char* function = debug_service_name(uint8_t(vector), uint16_t(cpu->regs[0])))
                            row["function"] = function;
                    }
                }
            }
            lines.push_back(std::move(row));
            o += n;
            continue;
        }
        // Reached when the offset is beyond the limit or decoding fails. Advancing a single byte
        // guarantees progress and lets decoding pick up again at the next address; an unreadable
        // byte leaves the bytes field empty.
        uint8_t byte = 0;
        const bool readable = core->PeekLinear(at, &byte);
        json row = json::object({{"linear", mcp_hex32(at)},
                                 {"bytes", readable ? mcp_hex(byte, 2) : std::string()},
                                 {"mnemonic", "??"},
                                 {"operands", ""},
                                 {"length", 1}});
        if (!flat && within) row["logical"] = mcp_format_call_stack_address(segment.selector, offset, big);
        lines.push_back(std::move(row));
        o += 1;
    }
    // Taken before the move below, which empties the array.
    const size_t rows = lines.size();
    result = json::object({{"start_address", mcp_hex32(start.linear)},
                           {"code_size", big ? 32 : 16},
                           {"lines", std::move(lines)},
                           {"count", rows}});
    if (bounded) result["end_address"] = mcp_hex32(end);
    if (past_end) result["past_end"] = mcp_hex32(past_end_at);
    if (!note.empty()) result["note"] = note;
    return result;
}

json& McpToolContext::GetCallStack(json& result) {
    const Cpu* cpu = core != nullptr ? core->CpuView() : nullptr;
    if (cpu == nullptr) return Fail(result, "Core not initialized");
    // These three tables are parallel and indexed by frame kind, so a new kind needs an entry in
    // each as well as a higher bound in the clamp below.
    static const char* const kKinds[] = {"call", "interrupt", "interrupt", "exception"};
    static const char* const kSources[] = {"", "software", "hardware", "exception"};
    static const int kVectorKinds[] = {0, kDebugVectorSoftware, kDebugVectorHardware, kDebugVectorException};
    json stack = json::array();
    const CallFrameStack& frames = cpu->debug_state.stack_frames;
    // Walks backwards, so the last entry of stack_frames is listed first. The return address is
    // formatted with the caller's code size, since execution resumes there.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        const CallFrame& f = *it;
        // Kinds above 3 are shown as plain calls, which keeps the table lookups in bounds.
        const int kind = f.kind <= 3 ? f.kind : 0;
        json frame = json::object(
            {{"kind", kKinds[kind]},
             {"from", json::object({{"logical", mcp_format_call_stack_address(f.caller_selector, f.origin_offset,
                                                                              f.caller_code32 != 0)},
                                    {"linear", mcp_hex32(f.origin_linear)}})},
             {"to", json::object({{"logical", mcp_format_call_stack_address(f.callee_selector, f.callee_offset,
                                                                            f.callee_code32 != 0)},
                                  {"linear", mcp_hex32(f.target_linear)}})},
             {"return", json::object({{"logical", mcp_format_call_stack_address(f.return_selector, f.return_offset,
                                                                                f.caller_code32 != 0)},
                                      {"linear", mcp_hex32(f.return_linear)}})}});
        // Plain calls have no vector, so these keys appear only for interrupts and exceptions.
        if (kind != 0) {
            frame["vector"] = mcp_hex(f.vector, 2);
            frame["source"] = kSources[kind];
            AddVectorNames(frame, f.vector, kVectorKinds[kind]);
        }
        if (const char* name = mcp_symbol_at(f.target_linear)) frame["symbol"] = name;
        stack.push_back(std::move(frame));
    }
    const size_t depth = stack.size();
    result = json::object({{"stack", std::move(stack)}, {"depth", depth}});
    return result;
}

json& McpToolContext::DisassemblerBookmarksAdd(json& result, uint32_t linear, const std::string& name) {
    debug_add_disassembler_bookmark(linear, name.c_str());
    // The name is read back from the bookmark list rather than echoed, so the reply shows what was
    // stored. It stays empty if no bookmark has this address.
    std::string stored;
    for (const DisassemblerBookmark& b : debug_disassembler_bookmarks())
        if (b.address == linear) stored = b.name;
    result = json::object({{"success", true}, {"address", mcp_hex32(linear)}, {"name", stored}});
    return result;
}

// Success is reported even when no bookmark was there; the removed flag tells the two cases apart.
json& McpToolContext::DisassemblerBookmarksRemove(json& result, uint32_t linear) {
    const bool removed = debug_remove_disassembler_bookmark(linear);
    result = json::object({{"success", true}, {"removed", removed}, {"address", mcp_hex32(linear)}});
    return result;
}

json& McpToolContext::DisassemblerBookmarksList(json& result) {
    json marks = json::array();
    for (const DisassemblerBookmark& b : debug_disassembler_bookmarks())
        marks.push_back(json::object({{"address", mcp_hex32(b.address)}, {"name", b.name}}));
    const size_t count = marks.size();
    result = json::object({{"bookmarks", std::move(marks)}, {"count", count}});
    return result;
}
