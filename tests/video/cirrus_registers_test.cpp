// Cirrus register files as the guest reaches them through the I/O bus: the
// SR6 unlock, the cursor position, CR19-CR1D, the hidden DAC, the pixel
// format and the GD5446's PCI configuration space.
#include "cirrus_test_util.h"

namespace {

TEST_F(CirrusTest, ExtensionRegistersAnswerOnlyWhileUnlocked) {
    // Locked after reset: the extensions read 0xFF and ignore writes.
    EXPECT_EQ(SeqRead(6), 0x0F);
    Seq(0x07, 0x01);
    EXPECT_EQ(SeqRead(0x07), 0xFF);
    Gfx(0x09, 0x05);
    EXPECT_EQ(GfxRead(0x09), 0xFF);
    Crtc(0x1B, 0x02);
    EXPECT_EQ(card->crtc_regs[0x1B], 0);
    EXPECT_EQ(card->seq_regs[7], 0);

    struct Case {
        uint8_t written;
        uint8_t sr6;
    };
    // Bits 0-2 and 4 decide; everything else locks.
    const Case cases[] = {{0x12, 0x12}, {0x32, 0x12}, {0xF2, 0x12}, {0x1A, 0x12},
                          {0x13, 0x0F}, {0x02, 0x0F}, {0x16, 0x0F}, {0x00, 0x0F}};
    for (const Case& c : cases) {
        Seq(6, c.written);
        EXPECT_EQ(SeqRead(6), c.sr6) << std::hex << int(c.written);
        const bool unlocked = c.sr6 == 0x12;
        Seq(0x07, 0x00);
        EXPECT_EQ(SeqRead(0x07), unlocked ? 0x00 : 0xFF) << std::hex << int(c.written);
        EXPECT_EQ(GfxRead(0x0A), unlocked ? 0x00 : 0xFF);
    }
    // Unlocked writes land; a later lock hides them again without losing them.
    Unlock();
    Gfx(0x09, 0x05);
    Crtc(0x1B, 0x02);
    EXPECT_EQ(GfxRead(0x09), 0x05);
    EXPECT_EQ(card->extended_wrap, 1);
    Seq(6, 0);
    EXPECT_EQ(GfxRead(0x09), 0xFF);
    EXPECT_EQ(card->gfx_regs[9], 0x05);
    EXPECT_EQ(CrtcRead(0x1B), 0x02);  // CR19-CR1D read without the unlock
}

TEST_F(CirrusTest, ResetValuesIdentifyEachCard) {
    struct Case {
        uint32_t card;
        uint8_t sr0b, sr17, sr1b, cr27;
    };
    const Case cases[] = {{kCardGd5428, 0x4A, 0x38, 0x2B, 0x98},
                          {kCardGd5428Vlb, 0x4A, 0x28, 0x2B, 0x98},
                          {kCardGd5446, 0x66, 0x00, 0x3B, 0xB8}};
    for (const Case& c : cases) {
        BuildCirrus(c.card);
        Unlock();
        EXPECT_EQ(SeqRead(0x0B), c.sr0b) << c.card;
        EXPECT_EQ(SeqRead(0x0F), 0x18) << c.card;
        EXPECT_EQ(SeqRead(0x17), c.sr17) << c.card;
        EXPECT_EQ(SeqRead(0x1B), c.sr1b) << c.card;
        EXPECT_EQ(SeqRead(0x1E), 0x33) << c.card;
        EXPECT_EQ(CrtcRead(0x27), c.cr27) << c.card;
    }
}

TEST_F(CirrusTest, CursorPositionTakesItsLowBitsFromTheIndex) {
    Unlock();
    struct Case {
        uint8_t index, value;
        uint16_t x, y;
    };
    const Case cases[] = {
        {0x30, 0x05, 41, 0},      // the Part's example: 5 x 8 + 1
        {0x10, 0x05, 40, 0},      //
        {0xF0, 0xFF, 2047, 0},    // 11 bits: 255 x 8 + 7
        {0x51, 0x20, 2047, 258},  // SR11 through index 0x51: 32 x 8 + 2
    };
    for (const Case& c : cases) {
        Out(0x3C4, c.index);
        Out(0x3C5, c.value);
        EXPECT_EQ(card->cursor_x, c.x) << std::hex << int(c.index);
        EXPECT_EQ(card->cursor_y, c.y) << std::hex << int(c.index);
        EXPECT_EQ(card->seq_regs[c.index & 0x1F], c.value);
        EXPECT_EQ(In(0x3C5), c.value);  // the index keeps its high bits and still reads the register
    }
}

TEST_F(CirrusTest, ReadOnlyBitsOfTheExtensionRegistersStay) {
    Unlock();
    Seq(0x0F, 0xFF);
    EXPECT_EQ(SeqRead(0x0F), 0x18 | 0xE4);  // only bits 2, 5, 6, 7 are written
    Seq(0x0F, 0x00);
    EXPECT_EQ(SeqRead(0x0F), 0x18);
    Seq(0x17, 0xFF);
    EXPECT_EQ(SeqRead(0x17), 0xC7);  // bits 3-5 keep the bus type
    // Only CR19, CR1A, CR1B and CR1D are writable; CR25 and CR27 are read-only.
    for (uint8_t r : {0x19, 0x1A, 0x1C, 0x1D, 0x1E, 0x25, 0x27}) Crtc(r, 0x5A);
    EXPECT_EQ(CrtcRead(0x19), 0x5A);
    EXPECT_EQ(CrtcRead(0x1A), 0x5A);
    EXPECT_EQ(CrtcRead(0x1D), 0x5A);
    EXPECT_EQ(CrtcRead(0x1C), 0xFF);
    EXPECT_EQ(CrtcRead(0x25), 0x00);
    EXPECT_EQ(CrtcRead(0x27), 0xB8);
}

TEST_F(CirrusTest, FourPixelMaskReadsOpenTheHiddenDac) {
    Out(0x3C6, 0xA5);  // pixel mask
    struct Case {
        const char* name;
        bool unlocked;
        // r: read 0x3C6; 4, 7, 9: read 0x3C4, 0x3C7, 0x3C9; w: write 0x3C8.
        const char* steps;
        uint8_t last_read;     // value of the last 0x3C6 read
        bool write_to_hidden;  // a final 0x3C6 write reaches the hidden DAC
    };
    const Case cases[] = {
        {"fifth read", true, "rrrrr", 0x00, true},
        {"fourth read still the mask", true, "rrrr", 0xA5, true},
        {"three reads are not enough", true, "rrr", 0xA5, false},
        {"0x3C7 read restarts", true, "rrr7r", 0xA5, false},
        {"0x3C9 read restarts", true, "rrrr9r", 0xA5, false},
        {"0x3C8 write restarts", true, "rrrrw", 0xA5, false},
        {"other ports do not", true, "rr4rrr", 0x00, true},
        {"locked", false, "rrrrr", 0xA5, false},
    };
    for (const Case& c : cases) {
        Seq(6, c.unlocked ? 0x12 : 0x00);
        Out(0x3C8, 0);  // restart the count
        card->hidden_dac = 0;
        card->UpdatePixelFormat();
        uint8_t last = 0;
        for (const char* s = c.steps; *s; ++s) {
            switch (*s) {
                case 'r': last = In(0x3C6); break;
                case 'w': Out(0x3C8, 0); break;
                default: In(static_cast<uint16_t>(0x3C0 + (*s - '0'))); break;
            }
        }
        EXPECT_EQ(last, c.last_read) << c.name;
        Out(0x3C6, c.write_to_hidden ? 0xE1 : 0xA5);
        EXPECT_EQ(card->hidden_dac, c.write_to_hidden ? 0xE1 : 0x00) << c.name;
        EXPECT_EQ(card->pixel_mask, 0xA5) << c.name;
        // Any write restarts the count: the next read is the mask again.
        EXPECT_EQ(In(0x3C6), 0xA5) << c.name;
    }
}

TEST_F(CirrusTest, HiddenDacSelectsThePixelFormat) {
    Unlock();
    struct Case {
        uint8_t hidden;
        uint8_t format, bytes;
    };
    const Case cases[] = {
        {0x00, 0, 1}, {0x7F, 0, 1}, {0x80, 3, 2}, {0x90, 4, 2}, {0xA5, 3, 2}, {0xC0, 3, 2}, {0xD0, 4, 2}, {0xC1, 5, 2},
        {0xC5, 6, 3}, {0xC6, 7, 1}, {0xC7, 7, 1}, {0xC8, 1, 1}, {0xC9, 2, 1}, {0xCA, 0, 1}, {0xF1, 5, 2}, {0xCF, 0, 1},
    };
    for (const Case& c : cases) {
        WriteHiddenDac(c.hidden);
        EXPECT_EQ(card->pixel_format, c.format) << std::hex << int(c.hidden);
        EXPECT_EQ(card->bytes_per_pixel, c.bytes) << std::hex << int(c.hidden);
        for (int i = 0; i < 4; ++i) In(0x3C6);
        EXPECT_EQ(In(0x3C6), c.hidden);
    }
}

TEST_F(CirrusTest, OtherCardsHaveOnlyThePixelMask) {
    Build(2);
    Out(0x3C6, 0x3C);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(In(0x3C6), 0x3C);
    Out(0x3C6, 0xC1);
    EXPECT_EQ(card->pixel_mask, 0xC1);
    EXPECT_EQ(card->hidden_dac, 0);
    // And no extension registers at all.
    Seq(6, 0x12);
    EXPECT_EQ(SeqRead(6), 0);
    Out(0x3CE, 0x09);
    EXPECT_EQ(In(0x3CE), 0x09 & 0x0F);
}

TEST_F(CirrusTest, ExtendedDacEntriesHoldTheCursorColours) {
    Unlock();
    Seq(0x12, 0x02);  // DAC accesses reach the extended entries
    Dac(0, 0x3F, 0x00, 0x00);
    Dac(0x1F, 0x00, 0x3F, 0x20);  // entry 15 (index & 0x0F)
    EXPECT_EQ(card->dac[0], 0);   // the ordinary palette is untouched
    EXPECT_EQ(card->CursorColour(0), 0xFFFF0000u);
    EXPECT_EQ(card->CursorColour(1), Argb6(0, 0x3F, 0x20));
    Out(0x3C7, 0x0F);
    EXPECT_EQ(In(0x3C9), 0x00);
    EXPECT_EQ(In(0x3C9), 0x3F);
    Seq(0x12, 0x00);
    Dac(0, 1, 2, 3);
    EXPECT_EQ(card->dac[0], 1);
    EXPECT_EQ(card->CursorColour(0), 0xFFFF0000u);
}

TEST_F(CirrusTest, Gd5446PciConfigurationSpace) {
    struct Case {
        uint8_t reg, value;
    };
    const Case identity[] = {{0x00, 0x13}, {0x01, 0x10}, {0x02, 0xB8}, {0x03, 0x00},
                             {0x07, 0x02}, {0x0B, 0x03}, {0x40, 0x00}, {0x3D, 0x00}};
    for (const Case& c : identity) {
        PciWrite(c.reg, 0x5A);  // read-only: the write is ignored
        EXPECT_EQ(PciRead(c.reg), c.value) << std::hex << int(c.reg);
    }
    PciWrite(0x04, 0xFF);
    EXPECT_EQ(PciRead(0x04), 0x23);
    for (uint8_t r : {0x10, 0x11, 0x12, 0x13}) PciWrite(r, 0xE7);
    EXPECT_EQ(PciRead(0x10), 0);
    EXPECT_EQ(PciRead(0x11), 0);
    EXPECT_EQ(PciRead(0x12), 0);
    EXPECT_EQ(PciRead(0x13), 0xE7);
    PciWrite(0x3C, 0x0B);
    EXPECT_EQ(PciRead(0x3C), 0x0B);
    // Function 1 does not exist.
    io.OutSized(0xCF8, 32, 0x80000000u | (8u << 11) | (1u << 8), nullptr);
    EXPECT_EQ(In(0xCFC), 0xFF);

    // The aperture follows BAR0 once memory decoding and SR7 bits 4-7 are on.
    Unlock();
    PciWrite(0x13, 0xE0);
    PciWrite(0x04, 0x00);
    Seq(0x07, 0xF0);
    const MemoryRegion* r = bus.FindRegionById(kRegionLinearVram);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(card->linear_base, 0u);
    EXPECT_FALSE(r->flags & MemoryRegion::kMapped);
    PciWrite(0x04, 0x02);
    EXPECT_EQ(card->linear_base, 0xE0000000u);
    EXPECT_EQ(r->base, 0xE0000000u);
    EXPECT_EQ(r->size, 0x1000000u);
    EXPECT_TRUE(r->flags & MemoryRegion::kMapped);
    Seq(0x07, 0x00);
    EXPECT_FALSE(r->flags & MemoryRegion::kMapped);
}

}  // namespace
