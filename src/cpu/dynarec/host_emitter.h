// The recompiler's only view of the host instruction set: a few operations
// on the guest state, named for what they do to it, emitted as x86-64 code
// into a caller's buffer. Compiled code runs with fixed registers: the
// processor's address, the run record's address, EIP, EFLAGS and the cycle
// and instruction counts of the run; two scratch values (A and B) carry
// operands between the operations.
#pragma once

#include <cstddef>
#include <cstdint>

class HostEmitter {
public:
    // Code goes to [at, at + room); `Failed` tells whether it did not fit.
    HostEmitter(uint8_t* at, size_t room);
    ~HostEmitter();
    HostEmitter(const HostEmitter&) = delete;
    HostEmitter& operator=(const HostEmitter&) = delete;

    size_t Size() const;
    bool Failed() const;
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
    // Scratch A to the guest field.
    void Store(unsigned bytes, uint32_t off);
    // A = A op B at the width, op numbered as opcode bits 3-5 (ADD OR ADC
    // SBB AND SUB XOR CMP); ADC and SBB take the carry from EFLAGS. The six
    // status flags are set in EFLAGS as the guest processor sets them,
    // unless set_flags is false (a later operation sets them all before
    // anything reads them).
    void Alu(unsigned op, unsigned bytes, bool set_flags = true);
    // A = A +/- 1 with the status flags but CF.
    void IncDec(bool inc, unsigned bytes, bool set_flags = true);

    void AddEip(uint32_t bytes);
    void CountInstruction(uint32_t cycles);
    // The run's cycles and instruction count grow by the given amounts.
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
    // The quick version's end for a block that jumps back to its start: while
    // EIP is eip and the run's cycles plus `cycles` stay below its limit the
    // quick version runs again with the registers still cached; with EIP
    // there but fewer cycles left the checked version takes over; elsewhere
    // (or at the limit) the code after this leaves.
    void QuickLoop(uint32_t eip, uint32_t cycles, uint32_t limit_offset);
    // Leaves through exit with the exit word when the run's cycles reached its limit.
    void ExitIfLimit(uint32_t limit_offset, uint8_t* exit_code, uint32_t word);
    void Exit(uint8_t* exit_code, uint32_t word);
    // Marks the start of a block's code, and jumps back there while EIP is
    // eip and the run's cycles are below its limit.
    void MarkStart();
    // A short jump (condition 0-15 as the opcode's low bits, or -1 for JMP)
    // to a target whose component count is known: not taken, EIP moves past
    // it and the run takes not_taken cycles; taken, EIP becomes the target
    // masked by address_mask, the processor's 32-bit count field at
    // components_offset takes components and the run takes 7 + components.
    // A target past the code segment's limit (32 bits at limit_offset)
    // leaves through exit with not_run_word, the jump not run.
    struct ShortJump {
        int condition;
        uint32_t length, displacement, address_mask, not_taken;
        uint32_t components, components_offset, limit_offset;
    };
    void JumpShort(const ShortJump& j, uint8_t* exit_code, uint32_t not_run_word);
    void LoopWhileAt(uint32_t eip, uint32_t limit_offset);
    // processor.field = run.slice_base + cycles (32 bits).
    void StoreSliceCycles(uint32_t slice_base_offset, uint32_t field_offset);
    // Calls handler(processor, entry, EIP, EFLAGS), which answers the next
    // EIP and its cycles in one 64-bit word and the new EFLAGS in a second;
    // no cycles: leaves through exit with not_run_word, else takes them.
    void CallHandler(const void* handler, const void* entry, uint8_t* exit_code, uint32_t not_run_word);
    // run.field = the run's cycles (64 bits).
    void SaveCycles(uint32_t field_offset);
    // Calls check(processor, run record, entry, EIP); a nonzero answer
    // leaves through exit with word before the instruction.
    void CallCheck(const void* check, const void* entry, uint8_t* exit_code, uint32_t word);
    // Calls charge(processor, run record, entry, EIP, EFLAGS, cycles) and
    // takes its answer as the run's cycles.
    void CallCharge(const void* charge, const void* entry);
    // The Pentium charge of an instruction without memory accesses or branch
    // prediction: when the entry's last pairing result applies (its previous
    // pairing record and interlock mask are the processor's, and no whole
    // cycle of memory wait is carried) it is taken from the entry, else
    // charge works it out as CallCharge does. Offsets into the entry, the
    // processor and the run record.
    struct PentiumMemo {
        uint32_t pair_known, pair_in, interlock_in, pair_out, interlock_out, pair_charge;  // entry
        uint32_t pairing_state, interlock_mask, cycle_fraction;                            // processor
        uint32_t step_start;                                                               // run record
    };
    void PentiumCharge(const PentiumMemo& m, const void* entry, uint32_t prefix_cycles, const void* charge);

private:
    struct Impl;
    Impl* impl_;
};
