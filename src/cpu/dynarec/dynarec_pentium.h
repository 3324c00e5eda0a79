// The Pentium charge of the control transfers compiled blocks run through
// routines of their own (LOOP, LOOPE, LOOPNE, JCXZ, Jcc and JMP with a
// 16/32-bit displacement, JMP through a register or memory). The run loop
// charges them through its full accounting: a pipeline record before the
// instruction, then the pairing cache's look-up and the accounting's case
// analysis after it. Everything in that charge except the branch outcome is
// fixed by the decoded instruction, so a block works it out once when it
// compiles the form and after the instruction does only the pairing, the
// prediction and the memory wait, with exactly the accounting's rules.
// Other forms the accounting charges afresh each time (multiply and divide,
// single string moves, CALL and RET, ...) have counts the decoded
// instruction fixes too, and are charged the same way.
#pragma once

#include <cstddef>
#include <cstdint>

struct Cpu;
struct DecodeCacheEntry;
struct DynarecRunRecord;

// A straight run of a block's forms that the Pentium loop charges from
// their entries' pairing results alone (register and memory forms, PUSH
// and POP of a register, the forms blocks decode and emit in line, and the
// cache's short conditional jumps inside the block, which go on in the run
// the way the block goes on after them: not taken, or taken where the block
// was made along the jump): their charges, the memory waits aside, depend
// only on the pairing record and interlock mask at the run's start, and
// their memory waits only on the wait fraction there and their number of
// accesses. For the last start met the run keeps the sum of the charges
// (and of all but the last) and the record and mask after them, every jump
// counted the way the run goes on; a block takes them at once when the
// run's cycles stay below the limit, so no instruction of it could have
// ended the run early. For each jump the run keeps too what its other way
// leaves (`Taken`, named for the usual case: a jump along which the block
// goes on keeps its way not taken there): the charges before it, those up
// to it with its own that way (its prediction and pairing as the one by one
// charge finds them) and the record and mask after it. A run is often
// entered from two states by turns (after either way of a branch before it,
// on every other pass of a loop): the start met before the last is kept
// too, and a block compares both. A start not met yet has the interlock
// mask kNoStart, which no 8-bit mask equals, so that one comparison of the
// record and mask also finds the memo empty.
struct PentiumRunMemo {
    static constexpr uint32_t kNoStart = 0x100;
    static constexpr uint32_t kBranches = 3;
    struct Start;
    // A jump of the run taken. `next`: the start of the memo that the
    // record and mask after it meet (the last one looked at first, as a
    // run's start compares them), or none; a jump back to the run's start
    // goes on from it without comparing them again.
    struct Taken {
        uint32_t before = 0, charge = 0, pair_out = 0, interlock_out = 0;
        const Start* next = nullptr;
    };
    struct Start {
        uint32_t pair_in = 0, interlock_in = kNoStart, charge = 0, prefix_charge = 0, pair_out = 0, interlock_out = 0;
        Taken taken[kBranches];
    };
    // The last start filled and the one before it.
    Start last, earlier;
    // A copy of the start a pass is charged from with no jump linked, which
    // the pass goes on from once a routine it called closed the fetch
    // window: its jump back then leaves (written by compiled code only).
    Start shadow;
    uint32_t count = 0;
    // With a selected jump: how far past this memo lies the memo of the
    // pool whose last and earlier starts are this one's as the pass that
    // takes the jump charges them (the jump taken, the members it skips left
    // out), which the pass's code selects at the jump's target; 0: none.
    // Apart from the starts every run's code reads (and kept in this one's
    // spare bytes). The selected jump's own record in them, never taken from
    // there, holds (as `before`) the most a pass from their start charges
    // either way, which the run's tests against the limit add, so that no
    // way of the pass could reach it.
    int32_t skips_apart = 0;
    DecodeCacheEntry* first = nullptr;
    // The members that are jumps, in order (branch_at[0..branches)), and
    // which of them are LOOP forms or near Jccs charged from their facts
    // (bit k for jump k) rather than from their entries' pairing memos.
    uint8_t branches = 0;
    uint8_t branch_at[kBranches] = {};
    uint8_t facts_branches = 0;
    // Which of them the run goes on after when taken (bit k for jump k):
    // the block goes on at their targets and leaves when they are not taken.
    uint8_t along_branches = 0;
    // A short forward jump whose two ways the run's code computes both and
    // selects between (jump `selected`, kNoSelected for none; its target the
    // member at `rejoin`): the members it skips are register forms that
    // cannot leave the run.
    static constexpr uint8_t kNoSelected = 0xFF;
    uint8_t selected = kNoSelected;
    uint8_t rejoin = 0;
    // Where a jump of the run leads to another run's start (into[k] for
    // jump k: a loop's forward jump into the copy of its tail, the copy's
    // closing jump back to the block's first run), that run's memo, whose
    // starts the jump's links then name (none: this memo's own); and the
    // memo whose links name this one's starts, linked again whenever this
    // one is filled.
    PentiumRunMemo* into[kBranches] = {};
    PentiumRunMemo* linked_from = nullptr;
    PentiumRunMemo* Skips() {
        return skips_apart ? reinterpret_cast<PentiumRunMemo*>(reinterpret_cast<char*>(this) + skips_apart) : nullptr;
    }
    const PentiumRunMemo* Skips() const { return const_cast<PentiumRunMemo*>(this)->Skips(); }
};

// Fills the memo's last start for the processor's pairing record and
// interlock mask, as the instructions would be charged one by one; the
// start it held becomes the earlier one. The processor's own record, mask
// and wait fraction stay as they were.
void FillPentiumRun(Cpu* cpu, PentiumRunMemo* memo);

// An exit from inside such a run taken at once (exit word `word`, `count`
// instructions completed in the block run): the charges of the run's
// instructions completed, one by one from the state at its start, as the
// run loop would have left them before the exit. Answers the run's cycles.
uint64_t SettlePentiumRunExit(Cpu* cpu, DynarecRunRecord* run, PentiumRunMemo* memo, uint32_t count, uint32_t word);

struct PentiumControlFacts {
    uint8_t kind = 0;        // kNotFolded, kPlain, kBranch or kLoop below
    uint8_t predicted = 0;   // static prediction: 1 when the target lies backward
    uint8_t cycles[2] = {};  // the count when not taken [0] and taken [1]
    uint8_t prefix_cycles = 0;
    uint8_t memory_accesses = 0;
    uint8_t address_mask = 0;
    uint8_t written_mask = 0;
    // The ECX a LOOP form decremented: 0 none, 2 CX, 4 ECX.
    uint8_t decrements = 0;
    // What decides the outcome: the condition code of a Jcc, or the opcode
    // of a LOOP form and its count register's width (2: CX, 4: ECX).
    uint8_t condition = 0;
    uint8_t count_size = 0;
    // Of a fixed form: whether it leaves the operand address of the
    // instruction before it (a stack form, a form without a memory operand).
    uint8_t keeps_operand = 0;
    // Of an x87 form: it waits for the unit first (the accounting's wait
    // from the slice's cycles), and the time it leaves the unit busy after
    // it by the control word's precision field (the divisions and FSQRT).
    uint8_t fpu_wait = 0;
    uint8_t fpu_busy[4] = {};
    // Of BSF (1) and BSR (2): the count the source decides, worked out at
    // each charge from the count the block ran the scan with.
    uint8_t scan = 0;
    uint32_t pairing_value = 0;
    uint32_t used_mask = 0;
    uint32_t written_pair = 0;

    static constexpr uint8_t kNotFolded = 0;
    static constexpr uint8_t kPlain = 1;
    static constexpr uint8_t kBranch = 2;
    static constexpr uint8_t kLoop = 3;
};

// The facts of the control form e for the processor's present timing model
// (kind kNotFolded: the form keeps the full accounting).
PentiumControlFacts PentiumControlFactsOf(Cpu& cpu, const DecodeCacheEntry& e);

// A block's charge of a folded control form after its routine ran, with
// the signature of the timed loops' charge: the run's cycles after it.
uint64_t PentiumControlCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                              uint64_t cycles);

// The facts of a form that is not a control transfer and whose Pentium count
// the decoded instruction fixes: one the pairing cache charges as plain, a
// multiply or divide, a single MOVS/STOS/LODS, RCL/RCR by an immediate count,
// an x87 form with a table count (kind kPlain), or kind kNotFolded for
// every other form.
PentiumControlFacts PentiumFixedFactsOf(Cpu& cpu, const DecodeCacheEntry& e);

// A block's charge of such a form after it ran, with the timed loops'
// signature: the pipeline record stays as the check before it left it and
// the accounting's pairing, interlock and memory wait are done from the facts.
uint64_t PentiumFixedCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                            uint64_t cycles);

// Copies the facts f of such a form into the entry's pairing fields, which
// a block's form with them charges as the loop's cached path charges a
// cached instruction: from the entry's last pairing result in place, with
// no pipeline record before it (the count needs none); an x87 form that
// waits for the unit is charged so while the unit is idle
// (HostEmitter::X87PentiumCharge). False when the facts do not fit the
// entry or it already carries its own.
bool PentiumFixedFactsToEntry(const PentiumControlFacts& f, DecodeCacheEntry& e);

// The charge of such an entry when its last pairing result does not apply,
// with the timed loops' signature (a bit scan's with its count by the bit,
// from the handler's count in the cycles).
uint64_t PentiumFixedEntryCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                                 uint64_t cycles);

// A BSF or BSR entry's Pentium count by the bit it found, indexed by its
// handler's count less (the entry's cycles - 10), 128 entries: 0xFF where
// that count is none a scan makes.
const uint8_t* PentiumBitScanCounts(const DecodeCacheEntry& e);

// The same for an x87 form that waits for the unit (facts with fpu_wait):
// the entry's charge and the accounting's wait, which makes the unit busy
// for the facts' time at the present precision.
uint64_t PentiumX87EntryCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                               uint64_t cycles);

// The same for a folded control form with facts f: the
// outcome the entry's cycles are for (0 not taken, 1 taken, -1 a plain
// jump with one outcome), or -2 when the form keeps PentiumControlCharge.
// The other outcome is charged by PentiumControlCharge.
int PentiumControlFactsToEntry(const PentiumControlFacts& f, DecodeCacheEntry& e);

// The charge of such an entry when its memo does not apply or the jump went
// the other way, with the timed loops' signature.
uint64_t PentiumControlEntryCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                                   uint64_t cycles);
