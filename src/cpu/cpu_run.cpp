// Step and run loops. The five run loops are one skeleton (Cpu::RunLoop)
// over the timing policies of run_loop_timing.h, so a disabled model costs
// nothing on the per-instruction path. Everything debug-related goes
// through StepChecked.
#include <cstddef>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_run_state.h"
#include "cpu/cpu_stretch.h"
#include "cpu/run_loop_timing.h"
#include "cpu/timing/cpu_timing.h"
#include "cpu/timing/cpu_timing_fetch_memo.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_string.h"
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

// The decoded-instruction cache and what the stretches keep per slot of it,
// allocated on the first run.
static void AllocateDecodeCache(CpuRunState& rs) {
    if (rs.decode_cache.size() != kDecodeCacheSize) rs.decode_cache.assign(kDecodeCacheSize, DecodeCacheEntry());
    if (rs.decode_cache_seen.size() != kDecodeCacheSize) rs.decode_cache_seen.assign(kDecodeCacheSize, 0xFFFFFFFFu);
    if (rs.decode_cache_timing.size() != kDecodeCacheSize)
        rs.decode_cache_timing.assign(kDecodeCacheSize, DecodeTimingFacts());
    if (rs.decode_cache_pentium.size() != kDecodeCacheSize)
        rs.decode_cache_pentium.assign(kDecodeCacheSize, PentiumStretchFacts());
    if (rs.timed_loop_passes.size() != TimedLoopPass::kSlots + 1)
        rs.timed_loop_passes.assign(TimedLoopPass::kSlots + 1, TimedLoopPass());
    if (rs.decode_cache_tags.size() != kDecodeCacheSize) {
        rs.decode_cache_tags.assign(kDecodeCacheSize, 0xFFFFFFFFu);
        for (uint32_t i = 0; i < kDecodeCacheSize; ++i)
            if (rs.decode_cache[i].key) rs.decode_cache_tags[i] = uint32_t(rs.decode_cache[i].key);
    }
}

// Answers whether the shadow ended with this instruction.
static inline bool CountDownShadow(Cpu& cpu) {
    if (cpu.shadow_count && cpu.step_completed) {
        if (--cpu.shadow_count == 0) {
            cpu.shadow_kind = 0;
            return true;
        }
    }
    return false;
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

// The decoded-instruction cache's fill after the ordinary dispatch ran the
// cacheable instruction at fill_linear from the bytes fill_bytes: an entry
// is filled when the same instruction comes back to its slot.
template <class P>
inline __attribute__((always_inline)) void FillFromDispatch(Cpu& cpu, CpuTiming* t, DecodeCacheEntry* cache,
                                                            uint32_t* seen, DecodeTimingFacts* timing_facts,
                                                            uint32_t fill_linear, uint8_t fill_size,
                                                            uint64_t fill_bytes) {
    const uint32_t slot = DecodeCacheSlot(fill_linear);
    if (seen[slot] != fill_linear) {
        seen[slot] = fill_linear;
    } else if (DecodeCacheEntry& e = cache[slot];
               timing_facts[slot].filled_by != P::kKind ||
               (e.key & ~kDecodeKeyPentium) != DecodeCacheKey(fill_linear, fill_size) ||
               ((fill_bytes ^ e.bytes) & e.byte_mask)) {
        // (An entry this loop filled for the same bytes is left as
        // it is: the ordinary path took the instruction because the
        // entry cannot run here or a stretch could not start, and
        // a new fill would make the same entry.)
        if (timing_facts[slot].filled_by == P::kKind &&
            (e.key & ~kDecodeKeyPentium) == DecodeCacheKey(fill_linear, fill_size) &&
            TakeNewImmediate(e, cpu.instr, fill_bytes)) {
            // Only its constant changed: the rest of the entry stays.
        } else if (FillDecodeCacheEntry(cpu, e, fill_linear, fill_size, fill_bytes)) {
            P::FillFacts(cpu, t, e, slot, timing_facts[slot]);
            timing_facts[slot].filled_by = uint8_t(P::kKind);
            cpu.run_state->decode_cache_tags[slot] = fill_linear;
        }
    }
}

}  // namespace

// The run loop's skeleton, one template over the timing policies
// (run_loop_timing.h): each hook is where a model's loop differs.
template <int Loop>
StepResult& Cpu::RunLoop(StepResult& result, uint32_t target, BusAccessContext* context, bool stop_for_interrupts) {
    using P = run_loop::LoopTiming<Loop>;
    using run_loop::StretchTurn;
    static_assert(P::kKind == Loop);
    result = StepResult();
    bus_context = context;
    if (memory_bus && memory_bus->map_generation != bus_map_generation) SyncMemoryMap();
    UpdateSlowAccess();
    UpdateSlowPathFlag();
    const uint32_t start = context ? context->start_cycles : 0;
    CpuTiming* const t = timing;
    // The run's cycles, count and completion live in locals on the fast path:
    // kept in the result they would go back to memory around every handler
    // call. The result takes them before StepChecked and when the loop ends.
    uint64_t cycles = 0;
    uint32_t count = 0;
    uint8_t completed = 1;
    const uint8_t no_recheck = 0;
    const uint8_t* const recheck = context ? &context->recheck : &no_recheck;
    // Every loop runs the hot instruction forms from the decoded-instruction
    // cache, charged as its policy says (P::RunCached).
    DecodeCacheEntry* cache = nullptr;
    uint32_t* seen = nullptr;
    DecodeTimingFacts* timing_facts = nullptr;
    const uint32_t* tags = nullptr;
    uint32_t hits = 0;
    if (!decode_cache_off) {
        AllocateDecodeCache(*run_state);
        tags = run_state->decode_cache_tags.data();
        cache = run_state->decode_cache.data();
        seen = run_state->decode_cache_seen.data();
        timing_facts = run_state->decode_cache_timing.data();
    }
    // Compiled blocks run where they exist; positions reached by a control
    // transfer are counted toward compiling one.
    const bool exec_stop = debug_state.exec_stop_armed != 0;
    Dynarec* const blocks = dynarec && dynarec->enabled && P::RunsBlocks(t) ? dynarec : nullptr;
    bool block_start = true;
    // A run that starts where the one before it stopped (a slice ended
    // there, no transfer in between) goes on in sequence: control did not
    // arrive there, and counted as an arrival it would at last make a block
    // at almost every instruction of a long-running loop. It counts for
    // less (Dynarec::resumed_arrival); a block made there runs.
    uint32_t arrival =
        blocks && blocks->run_end_linear == seg[SEG_CS].base + eip ? blocks->resumed_arrival : Dynarec::kArrival;
    // The step before ran an element of a repeated string instruction
    // already under way (dynarec_string.h: RunStringElementsInBulk).
    bool rep_resumed = false;
    // No block took the instruction under way: the step does.
    bool block_resume_refused = false;

    while (uint64_t(start) + cycles < target) {
        // The first instruction was checked by the debugger before this run.
        if (exec_stop && count != 0 && !rep.pending && ExecFilterBit(seg[SEG_CS].base + eip) &&
            ExecBreakpointCovers(seg[SEG_CS].base + eip)) {
            debug_state.exec_stop_hit = 1;
            result.stopped = 1;
            break;
        }
        // A repeated string instruction under way here (a slice ended in it,
        // or it started again after an interrupt with RF set for the rest of
        // it) goes on in a block made at it once the step below ran an
        // element of it: the block takes the further elements as its own
        // (dynarec_string.h), as the step's elements in bulk would. RF only
        // holds back the debug registers' code breakpoints, none enabled.
        const bool resume_in_block = blocks && rep.pending && rep_resumed && !block_resume_refused && !run_slow_path &&
                                     !(eflags & EFLAGS_TF) && (!(eflags & EFLAGS_RF) || !(dr[7] & 0xFF)) &&
                                     StringResumesInBlock(*this);
        block_resume_refused = false;
        if (!resume_in_block && (run_slow_path || rep.pending || (eflags & (EFLAGS_RF | EFLAGS_TF)))) {
            const uint8_t recheck_before = *recheck;
            P::BeforeCheckedStep(*this, blocks, rep_resumed, cycles, count, start, target, stop_for_interrupts);
            if (*recheck && !recheck_before) {
                // Elements run in bulk ended on one that asked for the
                // slice's end: the step after it would have ended it.
                result.stopped = 1;
                break;
            }
            // What the step below runs: an element under way, or not.
            rep_resumed = rep.pending;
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
        rep_resumed = false;
        bool refill = true;
        bool interpret_next = false;
        // Blocks are looked for where control arrived by a transfer (or a
        // block ended), the only places they are made: a position reached in
        // sequence costs nothing here. A block starts at EIP and holds at most
        // kMaxBlockBytes of code; it may jump back to its start. It runs only
        // when no execute breakpoint lies in those bytes. A block stands for
        // a stretch of cached instructions below, under the same conditions.
        if (blocks && (block_start || resume_in_block) && cache && !debug_state.disasm_on_execute &&
            shadow_count == 0 && !*recheck && !(stop_for_interrupts && (eflags & EFLAGS_IF)) &&
            !(exec_stop && ExecBreakpointInBlockReach(*this, seg[SEG_CS].base + eip)) && P::BlockReady(t) &&
            (resume_in_block ? blocks->ReadyToResume(*this) : blocks->Ready(*this, arrival))) {
            DynarecRunRecord run;
            run.eip = eip;
            run.eflags = eflags;
            run.limit = target - (uint64_t(start) + cycles);
            run.slice_base = uint32_t(uint64_t(start) + cycles);
            // Linked blocks follow one another without coming back here
            // while this loop's checks above would let them in.
            run.chain = !exec_stop;
            run.stop_for_interrupts = stop_for_interrupts;
            P::BeforeBlock(*this);
            // Set again by whatever in the blocks asks for the run's end.
            step_stop = 0;
            const uint64_t interpreted_before = blocks->InterpretedInBlocks();
            if (blocks->RunBlock(*this, run, true, P::kKind)) {
                eip = run.eip;
                eflags = run.eflags;
                cycles += run.cycles;
                count += run.count;
                const uint64_t inside = blocks->InterpretedInBlocks() - interpreted_before;
                compiled_instructions_run += run.count - inside;
                interpreted_in_block_run += inside;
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
                // A block that ended in a software interrupt on a machine
                // without fast exceptions: the run ends after it, as after
                // the ordinary dispatch's.
                if (step_stop) {
                    if (step_exception) ReportException(result);
                    result.stopped = 1;
                    break;
                }
                // A block entered with IF clear that set it (an IRET ends
                // its block): the waiting interrupt comes in now, after
                // that instruction, as after the ordinary dispatch's.
                if (stop_for_interrupts && (eflags & EFLAGS_IF) && shadow_kind == 0) break;
                if (run.exit_word != Dynarec::kExitNotRun) continue;
                // The instruction at EIP is the ordinary dispatch's, as
                // when a cached handler leaves it.
                refill = false;
                interpret_next = true;
            }
        }
        // A position reached in sequence was looked up (and counted for
        // less): only a transfer after it makes the next one a block's start.
        if (arrival != Dynarec::kArrival) {
            block_start = false;
            arrival = Dynarec::kArrival;
        }
        if (resume_in_block && rep.pending) {
            block_resume_refused = true;
            rep_resumed = true;
            continue;
        }
        // A stretch of cached instructions. None of them can change what the
        // checks above and below look at (the slow-path flags, RF/TF, IF, the
        // interrupt shadow, halt, the recheck flag, CS or the fetch window),
        // so they are made once for the whole stretch; with interrupts
        // waiting and IF set, inside an interrupt shadow or with the recheck
        // flag already raised, the ordinary path takes every instruction.
        if (!interpret_next && cache && P::StretchReady(*this, t, tags) && !debug_state.disasm_on_execute &&
            shadow_count == 0 && !*recheck && !(stop_for_interrupts && (eflags & EFLAGS_IF))) {
            run_loop::CachedRun s{.at = eip,
                                  .flags = eflags,
                                  .cycles = cycles,
                                  .count = count,
                                  .count_before = count,
                                  .start = start,
                                  .target = target,
                                  .cs_base = seg[SEG_CS].base,
                                  .size_key = DecodeCacheKey(0, default_size),
                                  .t = t,
                                  .blocks = blocks,
                                  .facts = timing_facts,
                                  .tags = tags,
                                  .exec_stop = exec_stop};
            const uint8_t* const window = fetch.base;
            const uint32_t window_start = fetch.start;
            const uint64_t window_length = fetch.length;
            const uint64_t key_mask = P::EntryKeyMask(t);
            const uint64_t want_pentium = key_mask & kDecodeKeyPentium;
            P::BeginStretch(*this, s);
            while (true) {
                const StretchTurn turn = P::TryStretch(*this, s);
                if (turn != StretchTurn::kGoOn) {
                    if (turn == StretchTurn::kEndAtBlock) block_start = true;
                    break;
                }
                const uint32_t linear = s.cs_base + s.at;
                if (exec_stop && s.count != s.count_before && ExecFilterBit(linear) && ExecBreakpointCovers(linear))
                    break;
                const uint32_t slot = DecodeCacheSlot(linear);
                if (tags[slot] != linear) break;
                DecodeCacheEntry& e = cache[slot];
                const uint32_t off = s.at - window_start;
                uint64_t bytes;
                if ((e.key & key_mask) != (s.size_key | linear | want_pentium) ||
                    !WindowBytes(window, window_length, off, e.length, &bytes) || ((bytes ^ e.bytes) & e.byte_mask))
                    break;
                slice_cycles = uint32_t(P::Now(*this, uint64_t(start) + s.cycles));
                uint64_t step = 0;
                bool by_facts = false;
                const CachedStep r = P::RunCached(*this, s, e, slot, step, by_facts);
                if (!r.Cycles()) {
                    // The ordinary handler runs it; the entry stays as it is.
                    refill = false;
                    break;
                }
                const uint32_t fall_through = s.at + e.length;
                s.at = r.Next();
                s.flags = uint32_t(r.eflags);
                s.cycles += step;
                s.count += 1;
                if (s.AtTarget()) break;
                // The next instruction runs in the shadow, on the ordinary path.
                if (e.stretch_form == kStretchFormOpensShadow) break;
                // A jump target is where a block may start.
                if (blocks && s.at != fall_through && (by_facts || blocks->WantsJumpTarget(s.cs_base + s.at))) {
                    block_start = true;
                    break;
                }
            }
            eip = s.at;
            eflags = s.flags;
            cycles = s.cycles;
            count = s.count;
            // Code that goes on into the next page: a block may start there.
            if (blocks && uint64_t(s.at - window_start) >= window_length) block_start = true;
            if (count != s.count_before) {
                hits += count - s.count_before;
                completed = 1;
                continue;
            }
        }
        uint64_t now = uint64_t(start) + cycles;
        if (P::WaitsReachTarget(*this, now, target)) break;
        slice_cycles = uint32_t(now);
        if (debug_state.disasm_on_execute) debug_state.disasm_on_execute(*this, seg[SEG_CS], eip);

        const uint16_t saved_tr = tr.selector;
        step_cycles = 0;
        step_completed = 1;
        step_stop = 0;
        step_exception = 0;
        // The fast path never resumes a string instruction (those go through
        // StepChecked), so every charge here is of a fresh instruction.
        P::BeforeInstruction(*this, t);
        uint64_t fill_bytes = 0;
        uint32_t fill_linear = 0;
        uint32_t fill_eip = 0;
        uint8_t fill_size = 0;
        const uint32_t fill_off = eip - fetch.start;
        // (In a page's last bytes an instruction that lies in them is
        // filled from them alone.)
        uint32_t fill_room = 0;
        if (cache && refill && fill_off < fetch.length) {
            fill_room = fetch.length - fill_off;
            WindowBytes(fetch.base, fetch.length, fill_off, 1, &fill_bytes);
            fill_linear = seg[SEG_CS].base + eip;
            fill_eip = eip;
            fill_size = default_size;
        }
        if (!ExecuteOne()) {
            CompleteStep(saved_tr);
        } else {
            if (fill_size && step_completed && !step_exception && instr.address == fill_eip && !instr.two_byte &&
                instr.next_address - fill_eip <= fill_room && DecodeCacheableOpcode(instr.opcode)) {
                FillFromDispatch<P>(*this, t, cache, seen, timing_facts, fill_linear, fill_size, fill_bytes);
            }
            P::AfterInstruction(*this, t);
        }
        // Blocks start where control arrived by a transfer, and where an
        // interrupt shadow has just ended: a block ends before the
        // instruction in the shadow (a MOV or POP to a segment register opens
        // it), and the code after it would else run uncompiled up to the
        // next transfer.
        // (The page by linear address: a segment's base need not be a page's,
        // so an instruction crossing into the next page may do so at any
        // offset.)
        const uint32_t cs_base = seg[SEG_CS].base;
        block_start = eip != instr.next_address || (((cs_base + eip) ^ (cs_base + instr.address)) >> 12) != 0;
        if (CountDownShadow(*this)) block_start = true;
        cycles += step_cycles;
        count += 1;
        completed = step_completed;

        if (step_stop || *recheck || halted || shutdown) {
            if (step_exception) ReportException(result);
            result.stopped = 1;
            break;
        }
        if (stop_for_interrupts && (eflags & EFLAGS_IF) && shadow_kind == 0) break;
    }
    if (blocks) blocks->run_end_linear = seg[SEG_CS].base + eip;
    result.cycles = cycles;
    result.instructions = count;
    result.completed = completed;
    P::EndRun(*this, result);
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
    run_reach = idle_reach > target ? idle_reach : target;
    idle_reach = 0;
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
