// Runs of PUSHes and POPs of registers in a loop, compiled and interpreted
// (dynarec_twin.h) in real-mode, flat and paged 32-bit code, on every run
// loop, in slices of 1-6 cycles and of up to 300: the stack wrapping at
// 64 KiB in the middle of a run, a run across a page's end (its slots
// aligned and one across the end), a stack on a ROM page and on the video
// page, slots over the loop's own bytes, and in paged code a page fault in
// the middle of a run. The ways out of a fully timed 486 run that such
// pushes take (refused before the push, a store into the block's bytes
// after it) lie apart from the run's way on; each must leave the cycles,
// SP and the slice's count exactly as the interpreter does.

#include <gtest/gtest.h>

#include <functional>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// top: push ax ; push cx ; push dx ; push si ; add di,ax ; pop si ; pop dx ;
// pop cx ; pop ax ; add di,cx ; dec bx ; jnz top ; hlt (in 32-bit code the
// same bytes push and pop the dword registers).
const Bytes kLoop = {0x50, 0x51, 0x52, 0x56, 0x01, 0xC7, 0x5E, 0x5A, 0x59, 0x58, 0x01, 0xCF, 0x4B, 0x75, 0xF1, 0xF4};

uint32_t Little(const Bytes& b, size_t at, unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}

struct StackCase {
    const char* what;
    uint32_t top16, top32;  // the stack's linear top before the first push
    uint32_t page = 0;      // a page made another kind, with `kind`
    uint8_t kind = PAGE_KIND_DRAM;
    bool own_bytes = false;  // the slots lie over the loop's first bytes
    bool plain = true;       // a fully timed run is expected to be made
};

void Set(Twin& t, const StackCase& s, bool is32) {
    const uint32_t top = t.CodeAddress();
    t.Each([&](InterpMachine& m) {
        Cpu& c = m.cpu;
        c.regs[3] = 200;
        c.regs[7] = 0;
        if (s.own_bytes) {
            // The pushed registers hold the very bytes their slots cover:
            // every pass writes the loop's first bytes unchanged.
            const unsigned w = is32 ? 4 : 2;
            if (!is32) c.LoadRealModeSegment(SEG_SS, c.seg[SEG_CS].selector);
            c.regs[4] = top + 4 * w - c.seg[SEG_SS].base;
            c.regs[6] = Little(kLoop, 0, w);
            c.regs[2] = Little(kLoop, w, w);
            c.regs[1] = Little(kLoop, 2 * w, w);
            c.regs[0] = Little(kLoop, 3 * w, w);
            return;
        }
        if (is32) {
            c.regs[4] = s.top32;
        } else {
            c.LoadRealModeSegment(SEG_SS, uint16_t((s.top16 & ~0xFFFFu) >> 4));
            c.regs[4] = s.top16 & 0xFFFF;
        }
    });
    t.Place(kLoop);
    if (s.page) MapPageKind(t, s.page, s.kind);
}

void RunCase(const StackCase& s, Mode mode) {
    const bool is32 = Is32(mode);
    for (const Timing timing : kTimings) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message()
                         << s.what << ", mode " << int(mode) << ", loop " << int(timing) << ", slices up to " << slice);
            Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.a.cpu.dynarec->compile_threshold = 3;
            if (mode == Mode::kPaged32) t.Each([](InterpMachine& m) { InstallFaultHandler(m); });
            Set(t, s, is32);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            RunLoopToItsHalt(t, slice, false, 0);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            EXPECT_EQ(t.b.cpu.regs[3] & 0xFFFF, 0u) << "every pass ran";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, s.plain ? 600u : 0u) << "the loop ran compiled";
            if (timing == Timing::kFull486Cached && s.plain) {
                EXPECT_GT(t.a.cpu.dynarec->timed_runs_compiled, 0u) << "no timed run was made";
            }
        }
    }
}

}  // namespace

TEST(DynarecPushRuns, RunsOfPushesAndPopsMatchTheInterpreter) {
    // In these machines the plain RAM runs up to the video page at 40000h.
    const StackCase cases[] = {
        {"the stack wrapping at 64 KiB in the middle of a run", 0x30004, 0x30004},
        {"a run across a page's end", 0x31004, 0x31008},
        {"a run with a slot across a page's end", 0x31005, 0x31006, 0, PAGE_KIND_DRAM, false, false},
        {"the stack on a ROM page", 0x3D100, 0x3D100, 0x3D, PAGE_KIND_ROM, false, false},
        {"the stack on the video page", 0x40100, 0x40100, 0x40, PAGE_KIND_VIDEO, false, false},
        {"slots over the loop's own bytes", 0, 0, 0, PAGE_KIND_DRAM, true, false},
    };
    for (const StackCase& s : cases)
        for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            RunCase(s, mode);
            if (HasFatalFailure()) return;
        }
}

// Paged, each pass of a loop pops two items more than it pushes, walking
// the stack up onto a page that is not present: on the 16th pass the run's
// third POP reads it. The block leaves before that pop with the two before
// it done and charged, and the interpreter raises #PF, whose handler halts
// with CR2 at that page. (Pops, as a push's fault would push its frame onto
// the missing page.)
TEST(DynarecPushRuns, APageFaultInTheMiddleOfARunMatchesTheInterpreter) {
    // top: pop esi ; pop edx ; pop ecx ; pop eax ; add edi,eax ; push eax ;
    // push ecx ; dec ebx ; jnz top ; hlt
    const Bytes loop = {0x5E, 0x5A, 0x59, 0x58, 0x01, 0xC7, 0x50, 0x51, 0x4B, 0x75, 0xF5, 0xF4};
    for (const Timing timing : kTimings) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice);
            Twin t(Mode::kPaged32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) {
                m.cpu.regs[3] = 100;
                m.cpu.regs[4] = 0x6DF80;
            });
            const uint32_t start = t.CodeAddress();
            RunPlacedProgramToItsHalt(t, Mode::kPaged32, loop, start, start + uint32_t(loop.size()) - 1, slice, false,
                                      true, 0);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            EXPECT_EQ(t.b.cpu.regs[3], 85u) << "the 16th pass faulted";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 20u) << "the loop ran compiled";
        }
    }
}
