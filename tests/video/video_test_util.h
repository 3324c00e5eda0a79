#pragma once
// Shared fixture of the video card tests: a VGA (or EGA) card wired to a
// scheduler and interrupt controller, and a frame runner. The modes' register
// sets are in common/video_modes.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/pic.h"
#include "bus/io_bus.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "video/video_card.h"

#include "common/video_modes.h"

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
        // The window region as the machine maps it: the CGA's 32 KB at B8000, or
        // the EGA and VGA window at A0000.
        bus.Reset();
        uint32_t flags =
            MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped | MemoryRegion::kVideo;
        if (card->is_cga) {
            ASSERT_TRUE(bus.AddCallbackRegion(kRegionVideoWindow, "CGA Memory", card.get(), VideoCard::CgaRead8,
                                              VideoCard::CgaWrite8, VideoCard::CgaRead8, 0x8000, 0xB8000, flags));
            bus.SetRegionWideReads(kRegionVideoWindow, VideoCard::CgaRead16, VideoCard::CgaRead32);
            bus.SetRegionWideWrites(kRegionVideoWindow, VideoCard::CgaWrite16, VideoCard::CgaWrite32);
            card->memory_bus = &bus;
            card->Reset();
            return;
        }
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
    // Writes a glyph row of font map 0 through the window the way a font load
    // does (plane 2 alone, flat addressing at A0000), then sets mode 3's
    // memory access again.
    void WriteGlyphRowThroughWindow(uint8_t code, uint32_t row, uint8_t v) {
        Seq(2, 0x04);
        Seq(4, 0x06);
        Gfx(4, 0x02);
        Gfx(5, 0x00);
        Gfx(6, 0x04);
        MemWrite(code * 32u + row, v);
        Seq(2, kMode03.seq[2]);
        Seq(4, kMode03.seq[4]);
        Gfx(4, kMode03.gfx[4]);
        Gfx(5, kMode03.gfx[5]);
        Gfx(6, kMode03.gfx[6]);
    }
    // Writes glyph rows into font map 0 (plane 2, 32 bytes per character).
    void PutGlyph(uint8_t code, std::initializer_list<uint8_t> rows) {
        uint32_t r = 0;
        for (uint8_t v : rows) card->vram[VideoCard::VramIndex(code * 32u + r++, 2)] = v;
        card->NoteVramRewritten();
    }
};

// Expected ARGB of a 6-bit DAC triple.
inline uint32_t Argb6(uint32_t r, uint32_t g, uint32_t b) {
    auto w = [](uint32_t v) { return (v << 2) | (v >> 4); };
    return 0xFF000000u | (w(r) << 16) | (w(g) << 8) | w(b);
}
