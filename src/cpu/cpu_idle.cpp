// Idle-loop skipping. A program waiting for a key often asks the BIOS in a
// loop (INT 16h, "is there a key?"), with or without other work around the
// call, and nothing it does can see anything new before a device event. The
// skipper watches the INT n instructions:
//   1. Each pass through the watched INT keeps a snapshot of the processor
//      state (registers, flags, segments, control and table registers, the
//      x87 state, the timing models' carried fractions) and of the counts of
//      port accesses, clock reads and interrupt deliveries.
//   2. When the state equals the one m passes before (m up to 15; a timing
//      fraction may come back only every few passes), the next m passes are
//      recorded: every byte they write goes through the bus's write watch.
//   3. After those m passes the state must equal the one at the recording's
//      start again, the passes must have taken exactly as long as the m
//      before, every byte written must hold again the value it had before,
//      every write must have gone to RAM, and no device event may have come
//      due since the recording began. Then the machine is where it was m
//      passes ago, and every further m passes run the same instructions in
//      the same time: whole rounds are charged at once, up to one cycle
//      before the run's reach: its target, or further when the run loop
//      allows (the next device event or the frame's end, when no interrupt
//      is pending: the slices between are not seen by the guest). A run
//      carried past its target ends after the skipping instruction.
// Recordings that lead to no skip make the skipper rest for a growing time
// (IdleLoopState::kTriesBeforeRest): a loop that only looks idle (its
// registers come back, its memory does not) would else run a good share of
// its passes recorded, with the fast memory paths closed.
// Only real mode without paging is considered, and nothing is skipped while
// a debugger check or single-stepping is on. Compiled blocks run the passes
// as well: they reach the same state in the same cycles as the interpreter,
// and while a recording watches writes the fast data and stack paths are
// closed, so a block leaves before any write for the ordinary dispatch,
// whose writes the watch sees.
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/timing/cpu_timing.h"
#include "cpu/x87/fpu.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace {

bool SameSegment(const CpuSegment& a, const CpuSegment& b) {
    return a.selector == b.selector && a.attributes == b.attributes && a.base == b.base && a.limit == b.limit &&
           a.dpl == b.dpl;
}

void RecordWrite(void* user, uint32_t address, uint8_t old_value, uint8_t) {
    Cpu& cpu = *static_cast<Cpu*>(user);
    IdleLoopState& s = cpu.idle;
    MemoryBus* bus = cpu.memory_bus;
    // Only plain RAM may be written: a device may act on a write even when
    // the value does not change.
    MemoryRegion* r = bus ? bus->FindRegion(address) : nullptr;
    if (!r || r->write8 || !r->write_data || !bus->ram || r->write_data < bus->ram ||
        r->write_data >= bus->ram + bus->ram_size)
        s.foreign_write = 1;
    // The first write of each byte keeps the value from before the passes.
    uint32_t h = (address * 2654435761u) >> 20;
    for (;;) {
        const uint16_t slot = s.write_slots[h];
        if (slot == 0) break;
        if (s.writes[slot - 1].address == address) return;
        h = (h + 1) & (IdleLoopState::kHashSlots - 1);
    }
    if (s.write_count == IdleLoopState::kMaxWrites) {
        s.write_overflow = 1;
        return;
    }
    s.writes[s.write_count++] = IdleLoopWrite{address, old_value};
    s.write_slots[h] = uint16_t(s.write_count);
}

void TakeSnapshot(const Cpu& c, uint64_t now, IdleSnapshot& s) {
    s.time = now;
    std::memcpy(s.regs, c.regs, sizeof(s.regs));
    s.eflags = c.eflags;
    for (int i = 0; i < 6; ++i) s.seg[i] = c.seg[i];
    s.cr0 = c.cr0;
    s.cr3 = c.cr3;
    s.cr4 = c.cr4;
    s.gdtr_base = c.gdtr_base;
    s.gdtr_limit = c.gdtr_limit;
    s.idtr_base = c.idtr_base;
    s.idtr_limit = c.idtr_limit;
    const CpuTimingState& t = c.timing_state;
    s.timing[0] = t.prefetch_backlog;
    s.timing[1] = t.last_dram_row;
    s.timing[2] = t.jump_target_components;
    s.timing[3] = t.wait_accumulator & 0xFFFF;  // the whole cycles are the run's
    s.timing[4] = t.last_written_registers;
    s.timing[5] = t.pentium_wait_cycles;
    s.timing[6] = t.pentium_wait_fraction;
    s.timing[7] = t.prefix_count | uint32_t(t.string_elem_done) << 16;
    s.timing[8] = c.pairing_state;
    s.timing[9] = c.pentium_cycle_fraction;
    s.timing[10] = c.interlock_mask;
    // The modelled cache's tags decide which accesses hit. Every INT a
    // program runs takes a snapshot, so the 4 KiB are hashed in four
    // independent lanes: one chain of multiplies would wait on each.
    uint64_t h = 0;
    if (c.timing) {
        constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
        constexpr uint32_t kWords = sizeof(c.cache_tags) / 8;
        static_assert(kWords % 4 == 0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.cache_tags);
        uint64_t h0 = 0, h1 = 1, h2 = 2, h3 = 3;
        for (uint32_t i = 0; i < kWords; i += 4) {
            uint64_t w0, w1, w2, w3;
            std::memcpy(&w0, bytes + 8 * i, 8);
            std::memcpy(&w1, bytes + 8 * i + 8, 8);
            std::memcpy(&w2, bytes + 8 * i + 16, 8);
            std::memcpy(&w3, bytes + 8 * i + 24, 8);
            h0 = (h0 ^ w0) * kMix;
            h1 = (h1 ^ w1) * kMix;
            h2 = (h2 ^ w2) * kMix;
            h3 = (h3 ^ w3) * kMix;
        }
        h = ((((h0 * kMix) ^ h1) * kMix ^ h2) * kMix ^ h3) * kMix;
    }
    s.cache_tags_hash = h;
    s.port_accesses = c.port_accesses;
    s.time_reads = c.time_reads;
    s.interrupts = c.interrupts_taken;
    if (const Fpu* f = c.fpu) {
        for (int i = 0; i < 8; ++i) {
            s.fpu_significand[i] = f->registers[i].significand;
            s.fpu_exponent[i] = f->registers[i].sign_exponent;
        }
        s.fpu_words[0] = f->control_word;
        s.fpu_words[1] = f->status_word;
        s.fpu_words[2] = f->tag_word;
        s.fpu_words[3] = f->last_opcode;
        s.fpu_words[4] = f->instruction_selector;
        s.fpu_words[5] = f->data_selector;
        s.fpu_pointers[0] = f->instruction_pointer;
        s.fpu_pointers[1] = f->data_pointer;
    }
}

// A fraction of a cycle the timing model carries from pass to pass: the
// Pentium's memory-wait remainder (1/256 cycles) or the bus waits' remainder
// of the other timed models (1/65536 cycles). A pass adds the same amount to
// it, but the remainder may take hundreds of passes to come back, so its
// carries are counted instead of waiting for it.
struct Remainder {
    int index = -1;  // in IdleSnapshot::timing, -1 none
    uint32_t bits = 0;
    uint32_t Of(const IdleSnapshot& s) const { return index < 0 ? 0 : s.timing[index]; }
    uint32_t Step(const IdleSnapshot& from, const IdleSnapshot& to) const {
        return (Of(to) - Of(from)) & ((1u << bits) - 1);
    }
    // The whole cycles a pass took beside the carry out of the remainder: a
    // pass that adds `step` (modulo the remainder's range) to the remainder
    // `from` carries once more when the sum reaches the range.
    uint64_t BaseCycles(uint64_t cycles, uint32_t from, uint32_t step) const {
        return cycles - (uint64_t(from + step) >> bits);
    }
};

constexpr int kPentiumRemainder = 9;  // pentium_cycle_fraction in timing[]
constexpr int kBusWaitRemainder = 3;  // the low half of wait_accumulator

// Everything but the time and the free remainder.
bool SameState(const IdleSnapshot& a, const IdleSnapshot& b, const Remainder& free) {
    for (int i = 0; i < int(sizeof(a.timing) / sizeof(a.timing[0])); ++i)
        if (a.timing[i] != b.timing[i] && i != free.index) return false;
    if (std::memcmp(a.regs, b.regs, sizeof(a.regs)) != 0 || a.eflags != b.eflags || a.cr0 != b.cr0 || a.cr3 != b.cr3 ||
        a.cr4 != b.cr4 || a.gdtr_base != b.gdtr_base || a.gdtr_limit != b.gdtr_limit || a.idtr_base != b.idtr_base ||
        a.idtr_limit != b.idtr_limit || a.cache_tags_hash != b.cache_tags_hash || a.port_accesses != b.port_accesses ||
        a.time_reads != b.time_reads || a.interrupts != b.interrupts)
        return false;
    for (int i = 0; i < 6; ++i)
        if (!SameSegment(a.seg[i], b.seg[i])) return false;
    return std::memcmp(a.fpu_significand, b.fpu_significand, sizeof(a.fpu_significand)) == 0 &&
           std::memcmp(a.fpu_exponent, b.fpu_exponent, sizeof(a.fpu_exponent)) == 0 &&
           std::memcmp(a.fpu_words, b.fpu_words, sizeof(a.fpu_words)) == 0 &&
           std::memcmp(a.fpu_pointers, b.fpu_pointers, sizeof(a.fpu_pointers)) == 0;
}

void Forget(IdleLoopState& s, uint32_t linear) {
    s.linear = linear;
    s.count = 0;
    s.other_ints = 0;
    s.recording = 0;
    s.min_passes = 1;
    s.rest = 0;
}

}  // namespace

uint64_t Cpu::IdleClock() const {
    const uint64_t total = cycle_counter ? *cycle_counter : 0;
    const uint32_t synced = bus_context ? bus_context->synced_cycles : 0;
    return total + uint64_t(slice_cycles) - synced;
}

void Cpu::StopIdleRecording() {
    if (bus_context && bus_context->write_watch == RecordWrite) {
        bus_context->write_watch = nullptr;
        bus_context->write_watch_user = nullptr;
        UpdateSlowAccess();
    }
    idle.recording = 0;
}

void Cpu::ResumeIdleRecording(BusAccessContext* context) {
    const bool ours = context && context->write_watch == RecordWrite;
    if (ours) {
        // A context used again: the watch is put back below if still wanted.
        context->write_watch = nullptr;
        context->write_watch_user = nullptr;
    }
    if (!idle.recording) return;
    const uint64_t total = cycle_counter ? *cycle_counter : 0;
    const uint64_t now = total + (context ? uint64_t(context->start_cycles) - context->synced_cycles : 0);
    // The passes count only while no device event fell due since they
    // began; a run that starts past that point drops them.
    if (!context || !cycle_counter || now < idle.start.time || now >= idle.target || context->write_watch) {
        Forget(idle, idle.linear);
        return;
    }
    context->write_watch = RecordWrite;
    context->write_watch_user = this;
}

void Cpu::SkipIdleLoop() {
    BusAccessContext* ctx = bus_context;
    IdleLoopState& s = idle;
    const uint32_t linear = seg[SEG_CS].base + instr.address;
    const bool allowed = poll_skip_enabled && !idle_skip_off && ctx && memory_bus && mode == CPU_MODE_REAL &&
                         !(cr0 & CR0_PG) && !step_stop && !run_slow_path && !debug_state.debug_checks_active &&
                         !(eflags & (EFLAGS_RF | EFLAGS_TF)) && shadow_count == 0 && !rep.pending && !ctx->recheck;
    if (!allowed) {
        StopIdleRecording();
        Forget(s, linear);
        return;
    }
    if (linear != s.linear) {
        // Other INTs inside the loop (a DOS idle call beside the BIOS call)
        // pass; after many the watch moves to the newest INT.
        if (s.count != 0 && ++s.other_ints <= IdleLoopState::kMaxOtherInts) return;
        StopIdleRecording();
        Forget(s, linear);
    }
    s.other_ints = 0;
    // Without a machine clock the time counts within one run only.
    if (!cycle_counter && s.count != 0 && s.run_number != run_counter) {
        StopIdleRecording();
        Forget(s, linear);
    }
    s.run_number = run_counter;
    const uint64_t now = IdleClock();
    Remainder free;
    if (pentium_timing) {
        free.index = kPentiumRemainder;
        free.bits = 8;
    } else if (timing_state.bus_timing) {
        free.index = kBusWaitRemainder;
        free.bits = 16;
    }
    IdleSnapshot& here = s.history[(s.newest + 1) % IdleLoopState::kHistory];
    TakeSnapshot(*this, now, here);

    bool just_skipped = false;
    if (s.recording && ++s.passes_seen >= s.passes) {
        const bool watching = ctx->write_watch == RecordWrite;
        StopIdleRecording();
        const uint32_t step = free.Step(s.start, here);
        bool ok = watching && now < s.target && step == s.fraction_step &&
                  free.BaseCycles(now - s.start.time, free.Of(s.start), step) == s.super_period && !s.write_overflow &&
                  !s.foreign_write && SameState(here, s.start, free) && slice_cycles < run_reach;
        for (uint32_t i = 0; ok && i < s.write_count; ++i) {
            uint8_t v;
            if (!memory_bus->PeekByte(s.writes[i].address, &v) || v != s.writes[i].old_value) {
                // Memory the registers do not show changed: a longer cycle
                // of passes may still come back to it.
                ok = false;
                s.min_passes = s.passes + 1;
                if (s.min_passes >= IdleLoopState::kHistory) {
                    // No cycle found: a loop that counts in memory. Recording
                    // costs time, so it waits a while before looking again.
                    s.min_passes = 1;
                    s.rest = IdleLoopState::kRestPasses;
                }
            }
        }
        if (ok && s.super_period != 0 && s.super_period <= 0xFFFFFFFFu) {
            // n rounds take n x the base cycles plus the carries out of the
            // remainder; a round costs at most one cycle more than its base.
            const uint64_t room = run_reach - slice_cycles - 1;
            const uint64_t n = room / (s.super_period + (step ? 1 : 0));
            const uint64_t sum = uint64_t(free.Of(here)) + n * step;
            const uint64_t skipped = n * s.super_period + (sum >> free.bits);
            const uint32_t mask = (1u << free.bits) - 1;
            if (free.index == kPentiumRemainder) pentium_cycle_fraction = uint32_t(sum) & mask;
            // The whole waiting cycles stay the run's; the skipped ones are
            // in `skipped`.
            if (free.index == kBusWaitRemainder)
                timing_state.wait_accumulator = (timing_state.wait_accumulator & ~mask) | (uint32_t(sum) & mask);
            // The timed loops charge an instruction from their own tables
            // plus what its handler added there.
            if (timing && timing_state.cycle_tables)
                timing->extra_cycles += uint32_t(skipped);
            else
                step_cycles += skipped;
            // The passes go on from here as if the skipped rounds had run
            // before the kept passes (this one included): their times move on
            // by the skipped cycles and their remainders by the skipped
            // steps, so the first pass of the next run may begin a recording
            // at once instead of gathering passes again. Only a recorded round
            // leads to a skip, so a device event or a write from outside
            // between the runs costs no more than that recording.
            for (IdleSnapshot& kept : s.history) {
                kept.time += skipped;
                if (free.index >= 0) kept.timing[free.index] = uint32_t(kept.timing[free.index] + n * step) & mask;
            }
            just_skipped = true;
            s.fruitless = 0;
            s.rest_level = 0;
            s.rest_until = 0;
        }
    }
    s.newest = (s.newest + 1) % IdleLoopState::kHistory;
    if (s.count < IdleLoopState::kHistory) ++s.count;
    if (s.recording || just_skipped) return;
    if (s.rest) {
        --s.rest;
        return;
    }

    // The shortest cycle of passes that came back to this state.
    for (uint32_t m = s.min_passes; m < s.count; ++m) {
        const IdleSnapshot& then = s.history[(s.newest + IdleLoopState::kHistory - m) % IdleLoopState::kHistory];
        if (!SameState(here, then, free) || now <= then.time) continue;
        if (ctx->write_watch || slice_cycles >= run_reach) break;
        // (Without a machine clock the time counts within one run only:
        // such a machine never rests. A clock that went back, a state
        // loaded from before the rest, ends it.)
        if (cycle_counter && now < s.rest_until &&
            s.rest_until - now <= (IdleLoopState::kRestCycles << IdleLoopState::kMaxRestLevel))
            break;
        if (cycle_counter && s.fruitless >= IdleLoopState::kTriesBeforeRest) {
            s.fruitless = IdleLoopState::kTriesBeforeRest - IdleLoopState::kTriesAfterRest;
            s.rest_until = now + (IdleLoopState::kRestCycles << s.rest_level);
            if (s.rest_level < IdleLoopState::kMaxRestLevel) ++s.rest_level;
            break;
        }
        // Fruitless until it leads to a skip.
        ++s.fruitless;
        ++s.recordings;
        s.recording = 1;
        s.passes = m;
        s.passes_seen = 0;
        s.fraction_step = free.Step(then, here);
        s.super_period = free.BaseCycles(now - then.time, free.Of(then), s.fraction_step);
        s.target = now + (run_reach - slice_cycles);
        s.start = here;
        s.write_count = 0;
        s.write_overflow = 0;
        s.foreign_write = 0;
        std::memset(s.write_slots, 0, sizeof(s.write_slots));
        ctx->write_watch = RecordWrite;
        ctx->write_watch_user = this;
        UpdateSlowAccess();
        break;
    }
}
