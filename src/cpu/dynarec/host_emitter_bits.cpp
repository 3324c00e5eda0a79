// Bit tests, bit scans and double shifts in line, with the flags and counts
// the interpreter's own arithmetic gives them (BitTestFlags, BitScan,
// DoubleShift), including the flags the manuals leave undefined.
#include "cpu/dynarec/host_emitter_impl.h"

namespace {

using CG = Xbyak::CodeGenerator;

}  // namespace

void HostEmitter::BitTest(unsigned kind, unsigned bytes, int32_t keep_offset) {
    Impl& g = *impl_;
    const unsigned w = bytes * 8;
    if (keep_offset >= 0) SaveFlagOperands(uint32_t(keep_offset), true);
    g.and_(g.ecx, w - 1);
    g.mov(g.r8d, g.ecx);
    if (keep_offset >= 0) {
        // CF alone: OF is the exits' to work out from the kept operands.
        g.bt(g.eax, g.ecx);
        g.setc(g.dl);
        g.movzx(g.edx, g.dl);
        g.and_(g.flags, ~0x001u);
    } else {
        // CF: the bit itself.
        g.mov(g.edx, g.eax);
        g.shr(g.edx, g.cl);
        g.and_(g.edx, 1);
        // OF: the two bits below it, taken cyclically: the operand rotated
        // right by (i - 2) mod w has them in bits 1 and 0.
        g.add(g.ecx, w - 2);
        g.and_(g.ecx, w - 1);
        g.mov(g.r9d, g.eax);
        if (w == 16)
            g.ror(g.r9w, g.cl);
        else
            g.ror(g.r9d, g.cl);
        g.mov(g.ecx, g.r9d);
        g.shr(g.ecx, 1);
        g.xor_(g.ecx, g.r9d);
        g.and_(g.ecx, 1);
        g.shl(g.ecx, 11);
        g.or_(g.edx, g.ecx);
        g.and_(g.flags, ~0x801u);
    }
    g.or_(g.flags, g.edx);
    if (kind == 0) return;
    g.mov(g.ecx, g.r8d);
    if (kind == 1)
        g.bts(g.eax, g.ecx);
    else if (kind == 2)
        g.btr(g.eax, g.ecx);
    else
        g.btc(g.eax, g.ecx);
}

void HostEmitter::MoveByBitOffset(unsigned bytes, bool offset16) {
    Impl& g = *impl_;
    // Whole operands below a negative offset: the arithmetic shift rounds
    // toward minus infinity, as the operand the bit lies in does.
    if (bytes == 2) {
        g.movsx(g.ecx, g.cx);
        g.sar(g.ecx, 4);
        g.add(g.ecx, g.ecx);
    } else {
        g.sar(g.ecx, 5);
        g.shl(g.ecx, 2);
    }
    g.add(g.eax, g.ecx);
    if (offset16) g.movzx(g.eax, g.ax);
}

void HostEmitter::KeepOperandOffset(uint32_t run_offset) {
    Impl& g = *impl_;
    g.mov(g.dword[g.run + run_offset], g.eax);
}

void HostEmitter::Impl::BitTestFlagBits(unsigned bytes) {
    const unsigned w = bytes * 8;
    // As BitTest: the operand rotated right by (i - 2) mod w has the two
    // bits below bit i in bits 1 and 0.
    and_(ecx, w - 1);
    add(ecx, w - 2);
    and_(ecx, w - 1);
    mov(edx, eax);
    if (w == 16)
        ror(dx, cl);
    else
        ror(edx, cl);
    mov(ecx, edx);
    shr(ecx, 1);
    xor_(ecx, edx);
    and_(ecx, 1);
    shl(ecx, 11);
}

void HostEmitter::Impl::BitScanFlagBits(bool forward, unsigned bytes) {
    const unsigned w = bytes * 8;
    Spot done, general;
    if (w == 16) movzx(eax, ax);
    mov(ecx, 0x44);
    test(eax, eax);
    jz(done, T_NEAR);
    if (forward) {
        // Past bit 0 only PF, of the index.
        bsf(edx, eax);
        test(edx, edx);
        jz(general, T_NEAR);
        xor_(ecx, ecx);
        test(dl, dl);
        setp(cl);
        shl(ecx, 2);
        jmp(done, T_NEAR);
    }
    L(general);
    // SF and PF of the negated source, AF from its low nibble.
    mov(edx, eax);
    neg(edx);
    xor_(ecx, ecx);
    test(dl, dl);
    setp(cl);
    shl(ecx, 2);
    shr(edx, w - 8);
    and_(edx, 0x80);
    or_(ecx, edx);
    {
        Spot no_af;
        test(al, 0x0F);
        jz(no_af);
        or_(ecx, 0x10);
        L(no_af);
    }
    if (forward) {
        // At bit 0: CF from bit 1 of the source, OF its top bit.
        mov(edx, eax);
        shr(edx, 1);
        and_(edx, 1);
        or_(ecx, edx);
        mov(edx, eax);
        shr(edx, w - 12);
        and_(edx, 0x800);
        or_(ecx, edx);
    } else {
        // The source shifted left by w - k within the width has bit k - 1
        // on top and bit k - 2 below it (for k = 0 bit w - 2 alone): CF
        // the first, OF the two's difference.
        Spot at_zero, one_below;
        bsr(edx, eax);
        sub(edx, 1);
        jb(at_zero);
        bt(eax, edx);
        jae(one_below);
        or_(ecx, 0x801);
        L(one_below);
        sub(edx, 1);
        jb(done, T_NEAR);
        bt(eax, edx);
        jae(done, T_NEAR);
        xor_(ecx, 0x800);
        jmp(done, T_NEAR);
        L(at_zero);
        or_(ecx, 0x800);
    }
    L(done);
}

void HostEmitter::BitScan(bool forward, unsigned bytes, int32_t keep_offset) {
    Impl& g = *impl_;
    const unsigned w = bytes * 8;
    Spot found, general, done;
    // With a slot: ZF alone; the exits work the other flags out from the
    // kept source.
    const bool keep = keep_offset >= 0;
    if (keep) SaveFlagOperands(uint32_t(keep_offset), false);
    g.test(g.eax, g.eax);
    g.jnz(found);
    // A zero source: the destination stays, ZF and PF set, 6 cycles.
    g.mov(g.eax, g.ecx);
    if (!keep) g.and_(g.flags, ~kStatus);
    g.or_(g.flags, keep ? 0x40 : 0x44);
    g.sub(g.cycles, 4);
    g.jmp(done, CG::T_NEAR);
    g.L(found);
    g.mov(g.edx, g.eax);
    if (forward)
        g.bsf(g.eax, g.edx);
    else
        g.bsr(g.eax, g.edx);
    g.lea(g.ecx, g.ptr[g.rax + g.rax * 2]);  // 3k
    if (keep) {
        if (forward) {
            // 11 + 3k past bit 0, 10 at it.
            g.cmp(g.eax, 1);
            g.sbb(g.ecx, -1);
        } else {
            g.neg(g.rcx);
            g.add(g.rcx, 3 * (w - 1) - 1);
        }
        g.add(g.cycles, g.rcx);
        g.and_(g.flags, ~0x40u);
        g.L(done);
        return;
    }
    if (forward) {
        // 11 + 3k cycles past bit 0 (10 at it), and only PF, of the index.
        g.test(g.eax, g.eax);
        g.jz(general, CG::T_NEAR);
        g.inc(g.ecx);
        g.add(g.cycles, g.rcx);
        g.and_(g.flags, ~kStatus);
        g.test(g.al, g.al);
        g.setp(g.cl);
        g.movzx(g.ecx, g.cl);
        g.shl(g.ecx, 2);
        g.or_(g.flags, g.ecx);
        g.jmp(done, CG::T_NEAR);
    } else {
        // 9 + 3 (w - 1 - k) cycles.
        g.neg(g.rcx);
        g.add(g.rcx, 3 * (w - 1) - 1);
        g.add(g.cycles, g.rcx);
    }
    g.L(general);
    // R8 gathers the flags: SF and PF of the negated source, AF from its low
    // nibble, CF and OF as below. EAX keeps the index.
    g.mov(g.ecx, g.edx);
    g.neg(g.ecx);
    g.xor_(g.r8d, g.r8d);
    g.test(g.cl, g.cl);
    g.setp(g.r8b);
    g.shl(g.r8d, 2);
    g.bt(g.ecx, w - 1);
    g.setc(g.r9b);
    g.movzx(g.r9d, g.r9b);
    g.shl(g.r9d, 7);
    g.or_(g.r8d, g.r9d);
    g.test(g.dl, 0x0F);
    g.setnz(g.r9b);
    g.movzx(g.r9d, g.r9b);
    g.shl(g.r9d, 4);
    g.or_(g.r8d, g.r9d);
    if (forward) {
        // At bit 0: CF from bit 1 of the source, OF its top bit.
        g.bt(g.edx, 1);
        g.setc(g.r9b);
        g.movzx(g.r9d, g.r9b);
        g.or_(g.r8d, g.r9d);
        g.bt(g.edx, w - 1);
        g.setc(g.r9b);
        g.movzx(g.r9d, g.r9b);
        g.shl(g.r9d, 11);
        g.or_(g.r8d, g.r9d);
    } else {
        // t: the source shifted left by w - k within the width (bit w - 2
        // alone for k = 0); CF its top bit, OF that with the bit below.
        Spot nonzero;
        g.mov(g.ecx, w);
        g.sub(g.ecx, g.eax);
        g.mov(g.r9d, g.edx);
        g.shl(g.r9, g.cl);
        if (w == 16) g.and_(g.r9d, 0xFFFF);
        g.test(g.eax, g.eax);
        g.jnz(nonzero);
        g.mov(g.r9d, 1u << (w - 2));
        g.L(nonzero);
        g.mov(g.ecx, g.r9d);
        g.shr(g.ecx, w - 1);
        g.and_(g.ecx, 1);
        g.or_(g.r8d, g.ecx);
        g.mov(g.edx, g.r9d);
        g.shr(g.edx, w - 2);
        g.xor_(g.edx, g.ecx);
        g.and_(g.edx, 1);
        g.shl(g.edx, 11);
        g.or_(g.r8d, g.edx);
    }
    g.and_(g.flags, ~kStatus);
    g.or_(g.flags, g.r8d);
    g.L(done);
}

namespace {

// SHLD (left) or SHRD of scratch A with bits from B by the count in R8D
// (count, or with count 0 the guest's CL masked, 1-31): A the result, ECX
// the last bit shifted out of the destination, EFLAGS untouched. R9 is
// lost.
void ShiftDoubleCore(HostEmitter::Impl& g, bool left, unsigned bytes, unsigned count) {
    Spot wide, done;
    if (bytes == 4) {
        // The two operands side by side in 64 bits, shifted once: the
        // host's CF is the last bit shifted out of the destination.
        if (left) {
            g.shl(g.rax, 32);
            g.or_(g.rax, g.rcx);
            g.mov(g.ecx, g.r8d);
            g.shl(g.rax, g.cl);
            g.setc(g.r9b);
            g.shr(g.rax, 32);
        } else {
            g.shl(g.rcx, 32);
            g.or_(g.rcx, g.rax);
            g.mov(g.rax, g.rcx);
            g.mov(g.ecx, g.r8d);
            g.shr(g.rax, g.cl);
            g.setc(g.r9b);
            g.mov(g.eax, g.eax);
        }
        g.movzx(g.ecx, g.r9b);
        return;
    }
    // A word by up to 16 the same way in 32 bits; by 17 to 31 the result is
    // the source rotated within the word by the count less 16.
    if (count == 0) {
        g.cmp(g.r8d, 16);
        g.ja(wide, CG::T_NEAR);
    }
    if (count <= 16) {
        if (left) {
            g.shl(g.eax, 16);
            g.or_(g.eax, g.ecx);
            g.mov(g.ecx, g.r8d);
            g.shl(g.eax, g.cl);
            g.setc(g.r9b);
            g.shr(g.eax, 16);
        } else {
            g.shl(g.ecx, 16);
            g.or_(g.ecx, g.eax);
            g.mov(g.eax, g.ecx);
            g.mov(g.ecx, g.r8d);
            g.shr(g.eax, g.cl);
            g.setc(g.r9b);
            g.movzx(g.eax, g.ax);
        }
        g.movzx(g.ecx, g.r9b);
        g.jmp(done, CG::T_NEAR);
    }
    g.L(wide);
    if (count == 0 || count > 16) {
        g.mov(g.eax, g.ecx);
        g.mov(g.ecx, g.r8d);
        g.and_(g.ecx, 15);
        if (left)
            g.rol(g.ax, g.cl);
        else
            g.ror(g.ax, g.cl);
        g.mov(g.ecx, g.eax);
        if (left)
            g.and_(g.ecx, 1);
        else
            g.shr(g.ecx, 15);
    }
    g.L(done);
}

}  // namespace

void HostEmitter::Impl::ShiftDoubleFlagBits(bool left, unsigned bytes, unsigned count) {
    mov(r8d, count);
    ShiftDoubleCore(*this, left, bytes, count);
    ShiftFlagBits(*this, left ? 4 : 5, bytes);
}

void HostEmitter::Impl::ShiftDoubleClFlagBits(bool left, unsigned bytes) {
    // The CF word is kUnshiftedMark where the count was 0: the flags stay
    // as EFLAGS has them (the way in line worked out what was owed of them
    // before).
    Spot shifted, done;
    cmp(ecx, kUnshiftedMark);
    jne(shifted);
    mov(ecx, flags);
    jmp(done, CG::T_NEAR);
    L(shifted);
    ShiftFlagBits(*this, left ? 4 : 5, bytes);
    L(done);
}

void HostEmitter::ShiftDouble(bool left, unsigned bytes, unsigned count, uint32_t cl_offset, int32_t keep_offset) {
    Impl& g = *impl_;
    Spot done, unshifted;
    if (count == 0) {
        g.movzx(g.edx, g.byte[g.cpu + cl_offset]);
        g.and_(g.edx, 0x1F);
        g.jz(unshifted, CG::T_NEAR);
        g.mov(g.r8d, g.edx);
    } else {
        if (keep_offset >= 0) SaveFlagOperands(uint32_t(keep_offset), true);
        g.mov(g.r8d, count);
    }
    ShiftDoubleCore(g, left, bytes, count);
    if (count != 0 && keep_offset >= 0) return;
    // By CL the count is gone once the instruction is done, so the slot
    // keeps what the flags come from: the result and the last bit shifted
    // out.
    if (keep_offset >= 0)
        SaveFlagOperands(uint32_t(keep_offset), true);
    else
        TakeShiftFlags(g, left ? 4 : 5, bytes);
    if (count == 0) {
        g.jmp(done, CG::T_NEAR);
        g.L(unshifted);
        KeepOwedFlags(kStatus);
        if (keep_offset >= 0) {
            g.mov(g.ecx, Impl::kUnshiftedMark);
            SaveFlagOperands(uint32_t(keep_offset), true);
        }
    }
    g.L(done);
}
