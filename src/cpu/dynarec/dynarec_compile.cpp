#include "cpu/dynarec/dynarec.h"

#include <algorithm>
#include <ctime>
#include <cstddef>
#include <cstring>

#include "cpu/cpu_run_state.h"
#include "cpu/disassembler.h"
#include "cpu/dynarec/dynarec_arith.h"
#include "cpu/dynarec/dynarec_charge.h"
#include "cpu/dynarec/dynarec_control.h"
#include "cpu/dynarec/dynarec_far.h"
#include "cpu/dynarec/dynarec_flags.h"
#include "cpu/dynarec/dynarec_interpreted.h"
#include "cpu/dynarec/dynarec_memory.h"
#include "cpu/dynarec/dynarec_segment.h"
#include "cpu/dynarec/dynarec_string.h"
#include "cpu/dynarec/dynarec_x87.h"
#include "cpu/dynarec/host_emitter.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/interp/interp.h"
#include "cpu/timing/cpu_timing.h"
#include "cpu/timing/cpu_timing_fetch_memo.h"
#include "base/log.h"
#include "bus/memory_bus.h"

namespace {

// The general registers instruction i of the block's n and the two after it
// use, which the copies a store makes keep where they can
// (HostEmitter::SoonUsed).
uint32_t SoonUsedFrom(const DecodeCacheEntry* entries, uint32_t i, uint32_t n) {
    uint32_t mask = 0;
    for (uint32_t k = i; k < n && k <= i + 2; ++k) {
        DecodedInstruction d;
        std::memcpy(&d.operand_size, entries[k].decoded, 16);
        mask |= CpuTiming::UsedRegisterMask(d);
    }
    return mask;
}

using EnterFunction = void (*)(Cpu* cpu, DynarecRunRecord* run, const uint8_t* code);

uint32_t FieldOffset(const Cpu& cpu, const void* field) {
    return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&cpu));
}

// Offset of guest register r at a width of bytes: AL..BH for bytes 1.
uint32_t RegisterOffset(const Cpu& cpu, unsigned r, unsigned bytes) {
    if (bytes == 1) return FieldOffset(cpu, &cpu.regs[r & 3]) + ((r & 4) ? 1 : 0);
    return FieldOffset(cpu, &cpu.regs[r & 7]);
}

// The fields of an entry's decoded block (DecodedInstruction from operand_size on).
struct EntryForm {
    uint8_t opcode;
    uint8_t operand_size;
    bool memory;
};
EntryForm FormOf(const DecodeCacheEntry& e) {
    uint8_t d[16];
    std::memcpy(d, e.decoded, 16);
    return {uint8_t(e.bytes >> (8 * e.timing_prefixes)), d[0], d[6] != 0};
}

bool IsJump(uint8_t op) { return (op >= 0x70 && op <= 0x7F) || op == 0xEB; }
// A Pentium run's member that is a conditional jump (CompilePlan::
// pentium_member; a plain member is 1).
constexpr uint8_t kPentiumRunBranch = 2;
// ... the block's last instruction when a short conditional jump (or the
// short jump back to its start), which the run charges taken or not ...
constexpr uint8_t kPentiumRunClosing = 3;
// ... and when a short jump elsewhere, charged as a plain member.
constexpr uint8_t kPentiumRunJump = 4;
// An x87 form charged from its entry that leaves the unit idle: the run
// emits it itself, and whatever its routine would have to run leaves the
// block before it.
constexpr uint8_t kPentiumRunX87 = 5;
// A LOOP back to the block's start that closes it, charged from its pairing
// facts taken or not (PentiumRunMemo::facts_branches).
constexpr uint8_t kPentiumRunLoop = 6;
// A short conditional jump of the cache's inside the block that the block
// goes on at the target of (made along it): taken, it goes on in the run;
// not taken, it leaves the block.
constexpr uint8_t kPentiumRunAlong = 7;
// Whether a run's member is one of its jumps (its other way kept apart).
bool PentiumRunJumpMember(uint8_t kind) {
    return kind == kPentiumRunBranch || kind == kPentiumRunClosing || kind == kPentiumRunLoop ||
           kind == kPentiumRunAlong;
}
// Whether a run's member is a jump inside it that the run goes on after
// one way and leaves by the other (never its last member).
bool PentiumRunInnerBranch(uint8_t kind) { return kind == kPentiumRunBranch || kind == kPentiumRunAlong; }
// A JMP the block may follow to its target: the short one, and the near one
// the cache holds as the same form with a wider displacement.
bool IsFollowedJmp(uint8_t op) { return op == 0xEB || op == 0xE9; }
// A short jump the decoded-instruction cache made, run by its handler (a
// near JMP the cache holds is one as well: blocks take it only to follow it).
bool IsCachedShortJump(const DecodeCacheEntry& e, uint8_t op) {
    if (op == 0xE9) return e.stretch_form == kStretchFormJmp;
    if (!IsJump(op)) return false;
    return op == 0xEB ? e.stretch_form == kStretchFormJmp : e.stretch_form == kStretchFormJcc + (op & 15);
}
// INC or DEC of r/m: group 4 (bytes) and group 5, reg 0 and 1.
bool IsIncDecForm(uint8_t op, uint8_t modrm) { return (op == 0xFE || op == 0xFF) && ((modrm >> 3) & 7) <= 1; }

// The stack forms that blocks translate from the guest bytes themselves,
// the decoded-instruction cache not holding them: PUSH and POP of a
// register and PUSH of an immediate (with prefixes), CALL rel and RET
// (without). Such an entry has no
// handler (run is null), the interpreter's base cycle count, and the
// decoded block and immediate the ordinary dispatch leaves for the timing
// models (its defaults and the opcode; CALL's displacement as fetched).

bool StackForm(const uint8_t* p, const InstrDefaults& defaults, DecodeCacheEntry& e) {
    const uint8_t default_size = defaults.operand_size;
    // The decoder's block: the defaults as the prefixes leave them, and the opcode.
    uint8_t d[16] = {};
    std::memcpy(d, &defaults, 8);
    const uint32_t prefixes = TakePrefixes(p, default_size, d);
    const uint8_t op = p[prefixes];
    // Prefixes are taken before PUSH and POP, and an operand-size prefix
    // alone before CALL rel and RET (a 32-bit return address in 16-bit code).
    const bool sized_transfer = prefixes == 1 && p[0] == 0x66 && (op == 0xC3 || op == 0xE8);
    if (prefixes && !((op >= 0x50 && op <= 0x5F) || op == 0x68 || op == 0x6A) && !sized_transfer) return false;
    uint32_t length = prefixes + 1;
    uint32_t cycles;
    if (op >= 0x50 && op <= 0x57) {
        cycles = 2;
    } else if (op == 0x68 || op == 0x6A) {
        // PUSH imm: the immediate as fetched, and the value pushed.
        cycles = 2;
        const uint32_t bytes = ImmediateLength(kInstructionProperties[0][op], op, d[0], d[1], 0);
        uint32_t raw = 0;
        std::memcpy(&raw, p + length, bytes);
        length += bytes;
        e = DecodeCacheEntry();
        e.immediate = raw;
        e.displacement = bytes == 1   ? uint32_t(int32_t(int8_t(raw)))
                         : bytes == 2 ? uint32_t(int32_t(int16_t(raw)))
                                      : raw;
    } else if (op >= 0x58 && op <= 0x5F) {
        cycles = 4;
    } else if (op == 0xC3) {
        cycles = 10;
    } else if (op == 0xE8) {
        cycles = 7;
        length = prefixes + 1u + ImmediateLength(kInstructionProperties[0][op], op, d[0], d[1], 0);
    } else {
        return false;
    }
    if (op != 0x68 && op != 0x6A) e = DecodeCacheEntry();
    if (op == 0x5C) {
        // POP SP replaces the stack pointer its slot was found through: the
        // check before it notes that pointer as the operand's offset, which
        // its charge takes the slot from (PopSlotLinear).
        e.base_reg = 4;
        e.base_mask = 0xFFFFFFFFu;
        e.address_mask = 0xFFFFFFFFu;
    }
    e.length = uint8_t(length);
    e.cycles = uint8_t(cycles);
    std::memcpy(&e.bytes, p, 8);
    e.byte_mask = length >= 8 ? ~0ull : (uint64_t(1) << (8 * length)) - 1;
    e.bytes &= e.byte_mask;
    if (op == 0xE8) {
        // The displacement at the operand size.
        if (d[0] == 2) {
            int16_t d;
            std::memcpy(&d, p + prefixes + 1, 2);
            e.displacement = uint32_t(int32_t(d));
            e.immediate = uint16_t(d);
        } else {
            std::memcpy(&e.displacement, p + prefixes + 1, 4);
            e.immediate = e.displacement;
        }
    }
    static_assert(sizeof(InstrDefaults) == 8 &&
                      offsetof(DecodedInstruction, opcode) - offsetof(DecodedInstruction, operand_size) == 8,
                  "the decoded block starts with the defaults and the opcode");
    e.timing_prefixes = uint8_t(prefixes);
    d[8] = op;
    std::memcpy(e.decoded, d, 16);
    return true;
}

bool IsStackForm(const DecodeCacheEntry& e) { return e.run == nullptr; }

// Marks the entries of the forms below, which blocks decode and translate
// themselves; it is never called.
CachedStep OwnFormMark(Cpu&, DecodeCacheEntry&, uint32_t, uint32_t) { return {0, 0}; }
bool IsOwnForm(const DecodeCacheEntry& e) { return e.run == &OwnFormMark; }
// Forms the run loops take through the ordinary dispatch, whose timing
// state blocks leave as that dispatch leaves it.
bool IsOrdinaryForm(const DecodeCacheEntry& e) { return e.run == nullptr || IsOwnForm(e) || IsControlForm(e); }
// A single string instruction blocks translate (dynarec_string.h).
bool IsStringForm(const DecodeCacheEntry& e) {
    unsigned cycles;
    return IsOwnForm(e) && StringInlineDecode(FormOf(e).opcode, &cycles);
}
// Whether the instruction is a string instruction of any form (INS, OUTS,
// MOVS, CMPS, STOS, LODS, SCAS, repeated or not), however a block runs it:
// the opcode past every prefix byte.
bool IsStringOpcode(const DecodeCacheEntry& e) {
    for (unsigned k = 0; k < e.length && k < 8; ++k) {
        const uint8_t b = uint8_t(e.bytes >> (8 * k));
        if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 || b == 0x66 || b == 0x67 ||
            b == 0xF0 || b == 0xF2 || b == 0xF3)
            continue;
        return (b >= 0x6C && b <= 0x6F) || (b >= 0xA4 && b <= 0xA7) || (b >= 0xAA && b <= 0xAF);
    }
    // (Prefixes past the bytes kept: taken for one.)
    return true;
}
// An x87 data movement blocks translate (dynarec_x87.h).
bool IsX87Form(const DecodeCacheEntry& e) {
    const uint8_t op = FormOf(e).opcode;
    return IsOwnForm(e) && ((op >= 0xD8 && op <= 0xDF) || op == 0x9B);
}
// The forms above, which leave the operand address of the instruction
// before them, are charged by the loop's full accounting (in the 486 loops
// a single string element from its facts) and end no quick version.
bool IsInlineForm(const DecodeCacheEntry& e) { return IsStringForm(e) || IsX87Form(e); }

// The translator the property table names for the instruction at code (the
// eight bytes the fetch window holds there): its opcode's column, after
// any prefixes.
BlockTranslator ColumnAt(const InstructionPropertyTable& table, const uint8_t* code) {
    uint32_t i = 0;
    while (i < 7 && table[code[i]].prefix) ++i;
    if (code[i] != 0x0F) return table[code[i]].translator;
    return i < 7 ? table[256u + code[i + 1]].translator : BlockTranslator::kInterpreted;
}

// TEST r/m,reg, TEST accumulator,imm, MOV r/m,imm and MOV between the
// accumulator and a direct offset, with the prefixes TakePrefixes takes:
// an entry with the interpreter's base cycle count, the operand's address
// as the cache keeps it, and the decoded block and immediate the ordinary
// dispatch leaves for the timing models. Up to an instruction's longest
// (15 bytes: 66h and 67h with a displacement and an immediate), within the
// available bytes.
bool OwnForm(const Cpu& cpu, const uint8_t* code, uint32_t available, DecodeCacheEntry& e) {
    FormHead head = ReadFormHead(cpu, code, available);
    auto& [p, d, prefixes, op, op2, modrm_at] = head;
    const unsigned osize = d[0];
    const unsigned asize = d[1];
    // The ModRM byte and the immediate's size are the table's.
    const InstructionProperties& props =
        PropertiesOf(ProcessorClassOf(cpu.is486, cpu.model_has_pentium), op == 0x0F, op == 0x0F ? op2 : op);
    const bool modrm = props.modrm;
    const bool register_operand = (p[modrm_at] >> 6) == 3;
    const unsigned imm_bytes = ImmediateLength(props, op == 0x0F ? op2 : op, osize, asize, (p[modrm_at] >> 3) & 7);
    unsigned cycles = 2;
    bool x87 = false;
    unsigned arith_imm_bytes = 0;
    bool arith_modrm = false;
    if (SegmentFormDecode(cpu, op, op2, p[modrm_at], &cycles)) {
        // Segment loads, PUSH/POP r/m, CMPXCHG and XADD through their routine.
    } else if (ArithFormDecode(cpu, op, op2, p[modrm_at], osize, &arith_imm_bytes, &arith_modrm, &cycles)) {
        // Shifts, multiply and divide, far-pointer loads, CLI and STI.
    } else if (op == 0x84 || op == 0x85) {
    } else if (op == 0x0F && op2 >= 0x90 && op2 <= 0x9F) {
        // SETcc of a register.
        if (!register_operand) return false;
        cycles = 4;
    } else if (op == 0x0F) {
        // MOVZX and MOVSX.
        if (op2 != 0xB6 && op2 != 0xB7 && op2 != 0xBE && op2 != 0xBF) return false;
        cycles = (p[modrm_at] >> 6) == 3 ? 3 : 6;
    } else if (op == 0x86 || op == 0x87) {
        // XCHG of two registers (XCHG BX,BX is the debugger's magic breakpoint).
        if (!register_operand || (op == 0x87 && p[modrm_at] == 0xDB)) return false;
        cycles = 3;
    } else if (op == 0xF6 || op == 0xF7) {
        // TEST of a register or memory with an immediate (reg 1 is the same
        // instruction), NOT and NEG of a register.
        const unsigned reg = (p[modrm_at] >> 3) & 7;
        if (reg > 3 || (reg >= 2 && !register_operand)) return false;
        cycles = 2;
    } else if (IsIncDecForm(op, p[modrm_at])) {
        cycles = 2;  // INC and DEC of r/m (groups 4 and 5)
    } else if (op >= 0x90 && op <= 0x97) {
        cycles = 3;  // NOP, XCHG of the accumulator and a register
    } else if (op == 0x8D) {
        if ((p[modrm_at] >> 6) == 3) return false;  // LEA of a register: #UD
    } else if (op == 0x8C) {
        if (((p[modrm_at] >> 3) & 7) > 5) return false;  // #UD
    } else if (op == 0x8E) {
        // A real-mode load of ES, DS, FS or GS: CS is #UD, SS opens an
        // interrupt shadow whatever its operand, and protected mode reads
        // descriptors; those stay with the ordinary dispatch.
        const unsigned sreg = (p[modrm_at] >> 3) & 7;
        if (cpu.mode != CPU_MODE_REAL || !(sreg == SEG_ES || sreg == SEG_DS || sreg == SEG_FS || sreg == SEG_GS))
            return false;
    } else if (op == 0xA8 || op == 0xA9 || op == 0xC6 || op == 0xC7) {
        if (op >= 0xC6 && ((p[prefixes + 1] >> 3) & 7) != 0) return false;  // #UD
    } else if (op >= 0xA0 && op <= 0xA3) {
        cycles = op <= 0xA1 ? 4 : 2;
    } else if (op == 0xF5 || op == 0xF8 || op == 0xF9 || op == 0xFC || op == 0xFD) {
        cycles = 2;  // CMC, CLC, STC, CLD, STD
    } else if (op == 0x98 || op == 0x99) {
        cycles = op == 0x98 ? 3 : 2;  // CBW/CWDE, CWD/CDQ
    } else if (op == 0x9E || op == 0x9F) {
        cycles = op == 0x9E ? 3 : 2;  // SAHF, LAHF
    } else if (op == 0xFF) {
        // CALL and JMP through a register or memory, run by their own
        // routine (AdoptIndirectTransfer).
        const unsigned reg = (p[modrm_at] >> 3) & 7;
        if (reg == 2 || reg == 4)
            cycles = register_operand ? 7 : 10;
        else if (!FarIndirectDecode(cpu, reg, !register_operand, &cycles))
            return false;
    } else if (StringInlineDecode(op, &cycles)) {
        // Single MOVS, STOS and LODS.
    } else if (((op >= 0xD8 && op <= 0xDF) || op == 0x9B) && X87InlineDecode(cpu, op, p[modrm_at], &cycles)) {
        // x87 data movement.
        x87 = true;
    } else {
        return false;
    }
    e = DecodeCacheEntry();
    d[8] = op;
    if (op == 0x0F) {
        d[4] = 1;
        d[9] = op2;
    }
    uint32_t at = modrm_at;
    if (modrm) {
        const uint8_t m = p[at++];
        const unsigned mod = m >> 6, rm = m & 7;
        d[10] = m;
        d[12] = e.reg = (m >> 3) & 7;
        d[13] = e.rm = uint8_t(rm);
        if (mod != 3) {
            d[6] = 1;
            uint8_t segment = SEG_DS;
            bool penalty = false;
            if (asize == 2) {
                static const int8_t kBase[8] = {3, 3, 5, 5, 6, 7, 5, 3};
                static const int8_t kIndex[8] = {6, 7, 6, 7, -1, -1, -1, -1};
                uint32_t disp = 0;
                if (mod == 1) {
                    disp = uint32_t(int32_t(int8_t(p[at++])));
                } else if (mod == 2 || rm == 6) {
                    disp = uint32_t(p[at] | (p[at + 1] << 8));
                    if (mod == 2) disp = uint32_t(int32_t(int16_t(disp)));
                    at += 2;
                }
                e.address_mask = 0xFFFF;
                if (!(mod == 0 && rm == 6)) {
                    e.base_reg = uint8_t(kBase[rm]);
                    e.base_mask = 0xFFFFFFFFu;
                    if (rm == 2 || rm == 3 || rm == 6) segment = SEG_SS;
                }
                if (kIndex[rm] >= 0) {
                    e.index_reg = uint8_t(kIndex[rm]);
                    e.index_mask = 0xFFFFFFFFu;
                }
                penalty = rm <= 3;
                e.displacement = disp;
            } else {
                bool has_base = true, has_index = false;
                unsigned base = rm, base_scale = 0;
                if (rm == 4) {
                    const uint8_t sib = p[at++];
                    d[11] = sib;
                    base = sib & 7;
                    const unsigned index = (sib >> 3) & 7;
                    if (index != 4) {
                        has_index = true;
                        e.index_reg = uint8_t(index);
                        e.index_mask = 0xFFFFFFFFu;
                        e.scale = uint8_t(sib >> 6);
                    } else if (!cpu.is486) {
                        base_scale = sib >> 6;  // the i386 scales a lone base register
                    }
                    if (mod == 0 && base == 5) has_base = false;
                } else if (mod == 0 && rm == 5) {
                    has_base = false;
                }
                if (has_base && (base == 4 || base == 5)) segment = SEG_SS;
                if (has_base && base_scale) {
                    e.index_reg = uint8_t(base);
                    e.index_mask = 0xFFFFFFFFu;
                    e.scale = uint8_t(base_scale);
                } else if (has_base) {
                    e.base_reg = uint8_t(base);
                    e.base_mask = 0xFFFFFFFFu;
                }
                uint32_t disp = 0;
                if (mod == 1) {
                    disp = uint32_t(int32_t(int8_t(p[at++])));
                } else if (mod == 2 || !has_base) {
                    std::memcpy(&disp, p + at, 4);
                    at += 4;
                }
                e.address_mask = 0xFFFFFFFFu;
                e.displacement = disp;
                penalty = has_base && has_index;
            }
            d[7] = e.segment = d[2] != 0xFF ? d[2] : segment;
            if (op == 0x84 || op == 0x85 || op == 0x8E) cycles = 5;
            if ((op == 0xF6 || op == 0xF7) && e.reg <= 1) cycles = 5;  // TEST
            if (IsIncDecForm(op, p[modrm_at])) cycles = 6;
            // With the bus timing model the operand's accesses are charged
            // after the instruction, through its segment: one that loads that
            // very segment stays with the ordinary dispatch.
            if (op == 0x8E && cpu.timing_state.bus_timing && e.segment == e.reg) return false;
            if (cpu.timing_state.bus_timing && e.segment == ArithFormLoadedSegment(op, op2)) return false;
            if (op == 0x8D) e.segment = 0xFE;  // an address, no access
            // The 486's x87 routine counts no index penalty.
            cycles += penalty && !(x87 && cpu.is486) ? 1 : 0;
        } else {
            e.segment = 0xFF;  // no memory operand
            if (op == 0x8F && rm == 4) {
                // POP ESP replaces the stack pointer its slot was found
                // through: the check before it notes that pointer as the
                // operand's offset, which its charge takes the slot from
                // (PoppedRmSlot).
                e.base_reg = 4;
                e.base_mask = 0xFFFFFFFFu;
                e.address_mask = 0xFFFFFFFFu;
            }
        }
    } else if (op >= 0xA0 && op <= 0xA3) {
        // A direct offset: the block's segment is the one accessed, with no
        // memory operand flag.
        d[7] = e.segment = d[2] != 0xFF ? d[2] : SEG_DS;
        e.address_mask = 0xFFFFFFFFu;
    } else {
        e.segment = 0xFF;
    }
    if (imm_bytes == 1)
        e.immediate = p[at];
    else if (imm_bytes == 2)
        e.immediate = uint32_t(p[at] | (p[at + 1] << 8));
    else if (imm_bytes == 4)
        std::memcpy(&e.immediate, p + at, 4);
    at += imm_bytes;
    if (at > kLongestForm || at > available) return false;
    if (op >= 0xA0 && op <= 0xA3) e.displacement = e.immediate;
    e.run = &OwnFormMark;
    e.length = uint8_t(at);
    e.cycles = uint8_t(cycles);
    e.timing_prefixes = uint8_t(prefixes);
    std::memcpy(&e.bytes, p, 8);
    e.byte_mask = at >= 8 ? ~0ull : (uint64_t(1) << (8 * at)) - 1;
    e.bytes &= e.byte_mask;
    std::memcpy(e.decoded, d, 16);
    return true;
}

// A two-operand ALU form or a MOV between register and ModRM operand too
// long for the decoded-instruction cache's entries (66h and 67h with a
// 32-bit displacement in 16-bit code): the entry the cache would hold for
// it, were it wide enough, which the block translates as it translates the
// cache's. The interpreter never caches it, but its ordinary dispatch and
// its cached path charge such a form alike.
bool LongCachedForm(Cpu& cpu, const uint8_t* code, uint32_t available, uint32_t at, DecodeCacheEntry& e) {
    DecodedInstruction d;
    if (DecodeInterpreted(cpu, code, available, at, d) <= 8) return false;
    uint64_t bytes;
    std::memcpy(&bytes, code, 8);
    return FillLongDecodeCacheEntry(cpu, d, bytes, e);
}

// The CALL's operand size beside its length in the hook's argument: the
// length alone does not tell it once prefixes are allowed (66 E8 rel16 in
// 32-bit code is four bytes, as a prefixed E8 rel16 is in 16-bit code).
constexpr uint32_t kCallOperand32 = 0x100;

// After a translated CALL: what the interpreter's handler does besides the
// transfer, with EIP at the target (at: the CALL's address; length_size: its
// length, with kCallOperand32 for a 32-bit operand; e: its entry, which
// keeps the target's count). Answers the target's component count, which
// the transfer's cycles include.
uint32_t NearCallTaken(Cpu* cpu, uint32_t at, uint32_t length_size, DecodeCacheEntry* e) {
    const uint32_t components = KnownTargetComponents(*cpu, *e, cpu->eip);
    cpu->timing_state.jump_target_components = components;
    const uint32_t next = at + (length_size & 0xFF);
    cpu->PushNearCallFrame(at, (length_size & kCallOperand32) ? next : (next & 0xFFFF));
    cpu->task_switch_by_call = 0;
    return components;
}

// The component count at a RET's target in line: the one its entry keeps
// (for the caller it returned to last) or the one the table of targets
// keeps for this caller, when the bytes there are still those counted.
inline uint32_t ReturnComponents(Cpu& c, DecodeCacheEntry& e, uint32_t target) {
    if (const uint8_t* at = TargetBytes(c, target)) {
        uint64_t bytes[2];
        std::memcpy(bytes, at, 16);
        if (e.target_components && bytes[0] == e.target_bytes[0] && bytes[1] == e.target_bytes[1])
            return e.target_components;
        if (const uint8_t known = c.dynarec->KnownTargetCount(c, target, bytes)) return known;
    }
    return TargetComponents(c, e, target);
}

// The same after a translated RET (its entry keeps the count at the last
// caller it returned to).
uint32_t NearReturnTaken(Cpu* cpu, uint32_t, uint32_t, DecodeCacheEntry* e) {
    const uint32_t components = ReturnComponents(*cpu, *e, cpu->eip);
    cpu->timing_state.jump_target_components = components;
    if (!cpu->debug_state.stack_frames.empty()) cpu->PopCallFrame();
    return components;
}

// The same after a translated JMP through a register or memory (its entry
// keeps the count at the target it went to last; a table of jumps finds the
// others in the table of targets).
uint32_t NearIndirectJumpTaken(Cpu* cpu, uint32_t, uint32_t, DecodeCacheEntry* e) {
    const uint32_t components = ReturnComponents(*cpu, *e, cpu->eip);
    cpu->timing_state.jump_target_components = components;
    return components;
}

// MOV Sreg,r/m of a block, its selector in jit_ea: the interpreter's real-
// mode load, and after the register form the interrupt shadow it opens, as
// the run loop leaves it once the instruction is done (the next instruction
// runs in it). Outside real mode (a block made in real mode reached again in
// another mode) it answers 1: the ordinary dispatch takes the instruction.
uint32_t MovSegmentReal(Cpu* cpu, DynarecRunRecord*, const DecodeCacheEntry* e, uint32_t) {
    if (cpu->mode != CPU_MODE_REAL) return 1;
    cpu->LoadSegmentReal(e->reg, uint16_t(cpu->jit_ea));
    if (e->segment >= 6) {
        cpu->shadow_kind = 2;
        cpu->shadow_count = 1;
    }
    return 0;
}

// Whether an entry is a POP Sreg, whose stack access the timing models find
// from the stack pointer: charged from its decoded block, like the stack
// forms, not from the facts of an operand address.
bool PopsSegment(const DecodeCacheEntry& e) { return IsOwnForm(e) && SegmentFormPops(e); }

// PUSHF and POPF: own forms charged as stack forms (the one access of each
// is the push or the pop).
bool MovesFlags(const DecodeCacheEntry& e) { return IsOwnForm(e) && SegmentFormMovesFlags(e); }

// Whether an instruction of a block opens the interrupt shadow (a register
// form of MOV Sreg,r/m, or MOV SS outside protected mode).
bool OpensShadow(const DecodeCacheEntry& e) {
    return IsOwnForm(e) && ((FormOf(e).opcode == 0x8E && e.segment >= 6) || SegmentFormLoadsStack(e));
}

// Whether an instruction of a block is STI, whose shadow the block takes in
// and then ends: with IF set, an interrupt waiting comes in after the
// instruction in the shadow, at the block's end.
bool StiOpensShadow(const DecodeCacheEntry& e) { return IsOwnForm(e) && ArithFormEndsBlock(e); }

// CMC, CLC, STC, CLD, STD and NOP: one byte, flags or nothing changed, no
// memory. Code sets the direction flag or waits a NOP right after a load
// of a data segment or an STI (the DOS kernel's CLD before its string
// copies, the BIOS's STI ; NOP), so they come up in shadows often.
bool IsFlagOrNopForm(uint8_t op) {
    return op == 0xF5 || op == 0xF8 || op == 0xF9 || op == 0xFC || op == 0xFD || op == 0x90;
}

// Whether the bytes at code (after segment and size prefixes) are MOV
// Sreg,r16, a load or store of the accumulator at a direct offset, LEA,
// TEST r/m,imm, PUSH r/m or a flag form or NOP: the own forms a block
// translates in an interrupt shadow.
bool ShadowOwnForm(const uint8_t* code) {
    unsigned i = 0;
    while (i < 4 && (code[i] == 0x26 || code[i] == 0x2E || code[i] == 0x36 || code[i] == 0x3E || code[i] == 0x64 ||
                     code[i] == 0x65 || code[i] == 0x66 || code[i] == 0x67))
        ++i;
    const unsigned reg = (code[i + 1] >> 3) & 7;
    return (code[i] == 0x8E && (code[i + 1] >> 6) == 3) || (code[i] >= 0xA0 && code[i] <= 0xA3) || code[i] == 0x8D ||
           ((code[i] == 0xF6 || code[i] == 0xF7) && reg <= 1) || (code[i] == 0xFF && reg == 6) ||
           IsFlagOrNopForm(code[i]);
}

// The own forms a block translates in an interrupt shadow and counts it
// down after (ShadowOwnForm's, but for a MOV Sreg, which opens its own).
bool CountsShadowDown(const DecodeCacheEntry& e) {
    const uint8_t op = FormOf(e).opcode;
    return (op >= 0xA0 && op <= 0xA3) || op == 0x8D || ((op == 0xF6 || op == 0xF7) && e.reg <= 1) ||
           (op == 0xFF && SegmentFormPushes(e)) || IsFlagOrNopForm(op);
}

// The routine of an entry blocks run through one (SegmentFormRoutine,
// ArithFormRoutine), or null.
CachedHandler RoutineOf(const Cpu& cpu, const DecodeCacheEntry& e) {
    if (!IsOwnForm(e)) return nullptr;
    if (const CachedHandler routine = SegmentFormRoutine(cpu, e)) return routine;
    return ArithFormRoutine(e);
}

HostEmitter::StackAccess StackAccessOf(const Cpu& cpu) {
    const TlbEntry& e = cpu.tlb.entries[0];
    const auto in_entry = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&e));
    };
    return {FieldOffset(cpu, &cpu.regs[4]),
            FieldOffset(cpu, &cpu.stack_32),
            FieldOffset(cpu, &cpu.fast_write_limit[SEG_SS]),
            FieldOffset(cpu, &cpu.fast_read_limit[SEG_SS]),
            FieldOffset(cpu, &cpu.fast_lower_bound[SEG_SS]),
            FieldOffset(cpu, &cpu.seg[SEG_SS].base),
            FieldOffset(cpu, &cpu.cr0),
            FieldOffset(cpu, &e),
            in_entry(&e.tag),
            in_entry(&e.host_read),
            in_entry(&e.host_write),
            FieldOffset(cpu, &cpu.host_read_pages),
            FieldOffset(cpu, &cpu.host_write_pages),
            nullptr,
            cpu.dynarec && cpu.dynarec->compile_flat,
            cpu.dynarec ? cpu.dynarec->compile_direct_ram : nullptr,
            cpu.dynarec ? cpu.dynarec->compile_direct_limit : 0,
            cpu.dynarec ? cpu.dynarec->compile_write_limit : 0};
}

// The byte of Cpu::short_segments telling a 32-bit stack, in a block's
// needs (a mask of those bytes).
constexpr uint64_t kStack32Byte = 0xFFull << 48;

// An access through segment s of the block being compiled: its limit tests
// are left out (StackAccess::wide, StackAccess::full) when nothing in the
// block changes a segment's limits and s covers 64 KiB (4 GiB) now, and its
// base is not added (StackAccess::base_zero) when it is known to be 0 now;
// the block is then entered only while that still holds.
// Whether segment s's base is known to be 0 now in a block that keeps its
// segments; the block is then entered only while it still is.
bool TakeZeroBase(const Cpu& cpu, unsigned s) {
    Dynarec* const d = cpu.dynarec;
    if (!d || !d->compile_segments_kept || (cpu.short_segments[s] & Cpu::kBasedSegment)) return false;
    d->compile_segment_needs |= uint64_t(Cpu::kBasedSegment) << (8 * s);
    return true;
}

void TakeWideLimits(const Cpu& cpu, unsigned s, HostEmitter::StackAccess& a) {
    Dynarec* const d = cpu.dynarec;
    if (!d || !d->compile_segments_kept) return;
    a.base_zero = TakeZeroBase(cpu, s);
    if (cpu.short_segments[s] & Cpu::kShortSegment) return;
    a.wide = true;
    d->compile_segment_needs |= uint64_t(Cpu::kShortSegment) << (8 * s);
    if (cpu.short_segments[7] & (1u << s)) return;
    a.full = true;
    d->compile_segment_needs |= 1ull << (56 + s);
}

// The stack of the block being compiled as PlanCharges takes it: its limit
// tests and its width test left out where the block's entries check them.
HostEmitter::StackAccess BlockStackAccess(const Cpu& cpu) {
    HostEmitter::StackAccess a = StackAccessOf(cpu);
    TakeWideLimits(cpu, SEG_SS, a);
    if (cpu.dynarec && cpu.dynarec->compile_segments_kept && !cpu.stack_32) a.stack16 = true;
    return a;
}

// A RET's stack in a timed run: its width known where the stack member
// before it in the run tested it (kSlotRecordProven: nothing between them
// loads SS).
HostEmitter::StackAccess ReturnStack(const HostEmitter::StackAccess& stack, uint8_t proven) {
    HostEmitter::StackAccess s = stack;
    if (proven & HostEmitter::kSlotRecordProven) s.width_known = true;
    return s;
}

// Whether a timed run's check of this RET's slot may hand its host address
// over (TimedRunAccessCheck): a plain RET reading its operand's width from a
// 32-bit stack.
bool ReturnHands(const Cpu& cpu, const HostEmitter::InlineChargeSite& site, const EntryForm& f) {
    return f.opcode == 0xC3 && site.access_width == f.operand_size && cpu.stack_32 && site.stack_mask == 0xFFFFFFFFu;
}

// Whether an instruction of a block (its bytes at code) may change a
// segment's limits, the stack's width or the fast path's reach while the
// block runs: segment loads but those loaded in line outside protected mode
// (MOV Sreg compiled for real mode, POP ES/DS/FS/GS, LES and LDS: in real
// mode a load only sets the present bit and never shortens a limit, in
// virtual-8086 mode it leaves 64 KiB, and in protected mode each leaves
// before it runs); POPF and IRET (EFLAGS.AC turns the slow path on); far
// transfers, interrupts and the system instructions, whether the block runs
// them itself or through the interpreter (as it runs the instruction after
// a real-mode MOV Sreg, in the interrupt shadow that opens).
bool MayChangeLimits(const Cpu& cpu, const DecodeCacheEntry& e, const uint8_t* code) {
    const bool interpreted = IsInterpretedForm(e);
    if (unsigned index;
        IsOwnForm(e) && (SegmentFormPopsInLine(cpu, e, &index) || FarPointerLoadsInLine(cpu, e, &index)))
        return false;
    // Outside protected mode (the routine runs nothing in it) a far transfer
    // loads CS alone, and it is the block's last instruction.
    if (!interpreted && IsFarTransfer(e)) return false;
    unsigned i = 0;
    while (i + 1 < e.length && (code[i] == 0x26 || code[i] == 0x2E || code[i] == 0x36 || code[i] == 0x3E ||
                                code[i] == 0x64 || code[i] == 0x65 || code[i] == 0x66 || code[i] == 0x67 ||
                                code[i] == 0xF0 || code[i] == 0xF2 || code[i] == 0xF3))
        ++i;
    const uint8_t op = code[i], next = code[i + 1];
    switch (op) {
        case 0x8E: return !IsOwnForm(e) || SegmentFormRoutine(cpu, e) != nullptr;
        case 0x07:
        case 0x17:
        case 0x1F:
        case 0xC4:
        case 0xC5:
        case 0x9D:
        case 0xCF:
        case 0x9A:
        case 0xEA:
        case 0xCA:
        case 0xCB:
        case 0xCC:
        case 0xCD:
        case 0xCE:
        case 0xF1: return true;
        case 0xFF: return ((next >> 3) & 7) == 3 || ((next >> 3) & 7) == 5;
        case 0x0F:
            return next <= 0x07 || next == 0x22 || next == 0x23 || next == 0x26 || next == 0xA1 || next == 0xA9 ||
                   next == 0xB2 || next == 0xB4 || next == 0xB5 || next == 0xAA;
        default: return false;
    }
}

// The operand's offset of an entry as the cache computes it (DecodeCacheOffset).
HostEmitter::Address OperandAddress(const Cpu& cpu, const DecodeCacheEntry& e) {
    return {FieldOffset(cpu, &cpu.regs[e.base_reg & 7]),
            e.base_mask,
            FieldOffset(cpu, &cpu.regs[e.index_reg & 7]),
            e.index_mask,
            e.scale,
            e.displacement,
            e.address_mask};
}

// A single LODS, STOS or MOVS a fully timed run takes as an access member,
// and where its element is: the source segment (its override, else DS) or
// ES at SI or DI, within the address width (a MOVS's destination: ES at DI).
bool TimedRunString(const DecodeCacheEntry& e, BlockTranslator path) {
    const uint8_t op = FormOf(e).opcode & 0xFE;
    return path == BlockTranslator::kStringForm && IsStringForm(e) && (op == 0xAC || op == 0xAA || op == 0xA4);
}
bool TimedRunMove(const DecodeCacheEntry& e) { return (FormOf(e).opcode & 0xFE) == 0xA4; }
HostEmitter::Address StringElementAddress(const Cpu& cpu, const DecodeCacheEntry& e, bool destination = false) {
    uint8_t d[16];
    std::memcpy(d, e.decoded, 16);
    const uint32_t mask = d[1] == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    const unsigned index = destination || (d[8] & 0xFE) == 0xAA ? 7 : 6;
    return {FieldOffset(cpu, &cpu.regs[index]), mask, 0, 0, 0, 0, mask};
}

// Forms whose handler may write guest memory: the block ends after them.
bool WritesMemory(const EntryForm& f) {
    if (!f.memory) return false;
    const uint8_t op = f.opcode;
    if (op < 0x40) return (op & 7) <= 1 && ((op >> 3) & 7) != 7;
    if (op >= 0x80 && op <= 0x83) return true;  // group 1 CMP too: conservative
    return op == 0x88 || op == 0x89;
}

// The status flags a register form writes and reads (EFLAGS bits), and
// whether it is one: the forms EmitNative translates.
struct NativeFlags {
    bool native;
    uint32_t written, read;
};
NativeFlags FlagsOf(const EntryForm& f, const DecodeCacheEntry& e) {
    if (f.memory) return {false, 0, 0};
    const uint8_t op = f.opcode;
    const auto alu = [](unsigned kind) { return NativeFlags{true, 0x8D5, (kind == 2 || kind == 3) ? 0x001u : 0u}; };
    if (op < 0x40 && (op & 7) <= 5) return alu((op >> 3) & 7);
    if (op >= 0x80 && op <= 0x83) return alu(e.reg & 7);
    if (op >= 0x40 && op <= 0x4F) return {true, 0x8D4, 0};
    if ((op >= 0x88 && op <= 0x8B) || (op >= 0xB0 && op <= 0xBF)) return {true, 0, 0};
    return {false, 0, 0};
}

// The guest registers a register form reads or writes (bit r of used) and
// those it reaches as AH-BH (bit r of high), which stay in memory.
void RegistersOf(const DecodeCacheEntry& e, const EntryForm& f, uint32_t& used, uint32_t& high) {
    const uint8_t op = f.opcode;
    const auto take = [&](unsigned r, unsigned bytes) {
        if (bytes == 1 && (r & 4))
            high |= 1u << (r & 3);
        else
            used |= 1u << (r & 7);
    };
    const unsigned osize = f.operand_size;
    if (op < 0x40) {
        const unsigned form = op & 7;
        const unsigned bytes = (form & 1) ? osize : 1;
        if (form <= 3) {
            take(e.rm, bytes);
            take(e.reg, bytes);
        } else {
            take(0, bytes);
        }
    } else if (op <= 0x4F) {
        take(e.reg, osize);
    } else if (op >= 0x80 && op <= 0x83) {
        take(e.rm, (op & 1) ? osize : 1);
    } else if (op >= 0x88 && op <= 0x8B) {
        take(e.reg, (op & 1) ? osize : 1);
        take(e.rm, (op & 1) ? osize : 1);
    } else if (op >= 0xB0 && op <= 0xBF) {
        take(e.reg, op < 0xB8 ? 1 : osize);
    }
}

// The immediate of a register form EmitNative emits with one (the ALU
// operations with the accumulator, group 1 of a register, MOV of a
// register): its width, 0 for a form without one, and whether it is a byte
// sign-extended (83). It ends the instruction.
unsigned NativeImmediateBytes(const DecodeCacheEntry& e, bool* sign_extend) {
    const EntryForm f = FormOf(e);
    *sign_extend = false;
    if (f.memory) return 0;
    const uint8_t op = f.opcode;
    if (op < 0x40 && ((op & 7) == 4 || (op & 7) == 5)) return (op & 7) == 4 ? 1 : f.operand_size;
    if (op >= 0x80 && op <= 0x83) {
        *sign_extend = op == 0x83;
        return op == 0x81 ? f.operand_size : 1;
    }
    if (op >= 0xB0 && op <= 0xBF) return op < 0xB8 ? 1 : f.operand_size;
    return 0;
}

// The cache's entry e of a register form with an immediate, taken for the
// bytes now there when they differ from its own in that immediate only
// (the cache fills an entry anew when the instruction comes back, so one
// whose code rewrites it every pass is a pass behind): its bytes and
// immediate made those of now. False, nothing changed, otherwise.
bool TakeCurrentImmediate(DecodeCacheEntry& e, uint64_t bytes) {
    bool sign_extend;
    const unsigned size = NativeImmediateBytes(e, &sign_extend);
    if (!size || e.length > 8 || size > e.length) return false;
    const uint64_t head = (uint64_t(1) << (8 * (e.length - size))) - 1;
    if ((bytes ^ e.bytes) & e.byte_mask & head) return false;
    e.bytes = bytes & e.byte_mask;
    const uint32_t raw = uint32_t(e.bytes >> (8 * (e.length - size)));
    e.immediate = size == 1   ? (sign_extend ? uint32_t(int32_t(int8_t(raw))) : (raw & 0xFF))
                  : size == 2 ? (raw & 0xFFFF)
                              : raw;
    return true;
}

// The immediates of the block being compiled that its own code rewrites,
// by entry: read from the guest bytes at `at` each time the code runs.
struct LiveImmediate {
    const DecodeCacheEntry* entry;
    const uint8_t* at;
};
constexpr unsigned kMaxLiveImmediates = 8;
LiveImmediate live_immediates[kMaxLiveImmediates];
unsigned live_immediate_count = 0;

const uint8_t* LiveImmediateOf(const DecodeCacheEntry& e) {
    for (unsigned i = 0; i < live_immediate_count; ++i)
        if (live_immediates[i].entry == &e) return live_immediates[i].at;
    return nullptr;
}

// Emits the register forms; false for a form that calls its handler.
// set_flags false: the status flags it writes are all written again before
// anything reads them or the block can be left.
// live: the status flags still read after it (all of them unless known).
// save_offset: the run record's slot that keeps the operands for exits
// that recompute the flags (dynarec_flags.h), or -1.
bool EmitNative(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, const EntryForm& f, bool set_flags = true,
                uint32_t live = 0x8D5, int32_t save_offset = -1) {
    if (f.memory) return false;
    // A rewritten immediate is read where the guest keeps it, never held
    // in a host register with its value of the compilation.
    const uint8_t* const rewritten = LiveImmediateOf(e);
    const bool no_slot = save_offset < 0;
    const auto immediate = [&](int which) {
        bool sign_extend;
        const unsigned bytes = NativeImmediateBytes(e, &sign_extend);
        if (rewritten)
            h.LoadImmediateFrom(which, rewritten, bytes, sign_extend);
        else
            h.LoadImmediate(which, e.immediate);
    };
    const uint8_t op = f.opcode;
    const unsigned osize = f.operand_size;
    if (op < 0x40 && (op & 7) <= 5) {
        const unsigned alu = (op >> 3) & 7;
        const unsigned form = op & 7;
        const unsigned bytes = (form & 1) ? osize : 1;
        if (form <= 3) {
            const unsigned to = form <= 1 ? e.rm : e.reg;
            const unsigned from = form <= 1 ? e.reg : e.rm;
            if (h.AluHeld(alu, bytes, RegisterOffset(cpu, to, bytes), int(RegisterOffset(cpu, from, bytes)), 0,
                          set_flags, live, save_offset))
                return true;
        } else if (!rewritten && h.AluHeld(alu, bytes, RegisterOffset(cpu, 0, bytes), -1, e.immediate, set_flags, live,
                                           save_offset)) {
            return true;
        }
        unsigned dest;
        if (form <= 3 && e.reg == e.rm && (alu == 5 || alu == 6 || alu == 7)) {
            // SUB, XOR or CMP of a register with itself: the result and the
            // flags are those of 0 with 0, whatever the register held, so
            // nothing waits for its last write. (Flags no slot keeps are
            // constants: a switch's XOR ECX,ECX before its JMP through the
            // table, whose exit takes them.)
            dest = e.rm;
            h.LoadImmediate(0, 0);
            h.LoadImmediate(1, 0);
            if (set_flags && no_slot) {
                h.FlagsOfZeroWithZero();
                if (alu != 7) h.Store(bytes, RegisterOffset(cpu, dest, bytes));
                return true;
            }
        } else if (form <= 1) {
            dest = e.rm;
            h.Load(0, bytes, RegisterOffset(cpu, dest, bytes));
            h.Load(1, bytes, RegisterOffset(cpu, e.reg, bytes));
        } else if (form <= 3) {
            dest = e.reg;
            h.Load(0, bytes, RegisterOffset(cpu, dest, bytes));
            h.Load(1, bytes, RegisterOffset(cpu, e.rm, bytes));
        } else {
            dest = 0;
            h.Load(0, bytes, RegisterOffset(cpu, 0, bytes));
            // (A CMP left to its jump's taken way compares the immediate as
            // it stands.)
            if (alu == 7 && !rewritten && !set_flags && !no_slot &&
                h.CompareOnTakenWay(bytes, save_offset, &e.immediate))
                return true;
            if (!rewritten && (no_slot || (alu != 2 && alu != 3))) {
                // The immediate goes into the operation as it stands, not
                // through scratch B, where no slot keeps it (the exits take
                // it from the code; ADC's and SBB's slot keeps it).
                if (!no_slot)
                    h.SaveFlagOperands(uint32_t(save_offset), true, false);
                else
                    h.SaveLeftOutHere();
                h.AluImmediate(alu, bytes, e.immediate, set_flags, live, alu != 7);
                if (alu != 7) h.Store(bytes, RegisterOffset(cpu, dest, bytes));
                return true;
            }
            immediate(1);
        }
        if (alu == 7 && !set_flags && !no_slot && h.CompareOnTakenWay(bytes, save_offset)) return true;
        // (The exits take an immediate their code does not rewrite from the
        // code, not from the slot.)
        if (!no_slot)
            h.SaveFlagOperands(uint32_t(save_offset), true, form <= 3 || rewritten || alu == 2 || alu == 3);
        else
            h.SaveLeftOutHere();
        h.Alu(alu, bytes, set_flags, live, alu != 7);
        if (alu != 7) h.Store(bytes, RegisterOffset(cpu, dest, bytes));
        return true;
    }
    if (op >= 0x80 && op <= 0x83) {
        const unsigned bytes = (op & 1) ? osize : 1;
        if (!rewritten &&
            h.AluHeld(e.reg, bytes, RegisterOffset(cpu, e.rm, bytes), -1, e.immediate, set_flags, live, save_offset))
            return true;
        h.Load(0, bytes, RegisterOffset(cpu, e.rm, bytes));
        if (e.reg == 7 && !rewritten && !set_flags && !no_slot && h.CompareOnTakenWay(bytes, save_offset, &e.immediate))
            return true;
        if (!rewritten && (no_slot || (e.reg != 2 && e.reg != 3))) {
            if (!no_slot)
                h.SaveFlagOperands(uint32_t(save_offset), true, false);
            else
                h.SaveLeftOutHere();
            h.AluImmediate(e.reg, bytes, e.immediate, set_flags, live, (e.reg & 7) != 7);
            if ((e.reg & 7) != 7) h.Store(bytes, RegisterOffset(cpu, e.rm, bytes));
            return true;
        }
        immediate(1);
        if (e.reg == 7 && !set_flags && !no_slot && h.CompareOnTakenWay(bytes, save_offset)) return true;
        if (!no_slot)
            h.SaveFlagOperands(uint32_t(save_offset), true, rewritten || (e.reg & 7) == 2 || (e.reg & 7) == 3);
        else
            h.SaveLeftOutHere();
        h.Alu(e.reg, bytes, set_flags, live, (e.reg & 7) != 7);
        if ((e.reg & 7) != 7) h.Store(bytes, RegisterOffset(cpu, e.rm, bytes));
        return true;
    }
    if (op >= 0x40 && op <= 0x4F) {
        if (h.IncDecHeld(op < 0x48, osize, RegisterOffset(cpu, e.reg, osize), set_flags, save_offset)) return true;
        h.Load(0, osize, RegisterOffset(cpu, e.reg, osize));
        if (!no_slot)
            h.SaveFlagOperands(uint32_t(save_offset), false);
        else
            h.SaveLeftOutHere();
        h.IncDec(op < 0x48, osize, set_flags);
        h.Store(osize, RegisterOffset(cpu, e.reg, osize));
        return true;
    }
    if (op >= 0x88 && op <= 0x8B) {
        const unsigned bytes = (op & 1) ? osize : 1;
        const unsigned from = op <= 0x89 ? e.reg : e.rm;
        const unsigned to = op <= 0x89 ? e.rm : e.reg;
        if (bytes == 4 && h.MoveHeld(RegisterOffset(cpu, to, 4), int(RegisterOffset(cpu, from, 4)), 0)) return true;
        h.Load(0, bytes, RegisterOffset(cpu, from, bytes));
        h.Store(bytes, RegisterOffset(cpu, to, bytes));
        return true;
    }
    if (op >= 0xB0 && op <= 0xBF) {
        const unsigned bytes = op < 0xB8 ? 1 : osize;
        if (bytes == 4 && !rewritten && h.MoveHeld(RegisterOffset(cpu, e.reg, 4), -1, e.immediate)) return true;
        immediate(0);
        h.Store(bytes, RegisterOffset(cpu, e.reg, bytes));
        return true;
    }
    return false;
}

// A short jump at the end of a block whose target is the block's start
// (start), with the target's component count noted in the entry for the
// bytes the fetch window holds there now: its emitted form.
// A short jump's own fields: its condition, length, displacement, operand
// size's mask, its count not taken and the target count its entry keeps.
// The processor's fields a jump takes: its target's count (none where the
// timing model reads none) and the code segment's limit.
void JumpFields(const Cpu& cpu, HostEmitter::ShortJump& jump) {
    jump.components_offset = FieldOffset(cpu, &cpu.timing_state.jump_target_components);
    jump.limit_offset = FieldOffset(cpu, &cpu.seg[SEG_CS].limit);
    jump.count_unread = interp::JumpCountUnread(cpu);
}

void DescribeShortJump(const DecodeCacheEntry& e, const EntryForm& f, HostEmitter::ShortJump& jump) {
    jump.condition = IsFollowedJmp(f.opcode) ? -1 : int(f.opcode & 15);
    jump.length = e.length;
    jump.displacement = e.displacement;
    jump.address_mask = e.address_mask;
    jump.not_taken = e.cycles;
    jump.components = e.target_components;
}

bool LoopJump(const Cpu& cpu, const DecodeCacheEntry& e, const EntryForm& f, uint32_t start,
              HostEmitter::ShortJump& jump) {
    if (!IsJump(f.opcode) || !e.target_components) return false;
    const uint32_t at = e.key == 0 ? 0 : uint32_t(e.key) - cpu.seg[SEG_CS].base;
    if (((at + e.length + e.displacement) & e.address_mask) != start) return false;
    const uint32_t off = start - cpu.fetch.start;
    if (uint64_t(off) + 16 > cpu.fetch.length) return false;
    if (std::memcmp(cpu.fetch.base + off, e.target_bytes, 16) != 0) return false;
    DescribeShortJump(e, f, jump);
    return true;
}

// A LOOP at `at` closing the block that jumps back to its start (EIP):
// the jump's facts, the start's component count counted now (the block's
// bytes, checked at its entry, hold that instruction) and kept in the
// entry as its routine keeps it, and the count's width.
bool LoopCountJump(Cpu& cpu, DecodeCacheEntry& e, uint32_t at, HostEmitter::ShortJump& jump, unsigned& width) {
    uint32_t displacement = 0, mask = 0;
    if (!LoopCountForm(e, &width, &displacement, &mask)) return false;
    const uint32_t target = (at + e.length + displacement) & mask;
    if (target != cpu.eip) return false;
    const uint32_t off = target - cpu.fetch.start;
    if (uint64_t(off) + 16 > cpu.fetch.length) return false;
    const uint32_t components = TargetComponents(cpu, e, target);
    if (!components || components != e.target_components) return false;
    jump.condition = -1;
    jump.length = e.length;
    jump.displacement = displacement;
    jump.address_mask = mask;
    jump.not_taken = 0;
    jump.components = components;
    return true;
}

// The steady passes of a timed quick loop run in a copy of its body of
// their own (HostEmitter::TimedSteady...), in which nothing is charged and
// nothing can leave before the closing jump. Between two passes the status
// flags are read only where the copy is left, so a flag whose last writer
// in the body the exits can redo stays out of the passes: a logic
// operation's CF, OF and AF (always clear), the flags of an INC or DEC
// whose register nothing after it touches (taken anew from its result), and
// when the last instruction before the jump is an INC, DEC or CMP, all of
// its flags, the jump then reading the host's own (INC and DEC leave CF,
// so not for a condition on it). The others are set in every pass.
struct SteadyCopyPlan {
    enum How : uint8_t { kClear, kRedoIncDec, kRedoCompare };
    struct Owed {
        uint32_t index;  // of the instruction in the block
        uint32_t mask;
        How how;
    };
    bool host_branch = false;
    std::vector<uint8_t> set_flags;
    std::vector<uint32_t> live_after;
    std::vector<Owed> owed;
};

// The plan of the quick loop body entries[0..n-2] closed by a jump on
// condition (-1: always taken).
SteadyCopyPlan PlanSteadyCopy(const DecodeCacheEntry* entries, uint32_t n, int condition) {
    constexpr uint32_t kBits[6] = {0x001, 0x004, 0x010, 0x040, 0x080, 0x800};
    constexpr uint32_t kLogicZeros = 0x811;
    SteadyCopyPlan plan;
    const uint32_t last = n - 2;
    const auto alu_of = [](const DecodeCacheEntry& e, const EntryForm& f) {
        if (f.opcode < 0x40 && (f.opcode & 7) <= 5) return int((f.opcode >> 3) & 7);
        if (f.opcode >= 0x80 && f.opcode <= 0x83) return int(e.reg & 7);
        return -1;
    };
    const auto is_inc_dec = [](const EntryForm& f) { return f.opcode >= 0x40 && f.opcode <= 0x4F; };
    // Whether an instruction after i (before the jump) reaches register r.
    const auto touched_after = [&](uint32_t i, unsigned r) {
        for (uint32_t k = i + 1; k <= last; ++k) {
            uint32_t used = 0, high = 0;
            RegistersOf(entries[k], FormOf(entries[k]), used, high);
            if (((used | high) >> (r & 7)) & 1) return true;
        }
        return false;
    };
    int writer[6] = {-1, -1, -1, -1, -1, -1};
    for (uint32_t i = 0; i <= last; ++i) {
        const NativeFlags nf = FlagsOf(FormOf(entries[i]), entries[i]);
        for (unsigned b = 0; b < 6; ++b)
            if (nf.written & kBits[b]) writer[b] = int(i);
    }
    const uint32_t condition_read = condition >= 0 ? ConditionFlags(condition) : 0;
    const EntryForm last_form = FormOf(entries[last]);
    for (int attempt = 0; attempt < 2; ++attempt) {
        plan.host_branch =
            attempt == 0 && condition >= 0 &&
            ((is_inc_dec(last_form) && !(condition_read & 0x001)) || alu_of(entries[last], last_form) == 7);
        plan.owed.clear();
        uint32_t computed = plan.host_branch ? 0 : condition_read;
        for (unsigned b = 0; b < 6; ++b) {
            if (writer[b] < 0) continue;
            const uint32_t w = uint32_t(writer[b]);
            const DecodeCacheEntry& e = entries[w];
            const EntryForm f = FormOf(e);
            SteadyCopyPlan::How how;
            if (w == last && plan.host_branch)
                how = is_inc_dec(f) ? SteadyCopyPlan::kRedoIncDec : SteadyCopyPlan::kRedoCompare;
            else if ((kBits[b] & kLogicZeros) && (alu_of(e, f) == 1 || alu_of(e, f) == 4 || alu_of(e, f) == 6))
                how = SteadyCopyPlan::kClear;
            else if (is_inc_dec(f) && !touched_after(w, e.reg))
                how = SteadyCopyPlan::kRedoIncDec;
            else {
                computed |= kBits[b];
                continue;
            }
            bool merged = false;
            for (SteadyCopyPlan::Owed& o : plan.owed) {
                if (o.index == w && o.how == how) {
                    o.mask |= kBits[b];
                    merged = true;
                }
            }
            if (!merged) plan.owed.push_back({w, kBits[b], how});
        }
        // What a pass reads before writing it is live at its end as well.
        uint32_t at_end = computed;
        plan.set_flags.assign(n - 1, 0);
        plan.live_after.assign(n - 1, 0);
        for (;;) {
            uint32_t live = at_end;
            for (uint32_t i = last + 1; i-- > 0;) {
                const NativeFlags nf = FlagsOf(FormOf(entries[i]), entries[i]);
                plan.set_flags[i] = (nf.written & live) != 0;
                plan.live_after[i] = live;
                live = (live & ~nf.written) | nf.read;
            }
            if ((at_end | live) == at_end) break;
            at_end |= live;
        }
        // Setting EFLAGS would change the host's flags the jump reads.
        if (!plan.host_branch || !plan.set_flags[last]) break;
    }
    return plan;
}

// Emits the steady passes' copy of the quick loop body entries[0..n-2]
// (start: the block's EIP, bytes: the body's length before the jump).
// The run record's steady_end at steady_end, the settle routine settle; the
// Pentium's (pentium) charges its passes at either exit.
void EmitSteadyCopy(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry* entries, uint32_t n, int condition,
                    bool pentium, uint32_t steady_end, const void* settle, const void* memo, uint32_t start,
                    uint32_t bytes) {
    const SteadyCopyPlan plan = PlanSteadyCopy(entries, n, condition);
    const uint32_t last = n - 2;
    h.TimedSteadyBegin(pentium);
    for (uint32_t i = 0; i <= last; ++i) {
        if (i == last) h.TimedSteadyCount(n);
        EmitNative(h, cpu, entries[i], FormOf(entries[i]), plan.set_flags[i] != 0, plan.live_after[i]);
    }
    h.TimedSteadyBranch(condition, plan.host_branch);
    h.TimedSteadyNext(steady_end);
    // The flags the passes left out, as the last pass's instructions set them.
    const auto complete = [&] {
        for (const SteadyCopyPlan::Owed& o : plan.owed) {
            const DecodeCacheEntry& e = entries[o.index];
            const EntryForm f = FormOf(e);
            if (o.how == SteadyCopyPlan::kClear)
                h.ChangeFlags(o.mask, 0, 0);
            else if (o.how == SteadyCopyPlan::kRedoIncDec)
                h.RedoIncDecFlags(f.opcode < 0x48, f.operand_size, RegisterOffset(cpu, e.reg, f.operand_size), o.mask);
            else
                EmitNative(h, cpu, e, f);
        }
    };
    complete();
    h.TimedSteadyLast(settle, memo);
    h.TimedSteadyNotTaken(pentium ? settle : nullptr, memo);
    complete();
    h.TimedSteadyLeave(start + bytes);
    h.TimedSteadyEnd();
}

// The timing model's charge of an instruction that wrote (when there is a
// charge): the call would lose where the write landed, which decides after
// it whether the block is left.
// How a timed loop's block charges an instruction after it: the loop's
// charge call, and in the Pentium loop, for an entry with pairing facts,
// the inline charge from the entry's last pairing result when it applies.
struct Charge {
    const void* call = nullptr;
    const HostEmitter::PentiumMemo* memo = nullptr;
    // The call's work emitted in place where the facts allow it.
    const HostEmitter::InlineChargeLayout* layout = nullptr;
    const HostEmitter::InlineChargeSite* site = nullptr;
    // A Pentium form whose entry holds pairing facts without the key's mark,
    // and for a jump the outcome they are for and its next instruction's EIP.
    bool pentium_entry = false;
    int taken_when = -1;
    int64_t fall_through = -1;
    // Such a jump whose count is the same either way: the way against its
    // prediction is charged from the entry too.
    bool mispredicted_of_entry = false;
    // Of such an x87 form that waits for the unit: where the wait reads;
    // of one that leaves the unit busy, its busy time by precision field
    // (X87PentiumCharge).
    const HostEmitter::X87Idle* x87_idle = nullptr;
    uint32_t x87_busy = 0;
    // A MUL or IMUL by a register or memory value whose charge takes the
    // count by its multiplier from the run record's dword at this offset,
    // which the multiply notes (0: none).
    uint32_t multiplier_count = 0;
    // The 386 loop's charge from its memo (BusFactsCharge).
    const HostEmitter::BusChargeSite* bus = nullptr;
    // A Pentium bit scan's counts by the bit it found (PentiumBitScanCounts).
    const uint8_t* scan_counts = nullptr;
    explicit operator bool() const { return call != nullptr; }
};

// The timed loop's charge of an instruction after it (TimedCharge).
const void* TimedChargeFor(RunLoopKind loop);

// Where the inline near CALL and RET find the code at their target, the
// call stack and the counts of targets (the processor's recompiler, the one
// compiling them, keeps those).
HostEmitter::CallStackLayout CallStackLayoutOf(const Cpu& cpu) {
    const CpuDebugState& d = cpu.debug_state;
    static_assert(sizeof(CpuDebugState::LabelledTarget) == 16 &&
                      offsetof(CpuDebugState::LabelledTarget, call_kept) == 4 &&
                      offsetof(CpuDebugState::LabelledTarget, record) == 8,
                  "the compiled calls read the slots' address and call_kept as one qword");
    // The store holds a map, so its counter's place is measured on one.
    static const uint32_t store_counter = [] {
        const DisasmCacheStore probe;
        return uint32_t(reinterpret_cast<const uint8_t*>(&probe.change_counter) -
                        reinterpret_cast<const uint8_t*>(&probe));
    }();
    HostEmitter::CallStackLayout l = {};
    if (cpu.dynarec && cpu.dynarec->compile_flat && cpu.dynarec->compile_direct_ram) {
        l.direct_ram = cpu.dynarec->compile_direct_ram;
        l.direct_limit = cpu.dynarec->compile_direct_limit;
    }
    l.eip = FieldOffset(cpu, &cpu.eip);
    l.cr0 = FieldOffset(cpu, &cpu.cr0);
    l.read_pages = FieldOffset(cpu, &cpu.host_read_pages);
    l.fetch_start = FieldOffset(cpu, &cpu.fetch.start);
    l.fetch_length = FieldOffset(cpu, &cpu.fetch.length);
    l.fetch_base = FieldOffset(cpu, &cpu.fetch.base);
    l.cs_selector = FieldOffset(cpu, &cpu.seg[SEG_CS].selector);
    l.cs_attributes = FieldOffset(cpu, &cpu.seg[SEG_CS].attributes);
    l.cs_base = FieldOffset(cpu, &cpu.seg[SEG_CS].base);
    l.cs_limit = FieldOffset(cpu, &cpu.seg[SEG_CS].limit);
    l.ss_selector = FieldOffset(cpu, &cpu.seg[SEG_SS].selector);
    l.ss_attributes = FieldOffset(cpu, &cpu.seg[SEG_SS].attributes);
    l.esp = FieldOffset(cpu, &cpu.regs[4]);
    l.components = FieldOffset(cpu, &cpu.timing_state.jump_target_components);
    l.task_switch_by_call = FieldOffset(cpu, &cpu.task_switch_by_call);
    l.frames = FieldOffset(cpu, &d.stack_frames.frames[0]);
    l.frame_count = FieldOffset(cpu, &d.stack_frames.count);
    l.profile = FieldOffset(cpu, &d.profile);
    l.debug_mode = FieldOffset(cpu, &d.debug_mode);
    l.last_call_return = FieldOffset(cpu, &d.last_call_return);
    l.stepped_into_call = FieldOffset(cpu, &d.stepped_into_call);
    l.labelled = FieldOffset(cpu, &d.labelled[0]);
    l.labelled_counter = FieldOffset(cpu, &d.labelled_counter);
    l.disasm_store = FieldOffset(cpu, &d.disasm_store);
    l.store_counter = store_counter;
    l.entry_components = uint32_t(offsetof(DecodeCacheEntry, target_components));
    l.entry_bytes = uint32_t(offsetof(DecodeCacheEntry, target_bytes));
    l.target_counts = cpu.dynarec->target_counts;
    l.class_key = uint8_t(unsigned(ProcessorClassOf(cpu.is486, cpu.model_has_pentium)) << 1);
    return l;
}

void EmitCharge(HostEmitter& h, const Charge& c, const DecodeCacheEntry& e) {
    if (!c.call) return;
    if (c.site)
        h.InlineFactsCharge(*c.layout, *c.site, c.call, &e);
    else if (c.bus)
        h.BusFactsCharge(*c.bus, c.call, &e);
    else if (c.memo && c.pentium_entry && c.x87_idle)
        h.X87PentiumCharge(*c.x87_idle, *c.memo, &e, e.prefix_cycles,
                           reinterpret_cast<const void*>(&PentiumFixedEntryCharge), e.memory_accesses, c.x87_busy);
    else if (c.memo && c.pentium_entry)
        h.PentiumCharge(*c.memo, &e, e.prefix_cycles, c.call, c.taken_when, e.memory_accesses, c.fall_through, false,
                        c.scan_counts, e.cycles - 10, c.mispredicted_of_entry);
    else if (c.memo && (e.key & kDecodeKeyPentium))
        h.PentiumCharge(*c.memo, &e, e.prefix_cycles, c.call, e.pentium_branch ? int(e.pentium_branch == 2) : -1,
                        e.memory_accesses, c.fall_through, c.call == TimedChargeFor(kLoopPentiumTimed));
    else
        h.CallCharge(c.call, &e);
}

void ChargeKeepingWrite(HostEmitter& h, const Charge& charge, const DecodeCacheEntry* e) {
    if (!charge) return;
    DynarecRunRecord r;
    const uint32_t at = uint32_t(reinterpret_cast<uint8_t*>(&r.write_address) - reinterpret_cast<uint8_t*>(&r));
    if (charge.site) {
        h.InlineFactsCharge(*charge.layout, *charge.site, charge.call, e, at);
        return;
    }
    h.KeepWriteAddress(at);
    EmitCharge(h, charge, *e);
    h.RestoreWriteAddress(at);
}

// Where a block holds a near CALL or RET, as it is compiled: at, the
// instruction's EIP and cs_base the code segment's base (the block runs
// only under those, so its compiled CALL writes its frame from them); goes_on,
// a CALL the block follows into its routine, which checks its own push
// against the block's bytes; next_at, the EIP the block goes on at after a
// CALL it follows or a RET from such a routine, and next_count that
// instruction's component count (0 when not counted now).
// written_later: such a CALL leaves its push's check against the block's
// bytes to the caller, after a charge of its own (the pushed slot's address
// stays in the run record's write_address).
// held: the run-record offset of frame_pushed when a Pentium run's CALL
// holds its frame off for its RET in the run (HostEmitter::CallTaken); the
// CALL then puts the exit for the ways out before the RET in *held_exit,
// and the RET takes held_call, the CALL's facts.
// target_inside: a CALL's target lies among the bytes the block's entry found
// in the fetch window (not compared with the limit); stack_checked: a RET
// whose slot that CALL pushed, nothing between them moving SP or loading a
// segment (HostEmitter::ReturnNear).
struct StackFormPlace {
    uint32_t at = 0, cs_base = 0;
    bool code32 = false;
    bool goes_on = false;
    bool written_later = false;
    bool target_inside = false;
    bool stack_checked = false;
    uint32_t next_at = 0, next_count = 0;
    uint32_t held = 0;
    uint8_t** held_exit = nullptr;
    HostEmitter::CallSite held_call;
};

// The facts of the CALL rel (entry e) at place that its frame is written from.
HostEmitter::CallSite CallSiteOf(const Cpu& cpu, const DecodeCacheEntry& e, const StackFormPlace& place) {
    const unsigned size = FormOf(e).operand_size;
    HostEmitter::CallSite site;
    site.eip = place.at;
    site.cs_base = place.cs_base;
    site.target = (place.at + e.length + e.displacement) & (size == 4 ? ~0u : 0xFFFFu);
    site.back = (place.at + e.length) & (size == 4 ? ~0u : 0xFFFFu);
    site.code32 = place.code32;
    site.stack32 = cpu.stack_32 != 0;
    // (The store lives as long as the processor.)
    if (cpu.CallLeavesLabel(place.cs_base + site.target, &site.labels_at))
        site.label_counter = &cpu.debug_state.disasm_store->change_counter;
    return site;
}

// A stack form, counted as the interpreter counts it and then charged by
// the timing model's charge (when there is one). Whatever the interpreter's
// fast stack path would not take leaves the block before the instruction; a
// push into the block's own bytes (block, length) leaves it after the
// instruction and its charge (through stored when given).
void EmitStackForm(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, const EntryForm& f,
                   const HostEmitter::StackAccess& stack, const uint8_t* block, uint32_t length, uint8_t* exit,
                   const Charge& charge, uint8_t* stored = nullptr, const StackFormPlace* place = nullptr) {
    const bool goes_on = place && place->goes_on;
    const uint32_t next_count = place ? place->next_count : 0;
    const uint8_t op = f.opcode;
    const unsigned size = f.operand_size;
    const bool stack32 = cpu.stack_32 != 0;
    const uint32_t cs_limit = FieldOffset(cpu, &cpu.seg[SEG_CS].limit);
    if (op <= 0x57 || op == 0x68 || op == 0x6A) {
        if (op <= 0x57)
            h.Load(1, size, RegisterOffset(cpu, op & 7, size));
        else
            h.LoadImmediate(1, e.displacement);
        h.Push(stack, size, stack32, exit, Dynarec::kExitNotRun);
        h.AddEip(e.length);
        h.CountInstruction(e.cycles);
        ChargeKeepingWrite(h, charge, &e);
        if (!h.StoreProvedApart(block, length))
            h.LeaveIfWritten(block, length, size, stored ? stored : exit, Dynarec::kExitEnd);
        return;
    }
    if (op <= 0x5F) {
        h.Pop(stack, size, stack32, exit, Dynarec::kExitNotRun);
        h.Store(size, RegisterOffset(cpu, op & 7, size));
        h.AddEip(e.length);
        h.CountInstruction(e.cycles);
    } else if (op == 0xC3) {
        h.ReturnNear(stack, size, stack32, cs_limit, exit, Dynarec::kExitNotRun, place && place->stack_checked);
        // (A RET the block goes on after returns from the routine its own
        // CALL went into: nothing between them ends the block or touches
        // the call stack.)
        HostEmitter::CallStackLayout layout = CallStackLayoutOf(cpu);
        layout.keep_table_count = cpu.dynarec && cpu.dynarec->loop == kLoopPentiumTimed;
        h.ReturnTaken(layout, reinterpret_cast<const void*>(&NearReturnTaken), e.length, e.cycles, &e,
                      next_count ? place->next_at : 0, next_count, goes_on, place ? place->held : 0,
                      place && place->held ? &place->held_call : nullptr);
        h.CountInstruction(0);
    } else {
        // A block going on in the routine leaves after the CALL, its charge
        // taken, when the return address landed in its own bytes.
        DynarecRunRecord r;
        const uint32_t slot = uint32_t(reinterpret_cast<uint8_t*>(&r.write_address) - reinterpret_cast<uint8_t*>(&r));
        h.CallNear(stack, size, stack32, e.length, e.displacement, cs_limit, exit, Dynarec::kExitNotRun,
                   goes_on ? slot : 0, place && place->target_inside);
        const HostEmitter::CallSite site = place ? CallSiteOf(cpu, e, *place) : HostEmitter::CallSite{};
        const uint32_t held = place && next_count ? place->held : 0;
        h.CallTaken(CallStackLayoutOf(cpu), reinterpret_cast<const void*>(&NearCallTaken),
                    e.length | (size == 4 ? kCallOperand32 : 0), e.length, size == 4, e.cycles, &e, next_count,
                    place ? &site : nullptr, held);
        h.CountInstruction(0);
        if (goes_on) {
            EmitCharge(h, charge, e);
            // (Up to its RET, whatever leaves writes the held frame first.)
            if (held) exit = *place->held_exit = h.HeldFrameExit(CallStackLayoutOf(cpu), site, held, exit);
            if (place->written_later) return;
            h.RestoreWriteAddress(slot);
            h.LeaveIfWritten(block, length, size, exit, Dynarec::kExitEnd);
            return;
        }
    }
    EmitCharge(h, charge, e);
}

// The memory forms blocks translate (every memory form the cache holds).
bool MemoryNative(const DecodeCacheEntry& e, const EntryForm& f) {
    return f.memory && e.segment < 6 && !IsOrdinaryForm(e);
}

// Whether a form of EmitMemoryForm's moves a register to memory.
bool IsMemoryMove(const EntryForm& f) { return f.opcode == 0x88 || f.opcode == 0x89; }

// Whether a form of EmitMemoryForm's reads its memory operand and writes
// the result back: the ALU operations into memory but CMP.
bool ModifiesOperand(const DecodeCacheEntry& e, const EntryForm& f) {
    const uint8_t op = f.opcode;
    if (op < 0x40) return (op & 7) <= 1 && ((op >> 3) & 7) != 7;
    return op >= 0x80 && op <= 0x83 && (e.reg & 7) != 7;
}

// Whether EmitMemoryForm's form only reads its memory operand: the ALU
// operations into a register, the compares with memory and MOV r,r/m.
bool ReadsOperandOnly(const DecodeCacheEntry& e, const EntryForm& f) {
    const uint8_t op = f.opcode;
    if (op < 0x40) return (op & 7) == 2 || (op & 7) == 3 || ((op & 7) <= 1 && ((op >> 3) & 7) == 7);
    if (op >= 0x80 && op <= 0x83) return (e.reg & 7) == 7;
    return op == 0x8A || op == 0x8B;
}

// no_walk: an access the translation cache does not hold leaves instead
// (a form whose routine may not write after all walks no page tables first).
HostEmitter::StackAccess SegmentAccess(const Cpu& cpu, unsigned s, bool no_walk = false) {
    HostEmitter::StackAccess a = StackAccessOf(cpu);
    a.write_limit = FieldOffset(cpu, &cpu.fast_write_limit[s]);
    a.read_limit = FieldOffset(cpu, &cpu.fast_read_limit[s]);
    a.lower_bound = FieldOffset(cpu, &cpu.fast_lower_bound[s]);
    a.base = FieldOffset(cpu, &cpu.seg[s].base);
    a.data_page = no_walk ? nullptr : reinterpret_cast<const void*>(&DynarecDataPage);
    a.wide = false;
    TakeWideLimits(cpu, s, a);
    return a;
}

// An x87 form blocks translate, its fast path: counted, then charged by
// `charge` when given (a Pentium run charges its members itself). A store
// into the block's own bytes (block, length) leaves it after the charge.
// The caller emits the slow path, where the fast path goes whenever the
// routine must run the form.
void EmitX87Form(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, const uint8_t* block, uint32_t length,
                 uint8_t* exit, const Charge* charge, bool tags_checked = false, int run_top = -1, int known_top = -1,
                 bool rounding_kept = false, bool selector_kept = false, bool data_selector_kept = false) {
    const uint8_t opcode = uint8_t(e.decoded[1]), modrm = uint8_t(e.decoded[1] >> 16);
    const unsigned stored = X87StoreBytes(opcode, modrm);
    // A Pentium run's member (no charge of its own): the run's start
    // checked the unit, and the tags when tags_checked.
    if (e.segment < 6)
        EmitX87Memory(h, cpu, opcode, modrm, e.segment, OperandAddress(cpu, e),
                      SegmentAccess(cpu, e.segment, stored != 0), exit, Dynarec::kExitNotRun, !charge, tags_checked,
                      run_top, known_top, rounding_kept, selector_kept, data_selector_kept);
    else
        EmitX87Move(h, cpu, opcode, modrm, !charge, tags_checked, run_top, known_top, rounding_kept, selector_kept);
    h.AddEip(e.length);
    h.CountInstruction(e.cycles);
    if (stored) {
        if (charge) ChargeKeepingWrite(h, *charge, &e);
        h.LeaveIfWritten(block, length, stored, exit, Dynarec::kExitEnd);
    } else if (charge) {
        EmitCharge(h, *charge, e);
    }
}

// CALL and JMP through a register or memory, as their routine runs them:
// the target read (memory through the fast data path, which walks no page
// tables, so nothing is left behind when the limit check or the push then
// leaves), checked against the CS limit, CALL's push, then the target's
// component count and the call stack's frame as after CALL rel and RET.
// count_discarded: the charge that follows (the end of a 486 timed run)
// sets the cycles from the run's noted start and clears the target's
// count, so a JMP's count, which nothing else reads, is not looked up. A
// JMP charged by the Pentium's timing leaves the count alone as its
// routine does there (interp::JumpCountUnread): its charge, too, sets the
// cycles from the step's start. place: where the block has the instruction,
// so that a CALL's frame is written from the facts the block runs at, its
// target alone read. guess_key: a JMP through memory whose exit follows
// with nothing that calls out keeps its slot's key for the exit's guess of
// the slot its target's lookup finds (HostEmitter::KeepGuessKey).
void EmitIndirectTransfer(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, uint8_t* exit,
                          bool count_discarded = false, const HostEmitter::KeptOperand& kept = {},
                          const StackFormPlace* place = nullptr, bool guess_key = false) {
    const unsigned size = OwnEntryFormOf(e).operand_size;
    if (e.segment < 6) {
        HostEmitter::StackAccess data = SegmentAccess(cpu, e.segment, true);
        if (kept.kept && kept.segment_base == data.base) {
            data.kept = true;
            data.aligned = kept.aligned;
        } else {
            h.EffectiveAddress(OperandAddress(cpu, e));
        }
        h.DataHost(data, size, HostEmitter::kDataRead, exit, Dynarec::kExitNotRun);
        h.LoadHost(0, size);
        if (guess_key && e.reg == 4) h.KeepGuessKey();
    } else {
        h.Load(0, size, RegisterOffset(cpu, e.rm, size));
    }
    const uint32_t cs_limit = FieldOffset(cpu, &cpu.seg[SEG_CS].limit);
    if (e.reg == 4) {
        h.JumpNearIndirect(cs_limit, exit, Dynarec::kExitNotRun);
        if (!count_discarded && !interp::JumpCountUnread(cpu))
            h.IndirectJumpTaken(CallStackLayoutOf(cpu), reinterpret_cast<const void*>(&NearIndirectJumpTaken), e.length,
                                e.cycles, &e);
    } else {
        h.CallNearIndirect(StackAccessOf(cpu), size, cpu.stack_32 != 0, e.length, cs_limit, exit, Dynarec::kExitNotRun);
        HostEmitter::CallSite site;
        if (place) {
            site.eip = place->at;
            site.cs_base = place->cs_base;
            site.back = (place->at + e.length) & (size == 4 ? ~0u : 0xFFFFu);
            site.code32 = place->code32;
            site.stack32 = cpu.stack_32 != 0;
            site.target_read = true;
        }
        h.CallTaken(CallStackLayoutOf(cpu), reinterpret_cast<const void*>(&NearCallTaken),
                    e.length | (size == 4 ? kCallOperand32 : 0), e.length, size == 4, e.cycles, &e, 0,
                    place ? &site : nullptr);
    }
    h.CountInstruction(0);
}

// A far transfer outside protected mode: its routine, called from the block
// as the routine forms are (a compiled instruction, no dispatch), runs it
// whole or leaves the block before it.
void EmitFarTransfer(HostEmitter& h, const DecodeCacheEntry& e, uint8_t* exit) {
    h.CallHandler(reinterpret_cast<const void*>(e.run), &e, exit, Dynarec::kExitNotRun);
    h.CountInstruction(0);
}

// A Pentium run member's place among the accesses at [ESP+n] one test of
// their span takes straight to RAM (HostEmitter::StackAccess::span_first):
// the first, its offset below above the span's lowest and the span bytes
// long, or one after it (checked).
struct SpanAccess {
    bool first = false;
    bool checked = false;
    uint32_t below = 0;
    uint32_t bytes = 0;
    bool writes = false;  // some access of the span writes
};

// A memory form through the interpreter's fast data path, counted as the
// cache's handler counts it and then charged by the timing model's charge
// (when there is one). Whatever that path refuses leaves the block before
// the instruction; a write into the block's own bytes (block, length) leaves
// it after the instruction and its charge.
// set_flags and save_offset as EmitNative takes them, for FlagUseOf's
// memory forms (a write into the block's own bytes then owes the flags of
// the instruction it leaves after). kept: the operand as a timed run's
// check right before left it (TimedRunOperandCheck), taken instead of
// working the address out again. before_compare: for a CMP whose flags
// go to their slot, code emitted once the instruction is counted and its
// operands saved, before the host's compare (which then leaves its flags
// to the jump after it); such a CMP is not charged here. with_held (a
// Pentium run's member): an operation on memory by a register the run holds
// takes that host register as its operand.
void EmitMemoryForm(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, const EntryForm& f, const uint8_t* block,
                    uint32_t length, uint8_t* exit, const Charge& charge, bool set_flags = true,
                    int32_t save_offset = -1, uint8_t* written_exit = nullptr, bool in_shadow = false,
                    const HostEmitter::KeptOperand& kept = {}, const std::function<void()>& before_compare = {},
                    bool immediate_in_exits = false, bool with_held = false, const SpanAccess& span = {}) {
    const uint8_t op = f.opcode;
    const unsigned osize = f.operand_size;
    HostEmitter::StackAccess data = SegmentAccess(cpu, e.segment);
    data.offset16 = e.address_mask == 0xFFFF;
    data.span_first = span.first;
    data.span_checked = span.checked;
    data.span_below = span.below;
    data.span_bytes = span.bytes;
    data.span_writes = span.writes;
    const uint32_t not_run = Dynarec::kExitNotRun;
    bool written = false;
    bool counted = false;
    unsigned bytes;
    const auto compare = [&](unsigned alu) {
        if (alu == 7 && before_compare && !set_flags && save_offset >= 0) {
            h.AddEip(e.length);
            h.CountInstruction(e.cycles);
            before_compare();
            counted = true;
        }
        h.Alu(alu, bytes, set_flags, 0x8D5, alu != 7);
    };
    if (kept.kept && kept.segment_base == data.base) {
        data.kept = true;
        data.aligned = kept.aligned;
    } else {
        h.JoinOperandCheck();
        // (Only a store or a read-modify-write needs the host address in
        // R10, for LeaveIfWritten.)
        const bool alu = op < 0x40 || (op >= 0x80 && op <= 0x83);
        const bool writes =
            alu ? (op >= 0x80 || (op & 7) <= 1) && ((op >= 0x80 ? e.reg : op >> 3) & 7u) != 7 : op <= 0x89;
        if (span.checked && h.SpanHost(OperandAddress(cpu, e), data, writes))
            data.span_ready = true;
        else
            h.EffectiveAddress(OperandAddress(cpu, e));
    }
    if (op < 0x40 || (op >= 0x80 && op <= 0x83)) {
        const bool group = op >= 0x80;
        const unsigned alu = group ? (e.reg & 7u) : (op >> 3) & 7u;
        bytes = (op & 1) ? osize : 1;
        const bool to_memory = group || (op & 7) <= 1;
        if (to_memory) {
            h.DataHost(data, bytes, alu == 7 ? HostEmitter::kDataRead : HostEmitter::kDataModify, exit, not_run);
            h.LoadHost(0, bytes);
            if (group && immediate_in_exits) {
                // Its exits take the immediate from the code: the slot keeps
                // the memory operand alone, and the operation takes the
                // immediate as it is (a CMP still after the code emitted
                // before it).
                if (save_offset >= 0) h.SaveFlagOperands(uint32_t(save_offset), false);
                if (alu == 7 && before_compare && !set_flags && save_offset >= 0) {
                    h.AddEip(e.length);
                    h.CountInstruction(e.cycles);
                    before_compare();
                    counted = true;
                }
                h.AluImmediate(alu, bytes, e.immediate, set_flags, 0x8D5, alu != 7);
            } else if (!group && with_held && !before_compare &&
                       h.AluWithHeld(alu, bytes, RegisterOffset(cpu, e.reg, bytes), set_flags, save_offset)) {
                // A Pentium run's pass works on the register where it holds
                // it (a sort's CMP [ESI],EDX), with no copy in scratch B.
            } else {
                if (group)
                    h.LoadImmediate(1, e.immediate);
                else
                    h.Load(1, bytes, RegisterOffset(cpu, e.reg, bytes));
                if (save_offset >= 0) h.SaveFlagOperands(uint32_t(save_offset), true);
                compare(alu);
            }
            if (alu != 7) {
                h.StoreHost(bytes);
                written = true;
                // The exits from here on (a store into the block's own bytes
                // leaves after the instruction) owe only what it left to
                // them: it wrote every status flag (with the immediate
                // from the code where the slot keeps the memory operand
                // alone).
                HostEmitter::DeferredFlags own = {uint8_t(alu), uint8_t(bytes), uint32_t(save_offset), 0x8D5, 0, 0};
                if (group && immediate_in_exits) {
                    own.constant = e.immediate;
                    own.b_constant = true;
                }
                h.SetExitFlags(&own, set_flags ? 0 : 1);
            }
        } else {
            h.DataHost(data, bytes, HostEmitter::kDataRead, exit, not_run);
            h.LoadHost(1, bytes);
            const uint32_t field = RegisterOffset(cpu, e.reg, bytes);
            const bool to_taken_way = alu == 7 && with_held && !before_compare && !set_flags;
            if (to_taken_way && h.CompareHeldOnTakenWay(bytes, field, save_offset)) {
                // A Pentium run's register compared with memory before a
                // jump whose taken way alone reads the slot, where the run
                // holds it: nothing is stored, nor copied.
            } else {
                h.Load(0, bytes, field);
                if (!to_taken_way || !h.CompareOnTakenWay(bytes, save_offset)) {
                    if (save_offset >= 0) h.SaveFlagOperands(uint32_t(save_offset), true);
                    compare(alu);
                }
            }
            if (alu != 7) h.Store(bytes, RegisterOffset(cpu, e.reg, bytes));
        }
    } else {
        bytes = (op & 1) ? osize : 1;
        if (op <= 0x89) {
            h.DataHost(data, bytes, HostEmitter::kDataWrite, exit, not_run);
            h.Load(0, bytes, RegisterOffset(cpu, e.reg, bytes));
            h.StoreHost(bytes);
            written = true;
        } else {
            h.DataHost(data, bytes, HostEmitter::kDataRead, exit, not_run);
            // (Into a register a run holds straight: `mov al,[esi]` with
            // EAX held is one host load, not a load and a move.)
            if (!h.LoadHostHeld(bytes, RegisterOffset(cpu, e.reg, bytes))) {
                h.LoadHost(0, bytes);
                h.Store(bytes, RegisterOffset(cpu, e.reg, bytes), true);
            }
        }
    }
    if (!counted) {
        h.AddEip(e.length);
        h.CountInstruction(e.cycles);
        if (written)
            ChargeKeepingWrite(h, charge, &e);
        else if (charge)
            EmitCharge(h, charge, e);
    }
    // In an interrupt shadow the instruction closes it once done, before a
    // store into the block's own bytes leaves (for the next instruction,
    // which the run loop then runs outside the shadow).
    if (in_shadow) h.CountDownShadow(FieldOffset(cpu, &cpu.shadow_count), FieldOffset(cpu, &cpu.shadow_kind));
    const bool apart = h.StoreProvedApart(block, length);
    if (written && !apart)
        h.LeaveIfWritten(block, length, bytes, written_exit ? written_exit : exit, Dynarec::kExitEnd);
}

// A bit test, scan or double shift of ArithFormInline's in line. A bit
// test of memory by a register moves the operand's address by whole
// operands by the signed bit offset first; that moved offset is the one the
// access (and any fault, which leaves the block before the instruction for
// the interpreter) and the timed loops' charge take, as in the interpreter.
// Answers the bytes written to memory (0: none).
unsigned EmitBitInline(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, const ArithInline& a, uint8_t* exit,
                       int32_t save_offset) {
    const unsigned bytes = a.bytes;
    // The flag slot a scan keeps its source in, a test its operand and bit,
    // a double shift by a constant its operands, for the exits, which then
    // owe all but the flag it sets in line.
    const int32_t keep = save_offset < 0 ? -1 : save_offset & ~(kSaveUnseen | kSaveLeavesCarry);
    const bool memory = e.segment < 6;
    const bool writes = a.kind == ArithInline::kBitTest && a.op != 0;
    if (memory) {
        h.EffectiveAddress(OperandAddress(cpu, e));
        if (a.kind == ArithInline::kBitTest && !a.by_immediate) {
            h.Load(1, bytes, RegisterOffset(cpu, e.reg, bytes));
            h.MoveByBitOffset(bytes, e.address_mask == 0xFFFF);
            DynarecRunRecord r;
            h.KeepOperandOffset(
                uint32_t(reinterpret_cast<uint8_t*>(&r.operand_offset) - reinterpret_cast<uint8_t*>(&r)));
        }
        HostEmitter::StackAccess data = SegmentAccess(cpu, e.segment);
        data.offset16 = e.address_mask == 0xFFFF;
        h.DataHost(data, bytes, writes ? HostEmitter::kDataModify : HostEmitter::kDataRead, exit, Dynarec::kExitNotRun);
        h.LoadHost(0, bytes);
    } else {
        h.Load(0, bytes, RegisterOffset(cpu, e.rm, bytes));
    }
    if (a.kind == ArithInline::kBitTest) {
        if (a.by_immediate)
            h.LoadImmediate(1, a.immediate);
        else
            h.Load(1, bytes, RegisterOffset(cpu, e.reg, bytes));
        h.BitTest(a.op, bytes, keep);
        if (!writes) return 0;
        if (memory) {
            h.StoreHost(bytes);
            return bytes;
        }
        h.Store(bytes, RegisterOffset(cpu, e.rm, bytes));
        return 0;
    }
    h.Load(1, bytes, RegisterOffset(cpu, e.reg, bytes));
    if (a.kind == ArithInline::kBitScan) {
        h.BitScan(a.op != 0, bytes, keep);
        h.Store(bytes, RegisterOffset(cpu, e.reg, bytes));
    } else {
        h.ShiftDouble(a.op != 0, bytes, a.count, RegisterOffset(cpu, 1, 1), keep);
        h.Store(bytes, RegisterOffset(cpu, e.rm, bytes));
    }
    return 0;
}

// A shift, rotate, multiply or divide of ArithFormInline's in line: the
// operand (memory only for a multiply or divide, which read it; a refused
// read leaves the block before the instruction), the operation, the result
// stored.
// count_offset: where a multiply notes the 486's count by its multiplier
// in the run record (0: nowhere). save_offset: the slot a shift by a
// constant keeps its operand in for the exits, which then owe its flags
// (-1: it sets them), and so does IMUL by an immediate its multiplicand, a
// multiply of a register or memory its two operands and a division the
// remainder and divisor its flags come from (with kSaveUnseen none keeps
// anything there).
void EmitArithInline(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, const ArithInline& a, uint8_t* exit,
                     uint32_t count_offset, int32_t save_offset = -1) {
    const unsigned bytes = a.bytes;
    const bool save = save_offset >= 0 && !(save_offset & kSaveUnseen);
    const uint32_t slot = uint32_t(save_offset & ~(kSaveUnseen | kSaveLeavesCarry));
    if (a.kind != ArithInline::kMultiply && a.kind != ArithInline::kMultiplyInto && a.kind != ArithInline::kDivide) {
        const uint32_t at = RegisterOffset(cpu, e.rm, bytes);
        // (A shift whose flags the exits owe goes straight on a held
        // register: C32TOK's hash, `mov ecx,eax / shl ecx,10h`.)
        if (a.kind == ArithInline::kShiftConstant && save_offset >= 0 &&
            h.ShiftHeld(a.op, bytes, a.count, at, save ? int32_t(slot) : -1))
            return;
        h.Load(0, bytes, at);
        if (a.kind == ArithInline::kShiftConstant) {
            if (save) h.SaveFlagOperands(slot, false);
            h.ShiftConstant(a.op, bytes, a.count, save_offset < 0);
        } else if (a.kind == ArithInline::kShiftByCl) {
            h.ShiftByCount(a.op, bytes, RegisterOffset(cpu, 1, 1), save ? int32_t(slot) : -1);
        } else {
            h.RotateCarryOne(a.op, bytes);
        }
        h.Store(bytes, at);
        return;
    }
    // Scratch A the multiplier, B the multiplicand.
    if (e.segment < 6) {
        h.EffectiveAddress(OperandAddress(cpu, e));
        h.DataHost(SegmentAccess(cpu, e.segment), bytes, HostEmitter::kDataRead, exit, Dynarec::kExitNotRun);
        h.LoadHost(0, bytes);
    } else {
        h.Load(0, bytes, RegisterOffset(cpu, e.rm, bytes));
    }
    if (count_offset && (a.kind == ArithInline::kMultiply || (a.kind == ArithInline::kMultiplyInto && !a.by_immediate)))
        h.MultiplierCount486(bytes, a.is_signed, FieldOffset(cpu, &cpu.timing_variant), count_offset);
    if (a.kind == ArithInline::kDivide) {
        const uint32_t low = RegisterOffset(cpu, 0, bytes == 1 ? 2 : bytes), high = RegisterOffset(cpu, 2, bytes);
        const int32_t keep = save ? int32_t(slot) : -1;
        if (a.is_signed)
            h.DivideSigned(bytes, low, high, exit, Dynarec::kExitNotRun, save_offset < 0, keep);
        else
            h.DivideUnsigned(bytes, low, high, exit, Dynarec::kExitNotRun, save_offset < 0, keep);
        return;
    }
    // A multiply by a register or memory sets all its flags, CF and OF
    // alone (the exits owing the others), or none.
    const uint32_t multiply_flags = save_offset < 0 ? 0x8D5u : save_offset & kSaveLeavesCarry ? 0u : 0x801u;
    if (a.kind == ArithInline::kMultiply) {
        h.Load(1, bytes, RegisterOffset(cpu, 0, bytes));
        h.Multiply(bytes, a.is_signed, multiply_flags, save ? int32_t(slot) : -1);
        if (bytes == 1) {
            h.Store(2, RegisterOffset(cpu, 0, 2));  // AX
        } else {
            h.Store(bytes, RegisterOffset(cpu, 0, bytes));
            h.Swap();
            h.Store(bytes, RegisterOffset(cpu, 2, bytes));
        }
        return;
    }
    if (a.by_immediate) {
        // IMUL r,r/m,imm: the r/m operand times the immediate.
        h.Swap();
        if (save) h.SaveFlagMultiplicand(slot);
        h.MultiplyByConstant(bytes, a.immediate, save_offset < 0, save_offset >= 0 && (save_offset & kSaveLeavesCarry));
    } else {
        h.Load(1, bytes, RegisterOffset(cpu, e.reg, bytes));
        h.Multiply(bytes, true, multiply_flags, save ? int32_t(slot) : -1);
    }
    h.Store(bytes, RegisterOffset(cpu, e.reg, bytes));
}

// XLAT in place (EmitTableLookup), counted as its routine counts it; a read
// the fast path refuses leaves through exit before the instruction.
void EmitTableForm(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, uint8_t* exit) {
    EmitTableLookup(h, cpu, OperandAddress(cpu, e), SegmentAccess(cpu, e.segment), exit, Dynarec::kExitNotRun);
    h.AddEip(e.length);
    h.CountInstruction(e.cycles);
}

// MOVZX or MOVSX of a memory operand as EmitOwnForm emits it in line: its
// one exit, the data access refused, comes before anything changed.
bool ExtendsFromMemory(const Cpu& cpu, const DecodeCacheEntry& e) {
    if (!IsOwnForm(e) || e.segment >= 6 || RoutineOf(cpu, e) || IsStringForm(e) ||
        ArithFormInline(e).kind != ArithInline::kNone || SegmentFormPushes(e))
        return false;
    const OwnEntryForm f = OwnEntryFormOf(e);
    return f.op == 0x0F && (f.op2 == 0xB6 || f.op2 == 0xB7 || f.op2 == 0xBE || f.op2 == 0xBF);
}

// TEST of memory with an immediate, as EmitOwnForm emits it in line (no
// routine): it reads its operand and writes only flags, and its one exit,
// the read refused, comes before anything changed.
bool TestsMemory(const Cpu& cpu, const DecodeCacheEntry& e) {
    const uint8_t op = FormOf(e).opcode;
    return IsOwnForm(e) && (op == 0xF6 || op == 0xF7) && e.reg <= 1 && e.segment < 6 && !RoutineOf(cpu, e) &&
           ArithFormInline(e).kind == ArithInline::kNone;
}

// MOV Sreg,m16 compiled for real mode as EmitOwnForm emits it in line (no
// routine): its exits, the read refused and a block met outside real mode,
// come before anything the guest sees changed.
bool LoadsSegmentFromMemory(const Cpu& cpu, const DecodeCacheEntry& e) {
    return IsOwnForm(e) && FormOf(e).opcode == 0x8E && e.segment < 6 && !RoutineOf(cpu, e);
}

// A move of a memory operand that EmitOwnForm emits in line (no routine):
// MOV r/m,imm, MOV r/m16,Sreg and MOV moffs,AL/AX/EAX storing, MOV
// AL/AX/EAX,moffs reading (*store tells which). One access, no flags, and its
// one exit, the access refused, comes before anything changed. The DOS
// kernel's code keeps its records' fields and segments so between its
// register forms, and compiled 32-bit code its globals and constant fields.
bool MovesOwnOperand(const Cpu& cpu, const DecodeCacheEntry& e, bool* store) {
    if (!IsOwnForm(e) || e.segment >= 6 || RoutineOf(cpu, e) || IsStringForm(e) ||
        ArithFormInline(e).kind != ArithInline::kNone || SegmentFormPushes(e))
        return false;
    const uint8_t op = FormOf(e).opcode;
    *store = op == 0xC6 || op == 0xC7 || op == 0x8C || op == 0xA2 || op == 0xA3;
    return *store || op == 0xA0 || op == 0xA1;
}

// PUSH Sreg (ControlFormPushesSelector): the selector's word pushed as PUSH
// r16 pushes a register; the block goes on unless it landed in its own bytes
// (leaving through stored when given, else exit).
void EmitSelectorPush(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, unsigned index,
                      const HostEmitter::StackAccess& stack, const uint8_t* block, uint32_t length, uint8_t* exit,
                      const Charge& charge, uint8_t* stored = nullptr) {
    h.Load(1, 2, FieldOffset(cpu, &cpu.seg[index].selector));
    h.Push(stack, 2, cpu.stack_32 != 0, exit, Dynarec::kExitNotRun);
    h.AddEip(e.length);
    h.CountInstruction(e.cycles);
    ChargeKeepingWrite(h, charge, &e);
    if (!h.StoreProvedApart(block, length))
        h.LeaveIfWritten(block, length, 2, stored ? stored : exit, Dynarec::kExitEnd);
}

// The fields a real-mode load of segment register index reads and writes,
// its selector at the processor's field value.
HostEmitter::RealSegmentLoad RealSegmentLoadOf(const Cpu& cpu, unsigned index, uint32_t value, bool opens_shadow) {
    const CpuSegment& s = cpu.seg[index];
    return {FieldOffset(cpu, &cpu.mode),         FieldOffset(cpu, &s.selector),      FieldOffset(cpu, &s.attributes),
            FieldOffset(cpu, &s.base),           FieldOffset(cpu, &s.limit),         value,
            FieldOffset(cpu, &cpu.shadow_count), FieldOffset(cpu, &cpu.shadow_kind), opens_shadow};
}

// POP ES/DS/FS/GS and LES/LDS with 16-bit operands outside protected mode
// (SegmentFormPopsInLine, FarPointerLoadsInLine): false for anything else.
// Protected mode leaves first; then the word popped, or the pointer's two
// words each read through the fast path (the selector's offset wrapping as
// the offset's), the segment loaded, and LES/LDS's register written last.
// Each refusal leaves before anything changed.
bool EmitRealSegmentLoad(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, uint8_t* exit) {
    if (!IsOwnForm(e)) return false;
    unsigned index;
    const bool pop = SegmentFormPopsInLine(cpu, e, &index);
    if (!pop && !FarPointerLoadsInLine(cpu, e, &index)) return false;
    const uint32_t value = FieldOffset(cpu, &cpu.jit_ea);
    if (pop) {
        h.ExitIfFieldIs(FieldOffset(cpu, &cpu.mode), CPU_MODE_PROTECTED, exit, Dynarec::kExitNotRun);
        h.Pop(BlockStackAccess(cpu), 2, cpu.stack_32 != 0, exit, Dynarec::kExitNotRun);
        h.Store(4, value);
        h.LoadRealSegment(RealSegmentLoadOf(cpu, index, value, false),
                          reinterpret_cast<const void*>(&PopSegmentRealLoad), &e, exit, Dynarec::kExitNotRun);
        return true;
    }
    // The offset to jit_ea's low half, the selector to its high half.
    HostEmitter::StackAccess data = SegmentAccess(cpu, e.segment, true);
    data.offset16 = e.address_mask == 0xFFFF;
    HostEmitter::Address a = OperandAddress(cpu, e);
    for (unsigned half = 0; half < 2; ++half, a.displacement += 2) {
        h.EffectiveAddress(a);
        h.DataHost(data, 2, HostEmitter::kDataRead, exit, Dynarec::kExitNotRun);
        h.LoadHost(0, 2);
        h.Store(2, value + 2 * half);
    }
    h.LoadRealSegment(RealSegmentLoadOf(cpu, index, value + 2, false),
                      reinterpret_cast<const void*>(&FarPointerRealLoad), &e, exit, Dynarec::kExitNotRun);
    h.Load(0, 2, value);
    h.Store(2, RegisterOffset(cpu, e.reg, 2));
    return true;
}

// A form OwnForm decoded, counted as its interpreter handler counts it and
// then charged by the timing model's charge (when there is one), with the
// same exits as EmitMemoryForm. save_offset: TEST's or a shift's slot for the exits
// that recompute its flags (dynarec_flags.h), or -1.
// written_exit: where a plain form's write into the block's own bytes leaves
// (else exit).
void EmitOwnForm(HostEmitter& h, const Cpu& cpu, const DecodeCacheEntry& e, const uint8_t* block, uint32_t length,
                 uint8_t* exit, const Charge& charge, int32_t save_offset = -1, bool in_shadow = false,
                 uint8_t* written_exit = nullptr, const HostEmitter::KeptOperand& kept = {}) {
    // In an interrupt shadow the instruction closes it once done, before a
    // store into the block's own bytes leaves (for the next instruction,
    // which the run loop then runs outside the shadow).
    const auto close_shadow = [&] {
        if (in_shadow) h.CountDownShadow(FieldOffset(cpu, &cpu.shadow_count), FieldOffset(cpu, &cpu.shadow_kind));
    };
    if (IsStringForm(e)) {
        DynarecRunRecord r;
        const uint32_t keep = uint32_t(reinterpret_cast<uint8_t*>(&r.write_address) - reinterpret_cast<uint8_t*>(&r));
        uint8_t d[16];
        std::memcpy(d, e.decoded, 16);
        const unsigned source = d[2] < 6 ? d[2] : SEG_DS;
        const unsigned written = EmitStringElement(h, cpu, d[8], d[0], d[1], source, SegmentAccess(cpu, source),
                                                   SegmentAccess(cpu, SEG_ES), keep, exit, Dynarec::kExitNotRun);
        h.AddEip(e.length);
        h.CountInstruction(e.cycles);
        if (!written) {
            EmitCharge(h, charge, e);
            close_shadow();
            return;
        }
        ChargeKeepingWrite(h, charge, &e);
        close_shadow();
        h.LeaveIfWritten(block, length, written, written_exit ? written_exit : exit, Dynarec::kExitEnd);
        return;
    }
    if (const ArithInline a = IsOwnForm(e) ? ArithFormInline(e) : ArithInline{}; a.kind != ArithInline::kNone) {
        const bool bits =
            a.kind == ArithInline::kBitTest || a.kind == ArithInline::kBitScan || a.kind == ArithInline::kShiftDouble;
        const unsigned written = bits ? EmitBitInline(h, cpu, e, a, exit, save_offset) : 0;
        if (!bits) EmitArithInline(h, cpu, e, a, exit, charge.multiplier_count, save_offset);
        h.AddEip(e.length);
        h.CountInstruction(e.cycles - a.cycles_less);
        if (!written) {
            EmitCharge(h, charge, e);
            close_shadow();
            return;
        }
        ChargeKeepingWrite(h, charge, &e);
        close_shadow();
        h.LeaveIfWritten(block, length, written, exit, Dynarec::kExitEnd);
        return;
    }
    if (IsOwnForm(e) && SegmentFormPushes(e)) {
        // The read and the push each leave before the instruction when the
        // fast path refuses them, as PushRm does; the read walks no page
        // tables, so nothing is left behind when the push then leaves.
        const OwnEntryForm f = OwnEntryFormOf(e);
        const unsigned size = f.operand_size;
        if (f.op == 0x9C) {
            EmitFlagsPush(h, cpu, BlockStackAccess(cpu), size, exit);
        } else {
            if (e.segment < 6) {
                h.EffectiveAddress(OperandAddress(cpu, e));
                h.DataHost(SegmentAccess(cpu, e.segment, true), size, HostEmitter::kDataRead, exit,
                           Dynarec::kExitNotRun);
                h.LoadHost(1, size);
            } else {
                h.Load(1, size, RegisterOffset(cpu, e.rm, size));
            }
            h.Push(BlockStackAccess(cpu), size, cpu.stack_32 != 0, exit, Dynarec::kExitNotRun);
        }
        h.AddEip(e.length);
        h.CountInstruction(e.cycles);
        ChargeKeepingWrite(h, charge, &e);
        close_shadow();
        h.LeaveIfWritten(block, length, size, exit, Dynarec::kExitEnd);
        return;
    }
    if (EmitRealSegmentLoad(h, cpu, e, exit)) {
        h.AddEip(e.length);
        h.CountInstruction(e.cycles);
        EmitCharge(h, charge, e);
        close_shadow();
        return;
    }
    if (const ArithInline a = IsOwnForm(e) && RoutineOf(cpu, e) ? ArithFormMemoryShiftInline(e) : ArithInline{};
        a.kind != ArithInline::kNone) {
        // A refused access leaves before the instruction, for the
        // interpreter and its faults.
        h.EffectiveAddress(OperandAddress(cpu, e));
        HostEmitter::StackAccess data = SegmentAccess(cpu, e.segment);
        data.offset16 = e.address_mask == 0xFFFF;
        h.DataHost(data, a.bytes, HostEmitter::kDataModify, exit, Dynarec::kExitNotRun);
        h.LoadHost(0, a.bytes);
        if (a.kind == ArithInline::kShiftConstant)
            h.ShiftConstant(a.op, a.bytes, a.count, true);
        else
            h.RotateCarryOne(a.op, a.bytes);
        h.StoreHost(a.bytes);
        h.AddEip(e.length);
        h.CountInstruction(e.cycles);
        ChargeKeepingWrite(h, charge, &e);
        close_shadow();
        h.LeaveIfWritten(block, length, a.bytes, exit, Dynarec::kExitEnd);
        return;
    }
    if (const CachedHandler routine = RoutineOf(cpu, e)) {
        // Its cycles are the routine's; no cycles: the ordinary dispatch
        // takes it. A write is first found where the fast path puts it, so
        // that one into the block's own bytes leaves the block after it.
        unsigned written = 0;
        DynarecRunRecord r;
        const uint32_t keep = uint32_t(reinterpret_cast<uint8_t*>(&r.write_address) - reinterpret_cast<uint8_t*>(&r));
        if (ArithFormWritesMemory(e, &written)) {
            h.EffectiveAddress(OperandAddress(cpu, e));
            // The routine may still refuse the instruction: no page walk
            // (its accessed and dirty bits) may come before it.
            HostEmitter::StackAccess probe = SegmentAccess(cpu, e.segment);
            probe.data_page = nullptr;
            probe.offset16 = e.address_mask == 0xFFFF;
            h.DataHost(probe, written, HostEmitter::kDataModify, exit, Dynarec::kExitNotRun);
            h.KeepWriteAddress(keep);
        }
        h.CallHandler(reinterpret_cast<const void*>(routine), &e, exit, Dynarec::kExitNotRun);
        h.CountInstruction(0);
        if (!written) {
            EmitCharge(h, charge, e);
            close_shadow();
            return;
        }
        h.RestoreWriteAddress(keep);
        ChargeKeepingWrite(h, charge, &e);
        close_shadow();
        h.LeaveIfWritten(block, length, written, exit, Dynarec::kExitEnd);
        return;
    }
    const EntryForm f = FormOf(e);
    const uint8_t op = f.opcode;
    const uint8_t op2 = uint8_t(e.decoded[1] >> 8);  // the second opcode byte of a two-byte form
    const unsigned osize = f.operand_size;
    // The width of the memory operand (the source of MOVZX/MOVSX, the
    // selector of MOV r/m,Sreg) and of the operation.
    unsigned bytes = (op & 1) ? osize : 1;
    if (op == 0x8C || op == 0x8E) bytes = 2;
    if (op == 0x0F) bytes = (op2 & 1) ? 2 : 1;
    const uint32_t not_run = Dynarec::kExitNotRun;
    bool written = false;
    // (A run's operand check that kept the operand, through the same
    // segment, leaves its offset and linear address for the access below.)
    const bool operand_kept = e.segment < 6 && kept.kept && kept.segment_base == SegmentAccess(cpu, e.segment).base;
    if (kept.kept && !operand_kept) h.JoinOperandCheck();
    // (A LEA into a held register of held ones sums straight into it.)
    const bool lea_held = op == 0x8D && osize == 4 && h.LeaHeld(OperandAddress(cpu, e), RegisterOffset(cpu, e.reg, 4));
    if ((e.segment < 6 && !operand_kept) || (op == 0x8D && !lea_held)) h.EffectiveAddress(OperandAddress(cpu, e));
    if (e.segment < 6) {
        const bool store = op == 0xC6 || op == 0xC7 || op == 0xA2 || op == 0xA3 || op == 0x8C;
        const bool modify = op == 0xFE || op == 0xFF;  // INC, DEC
        HostEmitter::StackAccess data = SegmentAccess(cpu, e.segment);
        data.offset16 = e.address_mask == 0xFFFF;
        data.kept = operand_kept;
        data.aligned = operand_kept ? kept.aligned : 0;
        // MOVZX and MOVSX read a video page the card serves (a game reading
        // its frame back) through the card, as the interpreter does, and go on.
        if (op == 0x0F && (op2 == 0xB6 || op2 == 0xB7 || op2 == 0xBE || op2 == 0xBF))
            data.video_read = reinterpret_cast<const void*>(&DynarecVideoRead);
        h.DataHost(data, bytes,
                   modify  ? HostEmitter::kDataModify
                   : store ? HostEmitter::kDataWrite
                           : HostEmitter::kDataRead,
                   exit, not_run);
    }
    // The r/m operand: the memory the data access above reached, or a register.
    auto load_rm = [&](unsigned width) {
        if (e.segment < 6)
            h.LoadHost(0, width);
        else
            h.Load(0, width, RegisterOffset(cpu, e.rm, width));
    };
    auto store_rm = [&](unsigned width) {
        if (e.segment < 6) {
            h.StoreHost(width);
            written = true;
        } else {
            h.Store(width, RegisterOffset(cpu, e.rm, width));
        }
    };
    const auto exchange = [&](uint32_t a, uint32_t b, unsigned width) {
        h.Load(0, width, a);
        h.Load(1, width, b);
        h.Store(width, b);
        h.Swap();
        h.Store(width, a);
    };
    if (op >= 0x91 && op <= 0x97) exchange(RegisterOffset(cpu, 0, osize), RegisterOffset(cpu, op & 7, osize), osize);
    switch (op) {
        case 0x90:
        case 0x91:
        case 0x92:
        case 0x93:
        case 0x94:
        case 0x95:
        case 0x96:
        case 0x97: break;
        case 0x86:
        case 0x87: exchange(RegisterOffset(cpu, e.rm, bytes), RegisterOffset(cpu, e.reg, bytes), bytes); break;
        case 0xFE:
        case 0xFF:  // INC, DEC: CF kept
            load_rm(bytes);
            h.IncDec(e.reg == 0, bytes);
            store_rm(bytes);
            break;
        case 0xF6:
        case 0xF7:
            if (e.reg <= 1) {  // TEST r/m,imm: flags only
                load_rm(bytes);
                h.LoadImmediate(1, e.immediate);
                if (save_offset >= 0) h.SaveFlagOperands(uint32_t(save_offset), true);
                h.Alu(4, bytes, save_offset < 0, 0x8D5, false);
                break;
            }
            if (e.reg == 2) {  // NOT: no flags
                h.Load(0, bytes, RegisterOffset(cpu, e.rm, bytes));
                h.LoadImmediate(1, 0xFFFFFFFFu);
                h.Alu(6, bytes, false);
            } else {  // NEG: the flags of 0 - operand
                h.LoadImmediate(0, 0);
                h.Load(1, bytes, RegisterOffset(cpu, e.rm, bytes));
                h.Alu(5, bytes);
            }
            h.Store(bytes, RegisterOffset(cpu, e.rm, bytes));
            break;
        case 0xF5: h.ChangeFlags(0, 0, 0x001); break;
        case 0xF8: h.ChangeFlags(0x001, 0, 0); break;
        case 0x9E:  // SAHF: SF, ZF, AF, PF and CF from AH
            h.Load(0, 1, RegisterOffset(cpu, 4, 1));
            h.StatusFlagsFromAl();
            break;
        case 0x9F:  // LAHF: AH = the low byte of EFLAGS
            h.FlagsToAl();
            h.Store(1, RegisterOffset(cpu, 4, 1));
            break;
        case 0xF9: h.ChangeFlags(0, 0x001, 0); break;
        case 0xFC: h.ChangeFlags(EFLAGS_DF, 0, 0); break;
        case 0xFD: h.ChangeFlags(0, EFLAGS_DF, 0); break;
        case 0x98:  // CBW, CWDE
            h.Load(0, osize / 2, RegisterOffset(cpu, 0, osize / 2));
            h.SignExtend(osize / 2);
            h.Store(osize, RegisterOffset(cpu, 0, osize));
            break;
        case 0x99:  // CWD, CDQ
            h.Load(0, osize, RegisterOffset(cpu, 0, osize));
            h.SignFill(osize);
            h.Store(osize, RegisterOffset(cpu, 2, osize));
            break;
        case 0x0F:  // SETcc, MOVZX, MOVSX
            if (op2 >= 0x90 && op2 <= 0x9F) {
                h.SetCondition(op2 & 15);
                h.Store(1, RegisterOffset(cpu, e.rm, 1));
                break;
            }
            load_rm(bytes);
            if (op2 >= 0xBE) h.SignExtend(bytes);
            h.Store(osize, RegisterOffset(cpu, e.reg, osize));
            break;
        case 0x8D:  // LEA: the offset itself
            if (!lea_held) h.Store(osize, RegisterOffset(cpu, e.reg, osize));
            break;
        case 0x8C:
            h.Load(0, 2, FieldOffset(cpu, &cpu.seg[e.reg].selector));
            store_rm(e.segment < 6 ? 2 : osize);
            break;
        case 0x8E: {
            load_rm(2);
            h.Store(4, FieldOffset(cpu, &cpu.jit_ea));
            h.LoadRealSegment(RealSegmentLoadOf(cpu, e.reg, FieldOffset(cpu, &cpu.jit_ea), e.segment >= 6),
                              reinterpret_cast<const void*>(&MovSegmentReal), &e, exit, not_run);
            break;
        }
        case 0x84:
        case 0x85:
            load_rm(bytes);
            h.Load(1, bytes, RegisterOffset(cpu, e.reg, bytes));
            if (save_offset >= 0) h.SaveFlagOperands(uint32_t(save_offset), true);
            h.Alu(4, bytes, save_offset < 0, 0x8D5, false);
            break;
        case 0xA8:
        case 0xA9:
            h.Load(0, bytes, RegisterOffset(cpu, 0, bytes));
            h.LoadImmediate(1, e.immediate);
            if (save_offset >= 0) h.SaveFlagOperands(uint32_t(save_offset), true);
            h.Alu(4, bytes, save_offset < 0, 0x8D5, false);
            break;
        case 0xC6:
        case 0xC7:
            h.LoadImmediate(0, e.immediate);
            store_rm(bytes);
            break;
        case 0xA0:
        case 0xA1:
            h.LoadHost(0, bytes);
            h.Store(bytes, RegisterOffset(cpu, 0, bytes), true);
            break;
        default:  // A2, A3
            h.Load(0, bytes, RegisterOffset(cpu, 0, bytes));
            h.StoreHost(bytes);
            written = true;
            break;
    }
    h.AddEip(e.length);
    h.CountInstruction(e.cycles);
    if (written) {
        ChargeKeepingWrite(h, charge, &e);
        close_shadow();
        // (The forms above whose one access, DataHost's, is the store.)
        const bool one_store = op == 0xC6 || op == 0xC7 || op == 0x8C || op == 0xA2 || op == 0xA3;
        if (!(h.StoreProvedApart(block, length) && one_store))
            h.LeaveIfWritten(block, length, bytes, written_exit ? written_exit : exit, Dynarec::kExitEnd);
        return;
    }
    if (charge) EmitCharge(h, charge, e);
    close_shadow();
}

constexpr bool WaitsCount(RunLoopKind loop) { return loop == kLoopBusTimed || loop == kLoopFullyTimed; }

// Before an instruction of a block in the 386 and 486 loops, what those loops
// do before a cached instruction: leave when the slice's cycles with the bus
// model's whole waits reach the limit (the loop's ordinary path then ends the
// slice), give the processor its slice count, start the 486 pipeline record
// and take the operand's address before the instruction changes its registers.
template <RunLoopKind L>
uint32_t TimedCheck(Cpu* cpu, DynarecRunRecord* run, const DecodeCacheEntry* e, uint32_t at) {
    uint64_t waits = 0;
    if constexpr (WaitsCount(L)) {
        waits = cpu->timing_state.wait_accumulator >> 16;
        if (run->step_start + waits >= run->limit) return 1;
    }
    cpu->slice_cycles = uint32_t(uint64_t(run->slice_base) + run->step_start + waits);
    if constexpr (L == kLoopCycleTimed || L == kLoopFullyTimed) cpu->timing->ResetPipelineInBlock(*cpu);
    run->operand_offset = DecodeCacheOffset(*cpu, *e);
    run->step_address = at;
    return 0;
}

// The guest registers the 486's full accounting reads of the registers
// before an instruction (bit r: register r): ECX for string counts and
// shifts by CL, EAX for CPUID, and the register operand (AH-BH live in the
// first four) for the multiplies' operand-dependent times. Only the string
// forms, the shifts by CL, the one-byte multiplies and divides and the
// two-byte forms read any (or a prefix the timing models do not count, as
// REP, stands where the opcode is looked for): every other instruction's
// count is the same whatever its registers hold.
uint8_t ChargeReadsRegisters(const DecodeCacheEntry& e) {
    const uint8_t op = FormOf(e).opcode;
    const bool string = op >= 0xA4 && op <= 0xAF;
    const bool prefix = op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || (op >= 0x64 && op <= 0x67) ||
                        op == 0xF0 || op == 0xF2 || op == 0xF3;
    if (!string && !prefix && op != 0x0F && op != 0xD2 && op != 0xD3 && op != 0xF6 && op != 0xF7) return 0;
    return uint8_t(0x03 | 1u << (e.rm & 7) | 1u << (e.rm & 3));
}

// Like the stack forms, the control forms without a memory operand leave
// the operand address of the instruction before them.
// A string instruction and an x87 register form leave it too, and PUSHF and POPF.
bool KeepsOperandAddress(const DecodeCacheEntry& e) {
    return IsStackForm(e) || (e.segment >= 6 && (IsControlForm(e) || IsInlineForm(e))) || MovesFlags(e);
}

// After an instruction of a block in a timed loop: its charge by the loop's
// timing model from the handler count it ran with (the run's cycles since
// step_start), answered as the run's new cycle count.
template <RunLoopKind L>
uint64_t TimedCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                     uint64_t cycles) {
    const uint64_t base = cycles - run->step_start;
    CpuTiming& t = *cpu->timing;
    // A Pentium form with its pairing facts is charged as the loop's cached
    // path charges a cached instruction; nothing below is needed for it.
    // A conditional short jump counts 3 when not taken, at least 7 when taken.
    if (L == kLoopPentiumTimed && (e->key & kDecodeKeyPentium))
        return run->step_start + PentiumCachedCycles(*cpu, t, *e, base > 3);
    uint64_t step;
    const Dynarec& dr = *cpu->dynarec;
    const uint8_t form = dr.entry_forms[size_t(e - &dr.entries[0])];
    const bool stack_form = (form & Dynarec::kFormKeepsOperand) != 0;
    // A far transfer's routine left the CS base it was fetched through.
    const bool far = (form & Dynarec::kFormFarTransfer) != 0;
    // In the Pentium loop a form with its pairing facts is charged as the
    // loop's cached path charges a cached instruction.
    const bool ordinary = (form & Dynarec::kFormOrdinary) && !(L == kLoopPentiumTimed && (e->key & kDecodeKeyPentium));
    if (ordinary) {
        // The cache never holds it: the ordinary dispatch runs it in the
        // interpreter's loops and leaves this for the timing models (after
        // a stack form the operand address of the instruction before
        // stays; no stack form reads it).
        cpu->instr.immediate = e->immediate;
        // The second immediate the models read is ENTER's nesting level,
        // which is 0 in blocks; another form's (a far pointer's selector)
        // must not stand in for it.
        cpu->instr.immediate2 = 0;
        cpu->far_transfer_size = 0;
        cpu->index_penalty = 0;
        cpu->timing_state.prefix_count = e->timing_prefixes;
    }
    if (L == kLoopPentiumTimed && !ordinary) {
        // A conditional short jump counts 3 when not taken, at least 7 when taken.
        step = PentiumCachedCycles(*cpu, t, *e, base > 3);
    } else if (L == kLoopPentiumTimed) {
        std::memcpy(&cpu->instr.operand_size, e->decoded, 16);
        cpu->instr.address = run->step_address;
        cpu->instr.next_address = run->step_address + e->length;
        if (!far) cpu->instr_cs_base = cpu->seg[SEG_CS].base;
        cpu->eip = next;
        cpu->eflags = flags;
        if (!stack_form) cpu->instr.effective_address = run->operand_offset;
        cpu->step_cycles = base;
        // An interrupt's routine left the handler's exception flag.
        if (!far || !IsInterruptForm(*e)) cpu->step_exception = 0;
        t.AccountPentiumStep(*cpu);
        step = cpu->step_cycles;
    } else {
        // The state the ordinary dispatch leaves for the timing models.
        std::memcpy(&cpu->instr.operand_size, e->decoded, 16);
        cpu->instr.address = run->step_address;
        cpu->instr.next_address = run->step_address + e->length;
        // (POP SP's check noted the pointer its slot lies at: PoppedSlot.)
        if (!stack_form || PopsStackPointer(*e)) cpu->instr.effective_address = run->operand_offset;
        if (!far) cpu->instr_cs_base = cpu->seg[SEG_CS].base;
        cpu->timing_state.prefix_count = e->timing_prefixes;
        cpu->eip = next;
        cpu->eflags = flags;
        cpu->step_cycles = base;
        if constexpr (L == kLoopFullyTimed) {
            t.AccountAndChargeInstruction(*cpu);
        } else if constexpr (L == kLoopCycleTimed) {
            t.AccountInstruction(*cpu);
        } else {
            t.ChargeInstructionAccesses(*cpu, false);
        }
        step = cpu->step_cycles;
    }
    return run->step_start + step;
}

// TimedCharge of an instruction whose timing facts (entry_facts) the loop's
// cached path charges it with, as that path charges it: the 486 count,
// interlock and misalignment from the facts, the bus charge from the facts'
// access class and width (the fully timed loop's code-fetch charge of an
// instruction without data accesses reused while its inputs are the same).
// taken: whether a branch jumped (or a SETcc's condition held). remembered:
// whether the code-fetch charge may be reused, which keys on the backlog
// and whether the instruction jumped, not on the count the queue fills in.
template <RunLoopKind L>
uint64_t FactsChargeOf(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint64_t cycles, bool taken,
                       bool remembered = true, uint32_t operand_count = 0) {
    Dynarec& dr = *cpu->dynarec;
    DecodeTimingFacts& d = dr.entry_facts[size_t(e - &dr.entries[0])];
    CpuTiming& t = *cpu->timing;
    const uint64_t handler = cycles - run->step_start;
    const uint32_t cs_base = cpu->seg[SEG_CS].base;
    const uint32_t data_linear = cpu->seg[e->segment < 6 ? e->segment : SEG_DS].base + run->operand_offset;
    uint64_t step = handler;
    if constexpr (L != kLoopBusTimed) {
        const uint32_t base = ((d.kind == 3 && taken) ? d.taken : d.base) + operand_count;
        const uint32_t interlock = (cpu->interlock_mask & d.address_mask) ? 1 : 0;
        const uint32_t misalign = (d.misalign && (data_linear & (d.access_width - 1u))) ? d.misalign : 0;
        cpu->interlock_mask = d.written;
        step = uint64_t(interlock) + misalign + base;
        t.execution_cycles = base;
    }
    if constexpr (WaitsCount(L)) {
        cpu->eip = next;
        cpu->step_cycles = step;
        const uint32_t cls = d.access_class;
        // The remembered charge of a jump holds for one target: the queue's
        // restart there reads the target's alignment, page and component
        // count. A JMP through a register goes wherever its register says,
        // so its charge is worked out every time.
        uint32_t generation = 0;
        if (L == kLoopFullyTimed && remembered && (cls == 0 || cls == 13 || cls == 14) && !(cpu->cr0 & CR0_PG) &&
            t.active_timing.fetch_cycles_per_byte[PAGE_KIND_DRAM] && !(cls == 13 && IsIndirectTransfer(*e)))
            generation =
                t.FetchMemoGeneration(cpu->memory_bus ? cpu->memory_bus->map_generation : cpu->bus_map_generation);
        if (generation)
            t.ChargeFetchRemembered(*cpu, d, generation, cs_base + run->step_address, e->length, taken);
        else if (cpu->cr0 & CR0_PG) {
            const uint32_t code_linear = cs_base + run->step_address;
            bool code_ok;
            const uint32_t code_phys = PhysicalOfKept(*cpu, dr.code_page, code_linear, &code_ok);
            t.ChargeKnownAccessesAt(*cpu, cls, d.access_width, data_linear, code_linear, code_phys, code_ok, e->length,
                                    taken, L == kLoopFullyTimed);
        } else {
            t.ChargeKnownAccesses(*cpu, cls, d.access_width, data_linear, cs_base + run->step_address, e->length, taken,
                                  L == kLoopFullyTimed);
        }
        step = cpu->step_cycles;
    }
    return run->step_start + step;
}

template <RunLoopKind L>
uint64_t TimedFactsCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t,
                          uint64_t cycles) {
    // A conditional short jump counts 3 when not taken, at least 7 when taken.
    return FactsChargeOf<L>(cpu, run, e, next, cycles, cycles - run->step_start > 3);
}

// LOOP, LOOPE, LOOPNE and JCXZ (whose count is the same either way)
// charged from their facts as a conditional jump: taken when they went
// elsewhere than the next instruction (their displacement is not 0).
template <RunLoopKind L>
uint64_t LoopFactsCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t,
                         uint64_t cycles) {
    return FactsChargeOf<L>(cpu, run, e, next, cycles, next != run->step_address + e->length);
}

// Of a charge routine's two instances for the 486 loops, the one of loop.
const void* For486Loops(RunLoopKind loop, const void* cycle_timed, const void* fully_timed) {
    return loop == kLoopCycleTimed ? cycle_timed : loop == kLoopFullyTimed ? fully_timed : nullptr;
}

const void* LoopFactsChargeFor(RunLoopKind loop) {
    if (loop == kLoopBusTimed) return reinterpret_cast<const void*>(&BusLoopCharge);
    return For486Loops(loop, reinterpret_cast<const void*>(&LoopFactsCharge<kLoopCycleTimed>),
                       reinterpret_cast<const void*>(&LoopFactsCharge<kLoopFullyTimed>));
}

// SETcc charged from its facts: the count of its condition's outcome, from
// the status flags it leaves as they were.
template <RunLoopKind L>
uint64_t SetccFactsCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                          uint64_t cycles) {
    DecodedInstruction in;
    in.two_byte = 1;
    in.opcode2 = uint8_t(e->decoded[1] >> 8);
    cpu->eflags = flags;
    // (Its two counts fill the prefetch queue differently.)
    return FactsChargeOf<L>(cpu, run, e, next, cycles, CpuTiming::BranchTaken(*cpu, in) != 0, false);
}

const void* SetccFactsChargeFor(RunLoopKind loop) {
    return For486Loops(loop, reinterpret_cast<const void*>(&SetccFactsCharge<kLoopCycleTimed>),
                       reinterpret_cast<const void*>(&SetccFactsCharge<kLoopFullyTimed>));
}

// BSF and BSR charged from their facts (which leave the operand's count
// out): the count of a source with the same lowest or highest set bit as
// the one the block's count for the scan tells. (Their counts fill the
// prefetch queue differently.)
template <RunLoopKind L>
uint64_t ScanFactsCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t,
                         uint64_t cycles) {
    const uint32_t source = BitScanSourceOf(*e, cycles - run->step_start);
    const bool forward = uint8_t(e->decoded[1] >> 8) == 0xBC;
    return FactsChargeOf<L>(cpu, run, e, next, cycles, false, false,
                            CpuTiming::BitScanCycles486(forward, source, e->segment < 6));
}

// MUL and IMUL of the accumulator and IMUL r,r/m charged from their facts
// (which leave the multiplier's count out): the count by the multiplier as
// the instruction read it, which the multiply noted in the run record.
template <RunLoopKind L>
uint64_t MultiplyFactsCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t,
                             uint64_t cycles) {
    return FactsChargeOf<L>(cpu, run, e, next, cycles, false, false, run->multiplier_count);
}

const void* MultiplyFactsChargeFor(RunLoopKind loop) {
    return For486Loops(loop, reinterpret_cast<const void*>(&MultiplyFactsCharge<kLoopCycleTimed>),
                       reinterpret_cast<const void*>(&MultiplyFactsCharge<kLoopFullyTimed>));
}

uint32_t MultiplierCountOffset() {
    const DynarecRunRecord r;
    return uint32_t(reinterpret_cast<const uint8_t*>(&r.multiplier_count) - reinterpret_cast<const uint8_t*>(&r));
}

const void* ScanFactsChargeFor(RunLoopKind loop) {
    return For486Loops(loop, reinterpret_cast<const void*>(&ScanFactsCharge<kLoopCycleTimed>),
                       reinterpret_cast<const void*>(&ScanFactsCharge<kLoopFullyTimed>));
}

// The charge of an entry from its facts d once its misaligned cycles and
// its one operand's linear address are known: the count, the interlock and,
// in the fully timed loop, the accesses and the code fetch.
template <RunLoopKind L>
uint64_t ChargeOneAccessFacts(Cpu* cpu, DynarecRunRecord* run, const DecodeCacheEntry* e, const DecodeTimingFacts& d,
                              uint32_t next, uint32_t data_linear, uint32_t misalign) {
    CpuTiming& t = *cpu->timing;
    const uint32_t interlock = (cpu->interlock_mask & d.address_mask) ? 1 : 0;
    cpu->interlock_mask = d.written;
    uint64_t step = uint64_t(interlock) + misalign + d.base;
    t.execution_cycles = d.base;
    if constexpr (L == kLoopFullyTimed) {
        cpu->eip = next;
        cpu->step_cycles = step;
        const uint32_t code_linear = cpu->seg[SEG_CS].base + run->step_address;
        bool code_ok = true;
        const uint32_t code_phys =
            (cpu->cr0 & CR0_PG) ? PhysicalOfKept(*cpu, cpu->dynarec->code_page, code_linear, &code_ok) : code_linear;
        t.ChargeKnownAccessesAt(*cpu, d.access_class, d.access_width, data_linear, code_linear, code_phys, code_ok,
                                e->length, false, true);
        step = cpu->step_cycles;
    }
    return run->step_start + step;
}

// RET imm16: a control form charged as a stack form (RET's read of its
// slot, which lies below the bytes it released, and the jump).
bool ReturnsReleasing(const DecodeCacheEntry& e) { return IsControlForm(e) && FormOf(e).opcode == 0xC2; }

// The bytes a stack form releases above its slot: RET imm16's immediate.
uint32_t StackBytesReleased(const DecodeCacheEntry& e) { return ReturnsReleasing(e) ? e.immediate & 0xFFFF : 0; }

// TimedCharge of a stack form (PUSH, POP, CALL and RET near) in the 486
// loops from the timing facts of its decoded block: the ordinary accounting
// of a fixed count and one access to the stack, which these facts hold,
// unless a resumed string, extra cycles or a step exception make it take
// more than the facts. POP SP or POP ESP (kPopsStackPointer) has replaced
// the stack pointer its slot lies at: its slot is at the pointer the check
// before it noted as its operand's offset, as the loops' cached path takes it.
template <RunLoopKind L, bool kPopsStackPointer = false>
uint64_t StackFactsCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                          uint64_t cycles) {
    Dynarec& dr = *cpu->dynarec;
    const DecodeTimingFacts& d = dr.entry_facts[size_t(e - &dr.entries[0])];
    const CpuTiming& t = *cpu->timing;
    if (t.rep_resumed | t.extra_cycles | cpu->step_exception) return TimedCharge<L>(cpu, run, e, next, flags, cycles);
    const uint32_t data_linear =
        kPopsStackPointer ? PopSlotLinear(*cpu, *run) : StackOperandLinear(*cpu, d, StackBytesReleased(*e));
    const uint32_t misalign = (d.misalign && (data_linear & (d.access_width - 1u))) ? d.misalign : 0;
    return ChargeOneAccessFacts<L>(cpu, run, e, d, next, data_linear, misalign);
}

// TimedCharge of a single MOVS, STOS or LODS in the 486 loops from its
// facts: the fixed count, the misaligned sides and the element's accesses
// as the ordinary accounting counts them from the step the element left.
template <RunLoopKind L>
uint64_t StringFactsCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                           uint64_t cycles) {
    Dynarec& dr = *cpu->dynarec;
    const DecodeTimingFacts& d = dr.entry_facts[size_t(e - &dr.entries[0])];
    CpuTiming& t = *cpu->timing;
    if (t.rep_resumed | t.extra_cycles | cpu->step_exception) return TimedCharge<L>(cpu, run, e, next, flags, cycles);
    std::memcpy(&cpu->instr.operand_size, e->decoded, 16);
    return ChargeOneAccessFacts<L>(cpu, run, e, d, next, 0, CpuTiming::StringMisalignmentCycles(*cpu));
}

const void* StringFactsChargeFor(RunLoopKind loop) {
    return For486Loops(loop, reinterpret_cast<const void*>(&StringFactsCharge<kLoopCycleTimed>),
                       reinterpret_cast<const void*>(&StringFactsCharge<kLoopFullyTimed>));
}

// TimedCharge of MOV Sreg through its routine in the 486 loops from facts of
// the mode class it was compiled in (kProtected: protected mode; else real
// and virtual-8086 mode, whose counts differ from protected mode's): in the
// other class, or where the accounting takes more than the facts (extra
// cycles, a resumed string, an exception), the whole accounting. (POP Sreg,
// whose routine runs only in its class, is charged as a stack form.)
template <RunLoopKind L, bool kProtected>
uint64_t SegmentLoadCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                           uint64_t cycles) {
    const CpuTiming& t = *cpu->timing;
    if ((cpu->mode == CPU_MODE_PROTECTED) != kProtected || (t.rep_resumed | t.extra_cycles | cpu->step_exception))
        return TimedCharge<L>(cpu, run, e, next, flags, cycles);
    return TimedFactsCharge<L>(cpu, run, e, next, flags, cycles);
}

const void* SegmentLoadChargeFor(RunLoopKind loop, bool protected_mode) {
    if (protected_mode)
        return For486Loops(loop, reinterpret_cast<const void*>(&SegmentLoadCharge<kLoopCycleTimed, true>),
                           reinterpret_cast<const void*>(&SegmentLoadCharge<kLoopFullyTimed, true>));
    return For486Loops(loop, reinterpret_cast<const void*>(&SegmentLoadCharge<kLoopCycleTimed, false>),
                       reinterpret_cast<const void*>(&SegmentLoadCharge<kLoopFullyTimed, false>));
}

// TimedCharge of PUSHF or POPF in the 486 loops, from the facts of the mode
// class the block was compiled in (kProtected: protected mode; else real and
// virtual-8086 mode, whose counts differ from protected mode's) as a stack
// form's: in the other class, or where the accounting takes more than the
// facts, the whole accounting. (Neither changes the mode.)
template <RunLoopKind L, bool kProtected>
uint64_t FlagsStackCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                          uint64_t cycles) {
    const CpuTiming& t = *cpu->timing;
    if ((cpu->mode == CPU_MODE_PROTECTED) != kProtected || (t.protected_mode != 0) != kProtected)
        return TimedCharge<L>(cpu, run, e, next, flags, cycles);
    return StackFactsCharge<L>(cpu, run, e, next, flags, cycles);
}

const void* FlagsStackChargeFor(RunLoopKind loop, bool protected_mode) {
    if (protected_mode)
        return For486Loops(loop, reinterpret_cast<const void*>(&FlagsStackCharge<kLoopCycleTimed, true>),
                           reinterpret_cast<const void*>(&FlagsStackCharge<kLoopFullyTimed, true>));
    return For486Loops(loop, reinterpret_cast<const void*>(&FlagsStackCharge<kLoopCycleTimed, false>),
                       reinterpret_cast<const void*>(&FlagsStackCharge<kLoopFullyTimed, false>));
}

// TimedCharge in the 486 loops of LES or LDS loaded in line outside
// protected mode, PUSH of memory and POP to memory, from their facts
// (TwoAccessFacts); where the accounting takes more than them (a resumed
// string, extra cycles, an exception, and for LES and LDS protected mode),
// the whole accounting.
template <RunLoopKind L>
uint64_t TwoAccessCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                         uint64_t cycles) {
    const CpuTiming& t = *cpu->timing;
    const Dynarec& dr = *cpu->dynarec;
    const DecodeTimingFacts& d = dr.entry_facts[size_t(e - &dr.entries[0])];
    if ((t.rep_resumed | t.extra_cycles | cpu->step_exception) ||
        (d.access_class == 24 && (cpu->mode == CPU_MODE_PROTECTED || t.protected_mode)))
        return TimedCharge<L>(cpu, run, e, next, flags, cycles);
    return ChargeTwoAccessForm(*cpu, *run, *e, d, next, L == kLoopFullyTimed);
}

const void* TwoAccessChargeFor(RunLoopKind loop) {
    return For486Loops(loop, reinterpret_cast<const void*>(&TwoAccessCharge<kLoopCycleTimed>),
                       reinterpret_cast<const void*>(&TwoAccessCharge<kLoopFullyTimed>));
}

// LES or LDS that the block loads in line (EmitRealSegmentLoad), PUSH of
// memory and POP to memory.
bool ChargedAsTwoAccesses(const Cpu& cpu, const DecodeCacheEntry& e) {
    if (!IsOwnForm(e)) return false;
    unsigned index;
    const uint8_t op = FormOf(e).opcode;
    return FarPointerLoadsInLine(cpu, e, &index) ||
           (e.segment < 6 && ((op == 0xFF && e.reg == 6) || (op == 0x8F && e.reg == 0)));
}

// POP SP's charge (the check before it notes its slot; no charge in line
// takes it, since they find a pop's slot below SP after it).
const void* PopStackPointerChargeFor(RunLoopKind loop) {
    switch (loop) {
        case kLoopBusTimed: return reinterpret_cast<const void*>(&BusPopStackPointerCharge);
        case kLoopCycleTimed: return reinterpret_cast<const void*>(&StackFactsCharge<kLoopCycleTimed, true>);
        case kLoopFullyTimed: return reinterpret_cast<const void*>(&StackFactsCharge<kLoopFullyTimed, true>);
        default: return nullptr;
    }
}

const void* StackFactsChargeFor(RunLoopKind loop) {
    switch (loop) {
        case kLoopBusTimed: return reinterpret_cast<const void*>(&BusStackCharge);
        case kLoopCycleTimed: return reinterpret_cast<const void*>(&StackFactsCharge<kLoopCycleTimed>);
        case kLoopFullyTimed: return reinterpret_cast<const void*>(&StackFactsCharge<kLoopFullyTimed>);
        default: return nullptr;
    }
}

// MOV Sreg and POP Sreg.
bool LoadsSegment(const DecodeCacheEntry& e) { return IsOwnForm(e) && (FormOf(e).opcode == 0x8E || PopsSegment(e)); }

// PUSH ES, CS, SS or DS: a control form charged as a stack form.
bool PushesSegment(const DecodeCacheEntry& e) {
    const uint8_t op = FormOf(e).opcode;
    return IsControlForm(e) && (op == 0x06 || op == 0x0E || op == 0x16 || op == 0x1E);
}

// JMP or CALL near through a register: charged as JMP and CALL rel are.
bool TransfersThroughRegister(const DecodeCacheEntry& e) {
    return IsControlTransfer(e) && !ControlFormMayLoop(e) && uint8_t(e.decoded[1]) == 0xFF && e.segment >= 6 &&
           (e.reg == 2 || e.reg == 4);
}

// JMP near through memory: charged as a read of its operand and a jump.
bool JumpsThroughMemory(const DecodeCacheEntry& e) {
    return IsControlTransfer(e) && !ControlFormMayLoop(e) && uint8_t(e.decoded[1]) == 0xFF && e.segment < 6 &&
           e.reg == 4;
}

// SETcc (SetccFactsCharge).
bool SetsByCondition(const DecodeCacheEntry& e) {
    const uint8_t op2 = uint8_t(e.decoded[1] >> 8);
    return IsOwnForm(e) && FormOf(e).opcode == 0x0F && op2 >= 0x90 && op2 <= 0x9F;
}

// BSF or BSR (ScanFactsCharge).
bool ScansBits(const DecodeCacheEntry& e) {
    const uint8_t op2 = uint8_t(e.decoded[1] >> 8);
    return IsOwnForm(e) && FormOf(e).opcode == 0x0F && (op2 == 0xBC || op2 == 0xBD);
}

// XLAT, charged as a read of its byte at the entry's operand address.
bool TranslatesByTable(const DecodeCacheEntry& e) { return IsControlForm(e) && FormOf(e).opcode == 0xD7; }

// MUL or IMUL of the accumulator, or IMUL r,r/m (MultiplyFactsCharge).
bool MultipliesByOperand(const DecodeCacheEntry& e) {
    const uint8_t op = FormOf(e).opcode;
    const uint8_t op2 = uint8_t(e.decoded[1] >> 8);
    return IsOwnForm(e) && (((op == 0xF6 || op == 0xF7) && (e.reg == 4 || e.reg == 5)) || (op == 0x0F && op2 == 0xAF));
}

// LOOP, LOOPE, LOOPNE or JCXZ with a displacement (LoopFactsCharge).
bool CountsLoop(const DecodeCacheEntry& e) {
    const uint8_t op = FormOf(e).opcode;
    return IsControlForm(e) && op >= 0xE0 && op <= 0xE3 && int8_t(e.immediate) != 0;
}

// IMUL by an immediate, RCL or RCR by an immediate: the 486's count by the
// operand is known from the bytes (FillBlockFormTimingFacts).
bool CountsByImmediate(const DecodeCacheEntry& e) {
    const uint8_t op = FormOf(e).opcode;
    return IsOwnForm(e) && (op == 0x69 || op == 0x6B || ((op == 0xC0 || op == 0xC1) && (e.reg == 2 || e.reg == 3)));
}

// The timing facts an entry of a block is charged with in the 386 and 486
// loops, as the loop's cached path would have them: the cache's own for an
// entry it holds (when this loop filled them), and for a form blocks decode
// themselves (one of their own, or one of the cache's the cache does not
// hold: a form longer than its entries, say) those the facts of the same
// decoded instruction give; none for the stack forms.
DecodeTimingFacts FactsFor(Cpu& cpu, const DecodeCacheEntry& e, bool held, uint32_t slot, RunLoopKind loop) {
    DecodeTimingFacts d;
    const uint8_t needed = loop == kLoopBusTimed ? 1 : 2;
    // (The cache's own facts leave XLAT to the ordinary accounting.)
    const bool table = TranslatesByTable(e);
    if (held && !table) {
        if (cpu.run_state->decode_cache_timing.size() == kDecodeCacheSize &&
            cpu.run_state->decode_cache_timing[slot].filled_by == loop)
            d = cpu.run_state->decode_cache_timing[slot];
    } else if (table || IsOwnForm(e) || !IsOrdinaryForm(e) || ControlFormJumpsByCount(e) || CountsLoop(e) ||
               (loop != kLoopBusTimed && (TransfersThroughRegister(e) || JumpsThroughMemory(e))) || IsStackForm(e) ||
               PushesSegment(e) || ReturnsReleasing(e)) {
        // The decoded block as the ordinary dispatch leaves it.
        const DecodedInstruction saved = cpu.instr;
        const uint32_t saved_prefixes = cpu.timing_state.prefix_count;
        std::memcpy(&cpu.instr.operand_size, e.decoded, 16);
        cpu.instr.immediate = e.immediate;
        cpu.instr.effective_address = 0;
        cpu.timing_state.prefix_count = e.timing_prefixes;
        // A segment load's count is its mode's: MOV Sreg compiled in real
        // mode without its routine runs only there (MovSegmentReal refuses
        // the others), the rest is charged from these facts only in the mode
        // class it was compiled in (SegmentLoadCharge).
        if ((loop == kLoopCycleTimed || loop == kLoopFullyTimed) && ChargedAsTwoAccesses(cpu, e))
            TwoAccessFacts(*cpu.timing, cpu, d);
        else if ((loop == kLoopCycleTimed || loop == kLoopFullyTimed) && ReturnsReleasing(e))
            ReleasingReturnFacts(*cpu.timing, cpu, d);
        else if (loop != kLoopBusTimed && (LoadsSegment(e) || MovesFlags(e)))
            FillDecodeTimingFactsInMode(*cpu.timing, cpu, d, cpu.mode == CPU_MODE_PROTECTED);
        else if (table || IsStringForm(e) || CountsLoop(e) ||
                 (loop != kLoopBusTimed &&
                  (SetsByCondition(e) || TransfersThroughRegister(e) || JumpsThroughMemory(e) || CountsByImmediate(e) ||
                   ScansBits(e) || MultipliesByOperand(e))))
            FillBlockFormTimingFacts(*cpu.timing, cpu, d);
        else
            FillDecodeTimingFacts(*cpu.timing, cpu, d, loop != kLoopBusTimed);
        cpu.instr = saved;
        cpu.timing_state.prefix_count = saved_prefixes;
    }
    if (d.kind < needed) d = DecodeTimingFacts();
    // A jump's facts only where its count tells the outcome.
    if (ControlFormJumpsByCount(e) && !(d.access_class == 13 || d.access_class == 14) && d.kind)
        d = DecodeTimingFacts();
    // A stack form is charged from its facts only where they hold the
    // whole accounting (StackFactsCharge).
    if ((IsStackForm(e) || PopsSegment(e) || PushesSegment(e) || MovesFlags(e) || ReturnsReleasing(e) ||
         (TransfersThroughRegister(e) && e.reg == 2)) &&
        (d.kind != needed ||
         !(d.access_class == 4 || d.access_class == 5 || d.access_class == 11 || d.access_class == 12) ||
         (d.access_width != 2 && d.access_width != 4)))
        d = DecodeTimingFacts();
    d.fetch_generation = 0;
    return d;
}

// The Pentium pairing facts of an entry a block made itself, from its
// decoded block as the ordinary dispatch leaves it: with them the Pentium
// loop charges it as its cached path charges a cached instruction. False
// for a form whose count is not a plain table value.
bool PentiumFactsOfDecoded(Cpu& cpu, DecodeCacheEntry& e) {
    const DecodedInstruction saved = cpu.instr;
    const uint32_t saved_prefixes = cpu.timing_state.prefix_count;
    std::memcpy(&cpu.instr.operand_size, e.decoded, 16);
    cpu.instr.immediate = e.immediate;
    cpu.instr.address = 0;
    cpu.instr.next_address = e.length;
    cpu.timing_state.prefix_count = e.timing_prefixes;
    const bool ok = FillPentiumDecodeFacts(*cpu.timing, cpu, e) && !e.pentium_branch;
    if (!ok) e.key &= ~kDecodeKeyPentium;
    cpu.instr = saved;
    cpu.timing_state.prefix_count = saved_prefixes;
    return ok;
}

// Those of a stack form (PUSH or POP of a register) or a form blocks decode
// themselves; false: the entry is charged by the full accounting.
bool AddPentiumFacts(Cpu& cpu, DecodeCacheEntry& e) {
    const uint8_t op = FormOf(e).opcode;
    if (!IsOwnForm(e) && !(IsStackForm(e) && op >= 0x50 && op <= 0x5F)) return false;
    return PentiumFactsOfDecoded(cpu, e);
}

const void* TimedFactsChargeFor(RunLoopKind loop) {
    switch (loop) {
        case kLoopBusTimed: return reinterpret_cast<const void*>(&BusFactsCharge);
        case kLoopCycleTimed: return reinterpret_cast<const void*>(&TimedFactsCharge<kLoopCycleTimed>);
        case kLoopFullyTimed: return reinterpret_cast<const void*>(&TimedFactsCharge<kLoopFullyTimed>);
        default: return nullptr;
    }
}

// Fills the block's TimedPassMemo for the processor's present state
// (answering 1), or answers 0 when a whole pass's charge is not a function
// of the prefetch backlog and interlock mask alone: paging on; code-fetch
// charges through the prefetch queue that the facts do not remember for
// these inputs; on code the modelled cache holds, a line not filled yet.
// count: the block's instructions, its closing jump taken last. Nothing of
// the processor changes.
uint32_t FillTimedPassMemo(Cpu* cpu, TimedPassMemo* memo, DecodeCacheEntry* first, uint32_t count) {
    memo->steady_on = memo->steady_ok = 0;
    if (cpu->cr0 & CR0_PG) return 0;
    Dynarec& dr = *cpu->dynarec;
    CpuTiming& t = *cpu->timing;
    const bool queue = t.active_timing.fetch_cycles_per_byte[PAGE_KIND_DRAM] != 0;
    const uint32_t generation =
        queue ? t.FetchMemoGeneration(cpu->memory_bus ? cpu->memory_bus->map_generation : cpu->bus_map_generation) : 0;
    const uint32_t cs_base = cpu->seg[SEG_CS].base;
    const uint32_t line_mask = cpu->cache_line_mask & 1023;
    uint32_t backlog = cpu->timing_state.prefetch_backlog;
    uint8_t mask = cpu->interlock_mask;
    memo->backlog_in = backlog;
    memo->interlock_in = mask;
    uint64_t steps = 0, adds = 0;
    uint32_t at = cpu->eip;
    for (uint32_t i = 0; i < count; ++i) {
        const DecodeCacheEntry& e = first[i];
        const DecodeTimingFacts& d = dr.entry_facts[size_t(&e - &dr.entries[0])];
        const bool last = i + 1 == count;
        const uint8_t cls = d.access_class;
        if (d.kind < 2 || d.misalign || (last ? !(cls == 13 || cls == 14) : cls != 0)) return 0;
        // The jump is taken; another form counts the same either way.
        const bool taken = last || e.cycles > 3;
        const uint32_t base = (d.kind == 3 && taken) ? d.taken : d.base;
        const uint32_t step = ((mask & d.address_mask) ? 1u : 0u) + base;
        mask = d.written;
        const uint32_t linear = cs_base + at;
        uint32_t add = 0;
        if (queue) {
            const bool jumped = cls == 13 || (cls == 14 && taken);
            if (d.fetch_generation != generation || d.fetch_key != DecodeTimingFacts::FetchKey(backlog, jumped))
                return 0;
            backlog = d.fetch_backlog_out;
            add = d.fetch_adds;
        } else {
            // Code the modelled cache holds, in lines already filled: no wait.
            bool ok = true;
            const uint32_t phys = t.PhysicalOf(*cpu, linear, &ok);
            if (!ok || t.active_timing.fetch_cycles_per_byte[t.PageKind(*cpu, phys)] != 0) return 0;
            if ((linear & 0xFFF) + e.length + 1 > 0x1000) return 0;
            if (t.active_timing.line_fill_active) {
                const uint32_t line = phys >> 4, end = (phys + e.length - 1) >> 4;
                if (cpu->cache_tags[line & line_mask] != line || cpu->cache_tags[end & line_mask] != end) return 0;
            }
        }
        at += e.length;
        if (!last) {
            steps += step;
            adds += add;
            memo->prefix_step = step;
            memo->prefix_base = base;
        } else {
            memo->jump_step = step;
            memo->jump_adds = add;
            memo->jump_base = base;
        }
        if (i + 2 == count) {
            memo->mid_backlog = backlog;
            memo->mid_interlock = mask;
        }
    }
    if (steps > 0xFFFFFFu || adds >= 0x80000000u || memo->jump_adds >= 0x80000000u) return 0;
    memo->prefix_steps = uint32_t(steps);
    memo->prefix_adds = uint32_t(adds);
    memo->backlog_out = backlog;
    memo->interlock_out = mask;
    memo->per_pass = count;
    memo->steady_ok = WaitlessPassSteady(*memo);
    ++dr.timed_pass_memos;
    return 1;
}

// The 386 loop's version of FillTimedPassMemo. That loop charges a register
// form by its handler count alone, then the code fetch through the prefetch
// queue: the waits it adds and the backlog it leaves are a function of the
// backlog before it, and the jump back, taken, restarts the queue from the
// component count its handler noted and folds every wait carried so far
// into its step. So a pass's charge depends on the backlog at its start
// alone while paging is off (the code's page kinds and the bus record do
// not change inside a block run; a change flushes the block or comes
// between runs, and the memo is filled at every entry). The charges are
// worked out by the loop's own charge on the processor's state, which is
// put back as it was.
uint32_t FillBusPassMemo(Cpu* cpu, TimedPassMemo* memo, DecodeCacheEntry* first, uint32_t count) {
    // A pass left at its jump not taken keeps the component count it began
    // with, which the quick version does not: it clears it as the taken jump
    // does.
    if ((cpu->cr0 & CR0_PG) || cpu->timing_state.jump_target_components) return 0;
    Dynarec& dr = *cpu->dynarec;
    CpuTiming& t = *cpu->timing;
    auto& ts = cpu->timing_state;
    const uint32_t stamp =
        t.FetchMemoGeneration(cpu->memory_bus ? cpu->memory_bus->map_generation : cpu->bus_map_generation);
    const uint32_t linear = cpu->seg[SEG_CS].base + cpu->eip;
    if (memo->fill_stamp == stamp && memo->fill_backlog == ts.prefetch_backlog &&
        memo->fill_interlock == cpu->interlock_mask && memo->fill_execution == t.execution_cycles &&
        memo->fill_linear == linear && memo->fill_row == ts.last_dram_row) {
        memo->steady_on = 0;
        return memo->fill_ok;
    }
    memo->fill_stamp = stamp;
    memo->fill_backlog = ts.prefetch_backlog;
    memo->fill_interlock = cpu->interlock_mask;
    memo->fill_execution = t.execution_cycles;
    memo->fill_linear = linear;
    memo->fill_row = ts.last_dram_row;
    const uint32_t saved_backlog = ts.prefetch_backlog, saved_wait = ts.wait_accumulator;
    const uint32_t saved_components = ts.jump_target_components, saved_eip = cpu->eip;
    const uint64_t saved_step = cpu->step_cycles;
    const uint32_t cs_base = cpu->seg[SEG_CS].base;
    const uint32_t start = cpu->eip;
    memo->backlog_in = ts.prefetch_backlog;
    memo->interlock_in = cpu->interlock_mask;
    memo->mid_interlock = memo->interlock_out = cpu->interlock_mask;
    // The 386 loop leaves the interlock mask and the 486 execution count as
    // they are; the quick version stores them back unchanged.
    memo->prefix_base = memo->jump_base = t.execution_cycles;
    uint64_t steps = 0;
    uint32_t at = start, ok = 1;
    ts.wait_accumulator = 0;
    for (uint32_t i = 0; ok && i < count; ++i) {
        const DecodeCacheEntry& e = first[i];
        const DecodeTimingFacts& d = dr.entry_facts[size_t(&e - &dr.entries[0])];
        const bool last = i + 1 == count;
        const uint8_t cls = d.access_class;
        if (d.kind < 1 || (last ? !(cls == 13 || cls == 14) : cls != 0)) {
            ok = 0;
            break;
        }
        // The handler's count: the jump taken as its block code counts it.
        const uint32_t handler = last ? 7 + e.target_components : e.cycles;
        cpu->step_cycles = handler;
        if (last) {
            ts.jump_target_components = e.target_components;
            cpu->eip = start;
            memo->mid_backlog = ts.prefetch_backlog;
            memo->prefix_adds = ts.wait_accumulator;
            ts.wait_accumulator = 0;
        }
        t.ChargeKnownAccesses(*cpu, cls, d.access_width, 0, cs_base + at, e.length, true, false);
        at += e.length;
        if (!last) {
            steps += handler;
            memo->prefix_step = handler;
            if (cpu->step_cycles != handler || ts.wait_accumulator >= 0x40000000u) ok = 0;
        } else {
            // The jump folded its waits into its step: unfold them.
            const uint64_t whole = cpu->step_cycles - handler;
            if (cpu->step_cycles < handler || whole > 0x3FFF) ok = 0;
            memo->jump_step = handler;
            memo->jump_adds = uint32_t(whole << 16) + ts.wait_accumulator;
            memo->backlog_out = ts.prefetch_backlog;
        }
    }
    if (steps > 0xFFFFFFu) ok = 0;
    memo->prefix_steps = uint32_t(steps);
    memo->per_pass = count;
    memo->steady_on = 0;
    memo->steady_ok = ok && BusPassSteady(*memo);
    ts.prefetch_backlog = saved_backlog;
    ts.wait_accumulator = saved_wait;
    ts.jump_target_components = saved_components;
    cpu->eip = saved_eip;
    cpu->step_cycles = saved_step;
    if (ok) ++dr.timed_pass_memos;
    memo->fill_ok = ok;
    return ok;
}

// The Pentium charges of a loop block's instructions before its jump back,
// and of that jump taken, from the processor's pairing record and interlock
// mask, worked out as the checked version charges them one by one, kept in
// the block's memo. The
// processor's own record, mask and memory wait stay as they were.
void FillPentiumMemo(Cpu* cpu, PentiumBlockMemo* memo, DecodeCacheEntry* first, uint32_t count) {
    const uint32_t pair = cpu->pairing_state;
    const uint8_t interlock = cpu->interlock_mask;
    const uint32_t fraction = cpu->pentium_cycle_fraction;
    uint32_t charge = 0;
    for (uint32_t i = 0; i < count; ++i) charge += PentiumCachedCycles(*cpu, *cpu->timing, first[i], false);
    memo->pair_in = pair;
    memo->interlock_in = interlock;
    memo->charge = charge;
    memo->pair_out = cpu->pairing_state;
    memo->interlock_out = cpu->interlock_mask;
    // The jump back closing the block (the entry after them), taken.
    memo->jump_charge = PentiumCachedCycles(*cpu, *cpu->timing, first[count], true);
    memo->pass_pair_out = cpu->pairing_state;
    memo->pass_interlock_out = cpu->interlock_mask;
    memo->fixed = memo->pass_pair_out == pair && memo->pass_interlock_out == interlock;
    memo->steady_per_pass = count + 1;
    memo->known = 1;
    cpu->pairing_state = pair;
    cpu->interlock_mask = interlock;
    cpu->pentium_cycle_fraction = fraction;
}

// Passes of a Pentium quick loop at its memo's fixed point each take the
// same charge before the jump and the jump's own, with the record and mask
// as they were: pass k after the begin (made at cycles c) starts at
// c + k * (charge + jump_charge) and runs while its charge before the jump
// stays below the run's limit. The begin, after such a pass: 1 with the
// count at which those passes end (the run record's steady_end) when at least
// one runs, else 0.
uint32_t BeginPentiumSteadyPasses(Cpu*, DynarecRunRecord* run, PentiumBlockMemo* m, uint32_t count, uint64_t cycles) {
    const uint64_t per_pass = uint64_t(m->charge) + m->jump_charge;
    const uint32_t instructions = m->steady_per_pass;
    if (!m->fixed || per_pass == 0 || instructions < 2 || cycles + m->charge >= run->limit) return 0;
    uint64_t passes = (run->limit - 1 - cycles - m->charge) / per_pass + 1;
    const uint64_t most = (0xFFFFFFFFull - count) / instructions;
    if (passes > most) passes = most;
    if (passes == 0) return 0;
    m->steady_count = count;
    m->steady_cycles = cycles;
    run->steady_end = uint32_t(count + passes * instructions);
    return 1;
}

// The charges of the passes run since the begin, as each pass would have
// taken them, with the slice count the last one stored before its jump;
// a pass left at its jump not taken (its instructions before the jump
// counted) has taken its charge before the jump. Answers the run's cycles.
uint64_t SettlePentiumSteadyPasses(Cpu* cpu, DynarecRunRecord* run, PentiumBlockMemo* m, uint32_t count, uint64_t) {
    const uint32_t done = count - m->steady_count;
    const uint64_t passes = done / m->steady_per_pass;
    const bool not_taken = done % m->steady_per_pass != 0;
    cpu->dynarec->steady_passes += passes;
    uint64_t cycles = m->steady_cycles + passes * (uint64_t(m->charge) + m->jump_charge);
    if (not_taken) cycles += m->charge;
    cpu->slice_cycles = uint32_t(run->slice_base + (not_taken ? cycles : cycles - m->jump_charge));
    return cycles;
}

// Before a stack form or an own form of a Pentium block, what the Pentium
// loop does before an instruction the cache does not hold: start the
// pipeline record (the registers before the instruction), note the
// instruction's address and take its operand's address before the
// instruction changes the registers that form it.
uint32_t PentiumOrdinaryCheck(Cpu* cpu, DynarecRunRecord* run, const DecodeCacheEntry* e, uint32_t at) {
    cpu->timing->ResetPipelineInBlock(*cpu);
    run->step_address = at;
    run->operand_offset = DecodeCacheOffset(*cpu, *e);
    return 0;
}

const void* TimedCheckFor(RunLoopKind loop) {
    switch (loop) {
        case kLoopBusTimed: return reinterpret_cast<const void*>(&TimedCheck<kLoopBusTimed>);
        case kLoopCycleTimed: return reinterpret_cast<const void*>(&TimedCheck<kLoopCycleTimed>);
        case kLoopFullyTimed: return reinterpret_cast<const void*>(&TimedCheck<kLoopFullyTimed>);
        default: return nullptr;
    }
}

const void* TimedChargeFor(RunLoopKind loop) {
    switch (loop) {
        case kLoopBusTimed: return reinterpret_cast<const void*>(&TimedCharge<kLoopBusTimed>);
        case kLoopCycleTimed: return reinterpret_cast<const void*>(&TimedCharge<kLoopCycleTimed>);
        case kLoopFullyTimed: return reinterpret_cast<const void*>(&TimedCharge<kLoopFullyTimed>);
        case kLoopPentiumTimed: return reinterpret_cast<const void*>(&TimedCharge<kLoopPentiumTimed>);
        default: return nullptr;
    }
}

}  // namespace

// What the phases of one compilation hand on to each other. DecodeBlock
// fills the instructions; PlanCharges the layouts and each one's charge
// routine; PlanQuickVersions whether a quick version runs the block;
// AnalyzeFlagLiveness and PlanChargeRuns how the checked version leaves
// flags to the exits and charges each instruction or straight run.
struct CompilePlan {
    // The block's instructions: entries[first] .. entries[first + n - 1],
    // `length` bytes from its start.
    uint32_t first = 0;
    uint32_t n = 0;
    uint32_t length = 0;
    // The bytes of those on the block's own page: `length` less the bytes
    // the block has on the next page; the bytes from the first instruction
    // with bytes there (the one running on into it, or the first wholly
    // there), decoded from a copy.
    uint32_t page_length = 0;
    // The bytes from the block's start a store into leaves the block after
    // it: those on its own page, and those on the next page as well when
    // its check of them is made once per entry (compile_next_page_mark).
    uint32_t written_length = 0;
    uint8_t crossing_code[160] = {};
    uint32_t crossing_from = 0;    // that instruction's offset from the start
    bool opens_next_page = false;  // some instructions lie wholly on the next page
    // Per instruction: its EIP less the block's start. The instructions go
    // in the order of their bytes unless the block goes on through a CALL
    // into its routine and back after the RET (joined), when `length` spans
    // them all.
    int16_t offset_of[256];
    bool joined = false;
    // Bytes before the block's start (a routine below it), and whether some
    // of its bytes are none of its instructions' (DynarecBlock::gaps).
    uint32_t below = 0;
    bool gaps = false;
    // The record the block counts its way in (dynarec_trace.h), or none;
    // per instruction, the slot of its record a conditional jump's taken
    // side counts in (k + 1, 0 none).
    ExitCountRecord* exit_counts = nullptr;
    uint8_t counted_jump[256];
    uint32_t counted[ExitCountRecord::kJumps];
    uint32_t counted_count = 0;
    // A conditional jump back to the block's start before its last
    // instruction, or kNone: taken, the block loops in place there; not
    // taken, it goes on after the loop.
    uint32_t loop_back = Dynarec::kNone;
    // A further conditional jump back to the start after the inner loop
    // that the block goes on past, its taken way an exit
    // (Dynarec::RunsOnPastJumpBack), or kNone.
    uint32_t jump_back = Dynarec::kNone;
    bool along_jump = false;  // it goes on at a conditional jump's target
    // A loop block whose short conditional jump forward skips to a join
    // before its closing jump back (an `if` without `else`) ends in a copy
    // of the instructions from that join to the closing jump (`tail_from`,
    // their first, after the closing jump at tail_from - 1, which is
    // loop_back): the jump (tail_jump), taken, goes on in that copy, and
    // the way not taken runs the instructions in their order. kNone: no copy.
    uint32_t tail_jump = Dynarec::kNone;
    uint32_t tail_from = Dynarec::kNone;
    // A short forward jump the Pentium run computes both ways of and selects
    // between (Dynarec::SelectedJumpJoin), and the instruction it skips to;
    // kNone: none.
    uint32_t select_jump = Dynarec::kNone;
    uint32_t select_join = Dynarec::kNone;
    // In the fully timed 486 loop: the run from the block's start closed by
    // the jump at tail_from - 1 takes tail_jump as a member whose taken way
    // goes on in the copy's run (EmitTimedRun), which starts at tail_from.
    bool timed_tail_copy = false;
    uint32_t last_end = 0;     // past the last instruction, from the start
    uint32_t interpreted = 0;  // instructions the ordinary dispatch runs in the block
    // Per instruction: the cache slot of an entry the cache held, or kNone.
    uint32_t held_slots[256];
    // Per instruction: a translated register form in an interrupt shadow,
    // which steps the shadow's count down after it.
    uint8_t shadow_forms[256];
    bool any_shadow_form = false;

    // The run record the offsets below are taken in.
    DynarecRunRecord r;
    uint32_t limit_offset = 0, base_offset = 0, exit_site_offset = 0, step_start_offset = 0, slice_offset = 0;
    HostEmitter::StackAccess stack;
    const void* check = nullptr;
    const void* charge = nullptr;
    const void* facts_charge = nullptr;
    const void* stack_charge = nullptr;
    const void* loop_charge = nullptr;
    HostEmitter::FactsCheckLayout facts_check{};
    HostEmitter::PipelineLayout pipeline{};
    HostEmitter::PentiumMemo memo{};
    HostEmitter::X87Idle x87_idle{};
    HostEmitter::InlineChargeLayout inline_layout{};
    // Per instruction: the routine that charges it after it, or none.
    std::vector<const void*> charges;

    // The quick version, when the block has one.
    bool quick = false, pentium_quick = false, timed_quick = false;
    uint32_t quick_cycles = 0, quick_bytes = 0;
    HostEmitter::ShortJump closing_jump;
    std::vector<uint8_t> set_flags;
    std::vector<uint32_t> live_after;
    PentiumBlockMemo* loop_memo = nullptr;
    TimedPassMemo* pass_memo = nullptr;
    HostEmitter::TimedPass timed_pass{};

    // The chained entry before the body.
    uint8_t* chain_entry = nullptr;
    uint8_t* settled_entry = nullptr;
    uint8_t* inherited_entry = nullptr;
    uint8_t* known_eip_entry = nullptr;
    uint8_t* past_target_entry = nullptr;
    uint8_t* past_carried_entry = nullptr;
    uint8_t* past_window_entry = nullptr;
    uint8_t* past_limit_entry = nullptr;
    uint8_t* past_refill_limit_entry = nullptr;
    uint8_t* past_refill_entry = nullptr;
    bool keeps_entry_state = true;
    // It changes none of the run loop's state its successors' settled
    // entries skip: keeps_entry_state, or real-mode loads of data segments
    // besides (DynarecBlock::keeps_run_state).
    bool keeps_run_state = true;
    // A Pentium run that is the body's first code: its memo and its exit
    // stub, placed before the chained entry (EmitPentiumRun takes them).
    PentiumRunMemo* first_run_memo = nullptr;
    uint8_t* first_run_stub = nullptr;
    // The memo of the block's first run when its loop's copied tail, a run
    // of its own, jumps back into that run's way without charges.
    PentiumRunMemo* tail_back_memo = nullptr;
    // The memo's jump that is the loop's forward jump into the copy.
    uint32_t tail_branch = 0;

    // The checked version.
    BlockFlagPlan flag_plan;
    // Per instruction: a Pentium or fully timed 486 run's ALU form of
    // memory with an immediate whose exits take the immediate from the
    // code (its b_constant), so that its slot keeps the memory operand
    // alone.
    std::vector<uint8_t> immediate_in_exits;
    struct ChargeDecision {
        const void* charge = nullptr;
        const void* call = nullptr;
        bool inline_charge = false;
        bool pentium_control = false;
        bool pentium_entry = false;
        bool pentium_record = false;
        bool x87_wait = false;  // a Pentium entry charge that waits for the unit
        bool x87_busy = false;  // ... and leaves it busy
        int control_way = -2;
        uint32_t next_offset = 0;  // of the instruction after it from the block's start
        HostEmitter::InlineChargeSite site{};
        // The 386 loop's charge taken in line from its memo.
        bool bus_charge = false;
        HostEmitter::BusChargeSite bus_site{};
    };
    // How each instruction is charged after it, worked out before any is
    // emitted: the Pentium runs look ahead at their members' charges.
    std::vector<ChargeDecision> decisions;
    // Members of the straight runs charged at once: the 386 loop's, the
    // Pentium loop's (PentiumRunMemo) and the fully timed loop's (TimedRun:
    // 1 a plain member, 2 a short conditional jump, 3 a memory access, 4
    // the jump back to the block's start closing it, 5 a PUSH or POP).
    std::vector<uint8_t> run_member, pentium_member, timed_member;
    // An ADC or SBB planned to take its carry from the host's flags of the
    // operation before it: where those flags are not there it reads that
    // operation's slot, as an exit would.
    std::vector<uint8_t> host_carry;
    // A fully timed run's short conditional jump forward over one to four
    // register forms (AnalyzeFlagLiveness): the member its taken way joins,
    // 0 for none (TimedRunTaken::hammock).
    std::vector<uint32_t> timed_hammock, timed_hammock_end;
    // Per fully timed run's conditional jump: a later jump branches on the
    // same writer's host flags, which its way on keeps (TimedRunBranch).
    std::vector<uint8_t> keeps_host_flags;
    // A read that may be the first member of a 386 run before register forms.
    std::vector<uint8_t> run_lead;
    // A fully timed run's PUSH or POP whose slot was misaligned where the
    // block was made: its step holds the misaligned cycles.
    std::vector<uint8_t> timed_misaligned;
    // A fully timed run's last member that is a conditional jump the block
    // follows to its target: the run settles on both its ways, and the way
    // not taken leaves the block after the settle.
    std::vector<uint8_t> timed_along;
    HostEmitter::PentiumRun pentium_run{};
    std::vector<int> run_branch_join;  // the TimedRunBranch index an instruction is gone on at

    uint32_t InRun(const void* field) const {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&r));
    }
};

namespace {

// Whether a register form may write ESP: any naming register 4 but as a
// group opcode's digit, and those moving it by their nature.
bool MayWriteStackPointer(const DecodeCacheEntry& x) {
    const uint8_t op = FormOf(x).opcode;
    if ((op >= 0x40 && op <= 0x5F) || (op >= 0x90 && op <= 0x97) || (op >= 0xB0 && op <= 0xBF)) return (op & 7) == 4;
    if (op == 0x60 || op == 0x61 || op == 0x8F || op == 0x9C || op == 0x9D || op == 0xC8 || op == 0xC9) return true;
    if (op == 0x0F) {
        const uint8_t op2 = uint8_t(x.decoded[1] >> 8);
        if (op2 >= 0xC8 && op2 <= 0xCF) return (op2 & 7) == 4;
    }
    const bool group = op == 0x80 || op == 0x81 || op == 0x83 || op == 0xC0 || op == 0xC1 ||
                       (op >= 0xD0 && op <= 0xD3) || op == 0xF6 || op == 0xF7 || op == 0xFE || op == 0xFF;
    return x.rm == 4 || (!group && x.reg == 4);
}

// The place of an instruction at EIP at in the block being compiled: the
// code segment's base and code size the block runs at.
StackFormPlace PlaceAt(const Cpu& cpu, uint32_t at) {
    StackFormPlace place;
    place.at = at;
    place.cs_base = cpu.seg[SEG_CS].base;
    place.code32 = (cpu.seg[SEG_CS].attributes & SEGA_BIG) != 0;
    return place;
}

// The place of instruction i (form f) of the block p plans.
StackFormPlace PlaceOf(Cpu& cpu, const CompilePlan& p, uint32_t i, const EntryForm& f) {
    StackFormPlace place = PlaceAt(cpu, cpu.eip + p.offset_of[i]);
    // A CALL the block follows and the RET back from its routine go on at
    // an instruction of the block: its count is taken now.
    place.goes_on = p.joined && i + 1 < p.n && (f.opcode == 0xE8 || f.opcode == 0xC3);
    if (place.goes_on) {
        place.next_at = cpu.eip + p.offset_of[i + 1];
        place.next_count = InBlockTargetComponents(cpu, place.next_at);
    }
    return place;
}

// The charge instruction i makes after it, from its decision.
Charge ChargeOf(const Cpu& cpu, const CompilePlan& p, const DecodeCacheEntry& e, uint32_t i, RunLoopKind loop) {
    const CompilePlan::ChargeDecision& d = p.decisions[i];
    Charge ch{d.call, loop == kLoopPentiumTimed ? &p.memo : nullptr, d.inline_charge ? &p.inline_layout : nullptr,
              d.inline_charge ? &d.site : nullptr, d.pentium_entry};
    if (d.x87_wait) ch.x87_idle = &p.x87_idle;
    if (d.bus_charge) ch.bus = &d.bus_site;
    if (d.x87_busy) {
        // One that leaves the unit busy makes it busy itself where it finds
        // it idle.
        const PentiumControlFacts& f = cpu.dynarec->pentium_controls[p.first + i];
        for (unsigned pc = 0; pc < 4; ++pc) ch.x87_busy |= uint32_t(f.fpu_busy[pc]) << (8 * pc);
    }
    if (d.call && d.call == MultiplyFactsChargeFor(loop)) ch.multiplier_count = MultiplierCountOffset();
    if (d.pentium_entry && d.control_way == -2 && cpu.dynarec->pentium_controls[p.first + i].scan)
        ch.scan_counts = PentiumBitScanCounts(e);
    if (d.control_way >= 0) {
        ch.taken_when = d.control_way;
        ch.fall_through = int64_t(cpu.eip) + d.next_offset;
        // A Jcc's pairing with its count either way is the same, so the
        // entry's memo holds the other way's charge but for the penalty
        // (4 when it paired second, else 3), which the memo's record
        // tells. A LOOP form's penalty and counts differ: its call charges it.
        const PentiumControlFacts& f = cpu.dynarec->pentium_controls[p.first + i];
        ch.mispredicted_of_entry = f.kind == PentiumControlFacts::kBranch && f.cycles[0] == f.cycles[1] && !f.fpu_wait;
    } else if (ch.memo && !d.pentium_entry && (e.key & kDecodeKeyPentium) && e.pentium_branch &&
               IsCachedShortJump(e, FormOf(e).opcode)) {
        // A short jump whose target is not the next instruction went
        // the way EIP says, which is cheaper to test than its cycles.
        const uint32_t next = cpu.eip + d.next_offset;
        if (((next + e.displacement) & e.address_mask) != next && next <= e.address_mask) ch.fall_through = next;
    }
    return ch;
}

}  // namespace

bool DecodeBlockForm(Cpu& cpu, const uint8_t* code, uint32_t available, uint32_t at, BlockTranslator ask,
                     DecodeCacheEntry& e, BlockTranslator* path) {
    bool taken = false;
    switch (ask) {
        case BlockTranslator::kStackForm: taken = StackForm(code, cpu.instr_defaults, e); break;
        case BlockTranslator::kOwnForm:
        case BlockTranslator::kArithForm:
        case BlockTranslator::kSegmentForm: taken = OwnForm(cpu, code, available, e); break;
        case BlockTranslator::kControlForm: taken = ControlForm(cpu, code, available, e); break;
        case BlockTranslator::kCachedForm:
            // The cache's entry alone, or one longer than its entries hold.
            taken = LongCachedForm(cpu, code, available, at, e) || OwnForm(cpu, code, available, e);
            break;
        // Single MOVS, STOS and LODS: the own forms decode them; the rest
        // runs interpreted.
        case BlockTranslator::kStringForm: taken = OwnForm(cpu, code, available, e); break;
        case BlockTranslator::kEndsBlock:
        case BlockTranslator::kInterpreted: break;
    }
    *path = ask;
    if (!taken) {
        if (!InterpretedForm(cpu, code, available, at, e)) return false;
        *path = BlockTranslator::kInterpreted;
    }
    // CALL and JMP through r/m: the own forms decode their ModRM operand,
    // a routine of the control forms runs them.
    AdoptIndirectTransfer(e);
    if (IsControlForm(e)) *path = BlockTranslator::kControlForm;
    return true;
}

// Whether the instruction at EIP at, decoded into e by the translator path,
// running on into the next page, may close a block: within CS's limit,
// translated, and none of the forms whose slow paths or charges go through
// the interpreter's step (x87, strings, far transfers), which fetches in its
// own way.
static bool CrossingForm(const Cpu& cpu, uint32_t at, const DecodeCacheEntry& e, BlockTranslator path) {
    return int64_t(at) + e.length - 1 <= cpu.cs_fetch_limit && path != BlockTranslator::kInterpreted &&
           !IsInterpretedForm(e) && !IsX87Form(e) && !IsStringForm(e) && !IsFarTransfer(e);
}

// The entry the decoded-instruction cache would hold for the instruction at
// code (EIP at), within the `left` bytes of its page: false for a form the
// cache does not hold.
static bool ShadowCachedForm(Cpu& cpu, const uint8_t* code, uint32_t left, uint32_t at, DecodeCacheEntry& e) {
    DecodedInstruction d;
    const uint32_t length = DecodeInterpreted(cpu, code, left, at, d);
    if (!length || length > left) return false;
    uint64_t bytes;
    std::memcpy(&bytes, code, 8);
    return FillDecodedEntry(cpu, d, bytes, e) && e.run && !IsOrdinaryForm(e);
}

// The entry the decoded-instruction cache would hold for the instruction at
// code (EIP at), within the `left` bytes of the next page, with the pairing
// facts the Pentium loop's fill gives it (an entry without them when there
// are none): false for a form the cache does not hold, and for a transfer
// other than its short jumps.
static bool NextPageCachedForm(Cpu& cpu, const uint8_t* code, uint32_t left, uint32_t at, DecodeCacheEntry& e) {
    DecodedInstruction d;
    const uint32_t length = DecodeInterpreted(cpu, code, left, at, d);
    if (!length || length > left || length > 8) return false;
    uint64_t bytes;
    std::memcpy(&bytes, code, 8);
    if (!FillDecodedEntry(cpu, d, bytes, e) || !e.run || IsOrdinaryForm(e) || IsControlTransfer(e)) return false;
    if (!cpu.model_has_pentium || !cpu.timing) return true;
    // (As the ordinary dispatch leaves the instruction when the loop fills
    // the slot: its prefixes counted in the timing state.)
    const DecodedInstruction saved = cpu.instr;
    const uint32_t saved_prefixes = cpu.timing_state.prefix_count;
    cpu.instr = d;
    cpu.instr.prefix_count = 0;
    cpu.timing_state.prefix_count = d.prefix_count;
    FillPentiumDecodeFacts(*cpu.timing, cpu, e);
    cpu.instr = saved;
    cpu.timing_state.prefix_count = saved_prefixes;
    return true;
}

// The entry the decoded-instruction cache would hold for the instruction at
// code (EIP at) if it held one that runs past the `left` bytes of its page.
static bool CrossingCachedForm(Cpu& cpu, const uint8_t* code, uint32_t available, uint32_t at, uint32_t left,
                               DecodeCacheEntry& e) {
    DecodedInstruction d;
    const uint32_t length = DecodeInterpreted(cpu, code, available, at, d);
    if (length <= left) return false;
    uint64_t bytes;
    std::memcpy(&bytes, code, 8);
    return FillDecodedEntry(cpu, d, bytes, e);
}

// The length of the decoded-instruction cache's entry for a short jump at
// EIP `at` (code: its bytes, copied from the next page) back to the block's
// start, copied into e, that the block may take after the register form
// before it which runs on into that page (`crossing` of its bytes there,
// `before` of them in all): 0 when there is none, or its bytes would not all
// be among those CrossingCheck compares, or the block would grow past its
// bounds; -1 when the bytes there are such a jump the cache does not hold
// and that it would not hold either. *from_slot: whether e is the slot's.
int Dynarec::ClosingJumpAcrossPage(Cpu& cpu, const uint8_t* code, uint32_t at, uint32_t crossing, uint32_t before,
                                   uint32_t cycle_sum, DecodeCacheEntry& e, bool* from_slot) const {
    const uint32_t linear = cpu.seg[SEG_CS].base + at;
    const DecodeCacheEntry* source = &cpu.run_state->decode_cache[DecodeCacheSlot(linear)];
    // (The 486 loops take an entry with or without its pairing facts.)
    const uint64_t key_mask = loop == kLoopPentiumTimed ? ~0ull : ~kDecodeKeyPentium;
    const uint64_t want = (DecodeCacheKey(0, cpu.default_size) | linear | kDecodeKeyPentium) & key_mask;
    DecodeCacheEntry made;
    *from_slot = (source->key & key_mask) == want;
    if (!*from_slot) {
        // A short jump back to the start the cache does not hold (the loop
        // not run through it since the slot last changed, or the slot
        // taken by code elsewhere since: a block made mid-loop that runs
        // the jump keeps the run loop from filling it again): the entry it
        // would hold.
        const uint32_t mask = cpu.default_size == 4 ? ~0u : 0xFFFFu;
        const bool jump = (code[0] >= 0x70 && code[0] <= 0x7F) || code[0] == 0xEB;
        if (!jump || ((at + 2 + uint32_t(int32_t(int8_t(code[1])))) & mask) != cpu.eip) return 0;
        if (!NextPageCachedForm(cpu, code, 16 - before, at, made) || (made.key & key_mask) != want) return -1;
        source = &made;
    }
    const DecodeCacheEntry& held = *source;
    if (!IsCachedShortJump(held, FormOf(held).opcode) || held.memory_accesses) return 0;
    const uint32_t length = held.length;
    if (crossing + length > sizeof(CrossingRecord::tail) || before + length > 16 ||
        int64_t(at) + length - 1 > cpu.cs_fetch_limit || at - cpu.eip + length > kMaxBlockBytes ||
        cycle_sum + held.cycles > max_block_cycles)
        return 0;
    uint64_t bytes;
    std::memcpy(&bytes, code, 8);
    if ((bytes ^ held.bytes) & held.byte_mask) return 0;
    if (loop == kLoopPentiumTimed && !held.pentium_branch && FormOf(held).opcode != 0xEB) return 0;
    // (The jump's count of its target's bytes, as its routine notes it: the
    // block's start, which the entry checks.)
    e = held;
    NoteTargetComponents(cpu, e, cpu.eip);
    HostEmitter::ShortJump jump;
    return LoopJump(cpu, e, FormOf(e), cpu.eip, jump) ? int(length) : 0;
}

// Whether the instruction decoded into e (path: the translator that took
// it), wholly on the next page, may go on in a block there: a form of the
// cache's or one the block runs in line, or the cache's short jump,
// which reads and writes no memory (so the bytes the check before the first
// with bytes there compares are the ones its fetch takes), within the bytes
// that check compares (`on_page` of the block's there up to its end, `from`
// up to it from the one checked).
bool Dynarec::NextPageForm(const Cpu& cpu, const DecodeCacheEntry& e, BlockTranslator path, uint32_t on_page,
                           uint32_t from, bool along) const {
    // (A block along a jump may reach further there: to the jump's target.)
    if (on_page > (along ? sizeof(CrossingRecord::tail) : kNextPageBytes) ||
        from > (along ? sizeof(CompilePlan::crossing_code) : kNextPageCode))
        return false;
    const EntryForm f = FormOf(e);
    if (f.memory || e.memory_accesses || IsStackForm(e) || IsInterpretedForm(e) || IsX87Form(e) || IsStringForm(e) ||
        IsFarTransfer(e) || OpensShadow(e))
        return false;
    if (path == BlockTranslator::kCachedForm) {
        // (Run in line or by the cache's routine for the entry, which
        // fetches nothing.)
        // (The Pentium loop's with their pairing facts.)
        const bool pentium = loop == kLoopPentiumTimed;
        const bool jump = IsCachedShortJump(e, f.opcode);
        if (jump) return !pentium || ((e.key & kDecodeKeyPentium) && (e.pentium_branch || f.opcode == 0xEB));
        return (!pentium || (e.key & kDecodeKeyPentium)) && !IsJump(f.opcode) && !IsControlTransfer(e);
    }
    // (As the Pentium runs take them: in line, touching no segment register
    // and leaving the interrupt flag alone.)
    return (path == BlockTranslator::kOwnForm || path == BlockTranslator::kArithForm) && IsOwnForm(e) &&
           !IsInlineForm(e) && (ArithFormInline(e).kind != ArithInline::kNone || !RoutineOf(cpu, e)) &&
           !LoadsSegment(e) && !PushesSegment(e) && !SegmentFormPushes(e) && f.opcode != 0x8C && f.opcode != 0xFA &&
           f.opcode != 0xFB && !ArithFormEndsBlock(e) && !SegmentFormEndsBlock(e);
}

// Whether the conditional jump just decoded (entries[first + n - 1]), back
// to the block's start, closes an inner loop the block goes on after: in
// the Pentium loop, a jump of the cache's whose loop nothing else leaves
// (out_of_order: the block went through a CALL or along a jump, or is on
// the next page), the block's first such jump, and a loop that could not
// have a quick version (one of register forms alone keeps that, as the
// block's last instruction). In the 486 loops the jump would leave the
// runs charged at once and the steady passes, for no gain (C32LZ level).
bool Dynarec::ClosesInnerLoop(const Cpu& cpu, uint32_t first, uint32_t n, bool out_of_order, uint32_t loop_back) const {
    if (loop != kLoopPentiumTimed || !cpu.timing || out_of_order || loop_back != kNone || n < 2 ||
        n >= max_instructions)
        return false;
    const DecodeCacheEntry& jump = entries[first + n - 1];
    const uint8_t op = FormOf(jump).opcode;
    if (op < 0x70 || op > 0x7F || BlockTranslator(entry_paths[first + n - 1]) != BlockTranslator::kCachedForm ||
        !IsCachedShortJump(jump, op) || !jump.target_components)
        return false;
    // Nothing before it leaves the loop but a fault or the run's end.
    bool quick = true;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const DecodeCacheEntry& e = entries[first + i];
        if (IsJump(FormOf(e).opcode) || IsControlForm(e) || IsControlTransfer(e) || IsInterpretedForm(e) ||
            IsFarTransfer(e) || IsInterruptForm(e) || (entry_forms[first + i] & kFormCrossesPage))
            return false;
        quick = quick && FlagsOf(FormOf(e), e).native && !e.memory_accesses && !e.pentium_branch;
    }
    return !quick;
}

// In the Pentium loop, a short conditional jump back to the block's start
// after its inner loop closed (loop_back): the block goes on past it, its
// taken way a jump elsewhere's, leaving by its chained exit with the run's
// state exact there. Not one the inner loop's own machinery could take
// (a block without an inner loop keeps its jump back as its end, looping
// in itself), nor a LOOP or JCXZ form, one across a page or in a shadow.
bool Dynarec::RunsOnPastJumpBack(const Cpu& cpu, uint32_t first, uint32_t n, uint32_t loop_back,
                                 bool out_of_order) const {
    if (!run_on_past_jump_back || loop != kLoopPentiumTimed || !cpu.timing || out_of_order || loop_back == kNone ||
        n < 2 || loop_back + 1 >= n || n >= max_instructions)
        return false;
    const DecodeCacheEntry& jump = entries[first + n - 1];
    const uint8_t op = FormOf(jump).opcode;
    return op >= 0x70 && op <= 0x7F && BlockTranslator(entry_paths[first + n - 1]) == BlockTranslator::kCachedForm &&
           IsCachedShortJump(jump, op) && jump.pentium_branch && !jump.memory_accesses &&
           !(entry_forms[first + n - 1] & kFormCrossesPage);
}

// A loop closed by its short conditional jump back to the start, with one
// short conditional jump forward to one of its instructions after the next
// (an `if` without `else` that skips some of them): the join, when the
// instructions from there to the closing jump are two to eight register
// forms (the cache's, shifts by a constant, LEA: no memory, no jump before
// the last), so that the copy has no way out but its run's own. Anything
// else in the loop that transfers control, an interpreted form, one across
// a page or one that may change IF or TF keeps the block as it was.
uint32_t Dynarec::TailCopyJoin(const Cpu& cpu, uint32_t first, uint32_t n, const CompilePlan& p, uint32_t* jump) const {
    constexpr uint32_t kMostCopied = 8;
    if (n < 4) return kNone;
    const auto short_jcc = [&](uint32_t k) {
        const DecodeCacheEntry& e = entries[first + k];
        const uint8_t op = FormOf(e).opcode;
        return op >= 0x70 && op <= 0x7F && BlockTranslator(entry_paths[first + k]) == BlockTranslator::kCachedForm &&
               IsCachedShortJump(e, op) && (e.pentium_branch || loop == kLoopFullyTimed) && !e.memory_accesses &&
               !(entry_forms[first + k] & kFormCrossesPage);
    };
    const auto target_of = [&](uint32_t k) {
        const DecodeCacheEntry& e = entries[first + k];
        return (cpu.eip + uint32_t(int32_t(p.offset_of[k])) + e.length + e.displacement) & e.address_mask;
    };
    if (!short_jcc(n - 1) || target_of(n - 1) != cpu.eip) return kNone;
    uint32_t found = kNone;
    for (uint32_t k = 0; k + 1 < n; ++k) {
        const DecodeCacheEntry& e = entries[first + k];
        if (p.offset_of[k + 1] != p.offset_of[k] + int32_t(e.length)) return kNone;
        if ((entry_forms[first + k] & kFormCrossesPage) || IsInterpretedForm(e) || IsControlForm(e) ||
            IsControlTransfer(e) || IsFarTransfer(e) || IsInterruptForm(e) || IsStackForm(e))
            return kNone;
        // (Nor one that may change IF or TF, which the entries test.)
        const uint8_t op = FormOf(e).opcode;
        if (op == 0xFA || op == 0xFB || op == 0x9D || op == 0xCF) return kNone;
        if (!IsJump(op)) continue;
        if (found != kNone || !short_jcc(k)) return kNone;
        found = k;
    }
    if (found == kNone) return kNone;
    const uint32_t target = target_of(found);
    uint32_t join = kNone;
    for (uint32_t k = found + 2; k + 1 < n && join == kNone; ++k)
        if (cpu.eip + uint32_t(int32_t(p.offset_of[k])) == target) join = k;
    if (join == kNone || n - join > kMostCopied) return kNone;
    for (uint32_t k = join; k + 1 < n; ++k) {
        const DecodeCacheEntry& e = entries[first + k];
        const EntryForm f = FormOf(e);
        const BlockTranslator path = BlockTranslator(entry_paths[first + k]);
        if (f.memory || e.memory_accesses || p.shadow_forms[k]) return kNone;
        // (Of the forms blocks decode themselves, the shifts of a register
        // by a constant and LEA, which run in line.)
        const bool own = (path == BlockTranslator::kOwnForm || path == BlockTranslator::kArithForm) && IsOwnForm(e) &&
                         (ArithFormInline(e).kind == ArithInline::kShiftConstant ||
                          (f.opcode == 0x8D && e.segment >= 6 && !RoutineOf(cpu, e)));
        if (!own && (path != BlockTranslator::kCachedForm || !FlagsOf(f, e).native)) return kNone;
    }
    *jump = found;
    return join;
}

namespace {

// The 32-bit register a register form of the cache's selected over writes
// (ALU operations, MOV, between registers or with an immediate): its number,
// 8 for one that writes none (CMP), or -1 for any other form.
int SelectedWrites(const DecodeCacheEntry& e) {
    if (e.timing_prefixes || e.length < 2) return -1;
    const uint8_t op = uint8_t(e.bytes), modrm = uint8_t(e.bytes >> 8);
    if ((modrm >> 6) != 3) return -1;
    const int rm = modrm & 7, reg = modrm >> 3 & 7;
    if (op < 0x40 && (op & 7) == 1) return (op >> 3) == 7 ? 8 : rm;
    if (op < 0x40 && (op & 7) == 3) return (op >> 3) == 7 ? 8 : reg;
    if (op == 0x81 || op == 0x83) return reg == 7 ? 8 : rm;
    if (op == 0x89) return rm;
    if (op == 0x8B) return reg;
    return -1;
}

// Whether the form sets every status flag from its operands without reading
// one: the ALU operations but ADC and SBB, TEST, and the shifts of a register
// by a count that is not zero.
bool SetsEveryStatusFlag(const DecodeCacheEntry& e) {
    if (e.timing_prefixes || e.length < 2) return false;
    const uint8_t op = uint8_t(e.bytes), modrm = uint8_t(e.bytes >> 8);
    if ((modrm >> 6) != 3) return false;
    const int kind = modrm >> 3 & 7;
    if (op < 0x40 && (op & 7) <= 3) return (op >> 3) != 2 && (op >> 3) != 3;
    if (op == 0x81 || op == 0x83) return kind != 2 && kind != 3;
    if (op == 0x85) return true;
    const bool shift = kind == 4 || kind == 5 || kind == 7;
    if (op == 0xD1) return shift;
    if (op == 0xC1) return shift && e.length >= 3 && (uint8_t(e.bytes >> 16) & 31) != 0;
    return false;
}

}  // namespace

uint32_t Dynarec::SelectedJumpJoin(const Cpu& cpu, uint32_t first, uint32_t n, const CompilePlan& p,
                                   uint32_t* jump) const {
    constexpr uint32_t kMostSkipped = 3;
    if (!select_jumps || loop != kLoopPentiumTimed || !cpu.timing) return kNone;
    for (uint32_t k = 0; k + 2 < n; ++k) {
        const DecodeCacheEntry& e = entries[first + k];
        const uint8_t op = FormOf(e).opcode;
        if (op < 0x70 || op > 0x7F || BlockTranslator(entry_paths[first + k]) != BlockTranslator::kCachedForm ||
            !IsCachedShortJump(e, op) || !e.pentium_branch || e.memory_accesses ||
            (entry_forms[first + k] & kFormCrossesPage) || int32_t(e.displacement) <= 0)
            continue;
        const uint32_t target =
            (cpu.eip + uint32_t(int32_t(p.offset_of[k])) + e.length + e.displacement) & e.address_mask;
        uint32_t join = kNone;
        for (uint32_t j = k + 2; j < n && j <= k + 1 + kMostSkipped && join == kNone; ++j)
            if (cpu.eip + uint32_t(int32_t(p.offset_of[j])) == target) join = j;
        if (join == kNone) continue;
        bool fits = SetsEveryStatusFlag(entries[first + join]) && !p.shadow_forms[join] &&
                    !(entry_forms[first + join] & kFormCrossesPage);
        for (uint32_t j = k + 1; fits && j < join; ++j) {
            const DecodeCacheEntry& x = entries[first + j];
            const EntryForm f = FormOf(x);
            fits = BlockTranslator(entry_paths[first + j]) == BlockTranslator::kCachedForm && !f.memory &&
                   !x.memory_accesses && f.operand_size == 4 && FlagsOf(f, x).native && SelectedWrites(x) >= 0 &&
                   !p.shadow_forms[j] && !(entry_forms[first + j] & kFormCrossesPage) &&
                   p.offset_of[j + 1] == p.offset_of[j] + int32_t(x.length);
        }
        if (!fits) continue;
        *jump = k;
        return join;
    }
    return kNone;
}

bool Dynarec::TailCopyTaken(const CompilePlan& p) const {
    if (p.tail_from == kNone || p.tail_jump == kNone || p.pentium_member.size() < p.n ||
        p.pentium_member[p.tail_jump] != kPentiumRunBranch || !p.pentium_member[p.tail_from] ||
        PentiumRunLength(p, p.tail_from) != p.n - p.tail_from)
        return false;
    // (The copy's first instruction owes its exits no flags of the
    // instructions before it: the jump's way in has worked them all out.)
    const BlockFlagPlan& plan = p.flag_plan;
    return p.tail_from + 1 < plan.first.size() && plan.first[p.tail_from + 1] == plan.first[p.tail_from];
}

// Takes the block's instructions from the decoded-instruction cache or
// decodes them itself, until one ends the block; false (the block refused
// or counted again) when they do not make a block worth its keep.
bool Dynarec::DecodeBlock(Cpu& cpu, DynarecBlock& b, CompilePlan& p) {
    const DecodeCacheEntry* cache = cpu.run_state->decode_cache.data();
    if (cpu.run_state->decode_cache.size() != kDecodeCacheSize) return false;
    const uint32_t cs_base = cpu.seg[SEG_CS].base;
    const uint64_t key_size = DecodeCacheKey(0, cpu.default_size);
    // The Pentium loop runs only entries that carry their pairing facts.
    const uint64_t key_mask = loop == kLoopPentiumTimed ? ~0ull : ~kDecodeKeyPentium;
    const uint64_t want_pentium = key_mask & kDecodeKeyPentium;
    uint32_t at = cpu.eip;
    uint32_t n = 0;
    uint32_t cycle_sum = 0;
    uint32_t interpreted = 0;
    const uint32_t first = entries_used;
    uint32_t* const held_slots = p.held_slots;
    uint8_t* const shadow_forms = p.shadow_forms;
    bool any_shadow_form = false;
    const InstructionPropertyTable& table =
        kInstructionProperties[unsigned(ProcessorClassOf(cpu.is486, cpu.model_has_pentium))];
    // The last bytes of the window (a page's end) are decoded from a copy
    // padded with zeros: an instruction that would reach past them decodes
    // longer than the bytes left and ends the block before it; unless the
    // window ends at a page's end and the fetch finds the next page in
    // memory it reads straight (its translation cached), when the copy goes
    // on with that page's bytes and such an instruction may close the block
    // (CrossingCheck checks those bytes and their page before it each time).
    uint8_t tail[32];
    const uint32_t window_end = cs_base + cpu.fetch.start + cpu.fetch.length;
    const uint8_t* const next_page =
        (window_end & 0xFFF) == 0 && cpu.fetch.length ? FetchPageHost(cpu, window_end) : nullptr;
    b.crossing = 0;
    uint32_t crossing_bytes = 0, crossing_at = 0;
    bool crossing_taken = false;  // (crossing_bytes are set before the instruction may still end the block)
    // In the Pentium and 486 loops a block whose instructions reach its
    // page's end, or a register form running on into it, goes on there
    // (next_page at hand) with the forms that neither read nor write memory
    // (NextPageForm): a loop split at a page's end then runs as one block
    // that jumps back in itself, rather than two entered in turn each pass.
    // on_next: the instructions taken now lie wholly there, from EIP
    // page_end on; checked_from: the EIP the check before the first with
    // bytes there compares from.
    const uint32_t page_end = cpu.fetch.start + cpu.fetch.length;
    const bool goes_on = next_page && (loop == kLoopPentiumTimed || loop == kLoopFullyTimed || loop == kLoopCycleTimed);
    bool on_next = false;
    uint32_t checked_from = page_end;
    // In the Pentium and 486 loops a near CALL whose routine lies on the
    // block's page, ahead of it or below its entry, with all the block's
    // bytes within 256, is followed into the routine, and the routine's RET
    // back to the instruction after the CALL: a loop that calls a small
    // routine each pass then runs as one block. The CALL pushes as it
    // always does; the RET pops, and the block goes on only when the
    // address it popped is the one the CALL pushed (else it leaves there,
    // at whatever address that was). return_at: the address the CALL
    // pushed, while in its routine; low, end: the block's lowest byte and
    // past its furthest one.
    const bool follows_calls = follow_calls && max_instructions <= 256 &&
                               (loop == kLoopPentiumTimed || loop == kLoopCycleTimed || loop == kLoopFullyTimed);
    uint32_t return_at = kNone, followed = kNone;
    bool joined = false, unheld_in_routine = false;
    uint32_t low = at, end = at;
    // In the Pentium and 486 loops a short JMP back to code below all the
    // block has taken, on its page (an interpreter's handler jumping back to
    // its dispatch), is followed there: the dispatch then runs in each
    // handler's block, instead of as a block of its own entered after every
    // handler (its chained entry's checks and byte comparison, and in the
    // 486 loops its run's start, on every pass; the fully timed loop's run
    // ends in the JMP and the dispatch starts one of its own, PlanChargeRuns).
    // back_to: the lowest byte taken before that jump, which the code
    // followed stops short of (kNone: no such jump followed). Only a
    // dispatch is followed: when the code there does not end the block with
    // a JMP through a register or memory (a loop's jump back to its head,
    // say), the block ends at the short JMP after all, as it was then.
    uint32_t back_to = kNone;
    struct AtJumpBack {
        uint32_t n, at, low, end, cycle_sum, interpreted, loop_back;
        bool joined, any_shadow_form;
        // A near JMP taken as the cache's entry to follow it: the control
        // form it was, which ends the block when the follow is undone.
        bool near;
        uint8_t near_form;
        DecodeCacheEntry near_entry;
    } at_jump_back = {};
    b.joined = 0;
    b.below = 0;
    b.gaps = 0;
    // In the Pentium and 486 loops a short conditional jump forward within
    // the block's bytes on its page may be followed to its target, when the
    // block's counts found it taken on most passes (dynarec_trace.h): the
    // block goes on there and leaves at the jump when it is not taken. The
    // jumps not weighed yet are counted (PlanExitCounts leaves some out).
    // along: the instruction after a followed jump, or kNone.
    const bool weighs_jumps = follow_jumps && max_instructions <= 256 &&
                              (loop == kLoopPentiumTimed || loop == kLoopCycleTimed || loop == kLoopFullyTimed);
    uint32_t along = kNone;
    // STI's shadow is taken in the block (the BIOS's STI; HLT and the
    // kernel's STI at each call's entry would else send the instruction
    // after it through the run loop's ordinary dispatch); the block ends
    // after it. kNone: no STI met.
    uint32_t ends_after_sti = kNone;
    uint32_t jump_back = kNone;
    p.counted_count = 0;
    p.loop_back = kNone;
    p.tail_jump = p.tail_from = kNone;
    p.select_jump = p.select_join = kNone;
    p.timed_tail_copy = false;
    std::memset(p.counted_jump, 0, sizeof(p.counted_jump));
    while (n < max_instructions) {
        const uint32_t off = at - cpu.fetch.start;
        if (off >= cpu.fetch.length && !on_next) {
            if (off != cpu.fetch.length || !goes_on || n == 0) break;
            on_next = true;
        }
        // (Nothing in an interrupt shadow there.)
        if (on_next && n > 0 && (OpensShadow(entries[first + n - 1]) || StiOpensShadow(entries[first + n - 1]))) break;
        // The instruction in STI's shadow was the last.
        if (n == ends_after_sti) break;
        const uint32_t into = at - page_end;  // bytes into the next page, when on_next
        const uint32_t left = on_next ? 4096 - into : cpu.fetch.length - off;
        uint32_t available = left;
        const uint32_t linear = cs_base + at;
        const DecodeCacheEntry& held = cache[DecodeCacheSlot(linear)];
        uint64_t bytes;
        if (on_next)
            std::memcpy(&bytes, next_page + into, 8);
        else
            WindowBytes(cpu.fetch.base, cpu.fetch.length, off, 1, &bytes);
        DecodeCacheEntry& e = entries[first + n];
        held_slots[n] = kNone;
        // The translator the table names takes the instruction; what it
        // declines runs interpreted inside the block, or ends it before.
        const uint8_t* code_at = on_next ? next_page + into : cpu.fetch.base + off;
        bool crosses = false;  // this one runs on into the next page
        if (!on_next && left < sizeof(tail) / 2) {
            std::memset(tail, 0, sizeof(tail));
            std::memcpy(tail, code_at, left);
            if (next_page) {
                std::memcpy(tail + left, next_page, sizeof(tail) / 2 - left);
                available = sizeof(tail) / 2;
            }
            code_at = tail;
        }
        BlockTranslator path = ColumnAt(table, code_at);
        const BlockTranslator column = path;
        // (In a routine: a form of the cache's that it does not hold.)
        unheld_in_routine =
            return_at != kNone && column == BlockTranslator::kCachedForm &&
            ((held.key & key_mask) != (key_size | linear | want_pentium) || ((bytes ^ held.bytes) & held.byte_mask));
        // The instruction after one that opens the interrupt shadow: blocks
        // run it as the run loop would, on its ordinary path, and go on
        // after it (a DOS kernel loads DS or ES from a register every few
        // instructions; ending the block there sent each of them back
        // through the run loop and its lookup). In the Pentium loop a
        // register form the cache holds is translated, as the loop's cached
        // path would run it with the same charge (the pairing accounting's);
        // it then counts the shadow down itself; the other loops translate
        // so the cache's forms that touch no memory and do not jump, outside
        // the runs they charge at once. The 486 loops translate the cache's
        // memory forms too, whether the cache holds them or not (the run
        // loop runs an instruction in a shadow on its ordinary path, so the
        // cache seldom holds one): their charge from the facts of the entry
        // the cache would hold is the ordinary accounting's, and a fast path
        // that refuses leaves the block before the instruction, the shadow
        // still open for the run loop's step. In every loop another MOV to a
        // data segment register and a direct load of the accumulator are
        // translated (below).
        const bool after_sti = n > 0 && StiOpensShadow(entries[first + n - 1]);
        const bool shadowed = n > 0 && (OpensShadow(entries[first + n - 1]) || after_sti);
        if (after_sti) ends_after_sti = n + 1;
        shadow_forms[n] = 0;
        if (shadowed) {
            BlockTranslator own = BlockTranslator::kInterpreted;
            const bool pentium = loop == kLoopPentiumTimed;
            const bool timed486 = loop == kLoopCycleTimed || loop == kLoopFullyTimed;
            const bool cache_holds = path == BlockTranslator::kCachedForm &&
                                     (held.key & key_mask) == (key_size | linear | want_pentium) &&
                                     !((bytes ^ held.bytes) & held.byte_mask);
            bool cached = false;
            if (cache_holds) {
                e = held;
                cached = true;
            } else if (path == BlockTranslator::kCachedForm && timed486) {
                cached = ShadowCachedForm(cpu, code_at, left, at, e);
            }
            const EntryForm cf = FormOf(e);
            const bool register_form = FlagsOf(cf, e).native && (pentium || !IsJump(cf.opcode));
            if (cached && (register_form || (timed486 && MemoryNative(e, cf)))) {
                held_slots[n] = cache_holds ? DecodeCacheSlot(linear) : kNone;
                shadow_forms[n] = 1;
                any_shadow_form = true;
            } else if ((path == BlockTranslator::kOwnForm || path == BlockTranslator::kSegmentForm ||
                        path == BlockTranslator::kArithForm) &&
                       ShadowOwnForm(code_at) && DecodeBlockForm(cpu, code_at, left, at, path, e, &own) &&
                       own == path && IsOwnForm(e) && (!RoutineOf(cpu, e) || SegmentFormPushes(e)) &&
                       ((OpensShadow(e) && !SegmentFormLoadsStack(e)) || CountsShadowDown(e))) {
                // Another MOV to a data segment register leaves the shadow
                // as the run loop would (its own, over the next one); the
                // others count it down, a store or push before it leaves
                // after writing into the block's own bytes (any other leave
                // comes before they changed anything).
                // Every loop translates these: the loops' straight runs
                // charged at once take neither form.
                shadow_forms[n] = OpensShadow(e) ? 0 : 1;
                any_shadow_form = true;
                path = own;
            } else {
                if (!ShadowedForm(cpu, code_at, left, at, e)) break;
                path = BlockTranslator::kInterpreted;
            }
        } else if (path == BlockTranslator::kCachedForm &&
                   (held.key & key_mask) == (key_size | linear | want_pentium) &&
                   !((bytes ^ held.bytes) & held.byte_mask)) {
            e = held;
            held_slots[n] = DecodeCacheSlot(linear);
        } else if (path == BlockTranslator::kCachedForm &&
                   (held.key & key_mask) == (key_size | linear | want_pentium) &&
                   TakeCurrentImmediate(e = held, bytes)) {
            held_slots[n] = DecodeCacheSlot(linear);
        } else if (on_next && path == BlockTranslator::kCachedForm && p.counted_count == 0 &&
                   NextPageCachedForm(cpu, code_at, left, at, e)) {
            // A form of the cache's there that its slot does not hold (last
            // filled for code elsewhere, say: a block ending at the page's
            // end would keep the run loop from filling it again): the entry
            // it would hold. Not after a jump the block counts: what that
            // jump skips on most passes is what the cache holds least, and
            // taking it in would make the loop one run closed by its jump
            // back, which counts no passes, so the jump would never be
            // weighed and the block would leave by it on every pass.
        } else if (!DecodeBlockForm(cpu, code_at, available, at, path, e, &path)) {
            // A form the cache would hold (it never holds one that runs on
            // into the next page): the entry it would hold, closing the block.
            if (!next_page || column != BlockTranslator::kCachedForm ||
                !CrossingCachedForm(cpu, code_at, available, at, left, e))
                break;
            path = BlockTranslator::kCachedForm;
            if (!CrossingForm(cpu, at, e, path)) break;
            crossing_bytes = at + e.length - cpu.fetch.start - cpu.fetch.length;
            crosses = true;
        } else if (e.length > left) {
            // Into the next page: the last instruction, charged as the
            // ordinary dispatch that runs it outside blocks charges it.
            // (Without the next page at hand its bytes there were the
            // copy's zeros: it ends the block before it.)
            if (on_next || !next_page || !CrossingForm(cpu, at, e, path)) break;
            crossing_bytes = at + e.length - cpu.fetch.start - cpu.fetch.length;
            crosses = true;
        } else if (path == BlockTranslator::kCachedForm && !IsOwnForm(e) && loop == kLoopPentiumTimed &&
                   !PentiumFactsOfDecoded(cpu, e)) {
            // A form longer than the cache's entries: the Pentium loop runs
            // it, as it runs the cache's, with its pairing facts.
            break;
        }
        if (e.length > left && !crosses) break;
        if (on_next &&
            (int64_t(at) + e.length - 1 > cpu.cs_fetch_limit ||
             !NextPageForm(cpu, e, path, at - page_end + e.length, at - checked_from + e.length, along != kNone)))
            break;
        // (A block through a routine keeps to its own page; one along a jump
        // runs on into the next page by no instruction.)
        if ((joined && (on_next || crosses)) || (along != kNone && crosses)) break;
        if (back_to != kNone && at + e.length > back_to) break;
        entry_paths[first + n] = uint8_t(path);
        entry_forms[first + n] = uint8_t(
            (IsOrdinaryForm(e) || crosses ? kFormOrdinary : 0) | (KeepsOperandAddress(e) ? kFormKeepsOperand : 0) |
            (IsFarTransfer(e) ? kFormFarTransfer : 0) | (crosses ? kFormCrossesPage : 0) |
            (on_next && at == page_end ? kFormOpensNextPage : 0) | (on_next ? kFormOnNextPage : 0));
        // A block's instructions lie within 256 bytes of its start (an
        // instruction that would end past them starts the next block) and
        // its base cycles stay within max_block_cycles.
        if (std::max(end, at + e.length) - std::min(low, at) > kMaxBlockBytes ||
            cycle_sum + e.cycles > max_block_cycles)
            break;
        cycle_sum += e.cycles;
        p.offset_of[n] = int16_t(int32_t(at - cpu.eip));
        p.counted_jump[n] = 0;
        ++n;
        unheld_in_routine = false;
        if (at < low) low = at;
        at += e.length;
        if (at > end) end = at;
        if (crosses) {
            crossing_taken = true;
            crossing_at = checked_from = at - e.length;
            // In the Pentium, 486 and 386 loops a register form across the
            // page's end may be followed by the cache's short jump back to
            // the block's start when all of that jump's bytes lie among
            // those the check before the crossing form compares: the loop is
            // then one block that goes on in itself (in the Pentium loop
            // charged a pass at once), rather than two blocks on two pages
            // entered in turn. Nothing between that check and the jump reads
            // or writes memory, so the bytes the check found are the ones
            // the jump's fetch takes.
            const bool closes = loop == kLoopPentiumTimed || loop == kLoopFullyTimed || loop == kLoopCycleTimed ||
                                loop == kLoopBusTimed;
            int closing = 0;
            bool closing_held = false;
            if (closes && n < max_instructions && path == BlockTranslator::kCachedForm && !FormOf(e).memory &&
                !IsJump(FormOf(e).opcode) && !IsStackForm(e))
                closing = ClosingJumpAcrossPage(cpu, tail + e.length, at, crossing_bytes, e.length, cycle_sum,
                                                entries[first + n], &closing_held);
            // (A few more counts first: the run loop's next pass through
            // the loop puts the jump in the cache.)
            if (closing < 0 && ++b.short_tries < 4) {
                b.run_count = 0;
                return false;
            }
            if (closing > 0) {
                entry_paths[first + n] = uint8_t(BlockTranslator::kCachedForm);
                entry_forms[first + n] = uint8_t(IsOrdinaryForm(entries[first + n]) ? kFormOrdinary : 0);
                held_slots[n] = closing_held ? DecodeCacheSlot(cs_base + at) : kNone;
                shadow_forms[n] = 0;
                cycle_sum += entries[first + n].cycles;
                p.offset_of[n] = int16_t(int32_t(at - cpu.eip));
                ++n;
                at += uint32_t(closing);
                crossing_bytes += uint32_t(closing);
                ++(loop == kLoopPentiumTimed ? pentium_closings_across_page
                   : loop == kLoopBusTimed   ? closings_across_page_386
                                             : closings_across_page_486);
            } else if (closing == 0 && goes_on && path == BlockTranslator::kCachedForm && !FormOf(e).memory &&
                       !IsJump(FormOf(e).opcode) && !IsStackForm(e)) {
                // The block may go on after it there.
                on_next = true;
                continue;
            }
            break;
        }
        // The ordinary dispatch runs it in the block.
        if (IsInterpretedForm(e)) {
            ++interpreted;
            if (InterpretedEndsBlock(e)) break;
            continue;
        }
        const EntryForm f = FormOf(e);
        // A near JMP back to a dispatch is followed as a short one is, as
        // the cache's entry for it (the form the run loop runs it by), when
        // the cache holds that entry.
        const bool near = f.opcode == 0xE9 && path == BlockTranslator::kControlForm && !crosses &&
                          (held.key & key_mask) == (key_size | linear | want_pentium) &&
                          !((bytes ^ held.bytes) & held.byte_mask) && IsCachedShortJump(held, FormOf(held).opcode) &&
                          FormOf(held).opcode == 0xE9 && held.length == e.length &&
                          cycle_sum - e.cycles + held.cycles <= max_block_cycles;
        if ((f.opcode == 0xEB || near) && follows_calls && return_at == kNone && along == kNone && back_to == kNone &&
            !on_next && n < max_instructions) {
            const DecodeCacheEntry& jump = near ? held : e;
            const uint32_t target = (at + jump.displacement) & jump.address_mask;
            if (target < low && end - target <= kMaxBlockBytes && target - cpu.fetch.start < cpu.fetch.length &&
                target <= cpu.seg[SEG_CS].limit && !(((cs_base + target) ^ (cs_base + cpu.eip)) >> 12)) {
                at_jump_back = {n,
                                at,
                                low,
                                end,
                                cycle_sum,
                                interpreted,
                                p.loop_back,
                                joined,
                                any_shadow_form,
                                near,
                                entry_forms[first + n - 1],
                                e};
                if (near) {
                    cycle_sum += uint32_t(held.cycles) - e.cycles;
                    e = held;
                    entry_paths[first + n - 1] = uint8_t(BlockTranslator::kCachedForm);
                    entry_forms[first + n - 1] = uint8_t((IsOrdinaryForm(e) ? kFormOrdinary : 0) |
                                                         (KeepsOperandAddress(e) ? kFormKeepsOperand : 0));
                    held_slots[n - 1] = DecodeCacheSlot(linear);
                }
                back_to = low;
                at = target;
                joined = true;
                continue;
            }
        }
        // A conditional jump elsewhere than back to the block's start leaves
        // the block when taken and goes on in it when not.
        if (IsJump(f.opcode) && (f.opcode == 0xEB || ((at + e.displacement) & e.address_mask) == cpu.eip)) {
            // In the Pentium loop a loop whose only way out is its closing
            // jump's other side goes on after it: the code after
            // the loop runs at every end of the loop, so the block takes it
            // in rather than leave for another block each time (a copy
            // loop inside a loop over words).
            if (ClosesInnerLoop(cpu, first, n, along != kNone || joined || return_at != kNone || on_next || crosses,
                                p.loop_back)) {
                p.loop_back = n - 1;
                continue;
            }
            // A second conditional jump back to the start after the inner
            // loop has closed (a scan's loop, then `cmp al,'_' / je start`)
            // is one more way out: taken, it leaves by its chained exit as
            // a jump elsewhere does; not taken, the block goes on into the
            // code after it rather than leave for that code's own entry.
            if (!RunsOnPastJumpBack(
                    cpu, first, n, p.loop_back,
                    along != kNone || joined || return_at != kNone || on_next || crosses || shadow_forms[n - 1]))
                break;
            jump_back = n - 1;
        }
        if (IsJump(f.opcode) && weighs_jumps && return_at == kNone && back_to == kNone && n < max_instructions) {
            // (On the jump's own page: the window's, or the next one's
            // when the jump lies there. Forward only, so the instructions
            // stay in the order of their bytes, with the skipped ones'
            // bytes between them compared as the block's.)
            const uint32_t target = (at + e.displacement) & e.address_mask;
            const bool same_page =
                on_next ? target >= page_end && target - page_end < 4096 : target - cpu.fetch.start < cpu.fetch.length;
            if (target > at && target - low < kMaxBlockBytes && same_page && target <= cpu.seg[SEG_CS].limit) {
                const JumpWay way = WayOf(b.linear, cs_base + at - e.length);
                if (way == JumpWay::kFollow) {
                    at = target;
                    along = n;
                    continue;
                }
                if (way == JumpWay::kUnweighed && p.counted_count < ExitCountRecord::kJumps) {
                    p.counted[p.counted_count++] = n - 1;
                    p.counted_jump[n - 1] = uint8_t(p.counted_count);
                }
            }
        }
        if (IsControlForm(e) && ControlFormEndsBlock(e, at - e.length, cpu.eip)) break;
        if (WritesMemory(f) && !MemoryNative(e, f)) break;
        if (IsStackForm(e) && f.opcode == 0xE8) {
            const uint32_t target = (at + e.displacement) & (f.operand_size == 2 ? 0xFFFFu : ~0u);
            // (Below the entry: within the window, which lies on one page,
            // and on the entry's page.)
            const uint32_t reach = target < cpu.eip ? cpu.eip - target : target - cpu.eip;
            if (!follows_calls || on_next || return_at != kNone || back_to != kNone || n >= max_instructions ||
                reach >= kMaxBlockBytes || target - cpu.fetch.start >= cpu.fetch.length ||
                target > cpu.seg[SEG_CS].limit || ((cs_base + target) ^ (cs_base + cpu.eip)) >> 12)
                break;
            return_at = at;
            at = target;
            joined = true;
            followed = n;
            continue;
        }
        if (IsStackForm(e) && f.opcode == 0xC3) {
            if (return_at == kNone) break;
            at = return_at;
            return_at = kNone;
            continue;
        }
        if (IsOwnForm(e) && SegmentFormEndsBlock(e)) break;
    }
    if (back_to != kNone && !(n > at_jump_back.n && IsIndirectTransfer(entries[first + n - 1]) &&
                              entries[first + n - 1].reg == 4 && p.loop_back == at_jump_back.loop_back)) {
        n = at_jump_back.n;
        at = at_jump_back.at;
        low = at_jump_back.low;
        end = at_jump_back.end;
        cycle_sum = at_jump_back.cycle_sum;
        interpreted = at_jump_back.interpreted;
        joined = at_jump_back.joined;
        any_shadow_form = at_jump_back.any_shadow_form;
        p.loop_back = at_jump_back.loop_back;
        back_to = kNone;
        if (at_jump_back.near) {
            entries[first + n - 1] = at_jump_back.near_entry;
            entry_paths[first + n - 1] = uint8_t(BlockTranslator::kControlForm);
            entry_forms[first + n - 1] = at_jump_back.near_form;
            held_slots[n - 1] = kNone;
        }
    }
    // In the Pentium loop a block whose instructions end at their page's
    // end goes on with those the cache holds wholly on the next page (a
    // loop split there then runs as one block that jumps back in itself,
    // rather than two entered in turn each pass).
    // Instructions taken wholly on the next page: the block's bytes there
    // are checked from the first with bytes there (which ran on into it, or
    // the first of them).
    // (An instruction running on into the next page that ended the block
    // before it has no bytes of the block there.)
    // An inner loop followed by a lone interpreted instruction (a HLT)
    // gains nothing by going on: the block ends at the loop's jump.
    // So does a block gone on past a jump back to its start (a nested
    // loop's end).
    if (jump_back != kNone && jump_back + 2 == n && IsInterpretedForm(entries[first + n - 1]) && !on_next &&
        !crossing_taken && along == kNone && !joined) {
        --n;
        --interpreted;
        at = cpu.eip + uint32_t(p.offset_of[n - 1]) + entries[first + n - 1].length;
        end = at;
        jump_back = kNone;
    }
    if (p.loop_back != kNone && p.loop_back + 2 == n && IsInterpretedForm(entries[first + n - 1]) && !on_next &&
        !crossing_taken && along == kNone && !joined) {
        --n;
        --interpreted;
        at = cpu.eip + uint32_t(p.offset_of[n - 1]) + entries[first + n - 1].length;
        end = at;
        p.loop_back = kNone;
    }
    // In the Pentium loop and the fully timed 486 loop a loop closed by a
    // short conditional jump back to its start, with one short conditional
    // jump forward inside it to a join before that closing jump, would
    // leave on every pass the forward jump is taken (an exit, the join's
    // block entered, and its jump back through another exit and entry);
    // with a copy of the instructions from the join to the closing jump
    // after it, both ways stay in the block (TailCopyJoin, TailCopyTaken,
    // and on the 486 EmitTimedRun's branch into the copy).
    if ((loop == kLoopPentiumTimed || (loop == kLoopFullyTimed && timed_runs)) && copy_tails && cpu.timing &&
        p.loop_back == kNone && along == kNone && !joined && return_at == kNone && back_to == kNone && !on_next &&
        !crossing_taken && interpreted == 0 && !any_shadow_form) {
        uint32_t jump = kNone, selected = kNone;
        // A jump whose two ways the run selects between needs no copy.
        p.select_join = SelectedJumpJoin(cpu, first, n, p, &selected);
        p.select_jump = p.select_join == kNone ? kNone : selected;
        uint32_t join = TailCopyJoin(cpu, first, n, p, &jump);
        if (join != kNone && jump == p.select_jump)
            join = kNone;
        else if (join != kNone)
            p.select_jump = p.select_join = kNone;
        const uint32_t copied = join == kNone ? 0 : n - join;
        uint32_t copied_cycles = 0;
        for (uint32_t k = join; copied && k < n; ++k) copied_cycles += entries[first + k].cycles;
        if (copied && n + copied <= max_instructions && cycle_sum + copied_cycles <= max_block_cycles) {
            for (uint32_t k = 0; k < copied; ++k) {
                entries[first + n + k] = entries[first + join + k];
                entry_paths[first + n + k] = entry_paths[first + join + k];
                entry_forms[first + n + k] = entry_forms[first + join + k];
                held_slots[n + k] = held_slots[join + k];
                shadow_forms[n + k] = 0;
                p.offset_of[n + k] = p.offset_of[join + k];
                p.counted_jump[n + k] = 0;
            }
            p.tail_jump = jump;
            p.loop_back = n - 1;
            p.tail_from = n;
            p.counted_count = 0;
            cycle_sum += copied_cycles;
            n += copied;
            ++blocks_with_tail_copies;
        }
    }
    if (!crossing_taken) crossing_bytes = 0;
    // (Along a jump, past the furthest byte: not at its target.)
    const uint32_t reach = along != kNone ? end : at;
    const bool opens_next_page = on_next && reach > page_end && checked_from == page_end;
    if (on_next && reach - page_end > crossing_bytes) {
        if (checked_from != page_end) ++blocks_on_past_crossing;
        crossing_at = checked_from;
        crossing_bytes = reach - page_end;
    }
    if (n == 0) {
        // An instruction the cache never holds stays interpreted; one it
        // does not hold yet is counted again.
        const uint32_t off = cpu.eip - cpu.fetch.start;
        const uint8_t op = cpu.fetch.base[off];
        const PrefixKind prefix = table[op].prefix_kind;
        const bool counted_prefix =
            prefix != PrefixKind::kNone && prefix != PrefixKind::kLock && prefix != PrefixKind::kRepeat;
        if (!counted_prefix && (!DecodeCacheableOpcode(op) || op == 0xE9)) Refuse(b, 1);
        b.run_count = 0;
        return false;
    }
    // A block that stopped in the routine of a CALL it followed, before the
    // RET, at a form the cache does not hold (not run through since its
    // slots last changed): a few more counts first.
    if (followed != kNone && unheld_in_routine && ++b.short_tries < 4) {
        b.run_count = 0;
        return false;
    }
    // The same for one that stopped at the target of a jump it follows.
    if (along == n && ++b.short_tries < 4) {
        b.run_count = 0;
        return false;
    }
    const DecodeCacheEntry& last = entries[first + n - 1];
    // Past the last instruction, and whether any instruction follows a CALL
    // at its routine (a CALL last ends the block as before).
    at = cpu.eip + p.offset_of[n - 1] + last.length;
    joined = false;
    for (uint32_t i = 0; i + 1 < n; ++i) joined |= p.offset_of[i + 1] != p.offset_of[i] + entries[first + i].length;
    if (!joined) {
        low = cpu.eip;
        end = at;
    }
    const uint32_t below = cpu.eip - low;
    const uint32_t length = end - low;
    // The bytes on the block's own page (all of them but a crossing tail).
    const uint32_t page_length = length - crossing_bytes;
    HostEmitter::ShortJump loop_jump;
    // Instructions run by the ordinary dispatch cost in a block what they
    // cost outside one: a block earns its keep with its translated ones.
    uint32_t least = min_instructions;
    if (loop == kLoopPentiumTimed && pentium_min_instructions < least) least = pentium_min_instructions;
    if (loop == kLoopFullyTimed && full486_min_instructions < least) least = full486_min_instructions;
    if (loop == kLoopBusTimed && bus386_min_instructions < least) least = bus386_min_instructions;
    // A block made at a repeated string instruction (the run loop takes one
    // up again there after a slice ended in it) earns it with the elements.
    if (n - interpreted < least && !InterpretedRepeatsString(entries[first]) &&
        !LoopJump(cpu, last, FormOf(last), cpu.eip, loop_jump) &&
        !ControlFormLoopsTo(last, at - last.length, cpu.eip)) {
        // A few more tries first: the cache may not have held the
        // instructions after these yet.
        // (A refusal keeps the bytes from the entry on.)
        if (++b.short_tries < 4)
            b.run_count = 0;
        else
            Refuse(b, page_length - below);
        return false;
    }
    b.length = uint16_t(page_length);
    b.below = uint8_t(below);
    // (The entry compares the block's own bytes alone: HostEmitter::
    // ChainEntry reads them within their page.)
    b.span = uint16_t(page_length - below);
    b.instructions = uint16_t(n);
    b.entry_first = first;
    b.copy_offset = code_copies_used;
    std::memcpy(&code_copies[b.copy_offset], BlockBytes(b), page_length);
    if (joined) {
        // The bytes no instruction holds are left out of the comparisons:
        // a variable between a routine and its caller, written every pass,
        // would otherwise make the block anew each time.
        uint8_t* const keep = &code_copies[b.copy_offset + ((page_length + 3u) & ~3u)];
        std::memset(keep, 0, page_length);
        // (Only those on its page: one along a jump may go on on the next.)
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t from = below + p.offset_of[i];
            if (from < page_length)
                std::memset(keep + from, 0xFF, std::min<uint32_t>(entries[first + i].length, page_length - from));
        }
        // So are the 16 bytes at the target of a short jump followed back:
        // the jump's count of the instruction there is taken from them once,
        // as the block is made.
        for (uint32_t i = 0; i + 1 < n; ++i) {
            const uint32_t from = below + p.offset_of[i + 1];
            if (IsFollowedJmp(FormOf(entries[first + i]).opcode) && p.offset_of[i + 1] < p.offset_of[i] &&
                from < page_length)
                std::memset(keep + from, 0xFF, std::min<uint32_t>(16, page_length - from));
        }
        b.gaps = std::memchr(keep, 0, page_length) != nullptr;
    }
    if (crossing_bytes) {
        // What the check before the crossing instruction compares.
        CrossingRecord& c =
            *reinterpret_cast<CrossingRecord*>(&code_copies[CrossingOffset(b.copy_offset, page_length)]);
        c = CrossingRecord{};
        c.host = next_page;
        c.linear = window_end;
        c.length = uint8_t(at - crossing_at);
        c.bytes = uint8_t(crossing_bytes);
        std::memcpy(c.tail, next_page, crossing_bytes);
        b.crossing = uint8_t(crossing_bytes);
        // (The code from the first instruction with bytes there on: its
        // bytes on the block's own page, then the next page's.)
        const uint32_t on_own_page = window_end - cs_base - crossing_at;
        std::memcpy(p.crossing_code, b.guest_ptr + (crossing_at - cpu.eip), on_own_page);
        std::memcpy(p.crossing_code + on_own_page, next_page, sizeof(p.crossing_code) - on_own_page);
        p.crossing_from = crossing_at - cpu.eip;
    }
    p.first = first;
    p.n = n;
    p.length = length;
    p.page_length = page_length;
    p.opens_next_page = opens_next_page;
    p.joined = joined;
    p.below = below;
    p.gaps = b.gaps != 0;
    p.last_end = at - cpu.eip;
    b.joined = joined;
    p.along_jump = false;
    for (uint32_t i = 0; i + 1 < n; ++i)
        p.along_jump |= IsJump(FormOf(entries[first + i]).opcode) && i + 1 != p.tail_from &&
                        p.offset_of[i + 1] != p.offset_of[i] + entries[first + i].length;
    if (joined && followed != kNone) ++blocks_through_calls;
    if (back_to != kNone) ++blocks_through_jumps_back;
    if (p.along_jump) ++blocks_along_jumps;
    if (p.loop_back != kNone && p.tail_from == kNone) ++blocks_with_inner_loops;
    p.jump_back = p.loop_back != kNone && jump_back != kNone && jump_back + 1 < n ? jump_back : kNone;
    if (p.jump_back != kNone) ++blocks_on_past_jump_back;
    p.interpreted = interpreted;
    p.any_shadow_form = any_shadow_form;
    return true;
}

// The layouts the emitted code finds the processor's and the run's fields
// by, the checks and charges the run loop's cached path makes between
// instructions, and the routine that charges each instruction after it.
void Dynarec::PlanCharges(Cpu& cpu, CompilePlan& p) {
    const uint32_t first = p.first, n = p.n;
    const DynarecRunRecord& r = p.r;
    p.limit_offset = p.InRun(&r.limit);
    p.base_offset = p.InRun(&r.slice_base);
    p.exit_site_offset = p.InRun(&r.exit_site);
    p.step_start_offset = p.InRun(&r.step_start);
    p.slice_offset = FieldOffset(cpu, &cpu.slice_cycles);
    compile_segments_kept = !cpu.slow_access;
    compile_segment_needs = 0;
    // (The bytes of an instruction past the page's end are the copy's that
    // starts at the one running on into it.)
    bool past_end = false;
    for (uint32_t i = 0; i < n; ++i) {
        past_end = past_end || ChecksNextPage(first + i);
        const uint8_t* const code = past_end ? p.crossing_code + (p.offset_of[i] - p.crossing_from)
                                             : cpu.fetch.base + (cpu.eip - cpu.fetch.start) + p.offset_of[i];
        if (MayChangeLimits(cpu, entries[first + i], code)) compile_segments_kept = false;
    }
    if (compile_segments_kept && !cpu.stack_32) compile_segment_needs |= kStack32Byte;
    p.stack = BlockStackAccess(cpu);
    p.check = TimedCheckFor(loop);
    p.charge = TimedChargeFor(loop);
    // The 386 and 486 loops charge an instruction whose timing facts are
    // known as their cached path does, from the facts.
    p.facts_charge = cpu.timing ? TimedFactsChargeFor(loop) : nullptr;
    p.facts_check = {FieldOffset(cpu, &cpu.timing_state.wait_accumulator),
                     p.slice_offset,
                     p.base_offset,
                     p.limit_offset,
                     p.InRun(&r.step_address),
                     p.InRun(&r.operand_offset)};
    const auto in_timing = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(cpu.timing));
    };
    static_assert(sizeof(CpuTiming::register_snapshot) == 32 && sizeof(cpu.regs) == 32);
    p.pipeline = {FieldOffset(cpu, &cpu.timing),
                  FieldOffset(cpu, &cpu.rep.pending),
                  FieldOffset(cpu, &cpu.timing_state.prefix_count),
                  FieldOffset(cpu, &cpu.mode),
                  FieldOffset(cpu, &cpu.regs[0]),
                  cpu.timing ? in_timing(&cpu.timing->rep_resumed) : 0u,
                  cpu.timing ? in_timing(&cpu.timing->extra_cycles) : 0u,
                  cpu.timing ? in_timing(&cpu.timing->protected_mode) : 0u,
                  cpu.timing ? in_timing(&cpu.timing->register_snapshot[0]) : 0u};
    p.stack_charge = cpu.timing ? StackFactsChargeFor(loop) : nullptr;
    p.loop_charge = cpu.timing ? LoopFactsChargeFor(loop) : nullptr;
    p.charges.assign(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        const DecodeCacheEntry& e = entries[first + i];
        const uint32_t offset = cpu.eip + p.offset_of[i];
        // An instruction that runs on into the next page never runs from
        // the cache or its facts outside blocks: the ordinary dispatch's
        // accounting charges it, fetch and all. The 386 and 486 loops' facts
        // charge gives the same where both pages are plain memory with
        // paging off, for a form charged by the facts routine alone (the
        // 486 loops' by its call, never in line).
        const bool crossing = Crosses(first + i);
        if (crossing && !((loop == kLoopFullyTimed || loop == kLoopCycleTimed || loop == kLoopBusTimed) &&
                          p.facts_charge && CrossingChargedFromFacts(cpu, cpu.seg[SEG_CS].base + offset, e.length))) {
            p.charges[i] = p.charge;
            continue;
        }
        // The forms the 486 loops charge from their facts with a routine of
        // their own. Segment loads compiled in real mode without their
        // routine are charged as the other own forms below; a CALL through
        // a register as a stack form's push.
        const void* own = nullptr;
        if (p.stack_charge) {
            // POP Sreg's routine runs only in the mode class it was compiled
            // in: the 486 loops charge it as a stack form, in line.
            if (PopsSegment(e) && loop != kLoopBusTimed)
                own = p.stack_charge;
            else if (LoadsSegment(e) && (PopsSegment(e) || RoutineOf(cpu, e)))
                own = SegmentLoadChargeFor(loop, cpu.mode == CPU_MODE_PROTECTED);
            else if (ChargedAsTwoAccesses(cpu, e))
                own = TwoAccessChargeFor(loop);
            else if (MovesFlags(e) && loop != kLoopBusTimed)
                own = FlagsStackChargeFor(loop, cpu.mode == CPU_MODE_PROTECTED);
            else if (PushesSegment(e) || MovesFlags(e) || (TransfersThroughRegister(e) && e.reg == 2) ||
                     (ReturnsReleasing(e) && loop != kLoopBusTimed))
                own = p.stack_charge;
            else if (SetsByCondition(e))
                own = SetccFactsChargeFor(loop);
            else if (ScansBits(e))
                own = ScanFactsChargeFor(loop);
            else if (MultipliesByOperand(e))
                own = MultiplyFactsChargeFor(loop);
            else if (CountsLoop(e))
                own = p.loop_charge;
            else if (IsStringForm(e))
                own = loop == kLoopBusTimed ? reinterpret_cast<const void*>(&BusStringCharge)
                                            : StringFactsChargeFor(loop);
            else if (PopsStackPointer(e))
                own = PopStackPointerChargeFor(loop);
            else if (IsStackForm(e))
                own = p.stack_charge;
        }
        if (own && crossing) {
            p.charges[i] = p.charge;
        } else if (own) {
            const DecodeTimingFacts& d = entry_facts[first + i] = FactsFor(cpu, e, false, 0, loop);
            // The 386 loop's stack charge takes a push or pop, a near CALL or
            // RET alone, its string charge an element, its loop charge the
            // facts of a conditional jump.
            const bool takes =
                loop != kLoopBusTimed ||
                (IsStringForm(e) ? d.access_class == 10
                 : CountsLoop(e) ? d.access_class == 14
                                 : BusStackChargeTakes(d.kind, d.access_class, d.access_width, FormOf(e).opcode));
            p.charges[i] = d.kind && takes ? own : p.charge;
        } else if (loop == kLoopBusTimed && p.facts_charge && IsX87Form(e) &&
                   X87BusFactsFor(cpu, e, &entry_facts[first + i])) {
            // An x87 form in the 386 loop: its operand's pieces and the fetch.
            p.charges[i] = reinterpret_cast<const void*>(&X87BusCharge);
        } else if (!p.facts_charge || IsStackForm(e) || PopsSegment(e) || MovesFlags(e) || IsInlineForm(e) ||
                   IsFarTransfer(e)) {
            p.charges[i] = p.charge;
        } else {
            entry_facts[first + i] = FactsFor(cpu, e, p.held_slots[i] != kNone, p.held_slots[i], loop);
            p.charges[i] = entry_facts[first + i].kind ? p.facts_charge : p.charge;
        }
    }
    const DecodeCacheEntry& probe = entries[first];
    const auto in_entry = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&probe));
    };
    p.x87_idle = X87IdleOf(cpu);
    p.memo = {in_entry(&probe.pair_known),
              in_entry(&probe.pair_in),
              in_entry(&probe.interlock_in),
              in_entry(&probe.pair_out),
              in_entry(&probe.interlock_out),
              in_entry(&probe.pair_charge),
              FieldOffset(cpu, &cpu.pairing_state),
              FieldOffset(cpu, &cpu.interlock_mask),
              FieldOffset(cpu, &cpu.pentium_cycle_fraction),
              p.step_start_offset,
              FieldOffset(cpu, &cpu.timing),
              cpu.timing ? in_timing(&cpu.timing->pentium_memory_wait) : 0u,
              cpu.timing ? in_timing(&cpu.timing->carried_cycles) : 0u,
              cpu.timing ? in_timing(&cpu.timing->extra_cycles) : 0u};
}

namespace {

// The block's own instructions where its entry compares their bytes (from
// its start, none left out or rewritten: Dynarec::HeldEnd) and a store into
// them leaves the block: those on its own page, and those on the next page
// when its check of them is made once per entry, for a jump after that check
// (it is made before the first instruction with bytes there, each pass
// after it holds them).
struct OwnCode {
    uint32_t start = 0, end = 0;    // the EIPs of those bytes
    uint32_t page_end = 0;          // the EIP of the first on the next page
    uint32_t checked = 0;           // the instruction the check of those there is made before
    const uint8_t* copy = nullptr;  // the entry's copy of them, from start
    const uint8_t* tail = nullptr;  // its copy of those from page_end
    const int16_t* offset_of = nullptr;
    const DecodeCacheEntry* entries = nullptr;
    uint32_t n = 0;
    // Whether an instruction of the block lies whole in those bytes at
    // target, where a jump at `from` goes, with the first of `bytes` (the
    // 16 its component count was taken from): the count reads an
    // instruction whole in its bytes as it would with any bytes after it,
    // so it holds while the block runs.
    bool Holds(uint32_t from, uint32_t target, const uint64_t* bytes) const {
        if (target < start || target >= end) return false;
        for (uint32_t k = 0; k < n; ++k) {
            if (start + uint32_t(int32_t(offset_of[k])) != target) continue;
            const uint32_t length = entries[k].length;
            if (!length || length > 16 || uint64_t(target) + length > end) return false;
            if (target + length > page_end && !CheckedBefore(from)) return false;
            const uint8_t* const want = reinterpret_cast<const uint8_t*>(bytes);
            for (uint32_t j = 0; j < length; ++j) {
                const uint32_t eip = target + j;
                if ((eip < page_end ? copy[eip - start] : tail[eip - page_end]) != want[j]) return false;
            }
            return true;
        }
        return false;
    }
    // Whether the block's instruction at EIP `at` comes after the check of
    // its bytes on the next page, or is the instruction it is made before.
    bool CheckedBefore(uint32_t at) const {
        for (uint32_t k = 0; k < n; ++k)
            if (start + uint32_t(int32_t(offset_of[k])) == at) return k >= checked;
        return false;
    }
};

// Block b's OwnCode: its bytes held up to end (Dynarec::HeldEnd), its
// instructions from `first`, its copy at `copy` and that of its bytes on
// the next page at `tail` (its CrossingRecord's), checked before
// instruction `checked`.
OwnCode OwnCodeOf(const Cpu& cpu, const DynarecBlock& b, const CompilePlan& p, uint32_t end,
                  const DecodeCacheEntry* first, const uint8_t* copy, const uint8_t* tail, uint32_t checked) {
    OwnCode own;
    own.start = cpu.eip;
    own.end = own.page_end = end;
    own.copy = copy + b.below;
    own.offset_of = p.offset_of;
    own.entries = first;
    own.n = p.n;
    if (end != cpu.eip && b.crossing && p.written_length > p.page_length && checked < p.n) {
        own.end = end + (p.written_length - p.page_length);
        own.checked = checked;
        own.tail = tail;
    }
    return own;
}

// The EIP past the block's last byte on its page. Its entry found all of
// those bytes in the fetch window, which ends at CS's limit, and nothing in a
// block changes CS: every EIP below it, the block's own or any lower one (a
// loop's head or a dispatch in a block of its own), lies within the limit.
uint64_t InsideEnd(const Cpu& cpu, const CompilePlan& p) { return uint64_t(cpu.eip - p.below) + p.page_length; }

// A short jump of the cache's, a near JMP or Jcc or a LOOP at `at`: not
// taken, or taken to the bytes the entry last counted, in line (an entry
// not taken yet gets the count of the bytes at its target now, so that even
// its first pass jumps in line); false for any other entry.
// held_from, held_to: the EIPs of the block's own bytes (an empty range
// when it reads some of them as data). other_way: where a short or near
// jump goes instead of its routine's call (JumpShortKnown).
// apart: when not null, a conditional jump that is not a LOOP form has its
// ways emitted apart (JumpShortKnownTakenWay), which sets *apart: the
// caller's code after it is its taken way, and it emits the way not taken.
// count_discarded: the charge after the jump (the end of a 486 timed run)
// sets the cycles from the run's noted start and clears the target's
// count, so the taken way checks the limit alone, whatever bytes lie there,
// with the target as a constant, and adds no cycles nor stores a count.
// own: the block's instructions, for a target at one of them whose 16
// bytes run past the block's end (a forward jump the block goes on after).
// inside_end: the EIP past the last byte the block's entry found in the
// fetch window (InsideEnd; 0 for none): a target below it lies within CS's
// limit (a window ends at it, and nothing in a block changes CS), which is
// then not compared.
bool EmitJumpInLine(HostEmitter& h, Cpu& cpu, DecodeCacheEntry& e, const EntryForm& f, uint32_t at, uint8_t* exit,
                    uint32_t held_from = 0, uint32_t held_to = 0, uint8_t* other_way = nullptr, bool* apart = nullptr,
                    bool count_discarded = false, const OwnCode* own = nullptr, uint64_t inside_end = 0) {
    HostEmitter::ShortJump jump;
    if (IsCachedShortJump(e, f.opcode)) {
        NoteTargetComponents(cpu, e, (at + e.length + e.displacement) & e.address_mask);
        DescribeShortJump(e, f, jump);
    } else if (NearJumpFacts(e, &jump.condition, &jump.displacement, &jump.address_mask)) {
        NoteTargetComponents(cpu, e, (at + e.length + jump.displacement) & jump.address_mask);
        jump.length = e.length;
        jump.not_taken = 3;
        jump.components = e.target_components;
    } else if (unsigned address_size;
               LoopForm(e, &jump.condition, &address_size, &jump.displacement, &jump.address_mask)) {
        // Taken or not, the routine counts the instruction it goes on at:
        // both counts are taken now, each with its bytes.
        DecodeCacheEntry taken, next;
        NoteTargetComponents(cpu, taken, (at + e.length + jump.displacement) & jump.address_mask);
        NoteTargetComponents(cpu, next, at + e.length);
        if (!taken.target_components || !next.target_components) return false;
        jump.length = e.length;
        jump.not_taken = 0;
        jump.components = taken.target_components;
        JumpFields(cpu, jump);
        h.LoopKnown(jump, address_size, FieldOffset(cpu, &cpu.regs[1]), CallStackLayoutOf(cpu), taken.target_bytes,
                    next.target_bytes, next.target_components, InterpreterHandlerInBlock(), &e, exit,
                    Dynarec::kExitNotRun);
        h.CountInstruction(0);
        return true;
    } else {
        return false;
    }
    JumpFields(cpu, jump);
    // A target whose 16 bytes are the block's own: its count, taken from
    // those bytes, holds while the block runs.
    const uint32_t target = (at + e.length + jump.displacement) & jump.address_mask;
    const uint32_t off = target - cpu.fetch.start;
    const bool held =
        count_discarded || (e.target_components && ((target >= held_from && uint64_t(target) + 16 <= held_to &&
                                                     uint64_t(off) + 16 <= cpu.fetch.length &&
                                                     std::memcmp(cpu.fetch.base + off, e.target_bytes, 16) == 0) ||
                                                    (own && own->Holds(at, target, e.target_bytes))));
    const uint64_t* const target_bytes = e.target_components || count_discarded ? e.target_bytes : nullptr;
    if (target < inside_end) jump.target_inside = true;
    if (count_discarded) {
        // (The block's EIP is known when it is made, and so the target.)
        jump.settled_after = true;
        jump.target_known = true;
        jump.target = target;
    }
    if (apart && jump.condition >= 0 && !other_way && ((target ^ (at + e.length)) & jump.address_mask) != 0) {
        *apart = true;
        h.JumpShortKnownTakenWay(jump, CallStackLayoutOf(cpu), target_bytes, InterpreterHandlerInBlock(), &e, exit,
                                 Dynarec::kExitNotRun, held, at + e.length);
    } else {
        h.JumpShortKnown(jump, CallStackLayoutOf(cpu), target_bytes, InterpreterHandlerInBlock(), &e, exit,
                         Dynarec::kExitNotRun, held, other_way);
    }
    h.CountInstruction(0);
    return true;
}

}  // namespace

// A block's last instruction on the quick version's way (at: its EIP): a
// register form in line, the jump back to the block's start, another jump
// or an indirect transfer in line, or its routine.
void Dynarec::EmitLastInstruction(HostEmitter& h, Cpu& cpu, DecodeCacheEntry& e, uint32_t at) {
    const EntryForm f = FormOf(e);
    HostEmitter::ShortJump jump;
    if (EmitNative(h, cpu, e, f)) {
        h.AddEip(e.length);
        h.CountInstruction(e.cycles);
    } else if (LoopJump(cpu, e, f, cpu.eip, jump)) {
        // The jump back to the block's own start: the target is the block's
        // first instruction, whose bytes the block checked, so its component
        // count is the one the entry noted for those bytes. The entry found
        // those bytes in the fetch window, which ends at CS's limit, and
        // nothing in a block changes CS: the limit is not compared.
        JumpFields(cpu, jump);
        jump.target_inside = true;
        h.JumpShort(jump, trampoline_exit, kExitNotRun);
        h.CountInstruction(0);
    } else if (IsIndirectTransfer(e)) {
        const StackFormPlace place = PlaceAt(cpu, at);
        EmitIndirectTransfer(h, cpu, e, trampoline_exit, false, {}, &place);
    } else if (IsFarTransfer(e)) {
        EmitFarTransfer(h, e, trampoline_exit);
    } else if (!EmitJumpInLine(h, cpu, e, f, at, trampoline_exit)) {
        const CachedHandler routine = RoutineOf(cpu, e);
        h.CallHandler(routine ? reinterpret_cast<const void*>(routine) : InterpreterHandlerInBlock(), &e,
                      trampoline_exit, kExitNotRun);
        h.CountInstruction(0);
    }
}

// Whether the block has a quick version beside its checked one, and the
// memos that version keeps.
void Dynarec::PlanQuickVersions(Cpu& cpu, DynarecBlock& b, CompilePlan& p) {
    const uint32_t first = p.first, n = p.n;
    // In the untimed loop a block whose instructions before its last are all
    // register forms costs a known number of cycles up to its last
    // instruction. When the run has that many left, nothing can leave the
    // block before the last instruction, so a quick version runs them
    // without the checks between instructions, takes EIP, the counts and
    // the slice's cycles once, and sets only the status flags that are
    // still live when the block can be left (all of them from the last
    // instruction on). The Pentium's cycles depend on how instructions
    // pair, so a plain sum of entry cycles is not what its loop charges.
    //
    // The Pentium loop has a quick version for a block that loops back to
    // its start: the pairing charges of its instructions before the jump
    // depend only on the pairing record and interlock mask at its start
    // when none of them touches memory, so the block keeps them for the
    // last such start (PentiumBlockMemo) and its quick version takes them
    // at once while they hold; the jump is charged as in the checked version.
    const DecodeCacheEntry& closing = entries[first + n - 1];
    HostEmitter::ShortJump& closing_jump = p.closing_jump;
    const bool pentium_quick = loop == kLoopPentiumTimed && n > 1 &&
                               LoopJump(cpu, closing, FormOf(closing), cpu.eip, closing_jump) &&
                               !closing.memory_accesses;
    // The fully timed and 386 loops' quick version: a loop block of register
    // forms whose every charge comes from its timing facts takes a whole
    // pass's charge at once (TimedPassMemo), as the interpreter's timed
    // stretch takes whole loop passes.
    bool timed_quick = (loop == kLoopFullyTimed || loop == kLoopBusTimed) && p.facts_charge && n > 1 &&
                       LoopJump(cpu, closing, FormOf(closing), cpu.eip, closing_jump);
    for (uint32_t i = 0; timed_quick && i < n; ++i)
        timed_quick = !IsOrdinaryForm(entries[first + i]) && p.charges[i] == p.facts_charge &&
                      (i + 1 == n || !entries[first + i].memory_accesses);
    // The quick version's last instruction goes through EmitLastInstruction,
    // which has no way for a form the block emits itself without a routine:
    // such a block has none (else the call of its mark would leave the block
    // before that instruction on every run of the quick version).
    // A block with an instruction that runs on into the next page checks
    // that page before it on every pass: it has none.
    bool quick = ((!p.check && !p.charge && !cpu.pentium_timing) || pentium_quick || timed_quick) && n > 1 &&
                 !b.crossing && !p.joined && !p.any_shadow_form && !IsStackForm(closing) && !IsInlineForm(closing) &&
                 !IsInterruptForm(closing) && !(IsOwnForm(closing) && !RoutineOf(cpu, closing)) && p.interpreted == 0;
    uint32_t quick_cycles = 0, quick_bytes = 0;
    p.set_flags.assign(n, 1);
    p.live_after.assign(n, 0x8D5);
    for (uint32_t i = 0; quick && i + 1 < n; ++i) {
        const DecodeCacheEntry& e = entries[first + i];
        quick = FlagsOf(FormOf(e), e).native && !(pentium_quick && (e.memory_accesses || e.pentium_branch));
        quick_cycles += e.cycles;
        quick_bytes += e.length;
    }
    timed_quick = timed_quick && quick;
    p.loop_memo = &pentium_memos[&b - &blocks[0]];
    PentiumBlockMemo& loop_memo = *p.loop_memo;
    // (Tested first: a memo page no quick version used stays untouched.)
    if (loop_memo.known) loop_memo.known = 0;
    p.pass_memo = &timed_memos[&b - &blocks[0]];
    TimedPassMemo& pass_memo = *p.pass_memo;
    if (pass_memo.fill_stamp) pass_memo.fill_stamp = 0;
    const auto in_pass = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&pass_memo));
    };
    p.timed_pass = {FieldOffset(cpu, &cpu.timing_state.prefetch_backlog),
                    FieldOffset(cpu, &cpu.interlock_mask),
                    FieldOffset(cpu, &cpu.timing_state.wait_accumulator),
                    p.slice_offset,
                    FieldOffset(cpu, &cpu.step_cycles),
                    FieldOffset(cpu, &cpu.timing_state.jump_target_components),
                    FieldOffset(cpu, &cpu.seg[SEG_CS].limit),
                    FieldOffset(cpu, &cpu.timing),
                    cpu.timing ? uint32_t(reinterpret_cast<const uint8_t*>(&cpu.timing->execution_cycles) -
                                          reinterpret_cast<const uint8_t*>(cpu.timing))
                               : 0u,
                    p.limit_offset,
                    p.base_offset,
                    in_pass(&pass_memo.backlog_in),
                    in_pass(&pass_memo.interlock_in),
                    in_pass(&pass_memo.prefix_steps),
                    in_pass(&pass_memo.prefix_adds),
                    in_pass(&pass_memo.mid_backlog),
                    in_pass(&pass_memo.mid_interlock),
                    in_pass(&pass_memo.prefix_step),
                    in_pass(&pass_memo.prefix_base),
                    in_pass(&pass_memo.jump_step),
                    in_pass(&pass_memo.jump_adds),
                    in_pass(&pass_memo.jump_base),
                    in_pass(&pass_memo.backlog_out),
                    in_pass(&pass_memo.interlock_out),
                    in_pass(&pass_memo.steady_ok),
                    in_pass(&pass_memo.steady_on),
                    in_pass(&pass_memo.steady_end),
                    loop == kLoopBusTimed ? reinterpret_cast<const void*>(&BeginBusSteadyPasses)
                                          : reinterpret_cast<const void*>(&BeginWaitlessSteadyPasses),
                    loop == kLoopBusTimed ? reinterpret_cast<const void*>(&SettleBusSteadyPasses)
                                          : reinterpret_cast<const void*>(&SettleWaitlessSteadyPasses),
                    timed_quick && steady_copies};
    p.quick = quick && p.loop_back == kNone;
    p.pentium_quick = pentium_quick;
    p.timed_quick = timed_quick;
    p.quick_cycles = quick_cycles;
    p.quick_bytes = quick_bytes;
}

bool Dynarec::KeepsEntryState(const CompilePlan& p, bool data_segment_loads) const {
    const uint32_t first = p.first;
    const uint32_t n = p.n;
    // Whether no instruction may change the state the chained entry checks
    // besides the cycles, the flags and EIP: the block translates each
    // itself or through a routine that keeps to the registers and to memory
    // through the fast paths, or a form of the decoded-instruction cache.
    // Segment loads, CLI/STI, string and x87 forms and anything run through
    // the interpreter may not, except a single MOVS, STOS or LODS the block
    // emits itself: its element goes through the same fast paths as a MOV
    // (a refused access leaves before it), and besides the index registers
    // it writes only what the timing models read of it.
    // With data_segment_loads, the loads of ES, DS, FS and GS by POP, LES,
    // LDS and MOV are let in too: outside protected mode they set the
    // segment's base and its fast-path limits alone (Cpu::LoadSegmentReal),
    // none of the run loop's flags, and in protected mode their routines
    // refuse, leaving the instruction to the ordinary dispatch with the
    // block's exit not run. They never shorten a limit there
    // (Dynarec::PatchExit). A MOV from a register opens an interrupt
    // shadow, so it is let in only before an instruction the block runs in
    // that shadow and closes it after (a counted-down form, or another MOV
    // to a data segment register, itself let in the same way): the block
    // leaves by its end with the shadow closed, as it was entered (DOS
    // kernels load ES from a register in most routines; SS's loads stay
    // out).
    bool keeps_entry_state = true;
    for (uint32_t i = 0; i < n && keeps_entry_state; ++i) {
        const DecodeCacheEntry& e = entries[first + i];
        const EntryForm f = FormOf(e);
        const uint8_t op = f.opcode;
        const unsigned at2 = e.timing_prefixes + 1u;  // the byte after the opcode
        const uint8_t op2 = at2 < 8 ? uint8_t(e.bytes >> (8 * at2)) : 0;
        const bool segment_load =
            op == 0x8E || op == 0x07 || op == 0x17 || op == 0x1F || op == 0xC4 || op == 0xC5 ||
            (op == 0x0F && (op2 == 0xA1 || op2 == 0xA9 || op2 == 0xB2 || op2 == 0xB4 || op2 == 0xB5));
        const bool string = ((op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF) || (op >= 0x6C && op <= 0x6F)) &&
                            !IsStringForm(e);
        const bool shadow_closed =
            i + 1 < n && (p.shadow_forms[i + 1] != 0 ||
                          (OpensShadow(entries[first + i + 1]) && !SegmentFormLoadsStack(entries[first + i + 1])));
        const bool data_segment_move = op == 0x8E &&
                                       (e.reg == SEG_ES || e.reg == SEG_DS || e.reg == SEG_FS || e.reg == SEG_GS) &&
                                       (e.segment < 6 || shadow_closed);
        const bool data_segment_load = op == 0x07 || op == 0x1F || op == 0xC4 || op == 0xC5 ||
                                       (op == 0x0F && (op2 == 0xA1 || op2 == 0xA9)) || data_segment_move;
        const bool other = op == 0xFA || op == 0xFB || (op >= 0xD8 && op <= 0xDF) || op == 0x9B || op == 0x9D;
        switch (BlockTranslator(entry_paths[first + i])) {
            case BlockTranslator::kStackForm:
            case BlockTranslator::kControlForm:
            case BlockTranslator::kOwnForm:
            case BlockTranslator::kArithForm:
            case BlockTranslator::kSegmentForm:
                keeps_entry_state = !(segment_load && !(data_segment_loads && data_segment_load)) && !string &&
                                    !other && !IsX87Form(e) && !IsFarTransfer(e);
                break;
            case BlockTranslator::kStringForm: keeps_entry_state = IsStringForm(e); break;
            // The decoded-instruction cache holds only forms that change
            // none of it (the run loop's stretches rely on that too).
            case BlockTranslator::kCachedForm: break;
            default: keeps_entry_state = false; break;
        }
    }
    return keeps_entry_state;
}

// The quick version before the checked one: the instructions before the
// last without the checks between them, taken while the run has room.
void Dynarec::EmitQuickVersions(HostEmitter& h, Cpu& cpu, CompilePlan& p) {
    const uint32_t first = p.first;
    const uint32_t n = p.n;
    const uint32_t length = p.length;
    const uint32_t limit_offset = p.limit_offset;
    const uint32_t base_offset = p.base_offset;
    const uint32_t exit_site_offset = p.exit_site_offset;
    const uint32_t step_start_offset = p.step_start_offset;
    const uint32_t slice_offset = p.slice_offset;
    const void* const charge = p.charge;
    const void* const facts_charge = p.facts_charge;
    const HostEmitter::FactsCheckLayout& facts_check = p.facts_check;
    const HostEmitter::PentiumMemo& memo = p.memo;
    const bool pentium_quick = p.pentium_quick;
    const bool timed_quick = p.timed_quick;
    const uint32_t quick_cycles = p.quick_cycles;
    const uint32_t quick_bytes = p.quick_bytes;
    const HostEmitter::ShortJump& closing_jump = p.closing_jump;
    std::vector<uint8_t>& set_flags = p.set_flags;
    std::vector<uint32_t>& live_after = p.live_after;
    PentiumBlockMemo& loop_memo = *p.loop_memo;
    TimedPassMemo& pass_memo = *p.pass_memo;
    const HostEmitter::TimedPass& timed_pass = p.timed_pass;
    uint32_t live = 0x8D5;
    for (uint32_t i = n - 1; i-- > 0;) {
        const DecodeCacheEntry& e = entries[first + i];
        const NativeFlags nf = FlagsOf(FormOf(e), e);
        set_flags[i] = (nf.written & live) != 0;
        live_after[i] = live;
        live = (live & ~nf.written) | nf.read;
    }
    h.BeginQuickVersion(pentium_quick || timed_quick ? 0 : quick_cycles, limit_offset);
    if (timed_quick)
        h.TimedPassReady(loop == kLoopBusTimed ? reinterpret_cast<const void*>(&FillBusPassMemo)
                                               : reinterpret_cast<const void*>(&FillTimedPassMemo),
                         &pass_memo, &entries[first], n);
    // A quick version that calls nothing (its last instruction is a
    // register form or the jump back) keeps the guest registers it uses
    // in host registers, written back at every exit.
    DecodeCacheEntry& last = entries[first + n - 1];
    const EntryForm last_form = FormOf(last);
    HostEmitter::ShortJump loop_probe;
    const bool last_native = FlagsOf(last_form, last).native;
    const bool loops = !last_native && LoopJump(cpu, last, last_form, cpu.eip, loop_probe);
    uint32_t cache_offsets[8];
    unsigned cache_count = 0;
    if (last_native || loops) {
        uint32_t used = 0, high = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const DecodeCacheEntry& e = entries[first + i];
            const EntryForm f = FormOf(e);
            if (FlagsOf(f, e).native) RegistersOf(e, f, used, high);
        }
        for (unsigned r = 0; r < 8 && cache_count < 6; ++r)
            if ((used >> r & 1) && !(high >> r & 1)) cache_offsets[cache_count++] = FieldOffset(cpu, &cpu.regs[r]);
    }
    h.CacheRegisters(cache_offsets, cache_count);
    if (pentium_quick) {
        const auto in_memo = [&](const void* field) {
            return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&loop_memo));
        };
        const HostEmitter::PentiumQuick q = {FieldOffset(cpu, &cpu.pentium_cycle_fraction),
                                             FieldOffset(cpu, &cpu.pairing_state),
                                             FieldOffset(cpu, &cpu.interlock_mask),
                                             limit_offset,
                                             in_memo(&loop_memo.known),
                                             in_memo(&loop_memo.pair_in),
                                             in_memo(&loop_memo.interlock_in),
                                             in_memo(&loop_memo.charge),
                                             in_memo(&loop_memo.pair_out),
                                             in_memo(&loop_memo.interlock_out)};
        h.PentiumQuickEnter(q, &loop_memo, reinterpret_cast<const void*>(&FillPentiumMemo), &entries[first], n - 1);
    }
    if (timed_quick) h.TimedPassEnter(timed_pass, &pass_memo);
    for (uint32_t i = 0; i + 1 < n; ++i) {
        DecodeCacheEntry& e = entries[first + i];
        EmitNative(h, cpu, e, FormOf(e), set_flags[i] != 0, live_after[i]);
    }
    h.AddEip(quick_bytes);
    if (!pentium_quick) h.AddCounts(timed_quick ? 0 : quick_cycles, n - 1);
    if (timed_quick) {
        h.TimedPassTaken(timed_pass, &pass_memo, closing_jump.condition, cpu.eip, trampoline_exit, kExitEnd);
        // Not taken: the jump as the checked version runs and charges it.
        h.EndRegisterCache();
        h.SaveCycles(step_start_offset);
        h.FactsCheck(facts_check, true, OperandAddress(cpu, last), trampoline_exit, kExitNotRun);
        EmitLastInstruction(h, cpu, last, cpu.eip + quick_bytes);
        EmitCharge(h, Charge{facts_charge, nullptr}, last);
        h.ExitChained(trampoline_exit, kExitEnd, exit_site_offset, cpu.eip + length);
        if (timed_pass.steady_copy)
            EmitSteadyCopy(h, cpu, &entries[first], n, closing_jump.condition, false, p.InRun(&p.r.steady_end),
                           timed_pass.steady_settle, &pass_memo, cpu.eip, quick_bytes);
    } else {
        h.StoreSliceCycles(base_offset, slice_offset);
    }
    if (pentium_quick) {
        const auto in_memo = [&](const void* field) {
            return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&loop_memo));
        };
        const HostEmitter::PentiumPass pass = {
            in_memo(&loop_memo.jump_charge),
            in_memo(&loop_memo.pass_pair_out),
            in_memo(&loop_memo.pass_interlock_out),
            in_memo(&loop_memo.fixed),
            in_memo(&loop_memo.pair_out),
            in_memo(&loop_memo.interlock_out),
            FieldOffset(cpu, &cpu.pairing_state),
            FieldOffset(cpu, &cpu.interlock_mask),
            FieldOffset(cpu, &cpu.seg[SEG_CS].limit),
            limit_offset,
            steady_copies ? reinterpret_cast<const void*>(&BeginPentiumSteadyPasses) : nullptr};
        h.PentiumPassTaken(pass, &loop_memo, closing_jump.condition, cpu.eip, trampoline_exit, kExitEnd);
        h.SaveCycles(step_start_offset);
    }
    if (!timed_quick) {
        EmitLastInstruction(h, cpu, last, cpu.eip + quick_bytes);
        if (pentium_quick)
            h.PentiumCharge(memo, &last, last.prefix_cycles, charge,
                            last.pentium_branch ? int(last.pentium_branch == 2) : -1, 0, -1,
                            charge == TimedChargeFor(kLoopPentiumTimed));
        if (IsJump(last_form.opcode) || ControlFormMayLoop(last))
            h.QuickLoop(cpu.eip, pentium_quick ? 0 : quick_cycles, limit_offset);
        EmitLastExit(h, cpu, last, p.keeps_entry_state, p.keeps_run_state, exit_site_offset, cpu.eip + length);
        if (pentium_quick && steady_copies)
            EmitSteadyCopy(h, cpu, &entries[first], n, closing_jump.condition, true, p.InRun(&p.r.steady_end),
                           reinterpret_cast<const void*>(&SettlePentiumSteadyPasses), &loop_memo, cpu.eip, quick_bytes);
    }
    h.EndRegisterCache();
    h.BeginCheckedVersion();
}

namespace {

// What a form the block decodes and emits in line itself (EmitOwnForm's
// switch) does to the status flags; those behind a routine, a segment load,
// the x87 forms, and INC/DEC of memory (which may leave after its flags
// changed: a write into the block's own bytes) read and write them all as
// far as the plan goes. A single MOVS, STOS or LODS reads only DF and
// writes no status flag: its exits (an access refused, before it; a write
// into the block's own bytes, after it) see the same flags owed.
FlagUse OwnFormFlagUse(const Cpu& cpu, const DecodeCacheEntry& e) {
    constexpr uint32_t kStatusFlags = 0x8D5, kCarryFlag = 0x001;
    const FlagUse unknown{};
    const FlagUse none{0, 0, 0xFF, 0}, status{0, kStatusFlags, 0xFF, 0};
    if (IsStringForm(e)) return none;
    if (IsX87Form(e) || SegmentFormPushes(e) || RoutineOf(cpu, e) || ArithFormInline(e).kind != ArithInline::kNone)
        return unknown;
    const uint8_t op = FormOf(e).opcode;
    const uint8_t op2 = uint8_t(e.decoded[1] >> 8);
    switch (op) {
        case 0x86:
        case 0x87:
        case 0x8C:  // a store of it may leave after itself: it changed no flag
        case 0x8D:
        case 0x98:
        case 0x99:
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA3:
        case 0xC6:
        case 0xC7:
        case 0xFC:
        case 0xFD: return none;
        case 0x84:
        case 0x85:
        case 0xA8:
        case 0xA9:  // TEST: the flags of AND, which the exits may recompute
            return {0, kStatusFlags, 4, uint8_t((op & 1) ? FormOf(e).operand_size : 1)};
        case 0xF6:
        case 0xF7:
            // TEST, kept for the exits as the other TEST forms are; NOT, NEG.
            if (e.reg <= 1) return {0, kStatusFlags, 4, uint8_t((op & 1) ? FormOf(e).operand_size : 1)};
            return e.reg == 2 ? none : e.reg == 3 ? status : unknown;
        case 0xF5: return {kCarryFlag, kCarryFlag, 0xFF, 0};  // CMC
        case 0xF8:
        case 0xF9: return {0, kCarryFlag, 0xFF, 0};  // CLC, STC
        case 0x9E: return {0, 0xD5, 0xFF, 0};        // SAHF: all but OF
        case 0x9F: return {0xD5, 0, 0xFF, 0};        // LAHF: all but OF
        case 0x0F:
            if (op2 >= 0x90 && op2 <= 0x9F) return {ConditionFlags(op2 & 15), 0, 0xFF, 0};  // SETcc
            if (op2 == 0xB6 || op2 == 0xB7 || op2 == 0xBE || op2 == 0xBF) return none;      // MOVZX, MOVSX
            return unknown;
        default: return op >= 0x90 && op <= 0x97 ? none : unknown;
    }
}

}  // namespace

void Dynarec::AnalyzeFlagLiveness(const Cpu& cpu, CompilePlan& p) {
    const uint32_t first = p.first;
    const uint32_t n = p.n;
    // Status flags that only an exit can read are left to the exits.
    std::vector<FlagUse> flag_uses(n);
    p.immediate_in_exits.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const DecodeCacheEntry& e = entries[first + i];
        const EntryForm f = FormOf(e);
        FlagForm form = FlagForm::kOther;
        const BlockTranslator path = BlockTranslator(entry_paths[first + i]);
        const ArithInline a = !IsInterpretedForm(e) && IsOwnForm(e) &&
                                      (path == BlockTranslator::kOwnForm || path == BlockTranslator::kArithForm)
                                  ? ArithFormInline(e)
                                  : ArithInline{};
        if (a.kind == ArithInline::kShiftConstant) {
            flag_uses[i] = ShiftFlagUse(a.op, a.bytes, a.count);
            continue;
        }
        if (a.kind == ArithInline::kMultiplyInto && a.by_immediate) {
            flag_uses[i] = MultiplyFlagUse(a.bytes, a.immediate);
            continue;
        }
        // A bit test writes CF and OF, reading none (one into memory may
        // leave after itself: it keeps the whole plan's view).
        if (a.kind == ArithInline::kBitTest && (a.op == 0 || e.segment >= 6)) {
            flag_uses[i] = BitTestFlagUse(a.bytes);
            continue;
        }
        if (a.kind == ArithInline::kBitScan) {
            flag_uses[i] = BitScanFlagUse(a.op != 0, a.bytes);
            continue;
        }
        // A shift or rotate of a register by CL, and a double shift by CL,
        // write their flags on both ways as far as the exits go: by a count
        // of 0 they work out what the exits owe of them (KeepOwedFlags).
        if (a.kind == ArithInline::kShiftByCl) {
            flag_uses[i] = ShiftClFlagUse(a.op, a.bytes);
            continue;
        }
        if (a.kind == ArithInline::kShiftDouble) {
            flag_uses[i] = a.count != 0 ? ShiftDoubleFlagUse(a.op != 0, a.bytes, a.count)
                                        : ShiftDoubleClFlagUse(a.op != 0, a.bytes);
            continue;
        }
        // A multiply of a register or memory and a division may leave their
        // flags to the exits too. (A divide that would fault leaves before
        // it has changed anything; so does a multiply whose operand the fast
        // path refuses: their exits owe what was owed before them.)
        if (a.kind == ArithInline::kMultiply || a.kind == ArithInline::kMultiplyInto) {
            flag_uses[i] = MultiplyRegisterFlagUse(a.kind == ArithInline::kMultiplyInto || a.is_signed, a.bytes);
            continue;
        }
        if (a.kind == ArithInline::kDivide) {
            flag_uses[i] = DivideFlagUse(a.is_signed, a.bytes);
            continue;
        }
        // (TEST, NOT and NEG share their opcodes with the multiplies and
        // divisions, whose translator they take, and are own forms there.)
        if ((path == BlockTranslator::kOwnForm || path == BlockTranslator::kStringForm ||
             (path == BlockTranslator::kArithForm && a.kind == ArithInline::kNone)) &&
            !IsInterpretedForm(e) && IsOwnForm(e)) {
            flag_uses[i] = OwnFormFlagUse(cpu, e);
            continue;
        }
        // XLAT through its table lookup: its one exit, the read refused,
        // comes before it.
        if (path == BlockTranslator::kControlForm && TranslatesByTable(e) && !IsInterpretedForm(e)) {
            flag_uses[i] = {0, 0, 0xFF, 0};
            continue;
        }
        if (path == BlockTranslator::kStackForm && IsStackForm(e))
            form = FlagForm::kStack;
        else if (IsInterpretedForm(e) || IsStackForm(e) || IsOwnForm(e) || IsControlForm(e))
            form = FlagForm::kOther;
        else if (MemoryNative(e, f) && BlockTranslator(entry_paths[first + i]) == BlockTranslator::kCachedForm)
            form = FlagForm::kMemory;
        else if (FlagsOf(f, e).native)
            form = FlagForm::kRegister;
        else if (f.opcode >= 0x70 && f.opcode <= 0x7F)
            form = FlagForm::kShortJcc;
        flag_uses[i] = FlagUseOf(form, f.opcode, e.reg, f.operand_size);
        // A short JMP the block follows to its next instruction neither reads
        // nor writes a status flag: its charge and its routine's way take
        // none, and what is owed before it stays owed across it, its exits
        // recomputing it (C32TOK's `inc edx / jmp` to a compare).
        const uint32_t at = cpu.eip + uint32_t(int32_t(p.offset_of[i]));
        if (f.opcode == 0xEB && path == BlockTranslator::kCachedForm && IsCachedShortJump(e, f.opcode) &&
            !IsInterpretedForm(e) && i + 1 < n &&
            cpu.eip + uint32_t(int32_t(p.offset_of[i + 1])) == ((at + e.length + e.displacement) & e.address_mask))
            flag_uses[i] = {0, 0, 0xFF, 0};
        // In the fully timed 486 loop a near conditional jump (0F 8x) reads
        // its condition's flags and writes none, as a short one does: every
        // way of its code takes the condition through the emitter's jump on
        // what the exits owe, and its routine's way works those flags into
        // EFLAGS first. (As an ordinary form it would read and write them
        // all, and its compare would merge every flag into EFLAGS for it.)
        int near_condition = -1;
        uint32_t near_displacement = 0, near_mask = 0;
        if (loop == kLoopFullyTimed && path == BlockTranslator::kControlForm && !IsInterpretedForm(e) &&
            !Crosses(first + i) && !p.shadow_forms[i] &&
            NearJumpFacts(e, &near_condition, &near_displacement, &near_mask) && near_condition >= 0)
            flag_uses[i] = {ConditionFlags(near_condition), 0, 0xFF, 0};
        // In the Pentium loop a CALL the block follows into its routine, the
        // RET back from it and LOOP neither read nor write a status flag, and
        // their charges take none (only LOOPE and LOOPNE read ZF): the flags
        // owed before them stay owed across them, their exits recomputing
        // them as a PUSH's do. (A routine ending in an ALU operation would
        // otherwise work its flags out on every call.)
        const bool goes_on = p.joined && i + 1 < n && (f.opcode == 0xE8 || f.opcode == 0xC3);
        if (loop == kLoopPentiumTimed && !IsInterpretedForm(e) &&
            ((form == FlagForm::kStack && goes_on) ||
             (f.opcode == 0xE2 && path == BlockTranslator::kControlForm && IsControlForm(e))))
            flag_uses[i] = {0, 0, 0xFF, 0};
        // An ALU form with an immediate (one its own code does not rewrite)
        // keeps only its register operand: the exits take the immediate
        // from the code.
        const bool with_immediate = (f.opcode < 0x40 && (f.opcode & 7) >= 4) || (f.opcode >= 0x80 && f.opcode <= 0x83);
        if (form == FlagForm::kRegister && with_immediate && flag_uses[i].op < 8 && !LiveImmediateOf(e)) {
            flag_uses[i].constant = e.immediate;
            flag_uses[i].b_constant = true;
        }
        // So does one with memory in the Pentium loop and the fully timed
        // 486 loop (a byte scan's CMP BYTE [ESI],0): a run's member of it
        // stores the memory operand alone.
        if ((loop == kLoopPentiumTimed || loop == kLoopFullyTimed) && form == FlagForm::kMemory && f.opcode >= 0x80 &&
            f.opcode <= 0x83 && flag_uses[i].op < 8 && !LiveImmediateOf(e)) {
            flag_uses[i].constant = e.immediate;
            flag_uses[i].b_constant = true;
            p.immediate_in_exits[i] = 1;
        }
    }
    // A short conditional jump right after a member of the same straight
    // run (whose way without charges emits nothing between the two) reads
    // the host's flags of that member's operation there; the way charged
    // one by one does the operation again for them. Taken, the fully timed
    // run goes on in that other way at the jump, which runs it again and
    // leaves with the flags recomputed: more than computing them at once
    // costs, so there only a jump not taken before the block was made (its
    // entry counted no target yet) reads the host's flags.
    // In a fully timed run two more jumps take the flags of the member
    // before them from its operand slot, done again on the saved operands
    // (a compare and a jump: fewer host instructions than the flags' merge
    // into EFLAGS), whose exits recompute them from there: one after a
    // memory form (its access's charge lies between the two), and the jump
    // closing the run (its settle lies between). Taken, the first goes on
    // in the other way as above, which does the operation again the same
    // way; the second is the loop's way round.
    // A SETcc of a register in a Pentium run reads the host's flags of the
    // writer before it too, also across members whose code leaves them as
    // they are (LEA, moves between registers or of a constant, another
    // SETcc: C32TOK's `cmp cl,19h / lea ecx,[eax-30h] / setbe bl`); the
    // emitter checks they still hold them, else reads the writer's slot.
    // (host_branch: how far back the writer lies.)
    std::vector<uint8_t> host_branch(n, 0);
    const auto keeps_host_flags = [&](uint32_t j) {
        const DecodeCacheEntry& x = entries[first + j];
        const EntryForm xf = FormOf(x);
        if (flag_uses[j].read || flag_uses[j].written || x.segment < 6 || !IsOwnForm(x)) return false;
        if (xf.opcode == 0x8D) return x.address_mask == 0xFFFFFFFFu;
        if (xf.opcode == 0x0F) return (uint8_t(x.decoded[1] >> 8) & 0xF0) == 0x90;
        return false;
    };
    const auto moves_only = [&](uint32_t j) {
        const DecodeCacheEntry& x = entries[first + j];
        const uint8_t xo = FormOf(x).opcode;
        if (flag_uses[j].read || flag_uses[j].written || x.segment < 6) return false;
        return (xo >= 0x88 && xo <= 0x8B) || (xo >= 0xB0 && xo <= 0xBF) || keeps_host_flags(j);
    };
    // A SETcc member of a run (member: the run's members; set_member: what a
    // SETcc is among them) reads the host's flags of its writer.
    const auto sets_read_host_flags = [&](const std::vector<uint8_t>& member, uint8_t set_member) {
        for (uint32_t k = 1; host_flag_jumps && !member.empty() && k < n; ++k) {
            const DecodeCacheEntry& set = entries[first + k];
            if (FormOf(set).opcode != 0x0F || (uint8_t(set.decoded[1] >> 8) & 0xF0) != 0x90 || set.segment < 6 ||
                !IsOwnForm(set) || member[k] != set_member)
                continue;
            uint32_t w = k - 1;
            while (w > 0 && k - w < 8 && member[w] == 1 && moves_only(w)) --w;
            const DecodeCacheEntry& writer = entries[first + w];
            if (member[w] != 1 || !flag_uses[w].written || TranslatesByTable(writer) || IsStringForm(writer)) continue;
            host_branch[k] = uint8_t(k - w);
        }
    };
    sets_read_host_flags(p.pentium_member, 1);
    // So does a SETcc member of a fully timed 486 run, after a plain member
    // past the same forms (C32TOK's identifier scan, `cmp cl,19h / lea
    // ecx,[eax-30h] / setbe bl / cmp cl,9 / setbe cl`): their code between
    // charges nothing, so the host's flags of the compare are still there.
    sets_read_host_flags(p.timed_member, 8);
    // An ADC or SBB of registers or an immediate takes its carry from the
    // host's CF of the ADD, SUB or CMP before it in the same straight run
    // (past members that neither read nor write a flag: the halves of a
    // 64-bit sum, difference or compare, with the moves and loads that
    // gcc puts between), whose flags it writes all over, so that one leaves
    // its flags to the exits instead of merging them into EFLAGS for the
    // carry alone. Where the host's flags turn out not to be that
    // operation's, the emitter does it again on its saved operands.
    // (Between them a fully timed run's memory access may lie as well.)
    const auto same_run = [&](uint32_t a, uint32_t b, bool between) {
        return (!p.pentium_member.empty() && p.pentium_member[a] == 1 && p.pentium_member[b] == 1) ||
               (!p.timed_member.empty() && (p.timed_member[a] == 1 || (between && p.timed_member[a] == 3)) &&
                p.timed_member[b] == 1);
    };
    p.host_carry.assign(n, 0);
    for (uint32_t k = 1; host_carry && k < n; ++k) {
        const DecodeCacheEntry& carry = entries[first + k];
        const EntryForm cf = FormOf(carry);
        const bool with_carry = cf.opcode < 0x40 && ((cf.opcode >> 3) & 7) - 2u < 2u && (cf.opcode & 7) <= 5;
        const bool group = cf.opcode >= 0x80 && cf.opcode <= 0x83 && (carry.reg & 7) - 2u < 2u;
        // (The memory forms keep no width in their use.)
        if ((!with_carry && !group) || flag_uses[k].read != 0x001 || flag_uses[k].op != 0xFF || !flag_uses[k].bytes)
            continue;
        uint32_t w = k - 1;
        while (w > 0 && k - w < 8 && same_run(w, k, true) && !flag_uses[w].read && !flag_uses[w].written) --w;
        if (!same_run(w, k, false) || flag_uses[w].op >= 8 || TranslatesByTable(entries[first + w]) ||
            IsStringForm(entries[first + w]))
            continue;
        host_branch[k] = uint8_t(k - w);
        p.host_carry[k] = 1;
        ++host_carry_plans;
    }
    // A fully timed run's short conditional jump forward over one to four
    // register forms, whose target and the members up to one that writes
    // every flag are register forms reading none (compiled C's `if` without
    // `else` round a move or two): taken, it goes on at its target inside
    // the run (TimedRunTaken::hammock). Nothing between the jump and that
    // writer leaves, so the flags either way leaves there are never read,
    // and its taken way, which the data decide, costs a few host
    // instructions rather than a way out and back in.
    p.timed_hammock.assign(n, 0);
    p.timed_hammock_end.assign(n, 0);
    p.keeps_host_flags.assign(n, 0);
    for (uint32_t k = 1; timed_hammocks && loop == kLoopFullyTimed && k + 2 < n && !p.timed_member.empty(); ++k) {
        const DecodeCacheEntry& jump = entries[first + k];
        const uint8_t op = FormOf(jump).opcode;
        if (op < 0x70 || op > 0x7F || p.timed_member[k] != 2 || k == p.loop_back ||
            BlockTranslator(entry_paths[first + k]) != BlockTranslator::kCachedForm ||
            (p.exit_counts && p.counted_jump[k]) || !p.decisions[k].site.branch)
            continue;
        const uint32_t at = cpu.eip + uint32_t(int32_t(p.offset_of[k]));
        const uint32_t target = (at + jump.length + jump.displacement) & jump.address_mask;
        uint32_t m = k + 1;
        while (m < n && m <= k + 5 && p.timed_member[m] == 1 && cpu.eip + uint32_t(int32_t(p.offset_of[m])) != target &&
               p.offset_of[m + 1] == p.offset_of[m] + entries[first + m].length)
            ++m;
        if (m == k + 1 || m > k + 5 || m >= n || cpu.eip + uint32_t(int32_t(p.offset_of[m])) != target ||
            p.offset_of[k + 1] != p.offset_of[k] + jump.length)
            continue;
        // (The join and what follows it up to the writer of every flag.)
        uint32_t w = m;
        while (w < n && w < m + 4 && p.timed_member[w] == 1 && !flag_uses[w].read &&
               (flag_uses[w].written & 0x8D5) != 0x8D5)
            ++w;
        if (w >= n || w >= m + 4 || p.timed_member[w] != 1 || flag_uses[w].read ||
            (flag_uses[w].written & 0x8D5) != 0x8D5)
            continue;
        // (The cache's register forms and shifts by a constant: no way out of
        // their own, none across a page's end.)
        bool plain = true;
        for (uint32_t j = k + 1; j <= w && plain; ++j) {
            const DecodeCacheEntry& x = entries[first + j];
            const BlockTranslator path = BlockTranslator(entry_paths[first + j]);
            plain = !ChecksNextPage(first + j) && !OnNextPage(first + j) && !Crosses(first + j) && !p.shadow_forms[j] &&
                    (path == BlockTranslator::kCachedForm ||
                     (IsOwnForm(x) && (path == BlockTranslator::kOwnForm || path == BlockTranslator::kArithForm) &&
                      ArithFormInline(x).kind == ArithInline::kShiftConstant));
        }
        if (!plain) continue;
        p.timed_hammock[k] = m;
        p.timed_hammock_end[k] = w;
    }
    // A fully timed run's conditional jump whose taken way leaves in line
    // (TimedRunBranch's TimedRunTaken, a chained exit) reads the host's
    // flags of the member before it whether or not it was taken before the
    // block was made: taken, that exit takes them into EFLAGS straight from
    // the host's, as the merge in line would have on every pass (gcc's `cmp
    // / jcc` out of a loop or a switch's ladder of compares). So does a near
    // one (0F 8x), whose flags the plan above reads as a short one's.
    const auto taken_in_line = [&](uint32_t k) {
        const DecodeCacheEntry& x = entries[first + k];
        const CompilePlan::ChargeDecision& d = p.decisions[k];
        int condition = FormOf(x).opcode & 15;
        uint32_t displacement = x.displacement, mask = x.address_mask;
        if (BlockTranslator(entry_paths[first + k]) == BlockTranslator::kControlForm &&
            !NearJumpFacts(x, &condition, &displacement, &mask))
            return false;
        const uint32_t after = cpu.eip + d.next_offset;
        const uint32_t target = (after + displacement) & mask;
        const HostEmitter::Address noted = OperandAddress(cpu, x);
        return d.site.branch && !noted.base_mask && !noted.index_mask && target != cpu.eip && target != after &&
               k != p.loop_back && !p.counted_jump[k];
    };
    const auto is_jcc = [&](uint32_t k) {
        const DecodeCacheEntry& jump = entries[first + k];
        const uint8_t op = FormOf(jump).opcode;
        return (op >= 0x70 && op <= 0x7F) ||
               (loop == kLoopFullyTimed && BlockTranslator(entry_paths[first + k]) == BlockTranslator::kControlForm &&
                IsControlTransfer(jump) && flag_uses[k].written == 0 && flag_uses[k].read != 0);
    };
    // (Taken, its way leaves in line, or it was never taken before the
    // block was made.)
    const auto leaves_cheaply = [&](uint32_t k) {
        const uint8_t op = FormOf(entries[first + k]).opcode;
        return taken_in_line(k) || (op >= 0x70 && op <= 0x7F && !entries[first + k].target_components);
    };
    // A later conditional jump of the same fully timed run may read the
    // writer w's flags as well: every flag it reads is one w wrote, its
    // taken way leaves cheaply, and only moves between registers (which
    // keep the host's flags) and such jumps come between (gcc's three-way
    // `cmp al,4 / je / mov edx,edi / ja`, a switch's tree of compares).
    const auto rereads = [&](uint32_t w, uint32_t m) {
        if (p.timed_member.empty() || m - w >= 8 || p.timed_member[w] != 1 || !is_jcc(m) || p.timed_member[m] != 2 ||
            p.timed_hammock[m] || (flag_uses[m].read & ~flag_uses[w].written) || !leaves_cheaply(m))
            return false;
        for (uint32_t j = w + 1; j < m; ++j) {
            const EntryForm jf = FormOf(entries[first + j]);
            const bool move = p.timed_member[j] == 1 && !flag_uses[j].read && !flag_uses[j].written &&
                              BlockTranslator(entry_paths[first + j]) == BlockTranslator::kCachedForm && !jf.memory &&
                              ((jf.opcode >= 0x88 && jf.opcode <= 0x8B) || (jf.opcode & 0xF0) == 0xB0);
            const bool jump = is_jcc(j) && p.timed_member[j] == 2 && !p.timed_hammock[j] &&
                              !(flag_uses[j].read & ~flag_uses[w].written) && leaves_cheaply(j);
            if (!move && !jump) return false;
        }
        return true;
    };
    // (Only where the flags of the member before are all written again past
    // the jump before anything reads them but such jumps: where they reach
    // another reader or the block's end, that way out would work them out
    // from the slot on every pass, which costs more than their merge.)
    const auto unread_past = [&](uint32_t k) {
        uint32_t pending = flag_uses[k - 1].written;
        for (uint32_t m = k + 1; m < n && pending; ++m) {
            if ((flag_uses[m].read & pending) && !(host_flag_rereads && rereads(k - 1, m))) return false;
            pending &= ~flag_uses[m].written;
        }
        return pending == 0;
    };
    for (uint32_t k = 1; k < n; ++k) {
        const DecodeCacheEntry& jump = entries[first + k];
        const uint8_t op = FormOf(jump).opcode;
        const bool near_jcc = loop == kLoopFullyTimed &&
                              BlockTranslator(entry_paths[first + k]) == BlockTranslator::kControlForm &&
                              IsControlTransfer(jump) && flag_uses[k].written == 0 && flag_uses[k].read != 0;
        if ((op < 0x70 || op > 0x7F) && !near_jcc) continue;
        // (XLAT and a single string form, members of such a run, leave no
        // host flags of theirs.)
        const DecodeCacheEntry& writer = entries[first + k - 1];
        const bool pentium = !p.pentium_member.empty() && p.pentium_member[k - 1] == 1 && !TranslatesByTable(writer) &&
                             !IsStringForm(writer) &&
                             (PentiumRunInnerBranch(p.pentium_member[k]) || p.pentium_member[k] == kPentiumRunClosing);
        const uint8_t writer_kind = p.timed_member.empty() ? 0 : p.timed_member[k - 1];
        const uint8_t jump_kind = p.timed_member.empty() ? 0 : p.timed_member[k];
        // (A hammock's taken way goes on in its run: it pays wherever taken.)
        const bool before_made = (!near_jcc && !jump.target_components) || p.timed_hammock[k];
        const bool timed = writer_kind == 1 && jump_kind == 2 &&
                           (before_made || (host_flag_taken_ways && taken_in_line(k) && unread_past(k)));
        if (host_flag_jumps && timed && !before_made)
            ++(near_jcc ? timed_run_near_host_branches : timed_run_taken_host_branches);
        const bool from_slot = host_flag_jumps && jump_kind != 0 &&
                               ((writer_kind == 1 && jump_kind == 4) ||
                                (writer_kind == 3 && (jump_kind == 2 || jump_kind == 4) && !IsStringForm(writer) &&
                                 BlockTranslator(entry_paths[first + k - 1]) == BlockTranslator::kCachedForm));
        if (from_slot && flag_uses[k - 1].op < HostEmitter::kShiftFlags) ++timed_run_slot_flag_jumps;
        host_branch[k] = uint8_t(host_flag_jumps && (pentium || timed || (from_slot && !near_jcc)));
        // A jump after such a one, on the same writer's flags, branches on
        // them too (the emitter checks they still hold them, else reads
        // EFLAGS with the writer's flags worked out first).
        if ((host_branch[k] && flag_uses[k - 1].written) || !host_flag_jumps || !host_flag_taken_ways ||
            !host_flag_rereads)
            continue;
        uint32_t w = k - 1;
        while (w > 0 && k - w < 8 && (flag_uses[w].written == 0 || (is_jcc(w) && host_branch[w]))) --w;
        if (w + 1 < k && host_branch[w + 1] == 1 && is_jcc(w + 1) && rereads(w, k)) {
            host_branch[k] = uint8_t(k - w);
            for (uint32_t j = w + 1; j < k; ++j) p.keeps_host_flags[j] = uint8_t(is_jcc(j));
            ++timed_run_reread_host_branches;
        }
    }
    // A block whose last jump goes back to its start, with no quick version
    // and no inner loop: every way back lands on the checked version's
    // start or its runs' (after the entry's clearing of the mark). (One
    // whose jump leads elsewhere would only pay for the mark.)
    const DecodeCacheEntry& last = entries[first + (n ? n - 1 : 0)];
    const uint8_t last_op = FormOf(last).opcode;
    // (In the Pentium loop a LOOP back to the start closes such a block too:
    // it takes no flag, so the loop's flags go round as a jump's do.)
    const bool end_loops =
        n && ((IsJump(last_op) && ((cpu.eip + p.last_end + last.displacement) & last.address_mask) == cpu.eip) ||
              (loop == kLoopPentiumTimed && last_op == 0xE2 && flag_uses[n - 1].read == 0 &&
               ControlFormLoopsTo(last, cpu.eip + p.offset_of[n - 1], cpu.eip)));
    // (An inner loop's closing jump that ends the block is such a jump.)
    const bool inner = p.loop_back != kNone && p.loop_back + 1 < n;
    const bool carries = n && !p.quick && !inner && end_loops && !IsInterpretedForm(last);
    // The jump closing an inner loop goes back to the start as well, and
    // its flags go round the same way, where no way from the block's end
    // comes back to the start (the mark would outlive the loop's slots
    // there).
    // In the Pentium loop the block's end may jump back to the start too,
    // by a short jump whose taken way comes to the start through the
    // block's end alone (EmitExits): that way owes every flag and clears
    // the mark, so the start's exits find the flags wherever the way that
    // came left them. (Not a block ending in a copy of its tail, whose
    // jump back goes into the first run.)
    const bool end_clears = loop == kLoopPentiumTimed && inner && end_loops && !p.quick && IsJump(last_op) &&
                            !ControlFormMayLoop(last) && !IsInterpretedForm(last) && p.tail_jump == kNone &&
                            inner_end_clears;
    // (Nor where a later jump back to the start leaves by its exit for the
    // block's entry, unless jump_back_carries: the entry clears the mark.)
    const bool inner_carries =
        inner &&
        ((!end_loops && !ControlFormMayLoop(last) && (p.jump_back == kNone || jump_back_carries)) || end_clears);
    // Its closing JMP through its cached handler reads no flag: what the
    // end owes its exits then recompute.
    if (carries && last_op == 0xEB && BlockTranslator(entry_paths[first + n - 1]) == BlockTranslator::kCachedForm &&
        !IsControlForm(last))
        flag_uses[n - 1] = {0, 0, 0xFF, 0};
    // A Pentium or fully timed 486 loop ending in a copy of its tail (whose
    // forward jump's way in works every flag out): both of its closing jumps
    // go back to the start, so the flags the loop's end owes go round from
    // either (a shift's before its jump stays the host's to branch on). The
    // 486 loop's run ends in the loop's own jump, whose ways leave after it
    // owing what the loop's end owes (SetExitFlagsAfter), and the copy's run
    // starts owing nothing, as the forward jump's way into it requires.
    if ((loop == kLoopPentiumTimed || loop == kLoopFullyTimed) && inner && end_loops && !p.quick &&
        p.tail_from == p.loop_back + 1 && p.tail_jump != kNone && tail_copy_flags && !IsInterpretedForm(last) &&
        PlanTailCopyFlags(flag_uses.data(), n, p.InRun(&p.r.flag_operands[0]), p.flag_plan, host_branch.data(),
                          p.InRun(&p.r.loop_flags), p.tail_from, p.tail_jump)) {
        ++tail_copies_carrying_flags;
        return;
    }
    PlanBlockFlags(flag_uses.data(), n, p.InRun(&p.r.flag_operands[0]), p.flag_plan, host_branch.data(),
                   carries || inner_carries ? p.InRun(&p.r.loop_flags) : 0, inner ? p.loop_back + 1 : 0, end_clears);
}

// How a member of a straight run leaves (UnseenSaves): crossing, whether a
// check of the next page's bytes comes before it; native, whether the run
// emits it through EmitNative. The register forms of the own forms'
// shifts and rotates by a constant or through carry by one and multiplies
// have no exit either (one by CL reads the slots of what it leaves by a
// count of 0); a shift by a constant and a multiply leave their save out
// as EmitNative's do (UnseenOwnSave).
RunMemberExits RunExitsOf(const DecodeCacheEntry& e, bool crossing, bool native) {
    if (crossing) return RunMemberExits::kSome;
    if (native) return RunMemberExits::kNoneOwn;
    if (e.segment < 6 || !IsOwnForm(e) || IsStringForm(e) || IsX87Form(e)) return RunMemberExits::kSome;
    const ArithInline a = ArithFormInline(e);
    if (a.kind == ArithInline::kShiftConstant || a.kind == ArithInline::kMultiplyInto ||
        a.kind == ArithInline::kMultiply)
        return RunMemberExits::kNoneOwn;
    return a.kind == ArithInline::kRotateCarryOne ? RunMemberExits::kNone : RunMemberExits::kSome;
}

// Whether member k of a Pentium run at i (count members), a memory form,
// may leave its flag slot to the taken way of the conditional jump after it
// (HostEmitter::SaveOnTakenWay): its flags are left to the exits, and
// owed no further than members after that jump that have no exit, all
// within the run, so that no way but that jump's taken one reads them.
bool TakenWaySaveFits(const BlockFlagPlan& plan, bool branch_after, const std::vector<RunMemberExits>& exits,
                      uint32_t i, uint32_t count, uint32_t k) {
    if (plan.save_offset[k] < 0 || plan.compute[k] || k + 2 >= i + count || !branch_after) return false;
    const uint32_t until = plan.owed_until[k];
    if (until < k + 2 || until >= i + count) return false;
    for (uint32_t j = k + 2; j <= until; ++j)
        if (exits[j - i] == RunMemberExits::kSome) return false;
    return true;
}

// Whether a form the block decodes itself may join a 386 run of register
// forms: one the run's charge covers as the facts charge would, so it
// touches no memory, calls nothing and cannot leave (the run has taken its
// whole charge before it), and counts the entry's cycles (the run's memo
// works out the fetch from them), or a count fixed where it is compiled:
// IMUL by an immediate adds its multiplier's steps (BusRunMoreCount), not
// a multiply by a register or a bit scan, whose entries hold a base count
// below what the multiplier or the bit found adds.
namespace {
uint32_t BusRunMoreCount(const DecodeCacheEntry& e) {
    if (!IsOwnForm(e)) return 0;
    const ArithInline a = ArithFormInline(e);
    return a.kind == ArithInline::kMultiplyInto && a.by_immediate
               ? interp::MultiplyCycles(a.immediate, a.bytes * 8u, true)
               : 0;
}

// Whether a read may lead such a run: emitted with its charge last and
// counting its entry's cycles, as the cache's memory forms the block
// translates, the plain forms it decodes itself (no routine, no in-line
// arithmetic, no segment load) and a PUSH of a register are.
bool BusRunLeadForm(const Cpu& cpu, const DecodeCacheEntry& e, BlockTranslator path) {
    const EntryForm f = FormOf(e);
    if (path == BlockTranslator::kCachedForm) return MemoryNative(e, f) && !IsStackForm(e) && !IsJump(f.opcode);
    if (path == BlockTranslator::kStackForm) return f.opcode >= 0x50 && f.opcode <= 0x57;
    if (path != BlockTranslator::kOwnForm || !IsOwnForm(e) || IsInlineForm(e) || e.segment >= 6 || IsStringForm(e) ||
        IsX87Form(e) || IsInterpretedForm(e) || IsFarTransfer(e))
        return false;
    if (LoadsSegment(e) || OpensShadow(e) || SegmentFormPushes(e) || f.opcode == 0x8E || f.opcode == 0x8C) return false;
    return ArithFormInline(e).kind == ArithInline::kNone && !RoutineOf(cpu, e);
}

bool BusRunOwnForm(const Cpu& cpu, const DecodeCacheEntry& e, BlockTranslator path) {
    if ((path != BlockTranslator::kOwnForm && path != BlockTranslator::kArithForm) || !IsOwnForm(e) ||
        IsInlineForm(e) || e.segment < 6)
        return false;
    const uint8_t op = FormOf(e).opcode;
    if (op == 0x8C || op == 0x8E || SegmentFormPushes(e)) return false;
    const ArithInline a = ArithFormInline(e);
    if (a.kind == ArithInline::kNone) return !RoutineOf(cpu, e);
    return a.kind != ArithInline::kDivide && a.kind != ArithInline::kMultiply && a.kind != ArithInline::kBitScan &&
           (a.kind != ArithInline::kMultiplyInto || a.by_immediate);
}
}  // namespace

// How the checked version charges each instruction after it, and which
// straight runs it charges at once.
// Whether instruction i, a near CALL or RET (or with computed a JMP through
// a register or memory), may end a 486 timed run: charged from its facts in
// line, one plain access of its slot or operand, all on the block's page.
bool Dynarec::TransferEndsTimedRun(const CompilePlan& p, uint32_t i, bool computed) const {
    const DecodeCacheEntry& e = entries[p.first + i];
    const EntryForm f = FormOf(e);
    const CompilePlan::ChargeDecision& d = p.decisions[i];
    const BlockTranslator path = BlockTranslator(entry_paths[p.first + i]);
    const bool ret =
        path == BlockTranslator::kStackForm && d.charge == p.stack_charge && d.site.stack &&
        ((f.opcode == 0xC3 && d.site.access_class == 12) || (f.opcode == 0xE8 && d.site.access_class == 11));
    const bool through = computed && IsIndirectTransfer(e) && e.reg == 4 && d.charge == p.facts_charge &&
                         !d.site.stack && (e.segment < 6 ? d.site.access_class == 12 : d.site.access_class == 13);
    const bool plain_access = d.site.pieces <= 1 && d.site.bytes <= 1 && !d.site.misalign_odd && !d.site.second_base &&
                              !d.site.count_table && !d.site.operand_count && !d.site.handler_count &&
                              !d.site.state_check;
    return (ret || through) && d.inline_charge && d.site.fetch && !d.site.next_page && !d.site.branch && plain_access &&
           !Crosses(p.first + i) && !p.shadow_forms[i];
}

void Dynarec::PlanChargeRuns(Cpu& cpu, DynarecBlock& b, CompilePlan& p) {
    const uint32_t first = p.first;
    const uint32_t n = p.n;
    const uint32_t limit_offset = p.limit_offset;
    const uint32_t base_offset = p.base_offset;
    const uint32_t step_start_offset = p.step_start_offset;
    const uint32_t slice_offset = p.slice_offset;
    const void* const facts_charge = p.facts_charge;
    const void* const stack_charge = p.stack_charge;
    const void* const loop_charge = p.loop_charge;
    const void* const string_charge = cpu.timing ? StringFactsChargeFor(loop) : nullptr;
    const void* const multiply_charge = cpu.timing ? MultiplyFactsChargeFor(loop) : nullptr;
    const void* const scan_charge = cpu.timing ? ScanFactsChargeFor(loop) : nullptr;
    const void* const setcc_charge = cpu.timing ? SetccFactsChargeFor(loop) : nullptr;
    const HostEmitter::PentiumMemo& memo = p.memo;
    const uint8_t* const shadow_forms = p.shadow_forms;
    std::vector<CompilePlan::ChargeDecision>& decisions = p.decisions;
    std::vector<uint8_t>& run_member = p.run_member;
    std::vector<uint8_t>& pentium_member = p.pentium_member;
    std::vector<uint8_t>& timed_member = p.timed_member;
    p.inline_layout = cpu.timing ? InlineChargeLayoutOf(cpu, p.r) : HostEmitter::InlineChargeLayout{};
    p.inline_layout.paging_off = compile_flat;
    p.inline_layout.checks_stamp = cpu.timing ? FieldOffset(cpu, &cpu.run_checks_stamp) : 0;
    p.inline_layout.plain_ram_limit = compile_flat && compile_direct_ram ? compile_plain_limit : 0;
    p.inline_layout.plain_high_limit = p.inline_layout.plain_ram_limit ? compile_high_plain_limit : 0;
    for (unsigned c = 0; cpu.timing && c < 4; ++c)
        p.inline_layout.plain_waits[c] = cpu.timing->run_access_waits[c][PAGE_KIND_DRAM];
    // The 386 loop charges straight runs of register forms at once: the
    // cache's, and those the block decodes itself (the 66h/67h forms of
    // 16-bit code) that count the entry's cycles and cannot leave.
    // A read may lead such a run in a block made with paging off: the run's
    // check then comes after it has run, and keys on its operand. So may a
    // form across the page's end join one there (charged from its facts:
    // both pages plain memory when the block was made): the run's memo works
    // out its fetch from the next page as its own charge does, under the
    // map generation it keeps, and the block's bytes on that page are
    // compared before the run (EmitBusRun).
    p.run_member.assign(n, 0);
    p.run_lead.assign(n, 0);
    for (uint32_t i = 0; loop == kLoopBusTimed && facts_charge && charge_bus_runs && i < n; ++i) {
        const DecodeCacheEntry& e = entries[first + i];
        const EntryForm f = FormOf(e);
        const BlockTranslator path = BlockTranslator(entry_paths[first + i]);
        const DecodeTimingFacts& d = entry_facts[first + i];
        const bool cached = path == BlockTranslator::kCachedForm && !MemoryNative(e, f) && FlagsOf(f, e).native;
        const bool plain = p.charges[i] == facts_charge && (!Crosses(first + i) || compile_flat) && !p.shadow_forms[i];
        run_member[i] =
            plain && (cached || BusRunOwnForm(cpu, e, path)) && BusRunMember(e, d.kind, d.access_class, true);
        // (A PUSH of a register, charged as a stack form, may lead as well.)
        const bool charged = plain || (p.charges[i] == stack_charge && path == BlockTranslator::kStackForm &&
                                       !Crosses(first + i) && !p.shadow_forms[i]);
        p.run_lead[i] = charged && bus_run_leads_on && compile_flat && p.check && !ChecksNextPage(first + i) &&
                        BusRunLead(d.kind, d.access_class, d.access_width) && BusRunLeadForm(cpu, e, path);
    }
    // How each instruction is charged after it, worked out before any is
    // emitted: the Pentium runs below look ahead at their members' charges.
    p.decisions.assign(n, CompilePlan::ChargeDecision{});
    for (uint32_t i = 0; i < n; ++i) {
        DecodeCacheEntry& e = entries[first + i];
        CompilePlan::ChargeDecision& d = decisions[i];
        uint32_t offset = p.offset_of[i];
        const void* const charge = d.charge = p.charges[i];
        // The 386 loop's memo of the entry may hold another instruction's
        // charges (entries are reused after a flush).
        if (loop == kLoopBusTimed && charge &&
            (charge == facts_charge || charge == stack_charge || charge == loop_charge))
            bus_charges[first + i] = BusChargeMemo{};
        if (Crosses(first + i)) {
            // Charged by its call (PlanCharges), in none of the other loops'
            // runs. The Pentium loop never caches it (its bytes leave the
            // fetch window), so charges it through the full accounting; a
            // cached form whose count is a plain table value gets there
            // exactly what its pairing facts give (the run loop enters a
            // block with nothing carried, and the crossing check leaves it
            // for a walk), so it is charged from them as one on its page is,
            // without the pipeline record before it, and may close a run.
            // The 486 loops' facts charge of one compiled with paging off is
            // emitted in line: the code's lines are known, and the next
            // page's kind is read at a fixed place.
            d.inline_charge = charge && charge == facts_charge &&
                              (loop == kLoopFullyTimed || loop == kLoopCycleTimed) &&
                              InlineChargeSiteFor(cpu, loop == kLoopFullyTimed, entry_facts[first + i],
                                                  b.linear + offset, e.length, e.segment, false, &d.site);
            offset += e.length;
            d.next_offset = offset;
            d.call = charge;
            // So is a form the block decodes itself or a stack form with
            // such facts (as it is on its page: AddPentiumFacts).
            const BlockTranslator crossing_path = BlockTranslator(entry_paths[first + i]);
            const bool facts = loop == kLoopPentiumTimed && cpu.timing && charge &&
                               (crossing_path == BlockTranslator::kCachedForm    ? PentiumFactsOfDecoded(cpu, e)
                                : crossing_path != BlockTranslator::kInterpreted ? AddPentiumFacts(cpu, e)
                                                                                 : false);
            if (facts) ++pentium_crossing_folded;
            d.pentium_record = loop == kLoopPentiumTimed && !facts;
            // The 386 loop's charge from its facts is taken in line as on
            // one page: the next page's kind is under the map generation the
            // memo keeps.
            d.bus_charge =
                loop == kLoopBusTimed && charge && charge == facts_charge && compile_flat &&
                BusChargeSiteFor(cpu, entry_facts[first + i], e, false, &bus_charges[first + i], &d.bus_site);
            continue;
        }
        d.inline_charge = charge &&
                          (charge == facts_charge || charge == stack_charge || charge == loop_charge ||
                           charge == multiply_charge || charge == scan_charge || charge == setcc_charge) &&
                          (loop == kLoopFullyTimed || loop == kLoopCycleTimed) &&
                          InlineChargeSiteFor(cpu, loop == kLoopFullyTimed, entry_facts[first + i], b.linear + offset,
                                              e.length, e.segment, charge == stack_charge, &d.site);
        // RET imm16's slot lies below the bytes it released as well.
        if (d.inline_charge && d.site.stack) d.site.stack_back += StackBytesReleased(e);
        // An x87 form: the count its routine made, its operand's pieces.
        if (!d.inline_charge && charge && charge == p.charge && IsX87Form(e) &&
            (loop == kLoopFullyTimed || loop == kLoopCycleTimed))
            d.inline_charge = X87ChargeSiteFor(cpu, loop == kLoopFullyTimed, e, b.linear + offset, e.length, &d.site);
        // The 386 loop's charges of memory, stack and register forms from
        // their facts, in line from the last charge they took (paging off).
        d.bus_charge = loop == kLoopBusTimed && charge &&
                       (charge == facts_charge || charge == stack_charge || charge == loop_charge ||
                        charge == reinterpret_cast<const void*>(&BusStringCharge)) &&
                       compile_flat &&
                       BusChargeSiteFor(cpu, entry_facts[first + i], e, charge == stack_charge, &bus_charges[first + i],
                                        &d.bus_site);
        // An x87 form's, from the whole charge its call kept.
        if (loop == kLoopBusTimed && charge && charge == reinterpret_cast<const void*>(&X87BusCharge) && compile_flat)
            d.bus_charge = X87BusChargeSiteFor(cpu, entry_facts[first + i], e, &bus_charges[first + i], &d.bus_site);
        // A multiply adds the count by its multiplier, which it notes itself.
        if (d.inline_charge && charge == multiply_charge) d.site.operand_count = MultiplierCountOffset();
        // A SETcc of a register counts by its condition's outcome, which
        // the byte it set tells: not a branch, its jump never taken.
        if (d.inline_charge && charge == setcc_charge) {
            d.inline_charge = d.site.branch && d.site.access_class == 0;
            d.site.branch = false;
            d.site.set_outcome = true;
            d.site.set_byte = RegisterOffset(cpu, e.rm, 1);
            d.site.set_extra = int32_t(d.site.taken) - int32_t(d.site.base);
        }
        // A scan adds the count by the bit it found, which its handler's count tells.
        if (d.inline_charge && charge == scan_charge) {
            d.site.count_table = BitScanCountTable486(e);
            d.site.count_bias = e.cycles - 10;
        }
        // A single LODS or STOS: its one access in line.
        if (charge && charge == string_charge) {
            uint8_t dd[16];
            std::memcpy(dd, e.decoded, 16);
            d.inline_charge = StringElementSiteFor(cpu, loop == kLoopFullyTimed, entry_facts[first + i], dd[8],
                                                   (dd[8] & 1) ? dd[0] : 1u, dd[2] < 6 ? dd[2] : unsigned(SEG_DS),
                                                   b.linear + offset, e.length, &d.site);
        }
        // LES, LDS, PUSH of memory and POP to memory: their two accesses
        // in line.
        if (charge && charge == TwoAccessChargeFor(loop) && (loop == kLoopFullyTimed || loop == kLoopCycleTimed) &&
            (d.inline_charge =
                 TwoAccessSiteFor(cpu, loop == kLoopFullyTimed, entry_facts[first + i], e, b.linear + offset, &d.site)))
            ++two_access_charges_in_line;
        offset += e.length;
        d.next_offset = offset;
        // LOOP and JCXZ count the same either way: where they went tells.
        if (d.inline_charge && charge == loop_charge) {
            d.site.taken_by_eip = true;
            d.site.fall_through = cpu.eip + offset;
        }
        if (d.bus_charge && charge == loop_charge) d.bus_site.fall_through = cpu.eip + offset;
        // A Pentium control form whose charge the block works out itself.
        const bool pentium_control = d.pentium_control =
            charge && loop == kLoopPentiumTimed && IsControlForm(e) &&
            (pentium_controls[first + i] = PentiumControlFactsOf(cpu, e)).kind;
        if (pentium_control) ++pentium_controls_folded;
        const bool translated = BlockTranslator(entry_paths[first + i]) != BlockTranslator::kInterpreted;
        const bool pentium_facts = loop == kLoopPentiumTimed && cpu.timing && translated && AddPentiumFacts(cpu, e);
        // Another form the accounting would charge afresh each time, with a
        // count the decoded instruction fixes (among the control forms, the
        // far transfers and those that go on at the next instruction: XLAT,
        // PUSH of a segment register, LEAVE, PUSHA, POPA, BSWAP).
        const bool pentium_fixed = charge && loop == kLoopPentiumTimed && translated && !pentium_facts &&
                                   !(e.key & kDecodeKeyPentium) && (!IsControlTransfer(e) || IsFarTransfer(e)) &&
                                   IsOrdinaryForm(e) &&
                                   (pentium_controls[first + i] = PentiumFixedFactsOf(cpu, e)).kind;
        if (pentium_fixed) {
            pentium_controls[first + i].keeps_operand = KeepsOperandAddress(e);
            ++pentium_fixed_folded;
        }
        // Such a form charged from its entry needs no pipeline record before
        // it; a control form is, when it went the way its entry's cycles are for.
        d.control_way = pentium_control ? PentiumControlFactsToEntry(pentium_controls[first + i], e) : -2;
        d.pentium_entry =
            d.control_way != -2 || (pentium_fixed && PentiumFixedFactsToEntry(pentium_controls[first + i], e));
        d.x87_wait = d.control_way == -2 && d.pentium_entry && pentium_controls[first + i].fpu_wait;
        d.x87_busy = d.x87_wait && pentium_controls[first + i].fpu_busy[3];
        d.call = d.control_way != -2 ? reinterpret_cast<const void*>(&PentiumControlEntryCharge)
                 : pentium_control   ? reinterpret_cast<const void*>(&PentiumControlCharge)
                 : d.x87_wait        ? reinterpret_cast<const void*>(&PentiumX87EntryCharge)
                 : d.pentium_entry   ? reinterpret_cast<const void*>(&PentiumFixedEntryCharge)
                 : pentium_fixed     ? reinterpret_cast<const void*>(&PentiumFixedCharge)
                                     : charge;
        d.pentium_record = loop == kLoopPentiumTimed && !pentium_facts && !d.pentium_entry;
    }
    // the charge call.
    p.pentium_member.assign(n, 0);
    for (uint32_t i = 0; loop == kLoopPentiumTimed && cpu.timing && i < n; ++i) {
        const DecodeCacheEntry& e = entries[first + i];
        const EntryForm f = FormOf(e);
        const CompilePlan::ChargeDecision& d = decisions[i];
        const BlockTranslator path = BlockTranslator(entry_paths[first + i]);
        const bool memo_charge =
            d.call && !d.inline_charge &&
            (d.pentium_entry ? d.control_way == -2 : ((e.key & kDecodeKeyPentium) && !e.pentium_branch));
        // (A stack form without its pairing facts starts a pipeline record
        // before it.) The forms blocks decode themselves that run in line,
        // not through a routine, and neither load nor store a segment
        // register nor open the interrupt window, are charged so too.
        const bool in_line = IsOwnForm(e) && ArithFormInline(e).kind != ArithInline::kNone;
        // A multiply or divide in line whose count the decoded instruction
        // fixes is charged from its entry as the cache's forms are.
        const bool fixed_in_line = d.pentium_entry && in_line && d.control_way == -2 && !d.x87_wait;
        const bool own = (path == BlockTranslator::kOwnForm || path == BlockTranslator::kArithForm) &&
                         (!d.pentium_entry || fixed_in_line) && !IsInlineForm(e) && (in_line || !RoutineOf(cpu, e)) &&
                         !LoadsSegment(e) && !PushesSegment(e) && !SegmentFormPushes(e) && f.opcode != 0xFA &&
                         f.opcode != 0xFB;
        // (MOV r/m,Sreg stores or moves the selector as a plain move does.)
        // The segment loads blocks run in line outside protected mode, which
        // leave there before anything changed: POP ES, DS, FS or GS, LES and
        // LDS charged from their entries, and MOV Sreg (SS's goes through its
        // routine) from the cache's facts. (A load from a register opens the
        // interrupt shadow: the form in it is no member, and ends the run.)
        unsigned loaded;
        const bool segment_load =
            (path == BlockTranslator::kSegmentForm || path == BlockTranslator::kArithForm) &&
            (d.pentium_entry ? d.control_way == -2 && !d.x87_wait &&
                                   (SegmentFormPopsInLine(cpu, e, &loaded) || FarPointerLoadsInLine(cpu, e, &loaded))
                             : IsOwnForm(e) && f.opcode == 0x8E && e.reg != SEG_SS && cpu.mode != CPU_MODE_PROTECTED &&
                                   !RoutineOf(cpu, e));
        // A CALL or RET charged from its entry (its count is the table's
        // either way): one that ends the block is the run's last member,
        // the block's exit after the run's charge; a CALL the block follows
        // into its routine and the RET back from it are members the run
        // goes on after, the RET leaving it (charged to the RET) when it
        // returned elsewhere.
        const bool ends_block = (f.opcode == 0xE8 || f.opcode == 0xC3) && (i + 1 == n || p.joined) && d.pentium_entry &&
                                d.control_way == -2 && !d.x87_wait;
        // XLAT and a single string form charged from their entries: each
        // reads or writes its element or leaves before it, changing nothing.
        const bool table = path == BlockTranslator::kControlForm && TranslatesByTable(e) && d.pentium_entry;
        // PUSH Sreg charged from its entry: pushed as PUSH r16 pushes a register.
        unsigned pushed;
        const bool selector_push = path == BlockTranslator::kControlForm && ControlFormPushesSelector(e, &pushed) &&
                                   d.pentium_entry && d.control_way == -2 && !d.x87_wait;
        const bool string = path == BlockTranslator::kStringForm && IsStringForm(e) && d.pentium_entry;
        const bool form = (path == BlockTranslator::kCachedForm &&
                           (MemoryNative(e, f) || (FlagsOf(f, e).native && !IsJump(f.opcode)))) ||
                          table || string ||
                          (path == BlockTranslator::kStackForm && !d.pentium_record && !PopsSegment(e) &&
                           (f.opcode <= 0x5F || f.opcode == 0x68 || f.opcode == 0x6A || ends_block)) ||
                          own || segment_load || selector_push;
        // (A bit scan's count changes with its operand: never a member.)
        pentium_member[i] = memo_charge && form && !IsControlTransfer(e) && !IsX87Form(e) && !shadow_forms[i] &&
                            (!Crosses(first + i) || (e.key & kDecodeKeyPentium)) &&
                            !(d.pentium_entry && pentium_controls[first + i].scan);
        // An x87 form charged from its entry's pairing memo, the unit's
        // wait aside: in a run that starts with the unit idle it waits
        // nothing, unless a form of the run left the unit busy (the
        // divisions and FSQRT, which stay out).
        const PentiumControlFacts& x87 = pentium_controls[first + i];
        if (IsX87Form(e) && d.pentium_entry && d.control_way == -2 && !d.inline_charge && !shadow_forms[i] &&
            !(x87.fpu_busy[0] | x87.fpu_busy[1] | x87.fpu_busy[2] | x87.fpu_busy[3]))
            pentium_member[i] = kPentiumRunX87;
        // A short conditional jump of the cache's inside the block (taken,
        // it leaves the block) whose way EIP tells: a member the run goes
        // on past when it is not taken (kPentiumRunBranch); one the block
        // goes on at the target of, a member the run goes on past when it
        // is taken (kPentiumRunAlong).
        // (Not one the block counts.)
        const uint32_t next = cpu.eip + d.next_offset;
        const bool inner_branch = path == BlockTranslator::kCachedForm && f.opcode >= 0x70 && f.opcode <= 0x7F &&
                                  i + 1 < n && d.call && !d.inline_charge && !d.pentium_entry &&
                                  (e.key & kDecodeKeyPentium) && e.pentium_branch && !e.memory_accesses &&
                                  IsCachedShortJump(e, f.opcode) && !shadow_forms[i] &&
                                  ((next + e.displacement) & e.address_mask) != next && next <= e.address_mask;
        if (inner_branch && uint32_t(p.offset_of[i + 1]) == d.next_offset)
            pentium_member[i] |= kPentiumRunBranch;
        else if (inner_branch && runs_along_jumps &&
                 cpu.eip + uint32_t(int32_t(p.offset_of[i + 1])) == ((next + e.displacement) & e.address_mask))
            pentium_member[i] |= kPentiumRunAlong;
        // So is a near Jcc charged from its facts either way, as a LOOP
        // closing a run is (paging off: nothing in the run walks for a
        // page, whose cycles the one by one way would carry to it): gcc's
        // jumps over more than 127 bytes, C32TOK's `cmp al,4 / je / mov
        // edx,edi / ja`.
        int near_condition = -1;
        uint32_t near_displacement = 0, near_mask = 0;
        if (path == BlockTranslator::kControlForm && compile_flat && i + 1 < n && !Crosses(first + i) &&
            !shadow_forms[i] && d.pentium_control && d.pentium_entry && d.control_way >= 0 && !d.inline_charge &&
            !d.x87_wait && pentium_controls[first + i].kind == PentiumControlFacts::kBranch &&
            NearJumpFacts(e, &near_condition, &near_displacement, &near_mask) && near_condition >= 0 &&
            uint32_t(p.offset_of[i + 1]) == d.next_offset && ((next + near_displacement) & near_mask) != next &&
            next <= near_mask)
            pentium_member[i] = kPentiumRunBranch;
        // The short jump that closes the block: the run takes it too, taken
        // or not.
        // (So does the jump closing an inner loop, which ends its run.)
        HostEmitter::ShortJump back;
        if (i == p.loop_back) pentium_member[i] = 0;
        // A JMP through a register or memory that ends the block (a
        // dispatch's jump through its table): its one way is the one its
        // entry's pairing facts are for, so its charge is the pairing
        // charge alone, as the cache's forms'. The run's last member, its
        // read and limit compare leaving before it ran, the computed exit
        // after the run's settle; the run charges it with the members
        // before it rather than settling them and charging it apart.
        if (i + 1 == n && path == BlockTranslator::kControlForm && IsIndirectTransfer(e) && e.reg == 4 && d.call &&
            !d.inline_charge && d.pentium_entry && d.control_way == -1 && !d.x87_wait && !Crosses(first + i) &&
            !shadow_forms[i])
            pentium_member[i] = 1;
        if ((i + 1 == n || i == p.loop_back) && !Crosses(first + i) && path == BlockTranslator::kCachedForm &&
            IsCachedShortJump(e, f.opcode) && d.call && !d.inline_charge && !d.pentium_entry &&
            (e.key & kDecodeKeyPentium) && !e.memory_accesses && !shadow_forms[i]) {
            const bool last = i + 1 == n;
            if (LoopJump(cpu, e, f, cpu.eip, back) && (e.pentium_branch || f.opcode == 0xEB))
                pentium_member[i] = kPentiumRunClosing;
            else if (last && f.opcode == 0xEB && !e.pentium_branch)
                pentium_member[i] = kPentiumRunJump;
            else if (last && e.pentium_branch && ((next + e.displacement) & e.address_mask) != next &&
                     next <= e.address_mask)
                pentium_member[i] = kPentiumRunClosing;
        }
        // A near Jcc elsewhere ending the block, charged from its facts: the
        // run's last member the same way (C32TOK's `cmp byte [eax+30000h],4 /
        // lea ebp,[eax+30000h] / jne`).
        if (i + 1 == n && path == BlockTranslator::kControlForm && compile_flat && !Crosses(first + i) &&
            !shadow_forms[i] && d.pentium_control && d.pentium_entry && d.control_way >= 0 && !d.inline_charge &&
            !d.x87_wait && pentium_controls[first + i].kind == PentiumControlFacts::kBranch &&
            NearJumpFacts(e, &near_condition, &near_displacement, &near_mask) && near_condition >= 0 &&
            ((next + near_displacement) & near_mask) != next && ((next + near_displacement) & near_mask) != cpu.eip &&
            next <= near_mask)
            pentium_member[i] = kPentiumRunClosing;
        // A short jump the block follows back to code below (an
        // interpreter's handler back to its dispatch): a plain member as
        // well, the run going on at its target.
        if (i + 1 < n && !Crosses(first + i) && path == BlockTranslator::kCachedForm && IsFollowedJmp(f.opcode) &&
            p.offset_of[i + 1] < p.offset_of[i] && IsCachedShortJump(e, f.opcode) && d.call && !d.inline_charge &&
            !d.pentium_entry && (e.key & kDecodeKeyPentium) && !e.memory_accesses && !shadow_forms[i] &&
            !e.pentium_branch) {
            pentium_member[i] = kPentiumRunJump;
            ++pentium_run_jumps_back;
        }
        // A LOOP, LOOPE or LOOPNE closing the block (back to its start, or
        // elsewhere), charged from its entry: the run takes it too, its
        // count either way worked out from its facts. (Paging off: nothing
        // in the run then walks for a page, which the one by one way would
        // charge at the LOOP's other way.)
        int loop_condition = 0;
        unsigned loop_width = 0;
        uint32_t loop_displacement = 0, loop_mask = 0;
        if (i + 1 == n && !Crosses(first + i) && path == BlockTranslator::kControlForm && compile_flat &&
            d.pentium_control && d.pentium_entry && d.control_way >= 0 && !d.inline_charge && !shadow_forms[i] &&
            pentium_controls[first + i].kind == PentiumControlFacts::kLoop &&
            LoopForm(e, &loop_condition, &loop_width, &loop_displacement, &loop_mask))
            pentium_member[i] = kPentiumRunLoop;
    }
    p.pentium_run = {uint32_t(offsetof(PentiumRunMemo::Start, pair_in)),
                     uint32_t(offsetof(PentiumRunMemo::Start, interlock_in)),
                     uint32_t(offsetof(PentiumRunMemo::Start, charge)),
                     uint32_t(offsetof(PentiumRunMemo::Start, prefix_charge)),
                     uint32_t(offsetof(PentiumRunMemo::Start, pair_out)),
                     uint32_t(offsetof(PentiumRunMemo::Start, interlock_out)),
                     uint32_t(offsetof(PentiumRunMemo::Start, taken)),
                     uint32_t(sizeof(PentiumRunMemo::Taken)),
                     uint32_t(offsetof(PentiumRunMemo::Taken, before)),
                     uint32_t(offsetof(PentiumRunMemo::Taken, charge)),
                     uint32_t(offsetof(PentiumRunMemo::Taken, pair_out)),
                     uint32_t(offsetof(PentiumRunMemo::Taken, interlock_out)),
                     uint32_t(offsetof(PentiumRunMemo, earlier)),
                     p.InRun(&p.r.pentium_run_start),
                     FieldOffset(cpu, &cpu.pairing_state),
                     FieldOffset(cpu, &cpu.interlock_mask),
                     FieldOffset(cpu, &cpu.pentium_cycle_fraction),
                     slice_offset,
                     FieldOffset(cpu, &cpu.timing),
                     memo.memory_wait,
                     step_start_offset,
                     p.InRun(&p.r.pentium_run_count),
                     limit_offset,
                     base_offset,
                     cpu.timing ? cpu.timing->pentium_memory_wait : 0u,
                     uint32_t(offsetof(PentiumRunMemo::Taken, next)),
                     FieldOffset(cpu, &cpu.fetch.length),
                     uint32_t(offsetof(PentiumRunMemo, shadow)),
                     uint32_t(sizeof(PentiumRunMemo::Start)),
                     PentiumRunMemo::kBranches};
    // The fully timed loop's straight runs of register forms charged from
    // their timing facts inline (TimedRun): their charges are fixed but for
    // the first one's interlock while the code's lines are held.
    p.timed_member.assign(n, 0);
    for (uint32_t i = 0; loop == kLoopFullyTimed && cpu.timing && timed_runs && i < n; ++i) {
        const DecodeCacheEntry& e = entries[first + i];
        const EntryForm f = FormOf(e);
        const CompilePlan::ChargeDecision& d = decisions[i];
        const BlockTranslator path = BlockTranslator(entry_paths[first + i]);
        // The cache's register forms, and the forms blocks decode themselves
        // that touch no memory and call nothing (nothing in them can leave):
        // among those with a routine, the shifts and multiplies of registers
        // emitted in line (a division may leave).
        const bool register_form =
            path == BlockTranslator::kCachedForm && !MemoryNative(e, f) && FlagsOf(f, e).native && !IsJump(f.opcode);
        const ArithInline::Kind in_line = IsOwnForm(e) ? ArithFormInline(e).kind : ArithInline::kNone;
        const bool own_form =
            (path == BlockTranslator::kOwnForm || path == BlockTranslator::kArithForm) && !IsInlineForm(e) &&
            e.segment >= 6 &&
            (!RoutineOf(cpu, e) || (in_line != ArithInline::kNone && in_line != ArithInline::kDivide)) &&
            f.opcode != 0x8E;
        // A short conditional jump inside the block, as a register form when
        // not taken.
        // (Not one the block counts, nor one it goes on past at its target.)
        // So is a near one the block decodes itself (gcc's jumps over more
        // than 127 bytes, C32TOK's `cmp al,4 / je / mov edx,edi / ja`): its
        // charge site is the same facts', its condition and target its own.
        int near_condition = -1;
        uint32_t near_displacement = 0, near_mask = 0;
        const bool near_branch = path == BlockTranslator::kControlForm &&
                                 NearJumpFacts(e, &near_condition, &near_displacement, &near_mask) &&
                                 near_condition >= 0;
        const bool branch =
            ((path == BlockTranslator::kCachedForm && f.opcode >= 0x70 && f.opcode <= 0x7F) || near_branch) &&
            i + 1 < n && uint32_t(p.offset_of[i + 1]) == d.next_offset && d.site.branch &&
            (d.site.access_class == 0 || d.site.access_class == 14);
        const bool plain = d.site.access_class == 0 && !d.site.branch && (register_form || own_form);
        // A register form across the page's end, with paging off: the run
        // checks the next page's kind at its start and the block's bytes
        // there before the form, as the form's own charge and check do.
        const bool across = Crosses(first + i) || d.site.next_page;
        const bool charged_inline = d.inline_charge && d.charge == facts_charge && d.site.fetch && !d.site.stack &&
                                    !d.site.misalign && (!across || (plain && p.inline_layout.paging_off && b.flat));
        // (A form in an interrupt shadow counts it down after its charge.)
        timed_member[i] = uint8_t(!charged_inline || p.shadow_forms[i] ? 0 : plain ? 1 : branch && !across ? 2 : 0);
        // A SETcc of a register charged in line, whose count its outcome
        // tells: a register form whose step the run takes as the count when
        // its condition failed, the byte it set moving the noted start on by
        // the difference (TimedRunOutcome).
        if (d.inline_charge && d.charge == setcc_charge && d.site.set_outcome && own_form && d.site.fetch &&
            !d.site.stack && !d.site.misalign && !d.site.branch && d.site.access_class == 0 && !across &&
            !p.shadow_forms[i])
            timed_member[i] = 8;
        // So is a MUL or IMUL by a register charged in line, whose count by
        // its multiplier the multiply notes in the run record: its step the
        // facts' base, the noted count moving the start on, and its room the
        // most that count can be (the multiplier's width plus 10).
        if (d.inline_charge && d.charge == multiply_charge && d.site.operand_count && own_form && e.segment >= 6 &&
            d.site.fetch && !d.site.stack && !d.site.misalign && !d.site.branch && d.site.access_class == 0 &&
            !across && !p.shadow_forms[i]) {
            timed_member[i] = 8;
            decisions[i].site.set_extra = int32_t(ArithFormInline(e).bytes * 8 + 10);
        }
    }
    // The jump back to the block's start closing it, a JMP or a conditional
    // jump whose charge folds the waits into its step when taken, ends such
    // a run: the run's lines and limit cover it, and its CS-limit exit
    // stores what the members before it leave.
    if (loop == kLoopFullyTimed && cpu.timing && timed_runs && n > 1) {
        const uint32_t i = n - 1;
        const DecodeCacheEntry& e = entries[first + i];
        const EntryForm f = FormOf(e);
        const CompilePlan::ChargeDecision& d = decisions[i];
        HostEmitter::ShortJump jump{};
        // (A near jump the block decodes itself, E9 or 0F 8x, back to its
        // start closes it as a short one does: gcc's loops over more than
        // 127 bytes, C32I64's random draw and C32IMG's blur.)
        int near_condition = -1;
        uint32_t near_displacement = 0, near_mask = 0;
        const bool near_form = BlockTranslator(entry_paths[first + i]) == BlockTranslator::kControlForm &&
                               NearJumpFacts(e, &near_condition, &near_displacement, &near_mask);
        const bool near_jcc = near_form && near_condition >= 0;
        const uint32_t near_target = (cpu.eip + p.last_end + near_displacement) & near_mask;
        const bool closing = (BlockTranslator(entry_paths[first + i]) == BlockTranslator::kCachedForm &&
                              !FlagsOf(f, e).native && !CountsLoop(e) && LoopJump(cpu, e, f, cpu.eip, jump)) ||
                             (near_form && near_target == cpu.eip);
        // A JMP (short, or a near one the block decodes itself), or a
        // conditional jump (a short one of the cache's, or a near one).
        const bool jmp = f.opcode == 0xEB || f.opcode == 0xE9, jcc = (f.opcode >= 0x70 && f.opcode <= 0x7F) || near_jcc;
        const bool charged = d.inline_charge && d.charge == facts_charge && d.site.fetch && !d.site.stack &&
                             !d.site.misalign && !d.site.next_page && d.site.address_mask == 0 &&
                             ((d.site.access_class == 13 && !d.site.branch && jmp) ||
                              (d.site.access_class == 14 && d.site.branch && jcc));
        if (closing && charged && !Crosses(first + i) && !p.shadow_forms[i]) timed_member[i] = 4;
        // A LOOP counting down to the start the same way: its charge tells
        // its two ways apart by where it went, and folds the waits when it
        // jumped.
        HostEmitter::ShortJump count_jump{};
        unsigned count_width = 0;
        const bool counts =
            CountsLoop(e) && LoopCountJump(cpu, entries[first + i], cpu.eip + uint32_t(int32_t(p.offset_of[i])),
                                           count_jump, count_width);
        const bool count_charged = d.inline_charge && d.charge == p.loop_charge && d.site.fetch && !d.site.stack &&
                                   !d.site.misalign && !d.site.next_page && d.site.address_mask == 0 &&
                                   d.site.access_class == 14 && d.site.branch && d.site.taken_by_eip;
        if (counts && count_charged && !Crosses(first + i) && !p.shadow_forms[i]) timed_member[i] = 4;
        // A short jump of the cache's elsewhere ends a run the same way; what
        // its way in line does not take goes on one by one at it.
        const bool elsewhere = BlockTranslator(entry_paths[first + i]) == BlockTranslator::kCachedForm && !closing &&
                               IsCachedShortJump(e, f.opcode) && e.displacement != 0;
        // (Not one the block counts: its taken side leaves through the last exit.)
        if (elsewhere && charged && !Crosses(first + i) && !p.shadow_forms[i]) timed_member[i] = 6;
        // So does a near JMP the block decodes itself (the 16-bit code's
        // JMP rel16 to a routine's shared tail), taken in line the same way
        // (one back to the block's start closes it above).
        int condition = 0;
        uint32_t displacement = 0, target_mask = 0;
        const bool near_jump = BlockTranslator(entry_paths[first + i]) == BlockTranslator::kControlForm &&
                               NearJumpFacts(e, &condition, &displacement, &target_mask) && condition < 0 &&
                               ((cpu.eip + p.last_end + displacement) & target_mask) != cpu.eip;
        if (near_jump && charged && !Crosses(first + i) && !p.shadow_forms[i]) timed_member[i] = 6;
        // And a near conditional jump elsewhere (C32IMG's edge loop, closed
        // at a head the block does not start at): taken in line as a short
        // one elsewhere is, not taken going on to the block's exit.
        if (near_jcc && near_target != cpu.eip && near_target != ((cpu.eip + p.last_end) & near_mask) &&
            cpu.eip + p.last_end <= near_mask && charged && !Crosses(first + i) && !p.shadow_forms[i])
            timed_member[i] = 6;
        // A CALL, a RET, or a JMP through a register or memory, ends such a
        // run as a JMP does: its charge folds the whole waits into its step,
        // after the access of its slot or operand, which the run checks
        // before it as it checks a member's access (aligned, on a page the
        // run times by its waits) and adds at the fold.
        if (TransferEndsTimedRun(p, i, true)) timed_member[i] = 7;
    }
    // A block ending in a copy of its loop's tail: the loop's own closing
    // jump back, before the copy, ends the run from the block's start the
    // same way (its way not taken leaves the block after it).
    if (loop == kLoopFullyTimed && cpu.timing && timed_runs && p.tail_from != kNone && p.loop_back + 1 == p.tail_from) {
        const uint32_t i = p.loop_back;
        const DecodeCacheEntry& e = entries[first + i];
        const EntryForm f = FormOf(e);
        const CompilePlan::ChargeDecision& d = decisions[i];
        HostEmitter::ShortJump jump{};
        const bool closing = BlockTranslator(entry_paths[first + i]) == BlockTranslator::kCachedForm &&
                             f.opcode >= 0x70 && f.opcode <= 0x7F && !FlagsOf(f, e).native && !CountsLoop(e) &&
                             LoopJump(cpu, e, f, cpu.eip, jump);
        const bool charged = d.inline_charge && d.charge == facts_charge && d.site.fetch && !d.site.stack &&
                             !d.site.misalign && !d.site.next_page && d.site.address_mask == 0 &&
                             d.site.access_class == 14 && d.site.branch;
        if (closing && charged && !Crosses(first + i) && !p.shadow_forms[i]) timed_member[i] = 4;
    }
    // A CALL the block follows into its routine and the RET back from it
    // end a run the same way inside the block: the run goes on no further,
    // and what follows the transfer (the push's check against the block's
    // bytes, the RET's return address) comes after the run's charge.
    // So does a handler's short JMP back to its dispatch, which the block
    // follows: charged as a jump elsewhere ending the run, the dispatch
    // then starting a run of its own.
    for (uint32_t i = 0; loop == kLoopFullyTimed && cpu.timing && timed_runs && p.joined && i + 1 < n; ++i) {
        if (TransferEndsTimedRun(p, i, false)) timed_member[i] = 7;
        const DecodeCacheEntry& e = entries[first + i];
        const EntryForm f = FormOf(e);
        const CompilePlan::ChargeDecision& d = decisions[i];
        const bool back = IsFollowedJmp(f.opcode) && p.offset_of[i + 1] < p.offset_of[i] &&
                          BlockTranslator(entry_paths[first + i]) == BlockTranslator::kCachedForm &&
                          IsCachedShortJump(e, f.opcode);
        const bool charged = d.inline_charge && d.charge == facts_charge && d.site.fetch && !d.site.stack &&
                             !d.site.misalign && !d.site.next_page && d.site.address_mask == 0 &&
                             d.site.access_class == 13 && !d.site.branch;
        if (back && charged && !Crosses(first + i) && !p.shadow_forms[i]) timed_member[i] = 6;
    }
    // A short conditional jump of the cache's the block follows (it goes on
    // at the target and leaves at the instruction after the jump) ends a
    // run the same way: its charge site is the one its one by one way
    // charges at, taken or not, and the settle after it tells the ways
    // apart by EIP. Not taken, the block leaves after the settle; taken, the
    // run at the target starts past what this run's start proved. (Not one
    // the block counts the ways of, whose weighing reads its exit, nor the
    // loop's own jumps and copied tail.)
    p.timed_along.assign(n, 0);
    for (uint32_t i = 1; loop == kLoopFullyTimed && cpu.timing && timed_runs && i + 1 < n; ++i) {
        const DecodeCacheEntry& e = entries[first + i];
        const EntryForm f = FormOf(e);
        const CompilePlan::ChargeDecision& d = decisions[i];
        const BlockTranslator path = BlockTranslator(entry_paths[first + i]);
        if (timed_member[i] != 0 || Crosses(first + i) || p.shadow_forms[i] || i == p.loop_back || i == p.tail_jump ||
            (p.tail_from != kNone && i >= p.tail_from) || (p.exit_counts && p.counted_jump[i]))
            continue;
        const bool short_jcc = path == BlockTranslator::kCachedForm && f.opcode >= 0x70 && f.opcode <= 0x7F &&
                               IsCachedShortJump(e, f.opcode) && !FlagsOf(f, e).native;
        const uint32_t next = cpu.eip + d.next_offset;
        const uint32_t target = (next + e.displacement) & e.address_mask;
        const bool charged = d.inline_charge && d.charge == facts_charge && d.site.fetch && !d.site.stack &&
                             !d.site.misalign && !d.site.next_page && d.site.address_mask == 0 &&
                             d.site.access_class == 14 && d.site.branch;
        if (short_jcc && charged && uint32_t(p.offset_of[i + 1]) != d.next_offset && target != next &&
            next <= e.address_mask && target == cpu.eip + uint32_t(int32_t(p.offset_of[i + 1]))) {
            timed_member[i] = 6;
            p.timed_along[i] = 1;
        }
    }
    // Where each PUSH or POP of a register finds SP, as the block's start
    // has it now moved by those before it: a slot misaligned so (a 32-bit
    // push on a 16-bit stack) joins the run with the misaligned cycles in
    // its step, since a run made for the other alignment would leave on
    // every pass and go on one by one to the block's end. (Only a guess for
    // the run's way: the run checks every slot's alignment as it comes.)
    p.timed_misaligned.assign(n, 0);
    std::vector<uint32_t> sp_at(n, cpu.regs[4]);
    for (uint32_t i = 1; i < n; ++i) {
        const DecodeCacheEntry& e = entries[first + i - 1];
        const EntryForm f = FormOf(e);
        const bool stack_form = BlockTranslator(entry_paths[first + i - 1]) == BlockTranslator::kStackForm &&
                                f.opcode >= 0x50 && f.opcode <= 0x5F;
        unsigned segment;
        uint32_t step = 0;
        if (stack_form)
            step = f.opcode < 0x58 ? -f.operand_size : f.operand_size;
        else if (ControlFormPushesSelector(e, &segment))
            step = -2u;
        else if (SegmentFormPopsInLine(cpu, e, &segment))
            step = 2;
        sp_at[i] = sp_at[i - 1] + step;
    }
    // A form that reads its memory operand and writes none, a move of a
    // register to memory and an ALU operation into memory join such a run:
    // its charge adds the access's waits, which the run checks at the
    // member after it, or settles at the run's end when it is the last.
    // (From the block's end, so that accesses one after another join; one
    // between two forms that are not members makes no run.)
    for (uint32_t i = n; loop == kLoopFullyTimed && cpu.timing && timed_runs && i-- > 0;) {
        const DecodeCacheEntry& e = entries[first + i];
        const EntryForm f = FormOf(e);
        const CompilePlan::ChargeDecision& d = decisions[i];
        const bool memory =
            BlockTranslator(entry_paths[first + i]) == BlockTranslator::kCachedForm && MemoryNative(e, f);
        // (Of MOVZX and MOVSX only a byte's: a word read at an odd address,
        // as a decompressor's reads of codes are, would leave the run on
        // every other pass and go on one by one to the block's end.)
        // (And a real-mode MOV of a segment register from memory: the
        // accesses after it take the base it loaded at their own checks.)
        // (And XLAT, its byte at (E)BX plus AL.)
        // (And TEST of memory with an immediate, the flags of its byte or
        // word: the DOS kernel's tests of a record's attribute bits.)
        const bool reads = (memory && ReadsOperandOnly(e, f) && d.site.access_class == 1) ||
                           (TestsMemory(cpu, e) && d.site.access_class == 1 && !d.site.handler_count &&
                            !d.site.operand_count && !d.site.count_table) ||
                           (ExtendsFromMemory(cpu, e) && d.site.access_class == 1 && d.site.access_width == 1 &&
                            !d.site.handler_count && !d.site.operand_count && !d.site.count_table) ||
                           (LoadsSegmentFromMemory(cpu, e) && d.site.access_class == 1 && d.site.access_width == 2 &&
                            !d.site.handler_count && !d.site.operand_count && !d.site.count_table) ||
                           (TranslatesByTable(e) && d.site.access_class == 1 && d.site.access_width == 1 &&
                            !d.site.handler_count && !d.site.operand_count && !d.site.count_table);
        // (And the moves that blocks decode themselves: MOV of an
        // immediate, a segment register or the accumulator to memory, MOV
        // of the accumulator from a direct offset; in 16-bit code and in
        // 32-bit code, gcc's `mov eax,[global]` and `mov byte [edi],4`.)
        bool own_store = false;
        const bool own_move = MovesOwnOperand(cpu, e, &own_store) && !d.site.handler_count && !d.site.operand_count &&
                              !d.site.count_table;
        const bool moves = (memory && IsMemoryMove(f) && d.site.access_class == 2) ||
                           (own_move && own_store && d.site.access_class == 2) ||
                           (own_move && !own_store && d.site.access_class == 1);
        const bool modifies = memory && ModifiesOperand(e, f) && d.site.access_class == 3;
        if (timed_member[i] == 0 && !p.shadow_forms[i] && (reads || moves || modifies) && d.inline_charge &&
            d.charge == facts_charge && d.site.fetch && !d.site.stack && !d.site.branch && !d.site.next_page)
            timed_member[i] = 3;
        // A single LODS or STOS the same way, its one access at the index
        // register; a single MOVS with its two, the read at SI and the write
        // at DI, whose waits its charge takes together.
        if (timed_member[i] == 0 && !p.shadow_forms[i] && TimedRunString(e, BlockTranslator(entry_paths[first + i])) &&
            d.inline_charge && d.charge == string_charge && d.site.fetch && d.site.element_offset &&
            (d.site.second_base != 0) == TimedRunMove(e) && !d.site.stack && !d.site.branch && !d.site.next_page &&
            !Crosses(first + i))
            timed_member[i] = 3;
        // A PUSH or POP of a register other than SP, the same way: its
        // operand is the stack slot. So are a PUSH of a segment register and
        // a POP of ES, DS, FS or GS outside protected mode, whose load is the
        // selector times 16 (met in protected mode, the POP leaves before it
        // ran).
        unsigned segment;
        const bool selector_push = ControlFormPushesSelector(e, &segment);
        const bool selector_pop = SegmentFormPopsInLine(cpu, e, &segment);
        const bool pushes_or_pops = (BlockTranslator(entry_paths[first + i]) == BlockTranslator::kStackForm &&
                                     f.opcode >= 0x50 && f.opcode <= 0x5F && (f.opcode & 7) != 4) ||
                                    selector_push || selector_pop;
        const bool push = selector_push || (!selector_pop && f.opcode < 0x58);
        const uint32_t slot = (sp_at[i] - (push ? f.operand_size : 0)) & d.site.stack_mask;
        const bool misaligned = d.site.misalign && d.site.access_width > 1 &&
                                ((cpu.seg[SEG_SS].base + slot) & (d.site.access_width - 1)) != 0;
        if (timed_member[i] == 0 && !p.shadow_forms[i] && pushes_or_pops && d.inline_charge &&
            d.charge == p.stack_charge && d.site.fetch && d.site.stack && !d.site.next_page &&
            d.site.access_class == (push ? 4 : 5) && !Crosses(first + i)) {
            timed_member[i] = 5;
            p.timed_misaligned[i] = uint8_t(misaligned);
        }
    }
    p.run_branch_join.assign(n, -1);
}

// The end of the block's own bytes as EmitJumpInLine takes them: those on
// its own page, which its entry compares (its start when the block reads
// some of them as data, which may change while it runs).
uint32_t Dynarec::HeldEnd(const Cpu& cpu, const CompilePlan& p) const {
    // (Its start, too, when some of its bytes are left out of them; the
    // bytes from its start on are those past below.)
    return live_immediate_count || p.gaps ? cpu.eip : cpu.eip + p.page_length - p.below;
}

// The instruction the check of the block's bytes on the next page is made
// before (EmitCrossingCheck), or p.n.
uint32_t Dynarec::NextPageCheckIndex(const CompilePlan& p) const {
    for (uint32_t k = 0; k < p.n; ++k)
        if (ChecksNextPage(p.first + k)) return k;
    return p.n;
}

// Whether instruction i is a short jump the block follows back to code
// below it (DecodeBlock), and the 16 bytes at its target, from which its
// count of the instruction there is taken, are all among those the block's
// entry compares (on its own page, none left out): its target then in
// *target.
bool Dynarec::JumpsBackHeld(const Cpu& cpu, const DynarecBlock& b, const CompilePlan& p, uint32_t i,
                            uint32_t* target) const {
    if (i + 1 >= p.n || !IsFollowedJmp(FormOf(entries[p.first + i]).opcode) || p.offset_of[i + 1] >= p.offset_of[i])
        return false;
    const uint32_t at = cpu.eip + p.offset_of[i + 1];
    const uint32_t low = cpu.eip - p.below;
    if (live_immediate_count || at < low || uint64_t(at - low) + 16 > p.page_length) return false;
    const uint8_t* const keep = &code_copies[b.copy_offset + ((p.page_length + 3u) & ~3u)];
    if (p.gaps && std::memchr(keep + (at - low), 0, 16)) return false;
    *target = at;
    return true;
}

// Whether instruction k's code begins with BeginStep, nothing before it: a
// run settled just before it need not note its own step.
bool Dynarec::BeginsStep(const CompilePlan& p, uint32_t k) const {
    return k < p.n && BlockTranslator(entry_paths[p.first + k]) != BlockTranslator::kInterpreted &&
           p.decisions[k].charge && !p.check && loop == kLoopPentiumTimed;
}

// The members of a Pentium run from instruction i: at most the memo's
// number of jumps, never a jump last (its taken way is the run's exit).
uint32_t Dynarec::PentiumRunLength(const CompilePlan& p, uint32_t i) const {
    uint32_t count = 0, branches = 0, end = 0;
    for (; i + count < p.n && p.pentium_member[i + count]; ++count) {
        const uint8_t kind = p.pentium_member[i + count];
        if (PentiumRunJumpMember(kind) && ++branches > PentiumRunMemo::kBranches) break;
        if (!PentiumRunInnerBranch(kind)) end = count + 1;
        // (A jump back to the start closes its run, inside the block too.)
        if (kind == kPentiumRunClosing) break;
    }
    return end;
}

// The check before block b's instruction that runs on into the next page:
// in line when the block runs only with paging off, else CrossingCheck's call.
void Dynarec::EmitCrossingCheck(HostEmitter& h, const Cpu& cpu, const DynarecBlock& b, uint8_t* exit) const {
    const CrossingRecord& c = CrossingOf(b);
    if (!b.flat) {
        h.CallCheck(reinterpret_cast<const void*>(&CrossingCheck), &c, exit, kExitNotRun);
        return;
    }
    HostEmitter::NextPageBytes n;
    n.fetch_limit = FieldOffset(cpu, &cpu.cs_fetch_limit);
    n.read_pages = FieldOffset(cpu, &cpu.host_read_pages);
    n.host = c.host;
    n.page = c.linear;
    n.length = c.length;
    n.bytes = c.bytes;
    n.mark = compile_next_page_mark;
    // Made once per entry, the check takes all of them: a jump to the
    // block's own code there then counts on its bytes without comparing
    // them again (OwnCode). Made every pass, the first 32, the rest of
    // those a block along a jump has there compared at its target.
    static_assert(sizeof(n.words) >= sizeof(CrossingRecord::tail), "the words cover the tail");
    n.count = compile_next_page_mark ? uint32_t(std::size(n.words)) : 4;
    for (uint32_t word = 0, k = 0; k < n.count; word += 8, ++k) {
        const uint32_t from = c.bytes < 8 || word + 8 <= c.bytes ? word : c.bytes - 8;
        std::memcpy(&n.words[k], c.tail + from, 8);
        if (from + 8 >= c.bytes) break;
    }
    h.NextPageCheck(n, exit, kExitNotRun);
}

namespace {

// An own form EmitOwnForm emits wholly in line, in the order it tries them:
// a string element, an arithmetic form it takes in line, or one with no
// routine of its own (a push's, a segment load's, the arithmetic forms').
bool OwnFormInLine(const Cpu& cpu, const DecodeCacheEntry& e) {
    if (!IsOwnForm(e)) return false;
    if (IsStringForm(e) || ArithFormInline(e).kind != ArithInline::kNone) return true;
    unsigned segment;
    return !SegmentFormPushes(e) && !SegmentFormPopsInLine(cpu, e, &segment) &&
           !FarPointerLoadsInLine(cpu, e, &segment) && !RoutineOf(cpu, e) && !LoadsSegment(e);
}

// An own form of registers alone that EmitOwnForm emits through the
// emitter's Load and Store (SETcc, TEST, NOT, NEG, XCHG, MOV r/m,imm, CBW
// and CWD and their 32-bit forms, NOP and the carry flag's forms), each
// register it reaches given to take with its width; false for any other
// form.
template <typename Take>
bool OwnRegisterForm(const DecodeCacheEntry& x, const EntryForm& xf, const Take& take) {
    if (x.segment < 6) return false;
    const uint8_t op = xf.opcode;
    const uint8_t op2 = uint8_t(x.decoded[1] >> 8);
    const unsigned osize = xf.operand_size;
    const unsigned bytes = (op & 1) ? osize : 1;
    if (op == 0x0F && op2 >= 0x90 && op2 <= 0x9F) {
        take(x.rm, 1);
    } else if (op == 0x84 || op == 0x85 || op == 0x86 || op == 0x87) {
        take(x.rm, bytes);
        take(x.reg, bytes);
    } else if ((op == 0xF6 || op == 0xF7) && x.reg <= 3) {
        take(x.rm, bytes);  // TEST with an immediate, NOT, NEG
    } else if (op == 0xC6 || op == 0xC7) {
        take(x.rm, bytes);
    } else if (op >= 0x90 && op <= 0x97) {
        if (op != 0x90) {
            take(0, osize);
            take(op & 7, osize);
        }
    } else if (op == 0xA8 || op == 0xA9) {
        take(0, bytes);
    } else if (op == 0x98) {
        take(0, osize);
    } else if (op == 0x99) {
        take(0, osize);
        take(2, osize);
    } else if (op != 0xF5 && op != 0xF8 && op != 0xF9) {
        return false;
    }
    return true;
}

// The guest registers a member of a run that may hold registers (one
// RunHeldRegisters takes) writes (bit r of written), and of those the ones
// it writes without reading them first for that (bit r of write_only: a
// move's, LEA's, SETcc's or POP's destination); a register such a member
// also reads through another operand counts as read where the member's
// uses count it twice.
void RunMemberWrites(const DecodeCacheEntry& x, const EntryForm& xf, BlockTranslator path, const ArithInline& a,
                     uint32_t& written, uint32_t& write_only) {
    written = write_only = 0;
    const uint8_t op = xf.opcode;
    const auto write = [&](unsigned r, bool only) {
        written |= 1u << (r & 7);
        if (only) write_only |= 1u << (r & 7);
    };
    if (a.kind == ArithInline::kShiftConstant) {
        write(x.rm, false);
    } else if (a.kind == ArithInline::kMultiplyInto) {
        write(x.reg, true);
    } else if (path == BlockTranslator::kStackForm) {
        if (op >= 0x58 && op <= 0x5F) write(op & 7, true);
    } else if (path == BlockTranslator::kOwnForm || path == BlockTranslator::kArithForm) {
        const uint8_t op2 = uint8_t(x.decoded[1] >> 8);
        if (op == 0x8D || op == 0x0F) {
            if (op == 0x8D || op2 < 0x90 || op2 > 0x9F)
                write(x.reg, true);
            else
                write(x.rm, true);  // SETcc
        } else if (op == 0x86 || op == 0x87) {
            write(x.reg, false);
            write(x.rm, false);
        } else if ((op == 0xF6 || op == 0xF7) && (x.reg == 2 || x.reg == 3)) {
            write(x.rm, false);
        } else if (op == 0xC6 || op == 0xC7) {
            write(x.rm, true);
        } else if (op >= 0x91 && op <= 0x97) {
            write(0, false);
            write(op & 7, false);
        } else if (op == 0x98) {
            write(0, false);
        } else if (op == 0x99) {
            write(2, true);
        }
    } else if (op < 0x40) {
        const unsigned form = op & 7;
        if (((op >> 3) & 7) == 7) return;  // CMP
        if (form <= 3)
            write(form < 2 && !xf.memory ? x.rm : x.reg, false);
        else if (form <= 5)
            write(0, false);
        if (xf.memory && form < 2) written = 0;  // into memory
    } else if (op <= 0x4F) {
        write(x.reg, false);
    } else if (op >= 0x80 && op <= 0x83) {
        if (!xf.memory && x.reg != 7) write(x.rm, false);
    } else if (op == 0x88 || op == 0x89) {
        if (!xf.memory) write(x.rm, true);
    } else if (op == 0x8A || op == 0x8B || (op >= 0xB0 && op <= 0xBF)) {
        write(x.reg, true);
    }
}

}  // namespace

// The guest registers a Pentium run of count members from i may hold in
// host registers (HostEmitter::HoldRunRegisters), most used first, into
// offsets; answers how many (0: the run holds none). Only a run that is the
// whole block or its inner loop, closed by its jump back to the start,
// whose members all reach registers through the emitter's Load, Store and
// EffectiveAddress (which know the held ones); a register any member reads
// or writes by its high byte, and ESP, stay in the processor. (Called only
// for a block that runs with paging off, whose check of the next page's
// bytes, where an instruction runs on into it, is in line and leaves
// through an exit that writes the held registers back.)
unsigned Dynarec::RunHeldRegisters(const Cpu& cpu, const CompilePlan& p, uint32_t i, uint32_t count,
                                   uint32_t* offsets) const {
    // (Or an inner loop the block goes on after: the held registers are
    // written back where the run's ways join, before the code after it.)
    const bool inner = count - 1 == p.loop_back;
    // (Closed by a LOOP too: it counts ECX in the processor, which is then
    // never held, and its routine, where the count runs out, is called
    // with the held registers written back and read again after it.)
    const uint8_t closing = p.pentium_member[count - 1];
    if (i != 0 || p.quick || (closing != kPentiumRunClosing && closing != kPentiumRunLoop) ||
        !(inner || (count == p.n && EndsInLoopBack(p))))
        return 0;
    return HeldRegisterChoice(cpu, p, p.pentium_member.data(), count, offsets);
}

// Of a run of count members from the block's first (member[k] its kind as
// the Pentium's runs mark them: plain, jump, closing jump or LOOP), the
// guest registers it may hold, most used first, into offsets (at most
// three); 0 where a member takes registers some other way. carried_first:
// the registers a pass carries into the next (read before written, and
// written) come before the others whatever their uses, for a run whose
// held registers are written through: there every use of a register not
// held still reads its field, but only a carried one's read waits on the
// pass before.
unsigned Dynarec::HeldRegisterChoice(const Cpu& cpu, const CompilePlan& p, const uint8_t* member, uint32_t count,
                                     uint32_t* offsets, bool carried_first) const {
    const uint32_t first = p.first;
    const uint8_t closing = member[count - 1];
    unsigned uses[8] = {};
    uint32_t high = closing == kPentiumRunLoop ? 1u << 1 : 0u;
    const auto take = [&](unsigned r, unsigned bytes) {
        if (bytes == 1 && (r & 4))
            high |= 1u << (r & 3);
        else
            ++uses[r & 7];
    };
    const auto take_address = [&](const DecodeCacheEntry& x) {
        const HostEmitter::Address a = OperandAddress(cpu, x);
        for (unsigned r = 0; r < 8; ++r) {
            const uint32_t off = FieldOffset(cpu, &cpu.regs[r]);
            if ((a.base_mask && a.base == off) || (a.index_mask && a.index == off)) ++uses[r];
        }
    };
    // The registers a pass reads before it writes them (bit r, the
    // register's first member reading it) and those it writes: a register
    // in both carries its value from pass to pass, so that the pass waits
    // on the one before through it.
    uint32_t seen = 0, read_first = 0, written = 0;
    unsigned before[8];
    const auto note = [&](uint32_t k) {
        const DecodeCacheEntry& x = entries[first + k];
        uint32_t member_written, write_only;
        RunMemberWrites(x, FormOf(x), BlockTranslator(entry_paths[first + k]),
                        IsOwnForm(x) ? ArithFormInline(x) : ArithInline{}, member_written, write_only);
        for (unsigned r = 0; r < 8; ++r) {
            const unsigned taken = uses[r] - before[r];
            if (taken > (write_only >> r & 1) && !(seen >> r & 1)) read_first |= 1u << r;
            if (taken) seen |= 1u << r;
        }
        written |= member_written;
    };
    for (uint32_t k = 0; k < count; ++k) {
        if (k > 0 && member[k - 1] == 1) note(k - 1);
        std::copy(uses, uses + 8, before);
        const DecodeCacheEntry& x = entries[first + k];
        const EntryForm xf = FormOf(x);
        const uint8_t kind = member[k];
        if (kind == kPentiumRunLoop) continue;
        if (kind == kPentiumRunClosing || kind == kPentiumRunJump || PentiumRunInnerBranch(kind)) {
            int condition;
            uint32_t displacement, mask;
            if (!IsCachedShortJump(x, xf.opcode) && !NearJumpFacts(x, &condition, &displacement, &mask)) return 0;
            continue;
        }
        if (kind != 1) return 0;
        const BlockTranslator path = BlockTranslator(entry_paths[first + k]);
        const unsigned bytes = (xf.opcode & 1) ? xf.operand_size : 1;
        const ArithInline a = IsOwnForm(x) ? ArithFormInline(x) : ArithInline{};
        if ((path == BlockTranslator::kOwnForm || path == BlockTranslator::kArithForm) &&
            (a.kind == ArithInline::kShiftConstant || a.kind == ArithInline::kMultiplyInto)) {
            // A shift of a register by a constant, IMUL by an immediate into
            // a register (that of two registers counts its steps in R11).
            if (a.kind == ArithInline::kShiftConstant && x.segment < 6) return 0;
            if (a.kind == ArithInline::kMultiplyInto && !a.by_immediate) return 0;
            if (a.kind == ArithInline::kMultiplyInto) take(x.reg, a.bytes);
            if (x.segment < 6)
                take_address(x);
            else
                take(x.rm, a.bytes);
            continue;
        }
        if (path == BlockTranslator::kOwnForm) {
            if (!IsOwnForm(x) || IsStringForm(x) || a.kind != ArithInline::kNone || RoutineOf(cpu, x)) return 0;
            const uint8_t op2 = uint8_t(x.decoded[1] >> 8);
            if (xf.opcode == 0x8D && x.segment >= 6) {
                take_address(x);
                take(x.reg, xf.operand_size);
            } else if (xf.opcode == 0x0F && x.segment < 6 &&
                       (op2 == 0xB6 || op2 == 0xB7 || op2 == 0xBE || op2 == 0xBF)) {
                take_address(x);
                take(x.reg, xf.operand_size);
            } else if (!OwnRegisterForm(x, xf, take)) {
                return 0;
            }
            continue;
        }
        if (path == BlockTranslator::kStackForm &&
            ((xf.opcode >= 0x50 && xf.opcode <= 0x5F) || xf.opcode == 0x68 || xf.opcode == 0x6A)) {
            // PUSH and POP take their register through Load and Store (ESP,
            // which they move, is never held).
            if (xf.opcode <= 0x5F) take(xf.opcode & 7, xf.operand_size);
            continue;
        }
        // (NOT and NEG share their column with the multiplies and divides.)
        if (path == BlockTranslator::kArithForm && IsOwnForm(x) && a.kind == ArithInline::kNone && !RoutineOf(cpu, x) &&
            OwnRegisterForm(x, xf, take))
            continue;
        if (path == BlockTranslator::kStackForm || path == BlockTranslator::kArithForm ||
            path == BlockTranslator::kStringForm || path == BlockTranslator::kControlForm)
            return 0;
        if (MemoryNative(x, xf)) {
            const uint8_t op = xf.opcode;
            if (!(op < 0x40 || (op >= 0x80 && op <= 0x83) || (op >= 0x88 && op <= 0x8B))) return 0;
            take_address(x);
            if (op < 0x40 || (op >= 0x88 && op <= 0x8B)) take(x.reg, bytes);
            continue;
        }
        if (!FlagsOf(xf, x).native) return 0;
        uint32_t used = 0, member_high = 0;
        RegistersOf(x, xf, used, member_high);
        if (!used && !member_high) return 0;  // a form RegistersOf does not know
        high |= member_high;
        for (unsigned r = 0; r < 8; ++r)
            if (used >> r & 1) ++uses[r];
    }
    if (member[count - 1] == 1) note(count - 1);
    // Of registers used alike, one the passes carry first: held, it takes
    // the trip through memory off the chain from pass to pass.
    const uint32_t carried = read_first & written;
    const auto ahead = [&](unsigned r, unsigned best) {
        const bool r_carried = carried >> r & 1, best_carried = carried >> best & 1;
        if (carried_first && r_carried != best_carried) return r_carried;
        return uses[r] > uses[best] || (uses[r] == uses[best] && r_carried && !best_carried);
    };
    unsigned n = 0;
    for (; n < 3; ++n) {
        unsigned best = 8;
        for (unsigned r = 0; r < 8; ++r)
            if (r != 4 && uses[r] && !(high >> r & 1) && (best == 8 || ahead(r, best))) best = r;
        if (best == 8) break;
        offsets[n] = FieldOffset(cpu, &cpu.regs[best]);
        uses[best] = 0;
    }
    return n;
}

// The guest registers a fully timed 486 run of count members from the
// block's start may hold (HostEmitter::HoldTimedRunRegisters), as
// HeldRegisterChoice picks them: only a run that is the whole loop, closed
// by its JMP or Jcc back to its start, whose members are the cache's
// register forms, LEA, shifts by a constant, SETccs of registers,
// conditional jumps and reads, writes and ALU operations of memory by the
// cache's forms or MOVZX and MOVSX of memory (no routine, no multiply,
// whose count works in R11, no string, stack or transfer member), with
// paging off. Its members' code writes every register through Store, and
// memory holds each exact on every way out (a fault of an access included),
// so only the host registers matter: *room answers how many are free there.
// Every register is free of a run without accesses; an access takes R11 (its
// kept operand), and a looping run with one access keeps its noted start in
// RSI, which leaves EDI alone.
unsigned Dynarec::TimedRunHeldRegisters(const Cpu& cpu, const CompilePlan& p, uint32_t count, uint32_t* offsets,
                                        bool start_in_rsi, unsigned* room) const {
    *room = 3;
    // (Or the loop before its copied tail, whose closing jump goes back
    // through the block's start: the copy reads every register from memory,
    // which holds them exact.)
    if ((count != p.n && count != p.tail_from) || count < 2 || p.quick || !p.inline_layout.paging_off ||
        !EndsInLoopBack(p) || p.timed_member[count - 1] != 4 || CountsLoop(entries[p.first + count - 1]))
        return 0;
    std::vector<uint8_t> member(count, 1);
    for (uint32_t k = 0; k < count; ++k) {
        const DecodeCacheEntry& x = entries[p.first + k];
        const EntryForm xf = FormOf(x);
        const BlockTranslator path = BlockTranslator(entry_paths[p.first + k]);
        if (ChecksNextPage(p.first + k) || OnNextPage(p.first + k)) return 0;
        const uint8_t kind = p.timed_member[k];
        if (kind == 2 || kind == 4) {
            member[k] = kind == 4 ? kPentiumRunClosing : kPentiumRunBranch;
            continue;
        }
        if (kind == 3) {
            // (The run's plain access forms: EmitMemoryForm's, and the
            // extensions, whose destination goes through Store.)
            bool own_store = false;
            const bool plain_access = path == BlockTranslator::kCachedForm && MemoryNative(x, xf) &&
                                      !TimedRunString(x, path) && !TestsMemory(cpu, x) &&
                                      !LoadsSegmentFromMemory(cpu, x) && !TranslatesByTable(x) &&
                                      !MovesOwnOperand(cpu, x, &own_store);
            if (!plain_access && !(ExtendsFromMemory(cpu, x) && path == BlockTranslator::kOwnForm)) return 0;
            *room = start_in_rsi ? 1 : 2;
            continue;
        }
        if (kind == 8) {
            // A SETcc of a register (its outcome reads the byte it stored);
            // not a multiply.
            const uint8_t op2 = uint8_t(x.decoded[1] >> 8);
            if (path != BlockTranslator::kOwnForm || xf.opcode != 0x0F || op2 < 0x90 || op2 > 0x9F) return 0;
            continue;
        }
        if (kind != 1) return 0;
        if (path == BlockTranslator::kCachedForm) {
            if (MemoryNative(x, xf)) return 0;
            continue;
        }
        if ((path != BlockTranslator::kOwnForm && path != BlockTranslator::kArithForm) || !IsOwnForm(x) ||
            x.segment < 6)
            return 0;
        const ArithInline a = ArithFormInline(x);
        if (a.kind == ArithInline::kShiftConstant) continue;
        if (path == BlockTranslator::kOwnForm && a.kind == ArithInline::kNone && xf.opcode == 0x8D &&
            !RoutineOf(cpu, x))
            continue;
        return 0;
    }
    return HeldRegisterChoice(cpu, p, member.data(), count, offsets, true);
}

// Whether only the exits of the Pentium run of instructions i..i+count read
// the processor's pairing record, mask, slice count and cycles (see
// EmitPentiumRun).
bool Dynarec::PentiumRunSettledAtExits(const Cpu& cpu, const CompilePlan& p, uint32_t i, uint32_t count) const {
    for (uint32_t k = i; k < i + count; ++k) {
        const uint8_t kind = p.pentium_member[k];
        if (kind == kPentiumRunX87) return false;
        if (kind != 1) continue;  // (a plain member)
        const DecodeCacheEntry& x = entries[p.first + k];
        const BlockTranslator path = BlockTranslator(entry_paths[p.first + k]);
        if (((path == BlockTranslator::kOwnForm || path == BlockTranslator::kArithForm ||
              path == BlockTranslator::kStringForm || path == BlockTranslator::kSegmentForm) &&
             !OwnFormInLine(cpu, x)) ||
            (path == BlockTranslator::kControlForm && !MemoryNative(x, FormOf(x)) && !IsIndirectTransfer(x)) ||
            (path == BlockTranslator::kStackForm && (FormOf(x).opcode == 0xE8 || FormOf(x).opcode == 0xC3)))
            return false;
    }
    return true;
}

// A Pentium run of instructions i..: taken at once while its members pair
// as the memo noted; answers how many it holds.
uint32_t Dynarec::EmitPentiumRun(HostEmitter& h, Cpu& cpu, DynarecBlock& b, CompilePlan& p, uint32_t i) {
    const uint32_t first = p.first;
    uint32_t held_offsets[3];
    // The bytes a store into leaves the block after it.
    const uint32_t length = p.written_length;
    const HostEmitter::StackAccess& stack = p.stack;
    const BlockFlagPlan& flag_plan = p.flag_plan;
    std::vector<uint8_t>& pentium_member = p.pentium_member;
    const HostEmitter::PentiumRun& pentium_run = p.pentium_run;
    DecodeCacheEntry& e = entries[p.first + i];
    const uint32_t count = PentiumRunLength(p, i);
    const OwnCode own = OwnCodeOf(cpu, b, p, HeldEnd(cpu, p), &entries[p.first], &code_copies[b.copy_offset],
                                  b.crossing ? CrossingOf(b).tail : nullptr, NextPageCheckIndex(p));
    uint32_t accesses = 0, prefix_accesses = 0;
    // (The body's first run has its memo and stub from before the entry.)
    const bool stub_apart = i == 0 && p.first_run_stub;
    PentiumRunMemo& m = stub_apart ? *p.first_run_memo : NextPentiumRunMemo();
    m = PentiumRunMemo{};
    m.first = &e;
    m.count = count;
    // The accesses before each member (a jump's are those its taken way
    // waits for).
    std::vector<uint32_t> accesses_before(count, 0);
    for (uint32_t k = 0; k < count; ++k) {
        accesses_before[k] = prefix_accesses = accesses;
        accesses += entries[first + i + k].memory_accesses;
        if (PentiumRunJumpMember(pentium_member[i + k])) {
            if (pentium_member[i + k] == kPentiumRunLoop || IsControlForm(entries[first + i + k]))
                m.facts_branches |= uint8_t(1u << m.branches);
            if (IsControlForm(entries[first + i + k]) &&
                (pentium_member[i + k] == kPentiumRunBranch || pentium_member[i + k] == kPentiumRunClosing))
                ++pentium_run_near_branches;
            if (pentium_member[i + k] == kPentiumRunAlong) {
                m.along_branches |= uint8_t(1u << m.branches);
                ++pentium_run_along_branches;
            }
            if (i + k == p.tail_jump) p.tail_branch = m.branches;
            m.branch_at[m.branches++] = uint8_t(k);
            ++pentium_run_branches;
        }
        if (pentium_member[i + k] == kPentiumRunX87) ++pentium_run_x87;
        unsigned loaded;
        if (const DecodeCacheEntry& x = entries[first + i + k];
            LoadsSegment(x) || FarPointerLoadsInLine(cpu, x, &loaded) || ControlFormPushesSelector(x, &loaded) ||
            FormOf(x).opcode == 0x8C)
            ++pentium_run_segments;
        if (const uint8_t op = FormOf(entries[first + i + k]).opcode;
            BlockTranslator(entry_paths[first + i + k]) == BlockTranslator::kStackForm && (op == 0xE8 || op == 0xC3))
            ++(i + k + 1 < p.n ? pentium_run_inner_calls : pentium_run_calls);
        if (BlockTranslator(entry_paths[first + i + k]) == BlockTranslator::kControlForm &&
            IsIndirectTransfer(entries[first + i + k]))
            ++pentium_run_jumps_through;
    }
    ++pentium_runs_compiled;
    // Whether only the run's exits read the processor's pairing record,
    // mask, slice count and cycles (PentiumRunClose's settled_at_exits,
    // PentiumRunEnter's cycles_unread): no x87 member, no form run
    // through a routine (a push, a segment load, the arithmetic forms'
    // routines, a CALL's or RET's hook), no XLAT. The own forms EmitOwnForm emits wholly in line (a
    // string element, LEA, MOVZX, TEST, a shift or multiply, a store of an
    // immediate) read none of them: their refusals leave through the run's
    // exits like the cache's memory forms. A closing LOOP's routine (its
    // count run out, or a LOOPE/LOOPNE the block does not run in line) does
    // read them, but whatever it charges and leaves there the run's settle
    // after it sets anew from the memo, which counts the LOOP from its
    // facts, and with no memory access it leaves the wait fraction as it is.
    const bool settled_at_exits = PentiumRunSettledAtExits(cpu, p, i, count);
    // The plan's selected jump (SelectedJumpJoin), when it and the member it
    // skips to lie in this run and the members it skips are plain ones: the
    // run computes both ways (only its exits read its charges, which then
    // come from the memo start the pass's way selects).
    uint32_t select_at = kNone;
    int32_t select_apart = 0;
    uint32_t select_written[2];
    unsigned select_writes = 0;
    if (p.select_jump != kNone && p.select_jump > i && p.select_join < i + count && settled_at_exits &&
        pentium_member[p.select_jump] == kPentiumRunBranch && pentium_member[p.select_join] == 1) {
        bool fits = true;
        for (uint32_t k = p.select_jump + 1; fits && k < p.select_join; ++k) {
            const int r = SelectedWrites(entries[first + k]);
            fits = pentium_member[k] == 1 && r >= 0;
            if (!fits || r == 8) continue;
            const uint32_t off = RegisterOffset(cpu, unsigned(r), 4);
            bool seen = false;
            for (unsigned j = 0; j < select_writes; ++j) seen = seen || select_written[j] == off;
            // (At most two registers written: SelectedJumpBegin saves them.)
            if (!seen && select_writes == 2) fits = false;
            if (!seen && fits) select_written[select_writes++] = off;
        }
        uint32_t branch_of = 0;
        for (uint32_t k = 0; k < m.branches; ++k)
            if (i + m.branch_at[k] == p.select_jump) branch_of = k + 1;
        if (fits && branch_of) {
            // (The pool keeps room for two memos an instruction.)
            PentiumRunMemo& skips = NextPentiumRunMemo();
            skips = PentiumRunMemo{};
            const int64_t apart = reinterpret_cast<const char*>(&skips) - reinterpret_cast<const char*>(&m);
            if (apart == int64_t(int32_t(apart))) {
                select_at = p.select_jump;
                select_apart = int32_t(apart);
                m.selected = uint8_t(branch_of - 1);
                m.rejoin = uint8_t(p.select_join - i);
                m.skips_apart = int32_t(apart);
            }
        }
    }
    uint8_t* const stub =
        stub_apart ? p.first_run_stub
                   : h.PentiumRunExitStub(reinterpret_cast<const void*>(&SettlePentiumRunExit), &m, trampoline_exit,
                                          pentium_run, reinterpret_cast<const void*>(&FillPentiumRun));
    SetExitFlagsAt(h, flag_plan, i);
    // A run that is the whole block (or its inner loop) and loops back to its
    // start holds its
    // most used guest registers in host registers from its start through
    // every pass, when its members are all forms that take registers
    // through the emitter's loads and stores (register forms, the memory
    // forms, LEA, MOVZX/MOVSX of memory, shifts by a constant, IMUL by an
    // immediate, the own forms of registers alone such as SETcc, NEG and
    // TEST, PUSH and POP, short and near jumps) and it runs with paging off (a paged
    // access's slot refill calls out).
    const unsigned held = settled_at_exits && b.flat ? RunHeldRegisters(cpu, p, i, count, held_offsets) : 0;
    if (held) {
        h.HoldRunRegisters(held_offsets, held);
        ++pentium_runs_holding_registers;
        for (unsigned k = 0; k < held; ++k)
            for (unsigned r = 0; r < 8; ++r)
                if (held_offsets[k] == FieldOffset(cpu, &cpu.regs[r])) pentium_run_held_registers |= uint8_t(1u << r);
        // (Its passes read RAM in line, the tables' way set aside.)
        h.AccessTablesApart(true);
    }
    // The run from the block's start to its end, or to the jump closing
    // its inner loop, that jumps back to its start (PentiumRunClose).
    const bool closes =
        pentium_member[i + count - 1] == kPentiumRunClosing || pentium_member[i + count - 1] == kPentiumRunLoop;
    const bool inner = closes && i + count - 1 == p.loop_back;
    const bool loops_back = closes && i == 0 && (count == p.n || inner) && !p.quick && (inner || EndsInLoopBack(p));
    // Its passes begin with a single MOVS and none of its other members
    // is a string form: they find the MOVS's constant notes as the pass
    // before left them.
    bool notes_kept = loops_back && pentium_member[i] == 1 && IsStringForm(e) && (FormOf(e).opcode & 0xFE) == 0xA4;
    for (uint32_t k = i + 1; k < i + count && notes_kept; ++k) notes_kept = !IsStringOpcode(entries[first + k]);
    // A loop's copied tail after this run (its inner loop) jumps back into
    // its way without charges, past its start's compare, where the copy's
    // closing jump's link names one of this memo's starts.
    const bool copy_returns =
        loops_back && inner && tail_copy_links && TailCopyTaken(p) &&
        (pentium_member[p.n - 1] == kPentiumRunClosing || pentium_member[p.n - 1] == kPentiumRunLoop);
    if (copy_returns) p.tail_back_memo = &m;
    const bool into_first = closes && i == p.tail_from && i + count == p.n && p.tail_back_memo;
    if (into_first) {
        // The two runs' memos link the jumps from one into the other.
        PentiumRunMemo& back = *p.tail_back_memo;
        m.into[m.branches - 1] = &back;
        back.into[p.tail_branch] = &m;
        m.linked_from = &back;
        back.linked_from = &m;
    }
    h.PentiumRunNeedAt(m.selected == PentiumRunMemo::kNoSelected
                           ? 0
                           : uint32_t(select_apart) + uint32_t(offsetof(PentiumRunMemo::Start, taken) +
                                                               m.selected * sizeof(PentiumRunMemo::Taken) +
                                                               offsetof(PentiumRunMemo::Taken, before)));
    h.PentiumRunEnter(pentium_run, &m, accesses, settled_at_exits, copy_returns, into_first);
    h.LoopKeepsStringNotes(notes_kept);
    bool x87 = false, waits = false;
    // The tags the x87 members' fast paths need, checked at the start: the
    // members up to the first whose needs cannot be met test none of their own.
    // Each member's TOP relative to the start's, which the start keeps.
    X87RunTags tags;
    std::vector<bool> tags_checked(count);
    std::vector<int> run_top(count, -1);
    // The members whose arithmetic reads the rounding's fitness the start
    // keeps: those before any that may change the control word.
    std::vector<bool> rounding_kept(count);
    bool control_changes = false, keep_rounding = false;
    // The members after one that records its instruction pointer, with
    // none between that may load or clear it, leave its selector be.
    std::vector<bool> selector_kept(count);
    bool selector_stored = false;
    // The same of the operand pointer's selector, for the segment register
    // last recorded, while only x87 members follow (-1: none).
    std::vector<bool> data_selector_kept(count);
    int data_segment = -1;
    // The TOP the start compares with the one the block was made under,
    // moved by the x87 forms before the run as the block knows them.
    X87RunGuess guess(cpu);
    for (uint32_t k = 0; k < i; ++k) {
        const DecodeCacheEntry& x = entries[first + k];
        const uint8_t op = FormOf(x).opcode;
        if ((op >= 0xD8 && op <= 0xDF) || op == 0x9B)
            guess.Follow(cpu, uint8_t(x.decoded[1]), uint8_t(x.decoded[1] >> 16), IsX87Form(x));
    }
    unsigned top = 0;
    for (uint32_t k = i; k < i + count; ++k) {
        if (pentium_member[k] != kPentiumRunX87) {
            data_segment = -1;
            continue;
        }
        x87 = true;
        waits |= pentium_controls[first + k].fpu_wait;
        const DecodeCacheEntry& x = entries[first + k];
        const uint8_t opcode = uint8_t(x.decoded[1]), modrm = uint8_t(x.decoded[1] >> 16);
        tags_checked[k - i] = tags.Add(cpu, opcode, modrm);
        rounding_kept[k - i] = !control_changes && X87ReadsRounding(opcode, modrm);
        keep_rounding = keep_rounding || rounding_kept[k - i];
        control_changes = control_changes || X87MayChangeControl(opcode, modrm);
        selector_kept[k - i] = selector_stored;
        data_selector_kept[k - i] = x.segment < 6 && data_segment == int(x.segment);
        if (X87MayChangeControl(opcode, modrm)) {
            selector_stored = false;
            data_segment = -1;
        } else if (X87RecordsPointer(opcode, modrm)) {
            selector_stored = true;
            if (x.segment < 6) data_segment = int(x.segment);
        }
        run_top[k - i] = int(top);
        top = (top + X87TopMove(cpu, opcode, modrm)) & 7;
    }
    if (x87) {
        HostEmitter::X87Site unit = X87RunUnitSite(cpu);
        unit.known_top = int8_t(guess.top);
        unit.rounding_kept = keep_rounding;
        h.X87RunUnit(unit, waits ? &p.x87_idle : nullptr, pentium_run.slice_base, tags.valid, tags.empty);
    }
    const Charge none{};
    uint32_t branch = 0;
    unsigned joins = 0;
    // Whether the last member, taken, is known to land on the block's start,
    // and whether it is a JMP there.
    bool lands_at_start = false, always_taken = false;
    // Whether the closing jump's ways were emitted apart.
    bool close_apart = false;
    bool closed_in_place = false;  // the closing jump is a JMP or Jcc back to the start (LoopJump)
    // The plain members' operand saves that no exit of the run reads.
    std::vector<RunMemberExits> member_exits(count);
    for (uint32_t k = i; k < i + count; ++k) {
        const DecodeCacheEntry& x = entries[first + k];
        const BlockTranslator path = BlockTranslator(entry_paths[first + k]);
        const bool native = pentium_member[k] == 1 && path != BlockTranslator::kStackForm &&
                            path != BlockTranslator::kOwnForm && path != BlockTranslator::kArithForm &&
                            path != BlockTranslator::kStringForm && path != BlockTranslator::kControlForm &&
                            path != BlockTranslator::kSegmentForm && !MemoryNative(x, FormOf(x));
        member_exits[k - i] = RunExitsOf(x, ChecksNextPage(first + k), native);
    }
    // For the flag saves an LEA in line has no way out either: it computes
    // its address and stores it (the match pass's lea eax,[esi+ecx] after
    // its JAE). Nor has a SETcc of a register: it reads its condition and
    // stores a byte, so a compare before a `setbe bl / cmp cl,9` need not
    // keep its operands for the exits while the next compare writes its
    // flags over. (Where the SETcc cannot take the host's flags it reads the
    // writer's slot, which fails the code and makes it again with every
    // save.)
    std::vector<RunMemberExits> save_exits = member_exits;
    for (uint32_t k = i; k + 1 < i + count; ++k) {
        const DecodeCacheEntry& x = entries[first + k];
        const EntryForm xf = FormOf(x);
        const bool in_line = xf.opcode == 0x8D || (xf.opcode == 0x0F && (uint8_t(x.decoded[1] >> 8) & 0xF0) == 0x90);
        if (save_exits[k - i] == RunMemberExits::kSome && !ChecksNextPage(first + k) && pentium_member[k] == 1 &&
            BlockTranslator(entry_paths[first + k]) == BlockTranslator::kOwnForm && IsOwnForm(x) && in_line &&
            x.segment >= 6 && !RoutineOf(cpu, x))
            save_exits[k - i] = RunMemberExits::kNone;
    }
    for (uint32_t k = i; k < i + count; ++k)
        if (p.host_carry[k]) save_exits[k - i] = RunMemberExits::kSome;
    // A PUSH r whose value a POP r of as many bytes takes back a few members
    // on, with only register forms between that cannot leave the run nor
    // read or move the stack pointer: nothing can see SP between them, so
    // the push stores its slot with SP left as it was and the pop takes the
    // value from where the push kept it, SP unmoved (SP read and written
    // back by each would chain every pass through memory).
    std::vector<uint8_t> kept_push(count, 0), kept_pop(count, 0);
    const auto stack_register_form = [&](uint32_t k) {
        const DecodeCacheEntry& x = entries[first + k];
        const EntryForm xf = FormOf(x);
        return BlockTranslator(entry_paths[first + k]) == BlockTranslator::kStackForm && !ChecksNextPage(first + k) &&
               xf.opcode >= 0x50 && xf.opcode <= 0x5F && (xf.opcode & 7) != 4;
    };
    const auto leaves_stack_be = [&](uint32_t k) {
        const DecodeCacheEntry& x = entries[first + k];
        const EntryForm xf = FormOf(x);
        if (pentium_member[k] != 1 || ChecksNextPage(first + k)) return false;
        const BlockTranslator path = BlockTranslator(entry_paths[first + k]);
        // (LEA in line computes its address and stores it: no way out.)
        if (path == BlockTranslator::kOwnForm && IsOwnForm(x) && xf.opcode == 0x8D && !RoutineOf(cpu, x)) {
            const HostEmitter::Address a = OperandAddress(cpu, x);
            const uint32_t sp = FieldOffset(cpu, &cpu.regs[4]);
            return x.reg != 4 && !(a.base_mask && a.base == sp) && !(a.index_mask && a.index == sp);
        }
        if (member_exits[k - i] == RunMemberExits::kSome) return false;
        if (path == BlockTranslator::kOwnForm || path == BlockTranslator::kArithForm) {
            if (x.segment < 6) return false;
            const ArithInline a = IsOwnForm(x) ? ArithFormInline(x) : ArithInline{};
            if (a.kind == ArithInline::kShiftConstant) return x.rm != 4 || a.bytes == 1;
            if (a.kind == ArithInline::kMultiplyInto && a.by_immediate) return x.rm != 4 && x.reg != 4;
            return false;
        }
        if (path != BlockTranslator::kCachedForm || MemoryNative(x, xf) || !FlagsOf(xf, x).native) return false;
        uint32_t used = 0, high = 0;
        RegistersOf(x, xf, used, high);
        return (used || high) && !(used & 0x10);
    };
    for (uint32_t k = i; k < i + count; ++k) {
        if (!stack_register_form(k) || FormOf(entries[first + k]).opcode > 0x57) continue;
        const unsigned size = FormOf(entries[first + k]).operand_size;
        for (uint32_t j = k + 1; j < i + count && j <= k + 8; ++j) {
            if (stack_register_form(j) && pentium_member[j] == 1) {
                const EntryForm jf = FormOf(entries[first + j]);
                if (jf.opcode >= 0x58 && jf.operand_size == size) {
                    kept_push[k - i] = 1;
                    kept_pop[j - i] = 1;
                    ++pentium_pushes_kept;
                    k = j;
                }
                break;
            }
            if (!leaves_stack_be(j)) break;
        }
    }
    const uint32_t kept_value = FieldOffset(cpu, &cpu.jit_ea);
    // Runs of pushes of registers of the stack's width one after another,
    // and likewise of pops: the first tests every slot of the group at once
    // and moves SP past them all, so that each member only stores or loads
    // its slot (nothing between them can see SP). Where that test refuses
    // them (a group across a page's end or SP's wrap, a later slot past a
    // limit or in the block's own bytes) they run one by one as before.
    // group_last[k]: the group's last member at its first; group_at[k]:
    // each member's slot above the lowest; group_of[k]: whether k is one.
    std::vector<uint32_t> group_last(count, 0), group_at(count, 0);
    std::vector<uint8_t> group_of(count, 0);
    {
        const unsigned width = cpu.stack_32 ? 4 : 2;
        const auto groupable = [&](uint32_t k, bool push) {
            if (!stack_register_form(k) || pentium_member[k] != 1 || kept_push[k - i] || kept_pop[k - i]) return false;
            const EntryForm xf = FormOf(entries[first + k]);
            return xf.operand_size == width && (xf.opcode <= 0x57) == push && (xf.opcode & 7) != 4;
        };
        for (uint32_t k = i; k < i + count; ++k) {
            const bool push = FormOf(entries[first + k]).opcode <= 0x57;
            if (!groupable(k, push)) continue;
            uint32_t last = k;
            while (last + 1 < i + count && last + 1 - k < 8 && groupable(last + 1, push)) ++last;
            if (last == k) continue;
            const uint32_t total = (last + 1 - k) * width;
            group_last[k - i] = last;
            for (uint32_t j = k; j <= last; ++j) {
                group_of[j - i] = 1;
                group_at[j - i] = push ? total - width * (j + 1 - k) : width * (j - k);
            }
            pentium_stack_grouped += last + 1 - k;
            k = last;
        }
    }
    // Memory operands at [ESP+n] with nothing between them moving ESP or
    // loading a segment (a routine's arguments and locals, gcc's way with
    // them): the first tests the span all of them reach at once and each
    // goes straight to RAM at its own offset. span_first[k]: the span's
    // first member, its offset span_below above the span's lowest and the
    // span span_bytes long; span_of[k]: the span's number plus one at each
    // member (the first one's included).
    std::vector<uint32_t> span_of(count, 0), span_below(count, 0), span_bytes(count, 0);
    std::vector<uint8_t> span_first(count, 0), span_writes(count, 0);
    {
        const uint32_t sp = FieldOffset(cpu, &cpu.regs[4]);
        const auto straight = [&](const DecodeCacheEntry& x) {
            const HostEmitter::StackAccess a = SegmentAccess(cpu, x.segment);
            return a.flat && a.full && a.base_zero && a.direct_ram != nullptr;
        };
        const auto span_access = [&](uint32_t k, int64_t* at, unsigned* bytes, bool* writes = nullptr) {
            const DecodeCacheEntry& x = entries[first + k];
            const EntryForm xf = FormOf(x);
            const BlockTranslator path = BlockTranslator(entry_paths[first + k]);
            if (pentium_member[k] != 1 || ChecksNextPage(first + k) || kept_push[k - i] || kept_pop[k - i] ||
                group_of[k - i] || path == BlockTranslator::kStackForm || path == BlockTranslator::kOwnForm ||
                path == BlockTranslator::kArithForm || path == BlockTranslator::kStringForm ||
                path == BlockTranslator::kSegmentForm || !MemoryNative(x, xf))
                return false;
            const uint8_t op = xf.opcode;
            if (!((op < 0x40 && (op & 7) <= 3) || (op >= 0x80 && op <= 0x83) || (op >= 0x88 && op <= 0x8B)))
                return false;
            if (x.address_mask != 0xFFFFFFFFu || !straight(x)) return false;
            const HostEmitter::Address a = OperandAddress(cpu, x);
            if (a.base_mask != 0xFFFFFFFFu || a.base != sp || a.index_mask) return false;
            *at = int32_t(a.displacement);
            *bytes = (op & 1) ? xf.operand_size : 1;
            if (writes) *writes = op == 0x88 || op == 0x89 || (!ReadsOperandOnly(x, xf) && op != 0x8A && op != 0x8B);
            return true;
        };
        // Whether a member leaves ESP, SS's and the data segments' state and
        // the run's straight way alone (a conditional jump that leaves when
        // taken, or goes on in the run, does).
        const auto keeps_span = [&](uint32_t k) {
            const DecodeCacheEntry& x = entries[first + k];
            const EntryForm xf = FormOf(x);
            const BlockTranslator path = BlockTranslator(entry_paths[first + k]);
            if ((pentium_member[k] != 1 && !PentiumRunInnerBranch(pentium_member[k])) || ChecksNextPage(first + k) ||
                kept_push[k - i] || kept_pop[k - i] || group_of[k - i] || path == BlockTranslator::kStackForm ||
                path == BlockTranslator::kStringForm || path == BlockTranslator::kSegmentForm ||
                path == BlockTranslator::kControlForm || LoadsSegment(x))
                return false;
            const uint8_t op = xf.opcode;
            const uint8_t op2 = uint8_t(x.decoded[1] >> 8);
            // Forms that move the stack whatever path runs them.
            if (op == 0x06 || op == 0x07 || op == 0x0E || op == 0x16 || op == 0x17 || op == 0x1E || op == 0x1F ||
                (op >= 0x50 && op <= 0x61) || op == 0x68 || op == 0x6A || op == 0x8E || op == 0x8F || op == 0x9A ||
                op == 0x9C || op == 0x9D || (op >= 0xC2 && op <= 0xC3) || (op >= 0xC8 && op <= 0xCF) || op == 0xE8 ||
                op == 0xFF ||
                (op == 0x0F && (op2 == 0xA0 || op2 == 0xA1 || op2 == 0xA8 || op2 == 0xA9 || op2 == 0xB2 ||
                                op2 == 0xB4 || op2 == 0xB5)))
                return false;
            // A memory form writes its register operand, if any, not the
            // one its address's SIB byte names.
            if (xf.memory) {
                if (op == 0x0F)
                    return (op2 >= 0x90 && op2 <= 0x9F) ||
                           ((op2 == 0xAF || (op2 >= 0x40 && op2 <= 0x4F) || (op2 >= 0xB6 && op2 <= 0xB7) ||
                             (op2 >= 0xBE && op2 <= 0xBF)) &&
                            x.reg != 4);
                if (op == 0x88 || op == 0x89 || op == 0xC6 || op == 0xC7 || (op >= 0x80 && op <= 0x85) ||
                    (op < 0x40 && (op & 7) <= 1) || op == 0xF6 || op == 0xF7 || op == 0xFE || op == 0xC0 ||
                    op == 0xC1 || (op >= 0xD0 && op <= 0xD3))
                    return true;
                if (op == 0x8A || op == 0x8B || op == 0x8D || (op < 0x40 && (op & 7) <= 3)) return x.reg != 4;
                return false;
            }
            return !MayWriteStackPointer(x);
        };
        uint32_t spans = 0;
        for (uint32_t k = i; k < i + count; ++k) {
            int64_t at = 0;
            unsigned bytes = 0;
            bool writes = false;
            if (!span_access(k, &at, &bytes, &writes) || !keeps_span(k)) continue;
            int64_t low = at, high = at + bytes;
            uint32_t members = 1, last = k;
            for (uint32_t j = k + 1; j < i + count && keeps_span(j); ++j) {
                int64_t a = 0;
                unsigned n = 0;
                bool w = false;
                if (!span_access(j, &a, &n, &w)) continue;
                writes = writes || w;
                // (A span past a page's worth is left to each access: its
                // test would refuse stacks the accesses alone would take.)
                if (std::max(high, a + n) - std::min(low, a) > 4096) break;
                low = std::min(low, a);
                high = std::max(high, a + int64_t(n));
                ++members;
                last = j;
            }
            // (Every access of the span then goes straight to RAM, whatever
            // its kind.)
            const HostEmitter::StackAccess a = SegmentAccess(cpu, entries[first + k].segment);
            if (members < 2 ||
                (writes ? std::min(a.direct_limit, a.direct_write_limit) : a.direct_limit) < uint64_t(high - low))
                continue;
            ++spans;
            span_first[k - i] = 1;
            span_writes[k - i] = writes;
            span_below[k - i] = uint32_t(at - low);
            span_bytes[k - i] = uint32_t(high - low);
            for (uint32_t j = k; j <= last; ++j) {
                int64_t a = 0;
                unsigned n = 0;
                if (span_access(j, &a, &n)) span_of[j - i] = spans;
            }
            k = last;
        }
    }
    // The span whose first member tested it on the way here (0: none).
    uint32_t span_open = 0;
    std::vector<uint8_t> unseen(count, 0), uncomputed(count, 0);
    if (unseen_saves) UnseenSaves(flag_plan, i, i + count, save_exits.data(), unseen.data());
    if (unseen_saves) UnseenComputes(flag_plan, i, i + count, save_exits.data(), uncomputed.data());
    // The last register CMP armed to leave its slot to its jump's taken way.
    uint32_t register_compare_left = ~0u;
    // A CALL the run follows into a routine whose members cannot leave nor
    // move ESP, and whose RET back comes next in the run, holds its frame
    // off: the RET drops it unwritten (the frame's stores were most of a
    // pass through a short routine), the ways out between write it.
    uint32_t held_call = ~0u, held_return = ~0u;
    uint8_t* held_exit = nullptr;
    HostEmitter::CallSite held_site;
    // (Whether no member between them loads a segment: the RET then finds
    // the stack as the CALL's push tested it.)
    bool held_stack_kept = false;
    for (uint32_t k = i; k < i + count && held_return == ~0u && cpu.stack_32; ++k) {
        const DecodeCacheEntry& x = entries[first + k];
        if (BlockTranslator(entry_paths[first + k]) != BlockTranslator::kStackForm || FormOf(x).opcode != 0xE8 ||
            FormOf(x).operand_size != 4)
            continue;
        const StackFormPlace call = PlaceOf(cpu, p, k, FormOf(x));
        if (!call.goes_on || !call.next_count) continue;
        uint32_t r = k + 1;
        bool stack_kept = true;
        while (r < i + count && pentium_member[r] == 1 && member_exits[r - i] != RunMemberExits::kSome &&
               !MayWriteStackPointer(entries[first + r])) {
            if (LoadsSegment(entries[first + r])) stack_kept = false;
            ++r;
        }
        if (r >= i + count) continue;
        const DecodeCacheEntry& y = entries[first + r];
        if (BlockTranslator(entry_paths[first + r]) != BlockTranslator::kStackForm || FormOf(y).opcode != 0xC3 ||
            FormOf(y).operand_size != 4)
            continue;
        const StackFormPlace back = PlaceOf(cpu, p, r, FormOf(y));
        held_site = CallSiteOf(cpu, x, call);
        if (!back.goes_on || !back.next_count || back.next_at != held_site.back) continue;
        held_call = k;
        held_return = r;
        held_stack_kept = stack_kept;
        ++pentium_run_held_frames;
    }
    // A store of a register or an immediate (MOV r/m,r or MOV r/m,imm to
    // memory) as the members below emit it, for a group of such stores.
    const auto group_store = [&](uint32_t k, HostEmitter::GroupStore* t) {
        const DecodeCacheEntry& x = entries[first + k];
        const EntryForm xf = FormOf(x);
        const BlockTranslator path = BlockTranslator(entry_paths[first + k]);
        if (pentium_member[k] != 1 || x.segment >= 6 || ChecksNextPage(first + k) || kept_push[k - i] ||
            kept_pop[k - i])
            return false;
        t->bytes = (xf.opcode & 1) ? xf.operand_size : 1;
        if (path == BlockTranslator::kCachedForm && MemoryNative(x, xf) && IsMemoryMove(xf)) {
            t->immediate = false;
            t->value = RegisterOffset(cpu, x.reg, t->bytes);
            return true;
        }
        if (path == BlockTranslator::kOwnForm && (xf.opcode == 0xC6 || xf.opcode == 0xC7) && IsOwnForm(x) &&
            !IsStringForm(x) && ArithFormInline(x).kind == ArithInline::kNone && !SegmentFormPushes(x) &&
            !RoutineOf(cpu, x)) {
            t->immediate = true;
            t->value = x.immediate;
            return true;
        }
        return false;
    };
    // Stores through one address: a group from k of stores sharing their
    // base, index and segment, their bytes within 16 of the lowest
    // displacement (the stores change no register, so each finds the
    // address as the first does).
    const auto begin_store_group = [&](uint32_t k) -> uint32_t {
        if (b.crossing) return 0;
        HostEmitter::GroupStore group[8];
        int64_t low = 0, high = 0;
        uint32_t n = 0;
        const DecodeCacheEntry& head = entries[first + k];
        for (; k + n < i + count && n < 8; ++n) {
            const DecodeCacheEntry& x = entries[first + k + n];
            if (!group_store(k + n, &group[n]) || x.segment != head.segment || x.base_reg != head.base_reg ||
                x.base_mask != head.base_mask || x.index_reg != head.index_reg || x.index_mask != head.index_mask ||
                x.scale != head.scale || x.address_mask != 0xFFFFFFFFu)
                break;
            const int64_t d = int32_t(x.displacement - head.displacement);
            const int64_t l = std::min(low, d), e2 = std::max(high, d + group[n].bytes);
            if (e2 - l > 16) break;
            low = l;
            high = e2;
            group[n].offset = uint32_t(d);
        }
        if (n < 2) return 0;
        for (uint32_t j = 0; j < n; ++j) group[j].offset = uint32_t(int64_t(int32_t(group[j].offset)) - low);
        HostEmitter::Address lowest = OperandAddress(cpu, head);
        lowest.displacement = head.displacement + uint32_t(int32_t(low));
        if (!h.BeginStoreGroup(SegmentAccess(cpu, head.segment), lowest, unsigned(high - low), BlockBytes(b), length,
                               group, n))
            return 0;
        ++pentium_run_store_groups;
        return n;
    };
    uint32_t store_group_end = 0;
    // (A run that may not select takes the jump as any.)
    if (select_at != kNone && !h.RunMaySelect()) select_at = kNone;
    // Whether a PUSH or POP of a register or an immediate before tested the
    // stack's width, only forms that leave the stack be after it (nothing
    // there loads SS): the next stack member does not test it again.
    bool width_tested = false;
    // (Past a member that left its flags uncomputed, to the one writing them over.)
    uint32_t uncomputed_until = 0;
    for (uint32_t k = i; k < i + count; ++k) {
        if (uncomputed_until && k > uncomputed_until) {
            h.LeaveFlagsUncomputed(false);
            uncomputed_until = 0;
        }
        DecodeCacheEntry& x = entries[first + k];
        const EntryForm xf = FormOf(x);
        const bool width_known = width_tested && !ChecksNextPage(first + k);
        width_tested = width_tested && leaves_stack_be(k);
        HostEmitter::StackAccess member_stack = stack;
        member_stack.width_known = width_known;
        if (k == store_group_end) h.EndStoreGroup();
        SetExitFlagsAt(h, flag_plan, k);
        if (loop == kLoopPentiumTimed) h.SoonUsed(SoonUsedFrom(&entries[first], k, p.n));
        // The first form with bytes on the next page has the block's bytes
        // there checked first, as the one by one way checks them; a change
        // leaves the run before it.
        if (ChecksNextPage(first + k)) EmitCrossingCheck(h, cpu, b, stub);
        if (k >= store_group_end)
            if (const uint32_t n = begin_store_group(k)) store_group_end = k + n;
        const BlockTranslator member_path = BlockTranslator(entry_paths[first + k]);
        if (k == p.select_join && select_at != kNone)
            h.SelectedJumpJoin(pentium_run, select_written, select_writes, p.select_join - p.select_jump - 1,
                               select_apart);
        HostEmitter::ShortJump jump;
        bool selecting = false;
        if (k == select_at) {
            selecting = h.SelectedJumpBegin(int(xf.opcode & 15), select_written, select_writes);
            // (One the run may not select is taken as any; its memo still
            // fills the way with it taken, whose charge the tests against
            // the limit add.)
            if (!selecting) select_at = kNone;
        }
        if (selecting) {
            // Both ways computed: the members it skips run on, and the
            // member it skips to selects (SelectedJumpJoin).
            ++branch;
            h.AddEip(x.length);
            h.CountInstruction(x.cycles);
            SetExitFlagsAfter(h, flag_plan, k + 1);
            ++pentium_run_selected_jumps;
        } else if ((pentium_member[k] == kPentiumRunClosing || pentium_member[k] == kPentiumRunJump) &&
                   LoopJump(cpu, x, xf, cpu.eip, jump)) {
            // As the one by one way emits them (EmitInstruction); their
            // charge follows the run's members below. Back to the block's
            // start, which the entry found in the fetch window: within the
            // CS limit, which nothing in a block changes.
            JumpFields(cpu, jump);
            jump.target_inside = true;
            // The run's closing jump taken goes straight on into its charge,
            // not taken into the settle (PentiumRunClose).
            if (pentium_member[k] == kPentiumRunClosing && k + 1 == i + count && jump.condition >= 0) {
                h.JumpShortTakenWay(jump, cpu.eip, stub, kExitNotRun);
                close_apart = true;
            } else if (jump.condition < 0) {
                h.JumpShortTo(jump, cpu.eip, stub, kExitNotRun);
            } else {
                h.JumpShort(jump, stub, kExitNotRun);
            }
            h.CountInstruction(0);
            lands_at_start = k + 1 == i + count;
            always_taken = lands_at_start && jump.condition < 0;
            closed_in_place = lands_at_start && pentium_member[k] == kPentiumRunClosing;
        } else if (pentium_member[k] == kPentiumRunLoop) {
            // As the one by one way emits it (EmitInstruction): back to the
            // start in place, a count run out through the routine, which
            // takes the other way; elsewhere in line, or by the routine.
            const uint32_t at = cpu.eip + p.decisions[k].next_offset - x.length;
            unsigned width = 0;
            if (LoopCountJump(cpu, x, at, jump, width)) {
                JumpFields(cpu, jump);
                h.LoopCount(jump, width, FieldOffset(cpu, &cpu.regs[1]), InterpreterHandlerInBlock(), &x, stub,
                            kExitNotRun);
                h.CountInstruction(0);
                lands_at_start = k + 1 == i + count;
            } else if (!EmitJumpInLine(h, cpu, x, xf, at, stub, cpu.eip, HeldEnd(cpu, p), nullptr, nullptr, false, &own,
                                       InsideEnd(cpu, p))) {
                h.CallHandler(InterpreterHandlerInBlock(), &x, stub, kExitNotRun);
                h.CountInstruction(0);
            }
            ++pentium_run_loops;
        } else if (pentium_member[k] == kPentiumRunClosing || pentium_member[k] == kPentiumRunJump) {
            // (One followed back goes on at the next member, at its target.)
            // (A target below the end of the block's bytes on its page,
            // all of which the entry found in the fetch window, is taken
            // without comparing the limit.)
            uint32_t back = 0;
            const bool held_back = JumpsBackHeld(cpu, b, p, k, &back);
            EmitJumpInLine(h, cpu, x, xf, cpu.eip + p.decisions[k].next_offset - x.length, stub,
                           held_back ? back : cpu.eip, held_back ? back + 16 : HeldEnd(cpu, p), nullptr, nullptr, false,
                           &own, InsideEnd(cpu, p));
        } else if (pentium_member[k] == kPentiumRunBranch || pentium_member[k] == kPentiumRunAlong) {
            // A branch member: not taken, it goes on in the run; taken, it
            // leaves the block. Along: taken, it goes on in the run at the
            // next member; not taken, it leaves the block at the instruction
            // after it. (A short jump of the cache's always runs in line.)
            // Its ways apart: the way that leaves straight into the exit's
            // charge, the other on.
            const uint32_t at = cpu.eip + p.decisions[k].next_offset - x.length;
            bool apart = false;
            const unsigned taken_saves = h.TakenWaySaves();
            EmitJumpInLine(h, cpu, x, xf, at, stub, cpu.eip, HeldEnd(cpu, p), nullptr, &apart, false, &own,
                           InsideEnd(cpu, p));
            if (register_compare_left != ~0u && k == register_compare_left + 1 && h.TakenWaySaves() > taken_saves)
                ++pentium_run_register_compares_taken;
            SetExitFlagsAfter(h, flag_plan, k + 1);
            CountExit(h, p, k);
            // (Entered with none carried over, a block that keeps its entry's
            // state with paging off carries none over: only a walk of the
            // page tables does inside a block.)
            if (pentium_member[k] == kPentiumRunBranch && k == p.tail_jump && TailCopyTaken(p))
                // (Linked into the copy's run where its closing jump goes
                // back into this one's, with the copy's run charged bare
                // where only its exits read the processor's record.)
                h.PentiumRunTakenOn(pentium_run, &m, branch++, accesses_before[k - i], at + x.length,
                                    compile_flat && p.keeps_entry_state, p.memo.carried_cycles, p.memo.extra_cycles,
                                    trampoline_exit, kExitEnd, p.exit_site_offset, apart, copy_returns,
                                    copy_returns && PentiumRunSettledAtExits(cpu, p, p.tail_from, p.n - p.tail_from));
            else if (pentium_member[k] == kPentiumRunBranch)
                h.PentiumRunTaken(pentium_run, &m, branch++, accesses_before[k - i], at + x.length, trampoline_exit,
                                  kExitEnd, p.exit_site_offset, apart);
            else
                h.PentiumRunAlong(pentium_run, &m, branch++, accesses_before[k - i],
                                  cpu.eip + uint32_t(int32_t(p.offset_of[k + 1])), trampoline_exit, kExitEnd,
                                  p.exit_site_offset, apart);
            h.EndTakenWaySave();
        } else if (pentium_member[k] == kPentiumRunX87) {
            // Whatever the routine must run goes on in the one by one way
            // at this member, the members before it charged.
            EmitX87Form(h, cpu, x, BlockBytes(b), length, stub, nullptr, tags_checked[k - i], run_top[k - i],
                        guess.top >= 0 ? int((unsigned(guess.top) + unsigned(run_top[k - i])) & 7) : -1,
                        rounding_kept[k - i], selector_kept[k - i], data_selector_kept[k - i]);
            if (joins < HostEmitter::kTimedRunBranches) {
                p.run_branch_join[k] = int(joins++);
                h.X87RunSlowPath(reinterpret_cast<const void*>(&SettlePentiumRunExit), &m, kExitNotRun,
                                 unsigned(p.run_branch_join[k]));
            } else {
                h.SlowPathBegin();
                h.Exit(stub, kExitNotRun);
                h.SlowPathEnd();
            }
        } else if (kept_push[k - i] || kept_pop[k - i]) {
            const unsigned size = xf.operand_size;
            const uint32_t reg = RegisterOffset(cpu, xf.opcode & 7, size);
            if (kept_push[k - i]) {
                h.Load(1, size, reg);
                h.PushKeepingPointer(stack, size, cpu.stack_32 != 0, kept_value, stub, kExitNotRun);
            } else {
                h.Load(0, size, kept_value);
                h.Store(size, reg);
            }
            h.AddEip(x.length);
            h.CountInstruction(x.cycles);
            if (kept_push[k - i])
                h.LeaveIfPushedWritten(stack, cpu.stack_32 != 0, BlockBytes(b), length, size, stub, kExitEnd);
        } else if (group_of[k - i]) {
            // The group from its first member: its slots tested at once, each
            // member's store or load, then the members one by one where the
            // test refused them.
            const uint32_t last = group_last[k - i];
            const bool push = xf.opcode <= 0x57;
            const unsigned size = xf.operand_size;
            h.StackGroupCheck(member_stack, size * (last + 1 - k), push, cpu.stack_32 != 0, BlockBytes(b), length);
            for (uint32_t j = k; j <= last; ++j) {
                const DecodeCacheEntry& y = entries[first + j];
                const uint32_t reg = RegisterOffset(cpu, FormOf(y).opcode & 7, size);
                SetExitFlagsAt(h, flag_plan, j);
                if (push) {
                    h.Load(1, size, reg);
                    h.StackGroupPush(size, group_at[j - i]);
                } else {
                    h.StackGroupPop(size, group_at[j - i]);
                    h.Store(size, reg);
                }
                h.AddEip(y.length);
                h.CountInstruction(y.cycles);
            }
            h.StackGroupApart();
            for (uint32_t j = k; j <= last; ++j) {
                const DecodeCacheEntry& y = entries[first + j];
                SetExitFlagsAt(h, flag_plan, j);
                EmitStackForm(h, cpu, y, FormOf(y), j == k ? member_stack : stack, BlockBytes(b), length, stub, none);
            }
            h.StackGroupEnd();
            width_tested = true;
            k = last;
        } else if (member_path == BlockTranslator::kStackForm) {
            // (A CALL or RET as the one by one way emits it, its count known
            // where the block knows it.)
            StackFormPlace place = PlaceOf(cpu, p, k, xf);
            // (The RET holds to it only where its CALL made the exit.)
            const bool held_here = k == held_call || (k == held_return && held_exit);
            if (held_here) place.held = p.InRun(&p.r.frame_pushed);
            if (k == held_call) place.held_exit = &held_exit;
            if (k == held_return) place.held_call = held_site;
            // (The RET's slot is the one its held CALL pushed.)
            if (k == held_return && held_exit && held_stack_kept) {
                place.stack_checked = true;
                ++pentium_run_returns_stack_checked;
            }
            // (A routine on the block's page, those bytes below its start
            // too, lies in the fetch window the entry found them in.)
            if (place.goes_on && xf.opcode == 0xE8) {
                const uint32_t low = cpu.eip - p.below;
                const uint32_t target = (place.at + x.length + x.displacement) & (xf.operand_size == 4 ? ~0u : 0xFFFFu);
                place.target_inside = target - low < p.page_length;
                if (place.target_inside) ++pentium_run_calls_inside;
            }
            EmitStackForm(h, cpu, x, xf, member_stack, BlockBytes(b), length,
                          k == held_return && held_exit ? held_exit : stub, none, nullptr, &place);
            // (A CALL or RET tests it too, but goes on elsewhere.)
            width_tested = xf.opcode <= 0x5F || xf.opcode == 0x68 || xf.opcode == 0x6A;
            // A RET back into the block goes on in the run only at the
            // address its CALL pushed; elsewhere the run is settled with it.
            if (place.goes_on && xf.opcode == 0xC3) {
                SetExitFlagsAfter(h, flag_plan, k + 1);
                h.ExitUnlessAt(place.next_at, stub, kExitEnd);
            }
        } else if (member_path == BlockTranslator::kOwnForm || member_path == BlockTranslator::kArithForm ||
                   member_path == BlockTranslator::kStringForm || member_path == BlockTranslator::kSegmentForm) {
            EmitOwnForm(h, cpu, x, BlockBytes(b), length, stub, none,
                        UnseenOwnSave(h, flag_plan, k, unseen[k - i], unseen_flag_saves));
        } else if (MemoryNative(x, xf)) {
            if (unseen_saves &&
                TakenWaySaveFits(flag_plan, k + 2 < i + count && pentium_member[k + 1] == kPentiumRunBranch, save_exits,
                                 i, count, k))
                h.SaveOnTakenWay();
            // (A span's first member inside a group of stores would test it
            // on the stores' way one by one alone: that span is left out.)
            SpanAccess span;
            if (span_of[k - i] && span_first[k - i] && k >= store_group_end) {
                span_open = span_of[k - i];
                span = {true, false, span_below[k - i], span_bytes[k - i], span_writes[k - i] != 0};
                ++pentium_spans;
            } else if (span_of[k - i] && !span_first[k - i] && span_of[k - i] == span_open) {
                span.checked = true;
                ++pentium_span_accesses;
            }
            EmitMemoryForm(h, cpu, x, xf, BlockBytes(b), length, stub, none, flag_plan.compute[k] != 0,
                           flag_plan.save_offset[k], nullptr, false, {}, {},
                           member_path == BlockTranslator::kCachedForm && p.immediate_in_exits[k], true, span);
            h.SaveOnTakenWay(false);
        } else if (unsigned pushed;
                   member_path == BlockTranslator::kControlForm && ControlFormPushesSelector(x, &pushed)) {
            EmitSelectorPush(h, cpu, x, pushed, stack, BlockBytes(b), length, stub, none);
        } else if (member_path == BlockTranslator::kControlForm && IsIndirectTransfer(x)) {
            // The JMP ending the block, as the one by one way emits it: its
            // read refused or its target past the limit, the run leaves
            // before it, charged up to the member before it.
            // (The run's charge and the block's exit follow, with no call
            // out between them on the way in line: its key for the exit's
            // guess holds there.)
            const StackFormPlace place = PlaceOf(cpu, p, k, xf);
            EmitIndirectTransfer(h, cpu, x, stub, false, {}, &place, k + 1 == p.n && guesses_enabled);
        } else if (member_path == BlockTranslator::kControlForm) {
            // XLAT, in place as the one by one way runs it.
            EmitTableForm(h, cpu, x, stub);
        } else {
            // A register CMP before a branch member whose taken way alone
            // reads its slot stores nothing: that way takes its flags from
            // the host's (C32LZ's cmp ebx,-1 / je .literal and
            // cmp ecx,255 / jae .matched).
            const bool register_compare = !xf.memory && (((xf.opcode & 0xF8) == 0x38 && (xf.opcode & 7) <= 5) ||
                                                         (xf.opcode >= 0x80 && xf.opcode <= 0x83 && x.reg == 7));
            // (Before a jump the run selects, no way reads the slot: the
            // jump's condition comes from the host's flags.)
            if (register_compare && unseen_saves && !unseen[k - i] &&
                TakenWaySaveFits(flag_plan, k + 2 < i + count && pentium_member[k + 1] == kPentiumRunBranch, save_exits,
                                 i, count, k)) {
                h.SaveOnTakenWay();
                register_compare_left = k;
            }
            unseen_flag_computes += uncomputed[k - i];
            EmitNative(h, cpu, x, xf, flag_plan.compute[k] != 0 && !uncomputed[k - i], 0x8D5,
                       UnseenSave(h, flag_plan, k, unseen[k - i], unseen_flag_saves));
            if (uncomputed[k - i]) {
                h.LeaveFlagsUncomputed(true);
                uncomputed_until = flag_plan.unread_until[k];
            }
            h.SaveOnTakenWay(false);
            h.AddEip(x.length);
            h.CountInstruction(x.cycles);
        }
    }
    h.EndStoreGroup();
    h.EndSkippedSaves();
    h.LeaveFlagsUncomputed(false);
    h.EndTakenWaySave();
    h.AccessTablesApart(false);
    if (h.LoopKeepsStringNotes(false)) ++pentium_run_loops_keeping_string_notes;
    SetExitFlagsAfter(h, flag_plan, i + count);
    // Whether the way without charges leaves the cycles register as its
    // start set it, the step start: members of the cache's forms, LEA
    // and single MOVS, STOS and LODS run in line (their ways out leave
    // the block) and jumps that leave when taken add nothing to it there,
    // while a LOOP's way not taken, the routines' forms and the x87
    // members do.
    const auto leaves_cycles = [&](uint32_t k) {
        const DecodeCacheEntry& x = entries[first + k];
        const BlockTranslator path = BlockTranslator(entry_paths[first + k]);
        if (path == BlockTranslator::kCachedForm) return true;
        return (path == BlockTranslator::kOwnForm || path == BlockTranslator::kStringForm) && IsOwnForm(x) &&
               !RoutineOf(cpu, x) && (IsStringForm(x) || (FormOf(x).opcode == 0x8D && x.segment >= 6));
    };
    // Of the own forms, MOVZX and MOVSX of memory and TEST in line: their
    // one way out (a read refused) leaves the block, and their charge is
    // the memo's alone.
    const auto own_fixed = [&](uint32_t k) {
        const DecodeCacheEntry& x = entries[first + k];
        const uint8_t op = FormOf(x).opcode;
        return ExtendsFromMemory(cpu, x) || (BlockTranslator(entry_paths[first + k]) == BlockTranslator::kOwnForm &&
                                             (op == 0x84 || op == 0x85) && OwnFormInLine(cpu, x));
    };
    // Of the own forms, those of registers alone that only load, work and
    // store guest fields (SETcc, NOT, NEG, XCHG, MOV r/m,imm and their kin),
    // shifts and rotates of a register by a constant, and MOV of an
    // immediate into memory (its one way out, a store refused, leaves the
    // block): their charge is the memo's alone, so they leave the cycles
    // register as they found it (a bit scan and a multiply, which count by
    // their operands, do not).
    const auto own_register = [&](uint32_t k) {
        const DecodeCacheEntry& x = entries[first + k];
        const BlockTranslator path = BlockTranslator(entry_paths[first + k]);
        if (!IsOwnForm(x) || IsStringForm(x)) return false;
        if (path != BlockTranslator::kOwnForm && path != BlockTranslator::kArithForm) return false;
        const uint8_t op = FormOf(x).opcode;
        if (x.segment < 6)
            return path == BlockTranslator::kOwnForm && (op == 0xC6 || op == 0xC7) && OwnFormInLine(cpu, x);
        const ArithInline a = ArithFormInline(x);
        if (a.kind == ArithInline::kShiftConstant) return true;
        return a.kind == ArithInline::kNone && !RoutineOf(cpu, x) &&
               OwnRegisterForm(x, FormOf(x), [](unsigned, unsigned) {});
    };
    // The same for every member before the run's last (the closing jump),
    // those own forms among them; with extends, also a short jump the run
    // follows (a handler's back to its dispatch, which moves EIP alone) and
    // a conditional jump the run goes on at the target of (its way out, not
    // taken, charged there alone, as a branch member's taken way is).
    const auto members_leave_cycles = [&](bool extends) {
        bool leave = settled_at_exits;
        for (uint32_t k = i; k + 1 < i + count && leave; ++k)
            leave = pentium_member[k] == kPentiumRunBranch ||
                    (extends && (pentium_member[k] == kPentiumRunJump || pentium_member[k] == kPentiumRunAlong)) ||
                    (pentium_member[k] == 1 && !kept_push[k - i] && !kept_pop[k - i] &&
                     (leaves_cycles(k) || own_fixed(k) || own_register(k)));
        return leave;
    };
    if (closes) {
        // The run from the block's start to its end, which jumps back there
        // (EmitExits) with nothing else emitted before the run's start.
        // (Or to the jump closing an inner loop, which the way after the
        // run then takes back to the start as the one by one way does.)
        const uint32_t fall_through = inner ? cpu.eip + p.decisions[p.loop_back].next_offset : cpu.eip + p.last_end;
        const bool step_in_cycles = closed_in_place && members_leave_cycles(false);
        if (step_in_cycles)
            for (uint32_t k = i; k + 1 < i + count; ++k)
                if (pentium_member[k] == 1 && !leaves_cycles(k)) {
                    ++pentium_run_closes_own_step_in_cycles;
                    break;
                }
        // The inner loop's way out (EmitInnerLoopBack) tests EIP against the
        // start and the instruction after the loop, then goes on to
        // OtherWay's jump: the closing jump not taken, known to be there,
        // goes to that join at once.
        const bool not_taken_to_join = inner && fall_through == cpu.eip + p.offset_of[p.loop_back + 1];
        h.PentiumRunClose(pentium_run, &m, m.branches - 1, accesses, prefix_accesses, fall_through, loops_back, cpu.eip,
                          settled_at_exits, lands_at_start, always_taken, close_apart, step_in_cycles,
                          not_taken_to_join, into_first);
        if (not_taken_to_join && !always_taken) ++inner_loop_runs_straight_on;
        if (into_first && lands_at_start) ++tail_copies_linked_back;
        h.EndRunRegisters();
        if (inner) EmitInnerLoopBack(h, cpu, b, p, true);
        if (loops_back) ++pentium_run_loop_backs;
        if (loops_back && settled_at_exits) ++pentium_run_settled_loop_backs;
        ++pentium_runs_closed;
    } else {
        // A dispatch's JMP through its table as the last member reads its
        // target and moves EIP alone (its count unread), so with the members
        // before it leaving the cycles register, the settle takes the step
        // start from there rather than reloading the store the run's start
        // made.
        const DecodeCacheEntry& last = entries[first + i + count - 1];
        const bool ends_in_jump =
            i + count == p.n && pentium_member[i + count - 1] == 1 &&
            BlockTranslator(entry_paths[first + i + count - 1]) == BlockTranslator::kControlForm &&
            IsIndirectTransfer(last) && last.reg == 4;
        const bool step_in_cycles = ends_in_jump && interp::JumpCountUnread(cpu) && members_leave_cycles(true);
        // After that JMP only the block's exit runs: the step start
        // before it would be noted for nothing (every block notes its own
        // before reading it).
        h.PentiumRunSettle(pentium_run, &m, accesses, prefix_accesses, BeginsStep(p, i + count), step_in_cycles,
                           ends_in_jump);
        if (step_in_cycles) ++pentium_run_jumps_through_step_in_cycles;
        if (ends_in_jump) ++pentium_run_jumps_through_unnoted;
    }
    h.OtherWay();
    return count;
}

// A fully timed run of instructions i.. charged from their facts in line;
// answers how many it holds (0: none, nothing emitted).
uint32_t Dynarec::EmitTimedRun(HostEmitter& h, Cpu& cpu, DynarecBlock& b, CompilePlan& p, uint32_t i) {
    const uint32_t first = p.first;
    const uint32_t n = p.n;
    // The bytes a store into leaves the block after it.
    const uint32_t length = p.written_length;
    const uint32_t limit_offset = p.limit_offset;
    const uint32_t step_start_offset = p.step_start_offset;
    const HostEmitter::FactsCheckLayout& facts_check = p.facts_check;
    const HostEmitter::InlineChargeLayout& inline_layout = p.inline_layout;
    const BlockFlagPlan& flag_plan = p.flag_plan;
    std::vector<CompilePlan::ChargeDecision>& decisions = p.decisions;
    std::vector<uint8_t>& timed_member = p.timed_member;
    std::vector<int>& run_branch_join = p.run_branch_join;
    DecodeCacheEntry& e = entries[p.first + i];
    // The run's members, with the cycles from its start to each one's
    // start and each one's step, less the first one's interlock (a
    // branch right after a first member with an interlock test would
    // store a step that depends on it: the run ends before it).
    // A branch goes on in the other way at itself when taken, an access at
    // itself or at the member after it: at most that many places.
    // A run that begins with an access (which leaves for the other way
    // before it ran, nothing changed, or at the member after it), or whose
    // first member has an interlock test and a branch or an access after
    // it, is entered only without that interlock: its steps are then fixed.
    const bool first_access = timed_member[i] == 3 || timed_member[i] == 5;
    bool without_interlock = first_access;
    uint32_t count = 1, bytes = e.length, joins = first_access ? 1 : 0;
    // A RET back into the block from the routine its CALL went into, with
    // paging off, goes on into the members after it (one RET a run): its
    // read leaves before it ran as an access does, its charge after it
    // (TimedRunReturnCharge) at the next member or, returned elsewhere,
    // out of the block. n: none.
    uint32_t returns_at = n;
    const auto returns_within = [&](uint32_t k) {
        return timed_member[k] == 7 && returns_at == n && FormOf(entries[first + k]).opcode == 0xC3 && k + 1 < n &&
               timed_member[k + 1] && p.joined && inline_layout.paging_off && !ChecksNextPage(first + k + 1) &&
               !OnNextPage(first + k + 1);
    };
    // A SETcc member (8) is followed by members that store no state of the
    // one before them on a way out: register forms, other such SETccs, or
    // the jump back closing the run. Its count is not its step, so every
    // way out that would store it as the member just before is kept away;
    // nor is it the last member, whose count the settle stores.
    const auto outcome_fits = [&](uint32_t k) {
        for (uint32_t j = k + 1;; ++j) {
            if (j >= n || ChecksNextPage(first + j)) return false;
            if (timed_member[j] == 1) return true;
            if (timed_member[j] == 4) return j + 1 == n && !CountsLoop(entries[first + j]);
            if (timed_member[j] != 8) return false;
        }
    };
    if (timed_member[i] == 8 && !outcome_fits(i)) return 0;
    // (A run is two members at least: a SETcc that does not fit after the
    // first leaves that one alone, as without it.)
    if (timed_member[i + 1] == 8 && !outcome_fits(i + 1)) return 0;
    while (i + count < n && timed_member[i + count]) {
        const uint8_t kind = timed_member[i + count];
        if (kind == 8 && !outcome_fits(i + count)) break;
        const bool within = returns_within(i + count);
        // (A form across the page's end leaves at itself when the block's
        // bytes on the next page changed.)
        const uint32_t more = within                                                                       ? 2
                              : (kind == 2 || kind == 6 || kind == 7 || ChecksNextPage(first + i + count)) ? 1
                              : (kind == 3 || kind == 5)                                                   ? 2
                                                                                                           : 0;
        if (more && joins + more > HostEmitter::kTimedRunBranches) break;
        // (A closing jump's exit stores the first member's step as well.)
        if ((more || kind == 4) && count == 1 && decisions[i].site.address_mask) without_interlock = true;
        joins += more;
        bytes += entries[first + i + count++].length;
        if (within) {
            returns_at = i + count - 1;
            continue;
        }
        // (A transfer inside the block ends its run, as does the jump back
        // closing a loop whose copied tail follows.)
        if (kind == 7 || kind == 6 || kind == 4) break;
    }
    // (A RET the run ends at is its last member, as without one inside. Its
    // bytes and those after it lie on one page, the fetch after each too.)
    uint32_t before_return = bytes;
    if (returns_at + 1 == i + count) returns_at = n;
    if (returns_at < n) {
        before_return = 0;
        for (uint32_t k = i; k <= returns_at; ++k) before_return += entries[first + k].length;
        const uint32_t code = decisions[i].site.code_linear, after = decisions[returns_at + 1].site.code_linear;
        if ((code >> 12) != ((code + before_return) >> 12) || (after >> 12) != (code >> 12) ||
            ((after + bytes - before_return) >> 12) != (code >> 12)) {
            count = returns_at + 1 - i;
            bytes = before_return;
            returns_at = n;
        }
    }
    // An access is charged before the member after it, or as the last at
    // the run's end (a run that would be one access alone is none).
    const auto accesses = [&](uint32_t k) { return timed_member[k] == 3 || timed_member[k] == 5; };
    const bool last_access = accesses(i + count - 1);
    if (count == 1 && last_access) return 0;
    // (A misaligned stack slot's cycles are in its step.)
    const auto misaligned_cycles = [&](uint32_t k) {
        return p.timed_misaligned[k] ? uint32_t(decisions[k].site.misalign) : 0u;
    };
    std::vector<uint32_t> start_of(count, 0), step_of(count, decisions[i].site.base + misaligned_cycles(i));
    for (uint32_t k = 1; k < count; ++k) {
        const HostEmitter::InlineChargeSite& s = decisions[i + k].site;
        step_of[k] = ((decisions[i + k - 1].site.written & s.address_mask) ? 1 : 0) + s.base + misaligned_cycles(i + k);
        start_of[k] = start_of[k - 1] + step_of[k - 1];
    }
    HostEmitter::TimedRun tr{};
    tr.code_linear = decisions[i].site.code_linear;
    tr.length = returns_at < n ? before_return : bytes;
    if (returns_at < n) {
        tr.after_return_linear = decisions[returns_at + 1].site.code_linear;
        tr.after_return_length = bytes - before_return;
        ++timed_run_returns_within;
    }
    tr.first_address_mask = decisions[i].site.address_mask;
    tr.without_interlock = without_interlock;
    // Such a run whose first member has an interlock test is entered
    // either way all the same: its start notes the cycle, and the leaves
    // that store the first member's step add it (a first access after a
    // string element or a stack form that wrote its address register).
    if (without_interlock && tr.first_address_mask && count > 1) {
        tr.first_interlock = p.InRun(&p.r.first_interlock);
        ++timed_runs_first_interlock;
    }
    tr.prefix_steps = start_of[count - 1];
    tr.last_step = step_of[count - 1];
    for (uint32_t k = i; k + 1 < i + count; ++k)
        if (timed_member[k] == 8 && decisions[k].site.set_extra > 0)
            tr.outcome_slack += uint32_t(decisions[k].site.set_extra);
    // The hammocks wholly inside the run (their joins and the members up to
    // the one writing every flag before its last member), each with what
    // its taken way moves the noted start by: its taken count and the join
    // member's interlock with it, less the way on's steps through that
    // member. A later noted start leaves that room at the run's start.
    std::vector<int32_t> hammock_cycles(count, 0);
    std::vector<uint8_t> hammock(count, 0);
    for (uint32_t k = i + 1; k + 1 < i + count; ++k) {
        const uint32_t m = p.timed_hammock[k];
        if (!m) continue;
        if (p.timed_hammock_end[k] + 1 >= i + count) continue;
        const HostEmitter::InlineChargeSite& jump = decisions[k].site;
        const HostEmitter::InlineChargeSite& join = decisions[m].site;
        uint32_t on = 0;
        for (uint32_t j = k; j <= m; ++j) on += step_of[j - i];
        const uint32_t taken =
            step_of[k - i] - jump.base + jump.taken + ((jump.written & join.address_mask) ? 1 : 0) + join.base;
        hammock[k - i] = 1;
        hammock_cycles[k - i] = int32_t(taken) - int32_t(on);
        if (hammock_cycles[k - i] > 0) tr.outcome_slack += uint32_t(hammock_cycles[k - i]);
    }
    // The accesses before the last whose waits are plain RAM's constants
    // (paging off, below the plain end) charge with no limit test of their
    // own: the start's tests, and the tests of the others, leave room for
    // the whole cycles all of them can reach. That room changes no cycle (a
    // run that finds it short goes one by one from its start). In 16-bit
    // code only a run that is its block's loop takes it: the straight runs
    // of a program of near and far calls ran up to 15 % slower with it,
    // with fewer host instructions (a cause not found, as for the ways out
    // laid aside below).
    const bool roomed_run = (cpu.seg[SEG_CS].attributes & SEGA_BIG) || (i == 0 && count == n && EndsInLoopBack(p));
    bool all_waits_roomed = roomed_run;
    for (uint32_t k = i; roomed_run && k + 1 < i + count; ++k) {
        if (!accesses(k)) continue;
        const HostEmitter::InlineChargeSite& s = decisions[k].site;
        const bool move = timed_member[k] == 3 &&
                          TimedRunString(entries[first + k], BlockTranslator(entry_paths[first + k])) &&
                          TimedRunMove(entries[first + k]);
        const unsigned classes[2] = {move ? 1u : HostEmitter::RunWaitsClass(s), move ? 2u : 0u};
        uint64_t waits = 0;
        bool known = inline_layout.paging_off && inline_layout.plain_ram_limit && classes[0];
        for (const unsigned c : classes) {
            if (!c) continue;
            if (c > 3 || (inline_layout.plain_waits[c] & 0x80000000u)) known = false;
            if (known) waits += inline_layout.plain_waits[c];
        }
        if (!known || tr.waits_room + waits > 0x7FFFFFFFu) {
            all_waits_roomed = false;
            continue;
        }
        tr.waits_room += uint32_t(waits);
    }
    const uint32_t waits_room_cycles = tr.waits_room ? (0xFFFFu + tr.waits_room) >> 16 : 0;
    tr.outcome_slack += waits_room_cycles;
    if (tr.waits_room) ++timed_runs_waits_roomed;
    tr.last_written = decisions[i + count - 1].site.written;
    tr.last_base = decisions[i + count - 1].site.base;
    tr.limit = limit_offset;
    tr.step_start = step_start_offset;
    tr.access_waits = p.InRun(&p.r.access_waits);
    // A start that finds lines missing fills them itself where the members
    // lie one after another (no RET inside), so that the lines a way out of
    // the run has reached are those below the EIP it leaves at.
    bool in_order = returns_at == n && ((tr.code_linear & 15) + bytes + 15) / 16 <= 8;
    for (uint32_t k = 1; in_order && k < count; ++k) {
        const uint32_t before = entries[first + i + k - 1].length;
        in_order = decisions[i + k].site.code_linear == decisions[i + k - 1].site.code_linear + before &&
                   p.offset_of[i + k] == p.offset_of[i + k - 1] + int32_t(before);
    }
    if (in_order) {
        tr.fill_mask = p.InRun(&p.r.fill_mask);
        tr.fill_old = p.InRun(&p.r.fill_old[0]);
        tr.first_eip = cpu.eip + uint32_t(int32_t(p.offset_of[i]));
        tr.last_linear = decisions[i + count - 1].site.code_linear;
    }
    // (Worked out at the start, the budget pays from the second access
    // charged before the last member.)
    // (Not in a run with a RET inside, whose fold moves the noted start.)
    // (Nor where every such access charges within the room.)
    const bool several_accesses =
        returns_at == n && std::count_if(timed_member.begin() + i, timed_member.begin() + i + count - 1,
                                         [](uint8_t kind) { return kind == 3 || kind == 5; }) >= 2;
    if (several_accesses && !all_waits_roomed) tr.access_budget = p.InRun(&p.r.access_budget);
    // (A last member ending at the page's end prices the fetch after it
    // by the next page's kind as well.)
    if (returns_at == n && (((tr.code_linear + bytes) ^ tr.code_linear) >> 12)) {
        tr.next_page = ((tr.code_linear >> 12) + 1) << 12;
        ++timed_runs_across_page;
    }
    // (A last access's waits are added where its charge settles.)
    tr.last_access = last_access;
    if (last_access) ++timed_run_access_ends;
    if (timed_member[i + count - 1] == 7) {
        // (Always taken.)
        tr.last_jump = 1;
        const uint8_t opcode = FormOf(entries[first + i + count - 1]).opcode;
        tr.last_access = decisions[i + count - 1].site.access_class != 13;
        ++(opcode == 0xE8 ? timed_run_calls : opcode == 0xC3 ? timed_run_returns : timed_run_computed_jumps);
        if (i + count < n) ++timed_run_inner_transfers;
    } else if (timed_member[i + count - 1] == 4 || timed_member[i + count - 1] == 6) {
        const HostEmitter::InlineChargeSite& s = decisions[i + count - 1].site;
        tr.last_jump = s.branch ? 2 : 1;
        tr.last_taken_base = s.taken;
        tr.last_taken_step = s.taken;
        tr.fall_through = cpu.eip + p.last_end;
        // (Followed to its target, its way not taken goes on after it.)
        if (p.timed_along[i + count - 1]) {
            tr.fall_through = cpu.eip + decisions[i + count - 1].next_offset;
            ++timed_run_along_jumps;
        } else {
            ++(i + count < n ? timed_run_jumps_back : timed_run_jumps_compiled);
        }
        if (BlockTranslator(entry_paths[first + i + count - 1]) == BlockTranslator::kControlForm &&
            !p.timed_along[i + count - 1])
            ++(s.branch ? timed_run_near_closings : timed_run_near_jumps);
    }
    ++timed_runs_compiled;
    // (The whole block, looping: its passes go on past the start's checks.
    // So does the loop before a copy of its tail, closed by its own jump.)
    const bool before_copy = p.tail_from != kNone && count == p.tail_from && timed_member[count - 1] == 4;
    if (i == 0 && (count == n || before_copy) && tr.last_jump && !p.quick && EndsInLoopBack(p)) {
        tr.loop_eip = cpu.eip;
        tr.fetch_length = FieldOffset(cpu, &cpu.fetch.length);
        tr.settle_owed = p.InRun(&p.r.timed_settle_owed);
        // (A closing JMP or Jcc back with a constant operand offset notes
        // its check only where the settle's state is stored.)
        const uint32_t last = i + count - 1;
        const HostEmitter::Address a = OperandAddress(cpu, entries[first + last]);
        if (timed_member[last] == 4 && !CountsLoop(entries[first + last]) && !tr.last_access && !a.base_mask &&
            !a.index_mask) {
            tr.jump_notes_owed = true;
            tr.jump_check = facts_check;
            tr.jump_eip = cpu.eip + uint32_t(int32_t(p.offset_of[last]));
            tr.jump_offset = a.displacement & a.address_mask;
        }
    }
    // A handler's JMP back to its dispatch, which the block follows into
    // the dispatch's run (TimedRunOnward): the state its settle leaves, and
    // its check's notes (a constant operand offset, no access), are stored
    // only on the ways that find the processor as the JMP left it; the
    // dispatch's members store theirs over it. (Paging off: only there
    // does the dispatch's run start that way.)
    if (const uint32_t last = i + count - 1; i + count < n && timed_member[last] == 6 && !p.timed_along[last] &&
                                             timed_runs_onward && timed_runs_onward_owed && inline_layout.paging_off) {
        tr.onward_owed = true;
        const HostEmitter::Address a = OperandAddress(cpu, entries[first + last]);
        if (!tr.last_access && !a.base_mask && !a.index_mask) {
            tr.jump_notes_owed = true;
            tr.jump_check = facts_check;
            tr.jump_eip = cpu.eip + uint32_t(int32_t(p.offset_of[last]));
            tr.jump_offset = a.displacement & a.address_mask;
        }
    }
    // The members before the last that may hold the wait total in the
    // cycles register: accesses, branches and register forms, none of
    // whose own code adds data-dependent cycles to that register. (The
    // way out before the first member ran finds the run's start cycles
    // again from the noted start, which a run entered without the first
    // member's interlock holds apart: one whose first member is an
    // access, or that has no way out there.) In a run of two accesses or
    // more, whose charges compare with the budget: in a straight run with
    // one, loading and storing the total at the run's ends costs what its
    // access saves. (Held, the total stays out of memory between the
    // accesses, whose charges would otherwise each wait for the one before
    // to be stored.) A looping run with one access holds it too, that
    // access's charge comparing with the limit itself (a budget worked out
    // every pass would cost more): its passes carry the total from one to
    // the next, so that neither the charge nor the jump back's settle waits
    // on a store of the pass before, and a CMP of memory before a jump is
    // charged before its compare (C32SORT's partition scans).
    const bool single_looping = tr.loop_eip && inline_layout.paging_off &&
                                std::any_of(timed_member.begin() + i, timed_member.begin() + i + count - 1,
                                            [](uint8_t kind) { return kind == 3 || kind == 5; });
    tr.waits_held = (several_accesses || single_looping) && (without_interlock || !ChecksNextPage(first + i));
    for (uint32_t k = i; k + 1 < i + count; ++k) {
        const uint8_t kind = timed_member[k];
        const BlockTranslator path = BlockTranslator(entry_paths[first + k]);
        // (A SETcc's outcome moves the noted start, not that register; a
        // multiply's scratch is the register.)
        if (kind != 2 && kind != 3 && kind != 5 && (kind != 8 || decisions[k].site.operand_count) &&
            !(kind == 1 && (path == BlockTranslator::kCachedForm || BusRunOwnForm(cpu, entries[first + k], path))))
            tr.waits_held = false;
    }
    // (Its members' code then calls no routine that would not keep RSI:
    // with paging off an access's only call, to read the video memory,
    // keeps it.)
    tr.start_in_rsi = single_looping && tr.waits_held && !several_accesses;
    if (tr.waits_held) ++timed_runs_waits_held;
    // (The classes whose plain RAM waits its start compares; a closing jump
    // back to the start is taken there.)
    for (uint32_t k = i; k < i + count; ++k) {
        if (decisions[k].site.access_class < 13)
            tr.plain_classes |= uint8_t(1u << HostEmitter::RunWaitsClass(decisions[k].site));
        // (A MOVS's destination is a write.)
        if (timed_member[k] == 3 && TimedRunString(entries[first + k], BlockTranslator(entry_paths[first + k])) &&
            TimedRunMove(entries[first + k]))
            tr.plain_classes |= uint8_t(1u << 2);
    }
    tr.back_to_start = timed_member[i + count - 1] == 4;
    tr.first_access = first_access;
    SetExitFlagsAt(h, flag_plan, i);
    tr.checked_slot = timed_run_stamps ? NextRunCheckSlot() : nullptr;
    // A whole block's loop holds its most used registers in the host
    // registers its members leave free, from its start through every pass.
    uint32_t held_offsets[3];
    unsigned held_room = 0;
    unsigned held = i == 0 && tr.loop_eip && b.flat && timed_held_registers
                        ? TimedRunHeldRegisters(cpu, p, count, held_offsets, tr.start_in_rsi, &held_room)
                        : 0;
    if (held > held_room) held = held_room;
    if (held) h.HoldTimedRunRegisters(held_offsets, held, held_room);
    tr.loop_entry = h.TimedRunEnter(inline_layout, tr);
    if (h.TimedRunHeldCount()) {
        ++timed_runs_holding_registers;
        for (unsigned k = 0; k < held; ++k)
            for (unsigned r = 0; r < 8; ++r)
                if (held_offsets[k] == FieldOffset(cpu, &cpu.regs[r])) timed_run_held_registers |= uint8_t(1u << r);
    }
    if (tr.loop_entry) ++timed_run_loops;
    const Charge none{};
    unsigned join_count = 0;
    const auto join_at = [&](uint32_t k) {
        if (run_branch_join[k] < 0) run_branch_join[k] = int(join_count++);
        return unsigned(run_branch_join[k]);
    };
    // An access's way out before it ran (refused before the first member
    // ran: the other way from the run's start, as the run found the
    // processor), its exit after a store into the block's own bytes, and
    // its charge after it.
    const auto leave_of = [&](uint32_t k) {
        HostEmitter::TimedRunLeave v;
        v.index = join_at(k);
        v.back = start_of[count - 1] - start_of[k - i];
        v.written = decisions[k - 1].site.written;
        v.base = decisions[k - 1].site.base;
        v.step = step_of[k - 1 - i];
        v.first = k - 1 == i;
        return v;
    };
    // The members' ways out before they ran (an access's check, a RET's
    // back into the block, the check of the next page's bytes, the first
    // member's, a jump's) lie with the run's cold code, out of the way on.
    // Without that, in a straight run, where there are two or more of the
    // first three kinds, their ways out are laid together ahead of the run.
    std::vector<uint8_t*> laid(count, nullptr);
    h.TimedRunLeavesAside(timed_leaves_aside);
    if (!tr.loop_entry && !timed_leaves_aside) {
        std::vector<uint32_t> ahead;
        std::vector<HostEmitter::TimedRunLeave> leaves;
        for (uint32_t k = i + 1; k + 1 < i + count; ++k) {
            if (timed_member[k] == 3 || timed_member[k] == 5 || k == returns_at || ChecksNextPage(first + k)) {
                ahead.push_back(k);
                leaves.push_back(leave_of(k));
            }
        }
        if (ahead.size() >= 2) {
            std::vector<uint8_t*> at(ahead.size(), nullptr);
            h.TimedRunLeavesAhead(inline_layout, tr, leaves.data(), unsigned(leaves.size()), at.data(), first_access);
            for (size_t j = 0; j < ahead.size(); ++j) laid[ahead[j] - i] = at[j];
            timed_run_leaves_ahead += ahead.size();
        }
    }
    const auto access_leave = [&](uint32_t k) {
        if (k == i) return h.TimedRunFirstLeave(inline_layout, tr);
        if (laid[k - i]) {
            h.TimedRunLeaveLaid();
            return laid[k - i];
        }
        const HostEmitter::TimedRunLeave v = leave_of(k);
        return h.TimedRunAccessLeave(inline_layout, tr, v.index, v.back, v.written, v.base, v.step, v.first);
    };
    // (The last member's end lies its step past the noted start.) In 32-bit
    // code the way out is laid with the cold code, out of the way on; 16-bit
    // code keeps it in line, where laid aside it measured slower (a program
    // of near and far calls by up to 9 %, though its passes took fewer host
    // instructions and jumps: a cause not found).
    const auto store_leave = [&](uint32_t k) {
        const HostEmitter::InlineChargeSite& site = decisions[k].site;
        const int32_t back =
            k + 1 == i + count ? -int32_t(step_of[k - i]) : int32_t(start_of[count - 1] - start_of[k + 1 - i]);
        return h.TimedRunStoreLeave(inline_layout, facts_check, tr, start_of[count - 1] - start_of[k - i],
                                    entries[first + k].length, back, site.written, site.base, step_of[k - i],
                                    trampoline_exit, kExitEnd, k == i, (cpu.seg[SEG_CS].attributes & SEGA_BIG) != 0);
    };
    // (Without a budget, whose start left the whole room, the room the SETcc
    // members after it may still take, and the accesses' waits room.)
    const auto slack_after = [&](uint32_t k) {
        uint32_t slack = tr.access_budget ? 0 : waits_room_cycles;
        for (uint32_t j = k + 1; j + 1 < i + count && !tr.access_budget; ++j) {
            if (timed_member[j] == 8 && decisions[j].site.set_extra > 0) slack += uint32_t(decisions[j].site.set_extra);
            if (hammock[j - i] && hammock_cycles[j - i] > 0) slack += uint32_t(hammock_cycles[j - i]);
        }
        return slack;
    };
    const auto access_charge = [&](uint32_t k, bool before_operation = false) {
        const HostEmitter::InlineChargeSite& site = decisions[k].site;
        h.TimedRunAccessCharge(inline_layout, facts_check, tr, join_at(k + 1), start_of[count - 1] - start_of[k - i],
                               entries[first + k].length, start_of[count - 1] - start_of[k + 1 - i], site.written,
                               site.base, step_of[k - i], k == i, before_operation, slack_after(k));
    };
    // A member's charge site whose check leaves out its segments' bases
    // where they are known to be 0.
    const auto run_site = [&](uint32_t k) {
        HostEmitter::InlineChargeSite s = decisions[k].site;
        for (unsigned seg = 0; seg < 6; ++seg) {
            const uint32_t base = FieldOffset(cpu, &cpu.seg[seg].base);
            if (s.segment_base == base) s.base_zero = TakeZeroBase(cpu, seg);
            if (s.second_base == base) s.second_base_zero = TakeZeroBase(cpu, seg);
        }
        return s;
    };
    // The plain members' operand saves that no exit of the run reads.
    std::vector<RunMemberExits> member_exits(count);
    for (uint32_t k = i; k < i + count; ++k) {
        const bool plain = (timed_member[k] < 2 || timed_member[k] > 7) &&
                           BlockTranslator(entry_paths[first + k]) == BlockTranslator::kCachedForm;
        member_exits[k - i] = RunExitsOf(entries[first + k], ChecksNextPage(first + k) || k + 1 == i + count, plain);
        // (An LEA in line computes its address and stores it: no way out.)
        const DecodeCacheEntry& x = entries[first + k];
        if (member_exits[k - i] == RunMemberExits::kSome && !ChecksNextPage(first + k) && k + 1 < i + count &&
            timed_member[k] == 1 && BlockTranslator(entry_paths[first + k]) == BlockTranslator::kOwnForm &&
            IsOwnForm(x) && FormOf(x).opcode == 0x8D && x.segment >= 6 && !RoutineOf(cpu, x))
            member_exits[k - i] = RunMemberExits::kNone;
        if (p.host_carry[k]) member_exits[k - i] = RunMemberExits::kSome;
    }
    std::vector<uint8_t> unseen(count, 0), uncomputed(count, 0);
    if (unseen_saves) UnseenSaves(flag_plan, i, i + count, member_exits.data(), unseen.data());
    if (unseen_saves) UnseenComputes(flag_plan, i, i + count, member_exits.data(), uncomputed.data());
    // (A closing jump back to the start settles the run itself.)
    bool settled = false;
    // Whether the member before left its compare's slot to this branch's taken way.
    bool register_taken_save = false;
    // What the check of a PUSH or POP of a register just before proved for
    // a stack member's check (HostEmitter::kSlot...Proven): no REP resumed
    // and no exception (nothing in a run sets either), the constant offset
    // it noted, and a slot aligned to its width (SP then moved by that width
    // alone).
    uint8_t slot_carried = 0;
    uint32_t slot_offset = 0;
    unsigned slot_width = 0;
    const auto slot_proven = [&](uint32_t k, const HostEmitter::InlineChargeSite& site, uint8_t carried) {
        if (!carried || ChecksNextPage(first + k) || !site.stack) return uint8_t(0);
        const HostEmitter::Address a = OperandAddress(cpu, entries[first + k]);
        uint8_t proven = HostEmitter::kSlotRecordProven;
        if ((carried & HostEmitter::kSlotOffsetProven) && !a.base_mask && !a.index_mask &&
            (a.displacement & a.address_mask) == slot_offset)
            proven |= HostEmitter::kSlotOffsetProven;
        if ((carried & HostEmitter::kSlotAlignedProven) && site.access_width == slot_width)
            proven |= HostEmitter::kSlotAlignedProven;
        return proven;
    };
    // The member where the last hammock's taken way joins (n: none).
    uint32_t hammock_join = n;
    // (Past a member that left its flags uncomputed, to the one writing them over.)
    uint32_t uncomputed_until = 0;
    for (uint32_t k = i; k < i + count; ++k) {
        if (uncomputed_until && k > uncomputed_until) {
            h.LeaveFlagsUncomputed(false);
            uncomputed_until = 0;
        }
        DecodeCacheEntry& x = entries[first + k];
        const EntryForm xf = FormOf(x);
        const bool compare_left_here = register_taken_save;
        register_taken_save = false;
        const uint8_t carried = slot_carried;
        slot_carried = 0;
        if (k == hammock_join) {
            h.TimedRunHammockJoin();
            hammock_join = n;
        }
        SetExitFlagsAt(h, flag_plan, k);
        // The block's bytes on the next page compared before the first form
        // with bytes there; changed, it goes on one by one from that form.
        if (ChecksNextPage(first + k)) EmitCrossingCheck(h, cpu, b, access_leave(k));
        if (OnNextPage(first + k)) ++timed_run_next_page_members;
        // (A closing jump back to the start, not a LOOP, is the run's last
        // member and settles the run itself.)
        const bool jumps_back = timed_member[k] == 4 && k + 1 == i + count && !CountsLoop(x);
        if (k + 1 == i + count && !jumps_back) {
            // The last member's check as the one by one way makes it,
            // from the cycles before it (below the limit: the run's start
            // compared them, its charges each whole wait they added).
            h.TimedRunLast(inline_layout, tr);
            if (!(tr.onward_owed && tr.jump_notes_owed))
                h.FactsCheck(facts_check, true, OperandAddress(cpu, x), trampoline_exit, kExitNotRun, true);
        }
        if (k == returns_at) {
            // Its slot checked first (refused, or past the limit, it goes
            // one by one from itself), the frame its block's CALL pushed
            // popped as the RET alone pops it, then its charge.
            const HostEmitter::InlineChargeSite site = run_site(k);
            uint8_t* const leave = access_leave(k);
            const uint8_t proven = slot_proven(k, site, carried);
            const HostEmitter::StackAccess returned = ReturnStack(p.stack, proven);
            h.TimedRunAccessCheck(inline_layout, facts_check, tr, site, OperandAddress(cpu, x), leave, &p.pipeline,
                                  false, false, false, proven, ReturnHands(cpu, site, xf) ? &returned : nullptr);
            const StackFormPlace place = PlaceOf(cpu, p, k, xf);
            EmitStackForm(h, cpu, x, xf, returned, BlockBytes(b), length, leave, none, nullptr, &place);
            if (h.SlotWasHanded()) ++timed_run_returns_handed;
            h.TimedRunReturnCharge(inline_layout, facts_check, tr, join_at(k + 1),
                                   start_of[count - 1] - start_of[k - i], cpu.eip + uint32_t(int32_t(p.offset_of[k])),
                                   cpu.eip + uint32_t(int32_t(p.offset_of[k + 1])),
                                   start_of[count - 1] - start_of[k + 1 - i], site.written, site.base, step_of[k - i],
                                   trampoline_exit, kExitEnd);
        } else if (timed_member[k] == 4) {
            const HostEmitter::InlineChargeSite& before = decisions[k - 1].site;
            HostEmitter::ShortJump jump;
            unsigned width = 0;
            const bool counts =
                CountsLoop(x) && LoopCountJump(cpu, x, cpu.eip + uint32_t(int32_t(p.offset_of[k])), jump, width);
            if (!counts && !LoopJump(cpu, x, xf, cpu.eip, jump)) {
                // (A near JMP or Jcc: its condition and length from its own
                // facts.)
                NearJumpFacts(x, &jump.condition, &jump.displacement, &jump.address_mask);
                jump.length = x.length;
                jump.not_taken = 3;
                jump.components = x.target_components;
            }
            JumpFields(cpu, jump);
            // Back to the block's start, inside CS's limit (the entry found
            // it in the fetch window): the limit is not compared, and the way
            // out before the jump ran is a LOOP's count run out alone.
            jump.target_inside = true;
            if (jumps_back) {
                // (Its check and the settle on each of its ways; the settle
                // sets the cycles and the target's count.)
                h.TimedRunJumpBack(inline_layout, facts_check, tr, jump, OperandAddress(cpu, x), cpu.eip);
                settled = true;
                continue;
            }
            uint8_t* const leave = h.TimedRunJumpLeave(inline_layout, tr, before.written, before.base,
                                                       step_of[k - 1 - i], trampoline_exit, k - 1 == i);
            if (counts) {
                // (Run out, the count's handler takes the way on.)
                h.LoopCount(jump, width, FieldOffset(cpu, &cpu.regs[1]), InterpreterHandlerInBlock(), &x, leave,
                            kExitNotRun);
                ++timed_run_loop_counts;
            } else {
                // (Last, the settle sets the cycles and the target's count.)
                jump.settled_after = k + 1 == i + count;
                h.JumpShort(jump, leave, kExitNotRun);
            }
            h.CountInstruction(0);
        } else if (timed_member[k] == 6) {
            const HostEmitter::InlineChargeSite& before = decisions[k - 1].site;
            uint8_t* const leave = h.TimedRunAccessLeave(inline_layout, tr, join_at(k), 0, before.written, before.base,
                                                         step_of[k - 1 - i], k - 1 == i);
            EmitJumpInLine(h, cpu, x, xf, cpu.eip + decisions[k].next_offset - x.length, trampoline_exit, cpu.eip,
                           HeldEnd(cpu, p), leave, nullptr, true, nullptr, InsideEnd(cpu, p));
        } else if (timed_member[k] == 7) {
            // Its slot or operand checked first; the transfer leaving (a
            // limit or a fault) stores what the members before it leave.
            const HostEmitter::InlineChargeSite site =
                decisions[k].site.access_class != 13 ? run_site(k) : decisions[k].site;
            const bool stack_form = xf.opcode == 0xC3 || xf.opcode == 0xE8;
            // (The last member's check above left its operand's offset.) A
            // JMP through memory reads its slot at the operand its check
            // worked out.
            HostEmitter::KeptOperand kept;
            // (A RET's check may find its slot's host address itself.)
            const uint8_t proven = stack_form ? slot_proven(k, site, carried) : uint8_t(0);
            const HostEmitter::StackAccess returned = ReturnStack(p.stack, proven);
            if (site.access_class != 13 && !stack_form && x.reg == 4 && x.segment < 6)
                kept = h.TimedRunOperandCheck(inline_layout, facts_check, tr, site, OperandAddress(cpu, x),
                                              access_leave(k), k + 1 == i + count);
            else if (site.access_class != 13)
                h.TimedRunAccessCheck(inline_layout, facts_check, tr, site, OperandAddress(cpu, x), access_leave(k),
                                      stack_form ? &p.pipeline : nullptr, false, k + 1 == i + count, false, proven,
                                      stack_form && ReturnHands(cpu, site, xf) ? &returned : nullptr);
            const HostEmitter::InlineChargeSite& before = decisions[k - 1].site;
            uint8_t* const leave = h.TimedRunJumpLeave(inline_layout, tr, before.written, before.base,
                                                       step_of[k - 1 - i], trampoline_exit, k - 1 == i);
            if (stack_form) {
                // (A CALL going on in its routine has its push checked
                // against the block's bytes after the run's charge, below.)
                StackFormPlace place = PlaceOf(cpu, p, k, xf);
                place.written_later = true;
                EmitStackForm(h, cpu, x, xf, xf.opcode == 0xC3 ? returned : p.stack, BlockBytes(b), length, leave, none,
                              nullptr, &place);
                if (h.SlotWasHanded()) ++timed_run_returns_handed;
            } else {
                const StackFormPlace place = PlaceOf(cpu, p, k, xf);
                EmitIndirectTransfer(h, cpu, x, leave, true, kept, &place);
            }
        } else if (timed_member[k] == 2) {
            const HostEmitter::InlineChargeSite& before = decisions[k - 1].site;
            // Taken to a place outside the block (or to another of its
            // instructions than the start, which the block leaves for all
            // the same), the jump is charged in line and the block goes
            // straight on into its target's. (Its target's count, which
            // the one by one way compares the target's bytes for, is
            // cleared by its charge on this loop: nothing reads it.) A jump
            // the block still counts the ways of goes one by one, whose exit
            // the weighing of its ways reads (C32LZ 3.55 -> 3.72 s with the
            // counted ones in line too).
            const HostEmitter::InlineChargeSite& site = decisions[k].site;
            const uint32_t at = cpu.eip + decisions[k].next_offset - x.length;
            // (A near one, 0F 8x, keeps its condition and displacement in its
            // own facts.)
            int condition = xf.opcode & 15;
            uint32_t displacement = x.displacement, target_mask = x.address_mask;
            if (BlockTranslator(entry_paths[first + k]) == BlockTranslator::kControlForm) {
                NearJumpFacts(x, &condition, &displacement, &target_mask);
                ++timed_run_near_branches;
            }
            const uint32_t target = (at + x.length + displacement) & target_mask;
            const HostEmitter::Address noted = OperandAddress(cpu, x);
            HostEmitter::TimedRunTaken taken_way;
            const bool in_line = k > i && site.branch && !noted.base_mask && !noted.index_mask && target != cpu.eip &&
                                 target != at + x.length && k != p.loop_back && !(p.exit_counts && p.counted_jump[k]);
            // The jump whose target's instructions the block copies after the
            // loop's closing jump: taken, it goes on in the copy (which owes
            // its exits no flags of what comes before it: the way in works
            // them all out), where the copy's own block entered through the
            // exit would go on.
            const BlockFlagPlan& plan = p.flag_plan;
            if (in_line && hammock[k - i]) {
                taken_way.hammock = true;
                taken_way.hammock_cycles = hammock_cycles[k - i];
                hammock_join = p.timed_hammock[k];
                ++timed_run_hammocks;
                // Skipped members that write at most two dword registers
                // and nothing else: the run computes both ways and selects
                // at the join, with no branch on the data.
                bool fits = timed_selects;
                for (uint32_t j = k + 1; fits && j < hammock_join; ++j) {
                    const DecodeCacheEntry& skipped = entries[first + j];
                    const int r = SelectedWrites(skipped);
                    fits = r >= 0 && FormOf(skipped).operand_size == 4 && !FormOf(skipped).memory;
                    if (!fits || r == 8) continue;
                    const uint32_t off = RegisterOffset(cpu, unsigned(r), 4);
                    bool seen = false;
                    for (unsigned w = 0; w < taken_way.selects; ++w) seen = seen || taken_way.selected[w] == off;
                    if (!seen && taken_way.selects == 2) fits = false;
                    if (!seen && fits) taken_way.selected[taken_way.selects++] = off;
                }
                taken_way.select = fits;
                taken_way.skipped = hammock_join - k - 1;
            } else if (in_line && before_copy && i == 0 && k == p.tail_jump && p.tail_from + 1 < plan.first.size() &&
                       plan.first[p.tail_from + 1] == plan.first[p.tail_from] && timed_member[p.tail_from] &&
                       timed_member[n - 1] == 4) {
                taken_way.into_copy = true;
                taken_way.stop_flags = p.InRun(&p.r.chain_stop_flags);
                p.timed_tail_copy = true;
            }
            if (in_line) {
                taken_way.target = target;
                taken_way.cs_limit = FieldOffset(cpu, &cpu.seg[SEG_CS].limit);
                taken_way.step = step_of[k - i] - site.base + site.taken;
                taken_way.base = site.taken;
                taken_way.written = site.written;
                taken_way.offset = noted.displacement & noted.address_mask;
                taken_way.facts = &facts_check;
                taken_way.exit_code = trampoline_exit;
                taken_way.word = kExitEnd;
                taken_way.exit_site_offset = p.exit_site_offset;
                ++timed_run_branches_chained;
            }
            const unsigned taken_saves = h.TakenWaySaves();
            h.TimedRunBranch(inline_layout, tr, join_at(k), condition, x.length, start_of[count - 1] - start_of[k - i],
                             before.written, before.base, step_of[k - 1 - i], k - 1 == i,
                             in_line ? &taken_way : nullptr, k < p.keeps_host_flags.size() && p.keeps_host_flags[k]);
            if (compare_left_here && h.TakenWaySaves() > taken_saves) ++timed_run_register_compares_taken_saved;
            if (taken_way.hammock && h.TimedRunHammockSelected()) ++timed_run_selected_hammocks;
            h.CountInstruction(0);
        } else if (timed_member[k] == 5) {
            const HostEmitter::InlineChargeSite site = run_site(k);
            uint8_t* const leave = access_leave(k);
            // A PUSH or POP of a register or a PUSH of an immediate takes
            // the slot its check worked out (nothing between them moves SP).
            unsigned segment = 0;
            const bool keep_slot =
                !ControlFormPushesSelector(x, &segment) && !SegmentFormPopsInLine(cpu, x, &segment) &&
                ((xf.opcode >= 0x50 && xf.opcode <= 0x5F) || xf.opcode == 0x68 || xf.opcode == 0x6A) &&
                site.access_width == xf.operand_size && (site.stack_mask == 0xFFFFFFFFu) == (cpu.stack_32 != 0);
            const uint8_t proven = keep_slot ? slot_proven(k, site, carried) : 0;
            // A kept push's or pop's check finds its slot's host address itself.
            HostEmitter::StackAccess handed = p.stack;
            handed.slot_kept = true;
            h.TimedRunAccessCheck(inline_layout, facts_check, tr, site, OperandAddress(cpu, x), leave, &p.pipeline,
                                  p.timed_misaligned[k] != 0, k + 1 == i + count, keep_slot, proven,
                                  keep_slot ? &handed : nullptr);
            if (proven) ++timed_run_slots_proven;
            if (keep_slot && k + 1 < i + count) {
                const HostEmitter::Address a = OperandAddress(cpu, x);
                slot_carried = HostEmitter::kSlotRecordProven;
                if (!a.base_mask && !a.index_mask) {
                    slot_carried |= HostEmitter::kSlotOffsetProven;
                    slot_offset = a.displacement & a.address_mask;
                }
                // (POP ESP moves SP to the value it read.)
                if (!p.timed_misaligned[k] && xf.opcode != 0x5C &&
                    (site.misalign || (proven & HostEmitter::kSlotAlignedProven))) {
                    slot_carried |= HostEmitter::kSlotAlignedProven;
                    slot_width = site.access_width;
                }
            }
            ++timed_run_stack_compiled;
            // A push into the block's own bytes leaves after its charge (a
            // push that cannot reach them needs no such way out).
            const bool push_apart =
                (keep_slot || ControlFormPushesSelector(x, &segment) || (xf.opcode >= 0x50 && xf.opcode <= 0x57) ||
                 xf.opcode == 0x68 || xf.opcode == 0x6A) &&
                h.WritesApart(p.stack);
            uint8_t* const stored = site.access_class != 4 || push_apart ? nullptr : store_leave(k);
            if (keep_slot) {
                HostEmitter::StackAccess slot = p.stack;
                slot.slot_kept = true;
                slot.width_known = (proven & HostEmitter::kSlotRecordProven) != 0;
                EmitStackForm(h, cpu, x, xf, slot, BlockBytes(b), length, leave, none, stored);
                ++timed_run_slots_kept;
                const bool pops = xf.opcode >= 0x58 && xf.opcode <= 0x5F;
                if (h.SlotWasHanded()) ++(pops ? timed_run_pops_handed : timed_run_pushes_handed);
            } else if (ControlFormPushesSelector(x, &segment)) {
                EmitSelectorPush(h, cpu, x, segment, p.stack, BlockBytes(b), length, leave, none, stored);
                ++timed_run_segment_compiled;
            } else if (SegmentFormPopsInLine(cpu, x, &segment)) {
                EmitOwnForm(h, cpu, x, BlockBytes(b), length, leave, none);
                ++timed_run_segment_compiled;
            } else {
                EmitStackForm(h, cpu, x, xf, p.stack, BlockBytes(b), length, leave, none, stored);
            }
            if (k + 1 < i + count) access_charge(k);
        } else if (timed_member[k] == 3) {
            const HostEmitter::InlineChargeSite site = run_site(k);
            uint8_t* const leave = access_leave(k);
            ++timed_run_accesses_compiled;
            if (TimedRunString(x, BlockTranslator(entry_paths[first + k]))) {
                // (Not the operand the last member's check noted: the index.)
                const bool move = TimedRunMove(x);
                if (move)
                    h.TimedRunMoveCheck(inline_layout, facts_check, tr, site, StringElementAddress(cpu, x),
                                        StringElementAddress(cpu, x, true), leave);
                else
                    h.TimedRunAccessCheck(inline_layout, facts_check, tr, site, StringElementAddress(cpu, x), leave);
                // A STOS or MOVS into the block's own bytes leaves after its charge.
                uint8_t* const stored = site.access_class == 2 || move ? store_leave(k) : nullptr;
                EmitOwnForm(h, cpu, x, BlockBytes(b), length, leave, none, -1, false, stored);
                ++(move ? timed_run_moves_compiled : timed_run_strings_compiled);
            } else if (ExtendsFromMemory(cpu, x)) {
                // A MOVZX or MOVSX takes the operand its check worked out, as
                // the MOV forms do: the dispatch's movzx eax,byte [esi] in a
                // bytecode interpreter, the address not loaded and compared
                // with the end of RAM read straight a second time.
                const HostEmitter::KeptOperand kept = h.TimedRunOperandCheck(
                    inline_layout, facts_check, tr, site, OperandAddress(cpu, x), leave, k + 1 == i + count);
                if (kept.kept) ++timed_run_operands_kept;
                EmitOwnForm(h, cpu, x, BlockBytes(b), length, leave, none, flag_plan.save_offset[k], false, nullptr,
                            kept);
            } else if (LoadsSegmentFromMemory(cpu, x) || TestsMemory(cpu, x)) {
                if (LoadsSegmentFromMemory(cpu, x)) ++timed_run_segment_compiled;
                if (TestsMemory(cpu, x)) ++timed_run_tests_compiled;
                h.TimedRunAccessCheck(inline_layout, facts_check, tr, site, OperandAddress(cpu, x), leave, nullptr,
                                      false, k + 1 == i + count);
                EmitOwnForm(h, cpu, x, BlockBytes(b), length, leave, none, flag_plan.save_offset[k]);
            } else if (bool own_store = false; MovesOwnOperand(cpu, x, &own_store)) {
                // In 16-bit code the move takes the operand its check worked
                // out, as the MOV forms do: the kernel's stores of a segment
                // or a constant into a record's field, the address not worked
                // out and compared with the end of RAM read straight again.
                HostEmitter::KeptOperand kept;
                if (!(cpu.seg[SEG_CS].attributes & SEGA_BIG)) {
                    kept = h.TimedRunOperandCheck(inline_layout, facts_check, tr, site, OperandAddress(cpu, x), leave,
                                                  k + 1 == i + count);
                    if (kept.kept) ++timed_run_operands_kept;
                } else {
                    h.TimedRunAccessCheck(inline_layout, facts_check, tr, site, OperandAddress(cpu, x), leave, nullptr,
                                          false, k + 1 == i + count);
                }
                // A store into the block's own bytes leaves after its charge.
                EmitOwnForm(h, cpu, x, BlockBytes(b), length, leave, none, -1, false,
                            own_store && !h.WritesApart(SegmentAccess(cpu, x.segment)) ? store_leave(k) : nullptr,
                            kept);
                ++timed_run_own_moves_compiled;
            } else if (TranslatesByTable(x)) {
                h.TimedRunAccessCheck(inline_layout, facts_check, tr, site, OperandAddress(cpu, x), leave, nullptr,
                                      false, k + 1 == i + count);
                EmitTableForm(h, cpu, x, leave);
                ++timed_run_tables_compiled;
            } else {
                // The form's access takes the operand its check worked out.
                const HostEmitter::KeptOperand kept = h.TimedRunOperandCheck(
                    inline_layout, facts_check, tr, site, OperandAddress(cpu, x), leave, k + 1 == i + count);
                if (kept.kept) ++timed_run_operands_kept;
                // A move into the block's own bytes leaves after its charge.
                uint8_t* const stored =
                    !(IsMemoryMove(xf) || ModifiesOperand(x, xf)) || h.WritesApart(SegmentAccess(cpu, x.segment))
                        ? nullptr
                        : store_leave(k);
                // A CMP before a jump in the run is charged before its host
                // compare, whose flags the jump then takes: the charge's
                // way out leaves only what the compare's slot holds. So is
                // one before the Jcc closing the run back to its start
                // (C32LZ's copy to a zero byte: movsb / cmp byte [esi],0 /
                // jne), whose settle keeps the host's flags up to its
                // condition.
                bool charged = false;
                const auto before_compare = [&] {
                    access_charge(k, true);
                    charged = true;
                };
                const bool closes_after = k + 2 == i + count && timed_member[k + 1] == 4 &&
                                          FormOf(entries[first + k + 1]).opcode >= 0x70 &&
                                          FormOf(entries[first + k + 1]).opcode <= 0x7F;
                const bool jump_after =
                    ((k + 2 < i + count && timed_member[k + 1] == 2) || closes_after) && tr.waits_held;
                // Before a branch member whose taken way alone (with the
                // charge's way out at the limit) reads its slot, the CMP
                // stores its operands only there (the partition scans).
                const bool taken_save =
                    jump_after && !closes_after && unseen_saves &&
                    TakenWaySaveFits(flag_plan, timed_member[k + 1] == 2, member_exits, i, count, k);
                if (taken_save) h.SaveOnRunTakenWay();
                EmitMemoryForm(
                    h, cpu, x, xf, BlockBytes(b), length, leave, none, flag_plan.compute[k] != 0,
                    flag_plan.save_offset[k], stored, false, kept,
                    jump_after ? std::function<void()>(before_compare) : std::function<void()>(),
                    BlockTranslator(entry_paths[first + k]) == BlockTranslator::kCachedForm && p.immediate_in_exits[k]);
                h.SaveOnTakenWay(false);
                if (charged) {
                    ++timed_run_compares_charged_first;
                    continue;
                }
            }
            if (k + 1 < i + count) access_charge(k);
        } else if (BlockTranslator(entry_paths[first + k]) == BlockTranslator::kCachedForm) {
            // A register CMP before a branch member whose taken way alone
            // reads its slot leaves its operands in EAX and ECX to that way
            // (C32LZ's cmp ecx,255 / jae .matched): nothing but the host
            // compare comes between them, and a register form has no way out.
            const bool register_compare = !xf.memory && (((xf.opcode & 0xF8) == 0x38 && (xf.opcode & 7) <= 5) ||
                                                         (xf.opcode >= 0x80 && xf.opcode <= 0x83 && x.reg == 7));
            register_taken_save = register_compare && unseen_saves && !unseen[k - i] && k + 2 < i + count &&
                                  timed_member[k + 1] == 2 &&
                                  TakenWaySaveFits(flag_plan, true, member_exits, i, count, k);
            if (register_taken_save) h.SaveOnRunTakenWay();
            unseen_flag_computes += uncomputed[k - i];
            EmitNative(h, cpu, x, xf, flag_plan.compute[k] != 0 && !uncomputed[k - i], 0x8D5,
                       UnseenSave(h, flag_plan, k, unseen[k - i], unseen_flag_saves));
            if (uncomputed[k - i]) {
                h.LeaveFlagsUncomputed(true);
                uncomputed_until = flag_plan.unread_until[k];
            }
            h.SaveOnTakenWay(false);
            h.AddEip(x.length);
            h.CountInstruction(0);
        } else {
            if (xf.opcode == 0x8C) ++timed_run_segment_compiled;
            // (A multiply notes its count by the multiplier for the outcome.)
            Charge noted{};
            noted.multiplier_count = decisions[k].site.operand_count;
            EmitOwnForm(h, cpu, x, BlockBytes(b), length, trampoline_exit, timed_member[k] == 8 ? noted : none,
                        UnseenOwnSave(h, flag_plan, k, unseen[k - i], unseen_flag_saves));
            if (timed_member[k] == 8) {
                h.TimedRunOutcome(tr, decisions[k].site.set_byte, decisions[k].site.set_extra,
                                  decisions[k].site.operand_count);
                ++timed_run_outcomes_compiled;
            }
        }
    }
    h.EndTimedRunRegisters();
    h.EndTakenWaySave();
    h.EndSkippedSaves();
    h.LeaveFlagsUncomputed(false);
    SetExitFlagsAfter(h, flag_plan, i + count);
    if (!settled) {
        // A JMP through a register or memory closing the run (a dispatch's
        // jmp [handlers+eax*4]): its check's notes, its operand's checks,
        // its read through the page tables and its limit compare leave the
        // cycles register as TimedRunLast set it (the noted start) on every
        // way that comes back to the settle, their refusals leaving through
        // the run's leaves, so the settle takes the start from there.
        const DecodeCacheEntry& last = entries[first + i + count - 1];
        const bool step_in_cycles = timed_member[i + count - 1] == 7 && FormOf(last).opcode == 0xFF && last.reg == 4;
        h.TimedRunSettle(inline_layout, tr, step_in_cycles);
        if (step_in_cycles) ++timed_run_jumps_through_step_in_cycles;
    }
    // (Its access checks timed plain RAM by its kind alone.)
    for (uint32_t k = i; k < i + count && inline_layout.plain_ram_limit; ++k)
        if (timed_member[k] == 3 || timed_member[k] == 5 || timed_member[k] == 7) compile_plain_used = true;
    if (const uint32_t last = i + count - 1; timed_member[last] == 7 && i + count < n) {
        // A transfer the block goes on after, charged: a CALL leaves when
        // its push landed in the block's own bytes, a RET unless it came
        // back to the instruction after the CALL, as each alone does.
        const EntryForm lf = FormOf(entries[first + last]);
        if (lf.opcode == 0xE8) {
            DynarecRunRecord r;
            h.RestoreWriteAddress(
                uint32_t(reinterpret_cast<uint8_t*>(&r.write_address) - reinterpret_cast<uint8_t*>(&r)));
            h.LeaveIfWritten(BlockBytes(b), length, lf.operand_size, trampoline_exit, kExitEnd);
        } else {
            CountExit(h, p, last);
            h.ExitChainedUnlessAt(cpu.eip + p.offset_of[i + count], trampoline_exit, kExitEnd, p.exit_site_offset);
        }
    }
    // A conditional jump the block follows, not taken, leaves after the
    // settle, at the instruction after it. That is the one EIP its way out
    // finds: the settle saw EIP at the target or there (a taken jump the
    // limit refuses leaves through the run's leaves), so its link leads
    // past the successor's tests of its address and size.
    if (const uint32_t last = i + count - 1; p.timed_along[last] && i + count < n) {
        CountExit(h, p, last);
        h.ExitChainedUnlessAt(cpu.eip + p.offset_of[i + count], trampoline_exit, kExitEnd, p.exit_site_offset, true);
    }
    if (i + count < n && tr.onward_owed)
        h.TimedRunOnwardLimit(inline_layout, tr, limit_offset, trampoline_exit, kExitEnd);
    else if (i + count < n)
        h.ExitIfLimit(limit_offset, trampoline_exit, kExitEnd);
    // A handler's JMP back to its dispatch, which the block follows, or a
    // conditional jump the block follows taken: the run at its target takes
    // what this run's start proved. (Not after a CALL or RET the block goes
    // on after: in C32HASH and C32LZ the checks set aside cost the ways one
    // by one more than the way in line saves.)
    if (i + count < n && timed_member[i + count - 1] == 6 && timed_runs_onward) h.TimedRunOnward(inline_layout, tr);
    h.TimedRunLeavesAside(false);
    h.OtherWay();
    return count;
}

// A 386 run of register forms i.. charged at once; answers how many it
// holds.
uint32_t Dynarec::EmitBusRun(HostEmitter& h, Cpu& cpu, DynarecBlock& b, CompilePlan& p, uint32_t i) {
    const uint32_t first = p.first;
    const uint32_t n = p.n;
    const uint32_t limit_offset = p.limit_offset;
    const uint32_t step_start_offset = p.step_start_offset;
    const BlockFlagPlan& flag_plan = p.flag_plan;
    std::vector<uint8_t>& run_member = p.run_member;
    DecodeCacheEntry& e = entries[p.first + i];
    const bool lead = p.run_lead[i] != 0;
    const bool lead_writes = lead && entry_facts[first + i].access_class != 1;
    BusRunMemo& m = NextBusRunMemo();
    m = BusRunMemo{};
    uint32_t count = 0, bytes = 0;
    for (; i + count < n && (count == 0 || run_member[i + count]); ++count) {
        const DecodeCacheEntry& x = entries[first + i + count];
        if (const uint32_t more = BusRunMoreCount(x)) {
            if (m.more_counts == BusRunMemo::kMoreCounts) break;
            m.more_at[m.more_counts] = uint8_t(count);
            m.more[m.more_counts++] = uint8_t(more);
        }
        bytes += x.length;
    }
    m.first = &e;
    m.count = count;
    m.length = bytes;
    m.last_offset = bytes - entries[first + i + count - 1].length;
    ++bus_runs_compiled;
    SetExitFlagsAt(h, flag_plan, i);
    // The block's bytes on the next page, as the fetch would find them now,
    // before anything of the run has run or been charged: a member across
    // the page's end has them compared first, and a change leaves the block
    // before the run. Nothing in the run writes memory, so the bytes found
    // are the ones its members and the jump after it take.
    // (After a first member that writes, which may change them, the bytes
    // are compared after it, as below.)
    const auto check_next_page = [&](uint8_t* exit) {
        for (uint32_t k = i; k < i + count; ++k) {
            if (!ChecksNextPage(first + k)) continue;
            ++bus_run_crossings;
            EmitCrossingCheck(h, cpu, b, exit);
        }
    };
    if (!lead_writes) check_next_page(trampoline_exit);
    // A first member that writes leaves the block after it, its charge by
    // itself taken, where the write landed in the block's own bytes or the
    // next page's bytes are found changed after it: it has run, and nothing
    // of the run is charged yet.
    uint8_t* written_exit = nullptr;
    if (lead_writes) {
        SetExitFlagsAfter(h, flag_plan, i + 1);
        written_exit =
            h.BusExitAside([&] { EmitCharge(h, ChargeOf(cpu, p, e, i, loop), e); }, trampoline_exit, kExitEnd);
        SetExitFlagsAt(h, flag_plan, i);
    }
    h.SaveCycles(step_start_offset);
    const Charge none{};
    if (lead) {
        // The access first, with the check before it as it has alone (which
        // notes its operand's offset): a refusal of its access leaves the
        // block before it, nothing charged yet.
        const DecodeTimingFacts& d = entry_facts[first + i];
        m.lead = 1;
        m.lead_length = uint8_t(e.length);
        m.lead_segment = uint8_t(d.access_class == 4 ? SEG_SS : e.segment < 6 ? e.segment : SEG_DS);
        m.lead_width = uint8_t(d.access_width);
        m.lead_class = uint8_t(d.access_class);
        ++bus_run_leads;
        if (lead_writes) ++bus_run_write_leads;
        h.FactsCheck(p.facts_check, WaitsCount(loop), OperandAddress(cpu, e), trampoline_exit, kExitNotRun);
        if (BlockTranslator(entry_paths[first + i]) == BlockTranslator::kStackForm)
            EmitStackForm(h, cpu, e, FormOf(e), p.stack, BlockBytes(b), p.written_length, trampoline_exit, none,
                          written_exit);
        else if (BlockTranslator(entry_paths[first + i]) == BlockTranslator::kCachedForm)
            EmitMemoryForm(h, cpu, e, FormOf(e), BlockBytes(b), p.written_length, trampoline_exit, none,
                           flag_plan.compute[i] != 0, flag_plan.save_offset[i], written_exit);
        else
            EmitOwnForm(h, cpu, e, BlockBytes(b), p.written_length, trampoline_exit, none, flag_plan.save_offset[i],
                        false, written_exit);
        SetExitFlagsAfter(h, flag_plan, i + 1);
        if (lead_writes) check_next_page(written_exit);
    }
    HostEmitter::BusRunSite site;
    if (BusRunSiteFor(cpu, m, &site)) {
        site.flat = compile_flat;
        h.BusRunCheck(site, reinterpret_cast<const void*>(&BusRunCharge), &m);
    } else {
        h.CallCheckOtherWay(reinterpret_cast<const void*>(&BusRunCharge), &m);
    }
    // The members' operand saves that no exit of the run reads.
    std::vector<RunMemberExits> member_exits(count);
    for (uint32_t k = i; k < i + count; ++k)
        member_exits[k - i] = RunExitsOf(entries[first + k], ChecksNextPage(first + k) || (lead && k == i),
                                         BlockTranslator(entry_paths[first + k]) == BlockTranslator::kCachedForm);
    std::vector<uint8_t> unseen(count, 0), uncomputed(count, 0);
    if (unseen_saves) UnseenSaves(flag_plan, i, i + count, member_exits.data(), unseen.data());
    if (unseen_saves) UnseenComputes(flag_plan, i, i + count, member_exits.data(), uncomputed.data());
    // (Past a member that left its flags uncomputed, to the one writing them over.)
    uint32_t uncomputed_until = 0;
    for (uint32_t k = i + (lead ? 1 : 0); k < i + count; ++k) {
        if (uncomputed_until && k > uncomputed_until) {
            h.LeaveFlagsUncomputed(false);
            uncomputed_until = 0;
        }
        DecodeCacheEntry& x = entries[first + k];
        SetExitFlagsAt(h, flag_plan, k);
        if (BlockTranslator(entry_paths[first + k]) != BlockTranslator::kCachedForm) {
            // (Its charge is the run's, from the count it makes.)
            ++bus_run_own_members;
            EmitOwnForm(h, cpu, x, BlockBytes(b), p.written_length, trampoline_exit, none,
                        UnseenOwnSave(h, flag_plan, k, unseen[k - i], unseen_flag_saves));
            continue;
        }
        unseen_flag_computes += uncomputed[k - i];
        EmitNative(h, cpu, x, FormOf(x), flag_plan.compute[k] != 0 && !uncomputed[k - i], 0x8D5,
                   UnseenSave(h, flag_plan, k, unseen[k - i], unseen_flag_saves));
        if (uncomputed[k - i]) {
            h.LeaveFlagsUncomputed(true);
            uncomputed_until = flag_plan.unread_until[k];
        }
        h.AddEip(x.length);
        h.CountInstruction(x.cycles);
    }
    h.EndSkippedSaves();
    h.LeaveFlagsUncomputed(false);
    SetExitFlagsAfter(h, flag_plan, i + count);
    if (i + count < n) h.ExitIfLimit(limit_offset, trampoline_exit, kExitEnd);
    h.OtherWay();
    if (lead) {
        // The other way after the read has run: its charge by itself, as it
        // has alone, then the members each by itself.
        SetExitFlagsAfter(h, flag_plan, i + 1);
        EmitCharge(h, ChargeOf(cpu, p, e, i, loop), e);
        h.ExitIfLimit(limit_offset, trampoline_exit, kExitEnd);
    }
    return count;
}

// Instruction i alone in the checked version, with the checks before it,
// its charge and the exits after it; next_offset is that of the instruction
// after it from the block's start.
void Dynarec::EmitInstruction(HostEmitter& h, Cpu& cpu, DynarecBlock& b, CompilePlan& p, uint32_t i,
                              uint32_t next_offset) {
    const uint32_t first = p.first;
    const uint32_t n = p.n;
    // The bytes a store into leaves the block after it.
    const uint32_t length = p.written_length;
    const uint32_t limit_offset = p.limit_offset;
    const uint32_t base_offset = p.base_offset;
    const uint32_t exit_site_offset = p.exit_site_offset;
    const uint32_t step_start_offset = p.step_start_offset;
    const uint32_t slice_offset = p.slice_offset;
    const HostEmitter::StackAccess& stack = p.stack;
    const void* const check = p.check;
    const void* const facts_charge = p.facts_charge;
    const void* const loop_charge = p.loop_charge;
    const void* const multiply_charge = cpu.timing ? MultiplyFactsChargeFor(loop) : nullptr;
    const void* const scan_charge = cpu.timing ? ScanFactsChargeFor(loop) : nullptr;
    const void* const setcc_charge = cpu.timing ? SetccFactsChargeFor(loop) : nullptr;
    const HostEmitter::FactsCheckLayout& facts_check = p.facts_check;
    const HostEmitter::PipelineLayout& pipeline = p.pipeline;
    const uint8_t* const shadow_forms = p.shadow_forms;
    const BlockFlagPlan& flag_plan = p.flag_plan;
    std::vector<CompilePlan::ChargeDecision>& decisions = p.decisions;
    DecodeCacheEntry& e = entries[p.first + i];
    const EntryForm f = FormOf(e);
    const void* const charge = decisions[i].charge;
    const bool pentium_control = decisions[i].pentium_control;
    const bool pentium_record = decisions[i].pentium_record;
    Charge ch = ChargeOf(cpu, p, entries[p.first + i], i, loop);
    // Exits before the instruction, then (below) after it.
    SetExitFlagsAt(h, flag_plan, i);
    if (loop == kLoopPentiumTimed) h.SoonUsed(SoonUsedFrom(&entries[first], i, p.n));
    // The block's bytes on the next page from it on and that page itself,
    // as the fetch would find them now; else the interpreter runs it (walk,
    // fault and all).
    if (ChecksNextPage(first + i)) EmitCrossingCheck(h, cpu, b, trampoline_exit);
    const BlockTranslator path = BlockTranslator(entry_paths[first + i]);
    if (path == BlockTranslator::kInterpreted) {
        EmitInterpreted(h, e, b, loop, trampoline_exit);
        SetExitFlagsAfter(h, flag_plan, i + 1);
        if (i + 1 < n) h.ExitIfLimit(limit_offset, trampoline_exit, kExitEnd);
        return;
    }
    if (ch.site && ch.site->next_page) ++page_end_charges_in_line;
    // The run loop sets the slice's cycle count before each instruction
    // (in the Pentium loop it is written only where something may read it).
    if (BeginsStep(p, i)) {
        h.BeginStep(step_start_offset, base_offset, slice_offset);
    } else {
        if (charge) h.SaveCycles(step_start_offset);
        if (check && (charge == facts_charge ||
                      (charge && (charge == loop_charge || charge == multiply_charge || charge == scan_charge ||
                                  charge == setcc_charge)) ||
                      (loop == kLoopBusTimed && charge &&
                       (charge == p.stack_charge || charge == reinterpret_cast<const void*>(&X87BusCharge) ||
                        charge == reinterpret_cast<const void*>(&BusStringCharge)))))
            h.FactsCheck(facts_check, WaitsCount(loop), OperandAddress(cpu, e), trampoline_exit, kExitNotRun, false,
                         true);
        else if (check && loop == kLoopFullyTimed && charge)
            // (An x87 form charged in line reads no register: its count is
            // its routine's, in line or by the call.)
            h.TimedCheck(facts_check, pipeline, OperandAddress(cpu, e), check, &e,
                         ch.site && IsX87Form(e) ? 0 : ChargeReadsRegisters(e), trampoline_exit, kExitNotRun);
        else if (check)
            h.CallCheck(check, &e, trampoline_exit, kExitNotRun);
        else
            h.StoreSliceCycles(base_offset, slice_offset);
    }
    // The translator that took the instruction emits it; the control
    // forms and the cache's register forms and short jumps go on below.
    bool emitted = true;
    switch (path) {
        case BlockTranslator::kStackForm:
            if (pentium_record)
                h.CallCheck(reinterpret_cast<const void*>(&PentiumOrdinaryCheck), &e, trampoline_exit, kExitNotRun);
            {
                const StackFormPlace place = PlaceOf(cpu, p, i, f);
                EmitStackForm(h, cpu, e, f, stack, BlockBytes(b), length, trampoline_exit, ch, nullptr, &place);
            }
            // A RET out of a routine the block followed a CALL into goes on
            // only at the address that CALL pushed.
            if (p.joined && i + 1 < n && f.opcode == 0xC3) {
                SetExitFlagsAfter(h, flag_plan, i + 1);
                CountExit(h, p, i);
                h.ExitChainedUnlessAt(cpu.eip + p.offset_of[i + 1], trampoline_exit, kExitEnd, exit_site_offset);
            }
            break;
        case BlockTranslator::kOwnForm:
        case BlockTranslator::kArithForm:
        case BlockTranslator::kSegmentForm:
        case BlockTranslator::kStringForm:
            if (pentium_record)
                h.CallCheck(reinterpret_cast<const void*>(&PentiumOrdinaryCheck), &e, trampoline_exit, kExitNotRun);
            if (IsX87Form(e)) {
                if (ch.site) ++x87_charges_in_line;
                if (ch.call == reinterpret_cast<const void*>(&X87BusCharge)) ++x87_bus_charges;
                EmitX87Form(h, cpu, e, BlockBytes(b), length, trampoline_exit, &ch);
                // Stack faults and the rest: the routine inside the block,
                // through the lean step of the escape forms without a
                // translation (only a store's compares the block's bytes).
                const uint8_t opcode = uint8_t(e.decoded[1]);
                const unsigned stored = X87StoreBytes(opcode, uint8_t(e.decoded[1] >> 16));
                h.SlowPathBegin();
                EmitInterpretedAs(h, e, b, loop, trampoline_exit,
                                  opcode == 0x9B ? kLeanWait : kLeanX87 | (stored ? kLeanWritesMemory : 0));
                h.SlowPathEnd();
                break;
            }
            EmitOwnForm(h, cpu, e, BlockBytes(b), length, trampoline_exit, ch, flag_plan.save_offset[i],
                        shadow_forms[i] != 0);
            break;
        case BlockTranslator::kControlForm:
            if (pentium_record && !pentium_control)
                h.CallCheck(reinterpret_cast<const void*>(&PentiumOrdinaryCheck), &e, trampoline_exit, kExitNotRun);
            emitted = false;
            if (unsigned index; ControlFormPushesSelector(e, &index)) {
                EmitSelectorPush(h, cpu, e, index, stack, BlockBytes(b), length, trampoline_exit, ch);
                emitted = true;
            }
            break;
        case BlockTranslator::kCachedForm:
            // One that runs on into the next page has no pairing facts: the
            // Pentium loop charges it as an ordinary form, from its address.
            if (pentium_record && Crosses(first + i))
                h.CallCheck(reinterpret_cast<const void*>(&PentiumOrdinaryCheck), &e, trampoline_exit, kExitNotRun);
            emitted = MemoryNative(e, f);
            if (emitted)
                EmitMemoryForm(h, cpu, e, f, BlockBytes(b), length, trampoline_exit, ch, flag_plan.compute[i] != 0,
                               flag_plan.save_offset[i], nullptr, shadow_forms[i] != 0);
            break;
        default: emitted = false; break;
    }
    if (emitted) {
        SetExitFlagsAfter(h, flag_plan, i + 1);
        if (i + 1 < n) h.ExitIfLimit(limit_offset, trampoline_exit, kExitEnd);
        return;
    }
    const bool native = EmitNative(h, cpu, e, f, flag_plan.compute[i] != 0, 0x8D5, flag_plan.save_offset[i]);
    uint32_t back_target = 0;
    const bool followed_back = JumpsBackHeld(cpu, b, p, i, &back_target);
    const OwnCode own = OwnCodeOf(cpu, b, p, HeldEnd(cpu, p), &entries[p.first], &code_copies[b.copy_offset],
                                  b.crossing ? CrossingOf(b).tail : nullptr, NextPageCheckIndex(p));
    HostEmitter::ShortJump jump;
    unsigned loop_width = 0;
    if (!native && i + 1 == n && LoopCountJump(cpu, e, cpu.eip + next_offset - e.length, jump, loop_width)) {
        // LOOP back to the block's start: taken in place while the count
        // lasts, with the start's component count as the jump above; its
        // limit is not compared, for the reason given there.
        JumpFields(cpu, jump);
        jump.target_inside = true;
        h.LoopCount(jump, loop_width, FieldOffset(cpu, &cpu.regs[1]), InterpreterHandlerInBlock(), &e, trampoline_exit,
                    kExitNotRun);
        h.CountInstruction(0);
    } else if (!native && i + 1 == n && LoopJump(cpu, e, f, cpu.eip, jump)) {
        // The jump back to the block's own start: the target is the block's
        // first instruction, whose bytes the block checked, so its component
        // count is the one the entry noted for those bytes. The entry found
        // those bytes in the fetch window, which ends at CS's limit, and
        // nothing in a block changes CS: the limit is not compared.
        JumpFields(cpu, jump);
        jump.target_inside = true;
        h.JumpShort(jump, trampoline_exit, kExitNotRun);
        h.CountInstruction(0);
    } else if (native) {
        h.AddEip(e.length);
        h.CountInstruction(e.cycles);
    } else if (IsIndirectTransfer(e)) {
        const StackFormPlace place = PlaceAt(cpu, cpu.eip + p.offset_of[i]);
        EmitIndirectTransfer(h, cpu, e, trampoline_exit, false, {}, &place);
    } else if (IsFarTransfer(e)) {
        // INT n's idle-loop watch reads the slice's time, which the timed
        // loops' checks store and the untimed loop's code stores here.
        if (IsInterruptForm(e) && !check && !charge) h.BeginStep(step_start_offset, base_offset, slice_offset);
        EmitFarTransfer(h, e, trampoline_exit);
    } else if (TranslatesByTable(e)) {
        EmitTableForm(h, cpu, e, trampoline_exit);
    } else if (!EmitJumpInLine(h, cpu, e, f, cpu.eip + next_offset - e.length, trampoline_exit,
                               followed_back ? back_target : cpu.eip,
                               followed_back ? back_target + 16 : HeldEnd(cpu, p), nullptr, nullptr, false, &own,
                               InsideEnd(cpu, p))) {
        h.CallHandler(InterpreterHandlerInBlock(), &e, trampoline_exit, kExitNotRun);
        h.CountInstruction(0);
    }
    EmitCharge(h, ch, e);
    if (shadow_forms[i]) h.CountDownShadow(FieldOffset(cpu, &cpu.shadow_count), FieldOffset(cpu, &cpu.shadow_kind));
    SetExitFlagsAfter(h, flag_plan, i + 1);
    if (i == p.loop_back) EmitInnerLoopBack(h, cpu, b, p, false);
    // A conditional jump inside the block, taken (or not, when the block
    // goes on at its target): the block ends there.
    if (i + 1 < n && (IsJump(f.opcode) || IsControlTransfer(e))) {
        CountExit(h, p, i);
        h.ExitChainedUnlessAt(cpu.eip + p.offset_of[i + 1], trampoline_exit, kExitEnd, exit_site_offset);
    }
    if (i + 1 < n) h.ExitIfLimit(limit_offset, trampoline_exit, kExitEnd);
}

// The checked version, instruction by instruction. A run is emitted twice:
// without charges, taken at once when the run fits below the run's limit,
// and as each instruction alone otherwise.
void Dynarec::TranslateBlock(HostEmitter& h, Cpu& cpu, DynarecBlock& b, CompilePlan& p) {
    const uint32_t n = p.n;
    uint32_t next_offset = 0;  // of the instruction after this one from the block's start
    uint32_t join_at = Dynarec::kNone;
    for (uint32_t i = 0; i < n; ++i) {
        // (Where a run ends, the way in line of one that ended in a jump
        // back to the dispatch goes on into the run starting here, or else
        // here.)
        const bool joined = i == join_at;
        // (The copied tail's first instruction: where its jump, taken, goes on.)
        if (i == p.tail_from && TailCopyTaken(p)) {
            h.TailCopyHere();
            ++tail_copies_taken_on;
        }
        if (joined) {
            h.SameWay();
            join_at = Dynarec::kNone;
        }
        // (The fully timed 486 loop's copied tail: the run before it ends in
        // the loop's closing jump, whose ways both leave here, back to the
        // start or out of the block; only the forward jump's taken way goes
        // on into the copy.)
        if (i == p.tail_from && loop == kLoopFullyTimed) {
            EmitInnerLoopBack(h, cpu, b, p, true);
            if (p.timed_tail_copy) {
                h.TailCopyHere();
                ++tail_copies_taken_on;
            }
        }
        if (join_at == Dynarec::kNone && p.pentium_member[i] && PentiumRunLength(p, i) > 1)
            join_at = i + EmitPentiumRun(h, cpu, b, p, i);
        if (join_at == Dynarec::kNone &&
            (p.timed_member[i] == 1 || p.timed_member[i] == 3 || p.timed_member[i] == 5 || p.timed_member[i] == 8) &&
            i + 1 < n && p.timed_member[i + 1]) {
            // (A run emitted takes it at its start; none emitted, nothing was.)
            if (const uint32_t count = EmitTimedRun(h, cpu, b, p, i))
                join_at = i + count;
            else if (joined)
                h.TimedRunOnwardHere();
        } else if (joined) {
            h.TimedRunOnwardHere();
        }
        // A branch of the run above, taken, goes on here.
        if (p.run_branch_join[i] >= 0) h.TimedRunJoin(unsigned(p.run_branch_join[i]));
        if (join_at == Dynarec::kNone && (p.run_member[i] || p.run_lead[i]) && i + 1 < n && p.run_member[i + 1]) {
            join_at = i + EmitBusRun(h, cpu, b, p, i);
            // A read leading the run ran before its check, on both ways.
            if (p.run_lead[i]) {
                next_offset = p.offset_of[i] + entries[p.first + i].length;
                continue;
            }
        }
        next_offset = p.offset_of[i] + entries[p.first + i].length;
        EmitInstruction(h, cpu, b, p, i, next_offset);
    }
    if (join_at == n) h.SameWay();
    h.TimedRunOnwardHere();
}

// Jumps not weighed yet: the block counts which way they go (a block with
// a quick version counts none), and the passes it starts, right here at
// its start.
void Dynarec::PlanExitCounts(HostEmitter& h, DynarecBlock& b, CompilePlan& p) {
    p.exit_counts = nullptr;
    uint32_t kept = 0;
    for (uint32_t k = 0; k < p.counted_count; ++k) {
        const uint32_t i = p.counted[k];
        // (The runs' jumps leave through an exit of their own, or of the
        // one by one way, or the block's last exit.)
        p.counted_jump[i] = 0;
        if (!p.quick) p.counted[kept++] = i;
    }
    // (Nor a Pentium block that is one run going on from its jump back to
    // its start: its passes after the first do not start there.)
    const bool last_counted = kept && p.counted[kept - 1] + 1 == p.n;
    const uint8_t closing = p.n ? p.pentium_member[p.n - 1] : 0;
    if (loop == kLoopPentiumTimed && !last_counted && p.pentium_member[0] &&
        (closing == kPentiumRunClosing || closing == kPentiumRunLoop) && PentiumRunLength(p, 0) == p.n)
        kept = 0;
    // Nor, in a 486 block that jumps back to its start at its end, a jump
    // out of that loop (to the closing jump's end or past it): followed,
    // the block would go on out of the loop and leave at the jump on each
    // pass that stays in it, the loop itself run by two blocks entered in
    // turn rather than in place (a sort's scans, taken out after a pass or
    // two: C32SORT 0.65 -> 1.0 s on the 486DX2-66).
    if (kept && p.n > 1 && loop != kLoopPentiumTimed) {
        const DecodeCacheEntry& last = entries[p.first + p.n - 1];
        const uint32_t end = b.eip + uint32_t(p.offset_of[p.n - 1]) + last.length;
        if (IsJump(FormOf(last).opcode) && ((end + last.displacement) & last.address_mask) == b.eip) {
            uint32_t inside = 0;
            for (uint32_t k = 0; k < kept; ++k) {
                const DecodeCacheEntry& jump = entries[p.first + p.counted[k]];
                const uint32_t at = b.eip + uint32_t(p.offset_of[p.counted[k]]) + jump.length;
                // (Forward, within the block's 256 bytes: no wrap.)
                if (((at + jump.displacement) & jump.address_mask) < end) p.counted[inside++] = p.counted[k];
            }
            kept = inside;
        }
    }
    // Nor a block with an inner loop: its passes are the loop's, which its
    // jumps after the loop are not reached on.
    if (p.loop_back != kNone) kept = 0;
    p.counted_count = kept;
    if (!kept || !(p.exit_counts = TakeExitRecord(uint32_t(&b - &blocks[0]), b))) return;
    p.exit_counts->jumps = kept;
    for (uint32_t k = 0; k < kept; ++k) {
        p.counted_jump[p.counted[k]] = uint8_t(k + 1);
        p.exit_counts->jump_at[k] = b.linear + p.offset_of[p.counted[k]];
        p.exit_counts->last[k] = p.counted[k] + 1 == p.n;
    }
    ++blocks_counting_exits;
    h.CountPass(&p.exit_counts->passes);
}

// A counting block's exit after instruction i (kNone: its last exit), when
// i is a jump it counts: one more by its taken side, and at the last exit
// one more by the other. (A jump before the last counts the other side
// where the block goes on after it.)
void Dynarec::CountExit(HostEmitter& h, const CompilePlan& p, uint32_t i) const {
    if (!p.exit_counts) return;
    const uint32_t slot = p.counted_jump[i == kNone ? p.n - 1 : i];
    if (slot)
        h.CountNextExit(&p.exit_counts->taken[slot - 1], i == kNone ? &p.exit_counts->went_on[slot - 1] : nullptr);
}

// After the jump closing an inner loop (p.loop_back): taken, back to the
// start while the run's cycles last, as the block's last jump back does
// (EmitExits); else on after the loop, or out by the exit (with_exit: the
// one by one way's own comes after it).
void Dynarec::EmitInnerLoopBack(HostEmitter& h, Cpu& cpu, DynarecBlock& b, const CompilePlan& p, bool with_exit) {
    h.LoopWhileAt(cpu.eip, p.limit_offset, FieldOffset(cpu, &cpu.fetch.length),
                  reinterpret_cast<const void*>(&DynarecRefetchCode), b.guest_ptr);
    if (with_exit)
        h.ExitChainedUnlessAt(cpu.eip + p.offset_of[p.loop_back + 1], trampoline_exit, kExitEnd, p.exit_site_offset);
}

// Whether the block's end jumps back to its start while it loops.
bool Dynarec::EndsInLoopBack(const CompilePlan& p) const {
    const DecodeCacheEntry& last = entries[p.first + p.n - 1];
    return IsJump(FormOf(last).opcode) || ControlFormMayLoop(last);
}

// The block's end: the jump back to its start while it loops, then the
// chained exit to the instruction after it.
void Dynarec::EmitExits(HostEmitter& h, Cpu& cpu, DynarecBlock& b, const CompilePlan& p) {
    // A block that ends in a jump writes no memory (a write ends a block),
    // so its bytes cannot change while it runs: a jump back to its own start
    // goes on in compiled code while the run's cycles last. A data access
    // whose page took the slot of the code's page dropped the fetch window;
    // the interpreter's next fetch would walk for the code's page and put it
    // back, and so does the jump back (the block's charges then find the
    // code's page in the cache, as the interpreter's do); a page the walk
    // now finds elsewhere (remapped without a flush) holds other code, which
    // the run loop looks up.
    if (p.flag_plan.end_clears_mark) h.LoopFlagsClear();
    if (EndsInLoopBack(p))
        h.LoopWhileAt(cpu.eip, p.limit_offset, FieldOffset(cpu, &cpu.fetch.length),
                      reinterpret_cast<const void*>(&DynarecRefetchCode), b.guest_ptr);
    // (Owed there only by a block whose flags go round its loop.)
    SetExitFlagsAt(h, p.flag_plan, p.n);
    CountExit(h, p, kNone);
    EmitLastExit(h, cpu, entries[p.first + p.n - 1], p.keeps_entry_state, p.keeps_run_state, p.exit_site_offset,
                 cpu.eip + p.last_end);
}

unsigned Dynarec::RewritableImmediateBytes(uint32_t index) const {
    bool sign_extend;
    // (An instruction running on into the next page has its immediate
    // there, or partly there: it is made anew as any other change.)
    return BlockTranslator(entry_paths[index]) == BlockTranslator::kCachedForm && !Crosses(index)
               ? NativeImmediateBytes(entries[index], &sign_extend)
               : 0;
}

void Dynarec::NoteRewrittenImmediates(const DynarecBlock& b) {
    // (The bytes of a block through a routine are not its instructions in
    // order: it reads none of them as data.)
    if (b.status != kCompiled || b.joined) return;
    const uint8_t* const copy = &code_copies[b.copy_offset];
    std::vector<uint16_t> found;
    uint32_t at = 0;
    for (uint32_t i = 0; i < b.instructions && at < b.length; ++i) {
        const uint32_t end = at + entries[b.entry_first + i].length;
        const unsigned bytes = RewritableImmediateBytes(b.entry_first + i);
        for (uint32_t k = at; k < end && k < b.length; ++k)
            if (b.guest_ptr[k] != copy[k] && k < end - bytes) return;  // not an immediate: made anew as before
        if (bytes && std::memcmp(b.guest_ptr + end - bytes, copy + end - bytes, bytes) != 0)
            found.push_back(uint16_t(end - bytes));
        at = end;
    }
    std::vector<uint16_t>& noted = rewritten_immediates[uint32_t(&b - &blocks[0])];
    for (uint16_t f : found)
        if (std::find(noted.begin(), noted.end(), f) == noted.end() && noted.size() < kMaxLiveImmediates)
            noted.push_back(f);
}

// The immediates noted rewritten at block b's place that its register
// forms read where the guest keeps them (the plan's instructions), and the
// mask after its copy that leaves their bytes out of its comparisons.
void Dynarec::PlanLiveImmediates(DynarecBlock& b, const CompilePlan& p) {
    live_immediate_count = 0;
    b.live_immediates = 0;
    const auto noted = rewritten_immediates.find(uint32_t(&b - &blocks[0]));
    if (noted == rewritten_immediates.end() || p.joined) return;
    uint8_t* const keep = &code_copies[b.copy_offset + ((b.length + 3u) & ~3u)];
    std::memset(keep, 0xFF, b.length);
    uint32_t at = 0;
    for (uint32_t i = 0; i < p.n; ++i) {
        const DecodeCacheEntry& e = entries[p.first + i];
        const uint32_t end = at + e.length;
        // (None past the block's page: a jump there closes the block.)
        const unsigned bytes = end <= b.length ? RewritableImmediateBytes(p.first + i) : 0;
        const uint32_t imm = end - bytes;
        if (bytes && std::find(noted->second.begin(), noted->second.end(), imm) != noted->second.end() &&
            live_immediate_count < kMaxLiveImmediates) {
            live_immediates[live_immediate_count++] = {&e, b.guest_ptr + imm};
            std::memset(keep + imm, 0, bytes);
        }
        at = end;
    }
    b.live_immediates = uint8_t(live_immediate_count);
}

bool Dynarec::Compile(Cpu& cpu, DynarecBlock& b) {
    if (entries_used + max_instructions > kMaxEntries || code_copies_used + 1024 > kCopyBytes ||
        uint64_t(code_used) + kBlockWindow > code.size) {
        // Full: start again empty. The block is made anew when it comes back.
        Flush();
        return false;
    }
    EmitSharedStubs(cpu);
    KeepAheadResident();
    compile_block = &b;
    compile_segments_kept = false;
    // Paging off: the block's accesses need not look at CR0 (its entries
    // check it), and its reads of the conventional memory go straight there.
    compile_flat = !(cpu.cr0 & CR0_PG) && cpu.memory_bus && cpu.host_read_pages && cpu.host_write_pages;
    compile_direct_ram = nullptr;
    compile_direct_limit = compile_plain_limit = compile_write_limit = compile_high_plain_limit = 0;
    compile_plain_used = false;
    if (compile_flat) {
        const uint32_t generation = cpu.memory_bus->map_generation;
        if (generation != direct_generation) {
            const uint8_t* ram;
            uint32_t limit, plain, written, high_plain;
            DirectRamOf(cpu, &ram, &limit, &plain, &written, &high_plain);
            // Blocks made for another place keep theirs until DirectHolds
            // finds it gone.
            if (direct_blocks == 0 ||
                (ram == direct_ram && limit == direct_limit &&
                 (plain_blocks == 0 || (plain >= direct_plain && high_plain >= direct_high_plain)) &&
                 (write_blocks == 0 || written >= direct_write))) {
                direct_ram = ram;
                direct_limit = limit;
                if (plain_blocks == 0) {
                    direct_plain = plain;
                    direct_high_plain = high_plain;
                }
                if (write_blocks == 0) direct_write = written;
                direct_generation = generation;
            }
        }
        if (generation == direct_generation && direct_ram && direct_limit) {
            compile_direct_ram = direct_ram;
            compile_direct_limit = direct_limit;
            compile_plain_limit = direct_plain;
            compile_high_plain_limit = direct_high_plain;
            compile_write_limit = direct_write;
        }
    }
    b.flat = compile_flat;
    b.direct = compile_direct_ram != nullptr;
    // The phases below hand each other the plan; see docs/recompiler.md.
    CompilePlan p;
    b.live_immediates = 0;
    if (!DecodeBlock(cpu, b, p)) return false;
    PlanLiveImmediates(b, p);
    const uint32_t n = p.n;
    HostEmitter h(code.base + code_used, kBlockWindow);
    h.TryShortJumps();
    if (loop == kLoopPentiumTimed) {
        h.WholeByteLoads();
        h.CopiesPastCounts();
    }
    ShareExits(h);
    for (unsigned i = 0; i < live_immediate_count; ++i) {
        bool sign_extend;
        h.SetRewritable(live_immediates[i].at, NativeImmediateBytes(*live_immediates[i].entry, &sign_extend));
    }
    PlanCharges(cpu, p);
    PlanQuickVersions(cpu, b, p);
    // A loop's pass after its first finds its bytes on the next page as the
    // first pass did when nothing it runs can have changed them, the page's
    // place or CS: then their check is made once per entry.
    p.written_length = p.page_length;
    compile_next_page_mark = 0;
    if (b.crossing && b.flat && !p.quick && p.interpreted == 0 && !b.live_immediates && live_immediate_count == 0 &&
        (p.loop_back != kNone || EndsInLoopBack(p)) && BlockBytes(b) + p.page_length == CrossingOf(b).host) {
        compile_next_page_mark = p.InRun(&p.r.next_page_checked);
        p.written_length = p.page_length + CrossingOf(b).bytes;
        ++blocks_next_page_once;
    }
    // 16-bit code outside the RAM its writes reach straight (the DOS kernel
    // in the high memory area, the BIOS, a program loaded high) leaves out
    // its stores' check against its own bytes where they found their host
    // address apart from them (not where it rewrites its own immediates,
    // whose stores go on past them through the tables too).
    if (!(cpu.seg[SEG_CS].attributes & SEGA_BIG) && live_immediate_count == 0)
        h.SetOwnBytesApart(BlockBytes(b), p.written_length);
    // The chain entry tests the segments the body's accesses take to cover
    // 64 KiB, known only once the body is made: every one that may be,
    // narrowed to those that are below.
    b.segment_needs = 0;
    if (compile_segments_kept)
        for (unsigned i = 0; i < 7; ++i) {
            if (i == 6 && !cpu.short_segments[i]) b.segment_needs |= kStack32Byte;
            if (i < 6) b.segment_needs |= uint64_t(~cpu.short_segments[i] & 3) << (8 * i);
            if (i < 6 && !(cpu.short_segments[7] & (1u << i))) b.segment_needs |= 1ull << (56 + i);
        }
    segment_needs_site_ = nullptr;
    unheld_segments_sites_ = 0;
    if (!p.quick) {
        // (Nothing emitted for these: the entry may clear the loop's mark
        // before the start the jumps back land on.)
        PlanChargeRuns(cpu, b, p);
        AnalyzeFlagLiveness(cpu, p);
        // A Pentium run that begins the body has its exit stub (with its
        // start's out-of-line compare and refill) here, where nothing runs
        // into it, so that the way in from the entry needs no jump over it.
        if (p.n && p.pentium_member[0] && PentiumRunLength(p, 0) > 1) {
            p.first_run_memo = &NextPentiumRunMemo();
            *p.first_run_memo = PentiumRunMemo{};
            p.first_run_stub = h.PentiumRunExitStub(reinterpret_cast<const void*>(&SettlePentiumRunExit),
                                                    p.first_run_memo, trampoline_exit, p.pentium_run,
                                                    reinterpret_cast<const void*>(&FillPentiumRun), true);
        }
    }
    p.chain_entry =
        EmitChainEntry(h, cpu, b, uint32_t(&b - &blocks[0]), &p.settled_entry, &p.inherited_entry, &p.known_eip_entry,
                       &p.past_target_entry, &p.past_carried_entry, &p.past_window_entry, &p.past_limit_entry,
                       &p.past_refill_limit_entry, &p.past_refill_entry);
    p.keeps_entry_state = KeepsEntryState(p);
    // (Outside the Pentium loop, in a block made outside protected mode.)
    p.keeps_run_state = p.keeps_entry_state ||
                        (loop != kLoopPentiumTimed && cpu.mode != CPU_MODE_PROTECTED && KeepsEntryState(p, true));
    uint8_t* const body = h.Here();
    if (p.quick) {
        h.MarkStart();
        EmitQuickVersions(h, cpu, p);
        PlanChargeRuns(cpu, b, p);
        AnalyzeFlagLiveness(cpu, p);
    } else {
        if (p.flag_plan.loop_slots) {
            h.LoopFlagsEntry(p.InRun(&p.r.loop_flags), p.flag_plan.loop_slots);
            ++loop_flag_blocks;
            if (p.loop_back != kNone && p.loop_back + 1 < p.n) ++inner_loop_flag_blocks;
            if (p.flag_plan.end_clears_mark) ++inner_loop_end_clear_blocks;
        }
        if (compile_next_page_mark) h.NextPageCheckEntry(compile_next_page_mark);
        h.MarkStart(p.loop_back != kNone || EndsInLoopBack(p) ? 64 : 0);
        SetExitFlagsAt(h, p.flag_plan, 0);
    }
    PlanExitCounts(h, b, p);
    TranslateBlock(h, cpu, b, p);
    EmitExits(h, cpu, b, p);
    h.EndBlock();
    live_immediate_count = 0;
    if (h.Failed()) {
        b.live_immediates = 0;
        // Made again by CompileBlock, with those jumps near.
        if (h.FellShort()) {
            fell_short_ = true;
            return false;
        }
        // An exit read a slot whose save a run left out: made again with
        // every save.
        if (h.UnsavedExit() && unseen_saves) {
            ++blocks_made_with_every_save;
            unseen_saves = false;
            const bool made = Compile(cpu, b);
            unseen_saves = true;
            return made;
        }
        if (n > 1) {
            // More host code than one block may take (long runs of x87
            // forms, each with its inline paths): made of half as many
            // instructions, the rest left to the block after it.
            const uint32_t all = max_instructions;
            max_instructions = n / 2;
            const bool made = Compile(cpu, b);
            max_instructions = all;
            return made;
        }
        b.status = kNotCompilable;
        return false;
    }
    b.segment_needs = compile_segment_needs;
    // In the fully timed 486 loop a real-mode block is entered only while
    // ES, SS and DS cover 64 KiB if they do now, whether or not its own
    // accesses take that for granted: the entry's one test of the word
    // costs the same, and the links out of a block that keeps them (as
    // every real-mode block does; PatchExit) then hold what 16-bit DOS
    // code's successors need, leading past their tests of it. Only
    // protected mode (or a LOADALL) shortens a limit here, and a block then
    // refused is made anew.
    if (loop == kLoopFullyTimed && compile_segments_kept && cpu.mode == CPU_MODE_REAL)
        for (const unsigned i : {unsigned(SEG_ES), unsigned(SEG_SS), unsigned(SEG_DS)})
            if (!(cpu.short_segments[i] & Cpu::kShortSegment))
                b.segment_needs |= uint64_t(Cpu::kShortSegment) << (8 * i);
    // So, in the Pentium and the fully timed 486 loops, is a block of
    // protected-mode code made with paging off entered only while ES, SS and
    // DS keep the limits, the base of 0 and the stack width they have now: a
    // routine's CALL or a JMP back to its head, which reads through SS alone,
    // then holds what the head's accesses through DS need, and its link
    // leads past those tests and the target's (C32SORT's quicksort, called
    // and re-entered from the page after its head's; a return from C32TOK's
    // evaluator into a block that stores through DS). A block made so and
    // reached once such a segment has changed is made anew with its own
    // accesses' needs only (RunBlock), so that code reached under both kinds
    // of segment is refused once, not on every change.
    b.lent_needs = 0;
    if ((loop == kLoopPentiumTimed || loop == kLoopFullyTimed) && compile_segments_kept &&
        cpu.mode == CPU_MODE_PROTECTED && !(cpu.cr0 & CR0_PG) && !b.own_needs_only) {
        uint64_t lent = 0;
        for (const unsigned i : {unsigned(SEG_ES), unsigned(SEG_SS), unsigned(SEG_DS)}) {
            lent |= uint64_t(~cpu.short_segments[i] & 3) << (8 * i);
            if (!(cpu.short_segments[7] & (1u << i))) lent |= 1ull << (56 + i);
        }
        if (!cpu.short_segments[6]) lent |= kStack32Byte;
        b.lent_needs = lent & ~b.segment_needs;
        b.segment_needs |= lent;
    }
    if (segment_needs_site_) std::memcpy(segment_needs_site_, &b.segment_needs, 8);
    // (The sites' needs and kNeverHeld kept: Dynarec::UnheldKey.)
    for (uint32_t i = 0; i < unheld_segments_sites_; ++i) {
        uint64_t key;
        std::memcpy(&key, unheld_segments_site_[i], 8);
        key = (key & ~kSegmentNeedBits) | (~b.segment_needs & kSegmentNeedBits);
        std::memcpy(unheld_segments_site_[i], &key, 8);
    }
    const uint32_t size = uint32_t(h.Size());
    b.chain_entry = p.chain_entry;
    b.settled_entry = p.settled_entry;
    b.inherited_entry = p.inherited_entry;
    b.past_target_entry = p.past_target_entry;
    {
        // (A jump past the first few, or too far from the entry, keeps to
        // the inherited entry.)
        unsigned kept = 0;
        for (uint8_t* site : h.KnownTargetSites()) {
            const size_t offset = size_t(site - p.chain_entry);
            if (site > p.chain_entry && offset <= 0xFFFF && kept < DynarecBlock::kKnownTargetSites)
                b.known_target_sites[kept++] = uint16_t(offset);
        }
        for (unsigned i = kept; i < DynarecBlock::kKnownTargetSites; ++i) b.known_target_sites[i] = 0;
    }
    b.past_carried_entry = p.past_carried_entry;
    b.past_window_entry = p.past_window_entry;
    b.past_limit_entry = p.past_limit_entry;
    b.past_refill_limit_entry = p.past_refill_limit_entry;
    b.past_refill_entry = p.past_refill_entry;
    b.keeps_entry_state = p.keeps_entry_state;
    b.keeps_run_state = p.keeps_run_state;
    b.known_eip_entry = p.known_eip_entry;
    b.keeps_code_base = KeepsCodeBase(p.first, p.n);
    b.host_code = body;
    code.Publish(code_used, size);
    // (The next block starts on a 64-byte line of its own: a block's code
    // then keeps its place within the host's cache lines, which its hot
    // loops' speed turns on, when a block made before it changes size.)
    code_used += (size + 63) & ~63u;
    entries_used += n;
    // The copy, its mask, and the record of a crossing last instruction.
    if (b.crossing)
        code_copies_used = CrossingOffset(b.copy_offset, b.length) + uint32_t(sizeof(CrossingRecord));
    else
        code_copies_used += ((b.length + 3) & ~3u) * (b.live_immediates || b.gaps ? 2 : 1);
    b.status = kCompiled;
    compile_segments_kept = false;
    if (b.direct) ++direct_blocks;
    if (b.direct && compile_write_limit) ++write_blocks;
    if (h.PlainRamTimed()) compile_plain_used = true;
    timed_run_onward_starts += h.TimedRunsOnward();
    timed_run_onward_owed_starts += h.TimedRunsOnwardOwed();
    timed_run_stamped_starts += h.TimedRunsStamped();
    timed_run_filling_starts += h.TimedRunsFilling();
    if (b.direct && compile_plain_used) ++plain_blocks;
    if (p.opens_next_page) ++blocks_onto_next_page;
    const uint32_t page = RamPage(b.guest_ptr);
    if (page != kNone && pages[page].blocks < 0xFFFF) ++pages[page].blocks;
    --compile_budget;
    ++blocks_compiled;
    translated_bytes += size;
    translated_instructions += n;
    host_flag_branches += h.HostFlagBranches();
    host_flag_sets += h.HostFlagSets();
    host_carry_reads += h.HostCarries();
    taken_way_flag_saves += h.TakenWaySaves();
    return true;
}
