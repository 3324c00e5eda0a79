// Stack instructions: PUSH and POP of registers, immediates, segment
// registers and memory, PUSHA/POPA, PUSHF/POPF, ENTER and LEAVE.

#include "cpu/interp/interp.h"

using namespace interp;

namespace {

// Shared start of the handlers without operand bytes: decoding is called only for a LOCK prefix.
inline bool NoOperandPrologue(Cpu& c, uint64_t cycles) {
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    return BeginInstruction(c, cycles);
}

// The caller must have run the prologue. This function commits, so the caller only returns its
// result.
bool PushSegment(Cpu& c, unsigned index) {
    const unsigned size = c.instr.operand_size;
    if (!c.Push(c.seg[index].selector, (int)size * 8, c.bus_context, size == 4 ? 16 : 0)) return false;
    Commit(c);
    return true;
}

bool PopSegment(Cpu& c, unsigned index) {
    const unsigned size = c.instr.operand_size;
    const bool wide = c.stack_32 != 0;
    // The slot is read in place and the pointer is stepped only after the segment load, so a fault
    // in either leaves ESP alone. On a 16-bit stack just the low word steps: 0x0001FFFE plus 2
    // becomes 0x00010000.
    const uint32_t sp = StackPointer(c);
    uint32_t sel;
    // Only the two selector bytes are read, even when the pointer steps by four.
    if (!StackRead(c, sp, 2, sel)) return false;
    if (c.mode == CPU_MODE_PROTECTED) {
        c.step_cycles = 21;
        // Null selectors, 0 to 3, add no wait, as in LoadSegmentByMode.
        if (sel & 0xFFFC) c.timing_state.wait_accumulator += c.timing_state.pop_segment_wait;
        if (!c.LoadSegmentProtected((int)index, (uint16_t)sel, c.bus_context)) return false;
    } else {
        if (!c.LoadSegmentReal((int)index, (uint16_t)sel)) return false;
    }
    // The width was taken before the load: POP SS steps by the old SS's width.
    if (wide)
        c.regs[4] = sp + size;
    else
        c.regs[4] = (c.regs[4] & 0xFFFF0000u) | ((sp + size) & 0xFFFF);
    // Reached only after a successful load, so a faulting POP SS opens no shadow.
    if (index == SEG_SS) {
        c.shadow_kind = 2;
        c.shadow_count = 2;
    }
    Commit(c);
    return true;
}

}  // namespace

bool OpPushReg(Cpu& c) {
    if (!NoOperandPrologue(c, 2)) return false;
    const unsigned size = c.instr.operand_size;
    // The register is read before the push moves the pointer, so PUSH ESP stores the old value.
    if (!PushValue(c, GetReg(c, c.instr.opcode & 7, size), size)) return false;
    Commit(c);
    return true;
}

bool OpPopReg(Cpu& c) {
    if (!NoOperandPrologue(c, 4)) return false;
    const unsigned size = c.instr.operand_size;
    // POP SP replaces the pointer its slot lies at: the timing models find
    // the slot at the operand's offset (PoppedSlot).
    if (c.instr.opcode == 0x5C) c.instr.effective_address = StackPointer(c);
    uint32_t v;
    if (!PopValue(c, size, v)) return false;
    // Written after the pop has stepped the pointer, so for POP ESP the popped value wins over the
    // increment.
    SetReg(c, c.instr.opcode & 7, size, v);
    Commit(c);
    return true;
}

bool OpPushImm(Cpu& c) {
    const unsigned size = c.instr.operand_size;
    const bool byte = c.instr.opcode == 0x6A;
    if (!DecodeOperands(c, false, byte ? 1 : size)) return false;
    if (!BeginInstruction(c, 2)) return false;
    // The byte form is sign-extended to the operand size: 0xFF pushed as a word is 0xFFFF.
    const uint32_t v = byte ? (uint32_t)(int32_t)(int8_t)c.instr.immediate : c.instr.immediate;
    if (!PushValue(c, v, size)) return false;
    Commit(c);
    return true;
}

bool OpPushSreg(Cpu& c) {
    if (!NoOperandPrologue(c, 2)) return false;
    // Bits 3 and 4 of the opcode hold the segment index: 06 gives 0 (ES) and 1E gives 3 (DS).
    return PushSegment(c, c.instr.opcode >> 3);
}

bool OpPushFsGs(Cpu& c) {
    if (!NoOperandPrologue(c, 2)) return false;
    return PushSegment(c, c.instr.opcode2 == 0xA0 ? SEG_FS : SEG_GS);
}

bool OpPopSreg(Cpu& c) {
    if (!NoOperandPrologue(c, 7)) return false;
    return PopSegment(c, c.instr.opcode >> 3);
}

bool OpPopFsGs(Cpu& c) {
    if (!NoOperandPrologue(c, 7)) return false;
    return PopSegment(c, c.instr.opcode2 == 0xA1 ? SEG_FS : SEG_GS);
}

bool OpPusha(Cpu& c) {
    if (!NoOperandPrologue(c, 18)) return false;
    const unsigned size = c.instr.operand_size;
    const uint32_t mask = StackMask(c);
    const uint32_t sp = StackPointer(c);
    // Each slot address is wrapped on its own. On a 16-bit stack with SP = 8 and words, base is
    // 0xFFF8 and the fifth slot lies at 0.
    const uint32_t base = (sp - 8 * size) & mask;
    // DI SI BP SP BX DX CX AX from the lowest slot up.
    static const uint8_t kOrder[8] = {7, 6, 5, 4, 3, 2, 1, 0};
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned r = kOrder[i];
        // The pointer has not moved yet, so the stored SP is the value from before the
        // instruction.
        const uint32_t v = r == 4 ? (size == 4 ? c.regs[4] : (c.regs[4] & 0xFFFF)) : GetReg(c, r, size);
        if (!StackWrite(c, (base + i * size) & mask, size, v)) return false;
    }
    // The pointer moves only after all eight writes have succeeded.
    SetStackPointer(c, base);
    Commit(c);
    return true;
}

bool OpPopa(Cpu& c) {
    if (!NoOperandPrologue(c, 24)) return false;
    const unsigned size = c.instr.operand_size;
    const uint32_t mask = StackMask(c);
    uint32_t sp = StackPointer(c);
    static const uint8_t kOrder[8] = {7, 6, 5, 4, 3, 2, 1, 0};
    uint32_t sp_image = 0;
    for (unsigned i = 0; i < 8; ++i) {
        uint32_t v;
        if (!StackRead(c, sp, size, v)) return false;
        sp = (sp + size) & mask;
        const unsigned r = kOrder[i];
        // The stored stack pointer is read but not loaded, because the final value comes from
        // stepping over the slots.
        if (r == 4)
            sp_image = v;
        else
            SetReg(c, r, size, v);
    }
    // One part of the image does count: with 32-bit operands on a 16-bit stack, it supplies the
    // upper half of ESP. The low half still comes from the steps.
    if (size == 4 && !c.stack_32) c.regs[4] = (sp_image & 0xFFFF0000u) | (c.regs[4] & 0xFFFF);
    SetStackPointer(c, sp);
    Commit(c);
    return true;
}

bool OpPopEv(Cpu& c) {
    const unsigned size = c.instr.operand_size;
    // A memory destination addressed through ESP sees the stack pointer as it
    // is after the pop, so the stack pointer steps before decoding.
    const uint32_t old_esp = c.regs[4];
    const uint32_t sp = StackPointer(c);
    SetStackPointer(c, c.stack_32 ? sp + size : ((sp + size) & 0xFFFF));
    // With ESP = 0x100 and a dword operand on a 32-bit stack, POP [ESP] writes to 0x104. The old
    // ESP is restored right after decoding, so a later fault finds it unchanged.
    const bool decoded = DecodeOperands(c, true, 0);
    c.regs[4] = old_esp;
    if (!decoded) return false;
    const bool mem = c.instr.memory_operand != 0;
    if (!BeginInstruction(c, mem ? 5 : 4)) return false;
    if (c.instr.reg != 0) return RaiseUd(c);
    // POP ESP replaces the pointer its slot lies at: the timing models find
    // the slot at the operand's offset (PoppedRmSlot).
    if (!mem && c.instr.rm == 4) c.instr.effective_address = sp;
    uint32_t v;
    if (!StackRead(c, sp, size, v)) return false;
    // The order differs by form. In memory form the write can fault, so the pointer steps after
    // it. In register form the pointer steps first, so that POP ESP keeps the popped value.
    if (mem) {
        if (!WriteData(c, c.instr.segment, c.instr.effective_address, size, v)) return false;
        SetStackPointer(c, c.stack_32 ? sp + size : ((sp + size) & 0xFFFF));
    } else {
        SetStackPointer(c, c.stack_32 ? sp + size : ((sp + size) & 0xFFFF));
        SetReg(c, c.instr.rm, size, v);
    }
    Commit(c);
    return true;
}

bool OpPushf(Cpu& c) {
    if (!NoOperandPrologue(c, 4)) return false;
    // V86 code needs IOPL 3; otherwise #GP(0) is raised before the stack is touched.
    if (c.mode == CPU_MODE_V86 && Iopl(c) < 3) return RaiseGp0(c);
    const unsigned size = c.instr.operand_size;
    // Bits above 15 reach the stack only if eflags_extra_bits includes them; the others are pushed
    // as 0.
    const uint32_t v = size == 4 ? (c.eflags & (c.eflags_extra_bits | 0xFFFF)) : (c.eflags & 0xFFFF);
    if (!PushValue(c, v, size)) return false;
    Commit(c);
    return true;
}

bool OpPopf(Cpu& c) {
    if (!NoOperandPrologue(c, 5)) return false;
    if (c.mode == CPU_MODE_V86 && Iopl(c) < 3) return RaiseGp0(c);
    const unsigned size = c.instr.operand_size;
    uint32_t v;
    if (!PopValue(c, size, v)) return false;
    // The two masks differ in IOPL alone, which can change only in real mode or at CPL 0. Bits
    // outside the mask silently keep their old value.
    uint32_t mask = (c.mode == CPU_MODE_REAL || (c.mode == CPU_MODE_PROTECTED && c.cpl == 0)) ? 0x7FD5u : 0x4FD5u;
    // IF is writable only while CPL does not exceed IOPL. At CPL 3 with IOPL 0, the mask becomes
    // 0x4DD5.
    if (c.mode == CPU_MODE_PROTECTED && c.cpl > Iopl(c)) mask &= ~EFLAGS_IF;
    if (size == 4) mask |= c.eflags_extra_bits;
    const uint32_t old = c.eflags;
    c.eflags = (v & mask) | (old & ~mask) | 2;
    if ((old ^ c.eflags) & EFLAGS_AC) c.UpdateAlignmentCheck();
    Commit(c);
    return true;
}

bool OpEnter(Cpu& c) {
    // The 16-bit size of the locals comes first in the instruction, then the nesting level byte.
    if (!DecodeOperands(c, false, 2)) return false;
    uint32_t level_byte;
    if (!FetchImmediate(c, 1, level_byte)) return false;
    c.instr.immediate2 = level_byte;
    // The level is taken modulo 32: 33 acts as 1 and costs 12 cycles, while level 3 costs 4 * 3 +
    // 11 = 23.
    const unsigned level = level_byte & 31;
    if (!BeginInstruction(c, level == 0 ? 10 : level == 1 ? 12 : 4 * level + 11)) return false;
    const unsigned size = c.instr.operand_size;
    const uint32_t mask = StackMask(c);
    const uint32_t frame_reg = c.stack_32 ? c.regs[5] : (c.regs[5] & 0xFFFF);
    uint32_t slot = (c.regs[4] - size) & mask;
    if (!StackWrite(c, slot, size, GetReg(c, 5, size))) return false;
    uint32_t frame_temp = slot;
    // With 32-bit operands on a 16-bit stack, the new frame pointer takes its upper half from ESP.
    if (!c.stack_32 && size == 4) frame_temp = (c.regs[4] & 0xFFFF0000u) | slot;
    uint32_t copy = frame_reg;
    // Copies level - 1 outer frame pointers from the old frame; the new frame's own pointer
    // follows. Level 3 with words and SP = 0x100 fills 0xFE (old BP), 0xFC and 0xFA (copies) and
    // 0xF8 (the value 0xFE).
    for (unsigned i = 1; i < level; ++i) {
        copy = (copy - size) & mask;
        uint32_t v;
        if (!StackRead(c, copy, size, v)) return false;
        slot = (slot - size) & mask;
        if (!StackWrite(c, slot, size, v)) return false;
    }
    if (level > 0) {
        slot = (slot - size) & mask;
        if (!StackWrite(c, slot, size, frame_temp)) return false;
    }
    const uint32_t new_sp = (slot - c.instr.immediate) & mask;
    // The locals are not written, so the new top of stack must be checked by hand before any
    // register changes. Without locals it equals the last slot written, which needs no second
    // check.
    if (c.instr.immediate != 0) {
        const CpuSegment& ss = c.seg[SEG_SS];
        const bool flat =
            c.mode == CPU_MODE_PROTECTED && ss.base == 0 && ss.limit == 0xFFFFFFFFu && (c.flat_kind[SEG_SS] & 2);
        if (!flat) {
            bool ok = (ss.attributes & SEGA_PRESENT) != 0;
            if (ok && c.mode == CPU_MODE_PROTECTED)
                ok = !(ss.attributes & (SEGA_CODE | SEGA_SYSTEM)) && (ss.attributes & SEGA_WRITABLE);
            if (ok) {
                // Valid offsets of an expand-down segment lie above its limit: with limit 0x0FFF,
                // 0x1000 is the first one allowed.
                if (ss.attributes & SEGA_EXPAND_DOWN)
                    ok = new_sp > ss.limit && new_sp <= ss.UpperBound();
                else
                    ok = new_sp <= ss.limit;
            }
            if (!ok) return c.SetPendingException(VEC_SS, false, true, 0);
        }
        // The address is translated although nothing is stored there, and phys is not used. What
        // matters is whether translation fails, which ends the instruction.
        if (c.cr0 & CR0_PG) {
            uint32_t phys;
            if (!c.TranslateLinear(ss.base + new_sp, true, c.bus_context, &phys, false)) return false;
        }
    }
    // EBP and ESP change only here, after the last step that can fail, so a faulting ENTER leaves
    // both as they were.
    SetReg(c, 5, size, frame_temp);
    SetStackPointer(c, new_sp);
    Commit(c);
    return true;
}

bool OpLeave(Cpu& c) {
    if (!NoOperandPrologue(c, 4)) return false;
    const unsigned size = c.instr.operand_size;
    // The stack width decides how much of EBP is the address, while the operand size decides how
    // much is popped.
    const uint32_t bp = c.stack_32 ? c.regs[5] : (c.regs[5] & 0xFFFF);
    uint32_t v;
    // Read through BP before ESP moves, so a fault leaves both registers intact. With EBP = 0x200
    // and dwords, ESP ends at 0x204 and EBP receives the value from 0x200.
    if (!StackRead(c, bp, size, v)) return false;
    SetStackPointer(c, c.stack_32 ? bp + size : ((bp + size) & 0xFFFF));
    SetReg(c, 5, size, v);
    Commit(c);
    return true;
}
