// Writes through a segment that forbids them, in 16-bit protected mode: a
// read-only data segment, a read-only expand-down one and a readable code
// segment. Each writing form must raise #GP(0) at the instruction with
// nothing written and no register moved, however the loop reached it: the
// decoded-instruction cache and the in-place read-modify-write after a warm
// run on a writable segment, the ordinary dispatch without the cache, the
// checked path a data breakpoint forces, and the timed loops.

#include <gtest/gtest.h>

#include "loop_timing.h"
#include "read_only_guest.h"

namespace {

using namespace read_only_guest;

struct WriteForm {
    const char* what;
    std::vector<uint8_t> body;
    uint16_t fault_at;  // offset of the faulting instruction in the body
};

const WriteForm kWriteForms[] = {
    {"mov [bx],al", {0x88, 0x07}, 0},
    {"mov word [bx],imm", {0xC7, 0x07, 0x34, 0x12}, 0},
    {"add [bx],al", {0x00, 0x07}, 0},
    {"add [bx],ax", {0x01, 0x07}, 0},
    {"add byte [bx],5", {0x80, 0x07, 0x05}, 0},
    {"add word [bx],1", {0x83, 0x07, 0x01}, 0},
    {"inc byte [bx]", {0xFE, 0x07}, 0},
    {"inc word [bx]", {0xFF, 0x07}, 0},
    {"not byte [bx]", {0xF6, 0x17}, 0},
    {"shl byte [bx],1", {0xD0, 0x27}, 0},
    {"xchg [bx],al", {0x86, 0x07}, 0},
    {"btc [bx],ax", {0x0F, 0xBB, 0x07}, 0},
    {"sete [bx]", {0x0F, 0x94, 0x07}, 0},
    {"push ax; pop word [bx]", {0x50, 0x8F, 0x07}, 1},
    {"stosb", {0xAA}, 0},
    {"stosw", {0xAB}, 0},
    {"movsb", {0xA4}, 0},
    {"mov cx,4; rep stosb", {0xB9, 0x04, 0x00, 0xF3, 0xAA}, 3},
    {"mov cx,4; rep stosw", {0xB9, 0x04, 0x00, 0xF3, 0xAB}, 3},
    {"mov cx,4; rep movsw", {0xB9, 0x04, 0x00, 0xF3, 0xA5}, 3},
};

const struct Refusing {
    const char* what;
    uint16_t selector;
} kRefusing[] = {
    {"read-only data", kReadOnly},
    {"read-only expand-down data", kReadOnlyDown},
    {"readable code", kReadableCode},
    {"flat read-only data", kFlatReadOnly},
};

enum class Path { kCached, kUncached, kChecked, kPentium, kFull486, kBus386 };

const struct PathCase {
    const char* what;
    Path path;
} kPaths[] = {
    {"run loop with the decoded-instruction cache", Path::kCached},
    {"run loop without the cache", Path::kUncached},
    {"checked path (a data breakpoint elsewhere)", Path::kChecked},
    {"Pentium loop", Path::kPentium},
    {"486 loop with bus timing", Path::kFull486},
    {"386 bus loop", Path::kBus386},
};

// Runs until the guest halts (or a generous bound of slices).
void RunToHalt(InterpMachine& m) {
    for (int i = 0; i < 200 && !m.cpu.halted && !m.cpu.shutdown; ++i) {
        StepResult r;
        m.context.start_cycles = 0;
        m.cpu.Run(r, 5000, &m.context, false);
    }
}

TEST(WriteRights, RefusedWritesFaultWithNothingWritten) {
    std::vector<uint8_t> kinds = TestPageKinds();
    for (const PathCase& path : kPaths) {
        for (const Refusing& seg : kRefusing) {
            for (const WriteForm& form : kWriteForms) {
                SCOPED_TRACE(testing::Message() << form.what << " through " << seg.what << ", " << path.what);
                const Timing timing = path.path == Path::kPentium   ? Timing::kPentium
                                      : path.path == Path::kFull486 ? Timing::kFull486
                                      : path.path == Path::kBus386  ? Timing::kBus386
                                                                    : Timing::kBasic;
                InterpMachine m(FamilyOf(timing));
                CpuTiming t;
                ApplyTiming(m, t, timing, kinds);
                Build(m, form.body, seg.selector);
                Cpu& c = m.cpu;
                if (path.path == Path::kUncached) c.decode_cache_off = 1;
                if (path.path == Path::kChecked) {
                    // A one-byte write breakpoint far from the data.
                    c.dr[0] = 0x7FF00;
                    c.dr[7] = 0x00010001;
                }
                RunToHalt(m);
                const Outcome o = Read(m);
                EXPECT_EQ(o.vector, 13);
                EXPECT_EQ(o.error_code, 0);
                EXPECT_EQ(o.ip, kLoop + form.fault_at);
                const uint8_t* probe = m.Ram() + BaseOf(seg.selector) + kProbeOffset;
                EXPECT_FALSE(Changed(probe)) << "the refused write landed";
                EXPECT_TRUE(Changed(m.Ram() + kDataBase + kWarmOffset)) << "the warm-up wrote";
                EXPECT_EQ(c.regs[3] & 0xFFFF, kProbeOffset);
                EXPECT_EQ(c.regs[7] & 0xFFFF, kProbeOffset);
                EXPECT_EQ(c.seg[SEG_DS].selector, seg.selector);
            }
        }
    }
}

// The same program with a writable selector in place of the refusing one
// writes at the probe: the fixture itself reaches the write.
TEST(WriteRights, AWritableSegmentTakesTheSameWrites) {
    for (const WriteForm& form : kWriteForms) {
        SCOPED_TRACE(form.what);
        InterpMachine m(4);
        Build(m, form.body, kWritableToo, 3);
        Cpu& c = m.cpu;
        bool reached = false;
        for (int i = 0; i < 500 && !reached; ++i) {
            reached = c.seg[SEG_DS].selector == kWritableToo && c.eip == uint32_t(kLoop + form.fault_at);
            ASSERT_TRUE(m.Step());
        }
        ASSERT_TRUE(reached);
        EXPECT_TRUE(Changed(m.Ram() + kDataBase + kProbeOffset));
    }
}

}  // namespace
