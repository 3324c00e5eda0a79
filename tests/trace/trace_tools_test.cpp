/*
 * Drives the trace logger through the set_trace_log and get_trace_log tools and checks their
 * answers, the stored settings and the lines read back. The process has one logger, so the fixture
 * resets its settings and empties its ring before each test and stops it afterwards. A test starts
 * a trace with a tool call, switches capture on by hand, then pushes records byte by byte or has
 * the emulated core write one, and reads them back by sequence number. Sequence numbers need not
 * start at zero, so tests that check them first take records_total as a base.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../mcp/tools_fixture.h"
#include "debug/debug_trace_logger.h"
#include "mcp/mcp_tools_trace.h"
#include "trace/trace_format.h"

using nlohmann::json;

namespace {

// Checks the filter parser alone, without a running trace. A name is either a group such as "pic"
// or a group and stream such as "pic.mask"; both set a bit per category and a mask of kinds within
// it.
TEST(TraceStreams, FiltersNameStreamsOrGroups) {
    struct Case {
        std::vector<std::string> filters;
        uint32_t categories;
        // Pairs of a category number and the mask of kinds expected for it.
        std::vector<std::pair<int, uint32_t>> kinds;
    };
    // The group "pic" sets category 3 with six kinds, 3Fh, while "pic.mask" sets kind 1 alone, 2h.
    // The group "cpu" spans categories 0 and 1. Category 0 keeps an empty kinds mask even when it
    // is requested, so its category bit is what shows the request.
    const Case cases[] = {
        {{"pic"}, 1u << 3, {{3, 0x3F}}},       {{"pic.mask", "io.reads"}, 1u << 2 | 1u << 3, {{2, 0x1}, {3, 0x2}}},
        {{"video.blt"}, 1u << 6, {{6, 0xC0}}},  // not video.blt_registers
        {{"cpu"}, 3u, {{0, 0}, {1, 0x7FF}}},   {{"cpu.instructions"}, 1u, {{0, 0}, {1, 0}}},
    };
    for (const Case& c : cases) {
        // Cleared for each row, because the parser adds to what is there: "pic.mask" and then
        // "io.reads" leave both 1 << 3 and 1 << 2 set.
        uint32_t categories = 0;
        uint32_t kinds[kTraceCategoryCount] = {};
        for (const std::string& f : c.filters) EXPECT_TRUE(mcp_parse_trace_filter(f, categories, kinds)) << f;
        EXPECT_EQ(categories, c.categories) << c.filters[0];
        for (auto [category, mask] : c.kinds) EXPECT_EQ(kinds[category], mask) << c.filters[0] << " " << category;
    }
    // A rejected name must leave the masks alone, which the check for zero after the five bad
    // names confirms. They cover a name too long, an empty stream, an unknown stream, an empty
    // filter and "mark", which the reading tool takes as a type but which is no filter.
    uint32_t categories = 0;
    uint32_t kinds[kTraceCategoryCount] = {};
    for (const char* nothing : {"pics", "cpu.", "pic.masks", "", "mark"})
        EXPECT_FALSE(mcp_parse_trace_filter(nothing, categories, kinds)) << nothing;
    EXPECT_EQ(categories, 0u);
    EXPECT_EQ(mcp_trace_stream_names().size(), 106u);
    // Answers for group names; a stream name gives 0.
    EXPECT_EQ(mcp_trace_group_categories("cpu"), 3u);
    EXPECT_EQ(mcp_trace_group_categories("cpu.irqs"), 0u);
}

// Each test begins with the same settings and an empty ring, whatever ran before it. Clearing the
// ring does not promise that records_total returns to zero.
class TraceTools : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        // These are indexes into lists of choices: capacity 0 is the 100K ring, 2 the 1M ring, and
        // output 0 is memory.
        config_debug.TraceCapacity = 0;
        config_debug.TraceOutput = 0;
        config_debug.TraceKeepAcrossResets = true;
        config_debug.TraceFilterCode.clear();
        config_debug.TraceFilterPorts.clear();
        config_debug.TraceFilterInterrupts.clear();
        // The ring is the process's: start each test on an empty one.
        gui_debug_trace_logger_clear();
    }
    void TearDown() override {
        // The trace is stopped and capture switched off before the base class tears down, so
        // neither carries over into the next test.
        gui_debug_trace_logger_stop(false);
        gui_debug_trace_logger().SetCapture(false);
        ToolsTest::TearDown();
    }

    // Starts an I/O trace over the tool and switches capture on as a debugger frame does.
    void StartIo(const char* memory_size = "100K") {
        // A failed ASSERT returns from this helper but does not end the test that called it.
        json answer = Call("set_trace_log", {{"enabled", true}, {"filters", {"io"}}, {"memory_size", memory_size}});
        ASSERT_EQ(answer["status"], "started") << answer.dump();
        gui_debug_trace_logger().SetCapture(true);
    }
    // Adds one I/O record of kind 0, a port read, with the value at payload offset 0 and the port
    // at 12. It needs a started trace with capture on.
    static void Push(uint16_t port, uint8_t value, uint64_t time, uint32_t pc) {
        // NewRecord does not hold back a category that was not requested: a later test pushes an
        // I/O record while "pic" is the only filter, and it is counted.
        TraceRecord* r = gui_debug_trace_logger().NewRecord(TraceCategory::Io, 0);
        ASSERT_NE(r, nullptr);
        r->time = time;
        r->pc = pc;
        r->payload[0] = value;
        std::memcpy(r->payload + 12, &port, 2);
        r->payload[14] = 1;
    }
    static void PushMark(uint64_t time) {
        // A mark is recorded and readable even when the trace was started for "io" alone.
        TraceRecord* r = gui_debug_trace_logger().NewRecord(TraceCategory::Mark, 8);
        ASSERT_NE(r, nullptr);
        r->time = time;
    }
};

TEST_F(TraceTools, StartAnswersWithTheStreamsRecorded) {
    // Without filters the tool picks the four cpu streams, and starting also turns on the Debug
    // setting.
    json answer = Call("set_trace_log", {{"enabled", true}});
    EXPECT_EQ(answer["status"], "started");
    EXPECT_EQ(answer["output"], "memory");
    EXPECT_EQ(answer["memory_size"], "100K");
    EXPECT_EQ(answer["filters"], json({"cpu.instructions", "cpu.irqs", "cpu.exceptions", "cpu.modes"}));
    EXPECT_FALSE(answer.contains("vblank_watch_address"));
    EXPECT_TRUE(config_debug.Debug);
    EXPECT_TRUE(config_debug.TraceLogger);

    answer = Call("set_trace_log", {{"enabled", true},
                                    {"filters", {"pic.mask", "io.reads", "video.missed_vblank"}},
                                    {"vblank_watch_address", "0x4F0"},
                                    {"vblank_watch_operation", "read_write"}});
    // The answer lists streams in the logger's own order, not in the order asked for: "io.reads"
    // comes before "pic.mask".
    EXPECT_EQ(answer["filters"], json({"io.reads", "pic.mask", "video.missed_vblank"}));
    EXPECT_EQ(answer["vblank_watch_address"], "000004F0");
    EXPECT_EQ(answer["vblank_watch_operation"], "read_write");
    // The three streams lie in categories 2, 3 and 6, and one stream is enough to request its
    // category.
    EXPECT_EQ(gui_debug_trace_logger().requested_categories, 1u << 2 | 1u << 3 | 1u << 6);

    answer = Call("set_trace_log", {{"enabled", true}, {"filters", {"pics"}}});
    EXPECT_EQ(answer["error"], "Unknown trace filter: pics, use a group or one of streams");
    EXPECT_EQ(answer["streams"].size(), 106u);
    EXPECT_EQ(answer["streams"][0], "cpu.instructions");
    EXPECT_EQ(answer["streams"][105], "net.reads");

    // Each row spoils one argument and names the error expected for it.
    for (auto [key, value, error] : {std::tuple{"output", "tape", "Invalid trace output"},
                                     std::tuple{"memory_size", "3M", "Invalid trace memory size"},
                                     std::tuple{"disk_size", "2GB", "Invalid trace disk size"},
                                     std::tuple{"vblank_watch_address", "xyz", "Invalid vblank watch address"},
                                     std::tuple{"vblank_watch_operation", "exec", "Invalid vblank watch operation"}}) {
        // Straight to the handler: the schema's enums would refuse some of these first.
        json result;
        uint32_t kinds[kTraceCategoryCount] = {};
        std::string args[5];
        const char* keys[5] = {"output", "memory_size", "disk_size", "vblank_watch_address", "vblank_watch_operation"};
        // Puts the bad value in the slot of its key and leaves the other four empty, so the error
        // can come from that argument alone.
        for (int i = 0; i < 5; ++i)
            if (std::string(keys[i]) == key) args[i] = value;
        McpToolContext context;
        context.SetTraceLog(result, true, 4, args[0], args[1], args[2], "", kinds, args[3], args[4]);
        EXPECT_EQ(result["error"], error) << key;
    }
}

TEST_F(TraceTools, ReadingBySequence) {
    StartIo();
    // Taken after the start and before the first push, so record i has the sequence number base +
    // i.
    const uint64_t base = gui_debug_trace_logger().records_total;
    // Times run from 1000 to 2490 in steps of 10 and addresses rise by 10h; the checks below
    // depend on both.
    for (int i = 0; i < 150; ++i) Push(0x60, uint8_t(i), 1000 + 10 * uint64_t(i), 0x1000 + uint32_t(i) * 0x10);

    // Without a start the tool returns the newest 100 records. Of 150 that is base + 50 to base +
    // 149, and next_sequence is one past the last.
    json all = Call("get_trace_log");
    EXPECT_EQ(all["count"], 100);
    EXPECT_EQ(all["overrun"], false);
    EXPECT_FALSE(all.contains("scanned"));
    EXPECT_FALSE(all.contains("sequences"));
    EXPECT_EQ(all["start"], base + 50);
    EXPECT_EQ(all["next_sequence"], base + 150);
    // Record 50 has time 1000 + 10 * 50 = 1500, is 10 after its predecessor and has the value 50,
    // which is 32h.
    EXPECT_EQ(all["lines"][0].get<std::string>(),
              "@000000001500 +10" + std::string(13, ' ') + "[I/O]    IN         $0060 KBC_DATA           -> $32");

    // Going on from next_sequence gives only what is new.
    json none = Call("get_trace_log", {{"start", all["next_sequence"]}});
    EXPECT_EQ(none["count"], 0);
    EXPECT_EQ(none["lines"], json::array());
    EXPECT_FALSE(none.contains("overwritten"));
    PushMark(5000);
    json one = Call("get_trace_log", {{"start", all["next_sequence"]}});
    ASSERT_EQ(one["count"], 1);
    // The delta reaches back to the last port read: 5000 - 2490 = 2510. It is taken from the
    // record before it in the ring, though that one is not part of this answer.
    EXPECT_EQ(one["lines"][0], "@000000005000 +2510" + std::string(11, ' ') + "[MARK]   MEDIA      Media changed");

    // The oldest record has no delta: fifteen blanks.
    json first = Call("get_trace_log", {{"start", 0}, {"count", 2}});
    // Sequence 0 may be older than the ring's first record. The read then begins at the oldest one
    // kept and reports the gap as an overrun; with a base of 0 there is no gap.
    EXPECT_EQ(first["overrun"], base > 0);
    EXPECT_EQ(first["start"], base);
    EXPECT_EQ(first["lines"][0].get<std::string>().substr(0, 28), "@000000001000               ");

    json io = Call("get_trace_log", {{"start", base}, {"count", 1000}, {"types", {"mark"}}});
    EXPECT_EQ(io["count"], 1);
    // A filtered read also tells how many records it looked at, 150 reads and one mark, and gives
    // the sequence number of each match, since matches need not be adjacent.
    EXPECT_EQ(io["scanned"], 151);
    EXPECT_EQ(io["sequences"], json({base + 150}));

    json ranged = Call("get_trace_log", {{"start", base}, {"pc_range", "1000-101F"}, {"contains", "KBC"}});
    // Addresses 1000h and 1010h lie in the range and 1020h does not. "KBC" is matched against the
    // formatted text, where the port's name stands.
    EXPECT_EQ(ranged["count"], 2);
    EXPECT_EQ(ranged["sequences"], json({base, base + 1}));

    // Reading filters by group, so a stream name that set_trace_log accepts is unknown here.
    EXPECT_EQ(Call("get_trace_log", {{"types", {"cpu.irqs"}}})["error"], "Unknown trace type: cpu.irqs");
}

TEST_F(TraceTools, AFilteredReadScansAtMostHalfAMillionRecords) {
    // The 1M ring has room for all 600001 records, so none is lost before the reads.
    StartIo("1M");
    TraceLogger& t = gui_debug_trace_logger();
    const uint64_t base = t.records_total;
    for (uint32_t i = 0; i < 600000; ++i) Push(0x60, 0, i, 0);
    PushMark(600000);
    json answer = Call("get_trace_log", {{"start", base}, {"types", {"mark"}}});
    EXPECT_EQ(answer["count"], 0);
    // The first read gives up after 500000 records without a match. next_sequence still moves on,
    // so a caller must go on from there and not take a count of 0 for the end; the second read
    // finds the mark among the remaining 100001.
    EXPECT_EQ(answer["scanned"], 500000);
    EXPECT_EQ(answer["next_sequence"], base + 500000);
    answer = Call("get_trace_log", {{"start", answer["next_sequence"]}, {"types", {"mark"}}});
    EXPECT_EQ(answer["count"], 1);
    EXPECT_EQ(answer["sequences"], json({base + 600000}));
}

TEST_F(TraceTools, RestartOnlyForANewSizeOrOutput) {
    StartIo();
    Push(0x60, 1, 10, 0);
    Push(0x60, 2, 20, 0);
    // Same size: only the streams change, the entries stay.
    json answer = Call("set_trace_log", {{"enabled", true}, {"filters", {"pic"}}, {"memory_size", "100K"}});
    EXPECT_EQ(answer["total_entries"], 2);
    // A new size restarts on a new ring.
    answer = Call("set_trace_log", {{"enabled", true}, {"filters", {"pic"}}, {"memory_size", "1M"}});
    EXPECT_EQ(answer["total_entries"], 0);
    // 1M means one million records, not 1 << 20.
    EXPECT_EQ(gui_debug_trace_logger().capacity, 1000000u);
    EXPECT_EQ(config_debug.TraceCapacity, 2);

    // Capture is switched on again by hand after the restart, before the next push.
    gui_debug_trace_logger().SetCapture(true);
    Push(0x60, 3, 30, 0);
    answer = Call("set_trace_log", {{"enabled", false}});
    EXPECT_EQ(answer, json({{"status", "stopped"}, {"total_entries", 1}}));  // stopped first, so no DEBUG OFF mark
    // Reading a stopped trace still gives an answer, and stopping it a second time gives the same
    // status as the first.
    EXPECT_EQ(Call("get_trace_log")["enabled"], false);
    EXPECT_EQ(Call("set_trace_log", {{"enabled", false}})["status"], "stopped");
}

TEST_F(TraceTools, CaptureFiltersAndKeepAcrossResets) {
    json answer = Call(
        "set_trace_log",
        {{"enabled", true}, {"filters", {"io"}}, {"code", "F0000-FFFFF"}, {"ports", "60:r"}, {"interrupts", "21:3D"}});
    ASSERT_EQ(answer["status"], "started");
    EXPECT_EQ(config_debug.TraceFilterPorts, "60:r");
    // A malformed ports filter leaves all three stored filters as they were.
    answer = Call("set_trace_log", {{"enabled", true}, {"code", "1000"}, {"ports", "60:x"}});
    EXPECT_EQ(answer["error"],
              "Invalid code, ports or interrupts filter: up to 4 hex ranges or ! ranges, ports with :r or :w, up to 8 "
              "vectors with :AH or :AX");
    EXPECT_EQ(config_debug.TraceFilterCode, "F0000-FFFFF");
    EXPECT_EQ(config_debug.TraceFilterPorts, "60:r");
    EXPECT_EQ(config_debug.TraceFilterInterrupts, "21:3D");
    // Giving one replaces all three.
    answer = Call("set_trace_log", {{"enabled", true}, {"code", "F0000-FFFFF"}});
    // The call gave code alone, so the ports filter was emptied. That is why port 64h passes
    // below, although "60:r" did not name it, while 7C00h is outside the new code range.
    EXPECT_EQ(config_debug.TraceFilterPorts, "");
    EXPECT_TRUE(gui_debug_trace_logger().PassesPortFilter(0x64, 1));
    EXPECT_FALSE(gui_debug_trace_logger().PassesAddressFilter(0x7C00));

    // Without keep_across_resets a reset stops the trace and says why.
    gui_debug_trace_logger().SetCapture(true);
    Push(0x60, 1, 10, 0);
    answer = Call("set_trace_log", {{"enabled", true}, {"keep_across_resets", false}});
    EXPECT_FALSE(config_debug.TraceKeepAcrossResets);
    // The reset ends the trace and empties the ring, so the record pushed above is gone from
    // total_entries.
    emu_reset();
    answer = Call("get_trace_log");
    EXPECT_EQ(answer["enabled"], false);
    EXPECT_EQ(answer["stopped_by"], "reset");
    EXPECT_EQ(answer["total_entries"], 0);
    // Starting again removes the reason for the earlier stop.
    answer = Call("set_trace_log", {{"enabled", true}});
    EXPECT_FALSE(Call("get_trace_log").contains("stopped_by"));
}

TEST_F(TraceTools, ADebuggerPortWriteReadsAsOne) {
    StartIo();
    // Writes through the core instead of Push, so the record and its DEBUGGER note come from the
    // emulator's own port path.
    emu_core->WritePort(0x80, 0x12, 8);
    json answer = Call("get_trace_log", {{"types", {"io"}}, {"compact", true}});
    ASSERT_EQ(answer["count"], 1) << answer.dump();
    // The first 28 characters are the "@" with twelve digits and the fifteen characters of the
    // delta.
    EXPECT_EQ(answer["lines"][0].get<std::string>().substr(28),
              "  [I/O]    OUT        $0080 POST_CODE          <- $12  DEBUGGER");
}

TEST_F(TraceTools, RecordingFileAndToolShowTheSameInstructionText) {
    // Leaves the cycle stamp as the one prefix of the file's lines, in the form the tool also
    // gives; with the counter or the time on, the two texts could not be equal.
    config_debug.TraceCounter = false;
    config_debug.TraceTime = false;
    config_debug.TraceCycles = true;
    json answer =
        Call("set_trace_log",
             {{"enabled", true}, {"filters", {"cpu.instructions"}}, {"output", "disk"}, {"output_path", Path("")}});
    ASSERT_EQ(answer["status"], "started") << answer.dump();
    gui_debug_trace_logger().SetCapture(true);
    const std::string path = gui_debug_trace_logger_recording_path();
    // Two instructions as the processor records them (fifteen bytes read from
    // CS:IP) and one whose bytes could not be read.
    auto push = [](uint16_t cs, uint16_t ip, std::vector<uint8_t> bytes, uint8_t count, uint64_t time) {
        // Lays out an instruction record: linear address at 0, EIP at 4, CS at 44, the number of
        // bytes read at 59 and the bytes from 60.
        TraceRecord* r = gui_debug_trace_logger().NewRecord(TraceCategory::Cpu, 0);
        ASSERT_NE(r, nullptr);
        r->time = time;
        // Real-mode address: 1000h << 4 plus 0100h is 10100h.
        const uint32_t linear = (uint32_t(cs) << 4) + ip, eip = ip;
        std::memcpy(r->payload, &linear, 4);
        std::memcpy(r->payload + 4, &eip, 4);
        std::memcpy(r->payload + 44, &cs, 2);
        bytes.resize(15, 0x90);
        std::memcpy(r->payload + 60, bytes.data(), 15);
        r->payload[59] = count;
    };
    push(0x1000, 0x0100, {0xB8, 0x34, 0x12}, 15, 500);
    // The jump is two bytes long and its offset FBh is -5, so the target is 0105h - 5 = 0100h.
    push(0x1000, 0x0103, {0xEB, 0xFB}, 15, 520);
    push(0x1000, 0x0105, {}, 0, 530);

    json tool = Call("get_trace_log", {{"start", 0}, {"types", {"cpu"}}, {"compact", true}});
    ASSERT_EQ(tool["count"], 3) << tool.dump(1);
    std::vector<std::string> lines;
    for (const json& line : tool["lines"]) lines.push_back(line.get<std::string>());
    // Pads the instruction to 40 columns and adds a blank. A text longer than 40 would make the
    // unsigned subtraction wrap.
    auto text = [](const std::string& instruction) {
        return instruction + std::string(40 - instruction.size(), ' ') + " ";
    };
    EXPECT_EQ(lines[0].substr(28), "1000:0100      " + text("MOV AX,0x1234"));
    EXPECT_EQ(lines[1].substr(28), "1000:0103      " + text("JMP 0x0100"));
    EXPECT_EQ(lines[2].substr(28), "1000:0105      " + text("???"));

    // The recording is stopped before the file is read, so that it is complete.
    ASSERT_TRUE(gui_debug_trace_logger_stop(false));
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::vector<std::string> written;
    // Picks out the lines of the pushed instructions by their address; other lines in the file are
    // passed over.
    for (std::string line; std::getline(in, line);)
        if (line.find("1000:01") != std::string::npos) written.push_back(line);
    EXPECT_EQ(written, lines);
}

}  // namespace
