// The Cirrus BitBLT engine driven through the ports, the window and the
// memory-mapped registers: copies, overlap, raster operations, patterns,
// colour expansion, transfers with the processor, suspend and resume, and a
// fuzz run of register and data writes that must stay inside the buffers.
#include <cstring>
#include <random>

#include "cirrus_test_util.h"

namespace {

struct Blt {
    uint32_t width = 1, height = 1;  // bytes, rows
    uint32_t dst_pitch = 0, src_pitch = 0;
    uint32_t dst = 0, src = 0;
    uint8_t mode = 0, rop = 0x0D;
};

class CirrusBitBltTest : public CirrusTest {
protected:
    void SetUp() override { Start(kCardGd5446); }
    void Start(uint32_t index) {
        BuildCirrus(index);
        SetMode(kMode13);
        Unlock();
        Gfx(0x0B, 0x00);
    }
    void Program(const Blt& b) {
        const uint32_t w = b.width - 1, h = b.height - 1;
        const uint8_t regs[][2] = {{0x20, uint8_t(w)},
                                   {0x21, uint8_t(w >> 8)},
                                   {0x22, uint8_t(h)},
                                   {0x23, uint8_t(h >> 8)},
                                   {0x24, uint8_t(b.dst_pitch)},
                                   {0x25, uint8_t(b.dst_pitch >> 8)},
                                   {0x26, uint8_t(b.src_pitch)},
                                   {0x27, uint8_t(b.src_pitch >> 8)},
                                   {0x28, uint8_t(b.dst)},
                                   {0x29, uint8_t(b.dst >> 8)},
                                   {0x2A, uint8_t(b.dst >> 16)},
                                   {0x2C, uint8_t(b.src)},
                                   {0x2D, uint8_t(b.src >> 8)},
                                   {0x2E, uint8_t(b.src >> 16)},
                                   {0x30, b.mode},
                                   {0x32, b.rop}};
        for (const auto& r : regs) Gfx(r[0], r[1]);
    }
    void Run(const Blt& b) {
        Program(b);
        Gfx(0x31, 0x02);
    }
    void FillPattern(uint32_t from, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) card->vram[from + i] = static_cast<uint8_t>(i * 7 + 3);
    }
};

TEST_F(CirrusBitBltTest, ScreenCopyIsCompleteAtOnce) {
    std::memset(card->vram, 0xEE, 0x10000);
    FillPattern(0x1000, 0x1000);
    Run({.width = 20, .height = 5, .dst_pitch = 64, .src_pitch = 32, .dst = 0x8004, .src = 0x1000});
    EXPECT_EQ(GfxRead(0x31) & 0x09, 0);  // neither busy nor in progress
    const uint32_t end = 0x8004 + 5 * 64;
    EXPECT_EQ(GfxRead(0x28), end & 0xFF);
    EXPECT_EQ(GfxRead(0x29), (end >> 8) & 0xFF);
    EXPECT_EQ(GfxRead(0x2A), end >> 16);
    EXPECT_EQ(GfxRead(0x2C) | GfxRead(0x2D) << 8, 0x1000 + 5 * 32);
    for (uint32_t r = 0; r < 5; ++r) {
        for (uint32_t x = 0; x < 20; ++x)
            ASSERT_EQ(card->vram[0x8004 + r * 64 + x], card->vram[0x1000 + r * 32 + x]) << r << "," << x;
        EXPECT_EQ(card->vram[0x8004 + r * 64 + 20], 0xEE);
        EXPECT_EQ(card->vram[0x8004 + r * 64 - 1], 0xEE);
    }
    EXPECT_EQ(card->blt_count, 1u);
    EXPECT_EQ(card->blt_copy_count, 1u);
}

TEST_F(CirrusBitBltTest, BackwardsCopyOfOverlappingRectangles) {
    const uint32_t pitch = 100;
    FillPattern(0, 0x4000);
    std::vector<uint8_t> before(card->vram, card->vram + 0x4000);
    // Move a 40x20 rectangle at (10,10) by (+3,+2): backwards, from the last byte.
    const uint32_t src = 10 * pitch + 10, dst = 12 * pitch + 13;
    const uint32_t last = 19 * pitch + 39;
    Run({.width = 40,
         .height = 20,
         .dst_pitch = pitch,
         .src_pitch = pitch,
         .dst = dst + last,
         .src = src + last,
         .mode = 0x01});
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            ASSERT_EQ(card->vram[dst + y * pitch + x], before[src + y * pitch + x]) << x << "," << y;
    EXPECT_EQ(card->vram[dst - 1], before[dst - 1]);
    // The same move forwards, row by row from the top, smears the source.
    FillPattern(0, 0x4000);
    Run({.width = 40, .height = 20, .dst_pitch = pitch, .src_pitch = pitch, .dst = dst, .src = src});
    EXPECT_NE(card->vram[dst + 19 * pitch + 39], before[src + 19 * pitch + 39]);
}

TEST_F(CirrusBitBltTest, RasterOperations) {
    struct Case {
        uint8_t rop, d, s, result;
    };
    const uint8_t d = 0xC5, s = 0x6A;
    const Case cases[] = {
        {0x00, d, s, 0x00},
        {0x05, d, s, s & d},
        {0x09, d, s, uint8_t(s & ~d)},
        {0x0B, d, s, uint8_t(~d)},
        {0x0D, d, s, s},
        {0x0E, d, s, 0xFF},
        {0x50, d, s, uint8_t(~s & d)},
        {0x59, d, s, s ^ d},
        {0x6D, d, s, s | d},
        {0x90, d, s, uint8_t(~(s | d))},
        {0x95, d, s, uint8_t(~(s ^ d))},
        {0xAD, d, s, uint8_t(s | ~d)},
        {0xD0, d, s, uint8_t(~s)},
        {0xD6, d, s, uint8_t(~s | d)},
        {0xDA, d, s, uint8_t(~(s & d))},
        {0x06, d, s, d},
        {0x42, d, s, d},
        {0xFF, d, s, d},
    };
    const uint32_t end = card->vram_size;
    for (const Case& c : cases) {
        // A row inside the memory (block path) and one across its end (byte path).
        for (uint32_t dst : {0x200u, end - 4}) {
            std::memset(card->vram + 0x100, c.s, 16);
            std::memset(card->vram + 0x1F0, c.d, 0x20);
            std::memset(card->vram, c.d, 16);
            std::memset(card->vram + end - 16, c.d, 16);
            Run({.width = 8, .height = 1, .dst = dst, .src = 0x100, .rop = c.rop});
            const uint32_t last = (dst + 7) & card->vram_mask;
            EXPECT_EQ(card->vram[last], c.result) << std::hex << int(c.rop) << " at " << dst;
            EXPECT_EQ(card->vram[(dst - 1) & card->vram_mask], c.d) << std::hex << int(c.rop);
            EXPECT_EQ(card->vram[last + 1], c.d) << std::hex << int(c.rop);
        }
    }
}

TEST_F(CirrusBitBltTest, SystemToScreenThreeByTwo) {
    std::memset(card->vram, 0, 0x1000);
    Run({.width = 3, .height = 2, .dst_pitch = 16, .dst = 0x40, .mode = 0x04});
    EXPECT_EQ(GfxRead(0x31) & 0x0B, 0x0B);
    EXPECT_EQ(card->direct_window_bytes, 0u);  // every window write reaches the engine
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(card->blt_active, 1) << "ended before byte " << i + 1;
        MemWrite(static_cast<uint32_t>(0x1234 + i), data[i]);  // any window address
    }
    EXPECT_EQ(card->blt_active, 0);
    EXPECT_EQ(GfxRead(0x31) & 0x0B, 0);
    const uint8_t row0[4] = {1, 2, 3, 0}, row1[4] = {5, 6, 7, 0};
    EXPECT_EQ(std::memcmp(card->vram + 0x40, row0, 4), 0);
    EXPECT_EQ(std::memcmp(card->vram + 0x50, row1, 4), 0);
    EXPECT_EQ(card->vram[0x1234], 0);
    // Now window writes reach video memory again; direct pages return a frame later.
    MemWrite(0x1234, 0x77);
    EXPECT_EQ(card->vram[0x1234], 0x77);
    EXPECT_EQ(card->blt_cpu_count, 1u);
    SettleAndDraw();
    EXPECT_EQ(card->direct_map_suspended, 0);
    EXPECT_NE(card->direct_window_bytes, 0u);
}

TEST_F(CirrusBitBltTest, SuspendAndResumeOnTheGd5428) {
    Start(kCardGd5428);
    std::memset(card->vram, 0, 0x1000);
    Run({.width = 4, .height = 2, .dst_pitch = 8, .dst = 0x100, .mode = 0x04});
    for (uint8_t v : {0x11, 0x22, 0x33, 0x44, 0x55}) MemWrite(0, v);
    Gfx(0x31, 0x00);
    EXPECT_EQ(GfxRead(0x31), 0x08);
    EXPECT_EQ(card->blt_suspended, 1);
    MemWrite(0x300, 0x99);  // reaches memory while suspended
    EXPECT_EQ(card->vram[0x300], 0x99);
    Gfx(0x31, 0x02);
    EXPECT_EQ(GfxRead(0x31), 0x0B);
    for (uint8_t v : {0x66, 0x77, 0x88}) MemWrite(0, v);
    EXPECT_EQ(card->blt_active, 0);
    const uint8_t expect[16] = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(std::memcmp(card->vram + 0x100, expect, 16), 0);
    // A reset abandons a transfer at once.
    Run({.width = 4, .height = 2, .dst_pitch = 8, .dst = 0x100, .mode = 0x04});
    Gfx(0x31, 0x04);
    EXPECT_EQ(card->blt_active, 0);
    EXPECT_EQ(GfxRead(0x31), 0x00);
    MemWrite(0x301, 0x42);
    EXPECT_EQ(card->vram[0x301], 0x42);
}

TEST_F(CirrusBitBltTest, Gd5428ScreenToSystemReadsRowsBack) {
    Start(kCardGd5428);
    FillPattern(0x200, 0x40);
    Run({.width = 3, .height = 2, .src_pitch = 0x10, .src = 0x200, .mode = 0x02, .rop = 0xD0});
    std::vector<uint8_t> got;
    for (int i = 0; i < 8; ++i) got.push_back(MemRead(0x5000));
    const uint8_t* v = card->vram;
    const std::vector<uint8_t> expect = {uint8_t(~v[0x200]), uint8_t(~v[0x201]), uint8_t(~v[0x202]), 0,
                                         uint8_t(~v[0x210]), uint8_t(~v[0x211]), uint8_t(~v[0x212]), 0};
    EXPECT_EQ(got, expect);
    EXPECT_EQ(card->blt_active, 0);
    EXPECT_EQ(MemRead(0x5000), card->vram[0x5000]);
}

TEST_F(CirrusBitBltTest, ColourExpansionFromTheProcessor) {
    // 16 pixels at 8 bits from two bytes per row; foreground 0xF0, background 0x0B.
    Gfx(0x00, 0x0B);
    Gfx(0x01, 0xF0);
    struct Case {
        const char* name;
        uint8_t mode, gr33, gr2f;
        std::vector<uint8_t> data;  // one row
        std::vector<int> row;       // expected destination; -1 untouched (0x55)
    };
    const int F = 0xF0, B = 0x0B, U = -1;
    const Case cases[] = {
        {"plain", 0x84, 0x00, 0x00, {0xA5, 0x0F, 0, 0}, {F, B, F, B, B, F, B, F, B, B, B, B, F, F, F, F}},
        {"transparent", 0x8C, 0x00, 0x00, {0xA5, 0x0F, 0, 0}, {F, U, F, U, U, F, U, F, U, U, U, U, F, F, F, F}},
        {"inverted", 0x84, 0x02, 0x00, {0xA5, 0x0F, 0, 0}, {B, F, B, F, F, B, F, B, F, F, F, F, B, B, B, B}},
        {"solid", 0x84, 0x04, 0x00, {0x00, 0x00, 0, 0}, {F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F}},
        {"left clip", 0x84, 0x00, 0x03, {0xFF, 0xFF, 0, 0}, {U, U, U, F, F, F, F, F, F, F, F, F, F, F, F, F}},
        {"byte skip, padded",
         0x84,
         0x01,
         0x40,
         {0x99, 0x99, 0xFF, 0x00},
         {F, F, F, F, F, F, F, F, B, B, B, B, B, B, B, B}},
    };
    for (const Case& c : cases) {
        std::memset(card->vram + 0x400, 0x55, 0x40);
        Gfx(0x33, c.gr33);
        Gfx(0x2F, c.gr2f);
        Run({.width = 16, .height = 1, .dst_pitch = 32, .dst = 0x410, .mode = c.mode});
        for (uint8_t b : c.data) MemWrite(0, b);
        EXPECT_EQ(card->blt_active, 0) << c.name;
        for (size_t i = 0; i < c.row.size(); ++i) {
            const int expect = c.row[i] < 0 ? 0x55 : c.row[i];
            EXPECT_EQ(card->vram[0x410 + i], expect) << c.name << " pixel " << i;
        }
        EXPECT_EQ(card->vram[0x420], 0x55) << c.name;
    }
    Gfx(0x33, 0);
    Gfx(0x2F, 0);
}

TEST_F(CirrusBitBltTest, Gd5428SixteenBitExpansionSkipsTheTransparentColour) {
    Start(kCardGd5428);
    std::memset(card->vram + 0x100, 0x55, 0x40);
    Gfx(0x0B, 0x04);  // GR0/GR1 keep 8 bits
    Gfx(0x00, 0x34);
    Gfx(0x10, 0x12);  // background 0x1234
    Gfx(0x01, 0xCD);
    Gfx(0x11, 0xAB);  // foreground 0xABCD
    Gfx(0x34, 0x34);
    Gfx(0x35, 0x10);  // transparent 0x1034, mask 0x0200: 0x1234 matches
    Gfx(0x38, 0x00);
    Gfx(0x39, 0x02);
    // 4 pixels of 16 bits from the processor: one byte per row, bits 7-4.
    Run({.width = 8, .height = 1, .dst = 0x100, .mode = 0x80 | 0x10 | 0x08 | 0x04});
    for (uint8_t v : {0xA0, 0x00, 0x00, 0x00}) MemWrite(0, v);  // one row byte, then the rest of the word
    EXPECT_EQ(card->blt_active, 0);
    const uint8_t expect[8] = {0xCD, 0xAB, 0x55, 0x55, 0xCD, 0xAB, 0x55, 0x55};
    EXPECT_EQ(std::memcmp(card->vram + 0x100, expect, 8), 0);
    EXPECT_EQ(card->vram[0x108], 0x55);
}

TEST_F(CirrusBitBltTest, PatternFillAndExpansionFromVideoMemory) {
    // An 8x8 byte pattern at 0x1000 (64-byte aligned); the row index starts at
    // the source address's low bits.
    FillPattern(0x1000, 64);
    Run({.width = 16, .height = 3, .dst_pitch = 32, .dst = 0x2000, .src = 0x1002, .mode = 0x40});
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(card->vram[0x2000 + r * 32 + x], card->vram[0x1000 + ((2 + r) & 7) * 8 + (x & 7)]) << r << x;
    EXPECT_EQ(card->blt_pattern_count, 1u);
    // Monochrome bits from video memory, 8 pixels a byte, with the ROP.
    Gfx(0x00, 0x00);
    Gfx(0x01, 0x0F);
    card->vram[0x3000] = 0xF0;
    card->vram[0x3001] = 0x81;
    std::memset(card->vram + 0x3100, 0xF0, 16);
    Run({.width = 16, .height = 1, .dst = 0x3100, .src = 0x3000, .mode = 0x80, .rop = 0x59});
    const uint8_t expect[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xF0, 0xF0, 0xF0,
                                0xFF, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xFF};
    EXPECT_EQ(std::memcmp(card->vram + 0x3100, expect, 16), 0);
    EXPECT_EQ(GfxRead(0x2C) | GfxRead(0x2D) << 8, 0x3002);  // the source moved by two bytes of bits
}

TEST_F(CirrusBitBltTest, MemoryMappedStartActsLikeThePortStart) {
    FillPattern(0x100, 0x100);
    const Blt b{.width = 24, .height = 4, .dst_pitch = 40, .src_pitch = 24, .dst = 0x800, .src = 0x100};
    Run(b);
    std::vector<uint8_t> by_port(card->vram + 0x800, card->vram + 0x800 + 0x100);
    std::memset(card->vram + 0x800, 0, 0x100);
    Seq(0x17, 0x04);  // registers at 0xB8000
    Program(b);
    bus.Write8(0xB8040, 0x02, nullptr);
    std::vector<uint8_t> by_mmio(card->vram + 0x800, card->vram + 0x800 + 0x100);
    EXPECT_EQ(by_mmio, by_port);
    EXPECT_EQ(card->blt_count, 2u);
    // And the registers themselves through the block: width 8 from offset 0x08.
    std::memset(card->vram + 0x900, 0, 0x20);
    bus.Write8(0xB8008, 7, nullptr);
    bus.Write8(0xB8009, 0, nullptr);
    bus.Write8(0xB800A, 0, nullptr);
    bus.Write8(0xB800B, 0, nullptr);
    bus.Write8(0xB8010, 0x00, nullptr);
    bus.Write8(0xB8011, 0x09, nullptr);
    bus.Write8(0xB8012, 0x00, nullptr);
    bus.Write8(0xB8040, 0x02, nullptr);
    EXPECT_EQ(std::memcmp(card->vram + 0x900, card->vram + 0x100 + 4 * 24, 8), 0);
}

TEST_F(CirrusBitBltTest, AutoStartOnTheDestinationWrite) {
    FillPattern(0x100, 0x10);
    Program({.width = 8, .height = 1, .dst = 0x700, .src = 0x100});
    Gfx(0x31, 0x80);
    EXPECT_EQ(card->blt_count, 0u);
    Gfx(0x2A, 0x00);
    EXPECT_EQ(card->blt_count, 1u);
    EXPECT_EQ(std::memcmp(card->vram + 0x700, card->vram + 0x100, 8), 0);
    EXPECT_EQ(GfxRead(0x31), 0x80);
}

// Whatever the guest writes, in whatever order, the engine stays inside its
// buffers and the video memory: random register writes (the ones a transfer
// reads while it runs among them) mixed with data through the window, the
// aperture and the memory-mapped block.
TEST_F(CirrusBitBltTest, FuzzedRegistersAndDataStayInBounds) {
    for (uint32_t index : {kCardGd5446, kCardGd5428}) {
        Start(index);
        OpenAperture(0xE0000000);
        Seq(0x17, 0x04);
        if (index == kCardGd5428) Seq(0x07, 0xE1);
        const uint32_t identity = card->card_index, size = card->vram_size, mask = card->vram_mask;
        std::mt19937 rng(1234 + index);
        auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        const uint8_t hot[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A,
                               0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x0B};
        for (int step = 0; step < 30000; ++step) {
            const uint32_t what = pick(100);
            uint8_t v = static_cast<uint8_t>(rng());
            if (what < 25) {
                const uint8_t reg = hot[pick(sizeof(hot))];
                // Wide rows often (that is where a row could overrun its buffer),
                // few rows (so that screen transfers stay quick).
                if (reg == 0x21 && pick(2)) v = 0xFF;
                if (reg == 0x22) v &= 0x0F;
                if (reg == 0x23) v = 0;
                Gfx(reg, v);
            } else if (what < 30) {
                Gfx(0x31, static_cast<uint8_t>(pick(8) << 1 | (v & 0xE0)));
            } else if (what < 65) {
                MemWrite(pick(0x20000), v);
            } else if (what < 75) {
                MemRead(pick(0x20000));
            } else if (what < 90) {
                LinearWrite(pick(card->LinearRegionSize()), v);
            } else if (what < 95) {
                LinearRead(pick(card->LinearRegionSize()));
            } else if (what < 97) {
                bus.Write8(0xB8000 + pick(0x4000), v, nullptr);
            } else {
                // A burst long enough to fill the widest row, so that a row
                // narrowed after it began is caught running past its end.
                const uint32_t n = pick(9000);
                for (uint32_t i = 0; i < n; ++i) MemWrite(i & 0xFFFF, static_cast<uint8_t>(i));
            }
            ASSERT_LT(card->blt_pos, VideoCard::kBltBufferBytes) << "step " << step;
            ASSERT_LE(card->blt_pos, 8192u) << "step " << step;
        }
        EXPECT_EQ(card->card_index, identity);
        EXPECT_EQ(card->vram_size, size);
        EXPECT_EQ(card->vram_mask, mask);
        EXPECT_GT(card->blt_count, 100u);
    }
}

}  // namespace
