// What the timed run loops keep beside each slot of the decoded-instruction
// cache to charge cached instructions in a stretch, and the loops the fully
// timed stretch charges a pass at a time.
#pragma once

#include <cstdint>

// What the 386 and 486 timing models need of the instruction in the same
// slot of the decoded-instruction cache, worked out when the entry was
// filled by one of their loops, so that a cached instruction is charged
// without looking up its facts again. Every fill of the slot rewrites it.
struct DecodeTimingFacts {
    // 0: nothing known (the ordinary timing models charge the entry);
    // 1: the bus facts only (access class and width), from the 386 loop;
    // 2: also the 486 count, the same whether a branch is taken or not;
    // 3: the 486 count of a conditional branch, base or taken.
    uint8_t kind = 0;
    uint8_t base = 0;          // 486 cycles with the counted prefixes (not taken, for a branch)
    uint8_t taken = 0;         // the same when a conditional branch jumps
    uint8_t written = 0;       // registers written: the next instruction's interlock mask
    uint8_t address_mask = 0;  // the register that forms the address
    uint8_t misalign = 0;      // cycles of a misaligned memory operand, 0 when none are counted
    uint8_t access_class = 0;  // bus access class: 0 none, 1 read, 2 write, 3 both, 13 jump, 14 branch
    uint8_t access_width = 0;  // bytes of the operand access
    // The run loop (RunLoopKind) that filled the entry: a loop does not fill
    // again an entry it filled itself while the instruction's bytes are the same.
    uint8_t filled_by = 0xFF;
    // Bit 0: a jump when not taken (JMP); bit 1: a jump when taken (JMP and
    // Jcc). Set where the fully timed stretch checks the entry.
    uint8_t jumps = 0;
    // The fully timed loop's last code-fetch charge of an instruction without
    // data accesses on code the modelled cache does not hold: with the
    // prefetch backlog and the jump taken or not before it (fetch_key, the
    // backlog with the jump in bit 32), the charge added fetch_adds to the
    // wait accumulator (then moved its whole cycles into the step when it
    // jumped) and left the backlog fetch_backlog_out. It depends on nothing
    // else while the code's addresses, page kinds and the active bus record
    // stay the same, which fetch_generation stands for (0: nothing kept).
    static constexpr uint64_t kNoFetchKey = ~0ull;
    static uint64_t FetchKey(uint32_t backlog, bool jumped) { return backlog | (uint64_t(jumped) << 32); }
    uint16_t fetch_backlog_out = 0;
    uint32_t fetch_generation = 0;
    uint32_t fetch_adds = 0;
    // The fully timed stretch's mark of an entry without data accesses whose
    // key and bytes it has checked (Cpu::timed_stretch_stamp): nothing in a
    // stretch writes memory between two such checks, so the check holds
    // until the stretch ends or runs an instruction that writes.
    uint32_t stretch_stamp = 0;
    uint64_t fetch_key = kNoFetchKey;
    // The fully timed stretch's whole charge of the instruction as it last
    // worked it out: with the prefetch backlog, the interlock mask and the
    // handler's cycle count before it as in run_key (RunKey), the step was
    // run_step and the execution cycles run_base, the wait accumulator took
    // run_adds (then its whole cycles went into the step when run_jumped),
    // and the backlog and interlock mask became run_out (RunState). Kept
    // under fetch_generation's stamp (run_generation), like the fetch charge.
    static uint64_t RunState(uint32_t backlog, uint8_t interlock) { return backlog | (uint64_t(interlock) << 32); }
    static uint64_t RunKey(uint64_t state, uint32_t handler_cycles) { return state | (uint64_t(handler_cycles) << 40); }
    uint64_t run_key = kNoFetchKey;
    uint64_t run_out = 0;
    uint32_t run_adds = 0;
    uint32_t run_generation = 0;
    uint16_t run_step = 0;
    uint8_t run_base = 0;
    uint8_t run_jumped = 0;
    // The cache-on stretch's check of what the entry's bytes do not show (a
    // 486 count, an access class it charges, the next bytes in a page kind
    // the modelled cache holds), made under this fetch_generation stamp: it
    // holds across stretches until the memory map or the active bus record
    // changes or the slot is filled again (0: not made).
    uint32_t cached_code_generation = 0;
};
static_assert(sizeof(DecodeTimingFacts) == 64, "the facts of a slot are found by a shift");

// What the Pentium loop's stretch keeps beside each slot of the
// decoded-instruction cache. Every fill of the slot by the Pentium loop
// resets it; a slot refilled by another loop loses the entry's Pentium
// facts, so the stretch does not take it before the Pentium loop fills it
// again.
struct alignas(64) PentiumStretchFacts {
    // The stretch's last pairing of the entry: with the pairing record and
    // the interlock mask before it as in key (PairState; kNoKey: nothing
    // kept), they became out, and the instruction cost step[taken] (prefix,
    // pairing, interlock and misprediction cycles; no memory wait). The
    // pairing depends on nothing else while the entry is the same. Facts
    // the stretch's common path does not take have kGeneralKey in the key
    // as well, so that they never match a state there.
    static constexpr uint64_t kNoKey = ~0ull;
    static constexpr uint64_t kGeneralKey = 1ull << 32;
    // The pairing record uses bits 0-23 only.
    static uint32_t PairState(uint32_t pairing, uint8_t interlock) { return pairing | (uint32_t(interlock) << 24); }
    uint64_t key = kNoKey;
    // The facts of the instruction that followed this one in the stretch,
    // after it went on in sequence (0) or jumped (1): valid while
    // link_stamp[way] is the current mark, under which that instruction
    // was checked. The stretch goes from one instruction to the next
    // through these without looking the next one up.
    PentiumStretchFacts* next[2] = {nullptr, nullptr};
    uint32_t link_stamp[2] = {0, 0};
    // Set with the mark: the EIP after the instruction in sequence (0) and
    // that of its jump target (1), worked out for the code segment of the
    // stretch that checked it.
    uint32_t next_at[2] = {0, 0};
    uint32_t out = 0;
    // The stretch's mark (Cpu::pentium_stretch_stamp) once it has checked
    // the entry's key and bytes: no instruction of a stretch writes memory
    // between two such checks unless it has kWrites (below), after which
    // every entry is checked again.
    uint32_t stamp = 0;
    uint16_t step[2] = {0, 0};
    // What the stretch must look at beside the remembered charge (all of
    // it until the Pentium loop fills the slot): kWrites, the instruction
    // may write memory (it has a memory operand it does not only read);
    // kCalls, it runs through its handler; kMemory, it accesses memory.
    static constexpr uint8_t kWrites = 1, kCalls = 2, kMemory = 4;
    uint8_t special = kWrites | kCalls | kMemory;
    // Arrivals at the entry that start no stretch: the last stretch started
    // here ran fewer than kShortStretch instructions, then kShortWait more
    // follow.
    static constexpr uint32_t kShortStretch = 4;
    static constexpr uint8_t kShortWait = 16;
    uint8_t short_wait = 0;
    // The entry's stretch_form and its ModRM register fields, copied when
    // the stretch checks it: the forms run in line read nothing else.
    uint8_t form = 0;
    uint8_t rm = 0;
    uint8_t reg = 0;
    uint8_t unused[7] = {};
};
static_assert(sizeof(PentiumStretchFacts) == 64, "the facts of an instruction fill one host cache line");

// A loop the fully timed stretch runs whole: instructions without data
// accesses run in line, the last a short jump back to the first, whose
// charges the stretch remembered one after another while it ran a pass
// (each instruction's remembered charge keyed on the state the one before
// it left). Starting from the same prefetch backlog and interlock mask, a
// pass costs the same again, so it is charged in one sum instead of
// instruction by instruction. A derived record: checked again in each
// stretch before use, never saved.
struct TimedLoopPass {
    static constexpr uint32_t kMaxLength = 8;
    static constexpr uint32_t kSlots = 64;
    static uint32_t Slot(uint32_t linear) { return (linear ^ (linear >> 6)) & (kSlots - 1); }
    uint32_t head = ~0u;      // linear address of the first instruction (all ones: none)
    uint32_t stamp = 0;       // the stretch mark under which its entries were last checked
    uint32_t generation = 0;  // the code-fetch memo generation its charges hold under
    uint8_t length = 0;       // instructions, the jump last (0: none kept)
    uint8_t cooldown = 0;     // arrivals left before a failed recording is tried again
    uint8_t prefix_base = 0;  // execution cycles of the instruction before the jump
    uint8_t last_base = 0;    // the same of the jump
    uint16_t prefix_step = 0;
    uint16_t last_step = 0;  // the jump's step before the waiting cycles it folds in
    uint16_t slots[kMaxLength] = {};
    // The instructions as they were recorded: the code segment's default
    // size (as in the entries' keys), their lengths and bytes.
    uint8_t lengths[kMaxLength] = {};
    uint64_t size_key = 0;
    uint64_t bytes[kMaxLength] = {};
    // Sums of the steps and wait-accumulator additions of all but the jump.
    uint32_t prefix_steps = 0;
    uint32_t prefix_adds = 0;
    uint32_t last_adds = 0;
    // RunState before the pass, before the jump and after it.
    uint64_t in_state = 0;
    uint64_t before_last_state = 0;
    uint64_t out_state = 0;
};
