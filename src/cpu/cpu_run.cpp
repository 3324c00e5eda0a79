// Step and run loops. Five copies of the loop differ only in the timing model
// applied around each instruction, so a disabled model costs nothing on the
// per-instruction path. Everything debug-related goes through StepChecked.
#include <cstddef>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/timing/cpu_timing.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/dynarec/dynarec.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "trace/trace_logger.h"

void Cpu::UpdateSlowPathFlag() {
    run_slow_path =
        halted || shutdown || debug_state.trace_instructions || debug_state.debug_checks_active || (dr[7] & 0xFF) != 0;
}

uint64_t Cpu::TimeStampCounter() const {
    const uint64_t total = cycle_counter ? *cycle_counter : 0;
    const uint32_t synced = bus_context ? bus_context->synced_cycles : 0;
    return total + uint64_t(tsc_offset) + uint64_t(slice_cycles) - synced;
}

// One instruction without the debug part: prepare the decoded record, take
// the opcode from the fetch window (or through FetchByte) and dispatch.
inline bool Cpu::ExecuteOne() {
    if (rep.pending) {
        step_cycles = StringOpCycles(true);
        return ResumeStringOp();
    }
    std::memcpy(&instr.operand_size, &instr_defaults, sizeof(InstrDefaults));
    // The rest of the decoded block (opcode bytes, ModRM, SIB): an instruction
    // without a ModRM byte leaves them cleared, so the block, which keys the
    // timing models' per-instruction facts, is the same every time it runs.
    static_assert(
        offsetof(DecodedInstruction, opcode) - offsetof(DecodedInstruction, operand_size) == sizeof(InstrDefaults) &&
            offsetof(DecodedInstruction, has_sib) - offsetof(DecodedInstruction, opcode) == 7,
        "the decoded block is the defaults and eight bytes of opcode and operand fields");
    std::memset(&instr.opcode, 0, 8);
    instr.address = eip;
    instr.immediate = 0;
    index_penalty = 0;
    far_transfer_size = 0;
    instr_cs_base = seg[SEG_CS].base;
    step_completed = 1;
    timing_state.prefix_count = 0;
    uint32_t off = eip - fetch.start;
    if (off >= fetch.length) {
        FetchRefill(eip, true);
        off = eip - fetch.start;
    }
    if (off < fetch.length) {
        const uint8_t* p = fetch.base + off;
        const uint32_t left = fetch.length - off;
        fetch.cursor = p + 1;
        fetch.available = (left < 15 ? left : 15) - 1;
        instr.next_address = eip + 1;
        const uint8_t opcode = *p;
        instr.opcode = opcode;
        return OpcodeTable[256 + opcode](*this);
    }
    instr.next_address = eip;
    fetch.available = 0;
    uint8_t opcode;
    if (!FetchByte(instr, &opcode)) return false;
    instr.opcode = opcode;
    return OpcodeTable[256 + opcode](*this);
}

bool Cpu::ExecuteInBlock() { return ExecuteOne(); }

bool Cpu::Step(uint32_t eflags_before) {
    const uint16_t saved_tr = tr.selector;
    in_instruction = 1;
    pending_dr6 = 0;
    const bool ok = ExecuteOne();
    in_instruction = 0;
    if (!ok) return false;
    if (step_completed && (eflags & EFLAGS_RF) && tr.selector == saved_tr && !(instr.opcode == 0xCF && !instr.two_byte))
        eflags &= ~EFLAGS_RF;
    if (step_exception) return true;
    // A load of SS holds the single-step trap back to the end of the next instruction.
    const bool tf_trap = step_completed && (eflags_before & EFLAGS_TF) && tr.selector == saved_tr &&
                         !(shadow_kind == 2 && shadow_count != 1);
    if (pending_dr6 || tf_trap) {
        dr[6] |= pending_dr6;
        if (tf_trap) dr[6] |= 0x4000;
        if (!pending.pending) SetPendingException(VEC_DB, true, false, 0);
        pending.return_address_given = 1;
        pending.address = eip;
        return false;
    }
    return true;
}

void Cpu::CompleteStep(uint16_t saved_tr) {
    step_record = StepResult();
    step_record.cycles = timing_state.cycle_tables ? 0 : step_cycles;
    step_record.completed = step_completed;
    step_record.stopped = step_stop;
    step_record.fault = !(pending.kind == EXC_TRAP && tr.selector == saved_tr);
    const uint8_t vector = pending.vector;
    if (pending.pending) {
        const PendingException record = pending;
        pending = PendingException();
        uint32_t return_address;
        if (record.return_address_given)
            return_address = record.address;
        else
            return_address = record.kind != EXC_FAULT ? instr.next_address : instr.address;
        rep.pending = 0;
        DeliverException(record, return_address, bus_context, &step_record);
    }
    if (timing_state.bus_timing) {
        if (timing) {
            timing->ChargeInterruptBusCycles(*this, &step_record.cycles);
        } else {
            step_record.cycles += timing_state.wait_accumulator >> 16;
            timing_state.wait_accumulator &= 0xFFFF;
            timing_state.prefetch_backlog = 0;
        }
    }
    if (timing_state.cycle_tables) {
        uint32_t extra = 0;
        const bool one_byte = !instr.two_byte;
        const uint8_t op = instr.opcode;
        if (vector == VEC_PF) {
            extra = 24;
        } else if (vector == VEC_BR && one_byte && op == 0x62) {
            extra = 24;
        } else if (vector == VEC_GP && mode == CPU_MODE_V86 && one_byte) {
            if (op >= 0x6C && op <= 0x6F)
                extra = instr.repeat ? 51 : 50;
            else if (op == 0x9C || op == 0xCD || op == 0xCF)
                extra = 9;
            else if (op == 0x9D || op == 0xFA || op == 0xFB)
                extra = 8;
            else if (op >= 0xE4 && op <= 0xE7)
                extra = 50;
            else if (op >= 0xEC && op <= 0xEF)
                extra = 51;
        }
        step_record.cycles += extra;
        interlock_mask = 0;
        pairing_state = 0;
    }
    step_cycles = step_record.cycles;
    step_exception = step_record.exception;
    step_stop = step_record.stopped;
}

StepResult& Cpu::GetStepResult(StepResult& result) {
    result = StepResult();
    result.cycles = step_cycles;
    result.instructions = step_instructions;
    result.completed = step_completed;
    result.stopped = step_stop;
    result.exception = step_exception;
    result.vector = 0xFF;
    if (step_exception) ReportException(result);
    return result;
}

void Cpu::ReportException(StepResult& result) {
    result.exception = 1;
    result.vector = step_record.vector;
    result.fault = step_record.fault;
    result.cs = step_record.cs;
    result.return_eip = step_record.return_eip;
    result.cs_base = step_record.cs_base;
    result.eip = step_record.eip;
}

// Whether an enabled linear execute breakpoint lies in the bytes a block
// starting at `pc` may hold.
static bool ExecBreakpointInBlockReach(const Cpu& cpu, uint32_t pc) {
    const uint64_t first = pc, last = uint64_t(pc) + Dynarec::kMaxBlockBytes - 1;
    for (const Breakpoint& bp : cpu.debug_state.breakpoints) {
        if (!bp.enabled || bp.access != kBreakExecute || bp.space != kSpaceLinear) continue;
        const uint64_t end = bp.is_range ? bp.end : bp.start;
        if (bp.start <= last && end >= first) return true;
    }
    return false;
}

static inline void CountDownShadow(Cpu& cpu) {
    if (cpu.shadow_count && cpu.step_completed) {
        if (--cpu.shadow_count == 0) cpu.shadow_kind = 0;
    }
}

void Cpu::StepCycleTimed() {
    step_cycles = 0;
    step_instructions = 0;
    step_stop = 0;
    step_exception = 0;
    step_completed = 1;
    if (shutdown || halted) return;
    if (!rep.pending && debug_state.trace_instructions) TraceInstruction();
    const uint16_t saved_tr = tr.selector;
    const bool was_rep = rep.pending != 0;
    if (timing && timing_state.cycle_tables) timing->ResetPipeline(*this);
    bool ok;
    if ((dr[7] & 0xFF) || (eflags & (EFLAGS_RF | EFLAGS_TF)))
        ok = Step(eflags);
    else
        ok = ExecuteOne();
    if (!ok) {
        CompleteStep(saved_tr);
    } else if (timing && (step_completed || rep.pending)) {
        if (pentium_timing) {
            timing->AccountPentiumStep(*this);
        } else {
            if (timing_state.cycle_tables) timing->AccountInstruction(*this);
            if (timing_state.bus_timing) {
                if (was_rep)
                    timing->ChargeStringMemoryCycles(*this);
                else
                    timing->ChargeInstructionAccesses(*this, timing_state.cycle_tables != 0);
            }
        }
    }
    CountDownShadow(*this);
    step_instructions = 1;
    if ((bus_context && bus_context->recheck) || halted || shutdown) step_stop = 1;
}

bool Cpu::StepChecked(StepResult& result, uint32_t target, bool stop_for_interrupts) {
    const uint32_t start = bus_context ? bus_context->start_cycles : 0;
    uint64_t now = uint64_t(start) + result.cycles;
    if (timing_state.bus_timing) now += timing_state.wait_accumulator >> 16;
    slice_cycles = uint32_t(now);
    if (timing_state.bus_timing && now >= target) return false;

    if (rep.pending && !halted && !shutdown && !(stop_for_interrupts && (eflags & EFLAGS_IF) && shadow_kind == 0)) {
        const uint64_t used = uint64_t(start) + result.cycles;
        const uint32_t left = used < target ? uint32_t(target - used) : 0;
        uint64_t cycles = 0;
        step_completed = 1;
        step_stop = 0;
        const uint32_t n = RepStringFastPath(left, &cycles);
        if (n > 0) {
            result.instructions += n;
            result.cycles += cycles;
            result.completed = step_completed;
            result.stopped |= step_stop;
            const bool shadow_ran = shadow_count && step_completed;
            CountDownShadow(*this);
            if (step_stop) return false;
            if (shadow_ran && stop_for_interrupts && (eflags & EFLAGS_IF) && shadow_kind == 0 && !shutdown)
                return false;
            return true;
        }
    }

    if (timing_state.cycle_tables) {
        StepCycleTimed();
    } else {
        step_cycles = 0;
        step_instructions = 0;
        step_stop = 0;
        step_exception = 0;
        step_completed = 1;
        if (!shutdown && !halted) {
            if (!rep.pending && debug_state.disasm_on_execute) debug_state.disasm_on_execute(*this, seg[SEG_CS], eip);
            if (!rep.pending && debug_state.trace_instructions) TraceInstruction();
            const uint16_t saved_tr = tr.selector;
            const bool was_rep = rep.pending != 0;
            bool ok;
            if ((dr[7] & 0xFF) || (eflags & (EFLAGS_RF | EFLAGS_TF)))
                ok = Step(eflags);
            else
                ok = ExecuteOne();
            if (!ok) {
                CompleteStep(saved_tr);
            } else if (timing_state.bus_timing && timing && (step_completed || rep.pending)) {
                if (was_rep)
                    timing->ChargeStringMemoryCycles(*this);
                else
                    timing->ChargeInstructionAccesses(*this, false);
            }
            CountDownShadow(*this);
            step_instructions = 1;
            if ((bus_context && bus_context->recheck) || halted || shutdown) step_stop = 1;
        }
    }

    result.cycles += step_cycles;
    result.instructions += step_instructions;
    result.completed = step_completed;
    result.stopped |= step_stop;
    if (step_exception) ReportException(result);

    if (!step_instructions || step_stop || halted || shutdown) return false;
    if (!stop_for_interrupts) return true;
    return !((eflags & EFLAGS_IF) && shadow_kind == 0);
}

uint32_t Cpu::StepTimed(BusAccessContext* context) {
    slice_cycles = 0;
    bus_context = context;
    if (memory_bus && memory_bus->map_generation != bus_map_generation) SyncMemoryMap();
    UpdateSlowAccess();
    if (!rep.pending && debug_state.disasm_on_execute && !shutdown && !halted)
        debug_state.disasm_on_execute(*this, seg[SEG_CS], eip);
    StepCycleTimed();
    uint32_t cycles = uint32_t(step_cycles);
    if (timing_state.bus_timing) {
        const uint32_t whole = timing_state.wait_accumulator >> 16;
        step_cycles += whole;
        cycles += whole;
        timing_state.wait_accumulator &= 0xFFFF;
    }
    return cycles;
}

namespace {

// Where a stretch of the fully timed or Pentium loop stands: EIP and
// EFLAGS, kept out of the processor while the stretch runs, and the run's
// cycles and count.
struct FetchStretch {
    uint32_t at;
    uint32_t flags;
    uint64_t cycles;
    uint32_t count;
    // (The Pentium stretch: it ended where an entry's handler left the
    // instruction to the ordinary one.)
    uint8_t refused = 0;
    // It ended where a transfer arrived at a position with a compiled
    // block or one due to be compiled, for the loop's block dispatch.
    uint8_t at_block = 0;
};

// Like PentiumStretchFacts::kShortStretch, for a stretch that an entry's
// handler ended: before this many instructions, its first entry waits
// PentiumStretchFacts::kShortWait arrivals before it starts another.
constexpr uint32_t kShortRefusedStretch = 16;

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
        NextStamp<&DecodeTimingFacts::stretch_stamp>(cpu.timed_stretch_stamp, cpu.decode_cache_timing);
    if (stamp == 1)
        for (TimedLoopPass& p : cpu.timed_loop_passes) p.stamp = 0;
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

// Where an entry's checks leave the fully timed stretch.
enum StretchCheck : uint32_t { kStretchStop, kStretchRegisterForm, kStretchDataAccess };

// The checks of the entry in slot for the instruction at EIP at (linear
// address linear): its key, its bytes against the fetch window and its
// facts. A form without data accesses is marked checked for the stretch.
__attribute__((noinline)) StretchCheck CheckStretchEntry(const Cpu& cpu, DecodeCacheEntry& e, DecodeTimingFacts& d,
                                                         uint32_t at, uint32_t linear, uint64_t size_key,
                                                         uint32_t stamp, uint32_t generation) {
    const uint32_t off = at - cpu.fetch.start;
    if ((e.key & ~kDecodeKeyPentium) != (size_key | linear) || uint64_t(off) + 8 > cpu.fetch.length)
        return kStretchStop;
    uint64_t bytes;
    std::memcpy(&bytes, cpu.fetch.base + off, 8);
    if ((bytes ^ e.bytes) & e.byte_mask) return kStretchStop;
    if (d.kind < 2) return kStretchStop;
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
// Cycles() of the result is 0 when it could not run here.
__attribute__((noinline)) CachedStep RunStretchDataAccess(Cpu& cpu, CpuTiming& t, DecodeCacheEntry& e,
                                                          const DecodeTimingFacts& d, uint32_t at, uint32_t flags,
                                                          uint32_t linear) {
    const uint32_t offset = DecodeCacheOffset(cpu, e);
    const CachedStep r = e.run(cpu, e, at, flags);
    if (!r.Cycles()) return r;
    // A conditional short jump counts 3 when not taken, at least 7 when taken.
    const bool taken = r.Cycles() > 3;
    const uint32_t data_linear = cpu.seg[e.segment < 6 ? e.segment : SEG_DS].base + offset;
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
__attribute__((noinline)) uint64_t ChargeRegisterForm(Cpu& cpu, CpuTiming& t, DecodeTimingFacts& d,
                                                      const DecodeCacheEntry& e, uint32_t handler_cycles, uint32_t next,
                                                      uint32_t generation, uint32_t linear, uint64_t key) {
    CpuTimingState& ts = cpu.timing_state;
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

// Forms the stretch runs in line that go on to the next instruction, and
// the short jumps.
inline bool StraightStretchForm(uint8_t form) { return form >= kStretchFormAlu16 && form < kStretchFormJcc; }
inline bool JumpStretchForm(uint8_t form) { return form >= kStretchFormJcc && form <= kStretchFormJmp; }

// Code that patches its own constants (a new immediate on every pass) finds
// its entry stale each time. For the forms below the handler, the cycles
// and the timing and pairing facts do not depend on the value, which the
// handler reads from the entry: when only the immediate's bytes differ, the
// entry takes the new value and bytes, far cheaper than a new fill. in: the
// instruction just run from bytes, which the entry held before the change.
inline bool TakeNewImmediate(DecodeCacheEntry& e, const DecodedInstruction& in, uint64_t bytes) {
    const uint8_t op = in.opcode;
    uint32_t size;
    if ((op < 0x40 && (op & 7) == 4) || op == 0x80 || op == 0x83 || (op >= 0xB0 && op <= 0xB7))
        size = 1;
    else if ((op < 0x40 && (op & 7) == 5) || op == 0x81 || (op >= 0xB8 && op <= 0xBF) || op == 0xC7)
        size = in.operand_size;
    else
        return false;
    const uint32_t length = in.next_address - in.address;
    if (length != e.length || length > 8 || size > length || in.two_byte) return false;
    const uint64_t head = (uint64_t(1) << (8 * (length - size))) - 1;
    if ((bytes ^ e.bytes) & e.byte_mask & head) return false;
    e.bytes = bytes & e.byte_mask;
    e.immediate = op == 0x83 ? uint32_t(int32_t(int8_t(in.immediate))) : in.immediate;
    return true;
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

// Arrivals at a loop's first instruction after a recording there failed
// before the next try.
constexpr uint8_t kTimedLoopCooldown = 16;

// Whether the loop kept in p, starting at EIP at, still holds as it was
// recorded: the same code (key, length and bytes of each entry, and the
// entries' bytes against the fetch window), the same forms, the jump back
// to its first instruction, and the same code-fetch memo generation. Marks
// it checked under stamp.
__attribute__((noinline)) bool CheckTimedLoopPass(Cpu& cpu, TimedLoopPass& p, uint32_t at, uint64_t size_key,
                                                  uint32_t stamp, uint32_t generation) {
    if (p.generation != generation || p.size_key != size_key) return false;
    const uint32_t cs_base = cpu.seg[SEG_CS].base;
    uint32_t eip = at;
    for (uint32_t i = 0; i < p.length; ++i) {
        const uint32_t linear = cs_base + eip;
        const uint32_t slot = p.slots[i];
        if (slot != DecodeCacheSlot(linear) || cpu.decode_cache_tags[slot] != linear) return false;
        DecodeCacheEntry& e = cpu.decode_cache[slot];
        DecodeTimingFacts& d = cpu.decode_cache_timing[slot];
        if (e.bytes != p.bytes[i] || e.length != p.lengths[i]) return false;
        if (d.stretch_stamp != stamp &&
            CheckStretchEntry(cpu, e, d, eip, linear, size_key, stamp, generation) != kStretchRegisterForm)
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
// own.
__attribute__((noinline)) void RunTimedLoopPasses(Cpu& cpu, CpuTiming& t, const TimedLoopPass& p, TimedLoopRun& run,
                                                  uint64_t start, uint64_t limit) {
    if (run.state != p.in_state) return;
    DecodeCacheEntry* const cache = cpu.decode_cache.data();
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
            t.execution_cycles = p.prefix_base;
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
    t.execution_cycles = p.last_base;
    cpu.step_cycles = last;
}

// Notes that no loop could be recorded at head for a while.
inline void CoolTimedLoop(Cpu& cpu, uint32_t head) {
    TimedLoopPass& p = cpu.timed_loop_passes[TimedLoopPass::Slot(head)];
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
template <bool kFilter>
__attribute__((noinline)) void RunTimedStretch(Cpu& cpu, CpuTiming& t, FetchStretch& s, uint64_t start, uint32_t target,
                                               uint32_t generation, uint64_t size_key, Dynarec* blocks) {
    const uint32_t* const tags = cpu.decode_cache_tags.data();
    DecodeCacheEntry* const cache = cpu.decode_cache.data();
    DecodeTimingFacts* const facts = cpu.decode_cache_timing.data();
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
    TimedLoopPass* const passes = cpu.timed_loop_passes.data();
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
            const StretchCheck check = CheckStretchEntry(cpu, e, d, at, linear, size_key, stamp, generation);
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
                const CachedStep r = RunStretchDataAccess(cpu, t, e, d, at, flags, linear);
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
        const CachedStep r = RunStretchForm(cpu, e, at, flags);
        // (A form that could not run reports no cycles: no key holds 0.)
        const uint64_t key = DecodeTimingFacts::RunKey(state, r.Cycles());
        uint64_t step;
        if (__builtin_expect(d.run_key == key, 1)) {
            state = d.run_out;
            step = d.run_step;
            uint32_t w = wait + d.run_adds;
            t.execution_cycles = d.run_base;
            if (d.run_jumped) {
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
                            rec.size_key = size_key;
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
                        (p.stamp == stamp || CheckTimedLoopPass(cpu, p, at, size_key, stamp, generation))) {
                        TimedLoopRun run{at, flags, count, wait, cycles, state};
                        RunTimedLoopPasses(cpu, t, p, run, start, limit);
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
            step = ChargeRegisterForm(cpu, t, d, e, r.Cycles(), r.Next(), generation, linear, key);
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
        if (at_block) break;
    }
    ts.wait_accumulator = wait;
    ts.prefetch_backlog = uint32_t(state);
    cpu.interlock_mask = uint8_t(state >> 32);
    if (count != s.count) {
        // Every charge in the fully timed loop starts by clearing it.
        ts.jump_target_components = 0;
        cpu.eip = at;
    }
    s = FetchStretch{at, flags, cycles, count, 0, at_block};
}

// A fresh mark for the entries a Pentium stretch checks. When the counter
// wraps, every entry's old mark and links are cleared so that none looks
// current by chance.
inline uint32_t NextPentiumStretchStamp(Cpu& cpu) {
    if (++cpu.pentium_stretch_stamp == 0) {
        for (PentiumStretchFacts& f : cpu.decode_cache_pentium) {
            f.stamp = 0;
            f.link_stamp[0] = f.link_stamp[1] = 0;
        }
        cpu.pentium_stretch_stamp = 1;
    }
    return cpu.pentium_stretch_stamp;
}

// The checks of the entry for the instruction at EIP at (linear address
// linear) that the Pentium loop makes: its key with the Pentium facts and
// its bytes against the fetch window. A short jump whose target lies past
// the CS limit is left to the ordinary path, which raises the fault. Marks
// the facts checked, with the EIPs that may follow the instruction.
inline __attribute__((always_inline)) bool CheckPentiumStretchEntry(const Cpu& cpu, DecodeCacheEntry& e,
                                                                    PentiumStretchFacts& m, uint32_t at,
                                                                    uint32_t linear, uint64_t size_key,
                                                                    uint32_t stamp) {
    const uint32_t off = at - cpu.fetch.start;
    if (e.key != (size_key | linear | kDecodeKeyPentium) || uint64_t(off) + 8 > cpu.fetch.length) return false;
    uint64_t bytes;
    std::memcpy(&bytes, cpu.fetch.base + off, 8);
    if ((bytes ^ e.bytes) & e.byte_mask) return false;
    const uint32_t next = at + e.length;
    uint32_t jump_to = next;
    if (e.stretch_form >= kStretchFormJcc && e.stretch_form <= kStretchFormJmp) {
        jump_to = (next + e.displacement) & e.address_mask;
        if (jump_to > cpu.seg[SEG_CS].limit) return false;
    }
    // (The remembered charge is of the same instruction: every fill of the
    // slot by the Pentium loop starts the facts afresh. It keeps the form
    // its key was made for.)
    if (m.form != e.stretch_form) m.key = PentiumStretchFacts::kNoKey;
    m.form = e.stretch_form;
    m.rm = e.rm & 7;
    m.reg = e.reg & 7;
    m.next_at[0] = next;
    m.next_at[1] = jump_to;
    m.stamp = stamp;
    return true;
}

// Whether the stretch runs an instruction of this form in line (the
// register ALU forms, INC/DEC of a register and the short jumps).
constexpr bool PentiumFormInLine(uint8_t form) { return form >= kStretchFormAlu16 && form <= kStretchFormJmp; }

// A two-operand operation from the ModRM register to the ModRM register
// operand, with the registers the stretch's facts hold (the handler of that
// form, CachedAluRegisters). Returns the new EFLAGS.
template <unsigned Op, unsigned Bytes>
inline __attribute__((always_inline)) uint32_t PentiumAluRegisters(uint32_t* regs, const PentiumStretchFacts& m,
                                                                   uint32_t flags) {
    using namespace interp;
    constexpr uint32_t kMask = Bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    uint32_t& d = regs[m.rm];
    const AluOut o = HostAluOp<Op, Bytes>(d & kMask, regs[m.reg] & kMask, flags & kFlagCf);
    if (Op != kCmp) d = (d & ~kMask) | (o.result & kMask);
    return MergeStatus(flags, o.flags);
}

// INC or DEC of a register, which keep CF (the handler of that form,
// CachedIncDecRegister). Returns the new EFLAGS.
template <bool Inc, unsigned Bytes>
inline __attribute__((always_inline)) uint32_t PentiumIncDecRegister(uint32_t* regs, const PentiumStretchFacts& m,
                                                                     uint32_t flags) {
    using namespace interp;
    constexpr uint32_t kMask = Bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    constexpr uint32_t keep = kStatusFlags & ~kFlagCf;
    uint32_t& d = regs[m.reg];
    const AluOut o = HostAluOp < Inc ? kAdd : kSub, Bytes > (d & kMask, 1, 0);
    d = (d & ~kMask) | (o.result & kMask);
    return (flags & ~keep) | (o.flags & keep);
}

// The pairing, interlock and misprediction charge of entry e after the
// pairing record and interlock mask in state (PairState), by the rules of
// PentiumCachedCycles, remembered in m for both ways a branch may go. The
// key of facts the stretch's common path does not take (special facts, or
// a form not run in line) carries kGeneralKey, so that path's one compare
// sends them to the general one.
__attribute__((noinline)) void PairPentiumStretchEntry(const DecodeCacheEntry& e, PentiumStretchFacts& m,
                                                       uint32_t state) {
    const uint32_t interlock = state >> 24;
    uint32_t v;
    const uint32_t h =
        PentiumPairWith(state & 0xFFFFFF, e.pairing_value, e.written_pair, e.pentium_cycles, e.used_mask, &v);
    const uint32_t charge = e.prefix_cycles + v + ((interlock & e.pair_address_mask) ? 1 : 0);
    // Statically predicted taken when backward (pentium_branch 2).
    const uint32_t mispredict = (h & 0x40) ? 4 : 3;
    m.step[0] = uint16_t(charge + (e.pentium_branch == 2 ? mispredict : 0));
    m.step[1] = uint16_t(charge + (e.pentium_branch == 1 ? mispredict : 0));
    m.out = PentiumStretchFacts::PairState(h & ~0x40u, uint8_t(e.written_mask | ((h & 0x40) ? interlock : 0)));
    m.key = state | ((m.special || !PentiumFormInLine(m.form)) ? PentiumStretchFacts::kGeneralKey : 0);
}

// The Pentium loop's cached instructions, charged as PentiumCachedCycles
// charges them, with the run's state in locals: EIP, EFLAGS, cycles and
// count, the pairing record and interlock mask (together, PairState) and
// the memory-wait fraction. Each entry keeps its last pairing charge keyed
// on the state before it, so the common path neither pairs nor reads the
// entry's register masks. It returns at the first instruction it does not
// take, which the loop's general path then runs.
//
// An entry's key and bytes are checked once per stretch (its stamp records
// it) and again only after an instruction that writes where they lie. Each
// checked instruction links to the one that followed it each way (in
// sequence, or where it jumped), so a loop goes from one to the next
// without hashing its address or looking at the tags; a link counts only
// under the mark it was made with. A taken short jump leaves the component
// count of its target in the processor, as its handler does; the count
// depends on the code alone, so it is worked out only for the last jump
// before a write or the stretch's end.
//
// The common path (instructions run in line whose charge is remembered for
// the state before them, reached by links) calls nothing and reads only
// the facts beside the entries, so the run's state stays in host registers
// there; everything else goes through the general path and comes back.
//
// Entered with the pairing record below bit 24 and the fraction below one
// cycle; both stay so.
__attribute__((noinline)) void RunPentiumStretch(Cpu& cpu, const CpuTiming& t, FetchStretch& s, uint64_t start,
                                                 uint32_t target, uint64_t size_key) {
    // The common path's forms, by DecodeStretchForm (a key without
    // kGeneralKey is only made for these).
    static_assert(kStretchFormAlu16 == 1 && kStretchFormAlu32 == 9 && kStretchFormIncDec16 == 17 &&
                  kStretchFormIncDec32 == 19 && kStretchFormJcc == 21 && kStretchFormJmp == 37);
    static const void* const kForm[] = {
        &&general,  // (kStretchFormCall)
        &&add16,   &&or16,  &&adc16, &&sbb16, &&and16, &&sub16, &&xor16, &&cmp16, &&add32, &&or32,
        &&adc32,   &&sbb32, &&and32, &&sub32, &&xor32, &&cmp32, &&inc16, &&dec16, &&inc32, &&dec32,
        &&jcc0,    &&jcc1,  &&jcc2,  &&jcc3,  &&jcc4,  &&jcc5,  &&jcc6,  &&jcc7,  &&jcc8,  &&jcc9,
        &&jcc10,   &&jcc11, &&jcc12, &&jcc13, &&jcc14, &&jcc15, &&jmp,
        &&general,  // (kStretchFormTransfer)
        &&general,  // (kStretchFormOpensShadow)
    };
    static_assert(kStretchFormTransfer == 38 && kStretchFormOpensShadow == 39);
    const uint32_t* const tags = cpu.decode_cache_tags.data();
    DecodeCacheEntry* const cache = cpu.decode_cache.data();
    PentiumStretchFacts* const facts = cpu.decode_cache_pentium.data();
    uint32_t* const regs = cpu.regs;
    const uint32_t cs_base = cpu.seg[SEG_CS].base;
    const uint32_t memory_wait = t.pentium_memory_wait;
    const uint64_t limit = target > start ? target - start : 0;
    const uint8_t* const window = cpu.fetch.base;
    const uint8_t* const window_end = window + cpu.fetch.length;
    uint32_t stamp = NextPentiumStretchStamp(cpu);
    uint32_t at = s.at;
    uint32_t flags = s.flags;
    // The cycles left before the target (the run's cycles are limit - left).
    int64_t left = int64_t(limit - s.cycles);
    uint32_t count = s.count;
    // (Wide, as the key it is compared with.)
    uint64_t state = PentiumStretchFacts::PairState(cpu.pairing_state, cpu.interlock_mask);
    uint32_t fraction = cpu.pentium_cycle_fraction;
    // The last taken jump whose target's component count is still owed.
    PentiumStretchFacts* jumped = nullptr;
    // The charge of the last instruction run, when the stretch ends (the
    // cycles before it are where slice_cycles is left).
    uint64_t step = 0;
    // Which way the last instruction went: 1 when a conditional short jump
    // or the short JMP jumped (they count apart; any other form costs the
    // same either way).
    uint32_t way = 0;
    // The entry beside facts f.
    const auto entry_of = [&](const PentiumStretchFacts* f) -> DecodeCacheEntry& { return cache[f - facts]; };
    // The checked facts of the instruction at EIP eip, or null where the
    // stretch ends.
    const auto find = [&](uint32_t eip) __attribute__((always_inline))->PentiumStretchFacts* {
        const uint32_t linear = cs_base + eip;
        const uint32_t slot = DecodeCacheSlot(linear);
        if (tags[slot] != linear) return nullptr;
        PentiumStretchFacts& f = facts[slot];
        if (f.stamp != stamp && !CheckPentiumStretchEntry(cpu, cache[slot], f, eip, linear, size_key, stamp))
            return nullptr;
        return &f;
    };
    PentiumStretchFacts* m = nullptr;
    if (left <= 0) goto out;
    m = find(at);
    if (!m) goto out;

next:
    if (__builtin_expect(m->key != state, 0)) goto general;
    goto* kForm[m->form];
add16:
    flags = PentiumAluRegisters<0, 2>(regs, *m, flags);
    goto went_on;
or16:
    flags = PentiumAluRegisters<1, 2>(regs, *m, flags);
    goto went_on;
adc16:
    flags = PentiumAluRegisters<2, 2>(regs, *m, flags);
    goto went_on;
sbb16:
    flags = PentiumAluRegisters<3, 2>(regs, *m, flags);
    goto went_on;
and16:
    flags = PentiumAluRegisters<4, 2>(regs, *m, flags);
    goto went_on;
sub16:
    flags = PentiumAluRegisters<5, 2>(regs, *m, flags);
    goto went_on;
xor16:
    flags = PentiumAluRegisters<6, 2>(regs, *m, flags);
    goto went_on;
cmp16:
    flags = PentiumAluRegisters<7, 2>(regs, *m, flags);
    goto went_on;
add32:
    flags = PentiumAluRegisters<0, 4>(regs, *m, flags);
    goto went_on;
or32:
    flags = PentiumAluRegisters<1, 4>(regs, *m, flags);
    goto went_on;
adc32:
    flags = PentiumAluRegisters<2, 4>(regs, *m, flags);
    goto went_on;
sbb32:
    flags = PentiumAluRegisters<3, 4>(regs, *m, flags);
    goto went_on;
and32:
    flags = PentiumAluRegisters<4, 4>(regs, *m, flags);
    goto went_on;
sub32:
    flags = PentiumAluRegisters<5, 4>(regs, *m, flags);
    goto went_on;
xor32:
    flags = PentiumAluRegisters<6, 4>(regs, *m, flags);
    goto went_on;
cmp32:
    flags = PentiumAluRegisters<7, 4>(regs, *m, flags);
    goto went_on;
inc16:
    flags = PentiumIncDecRegister<true, 2>(regs, *m, flags);
    goto went_on;
dec16:
    flags = PentiumIncDecRegister<false, 2>(regs, *m, flags);
    goto went_on;
inc32:
    flags = PentiumIncDecRegister<true, 4>(regs, *m, flags);
    goto went_on;
dec32:
    flags = PentiumIncDecRegister<false, 4>(regs, *m, flags);
    goto went_on;
jcc0:
    way = interp::EvalCondition(0, flags);
    goto branched;
jcc1:
    way = interp::EvalCondition(1, flags);
    goto branched;
jcc2:
    way = interp::EvalCondition(2, flags);
    goto branched;
jcc3:
    way = interp::EvalCondition(3, flags);
    goto branched;
jcc4:
    way = interp::EvalCondition(4, flags);
    goto branched;
jcc5:
    way = interp::EvalCondition(5, flags);
    goto branched;
jcc6:
    way = interp::EvalCondition(6, flags);
    goto branched;
jcc7:
    way = interp::EvalCondition(7, flags);
    goto branched;
jcc8:
    way = interp::EvalCondition(8, flags);
    goto branched;
jcc9:
    way = interp::EvalCondition(9, flags);
    goto branched;
jcc10:
    way = interp::EvalCondition(10, flags);
    goto branched;
jcc11:
    way = interp::EvalCondition(11, flags);
    goto branched;
jcc12:
    way = interp::EvalCondition(12, flags);
    goto branched;
jcc13:
    way = interp::EvalCondition(13, flags);
    goto branched;
jcc14:
    way = interp::EvalCondition(14, flags);
    goto branched;
jcc15:
    way = interp::EvalCondition(15, flags);
    goto branched;
jmp:
    // (The check kept a target past the CS limit out.)
    way = 1;
branched:
    if (way) {
        jumped = m;
        state = m->out;
        left -= m->step[1];
        count += 1;
        if (__builtin_expect(left <= 0, 0)) goto left_none;
        if (__builtin_expect(m->link_stamp[1] != stamp, 0)) goto unlinked;
        m = m->next[1];
        goto next;
    }
went_on:
    state = m->out;
    left -= m->step[0];
    count += 1;
    if (__builtin_expect(left <= 0, 0)) {
        way = 0;
        goto left_none;
    }
    if (__builtin_expect(m->link_stamp[0] != stamp, 0)) {
        way = 0;
        goto unlinked;
    }
    m = m->next[0];
    goto next;
left_none:
    step = m->step[way];
    at = m->next_at[way];
    goto out;
unlinked:
    step = m->step[way];
    goto relink;

general:
    // Facts whose remembered charge is for another state, or which the
    // common path does not take.
    {
        DecodeCacheEntry& e = entry_of(m);
        if ((m->key & ~PentiumStretchFacts::kGeneralKey) != state) {
            PairPentiumStretchEntry(e, *m, uint32_t(state));
            if (m->key == state) goto next;
        }
        const uint32_t special = m->special;
        at = m->next_at[0] - e.length;
        // (Facts of a form run in line have no special facts.)
        if (PentiumFormInLine(m->form)) goto out;
        bool renew = false;
        if (special & PentiumStretchFacts::kWrites) {
            if (jumped) {
                CachedJumpComponents(cpu, entry_of(jumped), jumped->next_at[1]);
                jumped = nullptr;
            }
            // The checked entries' bytes lie in the fetch window: a write
            // elsewhere (the handler writes through the same host address,
            // at most four bytes) leaves them as they are.
            const uint8_t* w = interp::FastWriteAddress(cpu, e.segment, DecodeCacheOffset(cpu, e), 4);
            renew = !w || (w < window_end && w + 4 > window);
        }
        cpu.slice_cycles = uint32_t(start + limit - uint64_t(left));
        const CachedStep r = e.run(cpu, e, at, flags);
        if (!r.Cycles()) {
            s.refused = 1;
            goto out;
        }
        // CALL and RET leave their own target's count, which a short jump
        // before them no longer owes.
        if (e.stretch_form == kStretchFormTransfer) jumped = nullptr;
        // The handlers run here are no short jumps: they cost the same
        // either way.
        flags = uint32_t(r.eflags);
        way = 0;
        step = m->step[0];
        state = m->out;
        if (e.memory_accesses) {
            const uint32_t o = e.memory_accesses * memory_wait + fraction;
            fraction = o & 0xFF;
            step += o >> 8;
        }
        left -= int64_t(step);
        count += 1;
        // A write there may have changed any instruction's bytes (the links
        // made before it no longer count).
        if (renew) stamp = NextPentiumStretchStamp(cpu);
        // The next instruction runs in the shadow, on the ordinary path.
        if (e.stretch_form == kStretchFormOpensShadow) {
            at = r.Next();
            goto out;
        }
        if (r.Next() != m->next_at[0]) {
            // A form that went elsewhere: the next instruction is looked up
            // there, without a link.
            at = r.Next();
            if (left <= 0) goto out;
            m = find(at);
            if (!m) goto out;
            goto next;
        }
        if (left <= 0) {
            at = m->next_at[0];
            goto out;
        }
        if (m->link_stamp[0] == stamp) {
            m = m->next[0];
            goto next;
        }
    }

relink:
    // The next instruction looked up and linked.
    at = m->next_at[way];
    {
        PentiumStretchFacts* const n = find(at);
        if (!n) goto out;
        m->next[way] = n;
        m->link_stamp[way] = stamp;
        m = n;
    }
    goto next;

out:
    if (jumped) CachedJumpComponents(cpu, entry_of(jumped), jumped->next_at[1]);
    cpu.pairing_state = state & 0xFFFFFF;
    cpu.interlock_mask = uint8_t(state >> 24);
    cpu.pentium_cycle_fraction = fraction;
    const uint64_t cycles = limit - uint64_t(left);
    if (count != s.count) {
        cpu.eip = at;
        cpu.slice_cycles = uint32_t(start + cycles - step);
    }
    s = FetchStretch{at, flags, cycles, count, s.refused};
}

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
// to take.
__attribute__((noinline)) void RunCachedCodeStretch(Cpu& cpu, CpuTiming& t, FetchStretch& s, uint64_t start,
                                                    uint32_t target, uint64_t size_key, Dynarec* blocks) {
    const uint32_t* const tags = cpu.decode_cache_tags.data();
    DecodeCacheEntry* const cache = cpu.decode_cache.data();
    DecodeTimingFacts* const facts = cpu.decode_cache_timing.data();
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
            if ((e.key & ~kDecodeKeyPentium) != (size_key | linear) || uint64_t(off) + 8 > cpu.fetch.length) break;
            uint64_t bytes;
            std::memcpy(&bytes, cpu.fetch.base + off, 8);
            if ((bytes ^ e.bytes) & e.byte_mask) break;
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
            }
            const uint32_t last = (linear + e.length - 1) >> 4;
            if (last != line && cpu.cache_tags[last & line_mask] != last) {
                cpu.cache_tags[last & line_mask] = last;
                wait += line_fill;
            }
        }
        // (CALL and RET jump as well.)
        if (cls == 13 || (cls == 14 && taken) || cls == 11 || cls == 12) {
            step += wait >> 16;
            wait &= 0xFFFF;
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
            if (!w || (w + 4 > cpu.fetch.base && w < cpu.fetch.base + cpu.fetch.length)) stamp = NextStretchStamp(cpu);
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

}  // namespace

template <int Loop>
StepResult& Cpu::RunLoop(StepResult& result, uint32_t target, BusAccessContext* context, bool stop_for_interrupts) {
    result = StepResult();
    bus_context = context;
    if (memory_bus && memory_bus->map_generation != bus_map_generation) SyncMemoryMap();
    UpdateSlowAccess();
    UpdateSlowPathFlag();
    const uint32_t start = context ? context->start_cycles : 0;
    [[maybe_unused]] CpuTiming* const t = timing;
    // The run's cycles, count and completion live in locals on the fast path:
    // kept in the result they would go back to memory around every handler
    // call. The result takes them before StepChecked and when the loop ends.
    uint64_t cycles = 0;
    uint32_t count = 0;
    uint8_t completed = 1;
    const uint8_t no_recheck = 0;
    const uint8_t* const recheck = context ? &context->recheck : &no_recheck;
    // Every loop runs the hot instruction forms from the decoded-instruction
    // cache. The basic and Pentium loops charge them from the entry; the 386
    // and 486 loops hand the entry's decoded form back to their ordinary
    // timing models, so a cached instruction costs what it costs uncached.
    // kWaits: loops whose time includes the bus model's whole waiting cycles.
    constexpr bool kWaits = Loop == kLoopBusTimed || Loop == kLoopFullyTimed;
    constexpr bool kSharedTiming = Loop == kLoopBusTimed || Loop == kLoopCycleTimed || Loop == kLoopFullyTimed;
    DecodeCacheEntry* cache = nullptr;
    uint32_t* seen = nullptr;
    DecodeTimingFacts* timing_facts = nullptr;
    const uint32_t* tags = nullptr;
    uint32_t hits = 0;
    if (!decode_cache_off) {
        if (decode_cache.size() != kDecodeCacheSize) decode_cache.assign(kDecodeCacheSize, DecodeCacheEntry());
        if (decode_cache_seen.size() != kDecodeCacheSize) decode_cache_seen.assign(kDecodeCacheSize, 0xFFFFFFFFu);
        if (decode_cache_timing.size() != kDecodeCacheSize)
            decode_cache_timing.assign(kDecodeCacheSize, DecodeTimingFacts());
        if (decode_cache_pentium.size() != kDecodeCacheSize)
            decode_cache_pentium.assign(kDecodeCacheSize, PentiumStretchFacts());
        if (timed_loop_passes.size() != TimedLoopPass::kSlots + 1)
            timed_loop_passes.assign(TimedLoopPass::kSlots + 1, TimedLoopPass());
        if (decode_cache_tags.size() != kDecodeCacheSize) {
            decode_cache_tags.assign(kDecodeCacheSize, 0xFFFFFFFFu);
            for (uint32_t i = 0; i < kDecodeCacheSize; ++i)
                if (decode_cache[i].key) decode_cache_tags[i] = uint32_t(decode_cache[i].key);
        }
        tags = decode_cache_tags.data();
        cache = decode_cache.data();
        seen = decode_cache_seen.data();
        timing_facts = decode_cache_timing.data();
    }
    // The kind of timing facts with which the 386 and 486 loops charge a
    // cached instruction themselves (DecodeTimingFacts::kind).
    [[maybe_unused]] constexpr uint8_t kFactsNeeded = Loop == kLoopBusTimed ? 1 : 2;

    // Compiled blocks run where they exist; positions reached by a control
    // transfer are counted toward compiling one. A timed loop needs its
    // timing model to charge them.
    const bool exec_stop = debug_state.exec_stop_armed != 0;
    Dynarec* const blocks = dynarec && dynarec->enabled && (Loop == kLoopBasic || t) ? dynarec : nullptr;
    bool block_start = true;

    while (uint64_t(start) + cycles < target) {
        // The first instruction was checked by the debugger before this run.
        if (exec_stop && count != 0 && !rep.pending && ExecFilterBit(seg[SEG_CS].base + eip) &&
            ExecBreakpointCovers(seg[SEG_CS].base + eip)) {
            debug_state.exec_stop_hit = 1;
            result.stopped = 1;
            break;
        }
        if (run_slow_path || rep.pending || (eflags & (EFLAGS_RF | EFLAGS_TF))) {
            result.cycles = cycles;
            result.instructions = count;
            result.completed = completed;
            const bool go_on = StepChecked(result, target, stop_for_interrupts);
            cycles = result.cycles;
            count = result.instructions;
            completed = result.completed;
            if (!go_on) break;
            if (*recheck) {
                result.stopped = 1;
                break;
            }
            continue;
        }
        bool refill = true;
        bool interpret_next = false;
        // Blocks are looked for where control arrived by a transfer (or a
        // block ended), the only places they are made: a position reached in
        // sequence costs nothing here. A block starts at EIP and holds at most
        // kMaxBlockBytes of code; it may jump back to its start. It runs only
        // when no execute breakpoint lies in those bytes.
        if (blocks && block_start && cache && !debug_state.disasm_on_execute && shadow_count == 0 && !*recheck &&
            !(stop_for_interrupts && (eflags & EFLAGS_IF)) &&
            !(exec_stop && ExecBreakpointInBlockReach(*this, seg[SEG_CS].base + eip))) {
            // The conditions of a stretch of cached instructions below: a
            // block stands for such a stretch.
            bool ready = true;
            if constexpr (Loop == kLoopPentiumTimed) ready = !(t->carried_cycles | t->extra_cycles);
            if (ready && blocks->Ready(*this, true)) {
                DynarecRunRecord run;
                run.eip = eip;
                run.eflags = eflags;
                run.limit = target - (uint64_t(start) + cycles);
                run.slice_base = uint32_t(uint64_t(start) + cycles);
                // Linked blocks follow one another without coming back here
                // while this loop's checks above would let them in.
                run.chain = !exec_stop;
                run.stop_for_interrupts = stop_for_interrupts;
                if constexpr (kSharedTiming) step_exception = 0;
                if (blocks->RunBlock(*this, run, true, RunLoopKind(Loop))) {
                    eip = run.eip;
                    eflags = run.eflags;
                    cycles += run.cycles;
                    count += run.count;
                    compiled_instructions_run += run.count;
                    if (run.count) completed = 1;
                    block_start = true;
                    if (run.exit_word == Dynarec::kExitAfterStep) {
                        // The block's last instruction went through the
                        // ordinary dispatch: what follows it there follows.
                        completed = step_completed;
                        if (run.report_exception) ReportException(result);
                        if (step_stop || *recheck || halted || shutdown) {
                            if (step_exception) ReportException(result);
                            result.stopped = 1;
                            break;
                        }
                        if (stop_for_interrupts && (eflags & EFLAGS_IF) && shadow_kind == 0) break;
                        continue;
                    }
                    if (run.exit_word != Dynarec::kExitNotRun) continue;
                    // The instruction at EIP is the ordinary dispatch's, as
                    // when a cached handler leaves it.
                    refill = false;
                    interpret_next = true;
                }
            }
        }
        if (!interpret_next) {
            // A stretch of cached instructions. None of them can change what
            // the checks above and below look at (the slow-path flags, RF/TF,
            // IF, the interrupt shadow, halt, the recheck flag, CS or the
            // fetch window), so they are made once for the whole stretch;
            // with interrupts waiting and IF set, inside an interrupt shadow
            // or with the recheck flag already raised, the ordinary path
            // takes every instruction.
            // On real code most of the fully timed loop's attempts find no
            // entry at EIP (the ordinary path took the instruction before and
            // takes this one too): the tag is looked at before the set-up.
            if (cache &&
                (Loop != kLoopFullyTimed || tags[DecodeCacheSlot(seg[SEG_CS].base + eip)] == seg[SEG_CS].base + eip) &&
                !debug_state.disasm_on_execute && shadow_count == 0 && !*recheck &&
                !(stop_for_interrupts && (eflags & EFLAGS_IF))) {
                bool ready = true;
                if constexpr (Loop == kLoopPentiumTimed) {
                    ready = !t || !(t->carried_cycles | t->extra_cycles);
                    // Most code has no entry: without one for the first
                    // instruction nothing is set up (the cached path would
                    // end before it).
                    const uint32_t first = seg[SEG_CS].base + eip;
                    ready = ready && tags[DecodeCacheSlot(first)] == first;
                }
                if (ready) {
                    const uint32_t cs_base = seg[SEG_CS].base;
                    const uint8_t* const window = fetch.base;
                    const uint32_t window_start = fetch.start;
                    const uint64_t window_length = fetch.length;
                    const uint64_t size_key = DecodeCacheKey(0, default_size);
                    // The Pentium loop (with its timing) needs the entry's pairing facts.
                    uint64_t key_mask = ~kDecodeKeyPentium;
                    if constexpr (Loop == kLoopPentiumTimed) {
                        if (t) key_mask = ~0ull;
                    }
                    const uint64_t want_pentium = key_mask & kDecodeKeyPentium;
                    const uint32_t count_before = count;
                    uint32_t at = eip;
                    uint32_t flags = eflags;
                    if constexpr (kSharedTiming) {
                        step_exception = 0;
                        // What the pipeline record would hold for any of the
                        // stretch's instructions.
                        if (t) {
                            t->rep_resumed = 0;
                            t->extra_cycles = 0;
                            t->protected_mode = mode == CPU_MODE_PROTECTED;
                        }
                    }
                    // The stamp under which the fully timed loop reuses the
                    // code-fetch charges of instructions without data
                    // accesses (0: not with paging on, where a page's
                    // physical address may change under the same linear one).
                    [[maybe_unused]] uint32_t fetch_generation = 0;
                    if constexpr (Loop == kLoopFullyTimed) {
                        // Only while RAM code goes through the prefetch queue
                        // (the modelled cache is off): with the cache on, the
                        // charge is a few line checks and nothing to keep.
                        if (t && !(cr0 & CR0_PG) && t->active_timing.fetch_cycles_per_byte[PAGE_KIND_DRAM])
                            fetch_generation =
                                t->FetchMemoGeneration(memory_bus ? memory_bus->map_generation : bus_map_generation);
                    }
                    // The fully timed loop runs what it can of the stretch
                    // in RunTimedStretch. With the debugger's execute filter
                    // armed it stops before an instruction a breakpoint
                    // covers, which is left to the check below; it is not
                    // entered at one (but for the stretch's first, which was
                    // checked before).
                    [[maybe_unused]] const bool timed_stretch = Loop == kLoopFullyTimed && t;
                    if constexpr (Loop == kLoopPentiumTimed) {
                        // The Pentium loop runs what it can in RunPentiumStretch
                        // (not with the debugger's execute breakpoints armed, nor
                        // with compiled blocks: there its stretches are short,
                        // ending at every transfer to a block, and each checks
                        // its entries afresh, which costs more than the loop's
                        // own path), the rest below.
                        // Only where an entry is (most code is not cached), and
                        // where the last stretch from the same entry was not
                        // short: a stretch costs a call and the checks of its
                        // entries, which a short one does not earn back. After
                        // a short one the entry waits a few arrivals before it
                        // tries again.
                        const uint32_t first = cs_base + at;
                        const uint32_t first_slot = DecodeCacheSlot(first);
                        if (t && !blocks && !exec_stop && tags[first_slot] == first && pairing_state < (1u << 24) &&
                            pentium_cycle_fraction < 0x100) {
                            PentiumStretchFacts& f = decode_cache_pentium[first_slot];
                            if (f.short_wait) {
                                --f.short_wait;
                            } else {
                                FetchStretch ps{at, flags, cycles, count};
                                RunPentiumStretch(*this, *t, ps, start, target, size_key);
                                // So is one that a handler ended after a few
                                // instructions: a loop whose memory operand
                                // leaves the TLB on every pass comes back
                                // there each time, and the checks of the
                                // entries before it cost more than they save.
                                const uint32_t ran = ps.count - count;
                                if (ran < PentiumStretchFacts::kShortStretch ||
                                    (ps.refused && ran < kShortRefusedStretch))
                                    f.short_wait = PentiumStretchFacts::kShortWait;
                                at = ps.at;
                                flags = ps.flags;
                                cycles = ps.cycles;
                                count = ps.count;
                            }
                        }
                    }
                    // On code the modelled cache holds (paging off, no
                    // execute breakpoints), RunCachedCodeStretch.
                    [[maybe_unused]] bool cached_code = false;
                    if constexpr (Loop == kLoopFullyTimed)
                        cached_code = timed_stretch && !exec_stop && !(cr0 & CR0_PG) &&
                                      t->active_timing.fetch_cycles_per_byte[PAGE_KIND_DRAM] == 0;
                    while (true) {
                        if constexpr (Loop == kLoopPentiumTimed) {
                            // (RunPentiumStretch ends after a segment load
                            // that opens the interrupt shadow.)
                            if (uint64_t(start) + cycles >= target || shadow_count) break;
                        }
                        if constexpr (Loop == kLoopFullyTimed) {
                            if (cached_code && timing_facts[DecodeCacheSlot(cs_base + at)].kind >= 2) {
                                FetchStretch fs{at, flags, cycles, count};
                                RunCachedCodeStretch(*this, *t, fs, start, target, size_key, blocks);
                                if (fs.count != count) {
                                    at = fs.at;
                                    flags = fs.flags;
                                    cycles = fs.cycles;
                                    count = fs.count;
                                    if (uint64_t(start) + cycles >= target) break;
                                    if (fs.at_block) {
                                        block_start = true;
                                        break;
                                    }
                                }
                            }
                            // Entered where the next instruction's code-fetch
                            // charge is remembered, on code the modelled cache
                            // does not hold: there runs are long and the
                            // charge the dearest. Elsewhere (short runs on
                            // cached code) the call would cost more than it
                            // saves. After an instruction this general stretch
                            // took, the next may start such a run again.
                            if (timed_stretch && fetch_generation &&
                                timing_facts[DecodeCacheSlot(cs_base + at)].fetch_generation == fetch_generation &&
                                !(exec_stop && count != count_before && ExecFilterBit(cs_base + at) &&
                                  ExecBreakpointCovers(cs_base + at))) {
                                FetchStretch fs{at, flags, cycles, count};
                                if (exec_stop)
                                    RunTimedStretch<true>(*this, *t, fs, start, target, fetch_generation, size_key,
                                                          blocks);
                                else
                                    RunTimedStretch<false>(*this, *t, fs, start, target, fetch_generation, size_key,
                                                           blocks);
                                if (fs.count != count) {
                                    at = fs.at;
                                    flags = fs.flags;
                                    cycles = fs.cycles;
                                    count = fs.count;
                                    if (uint64_t(start) + cycles >= target) break;
                                    if (fs.at_block) {
                                        block_start = true;
                                        break;
                                    }
                                }
                            }
                        }
                        if constexpr (kWaits) {
                            if (uint64_t(start) + cycles + (timing_state.wait_accumulator >> 16) >= target) break;
                        }
                        const uint32_t linear = cs_base + at;
                        if (exec_stop && count != count_before && ExecFilterBit(linear) && ExecBreakpointCovers(linear))
                            break;
                        const uint32_t slot = DecodeCacheSlot(linear);
                        if (tags[slot] != linear) break;
                        DecodeCacheEntry& e = cache[slot];
                        const uint32_t off = at - window_start;
                        if ((e.key & key_mask) != (size_key | linear | want_pentium) ||
                            uint64_t(off) + 8 > window_length)
                            break;
                        uint64_t bytes;
                        std::memcpy(&bytes, window + off, 8);
                        if ((bytes ^ e.bytes) & e.byte_mask) break;
                        uint64_t now = uint64_t(start) + cycles;
                        if constexpr (kWaits) now += timing_state.wait_accumulator >> 16;
                        slice_cycles = uint32_t(now);
                        if constexpr (kSharedTiming) {
                            if (t && timing_facts[slot].kind >= kFactsNeeded) {
                                // Charged from the slot's facts, as the
                                // ordinary timing models would charge it.
                                const DecodeTimingFacts& d = timing_facts[slot];
                                const uint32_t offset = DecodeCacheOffset(*this, e);
                                const CachedStep r = e.run(*this, e, at, flags);
                                if (!r.Cycles()) {
                                    refill = false;
                                    break;
                                }
                                // A conditional short jump counts 3 when not taken, at least 7 when taken.
                                const bool taken = r.Cycles() > 3;
                                const uint32_t data_linear = seg[e.segment < 6 ? e.segment : SEG_DS].base + offset;
                                uint64_t step = r.Cycles();
                                if constexpr (Loop != kLoopBusTimed) {
                                    const uint32_t base = (d.kind == 3 && taken) ? d.taken : d.base;
                                    const uint32_t interlock = (interlock_mask & d.address_mask) ? 1 : 0;
                                    const uint32_t misalign =
                                        (d.misalign && (data_linear & (d.access_width - 1u))) ? d.misalign : 0;
                                    interlock_mask = d.written;
                                    step = uint64_t(interlock) + misalign + base;
                                    t->execution_cycles = base;
                                }
                                if constexpr (kWaits) {
                                    eip = r.Next();
                                    step_cycles = step;
                                    if (Loop == kLoopFullyTimed && fetch_generation &&
                                        (d.access_class == 0 || d.access_class == 13 || d.access_class == 14))
                                        t->ChargeFetchRemembered(*this, timing_facts[slot], fetch_generation,
                                                                 cs_base + at, e.length, taken);
                                    else
                                        t->ChargeKnownAccesses(*this, d.access_class, d.access_width, data_linear,
                                                               cs_base + at, e.length, taken, Loop == kLoopFullyTimed);
                                    step = step_cycles;
                                }
                                const uint32_t fall_through = at + e.length;
                                at = r.Next();
                                flags = uint32_t(r.eflags);
                                cycles += step;
                                count += 1;
                                if (uint64_t(start) + cycles >= target) break;
                                // The next instruction runs in the shadow, on the ordinary path.
                                if (e.stretch_form == kStretchFormOpensShadow) break;
                                // A jump target is where a block may start.
                                if (blocks && at != fall_through) {
                                    block_start = true;
                                    break;
                                }
                                continue;
                            }
                        }
                        if constexpr (Loop == kLoopCycleTimed || Loop == kLoopFullyTimed) {
                            if (t) t->ResetPipeline(*this);
                        }
                        // The operand's address as decoded, before the instruction
                        // changes the registers that form it.
                        [[maybe_unused]] uint32_t operand_offset = 0;
                        if constexpr (kSharedTiming) operand_offset = DecodeCacheOffset(*this, e);
                        const CachedStep r = e.run(*this, e, at, flags);
                        if (!r.Cycles()) {
                            // The ordinary handler runs it; the entry stays as it is.
                            refill = false;
                            break;
                        }
                        uint64_t step = r.Cycles();
                        if constexpr (kSharedTiming) {
                            if (t) {
                                // The state the ordinary dispatch leaves for the timing models.
                                std::memcpy(&instr.operand_size, e.decoded, 16);
                                instr.address = at;
                                instr.next_address = at + e.length;
                                instr.effective_address = operand_offset;
                                instr_cs_base = cs_base;
                                timing_state.prefix_count = e.timing_prefixes;
                                eip = r.Next();
                                eflags = uint32_t(r.eflags);
                                step_cycles = step;
                                if constexpr (Loop == kLoopFullyTimed) {
                                    t->AccountAndChargeInstruction(*this);
                                } else if constexpr (Loop == kLoopCycleTimed) {
                                    t->AccountInstruction(*this);
                                } else {
                                    t->ChargeInstructionAccesses(*this, false);
                                }
                                step = step_cycles;
                            }
                        }
                        [[maybe_unused]] const uint32_t fall_through = at + e.length;
                        at = r.Next();
                        flags = uint32_t(r.eflags);
                        if constexpr (Loop == kLoopPentiumTimed) {
                            // A conditional short jump counts 3 when not taken, at least 7 when taken.
                            if (t) step = PentiumCachedCycles(*this, *t, e, r.Cycles() > 3);
                        }
                        cycles += step;
                        count += 1;
                        if (uint64_t(start) + cycles >= target) break;
                        // The next instruction runs in the shadow, on the ordinary path.
                        if (e.stretch_form == kStretchFormOpensShadow) break;
                        // A jump target is where a block may start.
                        if (blocks && at != fall_through && blocks->WantsJumpTarget(cs_base + at)) {
                            block_start = true;
                            break;
                        }
                    }
                    eip = at;
                    eflags = flags;
                    if (count != count_before) {
                        hits += count - count_before;
                        completed = 1;
                        continue;
                    }
                }
            }
        }
        uint64_t now = uint64_t(start) + cycles;
        if constexpr (Loop == kLoopBusTimed || Loop == kLoopFullyTimed) {
            now += timing_state.wait_accumulator >> 16;
            if (now >= target) break;
        }
        slice_cycles = uint32_t(now);
        if (debug_state.disasm_on_execute) debug_state.disasm_on_execute(*this, seg[SEG_CS], eip);

        const uint16_t saved_tr = tr.selector;
        step_cycles = 0;
        step_completed = 1;
        step_stop = 0;
        step_exception = 0;
        // The fast path never resumes a string instruction (those go through
        // StepChecked), so every charge here is of a fresh instruction.
        if constexpr (Loop == kLoopPentiumTimed || Loop == kLoopFullyTimed || Loop == kLoopCycleTimed) {
            if (t) t->ResetPipeline(*this);
        }
        uint64_t fill_bytes = 0;
        uint32_t fill_linear = 0;
        uint32_t fill_eip = 0;
        uint8_t fill_size = 0;
        const uint32_t fill_off = eip - fetch.start;
        if (cache && refill && uint64_t(fill_off) + 8 <= fetch.length) {
            std::memcpy(&fill_bytes, fetch.base + fill_off, 8);
            fill_linear = seg[SEG_CS].base + eip;
            fill_eip = eip;
            fill_size = default_size;
        }
        if (!ExecuteOne()) {
            CompleteStep(saved_tr);
        } else {
            if (fill_size && step_completed && !step_exception && instr.address == fill_eip && !instr.two_byte &&
                DecodeCacheableOpcode(instr.opcode)) {
                const uint32_t slot = DecodeCacheSlot(fill_linear);
                if (seen[slot] != fill_linear) {
                    seen[slot] = fill_linear;
                } else if (DecodeCacheEntry& e = cache[slot];
                           timing_facts[slot].filled_by != Loop ||
                           (e.key & ~kDecodeKeyPentium) != DecodeCacheKey(fill_linear, fill_size) ||
                           ((fill_bytes ^ e.bytes) & e.byte_mask)) {
                    // (An entry this loop filled for the same bytes is left as
                    // it is: the ordinary path took the instruction because the
                    // entry cannot run here or a stretch could not start, and
                    // a new fill would make the same entry.)
                    if (timing_facts[slot].filled_by == Loop &&
                        (e.key & ~kDecodeKeyPentium) == DecodeCacheKey(fill_linear, fill_size) &&
                        TakeNewImmediate(e, instr, fill_bytes)) {
                        // Only its constant changed: the rest of the entry stays.
                    } else if (FillDecodeCacheEntry(*this, e, fill_linear, fill_size, fill_bytes)) {
                        if constexpr (kSharedTiming) {
                            if (t)
                                FillDecodeTimingFacts(*t, *this, timing_facts[slot], Loop != kLoopBusTimed);
                            else
                                timing_facts[slot] = DecodeTimingFacts();
                        } else {
                            timing_facts[slot] = DecodeTimingFacts();
                            if (Loop == kLoopPentiumTimed && t) {
                                FillPentiumDecodeFacts(*t, *this, e);
                                PentiumStretchFacts& m = decode_cache_pentium[slot];
                                m = PentiumStretchFacts();
                                m.special = 0;
                                const uint8_t cls = CpuTiming::AccessClass(instr) & 0x3F;
                                // (PUSH, CALL and a store to a direct offset have no memory operand.)
                                if ((instr.memory_operand && cls != 1) || cls == 4 || cls == 9 || cls == 11)
                                    m.special |= PentiumStretchFacts::kWrites;
                                if (e.stretch_form == kStretchFormCall || e.stretch_form == kStretchFormTransfer)
                                    m.special |= PentiumStretchFacts::kCalls;
                                if (e.memory_accesses) m.special |= PentiumStretchFacts::kMemory;
                            }
                        }
                        timing_facts[slot].filled_by = uint8_t(Loop);
                        decode_cache_tags[slot] = fill_linear;
                    }
                }
            }
            if constexpr (Loop != kLoopBasic) {
                if (t && (step_completed || rep.pending)) {
                    if constexpr (Loop == kLoopPentiumTimed) {
                        t->AccountPentiumStep(*this);
                    } else if constexpr (Loop == kLoopFullyTimed) {
                        t->AccountAndChargeInstruction(*this);
                    } else if constexpr (Loop == kLoopCycleTimed) {
                        t->AccountInstruction(*this);
                    } else {
                        t->ChargeInstructionAccesses(*this, false);
                    }
                }
            }
        }
        CountDownShadow(*this);
        cycles += step_cycles;
        count += 1;
        completed = step_completed;
        block_start = eip != instr.next_address;

        if (step_stop || *recheck || halted || shutdown) {
            if (step_exception) ReportException(result);
            result.stopped = 1;
            break;
        }
        if (stop_for_interrupts && (eflags & EFLAGS_IF) && shadow_kind == 0) break;
    }
    result.cycles = cycles;
    result.instructions = count;
    result.completed = completed;

    if constexpr (Loop == kLoopBusTimed || Loop == kLoopFullyTimed) {
        result.cycles += timing_state.wait_accumulator >> 16;
        timing_state.wait_accumulator &= 0xFFFF;
    }
    decode_cache_hits += hits;
    result.instructions += skipped_instructions;
    skipped_instructions = 0;
    running = 0;
    poll_skip_enabled = 0;
    return result;
}

StepResult& Cpu::RunPentiumTimed(StepResult& r, uint32_t t, BusAccessContext* c, bool s) {
    return RunLoop<kLoopPentiumTimed>(r, t, c, s);
}
StepResult& Cpu::RunFullyTimed(StepResult& r, uint32_t t, BusAccessContext* c, bool s) {
    return RunLoop<kLoopFullyTimed>(r, t, c, s);
}
StepResult& Cpu::RunCycleTimed(StepResult& r, uint32_t t, BusAccessContext* c, bool s) {
    return RunLoop<kLoopCycleTimed>(r, t, c, s);
}
StepResult& Cpu::RunBusTimed(StepResult& r, uint32_t t, BusAccessContext* c, bool s) {
    return RunLoop<kLoopBusTimed>(r, t, c, s);
}
StepResult& Cpu::RunBasic(StepResult& r, uint32_t t, BusAccessContext* c, bool s) {
    return RunLoop<kLoopBasic>(r, t, c, s);
}

StepResult& Cpu::Run(StepResult& result, uint32_t target, BusAccessContext* context, bool stop_for_interrupts) {
    ++run_counter;
    run_target = target;
    running = 1;
    poll_skip_enabled = 1;
    ResumeIdleRecording(context);
    if (pentium_timing)
        RunPentiumTimed(result, target, context, stop_for_interrupts);
    else if (timing_state.cycle_tables && timing_state.bus_timing)
        RunFullyTimed(result, target, context, stop_for_interrupts);
    else if (timing_state.cycle_tables)
        RunCycleTimed(result, target, context, stop_for_interrupts);
    else if (timing_state.bus_timing)
        RunBusTimed(result, target, context, stop_for_interrupts);
    else
        RunBasic(result, target, context, stop_for_interrupts);
    instructions_run += result.instructions;
    return result;
}
