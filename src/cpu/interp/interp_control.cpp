// Processor control (HLT, flag instructions, CLI/STI, INVD/WBINVD, CPUID,
// RDTSC, RDMSR/WRMSR, UMOV), software interrupts and IRET, and the 486 and
// Pentium data instructions (CMPXCHG, XADD, BSWAP, CMPXCHG8B).

#include "cpu/interp/interp.h"

#include "trace/trace_logger.h"

using namespace interp;

// Carries out processor-control, software-interrupt and 486/Pentium data instructions. A handler
// turns unsupported models away to OpUndefined, runs its prologue and any privilege check, and
// only then changes registers, flags or memory and calls Commit; a failed step returns ahead of
// Commit. Taken interrupts, INT1 and IRET return without calling Commit here. Some handlers report
// to the trace logger through this helper, which returns null when no logger wants the event, so
// the two Set helpers accept null.
TraceRecord* interp::TraceSystemEvent(Cpu& c, uint8_t kind, uint8_t sub_kind, uint32_t a, uint32_t b, uint32_t v3) {
    if (!c.debug_state.trace_logger || !c.debug_state.trace_logger->Wants(TraceCategory::CpuInterrupt, kind))
        return nullptr;
    return c.TraceCpuEvent(kind, sub_kind, a, b, v3);
}

// TraceSystemEvent takes three values; a fourth is copied straight into the payload at byte 12.
void interp::SetTraceValue4(TraceRecord* r, uint32_t value) {
    if (r) std::memcpy(r->payload + 12, &value, 4);
}

void interp::SetTraceFaultMarker(TraceRecord* r) {
    if (r) r->flags |= 0x100;
}

namespace {

inline bool NoOperandPrologue(Cpu& c, uint64_t cycles) {
    // With no operand bytes to fetch, decoding is needed only under LOCK, which LockAllowed
    // refuses for any form without a memory operand.
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    return BeginInstruction(c, cycles);
}

// #GP(0) outside real mode unless CPL is 0.
inline bool PrivilegedOk(const Cpu& c) {
    // Virtual-8086 mode matches neither half, so it is refused whatever cpl holds.
    return c.mode == CPU_MODE_REAL || (c.mode == CPU_MODE_PROTECTED && c.cpl == 0);
}

bool FlagOp(Cpu& c, uint32_t clear, uint32_t set, uint32_t toggle) {
    if (!NoOperandPrologue(c, 2)) return false;
    // Clear is applied first, then set, then toggle. Callers pass one nonzero mask each, so CMC
    // flips CF and keeps the other flags.
    c.eflags = ((c.eflags & ~clear) | set) ^ toggle;
    Commit(c);
    return true;
}

// Outside real mode IOPL must be at least CPL: IOPL 2 at CPL 3 is refused.
bool InterruptFlagAllowed(const Cpu& c) { return c.mode == CPU_MODE_REAL || Iopl(c) >= c.cpl; }

}  // namespace

bool OpHlt(Cpu& c) {
    if (!NoOperandPrologue(c, 5)) return false;
    if (!PrivilegedOk(c)) return RaiseGp0(c);
    // The halt is marked only after the privilege check and Commit, so a refused HLT leaves halted
    // and step_stop untouched.
    Commit(c);
    c.halted = 1;
    c.step_stop = 1;
    return true;
}

bool OpCmc(Cpu& c) { return FlagOp(c, 0, 0, kFlagCf); }
bool OpClc(Cpu& c) { return FlagOp(c, kFlagCf, 0, 0); }
bool OpStc(Cpu& c) { return FlagOp(c, 0, kFlagCf, 0); }
bool OpCld(Cpu& c) { return FlagOp(c, EFLAGS_DF, 0, 0); }
bool OpStd(Cpu& c) { return FlagOp(c, 0, EFLAGS_DF, 0); }

bool OpCli(Cpu& c) {
    if (!NoOperandPrologue(c, 3)) return false;
    if (!InterruptFlagAllowed(c)) return RaiseGp0(c);
    c.eflags &= ~EFLAGS_IF;
    Commit(c);
    return true;
}

bool OpSti(Cpu& c) {
    if (!NoOperandPrologue(c, 3)) return false;
    if (!InterruptFlagAllowed(c)) return RaiseGp0(c);
    c.eflags |= EFLAGS_IF;
    // On x86, maskable interrupts stay held off for the instruction after STI, so that a pair such
    // as STI and RET is not split.
    c.shadow_kind = 1;
    c.shadow_count = 2;
    Commit(c);
    return true;
}

bool OpInvdWbinvd(Cpu& c) {
    if (!c.is486) return OpUndefined(c);
    if (!NoOperandPrologue(c, c.instr.opcode2 == 0x08 ? 4 : 5)) return false;
    if (!PrivilegedOk(c)) return RaiseGp0(c);
    // No cache state changes here: past the model and privilege checks the instruction only costs
    // its cycles.
    Commit(c);
    return true;
}

bool OpCpuid(Cpu& c) {
    if (!c.has_cpuid) return OpUndefined(c);
    // Saved now because EAX is overwritten below, while the trace still needs the requested leaf.
    const uint32_t leaf = c.regs[0];
    if (!NoOperandPrologue(c, leaf == 1 ? 14 : 9)) return false;
    switch (leaf) {
        case 0:
            c.regs[0] = 1;
            c.regs[3] = 0x756E6547;  // "Genu"
            c.regs[2] = 0x49656E69;  // "ineI"
            c.regs[1] = 0x6C65746E;  // "ntel"
            break;
        case 1:
            c.regs[0] = c.reset_signature;
            c.regs[3] = 0;
            c.regs[1] = 0;
            // Feature bit 0 means an on-chip FPU and is added when c.fpu is set.
            c.regs[2] = c.cpuid_features | (c.fpu ? 1u : 0u);
            break;
        default: c.regs[0] = c.regs[1] = c.regs[2] = c.regs[3] = 0; break;
    }
    SetTraceValue4(TraceSystemEvent(c, 10, 7, leaf, c.regs[0], c.regs[3]), c.regs[2]);
    Commit(c);
    return true;
}

bool OpRdtsc(Cpu& c) {
    if (!c.model_has_pentium) return OpUndefined(c);
    if (!NoOperandPrologue(c, c.cpl == 0 ? 6 : 11)) return false;
    // CR4 bit 2 (TSD) limits RDTSC to CPL 0.
    if ((c.cr4 & 0x4) && c.cpl != 0) return RaiseGp0(c);
    // Read once, so that EDX and EAX hold halves of the same count.
    const uint64_t tsc = c.TimeStampCounter();
    ++c.time_reads;
    c.regs[0] = (uint32_t)tsc;
    c.regs[2] = (uint32_t)(tsc >> 32);
    TraceSystemEvent(c, 10, 8, 16, c.regs[0], c.regs[2]);
    Commit(c);
    return true;
}

namespace {

bool MsrImplemented(uint32_t n) { return n < 0x14 && n != 0x03 && n != 0x0A && n != 0x0F; }

}  // namespace

bool OpRdmsrWrmsr(Cpu& c) {
    if (!c.model_has_pentium) return OpUndefined(c);
    const bool write = c.instr.opcode2 == 0x30;
    if (!NoOperandPrologue(c, write ? 30 : 20)) return false;
    if (!PrivilegedOk(c)) return RaiseGp0(c);
    const uint32_t n = c.regs[1];
    if (!MsrImplemented(n)) {
        SetTraceFaultMarker(TraceSystemEvent(c, 10, write ? 10 : 9, n, write ? c.regs[0] : 0, write ? c.regs[2] : 0));
        return RaiseGp0(c);
    }
    if (write) {
        const uint64_t value = ((uint64_t)c.regs[2] << 32) | c.regs[0];
        // The counter is never stored; a write to it becomes a new offset. If it reads 1000 with
        // offset 200, the base is 800, and writing 50 sets the offset to -750, so a read at that
        // moment gives 50.
        if (n == 0x10)
            c.tsc_offset = (int64_t)(value - (c.TimeStampCounter() - (uint64_t)c.tsc_offset));
        else
            c.msrs[n] = value;
    } else {
        const uint64_t value = n == 0x10 ? c.TimeStampCounter() : c.msrs[n];
        // Counts every RDMSR, not only reads of the time stamp counter.
        ++c.time_reads;
        c.regs[0] = (uint32_t)value;
        c.regs[2] = (uint32_t)(value >> 32);
    }
    TraceSystemEvent(c, 10, write ? 10 : 9, n, c.regs[0], c.regs[2]);
    Commit(c);
    return true;
}

namespace {

bool Umov(Cpu& c, bool store, unsigned bytes) {
    if (c.model_has_pentium) return OpUndefined(c);
    if (!DecodeOperands(c, true, 0)) return false;
    if (!BeginInstruction(c, (!store && c.instr.memory_operand) ? 4 : 2)) return false;
    if (store) {
        if (!WriteRm(c, bytes, GetReg(c, c.instr.reg, bytes))) return false;
    } else {
        uint32_t v;
        if (!ReadRm(c, bytes, v)) return false;
        SetReg(c, c.instr.reg, bytes, v);
    }
    Commit(c);
    return true;
}

}  // namespace

bool OpUmovEbGb(Cpu& c) { return Umov(c, true, 1); }
// Prefix handlers settle operand_size before the opcode is dispatched, so it can be read ahead of
// DecodeOperands.
bool OpUmovEvGv(Cpu& c) { return Umov(c, true, c.instr.operand_size); }
bool OpUmovGbEb(Cpu& c) { return Umov(c, false, 1); }
bool OpUmovGvEv(Cpu& c) { return Umov(c, false, c.instr.operand_size); }

// ---------------------------------------------------------------------------
// Software interrupts and IRET.

bool OpInt(Cpu& c) {
    const uint8_t op = c.instr.opcode;
    if (!DecodeOperands(c, false, op == 0xCD ? 1 : 0)) return false;
    const bool of = (c.eflags & kFlagOf) != 0;
    if (!BeginInstruction(c, op == 0xCC ? 33 : op == 0xCD ? 37 : of ? 35 : 3)) return false;
    const uint8_t vector = op == 0xCC ? 3 : op == 0xCD ? (uint8_t)c.instr.immediate : 4;
    // INTO with OF clear is a plain 3-cycle instruction that delivers nothing.
    if (op == 0xCE && !of) {
        Commit(c);
        return true;
    }
    // In virtual-8086 mode only INT n depends on IOPL; INT3 and INTO go on to delivery.
    if (op == 0xCD && c.mode == CPU_MODE_V86 && Iopl(c) < 3) return RaiseGp0(c);
    if (op == 0xCD) c.SkipIdleLoop();
    c.last_vector = vector;
    // Cleared first so that nothing from an earlier event remains. Delivery is given next_address
    // as the return point, so the handler comes back to the instruction after this one.
    c.step_record = StepResult();
    if (!c.DeliverInterrupt(vector, c.instr.next_address, c.bus_context, true, false, 0, 0, false, &c.step_cycles,
                            &c.step_record))
        return false;
    c.step_exception = 1;
    c.step_record.vector = vector;
    c.step_record.fault = 0;
    c.step_stop = c.fast_exceptions ? 0 : 1;
    return true;
}

bool OpInt1(Cpu& c) {
    if (!NoOperandPrologue(c, 0)) return false;
    return c.SetPendingException(VEC_DB, true, false, 0);
}

namespace {

bool ExecuteIret(Cpu& c) {
    const unsigned size = c.instr.operand_size;
    // Protected mode is handled entirely by this call; the code below serves real and virtual-8086
    // mode.
    if (c.mode == CPU_MODE_PROTECTED) return c.InterruptReturnProtected((int)size * 8, c.bus_context, &c.step_cycles);
    if (c.mode == CPU_MODE_V86 && Iopl(c) < 3) return RaiseGp0(c);
    const uint32_t mask = StackMask(c);
    const uint32_t sp = StackPointer(c);
    uint32_t new_eip, new_cs, new_flags;
    // All three values are read, and the new EIP is checked, before any state changes, so a fault
    // leaves SP, CS, EIP and flags as they were. Offsets wrap with the mask: SP 0xFFFE with 2-byte
    // slots reads at 0xFFFE, 0 and 2 and ends at 4.
    if (!StackRead(c, sp, size, new_eip)) return false;
    if (!StackRead(c, (sp + size) & mask, size, new_cs)) return false;
    if (!StackRead(c, (sp + 2 * size) & mask, size, new_flags)) return false;
    if (size == 2) new_eip &= 0xFFFF;
    const uint32_t limit = c.mode == CPU_MODE_V86 ? 0xFFFFu : c.seg[SEG_CS].limit;
    if (new_eip > limit) return RaiseGp0(c);
    SetStackPointer(c, (sp + 3 * size) & mask);
    if (c.mode == CPU_MODE_V86) {
        c.LoadRealModeSegment(SEG_CS, (uint16_t)new_cs);
    } else {
        // Real mode replaces only selector and base (0x1234 gives 0x12340), so a limit loaded
        // earlier stays in force and is the one checked above.
        CpuSegment& cs = c.seg[SEG_CS];
        cs.selector = (uint16_t)new_cs;
        cs.base = (uint32_t)(uint16_t)new_cs << 4;
        c.OnCodeBaseChanged();
    }
    c.eip = new_eip;
    c.rep.pending = 0;
    // A 16-bit return can change only the low flag word. The 32-bit mask adds RF (bit 16) and
    // whatever eflags_extra_bits holds; bits outside the mask keep their current value.
    uint32_t fmask = size == 2 ? 0x7FD5u : (c.eflags_extra_bits | 0x17FD5u);
    // Virtual-8086 code cannot alter its own IOPL through the popped flags.
    if (c.mode == CPU_MODE_V86) fmask &= ~EFLAGS_IOPL;
    // Bit 1 of EFLAGS always reads as one.
    c.eflags = (new_flags & fmask) | (c.eflags & ~fmask) | 2;
    // Both updates must follow the write to eflags so that they see the new value.
    c.UpdateMode();
    c.UpdateAlignmentCheck();
    return true;
}

}  // namespace

bool OpIret(Cpu& c) {
    if (!NoOperandPrologue(c, 22)) return false;
    const TraceLogger* log = c.debug_state.trace_logger;
    if (!c.debug_state.cpu_event_trace || !log || !log->Wants(TraceCategory::CpuInterrupt, 5)) {
        if (!ExecuteIret(c)) return false;
        if (!c.debug_state.stack_frames.empty()) c.PopCallFrame();
        return true;
    }
    // The record names where the IRET was and where it went: the source is
    // kept before the return, the destination is what the return loaded.
    const uint16_t from_cs = c.seg[SEG_CS].selector;
    const uint32_t from_eip = c.eip, from_linear = c.seg[SEG_CS].base + c.eip, from_flags = c.eflags;
    const uint8_t from_state = uint8_t(c.cpl << 4 | c.mode);
    if (!ExecuteIret(c)) return false;
    // ExecuteIret can return true with an exception pending; no record is made then. The frame
    // count is taken before PopCallFrame, so it includes the frame about to go.
    if (!c.pending.pending) {
        const uint32_t frames = uint32_t(c.debug_state.stack_frames.size());
        if (TraceRecord* r = c.TraceCpuEvent(5, 0, from_flags, c.eflags, frames)) {
            uint8_t* p = r->payload;
            r->pc = from_linear;
            // The record arrives holding the state after the return. Those values move to the
            // destination slots first, and the saved source values then take their places; the
            // other order would lose the destination.
            std::memcpy(p + 20, p + 16, 4);
            std::memcpy(p + 26, p + 24, 2);
            p[32] = p[33];
            std::memcpy(p + 16, &from_eip, 4);
            std::memcpy(p + 24, &from_cs, 2);
            p[33] = from_state;
        }
    }
    if (!c.debug_state.stack_frames.empty()) c.PopCallFrame();
    return true;
}

// ---------------------------------------------------------------------------
// CMPXCHG, XADD, BSWAP, CMPXCHG8B.

bool OpCmpxchg(Cpu& c) {
    if (!c.is486) return OpUndefined(c);
    if (!DecodeOperands(c, true, 0)) return false;
    const bool mem = c.instr.memory_operand != 0;
    if (!BeginInstruction(c, mem ? 7 : 6)) return false;
    const unsigned bytes = c.instr.opcode2 == 0xB0 ? 1 : c.instr.operand_size;
    uint32_t d;
    if (!ReadRm(c, bytes, d)) return false;
    const uint32_t a = GetReg(c, 0, bytes);
    const bool equal = a == d;
    // The destination is written even on a mismatch, with its own old value, so it must be
    // writable either way. Flags and accumulator change only after the write succeeds.
    if (!WriteRm(c, bytes, equal ? GetReg(c, c.instr.reg, bytes) : d)) return false;
    // The comparison is accumulator minus destination, so CF is set when the accumulator is the
    // smaller, unsigned.
    c.eflags = MergeStatus(c.eflags, AluSub(a, d, 0, bytes * 8).flags);
    if (!equal) {
        SetReg(c, 0, bytes, d);
        if (mem) c.step_cycles += 3;
    }
    Commit(c);
    return true;
}

bool OpXadd(Cpu& c) {
    if (!c.is486) return OpUndefined(c);
    if (!DecodeOperands(c, true, 0)) return false;
    const bool mem = c.instr.memory_operand != 0;
    if (!BeginInstruction(c, mem ? 4 : 3)) return false;
    const unsigned bytes = c.instr.opcode2 == 0xC0 ? 1 : c.instr.operand_size;
    uint32_t d;
    if (!ReadRm(c, bytes, d)) return false;
    const AluOut sum = AluAdd(d, GetReg(c, c.instr.reg, bytes), 0, bytes * 8);
    // The memory write comes first so that a fault leaves the source register intact. With two
    // registers the sum goes in last, so it wins when both are the same: XADD of a register
    // holding 5 with itself leaves 10.
    if (mem) {
        if (!WriteData(c, c.instr.segment, c.instr.effective_address, bytes, sum.result)) return false;
        SetReg(c, c.instr.reg, bytes, d);
    } else {
        SetReg(c, c.instr.reg, bytes, d);
        SetReg(c, c.instr.rm, bytes, sum.result);
    }
    c.eflags = MergeStatus(c.eflags, sum.flags);
    Commit(c);
    return true;
}

bool OpBswap(Cpu& c) {
    if (!c.is486) return OpUndefined(c);
    if (!NoOperandPrologue(c, 1)) return false;
    const unsigned r = c.instr.opcode2 & 7;
    // With 32 bits 0x12345678 becomes 0x78563412; with 16 bits the low word is zeroed and the
    // upper kept, giving 0x12340000.
    if (c.instr.operand_size == 4)
        c.regs[r] = __builtin_bswap32(c.regs[r]);
    else
        c.regs[r] &= 0xFFFF0000u;
    Commit(c);
    return true;
}

bool OpCmpxchg8b(Cpu& c) {
    if (!c.model_has_pentium) return OpUndefined(c);
    if (!DecodeOperands(c, true, 0)) return false;
    if (!BeginInstruction(c, 10)) return false;
    // Only the /1 form with a memory operand exists; anything else raises #UD.
    if (c.instr.reg != 1 || !c.instr.memory_operand) return RaiseUd(c);
    const unsigned s = c.instr.segment;
    const uint32_t lo_off = c.instr.effective_address;
    // With 16-bit addressing the upper half wraps inside 64 KB: a low offset of 0xFFFE puts it at
    // 0x0002.
    const uint32_t hi_off = c.instr.address_size == 2 ? ((lo_off + 4) & 0xFFFF) : lo_off + 4;
    // Both halves must be writable before anything is read or stored.
    if (!c.CheckSegmentRange((int)s, lo_off, 4, true, c.bus_context)) return false;
    if (!c.CheckSegmentRange((int)s, hi_off, 4, true, c.bus_context)) return false;
    uint32_t lo, hi;
    if (!ReadData(c, s, lo_off, 4, lo) || !ReadData(c, s, hi_off, 4, hi)) return false;
    const bool equal = lo == c.regs[0] && hi == c.regs[2];
    // Compares EDX:EAX and stores ECX:EBX on a match. On a mismatch the old halves are written
    // back and also loaded into EDX:EAX; ZF is the only flag touched.
    if (!WriteData(c, s, lo_off, 4, equal ? c.regs[3] : lo)) return false;
    if (!WriteData(c, s, hi_off, 4, equal ? c.regs[1] : hi)) return false;
    if (equal) {
        c.eflags |= kFlagZf;
    } else {
        c.eflags &= ~kFlagZf;
        c.regs[0] = lo;
        c.regs[2] = hi;
    }
    Commit(c);
    return true;
}
