/*
 * Checks how text becomes timed key events and how those events reach the emulated keyboard. The
 * text tests need no machine and look at decoded characters and the finished event list. The
 * machine tests start a queue for owner 1 or 2 and then alternate typing_queue_update with steps
 * of emu_frame_count, because waits end by frames and not by calls. They share the one queue in
 * typing_queue_module(), so a start replaces what an earlier start left there.
 */
#include "front/config.h"
#include "devices/keyboard.h"
#include "front/emu.h"
#include "front_fixture.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "front/typing_queue.h"
#include "machine/korvane_core_access.h"

namespace {

// The events are copied out before the second reset, which leaves the shared queue clear for the
// next caller.
std::vector<TypingEvent> Queued(const char* text, int frames) {
    typing_queue_reset();
    typing_queue_start(text, frames, 2);
    std::vector<TypingEvent> e = typing_queue_module().queue.events;
    typing_queue_reset();
    return e;
}

bool Same(const std::vector<TypingEvent>& a, const std::vector<TypingEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].code != b[i].code || a[i].frames != b[i].frames) return false;
    return true;
}

TEST(TypingQueueText, DecodesUsLayout) {
    // length is the number of bytes used. Return and newline together are one Enter of 2 bytes,
    // and a character without a key gives code 0 but still its whole UTF-8 length, so a caller can
    // step over it.
    struct Case {
        const char* text;
        int code;
        bool shift;
        int length;
    } cases[] = {
        {"1", 2, false, 1},   {"0", 11, false, 1},    {"q", 16, false, 1},        {"P", 25, true, 1},
        {"a", 30, false, 1},  {"L", 38, true, 1},     {"m", 50, false, 1},        {"!", 2, true, 1},
        {")", 11, true, 1},   {" ", 57, false, 1},    {"`", 41, false, 1},        {"~", 41, true, 1},
        {"\"", 40, true, 1},  {"\r\n", 28, false, 2}, {"\n", 28, false, 1},       {"\t", 15, false, 1},
        {"\b", 14, false, 1}, {"\x7f", 0, false, 1},  {"\xC3\xA9x", 0, false, 2}, {"\xE2\x82\xAC", 0, false, 3},
    };
    for (const auto& c : cases) {
        bool shift = false;
        int length = 0;
        EXPECT_EQ(typing_queue_decode_char(c.text, &shift, &length), c.code) << c.text;
        EXPECT_EQ(shift, c.shift) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
    // The result is the position of the first character without a key, with a CR LF pair counted
    // as one: a, b, Enter, then the accented letter at 3. A result of -1 means the whole text can
    // be typed.
    int missing = 0;
    EXPECT_EQ(typing_queue_check_text("\xC3\xA9", &missing), 0);
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(typing_queue_check_text("ab\r\n\xC3\xA9", &missing), 3);
    EXPECT_EQ(typing_queue_check_text("dir /w", &missing), -1);
    EXPECT_EQ(missing, 0);
}

TEST(TypingQueueText, QueuesPressesWaitsAndReleases) {
    // Kind 0 presses, 1 releases and 2 waits. A capital H is shift (42) down, 35 down, a wait of 3
    // frames, 35 up, shift up, and another wait.
    std::vector<TypingEvent> expect = {
        {0, 42, 0}, {0, 35, 0}, {2, 0, 3},  {1, 35, 0}, {1, 42, 0}, {2, 0, 3}, {0, 23, 0}, {2, 0, 3},
        {1, 23, 0}, {2, 0, 3},  {0, 42, 0}, {0, 2, 0},  {2, 0, 3},  {1, 2, 0}, {1, 42, 0}, {2, 0, 3},
    };
    EXPECT_TRUE(Same(Queued("Hi!", 3), expect));
    std::vector<TypingEvent> enter = Queued("a\r\nb", 1);
    // Three keys of four events each; a CR LF taken as two Enters would give 16.
    ASSERT_EQ(enter.size(), 12u);
    EXPECT_EQ(enter[4].code, 28);
    EXPECT_EQ(typing_queue_start("\xC3\xA9", 3, 1), 0);
    EXPECT_EQ(typing_queue_module().queue.owner, 0);
}

class TypingQueueTest : public EmuTest {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        ASSERT_TRUE(emu_power_on());
    }
};

TEST_F(TypingQueueTest, RunsByFramesAndOwners) {
    CoreDevices(emu_core).keyboard->scanning = 1;  // as the firmware leaves it
    ASSERT_EQ(typing_queue_start("ab", 2, 2), 2);
    EXPECT_FALSE(typing_queue_update(1));  // not the paste's turn
    EXPECT_TRUE(typing_queue_update(2));   // a pressed, now waiting
    EXPECT_EQ(typing_queue_module().queue.held, std::vector<int32_t>{30});
    EXPECT_TRUE(typing_queue_update(2));  // still waiting: no frame passed
    EXPECT_EQ(typing_queue_module().queue.held.size(), 1u);
    emu_frame_count += 2;
    EXPECT_TRUE(typing_queue_update(2));  // a released
    EXPECT_TRUE(typing_queue_module().queue.held.empty());
    EXPECT_EQ(typing_queue_module().queue.dropped, 0);

    // A paste replaces the MCP text; the MCP owner is told it is over.
    ASSERT_EQ(typing_queue_start("x", 1, 1), 1);
    EXPECT_FALSE(typing_queue_update(2));
    EXPECT_TRUE(typing_queue_update(1));
    EXPECT_EQ(typing_queue_module().queue.held, std::vector<int32_t>{45});
    // The machine going away ends the paste and releases its keys.
    emu_power_off();
    EXPECT_FALSE(typing_queue_update(1));
    EXPECT_TRUE(typing_queue_module().queue.held.empty());
    EXPECT_EQ(typing_queue_module().queue.owner, 0);
}

TEST_F(TypingQueueTest, RefusedPressesAreCountedAndTypingGoesOn) {
    CoreDevices(emu_core).keyboard->scanning = 0;  // a keyboard that was never enabled
    ASSERT_EQ(typing_queue_start("ab", 1, 2), 2);
    EXPECT_TRUE(typing_queue_update(2));
    // The bound of 20 ends the test even if the queue never finishes.
    for (int i = 0; i < 20 && typing_queue_update(2); ++i) ++emu_frame_count;
    EXPECT_EQ(typing_queue_module().queue.dropped, 2);
    EXPECT_TRUE(typing_queue_module().queue.held.empty());
    EXPECT_EQ(typing_queue_module().queue.owner, 0);
}

}  // namespace
