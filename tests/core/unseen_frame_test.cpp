// Frames that no one looks at run without drawing their picture, except
// those that may stop inside; the next drawn frame shows exactly the picture
// of a machine that drew every frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/boot_machine.h"
#include "common/still_text_boot.h"
#include "cpu/cpu.h"
#include "machine/korvane_core_access.h"
#include "video/video_card.h"

namespace {

constexpr uint32_t kSentinel = 0x12345678u;
constexpr size_t kPixels = size_t(kVideoMaxFrameWidth) * kVideoMaxFrameHeight;

struct Machine {
    BootMachine m;
    std::vector<uint32_t> frame = std::vector<uint32_t>(kPixels, kSentinel);

    bool Start() {
        const std::vector<uint8_t> floppy = FloppyWithBootSector(kStillTextBoot, sizeof kStillTextBoot);
        if (!m.Start(2, -1, &floppy)) return false;
        m.core().DebugContinue();
        return m.RunUntil([&] { return m.Screen().rfind("KRV", 0) == 0; }, 2000) >= 0;
    }
    FrameResult Frame(bool shown) {
        int samples = 0;
        return m.core().RunDebuggerFrame(frame.data(), nullptr, &samples, shown);
    }
    size_t Drawn() const { return kPixels - size_t(std::count(frame.begin(), frame.end(), kSentinel)); }
};

TEST(UnseenFrames, SkipTheDrawingUnlessTheFrameMayStopAndDrawTheSamePictureAfter) {
    Machine every, unseen;
    ASSERT_TRUE(every.Start());
    ASSERT_TRUE(unseen.Start());
    ASSERT_EQ(every.m.frames_run(), unseen.m.frames_run());

    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(every.Frame(true), kFrameRan);
        ASSERT_EQ(unseen.Frame(false), kFrameRan);
    }
    EXPECT_GT(every.Drawn(), 0u);
    EXPECT_EQ(unseen.Drawn(), 0u) << "a frame no one looks at was drawn";

    // An execute breakpoint where the guest never goes: the frame may stop,
    // so it draws although no one asked for its picture.
    KorvaneCore& core = unseen.m.core();
    ASSERT_TRUE(core.AddBreakpoint(0x90000, 0x90000, kBreakExecute, 0));
    ASSERT_EQ(every.Frame(true), kFrameRan);
    ASSERT_EQ(unseen.Frame(false), kFrameRan);
    EXPECT_GT(unseen.Drawn(), 0u) << "a frame that may stop was left undrawn";
    ASSERT_TRUE(core.RemoveBreakpoint(0x90000, 0x90000, kBreakExecute, 0));

    std::fill(unseen.frame.begin(), unseen.frame.end(), kSentinel);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(every.Frame(true), kFrameRan);
        ASSERT_EQ(unseen.Frame(false), kFrameRan);
    }
    EXPECT_EQ(unseen.Drawn(), 0u);
    // The picture asked for after the undrawn frames is the one a machine
    // drawing every frame shows, pixel for pixel.
    ASSERT_EQ(every.Frame(true), kFrameRan);
    ASSERT_EQ(unseen.Frame(true), kFrameRan);
    const size_t w = size_t(CoreDevices(core).video->frame_width), h = size_t(CoreDevices(core).video->frame_height);
    ASSERT_GT(w * h, 0u);
    EXPECT_TRUE(std::equal(every.frame.begin(), every.frame.begin() + long(w * h), unseen.frame.begin()));
}

}  // namespace
