// The cycle models applied by the real run loops: Cpu::Run (the fast path and
// the checked path that resumes string instructions) and Cpu::StepTimed give
// the counts that the models give instruction by instruction.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "common/cpu_rig.h"
#include "cpu/timing/cpu_timing.h"

namespace {

constexpr uint32_t kCode = 0x10000;

struct LoopRig : cpu_test::Rig {
    CpuTiming timing;
    std::vector<uint8_t> kinds;

    explicit LoopRig(int family) : Rig(family), kinds(MemoryBus::kPageCount, 0) {
        Protected();
        Cpu& k = c();
        k.timing = &timing;
        k.timing_state.cycle_tables = family >= 4;
        k.pentium_timing = family >= 5;
        k.stack_32 = 1;
        for (uint32_t i = 0; i < (cpu_test::kRamSize >> 12); ++i) kinds[i] = 1;
        k.timing_state.page_kinds = kinds.data();
    }
    void Load(const std::vector<uint8_t>& code) {
        for (size_t i = 0; i < code.size(); ++i) W8(kCode + uint32_t(i), code[i]);
        c().eip = kCode;
        c().fetch.length = 0;
        c().halted = 0;
    }
    StepResult Run() {
        StepResult r;
        c().Run(r, 1000000, &ctx, false);
        return r;
    }
};

struct Registers {
    uint32_t eax = 0, ebx = 0x4000, ecx = 0, edx = 0, esp = 0x8000, eflags = 2;
};

void Apply(Cpu& c, const Registers& s) {
    c.regs[0] = s.eax;
    c.regs[1] = s.ecx;
    c.regs[2] = s.edx;
    c.regs[3] = s.ebx;
    c.regs[4] = s.esp;
    c.regs[6] = 0x20000;
    c.regs[7] = 0x30000;
    c.eflags = s.eflags;
}

struct Case {
    const char* name;
    int family;
    std::vector<uint8_t> code;  // followed by HLT
    Registers setup;
    std::vector<uint64_t> steps;  // the model's count of each step before the HLT
};

std::vector<Case> Cases() {
    return {
        {"486: MOV EBX then ADD EAX,[EBX] waits for the address",
         4,
         {0xBB, 0x00, 0x40, 0x00, 0x00, 0x03, 0x03},
         {},
         {1, 3}},
        {"486: MOV ECX then ADD EAX,[EBX] does not", 4, {0xB9, 0x01, 0x00, 0x00, 0x00, 0x03, 0x03}, {}, {1, 2}},
        {"486: REP MOVSD of 4 resumes through the checked step", 4, {0xF3, 0xA5}, {.ecx = 4}, {15, 3, 3, 3}},
        {"486: JZ not taken", 4, {0x74, 0x10}, {}, {1}},
        {"486: DIV EBX", 4, {0xF7, 0xF3}, {.eax = 100, .ebx = 7}, {40}},
        {"486: IMUL EBX by -1", 4, {0xF7, 0xEB}, {.eax = 5, .ebx = 0xFFFFFFFF}, {15}},
        {"Pentium: MOV EAX,1 / MOV EBX,2 pair", 5, {0xB8, 1, 0, 0, 0, 0xBB, 2, 0, 0, 0}, {}, {1, 0}},
        {"Pentium: PUSH EAX / POP EBX do not pair", 5, {0x50, 0x5B}, {}, {1, 1}},
        {"Pentium: prefixed MOV never pairs as V", 5, {0xB8, 1, 0, 0, 0, 0x66, 0x8B, 0xC3}, {}, {1, 2}},
    };
}

// The HLT that ends each program costs what it costs alone after the same
// kind of instruction; measure it once per family on a NOP.
uint64_t HaltCycles(int family) {
    LoopRig rig(family);
    rig.Load({0x90, 0xF4});
    Apply(rig.c(), Registers());
    const StepResult one = rig.Run();
    LoopRig nop(family);
    nop.Load({0x90, 0x90, 0xF4});
    Apply(nop.c(), Registers());
    const StepResult two = nop.Run();
    // A second NOP costs one more cycle on the 486 and pairs for free on the Pentium.
    EXPECT_EQ(two.cycles - one.cycles, family >= 5 ? 0u : 1u);
    return one.cycles - 1;
}

TEST(RunLoopTiming, RunGivesTheModelCounts) {
    const uint64_t halt[6] = {0, 0, 0, 0, HaltCycles(4), HaltCycles(5)};
    for (const Case& tc : Cases()) {
        SCOPED_TRACE(tc.name);
        LoopRig rig(tc.family);
        std::vector<uint8_t> code = tc.code;
        code.push_back(0xF4);
        rig.Load(code);
        Apply(rig.c(), tc.setup);
        const StepResult r = rig.Run();
        EXPECT_TRUE(rig.c().halted);
        EXPECT_EQ(r.instructions, tc.steps.size() + 1);
        EXPECT_EQ(r.cycles - halt[tc.family], std::accumulate(tc.steps.begin(), tc.steps.end(), uint64_t(0)));
    }
}

TEST(RunLoopTiming, StepTimedGivesTheModelCountOfEachStep) {
    for (const Case& tc : Cases()) {
        SCOPED_TRACE(tc.name);
        LoopRig rig(tc.family);
        std::vector<uint8_t> code = tc.code;
        code.push_back(0xF4);
        rig.Load(code);
        Apply(rig.c(), tc.setup);
        std::vector<uint64_t> got;
        for (size_t i = 0; i < tc.steps.size(); ++i) got.push_back(rig.c().StepTimed(&rig.ctx));
        EXPECT_EQ(got, tc.steps);
        EXPECT_EQ(rig.c().eip, kCode + uint32_t(tc.code.size())) << "every step before the HLT ran";
    }
}

TEST(RunLoopTiming, WithoutAModelTheLoopsCountTheHandlers) {
    // The same DIV through the untimed basic loop keeps the handler's count,
    // which is not the 486 table's 40.
    LoopRig timed(4);
    timed.Load({0xF7, 0xF3, 0xF4});
    Apply(timed.c(), {.eax = 100, .ebx = 7});
    const uint64_t with_model = timed.Run().cycles;
    LoopRig plain(4);
    plain.c().timing_state.cycle_tables = 0;
    plain.c().timing = nullptr;
    plain.Load({0xF7, 0xF3, 0xF4});
    Apply(plain.c(), {.eax = 100, .ebx = 7});
    const uint64_t handler = plain.Run().cycles;
    EXPECT_NE(with_model, handler);
    EXPECT_EQ(with_model - HaltCycles(4), 40u);
}

}  // namespace

namespace {

TEST(RunLoopTiming, ResumedStringElementsPayTheirDataAccesses) {
    // 386SX-20 bus: a word access to main RAM is one transfer of 1.0 cycle;
    // a word at an odd address takes two transfers and a split extra.
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint32_t esi, edi;
        uint32_t per_element;  // 16.16 cycles added by each resumed element
    } cases[] = {
        {"REP MOVSW aligned: a read and a write", {0xF3, 0x66, 0xA5}, 0x20000, 0x30000, 0x20000},
        {"REP MOVSW from an odd source", {0xF3, 0x66, 0xA5}, 0x20001, 0x30000, 0x10000 + 0x40000},
        {"REP STOSW: a write only", {0xF3, 0x66, 0xAB}, 0x20000, 0x30000, 0x10000},
        {"REP LODSB: a byte read", {0xF3, 0xAC}, 0x20000, 0x30000, 0x10000},
        {"REPE CMPSW: two reads", {0xF3, 0x66, 0xA7}, 0x20000, 0x30000, 0x20000},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        LoopRig rig(3);
        Cpu& c = rig.c();
        rig.timing.ConfigureBusTiming(c, &kBusTiming386Sx20, kBusTiming386Sx20.memory, 16, 20000000, 20000000);
        ASSERT_EQ(c.timing_state.bus_timing, 1);
        rig.ctx.recheck = 0;  // raised by the change of the bus model
        std::vector<uint8_t> code = tc.code;
        code.push_back(0xF4);
        rig.Load(code);
        Apply(c, {.ecx = 3});
        c.regs[6] = tc.esi;
        c.regs[7] = tc.edi;
        StepResult r;
        ASSERT_TRUE(c.StepChecked(r, 1000000, false));  // the first element, charged as a fresh instruction
        ASSERT_TRUE(c.rep.pending);
        for (int element = 2; element <= 3; ++element) {
            SCOPED_TRACE(element);
            const uint32_t before = c.timing_state.wait_accumulator;
            c.StepChecked(r, 1000000, false);
            EXPECT_EQ(c.timing_state.wait_accumulator - before, tc.per_element);
        }
        EXPECT_EQ(c.regs[1], 0u);
    }
}

}  // namespace

namespace {

TEST(RunLoopTiming, PentiumPairingFollowsCodeRewrittenInPlace) {
    // The loop keeps the pairing facts of instructions it has seen; new bytes
    // at the same address must be judged afresh.
    struct Pass {
        const char* name;
        std::vector<uint8_t> second;  // after MOV EAX,1
        uint64_t expected;            // both instructions, HLT excluded
    } passes[] = {
        {"MOV EBX,ECX pairs", {0x89, 0xCB}, 1},
        {"ADD EBX,EAX of the same length reads EAX: no pair", {0x01, 0xC3}, 2},
        {"MOV EBX,ECX pairs again", {0x89, 0xCB}, 1},
    };
    LoopRig rig(5);
    LoopRig halt_only(5);
    halt_only.Load({0xB8, 1, 0, 0, 0, 0xF4});
    Apply(halt_only.c(), Registers());
    const uint64_t first_and_halt = halt_only.Run().cycles;  // MOV EAX,1 then HLT
    for (int round = 0; round < 2; ++round) {
        for (const Pass& p : passes) {
            SCOPED_TRACE(p.name);
            std::vector<uint8_t> code = {0xB8, 1, 0, 0, 0};
            code.insert(code.end(), p.second.begin(), p.second.end());
            code.push_back(0xF4);
            rig.Load(code);
            Apply(rig.c(), Registers());
            rig.c().pairing_state = 0;
            rig.c().interlock_mask = 0;
            EXPECT_EQ(rig.Run().cycles - (first_and_halt - 1), p.expected);
        }
    }
}

}  // namespace

namespace {

TEST(OperandAccessCharge, StackMemoryDirectOffsetAndStringClassesOn386Sx) {
    // 386SX-20 with the prefetch queue full: each 16-bit transfer to main RAM
    // costs 1.0 cycle; a 32-bit operand takes two transfers, and every base
    // transfer beyond one per access adds a 2.0-cycle code-fetch extra.
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint32_t expected;  // 16.16
    } cases[] = {
        {"MOV AX,[4000h]: one read", {0x66, 0xA1, 0x00, 0x40, 0x00, 0x00}, 0x10000},
        {"MOV [4000h],AX: one write", {0x66, 0xA3, 0x00, 0x40, 0x00, 0x00}, 0x10000},
        {"PUSH DWORD [EBX]: read and stack write of two transfers each", {0xFF, 0x33}, 0x20000 * 2 + 0x40000},
        {"POP DWORD [EBX]: stack read and write of two transfers each", {0x8F, 0x03}, 0x20000 * 2 + 0x40000},
        {"PUSH EAX (register): the stack write only", {0x50}, 0x20000 + 0x20000},
        {"MOVSW without REP: a read and a write", {0x66, 0xA5}, 0x20000},
        {"STOSB without REP: a write", {0xAA}, 0x10000},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        LoopRig rig(3);
        Cpu& c = rig.c();
        c.timing_state.cycle_tables = 0;
        rig.timing.ConfigureBusTiming(c, &kBusTiming386Sx20, kBusTiming386Sx20.memory, 16, 20000000, 20000000);
        std::vector<uint8_t> code = tc.code;
        code.push_back(0xF4);
        rig.Load(code);
        Apply(c, Registers());
        c.step_cycles = 0;
        ASSERT_TRUE(c.Step(c.eflags));
        c.timing_state.prefetch_backlog = 4096;
        c.timing_state.wait_accumulator = 0;
        rig.timing.ChargeInstructionAccesses(c, false);
        EXPECT_EQ(c.timing_state.wait_accumulator, tc.expected);
    }
}

}  // namespace
