// The sound tools against machines with each kind of sound card.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "audio/opl3.h"
#include "audio/sound_blaster.h"
#include "audio/sound_system.h"
#include "audio/ultrasound.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

// Tests the sound tools on private machines, one per card configuration, calling the dispatcher
// directly with no server or frame loop between. The constructor's order matters: card and GUS
// settings go in first, since the devices are created from them, and power comes last. The
// endpoint holds the address of its sibling context, and the context that of the core, so a
// machine must stay where it was built. The tests then work from both sides, writing device fields
// and reading them through a tool, or calling a tool and looking at the device.
struct ToolMachine {
    std::unique_ptr<KorvaneCore> core = std::make_unique<KorvaneCore>();
    McpToolContext context;
    McpEndpoint endpoint;
    explicit ToolMachine(int card, int gus = 0) {
        core->machine_settings[kSetSoundCard] = card;
        core->machine_settings[kSetGus] = gus;
        core->CheckConfiguration();
        core->CreateDevices();
        core->PowerOn();
        core->powered = 1;
        context.core = core.get();
        endpoint.context = &context;
    }
    json Call(const char* tool, const char* arguments = "{}") {
        json result;
        McpToolDispatcher::Execute(&endpoint, result, tool, json::parse(arguments));
        return result;
    }
};

// Values for the sound card setting. The expectations below rest on the FM chips each one brings:
// none for kNone, two YM3812 with nine channels each for kSbPro, one YMF262 with eighteen for
// kSb16.
constexpr int kNone = 0, kAdlib = 1, kSbPro = 4, kSb16 = 6;

// Compares the whole answer, so a refusal that carried any key besides the error text would fail
// too.
TEST(McpAudioTools, ErrorsByCard) {
    struct Case {
        int card;
        const char* tool;
        const char* arguments;
        const char* error;
    };
    // Channel 12 is refused for different reasons. On the Pro, get_opl_status numbers channels
    // within one chip, so 12 is out of range even with chip 1 named; set_audio_mute counts across
    // chips, so there only the single-chip AdLib refuses it.
    const Case cases[] = {
        {kNone, "get_opl_status", "{}", "The sound card has no FM chip"},
        {kNone, "get_opl_registers", "{}", "The sound card has no FM chip"},
        {kNone, "set_audio_mute", R"({"source":"fm","channel":1,"mute":true})", "The sound card has no FM chip"},
        {kSbPro, "get_opl_status", R"({"channel":12})", "channel must be 1-9"},
        {kSbPro, "get_opl_status", R"({"chip":1,"channel":12})", "channel must be 1-9"},
        {kSb16, "get_opl_status", R"({"chip":1})", "chip must be 0, the card has one FM chip"},
        {kAdlib, "get_opl_registers", R"({"bank":1})", "bank must be 0, bank 1 is the OPL3's"},
        {kAdlib, "set_audio_mute", R"({"source":"fm","channel":12,"mute":true})", "FM channel must be 1-9"},
        {kSb16, "set_audio_mute", R"({"source":"pcm","channel":2,"mute":true})", "Only fm has channels"},
    };
    for (const Case& c : cases) {
        // A new machine for each row keeps one call's effects out of the next.
        ToolMachine m(c.card);
        EXPECT_EQ(m.Call(c.tool, c.arguments), json::object({{"error", c.error}})) << c.tool << " " << c.arguments;
    }
}

// Parts a card lacks are left out of the answer rather than sent as null, while the MIDI parts and
// the levels are there even with no card.
TEST(McpAudioTools, SoundStatusPerCard) {
    ToolMachine none(kNone);
    json s = none.Call("get_sound_status");
    EXPECT_EQ(s["card"], "None");
    EXPECT_TRUE(s["opl"].empty());
    EXPECT_FALSE(s.contains("dsp"));
    EXPECT_FALSE(s.contains("mixer"));
    EXPECT_TRUE(s.contains("midi"));
    EXPECT_TRUE(s.contains("midi_synth"));
    EXPECT_EQ(s["levels"]["master"]["volume"], 100);
    EXPECT_EQ(s["levels"]["fm"]["volume_source"], "user");
    EXPECT_FALSE(s["levels"]["master"].contains("muted"));

    ToolMachine pro(kSbPro);
    s = pro.Call("get_sound_status");
    ASSERT_EQ(s["opl"].size(), 2u);
    EXPECT_EQ(s["opl"][1]["model"], "YM3812");
    EXPECT_EQ(s["opl"][1]["channels"].size(), 9u);
    EXPECT_EQ(s["dsp"]["version"], "3.00");
    // Pro stereo with an 8-bit transfer halves the rate and reads as stereo.
    CoreDevices(pro.core).sound->sb->mixer_registers[0x0E] = 0x02;
    CoreDevices(pro.core).sound->sb->mode = 0;
    s = pro.Call("get_sound_status");
    // 22050 / 2 = 11025 Hz: two 8-bit samples, left and right, make up one stereo frame.
    EXPECT_EQ(s["dsp"]["rate_hz"], 22050 / 2);
    EXPECT_EQ(s["dsp"]["transfer"]["stereo"], true);

    ToolMachine sb16(kSb16);
    s = sb16.Call("get_sound_status");
    ASSERT_EQ(s["opl"].size(), 1u);
    EXPECT_EQ(s["opl"][0]["model"], "YMF262");
    EXPECT_EQ(s["opl"][0]["channels"].size(), 18u);
    EXPECT_EQ(s["dsp"]["version"], "4.05");
    EXPECT_EQ(s["mixer"]["voice"], json::array({1.0, 1.0}));
    EXPECT_EQ(s["mpu401"]["standalone"], false);
    EXPECT_EQ(s["mpu401"]["irq"], 5);
    // The intelligent interface adds its sequencer's state to the five fields.
    EXPECT_EQ(s["mpu401"]["mode"], "intelligent");
    // Five common fields plus thirteen of the sequencer. The exact count makes a field added to or
    // dropped from the answer fail here.
    EXPECT_EQ(s["mpu401"].size(), 18u);
    EXPECT_EQ(s["mpu401"]["effective_tempo"], 100);
    EXPECT_FALSE(s.contains("gus"));
}

// Covers which voices are listed (the active ones, all 32, or one by number) and how raw voice
// registers turn into levels, rates and addresses.
TEST(McpAudioTools, GusVoices) {
    ToolMachine off(kSb16);
    EXPECT_EQ(off.Call("get_gus_voices"), json::object({{"error", "The Gravis UltraSound is off"}}));

    ToolMachine m(kSb16, 1);
    UltraSound& g = *CoreDevices(m.core).sound->gus;
    json v = m.Call("get_gus_voices");
    EXPECT_EQ(v["active_voices"], 14);
    EXPECT_EQ(v["frame_rate_hz"], 44100);
    EXPECT_EQ(v["running"], false);  // the GF1 is held in reset
    ASSERT_EQ(v["voices"].size(), 14u);
    // With 14 active voices, index 13 is the last one in use.
    EXPECT_EQ(v["voices"][13]["in_use"], true);
    EXPECT_EQ(v["voices"][0]["volume_level"], 0);
    // A volume level of zero has no finite decibel value, so the tool answers null.
    EXPECT_TRUE(v["voices"][0]["volume_db"].is_null());
    EXPECT_EQ(v["voices"][0].size(), 17u);
    EXPECT_EQ(m.Call("get_gus_voices", R"({"all":true})")["voices"].size(), 32u);

    // Takes the GF1 out of reset, which turns running from false above to true below.
    g.WriteRegister(0x4C, 0x01);
    // Voice 20 lies beyond the 14 active ones. Its volume FFF0h shifted right by four gives level
    // 4095, full scale and so 0 dB; frequency 0400h steps one sample per frame, so its rate equals
    // the 44100 Hz frame rate.
    g.voices[20].volume = 0xFFF0;
    g.voices[20].frequency = 0x0400;
    // The position keeps nine fraction bits below the sample address, so this reads back as
    // address 01234 and fraction 5.
    g.voices[20].current = 0x1234 << 9 | 5;
    // Asking by number returns a voice even when it is not in use.
    v = m.Call("get_gus_voices", R"({"voice":20})");
    EXPECT_EQ(v["running"], true);
    ASSERT_EQ(v["voices"].size(), 1u);
    const json& x = v["voices"][0];
    EXPECT_EQ(x["in_use"], false);
    EXPECT_EQ(x["volume_level"], 4095);
    EXPECT_EQ(x["volume_db"], 0.0);
    EXPECT_EQ(x["address"], "01234");
    EXPECT_EQ(x["fraction"], 5);
    EXPECT_EQ(x["rate_hz"], 44100.0);
    EXPECT_EQ(x["wave"]["stopped"], true);
    EXPECT_EQ(x["ramp"]["direction"], "up");

    json s = m.Call("get_sound_status");
    EXPECT_EQ(s["gus"].size(), 25u);
    EXPECT_EQ(s["gus"]["frame_rate_hz"], 44100);
}

TEST(McpAudioTools, OplStatusAndRegisters) {
    ToolMachine pro(kSbPro);
    json s = pro.Call("get_opl_status");
    ASSERT_EQ(s["chips"].size(), 2u);
    // The keys follow the chip model: a YM3812 has waveform enable and CSM, but neither the OPL3's
    // new mode nor its panning.
    for (const json& chip : s["chips"]) {
        EXPECT_EQ(chip["model"], "YM3812");
        EXPECT_EQ(chip["channels"].size(), 9u);
        EXPECT_TRUE(chip.contains("waveform_enable"));
        EXPECT_TRUE(chip.contains("csm"));
        EXPECT_FALSE(chip.contains("new_mode"));
        EXPECT_FALSE(chip["channels"][0].contains("pan_left"));
    }
    EXPECT_EQ(s["native_sample_rate_hz"], 49716);

    ToolMachine sb16(kSb16);
    Opl3& o = *CoreDevices(sb16.core).sound->opl[0];
    // The timers count up from the written value to 256. FFh leaves one step of about 80.46 us for
    // the first timer; 00h leaves 256 steps of about 321.83 us for the second, about 82.4 ms.
    o.WriteRegister(0x02, 0xFF);
    o.WriteRegister(0x03, 0x00);
    s = sb16.Call("get_opl_status", R"({"channel":12})");
    ASSERT_EQ(s["chips"][0]["channels"].size(), 1u);
    EXPECT_EQ(s["chips"][0]["channels"][0]["channel"], 12);
    // Channel 12 is the third channel of bank 1. Bank 0 takes slots 0 to 17, so its first operator
    // is 18 + 2 = 20, reported counting from one.
    EXPECT_EQ(s["chips"][0]["channels"][0]["operators"][0]["slot"], 21);  // slot 20, in bank 1
    EXPECT_DOUBLE_EQ(s["chips"][0]["timers"][0]["period_us"].get<double>(), 80.45699573577923);
    EXPECT_DOUBLE_EQ(s["chips"][0]["timers"][1]["period_us"].get<double>(), 256 * 321.8279829431169);
    EXPECT_EQ(s["chips"][0]["channels"][0]["operators"][0]["level_percent"], 0);  // silent at reset

    json r0 = sb16.Call("get_opl_registers");
    json r1 = sb16.Call("get_opl_registers", R"({"bank":1})");
    // The two banks differ in size because some registers exist once per chip; BDh is one of them,
    // listed in bank 0 only.
    EXPECT_EQ(r0["registers"].size(), 123u);
    EXPECT_EQ(r1["registers"].size(), 120u);
    bool bd0 = false, bd1 = false;
    for (const json& e : r0["registers"]) bd0 |= e["address"] == "0BD";
    for (const json& e : r1["registers"]) bd1 |= e["address"] == "1BD";
    EXPECT_TRUE(bd0);
    EXPECT_FALSE(bd1);
    EXPECT_EQ(r0["registers"][0]["name"], "LSI TEST");
}

// Follows each mute from the tool to the field it sets and back through the status tools.
TEST(McpAudioTools, MutesLeaveTheEmulationAlone) {
    ToolMachine sb16(kSb16);
    EXPECT_EQ(sb16.Call("set_audio_mute", R"({"source":"fm","channel":3,"mute":true})"),
              json::object({{"success", true}, {"source", "fm"}, {"muted", true}, {"channel", 3}}));
    // Channel 3 is index 2. In channel_mutes 0 means muted and FFFFh audible, the reverse of
    // mutes[], where 1 means muted.
    EXPECT_EQ(CoreDevices(sb16.core).sound->opl[0]->channel_mutes[2], 0);
    json s = sb16.Call("get_opl_status", R"({"channel":3})");
    EXPECT_EQ(s["chips"][0]["channels"][0]["muted"], true);
    EXPECT_EQ(sb16.Call("set_audio_mute", R"({"source":"midi","mute":true})")["success"], true);
    EXPECT_EQ(CoreDevices(sb16.core).sound->mutes[kSourceMidi], 1);
    EXPECT_EQ(sb16.Call("get_sound_status")["midi_synth"]["muted"], true);

    ToolMachine pro(kSbPro);
    pro.Call("set_audio_mute", R"({"source":"fm","channel":12,"mute":true})");
    // On two chips channel 12 becomes 12 - 9 = 3 on the second, again index 2. The same index on
    // the first chip must stay audible.
    EXPECT_EQ(CoreDevices(pro.core).sound->opl[1]->channel_mutes[2], 0);
    EXPECT_EQ(CoreDevices(pro.core).sound->opl[0]->channel_mutes[2], 0xFFFF);

    ToolMachine none(kNone);
    // Without a channel the mute belongs to the whole source, so it succeeds even with no FM chip;
    // naming a channel is what gets refused on this card.
    EXPECT_EQ(none.Call("set_audio_mute", R"({"source":"fm","mute":true})")["success"], true);
    EXPECT_EQ(CoreDevices(none.core).sound->mutes[kSourceFm], 1);
}

}  // namespace
