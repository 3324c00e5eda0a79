// Errors of the code generator are recorded, not thrown: a block that does
// not fit is refused by its caller, and nothing unwinds through the run loop.
#define XBYAK_NO_EXCEPTION
#include "cpu/dynarec/host_emitter.h"

#include <xbyak/xbyak.h>

#include "cpu/dynarec/host_encoder.h"
#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace {
// The six status flags of EFLAGS, and the same without AF and CF.
constexpr uint32_t kStatus = 0x8D5;
constexpr uint32_t kStatusNoAf = 0x8C5;
constexpr uint32_t kStatusNoCf = 0x8D4;
// OF, AF and CF: what the logic operations always clear.
constexpr uint32_t kLogicZeros = 0x811;
}  // namespace

struct HostEmitter::Impl : HostEncoder {
    Impl(uint8_t* at, size_t room) : HostEncoder(room, at) {}

    // Starts anew on another buffer: the code generator, its scratch state
    // and its pending sites are reused from one block to the next.
    void Reuse(uint8_t* at, size_t room) {
        Restart(room, at);
        slice_base_offset = slice_offset = step_start_offset = 0;
        start = checked = quick_body = pentium_have = timed_have = timed_body = other_way = ways_join = Spot{};
        timed_after_charge = timed_general = timed_steady = timed_steady_not_taken = Spot{};
        pentium_settled = pentium_general = Spot{};
        steady_pentium = false;
        cached = 0;
        held_count = 0;
        step_stored_at = stored_at = -1;
        exit_flag_count = 0;
        deferred_exits.clear();
        pending = Pending{};
    }

    // Fixed registers of compiled code (all kept across calls by the host ABI).
    const Xbyak::Reg64& cpu = rbx;
    const Xbyak::Reg64& run = rbp;
    const Xbyak::Reg32& at = r12d;
    const Xbyak::Reg32& flags = r13d;
    const Xbyak::Reg64& cycles = r14;
    const Xbyak::Reg32& count = r15d;

    const Xbyak::Reg& Scratch(int which, unsigned bytes) {
        if (which == 0)
            return bytes == 1   ? static_cast<const Xbyak::Reg&>(al)
                   : bytes == 2 ? static_cast<const Xbyak::Reg&>(ax)
                                : eax;
        return bytes == 1 ? static_cast<const Xbyak::Reg&>(cl) : bytes == 2 ? static_cast<const Xbyak::Reg&>(cx) : ecx;
    }

    // EIP, the run's cycles and its instruction count as the compiled code
    // has moved them but not yet written to their registers: straight-line
    // code of translated instructions sums them here, and they are written
    // where something reads them or the code may be left. Every operation
    // that reads them, calls out or binds a place another one jumps to
    // starts with Flushed (or takes what it needs of them itself); an exit
    // adds them on its own way out (ExitWith), and an exit emitted later
    // (DeferExit) keeps the amounts of the place that asked for it.
    // The processor's slice count owed since the step began (BeginStep):
    // slice, when set, stands for slice_cycles = slice_base + step_start.
    struct Pending {
        uint32_t eip = 0, cycles = 0, count = 0;
        bool slice = false;
    };
    Pending pending;
    uint32_t slice_base_offset = 0, slice_offset = 0, step_start_offset = 0;
    // Just past BeginStep's store of the step start (the cycles then): while
    // the code runs straight on from there, the cycles register still holds it.
    int32_t step_stored_at = -1;
    // Just past the last Store of scratch A, and the field and width it wrote.
    int32_t stored_at = -1;
    uint32_t stored_off = 0;
    unsigned stored_bytes = 0;
    // The slice count through the given register (its value and the host
    // flags are lost); step_in_cycles: the cycles register holds the step
    // start, which need not be read back from the run record.
    void StoreSlice(const Xbyak::Reg32& r, bool step_in_cycles = false) {
        mov(r, dword[run + slice_base_offset]);
        if (step_in_cycles)
            add(r, r14d);
        else
            add(r, dword[run + step_start_offset]);
        mov(dword[cpu + slice_offset], r);
    }
    void AddPending(const Pending& p) {
        if (p.eip) add(at, p.eip);
        if (p.cycles) add(cycles, p.cycles);
        if (p.count) add(count, p.count);
    }
    // keep_a false: for an operation that loses EAX anyway, which the
    // slice count is then written through without keeping it.
    Impl& Flushed(bool keep_a = true) {
        AddPending(pending);
        if (pending.slice) {
            const bool step_in_cycles = StraightFrom(step_stored_at);
            if (keep_a) push(rax);
            StoreSlice(eax, step_in_cycles);
            if (keep_a) pop(rax);
        }
        pending = Pending{};
        return *this;
    }
    // Only the cycles, for what reads them but neither EIP nor the count.
    Impl& CyclesFlushed() {
        if (pending.cycles) add(cycles, pending.cycles);
        pending.cycles = 0;
        return *this;
    }
    // EIP as an operand of a call: the register's value plus what is pending.
    void PendingEip(const Xbyak::Reg32& to) {
        if (pending.eip)
            lea(to, ptr[r12 + pending.eip]);
        else
            mov(to, at);
    }

    // EFLAGS = (EFLAGS & ~mask) | (host flags & keep). LAHF and SETO
    // rather than PUSHFQ, which costs several times as much on some hosts
    // (it reads the whole flags word, system flags and all): AH takes SF,
    // ZF, AF, PF and CF at their EFLAGS positions, AL the overflow three
    // places up, and rotating DX by eight puts both where EFLAGS has them.
    // Scratch A and B are kept; EDX is lost.
    void TakeFlags(uint32_t mask, uint32_t keep) {
        mov(edx, eax);
        lahf();
        seto(al);
        shl(al, 3);
        xchg(eax, edx);
        ror(dx, 8);
        and_(edx, keep);
        and_(flags, ~mask);
        or_(flags, edx);
    }

    // Compares the pairing memo at RDX with the processor's pairing record
    // and interlock mask (offsets of those in the processor and in the
    // memo): a record that differs goes to miss, the mask's comparison is
    // left in the host flags (equal: the memo holds). The memo's mask is a
    // byte, or a dword when wide (so that a value above any 8-bit mask can
    // stand for an empty memo). EAX is lost.
    void CompareMemo(uint32_t pairing, uint32_t pair_in, uint32_t mask, uint32_t mask_in, bool wide, Spot& miss) {
        mov(eax, dword[cpu + pairing]);
        cmp(eax, dword[rdx + pair_in]);
        jne(miss, T_NEAR);
        if (wide) {
            movzx(eax, byte[cpu + mask]);
            cmp(eax, dword[rdx + mask_in]);
        } else {
            mov(al, byte[cpu + mask]);
            cmp(al, byte[rdx + mask_in]);
        }
    }
    // ECX = accesses times the timing model's wait per access (8.8 cycles)
    // plus the processor's fraction of a cycle.
    void WaitAndFraction(uint32_t timing, uint32_t memory_wait, uint32_t fraction, uint32_t accesses) {
        mov(rcx, qword[cpu + timing]);
        mov(ecx, dword[rcx + memory_wait]);
        if (accesses != 1) imul(ecx, ecx, accesses);
        add(ecx, dword[cpu + fraction]);
    }

    Spot start;
    Spot checked;
    Spot quick_body;
    // Two ways through the same instructions (CallCheckOtherWay).
    Spot other_way;
    Spot ways_join;
    // Where the way without charges of a fully timed run goes on in the
    // other way at a conditional jump taken (TimedRunBranch).
    Spot run_branches[HostEmitter::kTimedRunBranches];
    // An x87 move's way to its routine (X87Register, then SlowPathBegin/End).
    std::unique_ptr<Xbyak::Label> slow_path, slow_done;

    // Guest fields held in host registers (free of the fixed registers, the
    // scratch values and the flag work) while a quick version runs.
    static constexpr int kCacheRegisters[6] = {6, 7, 8, 9, 10, 11};  // esi edi r8d-r11d
    uint32_t cached_offset[6] = {};
    unsigned cached = 0;
    // The quick version's held registers, for code emitted after its end
    // that runs with them held (TimedSteadyBegin).
    uint32_t held_offset[6] = {};
    unsigned held_count = 0;

    int CachedRegister(uint32_t off) const {
        for (unsigned i = 0; i < cached; ++i)
            if (cached_offset[i] == off) return kCacheRegisters[i];
        return -1;
    }
    void Spill() {
        for (unsigned i = 0; i < cached; ++i) mov(dword[cpu + cached_offset[i]], Xbyak::Reg32(kCacheRegisters[i]));
    }

    // Goes to target when guest condition cc (0-15, as in Jcc) does not
    // hold, read from the guest's EFLAGS bits directly (loading them into
    // the host's flags would cost a POPF each time): a nonzero test means
    // the even condition of the pair holds. EAX and EDX are lost.
    void JumpUnless(int cc, Spot& target) {
        static const uint32_t kMask[6] = {0x800, 0x01, 0x40, 0x41, 0x80, 0x04};  // O C Z C|Z S P
        const unsigned pair = unsigned(cc) >> 1;
        if (pair < 6) {
            test(flags, kMask[pair]);
        } else {
            // L: SF != OF (OF moved down onto SF); LE: that or ZF.
            mov(eax, flags);
            shr(eax, 4);
            xor_(eax, flags);
            and_(eax, 0x80);
            if (pair == 7) {
                mov(edx, flags);
                and_(edx, 0x40);
                or_(eax, edx);
            }
        }
        if (cc & 1)
            jnz(target, T_NEAR);
        else
            jz(target, T_NEAR);
    }

    // Inside the Pentium quick version: where a pass whose start the memo
    // covers takes its charge.
    Spot pentium_have;
    // Inside the fully timed quick version: where a pass begins.
    Spot timed_have;
    // ... and where its instructions begin, past the checks.
    Spot timed_body;
    // Where a pass charged by itself goes on after its charge, and where its
    // jump not taken is charged (TimedPassTaken).
    Spot timed_after_charge;
    Spot timed_general;
    // The steady passes' copy of the body and its not-taken exit.
    Spot timed_steady;
    Spot timed_steady_not_taken;
    // The Pentium quick version's: where its settled passes go on, and its
    // jump not taken.
    Spot pentium_settled;
    Spot pentium_general;
    bool steady_pentium = false;

    void ExitWith(uint8_t* exit_code, uint32_t word) {
        Spill();
        MaterializeFlags();
        AddPending(pending);
        if (pending.slice) StoreSlice(eax);
        mov(eax, word);
        jmp(reinterpret_cast<const void*>(exit_code));
    }

    // Exits that memory and stack accesses take only when the fast path
    // refuses them, emitted after the block's code (EmitDeferredExits) so
    // the accesses run straight on without jumping over them: each with the
    // held registers and flags left to the exits where it was asked for.
    struct DeferredExit {
        Spot at;
        uint32_t cached_offset[6];
        unsigned cached;
        HostEmitter::DeferredFlags flags[4];
        unsigned flag_count;
        Pending pending;
        uint8_t* exit_code;
        uint32_t word;
    };
    std::vector<DeferredExit> deferred_exits;
    void DeferExit(Spot& at, uint8_t* exit_code, uint32_t word) {
        DeferredExit d;
        d.at = at;
        std::memcpy(d.cached_offset, cached_offset, sizeof(d.cached_offset));
        d.cached = cached;
        std::memcpy(d.flags, exit_flags, sizeof(d.flags));
        d.flag_count = exit_flag_count;
        d.pending = pending;
        d.exit_code = exit_code;
        d.word = word;
        deferred_exits.push_back(d);
        at = Spot{};
    }
    void EmitDeferredExits() {
        const unsigned keep_cached = cached, keep_flags = exit_flag_count;
        const Pending keep_pending = pending;
        uint32_t keep_offsets[6];
        HostEmitter::DeferredFlags keep_items[4];
        std::memcpy(keep_offsets, cached_offset, sizeof(keep_offsets));
        std::memcpy(keep_items, exit_flags, sizeof(keep_items));
        for (DeferredExit& d : deferred_exits) {
            std::memcpy(cached_offset, d.cached_offset, sizeof(cached_offset));
            cached = d.cached;
            std::memcpy(exit_flags, d.flags, sizeof(exit_flags));
            exit_flag_count = d.flag_count;
            pending = d.pending;
            L(d.at);
            ExitWith(d.exit_code, d.word);
        }
        deferred_exits.clear();
        std::memcpy(cached_offset, keep_offsets, sizeof(keep_offsets));
        cached = keep_cached;
        std::memcpy(exit_flags, keep_items, sizeof(keep_items));
        exit_flag_count = keep_flags;
        pending = keep_pending;
    }

    // The flags the exits recompute (SetExitFlags).
    HostEmitter::DeferredFlags exit_flags[4] = {};
    unsigned exit_flag_count = 0;
    // Redoes each deferred operation on its saved operands and takes its
    // flags: the host computes them as the guest does, but AF of the logic
    // operations, which the guest clears. EAX, ECX and EDX are lost.
    void MaterializeFlags() {
        for (unsigned i = 0; i < exit_flag_count; ++i) {
            const HostEmitter::DeferredFlags& d = exit_flags[i];
            const Xbyak::Reg& a = Scratch(0, d.bytes);
            const Xbyak::Reg& b = Scratch(1, d.bytes);
            mov(eax, dword[run + d.offset]);
            if (d.op < 8) mov(ecx, dword[run + d.offset + 4]);
            switch (d.op) {
                case 0: add(a, b); break;
                case 1: or_(a, b); break;
                case 4: and_(a, b); break;
                case 5: sub(a, b); break;
                case 6: xor_(a, b); break;
                case 7: cmp(a, b); break;
                case 8: inc(a); break;
                default: dec(a); break;
            }
            const bool logic = d.op == 1 || d.op == 4 || d.op == 6;
            TakeFlags(d.mask, logic ? (d.mask & kStatusNoAf) : d.mask);
        }
    }
};

namespace {
// The code generator of this thread's last emitter, kept for the next one:
// making one anew for every block cost more than most blocks' code.
thread_local std::unique_ptr<HostEmitter::Impl> spare_impl;
}  // namespace

HostEmitter::HostEmitter(uint8_t* at, size_t room) {
    Xbyak::ClearError();
    if (spare_impl) {
        impl_ = spare_impl.release();
        impl_->Reuse(at, room);
    } else {
        impl_ = new Impl(at, room);
    }
}

HostEmitter::~HostEmitter() {
    if (!spare_impl)
        spare_impl.reset(impl_);
    else
        delete impl_;
}

size_t HostEmitter::Size() const { return impl_->getSize(); }
// Exits still to be emitted (EndBlock) would leave jumps leading nowhere.
bool HostEmitter::Failed() const {
    return Xbyak::GetError() != 0 || impl_->sites_overflowed || !impl_->deferred_exits.empty();
}

void HostEmitter::EndBlock() { impl_->Flushed().EmitDeferredExits(); }
uint8_t* HostEmitter::Here() const { return impl_->JoinHere(); }

void HostEmitter::BeginFunction(const FunctionLayout& l) {
    Impl& g = impl_->Flushed();
    // Five pushes over the return address leave the stack 16-byte aligned.
    g.push(g.rbx);
    g.push(g.r12);
    g.push(g.r13);
    g.push(g.r14);
    g.push(g.r15);
    g.mov(g.cpu, g.rdi);
    g.mov(g.at, g.dword[g.cpu + l.eip]);
    g.mov(g.flags, g.dword[g.cpu + l.eflags]);
    g.xor_(g.r14d, g.r14d);
    g.xor_(g.eax, g.eax);
}

void HostEmitter::EndFunction(const FunctionLayout& l) {
    Impl& g = impl_->Flushed();
    g.mov(g.dword[g.cpu + l.eip], g.at);
    g.mov(g.dword[g.cpu + l.eflags], g.flags);
    g.mov(g.qword[g.cpu + l.cycles], g.cycles);
    g.mov(g.dword[g.cpu + l.exit_word], g.eax);
    g.pop(g.r15);
    g.pop(g.r14);
    g.pop(g.r13);
    g.pop(g.r12);
    g.pop(g.rbx);
    g.ret();
}

void HostEmitter::EmitTrampolines(const RunRecordLayout& l, uint8_t** exit_code) {
    Impl& g = impl_->Flushed();
    // Entry: six pushes and the return address are 56 bytes; 8 more keep
    // the stack 16-byte aligned for the calls compiled code makes.
    g.push(g.rbx);
    g.push(g.rbp);
    g.push(g.r12);
    g.push(g.r13);
    g.push(g.r14);
    g.push(g.r15);
    g.sub(g.rsp, 8);
    g.mov(g.cpu, g.rdi);
    g.mov(g.run, g.rsi);
    g.mov(g.at, g.dword[g.run + l.eip]);
    g.mov(g.flags, g.dword[g.run + l.eflags]);
    g.xor_(g.r14d, g.r14d);
    g.xor_(g.count, g.count);
    g.jmp(g.rdx);
    g.align(16);
    *exit_code = g.JoinHere();
    g.mov(g.dword[g.run + l.eip], g.at);
    g.mov(g.dword[g.run + l.eflags], g.flags);
    g.mov(g.qword[g.run + l.cycles], g.cycles);
    g.mov(g.dword[g.run + l.count], g.count);
    g.mov(g.dword[g.run + l.exit_word], g.eax);
    g.add(g.rsp, 8);
    g.pop(g.r15);
    g.pop(g.r14);
    g.pop(g.r13);
    g.pop(g.r12);
    g.pop(g.rbp);
    g.pop(g.rbx);
    g.ret();
}

void HostEmitter::Load(int which, unsigned bytes, uint32_t off) {
    Impl& g = *impl_;
    const Xbyak::Reg32& r = which == 0 ? g.eax : g.ecx;
    // The field written from scratch A by the instruction just before: taken
    // from A rather than read back through memory, whose store-to-load
    // forwarding would put several cycles on the guest's dependency chain.
    if (g.StraightFrom(g.stored_at) && g.stored_off == off && bytes <= g.stored_bytes) {
        if (bytes == 1)
            g.movzx(r, g.al);
        else if (bytes == 2)
            g.movzx(r, g.ax);
        else if (which != 0)
            g.mov(r, g.eax);
        return;
    }
    const int held = g.CachedRegister(off);
    if (held >= 0) {
        if (bytes == 1)
            g.movzx(r, Xbyak::Reg8(held, true));
        else if (bytes == 2)
            g.movzx(r, Xbyak::Reg16(held));
        else
            g.mov(r, Xbyak::Reg32(held));
        return;
    }
    if (bytes == 1)
        g.movzx(r, g.byte[g.cpu + off]);
    else if (bytes == 2)
        g.movzx(r, g.word[g.cpu + off]);
    else
        g.mov(r, g.dword[g.cpu + off]);
}

void HostEmitter::LoadImmediate(int which, uint32_t value) {
    Impl& g = *impl_;
    g.mov(which == 0 ? g.eax : g.ecx, value);
}

void HostEmitter::SignExtend(unsigned bytes) {
    Impl& g = *impl_;
    if (bytes == 1)
        g.movsx(g.eax, g.al);
    else
        g.movsx(g.eax, g.ax);
}

void HostEmitter::Store(unsigned bytes, uint32_t off) {
    Impl& g = *impl_;
    const int held = g.CachedRegister(off);
    if (held >= 0) {
        if (bytes == 1)
            g.mov(Xbyak::Reg8(held, true), g.al);
        else if (bytes == 2)
            g.mov(Xbyak::Reg16(held), g.ax);
        else
            g.mov(Xbyak::Reg32(held), g.eax);
        return;
    }
    if (bytes == 1)
        g.mov(g.byte[g.cpu + off], g.al);
    else if (bytes == 2)
        g.mov(g.word[g.cpu + off], g.ax);
    else
        g.mov(g.dword[g.cpu + off], g.eax);
    g.stored_at = int32_t(g.getSize());
    g.stored_off = off;
    g.stored_bytes = bytes;
}

namespace {
// The guest register held in host register number held at the width.
Xbyak::Reg HeldRegister(int held, unsigned bytes) {
    if (bytes == 2) return Xbyak::Reg16(held);
    return Xbyak::Reg32(held);
}

// a = a op b with EFLAGS as Alu sets them.
void AluOn(HostEmitter::Impl& g, unsigned op, const Xbyak::Reg& a, const Xbyak::Operand& b, bool set_flags,
           uint32_t live);
}  // namespace

bool HostEmitter::AluHeld(unsigned op, unsigned bytes, uint32_t dest, int source, uint32_t immediate, bool set_flags,
                          uint32_t live) {
    Impl& g = *impl_;
    if (bytes == 1) return false;
    const int d = g.CachedRegister(dest);
    const int r = source >= 0 ? g.CachedRegister(uint32_t(source)) : -1;
    if (d < 0 || (source >= 0 && r < 0)) return false;
    if ((op & 7) == 7) {
        // CMP changes no register: compare a copy.
        g.mov(g.Scratch(0, bytes), HeldRegister(d, bytes));
        if (source >= 0) {
            AluOn(g, op, g.Scratch(0, bytes), HeldRegister(r, bytes), set_flags, live);
        } else {
            g.mov(g.ecx, immediate);
            AluOn(g, op, g.Scratch(0, bytes), g.Scratch(1, bytes), set_flags, live);
        }
        return true;
    }
    if (source >= 0) {
        AluOn(g, op, HeldRegister(d, bytes), HeldRegister(r, bytes), set_flags, live);
    } else {
        g.mov(g.ecx, immediate);
        AluOn(g, op, HeldRegister(d, bytes), g.Scratch(1, bytes), set_flags, live);
    }
    return true;
}

bool HostEmitter::IncDecHeld(bool inc, unsigned bytes, uint32_t field, bool set_flags) {
    Impl& g = *impl_;
    if (bytes == 1) return false;
    const int d = g.CachedRegister(field);
    if (d < 0) return false;
    if (inc)
        g.inc(HeldRegister(d, bytes));
    else
        g.dec(HeldRegister(d, bytes));
    if (set_flags) g.TakeFlags(kStatusNoCf, kStatusNoCf);
    return true;
}

void HostEmitter::Alu(unsigned op, unsigned bytes, bool set_flags, uint32_t live) {
    Impl& g = *impl_;
    AluOn(g, op, g.Scratch(0, bytes), g.Scratch(1, bytes), set_flags, live);
}

namespace {
void AluOn(HostEmitter::Impl& g, unsigned op, const Xbyak::Reg& a, const Xbyak::Operand& b, bool set_flags,
           uint32_t live) {
    op &= 7;
    if (op == 2 || op == 3) g.bt(g.flags, 0);
    switch (op) {
        case 0: g.add(a, b); break;
        case 1: g.or_(a, b); break;
        case 2: g.adc(a, b); break;
        case 3: g.sbb(a, b); break;
        case 4: g.and_(a, b); break;
        case 5: g.sub(a, b); break;
        case 6: g.xor_(a, b); break;
        default: g.cmp(a, b); break;
    }
    // The logic operations clear AF (the host leaves it undefined) as well
    // as CF and OF (the host clears those too).
    const bool logic = op == 1 || op == 4 || op == 6;
    if (!set_flags) return;
    if (logic && !(live & ~kLogicZeros)) {
        // Only flags a logic operation clears are still read.
        g.and_(g.flags, ~kLogicZeros);
        return;
    }
    g.TakeFlags(kStatus, logic ? kStatusNoAf : kStatus);
}
}  // namespace

void HostEmitter::IncDec(bool inc, unsigned bytes, bool set_flags) {
    Impl& g = *impl_;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    if (inc)
        g.inc(a);
    else
        g.dec(a);
    if (set_flags) g.TakeFlags(kStatusNoCf, kStatusNoCf);
}

void HostEmitter::AddEip(uint32_t bytes) { impl_->pending.eip += bytes; }

void HostEmitter::CountInstruction(uint32_t cycles) { AddCounts(cycles, 1); }

void HostEmitter::AddCounts(uint32_t cycles, uint32_t instructions) {
    Impl& g = *impl_;
    g.pending.cycles += cycles;
    g.pending.count += instructions;
}

void HostEmitter::BeginQuickVersion(uint32_t cycles, uint32_t limit_offset) {
    Impl& g = impl_->Flushed();
    g.lea(g.rax, g.ptr[g.cycles + cycles]);
    g.cmp(g.rax, g.qword[g.run + limit_offset]);
    g.jae(g.checked, Xbyak::CodeGenerator::T_NEAR);
}

void HostEmitter::BeginCheckedVersion() { impl_->Flushed().L(impl_->checked); }

void HostEmitter::CacheRegisters(const uint32_t* offsets, unsigned count) {
    Impl& g = impl_->Flushed();
    g.cached = count < 6 ? count : 6;
    g.held_count = g.cached;
    for (unsigned i = 0; i < g.cached; ++i) {
        g.cached_offset[i] = g.held_offset[i] = offsets[i];
        g.mov(Xbyak::Reg32(Impl::kCacheRegisters[i]), g.dword[g.cpu + offsets[i]]);
    }
    g.L(g.quick_body);
}

void HostEmitter::EndRegisterCache() { impl_->cached = 0; }

void HostEmitter::QuickLoop(uint32_t eip, uint32_t cycles, uint32_t limit_offset) {
    Impl& g = impl_->Flushed();
    Spot leave;
    g.cmp(g.at, eip);
    g.jne(leave, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.rdx, g.qword[g.run + limit_offset]);
    g.lea(g.rax, g.ptr[g.cycles + cycles]);
    g.cmp(g.rax, g.rdx);
    g.jb(g.quick_body, Xbyak::CodeGenerator::T_NEAR);
    g.cmp(g.cycles, g.rdx);
    g.jae(leave, Xbyak::CodeGenerator::T_NEAR);
    g.Spill();
    g.jmp(g.checked, Xbyak::CodeGenerator::T_NEAR);
    g.L(leave);
}

void HostEmitter::ExitIfLimit(uint32_t limit_offset, uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->CyclesFlushed();
    Spot go_on;
    g.cmp(g.cycles, g.qword[g.run + limit_offset]);
    g.jb(go_on);
    g.ExitWith(exit_code, word);
    g.L(go_on);
}

void HostEmitter::Exit(uint8_t* exit_code, uint32_t word) { impl_->Flushed().ExitWith(exit_code, word); }

void HostEmitter::ExitUnlessAt(uint32_t eip, uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->Flushed();
    Spot go_on;
    g.cmp(g.at, eip);
    g.je(go_on, Xbyak::CodeGenerator::T_NEAR);
    g.ExitWith(exit_code, word);
    g.L(go_on);
}

void HostEmitter::StoreSliceCycles(uint32_t slice_base_offset, uint32_t field_offset) {
    Impl& g = impl_->CyclesFlushed();
    g.pending.slice = false;  // written anew here
    g.mov(g.eax, g.dword[g.run + slice_base_offset]);
    g.add(g.eax, g.r14d);
    g.mov(g.dword[g.cpu + field_offset], g.eax);
}

void HostEmitter::CountDownShadow(uint32_t count_offset, uint32_t kind_offset) {
    Impl& g = impl_->Flushed();
    Spot done;
    g.cmp(g.byte[g.cpu + count_offset], 0);
    g.je(done);
    g.dec(g.byte[g.cpu + count_offset]);
    g.jnz(done);
    g.mov(g.dword[g.cpu + kind_offset], 0);
    g.L(done);
}

void HostEmitter::CallHandler(const void* handler, const void* entry, uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = impl_->Flushed();
    Spot ran;
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, reinterpret_cast<uint64_t>(entry));
    g.mov(g.edx, g.at);
    g.mov(g.ecx, g.flags);
    g.mov(g.rax, reinterpret_cast<uint64_t>(handler));
    g.call(g.rax);
    g.mov(g.rcx, g.rax);
    g.shr(g.rcx, 32);
    g.jnz(ran);
    g.ExitWith(exit_code, not_run_word);
    g.L(ran);
    g.mov(g.at, g.eax);
    g.mov(g.flags, g.edx);
    g.add(g.cycles, g.rcx);
}

void HostEmitter::CallHandlerWhen(int cc, uint32_t length, uint32_t not_taken, const void* handler, const void* entry,
                                  uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = impl_->Flushed();
    Spot taken, done;
    g.JumpUnless(cc ^ 1, taken);
    g.add(g.at, length);
    g.add(g.cycles, not_taken);
    g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
    g.L(taken);
    CallHandler(handler, entry, exit_code, not_run_word);
    g.L(done);
}

void HostEmitter::SaveCycles(uint32_t field_offset) {
    Impl& g = impl_->CyclesFlushed();
    if (g.pending.slice) {
        g.push(g.rax);
        g.StoreSlice(g.eax);
        g.pop(g.rax);
        g.pending.slice = false;
    }
    g.mov(g.qword[g.run + field_offset], g.cycles);
}

void HostEmitter::BeginStep(uint32_t step_start_offset, uint32_t slice_base_offset, uint32_t slice_offset) {
    Impl& g = impl_->CyclesFlushed();
    g.mov(g.qword[g.run + step_start_offset], g.cycles);
    g.step_stored_at = int32_t(g.getSize());
    g.step_start_offset = step_start_offset;
    g.slice_base_offset = slice_base_offset;
    g.slice_offset = slice_offset;
    g.pending.slice = true;
}

namespace {

// check(cpu, run, entry, eip), its answer tested: the call both check forms make.
void CallCheckRoutine(HostEmitter::Impl& g, const void* check, const void* entry) {
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, g.run);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(entry));
    g.PendingEip(g.ecx);
    g.mov(g.rax, reinterpret_cast<uint64_t>(check));
    g.call(g.rax);
    g.test(g.eax, g.eax);
}

}  // namespace

// The check reads EIP from its argument and neither the cycles nor the
// count, so what is pending stays so (its exit adds it).
void HostEmitter::CallCheck(const void* check, const void* entry, uint8_t* exit_code, uint32_t word) {
    Impl& g = *impl_;
    if (g.pending.slice) g.StoreSlice(g.eax);
    Spot go_on;
    CallCheckRoutine(g, check, entry);
    g.jz(go_on);
    g.ExitWith(exit_code, word);
    g.L(go_on);
}

void HostEmitter::CallCheckOtherWay(const void* check, const void* entry) {
    Impl& g = impl_->Flushed();
    CallCheckRoutine(g, check, entry);
    g.jnz(g.other_way, Xbyak::CodeGenerator::T_NEAR);
}

void HostEmitter::OtherWay() {
    Impl& g = impl_->Flushed();
    g.jmp(g.ways_join, Xbyak::CodeGenerator::T_NEAR);
    g.L(g.other_way);
}

void HostEmitter::SameWay() {
    Impl& g = impl_->Flushed();
    g.L(g.ways_join);
    g.other_way = g.ways_join = Spot{};
    for (Spot& s : g.run_branches) s = Spot{};
}

// The charge takes EIP and the cycles as arguments and answers the cycles:
// the pending cycles go into the argument and are then taken, EIP and the
// count stay pending.
void HostEmitter::CallCharge(const void* charge, const void* entry) {
    Impl& g = *impl_;
    // Registers held for the guest go back to it around the call.
    g.Spill();
    if (g.pending.slice) g.StoreSlice(g.eax);
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, g.run);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(entry));
    g.PendingEip(g.ecx);
    g.mov(g.r8d, g.flags);
    if (g.pending.cycles)
        g.lea(g.r9, g.ptr[g.cycles + g.pending.cycles]);
    else
        g.mov(g.r9, g.cycles);
    g.mov(g.rax, reinterpret_cast<uint64_t>(charge));
    g.call(g.rax);
    g.mov(g.cycles, g.rax);
    g.pending.cycles = 0;
    for (unsigned i = 0; i < g.cached; ++i)
        g.mov(Xbyak::Reg32(Impl::kCacheRegisters[i]), g.dword[g.cpu + g.cached_offset[i]]);
}

void HostEmitter::PentiumCharge(const PentiumMemo& m, const void* entry, uint32_t prefix_cycles, const void* charge,
                                int taken_when, uint32_t memory_accesses, int64_t fall_through,
                                bool mispredicted_in_line) {
    // Both ways set the cycles anew (the pending ones are the call's
    // argument); EIP and the count stay pending.
    Impl& g = *impl_;
    Spot slow, done, other;
    const bool other_in_line = mispredicted_in_line && taken_when >= 0;
    Spot& went_other = other_in_line ? other : slow;
    if (taken_when >= 0 && fall_through >= 0) {
        // The jump went elsewhere than the next instruction: taken.
        g.cmp(g.at, uint32_t(fall_through) - g.pending.eip);
        if (taken_when)
            g.je(went_other, Xbyak::CodeGenerator::T_NEAR);
        else
            g.jne(went_other, Xbyak::CodeGenerator::T_NEAR);
    } else if (taken_when >= 0) {
        g.lea(g.rax, g.ptr[g.cycles + g.pending.cycles]);
        g.sub(g.rax, g.qword[g.run + m.step_start]);
        g.cmp(g.rax, 3);
        if (taken_when)
            g.jbe(went_other, Xbyak::CodeGenerator::T_NEAR);
        else
            g.ja(went_other, Xbyak::CodeGenerator::T_NEAR);
    }
    const auto from_memo = [&](bool mispredicted) {
        g.mov(g.rdx, reinterpret_cast<uint64_t>(entry));
        g.cmp(g.byte[g.rdx + m.pair_known], 0);
        g.je(slow, Xbyak::CodeGenerator::T_NEAR);
        g.CompareMemo(m.pairing_state, m.pair_in, m.interlock_mask, m.interlock_in, false, slow);
        g.jne(slow, Xbyak::CodeGenerator::T_NEAR);
        g.mov(g.al, g.byte[g.rdx + m.interlock_out]);
        g.mov(g.byte[g.cpu + m.interlock_mask], g.al);
        g.mov(g.eax, g.dword[g.rdx + m.pair_out]);
        if (mispredicted) {
            // ECX = 3, or 4 when the record says the branch paired second.
            g.mov(g.ecx, g.eax);
            g.shr(g.ecx, 6);
            g.and_(g.ecx, 1);
            g.add(g.ecx, 3);
        }
        g.and_(g.eax, ~0x40u);
        g.mov(g.dword[g.cpu + m.pairing_state], g.eax);
        g.movzx(g.eax, g.word[g.rdx + m.pair_charge]);
        if (mispredicted) g.add(g.eax, g.ecx);
        if (memory_accesses) {
            // o = accesses * wait + fraction: the fraction keeps its low byte,
            // the whole cycles are charged.
            g.WaitAndFraction(m.timing, m.memory_wait, m.cycle_fraction, memory_accesses);
            g.movzx(g.edx, g.cl);
            g.mov(g.dword[g.cpu + m.cycle_fraction], g.edx);
            g.shr(g.ecx, 8);
            g.add(g.eax, g.ecx);
        }
        g.add(g.rax, g.qword[g.run + m.step_start]);
        if (prefix_cycles) g.add(g.rax, prefix_cycles);
        g.mov(g.cycles, g.rax);
        g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
    };
    from_memo(false);
    if (other_in_line) {
        g.L(other);
        from_memo(true);
    }
    g.L(slow);
    CallCharge(charge, entry);
    g.L(done);
}

void HostEmitter::PentiumRunEnter(const PentiumRun& l, const void* memo, const void* fill, uint32_t accesses) {
    Impl& g = impl_->Flushed();
    Spot check, refill, fast;
    g.mov(g.qword[g.run + l.step_start], g.cycles);
    g.mov(g.dword[g.run + l.pentium_run_count], g.count);
    g.L(check);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    // An empty memo's mask is wider than any the processor holds.
    g.CompareMemo(l.pairing_state, l.pair_in, l.interlock_mask, l.interlock_in, true, refill);
    g.jne(refill, Xbyak::CodeGenerator::T_NEAR);
    if (accesses) {
        // The waits as compiled, while the model's wait per access is still
        // the one they were worked out from (it changes only when the bus
        // is configured anew).
        g.mov(g.rcx, g.qword[g.cpu + l.timing]);
        g.cmp(g.dword[g.rcx + l.memory_wait], l.wait_now);
        g.jne(g.other_way, Xbyak::CodeGenerator::T_NEAR);
        g.mov(g.ecx, g.dword[g.cpu + l.cycle_fraction]);
        g.add(g.ecx, accesses * l.wait_now);
        g.shr(g.ecx, 8);
    } else {
        g.xor_(g.ecx, g.ecx);
    }
    g.mov(g.eax, g.dword[g.rdx + l.charge]);
    g.add(g.rax, g.rcx);
    g.add(g.rax, g.cycles);
    g.cmp(g.rax, g.qword[g.run + l.limit]);
    g.jae(g.other_way, Xbyak::CodeGenerator::T_NEAR);
    g.jmp(fast, Xbyak::CodeGenerator::T_NEAR);
    g.L(refill);
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, reinterpret_cast<uint64_t>(memo));
    g.mov(g.rax, reinterpret_cast<uint64_t>(fill));
    g.call(g.rax);
    g.jmp(check, Xbyak::CodeGenerator::T_NEAR);
    g.L(fast);
}

void HostEmitter::PentiumRunSettle(const PentiumRun& l, const void* memo, uint32_t accesses, uint32_t prefix_accesses,
                                   bool step_follows) {
    // The cycles are set anew from the run's start: the members' pending
    // ones are dropped, their EIP and count stay pending (the slice count
    // is written below, or by the step that follows).
    Impl& g = *impl_;
    g.pending.cycles = 0;
    g.pending.slice = false;
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    g.mov(g.rdi, g.qword[g.run + l.step_start]);
    if (!step_follows) {
        // Before the last instruction (a fraction below one cycle waits
        // nothing by itself). The wait per access is the compiled one,
        // which PentiumRunEnter made sure of.
        g.mov(g.esi, g.dword[g.rdx + l.prefix_charge]);
        if (prefix_accesses) {
            g.mov(g.eax, g.dword[g.cpu + l.cycle_fraction]);
            g.add(g.eax, prefix_accesses * l.wait_now);
            g.shr(g.eax, 8);
            g.add(g.rsi, g.rax);
        }
        g.add(g.rsi, g.rdi);
        g.mov(g.qword[g.run + l.step_start], g.rsi);
        g.mov(g.eax, g.dword[g.run + l.slice_base]);
        g.add(g.eax, g.esi);
        g.mov(g.dword[g.cpu + l.slice_cycles], g.eax);
    }
    // After it.
    if (accesses) {
        g.mov(g.eax, g.dword[g.cpu + l.cycle_fraction]);
        g.add(g.eax, accesses * l.wait_now);
        g.movzx(g.ecx, g.al);
        g.mov(g.dword[g.cpu + l.cycle_fraction], g.ecx);
        g.shr(g.eax, 8);
    } else {
        g.xor_(g.eax, g.eax);
    }
    g.mov(g.ecx, g.dword[g.rdx + l.charge]);
    g.add(g.rax, g.rcx);
    g.lea(g.cycles, g.ptr[g.rdi + g.rax]);
    g.mov(g.eax, g.dword[g.rdx + l.pair_out]);
    g.mov(g.dword[g.cpu + l.pairing_state], g.eax);
    g.mov(g.al, g.byte[g.rdx + l.interlock_out]);
    g.mov(g.byte[g.cpu + l.interlock_mask], g.al);
}

uint8_t* HostEmitter::PentiumRunExitStub(const void* settle, const void* memo, uint8_t* exit_code) {
    Impl& g = impl_->Flushed();
    Spot over;
    g.jmp(over, Xbyak::CodeGenerator::T_NEAR);
    uint8_t* const stub = g.JoinHere();
    // The exit word kept over the call, the stack 16-byte aligned for it.
    g.push(g.rax);
    g.sub(g.rsp, 8);
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, g.run);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    g.mov(g.ecx, g.count);
    g.mov(g.r8d, g.eax);
    g.mov(g.rax, reinterpret_cast<uint64_t>(settle));
    g.call(g.rax);
    g.mov(g.cycles, g.rax);
    g.add(g.rsp, 8);
    g.pop(g.rax);
    g.jmp(reinterpret_cast<const void*>(exit_code));
    g.L(over);
    return stub;
}

namespace {

// EDX = the short jump's target; past the CS limit it leaves through exit
// with the not-run word, nothing changed.
void ShortJumpTarget(HostEmitter::Impl& g, const HostEmitter::ShortJump& j, uint8_t* exit_code, uint32_t not_run_word) {
    Spot inside;
    g.mov(g.edx, g.at);
    g.add(g.edx, j.length + j.displacement);
    if (j.address_mask != 0xFFFFFFFFu) g.and_(g.edx, j.address_mask);
    g.cmp(g.edx, g.dword[g.cpu + j.limit_offset]);
    g.jbe(inside);
    g.ExitWith(exit_code, not_run_word);
    g.L(inside);
}

// The jump to EDX taken: EIP, the target's component count and the cycles.
void TakeShortJump(HostEmitter::Impl& g, const HostEmitter::ShortJump& j, uint32_t cycles) {
    g.mov(g.at, g.edx);
    g.mov(g.dword[g.cpu + j.components_offset], j.components);
    g.add(g.cycles, cycles + j.components);
}

}  // namespace

void HostEmitter::JumpShort(const ShortJump& j, uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = impl_->Flushed(false);
    Spot not_taken, done;
    if (j.condition >= 0) g.JumpUnless(j.condition, not_taken);
    ShortJumpTarget(g, j, exit_code, not_run_word);
    TakeShortJump(g, j, 7);
    if (j.condition >= 0) {
        g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
        g.L(not_taken);
        g.add(g.at, j.length);
        if (j.not_taken) g.add(g.cycles, j.not_taken);
    }
    g.L(done);
}

void HostEmitter::LoopCount(const ShortJump& j, unsigned address_size, uint32_t count_offset, const void* handler,
                            const void* entry, uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = impl_->Flushed();
    Spot run_out, done;
    g.mov(g.eax, g.dword[g.cpu + count_offset]);
    if (address_size == 4)
        g.sub(g.eax, 1);
    else
        g.sub(g.ax, 1);
    g.jz(run_out, Xbyak::CodeGenerator::T_NEAR);
    ShortJumpTarget(g, j, exit_code, not_run_word);
    g.mov(g.dword[g.cpu + count_offset], g.eax);
    TakeShortJump(g, j, 11);
    g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
    g.L(run_out);
    CallHandler(handler, entry, exit_code, not_run_word);
    g.L(done);
}

namespace {

// RAX = the host address of the 16 code bytes at the EIP in EDX when they
// all lie in the fetch window; outside it jumps to outside (RCX lost).
void WindowCode(HostEmitter::Impl& g, const HostEmitter::FetchWindow& w, Spot& outside) {
    using G = Xbyak::CodeGenerator;
    g.mov(g.eax, g.edx);
    g.sub(g.eax, g.dword[g.cpu + w.start]);
    g.mov(g.ecx, g.dword[g.cpu + w.length]);
    g.sub(g.rcx, 16);
    g.jb(outside, G::T_NEAR);
    g.cmp(g.rax, g.rcx);
    g.ja(outside, G::T_NEAR);
    g.add(g.rax, g.qword[g.cpu + w.base]);
}

}  // namespace

void HostEmitter::JumpShortKnown(const ShortJump& j, const FetchWindow& w, const uint64_t* target_bytes,
                                 const void* handler, const void* entry, uint8_t* exit_code, uint32_t not_run_word) {
    Impl& g = impl_->Flushed(false);
    using G = Xbyak::CodeGenerator;
    Spot not_taken, done, slow;
    if (j.condition >= 0) g.JumpUnless(j.condition, not_taken);
    if (target_bytes) {
        g.mov(g.edx, g.at);
        g.add(g.edx, j.length + j.displacement);
        if (j.address_mask != 0xFFFFFFFFu) g.and_(g.edx, j.address_mask);
        g.cmp(g.edx, g.dword[g.cpu + j.limit_offset]);
        g.ja(slow, G::T_NEAR);
        WindowCode(g, w, slow);
        g.mov(g.rcx, target_bytes[0]);
        g.cmp(g.qword[g.rax], g.rcx);
        g.jne(slow, G::T_NEAR);
        g.mov(g.rcx, target_bytes[1]);
        g.cmp(g.qword[g.rax + 8], g.rcx);
        g.jne(slow, G::T_NEAR);
        g.mov(g.at, g.edx);
        g.mov(g.dword[g.cpu + j.components_offset], j.components);
        g.add(g.cycles, 7 + j.components);
        g.jmp(done, G::T_NEAR);
    }
    g.L(slow);
    CallHandler(handler, entry, exit_code, not_run_word);
    if (j.condition >= 0) {
        g.jmp(done, G::T_NEAR);
        g.L(not_taken);
        g.add(g.at, j.length);
        if (j.not_taken) g.add(g.cycles, j.not_taken);
    }
    g.L(done);
}

void HostEmitter::MarkStart() { impl_->Flushed().L(impl_->start); }

void HostEmitter::LoopWhileAt(uint32_t eip, uint32_t limit_offset, uint32_t fetch_length_offset, const void* refetch,
                              const uint8_t* code) {
    Impl& g = impl_->Flushed();
    Spot leave, fetched;
    g.cmp(g.at, eip);
    g.jne(leave, Xbyak::CodeGenerator::T_NEAR);
    g.cmp(g.dword[g.cpu + fetch_length_offset], 0);
    g.jne(fetched);
    g.mov(g.rdi, g.cpu);
    g.mov(g.esi, eip);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(code));
    g.mov(g.rax, reinterpret_cast<uint64_t>(refetch));
    g.call(g.rax);
    g.test(g.eax, g.eax);
    g.jz(leave);
    g.L(fetched);
    g.cmp(g.cycles, g.qword[g.run + limit_offset]);
    g.jb(g.start);
    g.L(leave);
}

namespace {
// With R8D holding an access's linear address: an access crossing its page
// goes to fail; without paging to flat; with paging RDX is left as the
// offset of the page's TLB entry, which must hold the page, else miss.
// An access of bytes at the linear address in R8D that crosses its page
// goes to fail (EDX is lost). A single byte never crosses; a word only from
// a page's last byte, whose next address starts a page.
void JumpIfCrossing(HostEmitter::Impl& g, unsigned bytes, Spot& fail) {
    if (bytes == 2) {
        g.lea(g.edx, g.ptr[g.r8 + 1]);
        g.test(g.edx, 0xFFF);
        g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
    } else if (bytes > 2) {
        g.mov(g.edx, g.r8d);
        g.and_(g.edx, 0xFFF);
        g.cmp(g.edx, 4096 - bytes);
        g.ja(fail, Xbyak::CodeGenerator::T_NEAR);
    }
}

// Paging off in a flat block (StackAccess::flat), R8D holding the linear
// address of an access that does not cross its page: out (RDX or R10)
// becomes its host address, from the table of read or write pages (R9
// lost, R8D left as the offset in the page). A read-modify-write (out R10)
// takes both tables' pages, which must be the same (RDX lost too). A page
// without a host pointer goes to fail.
void FlatHost(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, HostEmitter::DataKind kind,
              const Xbyak::Reg64& out, Spot& fail) {
    using G = Xbyak::CodeGenerator;
    const Xbyak::Reg64& table = out;  // the table, then the page's entry in it
    g.mov(table, g.qword[g.cpu + (kind == HostEmitter::kDataWrite ? s.write_pages : s.read_pages)]);
    g.test(table, table);
    g.jz(fail, G::T_NEAR);
    g.mov(g.r9d, g.r8d);
    g.shr(g.r9d, 12);
    g.mov(out, g.qword[table + g.r9 * 8]);
    g.test(out, out);
    g.jz(fail, G::T_NEAR);
    if (kind == HostEmitter::kDataModify) {
        // Read and written through the same host memory, or not here.
        g.mov(g.rdx, g.qword[g.cpu + s.write_pages]);
        g.test(g.rdx, g.rdx);
        g.jz(fail, G::T_NEAR);
        g.cmp(out, g.qword[g.rdx + g.r9 * 8]);
        g.jne(fail, G::T_NEAR);
    }
    g.and_(g.r8d, 0xFFF);
    g.add(out, g.r8);
}

void PageAndTlbSlot(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, Spot& fail, Spot& flat,
                    Spot& miss) {
    JumpIfCrossing(g, bytes, fail);
    g.test(g.dword[g.cpu + s.cr0], 0x80000000u);
    g.jz(flat);
    g.mov(g.edx, g.r8d);
    g.shr(g.edx, 12);
    g.and_(g.edx, 0x1FF);
    g.shl(g.edx, 5);
    g.mov(g.r9d, g.r8d);
    g.and_(g.r9d, 0xFFFFF000u);
    g.cmp(g.r9d, g.dword[g.rdx + g.cpu + (s.tlb + s.tlb_tag)]);
    g.jne(miss, Xbyak::CodeGenerator::T_NEAR);
}

// The segment's limits for an access of bytes at the offset in EAX, as the
// interpreter's fast path tests them (RDX lost): its last byte against the
// read limit (read), the write limit (write) or both, its first against the
// lower bound. With the limits known to cover 64 KiB (StackAccess::wide)
// and an offset below 10000h, only a last byte past FFFFh is left to test.
void JumpIfOutside(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, bool read, bool write,
                   bool offset16, Spot& fail) {
    if (s.wide && offset16) {
        if (bytes > 1) {
            g.cmp(g.eax, 0x10000 - bytes);
            g.ja(fail, Xbyak::CodeGenerator::T_NEAR);
        }
        return;
    }
    // A single byte's last byte is its offset.
    const Xbyak::Reg64& last = bytes > 1 ? g.rdx : g.rax;
    if (bytes > 1) g.lea(g.rdx, g.ptr[g.rax + (bytes - 1)]);
    if (read) {
        g.cmp(last, g.qword[g.cpu + s.read_limit]);
        g.jg(fail, Xbyak::CodeGenerator::T_NEAR);
    }
    if (write) {
        g.cmp(last, g.qword[g.cpu + s.write_limit]);
        g.jg(fail, Xbyak::CodeGenerator::T_NEAR);
    }
    g.cmp(g.eax, g.dword[g.cpu + s.lower_bound]);
    g.jb(fail, Xbyak::CodeGenerator::T_NEAR);
}

// Paging off in a flat block: out becomes the host address of the access of
// bytes at the linear address in R8D as FlatHost finds it, an access that
// crosses its page going to fail. A read whose bytes all lie below the
// direct limit comes first: that RAM is one piece, so crossing a page there
// splits nothing.
void FlatAccess(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, HostEmitter::DataKind kind,
                const Xbyak::Reg64& out, Spot& fail) {
    using G = Xbyak::CodeGenerator;
    if (kind != HostEmitter::kDataRead || !s.direct_ram || s.direct_limit < bytes) {
        JumpIfCrossing(g, bytes, fail);
        FlatHost(g, s, kind, out, fail);
        return;
    }
    Spot direct, have;
    g.cmp(g.r8d, s.direct_limit - bytes);
    g.jbe(direct, G::T_NEAR);
    JumpIfCrossing(g, bytes, fail);
    FlatHost(g, s, kind, out, fail);
    g.jmp(have, G::T_NEAR);
    g.L(direct);
    g.mov(out, reinterpret_cast<uint64_t>(s.direct_ram));
    g.add(out, g.r8);
    g.L(have);
}

// The stack slot's host address: on the way in EAX holds the slot's offset
// in SS; on the way out RDX holds its host address (R8D lost). Anything
// the interpreter's fast path would refuse jumps to fail.
void StackHost(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, bool write, bool stack32,
               Spot& fail) {
    JumpIfOutside(g, s, bytes, !write, write, !stack32, fail);
    g.mov(g.r8d, g.eax);
    g.add(g.r8d, g.dword[g.cpu + s.base]);
    if (s.flat) {
        FlatAccess(g, s, bytes, write ? HostEmitter::kDataWrite : HostEmitter::kDataRead, g.rdx, fail);
        return;
    }
    Spot flat, found;
    PageAndTlbSlot(g, s, bytes, fail, flat, fail);
    g.mov(g.rdx, g.qword[g.rdx + g.cpu + (s.tlb + (write ? s.tlb_write : s.tlb_read))]);
    g.jmp(found);
    g.L(flat);
    g.mov(g.rdx, g.qword[g.cpu + (write ? s.write_pages : s.read_pages)]);
    g.test(g.rdx, g.rdx);
    g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.r9d, g.r8d);
    g.shr(g.r9d, 12);
    g.mov(g.rdx, g.qword[g.rdx + g.r9 * 8]);
    g.L(found);
    g.test(g.rdx, g.rdx);
    g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.r9d, g.r8d);
    g.and_(g.r9d, 0xFFF);
    g.add(g.rdx, g.r9);
}

// EAX = SP as the stack width reads it, after checking that the width is
// the one compiled for.
void StackPointer(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, bool stack32, Spot& fail) {
    if (stack32 || !s.stack16) {
        g.cmp(g.byte[g.cpu + s.stack_32], stack32 ? 1 : 0);
        g.jne(fail, Xbyak::CodeGenerator::T_NEAR);
    }
    if (stack32)
        g.mov(g.eax, g.dword[g.cpu + s.esp]);
    else
        g.movzx(g.eax, g.word[g.cpu + s.esp]);
}

void StoreStackPointer(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, bool stack32) {
    if (stack32)
        g.mov(g.dword[g.cpu + s.esp], g.eax);
    else
        g.mov(g.word[g.cpu + s.esp], g.ax);
}

// PUSH of ECX after SP is in EAX; leaves the new SP stored.
void PushEcx(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, bool stack32, Spot& fail) {
    // (A 16-bit SP was read zero-extended: it wraps in AX.)
    if (stack32)
        g.sub(g.eax, bytes);
    else
        g.sub(g.ax, bytes);
    StackHost(g, s, bytes, true, stack32, fail);
    if (bytes == 2)
        g.mov(g.word[g.rdx], g.cx);
    else
        g.mov(g.dword[g.rdx], g.ecx);
    StoreStackPointer(g, s, stack32);
}

// ECX = the item at SP (in EAX); RDX its host address.
void ReadTop(HostEmitter::Impl& g, const HostEmitter::StackAccess& s, unsigned bytes, bool stack32, Spot& fail) {
    StackHost(g, s, bytes, false, stack32, fail);
    if (bytes == 2)
        g.movzx(g.ecx, g.word[g.rdx]);
    else
        g.mov(g.ecx, g.dword[g.rdx]);
}

// The refused access's exit, after the block's code (every jump to fail is near).
void FailExit(HostEmitter::Impl& g, Spot& fail, uint8_t* exit_code, uint32_t word) {
    g.DeferExit(fail, exit_code, word);
}
}  // namespace

void HostEmitter::Push(const StackAccess& s, unsigned bytes, bool stack32, uint8_t* exit_code, uint32_t word) {
    Impl& g = *impl_;
    Spot fail;
    StackPointer(g, s, stack32, fail);
    PushEcx(g, s, bytes, stack32, fail);
    g.mov(g.r10, g.rdx);
    FailExit(g, fail, exit_code, word);
}

void HostEmitter::LeaveIfWritten(const uint8_t* code, uint32_t length, unsigned bytes, uint8_t* exit_code,
                                 uint32_t word) {
    Impl& g = *impl_;
    Spot apart;
    // [R10, R10 + bytes) meets [code, code + length) exactly when R10 lies
    // in [code - (bytes - 1), code + length): one unsigned compare from there.
    g.mov(g.rcx, uint64_t(0) - (reinterpret_cast<uint64_t>(code) - (bytes - 1)));
    g.add(g.rcx, g.r10);
    g.cmp(g.rcx, length + (bytes - 1));
    g.jae(apart, Xbyak::CodeGenerator::T_NEAR);
    g.ExitWith(exit_code, word);
    g.L(apart);
}

void HostEmitter::KeepWriteAddress(uint32_t run_offset) {
    Impl& g = *impl_;
    g.mov(g.qword[g.run + run_offset], g.r10);
}

void HostEmitter::RestoreWriteAddress(uint32_t run_offset) {
    Impl& g = *impl_;
    g.mov(g.r10, g.qword[g.run + run_offset]);
}

void HostEmitter::Pop(const StackAccess& s, unsigned bytes, bool stack32, uint8_t* exit_code, uint32_t word) {
    Impl& g = *impl_;
    Spot fail;
    StackPointer(g, s, stack32, fail);
    ReadTop(g, s, bytes, stack32, fail);
    g.add(g.eax, bytes);
    StoreStackPointer(g, s, stack32);
    g.mov(g.eax, g.ecx);
    FailExit(g, fail, exit_code, word);
}

void HostEmitter::ReturnNear(const StackAccess& s, unsigned bytes, bool stack32, uint32_t cs_limit, uint8_t* exit_code,
                             uint32_t word) {
    Impl& g = impl_->Flushed();
    Spot fail;
    StackPointer(g, s, stack32, fail);
    ReadTop(g, s, bytes, stack32, fail);
    g.cmp(g.ecx, g.dword[g.cpu + cs_limit]);
    g.ja(fail, Xbyak::CodeGenerator::T_NEAR);
    g.add(g.eax, bytes);
    StoreStackPointer(g, s, stack32);
    g.mov(g.r10d, g.at);
    g.mov(g.at, g.ecx);
    FailExit(g, fail, exit_code, word);
}

void HostEmitter::CallNear(const StackAccess& s, unsigned bytes, bool stack32, uint32_t length, uint32_t displacement,
                           uint32_t cs_limit, uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->Flushed();
    Spot fail;
    // R11D = the target, ECX = the return address.
    g.lea(g.ecx, g.ptr[g.r12 + length]);
    g.lea(g.r11d, g.ptr[g.rcx + int32_t(displacement)]);
    if (bytes == 2) g.movzx(g.r11d, g.r11w);
    g.cmp(g.r11d, g.dword[g.cpu + cs_limit]);
    g.ja(fail, Xbyak::CodeGenerator::T_NEAR);
    StackPointer(g, s, stack32, fail);
    PushEcx(g, s, bytes, stack32, fail);
    g.mov(g.r10d, g.at);
    g.mov(g.at, g.r11d);
    FailExit(g, fail, exit_code, word);
}

namespace {

// RAX = the host address of the 16 code bytes at the EIP in EDX as the
// component count reads them (TargetBytes): in the fetch window, or with
// paging off in the RAM page they lie in when they are all inside CS's limit
// and that page. Elsewhere it jumps to slow. RCX and R8 are lost.
void TargetCode(HostEmitter::Impl& g, const HostEmitter::CallStackLayout& l, Spot& slow) {
    using G = Xbyak::CodeGenerator;
    Spot other, have;
    WindowCode(g, {l.fetch_start, l.fetch_length, l.fetch_base}, other);
    g.jmp(have, G::T_NEAR);
    g.L(other);
    g.test(g.dword[g.cpu + l.cr0], CR0_PG);
    g.jnz(slow, G::T_NEAR);
    g.movzx(g.ecx, g.word[g.cpu + l.cs_attributes]);
    g.and_(g.ecx, SEGA_PRESENT | SEGA_EXPAND_DOWN);
    g.cmp(g.ecx, SEGA_PRESENT);
    g.jne(slow, G::T_NEAR);
    g.mov(g.ecx, g.edx);
    g.add(g.rcx, 15);
    g.mov(g.r8d, g.dword[g.cpu + l.cs_limit]);
    g.cmp(g.rcx, g.r8);
    g.ja(slow, G::T_NEAR);
    g.mov(g.rax, g.qword[g.cpu + l.read_pages]);
    g.test(g.rax, g.rax);
    g.jz(slow, G::T_NEAR);
    g.mov(g.ecx, g.edx);
    g.add(g.ecx, g.dword[g.cpu + l.cs_base]);
    g.mov(g.r8d, g.ecx);
    g.and_(g.r8d, 0xFFF);
    g.cmp(g.r8d, 4096 - 16);
    g.ja(slow, G::T_NEAR);
    g.shr(g.ecx, 12);
    g.mov(g.rax, g.qword[g.rax + g.rcx * 8]);
    g.test(g.rax, g.rax);
    g.jz(slow, G::T_NEAR);
    g.add(g.rax, g.r8);
    g.L(have);
}

// Jumps to differ unless the 16 bytes at RAX equal the two words at
// [base + at] (R8 lost).
void JumpUnlessSameBytes(HostEmitter::Impl& g, const Xbyak::Reg64& base, uint32_t at, Spot& differ) {
    using G = Xbyak::CodeGenerator;
    g.mov(g.r8, g.qword[g.rax]);
    g.cmp(g.r8, g.qword[base + at]);
    g.jne(differ, G::T_NEAR);
    g.mov(g.r8, g.qword[g.rax + 8]);
    g.cmp(g.r8, g.qword[base + at + 8]);
    g.jne(differ, G::T_NEAR);
}

// After a transfer to EIP (stored at its field): R9D = the component count
// the entry keeps, RAX the host address of the 16 bytes at EIP and EDX EIP.
// Bytes out of reach jump to unreachable, an entry that keeps no count or
// keeps it for other bytes to differ (RCX, R8 lost).
void EntryCount(HostEmitter::Impl& g, const HostEmitter::CallStackLayout& l, const void* entry, Spot& unreachable,
                Spot& differ) {
    using G = Xbyak::CodeGenerator;
    g.mov(g.dword[g.cpu + l.eip], g.at);
    g.mov(g.edx, g.at);
    TargetCode(g, l, unreachable);
    g.mov(g.rcx, reinterpret_cast<uint64_t>(entry));
    g.movzx(g.r9d, g.byte[g.rcx + l.entry_components]);
    g.test(g.r9d, g.r9d);
    g.jz(differ, G::T_NEAR);
    JumpUnlessSameBytes(g, g.rcx, l.entry_bytes, differ);
}

// hook(processor, EIP before the instruction (R10D), length, entry) called
// and its answer and base_cycles added to the run's cycles.
void CallBranchHook(HostEmitter::Impl& g, const void* hook, uint32_t length, uint32_t base_cycles, const void* entry) {
    g.mov(g.rdi, g.cpu);
    g.mov(g.esi, g.r10d);
    g.mov(g.edx, length);
    g.mov(g.rcx, reinterpret_cast<uint64_t>(entry));
    g.mov(g.rax, reinterpret_cast<uint64_t>(hook));
    g.call(g.rax);
    g.lea(g.cycles, g.ptr[g.cycles + g.rax + base_cycles]);
}

}  // namespace

void HostEmitter::CallTaken(const CallStackLayout& l, const void* hook, uint32_t hook_length, uint32_t length,
                            bool operand32, uint32_t base_cycles, const void* entry) {
    Impl& g = impl_->Flushed();
    using G = Xbyak::CodeGenerator;
    Spot slow, unlabelled, done;
    // EIP is the target, R10D the CALL's own.
    EntryCount(g, l, entry, slow, slow);
    // Room for the frame, and nobody fed by it.
    g.mov(g.eax, g.dword[g.cpu + l.frame_count]);
    g.cmp(g.eax, CallFrameStack::kLimit);
    g.jae(slow, G::T_NEAR);
    g.cmp(g.byte[g.cpu + l.profile], 0);
    g.jne(slow, G::T_NEAR);
    // EDX = CS's base, R8D = the target's linear address.
    g.mov(g.edx, g.dword[g.cpu + l.cs_base]);
    g.lea(g.r8d, g.ptr[g.rdx + g.r12]);
    // While the debugger runs the machine, a target labelled before only.
    g.cmp(g.byte[g.cpu + l.debug_mode], 0);
    g.je(unlabelled, G::T_NEAR);
    g.mov(g.ecx, g.r8d);
    g.shr(g.ecx, 6);
    g.xor_(g.ecx, g.r8d);
    g.and_(g.ecx, CpuDebugState::kLabelledSlots - 1);
    g.shl(g.ecx, 4);
    g.cmp(g.r8d, g.dword[g.cpu + g.rcx + l.labelled]);
    g.jne(slow, G::T_NEAR);
    g.mov(g.r11, g.qword[g.cpu + g.rcx + l.labelled + 8]);
    g.test(g.r11, g.r11);
    g.jz(slow, G::T_NEAR);
    g.mov(g.rcx, g.qword[g.cpu + l.disasm_store]);
    g.test(g.rcx, g.rcx);
    g.jz(slow, G::T_NEAR);
    g.mov(g.ecx, g.dword[g.rcx + l.store_counter]);
    g.cmp(g.ecx, g.dword[g.cpu + l.labelled_counter]);
    g.jne(slow, G::T_NEAR);
    g.cmp(g.byte[g.r11 + l.record_pinned], 0);
    g.je(slow, G::T_NEAR);
    g.mov(g.ecx, g.dword[g.r11 + l.record_label]);
    g.test(g.cl, g.cl);
    g.jz(slow, G::T_NEAR);
    uint32_t loc;
    std::memcpy(&loc, "LOC_", 4);
    g.cmp(g.ecx, loc);
    g.je(slow, G::T_NEAR);
    g.L(unlabelled);
    // R11 = the new frame, cleared, then filled as PushNearCallFrame fills it.
    g.imul(g.r11d, g.eax, uint32_t(sizeof(CallFrame)));
    g.lea(g.r11, g.ptr[g.cpu + g.r11 + l.frames]);
    g.inc(g.eax);
    g.mov(g.dword[g.cpu + l.frame_count], g.eax);
    static_assert(sizeof(CallFrame) % 8 == 0, "cleared in words");
    g.xor_(g.eax, g.eax);
    for (uint32_t at = 0; at < sizeof(CallFrame); at += 8) g.mov(g.qword[g.r11 + at], g.rax);
    g.movzx(g.ecx, g.word[g.cpu + l.cs_selector]);
    g.mov(g.word[g.r11 + offsetof(CallFrame, caller_selector)], g.cx);
    g.mov(g.word[g.r11 + offsetof(CallFrame, callee_selector)], g.cx);
    g.mov(g.word[g.r11 + offsetof(CallFrame, return_selector)], g.cx);
    g.mov(g.dword[g.r11 + offsetof(CallFrame, origin_offset)], g.r10d);
    g.mov(g.dword[g.r11 + offsetof(CallFrame, callee_offset)], g.at);
    g.lea(g.ecx, g.ptr[g.r10 + length]);
    if (!operand32) g.movzx(g.ecx, g.cx);
    g.mov(g.dword[g.r11 + offsetof(CallFrame, return_offset)], g.ecx);
    g.lea(g.esi, g.ptr[g.rdx + g.r10]);
    g.mov(g.dword[g.r11 + offsetof(CallFrame, origin_linear)], g.esi);
    g.mov(g.dword[g.r11 + offsetof(CallFrame, target_linear)], g.r8d);
    g.add(g.ecx, g.edx);
    g.mov(g.dword[g.r11 + offsetof(CallFrame, return_linear)], g.ecx);
    g.mov(g.dword[g.cpu + l.last_call_return], g.ecx);
    g.movzx(g.ecx, g.word[g.cpu + l.ss_selector]);
    g.mov(g.word[g.r11 + offsetof(CallFrame, stack_selector)], g.cx);
    Spot big;
    g.mov(g.ecx, g.dword[g.cpu + l.esp]);
    g.test(g.word[g.cpu + l.ss_attributes], SEGA_BIG);
    g.jnz(big);
    g.movzx(g.ecx, g.cx);
    g.L(big);
    g.mov(g.dword[g.r11 + offsetof(CallFrame, stack_pointer)], g.ecx);
    g.test(g.word[g.cpu + l.cs_attributes], SEGA_BIG);
    g.setnz(g.cl);
    g.mov(g.byte[g.r11 + offsetof(CallFrame, caller_code32)], g.cl);
    g.mov(g.byte[g.r11 + offsetof(CallFrame, callee_code32)], g.cl);
    g.mov(g.byte[g.cpu + l.stepped_into_call], 1);
    g.mov(g.byte[g.cpu + l.task_switch_by_call], 0);
    g.mov(g.dword[g.cpu + l.components], g.r9d);
    g.lea(g.cycles, g.ptr[g.cycles + g.r9 + base_cycles]);
    g.jmp(done, G::T_NEAR);
    g.L(slow);
    CallBranchHook(g, hook, hook_length, base_cycles, entry);
    g.L(done);
}

void HostEmitter::ReturnTaken(const CallStackLayout& l, const void* hook, uint32_t length, uint32_t base_cycles,
                              const void* entry) {
    Impl& g = impl_->Flushed();
    using G = Xbyak::CodeGenerator;
    Spot slow, table, counted, popped, done;
    // The count the entry keeps (for the caller it returned to last) ...
    EntryCount(g, l, entry, slow, table);
    g.jmp(counted, G::T_NEAR);
    // ... or the one the table of target counts keeps for them.
    g.L(table);
    g.mov(g.ecx, g.edx);
    g.shr(g.ecx, 8);
    g.xor_(g.ecx, g.edx);
    g.and_(g.ecx, 255);
    g.lea(g.rcx, g.ptr[g.rcx + g.rcx * 2]);
    g.mov(g.r11, reinterpret_cast<uint64_t>(l.target_counts));
    g.lea(g.r11, g.ptr[g.r11 + g.rcx * 8]);
    g.cmp(g.edx, g.dword[g.r11 + 16]);
    g.jne(slow, G::T_NEAR);
    JumpUnlessSameBytes(g, g.r11, 0, slow);
    g.movzx(g.ecx, g.word[g.cpu + l.cs_attributes]);
    g.shr(g.ecx, 4);
    static_assert(SEGA_BIG == 1 << 4, "the key's code size bit");
    g.and_(g.ecx, 1);
    g.or_(g.ecx, l.class_key);
    g.cmp(g.cl, g.byte[g.r11 + 21]);
    g.jne(slow, G::T_NEAR);
    g.movzx(g.r9d, g.byte[g.r11 + 20]);
    g.test(g.r9d, g.r9d);
    g.jz(slow, G::T_NEAR);
    g.L(counted);
    // The newest frame goes when this is its return.
    g.mov(g.eax, g.dword[g.cpu + l.frame_count]);
    g.test(g.eax, g.eax);
    g.jz(popped, G::T_NEAR);
    g.cmp(g.byte[g.cpu + l.profile], 0);
    g.jne(slow, G::T_NEAR);
    g.mov(g.ecx, g.dword[g.cpu + l.cs_base]);
    g.add(g.ecx, g.at);
    g.dec(g.eax);
    g.imul(g.r11d, g.eax, uint32_t(sizeof(CallFrame)));
    g.cmp(g.ecx, g.dword[g.cpu + g.r11 + (l.frames + offsetof(CallFrame, return_linear))]);
    g.jne(slow, G::T_NEAR);
    g.mov(g.dword[g.cpu + l.frame_count], g.eax);
    g.L(popped);
    g.mov(g.dword[g.cpu + l.components], g.r9d);
    g.lea(g.cycles, g.ptr[g.cycles + g.r9 + base_cycles]);
    g.jmp(done, G::T_NEAR);
    g.L(slow);
    CallBranchHook(g, hook, length, base_cycles, entry);
    g.L(done);
}

void HostEmitter::EffectiveAddress(const Address& a) {
    Impl& g = *impl_;
    // A 16-bit address takes only the registers' low words, read as words:
    // 16-bit code writes its registers a word at a time, and a dword read
    // right after a word write waits for the write to reach the cache.
    // Its sum is made in AX over a zero upper half, which then holds the
    // offset wrapped at 64 KiB with no mask after it.
    const bool words = a.address_mask == 0xFFFF;
    if (words) {
        if (!a.base_mask && !a.index_mask) {
            g.mov(g.eax, a.displacement & 0xFFFF);
            return;
        }
        if (a.base_mask) {
            g.movzx(g.eax, g.word[g.cpu + a.base]);
            if (a.base_mask != 0xFFFF && a.base_mask != 0xFFFFFFFFu) g.and_(g.eax, a.base_mask);
        } else {
            g.xor_(g.eax, g.eax);
        }
        if (a.index_mask) {
            g.movzx(g.ecx, g.word[g.cpu + a.index]);
            if (a.index_mask != 0xFFFFFFFFu && a.index_mask != 0xFFFF) g.and_(g.ecx, a.index_mask);
            if (a.scale) g.shl(g.ecx, a.scale);
            g.add(g.ax, g.cx);
        }
        if (a.displacement & 0xFFFF) g.add(g.ax, uint32_t(int32_t(int16_t(a.displacement))));
        return;
    }
    if (!a.base_mask && !a.index_mask) {
        g.mov(g.eax, a.displacement & a.address_mask);
        return;
    }
    if (a.base_mask)
        g.mov(g.eax, g.dword[g.cpu + a.base]);
    else
        g.xor_(g.eax, g.eax);
    if (a.base_mask != 0xFFFFFFFFu && a.base_mask) g.and_(g.eax, a.base_mask);
    if (a.index_mask) {
        g.mov(g.ecx, g.dword[g.cpu + a.index]);
        if (a.index_mask != 0xFFFFFFFFu) g.and_(g.ecx, a.index_mask);
        if (a.scale) g.shl(g.ecx, a.scale);
        g.add(g.eax, g.ecx);
    }
    if (a.displacement) g.add(g.eax, a.displacement);
    if (a.address_mask != 0xFFFFFFFFu) g.and_(g.eax, a.address_mask);
}

void HostEmitter::FactsCheck(const FactsCheckLayout& l, bool waits, const Address& operand, uint8_t* exit_code,
                             uint32_t word) {
    Impl& g = impl_->Flushed();
    if (waits) {
        Spot go_on;
        g.mov(g.eax, g.dword[g.cpu + l.wait_accumulator]);
        g.shr(g.eax, 16);
        g.lea(g.rdx, g.ptr[g.cycles + g.rax]);
        g.cmp(g.rdx, g.qword[g.run + l.limit]);
        g.jb(go_on, Xbyak::CodeGenerator::T_NEAR);
        g.ExitWith(exit_code, word);
        g.L(go_on);
        g.add(g.eax, g.r14d);
    } else {
        g.mov(g.eax, g.r14d);
    }
    g.add(g.eax, g.dword[g.run + l.slice_base]);
    g.mov(g.dword[g.cpu + l.slice_cycles], g.eax);
    g.mov(g.dword[g.run + l.step_address], g.at);
    EffectiveAddress(operand);
    g.mov(g.dword[g.run + l.offset], g.eax);
}

void HostEmitter::TimedCheck(const FactsCheckLayout& l, const PipelineLayout& p, const Address& operand,
                             const void* check, const void* entry, uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->Flushed();
    if (g.cached) {
        CallCheck(check, entry, exit_code, word);
        return;
    }
    FactsCheck(l, true, operand, exit_code, word);
    g.mov(g.rdx, g.qword[g.cpu + p.timing]);
    g.movzx(g.eax, g.byte[g.cpu + p.rep_pending]);
    g.mov(g.byte[g.rdx + p.rep_resumed], g.al);
    g.mov(g.dword[g.cpu + p.prefix_count], 0);
    g.mov(g.dword[g.rdx + p.extra_cycles], 0);
    g.xor_(g.eax, g.eax);
    g.cmp(g.dword[g.cpu + p.mode], 1);
    g.sete(g.al);
    g.mov(g.byte[g.rdx + p.protected_mode], g.al);
    for (uint32_t i = 0; i < 32; i += 8) {
        g.mov(g.rax, g.qword[g.cpu + (p.regs + i)]);
        g.mov(g.qword[g.rdx + (p.snapshot + i)], g.rax);
    }
}

void HostEmitter::DataHost(const StackAccess& s, unsigned bytes, DataKind kind, uint8_t* exit_code, uint32_t word) {
    Impl& g = *impl_;
    Spot fail, flat, found, miss, have;
    JumpIfOutside(g, s, bytes, kind != kDataWrite, kind != kDataRead, s.offset16, fail);
    g.mov(g.r8d, g.eax);
    g.add(g.r8d, g.dword[g.cpu + s.base]);
    if (s.flat) {
        FlatAccess(g, s, bytes, kind, g.r10, fail);
        FailExit(g, fail, exit_code, word);
        return;
    }
    // R10 = the host page, R11 = the other one a read-modify-write needs.
    // An access crossing its page is the interpreter's, not the routine's.
    PageAndTlbSlot(g, s, bytes, fail, flat, s.data_page ? miss : fail);
    g.mov(g.r10, g.qword[g.rdx + g.cpu + (s.tlb + (kind == kDataWrite ? s.tlb_write : s.tlb_read))]);
    if (s.data_page) {
        g.test(g.r10, g.r10);
        g.jz(miss, Xbyak::CodeGenerator::T_NEAR);
    }
    if (kind == kDataModify) {
        g.mov(g.r11, g.qword[g.rdx + g.cpu + (s.tlb + s.tlb_write)]);
        if (s.data_page) {
            g.cmp(g.r10, g.r11);
            g.jne(miss, Xbyak::CodeGenerator::T_NEAR);
        }
    }
    g.jmp(s.data_page ? have : found, Xbyak::CodeGenerator::T_NEAR);
    if (s.data_page) {
        // A slot holding another page, or without the pointer this access
        // needs: the translation the interpreter would make, then on.
        g.L(miss);
        g.push(g.r8);
        g.push(g.rax);
        g.mov(g.rdi, g.cpu);
        g.mov(g.esi, g.r8d);
        g.mov(g.edx, uint32_t(kind));
        g.mov(g.r10, reinterpret_cast<uint64_t>(s.data_page));
        g.call(g.r10);
        g.mov(g.r10, g.rax);
        g.pop(g.rax);
        g.pop(g.r8);
        g.test(g.r10, g.r10);
        g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
        g.jmp(have, Xbyak::CodeGenerator::T_NEAR);
    }
    g.L(flat);
    g.mov(g.r9d, g.r8d);
    g.shr(g.r9d, 12);
    g.mov(g.rdx, g.qword[g.cpu + (kind == kDataWrite ? s.write_pages : s.read_pages)]);
    g.test(g.rdx, g.rdx);
    g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.r10, g.qword[g.rdx + g.r9 * 8]);
    if (kind == kDataModify) {
        g.mov(g.rdx, g.qword[g.cpu + s.write_pages]);
        g.test(g.rdx, g.rdx);
        g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
        g.mov(g.r11, g.qword[g.rdx + g.r9 * 8]);
    }
    g.L(found);
    g.test(g.r10, g.r10);
    g.jz(fail, Xbyak::CodeGenerator::T_NEAR);
    if (kind == kDataModify) {
        // Read and written through the same host memory, or not here.
        g.cmp(g.r10, g.r11);
        g.jne(fail, Xbyak::CodeGenerator::T_NEAR);
    }
    g.L(have);
    g.mov(g.r9d, g.r8d);
    g.and_(g.r9d, 0xFFF);
    g.add(g.r10, g.r9);
    FailExit(g, fail, exit_code, word);
}

void HostEmitter::LoadHost(int which, unsigned bytes) {
    Impl& g = *impl_;
    const Xbyak::Reg32& r = which == 0 ? g.eax : g.ecx;
    if (bytes == 1)
        g.movzx(r, g.byte[g.r10]);
    else if (bytes == 2)
        g.movzx(r, g.word[g.r10]);
    else
        g.mov(r, g.dword[g.r10]);
}

void HostEmitter::StoreHost(unsigned bytes) {
    Impl& g = *impl_;
    if (bytes == 1)
        g.mov(g.byte[g.r10], g.al);
    else if (bytes == 2)
        g.mov(g.word[g.r10], g.ax);
    else
        g.mov(g.dword[g.r10], g.eax);
}

void HostEmitter::PentiumQuickEnter(const PentiumQuick& q, const void* memo, const void* fill, const void* first,
                                    uint32_t count) {
    Impl& g = impl_->Flushed();
    Spot refill, have, to_checked, ok;
    g.cmp(g.dword[g.cpu + q.fraction], 0xFF);
    g.ja(to_checked, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    g.cmp(g.dword[g.rdx + q.known], 0);
    g.je(refill, Xbyak::CodeGenerator::T_NEAR);
    g.CompareMemo(q.pairing_state, q.pair_in, q.interlock_mask, q.interlock_in, true, refill);
    g.je(have, Xbyak::CodeGenerator::T_NEAR);
    g.L(refill);
    g.Spill();
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, reinterpret_cast<uint64_t>(memo));
    g.mov(g.rdx, reinterpret_cast<uint64_t>(first));
    g.mov(g.ecx, count);
    g.mov(g.rax, reinterpret_cast<uint64_t>(fill));
    g.call(g.rax);
    for (unsigned i = 0; i < g.cached; ++i)
        g.mov(Xbyak::Reg32(Impl::kCacheRegisters[i]), g.dword[g.cpu + g.cached_offset[i]]);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    g.L(have);
    g.L(g.pentium_have);
    g.mov(g.eax, g.dword[g.rdx + q.charge]);
    g.add(g.rax, g.cycles);
    g.cmp(g.rax, g.qword[g.run + q.limit]);
    g.jae(to_checked, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.cycles, g.rax);
    g.add(g.count, count);
    // The record and mask after these instructions are stored where they
    // are read: before the closing jump's own charge (PentiumPassTaken).
    g.jmp(ok, Xbyak::CodeGenerator::T_NEAR);
    g.L(to_checked);
    g.Spill();
    g.jmp(g.checked, Xbyak::CodeGenerator::T_NEAR);
    g.L(ok);
}

namespace {
void CallKeepingCache(HostEmitter::Impl& g, const void* routine, const void* memo);
}  // namespace

void HostEmitter::PentiumPassTaken(const PentiumPass& p, const void* memo, int condition, uint32_t start,
                                   uint32_t components, uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->Flushed();
    Spot steady;
    Spot& general = g.pentium_general;
    // The quick version's start made the memo hold for this pass.
    if (condition >= 0) g.JumpUnless(condition, general);
    // A start past the code segment's limit is the general path's fault.
    g.cmp(g.dword[g.cpu + p.cs_limit], start);
    g.jb(general, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    g.mov(g.eax, g.dword[g.rdx + p.jump_charge]);
    g.add(g.cycles, g.rax);
    g.mov(g.dword[g.cpu + p.components], components);
    g.mov(g.at, start);
    g.inc(g.count);
    // A pass that ends in the state it began in leaves the processor's
    // record and mask as they are, and the next pass needs no compare.
    g.cmp(g.dword[g.rdx + p.fixed], 0);
    g.jne(steady, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.eax, g.dword[g.rdx + p.pair_out]);
    g.mov(g.dword[g.cpu + p.pairing_state], g.eax);
    g.mov(g.eax, g.dword[g.rdx + p.interlock_out]);
    g.mov(g.byte[g.cpu + p.interlock_mask], g.al);
    Spot leave;
    g.cmp(g.cycles, g.qword[g.run + p.limit]);
    g.jae(leave, Xbyak::CodeGenerator::T_NEAR);
    g.jmp(g.quick_body, Xbyak::CodeGenerator::T_NEAR);
    g.L(steady);
    if (p.steady_begin) {
        // Further passes at the fixed point may go on in the steady copy.
        g.cmp(g.cycles, g.qword[g.run + p.limit]);
        g.jae(leave, Xbyak::CodeGenerator::T_NEAR);
        CallKeepingCache(g, p.steady_begin, memo);
        g.test(g.eax, g.eax);
        g.jnz(g.timed_steady, Xbyak::CodeGenerator::T_NEAR);
        g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
        g.jmp(g.pentium_have, Xbyak::CodeGenerator::T_NEAR);
        // The quick version's start reads the memo through RDX.
        g.L(g.pentium_settled);
        g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    }
    g.cmp(g.cycles, g.qword[g.run + p.limit]);
    g.jb(g.pentium_have, Xbyak::CodeGenerator::T_NEAR);
    g.L(leave);
    g.ExitWith(exit_code, word);
    // Not taken: the jump is charged after the other instructions' record
    // and mask.
    g.L(general);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    g.mov(g.eax, g.dword[g.rdx + p.body_pair_out]);
    g.mov(g.dword[g.cpu + p.pairing_state], g.eax);
    g.mov(g.eax, g.dword[g.rdx + p.body_interlock_out]);
    g.mov(g.byte[g.cpu + p.interlock_mask], g.al);
}

void HostEmitter::TimedPassReady(const void* ready, const void* memo, const void* first, uint32_t count) {
    Impl& g = impl_->Flushed();
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, reinterpret_cast<uint64_t>(memo));
    g.mov(g.rdx, reinterpret_cast<uint64_t>(first));
    g.mov(g.ecx, count);
    g.mov(g.rax, reinterpret_cast<uint64_t>(ready));
    g.call(g.rax);
    g.test(g.eax, g.eax);
    g.jz(g.checked, Xbyak::CodeGenerator::T_NEAR);
}

void HostEmitter::TimedPassEnter(const TimedPass& p, const void* memo) {
    Impl& g = impl_->Flushed();
    Spot refill, to_checked, ok;
    g.L(g.timed_have);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    g.mov(g.eax, g.dword[g.cpu + p.backlog]);
    g.cmp(g.eax, g.dword[g.rdx + p.backlog_in]);
    g.jne(refill, Xbyak::CodeGenerator::T_NEAR);
    g.movzx(g.eax, g.byte[g.cpu + p.interlock]);
    g.cmp(g.eax, g.dword[g.rdx + p.interlock_in]);
    g.jne(refill, Xbyak::CodeGenerator::T_NEAR);
    // The waits before the jump and after it, in 64 bits: the pass stays
    // quick while they stay below the sign bit, as the charges had them.
    g.mov(g.eax, g.dword[g.cpu + p.wait]);
    g.mov(g.ecx, g.dword[g.rdx + p.prefix_adds]);
    g.add(g.rax, g.rcx);
    g.mov(g.ecx, g.dword[g.rdx + p.jump_adds]);
    g.add(g.rcx, g.rax);
    g.cmp(g.rcx, 0x7FFFFFFF);
    g.ja(to_checked, Xbyak::CodeGenerator::T_NEAR);
    // Before the jump: the cycles with the whole waiting ones below the limit.
    g.shr(g.rax, 16);
    g.add(g.rax, g.cycles);
    g.mov(g.ecx, g.dword[g.rdx + p.prefix_steps]);
    g.add(g.rax, g.rcx);
    g.cmp(g.rax, g.qword[g.run + p.limit]);
    g.jb(ok, Xbyak::CodeGenerator::T_NEAR);
    g.L(to_checked);
    g.Spill();
    g.jmp(g.checked, Xbyak::CodeGenerator::T_NEAR);
    g.L(refill);
    g.Spill();
    g.jmp(g.start, Xbyak::CodeGenerator::T_NEAR);
    g.L(ok);
    g.L(g.timed_body);
}

namespace {

// The timing state a charge leaves, from the memo (in RDX) at the given
// offsets: prefetch backlog, interlock mask and execution count; and the
// jump target's component count, which every charge from the facts clears.
void StoreTimedState(HostEmitter::Impl& g, const HostEmitter::TimedPass& p, uint32_t backlog, uint32_t interlock,
                     uint32_t base) {
    g.mov(g.eax, g.dword[g.rdx + backlog]);
    g.mov(g.dword[g.cpu + p.backlog], g.eax);
    g.mov(g.eax, g.dword[g.rdx + interlock]);
    g.mov(g.byte[g.cpu + p.interlock], g.al);
    g.mov(g.rcx, g.qword[g.cpu + p.timing]);
    g.mov(g.eax, g.dword[g.rdx + base]);
    g.mov(g.dword[g.rcx + p.execution_cycles], g.eax);
    g.mov(g.dword[g.cpu + p.components], 0);
}

}  // namespace

void HostEmitter::TimedPassTaken(const TimedPass& p, const void* memo, int condition, uint32_t start,
                                 uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->Flushed();
    Spot steady_taken;
    Spot& general = g.timed_general;
    Spot& after_charge = g.timed_after_charge;
    const bool steady = p.steady_begin != nullptr;
    if (condition >= 0) g.JumpUnless(condition, general);
    g.cmp(g.dword[g.cpu + p.cs_limit], start);
    g.jb(general, Xbyak::CodeGenerator::T_NEAR);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    // With a copy of their own, steady passes never come here: the memo's
    // switch is off whenever this body runs.
    if (steady && !p.steady_copy) {
        g.cmp(g.dword[g.rdx + p.steady_on], 0);
        g.jne(steady_taken, Xbyak::CodeGenerator::T_NEAR);
    }
    // The slice count before the jump: the cycles up to it with the whole
    // waiting ones.
    g.mov(g.eax, g.dword[g.cpu + p.wait]);
    g.add(g.eax, g.dword[g.rdx + p.prefix_adds]);
    g.mov(g.ecx, g.eax);
    g.shr(g.ecx, 16);
    g.add(g.ecx, g.r14d);
    g.add(g.ecx, g.dword[g.rdx + p.prefix_steps]);
    g.add(g.ecx, g.dword[g.run + p.slice_base]);
    g.mov(g.dword[g.cpu + p.slice_cycles], g.ecx);
    // The jump folds the waits into its step.
    g.add(g.eax, g.dword[g.rdx + p.jump_adds]);
    g.mov(g.ecx, g.eax);
    g.shr(g.ecx, 16);
    g.and_(g.eax, 0xFFFF);
    g.mov(g.dword[g.cpu + p.wait], g.eax);
    g.add(g.ecx, g.dword[g.rdx + p.jump_step]);
    g.mov(g.qword[g.cpu + p.step_cycles], g.rcx);
    g.add(g.cycles, g.rcx);
    g.mov(g.ecx, g.dword[g.rdx + p.prefix_steps]);
    g.add(g.cycles, g.rcx);
    StoreTimedState(g, p, p.backlog_out, p.interlock_out, p.jump_base);
    g.mov(g.at, start);
    g.inc(g.count);
    if (steady) g.L(after_charge);
    g.cmp(g.cycles, g.qword[g.run + p.limit]);
    if (steady) {
        Spot leave;
        g.jae(leave, Xbyak::CodeGenerator::T_NEAR);
        TimedPassSteadyStart(p, memo);
        g.L(leave);
    } else {
        g.jb(g.timed_have, Xbyak::CodeGenerator::T_NEAR);
    }
    g.ExitWith(exit_code, word);
    if (steady && !p.steady_copy) {
        g.L(steady_taken);
        TimedPassSteadyTaken(p, memo, start);
        g.jmp(after_charge, Xbyak::CodeGenerator::T_NEAR);
    }
    // Not taken: the instructions before the jump are charged as the memo has them.
    g.L(general);
    if (steady) TimedPassSteadySettle(p, memo);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    g.mov(g.eax, g.dword[g.rdx + p.prefix_adds]);
    g.add(g.dword[g.cpu + p.wait], g.eax);
    g.mov(g.ecx, g.dword[g.rdx + p.prefix_steps]);
    g.add(g.cycles, g.rcx);
    g.mov(g.eax, g.dword[g.rdx + p.prefix_step]);
    g.mov(g.qword[g.cpu + p.step_cycles], g.rax);
    StoreTimedState(g, p, p.mid_backlog, p.mid_interlock, p.prefix_base);
    // What follows reads the guest registers from the processor.
    g.Spill();
}

void HostEmitter::SignFill(unsigned bytes) {
    Impl& g = *impl_;
    if (bytes == 2) g.movsx(g.eax, g.ax);
    g.sar(g.eax, 31);
}

void HostEmitter::ChangeFlags(uint32_t clear, uint32_t set, uint32_t toggle) {
    Impl& g = *impl_;
    if (clear) g.and_(g.flags, ~clear);
    if (set) g.or_(g.flags, set);
    if (toggle) g.xor_(g.flags, toggle);
}

void HostEmitter::Swap() {
    Impl& g = *impl_;
    g.xchg(g.eax, g.ecx);
}

void HostEmitter::SetCondition(int cc) {
    Impl& g = *impl_;
    Spot no, done;
    g.JumpUnless(cc, no);
    g.mov(g.eax, 1);
    g.jmp(done);
    g.L(no);
    g.xor_(g.eax, g.eax);
    g.L(done);
}

void HostEmitter::CallStep(const void* step, const void* entry, const void* block, const RunRecordLayout& layout,
                           uint8_t* exit_code, uint32_t not_run_word, uint32_t done_word) {
    Impl& g = impl_->Flushed();
    Spot go_on, done;
    g.Spill();
    g.mov(g.dword[g.run + layout.eip], g.at);
    g.mov(g.dword[g.run + layout.eflags], g.flags);
    g.mov(g.qword[g.run + layout.cycles], g.cycles);
    g.mov(g.dword[g.run + layout.count], g.count);
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, g.run);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(entry));
    g.mov(g.rcx, reinterpret_cast<uint64_t>(block));
    g.mov(g.rax, reinterpret_cast<uint64_t>(step));
    g.call(g.rax);
    g.mov(g.at, g.dword[g.run + layout.eip]);
    g.mov(g.flags, g.dword[g.run + layout.eflags]);
    g.mov(g.cycles, g.qword[g.run + layout.cycles]);
    g.mov(g.count, g.dword[g.run + layout.count]);
    for (unsigned i = 0; i < g.cached; ++i)
        g.mov(Xbyak::Reg32(Impl::kCacheRegisters[i]), g.dword[g.cpu + g.cached_offset[i]]);
    g.test(g.eax, g.eax);
    g.jz(go_on, Xbyak::CodeGenerator::T_NEAR);
    g.cmp(g.eax, 1);
    g.jne(done, Xbyak::CodeGenerator::T_NEAR);
    g.ExitWith(exit_code, not_run_word);
    g.L(done);
    g.ExitWith(exit_code, done_word);
    g.L(go_on);
}

namespace {

// EFLAGS of a group 2 shift or rotate (not through carry) from its result
// in EAX and its CF in ECX: OF from the result's top bits, and for the
// shifts SF, ZF and PF of the result with AF set. EAX is kept; ECX and EDX
// are lost.
void TakeShiftFlags(HostEmitter::Impl& g, unsigned op, unsigned bytes) {
    const unsigned w = bytes * 8;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    const bool rotate = op <= 1;
    // OF: the top bit of the result with CF (ROL, SHL), with the bit below
    // it (ROR, SHR), or 0 (SAR).
    if (op == 7) {
        g.xor_(g.edx, g.edx);
    } else if (op == 1 || op == 5) {
        g.mov(g.edx, g.eax);
        g.shr(g.edx, w - 2);
        g.add(g.edx, 1);  // the two top bits 01 or 10 give 2 or 3 here
        g.shr(g.edx, 1);
        g.and_(g.edx, 1);
    } else {
        g.mov(g.edx, g.eax);
        g.shr(g.edx, w - 1);
        g.xor_(g.edx, g.ecx);
    }
    g.shl(g.edx, 11);
    g.or_(g.ecx, g.edx);
    if (!rotate) {
        // SF, ZF and PF of the result, and AF set.
        g.mov(g.edx, g.eax);
        g.test(a, a);
        g.lahf();
        g.movzx(g.eax, g.ah);
        g.and_(g.eax, 0xC4);
        g.or_(g.eax, 0x10);
        g.or_(g.ecx, g.eax);
        g.mov(g.eax, g.edx);
    }
    g.and_(g.flags, rotate ? ~0x801u : ~kStatus);
    g.or_(g.flags, g.ecx);
}

}  // namespace

void HostEmitter::ShiftConstant(unsigned op, unsigned bytes, unsigned n) {
    Impl& g = *impl_;
    const unsigned w = bytes * 8;
    const uint32_t m = w == 32 ? 0xFFFFFFFFu : (1u << w) - 1;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    op &= 7;
    const bool rotate = op <= 1;
    // EDX keeps the operand; EAX becomes the result, ECX the carry.
    g.mov(g.edx, g.eax);
    if (rotate) {
        if (n % w) {
            if (op == 0)
                g.rol(a, n % w);
            else
                g.ror(a, n % w);
        }
        g.mov(g.ecx, g.eax);
        if (op == 0)
            g.and_(g.ecx, 1);  // the bit rotated into bit 0
        else
            g.shr(g.ecx, w - 1);  // the bit rotated into the top
    } else if (op == 7) {
        if (w < 32) g.movsx(g.eax, a);
        g.sar(g.eax, n);
        if (w < 32) g.and_(g.eax, m);
        g.mov(g.ecx, g.edx);
        g.shr(g.ecx, n >= w ? w - 1 : n - 1);  // the sign bit from the width on
        g.and_(g.ecx, 1);
    } else if (n > w) {
        // Every bit shifted out: only a count that is a multiple of the
        // width leaves a bit of the operand in CF.
        g.xor_(g.eax, g.eax);
        if (n % w) {
            g.xor_(g.ecx, g.ecx);
        } else {
            g.mov(g.ecx, g.edx);
            if (op == 5)
                g.shr(g.ecx, w - 1);
            else
                g.and_(g.ecx, 1);
        }
    } else if (op == 5) {
        g.shr(g.eax, n);
        g.mov(g.ecx, g.edx);
        if (n > 1) g.shr(g.ecx, n - 1);
        g.and_(g.ecx, 1);
    } else {  // SHL, SAL
        g.shl(g.eax, n);
        if (w < 32) g.and_(g.eax, m);
        g.mov(g.ecx, g.edx);
        if (w > n) g.shr(g.ecx, w - n);
        g.and_(g.ecx, 1);
    }
    TakeShiftFlags(g, op, bytes);
}

void HostEmitter::ShiftByCount(unsigned op, unsigned bytes, uint32_t cl_offset) {
    Impl& g = *impl_;
    const unsigned w = bytes * 8;
    const uint32_t m = w == 32 ? 0xFFFFFFFFu : (1u << w) - 1;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    op &= 7;
    Spot take_flags, done;
    g.movzx(g.ecx, g.byte[g.cpu + cl_offset]);
    g.and_(g.ecx, 0x1F);
    g.jz(done, Xbyak::CodeGenerator::T_NEAR);
    // EDX keeps the operand; EAX becomes the result, ECX the carry. The
    // host's own shifts run at 32 bits on the zero- or sign-extended
    // operand, so that a count past a byte's or word's width shifts every
    // bit out as the guest does; its rotates run at the operand's width.
    g.mov(g.edx, g.eax);
    if (op <= 1) {
        if (op == 0)
            g.rol(a, g.cl);
        else
            g.ror(a, g.cl);
        g.mov(g.ecx, g.eax);
        if (op == 0)
            g.and_(g.ecx, 1);
        else
            g.shr(g.ecx, w - 1);
    } else if (op == 7) {
        if (w < 32) g.movsx(g.eax, a);
        g.sar(g.eax, g.cl);
        g.setc(g.cl);
        g.movzx(g.ecx, g.cl);
        if (w < 32) g.and_(g.eax, m);
    } else {
        if (w == 8) {
            // A byte shifted by 16 or 24 keeps in CF the bit a shift by 8
            // would (bit 0 left, bit 7 right); the other counts past 8 clear it.
            Spot plain;
            g.test(g.cl, 7);
            g.jnz(plain);
            g.cmp(g.cl, 8);
            g.jbe(plain);
            g.xor_(g.eax, g.eax);
            g.mov(g.ecx, g.edx);
            if (op == 5)
                g.shr(g.ecx, 7);
            else
                g.and_(g.ecx, 1);
            g.jmp(take_flags, Xbyak::CodeGenerator::T_NEAR);
            g.L(plain);
        }
        if (op == 5) {
            g.shr(g.eax, g.cl);
            g.setc(g.cl);
            g.movzx(g.ecx, g.cl);
        } else if (w == 32) {
            g.shl(g.eax, g.cl);
            g.setc(g.cl);
            g.movzx(g.ecx, g.cl);
        } else {
            g.shl(g.eax, g.cl);
            g.mov(g.ecx, g.eax);
            g.shr(g.ecx, w);  // the last bit out, just above the width
            g.and_(g.ecx, 1);
            g.and_(g.eax, m);
        }
    }
    g.L(take_flags);
    TakeShiftFlags(g, op, bytes);
    g.L(done);
}

void HostEmitter::RotateCarryOne(unsigned op, unsigned bytes) {
    Impl& g = *impl_;
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    // By one bit the host's rotate through carry defines OF as the guest does.
    g.bt(g.flags, 0);
    if ((op & 7) == 2)
        g.rcl(a, 1);
    else
        g.rcr(a, 1);
    g.TakeFlags(0x801, 0x801);
}

void HostEmitter::Multiply(unsigned bytes, bool is_signed) {
    Impl& g = *impl_;
    const unsigned w = bytes * 8;
    const uint32_t sign = 1u << (w - 1);
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    const Xbyak::Reg& multiplicand = bytes == 1   ? static_cast<const Xbyak::Reg&>(g.r8b)
                                     : bytes == 2 ? static_cast<const Xbyak::Reg&>(g.r8w)
                                                  : g.r8d;
    const Xbyak::Reg& multiplier = bytes == 1   ? static_cast<const Xbyak::Reg&>(g.r9b)
                                   : bytes == 2 ? static_cast<const Xbyak::Reg&>(g.r9w)
                                                : g.r9d;
    g.mov(g.r8d, g.ecx);
    g.mov(g.r9d, g.eax);
    // R11 = the steps k: the multiplier's significant bits (those of x are
    // the index of the top bit of 2x + 1); for a negative signed multiplier
    // those of its complement, but at least its trailing zeros and 4; then
    // 3 at least and the width at most.
    Spot counted, added;
    if (is_signed) {
        Spot positive;
        g.test(g.r9d, sign);
        g.jz(positive);
        g.mov(g.eax, g.r9d);
        g.not_(g.eax);
        if (w < 32) g.and_(g.eax, sign * 2 - 1);
        g.lea(g.rax, g.ptr[g.rax + g.rax + 1]);
        g.bsr(g.r11, g.rax);
        g.bsf(g.edx, g.r9d);
        g.add(g.edx, 4);
        g.cmp(g.r11d, g.edx);
        g.cmovb(g.r11d, g.edx);
        g.mov(g.edx, w);
        g.cmp(g.r11d, g.edx);
        g.cmova(g.r11d, g.edx);
        g.jmp(counted);
        g.L(positive);
    }
    g.lea(g.rax, g.ptr[g.r9 + g.r9 + 1]);
    g.bsr(g.r11, g.rax);
    g.L(counted);
    g.mov(g.edx, 3);
    g.cmp(g.r11d, g.edx);
    g.cmovb(g.r11d, g.edx);
    g.add(g.cycles, g.r11);
    // The last step: with a and b the operands (both negated for a negative
    // signed multiplier), p = ((b mod 2^(k-1)) * a) >> (k-1); its flags are
    // those of p + A (p - A for the negative multiplier), A the multiplicand.
    if (is_signed) {
        if (w == 32) {
            g.movsxd(g.rax, g.r8d);
            g.movsxd(g.rdx, g.r9d);
        } else {
            g.movsx(g.rax, multiplicand);
            g.movsx(g.rdx, multiplier);
        }
        Spot kept;
        g.test(g.r9d, sign);
        g.jz(kept);
        g.neg(g.rax);
        g.neg(g.rdx);
        g.L(kept);
    } else {
        g.mov(g.eax, g.r8d);
        g.mov(g.edx, g.r9d);
    }
    g.lea(g.ecx, g.ptr[g.r11 - 1]);
    g.mov(g.r10d, 1);
    g.shl(g.r10, g.cl);
    g.dec(g.r10);
    g.and_(g.rdx, g.r10);
    g.imul(g.rax, g.rdx);
    g.sar(g.rax, g.cl);
    if (is_signed) {
        Spot plus;
        g.test(g.r9d, sign);
        g.jz(plus);
        g.sub(a, multiplicand);
        g.jmp(added);
        g.L(plus);
    }
    g.add(a, multiplicand);
    g.L(added);
    g.lahf();
    g.movzx(g.eax, g.ah);  // (AH has no encoding beside a REX prefix)
    g.and_(g.eax, 0xD4);   // SF, ZF, AF, PF
    g.mov(g.r10d, g.eax);
    // The product itself; CF and OF from it.
    g.mov(g.eax, g.r8d);
    if (is_signed)
        g.imul(multiplier);
    else
        g.mul(multiplier);
    g.seto(g.cl);
    g.movzx(g.ecx, g.cl);
    g.imul(g.ecx, g.ecx, 0x801);
    g.or_(g.ecx, g.r10d);
    g.and_(g.flags, ~kStatus);
    g.or_(g.flags, g.ecx);
    if (w == 16) {
        g.movzx(g.eax, g.ax);
        g.movzx(g.ecx, g.dx);
    } else if (w == 32) {
        g.mov(g.ecx, g.edx);
    }
}

void HostEmitter::DivideUnsigned(unsigned bytes, uint32_t low_offset, uint32_t high_offset, uint8_t* exit_code,
                                 uint32_t word) {
    Impl& g = *impl_;
    Spot fault, odd;
    g.mov(g.r9d, g.eax);
    // The high half below the divisor, or the quotient does not fit.
    if (bytes == 1) {
        g.movzx(g.eax, g.word[g.cpu + low_offset]);
        g.movzx(g.edx, g.byte[g.cpu + low_offset + 1]);
    } else if (bytes == 2) {
        g.movzx(g.eax, g.word[g.cpu + low_offset]);
        g.movzx(g.edx, g.word[g.cpu + high_offset]);
    } else {
        g.mov(g.eax, g.dword[g.cpu + low_offset]);
        g.mov(g.edx, g.dword[g.cpu + high_offset]);
    }
    g.cmp(g.edx, g.r9d);
    g.jae(fault, Xbyak::CodeGenerator::T_NEAR);
    // ECX = the remainder, EDX the quotient's low bit.
    if (bytes == 1) {
        g.div(g.r9b);
        g.mov(g.word[g.cpu + low_offset], g.ax);
        g.movzx(g.ecx, g.ah);
        g.mov(g.edx, g.eax);
    } else if (bytes == 2) {
        g.div(g.r9w);
        g.mov(g.word[g.cpu + low_offset], g.ax);
        g.mov(g.word[g.cpu + high_offset], g.dx);
        g.mov(g.ecx, g.edx);
        g.mov(g.edx, g.eax);
    } else {
        g.div(g.r9d);
        g.mov(g.dword[g.cpu + low_offset], g.eax);
        g.mov(g.dword[g.cpu + high_offset], g.edx);
        g.mov(g.ecx, g.edx);
        g.mov(g.edx, g.eax);
    }
    g.test(g.dl, 1);
    g.jz(odd);
    g.add(g.ecx, g.r9d);
    g.L(odd);
    const Xbyak::Reg& r = g.Scratch(1, bytes);
    const Xbyak::Reg& d = bytes == 1   ? static_cast<const Xbyak::Reg&>(g.r9b)
                          : bytes == 2 ? static_cast<const Xbyak::Reg&>(g.r9w)
                                       : g.r9d;
    g.cmp(r, d);
    g.TakeFlags(kStatus, kStatus);
    g.DeferExit(fault, exit_code, word);
}

void HostEmitter::SetExitFlags(const DeferredFlags* items, unsigned count) {
    Impl& g = *impl_;
    g.exit_flag_count = count < 4 ? count : 4;
    for (unsigned i = 0; i < g.exit_flag_count; ++i) g.exit_flags[i] = items[i];
}

void HostEmitter::SaveFlagOperands(uint32_t offset, bool both) {
    Impl& g = *impl_;
    g.mov(g.dword[g.run + offset], g.eax);
    if (both) g.mov(g.dword[g.run + offset + 4], g.ecx);
}

namespace {
// A patchable jump: E9 with rel32 0 (on to the next instruction) and the
// plain exit after it, reached with the jump's address in RDX.
void ChainSite(HostEmitter::Impl& g, uint8_t* exit_code, uint32_t exit_site_offset) {
    // RDX = the address of the jump right after this LEA.
    g.lea(g.rdx, g.ptr[g.rip]);
    g.db(0xE9);
    g.dd(0);
    g.mov(g.qword[g.run + exit_site_offset], g.rdx);
    g.jmp(reinterpret_cast<const void*>(exit_code));
}
}  // namespace

void HostEmitter::ExitChained(uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset, uint32_t fall_through) {
    Impl& g = impl_->Flushed();
    Spot other;
    g.Spill();
    g.MaterializeFlags();
    g.mov(g.eax, word);
    g.cmp(g.at, fall_through);
    g.jne(other, Xbyak::CodeGenerator::T_NEAR);
    ChainSite(g, exit_code, exit_site_offset);
    g.L(other);
    ChainSite(g, exit_code, exit_site_offset);
}

void HostEmitter::ExitChainedUnlessAt(uint32_t eip, uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset) {
    Impl& g = impl_->Flushed();
    Spot go_on;
    g.cmp(g.at, eip);
    g.je(go_on, Xbyak::CodeGenerator::T_NEAR);
    g.Spill();
    g.MaterializeFlags();
    g.mov(g.eax, word);
    ChainSite(g, exit_code, exit_site_offset);
    g.L(go_on);
}

uint8_t* HostEmitter::ChainEntry(const ChainCheck& c, const ChainTarget& t, uint8_t* exit_code, uint32_t word,
                                 uint8_t** settled, uint8_t** inherited) {
    Impl& g = impl_->Flushed();
    using G = Xbyak::CodeGenerator;
    Spot relink, leave, refill, window, elsewhere, own, needs_held;
    // Not this block's address any more: the jump that led here is patched anew.
    g.L(relink);
    g.mov(g.qword[g.run + c.exit_site], g.rdx);
    g.L(leave);
    g.mov(g.eax, word);
    g.jmp(reinterpret_cast<const void*>(exit_code));
    // A block of 16 bytes or more compares its guest bytes sixteen at a time
    // against this copy of them (aligned, as the comparison's operand must
    // be), which nothing falls into: the exit's jump is before it. Its
    // pieces are those the comparison below takes.
    Xbyak::Label copy;
    // A block's bytes end within an instruction of its 256 (kMaxBlockBytes).
    constexpr uint32_t kMaxPieces = 18;
    uint32_t pieces = 0, piece_at[kMaxPieces];
    if (t.length >= 16 && t.length <= 16 * kMaxPieces) {
        for (uint32_t at = 0; at < t.length; at += 16) piece_at[pieces++] = at + 16 <= t.length ? at : t.length - 16;
        g.align(16);
        g.L(copy);
        for (uint32_t i = 0; i < pieces; ++i)
            for (uint32_t b = 0; b < 16; ++b) g.db(t.bytes[piece_at[i] + b]);
    }
    // EIP past the fetch window (a call or return into another page): the
    // window the run loop's next fetch would take, as the lookup by
    // address takes it, then the window's checks again. RDX (the jump's
    // address) is kept over the call, two pushes keeping the stack aligned.
    g.L(refill);
    {
        Spot call;
        g.test(g.dword[g.cpu + c.cr0], 0x80000000u);
        g.jnz(call, G::T_NEAR);
        g.mov(g.r8d, g.at);
        g.cmp(g.r8, g.qword[g.cpu + c.fetch_limit]);
        g.jg(call, G::T_NEAR);
        g.mov(g.rcx, g.qword[g.cpu + c.read_pages]);
        g.test(g.rcx, g.rcx);
        g.jz(call, G::T_NEAR);
        g.mov(g.eax, g.dword[g.cpu + c.cs_base]);
        g.add(g.eax, g.at);
        g.mov(g.r9d, g.eax);
        g.shr(g.r9d, 12);
        g.mov(g.rcx, g.qword[g.rcx + g.r9 * 8]);
        g.test(g.rcx, g.rcx);
        g.jz(call, G::T_NEAR);
        // R9 = the page offset, R10 = the bytes before EIP the window takes.
        g.mov(g.r9d, g.eax);
        g.and_(g.r9d, 0xFFF);
        g.mov(g.r10d, g.at);
        g.cmp(g.r10d, g.r9d);
        g.cmova(g.r10d, g.r9d);
        g.add(g.rcx, g.r9);
        g.sub(g.rcx, g.r10);
        g.mov(g.qword[g.cpu + c.fetch_base], g.rcx);
        g.mov(g.eax, g.at);
        g.sub(g.eax, g.r10d);
        g.mov(g.dword[g.cpu + c.fetch_start], g.eax);
        // The bytes from EIP on: to the limit or the page's end.
        g.mov(g.rax, g.qword[g.cpu + c.fetch_limit]);
        g.sub(g.rax, g.r8);
        g.inc(g.rax);
        g.mov(g.ecx, 4096);
        g.sub(g.ecx, g.r9d);
        g.cmp(g.rax, g.rcx);
        g.cmova(g.rax, g.rcx);
        g.add(g.eax, g.r10d);
        g.mov(g.dword[g.cpu + c.fetch_length], g.eax);
        g.jmp(window, G::T_NEAR);
        g.L(call);
    }
    g.push(g.rdx);
    g.push(g.rdx);
    g.mov(g.rdi, g.cpu);
    g.mov(g.esi, g.at);
    g.mov(g.rax, reinterpret_cast<uint64_t>(c.refill));
    g.call(g.rax);
    g.pop(g.rdx);
    g.pop(g.rdx);
    g.mov(g.eax, g.at);
    g.sub(g.eax, g.dword[g.cpu + c.fetch_start]);
    g.cmp(g.eax, g.dword[g.cpu + c.fetch_length]);
    g.jae(relink, G::T_NEAR);
    g.jmp(window, G::T_NEAR);
    if (c.indirect_targets) {
        // EIP leads to another block (EAX its linear address): the one the
        // table holds there, whose entry checks the rest; RDX stays the
        // jump's address, patched anew should that entry refuse too.
        g.L(elsewhere);
        g.mov(g.ecx, g.eax);
        g.shr(g.ecx, 12);
        g.xor_(g.ecx, g.eax);
        g.and_(g.ecx, c.indirect_mask);
        g.shl(g.ecx, 4);
        g.mov(g.r8, reinterpret_cast<uint64_t>(c.indirect_targets));
        g.cmp(g.eax, g.dword[g.r8 + g.rcx]);
        g.jne(relink, G::T_NEAR);
        g.mov(g.rax, g.qword[g.r8 + g.rcx + 8]);
        g.test(g.rax, g.rax);
        g.jz(relink, G::T_NEAR);
        g.jmp(g.rax);
    }
    // Where EIP leads: the block's linear address and code size (RDX still
    // holds the jump's address), then what the run loop looks at before it
    // enters a block (before the window is taken anew, as the lookup by
    // address does) that a block's own code may change.
    const auto target_and_run = [&] {
        g.mov(g.eax, g.dword[g.cpu + c.cs_base]);
        g.add(g.eax, g.at);
        g.cmp(g.eax, t.linear);
        g.jne(c.indirect_targets ? elsewhere : relink, G::T_NEAR);
        g.cmp(g.byte[g.cpu + c.default_size], t.default_size);
        g.jne(relink, G::T_NEAR);
        g.cmp(g.cycles, g.qword[g.run + c.limit]);
        g.jae(leave, G::T_NEAR);
        g.test(g.flags, 0x10100);  // RF, TF
        g.jnz(leave, G::T_NEAR);
        g.cmp(g.byte[g.run + c.chain], 0);
        g.je(leave, G::T_NEAR);
        Spot no_if;
        g.test(g.flags, 0x200);
        g.jz(no_if);
        g.cmp(g.byte[g.run + c.stop_for_interrupts], 0);
        g.jne(leave, G::T_NEAR);
        g.L(no_if);
    };
    // The bus's map as a block reading RAM directly was made for (RAX the
    // bus, tested), after the layout's generation when that is tested too.
    const auto direct_map = [&] {
        g.mov(g.rcx, reinterpret_cast<uint64_t>(t.direct_generation));
        g.mov(g.ecx, g.dword[g.rcx]);
        g.cmp(g.dword[g.rax + t.map_generation], g.ecx);
        g.jne(leave, G::T_NEAR);
    };
    if (settled) {
        // What the block itself needs is tested still (its map, paging off,
        // its segments' limits): the block that led here may not need it.
        g.align(16);
        *settled = g.JoinHere();
        target_and_run();
        if (t.direct_generation) {
            g.mov(g.rax, g.qword[g.cpu + c.memory_bus]);
            g.test(g.rax, g.rax);
            g.jz(leave, G::T_NEAR);
            direct_map();
        }
        g.jmp(own, G::T_NEAR);
        if (inherited) {
            // The block that led here tested all of that at its own entry
            // and changed none of it since.
            g.align(16);
            *inherited = g.JoinHere();
            target_and_run();
            g.jmp(needs_held, G::T_NEAR);
        }
    }
    g.align(16);
    uint8_t* const entry = g.JoinHere();
    target_and_run();
    // Flags that must all be clear, two neighbours compared as one word.
    uint32_t clear[] = {c.run_slow_path, c.rep_pending, c.shadow_count, c.halted, c.shutdown};
    std::sort(std::begin(clear), std::end(clear));
    for (size_t i = 0; i < std::size(clear); ++i) {
        if (i + 1 < std::size(clear) && clear[i + 1] == clear[i] + 1) {
            g.cmp(g.word[g.cpu + clear[i]], 0);
            ++i;
        } else {
            g.cmp(g.byte[g.cpu + clear[i]], 0);
        }
        g.jne(leave, G::T_NEAR);
    }
    Spot no_context, no_bus, no_timing;
    g.mov(g.rax, g.qword[g.cpu + c.bus_context]);
    g.test(g.rax, g.rax);
    g.jz(no_context);
    g.cmp(g.byte[g.rax + c.recheck], 0);
    g.jne(leave, G::T_NEAR);
    g.L(no_context);
    g.mov(g.rax, g.qword[g.cpu + c.memory_bus]);
    g.test(g.rax, g.rax);
    // A block reading RAM directly needs the bus's map as it was checked.
    if (t.direct_generation)
        g.jz(leave, G::T_NEAR);
    else
        g.jz(no_bus);
    g.mov(g.rcx, reinterpret_cast<uint64_t>(c.known_generation));
    g.mov(g.ecx, g.dword[g.rcx]);
    g.cmp(g.dword[g.rax + c.layout_generation], g.ecx);
    g.jne(leave, G::T_NEAR);
    if (t.direct_generation) direct_map();
    g.L(no_bus);
    g.L(own);
    // Paging off, as the block's accesses take it to be.
    if (t.flat) {
        g.test(g.dword[g.cpu + c.cr0], 0x80000000u);
        g.jnz(leave, G::T_NEAR);
    }
    // The segment limits its accesses no longer test.
    if (t.segment_needs) {
        // MOV RAX,imm64 spelt out: the patched immediate keeps its 8 bytes.
        g.db(0x48);
        g.db(0xB8);
        if (t.segment_needs_site) *t.segment_needs_site = const_cast<uint8_t*>(g.getCurr());
        g.dq(t.segment_needs);
        g.test(g.qword[g.cpu + c.short_segments], g.rax);
        g.jnz(leave, G::T_NEAR);
    }
    g.L(needs_held);
    if (c.pentium) {
        g.mov(g.rax, g.qword[g.cpu + c.timing]);
        g.test(g.rax, g.rax);
        g.jz(no_timing);
        g.mov(g.ecx, g.dword[g.rax + c.carried_cycles]);
        g.or_(g.ecx, g.dword[g.rax + c.extra_cycles]);
        g.jnz(leave, G::T_NEAR);
        g.L(no_timing);
    }
    // The block's host bytes in the current fetch window.
    g.L(window);
    g.mov(g.eax, g.at);
    g.sub(g.eax, g.dword[g.cpu + c.fetch_start]);
    if (c.refill) {
        g.cmp(g.eax, g.dword[g.cpu + c.fetch_length]);
        g.jae(refill, G::T_NEAR);
    }
    g.mov(g.ecx, g.dword[g.cpu + c.fetch_length]);
    g.sub(g.rcx, g.rax);
    g.cmp(g.rcx, t.span);
    g.jl(relink, G::T_NEAR);
    g.add(g.rax, g.qword[g.cpu + c.fetch_base]);
    g.mov(g.rcx, reinterpret_cast<uint64_t>(t.guest_ptr));
    g.cmp(g.rax, g.rcx);
    g.jne(relink, G::T_NEAR);
    // The guest bytes, eight at a time against the copy's (the last eight
    // overlap the ones before; fewer than eight are masked: the window
    // holds eight from the block's last instruction on).
    g.mov(g.rdx, reinterpret_cast<uint64_t>(t.guest_ptr));
    const auto chunk = [&](uint32_t at, uint64_t mask) {
        uint64_t want = 0;
        for (uint32_t i = 0; i < 8 && at + i < t.length; ++i) want |= uint64_t(t.bytes[at + i]) << (8 * i);
        want &= mask;
        g.mov(g.rax, g.qword[g.rdx + at]);
        if (mask != ~uint64_t(0)) {
            g.mov(g.rcx, mask);
            g.and_(g.rax, g.rcx);
        }
        g.mov(g.rcx, want);
        g.cmp(g.rax, g.rcx);
        g.jne(leave, G::T_NEAR);
    };
    if (pieces) {
        // The pieces' byte-wise equality ANDed together: all sixteen lanes
        // set when every piece matches.
        for (uint32_t i = 0; i < pieces; ++i) {
            const Xbyak::Xmm& x = i == 0 ? g.xmm0 : g.xmm1;
            g.movdqu(x, g.ptr[g.rdx + piece_at[i]]);
            g.pcmpeqb(x, g.ptr[g.rip + copy + int(16 * i)]);
            if (i) g.pand(g.xmm0, g.xmm1);
        }
        g.pmovmskb(g.eax, g.xmm0);
        g.cmp(g.eax, 0xFFFF);
        g.jne(leave, G::T_NEAR);
    } else if (t.length < 8) {
        chunk(0, (uint64_t(1) << (8 * t.length)) - 1);
    } else {
        for (uint32_t at = 0; at + 8 < t.length; at += 8) chunk(at, ~uint64_t(0));
        chunk(t.length - 8, ~uint64_t(0));
    }
    g.mov(g.dword[g.run + c.block], t.index);
    if (c.clear_step_exception) g.mov(g.byte[g.cpu + c.step_exception], 0);
    g.mov(g.rax, reinterpret_cast<uint64_t>(c.counter));
    g.inc(g.qword[g.rax]);
    return entry;
}

namespace {

// The physical address (r8d) of code at code_linear and its page kind (ecx),
// with the timing model in rdx, as the 486 charge looks them up; to slow
// when its translation, page kind or fetch charge is not the plain one of
// code the modelled cache holds (fetched without the prefetch queue).
void CodePageKind(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, Spot& slow);

void CodePageOf(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, uint32_t code_linear, Spot& slow) {
    using CG = Xbyak::CodeGenerator;
    g.mov(g.r8d, code_linear);
    g.test(g.dword[g.cpu + l.cr0], 0x80000000u);
    Spot flat;
    g.jz(flat, CG::T_NEAR);
    const uint32_t tlb_entry = l.tlb_entries + ((code_linear >> 12) & 511) * 32;
    Spot walked;
    // Code compiled with paging off takes the call for a translation the
    // cache lacks: the last walk's check is emitted only for code compiled
    // with paging on, which is where it runs.
    Spot& missed = l.code_memo_checked ? walked : slow;
    g.test(g.byte[g.cpu + (tlb_entry + 8)], 1);
    g.jz(missed, CG::T_NEAR);
    g.cmp(g.dword[g.cpu + tlb_entry], code_linear & 0xFFFFF000u);
    g.jne(missed, CG::T_NEAR);
    g.mov(g.r8d, g.dword[g.cpu + (tlb_entry + 4)]);
    g.or_(g.r8d, code_linear & 0xFFF);
    g.jmp(flat, CG::T_NEAR);
    if (!l.code_memo_checked) {
        g.L(flat);
        CodePageKind(g, l, slow);
        return;
    }
    // Not in the cache (a data set larger than it evicts the code's
    // page): the last walk answers while the entries it read, CR3 and
    // the memory map are the same; otherwise the call walks again.
    g.L(walked);
    g.mov(g.rcx, reinterpret_cast<uint64_t>(l.code_memo));
    g.cmp(g.byte[g.rcx + l.memo_valid], 0);
    g.je(slow, CG::T_NEAR);
    g.cmp(g.dword[g.rcx + l.memo_page], code_linear & 0xFFFFF000u);
    g.jne(slow, CG::T_NEAR);
    g.mov(g.edx, g.dword[g.cpu + l.cr3]);
    g.cmp(g.edx, g.dword[g.rcx + l.memo_cr3]);
    g.jne(slow, CG::T_NEAR);
    g.mov(g.rdx, g.qword[g.cpu + l.memory_bus]);
    g.test(g.rdx, g.rdx);
    g.jz(slow, CG::T_NEAR);
    g.mov(g.edx, g.dword[g.rdx + l.map_generation]);
    g.cmp(g.edx, g.dword[g.rcx + l.memo_map_generation]);
    g.jne(slow, CG::T_NEAR);
    g.mov(g.rdx, g.qword[g.rcx + l.memo_directory_host]);
    g.mov(g.edx, g.dword[g.rdx]);
    g.cmp(g.edx, g.dword[g.rcx + l.memo_directory]);
    g.jne(slow, CG::T_NEAR);
    g.mov(g.rdx, g.qword[g.rcx + l.memo_table_host]);
    g.mov(g.edx, g.dword[g.rdx]);
    g.cmp(g.edx, g.dword[g.rcx + l.memo_table]);
    g.jne(slow, CG::T_NEAR);
    g.mov(g.r8d, g.dword[g.rcx + l.memo_table]);
    g.and_(g.r8d, 0xFFFFF000u);
    g.or_(g.r8d, code_linear & 0xFFF);
    g.L(flat);
    CodePageKind(g, l, slow);
}

// The page kind (ecx) of the code at physical r8d, with the timing model in
// rdx; to slow as CodePageOf says.
void CodePageKind(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, Spot& slow) {
    using CG = Xbyak::CodeGenerator;
    g.mov(g.rdx, g.qword[g.cpu + l.page_kinds]);
    g.test(g.rdx, g.rdx);
    g.jz(slow, CG::T_NEAR);
    g.mov(g.ecx, g.r8d);
    g.shr(g.ecx, 12);
    g.movzx(g.ecx, g.byte[g.rdx + g.rcx]);
    g.cmp(g.ecx, l.page_kind_count);
    g.jae(slow, CG::T_NEAR);
    g.mov(g.rdx, g.qword[g.cpu + l.timing]);
    g.cmp(g.dword[g.rdx + g.rcx * 4 + l.fetch_cycles_per_byte], 0);
    g.jne(slow, CG::T_NEAR);
    g.cmp(g.dword[g.rdx + (l.fetch_cycles_per_byte + 4 * l.plain_memory_kind)], 0);
    g.jne(slow, CG::T_NEAR);
}

}  // namespace

void HostEmitter::InlineFactsCharge(const InlineChargeLayout& l, const InlineChargeSite& s, const void* charge,
                                    const void* entry) {
    Impl& g = impl_->Flushed();
    using CG = Xbyak::CodeGenerator;
    // r8 and r9 are scratch here only while no guest register is held in them.
    if (g.cached) {
        CallCharge(charge, entry);
        return;
    }
    Spot slow, done;
    const bool data = s.fetch && ((s.access_class >= 1 && s.access_class <= 3) || s.stack);
    const bool reads = s.access_class == 1 || s.access_class == 3 || s.access_class == 5 || s.access_class == 12;
    const bool writes = s.access_class == 2 || s.access_class == 3 || s.access_class == 4 || s.access_class == 11;
    const bool jumps = s.access_class == 11 || s.access_class == 12 || s.access_class == 13;
    const bool misalign = s.misalign && s.access_width > 1;
    const bool outcome = s.branch || (s.fetch && s.access_class == 14);
    // The operand's linear address (eax) before anything changes: its
    // translation and page kind for the bus charge (r9d: the page kind).
    if (s.stack) {
        // What the ordinary accounting would take apart from the facts.
        g.mov(g.rdx, g.qword[g.cpu + l.timing]);
        g.mov(g.eax, g.dword[g.rdx + l.extra_cycles]);
        g.or_(g.al, g.byte[g.rdx + l.rep_resumed]);
        g.or_(g.al, g.byte[g.cpu + l.step_exception]);
        g.test(g.eax, g.eax);
        g.jnz(slow, CG::T_NEAR);
    }
    if (s.stack && (data || misalign)) {
        g.mov(g.eax, g.dword[g.cpu + l.esp]);
        if (s.stack_back) g.sub(g.eax, s.stack_back);
        if (s.stack_mask != 0xFFFFFFFFu) g.movzx(g.eax, g.ax);
        g.add(g.eax, g.dword[g.cpu + s.segment_base]);
    } else if (data || misalign) {
        g.mov(g.eax, g.dword[g.cpu + s.segment_base]);
        g.add(g.eax, g.dword[g.run + l.operand_offset]);
    }
    if (data) {
        // The tag compare needs the linear page: kept in r8d.
        Spot flat, kind_ok;
        g.mov(g.r8d, g.eax);
        g.test(g.dword[g.cpu + l.cr0], 0x80000000u);
        g.jz(flat, CG::T_NEAR);
        g.mov(g.ecx, g.eax);
        g.shr(g.ecx, 12);
        g.and_(g.ecx, 511);
        g.shl(g.ecx, 5);
        g.add(g.rcx, g.cpu);
        g.test(g.byte[g.rcx + (l.tlb_entries + 8)], 1);
        g.jz(slow, CG::T_NEAR);
        g.and_(g.r8d, 0xFFFFF000u);
        g.cmp(g.r8d, g.dword[g.rcx + l.tlb_entries]);
        g.jne(slow, CG::T_NEAR);
        g.mov(g.r8d, g.eax);
        g.and_(g.r8d, 0xFFF);
        g.or_(g.r8d, g.dword[g.rcx + (l.tlb_entries + 4)]);
        g.L(flat);
        g.mov(g.rdx, g.qword[g.cpu + l.page_kinds]);
        g.test(g.rdx, g.rdx);
        g.jz(slow, CG::T_NEAR);
        g.shr(g.r8d, 12);
        g.movzx(g.r9d, g.byte[g.rdx + g.r8]);
        g.cmp(g.r9d, l.page_kind_count);
        g.jb(kind_ok, CG::T_NEAR);
        g.xor_(g.r9d, g.r9d);
        g.L(kind_ok);
        g.mov(g.rdx, g.qword[g.cpu + l.timing]);
        g.cmp(g.dword[g.rdx + g.r9 * 4 + l.transfers_multiplier], 0);
        g.jne(slow, CG::T_NEAR);
    }
    if (s.fetch) {
        // The code's physical address (r8d) and page kind.
        CodePageOf(g, l, s.code_linear, slow);
    } else {
        g.mov(g.rdx, g.qword[g.cpu + l.timing]);
    }
    // From here on nothing leaves for the call. The step: the count plus a
    // cycle when the register forming the address was written by the
    // instruction before, plus a misaligned operand's cycles.
    g.xor_(g.ecx, g.ecx);
    g.test(g.byte[g.cpu + l.interlock_mask], s.address_mask);
    g.setnz(g.cl);
    g.mov(g.byte[g.cpu + l.interlock_mask], s.written);
    if (misalign) {
        Spot aligned;
        g.test(g.eax, s.access_width - 1u);
        g.jz(aligned, CG::T_NEAR);
        g.add(g.ecx, uint32_t(s.misalign));
        g.L(aligned);
    }
    if (outcome) {
        if (s.taken_by_eip) {
            g.xor_(g.eax, g.eax);
            g.cmp(g.at, s.fall_through);
            g.sete(g.al);  // al: 1 when not taken
        } else {
            // A handler count above 3: the branch jumped. eax: the count taken.
            g.mov(g.rax, g.cycles);
            g.sub(g.rax, g.qword[g.run + l.step_start]);
            g.cmp(g.rax, 3);
            g.setbe(g.al);  // al: 1 when not taken
        }
        g.movzx(g.eax, g.al);
        g.push(g.rax);
        if (s.branch) {
            Spot not_taken, counted;
            g.test(g.eax, g.eax);
            g.jnz(not_taken);
            g.mov(g.dword[g.rdx + l.execution_cycles], uint32_t(s.taken));
            g.add(g.ecx, uint32_t(s.taken));
            g.jmp(counted);
            g.L(not_taken);
            g.mov(g.dword[g.rdx + l.execution_cycles], uint32_t(s.base));
            g.add(g.ecx, uint32_t(s.base));
            g.L(counted);
        } else {
            g.mov(g.dword[g.rdx + l.execution_cycles], uint32_t(s.base));
            g.add(g.ecx, uint32_t(s.base));
        }
    } else {
        g.mov(g.dword[g.rdx + l.execution_cycles], uint32_t(s.base));
        g.add(g.ecx, uint32_t(s.base));
    }
    if (!s.fetch) {
        if (outcome) g.pop(g.rax);
        g.mov(g.cycles, g.qword[g.run + l.step_start]);
        g.add(g.cycles, g.rcx);
        g.jmp(done, CG::T_NEAR);
    } else {
        g.mov(g.dword[g.cpu + l.eip], g.at);
        g.mov(g.qword[g.cpu + l.step_cycles], g.rcx);
        g.mov(g.dword[g.cpu + l.jump_target_components], 0);
        // The operand's one-access waits (r9: its page kind).
        if (data && reads) {
            g.mov(g.eax, g.dword[g.rdx + g.r9 * 8 + l.access]);
            g.add(g.dword[g.cpu + l.wait_accumulator], g.eax);
        }
        if (data && writes) {
            g.mov(g.eax, g.dword[g.rdx + g.r9 * 8 + (l.access + 4)]);
            g.add(g.dword[g.cpu + l.wait_accumulator], g.eax);
        }
        Spot lines_done;
        g.mov(g.eax, g.dword[g.rdx + l.line_fill_active]);
        g.test(g.eax, g.eax);
        g.jz(lines_done, CG::T_NEAR);
        // Lines of code_phys and of its last byte (the same line or the
        // next: the offset within the line is the linear one).
        const bool two_lines = ((s.code_linear & 15) + s.length - 1) >= 16;
        for (int line = 0; line < (two_lines ? 2 : 1); ++line) {
            Spot held;
            g.mov(g.r9d, g.r8d);
            if (line) g.add(g.r9d, s.length - 1);
            g.shr(g.r9d, 4);
            g.mov(g.ecx, g.dword[g.cpu + l.cache_line_mask]);
            g.and_(g.ecx, g.r9d);
            g.and_(g.ecx, 1023);
            g.cmp(g.dword[g.cpu + g.rcx * 4 + l.cache_tags], g.r9d);
            g.je(held, CG::T_NEAR);
            g.mov(g.dword[g.cpu + g.rcx * 4 + l.cache_tags], g.r9d);
            g.add(g.dword[g.cpu + l.wait_accumulator], g.eax);
            g.L(held);
        }
        g.L(lines_done);
        if (jumps || outcome) {
            // A jump: the whole waits go into the step.
            Spot stays;
            if (outcome) {
                g.pop(g.rax);
                g.test(g.eax, g.eax);
                g.jnz(stays, CG::T_NEAR);
            }
            if (jumps || s.access_class == 14) {
                g.mov(g.eax, g.dword[g.cpu + l.wait_accumulator]);
                g.shr(g.eax, 16);
                g.add(g.qword[g.cpu + l.step_cycles], g.rax);
                g.and_(g.dword[g.cpu + l.wait_accumulator], 0xFFFF);
            }
            g.L(stays);
        }
        g.mov(g.cycles, g.qword[g.run + l.step_start]);
        g.add(g.cycles, g.qword[g.cpu + l.step_cycles]);
        g.jmp(done, CG::T_NEAR);
    }
    g.L(slow);
    CallCharge(charge, entry);
    g.L(done);
}

void HostEmitter::TimedRunEnter(const InlineChargeLayout& l, const TimedRun& r) {
    Impl& g = impl_->Flushed();
    using CG = Xbyak::CodeGenerator;
    // r8 and r9 are scratch only while no guest register is held in them.
    if (g.cached) {
        g.jmp(g.other_way, CG::T_NEAR);
        return;
    }
    CodePageOf(g, l, r.code_linear, g.other_way);
    Spot lines_done;
    g.mov(g.eax, g.dword[g.rdx + l.line_fill_active]);
    g.test(g.eax, g.eax);
    g.jz(lines_done, CG::T_NEAR);
    // The lines from the run's first byte to its last (the offset within a
    // line is the linear one).
    const uint32_t lines = ((r.code_linear & 15) + r.length - 1) / 16 + 1;
    g.mov(g.r9d, g.r8d);
    g.shr(g.r9d, 4);
    for (uint32_t line = 0; line < lines; ++line) {
        if (line) g.inc(g.r9d);
        g.mov(g.ecx, g.dword[g.cpu + l.cache_line_mask]);
        g.and_(g.ecx, g.r9d);
        g.and_(g.ecx, 1023);
        g.cmp(g.dword[g.cpu + g.rcx * 4 + l.cache_tags], g.r9d);
        g.jne(g.other_way, CG::T_NEAR);
    }
    g.L(lines_done);
    // rcx: the cycles before the last member.
    g.xor_(g.ecx, g.ecx);
    g.test(g.byte[g.cpu + l.interlock_mask], r.first_address_mask);
    g.setnz(g.cl);
    g.add(g.rcx, g.cycles);
    g.add(g.rcx, r.prefix_steps);
    g.mov(g.eax, g.dword[g.cpu + l.wait_accumulator]);
    g.shr(g.eax, 16);
    g.add(g.rax, g.rcx);
    g.cmp(g.rax, g.qword[g.run + r.limit]);
    g.jae(g.other_way, CG::T_NEAR);
    g.mov(g.qword[g.run + r.step_start], g.rcx);
}

void HostEmitter::TimedRunLast(const TimedRun& r) {
    Impl& g = impl_->Flushed();
    g.mov(g.cycles, g.qword[g.run + r.step_start]);
}

namespace {

// The state a member's inline charge leaves (its mask, count and step),
// with EIP past it.
void StoreMemberCharge(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, uint8_t written, uint8_t base,
                       uint32_t step) {
    g.mov(g.byte[g.cpu + l.interlock_mask], written);
    g.mov(g.rdx, g.qword[g.cpu + l.timing]);
    g.mov(g.dword[g.rdx + l.execution_cycles], uint32_t(base));
    g.mov(g.dword[g.cpu + l.eip], g.at);
    g.mov(g.qword[g.cpu + l.step_cycles], step);
    g.mov(g.dword[g.cpu + l.jump_target_components], 0);
}

}  // namespace

void HostEmitter::TimedRunSettle(const InlineChargeLayout& l, const TimedRun& r) {
    Impl& g = impl_->Flushed();
    g.mov(g.cycles, g.qword[g.run + r.step_start]);
    g.add(g.cycles, r.last_step);
    StoreMemberCharge(g, l, r.last_written, r.last_base, r.last_step);
}

void HostEmitter::TimedRunBranch(const InlineChargeLayout& l, const TimedRun& r, unsigned index, int cc,
                                 uint32_t length, uint32_t back, uint8_t written, uint8_t base, uint32_t step) {
    Impl& g = impl_->Flushed();
    Spot not_taken;
    g.JumpUnless(cc, not_taken);
    g.mov(g.cycles, g.qword[g.run + r.step_start]);
    if (back) g.sub(g.cycles, back);
    StoreMemberCharge(g, l, written, base, step);
    g.jmp(g.run_branches[index], Xbyak::CodeGenerator::T_NEAR);
    g.L(not_taken);
    g.add(g.at, length);
}

void HostEmitter::TimedRunJoin(unsigned index) { impl_->Flushed().L(impl_->run_branches[index]); }

void HostEmitter::StoreConstant(unsigned bytes, uint32_t off, uint32_t value) {
    Impl& g = *impl_;
    if (bytes == 1)
        g.mov(g.byte[g.cpu + off], uint8_t(value));
    else if (bytes == 2)
        g.mov(g.word[g.cpu + off], uint16_t(value));
    else
        g.mov(g.dword[g.cpu + off], value);
}

void HostEmitter::KeepScratch(uint32_t run_offset) {
    Impl& g = *impl_;
    g.mov(g.dword[g.run + run_offset], g.eax);
}

void HostEmitter::TakeScratch(uint32_t run_offset) {
    Impl& g = *impl_;
    g.mov(g.eax, g.dword[g.run + run_offset]);
}

void HostEmitter::StepIndex(uint32_t off, unsigned address_bytes, unsigned element) {
    Impl& g = *impl_;
    Load(0, 4, off);
    // ECX = -1 with DF set, else 0; EDX = element, negated with DF set.
    g.mov(g.ecx, g.flags);
    g.shr(g.ecx, 10);
    g.and_(g.ecx, 1);
    g.neg(g.ecx);
    g.mov(g.edx, element);
    g.xor_(g.edx, g.ecx);
    g.sub(g.edx, g.ecx);
    if (address_bytes == 2)
        g.add(g.ax, g.dx);
    else
        g.add(g.eax, g.edx);
    Store(4, off);
}

namespace {

// To fail unless the unit is there, of the type compiled for, usable
// (CR0.EM and CR0.TS clear) and without an error pending. RDX = the unit,
// EAX = its status word.
void X87UnitChecks(HostEmitter::Impl& g, const HostEmitter::X87Site& s, Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    g.mov(g.rdx, g.qword[g.cpu + s.fpu]);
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
// to = the register's address.
void X87Address(HostEmitter::Impl& g, const Xbyak::Reg64& to) {
    g.mov(to, g.r9);
    g.shl(to, 4);
    g.add(to, g.rdx);
}
// The register's tag set to 0 (in use) or 3 (empty).
void X87SetTag(HostEmitter::Impl& g, const Xbyak::Reg32& temp, bool empty) {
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

// To fail unless the control word (of the unit in RDX) asks for 64-bit
// precision, rounding to nearest and PE masked. temp is lost.
void X87ArithmeticControl(HostEmitter::Impl& g, uint32_t control, const Xbyak::Reg32& temp, Xbyak::Label& fail) {
    g.movzx(temp, g.word[g.rdx + control]);
    g.and_(temp, 0x0F20);
    g.cmp(temp, 0x0320);
    g.jne(fail, Xbyak::CodeGenerator::T_NEAR);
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

// a (RDI significand, ESI sign and exponent) times or plus b (R10, ECX),
// both normal and finite, as the routine computes them at 64-bit precision
// rounding to nearest: the result in RDI and ESI, the status bits it sets
// (PE, and C1 when rounded up) in R10D. A sum of values of unlike signs,
// operands too far apart for a plain alignment and results whose exponent
// comes near either end of the range go to fail. RAX, RCX, RDX and R8 are
// lost; R9 and R11 are kept.
void X87ArithmeticCore(HostEmitter::Impl& g, bool multiply, Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    Spot normalized, round_up, carry, done;
    g.mov(g.r8d, g.esi);
    g.xor_(g.r8d, g.ecx);
    if (!multiply) {
        g.test(g.r8d, 0x8000);
        g.jnz(fail, CodeGenerator::T_NEAR);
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
        g.jae(normalized);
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
    }
    g.L(normalized);
    // An exponent of 1..7FFDh before rounding neither underflows nor
    // overflows, a carry out of the rounding included.
    g.lea(g.ecx, g.ptr[g.rsi - 1]);
    g.cmp(g.ecx, 0x7FFC);
    g.ja(fail, CodeGenerator::T_NEAR);
    // Round to nearest, ties to even, on the bits below (RAX).
    g.xor_(g.r10d, g.r10d);
    g.test(g.rax, g.rax);
    g.jz(done);
    g.mov(g.r10d, 0x20);
    g.bt(g.rax, 63);
    g.jae(done);
    g.add(g.rdx, 1);
    g.jb(carry);
    g.shl(g.rax, 1);
    g.jnz(round_up);
    // A tie: an odd result goes back down to even.
    g.btr(g.rdx, 0);
    g.jb(done);
    g.jmp(round_up);
    g.L(carry);
    g.xor_(g.edx, g.edx);
    g.bts(g.rdx, 63);
    g.inc(g.esi);
    g.L(round_up);
    g.or_(g.r10d, 0x200);
    g.L(done);
    g.mov(g.rdi, g.rdx);
    g.or_(g.esi, g.r8d);
}

// The register arithmetic: ST(dest) = ST(dest) op ST(src) as the routine
// does it (HostEmitter::X87Move), from the unit checks on.
void X87RegisterArithmetic(HostEmitter::Impl& g, const HostEmitter::X87Site& s, Xbyak::Label& fail) {
    using Xbyak::CodeGenerator;
    const unsigned dest = s.to_other ? s.index : 0, src = s.to_other ? 0 : s.index;
    const uint32_t sig = s.registers, exp = s.registers + 8;
    // R9D = the physical register of ST(k) from the status word in EAX.
    const auto physical = [&](unsigned k) {
        g.mov(g.r9d, g.eax);
        g.shr(g.r9d, 11);
        if (k) g.add(g.r9d, k);
        g.and_(g.r9d, 7);
    };
    X87ArithmeticControl(g, s.control, g.ecx, fail);
    g.movzx(g.r8d, g.word[g.rdx + s.tag]);
    physical(src);
    X87TestEmpty(g, g.edi);
    g.je(fail, CodeGenerator::T_NEAR);
    physical(dest);
    X87TestEmpty(g, g.edi);
    g.je(fail, CodeGenerator::T_NEAR);
    physical(src);
    X87Address(g, g.rdi);
    g.mov(g.r10, g.qword[g.rdi + sig]);
    g.movzx(g.ecx, g.word[g.rdi + exp]);
    physical(dest);
    X87Address(g, g.rdi);
    g.movzx(g.esi, g.word[g.rdi + exp]);
    g.mov(g.rdi, g.qword[g.rdi + sig]);
    X87RequireNormal(g, g.rdi, g.esi, g.r11d, fail);
    X87RequireNormal(g, g.r10, g.ecx, g.r11d, fail);
    X87ArithmeticCore(g, s.move == HostEmitter::kX87Multiply, fail);
    // The unit and its status word again; R9D still names ST(dest).
    g.mov(g.rdx, g.qword[g.cpu + s.fpu]);
    g.movzx(g.eax, g.word[g.rdx + s.status]);
    X87Address(g, g.rcx);
    g.mov(g.qword[g.rcx + sig], g.rdi);
    g.mov(g.word[g.rcx + exp], g.si);
    g.and_(g.eax, ~0x0200u);  // C1
    g.or_(g.eax, g.r10d);
    g.movzx(g.r8d, g.word[g.rdx + s.tag]);
    if (s.pop) {
        physical(0);
        X87SetTag(g, g.edi, true);
        g.inc(g.r9d);
        g.and_(g.r9d, 7);
        g.shl(g.r9d, 11);
        g.and_(g.eax, ~0x3800u);
        g.or_(g.eax, g.r9d);
    }
}

}  // namespace

void HostEmitter::X87Register(const X87Site& s) {
    Impl& g = impl_->Flushed();
    using Xbyak::CodeGenerator;
    g.slow_path = std::make_unique<Xbyak::Label>();
    Xbyak::Label& fail = *g.slow_path;
    // RDX = the unit, EAX = its status word, ESI = TOP, R8D = the tag word.
    X87UnitChecks(g, s, fail);
    g.mov(g.esi, g.eax);
    g.shr(g.esi, 11);
    g.and_(g.esi, 7);
    g.movzx(g.r8d, g.word[g.rdx + s.tag]);
    // R9D = the physical register of ST(k); ZF set when its tag is empty.
    const auto physical = [&](unsigned k) {
        g.lea(g.r9d, g.ptr[g.rsi + k]);
        g.and_(g.r9d, 7);
    };
    const auto test_empty = [&] { X87TestEmpty(g, g.r10d); };
    const auto address = [&](const Xbyak::Reg64& to) { X87Address(g, to); };
    const auto set_tag = [&](bool empty) { X87SetTag(g, g.r10d, empty); };
    const uint32_t sig = s.registers, exp = s.registers + 8;
    const bool arithmetic = s.move == kX87Add || s.move == kX87Multiply;
    switch (s.move) {
        case kX87Add:
        case kX87Multiply: X87RegisterArithmetic(g, s, fail); break;
        case kX87Load:
        case kX87LoadConstant:
            physical(7);
            test_empty();
            g.jne(fail, CodeGenerator::T_NEAR);
            if (s.move == kX87Load) {
                physical(s.index);
                test_empty();
                g.je(fail, CodeGenerator::T_NEAR);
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
            g.mov(g.esi, g.r9d);
            break;
        case kX87Exchange:
            physical(0);
            test_empty();
            g.je(fail, CodeGenerator::T_NEAR);
            address(g.rdi);
            set_tag(false);
            physical(s.index);
            test_empty();
            g.je(fail, CodeGenerator::T_NEAR);
            set_tag(false);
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
            test_empty();
            g.je(fail, CodeGenerator::T_NEAR);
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
                g.mov(g.esi, g.r9d);
            }
            break;
    }
    g.mov(g.word[g.rdx + s.tag], g.r8w);
    if (!arithmetic) {
        g.and_(g.eax, ~0x3A00u);  // C1 and TOP
        g.shl(g.esi, 11);
        g.or_(g.eax, g.esi);
    }
    g.mov(g.word[g.rdx + s.status], g.ax);
    g.mov(g.word[g.rdx + s.last_opcode], s.opcode_word);
    g.mov(g.dword[g.rdx + s.ip], g.at);
    g.movzx(g.ecx, g.word[g.cpu + s.cs_selector]);
    g.mov(g.word[g.rdx + s.ip_selector], g.cx);
}

void HostEmitter::X87Memory(const X87MemorySite& s, const Address& a, const StackAccess& data, uint8_t* exit_code,
                            uint32_t word) {
    Impl& g = impl_->Flushed();
    using Xbyak::CodeGenerator;
    const X87Site& u = s.unit;
    g.slow_path = std::make_unique<Xbyak::Label>();
    Xbyak::Label& fail = *g.slow_path;
    // The unit's own checks first: the routine raises #NM or #MF before it
    // looks at the operand (nor walks the page tables for it).
    X87UnitChecks(g, u, fail);
    const bool store = s.move == kX87StoreSingle || s.move == kX87StoreDouble;
    const bool arithmetic = s.move == kX87AddSingle || s.move == kX87AddDouble || s.move == kX87MultiplySingle ||
                            s.move == kX87MultiplyDouble;
    const bool double_operand = s.move == kX87LoadDouble || s.move == kX87StoreDouble || s.move == kX87AddDouble ||
                                s.move == kX87MultiplyDouble;
    const unsigned bytes = s.move == kX87LoadWord || s.move == kX87LoadControl ? 2 : double_operand ? 8 : 4;
    EffectiveAddress(a);
    if (s.offset16) {
        g.cmp(g.eax, 0x10000 - bytes);
        g.ja(fail, CodeGenerator::T_NEAR);
    }
    DataHost(data, bytes, store ? kDataWrite : kDataRead, exit_code, word);
    // R10 = the operand's host memory, R11D = its offset, RDX = the unit,
    // EAX = its status word, R8D = its tag word.
    g.mov(g.r11d, g.eax);
    g.mov(g.rdx, g.qword[g.cpu + u.fpu]);
    g.movzx(g.eax, g.word[g.rdx + u.status]);
    g.movzx(g.r8d, g.word[g.rdx + u.tag]);
    if (s.move == kX87LoadControl) {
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
        return;
    }
    // R9D = the physical register of ST(k).
    const auto physical = [&](unsigned k) {
        g.mov(g.r9d, g.eax);
        g.shr(g.r9d, 11);
        if (k) g.add(g.r9d, k);
        g.and_(g.r9d, 7);
    };
    const auto test_empty = [&] { X87TestEmpty(g, g.edi); };
    const auto address = [&] { X87Address(g, g.rcx); };
    const auto set_tag = [&](bool empty) { X87SetTag(g, g.edi, empty); };
    const uint32_t sig = u.registers, exp = u.registers + 8;
    // RDI, ESI = ST(0), RCX its address; an empty ST(0) goes to the slow path.
    const auto load_top = [&] {
        physical(0);
        test_empty();
        g.je(fail, CodeGenerator::T_NEAR);
        address();
        g.mov(g.rdi, g.qword[g.rcx + sig]);
        g.movzx(g.esi, g.word[g.rcx + exp]);
    };
    Spot zero, have;
    if (arithmetic) {
        X87ArithmeticControl(g, s.control, g.ecx, fail);
        load_top();
        X87RequireNormal(g, g.rdi, g.esi, g.r8d, fail);
        // The operand, normal and finite, widened: R10 = its significand,
        // ECX = its sign and exponent.
        const unsigned fraction = double_operand ? 52 : 23, field = double_operand ? 0x7FF : 0xFF;
        if (double_operand)
            g.mov(g.r10, g.qword[g.r10]);
        else
            g.mov(g.r10d, g.dword[g.r10]);
        g.mov(g.rcx, g.r10);
        g.shr(g.rcx, fraction);
        g.mov(g.r8d, g.ecx);
        g.and_(g.r8d, field);
        g.jz(fail, CodeGenerator::T_NEAR);
        g.cmp(g.r8d, field);
        g.je(fail, CodeGenerator::T_NEAR);
        g.add(g.r8d, double_operand ? 15360 : 16256);
        g.and_(g.ecx, field + 1);
        g.shl(g.ecx, double_operand ? 4 : 7);
        g.or_(g.ecx, g.r8d);
        g.shl(g.r10, 63 - fraction);
        g.bts(g.r10, 63);
        X87ArithmeticCore(g, s.move == kX87MultiplySingle || s.move == kX87MultiplyDouble, fail);
        g.mov(g.rdx, g.qword[g.cpu + u.fpu]);
        g.movzx(g.eax, g.word[g.rdx + u.status]);
        g.movzx(g.r8d, g.word[g.rdx + u.tag]);
        physical(0);
        address();
        g.mov(g.qword[g.rcx + sig], g.rdi);
        g.mov(g.word[g.rcx + exp], g.si);
        g.and_(g.eax, ~0x0200u);  // C1
        g.or_(g.eax, g.r10d);
    } else if (!store) {
        physical(7);
        test_empty();
        g.jne(fail, CodeGenerator::T_NEAR);
        // RDI = the significand, ESI = the sign and exponent.
        if (s.move == kX87LoadSingle || s.move == kX87LoadDouble) {
            const bool single = s.move == kX87LoadSingle;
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
            g.jz(zero, CodeGenerator::T_NEAR);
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
            g.jmp(have, CodeGenerator::T_NEAR);
            g.L(zero);
            if (s.zero_cycles) g.add(g.cycles, s.zero_cycles);
        } else {
            if (s.move == kX87LoadWord) {
                g.movsx(g.rdi, g.word[g.r10]);
            } else {
                g.movsxd(g.rdi, g.dword[g.r10]);
            }
            g.xor_(g.esi, g.esi);
            g.test(g.rdi, g.rdi);
            g.jz(have, CodeGenerator::T_NEAR);
            Xbyak::Label positive;
            g.jns(positive);
            g.neg(g.rdi);
            g.mov(g.esi, 0x8000);
            g.L(positive);
            // Normalised: the integer bit at 63, the exponent 16383 + its place.
            g.bsr(g.rcx, g.rdi);
            g.lea(g.esi, g.ptr[g.rsi + g.rcx + 16383]);
            g.neg(g.ecx);
            g.add(g.ecx, 63);
            g.shl(g.rdi, g.cl);
        }
        g.L(have);
        physical(7);
        address();
        g.mov(g.qword[g.rcx + sig], g.rdi);
        g.mov(g.word[g.rcx + exp], g.si);
        set_tag(false);
        g.and_(g.eax, ~0x3A00u);  // C1 and TOP
        g.shl(g.r9d, 11);
        g.or_(g.eax, g.r9d);
    } else {
        const bool single = s.move == kX87StoreSingle;
        g.and_(g.eax, ~0x0200u);  // C1
        load_top();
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
        if (s.pop) {
            physical(0);
            set_tag(true);
            g.and_(g.eax, ~0x3800u);
            g.inc(g.r9d);
            g.and_(g.r9d, 7);
            g.shl(g.r9d, 11);
            g.or_(g.eax, g.r9d);
        }
    }
    g.mov(g.word[g.rdx + u.tag], g.r8w);
    g.mov(g.word[g.rdx + u.status], g.ax);
    g.mov(g.word[g.rdx + u.last_opcode], u.opcode_word);
    g.mov(g.dword[g.rdx + u.ip], g.at);
    g.movzx(g.ecx, g.word[g.cpu + u.cs_selector]);
    g.mov(g.word[g.rdx + u.ip_selector], g.cx);
    g.mov(g.dword[g.rdx + s.data_pointer], g.r11d);
    g.movzx(g.ecx, g.word[g.cpu + s.segment_selector]);
    g.mov(g.word[g.rdx + s.data_selector], g.cx);
}

void HostEmitter::SlowPathBegin() {
    Impl& g = impl_->Flushed();
    g.slow_done = std::make_unique<Xbyak::Label>();
    g.jmp(*g.slow_done, Xbyak::CodeGenerator::T_NEAR);
    g.L(*g.slow_path);
}

void HostEmitter::SlowPathEnd() {
    Impl& g = impl_->Flushed();
    g.L(*g.slow_done);
    g.slow_path.reset();
    g.slow_done.reset();
}

namespace {

// A routine call from inside the quick version: the cached guest registers
// go to the processor first and come back after (the call may clobber
// them); RAX holds the answer.
void CallKeepingCache(HostEmitter::Impl& g, const void* routine, const void* memo) {
    g.Spill();
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, g.run);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    g.mov(g.ecx, g.count);
    g.mov(g.r8, g.cycles);
    g.mov(g.rax, reinterpret_cast<uint64_t>(routine));
    g.call(g.rax);
    for (unsigned i = 0; i < g.cached; ++i)
        g.mov(Xbyak::Reg32(HostEmitter::Impl::kCacheRegisters[i]), g.dword[g.cpu + g.cached_offset[i]]);
}

}  // namespace

void HostEmitter::TimedPassSteadyStart(const TimedPass& p, const void* memo) {
    Impl& g = impl_->Flushed();
    // Passes go on one by one unless the memo is at a fixed point and the
    // begin routine finds room for more.
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    g.cmp(g.dword[g.rdx + p.steady_ok], 0);
    g.je(g.timed_have, Xbyak::CodeGenerator::T_NEAR);
    CallKeepingCache(g, p.steady_begin, memo);
    g.test(g.eax, g.eax);
    g.jnz(p.steady_copy ? g.timed_steady : g.timed_body, Xbyak::CodeGenerator::T_NEAR);
    g.jmp(g.timed_have, Xbyak::CodeGenerator::T_NEAR);
}

void HostEmitter::TimedPassSteadyTaken(const TimedPass& p, const void* memo, uint32_t start) {
    Impl& g = impl_->Flushed();
    // RDX holds the memo. The jump taken in a steady pass: its charge waits;
    // at the last pass the begin routine allowed, all are charged at once
    // (the caller then goes on as after a pass charged by itself).
    g.mov(g.at, start);
    g.inc(g.count);
    g.cmp(g.count, g.dword[g.rdx + p.steady_end]);
    g.jb(g.timed_body, Xbyak::CodeGenerator::T_NEAR);
    CallKeepingCache(g, p.steady_settle, memo);
    g.mov(g.cycles, g.rax);
}

void HostEmitter::TimedPassSteadySettle(const TimedPass& p, const void* memo) {
    Impl& g = impl_->Flushed();
    // Leaving a steady pass at its jump not taken: the passes before it are
    // charged first.
    Spot none;
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    g.cmp(g.dword[g.rdx + p.steady_on], 0);
    g.je(none, Xbyak::CodeGenerator::T_NEAR);
    CallKeepingCache(g, p.steady_settle, memo);
    g.mov(g.cycles, g.rax);
    g.L(none);
}

void HostEmitter::TimedSteadyBegin(bool pentium) {
    Impl& g = impl_->Flushed();
    g.steady_pentium = pentium;
    g.cached = g.held_count;
    for (unsigned i = 0; i < g.cached; ++i) g.cached_offset[i] = g.held_offset[i];
    // A pass of a few instructions then lies in one 32-byte window of the
    // host's instruction fetch, its jump back included (a jump across such
    // a boundary keeps some host processors from caching the decoded loop).
    g.align(32);
    g.L(g.timed_steady);
}

void HostEmitter::TimedSteadyCount(uint32_t instructions) { impl_->Flushed().add(impl_->count, instructions); }

void HostEmitter::TimedSteadyBranch(int condition, bool host) {
    Impl& g = impl_->Flushed();
    if (condition < 0) return;
    if (host)
        g.JumpTo(condition ^ 1, g.timed_steady_not_taken, Xbyak::CodeGenerator::T_NEAR);
    else
        g.JumpUnless(condition, g.timed_steady_not_taken);
}

void HostEmitter::TimedSteadyNext(uint32_t steady_end) {
    Impl& g = impl_->Flushed();
    g.cmp(g.count, g.dword[g.run + steady_end]);
    g.jb(g.timed_steady);
}

void HostEmitter::TimedSteadyLast(const void* settle, const void* memo) {
    Impl& g = impl_->Flushed();
    // The jump was taken: EIP is the block's start, as it stayed.
    CallKeepingCache(g, settle, memo);
    g.mov(g.cycles, g.rax);
    g.jmp(g.steady_pentium ? g.pentium_settled : g.timed_after_charge, Xbyak::CodeGenerator::T_NEAR);
}

void HostEmitter::TimedSteadyNotTaken(const void* settle, const void* memo) {
    Impl& g = impl_->Flushed();
    g.L(g.timed_steady_not_taken);
    // The pass counted its jump, which the quick version's not-taken path
    // counts itself.
    g.dec(g.count);
    // The Pentium's passes are charged here; the timed ones' not-taken
    // path charges them itself.
    if (settle) {
        CallKeepingCache(g, settle, memo);
        g.mov(g.cycles, g.rax);
    }
}

void HostEmitter::TimedSteadyLeave(uint32_t jump_eip) {
    Impl& g = impl_->Flushed();
    g.mov(g.at, jump_eip);
    g.jmp(g.steady_pentium ? g.pentium_general : g.timed_general, Xbyak::CodeGenerator::T_NEAR);
}

void HostEmitter::TimedSteadyEnd() { impl_->cached = 0; }

void HostEmitter::RedoIncDecFlags(bool inc, unsigned bytes, uint32_t field, uint32_t mask) {
    Impl& g = *impl_;
    Load(0, bytes, field);
    const Xbyak::Reg& a = g.Scratch(0, bytes);
    if (inc) {
        g.sub(a, 1);
        g.inc(a);
    } else {
        g.add(a, 1);
        g.dec(a);
    }
    g.TakeFlags(mask, mask);
}
