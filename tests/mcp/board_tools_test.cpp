// The board device tools on a powered machine whose processor stands: the
// interrupt controllers and the interval timer as port writes leave them,
// and reads that leave every device's saved state as it was.

#include <sstream>
#include <string>

#include "devices/dma.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "devices/rtc.h"
#include "bus/machine_scheduler.h"
#include "base/state_stream.h"
#include "tools_fixture.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

constexpr double kPitClockHz = 1193181.6666666667;

class BoardToolsTest : public ToolsTest {
protected:
    void Out(uint16_t port, uint8_t value) { emu_core->WritePort(port, value, 8); }
    // The saved-state bytes of the devices the tools read.
    std::string StateBytes() {
        std::ostringstream out;
        StateStream s = StateStream::ForSave(&out);
        CoreDevices(emu_core).pic->SerializeState(s);
        CoreDevices(emu_core).pit->SerializeState(s);
        CoreDevices(emu_core).dma->SerializeState(s);
        CoreDevices(emu_core).rtc->SerializeState(s);
        return out.str();
    }
    void Cmos(uint8_t index, uint8_t value) {
        Out(0x70, index);
        Out(0x71, value);
    }
};

TEST_F(BoardToolsTest, PicDecodesBothControllersLineByLine) {
    // The slave mid-initialization: ICW1 written, ICW2 awaited.
    Out(0xA0, 0x11);
    json pic = Call("get_pic_status");
    EXPECT_EQ(pic["slave"]["init"], "waiting icw2");
    // The usual AT set-up, the slave at 70h with automatic EOI.
    Out(0xA1, 0x70);
    Out(0xA1, 0x02);
    Out(0xA1, 0x03);
    Out(0xA1, 0xFE);
    Out(0x20, 0x11);
    Out(0x21, 0x08);
    Out(0x21, 0x04);
    Out(0x21, 0x01);
    Out(0x21, 0xB8);
    Out(0x20, 0x0B);  // OCW3: read the ISR
    pic = Call("get_pic_status");
    ASSERT_EQ(pic["irqs"].size(), 16u);
    struct Line {
        int irq;
        const char* source;
        const char* vector;
        bool masked;
    } lines[] = {{0, "TIMER", "08", false},     {2, "CASCADE", "0A", false}, {3, "COM2", "0B", true},
                 {8, "RTC", "70", false},       {10, "ISA", "72", true},     {15, "SECONDARY IDE", "77", true},
                 {12, "PS/2 MOUSE", "74", true}};
    for (const Line& l : lines) {
        const json& o = pic["irqs"][l.irq];
        EXPECT_EQ(o["irq"], l.irq);
        EXPECT_EQ(o["source"], l.source);
        EXPECT_EQ(o["vector"], l.vector) << l.irq;
        EXPECT_EQ(o["masked"], l.masked) << l.irq;
    }
    const json& master = pic["master"];
    EXPECT_EQ(master["init"], "ready");
    EXPECT_EQ(master["vector_base"], "08");
    EXPECT_EQ(master["auto_eoi"], false);
    EXPECT_EQ(master["slave_lines"], "04");
    EXPECT_EQ(master["imr"], "B8");
    EXPECT_EQ(master["read_register"], "isr");
    EXPECT_EQ(master["trigger"], "edge");
    EXPECT_EQ(master["cascade"], true);
    EXPECT_FALSE(master.contains("slave_id"));
    const json& slave = pic["slave"];
    EXPECT_EQ(slave["vector_base"], "70");
    EXPECT_EQ(slave["auto_eoi"], true);
    EXPECT_EQ(slave["slave_id"], 2);
    EXPECT_EQ(slave["read_register"], "irr");
    EXPECT_FALSE(slave.contains("slave_lines"));
}

TEST_F(BoardToolsTest, PitCountersRatesAndTheSpeaker) {
    // Before the BIOS programs the timer: only the fixed keys.
    json pit = Call("get_pit_status");
    ASSERT_EQ(pit["counters"].size(), 3u);
    for (int n = 0; n < 3; ++n) {
        const json& c = pit["counters"][n];
        EXPECT_EQ(c.size(), 6u) << c;
        EXPECT_EQ(c["programmed"], false);
        EXPECT_EQ(c["clock_hz"], kPitClockHz);
    }
    EXPECT_EQ(pit["counters"][2]["port"], "0042");
    EXPECT_EQ(pit["counters"][1]["use"], "dram refresh");

    Out(0x43, 0x36);  // counter 0: LSB+MSB, square wave, reload 0
    Out(0x40, 0x00);
    Out(0x40, 0x00);
    Out(0x43, 0xB0);  // counter 2: interrupt on TC, no count yet
    pit = Call("get_pit_status");
    const json& c0 = pit["counters"][0];
    EXPECT_EQ(c0["reload"], "0000");
    EXPECT_EQ(c0["mode_name"], "square wave");
    EXPECT_EQ(c0["access"], "lsb+msb");
    EXPECT_EQ(c0["counting"], true);
    EXPECT_EQ(c0["frequency_hz"], kPitClockHz / 65536);
    EXPECT_FALSE(c0.contains("period_ms"));
    const json& c2 = pit["counters"][2];
    EXPECT_EQ(c2["programmed"], true);
    EXPECT_EQ(c2["out"], false);
    EXPECT_EQ(c2["counting"], false);
    EXPECT_FALSE(c2.contains("period_ms")) << "no rate while not counting";

    // BCD divisors: 0 stands for 10000, 1234h for 1234.
    struct Bcd {
        uint8_t low, high;
        double divisor;
    } bcd[] = {{0x00, 0x00, 10000}, {0x34, 0x12, 1234}};
    for (const Bcd& b : bcd) {
        Out(0x43, 0x75);  // counter 1: LSB+MSB, rate generator, BCD
        Out(0x41, b.low);
        Out(0x41, b.high);
        const json c1 = Call("get_pit_status")["counters"][1];
        EXPECT_EQ(c1["bcd"], true);
        EXPECT_EQ(c1["frequency_hz"], kPitClockHz / b.divisor) << b.divisor;
    }
    // Mode 0 with a count gives a period; a one-shot neither rate nor period.
    Out(0x43, 0x30);
    Out(0x40, 0xE8);
    Out(0x40, 0x03);
    EXPECT_EQ(Call("get_pit_status")["counters"][0]["period_ms"], 1000 * 1000.0 / kPitClockHz);

    // The speaker sounds only with its data bit and OUT2 both high.
    Out(0x43, 0xB6);  // counter 2: square wave, reload 1000 (high for the first half)
    Out(0x42, 0xE8);
    Out(0x42, 0x03);
    emu_core->WritePort(0x61, 0x03, 8);
    json speaker = Call("get_pit_status")["speaker"];
    EXPECT_EQ(speaker["gate"], true);
    EXPECT_EQ(speaker["out2"], true);
    EXPECT_EQ(speaker["output"], true);
    emu_core->WritePort(0x61, 0x01, 8);
    speaker = Call("get_pit_status")["speaker"];
    EXPECT_EQ(speaker["out2"], true);
    EXPECT_EQ(speaker["output"], false);
}

TEST_F(BoardToolsTest, DmaChannelsAndControllers) {
    json dma = Call("get_dma_status");
    EXPECT_EQ(dma["active_channel"], -1);
    EXPECT_EQ(dma["stalled"], "00");
    ASSERT_EQ(dma["channels"].size(), 8u);
    for (const json& c : dma["channels"]) EXPECT_EQ(c["masked"], true) << c["channel"];
    // Channel 5: single mode, I/O to memory, auto-initialize, page 13h,
    // address 100h: a word channel doubles the address and drops page bit 0.
    Out(0xD6, 0x55);
    Out(0x8B, 0x13);
    Out(0xD8, 0x00);  // clear the flip-flop
    Out(0xC4, 0x00);
    Out(0xC4, 0x01);
    Out(0xC6, 0xFF);
    Out(0xC6, 0x0F);
    Out(0xD4, 0x01);  // unmask channel 5
    Out(0x08, 0x14);  // controller 1: disabled, rotating priority
    dma = Call("get_dma_status");
    const json& c5 = dma["channels"][5];
    EXPECT_EQ(c5["device"], "SOUND 16");
    EXPECT_EQ(c5["unit"], "word");
    EXPECT_EQ(c5["page"], "13");
    EXPECT_EQ(c5["physical_address"], "00120200");
    EXPECT_EQ(c5["current_address"], "0100");
    EXPECT_EQ(c5["base_count"], "0FFF");
    EXPECT_EQ(c5["direction"], "I/O>MEM");
    EXPECT_EQ(c5["service"], "single");
    EXPECT_EQ(c5["auto_initialize"], true);
    EXPECT_EQ(c5["masked"], false);
    EXPECT_EQ(dma["controllers"][1]["mask"], "D");
    EXPECT_EQ(dma["controllers"][0]["command_bits"], json({"DISABLE", "ROTATE"}));
    EXPECT_EQ(dma["controllers"][0]["disabled"], true);
    // A device that failed a transfer shows as stalled.
    CoreDevices(emu_core).dma->blocked = 0x20;
    EXPECT_EQ(Call("get_dma_status")["stalled"], "20");
}

TEST_F(BoardToolsTest, RtcRatesFlagsAndACopyThatCatchesUp) {
    struct Rate {
        uint8_t a;
        double hz;
        bool running;
    } rates[] = {{0x26, 1024, true}, {0x20, 0, true}, {0x21, 256, true}, {0x22, 128, true}, {0x06, 1024, false}};
    for (const Rate& r : rates) {
        Cmos(0x0A, r.a);
        const json rtc = Call("get_rtc_status");
        EXPECT_EQ(rtc["periodic_hz"], r.hz) << int(r.a);
        EXPECT_EQ(rtc["divider_running"], r.running) << int(r.a);
    }
    // 23:59:59 on 31 December 1999, binary 24-hour, the next update due now
    // but not yet run by the device: the copy rolls into the year 2000.
    Cmos(0x0A, 0x26);
    Cmos(0x0B, 0x86);
    Cmos(0x00, 59);
    Cmos(0x02, 59);
    Cmos(0x04, 23);
    Cmos(0x07, 31);
    Cmos(0x08, 12);
    Cmos(0x09, 99);
    Cmos(0x32, 0x19);
    Rtc& rtc = *CoreDevices(emu_core).rtc;
    rtc.next_update = emu_core->SchedulerView()->now + 100;
    rtc.update_end = Rtc::kNone;
    json status = Call("get_rtc_status");
    EXPECT_EQ(status["set"], true);
    EXPECT_EQ(status["update_in_progress"], false) << "SET stops updates";
    Cmos(0x0B, 0x16);  // SET off, update interrupts on
    rtc.next_update = emu_core->SchedulerView()->now;
    status = Call("get_rtc_status");
    EXPECT_EQ(status["date"], "2000-01-01");
    EXPECT_EQ(status["time"], "00:00:00");
    EXPECT_EQ(status["registers"][9]["value"], "00");
    EXPECT_EQ(status["binary"], true);
    EXPECT_EQ(status["update_in_progress"], true) << "the update cycle has begun";
    EXPECT_EQ(rtc.year, 99) << "the device itself is untouched";
    // The update flag shows in status C as read, with the IRQ bit, and stays
    // there: the tool does not clear it as a port read would.
    EXPECT_EQ(status["interrupts"]["update_enabled"], true);
    const json again = Call("get_rtc_status");
    EXPECT_EQ(again["registers"][12], status["registers"][12]);
    EXPECT_EQ(again["interrupts"], status["interrupts"]);
    ASSERT_EQ(status["registers"].size(), 14u);
    EXPECT_EQ(status["registers"][11]["name"], "STATUS B");
}

TEST_F(BoardToolsTest, ReadsChangeNothing) {
    // Half-written and half-read counters: a tool must not move the toggles.
    Out(0x43, 0x36);
    Out(0x40, 0x34);
    Out(0x43, 0x74);
    Out(0x41, 0x00);
    Out(0x41, 0x10);
    Out(0x43, 0x40);  // latch counter 1
    Out(0xA0, 0x11);
    Out(0xD8, 0x00);
    Out(0xC4, 0x34);   // the flip-flop left after one byte
    Cmos(0x0B, 0x12);  // update interrupts on: the flag and IRQ 8 must not move
    CoreDevices(emu_core).rtc->next_update = emu_core->SchedulerView()->now;
    const std::string before = StateBytes();
    for (const char* tool : {"get_pic_status", "get_pit_status", "get_dma_status", "get_rtc_status"}) {
        SCOPED_TRACE(tool);
        const json first = Call(tool);
        EXPECT_FALSE(first.contains("error")) << first;
        EXPECT_EQ(Call(tool), first);
    }
    EXPECT_EQ(StateBytes(), before);
}

}  // namespace
