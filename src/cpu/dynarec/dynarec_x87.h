// x87 instructions inside blocks. The commonest data movements, the
// arithmetic, comparisons, FSQRT, FRNDINT, FPREM, FSCALE and the integer
// stores (below) are
// translated onto the unit's register file, the arithmetic computed by the
// host's own x87 unit; the other register forms run the interpreter's x87
// routine straight from the block (RunX87RegisterForm, no dispatch), and
// every other escape opcode D8-DF (the other loads and stores, the
// environment forms) runs through the interpreter's step, so stack and tag
// updates, C1, stack faults with their masked and unmasked responses, the
// last-instruction and operand pointers and the cycles of every model are
// the interpreter's. The block's step leaves out what such a form cannot
// need: after a form that writes no guest memory the block's bytes are not
// compared again. One that would raise #NM, or that meets a pending error,
// leaves the block before it with nothing changed, and the run loop's
// ordinary step raises the fault (or runs a form that does not wait).
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec_interpreted.h"
#include "cpu/dynarec/host_emitter.h"
#include "cpu/x87/fpu.h"

struct BusChargeMemo;
struct DecodeTimingFacts;
struct DynarecRunRecord;

// The forms blocks translate in place, on the unit the processor has now:
// WAIT, the register forms FLD ST(i), FXCH ST(i), FST ST(i), FSTP ST(i), FLD1,
// FLDZ, FCHS, FABS, FNSTSW AX, the six operations of D8, DC and DE, FCOM,
// FCOMP, FCOMPP, FUCOM, FUCOMP, FUCOMPP, FTST, FSQRT, FRNDINT, FPREM and
// FSCALE, and the
// memory forms FLD m32/m64/m80, FILD m16/m32/m64, FST m32/m64, FSTP
// m32/m64/m80, FIST and FISTP m16/m32, FISTP m64, FLDCW, FNSTCW, FNSTSW m16
// and the operations and comparisons of
// ST(0) with m32/m64 reals (D8, DC) and m16/m32 integers (DE, DA). Whether
// opcode and ModRM are one; the routine's count in *cycles under the
// control word the unit has now (of a memory form: for an operand other
// than a zero, with no error pending; the emitted code adds what a zero
// costs more, and what another precision control costs a division). Their
// stack faults, pending errors, unusual operands and results (denormals,
// infinities, NaNs, unordered comparisons), anything the host's unit
// flags but an inexact result, an unmasked PE and the reserved precision
// control are left to the routine, which runs the whole instruction
// inside the block; the other escape forms run through it as below.
bool X87InlineDecode(const Cpu& cpu, uint8_t opcode, uint8_t modrm, unsigned* cycles);
// Emits one register form's fast path; whenever the routine must run it
// instead the code goes to the slow path the caller emits
// (HostEmitter::X87Register).
// In a Pentium run whose start made the unit's checks (unit_checked, with
// X87RunUnitSite) the form makes none of its own.
// With tags_checked too (the run's start checked what X87RunTags found it
// needs) the form tests no tag of its own.
// A run's member given run_top (its TOP relative to the run's start's,
// X87TopMove's sum over the members before it) finds its registers from the
// TOP the start kept. One given known_top (its TOP), which the run's start
// compared (X87RunUnit), has its registers fixed in its code.
// One given rounding_kept (see HostEmitter::X87Site) reads the rounding's
// fitness and precision the run's start kept; one given selector_kept
// leaves the instruction pointer's selector as an earlier member stored it
// (and a memory form given data_selector_kept the operand pointer's).
void EmitX87Move(HostEmitter& h, const Cpu& cpu, uint8_t opcode, uint8_t modrm, bool unit_checked = false,
                 bool tags_checked = false, int run_top = -1, int known_top = -1, bool rounding_kept = false,
                 bool selector_kept = false);
// The same for a memory form (HostEmitter::X87Memory), its operand at
// `operand` in segment register `segment`, reached through `data`; an
// operand the data path refuses leaves the block through exit with word.
void EmitX87Memory(HostEmitter& h, const Cpu& cpu, uint8_t opcode, uint8_t modrm, unsigned segment,
                   const HostEmitter::Address& operand, const HostEmitter::StackAccess& data, uint8_t* exit,
                   uint32_t word, bool unit_checked = false, bool tags_checked = false, int run_top = -1,
                   int known_top = -1, bool rounding_kept = false, bool selector_kept = false,
                   bool data_selector_kept = false);
// How far a translated form's fast path moves TOP, modulo 8 (7: a push).
unsigned X87TopMove(const Cpu& cpu, uint8_t opcode, uint8_t modrm);
// The registers a straight run of x87 forms needs in use or empty at its
// start (bit 2k of valid or empty for ST(k) there) for each form's fast
// path to find its tags as it wants them. The run's TOP moves as its forms
// push and pop, known when the block is made; a register a form before
// filled or emptied needs no look at the start. Add takes the next form:
// false when its fast path could never find its tags so (a push into a
// register the run filled, a read of one it emptied), which closes the
// run's tags: that form and the ones after it test their own.
struct X87RunTags {
    static constexpr uint8_t kInUse = 1, kEmpty = 2;
    uint16_t valid = 0, empty = 0;
    uint8_t known[8] = {};  // by register relative to the start's TOP
    unsigned top = 0;       // the TOP now, relative to the start's
    bool open = true;
    bool Add(const Cpu& cpu, uint8_t opcode, uint8_t modrm);
};
// What a Pentium run's start compares TOP with (HostEmitter::X87RunUnit) so
// that its members fix their registers in their code: TOP as the block is
// made, moved past the x87 forms before the run in the block (Follow;
// translated: one the block runs in place, whose moves the block knows). -1
// where not known: the members read it. (The control word is not guessed
// so: a program that sets another precision between its loops' passes
// would send those passes' runs the one by one way.)
struct X87RunGuess {
    int top = -1;
    explicit X87RunGuess(const Cpu& cpu);
    void Follow(const Cpu& cpu, uint8_t opcode, uint8_t modrm, bool translated);
};
// The fields the unit's checks read (HostEmitter::X87RunUnit).
HostEmitter::X87Site X87RunUnitSite(const Cpu& cpu);
// Whether an escape form may change the control word (FLDCW, FLDENV,
// FRSTOR, FNSTENV, FNSAVE, FNINIT): the members after it in a run check the
// control word themselves.
bool X87MayChangeControl(uint8_t opcode, uint8_t modrm);
// Whether an escape form records its instruction pointer (every one but
// the control instructions): after such a member the pointer's selector is
// CS's for the rest of the run (HostEmitter::X87Site::selector_kept) until
// a member that may change the control state.
bool X87RecordsPointer(uint8_t opcode, uint8_t modrm);
// Whether a form's fast path may round in integer code (FADD, FMUL, FSUB
// and FSUBR of registers or of m32/m64 reals): what a run's start keeps
// the rounding's fitness for (HostEmitter::X87Site::rounding_kept).
bool X87ReadsRounding(uint8_t opcode, uint8_t modrm);
// Where the wait for the unit reads the time and the unit's busy time
// (HostEmitter::X87PentiumCharge).
HostEmitter::X87Idle X87IdleOf(const Cpu& cpu);
// The bytes such a form writes to memory (FST and FSTP), else 0.
unsigned X87StoreBytes(uint8_t opcode, uint8_t modrm);

// The 386 loop's charge of an x87 form a block translates, as that loop's
// ordinary accounting charges it after the routine: the routine's count,
// the operand moved in pieces of at most four bytes (reads, or writes for
// the stores), then the code fetch through the prefetch queue, whose waits
// and backlog are kept in the entry's facts for the next pass with the same
// inputs (paging off). X87BusFactsFor notes what the charge needs in the
// entry's facts (kind 1, access class 0, 1 or 2, access_width the
// operand's bytes); false for a form of another access class, which the
// ordinary accounting keeps. X87BusCharge answers the run's cycles.
bool X87BusFactsFor(Cpu& cpu, const DecodeCacheEntry& e, DecodeTimingFacts* facts);
uint64_t X87BusCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                      uint64_t cycles);
// With paging off and no data waits that depend on the last data row, the
// charge keeps its whole result in the entry's BusChargeMemo for the block
// to take in line (HostEmitter::BusFactsCharge) while the backlog, the
// handler's count, the memory map and bus record and the operand's row and
// two low bits are the same, for an operand that ends in its first byte's
// 1 KB row. X87BusChargeSiteFor: that in-line site, its memo emptied; false
// where the call stays.
bool X87BusChargeSiteFor(const Cpu& cpu, const DecodeTimingFacts& facts, const DecodeCacheEntry& e, BusChargeMemo* memo,
                         HostEmitter::BusChargeSite* site);

// The lean step bits (dynarec_interpreted.h) of decoded instruction d: an
// escape opcode or WAIT, and whether it may write guest memory; 0 for
// other forms, which the block runs through its generic step.
uint32_t X87LeanForm(const DecodedInstruction& d);

// The x87 register forms a block runs through its own routine (no prefix,
// opcode and ModRM only), the ones not translated in place: the entry keeps
// their opcode and ModRM (X87RegisterFormBits, for the entry's immediate),
// and RunX87RegisterForm sets up the decoded record the interpreter's fetch
// and decode would leave and runs the interpreter's x87 routine on it (its
// checks, count, pointers, stack faults and result are the routine's).
bool IsBlockX87RegisterForm(const DecodedInstruction& d, uint32_t length);
uint32_t X87RegisterFormBits(const DecodedInstruction& d);
bool RunX87RegisterForm(Cpu& c, const DecodeCacheEntry& e, uint32_t at);

// Whether an x87 form (kind from X87LeanForm) runs without a fault the
// processor raises before it touches anything: a unit present, CR0.EM and
// CR0.TS clear for an escape (CR0.MP with TS for WAIT), no error pending.
inline bool X87MayRunInBlock(const Cpu& cpu, uint32_t kind) {
    if (!cpu.fpu || (cpu.fpu->status_word & kFpuSwErrorSummary)) return false;
    if (kind & kLeanWait) return !((cpu.cr0 & CR0_MP) && (cpu.cr0 & CR0_TS));
    return !(cpu.cr0 & (CR0_EM | CR0_TS));
}
