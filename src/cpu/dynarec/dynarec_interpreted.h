// Instructions a block does not translate, run inside the block by the
// interpreter's ordinary dispatch: the same routine, timing-model charge and
// interrupt-shadow count the run loop applies to them, so their cycles,
// faults and side effects are the interpreter's own. The block goes on after
// such an instruction only when it fell through to the next one and left
// nothing the run loop has to look at; otherwise it leaves, and the run loop
// carries on as after its own ordinary step.
#pragma once

#include <cstdint>
#include <string>

#include "cpu/cpu.h"
#include "cpu/cpu_decode_cache.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/host_emitter.h"

// Decodes the instruction at code (available bytes of the fetch window from
// there; at is its EIP) as one a block runs through the ordinary dispatch,
// into e. False, e untouched, when the block should end before it: bytes
// that do not make a whole instruction, or a form the decoded-instruction
// cache may hold later, which a block made then translates.
// The whole-instruction decoder's record of the instruction at code (its
// EIP at); its length, 0 when the bytes make no whole instruction.
uint32_t DecodeInterpreted(Cpu& cpu, const uint8_t* code, uint32_t available, uint32_t at, DecodedInstruction& d);
bool InterpretedForm(Cpu& cpu, const uint8_t* code, uint32_t available, uint32_t at, DecodeCacheEntry& e);
// The same for the instruction after one that opens the interrupt shadow,
// which the run loop takes on its ordinary path whatever its form: the
// block runs it so too (with the loop's checks before it: what would send
// the loop to its checked step leaves the block before it, as though it had
// ended there) and goes on after it. False when the bytes make no whole
// instruction.
bool ShadowedForm(Cpu& cpu, const uint8_t* code, uint32_t available, uint32_t at, DecodeCacheEntry& e);
bool IsInterpretedForm(const DecodeCacheEntry& e);
// Whether such an entry is a repeated string instruction the block runs to
// its end (dynarec_string.h: StringRepeatsInBlock).
bool InterpretedRepeatsString(const DecodeCacheEntry& e);
// Whether the block's decoding stops after it: it never falls through (a
// transfer, HLT, a repeated INS or OUTS, which resumes in the run loop) or
// always opens the interrupt window or shadow (STI, a load of SS).
bool InterpretedEndsBlock(const DecodeCacheEntry& e);

// The routine compiled code calls for such an instruction in a run loop:
// step(processor, run record, entry, block) with EIP, EFLAGS and the run's
// counts in the run record. Answers kInterpretedGoOn, kInterpretedNotRun
// (the run's cycles are spent; nothing changed) or kInterpretedLeave.
constexpr uint32_t kInterpretedGoOn = 0;
constexpr uint32_t kInterpretedNotRun = 1;
constexpr uint32_t kInterpretedLeave = 2;
const void* InterpretedStepFor(RunLoopKind loop);

// What compiled code calls for an instruction it leaves to the cached
// handler of the interpreter's decoded-instruction cache (the entry's own
// `run`), as CallHandler calls a handler: it runs that handler and counts
// the instruction, when it ran, as one the interpreter ran inside the block
// (Dynarec::handler_instructions).
const void* InterpreterHandlerInBlock();

// Forms whose own routine (dynarec_x87.h, dynarec_string.h) tells the step
// what it may leave out or must check first: bits of the lean kind.
constexpr uint32_t kLeanX87 = 1;           // an escape opcode D8-DF: leaves before one that would fault
constexpr uint32_t kLeanWait = 2;          // WAIT: the same
constexpr uint32_t kLeanWritesMemory = 4;  // may write guest memory (else the block's bytes are not compared)
constexpr uint32_t kLeanString = 8;        // a single string instruction
constexpr uint32_t kLeanShadow = 16;       // the instruction in an interrupt shadow (ShadowedForm)
// IN or OUT run by the block's own port routine (dynarec_io.h) in place of
// the dispatch; counted as a compiled instruction.
constexpr uint32_t kLeanPort = 32;
// An x87 register form run by the block's own routine (dynarec_x87.h) in
// place of the fetch and dispatch; counted as a compiled instruction.
constexpr uint32_t kLeanOwnX87 = 64;
// The decoded record the interpreter's fetch leaves, which the timing models
// read after the instruction, for an unprefixed one at EIP `at` beginning
// with `opcode`: the next address the byte after it, the operand fields clear.
void FetchedRecord(Cpu& c, uint8_t opcode, uint32_t at);
// Emits the call of that routine for entry e of block b, leaving through
// exit_code with the run loop's exit words when it answers so.
void EmitInterpreted(HostEmitter& h, const DecodeCacheEntry& e, const DynarecBlock& b, RunLoopKind loop,
                     uint8_t* exit_code);
// The same for a form a block translates, run so on its slow path, with the
// lean kind of its own (the translated forms' entries keep none).
void EmitInterpretedAs(HostEmitter& h, const DecodeCacheEntry& e, const DynarecBlock& b, RunLoopKind loop,
                       uint8_t* exit_code, uint32_t lean_kind);

// What measurements count an instruction run through the ordinary dispatch
// inside a block by (Dynarec::interpreted_forms): bits 0-2 the ModRM reg
// field (0 without a ModRM byte), bits 3-10 the opcode, bit 11 the 0F page,
// bit 12 an operand-size prefix before it, bit 13 set when the property
// table names a translator for the opcode that declined this form (clear
// when none is named).
constexpr uint32_t kInterpretedFormKeys = 1u << 14;
constexpr uint32_t kInterpretedFormDeclined = 1u << 13;
uint32_t InterpretedFormKey(const Cpu& cpu, const uint8_t* code, uint32_t available);
// "66 0F A4 /2 declined" and the like, for the key.
std::string InterpretedFormName(uint32_t key);
