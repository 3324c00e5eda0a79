// Repeated string instructions inside a block. A block runs the first
// element of REP/REPE/REPNE MOVS, STOS, LODS, CMPS or SCAS through the
// ordinary dispatch; the elements after it go through the run loop's own
// string path (the same call, with the same slice limit, timing-model charge
// and fast copy the loop would make), so the loop runs to its end inside the
// block unless something the run loop looks at between elements turns up:
// the slice's end, a fault, a stop, the recheck flag, a change of the code's
// context. The block then leaves with the string instruction still pending,
// ECX/ESI/EDI as the interpreter leaves them there, and the run loop resumes
// it; once the count runs out the block goes on after the instruction.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_interpreted.h"
#include "cpu/dynarec/host_emitter.h"
#include "bus/machine_scheduler.h"

// Whether a block runs the remaining elements of this repeated string
// instruction (one-byte opcode, its repeat prefix) itself; INS and OUTS are
// left to the run loop, whose port accesses may end the slice.
bool StringRepeatsInBlock(uint8_t opcode, uint8_t repeat);

// Whether the repeated string instruction under way (rep.pending, EIP at
// it, the decoded record its own) is one a block made at EIP may take up
// again: its first instruction is then this one, which goes on from the
// element the run loop's step left (RunStringRepeatInBlock) before the
// block runs on after it.
inline bool StringResumesInBlock(const Cpu& cpu) {
    const DecodedInstruction& in = cpu.instr;
    return cpu.rep.pending && !in.two_byte && in.address == cpu.rep.address && cpu.eip == in.address &&
           in.opcode == cpu.rep.opcode && StringRepeatsInBlock(in.opcode, in.repeat);
}

// Single (unrepeated) CMPS and SCAS, and MOVS, STOS and LODS with a LOCK
// prefix, run in a block through the interpreter's own element routine and
// cycle rules (the other single forms are translated, below); a refused
// access raises its fault there and the block leaves before anything after
// it. The form's lean step bits (dynarec_interpreted.h; 0 for other
// forms): the step compares the block's bytes after MOVS and STOS only, the
// forms that write.
uint32_t StringLeanForm(uint8_t opcode, uint8_t repeat, uint8_t two_byte);

// Single MOVS, STOS and LODS without a repeat or lock prefix are translated
// in place: the element moves through the interpreter's fast data path
// (whatever that path refuses leaves the block before the instruction, and
// the run loop's ordinary step runs it with its faults), the index
// registers step by the direction flag within the address width, and the
// string facts the timing models read after an element are left as the
// interpreter leaves them. Whether opcode is one; the interpreter's base
// count of a single element in *cycles.
bool StringInlineDecode(uint8_t opcode, unsigned* cycles);

// Emits the element of single string instruction `opcode` (operand and
// address size in bytes; the source segment's and ES's fast accesses),
// leaving through exit with word before it when the fast path refuses it.
// Answers the bytes written (0 for LODS), whose host address stays for
// LeaveIfWritten; keep_offset is a run-record dword the emitted code may use.
unsigned EmitStringElement(HostEmitter& h, const Cpu& cpu, uint8_t opcode, unsigned operand_size, unsigned address_size,
                           unsigned source_segment, const HostEmitter::StackAccess& source,
                           const HostEmitter::StackAccess& destination, uint32_t keep_offset, uint8_t* exit,
                           uint32_t word);

// On the timed loops, runs elements of a pending repeated string
// instruction in bulk once its first element went through the ordinary
// step (so the decoded record is the instruction's, and the step's own
// extras are charged; BulkApplies refuses a record of another
// instruction and cycles still carried): on the Pentium's
// loop REP MOVS, STOS, LODS, CMPS and SCAS, each element charged as the
// Pentium charges a resumed one (its count and memory waits); on the 386 and 486 loops REP
// MOVS, STOS, LODS, CMPS and SCAS in runs inside one page on each side,
// each run charged at once with exactly what its elements' steps would
// charge (the per-element count, and the bus model's charge of the accesses
// through CpuTiming::StringBlockBusCost). Elements move through the
// interpreter's fast data path. It stops, leaving the rest to the ordinary
// step, one element before the count runs out, before the element that ends
// a REPE/REPNE compare, where an element would reach the slice's limit, or
// where the fast path refuses an access; since an ordinary step always
// follows, the step's passing state (the pipeline snapshot, the step
// fields) is the one it leaves. Adds the elements' cycles and counts to run.
// The Pentium's elements into device memory (outside the fast path, paging
// off) go one by one through the bus at the time their steps would give
// the devices (run.slice_base plus the run's cycles); when one raises the
// bus's recheck flag the run ends after it, and the caller ends the slice
// there as the step after it would have.
// With may_end (a block's run, which looks at the instruction's end itself),
// the runs of MOVS, STOS, LODS, CMPS and SCAS also take the element that
// ends the instruction when it lies in the fast data path and its step would
// run, and leave what that step would leave: the instruction then no longer
// pending, EIP after it.
void RunStringElementsInBulk(Cpu& cpu, DynarecRunRecord& run, bool may_end = false);

// After the first element ran in a block: runs the further elements as the
// run loop would, with the run loop's own checks between them (the slice's
// end, a stop, the bus's recheck flag, halt, shutdown), adding their cycles
// and counts to run. Returns true when the loop reported a fault the run
// loop must record in its result.
inline bool RunStringRepeatInBlock(Cpu& cpu, DynarecRunRecord& run) {
    const uint32_t start = cpu.bus_context ? cpu.bus_context->start_cycles : 0;
    const uint8_t no_recheck = 0;
    const uint8_t* const recheck = cpu.bus_context ? &cpu.bus_context->recheck : &no_recheck;
    // The run loop's slice target and its cycles before the block.
    const uint32_t target = uint32_t(uint64_t(run.slice_base) + run.limit);
    const uint64_t before_block = uint64_t(run.slice_base) - start;
    bool faulted = false;
    // The first element ran: the elements go in bulk where they may, the
    // rest by the ordinary step.
    while (cpu.rep.pending && run.cycles < run.limit && !cpu.step_stop && !*recheck && !cpu.halted && !cpu.shutdown) {
        RunStringElementsInBulk(cpu, run, true);
        // A device written in bulk asked for the slice's end.
        if (*recheck) break;
        if (!cpu.rep.pending) {
            // The run took the last element too.
            run.eip = cpu.eip;
            run.eflags = cpu.eflags;
            break;
        }
        StepResult r;
        r.cycles = before_block + run.cycles;
        r.instructions = 0;
        // Inside a block IF is clear or the loop is not stopping for
        // interrupts: the interrupt window never counts here.
        const bool go_on = cpu.StepChecked(r, target, false);
        run.cycles = r.cycles - before_block;
        run.count += r.instructions;
        // The step's element is the interpreter's, not the block's.
        if (cpu.dynarec) cpu.dynarec->interpreted_instructions += r.instructions;
        run.eip = cpu.eip;
        run.eflags = cpu.eflags;
        faulted |= r.exception != 0;
        if (!go_on) break;
    }
    return faulted;
}

// XLAT in place: AL becomes the byte at the table address `byte` (the
// entry's (E)BX + AL within the address width) read through `table`, the
// fast access of the entry's segment; where the fast path refuses the read
// the block leaves through exit with word before the instruction, and the
// run loop's ordinary step runs it with its faults.
void EmitTableLookup(HostEmitter& h, const Cpu& cpu, const HostEmitter::Address& byte,
                     const HostEmitter::StackAccess& table, uint8_t* exit, uint32_t word);
