// A block made while a data segment's base is 0 in protected mode reaches
// memory through that segment without adding the base, and is entered only
// while the base stays 0; an ALU form with an immediate leaves its flags to
// the exits keeping only its register operand (the exits take the
// immediate from the code). Each case walks reads, writes and the stack
// through DS, ES and SS while the bases change between rounds of slices,
// the flags of every such form still owed at the accesses after it, and
// compares the compiled machine with the interpreter after every slice.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// One pass, 32-bit: every ALU form with an immediate is followed by an
// access that may leave the block before the next flag writer; CMP's CF
// outlives DEC and the jump back, to the next pass's first read.
const Bytes kBody32 = {
    0x8B, 0x06,                          // mov eax,[esi]
    0x35, 0x34, 0x92, 0x00, 0x80,        // xor eax,80009234h
    0x01, 0xC3,                          // add ebx,eax
    0x26, 0x89, 0x1F,                    // mov [es:edi],ebx
    0x83, 0xC6, 0x04,                    // add esi,4
    0x53,                                // push ebx
    0x5A,                                // pop edx
    0x81, 0xE2, 0xFC, 0x00, 0x00, 0x00,  // and edx,0FCh
    0x8B, 0x04, 0x16,                    // mov eax,[esi+edx]
    0x45,                                // inc ebp
    0x8B, 0x5E, 0xFC,                    // mov ebx,[esi-4]
    0x83, 0xC7, 0x08,                    // add edi,8
    0x81, 0xED, 0x01, 0x80, 0x00, 0x00,  // sub ebp,8001h
    0x83, 0xF9, 0x05,                    // cmp ecx,5
    0x8B, 0x16,                          // mov edx,[esi]
};

// The same in 16-bit code, with word immediates of the top bit set.
const Bytes kBody16 = {
    0x8B, 0x04,              // mov ax,[si]
    0x35, 0x34, 0x92,        // xor ax,9234h
    0x01, 0xC3,              // add bx,ax
    0x26, 0x89, 0x1D,        // mov [es:di],bx
    0x83, 0xC6, 0x02,        // add si,2
    0x53,                    // push bx
    0x5A,                    // pop dx
    0x81, 0xE2, 0xFF, 0x8F,  // and dx,8FFFh
    0x81, 0xED, 0x01, 0x80,  // sub bp,8001h
    0x8B, 0x1C,              // mov bx,[si]
    0x45,                    // inc bp
    0x8B, 0x5C, 0xFE,        // mov bx,[si-2]
    0x83, 0xC7, 0x04,        // add di,4
    0x83, 0xF9, 0x05,        // cmp cx,5
    0x8B, 0x14,              // mov dx,[si]
};

struct Case {
    const char* what;
    Mode mode;
    uint32_t esi, edi;
    uint32_t absent_page;  // paged: a page whose reads fault (0: none)
};

const Case kCases[] = {
    {"flat, low RAM", Mode::kFlat32, 0x30000, 0x40000, 0},
    {"flat, reads across the direct limit onto the video page", Mode::kFlat32, 0x9FEF0, 0x40000, 0},
    {"flat, misaligned across page ends", Mode::kFlat32, 0x30FF2, 0x40FFE, 0},
    {"flat, stores into the code's own page", Mode::kFlat32, 0x30000, 0x20800, 0},
    {"paged", Mode::kPaged32, 0x30000, 0x40000, 0},
    {"paged, a page fault mid-run", Mode::kPaged32, 0x30C00, 0x40000, 0x31000},
    {"16-bit protected mode", Mode::kProtected16, 0x200, 0x300, 0},
    {"real mode", Mode::kReal, 0x200, 0x300, 0},
};

// Round r's base of DS, ES and SS: 0 or 1000h, a bit of r each (real mode:
// the segment's selector 2000h or 2100h, as a load sets it).
void SetBases(InterpMachine& m, Mode mode, int round) {
    const int segments[3] = {SEG_DS, SEG_ES, SEG_SS};
    for (int k = 0; k < 3; ++k) {
        const bool moved = (round >> k) & 1;
        Cpu& c = m.cpu;
        if (mode == Mode::kReal) {
            c.LoadRealModeSegment(segments[k], uint16_t(moved ? 0x2100 : 0x2000));
            continue;
        }
        c.seg[segments[k]].base = moved ? 0x1000 : 0;
        c.UpdateSegmentAccess(segments[k]);
    }
}

void RunBases(const Case& k, Timing timing, uint32_t slice, bool low_ram) {
    const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
    Twin t(k.mode, family, timing, low_ram);
    const bool is32 = Is32(k.mode);
    t.Each([&](InterpMachine& m) {
        Cpu& c = m.cpu;
        if (k.absent_page) {
            InstallFaultHandler(m);
            const uint32_t none = 0;
            std::memcpy(m.Ram() + 0x181000 + (k.absent_page >> 12) * 4, &none, 4);
            c.FlushTlb();
        }
        c.regs[1] = 300;
        c.regs[6] = k.esi;
        c.regs[7] = k.edi;
        SetBases(m, k.mode, 0);
    });
    Bytes code = is32 ? kBody32 : kBody16;
    // dec (e)cx ; jnz body ; hlt
    code.insert(code.end(), {0x49, 0x75, uint8_t(-int(code.size() + 3)), 0xF4});
    t.Place(code);
    const Dynarec& d = *t.a.cpu.dynarec;
    // Whether a block made while the bases were all 0 took DS's for granted
    // (its entries test it), seen before they first change.
    bool based = false;
    RunChangingBetweenRounds(t, slice, false, 0, [&](int round) {
        if (round == 3)
            for (uint32_t i = 0; i < d.block_count; ++i)
                based = based || (d.blocks[i].status == Dynarec::kCompiled &&
                                  (d.blocks[i].segment_needs & (uint64_t(Cpu::kBasedSegment) << (8 * SEG_DS))));
        // Four rounds at each setting: blocks made at one are entered again.
        t.Each([&](InterpMachine& m) { SetBases(m, k.mode, round / 4); });
    });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_TRUE(t.b.cpu.halted) << t.Dump(t.b.cpu);
    if (k.absent_page)
        EXPECT_EQ(t.b.cpu.cr2 & ~0xFFFu, k.absent_page) << "the walk faulted on the absent page";
    else
        EXPECT_GT(d.block_instructions - d.interpreted_instructions, 300u) << "the passes ran compiled";
    if (k.mode == Mode::kReal) return;
    EXPECT_TRUE(based) << "no block took DS's base of 0 for granted";
}

TEST(DynarecSegmentBases, AccessesWhileBasesChangeBetweenSlicesMatchTheInterpreter) {
    for (const Case& k : kCases)
        for (Timing timing : kTimings)
            for (uint32_t slice : {6u, 300u})
                for (bool low_ram : {false, true}) {
                    SCOPED_TRACE(testing::Message() << k.what << ", loop " << int(timing) << ", slices up to " << slice
                                                    << (low_ram ? ", RAM below 2 GiB" : ""));
                    RunBases(k, timing, slice, low_ram);
                    if (HasFatalFailure()) return;
                }
}

// A protected-mode segment's base-known bit follows its base, CS never has
// it, and outside protected mode no segment has it (code there may load a
// segment without the bits following).
TEST(DynarecSegmentBases, TheBaseBitFollowsTheBaseInProtectedModeOnly) {
    for (const Mode mode : {Mode::kFlat32, Mode::kProtected16, Mode::kReal}) {
        SCOPED_TRACE(int(mode));
        Twin t(mode);
        Cpu& c = t.a.cpu;
        for (int s = 0; s < 6; ++s) {
            for (uint32_t base : {0u, 0x1000u}) {
                c.seg[s].base = base;
                c.UpdateSegmentAccess(s);
                const bool known = mode != Mode::kReal && s != SEG_CS && base == 0;
                EXPECT_EQ((c.short_segments[s] & Cpu::kBasedSegment) == 0, known)
                    << "segment " << s << " base " << base;
            }
        }
    }
}

}  // namespace
