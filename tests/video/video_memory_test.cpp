// Video memory through the window at 0xA0000: latches, read and write modes,
// planar, odd/even and chain-4 addressing, and the direct page mapping.
#include <array>
#include <cstring>

#include "bus/memory_bus.h"
#include "video_test_util.h"

namespace {

class VideoMemoryTest : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        SetMode(kMode12);
    }
    void Write(uint32_t offset, uint8_t v) { MemWrite(offset, v); }
    uint8_t Read(uint32_t offset) { return MemRead(offset); }
    void SetPlanes(uint32_t address, std::array<uint8_t, 4> planes) {
        for (int p = 0; p < 4; ++p) card->vram[VideoCard::VramIndex(address, p)] = planes[p];
    }
    std::array<uint8_t, 4> Planes(uint32_t address) const {
        std::array<uint8_t, 4> out;
        for (int p = 0; p < 4; ++p) out[p] = card->vram[VideoCard::VramIndex(address, p)];
        return out;
    }
};

using P4 = std::array<uint8_t, 4>;

TEST_F(VideoMemoryTest, PlanarWriteModes) {
    struct Case {
        const char* name;
        uint8_t sr2, gr0, gr1, gr3, gr5, gr8, value;
        P4 expect;
    };
    // Latches hold F0 0F AA 55; the target holds 00 FF 00 FF.
    const Case cases[] = {
        {"mode 0 plain", 0x0F, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x3C, {0x3C, 0x3C, 0x3C, 0x3C}},
        {"mode 0 set/reset", 0x0F, 0x05, 0x0F, 0x00, 0x00, 0xFF, 0x3C, {0xFF, 0x00, 0xFF, 0x00}},
        {"mode 0 partial set/reset", 0x0F, 0x01, 0x03, 0x00, 0x00, 0xFF, 0x3C, {0xFF, 0x00, 0x3C, 0x3C}},
        {"mode 0 rotate 4", 0x0F, 0x00, 0x00, 0x04, 0x00, 0xFF, 0x3C, {0xC3, 0xC3, 0xC3, 0xC3}},
        {"mode 0 rotate 1", 0x0F, 0x00, 0x00, 0x01, 0x00, 0xFF, 0x03, {0x81, 0x81, 0x81, 0x81}},
        {"mode 0 bit mask", 0x0F, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, {0xF0, 0x00, 0xA0, 0x50}},
        {"mode 0 AND", 0x0F, 0x00, 0x00, 0x08, 0x00, 0xFF, 0x3C, {0x30, 0x0C, 0x28, 0x14}},
        {"mode 0 OR", 0x0F, 0x00, 0x00, 0x10, 0x00, 0xFF, 0x03, {0xF3, 0x0F, 0xAB, 0x57}},
        {"mode 0 XOR", 0x0F, 0x00, 0x00, 0x18, 0x00, 0xFF, 0xFF, {0x0F, 0xF0, 0x55, 0xAA}},
        {"mode 0 map mask", 0x05, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x3C, {0x3C, 0xFF, 0x3C, 0xFF}},
        {"mode 1 copies latches", 0x0F, 0x00, 0x00, 0x18, 0x01, 0x00, 0x12, {0xF0, 0x0F, 0xAA, 0x55}},
        {"mode 1 map mask", 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, {0x00, 0x0F, 0xAA, 0xFF}},
        {"mode 2", 0x0F, 0x00, 0x00, 0x00, 0x02, 0xFF, 0x09, {0xFF, 0x00, 0x00, 0xFF}},
        {"mode 2 bit mask", 0x0F, 0x00, 0x00, 0x00, 0x02, 0x81, 0x09, {0xF1, 0x0E, 0x2A, 0xD5}},
        {"mode 2 XOR", 0x0F, 0x00, 0x00, 0x18, 0x02, 0xFF, 0x03, {0x0F, 0xF0, 0xAA, 0x55}},
        {"mode 3", 0x0F, 0x06, 0x00, 0x00, 0x03, 0xFF, 0xF0, {0x00, 0xFF, 0xFA, 0x05}},
        {"mode 3 rotated and masked", 0x0F, 0x0F, 0x00, 0x04, 0x03, 0x3C, 0xF0, {0xFC, 0x0F, 0xAE, 0x5D}},
    };
    for (const Case& c : cases) {
        SetPlanes(0x10, {0xF0, 0x0F, 0xAA, 0x55});
        SetPlanes(0x20, {0x00, 0xFF, 0x00, 0xFF});
        Seq(2, 0x0F);
        Gfx(5, 0x00);
        Read(0x10);  // loads the latches
        Seq(2, c.sr2);
        Gfx(0, c.gr0);
        Gfx(1, c.gr1);
        Gfx(3, c.gr3);
        Gfx(5, c.gr5);
        Gfx(8, c.gr8);
        Write(0x20, c.value);
        EXPECT_EQ(Planes(0x20), c.expect) << c.name;
        Gfx(0, 0);
        Gfx(1, 0);
        Gfx(3, 0);
        Gfx(5, 0);
        Gfx(8, 0xFF);
    }
}

TEST_F(VideoMemoryTest, ReadModesAndLatches) {
    SetPlanes(0x30, {0xF0, 0x0F, 0xAA, 0x55});
    for (uint8_t plane = 0; plane < 4; ++plane) {
        Gfx(4, plane);
        EXPECT_EQ(Read(0x30), Planes(0x30)[plane]);
    }
    // The latch byte shows through CR22 by the read map select.
    Gfx(4, 2);
    EXPECT_EQ(CrtcRead(0x22), 0xAA);
    // Colour compare: a bit is set where every plane that counts matches.
    struct Case {
        uint8_t compare, dont_care, result;
    };
    const Case cases[] = {
        {0x05, 0x0F, 0xA0}, {0x05, 0x01, 0xF0}, {0x0A, 0x0F, 0x05}, {0x00, 0x0F, 0x00}, {0x07, 0x00, 0xFF}};
    Gfx(5, 0x08);
    for (const Case& c : cases) {
        Gfx(2, c.compare);
        Gfx(7, c.dont_care);
        EXPECT_EQ(Read(0x30), c.result) << int(c.compare) << "/" << int(c.dont_care);
    }
}

TEST_F(VideoMemoryTest, Chain4AddressesAreVramIndexes) {
    SetMode(kMode13);
    for (uint32_t a : {0u, 1u, 2u, 3u, 0x1235u, 0xFFFFu}) Write(a, static_cast<uint8_t>(a * 7 + 1));
    for (uint32_t a : {0u, 1u, 2u, 3u, 0x1235u, 0xFFFFu}) {
        EXPECT_EQ(card->vram[a], static_cast<uint8_t>(a * 7 + 1));
        EXPECT_EQ(Read(a), static_cast<uint8_t>(a * 7 + 1));
    }
    Read(0x1235);
    uint32_t word;
    std::memcpy(&word, &card->vram[0x1234], 4);
    EXPECT_EQ(card->latch, word);
    // The 64 KB window at A0000 stops at B0000.
    EXPECT_EQ(Read(0x10000), 0xFF);
    Write(0x10000, 0x55);
    EXPECT_EQ(card->vram[0x10000], 0);
}

TEST_F(VideoMemoryTest, OddEvenAddressing) {
    SetMode(kMode03);
    Seq(2, 0x0F);
    // Text window at B8000; even addresses reach planes 0 and 2, odd 1 and 3.
    Write(0x18000 + 6, 0x41);
    Write(0x18000 + 7, 0x1E);
    EXPECT_EQ(Planes(6), (P4{0x41, 0x1E, 0x41, 0x1E}));
    EXPECT_EQ(Read(0x18000 + 6), 0x41);
    EXPECT_EQ(Read(0x18000 + 7), 0x1E);
    // Outside the text window nothing answers.
    EXPECT_EQ(Read(0x0000), 0xFF);
    // With a 128 KB map, address bit 16 takes the place of bit 0.
    Gfx(6, 0x02);
    Write(0x10004, 0x77);
    EXPECT_EQ(Planes(5), (P4{0x77, 0x00, 0x77, 0x00}));
    EXPECT_EQ(Read(0x10004), 0x77);
}

TEST_F(VideoMemoryTest, WindowMapsAndRamEnable) {
    struct Case {
        uint8_t gr6;
        uint32_t inside, outside;
    };
    const Case cases[] = {
        {0x01, 0x1FFFF, 0x20000}, {0x05, 0x0FFFF, 0x10000}, {0x09, 0x10000, 0x0FFFF}, {0x0D, 0x18000, 0x17FFF}};
    for (const Case& c : cases) {
        Gfx(6, c.gr6);
        Write(c.inside, 0x5A);
        EXPECT_EQ(Read(c.inside), 0x5A) << int(c.gr6);
        EXPECT_EQ(Read(c.outside), 0xFF) << int(c.gr6);
    }
    Gfx(6, 0x05);
    Write(0x100, 0x11);
    Out(0x3C2, 0xE1);  // RAM enable off
    EXPECT_EQ(Read(0x100), 0xFF);
    Write(0x100, 0x22);
    Out(0x3C2, 0xE3);
    EXPECT_EQ(Read(0x100), 0x11);
    uint8_t peeked = 0;
    EXPECT_TRUE(bus.PeekByte(0xA0100, &peeked));
    EXPECT_EQ(peeked, 0x11);
}

TEST_F(VideoMemoryTest, WideAccessesAreLowByteFirst) {
    SetMode(kMode13);
    bus.Write32(0xA0040, 0x44332211, nullptr);
    bus.Write16(0xA0044, 0x6655, nullptr);
    EXPECT_EQ(card->vram[0x40], 0x11);
    EXPECT_EQ(card->vram[0x43], 0x44);
    EXPECT_EQ(card->vram[0x45], 0x66);
    EXPECT_EQ(bus.Read32(0xA0042, nullptr), 0x66554433u);
    EXPECT_EQ(bus.Read16(0xA0041, nullptr), 0x3322);
}

TEST_F(VideoMemoryTest, ChainedPlainWritesMapTheWindowStraightOntoVram) {
    SetMode(kMode13);
    bus.RebuildPageMap();
    EXPECT_EQ(bus.write_pointers[0xA0], card->vram);
    EXPECT_EQ(bus.write_pointers[0xAF], card->vram + 0xF000);
    EXPECT_EQ(bus.write_pointers[0xB0], nullptr);  // outside the 64 KB map: handlers
    // A bit mask makes writes non-plain: every page goes through the handlers.
    Gfx(8, 0x0F);
    bus.RebuildPageMap();
    EXPECT_EQ(bus.write_pointers[0xA0], nullptr);
    Gfx(8, 0xFF);
    bus.RebuildPageMap();
    EXPECT_EQ(bus.write_pointers[0xA0], card->vram);
    SetMode(kMode12);
    bus.RebuildPageMap();
    EXPECT_EQ(bus.write_pointers[0xA0], nullptr);
    bus.Write8(0xA0010, 0xC3, nullptr);  // reaches the planes through the handler
    EXPECT_EQ(Planes(0x10), (P4{0xC3, 0xC3, 0xC3, 0xC3}));
}

// The processor side of the write catch-up: the clock follows a cycle count
// one-to-one, and the sync callback brings the machine time up to it.
struct FakeProcessor {
    MachineScheduler* sched;
    uint32_t cycles = 0;
    int syncs = 0;
    static void Sync(void* user, BusAccessContext* ctx) {
        auto* p = static_cast<FakeProcessor*>(user);
        ++p->syncs;
        ctx->synced_cycles = p->cycles;
        ctx->time = p->cycles;
        p->sched->now = p->cycles;
    }
};

TEST_F(VideoMemoryTest, WritesCatchUpOnlyOncePerLine) {
    SetMode(kMode13);
    StartNewFrame();
    FakeProcessor cpu{&sched};
    BusAccessContext ctx;
    ctx.sync_to_cpu_time = FakeProcessor::Sync;
    ctx.user = &cpu;
    card->cycle_counter = &cpu.cycles;
    uint64_t line1 = card->next_line_time;
    ASSERT_EQ(card->line, 0u);

    cpu.cycles = static_cast<uint32_t>(card->frame_start + 10);
    bus.Write8(0xA0000, 1, &ctx);
    EXPECT_EQ(cpu.syncs, 1);
    EXPECT_EQ(card->catchup_threshold, line1);  // the first cycle of line 1
    cpu.cycles += 100;
    bus.Write8(0xA0001, 2, &ctx);
    bus.Write16(0xA0002, 0x0403, &ctx);
    EXPECT_EQ(cpu.syncs, 1);  // same line: no catch-up
    EXPECT_EQ(card->vram[3], 4);
    cpu.cycles = static_cast<uint32_t>(line1);
    bus.Write8(0xA0004, 5, &ctx);
    EXPECT_EQ(cpu.syncs, 2);
    EXPECT_EQ(card->line, 1u);  // the scan-out followed the processor
    // Reads never catch up.
    cpu.cycles += 5000;
    bus.Read8(0xA0004, &ctx);
    EXPECT_EQ(cpu.syncs, 2);
    EXPECT_EQ(card->line, 1u);
}

}  // namespace
