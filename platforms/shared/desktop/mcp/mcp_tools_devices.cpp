// Device tools: the BIOS debug console, the Turbo button and the text
// screen as the CRTC scans it.

#include <cstdio>
#include <cstring>

#include "devices/system_board.h"
#include "machine/firmware_set.h"
#include "machine/machine_model.h"

#include "debug/debug_board_viewers.h"
#include "debug/debug_service.h"
#include "debug/debug_video_viewers.h"
#include "devices/guest_port.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "mcp/mcp_tool_record.h"
#include "base/string_util.h"
#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "cpu/timing/timing_tables.h"
#include "video/video_card.h"

using nlohmann::json;

namespace {

// Replaces whatever result held with an error object and returns the same reference, so a handler
// can report and leave in one statement: return Fail(result, ...).
json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// The rows as text and, when asked, each row's attributes as hex pairs.
void TextScreenLines(json& result, const DebugTextScreen& screen, bool attributes) {
    // Both arrays are indexed by screen row. attrs stays empty and is left out of the answer
    // unless attributes were requested.
    json lines = json::array(), attrs = json::array();
    static const char kHex[] = "0123456789ABCDEF";
    for (int32_t r = 0; r < screen.rows; ++r) {
        lines.push_back(debug_text_screen_line(screen, r));
        if (!attributes) continue;
        std::string attr;
        for (int32_t c = 0; c < screen.columns; ++c) {
            // A cell holds the character in its low byte and the attribute in the high byte:
            // 0x0741 is an "A" with attribute 0x07. The row is widened to size_t before the
            // multiplication, so the index is computed in that type.
            const uint8_t a = static_cast<uint8_t>(screen.cells[static_cast<size_t>(r) * screen.columns + c] >> 8);
            // Two digits per cell, high nibble first, without separators. Column c therefore
            // starts at character 2 * c, and a row of 80 columns gives 160 characters.
            attr.push_back(kHex[a >> 4]);
            attr.push_back(kHex[a & 15]);
        }
        attrs.push_back(attr);
    }
    result = json::object({{"columns", screen.columns},
                           {"rows", screen.rows},
                           {"cursor", json::object({{"column", screen.cursor_column},
                                                    {"row", screen.cursor_row},
                                                    {"disabled", screen.cursor_disabled}})},
                           {"lines", lines}});
    // Added after the object is built, so a client that did not ask for attributes sees no such
    // key, not an empty array.
    if (attributes) result["attributes"] = attrs;
}

}  // namespace

// Copies the newest part of the console's ring buffer into plain text. Without a console this is
// not an error: the answer says enabled false, with no bytes and an empty text.
json& McpToolContext::GetBiosLog(json& result, int64_t max_bytes) {
    const BiosDebugConsole* console = core != nullptr ? core->BiosConsoleView() : nullptr;
    uint32_t n = 0;
    std::string text;
    if (console != nullptr) {
        // The count is held to the ring size, so the loop below visits no slot twice and n is the
        // number of characters that can be had.
        n = console->count > BiosDebugConsole::kRingSize ? BiosDebugConsole::kRingSize : console->count;
        // The limit is applied while max_bytes is still signed. A negative number becomes 1 here;
        // cast first, it would turn into a huge unsigned value and ask for everything.
        uint64_t d = max_bytes < 1 ? 1 : max_bytes > 65536 ? 65536 : static_cast<uint64_t>(max_bytes);
        uint32_t take = n < d ? n : static_cast<uint32_t>(d);
        text.reserve(take);
        // Starts take characters before the end, so the newest ones are returned, oldest first.
        // With n = 100 and a limit of 30, i runs from 70 to 99. The modulo carries the position
        // past the end of the ring back to its beginning.
        for (uint32_t i = n - take; i < n; ++i) {
            text.push_back(static_cast<char>(console->text[(console->start + i) % BiosDebugConsole::kRingSize]));
        }
    }
    // bytes is what the ring holds, not the length of text, which max_bytes can make shorter.
    // written is the console's running total, so written above bytes tells that there was more
    // output than the ring still has.
    result = json::object({{"enabled", console != nullptr && console->enabled != 0},
                           {"port", "0402"},
                           {"bytes", n},
                           {"written", console != nullptr ? console->total : 0},
                           {"text", text}});
    return result;
}

json& McpToolContext::SetTurbo(json& result, bool on) {
    // The switch comes before the reads below, so that the answer describes the state after it.
    // Reading first would report the previous setting.
    emu_set_turbo(on);
    uint32_t clock = core != nullptr ? static_cast<uint32_t>(core->running_config.cpu_clock) : 0;
    // The running configuration is what gets reported, not the argument; on is echoed only when
    // there is no core, and then the clock is 0. With turbo off the effective clock is a third:
    // 66000000 becomes 22000000.
    bool turbo = core != nullptr ? core->running_config.turbo != 0 : on;
    result = json::object({{"success", true}, {"turbo", turbo}, {"cpu_clock_effective_hz", turbo ? clock : clock / 3}});
    return result;
}

json& McpToolContext::GetTextScreen(json& result, bool attributes) {
    DebugTextScreen screen;
    std::string error;
    // The reader fills either screen or error. On failure the error text becomes the answer and
    // the screen is not looked at.
    if (!debug_read_text_screen(core, screen, error)) return Fail(result, error);
    TextScreenLines(result, screen, attributes);
    return result;
}

namespace {

// The frame period the monitor sees; a card without a signal reports the
// 60 Hz of a blank screen. Rounded to single precision like the card's own
// figure.
double FrameMs(const VideoCard& v) {
    // This value remains when there is no signal or the dot clock is 0; the test below also keeps
    // the division from having a zero divisor.
    double ms = 16.666666;
    if (v.signal && v.dot_clock != 0) {
        // Dots in a frame divided by dots per second, times 1000 for milliseconds. The cast on the
        // first factor makes the whole product a double, so it does not overflow an integer. 449
        // lines of 900 dots at 28322000 Hz take about 14.27 ms, the 70 Hz of VGA text.
        ms = static_cast<double>(v.lines_per_frame) * v.dots_per_line * 1000.0 / v.dot_clock;
    }
    return static_cast<double>(static_cast<float>(ms));
}

}  // namespace

// Builds the parts common to all cards first, then scanout and cursor from the 6845 or from the
// VGA registers. The two kinds differ in their keys: the CGA answer has no offset, line_compare,
// pixel_pan, byte_pan or vertical_interrupt.
json& McpToolContext::GetCrtcStatus(json& result) {
    if (core == nullptr || core->VideoView() == nullptr) return Fail(result, "Core not initialized");
    const VideoCard& v = *core->VideoView();
    // The beam position depends on the time, so the scheduler's current time is needed; without a
    // scheduler, time 0 is used.
    const uint64_t now = core->SchedulerView() != nullptr ? core->SchedulerView()->now : 0;
    // Both conditions are needed because the CGA branches below read through the crtc6845 pointer.
    const bool cga = v.is_cga && v.crtc6845 != nullptr;

    std::string mode;
    bool blank = true;
    if (cga) {
        // Bits of the CGA mode control register: 2 selects graphics, 0x10 then the 640-dot mode, 1
        // selects 80 columns in text, and 8 enables the picture. So 0x29 is text_80 and 0x1E is
        // graphics_640x200, neither of them blank.
        const uint8_t m = v.cga_mode;
        mode = (m & 2) ? ((m & 0x10) ? "graphics_640x200" : "graphics_320x200") : ((m & 1) ? "text_80" : "text_40");
        blank = (m & 8) == 0;
    } else {
        // The names are in the order of the numbers that debug_vga_memory_mode returns, 0 to 6. A
        // mode added there needs a name at the same place here, or the index runs past the table.
        static const char* const kModes[7] = {"text", "256_colors",  "256_shift_4bit", "cga_8bit",
                                              "cga",  "planar_8bit", "planar"};
        mode = kModes[debug_vga_memory_mode(v)];
        // A picture needs four things at once: the sequencer's screen-off bit clear, both of its
        // reset bits released, CR17 bit 7 set so that the sync signals run, and bit 5 of the
        // attribute index set so that the palette belongs to the display. One failing is enough
        // for blank.
        blank = !((v.seq_regs[1] & 0x20) == 0 && (v.seq_regs[0] & 3) == 3 && (v.crtc_regs[0x17] & 0x80) != 0 &&
                  (v.attr_index & 0x20) != 0);
    }

    // Line, dot and status come from one calculation for the same moment, so display_enable and
    // vertical_retrace agree with the position reported next to them.
    const DebugVideoBeam beam = debug_video_beam(v, now);
    const uint8_t status = beam.status;

    result = json::object();
    result["running"] = v.signal != 0;
    result["mode"] = mode;
    // Bit 0 of the miscellaneous output register chooses between the color and mono port
    // addresses. A CGA has no such choice and counts as color.
    result["block"] = (cga || (v.misc_output & 1)) ? "color" : "mono";
    result["blank"] = blank;
    // Line and dot counts are the card's own figures; frame_ms is derived from them by FrameMs, so
    // it is a number even when the card gives no signal.
    result["timing"] = json::object({{"dot_clock_hz", v.dot_clock},
                                     {"line_dots", v.dots_per_line},
                                     {"display_dots", v.display_dots},
                                     {"lines", v.lines_per_frame},
                                     {"display_lines", v.display_lines},
                                     {"retrace_start", v.vretrace_start},
                                     {"retrace_end", v.vretrace_end},
                                     {"frame_ms", FrameMs(v)},
                                     {"frame_count", v.frame_count}});
    result["size"] = json::object({{"frame_width", static_cast<int32_t>(v.frame_width)},
                                   {"frame_height", static_cast<int32_t>(v.frame_height)},
                                   {"display_width", static_cast<int32_t>(v.display_width)},
                                   {"display_height", static_cast<int32_t>(v.display_height)}});
    // Bit 0 of the status is set while the display is not enabled, as in the VGA's input status
    // register 1, so it is inverted here. Bit 3 is set during vertical retrace and is taken as it
    // is.
    result["beam"] = json::object({{"line", beam.line},
                                   {"dot", beam.dot},
                                   {"display_enable", (status & 1) == 0},
                                   {"vertical_retrace", (status & 8) != 0}});
    if (cga) {
        const uint8_t* r = v.crtc6845->regs;
        // start_address is what the registers hold now, high byte in R12 and low byte in R13;
        // latched_start is the address the card has taken for scanning. The two can differ after a
        // guest writes the registers. R9 holds the last scan line of a row, so 7 means 8 lines,
        // and the row address is cut to the 6845's 14 bits.
        result["scanout"] = json::object({{"start_address", mcp_hex(r[12] * 256u + r[13], 4)},
                                          {"latched_start", mcp_hex(v.start_address, 4)},
                                          {"row_address", mcp_hex(v.row_address & 0x3FFF, 4)},
                                          {"row_scan", v.row_scan},
                                          {"row_lines", r[9] + 1u}});
        // Bits 5 and 6 of R10 are the cursor's blink mode, and the pattern 01 turns it off. Both
        // bits have to be compared: 0x20 is disabled, but 0x60 is a slow blink.
        result["cursor"] = json::object({{"address", mcp_hex(r[14] * 256u + r[15], 4)},
                                         {"start", r[10] & 0x1F},
                                         {"end", r[11]},
                                         {"disabled", (r[10] & 0x60) == 0x20}});
        // Leaves before the VGA part, whose registers do not describe a card with a 6845.
        return result;
    }
    const uint8_t* c = v.crtc_regs;
    const uint32_t start = debug_video_start_address(v);
    const uint32_t line_compare = c[0x18] | ((c[0x07] & 0x10u) << 4) | ((c[0x09] & 0x40u) << 3);
    // Here too, start_address is the programmed value and latched_start the one in use. The byte
    // pan is bits 5 and 6 of CR08, which gives 0 to 3.
    result["scanout"] = json::object({{"start_address", mcp_hex(start, 4)},
                                      {"latched_start", mcp_hex(v.start_address, 4)},
                                      {"row_address", mcp_hex(v.row_address, 4)},
                                      {"row_scan", v.row_scan},
                                      {"offset", c[0x13]},
                                      {"line_compare", line_compare},
                                      {"pixel_pan", v.attr_regs[0x13]},
                                      {"byte_pan", (c[0x08] >> 5) & 3}});
    // The address is CR0E and CR0F joined, plus the cursor skew of 0 to 3 from bits 5 and 6 of
    // CR0B. The mask wraps it to 16 bits, so 0xFFFF with a skew of 1 gives 0.
    const uint32_t cursor = (c[0x0E] * 256u + c[0x0F] + ((c[0x0B] >> 5) & 3u)) & 0xFFFF;
    result["cursor"] = json::object({{"address", mcp_hex(cursor, 4)},
                                     {"start", c[0x0A] & 0x1F},
                                     {"end", c[0x0B] & 0x1F},
                                     {"disabled", (c[0x0A] & 0x20) != 0}});
    // Bit 5 of CR11 disables the vertical interrupt when set, so enabled is the inverted bit.
    result["vertical_interrupt"] = json::object({{"pending", v.vint_pending != 0}, {"enabled", (c[0x11] & 0x20) == 0}});
    return result;
}

json& McpToolContext::GetCrtcRegisters(json& result) {
    if (core == nullptr || core->VideoView() == nullptr) return Fail(result, "Core not initialized");
    const VideoCard& v = *core->VideoView();
    if (v.is_cga) {
        // A default-constructed chip supplies the registers when the card has no 6845 object, so
        // the answer keeps its 18 entries and no null pointer is followed.
        const Crtc6845 none;
        const Crtc6845& c = v.crtc6845 ? *v.crtc6845 : none;
        json regs = json::array();
        // R0 to R17. The names are taken by the same index, so this bound and kDebug6845Names have
        // to agree.
        for (uint32_t i = 0; i < 18; ++i) {
            regs.push_back(json::object(
                {{"index", mcp_hex(i, 2)}, {"name", kDebug6845Names[i]}, {"value", mcp_hex(c.regs[i], 2)}}));
        }
        // The chip key appears in this answer only, and a client can tell by it which register set
        // it received.
        result = json::object({{"chip", "6845"}, {"index", mcp_hex(c.index, 2)}, {"registers", regs}});
        return result;
    }
    json regs = json::array();
    // CR00 to CR18 in hex, which is 0 to 24. kDebugCrtcNames is read with the same index and needs
    // a name for each.
    for (uint32_t i = 0; i < 25; ++i) {
        regs.push_back(json::object(
            {{"index", mcp_hex(i, 2)}, {"name", kDebugCrtcNames[i]}, {"value", mcp_hex(v.crtc_regs[i], 2)}}));
    }
    // Bit 7 of CR11 write-protects CR00 to CR07. It is spelled out because a write to those
    // registers may then have no effect.
    result = json::object(
        {{"index", mcp_hex(v.crtc_index, 2)}, {"protected", (v.crtc_regs[0x11] & 0x80) != 0}, {"registers", regs}});
    return result;
}

// Sends one register write to the card and answers with what the register holds afterwards. The
// value is cut to 8 bits here; through the tool, CheckWriteCrtcRegister has already refused
// anything larger.
json& McpToolContext::WriteCrtcRegister(json& result, int64_t reg, uint32_t value) {
    if (core == nullptr || core->VideoView() == nullptr) return Fail(result, "Core not initialized");
    // A reference to the live card, not a copy, so the registers read after the write show its
    // effect. The card is const here because the change goes through the ports.
    const VideoCard& v = *core->VideoView();
    const DebugVideoPorts ports = debug_video_core_ports(core);
    if (v.is_cga) {
        // The range is tested on the 64-bit number, before the cast to uint8_t: 256 would
        // otherwise become register 0. It also bounds the index into the names and registers
        // below.
        if (reg < 0 || reg > 17 || v.crtc6845 == nullptr) return Fail(result, "Register must be 0-17");
        debug_video_set_6845(ports, static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
        result = json::object({{"success", true},
                               {"register", mcp_hex(static_cast<uint32_t>(reg), 2)},
                               {"name", kDebug6845Names[reg]},
                               {"value", mcp_hex(v.crtc6845->regs[reg], 2)}});
        return result;
    }
    if (reg < 0 || reg > 24) return Fail(result, "Register must be 0-24");
    // Through the card's ports as the processor writes them, so the write
    // protection and the timing recalculation see it; the index is put back.
    debug_video_set_crtc(ports, static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
    // success says that the write was made; value is read back from the card. With CR11 bit 7 set,
    // a write to CR00 can come back with its old content, so a client should compare value with
    // what it sent.
    result = json::object({{"success", true},
                           {"register", mcp_hex(static_cast<uint32_t>(reg), 2)},
                           {"name", kDebugCrtcNames[reg]},
                           {"value", mcp_hex(v.crtc_regs[reg], 2)}});
    return result;
}

namespace {

// The level-one cache answers memory reads: cycle-table timing is on, the
// model's timing has a cache, and CR0.CD is clear.
bool CacheServing(const KorvaneCore* core) { return debug_cpu_cache_on(core->CpuView()); }

}  // namespace

// Puts together three objects: the machine as it runs beside the stored settings, the board and
// the BIOS. Only a missing core is an error; a missing board or firmware view leaves its object
// empty, so the three keys are there in each successful answer.
json& McpToolContext::GetSystemStatus(json& result) {
    if (core == nullptr) return Fail(result, "Core not initialized");
    const MachineConfig& c = core->running_config;
    // The model number indexes kMachineModels, so a number outside the table falls back to the
    // default model.
    const int model = c.model >= 0 && c.model < kMachineModelCount ? c.model : kDefaultMachineModel;
    const MachineModel& m = kMachineModels[model];
    const uint32_t clock = c.cpu_clock;
    const ConfigurationCheck& check = core->running_check;
    static const char* const kSources[] = {"user", "game", "model", "media"};
    // Translates the override number of a setting: 1 is the game, 2 or more the model, and
    // anything else the user's own choice.
    auto source = [](int32_t overridden) { return kSources[overridden == 1 ? 1 : overridden >= 2 ? 2 : 0]; };
    json warnings = json::array();
    for (const std::string& warning : core->MachineWarnings()) warnings.push_back(warning);
    const int32_t* s = core->machine_settings;
    // The stored model is checked separately from the running one above, with entry 2 as its
    // fallback. The two may differ, as the settings can be changed while a machine runs.
    int set_model = s[kSetModel] >= 0 && s[kSetModel] < kMachineModelCount ? s[kSetModel] : 2;
    // These are the choices as stored. A speed of 0 or less, or a video number outside the table,
    // is shown as model_default, and a RAM setting of 0 or less as 8 MB. The values in effect are
    // in the machine object around them.
    json settings =
        json::object({{"model", kMachineModels[set_model].id},
                      {"cpu_speed_mhz", s[kSetCpuSpeed] > 0 ? json(s[kSetCpuSpeed]) : json("model_default")},
                      {"ram_mb", s[kSetRam] > 0 ? s[kSetRam] : 8},
                      {"fpu", s[kSetFpu] ? "80387" : "none"},
                      {"video", s[kSetVideo] >= 0 && s[kSetVideo] < kVideoCardCount ? json(kVideoCards[s[kSetVideo]].id)
                                                                                    : json("model_default")}});
    // The card number also indexes a table, and one outside it is treated as the VGA.
    const uint32_t card = c.video_card < kVideoCardCount ? c.video_card : kVideoCardVga;
    // The nominal clock and the effective one are given side by side; with turbo off the second is
    // a third of the first. A machine without an FPU and one without game overrides give JSON null
    // for fpu and game, not an empty string. reset_pending tells whether the configuration has
    // changed from the one running.
    json machine = json::object(
        {{"model", m.name},
         {"key", m.id},
         {"cpu", c.cpu_kind < static_cast<uint32_t>(kCpuKindCount) ? kCpuKinds[c.cpu_kind].name : ""},
         {"cpu_clock_hz", clock},
         {"turbo", c.turbo != 0},
         {"cpu_clock_effective_hz", c.turbo ? clock : clock / 3},
         {"cpu_cache_serving", CacheServing(core)},
         {"ram_kb", c.ram_bytes / 1024},
         {"fpu", c.fpu_present ? json(mcp_fpu_type_name(static_cast<int>(c.cpu_kind))) : json()},
         {"video", json::object({{"card", kVideoCards[card].name},
                                 {"id", kVideoCards[card].id},
                                 {"vram_kb", core->VideoView() != nullptr ? core->VideoView()->vram_size / 1024 : 0}})},
         {"floppy_drives", c.floppy_drives},
         {"settings", settings},
         {"source", json::object({{"model", source(check.model_overridden)},
                                  {"cpu_clock", source(check.cpu_speed_overridden)},
                                  {"ram", source(check.ram_overridden)},
                                  {"fpu", source(check.fpu_overridden)}})},
         {"game", check.override_game_name != nullptr ? json(check.override_game_name) : json()},
         {"warnings", warnings},
         {"reset_pending", core->ConfigurationChanged()}});
    json board = json::object();
    if (core->BoardView() != nullptr) {
        const SystemBoard& b = *core->BoardView();
        // ReadPort(0x61) takes the time as an argument, so the port is read for the scheduler's
        // present moment, or for 0 without a scheduler.
        uint64_t now = core->SchedulerView() != nullptr ? core->SchedulerView()->now : 0;
        // The reset causes are bits and several can be set. The chain below names one: shutdown
        // goes before the keyboard controller, and port_92 is what remains. With no reset counted
        // yet the cause is null, whatever the bits say.
        uint8_t causes = b.last_reset_sources;
        board =
            json::object({{"a20", b.A20Enabled()},
                          {"port_92", mcp_hex(b.port92, 2)},
                          {"port_61", mcp_hex(b.ReadPort(0x61, now), 2)},
                          {"nmi_masked", b.nmi_masked != 0},
                          {"post_code", mcp_hex(b.post_code, 2)},
                          {"fpu_error_irq13", b.fpu_irq != 0},
                          {"cpu_resets", b.reset_count},
                          {"last_reset_cause", b.reset_count == 0                       ? json()
                                               : (causes & SystemBoard::kResetShutdown) ? json("shutdown")
                                               : (causes & SystemBoard::kResetKeyboard) ? json("keyboard_controller")
                                                                                        : json("port_92")},
                          {"memory_map", m.address_bus == 1 ? "24-bit" : "32-bit"}});
    }
    json bios = json::object();
    if (core->FirmwareView() != nullptr) {
        const FirmwareSet& f = *core->FirmwareView();
        // A video BIOS this build does not carry is not named: the machine runs without one.
        const bool video_loaded = f.images[1].loaded != 0;
        // When the video BIOS is not loaded, its name is empty and its CRC is given as that of 0,
        // so the two keys stay in place. Image 0 is the system BIOS and image 1 the video BIOS.
        bios = json::object(
            {{"system_bios", f.images[0].name},
             {"system_bios_crc", mcp_hex32(f.images[0].crc)},
             {"system_bios_kb", f.images[0].size / 1024},
             {"vga_bios", video_loaded ? f.images[1].name : ""},
             {"vga_bios_crc", mcp_hex32(video_loaded ? f.images[1].crc : 0)},
             {"firmware_config", core->BoardView() != nullptr && core->BoardView()->firmware_configured != 0},
             {"debug_console", core->BiosConsoleView() != nullptr && core->BiosConsoleView()->enabled != 0}});
    }
    result = json::object({{"machine", machine}, {"board", board}, {"bios", bios}});
    return result;
}

// The records of this family, in tool list order.

namespace {

using namespace mcp_schema;
using namespace mcp_tool_args;

// Checks types and the width of the value. The register's range is left to WriteCrtcRegister,
// because the upper limit depends on the card: 24 for a VGA and 17 for a 6845.
bool CheckWriteCrtcRegister(McpToolContext* context, const json& args, json& result) {
    auto reg = args.find("register");
    // A missing register, a number in a string and a fraction such as 5.5 all stop here, before
    // IntArg is asked for it.
    if (reg == args.end() || !reg->is_number_integer()) {
        result = Error("register must be an integer 0-24");
        return false;
    }
    uint32_t value = 0;
    // The limit matters because the write keeps 8 bits: 0x1FF would go out as 0xFF. The parse
    // comes first, so the comparison sees a value that was really read.
    if (!McpToolDispatcher::ParseHexArgument(args, "value", value) || value > 0xFF) {
        result = Error("Invalid value format");
        return false;
    }
    return true;
}

// Parses the value a second time, since the check passes nothing on, and does not test the parse
// again. The default of -1 is outside both register ranges, so a missing register would end in the
// range error and not in a write to register 0.
void RunWriteCrtcRegister(McpToolContext* context, const json& args, json& result) {
    uint32_t value = 0;
    McpToolDispatcher::ParseHexArgument(args, "value", value);
    context->WriteCrtcRegister(result, IntArg(args, "register", -1), value);
}

}  // namespace

std::span<const McpToolRecord> mcp_device_tools() {
    // Kept static for the span that is returned, as it points into this array. Short handlers that
    // need an argument or two are lambdas without captures placed in the record, with defaults
    // that match the schema's text; handlers with no arguments go through NoValues. The order of
    // the records is the order in the tool list.
    static const McpToolRecord kTools[] = {
        {.name = "get_pic_status",
         .title = "Get PIC Status",
         .description = "Read both 8259A PICs: per IRQ source, level, request, in-service, mask and vector, and each "
                        "PIC's decoded ICWs and modes.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareSystem,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetPicStatus>},
        {.name = "get_pit_status",
         .title = "Get PIT Status",
         .description = "Read the 8254: the three counters with gate, mode, reload, count, OUT, null count and period, "
                        "and the speaker and refresh toggle bits of port 0061.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareSystem,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetPitStatus>},
        {.name = "get_dma_status",
         .title = "Get DMA Status",
         .description =
             "Read the two 8237 DMA controllers and their eight channels: device, mode, page, addresses and counts.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareSystem,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetDmaStatus>},
        {.name = "get_system_status",
         .title = "Get System Status",
         .description = "Read the machine configuration (model, CPU, clock, RAM, FPU, video card, drives) with where "
                        "each setting came from and warnings, the board state (A20, port 0061, NMI mask, POST code, "
                        "turbo and the effective clock) and the built-in BIOS.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareSystem,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetSystemStatus>},
        {.name = "get_rtc_status",
         .title = "Get RTC Status",
         .description = "Read the MC146818 clock: date, time, modes, alarm, periodic rate, interrupt enables and "
                        "flags, and the registers.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareSystem,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetRtcStatus>},
        {.name = "get_keyboard_status",
         .title = "Get Keyboard Status",
         .description = "Read the 8042 keyboard controller and the MF2 keyboard: status, command byte, ports, output "
                        "buffer, A20, scan code set, LEDs, typematic, queued bytes and held keys.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareSystem,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetKeyboardStatus>},
        {.name = "get_serial_status",
         .title = "Get Serial Status",
         .description = "Read the 16550A serial ports COM1 (03F8, IRQ 4) and COM2 (02F8, IRQ 3): what is attached, "
                        "baud, registers with their bits decoded and FIFOs.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareSystem,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetSerialStatus>},
        {.name = "get_network_status",
         .title = "Get Network Status",
         .description = "Read the NE2000 network card and its session: port, IRQ, address, the DP8390's registers with "
                        "their bits decoded, receive ring, counters and the last frames sent and received.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareSystem,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetNetworkStatus>},
        {.name = "get_parallel_status",
         .title = "Get Parallel Status",
         .description = "Read LPT1 (0378 IRQ 7, nothing attached): data latch, status (7F with nothing attached) and "
                        "control, with the bits decoded.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareSystem,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetParallelStatus>},
        {.name = "get_bios_log",
         .title = "Get BIOS Log",
         .description = "Read what the BIOS wrote to the debug console at port 0402: SeaBIOS's POST messages since "
                        "power on, the last bytes when max_bytes is given.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareSystem,
         .schema = Object({{"max_bytes", Integer("Last bytes to return, 1-65536. Default 65536.")}}),
         .run = [](McpToolContext* context, const json& args,
                   json& result) { context->GetBiosLog(result, IntArg(args, "max_bytes", 65536)); }},
        {.name = "get_crtc_status",
         .title = "Get CRTC Status",
         .description = "Read the CRTC: mode, timing, frame size, beam position, scanout counters, cursor and vertical "
                        "interrupt. With a CGA it reads the 6845, which has no vertical interrupt.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareVideo,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetCrtcStatus>},
        {.name = "get_crtc_registers",
         .title = "Get CRTC Registers",
         .description = "Read the 25 CRTC registers with their names, the index and the CR00-CR07 write protection. "
                        "With a CGA, the 6845's 18 registers.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareVideo,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetCrtcRegisters>},
        {.name = "write_crtc_register",
         .title = "Write CRTC Register",
         .description = "Write a CRTC register like the CPU, so the write protection, timing and trace logger see it. "
                        "With a CGA, R0-R17 of the 6845.",
         .annotations = &kChangeRepeatable,
         .category = McpToolCategory::kHardwareVideo,
         .schema = Object({{"register", IntegerRange(0, 24, "CR00-CR18, or R0-R17 with a CGA.")},
                           {"value", String("8-bit hex value.")}},
                          {"register", "value"}),
         .check = CheckWriteCrtcRegister,
         .run = RunWriteCrtcRegister},
        {.name = "get_video_output_status",
         .title = "Get Video Output Status",
         .description = "Read the video card's paths around the CRTC: memory window, chain-4, odd/even, write "
                        "pipeline, attribute controller and DAC; a Cirrus card adds its extended mode, clocks, banks "
                        "and linear aperture, an EGA or CGA its own registers and output.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareVideo,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetVideoOutputStatus>},
        {.name = "get_voodoo_status",
         .title = "Get Voodoo Status",
         .description = "Read the 3dfx Voodoo Graphics: PCI window, status, FIFO, swaps and buffers, video timing, "
                        "clocks, frame buffer layout, registers, texture unit and statistics.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareVideo,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetVoodooStatus>},
        {.name = "get_voodoo_buffer",
         .title = "Get Voodoo Buffer",
         .description = "Image of a 3dfx Voodoo buffer: the front buffer as the monitor shows it, the back buffer, or "
                        "the auxiliary depth or alpha buffer as grey levels.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareVideo,
         .schema = Object({{"buffer", Enum({"front", "back", "aux"}, "Default front.")}}),
         .run = [](McpToolContext* context, const json& args,
                   json& result) { context->GetVoodooBuffer(result, StringArg(args, "buffer", "front")); }},
        {.name = "get_vga_registers",
         .title = "Get VGA Registers",
         .description = "Read the miscellaneous, feature, sequencer, graphics, CRTC and attribute registers as hex "
                        "arrays. A Cirrus card adds its extended registers, BitBLT engine and hardware cursor; a CGA "
                        "has its 6845, mode and color registers instead.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareVideo,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetVgaRegisters>},
        {.name = "get_palettes",
         .title = "Get Palettes",
         .description = "Read the 16 attribute colors as they reach the screen and the 256 DAC entries, in RGB888 and "
                        "6-bit components; an EGA gives its monitor's 64 colors, a CGA its 16.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareVideo,
         .schema = Object({{"palette", Enum({"all", "attribute", "dac"}, "Default all.")}}),
         .run = [](McpToolContext* context, const json& args,
                   json& result) { context->GetPalettes(result, StringArg(args, "palette", "all")); }},
        {.name = "get_frame_buffer",
         .title = "Get Frame Buffer",
         .description = "Decode all video memory from CRTC address 0 as a PNG, to find off-screen graphics: one plane, "
                        "planar, 256 colors or text; a CGA decodes in its current mode. linear decodes a Cirrus card's "
                        "memory byte by byte from start; format, pitch and start default to the current mode.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareVideo,
         .schema = Object(
             {{"buffer", Enum({"plane0", "plane1", "plane2", "plane3", "planar", "256", "text", "linear"})},
              {"pitch", IntegerRange(0, 8192,
                                     "CRTC addresses per row, or bytes per row for linear (up to 8192). 0 or missing "
                                     "follows the offset register.")},
              {"format",
               IntegerEnum({8, 15, 16, 24}, "linear only: bits per pixel. Missing follows the current mode.")},
              {"start", IntegerRange(0, 1048575,
                                     "linear only: first byte to decode. Missing follows the display start address.")}},
             {"buffer"}),
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // The defaults stand for "not given": pitch 0 follows the offset register and
                 // format 0 the current mode, neither being a usable value. For start, 0 is a real
                 // first byte, so -1 is used and means the display start address.
                 context->GetFrameBuffer(result, StringArg(args, "buffer"), IntArg(args, "pitch", 0),
                                         IntArg(args, "format", 0), IntArg(args, "start", -1));
             }},
        {.name = "get_text_screen",
         .title = "Get Text Screen",
         .description = "Read a text mode screen as characters, with the cursor position and optionally the attribute "
                        "bytes in hex. Use it instead of a screenshot to know what the screen says.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareVideo,
         .schema = Object({{"attributes", Boolean("Add one hex string of attributes per row. Default false.")}}),
         .run = [](McpToolContext* context, const json& args,
                   json& result) { context->GetTextScreen(result, BoolArg(args, "attributes", false)); },
         .direct = true},
    };
    // The array converts to a span of its full length, so the table alone decides how many tools
    // are offered.
    return kTools;
}
