// Per-game settings changed while a game runs: the values that differ from
// what the game itself asks for are stored in its settings descriptor,
// origins say which layer set a key, and going back to the game's values
// removes the file again.
#include <chrono>
#include <thread>

#include "config.h"
#include "dos/game_launch.h"
#include "dos/game_session.h"
#include "emu.h"
#include "emu_game.h"
#include "front_fixture.h"
#include "gui.h"
#include "gui_machine.h"
#include "host_files.h"

namespace {

class GameSettingsTest : public EmuTest {
protected:
    // Opens the game and waits (generously) for its mount and attach.
    bool OpenGame(const std::string& descriptor) {
        GameLaunchRequest request;
        request.path = descriptor;
        if (!emu_game_open(request, 2, -1)) return false;
        for (int i = 0; i < 6000; ++i) {
            const int done = emu_media_job_finish();
            if (done >= 0) return done == 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static std::string LastTitle() {
        const int n = gui_notification_count();
        return n > 0 ? gui_notification(n - 1).title : "";
    }
    void TearDown() override {
        emu_game_close(true);
        EmuTest::TearDown();
    }
};

TEST_F(GameSettingsTest, ChangesAreStoredForTheGameOnly) {
    const std::string game = Path("Settings Game");
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.COM", std::string(1, '\xC3'));
    WriteWhole(game + "/GAME.KRVX",
               "[korvane]\nversion = 1\n[game]\nname = Keeper\nfolder = C:\\KEEPER\n"
               "[machine]\nmodel = 386dx_33\nram_mb = 4\n[sound]\ncard = adlib\nfm_volume = 80\n"
               "[run]\nexe = GAME.COM\n");
    config_machine.Model = 2;
    config_machine.SoundCard = 6;
    ASSERT_TRUE(OpenGame(game + "/GAME.KRVX")) << emu_game_last_error();
    const GameSession* session = emu_game_session();
    ASSERT_NE(session, nullptr);

    // The game's values are in force and are its defaults; the menus edit them.
    EXPECT_EQ(gui_game_machine.settings, &emu_game_machine_settings);
    EXPECT_EQ(emu_game_machine_settings.Model, 1);
    EXPECT_EQ(emu_game_machine_defaults.Model, 1);
    EXPECT_EQ(emu_game_machine_settings.RAM, 4);
    EXPECT_EQ(emu_game_machine_settings.SoundCard, 1);
    EXPECT_EQ(emu_game_default_volumes[1], 80);
    const struct {
        const char* section;
        const char* key;
        int origin;
    } before[] = {{"machine", "model", 1}, {"sound", "fm_volume", 1}, {"machine", "video", 0}, {"sound", "gus", 0}};
    for (const auto& c : before) EXPECT_EQ(emu_game_setting_origin(c.section, c.key), c.origin) << c.key;

    // Changed for this game: only the changed keys are written, as texts.
    emu_game_machine_settings.Model = 9;
    emu_game_machine_settings.GUS = true;
    emu_game_machine_settings.NetworkPort = 790;  // no port of the card: never stored
    emu_game_volume_overrides[1] = 50;
    emu_game_mute_overrides[2] = 1;
    ASSERT_TRUE(emu_game_save_settings());
    EXPECT_EQ(LastTitle(), "Saved for Keeper only");
    std::string text;
    ASSERT_TRUE(ReadTextFile(session->settings_path, 1 << 20, text, false));
    GameDescriptor stored;
    ASSERT_TRUE(stored.Parse(text)) << text;
    EXPECT_EQ(stored.GetValue("machine", "model"), "pentium_200");
    EXPECT_EQ(stored.GetValue("sound", "gus"), "on");
    EXPECT_EQ(stored.GetValue("sound", "fm_volume"), "50");
    EXPECT_EQ(stored.GetValue("sound", "pcm_mute"), "on");
    for (const char* key : {"ram_mb", "cpu_mhz", "video", "turbo"}) EXPECT_FALSE(stored.IsSet("machine", key)) << key;
    EXPECT_FALSE(stored.IsSet("network", "port"));
    EXPECT_FALSE(stored.IsSet("sound", "card"));
    EXPECT_EQ(emu_game_setting_origin("machine", "model"), 2);
    EXPECT_EQ(emu_game_setting_origin("sound", "gus"), 2);
    EXPECT_EQ(emu_game_setting_origin("machine", "ram_mb"), 1);
    // The machine waits for its next start with the game's new model.
    EXPECT_EQ(session->merged.fields.name, "Keeper");
    EXPECT_EQ(session->merged.GetValue("machine", "model"), "pentium_200");

    // A second save without changes writes nothing.
    const auto written = std::filesystem::last_write_time(session->settings_path);
    gui_notifications_clear();
    ASSERT_TRUE(emu_game_save_settings());
    EXPECT_EQ(gui_notification_count(), 0);
    EXPECT_EQ(std::filesystem::last_write_time(session->settings_path), written);

    // Back to the game's own values: the file goes and the game uses its defaults.
    emu_game_machine_settings.Model = 1;
    emu_game_machine_settings.GUS = false;
    emu_game_volume_overrides[1] = 80;
    emu_game_mute_overrides[2] = -1;
    ASSERT_TRUE(emu_game_save_settings());
    EXPECT_EQ(LastTitle(), "Keeper uses its defaults again");
    EXPECT_FALSE(PathExists(session->settings_path));
    for (const auto& c : before) EXPECT_EQ(emu_game_setting_origin(c.section, c.key), c.origin) << c.key;

    // Closed: no game, no origins, and saving does nothing.
    ASSERT_TRUE(emu_game_close(true));
    EXPECT_EQ(emu_game_setting_origin("machine", "model"), 0);
    EXPECT_FALSE(emu_game_save_settings());
    EXPECT_EQ(gui_game_machine.settings, nullptr);
}

}  // namespace
