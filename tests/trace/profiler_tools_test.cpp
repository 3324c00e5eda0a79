/*
 * Checks the profiler both as a tool client and as the debugger window see it: switching
 * collection, then the order, rounding, naming and filtering of rows. One test runs real emulator
 * frames; the others reset the profiler and write entries through the fixture's Feed, so the
 * expected figures can be worked out by hand. Results come back as JSON from Call or as rows from
 * gui_debug_profiler_build_rows, and the last test holds the two against each other. The root is
 * entry 0, fed functions take the numbers after it, and ties in a sort go to the lower number.
 */
#include <gtest/gtest.h>

#include "../mcp/tools_fixture.h"
#include "machine/cpu_profiler.h"
#include "debug/debug_profiler.h"
#include "cpu/cpu.h"
#include "debug/debug_symbols.h"
#include "mcp/mcp_tools_trace.h"
#include "machine/korvane_core_access.h"
#include "base/string_util.h"

using nlohmann::json;

namespace {

// The profiler switch and the window's pause flag are globals that outlive a test, so TearDown
// puts them back; a test that starts collecting would otherwise leave it on for the next one.
class ProfilerTools : public ToolsTest {
protected:
    void TearDown() override {
        config_debug.Profiler = false;
        gui_debug_profiler_paused = false;
        ToolsTest::TearDown();
    }
    // Writes a finished profile by hand, as the call tracking would leave it.
    void Feed(uint32_t address, uint8_t kind, uint8_t vector, uint32_t calls, uint64_t inclusive, uint64_t exclusive,
              uint32_t completed, uint32_t shortest, uint32_t longest) {
        CpuProfiler* p = CoreDevices(emu_core).profiler;
        // The vector comes before the kind here, unlike in Feed's own parameters. It is also part
        // of what tells entries apart: one address fed with vectors 2Ah and 28h gives two rows.
        const uint16_t n = p->FindOrAddFunction(address, vector, kind);
        // A fatal assertion in a helper leaves just the helper, so without an entry nothing is
        // written but the calling test runs on.
        ASSERT_NE(n, CpuProfiler::kNoEntry);
        ProfileEntry& e = p->entries[n];
        e.calls = calls;
        e.tracked = inclusive;
        e.self_time = exclusive;
        e.value_a = completed;
        e.value_b = int32_t(shortest);
        e.value_c = longest;
        // Percentages are taken of this total, so it has to grow with each entry's own time: three
        // entries of 1000 make 3000, and each reads 33.33.
        p->total_charged += exclusive;
    }
};

TEST_F(ProfilerTools, SwitchingCollectsHeadless) {
    config_debug.Debug = false;
    json answer = Call("set_profiler", {{"action", "start"}});
    EXPECT_EQ(answer, json({{"success", true}, {"action", "start"}, {"window_open", true}}));
    EXPECT_TRUE(config_debug.Debug);
    EXPECT_FALSE(emu_core->paused);
    // No window here: the setting stands for it, and debugger frames collect.
    for (int i = 0; i < 3; ++i) emu_update();
    json data = Call("get_profiler_data");
    EXPECT_EQ(data["collecting"], true);
    EXPECT_GT(data["total_cycles"].get<uint64_t>(), 0u);
    EXPECT_GE(data["frames"].get<uint32_t>(), 1u);

    answer = Call("set_profiler", {{"action", "stop"}});
    EXPECT_EQ(answer["window_open"], false);
    json stopped = Call("get_profiler_data");
    EXPECT_EQ(stopped["collecting"], false);
    emu_update();
    EXPECT_EQ(Call("get_profiler_data")["total_cycles"], stopped["total_cycles"]);

    answer = Call("set_profiler", {{"action", "reset"}});
    EXPECT_EQ(answer["window_open"], false);
    data = Call("get_profiler_data");
    EXPECT_EQ(data["total_cycles"], 0);
    EXPECT_EQ(data["frames"], 0);
    // The root is not counted here although it is listed below; "count" in the next test does
    // include it.
    EXPECT_EQ(data["function_count"], 0);
    // With a total of zero the share must still come out as 0.0. The comparison is exact, so the
    // root row may carry no further key, such as an address or calls.
    EXPECT_EQ(data["functions"],
              json::array(
                  {json({{"name", "[Root]"}, {"type", "root"}, {"exclusive_cycles", 0}, {"exclusive_percent", 0.0}})}));

    McpToolContext context;
    json result;
    context.core = emu_core;
    EXPECT_EQ(context.SetProfiler(result, "Start"), json({{"error", "Invalid profiler action"}}));
    EXPECT_EQ(context.SetProfiler(result, ""), json({{"error", "Invalid profiler action"}}));
    // No core is assigned, so even a valid action has to end in an error answer.
    McpToolContext empty;
    EXPECT_EQ(empty.SetProfiler(result, "start"), json({{"error", "Profiler not available"}}));
    EXPECT_EQ(empty.GetProfilerData(result, "inclusive", 50, ""), json({{"error", "Profiler not available"}}));
}

TEST_F(ProfilerTools, RowsSortRoundAndFilter) {
    emu_core->ResetProfiler();
    // total 3000: root 0 plus the three exclusive times below.
    Feed(0x1000, 1, 0, 10, 2000, 1000, 10, 150, 300);
    Feed(0x2000, 1, 0, 20, 1000, 1000, 20, 40, 60);
    Feed(0, 2, 0x21, 20, 1000, 1000, 0, 0xFFFFFFFFu, 0);
    // Divisor of calls_per_frame: 10 / 3 gives 3.33 and 20 / 3 gives 6.67, rounded to two places.
    CoreDevices(emu_core).profiler->frame_counter = 3;

    json data = Call("get_profiler_data", {{"sort", "calls"}});
    ASSERT_EQ(data["count"], 4);
    // Equal calls keep the order the entries were first seen.
    EXPECT_EQ(data["functions"][0]["address"], "00002000");
    EXPECT_EQ(data["functions"][1]["type"], "interrupt");
    EXPECT_EQ(data["functions"][1]["vector"], "21");
    EXPECT_EQ(data["functions"][1]["vector_name"], "DOS");
    // No call has completed, so there is no average to give and the key is left out instead of
    // being sent as 0.
    EXPECT_FALSE(data["functions"][1].contains("average_cycles"));
    EXPECT_EQ(data["functions"][3]["name"], "[Root]");
    // Row 2 is 0x1000, whose 10 calls put it behind two rows of 20. Of the total of 3000, 2000 is
    // 66.67 and 1000 is 33.33; the average is 2000 / 10 = 200.
    const json& a = data["functions"][2];
    EXPECT_EQ(a["calls_per_frame"], 3.33);
    EXPECT_EQ(a["inclusive_percent"], 66.67);
    EXPECT_EQ(a["exclusive_percent"], 33.33);
    EXPECT_EQ(a["average_cycles"], 200);
    EXPECT_EQ(a["min_cycles"], 150);
    EXPECT_EQ(a["max_cycles"], 300);
    EXPECT_EQ(data["functions"][0]["calls_per_frame"], 6.67);

    struct Case {
        const char* sort;
        const char* first;
    };
    // By exclusive time the three fed rows tie at 1000, so the first one fed leads. An unknown
    // sort is no error: its name is echoed back and 0x1000 still leads, which sorting by calls
    // would not give.
    for (const Case& c : {Case{"inclusive", "00001000"}, Case{"average", "00001000"}, Case{"max", "00001000"},
                          Case{"exclusive", "00001000"}, Case{"bogus", "00001000"}}) {
        json sorted = Call("get_profiler_data", {{"sort", c.sort}, {"count", 1}});
        ASSERT_EQ(sorted["count"], 1);
        EXPECT_EQ(sorted["functions"][0]["address"], c.first) << c.sort;
        EXPECT_EQ(sorted["sort"], c.sort);
    }
    // The filter matches inside the eight-digit address: "0200" occurs in 00002000 but not in
    // 00001000 or 00000000.
    json filtered = Call("get_profiler_data", {{"filter", "0200"}});
    ASSERT_EQ(filtered["count"], 1);
    EXPECT_EQ(filtered["functions"][0]["address"], "00002000");
    EXPECT_EQ(Call("get_profiler_data", {{"filter", "root"}})["count"], 1);
    EXPECT_EQ(Call("get_profiler_data", {{"filter", "nothing"}})["count"], 0);

    // Takes value and entry of one row, then of the other. The higher value goes first, equal
    // values go by the lower entry, and a row is not less than itself, as a sort comparison must
    // guarantee.
    EXPECT_TRUE(mcp_profiler_row_less(5, 9, 4, 1));
    EXPECT_TRUE(mcp_profiler_row_less(5, 1, 5, 2));
    EXPECT_FALSE(mcp_profiler_row_less(5, 2, 5, 2));
}

// Two vectors whose handler is one IRET: the automatic label at that
// address names the vector that reached it first, but each interrupt row
// carries its own vector's name; a user's symbol still names the code.
TEST_F(ProfilerTools, InterruptsSharingAHandlerKeepTheirOwnNames) {
    emu_core->ResetProfiler();
    const uint32_t handler = 0x1234;
    // The handler's automatic label, as the first delivery (INT 2Ah) left it.
    ASSERT_NE(CoreDevices(emu_core).cpu, nullptr);
    CoreDevices(emu_core).cpu->LabelCallTarget(handler, kCallFrameSoftware, 0x2A);
    bool user = true;
    // Guards the premise: without this label at the address, a row named INT_28 would prove
    // nothing.
    ASSERT_STREQ(debug_symbols_lookup(handler, &user), "INT_2A");
    Feed(handler, 2, 0x2A, 5, 100, 100, 5, 20, 20);
    Feed(handler, 2, 0x28, 9, 300, 300, 9, 30, 40);
    json data = Call("get_profiler_data", {{"sort", "calls"}});
    ASSERT_EQ(data["count"], 3);
    EXPECT_EQ(data["functions"][0]["vector"], "28");
    EXPECT_EQ(data["functions"][0]["name"], "INT_28");
    EXPECT_EQ(data["functions"][0]["vector_name"], "DOS_IDLE");
    EXPECT_EQ(data["functions"][1]["name"], "INT_2A");
    EXPECT_EQ(Call("get_profiler_data", {{"filter", "int_28"}})["count"], 1);

    ASSERT_TRUE(debug_symbols_add(handler, "idle_iret"));
    data = Call("get_profiler_data", {{"sort", "calls"}});
    EXPECT_EQ(data["functions"][0]["name"], "idle_iret");
    EXPECT_EQ(data["functions"][0]["symbol"], "manual");
    debug_symbols_clear();
}

}  // namespace

namespace {

std::vector<uint16_t> Entries(const std::vector<ProfilerRow>& rows) {
    std::vector<uint16_t> out;
    for (const ProfilerRow& r : rows) out.push_back(r.entry);
    return out;
}

TEST_F(ProfilerTools, WindowRowsAndToolListTheSameOrder) {
    emu_core->ResetProfiler();
    Feed(0x3000, 1, 0, 5, 500, 400, 5, 80, 120);           // entry 1
    Feed(0x1000, 1, 0, 10, 2000, 1000, 10, 150, 300);      // entry 2
    Feed(0x2000, 1, 0, 10, 900, 1000, 0, 0xFFFFFFFFu, 0);  // entry 3: no call returned yet
    Feed(0x0500, 2, 0x21, 3, 700, 300, 3, 200, 260);       // entry 4
    Feed(0x0400, 2, 0x08, 7, 100, 100, 7, 10, 20);         // entry 5
    const CpuProfiler& p = *CoreDevices(emu_core).profiler;

    // Every sort the tool offers lists the rows as the window's column does,
    // descending with ties by entry.
    const struct {
        const char* sort;
        int column;
    } sorts[] = {{"inclusive", kProfilerInclusive},
                 {"exclusive", kProfilerExclusive},
                 {"calls", kProfilerCalls},
                 {"average", kProfilerAverage},
                 {"max", kProfilerMax}};
    for (const auto& s : sorts) {
        // 100 exceeds the six rows, five fed and the root, so the tool cuts nothing off and both
        // lists can be compared in full.
        const json data = Call("get_profiler_data", {{"sort", s.sort}, {"count", 100}});
        const std::vector<ProfilerRow> rows = gui_debug_profiler_build_rows(p, "", s.column, false);
        ASSERT_EQ(data["count"].get<size_t>(), rows.size()) << s.sort;
        for (size_t i = 0; i < rows.size(); ++i) {
            const ProfileEntry& e = p.entries[rows[i].entry];
            if (rows[i].entry == 0)
                EXPECT_EQ(data["functions"][i]["type"], "root") << s.sort << i;
            else
                EXPECT_EQ(data["functions"][i]["address"], FormatString("%08X", e.key)) << s.sort << i;
        }
    }
    // The window's own columns, both directions.
    EXPECT_EQ(Entries(gui_debug_profiler_build_rows(p, "", kProfilerAddress, true)),
              (std::vector<uint16_t>{0, 5, 4, 2, 3, 1}));
    EXPECT_EQ(Entries(gui_debug_profiler_build_rows(p, "", kProfilerCalls, false)),
              (std::vector<uint16_t>{2, 3, 5, 1, 4, 0}));
    // Functions (their address) before interrupt handlers (vector first).
    EXPECT_EQ(Entries(gui_debug_profiler_build_rows(p, "", kProfilerVector, true)),
              (std::vector<uint16_t>{0, 2, 3, 1, 5, 4}));
    // Without a returned call Avg, Min and Max sort as 0.
    EXPECT_EQ(Entries(gui_debug_profiler_build_rows(p, "", kProfilerMin, true)),
              (std::vector<uint16_t>{0, 3, 5, 1, 2, 4}));
    // Names compare byte by byte: "INT_08" < "INT_21" < "[Root]"; nameless rows first.
    const std::vector<ProfilerRow> named = gui_debug_profiler_build_rows(p, "", kProfilerFunction, true);
    // '[' is 0x5B and 'I' is 0x49, so the root comes last, with INT_21 and INT_08 before it; the
    // three functions without a name fill the front.
    EXPECT_EQ(named.back().name, "[Root]");
    EXPECT_EQ(named[named.size() - 3].name, "INT_08");

    // Filters: any case of a name, hex digits of an address; the root only
    // by its name.
    EXPECT_EQ(Entries(gui_debug_profiler_build_rows(p, "int_2", kProfilerAddress, true)), (std::vector<uint16_t>{4}));
    EXPECT_EQ(Entries(gui_debug_profiler_build_rows(p, "3000", kProfilerAddress, true)), (std::vector<uint16_t>{1}));
    EXPECT_EQ(Entries(gui_debug_profiler_build_rows(p, "root", kProfilerAddress, true)), (std::vector<uint16_t>{0}));
    // Five of the six rows: each fed address has four zeros in a row, as 00000500 does, while
    // digits do not match the root.
    EXPECT_TRUE(gui_debug_profiler_build_rows(p, "0000", kProfilerAddress, true).size() == 5);
}

}  // namespace
