/*
 * Checks how the emulated CPU reaches memory through segments: limits, privilege-free real-mode
 * access, stack pushes and pops, data breakpoints and alignment checks. The tests edit the cached
 * segments or registers of a Rig directly, so the matching refresh call, such as
 * UpdateSegmentAccess or UpdateSlowAccess, has to come before the next access. A refused access
 * returns false and leaves its vector in `pending`, which a test resets by hand when it goes on to
 * another access.
 */
#include "common/cpu_rig.h"

using namespace cpu_test;

namespace {

TEST(CpuMemory, ExpandDownSegmentBounds) {
    Rig rig(3);
    Cpu& c = rig.c();
    rig.Protected(0);
    // 16-bit expand-down data segment, limit 0x0FFF: offsets 0x1000-0xFFFF.
    c.seg[SEG_DS] =
        CpuSegment{0x10, uint16_t(SEGA_PRESENT | SEGA_READABLE | SEGA_WRITABLE | SEGA_EXPAND_DOWN), 0x20000, 0x0FFF, 0};
    c.UpdateSegmentAccess(SEG_DS);
    // An expand-down segment is valid above its limit, so the lowest offset is 0x0FFF + 1 =
    // 0x1000.
    EXPECT_EQ(c.fast_lower_bound[SEG_DS], 0x1000u);
    EXPECT_EQ(c.fast_read_limit[SEG_DS], 0xFFFF);
    uint32_t v;
    EXPECT_TRUE(c.ReadMemory(SEG_DS, 0x1000, 16, &rig.ctx, &v));
    // The word's second byte would lie at 0x10000, above the top of a 16-bit segment, so the
    // access faults although its first byte is valid.
    EXPECT_FALSE(c.ReadMemory(SEG_DS, 0xFFFF, 16, &rig.ctx, &v));
    EXPECT_EQ(c.pending.vector, 13);
    c.pending = PendingException();
    EXPECT_FALSE(c.ReadMemory(SEG_DS, 0x0FFF, 8, &rig.ctx, &v));
    // Limit 0xFFFF with 16 bits leaves nothing.
    c.seg[SEG_DS].limit = 0xFFFF;
    c.UpdateSegmentAccess(SEG_DS);
    // The range would start at 0x10000, above its own top of 0xFFFF. A signed limit of -1 is below
    // every offset, so no access can pass the fast check.
    EXPECT_EQ(c.fast_read_limit[SEG_DS], -1);
    c.pending = PendingException();
    EXPECT_FALSE(c.ReadMemory(SEG_DS, 0x8000, 8, &rig.ctx, &v));
}

// The short-segment bits follow the fast limits: a segment's bit is clear
// exactly when both fast limits reach FFFFh and it has no lower bound.
TEST(CpuMemory, ShortSegmentsFollowTheFastLimits) {
    struct Case {
        const char* what;
        bool protected_mode;
        uint16_t attributes;
        uint32_t limit;
        bool slow;
        bool short_segment;
    };
    constexpr uint16_t kData = SEGA_PRESENT | SEGA_READABLE | SEGA_WRITABLE;
    // A limit of FFFEh misses by a single byte. In protected mode, read-only data and code stay
    // marked even at 64 KiB because they cannot be written, while real mode ignores a limit larger
    // than needed.
    const Case cases[] = {
        {"real mode, 64 KiB", false, kData, 0xFFFF, false, false},
        {"real mode, 4 GiB (unreal)", false, kData, 0xFFFFFFFFu, false, false},
        {"real mode, 2 KiB", false, kData, 0x7FF, false, true},
        {"real mode, not present", false, SEGA_READABLE | SEGA_WRITABLE, 0xFFFF, false, true},
        {"real mode, slow accesses", false, kData, 0xFFFF, true, true},
        {"protected, writable data, 64 KiB", true, kData, 0xFFFF, false, false},
        {"protected, writable data, FFFEh", true, kData, 0xFFFE, false, true},
        {"protected, read-only data", true, SEGA_PRESENT | SEGA_READABLE, 0xFFFF, false, true},
        {"protected, readable code", true, SEGA_PRESENT | SEGA_READABLE | SEGA_CODE, 0xFFFF, false, true},
        {"protected, expand-down data", true, kData | SEGA_EXPAND_DOWN, 0x0FFF, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig(3);
        Cpu& c = rig.c();
        if (k.protected_mode) rig.Protected(0);
        c.slow_access = k.slow;
        for (int index : {SEG_ES, SEG_DS}) {
            c.seg[index] = CpuSegment{0x10, k.attributes, 0x20000, k.limit, 0};
            c.UpdateSegmentAccess(index);
            EXPECT_EQ((c.short_segments[index] & Cpu::kShortSegment) != 0, k.short_segment) << "segment " << index;
        }
        // Another segment's bit is left as it was.
        c.seg[SEG_ES] = CpuSegment{0x10, kData, 0, 0xFFFF, 0};
        // Only ES is refreshed after slow accesses are switched off. In the "slow accesses" case
        // DS must therefore still show its old set bit while ES becomes clear.
        c.slow_access = 0;
        c.UpdateSegmentAccess(SEG_ES);
        EXPECT_EQ((c.short_segments[SEG_DS] & Cpu::kShortSegment) != 0, k.short_segment);
        EXPECT_EQ(c.short_segments[SEG_ES] & Cpu::kShortSegment, 0);
    }
}

TEST(CpuMemory, LastByteBeyondFourGigabytes) {
    Rig rig(3);
    Cpu& c = rig.c();
    rig.Protected(0);
    for (int index : {SEG_DS, SEG_SS}) {
        c.pending = PendingException();
        uint32_t v;
        // The last byte is 0xFFFFFFFE + 3 = 0x100000001. Summed in 32 bits it would wrap to 1 and
        // look as if it were inside the limit.
        EXPECT_FALSE(c.ReadMemory(index, 0xFFFFFFFE, 32, &rig.ctx, &v));
        // A limit violation through SS raises vector 12, through other segments vector 13.
        EXPECT_EQ(c.pending.vector, index == SEG_SS ? 12 : 13);
    }
}

TEST(CpuMemory, RealModeIgnoresRightsAndHonoursBigLimits) {
    Rig rig(3);
    Cpu& c = rig.c();
    c.seg[SEG_DS].attributes = SEGA_PRESENT | SEGA_READABLE;  // read-only in the cache
    c.seg[SEG_DS].limit = 0xFFFFFFFF;
    c.UpdateSegmentAccess(SEG_DS);
    EXPECT_TRUE(c.WriteMemory(SEG_DS, 0x100000, 32, 0x12345678, &rig.ctx));
    EXPECT_EQ(rig.R32(0x100000), 0x12345678u);
}

TEST(CpuMemory, RealModeWordAtSegmentEndFaults) {
    Rig rig(3);
    Cpu& c = rig.c();
    // Segment value 0x2000 gives base 0x20000, so offset 0xFFFF is physical address 0x2FFFF.
    c.LoadRealModeSegment(SEG_DS, 0x2000);
    uint32_t v;
    EXPECT_FALSE(c.ReadMemory(SEG_DS, 0xFFFF, 16, &rig.ctx, &v));
    EXPECT_EQ(c.pending.vector, 13);
    c.pending = PendingException();
    EXPECT_FALSE(c.WriteMemory(SEG_DS, 0xFFFF, 16, 0x1234, &rig.ctx));
    // The first byte of the word was within the limit, yet it stays zero: the whole range is
    // checked before anything is stored.
    EXPECT_EQ(rig.R8(0x2FFFF), 0);
    EXPECT_TRUE(c.ReadMemory(SEG_DS, 0xFFFF, 8, &rig.ctx, &v));
}

TEST(CpuMemory, PushAndPopWrapAndFaultCleanly) {
    Rig rig(3);
    Cpu& c = rig.c();
    c.LoadRealModeSegment(SEG_SS, 0x1000);
    c.regs[4] = 0xABCD0000;  // SP = 0
    ASSERT_TRUE(c.Push(0xBEEF, 16, &rig.ctx));
    // Only the low 16 bits move on this stack: 0x0000 - 2 wraps to 0xFFFE and the upper half
    // 0xABCD is kept.
    EXPECT_EQ(c.regs[4], 0xABCDFFFEu);
    EXPECT_EQ(rig.R16(0x10000 + 0xFFFE), 0xBEEF);
    uint32_t v;
    ASSERT_TRUE(c.Pop(&v, 16, &rig.ctx));
    EXPECT_EQ(v, 0xBEEFu);
    EXPECT_EQ(c.regs[4], 0xABCD0000u);
    // A 32-bit push of a segment register writes two bytes into a four-byte slot.
    rig.W32(0x10000 + 0xFFFC, 0xFFFFFFFF);
    // The 32 sets how far SP moves, the final 16 how many bits are stored. SP goes from 0 to
    // 0xFFFC and the upper two bytes keep their 0xFFFF.
    ASSERT_TRUE(c.Push(0x1234, 32, &rig.ctx, 16));
    EXPECT_EQ(rig.R32(0x10000 + 0xFFFC), 0xFFFF1234u);
    // A push that faults leaves SP alone.
    c.seg[SEG_SS].limit = 0x0FFF;
    c.OnSegmentChanged(c.seg[SEG_SS]);
    // The push would write at 0x1FFE, beyond the new limit 0x0FFF.
    c.regs[4] = 0x2000;
    EXPECT_FALSE(c.Push(1, 16, &rig.ctx));
    EXPECT_EQ(c.pending.vector, 12);
    EXPECT_EQ(c.regs[4], 0x2000u);
}

TEST(CpuMemory, StackRoom) {
    // The arguments end with the stack pointer and the byte count. With SP 2, four bytes would run
    // below offset 0.
    EXPECT_FALSE(CpuSegment::HasStackRoom(0xFFFF, SEGA_PRESENT, 2, 4));
    // The highest byte lies at SP - 1 = 3, above limit 2; the next line raises the limit to 3 and
    // it fits.
    EXPECT_FALSE(CpuSegment::HasStackRoom(2, SEGA_PRESENT, 4, 4));
    EXPECT_TRUE(CpuSegment::HasStackRoom(3, SEGA_PRESENT, 4, 4));
    // For expand-down the lowest byte counts: 0x1004 - 4 = 0x1000 is just above the limit, while
    // 0x1003 - 4 = 0x0FFF is not.
    EXPECT_TRUE(CpuSegment::HasStackRoom(0x0FFF, SEGA_PRESENT | SEGA_EXPAND_DOWN, 0x1004, 4));
    EXPECT_FALSE(CpuSegment::HasStackRoom(0x0FFF, SEGA_PRESENT | SEGA_EXPAND_DOWN, 0x1003, 4));
}

TEST(CpuMemory, DataBreakpoints) {
    struct Case {
        uint32_t dr7;
        uint32_t address;
        uint32_t size;
        bool write;
        bool hit;
    };
    // DR0 = 0x1003 with length 4 watches 0x1000-0x1003.
    const Case cases[] = {
        {0x000D0001, 0x1002, 1, true, true},    // write-only, 4 bytes
        {0x000D0001, 0x1002, 1, false, false},  // reads do not match R/W 01
        {0x000F0001, 0x1002, 1, false, true},   // R/W 11 matches reads
        {0x000F0001, 0x0FFE, 2, false, false}, {0x000F0001, 0x0FFE, 4, false, true},
        {0x00010001, 0x1003, 1, true, true},                                          // length 1 at 0x1003
        {0x00010001, 0x1002, 1, true, false},  {0x000D0000, 0x1002, 1, true, false},  // not enabled
    };
    for (const auto& tc : cases) {
        Rig rig(3);
        Cpu& c = rig.c();
        c.dr[0] = 0x1003;
        c.dr[7] = tc.dr7;
        c.UpdateSlowAccess();
        uint32_t v = 0;
        const bool ok = tc.write ? c.WriteMemory(SEG_DS, tc.address, tc.size * 8, 0, &rig.ctx)
                                 : c.ReadMemory(SEG_DS, tc.address, tc.size * 8, &rig.ctx, &v);
        // A data breakpoint does not stop the access; the hit is only recorded as bit 0 of
        // pending_dr6.
        ASSERT_TRUE(ok);
        EXPECT_EQ(c.pending_dr6 & 1, tc.hit ? 1 : 0) << std::hex << tc.dr7 << " " << tc.address;
    }
}

TEST(CpuMemory, AlignmentCheckOnlyAtUserLevel) {
    for (int level : {0, 3}) {
        Rig rig(4);
        Cpu& c = rig.c();
        rig.Protected(level);
        // The check needs CR0.AM, EFLAGS.AC and CPL 3 together. Both flags are set at either
        // level, so the level alone decides whether the odd word address faults.
        c.WriteCr0(c.cr0 | CR0_AM);
        c.eflags |= EFLAGS_AC;
        c.UpdateAlignmentCheck();
        uint32_t v;
        EXPECT_EQ(c.ReadMemory(SEG_DS, 0x1001, 16, &rig.ctx, &v), level == 0) << level;
        if (level == 3) {
            EXPECT_EQ(c.pending.vector, 17);
            EXPECT_EQ(c.pending.error_code, 0u);
        }
    }
}

}  // namespace
