// Status flags across a block's checked version. Every boundary between two
// instructions there is a possible exit (the run's cycle limit, the timed
// loops' checks, a memory operand the fast path refuses, a conditional jump
// taken), and the interpreter that takes over reads EFLAGS whole. But on the
// path through the block most flags an instruction writes are written again
// before anything reads them. Such an instruction keeps its operands in one
// of four slots of the run record instead of computing its flags, and every
// exit that can still see those flags recomputes them from the slot before
// it leaves. Flags no path can see are not computed at all.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/dynarec/host_emitter.h"

// How the block translates an instruction, as far as its flags go.
enum class FlagForm : uint8_t {
    kRegister,     // a register form translated in line (ALU, INC/DEC, MOV)
    kMemory,       // a memory form through the fast data path
    kShortJcc,     // a conditional short jump through its cached handler
    kInlineArith,  // a shift by a constant or a multiply emitted in line
    kStack,        // PUSH, POP, CALL or RET near through the stack fast path
    kOther         // anything else: reads and writes every flag
};

// What one instruction does to the status flags (EFLAGS bits).
struct FlagUse {
    uint32_t read = 0x8D5;
    uint32_t written = 0x8D5;
    // A register form whose flags may be left to the exits: the operation
    // as HostEmitter::DeferredFlags numbers it, and its width; op 0xFF when
    // it computes its flags whenever it writes any that matter.
    uint8_t op = 0xFF;
    uint8_t bytes = 0;
    // A shift's count (1-31).
    uint8_t count = 0;
    // A multiply's constant multiplier, or with b_constant an operation
    // 0-7's immediate operand, which the exits then take from here rather
    // than from the slot.
    uint32_t constant = 0;
    bool b_constant = false;
};

// The status flags condition cc (0-15, as in Jcc) reads.
uint32_t ConditionFlags(int cc);

// form: how the block translates it; opcode its (first) opcode byte, reg
// its ModRM reg field, operand_size 2 or 4.
FlagUse FlagUseOf(FlagForm form, uint8_t opcode, uint8_t reg, unsigned operand_size);

// A group 2 shift or rotate of a register by a constant count (1-31, the
// count masked), translated in line: it reads no flag, writes CF and OF
// (rotates) or every status flag, and may leave its flags to the exits.
FlagUse ShiftFlagUse(unsigned reg, unsigned bytes, unsigned count);

// The status flags the host's own shift or rotate reg (ModRM reg) of a
// register by a constant count of 1-31, as the block emits it, sets as the
// guest's do, for a conditional jump or SETcc straight after it: CF, ZF,
// SF and PF of a 32-bit shift, CF of a 32-bit rotate (the host leaves OF
// past a count of 1 and AF undefined, and a narrower one's result is
// masked after the host's shift); none otherwise.
uint32_t ShiftHostFlags(unsigned reg, unsigned bytes);

// IMUL r,r/m,imm translated in line (2 or 4 bytes): it writes every status
// flag, reads none, and may leave SF, ZF, AF and PF to the exits (it then
// sets CF and OF in line where they are read, and leaves them too where
// only the exits can see them).
FlagUse MultiplyFlagUse(unsigned bytes, uint32_t multiplier);

// MUL or IMUL (is_signed) of the accumulator by a register or memory, or
// IMUL r,r/m (1, 2 or 4 bytes): it writes every status flag, reads none,
// and may leave them to the exits as MultiplyFlagUse's does, keeping its
// two operands.
FlagUse MultiplyRegisterFlagUse(bool is_signed, unsigned bytes);

// DIV or IDIV (is_signed) by a register or memory: it writes every status
// flag, reads none, and may leave them all to the exits (one that faults
// leaves before it, owing what was owed before it).
FlagUse DivideFlagUse(bool is_signed, unsigned bytes);

// BSF (forward) or BSR of a register or memory (2 or 4 bytes): it writes
// every status flag, reads none, and may leave all but ZF to the exits.
FlagUse BitScanFlagUse(bool forward, unsigned bytes);

// BT, BTS, BTR or BTC of a register, or BT of memory: it writes CF and OF,
// reads none, and may leave OF to the exits.
FlagUse BitTestFlagUse(unsigned bytes);

// A group 2 shift or rotate (not through carry) of a register by CL
// (reg its ModRM reg field): it writes CF and OF (rotates) or every status
// flag as far as the exits go (its count of 0 works out what they owe of
// them first), reads none, and may leave them to the exits.
FlagUse ShiftClFlagUse(unsigned reg, unsigned bytes);

// SHLD (left) or SHRD of a register by a constant count (1-31): it writes
// every status flag, reads none, and may leave them to the exits.
FlagUse ShiftDoubleFlagUse(bool left, unsigned bytes, unsigned count);

// SHLD (left) or SHRD of a register by CL: it writes every status flag as
// far as the exits go (its count of 0 works out what they owe of them
// first), reads none, and may leave them to the exits.
FlagUse ShiftDoubleClFlagUse(bool left, unsigned bytes);

// Set in a multiply's save offset (BlockFlagPlan::save_offset) when it
// leaves CF and OF to the exits as well, computing no flag in line.
constexpr int32_t kSaveLeavesCarry = 1 << 20;

// Set in the save offset a shift or a multiply by a constant is emitted
// with (UnseenOwnSave) where no exit of its straight run reads its slot: it
// keeps no operands there and still computes none of the flags it leaves.
constexpr int32_t kSaveUnseen = 1 << 21;

// The plan of one block's flags.
struct BlockFlagPlan {
    // Per instruction: whether it computes its flags in line, and the run
    // record offset of its operand slot, or -1 when it keeps none.
    std::vector<uint8_t> compute;
    std::vector<int32_t> save_offset;
    // Per position p (0..n, before instruction p): what an exit there must
    // recompute, items[first[p]] .. items[first[p + 1] - 1].
    std::vector<HostEmitter::DeferredFlags> items;
    std::vector<uint32_t> first;
    // Per instruction that keeps operands: the position up to which its
    // flags are owed (where the last of them is written over).
    std::vector<uint32_t> owed_until;
    // Per instruction that computes its flags in line whenever it writes
    // any (ADC and SBB): the position up to which only an exit could see
    // them, where the last of them is written over with nothing on the way
    // reading one before (0: some is read, or not all are written over
    // inside the block).
    std::vector<uint32_t> unread_until;
    // The slots (a bit per 8-byte run record offset) whose operands the
    // exits at the block's start read again when the block came round from
    // its end (PlanBlockFlags' loop_mark): every save into one sets the
    // mark, which the block's entry clears.
    uint64_t loop_slots = 0;
    // With loop_slots, a block whose inner loop carries its flags round
    // while its end jumps back to the start too: the end owes nothing, and
    // its way back clears the mark (LoopFlagsClear) that the inner loop's
    // saves set.
    bool end_clears_mark = false;
    // A block ending in a copy of its loop's tail (PlanTailCopyFlags): the
    // position after the loop's closing jump, where the copy's first
    // instruction sees it as `first` says and the way after that jump owes
    // after_loop_items (SetExitFlagsAfter). 0: none.
    uint32_t after_loop = 0;
    std::vector<HostEmitter::DeferredFlags> after_loop_items;
};

// Fills plan for the n instructions of uses; slots_offset is the run
// record's offset of its four two-word operand slots. host_branch (null:
// none) marks the conditional jumps and SETccs whose code runs straight on
// from the instruction host_branch[i] before them (1: the one right
// before; those between change no flag): such a reader may take the
// host's own flags of that instruction's operation, so what it reads
// keeps nothing live when that instruction wrote all of it and may leave
// its flags to the exits (the emitter reads EFLAGS, recomputed first,
// wherever the host's flags turn out not to be there). loop_end (0: none, or n) is
// the count of the block's first instructions that form an inner loop,
// closed by a jump back to the start at loop_end - 1 after which the block
// goes on. loop_mark (0: none) is the run record's offset of a byte for a
// block whose end (or that inner loop's closing jump) may jump back to its
// start and whose every way back lands on code this plan's exits cover:
// the flags owed after that jump are then left to the exits across it
// (loop_slots), owed again at the start while the mark is set. end_back:
// with an inner loop, the block's end jumps back to the start as well; it
// then owes every flag, and clears the mark on its way back.
void PlanBlockFlags(const FlagUse* uses, uint32_t n, uint32_t slots_offset, BlockFlagPlan& plan,
                    const uint8_t* host_branch = nullptr, uint32_t loop_mark = 0, uint32_t loop_end = 0,
                    bool end_back = false);

// The plan of a loop block of n instructions whose first loop_end form
// the loop, closed by a jump back to the start at loop_end - 1, and whose
// last n - loop_end copy the loop's instructions from the join to that
// jump, closed by a copy of it: the short jump forward at `jump`, taken,
// goes on in the copy with every flag it owes worked out (loop_mark as
// PlanBlockFlags takes it, nonzero). The loop is planned as a block of its
// own whose flags go round; the copy's instructions keep the choices of
// those they copy, owing only their own writers' flags, so both closing
// jumps leave the same owed flags round to the start. False, plan
// untouched, where the loop carries nothing round, a flag it carries was
// last written by an instruction the jump skips (the copy's way would find
// that slot stale), or the copy holds a form that sets flags in line.
bool PlanTailCopyFlags(const FlagUse* uses, uint32_t n, uint32_t slots_offset, BlockFlagPlan& plan,
                       const uint8_t* host_branch, uint32_t loop_mark, uint32_t loop_end, uint32_t jump);

// How a member of a straight run's code leaves, for UnseenSaves.
enum class RunMemberExits : uint8_t {
    kSome,     // it has exits (an access, a check, a jump)
    kNone,     // none
    kNoneOwn,  // none, and its save is its own to leave out (EmitNative's, or
               // a register shift's or multiply's by a constant)
};

// The members [from, to) of a straight run whose operand saves no exit of
// the run can read: each that EmitNative translates whose flags are owed
// only at positions with no exit, up to where a later member of the run
// writes them all over (skip[k - from] set). The run's other way (each
// instruction alone, with its exits between) keeps those saves.
void UnseenSaves(const BlockFlagPlan& plan, uint32_t from, uint32_t to, const RunMemberExits* exits, uint8_t* skip);

// The members [from, to) of a straight run that compute their flags in
// line (ADC and SBB: no slot can keep what they read) where neither an exit
// of the run nor a reader can see those flags: a later member of the run
// writes them all over, and no member up to that one has an exit (skip[k -
// from] set). Such a member leaves its flags uncomputed, EFLAGS as it was;
// the run's other way (each instruction alone) computes them.
void UnseenComputes(const BlockFlagPlan& plan, uint32_t from, uint32_t to, const RunMemberExits* exits, uint8_t* skip);

// The save offset EmitNative takes for instruction k of plan on a way
// where skip says no exit reads its slot: -1 then (the emitter told, and
// unseen counting it), else its slot's.
int32_t UnseenSave(HostEmitter& h, const BlockFlagPlan& plan, uint32_t k, bool skip, uint64_t& unseen);

// The save offset a register shift or multiply by a constant takes
// (EmitOwnForm's): its slot's, with kSaveUnseen where skip says no exit
// reads it (the emitter told, and unseen counting it).
int32_t UnseenOwnSave(HostEmitter& h, const BlockFlagPlan& plan, uint32_t k, bool skip, uint64_t& unseen);

// Points the emitter's exits at what position p must recompute.
void SetExitFlagsAt(HostEmitter& h, const BlockFlagPlan& plan, uint32_t p);
// The same on the way on from instruction p - 1 (after a loop's closing
// jump, the plan's after_loop_items).
void SetExitFlagsAfter(HostEmitter& h, const BlockFlagPlan& plan, uint32_t p);
