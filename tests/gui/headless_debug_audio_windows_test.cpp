// The debugger's audio windows on real machines: every window drawn through
// the host with each kind of sound card, with none and with no machine,
// changing nothing the guest could see; the debugger mutes shared by the
// windows, Sound Control and the tool, kept across resets, power cycles and
// state loads; FM solo through the channel masks; and closed windows that
// cost nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "audio/opl3.h"
#include "audio/sound_system.h"
#include "bus/io_bus.h"
#include "debug/debug_audio_viewers.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_audio.h"
#include "headless_fixture.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"
#include "machine/save_state.h"
#include "mcp/mcp_dispatch.h"

namespace {

class GuiDebugAudio : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_machine_ = config_machine;
        saved_debug_ = config_debug;
        saved_theme_ = config_emulator.Theme;
        saved_opl_channel_ = gui_debug_opl_selected_channel();
        ImGui::GetIO().ConfigErrorRecoveryEnableAssert = false;
    }
    void TearDown() override {
        config_machine = saved_machine_;
        config_debug = saved_debug_;
        config_emulator.Theme = saved_theme_;
        // The OPL window's channel is the window's own state: the tests
        // after these see the window as it opens.
        gui_debug_opl_selected_channel() = saved_opl_channel_;
        GuiTest::TearDown();
    }
    void PowerOn(int card, int mpu, bool gus) {
        config_machine.Model = 2;
        config_machine.RAM = 4;
        config_machine.SoundCard = card;
        config_machine.MPU401 = mpu;
        config_machine.GUS = gus;
        emu_apply_machine_config();
        ASSERT_TRUE(emu_power_on());
    }
    void OpenAll(bool open) {
        config_debug.Debug = true;
        config_debug.OPL = config_debug.SoundBlaster = config_debug.UltraSound = open;
        config_debug.MIDI = config_debug.SoundControl = config_debug.CDROMAudio = open;
    }
    static void Out(uint16_t port, uint8_t value) { CoreDevices(emu_core).io->Out(port, value, nullptr); }
    // One sustained tone on each of the first `channels` FM channels.
    static void PlayFm(int channels) {
        for (int c = 0; c < channels; ++c) {
            const int op = c % 3 + (c / 3) * 8;
            const uint8_t writes[][2] = {
                {uint8_t(0x20 + op), 0x21}, {uint8_t(0x40 + op), 0x3F}, {uint8_t(0x60 + op), 0xF0},
                {uint8_t(0x80 + op), 0x07}, {uint8_t(0x23 + op), 0x21}, {uint8_t(0x43 + op), 0x00},
                {uint8_t(0x63 + op), 0xF0}, {uint8_t(0x83 + op), 0x07}, {uint8_t(0xC0 + c), 0x31},
                {uint8_t(0xA0 + c), 0x44},  {uint8_t(0xB0 + c), 0x32}};
            for (const auto& w : writes) {
                Out(0x388, w[0]);
                Out(0x389, w[1]);
            }
        }
    }
    std::string FullState() {
        std::ostringstream out;
        uint64_t size = 0;
        EXPECT_TRUE(emu_core->SaveState(out, &size, false, false));
        return out.str();
    }
    // The state's blocks, without the trailer that records when it was taken.
    std::string State() {
        const std::string state = FullState();
        EXPECT_GT(state.size(), sizeof(SaveStateTrailer));
        return state.substr(0, state.size() - sizeof(SaveStateTrailer));
    }
    // The offset of the first byte where two states differ, or -1.
    static long FirstDifference(const std::string& a, const std::string& b) {
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (a[i] != b[i]) return static_cast<long>(i);
        return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
    }
    const SoundSystem& Sound() { return *emu_core->SoundView(); }
    bool FmBlockSilent() {
        const SoundSystem& s = Sound();
        for (int i = 0; i < s.last_frame_samples; ++i)
            if (s.buffers.values[kSourceFm * kAudioSourceValues + i] != 0) return false;
        return true;
    }
    ConfigMachine saved_machine_;
    ConfigDebug saved_debug_;
    int saved_theme_ = 1;
    int saved_opl_channel_ = 0;
};

TEST_F(GuiDebugAudio, EveryWindowDrawsWithEachCardAndChangesNothing) {
    OpenAll(true);
    struct Card {
        const char* what;
        int card, mpu;
        bool gus;
    } cards[] = {
        {"Sound Blaster Pro 2, MPU-401, UltraSound", 5, 1, true},
        {"Sound Blaster Pro, two OPL2", 4, 0, false},
        {"Sound Blaster 16, UART-only MPU-401", 6, 2, false},
        {"AdLib", 1, 0, false},
        {"no sound card", 0, 0, false},
    };
    for (int theme : {0, 1}) {
        config_emulator.Theme = theme;
        KorvaneCore* core = emu_core;
        emu_core = nullptr;  // no machine at all
        Frame();
        Frame();
        emu_core = core;
        for (const Card& c : cards) {
            SCOPED_TRACE(c.what);
            PowerOn(c.card, c.mpu, c.gus);
            gui_debug_opl_selected_channel() = 12;  // clamped where there are fewer channels
            emu_power_off();
            Frame();  // off
            ASSERT_TRUE(emu_power_on());
            if (c.card >= 1) PlayFm(3);
            for (int i = 0; i < 3; ++i) emu_update();
            Frame();  // running
            emu_debug_break();
            const std::string before = State();
            Frame();  // stopped
            Frame();
            EXPECT_EQ(FirstDifference(State(), before), -1) << "drawing changed the machine";
            emu_debug_continue();
            EXPECT_LT(gui_debug_opl_selected_channel(), debug_opl_channel_count(emu_core->SoundView()));
        }
    }
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
    for (const char* title : {"OPL", "Sound Blaster", "Gravis UltraSound", "MIDI", "Sound Control", "CD Audio"})
        EXPECT_NE(Window(title), nullptr) << title;
}

TEST_F(GuiDebugAudio, MutesAgreeAndOutliveResetsAndStateLoads) {
    PowerOn(5, 1, true);
    // The OPL window's mute button (alone: Sound Control would cover it).
    config_debug.Debug = config_debug.OPL = true;
    Frame();
    const ImGuiID fm_mute = IdIn("OPL", "\xee\x90\x85##fm_mute");
    ASSERT_TRUE(ClickItem("OPL", fm_mute));
    EXPECT_EQ(Sound().mutes[kSourceFm], 1);
    // Sound Control's checkbox shows it and clears it.
    config_debug.OPL = false;
    config_debug.SoundControl = true;
    Frame();
    ImGuiWindow* control = Window("Sound Control");
    ASSERT_NE(control, nullptr);
    const ImGuiID table = ImHashStr("##debugger_mutes", 0, control->ID);
    ASSERT_TRUE(ClickItem("Sound Control", ImHashStr("FM", 0, table)));
    EXPECT_EQ(Sound().mutes[kSourceFm], 0);
    // The tool sets what both show.
    McpToolContext tool;
    tool.core = emu_core;
    nlohmann::json result;
    tool.SetAudioMute(result, "gus", 0, true);
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(Sound().mutes[kSourceGus], 1);
    ASSERT_TRUE(ClickItem("Sound Control", ImHashStr("GUS", 0, table)));
    EXPECT_EQ(Sound().mutes[kSourceGus], 0);
    tool.SetAudioMute(result, "cdda", 0, true);
    tool.SetAudioMute(result, "fm", 2, true);

    const std::string state = FullState();
    const auto kept = [&](const char* after) {
        SCOPED_TRACE(after);
        ASSERT_NE(emu_core, nullptr);
        EXPECT_EQ(Sound().mutes[kSourceCdda], 1);
        EXPECT_EQ(Sound().mutes[kSourceFm], 0);
        EXPECT_EQ(Sound().opl[0]->channel_mutes[1], 0);
        EXPECT_EQ(Sound().opl[0]->channel_mutes[0], 0xFFFF);
    };
    emu_reset();
    emu_update();
    kept("reset");
    emu_power_off();
    ASSERT_TRUE(emu_power_on());
    kept("power cycle");
    tool.SetAudioMute(result, "cdda", 0, false);
    std::istringstream in(state);
    ASSERT_TRUE(emu_core->LoadState(in));
    EXPECT_EQ(Sound().mutes[kSourceCdda], 0) << "a state load brings no mutes with it";
    EXPECT_EQ(Sound().opl[0]->channel_mutes[1], 0);
}

TEST_F(GuiDebugAudio, SoloLeavesOneChannelInTheMix) {
    PowerOn(5, 0, false);
    PlayFm(2);
    for (int i = 0; i < 3; ++i) emu_update();
    ASSERT_FALSE(FmBlockSilent());
    EXPECT_EQ(debug_opl_solo_channel(Sound()), -1);  // all audible

    // Solo on a channel that plays nothing silences the FM source.
    debug_opl_toggle_solo(*emu_core, 4);
    EXPECT_EQ(debug_opl_solo_channel(Sound()), 4);
    for (int c = 0; c < 18; ++c) EXPECT_EQ(Sound().opl[0]->channel_mutes[c], c == 4 ? 0xFFFF : 0) << c;
    for (int i = 0; i < 2; ++i) emu_update();
    EXPECT_TRUE(FmBlockSilent());

    // Solo on a playing channel lets it alone through; again, all come back.
    debug_opl_toggle_solo(*emu_core, 1);
    for (int i = 0; i < 2; ++i) emu_update();
    EXPECT_FALSE(FmBlockSilent());
    debug_opl_toggle_solo(*emu_core, 1);
    for (int c = 0; c < 18; ++c) EXPECT_EQ(Sound().opl[0]->channel_mutes[c], 0xFFFF) << c;

    // Two audible channels: no solo.
    debug_opl_toggle_solo(*emu_core, 0);
    debug_opl_toggle_mute(*emu_core, 5);
    EXPECT_EQ(debug_opl_solo_channel(Sound()), -1);
    debug_opl_toggle_mute(*emu_core, 5);
    EXPECT_EQ(debug_opl_solo_channel(Sound()), 0);

    // The Sound Blaster Pro's two chips: channel 12 is the right chip's 4.
    PowerOn(4, 0, false);
    debug_opl_toggle_solo(*emu_core, 12);
    EXPECT_EQ(Sound().opl[1]->channel_mutes[3], 0xFFFF);
    EXPECT_EQ(Sound().opl[0]->channel_mutes[3], 0);
    EXPECT_EQ(debug_opl_solo_channel(Sound()), 12);
}

TEST_F(GuiDebugAudio, ClosedWindowsCaptureNothing) {
    PowerOn(5, 1, true);
    OpenAll(false);
    Frame();
    EXPECT_EQ(Sound().scope_capture, 0);
    const uint64_t history = gui_debug_gus_history_updates();
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(gui_debug_gus_history_updates(), history);

    config_debug.OPL = config_debug.UltraSound = true;
    Frame();
    EXPECT_EQ(Sound().scope_capture, 1);
    EXPECT_EQ(gui_debug_gus_history_updates(), history + 1);
    config_debug.OPL = false;
    Frame();
    EXPECT_EQ(Sound().scope_capture, 0);
    config_debug.Debug = false;  // the whole debugger off closes every window
    config_debug.UltraSound = true;
    Frame();
    EXPECT_EQ(gui_debug_gus_history_updates(), history + 2);
}

}  // namespace
