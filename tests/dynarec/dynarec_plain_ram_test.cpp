// A fully timed run takes the waits of an access below the end of the
// plain RAM the blocks read directly (the pages from 0 whose kind is
// DRAM) without looking its page's kind up; at or above it the lookup
// prices the access by its page's kind. Each loop walks its pointer a byte
// a pass from the last plain page onto the video page that ends it (page
// 40h in these machines), so the same access runs on both ways, its words
// misaligned every other pass and split by the page's end once; the kinds
// may also change under the running blocks.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

struct PlainBody {
    const char* what;
    Bytes body16, body32;  // BX in 16-bit code, EDI in 32-bit code
};

const PlainBody kPlainBodies[] = {
    {"two word reads",
     {0x8B, 0x07, 0x03, 0x57, 0x02, 0x31, 0xC6, 0x43},   // mov ax,[bx]; add dx,[bx+2]; xor si,ax; inc bx
     {0x8B, 0x07, 0x03, 0x57, 0x02, 0x31, 0xC6, 0x47}},  // (32-bit: [edi], [edi+2], inc edi)
    {"a word store and a byte read of it",
     {0x89, 0x77, 0x01, 0x8A, 0x47, 0x02, 0x01, 0xC6, 0x43},   // mov [bx+1],si; mov al,[bx+2]; add si,ax; inc bx
     {0x89, 0x77, 0x01, 0x8A, 0x47, 0x02, 0x01, 0xC6, 0x47}},  // (32-bit: [edi+1], [edi+2], inc edi)
    {"a push and a pop around a read",
     {0x50, 0x8B, 0x07, 0x01, 0xC6, 0x58, 0x43},   // push ax; mov ax,[bx]; add si,ax; pop ax; inc bx
     {0x50, 0x8B, 0x07, 0x01, 0xC6, 0x58, 0x47}},  // (32-bit: push eax, [edi], inc edi)
};

struct PlainMode {
    const char* what;
    Mode mode;
};

const PlainMode kPlainModes[] = {
    {"real mode", Mode::kReal},
    {"flat 32-bit", Mode::kFlat32},
    {"paged 32-bit", Mode::kPaged32},
};

// The pointer 80h bytes below the video page at 40000h (DS at 3F000h in
// real mode).
void PointBelowTheVideoPage(InterpMachine& m, Mode mode) {
    if (mode == Mode::kReal) {
        m.cpu.seg[SEG_DS].selector = 0x3F00;
        m.cpu.seg[SEG_DS].base = 0x3F000;
        m.cpu.regs[3] = 0x0F80;
    } else {
        m.cpu.regs[7] = 0x3FF80;
    }
}

void ExpectWalkedCompiled(Twin& t, Timing timing) {
    EXPECT_TRUE(t.b.cpu.halted) << "the walk ran to its end";
    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
    if (timing == Timing::kFull486Cached) {
        EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "no access was charged in a run";
        if (t.mode != Mode::kPaged32) {
            EXPECT_GT(t.a.cpu.dynarec->plain_blocks, 0u) << "no run timed plain RAM by its kind";
        }
    }
}

TEST(DynarecPlainRam, AccessesWalkingOffThePlainRamMatchTheInterpreter) {
    for (const PlainBody& body : kPlainBodies) {
        for (const PlainMode& c : kPlainModes) {
            const bool wide = Is32(c.mode);
            const Bytes code = CountedLoopOf(wide ? body.body32 : body.body16, 300, false, wide);
            RunOn486Loops(
                std::string(body.what) + ", " + c.what, c.mode,
                [&](Twin& t) {
                    t.Place(code);
                    MapPageKind(t, 0x40, PAGE_KIND_VIDEO);
                    t.Each([&](InterpMachine& m) { PointBelowTheVideoPage(m, c.mode); });
                },
                ExpectWalkedCompiled);
            if (HasFatalFailure()) return;
        }
    }
}

// Between rounds of slices the last plain page turns into video memory and
// back, or the video page into plain RAM and back: the end of the plain RAM
// moves under blocks made for the other end, which must not keep timing by
// it.
TEST(DynarecPlainRam, ThePlainRamsEndMovingUnderRunningBlocksMatchesTheInterpreter) {
    struct Move {
        const char* what;
        uint32_t page;
        uint8_t other_kind;
    };
    const Move moves[] = {
        {"the last plain page made video memory in turn", 0x3F, PAGE_KIND_VIDEO},
        {"the video page made plain RAM in turn", 0x40, PAGE_KIND_DRAM},
    };
    for (const Move& move : moves) {
        for (const PlainMode& c : {kPlainModes[0], kPlainModes[1]}) {
            for (const Timing timing : {Timing::kFull486, Timing::kFull486Cached}) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << move.what << ", " << c.what << ", loop " << int(timing)
                                                    << ", slices up to " << slice << " cycles");
                    const bool wide = Is32(c.mode);
                    const Bytes code =
                        CountedLoopOf(wide ? kPlainBodies[0].body32 : kPlainBodies[0].body16, 300, false, wide);
                    Twin t(c.mode, 4, timing);
                    t.Place(code);
                    MapPageKind(t, 0x40, PAGE_KIND_VIDEO);
                    t.Each([&](InterpMachine& m) { PointBelowTheVideoPage(m, c.mode); });
                    RunTurningAPageKind(t, move.page, move.other_kind, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted) << "the walk ran to its end";
                    if (timing == Timing::kFull486Cached) {
                        EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "no access was charged in a run";
                    }
                }
            }
        }
    }
}

// A store before a run's last member into the loop's own bytes (the same
// byte again each pass: mov [bp],dl onto the INC) leaves after its charge
// while the run holds the wait total; a read of plain RAM beside it.
TEST(DynarecPlainRam, StoresIntoTheLoopsOwnBytesLeaveWithTheWaitTotalStored) {
    for (const PlainMode& c : {kPlainModes[0], kPlainModes[1]}) {
        const bool wide = Is32(c.mode);
        // mov [bp+0],dl; mov ax,[bx]; add si,ax; inc bx (32-bit: [ebp+0], [edi], inc edi)
        const Bytes body = wide ? Bytes{0x88, 0x55, 0x00, 0x8B, 0x07, 0x01, 0xC6, 0x47}
                                : Bytes{0x88, 0x56, 0x00, 0x8B, 0x07, 0x01, 0xC6, 0x43};
        const Bytes code = CountedLoopOf(body, 200, false, wide);
        const uint32_t inc_at = (wide ? 5 : 3) + 7;
        RunOn486Loops(
            std::string("a store onto the loop's INC, ") + c.what, c.mode,
            [&](Twin& t) {
                t.Place(code);
                const uint32_t target = t.CodeAddress() + inc_at;
                t.Each([&](InterpMachine& m) {
                    PointBelowTheVideoPage(m, c.mode);
                    if (!wide) m.cpu.LoadRealModeSegment(SEG_SS, m.cpu.seg[SEG_CS].selector);
                    m.cpu.regs[2] = code[inc_at];
                    m.cpu.regs[5] = target - m.cpu.seg[SEG_SS].base;
                });
                ASSERT_LT(t.a.cpu.regs[5], wide ? 0xFFFFFFFFu : 0x10000u) << "the code lies in SS";
            },
            [&](Twin& t, Timing) {
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
            });
        if (HasFatalFailure()) return;
    }
}

}  // namespace
