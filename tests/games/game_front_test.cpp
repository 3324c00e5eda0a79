// The front's hold on an open game, in this process: a game open is refused
// while another media load holds the loading thread, before anything of the
// open game is touched, a game's MIDI output set to none is kept for it, and
// the game's debug settings are saved under its disc's name before it closes;
// a game floppy whose changes can't be saved at the close stays in its drive
// with a notice.
#include <chrono>
#include <thread>

#include "front/config.h"
#include "cpu/cpu.h"
#include "devices/floppy_controller.h"
#include "gui/gui.h"
#include "debug/debug_settings.h"
#include "dos/game_launch.h"
#include "dos/game_session.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "front/front_fixture.h"
#include "base/host_files.h"
#include "machine/korvane_core_access.h"

namespace {

class GameFrontTest : public EmuTest {
protected:
    // Opens the game at the DOS prompt and waits (generously) for its mount.
    static bool OpenGame(const std::string& path) {
        std::vector<GameLaunchRequest> requests;
        if (!FindGameTargets(path, requests) || requests.empty() || !emu_game_open(requests[0], 2, -1)) return false;
        return FinishLoad();
    }
    static bool FinishLoad() {
        for (int i = 0; i < 6000; ++i) {
            const int done = emu_media_job_finish();
            if (done >= 0) return done == 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string MakeGame(const std::string& name) {
        const std::string folder = Path(name);
        std::filesystem::create_directories(folder);
        WriteWhole(folder + "/GAME.KRVX", "[korvane]\nversion = 1\n[game]\nname = " + name +
                                              "\nfolder = C:\\GAME\n[sound]\nmidi_out = builtin\n");
        return folder;
    }
    void TearDown() override {
        config_debug.AutoDebugSettings = false;
        emu_media_loading = 0;
        emu_game_close(true);
        EmuTest::TearDown();
    }
};

TEST_F(GameFrontTest, BusyLoaderRefusesBeforeTheOpenGameIsClosed) {
    ASSERT_TRUE(OpenGame(MakeGame("First"))) << emu_game_last_error();
    const std::string second = MakeGame("Second");
    std::vector<GameLaunchRequest> requests;
    ASSERT_TRUE(FindGameTargets(second, requests));

    emu_media_loading = 1;  // another job holds the loading thread
    EXPECT_FALSE(emu_game_open(requests[0], 2, -1));
    EXPECT_EQ(emu_game_last_error(), "Another media load is already in progress");
    ASSERT_TRUE(emu_game_is_open());
    EXPECT_EQ(emu_game_session()->merged.fields.name, "First");
    EXPECT_TRUE(emu_core->powered) << "the open game's machine was stopped";

    emu_media_loading = 0;
    ASSERT_TRUE(OpenGame(second)) << emu_game_last_error();
    EXPECT_EQ(emu_game_session()->merged.fields.name, "Second");
}

TEST_F(GameFrontTest, MidiOutputNoneIsStoredForTheGame) {
    ASSERT_TRUE(OpenGame(MakeGame("Quiet"))) << emu_game_last_error();
    EXPECT_EQ(emu_game_module().midi_out, 0);
    emu_game_module().midi_out = 2;  // none
    ASSERT_TRUE(emu_game_save_settings());
    std::string text;
    ASSERT_TRUE(ReadTextFile(emu_game_session()->settings_path, 1 << 20, text, false));
    GameDescriptor stored;
    ASSERT_TRUE(stored.Parse(text)) << text;
    EXPECT_EQ(stored.GetValue("sound", "midi_out"), "none");
    EXPECT_EQ(emu_game_setting_origin("sound", "midi_out"), 2);
}

// The game's disc goes out when the game closes, so its debug settings must
// be saved under the disc's name before that: when its program is run again
// (and the file comes back under the same name), and when another game opens.
TEST_F(GameFrontTest, DebugSettingsAreSavedUnderTheDiscsNameBeforeTheGameCloses) {
    const std::string folder = Path("CdGame");
    std::filesystem::create_directories(folder);
    WriteWhole(folder + "/GAME.KRVX",
               "[korvane]\nversion = 1\n[game]\nname = CdGame\nfolder = C:\\GAME\n[drives]\ncdrom = GAME.ISO\n");
    std::string disc(64 * 2048, '\0');
    for (size_t i = 0; i < disc.size(); ++i) disc[i] = char(i / 2048 + 7);
    WriteWhole(folder + "/GAME.ISO", disc);
    const std::string other = MakeGame("Other");
    Cpu* cpu = CoreDevices(emu_core).cpu;
    auto clear_breakpoints = [cpu] {
        cpu->debug_state.breakpoints.clear();
        cpu->UpdateDebugChecks(cpu->debug_state.debug_mode);
    };

    const struct {
        const char* label;
        bool relaunch;
    } cases[] = {{"Run Program Again", true}, {"another game opens", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        config_debug.AutoDebugSettings = false;
        ASSERT_TRUE(OpenGame(folder)) << emu_game_last_error();
        const std::string file = gui_debug_settings_file_path();
        ASSERT_NE(file.find("/Debug/GAME_"), std::string::npos) << file;
        std::filesystem::remove(file);

        config_debug.AutoDebugSettings = true;
        clear_breakpoints();
        ASSERT_TRUE(cpu->AddBreakpoint(0x12345, 0x12345, kBreakExecute, kSpaceLinear));
        if (c.relaunch) {
            ASSERT_TRUE(emu_program_relaunch(nullptr, false));
            ASSERT_TRUE(FinishLoad()) << emu_game_last_error();
            EXPECT_EQ(gui_debug_settings_file_path(), file) << "the disc is back under its own name";
        } else {
            ASSERT_TRUE(OpenGame(other)) << emu_game_last_error();
        }
        ASSERT_TRUE(std::filesystem::exists(file)) << "nothing was saved before the game closed";
        clear_breakpoints();
        ASSERT_TRUE(gui_debug_load_settings_file(file.c_str()));
        ASSERT_EQ(cpu->debug_state.breakpoints.size(), 1u);
        EXPECT_EQ(cpu->debug_state.breakpoints[0].start, 0x12345u);
        clear_breakpoints();
    }
}

// Closing the game saves a changed game floppy and takes it out; when the
// save fails, the notice says so and the floppy (with its changes) stays.
TEST_F(GameFrontTest, GameFloppyThatCannotBeSavedAtTheCloseStaysWithANotice) {
    const struct {
        const char* label;
        bool blocked;
    } cases[] = {{"saved", false}, {"save fails", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = Path(std::string("Floppy") + (c.blocked ? "B" : "A"));
        std::filesystem::create_directories(folder);
        WriteWhole(folder + "/GAME.KRVX",
                   "[korvane]\nversion = 1\n[game]\nname = Floppy\nfolder = C:\\GAME\n[drives]\nfloppy_a = DISK.IMG\n");
        // Each case's disk has its own CRC, so its own working copy.
        std::string image(1474560, '\xF6');
        image[0x5000] = c.blocked ? 1 : 2;
        WriteWhole(folder + "/DISK.IMG", image);
        ASSERT_TRUE(OpenGame(folder)) << emu_game_last_error();
        FloppyDriveInfo info;
        ASSERT_TRUE(emu_floppy_get_drive_info(0, info));
        ASSERT_TRUE(info.present);
        const std::string save = info.save_path;
        ASSERT_FALSE(save.empty());
        ASSERT_FALSE(std::filesystem::exists(save)) << "a working copy is there before any change";
        ASSERT_TRUE(CoreDevices(emu_core).floppy->disks[0].WriteByte(0x2600, 0x42));
        if (c.blocked) {
            // A folder with something in it where the working copy must go.
            std::filesystem::create_directories(save + "/in_the_way");
        }
        gui_notifications_clear();
        EXPECT_TRUE(emu_game_close(false));
        EXPECT_FALSE(emu_game_is_open());
        ASSERT_TRUE(emu_floppy_get_drive_info(0, info));
        std::string notices;
        for (int i = 0; i < gui_notification_count(); ++i)
            notices += std::string(gui_notification(i).title) + ": " + gui_notification(i).message + "\n";
        if (c.blocked) {
            EXPECT_EQ(notices, "Unable to save the game's floppy: " + folder + "/DISK.IMG\n");
            EXPECT_TRUE(info.present) << "the unsaved floppy left its drive";
            EXPECT_TRUE(info.changed);
            std::filesystem::remove_all(save);
            EXPECT_TRUE(emu_floppy_eject(0, true));
        } else {
            EXPECT_EQ(notices, "");
            EXPECT_FALSE(info.present);
            // The drive holds the disk as the working copy's bytes.
            const std::string bytes = ReadWhole(save);
            ASSERT_GT(bytes.size(), 0x2600u) << save;
            EXPECT_EQ(bytes[0x2600], '\x42') << "the change was not saved in " << save;
        }
    }
}

}  // namespace
