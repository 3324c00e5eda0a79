/*
 * Exercises MemoryBus both through its slow lookup and through its map of 4 KB pages, which must
 * give the same bytes. BusFixture puts RAM at address 0; tests then add plain data regions or
 * regions served by CallbackDevice, and call RebuildPageMap before looking at the pointer arrays.
 * A direct pointer lets an access skip the bus logic, so many tests check that a page loses its
 * pointer when writes must be noticed. The later tests build a PC-like layout and compare the
 * rebuilt map with resolving each page separately. The bus works on the buffers themselves, so
 * they must stay alive and keep their size.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bus/memory_bus.h"

namespace {

// kMapped is what makes the bus decode a region. Without it a region is only registered, which is
// why the refusal test can place one past 4 GB.
constexpr uint32_t kRw = MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped;

// A bus with RAM of the given size at 0, as the machine build lays it out.
struct BusFixture {
    MemoryBus bus;
    // The region holds the address of this buffer, so resizing the vector after construction would
    // leave the bus with a stale pointer.
    std::vector<uint8_t> ram;
    explicit BusFixture(uint32_t ram_size = 4 << 20, uint32_t mask = 0xFFFFFFFF) : ram(ram_size) {
        bus.SetBusAddressMask(mask);
        EXPECT_TRUE(bus.AddRegion(kRegionMainRam, "Main RAM", ram.data(), ram.data(), ram_size, 0, kRw | 4));
    }
};

// Device window served by byte callbacks; counts accesses.
struct CallbackDevice {
    // The callbacks index this array with no range check, so a test that gives the device a larger
    // region may only access its first 128 KB.
    uint8_t mem[0x20000] = {};
    int reads = 0, writes = 0;
    BusAccessContext* seen_access = nullptr;
    // Copied while the write is running, because the access context may not outlive the call.
    uint64_t seen_time = 0;
    MemoryBus* bus = nullptr;
    static uint8_t Read(void* c, uint32_t off) {
        auto* d = static_cast<CallbackDevice*>(c);
        d->reads++;
        return d->mem[off];
    }
    // Leaves the read count alone, so tests that count reads see bus reads only and a peek stays
    // without side effects.
    static uint8_t Peek(void* c, uint32_t off) { return static_cast<CallbackDevice*>(c)->mem[off]; }
    static void Write(void* c, uint32_t off, uint8_t v) {
        auto* d = static_cast<CallbackDevice*>(c);
        d->writes++;
        d->mem[off] = v;
        // The context is recorded only if a test has set the bus pointer; otherwise the device
        // just stores the byte.
        if (d->bus) {
            d->seen_access = d->bus->current_access;
            if (d->seen_access) d->seen_time = d->seen_access->time;
        }
    }
};

TEST(MemoryBus, A20WrapForWordReadsAndAliasedWrites) {
    BusFixture f;
    // The word at 0xFFFFF takes its high byte from the next address. With the gate open that is
    // 0x100000, giving 0x3311; with it closed bit 20 is dropped, the next address is 0 and the
    // result is 0x2211.
    f.ram[0xFFFFF] = 0x11;
    f.ram[0x00000] = 0x22;
    f.ram[0x100000] = 0x33;
    // The first pass runs before any rebuild and so uses the slow lookup, and the second uses the
    // map. The order matters, since there is no way back to a bus that was never mapped.
    for (bool rebuilt : {false, true}) {
        SCOPED_TRACE(rebuilt ? "page map" : "slow path");
        f.bus.SetA20(true);
        if (rebuilt) f.bus.RebuildPageMap();
        EXPECT_EQ(f.bus.Read16(0xFFFFF, nullptr), 0x3311);
        f.bus.SetA20(false);
        if (rebuilt) f.bus.RebuildPageMap();
        EXPECT_EQ(f.bus.address_mask, 0xFFEFFFFFu);
        EXPECT_EQ(f.bus.Read16(0xFFFFF, nullptr), 0x2211);
    }
    // Gate closed: page 0x100 aliases page 0; page 0x300 is empty but still reaches 0x200000 via the mask.
    ASSERT_TRUE(f.bus.PageMapValid());
    EXPECT_EQ(f.bus.read_pointers[0x100], f.bus.read_pointers[0x000]);
    EXPECT_EQ(f.bus.read_pointers[0x300], nullptr);
    // The caller applies the mask here: 0x100010 & 0xFFEFFFFF is 0x10. In the same way 0x300004
    // becomes 0x200004 for the read below.
    f.bus.Write8(0x100010 & f.bus.address_mask, 0x5A, nullptr);
    EXPECT_EQ(f.ram[0x10], 0x5A);
    f.ram[0x200004] = 0x77;
    EXPECT_EQ(f.bus.Read8(0x300004 & f.bus.address_mask, nullptr), 0x77);
    // Opening the gate again restores the linear view without a rebuild.
    f.bus.SetA20(true);
    EXPECT_TRUE(f.bus.PageMapValid());
    EXPECT_EQ(f.bus.read_pointers[0x100], f.ram.data() + 0x100000);
}

TEST(MemoryBus, TwentyFourBitBusAliasesAbove16MB) {
    BusFixture f(4 << 20, 0x00FFFFFF);
    f.ram[16] = 0xAB;
    // 0x1000010 & 0x00FFFFFF is 0x10, which is byte 16.
    EXPECT_EQ(f.bus.Read8(0x1000010 & f.bus.address_mask, nullptr), 0xAB);
    f.bus.RebuildPageMap();
    // This time the address goes in unmasked and must still reach byte 16 once the map is built.
    EXPECT_EQ(f.bus.Read32(0x1000010, nullptr) & 0xFF, 0xABu);
    f.bus.SetA20(false);
    EXPECT_EQ(f.bus.address_mask, 0x00EFFFFFu);
}

TEST(MemoryBus, UnmappedReadsAllOnesAndWritesLeaveNoTrace) {
    BusFixture f(1 << 20);
    for (bool rebuilt : {false, true}) {
        if (rebuilt) f.bus.RebuildPageMap();
        EXPECT_EQ(f.bus.Read8(0x500000, nullptr), 0xFF);
        EXPECT_EQ(f.bus.Read16(0x500000, nullptr), 0xFFFF);
        EXPECT_EQ(f.bus.Read32(0x500000, nullptr), 0xFFFFFFFFu);
        // Taken again in each pass, so that both the slow lookup and the map are shown to leave
        // the change count alone when a write hits nothing.
        uint64_t before = f.bus.change_count;
        f.bus.Write8(0x500000, 1, nullptr);
        f.bus.Write16(0x500000, 1, nullptr);
        f.bus.Write32(0x500000, 1, nullptr);
        EXPECT_EQ(f.bus.change_count, before);
    }
}

TEST(MemoryBus, WordAtPageEndInDataAndCallbackRegions) {
    BusFixture f;
    // 0xFFF is the last byte of page 0 and 0x1000 the first of page 1, so one page pointer can't
    // serve the whole word. The lower address gives the low byte, hence 0x0201.
    f.ram[0xFFF] = 0x01;
    f.ram[0x1000] = 0x02;
    f.bus.RebuildPageMap();
    EXPECT_EQ(f.bus.Read16(0xFFF, nullptr), 0x0201);

    CallbackDevice dev;
    dev.mem[0xFFF] = 0xAA;
    dev.mem[0x1000] = 0xBB;
    ASSERT_TRUE(f.bus.AddCallbackRegion(40, "Dev", &dev, CallbackDevice::Read, CallbackDevice::Write,
                                        CallbackDevice::Peek, 0x20000, 0xA0000000, kRw | MemoryRegion::kOverlay));
    f.bus.RebuildPageMap();
    EXPECT_EQ(f.bus.Read16(0xA0000FFF, nullptr), 0xBBAA);
    EXPECT_EQ(dev.reads, 2);  // split into two byte accesses
}

TEST(MemoryBus, OverlappingRegionsAndOverlaySwitch) {
    BusFixture f(1 << 20);
    std::vector<uint8_t> a(0x2000, 0xA1), b(0x2000, 0xB2), rom(0x1000, 0xC3);
    // Two non-overlay regions overlapping at 0x201000-0x201FFF; the earlier wins.
    ASSERT_TRUE(f.bus.AddRegion(20, "A", a.data(), a.data(), 0x2000, 0x200000, kRw));
    ASSERT_TRUE(f.bus.AddRegion(21, "B", b.data(), b.data(), 0x2000, 0x201000, kRw));
    // 0x201800 lies in both regions and goes to A, while 0x202800 is past A's end at 0x201FFF and
    // belongs to B alone.
    EXPECT_EQ(f.bus.Read8(0x201800, nullptr), 0xA1);
    EXPECT_EQ(f.bus.Read8(0x202800, nullptr), 0xB2);
    a[0x1FFF] = 0x01;
    // B starts at 0x201000, so its byte 0x1000 is bus address 0x202000, the one right after A's
    // last byte. The word below therefore takes its two halves from different buffers.
    b[0x1000] = 0x02;
    f.bus.RebuildPageMap();
    EXPECT_EQ(f.bus.Read16(0x201FFF, nullptr), 0x0201);  // A's last byte, then B alone

    // Overlay hides RAM; clearing it shows RAM again and steps the layout generation.
    f.ram[0x10000] = 0x55;
    ASSERT_TRUE(f.bus.AddRegion(22, "Rom", rom.data(), nullptr, 0x1000, 0x10000,
                                MemoryRegion::kReadable | MemoryRegion::kMapped | MemoryRegion::kOverlay));
    f.bus.RebuildPageMap();
    EXPECT_EQ(f.bus.Read8(0x10000, nullptr), 0xC3);
    uint32_t layout = f.bus.layout_generation;
    ASSERT_TRUE(f.bus.SetRegionOverlay(22, false));
    EXPECT_EQ(f.bus.layout_generation, layout + 1);
    // No rebuild comes between the switch and this read, so SetRegionOverlay must have corrected
    // the affected pages itself.
    EXPECT_EQ(f.bus.Read8(0x10000, nullptr), 0x55);
    EXPECT_EQ(f.bus.read_pointers[0x10], f.ram.data() + 0x10000);
}

TEST(MemoryBus, PageMaskedRegions) {
    BusFixture f(1 << 20);
    // 0x40000 bytes are 64 pages, one for each bit of the page mask. Bit 2 stands for 0xC0000 + 2
    // * 0x1000 = 0xC2000.
    std::vector<uint8_t> shadow(0x40000, 0x99);
    ASSERT_TRUE(f.bus.AddRegion(12, "Shadow ROMs", shadow.data(), nullptr, 0x40000, 0xC0000,
                                MemoryRegion::kReadable | MemoryRegion::kMapped | MemoryRegion::kOverlay));
    ASSERT_TRUE(f.bus.SetRegionPageMask(12, 1ull << 2));  // only 0xC2000-0xC2FFF
    f.bus.RebuildPageMap();
    EXPECT_EQ(f.bus.Read8(0xC2000, nullptr), 0x99);
    EXPECT_EQ(f.bus.Read8(0xC1000, nullptr), 0x00);  // RAM below
    // 0x41000 bytes are 65 pages, one more than a 64-bit mask can describe, so the region is
    // accepted but a page mask for it is refused.
    std::vector<uint8_t> big(0x41000);
    ASSERT_TRUE(f.bus.AddRegion(23, "Big", big.data(), nullptr, 0x41000, 0x400000, MemoryRegion::kReadable));
    EXPECT_FALSE(f.bus.SetRegionPageMask(23, 1));
}

TEST(MemoryBus, AddRegionRefusals) {
    MemoryBus bus;
    uint8_t data[16];
    // Each case breaks one rule and is otherwise valid, so a refusal points to that rule. The last
    // one would end at 0xFFFFFFF8 + 16, which is past 4 GB.
    struct Case {
        const char* what;
        int32_t id;
        const char* name;
        uint8_t* rd;
        uint8_t* wr;
        uint32_t size;
        uint32_t base;
        uint32_t flags;
    } cases[] = {
        {"null name", 2, nullptr, data, data, 16, 0, kRw},
        {"empty name", 2, "", data, data, 16, 0, kRw},
        {"size 0", 2, "x", data, data, 0, 0, kRw},
        {"duplicate id", 1, "x", data, data, 16, 0x100, kRw},
        {"readable without data", 2, "x", nullptr, data, 16, 0, kRw},
        {"writable without data", 2, "x", data, nullptr, 16, 0, kRw},
        {"past 4 GB", 2, "x", data, data, 16, 0xFFFFFFF8, kRw},
    };
    // Must come before the cases, because the duplicate id case needs id 1 to be taken.
    ASSERT_TRUE(bus.AddRegion(1, "first", data, data, 16, 0, kRw));
    for (const Case& c : cases) {
        // A refused call must leave the generation as it was, so that nobody is told of a map
        // change that didn't happen.
        uint32_t gen = bus.map_generation;
        EXPECT_FALSE(bus.AddRegion(c.id, c.name, c.rd, c.wr, c.size, c.base, c.flags)) << c.what;
        EXPECT_EQ(bus.map_generation, gen) << c.what;
    }
    // Not decoded: a region past 4 GB is fine.
    EXPECT_TRUE(bus.AddRegion(3, "CMOS", data, data, 16, 0xFFFFFFF8, MemoryRegion::kReadable));
    for (int i = 2; bus.region_count < MemoryBus::kMaxRegions; ++i) {
        if (i != 3) {
            ASSERT_TRUE(bus.AddRegion(100 + i, "n", data, data, 16, 0, kRw));
        }
    }
    // The region is well formed, but the loop has filled the table up to kMaxRegions, so it is
    // refused for lack of room.
    EXPECT_FALSE(bus.AddRegion(999, "full", data, data, 16, 0, kRw));
}

TEST(MemoryBus, DirtyTrackingGivesPointersOnlyToWrittenPages) {
    BusFixture f(1 << 20);
    f.bus.SetDirtyTracking(true);
    f.bus.RebuildPageMap();
    // While tracking is on, an unwritten page gets no write pointer. Its first write must then go
    // through the bus, which marks the page and hands out the pointer, so later writes can go
    // direct. Reads need no such step.
    EXPECT_EQ(f.bus.write_pointers[5], nullptr);
    EXPECT_NE(f.bus.read_pointers[5], nullptr);
    f.bus.Write8(0x5010, 1, nullptr);
    EXPECT_EQ(f.bus.dirty_pages[5], 1);
    EXPECT_EQ(f.bus.write_pointers[5], f.ram.data() + 0x5000);
    f.bus.Write32(0x6000, 0x12345678, nullptr);
    EXPECT_EQ(f.bus.dirty_pages[6], 1);
    // Turning tracking off drops the marks, so page 5 starts again as unwritten and loses its
    // write pointer at the rebuild.
    f.bus.SetDirtyTracking(false);
    f.bus.SetDirtyTracking(true);
    f.bus.RebuildPageMap();
    EXPECT_EQ(f.bus.dirty_pages[5], 0);
    EXPECT_EQ(f.bus.write_pointers[5], nullptr);
}

// Rewind and run-ahead mark the same pages, each clearing only its own marks:
// a page keeps a direct write pointer only while both have seen it written,
// so a write after either user's clear is marked for that user again.
TEST(MemoryBus, TwoUsersKeepTheirOwnMarksOfTheSamePages) {
    // Each user owns one bit of a page's mark byte, so a write can mark a page for both at once
    // and a clear can remove just one of them.
    constexpr uint8_t kRewind = MemoryBus::kDirtyRewind, kAhead = MemoryBus::kDirtyRunAhead;
    BusFixture f(1 << 20);
    f.bus.SetDirtyTracking(true, kRewind);
    f.bus.SetDirtyTracking(true, kAhead);
    f.bus.RebuildPageMap();
    f.bus.Write8(0x5010, 1, nullptr);
    EXPECT_EQ(f.bus.dirty_pages[5], kRewind | kAhead);
    EXPECT_EQ(f.bus.write_pointers[5], f.ram.data() + 0x5000);

    f.bus.ClearDirtyMarks(kAhead);
    // The baseline flags also hold one bit per user, and ClearDirtyMarks leaves the bit of its own
    // user set.
    EXPECT_EQ(f.bus.dirty_baseline_valid & kAhead, kAhead);
    EXPECT_EQ(f.bus.dirty_pages[5], kRewind);
    EXPECT_EQ(f.bus.write_pointers[5], nullptr);
    // This write has to go through the bus, as the clear took the pointer away. A pointer left in
    // place would let it pass without a new run-ahead mark.
    f.bus.Write8(0x5011, 2, nullptr);
    EXPECT_EQ(f.bus.dirty_pages[5], kRewind | kAhead);
    EXPECT_EQ(f.bus.write_pointers[5], f.ram.data() + 0x5000);

    f.bus.ClearDirtyMarks(kRewind);
    f.bus.Write32(0x6000, 0x12345678, nullptr);
    // Page 5 was last written before the rewind clear and keeps only the run-ahead bit. Page 6 was
    // written after it and has both.
    EXPECT_EQ(f.bus.dirty_pages[5], kAhead);
    EXPECT_EQ(f.bus.dirty_pages[6], kRewind | kAhead);

    // One user stopping drops its marks and baseline only.
    f.bus.SetDirtyTracking(false, kRewind);
    EXPECT_EQ(f.bus.dirty_pages[5], kAhead);
    EXPECT_EQ(f.bus.dirty_pages[6], kAhead);
    EXPECT_EQ(f.bus.dirty_baseline_valid, kAhead);
    f.bus.RebuildPageMap();
    EXPECT_EQ(f.bus.write_pointers[6], f.ram.data() + 0x6000);  // run-ahead alone has it marked
    // Page 7 was never written, so the one remaining user still needs to see its first write.
    EXPECT_EQ(f.bus.write_pointers[7], nullptr);
}

struct CodeWrites {
    // Each entry holds offset, length and whether the bytes changed. RAM starts at 0 here, so a
    // region offset and a bus address would look the same.
    std::vector<std::tuple<uint32_t, uint32_t, bool>> calls;
    static void On(void* c, uint32_t off, uint32_t len, bool changed) {
        static_cast<CodeWrites*>(c)->calls.emplace_back(off, len, changed);
    }
};

TEST(MemoryBus, CodePagesReportWritesWithLengthAndChange) {
    BusFixture f(1 << 20);
    CodeWrites cw;
    f.bus.code_write = CodeWrites::On;
    f.bus.code_write_context = &cw;
    f.bus.RebuildPageMap();
    // Marking a code page takes away its write pointer at once and without a rebuild, so that
    // writes reach the callback. Page 4 next to it keeps its pointer.
    f.bus.SetCodePage(3, true);
    EXPECT_TRUE(f.bus.PageMapValid());
    EXPECT_EQ(f.bus.write_pointers[3], nullptr);
    EXPECT_NE(f.bus.write_pointers[4], nullptr);
    f.bus.Write8(0x3000, 0x90, nullptr);
    f.bus.Write16(0x3002, 0x1234, nullptr);
    f.bus.Write32(0x3004, 0xCAFEBABE, nullptr);
    // The same value a second time is still reported, but with changed set to false, so a listener
    // can tell a harmless rewrite from new code. Each access makes one call with its full length,
    // not one per byte.
    f.bus.Write32(0x3004, 0xCAFEBABE, nullptr);
    ASSERT_EQ(cw.calls.size(), 4u);
    EXPECT_EQ(cw.calls[0], std::make_tuple(0x3000u, 1u, true));
    EXPECT_EQ(cw.calls[1], std::make_tuple(0x3002u, 2u, true));
    EXPECT_EQ(cw.calls[2], std::make_tuple(0x3004u, 4u, true));
    EXPECT_EQ(cw.calls[3], std::make_tuple(0x3004u, 4u, false));
    f.bus.SetCodePage(3, false);
    EXPECT_NE(f.bus.write_pointers[3], nullptr);
}

TEST(MemoryBus, DebugWriteIsAllOrNothingAndSkipsRom) {
    BusFixture f(1 << 20);
    std::vector<uint8_t> rom(0x1000, 0xEE);
    ASSERT_TRUE(f.bus.AddRegion(2, "System BIOS", rom.data(), nullptr, 0x1000, 0x100000,
                                MemoryRegion::kReadable | MemoryRegion::kRom | MemoryRegion::kMapped));
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint64_t before = f.bus.change_count;
    // Bytes 0xFFFFE and 0xFFFFF are RAM, 0x100000 and 0x100001 are ROM. Every target byte has to
    // be checked before the first is stored, or RAM would already hold 1 and 2 when the call
    // fails.
    EXPECT_FALSE(f.bus.DebugWrite(0xFFFFE, bytes, 4));  // last two bytes are ROM
    EXPECT_EQ(f.ram[0xFFFFE], 0);
    EXPECT_EQ(rom[0], 0xEE);
    EXPECT_EQ(f.bus.change_count, before);
    EXPECT_FALSE(f.bus.DebugWrite(0x100000, bytes, 1));
    EXPECT_FALSE(f.bus.DebugWrite(0, nullptr, 1));
    EXPECT_FALSE(f.bus.DebugWrite(0, bytes, 0));
    // The four bytes end at 0xFFFFF, the last byte of RAM. The whole write counts as one change.
    EXPECT_TRUE(f.bus.DebugWrite(0xFFFFC, bytes, 4));
    EXPECT_EQ(f.ram[0xFFFFF], 4);
    EXPECT_EQ(f.bus.change_count, before + 1);
}

TEST(MemoryBus, DebugWriteHandsHandlersTheCallersContext) {
    BusFixture f(1 << 20);
    CallbackDevice dev;
    // Lets the device look up current_access during its write callback.
    dev.bus = &f.bus;
    ASSERT_TRUE(f.bus.AddCallbackRegion(6, "VGA Window", &dev, CallbackDevice::Read, CallbackDevice::Write,
                                        CallbackDevice::Peek, 0x20000, 0xA0000, kRw | MemoryRegion::kOverlay));
    BusAccessContext ctx;
    ctx.time = 123456;
    const uint8_t b = 7;
    ASSERT_TRUE(f.bus.DebugWrite(0xA0010, &b, 1, &ctx));
    EXPECT_EQ(dev.mem[0x10], 7);
    ASSERT_NE(dev.seen_access, nullptr);
    EXPECT_EQ(dev.seen_access->time, 123456u);
    // The bus sets current_access only for the length of the call. A pointer left behind would
    // refer to a local context that ends with its caller.
    EXPECT_EQ(f.bus.current_access, nullptr);  // restored afterwards
    // Without a context of the caller's, handlers get one at the machine's current time.
    uint64_t now = 777;
    // The bus takes the address of the clock and not its value, so the variable must live as long
    // as debug writes are made.
    f.bus.debug_clock = &now;
    dev.seen_access = nullptr;
    ASSERT_TRUE(f.bus.DebugWrite(0xA0011, &b, 1));
    ASSERT_NE(dev.seen_access, nullptr);
    // Reads the copied time and not seen_access->time, because here the bus supplied the context
    // and it may be gone once DebugWrite returns.
    EXPECT_EQ(dev.seen_time, 777u);
}

TEST(MemoryBus, DmaIgnoresTheA20Gate) {
    BusFixture f(2 << 20);
    f.bus.SetA20(false);
    f.bus.RebuildPageMap();
    // With the gate closed a processor access to 0x100000 would land at 0. DMA bypasses that mask,
    // so the byte goes to 0x100000 and address 0 stays untouched.
    f.bus.DmaWriteByte(0x100000, 0x42, nullptr);
    EXPECT_EQ(f.ram[0x100000], 0x42);
    EXPECT_EQ(f.ram[0x000000], 0x00);
    EXPECT_EQ(f.bus.DmaReadByte(0x100000, nullptr), 0x42);
    // RAM ends at 0x200000, so this address is unmapped and reads as all ones for DMA as well.
    EXPECT_EQ(f.bus.DmaReadByte(0x300000, nullptr), 0xFF);
}

struct MmioCounter {
    int syncs = 0;
    static void Sync(void* u, BusAccessContext*) { static_cast<MmioCounter*>(u)->syncs++; }
};

TEST(MemoryBus, MmioAccessSynchronisesFirstAndNeverGetsPointers) {
    BusFixture f(1 << 20);
    CallbackDevice dev;
    ASSERT_TRUE(f.bus.AddCallbackRegion(17, "3dfx Voodoo", &dev, CallbackDevice::Read, CallbackDevice::Write,
                                        CallbackDevice::Peek, 0x10000, 0x10000000, kRw | MemoryRegion::kMmio));
    f.bus.RebuildPageMap();
    // Index 0x10000 is the page of address 0x10000000, since pages are 4 KB. With a pointer here
    // an access would skip the synchronisation.
    EXPECT_EQ(f.bus.read_pointers[0x10000], nullptr);
    EXPECT_EQ(f.bus.page_kinds[0x10000], kPageMmio);
    EXPECT_EQ(f.bus.page_kinds[0], kPageRam);
    MmioCounter counter;
    BusAccessContext ctx;
    ctx.user = &counter;
    ctx.sync_to_cpu_time = MmioCounter::Sync;
    f.bus.Write8(0x10000004, 9, &ctx);
    EXPECT_EQ(f.bus.Read8(0x10000004, &ctx), 9);
    // One write and one read give one synchronisation each. Access to such a page also sets
    // recheck, so the processor looks again for events.
    EXPECT_EQ(counter.syncs, 2);
    EXPECT_EQ(ctx.recheck, 1);
}

TEST(MemoryBus, WriteWatchSeesOldAndNewBytes) {
    BusFixture f(1 << 20);
    f.ram[0x20] = 0x11;
    f.ram[0x21] = 0x22;
    std::vector<std::tuple<uint32_t, uint8_t, uint8_t>> seen;
    BusAccessContext ctx;
    // The lambda captures nothing, so it can serve as a plain function pointer; the vector comes
    // in through the user pointer. Naming seen inside decltype needs no capture.
    ctx.write_watch = [](void* u, uint32_t a, uint8_t o, uint8_t n) {
        static_cast<decltype(seen)*>(u)->emplace_back(a, o, n);
    };
    ctx.write_watch_user = &seen;
    // The word is reported byte by byte, low byte first: 0x20 goes from 0x11 to 0xAA and 0x21 from
    // 0x22 to 0xBB.
    f.bus.Write16(0x20, 0xBBAA, &ctx);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_tuple(0x20u, uint8_t(0x11), uint8_t(0xAA)));
    EXPECT_EQ(seen[1], std::make_tuple(0x21u, uint8_t(0x22), uint8_t(0xBB)));
}

TEST(MemoryBus, WindowPagesWriteThroughCallbacks) {
    BusFixture f(1 << 20);
    CallbackDevice dev;
    std::vector<uint8_t> direct(0x20000);
    ASSERT_TRUE(f.bus.AddCallbackRegion(6, "VGA Window", &dev, CallbackDevice::Read, CallbackDevice::Write,
                                        CallbackDevice::Peek, 0x20000, 0xA0000, kRw | MemoryRegion::kOverlay));
    // Attaching data to a callback region gives its pages direct write pointers, while reads still
    // go through the device.
    ASSERT_TRUE(f.bus.SetRegionData(6, direct.data()));
    f.bus.RebuildPageMap();
    EXPECT_EQ(f.bus.write_pointers[0xA0], direct.data());
    EXPECT_EQ(f.bus.read_pointers[0xA0], nullptr);  // reads stay on the callbacks
    // The window takes the region's bytes 0x1000 to 0x1FFF, that is page 0xA1, back to the
    // callbacks without a rebuild. The word write below therefore reaches the device as two byte
    // writes.
    ASSERT_TRUE(f.bus.SetRegionWindow(6, 0x1000, 0x1000));
    EXPECT_TRUE(f.bus.PageMapValid());
    EXPECT_EQ(f.bus.write_pointers[0xA1], nullptr);
    f.bus.Write16(0xA1000, 0x3344, nullptr);
    EXPECT_EQ(dev.writes, 2);
    // 0x800 is half a page, and the map can switch between pointers and callbacks only for whole
    // pages.
    EXPECT_FALSE(f.bus.SetRegionWindow(6, 0x800, 0x1000));
}

TEST(MemoryBus, DescribeAndPeek) {
    BusFixture f(1 << 20);
    BusAddressInfo info;
    EXPECT_FALSE(f.bus.DescribeAddress(0x800000, &info));
    EXPECT_STREQ(info.message, "Bus address is unmapped");
    EXPECT_TRUE(f.bus.DescribeAddress(0x1234, &info));
    EXPECT_EQ(info.region_id, 1);
    EXPECT_EQ(info.region_offset, 0x1234u);
    EXPECT_STREQ(info.region_name, "Main RAM");
    // Starting from 1 shows that a failed PeekByte sets the byte to 0, unlike a bus read of the
    // same address, which gives 0xFF.
    uint8_t v = 1;
    EXPECT_FALSE(f.bus.PeekByte(0x800000, &v));
    EXPECT_EQ(v, 0);
    f.ram[7] = 0x3C;
    EXPECT_TRUE(f.bus.PeekByte(7, &v));
    EXPECT_EQ(v, 0x3C);
    EXPECT_EQ(f.bus.GetHostPointer(0x10, 4), f.ram.data() + 0x10);
    // Four bytes from 0xFFFFE would end past 0x100000. A host pointer is given only when the whole
    // length lies in the buffer.
    EXPECT_EQ(f.bus.GetHostPointer(0xFFFFE, 4), nullptr);  // runs past RAM
}

// The whole map after RebuildPageMap must equal what resolving every page of
// the 4 GB space on its own gives; reports the first page that differs.
void ExpectMapMatchesPageByPage(MemoryBus& bus) {
    ASSERT_TRUE(bus.PageMapValid());
    const uint32_t n = MemoryBus::kPageCount;
    // The arrays are copied first because RemapPage below writes its results into the same ones.
    // With no copy the map would be compared with itself.
    std::vector<uint8_t*> reads(bus.read_pointers.get(), bus.read_pointers.get() + n);
    std::vector<uint8_t*> writes(bus.write_pointers.get(), bus.write_pointers.get() + n);
    std::vector<uint8_t> slots(bus.page_region.get(), bus.page_region.get() + n);
    std::vector<uint8_t> kinds(bus.page_kinds.get(), bus.page_kinds.get() + n);
    for (uint32_t p = 0; p < n; ++p) bus.RemapPage(p);
    // At most four differing pages are reported, so that one misplaced region doesn't flood the
    // output with thousands of failures.
    int reported = 0;
    for (uint32_t p = 0; p < n && reported < 4; ++p) {
        if (reads[p] == bus.read_pointers[p] && writes[p] == bus.write_pointers[p] && slots[p] == bus.page_region[p] &&
            kinds[p] == bus.page_kinds[p])
            continue;
        ++reported;
        // The casts to int matter, since a stream prints uint8_t as a character.
        ADD_FAILURE() << "page 0x" << std::hex << p << ": rebuilt slot " << int(slots[p]) << " kind " << int(kinds[p])
                      << (reads[p] ? " read" : "") << (writes[p] ? " write" : "") << ", page by page slot "
                      << int(bus.page_region[p]) << " kind " << int(bus.page_kinds[p])
                      << (bus.read_pointers[p] ? " read" : "") << (bus.write_pointers[p] ? " write" : "");
    }
}

// A PC-like layout: RAM, the BIOS and its alias below 4 GB, a VGA window on
// callbacks with direct writes, page-masked shadow ROMs, a linear frame
// buffer with a callback window, an MMIO block and a region that starts and
// ends inside pages.
struct PcLayout {
    // Members are built before the constructor body runs, so all buffers exist by the time their
    // addresses go to the bus.
    BusFixture f;
    CallbackDevice vga, lfb, mmio;
    // Written with = because a default member initialiser can't use parentheses, and braces would
    // make a vector of two elements.
    std::vector<uint8_t> bios = std::vector<uint8_t>(0x10000, 0xB1);
    std::vector<uint8_t> shadow = std::vector<uint8_t>(0x40000, 0x5A);
    std::vector<uint8_t> vga_direct = std::vector<uint8_t>(0x20000);
    std::vector<uint8_t> lfb_direct = std::vector<uint8_t>(0x400000);
    std::vector<uint8_t> odd = std::vector<uint8_t>(0x2400);
    explicit PcLayout(uint32_t mask, uint32_t ram_size = 16 << 20) : f(ram_size, mask) {
        const uint32_t rom = MemoryRegion::kReadable | MemoryRegion::kMapped;
        MemoryBus& b = f.bus;
        EXPECT_TRUE(b.AddRegion(kRegionSystemBios, "BIOS", bios.data(), nullptr, 0x10000, 0xF0000,
                                rom | MemoryRegion::kOverlay));
        // 0xFFFF0000 + 0x10000 is exactly 4 GB, the furthest a decoded region may reach. This
        // covers the last page of the map.
        EXPECT_TRUE(b.AddRegion(42, "BIOS alias", bios.data(), nullptr, 0x10000, 0xFFFF0000, rom));
        EXPECT_TRUE(b.AddCallbackRegion(kRegionVideoWindow, "VGA Window", &vga, CallbackDevice::Read,
                                        CallbackDevice::Write, CallbackDevice::Peek, 0x20000, 0xA0000,
                                        kRw | MemoryRegion::kOverlay));
        EXPECT_TRUE(b.SetRegionData(kRegionVideoWindow, vga_direct.data()));
        EXPECT_TRUE(b.AddRegion(kRegionShadowRoms, "Shadow ROMs", shadow.data(), shadow.data(), 0x40000, 0xC0000,
                                kRw | MemoryRegion::kOverlay));
        // The set bits are 4 to 7, 16 to 19 and 24 to 27, so the ROMs show at 0xC4000-0xC7FFF,
        // 0xD0000-0xD3FFF and 0xD8000-0xDBFFF. RAM can show through the gaps, which gives the
        // rebuild several short runs to get right.
        EXPECT_TRUE(b.SetRegionPageMask(kRegionShadowRoms, 0x0F0F00F0ull));
        EXPECT_TRUE(b.AddCallbackRegion(kRegionLinearVram, "Linear VRAM", &lfb, CallbackDevice::Read,
                                        CallbackDevice::Write, CallbackDevice::Peek, 0x400000, 0xE0000000,
                                        kRw | MemoryRegion::kOverlay));
        EXPECT_TRUE(b.SetRegionData(kRegionLinearVram, lfb_direct.data()));
        // Pages 3 and 4 of the frame buffer stay on callbacks, so the direct write pointers have a
        // hole in the middle of the region.
        EXPECT_TRUE(b.SetRegionWindow(kRegionLinearVram, 0x3000, 0x2000));
        EXPECT_TRUE(b.AddCallbackRegion(40, "MMIO", &mmio, CallbackDevice::Read, CallbackDevice::Write,
                                        CallbackDevice::Peek, 0x1000, 0xFEC00000, kRw | MemoryRegion::kMmio));
        // Runs from 0x1800800 up to 0x1802C00, so only page 0x1801 is covered in full. The pages
        // at both ends are partly outside the region.
        EXPECT_TRUE(b.AddRegion(41, "Odd", odd.data(), odd.data(), 0x2400, 0x1800800, kRw));
    }
};

TEST(MemoryBus, RebuiltMapEqualsPageByPageResolution) {
    struct Case {
        const char* what;
        uint32_t mask, ram_size;
        // These flags change which pages alias or may have pointers, so each case sends the
        // rebuild down a different mix of its paths.
        bool a20_open, dirty_tracking, code_page, direct_video;
    };
    const Case cases[] = {
        {"32-bit bus", 0xFFFFFFFF, 16 << 20, true, false, false, true},
        {"A20 closed", 0xFFFFFFFF, 16 << 20, false, false, false, true},
        {"640 KB of RAM, A20 closed", 0xFFFFFFFF, 640 << 10, false, false, false, true},
        {"24-bit bus, A20 closed", 0xFFFFFF, 16 << 20, false, false, false, true},
        {"dirty tracking and a code page", 0xFFFFFFFF, 16 << 20, true, true, true, true},
        {"no direct video pages, A20 closed", 0xFFFFFFFF, 16 << 20, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcLayout pc(c.mask, c.ram_size);
        MemoryBus& b = pc.f.bus;
        b.SetA20(c.a20_open);
        b.SetDirtyTracking(c.dirty_tracking);
        // The marks are set by hand before the rebuild, so that the tracked map holds pages with
        // write pointers as well as pages without. Page 0x22, next to a marked one, becomes the
        // code page.
        if (c.dirty_tracking) b.dirty_pages[0x21] = b.dirty_pages[0x900] = 1;
        if (c.code_page) b.SetCodePage(0x22, true);
        b.SetDirectVideoPages(c.direct_video);
        b.RebuildPageMap();
        ExpectMapMatchesPageByPage(b);
    }
}

// Regions moved and switched off while the map was out of date leave no stale
// entries behind in the next rebuild.
TEST(MemoryBus, RebuildDropsEntriesOfRegionsMovedWhileTheMapWasStale) {
    PcLayout pc(0xFFFFFFFF);
    MemoryBus& b = pc.f.bus;
    // This first rebuild fills in the entries that the second one has to remove. Without it there
    // would be nothing stale to find.
    b.RebuildPageMap();
    // Slot 0 means that no region owns the page, so this makes sure the frame buffer was really
    // mapped before it moves.
    ASSERT_NE(b.page_region[0xE0000], 0);
    b.SetDirectVideoPages(false);  // the map is out of date from here
    ASSERT_FALSE(b.PageMapValid());
    ASSERT_TRUE(b.MoveRegion(kRegionLinearVram, 0xD0000000, 0x400000, pc.lfb_direct.data()));
    ASSERT_TRUE(b.SetRegionEnabled(42, false));
    ASSERT_TRUE(b.SetRegionEnabled(41, false));
    b.SetDirectVideoPages(true);
    b.RebuildPageMap();
    EXPECT_EQ(b.page_region[0xE0000], 0);
    // Page 0xFFFFF belonged to the BIOS alias, region 42, which was switched off while the map was
    // stale.
    EXPECT_EQ(b.read_pointers[0xFFFFF], nullptr);
    EXPECT_EQ(b.page_kinds[0xD0000], kPageVideo);
    ExpectMapMatchesPageByPage(b);
}

TEST(MemoryBus, MoveRegionRemapsOldAndNewRange) {
    BusFixture f(16 << 20);
    CallbackDevice dev;
    ASSERT_TRUE(f.bus.AddCallbackRegion(14, "Linear VRAM", &dev, CallbackDevice::Read, CallbackDevice::Write,
                                        CallbackDevice::Peek, 0x10000, 0xE00000, kRw | MemoryRegion::kOverlay));
    f.bus.RebuildPageMap();
    // The map stores the region's place in the table counted from 1, as 0 stands for none. RAM was
    // added first and is 1, this region is 2, whatever its id.
    EXPECT_EQ(f.bus.page_region[0xE00], 2);
    uint32_t layout = f.bus.layout_generation;
    // Both ranges lie inside the 16 MB of RAM, so the old one must return to RAM and the new one
    // must cover it, all without a rebuild.
    ASSERT_TRUE(f.bus.MoveRegion(14, 0xF00000, 0x10000, nullptr));
    EXPECT_EQ(f.bus.layout_generation, layout + 1);
    EXPECT_TRUE(f.bus.PageMapValid());
    EXPECT_EQ(f.bus.page_region[0xE00], 1);  // RAM again
    EXPECT_EQ(f.bus.page_region[0xF00], 2);
    EXPECT_EQ(f.bus.page_kinds[0xF00], kPageVideo);
}

}  // namespace
