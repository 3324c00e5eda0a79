// An independent check of the GD5446: the boot floppy CIRRUSVBE.BIN (VESA
// mode sets, banked and linear drawing, two BitBLTs, the hardware cursor) runs
// in QEMU's cirrus-vga and on our Pentium with the GD5446. After each step the
// two pictures must agree in every pixel once both are cut to the mode's
// component depth (the two widen 5- and 6-bit values differently).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/boot_machine.h"
#include "base/embedded_files.h"
#include "qemu_checker.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

namespace {

using qemu_checker::Count;
using qemu_checker::Picture;
using qemu_checker::PollFor;
using qemu_checker::Qemu;

struct Step {
    const char* name;
    uint32_t width, height;
    int red_bits, green_bits, blue_bits;
};

const Step kSteps[] = {
    {"640x480x8 banked", 640, 480, 6, 6, 6},
    {"800x600x16 linear", 800, 600, 5, 6, 5},
    {"640x480x24 linear", 640, 480, 8, 8, 8},
    {"1024x768x16 with two BitBLTs", 1024, 768, 5, 6, 5},
    {"1024x768x16 with the hardware cursor", 1024, 768, 5, 6, 5},
};

// Counts the pixels that differ at the step's depth, and describes the first few.
size_t Compare(const Step& s, const VideoCard& card, const Picture& qemu, std::string* report) {
    size_t differ = 0;
    for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
            const uint32_t ours = card.frame_buffer[static_cast<size_t>(y) * card.frame_width + x];
            const uint8_t* q = &qemu.rgb[(static_cast<size_t>(y) * qemu.width + x) * 3];
            auto cut = [](uint32_t v, int bits) { return (v & 0xFF) >> (8 - bits); };
            const bool same = cut(ours >> 16, s.red_bits) == cut(q[0], s.red_bits) &&
                              cut(ours >> 8, s.green_bits) == cut(q[1], s.green_bits) &&
                              cut(ours, s.blue_bits) == cut(q[2], s.blue_bits);
            if (same) continue;
            if (++differ <= 8) {
                char line[128];
                std::snprintf(line, sizeof(line), "(%u, %u): ours %06X, QEMU %02X%02X%02X\n", x, y, ours & 0xFFFFFF,
                              q[0], q[1], q[2]);
                *report += line;
            }
        }
    }
    return differ;
}

TEST(CirrusQemu, PicturesAgreeWithQemuCirrusVga) {
    const EmbeddedFile* program = FindEmbeddedFile("CIRRUSVBE.BIN");
    ASSERT_NE(program, nullptr);
    const std::vector<uint8_t> floppy = FloppyWithBootSector(program->data, program->size);

    qemu_checker::TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string dir = temp.path;
    ASSERT_TRUE(qemu_checker::WriteBytes(dir + "/floppy.img", floppy));

    // QEMU first: one picture per step.
    std::vector<Picture> theirs;
    {
        Qemu qemu(dir);
        ASSERT_TRUE(qemu.Start(dir + "/floppy.img")) << "qemu-system-i386 (Debian package qemu-system-x86) is needed";
        for (int n = 1; n <= 5; ++n) {
            const std::string step = "STEP " + std::to_string(n) + "\n";
            ASSERT_TRUE(
                PollFor([&] { return Contains(qemu.Console(), step) || Contains(qemu.Console(), "NO MODE"); }, 120))
                << "QEMU never reached " << step << qemu.Console();
            ASSERT_FALSE(Contains(qemu.Console(), "NO MODE")) << qemu.Console();
            Picture p;
            ASSERT_TRUE(qemu.Screendump(dir + "/step" + std::to_string(n) + ".ppm", &p)) << step;
            theirs.push_back(std::move(p));
            qemu.Command("sendkey spc");
        }
    }

    // The pictures are worth comparing: full of colours, the expansion BitBLT's
    // red and blue at (600, 100), and the cursor's foreground at (500, 300).
    auto at = [&](int step, uint32_t x, uint32_t y) {
        const Picture& p = theirs[step - 1];
        const uint8_t* q = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
        return (uint32_t(q[0]) << 16) | (q[1] << 8) | q[2];
    };
    for (int n = 1; n <= 5; ++n) {
        std::set<uint32_t> colours;
        for (uint32_t x = 0; x < 256; ++x) colours.insert(at(n, x, 1));
        EXPECT_GT(colours.size(), 32u) << "step " << n;
    }
    const uint32_t expanded = at(4, 600, 100) & 0xF8FCF8;
    EXPECT_TRUE(expanded == 0xF80000u || expanded == 0x0000F8u) << std::hex << expanded;
    EXPECT_EQ(at(5, 500, 300) & 0xF8FCF8, 0x00FC80u) << std::hex << at(5, 500, 300);

    // Then ours: the Pentium 75 with the PCI GD5446.
    BootMachine m;
    m.fast_drives = true;
    ASSERT_TRUE(m.Start(5, 5, &floppy));
    VideoCard& card = *CoreDevices(m.core()).video;
    for (int n = 1; n <= 5; ++n) {
        const Step& s = kSteps[n - 1];
        SCOPED_TRACE(s.name);
        ASSERT_GT(
            m.RunUntil([&] { return Count(m.GuestConsole(), "STEP ") >= n || Contains(m.GuestConsole(), "NO"); }, 1200),
            0)
            << m.GuestConsole() << "\n"
            << m.DebugConsole();
        ASSERT_FALSE(Contains(m.GuestConsole(), "NO MODE")) << m.GuestConsole();
        m.Run(2);  // a whole frame of the finished picture
        const Picture& q = theirs[n - 1];
        ASSERT_EQ(q.width, s.width);
        ASSERT_EQ(q.height, s.height);
        ASSERT_EQ(card.frame_width, s.width);
        ASSERT_EQ(card.frame_height, s.height);
        ASSERT_NE(card.frame_buffer, nullptr);
        std::string report;
        EXPECT_EQ(Compare(s, card, q, &report), 0u) << report;
        m.TypeKey(0x39);  // space
    }
    EXPECT_GT(m.RunUntil([&] { return Contains(m.GuestConsole(), "DONE\n"); }, 200), 0) << m.GuestConsole();
}

}  // namespace
