// The recompiler's only view of the host instruction set: a few operations
// on the guest state, named for what they do to it, emitted as x86-64 code
// into a caller's buffer. Compiled code runs with fixed registers: the
// processor's address, the run record's address, EIP, EFLAGS and the cycle
// and instruction counts of the run; two scratch values (A and B) carry
// operands between the operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class Cpu;

class HostEmitter {
public:
    // Code goes to [at, at + room); `Failed` tells whether it did not fit.
    HostEmitter(uint8_t* at, size_t room);
    ~HostEmitter();
    HostEmitter(const HostEmitter&) = delete;
    HostEmitter& operator=(const HostEmitter&) = delete;

    size_t Size() const;
    // Whether a charge emitted here took a data page below the layout's end
    // of plain RAM for DRAM without looking its kind up.
    bool PlainRamTimed() const { return plain_ram_timed_; }
    // Failed also while exits asked for by the accesses are not emitted yet.
    bool Failed() const;
    // Jumps asked for near to places not yet bound are tried rel8 (four
    // bytes fewer) unless their place in this source was found too far
    // before; when one falls short, the code is failed and FellShort says
    // so: made again, it takes rel32 there.
    void TryShortJumps();
    bool FellShort() const;
    // Emits those exits, after the block's last code (before Size and Failed).
    void EndBlock();
    uint8_t* Here() const;

    // A plain function of (state pointer): keeps the registers the rest of
    // the operations use, loads EIP and EFLAGS from the given offsets of
    // the state and starts the cycle count at 0, and at its end stores EIP,
    // EFLAGS, the cycles (64 bits) and the exit word (32 bits, the value of
    // an exit that jumped to this end) and returns.
    struct FunctionLayout {
        uint32_t eip, eflags, cycles, exit_word;
    };
    void BeginFunction(const FunctionLayout& l);
    void EndFunction(const FunctionLayout& l);

    // The entry trampoline: a function of (processor, run record, code)
    // that keeps the callee-saved registers, loads EIP and EFLAGS from the
    // run record, zeroes the counts and jumps to the code; and the exit
    // that compiled code jumps to, which stores EIP, EFLAGS, the counts and
    // the exit word in the run record and returns to the trampoline's caller.
    struct RunRecordLayout {
        uint32_t eip, eflags, cycles, limit, count, exit_word, slice_base;
    };
    void EmitTrampolines(const RunRecordLayout& layout, uint8_t** exit_code);

    // Scratch A or B (which = 0, 1) from a guest field of width 1, 2 or 4
    // bytes at offset off of the processor (zero-extended).
    void Load(int which, unsigned bytes, uint32_t off);
    void LoadImmediate(int which, uint32_t value);
    // Scratch A (which 0) or B = the immediate of `bytes` (1, 2 or 4) at
    // host address at, read when the code runs (a byte sign-extended when
    // asked): the operand of an instruction whose code rewrites it.
    void LoadImmediateFrom(int which, const uint8_t* at, unsigned bytes, bool sign_extend);
    // Scratch A = scratch A's low bytes (1 or 2) sign-extended.
    void SignExtend(unsigned bytes);
    // Scratch A = all ones when the top bit of its low bytes (2 or 4) is
    // set, else zero.
    void SignFill(unsigned bytes);
    // Scratch A and B trade places.
    void Swap();
    // AL = 1 when guest condition cc (0-15, as in Jcc) holds, else 0 (the
    // rest of scratch A is lost). into_r10: into R10B instead where the
    // host's flags give it, else into AL and R10D (scratch A lost).
    void SetCondition(int cc, bool into_r10 = false);
    // EFLAGS = ((EFLAGS & ~clear) | set) ^ toggle.
    void ChangeFlags(uint32_t clear, uint32_t set, uint32_t toggle);
    // SF, ZF, AF, PF and CF from the same bits of AL (SAHF's, from AH loaded there).
    void StatusFlagsFromAl();
    // Scratch A = EFLAGS, with the status flags still owed to the exits
    // worked out first (LAHF's AH, stored from AL).
    void FlagsToAl();
    // Scratch B = EFLAGS & mask, with every status flag still owed to the
    // exits worked out first (PUSHF's image).
    void FlagsImageToB(uint32_t mask);
    // Scratch A to the guest field. With whole_register, a byte written at
    // the start of a general register that the code after may read whole
    // (MOV AL,[mem] before LEA ECX,[EAX-61h] or AND EAX,0FFh) is merged
    // into a copy of the whole register and stored as a dword, so that the
    // dword read after it takes the copy, or a store the host can forward.
    // (A copy is made only after WholeByteLoads, in the Pentium loop's
    // blocks: made in the 486 loops too, their tokenizer ran slower.)
    void Store(unsigned bytes, uint32_t off, bool whole_register = false);
    void WholeByteLoads();
    // The general registers the next instructions use (bit n: register n,
    // as the pairing model counts them): a new copy of a register (Store)
    // replaces a copy of one of those only when the other copy is one too,
    // so that the value they read comes from the copy rather than from
    // memory behind a store. A guess only: what the copies hold is exact
    // whatever it says.
    void SoonUsed(uint32_t registers);
    // The copies hold past code that moves only EIP and the counts (what is
    // owed added before the next instruction, a short JMP taken in place),
    // and a conditional jump whose taken way leaves the block hands its way
    // not taken the copies it found (in the Pentium loop's blocks: in the
    // 486 loops C32TOK ran no faster, 1 % slower).
    void CopiesPastCounts();
    // A = A op B at the width, op numbered as opcode bits 3-5 (ADD OR ADC
    // SBB AND SUB XOR CMP); ADC and SBB take the carry from EFLAGS. The six
    // status flags are set in EFLAGS as the guest processor sets them,
    // unless set_flags is false (a later operation sets them all before
    // anything reads them); live names the flags still read afterwards,
    // which may be all that is set. Without keep_a nothing reads scratch A
    // after it (a compare whose first operand is not wanted again), and A
    // is lost.
    void Alu(unsigned op, unsigned bytes, bool set_flags = true, uint32_t live = 0x8D5, bool keep_a = true);
    // For a SUB, XOR or CMP of a register with itself (scratch A and B
    // loaded with 0) whose flags go into EFLAGS at once: the flags of 0 with
    // 0 set as the constants they are (ZF and PF, the other four clear),
    // with no host operation to take them from.
    void FlagsOfZeroWithZero();
    // The same with the immediate as its operand in place of B.
    void AluImmediate(unsigned op, unsigned bytes, uint32_t immediate, bool set_flags = true, uint32_t live = 0x8D5,
                      bool keep_a = true);
    // The same straight on the host registers that hold the guest
    // registers (CacheRegisters) at 16 or 32 bits, or in a Pentium run's
    // held registers (HoldRunRegisters) at 8 as well: dest op= the register
    // field source (or the immediate when source is -1). False, emitting
    // nothing, when one of them is not held there. With a save_offset the
    // operands go to that flag slot as SaveFlagOperands keeps them, but an
    // immediate, which the exits take as the item's constant (b_constant).
    bool AluHeld(unsigned op, unsigned bytes, uint32_t dest, int source, uint32_t immediate, bool set_flags,
                 uint32_t live, int32_t save_offset = -1);
    bool IncDecHeld(bool inc, unsigned bytes, uint32_t field, bool set_flags, int32_t save_offset = -1);
    // A dword MOV into a held register from a held one (or the immediate
    // when source is -1), straight between the host registers; false,
    // emitting nothing, when either is not held.
    bool MoveHeld(uint32_t dest, int source, uint32_t immediate);
    // Scratch A (a memory operand just loaded) op= the host register that
    // holds the register field source, at 16 or 32 bits, with no copy of it
    // in scratch B; with a save_offset both operands go to that flag slot
    // first. False, emitting nothing, when the field is not held there.
    bool AluWithHeld(unsigned op, unsigned bytes, uint32_t source, bool set_flags, int32_t save_offset = -1);
    // CMP of scratch A by B (a register by a memory operand, both loaded,
    // or two registers), or by the immediate when one is given (B left
    // unloaded), its flags left to the slot at save_offset, where
    // SaveOnTakenWay armed it: nothing is stored, the jump's taken way
    // taking the compare's flags from the host's (C32LZ's match loop,
    // `cmp al,[esi+ecx] / jne`, its coder's `cmp ebx,-1 / je`). False,
    // emitting nothing, where it was not armed or the slot is carried round
    // a loop. AluHeld takes such an armed CMP of held registers the same way.
    bool CompareOnTakenWay(unsigned bytes, int32_t save_offset, const uint32_t* immediate = nullptr);
    // That compare with the register's side taken where the block holds it
    // (its low byte, word or dword), against a memory operand loaded into
    // scratch B: no copy of the register in scratch A, which would only be
    // made again after a read between its last write and the compare (the
    // match loop's `mov al,[ebx+ecx] / cmp al,[esi+ecx]`). False, emitting
    // nothing, where CompareOnTakenWay would refuse or the field is not
    // held.
    bool CompareHeldOnTakenWay(unsigned bytes, uint32_t field, int32_t save_offset);
    // A = A +/- 1 with the status flags but CF.
    void IncDec(bool inc, unsigned bytes, bool set_flags = true);

    // EIP, the run's cycles and its instruction count grow by the given
    // amounts. They are summed while the code runs straight on and written
    // once, where something reads them, calls out or may leave: every exit
    // takes the amounts of the place it leaves from, so whatever takes over
    // sees them exact.
    void AddEip(uint32_t bytes);
    void CountInstruction(uint32_t cycles);
    void AddCounts(uint32_t cycles, uint32_t instructions);
    // A block's two versions: the quick one runs when the run's cycles plus
    // `cycles` stay below the run's limit (so no check between its
    // instructions could leave), the other from `BeginCheckedVersion` on.
    void BeginQuickVersion(uint32_t cycles, uint32_t limit_offset);
    void BeginCheckedVersion();
    // In the quick version of a block that calls nothing: the guest fields
    // at these offsets of the processor (32-bit registers, at most six) are
    // loaded into host registers, where Load and Store reach them, and are
    // written back by every exit emitted until EndRegisterCache.
    void CacheRegisters(const uint32_t* offsets, unsigned count);
    void EndRegisterCache();
    // Guest registers (up to three fields) the next PentiumRunEnter loads
    // into host registers past its checks and holds through the run's way
    // without charges, its memory accesses and its jump back included:
    // every exit and routine call writes them back first (a routine's way
    // on reads them again), and EndRunRegisters, where the run's ways
    // join after its close, writes them back for the code after it.
    void HoldRunRegisters(const uint32_t* offsets, unsigned count);
    void EndRunRegisters();
    // The same for the next fully timed 486 run that loops back to its
    // start (TimedRunEnter), written through (every write of a held
    // register stores its field too, so no way out writes anything back):
    // loaded on the start's own way, before the place its passes jump back
    // to. EndTimedRunRegisters, after the run, lets them go;
    // TimedRunHeldCount says how many the run holds. room: the host
    // registers its members leave free, 3 (ESI, EDI, R11D), 2 (ESI, EDI:
    // its accesses take R11) or 1 (EDI: its noted start lies in RSI too).
    void HoldTimedRunRegisters(const uint32_t* offsets, unsigned count, unsigned room = 3);
    void EndTimedRunRegisters();
    unsigned TimedRunHeldCount() const;
    // The quick version's end for a block that jumps back to its start: while
    // EIP is eip and the run's cycles plus `cycles` stay below its limit the
    // quick version runs again with the registers still cached; with EIP
    // there but fewer cycles left the checked version takes over; elsewhere
    // (or at the limit) the code after this leaves.
    void QuickLoop(uint32_t eip, uint32_t cycles, uint32_t limit_offset);
    // Exits share a routine per exit word (below kSharedExits) that sets
    // the word and jumps to the exit code: ExitRoutine emits one,
    // ShareExits hands this emitter the ones for exit_code (routines[word]),
    // after which its exits there jump to them.
    static constexpr uint32_t kSharedExits = 3;
    uint8_t* ExitRoutine(uint8_t* exit_code, uint32_t word);
    void ShareExits(const uint8_t* exit_code, const uint8_t* const* routines);
    // Leaves through exit with the exit word when the run's cycles reached its limit.
    void ExitIfLimit(uint32_t limit_offset, uint8_t* exit_code, uint32_t word);
    void Exit(uint8_t* exit_code, uint32_t word);
    // Leaves through exit with the exit word unless EIP is eip (the exit,
    // unless it is the shared routine alone, set after the block's code).
    void ExitUnlessAt(uint32_t eip, uint8_t* exit_code, uint32_t word);
    // Leaves through exit with the exit word when the processor's 32-bit
    // field at field_offset holds value.
    void ExitIfFieldIs(uint32_t field_offset, uint32_t value, uint8_t* exit_code, uint32_t word);
    // Marks the start of a block's code, and jumps back there while EIP is
    // eip and the run's cycles are below its limit.
    // align: the start begins a host line of that many bytes (a loop's
    // passes then keep their place in the lines whatever precedes them).
    void MarkStart(unsigned align = 0);
    // A short jump (condition 0-15 as the opcode's low bits, or -1 for JMP)
    // to a target whose component count is known: not taken, EIP moves past
    // it and the run takes not_taken cycles; taken, EIP becomes the target
    // masked by address_mask, the processor's 32-bit count field at
    // components_offset takes components and the run takes 7 + components.
    // A target past the code segment's limit (32 bits at limit_offset)
    // leaves through exit with not_run_word, the jump not run. EAX, ECX and
    // EDX are lost. A condition on flags the exits still owe (SetExitFlags)
    // branches on the host's flags when the operation that owes them was
    // the last thing emitted (see HostFlagBranches), else on the host's
    // flags of that operation done again on its saved operands.
    // count_unread: the timing model reads no count (interp::JumpCountUnread):
    // the field is left as it is and the target's bytes are not compared
    // for one.
    struct ShortJump {
        int condition;
        uint32_t length, displacement, address_mask, not_taken;
        uint32_t components, components_offset, limit_offset;
        bool count_unread = false;
        // The target is known to lie within CS's limit: the block's own
        // start, or other bytes of its own on its page (a dispatch a
        // handler's JMP goes back to), which its entry found in the fetch
        // window (a window ends at the limit) while nothing the block ran
        // since could change CS. JumpShortKnown takes such a jump whose
        // count is held or unread with no test at all.
        bool target_inside = false;
        // The charge after it sets the cycles and the target's count anew
        // (a fully timed run's settle): JumpShort and JumpShortKnown add and
        // store neither.
        bool settled_after = false;
        // The target, known when the block was made (its EIP is): JumpShortKnown
        // compares the limit with it as it is and sets EIP to it.
        bool target_known = false;
        uint32_t target = 0;
    };
    void JumpShort(const ShortJump& j, uint8_t* exit_code, uint32_t not_run_word);
    // The same for an unconditional j whose target is the constant `target`
    // (a loop's jump back to its start): the limit compared with it as it
    // is, EIP set to it (unless the EIP register, lagging by what is owed,
    // holds it already), and the count owed with what follows.
    void JumpShortTo(const ShortJump& j, uint32_t target, uint8_t* exit_code, uint32_t not_run_word);
    // LOOP (E2) back to the block's start, as its handler runs it: the count
    // register at offset count_offset (CX with a 16-bit address size, the
    // upper half kept) steps down; while it stays nonzero the jump is taken
    // as JumpShort takes it (11 cycles and the target's components), the
    // count written only once the target passed the CS limit check. The
    // count running out calls handler(processor, entry, EIP, EFLAGS) as
    // CallHandler does.
    void LoopCount(const ShortJump& j, unsigned address_size, uint32_t count_offset, const void* handler,
                   const void* entry, uint8_t* exit_code, uint32_t not_run_word);
    // A short jump to anywhere, in line: not taken as JumpShort; taken to a
    // target inside CS's limit whose 16 bytes are target_bytes, where the
    // component count reads them (in the fetch window, or with paging off in
    // the RAM page they lie in: the layout's fetch window, CR0, page table
    // and CS fields), EIP, the count field and the run's cycles as JumpShort
    // sets them. Anything else (or no target_bytes) calls handler as
    // CallHandler does.
    struct FetchWindow {
        uint32_t start, length, base;
    };
    struct CallStackLayout;
    // target_held: the 16 bytes at the target are the block's own, which
    // its entry compared and which nothing writes while it runs (it leaves
    // after any write into them): taken, the count is used without
    // comparing them again. other_way: where "anything else" goes instead
    // of the handler's call (code that goes on with the jump one by one).
    void JumpShortKnown(const ShortJump& j, const CallStackLayout& l, const uint64_t* target_bytes, const void* handler,
                        const void* entry, uint8_t* exit_code, uint32_t not_run_word, bool target_held = false,
                        uint8_t* other_way = nullptr);
    // A conditional JumpShort or JumpShortKnown whose two ways are emitted
    // apart, for code that goes another way after each: these emit the
    // jump's test and its taken way, which goes straight on into the code
    // the caller emits next (that code must leave by an exit or a jump);
    // JumpNotTakenWay then emits the way not taken, which the code after it
    // follows. Neither way tests EIP to tell which way it went; only the
    // routine's way of JumpShortKnownTakenWay (which may go either way)
    // tests it against fall_through. The jump's target must not be
    // fall_through; JumpShortTakenWay's is the EIP `target`, known when
    // the block is made (a jump back to its start), whose ways both leave
    // the count owed before the jump owed (the caller's amounts after it
    // must be the same on both ways). leave_owed: the way
    // not taken adds nothing to EIP and the count where it adds no cycles:
    // they stay owed, beside what was pending when it is emitted, for the
    // code after it (which must not join code that owes less).
    void JumpShortTakenWay(const ShortJump& j, uint32_t target, uint8_t* exit_code, uint32_t not_run_word);
    void JumpShortKnownTakenWay(const ShortJump& j, const CallStackLayout& l, const uint64_t* target_bytes,
                                const void* handler, const void* entry, uint8_t* exit_code, uint32_t not_run_word,
                                bool target_held, uint32_t fall_through);
    void JumpNotTakenWay(bool leave_owed);
    // LOOP, LOOPE or LOOPNE to anywhere, in line (j.condition the one on
    // ZF, or -1): the count register steps down as in LoopCount, the jump
    // is taken while it stays nonzero and the condition holds, to a target
    // inside CS's limit whose 16 bytes are target_bytes (j.components
    // counted from them); not taken, EIP moves past it when the 16 bytes
    // there are next_bytes, with next_components. Either way 11 cycles and
    // the count; taken, the count field as JumpShort sets it. Anything else
    // calls handler as CallHandler does, nothing changed before it.
    void LoopKnown(const ShortJump& j, unsigned address_size, uint32_t count_offset, const CallStackLayout& l,
                   const uint64_t* target_bytes, const uint64_t* next_bytes, uint32_t next_components,
                   const void* handler, const void* entry, uint8_t* exit_code, uint32_t not_run_word);
    // A jump back to the block's start at EIP eip goes on there while the
    // run's cycles are below its limit; a fetch window (its length, 32 bits
    // at fetch_length_offset) a data access dropped is first reopened by
    // refetch(processor, eip, code: the host bytes the block was made
    // from), which answers 0 when the block must leave.
    void LoopWhileAt(uint32_t eip, uint32_t limit_offset, uint32_t fetch_length_offset, const void* refetch,
                     const uint8_t* code);
    // processor.field = run.slice_base + cycles (32 bits).
    void StoreSliceCycles(uint32_t slice_base_offset, uint32_t field_offset);
    // After the instruction in an interrupt shadow: the shadow's count
    // (a byte at count_offset) steps down, and at zero its kind (the word
    // at kind_offset) is cleared.
    void CountDownShadow(uint32_t count_offset, uint32_t kind_offset);
    // A real-mode load of a data segment register with the selector in the
    // low word at `value`: where the processor is in real mode and the
    // segment present with a limit below 4 GiB, only the selector and the
    // base (selector * 16) change, in line, and a register operand opens
    // the interrupt shadow (kind 2, count 1); anything else calls
    // check(processor, run, entry, EIP), whose answer other than 0 leaves
    // through exit with word.
    struct RealSegmentLoad {
        uint32_t mode, selector, attributes, base, limit, value;
        uint32_t shadow_count, shadow_kind;
        bool opens_shadow;
    };
    void LoadRealSegment(const RealSegmentLoad& l, const void* check, const void* entry, uint8_t* exit_code,
                         uint32_t word);
    // Calls handler(processor, entry, EIP, EFLAGS), which answers the next
    // EIP and its cycles in one 64-bit word and the new EFLAGS in a second;
    // no cycles: leaves through exit with not_run_word, else takes them.
    void CallHandler(const void* handler, const void* entry, uint8_t* exit_code, uint32_t not_run_word);
    // run.field = the run's cycles (64 bits).
    void SaveCycles(uint32_t field_offset);
    // The start of a Pentium loop's step: the run's cycles to the run
    // record's step start, and the processor's slice count (processor field
    // at slice_offset) owed as run.slice_base + that start until something
    // may read it: an exit, a call, any operation but the translated forms'
    // own. The Pentium charge and check routines neither move the step
    // start nor write the slice count, so it stays owed across their calls.
    void BeginStep(uint32_t step_start_offset, uint32_t slice_base_offset, uint32_t slice_offset);
    // Calls check(processor, run record, entry, EIP); a nonzero answer
    // leaves through exit with word before the instruction.
    void CallCheck(const void* check, const void* entry, uint8_t* exit_code, uint32_t word);
    // What Dynarec::CrossingCheck finds before an instruction running on
    // into the next page, worked out in line for a block entered only with
    // paging off: the instruction's `length` bytes from EIP within CS's
    // fetch limit (an int64 at fetch_limit), the page at linear `page` in
    // the host page map (a pointer at read_pages) at `host`, and its first
    // `bytes` bytes (1-14) those of words[0] (bytes 0-7) and words[1]
    // (bytes 6-13). Otherwise it leaves through exit with word. With a
    // `mark` (a run record byte offset, 0 for none), once the check held the
    // mark is set and the check passed over while it stays set
    // (NextPageCheckEntry clears it where the block is entered).
    struct NextPageBytes {
        uint32_t fetch_limit = 0, read_pages = 0;
        const uint8_t* host = nullptr;
        uint32_t page = 0, length = 0, bytes = 0;
        uint32_t mark = 0;
        // The bytes' words as CrossingCheck compares them: one under a mask
        // for fewer than 8, else one at every 8 bytes, the last ending at
        // the last byte; `count` of them compared (all of them cover the
        // most bytes a block has on the next page).
        uint64_t words[16] = {};
        uint32_t count = 4;
    };
    void NextPageCheck(const NextPageBytes& c, uint8_t* exit_code, uint32_t word);
    // At the block's entry, before MarkStart: clears NextPageCheck's mark.
    void NextPageCheckEntry(uint32_t mark);
    // Two ways through the same instructions: CallCheckOtherWay calls check
    // as CallCheck does and on a nonzero answer goes on at the second way
    // (the code after OtherWay) instead of leaving; OtherWay ends the first
    // way, which goes on after SameWay, where the second way ends too.
    void CallCheckOtherWay(const void* check, const void* entry);
    void OtherWay();
    void SameWay();
    // Calls charge(processor, run record, entry, EIP, EFLAGS, cycles) and
    // takes its answer as the run's cycles (guest registers held in host
    // registers are written back before and loaded again after).
    void CallCharge(const void* charge, const void* entry);
    // The Pentium charge of an instruction without memory accesses or branch
    // prediction: when the entry's last pairing result applies (its previous
    // pairing record and interlock mask are the processor's; no whole cycle
    // of memory wait is ever carried) it is taken from the entry, else
    // charge works it out as CallCharge does. Offsets into the entry, the
    // processor and the run record.
    struct PentiumMemo {
        uint32_t pair_known, pair_in, interlock_in, pair_out, interlock_out, pair_charge;  // entry
        uint32_t pairing_state, interlock_mask, cycle_fraction;                            // processor
        uint32_t step_start;                                                               // run record
        // The processor's timing model pointer and, in the model, the memory
        // wait per access (8.8 cycles).
        uint32_t timing, memory_wait;
        // In the model: the cycles carried into the step and the extra ones
        // its routine noted.
        uint32_t carried_cycles, extra_cycles;
    };
    // taken_when 0 or 1: the entry is a conditional branch predicted not
    // taken or taken, charged from the entry only when it went as predicted
    // (taken: more than 3 of the run's cycles since step_start).
    // memory_accesses: the instruction's, whose memory wait is added (and
    // the processor's fraction of a cycle kept) as the full accounting does.
    // fall_through (when not negative): the outcome is told by the guest
    // EIP after the jump instead, taken when it is not this address.
    // mispredicted_in_line: a branch that went the other way is charged from
    // the entry too, with the cached path's misprediction penalty (4 when it
    // paired as the second instruction, else 3), when charge is the loop's
    // charge of a cached instruction. mispredicted_of_entry: the same for
    // a control form charged from its entry whose count is the same either
    // way, when the model carries no cycles into the step and noted no
    // extra ones (charge, the form's own, consumes the first and drops the
    // second).
    // scan_counts (a bit scan's, PentiumBitScanCounts): the count by the bit
    // found, looked up by the handler's count (the cycles since the step
    // began) less scan_bias, is added to the entry's; a count the table does
    // not know goes to charge, which adds it itself.
    void PentiumCharge(const PentiumMemo& m, const void* entry, uint32_t prefix_cycles, const void* charge,
                       int taken_when = -1, uint32_t memory_accesses = 0, int64_t fall_through = -1,
                       bool mispredicted_in_line = false, const uint8_t* scan_counts = nullptr, uint32_t scan_bias = 0,
                       bool mispredicted_of_entry = false);

    // A straight run of Pentium forms charged at once (PentiumRunMemo in
    // dynarec_pentium.h), emitted twice: the way without charges, then (after
    // OtherWay) the instructions charged one by one, joined by SameWay.
    // Offsets into the memo, the processor, its timing model and the run record.
    struct PentiumRun {
        uint32_t pair_in, interlock_in, charge, prefix_charge, pair_out, interlock_out;  // memo
        // The memo's records of its jumps taken: where the first one lies,
        // and in it the charges before the jump and up to it taken, and the
        // record and mask after it.
        uint32_t taken, taken_size, taken_before, taken_charge, taken_pair_out, taken_interlock_out;
        // The memo's earlier start (the same fields from it), and where the
        // run record keeps the start the run is charged from.
        uint32_t earlier, start_in_run;
        uint32_t pairing_state, interlock_mask, cycle_fraction, slice_cycles, timing;  // processor
        uint32_t memory_wait;                                                          // timing model
        uint32_t step_start, pentium_run_count, limit, slice_base;                     // run record
        // The model's wait per access when the block was compiled: the way
        // without charges is taken only while it is still that, and its
        // waits are constants.
        uint32_t wait_now;
        // The link of a jump taken to the memo's start it leads to, and the
        // processor's fetch window length (a jump back to the start goes on
        // in place only while the window holds the code).
        uint32_t taken_next, fetch_length;
        // The memo's spare start a pass whose window a routine closed is
        // charged from to its end (HostEmitter::Impl::WindowAfterCall), the
        // size of a start and how many jumps one records.
        uint32_t shadow, start_size, branches;
    };
    // A run's short forward jump computed both ways (PentiumRunMemo::
    // selected), in place of its branch: Begin notes in R10 whether guest
    // condition cc holds (the jump taken) and saves the guest registers at
    // offsets written[0..n) (n at most 2) in R8 and R9, the members it skips
    // then running on; Join, before the member it skips to, puts those
    // registers back, takes `skipped` off the count and moves the run
    // record's start to its way with the jump taken (skip_apart past it),
    // where the jump was taken. Begin is false, emitting nothing, where the
    // run may not select (RunMaySelect).
    bool RunMaySelect() const;
    // Where past a start of the next run's memo the most a pass charges
    // either way of its selected jump lies, which its tests against the
    // limit add (PentiumRunMemo::skips_apart); 0: the start's charge.
    void PentiumRunNeedAt(uint32_t at);
    bool SelectedJumpBegin(int cc, const uint32_t* written, unsigned n);
    void SelectedJumpJoin(const PentiumRun& l, const uint32_t* written, unsigned n, unsigned skipped,
                          int32_t skip_apart);
    // The run's start: notes the cycles and count there, then takes the way
    // without charges when one of the memo's two starts holds for the
    // processor's pairing record and interlock mask (else the memo's fill,
    // which the run's PentiumRunExitStub placed out of line,
    // makes the last one so; the run record notes which) and the
    // run's charges with the waits of its `accesses` keep the cycles below
    // the run's limit; otherwise the other way. cycles_unread: every way out
    // of the way without charges sets the cycles anew from the memo (or
    // SettlePentiumRunExit does) and no member reads them on the way, so the
    // members' own counts are left out there.
    // copy_returns: the run is the block's first, and a copy of its loop's
    // tail after it jumps back into its way without charges from its close
    // (PentiumRunClose's into_first).
    // copy_entered: the run is that copy, whose way in past the compare
    // (the record and mask, the wait per access, the limit) the forward
    // jump into it takes (PentiumRunTakenOn's linked).
    void PentiumRunEnter(const PentiumRun& l, const void* memo, uint32_t accesses, bool cycles_unread = false,
                         bool copy_returns = false, bool copy_entered = false);
    // The end of the way without charges: the memo's charges and the waits
    // of the run's accesses (prefix_accesses of them before its last
    // instruction) taken at once, the record, mask and fraction after them
    // stored, and the cycles before the last instruction noted as the one
    // by one way notes them, unless step_follows: the code after the join
    // begins the next instruction's step (BeginStep) before anything could
    // read or leave with them, so they would be written over unread.
    // step_in_cycles: the way without charges left the cycles register as
    // PentiumRunEnter set it, equal to the noted step start, which the
    // settle then takes from the register rather than from memory.
    // exits_at_once: the last instruction is the block's closing JMP through
    // a register or memory, a member already run, and the block's exit
    // follows the join: the step start before it is not noted in the
    // run record, which nothing reads before the next block's run or step
    // notes its own (the slice count the processor keeps is still written).
    void PentiumRunSettle(const PentiumRun& l, const void* memo, uint32_t accesses, uint32_t prefix_accesses,
                          bool step_follows, bool step_in_cycles = false, bool exits_at_once = false);
    // A conditional jump of the way without charges (the memo's jump
    // `branch`, with `accesses` accesses of the run before it), after its
    // in-line code: when EIP is not fall_through it was taken and leaves the
    // block with the memo's record of that, as the one by one way leaves it:
    // the cycles before it noted as its step's, those after it taken; the
    // exit as a conditional jump's inside a block.
    // apart: the jump's ways were emitted apart (JumpShortKnownTakenWay):
    // this is its taken way, and it emits the way not taken after it.
    void PentiumRunTaken(const PentiumRun& l, const void* memo, uint32_t branch, uint32_t accesses,
                         uint32_t fall_through, uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset,
                         bool apart = false);
    // The same for the jump whose target's instructions the block copies
    // after its closing jump (Dynarec's tail copy): taken, it goes on with
    // the memo's record of that into the copy's first instruction, bound by
    // TailCopyHere, with what an exit would leave (the guest registers held
    // written back, the flags owed worked out, EIP and the count written),
    // where the copy's block entered through the exit would go on: the
    // run's cycles below its limit, no cycles carried over (the offsets of
    // those in the timing model; no_carried: none can be, the test left
    // out); else it leaves through the exit. linked: the copy's run binds
    // its way in past its start's compare (PentiumRunEnter's copy_entered),
    // where a jump whose link names a start of the copy's memo goes on at
    // once, its charge bare where only the copy's exits read the record
    // (bare: the copy's run is settled at its exits).
    void PentiumRunTakenOn(const PentiumRun& l, const void* memo, uint32_t branch, uint32_t accesses,
                           uint32_t fall_through, bool no_carried, uint32_t carried_cycles, uint32_t extra_cycles,
                           uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset, bool apart = false,
                           bool linked = false, bool bare = false);
    // Where PentiumRunTakenOn's jump goes on: before the ways of the run
    // after it join (SameWay), the code there then reading every field from
    // the processor.
    void TailCopyHere();
    // The same for a jump the run goes on after when taken (the block goes
    // on at its target, go_on): not taken, it leaves with the memo's record
    // of that way. apart: its ways were emitted apart (JumpShortKnownTakenWay):
    // the taken way goes straight on past the way not taken emitted here.
    void PentiumRunAlong(const PentiumRun& l, const void* memo, uint32_t branch, uint32_t accesses, uint32_t go_on,
                         uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset, bool apart);
    // The end of a way without charges whose last member is the block's
    // closing jump back to its start (the memo's jump `branch`): taken (EIP
    // not fall_through), the memo's record of that, as PentiumRunTaken takes
    // it, without leaving; not taken, PentiumRunSettle's end. loops_back:
    // the run is the block's first code and its close the block's end, which
    // jumps back to `start` while the cycles last (LoopWhileAt); a jump taken
    // back there whose record and mask meet one of the memo's starts (its
    // link) goes on at once into the way without charges from that start,
    // with the checks of the jump back and of PentiumRunEnter but not its
    // compare of the record and mask, nor of the wait per access (no member
    // of the way it comes from configures the bus). settled_at_exits: no
    // member of the run reads the processor's record, mask or slice count
    // (no x87 member, no routine's form but a closing LOOP's, whose every
    // way out settles them anew), so the way that goes on
    // leaves them as they were, the memo's start being the same record and
    // mask, and the run's exits (SettlePentiumRunExit) take them from there.
    // lands_at_start: the closing jump's target is `start` itself (a short
    // jump or LOOP the block knows goes there), so EIP needs no test on the
    // way that goes on. always_taken: the closing jump is a JMP to another
    // place than fall_through, so there is no way for it not taken. apart:
    // the closing jump's ways were emitted apart (JumpShortTakenWay): this
    // goes on from its taken way and emits the way not taken itself.
    // step_in_cycles: the way without charges left the cycles register as
    // PentiumRunEnter (or the jump back going on) found it, equal to the
    // noted step start, which the charge then takes from the register
    // rather than from memory (the next pass need not wait on its store);
    // a bare charge adds the jump's charge to the register in place, the
    // way that does not go on reading the step start from the run record.
    // not_taken_to_join: what follows up to OtherWay's jump to the ways'
    // join (EndRunRegisters, then the inner loop's tests of EIP against the
    // block's start and against fall_through, which go on there) lets EIP
    // at fall_through through unchanged, so the way not taken, which is
    // there, jumps straight to that join after the settle. into_first: the
    // run is a loop's copied tail, whose closing jump lands at the block's
    // start, where the first run's start bound a way in (PentiumRunEnter's
    // copy_returns); a jump taken whose link (the memo's closes_into) names
    // a start of that run's memo goes on at once into that run's way
    // without charges, with the checks of the jump back and of that run's
    // start but its compare of the record and mask and of the wait per
    // access (checked at the same start on this pass's way into the copy).
    void PentiumRunClose(const PentiumRun& l, const void* memo, uint32_t branch, uint32_t accesses,
                         uint32_t prefix_accesses, uint32_t fall_through, bool loops_back = false, uint32_t start = 0,
                         bool settled_at_exits = false, bool lands_at_start = false, bool always_taken = false,
                         bool apart = false, bool step_in_cycles = false, bool not_taken_to_join = false,
                         bool into_first = false);
    // Where the way without charges leaves the block: settle(processor, run
    // record, memo, instruction count, exit word) answers the run's cycles,
    // then exit_code is entered with the exit word. Emitted in place (jumped
    // over), or with apart where nothing runs into it (before the block's
    // chained entry); answers its address, for the run's exits. The next
    // PentiumRunEnter's way when the memo's last start does not hold (its
    // earlier start, else fill(processor, memo)) is placed there too.
    uint8_t* PentiumRunExitStub(const void* settle, const void* memo, uint8_t* exit_code, const PentiumRun& l,
                                const void* fill, bool apart = false);

    // The guest stack as the interpreter's fast path reaches it: offsets
    // into the processor of ESP, the stack width flag, SS's fast write and
    // read limits (64 bits), its fast lower bound and base, CR0, the TLB's
    // first entry with the offsets of tag and host pointers within an entry
    // (entries of 32 bytes, 512 of them), and the host page tables' pointers.
    struct StackAccess {
        uint32_t esp, stack_32, write_limit, read_limit, lower_bound, base, cr0;
        uint32_t tlb, tlb_tag, tlb_read, tlb_write, read_pages, write_pages;
        // DataHost with paging on: called as data_page(processor, linear
        // address, DataKind) for the host page when the TLB slot does not
        // give it (nullptr: leave); none: such an access leaves.
        const void* data_page = nullptr;
        // Paging known to be off while the code runs (its block's entries
        // check it): no test of CR0, the host page straight from the tables.
        // A read below direct_limit (page-aligned) is then direct_ram plus
        // its linear address, when direct_ram is set; so is a write or a
        // read-modify-write below direct_write_limit (no more than that).
        bool flat = false;
        const uint8_t* direct_ram = nullptr;
        uint32_t direct_limit = 0;
        uint32_t direct_write_limit = 0;
        // The segment's fast limits known to reach FFFFh and its lower bound
        // to be 0 while the code runs (its block's entries check it): an
        // access at an offset below 10000h (offset16, or a 16-bit stack
        // pointer) then only tests that its last byte stays below 10000h.
        bool wide = false;
        bool offset16 = false;
        // The fast limits known to be FFFFFFFFh and the lower bound 0 while
        // the code runs (its block's entries check it): an access at any
        // offset then only tests that its last byte stays below 2^32.
        bool full = false;
        // The stack known to be 16 bits wide while the code runs (its
        // block's entries check it): a 16-bit stack access does not test it.
        bool stack16 = false;
        // The segment's base known to be 0 while the code runs (its block's
        // entries check it): the offset is the linear address.
        bool base_zero = false;
        // DataHost right after a run's operand check that kept the operand
        // (TimedRunOperandCheck): the offset is in scratch B and the linear
        // address in R11D, taken as they are; aligned (0: unknown): the
        // check found that address a multiple of it, so an access of no more
        // bytes lies on one page.
        bool kept = false;
        unsigned aligned = 0;
        // A PUSH or POP right after a run's check of its stack slot that
        // kept the slot (TimedRunAccessCheck with keep_slot): the slot's
        // offset (SP as the stack's width reads it, a push's moved down
        // already) is in R11D and its linear address in R10D, taken as they
        // are; the stack's width, its limits and the way to the host memory
        // are still tested.
        bool slot_kept = false;
        // The stack's width tested by the PUSH or POP just before in the
        // same run (nothing between them loads SS): not tested again.
        bool width_known = false;
        // Accesses through one base register that nothing between them
        // writes (a routine's arguments and locals at [ESP+n]), flat, at base
        // 0 through a segment covering 4 GiB, at 32-bit addresses: the first
        // (span_first) tests that the whole span of all of them lies below
        // the direct end, its own offset span_below bytes above the span's
        // lowest and the span span_bytes long, and leaves before itself
        // where it does not; the others (span_checked) then take their host
        // address straight from their offset, testing nothing.
        bool span_first = false;
        bool span_checked = false;
        // A span_checked access whose host address SpanHost put in R10.
        bool span_ready = false;
        uint32_t span_below = 0;
        uint32_t span_bytes = 0;
        // Whether any of the span's accesses writes: its end is then the
        // direct write end too.
        bool span_writes = false;
        // A read (DataKind kDataRead) with paging off of a page without
        // host memory: called as video_read(processor, linear address,
        // bytes) for the host address of the bytes read (DynarecVideoRead;
        // nullptr: leave); none: such an access leaves.
        const void* video_read = nullptr;
    };
    // Whatever the interpreter's fast path would not take (a stack width
    // other than stack32, a bound, a page crossing, a page outside RAM or
    // not in the TLB) leaves through exit with word before the instruction,
    // nothing changed, so the interpreter runs it with its faults.
    // PUSH of scratch B (bytes wide). The block is then left (exit with
    // end_word after the instruction is counted by the caller) when the
    // bytes written lie in [code, code + code_length): see LeaveIfWritten.
    void Push(const StackAccess& s, unsigned bytes, bool stack32, uint8_t* exit_code, uint32_t word);
    // Leaves through exit with word when the last Push or DataHost address
    // (bytes of it) lies in [code, code + length).
    void LeaveIfWritten(const uint8_t* code, uint32_t length, unsigned bytes, uint8_t* exit_code, uint32_t word);
    // The block's own bytes, [code, code + length), as its stores' checks
    // (LeaveIfWritten) take them. Where they lie apart from the RAM a write
    // reaches straight (code outside it: the DOS kernel in the high memory
    // area, the BIOS, a program loaded high), a Push or DataHost of a write
    // that finds its host address straight cannot meet them, and its way
    // through the host tables refuses an address that would (before the
    // instruction, for the interpreter, as any refused access): that write
    // then needs no check after it (StoreProvedApart).
    void SetOwnBytesApart(const uint8_t* code, uint32_t length);
    // Whether the last Push or DataHost, a write found so, leaves nothing
    // for LeaveIfWritten (code, length) to test; asking clears it.
    bool StoreProvedApart(const uint8_t* code, uint32_t length);
    // Whether the check before the push, pop or RET just laid found its
    // slot's host address (TimedRunAccessCheck given slot); asking forgets it.
    bool SlotWasHanded() {
        const bool handed = slot_handed_;
        slot_handed_ = false;
        return handed;
    }
    // Whether every write through s (a Push's slot or a DataHost's operand)
    // is found so: StoreProvedApart will hold after it.
    bool WritesApart(const StackAccess& s) const;
    // Push's store of scratch B with SP left where it was: the value also
    // goes to the processor's field at kept, where the POP that takes it
    // back finds it (SP then stays as it is: see LeaveIfPushedWritten).
    void PushKeepingPointer(const StackAccess& s, unsigned bytes, bool stack32, uint32_t kept, uint8_t* exit_code,
                            uint32_t word);
    // LeaveIfWritten after PushKeepingPointer: the way out first moves SP
    // past the bytes pushed, as the PUSH alone leaves it.
    void LeaveIfPushedWritten(const StackAccess& s, bool stack32, const uint8_t* code, uint32_t length, unsigned bytes,
                              uint8_t* exit_code, uint32_t word);
    // Bytes of the block that its code reads as data when it runs (the
    // immediates it rewrites): a write that lies wholly in one of them
    // leaves no block by LeaveIfWritten. At most 8.
    void SetRewritable(const uint8_t* at, unsigned bytes);
    // The last Push or DataHost address to the run record's 64-bit field at
    // offset and back, around a call that would lose it.
    void KeepWriteAddress(uint32_t run_offset);
    void RestoreWriteAddress(uint32_t run_offset);
    // POP into scratch A (zero-extended); SP moves past it.
    void Pop(const StackAccess& s, unsigned bytes, bool stack32, uint8_t* exit_code, uint32_t word);
    // A group of pushes (push) or pops of one width right after one another,
    // `total` bytes in all: at the first, every slot of the group is tested
    // at once as each member's own test would (the stack's width, the
    // limits, the way to the host memory, all of it on one page, SP's wrap,
    // and for pushes none of it in the block's own bytes, code and length),
    // and SP moves past the whole group, RDX left holding the host address of
    // the lowest slot. The members' fast code follows (StackGroupPush,
    // StackGroupPop: loads and stores of guest registers between them keep
    // RDX), then StackGroupApart, the members as they run one by one, where
    // the test refused the group, and StackGroupEnd.
    void StackGroupCheck(const StackAccess& s, unsigned total, bool push, bool stack32, const uint8_t* code,
                         uint32_t length);
    // A member of that group: scratch B stored into (push), or scratch A
    // loaded zero-extended from (pop), the slot `at` bytes above the lowest.
    void StackGroupPush(unsigned bytes, uint32_t at);
    void StackGroupPop(unsigned bytes, uint32_t at);
    // The fast members' way goes on past the members one by one emitted
    // next, which start where the check was (the amounts owed as there).
    void StackGroupApart();
    void StackGroupEnd();
    // RET: the word at SP becomes EIP unless it lies past the code
    // segment's limit (32 bits at cs_limit), which leaves as above.
    // stack_checked: the CALL that pushed this slot tested the stack's width
    // and, on a stack whose limits span 4 GiB (StackAccess::full), the
    // slot's offset, and nothing since moved SP or loaded SS: neither is
    // tested again.
    void ReturnNear(const StackAccess& s, unsigned bytes, bool stack32, uint32_t cs_limit, uint8_t* exit_code,
                    uint32_t word, bool stack_checked = false);
    // CALL rel: the target, EIP + length + displacement masked to the
    // operand size, past the code segment's limit leaves as above; else the
    // return address is pushed and EIP becomes the target. keep_slot: the
    // run record's offset the pushed slot's host address is kept at (for a
    // block that goes on in the routine and compares it with its bytes),
    // 0 for none. target_inside: the target lies among bytes the block's
    // entry found in the fetch window, which ends at the limit, so the
    // limit is not compared.
    void CallNear(const StackAccess& s, unsigned bytes, bool stack32, uint32_t length, uint32_t displacement,
                  uint32_t cs_limit, uint8_t* exit_code, uint32_t word, uint32_t keep_slot = 0,
                  bool target_inside = false);
    // JMP and CALL through a register or memory, the target in scratch A
    // (zero-extended from the operand size): past the code segment's limit
    // it leaves as above; else CALL pushes the return address (a push the
    // fast path refuses leaves as above) and EIP becomes the target.
    void JumpNearIndirect(uint32_t cs_limit, uint8_t* exit_code, uint32_t word);
    void CallNearIndirect(const StackAccess& s, unsigned bytes, bool stack32, uint32_t length, uint32_t cs_limit,
                          uint8_t* exit_code, uint32_t word);
    // After a CALL or RET (EIP before it in a register kept since CallNear
    // or ReturnNear): EIP stored, then what the near CALL's and RET's hooks
    // do in the usual case, in line:
    // the target's component count from the entry's 16 bytes (a RET's also
    // from the table of target counts) and the call stack's frame pushed or
    // popped; anything else (bytes not in reach or not the ones counted, a
    // stack at its limit, the profiler's feed, a label to make, a return
    // that does not match the newest frame) calls hook(processor, EIP before
    // the instruction, hook_length or length, entry) and adds its answer and
    // base_cycles to the run's cycles. Offsets are from the processor, the
    // entry's from the entry.
    struct CallStackLayout {
        uint32_t eip, cr0, read_pages;
        uint32_t fetch_start, fetch_length, fetch_base;
        uint32_t cs_selector, cs_attributes, cs_base, cs_limit, ss_selector, ss_attributes, esp;
        uint32_t components, task_switch_by_call;
        uint32_t frames, frame_count, profile, debug_mode, last_call_return, stepped_into_call;
        // The slots of targets labelled before (16 bytes each: the linear
        // address, a dword 1 when its label is one a CALL keeps, the
        // record), their counter, the store pointer and its counter's offset.
        uint32_t labelled, labelled_counter, disasm_store, store_counter;
        uint32_t entry_components, entry_bytes;
        // The table of target counts (24-byte slots: 16 bytes, EIP,
        // count, key) and the processor class's part of the key.
        const void* target_counts;
        uint8_t class_key;
        // Paging known to be off while the code runs (its block's entries
        // check it) and the RAM below direct_limit at direct_ram, as the
        // data accesses read it (StackAccess): code bytes there are read
        // straight, not through the page tables. Null: neither is known.
        const uint8_t* direct_ram = nullptr;
        uint32_t direct_limit = 0;
        // A RET's entry keeps the count the table gave it (KnownCount).
        bool keep_table_count = false;
    };
    // What a block knows of a CALL rel it holds as it is compiled: the
    // CALL's EIP and the code segment's base it was compiled under, its
    // target's and return address's EIPs and the code size.
    struct CallSite {
        uint32_t eip = 0, cs_base = 0, target = 0, back = 0;
        bool code32 = false;
        // The stack width the CALL's push was compiled for (it leaves the
        // block at the other): a 32-bit one's frame reads ESP whole.
        bool stack32 = false;
        // A CALL through a register or memory: its target is the EIP it
        // left (target unused), the rest is fixed as for a CALL rel.
        bool target_read = false;
        // Set when the target's record needed no label from a CALL as the
        // block was made: the disassembly store's change counter and the
        // value it had then. While it still has it, the CALL needs none
        // either and skips the labelled slot's test.
        const uint32_t* label_counter = nullptr;
        uint32_t labels_at = 0;
    };
    // hook_length: the length argument the CALL's hook takes. known: the
    // target's component count when the block holds the target's
    // instruction (its own checked bytes fix the count), else 0. site: the
    // CALL's facts, which the call-stack frame is written from (the block
    // runs at the EIP and code segment base it was made at).
    // held: with site and known, the run-record offset of a byte the CALL
    // sets when its hook pushed the frame; otherwise the frame is held off
    // (the count and frames left as they are) for its RET in the same run,
    // which drops it, or HeldFrameExit, which writes it on the way out.
    void CallTaken(const CallStackLayout& l, const void* hook, uint32_t hook_length, uint32_t length, bool operand32,
                   uint32_t base_cycles, const void* entry, uint32_t known = 0, const CallSite* site = nullptr,
                   uint32_t held = 0);
    // The exit code for the ways out between such a CALL and its RET (ESP
    // as the CALL left it): the frame written unless the CALL's hook pushed
    // it, then on to exit_code.
    uint8_t* HeldFrameExit(const CallStackLayout& l, const CallSite& site, uint32_t held, uint8_t* exit_code);
    // known: the component count at known_at when the block holds that
    // instruction (a RET going back into the block), else 0; a return
    // anywhere else counts its target as before. own_frame: the newest
    // frame is the one the block's own CALL before it pushed, whose return
    // is known_at, so a return there takes it without comparing. held (with
    // held_site, a 32-bit RET on a 32-bit stack): that CALL held its frame
    // off as CallTaken says; a return elsewhere writes it first.
    void ReturnTaken(const CallStackLayout& l, const void* hook, uint32_t length, uint32_t base_cycles,
                     const void* entry, uint32_t known_at = 0, uint32_t known = 0, bool own_frame = false,
                     uint32_t held = 0, const CallSite* held_site = nullptr);
    // The same after JumpNearIndirect: the count as a RET takes it, no frame.
    void IndirectJumpTaken(const CallStackLayout& l, const void* hook, uint32_t length, uint32_t base_cycles,
                           const void* entry);

    // The Pentium quick version's start (after CacheRegisters): while less
    // than a cycle of memory wait is carried and the block's memo holds for
    // the processor's pairing record and interlock mask (else fill makes it
    // so: fill(processor, memo, first entry, count) without changing the
    // processor), the run takes the memo's charge and count instructions,
    // when the run's cycles stay below its limit; otherwise the checked
    // version runs instead. The record and mask after them are the memo's
    // and are stored by PentiumPassTaken, which must follow.
    struct PentiumQuick {
        uint32_t fraction, pairing_state, interlock_mask;                        // processor
        uint32_t limit;                                                          // run record
        uint32_t known, pair_in, interlock_in, charge, pair_out, interlock_out;  // memo
    };
    void PentiumQuickEnter(const PentiumQuick& q, const void* memo, const void* fill, const void* first,
                           uint32_t count);

    // In the Pentium quick version of a block that loops back to its start
    // (start), before its closing jump: when the jump is taken (condition,
    // -1 for JMP) the whole pass is charged from the memo the quick
    // version's start made hold, whose jump charge, pairing record and
    // interlock mask after the jump are those of this pass; EIP becomes
    // start (the target's component count, which the Pentium's timing does
    // not read, left alone: interp::JumpCountUnread), and the next pass
    // begins while the run's cycles stay below its limit
    // (else the block is left through exit with word). A pass that ends
    // where it began (the memo's fixed mark) skips the next start's
    // compares. Not taken, or a start past the code segment's limit, goes on
    // to the code emitted after this, which charges the jump on its own,
    // with the record and mask the instructions before it left (which the
    // quick version's start does not store).
    struct PentiumPass {
        uint32_t jump_charge, pair_out, interlock_out, fixed;  // memo
        uint32_t body_pair_out, body_interlock_out;            // memo, before the jump
        uint32_t pairing_state, interlock_mask, cs_limit;      // processor
        uint32_t limit;                                        // run record
        // With a begin routine (cpu, run, memo, count, cycles: whether
        // passes at the memo's fixed point go on in the steady copy), a pass
        // ending there is offered to it (TimedSteady..., pentium).
        const void* steady_begin = nullptr;
    };
    void PentiumPassTaken(const PentiumPass& p, const void* memo, int condition, uint32_t start, uint8_t* exit_code,
                          uint32_t word);

    // The fully timed 486 loop's quick version of a block that loops back
    // to its start. TimedPassReady, before CacheRegisters: ready(processor,
    // memo, first entry, count) fills the memo for the processor's state; 0
    // runs the checked version instead. TimedPassEnter, after it: while the
    // prefetch backlog and interlock mask are the memo's (else back to the
    // start, which fills it again) and the pass with its waiting cycles
    // fits below the run's limit (else the checked version), the pass runs.
    // TimedPassTaken, before the closing jump: taken, the whole pass is
    // charged from the memo, EIP becomes start and the next pass begins
    // while the run's cycles stay below its limit (else the block is left
    // through exit with word). Not taken, or a start past the code
    // segment's limit, the charges of the instructions before the jump are
    // taken, the cached registers written back, and the code emitted after
    // this (with EndRegisterCache) charges the jump on its own.
    struct TimedPass {
        uint32_t backlog, interlock, wait, slice_cycles, step_cycles, components, cs_limit;  // processor
        uint32_t timing, execution_cycles;  // the processor's timing model and its field
        uint32_t limit, slice_base;         // run record
        uint32_t backlog_in, interlock_in, prefix_steps, prefix_adds, mid_backlog, mid_interlock, prefix_step,
            prefix_base, jump_step, jump_adds, jump_base, backlog_out, interlock_out;  // memo
        // Passes at the memo's fixed point whose charges are taken together
        // when they end (TimedPassSteady...); null routines: every pass is
        // charged by itself.
        uint32_t steady_ok = 0, steady_on = 0, steady_end = 0;  // memo
        const void* steady_begin = nullptr;
        const void* steady_settle = nullptr;
        // The steady passes run in a copy of the body of their own
        // (TimedSteady...), emitted after the quick version.
        bool steady_copy = false;
    };
    void TimedPassReady(const void* ready, const void* memo, const void* first, uint32_t count);
    void TimedPassEnter(const TimedPass& p, const void* memo);
    void TimedPassTaken(const TimedPass& p, const void* memo, int condition, uint32_t start, uint8_t* exit_code,
                        uint32_t word);

    // Memory operands as the interpreter's fast path reaches them. Scratch A
    // = the operand's offset: (base & base_mask) + ((index & index_mask) <<
    // scale) + displacement, masked by address_mask (base and index are
    // offsets of guest registers into the processor).
    struct Address {
        uint32_t base, base_mask, index, index_mask, scale, displacement, address_mask;
    };
    void EffectiveAddress(const Address& a);
    // An access of a span its first member tested (StackAccess::
    // span_checked) through a whole 32-bit base register and a displacement
    // alone: R10 = its host address straight from the base, in one LEA over
    // RAM's host address, scratch A holding the base where it is not held;
    // a read alone (not write) leaves that address to the LoadHost after
    // DataHost, which reads straight from it. False, nothing emitted, where
    // RAM's host address leaves no displacement for it.
    bool SpanHost(const Address& a, const StackAccess& s, bool write);
    // LEA of a whole 32-bit address into a dword register the code holds
    // (its base and index held or absent): the sum goes straight into the
    // host register, scratch A left as it was. False, nothing emitted, for
    // any other.
    bool LeaHeld(const Address& a, uint32_t dest);
    // Stores of registers or immediates through one address (the same base,
    // index and segment, displacements a few bytes apart) with nothing
    // between them: one test of the whole span they write takes them all
    // straight to RAM, when it lies below the direct write end and off the
    // block's own bytes [code, code + length). Otherwise the stores run as
    // each alone runs (its own tests, its own ways out), which the caller
    // emits after BeginStoreGroup and closes with EndStoreGroup. lowest: the
    // address of the lowest displacement; each store's offset is its
    // displacement less that one, within span. Answers false (nothing
    // emitted, no EndStoreGroup due) where the group's segment or the
    // emitter's state leaves no such way.
    struct GroupStore {
        uint32_t offset;
        unsigned bytes;
        bool immediate;
        uint32_t value;  // the immediate, or the register's field
    };
    bool BeginStoreGroup(const StackAccess& s, const Address& lowest, unsigned span, const uint8_t* code,
                         uint32_t length, const GroupStore* stores, unsigned count);
    void EndStoreGroup();
    // Before an instruction the 386 and 486 loops charge from its timing
    // facts, inline, what their check call does before it: with waits, leave
    // through exit with word when the run's cycles (saved at step_start) and
    // the processor's whole waiting cycles (wait_accumulator >> 16) reach
    // the run's limit; the processor's slice count becomes slice_base plus
    // those; the run record takes EIP and the operand's offset.
    struct FactsCheckLayout {
        uint32_t wait_accumulator, slice_cycles;           // processor
        uint32_t slice_base, limit, step_address, offset;  // run record
    };
    // below_limit: the cycles with those waits are known to lie below the
    // limit (a timed run's last member, whose run's start and charges
    // compared them), and the compare is left out. With eax_unread nothing
    // after it reads the offset in EAX: a constant one is noted as an
    // immediate, EAX left as it is.
    void FactsCheck(const FactsCheckLayout& l, bool waits, const Address& operand, uint8_t* exit_code, uint32_t word,
                    bool below_limit = false, bool eax_unread = false);
    // After FactsCheck, the 486 pipeline record the fully timed loop starts
    // before an instruction its facts do not charge: the resumed string flag
    // from the pending REP, no prefixes or extra cycles, whether the mode is
    // protected and the registers as they are (those of bit r of
    // `registers`: the ones the instruction's charge may read). Where guest
    // registers are held in host registers, check(processor, run record,
    // entry, EIP) is called as CallCheck calls it instead of both.
    struct PipelineLayout {
        uint32_t timing, rep_pending, prefix_count, mode, regs;        // processor
        uint32_t rep_resumed, extra_cycles, protected_mode, snapshot;  // timing model
    };
    void TimedCheck(const FactsCheckLayout& l, const PipelineLayout& p, const Address& operand, const void* check,
                    const void* entry, uint8_t registers, uint8_t* exit_code, uint32_t word);
    // The host address of bytes at the offset in scratch A of a segment (the
    // StackAccess fields of that segment; esp and stack_32 unused), kept for
    // LoadHost, StoreHost and LeaveIfWritten: for a read, a write or a
    // read-modify-write through the same host memory. Whatever the
    // interpreter's fast path would refuse leaves through exit with word,
    // before the instruction, nothing changed. Scratch B is lost.
    enum DataKind { kDataRead, kDataWrite, kDataModify };
    // While set, a 32-bit flat access's way through the tables (a page past
    // the direct end, crossing, video) is set aside with the cold code as a
    // 16-bit one's is, so that a looping run's pass reads RAM with no jump
    // taken over it.
    void AccessTablesApart(bool apart);
    void DataHost(const StackAccess& s, unsigned bytes, DataKind kind, uint8_t* exit_code, uint32_t word);
    // Where a kept operand's check (TimedRunOperandCheck) is followed by an
    // access that works its address out anew: the check ends here.
    void JoinOperandCheck();
    // Scratch A or B from the address DataHost found; scratch A to it.
    void LoadHost(int which, unsigned bytes);
    // In a Pentium run, the bytes DataHost found straight into the host
    // register holding the guest register at off (its low byte, word or
    // dword, the rest kept), in place of LoadHost and a Store of scratch A
    // there; false, nothing emitted, where no register holds it.
    bool LoadHostHeld(unsigned bytes, uint32_t off);
    void StoreHost(unsigned bytes);

    // Calls step(processor, run record, entry, block) with EIP, EFLAGS and
    // the run's counts stored in the run record (layout) and takes them back
    // from there after it. Answer 0 goes on; 1 leaves through exit with
    // not_run_word, any other answer with done_word.
    void CallStep(const void* step, const void* entry, const void* block, const RunRecordLayout& layout,
                  uint8_t* exit_code, uint32_t not_run_word, uint32_t done_word);

    // Scratch A (bytes wide, zero-extended) shifted or rotated by the
    // constant count n (1-31, the count already masked), op as the ModRM
    // reg field of group 2 without the rotates through carry (0 ROL, 1 ROR,
    // 4 SHL, 5 SHR, 6 SAL, 7 SAR), with EFLAGS as the guest processor sets
    // them: CF and OF for every count (rotates), and SF, ZF, PF, AF set as
    // well for the shifts; a count past the width of a byte or word shifts
    // every bit out. Scratch B is lost. With set_flags false EFLAGS is left
    // as it was (the exits owe the flags: SetExitFlags).
    void ShiftConstant(unsigned op, unsigned bytes, unsigned n, bool set_flags = true);
    // The same with set_flags false straight on the host register that
    // holds the dword at field inside a Pentium run (HoldRunRegisters), its
    // operand into the flag slot at save_offset first (-1: none). False,
    // emitting nothing, for another width or a field not held.
    bool ShiftHeld(unsigned op, unsigned bytes, unsigned n, uint32_t field, int32_t save_offset);
    // The same by the guest's CL (the byte at cl_offset in the processor),
    // masked to 5 bits as the guest masks it: a count of 0 leaves scratch A
    // and EFLAGS as they were. Scratch B is lost.
    // (The flags of mask the exits owe are worked out into EFLAGS on the
    // way with a count of 0, so that the form writes them on both ways as
    // far as the exits go.)
    // With keep_offset (a flag slot's run record offset, else -1) A and the
    // count are kept there first and no flag is taken: the exits owe them
    // (kShiftClFlags).
    void ShiftByCount(unsigned op, unsigned bytes, uint32_t cl_offset, int32_t keep_offset = -1);
    // Works the flags of mask the exits owe out into EFLAGS, keeping
    // scratch A (a shift's operand left as it was): on the way where a
    // shift by a count of 0 leaves them.
    void KeepOwedFlags(uint32_t mask);
    // Scratch A rotated through CF by one bit (op 2 RCL, 3 RCR): CF and OF
    // as the guest sets them, the other flags kept. Scratch B is lost.
    void RotateCarryOne(unsigned op, unsigned bytes);
    // MUL (IMUL when is_signed) of scratch B, the multiplicand, by scratch
    // A, the multiplier, bytes wide and zero-extended: scratch A the low
    // half of the product (for bytes 1 the whole 16-bit product) and B the
    // high half. EFLAGS as the guest's serial multiplier leaves them: CF and
    // OF set when the high half is not the extension of the low half, SF,
    // ZF, AF and PF those of its last step; its number of steps (from the
    // multiplier's significant bits, 3 at least) is added to the cycles.
    // flag_mask: the status flags taken into EFLAGS (all; CF and OF,
    // which the host's own product gives; or none), the others left to the
    // exits (kMultiplyRegFlags), which work them out of the multiplier and
    // the multiplicand kept at keep_offset first (-1: kept nowhere, no exit
    // reading them). In a run whose ways out set the cycles anew the steps
    // are then not counted at all.
    void Multiply(unsigned bytes, bool is_signed, uint32_t flag_mask = 0x8D5, int32_t keep_offset = -1);
    // The 486's count by scratch A as a multiplier of bytes (zero-extended),
    // signed or not, stored in the run record's dword at count_offset:
    // 10 more than its significant bits (of its negation for a negative
    // signed one), 3 at least (5 for a negative one), or the fixed signed
    // count when the processor's byte at variant_offset is set. Scratch A
    // and B stay.
    void MultiplierCount486(unsigned bytes, bool is_signed, uint32_t variant_offset, uint32_t count_offset);
    // IMUL of scratch B, the multiplicand, by a multiplier known when the
    // block is made (IMUL r,r/m,imm; 2 or 4 bytes): the same results,
    // EFLAGS and cycles as Multiply with that multiplier in scratch A, with
    // the steps worked out here rather than from the multiplier at run time.
    // With set_flags false only CF and OF are set (the exits owe the others:
    // SetExitFlags), none with no_flags as well, and scratch B keeps the
    // multiplicand.
    void MultiplyByConstant(unsigned bytes, uint32_t multiplier, bool set_flags = true, bool no_flags = false);
    // DIV of the dividend in the processor's fields at high_offset and
    // low_offset (for bytes 1 the word at low_offset: AH and AL) by scratch
    // A, bytes wide and zero-extended: the quotient stored at low_offset and
    // the remainder at high_offset (AL and AH), EFLAGS those the guest's
    // serial divider leaves (of the remainder, plus the divisor when the
    // quotient is odd, less the divisor). A quotient that would not fit (the
    // divisor 0 too) leaves through exit with word before the instruction,
    // nothing changed. Scratch B is lost. With keep_offset (set_flags
    // false) no flag is taken: the remainder the flags come from, the
    // divisor added for an odd quotient, is kept there with the divisor
    // after the division, and the exits owe them (kDivideFlags); with
    // set_flags false alone nothing is kept (no exit reads them).
    void DivideUnsigned(unsigned bytes, uint32_t low_offset, uint32_t high_offset, uint8_t* exit_code, uint32_t word,
                        bool set_flags = true, int32_t keep_offset = -1);
    // IDIV the same way: the dividend and divisor signed, the quotient
    // rounded towards zero, EFLAGS those of the remainder less the divisor
    // when dividend and divisor have the same sign, else of the two's sum
    // (a remainder of 0 from a negative dividend counts as minus the
    // divisor's magnitude). Scratch B is lost. set_flags and keep_offset
    // as DivideUnsigned takes them: the slot keeps that remainder, whose
    // sign is the dividend's, and the divisor (kDivideFlags + 1).
    void DivideSigned(unsigned bytes, uint32_t low_offset, uint32_t high_offset, uint8_t* exit_code, uint32_t word,
                      bool set_flags = true, int32_t keep_offset = -1);

    // Bit tests, scans and double shifts (host_emitter_bits.cpp), bytes 2
    // or 4 wide, on zero-extended scratch registers. BitTest: bit B (masked
    // to the width) of scratch A into CF, OF from the two bits below it
    // (cyclically), the other flags kept; kind 1 sets, 2 clears, 3
    // complements that bit of A (0 only tests). Scratch B is lost; R10 is
    // kept.
    // With keep_offset (a flag slot's run record offset, else -1) A and B
    // are kept there first and only CF is taken: the exits owe OF
    // (kBitTestFlags).
    void BitTest(unsigned kind, unsigned bytes, int32_t keep_offset = -1);
    // Scratch A, an operand's offset, moved by whole operands by the signed
    // bit offset in scratch B (a word's sign-extended), wrapped at 64 KiB
    // when offset16. Scratch B is lost.
    void MoveByBitOffset(unsigned bytes, bool offset16);
    // The offset in scratch A into the run record's field at run_offset
    // (the operand's offset the timed loops' charges read).
    void KeepOperandOffset(uint32_t run_offset);
    // BSF (forward) or BSR of scratch A, with the old destination in B:
    // scratch A the index found, or B's value for a source of 0; the status
    // flags and the count the source decides as the interpreter's scan
    // gives them (the cycles its count holds above 10 are added).
    // With keep_offset (a flag slot's run record offset, else -1) the
    // source is kept there first and only ZF is taken: the exits owe the
    // others (kBitScanFlags).
    void BitScan(bool forward, unsigned bytes, int32_t keep_offset = -1);
    // SHLD (left) or SHRD of scratch A with bits from B, by the masked
    // count: the constant count (1-31), or with count 0 the guest's CL (at
    // cl_offset, masked to 5 bits; 0 leaves A and EFLAGS as they were,
    // the flags the exits owe worked out as ShiftByCount does). Scratch A
    // the result, EFLAGS as the guest sets them. Scratch B is lost.
    // With keep_offset A and B are kept there first (by a constant count;
    // by CL the result and the last bit shifted out, after it) and no flag
    // is taken: the exits owe them (kShiftDoubleFlags, kShiftDoubleClFlags).
    void ShiftDouble(bool left, unsigned bytes, unsigned count, uint32_t cl_offset, int32_t keep_offset = -1);

    // Status flags left to the exits. SaveFlagOperands keeps scratch A (and
    // B when both) in the run record's 64-bit slot at offset, before an
    // operation that does not set its flags; while SetExitFlags holds a
    // list, every exit emitted recomputes those flags from the slots before
    // it leaves: op 0-7 as Alu (A op B), 8 INC A, 9 DEC A, at bytes width,
    // kShiftFlags + r the group 2 shift or rotate r (ModRM reg, as
    // ShiftConstant takes it) of A by count, kMultiplyFlags
    // MultiplyByConstant of B by constant, kBitScanFlags + 1 BSF and
    // kBitScanFlags BSR of source A, kBitTestFlags the OF of a bit test of
    // A by the bit B, kShiftClFlags + r the group 2 shift or rotate r of A
    // by the count B (masked; 0 leaves the flags), kShiftDoubleFlags + 1
    // SHLD and kShiftDoubleFlags SHRD of A with bits from B by count,
    // kShiftDoubleClFlags + 1 SHLD and kShiftDoubleClFlags SHRD by CL from
    // its result A and last bit out B (2: a count of 0, EFLAGS' flags),
    // kMultiplyRegFlags + 1 IMUL and kMultiplyRegFlags MUL of B by the
    // multiplier A (Multiply), kDivideFlags DIV from its remainder A (the
    // divisor added for an odd quotient) and divisor B, as A - B, and
    // kDivideFlags + 1 IDIV from its remainder A and divisor B, as A - B
    // where their signs are the same, else B + A,
    // replacing exactly the mask bits of EFLAGS. The list is copied (at most four); count 0 clears it. An
    // item with `looped` (a run record offset) is recomputed only while the
    // byte there is set: flags the block's end left owed before it jumped
    // back to its start (LoopFlagsEntry). With b_constant an operation
    // 0-7 takes B as constant (its immediate), not from offset + 4.
    static constexpr uint8_t kShiftFlags = 16;
    static constexpr uint8_t kMultiplyFlags = 24;
    static constexpr uint8_t kBitScanFlags = 25;
    static constexpr uint8_t kBitTestFlags = 27;
    static constexpr uint8_t kShiftClFlags = 28;
    static constexpr uint8_t kShiftDoubleFlags = 36;
    static constexpr uint8_t kShiftDoubleClFlags = 38;
    static constexpr uint8_t kMultiplyRegFlags = 40;
    static constexpr uint8_t kDivideFlags = 42;
    struct DeferredFlags {
        uint8_t op, bytes;
        uint32_t offset, mask;
        uint8_t count = 0;
        uint32_t constant = 0;
        uint32_t looped = 0;
        bool b_constant = false;
    };
    void SetExitFlags(const DeferredFlags* items, unsigned count);
    // At the block's entry, before MarkStart (which the jumps back to the
    // start land after): clears the byte at mark, which every save into one
    // of slots (a bit per 8-byte run record offset) from here on sets.
    void LoopFlagsEntry(uint32_t mark, uint64_t slots);
    // Clears that byte again: a way back to the start with every flag in
    // EFLAGS, past saves that set it for another way back.
    void LoopFlagsClear();
    // b_stored false: B is an immediate the exits take from the code
    // (b_constant), which the slot need not hold.
    void SaveFlagOperands(uint32_t offset, bool both, bool b_stored = true);
    // Only B, at offset + 4: MultiplyByConstant's multiplicand, all its
    // flags need.
    void SaveFlagMultiplicand(uint32_t offset);
    // The slot at offset keeps no operands on this way (the save was left
    // out where no exit can read it) until SaveFlagOperands fills it or
    // EndSkippedSaves: an exit that recomputes flags from it then fails
    // the code (UnsavedExit), which is made again with every save.
    void SkipFlagSave(uint32_t offset);
    // Where the operation whose save SkipFlagSave left out would have
    // stored it: the host's flags of the operation right after count as
    // that slot's, as after a save. NoSaveLeftOut: the next operation's save
    // is not left out (nothing to mark).
    void SaveLeftOutHere();
    void NoSaveLeftOut();
    void EndSkippedSaves();
    // From a run member that left its flags uncomputed (UnseenComputes)
    // until the member that writes them all over: EFLAGS does not hold
    // them, so an exit there that recomputes owed flags fails the code
    // (UnsavedExit) as one reading a save left out does.
    void LeaveFlagsUncomputed(bool uncomputed);
    // A CMP of memory by a held register whose flags only the taken way of
    // the conditional jump right after it can read (a partition scan's
    // `cmp [esi],edx / jae`): armed before the compare, AluWithHeld keeps
    // its two operands in their host registers instead of the slot, and
    // that jump's taken way takes the compare's flags into EFLAGS first,
    // straight from the host's flags its branch tested, so that none of
    // its exits owes them (nor stores the slot); the way on keeps the slot
    // skipped (SkipFlagSave) and owes them again. Left unused where the
    // compare is neither AluWithHeld's nor CompareOnTakenWay's, or the jump
    // does not branch straight on the host's flags (an exit then reads the
    // skipped slot and the code is made again with every save). Disarmed
    // and dropped by EndTakenWaySave once the jump is emitted
    // (SaveOnTakenWay(false) only disarms, after the compare).
    void SaveOnTakenWay(bool armed = true);
    void EndTakenWaySave();
    // The fully timed 486 loop's form of that: a CMP of memory charged
    // before its compare, with a branch member right after it (the scans'
    // `cmp [esi],edx / jae .down`). Armed before the form, SaveFlagOperands
    // keeps both operands in EAX and ECX instead of the slot; the charge's
    // way out at the limit (which goes on one by one from the jump) and the
    // branch's taken way (TimedRunBranch) store them first, the way on
    // keeping the slot skipped. Where the charge does not come straight
    // after the save or the branch does not take the compare's host flags,
    // the code is made again with every save. Disarmed by SaveOnTakenWay(false)
    // or EndTakenWaySave.
    void SaveOnRunTakenWay();
    // How many such slots a jump's taken way stored.
    unsigned TakenWaySaves() const;
    bool UnsavedExit() const;
    // How many conditional jumps emitted so far branched on the host's
    // flags of a deferred operation right before them: its operation was
    // the last to set the host's flags, nothing changed them since and no
    // jump lands in between; every other jump on flags still owed to the
    // exits recomputes them into EFLAGS first.
    unsigned HostFlagBranches() const;
    // The SETccs emitted reading the host's flags so (SetCondition).
    unsigned HostFlagSets() const;
    // ADCs and SBBs emitted on the host's CF of the operation before them.
    unsigned HostCarries() const;

    // The code generator behind the operations (host_emitter.cpp only).
    struct Impl;

private:
    // LeaveIfWritten, moving SP (s given) by pushed bytes on the way out.
    void LeaveIfWrittenMoving(const uint8_t* code, uint32_t length, unsigned bytes, uint8_t* exit_code, uint32_t word,
                              const StackAccess* s, bool stack32, unsigned pushed);
    Impl* impl_;
    bool plain_ram_timed_ = false;
    std::vector<uint8_t*> known_target_sites_;
    uint32_t timed_runs_onward_ = 0;
    uint32_t timed_runs_onward_owed_ = 0;
    uint32_t timed_runs_stamped_ = 0;
    uint32_t timed_runs_filling_ = 0;
    struct Rewritable {
        const uint8_t* at;
        unsigned bytes;
    };
    Rewritable rewritable_[8];
    unsigned rewritable_count_ = 0;
    // SetOwnBytesApart's bytes, and whether the last write's host address
    // was found apart from them.
    const uint8_t* apart_code_ = nullptr;
    uint32_t apart_length_ = 0;
    bool slot_handed_ = false;
    bool store_apart_ = false;

public:
    // Exits that may go straight on into the block that ran after them. An
    // exit leaves as Exit does (the registers written back, the exit word
    // set), then through a patchable jump: `jmp rel32` with rel32 0 goes on
    // to the plain exit, which stores the jump's address in the run record
    // (exit_site_offset) so the run loop can patch it; patched, it leads to
    // the successor's chained entry with that address in RDX. ExitChained
    // has one jump for EIP fall_through and one for any other EIP;
    // ExitChainedUnlessAt leaves through one jump unless EIP is eip
    // (other_known: the way that leaves does so at one EIP every time, its
    // jump noted among KnownTargetSites).
    // known_fall_through: the jump for EIP fall_through is noted among
    // KnownTargetSites (the Pentium loop's blocks and the fully timed 486
    // loop's 16-bit ones); known_target (not null): any other EIP
    // is tested against it first, with a jump of its own for it, noted too;
    // target_first: EIP is tested against known_target before the
    // fall-through (a JMP's, which goes on to the fall-through only on a way
    // that did not jump); target_alone: known_target is tested in the
    // fall-through's place, the fall-through taking the jump for any other
    // EIP (the same bytes as the exit without a known target).
    void ExitChained(uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset, uint32_t fall_through,
                     bool known_fall_through = false, const uint32_t* known_target = nullptr, bool target_first = false,
                     bool target_alone = false);
    void ExitChainedUnlessAt(uint32_t eip, uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset,
                             bool other_known = false);
    // The way of those exits alone, for code that knows EIP is not the
    // fall-through (counted as their taken way). known_target: EIP is the
    // same constant every time it leaves (a 486 timed run's or a Pentium
    // run's taken jump), its jump noted among KnownTargetSites.
    void ExitChainedTaken(uint8_t* exit_code, uint32_t word, uint32_t exit_site_offset, bool known_target = false);
    // The patchable jumps of the exits that always leave at one EIP, in
    // the order they were emitted.
    const std::vector<uint8_t*>& KnownTargetSites() const { return known_target_sites_; }
    struct ChainCheck;
    // ExitChained for a transfer whose target is only known as it runs (a
    // RET, a jump or call through a register or memory): on the way for
    // any EIP other than fall_through, the table of chained entries
    // (ChainCheck::indirect_targets) is looked up at the target's linear
    // address first and a slot for it is jumped to straight, its settled
    // entry when `settled` (the block keeps the entry's state; a slot made
    // with another code segment base than cs_base, the block's, is
    // passed by) and else its full one, with RDX the patchable jump after
    // the lookup, which serves when the slot holds another address or the
    // entry refuses.
    // With held (a settled exit): what the block does not hold of what a
    // target needs at its entry, tested against the slot's key
    // (Dynarec::UnheldKey: the needs and kNeverHeld in unheld_key, the
    // segments' part of its 8 bytes at *unheld_segments_site set once the
    // body is made, all of them until then). A slot whose block needs
    // nothing more is entered past the tests of its address, code size and
    // needs, which the lookup and the block's own entry have proved.
    // known_fall_through: the jump for fall_through, which leaves at that
    // one EIP, is noted among KnownTargetSites. Without fall_through_first
    // EIP is not compared with fall_through first (a RET, which returns
    // there only to a CALL of the instruction after it).
    struct HeldNeeds {
        uint64_t unheld_key = ~uint64_t(0);
        uint8_t needs = 0;
        // The block leaves no cycles carried over (it was entered with none
        // and nothing it runs adds any): the slot's past_carried serves.
        bool no_carried = false;
        // The block ran from the fetch window over its own page, which its
        // entry found and nothing it runs changes (paging off, none of its
        // bytes on the next page): that page's linear address, the RAM page
        // it maps to and the page's last EIP (at most 0x7FFFFFFF). A target
        // whose slot names that RAM page (its bytes all on it, taken from
        // there) at a linear address on the same page lies in that window
        // whenever CS's limit reaches the page's last EIP: the exit then
        // goes into its entry past the window's tests. window_page kNone:
        // none such.
        uint32_t window_linear = 0, window_page = 0xFFFFFFFFu, window_last_eip = 0;
        uint8_t* unheld_segments_site = nullptr;
    };
    // guesses (with held, a table of kGuessSlots entries below 2 GiB, or
    // null): the slot of the table of chained entries is first taken from
    // the guess keyed by R11D (KeepGuessKey), which names the slot the hash
    // found the last time a target was read from the same place, and the
    // hash is worked out only where that slot holds another address (the
    // guess then names the hash's). A slot is only ever the one its
    // address's hash names, so the one that holds the target is the hash's
    // either way. The lookup's loads then wait on the key, which the jump's
    // slot gave long before the target is read from it, not on the target's
    // hash. Beside it each table keeps a guess of the entry gone into from
    // there (8 bytes each, from 1 KiB on), which the host's jump reads its
    // target from where it equals the entry the slot names: the jump waits
    // on that load alone, the slot's tests going on beside it.
    static constexpr uint32_t kGuessSlots = 256;
    void ExitComputed(const ChainCheck& c, bool settled, uint32_t cs_base, uint8_t* exit_code, uint32_t word,
                      uint32_t exit_site_offset, uint32_t fall_through, HeldNeeds* held = nullptr,
                      bool known_fall_through = false, bool fall_through_first = true, uint32_t* guesses = nullptr);
    // Right after the LoadHost of a JMP's target from memory: R11D takes
    // the key of its slot's host address for the exit's guess (the
    // address's low half; the exit masks it into its table, one guess for
    // each dword of a 1 KiB span, so that a jump table's slots each keep
    // their own). Answers false, with no
    // code, where R11 holds a guest register or the read took no host
    // address in R10. The key is the exit's until ExitComputed takes it.
    bool KeepGuessKey();
    bool GuessKeyKept() const;
    // A block's counts of its way (dynarec_trace.h): the next of those
    // exits emitted adds one to *taken (unless null) on its way for an EIP
    // other than its fall-through, and ExitChained one to *on (unless null)
    // on its way for the fall-through, after the registers and flags are
    // back; CountPass adds one to *count where it is emitted (the body's
    // start), the host's flags lost.
    void CountNextExit(uint32_t* taken, uint32_t* on = nullptr);
    void CountPass(uint32_t* count);
    // A jump emitted by those: rel32 = target - (site + 5), or 0 to undo.
    static constexpr uint32_t kSiteBytes = 5;

    // The chained entry of a block, emitted before its body: it goes on into
    // the body only when the run loop would enter the block here itself,
    // else leaves with `word` as the block before it left. Checks of the
    // block's own: EIP at CS lies at its linear address with its code size
    // (failing, the run record's exit site takes RDX, so the jump that led
    // here is patched anew); the run's: cycles below its limit, chaining on,
    // no RF or TF, IF clear or interrupts not awaited, no slow path, pending
    // REP, shadow, halt, shutdown, device recheck, changed memory layout or
    // (Pentium) carried cycles; the block's: in the fetch window at its host
    // bytes (an EIP past the window takes a new one first; failing, the exit
    // site takes RDX as above); then its guest bytes equal the copy it was
    // compiled from.
    // Entered, it names itself in the run record, optionally clears the
    // step's exception flag, and counts the transfer.
    struct ChainCheck {
        // run record
        uint32_t limit, chain, stop_for_interrupts, chain_stop_flags, exit_site, block;
        // processor
        uint32_t cs_base, default_size, fetch_base, fetch_start, fetch_length;
        uint32_t run_slow_path, rep_pending, shadow_count, halted, shutdown, step_exception, step_stop;
        uint32_t bus_context, memory_bus, timing;
        uint32_t recheck;                       // in the bus access context
        uint32_t layout_generation;             // in the memory bus
        const uint32_t* known_generation;       // the layout the blocks were made for
        uint32_t carried_cycles, extra_cycles;  // in the timing model
        bool pentium, clear_step_exception;
        // The entries test RF, TF, IF and chaining against the run record's
        // chain_stop_flags in one instruction (the Pentium loop and the
        // fully timed 486 loop).
        bool stop_flags_in_one = false;
        // refill(cpu, eip) takes the fetch window at EIP when it lies past
        // the current one (null: such an entry leaves to be patched anew).
        void (*refill)(Cpu*, uint32_t);
        // With paging off the new window is taken in line, as refill takes
        // it: EIP within the fetch limit (64 bits, signed), its host page
        // from the read pages, the window from the page's start or CS's
        // offset 0 (the later) to the page's end or the limit (the earlier).
        uint32_t cr0, read_pages, fetch_limit;
        // That window taken by the code at refill_stub (ChainRefillStub),
        // shared by every block, rather than by a copy in each entry (an
        // entry at its own EIP with paging off first takes its own page's
        // window in line, from the page's host address and the limit).
        const uint8_t* refill_stub = nullptr;
        // The run loop's tests no block decides (RunStateChecksStub), for
        // blocks reading memory through the bus's map ([0]) and reading RAM
        // directly ([1]); null: tested in line.
        const uint8_t* run_state_checks[2] = {nullptr, nullptr};
        // The lookup in that table, jumped to by every entry reached at
        // another linear address (ElsewhereStub); null: in line.
        const uint8_t* elsewhere_stub = nullptr;
        uint32_t short_segments = 0;  // processor
        // The table of chained entries by linear address (Dynarec::
        // IndirectTarget records of 64 bytes: linear address and code
        // segment base, entry, settled entry, ...), indirect_mask + 1 slots;
        // null: none. An entry reached at
        // another linear address than its block's goes on into the one the
        // table holds for that address, when it holds one.
        const void* indirect_targets = nullptr;
        uint32_t indirect_mask = 0;
        // The 64-bit count of transfers through patched jumps (run record).
        uint32_t counter = 0;
        // The host runs AVX2: a block's bytes are compared 32 at a time
        // where their run of compared bytes is long enough.
        bool wide_compares = false;
    };
    struct ChainTarget {
        uint32_t index, linear, length, span;
        uint8_t default_size;
        const uint8_t* guest_ptr;
        const uint8_t* bytes;  // the copy of its guest bytes
        // A block whose accesses take paging to be off (StackAccess::flat)
        // is entered only with CR0.PG clear; one that reads RAM directly
        // only while the memory bus's map generation (map_generation, its
        // offset in the bus) is the one at direct_generation.
        bool flat = false;
        const uint32_t* direct_generation = nullptr;
        uint32_t map_generation = 0;
        // The segments whose accesses take their limits to cover 64 KiB
        // (StackAccess::wide): entered only while none of them is among the
        // processor's short segments (8 bytes at ChainCheck::short_segments,
        // segment_needs a mask of them). The test's 8-byte immediate is left
        // at *segment_needs_site, so that the mask may be narrowed once the
        // block's body is made.
        uint64_t segment_needs = 0;
        uint8_t** segment_needs_site = nullptr;
        // Per byte of the copy, 0 for one the comparison leaves out (an
        // immediate the block reads as it runs), else FFh; null: all compared.
        const uint8_t* keep = nullptr;
        // A byte the entry sets to 1 once it lets the block run (null: none).
        uint8_t* ran = nullptr;
        // Bytes of the block before guest_ptr (a routine below its entry):
        // `length` and `bytes` count from there, `span` from guest_ptr, and
        // the window must hold them too.
        uint32_t below = 0;
        // The EIP the block was made at: its code holds EIPs counted from
        // there, so the same bytes reached at another offset (another code
        // segment base) do not enter it.
        uint32_t eip = 0;
    };
    // Answers where the entry begins. *settled (when not null) is set to a
    // second entry for exits of blocks that change none of the state the
    // full entry checks besides the cycles, the flags and EIP: past the
    // checks of the slow-path, REP, shadow, halt and shutdown flags, the
    // bus's recheck and the layout, it tests the rest as the full entry does
    // (the run's, and what the block itself needs: its map, paging off, its
    // segments' limits, the Pentium's carried cycles), then the window and
    // the bytes. *inherited (when settled is set too) is a third entry, for
    // exits of such blocks that themselves needed all this block needs (its
    // map, paging off, its segments' limits): past those tests as well.
    // The new fetch window of a chained entry whose EIP lies past the
    // current one, as one routine every entry calls: answers its address.
    // It is called with RDX (kept) the address of the jump that led there;
    // it leaves EIP's offset in the window in EAX and the window's length
    // in ECX, and the host flags of the two compared (below: EIP lies in it).
    uint8_t* ChainRefillStub(const ChainCheck& c);
    // The tests of the run loop's state that every chained entry makes, as
    // one routine they call (direct_generation: for blocks reading RAM
    // directly, the bus's map generation at map_generation they were made
    // for): the host's ZF set when all hold. RAX and RCX are lost.
    uint8_t* RunStateChecksStub(const ChainCheck& c, const uint32_t* direct_generation, uint32_t map_generation);
    // An entry's way on when EIP is another block's (EAX its linear
    // address, RDX the jump that led there): the block the table of
    // chained entries holds there, else the exit with word after the jump
    // is noted for patching.
    uint8_t* ElsewhereStub(const ChainCheck& c, uint8_t* exit_code, uint32_t word);
    // *known_eip (when not null) is set to the full entry past its test of
    // EIP, for exits of blocks that change no code segment base.
    // *past_target (when not null) is set, where the inherited entry is, to
    // that entry past its tests of the linear address and code size (left
    // null elsewhere), and *past_carried (when not null, in the Pentium
    // loop) past its test of the cycles carried over as well, which then
    // comes right after those (left null where it does not).
    // *past_window (when not null, with *past_carried, in the Pentium loop,
    // for a block made with paging off that lies within its page) is set to
    // that entry past its tests of the fetch window as well, for a jump
    // from a block that ran from the window over the same page and ends at
    // or after this block's last byte, and *past_limit to the same past one
    // test of CS's limit against this block's last byte, for such a jump
    // from a block ending before it (each left null where it is not made).
    // *past_refill_limit and *past_refill (when not null, with *past_carried,
    // for a block made with paging off that lies within its page and takes
    // its page's window in line) are set to that entry's in-line refill of
    // the window past its tests of EIP and paging, and past its test of CS's
    // limit too, for a jump from a block that ran from the window over
    // another page (each left null where it is not made).
    uint8_t* ChainEntry(const ChainCheck& c, const ChainTarget& t, uint8_t* exit_code, uint32_t word,
                        uint8_t** settled = nullptr, uint8_t** inherited = nullptr, uint8_t** known_eip = nullptr,
                        uint8_t** past_target = nullptr, uint8_t** past_carried = nullptr,
                        uint8_t** past_window = nullptr, uint8_t** past_limit = nullptr,
                        uint8_t** past_refill_limit = nullptr, uint8_t** past_refill = nullptr);

    // The 486 loops' charge of an instruction by its timing facts, emitted
    // in place of the call: the interlock from the mask, the count (a
    // conditional branch's taken count when the handler's cycles say it
    // jumped), the misalignment of the operand, and in the fully timed loop
    // (fetch) the bus charge of operands and code the modelled cache holds:
    // each operand access adds its one-access wait, the code's line or lines
    // are checked against the cache tags (a fill's wait added), and a jump
    // moves the whole waits into the step. With paging on the code's and the
    // operand's pages come from the translation cache. Whatever the fast path
    // does not cover (a page the cache does not hold, a translation the
    // cache lacks, code fetched through the prefetch queue) takes the call.
    struct InlineChargeLayout {
        // processor
        uint32_t cr0, page_kinds, timing, interlock_mask, jump_target_components, eip, step_cycles;
        uint32_t cache_tags, cache_line_mask, wait_accumulator;
        // timing model
        uint32_t fetch_cycles_per_byte, line_fill_active, execution_cycles;
        uint32_t page_kind_count, plain_memory_kind;
        // run record
        uint32_t step_start;
        // processor: the translation cache's entries; timing model: the
        // one-access waits and the transfer multipliers by page kind; run
        // record: the operand's offset.
        uint32_t tlb_entries, access, transfers_multiplier, operand_offset;
        // The last page-table walk for code whose translation the cache
        // lost (its fields as offsets in it), and what it is checked by:
        // the processor's CR3 and memory bus, the bus's map generation.
        const void* code_memo;
        uint32_t memo_directory_host, memo_table_host, memo_cr3, memo_page, memo_map_generation, memo_directory,
            memo_table, memo_valid;
        uint32_t cr3, memory_bus, map_generation;
        // Whether a translation the cache lacks is checked against that walk
        // in place (code compiled with paging on) or takes the call.
        bool code_memo_checked;
        // What a stack form's charge reads: ESP; the timing model's resumed
        // string and extra cycles, the processor's step exception (any of
        // them set: the call charges it).
        uint32_t esp, rep_resumed, extra_cycles, step_exception;
        // Code of a block entered only with paging off (Dynarec's flat
        // blocks): linear addresses are physical, so the translation
        // cache's paths are left out.
        bool paging_off = false;
        // The model's cache line mask within the tag table (a new machine
        // model flushes every block): a line's slot is its tag masked by it.
        uint32_t cache_slots = 0;
        // timing model: a data access's waits by access class and page kind
        // byte, the sign bit set where the waits alone do not price it
        // (CpuTiming::run_access_waits, rows of 256 dwords).
        uint32_t access_waits_by_kind = 0;
        // timing model: the pipeline record's protected-mode flag (a site
        // priced only outside protected mode takes the call when it is set).
        uint32_t protected_mode = 0;
        // With paging off: the pages below this address are all plain RAM
        // (Dynarec's direct RAM), whose accesses take that kind's waits.
        uint32_t plain_ram_limit = 0;
        // With plain_ram_limit set: the pages from 1 MiB below this address
        // (the high memory area's) are plain RAM too, for their code's kind.
        uint32_t plain_high_limit = 0;
        // Those waits by access class when the block was made (the words of
        // the waits table in plain RAM's column): a timed run whose start
        // finds them unchanged times its plain accesses by them as
        // constants.
        uint32_t plain_waits[4] = {};
        // processor: the stamp a new timing record or memory map moves on
        // (Cpu::run_checks_stamp).
        uint32_t checks_stamp = 0;
    };
    struct InlineChargeSite {
        uint32_t code_linear, length;
        uint8_t base, written, address_mask;
        bool fetch;
        uint8_t taken = 0;     // the count when a conditional branch jumps
        bool branch = false;   // the count depends on whether it jumped
        uint8_t misalign = 0;  // cycles of a misaligned operand
        uint8_t access_class = 0, access_width = 0;
        uint32_t segment_base = 0;  // processor offset of the operand segment's base
        // That base known to be 0 while the code runs (its block's entries
        // check it): a fully timed run's check adds none; the same for the
        // second access's (second_base below).
        bool base_zero = false, second_base_zero = false;
        // A stack form (access classes 4, 5, 11, 12): its operand is at SS
        // (segment_base) plus ESP less stack_back, within stack_mask.
        bool stack = false;
        uint32_t stack_back = 0, stack_mask = 0;
        // A branch whose handler counts the same either way (LOOP, JCXZ):
        // taken when EIP after it is not fall_through.
        bool taken_by_eip = false;
        uint32_t fall_through = 0;
        // A single LODS or STOS (access class 1 or 2): its operand is at the
        // segment's base plus the processor field element_offset (the index
        // before it stepped), which the misaligned count tests.
        uint32_t element_offset = 0;
        // A count by the operand noted by the emitted code in the run
        // record's dword at this offset (0: none), added to the facts' base.
        uint32_t operand_count = 0;
        // A SETcc of a register: its count is base, plus set_extra when its
        // condition held, which the byte it set (at processor offset
        // set_byte, 0 or 1) tells.
        bool set_outcome = false;
        uint32_t set_byte = 0;
        int32_t set_extra = 0;
        // The handler's own count (the cycles since the step's start) added
        // to the base: an x87 form's, whose routine counts it.
        bool handler_count = false;
        // Left to the call where the ordinary accounting takes more than
        // these facts: a resumed string, extra cycles, a step exception (the
        // stack forms make the same test).
        bool state_check = false;
        // An operand moved in `pieces` accesses of access_width bytes each,
        // `bytes` in all: one that crosses a page, or wraps its 16-bit
        // offset (offset16), is left to the call. An odd address costs
        // misalign_odd more than a misaligned one.
        uint8_t pieces = 1, bytes = 0, misalign_odd = 0;
        bool offset16 = false;
        // The next instruction's first byte on the page after this one's
        // first byte (its bytes run on into it, or end at its page's end):
        // with the fetch charged, code compiled with paging off then checks
        // that page's kind too, which prices the fetch after it.
        bool next_page = false;
        // A second access, a write after the read (a single MOVS's
        // destination): at the segment base at processor offset second_base
        // (0: none) plus the processor field second_offset, with its own
        // page kind and misaligned cycles; charged in line only with paging
        // off where the fetch is charged.
        uint32_t second_base = 0, second_offset = 0;
        // The second access's offset is the run record's operand offset
        // (a POP to memory's operand) instead of a processor field, or that
        // field's low word (a 16-bit stack pointer).
        bool second_at_operand = false, second_word = false;
        // Priced so only outside protected mode (LES and LDS): with the
        // pipeline record's protected-mode flag set, the call.
        bool real_only = false;
        // A count by the operand read from this table at the handler's
        // count less count_bias (0xFF, or past the table's 128 entries: the
        // call), added to the base: BSF's and BSR's, whose handler counts
        // by the bit they found.
        const uint8_t* count_table = nullptr;
        uint32_t count_bias = 0;
    };
    // With keep_write, the last Push or DataHost address (R10) survives the
    // charge: kept at that run record offset around the call, which only
    // the call's way needs where the priced way leaves R10 alone.
    static constexpr uint32_t kKeepNothing = 0xFFFFFFFFu;
    void InlineFactsCharge(const InlineChargeLayout& l, const InlineChargeSite& s, const void* charge,
                           const void* entry, uint32_t keep_write = kKeepNothing);

    // The 386 loop's charge of an instruction from its bus facts, emitted
    // in line from the charge the routine (charge, called otherwise)
    // remembered in memo: taken while the prefetch backlog, the handler's
    // count, the memory map, the bus record and (with an operand) its DRAM
    // row and low address bits are those it was worked out for.
    struct BusChargeSite {
        const void* memo = nullptr;
        // processor: backlog, wait accumulator, last data row, step count,
        // memory bus, timing model; memory bus: map generation; timing
        // model: flush count; run record: step start, operand offset.
        uint32_t backlog, wait_accumulator, last_dram_row, step_cycles, memory_bus, timing;
        uint32_t map_generation, flush_count, step_start, operand_offset;
        // memo: key, map generation, flush count, operand key, additions,
        // backlog after, whether the operand is in DRAM.
        uint32_t memo_key, memo_map, memo_flush, memo_data_key, memo_adds, memo_backlog, memo_dram;
        // 0: no operand; 1: at the segment base (processor offset
        // segment_base) plus the operand offset; 2: on the stack, at
        // segment_base (SS) plus ESP (processor offset esp) less stack_back
        // within stack_mask.
        uint8_t data = 0;
        uint32_t segment_base = 0, esp = 0, stack_back = 0, stack_mask = 0;
        // The operand's address bits its charge depends on (its row and the
        // low bits that tell a misaligned access of its width).
        uint32_t data_key_mask = 0xFFFFFC03u;
        // An operand of more bytes than a register's (an x87 form's, 0
        // otherwise) is taken from the memo only where it ends in its first
        // byte's 1 KB row, as the memo's did.
        uint32_t bytes = 0;
        // A jump (JMP or a conditional jump) taken, charged from the memo's
        // jump fields: processor offsets of the target's component count,
        // the CS base and EIP; memo: key, map generation, flush count, target,
        // additions before the fold, backlog after.
        bool jumps = false;
        uint32_t components = 0, cs_base = 0, eip = 0;
        uint32_t memo_jump_key = 0, memo_jump_map = 0, memo_jump_flush = 0, memo_jump_target = 0, memo_jump_adds = 0,
                 memo_jump_backlog = 0;
        // A near CALL or RET: always taken, its stack operand checked
        // against the memo's jump operand key (memo_jump_data_key) and
        // made the last data row where it was in DRAM (memo_jump_dram).
        bool always_jumps = false;
        uint32_t memo_jump_data_key = 0, memo_jump_dram = 0;
        // LOOP counts the same either way, so for it and JCXZ: taken
        // where EIP after them is not fall_through (-1: the count tells).
        int64_t fall_through = -1;
    };
    void BusFactsCharge(const BusChargeSite& s, const void* charge, const void* entry);
    // Before a 386 run of register forms: its charge taken in line from its
    // memo (BusRunMemo) while the memo holds for the processor's state, as
    // BusRunCharge takes it, else that routine called (memo its argument);
    // the other way when either answers 1. Offsets: processor (timing model,
    // memory bus, CR0, backlog, wait accumulator, slice and step counts,
    // EIP), timing model (fetch memo stamp, its map and flush count, the
    // flush count), memory bus (map generation), run record (step start,
    // limit, slice base, step address), memo (stamp, backlog in, paged, the
    // steps and additions before the last instruction, the whole run's
    // additions, backlog after, last step); the run's length and the offset
    // of its last instruction.
    struct BusRunSite {
        uint32_t timing, memory_bus, cr0, backlog, wait_accumulator, slice_cycles, step_cycles, eip;
        uint32_t memo_stamp, stamp_map, stamp_flush, flush_count, map_generation;
        uint32_t step_start, limit, slice_base, step_address;
        uint32_t memo_generation, memo_backlog_in, memo_paged, memo_prefix_steps, memo_prefix_adds, memo_total_adds,
            memo_backlog_out, memo_last_step;
        uint32_t length, last_offset;
        bool flat = false;  // in a block made with paging off: CR0 and the memo's paging not tested
        // A first member that reads (run before the check): its operand's
        // offset (run record) and segment base, the key's mask and the memo's
        // key and DRAM flag; in DRAM its row becomes the last data row.
        bool lead = false;
        uint32_t operand_offset = 0, segment_base = 0, last_dram_row = 0, lead_key_mask = 0;
        uint32_t memo_lead_key = 0, memo_lead_dram = 0;
        // An operand in another row: the memo's code row, page kind and
        // same-row flag, and the processor's page kinds (BusRunMemo).
        uint32_t memo_lead_code_row = 0, memo_lead_kind = 0, memo_lead_same_row = 0, page_kinds = 0;
        // A PUSH first: its operand at SS (segment_base) : ESP under the mask.
        bool lead_stack = false;
        uint32_t esp = 0, stack_mask = 0;
    };
    void BusRunCheck(const BusRunSite& s, const void* check, const void* memo);
    // Code beside the way on (jumped over): entered as an exit is (EIP, the
    // count and the flags as they are there), it runs what body emits, then
    // leaves by exit_code with word; answers its start, for exits to take.
    uint8_t* BusExitAside(const std::function<void()>& body, uint8_t* exit_code, uint32_t word);

    // A straight run of the fully timed 486 loop's register forms (and short
    // conditional jumps not taken) charged at once, emitted twice: the way
    // without charges, then (after OtherWay) the instructions charged one by
    // one, joined by SameWay. Each member's charge is its count and an
    // interlock from the mask the member before left, and its code lines'
    // check against the cache tags: with every line of the run held and
    // nothing else read, only the first member's interlock depends on the
    // state at the run's start.
    struct TimedRun {
        uint32_t code_linear, length;  // the run's bytes
        // A run going on past a RET back into the block (paging off, on the
        // page of the bytes before it): the bytes of the members after the
        // RET, whose lines the start compares as well (0: none).
        uint32_t after_return_linear = 0, after_return_length = 0;
        // For a run whose members lie one after another from code_linear on
        // (first_eip the first one's EIP): where its start, finding lines
        // missing, notes the lines it fills and their slots' old tags (the
        // run record's fill_mask and fill_old; 0: such a start goes one by
        // one).
        uint32_t fill_mask = 0, fill_old = 0, first_eip = 0;
        // The last member's first byte: the lines from there on are those
        // its own charge would fill, after the check that notes the count
        // from the accumulator, and so are never filled at the start.
        uint32_t last_linear = 0;
        uint8_t first_address_mask;  // the first member's interlock test
        // The steps less the first member's interlock: of the members before
        // the last, and of the last (its interlock known from the one before).
        uint32_t prefix_steps, last_step;
        uint8_t last_written, last_base;  // the mask and count the last leaves
        uint32_t limit, step_start;       // run record
        uint32_t access_waits;            // run record: the waits of a member's access
        // Entered only while the first member's interlock test finds no
        // address register the instruction before wrote.
        bool without_interlock = false;
        // A last member that jumps back to the block's start: 1 a JMP, whose
        // charge folds the whole waits into its step; 2 a conditional jump,
        // taken (EIP not at fall_through) with last_taken_step and the
        // count last_taken_base and that fold, else as a register form.
        // A last CALL, RET or JMP through a register or memory is a JMP of
        // these; with last_access its access of the stack slot or the
        // operand adds the waits the run record notes before the fold.
        // Without a jump, last_access: the last member is an access (a
        // read, a store, an ALU form into memory, a PUSH or POP), whose
        // waits the settle adds as its charge alone adds them.
        uint8_t last_jump = 0;
        bool last_access = false;
        uint8_t last_taken_base = 0;
        uint32_t last_taken_step = 0;
        uint32_t fall_through = 0;
        // With paging off, the start of the page the run's bytes run on
        // into (0: none): its kind must be plain code the cache holds, as
        // the charge of the form across the end and those after it need.
        uint32_t next_page = 0;
        // Run record (0: none): the whole waits the accumulator may reach,
        // in its 16.16 form, before the cycles noted at the run's start
        // reach the limit, worked out there for a run of several accesses,
        // whose charges then compare with it instead of adding the start to
        // the whole cycles and comparing that with the limit.
        uint32_t access_budget = 0;
        // Run record (0: none): the byte the start notes the first member's
        // interlock cycle in, for a run whose leaves store that member's
        // step; the run is then entered with or without it (a leave with
        // `first` set adds it to that step, and to its start's distance).
        uint32_t first_interlock = 0;
        // A run that is the whole block, compiled with paging off, whose
        // last member may jump back to the block's start (at loop_eip):
        // taken there, it goes on at loop_entry (TimedRunEnter's answer)
        // while the fetch window (processor field fetch_length) is there
        // and the cycles stay below the limit, as the block's loop would.
        uint32_t loop_eip = 0, fetch_length = 0;
        const uint8_t* loop_entry = nullptr;
        // The members before the last change the cycles register only
        // through the pending counts, read nothing of the wait total and
        // leave only through the run's leaves: between the run's start and
        // its last member that register holds the wait total, which then
        // costs no memory round trip at each access.
        bool waits_held = false;
        // Such a looping run holding its wait total, with one access and no
        // budget, whose members emit no routine call that would not keep
        // RSI: from the point its passes come in at to its closing jump,
        // RSI holds the noted start as well, so that the access's limit
        // test and the jump back read it there rather than from the store
        // the pass has just made (the leaves still read the store).
        bool start_in_rsi = false;
        // The access classes (bits 1-3, RunWaitsClass) of the members' data
        // accesses: with paging off the start compares the plain RAM waits of
        // each with the word the block was made with (plain_waits), so that
        // the members' accesses below the plain end add those as constants.
        uint8_t plain_classes = 0;
        // The last member is a jump whose taken side always goes back to the
        // block's start (loop_eip): the settle takes that for known.
        bool back_to_start = false;
        // The first member is an access, whose refusal before it ran leaves
        // through TimedRunFirstLeave.
        bool first_access = false;
        // Run record (0: none), for such a looping run: the byte a pass that
        // jumped back sets while the state its settle leaves the one by one
        // way (the last member's mask and count, EIP, the target's count) is
        // still unstored. Every way out of a member stores its own state;
        // the first member's leave and the next start's limit store that one
        // first, so the passes that go on store none of it.
        uint32_t settle_owed = 0;
        // For such a run closed by a JMP or Jcc back (TimedRunJumpBack)
        // whose operand offset is a constant and which adds no access's
        // waits: the taken jump's check notes (check: the slice count, the
        // jump's address jump_eip and that offset, jump_offset) are owed
        // with the settle too. Every way out of the next pass's members
        // notes its own check, so only the next start's limit and a way
        // that finds the fetch window gone store them, from the cycles the
        // settle left.
        bool jump_notes_owed = false;
        FactsCheckLayout jump_check{};
        uint32_t jump_eip = 0, jump_offset = 0;
        // A run ending in a JMP the block follows into the next run
        // (TimedRunOnward): its settle leaves the state StoreSettledJump
        // stores (and, with jump_notes_owed, the JMP's check notes) unstored
        // on its way in line, which the next run's members store over.
        // Only the ways out that find the processor as the JMP left it
        // store it: the limit after the JMP (TimedRunOnwardLimit), the next
        // start's checks and its first member's leave, and a next
        // instruction taken one by one.
        bool onward_owed = false;
        // The cycles SETcc members before the last may add past their
        // counts when their conditions turn out the dearer way (the sum of
        // their positive differences, TimedRunOutcome): the start's limit
        // tests and the budget leave that room, so that every member before
        // the last still starts below the limit.
        uint32_t outcome_slack = 0;
        // The constant waits (16.16) of the accesses before the last whose
        // charges need no limit test of their own: outcome_slack holds the
        // whole cycles they can reach as well, (0xFFFF + waits_room) >> 16
        // on top of any whole waits the accumulator held before them, so
        // that every test of the limit they come after covers their members.
        // Each such charge takes its waits from this room; one that finds
        // too little left tests the limit itself.
        uint32_t waits_room = 0;
        // Where the start notes the stamp (Cpu::run_checks_stamp) at which
        // its checks of the code's page kinds and plain RAM waits last held
        // with lines being filled (nullptr: every start makes them all).
        uint64_t* checked_slot = nullptr;
    };
    // The access class whose waits a timed run's member's access takes: a
    // push's write (2) or a pop's read (1) for a stack form, a read for a
    // jump through memory, else the site's own class; 0 for none of 1-3.
    static unsigned RunWaitsClass(const InlineChargeSite& s);
    // The run's start: takes the way without charges when the code's page is
    // one the inline charge covers, every line of the run is held and the
    // run's cycles with the whole waits carried stay below the run's limit
    // before its last member, whose start it notes in the run record's step
    // start; otherwise the other way, nothing changed. The members of that
    // way count no cycles that stay. With r.fetch_length set, answers where
    // a pass of the run that jumped back to it goes on: past the checks of
    // the code's page kinds and lines, which nothing in the run changes
    // (it makes no fetch, port access or mapping change, and leaves the
    // block before a store into it); else nullptr.
    const uint8_t* TimedRunEnter(const InlineChargeLayout& l, const TimedRun& r);
    // Before the last member: the run's cycles are those noted before it.
    void TimedRunLast(const InlineChargeLayout& l, const TimedRun& r);
    // After the last member: its step taken and the state its charge leaves
    // stored (a jump's with the fold of the whole waits where it jumped).
    // step_in_cycles (a last JMP through a register or memory): every way
    // from TimedRunLast to here left the cycles register as it set it, the
    // noted start, which the settle then takes from the register rather
    // than from memory.
    void TimedRunSettle(const InlineChargeLayout& l, const TimedRun& r, bool step_in_cycles = false);
    // The last member's JMP or Jcc j back to the block's start (EIP start,
    // inside CS's limit) with what comes before and after it in one: the
    // cycles noted before it (as TimedRunLast) in moves alone, so that the
    // host's flags of a compare just before decide the jump, then on each
    // way its check (FactsCheck below the limit, of operand), EIP set (to
    // the start as a constant when taken), its count and the settle's side
    // for that way (as TimedRunSettle). In place of TimedRunLast, the
    // check, JumpShort, the jump's count and TimedRunSettle.
    void TimedRunJumpBack(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r, const ShortJump& j,
                          const Address& operand, uint32_t start);
    // After the settle of a run whose last member is a transfer taken that
    // the block goes on after (a JMP back to a dispatch): its way in line
    // goes on to the next run's start without the checks that start shares
    // with this run's (the code's page kinds, the plain RAM waits this run
    // compared), with the interlock and the whole waits the settle left
    // known; the lines and the limit are still tested, and the other ways
    // come in through all the checks, set aside. With no run starting next,
    // TimedRunOnwardHere (where the next instruction begins) takes that way
    // where it went.
    void TimedRunOnward(const InlineChargeLayout& l, const TimedRun& r);
    void TimedRunOnwardHere();
    // For a run with onward_owed, in place of ExitIfLimit after its settle:
    // at the limit the state the settle left unstored first.
    void TimedRunOnwardLimit(const InlineChargeLayout& l, const TimedRun& r, uint32_t limit_offset, uint8_t* exit_code,
                             uint32_t word);
    // The runs of the block started that shorter way.
    uint32_t TimedRunsOnward() const { return timed_runs_onward_; }
    // Of those, the runs after a JMP whose settle left its state unstored.
    uint32_t TimedRunsOnwardOwed() const { return timed_runs_onward_owed_; }
    // The runs of the block whose starts take their checks for found while
    // the stamp their last ones noted holds (TimedRun::checked_slot).
    uint32_t TimedRunsStamped() const { return timed_runs_stamped_; }
    // The runs of the block whose starts fill the lines they find missing
    // (TimedRun::fill_mask) rather than going one by one.
    uint32_t TimedRunsFilling() const { return timed_runs_filling_; }
    // A short conditional jump among the members (condition cc, length
    // bytes), which counts as a register form when not taken: then EIP moves
    // past it. Taken, the state the members before it leave when charged
    // one by one is stored (their cycles `back` below the noted start of the
    // last member; the mask, count and step of the member before it) and the
    // other way goes on at the jump (TimedRunJoin with the same index),
    // which charges it and leaves by itself.
    // With taken_way given, taken goes no further one by one where the
    // target lies within CS's limit: the jump is charged as its own charge
    // charges it (its taken count, the whole waits folded into its step,
    // every code line of the run held), with the check before it noted as
    // that way notes it, and the block leaves at the target through a
    // patchable jump (ExitChained), which leads into the target's block.
    struct TimedRunTaken {
        uint32_t target = 0;    // EIP where it jumps
        uint32_t cs_limit = 0;  // processor: CS's limit
        uint32_t step = 0;      // its step taken: the interlock and its taken count
        uint8_t base = 0, written = 0;
        uint32_t offset = 0;  // the operand offset its check notes
        const FactsCheckLayout* facts = nullptr;
        uint8_t* exit_code = nullptr;
        uint32_t word = 0, exit_site_offset = 0;
        // Taken, it goes on in the block's copy of the target's instructions
        // (bound by TailCopyHere) rather than by the exit, with the flags
        // owed worked out, where the target's block entered through the exit
        // would go on: the cycles below the run's limit and none of the run
        // record's stop_flags (RF, TF, IF when the run stops for interrupts;
        // every flag when it may not chain) in EFLAGS.
        bool into_copy = false;
        uint32_t stop_flags = 0;
        // Taken, it goes on at a later member of its own run (TimedRunHammockJoin)
        // past the register forms it skips, which neither leave nor are left
        // owing flags anything reads before a member after the join writes them
        // all: the count and EIP moved to the join, the noted start by
        // hammock_cycles (the taken way's cycles to the join's end less the
        // way on's), while no whole wait is there for the jump to fold.
        bool hammock = false;
        int32_t hammock_cycles = 0;
        // A hammock whose two ways the run computes (TimedRunHammockJoin
        // selects): the jump notes its condition in R10 and saves the guest
        // registers at offsets selected[0..selects) in R8 and R9, and the
        // members it skips (skipped of them) run on. Where R8-R10 hold a
        // guest register, it is a hammock as any.
        bool select = false;
        uint32_t selected[2] = {};
        unsigned selects = 0, skipped = 0;
    };
    // Where the way on past a hammock's skipped members and its taken way
    // meet: what is pending is written first, and the copies of registers
    // and the host's flags hold nothing known past it. Where the run
    // computed both ways (TimedRunTaken::select), the jump taken puts the
    // registers the skipped members wrote back, takes them off the count
    // and moves the noted start as its taken way would have, with CMOVs.
    void TimedRunHammockJoin();
    // Whether the last hammock emitted computes both ways (for the counts).
    bool TimedRunHammockSelected() const;
    // keep_host_flags: a later jump branches on the host's flags this one
    // took, which its way on then keeps (EIP moved by LEA).
    void TimedRunBranch(const InlineChargeLayout& l, const TimedRun& r, unsigned index, int cc, uint32_t length,
                        uint32_t back, uint8_t written, uint8_t base, uint32_t step, bool first = false,
                        const TimedRunTaken* taken_way = nullptr, bool keep_host_flags = false);
    // A member that reads its memory operand and writes none, moves a
    // register to memory or works an ALU operation into it. Where it goes on when this way cannot take it: the
    // state the members before it leave when charged one by one is stored (as
    // TimedRunBranch stores it) and the other way goes on at the member
    // (TimedRunJoin with index). Answers that code's address, for the
    // member's own exits before it ran.
    uint8_t* TimedRunAccessLeave(const InlineChargeLayout& l, const TimedRun& r, unsigned index, uint32_t back,
                                 uint8_t written, uint8_t base, uint32_t step, bool first = false);
    // From here to the run's end, TimedRunAccessLeave, TimedRunFirstLeave
    // (but a looping run's, which its start lays) and TimedRunJumpLeave lay
    // their ways out with the run's cold code rather than in line with a
    // jump over each, answering an address that stands in for that code
    // (HostEncoder::NewStandIn): only jumps may take it.
    void TimedRunLeavesAside(bool aside);
    // TimedRunAccessLeave's arguments for a member's way out laid ahead of
    // its run (TimedRunLeavesAhead).
    struct TimedRunLeave {
        unsigned index = 0;
        uint32_t back = 0;
        uint8_t written = 0, base = 0;
        uint32_t step = 0;
        bool first = false;
    };
    // The ways out of a straight run's members before its last, laid
    // together before its first member with one jump over them all, rather
    // than each in line before its member with a jump over it: answers each
    // one's address in `at`. (Every one of them stores the same state
    // whenever it is laid: none reads the emitter's state at its member but
    // the wait total held, which holds up to the last member.) At each
    // member, TimedRunLeaveLaid takes the place of TimedRunAccessLeave.
    // with_first: the first member's way out (TimedRunFirstLeave's) among
    // them, for a run not looping.
    void TimedRunLeavesAhead(const InlineChargeLayout& l, const TimedRun& r, const TimedRunLeave* leaves,
                             unsigned count, uint8_t** at, bool with_first);
    void TimedRunLeaveLaid();
    // The same for a first member: the other way from the run's start,
    // nothing stored (the members count no cycles before it) but the state
    // a pass that jumped back still owes (TimedRun::settle_owed).
    uint8_t* TimedRunFirstLeave(const InlineChargeLayout& l, const TimedRun& r);
    // Before it: to leave unless paging is off, the operand (its linear
    // address from operand and s's segment) is aligned where misalignment
    // costs cycles, and its page is of a kind the inline charge times by
    // one access's waits (of a write for access class 2, of a read and a
    // write for 3), which are noted in the run record's access_waits.
    // Before a PUSH or POP of a register (s its stack site, record given:
    // its REP field is read): to leave unless the accounting apart from
    // the facts is empty (no REP resumed, no exception), paging is off and
    // the stack slot (the one the push writes, the pop reads) is aligned
    // and on such a page; its waits noted as above. The pipeline record is
    // left as it was: the charges in line read none of it. With misaligned
    // the member's step holds the misaligned cycles instead: the slot must
    // be misaligned where that costs them and lie on one page. With
    // offset_noted the check just before (FactsCheck of the same operand)
    // left the offset in EAX and noted it: it is not worked out again. With
    // keep_slot (a stack slot) the slot's offset stays in R11D and its linear
    // address in R10D for the PUSH or POP right after (StackAccess::slot_kept).
    // Given the stack of a kept PUSH or POP right after, or of a RET (slot),
    // the check may leave R10 the slot's host address instead, found on its
    // own ways, so that the form tests no bound or page of its own
    // (Impl::SlotCheck; a RET's check keeps the slot only where it does).
    // A stack member right after another's check in the same run may be
    // told what that one proved (`proven`, kSlotProven...): nothing between
    // them resumes a REP, raises an exception, notes another offset or moves
    // SP but by the width they share, so the tests are not made again.
    enum : uint8_t { kSlotRecordProven = 1, kSlotOffsetProven = 2, kSlotAlignedProven = 4 };
    void TimedRunAccessCheck(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r,
                             const InlineChargeSite& s, const Address& operand, uint8_t* leave,
                             const PipelineLayout* record = nullptr, bool misaligned = false, bool offset_noted = false,
                             bool keep_slot = false, uint8_t proven = 0, const StackAccess* slot = nullptr);
    // A single MOVS's two accesses checked so: its source (at source, in
    // the site's segment) read and its destination (at destination, in the
    // segment whose base field is the site's second_base) written, their
    // waits noted together for the member's charge.
    void TimedRunMoveCheck(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r,
                           const InlineChargeSite& s, const Address& source, const Address& destination,
                           uint8_t* leave);
    // What a run's operand check leaves for the access after it: whether
    // it kept the operand (the offset in scratch B, the linear address in
    // R11D, from the segment whose base field is segment_base), and the
    // width it found that address aligned to (0: it did not test).
    struct KeptOperand {
        bool kept = false;
        unsigned aligned = 0;
        uint32_t segment_base = 0;
    };
    // TimedRunAccessCheck of a memory operand (not a stack slot), keeping
    // the operand for the member's own access (StackAccess::kept): the
    // address is worked out once for both (offset_noted as there).
    KeptOperand TimedRunOperandCheck(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r,
                                     const InlineChargeSite& s, const Address& operand, uint8_t* leave,
                                     bool offset_noted = false);
    // After it (length bytes, its cycles `at_back` below the noted start of
    // the last member): those waits taken as its charge would take them;
    // while the run's cycles with the whole waits carried stay below the
    // limit before the last member this way goes on, otherwise the state this
    // member leaves is stored, with the slice's count and step address its
    // check noted, and the other way goes on at the next member (index),
    // which checks the limit itself. With before_operation, in a run that
    // holds its wait total, it comes between a CMP's operand save and its
    // compare (EIP and the count already past it): EAX and ECX are kept,
    // and the compare still counts as the save's own, for the host's flags.
    // slack: the cycles SETcc members after it may still add past their
    // counts (TimedRun::outcome_slack), kept below the limit as well.
    void TimedRunAccessCharge(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r, unsigned index,
                              uint32_t at_back, uint32_t length, uint32_t back, uint8_t written, uint8_t base,
                              uint32_t step, bool first = false, bool before_operation = false, uint32_t slack = 0);
    // A store's exit after it wrote into the block's own bytes (EIP and the
    // count past it): answers where to leave to for code that takes its
    // waits, stores the state its charge one by one leaves (as
    // TimedRunAccessCharge does when it leaves) and leaves by exit_code with
    // word, as that way leaves after the charge. The cycles after it lie
    // `back` below the noted start of the last member (above it, back
    // negative, for the last member). aside: that code is laid after the
    // block's code, and the address answered stands in for it (only the
    // exits of this emitter's stores, LeaveIfWritten, may take it); else it
    // lies here, with a jump over it.
    uint8_t* TimedRunStoreLeave(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r,
                                uint32_t at_back, uint32_t length, int32_t back, uint8_t written, uint8_t base,
                                uint32_t step, uint8_t* exit_code, uint32_t word, bool first = false,
                                bool aside = false);
    // After a RET inside the run (at ret_eip, EIP now where it returned, its
    // cycles `at_back` below the noted start of the last member): the read's
    // waits taken and the whole waits folded into its step as its charge
    // alone folds them (the noted start moves past them, so that the
    // members after it and the settle count them). Returned elsewhere than
    // `back_at`, the state its charge one by one leaves is stored (with the
    // slice's count and step address its check noted) and the block left by
    // exit_code with word; at the limit before the last member, the same
    // state and the other way goes on at the next member (index). The
    // cycles after it lie `back` below the noted start. (Not in a run that
    // holds its wait total or works out a budget.)
    void TimedRunReturnCharge(const InlineChargeLayout& l, const FactsCheckLayout& f, const TimedRun& r, unsigned index,
                              uint32_t at_back, uint32_t ret_eip, uint32_t back_at, uint32_t back, uint8_t written,
                              uint8_t base, uint32_t step, uint8_t* exit_code, uint32_t word);
    // A last jump's exit before it ran (past the CS limit): answers code
    // that stores the state the member before it leaves when charged one by
    // one (its mask, count and step; the cycles at the noted start of the
    // last member) and leaves by exit_code with the word the jump set.
    uint8_t* TimedRunJumpLeave(const InlineChargeLayout& l, const TimedRun& r, uint8_t written, uint8_t base,
                               uint32_t step, uint8_t* exit_code, bool first = false);
    // After a run's SETcc of a register, whose count is the run's step for
    // it plus `extra` when its condition held: the byte it has just set
    // (processor offset set_byte, 0 or 1) times extra moves the noted start
    // on, so that the members after it, their ways out and the settle count
    // the cycles its outcome took. RAX is lost. With run_count (not 0) the
    // count is the run record's dword there instead, which a multiply noted
    // by its multiplier (extra then only the most it can be).
    void TimedRunOutcome(const TimedRun& r, uint32_t set_byte, int32_t extra, uint32_t run_count = 0);
    // In the other way, before the member branch `index` goes on at.
    void TimedRunJoin(unsigned index);
    static constexpr unsigned kTimedRunBranches = 16;

    // A constant to the processor's field of width 1, 2 or 4 bytes at off.
    void StoreConstant(unsigned bytes, uint32_t off, uint32_t value);
    // Scratch A to the run record's 32-bit field at run_offset and back,
    // around work that loses it (DataHost).
    void KeepScratch(uint32_t run_offset);
    void TakeScratch(uint32_t run_offset);
    // A string instruction's index register (the processor's field at off)
    // moved past one element of `element` bytes: forward, or back when
    // EFLAGS.DF is set, within the address width (2: only the low word
    // changes, 4: the whole register). Scratch A and B are lost.
    void StepIndex(uint32_t off, unsigned address_bytes, unsigned element);
    // What a string element leaves for the timing models (the processor's
    // fields): a byte set to 1 that says an element moved, both indexes
    // before they step, and the element's width in bits, source segment and
    // a byte set to 1 that says those two hold.
    struct StringNotes {
        uint32_t done, source_offset, destination_offset, width, source_segment, valid;
    };
    // A MOVS element of `bytes` with 32-bit indexes (the processor's fields
    // si and di) when both segments cover 4 GiB from base 0 with paging off
    // (from and to, which the block's entries check) and both sides lie in
    // the RAM the accesses take straight: the element moved, the notes
    // written (source_segment, width bits) and both indexes stepped forward
    // in one short way, R10 left as the destination's host address as
    // DataHost leaves it. DF set or either address past its direct limit
    // goes to the general way, emitted by the caller (the element as
    // DataHost and StepIndex take it) between this and MoveStringDirectEnd,
    // where both ways join. False, nothing emitted, when the segments or
    // the RAM are not known so. After LoopKeepsStringNotes, an element that
    // begins a looping Pentium run right at its start stores the notes'
    // constant fields (done, width, source segment, valid) on the way in
    // from the run's start only, and the run's jump back comes in past
    // them: each pass finds them as the pass before left them.
    bool MoveStringDirectBegin(const StackAccess& from, const StackAccess& to, unsigned bytes, uint32_t si, uint32_t di,
                               const StringNotes& notes, unsigned source_segment);
    void MoveStringDirectEnd();
    // The Pentium run begun next loops back to its start with a single MOVS
    // there and no other string form among its members, so nothing but that
    // MOVS's two ways (which store the same notes) writes the string notes
    // between one pass's element and the next (MoveStringDirectBegin). Only
    // the element emitted first, right at the run's start, takes it.
    // Answers whether an element took the setting it replaces.
    bool LoopKeepsStringNotes(bool keeps);

    // An x87 register data movement done on the unit's register file: FLD
    // ST(i), FXCH ST(i), FST ST(i), FSTP ST(i), or a push of a constant
    // (FLD1, FLDZ). Goes, nothing changed, to the slow path the caller
    // emits between SlowPathBegin and SlowPathEnd (after the fast path's
    // own epilogue) when the unit is missing or of another type, CR0.EM or
    // CR0.TS is set, an error is pending, or the stack would overflow or
    // underflow (the interpreter's routine raises those). Otherwise C1 is
    // cleared, TOP and the tags move as the routine moves them, and the
    // last opcode, instruction offset (EIP) and selector (CS) are taken.
    //
    // The arithmetic, comparisons and the rest below run on the host's own
    // x87 unit, which computes exactly what the guest's does: the guest's
    // precision and rounding control are loaded into it with every
    // exception masked, the host's control word is put back after. Whenever
    // the host reports anything but an inexact result (an invalid
    // operation, a denormal operand, a division by zero, an overflow or an
    // underflow), the result is a denormal, an infinity or a NaN, a
    // comparison is unordered, the guest's control word unmasks PE or
    // names the reserved precision, nothing is changed and the routine runs
    // the instruction (slow path). Otherwise the value, C1 (rounded up) and
    // PE are the routine's.
    //
    // kX87Arithmetic: ST(dest) = ST(dest) op ST(src), op the routine's
    // operation number (0 add, 1 multiply, 4 a-b, 5 b-a, 6 a/b, 7 b/a;
    // dest is ST(i) when to_other, else ST(0)), popped when pop.
    // kX87Compare: FCOM (unordered: FUCOM) of ST(0) with ST(i), C0, C2 and
    // C3 as the host sets them, popped `pops` times. kX87Unary: FSQRT
    // (host_modrm FA) or FRNDINT (FC, at 64-bit precision as the routine
    // runs it) of ST(0); kX87Test: FTST. kX87Sign: FCHS, or FABS when
    // to_other. kX87StatusToAx: FNSTSW AX (no pointers are taken).
    // kX87Remainder: FPREM of normal values whose exponents lie less than
    // 64 apart (a complete reduction, exact), and kX87Scale: FSCALE of
    // normal values by less than 2^15 places within the normal range, both
    // in integer code (neither rounds); anything else is the routine's.
    // precision_cycles[pc] are added to the run's cycles when the control
    // word's precision field is pc (the divisions' and square root's counts
    // depend on it).
    enum X87Move {
        kX87Load,
        kX87Exchange,
        kX87Store,
        kX87StorePop,
        kX87LoadConstant,
        kX87Arithmetic,
        kX87Compare,
        kX87Unary,
        kX87Test,
        kX87Sign,
        kX87StatusToAx,
        kX87Remainder,
        kX87Scale,
        kX87Wait  // the checks only
    };
    struct X87Site {
        uint32_t fpu, cr0, cs_selector, ax;                                            // processor
        uint32_t registers, status, tag, last_opcode, ip, ip_selector, type, control;  // unit
        uint32_t unit_type;
        uint32_t host_words;  // processor: x87_host_words
        X87Move move;
        unsigned index;
        uint16_t opcode_word;
        uint64_t significand;  // the constant
        uint16_t exponent;
        bool to_other, pop;  // the arithmetic forms
        uint8_t operation, pops, host_modrm;
        bool unordered;
        int32_t precision_cycles[4];
        // In a Pentium run whose start made the unit's checks (X87RunUnit):
        // none of its own, since nothing in the run's fast path changes them.
        bool unit_checked;
        // ... and whose start checked the tags of the registers it reads
        // or pushes into: none of its own.
        bool tags_checked;
        // In such a run: TOP at the member relative to TOP at the run's
        // start, which X87RunUnit keeps in the run record at
        // run_top_offset (-1: the member reads TOP from the status word).
        int8_t run_top = -1;
        uint32_t run_top_offset;
        // In such a run whose start also compared TOP with the one the
        // block was made for (X87RunUnit): the member's TOP (-1: not
        // known). The member's registers and their tags are then fixed in
        // its code.
        int8_t known_top = -1;
        // In such a run whose start kept whether the control word lets the
        // integer arithmetic round (to nearest, PE masked, a precision
        // other than the reserved one) and the bits its precision drops, in
        // the high word of the run record's TOP (X87RunUnit, which keeps it
        // when this is set in its site), and whose members before this one
        // cannot change the control word: the arithmetic reads that word
        // instead of the control word's checks.
        bool rounding_kept = false;
        // With rounding_kept: the control word as the block was made (-1:
        // not known). The rounding at its precision is in line; a run record
        // that keeps another count rounds in code set aside.
        int32_t made_control = -1;
        // In a Pentium run whose members before this one include a form
        // that records its instruction pointer, and none that may load or
        // clear the pointers (X87MayChangeControl): the pointer's selector
        // holds CS's already, which cannot change inside a run.
        bool selector_kept = false;
    };
    void X87Register(const X87Site& s);
    // An x87 memory data movement done on the unit's register file and the
    // operand's host memory: FLD m32/m64, FILD m16/m32, FST/FSTP m32/m64 and
    // FLDCW. The unit's checks above go to the slow path before the operand
    // is looked at; then the operand's offset (a) and its host memory as
    // DataHost finds it through data (whatever that refuses leaves through
    // exit with word, nothing changed; a 16-bit offset whose operand would
    // wrap goes to the slow path). A load of a denormal, an infinity or a
    // NaN, a push onto a register in use, a store from an empty ST(0) or of
    // a value the format does not hold exactly (but for the rounding
    // below), and a control word that unmasks a pending exception go to the
    // slow path too. Otherwise the
    // unit changes as its routine changes it: the value, C1, TOP and the
    // tags, the last opcode, instruction and operand pointers (FLDCW: the
    // control word, and the error summary and busy bits cleared, pointers
    // kept). zero_cycles are added to the run's cycles when the value loaded
    // or stored is a zero (the routine's count for it is that much longer).
    // A store leaves its host address where LeaveIfWritten finds it. A
    // store of a value the format holds only rounded is done in place when
    // the control word rounds to nearest with PE masked (PE and C1 as the
    // routine sets them) and nothing overflows. The arithmetic of ST(0)
    // with an m32 or m64 real or an m16 or m32 integer (kX87Operate...,
    // `reg` the instruction's reg field: the host runs the very same
    // instruction on the operand's memory) and its comparisons (reg 2 and
    // 3) are computed as the register forms above. FIST and FISTP to m16,
    // m32 and m64 (kX87StoreInteger, `bytes` wide) round on the host under
    // the guest's rounding control; an integer out of range (the host's
    // invalid operation) is the routine's. FLD and FSTP of an m80 real copy
    // the register's ten bytes as they stand, whatever value they hold (the
    // routine neither converts nor checks them); FILD m64 converts exactly.
    enum X87MemoryMove {
        kX87LoadSingle,
        kX87LoadDouble,
        kX87LoadExtended,
        kX87LoadWord,
        kX87LoadDword,
        kX87LoadQword,
        kX87StoreExtended,
        kX87StoreSingle,
        kX87StoreDouble,
        kX87LoadControl,
        kX87OperateSingle,
        kX87OperateDouble,
        kX87OperateWord,
        kX87OperateDword,
        kX87StoreInteger,
        kX87StoreControl,  // FNSTCW, FNSTSW m16: the word, the pointers kept
        kX87StoreStatus
    };
    struct X87MemorySite {
        X87Site unit;                          // registers, pointers and the opcode word
        uint32_t data_pointer, data_selector;  // unit
        uint32_t control;                      // unit
        uint32_t segment_selector;             // processor: the operand segment's selector
        X87MemoryMove move;
        uint8_t opcode, reg, bytes;
        bool pop;
        bool offset16;  // the offset wraps at 64 KiB
        uint32_t zero_cycles;
        // In a Pentium run whose x87 members before this one, with nothing
        // but x87 members between, include one that recorded an operand of
        // the same segment register, and none that may load or clear the
        // pointers: the operand pointer's selector is kept.
        bool data_selector_kept = false;
    };
    void X87Memory(const X87MemorySite& s, const Address& a, const StackAccess& data, uint8_t* exit_code,
                   uint32_t word);
    // The Pentium charge of an x87 form that waits for the unit: the time
    // the wait reads is the processor's total cycles (through
    // cycle_counter) with its TSC offset and slice count, less the cycles
    // the bus context has synced (a missing pointer counts 0); the wait is
    // the unit's busy time (busy_until) left after it, at most FFFFh. The
    // form is charged as PentiumCharge charges it (through `charge`, which
    // leaves the wait out, where the memo does not apply), plus the wait,
    // which the run record keeps at `wait` meanwhile. A form that leaves
    // the unit busy (busy: its busy time at precision field pc in byte pc)
    // makes it busy for that long from the end of its wait.
    struct X87Idle {
        uint32_t cycle_counter, tsc_offset, slice_cycles, bus_context, busy_until, fpu;  // processor
        uint32_t synced_cycles;                                                          // bus context
        uint32_t control;                                                                // unit
        uint32_t wait;                                                                   // run record
    };
    void X87PentiumCharge(const X87Idle& idle, const PentiumMemo& m, const void* entry, uint32_t prefix_cycles,
                          const void* charge, uint32_t memory_accesses, uint32_t busy = 0);
    // In a Pentium run (after PentiumRunEnter) with x87 forms: the other way
    // unless the unit passes the checks X87Register makes (the fields of s
    // they read) and, when idle is given (forms that wait for the unit and
    // leave it idle), the unit is idle at the run's start, so that none of
    // them waits (the time only grows in it).
    // With tags_valid or tags_empty (bit 2k for ST(k) at the run's start)
    // also unless those registers are in use, these empty, as the members
    // that skip their own tag checks (X87Site::tags_checked) need them.
    // With s.known_top set, also unless TOP is that.
    void X87RunUnit(const X87Site& s, const X87Idle* idle, uint32_t slice_base_offset, uint16_t tags_valid = 0,
                    uint16_t tags_empty = 0);
    // The slow path of such a run's x87 member, with nothing of it done:
    // `settle` (with the signature of PentiumRunExitStub's, exit word
    // `word`) charges the members before it, then the code goes on at the
    // one by one way's member (TimedRunJoin with index).
    // Emitted in the place of SlowPathBegin, the slow path and SlowPathEnd:
    // set aside as cold code, which the run's OtherWay emits after its fast
    // way, so that the members run straight on.
    void X87RunSlowPath(const void* settle, const void* memo, uint32_t word, unsigned index);
    void SlowPathBegin();
    void SlowPathEnd();

    // The steady passes of the timed quick version. After a pass charged by
    // itself, while the memo says its out-state is its in-state, the begin
    // routine (cpu, run, memo, count, cycles) answers whether further passes
    // may run without their charges and the count at which they stop; the
    // settle routine (same arguments) charges the passes run so and answers
    // the run's cycles. Emitted inside TimedPassTaken.
    void TimedPassSteadyStart(const TimedPass& p, const void* memo);
    void TimedPassSteadyTaken(const TimedPass& p, const void* memo, uint32_t start);
    void TimedPassSteadySettle(const TimedPass& p, const void* memo);

    // The steady passes' own copy of a quick loop body (TimedPass with
    // steady_copy), emitted where nothing falls into it: nothing there is
    // charged, EIP stays at the block's start, and flags that only an exit
    // can see are left to the exits. TimedSteadyBegin starts it (with the
    // quick version's registers held again); after the instructions before
    // the last comes TimedSteadyCount (the pass's instructions); after the
    // last one, TimedSteadyBranch leaves for the not-taken exit unless the
    // closing jump's condition holds, read from the host's flags of that
    // instruction (host) or from EFLAGS; TimedSteadyNext goes on with the
    // next pass while the begin routine's count allows. The code after it
    // is the exit at that count: what it emits before TimedSteadyLast
    // (which charges the passes and goes on as after a pass charged by
    // itself) and, after TimedSteadyNotTaken, before TimedSteadyLeave (on to
    // the quick version's not-taken path, EIP at the jump) completes the
    // flags. TimedSteadyEnd drops the held registers.
    // The Pentium quick version's steady copy (pentium) is the same, with
    // its begin routine in PentiumPass and a settle routine (the timed
    // one's arguments) that charges the passes whichever exit it is.
    void TimedSteadyBegin(bool pentium = false);
    void TimedSteadyCount(uint32_t instructions);
    void TimedSteadyBranch(int condition, bool host);
    void TimedSteadyNext(uint32_t steady_end);
    void TimedSteadyLast(const void* settle, const void* memo);
    void TimedSteadyNotTaken(const void* settle = nullptr, const void* memo = nullptr);
    void TimedSteadyLeave(uint32_t jump_eip);
    void TimedSteadyEnd();
    // The flags in mask of INC (inc) or DEC of the guest register at field
    // at the width, taken anew from its value now (the result): the value
    // before is stepped back and the operation done again on a copy.
    void RedoIncDecFlags(bool inc, unsigned bytes, uint32_t field, uint32_t mask);
};
