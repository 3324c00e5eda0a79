// Data movement: MOV in all its forms, MOV to and from segment registers,
// LEA, XCHG, NOP, CBW/CWDE, CWD/CDQ, SAHF and LAHF.

#include "cpu/interp/interp.h"

using namespace interp;

namespace {

// Every handler runs the same stages: decode, BeginInstruction with a cycle count, operand access,
// Commit. A false from any stage returns at once, so Commit is reached only when the store has
// succeeded.
bool MovRmReg(Cpu& c, unsigned bytes) {
    if (!DecodeOperands(c, true, 0)) return false;
    if (!BeginInstruction(c, 2)) return false;
    if (!WriteRm(c, bytes, GetReg(c, c.instr.reg, bytes))) return false;
    Commit(c);
    return true;
}

bool MovRegRm(Cpu& c, unsigned bytes) {
    if (!DecodeOperands(c, true, 0)) return false;
    if (!BeginInstruction(c, c.instr.memory_operand ? 4 : 2)) return false;
    uint32_t v;
    // The value goes to a local first, so a failed read leaves the destination register as it was.
    if (!ReadRm(c, bytes, v)) return false;
    SetReg(c, c.instr.reg, bytes, v);
    Commit(c);
    return true;
}

bool MovRmImm(Cpu& c, unsigned bytes) {
    // The immediate is as wide as the operand, so a dword store carries four immediate bytes.
    if (!DecodeOperands(c, true, bytes)) return false;
    if (!BeginInstruction(c, 2)) return false;
    // Only reg 0 of the ModRM byte encodes MOV here. The other seven values raise #UD before
    // anything is written.
    if (c.instr.reg != 0) return RaiseUd(c);
    if (!WriteRm(c, bytes, c.instr.immediate)) return false;
    Commit(c);
    return true;
}

// Loads segment register index with selector by the rules of the current
// mode; shared by MOV Sreg and the far-pointer loads.
bool LoadSegmentByMode(Cpu& c, unsigned index, uint16_t selector) {
    if (c.mode == CPU_MODE_PROTECTED) {
        // Masking with 0xFFFC ignores the two RPL bits, so selectors 0 to 3 count as null and add
        // no descriptor wait. The load itself is attempted for them as well.
        if (selector & 0xFFFC) c.timing_state.wait_accumulator += c.timing_state.descriptor_load_wait;
        return c.LoadSegmentProtected((int)index, selector, c.bus_context);
    }
    // Every mode except protected comes here, V86 included.
    return c.LoadSegmentReal((int)index, selector);
}

}  // namespace

bool interp::LoadSegmentForInstruction(Cpu& c, unsigned index, uint16_t selector) {
    return LoadSegmentByMode(c, index, selector);
}

bool OpMovEbGb(Cpu& c) { return MovRmReg(c, 1); }
bool OpMovEvGv(Cpu& c) { return MovRmReg(c, c.instr.operand_size); }
bool OpMovGbEb(Cpu& c) { return MovRegRm(c, 1); }
bool OpMovGvEv(Cpu& c) { return MovRegRm(c, c.instr.operand_size); }
// The immediate forms take their width from the handler and not from operand_size, so the dispatch
// must pick the one that fits the operand size.
bool OpMovEbIb(Cpu& c) { return MovRmImm(c, 1); }
bool OpMovEdId(Cpu& c) { return MovRmImm(c, 4); }
bool OpMovEwIw(Cpu& c) { return MovRmImm(c, 2); }

bool OpMovRegIb(Cpu& c) {
    if (!DecodeOperands(c, false, 1)) return false;
    if (!BeginInstruction(c, 2)) return false;
    // The low three opcode bits name the register. For bytes, 4 to 7 are the high halves: B4 gives
    // 4, which is AH.
    SetReg8(c, c.instr.opcode & 7, c.instr.immediate);
    Commit(c);
    return true;
}

bool OpMovRegIv(Cpu& c) {
    const unsigned bytes = c.instr.operand_size;
    if (!DecodeOperands(c, false, bytes)) return false;
    if (!BeginInstruction(c, 2)) return false;
    SetReg(c, c.instr.opcode & 7, bytes, c.instr.immediate);
    Commit(c);
    return true;
}

bool OpMovAccMoffs(Cpu& c) {
    DecodedInstruction& in = c.instr;
    // There is no ModRM byte. The offset is fetched as an immediate of the address size, not of
    // the operand size.
    if (!DecodeOperands(c, false, in.address_size)) return false;
    // A0 and A1 load the accumulator, A2 and A3 store it, and bit 0 selects the width. A3
    // therefore stores operand_size bytes, while A0 loads AL.
    const bool load = in.opcode <= 0xA1;
    if (!BeginInstruction(c, load ? 4 : 2)) return false;
    const unsigned bytes = (in.opcode & 1) ? in.operand_size : 1;
    // 0xFF in segment_override means that no prefix was given, and DS applies.
    const unsigned s = in.segment_override != 0xFF ? in.segment_override : SEG_DS;
    const uint32_t off = in.immediate;
    // The timing models price the access (and its alignment) from the
    // decoded operand, as for a ModRM operand.
    in.effective_address = off;
    in.segment = uint8_t(s);
    if (load) {
        uint32_t v;
        if (!ReadData(c, s, off, bytes, v)) return false;
        SetReg(c, 0, bytes, v);
    } else {
        if (!WriteData(c, s, off, bytes, GetReg(c, 0, bytes))) return false;
    }
    Commit(c);
    return true;
}

bool OpMovEwSw(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    if (!BeginInstruction(c, 2)) return false;
    // Values 0 to 5 index the segment registers; 6 and 7 name none and raise #UD.
    if (c.instr.reg > 5) return RaiseUd(c);
    const uint32_t sel = c.seg[c.instr.reg].selector;
    // A memory destination gets two bytes whatever the operand size. A register destination is
    // written at the full operand size.
    if (c.instr.memory_operand) {
        if (!WriteData(c, c.instr.segment, c.instr.effective_address, 2, sel)) return false;
    } else {
        SetReg(c, c.instr.rm, c.instr.operand_size, sel);
    }
    Commit(c);
    return true;
}

bool OpMovSwEw(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    const bool mem = c.instr.memory_operand != 0;
    if (!BeginInstruction(c, mem ? 5 : 2)) return false;
    const unsigned index = c.instr.reg;
    // CS cannot be loaded by MOV, and 6 and 7 name no segment register. The check precedes the
    // read, so #UD wins over a fault on the memory operand.
    if (index > 5 || index == SEG_CS) return RaiseUd(c);
    // This assigns the count instead of adding to it, so the index penalty has to be part of the
    // sum.
    if (c.mode == CPU_MODE_PROTECTED) c.step_cycles = (mem ? 19 : 18) + c.index_penalty;
    uint32_t sel;
    if (!ReadRm(c, 2, sel)) return false;
    if (!LoadSegmentByMode(c, index, (uint16_t)sel)) return false;
    // Loading SS opens the shadow in any mode and form. For the other segments only the register
    // form outside protected mode does: MOV DS,AX in real mode sets it, MOV DS,[mem] does not. A
    // failed load returns earlier and opens none.
    if (index == SEG_SS || (!mem && c.mode != CPU_MODE_PROTECTED)) {
        c.shadow_kind = 2;
        c.shadow_count = 2;
    }
    Commit(c);
    return true;
}

namespace {

bool Lea(Cpu& c, unsigned bytes) {
    if (!DecodeOperands(c, true, 0)) return false;
    if (!BeginInstruction(c, 2)) return false;
    // A register operand has no address to load, so that form is #UD.
    if (!c.instr.memory_operand) return RaiseUd(c);
    // Only the computed offset is stored and memory is not accessed. With bytes 2, the low 16 bits
    // of the address are kept.
    SetReg(c, c.instr.reg, bytes, c.instr.effective_address);
    Commit(c);
    return true;
}

}  // namespace

bool OpLeaGdM(Cpu& c) { return Lea(c, 4); }
bool OpLeaGwM(Cpu& c) { return Lea(c, 2); }

bool OpXchgRmReg(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    const bool mem = c.instr.memory_operand != 0;
    if (!BeginInstruction(c, mem ? 5 : 3)) return false;
    const unsigned bytes = c.instr.opcode == 0x86 ? 1 : c.instr.operand_size;
    const uint32_t r = GetReg(c, c.instr.reg, bytes);
    // The register is written last, so a fault on either memory access leaves it unchanged.
    if (mem) {
        uint32_t m;
        if (!ReadData(c, c.instr.segment, c.instr.effective_address, bytes, m)) return false;
        if (!WriteData(c, c.instr.segment, c.instr.effective_address, bytes, r)) return false;
        SetReg(c, c.instr.reg, bytes, m);
    } else {
        // Both old values are held in locals before either register is written; otherwise the
        // second write would copy the first.
        const uint32_t m = GetReg(c, c.instr.rm, bytes);
        SetReg(c, c.instr.rm, bytes, r);
        SetReg(c, c.instr.reg, bytes, m);
    }
    Commit(c);
    // 87 DB is XCHG of register 3 with itself, which changes no data and can therefore serve as a
    // marker. It triggers after Commit, when the instruction is complete.
    if (c.debug_state.magic_breakpoint && c.instr.opcode == 0x87 && c.instr.modrm == 0xDB) c.TriggerMagicBreakpoint(1);
    return true;
}

bool OpNop(Cpu& c) {
    // With no operand bytes to fetch, decoding is called for the LOCK prefix alone, and its
    // failure ends the instruction.
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    if (!BeginInstruction(c, 3)) return false;
    Commit(c);
    return true;
}

bool OpXchgEaxReg(Cpu& c) {
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    if (!BeginInstruction(c, 3)) return false;
    const unsigned bytes = c.instr.operand_size;
    const unsigned reg = c.instr.opcode & 7;
    const uint32_t a = GetReg(c, 0, bytes);
    SetReg(c, 0, bytes, GetReg(c, reg, bytes));
    SetReg(c, reg, bytes, a);
    Commit(c);
    return true;
}

bool OpCbwCwde(Cpu& c) {
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    if (!BeginInstruction(c, 3)) return false;
    // The dword form widens AX into EAX, so 0x8000 becomes 0xFFFF8000. The word form widens AL
    // into AX, so 0x80 becomes 0xFF80.
    if (c.instr.operand_size == 4)
        c.regs[0] = (uint32_t)(int32_t)(int16_t)c.regs[0];
    else
        SetReg(c, 0, 2, (uint32_t)(int32_t)(int8_t)c.regs[0]);
    Commit(c);
    return true;
}

bool OpCwdCdq(Cpu& c) {
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    if (!BeginInstruction(c, 2)) return false;
    // The sign bit tested follows the operand size: EAX = 0x00008000 gives EDX = 0 in the dword
    // form but DX = 0xFFFF in the word form.
    if (c.instr.operand_size == 4)
        c.regs[2] = (c.regs[0] & 0x80000000u) ? 0xFFFFFFFFu : 0;
    else
        SetReg(c, 2, 2, (c.regs[0] & 0x8000) ? 0xFFFF : 0);
    Commit(c);
    return true;
}

bool OpSahf(Cpu& c) {
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    if (!BeginInstruction(c, 3)) return false;
    // 0xD5 covers SF, ZF, AF, PF and CF. OF lies outside the low byte and keeps its value, and bit
    // 1 is forced to 1. With AH = 0 and a low byte of 0xD7, the result is 0x02.
    c.eflags = (c.eflags & ~0xD5u) | (GetReg8(c, 4) & 0xD5) | 2;
    Commit(c);
    return true;
}

bool OpLahf(Cpu& c) {
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    if (!BeginInstruction(c, 2)) return false;
    SetReg8(c, 4, c.eflags & 0xFF);
    Commit(c);
    return true;
}
