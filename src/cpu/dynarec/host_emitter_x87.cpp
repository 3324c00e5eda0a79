// The x87 forms compiled code runs in line: register arithmetic and
// moves, and loads and stores of memory operands.
#include "cpu/dynarec/host_emitter_impl.h"

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// To fail unless the unit is there, of the type compiled for, usable
// (CR0.EM and CR0.TS clear) and without an error pending (unless `checked`
// before). RDX = the unit, EAX = its status word (when checked before and
// the form reads the status word again before it needs it: not loaded).
template <typename Fail>
void X87UnitChecks(HostEmitter::Impl& g, const HostEmitter::X87Site& s, Fail& fail, bool checked = false,
                   bool status = true) {
    using Xbyak::CodeGenerator;
    g.mov(g.rdx, g.qword[g.cpu + s.fpu]);
    if (checked) {
        if (status) g.movzx(g.eax, g.word[g.rdx + s.status]);
        return;
    }
    g.test(g.rdx, g.rdx);
    g.jz(fail, CodeGenerator::T_NEAR);
    g.test(g.dword[g.cpu + s.cr0], 0x0C);
    g.jnz(fail, CodeGenerator::T_NEAR);
    g.cmp(g.dword[g.rdx + s.type], s.unit_type);
    g.jne(fail, CodeGenerator::T_NEAR);
    g.movzx(g.eax, g.word[g.rdx + s.status]);
    g.test(g.eax, 0x80);
    g.jnz(fail, CodeGenerator::T_NEAR);
}

// The x87 moves' register-file work: R9D names a physical register, R8D
// holds the tag word being built, RDX the unit. ECX and temp are lost.
// ZF set when the register's tag says empty.
void X87TestEmpty(HostEmitter::Impl& g, const Xbyak::Reg32& temp) {
    g.lea(g.ecx, g.ptr[g.r9 + g.r9]);
    g.mov(temp, g.r8d);
    g.shr(temp, g.cl);
    g.and_(temp, 3);
    g.cmp(temp, 3);
}
// To fail when the register R9D names is empty, or (empty) when it is not;
// nothing when the form is a run's member whose start checked the tags.
// ECX and EDI are lost.
void X87FailOnTag(HostEmitter::Impl& g, const HostEmitter::X87Site& u, bool empty, Xbyak::Label& fail) {
    if (u.tags_checked) return;
    X87TestEmpty(g, g.edi);
    if (empty)
        g.jne(fail, Xbyak::CodeGenerator::T_NEAR);
    else
        g.je(fail, Xbyak::CodeGenerator::T_NEAR);
}
// to = the register's address.
void X87Address(HostEmitter::Impl& g, const Xbyak::Reg64& to) {
    g.mov(to, g.r9);
    g.shl(to, 4);
    g.add(to, g.rdx);
}
// The register's tag set to 0 (in use) or 3 (empty); `known` the register
// when the block knows it (R9D holds it anyway).
void X87SetTag(HostEmitter::Impl& g, const Xbyak::Reg32& temp, bool empty, int known = -1) {
    if (known >= 0) {
        const uint32_t bits = 3u << (2 * unsigned(known));
        if (empty)
            g.or_(g.r8d, bits);
        else
            g.and_(g.r8d, ~bits);
        return;
    }
    g.lea(g.ecx, g.ptr[g.r9 + g.r9]);
    g.mov(temp, 3);
    g.shl(temp, g.cl);
    if (empty) {
        g.or_(g.r8d, temp);
    } else {
        g.not_(temp);
        g.and_(g.r8d, temp);
    }
}

// R9D = the physical register of ST(k): from TOP in the status word in
// EAX, or in a Pentium run's member (run_top set) from the TOP the run's
// start kept in the run record, moved by the members before it as the
// block knew when it was made: the member's registers then do not wait for
// the status word the member before it stores.
// A member whose TOP the block knows (known_top, guarded at the run's
// start) names its registers outright.
int X87KnownPhysical(const HostEmitter::X87Site& u, unsigned k) {
    return u.run_top >= 0 && u.known_top >= 0 ? int((unsigned(u.known_top) + k) & 7) : -1;
}

void X87PhysicalOf(HostEmitter::Impl& g, const HostEmitter::X87Site& u, unsigned k) {
    if (const int known = X87KnownPhysical(u, k); known >= 0) {
        g.mov(g.r9d, known);
        return;
    }
    if (u.run_top >= 0) {
        g.mov(g.r9d, g.dword[g.run + u.run_top_offset]);
        if ((unsigned(u.run_top) + k) & 7) g.add(g.r9d, (unsigned(u.run_top) + k) & 7);
    } else {
        g.mov(g.r9d, g.eax);
        g.shr(g.r9d, 11);
        if (k) g.add(g.r9d, k);
    }
    g.and_(g.r9d, 7);
}

// `to` = the address of ST(k), whose physical register is in R9D.
void X87AddressOf(HostEmitter::Impl& g, const HostEmitter::X87Site& u, unsigned k, const Xbyak::Reg64& to) {
    if (const int known = X87KnownPhysical(u, k); known >= 0)
        g.lea(to, g.ptr[g.rdx + 16 * known]);
    else
        X87Address(g, to);
}

// R9D = the physical register of ST(k), `to` = its address.
void X87RegisterOf(HostEmitter::Impl& g, const HostEmitter::X87Site& u, unsigned k, const Xbyak::Reg64& to) {
    X87PhysicalOf(g, u, k);
    X87AddressOf(g, u, k, to);
}

// A pop in the status word being built (EAX; R8D the tag word): ST(0)'s
// register marked empty, TOP moved past it; `popped` pops of the same form
// before it. ECX, R9D and temp are lost.
// With in_place (the register known) the tag is set in the unit's tag
// word itself (RDX the unit), R8D left alone.
void X87Pop(HostEmitter::Impl& g, const HostEmitter::X87Site& u, const Xbyak::Reg32& temp, unsigned popped = 0,
            bool in_place = false) {
    const unsigned k = u.run_top >= 0 ? popped : 0;
    if (const int known = X87KnownPhysical(u, k); known >= 0) {
        if (in_place)
            g.or_(g.word[g.rdx + u.tag], 3u << (2 * unsigned(known)));
        else
            X87SetTag(g, temp, true, known);
        g.and_(g.eax, ~0x3800u);
        g.or_(g.eax, ((unsigned(known) + 1) & 7) << 11);
        return;
    }
    X87PhysicalOf(g, u, k);
    X87SetTag(g, temp, true);
    g.and_(g.eax, ~0x3800u);
    g.inc(g.r9d);
    g.and_(g.r9d, 7);
    g.shl(g.r9d, 11);
    g.or_(g.eax, g.r9d);
}

// The instruction pointer's selector: CS's, unless an earlier member of
// the run has stored it and nothing since can have changed it
// (X87Site::selector_kept). ECX is lost.
void X87InstructionSelector(HostEmitter::Impl& g, const HostEmitter::X87Site& s) {
    if (s.selector_kept) return;
    g.movzx(g.ecx, g.word[g.cpu + s.cs_selector]);
    g.mov(g.word[g.rdx + s.ip_selector], g.cx);
}

// The host unit's frame below the stack pointer while it computes: the
// guest's control word at 2 and the same rounding toward zero at 4, a
// result at 8 and the result rounded toward zero at 24. The host's unit is
// left under the guest's control word (each operation loads it anew: the
// load is cheap only while nothing waits for the unit), and the block's
// caller gives the host's own code its control word back
// (Dynarec::RunBlock).
constexpr int kHostFrame = 40;

// FLD (reg 5) or FSTP (reg 7) of the 80-bit value at [base + disp].
void X87Tword(HostEmitter::Impl& g, unsigned reg, const Xbyak::Reg64& base, int32_t disp) {
    const unsigned b = unsigned(base.getIdx());
    if (b >= 8) g.db(0x41);
    g.db(0xDB);
    g.db(uint8_t(0x80 | (reg << 3) | (b & 7)));
    if ((b & 7) == 4) g.db(0x24);
    g.dd(uint32_t(disp));
}

// The x87 instruction opcode /reg with its memory operand at [R10].
void X87AtR10(HostEmitter::Impl& g, uint8_t opcode, unsigned reg) {
    g.db(0x41);
    g.db(opcode);
    g.db(uint8_t((reg << 3) | 2));
}

// To fail unless the guest's control word (of the unit in RDX) masks PE and
// names a precision other than the reserved one; to = the host's control
// word for the guest's operation: its precision (64 bits with full) and
// rounding, every exception masked. temp is lost.
void X87HostControl(HostEmitter::Impl& g, uint32_t control, const Xbyak::Reg32& to, const Xbyak::Reg32& temp, bool full,
                    Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    g.movzx(to, g.word[g.rdx + control]);
    g.test(to, 0x20);
    g.jz(fail, CodeGenerator::T_NEAR);
    g.mov(temp, to);
    g.and_(temp, 0x0300);
    g.cmp(temp, 0x0100);
    g.je(fail, CodeGenerator::T_NEAR);
    g.and_(to, 0x0F00);
    g.or_(to, full ? 0x037F : 0x007F);
}

// The host unit set up for the guest's operation, its control word in
// `control` (X87HostControl), which is lost; EAX the guest's status word.
// The host's flags other than PE are clear between operations (whoever
// finds one set clears it before the slow path); its PE is cleared only
// while the guest's is clear, the one case where the operation's own PE
// matters (the guest's is sticky, and clearing the host's is slow).
// The control word is a 64-bit one (the only kind this path takes), loaded
// from the processor's read-only words (host_words) by its rounding bits.
void X87HostBegin(HostEmitter::Impl& g, const Xbyak::Reg32& control, uint32_t host_words) {
    Spot sticky;
    g.sub(g.rsp, kHostFrame);
    g.shr(control, 10);
    g.fldcw(g.word[g.cpu + control.cvt64() * 2 + host_words]);
    g.test(g.eax, 0x20);
    g.jnz(sticky);
    g.fnclex();
    g.L(sticky);
}

// To the slow path with the host's flags cleared.
void X87HostFail(HostEmitter::Impl& g, Xbyak::Label& fail) {
    g.fnclex();
    g.jmp(fail, Xbyak::CodeGenerator::T_NEAR);
}

// The same when any of `flags` is set in the host's status word in EAX.
void X87HostFailOn(HostEmitter::Impl& g, uint32_t flags, Xbyak::Label& fail) {
    Spot fine;
    g.test(g.eax, flags);
    g.jz(fine);
    X87HostFail(g, fail);
    g.L(fine);
}

// A computation on the host's unit from X87HostBegin on: `compute` leaves
// the result in ST(0) (and what else it pushed), `store(disp)` takes it
// into the frame at disp and empties the host's stack. EAX = the host's
// status word with C1 as the guest's unit sets it, a result rounded up
// (some hosts leave it clear): unless the host's PE is clear (nothing was
// inexact), the result is computed again rounding toward zero and C1 tells
// whether the two differ in their `bytes` low bytes. The frame is kept.
template <class Compute, class Store>
void X87HostRun(HostEmitter::Impl& g, const Compute& compute, const Store& store, unsigned bytes, uint32_t host_words) {
    Spot exact, up;
    compute();
    store(8);
    g.fnstsw(g.ax);
    g.movzx(g.eax, g.ax);
    g.and_(g.eax, ~0x0200u);
    g.test(g.eax, 0x20);
    g.jz(exact);
    if (bytes == 10) {
        // A zero is exact (a result that underflows to one is refused
        // later); rounding down gives -0 where rounding toward zero gives
        // +0, which is no rounding up. (The host's PE may be an earlier
        // operation's.)
        g.cmp(g.qword[g.rsp + 8], 0);
        g.je(exact);
    }
    g.fldcw(g.word[g.cpu + (host_words + 6)]);
    compute();
    store(24);
    for (unsigned at = 0; at < bytes; at += 8) {
        const unsigned piece = bytes - at >= 8 ? 8 : bytes - at;
        const Xbyak::Reg& r = piece == 8   ? static_cast<const Xbyak::Reg&>(g.rcx)
                              : piece == 4 ? static_cast<const Xbyak::Reg&>(g.ecx)
                                           : static_cast<const Xbyak::Reg&>(g.cx);
        const Xbyak::AddressFrame& f = piece == 8   ? static_cast<const Xbyak::AddressFrame&>(g.qword)
                                       : piece == 4 ? static_cast<const Xbyak::AddressFrame&>(g.dword)
                                                    : static_cast<const Xbyak::AddressFrame&>(g.word);
        g.mov(r, f[g.rsp + 8 + at]);
        g.cmp(r, f[g.rsp + 24 + at]);
        g.jne(up);
    }
    g.jmp(exact);
    g.L(up);
    g.or_(g.eax, 0x0200);
    g.L(exact);
}

// An 80-bit result from the frame into RDI (significand) and ESI (sign and
// exponent), the frame dropped.
void X87HostTake(HostEmitter::Impl& g) {
    g.mov(g.rdi, g.qword[g.rsp + 8]);
    g.movzx(g.esi, g.word[g.rsp + 16]);
    g.add(g.rsp, kHostFrame);
}

// The host's control word for a guest precision of 24 or 53 bits: 64 bits,
// rounding toward zero, every exception masked.
constexpr uint16_t kHostTruncating = 0x0F7F;

// The same computation as X87HostBegin, X87HostRun and X87HostTake give
// when the guest's precision is 24 or 53 bits (ESI the host control word
// X87HostControl made, EAX the guest's status word): computed once at 64
// bits rounding toward zero, the value truncated and whether anything lay
// below it (the host's PE) are all the guest's rounding needs, so the
// result, C1 (rounded up) and PE come without a second computation and the
// host's control word is loaded only when another form left it otherwise.
// The host's PE may be an earlier operation's: where the bits dropped do
// not tell (all zero, or exactly half for rounding to nearest) and it is
// set, it is cleared and the value computed again. A zero under rounding
// down (an exact sum of opposite values is -0 there) goes to fail. Leaves
// EAX the host's status word with PE and C1 as the guest's unit sets them,
// RDI and ESI the result, the frame dropped; RCX, RDX, R8 and R10 are lost.
template <class Compute, class Store>
void X87HostShortRun(HostEmitter::Impl& g, const Compute& compute, const Store& store, uint32_t host_words,
                     Xbyak::Label& fail) {
    Spot loaded, measured, known, nearest, round_up, truncated, done, nonzero;
    g.sub(g.rsp, kHostFrame);
    g.mov(g.word[g.rsp + 2], g.si);
    g.fnstcw(g.word[g.rsp + 4]);
    g.cmp(g.word[g.rsp + 4], kHostTruncating);
    g.je(loaded);
    g.fldcw(g.word[g.cpu + (host_words + 6)]);  // kHostTruncating
    g.L(loaded);
    compute();
    store(8);
    g.fnstsw(g.ax);
    g.movzx(g.eax, g.ax);
    // RDI = the value truncated, CL = the bits dropped (40 for 24 bits, 11
    // for 53), RSI = their mask, RDX = their value, R8 = half the last
    // place kept.
    const auto split = [&] {
        Spot wide;
        g.mov(g.ecx, 11);
        g.test(g.word[g.rsp + 2], 0x0200);
        g.jnz(wide);
        g.mov(g.ecx, 40);
        g.L(wide);
        g.mov(g.rdi, g.qword[g.rsp + 8]);
        g.mov(g.esi, 1);
        g.shl(g.rsi, g.cl);
        g.mov(g.r8, g.rsi);
        g.shr(g.r8, 1);
        g.dec(g.rsi);
        g.mov(g.rdx, g.rdi);
        g.and_(g.rdx, g.rsi);
    };
    split();
    // Whether anything lies below the 64 bits matters only when the bits
    // dropped are zero or exactly half; a clear host PE says nothing does.
    g.test(g.rdx, g.rdx);
    g.jz(measured);
    g.cmp(g.rdx, g.r8);
    g.jne(known);
    g.L(measured);
    g.test(g.eax, 0x20);
    g.jz(known);
    g.fnclex();
    compute();
    store(8);
    g.fnstsw(g.ax);
    g.movzx(g.eax, g.ax);
    split();
    g.L(known);
    // [RSP+6] = anything below the 64 bits (the host's PE); EAX's PE = the
    // result inexact, C1 clear. R10 is free from here on (R11 and R9 stay).
    g.mov(g.byte[g.rsp + 6], g.al);
    g.and_(g.byte[g.rsp + 6], 0x20);
    g.and_(g.eax, ~0x0200u);
    g.test(g.rdx, g.rdx);
    g.jz(nonzero);
    g.or_(g.eax, 0x20);
    g.L(nonzero);
    g.movzx(g.r10d, g.word[g.rsp + 2]);
    g.and_(g.r10d, 0x0C00);
    g.jz(nearest);
    g.cmp(g.r10d, 0x0C00);
    g.je(truncated);
    // Rounding down (0400h) or up (0800h): away from zero when inexact and
    // negative, or positive.
    g.test(g.eax, 0x20);
    g.jz(truncated);
    g.movzx(g.ecx, g.word[g.rsp + 16]);
    g.shr(g.ecx, 15);      // 1: negative
    g.shr(g.r10d, 10);     // 1: down, 2: up
    g.add(g.ecx, g.r10d);  // 2: down and negative or up and positive
    g.cmp(g.ecx, 2);
    g.je(round_up);
    g.jmp(truncated);
    g.L(nearest);
    // Above half, or exactly half with something below or the last place odd.
    g.cmp(g.rdx, g.r8);
    g.jb(truncated);
    g.ja(round_up);
    g.test(g.byte[g.rsp + 6], 0x20);
    g.jnz(round_up);
    g.bt(g.rdi, g.rcx);
    g.jae(truncated);
    g.L(round_up);
    g.or_(g.eax, 0x0200);
    g.not_(g.rsi);
    g.and_(g.rdi, g.rsi);
    g.add(g.r8, g.r8);
    g.add(g.rdi, g.r8);
    g.jae(done);
    // A carry out of the significand: 1.0 at the next exponent.
    g.bts(g.rdi, 63);
    g.inc(g.word[g.rsp + 16]);
    g.jmp(done);
    g.L(truncated);
    g.not_(g.rsi);
    g.and_(g.rdi, g.rsi);
    g.L(done);
    g.movzx(g.esi, g.word[g.rsp + 16]);
    g.movzx(g.r10d, g.word[g.rsp + 2]);
    g.add(g.rsp, kHostFrame);
    // A zero rounding down: the host's is +0 where the guest's may be -0.
    Spot fine;
    g.test(g.rdi, g.rdi);
    g.jnz(fine);
    g.and_(g.r10d, 0x0C00);
    g.cmp(g.r10d, 0x0400);
    g.jne(fine);
    X87HostFail(g, fail);
    g.L(fine);
}

// A comparison on the host's unit, `compute` leaving `drop` values pushed:
// EAX = the host's status word. A comparison does not depend on the control
// word, and raises nothing an earlier operation's stale PE could hide, so
// the host's unit is taken as it is.
template <class Compute>
void X87HostCompare(HostEmitter::Impl& g, const Compute& compute, unsigned drop) {
    compute();
    g.fnstsw(g.ax);
    for (unsigned i = 0; i < drop; ++i) g.fstp(g.st0);
}

// To fail unless the host computed without a flag but PE and its result
// (RDI, ESI) is a zero or a normal finite value above the lowest binade;
// then R10D = the PE and C1 bits the routine merges. ECX is lost.
void X87HostResult(HostEmitter::Impl& g, Xbyak::Label& fail) {
    Spot zero, fine, refuse;
    g.test(g.eax, 0x1F);
    g.jnz(refuse);
    g.mov(g.ecx, g.esi);
    g.and_(g.ecx, 0x7FFF);
    g.jz(zero);
    // The lowest binade too: rounded toward zero for C1 it may underflow.
    g.cmp(g.ecx, 1);
    g.je(refuse);
    g.cmp(g.ecx, 0x7FFF);
    g.je(refuse);
    g.bt(g.rdi, 63);
    g.jb(fine);
    g.jmp(refuse);
    g.L(zero);
    g.test(g.rdi, g.rdi);
    g.jz(fine);
    g.L(refuse);
    X87HostFail(g, fail);
    g.L(fine);
    g.mov(g.r10d, g.eax);
    g.and_(g.r10d, 0x0220);
}

// The host's computation of an 80-bit result from the guest's control word
// in ESI (X87HostControl) and its status word in EAX to the result in RDI
// and ESI, checked (X87HostResult): at a precision of 24 or 53 bits once
// (X87HostShortRun), at 64 bits (or when `full`) as X87HostRun computes it.
template <class Compute, class Store>
void X87HostCompute(HostEmitter::Impl& g, const Compute& compute, const Store& store, bool full, uint32_t host_words,
                    Xbyak::Label& fail) {
    Spot wide, done;
    if (!full) {
        g.mov(g.ecx, g.esi);
        g.and_(g.ecx, 0x0300);
        g.cmp(g.ecx, 0x0300);
        g.je(wide, Xbyak::CodeGenerator::T_NEAR);
        X87HostShortRun(g, compute, store, host_words, fail);
        g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
        g.L(wide);
    }
    X87HostBegin(g, g.esi, host_words);
    X87HostRun(g, compute, store, 10, host_words);
    X87HostTake(g);
    g.L(done);
    X87HostResult(g, fail);
}

// To fail unless a comparison on the host raised nothing and was ordered;
// then R10D = its condition codes C0, C2 and C3. (A stale PE of an earlier
// operation is no concern of a comparison.)
void X87HostCompared(HostEmitter::Impl& g, Xbyak::Label& fail) {
    X87HostFailOn(g, 0x041F, fail);
    g.mov(g.r10d, g.eax);
    g.and_(g.r10d, 0x4500);
}

// The counts of the precisions other than the one compiled for.
void X87PrecisionCycles(HostEmitter::Impl& g, const HostEmitter::X87Site& s, const Xbyak::Reg32& temp) {
    bool any = false;
    for (int32_t d : s.precision_cycles) any = any || d != 0;
    if (!any) return;
    g.movzx(temp, g.word[g.rdx + s.control]);
    g.and_(temp, 0x0300);
    for (int pc = 0; pc < 4; ++pc) {
        if (!s.precision_cycles[pc]) continue;
        Spot other;
        g.cmp(temp, pc << 8);
        g.jne(other);
        g.add(g.cycles, s.precision_cycles[pc]);
        g.L(other);
    }
}

// The commonest case, FADD and FMUL of normal values rounding to nearest,
// is computed in integer code without the host's unit (whose control word
// loads wait for the operations before them, and whose 80-bit stores the
// integer code would read back). To fail unless the control word (of the
// unit in RDX) asks for rounding to nearest with PE masked at a precision
// of 24, 53 or 64 bits. temp is lost; `precision`, when given, keeps the
// control word's precision field (0, 200h or 300h) for X87ArithmeticCore.
void X87ArithmeticControl(HostEmitter::Impl& g, uint32_t control, const Xbyak::Reg32& temp, Xbyak::Label& fail,
                          const Xbyak::Reg32* precision = nullptr) {
    g.movzx(temp, g.word[g.rdx + control]);
    g.and_(temp, 0x0F20);
    g.cmp(temp, 0x0120);  // the reserved precision
    g.je(fail, Xbyak::CodeGenerator::T_NEAR);
    if (precision) {
        g.mov(*precision, temp);
        g.and_(*precision, 0x0300);
    }
    g.and_(temp, 0x0C20);
    g.cmp(temp, 0x0020);
    g.jne(fail, Xbyak::CodeGenerator::T_NEAR);
}

// What a run's start keeps in the high word of the run record's TOP
// (X87Site::rounding_kept): the bits a result drops at the precision (40,
// 11, or 0 at 64 bits) when the control word lets the integer arithmetic
// round, else kX87RoundsElsewhere. The members' rounding then needs no
// choice of its own.
constexpr uint32_t kX87RoundsElsewhere = 0xFF;
// That count by the control word's precision field (the reserved one's
// rounding left elsewhere).
constexpr uint8_t kX87DroppedByPrecision[4] = {40, kX87RoundsElsewhere, 11, 0};

// The same as X87ArithmeticControl where a run's start kept the rounding's
// fitness (X87Site::rounding_kept): read from the run record, `precision`
// then the bits dropped rather than the precision field.
void X87KeptRounding(HostEmitter::Impl& g, const HostEmitter::X87Site& s, const Xbyak::Reg32& temp, Xbyak::Label& fail,
                     const Xbyak::Reg32* precision = nullptr) {
    if (!s.rounding_kept) {
        X87ArithmeticControl(g, s.control, temp, fail, precision);
        return;
    }
    const auto kept = g.word[g.run + s.run_top_offset + 2];
    if (precision) {
        g.movzx(*precision, kept);
        g.cmp(*precision, kX87RoundsElsewhere);
    } else {
        g.cmp(kept, kX87RoundsElsewhere);
    }
    g.je(fail, Xbyak::CodeGenerator::T_NEAR);
}

// ECX = the bits a result drops at the guest's precision of 24 or 53 bits
// from the precision field in `precision`, or from the run record where
// the run's start kept the count (X87KeptRounding), or else from the
// control word; at 64 bits to `full` instead.
void X87DroppedBits(HostEmitter::Impl& g, const HostEmitter::X87Site& u, const Xbyak::Reg32* precision, Spot& full) {
    if (u.rounding_kept) {
        if (precision)
            g.mov(g.ecx, *precision);
        else
            g.movzx(g.ecx, g.word[g.run + u.run_top_offset + 2]);
        g.test(g.ecx, g.ecx);
        g.jz(full);
        return;
    }
    Spot wide;
    if (precision) {
        g.mov(g.ecx, *precision);
    } else {
        g.mov(g.rcx, g.qword[g.cpu + u.fpu]);
        g.movzx(g.ecx, g.word[g.rcx + u.control]);
        g.and_(g.ecx, 0x0300);
    }
    // 300h: 64 bits; 200h (53 bits): 11; 0 (24 bits): 40.
    g.cmp(g.ecx, 0x0300);
    g.je(full);
    g.test(g.ecx, 0x200);
    g.mov(g.ecx, 11);
    g.jnz(wide);
    g.mov(g.ecx, 40);
    g.L(wide);
}

// RDX = the exact result's top 64 bits rounded to nearest, ties to even, at
// the guest's precision of 24 or 53 bits (ECX = the bits it drops, 40 or
// 11: X87DroppedBits), RAX its bits below them; R10D = PE when inexact, and C1 as well when rounded
// up; a carry out of the significand moves the exponent in ESI. RAX, RCX
// and RDI are lost. Without a branch on the bits: which way a result rounds
// is as good as random, and a mispredicted jump costs the host more than
// the few instructions that decide it.
void X87RoundShort(HostEmitter::Impl& g, Spot& done) {
    // RDI = one unit in the last place kept (2^11 or 2^40).
    g.mov(g.edi, 1);
    g.shl(g.rdi, g.cl);
    // R10 = twice the dropped bits of RDX, which keeps the rest, with
    // whether anything lower (RAX) is set in its lowest bit: in halves of
    // the dropped bits' lowest place, a value above the last place kept
    // (RDI) is above half of it, RDI itself exactly half.
    g.lea(g.r10, g.ptr[g.rdi - 1]);
    g.and_(g.r10, g.rdx);
    g.xor_(g.rdx, g.r10);
    g.cmp(g.rax, 1);
    g.cmc();
    g.adc(g.r10, g.r10);
    // RAX = 1 to round up: that, with the last place kept when odd and just
    // under one last place more, reaches two last places when above half,
    // or at half with the last place odd.
    g.bt(g.rdx, g.rcx);
    g.lea(g.rax, g.ptr[g.r10 + g.rdi - 1]);
    g.adc(g.rax, 0);
    g.shr(g.rax, g.cl);
    g.shr(g.eax, 1);
    // R10D = PE when anything was dropped, C1 when rounded up.
    g.neg(g.r10);
    g.sbb(g.r10d, g.r10d);
    g.and_(g.r10d, 0x20);
    g.mov(g.ecx, g.eax);
    g.shl(g.ecx, 9);
    g.or_(g.r10d, g.ecx);
    g.neg(g.rax);
    g.and_(g.rax, g.rdi);
    g.add(g.rdx, g.rax);
    g.jae(done, Xbyak::CodeGenerator::T_NEAR);
    // A carry out of the significand: 1.0 at the next exponent.
    g.mov(g.rdx, 0x8000000000000000ull);
    g.inc(g.esi);
    g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
}

// The same rounding as X87RoundShort where the bits dropped are known when
// the code is made (d: 11 or 40): no variable shifts, no choice. RAX and
// RDI are lost; RCX is kept.
void X87RoundShortBy(HostEmitter::Impl& g, unsigned d, Spot& done) {
    const uint64_t below = (1ull << d) - 1;
    // R10 = twice the dropped bits, with whether anything lower (RAX) is
    // set in its lowest bit; RDX keeps the rest.
    g.mov(g.r10, g.rdx);
    if (below <= 0x7FFFFFFF) {
        g.and_(g.r10d, uint32_t(below));
    } else {
        g.mov(g.rdi, below);
        g.and_(g.r10, g.rdi);
    }
    g.xor_(g.rdx, g.r10);
    g.cmp(g.rax, 1);
    g.cmc();
    g.adc(g.r10, g.r10);
    // EAX = 1 to round up: those, the last place kept when odd and just
    // under one last place reach two last places (bit d + 1).
    g.bt(g.rdx, d);
    if (below <= 0x7FFFFFFF) {
        g.lea(g.rax, g.ptr[g.r10 + int32_t(below)]);
        g.adc(g.rax, 0);
    } else {
        g.mov(g.rax, below);
        g.adc(g.rax, g.r10);
    }
    g.shr(g.rax, d + 1);
    // R10D = PE when anything was dropped, C1 when rounded up.
    g.neg(g.r10);
    g.sbb(g.r10d, g.r10d);
    g.and_(g.r10d, 0x20);
    g.shl(g.eax, 9);
    g.or_(g.r10d, g.eax);
    g.shl(g.rax, d - 9);
    g.add(g.rdx, g.rax);
    g.jae(done, Xbyak::CodeGenerator::T_NEAR);
    // A carry out of the significand: 1.0 at the next exponent.
    g.mov(g.rdx, 0x8000000000000000ull);
    g.inc(g.esi);
    g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
}

// Round to nearest, ties to even, at 64 bits on the bits below (RAX),
// without a branch on them (as X87RoundShort): they and just under half a
// last place, with the last place when odd, carry out when the result
// rounds up. R10D = PE when inexact, C1 when rounded up; RCX and RDI are
// lost. Ends where done is bound next.
void X87RoundFull(HostEmitter::Impl& g, Spot& done) {
    g.mov(g.ecx, g.edx);
    g.and_(g.ecx, 1);
    g.mov(g.rdi, 0x7FFFFFFFFFFFFFFFull);
    g.add(g.rdi, g.rcx);
    g.xor_(g.r10d, g.r10d);
    g.test(g.rax, g.rax);
    g.setnz(g.r10b);
    g.shl(g.r10d, 5);
    g.add(g.rdi, g.rax);
    g.setc(g.cl);
    g.movzx(g.ecx, g.cl);
    g.mov(g.edi, g.ecx);
    g.shl(g.edi, 9);
    g.or_(g.r10d, g.edi);
    g.add(g.rdx, g.rcx);
    g.jae(done);
    // A carry out of the significand: 1.0 at the next exponent.
    g.bts(g.rdx, 63);
    g.inc(g.esi);
}

// The rounding at whichever precision the control word (or the run
// record's count, X87DroppedBits) names; ends where done is bound next.
void X87RoundAtAnyPrecision(HostEmitter::Impl& g, const HostEmitter::X87Site& u, const Xbyak::Reg32* precision,
                            Spot& done) {
    Spot full;
    X87DroppedBits(g, u, precision, full);
    X87RoundShort(g, done);
    g.L(full);
    X87RoundFull(g, done);
}

// The bits a result drops at the precision the block was made under, where
// a run's start keeps the count (X87Site::made_control), else -1.
int X87RoundingGuess(const HostEmitter::X87Site& u) {
    if (!u.rounding_kept || u.made_control < 0) return -1;
    const uint8_t d = kX87DroppedByPrecision[(unsigned(u.made_control) >> 8) & 3];
    return d == kX87RoundsElsewhere ? -1 : int(d);
}

// To fail unless the register value (significand sig, sign and exponent
// sexp) is normal and finite: the integer bit set, the exponent neither 0
// nor all ones. temp is lost.
void X87RequireNormal(HostEmitter::Impl& g, const Xbyak::Reg64& sig, const Xbyak::Reg32& sexp, const Xbyak::Reg32& temp,
                      Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    g.bt(sig, 63);
    g.jnc(fail, CodeGenerator::T_NEAR);
    g.mov(temp, sexp);
    g.and_(temp, 0x7FFF);
    g.jz(fail, CodeGenerator::T_NEAR);
    g.cmp(temp, 0x7FFF);
    g.je(fail, CodeGenerator::T_NEAR);
}

// The same of two values at once (a in sig_a and sexp_a, b in sig_b and
// sexp_b): both integer bits set, and each exponent less one, taken modulo
// 8000h (0 wraps to 7FFFh), below 7FFEh. temp is lost.
void X87RequireNormalPair(HostEmitter::Impl& g, const Xbyak::Reg64& sig_a, const Xbyak::Reg32& sexp_a,
                          const Xbyak::Reg64& sig_b, const Xbyak::Reg32& sexp_b, const Xbyak::Reg64& temp,
                          Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    const Xbyak::Reg32 temp32(temp.getIdx());
    g.mov(temp, sig_a);
    g.and_(temp, sig_b);
    g.jns(fail, CodeGenerator::T_NEAR);
    for (const Xbyak::Reg32* sexp : {&sexp_a, &sexp_b}) {
        g.lea(temp32, g.ptr[sexp->cvt64() - 1]);
        g.and_(temp32, 0x7FFF);
        g.cmp(temp32, 0x7FFE);
        g.jae(fail, CodeGenerator::T_NEAR);
    }
}

// a (RDI significand, ESI sign and exponent) plus, times, less or taken
// from b (R10, ECX) by the routine's operation 0, 1, 4 or 5 (FADD, FMUL,
// FSUB, FSUBR), both normal and finite, as the routine computes them
// rounding to nearest at the precision the control word of the unit u names
// (X87ArithmeticControl has checked it): the result in RDI and ESI, the
// status bits it sets (PE, and C1 when rounded up) in R10D. Operands too far
// apart for a plain alignment, a difference that cancels every bit of the
// upper 64 and results whose exponent comes near either end of the range go
// to fail. RAX, RCX, RDX and R8 are lost; R9 and R11 are kept. The
// precision field comes from `precision` when X87ArithmeticControl kept it
// there, else from the unit's control word.
void X87ArithmeticCore(HostEmitter::Impl& g, const HostEmitter::X87Site& u, unsigned operation, Xbyak::Label& fail,
                       const Xbyak::Reg32* precision = nullptr) {
    using Xbyak::CodeGenerator;
    Spot normalized, done, subtract;
    const bool multiply = operation == 1;
    // A difference is a sum with the subtrahend's sign turned.
    if (operation == 4) g.xor_(g.ecx, 0x8000);
    if (operation == 5) g.xor_(g.esi, 0x8000);
    g.mov(g.r8d, g.esi);
    g.xor_(g.r8d, g.ecx);
    if (!multiply) {
        g.test(g.r8d, 0x8000);
        g.jnz(subtract, CodeGenerator::T_NEAR);
        g.mov(g.r8d, g.esi);
    }
    g.and_(g.r8d, 0x8000);  // the result's sign
    g.and_(g.esi, 0x7FFF);
    g.and_(g.ecx, 0x7FFF);
    if (multiply) {
        // RDX:RAX = the product, its top bit set after at most one shift.
        g.lea(g.esi, g.ptr[g.rsi + g.rcx - 0x3FFE]);
        g.mov(g.rax, g.rdi);
        g.mul(g.r10);
        g.bt(g.rdx, 63);
        g.jb(normalized);
        g.shld(g.rdx, g.rax, 1);
        g.shl(g.rax, 1);
        g.dec(g.esi);
    } else {
        // The larger exponent in ESI; b's significand shifted right by the
        // difference, the bits shifted out in RAX; RDX = the sum.
        Spot ordered;
        g.cmp(g.esi, g.ecx);
        g.jae(ordered);
        g.xchg(g.rdi, g.r10);
        g.xchg(g.esi, g.ecx);
        g.L(ordered);
        g.neg(g.ecx);
        g.add(g.ecx, g.esi);
        g.cmp(g.ecx, 63);
        g.ja(fail, CodeGenerator::T_NEAR);
        g.xor_(g.eax, g.eax);
        g.shrd(g.rax, g.r10, g.cl);
        g.shr(g.r10, g.cl);
        g.mov(g.rdx, g.rdi);
        g.add(g.rdx, g.r10);
        g.jae(normalized, CodeGenerator::T_NEAR);
        // The carry out: one place right, the lowest bit out kept sticky.
        g.mov(g.r10, g.rax);
        g.and_(g.r10d, 1);
        g.shr(g.rax, 1);
        g.or_(g.rax, g.r10);
        g.mov(g.r10, g.rdx);
        g.shl(g.r10, 63);
        g.or_(g.rax, g.r10);
        g.shr(g.rdx, 1);
        g.bts(g.rdx, 63);
        g.inc(g.esi);
        g.jmp(normalized, CodeGenerator::T_NEAR);
        // Unlike signs: the larger magnitude less the smaller, its sign the
        // result's. Equal ones give +0 (rounding to nearest), exactly.
        Spot larger, smaller;
        g.L(subtract);
        g.mov(g.eax, g.esi);
        g.and_(g.eax, 0x7FFF);
        g.mov(g.edx, g.ecx);
        g.and_(g.edx, 0x7FFF);
        g.cmp(g.eax, g.edx);
        g.ja(larger);
        g.jb(smaller);
        g.cmp(g.rdi, g.r10);
        g.ja(larger);
        g.jb(smaller);
        g.xor_(g.edx, g.edx);
        g.xor_(g.esi, g.esi);
        g.xor_(g.r8d, g.r8d);
        g.xor_(g.r10d, g.r10d);
        g.jmp(done, CodeGenerator::T_NEAR);
        g.L(smaller);
        g.xchg(g.rdi, g.r10);
        g.xchg(g.esi, g.ecx);
        g.L(larger);
        g.mov(g.r8d, g.esi);
        g.and_(g.r8d, 0x8000);
        g.and_(g.esi, 0x7FFF);
        g.and_(g.ecx, 0x7FFF);
        g.neg(g.ecx);
        g.add(g.ecx, g.esi);
        g.cmp(g.ecx, 63);
        g.ja(fail, CodeGenerator::T_NEAR);
        // RDX:RAX = a's significand less b's shifted right, exactly.
        g.xor_(g.eax, g.eax);
        g.shrd(g.rax, g.r10, g.cl);
        g.shr(g.r10, g.cl);
        g.mov(g.rdx, g.rdi);
        g.neg(g.rax);
        g.sbb(g.rdx, g.r10);
        // Normalised: the top bit of RDX set, the exponent down as far.
        g.bsr(g.rcx, g.rdx);
        g.jz(fail, CodeGenerator::T_NEAR);
        g.xor_(g.ecx, 63);
        g.shld(g.rdx, g.rax, g.cl);
        g.shl(g.rax, g.cl);
        g.sub(g.esi, g.ecx);
    }
    g.L(normalized);
    // An exponent of 1..7FFDh before rounding neither underflows nor
    // overflows, a carry out of the rounding included.
    g.lea(g.ecx, g.ptr[g.rsi - 1]);
    g.cmp(g.ecx, 0x7FFC);
    g.ja(fail, CodeGenerator::T_NEAR);
    // The precision: the exact value's exponent range is the same at each.
    const int guess = X87RoundingGuess(u);
    if (guess < 0) {
        X87RoundAtAnyPrecision(g, u, precision, done);
        g.L(done);
    } else {
        // The precision the block was made for rounds in line; another
        // count in the run record takes the general rounding, set aside.
        const auto general = std::make_shared<Xbyak::Label>(), rounded = std::make_shared<Xbyak::Label>();
        if (precision)
            g.cmp(*precision, guess);
        else
            g.cmp(g.word[g.run + u.run_top_offset + 2], guess);
        g.jne(*general, CodeGenerator::T_NEAR);
        if (guess)
            X87RoundShortBy(g, unsigned(guess), done);
        else
            X87RoundFull(g, done);
        g.L(done);
        g.L(*rounded);
        const bool kept_in_register = precision != nullptr;
        const Xbyak::Reg32 kept = precision ? *precision : g.r11d;
        g.cold_code.push_back([site = u, general, rounded, kept_in_register, kept](HostEmitter::Impl& c) {
            Spot any_done;
            c.L(*general);
            X87RoundAtAnyPrecision(c, site, kept_in_register ? &kept : nullptr, any_done);
            c.L(any_done);
            c.jmp(*rounded, CodeGenerator::T_NEAR);
        });
    }
    g.mov(g.rdi, g.rdx);
    g.or_(g.esi, g.r8d);
}

// To fail unless the register value (significand sig, sign and exponent
// sexp) is a zero or normal and finite. temp is lost.
void X87RequireOrdinary(HostEmitter::Impl& g, const Xbyak::Reg64& sig, const Xbyak::Reg32& sexp,
                        const Xbyak::Reg32& temp, Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    Spot nonzero, fine;
    g.mov(temp, sexp);
    g.and_(temp, 0x7FFF);
    g.jnz(nonzero);
    g.test(sig, sig);
    g.jnz(fail, CodeGenerator::T_NEAR);
    g.jmp(fine);
    g.L(nonzero);
    g.cmp(temp, 0x7FFF);
    g.je(fail, CodeGenerator::T_NEAR);
    g.bt(sig, 63);
    g.jnc(fail, CodeGenerator::T_NEAR);
    g.L(fine);
}

// a (RDI significand, ESI sign and exponent) compared with b (R10, ECX),
// each a zero or normal and finite, as the routine compares them: R10D =
// C3 (equal, zeros of either sign included) or C0 (less), else 0. RAX, RDX
// and R8 are lost.
void X87CompareCore(HostEmitter::Impl& g) {
    Spot equal, less, greater, same_sign, bigger, smaller, done;
    g.mov(g.eax, g.esi);
    g.and_(g.eax, 0x7FFF);
    g.mov(g.edx, g.ecx);
    g.and_(g.edx, 0x7FFF);
    g.mov(g.r8d, g.eax);
    g.or_(g.r8d, g.edx);
    g.jz(equal);
    g.mov(g.r8d, g.esi);
    g.xor_(g.r8d, g.ecx);
    g.test(g.r8d, 0x8000);
    g.jz(same_sign);
    g.test(g.esi, 0x8000);
    g.jnz(less);
    g.jmp(greater);
    // Of one sign: by magnitude, exponent first.
    g.L(same_sign);
    g.cmp(g.eax, g.edx);
    g.ja(bigger);
    g.jb(smaller);
    g.cmp(g.rdi, g.r10);
    g.ja(bigger);
    g.jb(smaller);
    g.L(equal);
    g.mov(g.r10d, 0x4000);
    g.jmp(done);
    g.L(bigger);
    g.test(g.esi, 0x8000);
    g.jnz(less);
    g.jmp(greater);
    g.L(smaller);
    g.test(g.esi, 0x8000);
    g.jz(less);
    g.L(greater);
    g.xor_(g.r10d, g.r10d);
    g.jmp(done);
    g.L(less);
    g.mov(g.r10d, 0x0100);
    g.L(done);
}

// FADD, FMUL, FSUB and FSUBR of registers where an operand is a zero and the
// other a zero or normal and finite, from the integer path's operands (a:
// RDI, ESI; b: R10, ECX) and the precision field in R11D, as the routine
// computes them rounding to nearest: a product is the zero of the signs'
// xor, exactly; a sum of two zeros is -0 only when both are; a zero and a
// value give the value rounded to the precision (an exponent up to 7FFDh,
// which rounding cannot carry out of range). The result in RDI and ESI, PE
// and C1 in R10D, then to computed; anything else goes to host. Reached
// only where the operands are not both normal, so it costs the commoner
// case nothing.
void X87ZeroArithmetic(HostEmitter::Impl& g, const HostEmitter::X87Site& u, unsigned operation, Xbyak::Label& host,
                       Xbyak::Label& computed) {
    using Xbyak::CodeGenerator;
    X87RequireOrdinary(g, g.rdi, g.esi, g.r9d, host);
    X87RequireOrdinary(g, g.r10, g.ecx, g.r9d, host);
    if (operation == 1) {
        g.xor_(g.esi, g.ecx);
        g.and_(g.esi, 0x8000);
        g.xor_(g.edi, g.edi);
        g.xor_(g.r10d, g.r10d);
        g.jmp(computed, CodeGenerator::T_NEAR);
        return;
    }
    // A difference is a sum with the subtrahend's sign turned.
    if (operation == 4) g.xor_(g.ecx, 0x8000);
    if (operation == 5) g.xor_(g.esi, 0x8000);
    Spot a_zero, zeros, round, done;
    // RDX = the value's significand, ESI its sign and exponent.
    g.test(g.rdi, g.rdi);
    g.jz(a_zero);
    g.mov(g.rdx, g.rdi);
    g.jmp(round);
    g.L(a_zero);
    g.test(g.r10, g.r10);
    g.jz(zeros);
    g.mov(g.rdx, g.r10);
    g.mov(g.esi, g.ecx);
    g.jmp(round);
    g.L(zeros);
    g.and_(g.esi, g.ecx);
    g.xor_(g.edi, g.edi);
    g.xor_(g.r10d, g.r10d);
    g.jmp(computed, CodeGenerator::T_NEAR);
    g.L(round);
    g.mov(g.r8d, g.esi);
    g.and_(g.r8d, 0x8000);
    g.and_(g.esi, 0x7FFF);
    g.cmp(g.esi, 0x7FFD);
    g.ja(host, CodeGenerator::T_NEAR);
    // Nothing below the value's 64 bits; at 64 bits of precision it is exact.
    g.xor_(g.eax, g.eax);
    g.xor_(g.r10d, g.r10d);
    X87DroppedBits(g, u, &g.r11d, done);
    X87RoundShort(g, done);
    g.L(done);
    g.mov(g.rdi, g.rdx);
    g.or_(g.esi, g.r8d);
    g.jmp(computed, CodeGenerator::T_NEAR);
}

// The register arithmetic: ST(dest) = ST(dest) op ST(src) as the routine
// does it (HostEmitter::X87Move), from the unit checks on.

// Whether a register form's fast path changes the tag word: all but the
// arithmetic, comparisons, FPREM and FSCALE that do not pop (whose fast
// paths leave the tag word as they found it, not stored again).
bool X87ChangesTags(const HostEmitter::X87Site& s) {
    switch (s.move) {
        case HostEmitter::kX87Arithmetic:
        case HostEmitter::kX87Unary: return s.pop;
        case HostEmitter::kX87Compare:
        case HostEmitter::kX87Test: return s.pops != 0;
        case HostEmitter::kX87Remainder:
        case HostEmitter::kX87Scale:
        case HostEmitter::kX87StatusToAx:
        case HostEmitter::kX87Wait:
        case HostEmitter::kX87Sign: return false;
        // FXCH: its fast path has both registers in use, whose tags stay.
        case HostEmitter::kX87Exchange: return false;
        default: return true;
    }
}

// Whether a register form's pops mark their registers empty in the unit's
// tag word in place (registers the block knows): the form neither loads
// nor stores the tag word whole.
bool X87PopsInPlace(const HostEmitter::X87Site& s) {
    const bool pops = ((s.move == HostEmitter::kX87Arithmetic || s.move == HostEmitter::kX87Unary) && s.pop) ||
                      ((s.move == HostEmitter::kX87Compare || s.move == HostEmitter::kX87Test) && s.pops);
    return pops && X87KnownPhysical(s, 0) >= 0;
}

// The register arithmetic and comparisons on the host's unit, from EAX the
// status word and RDX the unit on (the forms the integer paths leave, or
// all of a form without one): R10D the status bits the result sets (C1 and
// PE, or the condition codes), RDI and ESI the result.
void X87RegisterOnTheUnit(HostEmitter::Impl& g, const HostEmitter::X87Site& s, Xbyak::Label& fail) {
    const bool compare = s.move == HostEmitter::kX87Compare;
    const bool single = s.move == HostEmitter::kX87Unary || s.move == HostEmitter::kX87Test;
    const bool compares = compare || s.move == HostEmitter::kX87Test;
    const unsigned dest = s.to_other ? s.index : 0, src = s.to_other ? 0 : s.index;
    const uint32_t sig = s.registers;
    if (!compares) X87HostControl(g, s.control, g.esi, g.edi, s.host_modrm == 0xFC, fail);
    // R10 = ST(src)'s register, R11 = ST(dest)'s.
    if (!single) X87RegisterOf(g, s, src, g.r10);
    X87RegisterOf(g, s, dest, g.r11);
    // ST(0) = a (the destination), ST(1) = b.
    const auto push = [&] {
        if (!single) X87Tword(g, 5, g.r10, int32_t(sig));
        X87Tword(g, 5, g.r11, int32_t(sig));
    };
    if (compares) {
        X87HostCompare(
            g,
            [&] {
                push();
                g.db(compare ? (s.unordered ? 0xDD : 0xD8) : 0xD9);
                g.db(compare ? (s.unordered ? 0xE1 : 0xD1) : 0xE4);
            },
            compare ? 2 : 1);
        X87HostCompared(g, fail);
    } else {
        X87HostCompute(
            g,
            [&] {
                push();
                if (s.move == HostEmitter::kX87Unary) {
                    g.db(0xD9);
                    g.db(s.host_modrm);
                } else {
                    g.db(0xD8);
                    g.db(uint8_t(0xC1 | (s.operation << 3)));
                }
            },
            [&](int disp) {
                X87Tword(g, 7, g.rsp, disp);
                if (!single) g.fstp(g.st0);
            },
            s.host_modrm == 0xFC, s.host_words, fail);
    }
}

// The register arithmetic and comparisons (see HostEmitter::X87Site), from
// the unit checks on: EAX the status word. The forms with an integer path
// (FADD, FMUL, FSUB and FSUBR, the comparisons) run it straight on; what it
// leaves (zeros, then the host's unit) is cold code, set aside.
void X87RegisterArithmetic(HostEmitter::Impl& g, const HostEmitter::X87Site& s, Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    const bool compare = s.move == HostEmitter::kX87Compare;
    const bool single = s.move == HostEmitter::kX87Unary || s.move == HostEmitter::kX87Test;
    const unsigned dest = s.to_other ? s.index : 0, src = s.to_other ? 0 : s.index;
    const uint32_t sig = s.registers, exp = s.registers + 8;
    // R9D = the physical register of ST(k).
    const auto physical = [&](unsigned k) { X87PhysicalOf(g, s, k); };
    if (!s.tags_checked) {
        if (!single) {
            physical(src);
            X87TestEmpty(g, g.edi);
            g.je(fail, CodeGenerator::T_NEAR);
        }
        physical(dest);
        X87TestEmpty(g, g.edi);
        g.je(fail, CodeGenerator::T_NEAR);
    }
    // The integer paths' operands: R10 = ST(src)'s significand, ECX = its
    // sign and exponent; RDI and ESI the same of ST(dest).
    const auto load_source = [&] {
        if (const int known = X87KnownPhysical(s, src); known >= 0) {
            g.mov(g.r10, g.qword[g.rdx + sig + 16 * known]);
            g.movzx(g.ecx, g.word[g.rdx + exp + 16 * known]);
            return;
        }
        physical(src);
        X87Address(g, g.rdi);
        g.mov(g.r10, g.qword[g.rdi + sig]);
        g.movzx(g.ecx, g.word[g.rdi + exp]);
    };
    const auto load_destination = [&] {
        if (const int known = X87KnownPhysical(s, dest); known >= 0) {
            g.movzx(g.esi, g.word[g.rdx + exp + 16 * known]);
            g.mov(g.rdi, g.qword[g.rdx + sig + 16 * known]);
            return;
        }
        physical(dest);
        X87Address(g, g.rdi);
        g.movzx(g.esi, g.word[g.rdi + exp]);
        g.mov(g.rdi, g.qword[g.rdi + sig]);
    };
    // FADD, FMUL, FSUB and FSUBR first in integer code; whatever that leaves goes on
    // to the host's unit.
    const bool integer =
        s.move == HostEmitter::kX87Arithmetic && (s.operation <= 1 || s.operation == 4 || s.operation == 5);
    const bool compares = compare || s.move == HostEmitter::kX87Test;
    if (!integer && !compares) {
        X87RegisterOnTheUnit(g, s, fail);
    } else {
        // Labels the cold code set aside below still jumps to.
        const auto host = std::make_shared<Xbyak::Label>(), computed = std::make_shared<Xbyak::Label>(),
                   unusual = std::make_shared<Xbyak::Label>();
        if (integer) {
            // R11D = the precision field; R9D is free once the operands are
            // loaded (the result's register is named again below).
            X87KeptRounding(g, s, g.ecx, *host, &g.r11d);
            load_source();
            load_destination();
            X87RequireNormalPair(g, g.rdi, g.esi, g.r10, g.ecx, g.r9, *unusual);
            X87ArithmeticCore(g, s, s.operation, *host, &g.r11d);
        } else {
            // Zeros and normal values compare in integer code (FTST with +0);
            // anything else on the host's unit.
            if (single) {
                g.xor_(g.r10d, g.r10d);
                g.xor_(g.ecx, g.ecx);
            } else {
                load_source();
            }
            load_destination();
            X87RequireOrdinary(g, g.rdi, g.esi, g.r11d, *host);
            X87RequireOrdinary(g, g.r10, g.ecx, g.r11d, *host);
            X87CompareCore(g);
        }
        g.L(*computed);
        const std::shared_ptr<Xbyak::Label> slow = g.slow_path;
        g.cold_code.push_back([site = s, integer, host, computed, unusual, slow](HostEmitter::Impl& c) {
            if (integer) {
                c.L(*unusual);
                X87ZeroArithmetic(c, site, site.operation, *host, *computed);
            }
            c.L(*host);
            c.mov(c.rdx, c.qword[c.cpu + site.fpu]);
            c.movzx(c.eax, c.word[c.rdx + site.status]);
            X87RegisterOnTheUnit(c, site, *slow);
            c.jmp(*computed, CodeGenerator::T_NEAR);
        });
    }
    // The unit and its status word again, and the tag word where a pop
    // changes it (HostEmitter::X87Register stores it only then).
    g.mov(g.rdx, g.qword[g.cpu + s.fpu]);
    g.movzx(g.eax, g.word[g.rdx + s.status]);
    const bool in_place = X87PopsInPlace(s);
    if (X87ChangesTags(s) && !in_place) g.movzx(g.r8d, g.word[g.rdx + s.tag]);
    if (compares) {
        g.and_(g.eax, ~0x4700u);  // C0-C3
        g.or_(g.eax, g.r10d);
        for (unsigned k = 0; k < s.pops; ++k) X87Pop(g, s, g.edi, k, in_place);
        return;
    }
    if (const int known = X87KnownPhysical(s, dest); known >= 0) {
        g.mov(g.qword[g.rdx + sig + 16 * known], g.rdi);
        g.mov(g.word[g.rdx + exp + 16 * known], g.si);
    } else {
        X87RegisterOf(g, s, dest, g.rcx);
        g.mov(g.qword[g.rcx + sig], g.rdi);
        g.mov(g.word[g.rcx + exp], g.si);
    }
    g.and_(g.eax, ~0x0200u);  // C1
    g.or_(g.eax, g.r10d);
    if (s.pop) X87Pop(g, s, g.edi, 0, in_place);
}

}  // namespace

namespace {

// FPREM and FSCALE of ST(0) (its register at RDI) with ST(1) (at R11), both
// normal and finite, in integer code: the results are exact, so neither the
// precision nor the rounding control matters. ESI, R9, R10 and R11 are
// lost, and RAX and RDX, which the caller loads again; ECX = the condition
// codes FPREM sets from its quotient. FPREM reduces completely (C2 clear)
// only while the exponents lie less than 64 apart, and a remainder below
// the normal range would be denormalised: the routine's. FSCALE by 2^16
// places or more, or out of the normal range, is the routine's too.
void X87RemainderOrScale(HostEmitter::Impl& g, const HostEmitter::X87Site& s, Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    const uint32_t sig = s.registers, exp = s.registers + 8;
    Xbyak::Label kept, done;
    g.mov(g.r10, g.qword[g.rdi + sig]);
    g.movzx(g.esi, g.word[g.rdi + exp]);
    g.mov(g.r9, g.qword[g.r11 + sig]);
    g.movzx(g.r11d, g.word[g.r11 + exp]);
    X87RequireNormal(g, g.r10, g.esi, g.ecx, fail);
    X87RequireNormal(g, g.r9, g.r11d, g.ecx, fail);
    if (s.move == HostEmitter::kX87Remainder) {
        // ECX = d, the exponents' difference; below 0 the quotient is 0
        // and ST(0) stays.
        Spot zero;
        g.and_(g.r11d, 0x7FFF);
        g.mov(g.ecx, g.esi);
        g.and_(g.ecx, 0x7FFF);
        g.sub(g.ecx, g.r11d);
        g.js(kept, CodeGenerator::T_NEAR);
        g.cmp(g.ecx, 63);
        g.ja(fail, CodeGenerator::T_NEAR);
        // RDX:RAX = ST(0)'s significand moved d places up, whose quotient
        // by ST(1)'s fits 64 bits (the upper half is below the divisor):
        // RAX = the quotient, RDX = the remainder in units of ST(1)'s
        // last place.
        g.mov(g.rax, g.r10);
        g.xor_(g.edx, g.edx);
        g.shld(g.rdx, g.rax, g.cl);
        g.shl(g.rax, g.cl);
        g.div(g.r9);
        // R9D = C1, C3 and C0: the quotient's bits 0, 1 and 2.
        g.mov(g.r9d, g.eax);
        g.and_(g.r9d, 1);
        g.shl(g.r9d, 9);
        g.mov(g.ecx, g.eax);
        g.and_(g.ecx, 2);
        g.shl(g.ecx, 13);
        g.or_(g.r9d, g.ecx);
        g.and_(g.eax, 4);
        g.shl(g.eax, 6);
        g.or_(g.r9d, g.eax);
        // The remainder normalised; a zero keeps ST(0)'s sign.
        g.and_(g.esi, 0x8000);
        g.test(g.rdx, g.rdx);
        g.jz(zero);
        g.bsr(g.rcx, g.rdx);
        g.xor_(g.ecx, 63);
        g.sub(g.r11d, g.ecx);
        g.jle(fail, CodeGenerator::T_NEAR);
        g.or_(g.esi, g.r11d);
        g.shl(g.rdx, g.cl);
        g.L(zero);
        g.mov(g.qword[g.rdi + sig], g.rdx);
        g.mov(g.word[g.rdi + exp], g.si);
        g.mov(g.ecx, g.r9d);
        g.jmp(done, CodeGenerator::T_NEAR);
    } else {
        // ST(1) below 1 in magnitude scales by nothing; otherwise by its
        // integer part, truncated (R9).
        Spot positive;
        g.mov(g.eax, g.r11d);
        g.and_(g.eax, 0x7FFF);
        g.cmp(g.eax, 0x3FFF);
        g.jb(kept, CodeGenerator::T_NEAR);
        g.cmp(g.eax, 0x3FFF + 15);
        g.ja(fail, CodeGenerator::T_NEAR);
        g.mov(g.ecx, 0x3FFF + 63);
        g.sub(g.ecx, g.eax);
        g.shr(g.r9, g.cl);
        g.test(g.r11d, 0x8000);
        g.jz(positive);
        g.neg(g.r9d);
        g.L(positive);
        // The exponent moved, within the normal range.
        g.mov(g.eax, g.esi);
        g.and_(g.eax, 0x7FFF);
        g.add(g.eax, g.r9d);
        g.lea(g.ecx, g.ptr[g.rax - 1]);
        g.cmp(g.ecx, 0x7FFD);
        g.ja(fail, CodeGenerator::T_NEAR);
        g.and_(g.esi, 0x8000);
        g.or_(g.esi, g.eax);
        g.mov(g.word[g.rdi + exp], g.si);
    }
    g.L(kept);
    g.xor_(g.ecx, g.ecx);
    g.L(done);
}

}  // namespace

void HostEmitter::X87Register(const X87Site& s) {
    Impl& g = impl_->Flushed();
    using Xbyak::CodeGenerator;
    g.slow_path = std::make_shared<Xbyak::Label>();
    Xbyak::Label& fail = *g.slow_path;
    const bool arithmetic = s.move == kX87Arithmetic || s.move == kX87Compare || s.move == kX87Unary ||
                            s.move == kX87Test || s.move == kX87Remainder || s.move == kX87Scale;
    // The arithmetic computed in integer code (FADD, FMUL, FSUB, FSUBR, the
    // comparisons, FPREM and FSCALE) reads the status word again after its
    // computation, and in a run whose start checked the tags reads no tag
    // before it reads the tag word again for a pop: in such a run, whose
    // members know TOP without the status word, neither is loaded first.
    const bool reloads = (s.move == kX87Arithmetic && (s.operation <= 1 || s.operation == 4 || s.operation == 5)) ||
                         s.move == kX87Compare || s.move == kX87Test || s.move == kX87Remainder || s.move == kX87Scale;
    const bool lean = reloads && s.unit_checked && s.run_top >= 0;
    // RDX = the unit, EAX = its status word, ESI = TOP, R8D = the tag word.
    X87UnitChecks(g, s, fail, s.unit_checked, !lean);
    // The register last named by `physical` when the block knows it.
    int known = -1;
    // The arithmetic finds its own registers; FNSTSW AX and WAIT need
    // neither TOP nor the tags.
    const bool own_registers =
        s.move == kX87Arithmetic || s.move == kX87Compare || s.move == kX87Unary || s.move == kX87Test;
    const bool no_registers = s.move == kX87StatusToAx || s.move == kX87Wait;
    // TOP as the form leaves it where the block knows it (else in ESI).
    int end_top = X87KnownPhysical(s, 0);
    if (own_registers || no_registers || end_top >= 0) {
        // (ESI is not read.)
    } else {
        if (s.run_top >= 0) {
            g.mov(g.esi, g.dword[g.run + s.run_top_offset]);
            if (s.run_top) g.add(g.esi, s.run_top);
        } else {
            g.mov(g.esi, g.eax);
            g.shr(g.esi, 11);
        }
        g.and_(g.esi, 7);
    }
    if (!(lean && s.tags_checked) && !(s.move == kX87Exchange && s.tags_checked) && !no_registers)
        g.movzx(g.r8d, g.word[g.rdx + s.tag]);
    // R9D = the physical register of ST(k); ZF set when its tag is empty.
    const auto physical = [&](unsigned k) {
        known = X87KnownPhysical(s, k);
        if (known >= 0) {
            // (Only a tag test reads it then.)
            if (!s.tags_checked) g.mov(g.r9d, known);
            return;
        }
        g.lea(g.r9d, g.ptr[g.rsi + k]);
        g.and_(g.r9d, 7);
    };
    // To fail when ST(k)'s register (R9D) is empty, or when it is not
    // (an empty one wanted); nothing when the run's start checked the tags.
    const auto need = [&](bool empty) {
        if (s.tags_checked) return;
        X87TestEmpty(g, g.r10d);
        if (empty)
            g.jne(fail, CodeGenerator::T_NEAR);
        else
            g.je(fail, CodeGenerator::T_NEAR);
    };
    const auto address = [&](const Xbyak::Reg64& to) {
        if (known >= 0)
            g.lea(to, g.ptr[g.rdx + 16 * known]);
        else
            X87Address(g, to);
    };
    const auto set_tag = [&](bool empty) { X87SetTag(g, g.r10d, empty, known); };
    const uint32_t sig = s.registers, exp = s.registers + 8;
    switch (s.move) {
        case kX87Arithmetic:
        case kX87Compare:
        case kX87Unary:
        case kX87Test: X87RegisterArithmetic(g, s, fail); break;
        case kX87Remainder:
        case kX87Scale:
            physical(1);
            need(false);
            address(g.r11);
            physical(0);
            need(false);
            address(g.rdi);
            X87RemainderOrScale(g, s, fail);
            g.mov(g.rdx, g.qword[g.cpu + s.fpu]);
            g.movzx(g.eax, g.word[g.rdx + s.status]);
            // FPREM: C0-C3 from the quotient (C2 clear: complete); FSCALE: C1 clear.
            g.and_(g.eax, s.move == kX87Remainder ? ~0x4700u : ~0x0200u);
            g.or_(g.eax, g.ecx);
            break;
        case kX87StatusToAx:
            // A control instruction: the pointers stay.
            g.mov(g.word[g.cpu + s.ax], g.ax);
            return;
        case kX87Wait: return;
        case kX87Sign:
            physical(0);
            need(false);
            address(g.rdi);
            if (s.to_other)
                g.and_(g.word[g.rdi + exp], 0x7FFF);
            else
                g.btc(g.word[g.rdi + exp], 15);  // (the encoder takes no word immediate of 8000h)
            break;
        case kX87Load:
        case kX87LoadConstant:
            physical(7);
            need(true);
            if (s.move == kX87Load) {
                physical(s.index);
                need(false);
                address(g.rdi);
                g.mov(g.r10, g.qword[g.rdi + sig]);
                g.movzx(g.r11d, g.word[g.rdi + exp]);
            } else {
                g.mov(g.r10, s.significand);
                g.mov(g.r11d, uint32_t(s.exponent));
            }
            physical(7);
            address(g.rdi);
            g.mov(g.qword[g.rdi + sig], g.r10);
            g.mov(g.word[g.rdi + exp], g.r11w);
            set_tag(false);
            if (known >= 0)
                end_top = known;
            else
                g.mov(g.esi, g.r9d);
            break;
        case kX87Exchange:
            physical(0);
            need(false);
            address(g.rdi);
            physical(s.index);
            need(false);
            address(g.r9);
            g.mov(g.r10, g.qword[g.rdi + sig]);
            g.mov(g.r11, g.qword[g.r9 + sig]);
            g.mov(g.qword[g.rdi + sig], g.r11);
            g.mov(g.qword[g.r9 + sig], g.r10);
            g.movzx(g.r10d, g.word[g.rdi + exp]);
            g.movzx(g.r11d, g.word[g.r9 + exp]);
            g.mov(g.word[g.rdi + exp], g.r11w);
            g.mov(g.word[g.r9 + exp], g.r10w);
            break;
        case kX87Store:
        case kX87StorePop:
            physical(0);
            need(false);
            address(g.rdi);
            g.mov(g.r10, g.qword[g.rdi + sig]);
            g.movzx(g.r11d, g.word[g.rdi + exp]);
            physical(s.index);
            address(g.rcx);
            g.mov(g.qword[g.rcx + sig], g.r10);
            g.mov(g.word[g.rcx + exp], g.r11w);
            set_tag(false);
            if (s.move == kX87StorePop) {
                physical(0);
                set_tag(true);
                physical(1);
                if (known >= 0)
                    end_top = known;
                else
                    g.mov(g.esi, g.r9d);
            }
            break;
    }
    X87PrecisionCycles(g, s, g.ecx);
    if (X87ChangesTags(s) && !X87PopsInPlace(s)) g.mov(g.word[g.rdx + s.tag], g.r8w);
    if (s.move == kX87Exchange) {
        g.and_(g.eax, ~0x0200u);  // C1 (TOP stays)
    } else if (!arithmetic) {
        g.and_(g.eax, ~0x3A00u);  // C1 and TOP
        if (end_top >= 0) {
            g.or_(g.eax, uint32_t(end_top) << 11);
        } else {
            g.shl(g.esi, 11);
            g.or_(g.eax, g.esi);
        }
    }
    g.mov(g.word[g.rdx + s.status], g.ax);
    g.mov(g.word[g.rdx + s.last_opcode], s.opcode_word);
    g.mov(g.dword[g.rdx + s.ip], g.at);
    X87InstructionSelector(g, s);
}

namespace {

// The memory forms from the operand's host memory on: R10 = that memory,
// R11D = the operand's offset (kept for the operand pointer), RDX = the
// unit, EAX = its status word and R8D = its tag word, both as the form
// leaves them for HostEmitter::X87Memory to store.

// RDI, ESI = ST(0), RCX its address; an empty ST(0) goes to fail.
void X87LoadTop(HostEmitter::Impl& g, const HostEmitter::X87Site& u, Xbyak::Label& fail) {
    X87PhysicalOf(g, u, 0);
    X87FailOnTag(g, u, false, fail);
    X87AddressOf(g, u, 0, g.rcx);
    g.mov(g.rdi, g.qword[g.rcx + u.registers]);
    g.movzx(g.esi, g.word[g.rcx + u.registers + 8]);
}

// FLDCW.
void X87MemoryLoadControl(HostEmitter::Impl& g, const HostEmitter::X87MemorySite& s, Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    const HostEmitter::X87Site& u = s.unit;
    // ECX = the control word as the unit keeps it; a pending exception
    // it unmasks sets the error summary: the routine's.
    g.movzx(g.ecx, g.word[g.r10]);
    g.and_(g.ecx, 0x1F3F);
    g.or_(g.ecx, 0x40);
    g.mov(g.edi, g.ecx);
    g.not_(g.edi);
    g.and_(g.edi, g.eax);
    g.test(g.edi, 0x3F);
    g.jnz(fail, CodeGenerator::T_NEAR);
    g.mov(g.word[g.rdx + s.control], g.cx);
    g.and_(g.eax, ~0x8080u);
    g.mov(g.word[g.rdx + u.status], g.ax);
}

// An m32 or m64 real (at R10) widened to the unit's form for the integer
// paths: R10 = its significand with the integer bit, ECX = its sign and
// exponent. Infinities and NaNs go to `host`; a zero exponent field (a zero
// or a denormal) goes to `zero`, with R10 the raw operand and ECX shifted
// down by the fraction's width, or to `host` where there is none.
void X87WidenReal(HostEmitter::Impl& g, bool double_operand, Spot* zero, Xbyak::Label& host) {
    using Xbyak::CodeGenerator;
    const unsigned fraction = double_operand ? 52 : 23, field = double_operand ? 0x7FF : 0xFF;
    if (double_operand)
        g.mov(g.r10, g.qword[g.r10]);
    else
        g.mov(g.r10d, g.dword[g.r10]);
    g.mov(g.rcx, g.r10);
    g.shr(g.rcx, fraction);
    g.mov(g.r8d, g.ecx);
    g.and_(g.r8d, field);
    if (zero)
        g.jz(*zero);
    else
        g.jz(host, CodeGenerator::T_NEAR);
    g.cmp(g.r8d, field);
    g.je(host, CodeGenerator::T_NEAR);
    g.add(g.r8d, double_operand ? 15360 : 16256);
    g.and_(g.ecx, field + 1);
    g.shl(g.ecx, double_operand ? 4 : 7);
    g.or_(g.ecx, g.r8d);
    g.shl(g.r10, 63 - fraction);
    g.bts(g.r10, 63);
}

// The same of a zero or a normal finite operand: a zero's R10 = 0, ECX =
// its sign; a denormal goes to `host` too.
void X87WidenOrdinary(HostEmitter::Impl& g, bool double_operand, Xbyak::Label& host) {
    using Xbyak::CodeGenerator;
    Spot zero, have;
    X87WidenReal(g, double_operand, &zero, host);
    const unsigned fraction = double_operand ? 52 : 23, field = double_operand ? 0x7FF : 0xFF;
    g.jmp(have);
    g.L(zero);
    g.mov(g.rdx, g.r10);
    g.shl(g.rdx, 64 - fraction);
    g.jnz(host, CodeGenerator::T_NEAR);
    g.and_(g.ecx, field + 1);
    g.shl(g.ecx, double_operand ? 4 : 7);
    g.xor_(g.r10d, g.r10d);
    g.L(have);
}

// Where an integer path gives up: R10 back from the stack, and EAX, R8D and
// ST(0)'s register as the host's unit path expects them.
void X87BackToTheUnit(HostEmitter::Impl& g, const HostEmitter::X87Site& u, Xbyak::Label& host) {
    g.L(host);
    g.pop(g.r10);
    g.mov(g.rdx, g.qword[g.cpu + u.fpu]);
    g.movzx(g.eax, g.word[g.rdx + u.status]);
    g.movzx(g.r8d, g.word[g.rdx + u.tag]);
    X87PhysicalOf(g, u, 0);
}

// The arithmetic and comparisons of ST(0) with the operand (at R10) on the
// host's unit, from RDX the unit and EAX its status word on: R10D the status
// bits the result sets, RDI and ESI the result.
void X87MemoryOnTheUnit(HostEmitter::Impl& g, const HostEmitter::X87MemorySite& s, Xbyak::Label& fail) {
    const HostEmitter::X87Site& u = s.unit;
    const uint32_t sig = u.registers;
    // The host runs the guest's own instruction on the operand's memory
    // (a comparison without its pop).
    const bool compare = s.reg == 2 || s.reg == 3;
    if (!compare) X87HostControl(g, s.control, g.esi, g.edi, false, fail);
    X87AddressOf(g, u, 0, g.rcx);
    g.mov(g.r9, g.rcx);  // ST(0)'s register, kept through the frame
    const auto compute = [&] {
        X87Tword(g, 5, g.r9, int32_t(sig));
        X87AtR10(g, s.opcode, compare ? 2 : s.reg);
    };
    if (compare) {
        X87HostCompare(g, compute, 1);
        X87HostCompared(g, fail);
    } else {
        X87HostCompute(
            g, compute, [&](int disp) { X87Tword(g, 7, g.rsp, disp); }, false, u.host_words, fail);
    }
}

// The arithmetic and comparisons of ST(0) with the operand. Those of an m32
// or m64 real run an integer path straight on; what it leaves (the host's
// unit) is cold code, set aside.
void X87MemoryOperate(HostEmitter::Impl& g, const HostEmitter::X87MemorySite& s, Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    const HostEmitter::X87Site& u = s.unit;
    const bool double_operand = s.move == HostEmitter::kX87OperateDouble;
    const uint32_t sig = u.registers, exp = u.registers + 8;
    const bool compare = s.reg == 2 || s.reg == 3;
    X87PhysicalOf(g, u, 0);
    X87FailOnTag(g, u, false, fail);
    // FADD, FMUL, FSUB and FSUBR of a real first in integer code (R10 kept on the
    // stack); whatever that leaves goes on to the host's unit.
    const bool integer = (s.reg <= 1 || s.reg == 4 || s.reg == 5) &&
                         (s.move == HostEmitter::kX87OperateSingle || s.move == HostEmitter::kX87OperateDouble);
    // Comparisons with an m32 or m64 real, both zeros or normal and finite,
    // in integer code too (R10 kept on the stack).
    const bool integer_compare =
        compare && (s.move == HostEmitter::kX87OperateSingle || s.move == HostEmitter::kX87OperateDouble);
    if (!integer && !integer_compare) {
        X87MemoryOnTheUnit(g, s, fail);
    } else {
        // Labels the cold code set aside below still jumps to.
        const auto host = std::make_shared<Xbyak::Label>(), computed = std::make_shared<Xbyak::Label>();
        g.push(g.r10);
        if (integer) {
            X87KeptRounding(g, u, g.ecx, *host);
            X87AddressOf(g, u, 0, g.rcx);
            g.mov(g.rdi, g.qword[g.rcx + sig]);
            g.movzx(g.esi, g.word[g.rcx + exp]);
            X87RequireNormal(g, g.rdi, g.esi, g.r8d, *host);
            // The operand, normal and finite, widened: R10 = its significand,
            // ECX = its sign and exponent.
            X87WidenReal(g, double_operand, nullptr, *host);
            X87ArithmeticCore(g, s.unit, s.reg, *host);
        } else {
            X87AddressOf(g, u, 0, g.rcx);
            g.mov(g.rdi, g.qword[g.rcx + sig]);
            g.movzx(g.esi, g.word[g.rcx + exp]);
            X87RequireOrdinary(g, g.rdi, g.esi, g.r8d, *host);
            X87WidenOrdinary(g, double_operand, *host);
            X87CompareCore(g);
        }
        g.add(g.rsp, 8);
        g.L(*computed);
        const std::shared_ptr<Xbyak::Label> slow = g.slow_path;
        g.cold_code.push_back([site = s, host, computed, slow](HostEmitter::Impl& c) {
            X87BackToTheUnit(c, site.unit, *host);
            X87MemoryOnTheUnit(c, site, *slow);
            c.jmp(*computed, CodeGenerator::T_NEAR);
        });
    }
    g.mov(g.rdx, g.qword[g.cpu + u.fpu]);
    g.movzx(g.eax, g.word[g.rdx + u.status]);
    g.movzx(g.r8d, g.word[g.rdx + u.tag]);
    if (compare) {
        g.and_(g.eax, ~0x4700u);  // C0-C3
        g.or_(g.eax, g.r10d);
        if (s.pop) X87Pop(g, u, g.edi);
    } else {
        X87PhysicalOf(g, u, 0);
        X87AddressOf(g, u, 0, g.rcx);
        g.mov(g.qword[g.rcx + sig], g.rdi);
        g.mov(g.word[g.rcx + exp], g.si);
        g.and_(g.eax, ~0x0200u);  // C1
        g.or_(g.eax, g.r10d);
    }
}

// FIST and FISTP.
void X87MemoryStoreInteger(HostEmitter::Impl& g, const HostEmitter::X87MemorySite& s, Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    const HostEmitter::X87Site& u = s.unit;
    const uint32_t sig = u.registers;
    // FIST, FISTP: a zero or a normal value well inside the integer's range
    // rounded in integer code under the guest's rounding control, anything
    // else rounded by the host into the frame, then stored; R10 keeps the
    // host address.
    Spot host, small, split, decided, up, positive, rounded, stored;
    X87PhysicalOf(g, u, 0);
    X87FailOnTag(g, u, false, fail);
    // RDI = the significand, ESI = the sign and exponent; R9D = the
    // rounding control (PE unmasked or the reserved precision are the host
    // path's to refuse).
    X87AddressOf(g, u, 0, g.rcx);
    g.mov(g.rdi, g.qword[g.rcx + sig]);
    g.movzx(g.esi, g.word[g.rcx + sig + 8]);
    g.movzx(g.r9d, g.word[g.rdx + s.control]);
    g.test(g.r9d, 0x20);
    g.jz(host, CodeGenerator::T_NEAR);
    g.mov(g.ecx, g.r9d);
    g.and_(g.ecx, 0x0300);
    g.cmp(g.ecx, 0x0100);
    g.je(host, CodeGenerator::T_NEAR);
    g.and_(g.r9d, 0x0C00);
    // EAX = the exponent less the bias; EDX = PE and C1 as the routine sets
    // them.
    g.xor_(g.edx, g.edx);
    g.mov(g.eax, g.esi);
    g.and_(g.eax, 0x7FFF);
    g.jnz(split);
    // A zero stores 0 exactly; a denormal is the host's.
    g.test(g.rdi, g.rdi);
    g.jz(stored, CodeGenerator::T_NEAR);
    g.jmp(host, CodeGenerator::T_NEAR);
    g.L(split);
    g.bt(g.rdi, 63);
    g.jae(host, CodeGenerator::T_NEAR);
    g.sub(g.eax, 16383);
    g.jl(small);
    g.cmp(g.eax, int(s.bytes * 8 - 2));
    g.jg(host, CodeGenerator::T_NEAR);
    // R8 = the fraction's bits from its top (half a unit at bit 63), RDI =
    // the integer part.
    g.lea(g.ecx, g.ptr[g.rax + 1]);
    g.mov(g.r8, g.rdi);
    g.shl(g.r8, g.cl);
    g.neg(g.ecx);
    g.add(g.ecx, 64);
    g.shr(g.rdi, g.cl);
    g.jmp(decided);
    // Below 1: half a unit and more from 0.5 on, some fraction below it.
    g.L(small);
    g.cmp(g.eax, -1);
    g.mov(g.r8d, 1);
    g.cmovz(g.r8, g.rdi);
    g.xor_(g.edi, g.edi);
    g.L(decided);
    g.test(g.r8, g.r8);
    g.jz(rounded);
    g.mov(g.edx, 0x20);
    g.test(g.r9d, g.r9d);
    Spot directed;
    g.jnz(directed);
    // To nearest: above half, or half with the integer odd.
    g.bt(g.r8, 63);
    g.jae(rounded);
    g.shl(g.r8, 1);
    g.jnz(up);
    g.test(g.edi, 1);
    g.jnz(up);
    g.jmp(rounded);
    // Down (0400h) away from zero when negative, up (0800h) when positive;
    // toward zero never.
    g.L(directed);
    g.cmp(g.r9d, 0x0C00);
    g.je(rounded);
    g.mov(g.ecx, g.esi);
    g.shr(g.ecx, 15);     // 1: negative
    g.shr(g.r9d, 10);     // 1: down, 2: up
    g.add(g.ecx, g.r9d);  // 2: down and negative or up and positive
    g.cmp(g.ecx, 2);
    g.jne(rounded);
    g.L(up);
    g.inc(g.rdi);
    g.or_(g.edx, 0x200);
    g.L(rounded);
    // The magnitude within the integer's range (one more when negative).
    g.mov(g.rax, (uint64_t(1) << (s.bytes * 8 - 1)) - 1);
    g.bt(g.esi, 15);
    g.adc(g.rax, 0);
    g.cmp(g.rdi, g.rax);
    g.ja(host, CodeGenerator::T_NEAR);
    g.bt(g.esi, 15);
    g.jae(positive);
    g.neg(g.rdi);
    g.L(positive);
    g.L(stored);
    g.mov(g.esi, g.edx);
    Xbyak::Label joined;
    g.jmp(joined, CodeGenerator::T_NEAR);
    g.L(host);
    g.mov(g.rdx, g.qword[g.cpu + u.fpu]);
    g.movzx(g.eax, g.word[g.rdx + u.status]);
    X87PhysicalOf(g, u, 0);
    X87HostControl(g, s.control, g.esi, g.edi, true, fail);
    X87AddressOf(g, u, 0, g.rcx);
    g.mov(g.r9, g.rcx);
    X87HostBegin(g, g.esi, u.host_words);
    X87HostRun(
        g, [&] { X87Tword(g, 5, g.r9, int32_t(sig)); },
        [&](int disp) {
            // FISTP m16 (DF /3), m32 (DB /3), m64 (DF /7) at [rsp+disp].
            g.db(s.bytes == 4 ? 0xDB : 0xDF);
            g.db(uint8_t(0x44 | ((s.bytes == 8 ? 7 : 3) << 3)));
            g.db(0x24);
            g.db(uint8_t(disp));
        },
        s.bytes, u.host_words);
    g.mov(g.rdi, g.qword[g.rsp + 8]);
    g.add(g.rsp, kHostFrame);
    X87HostFailOn(g, 0x1F, fail);
    g.mov(g.esi, g.eax);
    g.and_(g.esi, 0x0220);
    g.L(joined);
    g.mov(g.rdx, g.qword[g.cpu + u.fpu]);
    g.movzx(g.eax, g.word[g.rdx + u.status]);
    g.movzx(g.r8d, g.word[g.rdx + u.tag]);
    if (s.bytes == 2)
        g.mov(g.word[g.r10], g.di);
    else if (s.bytes == 4)
        g.mov(g.dword[g.r10], g.edi);
    else
        g.mov(g.qword[g.r10], g.rdi);
    g.and_(g.eax, ~0x0200u);  // C1
    g.or_(g.eax, g.esi);
    if (s.pop) X87Pop(g, u, g.edi);
}

// FLD and FILD: the operand pushed.
void X87MemoryLoad(HostEmitter::Impl& g, const HostEmitter::X87MemorySite& s, Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    const HostEmitter::X87Site& u = s.unit;
    // (A zero real's way is cold code, set aside; the values run straight on.)
    const auto zero = std::make_shared<Xbyak::Label>(), have = std::make_shared<Xbyak::Label>();
    const uint32_t sig = u.registers, exp = u.registers + 8;
    X87PhysicalOf(g, u, 7);
    X87FailOnTag(g, u, true, fail);
    // RDI = the significand, ESI = the sign and exponent.
    if (s.move == HostEmitter::kX87LoadSingle || s.move == HostEmitter::kX87LoadDouble) {
        const bool single = s.move == HostEmitter::kX87LoadSingle;
        if (single) {
            g.mov(g.edi, g.dword[g.r10]);
            g.mov(g.esi, g.edi);
            g.shr(g.esi, 16);
            g.and_(g.edi, 0x7FFFFFFF);
        } else {
            g.mov(g.rdi, g.qword[g.r10]);
            g.mov(g.rsi, g.rdi);
            g.shr(g.rsi, 48);
            g.shl(g.rdi, 1);
            g.shr(g.rdi, 1);
        }
        g.and_(g.esi, 0x8000);
        g.test(g.rdi, g.rdi);
        g.jz(*zero, CodeGenerator::T_NEAR);
        // Exponent field 0 (a denormal) or all ones (infinity, NaN): the routine's.
        g.mov(g.rcx, g.rdi);
        g.shr(g.rcx, single ? 23 : 52);
        g.jz(fail, CodeGenerator::T_NEAR);
        g.cmp(g.ecx, single ? 0xFF : 0x7FF);
        g.je(fail, CodeGenerator::T_NEAR);
        g.add(g.ecx, single ? 16256 : 15360);
        g.or_(g.esi, g.ecx);
        // The fraction below the integer bit.
        g.shl(g.rdi, single ? 41 : 12);
        g.shr(g.rdi, 1);
        g.bts(g.rdi, 63);
        g.cold_code.push_back([zero, have, cycles = s.zero_cycles](HostEmitter::Impl& c) {
            c.L(*zero);
            if (cycles) c.add(c.cycles, cycles);
            c.jmp(*have, CodeGenerator::T_NEAR);
        });
    } else if (s.move == HostEmitter::kX87LoadExtended) {
        // The ten bytes as they stand: the routine loads any of them unchecked.
        g.mov(g.rdi, g.qword[g.r10]);
        g.movzx(g.esi, g.word[g.r10 + 8]);
    } else {
        if (s.move == HostEmitter::kX87LoadWord) {
            g.movsx(g.rdi, g.word[g.r10]);
        } else if (s.move == HostEmitter::kX87LoadDword) {
            g.movsxd(g.rdi, g.dword[g.r10]);
        } else {
            g.mov(g.rdi, g.qword[g.r10]);
        }
        g.xor_(g.esi, g.esi);
        g.test(g.rdi, g.rdi);
        g.jz(*have, CodeGenerator::T_NEAR);
        Xbyak::Label positive;
        g.jns(positive);
        g.neg(g.rdi);  // the smallest 64-bit integer stays 2^63, read unsigned
        g.mov(g.esi, 0x8000);
        g.L(positive);
        // Normalised: the integer bit at 63, the exponent 16383 + its place.
        g.bsr(g.rcx, g.rdi);
        g.lea(g.esi, g.ptr[g.rsi + g.rcx + 16383]);
        g.neg(g.ecx);
        g.add(g.ecx, 63);
        g.shl(g.rdi, g.cl);
    }
    g.L(*have);
    const int known = X87KnownPhysical(u, 7);
    if (known < 0) X87PhysicalOf(g, u, 7);
    X87AddressOf(g, u, 7, g.rcx);
    g.mov(g.qword[g.rcx + sig], g.rdi);
    g.mov(g.word[g.rcx + exp], g.si);
    X87SetTag(g, g.edi, false, known);
    g.and_(g.eax, ~0x3A00u);  // C1 and TOP
    if (known >= 0) {
        g.or_(g.eax, uint32_t(known) << 11);
    } else {
        g.shl(g.r9d, 11);
        g.or_(g.eax, g.r9d);
    }
}

// FSTP m80: ST(0)'s ten bytes as they stand, popped.
void X87MemoryStoreExtended(HostEmitter::Impl& g, const HostEmitter::X87MemorySite& s, Xbyak::Label& fail) {
    g.and_(g.eax, ~0x0200u);  // C1
    X87LoadTop(g, s.unit, fail);
    g.mov(g.qword[g.r10], g.rdi);
    g.mov(g.word[g.r10 + 8], g.si);
    X87Pop(g, s.unit, g.edi);
}

// FST and FSTP of an m32 or m64 real.
void X87MemoryStoreReal(HostEmitter::Impl& g, const HostEmitter::X87MemorySite& s, Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    const HostEmitter::X87Site& u = s.unit;
    Spot have;
    const bool single = s.move == HostEmitter::kX87StoreSingle;
    g.and_(g.eax, ~0x0200u);  // C1
    X87LoadTop(g, u, fail);
    g.mov(g.ecx, g.esi);
    g.and_(g.ecx, 0x7FFF);
    Spot normal;
    g.jnz(normal, CodeGenerator::T_NEAR);
    // Exponent 0: a signed zero, or a denormal for the routine.
    g.test(g.rdi, g.rdi);
    g.jnz(fail, CodeGenerator::T_NEAR);
    if (s.zero_cycles) g.add(g.cycles, s.zero_cycles);
    g.jmp(have, CodeGenerator::T_NEAR);
    g.L(normal);
    // An unnormal, an exponent out of the format's range or bits below
    // its significand (rounding) are the routine's.
    g.bt(g.rdi, 63);
    g.jnc(fail, CodeGenerator::T_NEAR);
    g.sub(g.ecx, single ? 16256 : 15360);
    g.jle(fail, CodeGenerator::T_NEAR);
    g.cmp(g.ecx, single ? 254 : 2046);
    g.ja(fail, CodeGenerator::T_NEAR);
    // The bits below the format's significand: none, or rounded to
    // nearest with PE masked (a carry that would overflow is the
    // routine's).
    const unsigned below = single ? 40 : 11, fraction = single ? 23 : 52;
    Spot exact, up, not_up, pack;
    g.mov(g.r9, g.rdi);
    g.shl(g.r9, 64 - below);
    g.jz(exact, CodeGenerator::T_NEAR);
    g.cmp(g.ecx, single ? 253 : 2045);
    g.ja(fail, CodeGenerator::T_NEAR);
    g.movzx(g.r9d, g.word[g.rdx + s.control]);
    g.and_(g.r9d, 0x0C20);
    g.cmp(g.r9d, 0x0020);
    g.jne(fail, CodeGenerator::T_NEAR);
    g.mov(g.r9, g.rdi);
    g.shl(g.r9, 64 - below);
    g.shr(g.rdi, below);  // the kept bits, the integer bit at `fraction`
    g.bt(g.r9, 63);
    g.jae(not_up);
    g.shl(g.r9, 1);
    g.jnz(up);
    g.bt(g.edi, 0);  // a tie: an even result stays
    g.jae(not_up);
    g.L(up);
    g.inc(g.rdi);
    g.or_(g.eax, 0x0220);
    g.jmp(pack);
    g.L(not_up);
    g.or_(g.eax, 0x0020);
    g.L(pack);
    g.dec(g.ecx);
    g.shl(g.rcx, fraction);
    g.add(g.rdi, g.rcx);
    g.jmp(have, CodeGenerator::T_NEAR);
    g.L(exact);
    g.shl(g.rdi, 1);  // the integer bit out
    g.shr(g.rdi, single ? 41 : 12);
    g.shl(g.rcx, single ? 23 : 52);
    g.or_(g.rdi, g.rcx);
    g.L(have);
    // The sign on top.
    g.and_(g.esi, 0x8000);
    g.shl(g.rsi, single ? 16 : 48);
    g.or_(g.rdi, g.rsi);
    if (single)
        g.mov(g.dword[g.r10], g.edi);
    else
        g.mov(g.qword[g.r10], g.rdi);
    if (s.pop) X87Pop(g, u, g.edi);
}

}  // namespace

void HostEmitter::X87Memory(const X87MemorySite& s, const Address& a, const StackAccess& data, uint8_t* exit_code,
                            uint32_t word) {
    Impl& g = impl_->Flushed();
    using Xbyak::CodeGenerator;
    const X87Site& u = s.unit;
    g.slow_path = std::make_shared<Xbyak::Label>();
    Xbyak::Label& fail = *g.slow_path;
    // The unit's own checks first: the routine raises #NM or #MF before it
    // looks at the operand (nor walks the page tables for it). In a run
    // whose start made them there are none: the unit and its words are
    // read after the operand's address, which loses RDX and EAX.
    if (!u.unit_checked) X87UnitChecks(g, u, fail);
    const bool control_store = s.move == kX87StoreControl || s.move == kX87StoreStatus;
    const bool store = s.move == kX87StoreSingle || s.move == kX87StoreDouble || s.move == kX87StoreExtended ||
                       s.move == kX87StoreInteger || control_store;
    const bool arithmetic = s.move == kX87OperateSingle || s.move == kX87OperateDouble || s.move == kX87OperateWord ||
                            s.move == kX87OperateDword;
    const bool double_operand =
        s.move == kX87LoadDouble || s.move == kX87StoreDouble || s.move == kX87OperateDouble || s.move == kX87LoadQword;
    const bool extended = s.move == kX87LoadExtended || s.move == kX87StoreExtended;
    const unsigned bytes = s.move == kX87StoreInteger || control_store                                        ? s.bytes
                           : s.move == kX87LoadWord || s.move == kX87LoadControl || s.move == kX87OperateWord ? 2
                           : extended                                                                         ? 10
                           : double_operand                                                                   ? 8
                                                                                                              : 4;
    EffectiveAddress(a);
    if (s.offset16) {
        g.cmp(g.eax, 0x10000 - bytes);
        g.ja(fail, CodeGenerator::T_NEAR);
    }
    DataHost(data, bytes, store ? kDataWrite : kDataRead, exit_code, word);
    g.mov(g.r11d, g.eax);
    g.mov(g.rdx, g.qword[g.cpu + u.fpu]);
    g.movzx(g.eax, g.word[g.rdx + u.status]);
    g.movzx(g.r8d, g.word[g.rdx + u.tag]);
    if (s.move == kX87LoadControl) {
        X87MemoryLoadControl(g, s, fail);
        return;
    }
    if (control_store) {
        // Control instructions: the word as the unit holds it, the pointers kept.
        if (s.move == kX87StoreControl) g.movzx(g.eax, g.word[g.rdx + s.control]);
        g.mov(g.word[g.r10], g.ax);
        return;
    }
    if (arithmetic)
        X87MemoryOperate(g, s, fail);
    else if (s.move == kX87StoreInteger)
        X87MemoryStoreInteger(g, s, fail);
    else if (s.move == kX87StoreExtended)
        X87MemoryStoreExtended(g, s, fail);
    else if (!store)
        X87MemoryLoad(g, s, fail);
    else
        X87MemoryStoreReal(g, s, fail);
    X87PrecisionCycles(g, u, g.ecx);
    g.mov(g.word[g.rdx + u.tag], g.r8w);
    g.mov(g.word[g.rdx + u.status], g.ax);
    g.mov(g.word[g.rdx + u.last_opcode], u.opcode_word);
    g.mov(g.dword[g.rdx + u.ip], g.at);
    X87InstructionSelector(g, u);
    g.mov(g.dword[g.rdx + s.data_pointer], g.r11d);
    if (!s.data_selector_kept) {
        g.movzx(g.ecx, g.word[g.cpu + s.segment_selector]);
        g.mov(g.word[g.rdx + s.data_selector], g.cx);
    }
}

namespace {

// RAX = the time the wait for the unit reads with the slice count in EDX:
// the total cycles (a missing counter counts 0) with the TSC offset, less
// the cycles the bus context has synced (none without one). Then compared
// with the unit's busy time: below when the unit is still busy.
void X87TimeAgainstBusy(HostEmitter::Impl& g, const HostEmitter::X87Idle& idle) {
    Spot no_counter, no_context;
    g.xor_(g.eax, g.eax);
    g.mov(g.rcx, g.qword[g.cpu + idle.cycle_counter]);
    g.test(g.rcx, g.rcx);
    g.jz(no_counter);
    g.mov(g.rax, g.qword[g.rcx]);
    g.L(no_counter);
    g.add(g.rax, g.qword[g.cpu + idle.tsc_offset]);
    g.add(g.rax, g.rdx);
    g.mov(g.rcx, g.qword[g.cpu + idle.bus_context]);
    g.test(g.rcx, g.rcx);
    g.jz(no_context);
    g.mov(g.edx, g.dword[g.rcx + idle.synced_cycles]);
    g.sub(g.rax, g.rdx);
    g.L(no_context);
    g.cmp(g.rax, g.qword[g.cpu + idle.busy_until]);
}

}  // namespace

void HostEmitter::X87PentiumCharge(const X87Idle& idle, const PentiumMemo& m, const void* entry, uint32_t prefix_cycles,
                                   const void* charge, uint32_t memory_accesses, uint32_t busy) {
    Impl& g = *impl_;
    // The slice count as the charge routine would read it.
    if (g.pending.slice) g.StoreSlice(g.eax);
    const Impl::Pending before = g.pending;
    Spot unit_busy, done;
    // The unit busy from RAX on for the form's time at its precision (a
    // missing unit counts as the widest); RCX and RDX are lost.
    const auto busy_from = [&] {
        Spot wide;
        g.mov(g.rdx, g.qword[g.cpu + idle.fpu]);
        g.mov(g.ecx, 24);
        g.test(g.rdx, g.rdx);
        g.jz(wide);
        g.movzx(g.ecx, g.word[g.rdx + idle.control]);
        g.shr(g.ecx, 5);
        g.and_(g.ecx, 0x18);
        g.L(wide);
        g.mov(g.edx, busy);
        g.shr(g.edx, g.cl);
        g.movzx(g.edx, g.dl);
        g.add(g.rax, g.rdx);
        g.mov(g.qword[g.cpu + idle.busy_until], g.rax);
    };
    g.mov(g.edx, g.dword[g.cpu + idle.slice_cycles]);
    X87TimeAgainstBusy(g, idle);
    g.jb(unit_busy, Xbyak::CodeGenerator::T_NEAR);
    if (busy) busy_from();
    PentiumCharge(m, entry, prefix_cycles, charge, -1, memory_accesses);
    const Impl::Pending after = g.pending;
    g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
    // Busy: the wait (the busy time left, at most FFFFh) is kept in the run
    // record over the charge and added to it; a form that leaves the unit
    // busy makes it so from the end of its wait.
    g.L(unit_busy);
    g.pending = before;
    g.mov(g.rcx, g.qword[g.cpu + idle.busy_until]);
    g.sub(g.rcx, g.rax);
    g.mov(g.edx, 0xFFFF);
    g.cmp(g.rcx, g.rdx);
    g.cmova(g.rcx, g.rdx);
    g.mov(g.dword[g.run + idle.wait], g.ecx);
    if (busy) {
        g.add(g.rax, g.rcx);
        busy_from();
    }
    PentiumCharge(m, entry, prefix_cycles, charge, -1, memory_accesses);
    g.mov(g.eax, g.dword[g.run + idle.wait]);
    g.add(g.cycles, g.rax);
    g.pending = after;
    g.L(done);
}

void HostEmitter::X87RunUnit(const X87Site& s, const X87Idle* idle, uint32_t slice_base_offset, uint16_t tags_valid,
                             uint16_t tags_empty) {
    impl_->run_fill_refused = true;
    Impl& g = impl_->Flushed();
    X87UnitChecks(g, s, g.other_way);
    g.mov(g.ecx, g.eax);
    g.shr(g.ecx, 11);
    g.and_(g.ecx, 7);
    if (s.rounding_kept) {
        // The high word: the bits a result drops at the precision when the
        // control word rounds to nearest with PE masked, else
        // kX87RoundsElsewhere (kX87DroppedByPrecision): the integer
        // arithmetic's test and count (X87KeptRounding, X87DroppedBits).
        // R10 is lost.
        g.movzx(g.r9d, g.word[g.rdx + s.control]);
        g.mov(g.r8d, g.r9d);
        g.shr(g.r9d, 8);
        g.and_(g.r9d, 3);
        g.mov(g.r10, reinterpret_cast<uint64_t>(kX87DroppedByPrecision));
        g.movzx(g.r9d, g.byte[g.r10 + g.r9]);
        g.and_(g.r8d, 0x0C20);
        g.cmp(g.r8d, 0x0020);
        g.mov(g.r8d, kX87RoundsElsewhere);
        g.cmovne(g.r9d, g.r8d);
        g.shl(g.r9d, 16);
        g.or_(g.r9d, g.ecx);
        g.mov(g.dword[g.run + s.run_top_offset], g.r9d);
    } else {
        g.mov(g.dword[g.run + s.run_top_offset], g.ecx);
    }
    if (s.known_top >= 0) {
        g.cmp(g.ecx, s.known_top);
        g.jne(g.other_way, Xbyak::CodeGenerator::T_NEAR);
    }
    if (tags_valid | tags_empty) {
        // The tag word turned so that its pair 2k is ST(k)'s at the run's
        // start (a 16-bit rotation right by 2 TOP), then bit 2k set when
        // that register is empty.
        g.mov(g.ecx, g.eax);
        g.shr(g.ecx, 10);
        g.and_(g.ecx, 14);
        g.movzx(g.r8d, g.word[g.rdx + s.tag]);
        g.mov(g.r9d, g.r8d);
        g.shl(g.r9d, 16);
        g.or_(g.r8d, g.r9d);
        g.shr(g.r8d, g.cl);
        g.mov(g.r9d, g.r8d);
        g.shr(g.r9d, 1);
        g.and_(g.r8d, g.r9d);
        if (tags_empty) g.xor_(g.r8d, uint32_t(tags_empty));
        g.test(g.r8d, uint32_t(tags_valid | tags_empty));
        g.jnz(g.other_way, Xbyak::CodeGenerator::T_NEAR);
    }
    if (!idle) return;
    // At the run's first instruction, its step start in the cycles
    // register: the slice count the first member's wait would read.
    g.mov(g.edx, g.dword[g.run + slice_base_offset]);
    g.add(g.edx, g.r14d);
    X87TimeAgainstBusy(g, *idle);
    g.jb(g.other_way, Xbyak::CodeGenerator::T_NEAR);
}

void HostEmitter::X87RunSlowPath(const void* settle, const void* memo, uint32_t word, unsigned index) {
    impl_->run_fill_refused = true;
    // The members before this one charged one by one from the run's start
    // (the routine's answer, the cycles before it), then the one by one
    // code from this member on, whose slow path runs the routine. What the
    // fast path left pending is done before, in line, as SlowPathBegin does.
    Impl& g = impl_->Flushed();
    const std::shared_ptr<Xbyak::Label> slow = std::move(g.slow_path);
    g.cold_code.push_back([slow, settle, memo, word, index](Impl& c) {
        c.L(*slow);
        c.mov(c.rdi, c.cpu);
        c.mov(c.rsi, c.run);
        c.mov(c.rdx, reinterpret_cast<uint64_t>(memo));
        c.mov(c.ecx, c.count);
        c.mov(c.r8d, word);
        c.mov(c.rax, reinterpret_cast<uint64_t>(settle));
        c.call(c.rax);
        c.WindowAfterCall();
        c.mov(c.cycles, c.rax);
        c.jmp(c.run_branches[index], Xbyak::CodeGenerator::T_NEAR);
    });
}
