// An access a block charges in its own code outside a fully timed run (a
// string element, a form no run takes) is priced by the DRAM's waits
// without a look at its page's kind while it lies below the end of the
// plain RAM; at or above it the lookup prices it by its page's kind. Each
// loop walks a string pointer a byte or a word a pass from the last plain
// page onto the video page that ends it (page 40h in these machines), its
// code below the end (the code's kind then known too), above the video
// page, or with an instruction across a page end of either.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

struct StringBody {
    const char* what;
    Bytes body16, body32;  // the walking pointer: SI or DI (ESI, EDI)
    bool walks_di;
    bool two_pages;  // two accesses of one instruction: their pages are looked up
};

const StringBody kStringBodies[] = {
    {"a LODSB walk", {0xAC, 0x01, 0xC2}, {0xAC, 0x01, 0xC2}, false, false},  // lodsb; add dx,ax
    {"a STOSB walk", {0xAA, 0x31, 0xD0}, {0xAA, 0x31, 0xD0}, true, false},   // stosb; xor ax,dx
    // movsw; sub si,1 (the source walks a byte a pass, misaligned every
    // other pass, split by the page's end once; the destination in plain RAM)
    {"a MOVSW walk", {0xA5, 0x83, 0xEE, 0x01}, {0xA5, 0x83, 0xEE, 0x01}, false, true},
    // mov al,[di]; stosb (a read beside the element, the same byte)
    {"a read and a STOSB of the same byte", {0x8A, 0x05, 0xAA}, {0x8A, 0x07, 0xAA}, true, false},
};

struct Placement {
    const char* what;
    uint32_t linear;  // 0: the twin's own place
};

// Below the plain RAM's end (3Dxxxh) or above the video page (5xxxxh),
// whole or with the page's end a few bytes into the loop.
const Placement kPlacements[] = {
    {"code in plain RAM", 0},
    {"code above the video page", 0x50100},
    {"code across a page end in plain RAM", 0x3E000 - 5},
    {"code across a page end above the video page", 0x51000 - 6},
};

// The code at the placement's address (in real mode through a code
// segment at its 64 KiB), the walking pointer 80h bytes below the video
// page at 40000h and the other one at 3C800h, on a page of its own (DS and
// ES at 3C000h in real mode), the direction up.
void Set(Twin& t, const Bytes& code, const StringBody& body, const Placement& at) {
    if (at.linear) {
        t.Each([&](InterpMachine& m) {
            if (t.mode == Mode::kReal) m.cpu.LoadRealModeSegment(SEG_CS, uint16_t((at.linear & ~0xFFFFu) >> 4));
            m.cpu.eip = at.linear - m.cpu.seg[SEG_CS].base;
            m.cpu.fetch.length = 0;
        });
    }
    t.Place(code);
    MapPageKind(t, 0x40, PAGE_KIND_VIDEO);
    t.Each([&](InterpMachine& m) {
        Cpu& c = m.cpu;
        c.eflags &= ~EFLAGS_DF;
        const bool wide = Is32(t.mode);
        if (!wide) {
            c.LoadRealModeSegment(SEG_DS, 0x3C00);
            c.LoadRealModeSegment(SEG_ES, 0x3C00);
        }
        const uint32_t walk = wide ? 0x3FF80 : 0x3F80, beside = wide ? 0x3C800 : 0x0800;
        c.regs[6] = body.walks_di ? beside : walk;
        c.regs[7] = body.walks_di ? walk : beside;
    });
}

TEST(DynarecPlainRamCharges, StringWalksOffThePlainRamMatchTheInterpreter) {
    const Mode modes[] = {Mode::kReal, Mode::kFlat32, Mode::kPaged32};
    for (const StringBody& body : kStringBodies) {
        for (const Mode mode : modes) {
            for (const Placement& at : kPlacements) {
                const bool wide = Is32(mode);
                const Bytes code = CountedLoopOf(wide ? body.body32 : body.body16, 300, false, wide);
                RunOn486Loops(
                    std::string(body.what) + ", " + at.what + ", mode " + std::to_string(int(mode)), mode,
                    [&](Twin& t) { Set(t, code, body, at); },
                    [&](Twin& t, Timing timing) {
                        EXPECT_TRUE(t.b.cpu.halted) << "the walk ran to its end";
                        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
                        if (timing == Timing::kFull486Cached && mode != Mode::kPaged32 && !body.two_pages) {
                            EXPECT_GT(t.a.cpu.dynarec->plain_blocks, 0u) << "no charge timed plain RAM by its kind";
                        }
                    });
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Between rounds of slices the last plain page (the walk's) turns into
// video memory and back, or the plain page the code lies on does: blocks
// whose charges took their pages for DRAM must not outlive the end they
// were made for. Code above the video page lies past that end, its pages'
// kinds read as it runs: there its page turns into ROM and back, or the
// page after it, where the instruction after the string element begins.
TEST(DynarecPlainRamCharges, ThePlainRamsEndMovingUnderChargedBlocksMatchesTheInterpreter) {
    struct Move {
        const char* what;
        uint32_t page;
        uint8_t other_kind;
        uint32_t code16, code32;
    };
    const Move moves[] = {
        {"the walk's plain page made video memory in turn", 0x3F, PAGE_KIND_VIDEO, 0x3D100, 0x3D100},
        {"the code's page made video memory in turn", 0x3D, PAGE_KIND_VIDEO, 0x3D100, 0x3D100},
        {"the video page made plain RAM in turn", 0x40, PAGE_KIND_DRAM, 0x3D100, 0x3D100},
        {"the code's page above the video page made ROM in turn", 0x50, PAGE_KIND_ROM, 0x50100, 0x50100},
        // (the element the last byte of page 50h)
        {"the page after the string element made ROM in turn", 0x51, PAGE_KIND_ROM, 0x51000 - 4, 0x51000 - 6},
    };
    for (const Move& move : moves) {
        for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
            for (const StringBody& body : {kStringBodies[0], kStringBodies[1]}) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << move.what << ", " << body.what << ", mode " << int(mode)
                                                    << ", slices up to " << slice << " cycles");
                    const bool wide = Is32(mode);
                    const Bytes code = CountedLoopOf(wide ? body.body32 : body.body16, 300, false, wide);
                    Twin t(mode, 4, Timing::kFull486Cached);
                    Set(t, code, body, {"", wide ? move.code32 : move.code16});
                    RunTurningAPageKind(t, move.page, move.other_kind, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted) << "the walk ran to its end";
                }
            }
        }
    }
}

}  // namespace
