// The fully timed 486 loop's stretches: runs of cached instructions charged
// from the timing facts beside their entries, with the run's state in locals.
#include <cstddef>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_run_state.h"
#include "cpu/cpu_stretch.h"
#include "cpu/timing/cpu_timing.h"
#include "cpu/timing/cpu_timing_fetch_memo.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/dynarec/dynarec.h"
#include "bus/memory_bus.h"

namespace {

// The next mark of a stretch's checked entries; when the counter wraps, every
// entry's old mark is cleared so that none looks checked by chance.
template <auto Mark, class Facts>
inline uint32_t NextStamp(uint32_t& counter, std::vector<Facts>& facts) {
    if (++counter == 0) {
        for (Facts& f : facts) f.*Mark = 0;
        counter = 1;
    }
    return counter;
}

// A fresh mark for the entries a fully timed stretch checks.
inline uint32_t NextStretchStamp(Cpu& cpu) {
    const uint32_t stamp =
        NextStamp<&DecodeTimingFacts::stretch_stamp>(cpu.timed_stretch_stamp, cpu.run_state->decode_cache_timing);
    if (stamp == 1)
        for (TimedLoopPass& p : cpu.run_state->timed_loop_passes) p.stamp = 0;
    return stamp;
}

// The instruction of a checked entry without data accesses: its form in
// line where the stretch has it, else through its handler.
inline __attribute__((always_inline)) CachedStep RunStretchForm(Cpu& cpu, DecodeCacheEntry& e, uint32_t at,
                                                                uint32_t flags) {
    switch (e.stretch_form) {
        case kStretchFormAlu16 + 0: return CachedAluRegisters<0, 2>(cpu, e, at, flags);
        case kStretchFormAlu32 + 0: return CachedAluRegisters<0, 4>(cpu, e, at, flags);
        case kStretchFormAlu16 + 1: return CachedAluRegisters<1, 2>(cpu, e, at, flags);
        case kStretchFormAlu32 + 1: return CachedAluRegisters<1, 4>(cpu, e, at, flags);
        case kStretchFormAlu16 + 2: return CachedAluRegisters<2, 2>(cpu, e, at, flags);
        case kStretchFormAlu32 + 2: return CachedAluRegisters<2, 4>(cpu, e, at, flags);
        case kStretchFormAlu16 + 3: return CachedAluRegisters<3, 2>(cpu, e, at, flags);
        case kStretchFormAlu32 + 3: return CachedAluRegisters<3, 4>(cpu, e, at, flags);
        case kStretchFormAlu16 + 4: return CachedAluRegisters<4, 2>(cpu, e, at, flags);
        case kStretchFormAlu32 + 4: return CachedAluRegisters<4, 4>(cpu, e, at, flags);
        case kStretchFormAlu16 + 5: return CachedAluRegisters<5, 2>(cpu, e, at, flags);
        case kStretchFormAlu32 + 5: return CachedAluRegisters<5, 4>(cpu, e, at, flags);
        case kStretchFormAlu16 + 6: return CachedAluRegisters<6, 2>(cpu, e, at, flags);
        case kStretchFormAlu32 + 6: return CachedAluRegisters<6, 4>(cpu, e, at, flags);
        case kStretchFormAlu16 + 7: return CachedAluRegisters<7, 2>(cpu, e, at, flags);
        case kStretchFormAlu32 + 7: return CachedAluRegisters<7, 4>(cpu, e, at, flags);
        case kStretchFormJcc + 0: return StretchShortJump<0>(cpu, e, at, flags);
        case kStretchFormJcc + 1: return StretchShortJump<1>(cpu, e, at, flags);
        case kStretchFormJcc + 2: return StretchShortJump<2>(cpu, e, at, flags);
        case kStretchFormJcc + 3: return StretchShortJump<3>(cpu, e, at, flags);
        case kStretchFormJcc + 4: return StretchShortJump<4>(cpu, e, at, flags);
        case kStretchFormJcc + 5: return StretchShortJump<5>(cpu, e, at, flags);
        case kStretchFormJcc + 6: return StretchShortJump<6>(cpu, e, at, flags);
        case kStretchFormJcc + 7: return StretchShortJump<7>(cpu, e, at, flags);
        case kStretchFormJcc + 8: return StretchShortJump<8>(cpu, e, at, flags);
        case kStretchFormJcc + 9: return StretchShortJump<9>(cpu, e, at, flags);
        case kStretchFormJcc + 10: return StretchShortJump<10>(cpu, e, at, flags);
        case kStretchFormJcc + 11: return StretchShortJump<11>(cpu, e, at, flags);
        case kStretchFormJcc + 12: return StretchShortJump<12>(cpu, e, at, flags);
        case kStretchFormJcc + 13: return StretchShortJump<13>(cpu, e, at, flags);
        case kStretchFormJcc + 14: return StretchShortJump<14>(cpu, e, at, flags);
        case kStretchFormJcc + 15: return StretchShortJump<15>(cpu, e, at, flags);
        case kStretchFormIncDec16: return CachedIncDecRegister<true, 2>(cpu, e, at, flags);
        case kStretchFormIncDec16 + 1: return CachedIncDecRegister<false, 2>(cpu, e, at, flags);
        case kStretchFormIncDec32: return CachedIncDecRegister<true, 4>(cpu, e, at, flags);
        case kStretchFormIncDec32 + 1: return CachedIncDecRegister<false, 4>(cpu, e, at, flags);
        case kStretchFormJmp: return StretchShortJump<16>(cpu, e, at, flags);
        default: return e.run(cpu, e, at, flags);
    }
}

// The data accesses of the access classes the timing facts hold (0-5, 8,
// 9, 11-14): 1, 5 (POP), 8 (a load from a direct offset) and 12 (RET) read,
// 2, 4 (PUSH), 9 (a store to a direct offset) and 11 (CALL) write, 3 does
// both.
inline bool FactsClassReads(uint8_t cls) { return cls == 1 || cls == 3 || cls == 5 || cls == 8 || cls == 12; }
inline bool FactsClassWrites(uint8_t cls) { return cls == 2 || cls == 3 || cls == 4 || cls == 9 || cls == 11; }

// Forms the stretch runs in line that go on to the next instruction, and
// the short jumps.
inline bool StraightStretchForm(uint8_t form) { return form >= kStretchFormAlu16 && form < kStretchFormJcc; }
inline bool JumpStretchForm(uint8_t form) { return form >= kStretchFormJcc && form <= kStretchFormJmp; }

// Where an entry's checks leave the fully timed stretch.
enum StretchCheck : uint32_t { kStretchStop, kStretchRegisterForm, kStretchDataAccess };

// The checks of the entry in slot for the instruction at EIP at (linear
// address linear): its key, its bytes against the fetch window and its
// facts (on the 386 bus-timed loop, kBus, its bus facts alone). A form
// without data accesses is marked checked for the stretch.
template <bool kBus>
__attribute__((noinline)) StretchCheck CheckStretchEntry(const Cpu& cpu, DecodeCacheEntry& e, DecodeTimingFacts& d,
                                                         uint32_t at, uint32_t linear, uint64_t size_key,
                                                         uint32_t stamp, uint32_t generation) {
    const uint32_t off = at - cpu.fetch.start;
    uint64_t bytes;
    if ((e.key & ~kDecodeKeyPentium) != (size_key | linear) ||
        !WindowBytes(cpu.fetch.base, cpu.fetch.length, off, e.length, &bytes) || ((bytes ^ e.bytes) & e.byte_mask))
        return kStretchStop;
    if (d.kind < (kBus ? 1 : 2)) return kStretchStop;
    const uint8_t cls = d.access_class;
    if (cls == 0 || cls == 13 || cls == 14) {
        d.stretch_stamp = stamp;
        d.jumps = cls == 13 ? 3 : cls == 14 ? 2 : 0;
        // Charges remembered under another stamp are none: the stretch
        // compares the keys alone.
        if (d.fetch_generation != generation) d.fetch_key = DecodeTimingFacts::kNoFetchKey;
        if (d.run_generation != generation) d.run_key = DecodeTimingFacts::kNoFetchKey;
        return kStretchRegisterForm;
    }
    return kStretchDataAccess;
}

// A checked entry with a data access, charged through the processor's
// timing state (cpu.step_cycles takes its charge, cpu.eip the next EIP).
// Cycles() of the result is 0 when it could not run here. The 386 bus-timed
// loop (kBus) keeps the handler's count and charges the bus alone.
template <bool kBus>
__attribute__((noinline)) CachedStep RunStretchDataAccess(Cpu& cpu, CpuTiming& t, DecodeCacheEntry& e,
                                                          const DecodeTimingFacts& d, uint32_t at, uint32_t flags,
                                                          uint32_t linear) {
    const uint32_t offset = DecodeCacheOffset(cpu, e);
    const CachedStep r = e.run(cpu, e, at, flags);
    if (!r.Cycles()) return r;
    // A conditional short jump counts 3 when not taken, at least 7 when taken.
    const bool taken = r.Cycles() > 3;
    const uint32_t data_linear = cpu.seg[e.segment < 6 ? e.segment : SEG_DS].base + offset;
    if constexpr (kBus) {
        cpu.step_cycles = r.Cycles();
        cpu.eip = r.Next();
        t.ChargeKnownAccesses(cpu, d.access_class, d.access_width, data_linear, linear, e.length, taken, false);
        return r;
    }
    const uint32_t base = (d.kind == 3 && taken) ? d.taken : d.base;
    const uint32_t interlock = (cpu.interlock_mask & d.address_mask) ? 1 : 0;
    const uint32_t misalign = (d.misalign && (data_linear & (d.access_width - 1u))) ? d.misalign : 0;
    cpu.interlock_mask = d.written;
    t.execution_cycles = base;
    cpu.step_cycles = uint64_t(interlock) + misalign + base;
    cpu.eip = r.Next();
    t.ChargeKnownAccesses(cpu, d.access_class, d.access_width, data_linear, linear, e.length, taken, true);
    return r;
}

// The charge of an instruction without data accesses that the stretch's
// remembered whole charge does not cover (the processor's timing state holds
// the stretch's), as the general stretch works it out; remembers it when the
// code-fetch part is a function of the backlog and the jump. key: RunKey of
// the state before it and the handler's cycle count. Returns the step.
//
// On the 386 bus-timed loop (kBus) the step is the handler's count and the
// whole charge goes through the prefetch queue: it reads the backlog, the
// step (for a taken jump the count holds the target's components, which
// is all the handler leaves for the charge) and, when the instruction
// jumps, where to (fixed for a short jump). So it is remembered under the
// key for the fall-through forms and the short jumps; any other jump is
// charged afresh each time.
template <bool kBus>
__attribute__((noinline)) uint64_t ChargeRegisterForm(Cpu& cpu, CpuTiming& t, DecodeTimingFacts& d,
                                                      const DecodeCacheEntry& e, uint32_t handler_cycles, uint32_t next,
                                                      uint32_t generation, uint32_t linear, uint64_t key) {
    CpuTimingState& ts = cpu.timing_state;
    if constexpr (kBus) {
        const bool taken = handler_cycles > 3;
        const bool jumped = (d.jumps >> taken) & 1;
        const uint32_t wait_in = ts.wait_accumulator;
        cpu.step_cycles = handler_cycles;
        cpu.eip = next;
        t.ChargeKnownAccesses(cpu, d.access_class, d.access_width, 0, linear, e.length, taken, false);
        // The whole cycles a jump folded into the step, as the wait
        // accumulator's additions they came from: the remembered sum is
        // folded again at the same place.
        const uint64_t whole = cpu.step_cycles - handler_cycles;
        if ((!jumped || JumpStretchForm(e.stretch_form)) && whole <= 0x7FFF && handler_cycles <= 0xFFFF) {
            d.run_key = key;
            d.run_out = DecodeTimingFacts::RunState(ts.prefetch_backlog, cpu.interlock_mask);
            d.run_adds = (uint32_t(whole) << 16) + ts.wait_accumulator - wait_in;
            d.run_step = uint16_t(handler_cycles);
            d.run_base = 0;
            d.run_jumped = jumped;
            d.run_generation = generation;
        }
        return cpu.step_cycles;
    }
    // A conditional short jump counts 3 when not taken, at least 7 when
    // taken; the count of any other form is the same either way.
    const bool taken = handler_cycles > 3;
    const uint32_t base = taken ? d.taken : d.base;
    const uint64_t step = uint64_t((cpu.interlock_mask & d.address_mask) ? 1 : 0) + base;
    cpu.interlock_mask = d.written;
    t.execution_cycles = base;
    cpu.step_cycles = step;
    cpu.eip = next;
    const bool jumped = (d.jumps >> taken) & 1;
    const uint32_t backlog_in = ts.prefetch_backlog;
    t.ChargeFetchRemembered(cpu, d, generation, linear, e.length, taken);
    if (d.fetch_generation == generation && d.fetch_key == DecodeTimingFacts::FetchKey(backlog_in, jumped)) {
        d.run_key = key;
        d.run_out = DecodeTimingFacts::RunState(ts.prefetch_backlog, cpu.interlock_mask);
        d.run_adds = d.fetch_adds;
        d.run_step = uint16_t(step);
        d.run_base = uint8_t(base);
        d.run_jumped = jumped;
        d.run_generation = generation;
    }
    return cpu.step_cycles;
}

// The instruction of a checked entry without data accesses on the loop the
// stretch serves. The 386 count of a taken jump adds the components of its
// target, which the jump's handler works out and leaves for the bus charge:
// there only the forms that go on to the next instruction run in line.
template <bool kBus>
inline __attribute__((always_inline)) CachedStep RunRegisterForm(Cpu& cpu, DecodeCacheEntry& e, uint32_t at,
                                                                 uint32_t flags) {
    if constexpr (kBus) {
        if (!StraightStretchForm(e.stretch_form)) return e.run(cpu, e, at, flags);
    }
    return RunStretchForm(cpu, e, at, flags);
}

// With compiled blocks on, whether a stretch ends where the instruction of
// entry e at EIP at leads to next: a transfer to a position that has a
// block or whose arrival makes one due. Any other transfer's arrival is
// counted toward compiling, as the loop's own path counts it, so blocks are
// made and entered at the same positions whether a stretch ran or not. (That
// path looks only while the run's cycles are short of the target.) A taken
// short jump keeps its target's component count in its entry, as its
// handler there does: a block that closes a loop with the jump needs it.
inline bool StopsForBlock(Cpu& cpu, Dynarec* blocks, DecodeCacheEntry& e, uint32_t at, uint32_t next) {
    if (!blocks || next == at + e.length) return false;
    if (JumpStretchForm(e.stretch_form)) CachedJumpComponents(cpu, e, next);
    return blocks->WantsJumpTarget(cpu.seg[SEG_CS].base + next);
}

// Marks the size key of a loop pass recorded on the 386 bus-timed loop.
constexpr uint64_t kBusPassKey = 1ull << 63;
// Marks the key of a charge the 386 bus-timed loop remembered (RunKey).
constexpr uint64_t kBusRunKey = 1ull << 63;

// Arrivals at a loop's first instruction after a recording there failed
// before the next try.
constexpr uint8_t kTimedLoopCooldown = 16;

// Whether the loop kept in p, starting at EIP at, still holds as it was
// recorded: the same code (key, length and bytes of each entry, and the
// entries' bytes against the fetch window), the same forms, the jump back
// to its first instruction, and the same code-fetch memo generation. Marks
// it checked under stamp. pass_key: the code size key, with kBusPassKey on
// the 386 bus-timed loop, whose passes are charged otherwise.
template <bool kBus>
__attribute__((noinline)) bool CheckTimedLoopPass(Cpu& cpu, TimedLoopPass& p, uint32_t at, uint64_t size_key,
                                                  uint32_t stamp, uint32_t generation) {
    if (p.generation != generation || p.size_key != (size_key | (kBus ? kBusPassKey : 0))) return false;
    const uint32_t cs_base = cpu.seg[SEG_CS].base;
    uint32_t eip = at;
    for (uint32_t i = 0; i < p.length; ++i) {
        const uint32_t linear = cs_base + eip;
        const uint32_t slot = p.slots[i];
        if (slot != DecodeCacheSlot(linear) || cpu.run_state->decode_cache_tags[slot] != linear) return false;
        DecodeCacheEntry& e = cpu.run_state->decode_cache[slot];
        DecodeTimingFacts& d = cpu.run_state->decode_cache_timing[slot];
        if (e.bytes != p.bytes[i] || e.length != p.lengths[i]) return false;
        if (d.stretch_stamp != stamp &&
            CheckStretchEntry<kBus>(cpu, e, d, eip, linear, size_key, stamp, generation) != kStretchRegisterForm)
            return false;
        if (i + 1 < p.length) {
            if (!StraightStretchForm(e.stretch_form)) return false;
            eip += e.length;
        } else if (!JumpStretchForm(e.stretch_form) ||
                   cs_base + ((eip + e.length + e.displacement) & e.address_mask) != p.head) {
            return false;
        }
    }
    p.stamp = stamp;
    return true;
}

// Where the fully timed stretch stands around a run of whole loop passes:
// EIP, EFLAGS, count, wait accumulator, cycles and RunState.
struct TimedLoopRun {
    uint32_t at;
    uint32_t flags;
    uint32_t count;
    uint32_t wait;
    uint64_t cycles;
    uint64_t state;
};

// Whole passes of the checked loop p from its first instruction while one
// fits before the target (limit, as in RunTimedStretch): the cycles only
// grow, so every instruction's test of the target within the pass would
// pass. Also while the wait accumulator stays below the sign bit, as the
// pass's charges had it. A pass whose jump does not go back to the first
// instruction is charged up to the jump, which the stretch then runs on its
// own. (The 386 bus-timed loop, kBus, keeps no execution cycles.)
template <bool kBus>
__attribute__((noinline)) void RunTimedLoopPasses(Cpu& cpu, CpuTiming& t, const TimedLoopPass& p, TimedLoopRun& run,
                                                  uint64_t start, uint64_t limit) {
    if (run.state != p.in_state) return;
    DecodeCacheEntry* const cache = cpu.run_state->decode_cache.data();
    const uint32_t n = p.length;
    const uint32_t prefix_steps = p.prefix_steps;
    const uint32_t prefix_adds = p.prefix_adds;
    const uint32_t last_adds = p.last_adds;
    const uint32_t last_step = p.last_step;
    const bool repeats = p.out_state == p.in_state;
    DecodeCacheEntry* entries[TimedLoopPass::kMaxLength];
    for (uint32_t i = 0; i < n; ++i) entries[i] = &cache[p.slots[i]];
    // The jump goes back to the first instruction (the loop was checked):
    // past the CS limit the stretch leaves it to the ordinary path, else
    // only its condition is left to test.
    if (run.at > cpu.seg[SEG_CS].limit) return;
    const uint8_t jump_form = entries[n - 1]->stretch_form;
    const uint32_t cc = jump_form - kStretchFormJcc;
    // The conditions that test flags alone (O, C, Z, C or Z, S, P), by mask.
    static constexpr uint32_t kMasks[6] = {interp::kFlagOf, interp::kFlagCf,
                                           interp::kFlagZf, interp::kFlagCf | interp::kFlagZf,
                                           interp::kFlagSf, interp::kFlagPf};
    const bool always = jump_form == kStretchFormJmp;
    const bool by_mask = !always && ((cc >> 1) & 7) < 6;
    const uint32_t mask = by_mask ? kMasks[(cc >> 1) & 7] : 0;
    const bool inverted = cc & 1;
    uint32_t at = run.at;
    uint32_t flags = run.flags;
    uint32_t wait = run.wait;
    uint64_t cycles = run.cycles;
    uint32_t passes = 0;
    uint64_t before_last = 0;
    uint64_t last = 0;
    while (true) {
        const uint64_t w_mid = uint64_t(wait) + prefix_adds;
        const uint64_t w_end = w_mid + last_adds;
        const uint64_t mid = cycles + prefix_steps + (w_mid >> 16);
        if (w_end >= 0x80000000u || mid >= limit) break;
        uint32_t pc = at;
        for (uint32_t i = 0; i + 1 < n; ++i) {
            const CachedStep q = RunStretchForm(cpu, *entries[i], pc, flags);
            pc = q.Next();
            flags = uint32_t(q.eflags);
        }
        const bool taken = always || (by_mask ? ((flags & mask) != 0) != inverted : interp::EvalCondition(cc, flags));
        if (!taken) {
            // Charged up to the jump.
            run.at = pc;
            run.flags = flags;
            run.count += passes * n + n - 1;
            run.wait = uint32_t(w_mid);
            run.cycles = cycles + prefix_steps;
            run.state = p.before_last_state;
            if constexpr (!kBus) t.execution_cycles = p.prefix_base;
            cpu.step_cycles = p.prefix_step;
            return;
        }
        const uint32_t w_out = uint32_t(w_end);
        last = last_step + (w_out >> 16);
        wait = w_out & 0xFFFF;
        cycles += prefix_steps + last;
        before_last = mid;
        ++passes;
        if (!repeats) break;
    }
    if (!passes) return;
    run.at = at;
    run.flags = flags;
    run.count += passes * n;
    run.wait = wait;
    run.cycles = cycles;
    run.state = p.out_state;
    cpu.slice_cycles = uint32_t(start + before_last);
    if constexpr (!kBus) t.execution_cycles = p.last_base;
    cpu.step_cycles = last;
}

// Notes that no loop could be recorded at head for a while.
inline void CoolTimedLoop(Cpu& cpu, uint32_t head) {
    TimedLoopPass& p = cpu.run_state->timed_loop_passes[TimedLoopPass::Slot(head)];
    p.head = head;
    p.length = 0;
    p.cooldown = kTimedLoopCooldown;
}

// The fully timed loop's cached instructions whose 486 charge the facts
// beside their entries hold, charged as the general stretch charges them;
// the code-fetch charge of those without data accesses (the register forms
// and the short jumps) on code the modelled cache does not hold is the one
// the facts remember. It is the general stretch with everything else taken
// out, so that the few values it needs stay in host registers; it returns
// at the first instruction it does not take, which the general stretch then
// runs.
//
// An instruction without data accesses writes no memory, so while only
// such instructions run no instruction's bytes can change: the key and byte
// checks of an entry are made once per stretch (its stretch_stamp records
// them) and again only after an instruction that writes. Between them the
// timing state those instructions change (the wait accumulator, the
// prefetch backlog, the interlock mask) stays in locals and goes back to
// the processor where anything else reads it.
//
// A loop of such instructions closed by a short jump back to its first is
// recorded while a pass of it runs with every charge remembered: the
// charges of the instructions follow one another (each is keyed on the
// state the one before it left), so from the same prefetch backlog and
// interlock mask the next pass costs the same sum, with the jump's fold of
// the waiting cycles at its end. Passes then run the instructions' forms
// alone and add the sum (TimedLoopPass), while a whole pass fits before the
// target; a pass whose jump goes elsewhere is charged up to the jump, which
// the loop then runs on its own.
//
// With the debugger's execute filter armed (kFilter) it stops before any
// instruction after its first that an execute breakpoint covers, and the
// general stretch stops there too. The compare is made only where the
// filter passes; an address that merely shares a low byte with a
// breakpoint runs on inside the stretch, for leaving and entering it again
// would renew every entry's checks. Without the filter the test is not
// compiled in, so the run without the debugger pays nothing for it.
//
// The 386 bus-timed loop (kBus) runs the same stretch with its own charge:
// the handler's 386 count and the bus model's, with the code always
// fetched through the prefetch queue (ChargeRegisterForm says what its
// remembered charge depends on). Its jumps run through their handlers, which
// leave the target's component count for the charge; a remembered taken
// jump's charge clears it again, as the prefetch charge does.
// The bus facts cover a segment load from a register, which opens the
// interrupt shadow: the stretch ends after it, for the ordinary path takes
// the next instruction, in the shadow. (The 486 count of a segment load is
// not among the facts, so the fully timed stretch ends before it.)
}  // namespace

template <bool kFilter, bool kBus>
__attribute__((noinline)) void RunTimedStretch(Cpu& cpu, CpuTiming& t, FetchStretch& s, uint64_t start, uint32_t target,
                                               uint32_t generation, uint64_t size_key, Dynarec* blocks) {
    // (The bus-timed loop enters it only without compiled blocks.)
    if constexpr (kBus) blocks = nullptr;
    // Loop passes recorded on one loop are no use on the other.
    const uint64_t pass_key = size_key | (kBus ? kBusPassKey : 0);
    const uint32_t* const tags = cpu.run_state->decode_cache_tags.data();
    DecodeCacheEntry* const cache = cpu.run_state->decode_cache.data();
    DecodeTimingFacts* const facts = cpu.run_state->decode_cache_timing.data();
    const uint32_t cs_base = cpu.seg[SEG_CS].base;
    CpuTimingState& ts = cpu.timing_state;
    // start + cycles + waiting >= target, as cycles + waiting >= limit.
    const uint64_t limit = target > start ? target - start : 0;
    uint32_t stamp = NextStretchStamp(cpu);
    uint32_t at = s.at;
    uint32_t flags = s.flags;
    uint64_t cycles = s.cycles;
    uint32_t count = s.count;
    uint32_t wait = ts.wait_accumulator;
    // The prefetch backlog and the interlock mask (RunState).
    uint64_t state = DecodeTimingFacts::RunState(ts.prefetch_backlog, cpu.interlock_mask);
    [[maybe_unused]] uint64_t refused = ~uint64_t(0);  // no linear address yet
    TimedLoopPass* const passes = cpu.run_state->timed_loop_passes.data();
    // The loop being recorded (in the place after the table) and how many
    // of its instructions are in (-1: none).
    TimedLoopPass& rec = passes[TimedLoopPass::kSlots];
    int32_t rec_len = -1;
    uint8_t at_block = 0;
    while (true) {
        const uint64_t now = cycles + (wait >> 16);
        if (now >= limit) break;
        const uint32_t linear = cs_base + at;
        if constexpr (kFilter) {
            // The breakpoints cannot change during the stretch: an address
            // the compare refused once is not compared again (a loop that
            // passes the filter comes back to the same one).
            if (count != s.count && linear != refused && cpu.ExecFilterBit(linear)) {
                if (cpu.ExecBreakpointCovers(linear)) break;
                refused = linear;
            }
        }
        const uint32_t slot = DecodeCacheSlot(linear);
        if (tags[slot] != linear) break;
        DecodeCacheEntry& e = cache[slot];
        DecodeTimingFacts& d = facts[slot];
        if (__builtin_expect(d.stretch_stamp != stamp, 0)) {
            const StretchCheck check = CheckStretchEntry<kBus>(cpu, e, d, at, linear, size_key, stamp, generation);
            if (check == kStretchStop) break;
            if (check == kStretchDataAccess) {
                ts.wait_accumulator = wait;
                ts.prefetch_backlog = uint32_t(state);
                cpu.interlock_mask = uint8_t(state >> 32);
                cpu.slice_cycles = uint32_t(start + now);
                if constexpr (!kFilter) {
                    if (rec_len >= 0) {
                        CoolTimedLoop(cpu, rec.head);
                        rec_len = -1;
                    }
                }
                const CachedStep r = RunStretchDataAccess<kBus>(cpu, t, e, d, at, flags, linear);
                if (!r.Cycles()) break;
                wait = ts.wait_accumulator;
                state = DecodeTimingFacts::RunState(ts.prefetch_backlog, cpu.interlock_mask);
                cycles += cpu.step_cycles;
                count += 1;
                at_block = cycles < limit && StopsForBlock(cpu, blocks, e, at, r.Next());
                at = r.Next();
                flags = uint32_t(r.eflags);
                if (at_block) break;
                // A write may have changed any instruction's bytes.
                if (FactsClassWrites(d.access_class)) stamp = NextStretchStamp(cpu);
                continue;
            }
        }
        // No data access, so no operand address and no misalignment.
        cpu.slice_cycles = uint32_t(start + now);
        const CachedStep r = RunRegisterForm<kBus>(cpu, e, at, flags);
        // (A form that could not run reports no cycles: no key holds 0.)
        const uint64_t key = DecodeTimingFacts::RunKey(state, r.Cycles()) | (kBus ? kBusRunKey : 0);
        uint64_t step;
        if (__builtin_expect(d.run_key == key, 1)) {
            state = d.run_out;
            step = d.run_step;
            uint32_t w = wait + d.run_adds;
            if constexpr (!kBus) t.execution_cycles = d.run_base;
            if (d.run_jumped) {
                // (What the jump's handler left for the charge, which clears it.)
                if constexpr (kBus) ts.jump_target_components = 0;
                step += uint64_t(int64_t(int32_t(w) >> 16));
                wait = w & 0xFFFF;
                cpu.step_cycles = step;
                cycles += step;
                count += 1;
                if (blocks) {
                    // (Whole loop passes would skip the arrivals at the
                    // loop's head that compiling counts: not recorded.)
                    at_block = cycles < limit && StopsForBlock(cpu, blocks, e, at, r.Next());
                    at = r.Next();
                    flags = uint32_t(r.eflags);
                    if (at_block) break;
                    continue;
                }
                at = r.Next();
                flags = uint32_t(r.eflags);
                if constexpr (!kFilter) {
                    const uint32_t head = cs_base + at;
                    if (rec_len >= 0) {
                        // A loop is recorded when its jump leads back to its first instruction.
                        if (JumpStretchForm(e.stretch_form) && rec_len >= 1 && head == rec.head &&
                            d.run_adds < 0x1000000) {
                            rec.slots[rec_len] = uint16_t(slot);
                            rec.lengths[rec_len] = e.length;
                            rec.bytes[rec_len] = e.bytes;
                            rec.length = uint8_t(rec_len + 1);
                            rec.last_step = d.run_step;
                            rec.last_adds = d.run_adds;
                            rec.last_base = d.run_base;
                            rec.out_state = d.run_out;
                            rec.generation = generation;
                            rec.size_key = pass_key;
                            rec.stamp = stamp;
                            rec.cooldown = 0;
                            passes[TimedLoopPass::Slot(rec.head)] = rec;
                        } else {
                            CoolTimedLoop(cpu, rec.head);
                        }
                        rec_len = -1;
                    }
                    TimedLoopPass& p = passes[TimedLoopPass::Slot(head)];
                    if (p.head == head && p.length &&
                        (p.stamp == stamp || CheckTimedLoopPass<kBus>(cpu, p, at, size_key, stamp, generation))) {
                        TimedLoopRun run{at, flags, count, wait, cycles, state};
                        RunTimedLoopPasses<kBus>(cpu, t, p, run, start, limit);
                        at = run.at;
                        flags = run.flags;
                        count = run.count;
                        wait = run.wait;
                        cycles = run.cycles;
                        state = run.state;
                    } else if (p.head == head && !p.length && p.cooldown) {
                        --p.cooldown;
                    } else {
                        rec.head = head;
                        rec.in_state = state;
                        rec.prefix_steps = 0;
                        rec.prefix_adds = 0;
                        rec_len = 0;
                    }
                }
                continue;
            }
            wait = w;
            cpu.step_cycles = step;
            if constexpr (!kFilter) {
                if (rec_len >= 0) {
                    if (StraightStretchForm(e.stretch_form) && uint32_t(rec_len) + 1 < TimedLoopPass::kMaxLength &&
                        d.run_adds < 0x1000000) {
                        rec.slots[rec_len] = uint16_t(slot);
                        rec.lengths[rec_len] = e.length;
                        rec.bytes[rec_len] = e.bytes;
                        rec.prefix_steps += d.run_step;
                        rec.prefix_adds += d.run_adds;
                        rec.prefix_base = d.run_base;
                        rec.prefix_step = d.run_step;
                        rec.before_last_state = d.run_out;
                        ++rec_len;
                    } else {
                        CoolTimedLoop(cpu, rec.head);
                        rec_len = -1;
                    }
                }
            }
        } else {
            if constexpr (!kFilter) {
                if (rec_len >= 0) {
                    CoolTimedLoop(cpu, rec.head);
                    rec_len = -1;
                }
            }
            if (!r.Cycles()) break;
            ts.wait_accumulator = wait;
            ts.prefetch_backlog = uint32_t(state);
            cpu.interlock_mask = uint8_t(state >> 32);
            step = ChargeRegisterForm<kBus>(cpu, t, d, e, r.Cycles(), r.Next(), generation, linear, key);
            wait = ts.wait_accumulator;
            state = DecodeTimingFacts::RunState(ts.prefetch_backlog, cpu.interlock_mask);
        }
        // (The loop's first test ends the stretch once the cycles reach the
        // target: the waiting cycles only add to them.)
        cycles += step;
        count += 1;
        at_block = cycles < limit && StopsForBlock(cpu, blocks, e, at, r.Next());
        at = r.Next();
        flags = uint32_t(r.eflags);
        if (at_block || (kBus && e.stretch_form == kStretchFormOpensShadow)) break;
    }
    ts.wait_accumulator = wait;
    ts.prefetch_backlog = uint32_t(state);
    cpu.interlock_mask = uint8_t(state >> 32);
    if (count != s.count) {
        // Every charge in the fully timed loop starts by clearing it.
        if constexpr (!kBus) ts.jump_target_components = 0;
        cpu.eip = at;
    }
    s = FetchStretch{at, flags, cycles, count, 0, at_block};
}

template void RunTimedStretch<true>(Cpu&, CpuTiming&, FetchStretch&, uint64_t, uint32_t, uint32_t, uint64_t, Dynarec*);
template void RunTimedStretch<false>(Cpu&, CpuTiming&, FetchStretch&, uint64_t, uint32_t, uint32_t, uint64_t, Dynarec*);
template void RunTimedStretch<false, true>(Cpu&, CpuTiming&, FetchStretch&, uint64_t, uint32_t, uint32_t, uint64_t,
                                           Dynarec*);

namespace {

// A loop on code the modelled cache holds, of register forms closed by a
// short jump back to its first instruction, with every line of it in the
// cache. A pass then charges nothing but the 486 counts and the interlocks
// (no line fills, no data waits, and the jump folds no waiting cycles, for
// the one before it folded them all): a fixed sum from the interlock mask
// the jump leaves, which is the one the pass starts from.
struct CachedLoopPass {
    static constexpr uint32_t kMaxLength = 8;
    // Linear address of the first instruction (all ones: none looked at);
    // the rest is set where it is looked at (a stretch makes one on every
    // call, so nothing else is cleared beforehand).
    uint32_t head = ~0u;
    uint8_t ok;      // it holds as described
    uint8_t length;  // instructions, the jump last
    uint8_t body_base;
    uint8_t jump_base;
    uint8_t body_written;  // the interlock mask before the jump
    uint32_t body_steps;   // steps of all but the jump
    uint32_t body_step;    // the step of the instruction before the jump
    uint32_t jump_step;
    DecodeCacheEntry* entries[kMaxLength];
};

// Marks, in the jump's facts (DecodeTimingFacts::jumps, above the bits
// that say whether it jumps), that the code it jumps back to is no loop of
// whole passes: a form that is not a register form, a loop too long, a jump
// outside it. Filling the jump's slot again clears it; the loop's own
// entries filled again with other code leave it set, which costs passes
// of a loop rewritten that way, never exactness.
constexpr uint8_t kJumpsNoCachedLoop = 4;

// Looks at the loop from EIP at (linear head) to the jump entry jump,
// which the stretch has just taken back there: its entries checked under
// stamp, their lines in the cache, register forms and then the jump.
__attribute__((noinline)) void CheckCachedLoopPass(Cpu& cpu, CachedLoopPass& p, uint32_t at, uint32_t head,
                                                   const DecodeCacheEntry& jump, uint32_t stamp, uint32_t line_fill,
                                                   uint32_t line_mask) {
    p.head = head;
    p.ok = 0;
    DecodeTimingFacts& jd = cpu.run_state->decode_cache_timing[&jump - cpu.run_state->decode_cache.data()];
    const uint32_t cs_base = cpu.seg[SEG_CS].base;
    uint32_t eip = at;
    uint8_t interlock = 0;
    uint32_t steps = 0;
    for (uint32_t i = 0; i < CachedLoopPass::kMaxLength; ++i) {
        const uint32_t linear = cs_base + eip;
        const uint32_t slot = DecodeCacheSlot(linear);
        if (cpu.run_state->decode_cache_tags[slot] != linear) return;
        DecodeCacheEntry& e = cpu.run_state->decode_cache[slot];
        const DecodeTimingFacts& d = cpu.run_state->decode_cache_timing[slot];
        // A form no pass runs rules the loop out for good, checked or not:
        // a polling loop whose stretch ends at its port read and starts
        // again after it arrives here on every call.
        if (&e != &jump && d.kind >= 2 && (d.access_class != 0 || !StraightStretchForm(e.stretch_form))) {
            jd.jumps |= kJumpsNoCachedLoop;
            return;
        }
        if (d.stretch_stamp != stamp) {
            // (The stretch started inside the loop: looked at again on the
            // next arrival, when the pass before it has checked them all.)
            p.head = ~0u;
            return;
        }
        if (line_fill) {
            const uint32_t line = linear >> 4;
            const uint32_t last = (linear + e.length - 1) >> 4;
            if (cpu.cache_tags[line & line_mask] != line || cpu.cache_tags[last & line_mask] != last) return;
        }
        p.entries[i] = &e;
        // The pass starts from the jump's interlock mask.
        if (i == 0) interlock = jd.written;
        const uint32_t step_interlock = (interlock & d.address_mask) ? 1 : 0;
        if (&e == &jump) {
            if (i == 0 || (d.access_class != 13 && d.access_class != 14)) {
                jd.jumps |= kJumpsNoCachedLoop;
                return;
            }
            p.jump_base = d.kind == 3 ? d.taken : d.base;
            p.jump_step = step_interlock + p.jump_base;
            p.body_written = interlock;
            p.body_steps = steps;
            p.length = uint8_t(i + 1);
            p.ok = 1;
            return;
        }
        p.body_base = d.base;
        p.body_step = step_interlock + d.base;
        steps += p.body_step;
        interlock = d.written;
        eip += e.length;
    }
    jd.jumps |= kJumpsNoCachedLoop;
}

// Where the cache-on stretch stands around a run of whole loop passes.
struct CachedLoopRun {
    uint32_t at;
    uint32_t flags;
    uint32_t count;
    uint8_t interlock;
    uint64_t cycles;
    uint64_t step;
    uint32_t base;
};

// Whole passes of the checked loop p from its first instruction while the
// jump of one starts before the target (limit, as in RunCachedCodeStretch:
// the waiting cycles stay below a whole one). A pass whose jump is not
// taken is charged up to the jump, which the stretch then runs on its own.
__attribute__((noinline)) void RunCachedLoopPasses(Cpu& cpu, const CachedLoopPass& p, CachedLoopRun& run,
                                                   uint64_t start, uint64_t limit) {
    const uint32_t n = p.length;
    const DecodeCacheEntry& jump = *p.entries[n - 1];
    if (run.at > cpu.seg[SEG_CS].limit) return;
    const bool always = jump.stretch_form == kStretchFormJmp;
    const uint32_t cc = jump.stretch_form - kStretchFormJcc;
    uint32_t flags = run.flags;
    uint64_t cycles = run.cycles;
    uint32_t passes = 0;
    while (cycles + p.body_steps < limit) {
        uint32_t pc = run.at;
        for (uint32_t i = 0; i + 1 < n; ++i) {
            const CachedStep q = RunStretchForm(cpu, *p.entries[i], pc, flags);
            pc = q.Next();
            flags = uint32_t(q.eflags);
        }
        if (!always && !interp::EvalCondition(cc, flags)) {
            // Charged up to the jump.
            cpu.slice_cycles = uint32_t(start + cycles + p.body_steps - p.body_step);
            run.at = pc;
            run.flags = flags;
            run.count += passes * n + n - 1;
            run.cycles = cycles + p.body_steps;
            run.interlock = p.body_written;
            run.step = p.body_step;
            run.base = p.body_base;
            return;
        }
        cpu.slice_cycles = uint32_t(start + cycles + p.body_steps);
        cycles += p.body_steps + p.jump_step;
        ++passes;
    }
    if (!passes) return;
    run.flags = flags;
    run.count += passes * n;
    run.cycles = cycles;
    run.step = p.jump_step;
    run.base = p.jump_base;
}

// The stretch has just taken the short jump jump back to run.at: the loop
// there looked at once per stretch (p) and, when it holds, run in whole
// passes. Apart from the stretch's loop, which runs no such loop on most
// of the code it sees.
__attribute__((noinline)) void TakeCachedLoop(Cpu& cpu, CachedLoopPass& p, const DecodeCacheEntry& jump,
                                              CachedLoopRun& run, uint32_t stamp, uint32_t line_fill,
                                              uint32_t line_mask, uint64_t start, uint64_t limit) {
    const uint32_t head = cpu.seg[SEG_CS].base + run.at;
    if (p.head != head) CheckCachedLoopPass(cpu, p, run.at, head, jump, stamp, line_fill, line_mask);
    if (p.ok) RunCachedLoopPasses(cpu, p, run, start, limit);
}

}  // namespace

// The fully timed loop's cached instructions on code the modelled cache
// holds (paging off): their 486 count from the facts beside their entries
// and the bus charge the general stretch works out for them, which there is
// the code's line checks, the fixed wait of a data access to a cached page
// kind and, after a jump, the whole waiting cycles moved into the step. Runs
// are short on real code, so it is kept to what those need: an entry's key
// and bytes are checked once per stretch (and again after an instruction
// that writes), its count, access class and page kinds once while the
// memory map and the bus record stay, the wait accumulator and the interlock mask
// stay in locals, and anything else (a data access the cache does not
// serve, code outside a cached kind) ends the stretch, for the general one
// to take. Without compiled blocks, a loop of register forms whose lines
// the cache holds runs in whole passes (CachedLoopPass) once its jump has
// been taken back to its first instruction.
__attribute__((noinline)) void RunCachedCodeStretch(Cpu& cpu, CpuTiming& t, FetchStretch& s, uint64_t start,
                                                    uint32_t target, uint64_t size_key, Dynarec* blocks) {
    const uint32_t* const tags = cpu.run_state->decode_cache_tags.data();
    DecodeCacheEntry* const cache = cpu.run_state->decode_cache.data();
    DecodeTimingFacts* const facts = cpu.run_state->decode_cache_timing.data();
    const uint32_t cs_base = cpu.seg[SEG_CS].base;
    const BusTiming& bt = t.active_timing;
    CpuTimingState& ts = cpu.timing_state;
    const uint64_t limit = target > start ? target - start : 0;
    const uint32_t generation =
        t.FetchMemoGeneration(cpu.memory_bus ? cpu.memory_bus->map_generation : cpu.bus_map_generation);
    uint32_t stamp = NextStretchStamp(cpu);
    uint32_t at = s.at;
    uint32_t flags = s.flags;
    uint64_t cycles = s.cycles;
    uint32_t count = s.count;
    uint32_t wait = ts.wait_accumulator;
    uint8_t interlock = cpu.interlock_mask;
    const uint32_t line_fill = bt.line_fill_active;
    const uint32_t line_mask = cpu.cache_line_mask & 1023;
    uint64_t step = cpu.step_cycles;
    uint32_t base = t.execution_cycles;
    // The last loop looked at; forgotten when a line fill or a write may
    // have changed what it was checked against. (The stretch stays on one
    // page, whose lines the cache can all hold at once: a fill here does
    // not evict a line of the loop today, but a smaller cache would.)
    CachedLoopPass loop;
    while (true) {
        const uint64_t now = cycles + (wait >> 16);
        if (now >= limit) break;
        const uint32_t linear = cs_base + at;
        const uint32_t slot = DecodeCacheSlot(linear);
        if (tags[slot] != linear) break;
        DecodeCacheEntry& e = cache[slot];
        DecodeTimingFacts& d = facts[slot];
        if (__builtin_expect(d.stretch_stamp != stamp, 0)) {
            // The key, the bytes, the 486 count and an access class this
            // charge covers; the next bytes in a kind the cache holds (with
            // paging off the physical address is the linear one).
            const uint32_t off = at - cpu.fetch.start;
            uint64_t bytes;
            if ((e.key & ~kDecodeKeyPentium) != (size_key | linear) ||
                !WindowBytes(cpu.fetch.base, cpu.fetch.length, off, e.length, &bytes) ||
                ((bytes ^ e.bytes) & e.byte_mask))
                break;
            // The rest depends on the entry's fill, the page kinds and the
            // bus record alone: made once while they stay.
            if (d.cached_code_generation != generation) {
                const uint8_t cls = d.access_class;
                if (d.kind < 2 || !(cls <= 5 || cls == 8 || cls == 9 || (cls >= 11 && cls <= 14))) break;
                if (bt.fetch_cycles_per_byte[t.PageKind(cpu, linear + e.length)] != 0) break;
                d.cached_code_generation = generation;
            }
            d.stretch_stamp = stamp;
        }
        const uint8_t cls = d.access_class;
        CachedStep r;
        uint32_t waits = 0;
        uint32_t misalign = 0;
        uint32_t data_linear = 0;
        if (cls >= 1 && cls != 13 && cls != 14) {
            // The operand's address before the instruction changes the
            // registers that form it (a stack form's: the slot it pushes
            // to or pops from).
            data_linear = cpu.seg[e.segment < 6 ? e.segment : SEG_DS].base + DecodeCacheOffset(cpu, e);
            const uint8_t k = t.PageKind(cpu, data_linear);
            if (bt.transfers_multiplier[k] != 0) break;
            cpu.slice_cycles = uint32_t(start + now);
            r = e.run(cpu, e, at, flags);
            if (!r.Cycles()) break;
            waits = (FactsClassReads(cls) ? bt.access[k][TIMING_READ] : 0) +
                    (FactsClassWrites(cls) ? bt.access[k][TIMING_WRITE] : 0);
            if (d.misalign && (data_linear & (d.access_width - 1u))) misalign = d.misalign;
        } else {
            cpu.slice_cycles = uint32_t(start + now);
            r = RunStretchForm(cpu, e, at, flags);
            if (!r.Cycles()) break;
        }
        // A conditional short jump counts 3 when not taken, at least 7 when taken.
        const bool taken = r.Cycles() > 3;
        base = (d.kind == 3 && taken) ? d.taken : d.base;
        step = uint64_t((interlock & d.address_mask) ? 1 : 0) + misalign + base;
        interlock = d.written;
        wait += waits;
        if (line_fill) {
            const uint32_t line = linear >> 4;
            if (cpu.cache_tags[line & line_mask] != line) {
                cpu.cache_tags[line & line_mask] = line;
                wait += line_fill;
                loop.head = ~0u;
            }
            const uint32_t last = (linear + e.length - 1) >> 4;
            if (last != line && cpu.cache_tags[last & line_mask] != last) {
                cpu.cache_tags[last & line_mask] = last;
                wait += line_fill;
                loop.head = ~0u;
            }
        }
        // (CALL and RET jump as well.)
        if (cls == 13 || (cls == 14 && taken) || cls == 11 || cls == 12) {
            step += wait >> 16;
            wait &= 0xFFFF;
            // A short jump taken back: whole passes of the loop it closes.
            // Tested only here, on jumps, for the stretch mostly runs code
            // that is no such loop. (Compiling counts the arrivals at the
            // loop's first instruction; without blocks nothing stops there.)
            if (__builtin_expect(r.Next() < at && cls >= 13 && !blocks && !(d.jumps & kJumpsNoCachedLoop), 0) &&
                JumpStretchForm(e.stretch_form)) {
                CachedLoopRun run{r.Next(), uint32_t(r.eflags), count + 1, interlock, cycles + step, step, base};
                TakeCachedLoop(cpu, loop, e, run, stamp, line_fill, line_mask, start, limit);
                at = run.at;
                flags = run.flags;
                count = run.count;
                interlock = run.interlock;
                cycles = run.cycles;
                step = run.step;
                base = run.base;
                s.at_block = false;
                continue;
            }
        }
        cycles += step;
        count += 1;
        s.at_block = cycles < limit && StopsForBlock(cpu, blocks, e, at, r.Next());
        at = r.Next();
        flags = uint32_t(r.eflags);
        if (s.at_block) break;
        // A write into the fetch window's bytes may have changed any checked
        // instruction (entries lie in the window); one elsewhere changed none.
        if (FactsClassWrites(cls)) {
            const uint8_t* const page = cpu.host_write_pages ? cpu.host_write_pages[data_linear >> 12] : nullptr;
            const uint8_t* const w = page ? page + (data_linear & 0xFFF) : nullptr;
            if (!w || (w + 4 > cpu.fetch.base && w < cpu.fetch.base + cpu.fetch.length)) {
                stamp = NextStretchStamp(cpu);
                loop.head = ~0u;
            }
        }
    }
    ts.wait_accumulator = wait;
    cpu.interlock_mask = interlock;
    if (count != s.count) {
        // What the last instruction's charge leaves, as the general stretch leaves it.
        ts.jump_target_components = 0;
        t.execution_cycles = base;
        cpu.step_cycles = step;
        cpu.eip = at;
    }
    s = FetchStretch{at, flags, cycles, count, 0, s.at_block};
}
