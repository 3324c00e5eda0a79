// Cirrus memory extensions through the memory bus: banks, by-8 and by-16
// addressing, write modes 4 and 5, the eight-byte latches, the memory-mapped
// BitBLT registers at 0xB8000 and the linear aperture with its views.
#include <cstring>

#include "cirrus_test_util.h"

namespace {

class CirrusMemoryTest : public CirrusTest {
protected:
    void SetUp() override {
        CirrusTest::SetUp();
        SetMode(kMode13);  // chain-4, window at 0xA0000-0xAFFFF
        Unlock();
    }
    void Fill(uint8_t v) { std::memset(card->vram, v, card->vram_size); }
};

TEST_F(CirrusMemoryTest, BanksPlaceTheWindowInVideoMemory) {
    struct Case {
        const char* name;
        uint8_t gr9, gra, grb;
        uint32_t offset;  // window offset from 0xA0000
        int64_t index;    // VRAM index reached, -1 when beyond the memory
    };
    const Case cases[] = {
        {"no bank", 0, 0, 0x00, 0x1234, 0x1234},
        {"4 KB granularity", 3, 0, 0x00, 0x0100, 0x3100},
        {"16 KB granularity", 1, 0, 0x20, 0x0000, 0x4000},
        {"single bank covers 64 KB", 2, 9, 0x00, 0x9000, 0xB000},
        {"dual bank, second half", 0, 2, 0x01, 0x8000, 0x2000},
        {"dual bank, first half", 5, 2, 0x01, 0x7FFF, 0x5000 + 0x7FFF},
        {"dual bank, 16 KB", 1, 0x7C, 0x21, 0xFFFF, 0x7C * 0x4000 + 0x7FFF},
        {"beyond the memory", 0xFF, 0, 0x20, 0x0010, -1},
        {"by-8 addressing", 0, 0, 0x02, 0x0003, 0x18},
        {"by-8 with a bank", 1, 0, 0x02, 0x0001, (0x1000 + 1) << 3},
    };
    for (const Case& c : cases) {
        Fill(0x11);
        Gfx(0x0B, c.grb);
        Gfx(0x09, c.gr9);
        Gfx(0x0A, c.gra);
        bus.Write8(0xA0000 + c.offset, 0x5A, nullptr);
        if (c.index < 0) {
            EXPECT_EQ(MemRead(c.offset), 0xFF) << c.name;
            for (uint32_t i = 0; i < card->vram_size; ++i)
                ASSERT_EQ(card->vram[i], 0x11) << c.name << " wrote index " << std::hex << i;
        } else {
            EXPECT_EQ(card->vram[c.index], 0x5A) << c.name;
            EXPECT_EQ(MemRead(c.offset), 0x5A) << c.name;
            EXPECT_EQ(bus.Read16(0xA0000 + c.offset, nullptr) & 0xFF, 0x5A) << c.name;
            card->vram[c.index] = 0x11;
            for (uint32_t i = 0; i < card->vram_size; i += 997) ASSERT_EQ(card->vram[i], 0x11) << c.name;
        }
        Gfx(0x0B, 0);
        Gfx(0x09, 0);
        Gfx(0x0A, 0);
    }
}

TEST_F(CirrusMemoryTest, PlanarBanksCountPlaneAddresses) {
    SetMode(kMode12);
    Unlock();
    Gfx(0x09, 2);  // 8 KB into every plane
    MemWrite(0x10, 0xC3);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(card->vram[VideoCard::VramIndex(0x2010, p)], 0xC3);
    // A plane address beyond a quarter of the memory is dropped.
    Gfx(0x0B, 0x20);
    Gfx(0x09, 0x20);  // 512 KB: the end of each plane
    EXPECT_EQ(MemRead(0), 0xFF);
}

TEST_F(CirrusMemoryTest, ExtendedWriteModesExpandColours) {
    struct Case {
        const char* name;
        uint8_t grb, gr5, sr2, value;
        uint32_t offset;         // window offset written
        uint32_t start;          // first VRAM byte of the expected group
        std::vector<int> bytes;  // expected bytes from start; -1 untouched
    };
    // Foreground GR1/GR11 = F1/F2, background GR0/GR10 = B1/B2.
    const int F = 0xF1, G = 0xF2, B = 0xB1, C = 0xB2, U = -1;
    const Case cases[] = {
        {"mode 5, half the mask", 0x04, 0x05, 0xF0, 0xA0, 0x20, 0x20, {F, B, F, B, U, U, U, U}},
        {"mode 4 writes only set bits", 0x04, 0x04, 0xFF, 0x81, 0x23, 0x20, {F, U, U, U, U, U, U, F}},
        {"mode 4 under the mask", 0x04, 0x04, 0x7F, 0xFF, 0x20, 0x20, {U, F, F, F, F, F, F, F}},
        {"mode 5 by-8 addressing", 0x06, 0x05, 0xFF, 0x0F, 0x04, 0x20, {B, B, B, B, F, F, F, F}},
        {"mode 4, 16-bit", 0x14, 0x04, 0xFF, 0x80, 0x01, 0x10, {F, G, U, U, U, U, U, U, U, U, U, U, U, U, U, U}},
        {"mode 5, 16-bit", 0x14, 0x05, 0xC0, 0x40, 0x02, 0x20, {B, C, F, G, U, U, U, U, U, U, U, U, U, U, U, U}},
    };
    for (const Case& c : cases) {
        Fill(0x00);
        Gfx(0x0B, c.grb);
        Gfx(0x00, 0xB1);
        Gfx(0x01, 0xF1);
        Gfx(0x10, 0xB2);
        Gfx(0x11, 0xF2);
        Gfx(0x05, static_cast<uint8_t>(0x40 | c.gr5));
        Seq(0x02, c.sr2);
        MemWrite(c.offset, c.value);
        for (size_t k = 0; k < c.bytes.size(); ++k) {
            const int expect = c.bytes[k] < 0 ? 0 : c.bytes[k];
            EXPECT_EQ(card->vram[c.start + k], expect) << c.name << " byte " << k;
        }
        EXPECT_EQ(card->vram[c.start + c.bytes.size()], 0) << c.name;
        EXPECT_EQ(card->vram[c.start - 1], 0) << c.name;
        Gfx(0x05, 0x40);
        Seq(0x02, 0x0F);
        Gfx(0x0B, 0x00);
    }
}

TEST_F(CirrusMemoryTest, EightByteLatchesCopyWholeGroups) {
    for (int i = 0; i < 8; ++i) card->vram[0x100 + i] = static_cast<uint8_t>(0x10 + i);
    Gfx(0x0B, 0x0C);                  // eight latches; SR2 keeps all 8 bits
    EXPECT_EQ(MemRead(0x103), 0x13);  // loads all eight latches
    Gfx(0x05, 0x41);                  // write mode 1
    Seq(0x02, 0xF3);                  // bit 7 = first byte
    MemWrite(0x205, 0x00);
    const uint8_t expect[8] = {0x10, 0x11, 0x12, 0x13, 0, 0, 0x16, 0x17};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(card->vram[0x200 + k], expect[k]) << k;
}

TEST_F(CirrusMemoryTest, Gd5446ReadsPlaneBytesInExtendedModeWhateverTheReadMode) {
    card->vram[0x40] = 0x77;
    Gfx(0x05, 0x48);  // read mode 1
    Gfx(0x07, 0x00);
    EXPECT_EQ(MemRead(0x40), 0xFF);  // VGA colour compare: nothing cared about
    Seq(0x07, 0x01);
    EXPECT_EQ(MemRead(0x40), 0x77);
}

TEST_F(CirrusMemoryTest, MemoryMappedBitBltRegistersAtB8000) {
    Gfx(0x31, 0x20);  // GD5446 keeps bits 5-7
    Seq(0x17, 0x04);
    EXPECT_EQ(card->mmio_in_window, 1);
    card->vram[0x18040] = 0x99;
    EXPECT_EQ(bus.Read8(0xB8040, nullptr), 0x20);  // GR31
    EXPECT_EQ(bus.Read8(0xB8000, nullptr), 0xFF);
    EXPECT_EQ(bus.Read8(0xBB140, nullptr), 0x20);  // the 256 bytes repeat over 16 KB
    EXPECT_EQ(bus.Read8(0xBC040, nullptr), 0xFF);  // past 0xBBFFF: outside the window
    // Writes reach the registers, 0x19 and offsets past 0x1D are not wired.
    struct Case {
        uint8_t offset, reg;
    };
    const Case cases[] = {{0x00, 0x00}, {0x01, 0x10}, {0x05, 0x11}, {0x08, 0x20}, {0x0F, 0x27},
                          {0x12, 0x2A}, {0x17, 0x2F}, {0x18, 0x30}, {0x1A, 0x32}, {0x1D, 0x35}};
    for (const Case& c : cases) {
        bus.Write8(0xB8000 + c.offset, 0x0C, nullptr);
        EXPECT_EQ(card->gfx_regs[c.reg], 0x0C) << std::hex << int(c.offset);
    }
    for (uint32_t o : {0x19u, 0x1Eu, 0x3Fu, 0x41u, 0xFFu}) bus.Write8(0xB8000 + o, 0x77, nullptr);
    for (int r = 0; r < 64; ++r) EXPECT_NE(card->gfx_regs[r], 0x77) << r;
    EXPECT_EQ(card->gfx_regs[0x31], 0x20);
    // With memory map 0 (128 KB at 0xA0000) the same address is video memory.
    Gfx(0x06, 0x01);
    EXPECT_EQ(card->mmio_in_window, 0);
    EXPECT_EQ(bus.Read8(0xB8040, nullptr), 0x99);
}

TEST_F(CirrusMemoryTest, Gd5428HasNoMemoryMappedRegisters) {
    BuildCirrus(kCardGd5428);
    SetMode(kMode13);
    Unlock();
    Seq(0x17, 0x3C);
    EXPECT_EQ(card->mmio_in_window, 0);
    EXPECT_EQ(bus.Read8(0xB8040, nullptr), 0xFF);
}

TEST_F(CirrusMemoryTest, ApertureViewsSwapBytes) {
    OpenAperture(0xE0000000);
    ASSERT_EQ(card->linear_base, 0xE0000000u);
    for (int i = 0; i < 8; ++i) card->vram[i] = static_cast<uint8_t>(0xA0 + i);
    struct Case {
        uint32_t offset;
        uint8_t value;
    };
    const Case reads[] = {{0x000000, 0xA0}, {0x000003, 0xA3}, {0x400001, 0xA0}, {0x400000, 0xA1}, {0x400006, 0xA7},
                          {0x800000, 0xA3}, {0x800003, 0xA0}, {0x800005, 0xA6}, {0xC00002, 0xA2}, {0xE00001, 0xA1}};
    for (const Case& c : reads) {
        EXPECT_EQ(LinearRead(c.offset), c.value) << std::hex << c.offset;
        uint8_t peeked = 0;
        ASSERT_TRUE(bus.PeekByte(card->linear_base + c.offset, &peeked));
        EXPECT_EQ(peeked, c.value) << std::hex << c.offset;
    }
    bus.Write32(card->linear_base + 0x400010, 0x11223344, nullptr);
    EXPECT_EQ(card->vram[0x10], 0x33);
    EXPECT_EQ(card->vram[0x11], 0x44);
    EXPECT_EQ(card->vram[0x12], 0x11);
    EXPECT_EQ(card->vram[0x13], 0x22);
    bus.Write32(card->linear_base + 0x800020, 0x11223344, nullptr);
    EXPECT_EQ(card->vram[0x20], 0x11);
    EXPECT_EQ(card->vram[0x23], 0x44);
    EXPECT_EQ(bus.Read32(card->linear_base + 0x800020, nullptr), 0x11223344u);
    EXPECT_EQ(bus.Read32(card->linear_base + 0x000020, nullptr), 0x44332211u);
    // The aperture is plain memory for plain chain-4 writes.
    EXPECT_EQ(card->direct_linear_bytes, card->vram_size);
    bus.Write16(card->linear_base + 0x1FFFFE, 0xBEEF, nullptr);
    EXPECT_EQ(card->vram[0x1FFFFE], 0xEF);
    EXPECT_EQ(card->vram[0x1FFFFF], 0xBE);
}

TEST_F(CirrusMemoryTest, BitBltRegistersAtTheEndOfTheAperture) {
    OpenAperture(0xE0000000);
    Gfx(0x31, 0x20);
    Seq(0x17, 0x44);
    EXPECT_EQ(card->mmio_in_aperture, 1);
    EXPECT_EQ(card->direct_linear_bytes, card->vram_size - 4096);
    const uint32_t block = card->vram_size - 256;
    EXPECT_EQ(LinearRead(block + 0x40), 0x20);
    EXPECT_EQ(LinearRead(block + 0x41), 0xFF);
    EXPECT_EQ(LinearRead(0x400000 + ((block + 0x40) ^ 1)), 0x20);  // through the 16-bit view too
    LinearWrite(block + 0x08, 0x3F);
    EXPECT_EQ(card->gfx_regs[0x20], 0x3F);
    EXPECT_EQ(card->vram[block + 0x08], 0);
    // Bytes just below the block are video memory.
    LinearWrite(block - 1, 0x66);
    EXPECT_EQ(card->vram[block - 1], 0x66);
}

TEST_F(CirrusMemoryTest, Gd5446ApertureFollowsBar0WhateverTheBankGranularity) {
    // The built-in VESA BIOS sets SR7 bit 4 alone with 16 KB banks.
    PciWrite(0x13, 0xFD);
    PciWrite(0x04, 0x03);
    Gfx(0x0B, 0x20);
    Seq(0x07, 0x11);
    EXPECT_EQ(card->linear_base, 0xFD000000u);
    Seq(0x07, 0x01);
    EXPECT_EQ(card->linear_base, 0u);
}

TEST_F(CirrusMemoryTest, Gd5428AperturePlacedBySr7) {
    BuildCirrus(kCardGd5428);
    SetMode(kMode13);
    Unlock();
    const MemoryRegion* r = bus.FindRegionById(kRegionLinearVram);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size, card->vram_size);
    Seq(0x07, 0x01);
    EXPECT_EQ(card->linear_base, 0u);
    EXPECT_FALSE(r->flags & MemoryRegion::kMapped);
    Seq(0x07, 0xE1);
    EXPECT_EQ(card->linear_base, 14u << 20);
    EXPECT_TRUE(r->flags & MemoryRegion::kMapped);
    EXPECT_EQ(r->base, 14u << 20);
    // With 16 KB bank granularity SR7 bit 4 does not count.
    Seq(0x07, 0x31);
    EXPECT_EQ(card->linear_base, 3u << 20);
    Gfx(0x0B, 0x20);
    EXPECT_EQ(card->linear_base, 2u << 20);
    bus.Write8(card->linear_base + 0x123, 0x42, nullptr);
    EXPECT_EQ(card->vram[0x123], 0x42);
}

}  // namespace
