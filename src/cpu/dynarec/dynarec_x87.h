// x87 data movement inside blocks: FLD, FST, FSTP of single, double and
// extended reals and of ST(i), FILD, FIST, FISTP of 16-, 32- and 64-bit
// integers, FXCH, FLD1, FLDZ and WAIT. A block runs each of them through
// the interpreter's own x87 routine, so stack and tag updates, C1, stack
// faults with their masked and unmasked responses, the last-instruction
// pointers and the cycles of every model are the interpreter's; what the
// block's step leaves out is the work such a form cannot need. One that
// would raise #NM or wait on a pending error leaves the block before it,
// with nothing changed, and the run loop's ordinary step raises the fault.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec_interpreted.h"
#include "cpu/x87/fpu.h"

// The lean step bits (dynarec_interpreted.h) of decoded instruction d: an
// escape opcode or WAIT, and whether it may write guest memory; 0 for
// other forms, which the block runs through its generic step.
uint32_t X87LeanForm(const DecodedInstruction& d);

// Whether an x87 form (kind from X87LeanForm) runs without a fault the
// processor raises before it touches anything: a unit present, CR0.EM and
// CR0.TS clear for an escape (CR0.MP with TS for WAIT), no error pending.
inline bool X87MayRunInBlock(const Cpu& cpu, uint32_t kind) {
    if (!cpu.fpu || (cpu.fpu->status_word & kFpuSwErrorSummary)) return false;
    if (kind & kLeanWait) return !((cpu.cr0 & CR0_MP) && (cpu.cr0 & CR0_TS));
    return !(cpu.cr0 & (CR0_EM | CR0_TS));
}
