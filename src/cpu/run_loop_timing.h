// The timing policies of the run loops. Cpu::RunLoop is one skeleton: the
// checks, the compiled blocks, the stretch of cached instructions, the
// ordinary dispatch and the decoded-instruction cache's fills. Each timing
// model's policy supplies the hooks where its loop differs (what a cached
// instruction costs, which stretch functions run a stretch's instructions,
// what the model charges after an instruction), as static functions the
// skeleton calls at fixed points; they are inlined, so a hook a model leaves
// empty costs nothing on the per-instruction path. Private to cpu_run.cpp.
//
// A policy derives from BasicTiming and hides the hooks its model needs.
// The 386 and 486 models share the handling of a cached instruction
// (SharedTiming: charged from its slot's timing facts or handed back to the
// model with the entry's decoded form, so it costs what it costs uncached),
// and the models with a bus timing share the waiting cycles (BusWaits).
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_run_state.h"
#include "cpu/cpu_stretch.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_string.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/timing/cpu_timing.h"
#include "bus/memory_bus.h"

#define RUN_HOOK static inline __attribute__((always_inline))

namespace run_loop {

// What a policy's stretch functions left the loop to do next.
enum class StretchTurn : uint8_t {
    kGoOn,       // the next instruction from its entry, by the loop
    kEnd,        // end the stretch
    kEndAtBlock  // end the stretch at a position a block may start at
};

// Where the loop's stretch of cached instructions stands: EIP and EFLAGS,
// kept out of the processor while it runs, the run's cycles and count, and
// what the stretch set up once for all its instructions.
struct CachedRun {
    uint32_t at;
    uint32_t flags;
    uint64_t cycles;
    uint32_t count;
    uint32_t count_before;  // the run's count when the stretch began
    uint32_t start;         // the slice's cycles when the run began
    uint32_t target;
    uint32_t cs_base;
    uint64_t size_key;  // DecodeCacheKey(0, default size)
    CpuTiming* t;
    Dynarec* blocks;
    DecodeTimingFacts* facts;
    const uint32_t* tags;
    bool exec_stop;
    // The stamp under which a stretch reuses the code-fetch charges of
    // instructions without data accesses (0: none, as with paging on, where
    // a page's physical address may change under the same linear one).
    uint32_t fetch_generation = 0;
    // (Fully timed) on code the modelled cache holds.
    bool cached_code = false;

    bool AtTarget() const { return uint64_t(start) + cycles >= target; }
    // Where a stretch function stopped, and what it ran, become the loop's own.
    void Take(const FetchStretch& fs) {
        at = fs.at;
        flags = fs.flags;
        cycles = fs.cycles;
        count = fs.count;
    }
    // After a stretch function ran from here: takes what it ran and answers
    // whether the stretch ends (kGoOn: it ran nothing, or the next
    // instruction is the loop's).
    inline __attribute__((always_inline)) StretchTurn TakeFrom(const FetchStretch& fs);
};

inline __attribute__((always_inline)) StretchTurn CachedRun::TakeFrom(const FetchStretch& fs) {
    if (fs.count == count) return StretchTurn::kGoOn;
    Take(fs);
    if (AtTarget()) return StretchTurn::kEnd;
    return fs.at_block ? StretchTurn::kEndAtBlock : StretchTurn::kGoOn;
}

// The memory map's generation, under which remembered fetch charges hold.
inline uint32_t BusMapGeneration(const Cpu& cpu) {
    return cpu.memory_bus ? cpu.memory_bus->map_generation : cpu.bus_map_generation;
}

// The basic loop: no timing model; a cached instruction costs its entry's
// count. Every hook is the default the other policies start from.
struct BasicTiming {
    static constexpr RunLoopKind kKind = kLoopBasic;

    // Whether compiled blocks run: a timed loop needs its model to charge them.
    RUN_HOOK bool RunsBlocks(const CpuTiming*) { return true; }
    // Before a step through StepChecked; resumed: the step before ran an
    // element of a repeated string instruction already under way.
    RUN_HOOK void BeforeCheckedStep(Cpu&, Dynarec*, bool /*resumed*/, uint64_t& /*cycles*/, uint32_t& /*count*/,
                                    uint32_t /*start*/, uint32_t /*target*/, bool /*stop_for_interrupts*/) {}
    // Whether a block may run now, and what the model needs before it does.
    RUN_HOOK bool BlockReady(const CpuTiming*) { return true; }
    RUN_HOOK void BeforeBlock(Cpu&) {}
    // Whether a stretch of cached instructions is worth setting up at EIP.
    RUN_HOOK bool StretchReady(const Cpu&, const CpuTiming*, const uint32_t* /*tags*/) { return true; }
    // The key bits an entry must match (the Pentium's pairing facts or not).
    RUN_HOOK uint64_t EntryKeyMask(const CpuTiming*) { return ~kDecodeKeyPentium; }
    // Once for the stretch, before its first instruction.
    RUN_HOOK void BeginStretch(Cpu&, CachedRun&) {}
    // Before each instruction of the stretch: the model's own stretch
    // functions run what they can.
    RUN_HOOK StretchTurn TryStretch(Cpu&, CachedRun&) { return StretchTurn::kGoOn; }
    // The slice's time with the bus model's whole waiting cycles.
    RUN_HOOK uint64_t Now(const Cpu&, uint64_t run_time) { return run_time; }
    // Before the ordinary dispatch: whether the waiting cycles reached the target.
    RUN_HOOK bool WaitsReachTarget(const Cpu&, uint64_t& /*now*/, uint32_t /*target*/) { return false; }
    // Runs the cached instruction at s.at from its entry and answers its
    // cost in step; by_facts: charged from the slot's timing facts (a
    // stretch then ends at every transfer when blocks are on).
    RUN_HOOK CachedStep RunCached(Cpu& cpu, CachedRun& s, DecodeCacheEntry& e, uint32_t /*slot*/, uint64_t& step,
                                  bool& /*by_facts*/) {
        const CachedStep r = e.run(cpu, e, s.at, s.flags);
        step = r.Cycles();
        return r;
    }
    // Before an instruction of the ordinary dispatch.
    RUN_HOOK void BeforeInstruction(Cpu&, CpuTiming*) {}
    // The slot's facts for an entry just filled from the instruction the
    // ordinary dispatch ran.
    RUN_HOOK void FillFacts(Cpu&, CpuTiming*, DecodeCacheEntry&, uint32_t /*slot*/, DecodeTimingFacts& facts) {
        facts = DecodeTimingFacts();
    }
    // The model's charge of an instruction the ordinary dispatch ran.
    RUN_HOOK void AfterInstruction(Cpu&, CpuTiming*) {}
    // When the run ends: the bus model's whole waiting cycles are the run's,
    // whichever loop ran it. The checked step counts them against the slice
    // whenever the model is on, so a loop that left them behind would find
    // its next slice spent before its first element and never move again.
    RUN_HOOK void EndRun(Cpu& cpu, StepResult& result) {
        if (cpu.timing_state.bus_timing) MoveWaitsIntoRun(cpu, result);
    }
    RUN_HOOK void MoveWaitsIntoRun(Cpu& cpu, StepResult& result) {
        result.cycles += cpu.timing_state.wait_accumulator >> 16;
        cpu.timing_state.wait_accumulator &= 0xFFFF;
    }
    // With the recompiler on, a repeated string instruction outside a block
    // goes on as inside one in the timed loops: once an element was resumed
    // through the ordinary step, the elements up to the last run in bulk
    // (the step then runs the next one). No block runs them, so they do
    // not count as compiled, though they move as fast as a block's runs.
    RUN_HOOK void BulkStringElements(Cpu& cpu, Dynarec* blocks, bool resumed, uint64_t& cycles, uint32_t& count,
                                     uint32_t start, uint32_t target, bool stop_for_interrupts) {
        if (blocks && resumed && cpu.rep.pending && !cpu.run_slow_path &&
            !(stop_for_interrupts && (cpu.eflags & EFLAGS_IF))) {
            DynarecRunRecord run;
            run.cycles = cycles;
            run.slice_base = start;
            run.limit = target - start;
            RunStringElementsInBulk(cpu, run);
            cycles = run.cycles;
            count += run.count;
        }
    }
};

// The bus models' whole waiting cycles (the wait accumulator's integer part)
// count in the run's time.
template <class Base>
struct BusWaits : Base {
    RUN_HOOK uint64_t Now(const Cpu& cpu, uint64_t run_time) {
        return run_time + (cpu.timing_state.wait_accumulator >> 16);
    }
    RUN_HOOK bool WaitsReachTarget(const Cpu& cpu, uint64_t& now, uint32_t target) {
        now += cpu.timing_state.wait_accumulator >> 16;
        return now >= target;
    }
    RUN_HOOK bool WaitsPastTarget(const Cpu& cpu, const CachedRun& s) {
        return uint64_t(s.start) + s.cycles + (cpu.timing_state.wait_accumulator >> 16) >= s.target;
    }
    RUN_HOOK void EndRun(Cpu& cpu, StepResult& result) { Base::MoveWaitsIntoRun(cpu, result); }
};

// The 386 and 486 models, shared with the ordinary path. D supplies:
// kFactsNeeded (the kind of facts, DecodeTimingFacts::kind, needed to charge
// a cached instruction from them), kCycleTables (the 486 count comes from
// the facts), CountFromFacts, ChargeFactsAccesses and Account (a plain call:
// the model's charge is large and made from two places, and inlined twice it
// would double the loop's code).
template <class D>
struct SharedTiming : BasicTiming {
    RUN_HOOK bool RunsBlocks(const CpuTiming* t) { return t != nullptr; }
    RUN_HOOK void BeforeCheckedStep(Cpu& cpu, Dynarec* blocks, bool resumed, uint64_t& cycles, uint32_t& count,
                                    uint32_t start, uint32_t target, bool stop_for_interrupts) {
        BulkStringElements(cpu, blocks, resumed, cycles, count, start, target, stop_for_interrupts);
    }
    RUN_HOOK void BeforeBlock(Cpu& cpu) { cpu.step_exception = 0; }
    RUN_HOOK void BeginStretch(Cpu& cpu, CachedRun& s) {
        cpu.step_exception = 0;
        // What the pipeline record would hold for any of the stretch's instructions.
        if (s.t) {
            s.t->rep_resumed = 0;
            s.t->extra_cycles = 0;
            s.t->protected_mode = cpu.mode == CPU_MODE_PROTECTED;
        }
        D::SetUpFetchCharges(cpu, s);
    }
    RUN_HOOK CachedStep RunCached(Cpu& cpu, CachedRun& s, DecodeCacheEntry& e, uint32_t slot, uint64_t& step,
                                  bool& by_facts) {
        CpuTiming* const t = s.t;
        if (t && s.facts[slot].kind >= D::kFactsNeeded) {
            // Charged from the slot's facts, as the ordinary timing models would charge it.
            DecodeTimingFacts& d = s.facts[slot];
            const uint32_t offset = DecodeCacheOffset(cpu, e);
            const CachedStep r = e.run(cpu, e, s.at, s.flags);
            if (!r.Cycles()) return r;
            // A conditional short jump counts 3 when not taken, at least 7 when taken.
            const bool taken = r.Cycles() > 3;
            const uint32_t data_linear = cpu.seg[e.segment < 6 ? e.segment : SEG_DS].base + offset;
            step = D::CountFromFacts(cpu, *t, d, r.Cycles(), data_linear, taken);
            step = D::ChargeFactsAccesses(cpu, *t, s, d, e, r.Next(), data_linear, taken, step);
            by_facts = true;
            return r;
        }
        D::BeforeInstruction(cpu, t);
        // The operand's address as decoded, before the instruction changes
        // the registers that form it.
        const uint32_t operand_offset = DecodeCacheOffset(cpu, e);
        const CachedStep r = e.run(cpu, e, s.at, s.flags);
        if (!r.Cycles()) return r;
        step = r.Cycles();
        if (t) {
            // The state the ordinary dispatch leaves for the timing models.
            std::memcpy(&cpu.instr.operand_size, e.decoded, 16);
            cpu.instr.address = s.at;
            cpu.instr.next_address = s.at + e.length;
            cpu.instr.effective_address = operand_offset;
            cpu.instr_cs_base = s.cs_base;
            cpu.timing_state.prefix_count = e.timing_prefixes;
            cpu.eip = r.Next();
            cpu.eflags = uint32_t(r.eflags);
            cpu.step_cycles = step;
            D::Account(*t, cpu);
            step = cpu.step_cycles;
        }
        return r;
    }
    RUN_HOOK void FillFacts(Cpu& cpu, CpuTiming* t, DecodeCacheEntry&, uint32_t, DecodeTimingFacts& facts) {
        if (t)
            FillDecodeTimingFacts(*t, cpu, facts, D::kCycleTables);
        else
            facts = DecodeTimingFacts();
    }
    RUN_HOOK void AfterInstruction(Cpu& cpu, CpuTiming* t) {
        if (t && (cpu.step_completed || cpu.rep.pending)) D::Account(*t, cpu);
    }
    // The code-fetch charges a stretch may reuse (none by default).
    RUN_HOOK void SetUpFetchCharges(Cpu&, CachedRun&) {}
    // The 386 count stands: the handler's.
    RUN_HOOK uint64_t CountFromFacts(Cpu&, CpuTiming&, const DecodeTimingFacts&, uint32_t handler_cycles, uint32_t,
                                     bool) {
        return handler_cycles;
    }
    // No bus accesses charged.
    RUN_HOOK uint64_t ChargeFactsAccesses(Cpu&, CpuTiming&, const CachedRun&, DecodeTimingFacts&,
                                          const DecodeCacheEntry&, uint32_t, uint32_t, bool, uint64_t step) {
        return step;
    }
    // The bus accesses of a cached instruction from its facts.
    RUN_HOOK uint64_t ChargeKnown(Cpu& cpu, CpuTiming& t, const CachedRun& s, const DecodeTimingFacts& d,
                                  const DecodeCacheEntry& e, uint32_t next, uint32_t data_linear, bool taken,
                                  uint64_t step, bool timed_stretches) {
        cpu.eip = next;
        cpu.step_cycles = step;
        t.ChargeKnownAccesses(cpu, d.access_class, d.access_width, data_linear, s.cs_base + s.at, e.length, taken,
                              timed_stretches);
        return cpu.step_cycles;
    }
};

// The 386 loop with bus timing: its stretch remembers code-fetch charges.
struct BusTimedTiming : BusWaits<SharedTiming<BusTimedTiming>> {
    static constexpr RunLoopKind kKind = kLoopBusTimed;
    static constexpr uint8_t kFactsNeeded = 1;
    static constexpr bool kCycleTables = false;
    static void Account(CpuTiming& t, Cpu& cpu) { t.ChargeInstructionAccesses(cpu, false); }
    RUN_HOOK void SetUpFetchCharges(Cpu& cpu, CachedRun& s) {
        // The 386 fetches all code through the prefetch queue: its stretch
        // remembers charges while paging is off (without compiled blocks or
        // execute breakpoints).
        if (s.t && !s.blocks && !s.exec_stop && !(cpu.cr0 & CR0_PG))
            s.fetch_generation = s.t->FetchMemoGeneration(BusMapGeneration(cpu));
    }
    RUN_HOOK StretchTurn TryStretch(Cpu& cpu, CachedRun& s) {
        if (s.fetch_generation && s.facts[DecodeCacheSlot(s.cs_base + s.at)].kind >= 1) {
            FetchStretch fs{s.at, s.flags, s.cycles, s.count};
            RunTimedStretch<false, true>(cpu, *s.t, fs, s.start, s.target, s.fetch_generation, s.size_key, nullptr);
            const uint32_t before = s.count;
            if (s.TakeFrom(fs) != StretchTurn::kGoOn) return StretchTurn::kEnd;
            // It ends after a form that opens the interrupt shadow, for the
            // ordinary path to take the next.
            if (s.count != before && cpu.shadow_count) return StretchTurn::kEnd;
        }
        return WaitsPastTarget(cpu, s) ? StretchTurn::kEnd : StretchTurn::kGoOn;
    }
    RUN_HOOK uint64_t ChargeFactsAccesses(Cpu& cpu, CpuTiming& t, const CachedRun& s, DecodeTimingFacts& d,
                                          const DecodeCacheEntry& e, uint32_t next, uint32_t data_linear, bool taken,
                                          uint64_t step) {
        return ChargeKnown(cpu, t, s, d, e, next, data_linear, taken, step, false);
    }
};

// The 486 models' cycle tables: a fresh instruction starts from an empty
// pipeline record, and a cached one's count comes from its slot's facts.
template <class Base>
struct CycleTables : Base {
    static constexpr uint8_t kFactsNeeded = 2;
    static constexpr bool kCycleTables = true;
    RUN_HOOK void BeforeInstruction(Cpu& cpu, CpuTiming* t) {
        if (t) t->ResetPipeline(cpu);
    }
    RUN_HOOK uint64_t CountFromFacts(Cpu& cpu, CpuTiming& t, const DecodeTimingFacts& d, uint32_t, uint32_t data_linear,
                                     bool taken) {
        const uint32_t base = (d.kind == 3 && taken) ? d.taken : d.base;
        const uint32_t interlock = (cpu.interlock_mask & d.address_mask) ? 1 : 0;
        const uint32_t misalign = (d.misalign && (data_linear & (d.access_width - 1u))) ? d.misalign : 0;
        cpu.interlock_mask = d.written;
        t.execution_cycles = base;
        return uint64_t(interlock) + misalign + base;
    }
};

// The 486 loop with cycle tables.
struct CycleTimedTiming : CycleTables<SharedTiming<CycleTimedTiming>> {
    static constexpr RunLoopKind kKind = kLoopCycleTimed;
    static void Account(CpuTiming& t, Cpu& cpu) { t.AccountInstruction(cpu); }
};

// Cycle tables and bus timing: the fully timed stretches
// (RunCachedCodeStretch, RunTimedStretch) run what they can.
struct FullyTimedTiming : BusWaits<CycleTables<SharedTiming<FullyTimedTiming>>> {
    static constexpr RunLoopKind kKind = kLoopFullyTimed;
    static void Account(CpuTiming& t, Cpu& cpu) { t.AccountAndChargeInstruction(cpu); }
    // On real code most of this loop's attempts find no entry at EIP (the
    // ordinary path took the instruction before and takes this one too):
    // the tag is looked at before the set-up.
    RUN_HOOK bool StretchReady(const Cpu& cpu, const CpuTiming*, const uint32_t* tags) {
        const uint32_t first = cpu.seg[SEG_CS].base + cpu.eip;
        return tags[DecodeCacheSlot(first)] == first;
    }
    RUN_HOOK void SetUpFetchCharges(Cpu& cpu, CachedRun& s) {
        // Only while RAM code goes through the prefetch queue (the modelled
        // cache is off): with the cache on, the charge is a few line checks
        // and nothing to keep.
        if (s.t && !(cpu.cr0 & CR0_PG) && s.t->active_timing.fetch_cycles_per_byte[PAGE_KIND_DRAM])
            s.fetch_generation = s.t->FetchMemoGeneration(BusMapGeneration(cpu));
        // On code the modelled cache holds (paging off, no execute
        // breakpoints), RunCachedCodeStretch.
        s.cached_code =
            s.t && !s.exec_stop && !(cpu.cr0 & CR0_PG) && s.t->active_timing.fetch_cycles_per_byte[PAGE_KIND_DRAM] == 0;
    }
    // With the debugger's execute filter armed a stretch stops before an
    // instruction a breakpoint covers, which is left to the loop's check; it
    // is not entered at one (but for the stretch's first, which was checked
    // before).
    RUN_HOOK StretchTurn TryStretch(Cpu& cpu, CachedRun& s) {
        if (s.cached_code && s.facts[DecodeCacheSlot(s.cs_base + s.at)].kind >= 2) {
            FetchStretch fs{s.at, s.flags, s.cycles, s.count};
            RunCachedCodeStretch(cpu, *s.t, fs, s.start, s.target, s.size_key, s.blocks);
            if (const StretchTurn turn = s.TakeFrom(fs); turn != StretchTurn::kGoOn) return turn;
        }
        // Entered where the next instruction's code-fetch charge is
        // remembered, on code the modelled cache does not hold: there runs
        // are long and the charge the dearest. Elsewhere (short runs on
        // cached code) the call would cost more than it saves. After an
        // instruction this general stretch took, the next may start such a
        // run again.
        const uint32_t linear = s.cs_base + s.at;
        if (s.fetch_generation && s.facts[DecodeCacheSlot(linear)].fetch_generation == s.fetch_generation &&
            !(s.exec_stop && s.count != s.count_before && cpu.ExecFilterBit(linear) &&
              cpu.ExecBreakpointCovers(linear))) {
            FetchStretch fs{s.at, s.flags, s.cycles, s.count};
            if (s.exec_stop)
                RunTimedStretch<true>(cpu, *s.t, fs, s.start, s.target, s.fetch_generation, s.size_key, s.blocks);
            else
                RunTimedStretch<false>(cpu, *s.t, fs, s.start, s.target, s.fetch_generation, s.size_key, s.blocks);
            if (const StretchTurn turn = s.TakeFrom(fs); turn != StretchTurn::kGoOn) return turn;
        }
        return WaitsPastTarget(cpu, s) ? StretchTurn::kEnd : StretchTurn::kGoOn;
    }
    RUN_HOOK uint64_t ChargeFactsAccesses(Cpu& cpu, CpuTiming& t, const CachedRun& s, DecodeTimingFacts& d,
                                          const DecodeCacheEntry& e, uint32_t next, uint32_t data_linear, bool taken,
                                          uint64_t step) {
        if (s.fetch_generation && (d.access_class == 0 || d.access_class == 13 || d.access_class == 14)) {
            cpu.eip = next;
            cpu.step_cycles = step;
            t.ChargeFetchRemembered(cpu, d, s.fetch_generation, s.cs_base + s.at, e.length, taken);
            return cpu.step_cycles;
        }
        return ChargeKnown(cpu, t, s, d, e, next, data_linear, taken, step, true);
    }
};

// The Pentium loop: cached instructions carry their pairing facts; its own
// stretch (RunPentiumStretch) runs what it can.
struct PentiumTimedTiming : BasicTiming {
    static constexpr RunLoopKind kKind = kLoopPentiumTimed;

    RUN_HOOK bool RunsBlocks(const CpuTiming* t) { return t != nullptr; }
    RUN_HOOK void BeforeCheckedStep(Cpu& cpu, Dynarec* blocks, bool resumed, uint64_t& cycles, uint32_t& count,
                                    uint32_t start, uint32_t target, bool stop_for_interrupts) {
        BulkStringElements(cpu, blocks, resumed, cycles, count, start, target, stop_for_interrupts);
    }
    // Not with cycles carried over from the instruction before.
    RUN_HOOK bool BlockReady(const CpuTiming* t) { return !(t->carried_cycles | t->extra_cycles); }
    // Most code has no entry: without one for the first instruction nothing
    // is set up (the cached path would end before it).
    RUN_HOOK bool StretchReady(const Cpu& cpu, const CpuTiming* t, const uint32_t* tags) {
        const uint32_t first = cpu.seg[SEG_CS].base + cpu.eip;
        return (!t || !(t->carried_cycles | t->extra_cycles)) && tags[DecodeCacheSlot(first)] == first;
    }
    // With its timing the loop needs the entry's pairing facts.
    RUN_HOOK uint64_t EntryKeyMask(const CpuTiming* t) { return t ? ~0ull : ~kDecodeKeyPentium; }
    // The loop runs what it can in RunPentiumStretch (not with the
    // debugger's execute breakpoints armed, nor with compiled blocks: there
    // its stretches are short, ending at every transfer to a block, and each
    // checks its entries afresh, which costs more than the loop's own path).
    // Only where the last stretch from the same entry was not short: a
    // stretch costs a call and the checks of its entries, which a short one
    // does not earn back. After a short one the entry waits a few arrivals
    // before it tries again.
    RUN_HOOK void BeginStretch(Cpu& cpu, CachedRun& s) {
        const uint32_t first = s.cs_base + s.at;
        const uint32_t first_slot = DecodeCacheSlot(first);
        if (!s.t || s.blocks || s.exec_stop || s.tags[first_slot] != first || cpu.pairing_state >= (1u << 24) ||
            cpu.pentium_cycle_fraction >= 0x100)
            return;
        PentiumStretchFacts& f = cpu.run_state->decode_cache_pentium[first_slot];
        if (f.short_wait) {
            --f.short_wait;
            return;
        }
        FetchStretch ps{s.at, s.flags, s.cycles, s.count};
        RunPentiumStretch(cpu, *s.t, ps, s.start, s.target, s.size_key);
        // So is one that a handler ended after a few instructions: a loop
        // whose memory operand leaves the TLB on every pass comes back there
        // each time, and the checks of the entries before it cost more than
        // they save.
        const uint32_t ran = ps.count - s.count;
        if (ran < PentiumStretchFacts::kShortStretch || (ps.refused && ran < kShortRefusedStretch))
            f.short_wait = PentiumStretchFacts::kShortWait;
        s.Take(ps);
    }
    // (RunPentiumStretch ends after a segment load that opens the interrupt shadow.)
    RUN_HOOK StretchTurn TryStretch(Cpu& cpu, CachedRun& s) {
        return s.AtTarget() || cpu.shadow_count ? StretchTurn::kEnd : StretchTurn::kGoOn;
    }
    RUN_HOOK CachedStep RunCached(Cpu& cpu, CachedRun& s, DecodeCacheEntry& e, uint32_t, uint64_t& step, bool&) {
        const CachedStep r = e.run(cpu, e, s.at, s.flags);
        if (!r.Cycles()) return r;
        // A conditional short jump counts 3 when not taken, at least 7 when taken.
        step = s.t ? PentiumCachedCycles(cpu, *s.t, e, r.Cycles() > 3) : r.Cycles();
        return r;
    }
    RUN_HOOK void BeforeInstruction(Cpu& cpu, CpuTiming* t) {
        if (t) t->ResetPipeline(cpu);
    }
    RUN_HOOK void FillFacts(Cpu& cpu, CpuTiming* t, DecodeCacheEntry& e, uint32_t slot, DecodeTimingFacts& facts) {
        facts = DecodeTimingFacts();
        if (!t) return;
        FillPentiumDecodeFacts(*t, cpu, e);
        PentiumStretchFacts& m = cpu.run_state->decode_cache_pentium[slot];
        m = PentiumStretchFacts();
        m.special = 0;
        const uint8_t cls = CpuTiming::AccessClass(cpu.instr) & 0x3F;
        // (PUSH, CALL and a store to a direct offset have no memory operand.)
        if ((cpu.instr.memory_operand && cls != 1) || cls == 4 || cls == 9 || cls == 11)
            m.special |= PentiumStretchFacts::kWrites;
        if (e.stretch_form == kStretchFormCall || e.stretch_form == kStretchFormTransfer)
            m.special |= PentiumStretchFacts::kCalls;
        if (e.memory_accesses) m.special |= PentiumStretchFacts::kMemory;
    }
    RUN_HOOK void AfterInstruction(Cpu& cpu, CpuTiming* t) {
        if (t && (cpu.step_completed || cpu.rep.pending)) t->AccountPentiumStep(cpu);
    }
};

// The policy of each RunLoopKind.
template <int Loop>
struct LoopTiming;
template <>
struct LoopTiming<kLoopBasic> : BasicTiming {};
template <>
struct LoopTiming<kLoopBusTimed> : BusTimedTiming {};
template <>
struct LoopTiming<kLoopCycleTimed> : CycleTimedTiming {};
template <>
struct LoopTiming<kLoopFullyTimed> : FullyTimedTiming {};
template <>
struct LoopTiming<kLoopPentiumTimed> : PentiumTimedTiming {};

}  // namespace run_loop

#undef RUN_HOOK
