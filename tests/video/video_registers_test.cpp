// Register files, DAC and attribute controller as the guest reaches them.
#include "video_test_util.h"

namespace {

TEST_F(VideoTest, DacStoresSixBitsAndWidensThemIntoTheColourTable) {
    struct Case {
        uint8_t r, g, b;
        uint32_t argb;
    };
    const Case cases[] = {
        {0x3F, 0x00, 0x15, 0xFFFF0055},  // 63 -> 255, 21 -> 0x55
        {0xFF, 0x40, 0x81, 0xFFFF0004},  // bits above 5 are dropped: 0x3F, 0x00, 0x01
        {0x20, 0x10, 0x01, 0xFF824104},
    };
    for (const Case& c : cases) {
        Dac(7, c.r, c.g, c.b);
        EXPECT_EQ(card->dac_colours[7], c.argb);
        EXPECT_EQ(card->masked_colours[7], c.argb);
        Out(0x3C7, 7);
        EXPECT_EQ(In(0x3C9), c.r & 0x3F);
        EXPECT_EQ(In(0x3C9), c.g & 0x3F);
        EXPECT_EQ(In(0x3C9), c.b & 0x3F);
    }
}

TEST_F(VideoTest, DacIndexesWalkAcrossEntries) {
    for (uint8_t e = 0; e < 3; ++e) Dac(5 + e, 10 + e, 20 + e, 30 + e);
    // Writing walks both indexes.
    EXPECT_EQ(In(0x3C8), 8);
    // A read started at 5 returns entry 5, then entry 6; 0x3C8 reads index + 1.
    Out(0x3C7, 5);
    EXPECT_EQ(In(0x3C7), 3);  // DAC state after a read index write
    EXPECT_EQ(In(0x3C8), 6);
    EXPECT_EQ(In(0x3C9), 10);
    EXPECT_EQ(In(0x3C9), 20);
    EXPECT_EQ(In(0x3C9), 30);
    EXPECT_EQ(In(0x3C8), 7);
    EXPECT_EQ(In(0x3C9), 11);
    // Continuous writes from 0xFF wrap to entry 0.
    Dac(0xFF, 1, 2, 3);
    Out(0x3C9, 4);
    Out(0x3C9, 5);
    Out(0x3C9, 6);
    EXPECT_EQ(card->dac[0], 4);
    EXPECT_EQ(card->dac[767], 3);
    EXPECT_EQ(In(0x3C7), 0);
}

TEST_F(VideoTest, PixelMaskSelectsMaskedColours) {
    Dac(0x03, 0x3F, 0, 0);
    Dac(0x13, 0, 0x3F, 0);
    Out(0x3C6, 0x0F);
    EXPECT_EQ(In(0x3C6), 0x0F);
    EXPECT_EQ(card->masked_colours[0x13], 0xFFFF0000u);  // 0x13 & 0x0F -> entry 3
    Out(0x3C6, 0xFF);
    EXPECT_EQ(card->masked_colours[0x13], 0xFF00FF00u);
}

TEST_F(VideoTest, ReadingInputStatusResetsTheAttributeFlipFlop) {
    Out(0x3C2, 0x01);  // colour addresses: status at 0x3DA
    In(0x3DA);
    Out(0x3C0, 0x12);  // index
    In(0x3DA);         // back to index
    Out(0x3C0, 0x13);  // index again, not data for AR12
    Out(0x3C0, 0x05);  // data for AR13
    EXPECT_EQ(card->attr_regs[0x12], 0);
    EXPECT_EQ(card->attr_regs[0x13], 0x05);
    EXPECT_EQ(In(0x3C0), 0x13);
    // The status port of the inactive address does not touch the flip-flop.
    Out(0x3C0, 0x14);
    In(0x3BA);
    Out(0x3C0, 0x03);
    EXPECT_EQ(card->attr_regs[0x14], 0x03);
}

TEST_F(VideoTest, AttributePaletteIsLockedWhileTheDisplaySourceBitIsSet) {
    Out(0x3C2, 0x01);
    In(0x3DA);
    Out(0x3C0, 0x25);  // AR5 with the palette address source set
    Out(0x3C0, 0x3F);
    EXPECT_EQ(card->attr_regs[5], 0);
    Out(0x3C0, 0x30);  // AR10 stays writable, masked with 0xEF
    Out(0x3C0, 0xFF);
    EXPECT_EQ(card->attr_regs[0x10], 0xEF);
    Out(0x3C0, 0x05);
    Out(0x3C0, 0xFF);
    EXPECT_EQ(card->attr_regs[5], 0x3F);
    Out(0x3C0, 0x05);
    EXPECT_EQ(In(0x3C1), 0x3F);
}

TEST_F(VideoTest, CrtcWriteProtectGuardsHorizontalAndVerticalTotals) {
    Out(0x3C2, 0x01);
    Crtc(0x07, 0x00);
    Crtc(0x11, 0x80);
    for (uint8_t r = 0; r <= 6; ++r) {
        Crtc(r, 0x5A);
        EXPECT_EQ(CrtcRead(r), 0) << "CR" << int(r);
    }
    Crtc(0x07, 0xFF);
    EXPECT_EQ(CrtcRead(0x07), 0x10);  // only line compare bit 8 changes
    Crtc(0x09, 0x4F);                 // not protected
    EXPECT_EQ(CrtcRead(0x09), 0x4F);
    Crtc(0x11, 0x00);
    Crtc(0x01, 0x5A);
    EXPECT_EQ(CrtcRead(0x01), 0x5A);
}

TEST_F(VideoTest, CrtcAnswersOnlyAtTheAddressMiscOutputSelects) {
    Out(0x3C2, 0x00);  // monochrome addresses
    Out(0x3B4, 0x0C);
    Out(0x3B5, 0x12);
    EXPECT_EQ(In(0x3D5), 0xFF);
    Out(0x3D4, 0x0C);  // ignored
    EXPECT_EQ(In(0x3B4), 0x0C);
    EXPECT_EQ(In(0x3B5), 0x12);
    Out(0x3C2, 0x01);
    EXPECT_EQ(In(0x3B5), 0xFF);
    EXPECT_EQ(In(0x3BA), 0xFF);
    EXPECT_EQ(In(0x3D5), 0x12);
    // Aliases above 0x3FF decode to the same ports.
    EXPECT_EQ(In(0x7D5), 0x12);
}

TEST_F(VideoTest, SequencerAndGraphicsRegistersReadBackMasked) {
    struct Case {
        uint16_t index_port;
        uint8_t index;
        uint8_t value;
        uint8_t vga, ega;
    };
    const Case cases[] = {
        {0x3C4, 0, 0xFF, 0x03, 0x03}, {0x3C4, 1, 0xFF, 0x3D, 0x0F}, {0x3C4, 2, 0xFF, 0x0F, 0x0F},
        {0x3C4, 3, 0xFF, 0x3F, 0x0F}, {0x3C4, 4, 0xFF, 0x0E, 0x07}, {0x3CE, 0, 0xFF, 0x0F, 0x0F},
        {0x3CE, 3, 0xFF, 0x1F, 0x1F}, {0x3CE, 4, 0xFF, 0x03, 0x07}, {0x3CE, 5, 0xFF, 0x7B, 0x3F},
        {0x3CE, 6, 0xFF, 0x0F, 0x0F}, {0x3CE, 8, 0xA5, 0xA5, 0xA5},
    };
    for (const Case& c : cases) {
        Out(c.index_port, c.index);
        Out(c.index_port + 1, c.value);
        EXPECT_EQ(In(c.index_port + 1), c.vga) << std::hex << c.index_port << " " << int(c.index);
        EXPECT_EQ(In(c.index_port), c.index);
    }
    // Indexes past the implemented registers read 0 on the VGA.
    Seq(5, 0xFF);
    EXPECT_EQ(In(0x3C5), 0);
    Gfx(9, 0xFF);
    EXPECT_EQ(In(0x3CF), 0);

    // The EGA masks the same writes differently but does not read them back.
    Build(1);
    for (const Case& c : cases) {
        Out(c.index_port, c.index);
        Out(c.index_port + 1, c.value);
        uint8_t* file = c.index_port == 0x3C4 ? card->seq_regs : card->gfx_regs;
        EXPECT_EQ(file[c.index], c.ega) << std::hex << c.index_port << " " << int(c.index);
        EXPECT_EQ(In(c.index_port + 1), 0xFF);
    }
}

TEST_F(VideoTest, EgaPortsAndCrtcReads) {
    Build(1);
    EXPECT_EQ(In(0x3C8), 0xFF);  // no DAC on the EGA
    EXPECT_EQ(In(0x3C3), 0xFF);
    Out(0x3C2, 0x01);
    Crtc(0x03, 0xFF);
    EXPECT_EQ(card->crtc_regs[3], 0x7F);
    EXPECT_EQ(CrtcRead(0x03), 0xFF);  // write-only
    Crtc(0x0E, 0x12);
    EXPECT_EQ(CrtcRead(0x0E), 0x12);  // cursor location reads back
    EXPECT_EQ(CrtcRead(0x10), 0x00);  // light pen
    // Input status 0 bit 4 follows switch 0x9 at the selected clock.
    struct Sw {
        uint8_t misc;
        uint8_t bit4;
    };
    for (Sw s : {Sw{0x01, 0x10}, Sw{0x05, 0x00}, Sw{0x09, 0x00}, Sw{0x0D, 0x10}}) {
        Out(0x3C2, s.misc);
        EXPECT_EQ(In(0x3C2) & 0x10, s.bit4) << int(s.misc);
    }
    // The 64-colour monitor palette: colour 0x3F is white, 0x06 of the
    // 16-colour monitor is brown.
    Out(0x3C2, 0x81);
    EXPECT_EQ(card->masked_colours[0x3F], 0xFFFFFFFFu);
    EXPECT_EQ(card->masked_colours[0x24], 0xFFFF0000u);
    Out(0x3C2, 0x01);
    EXPECT_EQ(card->masked_colours[0x06], 0xFFAA5500u);
    EXPECT_EQ(card->masked_colours[0x10], 0xFF555555u);  // intensity alone: dark grey
    EXPECT_EQ(card->masked_colours[0x14], 0xFFFF5555u);
}

TEST_F(VideoTest, AttributeColoursFollowPaletteColourSelectAndPlaneEnable) {
    for (int i = 0; i < 256; ++i) Dac(static_cast<uint8_t>(i), i & 0x3F, (i >> 2) & 0x3F, 0);
    Out(0x3C2, 0x01);
    Attr(0x03, 0x2A);
    Attr(0x12, 0x0F);
    EXPECT_EQ(card->attr_colours[3], card->masked_colours[0x2A]);
    Attr(0x14, 0x0C);  // colour select bits 2-3 become colour bits 6-7
    EXPECT_EQ(card->attr_colours[3], card->masked_colours[0xEA]);
    Attr(0x10, 0x80);  // AR10 bit 7: bits 4-7 from colour select bits 0-3
    Attr(0x14, 0x05);
    EXPECT_EQ(card->attr_colours[3], card->masked_colours[0x5A]);
    Attr(0x12, 0x01);  // plane enable masks the attribute input: 3 -> palette 1
    Attr(0x01, 0x07);
    EXPECT_EQ(card->attr_colours[3], card->masked_colours[0x57]);
}

}  // namespace
