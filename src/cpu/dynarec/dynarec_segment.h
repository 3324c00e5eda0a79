// Segment loads in compiled blocks: MOV Sreg,r/m (of ES, DS, FS and GS
// outside real mode, of SS in every mode), POP Sreg in every mode and
// LES/LDS/LSS/LFS/LGS in protected mode. Each
// runs through a routine that first finds, without changing anything,
// whether the interpreter's own load would complete: the selector's table
// entry within its table's limit on a page the fast path reaches, a data or
// readable code descriptor the privilege rules allow, present and already
// marked accessed. Then the interpreter's load itself runs, with its cycles
// and waits. Anything else (a fault, a descriptor the load would still mark
// accessed, a table on a page the fast path does not reach) answers no
// cycles and leaves the block before the instruction, untouched, so the
// ordinary dispatch runs it and raises its fault with its error code.
// SS must be a present writable data segment at the current privilege
// level. MOV SS and POP SS end the block: the next instruction runs in the
// interrupt shadow they open, which the run loop closes. LSS opens none;
// the block goes on after it (its stack forms read the stack's width and
// limits as they run).
// The same routines run PUSH r/m and POP r/m, and CMPXCHG and XADD (486
// and later; a LOCK prefix leaves them to the ordinary dispatch): each reads
// and writes only through the fast path, all of it or nothing.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/cpu_decode_cache.h"
#include "cpu/dynarec/host_emitter.h"

struct DynarecRunRecord;
struct DecodeTimingFacts;
class CpuTiming;

// Whether blocks take the form with opcode op (op2 after 0F) and ModRM byte
// modrm (when it has one) in the processor's present mode: the answer gives
// the base cycle count outside protected mode, before an index penalty.
bool SegmentFormDecode(const Cpu& cpu, uint8_t op, uint8_t op2, uint8_t modrm, unsigned* cycles);

// The routine that runs an entry of these forms in a block compiled in the
// processor's present mode (called as a cached handler), or null. POP
// Sreg's runs only in the mode class (protected mode, or real and
// virtual-8086 mode) it was chosen in: elsewhere it runs nothing.
CachedHandler SegmentFormRoutine(const Cpu& cpu, const DecodeCacheEntry& e);

// Whether the interpreter's load of segment register index (ES, SS, DS, FS
// or GS) with selector completes in protected mode without a fault, a
// descriptor write or a read the fast path does not reach. Changes nothing.
bool SegmentLoadCompletes(const Cpu& cpu, unsigned index, uint16_t selector);

// Whether the block ends after an entry of these forms: one that may write
// memory, or POPF.
bool SegmentFormEndsBlock(const DecodeCacheEntry& e);

// Whether an entry of these forms opens the interrupt shadow of a load of
// SS (MOV SS, POP SS): the block ends after it, the next instruction in
// that shadow.
bool SegmentFormLoadsStack(const DecodeCacheEntry& e);

// Whether an entry of a form blocks decode themselves is a POP Sreg.
bool SegmentFormPops(const DecodeCacheEntry& e);

// Whether the entry is PUSH r/m or PUSHF, which blocks emit in line: the
// operand read (for PUSHF the flags image, after a leave in virtual-8086
// mode, whose IOPL check is the ordinary dispatch's), then the push, each
// through the fast path or leaving before it.
bool SegmentFormPushes(const DecodeCacheEntry& e);
// PUSHF or POPF (POPF through its routine, after which the block ends): like
// a push or pop of a register each leaves the timing models the operand
// address of the instruction before it.
bool SegmentFormMovesFlags(const DecodeCacheEntry& e);

// PUSHF of size bytes in a block: leaves through exit before the
// instruction in virtual-8086 mode (a block made elsewhere reached there),
// else pushes EFLAGS with every status flag worked out, without RF and VM
// (and, for 16 bits, the high half).
void EmitFlagsPush(HostEmitter& h, const Cpu& cpu, const HostEmitter::StackAccess& stack, unsigned size, uint8_t* exit);

// Segment loads outside protected mode that blocks emit in line, in the
// common case: POP ES, DS, FS or GS and LES or LDS, each with a 16-bit
// operand. Protected mode (a block made in real mode reached there) leaves
// before anything changed, for the ordinary dispatch; the selector goes
// through Cpu::jit_ea (for LES and LDS its high half, the offset in its low
// half) to the emitted real-mode load, whose slow path is the routine
// below. The answer: whether e is such a form, and the register it loads.
bool SegmentFormPopsInLine(const Cpu& cpu, const DecodeCacheEntry& e, unsigned* index);
bool FarPointerLoadsInLine(const Cpu& cpu, const DecodeCacheEntry& e, unsigned* index);

// The emitted load's slow path (a segment not present, a 4 GiB limit,
// virtual-8086 mode): the interpreter's real-mode load of the selector in
// jit_ea (of its high half for LES and LDS). Answers 1 in protected mode,
// where the load runs nothing and the block leaves before the instruction.
uint32_t PopSegmentRealLoad(Cpu* cpu, DynarecRunRecord*, const DecodeCacheEntry* e, uint32_t);
uint32_t FarPointerRealLoad(Cpu* cpu, DynarecRunRecord*, const DecodeCacheEntry* e, uint32_t);

// The 486 loops' facts of an instruction of two data accesses, decoded into
// cpu.instr as the ordinary dispatch leaves it (prefix count included): such
// an in-line LES or LDS (class 24: the offset, then the selector after it),
// PUSH of memory (class 6: the operand, then the slot) and POP to memory
// (class 7: the slot, then the operand). Its count (for LES and LDS outside
// protected mode) with the counted prefixes, the registers it writes and
// the one its address is formed from, and the cycles of each misaligned
// access. False, d untouched, for anything the accounting counts otherwise.
bool TwoAccessFacts(CpuTiming& timing, Cpu& cpu, DecodeTimingFacts& d);

// The 486 loops' accounting of such an instruction from its facts d, for a
// step the ordinary accounting would take by its facts alone (no resumed
// string, extra cycles or exception; LES and LDS outside protected mode):
// the count, interlock and misaligned cycles, and in the fully timed loop
// the two accesses and the code fetch, as the interpreter's step charges
// them (after the instruction: the operand's segment as LDS left it, the
// stack's slot from the new stack pointer). Answers the run's cycles after it.
uint64_t ChargeTwoAccessForm(Cpu& cpu, const DynarecRunRecord& run, const DecodeCacheEntry& e,
                             const DecodeTimingFacts& d, uint32_t next, bool fully_timed);

// The same charge made by the block's own code (InlineFactsCharge) from
// such facts d: LES and LDS as one read of two words on the operand's page
// (both halves misaligned together), PUSH of memory as a read of the
// operand and a write of the new slot, POP to memory as a read of the old
// slot and a write of the operand. False where the block must call the
// charge instead.
bool TwoAccessSiteFor(const Cpu& cpu, bool fully_timed, const DecodeTimingFacts& d, const DecodeCacheEntry& e,
                      uint32_t code_linear, HostEmitter::InlineChargeSite* site);
