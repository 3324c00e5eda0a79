#include "cpu/dynarec/dynarec_pentium.h"

#include <algorithm>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_arith.h"
#include "cpu/dynarec/dynarec_control.h"
#include "cpu/dynarec/dynarec_far.h"
#include "cpu/dynarec/dynarec_segment.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/interp/interp.h"
#include "cpu/timing/cpu_timing.h"
#include "cpu/x87/fpu.h"

namespace {

DecodedInstruction DecodedOf(const DecodeCacheEntry& e) {
    DecodedInstruction in;
    std::memcpy(&in.operand_size, e.decoded, 16);
    in.immediate = e.immediate;
    // The length too: a form longer than 7 bytes besides its prefixes
    // does not pair.
    in.address = 0;
    in.next_address = e.length;
    return in;
}

// Whether the jump was taken, from the state after it, by the accounting's
// own rule: a Jcc by its condition, a LOOP form by the count register it
// left and ZF.
int Taken(const PentiumControlFacts& f, const Cpu& cpu, uint32_t flags) {
    if (f.kind == PentiumControlFacts::kBranch) return interp::EvalCondition(f.condition, flags) ? 1 : 0;
    if (f.kind != PentiumControlFacts::kLoop) return 0;
    const uint32_t count = f.count_size == 2 ? (cpu.regs[1] & 0xFFFF) : cpu.regs[1];
    switch (f.condition) {
        case 0xE3: return count == 0;
        case 0xE2: return count != 0;
        case 0xE1: return count != 0 && (flags & EFLAGS_ZF);
        default: return count != 0 && !(flags & EFLAGS_ZF);
    }
}

// The pairing facts as the accounting's pairing cache fills them, from the
// decoded instruction and the prefix count the ordinary dispatch leaves;
// cpu.instr and the prefix count are left as they, which the caller restores.
CpuTiming::PairCacheEntry PairFactsOf(Cpu& cpu, const DecodeCacheEntry& e, const DecodedInstruction& in) {
    cpu.instr = in;
    cpu.timing_state.prefix_count = e.timing_prefixes;
    CpuTiming::PairCacheEntry slot{};
    const uint64_t key[2] = {0, 0};
    cpu.timing->FillPairSlot(cpu, slot, key, 0);
    return slot;
}

// Copies the pairing facts of slot into f; false when one does not fit.
bool TakePairFacts(PentiumControlFacts& f, const CpuTiming::PairCacheEntry& slot) {
    const PentiumPairInfo& p = slot.info;
    if (p.prefix_cycles > 0xFF || p.memory_accesses > 0xFF || p.address_mask > 0xFF) return false;
    f.prefix_cycles = uint8_t(p.prefix_cycles);
    f.memory_accesses = uint8_t(p.memory_accesses);
    f.address_mask = uint8_t(p.address_mask);
    f.written_mask = p.written_mask;
    f.pairing_value = p.pairing_value;
    f.used_mask = p.used_mask;
    f.written_pair = slot.written_pair;
    return true;
}

// Forms outside the plain ones whose count the timing model works out from
// the decoded instruction alone.
bool FixedCountForm(const DecodedInstruction& in) {
    if (in.two_byte) return false;
    const uint8_t reg = (in.modrm >> 3) & 7;
    switch (in.opcode) {
        case 0xF6:
        case 0xF7: return reg >= 4;
        case 0xA4:
        case 0xA5:
        case 0xAA:
        case 0xAB:
        case 0xAC:
        case 0xAD: return in.repeat == 0;
        case 0xC0:
        case 0xC1: return reg == 2 || reg == 3;
        default: return false;
    }
}

// POP ES/DS/FS/GS, LES and LDS as blocks run them in line outside protected
// mode (EmitRealSegmentLoad): their count there is the table's for the mode.
bool LoadsSegmentInLine(const Cpu& cpu, const DecodeCacheEntry& e) {
    unsigned index;
    return SegmentFormPopsInLine(cpu, e, &index) || FarPointerLoadsInLine(cpu, e, &index);
}

// The time an x87 form with facts f leaves the unit busy, at the precision
// the unit has now (a missing unit counts as the widest).
uint32_t FpuBusyOf(const Cpu& cpu, const PentiumControlFacts& f) {
    return f.fpu_busy[cpu.fpu ? (cpu.fpu->control_word >> 8) & 3 : 3];
}

// The accounting's charge of a form with facts f, pipeline record done:
// pairing with the instruction before, address interlock, the prediction
// of a jump that went the way taken, memory wait. Answers the step's count.
uint64_t ChargeFromFacts(Cpu& cpu, CpuTiming& t, const PentiumControlFacts& f, int taken) {
    const uint32_t carried = t.carried_cycles;
    t.carried_cycles = 0;
    uint32_t v = 0;
    const uint32_t h =
        PentiumPairWith(cpu.pairing_state, f.pairing_value, f.written_pair, f.cycles[taken], f.used_mask, &v);
    const uint32_t interlock = (cpu.interlock_mask & f.address_mask) ? 1 : 0;
    uint32_t mispredict = 0;
    if (f.kind != PentiumControlFacts::kPlain && f.predicted != taken)
        mispredict = (f.kind == PentiumControlFacts::kBranch && (h & 0x40)) ? 4 : 3;
    const uint32_t fpu_wait = f.fpu_wait ? t.FpuWaitCycles(cpu, cpu.slice_cycles, FpuBusyOf(cpu, f)) : 0;
    const uint32_t o = f.memory_accesses * t.pentium_memory_wait + cpu.pentium_cycle_fraction;
    cpu.pentium_cycle_fraction = o & 0xFF;
    cpu.interlock_mask = uint8_t(f.written_mask | ((h & 0x40) ? cpu.interlock_mask : 0));
    cpu.pairing_state = h & ~0x40u;
    const uint64_t step =
        uint64_t(carried) + f.prefix_cycles + interlock + mispredict + fpu_wait + (o >> 8) + t.extra_cycles + v;
    cpu.step_cycles = step;
    return step;
}

const PentiumControlFacts& FactsOf(const Cpu& cpu, const DecodeCacheEntry* e) {
    const Dynarec& dr = *cpu.dynarec;
    return dr.pentium_controls[size_t(e - &dr.entries[0])];
}

// A LOOP form's or a near Jcc's count with facts f the way `taken`, as
// ChargeFromFacts works it out inside a run (nothing carried, no extra
// cycles, no unit to wait for): the record, mask and wait fraction after
// it left in cpu.
uint32_t FactsChargeInRun(Cpu& cpu, const CpuTiming& t, const PentiumControlFacts& f, int taken) {
    uint32_t v = 0;
    const uint32_t h =
        PentiumPairWith(cpu.pairing_state, f.pairing_value, f.written_pair, f.cycles[taken], f.used_mask, &v);
    const uint32_t interlock = (cpu.interlock_mask & f.address_mask) ? 1 : 0;
    uint32_t mispredict = 0;
    if (f.predicted != taken) mispredict = (f.kind == PentiumControlFacts::kBranch && (h & 0x40)) ? 4 : 3;
    const uint32_t o = f.memory_accesses * t.pentium_memory_wait + cpu.pentium_cycle_fraction;
    cpu.pentium_cycle_fraction = o & 0xFF;
    cpu.interlock_mask = uint8_t(f.written_mask | ((h & 0x40) ? cpu.interlock_mask : 0));
    cpu.pairing_state = h & ~0x40u;
    return f.prefix_cycles + interlock + mispredict + (o >> 8) + v;
}

}  // namespace

PentiumControlFacts PentiumFixedFactsOf(Cpu& cpu, const DecodeCacheEntry& e) {
    PentiumControlFacts f;
    if (!cpu.timing || IsControlTransfer(e)) return f;
    const DecodedInstruction in = DecodedOf(e);
    const DecodedInstruction saved = cpu.instr;
    const uint32_t saved_prefixes = cpu.timing_state.prefix_count;
    const CpuTiming::PairCacheEntry slot = PairFactsOf(cpu, e, in);
    int32_t count = -1;
    if (slot.plain_cycles != CpuTiming::kNotPlain) {
        count = int32_t(slot.plain_cycles);
    } else if (in.two_byte && (in.opcode2 == 0xBC || in.opcode2 == 0xBD)) {
        f.scan = in.opcode2 == 0xBC ? 1 : 2;
        count = 0;  // at each charge (PentiumFixedCharge)
    } else if (FixedCountForm(in) || (IsFarTransfer(e) && !DeliversInterrupt(e)) || LoadsSegmentInLine(cpu, e)) {
        // (A far transfer's routine runs outside protected mode alone, where
        // its count is the table's fixed one; so does the in-line code of
        // POP Sreg, LES and LDS, which leaves in protected mode before
        // anything changed.)
        count = cpu.timing->PentiumCycles(cpu, in, 0);
    } else if (!in.two_byte && in.opcode >= 0xD8 && in.opcode <= 0xDF) {
        // An x87 form: a table count. One that neither waits for the unit
        // nor leaves it busy (the busy time is only kept by the wait) needs
        // nothing more; one that waits is charged the accounting's wait,
        // which keeps the time it leaves the unit busy (the divisions and
        // FSQRT, by the precision control: found here for each).
        uint32_t busy = 0;
        count = int32_t(cpu.timing->PentiumFpuCycles(cpu, in, &busy));
        if (!CpuTiming::SkipsFpuWait(in)) {
            f.fpu_wait = 1;
            if (busy && cpu.fpu) {
                Fpu& unit = *cpu.fpu;
                const uint16_t control = unit.control_word;
                for (uint32_t pc = 0; pc < 4 && count >= 0; ++pc) {
                    unit.control_word = uint16_t((control & ~0x0300) | (pc << 8));
                    const int32_t c = int32_t(cpu.timing->PentiumFpuCycles(cpu, in, &busy));
                    if (c != count || busy > 0xFF) count = -1;
                    f.fpu_busy[pc] = uint8_t(busy);
                }
                unit.control_word = control;
            } else if (busy) {
                count = -1;
            }
        }
    }
    cpu.instr = saved;
    cpu.timing_state.prefix_count = saved_prefixes;
    if (count < 0 || count > 0xFF || !TakePairFacts(f, slot)) return PentiumControlFacts{};
    f.kind = PentiumControlFacts::kPlain;
    f.cycles[0] = f.cycles[1] = uint8_t(count);
    return f;
}

uint64_t PentiumFixedCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                            uint64_t cycles) {
    const PentiumControlFacts& f = FactsOf(*cpu, e);
    CpuTiming& t = *cpu->timing;
    // What the ordinary dispatch leaves for the timing models.
    std::memcpy(&cpu->instr.operand_size, e->decoded, 16);
    cpu->instr.immediate = e->immediate;
    cpu->instr.address = run->step_address;
    cpu->instr.next_address = run->step_address + e->length;
    if (!f.keeps_operand) cpu->instr.effective_address = run->operand_offset;
    cpu->instr_cs_base = cpu->seg[SEG_CS].base;
    cpu->far_transfer_size = 0;
    cpu->index_penalty = 0;
    cpu->timing_state.prefix_count = e->timing_prefixes;
    cpu->eip = next;
    cpu->eflags = flags;
    cpu->step_exception = 0;
    cpu->step_cycles = cycles - run->step_start;
    if (t.rep_resumed) {
        // Never inside a block; the full accounting's rule if it were.
        t.AccountPentiumStep(*cpu);
        return run->step_start + cpu->step_cycles;
    }
    if (!f.scan) return run->step_start + ChargeFromFacts(*cpu, t, f, 0);
    // A bit scan: charged as a source with the same lowest or highest set bit.
    PentiumControlFacts g = f;
    g.cycles[0] = uint8_t(CpuTiming::BitScanCyclesPentium(f.scan == 1, BitScanSourceOf(*e, cpu->step_cycles),
                                                          e->decoded[0] & 0xFF, e->segment < 6));
    return run->step_start + ChargeFromFacts(*cpu, t, g, 0);
}

// The pairing facts an entry's memo is charged from, with the cycles of the
// way the form goes; the memo itself is filled at its first charge.
static void CopyPairingFacts(const PentiumControlFacts& f, DecodeCacheEntry& e, uint8_t cycles) {
    e.pairing_value = f.pairing_value;
    e.used_mask = f.used_mask;
    e.pair_address_mask = f.address_mask;
    e.written_mask = f.written_mask;
    e.written_pair = uint8_t(f.written_pair);
    e.memory_accesses = f.memory_accesses;
    e.prefix_cycles = f.prefix_cycles;
    e.pentium_cycles = cycles;
    e.pentium_branch = 0;
    e.pair_known = 0;
}

bool PentiumFixedFactsToEntry(const PentiumControlFacts& f, DecodeCacheEntry& e) {
    if (f.kind != PentiumControlFacts::kPlain || f.written_pair > 0xFF || (e.key & kDecodeKeyPentium)) return false;
    // A bit scan's count goes into the pairing charge as it stands only for
    // a form that never pairs and is never the second of a pair: its charge
    // is then its count plus what the pairing adds, and the record after it
    // is the same for any count. The entry keeps a count of 0; the count by
    // the bit found is added to each charge (PentiumBitScanCounts).
    if (f.scan && ((f.pairing_value >> 24) != 0 || (f.pairing_value & 0x80))) return false;
    CopyPairingFacts(f, e, f.scan ? 0 : f.cycles[0]);
    return true;
}

uint64_t PentiumFixedEntryCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t, uint32_t,
                                 uint64_t cycles) {
    const uint64_t step = PentiumCachedCycles(*cpu, *cpu->timing, *e, false);
    const PentiumControlFacts& f = FactsOf(*cpu, e);
    if (!f.scan) return run->step_start + step;
    // The handler's count (the cycles since the step began) tells the bit.
    return run->step_start + step +
           CpuTiming::BitScanCyclesPentium(f.scan == 1, BitScanSourceOf(*e, cycles - run->step_start),
                                           e->decoded[0] & 0xFF, e->segment < 6);
}

const uint8_t* PentiumBitScanCounts(const DecodeCacheEntry& e) {
    // One table for each direction, width and operand kind, made once from
    // copies of the first entry asked for.
    static const BitScanCounts tables =
        MakeBitScanCounts(e, [](bool forward, uint32_t source, unsigned bytes, bool memory) -> uint32_t {
            return CpuTiming::BitScanCyclesPentium(forward, source, bytes, memory);
        });
    const bool forward = uint8_t(e.decoded[1] >> 8) == 0xBC;
    const bool wide = (e.decoded[0] & 0xFF) == 4;
    return tables.counts[forward][wide][e.segment < 6];
}

uint64_t PentiumX87EntryCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t, uint32_t, uint64_t) {
    CpuTiming& t = *cpu->timing;
    const uint64_t step = PentiumCachedCycles(*cpu, t, *e, false);
    return run->step_start + step + t.FpuWaitCycles(*cpu, cpu->slice_cycles, FpuBusyOf(*cpu, FactsOf(*cpu, e)));
}

PentiumControlFacts PentiumControlFactsOf(Cpu& cpu, const DecodeCacheEntry& e) {
    PentiumControlFacts f;
    if (!cpu.timing || !IsControlTransfer(e)) return f;
    const DecodedInstruction in = DecodedOf(e);
    const bool loop = !in.two_byte && in.opcode >= 0xE0 && in.opcode <= 0xE3;
    const bool branch = in.two_byte && in.opcode2 >= 0x80 && in.opcode2 <= 0x8F;
    const bool jump = !in.two_byte && (in.opcode == 0xE9 || (in.opcode == 0xFF && (in.reg == 4 || in.reg == 2)));
    if (!loop && !branch && !jump) return f;
    const DecodedInstruction saved = cpu.instr;
    const uint32_t saved_prefixes = cpu.timing_state.prefix_count;
    const CpuTiming::PairCacheEntry slot = PairFactsOf(cpu, e, in);
    int32_t not_taken = 0, taken = 0;
    if (jump) {
        not_taken = taken = int32_t(slot.plain_cycles);
    } else if (slot.plain_cycles == CpuTiming::kNotPlain) {
        not_taken = cpu.timing->PentiumCycles(cpu, in, 0);
        taken = cpu.timing->PentiumCycles(cpu, in, 1);
    }
    cpu.instr = saved;
    cpu.timing_state.prefix_count = saved_prefixes;
    if ((jump && slot.plain_cycles == CpuTiming::kNotPlain) || (!jump && slot.plain_cycles != CpuTiming::kNotPlain) ||
        not_taken < 0 || taken < 0 || not_taken > 0xFF || taken > 0xFF || !TakePairFacts(f, slot))
        return f;
    f.kind = jump ? PentiumControlFacts::kPlain : loop ? PentiumControlFacts::kLoop : PentiumControlFacts::kBranch;
    f.predicted = jump ? 0 : CpuTiming::PredictsTaken(in);
    f.cycles[0] = uint8_t(not_taken);
    f.cycles[1] = uint8_t(taken);
    f.decrements = (loop && in.opcode != 0xE3) ? in.address_size : 0;
    f.condition = branch ? (in.opcode2 & 15) : in.opcode;
    f.count_size = in.address_size;
    return f;
}

int PentiumControlFactsToEntry(const PentiumControlFacts& f, DecodeCacheEntry& e) {
    if (f.kind == PentiumControlFacts::kNotFolded || f.written_pair > 0xFF || (e.key & kDecodeKeyPentium)) return -2;
    const int predicted = f.kind == PentiumControlFacts::kPlain ? -1 : f.predicted;
    if (predicted >= 0) {
        // A jump to the next instruction is taken where the EIP after it
        // cannot tell.
        const DecodedInstruction in = DecodedOf(e);
        const uint32_t disp = in.two_byte && in.operand_size == 4 ? in.immediate
                              : in.two_byte                       ? uint32_t(int32_t(int16_t(in.immediate)))
                                                                  : uint32_t(int32_t(int8_t(in.immediate)));
        if (disp == 0) return -2;
    }
    CopyPairingFacts(f, e, f.cycles[predicted > 0 ? 1 : 0]);
    return predicted;
}

uint64_t PentiumControlEntryCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                                   uint64_t cycles) {
    const PentiumControlFacts& f = FactsOf(*cpu, e);
    // The predicted way counts the entry's cycles without a penalty: from
    // its pairing memo, which this fills.
    if (Taken(f, *cpu, flags) == f.predicted && !cpu->rep.pending)
        return run->step_start + PentiumCachedCycles(*cpu, *cpu->timing, *e, false);
    if (f.kind == PentiumControlFacts::kBranch && f.cycles[0] == f.cycles[1] && !cpu->rep.pending) {
        // The memo holds the other way's pairing too (the count is the
        // same), which the block's code charges from with the penalty:
        // filled here, from the state before the jump, which it keeps.
        const uint32_t pair = cpu->pairing_state, fraction = cpu->pentium_cycle_fraction;
        const uint8_t interlock = cpu->interlock_mask;
        PentiumCachedCycles(*cpu, *cpu->timing, *e, false);
        cpu->pairing_state = pair;
        cpu->interlock_mask = interlock;
        cpu->pentium_cycle_fraction = fraction;
    }
    return PentiumControlCharge(cpu, run, e, next, flags, cycles);
}

uint64_t PentiumControlCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                              uint64_t cycles) {
    const PentiumControlFacts& f = FactsOf(*cpu, e);
    CpuTiming& t = *cpu->timing;
    cpu->eip = next;
    cpu->eflags = flags;
    cpu->step_exception = 0;
    cpu->timing_state.prefix_count = e->timing_prefixes;
    // The pipeline record the run loop starts before an instruction it does
    // not cache, with the registers as they were before this one: only a
    // LOOP form changed one, its count register, by one.
    t.rep_resumed = cpu->rep.pending;
    t.extra_cycles = 0;
    t.protected_mode = cpu->mode == CPU_MODE_PROTECTED;
    t.SnapshotRegisters(*cpu);
    if (f.decrements == 4)
        t.register_snapshot[1] = cpu->regs[1] + 1;
    else if (f.decrements == 2)
        t.register_snapshot[1] = (cpu->regs[1] & 0xFFFF0000u) | ((cpu->regs[1] + 1) & 0xFFFF);
    const int taken = Taken(f, *cpu, flags);
    if (t.rep_resumed) {
        // Never inside a block; the full accounting's rule if it were.
        cpu->instr = DecodedOf(*e);
        cpu->step_cycles = cycles - run->step_start;
        t.AccountPentiumStep(*cpu);
        return run->step_start + cpu->step_cycles;
    }
    return run->step_start + ChargeFromFacts(*cpu, t, f, taken);
}

namespace {

// The memory wait of entry e's charge: what PentiumCachedCycles adds for
// its accesses with the processor's present wait fraction.
uint32_t MemoryWaitOf(const Cpu& cpu, const DecodeCacheEntry& e) {
    const uint32_t fraction = cpu.pentium_cycle_fraction;
    if (!(e.memory_accesses | (fraction >> 8))) return 0;
    return (e.memory_accesses * cpu.timing->pentium_memory_wait + fraction) >> 8;
}

// Each jump of the memo's two starts linked to the start its record and mask
// meet, of this memo or, for a jump leading into another run, of that run's
// memo (the last start looked at first, as a run's start compares).
void LinkPentiumRunJumps(PentiumRunMemo& memo) {
    PentiumRunMemo* const skips = memo.selected != PentiumRunMemo::kNoSelected ? memo.Skips() : nullptr;
    PentiumRunMemo::Start* const starts[4] = {&memo.last, &memo.earlier, skips ? &skips->last : nullptr,
                                              skips ? &skips->earlier : nullptr};
    for (PentiumRunMemo::Start* from : starts)
        for (uint32_t k = 0; from && k < memo.branches; ++k) {
            const PentiumRunMemo& into = memo.into[k] ? *memo.into[k] : memo;
            PentiumRunMemo::Taken& t = from->taken[k];
            t.next = nullptr;
            for (const PentiumRunMemo::Start* to : {&into.last, &into.earlier})
                if (!t.next && t.pair_out == to->pair_in && t.interlock_out == to->interlock_in) t.next = to;
        }
}

}  // namespace

namespace {

// Start s of the memo charged from the processor's record, mask and
// fraction (which it leaves as the run does), the selected jump taken when
// `skip` is set (the members it skips left out).
void FillPentiumRunStart(Cpu* cpu, PentiumRunMemo* memo, PentiumRunMemo::Start& s, bool skip) {
    const uint32_t pair = cpu->pairing_state;
    const uint8_t interlock = cpu->interlock_mask;
    uint32_t charge = 0, prefix = 0, branch = 0;
    for (uint32_t i = 0; i < memo->count; ++i) {
        DecodeCacheEntry& e = memo->first[i];
        const uint32_t wait = MemoryWaitOf(*cpu, e);
        if (i + 1 == memo->count) prefix = charge;
        if (skip && branch == memo->selected && memo->branch_at[branch] == i) {
            // The jump taken, on at its target: the way its Taken charges,
            // whose record and mask the members there start from.
            const bool facts = memo->facts_branches >> branch & 1;
            PentiumRunMemo::Taken& t = s.taken[branch++];
            t = PentiumRunMemo::Taken{};
            t.before = charge;
            charge += (facts ? FactsChargeInRun(*cpu, *cpu->timing, FactsOf(*cpu, &e), 1)
                             : PentiumCachedCycles(*cpu, *cpu->timing, e, true)) -
                      wait;
            t.charge = charge;
            t.pair_out = cpu->pairing_state;
            t.interlock_out = cpu->interlock_mask;
            i = memo->rejoin - 1u;
            continue;
        }
        if (branch < memo->branches && memo->branch_at[branch] == i && (memo->facts_branches >> branch & 1)) {
            // A LOOP or a near Jcc: each way from its facts, the taken one
            // first.
            const PentiumControlFacts& f = FactsOf(*cpu, &e);
            const uint32_t pair_before = cpu->pairing_state, fraction_before = cpu->pentium_cycle_fraction;
            const uint8_t interlock_before = cpu->interlock_mask;
            PentiumRunMemo::Taken& t = s.taken[branch++];
            t.before = charge;
            t.charge = charge + FactsChargeInRun(*cpu, *cpu->timing, f, 1) - wait;
            t.pair_out = cpu->pairing_state;
            t.interlock_out = cpu->interlock_mask;
            cpu->pairing_state = pair_before;
            cpu->interlock_mask = interlock_before;
            cpu->pentium_cycle_fraction = fraction_before;
            charge += FactsChargeInRun(*cpu, *cpu->timing, f, 0) - wait;
            continue;
        }
        // (A jump the run goes on after when taken: the other way round.)
        bool on_taken = false;
        if (branch < memo->branches && memo->branch_at[branch] == i) {
            // The way out, from the state before the jump (a jump has no
            // memory access: its wait is the fraction's whole cycles, which
            // that way adds with those before it).
            on_taken = memo->along_branches >> branch & 1;
            const uint32_t pair_before = cpu->pairing_state, fraction_before = cpu->pentium_cycle_fraction;
            const uint8_t interlock_before = cpu->interlock_mask;
            PentiumRunMemo::Taken& t = s.taken[branch++];
            t.before = charge;
            t.charge = charge + PentiumCachedCycles(*cpu, *cpu->timing, e, !on_taken) - wait;
            t.pair_out = cpu->pairing_state;
            t.interlock_out = cpu->interlock_mask;
            cpu->pairing_state = pair_before;
            cpu->interlock_mask = interlock_before;
            cpu->pentium_cycle_fraction = fraction_before;
        }
        charge += PentiumCachedCycles(*cpu, *cpu->timing, e, on_taken) - wait;
    }
    s.pair_in = pair;
    s.interlock_in = interlock;
    s.charge = charge;
    s.prefix_charge = prefix;
    s.pair_out = cpu->pairing_state;
    s.interlock_out = cpu->interlock_mask;
}

}  // namespace

void FillPentiumRun(Cpu* cpu, PentiumRunMemo* memo) {
    const uint32_t pair = cpu->pairing_state;
    const uint8_t interlock = cpu->interlock_mask;
    const uint32_t fraction = cpu->pentium_cycle_fraction;
    memo->earlier = memo->last;
    PentiumRunMemo::Start& s = memo->last;
    FillPentiumRunStart(cpu, memo, s, false);
    if (PentiumRunMemo* const skips = memo->selected != PentiumRunMemo::kNoSelected ? memo->Skips() : nullptr) {
        PentiumRunMemo::Start& skip = skips->last;
        skips->earlier = skip;
        cpu->pairing_state = pair;
        cpu->interlock_mask = interlock;
        cpu->pentium_cycle_fraction = fraction;
        FillPentiumRunStart(cpu, memo, skip, true);
        skip.taken[memo->selected].before = std::max(s.charge, skip.charge);
    }
    // Both starts' jumps are linked anew: the earlier start's links were
    // made for the starts as they were before this one took the last place;
    // and so are those of a run whose jump leads to this one's starts.
    LinkPentiumRunJumps(*memo);
    if (memo->linked_from) LinkPentiumRunJumps(*memo->linked_from);
    cpu->pairing_state = pair;
    cpu->interlock_mask = interlock;
    cpu->pentium_cycle_fraction = fraction;
}

uint64_t SettlePentiumRunExit(Cpu* cpu, DynarecRunRecord* run, PentiumRunMemo* memo, uint32_t count, uint32_t word) {
    // The record and mask at the run's start are its memo start's: a run
    // that goes on from its jump back leaves the processor's as they were.
    const auto* start = static_cast<const PentiumRunMemo::Start*>(run->pentium_run_start);
    cpu->pairing_state = start->pair_in;
    cpu->interlock_mask = uint8_t(start->interlock_in);
    const uint32_t done = count - run->pentium_run_count;
    uint64_t cycles = run->step_start, before = cycles;
    // (Each jump done went the way the run goes on after it.)
    // A start of the selected jump's taken way: that jump done went that
    // way, and the members it skips were not done.
    const PentiumRunMemo* const skips = memo->Skips();
    const bool skipped = skips && (start == &skips->last || start == &skips->earlier);
    uint32_t branch = 0;
    for (uint32_t i = 0, n = 0; n < done && i < memo->count; ++i, ++n) {
        bool taken = false, facts = false, selected = false;
        if (branch < memo->branches && memo->branch_at[branch] == i) {
            facts = (memo->facts_branches >> branch & 1) &&
                    FactsOf(*cpu, &memo->first[i]).kind == PentiumControlFacts::kBranch;
            selected = skipped && branch == memo->selected;
            taken = memo->along_branches >> branch++ & 1;
        }
        if (selected) {
            before = cycles;
            cycles += facts ? FactsChargeInRun(*cpu, *cpu->timing, FactsOf(*cpu, &memo->first[i]), 1)
                            : PentiumCachedCycles(*cpu, *cpu->timing, memo->first[i], true);
            i = memo->rejoin - 1u;
            continue;
        }
        before = cycles;
        // (A near Jcc done went on: not taken.)
        if (facts)
            cycles += FactsChargeInRun(*cpu, *cpu->timing, FactsOf(*cpu, &memo->first[i]), 0);
        else
            cycles += PentiumCachedCycles(*cpu, *cpu->timing, memo->first[i], taken);
    }
    // Left before an instruction, the run loop has noted the cycles before
    // it; after one (a write into the block's own bytes), those before it.
    const uint64_t noted = word == Dynarec::kExitNotRun ? cycles : before;
    run->step_start = noted;
    cpu->slice_cycles = uint32_t(uint64_t(run->slice_base) + noted);
    return cycles;
}
