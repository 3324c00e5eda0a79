// The CRTC status tool read against the registers and timing of the card
// the guest programmed.

#include <cmath>

#include "tools_fixture.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

// Checks the status answer against itself in the mode the firmware set up, and against known
// values written through write_crtc_register. Each test runs some frames first. WriteCrtc takes
// the value as hex text, and the status is read with no emu_update after the writes, so the
// decoded fields must follow the registers at once.
class CrtcStatusTest : public ToolsTest {
protected:
    void Run(int frames) {
        for (int i = 0; i < frames; ++i) emu_update();
    }
    void WriteCrtc(int reg, const std::string& value) {
        json w = Call("write_crtc_register", {{"register", reg}, {"value", value}});
        ASSERT_EQ(w.value("success", false), true) << w;
    }
};

TEST_F(CrtcStatusTest, ReportsTheModeTimingAndBeamOfTheRunningCard) {
    Run(30);  // the firmware sets up its text mode
    json s = Call("get_crtc_status");
    ASSERT_FALSE(s.contains("error")) << s;
    EXPECT_EQ(s["running"], true);
    EXPECT_EQ(s["mode"], "text");
    EXPECT_EQ(s["block"], "color");
    const json& t = s["timing"];
    ASSERT_GT(t["dot_clock_hz"].get<uint32_t>(), 0u);
    // The reported time has float precision, so the expected value is rounded the same way. For
    // example, 449 lines of 900 dots at 28322000 Hz take about 14.27 ms.
    const double expected = static_cast<float>(t["lines"].get<double>() * t["line_dots"].get<double>() * 1000.0 /
                                               t["dot_clock_hz"].get<double>());
    EXPECT_DOUBLE_EQ(t["frame_ms"].get<double>(), expected);
    EXPECT_GT(t["frame_count"].get<uint32_t>(), 0u);
    EXPECT_GT(t["display_lines"].get<uint32_t>(), 0u);
    // The beam lies inside the frame.
    EXPECT_LT(s["beam"]["dot"].get<uint32_t>(), t["line_dots"].get<uint32_t>());
    // The + 1 lets the beam's line equal the line count, while the dot must stay below its limit.
    EXPECT_LT(s["beam"]["line"].get<uint32_t>(), t["lines"].get<uint32_t>() + 1);
    EXPECT_GT(s["size"]["frame_width"].get<int>(), 0);
    EXPECT_TRUE(s.contains("vertical_interrupt"));
    EXPECT_FALSE(s["scanout"].contains("row_lines"));
    // A read changes nothing.
    EXPECT_EQ(Call("get_crtc_registers"), Call("get_crtc_registers"));
}

TEST_F(CrtcStatusTest, DecodesTheAddressRegisters) {
    Run(5);
    // Bit 7 clear unlocks CR00-CR07, and bit 5 clear enables the interrupt.
    WriteCrtc(0x11, "0E");  // protection off, vertical interrupt enabled
    WriteCrtc(0x0C, "12");
    WriteCrtc(0x0D, "34");
    WriteCrtc(0x0E, "01");
    WriteCrtc(0x0F, "FF");
    WriteCrtc(0x0B, "4E");  // skew 2, end 0E
    WriteCrtc(0x0A, "2D");  // disabled, start 0D
    // The low eight bits of the line compare, present as 080 in each row of the table below.
    WriteCrtc(0x18, "80");
    WriteCrtc(0x08, "40");  // byte pan 2
    json s = Call("get_crtc_status");
    EXPECT_EQ(s["scanout"]["start_address"], "1234");
    EXPECT_EQ(s["scanout"]["byte_pan"], 2);
    EXPECT_EQ(s["cursor"]["address"], "0201");  // 01FF + skew 2
    EXPECT_EQ(s["cursor"]["start"], 0x0D);
    EXPECT_EQ(s["cursor"]["end"], 0x0E);
    EXPECT_EQ(s["cursor"]["disabled"], true);
    EXPECT_EQ(s["vertical_interrupt"]["enabled"], true);

    // Line compare gathers bit 8 from CR07 bit 4 and bit 9 from CR09 bit 6.
    struct Case {
        const char* cr07;
        const char* cr09;
        uint32_t line_compare;
    } cases[] = {{"00", "00", 0x080}, {"10", "00", 0x180}, {"00", "40", 0x280}, {"10", "40", 0x380}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cr07) + " " + c.cr09);
        WriteCrtc(0x07, c.cr07);
        WriteCrtc(0x09, c.cr09);
        // In hex, CR07 adds 100 and CR09 adds 200, so the last row is 080 + 100 + 200 = 380.
        EXPECT_EQ(Call("get_crtc_status")["scanout"]["line_compare"], c.line_compare);
    }
    // Differs from the 0E above only in bit 5.
    WriteCrtc(0x11, "2E");
    EXPECT_EQ(Call("get_crtc_status")["vertical_interrupt"]["enabled"], false);
}

TEST_F(CrtcStatusTest, CursorAddressWrapsAtSixteenBits) {
    Run(5);
    WriteCrtc(0x0E, "FF");
    WriteCrtc(0x0F, "FF");
    WriteCrtc(0x0B, "60");  // skew 3
    // FFFF + 3 is 10002, of which the low sixteen bits stay.
    EXPECT_EQ(Call("get_crtc_status")["cursor"]["address"], "0002");
}

TEST_F(CrtcStatusTest, WithoutASignalTheBeamRestsAtTheOrigin) {
    Run(5);
    ASSERT_NE(CoreDevices(emu_core).video, nullptr);
    // No frame runs before the status is read, so the card cannot raise the signal again.
    CoreDevices(emu_core).video->signal = 0;
    json s = Call("get_crtc_status");
    EXPECT_EQ(s["running"], false);
    EXPECT_EQ(s["beam"]["line"], 0);
    EXPECT_EQ(s["beam"]["dot"], 0);
    EXPECT_EQ(s["beam"]["display_enable"], false);
    // 1000 / 60 rounded to a float: without a signal the answer gives a 60 Hz frame.
    EXPECT_DOUBLE_EQ(s["timing"]["frame_ms"].get<double>(), 16.666666030883789);
}

}  // namespace
