/*
 * Drives the one global trace logger through its control functions and checks what ends up in the
 * ring, the settings, the notifications and the recording files. A typical test calls StartIo,
 * adds records with PushIn, lets update, clear or stop move them on, and then compares counts or
 * exact text. The logger and config_debug outlive each test, so the fixture brings both to a known
 * state before and after. Recordings go to the scratch directory, where tests read them back after
 * a stop.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../front/front_fixture.h"
#include "front/config.h"
#include "gui/gui.h"
#include "debug/debug_trace_logger.h"
#include "trace/trace_format.h"

namespace {

class TraceControl : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        // The stop comes before the settings are replaced, so a trace left running is not given
        // new settings halfway; configure, for one, is refused while tracing.
        gui_debug_trace_logger_stop(false);
        config_debug = ConfigDebug();
        // These two settings together send recordings to the scratch directory; the file name test
        // checks this through the parent path.
        config_debug.TraceDiskDirOption = 2;
        config_debug.TraceDiskPath = dir_;
        TraceLogger& t = gui_debug_trace_logger();
        t.SetCapture(false);
        // The ring is emptied by hand. The running total records_total is not reset here, so a
        // test that looks at event numbers must work them out from it, as SaveLogReportsAFullDisk
        // does.
        t.write_index = 0;
        t.count = 0;
        t.records_written = 0;
    }
    void TearDown() override {
        // Tracing ends before the base class tears down, so no recording is still running in the
        // scratch directory by then.
        gui_debug_trace_logger_stop(false);
        gui_debug_trace_logger().SetCapture(false);
        config_debug = ConfigDebug();
        ScratchTest::TearDown();
    }

    // Starts tracing I/O and switches capture on as the debugger's frame does.
    void StartIo() {
        // The mask has one bit per category, so only I/O is asked for. An ASSERT in a helper
        // returns from the helper alone: the calling test goes on after a failed start.
        ASSERT_TRUE(gui_debug_trace_logger_start(1u << uint32_t(TraceCategory::Io), true));
        gui_debug_trace_logger().SetCapture(true);
    }

    // Pushes one IN record from `port` with `value` at machine time `time`.
    static void PushIn(uint16_t port, uint8_t value, uint64_t time) {
        // The record is filled in place in the ring and counts as soon as NewRecord hands it out.
        // The port takes payload bytes 12 and 13; memcpy writes it there without casting the byte
        // pointer.
        TraceRecord* r = gui_debug_trace_logger().NewRecord(TraceCategory::Io, 0);
        ASSERT_NE(r, nullptr);
        r->time = time;
        r->payload[0] = value;
        std::memcpy(r->payload + 12, &port, 2);
        r->payload[14] = 1;
    }

    // getline drops the newline, so a last line with or without one gives the same result. A test
    // that cares about the final newline has to look at the whole text, as
    // SizeLimitEndsOnAWholeLine does.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> out;
        std::stringstream in(text);
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }

    // Takes every entry in the scratch directory, not just recordings. The sort is needed because
    // directory_iterator gives no fixed order.
    std::vector<std::string> TraceFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(TraceControl, CapacityLabelsTellTheRingsRealSize) {
    // The megabytes are the records times 96 bytes.
    static_assert(sizeof(TraceRecord) == 96);
    // Megabytes here are decimal: 100,000 records times 96 bytes are 9,600,000 bytes, shown as 9.6
    // MB.
    const char* labels[] = {"100K (9.6 MB)", "500K (48 MB)", "1M (96 MB)", "2M (192 MB)", "5M (480 MB)"};
    const uint32_t records[] = {100000, 500000, 1000000, 2000000, 5000000};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(gui_debug_trace_logger_capacity_label(i), labels[i]);
        EXPECT_EQ(gui_debug_trace_logger_capacity_records(i), records[i]);
    }
}

TEST_F(TraceControl, ConfigureRefusesOutOfRangeAndKeepsEntriesOnSameCapacity) {
    // Each call puts a single argument out of range. The second is an index into the five
    // capacities, so 5 is one past the end. The two checks below show that a refused call leaves
    // the stored settings alone.
    EXPECT_FALSE(gui_debug_trace_logger_configure(0, 5, 0, ""));
    EXPECT_FALSE(gui_debug_trace_logger_configure(0, 0, 7, ""));
    EXPECT_FALSE(gui_debug_trace_logger_configure(2, 0, 0, ""));
    EXPECT_EQ(config_debug.TraceCapacity, 0);
    EXPECT_EQ(config_debug.TraceDiskSize, 2);

    ASSERT_TRUE(gui_debug_trace_logger_configure(0, 0, 2, ""));
    StartIo();
    PushIn(0x60, 0x1C, 10);
    PushIn(0x60, 0x1D, 20);
    // Refused while tracing, nothing changes.
    EXPECT_FALSE(gui_debug_trace_logger_configure(0, 1, 2, ""));
    ASSERT_TRUE(gui_debug_trace_logger_stop(false));
    // Index 0 is the capacity already in use, so the two records stay. Index 1 changes the ring to
    // 500,000 records, and that empties it.
    EXPECT_TRUE(gui_debug_trace_logger_configure(0, 0, 2, ""));
    EXPECT_EQ(gui_debug_trace_logger().count, 2u);
    EXPECT_TRUE(gui_debug_trace_logger_configure(0, 1, 2, ""));
    EXPECT_EQ(gui_debug_trace_logger().capacity, 500000u);
    EXPECT_EQ(gui_debug_trace_logger().count, 0u);
}

TEST_F(TraceControl, EnabledMaskAndTheCpuEventRule) {
    config_debug.TraceCpuEnabled = false;
    config_debug.TraceCpu = false;
    // Starting with nothing enabled traces the processor: instructions and events.
    ASSERT_TRUE(gui_debug_trace_logger_start(0, false));
    EXPECT_EQ(gui_debug_trace_logger_enabled_mask(), 3u);
    EXPECT_EQ(config_debug.TraceCpuInterruptEvents, 987);

    // Bit 1 of the mask stands for TraceCpuInterruptEvents being nonzero. A mask of 1 leaves that
    // bit clear, so the field is set to 0 and whatever value it had is lost.
    gui_debug_trace_logger_set_enabled_mask(1);
    EXPECT_EQ(config_debug.TraceCpuInterruptEvents, 0);
    EXPECT_EQ(gui_debug_trace_logger_enabled_mask(), 1u);
    config_debug.TraceCpuInterruptEvents = 5;
    // The shift binds tighter than the or, so this is 2 + 8192: processor events and category 13,
    // which switches TraceIde on. The field already holds 5, and enabling the bit again must not
    // overwrite it.
    gui_debug_trace_logger_set_enabled_mask(2 | 1u << 13);
    EXPECT_EQ(config_debug.TraceCpuInterruptEvents, 5);  // only a zero mask comes back as 987
    EXPECT_EQ(gui_debug_trace_logger_enabled_mask(), 2u | 1u << 13);
    EXPECT_TRUE(config_debug.TraceIde);

    // Carries the settings into the logger's own masks. Category 13 ends up with its five low bits
    // set (31) and category 22 with all bits. Categories 0 and 22 have no kind mask to hand out,
    // so callers must expect null.
    gui_debug_trace_logger_apply_settings();
    EXPECT_EQ(gui_debug_trace_logger().kind_masks[13], 31u);
    EXPECT_EQ(gui_debug_trace_logger().kind_masks[22], 0xFFFFFFFFu);
    EXPECT_EQ(gui_debug_trace_logger_kind_mask(0), nullptr);
    EXPECT_EQ(gui_debug_trace_logger_kind_mask(22), nullptr);
}

TEST_F(TraceControl, ResetPowerAndMediaMarks) {
    StartIo();
    PushIn(0x60, 0x1C, 10);
    gui_debug_trace_logger_push_marker("reset");
    gui_debug_trace_logger_push_marker("power");  // no machine: it is off, so this mark reads "Power on"
    gui_debug_trace_logger_push_marker("media_change");
    TraceLogger& t = gui_debug_trace_logger();
    ASSERT_EQ(t.count, 4u);
    char line[kTraceLineSize];
    const char* expected[] = {"  [MARK]   RESET      Machine reset", "  [MARK]   POWER      Power on",
                              "  [MARK]   MEDIA      Media changed"};
    for (int i = 0; i < 3; ++i) {
        // Entry 0 is the IN record, so the marks are entries 1 to 3. Default options leave out the
        // counter and time columns, which is why the expected text starts at the category.
        gui_debug_trace_logger_format_record(t.GetEntry(uint32_t(i + 1)), TraceLineOptions{}, line);
        EXPECT_STREQ(line, expected[i]);
    }
    // Under the default settings a reset is only marked and the trace runs on; the next test turns
    // TraceKeepAcrossResets off to get the other outcome.
    EXPECT_TRUE(gui_debug_trace_logger_is_tracing());
    EXPECT_STREQ(gui_debug_trace_logger_stop_reason(), "");
}

TEST_F(TraceControl, WithoutKeepAcrossResetsAResetStopsAndEmpties) {
    config_debug.TraceKeepAcrossResets = false;
    StartIo();
    PushIn(0x60, 0x1C, 10);
    gui_debug_trace_logger_push_marker("reset");
    EXPECT_FALSE(gui_debug_trace_logger_is_tracing());
    EXPECT_STREQ(gui_debug_trace_logger_stop_reason(), "reset");
    // The count of 0 covers the reset mark too: neither it nor the earlier IN record is left in
    // the ring.
    EXPECT_EQ(gui_debug_trace_logger().count, 0u);
    EXPECT_EQ(gui_debug_trace_logger().active_categories, 0u);
    // A new start forgets the reason.
    StartIo();
    EXPECT_STREQ(gui_debug_trace_logger_stop_reason(), "");
}

TEST_F(TraceControl, AStoppedTraceSurvivesResetsPowerAndMedia) {
    for (bool keep : {true, false}) {
        config_debug.TraceKeepAcrossResets = keep;
        StartIo();
        PushIn(0x60, 0x1C, 10);
        PushIn(0x60, 0x1D, 20);
        const uint32_t held = gui_debug_trace_logger().count;
        ASSERT_TRUE(gui_debug_trace_logger_stop(false));
        // After a stop the marks do nothing: none is added, none empties the ring even with keep
        // false, and none becomes the stop reason.
        for (const char* reason : {"reset", "power", "media_change"}) gui_debug_trace_logger_push_marker(reason);
        EXPECT_EQ(gui_debug_trace_logger().count, held) << "keep " << keep;
        EXPECT_STREQ(gui_debug_trace_logger_stop_reason(), "");
        // Empties the ring so that this round's records are not carried into the next value of
        // keep.
        gui_debug_trace_logger_clear();
    }
}

TEST_F(TraceControl, AMalformedFilterSwitchesEveryFilterOff) {
    // The first two filters are well formed; only the port suffix q is bad. All three lists must
    // still come out empty, so a half-applied set of filters never hides records.
    config_debug.TraceFilterCode = "1000-1FFF";
    config_debug.TraceFilterInterrupts = "21";
    config_debug.TraceFilterPorts = "60:q";
    EXPECT_FALSE(gui_debug_trace_logger_apply_filters());
    EXPECT_TRUE(gui_debug_trace_logger_filter_invalid());
    const TraceLogger& t = gui_debug_trace_logger();
    EXPECT_EQ(t.code_include_count, 0);
    EXPECT_EQ(t.port_include_count, 0);
    EXPECT_EQ(t.interrupt_condition_count, 0);
    // 0x5000 lies outside 1000-1FFF and 0x10 is not 21, so both pass only because an empty include
    // list lets everything through. The same two values are refused below once the port text is
    // valid.
    EXPECT_TRUE(t.PassesAddressFilter(0x5000));
    EXPECT_TRUE(t.PassesInterruptFilter(0x10, 0));
    // The texts stay as typed.
    EXPECT_EQ(config_debug.TraceFilterPorts, "60:q");

    config_debug.TraceFilterPorts = "60:r";
    EXPECT_TRUE(gui_debug_trace_logger_apply_filters());
    EXPECT_FALSE(t.PassesAddressFilter(0x5000));
    EXPECT_FALSE(t.PassesInterruptFilter(0x10, 0));
}

TEST_F(TraceControl, RecordingFileNamesLinesAndCounters) {
    config_debug.TraceOutput = 1;
    config_debug.TraceCounter = true;
    config_debug.TraceCycles = true;
    StartIo();
    ASSERT_TRUE(gui_debug_trace_logger_is_recording());
    const std::string first_path = gui_debug_trace_logger_recording_path();
    EXPECT_EQ(std::filesystem::path(first_path).parent_path().string(), dir_);
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with this prefix.
    EXPECT_EQ(std::filesystem::path(first_path).filename().string().rfind("Korvane - Trace - ", 0), 0u);

    std::vector<std::string> expected;
    // Uses the options in force, so the expected text gets the cycle column switched on above. The
    // loop then supplies the link to the previous record by hand: none for the first, then 100,
    // 110 and so on.
    TraceLineOptions o = gui_debug_trace_logger_current_options();
    for (int i = 0; i < 5; ++i) {
        PushIn(0x60, uint8_t(i), 100 + 10 * uint64_t(i));
        char text[kTraceLineSize];
        o.has_previous = i > 0;
        gui_debug_trace_logger_format_record(gui_debug_trace_logger().GetEntry(uint32_t(i)), o, text);
        o.previous_time = 100 + 10 * uint64_t(i);
        char counter[16];
        std::snprintf(counter, sizeof(counter), "%06d ", i);
        expected.push_back(std::string(counter) + text);
    }
    gui_debug_trace_logger_update();
    // Clear writes what is pending first; the counter then runs on and the
    // records pushed after the clear are not skipped.
    gui_debug_trace_logger_clear();
    PushIn(0x61, 0x20, 500);
    char text[kTraceLineSize];
    o.has_previous = false;
    gui_debug_trace_logger_format_record(gui_debug_trace_logger().GetEntry(0), o, text);
    expected.push_back(std::string("000005 ") + text);
    ASSERT_TRUE(gui_debug_trace_logger_stop(false));

    const std::string body = ReadWhole(first_path);
    EXPECT_EQ(body.find('\r'), std::string::npos);
    EXPECT_EQ(Lines(body), expected);
    // Offset 7 skips the six-digit counter and its space. The 28 characters are the time, 13 wide
    // with its @ sign, and then 15 blanks, as the first line has no earlier record.
    EXPECT_EQ(expected[0].substr(7, 28), "@000000000100               ");

    // A second recording in the same second gets " (2)".
    StartIo();
    const std::string second = gui_debug_trace_logger_recording_path();
    ASSERT_TRUE(gui_debug_trace_logger_stop(false));
    const std::string first_stem = std::filesystem::path(first_path).stem().string();
    const std::string second_stem = std::filesystem::path(second).stem().string();
    // Unless the clock moved on to the next second in between, the name is the first one's with " (2)".
    if (second_stem.compare(0, first_stem.size(), first_stem) == 0) {
        EXPECT_EQ(second_stem, first_stem + " (2)");
    }
    EXPECT_EQ(TraceFiles().size(), 2u);
}

// The recording takes a name by creating the file: a link left at the name
// (even one to nothing yet) is not followed and a user's file there is not
// truncated; the recording moves on to the next free name.
TEST_F(TraceControl, RecordingNeverOpensWhatIsAlreadyAtItsName) {
    config_debug.TraceOutput = 1;
    // This file is deliberately absent: the links to it point at nothing, and opening one of them
    // for writing in the ordinary way would create it.
    const std::string victim = dir_ + "/victim.txt";
    const std::string kept = dir_ + "/kept.txt";
    WriteWhole(kept, "mine");
    // The name carries the second the recording starts in: plant for this
    // second and the next few, so a tick in between changes nothing.
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 3; ++t) {
        std::tm local{};
        ASSERT_NE(localtime_r(&t, &local), nullptr);
        char stamp[64];
        ASSERT_GT(std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H%M%S", &local), 0u);
        const std::string stem = dir_ + "/Korvane - Trace - " + stamp;
        // For each second the plain name is a dangling link, (2) is a link to an existing file and
        // (3) is an ordinary file. The first free name is therefore (4).
        ASSERT_EQ(::symlink(victim.c_str(), (stem + ".txt").c_str()), 0);
        ASSERT_EQ(::symlink(kept.c_str(), (stem + " (2).txt").c_str()), 0);
        WriteWhole(stem + " (3).txt", "also mine");
    }
    StartIo();
    ASSERT_TRUE(gui_debug_trace_logger_is_recording());
    const std::string path = gui_debug_trace_logger_recording_path();
    PushIn(0x60, 1, 100);
    ASSERT_TRUE(gui_debug_trace_logger_stop(false));
    EXPECT_EQ(path.substr(path.size() - 8), " (4).txt") << path;
    // is_symlink looks at the name itself, while exists follows links. The first shows that the
    // recording is a file of its own, the second that nothing was created through the dangling
    // links.
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_FALSE(std::filesystem::exists(victim));
    EXPECT_EQ(ReadWhole(kept), "mine");
    for (const std::string& name : TraceFiles()) {
        if (name.find(" (3).txt") != std::string::npos) {
            EXPECT_EQ(ReadWhole(dir_ + "/" + name), "also mine");
        }
    }
}

TEST_F(TraceControl, SizeLimitEndsOnAWholeLine) {
    config_debug.TraceOutput = 1;
    config_debug.TraceDiskSize = 0;  // 10 MB
    StartIo();
    const std::string path = gui_debug_trace_logger_recording_path();
    // 10 times 1024 times 1024, so the file limit counts binary megabytes, unlike the decimal ones
    // in the capacity labels.
    const uint64_t limit = 10485760;
    uint64_t time = 0;
    // Each frame pushes 100,000 records; the file passes 10 MB within a few frames.
    for (int frame = 0; frame < 40 && gui_debug_trace_logger_is_tracing(); ++frame) {
        for (int i = 0; i < 100000; ++i) PushIn(0x60, uint8_t(i), ++time);
        gui_debug_trace_logger_update();
    }
    EXPECT_FALSE(gui_debug_trace_logger_is_tracing());
    const uint64_t size = std::filesystem::file_size(path);
    EXPECT_LE(size, limit);
    const std::string body = ReadWhole(path);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), '\n');
    // The first line serves as the measure for the rest: together with the file size it must
    // exceed the limit, so less than one such line of room was left.
    const size_t line_length = body.find('\n') + 1;
    EXPECT_GT(size + line_length, limit);  // the next whole line would not have fitted
    bool warned = false;
    for (int i = 0; i < gui_notification_count(); ++i)
        if (std::string(gui_notification(i).message) == "Maximum file size reached") warned = true;
    EXPECT_TRUE(warned);
}

TEST_F(TraceControl, AnOverrunStopsWithTheLostCount) {
    config_debug.TraceOutput = 1;
    StartIo();
    TraceLogger& t = gui_debug_trace_logger();
    t.drain = nullptr;  // no slice ends here: the ring overruns between two frames
    // With nothing written between frames, the ring wraps and the last 1,234 pushes overwrite the
    // 1,234 oldest records. The next update finds them gone, ends the trace and gives that number
    // as lost.
    for (uint32_t i = 0; i < t.capacity + 1234; ++i) PushIn(0x60, 0, i);
    gui_debug_trace_logger_update();
    EXPECT_FALSE(gui_debug_trace_logger_is_tracing());
    EXPECT_EQ(gui_debug_trace_logger_lost(), 1234u);
    bool reported = false;
    for (int i = 0; i < gui_notification_count(); ++i)
        if (std::string(gui_notification(i).message) == "Staging buffer overflow") reported = true;
    EXPECT_TRUE(reported);
}

TEST_F(TraceControl, AHalfFullRingIsWrittenAtASliceEnd) {
    config_debug.TraceOutput = 1;
    StartIo();
    TraceLogger& t = gui_debug_trace_logger();
    // Three rings' worth in one frame, with slice ends every 1,000 records.
    const uint32_t total = t.capacity * 3;
    for (uint32_t i = 0; i < total; ++i) {
        PushIn(0x60, 0, i);
        // Fires after the 1,000th record, the 2,000th and so on. Without these calls two of the
        // three rings' worth would be overwritten before the update: with 100,000 records, 200,000
        // of 300,000.
        if (i % 1000 == 999) t.DrainIfDue();
    }
    gui_debug_trace_logger_update();
    EXPECT_TRUE(gui_debug_trace_logger_is_tracing());
    EXPECT_EQ(gui_debug_trace_logger_lost(), 0u);
    const std::string path = gui_debug_trace_logger_recording_path();
    // The trace is stopped before the file is read, so the tail is written too. An exact line
    // count then shows that nothing was dropped or written twice across the drains.
    ASSERT_TRUE(gui_debug_trace_logger_stop(false));
    std::ifstream in(path);
    uint64_t lines = 0;
    std::string line;
    while (std::getline(in, line)) ++lines;
    EXPECT_EQ(lines, total);
}

TEST_F(TraceControl, SaveLogReportsAFullDisk) {
    StartIo();
    for (int i = 0; i < 2000; ++i) PushIn(0x60, uint8_t(i), uint64_t(i));
    ASSERT_TRUE(gui_debug_trace_logger_stop(false));
    const std::string good = dir_ + "/saved.txt";
    ASSERT_TRUE(gui_debug_trace_logger_save_log(good.c_str()));
    const auto lines = Lines(ReadWhole(good));
    ASSERT_EQ(lines.size(), 2000u);
    // Lines are numbered by event: the running total counts every record this process pushed.
    const TraceLogger& t = gui_debug_trace_logger();
    char first[64];
    // Number of the oldest record still held. If 5,000 records were pushed before this test, the
    // total is 7,000 and the count 2,000, so the first line is 005000.
    std::snprintf(first, sizeof(first), "%06llu ", (unsigned long long)(t.records_total - t.count));
    EXPECT_EQ(lines[0], std::string(first) + "  [I/O]    IN         $0060 KBC_DATA           -> $00");

    const std::string full = dir_ + "/full.txt";
    {
        // The 2,000 lines need far more than 4,096 bytes, so the save fails while writing, not on
        // opening. The inner scope ends the limit before the next save, which must fail because
        // its directory does not exist.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(gui_debug_trace_logger_save_log(full.c_str()));
    }
    EXPECT_FALSE(gui_debug_trace_logger_save_log((dir_ + "/missing/x.txt").c_str()));
}

}  // namespace
