// Conditional jumps, SETcc, JMP, CALL, RET, RETF, LOOP, JCXZ and group 5.

#include "cpu/interp/interp.h"

using namespace interp;

namespace {

// The condition is tested after BeginInstruction has set the not-taken cost of 3; a taken jump
// overwrites it with 7. The displacement is a signed byte, so 0xFE means -2, which makes a
// two-byte jump target itself. With a 16-bit operand size the target wraps within 64 KB.
template <unsigned Cc>
bool JccShort(Cpu& c) {
    if (!DecodeOperands(c, false, 1)) return false;
    if (!BeginInstruction(c, 3)) return false;
    if (!EvalCondition(Cc, c.eflags)) {
        Commit(c);
        return true;
    }
    uint32_t target = c.instr.next_address + (uint32_t)(int32_t)(int8_t)c.instr.immediate;
    c.step_cycles = 7;
    if (c.instr.operand_size == 2) target &= 0xFFFF;
    return JumpTo(c, target);
}

// The displacement is as wide as the operand, so no sign extension is needed: the sum wraps at
// that width. In 16-bit code, 0x0100 plus 0xFFF0 gives 0x00F0, a jump 16 bytes back.
template <unsigned Cc>
bool JccNear(Cpu& c) {
    const unsigned bytes = c.instr.operand_size;
    if (!DecodeOperands(c, false, bytes)) return false;
    const bool taken = EvalCondition(Cc, c.eflags);
    if (!BeginInstruction(c, taken ? 7 : 3)) return false;
    if (!taken) {
        Commit(c);
        return true;
    }
    uint32_t target;
    if (bytes == 2)
        target = (c.instr.next_address + c.instr.immediate) & 0xFFFF;
    else
        target = c.instr.next_address + c.instr.immediate;
    return JumpTo(c, target);
}

// The caller's CS, kept for the call-stack record of a CALL.
struct CallerCs {
    uint16_t selector;
    uint32_t base;
    bool is32;
};

// Must be called before the transfer, since a far CALL replaces the CS values it copies.
inline CallerCs SaveCaller(const Cpu& c) {
    return {c.seg[SEG_CS].selector, c.seg[SEG_CS].base, (c.seg[SEG_CS].attributes & SEGA_BIG) != 0};
}

// Records a completed CALL (or one whose task switch then faulted).
inline void CallHook(Cpu& c, const CallerCs& caller, bool completed) {
    if (completed || c.task_switch_by_call) {
        // A nonzero far_transfer_size overrides the instruction's operand size, so the recorded
        // return address has the width the transfer used. With size 2, a next address of 0x12345
        // is recorded as 0x2345.
        const unsigned size = c.far_transfer_size ? c.far_transfer_size : c.instr.operand_size;
        const uint32_t ret = size == 2 ? (c.instr.next_address & 0xFFFF) : c.instr.next_address;
        c.PushCallFrame(caller.selector, caller.base, caller.is32, c.instr.address, ret, 0, 0);
    }
    // Cleared on failure too, so a flag left by one CALL can't make a later failed one look like a
    // task switch.
    c.task_switch_by_call = 0;
}

inline void ReturnHook(Cpu& c) {
    // A return with no recorded frame is ignored, as code may return through addresses it pushed
    // itself.
    if (!c.debug_state.stack_frames.empty()) c.PopCallFrame();
}

// Callers use this after the transfer has succeeded, so a faulting branch doesn't get the extra
// cycles. The protected-mode far paths don't use it; they are handed step_cycles directly.
inline void BranchTiming(Cpu& c) {
    const uint32_t m = c.InstructionLength();
    c.step_cycles += m;
    c.timing_state.jump_target_components = m;
}

// Real and virtual-8086 far CALL: both pushes first, SP only after both.
bool FarCallReal(Cpu& c, uint16_t selector, uint32_t offset) {
    const unsigned size = c.instr.operand_size;
    const uint32_t limit = c.mode == CPU_MODE_V86 ? 0xFFFFu : c.seg[SEG_CS].limit;
    const uint32_t target = size == 2 ? (offset & 0xFFFF) : offset;
    // Checking the target before the pushes means a #GP(0) here leaves the stack memory untouched.
    if (target > limit) return RaiseGp0(c);
    const uint32_t mask = StackMask(c);
    // Each slot is masked separately so the pushes can wrap. With a 16-bit stack, SP 0 and size 2,
    // CS goes to 0xFFFE and the return offset to 0xFFFC, the layout OpRetFar reads back.
    const uint32_t slot1 = (c.regs[4] - size) & mask;
    if (!StackWrite(c, slot1, size, c.seg[SEG_CS].selector)) return false;
    const uint32_t slot2 = (slot1 - size) & mask;
    if (!StackWrite(c, slot2, size, c.instr.next_address)) return false;
    SetStackPointer(c, slot2);
    if (!c.JumpFarReal(selector, offset, (int)size * 8, false)) return false;
    BranchTiming(c);
    return true;
}

// The direct jump passes true for reset_attributes and the indirect one in Group5 passes false;
// keep the two callers distinct.
bool FarJumpReal(Cpu& c, uint16_t selector, uint32_t offset, bool reset_attributes) {
    if (!c.JumpFarReal(selector, offset, c.instr.operand_size * 8, reset_attributes)) return false;
    BranchTiming(c);
    return true;
}

}  // namespace

// Each use defines a short and a near handler. The number is the x86 condition code, the low four
// bits of the opcode: Je is 4, for 74 and 0F 84.
#define KORVANE_JCC(Name, Cc)                                \
    bool Op##Name##Short(Cpu& c) { return JccShort<Cc>(c); } \
    bool Op##Name##Near(Cpu& c) { return JccNear<Cc>(c); }
KORVANE_JCC(Jo, 0)
KORVANE_JCC(Jno, 1)
KORVANE_JCC(Jb, 2)
KORVANE_JCC(Jae, 3)
KORVANE_JCC(Je, 4)
KORVANE_JCC(Jne, 5)
KORVANE_JCC(Jbe, 6)
KORVANE_JCC(Ja, 7)
KORVANE_JCC(Js, 8)
KORVANE_JCC(Jns, 9)
KORVANE_JCC(Jp, 10)
KORVANE_JCC(Jnp, 11)
KORVANE_JCC(Jl, 12)
KORVANE_JCC(Jge, 13)
KORVANE_JCC(Jle, 14)
KORVANE_JCC(Jg, 15)
#undef KORVANE_JCC

bool OpSetcc(Cpu& c) {
    // The condition comes from the low four bits of the second opcode byte, so one handler serves
    // the whole family. A byte is written in both cases, 0 when the condition is false, and a
    // failed write returns before Commit.
    if (!DecodeOperands(c, true, 0)) return false;
    if (!BeginInstruction(c, c.instr.memory_operand ? 5 : 4)) return false;
    if (!WriteRm(c, 1, EvalCondition(c.instr.opcode2 & 0x0F, c.eflags) ? 1 : 0)) return false;
    Commit(c);
    return true;
}

bool OpJmpShort(Cpu& c) {
    if (!DecodeOperands(c, false, 1)) return false;
    if (!BeginInstruction(c, 7)) return false;
    uint32_t target = c.instr.next_address + (uint32_t)(int32_t)(int8_t)c.instr.immediate;
    if (c.instr.operand_size == 2) target &= 0xFFFF;
    return JumpTo(c, target);
}

bool OpJmpNear(Cpu& c) {
    const unsigned bytes = c.instr.operand_size;
    if (!DecodeOperands(c, false, bytes)) return false;
    if (!BeginInstruction(c, 7)) return false;
    // Unlike the short form, the displacement already has the operand's width, so adding and
    // masking is enough for backward jumps.
    uint32_t target = c.instr.next_address + c.instr.immediate;
    if (bytes == 2) target &= 0xFFFF;
    return JumpTo(c, target);
}

namespace {

// Fetches the offset and selector of a direct far pointer (9A, EA).
bool FetchFarPointer(Cpu& c) {
    // The offset comes first in the instruction stream and is as wide as the operand; the selector
    // follows and is two bytes in either size. With 16-bit operands, EA 00 10 34 12 means
    // 1234:1000.
    if (!DecodeOperands(c, false, c.instr.operand_size)) return false;
    return FetchImmediate(c, 2, c.instr.immediate2);
}

}  // namespace

bool OpJmpFar(Cpu& c) {
    if (!FetchFarPointer(c)) return false;
    if (!BeginInstruction(c, 12)) return false;
    const uint16_t sel = (uint16_t)c.instr.immediate2;
    // Real and V86 mode share the simple path; protected mode needs the descriptor-based transfer,
    // which can also change the cycle count.
    if (c.mode == CPU_MODE_PROTECTED)
        return c.FarTransferProtected(sel, c.instr.immediate, c.instr.operand_size * 8, false, c.instr.next_address,
                                      c.bus_context, &c.step_cycles, false);
    return FarJumpReal(c, sel, c.instr.immediate, true);
}

bool OpCallNear(Cpu& c) {
    const unsigned bytes = c.instr.operand_size;
    if (!DecodeOperands(c, false, bytes)) return false;
    if (!BeginInstruction(c, 7)) return false;
    const CallerCs caller = SaveCaller(c);
    uint32_t target = c.instr.next_address + c.instr.immediate;
    if (bytes == 2) target &= 0xFFFF;
    // The order is limit check, push, then EIP. A bad target faults before the stack changes, and
    // a failed push leaves EIP alone.
    if (target > c.seg[SEG_CS].limit) return RaiseGp0(c);
    if (!PushValue(c, c.instr.next_address, bytes)) return false;
    c.eip = target;
    BranchTiming(c);
    CallHook(c, caller, true);
    return true;
}

bool OpCallFarAp(Cpu& c) {
    const CallerCs caller = SaveCaller(c);
    bool ok = FetchFarPointer(c) && BeginInstruction(c, 17);
    if (ok) {
        const uint16_t sel = (uint16_t)c.instr.immediate2;
        if (c.mode == CPU_MODE_PROTECTED)
            ok = c.FarTransferProtected(sel, c.instr.immediate, c.instr.operand_size * 8, true, c.instr.next_address,
                                        c.bus_context, &c.step_cycles, false);
        else
            ok = FarCallReal(c, sel, c.instr.immediate);
    }
    // The hook runs on failure as well, because a task switch made by the CALL may have happened
    // before the fault and still needs its frame.
    CallHook(c, caller, ok);
    return ok;
}

bool OpRetNear(Cpu& c) {
    const bool has_imm = c.instr.opcode == 0xC2;
    if (!DecodeOperands(c, false, has_imm ? 2 : 0)) return false;
    if (!BeginInstruction(c, 10)) return false;
    const unsigned size = c.instr.operand_size;
    const uint32_t sp = StackPointer(c);
    uint32_t target;
    // SP is written only after the read and the limit check succeed, so a fault leaves the return
    // address in place for a retry.
    if (!StackRead(c, sp, size, target)) return false;
    if (target > c.seg[SEG_CS].limit) return RaiseGp0(c);
    const uint32_t imm = has_imm ? c.instr.immediate : 0;
    // The immediate releases arguments beyond the return address: SP 0x0100 with size 2 and
    // immediate 4 ends at 0x0106.
    SetStackPointer(c, c.stack_32 ? sp + size + imm : ((sp + size + imm) & 0xFFFF));
    c.eip = target;
    BranchTiming(c);
    ReturnHook(c);
    return true;
}

bool OpRetFar(Cpu& c) {
    const bool has_imm = c.instr.opcode == 0xCA;
    if (!DecodeOperands(c, false, has_imm ? 2 : 0)) return false;
    if (!BeginInstruction(c, 18)) return false;
    const unsigned size = c.instr.operand_size;
    const uint32_t imm = has_imm ? c.instr.immediate : 0;
    if (c.mode == CPU_MODE_PROTECTED) {
        if (!c.FarReturnProtected((int)size * 8, (uint16_t)imm, c.bus_context, &c.step_cycles)) return false;
        ReturnHook(c);
        return true;
    }
    const uint32_t mask = StackMask(c);
    const uint32_t sp = StackPointer(c);
    uint32_t offset, selector;
    if (!StackRead(c, sp, size, offset)) return false;
    if (!StackRead(c, (sp + size) & mask, size, selector)) return false;
    // The jump comes before the SP update, so a failed transfer keeps the old stack pointer. With
    // a 16-bit stack, SP 0xFFFC, size 2 and no immediate, the selector is read at 0xFFFE and SP
    // wraps to 0.
    if (!c.JumpFarReal((uint16_t)selector, offset, (int)size * 8, false)) return false;
    SetStackPointer(c, (sp + imm + 2 * size) & mask);
    BranchTiming(c);
    ReturnHook(c);
    return true;
}

bool OpLoop(Cpu& c) {
    if (!DecodeOperands(c, false, 1)) return false;
    if (!BeginInstruction(c, 11)) return false;
    // Address size chooses between CX and ECX, while operand size governs the target's width. The
    // count is decremented before the test, so starting from CX 0 gives 0xFFFF and the loop is
    // taken.
    const bool wide = c.instr.address_size == 4;
    const uint32_t old = c.regs[1];
    const uint32_t count = wide ? old - 1 : ((old - 1) & 0xFFFF);
    bool taken = count != 0;
    // E0 also requires ZF clear and E1 requires ZF set. The decrement itself leaves the flags
    // alone.
    if (c.instr.opcode == 0xE0)
        taken = taken && !(c.eflags & kFlagZf);
    else if (c.instr.opcode == 0xE1)
        taken = taken && (c.eflags & kFlagZf);
    if (!taken) {
        // A 16-bit count keeps the upper half of ECX: 0x00050001 becomes 0x00050000.
        c.regs[1] = wide ? count : ((old & 0xFFFF0000u) | count);
        Commit(c);
        c.step_cycles += c.InstructionLength();
        return true;
    }
    uint32_t target = c.instr.next_address + (uint32_t)(int32_t)(int8_t)c.instr.immediate;
    if (c.instr.operand_size == 2) target &= 0xFFFF;
    // The limit is checked before the count is stored, so a fault leaves CX unchanged and a
    // restart doesn't lose an iteration.
    if (target > c.seg[SEG_CS].limit) return RaiseGp0(c);
    c.regs[1] = wide ? count : ((old & 0xFFFF0000u) | count);
    return JumpTo(c, target);
}

bool OpJcxz(Cpu& c) {
    if (!DecodeOperands(c, false, 1)) return false;
    if (!BeginInstruction(c, 5)) return false;
    // The register is tested without being decremented, and the address size decides whether the
    // upper half of ECX counts.
    const uint32_t count = c.instr.address_size == 4 ? c.regs[1] : (c.regs[1] & 0xFFFF);
    if (count != 0) {
        Commit(c);
        return true;
    }
    c.step_cycles = 9;
    uint32_t target = c.instr.next_address + (uint32_t)(int32_t)(int8_t)c.instr.immediate;
    if (c.instr.operand_size == 2) target &= 0xFFFF;
    return JumpTo(c, target);
}

namespace {

bool Group5(Cpu& c, bool& decoded) {
    if (!DecodeOperands(c, true, 0)) return false;
    // Tells OpGroup5 that instr.reg belongs to this instruction; after a decode failure it must
    // not be used.
    decoded = true;
    const unsigned reg = c.instr.reg;
    const bool mem = c.instr.memory_operand != 0;
    // Both tables are indexed by the reg field. The zero entries belong to forms that end in #UD.
    static const uint8_t kRegCycles[8] = {2, 2, 7, 0, 7, 0, 2, 0};
    static const uint8_t kMemCycles[8] = {6, 6, 10, 22, 10, 43, 5, 0};
    if (!BeginInstruction(c, mem ? kMemCycles[reg] : kRegCycles[reg])) return false;
    const unsigned size = c.instr.operand_size;
    switch (reg) {
        case 0:
        case 1:
            if (!IncDecRm(c, size, reg == 0)) return false;
            Commit(c);
            return true;
        case 2:
        case 4: {
            uint32_t target;
            // The operand holds an absolute target, not a displacement. It is read before the
            // push, so CALL through ESP uses the value from before the stack moved.
            if (!ReadRm(c, size, target)) return false;
            if (reg == 4) return JumpTo(c, target);
            if (target > c.seg[SEG_CS].limit) return RaiseGp0(c);
            if (!PushValue(c, c.instr.next_address, size)) return false;
            c.eip = target;
            BranchTiming(c);
            return true;
        }
        case 3:
        case 5: {
            // A far pointer needs memory for its offset and selector, so the register form is
            // invalid.
            if (!mem) return RaiseUd(c);
            uint32_t offset, selector;
            if (!ReadData(c, c.instr.segment, c.instr.effective_address, size, offset)) return false;
            // With 16-bit addressing the selector's offset wraps inside the segment: an offset at
            // 0xFFFE with size 2 puts the selector at 0.
            const uint32_t sel_off = c.instr.address_size == 2 ? ((c.instr.effective_address + size) & 0xFFFF)
                                                               : c.instr.effective_address + size;
            if (!ReadData(c, c.instr.segment, sel_off, 2, selector)) return false;
            if (c.mode == CPU_MODE_PROTECTED)
                return c.FarTransferProtected((uint16_t)selector, offset, (int)size * 8, reg == 3, c.instr.next_address,
                                              c.bus_context, &c.step_cycles, true);
            if (reg == 3) return FarCallReal(c, (uint16_t)selector, offset);
            return FarJumpReal(c, (uint16_t)selector, offset, false);
        }
        case 6: {
            uint32_t v;
            // Reading before pushing makes PUSH ESP store the old stack pointer.
            if (!ReadRm(c, size, v)) return false;
            if (!PushValue(c, v, size)) return false;
            Commit(c);
            return true;
        }
        default: return RaiseUd(c);
    }
}

}  // namespace

bool OpGroup5(Cpu& c) {
    const CallerCs caller = SaveCaller(c);
    bool decoded = false;
    const bool ok = Group5(c, decoded);
    // Just the two CALL forms, reg 2 and 3, get a call-stack record. This also runs when the
    // instruction failed, since CallHook decides whether a task switch still has to be recorded.
    if (decoded && (c.instr.reg == 2 || c.instr.reg == 3)) CallHook(c, caller, ok);
    return ok;
}
