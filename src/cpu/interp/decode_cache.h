// The run loops' decoded-instruction cache: filling entries after an
// instruction ran through the ordinary dispatch, and the Pentium accounting
// of a cached instruction.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_run_state.h"
#include "cpu/interp/host_alu.h"
#include "cpu/interp/interp.h"
#include "cpu/timing/cpu_timing.h"

inline uint32_t DecodeCacheSlot(uint32_t linear) { return (linear ^ (linear >> 12)) & (kDecodeCacheSize - 1); }

// The eight bytes at `off` in a fetch window of `window_length` bytes, for
// the comparison with an entry's bytes (its mask covers its own length
// alone): in the last seven bytes of the window (a page's end) the bytes
// past it read as zero. False when an instruction of `length` bytes at `off`
// does not lie in the window.
inline __attribute__((always_inline)) bool WindowBytes(const uint8_t* window, uint64_t window_length, uint32_t off,
                                                       uint32_t length, uint64_t* bytes) {
    if (__builtin_expect(uint64_t(off) + 8 <= window_length, 1)) {
        std::memcpy(bytes, window + off, 8);
        return true;
    }
    if (uint64_t(off) + length > window_length) return false;
    *bytes = 0;
    std::memcpy(bytes, window + off, size_t(window_length - off));
    return true;
}

// The one-byte opcodes of the forms FillDecodeCacheEntry can hold are
// DecodeCacheableOpcode's (instruction_properties.h): two-operand ALU,
// INC/DEC register, PUSH and POP of a register, group 1, TEST of the ModRM
// operand, MOV between register and ModRM operand, MOV of a data segment
// register outside protected mode, MOV between the accumulator and a direct
// offset, MOV of an immediate to a register or the ModRM operand, short
// jumps, JMP rel, CALL rel and RET. The run loops ask it before they
// remember or fill anything.

// The forms the fully timed stretch runs in line (DecodeCacheEntry::
// stretch_form), with the same code as their handlers.
enum DecodeStretchForm : uint8_t {
    kStretchFormCall = 0,       // the stretch calls the entry's handler
    kStretchFormAlu16 = 1,      // + operation: two-operand operation, 16-bit register to register
    kStretchFormAlu32 = 9,      // + operation: the same on 32-bit registers
    kStretchFormIncDec16 = 17,  // + 1 for DEC: INC or DEC of a 16-bit register
    kStretchFormIncDec32 = 19,  // + 1 for DEC: the same of a 32-bit register
    kStretchFormJcc = 21,       // + condition: conditional short jump
    kStretchFormJmp = 37,       // short jump
    // CALL rel and RET: the stretch calls the handler, which leaves the
    // target's component count itself (no jump before it still owes one).
    kStretchFormTransfer = 38,
    // MOV Sreg from a register: the stretch calls the handler and ends
    // after it (the next instruction runs in the interrupt shadow).
    kStretchFormOpensShadow = 39,
};

// A two-operand operation from the ModRM register to the ModRM register
// operand (the handler of that form).
template <unsigned Op, unsigned Bytes>
inline __attribute__((always_inline)) CachedStep CachedAluRegisters(Cpu& c, const DecodeCacheEntry& e, uint32_t at,
                                                                    uint32_t flags) {
    using namespace interp;
    const AluOut o = HostAluOp<Op, Bytes>(GetReg(c, e.rm, Bytes), GetReg(c, e.reg, Bytes), flags & kFlagCf);
    if (Op != kCmp) SetReg(c, e.rm, Bytes, o.result);
    return MakeCachedStep(at + e.length, e.cycles, MergeStatus(flags, o.flags));
}

// INC or DEC of a register, which keep CF (the handler of that form).
template <bool Inc, unsigned Bytes>
inline __attribute__((always_inline)) CachedStep CachedIncDecRegister(Cpu& c, const DecodeCacheEntry& e, uint32_t at,
                                                                      uint32_t flags) {
    using namespace interp;
    constexpr uint32_t keep = kStatusFlags & ~kFlagCf;
    const AluOut o = HostAluOp < Inc ? kAdd : kSub, Bytes > (GetReg(c, e.reg, Bytes), 1, 0);
    SetReg(c, e.reg, Bytes, o.result);
    return MakeCachedStep(at + e.length, e.cycles, (flags & ~keep) | (o.flags & keep));
}

// A short jump as the fully timed stretch runs it (Cc 16: JMP). Its charge
// asks only whether the jump was taken, so a taken one reports 7 cycles
// without the count of the target's components that the handler adds (the
// 486 fetch charge clears that count unread). Past the CS limit it reports
// no cycles and the ordinary path raises the fault.
template <unsigned Cc>
inline __attribute__((always_inline)) CachedStep StretchShortJump(const Cpu& c, const DecodeCacheEntry& e, uint32_t at,
                                                                  uint32_t flags) {
    if constexpr (Cc < 16) {
        if (!interp::EvalCondition(Cc, flags)) return MakeCachedStep(at + e.length, e.cycles, flags);
    }
    const uint32_t target = (at + e.length + e.displacement) & e.address_mask;
    if (target > c.seg[SEG_CS].limit) return {0, 0};
    return MakeCachedStep(target, 7, flags);
}

// What a taken short jump of entry e to target leaves in the processor's
// jump_target_components (and returns), as its handler leaves it: the
// component count of the instruction at target, kept in the entry with the
// bytes it was counted from (the field left as it was where the timing
// reads no count: interp::JumpCountUnread). The count reads the code as it
// is now.
uint32_t CachedJumpComponents(Cpu& c, DecodeCacheEntry& e, uint32_t target);

// Effective address of a cached instruction's memory operand.
inline __attribute__((always_inline)) uint32_t DecodeCacheOffset(const Cpu& c, const DecodeCacheEntry& e) {
    return ((c.regs[e.base_reg] & e.base_mask) + ((c.regs[e.index_reg] & e.index_mask) << e.scale) + e.displacement) &
           e.address_mask;
}

// Builds the entry in slot for the instruction that just completed through
// the ordinary dispatch (its decoded form is in cpu.instr): linear address
// and default size of its first byte, and the eight bytes at that address
// as they were before it ran. Leaves slot alone and returns false for a
// form the cache does not hold.
bool FillDecodeCacheEntry(Cpu& cpu, DecodeCacheEntry& slot, uint32_t linear, uint8_t default_size, uint64_t bytes);
// The same entry for a two-operand ALU form or a MOV between register and
// ModRM operand longer than the cache's eight bytes (66h and 67h with a
// 32-bit displacement in 16-bit code), which blocks take in place of the
// cache's: decoded (the whole-instruction decoder's record, its EIP in
// `address`) with bytes its first eight. False for any other form.
bool FillLongDecodeCacheEntry(Cpu& cpu, const DecodedInstruction& decoded, uint64_t bytes, DecodeCacheEntry& e);
// The entry of any form the cache holds, of any length, from the same
// decoder's record (a block's instruction that runs on into the next page,
// which the cache never holds); longer ones as above.
bool FillDecodedEntry(Cpu& cpu, const DecodedInstruction& decoded, uint64_t bytes, DecodeCacheEntry& e);

// Adds the Pentium pairing facts of the same instruction (cpu.instr and
// cpu.prefix_count as the ordinary dispatch left them). False when the
// instruction's Pentium count is not a plain table value or a conditional
// branch; the Pentium loop then never runs the entry.
bool FillPentiumDecodeFacts(CpuTiming& timing, Cpu& cpu, DecodeCacheEntry& e);

// The 386 and 486 timing facts of the same instruction (cpu.instr and the
// prefix count as the ordinary dispatch left them) for the entry's slot:
// with cycle_tables the 486 count as well, else the bus facts only. Leaves
// kind 0 (the ordinary timing models charge the entry) for a form whose
// charge depends on more than the entry holds.
void FillDecodeTimingFacts(CpuTiming& timing, Cpu& cpu, DecodeTimingFacts& facts, bool cycle_tables);
// The 486 facts (cycle tables) of an instruction charged by them only in
// protected mode, or only outside it (protected_mode false: real and
// virtual-8086 mode): a count that differs by mode is then that mode's.
void FillDecodeTimingFactsInMode(CpuTiming& timing, Cpu& cpu, DecodeTimingFacts& facts, bool protected_mode);
// The 486 facts (cycle tables) of forms that compiled code charges with
// what it knows of them: LOOP, LOOPE, LOOPNE and JCXZ as a conditional
// jump's (kind 3, access class 14) and SETcc (kind 3, taken: the condition
// holds), for a caller that knows the outcome; JMP and CALL through a
// register as JMP and CALL rel's (access classes 13 and 11), JMP through
// memory as a read of its operand and a jump (class 12), MOVS, STOS and
// LODS without a repeat prefix (class 10, misalignment left to the
// caller); IMUL by an
// immediate and RCL/RCR by an immediate with the count their bytes decide;
// BSF and BSR, MUL and IMUL by a register or memory value with the count
// their operand decides left out, for the caller to add; XLAT as a read of
// its byte (class 1) at the operand address the caller gives. Kind 0 for
// another instruction.
void FillBlockFormTimingFacts(CpuTiming& timing, Cpu& cpu, DecodeTimingFacts& facts);

// The Pentium count of a cached instruction, with the same pairing,
// interlock, prediction and memory-wait rules as the full accounting. The
// pairing and interlock depend only on the entry and on the previous
// instruction's pairing record and interlock mask, so the entry keeps the
// last result and reuses it when those are the same.
// taken: a conditional branch jumped.
inline __attribute__((always_inline)) uint32_t PentiumCachedCycles(Cpu& cpu, const CpuTiming& timing,
                                                                   DecodeCacheEntry& e, bool taken) {
    uint32_t h;
    uint32_t charge;
    if (e.pair_known && e.pair_in == cpu.pairing_state && e.interlock_in == cpu.interlock_mask) {
        h = e.pair_out;
        charge = e.pair_charge;
        cpu.interlock_mask = e.interlock_out;
    } else {
        uint32_t v;
        h = PentiumPairWith(cpu.pairing_state, e.pairing_value, e.written_pair, e.pentium_cycles, e.used_mask, &v);
        charge = v + ((cpu.interlock_mask & e.pair_address_mask) ? 1 : 0);
        e.pair_known = 1;
        e.pair_in = cpu.pairing_state;
        e.interlock_in = cpu.interlock_mask;
        e.pair_out = h;
        e.pair_charge = uint16_t(charge);
        cpu.interlock_mask = uint8_t(e.written_mask | ((h & 0x40) ? cpu.interlock_mask : 0));
        e.interlock_out = cpu.interlock_mask;
    }
    uint32_t mispredict = 0;
    if (e.pentium_branch && (e.pentium_branch == 2) != taken) mispredict = (h & 0x40) ? 4 : 3;
    cpu.pairing_state = h & ~0x40u;
    uint32_t wait = 0;
    if (e.memory_accesses | (cpu.pentium_cycle_fraction >> 8)) {
        // The fraction is kept below one cycle, so an instruction without
        // memory accesses neither waits nor changes it (a loaded state may
        // bring a larger one, which the first instruction pays out).
        const uint32_t o = e.memory_accesses * timing.pentium_memory_wait + cpu.pentium_cycle_fraction;
        cpu.pentium_cycle_fraction = o & 0xFF;
        wait = o >> 8;
    }
    return e.prefix_cycles + charge + mispredict + wait;
}
