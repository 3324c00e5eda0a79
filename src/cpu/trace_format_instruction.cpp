#include "cpu/trace_format_instruction.h"

#include <cstdio>
#include <cstring>

#include "cpu/disassembler.h"
#include "cpu/instruction_decoder.h"

namespace {

// Payload of a processor record (see Cpu::TraceInstruction).
struct TracedInstruction {
    uint32_t linear;
    uint32_t eip;
    uint16_t cs;
    uint32_t mode;
    uint8_t code32;
    uint32_t length;
    const uint8_t* bytes;
};

TracedInstruction Unpack(const TraceRecord& record) {
    const uint8_t* p = record.payload;
    TracedInstruction t;
    std::memcpy(&t.linear, p, 4);
    std::memcpy(&t.eip, p + 4, 4);
    std::memcpy(&t.cs, p + 44, 2);
    t.mode = p[56];
    t.code32 = p[58] ? 1 : 0;
    t.length = p[59] > 15 ? 15 : p[59];
    t.bytes = p + 60;
    return t;
}

void CopyText(const char* text, char* out) { std::snprintf(out, 128, "%s", text); }

// The cached record describes the traced instruction only when it was decoded
// at the same CS:EIP in the same mode and code size and memory held the same
// instruction. The processor records up to fifteen bytes from the
// instruction's start, so the cached instruction's bytes are compared with as
// many of the record's.
bool CachedRecordMatches(const DisasmRecord& cached, const TracedInstruction& t) {
    return cached.length > 0 && uint32_t(cached.length) <= t.length && cached.offset == t.eip &&
           cached.selector == t.cs && cached.mode == t.mode && cached.code32 == t.code32 &&
           std::memcmp(cached.bytes, t.bytes, size_t(cached.length)) == 0;
}

}  // namespace

void TraceInstructionText(const Cpu& cpu, const TraceRecord& record, char* out) {
    const TracedInstruction t = Unpack(record);
    if (t.length != 0) {
        if (const DisasmRecord* cached = Disassembler::FindRecord(cpu, t.linear);
            cached != nullptr && CachedRecordMatches(*cached, t)) {
            Disassembler::RefreshRecord(cpu, t.linear);
            CopyText(cached->text, out);
            return;
        }
    }
    DisasmInstruction decoded;
    if (t.length == 0 ||
        !InstructionDecoder::DecodeForDisassembly(cpu, t.bytes, t.length, t.eip, t.code32 != 0, decoded)) {
        CopyText("???", out);
        return;
    }
    // Relative targets are offsets in CS; the record's linear address less
    // EIP is the segment base the instruction ran with.
    DisasmRecord temporary;
    temporary.selector = t.cs;
    temporary.offset = t.eip;
    temporary.linear = t.linear;
    temporary.mode = t.mode;
    temporary.code32 = t.code32;
    temporary.length = decoded.length;
    std::memcpy(temporary.bytes, t.bytes, decoded.length);
    Disassembler::FormatRecord(cpu, decoded, &temporary, t.linear - t.eip);
    CopyText(temporary.text, out);
}
