/*
 * Checks address translation with paging on: access rights and page-fault codes, accessed and
 * dirty bits, and the upkeep of cached translations. PagingRig identity-maps memory, so a linear
 * address can be compared with the same physical address in RAM. Tests edit page-table entries
 * directly in memory and then read or write through DS; an entry that may already be cached has to
 * be flushed for an edit to count. A refused access leaves vector, error code and CR2 behind.
 */
#include "common/cpu_rig.h"

using namespace cpu_test;

namespace {

constexpr uint32_t kPage = 0x50000;

// Protected mode with identity paging at the given level; DS flat.
struct PagingRig : Rig {
    // Tables and paging are set up at level 0 first; the drop to level 3 comes last.
    explicit PagingRig(int family, int level = 0) : Rig(family) {
        Protected(0);
        IdentityPaging();
        if (level == 3) Enter(3);
    }
    // 0x08 and 0x10 are descriptors 1 and 2 with RPL 0, 0x1B and 0x23 are descriptors 3 and 4 with
    // RPL 3. UpdateMode follows the loads so that the CPU's derived mode state matches the new
    // segments.
    void Enter(int level) {
        Load(SEG_CS, level == 3 ? 0x1B : 0x08);
        for (int i : {SEG_ES, SEG_SS, SEG_DS, SEG_FS, SEG_GS}) Load(i, level == 3 ? 0x23 : 0x10);
        c().UpdateMode();
    }
    bool Read(uint32_t at, int bits, uint32_t* v) { return c().ReadMemory(SEG_DS, at, bits, &ctx, v); }
    bool Write(uint32_t at, int bits, uint32_t v) { return c().WriteMemory(SEG_DS, at, bits, v, &ctx); }
};

TEST(CpuPaging, SupervisorWriteToReadOnlyPage) {
    struct Case {
        const char* name;
        int family;
        bool wp;
        bool faults;
    };
    const Case cases[] = {
        {"386 ignores WP", 3, true, false},
        {"486 without WP", 4, false, false},
        {"486 with WP", 4, true, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        PagingRig rig(tc.family);
        Cpu& c = rig.c();
        rig.SetPte(kPage, kPage | 5);  // present, user, read-only
        if (tc.wp) c.WriteCr0(c.cr0 | CR0_WP);
        // Warm the TLB with a read first: the write must still honour the rights.
        uint32_t v;
        ASSERT_TRUE(rig.Read(kPage + 0x10, 32, &v));
        const bool ok = rig.Write(kPage + 0x10, 32, 0xA5A5A5A5);
        EXPECT_EQ(ok, !tc.faults);
        if (tc.faults) {
            EXPECT_EQ(c.pending.vector, 14);
            // Code 3 is present (1) plus write (2); the user bit (4) stays clear because the
            // access came from level 0.
            EXPECT_EQ(c.pending.error_code, 3u);
            EXPECT_EQ(c.cr2, kPage + 0x10);
            EXPECT_EQ(rig.R32(kPage + 0x10), 0u);
        } else {
            EXPECT_EQ(rig.R32(kPage + 0x10), 0xA5A5A5A5u);
        }
    }
}

TEST(CpuPaging, FaultErrorCodes) {
    struct Case {
        const char* name;
        int level;
        uint32_t pde_flags, pte_flags;
        bool write;
        uint32_t code;
    };
    // The flags are present 1, writable 2 and user 4, so 7 grants everything, 5 lacks write and 3
    // lacks user. Directory and table must both grant a right: directory 5 with table 7 still
    // refuses a user write. In the code, 1 means the page was present, 2 a write and 4 user level,
    // so a user write to a read-only page gives 7.
    const Case cases[] = {
        {"user read of a supervisor page", 3, 7, 3, false, 5},
        {"user write to a read-only page", 3, 7, 5, true, 7},
        {"user read of a read-only directory is fine, write is not", 3, 5, 7, true, 7},
        {"user read, table not present", 3, 7, 0, false, 4},
        {"supervisor write, directory not present", 0, 0, 7, true, 2},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        PagingRig rig(4);
        Cpu& c = rig.c();
        // 0x401234 has directory index 1, hence the entry at kPageDir + 4, and table index 1.
        const uint32_t linear = 0x400000 + 0x1234;  // second page table
        rig.W32(Rig::kPageDir + 4, (Rig::kPageDir + 0x2000) | tc.pde_flags);
        rig.SetPte(linear, (linear & 0xFFFFF000u) | tc.pte_flags);
        // The tables were changed behind the CPU's back, so cached translations must go before the
        // access.
        c.FlushTlb();
        if (tc.level == 3) rig.Enter(3);
        uint32_t v = 0;
        const bool ok = tc.write ? rig.Write(linear, 8, 1) : rig.Read(linear, 8, &v);
        EXPECT_FALSE(ok);
        EXPECT_EQ(c.pending.vector, 14);
        EXPECT_EQ(c.pending.error_code, tc.code);
        EXPECT_EQ(c.cr2, linear);
    }
}

TEST(CpuPaging, AccessAcrossIntoMissingPageChangesNothing) {
    PagingRig rig(4);
    Cpu& c = rig.c();
    rig.SetPte(kPage + 0x1000, 0);
    rig.W32(kPage + 0xFFC, 0x11223344);
    // Two bytes fall in each page. CR2 must name the first byte of the missing page, 0x51000, and
    // not the start of the access at 0x50FFE.
    EXPECT_FALSE(rig.Write(kPage + 0xFFE, 32, 0xAABBCCDD));
    EXPECT_EQ(c.cr2, kPage + 0x1000);
    EXPECT_EQ(c.pending.error_code, 2u);
    // The two bytes in the present page are unchanged too, so both pages have to be translated
    // before anything is stored.
    EXPECT_EQ(rig.R32(kPage + 0xFFC), 0x11223344u);
    c.pending = PendingException();
    uint32_t v;
    EXPECT_FALSE(rig.Read(kPage + 0xFFE, 32, &v));
    EXPECT_EQ(c.cr2, kPage + 0x1000);
    EXPECT_EQ(c.pending.error_code, 0u);
}

TEST(CpuPaging, AccessedAndDirtyBits) {
    PagingRig rig(3);
    Cpu& c = rig.c();
    const uint32_t pde = Rig::kPageDir;
    // 0x20 is the accessed bit and 0x40 the dirty bit. Both start clear in the directory entry so
    // that the walks below are what sets them.
    rig.W32(pde, rig.R32(pde) & ~0x60u);
    rig.SetPte(kPage, kPage | 7);
    uint32_t v;
    ASSERT_TRUE(rig.Read(kPage, 32, &v));
    EXPECT_EQ(rig.R32(pde) & 0x60, 0x20u) << "directory: accessed only";
    EXPECT_EQ(rig.R32(rig.PteAddress(kPage)) & 0x60, 0x20u) << "a read leaves the page clean";
    // A write hit on the clean cached page walks again and marks it dirty.
    ASSERT_TRUE(rig.Write(kPage, 32, 5));
    EXPECT_EQ(rig.R32(rig.PteAddress(kPage)) & 0x60, 0x60u);
    EXPECT_EQ(rig.R32(pde) & 0x40, 0u) << "the directory never gets a dirty bit";
    EXPECT_EQ(rig.R32(kPage), 5u);
    // No walk changes a page that is not touched.
    EXPECT_EQ(rig.R32(rig.PteAddress(kPage + 0x1000)) & 0x60, 0u);
    (void)c;
}

TEST(CpuPaging, SupervisorPointersDroppedWhenEnteringUserMode) {
    // The two counts lie on either side of 64, and the supervisor pointers must be dropped in both
    // cases.
    for (int pages : {64, 65}) {
        SCOPED_TRACE(pages);
        PagingRig rig(4);
        Cpu& c = rig.c();
        for (int i = 0; i < pages; ++i) {
            const uint32_t at = 0x80000 + 0x1000 * uint32_t(i);
            rig.SetPte(at, at | 3);  // supervisor only
            uint32_t v;
            ASSERT_TRUE(rig.Read(at, 8, &v));
        }
        EXPECT_EQ(c.tlb.user_count, pages > 64 ? 65u : 64u);
        rig.Enter(3);
        uint32_t v;
        EXPECT_FALSE(rig.Read(0x80000, 8, &v));
        EXPECT_EQ(c.pending.error_code, 5u);
        // A slot is the low nine bits of the page number. The pages start at slot 0x80 and 65 of
        // them end at 0xC0, so none shares a slot.
        for (int i = 0; i < pages; ++i) EXPECT_EQ(c.tlb.entries[((0x80000 >> 12) + i) & 0x1FF].host_read, nullptr);
    }
}

TEST(CpuPaging, ModelledTlbWayOrder) {
    struct Case {
        int family;
        int ways[4];
    };
    // `ways[i]` is the way in which the i-th new page must land; the fill order depends on the CPU
    // family.
    for (const Case tc : {Case{4, {0, 1, 2, 3}}, Case{3, {0, 2, 1, 3}}}) {
        SCOPED_TRACE(tc.family);
        PagingRig rig(tc.family);
        Cpu& c = rig.c();
        // The expected order starts from a set with no valid way, so earlier translations are
        // dropped.
        c.FlushTlb();
        for (int i = 0; i < 4; ++i) {
            const uint32_t at = 0x200000 + 0x8000 * uint32_t(i);  // same set (bits 12-14 zero)
            uint32_t v;
            ASSERT_TRUE(rig.Read(at, 8, &v));
            EXPECT_EQ(c.tlb.model.entries[0][tc.ways[i]].linear, at) << i;
        }
    }
}

TEST(CpuPaging, FlushAfterAllSlotsValid) {
    PagingRig rig(4);
    Cpu& c = rig.c();
    // Page number 0x200 maps to slot 0, so 512 consecutive pages fill each slot exactly once.
    for (uint32_t i = 0; i < 512; ++i) {
        uint32_t v;
        ASSERT_TRUE(rig.Read(0x200000 + 0x1000 * i, 8, &v));
    }
    EXPECT_EQ(c.tlb.valid_count, 512u);
    c.FlushTlb();
    for (const auto& e : c.tlb.entries) EXPECT_EQ(e.flags, 0);
    EXPECT_EQ(c.tlb.valid_count, 0u);
}

TEST(CpuPaging, MemoryMapChangeIsAdopted) {
    PagingRig rig(4);
    Cpu& c = rig.c();
    uint32_t v;
    ASSERT_TRUE(rig.Read(kPage, 8, &v));
    ASSERT_NE(c.tlb.entries[(kPage >> 12) & 0x1FF].host_read, nullptr);
    rig.bus.map_generation++;
    uint32_t physical;
    // Translating a different page makes the CPU notice the new generation. The slot of kPage is
    // not refilled by it, so its null pointer below shows that the old host pointers were dropped.
    ASSERT_TRUE(c.TranslateLinear(kPage + 0x1000, false, &rig.ctx, &physical, false));
    EXPECT_EQ(c.bus_map_generation, rig.bus.map_generation);
    EXPECT_EQ(c.tlb.entries[(kPage >> 12) & 0x1FF].host_read, nullptr);
}

}  // namespace
