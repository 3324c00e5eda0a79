// With paging off the 486's fully timed runs of register forms, and the
// charges of the forms around them, take code below the end of the plain
// RAM for DRAM without reading its page's kind; at or above that end the
// kind is read as the code runs. The loops here touch no memory, so only
// the code's own pages decide: code in plain RAM, on the page that ends it
// turned non-DRAM from the start, above the video page on ROM, or across a
// page end of either, and pages whose kind changes between slices under
// the blocks made for the other kind (which must not keep charging by it).
// The high memory area's plain pages (1 MiB up to 1 MiB + 64 KiB, reached
// from real mode through CS FFFFh) are taken for DRAM alike: code there, at
// on its last page, and on a ROM or video page of the area, which ends its
// plain pages.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

struct RegisterBody {
    const char* what;
    Bytes body;  // the same bytes in 16-bit and 32-bit code
};

const RegisterBody kBodies[] = {
    // add ax,bx ; rol ax,5 ; xor dx,ax ; inc si
    {"a run of register forms", {0x01, 0xD8, 0xC1, 0xC0, 0x05, 0x31, 0xC2, 0x46}},
    // add ax,bx ; test al,1 ; jz +1 ; inc dx ; ror bx,3
    {"register forms around a jump in the loop", {0x01, 0xD8, 0xA8, 0x01, 0x74, 0x01, 0x42, 0xC1, 0xCB, 0x03}},
};

// The code's linear address; page_kind: the kind its page (or the page a
// few bytes in, where the loop crosses a page end) has from the start.
struct Placement {
    const char* what;
    uint32_t linear;
    uint32_t page;
    uint8_t page_kind;
};

// In these machines the plain RAM runs up to the video page at 40000h.
const Placement kPlacements[] = {
    {"code in plain RAM", 0x3D100, 0x3D, PAGE_KIND_DRAM},
    {"code across a page end in plain RAM", 0x3E000 - 5, 0x3E, PAGE_KIND_DRAM},
    // Plain RAM then ends at the code's page: its first page past the end.
    {"code on a ROM page inside the conventional memory", 0x3D100, 0x3D, PAGE_KIND_ROM},
    {"code running from plain RAM onto a ROM page", 0x3D000 - 5, 0x3D, PAGE_KIND_ROM},
    {"code on ROM above the video page", 0x50100, 0x50, PAGE_KIND_ROM},
    {"code across a page end above the video page onto ROM", 0x51000 - 6, 0x51, PAGE_KIND_ROM},
    {"code in the high memory area", 0x100100, 0x100, PAGE_KIND_DRAM},
    {"code across a page end in the high memory area", 0x103000 - 5, 0x103, PAGE_KIND_DRAM},
    // The last page before the code's is not plain: the area's plain pages
    // end below the code.
    {"code above a ROM page of the high memory area", 0x102100, 0x101, PAGE_KIND_ROM},
    {"code on a ROM page of the high memory area", 0x101100, 0x101, PAGE_KIND_ROM},
    {"code running onto a video page of the high memory area", 0x101000 - 5, 0x101, PAGE_KIND_VIDEO},
    {"code on the high memory area's first page made ROM", 0x100100, 0x100, PAGE_KIND_ROM},
    {"code on the high memory area's last page", 0x10FF00, 0x10F, PAGE_KIND_DRAM},
};

// Where real-mode code at `linear` starts its segment.
uint16_t RealCodeSegment(uint32_t linear) { return linear >= 0x100000 ? 0xFFFF : uint16_t((linear & ~0xFFFFu) >> 4); }

void Set(Twin& t, const Bytes& code, const Placement& at) {
    t.Each([&](InterpMachine& m) {
        if (t.mode == Mode::kReal) m.cpu.LoadRealModeSegment(SEG_CS, RealCodeSegment(at.linear));
        m.cpu.eip = at.linear - m.cpu.seg[SEG_CS].base;
        m.cpu.fetch.length = 0;
        m.cpu.regs[3] = 0x2345;
    });
    t.Place(code);
    MapPageKind(t, 0x40, PAGE_KIND_VIDEO);
    if (at.page_kind != PAGE_KIND_DRAM) MapPageKind(t, at.page, at.page_kind);
}

TEST(DynarecPlainCode, RegisterLoopsOnEachKindOfCodePageMatchTheInterpreter) {
    for (const RegisterBody& body : kBodies) {
        for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            for (const Placement& at : kPlacements) {
                const Bytes code = CountedLoopOf(body.body, 400, false, Is32(mode));
                RunOn486Loops(
                    std::string(body.what) + ", " + at.what + ", mode " + std::to_string(int(mode)), mode,
                    [&](Twin& t) { Set(t, code, at); },
                    [&](Twin& t, Timing timing) {
                        EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
                        if (timing == Timing::kFull486Cached && at.page_kind == PAGE_KIND_DRAM) {
                            EXPECT_GT(t.a.cpu.dynarec->timed_runs_compiled, 0u) << "no timed run was made";
                        }
                        // Code on the high memory area's plain pages alone,
                        // with paging off: the cached loop's runs take it for
                        // plain RAM.
                        if (timing == Timing::kFull486Cached && at.page >= 0x100 && at.page_kind == PAGE_KIND_DRAM &&
                            mode != Mode::kPaged32) {
                            EXPECT_GT(t.a.cpu.dynarec->plain_blocks, 0u) << "its code was not timed as DRAM";
                        }
                    });
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Between rounds of slices a page of the code turns into another kind and
// back. The blocks touch no memory: only their code's kind ties them to the
// end of the plain RAM they were made with, through a run's start or
// through each form's own charge.
TEST(DynarecPlainCode, TheCodesPageKindChangingUnderRunningBlocksMatchesTheInterpreter) {
    struct Move {
        const char* what;
        Placement at;
        uint8_t other_kind;
    };
    const Move moves[] = {
        {"the code's plain page made ROM in turn", kPlacements[0], PAGE_KIND_ROM},
        {"the code's plain page made video memory in turn", kPlacements[0], PAGE_KIND_VIDEO},
        {"the plain page the loop runs on to made ROM in turn", kPlacements[1], PAGE_KIND_ROM},
        {"a plain page below the code's made ROM in turn", {"", 0x3D100, 0x3C, PAGE_KIND_DRAM}, PAGE_KIND_ROM},
        {"the code's ROM page inside the conventional memory made plain RAM in turn", kPlacements[2], PAGE_KIND_DRAM},
        {"the code's ROM page above the video page made plain RAM in turn", kPlacements[4], PAGE_KIND_DRAM},
        {"the code's page in the high memory area made ROM in turn", kPlacements[6], PAGE_KIND_ROM},
        {"the high memory area's page the loop runs on to made video memory in turn", kPlacements[7], PAGE_KIND_VIDEO},
        {"the high memory area's first page made ROM in turn under code above it",
         {"", 0x102100, 0x100, PAGE_KIND_DRAM},
         PAGE_KIND_ROM},
        {"the code's ROM page in the high memory area made plain RAM in turn", kPlacements[9], PAGE_KIND_DRAM},
    };
    for (const Move& move : moves) {
        for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
            for (const Timing timing : {Timing::kFull486, Timing::kFull486Cached}) {
                // (Without runs each form is charged by itself, its code's
                // kind found by its own charge.)
                for (const bool runs : {true, false}) {
                    for (const uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << move.what << ", mode " << int(mode) << ", loop " << int(timing)
                                     << (runs ? "" : ", no runs") << ", slices up to " << slice << " cycles");
                        Twin t(mode, 4, timing);
                        t.a.cpu.dynarec->timed_runs = runs;
                        Set(t, CountedLoopOf(kBodies[0].body, 400, false, Is32(mode)), move.at);
                        RunTurningAPageKind(t, move.at.page, move.other_kind, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                    }
                }
            }
        }
    }
}

}  // namespace

// Between rounds of slices the gate A20 closes and opens under a loop in
// the high memory area: closed, the area's pages are the conventional
// memory's first ones, whose bytes (the same loop, its count register
// apart) and kinds the code then runs from.
TEST(DynarecPlainCode, TheGateA20TurningUnderCodeInTheHighMemoryAreaMatchesTheInterpreter) {
    const Placement at = kPlacements[6];
    for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice << " cycles");
            Twin t(Mode::kReal, 4, timing);
            Set(t, CountedLoopOf(kBodies[0].body, 400, false), at);
            t.Place(CountedLoopOf(kBodies[0].body, 300, false), at.linear - 0x100000);
            for (int round = 0; round < 400 && !(t.a.cpu.halted && t.b.cpu.halted); ++round) {
                t.RunAndCompare(slice == 6 ? 30 : 2, slice);
                ASSERT_FALSE(HasFatalFailure());
                t.Each([&](InterpMachine& m) {
                    m.bus.SetA20(round & 1);
                    m.cpu.SyncMemoryMap();
                });
            }
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
        }
    }
}
