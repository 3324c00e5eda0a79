// With the debugger on, a near CALL labels its target in the disassembly
// store. A compiled CALL whose target was labelled before trusts the slot
// the label left while the store's change counter has not moved, and reads
// no record; these cases change the target's record between CALLs the way
// the store's writers do (the counter moved with the change) and expect the
// next compiled CALL to see it, as the interpreter does.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "cpu/disassembler.h"
#include "dynarec_twin.h"

namespace {

// top: call routine ; dec cx ; jnz top ; hlt ; routine: inc bx ; ret
Bytes CallingLoop(bool code32) {
    if (code32) return {0xE8, 4, 0, 0, 0, 0x49, 0x75, 0xF8, 0xF4, 0x43, 0xC3};
    return {0xE8, 4, 0, 0x49, 0x75, 0xFA, 0xF4, 0x43, 0xC3};
}

std::string LabelAt(const Cpu& c, uint32_t linear) {
    const DisasmRecord* r = Disassembler::FindRecord(c, linear);
    if (r == nullptr) return "(no record)";
    return std::string(r->label) + (r->pinned ? "" : " (not pinned)");
}

// What happens to the routine's record between two runs of CALLs.
struct Change {
    const char* what;
    std::function<void(Cpu&, uint32_t routine)> apply;
    const char* after;  // the label after the next CALLs, %08X the routine
};

void SetLabel(Cpu& c, uint32_t routine, const char* label, uint8_t pinned) {
    DisasmRecord* r = Disassembler::FindRecord(c, routine);
    ASSERT_NE(r, nullptr);
    std::snprintf(r->label, sizeof(r->label), label, routine);
    r->pinned = pinned;
    ++Disassembler::Store(c).change_counter;
}

TEST(DynarecCallLabels, CompiledCallsSeeEveryChangeOfTheirTargetsRecord) {
    const Change changes[] = {
        {"renamed", [](Cpu& c, uint32_t at) { SetLabel(c, at, "quicksort", 1); }, "quicksort"},
        {"taken back to a jump's label", [](Cpu& c, uint32_t at) { SetLabel(c, at, "LOC_%08X", 1); }, "SUB_%08X"},
        {"renamed again", [](Cpu& c, uint32_t at) { SetLabel(c, at, "fill", 1); }, "fill"},
        {"cleared", [](Cpu& c, uint32_t at) { SetLabel(c, at, "", 1); }, "SUB_%08X"},
        {"unpinned with a jump's label", [](Cpu& c, uint32_t at) { SetLabel(c, at, "LOC_%08X", 0); }, "SUB_%08X"},
        // The interrupt keeps the jump's label and fills the target's slot
        // at the counter as it now stands: the CALL must not take it as a
        // label of its own.
        {"reached by an interrupt over a jump's label",
         [](Cpu& c, uint32_t at) {
             SetLabel(c, at, "LOC_%08X", 1);
             c.LabelCallTarget(at, kCallFrameSoftware, 0x21);
             char kept[16];
             std::snprintf(kept, sizeof(kept), "LOC_%08X", at);
             EXPECT_EQ(LabelAt(c, at), kept);
         },
         "SUB_%08X"},
        {"the store dropped", [](Cpu& c, uint32_t) { Disassembler::ClearCache(c); }, "SUB_%08X"},
    };
    for (Mode mode : {Mode::kReal, Mode::kFlat32}) {
        for (Timing timing : {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " loop " << int(timing));
            Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            const Bytes code = CallingLoop(Is32(mode));
            const uint32_t start = t.CodeAddress();
            const uint32_t routine = start + uint32_t(code.size()) - 2;
            t.Place(code);
            t.Each([&](InterpMachine& m) {
                m.cpu.regs[1] = Is32(mode) ? 0x100000 : 0xFFFF;
                m.cpu.debug_state.debug_mode = 1;
            });
            char expected[16];
            std::snprintf(expected, sizeof(expected), "SUB_%08X", routine);
            t.RunAndCompare(6, 300);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(LabelAt(t.a.cpu, routine), expected);
            const uint64_t compiled = t.a.cpu.dynarec->block_instructions;
            const uint64_t run = t.a.cpu.instructions_run;
            for (const Change& k : changes) {
                SCOPED_TRACE(k.what);
                t.Each([&](InterpMachine& m) { k.apply(m.cpu, routine); });
                std::snprintf(expected, sizeof(expected), k.after, routine);
                // Twice: the first run's CALLs take the change in, the second's
                // find it taken.
                for (int run = 0; run < 2; ++run) {
                    t.RunAndCompare(8, 300);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_EQ(LabelAt(t.b.cpu, routine), expected) << "interpreted, run " << run;
                    EXPECT_EQ(LabelAt(t.a.cpu, routine), expected) << "compiled, run " << run;
                }
                ASSERT_FALSE(t.a.cpu.halted);
            }
            // Nearly every instruction since ran compiled: the CALLs after each
            // change too.
            EXPECT_GT(10 * (t.a.cpu.dynarec->block_instructions - compiled), 9 * (t.a.cpu.instructions_run - run));
            EXPECT_GT(t.a.cpu.instructions_run - run, 500u);
        }
    }
}

}  // namespace
