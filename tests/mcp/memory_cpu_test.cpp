// Memory, processor, console and screen tools against a machine whose
// state the test sets up directly.

#include <algorithm>
#include "cpu/cpu.h"
#include "devices/guest_port.h"
#include "tools_fixture.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

TEST_F(ToolsTest, MemoryWrittenPhysicallyReadsBackThroughEveryAddressForm) {
    json w = Call("write_memory", {{"area", 1}, {"offset", "600"}, {"bytes", "4B 52 56 54 45 53 54 21"}});
    ASSERT_EQ(w.value("success", false), true) << w;
    EXPECT_EQ(w["offset"], "00000600");
    EXPECT_EQ(w["bytes_written"], 8);

    const std::string expected = "4B 52 56 54 45 53 54 21";
    for (const char* offset : {"600", "0x600", "0000:0600", "0060:0000"}) {
        json r = Call("read_memory", {{"area", 0}, {"offset", offset}, {"size", 8}});
        EXPECT_EQ(r["data"], expected) << offset << " " << r;
    }
    json p = Call("read_memory", {{"area", 1}, {"offset", "600"}, {"size", 8}});
    EXPECT_EQ(p["data"], expected);
    EXPECT_FALSE(p.contains("unavailable_bytes"));

    // repeat writes the bytes back to back.
    Call("write_memory", {{"area", 1}, {"offset", "700"}, {"bytes", "AA55"}, {"repeat", 3}});
    EXPECT_EQ(Call("read_memory", {{"area", 1}, {"offset", "700"}, {"size", 6}})["data"], "AA 55 AA 55 AA 55");
}

TEST_F(ToolsTest, MemoryToolsRefuseWhatTheAreaCannotTake) {
    struct Case {
        const char* tool;
        json args;
        const char* error;
    } cases[] = {
        {"read_memory",
         {{"area", 999}, {"offset", "0"}, {"size", 1}},
         "Invalid memory area 999, use list_memory_areas"},
        {"read_memory", {{"area", -1}, {"offset", "0"}, {"size", 1}}, "Invalid memory area -1, use list_memory_areas"},
        {"read_memory", {{"area", 2}, {"offset", "10000"}, {"size", 1}}, "offset is outside the memory area"},
        {"read_memory", {{"area", 1}, {"offset", "zz"}, {"size", 1}}, "Invalid offset format"},
        {"write_memory",
         {{"area", 2}, {"offset", "60"}, {"bytes", "00"}},
         "The I/O PORTS area is read-only, writes would have side effects"},
        {"write_memory",
         {{"area", 2}, {"offset", "FFFF"}, {"bytes", "00 00"}},
         "The I/O PORTS area is read-only, writes would have side effects"},
        {"write_io_port",
         {{"port", "FFFF"}, {"value", "1"}, {"size", 16}},
         "port must be 0-FFFF and the write must end by FFFF"},
        {"write_io_port", {{"port", "80"}, {"value", "100"}, {"size", 8}}, "value must fit in 8 bits"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.tool, c.args), json::object({{"error", c.error}})) << c.tool << " " << c.args;
    }
    // A read is cut at the area's end; a port that nothing answers reads as
    // unavailable.
    json r = Call("read_memory", {{"area", 2}, {"offset", "FFFE"}, {"size", 16}});
    EXPECT_EQ(r["size"], 2);
    EXPECT_EQ(r["offset"], "FFFE");
    r = Call("read_memory", {{"area", 2}, {"offset", "100"}, {"size", 2}});
    EXPECT_EQ(r["data"], "?? ??");
    EXPECT_EQ(r["unavailable_bytes"], 2);
}

TEST_F(ToolsTest, MemoryAreasListTheBusRegions) {
    json list = Call("list_memory_areas");
    ASSERT_TRUE(list["areas"].is_array());
    EXPECT_EQ(list["count"], list["areas"].size());
    EXPECT_EQ(list["areas"][0]["name"], "LINEAR");
    EXPECT_EQ(list["areas"][2]["name"], "I/O PORTS");
    EXPECT_EQ(list["areas"][0]["group"], "address_space");
    EXPECT_FALSE(list["areas"][0].contains("description"));
    // Regions carry their group and what they are, by region id (area id - 2).
    const struct {
        int area;
        const char* group;
        const char* description;
    } described[] = {
        {3, "memory", "Main memory with the program code, data and stack"},
        {4, "rom", "System BIOS at the top of the address space, where the CPU starts after a reset"},
        {7, "cpu_window", "The copy of the System BIOS in RAM below 1 MB, where the CPU runs it in real mode"},
    };
    for (const auto& d : described) {
        SCOPED_TRACE(d.area);
        const auto it =
            std::find_if(list["areas"].begin(), list["areas"].end(), [&](const json& a) { return a["id"] == d.area; });
        ASSERT_NE(it, list["areas"].end()) << list;
        EXPECT_EQ((*it)["group"], d.group);
        EXPECT_EQ((*it)["description"], d.description);
    }
    for (const json& a : list["areas"])
        EXPECT_EQ(a.contains("group"), a.contains("description") || a["id"].get<int>() <= 2) << a;
    bool ram = false;
    for (const json& a : list["areas"]) {
        if (a["id"] == 3) {
            ram = true;
            // Main RAM (region 1) reads the same as the physical space.
            Call("write_memory", {{"area", 1}, {"offset", "1234"}, {"bytes", "5A"}});
            EXPECT_EQ(Call("read_memory", {{"area", 3}, {"offset", "1234"}, {"size", 1}})["data"], "5A");
        }
    }
    EXPECT_TRUE(ram) << list;
}

TEST_F(ToolsTest, ProcessorStatusShowsTheRegisterFile) {
    Cpu& cpu = *CoreDevices(emu_core).cpu;
    cpu.regs[0] = 0x1234ABCD;
    cpu.regs[3] = 0xCAFEF00D;
    json s = Call("get_i386_status");
    EXPECT_EQ(s["eax"], "1234ABCD");
    EXPECT_EQ(s["ebx"], "CAFEF00D");
    EXPECT_EQ(s["mode"], "real");
    EXPECT_EQ(s["segments"].size(), 6u);
    EXPECT_EQ(s["segments"][0]["name"], "CS");
    // Real mode: 16-bit code, so CS:IP shows a 4-digit offset.
    std::string cs_eip = s["cs_eip"];
    EXPECT_EQ(cs_eip.size(), 9u) << cs_eip;
    EXPECT_EQ(s["code_size"], 16);

    json w = Call("write_i386_register", {{"name", "ecx"}, {"value", "DEADBEEF"}});
    EXPECT_EQ(w, json::parse(R"({"register":"ECX","success":true,"value":"DEADBEEF"})"));
    EXPECT_EQ(cpu.regs[1], 0xDEADBEEFu);
    EXPECT_EQ(Call("write_i386_register", {{"name", "XYZ"}, {"value", "1"}})["error"],
              "Invalid register name or value, use EAX-EDI, EIP, EFLAGS, CR0, CR2, CR3, CR4 (Pentium), DR0-DR7, "
              "TR3-TR5 (486), TR6, TR7, CS-GS, LDTR, TR, GDTR_BASE, GDTR_LIMIT, IDTR_BASE or IDTR_LIMIT (limits are "
              "16-bit)");
    EXPECT_EQ(Call("write_i386_register", {{"name", "GDTR_LIMIT"}, {"value", "10000"}}).contains("error"), true);

    json status = Call("debug_get_status");
    EXPECT_EQ(status["powered_on"], true);
    EXPECT_EQ(status["pc"], s["linear_pc"]);
    EXPECT_EQ(status["logical_pc"], s["cs_eip"]);
}

// The processor status counts the guest instructions run since power-on,
// the share of them run as compiled code and the share blocks ran through
// the interpreter inside themselves: a hot register loop runs almost wholly
// as compiled code with the recompiler on and in no block with it off; a
// loop around a BCD load, which blocks leave to the interpreter, has
// that quarter of its instructions counted as interpreted, not compiled, as
// has a loop around DAA, which blocks leave to the interpreter's cached
// handler; and a power-on starts every count again.
TEST_F(ToolsTest, ProcessorStatusReportsTheShareRunInCompiledBlocks) {
    struct Loop {
        const char* name;
        const char* bytes;  // at 0060:0000
        double least_compiled, least_interpreted, most_interpreted;
    } loops[] = {
        // add ax,bx; xor dx,ax; inc si; dec cx; jnz 0; jmp 0
        {"register loop", "01 D8 31 C2 46 49 75 F8 EB F6", 0.9, 0.0, 0.01},
        // fbld [2000h]; fstp st0; dec cx; jnz 0; jmp 0 (the load runs in the
        // interpreter; its data lie on another page than the code)
        {"x87 BCD load loop", "DF 26 00 20 DD D8 49 75 F7 EB F5", 0.6, 0.2, 0.3},
        // daa; inc si; dec cx; jnz 0; jmp 0
        {"DAA loop", "27 46 49 75 FB EB F9", 0.6, 0.2, 0.3},
    };
    for (const Loop& loop : loops) {
        for (bool compiled : {true, false}) {
            SCOPED_TRACE(std::string(loop.name) + (compiled ? ", recompiler on" : ", recompiler off"));
            emu_core->PowerOn();
            json fresh = Call("get_i386_status")["recompiler"];
            EXPECT_EQ(fresh["instructions"], 0) << fresh;
            EXPECT_EQ(fresh["compiled_instructions"], 0) << fresh;
            EXPECT_EQ(fresh["interpreted_in_block_instructions"], 0) << fresh;
            EXPECT_EQ(fresh["compiled_share"], 0.0) << fresh;
            EXPECT_EQ(fresh["interpreted_in_block_share"], 0.0) << fresh;

            ASSERT_EQ(
                Call("write_memory", {{"area", 1}, {"offset", "600"}, {"bytes", loop.bytes}}).value("success", false),
                true);
            ASSERT_EQ(Call("write_i386_register", {{"name", "CS"}, {"value", "0060"}}).value("success", false), true);
            ASSERT_EQ(Call("write_i386_register", {{"name", "EIP"}, {"value", "0"}}).value("success", false), true);
            ASSERT_EQ(emu_core->SetDynarec(compiled), compiled);
            int samples = 0;
            for (int i = 0; i < 3; ++i) emu_core->RunFrame(emu_frame_buffer, emu_audio_buffer, &samples, true);

            json r = Call("get_i386_status")["recompiler"];
            ASSERT_TRUE(r.is_object()) << r;
            EXPECT_EQ(r["enabled"], compiled) << r;
            const uint64_t all = r["instructions"].get<uint64_t>();
            const uint64_t in_blocks = r["compiled_instructions"].get<uint64_t>();
            const double share = r["compiled_share"].get<double>();
            const double interpreted = r["interpreted_in_block_share"].get<double>();
            EXPECT_GT(all, 100000u) << r;
            EXPECT_LE(in_blocks, all) << r;
            EXPECT_NEAR(share, double(in_blocks) / double(all), 0.0001) << r;
            EXPECT_NEAR(interpreted, r["interpreted_in_block_instructions"].get<double>() / double(all), 0.0001) << r;
            EXPECT_LE(share + interpreted, 1.0001) << r;
            if (compiled) {
                EXPECT_GT(share, loop.least_compiled) << r;
                EXPECT_GE(interpreted, loop.least_interpreted) << r;
                EXPECT_LE(interpreted, loop.most_interpreted) << r;
            } else {
                EXPECT_EQ(in_blocks, 0u) << r;
                EXPECT_EQ(interpreted, 0.0) << r;
            }
            // The loop ran where it was put, on either path.
            const std::string cs_eip = Call("get_i386_status")["cs_eip"];
            EXPECT_EQ(cs_eip.substr(0, 5), "0060:") << cs_eip;
        }
    }
}

TEST_F(ToolsTest, ConsoleLogsReturnTheNewestBytes) {
    BiosDebugConsole& bios = *CoreDevices(emu_core).bios_debug_console;
    bios.Clear();
    for (const char* p = "SeaBIOS (version x)\n"; *p; ++p) bios.PutChar(static_cast<uint8_t>(*p));
    json log = Call("get_bios_log");
    EXPECT_EQ(log["text"], "SeaBIOS (version x)\n");
    EXPECT_EQ(log["port"], "0402");
    EXPECT_EQ(Call("get_bios_log", {{"max_bytes", 0}})["text"], "\n");  // below 1 counts as 1
    // Past the ring's size the count stays at 64 KB while written grows.
    for (int i = 0; i < 70000; ++i) bios.PutChar(static_cast<uint8_t>('a' + i % 26));
    log = Call("get_bios_log", {{"max_bytes", 3}});
    EXPECT_EQ(log["bytes"], 65536);
    EXPECT_EQ(log["written"], 70020);
    EXPECT_EQ(log["text"],
              std::string(1, 'a' + 69997 % 26) + std::string(1, 'a' + 69998 % 26) + std::string(1, 'a' + 69999 % 26));

    BiosDebugConsole& e9 = CoreDevices(emu_core).guest_port->console;
    e9.Clear();
    for (const char* p = "KORVANE BOOT TEST\r\n"; *p; ++p) e9.PutChar(static_cast<uint8_t>(*p));
    json out = Call("get_program_output", {{"max_bytes", 7}});
    EXPECT_EQ(out["text"], "KORVANE");
    EXPECT_EQ(out["next"], 7);
    EXPECT_EQ(out["has_more"], true);
    out = Call("get_program_output", {{"since", 7}});
    EXPECT_EQ(out["text"], " BOOT TEST\r\n");
    EXPECT_EQ(out["has_more"], false);
    out = Call("get_program_output", {{"since", 500}});
    EXPECT_EQ(out["text"], "");
    EXPECT_EQ(out["next"], 500);
}

void PutText(VideoCard& v, uint32_t start, int row, int col, const char* text, uint8_t attr) {
    for (int i = 0; text[i]; ++i) {
        uint32_t m = 2 * (start + static_cast<uint32_t>(row) * 80 + col + i);
        v.vram[VideoCard::VramIndex(m, 0)] = static_cast<uint8_t>(text[i]);
        v.vram[VideoCard::VramIndex(m, 1)] = attr;
    }
}

TEST_F(ToolsTest, TextScreenFollowsTheCrtcStartAndCursor) {
    VideoCard& v = *CoreDevices(emu_core).video;
    const uint32_t start = 0x7D0;  // the second page
    SetTextMode(v, start);
    PutText(v, start, 0, 0, "KORVANE BOOT TEST", 0x07);
    PutText(v, start, 2, 0, "READY> ", 0x1F);
    PutText(v, 0, 0, 0, "first page", 0x07);
    uint32_t cursor = start + 2 * 80 + 7;
    v.crtc_regs[0x0E] = static_cast<uint8_t>(cursor >> 8);
    v.crtc_regs[0x0F] = static_cast<uint8_t>(cursor);

    json t = Call("get_text_screen", {{"attributes", true}});
    ASSERT_FALSE(t.contains("error")) << t;
    EXPECT_EQ(t["columns"], 80);
    EXPECT_EQ(t["rows"], 25);
    EXPECT_EQ(t["lines"][0], "KORVANE BOOT TEST");
    EXPECT_EQ(t["lines"][2], "READY>");  // trailing blanks cut
    EXPECT_EQ(t["cursor"], json::parse(R"({"column":7,"disabled":false,"row":2})"));
    std::string attrs = t["attributes"][2];
    EXPECT_EQ(attrs.size(), 160u);
    EXPECT_EQ(attrs.substr(0, 4), "1F1F");

    // The text comes as the characters the screen draws (code page 437 in
    // UTF-8): frames, shades, accents and the graphics below 20h; a NUL cell
    // is blank and a line's blanks at its end go.
    PutText(v, start, 4, 0, "\xC9\xCD\xBB\xBA\xB0\xB2\xDB \x82t\xE9 \x01\x10\x1E\x7F\xF8\xFB\xFF", 0x07);
    PutText(v, start, 5, 0, "\xC8 \xBC", 0x07);
    v.vram[VideoCard::VramIndex(2 * (start + 5 * 80 + 1), 0)] = 0;
    t = Call("get_text_screen");
    EXPECT_EQ(t["lines"][4],
              "\u2554\u2550\u2557\u2551\u2591\u2593\u2588 \u00e9t\u0398 \u263a\u25ba\u25b2\u2302\u00b0\u221a\u00a0");
    EXPECT_EQ(t["lines"][5], "\u255a \u255d");
    EXPECT_EQ(t["columns"], 80);

    // Double scan halves the rows; a graphics mode has no text.
    v.crtc_regs[0x09] = 0x8F;
    EXPECT_EQ(Call("get_text_screen")["rows"], 12);
    v.gfx_regs[6] |= 1;
    EXPECT_EQ(Call("get_text_screen"), json::object({{"error", "The VGA is not in a text mode"}}));
}

}  // namespace

namespace {

TEST_F(ToolsTest, CrtcWritesGoThroughTheCardsPorts) {
    VideoCard& v = *CoreDevices(emu_core).video;
    v.misc_output |= 1;  // colour addressing: 3D4/3D5
    emu_core->WritePort(0x3D4, 0x11, 8);
    emu_core->WritePort(0x3D5, 0x00, 8);  // protection off
    emu_core->WritePort(0x3D4, 0x0A, 8);  // the index the guest left
    json w = Call("write_crtc_register", {{"register", 12}, {"value", " 0x1f "}});
    EXPECT_EQ(w, json::parse(R"({"name":"START HI","register":"0C","success":true,"value":"1F"})"));
    EXPECT_EQ(v.crtc_index, 0x0A);

    // With CR11 bit 7 set the card keeps CR00-CR06 as they were.
    Call("write_crtc_register", {{"register", 0}, {"value", "5F"}});
    Call("write_crtc_register", {{"register", 0x11}, {"value", "80"}});
    EXPECT_EQ(Call("write_crtc_register", {{"register", 0}, {"value", "12"}})["value"], "5F");
    json regs = Call("get_crtc_registers");
    EXPECT_EQ(regs["protected"], true);
    EXPECT_EQ(regs["registers"].size(), 25u);
    EXPECT_EQ(regs["registers"][12]["value"], "1F");
    EXPECT_EQ(Call("write_crtc_register", {{"register", 1}, {"value", "100"}})["error"], "Invalid value format");
}

}  // namespace

namespace {

TEST_F(ToolsTest, TurboButtonThirdsTheClockAtOnce) {
    json before = Call("get_system_status");
    ASSERT_TRUE(before["machine"].is_object()) << before;
    const uint32_t clock = before["machine"]["cpu_clock_hz"];
    ASSERT_GT(clock, 0u);
    bool pending = before["machine"]["reset_pending"];
    json off = Call("set_turbo", {{"turbo", false}});
    EXPECT_EQ(off, json::parse(R"({"cpu_clock_effective_hz":)" + std::to_string(clock / 3) +
                               R"(,"success":true,"turbo":false})"));
    json after = Call("get_system_status");
    EXPECT_EQ(after["machine"]["turbo"], false);
    EXPECT_EQ(after["machine"]["cpu_clock_effective_hz"], clock / 3);
    EXPECT_EQ(after["machine"]["reset_pending"], pending);
    EXPECT_EQ(after["board"]["cpu_resets"], 0);
    EXPECT_TRUE(after["board"]["last_reset_cause"].is_null());
    EXPECT_EQ(Call("set_turbo", {{"turbo", true}})["cpu_clock_effective_hz"], clock);
}

}  // namespace

namespace {

// What the machine cannot have is listed in the status's warnings: a card
// the model has no slot for. The CGA and EGA carry their own video BIOS, so
// they warn of nothing.
TEST_F(ToolsTest, SystemStatusWarnsOfWhatTheMachineCannotHave) {
    const ConfigMachine saved = config_machine;
    const struct {
        int model, video;
        std::vector<std::string> warnings;
    } cases[] = {
        {2, 5, {"This machine has no PCI slot"}},
        {0, 4, {"This machine has no VL-Bus slot"}},
        {1, 0, {}},
        {1, 1, {}},
        {2, 2, {}},
        {9, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model) + ", video " + std::to_string(c.video));
        emu_power_off();
        config_machine.Model = c.model;
        config_machine.Video = c.video;
        emu_apply_machine_config();
        ASSERT_TRUE(emu_power_on());
        json status = Call("get_system_status");
        json expected = json::array();
        for (const std::string& w : c.warnings) expected.push_back(w);
        EXPECT_EQ(status["machine"]["warnings"], expected) << status["machine"];
    }
    emu_power_off();
    config_machine = saved;
    emu_apply_machine_config();
}

TEST_F(ToolsTest, PortWritesReachTheDeviceAndFastForwardKeepsItsSpeed) {
    json w = Call("write_io_port", {{"port", "80"}, {"value", "A5"}});
    EXPECT_EQ(w, json::parse(R"({"port":"0080","size":8,"success":true,"value":"A5"})"));
    EXPECT_EQ(Call("get_system_status")["board"]["post_code"], "A5");

    EXPECT_EQ(Call("toggle_fast_forward", {{"enabled", false}, {"speed", 2}}),
              json::parse(R"({"enabled":false,"speed":2,"success":true})"));
    EXPECT_EQ(config_emulator.FFWD, 2);
    EXPECT_FALSE(config_emulator.ffwd);
    EXPECT_EQ(Call("toggle_fast_forward", {{"enabled", true}, {"speed", 7}})["error"],
              "Invalid speed (must be 0-4: 0=1.5x, 1=2x, 2=2.5x, 3=3x, 4=Unlimited)");
    EXPECT_FALSE(config_emulator.ffwd);  // a refused speed leaves the switch alone
    // On, the sound no longer holds the machine to real time; off, it does.
    config_audio.Sync = true;
    Call("toggle_fast_forward", {{"enabled", true}});
    EXPECT_TRUE(config_emulator.ffwd);
    EXPECT_FALSE(config_audio.Sync);
    Call("toggle_fast_forward", {{"enabled", false}});
    EXPECT_TRUE(config_audio.Sync);

    emu_power_off();
    EXPECT_EQ(Call("write_io_port", {{"port", "80"}, {"value", "1"}}),
              json::object({{"error", "Emulator is powered off"}}));
}

}  // namespace
