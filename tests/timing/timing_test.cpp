// Cycle timing of the 486 and Pentium models, the bus/memory model and the
// x87 cycle tables. Instructions run through the interpreter on the CPU test
// rig (flat 32-bit protected mode) and are then accounted by the model.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/cpu_rig.h"
#include "cpu/timing/cpu_timing.h"
#include "cpu/x87/fpu.h"
#include "cpu/instruction_decoder.h"

namespace {

// Linear address where the programs are placed. The loops in the string tests compare eip with it
// to tell whether an instruction is still unfinished.
constexpr uint32_t kCode = 0x10000;

// A CPU in flat 32-bit protected mode with a timing model beside it. Step486 and StepPentium
// execute an instruction and then account for it; the Decoded methods skip execution, so whatever
// state the instruction's timing depends on has to be set by the test beforehand. Either way the
// result is read from step_cycles.
struct TimedRig : cpu_test::Rig {
    CpuTiming timing;
    // One kind per 4 KB page. The CPU holds a raw pointer into this vector, so it must not be
    // resized while the rig lives; changing an element in place, as the CGA window case does, is
    // seen by the next charge.
    std::vector<uint8_t> kinds;

    explicit TimedRig(int family) : Rig(family), kinds(MemoryBus::kPageCount, 0) {
        CpuTiming::BuildCycleTables();
        CpuTiming::BuildPentiumTables();
        Protected();
        // Set for every family here, so the 386 tests clear it again before they configure a bus
        // model.
        c().timing_state.cycle_tables = 1;
        c().stack_32 = 1;
        c().eip = kCode;
        // Pages of RAM get kind 1; everything above stays kind 0, which costs no wait.
        for (uint32_t i = 0; i < (cpu_test::kRamSize >> 12); ++i) kinds[i] = 1;
        c().timing_state.page_kinds = kinds.data();
    }
    // Puts a program at kCode and rewinds to it. The fetch length is cleared because several tests
    // write different bytes at the same address in turn, and bytes fetched earlier must not stand
    // in for the new ones.
    void Code(std::initializer_list<uint8_t> bytes) {
        Bytes(kCode, bytes);
        c().eip = kCode;
        c().fetch.length = 0;
    }
    // One instruction through the interpreter, then the 486 accounting.
    uint64_t Step486() {
        Cpu& k = c();
        // ResetPipeline runs before every step, yet what one instruction leaves for the next
        // survives it: in the interlock test the second step still costs 3 instead of 2 because
        // the first wrote EBX. The counters below are cleared so that the returned value belongs
        // to this one instruction.
        timing.ResetPipeline(k);
        k.step_cycles = 0;
        k.step_exception = 0;
        k.step_completed = 1;
        EXPECT_TRUE(k.Step(k.eflags)) << "instruction at " << std::hex << k.eip;
        // Runs after the step because the accounting works on the count the handler left in
        // step_cycles, and replaces or adjusts it there.
        timing.AccountInstruction(k);
        return k.step_cycles;
    }
    // The same sequence with the Pentium accounting. A result of 0 means that the instruction went
    // through together with the one before it, so pairs have to be stepped one directly after the
    // other on the same rig.
    uint64_t StepPentium() {
        Cpu& k = c();
        timing.ResetPipeline(k);
        k.step_cycles = 0;
        k.step_exception = 0;
        k.step_completed = 1;
        EXPECT_TRUE(k.Step(k.eflags)) << "instruction at " << std::hex << k.eip;
        timing.AccountPentiumInstruction(k, nullptr);
        return k.step_cycles;
    }
    // Decodes without executing (for x87 instructions on a machine whose
    // FPU state the test sets by hand).
    DecodedInstruction DecodeAt(std::initializer_list<uint8_t> bytes) {
        Cpu& k = c();
        std::vector<uint8_t> b(bytes);
        // The decoder reads from this local copy instead of guest memory. The pointer is cleared
        // before returning, since the vector is destroyed then and a later decode would read freed
        // storage.
        k.decode_source = b.data();
        k.decode_source_length = uint32_t(b.size());
        k.decode_source_position = 0;
        DecodedInstruction in;
        EXPECT_TRUE(InstructionDecoder::Decode(k, in, k.eip, true));
        k.decode_source = nullptr;
        return in;
    }
    // The 486 accounting of a decoded instruction whose handler counted `handler`.
    uint64_t Account486Decoded(std::initializer_list<uint8_t> bytes, uint64_t handler, uint8_t delivered = 0,
                               uint32_t prefixes = 0) {
        // Stands in for Step: the decoded instruction, its prefix count, the handler's count and
        // the delivered exception are all put in place by hand. eip is left where it was, so
        // repeated calls account for an instruction at the same address.
        Cpu& k = c();
        const DecodedInstruction in = DecodeAt(bytes);
        timing.ResetPipeline(k);
        k.instr = in;
        k.timing_state.prefix_count = prefixes;
        k.step_cycles = handler;
        k.step_exception = delivered;
        timing.AccountInstruction(k);
        return k.step_cycles;
    }
    // Unlike the 486 counterpart this starts from a count of 0 and moves eip past the instruction
    // afterwards, so a series of calls is accounted as consecutive code, which the FXCH pairing
    // and FMUL stall checks need.
    uint64_t AccountPentiumDecoded(std::initializer_list<uint8_t> bytes) {
        Cpu& k = c();
        std::vector<uint8_t> b(bytes);
        k.decode_source = b.data();
        k.decode_source_length = uint32_t(b.size());
        k.decode_source_position = 0;
        DecodedInstruction in;
        EXPECT_TRUE(InstructionDecoder::Decode(k, in, k.eip, true));
        k.decode_source = nullptr;
        timing.ResetPipeline(k);
        k.instr = in;
        k.step_cycles = 0;
        k.step_exception = 0;
        timing.AccountPentiumInstruction(k, nullptr);
        k.eip = in.next_address;
        return k.step_cycles;
    }
};

// ---- 486 cycle tables --------------------------------------------------------

TEST(Timing486, AddressInterlockFollowsTheWrittenRegister) {
    // ADD EAX,[EBX] costs 2 by itself. Loading EBX directly before it adds one cycle for the
    // address, giving 3; loading ECX leaves it at 2.
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> first;
        uint64_t expected;
    } cases[] = {
        {"MOV EBX,1 then ADD EAX,[EBX] waits one cycle", {0xBB, 0x00, 0x40, 0x00, 0x00}, 3},
        {"MOV ECX,1 then ADD EAX,[EBX] does not", {0xB9, 0x01, 0x00, 0x00, 0x00}, 2},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TimedRig rig(4);
        // Both cases must read from the same aligned address. The second does not load EBX, so it
        // is preset here to the 4000h that the first case's immediate also holds.
        rig.c().regs[3] = 0x4000;
        std::vector<uint8_t> code(tc.first);
        code.insert(code.end(), {0x03, 0x03});  // ADD EAX,[EBX]
        for (size_t i = 0; i < code.size(); ++i) rig.W8(kCode + uint32_t(i), code[i]);
        rig.c().eip = kCode;
        rig.c().fetch.length = 0;
        EXPECT_EQ(rig.Step486(), 1u);
        EXPECT_EQ(rig.Step486(), tc.expected);
    }
}

// Each step moves one element and leaves eip on the instruction until the count runs out, so the
// cost is spread over the steps. For four elements the first step carries the start-up as well: 15
// + 3 + 3 + 3 = 24, which is 12 + 3 * 4. Counts of 0 and 1 have costs of their own, 5 and 13, in a
// single step.
TEST(Timing486, RepMovsdByCount) {
    struct Case {
        uint32_t ecx;
        std::vector<uint64_t> steps;  // cycles of each step until the instruction completes
    } cases[] = {
        {0, {5}},
        {1, {13}},
        {4, {15, 3, 3, 3}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.ecx);
        TimedRig rig(4);
        rig.Code({0xF3, 0xA5, 0x90});  // REP MOVSD; NOP
        Cpu& c = rig.c();
        c.regs[1] = tc.ecx;
        c.regs[6] = 0x20000;
        c.regs[7] = 0x30000;
        std::vector<uint64_t> got;
        // The loop ends when eip reaches the NOP. The guard bounds it at ten steps, so an
        // instruction that failed to finish would show up as a wrong list and not as a hang.
        for (int guard = 0; guard < 10 && c.eip == kCode; ++guard) got.push_back(rig.Step486());
        EXPECT_EQ(got, tc.steps);
        EXPECT_EQ(c.regs[1], 0u);
    }
}

// A string element whose source or destination is not aligned to its width
// costs the 3 cycles of any misaligned operand for each such side, in every
// step of a repeated instruction; the sides it does not access, byte
// elements and a count of 0 cost nothing.
TEST(Timing486, MisalignedStringElementsCostTheirSides) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        // The count matters to the REP cases; those without the prefix run one element whatever
        // ECX holds, so they pass 0.
        uint32_t si, di, ecx;
        bool down;
        uint64_t extra;  // cycles more than the same steps at aligned offsets, each step
    } cases[] = {
        {"MOVSD, source +1", {0xA5}, 0x20001, 0x30000, 0, false, 3},
        {"MOVSD, destination +2", {0xA5}, 0x20000, 0x30002, 0, false, 3},
        {"MOVSD, both sides", {0xA5}, 0x20003, 0x30001, 0, false, 6},
        {"MOVSD down, both sides", {0xA5}, 0x20003, 0x30001, 0, true, 6},
        {"MOVSW at even offsets", {0x66, 0xA5}, 0x20002, 0x30002, 0, false, 0},
        {"MOVSW, source odd", {0x66, 0xA5}, 0x20001, 0x30002, 0, false, 3},
        {"MOVSB, both odd", {0xA4}, 0x20001, 0x30003, 0, false, 0},
        {"STOSD, destination +3", {0xAB}, 0x20000, 0x30003, 0, false, 3},
        {"STOSD, only the unused source odd", {0xAB}, 0x20001, 0x30000, 0, false, 0},
        {"LODSW, source odd", {0x66, 0xAD}, 0x20001, 0x30000, 0, false, 3},
        {"LODSD, only the unused destination odd", {0xAD}, 0x20000, 0x30001, 0, false, 0},
        {"CMPSD, both sides", {0xA7}, 0x20001, 0x30001, 0, false, 6},
        {"SCASW, destination odd", {0x66, 0xAF}, 0x20000, 0x30001, 0, false, 3},
        {"REP MOVSD of 4, source +1", {0xF3, 0xA5}, 0x20001, 0x30000, 4, false, 3},
        {"REP STOSW of 3 down, destination odd", {0xF3, 0x66, 0xAB}, 0x20000, 0x30001, 3, true, 3},
        {"REP MOVSD of 0, both sides", {0xF3, 0xA5}, 0x20001, 0x30001, 0, false, 0},
    };
    // Runs a case on a fresh rig at the given offsets and returns the cost of each step. Being
    // called twice per case, it must share no state between the runs, or the cache, interlock or
    // memory of the first would colour the second.
    const auto steps = [](const Case& tc, uint32_t si, uint32_t di) {
        TimedRig rig(4);
        std::vector<uint8_t> code(tc.code);
        code.push_back(0x90);
        for (size_t i = 0; i < code.size(); ++i) rig.W8(kCode + uint32_t(i), code[i]);
        Cpu& c = rig.c();
        c.eip = kCode;
        c.fetch.length = 0;
        c.regs[1] = tc.ecx;
        c.regs[6] = si;
        c.regs[7] = di;
        if (tc.down) c.eflags |= EFLAGS_DF;
        std::vector<uint64_t> got;
        for (int guard = 0; guard < 10 && c.eip == kCode; ++guard) got.push_back(rig.Step486());
        return got;
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The baseline is the same program with both offsets rounded down to a multiple of 4, so
        // 20003h and 30001h become 20000h and 30000h. Comparing the two runs isolates the
        // alignment cost from the instruction's own count: MOVSD with both sides off shows exactly
        // 2 * 3 = 6 more.
        const std::vector<uint64_t> aligned = steps(tc, tc.si & ~3u, tc.di & ~3u);
        const std::vector<uint64_t> got = steps(tc, tc.si, tc.di);
        // Fatal on a mismatch because the loop below indexes the baseline by the steps of the
        // other run.
        ASSERT_EQ(got.size(), aligned.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], aligned[i] + tc.extra) << "step " << i;
    }
}

TEST(Timing486, OperandDependentAndDivideCounts) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint32_t eax, ebx;
        uint64_t expected;
    } cases[] = {
        {"DIV EBX", {0xF7, 0xF3}, 100, 7, 40},
        {"MUL EBX by 0", {0xF7, 0xE3}, 5, 0, 13},
        {"IMUL EBX by -1", {0xF7, 0xEB}, 5, 0xFFFFFFFF, 15},
        {"MUL EBX by a value with bit 31", {0xF7, 0xE3}, 5, 0x80000000, 42},
        {"IDIV BYTE PTR [EBX]", {0xF6, 0x3B}, 100, 0x4000, 20},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TimedRig rig(4);
        // The divisor for IDIV BYTE PTR [EBX]: AX = 100 divided by 3 gives 33, which fits in AL,
        // so no divide error is raised.
        rig.W8(0x4000, 3);
        rig.Code(tc.code);
        rig.c().regs[0] = tc.eax;
        // EDX is the high half of the dividend of DIV EBX. With it at 0 the quotient of 100 / 7
        // fits; a value of 7 or more would raise a divide error instead of completing the
        // division.
        rig.c().regs[2] = 0;
        rig.c().regs[3] = tc.ebx;
        EXPECT_EQ(rig.Step486(), tc.expected);
    }
}

// PUSH writes below the ESP it finds, so it is the address after the decrement that counts: from
// 1002h the dword goes to 0FFEh, not a multiple of 4, and costs 1 + 3 = 4. The two segment
// prefixes add one cycle each to a MOV of 1, while a REP prefix adds none.
TEST(Timing486, MisalignedStackWriteAndPrefixes) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint32_t esp;
        uint64_t expected;
    } cases[] = {
        {"PUSH EAX aligned", {0x50}, 0x1004, 1},
        {"PUSH EAX writing at 0xFFE", {0x50}, 0x1002, 4},
        {"MOV EAX,[EDI] with two segment prefixes", {0x26, 0x3E, 0x8B, 0x07}, 0x1000, 3},
        {"REP prefix on MOV costs nothing", {0xF3, 0x8B, 0x07}, 0x1000, 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TimedRig rig(4);
        rig.Code(tc.code);
        rig.c().regs[4] = tc.esp;
        rig.c().regs[7] = 0x4000;
        EXPECT_EQ(rig.Step486(), tc.expected);
    }
}

// POP r/m's slot is at the stack pointer it found, its memory operand
// addressed through ESP after the pop stepped it; each misaligned one costs
// three cycles. POP ESP replaces the pointer its slot was found through:
// whether the value it read is aligned has nothing to do with its slot.
TEST(Timing486, MisalignedPopToRegisterOrMemory) {
    // Through 8Fh a register destination costs 4 and a memory destination 5, before any penalty of
    // 3. With ESP = 1000h, POP [ESP+2] reads its slot at 1000h, then writes to 1004h + 2 = 1006h:
    // 5 + 3 = 8. From 1002h the slot is misaligned but the operand lands on 1008h, again 8. The
    // word POP SP at 0FFEh is aligned for its width and pays one cycle for the prefix: 5.
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint32_t esp, popped;
        uint64_t expected;
    } cases[] = {
        {"POP ESP through 8Fh, aligned slot, odd value", {0x8F, 0xC4}, 0x1000, 0x2001, 4},
        {"POP ESP through 8Fh, odd slot, aligned value", {0x8F, 0xC4}, 0x1002, 0x2004, 7},
        {"POP SP through 8Fh (a counted prefix), word slot at 0FFEh, odd value", {0x66, 0x8F, 0xC4}, 0x0FFE, 0x2001, 5},
        {"POP EBX through 8Fh, odd slot", {0x8F, 0xC3}, 0x1002, 0x2004, 7},
        {"POP [ESP+2]: aligned slot, the operand at ESP+6", {0x8F, 0x44, 0x24, 0x02}, 0x1000, 0, 8},
        {"POP [ESP+2]: odd slot, the operand aligned", {0x8F, 0x44, 0x24, 0x02}, 0x1002, 0, 8},
        {"POP [ESP+4]: both aligned", {0x8F, 0x44, 0x24, 0x04}, 0x1000, 0, 5},
        {"POP [ESP+4]: both odd", {0x8F, 0x44, 0x24, 0x04}, 0x1002, 0, 11},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TimedRig rig(4);
        rig.Code(tc.code);
        rig.c().regs[4] = tc.esp;
        // Fills the slot that the instruction pops. For POP ESP this becomes the new pointer,
        // which lets a misaligned value sit in an aligned slot and the reverse.
        rig.W32(tc.esp, tc.popped);
        EXPECT_EQ(rig.Step486(), tc.expected);
    }
}

// The direction taken depends on state set before the step: ZF for JZ, and ECX for LOOP, which
// decrements first. ECX = 1 falls to 0 and goes on for 6 cycles, ECX = 5 falls to 4 and jumps for
// 7.
TEST(Timing486, BranchesTakenAndNot) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint32_t eflags, ecx;
        uint64_t expected;
    } cases[] = {
        {"JZ taken", {0x74, 0x10}, 0x2 | EFLAGS_ZF, 0, 3},
        {"JZ not taken", {0x74, 0x10}, 0x2, 0, 1},
        {"LOOP to zero", {0xE2, 0x10}, 0x2, 1, 6},
        {"LOOP taken", {0xE2, 0x10}, 0x2, 5, 7},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TimedRig rig(4);
        rig.Code(tc.code);
        rig.c().eflags = tc.eflags;
        rig.c().regs[1] = tc.ecx;
        EXPECT_EQ(rig.Step486(), tc.expected);
    }
}

// Shows which instructions keep the count of their handler. From a handler count of 30, a
// delivered INT in real mode gains 4 and in protected mode none, IN keeps 30 even with a prefix,
// while INTO not taken and MOV discard the 30 for the table's value; the MOV then adds one for its
// prefix, 1 + 1 = 2.
TEST(Timing486, HandlerCountsOfInterruptsAndPortInstructions) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint32_t mode;
        uint8_t delivered;
        uint32_t prefixes;
        uint64_t expected;  // the handler counted 30
    } cases[] = {
        {"INT 21h in real mode", {0xCD, 0x21}, CPU_MODE_REAL, 1, 0, 34},
        {"INT 21h in protected mode", {0xCD, 0x21}, CPU_MODE_PROTECTED, 1, 0, 30},
        {"INTO not taken", {0xCE}, CPU_MODE_REAL, 0, 0, 3},
        {"IN EAX,60h keeps its own prefix count", {0x66, 0xE5, 0x60}, CPU_MODE_REAL, 0, 1, 30},
        {"MOV EAX,EBX pays its prefix", {0x66, 0x8B, 0xC3}, CPU_MODE_REAL, 0, 1, 2},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TimedRig rig(4);
        rig.c().mode = tc.mode;
        EXPECT_EQ(rig.Account486Decoded(tc.code, 30, tc.delivered, tc.prefixes), tc.expected);
        if (tc.delivered) {
            EXPECT_EQ(rig.c().interlock_mask, 0) << "a delivered interrupt clears the interlock";
        }
    }
}

// The path of a virtual-8086 monitor that serves a guest's INT n: the
// processor's entry through a 32-bit interrupt gate to ring 0, the monitor's
// segment and paging instructions, and IRETD back, against the published
// 486 counts.
TEST(Timing486, VirtualEightySixMonitorRoundTrip) {
    // The TSS gives the ring-0 stack for the entry from virtual-8086 mode: ESP0 at offset 4 and
    // SS0 at offset 8. Selector 28h is descriptor 5 of the GDT. The gate for 67h has privilege
    // level 3 because virtual-8086 code runs at ring 3, and a lower level would turn its INT 67h
    // into a protection fault.
    TimedRig rig(4);
    Cpu& c = rig.c();
    constexpr uint32_t kTss = 0x20000, kStack0 = 0x7F000, kMonitor = 0x30000;
    rig.Tss32(5, kTss);
    rig.W32(kTss + 4, kStack0);
    rig.W16(kTss + 8, 0x10);
    rig.LoadTr(0x28);
    rig.IdtGate(0x67, 0x08, kMonitor, 0x0E, 3);
    // The monitor's code and stack descriptors have been used before.
    for (uint32_t at : {cpu_test::kGdt + 8 + 5, cpu_test::kGdt + 16 + 5}) rig.W8(at, uint8_t(rig.R8(at) | 1));

    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint64_t expected;
    } monitor[] = {
        {"PUSH ES", {0x06}, 3},
        {"POP ES", {0x07}, 9},
        {"MOV DS,AX", {0x8E, 0xD8}, 9},
        {"MOV AX,DS", {0x8C, 0xD8}, 3},
        {"MOV EAX,CR3", {0x0F, 0x20, 0xD8}, 4},
        {"MOV CR3,EAX", {0x0F, 0x22, 0xD8}, 4},
        {"INVLPG [EAX], no entry in the TLB", {0x0F, 0x01, 0x38}, 11},
        {"PUSHAD", {0x60}, 11},
        {"POPAD", {0x61}, 9},
    };
    for (const Case& tc : monitor) {
        SCOPED_TRACE(tc.name);
        rig.Code(tc.code);
        // Set again in each round because POPAD overwrites the registers and the pushes and pops
        // move ESP. The 10h in EAX has to be a loadable data selector, since MOV DS,AX uses it.
        c.regs[0] = 0x10;
        c.regs[3] = 0x100000;
        c.regs[4] = 0x60000;
        EXPECT_EQ(rig.Step486(), tc.expected);
    }

    // IRETD from ring 0 into virtual-8086 mode, INT 67h back to the gate,
    // IRETD again (the frame the entry pushed).
    const uint32_t frame[9] = {0x0100, 0x2000, 0x23202, 0xFFF0, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000};
    for (int i = 0; i < 9; ++i) rig.W32(0x60000 + 4 * uint32_t(i), frame[i]);
    c.regs[4] = 0x60000;
    rig.Code({0xCF});
    EXPECT_EQ(rig.Step486(), 36u) << "IRETD to virtual-8086 mode";
    ASSERT_EQ(c.mode, CPU_MODE_V86);
    // CS:EIP from the frame is 2000h:0100h, which in virtual-8086 mode is linear 20000h + 100h =
    // 20100h.
    rig.Bytes(0x20100, {0xCD, 0x67});
    EXPECT_EQ(rig.Step486(), 82u) << "INT 67h from virtual-8086 mode to a ring-0 gate";
    ASSERT_EQ(c.mode, CPU_MODE_PROTECTED);
    ASSERT_EQ(c.eip, kMonitor);
    // Written with Bytes and not Code, since the gate has already brought eip here and Code would
    // send it back to kCode. The return uses the frame that the INT pushed, so it ends at 102h,
    // just after the two-byte INT.
    rig.Bytes(kMonitor, {0xCF});
    EXPECT_EQ(rig.Step486(), 36u) << "IRETD back";
    EXPECT_EQ(c.mode, CPU_MODE_V86);
    EXPECT_EQ(c.eip, 0x102u);
}

// The quadword is judged as two 4-byte pieces: at 4002h and 4006h both are off, 2 * 3 = 6 more. At
// 4004h both are multiples of 4, so nothing is added although the address is not a multiple of 8.
TEST(Timing486, MisalignedX87Operand) {
    TimedRig rig(4);
    Fpu fpu;
    fpu.SetInitialState(1);
    rig.c().regs[3] = 0x4002;
    // Without an FPU the operand is not looked at.
    EXPECT_EQ(rig.Account486Decoded({0xDD, 0x03}, 3), 3u);
    rig.c().fpu = &fpu;
    // FLD QWORD PTR [EBX] at 0x4002: both 4-byte pieces are misaligned.
    EXPECT_EQ(rig.Account486Decoded({0xDD, 0x03}, 3), 3u + 6u);
    rig.c().regs[3] = 0x4004;
    EXPECT_EQ(rig.Account486Decoded({0xDD, 0x03}, 3), 3u);
    // The Fpu is declared after the rig and so destroyed before it; the CPU must not keep a
    // pointer to it.
    rig.c().fpu = nullptr;
}

// The unsigned results fit ten cycles plus the significant bits of the multiplier, with at least
// three counted: 0 gives 13, 1FFh has nine bits and gives 19, 80000000h has 32 and gives 42. A
// signed -1 costs 15, so the signed count does not follow the raw bit pattern.
TEST(Timing486, MultiplyCountsDependOnTheMultiplier) {
    TimedRig rig(4);
    Cpu& c = rig.c();
    EXPECT_EQ(c.MulCycles(0, 32, false), 13u);
    EXPECT_EQ(c.MulCycles(0xFFFFFFFF, 32, true), 15u);
    EXPECT_EQ(c.MulCycles(0x80000000u, 32, false), 42u);
    EXPECT_EQ(c.MulCycles(0x1FF, 16, false), 19u);
}

// Of the five leading bytes 66h, 2Eh and 67h count and the two repeat prefixes are passed over: 3.
// The scan stops at the opcode 8Bh, so the 26h after it, which would be a segment prefix earlier
// on, is not counted. The length bounds the scan too: one byte gives 1.
TEST(Timing486, CountPrefixesSkipsRepeatPrefixes) {
    const uint8_t bytes[] = {0x66, 0xF3, 0x2E, 0xF2, 0x67, 0x8B, 0x26};
    EXPECT_EQ(CpuTiming::CountPrefixes(bytes, sizeof(bytes)), 3u);
    EXPECT_EQ(CpuTiming::CountPrefixes(bytes, 1), 1u);
    EXPECT_EQ(CpuTiming::CountPrefixes(bytes + 5, 2), 0u);
}

// ---- Pentium pairing ---------------------------------------------------------

TEST(TimingPentium, PairsOfInstructions) {
    // A second count of 0 is a pair and 1 is a lone simple instruction. The 66h prefix both
    // prevents pairing and costs a cycle, hence 2. The last case carries a displacement and an
    // immediate together, and goes alone.
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint64_t first, second;
    } cases[] = {
        {"MOV EAX,1 / MOV EBX,2 pair", {0xB8, 1, 0, 0, 0, 0xBB, 2, 0, 0, 0}, 1, 0},
        {"MOV EAX,1 / ADD EBX,EAX depend", {0xB8, 1, 0, 0, 0, 0x01, 0xC3}, 1, 1},
        {"PUSH EAX / PUSH EBX pair", {0x50, 0x53}, 1, 0},
        {"PUSH EAX / POP EBX do not", {0x50, 0x5B}, 1, 1},
        {"prefixed MOV never pairs as V", {0xB8, 1, 0, 0, 0, 0x66, 0x8B, 0xC3}, 1, 2},
        {"MOV [EBX+4],5 does not pair as V", {0xB8, 1, 0, 0, 0, 0xC7, 0x43, 0x04, 5, 0, 0, 0}, 1, 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TimedRig rig(5);
        rig.Code(tc.code);
        rig.c().regs[3] = 0x4000;
        rig.c().regs[4] = 0x8000;
        EXPECT_EQ(rig.StepPentium(), tc.first);
        EXPECT_EQ(rig.StepPentium(), tc.second);
    }
}

// The guess depends on the direction: a displacement of F0h is -16, backward, and is expected to
// be taken; 10h is forward and is not. The ADD turns ECX from 5 into 6, so ZF is clear and both
// JNZs are in fact taken, which makes the forward one the wrong guess at 4 cycles.
TEST(TimingPentium, BranchPrediction) {
    struct Case {
        const char* name;
        uint8_t displacement;
        uint64_t expected;
    } cases[] = {
        {"backward JNZ taken: predicted", 0xF0, 0},
        {"forward JNZ taken: mispredicted after pairing", 0x10, 4},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TimedRig rig(5);
        rig.Code({0x83, 0xC1, 0x01, 0x75, tc.displacement});  // ADD ECX,1; JNZ
        rig.c().regs[1] = 5;
        EXPECT_EQ(rig.StepPentium(), 1u);
        EXPECT_EQ(rig.StepPentium(), tc.expected);
    }
}

// A JMP always goes to its target, so no way of it is against a prediction:
// after an ADD it pairs and adds nothing, short or near, forward or back,
// whatever the sign of its displacement's low byte (a JNZ's prediction
// reads its one byte; a near JMP's low byte says nothing of its way).
TEST(TimingPentium, JumpsAreNeverMispredicted) {
    // The near cases set the low byte against the true direction: 80 01 00 00 is +180h though 80h
    // alone is negative, and 10 FF FF FF is -F0h though 10h alone is positive. Treating that byte
    // as the displacement would charge a misprediction.
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;  // ADD ECX,1 ; the JMP
    } cases[] = {
        {"short JMP forward", {0x83, 0xC1, 0x01, 0xEB, 0x10}},
        {"short JMP backward", {0x83, 0xC1, 0x01, 0xEB, 0xF0}},
        {"near JMP forward, low byte negative", {0x83, 0xC1, 0x01, 0xE9, 0x80, 0x01, 0x00, 0x00}},
        {"near JMP forward, low byte positive", {0x83, 0xC1, 0x01, 0xE9, 0x10, 0x01, 0x00, 0x00}},
        {"near JMP backward, low byte positive", {0x83, 0xC1, 0x01, 0xE9, 0x10, 0xFF, 0xFF, 0xFF}},
        {"near JMP backward, low byte negative", {0x83, 0xC1, 0x01, 0xE9, 0xF0, 0xFE, 0xFF, 0xFF}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TimedRig rig(5);
        rig.Code(tc.code);
        EXPECT_EQ(rig.StepPentium(), 1u);
        EXPECT_EQ(rig.StepPentium(), 0u);
    }
}

TEST(TimingPentium, EscapeByteAndSystemInstructions) {
    TimedRig rig(5);
    Cpu& c = rig.c();
    rig.Code({0x0F, 0x09});  // WBINVD: its handler may or may not run here; the model counts 2000 + escape
    EXPECT_EQ(rig.AccountPentiumDecoded({0x0F, 0x09}), 2001u);
    // The JZ below is accounted without being executed, so the flag that makes it taken is set by
    // hand.
    c.eflags |= EFLAGS_ZF;
    EXPECT_EQ(rig.AccountPentiumDecoded({0x0F, 0x84, 0x10, 0, 0, 0}), 4u) << "near JZ forward taken: no escape cycle";
    // REP STOSD with ECX = 0 and one memory access of one cycle's wait.
    rig.timing.pentium_memory_wait = 0x100;
    c.regs[1] = 0;
    // The wait is in 8.8 fixed point, so 100h is one whole cycle on top of the 6 of the
    // instruction.
    EXPECT_EQ(rig.AccountPentiumDecoded({0xF3, 0xAB}), 6u + 1u);
}

TEST(TimingPentium, DivideKeepsTheFpuBusy) {
    TimedRig rig(5);
    Cpu& c = rig.c();
    Fpu fpu;
    fpu.SetInitialState(1);
    fpu.control_word = 0x027F;  // precision 53 bits
    c.fpu = &fpu;
    // The current time is this counter plus slice_cycles, and the test moves it by hand. The FDIV
    // issues at offset 0 and holds the unit for 33 cycles, so an FADD at offset 1 waits 32 and
    // then takes its own 1; at offset 40 the unit is free again.
    uint64_t clock = 1000;
    c.cycle_counter = &clock;
    c.bus_context = nullptr;
    c.slice_cycles = 0;
    EXPECT_EQ(rig.AccountPentiumDecoded({0xD8, 0xF1}), 1u);  // FDIV ST,ST(1)
    c.slice_cycles = 1;
    EXPECT_EQ(rig.AccountPentiumDecoded({0xD8, 0xC1}), 1u + 32u) << "FADD waits until 33 cycles after the FDIV issued";
    c.slice_cycles = 40;
    EXPECT_EQ(rig.AccountPentiumDecoded({0xD8, 0xC1}), 1u);
    // FMUL after FMUL stalls one cycle; FXCH pairs with an FADD.
    EXPECT_EQ(rig.AccountPentiumDecoded({0xD8, 0xC9}), 1u);
    EXPECT_EQ(rig.AccountPentiumDecoded({0xD8, 0xC9}), 2u);
    EXPECT_EQ(rig.AccountPentiumDecoded({0xD8, 0xC1}), 1u);
    EXPECT_EQ(rig.AccountPentiumDecoded({0xD9, 0xC9}), 0u);
    // The counter is a local variable, so the CPU must let go of it before it goes out of scope.
    c.cycle_counter = nullptr;
}

// ---- Bus and memory model ----------------------------------------------------

TEST(BusTiming, Model386Sx20) {
    TimedRig rig(3);
    Cpu& c = rig.c();
    c.timing_state.cycle_tables = 0;
    CpuTiming& t = rig.timing;
    // A 16-bit bus with CPU and bus both at 20 MHz, so bus clocks and CPU cycles are the same
    // here.
    t.ConfigureBusTiming(c, &kBusTiming386Sx20, kBusTiming386Sx20.memory, 16, 20000000, 20000000);
    ASSERT_EQ(c.timing_state.bus_timing, 1);
    const BusTiming& a = t.active_timing;
    EXPECT_EQ(a.bus_width, 2u);
    EXPECT_EQ(a.access[2][0], 0xC6600u);
    // The fetch figures are 8.8 fixed point and each pair is reciprocal, rounded down: 65536 / 384
    // gives 170 and 65536 / 1843 gives 35. Time per 2 microseconds is 16.16: 20 MHz makes 40
    // cycles, 28h in the upper half.
    EXPECT_EQ(a.fetch_cycles_per_byte[2], 1843u);
    EXPECT_EQ(a.fetch_bytes_per_cycle[2], 35u);
    EXPECT_EQ(a.fetch_cycles_per_byte[1], 384u);
    EXPECT_EQ(a.fetch_bytes_per_cycle[1], 170u);
    EXPECT_EQ(a.cycles_per_2us, 0x280000u);
    // The IDE data ports cost the kind-8 time; the interpreter sees the adjustment.
    EXPECT_EQ(a.ports[0].first, 0x170);
    EXPECT_EQ(a.ports[0].read_wait, a.wait[8][0]);
    EXPECT_EQ(c.timing_state.io_wait_ranges[1].first, 0x1F0u);
    EXPECT_EQ(int64_t(c.timing_state.io_read_wait) + c.timing_state.io_wait_ranges[1].read_adjust,
              int64_t(a.wait[8][0]));
}

TEST(BusTiming, Model486Dx2CacheAndCr0Cd) {
    TimedRig rig(4);
    Cpu& c = rig.c();
    CpuTiming& t = rig.timing;
    t.cache_timing = 1;
    t.cacheable_kinds = 2;
    c.cr0 |= CR0_CD;
    // CR0.CD and the cache settings are put in place first because the active record made here
    // depends on them. With CD set the plain DRAM times hold and there is no line fill.
    t.ConfigureBusTiming(c, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000, 33000000);
    EXPECT_EQ(t.active_timing.access[1][0], 0x60000u) << "6.0 cycles";
    EXPECT_EQ(t.active_timing.access[1][1], 0x40000u) << "4.0 cycles";
    EXPECT_EQ(t.active_timing.line_fill_active, 0u);

    // Taken after the configuration, so the checks below count the flushes caused by the refreshes
    // and not those of the set-up.
    const uint32_t flushes = t.flush_count;
    c.cr0 &= ~CR0_CD;
    // Clearing CD has no effect on the costs until the refresh derives the active record again.
    // Then a read falls from 6.0 to 0.75 cycles and a write from 4.0 to 1.5, while the cost of a
    // miss moves into the separate line fill of 16.0.
    t.RefreshTiming(c);
    EXPECT_EQ(t.flush_count, flushes + 1);
    EXPECT_EQ(t.active_timing.access[1][0], 0xC000u) << "0.75 cycles";
    EXPECT_EQ(t.active_timing.access[1][1], 0x18000u) << "1.5 cycles";
    EXPECT_EQ(t.active_timing.line_fill_active, 0x100000u) << "16.0 cycles";
    EXPECT_EQ(t.active_timing.cache_on, 1u);
    for (uint32_t o : t.active_timing.bus_overhead) EXPECT_EQ(o, 0u);

    t.RefreshTiming(c);  // CR0.CD written with its own value
    EXPECT_EQ(t.flush_count, flushes + 1) << "an unchanged record flushes nothing";
    c.cr0 |= CR0_CD;
    t.RefreshTiming(c);
    EXPECT_EQ(t.flush_count, flushes + 2);
    EXPECT_EQ(t.active_timing.access[1][0], 0x60000u);
}

TEST(BusTiming, MissingRecordOrZeroBusClockTurnsBusTimingOff) {
    TimedRig rig(3);
    Cpu& c = rig.c();
    c.timing_state.cycle_tables = 0;
    rig.timing.ConfigureBusTiming(c, &kBusTiming386Dx33, kBusTiming386Dx33.memory, 32, 33000000, 33000000);
    ASSERT_EQ(c.timing_state.bus_timing, 1);
    c.bus_context = &rig.ctx;
    // Lowered after the first configuration, so that the 1 found later can come from the second
    // one, with its bus clock of 0.
    rig.ctx.recheck = 0;
    rig.timing.ConfigureBusTiming(c, &kBusTiming386Dx33, kBusTiming386Dx33.memory, 32, 33000000, 0);
    EXPECT_EQ(c.timing_state.bus_timing, 0);
    EXPECT_EQ(rig.ctx.recheck, 1) << "the run loop must re-check its model";
    EXPECT_EQ(rig.timing.configured_valid, 0);
    rig.timing.ConfigureBusTiming(c, nullptr, kBusTiming386Dx33.memory, 32, 33000000, 33000000);
    EXPECT_EQ(c.timing_state.bus_timing, 0);
}

// On the Pentium the bus model's flag stays off and costs are kept per access. The clocks give a
// ratio of 2, so 0.375 * 2 = 0.75 cycle, and 0.75 * 256 = 192. Port times still reach the active
// record. The kind costs hold a read and a write entry for each kind, so 2 * kind is its read.
TEST(BusTiming, PentiumUsesPerAccessCostsNotTheBusRecord) {
    TimedRig rig(5);
    Cpu& c = rig.c();
    rig.timing.ConfigureBusTiming(c, &kBusTimingP133, kBusTimingP133.memory, 64, 133333333, 66666667);
    EXPECT_EQ(c.timing_state.bus_timing, 0);
    // 0.375 bus clock at a ratio of 2, in 8.8: 0.75 cycle.
    EXPECT_EQ(rig.timing.pentium_memory_wait, 192u);
    EXPECT_EQ(rig.timing.active_timing.io_read, rig.timing.configured_timing.io_read);
    EXPECT_NE(rig.timing.active_timing.io_read, 0u);
    EXPECT_EQ(rig.timing.pentium_kind_costs[2 * 1], 0u) << "DRAM costs come from the memory wait";
    EXPECT_GT(rig.timing.pentium_kind_costs[2 * 2], 0u);
}

TEST(BusTiming, DataAccessCharges386Sx) {
    TimedRig rig(3);
    Cpu& c = rig.c();
    c.timing_state.cycle_tables = 0;
    CpuTiming& t = rig.timing;
    t.ConfigureBusTiming(c, &kBusTiming386Sx20, kBusTiming386Sx20.memory, 16, 20000000, 20000000);
    struct Case {
        const char* name;
        uint32_t address, width;
        uint32_t expected_wait, expected_result;
    } cases[] = {
        {"aligned word read", 0x4000, 2, 0x10000, 0x101},
        {"odd word read: two transfers and one split extra", 0x4001, 2, 0x20000 + 0x20000, 0x101},
        {"dword read: two base transfers", 0x4000, 4, 0x20000, 0x201},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        c.timing_state.wait_accumulator = 0;
        EXPECT_EQ(t.ChargeDataAccess(c, tc.address, tc.width, false, 0x7FFFFFFF, false), tc.expected_result);
        EXPECT_EQ(c.timing_state.wait_accumulator, tc.expected_wait);
    }
    // A byte write to the CGA window costs nothing here: its wait is charged
    // by the memory path.
    rig.kinds[0x5] = 6;
    c.timing_state.wait_accumulator = 0;
    t.ChargeDataAccess(c, 0x5000, 1, true, 0x7FFFFFFF, false);
    EXPECT_EQ(c.timing_state.wait_accumulator, 0u);
}

TEST(BusTiming, DramRowOverheadOn386Dx33) {
    TimedRig rig(3);
    Cpu& c = rig.c();
    c.timing_state.cycle_tables = 0;
    CpuTiming& t = rig.timing;
    t.ConfigureBusTiming(c, &kBusTiming386Dx33, kBusTiming386Dx33.memory, 32, 33000000, 33000000);
    // The overhead is 3.0 cycles for reaching a DRAM row other than the one the code is in.
    // Address 4000h belongs to row 10h, so rows span 1 KB. Bit 31 of the row argument marks a
    // one-byte instruction and halves the charge to 1.5; a matching row charges nothing.
    const uint32_t b0 = t.active_timing.bus_overhead[0];
    ASSERT_EQ(b0, 3u << 16);
    struct Case {
        const char* name;
        uint32_t code_row;
        uint32_t expected;
    } cases[] = {
        {"another row than the code", 0x4, b0},
        {"one-byte instruction: half", 0x80000004u, b0 >> 1},
        {"the code's own row", 0x10, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        c.timing_state.wait_accumulator = 0;
        t.ChargeDataAccess(c, 0x4000, 4, false, tc.code_row, false);
        EXPECT_EQ(c.timing_state.wait_accumulator, tc.expected);
    }
}

TEST(BusTiming, InterruptEntryAndPrefetchAfterJump) {
    TimedRig rig(3);
    Cpu& c = rig.c();
    c.timing_state.cycle_tables = 0;
    CpuTiming& t = rig.timing;
    t.ConfigureBusTiming(c, &kBusTiming386Sx20, kBusTiming386Sx20.memory, 16, 20000000, 20000000);
    c.mode = CPU_MODE_REAL;
    c.timing_state.wait_accumulator = 0;
    uint64_t counter = 0;
    t.ChargeInterruptBusCycles(c, &counter);
    EXPECT_EQ(counter, 4u) << "1 read and 3 writes of one 16-bit transfer each";
    // The entry leaves a row value that no address has, so the next access cannot be taken for one
    // in the same row.
    EXPECT_EQ(c.timing_state.last_dram_row, 0xFFFFFFFFu);

    // A jump to byte 1 of a bus word with no credit waits one byte's fetch.
    c.seg[SEG_CS].base = 0;
    c.eip = 0x4001;
    c.timing_state.jump_target_components = 0;
    c.timing_state.wait_accumulator = 0;
    c.step_cycles = 0;
    t.ChargePrefetch(c, false);
    EXPECT_EQ(c.timing_state.prefetch_backlog, 0u);
    // Whole cycles go to step_cycles and the fraction to the accumulator, so the two are joined
    // before comparing. The fetch time is 8.8 and is scaled by 256 to 16.16: 384 * 256 = 98304, or
    // 1.5 cycles.
    EXPECT_EQ(c.step_cycles * 65536 + c.timing_state.wait_accumulator, 256u * t.active_timing.fetch_cycles_per_byte[1]);
    // Enough credit caps the backlog at 16 bytes.
    c.timing_state.jump_target_components = 1000;
    t.ChargePrefetch(c, false);
    // The backlog counts 256 per byte, so 4096 is the full 16 bytes; other tests store this value
    // to start with a full queue.
    EXPECT_EQ(c.timing_state.prefetch_backlog, 4096u);
}

TEST(BusTiming, ModelledCacheLines) {
    TimedRig rig(4);
    Cpu& c = rig.c();
    CpuTiming& t = rig.timing;
    t.cache_timing = 1;
    t.cacheable_kinds = 2;
    c.cr0 &= ~CR0_CD;
    t.ConfigureBusTiming(c, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000, 33000000);
    c.cache_line_mask = 8 * 64 - 1;
    const uint32_t fill = t.active_timing.line_fill_active;
    ASSERT_NE(fill, 0u);
    c.timing_state.wait_accumulator = 0;
    t.CacheLineCheck(c, 0x1000);
    t.CacheLineCheck(c, 0x1008);
    EXPECT_EQ(c.timing_state.wait_accumulator, fill);
    t.CacheLineCheck(c, 0x3000);  // same slot 0x100
    t.CacheLineCheck(c, 0x1000);
    EXPECT_EQ(c.timing_state.wait_accumulator, 3 * fill);
}

// ---- x87 cycles -------------------------------------------------------------

TEST(X87Cycles, IntegratedAnd387Tables) {
    // The state argument selects the unit: 1 is the integrated one, 0 the 387.
    Fpu i486;
    i486.SetInitialState(1);
    Fpu i387;
    i387.SetInitialState(0);
    struct Case {
        const char* name;
        uint8_t opcode, modrm;
        uint16_t control;
        uint32_t on486, on387;
    } cases[] = {
        {"FDIV m64 precision 64", 0xDC, 0x37, 0x037F, 73, 86},
        {"FDIV m64 precision 53", 0xDC, 0x37, 0x027F, 62, 86},
        {"FDIV m64 precision 24", 0xDC, 0x37, 0x007F, 35, 86},
        {"FIDIV m16 precision 53", 0xDE, 0x37, 0x027F, 76, 114},
        {"FSIN", 0xD9, 0xFE, 0x037F, 241, 400},
        {"F2XM1", 0xD9, 0xF0, 0x037F, 242, 288},
        {"FNINIT", 0xDB, 0xE3, 0x037F, 17, 33},
        {"FSETPM", 0xDB, 0xE4, 0x037F, 3, 12},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Bits 8 and 9 of the control word set the precision, and the integrated unit's divide
        // gets shorter with it: 73, 62 and 35. The 387 column stays at 86 for the same three
        // cases, so its unit keeps its initial control word.
        i486.control_word = tc.control;
        FpuInstruction ins;
        ins.opcode = tc.opcode;
        ins.modrm = tc.modrm;
        ins.memory = tc.modrm < 0xC0;
        EXPECT_EQ(X87Cycles(i486, ins, nullptr), tc.on486);
        EXPECT_EQ(X87Cycles(i387, ins, nullptr), tc.on387);
    }
}

TEST(X87Cycles, StateAndModeAdjustments) {
    Fpu f;
    f.SetInitialState(1);
    EXPECT_EQ(X87TableCycles(0xD9, 0x20, false), 44u) << "FLDENV real mode";
    EXPECT_EQ(X87TableCycles(0xD9, 0x20, true), 34u) << "FLDENV protected mode";
    f.status_word |= 0x80;
    EXPECT_EQ(X87IntegratedCycles(f, 0xDB, 0xE3, false), 34u) << "FNINIT while ES is set";
    EXPECT_EQ(X87IntegratedCycles(f, 0xDF, 0xE0, false), 21u) << "FNSTSW AX while ES is set";
    f.status_word &= ~0x80;
    // FST m64 of a zero ST(0): the physical register at TOP, tagged in use.
    const uint32_t top = 7;
    // TOP sits in bits 11 to 13 of the status word and each register has two tag bits, 00 meaning
    // valid. Both must point to the register loaded below, or the zero would not be seen as ST(0).
    // Its sign bit is set, so this is a negative zero.
    f.status_word = uint16_t((f.status_word & ~0x3800) | (top << 11));
    f.tag_word = uint16_t(f.tag_word & ~(3u << (2 * top)));
    f.registers[top] = Float80{0, 0x8000};
    EXPECT_EQ(X87IntegratedCycles(f, 0xDD, 0x10, false), 28u);

    Fpu i387;
    i387.SetInitialState(0);
    FpuInstruction fld{0xD9, 0x00, 1, 0, 0};
    // The operand bytes are little-endian singles: -0.0 and 1.0. The 387 count depends on the
    // value, 18 for zero against 13 for one.
    const uint8_t zero[4] = {0, 0, 0, 0x80};
    const uint8_t one[4] = {0, 0, 0x80, 0x3F};
    EXPECT_EQ(X87Cycles(i387, fld, zero), 18u);
    EXPECT_EQ(X87Cycles(i387, fld, one), 13u);
}

}  // namespace

namespace {

// ---- Per-instruction bus charge ----------------------------------------------

TEST(InstructionBusCharge, DataReadsOn386Sx) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint32_t expected;  // 16.16 with the prefetch queue full
    } cases[] = {
        {"MOV AX,[EBX]: one transfer, no fetch extra", {0x66, 0x8B, 0x03}, 0x10000},
        {"MOV EAX,[EBX]: two transfers and a fetch extra", {0x8B, 0x03}, 0x20000 + 0x20000},
        {"MOV [EBX],AX: one write", {0x66, 0x89, 0x03}, 0x10000},
        {"ADD [EBX],AX: read and write", {0x66, 0x01, 0x03}, 0x20000},
        // The direct offset is the address charged: odd, so two transfers and a split extra.
        {"MOV AX,[4001h]: the instruction's own offset", {0x66, 0xA1, 0x01, 0x40, 0, 0}, 0x20000 + 0x20000},
        {"MOV [4001h],AX: the instruction's own offset", {0x66, 0xA3, 0x01, 0x40, 0, 0}, 0x20000 + 0x20000},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TimedRig rig(3);
        Cpu& c = rig.c();
        c.timing_state.cycle_tables = 0;
        rig.timing.ConfigureBusTiming(c, &kBusTiming386Sx20, kBusTiming386Sx20.memory, 16, 20000000, 20000000);
        rig.Code(tc.code);
        c.regs[3] = 0x4000;
        c.step_cycles = 0;
        ASSERT_TRUE(c.Step(c.eflags));
        // Set after the step so that the charge starts from a full queue and an empty accumulator;
        // with 16 bytes in hand no wait for code mixes with the data cost under test. MOV
        // EAX,[EBX] then shows 2.0 for its transfers and 2.0 for the one beyond the first.
        c.timing_state.prefetch_backlog = 4096;
        c.timing_state.wait_accumulator = 0;
        rig.timing.ChargeInstructionAccesses(c, false);
        EXPECT_EQ(c.timing_state.wait_accumulator, tc.expected);
    }
}

TEST(InstructionBusCharge, JumpRefillsThePrefetchQueue) {
    TimedRig rig(3);
    Cpu& c = rig.c();
    c.timing_state.cycle_tables = 0;
    rig.timing.ConfigureBusTiming(c, &kBusTiming386Sx20, kBusTiming386Sx20.memory, 16, 20000000, 20000000);
    rig.Code({0xEB, 0x11});  // JMP to an odd address
    c.step_cycles = 0;
    ASSERT_TRUE(c.Step(c.eflags));
    ASSERT_EQ(c.eip, kCode + 0x13);
    const uint64_t handler = c.step_cycles;
    // The queue is full on purpose: the jump has to throw it away, which the final backlog of 0
    // confirms. With no credit for the target, the wait is 384 / 256 = 1.5 cycles, split into one
    // whole cycle and 8000h.
    c.timing_state.prefetch_backlog = 4096;
    c.timing_state.jump_target_components = 0;
    c.timing_state.wait_accumulator = 0;
    rig.timing.ChargeInstructionAccesses(c, false);
    // One byte of the target's bus word at 384/256 cycles per byte.
    EXPECT_EQ(c.step_cycles, handler + 1);
    EXPECT_EQ(c.timing_state.wait_accumulator, 0x8000u);
    EXPECT_EQ(c.timing_state.prefetch_backlog, 0u);
}

TEST(InstructionBusCharge, CachedDataAndCodeOn486) {
    TimedRig rig(4);
    Cpu& c = rig.c();
    CpuTiming& t = rig.timing;
    t.cache_timing = 1;
    t.cacheable_kinds = 2;
    c.cr0 &= ~CR0_CD;
    t.ConfigureBusTiming(c, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000, 33000000);
    c.cache_line_mask = 8 * 64 - 1;
    // Fills the tags with a value that the line at 4000h does not match, so the first read is sure
    // to miss.
    std::memset(c.cache_tags, 0xFF, sizeof(c.cache_tags));
    // The first pass pays 0.75 cycles for the read and 16.0 for the fill. The second runs the same
    // instruction on the same address and finds the line present, so the cache state must carry
    // over while the step counters are reset.
    const uint32_t expected_first[] = {0xC000 + 0x100000, 0xC000};  // line fill only the first time
    for (uint32_t expected : expected_first) {
        rig.Code({0x8B, 0x03});  // MOV EAX,[EBX]
        c.regs[3] = 0x4000;
        t.ResetPipeline(c);
        c.step_cycles = 0;
        ASSERT_TRUE(c.Step(c.eflags));
        t.AccountInstruction(c);
        c.timing_state.wait_accumulator = 0;
        t.ChargeInstructionAccesses(c, true);
        EXPECT_EQ(c.timing_state.wait_accumulator, expected);
    }
}

TEST(InstructionBusCharge, FailedPageWalkCountsAsKindZero) {
    TimedRig rig(3);
    Cpu& c = rig.c();
    c.timing_state.cycle_tables = 0;
    rig.timing.ConfigureBusTiming(c, &kBusTiming386Sx20, kBusTiming386Sx20.memory, 16, 20000000, 20000000);
    rig.IdentityPaging();
    // The paging bit is set directly in cr0, so the TLB is flushed explicitly to drop translations
    // made without paging.
    c.cr0 |= CR0_PG;
    c.FlushTlb();
    rig.SetPte(0x7000, 0);  // not present
    c.timing_state.wait_accumulator = 0;
    // The page at 7000h has no valid entry, so its kind cannot be looked up and it counts as kind
    // 0: the transfer is still reported in the result, but no wait is added. The mapped page at
    // 6000h is RAM and costs the usual 1.0 cycle.
    EXPECT_EQ(rig.timing.ChargeDataAccess(c, 0x7000, 2, false, 0x7FFFFFFF, false), 0x101u);
    EXPECT_EQ(c.timing_state.wait_accumulator, 0u);
    EXPECT_EQ(rig.timing.ChargeDataAccess(c, 0x6000, 2, false, 0x7FFFFFFF, false), 0x101u);
    EXPECT_EQ(c.timing_state.wait_accumulator, 0x10000u);
}

}  // namespace
