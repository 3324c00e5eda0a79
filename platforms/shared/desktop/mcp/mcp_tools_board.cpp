// Board device tools: the two interrupt controllers and the interval timer.
// They read the devices through the core's views and compute what a guest
// would see; nothing is latched, toggled or run.

#include <string>

#include "devices/pic.h"
#include "devices/pit.h"
#include "korvane_core.h"
#include "machine_scheduler.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"

using nlohmann::json;

namespace {

constexpr double kPitClockHz = 1193181.6666666667;

json PicController(const PicChip& c, bool master) {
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

// The count register as the counter divides by: four BCD digits or a plain
// 16-bit number, 0 standing for the largest.
double Divisor(const PitCounter& c) {
    const uint32_t r = c.count_register;
    if (!c.bcd) return r ? r : 65536.0;
    const uint32_t digits = (r >> 12 & 0xF) * 1000 + (r >> 8 & 0xF) * 100 + (r >> 4 & 0xF) * 10 + (r & 0xF);
    return digits ? digits : 10000.0;
}

}  // namespace

json& McpToolContext::GetPicStatus(json& result) {
    const Pic* pic = core ? core->PicView() : nullptr;
    if (pic == nullptr) {
        result = json::object({{"error", "Core not initialized"}});
        return result;
    }
    static const char* const kSources[16] = {
        "TIMER", "KEYBOARD", "CASCADE", "COM2", "COM1",       "LPT2/SOUND", "FLOPPY",      "LPT1",
        "RTC",   "ISA IRQ2", "ISA",     "ISA",  "PS/2 MOUSE", "FPU",        "PRIMARY IDE", "SECONDARY IDE"};
    json irqs = json::array();
    for (int i = 0; i < 16; ++i) {
        const PicChip& c = i < 8 ? pic->master : pic->slave;
        const uint8_t bit = static_cast<uint8_t>(1u << (i & 7));
        irqs.push_back(json::object({{"irq", i},
                                     {"source", kSources[i]},
                                     {"level", (c.lines & bit) != 0},
                                     {"requested", (c.irr & bit) != 0},
                                     {"in_service", (c.isr & bit) != 0},
                                     {"masked", (c.imr & bit) != 0},
                                     {"vector", mcp_hex((c.icw2 & 0xF8) + (i & 7), 2)}}));
    }
    result = json::object(
        {{"irqs", irqs}, {"master", PicController(pic->master, true)}, {"slave", PicController(pic->slave, false)}});
    return result;
}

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
        if (c.programmed) {
            o["mode"] = c.mode;
            o["mode_name"] = kModes[c.mode % 6];
            o["access"] = kAccess[c.access & 3];
            o["bcd"] = c.bcd != 0;
            o["reload"] = mcp_hex(c.count_register, 4);
            o["count"] = mcp_hex(pit->PeekCount(n, tick), 4);
            o["out"] = c.Output(tick);
            o["counting"] = c.counting != 0;
            o["null_count"] = tick < c.load_tick;
            if (c.counting && (c.mode == 2 || c.mode == 3)) o["frequency_hz"] = kPitClockHz / Divisor(c);
            if (c.counting && (c.mode == 0 || c.mode == 4)) o["period_ms"] = Divisor(c) * 1000.0 / kPitClockHz;
        }
        counters.push_back(o);
    }
    const bool out2 = pit->ReadOut2(now);
    json speaker = json::object({{"gate", pit->speaker_gate != 0},
                                 {"data", pit->speaker_data != 0},
                                 {"out2", out2},
                                 {"output", pit->speaker_data && out2},
                                 {"refresh_toggle", pit->RefreshToggle(now)}});
    result = json::object({{"counters", counters}, {"speaker", speaker}});
    return result;
}
