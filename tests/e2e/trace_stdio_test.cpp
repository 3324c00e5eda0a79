// The trace logger over --mcp-stdio on the debugger's boot sector
// (DBGTEST.BIN): the guest's own port, interrupt, timer and CMOS events come
// back as exact lines, filtered by type, address range and text, and a read
// goes on from a sequence number without losing or repeating a line.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dbgtest_program.h"

using nlohmann::json;

namespace {

constexpr int kStopFrames = 900;
constexpr size_t kClockColumn = 28;  // "@000000000000 +0           " before the category text

class TraceProgram : public DbgtestProgram {
public:
    bool RunTo(const std::string& symbol) {
        const std::string address = SymbolAddress(symbol);
        if (address.empty()) return false;
        if (!Call("breakpoints", {{"action", "set"}, {"address", address}}).value("success", false)) return false;
        json a = Call("debug_step_frame", {{"frames", kStopFrames}});
        return a.value("breakpoint_hit", false);
    }
};

std::vector<std::string> Texts(const json& answer) {
    std::vector<std::string> texts;
    for (const json& line : answer["lines"]) {
        const std::string s = line.get<std::string>();
        texts.push_back(s.size() > kClockColumn ? s.substr(kClockColumn) : s);
    }
    return texts;
}

TEST(TraceStdio, GuestEventsComeBackAsExactLines) {
    ASSERT_TRUE(std::filesystem::exists(kDbgtestMap)) << "the guest's map is missing: " << kDbgtestMap;
    TraceProgram p;
    ASSERT_TRUE(p.Start());
    ASSERT_EQ(p.Call("debug_reset", {{"boot", "floppy1"}, {"stop_at_start", true}}).value("success", false), true);
    ASSERT_EQ(p.Call("symbols", {{"action", "load"}, {"file_path", kDbgtestMap}}).value("success", false), true);
    ASSERT_TRUE(p.RunTo("console_out"));
    json set =
        p.Call("set_trace_log",
               {{"enabled", true}, {"filters", {"io", "cpu.software_ints", "timer.counters", "system.rtc_reads"}}});
    ASSERT_FALSE(set.contains("error")) << set;
    ASSERT_TRUE(p.RunTo("calls"));

    // The boot sector's own events, in order.
    json all = p.Call("get_trace_log", {{"start", 0}, {"count", 1000}, {"pc_range", "7C00-7DFF"}});
    ASSERT_FALSE(all.contains("error")) << all;
    const std::vector<std::string> expected = {
        "  [I/O]    OUT        $00E9                    <- $4B  UNMAPPED",
        "  [INT]    SOFTWARE   INT $10 BIOS video  AX:0E41 BX:0007 CX:0000 DX:0000 SI:0000 DI:0000 DS:0000 ES:0000  "
        "From:0000:7C22  To:",  // the handler's address is the video firmware's
        "  [I/O]    IN         $0060 KBC_DATA           -> $",
        "  [I/O]    OUT        $0043 PIT_CTRL           <- $B6",
        "  [TIMER]  CONTROL    CH2 SPEAKER  $B6  Mode:3 SQUARE WAVE  Access:LSB+MSB",
        "  [I/O]    OUT        $0042 PIT_CNT2           <- $34",
        "  [TIMER]  COUNTER    CH2 SPEAKER  Write:$34  LSB, MSB pending",
        "  [I/O]    OUT        $0042 PIT_CNT2           <- $12",
        "  [TIMER]  COUNTER    CH2 SPEAKER  Write:$12  Reload:$1234  Mode:3  256.05 Hz",
        "  [I/O]    OUT        $0070 CMOS_INDEX         <- $00",
        "  [SYSTEM] RTC READ   $00 SECONDS      -> $",  // the clock reads the host's time
        "  [I/O]    IN         $0071 CMOS_DATA          -> $",
    };
    const std::vector<std::string> texts = Texts(all);
    ASSERT_EQ(texts.size(), expected.size()) << all.dump(1);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(texts[i].substr(0, expected[i].size()), expected[i]) << all.dump(1);
    ASSERT_EQ(all["sequences"].size(), expected.size());

    // A text filter and a type filter pick their lines out of the same records.
    json kbc = p.Call("get_trace_log", {{"start", 0}, {"count", 1000}, {"contains", "KBC_DATA"}});
    ASSERT_EQ(kbc.value("count", 0), 1) << kbc;
    EXPECT_EQ(kbc["sequences"][0], all["sequences"][2]);
    json timer = p.Call("get_trace_log", {{"start", 0}, {"count", 1000}, {"types", {"timer"}}});
    EXPECT_EQ(Texts(timer), (std::vector<std::string>{expected[4], expected[6], texts[8]})) << timer.dump(1);

    // Reading on from next_sequence, a few at a time, gives the whole list once.
    std::vector<std::string> pieces;
    int64_t next = all["sequences"][0].get<int64_t>();
    for (int round = 0; round < 20; ++round) {
        json part = p.Call("get_trace_log", {{"start", next}, {"count", 3}, {"pc_range", "7C00-7DFF"}});
        if (part.value("count", 0) == 0) break;
        for (const std::string& s : Texts(part)) pieces.push_back(s);
        ASSERT_GT(part["next_sequence"].get<int64_t>(), next);
        next = part["next_sequence"].get<int64_t>();
    }
    EXPECT_EQ(pieces, texts);
}

TEST(TraceStdio, InstructionLinesReadAsTheDisassemblerWritesThem) {
    ASSERT_TRUE(std::filesystem::exists(kDbgtestMap)) << "the guest's map is missing: " << kDbgtestMap;
    TraceProgram p;
    ASSERT_TRUE(p.Start());
    ASSERT_EQ(p.Call("debug_reset", {{"boot", "floppy1"}, {"stop_at_start", true}}).value("success", false), true);
    ASSERT_EQ(p.Call("symbols", {{"action", "load"}, {"file_path", kDbgtestMap}}).value("success", false), true);
    ASSERT_TRUE(p.RunTo("console_out"));
    json set = p.Call("set_trace_log", {{"enabled", true}, {"filters", {"cpu.instructions"}}});
    ASSERT_FALSE(set.contains("error")) << set;
    ASSERT_TRUE(p.RunTo("key_read"));

    // From the boot sector's own code only: the firmware's video handler runs in between.
    const json compact =
        p.Call("get_trace_log", {{"start", 0}, {"count", 1000}, {"pc_range", "7C00-7DFF"}, {"compact", true}});
    ASSERT_FALSE(compact.contains("error")) << compact;
    const std::string at = p.SymbolAddress("console_out");
    ASSERT_FALSE(at.empty());
    const unsigned start = unsigned(std::stoul(at.substr(at.size() > 4 ? at.size() - 4 : 0), nullptr, 16));
    auto line = [start](unsigned offset, const std::string& instruction) {
        char address[16];
        std::snprintf(address, sizeof(address), "0000:%04X", start + offset);
        return std::string(address) + "      " + instruction + std::string(40 - instruction.size(), ' ') + " ";
    };
    const std::vector<std::string> expected = {
        line(0, "MOV AL,0x4B"),   line(2, "OUT 0xE9,AL"), line(4, "MOV AX,0x0E41"),
        line(7, "MOV BX,0x0007"), line(10, "INT 0x10"),
    };
    EXPECT_EQ(Texts(compact), expected) << compact.dump(1);

    // The full line carries the same instruction text between the flags and the bytes.
    const json full = p.Call("get_trace_log", {{"start", 0}, {"count", 1}, {"pc_range", "7C00-7DFF"}});
    ASSERT_EQ(full.value("count", 0), 1) << full;
    const std::string first = full["lines"][0].get<std::string>();
    EXPECT_NE(first.find("  MOV AL,0x4B" + std::string(29, ' ') + " B0 4B E6 E9 "), std::string::npos) << first;
}

}  // namespace
