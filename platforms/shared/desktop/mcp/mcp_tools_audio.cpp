// Tool handlers: the sound devices and the FM chips, and the debugger's
// audio mutes.

#include <cstdio>

#include "audio/midi_router.h"
#include "audio/midi_synth.h"
#include "front/emu_midi.h"
#include "audio/mpu401.h"
#include "audio/opl3.h"
#include "audio/sound_blaster.h"
#include "audio/sound_system.h"
#include "audio/ultrasound.h"
#include "debug/debug_audio_viewers.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "dos/game_session.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "mcp/mcp_tool_record.h"

using nlohmann::json;

namespace {

// Where a [sound] key in force comes from: the game's per-game settings
// ("change"), its own descriptor ("database" for a game matched in the
// database), else the user's settings.
const char* SoundSettingSource(const char* key) {
    // Without an open game session, or while its settings are not in force, the user's own values
    // are what plays, so the origin is not looked up at all.
    const GameSession* game = emu_game_session();
    if (!emu_game_settings_active || game == nullptr) return "user";
    switch (emu_game_setting_origin("sound", key)) {
        case 2: return "change";
        case 1: return game->from_database ? "database" : "descriptor";
        default: return "user";
    }
}

// A missing core reads as card 0, and an index outside 0-6 also falls back to entry 0, so a bad
// setting gives the first card's name instead of an out-of-range read.
const char* CardName(const KorvaneCore* core) {
    const int card = core ? core->running_config.sound_card : 0;
    return kSoundCards[card < 0 || card > 6 ? 0 : card].name;
}

bool ChipIsOpl3(const Opl3& o) { return o.IsOpl3(); }

// The count is for one chip: a card with two OPL2 chips has 9 channels on each, not 18 on the
// first.
int ChannelCount(const Opl3& o) { return ChipIsOpl3(o) ? 18 : 9; }

// Replaces whatever the result held and returns the same reference, so a handler can refuse in a
// single return statement.
json& Failed(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// The output rate depends on how many voices are active, so it is worked out afresh on each call;
// a rate kept from earlier would be wrong once the guest changes the voice count.
uint32_t GusFrameRate(const UltraSound& g) { return debug_gus_output_rate(debug_gus_active_voices(g.active_voices)); }

// Describes one voice from its raw registers. The index may lie beyond the active voices, in which
// case in_use is false and the rest shows what the voice still holds; the caller keeps it within
// 0-31.
json GusVoiceJson(const UltraSound& g, int index) {
    const GusVoice& v = g.voices[index];
    const uint32_t rate = GusFrameRate(g);
    // Positions are fixed-point, with 9 fraction bits below a 20-bit sample address: 0x24601 is
    // address 0x123 with fraction 1. The fraction entries below take the low 9 bits that this
    // shift drops.
    auto address = [](uint32_t a) { return mcp_hex((a >> 9) & 0xFFFFF, 5); };
    const uint8_t c = v.voice_control, r = v.volume_control;
    // Drops the four lowest bits of the volume: 0xFFF0 becomes 4095, the full level from which the
    // decibel figure is measured.
    const int level = v.volume >> 4;
    // Either of the two lowest control bits counts as stopped, so 0x01 and 0x02 both report it;
    // the other bits are read one by one.
    json wave = json::object({{"control", mcp_hex(c, 2)},
                              {"stopped", (c & 3) != 0},
                              {"bits", (c & 4) ? 16 : 8},
                              {"loop", (c & 8) != 0},
                              {"bidirectional", (c & 0x10) != 0},
                              {"irq_enabled", (c & 0x20) != 0},
                              {"backward", (c & 0x40) != 0},
                              {"irq_pending", (c & 0x80) != 0}});
    // The bits follow the wave control, except that bit 2 has no entry here and bit 6 is given as
    // a word: set means that the volume runs down.
    json ramp = json::object({{"control", mcp_hex(r, 2)},
                              {"stopped", (r & 3) != 0},
                              {"rate", mcp_hex(v.ramp_rate, 2)},
                              {"start", mcp_hex(v.ramp_start, 2)},
                              {"end", mcp_hex(v.ramp_end, 2)},
                              {"loop", (r & 8) != 0},
                              {"bidirectional", (r & 0x10) != 0},
                              {"irq_enabled", (r & 0x20) != 0},
                              {"direction", (r & 0x40) ? "down" : "up"},
                              {"irq_pending", (r & 0x80) != 0}});
    // The frequency counts in 1/1024 of the frame rate: 1024 advances one sample a frame, 512 half
    // a sample. The volume is logarithmic at 0.0235 dB a step, so level 4095 is 0 dB and level
    // 3839, 256 steps lower, about -6 dB. A volume below 16 has level 0 and reports null instead
    // of a decibel figure.
    return json::object({{"voice", index},
                         {"in_use", index < g.VoiceCount()},
                         {"address", address(v.current)},
                         {"fraction", v.current & 0x1FF},
                         {"start", address(v.start)},
                         {"start_fraction", v.start & 0x1FF},
                         {"end", address(v.end)},
                         {"end_fraction", v.end & 0x1FF},
                         {"frequency", v.frequency},
                         {"rate_hz", v.frequency / 1024.0 * rate},
                         {"volume", mcp_hex(v.volume, 4)},
                         {"volume_level", level},
                         {"volume_db", v.volume >= 16 ? json((level - 4095) * 0.0235) : json(nullptr)},
                         {"pan", v.pan},
                         {"output", g.voice_output[index]},
                         {"wave", wave},
                         {"ramp", ramp}});
}

// Both OPL readers use this after they have refused a card without chips, so a count other than 2
// can be worded as a single chip.
std::string ChipChoiceError(int chips) {
    return chips == 2 ? "chip must be 0 or 1" : "chip must be 0, the card has one FM chip";
}

}  // namespace

// The name of a register of one bank, or false for a register without one.
bool mcp_opl_register_name(bool opl3, int bank, int r, char* out, size_t size) {
    // Operator registers come in groups of eight addresses, six of them used: g is the group
    // within the 32-address block, k the position within the group.
    const int g = (r & 0x1F) >> 3, k = r & 7;
    const char* group = nullptr;
    if (r >= 0x20 && r <= 0x3F) group = "AM / VIB / EG-TYP / KSR / MULT";
    if (r >= 0x40 && r <= 0x5F) group = "KSL / TL";
    if (r >= 0x60 && r <= 0x7F) group = "AR / DR";
    if (r >= 0x80 && r <= 0x9F) group = "SL / RR";
    if (r >= 0xE0 && r <= 0xF5) group = "WAVE SELECT";
    if (group) {
        // Positions 6 and 7 of a group and offsets above 0x15 are gaps. A group serves three
        // channels, positions 0-2 being their first operators and 3-5 their second: 0x2B has g 1
        // and k 3, which is CH4 OP2 on bank 0 and CH13 OP2 on bank 1.
        if ((r & 0x1F) > 0x15 || k > 5) return false;
        std::snprintf(out, size, "%s  CH%d OP%d", group, 9 * bank + 3 * g + (k % 3) + 1, k / 3 + 1);
        return true;
    }
    // The low digit is the channel, 0-8, so 0xB3 is CH4 on bank 0. The limit on that digit also
    // lets 0xBD through to the single registers below, although it lies inside this address range.
    if (r >= 0xA0 && r <= 0xC8 && (r & 0x0F) <= 8) {
        const char* name = r < 0xB0   ? "F-NUMBER LOW"
                           : r < 0xC0 ? "KEY ON / BLOCK / F-NUMBER HIGH"
                           : opl3     ? "OUTPUT / FEEDBACK / CONNECTION"
                                      : "FEEDBACK / CONNECTION";
        std::snprintf(out, size, "%s  CH%d", name, 9 * bank + (r & 0x0F) + 1);
        return true;
    }
    const char* name = nullptr;
    // The same address means different things in the two banks: 0x04 controls the timers on bank 0
    // and selects 4-op connections on bank 1. Bank 1 needs no test of the model, since
    // GetOplRegisters refuses it for anything but an OPL3.
    if (bank == 0) {
        switch (r) {
            case 0x01: name = opl3 ? "LSI TEST" : "TEST / WAVE SELECT ENABLE"; break;
            case 0x02: name = "TIMER 1"; break;
            case 0x03: name = "TIMER 2"; break;
            case 0x04: name = "TIMER CONTROL"; break;
            case 0x08: name = opl3 ? "NOTE SELECT" : "CSM / NOTE SELECT"; break;
            case 0xBD: name = "AM DEPTH / VIB DEPTH / RHYTHM"; break;
            default: break;
        }
    } else {
        switch (r) {
            case 0x01: name = "LSI TEST"; break;
            case 0x04: name = "4-OP CONNECTION SELECT"; break;
            case 0x05: name = "NEW"; break;
            default: break;
        }
    }
    // The buffer is written only on the paths that return true, so after false a caller must not
    // use it.
    if (!name) return false;
    std::snprintf(out, size, "%s", name);
    return true;
}

// The slot is a zero-based index into the chip's slots and is reported one-based, as channels are.
json mcp_opl_operator_json(const Opl3& o, int slot) {
    const OplSlot& s = o.slots[slot];
    static const char* const kStates[4] = {"attack", "decay", "sustain", "release"};
    // The envelope output is an attenuation, so larger is quieter. Capping it at 511 keeps the
    // percentage from going negative: 0 gives 100, 256 gives 49 after integer division, and 511 or
    // more gives 0.
    const int total = s.env_out > 511 ? 511 : s.env_out;
    // Masking the stage with 3 keeps the index within the four state names, and sl is cut to the
    // four bits that its register field has.
    return json::object({{"slot", slot + 1},
                         {"am", s.tremolo != 0},
                         {"vib", s.vibrato != 0},
                         {"eg_type", s.sustain != 0},
                         {"ksr", s.ksr != 0},
                         {"mult", s.mult},
                         {"ksl", s.ksl},
                         {"tl", s.tl},
                         {"ar", s.ar},
                         {"dr", s.dr},
                         {"rr", s.rr},
                         {"sl", s.sl & 0x0F},
                         {"waveform", s.wave},
                         {"key", s.key != 0},
                         {"envelope_state", kStates[s.stage & 3]},
                         {"envelope", mcp_hex(s.env_level, 3)},
                         {"level_percent", (51100 - 100 * total) / 511}});
}

// Takes a zero-based channel, which on an OPL3 runs through both banks as 0-17. The caller keeps
// it below ChannelCount, as nothing is checked here.
json mcp_opl_channel_json(const Opl3& o, int c) {
    const OplChannel& ch = o.channels[c];
    static const char* const kTypes[4] = {"2op", "4op", "4op_pair", "drum"};
    // A channel is muted when its channel_mutes entry is zero, the opposite sense to the sound
    // system's source mutes, where nonzero means muted. The key state is read from the second
    // operator, the same one that GetSoundStatus uses.
    json j = json::object(
        {{"channel", c + 1},
         {"muted", o.channel_mutes[c] == 0},
         {"type", kTypes[ch.type & 3]},
         {"f_number", ch.fnum},
         {"block", ch.block},
         {"note_hz", debug_opl_note(ch.fnum, ch.block).hz},
         {"key", o.slots[ch.op[1]].key != 0},
         {"connection", ch.connection},
         {"feedback", ch.feedback},
         {"output", o.ChannelOutput(c)},
         {"operators", json::array({mcp_opl_operator_json(o, ch.op[0]), mcp_opl_operator_json(o, ch.op[1])})}});
    // Panning exists only on the OPL3, so an OPL2 channel has no pan keys. The bits come from the
    // raw register copy, where channels 9-17 lie 0x100 higher: c = 10 reads 0x1C1, with 0x10 for
    // left and 0x20 for right.
    if (o.IsOpl3()) {
        j["pan_left"] = (o.regs[(c >= 9 ? 0x100 : 0) + 0xC0 + c % 9] & 0x10) != 0;
        j["pan_right"] = (o.regs[(c >= 9 ? 0x100 : 0) + 0xC0 + c % 9] & 0x20) != 0;
    }
    // Types 1 and 2 are the two halves of a 4-op channel; each names its partner, one-based like
    // the channel number itself.
    if (ch.type == 1 || ch.type == 2) j["pair_channel"] = ch.pair + 1;
    return j;
}

// A chip of -1 stands for every chip and a channel of 0 or below for every channel; these are the
// values that the tool record passes for absent arguments.
json& McpToolContext::GetOplStatus(json& result, int64_t chip, int64_t channel) {
    const SoundSystem* s = core ? core->SoundView() : nullptr;
    // Without a core or a sound view the chip count is 0, which ends in the same refusal as a card
    // without FM and keeps s from being dereferenced further down.
    const int chips = s ? s->opl_chips : 0;
    if (chips <= 0) return Failed(result, "The sound card has no FM chip");
    if (chip < -1 || chip >= chips) return Failed(result, ChipChoiceError(chips));
    json list = json::array();
    for (int i = 0; i < chips; ++i) {
        if (chip != -1 && chip != i) continue;
        const Opl3& o = *s->opl[i];
        const int count = ChannelCount(o);
        // The channel counts within one chip, so 10 is refused on an OPL2 even when the card has a
        // second one. SetAudioMute differs: it numbers straight through both chips.
        if (channel > count) return Failed(result, "channel must be 1-" + std::to_string(count));
        json channels = json::array();
        for (int c = 0; c < count; ++c)
            if (channel <= 0 || channel == c + 1) channels.push_back(mcp_opl_channel_json(o, c));
        // One register holds both depth flags, the rhythm enable and the five drum keys, one bit
        // each; it is taken apart into the rhythm object below.
        const uint8_t bd = o.regs[0xBD];
        json timers = json::array();
        for (int t = 1; t <= 2; ++t) {
            // A timer counts up from its reload value to 256, in steps of about 80.5 us for timer
            // 1 and four times that for timer 2. A reload of 0xFE leaves two steps: about 161 us
            // on timer 1 and 644 us on timer 2.
            const uint8_t reload = t == 1 ? o.t1_reload : o.t2_reload;
            timers.push_back(
                json::object({{"timer", t},
                              {"reload", mcp_hex(reload, 2)},
                              {"period_us", (256 - reload) * (t == 1 ? 80.45699573577923 : 321.8279829431169)},
                              {"running", (t == 1 ? o.t1_running : o.t2_running) != 0},
                              {"masked", (t == 1 ? o.t1_masked : o.t2_masked) != 0},
                              {"flag", (t == 1 ? o.t1_flag : o.t2_flag) != 0}}));
        }
        json c = json::object({{"chip", i},
                               {"model", o.IsOpl3() ? "YMF262" : "YM3812"},
                               {"status", mcp_hex(o.ReadStatus(0), 2)},
                               {"address_latch", mcp_hex(o.address, 3)},
                               {"rhythm", json::object({{"enabled", (bd & 0x20) != 0},
                                                        {"am_depth", (bd & 0x80) != 0},
                                                        {"vib_depth", (bd & 0x40) != 0},
                                                        {"bd", (bd & 0x10) != 0},
                                                        {"sd", (bd & 0x08) != 0},
                                                        {"tom", (bd & 0x04) != 0},
                                                        {"tc", (bd & 0x02) != 0},
                                                        {"hh", (bd & 0x01) != 0}})},
                               {"note_select", o.note_select != 0},
                               {"timers", timers},
                               {"channels", channels}});
        // These keys depend on the model, so a reader of the result has to look at model before
        // expecting new_mode, or waveform_enable and csm.
        if (o.IsOpl3()) {
            c["new_mode"] = o.opl3_mode != 0;
        } else {
            c["waveform_enable"] = o.wse != 0;
            c["csm"] = o.csm != 0;
        }
        list.push_back(c);
    }
    // fm_muted covers the whole source and is separate from the muted flag of each channel: a
    // channel can read as unmuted while FM as a whole is silenced.
    result = json::object({{"card", CardName(core)},
                           {"fm_muted", s->mutes[kSourceFm] != 0},
                           {"native_sample_rate_hz", 49716},
                           {"chips", list}});
    return result;
}

json& McpToolContext::GetOplRegisters(json& result, int64_t chip, uint64_t bank) {
    const SoundSystem* s = core ? core->SoundView() : nullptr;
    const int chips = s ? s->opl_chips : 0;
    if (chips <= 0) return Failed(result, "The sound card has no FM chip");
    // The answer describes a single chip, so -1 is refused here, unlike in GetOplStatus where it
    // means every chip.
    if (chip < 0 || chip >= chips) return Failed(result, ChipChoiceError(chips));
    const Opl3& o = *s->opl[chip];
    // This has to come before the loop: bank 1 addresses start at 0x100, and only the OPL3 has
    // registers there.
    if (bank >= 2 || (bank == 1 && !o.IsOpl3()))
        return Failed(result, o.IsOpl3() ? "bank must be 0 or 1" : "bank must be 0, bank 1 is the OPL3's");
    json regs = json::array();
    // Long enough for the longest name with its channel and operator suffix, about 40 characters.
    char name[64];
    // Addresses without a name are skipped, so the list has gaps and a register must be found by
    // its address, not by its position.
    for (int r = 1; r <= 255; ++r) {
        if (!mcp_opl_register_name(o.IsOpl3(), static_cast<int>(bank), r, name, sizeof name)) continue;
        // Bank and register together form the index into the register copy: 0xB0 on bank 1 is
        // 0x1B0. The copy is what makes this listing possible, as a program cannot read OPL data
        // registers back from the chip.
        const uint32_t address = static_cast<uint32_t>(r + 256 * bank);
        regs.push_back(
            json::object({{"address", mcp_hex(address, 3)}, {"name", name}, {"value", mcp_hex(o.regs[address], 2)}}));
    }
    result = json::object({{"chip", chip},
                           {"model", o.IsOpl3() ? "YMF262" : "YM3812"},
                           {"bank", bank},
                           {"address_latch", mcp_hex(o.address, 3)},
                           {"registers", regs}});
    return result;
}

// A voice of 0 or more picks that one and makes `all` irrelevant; a negative voice asks for a
// list, whose length `all` decides.
json& McpToolContext::GetGusVoices(json& result, int64_t voice, bool all) {
    const SoundSystem* s = core ? core->SoundView() : nullptr;
    if (!s || !s->gus_present || !s->gus) return Failed(result, "The Gravis UltraSound is off");
    const UltraSound& g = *s->gus;
    // Only the upper end needs a refusal, because negative values are the request for a list. It
    // also keeps the index inside the 32 voices.
    if (voice > 31) return Failed(result, "voice must be 0-31");
    json voices = json::array();
    // A single voice may lie beyond the active count; its in_use flag then says so.
    if (voice >= 0) {
        voices.push_back(GusVoiceJson(g, static_cast<int>(voice)));
    } else {
        // With `all` the idle voices are included, which shows registers that the guest has set up
        // but does not play yet.
        const int end = all ? 32 : g.VoiceCount();
        for (int i = 0; i < end; ++i) voices.push_back(GusVoiceJson(g, i));
    }
    result = json::object({{"active_voices", g.VoiceCount()},
                           {"frame_rate_hz", GusFrameRate(g)},
                           {"running", g.Running()},
                           {"voices", voices}});
    return result;
}

// Never refuses: card, opl, midi, midi_synth and levels are present even without a core, while
// dsp, mixer, mpu401 and gus appear only when the device is there. A reader has to treat a missing
// section as an absent device.
json& McpToolContext::GetSoundStatus(json& result) {
    const SoundSystem* s = core ? core->SoundView() : nullptr;
    json opl = json::array();
    // The test of s in the loop condition leaves the opl array empty when there is no sound
    // system.
    for (int i = 0; s && i < s->opl_chips; ++i) {
        const Opl3& o = *s->opl[i];
        json channels = json::array();
        for (int c = 0; c < ChannelCount(o); ++c) {
            const OplChannel& ch = o.channels[c];
            // A shorter form than mcp_opl_channel_json: no operators, note or pan, and type stays
            // the raw number where the other gives a word, so the two results cannot be compared
            // key by key.
            channels.push_back(json::object({{"channel", c + 1},
                                             {"f_number", ch.fnum},
                                             {"block", ch.block},
                                             {"key", o.slots[ch.op[1]].key != 0},
                                             {"connection", ch.connection},
                                             {"feedback", ch.feedback},
                                             {"type", ch.type},
                                             {"envelope", o.slots[ch.op[1]].env_level},
                                             {"output", o.ChannelOutput(c)}}));
        }
        // Takes the chip by reference and is used only within this pass of the loop, so the
        // reference cannot outlive it.
        auto timer = [&o](int t) {
            return json::object({{"reload", t == 1 ? o.t1_reload : o.t2_reload},
                                 {"running", (t == 1 ? o.t1_running : o.t2_running) != 0},
                                 {"masked", (t == 1 ? o.t1_masked : o.t2_masked) != 0},
                                 {"flag", (t == 1 ? o.t1_flag : o.t2_flag) != 0}});
        };
        // The mask drops the two depth bits and keeps the rhythm enable and the drum keys: 0xE1 is
        // reported as 0x21. Unlike in GetOplStatus, new_mode is given for both models.
        opl.push_back(json::object({{"model", o.IsOpl3() ? "YMF262" : "YM3812"},
                                    {"status", mcp_hex(o.ReadStatus(0), 2)},
                                    {"new_mode", o.opl3_mode != 0},
                                    {"rhythm", mcp_hex(o.regs[0xBD] & 0x3F, 2)},
                                    {"timer_1", timer(1)},
                                    {"timer_2", timer(2)},
                                    {"channels", channels}}));
    }
    result = json::object({{"card", CardName(core)}, {"opl", opl}});
    // A DSP major version of 0 counts as no DSP and leaves out the mixer section as well, since
    // that is nested in here.
    if (s && s->sb && s->sb->dsp_major != 0) {
        const SoundBlaster& sb = *s->sb;
        // The Sound Blaster Pro turns stereo on in its mixer and not in the transfer command, so
        // it is asked for separately; either source makes the transfer's stereo flag true.
        const bool pro_stereo = debug_sb_pro_stereo(sb);
        // Indexed by the DSP's mode; a mode above 5 is shown as silence, which keeps the index
        // inside the table.
        static const char* const kFormats[6] = {"pcm8", "pcm16", "adpcm2", "adpcm3", "adpcm4", "silence"};
        char version[16];
        // The minor version is padded to two digits, as Sound Blaster versions are written: 4 and
        // 5 give 4.05, not 4.5.
        std::snprintf(version, sizeof version, "%d.%02d", sb.dsp_major, sb.dsp_minor);
        const uint32_t rate = debug_sb_rate(sb);
        // irq_status packs three pending flags into one value: bit 0 for 8-bit, bit 1 for 16-bit
        // and bit 2 for the MPU-401, so 8-bit and MPU pending together give 5. This works only
        // while each flag is 0 or 1.
        result["dsp"] =
            json::object({{"version", version},
                          {"irq", sb.irq},
                          {"dma_8", sb.dma8},
                          {"dma_16", sb.dma16},
                          {"speaker", sb.speaker_on != 0},
                          {"rate_hz", rate},
                          {"irq_status", mcp_hex(sb.irq8_pending | sb.irq16_pending << 1 | sb.mpu_irq_pending << 2, 2)},
                          {"filter_hz", sb.GetFilterCutoff()},
                          {"midi_uart", sb.midi_uart != 0},
                          {"last_command", mcp_hex(sb.command, 2)},
                          {"transfer", json::object({{"active", sb.active != 0},
                                                     {"paused", sb.paused != 0},
                                                     {"auto_init", sb.auto_init != 0},
                                                     {"input", sb.input != 0},
                                                     {"high_speed", sb.high_speed != 0},
                                                     {"signed", sb.signed_data != 0},
                                                     {"stereo", sb.stereo != 0 || pro_stereo},
                                                     {"format", kFormats[sb.mode > 5 ? 5 : sb.mode]},
                                                     {"block", sb.block_length},
                                                     {"remaining", sb.remaining}})}});
        if (sb.mixer_kind != 0) {
            // Gains are fixed-point with 32768 as full scale, so 16384 is reported as 0.5. Each
            // pointer must lead to two values.
            auto pair = [](const int32_t* g) { return json::array({g[0] / 32768.0, g[1] / 32768.0}); };
            result["mixer"] =
                json::object({{"voice", pair(sb.gain_voice)}, {"fm", pair(sb.gain_fm)}, {"cd", pair(sb.gain_cd)}});
        }
    }
    if (s && s->mpu_present && s->mpu) {
        const Mpu401& m = *s->mpu;
        // When the MPU-401 does not interrupt through the Sound Blaster it counts as standalone
        // and reports IRQ 9, otherwise the card's configured IRQ. Reading core without a test is
        // fine here, as s is non-null only when core is.
        const bool standalone = !s->mpu_irq_via_sb;
        json mpu = json::object({{"mode", m.intelligent ? "intelligent" : "uart_only"},
                                 {"uart", m.uart_mode != 0},
                                 {"pending", m.count},
                                 {"standalone", standalone},
                                 {"irq", standalone ? 9 : static_cast<int>(core->running_config.sound_irq)}});
        // Tracks, tempo, recording and conductor belong to the intelligent mode, so a UART-only
        // interface has none of these keys.
        if (m.intelligent) {
            static const char* const kRecording[3] = {"off", "standby", "on"};
            json counters = json::array();
            int waiting = 0;
            for (int t = 0; t < 8; ++t) {
                counters.push_back(m.tracks[t].counter);
                // Collects the waiting tracks as a bit mask, track 0 in the lowest bit: tracks 0
                // and 3 waiting give 9.
                if (m.tracks[t].waiting) waiting |= 1 << t;
            }
            mpu["playing"] = m.playing != 0;
            mpu["running"] = m.midi_clock != 0;
            // A recording state beyond the three names is shown as off.
            mpu["recording"] = kRecording[m.record_state > 2 ? 0 : m.record_state];
            mpu["tempo"] = m.tempo;
            mpu["relative"] = m.relative_tempo;
            mpu["timebase"] = m.timebase;
            mpu["effective_tempo"] = m.GetTempo();
            mpu["active_tracks"] = m.active_tracks;
            mpu["requests"] = m.requests;
            mpu["counters"] = counters;
            mpu["waiting"] = waiting;
            mpu["conductor"] = json::object({{"on", m.conductor_active != 0}, {"counter", m.conductor.counter}});
            mpu["clock_to_host"] = (m.switch2 & 0x80) != 0;
        }
        result["mpu401"] = mpu;
    }
    if (s && s->gus_present && s->gus) {
        const UltraSound& g = *s->gus;
        // The running parameter is a bool so that a masked flag such as timer_flags & 2 comes out
        // as true and not as the number 2.
        auto timer = [](uint8_t preload, uint8_t count, bool running, uint8_t irq) {
            return json::object({{"preload", preload}, {"count", count}, {"running", running}, {"irq", irq != 0}});
        };
        // Bit 1 of the mix control switches the output off when set, hence the comparison with 0.
        // The DRAM address is cut to 20 bits, the 1 MB that the card can address. As with the
        // other devices, muted is the debugger's mute and not a state of the hardware.
        result["gus"] =
            json::object({{"enabled", true},
                          {"running", g.Running()},
                          {"output_enabled", (g.mix_control & 2) == 0},
                          {"muted", s->mutes[kSourceGus] != 0},
                          {"active_voices", g.VoiceCount()},
                          {"frame_rate_hz", GusFrameRate(g)},
                          {"reset", mcp_hex(g.reset_register, 2)},
                          {"mix_control", mcp_hex(g.mix_control, 2)},
                          {"irq_status", mcp_hex(g.GetIrqStatus(), 2)},
                          {"irq_latch", mcp_hex(g.irq_latch, 2)},
                          {"dma_latch", mcp_hex(g.dma_latch, 2)},
                          {"gf1_irq", g.GetIrqNumber(0)},
                          {"midi_irq", debug_gus_latch_irq(g.irq_latch, 1)},
                          {"dram_dma", g.GetPlaybackDma()},
                          {"adc_dma", g.GetRecordDma()},
                          {"voice_irq", mcp_hex(g.voice_irq_status, 2)},
                          {"voice_irq_latched", g.voice_irq_latched != 0},
                          {"dma_control", mcp_hex(g.dma_control, 2)},
                          {"dma_address", mcp_hex(g.dma_start, 4)},
                          {"dram_address", mcp_hex(g.dram_address & 0xFFFFF, 5)},
                          {"sample_control", mcp_hex(g.sampling_control, 2)},
                          {"timer_1", timer(g.timer1_reload, g.timer1_count, g.timer_flags & 1, g.timer1_irq)},
                          {"timer_2", timer(g.timer2_reload, g.timer2_count, g.timer_flags & 2, g.timer2_irq)},
                          {"midi_control", mcp_hex(g.midi_control, 2)},
                          {"midi_rx_full", g.midi_receive_pending != 0}});
    }
    static const char* const kCapture[3] = {"off", "on", "silent"};
    const MidiRouter* r = s ? s->router : nullptr;
    // Without a router, or with a mode outside 0-2, the capture is reported as off, so the table
    // is never indexed with a bad value.
    const int mode = r && r->mode >= 0 && r->mode <= 2 ? r->mode : 0;
    // The dropped figure adds the messages that the router gave up to the records that the output
    // device gave up, so it does not tell which side lost them. The device pointer is tested
    // because there may be none.
    result["midi"] = json::object(
        {{"capture", kCapture[mode]},
         {"messages", r ? r->messages_queued : 0},
         {"bytes", r ? r->bytes_queued : 0},
         {"dropped", (r ? r->messages_dropped : 0) + (midi_out_device() ? midi_out_device()->records_dropped() : 0)},
         {"sysex_log", r ? r->guest.log_length : 0},
         {"sysex_log_full", r && r->guest.log_overflow != 0},
         {"synth", midi_out_get_music_type() == kMidiMt32 ? "mt32" : "gm"},
         {"synth_detected", midi_out_get_music_type_source()},
         {"port", midi_out_get_target_label()},
         {"wanted_port", midi_out_get_device_name()}});
    MidiSynthStatus st;
    if (s && s->midi_synth) s->midi_synth->GetStatus(st);
    static const char* const kEngines[3] = {"none", "mt32", "soundfont"};
    // An active built-in synth decides the destination even when an external port is open too; the
    // port counts only while its device is open.
    const bool builtin = st.active_target != 0;
    const bool external = midi_out_device() && midi_out_device()->open();
    result["midi_synth"] = json::object({{"destination", builtin ? "builtin" : (external ? "external" : "none")},
                                         {"engine", kEngines[s && s->midi_synth ? s->midi_synth->target % 3 : 0]},
                                         {"mt32_rom", std::string(st.rom_set_name)},
                                         {"soundfont", st.soundfont_path},
                                         {"voices", st.voices},
                                         {"max_voices", debug_midi_polyphony(st)},
                                         {"render_ms", st.render_ms},
                                         {"dropped", st.refused},
                                         {"muted", s && s->mutes[kSourceMidi] != 0}});
    // The order has to match the indices that emu_get_volume and emu_get_mute take, and each name
    // is also the stem of its settings keys, such as fm_volume. These are the user's eight mixer
    // levels, not the six debugger sources of SetAudioMute.
    static const char* const kSources[8] = {"master", "fm", "pcm", "cdda", "buzzer", "gus", "mt32", "gm"};
    json levels = json::object();
    for (int i = 0; i < 8; ++i) {
        // What plays: the open game's own or changed values over the user's.
        const std::string stem = kSources[i];
        // Adding 0.5 before the cast rounds to the nearest percent instead of cutting off: 0.666
        // becomes 67, not 66.
        json level = json::object({{"volume", static_cast<int>(emu_get_volume(i) * 100.0f + 0.5f)},
                                   {"volume_source", SoundSettingSource((stem + "_volume").c_str())}});
        // Index 0 is the master level, which gets a volume only; mute keys start with fm.
        if (i > 0) {
            level["muted"] = emu_get_mute(i);
            level["mute_source"] = SoundSettingSource((stem + "_mute").c_str());
        }
        levels[kSources[i]] = level;
    }
    result["levels"] = levels;
    return result;
}

// A channel of 0 means the whole source. Everything is validated before a mute is changed, so a
// refused call leaves the current mutes as they were.
json& McpToolContext::SetAudioMute(json& result, const std::string& source, int64_t channel, bool mute) {
    // The position in this list is used as the source index, compared with kSourceFm and passed to
    // SetSoundSourceMute, so its order must stay in step with the kSource constants.
    static const char* const kSources[6] = {"fm", "pcm", "cdda", "buzzer", "gus", "midi"};
    int index = -1;
    for (int i = 0; i < 6; ++i)
        if (source == kSources[i]) index = i;
    if (index < 0) return Failed(result, "source must be fm, pcm, cdda, buzzer, gus or midi");
    if (channel != 0 && index != kSourceFm) return Failed(result, "Only fm has channels");
    if (index == kSourceFm && channel != 0) {
        const SoundSystem* s = core ? core->SoundView() : nullptr;
        const int chips = s ? s->opl_chips : 0;
        // Channels are numbered across the whole card: 18 on an OPL3, 9 for each OPL2. The limit
        // is 0 without a chip, and getting past that refusal also proves that core is not null for
        // the calls below.
        const int limit = chips <= 0 ? 0 : s->opl[0]->IsOpl3() ? 18 : 9 * chips;
        if (limit == 0) return Failed(result, "The sound card has no FM chip");
        if (channel < 1 || channel > limit) return Failed(result, "FM channel must be 1-" + std::to_string(limit));
        const int c = static_cast<int>(channel - 1);
        // With one chip the index is used as it is, because an OPL3 keeps all 18 channels on chip
        // 0 and dividing would send half of them to a second chip. With two OPL2 chips it is
        // split: channel 12 has index 11, which is chip 1, channel index 2.
        if (chips < 2)
            core->SetFmChannelMute(0, c, mute);
        else
            core->SetFmChannelMute(c / 9, c % 9, mute);
    } else if (core) {
        core->SetSoundSourceMute(index, mute);
    }
    result = json::object({{"success", true}, {"source", source}, {"muted", mute}});
    // The channel is echoed only when one was given, so its absence tells that the whole source
    // was changed.
    if (channel != 0) result["channel"] = channel;
    return result;
}

// The records of this family, in tool list order.

namespace {

using namespace mcp_schema;
using namespace mcp_tool_args;

}  // namespace

std::span<const McpToolRecord> mcp_audio_tools() {
    // Built once, on the first call, and kept for the life of the program, so the returned span
    // and pointers to its records stay valid. The order here is the order in the tool list.
    // set_turbo sits in this table but is filed under the system category.
    static const McpToolRecord kTools[] = {
        {.name = "get_sound_status",
         .title = "Get Sound Status",
         .description = "Read the sound card: OPL, the DSP's transfer, IRQ and DMA, mixer, MPU-401, Gravis UltraSound, "
                        "MIDI out with its synth and the detected kind of music, and each source's volume and mute.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareAudio,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetSoundStatus>},
        {.name = "get_opl_status",
         .title = "Get OPL Status",
         .description =
             "Read the OPL FM chips: status, address latch, mode, rhythm, timers, and each channel's frequency, note, "
             "key, type, connection, feedback, pan and output with both operators' parameters and envelopes.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareAudio,
         .schema = Object({{"chip", IntegerRange(0, 1, "0, or 1 for the Sound Blaster Pro's right OPL2. Default all.")},
                           {"channel", IntegerRange(1, 18, "1-9 on an OPL2, 1-18 on the OPL3. Default all.")}}),
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // The defaults are the handler's values for "all". Both lie outside the ranges in
                 // the schema, so a client gets them only by leaving the argument out.
                 context->GetOplStatus(result, IntArg(args, "chip", -1), IntArg(args, "channel", 0));
             }},
        {.name = "get_opl_registers",
         .title = "Get OPL Registers",
         .description = "Read one OPL register bank as last written, with names, and the address latch.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareAudio,
         .schema = Object(
             {{"chip", IntegerRange(0, 1, "0, or 1 for the Sound Blaster Pro's right OPL2. Default 0.")},
              {"bank",
               IntegerRange(0, 1, "0 (000-0FF, channels 1-9) or 1 (100-1FF, channels 10-18, OPL3 only). Default 0.")}}),
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // The handler takes the bank unsigned, so a negative value is passed on as the
                 // largest one, which its range check then refuses.
                 const int64_t bank = IntArg(args, "bank", 0);
                 context->GetOplRegisters(result, IntArg(args, "chip", 0),
                                          bank < 0 ? ~0ull : static_cast<uint64_t>(bank));
             }},
        {.name = "get_gus_voices",
         .title = "Get GUS Voices",
         .description = "Read the Gravis UltraSound's voices: sample addresses, frequency and rate, volume in dB, pan, "
                        "output, and the wave and volume ramp controls. Default the active voices.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareAudio,
         .schema = Object({{"voice", IntegerRange(0, 31, "0-31. Default the active voices.")},
                           {"all", Boolean("true lists all 32 voices. Default false.")}}),
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // An absent voice becomes -1, which leaves the choice to `all`; voice 0 could not
                 // serve as the default because it is a real voice.
                 context->GetGusVoices(result, IntArg(args, "voice", -1), BoolArg(args, "all", false));
             }},
        {.name = "set_turbo",
         .title = "Set Turbo",
         .description = "Press the board's Turbo button: off runs the CPU at a third of its clock, at once, without a "
                        "reset. get_system_status reports turbo and the effective clock.",
         .annotations = &kSetting,
         .category = McpToolCategory::kHardwareSystem,
         .schema = Object({{"turbo", Boolean("true for full speed.")}}, {"turbo"}),
         .check = [](McpToolContext* context, const json& args,
                     json& result) { return RequireBoolArg(args, "turbo", result); },
         .run = [](McpToolContext* context, const json& args,
                   json& result) { context->SetTurbo(result, args["turbo"].get<bool>()); }},
        {.name = "set_audio_mute",
         .title = "Set Audio Mute",
         .description = "Mute or unmute a source or FM channel in the debugger; emulation is unchanged.",
         .annotations = &kSetting,
         .category = McpToolCategory::kHardwareAudio,
         .schema =
             Object({{"source", Enum({"fm", "pcm", "cdda", "buzzer", "gus", "midi"})},
                     {"channel", IntegerRange(1, 18,
                                              "fm only: 1-18 on the OPL3, 1-9 on an OPL2, on the Sound Blaster Pro 1-9 "
                                              "the left OPL2 and 10-18 the right; omit for the whole source.")},
                     {"mute", Boolean("true mutes.")}},
                    {"source", "mute"}),
         .check = [](McpToolContext* context, const json& args,
                     json& result) { return RequireBoolArg(args, "mute", result); },
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // Reading mute directly relies on the record's check, which runs first and
                 // refuses a missing or non-boolean value; indexing a const json object with an
                 // absent key is undefined. An absent channel becomes 0, the whole source.
                 context->SetAudioMute(result, StringArg(args, "source"), IntArg(args, "channel", 0),
                                       args["mute"].get<bool>());
             }},
    };
    return kTools;
}
