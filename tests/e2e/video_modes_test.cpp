// Mode sets through the video BIOS reach the card's output: after each one the
// frame handed to the front end has the mode's size and pixel repeat, and the
// pixels the guest drew show with the mode's colours.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/boot_machine.h"
#include "base/embedded_files.h"
#include "machine/machine_model.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFFAA0000u;        // colour 4
constexpr uint32_t kLightBlue = 0xFF5555FFu;  // colour 9
constexpr uint32_t kYellow = 0xFFFFFF55u;     // colour 14
constexpr uint32_t kOrange = 0xFFFF8200u;     // DAC (63, 32, 0): 6-bit 32 widens to 0x82

struct Probe {
    uint32_t x, y, argb;
};

struct Stage {
    const char* name;
    uint32_t frame_width, frame_height, pixel_repeat, display_width, display_height;
    std::vector<Probe> probes;
};

// The text stage: row 1 holds a full block (yellow on black; its ninth column
// repeats the eighth, a line-graphics character) and a blank white on red.
const Stage kText = {
    "mode 3",
    720,
    400,
    1,
    720,
    400,
    {{0, 16, kYellow}, {8, 31, kYellow}, {9, 16, kRed}, {17, 31, kRed}, {18, 16, kBlack}, {0, 32, kBlack}}};

// The order the guest sets them in (boot sector MODESET.BIN).
const std::vector<Stage>& Stages() {
    static const std::vector<Stage> stages = {
        kText,
        {"mode 12h",
         640,
         480,
         1,
         640,
         480,
         {{0, 0, kRed}, {1, 0, kBlack}, {100, 50, kLightBlue}, {638, 479, kBlack}, {639, 479, kYellow}}},
        // 320 x 200 drawn at 640 x 400: every mode pixel covers two frame
        // pixels of two frame rows.
        {"mode 13h",
         640,
         400,
         2,
         640,
         400,
         {{0, 0, kRed},
          {1, 0, kRed},
          {0, 1, kRed},
          {1, 1, kRed},
          {2, 0, kBlack},
          {0, 2, kBlack},
          {320, 200, kOrange},
          {321, 201, kOrange},
          {319, 200, kBlack},
          {638, 398, kYellow},
          {639, 399, kYellow}}},
        kText,
    };
    return stages;
}

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", v);
    return text;
}

uint32_t Pixel(const VideoCard& card, uint32_t x, uint32_t y) { return card.frame_buffer[y * card.frame_width + x]; }

void ExpectStage(const VideoCard& card, const Stage& s) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(card.frame_width, s.frame_width);
    EXPECT_EQ(card.frame_height, s.frame_height);
    EXPECT_EQ(card.pixel_repeat, s.pixel_repeat);
    EXPECT_EQ(card.display_width, s.display_width);
    EXPECT_EQ(card.display_height, s.display_height);
    ASSERT_NE(card.frame_buffer, nullptr);
    if (card.frame_width != s.frame_width || card.frame_height != s.frame_height) return;
    for (const Probe& p : s.probes)
        EXPECT_EQ(Hex(Pixel(card, p.x, p.y)), Hex(p.argb)) << "pixel (" << p.x << ", " << p.y << ")";
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(VideoModes, BiosModeSetsGiveTheFrameSizesAndPixels) {
    const EmbeddedFile* sector = FindEmbeddedFile("MODESET.BIN");
    ASSERT_NE(sector, nullptr);
    ASSERT_EQ(sector->size, 512u);
    const std::vector<uint8_t> floppy = FloppyWithBootSector(sector->data, sector->size);
    struct Case {
        int model, video;
    } cases[] = {{2, 2}, {5, 5}};  // 486DX2-66 with the VGA, Pentium 75 with the PCI GD5446
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kMachineModels[c.model].name) + ", " + kVideoCards[c.video].name);
        BootMachine m;
        m.fast_drives = true;
        ASSERT_TRUE(m.Start(c.model, c.video, &floppy));
        ASSERT_EQ(m.core().running_config.video_card, static_cast<uint32_t>(c.video));
        VideoCard& card = *CoreDevices(m.core()).video;
        card.native_resolution = 0;  // the front end's default: low modes are widened

        const std::vector<Stage>& stages = Stages();
        for (size_t i = 0; i < stages.size(); ++i) {
            SCOPED_TRACE("stage " + std::to_string(i));
            ASSERT_GT(m.RunUntil([&] { return Count(m.GuestConsole(), "MODE ") > static_cast<int>(i); }, 600), 0)
                << m.GuestConsole() << "\n"
                << m.DebugConsole();
            // The guest waits for a key: the next whole frame shows the new mode.
            m.Run(2);
            ExpectStage(card, stages[i]);

            if (i == 2) {
                // At native resolution the same picture is 320 x 200, each frame row
                // made of two scanlines; the display size the front end scales to
                // stays 640 x 400.
                card.native_resolution = 1;
                m.Run(2);
                ExpectStage(card, {"mode 13h, native",
                                   320,
                                   200,
                                   1,
                                   640,
                                   400,
                                   {{0, 0, kRed}, {1, 0, kBlack}, {160, 100, kOrange}, {319, 199, kYellow}}});
                EXPECT_EQ(card.lines_per_row, 2u);
                card.native_resolution = 0;
            }
            m.TypeKey(0x39);  // space
        }
        ASSERT_GT(m.RunUntil([&] { return Contains(m.GuestConsole(), "DONE\n"); }, 100), 0) << m.GuestConsole();
    }
}

}  // namespace
