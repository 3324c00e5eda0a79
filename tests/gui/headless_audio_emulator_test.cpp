// The Audio, Video, Emulator and Debug menus: muting, the sources' volumes with and
// without a game, the buffer count, the VGM recorder's items, the folder
// settings' help and the menus opened with the pointer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "audio/midi_synth.h"
#include "audio/sound_banks.h"
#include "audio/sound_system.h"
#include "base/host_files.h"
#include "common/fake_mt32_backend.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/emu_midi.h"
#include "front/sound_queue.h"
#include "front/video_recorder.h"
#include "headless_fixture.h"
#include "gui/menus/gui_machine.h"
#include "gui/menus/gui_midi.h"
#include "machine/korvane_core.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

namespace {

// Counts calls of CountSave. OpenGame sets it back to zero, so a test reads the number of saves
// since its game was opened.
int saves = 0;
bool CountSave() {
    ++saves;
    return true;
}
// Answers 2 for the one pair "sound" and "fm_volume" and 0 for everything else. Both arguments
// become std::string first, so the text is compared and not the pointers; neither may be null.
int VolumeOrigin(const char* section, const char* key) {
    return std::string(section) == "sound" && std::string(key) == "fm_volume" ? 2 : 0;
}

// Fixture for menu tests that also need a game's own settings. It keeps the game's data as
// members, because the global gui_machine only holds pointers to them.
class GuiMenus : public GuiTest {
protected:
    // The base fixture is set up first, then the menu bar is forced visible, since the tests reach
    // the menus by opening them from the bar. The overrides start at -1, meaning that the game has
    // no value of its own; 0 could not mark that, being a real volume.
    void SetUp() override {
        GuiTest::SetUp();
        saved_visible_ = application_menu_visible;
        application_menu_visible = true;
        for (int i = 0; i < kEmuVolumeSourceCount; ++i)
            emu_volume_module().game_volume_overrides[i] = emu_volume_module().game_mute_overrides[i] = -1;
    }
    // gui_machine must be emptied here: after OpenGame it points at game_ and the default arrays,
    // which die with the fixture. The overrides are global too and would otherwise carry over into
    // the next test. The base teardown comes last, mirroring SetUp.
    void TearDown() override {
        application_menu_visible = saved_visible_;
        emu_game_module().gui_machine = GuiGameMachine();
        gui_machine_settings = &config_machine;
        for (int i = 0; i < kEmuVolumeSourceCount; ++i)
            emu_volume_module().game_volume_overrides[i] = emu_volume_module().game_mute_overrides[i] = -1;
        GuiTest::TearDown();
    }
    // Makes the menus believe a game is open without starting one. The game's settings are a copy
    // of config_machine, and settings and defaults point at the same copy, so the two cannot
    // differ. Call it after the checks of the global settings, because later volume changes go to
    // the game's overrides.
    void OpenGame() {
        game_ = config_machine;
        emu_game_module().gui_machine.settings = &game_;
        emu_game_module().gui_machine.defaults = &game_;
        emu_game_module().gui_machine.name = "Doom";
        emu_game_module().gui_machine.origin = VolumeOrigin;
        emu_game_module().gui_machine.save = CountSave;
        emu_game_module().gui_machine.default_volumes = default_volumes_;
        emu_game_module().gui_machine.default_mutes = default_mutes_;
        saves = 0;
    }
    // Rests the pointer at a point for 30 frames, so that a submenu with a hover delay has time to
    // open. ImGui takes the window's identity from the part after "###", which is the same for
    // each submenu at this depth; the visible part of the name must therefore be compared as well.
    // An inactive window left from an earlier submenu does not count.
    bool SubmenuOpensAt(ImVec2 at, const char* label) {
        for (int i = 0; i < 30; ++i) {
            ImGui::GetIO().AddMousePosEvent(at.x, at.y);
            Frame();
        }
        ImGuiWindow* sub = ImGui::FindWindowByName("###Menu_01");
        return sub && sub->Active && std::string(sub->Name) == std::string(label) + "###Menu_01";
    }

    ConfigMachine game_;
    // Entry 1 gives the game an 80% default, and -1 leaves a source to the global setting. In the
    // mutes below, entry 0 is set to 1 on purpose: the master's default must still be shown
    // without "muted".
    int32_t default_volumes_[kEmuVolumeSourceCount] = {-1, 80, -1, -1, -1, -1, -1, -1};
    int32_t default_mutes_[kEmuVolumeSourceCount] = {1, 1, -1, -1, -1, -1, -1, -1};
    bool saved_visible_ = false;
};

}  // namespace

TEST_F(GuiMenus, MuteAllSilencesTheMachineAndGreysTheVolumes) {
    config_audio.Enable = true;
    emu_audio_enabled = true;
    Frame();
    ASSERT_TRUE(OpenBarMenu("Audio"));
    ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "FM Volume")));
    // The position is kept because the same row is tried again once everything is muted, with the
    // menu still open.
    ImVec2 fm = hovered_;
    EXPECT_TRUE(SubmenuOpensAt(fm, "FM Volume"));

    // One toggle must reach three places: the stored setting, the running audio flag and the sound
    // device's mute_all. The second toggle further down has to undo it.
    gui_toggle_mute_all();
    EXPECT_FALSE(config_audio.Enable);
    EXPECT_FALSE(emu_audio_enabled);
    EXPECT_EQ(CoreDevices(emu_core).sound->mute_all, 1);
    // Greyed: resting on it opens nothing.
    ImGui::GetIO().AddMousePosEvent(fm.x + 200, 5);
    // One frame with the pointer off the row lets the menu notice that it left, so the next rest
    // on the row counts as a new hover.
    Frame();
    EXPECT_FALSE(SubmenuOpensAt(fm, "FM Volume"));
    gui_toggle_mute_all();
    EXPECT_TRUE(config_audio.Enable);
    EXPECT_EQ(CoreDevices(emu_core).sound->mute_all, 0);
    // These settings are globals, so the test switches them off again itself.
    config_audio.Enable = false;
    emu_audio_enabled = false;
}

// Without a host audio output the volumes and the buffer size would change
// nothing: the menu says "No audio device" in their place, and the MIDI
// submenus stay.
TEST_F(GuiMenus, WithoutAnAudioDeviceTheMenuSaysSoInsteadOfVolumes) {
    config_audio.Enable = true;
    emu_audio_enabled = true;
    sound_queue.no_device = true;
    std::snprintf(sound_queue.device_error, sizeof sound_queue.device_error, "%s", "no playback device");
    Frame();
    ASSERT_TRUE(OpenBarMenu("Audio"));
    EXPECT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "No audio device")));
    // Resting on the greyed line tells what is wrong.
    for (int i = 0; i < 30; ++i) Frame();
    ImGuiWindow* tip = Window("##Tooltip_00");
    EXPECT_TRUE(tip && tip->Active);
    // HoverItem fails when the menu has no such item, so these checks prove that the rows are gone
    // and not merely greyed.
    for (const char* gone : {"Master Volume", "FM Volume", "Built-in General MIDI Volume", "Buffer Size"})
        EXPECT_FALSE(HoverItem("###Menu_00", IdIn("###Menu_00", gone))) << gone;
    ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "MIDI Out")));
    EXPECT_TRUE(SubmenuOpensAt(hovered_, "MIDI Out"));

    // Once a device opens, the volumes are back.
    sound_queue.no_device = false;
    // A click far from the menu closes it, so that OpenBarMenu starts from a closed bar.
    Click(5, 600);
    ASSERT_TRUE(OpenBarMenu("Audio"));
    EXPECT_FALSE(HoverItem("###Menu_00", IdIn("###Menu_00", "No audio device")));
    EXPECT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "FM Volume")));
    config_audio.Enable = false;
    emu_audio_enabled = false;
}

// The built-in MT-32's volume is greyed, with the reason, until a ROM set is
// found; files that are not ROMs do not count.
TEST_F(GuiMenus, Mt32VolumeIsGreyedWithItsReasonUntilRomsAreFound) {
    config_audio.Enable = true;
    emu_audio_enabled = true;
    const std::string folder = SoundBankPath(config_system_path, "MT-32");
    ASSERT_TRUE(MakeDirectories(folder));
    // Writes a file of the given size that is all zeros apart from the identifier at its start.
    // The identifier must not be longer than the size, as it is copied into the buffer unchecked.
    auto file = [&](const char* name, const std::string& id, size_t size) {
        std::vector<uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), id.data(), id.size());
        ASSERT_TRUE(WriteFileAtomic(SoundBankPath(folder, name).c_str(), bytes.data(), bytes.size()));
    };
    file("ctrl.rom", "ctrl_mt32_1_07", 65536);
    file("pcm.rom", "pcm_mt32", 524288);
    sound_banks_scan_mt32();  // the emulation library: these are not ROMs
    const std::string reason = gui_mt32_unavailable_reason();
    // rfind with position 0 only matches at the start, so this tests the first line of the reason
    // and leaves the rest of the text free.
    EXPECT_EQ(reason.rfind("No MT-32 ROMs.\n", 0), 0u) << reason;

    Frame();
    ASSERT_TRUE(OpenBarMenu("Audio"));
    ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "Built-in MT-32 Volume")));
    const ImVec2 mt32 = hovered_;
    EXPECT_FALSE(SubmenuOpensAt(mt32, "Built-in MT-32 Volume"));
    ImGuiWindow* tip = Window("##Tooltip_00");
    EXPECT_TRUE(tip && tip->Active);
    // The General MIDI volume still opens, which shows that missing ROMs grey the MT-32's row
    // alone.
    ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "Built-in General MIDI Volume")));
    EXPECT_TRUE(SubmenuOpensAt(hovered_, "Built-in General MIDI Volume"));

    // A library that knows these files: the set is found and the volume opens.
    CoreDevices(emu_core).sound->midi_synth->mt32_backend = std::make_unique<FakeMt32Backend>();
    // The scan has to run again after the backend is replaced, since the earlier result came from
    // the other library. The menu stays open throughout, so the saved row position is still good.
    sound_banks_scan_mt32();
    EXPECT_EQ(gui_mt32_unavailable_reason(), "");
    EXPECT_TRUE(SubmenuOpensAt(mt32, "Built-in MT-32 Volume"));
    config_audio.Enable = false;
    emu_audio_enabled = false;
}

// Sources are addressed by index: 0 is the master, 1 is FM and 2 is PCM. The first half runs
// without a game and changes config_audio; after OpenGame the same calls must change the game's
// overrides and leave config_audio alone.
TEST_F(GuiMenus, VolumesWithAndWithoutAGame) {
    config_audio.FMVolume = 1.0f;
    config_audio.FMMute = false;
    gui_set_volume_percent(1, 150);
    EXPECT_FLOAT_EQ(config_audio.FMVolume, 1.5f);
    EXPECT_EQ(gui_volume_percent(1), 150);
    // 250 percent is cut to the upper limit of 200, stored as 2.0.
    gui_set_volume_percent(1, 250);  // the slider's range holds
    EXPECT_FLOAT_EQ(config_audio.FMVolume, 2.0f);
    gui_toggle_volume_mute(1);
    EXPECT_TRUE(config_audio.FMMute);
    EXPECT_TRUE(gui_volume_muted(1));
    // Puts known global values back, so the checks after OpenGame can tell that the game's changes
    // did not touch them.
    config_audio.FMMute = false;
    config_audio.FMVolume = 1.0f;
    // The master has no mute of its own.
    gui_toggle_volume_mute(0);
    EXPECT_FALSE(gui_volume_muted(0));

    OpenGame();
    // The 80 and the "muted" both come from entry 1 of the fixture's default arrays.
    EXPECT_EQ(gui_volume_game_default(1), "Game Default (80%, muted)");
    EXPECT_EQ(gui_volume_game_default(0), "Game Default (100%)");  // never muted, the setting's percent
    gui_set_volume_percent(1, 0);                                  // 0 is a value of its own
    // The override holds 0 and not -1, so silence chosen for a game is not mistaken for "no value
    // of its own".
    EXPECT_EQ(emu_volume_module().game_volume_overrides[1], 0);
    EXPECT_EQ(gui_volume_percent(1), 0);
    EXPECT_FLOAT_EQ(config_audio.FMVolume, 1.0f);
    gui_toggle_volume_mute(2);
    EXPECT_EQ(emu_volume_module().game_mute_overrides[2], 1);
    EXPECT_FALSE(config_audio.PCMMute);
    // Two overrides were changed since OpenGame, the FM volume and the PCM mute, yet only one save
    // is counted. A change that makes both calls save, or neither, fails here.
    EXPECT_EQ(saves, 1);
}

TEST_F(GuiMenus, BufferCountAndVgmItems) {
    // The count is held within 2 to 5: -1 is raised to 2, 40 is lowered to 5, and values inside
    // the range pass unchanged.
    const struct { int32_t setting, shown; } counts[] = {{-1, 2}, {2, 2}, {3, 3}, {5, 5}, {40, 5}};
    for (const auto& c : counts) {
        config_audio.BufferCount = c.setting;
        EXPECT_EQ(gui_audio_buffer_count(), c.shown) << c.setting;
    }
    config_audio.BufferCount = 3;

    EXPECT_FALSE(gui_vgm_start_enabled());  // nothing powered
    // Only the flag is set; no machine is started. It is cleared again right after the check so
    // that nothing later takes the core for a running one.
    emu_core->powered = 1;
    EXPECT_TRUE(gui_vgm_start_enabled());
    emu_core->powered = 0;
    // No recording was started in this test, and the stop still posts exactly one notification.
    gui_stop_vgm_recording();
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(0).title, "VGM recording stopped");
    EXPECT_STREQ(gui_notification(0).key, "vgm");
}

// "Associate .krvx Files" registers this program in the user's own data
// folder and says so; a data folder that cannot be made says it failed.
TEST_F(GuiMenus, AssociateFilesSaysWhetherItWorked) {
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // after setenv.
    const std::string saved_data = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    const std::string saved_config = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    // Points the configuration folder into the test's own directory, as the loop does for the data
    // folder, so the user's real associations are left alone.
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    std::filesystem::create_directories(Path("config"));
    // A regular file stands where the second case needs a directory. "plain-file/data" can then
    // never be created, which brings about the failure without relying on permissions.
    WriteWhole(Path("plain-file"), "x");
    struct Case {
        std::string data_home;
        const char* title;
        int kind;
    } cases[] = {
        {Path("data"), ".krvx files associated", kNotifySuccess},
        {Path("plain-file") + "/data", "Unable to associate .krvx files", kNotifyError},
    };
    for (const Case& c : cases) {
        setenv("XDG_DATA_HOME", c.data_home.c_str(), 1);
        // Each pass starts with no notifications, so the count of exactly one below belongs to
        // this pass's click.
        gui_notifications_clear();
        Frame();
        ASSERT_TRUE(OpenBarMenu("Emulator"));
        ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "Associate .krvx Files")));
        ImGuiWindow* tip = Window("##Tooltip_00");
        EXPECT_TRUE(tip && tip->Active);
        Click(hovered_.x, hovered_.y);
        ASSERT_EQ(gui_notification_count(), 1) << c.title;
        EXPECT_STREQ(gui_notification(0).title, c.title);
        EXPECT_EQ(gui_notification(0).kind, c.kind);
    }
    EXPECT_TRUE(std::filesystem::exists(Path("data") + "/applications/korvane.desktop"));
    setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
}

// With the flag true, setting 0 shows the third argument and setting 2 the fourth. Setting 1 has
// no fixed folder, so it is described in words either way.
TEST_F(GuiMenus, FolderHelpTexts) {
    EXPECT_EQ(gui_folder_setting_help(0, true, "/d/", "/c/"), "/d/");
    EXPECT_EQ(gui_folder_setting_help(2, true, "/d/", "/c/"), "/c/");
    EXPECT_EQ(gui_folder_setting_help(1, false, "/d/", "/c/"), "Next to each floppy or CHD image.");
    // Nothing powered: the explanation, not a name.
    EXPECT_EQ(gui_folder_setting_help(1, true, "/d/", "/c/"),
              "A game's own folder in Save Files,\nor the folder of the CD, floppy or hard disk in use.");
}

// Walks each menu in the table, hovers each listed label and expects its submenu to open. A label
// must match the menu's text exactly, so renaming or adding a submenu means editing the table too.
TEST_F(GuiMenus, EverySubmenuOfTheBarOpens) {
    Frame();
    struct Menu {
        const char* title;
        std::vector<const char*> submenus;
    } menus[] = {
        {"Game", {"Recent Games", "Save Games To"}},
        {"DOS", {"Keyboard Layout", "MS-DOS"}},
        {"Drives", {"Hard Disks", "CD-ROM"}},
        {"Emulator", {"Machine", "Directories", "Notifications", "Hotkeys", "Debug Hotkeys"}},
        {"Video",
         {"Fullscreen Mode", "Scale", "Aspect Ratio", "Vertical Sync", "Shader", "Monitor Controls", "CGA Output",
          "3dfx Voodoo Driver", "Theme", "Background Color"}},
        {"Input", {"Keyboard", "Mouse", "Emulated Joystick", "Host Gamepad 1", "Host Gamepad 2"}},
        {"Audio",
         {"Master Volume", "FM Volume", "PCM Volume", "CD-DA Volume", "Buzzer Volume", "GUS Volume",
          "Built-in General MIDI Volume", "MIDI Out", "Built-in Synths", "Gravis UltraSound", "Buffer Size",
          "VGM Recorder"}},
        {"Debug",
         {"MCP Server", "GDB Server", "Debug Output Screen", "System", "Video", "Audio", "Input", "Communications",
          "Floppy", "IDE", "CD-ROM", "Program", "Font"}},
    };
    // (The MT-32's volume is greyed until its ROMs are found: tested above.)
    config_debug.Debug = true;
    config_audio.Enable = true;
    for (const Menu& m : menus) {
        ASSERT_TRUE(OpenBarMenu(m.title)) << m.title;
        for (const char* label : m.submenus) {
            ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", label))) << label;
            EXPECT_TRUE(SubmenuOpensAt(hovered_, label)) << label;
        }
        // Press and release get a frame each, so the menu sees the key go down before it comes up.
        ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
        Frame();
        ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
        Frame();
        Click(5, 600);  // away from every menu: they close
    }
    config_audio.Enable = false;

    // With the debugger off everything but "Enable" is greyed.
    ASSERT_TRUE(OpenBarMenu("Debug"));
    // The row is located while the debugger is still on; the setting is then switched off with the
    // menu open, and the same spot is tried again.
    ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "MCP Server")));
    ImVec2 mcp = hovered_;
    config_debug.Debug = false;
    // Moves the pointer 40 pixels up for a frame, so that coming back to the row is a fresh hover.
    ImGui::GetIO().AddMousePosEvent(mcp.x, mcp.y - 40);
    Frame();
    EXPECT_FALSE(SubmenuOpensAt(mcp, "MCP Server"));
}

// While a video records, the window keeps its size and mode: the Video menu's
// Full Screen item does nothing until the recording stops.
TEST_F(GuiMenus, FullScreenWaitsForTheRecordingToStop) {
    // The machine is powered on first, so that the recording runs on a live machine. Both are
    // ended again within the test.
    ASSERT_TRUE(emu_power_on());
    ASSERT_TRUE(video_recorder_start(Path("rec.avi"), 64, 48, 60.0, kVideoPng));
    config_emulator.FullScreen = false;
    // Returns whether the item was found and clicked, not whether it had any effect; the caller
    // checks FullScreen for that. Each call ends with the menu closed, so the next one can open it
    // again.
    auto click_full_screen = [this] {
        Frame();
        bool found = OpenBarMenu("Video") && ClickItem("###Menu_00", IdIn("###Menu_00", "Full Screen"));
        Click(5, 600);  // away from the menu: it closes
        return found;
    };
    ASSERT_TRUE(click_full_screen());
    EXPECT_FALSE(config_emulator.FullScreen);
    // The same click is repeated after the stop and must now work, which shows that the recording
    // alone held it back.
    EXPECT_TRUE(video_recorder_stop());
    ASSERT_TRUE(click_full_screen());
    EXPECT_TRUE(config_emulator.FullScreen);
    config_emulator.FullScreen = false;
    emu_power_off();
}

TEST_F(GuiMenus, MonitorSlidersScaleAndSync) {
    // Temperatures round to the nearest hundred with halves going up: 6550 gives 6600, while 6549
    // gives 6500.
    const struct { int in, out; } temperatures[] = {{6550, 6600}, {6549, 6500}, {4000, 4000}, {11999, 12000}};
    for (const auto& t : temperatures) EXPECT_EQ(gui_monitor_temperature_step(t.in), t.out) << t.in;
    // The factor becomes a rounded percentage: 0.996 is 99.6 and gives 100, where cutting off the
    // fraction would give 99.
    EXPECT_EQ(gui_monitor_gamma_setting(0.996f), 100);
    EXPECT_EQ(gui_monitor_gamma_setting(0.5f), 50);
    EXPECT_EQ(gui_monitor_gamma_setting(1.234f), 123);

    // Hand-edited values outside the lists show and act as the first entry.
    const struct { int32_t stored, scale; } scales[] = {{-2, 0}, {0, 0}, {3, 3}, {4, 0}, {99, 0}};
    for (const auto& c : scales) {
        config_video.Scale = c.stored;
        EXPECT_EQ(gui_video_scale(), c.scale) << c.stored;
    }
    config_video.Scale = 0;
    config_emulator.FullScreenMode = 7;
    EXPECT_EQ(gui_fullscreen_mode(), 0);
    config_emulator.FullScreenMode = 0;

    // Disabled touches neither audio sync nor fast forward; the others switch both.
    config_audio.Sync = false;
    // Sync off and fast forward on are the opposite of what mode 2 sets, so both changes can be
    // seen, and mode 0 can be seen to leave them alone.
    config_emulator.ffwd = true;
    gui_video_set_sync_mode(0);
    EXPECT_FALSE(config_audio.Sync);
    EXPECT_TRUE(config_emulator.ffwd);
    gui_video_set_sync_mode(2);
    EXPECT_TRUE(config_audio.Sync);
    EXPECT_FALSE(config_emulator.ffwd);
    EXPECT_EQ(config_video.SyncMode, 2);
    config_video.SyncMode = 1;

    // The starting value is read and not assumed, so the test holds whichever way the setting
    // stands. Toggling twice also leaves it as it was.
    bool native = config_video.NativeResolution;
    gui_video_toggle_native_resolution();
    EXPECT_EQ(CoreDevices(emu_core).video->native_resolution, native ? 0 : 1);
    gui_video_toggle_native_resolution();
    EXPECT_EQ(CoreDevices(emu_core).video->native_resolution, native ? 1 : 0);

    config_video.MonitorGamma = 150;
    config_video.MonitorHue = 20;
    gui_monitor_restore_defaults();
    EXPECT_EQ(config_video.MonitorGamma, 100);
    EXPECT_EQ(config_video.MonitorHue, 0);
}

// A pick must reach the video card at once in each case. Without a game it is stored in
// config_video; with one it goes to game_cga_output, and the global value stays at 2.
TEST_F(GuiMenus, CgaOutputWithAndWithoutAGame) {
    config_video.CGAOutput = 0;
    gui_cga_output_pick(2, false);
    EXPECT_EQ(config_video.CGAOutput, 2);
    EXPECT_EQ(CoreDevices(emu_core).video->cga_output, 2);
    EXPECT_EQ(gui_cga_output_game_default(), "");

    OpenGame();
    // -1 means that the game has no choice of its own, so the global 2 picked above applies and
    // supplies the label below.
    emu_module().game_cga_output = -1;
    // The descriptor sets none: the default names the global setting's label.
    EXPECT_EQ(gui_cga_output_game_default(), "Game Default (Composite Monitor)");
    gui_cga_output_pick(1, false);
    EXPECT_EQ(emu_module().game_cga_output, 1);
    EXPECT_EQ(config_video.CGAOutput, 2);
    EXPECT_EQ(CoreDevices(emu_core).video->cga_output, 1);
    EXPECT_EQ(saves, 1);
    gui_cga_output_pick(-1, true);  // back to the game's default: no value of its own
    EXPECT_EQ(emu_module().game_cga_output, -1);
    // With the game's value cleared, the card goes back to the global 2 and does not keep the
    // game's 1.
    EXPECT_EQ(CoreDevices(emu_core).video->cga_output, 2);
    // A stored value outside 0..2 reaches the card as Auto.
    emu_module().game_cga_output = 9;
    gui_cga_output_pick(9, false);
    EXPECT_EQ(CoreDevices(emu_core).video->cga_output, 0);
    // The fixture's own TearDown resets the volume overrides but not this value, so the test
    // clears it here.
    emu_module().game_cga_output = -1;
    config_video.CGAOutput = 0;
}
