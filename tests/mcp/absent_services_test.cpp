// Tools whose service this machine does not have yet (the ATAPI CD-ROM
// drive with its media and playlist, the game session, the video recorder)
// answer what their own rules give for that state, after the argument
// checks that come first.

#include "tools_fixture.h"
#include "cpu/cpu.h"
#include "cpu/timing/cpu_timing.h"

using nlohmann::json;

namespace {

json Error(const std::string& text) { return json::object({{"error", text}}); }

TEST_F(ToolsTest, ToolsWithoutTheirServiceAnswerTheirOwnRefusal) {
    const std::string avi = Path("clip.avi");
    struct Case {
        const char* tool;
        json args;
        json answer;
    } cases[] = {
        // The tray: no disc to eject, no drive to close; index stays refused
        // first, and an insert looks at the (empty) playlist.
        {"cdrom_tray", {{"action", "eject"}}, Error("No CD in the drive")},
        {"cdrom_tray", {{"action", "close"}}, Error("No CD-ROM drive is fitted")},
        {"cdrom_tray", {{"action", "close"}, {"index", 0}}, Error("index goes with insert")},
        {"cdrom_tray", {{"action", "insert"}}, Error("insert needs index, a disc of the get_cdrom_status playlist")},
        {"cdrom_tray", {{"action", "insert"}, {"index", 0}}, Error("No disc 0 in the playlist")},
        // The CD-ROM tools: no disc; a bad lba is still refused before that.
        {"list_cdrom_tracks", json::object(), Error("No CD-ROM inserted")},
        {"read_cdrom_sector", {{"lba", 0}}, Error("No CD-ROM inserted")},
        {"read_cdrom_sector", {{"lba", 16}, {"mode", "raw"}}, Error("No CD-ROM inserted")},
        {"read_cdrom_sector", {{"lba", -1}}, Error("lba must be a non-negative integer")},
        {"get_cdrom_status",
         json::object(),
         {{"drive", {{"fitted", false}, {"state", "idle"}, {"position", "none"}}},
          {"media", {{"ready", false}}},
          {"audio", {{"state", "idle"}, {"cdda_muted", false}}},
          {"playlist", {{"discs", json::array()}, {"drive_empty", true}}}}},
        // No game is open.
        {"get_game_info", json::object(), {{"open", false}}},
        // The recorder: its own checks in their order, then the start fails.
        {"stop_video_recording", json::object(), Error("Video recording is not active")},
        {"start_video_recording",
         {{"file_path", "clip.avi"}, {"scale", 99}},
         Error("file_path must be an absolute path")},
        {"start_video_recording", {{"scale", 21}, {"quality", "best"}}, Error("Invalid scale")},
        {"start_video_recording", {{"scale", -1}}, Error("Invalid scale")},
        {"start_video_recording", {{"aspect_ratio", "21:9"}}, Error("Invalid aspect ratio or quality")},
        {"start_video_recording", {{"quality", "best"}}, Error("Invalid aspect ratio or quality")},
        {"start_video_recording", json::object(), Error("Failed to start video recording")},
        {"start_video_recording",
         {{"file_path", avi}, {"scale", 3}, {"aspect_ratio", "4:3"}, {"quality", "lossless"}},
         Error("Failed to start video recording")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
        EXPECT_EQ(Call(c.tool, c.args), c.answer);
        EXPECT_EQ(last_is_error_, c.answer.contains("error"));
    }
    EXPECT_FALSE(std::filesystem::exists(avi));

    // While a medium loads the tray waits, but the missing drive is named first.
    emu_media_loading = 1;
    json answer;
    McpToolDispatcher::Execute(nullptr, answer, "cdrom_tray", {{"action", "eject"}});
    EXPECT_EQ(answer, Error("Another media load is in progress"));
    McpToolDispatcher::Execute(nullptr, answer, "cdrom_tray", {{"action", "close"}});
    EXPECT_EQ(answer, Error("No CD-ROM drive is fitted"));
    McpToolDispatcher::Execute(nullptr, answer, "start_video_recording", json::object());
    EXPECT_EQ(answer, Error("Emulator is powered off"));
    emu_media_loading = 0;
    // The system status names no game either.
    EXPECT_TRUE(Call("get_system_status")["machine"]["game"].is_null());
}

TEST_F(ToolsTest, PlaylistDiscsAreListedButNeverLoadWithoutADrive) {
    emu_cdrom_playlist = {"/cd/Disc 1.iso", "C:\\cd\\disc2.cue"};
    emu_cdrom_playlist_index = 1;
    EXPECT_EQ(Call("get_cdrom_status")["playlist"], json::parse(R"({"discs":[
      {"index":0,"name":"Disc 1.iso","file_path":"/cd/Disc 1.iso","current":false},
      {"index":1,"name":"disc2.cue","file_path":"C:\\cd\\disc2.cue","current":true}],
      "drive_empty":true})"));
    EXPECT_EQ(Call("cdrom_tray", {{"action", "insert"}, {"index", 2}}), Error("No disc 2 in the playlist"));
    EXPECT_EQ(Call("cdrom_tray", {{"action", "insert"}, {"index", 0}}), Error("Failed to load the playlist disc"));
    EXPECT_TRUE(last_is_error_);
    emu_cdrom_playlist.clear();
    emu_cdrom_playlist_index = -1;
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
    Cpu& cpu = *emu_core->cpu;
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
