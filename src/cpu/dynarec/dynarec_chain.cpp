// Block exits linked to their successors. A block that ran to its end
// hands the run loop an EIP at which, on hot code, another compiled block
// starts; going back through the loop and its hashed lookup for it costs
// more than many small blocks do themselves. So each block keeps the index
// of the block that ran after each of its two exits, and RunBlock goes on
// into it at once while nothing has happened that the run loop must see.
// A link is never trusted: the successor must still be compiled and keyed
// by the same address, host bytes and code size, lie in the fetch window,
// and hold the bytes it was compiled from, exactly what a run loop entry
// checks. A block dropped by a flush, a change of its bytes or a page's
// back-off fails those checks, and the exit unlinks or falls back to the
// run loop, which then finds what changed. An exit without a link, or
// with one to another place (a return to another caller), looks the block
// up by its address as the run loop would and is linked to what it finds,
// so only code not compiled yet sends it back to the run loop. The exit's own jump is patched
// at the same time to lead straight into the successor's chained entry
// (dynarec_exits.cpp), so the next time no C++ is run between the two.
#include <cstring>

#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_far.h"
#include "cpu/timing/cpu_timing.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace {
using EnterFunction = void (*)(Cpu* cpu, DynarecRunRecord* run, const uint8_t* code);
}  // namespace

void Dynarec::LinkPending(uint32_t index) {
    const uint32_t from = pending_from_;
    uint8_t* const site = pending_site_;
    pending_from_ = kNone;
    pending_site_ = nullptr;
    if (from == kNone || from >= block_count || blocks[index].linear != pending_linear_) return;
    DynarecBlock& a = blocks[from];
    if (a.status != kCompiled) return;
    a.successor[pending_slot_] = index + 1;
    if (pending_slot_ == 1) a.successor_linear = pending_linear_;
    PatchExit(site, from, index);
}

bool Dynarec::KeepsCodeBase(uint32_t first, uint32_t n) const {
    for (uint32_t i = first; i < first + n; ++i) {
        // What the interpreter runs may be a far transfer; the block's own
        // forms load CS only through the far-transfer and interrupt
        // routines (a MOV to CS is undefined).
        switch (BlockTranslator(entry_paths[i])) {
            case BlockTranslator::kEndsBlock:
            case BlockTranslator::kInterpreted: return false;
            default:
                if (IsFarTransfer(entries[i])) return false;
                break;
        }
    }
    return true;
}

// The run loop's conditions for entering a block at the top of its loop,
// after a block that ran to its end (the loop's own and the debugger's
// settings are folded into run.chain); a block whose last instruction asked
// for the run to stop (a software interrupt without fast exceptions) ends it.
// A block whose last instruction went through the ordinary dispatch (a form
// it declined, the instruction in a MOV SS's shadow) goes on too where
// the loop would take nothing from that step: it completed, raised nothing
// to report, and left no stop, recheck, halt, interrupt window or shadow
// (all tested below), so the loop's next turn would only enter the block at
// EIP, as this does.
bool Dynarec::MayChain(const Cpu& cpu, const DynarecRunRecord& run) const {
    if (run.exit_word != kExitEnd &&
        (run.exit_word != kExitAfterStep || run.report_exception || !cpu.step_completed || cpu.step_exception))
        return false;
    if (run.cycles >= run.limit || cpu.step_stop) return false;
    if (cpu.run_slow_path || cpu.rep.pending || (run.eflags & (EFLAGS_RF | EFLAGS_TF)) || cpu.shadow_count != 0)
        return false;
    if (cpu.bus_context && cpu.bus_context->recheck) return false;
    if (run.stop_for_interrupts && (run.eflags & EFLAGS_IF)) return false;
    if (cpu.halted || cpu.shutdown) return false;
    if (loop == kLoopPentiumTimed && cpu.timing && (cpu.timing->carried_cycles | cpu.timing->extra_cycles))
        return false;
    return !cpu.memory_bus || cpu.memory_bus->layout_generation == layout_generation;
}

void Dynarec::RunChain(Cpu& cpu, DynarecRunRecord& run, uint32_t from) {
    // Most runs that come back to the run loop left before their end: then
    // nothing of the chain's set-up below is needed.
    if (!MayChain(cpu, run)) return;
    uint64_t cycles = run.cycles;
    uint32_t count = run.count;
    const uint64_t limit = run.limit;
    const uint32_t slice_base = run.slice_base;
    DynarecRunRecord step = run;
    bool hopped = false;
    while (MayChain(cpu, step)) {
        cpu.eip = step.eip;
        cpu.eflags = step.eflags;
        // A target past the fetch window (the next page, a far-off routine)
        // takes the window the run loop's next fetch would take anyway.
        if (cpu.eip - cpu.fetch.start >= cpu.fetch.length) {
            cpu.FetchRefill(cpu.eip, true);
            if (cpu.eip - cpu.fetch.start >= cpu.fetch.length) break;
        }
        DynarecBlock& a = blocks[from];
        const uint32_t linear = cpu.seg[SEG_CS].base + step.eip;
        const uint8_t slot = linear == a.linear + a.length ? 0 : 1;
        uint32_t next = a.successor[slot];
        if (slot == 1 && a.successor_linear != linear) next = 0;
        // A successor made at another EIP (the same bytes reached through
        // another code segment base) is not the one: the block made here is
        // looked up.
        if (next != 0 && next - 1 < block_count && blocks[next - 1].eip != step.eip) next = 0;
        if (next == 0 || next - 1 >= block_count) {
            // The run loop would find the compiled block there by its address
            // and link the exit to it (a return to another caller, a jump
            // through a table, a link dropped): both are done here.
            const DynarecBlock* found = FindBlock(cpu);
            if (!found || found->status != kCompiled) {
                // Linked once the run loop has entered the block made there.
                pending_from_ = from;
                pending_linear_ = linear;
                pending_slot_ = slot;
                pending_site_ = step.exit_word == kExitEnd ? reinterpret_cast<uint8_t*>(step.exit_site) : nullptr;
                break;
            }
            next = uint32_t(found - &blocks[0]) + 1;
            a.successor[slot] = next;
            if (slot == 1) a.successor_linear = linear;
            ++looked_up_transfers;
        }
        DynarecBlock& s = blocks[next - 1];
        const uint32_t off = step.eip - cpu.fetch.start;
        if (s.status != kCompiled || s.linear != linear || s.eip != step.eip || s.default_size != cpu.default_size ||
            off >= cpu.fetch.length || s.guest_ptr != cpu.fetch.base + off) {
            a.successor[slot] = 0;
            break;
        }
        // Bytes changed or out of the window, paging on for a block made
        // without it: the run loop's entry deals with it (also when the RAM
        // its reads reach moved, which flushed the blocks).
        if (uint64_t(off) + s.span > cpu.fetch.length || off < s.below || !BytesCurrent(s) ||
            (s.flat && (cpu.cr0 & CR0_PG)) || (s.segment_needs & ShortSegmentsOf(cpu)) ||
            (s.direct && !DirectHolds(cpu)))
            break;
        // (An exit after the ordinary dispatch's step is never patched: the
        // successor's entry does not test what the step may leave.)
        if (step.exit_word == kExitEnd) PatchExit(reinterpret_cast<uint8_t*>(step.exit_site), from, next - 1);
        const uint32_t eip = step.eip;
        const uint32_t eflags = step.eflags;
        step = DynarecRunRecord();
        step.block = next - 1;
        step.eip = eip;
        step.eflags = eflags;
        step.limit = limit - cycles;
        step.slice_base = uint32_t(slice_base + cycles);
        step.chain = run.chain;
        step.stop_for_interrupts = run.stop_for_interrupts;
        step.chain_stop_flags = run.chain_stop_flags;
        if (loop == kLoopBusTimed || loop == kLoopCycleTimed || loop == kLoopFullyTimed) cpu.step_exception = 0;
        ++block_runs;
        ++chained_transfers;
        reinterpret_cast<EnterFunction>(trampoline_enter)(&cpu, &step, s.host_code);
        native_transfers += step.patched_entries;
        block_instructions += step.count;
        cycles += step.cycles;
        count += step.count;
        from = step.block;
        hopped = true;
    }
    if (!hopped) return;
    // The run loop sees one run: the last block's exit, the chain's totals.
    run = step;
    run.cycles = cycles;
    run.count = count;
    run.limit = limit;
    run.slice_base = slice_base;
}
