// Per-game settings changed while a game runs: the values that differ from
// what the game itself asks for are stored in its settings descriptor,
// origins say which layer set a key, and going back to the game's values
// removes the file again.
#include <chrono>
#include <cstring>
#include <thread>

#include "front/config.h"
#include "dos/game_launch.h"
#include "dos/game_session.h"
#include "front/emu.h"
#include "devices/key_map.h"
#include "front/emu_game.h"
#include "app/gamepad.h"
#include "app/application.h"
#include "machine/korvane_core.h"
#include "front_fixture.h"
#include "gui/gui.h"
#include "gui/menus/gui_machine.h"
#include "base/host_files.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"

namespace {

class GameSettingsTest : public EmuTest {
protected:
    // Opens the game and waits (generously) for its mount and attach.
    bool OpenGame(const std::string& descriptor) {
        std::vector<GameLaunchRequest> requests;
        if (!FindGameTargets(descriptor, requests) || requests.empty() || !emu_game_open(requests[0], 2, -1))
            return false;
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
    EXPECT_EQ(emu_game_module().gui_machine.settings, &emu_game_machine_settings);
    EXPECT_EQ(emu_game_machine_settings.Model, 1);
    EXPECT_EQ(emu_game_machine_defaults.Model, 1);
    EXPECT_EQ(emu_game_machine_settings.RAM, 4);
    EXPECT_EQ(emu_game_machine_settings.SoundCard, 1);
    EXPECT_EQ(emu_game_module().default_volumes[1], 80);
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
    emu_volume_module().game_volume_overrides[1] = 50;
    emu_volume_module().game_mute_overrides[2] = 1;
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
    emu_volume_module().game_volume_overrides[1] = 80;
    emu_volume_module().game_mute_overrides[2] = -1;
    ASSERT_TRUE(emu_game_save_settings());
    EXPECT_EQ(LastTitle(), "Keeper uses its defaults again");
    EXPECT_FALSE(PathExists(session->settings_path));
    for (const auto& c : before) EXPECT_EQ(emu_game_setting_origin(c.section, c.key), c.origin) << c.key;

    // Closed: no game, no origins, and saving does nothing.
    ASSERT_TRUE(emu_game_close(true));
    EXPECT_EQ(emu_game_setting_origin("machine", "model"), 0);
    EXPECT_FALSE(emu_game_save_settings());
    EXPECT_EQ(emu_game_module().gui_machine.settings, nullptr);
}

// Gamepad changes made while a game runs are stored with its settings and
// come back when it opens again; its own pad sections stay its defaults.
// The window's title names what runs: a disc in the media loader by its
// file, an open game by its name.
TEST_F(GameSettingsTest, TheWindowTitleNamesTheDiscAndTheOpenGame) {
    std::vector<uint8_t> disc(100 * 2048, 0);
    disc[16 * 2048] = 1;
    std::memcpy(&disc[16 * 2048 + 1], "CD001", 5);
    WriteWhole(Path("title.iso"), std::string(disc.begin(), disc.end()));
    ASSERT_TRUE(emu_core->InsertCdRom(Path("title.iso").c_str(), nullptr));
    application_update_window_title();
    EXPECT_STREQ(application_title_part(), "title.iso");

    const std::string game = Path("Titled");
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.COM", std::string(1, '\xC3'));
    WriteWhole(game + "/GAME.KRVX",
               "[korvane]\nversion = 1\n[game]\nname = Titled Game\nfolder = C:\\TITLED\n[run]\nexe = GAME.COM\n");
    ASSERT_TRUE(OpenGame(game + "/GAME.KRVX")) << emu_game_last_error();
    application_update_window_title();
    EXPECT_STREQ(application_title_part(), "Titled Game");
}

TEST_F(GameSettingsTest, GamepadChangesOutliveTheGame) {
    const std::string game = Path("Pad Game");
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.COM", std::string(1, '\xC3'));
    WriteWhole(game + "/GAME.KRVX",
               "[korvane]\nversion = 1\n[game]\nname = Padder\nfolder = C:\\PADDER\n"
               "[pad1]\nuse = joystick\na = space\n[run]\nexe = GAME.COM\n");
    const std::string descriptor = game + "/GAME.KRVX";
    ASSERT_TRUE(OpenGame(descriptor)) << emu_game_last_error();
    const int space = KeyMap::FindPcKey("space");
    ASSERT_GT(space, 0);
    EXPECT_EQ(gamepad_game_defaults[0].use, 1);
    EXPECT_EQ(gamepad_game_layer[0].bindings[0], space);

    gamepad_game_layer[0].use = 0;            // keys
    gamepad_game_layer[0].mouse = 3;          // the d-pad moves the mouse
    gamepad_game_layer[0].bindings[1] = 257;  // b: right click
    gamepad_game_layer[0].bindings[0] = 0;    // a: no key any more
    gamepad_game_layer[1].use = 2;            // gamepad 2 off
    ASSERT_TRUE(emu_game_save_settings());
    const std::string settings_path = emu_game_session()->settings_path;
    std::string text;
    ASSERT_TRUE(ReadTextFile(settings_path, 1 << 20, text, false));
    GameDescriptor stored;
    ASSERT_TRUE(stored.Parse(text)) << text;
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } expected[] = {{"pad1", "use", "keys"},
                    {"pad1", "mouse", "dpad"},
                    {"pad1", "b", "mouse_right"},
                    {"pad1", "a", "none"},
                    {"pad2", "use", "off"}};
    for (const auto& e : expected) EXPECT_EQ(stored.GetValue(e.section, e.key), e.value) << e.section << e.key;
    EXPECT_FALSE(stored.IsSet("pad2", "mouse"));
    EXPECT_FALSE(stored.IsSet("pad1", "x"));

    // Opened again: the saved values are in force over the game's own.
    ASSERT_TRUE(emu_game_close(true));
    ASSERT_TRUE(OpenGame(descriptor)) << emu_game_last_error();
    EXPECT_EQ(gamepad_game_layer[0].use, 0);
    EXPECT_EQ(gamepad_game_layer[0].mouse, 3);
    EXPECT_EQ(gamepad_game_layer[0].bindings[0], 0);
    EXPECT_EQ(gamepad_game_layer[0].bindings[1], 257);
    EXPECT_EQ(gamepad_game_layer[1].use, 2);
    EXPECT_EQ(gamepad_game_defaults[0].use, 1);
    EXPECT_EQ(gamepad_game_defaults[0].bindings[0], space);

    // Back to the game's own pad: nothing is left to store.
    gamepad_reset_game_layer();
    ASSERT_TRUE(emu_game_save_settings());
    EXPECT_FALSE(PathExists(settings_path));
}

// A game's [keys] section is the key map's game layer while it is open, and
// Save Descriptor writes the bindings in force, which the saved descriptor
// gives back when it is opened.
TEST_F(GameSettingsTest, KeyBindingsRoundTripThroughTheDescriptor) {
    const std::string game = Path("Keys Game");
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.COM", std::string(1, '\xC3'));
    WriteWhole(game + "/GAME.KRVX",
               "[korvane]\nversion = 1\n[game]\nname = Keyer\nfolder = C:\\KEYER\n"
               "[keys]\na = q + w\nspace = none\n[run]\nexe = GAME.COM\n");
    ASSERT_TRUE(OpenGame(game + "/GAME.KRVX")) << emu_game_last_error();
    emu_update();
    EXPECT_EQ(emu_key_map_module().map.Write(2, 2), "a = q + w\nspace = none\n");
    // The bound host key presses what the game asks for.
    const KeyMap::Binding a = emu_key_map_module().map.FindBinding(KeyMap::FindHostKey("a"));
    ASSERT_EQ(a.count, 2);
    EXPECT_EQ(a.keys[0], KeyMap::FindPcKey("q"));

    // The user's own change for this game goes into the saved descriptor too.
    const int b = KeyMap::FindHostKey("b");
    const uint8_t enter = uint8_t(KeyMap::FindPcKey("return"));
    ASSERT_TRUE(emu_key_map_module().map.SetBinding(b, &enter, 1));
    const std::string saved = Path("Saved.krvx");
    ASSERT_TRUE(emu_game_save_descriptor(saved, ""));
    ASSERT_TRUE(emu_game_close(true));
    emu_update();
    EXPECT_FALSE(emu_key_map_module().map.BindsAny(2));  // no game, no game layer

    ASSERT_TRUE(OpenGame(saved)) << emu_game_last_error();
    emu_update();
    EXPECT_EQ(emu_key_map_module().map.Write(2, 2), "a = q + w\nb = return\nspace = none\n");
}

// get_sound_status reports the volumes and mutes that play, and where each
// comes from: the user's settings, the game's descriptor, or a change made
// for the game only.
TEST_F(GameSettingsTest, SoundStatusReportsWhatPlaysAndWhy) {
    McpToolContext* tools = mcp_server_module().server->context;
    auto level = [&](const char* source) {
        nlohmann::json r;
        tools->GetSoundStatus(r);
        return r["levels"][source];
    };
    config_audio.FMVolume = 1.0f;
    config_audio.PCMMute = false;
    config_audio.CDDAVolume = 0.7f;
    EXPECT_EQ(level("fm"), nlohmann::json::parse(R"({"volume":100,"volume_source":"user","muted":false,
                                                     "mute_source":"user"})"));

    const std::string game = Path("Loud Game");
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.COM", std::string(1, '\xC3'));
    WriteWhole(game + "/GAME.KRVX",
               "[korvane]\nversion = 1\n[game]\nname = Loud\nfolder = C:\\LOUD\n"
               "[sound]\nfm_volume = 80\npcm_mute = on\n[run]\nexe = GAME.COM\n");
    ASSERT_TRUE(OpenGame(game + "/GAME.KRVX")) << emu_game_last_error();
    nlohmann::json fm = level("fm");
    EXPECT_EQ(fm["volume"], 80) << fm;
    EXPECT_EQ(fm["volume_source"], "descriptor");
    EXPECT_EQ(level("pcm")["muted"], true);
    EXPECT_EQ(level("pcm")["mute_source"], "descriptor");
    EXPECT_EQ(level("cdda")["volume"], 70);
    EXPECT_EQ(level("cdda")["volume_source"], "user");

    emu_volume_module().game_volume_overrides[1] = 35;
    ASSERT_TRUE(emu_game_save_settings());
    fm = level("fm");
    EXPECT_EQ(fm["volume"], 35) << fm;
    EXPECT_EQ(fm["volume_source"], "change");
}

// A Keys.ini in the game's folder is the user's layer while the game is
// open: read at the open, edits written back to it, gone with the game. One
// that does not parse is named in the log with its bad line, and noticed.
TEST_F(GameSettingsTest, KeysIniInTheGameFolderIsTheUserLayer) {
    const std::string game = Path("Keys Ini Game");
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.COM", std::string(1, '\xC3'));
    WriteWhole(game + "/GAME.KRVX",
               "[korvane]\nversion = 1\n[game]\nname = Mapper\nfolder = C:\\MAPPER\n"
               "[keys]\na = q\n[run]\nexe = GAME.COM\n");
    WriteWhole(game + "/KEYS.INI", "; mine\n[keys]\na = w\nb = return\n");
    KeyMap& map = emu_key_map_module().map;
    ASSERT_TRUE(OpenGame(game + "/GAME.KRVX")) << emu_game_last_error();
    emu_update();
    EXPECT_EQ(emu_key_map_media_path, game + "/KEYS.INI");
    EXPECT_EQ(emu_key_map_module().label, "KEYS.INI");
    EXPECT_EQ(map.Write(3, 3), "a = w\nb = return\n");
    EXPECT_EQ(map.FindBinding(KeyMap::FindHostKey("a")).keys[0], KeyMap::FindPcKey("w"));  // over [keys]

    const uint8_t escape = uint8_t(KeyMap::FindPcKey("escape"));
    ASSERT_TRUE(map.SetBinding(KeyMap::FindHostKey("c"), &escape, 1));
    ASSERT_TRUE(emu_game_close(true));
    emu_update();
    EXPECT_EQ(ReadWhole(game + "/KEYS.INI"), "[keys]\na = w\nb = return\nc = escape\n");
    EXPECT_FALSE(map.BindsAny(3));

    const std::string bad = "[keys]\na = w\nb = return +\n";
    WriteWhole(game + "/KEYS.INI", bad);
    ASSERT_TRUE(OpenGame(game + "/GAME.KRVX")) << emu_game_last_error();
    log_quiet = false;
    testing::internal::CaptureStdout();
    emu_update();
    const std::string out = testing::internal::GetCapturedStdout();
    log_quiet = true;
    EXPECT_NE(out.find("Ignoring the key map " + game + "/KEYS.INI: Line 3: Empty key in b"), std::string::npos) << out;
    EXPECT_EQ(LastTitle(), "Key map ignored");
    EXPECT_FALSE(map.BindsAny(3));
    ASSERT_TRUE(emu_game_close(true));
    emu_update();
    EXPECT_EQ(ReadWhole(game + "/KEYS.INI"), bad);  // never rewritten without its bad line
}

// Descriptors the front writes for the open game: Save Descriptor wherever
// the user puts it, and the one beside a saved image of C:.
TEST_F(GameSettingsTest, SavedDescriptors) {
    const std::string game = Path("game");
    std::filesystem::create_directories(game + "/SUB/DEEP");
    std::filesystem::create_directories(game + "/.hidden");
    WriteWhole(game + "/GAME.COM", std::string(1, '\xC3'));
    WriteWhole(game + "/SUB/SETUP.EXE", "MZ");
    WriteWhole(game + "/SUB/DEEP/DEEP.EXE", "MZ");
    WriteWhole(game + "/.hidden/X.EXE", "MZ");
    WriteWhole(game + "/a.bat", "@echo");
    WriteWhole(game + "/README.TXT", "text");
    WriteWhole(game + "/A.IMG", std::string(1474560, '\0'));
    WriteWhole(game + "/GAME.KRVX",
               "[korvane]\nversion = 1\n[game]\nname = Saver: One\nfolder = C:\\SAVER\n[drives]\nfloppy_a = A.IMG\n"
               "[dos]\nfiles = 30\n[run]\nexe = GAME.COM\nvoodoo_exe = GL.EXE\nprogram = game\n");
    // Opened through its folder: the request is the descriptor inside it.
    ASSERT_TRUE(OpenGame(game)) << emu_game_last_error();
    EXPECT_EQ(emu_game_saves_folder(), emu_game_session()->save_folder);
    EXPECT_EQ(emu_game_default_descriptor_path(), game + "/Saver_ One.krvx");

    EXPECT_EQ(emu_game_list_programs(game), (std::vector<std::string>{"GAME.COM", "SUB\\SETUP.EXE", "a.bat"}));
    EXPECT_TRUE(emu_game_list_programs(game + "/missing").empty());

    const struct {
        const char* path;
        const char* base;
        const char* out;
    } relative[] = {
        {"/g/A.IMG", "/g", "A.IMG"},      {"/g/A.IMG", "/g/", "A.IMG"}, {"\\g\\d\\A.IMG", "/g", "d/A.IMG"},
        {"/gx/A.IMG", "/g", "/gx/A.IMG"}, {"/g/A.IMG", "", "/g/A.IMG"}, {"/other/A.IMG", "/g", "/other/A.IMG"},
    };
    for (const auto& c : relative) EXPECT_EQ(emu_game_relative_path(c.path, c.base), c.out) << c.path << " " << c.base;

    auto read = [](const std::string& path) {
        GameDescriptor d;
        std::string text;
        EXPECT_TRUE(ReadTextFile(path, 1 << 20, text, false)) << path;
        EXPECT_TRUE(d.Parse(text)) << text;
        return d;
    };
    // Into the game's folder, where it was opened from: its own drive paths, no source.
    ASSERT_TRUE(emu_game_save_descriptor(game + "/Mine.krvx", "SUB\\SETUP.EXE"));
    GameDescriptor inside = read(game + "/Mine.krvx");
    EXPECT_EQ(inside.GetValue("run", "exe"), "SUB\\SETUP.EXE");
    EXPECT_EQ(inside.GetValue("drives", "floppy_a"), "A.IMG");
    EXPECT_FALSE(inside.IsSet("game", "source"));
    EXPECT_EQ(inside.GetValue("dos", "files"), "30");
    // Elsewhere: the game's folder as its source and whole paths.
    std::filesystem::create_directories(Path("out"));
    ASSERT_TRUE(emu_game_save_descriptor(Path("out/Elsewhere.krvx"), ""));
    GameDescriptor outside = read(Path("out/Elsewhere.krvx"));
    EXPECT_EQ(outside.GetValue("game", "source"), game);
    EXPECT_EQ(outside.GetValue("drives", "floppy_a"), game + "/A.IMG");
    EXPECT_EQ(outside.GetValue("run", "exe"), "GAME.COM");
    // A subfolder of the game is elsewhere too.
    ASSERT_TRUE(emu_game_save_descriptor(game + "/SUB/Sub.krvx", ""));
    GameDescriptor below = read(game + "/SUB/Sub.krvx");
    EXPECT_EQ(below.GetValue("game", "source"), game);
    EXPECT_EQ(below.GetValue("drives", "floppy_a"), game + "/A.IMG");
    EXPECT_FALSE(emu_game_save_descriptor(Path("no/such/folder/x.krvx"), ""));

    // Beside an image of C:: the image is the game, its start-up files its own.
    std::string descriptor, error;
    ASSERT_TRUE(emu_game_write_image_descriptor(Path("out/c.v1.hdd"), descriptor, error)) << error;
    EXPECT_EQ(descriptor, Path("out/c.v1.krvx"));
    GameDescriptor image = read(descriptor);
    EXPECT_EQ(image.GetValue("game", "name"), "Saver: One");
    EXPECT_EQ(image.GetValue("game", "source"), "c.v1.hdd");
    EXPECT_EQ(image.GetValue("drives", "floppy_a"), game + "/A.IMG");
    for (const auto& [section, key] : {std::pair<const char*, const char*>{"game", "folder"},
                                       {"run", "voodoo_exe"},
                                       {"run", "program"},
                                       {"dos", "files"}})
        EXPECT_FALSE(image.IsSet(section, key)) << section << "." << key;
    EXPECT_EQ(image.GetValue("run", "exe"), "GAME.COM");
    EXPECT_EQ(image.GetValue("machine", "ram_mb"),
              std::to_string(emu_game_session()->machine_snapshot.ram_bytes / 1048576u));
    EXPECT_EQ(image.GetValue("machine", "voodoo"), "off");
    EXPECT_TRUE(image.IsSet("sound", "card"));
    EXPECT_TRUE(image.IsSet("input", "mouse"));
    // Never over an existing file.
    EXPECT_FALSE(emu_game_write_image_descriptor(Path("out/c.v1.img"), descriptor, error));
    EXPECT_EQ(error, "c.v1.krvx is already there");
    EXPECT_EQ(descriptor, Path("out/c.v1.krvx"));

    ASSERT_TRUE(emu_game_close(true));
    EXPECT_TRUE(emu_game_default_descriptor_path().empty());
    EXPECT_FALSE(emu_game_save_descriptor(Path("closed.krvx"), ""));
    EXPECT_FALSE(emu_game_write_image_descriptor(Path("out/closed.hdd"), descriptor, error));
    EXPECT_EQ(descriptor, Path("out/closed.krvx"));
}

// A descriptor edited after the game's settings were saved: the settings
// that override its edited keys are named once.
TEST_F(GameSettingsTest, EditedDescriptorUnderSavedSettings) {
    const std::string game = Path("edited");
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.COM", std::string(1, '\xC3'));
    const std::string head =
        "[korvane]\nversion = 1\n[game]\nname = Edited\nfolder = C:\\EDITED\n[run]\nexe = GAME.COM\n";
    WriteWhole(game + "/GAME.KRVX", head + "[machine]\nmodel = 386dx_33\n[sound]\ncard = adlib\n");
    ASSERT_TRUE(OpenGame(game + "/GAME.KRVX")) << emu_game_last_error();
    emu_game_machine_settings.Model = 4;
    ASSERT_TRUE(emu_game_save_settings());
    const std::string settings = emu_game_session()->settings_path;
    ASSERT_TRUE(emu_game_close(true));

    using namespace std::chrono_literals;
    const auto now = std::filesystem::file_time_type::clock::now();
    const struct {
        const char* label;
        std::string descriptor;
        bool newer;
        std::string warning;  // the message; empty for none
    } cases[] = {
        // Only keys that both set, with different values, are named.
        {"the model left to the settings", head + "[sound]\ncard = sb16\n", true, ""},
        {"the overridden key edited", head + "[machine]\nmodel = 486sx_33\n", true,
         "machine.model\nForget them in Game > Game Files"},
        {"edited before the settings", head + "[machine]\nmodel = pentium_75\n", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteWhole(game + "/GAME.KRVX", c.descriptor);
        std::filesystem::last_write_time(settings, now - 100s);
        std::filesystem::last_write_time(game + "/GAME.KRVX", c.newer ? now - 50s : now - 150s);
        gui_notifications_clear();
        ASSERT_TRUE(OpenGame(game + "/GAME.KRVX")) << emu_game_last_error();
        std::string shown;
        for (int i = 0; i < gui_notification_count(); ++i)
            if (std::string(gui_notification(i).title) == "Your changes override the edited game descriptor")
                shown = gui_notification(i).message;
        EXPECT_EQ(shown, c.warning);
        // The settings stay in force either way.
        EXPECT_EQ(emu_game_machine_settings.Model, 4);
        // Once warned, the settings are newer and the warning is not repeated.
        EXPECT_FALSE(c.warning.empty() ? false : emu_game_warn_overridden_descriptor());
        ASSERT_TRUE(emu_game_close(true));
    }
}

}  // namespace
