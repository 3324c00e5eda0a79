// Far control transfers outside protected mode in compiled blocks: CALL and
// JMP to a pointer in the instruction (9A, EA) or in memory (FF /3, FF /5),
// and RETF with or without a release count (CB, CA). Real-mode code as DOS
// compilers emit it calls its far routines this way in every pass; run by
// the ordinary dispatch, each such call and return ended its block and went
// back to the run loop.
//
// Each runs through a routine that does what the interpreter's handler does
// in real and virtual-8086 mode: the pointer read through the fast data
// path, the target offset checked against CS's limit (FFFFh in V86 mode),
// both stack slots reached through the fast stack path before anything is
// written, CS loaded by the interpreter's own real-mode load (the selector,
// its base of selector*16 and whatever follows from it), the count of the
// target's components added as the handler adds it, and the debugger's call
// stack kept. Anything else (protected mode, a fault, a slot or pointer the
// fast paths refuse) runs nothing and leaves the block before the
// instruction, for the ordinary dispatch to run it. The block ends after
// the transfer, and its exit finds the target's block through the table of
// chained entries by linear address, as after RET; the target's entry checks
// the run loop's state again, CS having changed.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/cpu_decode_cache.h"

// The routine for 9A, EA, CA or CB (op) in a block compiled in the
// processor's present mode, or null (protected mode, another opcode).
CachedHandler FarTransferRoutine(const Cpu& cpu, uint8_t op);

// The base count the interpreter starts those four from (before the
// target's components).
unsigned FarTransferCycles(uint8_t op);

// The selector of a far pointer in the instruction (9A, EA), which the
// entry keeps beside the offset (in its displacement field).
void KeepFarSelector(DecodeCacheEntry& e, uint16_t selector);

// Whether blocks take FF /reg (3: CALL far, 5: JMP far) with a memory
// operand in the processor's present mode; the base count in *cycles.
bool FarIndirectDecode(const Cpu& cpu, unsigned reg, bool memory, unsigned* cycles);

// The routine for an entry of FF /3 or FF /5 the block's own forms decoded,
// or null for any other entry.
CachedHandler FarIndirectRoutine(const DecodeCacheEntry& e);

// Whether e runs through one of the routines above or one of the interrupt
// forms below (a transfer that loads CS and ends its block).
bool IsFarTransfer(const DecodeCacheEntry& e);

// INT3, INT n, INTO and IRET (CC-CF) in real-mode blocks
// (dynarec_interrupt.cpp): the routine for op in the processor's present
// mode, or null (another mode or opcode); the base count the entry keeps;
// whether e runs through one of them. Blocks treat them as far transfers.
CachedHandler InterruptFormRoutine(const Cpu& cpu, uint8_t op);
unsigned InterruptFormCycles(uint8_t op);
bool IsInterruptForm(const DecodeCacheEntry& e);
// Whether e is INT3, INT n or INTO, whose charge depends on the delivery.
bool DeliversInterrupt(const DecodeCacheEntry& e);
