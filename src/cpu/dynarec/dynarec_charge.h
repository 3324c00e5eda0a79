// The code page of compiled code as the timing models see it. With paging
// on, the 386 and 486 charges price each instruction's code fetch by the
// physical page its bytes lie in; when the translation cache no longer
// holds that page (a data working set larger than the cache evicts it on
// every pass) the models walk the page tables again for every instruction.
// Compiled code keeps the last walk instead, with the directory and table
// entries it read: while those entries, CR3 and the memory map are the
// same, the walk would read the same entries and answer the same address.
#pragma once

#include <cstdint>

#include "cpu/dynarec/host_emitter.h"
#include "cpu/timing/cpu_timing.h"

class Cpu;
struct DecodeCacheEntry;
struct DecodeTimingFacts;
struct DynarecRunRecord;
struct TimedPassMemo;

// The 486 loops' charge of an instruction with timing facts d, emitted
// inline where it is a function of the facts, the handler's cycles (a
// branch's outcome) and state the emitted code reads: the count, interlock
// and misalignment, and in the fully timed loop (fully_timed) no data
// access but the operand's own reads and writes, a jump or a branch, and
// bytes that end inside their page (the next instruction's bytes are then
// on the same page kind). segment: the operand's segment register (6 and
// up: none). False: the loop's charge call stays.
bool InlineChargeSiteFor(const Cpu& cpu, bool fully_timed, const DecodeTimingFacts& d, uint32_t code_linear,
                         uint32_t length, uint32_t segment, bool stack, HostEmitter::InlineChargeSite* site);
// The same for a stack form (PUSH, POP, CALL and RET near: one access to
// the stack, facts of access class 4, 5, 11 or 12), whose operand is at
// SS:ESP after it ran (less its width for a pop).
bool StackSiteFor(const Cpu& cpu, bool fully_timed, const DecodeTimingFacts& d, uint32_t code_linear, uint32_t length,
                  HostEmitter::InlineChargeSite* site);
// That operand's linear address, after the instruction ran (released: the
// bytes it released above the slot, RET imm16's immediate).
uint32_t StackOperandLinear(const Cpu& cpu, const DecodeTimingFacts& d, uint32_t released = 0);
// POP SP or POP ESP as a stack form, which replaces the pointer above; its
// slot is at the stack pointer the check before it noted as its operand's
// offset.
bool PopsStackPointer(const DecodeCacheEntry& e);
uint32_t PopSlotLinear(const Cpu& cpu, const DynarecRunRecord& run);

// ---- The stack forms' charges: PUSH, POP, PUSHF, POPF and RET imm16 ----
// RET imm16's facts: those of RET (the same count, a read of the slot and the
// jump) where the timing model counts both alike; none otherwise.
void ReleasingReturnFacts(CpuTiming& timing, Cpu& cpu, DecodeTimingFacts& d);

// The inline charge site of a single LODS, STOS or MOVS (opcode, its width
// in bytes, the source segment of LODS and MOVS) charged from its facts d:
// its access as a read or a write where the element's index pointed, and
// MOVS's write after its read; false for another form or where the inline
// charge does not apply.
bool StringElementSiteFor(const Cpu& cpu, bool fully_timed, const DecodeTimingFacts& d, uint8_t opcode, unsigned width,
                          unsigned source_segment, uint32_t code_linear, uint32_t length,
                          HostEmitter::InlineChargeSite* site);
// The inline charge site of an x87 form blocks translate (e, at
// code_linear): the count its routine made plus the counted prefixes, the
// interlock, and an operand moved in pieces of at most four bytes, each a
// read (a load) or a write (a store) with the misaligned cycles of each
// piece. False where the 486 accounting's count of it is not the handler's
// or a table's, or its operand is of another size.
bool X87ChargeSiteFor(Cpu& cpu, bool fully_timed, const DecodeCacheEntry& e, uint32_t code_linear, uint32_t length,
                      HostEmitter::InlineChargeSite* site);
// The 486's count of BSF or BSR (e) by its operand, as its facts charge
// works it out from the handler's count less (the entry's count less 10):
// a table of 128 such counts, 0xFF where the scan's count tells no bit.
const uint8_t* BitScanCountTable486(const DecodeCacheEntry& e);
HostEmitter::InlineChargeLayout InlineChargeLayoutOf(const Cpu& cpu, const DynarecRunRecord& run);
// Whether an instruction whose bytes run on from the page at code_linear
// into the next may be charged from its timing facts in the 486 loops as
// one of the same form inside a page is: with paging off both look the
// code's physical address up alike and hand the same addresses to the fetch
// charge, which finds the next instruction's page and checks the lines of
// the first and the last byte; and both pages plain memory now, as the
// charge in line asks of the first.
bool CrossingChargedFromFacts(Cpu& cpu, uint32_t code_linear, uint32_t length);

// Passes of a fully timed 486 loop block at its memo's fixed point that
// wait for nothing (code the modelled cache holds in filled lines, or a
// prefetch queue that keeps up): each charges the same steps (prefix_steps before the jump, jump_step with it)
// and the wait fraction stays as the last jump left it. The same routines'
// contract as the 386's: whether the memo is such a fixed point; the begin
// after a pass charged by itself (1 with the memo's steady_end set when at
// least one more pass fits below the run's limit); the settle, which takes
// the passes' charges and answers the run's cycles.
bool WaitlessPassSteady(const TimedPassMemo& m);
uint32_t BeginWaitlessSteadyPasses(Cpu* cpu, DynarecRunRecord* run, TimedPassMemo* m, uint32_t count, uint64_t cycles);
uint64_t SettleWaitlessSteadyPasses(Cpu* cpu, DynarecRunRecord* run, TimedPassMemo* m, uint32_t count, uint64_t cycles);
