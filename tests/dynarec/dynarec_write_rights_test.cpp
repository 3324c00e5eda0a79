// Writes that a segment forbids, run from compiled blocks: a block of the
// writing instruction and its loop is compiled on a writable data segment
// and then entered with DS and ES loaded from a read-only data segment, a
// read-only expand-down one or a readable code segment. Every loop must
// raise #GP(0) at the instruction with nothing written, as the interpreter
// does.

#include <gtest/gtest.h>

#include "../interp/loop_timing.h"
#include "../interp/read_only_guest.h"
#include "cpu/dynarec/dynarec.h"

namespace {

using namespace read_only_guest;

TEST(DynarecWriteRights, RefusedWritesLeaveTheBlockAndFault) {
    const struct Form {
        const char* what;
        std::vector<uint8_t> body;
    } forms[] = {
        {"mov [bx],al", {0x88, 0x07}}, {"mov [bx],ax", {0x89, 0x07}},           {"add [bx],al", {0x00, 0x07}},
        {"sub [bx],ax", {0x29, 0x07}}, {"add byte [bx],5", {0x80, 0x07, 0x05}}, {"xor word [bx],1", {0x83, 0x37, 0x01}},
    };
    const struct Seg {
        const char* what;
        uint16_t selector;
    } segs[] = {{"read-only data", kReadOnly},
                {"read-only expand-down", kReadOnlyDown},
                {"code", kReadableCode},
                {"flat read-only", kFlatReadOnly}};
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium};
    std::vector<uint8_t> kinds = TestPageKinds();
    for (Timing timing : timings) {
        for (const Seg& seg : segs) {
            for (const Form& form : forms) {
                SCOPED_TRACE(testing::Message() << form.what << " through " << seg.what << ", loop " << int(timing));
                InterpMachine m(FamilyOf(timing));
                CpuTiming t;
                ASSERT_TRUE(m.cpu.SetDynarec(true));
                m.cpu.dynarec->compile_threshold = 1;
                m.cpu.dynarec->min_instructions = 1;
                ApplyTiming(m, t, timing, kinds);
                Build(m, form.body, seg.selector, 40);
                for (int i = 0; i < 200 && !m.cpu.halted && !m.cpu.shutdown; ++i) {
                    StepResult r;
                    m.context.start_cycles = 0;
                    m.cpu.Run(r, 5000, &m.context, false);
                }
                EXPECT_GT(m.cpu.dynarec->block_instructions, 0u) << "blocks ran";
                const Outcome o = Read(m);
                EXPECT_EQ(o.vector, 13);
                EXPECT_EQ(o.error_code, 0);
                EXPECT_EQ(o.ip, kLoop);
                EXPECT_FALSE(Changed(m.Ram() + BaseOf(seg.selector) + kProbeOffset)) << "the refused write landed";
            }
        }
    }
}

}  // namespace
