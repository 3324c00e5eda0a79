// The debugger over --mcp-stdio on a boot sector of our own (DBGTEST.BIN)
// with its NASM map: a breakpoint on a map symbol, write, port and interrupt
// stops, disassembly and the call stack at a stop, a passive read of port
// 3DA, protected mode entered by register writes, a frozen watch and a value
// search that finds the guest's counter. Every wait is counted in emulated frames.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dbgtest_program.h"

using nlohmann::json;

namespace {

constexpr int kStopFrames = 900;

class DebuggerProgram : public DbgtestProgram {
public:
    // Runs frames until a breakpoint stops them; the stop's status, or null.
    json RunToStop() {
        json a = Call("debug_step_frame", {{"frames", kStopFrames}});
        if (a.is_null() || !a.value("breakpoint_hit", false)) return json();
        return Call("debug_get_status", json::object());
    }
};

TEST(DebuggerStdio, StopsDisassemblyCallStackRegistersAndMemory) {
    ASSERT_TRUE(std::filesystem::exists(kDbgtestMap)) << "the guest's map is missing: " << kDbgtestMap;
    DebuggerProgram p;
    ASSERT_TRUE(p.Start());
    ASSERT_EQ(p.Call("debug_reset", {{"boot", "floppy1"}, {"stop_at_start", true}}).value("success", false), true);

    json loaded = p.Call("symbols", {{"action", "load"}, {"file_path", kDbgtestMap}});
    ASSERT_EQ(loaded.value("success", false), true) << loaded;
    EXPECT_EQ(loaded["loaded"], 15) << "only the lines of the map's section table";
    const std::string video_call = p.SymbolAddress("video_call");
    ASSERT_EQ(video_call, "00007C1C");

    // A breakpoint on a map symbol.
    ASSERT_EQ(p.Call("breakpoints", {{"action", "set"}, {"address", video_call}}).value("success", false), true);
    json stop = p.RunToStop();
    ASSERT_FALSE(stop.is_null()) << p.Call("debug_get_status", json::object());
    EXPECT_EQ(stop["at_breakpoint"], true) << stop;
    EXPECT_EQ(stop["pc"], video_call) << stop;
    EXPECT_EQ(stop["breakpoint"]["address"], video_call) << stop;
    json rows = p.Call("get_disassembly", {{"count", 3}, {"resolve_symbols", true}, {"detailed", true}});
    ASSERT_EQ(rows.value("count", 0), 3) << rows;
    EXPECT_EQ(rows["lines"][0]["symbol"], "video_call") << rows;
    EXPECT_EQ(rows["lines"][2]["mnemonic"], "INT") << rows;
    EXPECT_EQ(rows["lines"][2]["vector_name"], "VIDEO") << rows;
    p.Call("breakpoints", {{"action", "remove"}, {"address", video_call}});

    // The INT 10h, port 0xE9 and write stops, each where the guest makes it.
    ASSERT_EQ(
        p.Call("breakpoints", {{"action", "set"}, {"vector", 16}, {"source", "software"}}).value("success", false),
        true);
    stop = p.RunToStop();
    ASSERT_FALSE(stop.is_null());
    EXPECT_EQ(stop["breakpoint"]["vector"], "10") << stop;
    p.Call("breakpoints", {{"action", "remove"}, {"vector", 16}, {"source", "software"}});

    ASSERT_EQ(p.Call("breakpoints", {{"action", "set"}, {"address", "610"}, {"type", "write"}}).value("success", false),
              true);
    const std::string routine_b = p.SymbolAddress("routine_b");
    ASSERT_EQ(p.Call("breakpoints", {{"action", "set"}, {"address", routine_b}}).value("success", false), true);
    stop = p.RunToStop();
    ASSERT_FALSE(stop.is_null());
    EXPECT_EQ(stop["pc"], routine_b) << stop;
    json calls = p.Call("get_call_stack", json::object());
    ASSERT_GE(calls.value("depth", 0), 2) << calls;
    EXPECT_EQ(calls["stack"][0]["symbol"], "routine_b") << calls;
    EXPECT_EQ(calls["stack"][1]["symbol"], "routine_a") << calls;
    EXPECT_EQ(calls["stack"][1]["kind"], "call") << calls;
    p.Call("breakpoints", {{"action", "remove"}, {"address", routine_b}});
    stop = p.RunToStop();
    ASSERT_FALSE(stop.is_null());
    EXPECT_EQ(stop["breakpoint"]["address"], "00000610") << stop;
    p.Call("breakpoints", {{"action", "remove"}, {"address", "610"}, {"type", "write"}});
    ASSERT_EQ(p.Call("breakpoints", {{"action", "set"}, {"address", "E9"}, {"space", "io"}, {"type", "write"}})
                  .value("success", false),
              true);
    stop = p.RunToStop();
    ASSERT_FALSE(stop.is_null());
    EXPECT_EQ(stop["breakpoint"]["address"], "00E9") << stop;
    p.Call("breakpoints", {{"action", "remove"}, {"address", "E9"}, {"space", "io"}, {"type", "write"}});

    // Reading the input status register through the tools leaves the
    // attribute controller's flip-flop on its data step.
    auto flip_flop = [&] { return p.Call("get_video_output_status", json::object())["attribute"]["flip_flop_data"]; };
    if (flip_flop() != true) {
        ASSERT_EQ(p.Call("write_io_port", {{"port", "3C0"}, {"value", "20"}}).value("success", false), true);
    }
    ASSERT_EQ(flip_flop(), true);
    json port = p.Call("read_memory", {{"area", 2}, {"offset", "3DA"}, {"size", 1}});
    EXPECT_NE(port.value("data", std::string("??")), "??") << port;
    EXPECT_EQ(flip_flop(), true);

    // The idle loop counts interrupts: a search finds the counter, and a
    // frozen watch holds it.
    ASSERT_EQ(p.Call("memory_search_capture", {{"area", 1}, {"start", "500"}, {"size", "200"}, {"width", 16}})
                  .value("success", false),
              true);
    json found;
    for (int round = 0; round < 3; ++round) {
        p.Call("debug_step_frame", {{"frames", 60}});
        found = p.Call("memory_search", {{"area", 1}, {"operator", ">"}, {"compare_type", "previous"}});
    }
    ASSERT_EQ(found.value("count", 0), 1) << found;
    EXPECT_EQ(found["results"][0][0], "00000600") << found;

    json watch =
        p.Call("memory_watches", {{"action", "add"}, {"area", 1}, {"address", "600"}, {"size", 16}, {"freeze", true}});
    ASSERT_EQ(watch.value("success", false), true) << watch;
    auto counter = [&] {
        json r = p.Call("read_memory", {{"area", 1}, {"offset", "600"}, {"size", 2}});
        const std::string data = r.value("data", std::string("?? ??"));
        return std::stoul(data.substr(3, 2) + data.substr(0, 2), nullptr, 16);
    };
    const unsigned long held = counter();
    p.Call("debug_step_frame", {{"frames", 120}});
    EXPECT_LE(counter(), held + 1) << "a frozen counter moves at most one wake-up past its write-back";
    p.Call("memory_watches", {{"action", "remove"}, {"area", 1}, {"address", "600"}});
    p.Call("debug_step_frame", {{"frames", 120}});
    EXPECT_GT(counter(), held + 3);

    // Protected mode by register writes: CR0.PE, then DS from the guest's GDT.
    json status = p.Call("get_i386_status", json::object());
    ASSERT_TRUE(status["cr0"].is_string()) << status;
    const uint32_t cr0 = std::stoul(status["cr0"].get<std::string>(), nullptr, 16);
    char value[16];
    std::snprintf(value, sizeof value, "%X", cr0 | 1u);
    ASSERT_EQ(p.Call("write_i386_register", {{"name", "CR0"}, {"value", value}}).value("success", false), true);
    EXPECT_EQ(p.Call("get_i386_status", json::object())["mode"], "protected");
    ASSERT_EQ(p.Call("write_i386_register", {{"name", "DS"}, {"value", "8"}}).value("success", false), true);
    json t = p.Call("translate_address", {{"address", "0008:0010"}});
    EXPECT_EQ(t["linear"], "00020010") << t;
    t = p.Call("translate_address", {{"address", "DS:0020"}});
    EXPECT_EQ(t["linear"], "00020020") << t;
    EXPECT_EQ(p.Call("translate_address", {{"address", "0010:0"}}),
              json::object({{"error", "Selector 0010 is outside the descriptor table or unreadable"}}));
}

TEST(DebuggerStdio, ProfilerCountsCallsByMapSymbol) {
    ASSERT_TRUE(std::filesystem::exists(kDbgtestMap)) << "the guest's map is missing: " << kDbgtestMap;
    DebuggerProgram p;
    ASSERT_TRUE(p.Start());
    ASSERT_EQ(p.Call("debug_reset", {{"boot", "floppy1"}, {"stop_at_start", true}}).value("success", false), true);
    ASSERT_EQ(p.Call("symbols", {{"action", "load"}, {"file_path", kDbgtestMap}}).value("success", false), true);
    ASSERT_EQ(p.Call("set_profiler", {{"action", "start"}}).value("success", false), true);
    // The boot reaches its idle loop once the store breakpoint stops it.
    ASSERT_EQ(p.Call("breakpoints", {{"action", "set"}, {"address", p.SymbolAddress("store")}}).value("success", false),
              true);
    ASSERT_FALSE(p.RunToStop().is_null());
    json data = p.Call("get_profiler_data", {{"sort", "calls"}, {"filter", "routine_"}});
    ASSERT_EQ(data.value("count", 0), 2) << data;
    EXPECT_EQ(data["functions"][0]["name"], "routine_b") << data;
    EXPECT_EQ(data["functions"][0]["calls"], 20) << data;
    EXPECT_EQ(data["functions"][0]["symbol"], "manual") << data;
    EXPECT_EQ(data["functions"][1]["name"], "routine_a") << data;
    EXPECT_EQ(data["functions"][1]["calls"], 10) << data;
}

}  // namespace
