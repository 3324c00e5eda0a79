// The checks and charges compiled code makes between instructions: the
// timed loops' checks, the Pentium pairing charges and runs, the quick
// versions' whole-pass charges and the 486 charges emitted in line.
#include "cpu/dynarec/host_emitter_impl.h"

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "cpu/timing/timing_tables.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace {

// check(cpu, run, entry, eip), its answer tested: the call both check forms make.
void CallCheckRoutine(HostEmitter::Impl& g, const void* check, const void* entry) {
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, g.run);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(entry));
    g.PendingEip(g.ecx);
    g.mov(g.rax, reinterpret_cast<uint64_t>(check));
    g.call(g.rax);
    g.WindowAfterCall();
    g.test(g.eax, g.eax);
}

}  // namespace

// The check reads EIP from its argument and neither the cycles nor the
// count, so what is pending stays so (its exit adds it).
void HostEmitter::CallCheck(const void* check, const void* entry, uint8_t* exit_code, uint32_t word) {
    Impl& g = *impl_;
    if (g.pending.slice) g.StoreSlice(g.eax);
    CallCheckRoutine(g, check, entry);
    g.ExitOn(0x5, exit_code, word);  // JNZ
}

void HostEmitter::CallCheckOtherWay(const void* check, const void* entry) {
    Impl& g = impl_->Flushed();
    CallCheckRoutine(g, check, entry);
    g.jnz(g.other_way, Xbyak::CodeGenerator::T_NEAR);
}

void HostEmitter::OtherWay() {
    Impl& g = impl_->Flushed();
    g.pass = Impl::PassGuard{};
    g.cycles_unread = false;
    g.jmp(g.ways_join, Xbyak::CodeGenerator::T_NEAR);
    // Nothing runs into the place after that jump: the fast way's cold code.
    g.EmitColdCode();
    g.L(g.other_way);
}

void HostEmitter::SameWay() {
    Impl& g = impl_->Flushed();
    // The way one by one loads the copies the way without charges brought
    // (the fields are exact on both: the copies are written through), so
    // the join keeps them; nothing else reaches it.
    const bool carry = g.settle_copies_live && !g.cached;
    if (carry)
        for (unsigned i = 0; i < 2; ++i)
            if (g.settle_copy_valid[i])
                g.mov(Xbyak::Reg32(Impl::kCopyRegisters[i]), g.dword[g.cpu + g.settle_copy_offset[i]]);
    g.L(g.ways_join);
    if (carry) {
        for (unsigned i = 0; i < 2; ++i) {
            g.copy_valid[i] = g.settle_copy_valid[i];
            g.copy_offset[i] = g.settle_copy_offset[i];
        }
        g.copies_at = int32_t(g.getSize());
        g.copies_joins = g.joins;
        // (The stores before the join are noted no further: the way one by
        // one and the exits after it read them.)
        g.unread_count = 0;
    }
    g.copies_through_step = carry;
    g.settle_copies_live = false;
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
    g.WindowAfterCall();
    g.mov(g.cycles, g.rax);
    g.pending.cycles = 0;
    g.Reload();
}

void HostEmitter::PentiumCharge(const PentiumMemo& m, const void* entry, uint32_t prefix_cycles, const void* charge,
                                int taken_when, uint32_t memory_accesses, int64_t fall_through,
                                bool mispredicted_in_line, const uint8_t* scan_counts, uint32_t scan_bias,
                                bool mispredicted_of_entry) {
    // Both ways set the cycles anew (the pending ones are the call's
    // argument); EIP and the count stay pending.
    Impl& g = *impl_;
    Spot slow, done, other;
    if (scan_counts) {
        // R11D = the scan's count by its bit (r11 is scratch only while no
        // guest register is held in it).
        if (g.cached) {
            CallCharge(charge, entry);
            return;
        }
        // (The bias goes in as the immediate it is, sign-extended.)
        const int64_t from = int64_t(g.pending.cycles) - int32_t(scan_bias);
        if (from == int32_t(from)) {
            g.lea(g.rax, g.ptr[g.cycles + from]);
        } else {
            g.lea(g.rax, g.ptr[g.cycles + g.pending.cycles]);
            g.sub(g.rax, scan_bias);
        }
        g.sub(g.rax, g.qword[g.run + m.step_start]);
        g.cmp(g.rax, 127);
        g.ja(slow, Xbyak::CodeGenerator::T_NEAR);
        g.mov(g.r11, reinterpret_cast<uint64_t>(scan_counts));
        g.movzx(g.r11d, g.byte[g.r11 + g.rax]);
        g.cmp(g.r11d, 0xFF);
        g.je(slow, Xbyak::CodeGenerator::T_NEAR);
    }
    const bool other_in_line = (mispredicted_in_line || mispredicted_of_entry) && taken_when >= 0;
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
        if (mispredicted && mispredicted_of_entry) {
            g.mov(g.rax, g.qword[g.cpu + m.timing]);
            g.mov(g.ecx, g.dword[g.rax + m.carried_cycles]);
            g.or_(g.ecx, g.dword[g.rax + m.extra_cycles]);
            g.jnz(slow, Xbyak::CodeGenerator::T_NEAR);
        }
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
            g.mov(g.byte[g.cpu + m.cycle_fraction], g.cl);
            g.shr(g.ecx, 8);
            g.add(g.eax, g.ecx);
        }
        g.add(g.rax, g.qword[g.run + m.step_start]);
        if (scan_counts)
            g.lea(g.cycles, g.ptr[g.rax + g.r11 + prefix_cycles]);
        else if (prefix_cycles)
            g.lea(g.cycles, g.ptr[g.rax + prefix_cycles]);
        else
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

namespace {

// Goes to miss unless the run's charges from the memo's start in RDX, with
// the most the waits of its `accesses` can come to from any fraction below
// one cycle ((255 + accesses * wait) / 256, a constant of the block), keep
// the cycles below the run's limit. A run the bound turns away is charged
// as exactly by the way that charges one by one (at the run's start) or by
// the block's end (at a jump back): only the last run of a slice can lose
// the way without charges by it. RAX is lost.
void NextPassFitsBelowLimit(HostEmitter::Impl& g, const HostEmitter::PentiumRun& l, uint32_t accesses, Spot& miss) {
    const uint32_t most_waits = accesses ? (0xFF + accesses * l.wait_now) >> 8 : 0;
    g.mov(g.eax, g.dword[g.rdx + (g.run_need_at ? g.run_need_at : l.charge)]);
    g.lea(g.rax, g.ptr[g.rax + g.cycles + most_waits]);
    g.cmp(g.rax, g.qword[g.run + l.limit]);
    g.jae(miss, Xbyak::CodeGenerator::T_NEAR);
}

// The same at the run's start, where the waits are the compiled ones only
// while the model's wait per access is still the one they were worked out
// from (it changes only when the bus is configured anew). RAX and RCX are
// lost.
void RunFitsBelowLimit(HostEmitter::Impl& g, const HostEmitter::PentiumRun& l, uint32_t accesses, Spot& miss) {
    if (accesses) {
        g.mov(g.rcx, g.qword[g.cpu + l.timing]);
        g.cmp(g.dword[g.rcx + l.memory_wait], l.wait_now);
        g.jne(miss, Xbyak::CodeGenerator::T_NEAR);
    }
    NextPassFitsBelowLimit(g, l, accesses, miss);
}

// to += the whole cycles the waits of `accesses` come to from the
// processor's fraction, which keeps what is left below one cycle. The
// fraction is below one cycle, so they are the waits' whole cycles and the
// carry out of adding their part of a cycle to the fraction's byte (the
// only byte compiled code reads or writes: see WaitAndFraction). The wait
// per access is the compiled one, which PentiumRunEnter made sure of.
void AddWaits(HostEmitter::Impl& g, const HostEmitter::PentiumRun& l, uint32_t accesses, const Xbyak::Reg32& to) {
    const uint32_t waits = accesses * l.wait_now;
    if (waits & 0xFF) {
        g.add(g.byte[g.cpu + l.cycle_fraction], uint8_t(waits));
        g.adc(to, waits >> 8);
    } else if (waits) {
        g.add(to, waits >> 8);
    }
}

}  // namespace

void HostEmitter::PentiumRunEnter(const PentiumRun& l, const void* memo, uint32_t accesses, bool cycles_unread,
                                  bool copy_returns, bool copy_entered) {
    Impl& g = impl_->Flushed();
    g.run_selected = false;
    g.mov(g.qword[g.run + l.step_start], g.cycles);
    g.mov(g.dword[g.run + l.pentium_run_count], g.count);
    // The memo's earlier start and the refill lie out of line with the
    // run's exit stub (PentiumRunExitStub: before the run's start, jumped
    // over, or before the block's entry), so that a run entered as the
    // memo's last start runs on into its members without a jump, and one
    // entered as its earlier one takes as many as compares in line would.
    g.L(g.run_check);
    g.mov(g.rdx, reinterpret_cast<uint64_t>(memo));
    // An empty start's mask is wider than any the processor holds. RDX
    // and the run record then hold the start that does.
    g.CompareMemo(l.pairing_state, l.pair_in, l.interlock_mask, l.interlock_in, true, g.run_earlier);
    g.jne(g.run_earlier, Xbyak::CodeGenerator::T_NEAR);
    g.L(g.run_have);
    g.run_earlier = g.run_have = g.run_check = Spot{};
    g.mov(g.qword[g.run + l.start_in_run], g.rdx);
    RunFitsBelowLimit(g, l, accesses, g.other_way);
    if (copy_entered) g.L(g.copy_run_linked);
    if (g.hold_count) {
        g.cache_regs = Impl::kRunCacheRegisters;
        g.cached = g.hold_count;
        for (unsigned i = 0; i < g.cached; ++i) g.cached_offset[i] = g.hold_offset[i];
        g.Reload();
        g.hold_count = 0;
    }
    g.pentium_run_fast = Spot{};
    g.L(g.pentium_run_fast);
    if (copy_returns && (!g.cached || g.RunHolds())) {
        g.L(g.first_run_fast);
        g.first_run_held_count = g.cached;
        for (unsigned i = 0; i < g.cached; ++i) g.first_run_held[i] = g.cached_offset[i];
        g.first_run_accesses = accesses;
        g.first_run_settled = cycles_unread;
    }
    g.cycles_unread = cycles_unread;
    g.pass.shadow = reinterpret_cast<uint64_t>(memo) + l.shadow;
    g.pass_called = false;
    g.pass.start_in_run = l.start_in_run;
    g.pass.start_size = l.start_size;
    g.pass.fetch_length = l.fetch_length;
    g.pass.nexts = std::min<unsigned>(l.branches, std::size(g.pass.next_at));
    for (unsigned k = 0; k < g.pass.nexts; ++k) g.pass.next_at[k] = l.taken + k * l.taken_size + l.taken_next;
}

void HostEmitter::PentiumRunSettle(const PentiumRun& l, const void* memo, uint32_t accesses, uint32_t prefix_accesses,
                                   bool step_follows, bool step_in_cycles, bool exits_at_once) {
    // The cycles are set anew from the run's start: the members' pending
    // ones are dropped, their EIP and count stay pending (the slice count
    // is written below, or by the step that follows).
    Impl& g = *impl_;
    // With the step following, the copies of guest registers the members
    // left in ESI and EDI go on to the join (SameWay), the step start then
    // added from the run record rather than through RunStep (EDI).
    const bool keep_copies = step_follows && !g.cached && g.CopiesLive() && (g.copy_valid[0] || g.copy_valid[1]);
    g.pass = Impl::PassGuard{};
    g.pending.cycles = 0;
    g.pending.slice = false;
    g.cycles_unread = false;
    g.mov(g.rdx, g.qword[g.run + l.start_in_run]);
    // The step start (RDI, or the cycles register holding it).
    const Xbyak::Reg64 step = step_in_cycles ? g.cycles : g.RunStep();
    if (!keep_copies && !step_in_cycles) g.mov(step, g.qword[g.run + l.step_start]);
    if (!step_follows) {
        // Before the last instruction (a fraction below one cycle waits
        // nothing by itself). The wait per access is the compiled one,
        // which PentiumRunEnter made sure of.
        g.mov(g.RunBefore32(), g.dword[g.rdx + l.prefix_charge]);
        if (prefix_accesses) {
            g.movzx(g.eax, g.byte[g.cpu + l.cycle_fraction]);
            g.add(g.eax, prefix_accesses * l.wait_now);
            g.shr(g.eax, 8);
            g.add(g.RunBefore(), g.rax);
        }
        g.add(g.RunBefore(), step);
        if (!exits_at_once) g.mov(g.qword[g.run + l.step_start], g.RunBefore());
        g.mov(g.eax, g.dword[g.run + l.slice_base]);
        g.add(g.eax, g.RunBefore32());
        g.mov(g.dword[g.cpu + l.slice_cycles], g.eax);
    }
    // After it.
    g.mov(g.eax, g.dword[g.rdx + l.charge]);
    AddWaits(g, l, accesses, g.eax);
    if (step_in_cycles) {
        g.add(g.cycles, g.rax);
    } else if (keep_copies) {
        g.add(g.rax, g.qword[g.run + l.step_start]);
        g.mov(g.cycles, g.rax);
    } else {
        g.lea(g.cycles, g.ptr[step + g.rax]);
    }
    g.mov(g.eax, g.dword[g.rdx + l.pair_out]);
    g.mov(g.dword[g.cpu + l.pairing_state], g.eax);
    g.mov(g.al, g.byte[g.rdx + l.interlock_out]);
    g.mov(g.byte[g.cpu + l.interlock_mask], g.al);
    g.settle_copies_live = keep_copies;
    if (keep_copies)
        for (unsigned i = 0; i < 2; ++i) {
            g.settle_copy_valid[i] = g.copy_valid[i];
            g.settle_copy_offset[i] = g.copy_offset[i];
        }
}

namespace {

// The charges of a run's jump `branch` taken, from the memo's start the run
// record notes, with the waits of the run's `accesses` before it: the cycles
// before it noted as its step's, those after it in the cycles register, the
// record and mask after it stored. going_on (the jump back that may go on in
// place, PentiumRunClose): the jump's step start is left only in RunBefore, for
// the way that does not go on to store (the way that does notes its own).
// bare (going on, with no guest register held): only the fraction and the
// cycles register are made (the step start left in RunStep, or with
// step_in_cycles only in the run record, the charge added to the register in
// place); TakenState does the rest on the way that does not go on, with the
// waits worked out again from those. step_in_cycles: the cycles register
// still holds the step start.
void TakenState(HostEmitter::Impl& g, const HostEmitter::PentiumRun& l, uint32_t at, const Xbyak::Reg64& waits);

void TakenCharge(HostEmitter::Impl& g, const HostEmitter::PentiumRun& l, uint32_t branch, uint32_t accesses,
                 bool going_on = false, bool bare = false, bool step_in_cycles = false) {
    const uint32_t at = l.taken + branch * l.taken_size;
    g.cycles_unread = false;
    g.mov(g.rdx, g.qword[g.run + l.start_in_run]);
    if (bare && step_in_cycles) {
        // The charge is added to the cycles register in place: the step
        // start stays in the run record, which equals it here.
        g.mov(g.eax, g.dword[g.rdx + (at + l.taken_charge)]);
        AddWaits(g, l, accesses, g.eax);
        g.add(g.cycles, g.rax);
        g.pending.cycles = 0;
        g.pending.slice = false;
        return;
    }
    if (step_in_cycles)
        g.mov(g.RunStep(), g.cycles);
    else
        g.mov(g.RunStep(), g.qword[g.run + l.step_start]);
    if (bare) {
        g.mov(g.eax, g.dword[g.rdx + (at + l.taken_charge)]);
        AddWaits(g, l, accesses, g.eax);
        g.lea(g.cycles, g.ptr[g.RunStep() + g.rax]);
        g.pending.cycles = 0;
        g.pending.slice = false;
        return;
    }
    // ECX = the waits of the accesses before the jump, the fraction left
    // after them (none to add without a wait).
    const bool waits = accesses * l.wait_now != 0;
    if (waits) {
        g.mov(g.ecx, 0);
        AddWaits(g, l, accesses, g.ecx);
    }
    // The jump's step starts after the charges before it.
    g.mov(g.RunBefore32(), g.dword[g.rdx + (at + l.taken_before)]);
    if (waits) g.add(g.RunBefore(), g.rcx);
    g.add(g.RunBefore(), g.RunStep());
    if (!going_on) g.mov(g.qword[g.run + l.step_start], g.RunBefore());
    g.mov(g.eax, g.dword[g.run + l.slice_base]);
    g.add(g.eax, g.RunBefore32());
    g.mov(g.dword[g.cpu + l.slice_cycles], g.eax);
    g.mov(g.eax, g.dword[g.rdx + (at + l.taken_charge)]);
    if (waits) g.add(g.rax, g.rcx);
    g.lea(g.cycles, g.ptr[g.RunStep() + g.rax]);
    g.mov(g.eax, g.dword[g.rdx + (at + l.taken_pair_out)]);
    g.mov(g.dword[g.cpu + l.pairing_state], g.eax);
    g.mov(g.al, g.byte[g.rdx + (at + l.taken_interlock_out)]);
    g.mov(g.byte[g.cpu + l.interlock_mask], g.al);
    g.pending.cycles = 0;
    g.pending.slice = false;
}

// What a bare TakenCharge left out, the run record still as before the jump
// and `waits` those of the accesses before it: the jump's step start and
// slice count, the record and mask after it.
void TakenState(HostEmitter::Impl& g, const HostEmitter::PentiumRun& l, uint32_t at, const Xbyak::Reg64& waits) {
    g.mov(g.rdx, g.qword[g.run + l.start_in_run]);
    g.mov(g.RunBefore32(), g.dword[g.rdx + (at + l.taken_before)]);
    g.add(g.RunBefore(), waits);
    g.add(g.RunBefore(), g.qword[g.run + l.step_start]);
    g.mov(g.qword[g.run + l.step_start], g.RunBefore());
    g.mov(g.eax, g.dword[g.run + l.slice_base]);
    g.add(g.eax, g.RunBefore32());
    g.mov(g.dword[g.cpu + l.slice_cycles], g.eax);
    g.mov(g.eax, g.dword[g.rdx + (at + l.taken_pair_out)]);
    g.mov(g.dword[g.cpu + l.pairing_state], g.eax);
    g.mov(g.al, g.byte[g.rdx + (at + l.taken_interlock_out)]);
    g.mov(g.byte[g.cpu + l.interlock_mask], g.al);
}

// What a bare TakenCharge of jump `branch` left out, for a way that does not
// go on: RCX = the waits before the jump (the cycles the charge made less the
// step start and the jump's charge), then TakenState.
void BareChargeMadeWhole(HostEmitter::Impl& g, const HostEmitter::PentiumRun& l, uint32_t branch, bool step_in_cycles) {
    const uint32_t at = l.taken + branch * l.taken_size;
    g.mov(g.rcx, g.cycles);
    if (step_in_cycles)
        g.sub(g.rcx, g.qword[g.run + l.step_start]);
    else
        g.sub(g.rcx, g.RunStep());
    g.mov(g.rdx, g.qword[g.run + l.start_in_run]);
    g.mov(g.eax, g.dword[g.rdx + (at + l.taken_charge)]);
    g.sub(g.rcx, g.rax);
    TakenState(g, l, at, g.rcx);
}

}  // namespace

void HostEmitter::PentiumRunTaken(const PentiumRun& l, const void*, uint32_t branch, uint32_t accesses,
                                  uint32_t fall_through, uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset,
                                  bool apart) {
    Impl& g = *impl_;
    Spot stay;
    if (!apart) {
        g.cmp(g.at, fall_through - g.pending.eip);
        g.je(stay, Xbyak::CodeGenerator::T_NEAR);
    }
    // The way below ends in the exit: what the way on expects stays pending.
    const Impl::Pending keep = g.pending;
    const bool unread = g.cycles_unread;
    TakenCharge(g, l, branch, accesses);
    // EIP is not the fall-through here: the test above went on there, and a
    // jump's ways apart are made only for another target, which their taken
    // way reaches (JumpShortKnownTakenWay's routine way goes on at the way
    // not taken when it left EIP at the fall-through). The exit tests none,
    // and EIP is that target every time: its link leads past the target's
    // tests of its address and code size.
    ExitChainedTaken(exit_code, word, exit_site_offset, true);
    g.pending = keep;
    g.cycles_unread = unread;
    // The way on runs straight from the jump's test into the members after
    // it, with the jump's own amounts owed beside what they expect (no
    // other way joins it there: the copies it starts with hold).
    if (apart)
        JumpNotTakenWay(true);
    else
        g.L(stay);
}

void HostEmitter::PentiumRunTakenOn(const PentiumRun& l, const void*, uint32_t branch, uint32_t accesses,
                                    uint32_t fall_through, bool no_carried, uint32_t carried_cycles,
                                    uint32_t extra_cycles, uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset,
                                    bool apart, bool linked, bool bare) {
    using G = Xbyak::CodeGenerator;
    Impl& g = *impl_;
    Spot stay, leave;
    if (!apart) {
        g.cmp(g.at, fall_through - g.pending.eip);
        g.je(stay, G::T_NEAR);
    }
    const Impl::Pending keep = g.pending;
    const bool unread = g.cycles_unread;
    // (Bare only while no guest register is held in a host one the charge
    // takes.)
    bare = linked && bare && (!g.cached || g.RunHolds());
    TakenCharge(g, l, branch, accesses, false, bare);
    g.Flushed();
    // What the copy's first instruction would find, entered as a block of
    // its own through the exit: the entry's tests of what the block's own
    // code may change, the run's cycles and the cycles the accounting
    // carries over to the next instruction (a walk of the page tables,
    // extra cycles a routine noted), or the exit itself.
    const auto carried = [&](Spot& to) {
        if (no_carried) return;
        Spot no_timing;
        g.mov(g.rax, g.qword[g.cpu + l.timing]);
        g.test(g.rax, g.rax);
        g.jz(no_timing);
        g.mov(g.ecx, g.dword[g.rax + carried_cycles]);
        g.or_(g.ecx, g.dword[g.rax + extra_cycles]);
        g.jnz(to, G::T_NEAR);
        g.L(no_timing);
    };
    if (linked) {
        // The jump's record and mask meet a start of the copy's memo (its
        // link): what the copy's run start would find but its compare of
        // them, the wait per access (checked at this run's start on the same
        // pass; the copy makes no access) and the charge of a bare jump, which
        // the copy's run takes from that start alone, as its exits do. Any
        // check that fails takes the way through the copy's start, with the
        // jump's charge made whole.
        Spot whole;
        const uint32_t next = l.taken + branch * l.taken_size + l.taken_next;
        g.mov(g.rdx, g.qword[g.rdx + next]);
        g.test(g.rdx, g.rdx);
        g.jz(whole, G::T_NEAR);
        NextPassFitsBelowLimit(g, l, 0, whole);
        carried(whole);
        // (The start noted first: working the flags out takes RDX.)
        g.mov(g.qword[g.run + l.start_in_run], g.rdx);
        g.mov(g.qword[g.run + l.step_start], g.cycles);
        g.mov(g.dword[g.run + l.pentium_run_count], g.count);
        g.Spill();
        g.MaterializeFlags();
        g.jmp(g.copy_run_linked, G::T_NEAR);
        g.L(whole);
        if (bare) BareChargeMadeWhole(g, l, branch, false);
    }
    g.cmp(g.cycles, g.qword[g.run + l.limit]);
    g.jae(leave, G::T_NEAR);
    carried(leave);
    // What ExitChainedTaken leaves before its chain site.
    g.Spill();
    g.MaterializeFlags();
    g.jmp(g.tail_copy, G::T_NEAR);
    g.L(leave);
    ExitChainedTaken(exit_code, word, exit_site_offset, true);
    g.pending = keep;
    g.cycles_unread = unread;
    if (apart)
        JumpNotTakenWay(true);
    else
        g.L(stay);
}

// (Not where the run keeps its start in a register, nor after a routine the
// pass called that may have closed the fetch window: the pass then goes on
// from a spare start with no links, which its way with the jump taken would
// not be. The jump keeps its way in R10 and the registers it saves in R8 and
// R9, which hold no guest register in a run that holds them in ESI, EDI and
// R11 or in none: the members it skips reach no memory and the charges come
// after its end.)
bool HostEmitter::RunMaySelect() const {
    const Impl& g = *impl_;
    return !g.run_start_in_rsi && !g.pass_called && (g.RunHolds() || !g.cached);
}

void HostEmitter::PentiumRunNeedAt(uint32_t at) { impl_->run_need_at = at; }

bool HostEmitter::SelectedJumpBegin(int cc, const uint32_t* written, unsigned n) {
    Impl& g = *impl_;
    if (!RunMaySelect() || n > 2) return false;
    g.run_selected = true;
    SetCondition(cc, true);
    // A compare right before that left its slot to the jump's taken way
    // (SaveOnTakenWay) leaves it unsaved: there is no such way, and no exit
    // can read the slot before its flags are written again
    // (TakenWaySaveFits; an exit that would makes the block again with
    // every save).
    g.taken_way_save = Impl::TakenWaySave{};
    for (unsigned i = 0; i < n; ++i) {
        const Xbyak::Reg32 save = i ? g.r9d : g.r8d;
        if (const int held = g.CachedRegister(written[i]); held >= 0) {
            g.mov(save, Xbyak::Reg32(held));
            continue;
        }
        // (Memory holds every field exact: the copies only spare a load.)
        g.FieldRead(written[i], 4);
        g.mov(save, g.dword[g.cpu + written[i]]);
    }
    return true;
}

void HostEmitter::SelectedJumpJoin(const PentiumRun& l, const uint32_t* written, unsigned n, unsigned skipped,
                                   int32_t skip_apart) {
    Impl& g = *impl_;
    for (unsigned i = 0; i < n; ++i) g.FieldRead(written[i], 4);
    // Only moves and CMOVs after the test: the host's flags stay its own.
    g.test(g.r10b, g.r10b);
    for (unsigned i = 0; i < n; ++i) {
        const Xbyak::Reg32 save = i ? g.r9d : g.r8d;
        if (const int held = g.CachedRegister(written[i]); held >= 0) {
            g.cmovne(Xbyak::Reg32(held), save);
            continue;
        }
        g.mov(g.eax, g.dword[g.cpu + written[i]]);
        g.cmovne(g.eax, save);
        g.mov(g.dword[g.cpu + written[i]], g.eax);
    }
    g.lea(g.ecx, g.ptr[g.count.cvt64() - int32_t(skipped)]);
    g.cmovne(g.count, g.ecx);
    g.mov(g.rdx, g.qword[g.run + l.start_in_run]);
    g.lea(g.rax, g.ptr[g.rdx + skip_apart]);
    g.cmovne(g.rdx, g.rax);
    g.mov(g.qword[g.run + l.start_in_run], g.rdx);
}

void HostEmitter::TailCopyHere() {
    Impl& g = impl_->Flushed();
    g.L(g.tail_copy);
}

void HostEmitter::PentiumRunAlong(const PentiumRun& l, const void* memo, uint32_t branch, uint32_t accesses,
                                  uint32_t go_on, uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset,
                                  bool apart) {
    if (!apart) {
        PentiumRunTaken(l, memo, branch, accesses, go_on, exit_code, word, exit_site_offset);
        return;
    }
    Impl& g = *impl_;
    Spot stay;
    const Impl::Pending keep = g.pending;
    const bool unread = g.cycles_unread;
    g.jmp(stay, Xbyak::CodeGenerator::T_NEAR);
    // Straight from the jump's test: the way out with what the way on has
    // pending and the jump's own amounts.
    JumpNotTakenWay(true);
    TakenCharge(g, l, branch, accesses);
    ExitChainedUnlessAt(go_on, exit_code, word, exit_site_offset);
    g.pending = keep;
    g.cycles_unread = unread;
    g.L(stay);
}

void HostEmitter::PentiumRunClose(const PentiumRun& l, const void* memo, uint32_t branch, uint32_t accesses,
                                  uint32_t prefix_accesses, uint32_t fall_through, bool loops_back, uint32_t start,
                                  bool settled_at_exits, bool lands_at_start, bool always_taken, bool apart,
                                  bool step_in_cycles, bool not_taken_to_join, bool into_first) {
    // Both ways leave the same amounts pending (EIP and the count, no
    // cycles), so they join without writing them.
    using G = Xbyak::CodeGenerator;
    Impl& g = *impl_;
    // (The close calls nothing: the pass ends at its jump back.)
    const bool window_tested = loops_back && g.pass.shadow;
    g.pass = Impl::PassGuard{};
    Spot not_taken, done;
    if (!always_taken && !apart) {
        g.cmp(g.at, fall_through - g.pending.eip);
        g.je(not_taken, G::T_NEAR);
    }
    const Impl::Pending keep = g.pending;
    // Only while no guest register is held in a host one the charge takes
    // (those of a run are in none of them).
    const bool bare = loops_back && settled_at_exits && (!g.cached || g.RunHolds());
    // A copied tail's jump back into the first run goes on there with a
    // bare charge where only that run's exits read the record (its
    // settled_at_exits, PentiumRunEnter's cycles_unread).
    const bool into = !loops_back && into_first && lands_at_start && g.first_run_fast.at >= 0;
    const bool into_bare = into && g.first_run_settled && (!g.cached || g.RunHolds());
    TakenCharge(g, l, branch, prefix_accesses, loops_back, bare || into_bare, step_in_cycles);
    if (loops_back) {
        // What the block's jump back to its start and PentiumRunEnter would
        // find, but the record and mask: those just stored are the jump's
        // own, which its link has already compared with the memo's starts,
        // and the wait per access, which cannot have changed since the way
        // without charges was entered.
        // Any check that fails takes the way to the block's end, which
        // makes them all, after noting the jump's step start.
        // A loop in its steady state comes back to the record it started
        // from: RDX then stays as it is (no pass waits on a load of the pass
        // before through the records) and so does the run record's start.
        // A record that moves on takes the second copy, which notes it.
        const Impl::Pending after = g.pending;
        const uint32_t next = l.taken + branch * l.taken_size + l.taken_next;
        Spot back, moved;
        // (A run with a selected jump is charged from either of two starts
        // by the pass's way: its start always moves on, with no test of the
        // way, which would follow the data as the jump did.)
        const bool selected = g.run_selected;
        g.run_selected = false;
        if (selected) g.jmp(moved, G::T_NEAR);
        g.cmp(g.qword[g.rdx + next], g.rdx);
        g.jne(moved, G::T_NEAR);
        const auto go_on = [&](bool moves) {
            g.pending = after;
            if (!lands_at_start) {
                g.cmp(g.at, start - g.pending.eip);
                g.jne(back, G::T_NEAR);
            }
            // (A routine the pass called that closed the fetch window left
            // the spare start in the run record, whose link is none: the
            // test above took the way out.)
            if (!window_tested) {
                g.cmp(g.dword[g.cpu + l.fetch_length], 0);
                g.je(back, G::T_NEAR);
            }
            // (This pass ran the way without charges, entered through
            // PentiumRunEnter's check of the wait per access or through this
            // way, and none of its members configures the bus.)
            NextPassFitsBelowLimit(g, l, accesses, back);
            g.Flushed();
            g.mov(g.qword[g.run + l.step_start], g.cycles);
            g.mov(g.dword[g.run + l.pentium_run_count], g.count);
            if (moves) g.mov(g.qword[g.run + l.start_in_run], g.rdx);
            g.jmp(g.pentium_run_fast, G::T_NEAR);
        };
        go_on(false);
        g.L(moved);
        g.mov(g.rdx, g.qword[g.rdx + next]);
        g.test(g.rdx, g.rdx);
        g.jz(back, G::T_NEAR);
        go_on(true);
        g.pending = after;
        g.L(back);
        if (bare)
            BareChargeMadeWhole(g, l, branch, step_in_cycles);
        else
            g.mov(g.qword[g.run + l.step_start], g.RunBefore());
    } else if (into) {
        // A copied tail's closing jump back to the block's start, whose
        // record and mask meet a start of the first run's memo (its link):
        // what the jump back (LoopWhileAt) and the first run's
        // PentiumRunEnter would find, as a jump back closing that run finds
        // it (the charge above stored the record and mask, the slice count
        // and the step start unless bare, and the first run's start notes
        // the step start anew), the guest registers it holds read back. Any
        // check that fails takes the way back through the block's end, which
        // makes them all, with the charge made whole.
        const Impl::Pending after = g.pending;
        const uint32_t next = l.taken + branch * l.taken_size + l.taken_next;
        Spot back;
        g.mov(g.rdx, g.qword[g.rdx + next]);
        g.test(g.rdx, g.rdx);
        g.jz(back, G::T_NEAR);
        g.cmp(g.dword[g.cpu + l.fetch_length], 0);
        g.je(back, G::T_NEAR);
        NextPassFitsBelowLimit(g, l, g.first_run_accesses, back);
        if (g.RunHolds()) g.Spill();
        g.Flushed();
        g.mov(g.qword[g.run + l.step_start], g.cycles);
        g.mov(g.dword[g.run + l.pentium_run_count], g.count);
        g.mov(g.qword[g.run + l.start_in_run], g.rdx);
        for (unsigned i = 0; i < g.first_run_held_count; ++i)
            g.mov(Xbyak::Reg32(Impl::kRunCacheRegisters[i]), g.dword[g.cpu + g.first_run_held[i]]);
        g.jmp(g.first_run_fast, G::T_NEAR);
        g.pending = after;
        g.L(back);
        if (into_bare) BareChargeMadeWhole(g, l, branch, step_in_cycles);
    }
    if (always_taken) return;
    g.jmp(done, G::T_NEAR);
    if (apart) {
        // Straight from the jump's test: its own amounts added (the settle
        // joins the taken way with the amounts that way has pending), then
        // the settle.
        g.pending = Impl::Pending{};
        JumpNotTakenWay(false);
    } else {
        g.L(not_taken);
    }
    g.pending = keep;
    PentiumRunSettle(l, memo, accesses, prefix_accesses, false);
    if (not_taken_to_join) {
        // As the code up to OtherWay's jump leaves this way: the held
        // registers stored (EndRunRegisters), what is owed added, and EIP,
        // at fall_through, through both of the inner loop's tests. The
        // taken way still joins below with what it owes.
        const Impl::Pending owed = g.pending;
        const bool unread = g.cycles_unread;
        if (g.RunHolds()) g.Spill();
        g.Flushed();
        g.jmp(g.ways_join, G::T_NEAR);
        g.pending = owed;
        g.cycles_unread = unread;
    }
    g.L(done);
}

uint8_t* HostEmitter::PentiumRunExitStub(const void* settle, const void* memo, uint8_t* exit_code, const PentiumRun& l,
                                         const void* fill, bool apart) {
    Impl& g = impl_->Flushed();
    Spot over;
    if (!apart) g.jmp(over, Xbyak::CodeGenerator::T_NEAR);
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
    // The next run start's way when the memo's last start does not hold
    // (PentiumRunEnter, RDX the memo): its earlier start, else the refill.
    Spot refill;
    g.L(g.run_earlier);
    g.add(g.rdx, l.earlier);
    g.CompareMemo(l.pairing_state, l.pair_in, l.interlock_mask, l.interlock_in, true, refill);
    g.je(g.run_have, Xbyak::CodeGenerator::T_NEAR);
    g.L(refill);
    g.mov(g.rdi, g.cpu);
    g.mov(g.rsi, reinterpret_cast<uint64_t>(memo));
    g.mov(g.rax, reinterpret_cast<uint64_t>(fill));
    g.call(g.rax);
    g.jmp(g.run_check, Xbyak::CodeGenerator::T_NEAR);
    if (!apart) g.L(over);
    return stub;
}

void HostEmitter::FactsCheck(const FactsCheckLayout& l, bool waits, const Address& operand, uint8_t* exit_code,
                             uint32_t word, bool below_limit, bool eax_unread) {
    {
        // Below the limit it has no way out and writes no guest field: the
        // copies of registers a run's last member finds hold past it into
        // its address (a switch's `mov cl,al / jmp [ecx*4+table]` takes ECX
        // from its copy rather than wait for the store to forward).
        std::optional<Impl::Copies::Kept> kept;
        if (waits && below_limit) kept.emplace(*impl_);
        Impl& g = impl_->Flushed();
        if (waits) {
            if (!g.StraightFrom(g.run_waits_in_eax_at)) g.mov(g.eax, g.dword[g.cpu + l.wait_accumulator]);
            g.shr(g.eax, 16);
            if (!below_limit) {
                g.lea(g.rdx, g.ptr[g.cycles + g.rax]);
                g.cmp(g.rdx, g.qword[g.run + l.limit]);
                g.ExitOn(0x3, exit_code, word);  // JAE
            }
            g.add(g.eax, g.r14d);
        } else {
            g.mov(g.eax, g.r14d);
        }
        g.add(g.eax, g.dword[g.run + l.slice_base]);
        g.mov(g.dword[g.cpu + l.slice_cycles], g.eax);
        g.mov(g.dword[g.run + l.step_address], g.at);
    }
    Impl& g = *impl_;
    if (eax_unread && !operand.base_mask && !operand.index_mask) {
        // (As after an address worked out, the fields read after it see the
        // stores before it.)
        g.unread_count = 0;
        g.mov(g.dword[g.run + l.offset], operand.displacement & operand.address_mask);
        return;
    }
    EffectiveAddress(operand);
    g.mov(g.dword[g.run + l.offset], g.eax);
}

namespace {

// The pipeline record the charge routines read, as the check before a
// stack form writes it (with the timing model in rdx after it).
void WritePipelineRecord(HostEmitter::Impl& g, const HostEmitter::PipelineLayout& p, uint8_t registers) {
    g.mov(g.rdx, g.qword[g.cpu + p.timing]);
    g.movzx(g.eax, g.byte[g.cpu + p.rep_pending]);
    g.mov(g.byte[g.rdx + p.rep_resumed], g.al);
    g.mov(g.dword[g.cpu + p.prefix_count], 0);
    g.mov(g.dword[g.rdx + p.extra_cycles], 0);
    g.xor_(g.eax, g.eax);
    g.cmp(g.dword[g.cpu + p.mode], 1);
    g.sete(g.al);
    g.mov(g.byte[g.rdx + p.protected_mode], g.al);
    // One register at a time: the block has just stored some of them as
    // dwords, and a wider read of two would wait for both stores to retire.
    for (uint32_t r = 0; r < 8; ++r) {
        if (!(registers >> r & 1)) continue;
        g.mov(g.eax, g.dword[g.cpu + (p.regs + 4 * r)]);
        g.mov(g.dword[g.rdx + (p.snapshot + 4 * r)], g.eax);
    }
}

}  // namespace

void HostEmitter::TimedCheck(const FactsCheckLayout& l, const PipelineLayout& p, const Address& operand,
                             const void* check, const void* entry, uint8_t registers, uint8_t* exit_code,
                             uint32_t word) {
    Impl& g = impl_->Flushed();
    if (g.cached) {
        CallCheck(check, entry, exit_code, word);
        return;
    }
    FactsCheck(l, true, operand, exit_code, word, false, true);
    WritePipelineRecord(g, p, registers);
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
    g.WindowAfterCall();
    g.Reload();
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
                                   uint8_t* exit_code, uint32_t word) {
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
    g.WindowAfterCall();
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

namespace {

// The physical address (r8d) of code at code_linear and its page kind (ecx),
// with the timing model in rdx, as the 486 charge looks them up; to slow
// when its translation, page kind or fetch charge is not the plain one of
// code the modelled cache holds (fetched without the prefetch queue).
void CodePageKind(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, Spot& slow);
// The checks of that kind (ecx) once it is read: with the timing model in
// rdx after them.
void CodeKindPlain(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, Spot& slow);
// With paging off the code's address is physical: its kind is read at a
// fixed place of the page kind table (in rdx after it).
void FlatCodePageKind(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, uint32_t code_linear,
                      Spot& slow) {
    using CG = Xbyak::CodeGenerator;
    g.mov(g.rdx, g.qword[g.cpu + l.page_kinds]);
    g.test(g.rdx, g.rdx);
    g.jz(slow, CG::T_NEAR);
    g.movzx(g.ecx, g.byte[g.rdx + (code_linear >> 12)]);
    g.mov(g.r8d, code_linear);
    CodeKindPlain(g, l, slow);
}

// With paging off, the kind of the page the next instruction's bytes begin
// on (at next_linear) as the fetch after this one prices it: to slow unless
// it is plain code the modelled cache holds (the timing model in rdx after).
void FlatNextPageKind(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, uint32_t next_linear,
                      Spot& slow) {
    g.mov(g.rdx, g.qword[g.cpu + l.page_kinds]);
    g.movzx(g.ecx, g.byte[g.rdx + (next_linear >> 12)]);
    CodeKindPlain(g, l, slow);
}

void CodePageOf(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, uint32_t code_linear, Spot& slow) {
    using CG = Xbyak::CodeGenerator;
    if (l.paging_off) {
        FlatCodePageKind(g, l, code_linear, slow);
        return;
    }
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
    CodeKindPlain(g, l, slow);
}

void CodeKindPlain(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, Spot& slow) {
    using CG = Xbyak::CodeGenerator;
    g.cmp(g.ecx, l.page_kind_count);
    g.jae(slow, CG::T_NEAR);
    g.mov(g.rdx, g.qword[g.cpu + l.timing]);
    g.cmp(g.dword[g.rdx + g.rcx * 4 + l.fetch_cycles_per_byte], 0);
    g.jne(slow, CG::T_NEAR);
    g.cmp(g.dword[g.rdx + (l.fetch_cycles_per_byte + 4 * l.plain_memory_kind)], 0);
    g.jne(slow, CG::T_NEAR);
}

// Whether FlatKnownCodeKind takes the code at linear for DRAM by its page alone.
bool FlatCodeKindKnown(const HostEmitter::InlineChargeLayout& l, uint32_t linear) {
    const uint32_t page = linear >> 12;
    const bool plain = page < (l.plain_ram_limit >> 12) || (page >= 0x100 && page < (l.plain_high_limit >> 12));
    return plain && PAGE_KIND_DRAM < l.page_kind_count;
}

// CodeKindPlain's checks for the code's page at linear with paging off
// (rdx: the timing record after them): a page below the end of plain RAM,
// or in the high memory area's plain pages, is DRAM, with no read of the
// page kind table. True when the page was
// taken for DRAM so: the block then holds only while that end does, which
// the caller must note (PlainRamTimed), since a map that moves the end
// below the page flushes only the blocks noted so.
bool FlatKnownCodeKind(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, uint32_t linear, Spot& slow) {
    using CG = Xbyak::CodeGenerator;
    if (!FlatCodeKindKnown(l, linear)) {
        FlatCodePageKind(g, l, linear, slow);
        return false;
    }
    g.cmp(g.qword[g.cpu + l.page_kinds], 0);
    g.je(slow, CG::T_NEAR);
    g.mov(g.rdx, g.qword[g.cpu + l.timing]);
    g.cmp(g.dword[g.rdx + (l.fetch_cycles_per_byte + 4 * PAGE_KIND_DRAM)], 0);
    g.jne(slow, CG::T_NEAR);
    if (l.plain_memory_kind != uint32_t(PAGE_KIND_DRAM)) {
        g.cmp(g.dword[g.rdx + (l.fetch_cycles_per_byte + 4 * l.plain_memory_kind)], 0);
        g.jne(slow, CG::T_NEAR);
    }
    return true;
}

// FlatKnownCodeKind for the code's page at linear and, when crosses, for
// the next page (at next) its bytes run on into. Two pages both taken for DRAM
// by their place have the same checks (the table there, no fetch waits on
// DRAM), which the first page's already made: the second's are left out.
bool FlatKnownCodeKinds(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, uint32_t linear, bool crosses,
                        uint32_t next, Spot& slow) {
    const bool known = FlatKnownCodeKind(g, l, linear, slow);
    if (!crosses) return known;
    if (known && FlatCodeKindKnown(l, next)) return true;
    return FlatKnownCodeKind(g, l, next, slow) || known;
}

// The page kind byte (r9d) of an operand at physical r8d, as the table
// holds it (a kind the timing model has no entry for included), with the
// page kind table in rdx after it. Inside a straight run (in_run) the
// table is there: the run's start found it, and no member changes it.
void DataPageKindByte(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, Spot& slow, bool in_run = false) {
    g.mov(g.rdx, g.qword[g.cpu + l.page_kinds]);
    if (!in_run) {
        g.test(g.rdx, g.rdx);
        g.jz(slow, Xbyak::CodeGenerator::T_NEAR);
    }
    g.shr(g.r8d, 12);
    g.movzx(g.r9d, g.byte[g.rdx + g.r8]);
}

}  // namespace

void HostEmitter::InlineFactsCharge(const InlineChargeLayout& l, const InlineChargeSite& s, const void* charge,
                                    const void* entry, uint32_t keep_write) {
    Impl& g = impl_->Flushed();
    using CG = Xbyak::CodeGenerator;
    const bool keeps = keep_write != kKeepNothing;
    // r8 and r9 are scratch here only while no guest register is held in them.
    if (g.cached || ((s.next_page || s.second_base) && s.fetch && !l.paging_off)) {
        if (keeps) KeepWriteAddress(keep_write);
        CallCharge(charge, entry);
        if (keeps) RestoreWriteAddress(keep_write);
        return;
    }
    Spot slow;
    const uint32_t next_linear = s.code_linear + s.length;
    if (s.count_table) {
        // The count by the operand (r11d), from the handler's.
        g.mov(g.rax, g.cycles);
        g.sub(g.rax, g.qword[g.run + l.step_start]);
        g.sub(g.rax, s.count_bias);
        g.cmp(g.rax, 127);
        g.ja(slow, CG::T_NEAR);
        g.mov(g.r11, reinterpret_cast<uint64_t>(s.count_table));
        g.movzx(g.r11d, g.byte[g.r11 + g.rax]);
        g.cmp(g.r11d, 0xFF);
        g.je(slow, CG::T_NEAR);
    }
    const bool data = s.fetch && ((s.access_class >= 1 && s.access_class <= 3) || s.access_class == 12 || s.stack);
    const bool reads = s.access_class == 1 || s.access_class == 3 || s.access_class == 5 || s.access_class == 12;
    const bool writes = s.access_class == 2 || s.access_class == 3 || s.access_class == 4 || s.access_class == 11;
    const bool jumps = s.access_class == 11 || s.access_class == 12 || s.access_class == 13;
    const bool misalign = (s.misalign && s.access_width > 1) || s.misalign_odd;
    const bool outcome = s.branch || (s.fetch && s.access_class == 14);
    // The priced way takes R10 for a second access's kind or a branch's way.
    const bool second = s.second_base && (data || misalign);
    const bool keep_in_line = keeps && (second || outcome);
    if (keep_in_line) KeepWriteAddress(keep_write);
    // The operand's linear address (eax) before anything changes: its
    // translation and page kind for the bus charge (r9d: the page kind).
    if (s.stack || s.state_check) {
        // What the ordinary accounting would take apart from the facts.
        g.mov(g.rdx, g.qword[g.cpu + l.timing]);
        g.mov(g.eax, g.dword[g.rdx + l.extra_cycles]);
        g.or_(g.al, g.byte[g.rdx + l.rep_resumed]);
        g.or_(g.al, g.byte[g.cpu + l.step_exception]);
        if (s.real_only) g.or_(g.al, g.byte[g.rdx + l.protected_mode]);
        g.test(g.eax, g.eax);
        g.jnz(slow, CG::T_NEAR);
    }
    if (s.stack && (data || misalign)) {
        // A 16-bit SP is read as the word the stack forms store (a dword
        // read of a word just stored waits for the store to retire).
        if (s.stack_mask != 0xFFFFFFFFu)
            g.movzx(g.eax, g.word[g.cpu + l.esp]);
        else
            g.mov(g.eax, g.dword[g.cpu + l.esp]);
        if (s.stack_back) {
            g.sub(g.eax, s.stack_back);
            if (s.stack_mask != 0xFFFFFFFFu) g.movzx(g.eax, g.ax);
        }
        g.add(g.eax, g.dword[g.cpu + s.segment_base]);
    } else if (data || misalign) {
        g.mov(g.eax, g.dword[g.cpu + s.segment_base]);
        if (s.element_offset)
            g.add(g.eax, g.dword[g.cpu + s.element_offset]);
        else
            g.add(g.eax, g.dword[g.run + l.operand_offset]);
    }
    // The second access's linear address (r11d).
    if (second) {
        if (s.second_at_operand)
            g.mov(g.r11d, g.dword[g.run + l.operand_offset]);
        else if (s.second_word)
            g.movzx(g.r11d, g.word[g.cpu + s.second_offset]);
        else
            g.mov(g.r11d, g.dword[g.cpu + s.second_offset]);
        g.add(g.r11d, g.dword[g.cpu + s.second_base]);
    }
    if (data && s.bytes > 1) {
        // Every piece on the operand's page, at the offsets after it (the
        // data path takes an operand across two pages of plain memory
        // whole, which the pieces are charged by their own pages for).
        g.mov(g.ecx, g.eax);
        g.and_(g.ecx, 0xFFF);
        g.cmp(g.ecx, 0x1000u - s.bytes);
        g.ja(slow, CG::T_NEAR);
        if (s.offset16) {
            g.cmp(g.dword[g.run + l.operand_offset], 0x10000u - s.bytes);
            g.ja(slow, CG::T_NEAR);
        }
    }
    // The operand's waits by its page's kind byte (into r9d, the second
    // access's, a write, into r10d): to slow where the kind's accesses are
    // not priced by their waits alone.
    const uint32_t waits_by_kind = l.access_waits_by_kind + 1024 * (reads && writes ? 3 : reads ? 1 : 2);
    const auto kind_waits = [&](const Xbyak::Reg32& kind, uint32_t table) {
        g.mov(kind, g.dword[g.rdx + kind.cvt64() * 4 + table]);
        g.test(kind, kind);
        g.js(slow, CG::T_NEAR);
    };
    // Below the end of plain RAM (paging off) a page's kind is known to be
    // the DRAM's: the operand's waits are then read at a fixed place,
    // without waiting for the address and then for its kind byte.
    const bool plain_known = data && l.paging_off && l.plain_ram_limit && !second;
    if (plain_known) {
        // The code's kinds first (rdx: the timing record after them), then
        // above that end the operand's kind byte (the code's checks found
        // the page kind table there), kept in line: set aside, its code
        // would land among the hot ways of the runs after it.
        Spot plain, have;
        FlatKnownCodeKinds(g, l, s.code_linear, s.next_page, next_linear, slow);
        g.cmp(g.eax, l.plain_ram_limit - 1);
        g.jbe(plain, CG::T_NEAR);
        g.mov(g.r8d, g.eax);
        g.shr(g.r8d, 12);
        g.mov(g.r9, g.qword[g.cpu + l.page_kinds]);
        g.movzx(g.r9d, g.byte[g.r9 + g.r8]);
        g.mov(g.r9d, g.dword[g.rdx + g.r9 * 4 + waits_by_kind]);
        g.jmp(have, CG::T_NEAR);
        g.L(plain);
        g.mov(g.r9d, g.dword[g.rdx + (waits_by_kind + 4 * PAGE_KIND_DRAM)]);
        g.L(have);
        g.test(g.r9d, g.r9d);
        g.js(slow, CG::T_NEAR);
        plain_ram_timed_ = true;
    } else if (data && l.paging_off) {
        // Both addresses are physical: one read of the page kind table
        // serves the operand's kind (r9d) and the code's (at a fixed place).
        g.mov(g.r8d, g.eax);
        DataPageKindByte(g, l, slow);
        if (second) {
            // Its page kind (r10d).
            g.mov(g.r10d, g.r11d);
            g.shr(g.r10d, 12);
            g.movzx(g.r10d, g.byte[g.rdx + g.r10]);
        }
        g.movzx(g.ecx, g.byte[g.rdx + (s.code_linear >> 12)]);
        CodeKindPlain(g, l, slow);
        if (s.next_page) FlatNextPageKind(g, l, next_linear, slow);
        kind_waits(g.r9d, waits_by_kind);
        if (second) kind_waits(g.r10d, l.access_waits_by_kind + 1024 * 2);
    } else if (data) {
        // The tag compare needs the linear page: kept in r8d.
        Spot flat;
        g.mov(g.r8d, g.eax);
        if (!l.paging_off) {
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
        }
        DataPageKindByte(g, l, slow);
        g.mov(g.rdx, g.qword[g.cpu + l.timing]);
        kind_waits(g.r9d, waits_by_kind);
    }
    if (data && l.paging_off) {
        // The code's kind was read with the operand's above.
    } else if (s.fetch && l.paging_off && l.plain_ram_limit) {
        // The code's physical address (r8d) and its kind, DRAM's below the
        // end of plain RAM.
        if (FlatKnownCodeKinds(g, l, s.code_linear, s.next_page, next_linear, slow)) plain_ram_timed_ = true;
        g.mov(g.r8d, s.code_linear);
    } else if (s.fetch) {
        // The code's physical address (r8d) and page kind.
        CodePageOf(g, l, s.code_linear, slow);
        if (s.next_page) FlatNextPageKind(g, l, next_linear, slow);
    } else {
        g.mov(g.rdx, g.qword[g.cpu + l.timing]);
    }
    // From here on nothing leaves for the call. The step: the count plus a
    // cycle when the register forming the address was written by the
    // instruction before, plus a misaligned operand's cycles.
    g.xor_(g.ecx, g.ecx);
    if (s.address_mask) {
        g.test(g.byte[g.cpu + l.interlock_mask], s.address_mask);
        g.setnz(g.cl);
    }
    g.mov(g.byte[g.cpu + l.interlock_mask], s.written);
    if (misalign && s.misalign && s.access_width > 1) {
        Spot aligned;
        g.test(g.eax, s.access_width - 1u);
        g.jz(aligned, CG::T_NEAR);
        g.add(g.ecx, uint32_t(s.misalign));
        g.L(aligned);
        if (second) {
            Spot second_aligned;
            g.test(g.r11d, s.access_width - 1u);
            g.jz(second_aligned, CG::T_NEAR);
            g.add(g.ecx, uint32_t(s.misalign));
            g.L(second_aligned);
        }
    }
    if (s.misalign_odd) {
        Spot even;
        g.test(g.eax, 1);
        g.jz(even, CG::T_NEAR);
        g.add(g.ecx, uint32_t(s.misalign_odd));
        g.L(even);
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
        // r10d keeps it to the end (nothing below uses r10).
        g.movzx(g.r10d, g.al);
        if (s.branch) {
            Spot not_taken, counted;
            g.test(g.r10d, g.r10d);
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
    } else if (s.set_outcome) {
        // Without a branch: the byte follows the data, as the SETcc did.
        g.movzx(g.eax, g.byte[g.cpu + s.set_byte]);
        if (s.set_extra != 1) g.imul(g.eax, g.eax, s.set_extra);
        g.add(g.eax, uint32_t(s.base));
        g.mov(g.dword[g.rdx + l.execution_cycles], g.eax);
        g.add(g.ecx, g.eax);
    } else if (s.count_table) {
        g.lea(g.eax, g.ptr[g.r11 + uint32_t(s.base)]);
        g.mov(g.dword[g.rdx + l.execution_cycles], g.eax);
        g.add(g.ecx, g.eax);
    } else if (s.operand_count) {
        g.mov(g.eax, g.dword[g.run + s.operand_count]);
        g.add(g.eax, uint32_t(s.base));
        g.mov(g.dword[g.rdx + l.execution_cycles], g.eax);
        g.add(g.ecx, g.eax);
    } else if (s.handler_count) {
        g.mov(g.rax, g.cycles);
        g.sub(g.rax, g.qword[g.run + l.step_start]);
        if (s.base) g.add(g.eax, uint32_t(s.base));
        g.mov(g.dword[g.rdx + l.execution_cycles], g.eax);
        g.add(g.ecx, g.eax);
    } else {
        g.mov(g.dword[g.rdx + l.execution_cycles], uint32_t(s.base));
        g.add(g.ecx, uint32_t(s.base));
    }
    if (!s.fetch) {
        g.mov(g.cycles, g.qword[g.run + l.step_start]);
        g.add(g.cycles, g.rcx);
    } else {
        g.mov(g.dword[g.cpu + l.eip], g.at);
        g.mov(g.qword[g.cpu + l.step_cycles], g.rcx);
        g.mov(g.dword[g.cpu + l.jump_target_components], 0);
        // The operand's waits (r9d), an access's for each piece.
        if (data && s.pieces > 1) {
            g.imul(g.eax, g.r9d, uint32_t(s.pieces));
            g.add(g.dword[g.cpu + l.wait_accumulator], g.eax);
        } else if (data) {
            g.add(g.dword[g.cpu + l.wait_accumulator], g.r9d);
        }
        if (data && second) g.add(g.dword[g.cpu + l.wait_accumulator], g.r10d);
        Spot lines_done;
        g.mov(g.eax, g.dword[g.rdx + l.line_fill_active]);
        g.test(g.eax, g.eax);
        g.jz(lines_done, CG::T_NEAR);
        // Lines of code_phys and of its last byte (the same line or the
        // next: the offset within the line is the linear one).
        const bool two_lines = ((s.code_linear & 15) + s.length - 1) >= 16;
        for (int line = 0; line < (two_lines ? 2 : 1); ++line) {
            Spot held;
            if (l.paging_off) {
                // The code's physical address is its linear one: each
                // line's tag and slot are known here (RCX keeps the step).
                const uint32_t tag = (s.code_linear + (line ? s.length - 1 : 0)) >> 4;
                const uint32_t slot = l.cache_tags + (tag & l.cache_slots) * 4;
                g.cmp(g.dword[g.cpu + slot], tag);
                g.je(held, CG::T_NEAR);
                g.mov(g.dword[g.cpu + slot], tag);
                g.add(g.dword[g.cpu + l.wait_accumulator], g.eax);
                g.L(held);
                continue;
            }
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
        // Where RCX still holds the step, the cycles come from it.
        const bool step_held = l.paging_off;
        if (jumps || outcome) {
            // A jump: the whole waits go into the step.
            Spot stays;
            if (outcome) {
                g.test(g.r10d, g.r10d);
                g.jnz(stays, CG::T_NEAR);
            }
            if (jumps || s.access_class == 14) {
                g.mov(g.eax, g.dword[g.cpu + l.wait_accumulator]);
                g.shr(g.eax, 16);
                if (step_held) {
                    g.add(g.rcx, g.rax);
                    g.mov(g.qword[g.cpu + l.step_cycles], g.rcx);
                } else {
                    g.add(g.qword[g.cpu + l.step_cycles], g.rax);
                }
                g.and_(g.dword[g.cpu + l.wait_accumulator], 0xFFFF);
            }
            g.L(stays);
        }
        g.mov(g.cycles, g.qword[g.run + l.step_start]);
        if (step_held)
            g.add(g.cycles, g.rcx);
        else
            g.add(g.cycles, g.qword[g.cpu + l.step_cycles]);
    }
    // The call, for what the facts do not price, set aside after the
    // block's code: the priced way runs straight on.
    Spot done;
    g.L(done);
    if (keep_in_line) RestoreWriteAddress(keep_write);
    ColdChargeCall(*this, g, slow, done, charge, entry, keeps && !keep_in_line ? keep_write : kKeepNothing);
}

void ColdChargeCall(HostEmitter& h, HostEmitter::Impl& g, Spot& slow, Spot& done, const void* charge, const void* entry,
                    uint32_t keep_write) {
    struct State {
        HostEmitter::Impl::Pending pending;
        unsigned cached;
        const int* cache_regs;
        uint32_t cached_offset[6];
    };
    const auto state_of = [](const HostEmitter::Impl& c) {
        State t{c.pending, c.cached, c.cache_regs, {}};
        std::memcpy(t.cached_offset, c.cached_offset, sizeof(t.cached_offset));
        return t;
    };
    const auto put = [](HostEmitter::Impl& c, const State& t) {
        c.pending = t.pending;
        c.cached = t.cached;
        c.cache_regs = t.cache_regs;
        std::memcpy(c.cached_offset, t.cached_offset, sizeof(t.cached_offset));
    };
    const State here = state_of(g);
    g.pending.cycles = 0;
    g.cold_code.push_back(
        [&h, slow, done, charge, entry, keep_write, here, state_of, put](HostEmitter::Impl& c) mutable {
            const State there = state_of(c);
            put(c, here);
            c.L(slow);
            if (keep_write != HostEmitter::kKeepNothing) h.KeepWriteAddress(keep_write);
            h.CallCharge(charge, entry);
            if (keep_write != HostEmitter::kKeepNothing) h.RestoreWriteAddress(keep_write);
            c.jmp(done, Xbyak::CodeGenerator::T_NEAR);
            put(c, there);
        });
}

void HostEmitter::MultiplierCount486(unsigned bytes, bool is_signed, uint32_t variant_offset, uint32_t count_offset) {
    Impl& g = *impl_;
    using CG = Xbyak::CodeGenerator;
    const unsigned w = bytes * 8;
    const uint32_t mask = w == 32 ? 0xFFFFFFFFu : (1u << w) - 1;
    Spot fixed, store;
    // edx the multiplier (its negation when signed and negative), r11d the
    // least count of its bits.
    g.mov(g.edx, g.eax);
    if (w < 32) g.and_(g.edx, mask);
    g.mov(g.r11d, 3);
    if (is_signed) {
        Spot positive;
        g.cmp(g.byte[g.cpu + variant_offset], 0);
        g.jne(fixed, CG::T_NEAR);
        g.test(g.edx, 1u << (w - 1));
        g.jz(positive);
        g.neg(g.edx);
        if (w < 32) g.and_(g.edx, mask);
        g.mov(g.r11d, 5);
        g.L(positive);
    }
    // The significant bits of x: the index of the top bit of 2x + 1.
    g.lea(g.rdx, g.ptr[g.rdx + g.rdx + 1]);
    g.bsr(g.rdx, g.rdx);
    g.cmp(g.edx, g.r11d);
    g.cmovb(g.edx, g.r11d);
    g.add(g.edx, 10);
    if (is_signed) {
        g.jmp(store);
        g.L(fixed);
        g.mov(g.edx, w == 8 ? 5 : w == 16 ? 6 : 12);
        g.L(store);
    }
    g.mov(g.dword[g.run + count_offset], g.edx);
}

namespace {

// Between a run's start and its last member (run_waits_held) the cycles
// register holds the wait total: stored back, on every way out, before
// the cycles are set anew.
void StoreHeldWaits(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, bool held) {
    if (held) g.mov(g.dword[g.cpu + l.wait_accumulator], g.cycles.cvt32());
}

// With paging off, a run's lines from first_tag on (four or more) compared
// with the modelled cache's tags four at a time, to the other way unless
// every one holds its line; false (nothing emitted) when four neighbouring
// lines do not sit in neighbouring slots (the tags wrap round the array).
// The last four overlap the ones before when the count is not a multiple.
bool CompareLineTagsAtOnce(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, uint32_t first_tag,
                           uint32_t lines, Spot& fail) {
    using CG = Xbyak::CodeGenerator;
    constexpr uint32_t kMaxPieces = 8;
    if (lines < 4 || lines > 4 * kMaxPieces) return false;
    uint32_t pieces = 0, piece_at[kMaxPieces];
    for (uint32_t at = 0; at < lines; at += 4) piece_at[pieces++] = at + 4 <= lines ? at : lines - 4;
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint32_t tag = first_tag + piece_at[i];
        if (((tag + 3) & l.cache_slots) != (tag & l.cache_slots) + 3) return false;
    }
    // The tags each piece must find, aligned for the compare's operand;
    // nothing runs into them.
    Spot over;
    Xbyak::Label want;
    g.jmp(over, CG::T_NEAR);
    g.align(16);
    g.L(want);
    for (uint32_t i = 0; i < pieces; ++i)
        for (uint32_t lane = 0; lane < 4; ++lane) g.dd(first_tag + piece_at[i] + lane);
    g.L(over);
    for (uint32_t i = 0; i < pieces; ++i) {
        const Xbyak::Xmm& x = i == 0 ? g.xmm0 : g.xmm1;
        const uint32_t slot = (first_tag + piece_at[i]) & l.cache_slots;
        g.movdqu(x, g.ptr[g.cpu + (l.cache_tags + slot * 4)]);
        g.pcmpeqd(x, g.ptr[g.rip + want + int(16 * i)]);
        if (i) g.pand(g.xmm0, g.xmm1);
    }
    g.pmovmskb(g.eax, g.xmm0);
    g.cmp(g.eax, 0xFFFF);
    g.jne(fail, CG::T_NEAR);
    return true;
}

}  // namespace

namespace {

// Whether a run's access of access_class below the plain end takes the
// waits the block was made with: its start compared them (a word with the
// sign bit, not priced by the waits alone, is looked up every time).
bool PlainWaitsKnown(const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r, unsigned access_class) {
    return l.plain_ram_limit && l.paging_off && access_class >= 1 && access_class <= 3 &&
           ((r.plain_classes >> access_class) & 1) && !(l.plain_waits[access_class] & 0x80000000u);
}

// A pass of a looping run that jumped back comes from the run's settle,
// which has just left the interlock mask at the last member's and no whole
// wait in the accumulator: its start knows the first member's interlock
// and adds no waits to the limit's test. Not so for a run entered only
// without the interlock whose last member wrote the first one's address
// register: every such pass goes one by one.
bool SteadyPass(const HostEmitter::TimedRun& r) {
    return !(r.without_interlock && !r.first_interlock && (r.last_written & r.first_address_mask));
}

// Whether a pass of such a run that jumped back leaves the state of its
// settle unstored (TimedRun::settle_owed).
bool OwesSettle(const HostEmitter::TimedRun& r) { return r.settle_owed && r.loop_entry && SteadyPass(r); }

// The state a taken last jump's settle leaves besides the cycles, the step
// and the waits: the mask and count of that jump, EIP past it (at, or the
// loop's start when given) and no target count (RDX lost).
void StoreSettledJump(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                      bool at_loop = false) {
    const uint8_t base = r.last_jump == 2 ? r.last_taken_base : r.last_base;
    g.mov(g.byte[g.cpu + l.interlock_mask], r.last_written);
    g.mov(g.rdx, g.qword[g.cpu + l.timing]);
    g.mov(g.dword[g.rdx + l.execution_cycles], uint32_t(base));
    if (at_loop)
        g.mov(g.dword[g.cpu + l.eip], r.loop_eip);
    else
        g.mov(g.dword[g.cpu + l.eip], g.at);
    g.mov(g.dword[g.cpu + l.jump_target_components], 0);
}

// Whether a taken last jump's settle carries the fraction of a held wait
// total into the next pass in R9D (SteadyPassEnter), storing only that.
bool CarriesWaits(const HostEmitter::TimedRun& r) { return r.loop_entry && SteadyPass(r) && r.waits_held; }

// Whether the taken last jump of a pass that owes its settle leaves its
// check's notes owed as well (TimedRun::jump_notes_owed).
bool OwesJumpNotes(const HostEmitter::TimedRun& r) { return r.jump_notes_owed && OwesSettle(r); }

// The notes the closing or onward jump's check makes (TimedRun::jump_check),
// from the cycles its settle left: the jump's step past those the check saw
// (the jump adds no waits of its own). RAX is lost.
void StoreJumpNotes(HostEmitter::Impl& g, const HostEmitter::TimedRun& r) {
    const HostEmitter::FactsCheckLayout& f = r.jump_check;
    const uint32_t step = r.last_jump == 2 ? r.last_taken_step : r.last_step;
    g.lea(g.eax, g.ptr[g.cycles - int32_t(step)]);
    g.add(g.eax, g.dword[g.run + f.slice_base]);
    g.mov(g.dword[g.cpu + f.slice_cycles], g.eax);
    g.mov(g.dword[g.run + f.step_address], r.jump_eip);
    g.mov(g.dword[g.run + f.offset], r.jump_offset);
}

// The settle's state a pass owes, stored where it leaves: that of
// StoreSettledJump and, when owed too, the notes the jump's check makes.
void StoreOwedSettle(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                     bool at_loop) {
    StoreSettledJump(g, l, r, at_loop);
    if (OwesJumpNotes(r)) StoreJumpNotes(g, r);
}

// The state a run ending in a JMP the block follows onward left unstored
// (TimedRun::onward_owed), stored where a way finds the processor as that
// JMP left it: StoreSettledJump's, with EIP the JMP's target, and with
// notes the JMP's check notes as well (owed with jump_notes_owed), from the
// cycles its settle left. RAX and RDX are lost.
void StoreOwedOnward(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                     bool notes) {
    StoreSettledJump(g, l, r);
    if (notes && r.jump_notes_owed) StoreJumpNotes(g, r);
}

// A run's way out when its first member is refused before it ran, to the
// other way with the processor as the run found it. held: the cycles
// register holds the wait total; owes: a pass that jumped back may come
// with its settle's state unstored (OwesSettle); owed_jump: the run came
// in from a JMP whose settle left its state unstored (the all-checks way,
// after that JMP one by one, finds the same state stored already).
void GiveBackLines(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                   bool all, uint32_t less = 0, bool keep_note = false);
void EmitFirstLeave(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                    bool held, bool owes, const HostEmitter::TimedRun* owed_jump = nullptr) {
    using CG = Xbyak::CodeGenerator;
    GiveBackLines(g, l, r, true);
    if (held) {
        // Nothing ran: the wait total in memory is still the run's start's;
        // the cycles are the start's as well, the noted start less the
        // steps before the last and the first member's interlock cycle
        // (such a run is entered without it, or notes it).
        g.mov(g.cycles, g.qword[g.run + r.step_start]);
        g.sub(g.cycles, r.prefix_steps);
        if (r.first_interlock) {
            g.movzx(g.edx, g.byte[g.run + r.first_interlock]);
            g.sub(g.cycles, g.rdx);
        }
    }
    if (owes) {
        // Come from the jump back: the settle's state first, as the one by
        // one way finds it after that jump.
        g.cmp(g.byte[g.run + r.settle_owed], 0);
        g.je(g.other_way, CG::T_NEAR);
        g.mov(g.byte[g.run + r.settle_owed], 0);
        // (Not the jump's notes: the other way's check of the first member,
        // whose cycles lie below the limit, notes its own.)
        StoreSettledJump(g, l, r, true);
    }
    // (Not that JMP's notes: the other way's check of the first member,
    // whose cycles lie below the limit, notes its own.)
    if (owed_jump) StoreSettledJump(g, l, *owed_jump);
    g.jmp(g.other_way, CG::T_NEAR);
}

// At the settle, for such a pass: rcx the cycles before the last member,
// the first member's interlock noted as the start notes it, then to the
// start's way on past its checks (or the other way at the limit, the
// settle's state stored first when the pass owes it).
void SteadyPassEnter(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r) {
    using CG = Xbyak::CodeGenerator;
    const bool interlocked = (r.last_written & r.first_address_mask) != 0;
    const uint32_t interlock = r.without_interlock && !r.first_interlock ? 0 : uint32_t(interlocked);
    g.lea(g.rcx, g.ptr[g.cycles + (r.prefix_steps + interlock)]);
    if (r.first_interlock) g.mov(g.byte[g.run + r.first_interlock], uint8_t(interlock));
    if (r.outcome_slack) {
        g.lea(g.rax, g.ptr[g.rcx + r.outcome_slack]);
        g.cmp(g.rax, g.qword[g.run + r.limit]);
    } else {
        g.cmp(g.rcx, g.qword[g.run + r.limit]);
    }
    // (A run holding its wait total comes in with it: the fraction the
    // settle left in R9D, also stored.)
    const auto enter = [&] {
        if (r.waits_held) g.mov(g.cycles.cvt32(), g.r9d);
        g.jmp(reinterpret_cast<const void*>(r.loop_entry), CG::T_NEAR);
    };
    if (!OwesSettle(r)) {
        g.jae(g.other_way, CG::T_NEAR);
        enter();
        return;
    }
    Spot at_limit;
    g.jae(at_limit, CG::T_NEAR);
    g.mov(g.byte[g.run + r.settle_owed], 1);
    enter();
    g.cold_code.push_back([=](HostEmitter::Impl& c) mutable {
        c.L(at_limit);
        StoreOwedSettle(c, l, r, true);
        c.jmp(c.other_way, CG::T_NEAR);
    });
}

}  // namespace

namespace {

// A run's lines from the first byte to the last compared with the modelled
// cache's tags, with paging off (the code's physical address is its linear
// one), to fail (the other way) unless every one holds its line.
void CompareFlatLineTags(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                         Spot& fail) {
    using CG = Xbyak::CodeGenerator;
    // (The offset within a line is the linear one.)
    const uint32_t lines = ((r.code_linear & 15) + r.length - 1) / 16 + 1;
    const uint32_t first_tag = r.code_linear >> 4;
    if (CompareLineTagsAtOnce(g, l, first_tag, lines, fail)) return;
    for (uint32_t line = 0; line < lines; ++line) {
        const uint32_t tag = first_tag + line;
        g.cmp(g.dword[g.cpu + (l.cache_tags + (tag & l.cache_slots) * 4)], tag);
        g.jne(fail, CG::T_NEAR);
    }
}

// The lines of the members after a RET inside the run, the same way.
void CompareReturnLineTags(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l,
                           const HostEmitter::TimedRun& r, Spot& fail) {
    if (!r.after_return_length) return;
    HostEmitter::TimedRun after = r;
    after.code_linear = r.after_return_linear;
    after.length = r.after_return_length;
    CompareFlatLineTags(g, l, after, fail);
}

// The start's own fill of a run's missing lines (TimedRun::fill_mask): each
// slot whose tag is not its line's takes that line, with its old tag and a
// bit noted in the run record, and the line's fill waits go into the
// accumulator, as the members' charges one by one would add them before
// the run's end. RAX, RCX and RDX are lost.
void FillRunLines(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                  Spot& refused) {
    using CG = Xbyak::CodeGenerator;
    const uint32_t lines = ((r.code_linear & 15) + r.length - 1) / 16 + 1;
    // The last member's own lines (past the line of the byte before it)
    // held, or nothing is filled.
    const uint32_t last_own = r.last_linear > r.code_linear ? ((r.last_linear - 1) >> 4) + 1 : r.code_linear >> 4;
    for (uint32_t tag = last_own; tag < (r.code_linear >> 4) + lines; ++tag) {
        g.cmp(g.dword[g.cpu + (l.cache_tags + (tag & l.cache_slots) * 4)], tag);
        g.jne(refused, CG::T_NEAR);
    }
    g.mov(g.rdx, g.qword[g.cpu + l.timing]);
    g.mov(g.eax, g.dword[g.rdx + l.line_fill_active]);
    g.xor_(g.ecx, g.ecx);
    for (uint32_t j = 0; j < lines; ++j) {
        const uint32_t tag = (r.code_linear >> 4) + j;
        const uint32_t slot = l.cache_tags + (tag & l.cache_slots) * 4;
        Spot held;
        g.cmp(g.dword[g.cpu + slot], tag);
        g.je(held, CG::T_NEAR);
        g.mov(g.edx, g.dword[g.cpu + slot]);
        g.mov(g.dword[g.run + (r.fill_old + 4 * j)], g.edx);
        g.mov(g.dword[g.cpu + slot], tag);
        g.add(g.dword[g.cpu + l.wait_accumulator], g.eax);
        g.or_(g.ecx, 1u << j);
        g.L(held);
    }
    g.mov(g.dword[g.run + r.fill_mask], g.ecx);
}

// A way out of such a run before its end, to the way one by one going on at
// EIP (the at register; all: at the first member, nothing ran), with the
// wait total in memory: the lines its start filled that no member before
// that EIP reaches get their slots' old tags back and their fill waits
// leave the accumulator, so that the way one by one finds the cache and the
// waits as the members before it left them, and fills those lines itself.
// The note is cleared (keep_note: left for RefillMemberLines, which clears
// it). less: the way out lies that many bytes before EIP (a member that
// ran, whose own lines it gives back as well). Every register is kept; the
// host's flags are not.
void GiveBackLines(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                   bool all, uint32_t less, bool keep_note) {
    using CG = Xbyak::CodeGenerator;
    if (!r.fill_mask) return;
    const uint32_t lines = ((r.code_linear & 15) + r.length - 1) / 16 + 1;
    // (Set aside: a leave laid in line, of a run its start did not fill,
    // only tests the note.)
    Spot filled, none;
    g.cmp(g.dword[g.run + r.fill_mask], 0);
    g.jne(filled, CG::T_NEAR);
    g.L(none);
    g.cold_code.push_back([=](HostEmitter::Impl& c) mutable {
        c.L(filled);
        c.push(c.rax);
        c.push(c.rcx);
        c.push(c.rdx);
        c.mov(c.rdx, c.qword[c.cpu + l.timing]);
        c.mov(c.eax, c.dword[c.rdx + l.line_fill_active]);
        // ECX: the bytes of the members before the way out.
        if (!all) {
            c.mov(c.ecx, c.at);
            c.sub(c.ecx, r.first_eip + less);
        }
        for (uint32_t j = 0; j < lines; ++j) {
            const uint32_t tag = (r.code_linear >> 4) + j;
            const uint32_t slot = l.cache_tags + (tag & l.cache_slots) * 4;
            Spot kept;
            c.test(c.dword[c.run + r.fill_mask], 1u << j);
            c.jz(kept, CG::T_NEAR);
            if (!all) {
                // A line is reached once the members before cover a byte of it:
                // the first line by any member, a later one past its start.
                const int32_t from = std::max(int32_t(tag * 16 - r.code_linear), 0);
                c.cmp(c.ecx, from);
                c.jg(kept, CG::T_NEAR);
            }
            c.mov(c.edx, c.dword[c.run + (r.fill_old + 4 * j)]);
            c.mov(c.dword[c.cpu + slot], c.edx);
            c.sub(c.dword[c.cpu + l.wait_accumulator], c.eax);
            c.L(kept);
        }
        if (!keep_note) c.mov(c.dword[c.run + r.fill_mask], 0);
        c.pop(c.rdx);
        c.pop(c.rcx);
        c.pop(c.rax);
        c.jmp(none, CG::T_NEAR);
    });
}

// After such a give-back that kept the note, the member's own lines filled
// again, as its charge one by one fills them: those it reaches that the
// members before it do not (EIP past it in the at register); the note is
// cleared. Nothing where the start filled none. Every register is kept;
// the host's flags are not. past: EIP past the member, else at it;
// whole_in_eax: EAX then the accumulator's whole cycles.
void RefillMemberLines(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                       uint32_t length, bool past = true, bool whole_in_eax = false) {
    using CG = Xbyak::CodeGenerator;
    if (!r.fill_mask) return;
    const uint32_t lines = ((r.code_linear & 15) + r.length - 1) / 16 + 1;
    Spot none;
    g.cmp(g.dword[g.run + r.fill_mask], 0);
    g.je(none, CG::T_NEAR);
    g.push(g.rax);
    g.push(g.rcx);
    g.push(g.rdx);
    g.mov(g.rdx, g.qword[g.cpu + l.timing]);
    g.mov(g.eax, g.dword[g.rdx + l.line_fill_active]);
    g.mov(g.ecx, g.at);
    g.sub(g.ecx, r.first_eip + (past ? length : 0));
    for (uint32_t j = 0; j < lines; ++j) {
        const uint32_t tag = (r.code_linear >> 4) + j;
        const uint32_t slot = l.cache_tags + (tag & l.cache_slots) * 4;
        const int32_t from = std::max(int32_t(tag * 16 - r.code_linear), 0);
        Spot kept;
        // (Reached before the member, or not by it.)
        g.cmp(g.ecx, from);
        g.jg(kept, CG::T_NEAR);
        g.lea(g.edx, g.ptr[g.ecx + length]);
        g.cmp(g.edx, uint32_t(from + 1));
        g.jl(kept, CG::T_NEAR);
        g.cmp(g.dword[g.cpu + slot], tag);
        g.je(kept, CG::T_NEAR);
        g.mov(g.dword[g.cpu + slot], tag);
        g.add(g.dword[g.cpu + l.wait_accumulator], g.eax);
        g.L(kept);
    }
    g.mov(g.dword[g.run + r.fill_mask], 0);
    g.pop(g.rdx);
    g.pop(g.rcx);
    g.pop(g.rax);
    if (whole_in_eax) {
        g.mov(g.eax, g.dword[g.cpu + l.wait_accumulator]);
        g.shr(g.eax, 16);
    }
    g.L(none);
}

}  // namespace

void HostEmitter::TimedRunOnward(const InlineChargeLayout& l, const TimedRun& r) {
    Impl& g = impl_->Flushed();
    // (Its settle stored the mask of its last member, a transfer, and left
    // no whole wait in the accumulator.)
    g.onward.pending = true;
    g.onward.proved = g.run_start_proved;
    g.onward.proofs[0] = g.run_start_proofs[0];
    g.onward.proofs[1] = g.run_start_proofs[1];
    g.onward.classes = g.run_start_classes;
    g.onward.interlock_mask = r.last_written;
    g.onward.owed = r.onward_owed;
    if (r.onward_owed) {
        g.onward.run = r;
        g.onward.layout = l;
    }
    g.onward.to = Spot{};
    g.jmp(g.onward.to, Xbyak::CodeGenerator::T_NEAR);
}

namespace {
// The way in line of a run whose settle left its state unstored comes in
// here where nothing starts that stores it over: stored first, while the
// way that runs into this place has it stored already.
void OnwardHereStoring(HostEmitter::Impl& g) {
    if (!g.onward.owed) {
        g.L(g.onward.to);
        return;
    }
    Spot here;
    g.jmp(here, Xbyak::CodeGenerator::T_NEAR);
    g.L(g.onward.to);
    StoreOwedOnward(g, g.onward.layout, g.onward.run, true);
    g.L(here);
}
}  // namespace

void HostEmitter::TimedRunOnwardHere() {
    if (!impl_->onward.pending) return;
    Impl& g = impl_->Flushed();
    OnwardHereStoring(g);
    g.onward = Impl::Onward{};
}

void HostEmitter::TimedRunOnwardLimit(const InlineChargeLayout& l, const TimedRun& r, uint32_t limit_offset,
                                      uint8_t* exit_code, uint32_t word) {
    Impl& g = impl_->CyclesFlushed();
    using CG = Xbyak::CodeGenerator;
    g.cmp(g.cycles, g.qword[g.run + limit_offset]);
    if (const uint8_t* shared = g.BareExit(exit_code, word)) {
        // (Set aside: the way in line goes straight on.)
        Spot at_limit;
        g.jae(at_limit, CG::T_NEAR);
        g.cold_code.push_back([=](Impl& c) mutable {
            c.L(at_limit);
            StoreOwedOnward(c, l, r, true);
            c.jmp(reinterpret_cast<const void*>(shared), CG::T_NEAR);
        });
        return;
    }
    Spot go_on;
    g.jb(go_on, CG::T_NEAR);
    StoreOwedOnward(g, l, r, true);
    g.ExitWith(exit_code, word);
    g.L(go_on);
}

const uint8_t* HostEmitter::TimedRunEnter(const InlineChargeLayout& l, const TimedRun& r) {
    Impl& g = impl_->Flushed();
    using CG = Xbyak::CodeGenerator;
    // A run before it that ended in a transfer comes in at its own start
    // below when both starts proved the same of the code's pages.
    Impl::Onward onward = g.onward;
    g.run_owes_onward = false;
    g.run_start_proved = false;
    g.run_start_classes = 0;
    g.run_waits_constant = -1;
    g.run_waits_room = r.waits_room;
    g.run_fill_refused = false;
    // What the code page checks below prove with paging off, for each of
    // the run's pages: the page kind table there and a timing model whose
    // fetches wait nothing on DRAM (a page taken for DRAM by its place), or
    // on the kind the table gives that page. A run after a transfer's
    // needs nothing that run's start did not prove.
    const auto proof = [&](uint32_t linear) {
        return l.plain_ram_limit && FlatCodeKindKnown(l, linear) ? Impl::kDramProof : linear >> 12;
    };
    const uint32_t proofs[2] = {proof(r.code_linear), r.next_page ? proof(r.next_page) : proof(r.code_linear)};
    const auto proved = [&](uint32_t p) { return onward.proved && (p == onward.proofs[0] || p == onward.proofs[1]); };
    // (The mask the transfer's settle stored, its own, holds none of the
    // first member's address registers: the start would find no interlock.)
    const bool onward_start = onward.pending && l.paging_off && proved(proofs[0]) && proved(proofs[1]) &&
                              !(onward.interlock_mask & r.first_address_mask) && !g.cached && !r.fetch_length;
    if (onward.pending && !onward_start) OnwardHereStoring(g);
    g.onward = Impl::Onward{};
    // r8 and r9 are scratch only while no guest register is held in them.
    if (g.cached) {
        g.jmp(g.other_way, CG::T_NEAR);
        return nullptr;
    }
    g.run_start_proved = l.paging_off;
    g.run_start_proofs[0] = proofs[0];
    g.run_start_proofs[1] = proofs[1];
    // (The classes whose plain RAM waits the checks compare.)
    for (unsigned c = 1; c <= 3; ++c)
        if (PlainWaitsKnown(l, r, c)) g.run_start_classes |= uint8_t(1u << c);
    const bool loops = r.fetch_length && l.paging_off;
    const uint8_t* loop_entry = nullptr;
    // A start that finds lines missing fills them itself (FillRunLines) and
    // takes the run where its cycles with the fill waits stay below the
    // limit; the members' ways out give back the lines they did not reach
    // (GiveBackLines). Not for a pass that jumps back (its start's checks
    // are skipped), nor a run whose members leave otherwise: that is known
    // once they are emitted, when the cold code is laid.
    const bool fills = r.fill_mask && l.paging_off && !loops && !r.after_return_length && !onward_start;
    const auto fill_at = std::make_shared<Spot>();
    const auto fill_limit = std::make_shared<Spot>();
    const auto started = std::make_shared<Spot>();
    // The start's checks of the code's page kinds, its lines and the plain
    // RAM waits, to the other way unless each holds.
    const auto state_checks = [=, this](Impl& c) {
        if (l.paging_off && l.plain_ram_limit) {
            // Code below the end of plain RAM is in DRAM: its kind needs no
            // read of the page kind table, whose load would delay every
            // check after.
            if (FlatKnownCodeKinds(c, l, r.code_linear, r.next_page != 0, r.next_page, c.other_way))
                plain_ram_timed_ = true;
            c.mov(c.r8d, r.code_linear);
        } else {
            CodePageOf(c, l, r.code_linear, c.other_way);
            if (r.next_page) FlatNextPageKind(c, l, r.next_page, c.other_way);
        }
        Spot lines_done;
        c.mov(c.eax, c.dword[c.rdx + l.line_fill_active]);
        c.test(c.eax, c.eax);
        c.jz(lines_done, CG::T_NEAR);
        // The lines from the run's first byte to its last (the offset within
        // a line is the linear one).
        const uint32_t lines = ((r.code_linear & 15) + r.length - 1) / 16 + 1;
        if (fills) {
            CompareFlatLineTags(c, l, r, *fill_at);
        } else if (l.paging_off) {
            CompareFlatLineTags(c, l, r, c.other_way);
            CompareReturnLineTags(c, l, r, c.other_way);
        } else {
            c.mov(c.r9d, c.r8d);
            c.shr(c.r9d, 4);
            for (uint32_t line = 0; line < lines; ++line) {
                if (line) c.inc(c.r9d);
                c.mov(c.ecx, c.dword[c.cpu + l.cache_line_mask]);
                c.and_(c.ecx, c.r9d);
                c.and_(c.ecx, 1023);
                c.cmp(c.dword[c.cpu + c.rcx * 4 + l.cache_tags], c.r9d);
                c.jne(c.other_way, CG::T_NEAR);
            }
        }
        c.L(lines_done);
        // The plain RAM waits its accesses add as constants, as the block
        // was made (the timing model in rdx since the code page's checks).
        // Nothing a pass runs changes them, so a pass that jumped back comes
        // in below.
        for (unsigned k = 1; k <= 3; ++k) {
            if (!PlainWaitsKnown(l, r, k)) continue;
            c.cmp(c.dword[c.rdx + (l.access_waits_by_kind + 1024 * k + 4 * PAGE_KIND_DRAM)], l.plain_waits[k]);
            c.jne(c.other_way, CG::T_NEAR);
        }
    };
    // Its interlock and limit tests, to the other way at the limit; rcx then
    // the cycles before the last member.
    const auto limit_checks = [=](Impl& c, Spot& fail) {
        // (A first member that uses no address register, or a run entered
        // only without its interlock, starts at the cycles as they stand.)
        const bool interlock_counted = r.first_interlock || (!r.without_interlock && r.first_address_mask);
        if (!interlock_counted) {
            if (r.first_address_mask) {
                c.test(c.byte[c.cpu + l.interlock_mask], r.first_address_mask);
                c.jnz(fail, CG::T_NEAR);
            }
            c.lea(c.rcx, c.ptr[c.cycles + r.prefix_steps]);
        } else {
            c.xor_(c.ecx, c.ecx);
            c.test(c.byte[c.cpu + l.interlock_mask], r.first_address_mask);
            c.setnz(c.cl);
            if (r.first_interlock) c.mov(c.byte[c.run + r.first_interlock], c.cl);
            c.add(c.rcx, c.cycles);
            c.add(c.rcx, r.prefix_steps);
        }
        c.mov(c.eax, c.dword[c.cpu + l.wait_accumulator]);
        c.shr(c.eax, 16);
        c.add(c.rax, c.rcx);
        if (r.outcome_slack) c.add(c.rax, r.outcome_slack);
        c.cmp(c.rax, c.qword[c.run + r.limit]);
        c.jae(fail, CG::T_NEAR);
    };
    const auto checks = [=, &loop_entry](Impl& c) {
        state_checks(c);
        if (loops) loop_entry = c.JoinHere();
        limit_checks(c, c.other_way);
    };
    // Code timed by its place in plain RAM with paging off reads, in the
    // state checks beside its lines' tags, only the active timing record
    // and the page kind table's place (not its bytes), and each change of
    // either moves the processor's run_checks_stamp. A start that finds the
    // stamp where its last full checks noted it compares only its lines;
    // the others, set aside, run the first time and after such a change.
    // The stamp is noted only where lines are being filled: with none, the
    // full checks leave the tags alone, and the short way would send every
    // start one by one on a tag left over.
    const bool stamped = r.checked_slot && l.checks_stamp && l.paging_off && l.plain_ram_limit &&
                         FlatCodeKindKnown(l, r.code_linear) && (!r.next_page || FlatCodeKindKnown(l, r.next_page));
    if (!onward_start && stamped) {
        const uint64_t slot = reinterpret_cast<uint64_t>(r.checked_slot);
        Spot full, checked;
        if (r.fill_mask) g.mov(g.dword[g.run + r.fill_mask], 0);
        g.mov(g.rax, g.ptr[slot]);
        g.cmp(g.rax, g.qword[g.cpu + l.checks_stamp]);
        g.jne(full, CG::T_NEAR);
        if (fills) {
            CompareFlatLineTags(g, l, r, *fill_at);
        } else {
            CompareFlatLineTags(g, l, r, g.other_way);
            CompareReturnLineTags(g, l, r, g.other_way);
        }
        g.L(checked);
        if (loops) loop_entry = g.JoinHere();
        limit_checks(g, g.other_way);
        g.L(*started);
        ++timed_runs_stamped_;
        g.cold_code.push_back([=](Impl& c) mutable {
            c.L(full);
            state_checks(c);
            // (The timing record in rdx since the code page's checks.)
            c.cmp(c.dword[c.rdx + l.line_fill_active], 0);
            c.je(checked, CG::T_NEAR);
            c.mov(c.rax, c.qword[c.cpu + l.checks_stamp]);
            c.mov(c.ptr[slot], c.rax);
            c.jmp(checked, CG::T_NEAR);
        });
    } else if (!onward_start) {
        if (r.fill_mask) g.mov(g.dword[g.run + r.fill_mask], 0);
        checks(g);
        g.L(*started);
    } else {
        // The way in line of the run before, which ended in a transfer, goes
        // straight on here (the others to the checks, set aside): that run's
        // start proved the code page checks, and the plain RAM waits of the
        // classes it compared, which nothing its members do changes; its
        // settle left no interlock with the first member and no whole wait
        // in the accumulator. The lines (held or not as that run began) and
        // the limit are tested as the checks test them.
        // When that settle left its state unstored (TimedRun::onward_owed),
        // the refusals here store it on their way to the other way, and the
        // first member's leave does (the members' other leaves store their
        // own state, the run's settle its last member's).
        Spot all_checks, owed_way;
        Spot& refused = onward.owed ? owed_way : g.other_way;
        if (r.fill_mask) g.mov(g.dword[g.run + r.fill_mask], 0);
        g.jmp(all_checks, CG::T_NEAR);
        g.L(onward.to);
        if (r.fill_mask) g.mov(g.dword[g.run + r.fill_mask], 0);
        g.mov(g.r8d, r.code_linear);
        g.mov(g.rdx, g.qword[g.cpu + l.timing]);
        Spot held;
        g.mov(g.eax, g.dword[g.rdx + l.line_fill_active]);
        g.test(g.eax, g.eax);
        g.jz(held, CG::T_NEAR);
        CompareFlatLineTags(g, l, r, refused);
        CompareReturnLineTags(g, l, r, refused);
        g.L(held);
        for (unsigned k = 1; k <= 3; ++k) {
            if (!((g.run_start_classes >> k) & 1) || ((onward.classes >> k) & 1)) continue;
            g.cmp(g.dword[g.rdx + (l.access_waits_by_kind + 1024 * k + 4 * PAGE_KIND_DRAM)], l.plain_waits[k]);
            g.jne(refused, CG::T_NEAR);
        }
        if (r.first_interlock) g.mov(g.byte[g.run + r.first_interlock], 0);
        g.lea(g.rcx, g.ptr[g.cycles + r.prefix_steps]);
        if (r.outcome_slack) {
            g.lea(g.rax, g.ptr[g.rcx + r.outcome_slack]);
            g.cmp(g.rax, g.qword[g.run + r.limit]);
        } else {
            g.cmp(g.rcx, g.qword[g.run + r.limit]);
        }
        g.jae(refused, CG::T_NEAR);
        const uint8_t* const joined = g.JoinHere();
        ++timed_runs_onward_;
        g.cold_code.push_back([=](Impl& c) mutable {
            c.L(all_checks);
            checks(c);
            c.jmp(reinterpret_cast<const void*>(joined), CG::T_NEAR);
        });
        if (onward.owed) {
            ++timed_runs_onward_owed_;
            g.run_owes_onward = true;
            g.run_owed = onward.run;
            g.cold_code.push_back([=, jump = onward.run](Impl& c) mutable {
                c.L(owed_way);
                StoreOwedOnward(c, l, jump, true);
                c.jmp(c.other_way, CG::T_NEAR);
            });
        }
    }
    if (fills) {
        g.cold_code.push_back([=, this](Impl& c) mutable {
            c.L(*fill_at);
            if (c.run_fill_refused) {
                c.jmp(c.other_way, CG::T_NEAR);
                return;
            }
            ++timed_runs_filling_;
            // The plain RAM waits as the full checks compare them (the short
            // way comes here without), before anything changes.
            c.mov(c.rdx, c.qword[c.cpu + l.timing]);
            for (unsigned k = 1; k <= 3; ++k) {
                if (!PlainWaitsKnown(l, r, k)) continue;
                c.cmp(c.dword[c.rdx + (l.access_waits_by_kind + 1024 * k + 4 * PAGE_KIND_DRAM)], l.plain_waits[k]);
                c.jne(c.other_way, CG::T_NEAR);
            }
            FillRunLines(c, l, r, c.other_way);
            if (stamped) {
                // (Every check but the lines held: the full ones come here
                // only past the others.)
                c.mov(c.rax, c.qword[c.cpu + l.checks_stamp]);
                c.mov(c.ptr[reinterpret_cast<uint64_t>(r.checked_slot)], c.rax);
            }
            // The limit with the fill waits in the accumulator: where they
            // reach it, the lines are given back and the run goes one by one.
            limit_checks(c, *fill_limit);
            c.jmp(*started, CG::T_NEAR);
            c.L(*fill_limit);
            GiveBackLines(c, l, r, true);
            c.jmp(c.other_way, CG::T_NEAR);
        });
    }
    // (A pass that jumped back comes in here with the cycles before the
    // last member in rcx: SteadyPassEnter. Come the start's own way, the
    // processor holds its whole state; a held wait total is loaded before
    // that point, as such a pass brings its own along.)
    const bool steady_entry = loops && SteadyPass(r);
    if (steady_entry && r.waits_held) g.mov(g.cycles.cvt32(), g.dword[g.cpu + l.wait_accumulator]);
    if (steady_entry && r.settle_owed) g.mov(g.byte[g.run + r.settle_owed], 0);
    // (The first member's leave lies before the place such a pass comes
    // in, so that it runs on into the first member without a jump.)
    uint8_t* first_leave = nullptr;
    if (steady_entry && r.first_access) {
        const Impl::Copies::Kept kept(g, true);
        Spot join;
        g.jmp(join, CG::T_NEAR);
        first_leave = g.JoinHere();
        // (OwesSettle, with the loop's entry made just below.)
        EmitFirstLeave(g, l, r, r.waits_held, r.settle_owed != 0);
        g.L(join);
    }
    if (steady_entry && g.timed_hold) {
        // The registers the run holds, read once on the start's own way: a
        // pass that jumped back brings them along, so that none of them goes
        // through memory from one pass into the next.
        g.cache_regs = g.timed_regs;
        g.cached = g.hold_count;
        for (unsigned i = 0; i < g.cached; ++i) {
            g.cached_offset[i] = g.hold_offset[i];
            g.FieldRead(g.hold_offset[i], 4);
        }
        g.Reload();
        g.write_through = true;
    }
    g.hold_count = 0;
    g.timed_hold = false;
    if (steady_entry) loop_entry = g.JoinHere();
    g.run_loop_entry = steady_entry ? loop_entry : nullptr;
    g.run_first_leave = first_leave;
    g.mov(g.qword[g.run + r.step_start], g.rcx);
    g.run_start_in_rsi = r.start_in_rsi && r.waits_held && !r.access_budget;
    if (g.run_start_in_rsi) {
        g.mov(g.rsi, g.rcx);
        g.copy_valid[1] = false;
    }
    if (r.access_budget) {
        // (limit - start) << 16, at most 0xFFFF << 16: a run whose limit is
        // further off leaves one by one only if the whole waits reach it,
        // which costs time but no exactness. The limit is above the start.
        g.mov(g.rax, g.qword[g.run + r.limit]);
        g.sub(g.rax, g.rcx);
        // (Less the room SETcc outcomes may take: still above 0, as the
        // start's test left it.)
        if (r.outcome_slack) g.sub(g.rax, r.outcome_slack);
        g.mov(g.edx, 0xFFFF);
        g.cmp(g.rax, g.rdx);
        g.cmova(g.rax, g.rdx);
        g.shl(g.eax, 16);
        g.mov(g.dword[g.run + r.access_budget], g.eax);
    }
    // Every way out of the members before the last sets the cycles anew
    // from the noted start (the members' refusals leave through the run's
    // leaves; nothing in them reads the cycles), so their counts are not
    // added.
    g.cycles_unread = true;
    if (r.waits_held) {
        if (!steady_entry) g.mov(g.cycles.cvt32(), g.dword[g.cpu + l.wait_accumulator]);
        g.run_waits_held = true;
    }
    return loop_entry;
}

void HostEmitter::TimedRunLast(const InlineChargeLayout& l, const TimedRun& r) {
    // Nothing here writes a guest field or a copy's register: the last
    // member's address takes a register the run just stored from its copy
    // (a switch's `mov cl,al / jmp [ecx*4+table]`), not from the store.
    const Impl::Copies::Kept kept(*impl_);
    impl_->pending.cycles = 0;
    impl_->cycles_unread = false;
    Impl& g = impl_->Flushed();
    const bool held = g.run_waits_held;
    StoreHeldWaits(g, l, held);
    // (A JMP onward whose check's notes are owed makes no check here.)
    const bool checked = !(r.onward_owed && r.jump_notes_owed);
    // (Unchecked, the JMP's settle takes the total from EAX and the cycles
    // as loaded here, rather than reading both back: run_last_kept_at.)
    if (held) g.mov(g.eax, g.cycles.cvt32());
    g.run_waits_held = false;
    g.run_start_in_rsi = false;
    g.mov(g.cycles, g.qword[g.run + r.step_start]);
    if (held && checked) g.run_waits_in_eax_at = int32_t(g.getSize());
    g.run_last_kept_at = checked ? -1 : int32_t(g.getSize());
    g.run_last_waits_in_eax = held;
}

namespace {

// The state a member's inline charge leaves (its mask, count and step),
// with EIP past it; the run's first member (first) adds to its step the
// interlock cycle the run's start noted. RAX is kept.
void StoreMemberCharge(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                       uint8_t written, uint8_t base, uint32_t step, bool first = false) {
    g.mov(g.byte[g.cpu + l.interlock_mask], written);
    if (first && r.first_interlock) {
        g.movzx(g.edx, g.byte[g.run + r.first_interlock]);
        g.add(g.edx, step);
        g.mov(g.qword[g.cpu + l.step_cycles], g.rdx);
    } else {
        g.mov(g.qword[g.cpu + l.step_cycles], step);
    }
    g.mov(g.rdx, g.qword[g.cpu + l.timing]);
    g.mov(g.dword[g.rdx + l.execution_cycles], uint32_t(base));
    g.mov(g.dword[g.cpu + l.eip], g.at);
    g.mov(g.dword[g.cpu + l.jump_target_components], 0);
}

// To the other way at the member join `index` goes on at, with the state
// the members before it leave when charged one by one: their cycles `back`
// below the noted start of the last member, the mask, count and step of the
// member just before. held: the cycles register holds the wait total.
void LeaveRunAt(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                bool held, unsigned index, uint32_t back, uint8_t written, uint8_t base, uint32_t step,
                bool first = false) {
    StoreHeldWaits(g, l, held);
    GiveBackLines(g, l, r, false);
    g.mov(g.cycles, g.qword[g.run + r.step_start]);
    if (back) g.sub(g.cycles, back);
    StoreMemberCharge(g, l, r, written, base, step, first);
    g.jmp(g.run_branches[index], Xbyak::CodeGenerator::T_NEAR);
}

// With EIP past a member of length bytes whose cycles lie at_back below the
// noted start of the last member and whose access's waits have been taken:
// the slice's count and step address its check one by one would have noted
// (the count with the whole waits from before that access, whose waits are
// the constant waits, or the run record's note where that is -1).
void NoteMemberCheck(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l,
                     const HostEmitter::FactsCheckLayout& f, const HostEmitter::TimedRun& r, uint32_t at_back,
                     uint32_t length, bool first, int64_t waits) {
    g.mov(g.eax, g.dword[g.cpu + l.wait_accumulator]);
    if (waits >= 0)
        g.sub(g.eax, uint32_t(waits));
    else
        g.sub(g.eax, g.dword[g.run + r.access_waits]);
    g.shr(g.eax, 16);
    g.add(g.eax, g.dword[g.run + r.step_start]);
    if (at_back) g.sub(g.eax, at_back);
    if (first && r.first_interlock) {
        // The first member starts before its interlock cycle.
        g.movzx(g.edx, g.byte[g.run + r.first_interlock]);
        g.sub(g.eax, g.edx);
    }
    g.add(g.eax, g.dword[g.run + f.slice_base]);
    g.mov(g.dword[g.cpu + f.slice_cycles], g.eax);
    g.lea(g.eax, g.ptr[g.at - int32_t(length)]);
    g.mov(g.dword[g.run + f.step_address], g.eax);
}

}  // namespace

namespace {

// The settle of a taken last jump: the whole waits go into the step, the
// fraction stays, as the jump's charge alone folds them; a looping run's
// pass back at the block's start goes on into the next. loaded: the cycles
// register already holds the noted start (TimedRunLast loaded it and
// nothing since changed it); waits_in_r9: R9D holds the wait total as well;
// waits_in_eax: EAX holds it (TimedRunLast left it there).
void SettleTaken(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                 bool loaded, bool waits_in_r9 = false, bool waits_in_eax = false) {
    using CG = Xbyak::CodeGenerator;
    const uint32_t step = r.last_jump == 2 ? r.last_taken_step : r.last_step;
    // A pass going on into the next with its wait total held takes the
    // fraction along in R9D (SteadyPassEnter), not read back.
    const bool carried = CarriesWaits(r);
    // (A pass going on that owes them stores the rest only on its way out.)
    const bool owes = OwesSettle(r);
    const bool stores_now = !owes && !r.onward_owed;
    // A new total whose state is stored right after (which takes RDX
    // anyway) stores its fraction alone through EDX, rather than storing
    // the total and then masking the store: the mask's read waited for the
    // store to forward, and the next entry's read of the fraction for the
    // mask's.
    const bool fraction_in_edx = !carried && r.last_access && stores_now;
    if (waits_in_r9)
        g.mov(g.eax, g.r9d);
    else if (!waits_in_eax)
        g.mov(g.eax, g.dword[g.cpu + l.wait_accumulator]);
    if (r.last_access) {
        if (g.run_waits_constant >= 0)
            g.add(g.eax, uint32_t(g.run_waits_constant));
        else
            g.add(g.eax, g.dword[g.run + r.access_waits]);
        if (!carried && !fraction_in_edx) g.mov(g.dword[g.cpu + l.wait_accumulator], g.eax);
    }
    if (carried) {
        g.movzx(g.r9d, g.ax);
        g.mov(g.dword[g.cpu + l.wait_accumulator], g.r9d);
    } else if (fraction_in_edx) {
        g.movzx(g.edx, g.ax);
        g.mov(g.dword[g.cpu + l.wait_accumulator], g.edx);
    }
    g.shr(g.eax, 16);
    g.add(g.rax, step);
    g.mov(g.qword[g.cpu + l.step_cycles], g.rax);
    if (!carried && !fraction_in_edx) g.and_(g.dword[g.cpu + l.wait_accumulator], 0xFFFF);
    if (!loaded) g.mov(g.cycles, g.qword[g.run + r.step_start]);
    g.add(g.cycles, g.rax);
    if (stores_now) StoreSettledJump(g, l, r);
    if (!r.loop_entry) return;
    // Back at the block's start: the next pass as the block's loop takes
    // it, without the checks the start made on this pass.
    Spot elsewhere;
    if (!r.back_to_start) {
        g.cmp(g.at, r.loop_eip);
        g.jne(elsewhere, CG::T_NEAR);
    }
    g.cmp(g.dword[g.cpu + r.fetch_length], 0);
    g.je(elsewhere, CG::T_NEAR);
    if (SteadyPass(r)) {
        // (Its limit test covers these cycles: the next pass's start lies
        // at or after them.)
        SteadyPassEnter(g, l, r);
    } else {
        g.cmp(g.cycles, g.qword[g.run + r.limit]);
        g.jb(reinterpret_cast<const void*>(r.loop_entry));
    }
    g.L(elsewhere);
    if (owes) StoreOwedSettle(g, l, r, false);
}

// The settle of a last member that is no jump, or a jump not taken.
// loaded as above.
void SettleOnward(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                  bool loaded) {
    if (r.last_access && !r.last_jump) {
        // A last access: its waits, as its charge alone adds them (the
        // check of what comes after the run compares them with the limit).
        if (g.run_waits_constant >= 0) {
            g.add(g.dword[g.cpu + l.wait_accumulator], uint32_t(g.run_waits_constant));
        } else {
            g.mov(g.eax, g.dword[g.run + r.access_waits]);
            g.add(g.dword[g.cpu + l.wait_accumulator], g.eax);
        }
    }
    if (!loaded) g.mov(g.cycles, g.qword[g.run + r.step_start]);
    g.add(g.cycles, r.last_step);
    StoreMemberCharge(g, l, r, r.last_written, r.last_base, r.last_step);
}

// What a short jump's taken way inside its run tests first: its target
// within CS's limit, and no whole wait for its charge to fold (held: the
// cycles register holds the wait total, run_waits_held). `to` where either
// fails.
void TestTakenInRun(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRunTaken& t,
                    bool held, Spot& to) {
    using CG = Xbyak::CodeGenerator;
    g.cmp(g.dword[g.cpu + t.cs_limit], t.target);
    g.jb(to, CG::T_NEAR);
    if (held)
        g.cmp(g.cycles.cvt32(), 0xFFFF);
    else
        g.cmp(g.dword[g.cpu + l.wait_accumulator], 0xFFFF);
    g.ja(to, CG::T_NEAR);
}

}  // namespace

void HostEmitter::TimedRunSettle(const InlineChargeLayout& l, const TimedRun& r, bool step_in_cycles) {
    // (Both ways below set the cycles from the noted start: the last
    // member's own count is not added.)
    impl_->pending.cycles = 0;
    // A JMP whose way in line since TimedRunLast left the registers alone
    // (what Flushed adds below is EIP and the count): the cycles hold the
    // noted start, and EAX the wait total when it was held.
    const bool straight = r.last_jump == 1 && !impl_->pending.slice && impl_->run_last_kept_at >= 0 &&
                          impl_->run_last_kept_at == int32_t(impl_->getSize());
    const bool waits_in_eax = straight && impl_->run_last_waits_in_eax;
    // (A JMP through a register or memory reads the accumulator and other
    // registers in between, but not the cycles register.)
    const bool kept = straight || (r.last_jump == 1 && step_in_cycles);
    impl_->run_last_kept_at = -1;
    Impl& g = impl_->Flushed();
    using CG = Xbyak::CodeGenerator;
    Spot not_taken, done;
    if (r.last_jump) {
        // Taken (a JMP always).
        if (r.last_jump == 2) {
            g.cmp(g.at, r.fall_through);
            g.je(not_taken, CG::T_NEAR);
        }
        SettleTaken(g, l, r, kept, false, waits_in_eax);
        if (r.last_jump == 1) return;
        g.jmp(done, CG::T_NEAR);
        g.L(not_taken);
    }
    SettleOnward(g, l, r, false);
    g.L(done);
}

void HostEmitter::TimedRunJumpBack(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r,
                                   const ShortJump& j, const Address& operand, uint32_t start) {
    impl_->run_fill_refused = true;
    using CG = Xbyak::CodeGenerator;
    // The run's cycles are those noted before the last member, as
    // TimedRunLast leaves them, with only moves and flag-keeping adds: the
    // host's flags of a compare just before still decide the jump.
    impl_->pending.cycles = 0;
    impl_->cycles_unread = false;
    Impl& g = impl_->Flushed();
    const bool straight = g.StraightFrom(g.host_flags_at);
    // A wait total held in the cycles register stays in R9D as well (r9 is
    // scratch in such a run): the check and the settle take it from there
    // rather than from the store just made, on which the next pass's waits
    // would otherwise wait.
    const bool held = g.run_waits_held && !g.QuickHolds();
    // (Taken, a settle that carries the fraction on stores only that, and
    // nothing before it reads the total's store: the way not taken makes
    // that store.)
    const bool store_not_taken = held && CarriesWaits(r);
    if (!store_not_taken) StoreHeldWaits(g, l, g.run_waits_held);
    if (held) g.mov(g.r9d, g.cycles.cvt32());
    g.run_waits_held = false;
    // (Without the load, the next pass's start does not wait for this
    // pass's store of the noted start to forward.)
    if (g.run_start_in_rsi)
        g.mov(g.cycles, g.rsi);
    else
        g.mov(g.cycles, g.qword[g.run + r.step_start]);
    g.run_start_in_rsi = false;
    if (straight) g.host_flags_at = int32_t(g.getSize());
    Spot not_taken, done;
    if (j.condition >= 0) g.JumpUnless(j.condition, not_taken);
    // Either way: the jump's check as the one by one way makes it (below
    // the limit, as in TimedRunLast's), EIP moved on, the jump counted and
    // the run settled, the cycles register still the noted start.
    // (Taken on a pass that goes on, its check's notes are owed with the
    // settle: OwesJumpNotes.)
    const auto way = [&](bool taken) {
        if (!taken && store_not_taken) g.mov(g.dword[g.cpu + l.wait_accumulator], g.r9d);
        if (!(taken && OwesJumpNotes(r))) {
            if (held) {
                g.mov(g.eax, g.r9d);
                g.run_waits_in_eax_at = int32_t(g.getSize());
            }
            FactsCheck(f, true, operand, nullptr, 0, true);
        }
        if (taken)
            g.mov(g.at, start);
        else
            g.add(g.at, j.length);
        g.add(g.count, 1);
        if (taken)
            SettleTaken(g, l, r, true, held);
        else
            SettleOnward(g, l, r, true);
    };
    way(true);
    if (j.condition < 0) return;
    g.jmp(done, CG::T_NEAR);
    g.L(not_taken);
    way(false);
    g.L(done);
}

namespace {
// Code laid with the run's cold code by `lay`, answering the stand-in
// address that leads there (HostEncoder::NewStandIn).
template <class Lay>
uint8_t* LayAside(HostEmitter::Impl& g, Lay lay) {
    HostEncoder::StandIn& at = g.NewStandIn();
    g.cold_code.push_back([=, &at](HostEmitter::Impl& c) mutable {
        c.L(at.at);
        lay(c);
    });
    return &at.byte;
}
}  // namespace

uint8_t* HostEmitter::TimedRunJumpLeave(const InlineChargeLayout& l, const TimedRun& r, uint8_t written, uint8_t base,
                                        uint32_t step, uint8_t* exit_code, bool first) {
    Impl& g = impl_->Flushed();
    if (g.run_leaves_aside) {
        // (As laid in line below, with the cold code.)
        const bool held = g.run_waits_held;
        return LayAside(g, [=](Impl& c) {
            StoreHeldWaits(c, l, held);
            GiveBackLines(c, l, r, false);
            c.mov(c.cycles, c.qword[c.run + r.step_start]);
            StoreMemberCharge(c, l, r, written, base, step, first);
            c.jmp(reinterpret_cast<const void*>(exit_code), Xbyak::CodeGenerator::T_NEAR);
        });
    }
    Spot over;
    g.jmp(over, Xbyak::CodeGenerator::T_NEAR);
    uint8_t* const leave = g.JoinHere();
    // EAX holds the exit's word; the store below keeps to RDX.
    StoreHeldWaits(g, l, g.run_waits_held);
    GiveBackLines(g, l, r, false);
    g.mov(g.cycles, g.qword[g.run + r.step_start]);
    StoreMemberCharge(g, l, r, written, base, step, first);
    g.jmp(reinterpret_cast<const void*>(exit_code), Xbyak::CodeGenerator::T_NEAR);
    g.L(over);
    return leave;
}

void HostEmitter::TimedRunBranch(const InlineChargeLayout& l, const TimedRun& r, unsigned index, int cc,
                                 uint32_t length, uint32_t back, uint8_t written, uint8_t base, uint32_t step,
                                 bool first, const TimedRunTaken* taken_way, bool keep_host_flags) {
    // A hammock computed both ways (TimedRunTaken::select): R8-R10 take its
    // condition and the registers its skipped members write (none holds a
    // guest register). EIP and the counts stay owed past it, the same on
    // both ways; its way out set aside adds them.
    bool select =
        taken_way && taken_way->hammock && taken_way->select && taken_way->selects <= 2 && !impl_->pending.slice;
    for (unsigned i = 0; select && i < impl_->cached; ++i)
        select = impl_->cache_regs[i] < 8 || impl_->cache_regs[i] > 10;
    Impl& g = select ? *impl_ : impl_->Flushed();
    using CG = Xbyak::CodeGenerator;
    // Taken, the run goes on one by one from the join, out of the way on:
    // the way on runs straight past a jump not taken (the inverse
    // condition, cc ^ 1, jumps when cc holds).
    Spot taken;
    // A compare's slot left to the taken way (SaveOnRunTakenWay) is stored
    // there first, straight from the host's branch on the compare's own
    // flags; the way on keeps it skipped.
    const Impl::TakenWaySave save = g.run_taken_save;
    g.run_taken_save = Impl::TakenWaySave{};
    const bool save_taken = save.held && g.HostFlagsGive(cc) && g.host_flags_slot == save.offset;
    if (save.held && !save_taken) g.unsaved_exit = true;
    if (save_taken) g.skipped_slots &= ~g.SlotBit(save.offset);
    const bool held = g.run_waits_held;
    // The way out in line is emitted with the cold code, after the run: it
    // takes the flags the exits owe here with it (and counts no way).
    const bool in_line = taken_way != nullptr;
    const TimedRunTaken t = in_line ? *taken_way : TimedRunTaken{};
    // (A hammock's skipped members reach no lines: its start fills none.)
    if (t.hammock) g.run_fill_refused = true;
    // Taken on the host's flags of the operation the exits owe them to (an
    // ALU operation other than ADC and SBB, INC or DEC, whose host flags are
    // the guest's but AF of the logic operations, which the guest clears),
    // the way out in line takes them into EFLAGS straight from there, before
    // anything changes them, rather than doing the operation again from its
    // slot.
    const DeferredFlags* const host_item = g.HostFlagsGive(cc) ? g.OwedFor(cc, true) : nullptr;
    const bool merge_taken = in_line && !t.hammock && !t.into_copy && host_item && !host_item->looped &&
                             host_item->op <= 9 && host_item->op != 2 && host_item->op != 3;
    const bool logic = host_item && (host_item->op == 1 || host_item->op == 4 || host_item->op == 6);
    Spot select_back;
    const Impl::Pending select_owed = g.pending;
    if (select) {
        // (Only moves and compares, whose way set aside comes back or leaves:
        // the copies hold past them.)
        const Impl::Copies::Kept kept(g, true);
        const bool copies = g.CopiesLive();
        // (Straight into R10B where the compare's host flags give it: the
        // compare's operands, which its slot left to the taken way stores,
        // stay in their registers.)
        if (g.HostFlagsGive(cc)) {
            SetHostCondition(g, cc, g.r10b);
            ++g.host_flag_sets;
        } else {
            SetCondition(cc);
            g.mov(g.r10d, g.eax);
        }
        // What its taken way tests first, tested either way: where it
        // fails, the way out set aside takes a jump taken one by one and
        // brings one not taken back.
        TestTakenInRun(g, l, t, held, taken);
        g.L(select_back);
        for (unsigned i = 0; i < t.selects; ++i) {
            const Xbyak::Reg32 keep = i ? g.r9d : g.r8d;
            if (const int reg = g.CachedRegister(t.selected[i]); reg >= 0) {
                g.mov(keep, Xbyak::Reg32(reg));
                continue;
            }
            if (const int copy = copies ? g.CopyOf(t.selected[i]) : -1; copy >= 0) {
                g.mov(keep, Xbyak::Reg32(copy));
                continue;
            }
            // (Memory holds every field exact: the copies only spare a load.)
            g.FieldRead(t.selected[i], 4);
            g.mov(keep, g.dword[g.cpu + t.selected[i]]);
        }
        g.host_flags_at = -1;
    } else {
        const bool host_jump = g.HostFlagsGive(cc);
        g.JumpUnless(cc ^ 1, taken);
        if (keep_host_flags && host_jump && g.ScratchMayChange()) g.host_flags_at = int32_t(g.getSize());
    }
    DeferredFlags owed[4];
    std::memcpy(owed, g.exit_flags, sizeof(owed));
    const unsigned owed_count = g.exit_flag_count;
    DeferredFlags merged_owed[4];
    unsigned merged_count = 0;
    uint32_t merged_mask = 0;
    for (unsigned i = 0; merge_taken && i < owed_count; ++i) {
        if (owed[i].offset == host_item->offset && !owed[i].looped)
            merged_mask |= owed[i].mask & kStatus;
        else
            merged_owed[merged_count++] = owed[i];
    }
    if (in_line) g.NoteOwed(kStatus);
    if (save_taken) {
        g.skipped_slots |= g.SlotBit(save.offset);
        ++g.taken_way_saves;
    }
    const bool start_in_rsi = g.run_start_in_rsi;
    if (select) {
        Impl::HammockSelect& hs = g.hammock_select;
        hs = Impl::HammockSelect{};
        hs.open = hs.done = true;
        hs.n = t.selects;
        for (unsigned i = 0; i < t.selects; ++i) hs.written[i] = t.selected[i];
        hs.skipped = t.skipped;
        hs.cycles = t.hammock_cycles;
        hs.step_start = r.step_start;
        hs.start_in_rsi = start_in_rsi;
        g.cold_code.push_back([=, this](Impl& c) mutable {
            c.L(taken);
            c.test(c.r10b, c.r10b);
            c.jz(select_back, CG::T_NEAR);
            if (select_owed.eip) c.add(c.at, select_owed.eip);
            if (select_owed.cycles) c.add(c.cycles, select_owed.cycles);
            if (select_owed.count) c.add(c.count, select_owed.count);
            if (save_taken) {
                c.mov(c.dword[c.run + save.offset], Xbyak::Reg32(save.a));
                c.mov(c.dword[c.run + save.offset + 4], Xbyak::Reg32(save.b));
            }
            LeaveRunAt(c, l, r, held, index, back, written, base, step, first);
        });
        g.pending.eip += length;
        return;
    }
    g.hammock_select.done = false;
    Spot* const join = in_line && t.hammock ? &g.hammock_joins.emplace_back() : nullptr;
    if (join) g.hammock_open = true;
    g.cold_code.push_back([=, this](Impl& c) mutable {
        c.L(taken);
        if (join) {
            // Nothing between here and the join reads the flags it owes or
            // leaves, so none is worked out: the way on past the skipped
            // members writes them all over as this way does. The jump's
            // charge folds no whole wait (else it goes one by one, where
            // the fold is its own); a target past the limit raises #GP(0)
            // there too.
            Spot one_by_one;
            TestTakenInRun(c, l, t, held, one_by_one);
            if (t.hammock_cycles) {
                c.add(c.qword[c.run + r.step_start], t.hammock_cycles);
                if (start_in_rsi) c.add(c.rsi, t.hammock_cycles);
            }
            c.add(c.count, 1);
            c.mov(c.at, t.target);
            c.jmp(*join, CG::T_NEAR);
            c.L(one_by_one);
            if (save_taken) {
                c.mov(c.dword[c.run + save.offset], Xbyak::Reg32(save.a));
                c.mov(c.dword[c.run + save.offset + 4], Xbyak::Reg32(save.b));
            }
            LeaveRunAt(c, l, r, held, index, back, written, base, step, first);
            return;
        }
        // (The scratch registers the slot's store reads are kept: the way one
        // by one still owes the flags from the slot.)
        const bool merges = merge_taken && merged_mask;
        if (merges) c.TakeFlags(merged_mask, logic ? merged_mask & ~0x010u : merged_mask);
        if (save_taken && !merges) {
            c.mov(c.dword[c.run + save.offset], Xbyak::Reg32(save.a));
            c.mov(c.dword[c.run + save.offset + 4], Xbyak::Reg32(save.b));
        }
        if (in_line) {
            Spot one_by_one;
            // (A target past the limit raises #GP(0) at the jump, one by one.)
            c.cmp(c.dword[c.cpu + t.cs_limit], t.target);
            c.jb(one_by_one, CG::T_NEAR);
            StoreHeldWaits(c, l, held);
            // (Its check notes the count before its own lines are filled;
            // its charge folds their waits.)
            GiveBackLines(c, l, r, false, 0, true);
            const FactsCheckLayout& f = *t.facts;
            // The cycles at the jump, and what its check notes there.
            c.mov(c.cycles, c.qword[c.run + r.step_start]);
            if (back) c.sub(c.cycles, back);
            c.mov(c.qword[c.run + r.step_start], c.cycles);
            c.mov(c.eax, c.dword[c.cpu + l.wait_accumulator]);
            c.shr(c.eax, 16);
            c.mov(c.edx, c.eax);
            c.add(c.edx, c.cycles.cvt32());
            c.add(c.edx, c.dword[c.run + f.slice_base]);
            c.mov(c.dword[c.cpu + f.slice_cycles], c.edx);
            c.mov(c.dword[c.run + f.step_address], c.at);
            c.mov(c.dword[c.run + f.offset], t.offset);
            // (EAX the whole waits again, with those lines'.)
            RefillMemberLines(c, l, r, length, false, true);
            // Its charge: the whole waits into the step, the fraction stays.
            c.add(c.rax, t.step);
            c.mov(c.qword[c.cpu + l.step_cycles], c.rax);
            c.and_(c.dword[c.cpu + l.wait_accumulator], 0xFFFF);
            c.add(c.cycles, c.rax);
            c.mov(c.byte[c.cpu + l.interlock_mask], t.written);
            c.mov(c.rdx, c.qword[c.cpu + l.timing]);
            c.mov(c.dword[c.rdx + l.execution_cycles], uint32_t(t.base));
            c.mov(c.dword[c.cpu + l.jump_target_components], 0);
            c.mov(c.at, t.target);
            c.add(c.count, 1);
            // Out with the flags owed at the jump.
            DeferredFlags keep[4];
            std::memcpy(keep, c.exit_flags, sizeof(keep));
            const unsigned keep_count = c.exit_flag_count;
            uint32_t* const keep_taken = c.exit_count_taken;
            if (merges) {
                std::memcpy(c.exit_flags, merged_owed, sizeof(merged_owed));
                c.exit_flag_count = merged_count;
            } else {
                std::memcpy(c.exit_flags, owed, sizeof(owed));
                c.exit_flag_count = owed_count;
            }
            c.exit_count_taken = nullptr;
            if (t.into_copy) {
                Spot leave;
                // (The stop flags are none of the status flags owed.)
                c.cmp(c.cycles, c.qword[c.run + r.limit]);
                c.jae(leave, CG::T_NEAR);
                c.test(c.dword[c.run + t.stop_flags], c.flags);
                c.jnz(leave, CG::T_NEAR);
                c.Spill();
                c.MaterializeFlags();
                c.jmp(c.tail_copy, CG::T_NEAR);
                c.L(leave);
            }
            ExitChainedTaken(t.exit_code, t.word, t.exit_site_offset, true);
            std::memcpy(c.exit_flags, keep, sizeof(keep));
            c.exit_flag_count = keep_count;
            c.exit_count_taken = keep_taken;
            c.L(one_by_one);
            // (Reached from the limit's compare alone: the scratch registers
            // still hold the compare's operands.)
            if (save_taken && merges) {
                c.mov(c.dword[c.run + save.offset], Xbyak::Reg32(save.a));
                c.mov(c.dword[c.run + save.offset + 4], Xbyak::Reg32(save.b));
            }
        }
        LeaveRunAt(c, l, r, held, index, back, written, base, step, first);
    });
    // (The way on keeps the host's flags for a later jump on them.)
    if (keep_host_flags && g.StraightFrom(g.host_flags_at)) {
        g.lea(g.at, g.ptr[g.at.cvt64() + length]);
        g.host_flags_at = int32_t(g.getSize());
    } else {
        g.add(g.at, length);
    }
}

void HostEmitter::TimedRunLeavesAside(bool aside) { impl_->run_leaves_aside = aside; }

uint8_t* HostEmitter::TimedRunAccessLeave(const InlineChargeLayout& l, const TimedRun& r, unsigned index, uint32_t back,
                                          uint8_t written, uint8_t base, uint32_t step, bool first) {
    // The way out set aside leaves the block's way on: the copies hold past it.
    const Impl::Copies::Kept kept(*impl_, true);
    Impl& g = impl_->Flushed();
    // (The way in line only jumps over the leave, which leaves by its own
    // jump: what TimedRunLast left in the registers holds past it.)
    const bool straight = g.run_last_kept_at == int32_t(g.getSize());
    if (g.run_leaves_aside) {
        // (Nothing laid here: the way on runs straight into the member.)
        const bool held = g.run_waits_held;
        return LayAside(g, [=](Impl& c) { LeaveRunAt(c, l, r, held, index, back, written, base, step, first); });
    }
    Spot over;
    g.jmp(over, Xbyak::CodeGenerator::T_NEAR);
    uint8_t* const leave = g.JoinHere();
    LeaveRunAt(g, l, r, g.run_waits_held, index, back, written, base, step, first);
    g.L(over);
    g.run_last_kept_at = straight ? int32_t(g.getSize()) : -1;
    return leave;
}

namespace {
uint8_t* LayFirstLeave(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r);
}  // namespace

void HostEmitter::TimedRunLeavesAhead(const InlineChargeLayout& l, const TimedRun& r, const TimedRunLeave* leaves,
                                      unsigned count, uint8_t** at, bool with_first) {
    const Impl::Copies::Kept kept(*impl_, true);
    Impl& g = impl_->Flushed();
    const bool straight = g.run_last_kept_at == int32_t(g.getSize());
    Spot over;
    g.jmp(over, Xbyak::CodeGenerator::T_NEAR);
    // (Then the first member's own, where it leaves before it ran, takes
    // this one: TimedRunFirstLeave.)
    if (with_first && !g.run_first_leave) g.run_first_leave = LayFirstLeave(g, l, r);
    for (unsigned k = 0; k < count; ++k) {
        const TimedRunLeave& v = leaves[k];
        at[k] = g.JoinHere();
        LeaveRunAt(g, l, r, g.run_waits_held, v.index, v.back, v.written, v.base, v.step, v.first);
    }
    g.L(over);
    g.run_last_kept_at = straight ? int32_t(g.getSize()) : -1;
}

void HostEmitter::TimedRunLeaveLaid() {
    // (As TimedRunAccessLeave before its jump: the amounts owed written.)
    const Impl::Copies::Kept kept(*impl_, true);
    const bool straight = impl_->run_last_kept_at == int32_t(impl_->getSize());
    Impl& g = impl_->Flushed();
    if (straight) g.run_last_kept_at = int32_t(g.getSize());
}

namespace {
// A first member's way out (TimedRunFirstLeave's), laid here: answers its address.
uint8_t* LayFirstLeave(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r) {
    uint8_t* const leave = g.JoinHere();
    if (g.run_owes_onward) {
        // (The stores set aside with the run's cold code: the way in line
        // jumps over as little as before.)
        Spot stores;
        g.jmp(stores, Xbyak::CodeGenerator::T_NEAR);
        g.cold_code.push_back([=, held = g.run_waits_held, jump = g.run_owed](HostEmitter::Impl& c) mutable {
            c.L(stores);
            EmitFirstLeave(c, l, r, held, OwesSettle(r), &jump);
        });
    } else {
        EmitFirstLeave(g, l, r, g.run_waits_held, OwesSettle(r));
    }
    return leave;
}
}  // namespace

uint8_t* HostEmitter::TimedRunFirstLeave(const InlineChargeLayout& l, const TimedRun& r) {
    const Impl::Copies::Kept kept(*impl_, true);
    Impl& g = impl_->Flushed();
    // (A looping run's start emitted it already, TimedRunEnter, and so did
    // TimedRunLeavesAhead with the later members' ways out.)
    if (g.run_first_leave && g.run_loop_entry == r.loop_entry && g.run_waits_held == r.waits_held)
        return g.run_first_leave;
    if (g.run_leaves_aside) {
        // (As LayFirstLeave lays it, all of it with the cold code.)
        const bool held = g.run_waits_held, owes = OwesSettle(r), owed = g.run_owes_onward;
        const TimedRun jump = g.run_owed;
        return LayAside(g, [=](Impl& c) { EmitFirstLeave(c, l, r, held, owes, owed ? &jump : nullptr); });
    }
    Spot over;
    g.jmp(over, Xbyak::CodeGenerator::T_NEAR);
    uint8_t* const leave = LayFirstLeave(g, l, r);
    g.L(over);
    return leave;
}

namespace {

// The amounts still owed written, keeping the copies (Impl::Copies).
void KeptFlush(HostEmitter::Impl& g) {
    const HostEmitter::Impl::Copies::Kept kept(g);
    g.Flushed();
}

// With a run member's operand at the linear address in eax: to leave
// (straight to leave, which keeps the way on free of jumps) when it is misaligned where that costs cycles (width
// 0: it does not) or on a page the run cannot time by its waits alone,
// else the waits of a read (access class 1), a write (2) or both (3) noted
// in the run record (added to those noted before: more, a second access of
// the same member). A member whose step holds the misaligned cycles
// (misaligned) leaves instead when the operand is aligned, or when it runs
// on into the next page, whose pieces the charge one by one prices apart.
// hand_over: the member's own access comes right after and takes the
// way out of line (Impl::KeptCheck) when the page is looked up.
void NoteRunAccessWaits(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                        unsigned width, unsigned access_class, uint8_t* leave, bool misaligned = false,
                        bool more = false, bool hand_over = false) {
    const void* const refused = leave;
    const auto note = [=](HostEmitter::Impl& c, const auto& waits) {
        if (more)
            c.add(c.dword[c.run + r.access_waits], waits);
        else
            c.mov(c.dword[c.run + r.access_waits], waits);
    };
    // Waits known as a constant on the way in line stay one (the member's
    // charge adds it as an immediate, with no note to store and read back):
    // the ways looking the page up go on only where its waits equal that
    // constant, and leave otherwise. (Every page kind the run can time, plain
    // RAM's and those the cache holds, has the same waits.) A second access
    // of the member folds into a constant before it, or the constant is
    // written to the note first.
    const bool known = PlainWaitsKnown(l, r, access_class);
    const bool fold = known && (!more || g.run_waits_constant >= 0);
    if (!fold && more && g.run_waits_constant >= 0)
        g.mov(g.dword[g.run + r.access_waits], uint32_t(g.run_waits_constant));
    if (!fold) g.run_waits_constant = -1;
    const uint32_t constant = known ? l.plain_waits[access_class] : 0;
    const auto equal_or_leave = [=](HostEmitter::Impl& c) {
        c.cmp(c.eax, constant);
        c.jne(refused);
    };
    if (width && misaligned) {
        g.test(g.eax, width - 1u);
        g.jz(refused);
        g.mov(g.r8d, g.eax);
        g.and_(g.r8d, 0xFFF);
        g.cmp(g.r8d, 0x1000u - width);
        g.ja(refused);
    } else if (width) {
        g.test(g.eax, width - 1u);
        g.jnz(refused);
    }
    // The page's kind byte picks the waits, or the sign bit where the
    // kind's accesses are not priced by them alone.
    const uint32_t waits_row = l.access_waits_by_kind + 1024 * access_class;
    const auto look_up = [=](HostEmitter::Impl& c) {
        Spot none;
        c.mov(c.r8d, c.eax);
        DataPageKindByte(c, l, none, true);
        c.mov(c.rdx, c.qword[c.cpu + l.timing]);
        c.mov(c.eax, c.dword[c.rdx + c.r9 * 4 + waits_row]);
    };
    if (l.plain_ram_limit && l.paging_off) {
        // Below the limit the page is plain RAM: its waits need no lookup,
        // which would wait for the address and then for the kind byte; with
        // the words the run's start found unchanged (known) they are a
        // constant, with no sign to test. The lookup is set aside, out of
        // the way on.
        if (fold) g.run_waits_constant = more ? g.run_waits_constant + constant : constant;
        // Plain RAM's waits in EAX, read from the timing tables.
        const auto dram_waits = [&] {
            g.mov(g.rdx, g.qword[g.cpu + l.timing]);
            g.mov(g.eax, g.dword[g.rdx + (waits_row + 4 * PAGE_KIND_DRAM)]);
        };
        if (hand_over) {
            // The access goes on from the lookup to its tables itself: the
            // way in line has its address below the limit.
            HostEmitter::Impl::KeptCheck& k = g.kept_check;
            k = HostEmitter::Impl::KeptCheck{};
            g.cmp(g.eax, l.plain_ram_limit - 1);
            g.ja(k.other, Xbyak::CodeGenerator::T_NEAR);
            if (fold) {
                k.pending = true;
                k.below = l.plain_ram_limit;
                k.look = [=](HostEmitter::Impl& c) {
                    look_up(c);
                    equal_or_leave(c);
                };
                return;
            }
            if (known) {
                note(g, l.plain_waits[access_class]);
            } else {
                dram_waits();
                g.test(g.eax, g.eax);
                g.js(refused);
                note(g, g.eax);
            }
            k.pending = true;
            k.below = l.plain_ram_limit;
            k.look = [=](HostEmitter::Impl& c) {
                look_up(c);
                c.test(c.eax, c.eax);
                c.js(refused);
                note(c, c.eax);
            };
            return;
        }
        Spot other, have;
        g.cmp(g.eax, l.plain_ram_limit - 1);
        g.ja(other, Xbyak::CodeGenerator::T_NEAR);
        if (fold) {
            g.L(have);
            g.cold_code.push_back([=](HostEmitter::Impl& c) mutable {
                c.L(other);
                look_up(c);
                equal_or_leave(c);
                c.jmp(have, Xbyak::CodeGenerator::T_NEAR);
            });
            return;
        }
        if (known)
            note(g, l.plain_waits[access_class]);
        else
            dram_waits();
        g.L(have);
        g.cold_code.push_back([=](HostEmitter::Impl& c) mutable {
            c.L(other);
            look_up(c);
            if (known) {
                c.test(c.eax, c.eax);
                c.js(refused);
                note(c, c.eax);
            }
            c.jmp(have, Xbyak::CodeGenerator::T_NEAR);
        });
        if (known) return;
    } else {
        look_up(g);
    }
    g.test(g.eax, g.eax);
    g.js(refused);
    note(g, g.eax);
}

// With a run member's memory operand at the offset in EAX: its linear
// address from the segment's base, and its waits noted as above. keep: the
// offset stays in ECX and the linear address in R11D, which the waits'
// lookup leaves alone. Answers the width the address was found aligned to.
unsigned OperandWaits(HostEmitter::Impl& g, const HostEmitter::InlineChargeLayout& l, const HostEmitter::TimedRun& r,
                      const HostEmitter::InlineChargeSite& s, uint8_t* leave, bool keep) {
    if (keep) g.mov(g.ecx, g.eax);
    if (!s.base_zero) g.add(g.eax, g.dword[g.cpu + s.segment_base]);
    if (keep) g.mov(g.r11d, g.eax);
    // (Class 12 here: a jump through memory, its operand read.)
    const unsigned width = s.misalign && s.access_width > 1 ? s.access_width : 0;
    NoteRunAccessWaits(g, l, r, width, HostEmitter::RunWaitsClass(s), leave, false, false, keep);
    return width;
}

}  // namespace

unsigned HostEmitter::RunWaitsClass(const InlineChargeSite& s) {
    if (s.stack) return s.access_class == 4 || s.access_class == 11 ? 2 : 1;
    const unsigned c = s.access_class == 12 ? 1 : s.access_class;
    return c <= 3 ? c : 0;
}

HostEmitter::KeptOperand HostEmitter::TimedRunOperandCheck(const InlineChargeLayout& l, const FactsCheckLayout& f,
                                                           const TimedRun& r, const InlineChargeSite& s,
                                                           const Address& operand, uint8_t* leave, bool offset_noted) {
    Impl& g = *impl_;
    // r8 and r9 are scratch only while no guest register is held in them.
    if (g.QuickHolds() || s.stack) {
        TimedRunAccessCheck(l, f, r, s, operand, leave, nullptr, false, offset_noted);
        return {};
    }
    const void* const refused = leave;
    // The checks keep ESI, EDI and the guest's fields, and their ways out
    // leave the way on: the copies of registers just stored hold past them,
    // for the address and the form after them (each a chain of its own).
    KeptFlush(g);
    if (!offset_noted) EffectiveAddress(operand);
    const Impl::Copies::Kept kept(g, true);
    if (!offset_noted) g.mov(g.dword[g.run + f.offset], g.eax);
    if (!l.paging_off) {
        g.test(g.dword[g.cpu + l.cr0], 0x80000000u);
        g.jnz(refused);
    }
    const unsigned aligned = OperandWaits(g, l, r, s, leave, true);
    return {true, aligned, s.segment_base};
}

void HostEmitter::TimedRunAccessCheck(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r,
                                      const InlineChargeSite& s, const Address& operand, uint8_t* leave,
                                      const PipelineLayout* record, bool misaligned, bool offset_noted, bool keep_slot,
                                      uint8_t proven, const StackAccess* slot) {
    using CG = Xbyak::CodeGenerator;
    Impl& g = *impl_;
    KeptFlush(g);
    // r8 and r9 are scratch only while no guest register is held in them.
    if (g.QuickHolds()) {
        g.run_waits_constant = -1;
        g.jmp(reinterpret_cast<const void*>(leave), CG::T_NEAR);
        return;
    }
    const void* const refused = leave;
    // The operand's offset as the check one by one notes it (the copies
    // hold past the checks, as in TimedRunOperandCheck). A stack slot's
    // check reads nothing of it after, so a constant one is stored as it
    // stands, and not at all where the member before noted the same.
    const bool constant = s.stack && !operand.base_mask && !operand.index_mask;
    if (!offset_noted && !constant) EffectiveAddress(operand);
    // (The fields read below from memory see the stores before them, as
    // after an address worked out.)
    if (!offset_noted && constant) g.unread_count = 0;
    const Impl::Copies::Kept kept(g, true);
    if (!offset_noted && !constant)
        g.mov(g.dword[g.run + f.offset], g.eax);
    else if (!offset_noted && !(proven & kSlotOffsetProven))
        g.mov(g.dword[g.run + f.offset], operand.displacement & operand.address_mask);
    if (record && !(proven & kSlotRecordProven)) {
        // A REP resumed or an exception takes the call one by one, whose
        // check writes the pipeline record. The charges in line read none
        // of it, and every check after the run writes its own, so the run
        // leaves it as it was.
        g.movzx(g.eax, g.byte[g.cpu + record->rep_pending]);
        g.or_(g.al, g.byte[g.cpu + l.step_exception]);
        g.jnz(refused);
    }
    if (!l.paging_off) {
        g.test(g.dword[g.cpu + l.cr0], 0x80000000u);
        g.jnz(refused);
    }
    if (!s.stack) {
        OperandWaits(g, l, r, s, leave, false);
        return;
    }
    // A push's, pop's or RET's slot found below the plain RAM's limit,
    // aligned to its width (tested here or proven before), at base 0 in a
    // stack covering 4 GiB, lies below the form's straight end with all its
    // bytes, and its offset leaves no byte past FFFFFFFFh: the form needs no
    // test of its own on that way, whose host address the check works out
    // itself.
    const bool push = s.access_class == 4, pops = s.access_class == 5 || s.access_class == 12;
    const StackAccess* const t = slot;
    const bool aligned = (proven & kSlotAlignedProven) && !misaligned;
    const bool one_page = !misaligned && (aligned || s.misalign);
    const uint64_t ram = t ? reinterpret_cast<uint64_t>(t->direct_ram) : 0;
    const uint32_t direct_end = !t ? 0 : push ? t->direct_write_limit : t->direct_limit;
    const bool hand = t && (push || pops) && (keep_slot || s.access_class == 12) && one_page && l.plain_ram_limit &&
                      l.paging_off && s.base_zero && s.stack_mask == 0xFFFFFFFFu && t->flat && t->full &&
                      t->base_zero && (t->slot_kept || !push) && ram && (l.plain_ram_limit & 3) == 0 &&
                      direct_end >= l.plain_ram_limit;
    // The slot: below ESP for a push, at it for a pop (a 16-bit SP read as
    // the word the stack forms store); a push writes it, a pop reads it.
    if (s.stack_mask != 0xFFFFFFFFu)
        g.movzx(g.eax, g.word[g.cpu + l.esp]);
    else
        g.mov(g.eax, g.dword[g.cpu + l.esp]);
    const bool pushes = push || s.access_class == 11;  // (11: CALL's push)
    if (pushes) g.sub(g.eax, s.access_width);
    if (pushes && s.stack_mask != 0xFFFFFFFFu) g.movzx(g.eax, g.ax);
    // (The waits' lookup below leaves R10 and R11 alone.)
    if (keep_slot || hand) g.mov(g.r11d, g.eax);
    if (!s.base_zero) g.add(g.eax, g.dword[g.cpu + s.segment_base]);
    // (Handed, the linear address is the offset: the host address comes from R11.)
    if (keep_slot && !hand) g.mov(g.r10d, g.eax);
    NoteRunAccessWaits(g, l, r, s.misalign && !aligned ? s.access_width : 0, RunWaitsClass(s), leave, misaligned, false,
                       hand);
    if (!hand) return;
    Impl::KeptCheck k = std::move(g.kept_check);
    g.kept_check = Impl::KeptCheck{};
    // (The linear address's upper half is zero.)
    if (ram + direct_end <= 0x7FFFFFFFu) {
        g.lea(g.r10, g.ptr[g.r11 + uint32_t(ram)]);
    } else {
        g.mov(g.r10, ram);
        g.add(g.r10, g.r11);
    }
    Impl::SlotCheck& p = g.slot_check;
    p = Impl::SlotCheck{};
    p.pending = true;
    p.other = k.other;
    p.look = std::move(k.look);
    g.L(p.back);
}

void HostEmitter::TimedRunMoveCheck(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r,
                                    const InlineChargeSite& s, const Address& source, const Address& destination,
                                    uint8_t* leave) {
    using CG = Xbyak::CodeGenerator;
    Impl& g = impl_->Flushed();
    // r8 and r9 are scratch only while no guest register is held in them.
    if (g.QuickHolds()) {
        g.run_waits_constant = -1;
        g.jmp(reinterpret_cast<const void*>(leave), CG::T_NEAR);
        return;
    }
    EffectiveAddress(source);
    g.mov(g.dword[g.run + f.offset], g.eax);
    if (!l.paging_off) {
        g.test(g.dword[g.cpu + l.cr0], 0x80000000u);
        g.jnz(reinterpret_cast<const void*>(leave));
    }
    // The read's waits, then the write's added: the charge one by one adds
    // both, each by its own page's kind, and a misaligned cycle for each
    // element found misaligned (here: the other way).
    const unsigned width = OperandWaits(g, l, r, s, leave, false);
    EffectiveAddress(destination);
    if (!s.second_base_zero) g.add(g.eax, g.dword[g.cpu + s.second_base]);
    NoteRunAccessWaits(g, l, r, width, 2, leave, false, true);
}

void HostEmitter::TimedRunAccessCharge(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r,
                                       unsigned index, uint32_t at_back, uint32_t length, uint32_t back,
                                       uint8_t written, uint8_t base, uint32_t step, bool first, bool before_operation,
                                       uint32_t slack) {
    const bool at_save = impl_->StraightFrom(impl_->saved_at);
    if (const int64_t waits = impl_->run_waits_constant; waits >= 0 && waits <= impl_->run_waits_room) {
        // Within the run's room: every limit test before this member left
        // room for these waits too, so the member after it starts below the
        // limit. Nothing leaves here, so EIP and the count stay owed, and the
        // add reads no register (a CMP's operands and copies stay as they are).
        Impl& g = *impl_;
        g.run_waits_room -= uint32_t(waits);
        if (!waits) return;
        const Impl::Copies::Kept kept(g);
        if (g.run_waits_held)
            g.add(g.cycles.cvt32(), uint32_t(waits));
        else
            g.add(g.dword[g.cpu + l.wait_accumulator], uint32_t(waits));
        if (before_operation && at_save) g.saved_at = int32_t(g.getSize());
        return;
    }
    // Its way out at the limit leaves the way on (the copies hold past it).
    const Impl::Copies::Kept kept(*impl_, true);
    Impl& g = impl_->Flushed();
    // Below the budget noted at the run's start, the whole waits added to
    // that start stay below the limit.
    const bool held = g.run_waits_held;
    // (Held, the charge reads and writes neither scratch register: without
    // a budget its limit's test works in EDX.)
    const bool before_save = before_operation && held && at_save;
    // A compare's slot left to its ways out (SaveOnRunTakenWay) is stored
    // by the way out at the limit too, which goes on one by one after the
    // compare: EAX and ECX still hold its operands there.
    const Impl::TakenWaySave save = g.run_taken_save;
    if (save.held && !before_save) g.unsaved_exit = true;
    const Xbyak::Reg32 sum = held ? g.cycles.cvt32() : g.eax;
    const int64_t waits = g.run_waits_constant;
    if (held && waits >= 0) {
        g.add(sum, uint32_t(waits));
    } else if (held) {
        g.add(sum, g.dword[g.run + r.access_waits]);
    } else if (waits >= 0) {
        g.mov(g.eax, g.dword[g.cpu + l.wait_accumulator]);
        g.add(g.eax, uint32_t(waits));
        g.mov(g.dword[g.cpu + l.wait_accumulator], g.eax);
    } else {
        // The sum stays in EAX: read back from memory it would wait for
        // the store to forward.
        g.mov(g.eax, g.dword[g.run + r.access_waits]);
        g.add(g.eax, g.dword[g.cpu + l.wait_accumulator]);
        g.mov(g.dword[g.cpu + l.wait_accumulator], g.eax);
    }
    if (r.access_budget) {
        g.cmp(sum, g.dword[g.run + r.access_budget]);
    } else {
        const Xbyak::Reg32 whole = held ? g.edx : g.eax;
        if (held) g.mov(whole, sum);
        g.shr(whole, 16);
        if (held && g.run_start_in_rsi)
            g.add(whole.cvt64(), g.rsi);
        else
            g.add(whole.cvt64(), g.qword[g.run + r.step_start]);
        if (slack) g.add(whole.cvt64(), slack);
        g.cmp(whole.cvt64(), g.qword[g.run + r.limit]);
    }
    // At the limit the run goes on one by one, out of the way on.
    Spot over;
    g.jae(over, Xbyak::CodeGenerator::T_NEAR);
    g.cold_code.push_back([=](Impl& c) mutable {
        c.L(over);
        if (save.held) {
            c.mov(c.dword[c.run + save.offset], Xbyak::Reg32(save.a));
            c.mov(c.dword[c.run + save.offset + 4], Xbyak::Reg32(save.b));
        }
        StoreHeldWaits(c, l, held);
        // (Its check noted the count before its own lines were filled:
        // those are given back for the note and filled again after it.)
        GiveBackLines(c, l, r, false, length, true);
        NoteMemberCheck(c, l, f, r, at_back, length, first, waits);
        RefillMemberLines(c, l, r, length);
        LeaveRunAt(c, l, r, false, index, back, written, base, step, first);
    });
    if (before_save) g.saved_at = int32_t(g.getSize());
}

uint8_t* HostEmitter::TimedRunStoreLeave(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r,
                                         uint32_t at_back, uint32_t length, int32_t back, uint8_t written, uint8_t base,
                                         uint32_t step, uint8_t* exit_code, uint32_t word, bool first, bool aside) {
    impl_->run_fill_refused = true;
    const Impl::Copies::Kept kept(*impl_, true);
    Impl& g = impl_->Flushed();
    // Entered with EIP and the count past the store: its waits and the state
    // its charge leaves, then the exit that follows that charge. (It reads
    // none of the emitter's state at its member but what is taken here.)
    const bool held = g.run_waits_held;
    const int64_t waits = g.run_waits_constant;
    const auto leave = [=](Impl& c) {
        StoreHeldWaits(c, l, held);
        if (waits >= 0) {
            c.add(c.dword[c.cpu + l.wait_accumulator], uint32_t(waits));
        } else {
            c.mov(c.eax, c.dword[c.run + r.access_waits]);
            c.add(c.dword[c.cpu + l.wait_accumulator], c.eax);
        }
        NoteMemberCheck(c, l, f, r, at_back, length, first, waits);
        c.mov(c.cycles, c.qword[c.run + r.step_start]);
        if (back > 0) c.sub(c.cycles, uint32_t(back));
        if (back < 0) c.add(c.cycles, uint32_t(-back));
        StoreMemberCharge(c, l, r, written, base, step, first);
        c.mov(c.eax, word);
        c.jmp(reinterpret_cast<const void*>(exit_code), Xbyak::CodeGenerator::T_NEAR);
    };
    if (aside) {
        // With the cold code, so that the store runs straight on into the
        // member after it rather than jumping over its way out.
        HostEncoder::StandIn& at = g.NewStandIn();
        g.cold_code.push_back([=, &at](Impl& c) {
            c.L(at.at);
            leave(c);
        });
        return &at.byte;
    }
    Spot over;
    g.jmp(over, Xbyak::CodeGenerator::T_NEAR);
    uint8_t* const here = g.JoinHere();
    leave(g);
    g.L(over);
    return here;
}

void HostEmitter::TimedRunReturnCharge(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r,
                                       unsigned index, uint32_t at_back, uint32_t ret_eip, uint32_t back_at,
                                       uint32_t back, uint8_t written, uint8_t base, uint32_t step, uint8_t* exit_code,
                                       uint32_t word) {
    impl_->run_fill_refused = true;
    using CG = Xbyak::CodeGenerator;
    // Its ways out leave the way on (the copies hold past them).
    const Impl::Copies::Kept kept(*impl_, true);
    Impl& g = impl_->Flushed();
    const int64_t waits = g.run_waits_constant;
    // The read's waits, then the fold: EDX the whole waits, the fraction
    // stays in the accumulator.
    if (waits >= 0) {
        g.mov(g.eax, g.dword[g.cpu + l.wait_accumulator]);
        g.add(g.eax, uint32_t(waits));
    } else {
        g.mov(g.eax, g.dword[g.run + r.access_waits]);
        g.add(g.eax, g.dword[g.cpu + l.wait_accumulator]);
    }
    g.mov(g.edx, g.eax);
    g.shr(g.edx, 16);
    g.movzx(g.eax, g.ax);
    g.mov(g.dword[g.cpu + l.wait_accumulator], g.eax);
    g.mov(g.rax, g.qword[g.run + r.step_start]);
    g.add(g.rax, g.rdx);
    g.mov(g.qword[g.run + r.step_start], g.rax);
    Spot elsewhere, over;
    g.cmp(g.at, back_at);
    g.jne(elsewhere, CG::T_NEAR);
    // (The whole waits so far are in the noted start now; the SETcc members
    // after it may add their room still.)
    if (r.outcome_slack) g.add(g.rax, r.outcome_slack);
    g.cmp(g.rax, g.qword[g.run + r.limit]);
    g.jae(over, CG::T_NEAR);
    // Both ways store what the RET's charge one by one leaves (EDX holds
    // the whole waits it folded), with the slice's count its check noted:
    // the whole waits before its read, at its own start.
    const auto store = [=](Impl& c) {
        c.mov(c.eax, c.edx);
        c.shl(c.eax, 16);
        c.add(c.eax, c.dword[c.cpu + l.wait_accumulator]);
        if (waits >= 0)
            c.sub(c.eax, uint32_t(waits));
        else
            c.sub(c.eax, c.dword[c.run + r.access_waits]);
        c.shr(c.eax, 16);
        c.add(c.eax, c.dword[c.run + r.step_start]);
        c.sub(c.eax, c.edx);
        if (at_back) c.sub(c.eax, at_back);
        c.add(c.eax, c.dword[c.run + f.slice_base]);
        c.mov(c.dword[c.cpu + f.slice_cycles], c.eax);
        c.mov(c.dword[c.run + f.step_address], ret_eip);
        c.mov(c.cycles, c.qword[c.run + r.step_start]);
        if (back) c.sub(c.cycles, back);
        c.mov(c.byte[c.cpu + l.interlock_mask], written);
        c.add(c.edx, step);
        c.mov(c.qword[c.cpu + l.step_cycles], c.rdx);
        c.mov(c.rdx, c.qword[c.cpu + l.timing]);
        c.mov(c.dword[c.rdx + l.execution_cycles], uint32_t(base));
        c.mov(c.dword[c.cpu + l.eip], c.at);
        c.mov(c.dword[c.cpu + l.jump_target_components], 0);
    };
    g.cold_code.push_back([=](Impl& c) mutable {
        c.L(elsewhere);
        store(c);
        c.mov(c.eax, word);
        c.jmp(reinterpret_cast<const void*>(exit_code), CG::T_NEAR);
        c.L(over);
        store(c);
        c.jmp(c.run_branches[index], CG::T_NEAR);
    });
}

void HostEmitter::TimedRunOutcome(const TimedRun& r, uint32_t set_byte, int32_t extra, uint32_t run_count) {
    if (run_count) {
        Impl& g = *impl_;
        const Impl::Copies::Kept kept(g);
        g.mov(g.eax, g.dword[g.run + run_count]);
        g.add(g.qword[g.run + r.step_start], g.rax);
        if (g.run_start_in_rsi) g.add(g.rsi, g.rax);
        return;
    }
    if (!extra) return;
    // Neither EIP nor the count is read: nothing pending is flushed, and
    // the copies of registers hold past it (ESI and EDI untouched; RSI,
    // holding the noted start, is no copy then). The byte's store is read
    // here, so that a later store over the register leaves it in place;
    // stored from AL just before, it is taken from there instead, without
    // waiting for the store's forwarding (nothing then reads that store, so
    // a later one over the whole register may leave it out as any other).
    Impl& g = *impl_;
    const Impl::Copies::Kept kept(g);
    if (g.StraightFrom(g.stored_at) && g.stored_off == set_byte && g.stored_bytes >= 1) {
        g.movzx(g.eax, g.al);
    } else {
        g.FieldRead(set_byte, 1);
        g.movzx(g.eax, g.byte[g.cpu + set_byte]);
    }
    if (extra != 1) g.imul(g.rax, g.rax, extra);
    g.add(g.qword[g.run + r.step_start], g.rax);
    if (g.run_start_in_rsi) g.add(g.rsi, g.rax);
}

void HostEmitter::TimedRunJoin(unsigned index) { impl_->Flushed().L(impl_->run_branches[index]); }

void HostEmitter::TimedRunHammockJoin() {
    impl_->run_fill_refused = true;
    if (impl_->hammock_select.open) {
        // (No way lands here: what is owed stays owed, the count's the same
        // amount less on the way that took the jump. A register with a copy
        // is put back in it and stored from it, and the copies hold.)
        Impl& g = *impl_;
        Impl::HammockSelect& hs = g.hammock_select;
        hs.open = false;
        const bool copies = g.CopiesLive();
        // Only moves, LEAs and CMOVs after the test.
        g.test(g.r10b, g.r10b);
        for (unsigned i = 0; i < hs.n; ++i) {
            const Xbyak::Reg32 keep = i ? g.r9d : g.r8d;
            if (const int reg = g.CachedRegister(hs.written[i]); reg >= 0) {
                g.cmovne(Xbyak::Reg32(reg), keep);
                if (g.write_through) g.mov(g.dword[g.cpu + hs.written[i]], Xbyak::Reg32(reg));
                continue;
            }
            if (const int copy = copies ? g.CopyOf(hs.written[i]) : -1; copy >= 0) {
                g.cmovne(Xbyak::Reg32(copy), keep);
                g.mov(g.dword[g.cpu + hs.written[i]], Xbyak::Reg32(copy));
                continue;
            }
            g.FieldRead(hs.written[i], 4);
            g.mov(g.eax, g.dword[g.cpu + hs.written[i]]);
            g.cmovne(g.eax, keep);
            g.mov(g.dword[g.cpu + hs.written[i]], g.eax);
        }
        g.lea(g.ecx, g.ptr[g.count.cvt64() - int32_t(hs.skipped)]);
        g.cmovne(g.count, g.ecx);
        if (hs.cycles) {
            g.mov(g.rax, g.qword[g.run + hs.step_start]);
            g.lea(g.rdx, g.ptr[g.rax + hs.cycles]);
            g.cmovne(g.rax, g.rdx);
            g.mov(g.qword[g.run + hs.step_start], g.rax);
            if (hs.start_in_rsi) {
                g.lea(g.rdx, g.ptr[g.rsi + hs.cycles]);
                g.cmovne(g.rsi, g.rdx);
            }
        }
        g.host_flags_at = -1;
        if (copies) g.copies_at = int32_t(g.getSize());
        return;
    }
    if (!impl_->hammock_open) return;
    Impl& g = impl_->Flushed();
    g.hammock_open = false;
    g.L(g.hammock_joins.back());
}

bool HostEmitter::TimedRunHammockSelected() const { return impl_->hammock_select.done; }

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
    g.WindowAfterCall();
    g.Reload();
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
    g.cache_regs = Impl::kCacheRegisters;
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
