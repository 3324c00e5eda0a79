#pragma once
// Shared fixture of the video card tests: a VGA (or EGA) card wired to a
// scheduler and interrupt controller, the standard BIOS register sets of the
// modes the tests use, and a frame runner.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/pic.h"
#include "io_bus.h"
#include "machine_scheduler.h"
#include "memory_bus.h"
#include "video/video_card.h"

struct ModeRegisters {
    uint8_t misc;
    uint8_t seq[5];
    uint8_t crtc[25];
    uint8_t gfx[9];
    uint8_t attr[21];
};

// 80x25 text, 9-dot characters, 720x400.
inline constexpr ModeRegisters kMode03 = {0x67,
                                          {0x03, 0x00, 0x03, 0x00, 0x02},
                                          {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                                           0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
                                          {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
                                          {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                                           0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00}};

// 640x480 planar, 16 colours.
inline constexpr ModeRegisters kMode12 = {0xE3,
                                          {0x03, 0x01, 0x0F, 0x00, 0x06},
                                          {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF},
                                          {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
                                          {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                                           0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00, 0x00}};

// 320x200, 256 colours, chain-4.
inline constexpr ModeRegisters kMode13 = {0x63,
                                          {0x03, 0x01, 0x0F, 0x00, 0x0E},
                                          {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
                                          {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
                                          {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                           0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00}};

// 320x200, 4 colours, the CGA-compatible interleaved layout at 0xB8000.
inline constexpr ModeRegisters kMode04 = {0x63,
                                          {0x03, 0x09, 0x03, 0x00, 0x02},
                                          {0x2D, 0x27, 0x28, 0x90, 0x2B, 0x80, 0xBF, 0x1F, 0x00, 0xC1, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x14, 0x00, 0x96, 0xB9, 0xA2, 0xFF},
                                          {0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x0F, 0x00, 0xFF},
                                          {0x00, 0x13, 0x15, 0x17, 0x02, 0x04, 0x06, 0x07, 0x10, 0x11, 0x12,
                                           0x13, 0x14, 0x15, 0x16, 0x17, 0x01, 0x00, 0x03, 0x00, 0x00}};

class VideoTest : public ::testing::Test {
protected:
    std::unique_ptr<VideoCard> card = std::make_unique<VideoCard>();
    MachineScheduler sched;
    Pic pic;
    IoBus io;
    MemoryBus bus;
    std::vector<uint32_t> fb = std::vector<uint32_t>(1280 * 1024, 0);

    void SetUp() override { Build(2); }

    // Builds the card as row `index` of the card table and powers it on.
    void Build(uint32_t index) {
        card->ApplyCardType(index);
        card->scheduler = &sched;
        card->pic = &pic;
        sched.Reset();
        io.scheduler = &sched;
        io.video = card.get();
        io.switches.video_kind = card->kind;
        // The window region as the machine maps it for EGA and VGA cards.
        bus.Reset();
        uint32_t flags =
            MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped | MemoryRegion::kVideo;
        ASSERT_TRUE(bus.AddCallbackRegion(kRegionVideoWindow, "VGA Window", card.get(), VideoCard::WindowRead8,
                                          VideoCard::WindowWrite8, VideoCard::WindowPeek8, 0x20000, 0xA0000, flags));
        bus.SetRegionWideReads(kRegionVideoWindow, VideoCard::WindowRead16, VideoCard::WindowRead32);
        bus.SetRegionWideWrites(kRegionVideoWindow, VideoCard::WindowWrite16, VideoCard::WindowWrite32);
        card->memory_bus = &bus;
        card->Reset();
    }

    uint64_t now() const { return sched.now; }
    // Ports and memory the way the processor reaches them, at the scheduler's time.
    void Out(uint16_t port, uint8_t v) { io.Out(port, v, nullptr); }
    uint8_t In(uint16_t port) { return io.In(port, nullptr); }
    void MemWrite(uint32_t offset, uint8_t v) { bus.Write8(0xA0000 + offset, v, nullptr); }
    uint8_t MemRead(uint32_t offset) { return bus.Read8(0xA0000 + offset, nullptr); }
    uint16_t CrtcBase() const { return (card->misc_output & 1) ? 0x3D4 : 0x3B4; }
    void Crtc(uint8_t i, uint8_t v) {
        Out(CrtcBase(), i);
        Out(CrtcBase() + 1, v);
    }
    uint8_t CrtcRead(uint8_t i) {
        Out(CrtcBase(), i);
        return In(CrtcBase() + 1);
    }
    void Seq(uint8_t i, uint8_t v) {
        Out(0x3C4, i);
        Out(0x3C5, v);
    }
    void Gfx(uint8_t i, uint8_t v) {
        Out(0x3CE, i);
        Out(0x3CF, v);
    }
    // Writes an attribute register and leaves the palette source enabled.
    void Attr(uint8_t i, uint8_t v) {
        In(CrtcBase() + 6);
        Out(0x3C0, i);
        Out(0x3C0, v);
        Out(0x3C0, 0x20);
    }
    void Dac(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
        Out(0x3C8, index);
        Out(0x3C9, r);
        Out(0x3C9, g);
        Out(0x3C9, b);
    }

    // Programs a mode the way the BIOS does (sequencer held in reset meanwhile).
    void SetMode(const ModeRegisters& m) {
        Seq(0, 0x01);
        Out(0x3C2, m.misc);
        for (uint8_t i = 1; i < 5; ++i) Seq(i, m.seq[i]);
        Seq(0, m.seq[0]);
        Crtc(0x11, m.crtc[0x11] & 0x7F);
        for (uint8_t i = 0; i < 25; ++i) Crtc(i, i == 0x11 ? (m.crtc[i] & 0x7F) : m.crtc[i]);
        Crtc(0x11, m.crtc[0x11]);
        for (uint8_t i = 0; i < 9; ++i) Gfx(i, m.gfx[i]);
        In(CrtcBase() + 6);
        for (uint8_t i = 0; i < 21; ++i) {
            Out(0x3C0, i);
            Out(0x3C0, m.attr[i]);
        }
        Out(0x3C0, 0x20);
    }

    // Runs the card to the end of the current frame (its frame-end line).
    void RunFrame(bool draw = true) {
        card->BeginFrame(fb.data(), draw);
        for (int guard = 0; !card->frame_ready && guard < 100000; ++guard) {
            ASSERT_NE(card->next_event_time, ~0ull) << "no signal";
            sched.now = card->next_event_time;
            card->CatchUp(sched.now);
        }
        ASSERT_TRUE(card->frame_ready);
    }

    // Runs the card to the start of its next frame.
    void StartNewFrame() {
        for (int guard = 0; guard < 100000; ++guard) {
            ASSERT_NE(card->next_event_time, ~0ull) << "no signal";
            sched.now = card->next_event_time;
            card->CatchUp(sched.now);
            if (card->frame_start == sched.now) return;
        }
        FAIL() << "no frame start";
    }

    // Settles the mode (timing is taken at a frame start) and draws one frame.
    void SettleAndDraw() {
        RunFrame(false);
        RunFrame(true);
    }

    uint32_t Pixel(uint32_t x, uint32_t y) const { return fb[static_cast<size_t>(y) * card->frame_width + x]; }

    // Window offset of a text cell (mode 3 maps the window at 0xB8000).
    void PutChar(uint32_t cell, uint8_t code, uint8_t attr) {
        MemWrite(0x18000 + cell * 2, code);
        MemWrite(0x18000 + cell * 2 + 1, attr);
    }
    // Writes glyph rows into font map 0 (plane 2, 32 bytes per character).
    void PutGlyph(uint8_t code, std::initializer_list<uint8_t> rows) {
        uint32_t r = 0;
        for (uint8_t v : rows) card->vram[VideoCard::VramIndex(code * 32u + r++, 2)] = v;
    }
};

// Expected ARGB of a 6-bit DAC triple.
inline uint32_t Argb6(uint32_t r, uint32_t g, uint32_t b) {
    auto w = [](uint32_t v) { return (v << 2) | (v >> 4); };
    return 0xFF000000u | (w(r) << 16) | (w(g) << 8) | w(b);
}
