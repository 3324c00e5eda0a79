// The MIDI submenus' logic without a game: the built-in labels with what is
// missing, device matching by name, the status line, the default music type,
// the MT-32 model and the bank dialogs' results.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "common/fake_midi_device.h"
#include "front/config.h"
#include "front/emu_midi.h"
#include "headless_fixture.h"
#include "gui/menus/gui_midi.h"

namespace {

class GuiMidi : public GuiTest {
protected:
    void TearDown() override {
        gui_midi_menu_module().devices.clear();
        GuiTest::TearDown();
    }
};

}  // namespace

TEST_F(GuiMidi, DevicesMatchByNameWithoutTheirNumber) {
    gui_midi_menu_module().devices = {"FLUID Synth (4121)", "Timidity port 0", "USB MIDI (2)"};
    const std::pair<const char*, int> cases[] = {{"FLUID Synth (5000)", 0}, {"FLUID Synth", 0}, {"Timidity port 0", 1},
                                                 {"USB MIDI", 2},           {"USB", -1},        {"", -1}};
    for (const auto& c : cases) EXPECT_EQ(gui_midi_device_index(c.first), c.second) << c.first;
}

TEST_F(GuiMidi, WithoutBanksTheBuiltInsSayWhatIsMissingAndNothingPlays) {
    // Custom places that hold nothing.
    const std::string empty = MakeScratchFolder();
    config_audio.MT32ROMDirOption = config_audio.SoundFontOption = 1;
    config_audio.MT32ROMPath = empty;
    config_audio.SoundFont = empty + "/missing.sf2";
    sound_banks_scan_mt32();
    sound_banks_scan_soundfonts();
    EXPECT_EQ(gui_midi_builtin_label(1), "Built-in MT-32 (no ROMs)");
    EXPECT_EQ(gui_midi_builtin_label(0), "Built-in General MIDI (no sound bank)");
    std::filesystem::remove_all(empty);
    config_audio.MIDIGMOut = config_audio.MIDIMT32Out = 2;  // no output for either
    gui_midi_reselect(true);
    GuiMidiStatus s = gui_midi_status();
    EXPECT_EQ(s.text, "No MIDI output");
    EXPECT_EQ(s.color, kGuiError);
}

TEST_F(GuiMidi, WithoutAGameTheMusicTypeIsTheDefaultForAllGames) {
    const struct {
        int pick;
        int stored, type;
    } cases[] = {{1, 2, 1}, {0, 1, 0}, {-1, 0, -1}};
    for (const auto& c : cases) {
        gui_game_music_pick(c.pick, "");
        EXPECT_EQ(config_audio.MIDIDefault, c.stored);
        EXPECT_EQ(gui_game_music_type(false), c.type);
    }
    // A device needs an open game: nothing changes without one.
    gui_game_music_pick(kGuiMusicDevice, "Timidity");
    EXPECT_EQ(config_audio.MIDIDefault, 0);

    config_audio.MT32Model = 9;  // hand-edited: the nearest model
    EXPECT_EQ(gui_mt32_model_value(), 3);
    gui_mt32_model_pick(1, false);
    EXPECT_EQ(config_audio.MT32Model, 1);
}

TEST_F(GuiMidi, BankDialogsStoreTheirChoice) {
    gui_midi_dialog_result(GuiDialogKind::kMt32RomsFolder, "/roms/mt32");
    EXPECT_EQ(config_audio.MT32ROMPath, "/roms/mt32");
    EXPECT_STREQ(gui_midi_menu_module().mt32_path_edit, "/roms/mt32");
    gui_midi_dialog_result(GuiDialogKind::kSoundBank, "/banks/gm.sf2");
    EXPECT_EQ(config_audio.SoundFont, "/banks/gm.sf2");
    EXPECT_STREQ(gui_midi_menu_module().soundfont_path_edit, "/banks/gm.sf2");
}

TEST_F(GuiMidi, TheHostsPortsAreListedAndAChosenOnePlays) {
    FakeHost host;
    host.ports = {"Bar", "Foo", "Foo"};
    midi_out_startup(std::make_unique<FakeDevice>(&host));
    gui_midi_request_devices();
    ASSERT_TRUE(WaitFor(gui_midi_refresh_devices));
    EXPECT_EQ(gui_midi_menu_module().devices, (std::vector<std::string>{"Bar", "Foo", "Foo #2"}));
    EXPECT_EQ(gui_midi_device_index("Foo #2"), 2);

    // General MIDI to the port "Bar": the status names it once it is open.
    config_audio.MIDIGMOut = config_audio.MIDIMT32Out = 1;
    config_audio.MIDIGMPort = config_audio.MIDIMT32Port = "Bar";
    gui_midi_reselect(true);
    EXPECT_TRUE(WaitFor([] {
        midi_out_update();
        return gui_midi_status().text == "Playing on Bar";
    })) << gui_midi_status().text;
    EXPECT_EQ(gui_midi_status().color, kGuiSuccess);

    // A port that went away is named as missing.
    host.ports = {"Foo"};
    config_audio.MIDIGMPort = config_audio.MIDIMT32Port = "Gone";
    gui_midi_reselect(true);
    EXPECT_TRUE(WaitFor([] {
        midi_out_update();
        return gui_midi_status().text == "Gone not found";
    })) << gui_midi_status().text;
    gui_midi_request_devices();
    ASSERT_TRUE(WaitFor(gui_midi_refresh_devices));
    EXPECT_EQ(gui_midi_device_index("Gone"), -1);
}

// The menu never waits for the host's MIDI system: the ports are listed on
// the MIDI Out thread, and the menu keeps its last list until the new one
// arrives.
TEST_F(GuiMidi, ThePortListIsMadeOffTheMainThread) {
    FakeHost host;
    host.ports = {"Synth A"};
    // However the test ends, the thread is let go before the host goes.
    struct Done {
        FakeHost& host;
        bool menu_visible;
        ~Done() {
            host.ReleaseList();
            midi_out_shutdown();
            application_menu_visible = menu_visible;
        }
    } done{host, application_menu_visible};
    application_menu_visible = true;
    midi_out_startup(std::make_unique<FakeDevice>(&host));
    gui_midi_request_devices();
    ASSERT_TRUE(WaitFor(gui_midi_refresh_devices));
    EXPECT_EQ(gui_midi_menu_module().devices, std::vector<std::string>{"Synth A"});
    EXPECT_FALSE(gui_midi_menu_module().devices_refresh_pending);
    EXPECT_FALSE(gui_midi_refresh_devices());  // nothing asked for: nothing taken

    // A host that takes its time: the menu opens and draws frames meanwhile.
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.hold_list = true;
        host.ports = {"Synth A", "Synth B"};
        host.listed_on.clear();
    }
    Frame();
    ASSERT_TRUE(OpenBarMenu("Audio"));
    ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "MIDI Out")));
    for (int i = 0; i < 30; ++i) Frame();
    ImGuiWindow* sub = Window("###Menu_01");
    ASSERT_TRUE(sub && sub->Active && std::string(sub->Name) == "MIDI Out###Menu_01");
    EXPECT_TRUE(gui_midi_menu_module().devices_refresh_pending);
    EXPECT_EQ(gui_midi_menu_module().devices, std::vector<std::string>{"Synth A"});
    host.ReleaseList();
    EXPECT_TRUE(WaitFor([this] {
        Frame();
        return !gui_midi_menu_module().devices_refresh_pending;
    }));
    EXPECT_EQ(gui_midi_menu_module().devices, (std::vector<std::string>{"Synth A", "Synth B"}));
    std::lock_guard<std::mutex> lock(host.mutex);
    ASSERT_FALSE(host.listed_on.empty());
    for (const std::thread::id& id : host.listed_on) EXPECT_NE(id, std::this_thread::get_id());
}
