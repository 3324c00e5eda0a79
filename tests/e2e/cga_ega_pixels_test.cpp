// The CGA and the EGA programmed directly: boot sectors (CGADRAW.BIN,
// EGADRAW.BIN) set the cards' registers themselves and draw. The frame the
// monitor shows and the memory decoders of the VRAM viewer must both give the
// cards' RGB colours, and the CGA's 640 x 200 mode with the colour burst on the
// composite artefact colours.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/boot_machine.h"
#include "base/embedded_files.h"
#include "front/emu_vram.h"
#include "machine/firmware_set.h"
#include "cga_ega_frames.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

namespace {

using cga_ega_frames::Hex;
using cga_ega_frames::kRgbi;
using cga_ega_frames::ModePixel;

constexpr int k386Sx20 = 0;
constexpr int kCga = 0;
constexpr int kEga = 1;

// The decoders' RGBA (red in the low byte) as the frame's ARGB.
uint32_t Argb(uint32_t rgba) { return 0xFF000000u | ((rgba & 0xFF) << 16) | (rgba & 0xFF00) | ((rgba >> 16) & 0xFF); }

std::vector<uint8_t> Floppy(const char* name) {
    const EmbeddedFile* program = FindEmbeddedFile(name);
    if (program == nullptr) return {};
    return FloppyWithBootSector(program->data, program->size);
}

bool WaitForStep(BootMachine& m, int n) {
    const std::string step = "STEP " + std::to_string(n) + "\n";
    if (m.RunUntil([&] { return Contains(m.GuestConsole(), step); }, 1500) < 0) return false;
    m.Run(2);  // a whole frame of the finished picture
    return true;
}

TEST(CgaEgaPixels, CgaRgbAndCompositeColours) {
    const std::vector<uint8_t> floppy = Floppy("CGADRAW.BIN");
    ASSERT_FALSE(floppy.empty());
    BootMachine m;
    m.fast_drives = true;
    ASSERT_TRUE(m.Start(k386Sx20, kCga, &floppy));
    VideoCard& card = *CoreDevices(m.core()).video;
    ASSERT_EQ(card.is_cga, 1);
    std::vector<uint32_t> image(kVramImageSide * kVramImageSide);
    VramView view;

    // 320 x 200, palette 1 with intensity: black, light cyan, light magenta, white.
    ASSERT_TRUE(WaitForStep(m, 1)) << m.GuestConsole() << m.DebugConsole();
    ASSERT_NE(card.frame_buffer, nullptr);
    EXPECT_EQ(card.composite, 0);
    const uint32_t palette1[4] = {kRgbi[0], kRgbi[11], kRgbi[13], kRgbi[15]};
    vram_decode_cga(card, image.data(), &view);
    ASSERT_EQ(view.width, 640);  // two image pixels per 320-mode pixel
    ASSERT_EQ(view.height, 200);
    for (uint32_t y : {0u, 1u, 2u, 100u, 198u, 199u}) {
        for (uint32_t x = 0; x < 320; ++x) {
            const uint32_t index = (y & 1) ? 3 - (x & 3) : (x & 3);
            const uint32_t want = palette1[index];
            ASSERT_EQ(Hex(ModePixel(card, x, y, 320, 200)), Hex(want)) << "frame at " << x << "," << y;
            ASSERT_EQ(Hex(Argb(image[y * kVramImageSide + 2 * x])), Hex(want)) << "decoder at " << x << "," << y;
        }
    }

    // 640 x 200 with the burst on: the automatic monitor choice is the
    // composite one; on-on-off-off is orange, on-off grey.
    m.TypeKey(0x39);
    ASSERT_TRUE(WaitForStep(m, 2)) << m.GuestConsole();
    EXPECT_EQ(card.composite, 1);
    ASSERT_EQ(card.frame_width, 640u);
    for (uint32_t y : {0u, 1u, 100u, 101u, 199u}) {
        const uint32_t want = (y & 1) ? 0xFF7F7F7Fu : 0xFFFF6700u;
        for (uint32_t x = 4; x < 636; ++x) {
            ASSERT_EQ(Hex(ModePixel(card, x, y, 640, 200) | 0xFF000000u), Hex(want)) << x << "," << y;
        }
    }

    // 640 x 200 with the burst off: the RGB monitor, white on black.
    m.TypeKey(0x39);
    ASSERT_TRUE(WaitForStep(m, 3)) << m.GuestConsole();
    EXPECT_EQ(card.composite, 0);
    vram_decode_cga(card, image.data(), &view);
    for (uint32_t y : {0u, 1u, 198u, 199u}) {
        const uint8_t bits = (y & 1) ? 0x0F : 0xA0;
        for (uint32_t x = 0; x < 640; ++x) {
            const uint32_t want = ((bits >> (7 - (x & 7))) & 1) ? kRgbi[15] : kRgbi[0];
            ASSERT_EQ(Hex(ModePixel(card, x, y, 640, 200)), Hex(want)) << "frame at " << x << "," << y;
            ASSERT_EQ(Hex(Argb(image[y * kVramImageSide + x])), Hex(want)) << "decoder at " << x << "," << y;
        }
    }
    m.TypeKey(0x39);
    EXPECT_GT(m.RunUntil([&] { return Contains(m.GuestConsole(), "DONE\n"); }, 200), 0) << m.GuestConsole();
}

TEST(CgaEgaPixels, Ega16ColoursThroughItsOwnRegisters) {
    const std::vector<uint8_t> floppy = Floppy("EGADRAW.BIN");
    ASSERT_FALSE(floppy.empty());
    BootMachine m;
    m.fast_drives = true;
    ASSERT_TRUE(m.Start(k386Sx20, kEga, &floppy));
    VideoCard& card = *CoreDevices(m.core()).video;
    ASSERT_EQ(card.is_ega, 1);
    ASSERT_TRUE(WaitForStep(m, 1)) << m.GuestConsole() << m.DebugConsole();
    ASSERT_NE(card.frame_buffer, nullptr);

    // Byte column k shows colour k mod 16; palette entry 15 holds 14h, light
    // red on the 200-line monitor.
    uint32_t colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = kRgbi[i];
    colours[15] = kRgbi[12];
    std::vector<uint32_t> image(kVramImageSide * kVramImageSide);
    VramView view;
    ASSERT_TRUE(vram_decode_view(card, kVramViewPlanar, 0, 0, -1, image.data(), &view));
    EXPECT_EQ(view.visible_width, 320);
    EXPECT_EQ(view.visible_height, 200);
    for (uint32_t y : {0u, 1u, 99u, 199u}) {
        for (uint32_t x = 0; x < 320; ++x) {
            const uint32_t want = colours[(x / 8) % 16];
            ASSERT_EQ(Hex(ModePixel(card, x, y, 320, 200)), Hex(want)) << "frame at " << x << "," << y;
            ASSERT_EQ(Hex(Argb(image[(view.visible_y + y) * kVramImageSide + view.visible_x + x])), Hex(want))
                << "decoder at " << x << "," << y;
        }
    }
    m.TypeKey(0x39);
    EXPECT_GT(m.RunUntil([&] { return Contains(m.GuestConsole(), "DONE\n"); }, 200), 0) << m.GuestConsole();
}

}  // namespace
