// The Voodoo board without a machine around it: PCI identity, window decoding,
// the status register, the write FIFO and board time, parameter conversion,
// swaps, the DAC's clocks and the video timing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <sstream>

#include "bus/machine_scheduler.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"
#include "video/voodoo.h"

namespace {

constexpr uint32_t kReg = 0x000000;  // register space, FBI and TMU
constexpr uint32_t kLfb = 0x400000;

class VoodooBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        board = std::make_unique<Voodoo>();
        board->Attach(nullptr, &scheduler, nullptr);
        board->enabled = true;
        board->Reset();
    }
    void EnableFifo() { board->WritePciConfig(0, 0x40, 3); }
    void WriteReg(int r, uint32_t v) { board->WriteDword(kReg + static_cast<uint32_t>(r) * 4, v); }
    // Makes the board busy until far in the future, so that writes queue.
    void Stall() { board->busy_until = scheduler.now + 1000000000ull; }
    // Programs 640x480 timing with the default 25.175 MHz-class pixel clock.
    void ProgramVideo() {
        board->WritePciConfig(0, 0x40, 1);
        board->WriteDword(0x214, 0x00201102 & ~(1u << 8));  // fbiInit1: timing out of reset
        board->WriteDword(0x220, (703u << 16) | 95u);       // hSync: h_total 800
        board->WriteDword(0x224, (45u << 16) | 480u);       // vSync: retrace at 480, 525 lines
        board->WriteDword(0x20C, (480u << 16) | 639u);      // 640 x 480
    }

    MachineScheduler scheduler;
    std::unique_ptr<Voodoo> board;
};

TEST_F(VoodooBoardTest, PciConfigurationAfterReset) {
    const uint8_t identity[] = {0x1A, 0x12, 0x01, 0x00};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(board->ReadPciConfig(0, i), identity[i]) << i;
    EXPECT_EQ(board->ReadPciConfig(0, 0x08), 2);
    EXPECT_EQ(board->ReadPciConfig(0, 0x3C), 5);
    EXPECT_EQ(board->ReadPciConfig(0, 0x3D), 1);
    EXPECT_EQ(board->ReadPciConfig(1, 0x00), 0xFF);
    // A 16 MB BAR: only the top byte takes writes.
    for (int reg = 0x10; reg <= 0x13; ++reg) board->WritePciConfig(0, reg, 0xFF);
    uint32_t bar = 0;
    for (int i = 0; i < 4; ++i) bar |= static_cast<uint32_t>(board->ReadPciConfig(0, 0x10 + i)) << (8 * i);
    EXPECT_EQ(bar, 0xFF000000u);
    // Writes are ignored until initEnable bit 1.
    WriteReg(Voodoo::kFbzColorPath, 0x1234);
    EXPECT_EQ(board->regs[Voodoo::kFbzColorPath], 0u);
    EnableFifo();
    WriteReg(Voodoo::kFbzColorPath, 0xF1234567);
    EXPECT_EQ(board->regs[Voodoo::kFbzColorPath], 0x01234567u);  // stored masked
}

TEST_F(VoodooBoardTest, StatusOfAnIdleAndOfAFullBoard) {
    uint32_t status = board->ReadDword(kReg);
    EXPECT_EQ(status & 0x3F, 63u);
    EXPECT_EQ(status & 0x380, 0u);
    EXPECT_EQ((status >> 12) & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(status & 0x40, 0x40u);  // video off reads as retrace
    EXPECT_EQ(board->ReadByte(kReg + 1), static_cast<uint8_t>(status >> 8));

    EnableFifo();
    Stall();
    for (int i = 0; i < 64; ++i) WriteReg(Voodoo::kColor0, static_cast<uint32_t>(i));
    EXPECT_EQ(board->fifo_count, 64u);
    status = board->ReadDword(kReg);
    EXPECT_EQ(status & 0x3F, 0u);
    EXPECT_EQ(status & 0x380, 0x380u);

    // The 65th write forces the oldest out, with one overflow record.
    TraceLogger log;
    std::vector<TraceRecord> ring(64);
    log.ring = ring.data();
    log.capacity = static_cast<uint32_t>(ring.size());
    log.requested_categories = 1u << static_cast<uint32_t>(TraceCategory::Voodoo);
    log.kind_masks[static_cast<int>(TraceCategory::Voodoo)] = 1u << Voodoo::kTraceOverflows;
    log.SetCapture(true);
    board->trace = &log;
    WriteReg(Voodoo::kColor0, 64);
    board->trace = nullptr;
    EXPECT_EQ(board->fifo_count, 64u);
    EXPECT_EQ(board->regs[Voodoo::kColor0], 0u);  // the oldest value executed early
    ASSERT_EQ(log.count, 1u);
    const TraceRecord& r = log.GetEntry(0);
    EXPECT_EQ(r.kind, Voodoo::kTraceOverflows);
    uint32_t offset = 0;
    std::memcpy(&offset, r.payload, 4);
    EXPECT_EQ(offset, static_cast<uint32_t>(Voodoo::kColor0 * 4));
}

TEST_F(VoodooBoardTest, FifoCapacityFollowsTheMemoryFifo) {
    struct Case {
        uint32_t init0, init4, capacity;
    } cases[] = {
        {0, 0, 64},
        {1u << 13, 127u << 18, 65600},
        {1u << 13, (10u << 18) | (20u << 8), 64},
        {1u << 13, (3u << 18) | (2u << 8), 2 * 512 + 64},
    };
    for (const Case& c : cases) {
        board->regs[Voodoo::kFbiInit0] = c.init0;
        board->regs[Voodoo::kFbiInit4] = c.init4;
        EXPECT_EQ(board->FifoCapacity(), c.capacity) << c.init0 << " " << c.init4;
    }
}

TEST_F(VoodooBoardTest, IdleWriteExecutesAtOnceAndChargesBoardTime) {
    EnableFifo();
    scheduler.now = 1000;
    WriteReg(Voodoo::kColor0, 0xAB);
    EXPECT_EQ(board->fifo_count, 0u);
    EXPECT_EQ(board->regs[Voodoo::kColor0], 0xABu);
    // One graphics-clock cycle at 44,606,637 Hz is 0.64 machine ticks.
    EXPECT_EQ(board->busy_until, 1000u);
    EXPECT_GT(board->busy_fraction, 0u);
    EXPECT_EQ(board->ReadDword(kReg) & 0x380, 0u);
    // A fast fill of 100 x 10 costs 39*10 + 500 cycles: busy for a while.
    WriteReg(Voodoo::kClipLeftRight, 100);
    WriteReg(Voodoo::kClipLowYHighY, 10);
    WriteReg(Voodoo::kFastfillCmd, 0);
    EXPECT_NE(board->ReadDword(kReg) & 0x380, 0u);
    scheduler.now = board->busy_until + 1;
    EXPECT_EQ(board->ReadDword(kReg) & 0x380, 0u);
}

// Queued writes that execute one after another each add one graphics-clock
// cycle to board time, the fractions of a machine tick adding up in 32.32
// fixed point: 30 writes of a colour and 30 of a vertex parameter move board
// time by exactly 60 cycles.
TEST_F(VoodooBoardTest, QueuedWritesAddOneCycleEachWithoutLosingFractions) {
    EnableFifo();
    scheduler.now = 1000;
    Stall();
    board->busy_fraction = 0x12345678;
    const unsigned __int128 start = (static_cast<unsigned __int128>(board->busy_until) << 32) | board->busy_fraction;
    for (int i = 0; i < 30; ++i) {
        WriteReg(Voodoo::kColor0, static_cast<uint32_t>(i));
        WriteReg(2, static_cast<uint32_t>(i));  // vertexAx
    }
    ASSERT_EQ(board->fifo_count, 60u);
    board->FlushFifo();
    const unsigned __int128 end = (static_cast<unsigned __int128>(board->busy_until) << 32) | board->busy_fraction;
    EXPECT_EQ(static_cast<uint64_t>(end - start), 60 * board->clock_ticks);
    EXPECT_EQ(board->regs[Voodoo::kColor0], 29u);
    EXPECT_EQ(board->vertex[0], 29);
}

TEST_F(VoodooBoardTest, RegisterRoutingRemapAndByteSwap) {
    EnableFifo();
    board->WritePciConfig(0, 0x40, 3);
    // Remap: address bit 21 to register 9 is dRdX only while fbiInit3 bit 0 is set.
    WriteReg(9, 0x100);  // plain startG
    board->WriteDword((1u << 21) | 9 * 4, 0x200);
    EXPECT_EQ(board->params[0][1], 0x200);  // startG again: remap off
    board->WriteDword(0x21C, 1);            // fbiInit3 bit 0
    board->WriteDword((1u << 21) | 9 * 4, 0x300);
    EXPECT_EQ(board->params[1][0], 0x300);  // dRdX
    // W reaches both units, S only the texture unit.
    WriteReg(15, 1);
    EXPECT_EQ(board->w_params[0], 4);
    EXPECT_EQ(board->tmu.w[0], 4);
    WriteReg(13, 2);
    EXPECT_EQ(board->tmu.s[0], 2 * 16384);
    // Byte swap only with fbiInit0 bit 3.
    board->WriteDword((1u << 20) | Voodoo::kColor1 * 4, 0x11223344);
    EXPECT_EQ(board->regs[Voodoo::kColor1], 0x11223344u);
    board->WriteDword(0x210, board->regs[Voodoo::kFbiInit0] | 8);
    board->WriteDword((1u << 20) | Voodoo::kColor1 * 4, 0x11223344);
    EXPECT_EQ(board->regs[Voodoo::kColor1], 0x44332211u);
}

// A write to an idle board executes at once; a write to a busy one waits in
// the FIFO and executes later through the full decoding. Every register of
// the parameter block, in every addressing form (chip selects, remap, byte
// swap, all turned on), with fixed and float values from zero through
// saturating, subnormal and non-finite ones, must leave both boards in the
// same state; an idle write also costs exactly one graphics-clock cycle.
TEST_F(VoodooBoardTest, ParameterWritesLandTheSameAtOnceAndThroughTheFifo) {
    MachineScheduler busy_clock;
    Voodoo queued;
    queued.Attach(nullptr, &busy_clock, nullptr);
    queued.enabled = true;
    queued.Reset();
    for (Voodoo* b : {board.get(), &queued}) {
        b->WritePciConfig(0, 0x40, 3);
        b->WriteDword(0x21C, 1);                               // fbiInit3 bit 0: remap
        b->WriteDword(0x210, b->regs[Voodoo::kFbiInit0] | 8);  // fbiInit0 bit 3: byte swap
    }
    const uint32_t forms[] = {0, 0xFu << 10, 1u << 10, 2u << 10, 1u << 21, 1u << 20, (1u << 21) | (2u << 10)};
    const uint32_t values[] = {0,          1,          0x00FFFFFF, 0x00800000, 0x80000000, 0xFFFFFFFF,
                               0x3FC00000, 0xBFC00000, 0x3CF5C28F, 0x501502F9, 0xB80B0000, 0x49000000,
                               0x7F800000, 0x7FC00000, 0x00000001, 0x3F800001, 0xC7000000, 0x41234567};
    scheduler.now = 1000;
    for (uint32_t form : forms) {
        for (int r = 1; r < 64; ++r) {
            if (r == Voodoo::kTriangleCmd) continue;
            for (uint32_t v : values) {
                const uint32_t address = form | static_cast<uint32_t>(r) * 4;
                board->busy_until = scheduler.now;
                board->busy_fraction = 0;
                board->WriteDword(address, v);
                ASSERT_EQ(board->fifo_count, 0u);
                ASSERT_EQ(board->busy_until, scheduler.now + (board->clock_ticks >> 32));
                ASSERT_EQ(board->busy_fraction, static_cast<uint32_t>(board->clock_ticks));
                queued.busy_until = busy_clock.now + 1000000;
                queued.WriteDword(address, v);
                ASSERT_EQ(queued.fifo_count, 1u);
                queued.FlushFifo();
                const auto where = ::testing::Message()
                                   << "register " << r << " form 0x" << std::hex << form << " value 0x" << v;
                ASSERT_EQ(0, std::memcmp(board->vertex, queued.vertex, sizeof(queued.vertex))) << where;
                ASSERT_EQ(0, std::memcmp(board->params, queued.params, sizeof(queued.params))) << where;
                ASSERT_EQ(0, std::memcmp(board->w_params, queued.w_params, sizeof(queued.w_params))) << where;
                ASSERT_EQ(0, std::memcmp(board->tmu.s, queued.tmu.s, sizeof(queued.tmu.s))) << where;
                ASSERT_EQ(0, std::memcmp(board->tmu.t, queued.tmu.t, sizeof(queued.tmu.t))) << where;
                ASSERT_EQ(0, std::memcmp(board->tmu.w, queued.tmu.w, sizeof(queued.tmu.w))) << where;
                ASSERT_EQ(0, std::memcmp(board->regs, queued.regs, sizeof(queued.regs))) << where;
            }
        }
        if (form == 0) {
            // The plain form reached every destination (the last value is
            // not zero in either form).
            for (int32_t x : board->vertex) EXPECT_NE(x, 0);
            for (const auto& row : board->params)
                for (int32_t x : row) EXPECT_NE(x, 0);
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(board->w_params[k] && board->tmu.s[k] && board->tmu.t[k]) << k;
        }
    }
    EXPECT_NE(board->w_params[2], board->tmu.w[2]);  // the last form wrote the texture unit only
}

TEST_F(VoodooBoardTest, ParameterConversions) {
    auto f = [](float x) {
        uint32_t v;
        std::memcpy(&v, &x, 4);
        return v;
    };
    EXPECT_EQ(Voodoo::FloatToVertex(f(1.5f)), 24);
    EXPECT_EQ(Voodoo::FloatToVertex(f(-1.5f)), -24);
    EXPECT_EQ(Voodoo::FloatToVertex(f(0.03f)), 0);
    EXPECT_EQ(Voodoo::FloatToColour(f(1.0f)), 4096);
    EXPECT_EQ(Voodoo::FloatToColour(f(-0.5f)), -2048);
    EXPECT_EQ(Voodoo::FloatToColour(f(524288.0f)), 0x7FFFFFFF);
    EXPECT_EQ(Voodoo::FloatToW(f(1.0f)), int64_t{1} << 32);

    EnableFifo();
    WriteReg(8, 0x00FFFFFF);  // startR: 24-bit sign extension
    EXPECT_EQ(board->params[0][0], -1);
    WriteReg(11, 0x00FFFFFF);  // startZ keeps all 32 bits
    EXPECT_EQ(board->params[0][4], 0x00FFFFFF);
    WriteReg(40, f(1.0f));  // fstartR
    EXPECT_EQ(board->params[0][0], 4096);
}

TEST_F(VoodooBoardTest, SwapsCountAndRotate) {
    EnableFifo();
    board->WritePciConfig(0, 0x40, 3);
    for (int i = 0; i < 10; ++i) {
        Stall();
        WriteReg(Voodoo::kSwapbufferCmd, 0);
    }
    EXPECT_EQ(board->swaps_pending, 7);
    board->busy_until = 0;
    board->FlushFifo();
    EXPECT_EQ(board->swaps_pending, 0);
    // A swap addressed to the texture unit only is not counted.
    Stall();
    board->WriteDword((2u << 10) | Voodoo::kSwapbufferCmd * 4, 0);
    EXPECT_EQ(board->swaps_pending, 0);

    board->busy_until = 0;
    board->FlushFifo();
    board->front_buffer = 0;
    board->back_buffer = 1;
    board->WriteDword(0x218, board->regs[Voodoo::kFbiInit2] | 0x10);  // three buffers
    const uint8_t fronts[] = {1, 2, 0, 1};
    for (uint8_t want : fronts) {
        scheduler.now = board->busy_until + 1;  // an idle board executes the write at once
        WriteReg(Voodoo::kSwapbufferCmd, 0);    // immediate swap, even with video off
        EXPECT_EQ(board->front_buffer, want);
        EXPECT_EQ(board->back_buffer, (want + 1) % 3);
    }
}

TEST_F(VoodooBoardTest, InitRegistersMasksAndFifoReset) {
    board->WritePciConfig(0, 0x40, 3);
    board->WriteDword(0x21C, 0);
    EXPECT_EQ(board->ReadDword(0x21C), 0x200u);
    board->WriteDword(0x214, 0xFFFFFFFF);
    EXPECT_EQ(board->ReadDword(0x214), 0xFFFFFFFAu);
    // With initEnable bit 2 fbiInit2 reads the last DAC read and fbiInit3 reads 0.
    board->WriteDword(0x22C, (1u << 11) | (2u << 8));  // read the pixel mask
    board->WritePciConfig(0, 0x40, 7);
    EXPECT_EQ(board->ReadDword(0x218), 0xFFu);
    EXPECT_EQ(board->ReadDword(0x21C), 0u);
    board->WritePciConfig(0, 0x40, 3);
    // A rising fbiInit0 bit 2 drops every queued write.
    Stall();
    for (int i = 0; i < 5; ++i) WriteReg(Voodoo::kColor0, 1);
    EXPECT_EQ(board->fifo_count, 5u);
    board->WriteDword(0x210, board->regs[Voodoo::kFbiInit0] | 4);
    EXPECT_EQ(board->fifo_count, 0u);
    EXPECT_EQ(board->regs[Voodoo::kColor0], 0u);
    // clutData beyond entry 32 is ignored; fbiInit1 bit 8 (set above) holds it too.
    board->WriteDword(0x214, 0);
    board->WriteDword(0x228, (33u << 24) | 0x123456);
    board->WriteDword(0x228, (32u << 24) | 0x123456);
    EXPECT_EQ(board->clut[32], 0x123456u);
}

TEST_F(VoodooBoardTest, DacClocksAndPll) {
    EXPECT_EQ(board->dac.PixelClockHz(), 25255678u);
    EXPECT_EQ(board->graphics_hz, 44606637u);
    EXPECT_EQ(VoodooDac::PairHz(board->dac.clocks[22], board->dac.clocks[23]), 55035504u);
    board->WritePciConfig(0, 0x40, 1);
    auto dac = [&](int reg, uint8_t data, bool read = false) {
        board->WriteDword(0x22C, (read ? 1u << 11 : 0) | (static_cast<uint32_t>(reg) << 8) | data);
    };
    dac(4, 0x0E);
    dac(5, 0xFF);
    EXPECT_EQ(board->dac.clocks[28], 0x37);
    EXPECT_EQ(board->dac.pll_index, 0x0F);
    dac(4, 0x0E);
    dac(5, 0x23);
    EXPECT_EQ(board->dac.PixelClockHz(), 36093745u);
    dac(4, 2);
    dac(5, 0xFF);
    dac(5, 0x81);
    EXPECT_EQ(board->dac.clocks[4], 0x7F);
    EXPECT_EQ(board->dac.clocks[5], 0x01);
    EXPECT_EQ(board->dac.pll_index, 3);
    // Palette: three components at index 5, then read back from 5.
    dac(0, 5);
    dac(1, 0x3F);
    dac(1, 0x20);
    dac(1, 0x10);
    EXPECT_EQ(board->dac.palette_index, 6);
    EXPECT_EQ(board->dac.colours[5][0], 0x3F);
    dac(3, 5);
    dac(1, 0, true);
    EXPECT_EQ(board->dac_read, 0x3F);
    // A degenerate pair never gives a graphics clock below 1 MHz.
    board->dac.clocks[20] = 0;
    board->dac.clocks[21] = 0x7F;
    EXPECT_EQ(board->dac.GraphicsHz(), 1000000u);
}

TEST_F(VoodooBoardTest, VideoTimingRetracesAndWaitingSwaps) {
    EXPECT_FLOAT_EQ(board->FramePeriodMs(), 1000.0f / 60.0f);
    ProgramVideo();
    ASSERT_TRUE(board->video_on);
    EXPECT_EQ(board->h_total, 800u);
    EXPECT_EQ(board->v_total, 525u);
    EXPECT_EQ(board->line_period >> 32, 0x38Bu);  // 907.09 ticks
    uint64_t first = board->next_retrace;
    EXPECT_EQ(first, scheduler.now + (board->frame_period >> 32));
    // A write that changes neither validity nor the frame length does not restart the frame.
    board->WriteDword(0x208, 5);
    EXPECT_EQ(board->next_retrace, first);

    // A synchronised swap written during the retrace lines waits for the next retrace.
    board->WritePciConfig(0, 0x40, 3);
    scheduler.now = first + 1;
    board->RunUntil(scheduler.now);
    EXPECT_EQ(board->retraces, 1u);
    scheduler.now = board->last_retrace - board->line_period * 2 / (1ull << 32) + (board->frame_period >> 32);
    WriteReg(Voodoo::kSwapbufferCmd, 1);
    EXPECT_TRUE(board->swap_waiting);
    EXPECT_EQ(board->front_buffer, 0);
    scheduler.now = board->next_retrace;
    board->RunUntil(scheduler.now);
    EXPECT_FALSE(board->swap_waiting);
    EXPECT_EQ(board->front_buffer, 1);
    // During active display, one retrace after the last swap: at once.
    scheduler.now = board->next_retrace + 10;
    board->RunUntil(scheduler.now);
    WriteReg(Voodoo::kSwapbufferCmd, 1);
    EXPECT_EQ(board->front_buffer, 0);
    // Invalid timing turns video off: no retraces.
    board->WriteDword(0x220, 0);
    EXPECT_FALSE(board->video_on);
    EXPECT_EQ(board->next_retrace, kNoEvent);
}

TEST_F(VoodooBoardTest, OutputTableAndBuffers) {
    // With the reset gamma table the top of each channel is full intensity.
    EXPECT_EQ(board->output_table[0xFFFF], 0xFFFFFFFFu);
    EXPECT_EQ(board->output_table[0], 0xFF000000u);
    // The table interpolates the gamma entries: red 4 is 34, not the bit-replicated 33.
    EXPECT_EQ((board->output_table[4u << 11] >> 16) & 0xFF, 34u);
    // clutData 31 moves red/blue of 5-bit values 30, 31 and green of 60-63.
    board->WritePciConfig(0, 0x40, 1);
    board->WriteDword(0x214, 0);
    uint32_t before30 = board->output_table[30u << 11];
    uint32_t before29 = board->output_table[29u << 11];
    board->WriteDword(0x228, (31u << 24) | 0);
    EXPECT_NE(board->output_table[30u << 11], before30);
    EXPECT_EQ(board->output_table[29u << 11], before29);
    EXPECT_NE(board->output_table[60u << 5], 0xFF000000u | (((60u << 2) | (60u >> 4)) << 8));

    board->regs[Voodoo::kFbiInit2] = 150u << 11;
    board->regs[Voodoo::kFbiInit1] = 10u << 4;
    EXPECT_EQ(board->BufferRows(), 480u);
    board->regs[Voodoo::kFbiInit1] = 0;
    EXPECT_EQ(board->BufferRows(), 0u);
}

TEST_F(VoodooBoardTest, WindowDecoding) {
    EnableFifo();
    EXPECT_EQ(board->ReadDword(0x800000), 0xFFFFFFFFu);
    // 16-bit frame-buffer writes carry their lane bit; other 16-bit writes are dropped.
    Stall();
    board->WriteWord(kLfb + 2, 0x1234);
    board->WriteWord(kLfb + 4, 0x5678);
    board->WriteWord(kReg + Voodoo::kColor0 * 4, 0x9999);
    ASSERT_EQ(board->fifo_count, 2u);
    EXPECT_EQ(board->fifo[0].address, 0x2000000u | kLfb);
    EXPECT_EQ(board->fifo[0].data, 0x12340000u);
    EXPECT_EQ(board->fifo[1].address, 0x1000000u | (kLfb + 4));
    EXPECT_EQ(board->fifo[1].data, 0x5678u);
    // Immediate registers skip the FIFO but not the chip select.
    board->WritePciConfig(0, 0x40, 3);
    board->WriteDword((2u << 10) | 0x230, 0xABCDEF12);
    EXPECT_EQ(board->regs[140], 0u);
    board->WriteDword(0x230, 0xABCDEF12);
    EXPECT_EQ(board->regs[140], 0xCDEF12u);
    EXPECT_EQ(board->Peek(0x230), 0xCDEF12u);
}

std::string SaveBoard(Voodoo& b) {
    std::ostringstream out;
    StateStream st = StateStream::ForSave(&out);
    b.SerializeState(st);
    b.dac.SerializeState(st);
    b.tmu.SerializeState(st);
    return out.str();
}

void LoadBoard(Voodoo& b, const std::string& bytes) {
    std::istringstream in(bytes);
    StateStream st = StateStream::ForLoad(&in);
    b.SerializeState(st);
    b.dac.SerializeState(st);
    b.tmu.SerializeState(st);
    b.tmu.ClampLoadedState();
    b.ClampLoadedState();
}

TEST_F(VoodooBoardTest, StateMidFrameContinuesAsAnUninterruptedRun) {
    ProgramVideo();
    board->WritePciConfig(0, 0x40, 3);
    board->frame_buffer[1234] = 0xBEEF;
    board->WriteDword(0x228, (31u << 24) | 0x102030);
    // Queue entries behind a waiting swap in the middle of a frame.
    scheduler.now = board->next_retrace - 5;
    board->RunUntil(scheduler.now);
    WriteReg(Voodoo::kSwapbufferCmd, 1);
    ASSERT_TRUE(board->swap_waiting);
    for (uint32_t i = 0; i < 5; ++i) WriteReg(Voodoo::kColor0, 100 + i);
    ASSERT_EQ(board->fifo_count, 5u);

    std::string saved = SaveBoard(*board);
    MachineScheduler other_clock = scheduler;
    Voodoo copy;
    copy.Attach(nullptr, &other_clock, nullptr);
    copy.enabled = true;
    copy.Reset();
    LoadBoard(copy, saved);
    EXPECT_EQ(SaveBoard(copy), saved);  // save, load, save: identical bytes
    EXPECT_TRUE(copy.swap_waiting);
    EXPECT_EQ(copy.next_retrace, board->next_retrace);
    EXPECT_EQ(copy.output_table[31u << 11], board->output_table[31u << 11]);

    // Both run three frames on; everything observable stays equal.
    for (int frame = 0; frame < 3; ++frame) {
        scheduler.now = other_clock.now = board->next_retrace + 100;
        board->RunUntil(scheduler.now);
        copy.RunUntil(other_clock.now);
    }
    EXPECT_EQ(copy.retraces, board->retraces);
    EXPECT_EQ(copy.front_buffer, board->front_buffer);
    EXPECT_EQ(copy.regs[Voodoo::kColor0], 104u);
    EXPECT_EQ(board->regs[Voodoo::kColor0], 104u);
    EXPECT_EQ(copy.frame_buffer[1234], 0xBEEF);
    EXPECT_EQ(copy.last_retrace, board->last_retrace);
    EXPECT_EQ(copy.frame_phase, board->frame_phase);
}

TEST_F(VoodooBoardTest, HostileStatesAreRepaired) {
    std::string saved = SaveBoard(*board);
    // Offsets in the board's block: registers, parameters, PCI words, the
    // one-byte fields, the swap command and the FIFO position.
    constexpr size_t kFrontBuffer = 1024 + 24 + 60 + 24 + 8 + 5;
    constexpr size_t kFifoCount = 1024 + 24 + 60 + 24 + 8 + 8 + 4 + 4;
    constexpr size_t kBoardBytes = kFifoCount + 4 + 8 + 4 + 8 + 4 + 4 + 20 + 132 + 2 * Voodoo::kFrameBufferWords;
    uint32_t huge = 70000;
    std::memcpy(&saved[kFifoCount], &huge, 4);
    saved[kFrontBuffer] = 4;
    // Entries for exactly the clamped count follow; the DAC and TMU come after them.
    saved.insert(kBoardBytes, std::string(8 * Voodoo::kFifoSlots, '\0'));
    Voodoo copy;
    copy.Attach(nullptr, &scheduler, nullptr);
    LoadBoard(copy, saved);
    EXPECT_EQ(copy.fifo_count, Voodoo::kFifoSlots);
    EXPECT_EQ(copy.front_buffer, 1);
    EXPECT_EQ(copy.dac.pixel_mask, 0xFF);  // the DAC block was read from the right place
    EXPECT_EQ(copy.dac.clocks[20], 79);
}

TEST_F(VoodooBoardTest, LinearFrameBufferReads) {
    board->WritePciConfig(0, 0x40, 3);
    board->regs[Voodoo::kFbiInit2] = 150u << 11;
    board->regs[Voodoo::kFbiInit1] = (10u << 4);
    board->frame_buffer[640 * 2 + 6] = 0xF800;
    board->frame_buffer[640 * 2 + 7] = 0x001F;
    uint32_t at = kLfb + (2u << 11) + (3u << 2);  // y 2, x 6
    // Reads disabled: all ones and nothing flushed.
    Stall();
    WriteReg(Voodoo::kColor0, 7);
    EXPECT_EQ(board->ReadDword(at), 0xFFFFFFFFu);
    EXPECT_EQ(board->fifo_count, 1u);
    board->regs[Voodoo::kFbiInit1] |= 1u << 3;
    EXPECT_EQ(board->ReadDword(at), 0x001FF800u);
    EXPECT_EQ(board->fifo_count, 0u);         // the read flushed the FIFO
    board->regs[Voodoo::kLfbMode] = 1u << 9;  // red and blue exchanged
    EXPECT_EQ(board->ReadDword(at), 0xF800001Fu);
    board->regs[Voodoo::kLfbMode] = 3u << 6;  // no buffer
    EXPECT_EQ(board->ReadDword(at), 0xFFFFFFFFu);
    board->regs[Voodoo::kFbiInit2] = 300u << 11;
    board->regs[Voodoo::kLfbMode] = 1u << 6;                         // the back buffer starts at 614,400
    EXPECT_EQ(board->ReadDword(kLfb + (1023u << 11)), 0xFFFFFFFFu);  // beyond the memory
}

}  // namespace
