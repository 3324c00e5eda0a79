// A block's closing jump back to its own start (JMP, Jcc, LOOP) compares
// no CS limit: the block's entry found its start in the fetch window, which
// ends at the limit, and nothing in the block changes CS. Every case runs
// compiled and interpreted (dynarec_twin.h) on every run loop, in real mode,
// 16-bit protected mode, flat 32-bit and with paging on, in slices of 1-6
// cycles and of up to 300, compared after every slice. One case cuts CS's
// limit right after the closing jump: the jump back stays inside, the way
// out past it is #GP.

#include <gtest/gtest.h>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint16_t kPasses = 120;

struct Case {
    const char* what;
    // The loop: (e)cx passes of `add (e)dx,[(e)bx] ; inc (e)ax` closed by
    // a JNZ after DEC, a JMP with a JZ out before it, or a LOOP.
    enum Closing { kJnz, kJmp, kLoop } closing;
    // CS's limit ends at the loop's last byte (16-bit protected mode only):
    // the way on past it is #GP, whose handler halts with AL = 13.
    bool limit_at_end;
};

const Case kCases[] = {
    {"JNZ back to the start", Case::kJnz, false},
    {"JMP back to the start, JZ out", Case::kJmp, false},
    {"LOOP back to the start", Case::kLoop, false},
    {"JNZ back to the start, CS's limit right after it", Case::kJnz, true},
    {"LOOP back to the start, CS's limit right after it", Case::kLoop, true},
};

// The program; *end: the offset past the loop's last byte (the HLT's).
Bytes Program(const Case& k, bool wide, uint32_t* end) {
    Bytes c;
    c.push_back(0xB9);  // mov (e)cx,passes
    c.push_back(uint8_t(kPasses));
    c.push_back(uint8_t(kPasses >> 8));
    if (wide) c.insert(c.end(), {0, 0});
    const size_t start = c.size();
    c.insert(c.end(), {0x03, uint8_t(wide ? 0x13 : 0x17), 0x40});  // add (e)dx,[(e)bx] ; inc (e)ax
    const auto back = [&](uint8_t opcode) {
        c.push_back(opcode);
        c.push_back(uint8_t(int(start) - int(c.size() + 1)));
    };
    switch (k.closing) {
        case Case::kJnz:
            c.push_back(0x49);  // dec (e)cx
            back(0x75);
            break;
        case Case::kJmp:
            c.insert(c.end(), {0x49, 0x74, 0x02});  // dec (e)cx ; jz past the jmp
            back(0xEB);
            break;
        case Case::kLoop: back(0xE2); break;
    }
    *end = uint32_t(c.size());
    c.push_back(0xF4);
    return c;
}

}  // namespace

TEST(DynarecLoopBack, JumpsBackToTheBlocksStartMatchTheInterpreter) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (const Case& k : kCases) {
        for (const Mode mode : {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32}) {
            if (k.limit_at_end && mode != Mode::kProtected16) continue;
            const bool wide = Is32(mode);
            for (const Timing timing : timings) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << k.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                    << ", slices up to " << slice);
                    Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    uint32_t end = 0;
                    const Bytes code = Program(k, wide, &end);
                    const uint32_t eip = t.a.cpu.eip;
                    t.Each([&](InterpMachine& m) {
                        if (mode == Mode::kProtected16) PutLimitCutTables(m);
                        if (mode == Mode::kPaged32) InstallFaultHandler(m);
                        if (k.limit_at_end) {
                            m.cpu.seg[SEG_CS].limit = eip + end - 1;
                            m.cpu.OnCodeSegmentChanged();
                        }
                        m.cpu.fetch.length = 0;
                    });
                    t.Place(code);
                    std::mt19937 lengths(slice);
                    for (int i = 0; i < 40000 && !t.b.cpu.halted; ++i) {
                        t.RunAndCompare(1, 1 + lengths() % slice, false);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
                    ASSERT_TRUE(t.b.cpu.halted);
                    EXPECT_EQ(t.b.cpu.regs[1] & (wide ? 0xFFFFFFFFu : 0xFFFFu), 0u) << "every pass ran";
                    if (k.limit_at_end) {
                        EXPECT_EQ(t.b.cpu.regs[0] & 0xFF, 13u) << "out past the limit by #GP";
                    } else {
                        EXPECT_EQ(t.b.cpu.eip, eip + end + 1) << "ran to the program's HLT";
                    }
                    const Dynarec& d = *t.a.cpu.dynarec;
                    EXPECT_GT(d.block_instructions, 0u) << "the loop ran compiled";
                    if (timing == Timing::kFull486Cached) {
                        EXPECT_GT(d.timed_runs_compiled, 0u) << "in a timed run";
                    }
                }
            }
        }
    }
}
