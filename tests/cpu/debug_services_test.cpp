/*
 * Exercises the CPU's debugging aids on a small rig: page walks and segment translation that
 * report how far they got, and the instruction trace. The translation tests set up page tables or
 * a real-mode segment, then check both the result and the partial outputs of a failed lookup. The
 * trace tests attach a local logger and ring to the CPU, call TraceInstruction directly and read
 * the record back by payload offset, detaching the logger before it goes out of scope.
 */
#include <cstring>
#include <string>
#include <vector>

#include "common/cpu_rig.h"
#include "trace/trace_logger.h"

using namespace cpu_test;

namespace {

TEST(CpuDebugServices, PageWalkReportsWhereItStopped) {
    Rig rig(4);
    Cpu& c = rig.c();
    rig.Protected(0);
    rig.IdentityPaging();
    rig.W32(Rig::kPageDir + 4, 0);  // 0x400000-0x7FFFFF: no page table
    // This page lies in the first 4 MB, whose directory entry is still present, so its walk fails
    // at the second level rather than the first.
    rig.SetPte(0x50000, 0);

    // The 0xDEAD marker shows whether the walk wrote the PTE address; a zero start could not be
    // told from a written zero.
    uint32_t physical = 0, pde = 0, pte = 0xDEAD, flags = 0;
    char message[128];
    EXPECT_FALSE(c.WalkPages(0x401000, &physical, &pde, &pte, &flags, message, sizeof(message)));
    EXPECT_EQ(pde, Rig::kPageDir + 4);
    EXPECT_EQ(pte, 0xDEADu) << "the PTE address is not reached";
    EXPECT_STREQ(message, "Page-directory entry is unavailable");

    // Sixteen bytes hold 15 characters and the terminator, so the longer message must arrive cut
    // short but still terminated.
    char small[16];
    EXPECT_FALSE(c.WalkPages(0x50000, &physical, &pde, &pte, &flags, small, sizeof(small)));
    EXPECT_STREQ(small, std::string("Page-table entry is unavailable").substr(0, 15).c_str());

    // A successful walk sets no accessed bit and leaves the TLB alone.
    rig.SetPte(0x60000, 0x60000 | 3);
    // Empties the TLB first, so that a zero valid_count after the peek proves the peek added no
    // entry.
    c.FlushTlb();
    ASSERT_TRUE(c.PeekTranslate(0x60123, &physical));
    EXPECT_EQ(physical, 0x60123u);
    EXPECT_EQ(rig.R32(rig.PteAddress(0x60000)) & 0x20, 0u);
    EXPECT_EQ(c.tlb.valid_count, 0u);
    ASSERT_TRUE(c.WalkPages(0x60123, &physical, &pde, &pte, &flags, message, sizeof(message)));
    // The PTE's low bits sit above the directory entry's low 12 bits: a PTE ending in 3
    // contributes 0x3000.
    EXPECT_EQ(flags, (3u << 12) | (rig.R32(Rig::kPageDir) & 0xFFF));
    EXPECT_STREQ(message, "");
}

TEST(CpuDebugServices, SegmentTranslation) {
    Rig rig(3);
    Cpu& c = rig.c();
    c.LoadRealModeSegment(SEG_DS, 0x1000);
    AddressTranslation t;
    EXPECT_FALSE(c.ResolveSegmentAddress(6, 0, &t));
    EXPECT_STREQ(t.message, "Invalid segment register");
    t = AddressTranslation();
    // Real-mode DS reaches offset 0xFFFF, so 0x10000 is the first offset outside it.
    EXPECT_FALSE(c.ResolveSegmentAddress(SEG_DS, 0x10000, &t));
    EXPECT_FALSE(t.offset_valid);
    EXPECT_STREQ(t.message, "Offset outside segment limits");
    t = AddressTranslation();
    EXPECT_TRUE(c.ResolveSegmentAddress(SEG_DS, 0x20, &t));
    EXPECT_EQ(t.linear, 0x10020u);
    EXPECT_TRUE(t.physical_valid);
    EXPECT_TRUE(t.region_valid);
    // Beyond the RAM nothing serves the bus address.
    t = AddressTranslation();
    // Without paging the linear address is already the physical one, so physical_valid holds even
    // though the call fails.
    EXPECT_FALSE(c.ResolveLinearAddress(0x00E00000, &t));
    EXPECT_TRUE(t.physical_valid);
    EXPECT_EQ(c.FindSegmentBySelector(0x1000), &c.seg[SEG_DS]);
}

TEST(CpuTrace, InstructionRecordStopsAtAnUnreadablePage) {
    Rig rig(4);
    Cpu& c = rig.c();
    rig.Protected(0);
    rig.IdentityPaging();
    rig.SetPte(0x31000, 0);
    // The three bytes fill 0x30FFD to 0x30FFF; the instruction needs a fourth, a displacement at
    // 0x31000, which is not present.
    rig.Bytes(0x30FFD, {0x8B, 0x44, 0x24});

    TraceLogger logger;
    std::vector<TraceRecord> ring(16);
    logger.ring = ring.data();
    logger.capacity = 16;
    logger.requested_categories = 1;  // instructions
    logger.SetCapture(true);
    c.debug_state.trace_logger = &logger;
    c.eip = 0x30FFD;
    c.regs[3] = 0x12345678;
    c.TraceInstruction();
    ASSERT_EQ(logger.count, 1u);
    const TraceRecord& r = logger.GetEntry(0);
    EXPECT_EQ(r.category, 0);
    uint32_t linear, ebx;
    std::memcpy(&linear, r.payload, 4);
    // General registers start at payload offset 8, four bytes each, so register 3 is at 8 + 12 =
    // 20.
    std::memcpy(&ebx, r.payload + 8 + 12, 4);
    EXPECT_EQ(linear, 0x30FFDu);
    EXPECT_EQ(ebx, 0x12345678u);
    EXPECT_EQ(r.payload[59], 3) << "only the bytes up to the page end";
    EXPECT_EQ(r.payload[60], 0x8B);

    // An address filter that excludes the code leaves the ring untouched.
    logger.code_include_count = 1;
    logger.code_include[0] = TraceRange{0x1000, 0x1FFF, 0};
    c.TraceInstruction();
    EXPECT_EQ(logger.count, 1u);
    // The logger is destroyed before the rig, so the CPU must not keep pointing at it.
    c.debug_state.trace_logger = nullptr;
}

// The instruction record is written straight over the ring slot: nothing the
// slot held before may show through, on the one-copy path in mid-page or on
// the byte-by-byte path at a page end.
TEST(CpuTrace, InstructionRecordOverwritesAReusedSlotWhole) {
    Rig rig(4);
    Cpu& c = rig.c();
    c.LoadRealModeSegment(SEG_CS, 0x1000);
    c.LoadRealModeSegment(SEG_DS, 0x2345);
    c.regs[0] = 0x11223344;
    rig.Bytes(0x10100, {0xB8, 0x34, 0x12});
    rig.Bytes(0x10FFE, {0x90, 0x90});
    TraceLogger logger;
    logger.requested_categories = 1;
    c.debug_state.trace_logger = &logger;
    // With CS base 0x10000 these are linear 0x10100, in mid-page, and 0x10FFE, two bytes before a
    // page end.
    for (uint32_t eip : {0x100u, 0xFFEu}) {
        SCOPED_TRACE(eip);
        c.eip = eip;
        TraceRecord records[2];
        // Two different fills expose any payload byte left unwritten: it would be 0x00 in one
        // record and 0xAA in the other.
        for (int fill : {0x00, 0xAA}) {
            std::vector<TraceRecord> ring(2);
            std::memset(ring.data(), fill, ring.size() * sizeof(TraceRecord));
            logger.ring = ring.data();
            logger.capacity = 2;
            // Restarts the logger at slot 0, since each pass supplies a new ring and reads
            // ring[0].
            logger.write_index = logger.count = 0;
            logger.SetCapture(true);
            c.TraceInstruction();
            ASSERT_EQ(logger.count, 1u);
            records[fill ? 1 : 0] = ring[0];
            logger.SetCapture(false);
            // The ring vector dies at the end of this pass, so the logger drops its pointer first.
            logger.ring = nullptr;
        }
        EXPECT_EQ(std::memcmp(records[0].payload, records[1].payload, sizeof(records[0].payload)), 0);
        EXPECT_EQ(records[1].category, 0);
        EXPECT_EQ(records[1].kind, 0);
        EXPECT_EQ(records[1].flags, 0);
        uint16_t ds = 0;
        std::memcpy(&ds, records[1].payload + 46, 2);
        EXPECT_EQ(ds, 0x2345);
        EXPECT_EQ(records[1].payload[75], 0);
        EXPECT_EQ(records[1].payload[79], 0);
    }
    c.debug_state.trace_logger = nullptr;
}

}  // namespace
