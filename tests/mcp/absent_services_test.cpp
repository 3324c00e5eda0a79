// Tools whose service is missing (a machine without the ATAPI CD-ROM drive,
// a drive without a disc, no game session, no recording running) answer what
// their own rules give for that state, after the argument checks that come
// first.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tools_fixture.h"
#include "machine/machine_model.h"
#include "cpu/cpu.h"
#include "cpu/timing/cpu_timing.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

json Error(const std::string& text) { return json::object({{"error", text}}); }

TEST_F(ToolsTest, ToolsWithoutTheirServiceAnswerTheirOwnRefusal) {
    const std::string avi = Path("clip.avi");
    const std::string taken = Path("taken.avi");
    {
        std::ofstream keep(taken);
        keep << "mine";
    }
    struct Case {
        const char* tool;
        json args;
        json answer;
    } cases[] = {
        // The tray: no disc to eject, a closed tray closes again; index stays
        // refused first, and an insert looks at the (empty) playlist.
        {"cdrom_tray", {{"action", "eject"}}, Error("No CD in the drive")},
        {"cdrom_tray", {{"action", "close"}}, {{"success", true}, {"was_open", false}, {"disc", false}}},
        {"cdrom_tray", {{"action", "close"}, {"index", 0}}, Error("index goes with insert")},
        {"cdrom_tray", {{"action", "insert"}}, Error("insert needs index, a disc of the get_cdrom_status playlist")},
        {"cdrom_tray", {{"action", "insert"}, {"index", 0}}, Error("No disc 0 in the playlist")},
        // The CD-ROM tools: no disc; a bad lba is still refused before that.
        {"list_cdrom_tracks", json::object(), Error("No CD-ROM inserted")},
        {"read_cdrom_sector", {{"lba", 0}}, Error("No CD-ROM inserted")},
        {"read_cdrom_sector", {{"lba", 16}, {"mode", "raw"}}, Error("No CD-ROM inserted")},
        {"read_cdrom_sector", {{"lba", -1}}, Error("lba must be a non-negative integer")},
        // No game is open.
        {"get_game_info", json::object(), {{"open", false}}},
        // The recorder: its own checks in their order.
        {"stop_video_recording", json::object(), Error("Video recording is not active")},
        {"start_video_recording",
         {{"file_path", "clip.avi"}, {"scale", 99}},
         Error("file_path must be an absolute path")},
        {"start_video_recording", {{"scale", 21}, {"quality", "best"}}, Error("Invalid scale")},
        {"start_video_recording", {{"scale", -1}}, Error("Invalid scale")},
        {"start_video_recording", {{"aspect_ratio", "21:9"}}, Error("Invalid aspect ratio or quality")},
        {"start_video_recording", {{"quality", "best"}}, Error("Invalid aspect ratio or quality")},
        {"start_video_recording", {{"file_path", taken}}, Error("A file already exists at " + taken)},
        // A failure to start says why.
        {"start_video_recording",
         {{"file_path", Path("missing/clip.avi")}},
         Error("Failed to start video recording: the folder " + Path("missing") + " does not exist")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
        EXPECT_EQ(Call(c.tool, c.args), c.answer);
        EXPECT_EQ(last_is_error_, c.answer.contains("error"));
    }
    EXPECT_FALSE(std::filesystem::exists(avi));
    std::ifstream kept(taken);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "mine");  // the file in the way is left alone

    // Past the checks the recorder starts, keeps the settings it was given
    // and finishes the file at the stop.
    EXPECT_EQ(
        Call("start_video_recording",
             {{"file_path", avi}, {"scale", 3}, {"aspect_ratio", "4:3"}, {"quality", "lossless"}}),
        json({{"success", true}, {"file_path", avi}, {"scale", 3}, {"aspect_ratio", "4:3"}, {"quality", "lossless"}}));
    EXPECT_EQ(Call("start_video_recording", {{"file_path", Path("other.avi")}}),
              Error("Video recording is already active"));
    EXPECT_EQ(Call("stop_video_recording"), json({{"success", true}, {"file_path", avi}, {"frames", 0}}));
    EXPECT_TRUE(std::filesystem::exists(avi));
    EXPECT_FALSE(std::filesystem::exists(Path("other.avi")));
    // The options given stay for the next recording that names none.
    const std::string next = Path("next.avi");
    EXPECT_EQ(
        Call("start_video_recording", {{"file_path", next}}),
        json({{"success", true}, {"file_path", next}, {"scale", 3}, {"aspect_ratio", "4:3"}, {"quality", "lossless"}}));
    EXPECT_EQ(Call("stop_video_recording").value("success", false), true);

    json status = Call("get_cdrom_status");
    EXPECT_EQ(status["drive"]["fitted"], true);
    EXPECT_EQ(status["drive"]["disc"], false);
    EXPECT_EQ(status["drive"]["unit_attention"], "06/29/00");  // power-on, not yet reported
    EXPECT_EQ(status["media"], json::object({{"ready", false}}));
    EXPECT_EQ(status["audio"], json::object({{"state", "idle"}, {"cdda_muted", false}}));
    EXPECT_EQ(status["playlist"], json::object({{"discs", json::array()}, {"drive_empty", true}}));

    // While a medium loads the tray waits.
    emu_media_loading = 1;
    json answer;
    McpToolDispatcher::Execute(nullptr, answer, "cdrom_tray", {{"action", "eject"}});
    EXPECT_EQ(answer, Error("Another media load is in progress"));
    McpToolDispatcher::Execute(nullptr, answer, "cdrom_tray", {{"action", "close"}});
    EXPECT_EQ(answer, Error("Another media load is in progress"));
    McpToolDispatcher::Execute(nullptr, answer, "start_video_recording", json::object());
    EXPECT_EQ(answer, Error("Emulator is powered off"));
    emu_media_loading = 0;
    // The system status names no game either.
    EXPECT_TRUE(Call("get_system_status")["machine"]["game"].is_null());
}

TEST_F(ToolsTest, PlaylistDiscsAreListedAndAMissingDiscFailsItsLoad) {
    emu_cdrom_playlist = {"/cd/Disc 1.iso", "C:\\cd\\disc2.cue"};
    emu_media_module().cdrom_playlist_index = 1;
    EXPECT_EQ(Call("get_cdrom_status")["playlist"], json::parse(R"({"discs":[
      {"index":0,"name":"Disc 1.iso","file_path":"/cd/Disc 1.iso","current":false},
      {"index":1,"name":"disc2.cue","file_path":"C:\\cd\\disc2.cue","current":true}],
      "drive_empty":true})"));
    EXPECT_EQ(Call("cdrom_tray", {{"action", "insert"}, {"index", 2}}), Error("No disc 2 in the playlist"));
    // The insert starts its load; the answer follows the job.
    EXPECT_TRUE(Call("cdrom_tray", {{"action", "insert"}, {"index", 0}}).is_null());
    for (int i = 0; i < 2000 && emu_media_loading.load() == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    emu_media_job_finish();
    mcp_update();
    EXPECT_EQ(TakeAnswer(), Error("Failed to load media file"));
    EXPECT_TRUE(last_is_error_);
    EXPECT_EQ(emu_media_module().cdrom_playlist_index, 0);
    emu_cdrom_playlist.clear();
    emu_media_module().cdrom_playlist_index = -1;
}

// A machine configured without the drive: the tools say so.
TEST_F(ToolsTest, MachineWithoutTheDriveAnswersNotFitted) {
    emu_power_off();
    emu_core->machine_settings[kSetCdromDrive] = 0;
    ASSERT_TRUE(emu_power_on());
    EXPECT_EQ(Call("get_cdrom_status")["drive"],
              json::object({{"fitted", false}, {"state", "idle"}, {"position", "none"}}));
    EXPECT_EQ(Call("cdrom_tray", {{"action", "close"}}), Error("No CD-ROM drive is fitted"));
}

class PoweredOffTest : public ToolsTest {
protected:
    PoweredOffTest() { power_on_ = false; }
};

TEST_F(PoweredOffTest, RecordingNeedsAPoweredMachineBeforeAnythingElse) {
    EXPECT_EQ(Call("start_video_recording", {{"file_path", "relative.avi"}, {"scale", 99}}),
              Error("Emulator is powered off"));
    EXPECT_EQ(Call("stop_video_recording"), Error("Video recording is not active"));
    EXPECT_EQ(Call("get_game_info"), json::object({{"open", false}}));
}

}  // namespace

namespace {

// The system status tells whether the level-one cache serves memory: it
// follows the processor's cycle-table timing and CR0's cache-disable bit.
TEST_F(ToolsTest, SystemStatusReportsTheCacheServingReads) {
    for (int i = 0; i < 5; ++i) emu_update();
    Cpu& cpu = *CoreDevices(emu_core).cpu;
    const bool model_cache = cpu.timing_state.cycle_tables && cpu.timing != nullptr && cpu.timing->cache_timing;
    const uint32_t saved = cpu.cr0;
    cpu.cr0 = saved & ~0x40000000u;
    EXPECT_EQ(Call("get_system_status")["machine"]["cpu_cache_serving"], model_cache);
    cpu.cr0 = saved | 0x40000000u;
    EXPECT_EQ(Call("get_system_status")["machine"]["cpu_cache_serving"], false);
    cpu.cr0 = saved;
    const uint8_t tables = cpu.timing_state.cycle_tables;
    cpu.timing_state.cycle_tables = 0;
    EXPECT_EQ(Call("get_system_status")["machine"]["cpu_cache_serving"], false);
    cpu.timing_state.cycle_tables = tables;
}

}  // namespace
