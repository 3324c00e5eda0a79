// Cirrus state in the save state (a transfer saved in the middle of a row,
// repairs of damaged BitBLT fields) and the BitBLT, MMIO, bank, cursor and
// hidden-DAC trace records.
#include <cstring>
#include <sstream>
#include <string>

#include "common/cirrus_modes.h"
#include "cirrus_test_util.h"
#include "base/state_stream.h"
#include "video_trace_util.h"

namespace {

// Drives a processor-fed BitBLT and round-trips the whole card through a string. SetUpScreen must
// run before StartTransfer, which programs the blitter and leaves it waiting. Feed then supplies
// any slice of the same byte stream, so a test can stop, save, load and continue from the exact
// byte.
class CirrusStateTest : public CirrusTest {
protected:
    // SerializeState is the same call in both directions; the stream's mode decides whether it
    // reads or writes the card.
    std::string Save() {
        std::ostringstream out;
        StateStream s = StateStream::ForSave(&out);
        card->SerializeState(s);
        EXPECT_FALSE(s.Failed());
        return out.str();
    }
    // Loads into the existing card, overwriting its fields. Failed() must stay false even for
    // damaged field values: these are repaired, not rejected.
    void Load(const std::string& bytes) {
        std::istringstream in(bytes);
        StateStream s = StateStream::ForLoad(&in);
        card->SerializeState(s);
        EXPECT_FALSE(s.Failed());
    }
    void SetUpScreen() {
        SetCirrusMode([this](uint16_t p, uint8_t v) { Out(p, v); }, [this](uint16_t p) { return In(p); },
                      kCirrus640x480, 0x00, 640);
        for (int i = 0; i < 256; ++i) Dac(static_cast<uint8_t>(i), i & 63, (i >> 2) & 63, (255 - i) & 63);
        // A non-uniform background, so a byte written to the wrong place or left unwritten is
        // likely to change the comparison.
        for (uint32_t i = 0; i < 640 * 480; ++i) card->vram[i] = static_cast<uint8_t>(i * 5 + (i >> 9));
        RunFrame(false);
    }
    // A 64x8 system-to-screen transfer into the visible picture.
    void StartTransfer() {
        // GR20-GR23 hold width and height minus one: 63 and 7 mean 64 bytes by 8 rows. The
        // destination pitch is 0x280 = 640, and address 0x009010 = 36880 = 57 x 640 + 400, so the
        // block lands at column 400 of row 57.
        const uint8_t regs[][2] = {{0x20, 63},   {0x21, 0},    {0x22, 7},    {0x23, 0},    {0x24, 0x80}, {0x25, 0x02},
                                   {0x28, 0x10}, {0x29, 0x90}, {0x2A, 0x00}, {0x30, 0x04}, {0x32, 0x59}};
        for (const auto& r : regs) Gfx(r[0], r[1]);
        // GR31 comes last because this write starts the transfer with whatever the other registers
        // hold.
        Gfx(0x31, 0x02);
    }
    // Each value depends on the absolute index i, so feeding 0-229 and then 229-512 sends the same
    // bytes as one run. The address only wraps within 4 KB of the window.
    void Feed(uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i)
            bus.Write8(0xA0000 + (i & 0xFFF), static_cast<uint8_t>(i * 3 + 1), nullptr);
    }
};

TEST_F(CirrusStateTest, TransferSavedMidRowResumesAsIfUninterrupted) {
    SetUpScreen();
    StartTransfer();
    Feed(0, 64 * 3 + 37);  // three rows and part of the fourth
    ASSERT_EQ(card->blt_active, 1);
    // 3 x 64 + 37 = 229 bytes were sent; blt_pos counts within the current row, hence 37.
    ASSERT_EQ(card->blt_pos, 37u);
    const std::string saved = Save();

    Feed(64 * 3 + 37, 64 * 8);
    ASSERT_EQ(card->blt_active, 0);
    SettleAndDraw();
    // Copies of the uninterrupted result, taken before the reset and load below overwrite both the
    // card and the frame buffer.
    const std::vector<uint8_t> vram(card->vram, card->vram + card->vram_size);
    const std::vector<uint32_t> frame(fb.begin(), fb.begin() + 640 * 480);

    // A card reset to nothing, then the saved state: the transfer is still
    // accepting data, with direct pages off, and finishes the same way.
    card->Reset();
    // Without this the old picture would still be in the buffer, and the frame comparison could
    // pass with nothing drawn.
    std::fill(fb.begin(), fb.end(), 0);
    Load(saved);
    EXPECT_EQ(card->blt_active, 1);
    EXPECT_EQ(card->direct_map_suspended, 1);
    EXPECT_EQ(card->direct_window_bytes, 0u);
    EXPECT_EQ(card->extended_mode, 1);
    Feed(64 * 3 + 37, 64 * 8);
    EXPECT_EQ(card->blt_active, 0);
    SettleAndDraw();
    EXPECT_TRUE(std::equal(vram.begin(), vram.end(), card->vram));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), fb.begin()));
    // Finishing the transfer must also lift the suspension, or direct mapping would stay off after
    // the load.
    EXPECT_EQ(card->direct_map_suspended, 0);
}

TEST_F(CirrusStateTest, DamagedBitBltFieldsAreRepairedOnLoad) {
    // Both transfer directions are covered: the GD5428 pass reads data from the card, the GD5446
    // pass writes data to it.
    for (uint32_t index : {kCardGd5446, kCardGd5428}) {
        BuildCirrus(index);
        SetMode(kMode13);
        Unlock();
        // Saved before the fields are spoiled, to return the card to an idle blitter at the end of
        // the pass.
        const std::string good = Save();
        // Values out of range for their fields: a flag that is neither 0 nor 1, a position far
        // past the buffer and cursor coordinates wider than 11 bits.
        card->blt_active = 0xA5;
        card->blt_pos = 0xFFFFFFF0u;
        card->blt_data_count = 0x7FFFFFFFu;
        card->blt_row = 3;
        card->cursor_x = 0xFFFF;
        card->cursor_y = 0x8123;
        card->gfx_regs[0x20] = 0xFF;
        card->gfx_regs[0x21] = 0xFF;
        card->gfx_regs[0x22] = 0x07;
        card->gfx_regs[0x30] = index == kCardGd5428 ? 0x02 : 0x04;  // data to or from the processor
        const std::string bad = Save();
        card->Reset();
        Load(bad);
        EXPECT_EQ(card->blt_active, 1);
        EXPECT_LE(card->blt_pos, VideoCard::kBltBufferBytes - 1);
        // Coordinates are cut to 11 bits: 0xFFFF becomes 0x7FF, and 0x8123 & 0x7FF = 0x123.
        EXPECT_EQ(card->cursor_x, 0x7FF);
        EXPECT_EQ(card->cursor_y, 0x123);
        // The test set blt_active directly and never suspended the mapping, so loading has to
        // derive this from the active transfer.
        EXPECT_EQ(card->direct_map_suspended, 1);
        // The loaded transfer takes and gives data without leaving its buffer.
        for (int i = 0; i < 20000; ++i) {
            if (index == kCardGd5428) {
                MemRead(static_cast<uint32_t>(i & 0xFFFF));
            } else {
                MemWrite(static_cast<uint32_t>(i & 0xFFFF), static_cast<uint8_t>(i));
            }
            // Checked after every access, since a position at or past the buffer size would make
            // the next access run outside it.
            ASSERT_LT(card->blt_pos, VideoCard::kBltBufferBytes) << i;
        }
        Load(good);
        EXPECT_EQ(card->blt_active, 0);
    }
}

// Builds on the trace fixture rather than CirrusTest, so the card is unlocked by hand and there is
// no PCI or linear aperture set-up.
class CirrusTraceTest : public VideoTraceTest {
protected:
    void SetUp() override {
        VideoTraceTest::SetUp();
        Build(5);  // the GD5446
        SetMode(kMode13);
        Seq(6, 0x12);
    }
    std::vector<TraceRecord> All() const { return Records(-1); }
    // Fills in every blitter register these tests need but does not start the blit; the caller
    // writes GR31. Sizes are stored minus one (16 becomes 15), and GR23 is fixed at 0, so height
    // must be 1 to 256. Pitches are 0x40 for the destination and 0x20 for the source.
    void Program(uint32_t width, uint32_t height, uint32_t dst, uint32_t src, uint8_t mode) {
        const uint8_t regs[][2] = {{0x20, uint8_t(width - 1)},
                                   {0x21, uint8_t((width - 1) >> 8)},
                                   {0x22, uint8_t(height - 1)},
                                   {0x23, 0},
                                   {0x24, 0x40},
                                   {0x25, 0},
                                   {0x26, 0x20},
                                   {0x27, 0},
                                   {0x28, uint8_t(dst)},
                                   {0x29, uint8_t(dst >> 8)},
                                   {0x2A, uint8_t(dst >> 16)},
                                   {0x2C, uint8_t(src)},
                                   {0x2D, uint8_t(src >> 8)},
                                   {0x2E, uint8_t(src >> 16)},
                                   {0x30, mode},
                                   {0x32, 0x0D}};
        for (const auto& r : regs) Gfx(r[0], r[1]);
    }
};

TEST_F(CirrusTraceTest, BitBltStartFollowsTheWriteThatStartedIt) {
    Program(16, 4, 0x1000, 0x2000, 0x00);
    // Enabled after Program, so its register writes leave no kind 14 records ahead of the start.
    Enable({6, 7, 14});
    Gfx(0x31, 0x02);
    const auto records = All();
    // Kind 7 is enabled too, yet a screen-to-screen copy yields only the GR31 write and the start
    // record.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, 14);  // the GR31 write
    EXPECT_EQ(records[0].payload[16], 0x31);
    EXPECT_EQ(records[1].kind, 6);
    EXPECT_EQ(At<uint32_t>(records[1], 0), 0x1000u);
    EXPECT_EQ(At<uint32_t>(records[1], 4), 0x2000u);
    EXPECT_EQ(At<uint16_t>(records[1], 16), 16);
    EXPECT_EQ(At<uint16_t>(records[1], 18), 4);
    EXPECT_EQ(At<uint16_t>(records[1], 20), 0x40);
    EXPECT_EQ(At<uint16_t>(records[1], 22), 0x20);
    EXPECT_EQ(records[1].payload[29], 0x0D);
    EXPECT_EQ(records[1].payload[31], 1);  // bytes per pixel
    EXPECT_EQ(records[1].payload[32], 0);  // plain copy
    EXPECT_EQ(Line(records[0]), "  [VIDEO]  BLT REG    GR31 BLT STATUS   <- $02  Kept:$00  Line:0 Dot:0");
    // The text gives the source pitch first: 32/64 is 0x20 for the source, then 0x40 for the
    // destination.
    EXPECT_EQ(Line(records[1]),
              "  [VIDEO]  BITBLT     SCREEN 16x4 bytes (16 px)  $002000 -> $001000  Pitch:32/64  ROP:$0D S  8 bpp  "
              "FG:$0000 BG:$0000");
}

TEST_F(CirrusTraceTest, ProcessorTransferEndsWithAnEndRecord) {
    Program(4, 1, 0x1000, 0, 0x04);
    Enable({6, 7});
    Gfx(0x31, 0x02);
    // One byte short of the 4x1 transfer, so only the start record exists. Repeating address 0 is
    // fine: bytes are taken in order of arrival.
    for (int i = 0; i < 3; ++i) MemWrite(0, 1);
    ASSERT_EQ(All().size(), 1u);
    MemWrite(0, 1);
    const auto records = All();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, 6);
    EXPECT_EQ(records[0].payload[32], 3);  // data from the processor
    EXPECT_EQ(records[1].kind, 7);
    // The address has advanced by the pitch, not the width: 0x1000 + 0x40.
    EXPECT_EQ(At<uint32_t>(records[1], 0), 0x1040u);  // the destination after the row
    EXPECT_EQ(Line(records[1]),
              "  [VIDEO]  BLT DONE   SYSTEM 4x1 bytes (4 px)  $000000 -> $001040  Pitch:32/64  ROP:$0D S  8 bpp  "
              "FG:$0000 BG:$0000");
}

TEST_F(CirrusTraceTest, MemoryMappedWritesAreMarked) {
    // SR17 bit 2 makes the 0xB8000 range reach the blitter registers; without it the bus writes
    // below would not be register writes.
    Seq(0x17, 0x04);
    Enable({1, 6, 14});
    bus.Write8(0xB8000, 0x05, nullptr);  // GR0
    bus.Write8(0xB8008, 0x07, nullptr);  // GR20
    Gfx(0x2A, 0x00);
    bus.Write8(0xB8040, 0x02, nullptr);  // start
    const auto records = All();
    // Four register writes plus the blit start. GR0 is traced as an ordinary register write (kind
    // 1), the blitter registers as kind 14.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].kind, 1);
    EXPECT_EQ(records[0].payload[16], 0x00);
    EXPECT_EQ(records[0].flags & 0x100, 0x100);
    EXPECT_EQ(records[1].kind, 14);
    EXPECT_EQ(records[1].payload[16], 0x20);
    EXPECT_EQ(records[1].flags & 0x100, 0x100);
    EXPECT_EQ(records[2].flags & 0x100, 0);  // the port write
    EXPECT_EQ(records[3].kind, 14);
    EXPECT_EQ(records[3].payload[16], 0x31);
    EXPECT_EQ(records[3].flags & 0x100, 0x100);
    EXPECT_EQ(records[4].kind, 6);
}

TEST_F(CirrusTraceTest, BankCursorAndHiddenDacWrites) {
    Enable({1, 12});
    // Selects 16 KB bank units before GR09 is written, so offset 3 gives 3 x 0x4000 = 0xC000.
    Gfx(0x0B, 0x20);
    Gfx(0x09, 0x03);
    // Index 0x70 selects SR10 with its low five bits and carries 0x70 >> 5 = 3 as the low cursor
    // bits.
    Out(0x3C4, 0x70);
    Out(0x3C5, 0x10);
    // Restarts the read count, so exactly the four mask reads that follow open the hidden DAC.
    Out(0x3C8, 0);
    for (int i = 0; i < 4; ++i) In(0x3C6);
    Out(0x3C6, 0xC1);  // the hidden DAC
    const auto records = All();
    ASSERT_GE(records.size(), 4u);
    // Record 0 is the GR0B write. The hidden DAC record is taken from the end instead, so extra
    // records before it do not matter.
    const TraceRecord& bank = records[1];
    EXPECT_EQ(bank.payload[16], 0x09);
    EXPECT_EQ(At<uint32_t>(bank, 0), 3u * 0x4000);
    EXPECT_EQ(bank.flags & (1u << 11), 1u << 11);
    const TraceRecord& cursor = records[2];
    EXPECT_EQ(cursor.payload[16], 0x10);
    EXPECT_EQ(cursor.payload[20], 3);  // index bits 5-7
    const TraceRecord& hidden = records.back();
    EXPECT_EQ(hidden.kind, 12);
    EXPECT_EQ(hidden.payload[18], 9);
    EXPECT_EQ(At<uint16_t>(hidden, 8), 0xC1);
    EXPECT_EQ(At<uint32_t>(hidden, 0), 2u);  // bytes per pixel
    EXPECT_EQ(Line(bank), "  [VIDEO]  OUTPUT     GR09 OFFSET 0     <- $03  Bank:$00C000  Line:0 Dot:0");
    EXPECT_EQ(Line(cursor), "  [VIDEO]  OUTPUT     SR10 CURSOR X     <- $10  Index bits:3  Line:0 Dot:0");
    EXPECT_EQ(Line(hidden), "  [VIDEO]  HIDDEN DAC $C1  5:6:5  2 bytes per pixel  Line:0 Dot:0");
}

}  // namespace
