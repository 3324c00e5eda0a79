// Board device tools: the two interrupt controllers, the interval timer, the
// DMA controllers and the real-time clock. They read the devices through the
// core's views and compute what a guest would see; nothing is latched,
// toggled or run (the clock runs only on a private copy).

#include <cstdio>
#include <string>

#include "devices/dma.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "devices/rtc.h"
#include "machine/korvane_core.h"
#include "bus/machine_scheduler.h"
#include "debug/debug_board_viewers.h"
#include "debug/debug_cpu.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"

using nlohmann::json;

namespace {

// Taken from the debug viewers' constant, so the clock has a single definition and the rates
// worked out below follow it.
constexpr double kPitClockHz = kDebugPitClockHz;

// Decodes one 8259 from its stored initialization words and run-time flags, keeping the raw bytes
// beside the decoded bits. In ICW1 bit 3 selects level triggering and bit 1 means a single chip,
// so a clear bit 1 reads as cascade: an ICW1 of 11 gives edge with cascade true.
json PicController(const PicChip& c, bool master) {
    // Indexed by init_step, where 0 means no initialization word is awaited. A step of 4 or more
    // is shown as ready, which keeps the lookup inside the four names.
    static const char* const kWaiting[4] = {"ready", "waiting icw2", "waiting icw3", "waiting icw4"};
    json out = json::object({{"name", master ? "master" : "slave"},
                             {"icw1", mcp_hex(c.icw1, 2)},
                             {"icw2", mcp_hex(c.icw2, 2)},
                             {"icw3", mcp_hex(c.icw3, 2)},
                             {"icw4", mcp_hex(c.icw4, 2)},
                             {"trigger", (c.icw1 & 8) ? "level" : "edge"},
                             {"cascade", (c.icw1 & 2) == 0},
                             {"vector_base", mcp_hex(c.icw2 & 0xF8, 2)},
                             {"upm_8086", (c.icw4 & 1) != 0},
                             {"auto_eoi", (c.icw4 & 2) != 0},
                             {"buffered", (c.icw4 & 8) != 0},
                             {"special_fully_nested", (c.icw4 & 0x10) != 0},
                             {"init", kWaiting[c.init_step < 4 ? c.init_step : 0]},
                             {"read_register", c.read_isr ? "isr" : "irr"},
                             {"special_mask", c.special_mask != 0},
                             {"poll_armed", c.poll_pending != 0},
                             {"highest_priority_line", (c.lowest_priority + 1) & 7},
                             {"rotate_on_aeoi", c.rotate_in_aeoi != 0},
                             {"int_output", c.int_out != 0},
                             {"irr", mcp_hex(c.irr, 2)},
                             {"isr", mcp_hex(c.isr, 2)},
                             {"imr", mcp_hex(c.imr, 2)}});
    if (master) {
        out["slave_lines"] = mcp_hex(c.icw3, 2);
    } else {
        out["slave_id"] = c.icw3 & 7;
    }
    return out;
}

}  // namespace

// A missing core and a missing view both leave pic null and so share one error answer.
json& McpToolContext::GetPicStatus(json& result) {
    const Pic* pic = core ? core->PicView() : nullptr;
    if (pic == nullptr) {
        result = json::object({{"error", "Core not initialized"}});
        return result;
    }
    const char* const* kSources = debug_irq_line_names;
    json irqs = json::array();
    for (int i = 0; i < 16; ++i) {
        const PicChip& c = i < 8 ? pic->master : pic->slave;
        const uint8_t bit = static_cast<uint8_t>(1u << (i & 7));
        // The input level and the request held in IRR are reported apart because they can differ,
        // for instance on an edge-triggered line that stays high after its request was
        // acknowledged.
        irqs.push_back(json::object({{"irq", i},
                                     {"source", kSources[i]},
                                     {"level", (c.lines & bit) != 0},
                                     {"requested", (c.irr & bit) != 0},
                                     {"in_service", (c.isr & bit) != 0},
                                     {"masked", (c.imr & bit) != 0},
                                     {"vector", mcp_hex(debug_pic_vector(*pic, i), 2)}}));
    }
    result = json::object(
        {{"irqs", irqs}, {"master", PicController(pic->master, true)}, {"slave", PicController(pic->slave, false)}});
    return result;
}

// Needs the scheduler as well as the timer, because counts and outputs are worked out for a given
// moment from the stored counter state.
json& McpToolContext::GetPitStatus(json& result) {
    const Pit* pit = core ? core->PitView() : nullptr;
    const MachineScheduler* scheduler = core ? core->SchedulerView() : nullptr;
    if (pit == nullptr || scheduler == nullptr) {
        result = json::object({{"error", "Core not initialized"}});
        return result;
    }
    static const char* const kUses[3] = {"system timer", "dram refresh", "speaker"};
    static const char* const kModes[6] = {"interrupt on tc", "one-shot",        "rate generator",
                                          "square wave",     "software strobe", "hardware strobe"};
    static const char* const kAccess[4] = {"latch", "lsb", "msb", "lsb+msb"};
    const uint64_t now = scheduler->now;
    // Scheduler time is cut down to whole PIT ticks, dropping the fraction. The counter calls take
    // this tick, while ReadOut2 and RefreshToggle take the undivided time, so the two must not be
    // swapped.
    const uint64_t tick = now / Pit::kTicksPerPitTick;
    json counters = json::array();
    for (int n = 0; n < 3; ++n) {
        const PitCounter& c = pit->counter[n];
        json o = json::object({{"channel", n},
                               {"port", mcp_hex(0x40 + n, 4)},
                               {"use", kUses[n]},
                               {"clock_hz", kPitClockHz},
                               {"gate", c.gate != 0},
                               {"programmed", c.programmed != 0}});
        // These members are left out for a counter that was not programmed, so a client has to
        // test programmed before reading them.
        if (c.programmed) {
            o["mode"] = c.mode;
            o["mode_name"] = kModes[c.mode % 6];
            o["access"] = kAccess[c.access & 3];
            o["bcd"] = c.bcd != 0;
            o["reload"] = mcp_hex(c.count_register, 4);
            o["count"] = mcp_hex(pit->PeekCount(n, tick), 4);
            o["out"] = c.Output(tick);
            o["counting"] = c.counting != 0;
            // True while a written count has yet to reach the counter, like the null count flag in
            // the 8254 status byte. With a load_tick of 500 it is true at tick 499 and false at
            // 500.
            o["null_count"] = tick < c.load_tick;
            // Modes 2 and 3 repeat, so they get a rate: a divisor of 11932 at the PC's usual
            // 1.193182 MHz gives about 100 Hz. The raw register would not do as a divisor, since
            // on the 8254 a written 0 stands for 65536, or 10000 in BCD.
            if (c.counting && (c.mode == 2 || c.mode == 3)) o["frequency_hz"] = kPitClockHz / debug_pit_divisor(c);
            // Modes 0 and 4 run down once, so they get a duration instead: the same divisor of
            // 11932 gives about 10 ms. Modes 1 and 5 get neither member.
            if (c.counting && (c.mode == 0 || c.mode == 4))
                o["period_ms"] = debug_pit_divisor(c) * 1000.0 / kPitClockHz;
        }
        counters.push_back(o);
    }
    // Read once so that out2 and output agree. The speaker output is the data bit ANDed with
    // counter 2's output, so data 1 with out2 0 reports false.
    const bool out2 = pit->ReadOut2(now);
    json speaker = json::object({{"gate", pit->speaker_gate != 0},
                                 {"data", pit->speaker_data != 0},
                                 {"out2", out2},
                                 {"output", pit->speaker_data && out2},
                                 {"refresh_toggle", pit->RefreshToggle(now)}});
    result = json::object({{"counters", counters}, {"speaker", speaker}});
    return result;
}

json& McpToolContext::GetDmaStatus(json& result) {
    const Dma* dma = core ? core->DmaView() : nullptr;
    if (dma == nullptr) {
        result = json::object({{"error", "Core not initialized"}});
        return result;
    }
    const char* const* kCommandBits = debug_dma_command_bits;
    const char* const* kDevices = debug_dma_devices;
    const char* const* kDirections = debug_dma_transfers;
    static const char* const kServices[4] = {"demand", "single", "block", "cascade"};
    json controllers = json::array();
    for (int k = 0; k < 2; ++k) {
        const DmaController& c = dma->ctrl[k];
        json bits = json::array();
        // Names are added for set bits only, lowest bit first: a command of 14 lists the names at
        // indexes 2 and 4, and 00 gives an empty array.
        for (int b = 0; b < 8; ++b)
            if (c.command & (1u << b)) bits.push_back(kCommandBits[b]);
        // Each 8237 has four channels, so the masks keep the low four bits. The status goes
        // through PeekRegister because a guest's read of that register clears the terminal count
        // bits, and looking from here must not.
        controllers.push_back(json::object({{"chip", k + 1},
                                            {"command", mcp_hex(c.command, 2)},
                                            {"command_bits", bits},
                                            {"disabled", (c.command & 4) != 0},
                                            {"status", mcp_hex(dma->PeekRegister(k, 8), 2)},
                                            {"mask", mcp_hex(c.mask & 0x0F, 1)},
                                            {"software_requests", mcp_hex(c.request & 0x0F, 1)},
                                            {"request_levels", mcp_hex(c.dreq & 0x0F, 1)},
                                            {"terminal_count", mcp_hex(c.status & 0x0F, 1)},
                                            {"flip_flop", c.flip_flop != 0}}));
    }
    json channels = json::array();
    for (int ch = 0; ch < 8; ++ch) {
        // Channel 6 becomes ctrl[1], local channel 2 and mask 04. The same mask then picks the
        // channel out of mask, dreq, request and status.
        const DmaController& c = dma->ctrl[ch / 4];
        const DmaChannelRegs& r = c.channel[ch & 3];
        const uint8_t bit = static_cast<uint8_t>(1u << (ch & 3));
        const uint8_t page = debug_dma_page(*dma, ch);
        const uint32_t physical = debug_dma_address(*dma, ch);
        // The mode byte follows the 8237 layout: bits 2-3 direction, bit 4 auto-initialize, bit 5
        // decrement, bits 6-7 service. A mode of 58 gives direction index 2, auto-initialize on,
        // counting up, single service. Counts are shown as stored, and the 8237 stores the number
        // of transfers minus one.
        channels.push_back(json::object({{"channel", ch},
                                         {"device", kDevices[ch]},
                                         {"mode", mcp_hex(r.mode, 2)},
                                         {"direction", kDirections[(r.mode >> 2) & 3]},
                                         {"unit", ch < 4 ? "byte" : "word"},
                                         {"service", kServices[(r.mode >> 6) & 3]},
                                         {"auto_initialize", (r.mode & 0x10) != 0},
                                         {"decrement", (r.mode & 0x20) != 0},
                                         {"page", mcp_hex(page, 2)},
                                         {"physical_address", mcp_hex(physical, 8)},
                                         {"current_address", mcp_hex(r.current_address, 4)},
                                         {"base_address", mcp_hex(r.base_address, 4)},
                                         {"current_count", mcp_hex(r.current_count, 4)},
                                         {"base_count", mcp_hex(r.base_count, 4)},
                                         {"masked", (c.mask & bit) != 0},
                                         {"request", ((c.dreq | c.request) & bit) != 0},
                                         {"terminal_count", (c.status & bit) != 0}}));
    }
    result = json::object({{"controllers", controllers},
                           {"active_channel", dma->active_channel},
                           {"stalled", mcp_hex(dma->blocked, 2)},
                           {"channels", channels}});
    return result;
}

json& McpToolContext::GetRtcStatus(json& result) {
    const Rtc* rtc = core ? core->RtcView() : nullptr;
    const MachineScheduler* scheduler = core ? core->SchedulerView() : nullptr;
    if (rtc == nullptr || scheduler == nullptr) {
        result = json::object({{"error", "Core not initialized"}});
        return result;
    }
    const uint64_t now = scheduler->now;
    // Date, flags and registers all come from this one snapshot, so they describe the same moment.
    const Rtc copy = debug_rtc_snapshot(*rtc, now);
    const uint8_t* cmos = copy.cmos;
    const uint8_t a = cmos[0x0A], b = cmos[0x0B];
    // A guest's read of register C clears its flags, so the value comes from a helper working on
    // the copy. It feeds both the interrupts block and row 12 of the registers, which therefore
    // agree.
    const uint8_t c = debug_rtc_shown_c(copy);
    const char* const* kNames = debug_rtc_register_names;
    const char* const* kWeekdays = debug_rtc_weekdays;
    json registers = json::array();
    for (int i = 0; i < 14; ++i) {
        registers.push_back(json::object(
            {{"index", mcp_hex(i, 2)}, {"name", kNames[i]}, {"value", mcp_hex(i == 12 ? c : cmos[i], 2)}}));
    }
    // Bits 4-6 of register A select the divider, and 010 is the setting for the normal 32.768 kHz
    // crystal. A register value of 26 counts as running, 66 does not.
    const bool running = (a & 0x70) == 0x20;
    char date[16], time[16];
    // Century and year are separate two-digit fields: 19 and 95 print as 1995.
    std::snprintf(date, sizeof(date), "%02d%02d-%02d-%02d", copy.century, copy.year, copy.month, copy.day);
    std::snprintf(time, sizeof(time), "%02d:%02d:%02d", copy.hours, copy.minutes, copy.seconds);
    // The weekday register counts from 1 and the table from 0, so 1 maps to index 0, 7 to 6, and a
    // stray 0 also stays in range at 6. Alarm bytes are raw and must be read together with binary:
    // 30 minutes shows as 30 in BCD but 1E in binary. Enables in B and flags in C share bit
    // positions, and a flag may be set while its enable is clear.
    result = json::object({{"date", date},
                           {"time", time},
                           {"weekday", kWeekdays[(copy.day_of_week + 6) % 7]},
                           {"hour_24", (b & 2) != 0},
                           {"binary", (b & 4) != 0},
                           {"set", (b & 0x80) != 0},
                           {"divider_running", running},
                           {"update_in_progress", debug_rtc_update_in_progress(copy, now)},
                           {"periodic_hz", debug_rtc_periodic_hz(a)},
                           {"alarm", json::object({{"hours", mcp_hex(cmos[5], 2)},
                                                   {"minutes", mcp_hex(cmos[3], 2)},
                                                   {"seconds", mcp_hex(cmos[1], 2)}})},
                           {"interrupts", json::object({{"periodic_enabled", (b & 0x40) != 0},
                                                        {"alarm_enabled", (b & 0x20) != 0},
                                                        {"update_enabled", (b & 0x10) != 0},
                                                        {"periodic_flag", (c & 0x40) != 0},
                                                        {"alarm_flag", (c & 0x20) != 0},
                                                        {"update_flag", (c & 0x10) != 0},
                                                        {"irq", (c & 0x80) != 0}})},
                           {"index", mcp_hex(copy.cmos_index, 2)},
                           {"registers", registers}});
    return result;
}
