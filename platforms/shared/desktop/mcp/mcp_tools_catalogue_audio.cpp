// Tool records: Sound devices and the Turbo button.

// Descriptions are written for the agent: what the tool does, its limits
// and its defaults; the input schemas are what the argument check enforces.

#include "mcp/mcp_catalogue_common.h"

using nlohmann::json;

// Appends the sound tools and the Turbo switch to the tool list, one record at a time, in the
// order in which they stand here. A record pairs a name, title and agent text with a kind constant
// and an input schema; nothing here reads hardware or runs a tool. The readers come first, from
// the whole card down to single chips, registers and voices, then two tools that change a setting.
// list must be a JSON array or null, since push_back turns null into an array and throws on other
// types. No duplicate check is made, so a second call on the same list would repeat the records.
void McpToolRegistry::AddAudioTools(json& list) {
    list.push_back(
        MakeTool("get_sound_status", "Get Sound Status",
                 "Read the sound card: OPL, the DSP's transfer, IRQ and DMA, mixer, MPU-401, Gravis UltraSound, MIDI "
                 "out with its synth and the detected kind of music, and each source's volume and mute.",
                 kReadQuery, EmptySchema()));
    // Both filters are optional, and leaving one out widens the answer. The bound of 18 fits the
    // larger chip; the limit of 9 on an OPL2 depends on the emulated card, which a fixed schema
    // cannot express, so the description carries it. Unlike in set_audio_mute, channels count per
    // chip here: the right OPL2's third channel is chip 1, channel 3.
    list.push_back(MakeTool(
        "get_opl_status", "Get OPL Status",
        "Read the OPL FM chips: status, address latch, mode, rhythm, timers, and each channel's frequency, note, key, "
        "type, connection, feedback, pan and output with both operators' parameters and envelopes.",
        kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object({{"chip", json::object({{"type", "integer"},
                                                   {"description",
                                                    "0, or 1 for the Sound Blaster Pro's right OPL2. Default all."},
                                                   {"minimum", 0},
                                                   {"maximum", 1}})},
                            {"channel", json::object({{"type", "integer"},
                                                      {"description", "1-9 on an OPL2, 1-18 on the OPL3. Default all."},
                                                      {"minimum", 1},
                                                      {"maximum", 18}})}})},
             {"additionalProperties", false}})));
    // chip and bank are separate because they select different things: chip 1 is a second OPL2,
    // bank 1 the upper half of a single OPL3. Channel 12 of an OPL3 is thus the third channel of
    // bank 1. Omitted values mean 0 here, not all as in get_opl_status, since one call returns one
    // bank.
    list.push_back(MakeTool(
        "get_opl_registers", "Get OPL Registers",
        "Read one OPL register bank as last written, with names, and the address latch.", kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"chip", json::object({{"type", "integer"},
                                          {"description", "0, or 1 for the Sound Blaster Pro's right OPL2. Default 0."},
                                          {"minimum", 0},
                                          {"maximum", 1}})},
                   {"bank",
                    json::object({{"type", "integer"},
                                  {"description",
                                   "0 (000-0FF, channels 1-9) or 1 (100-1FF, channels 10-18, OPL3 only). Default 0."},
                                  {"minimum", 0},
                                  {"maximum", 1}})}})},
             {"additionalProperties", false}})));
    // Voices count from 0, unlike the FM channels, which count from 1, so the last of the 32 is
    // 31.
    list.push_back(MakeTool(
        "get_gus_voices", "Get GUS Voices",
        "Read the Gravis UltraSound's voices: sample addresses, frequency and rate, volume in dB, pan, output, and the "
        "wave and volume ramp controls. Default the active voices.",
        kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object({{"voice", json::object({{"type", "integer"},
                                                    {"description", "0-31. Default the active voices."},
                                                    {"minimum", 0},
                                                    {"maximum", 31}})},
                            {"all", json::object({{"type", "boolean"},
                                                  {"description", "true lists all 32 voices. Default false."}})}})},
             {"additionalProperties", false}})));
    // Takes the wanted state instead of toggling, so repeating a call leaves the same speed. true
    // is full speed; false would run a 33 MHz CPU at 11 MHz.
    list.push_back(MakeTool(
        "set_turbo", "Set Turbo",
        "Press the board's Turbo button: off runs the CPU at a third of its clock, at once, without a reset. "
        "get_system_status reports turbo and the effective clock.",
        kSetting,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object({{"turbo", json::object({{"type", "boolean"}, {"description", "true for full speed."}})}})},
             {"required", json::array({"turbo"})},
             {"additionalProperties", false}})));
    // Channels run through both chips of a Sound Blaster Pro without a chip argument: 10 is the
    // right OPL2's first channel, so its third is 12. The check tests the channel's range but not
    // its pairing with fm, which only the text states. mute is required, so a call names the state
    // it wants and is no toggle.
    list.push_back(MakeTool(
        "set_audio_mute", "Set Audio Mute",
        "Mute or unmute a source or FM channel in the debugger; emulation is unchanged.", kSetting,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"source", json::object({{"type", "string"},
                                            {"enum", json::array({"fm", "pcm", "cdda", "buzzer", "gus", "midi"})}})},
                   {"channel", json::object({{"type", "integer"},
                                             {"description",
                                              "fm only: 1-18 on the OPL3, 1-9 on an OPL2, on the Sound Blaster Pro 1-9 "
                                              "the left OPL2 and 10-18 the right; omit for the whole source."},
                                             {"minimum", 1},
                                             {"maximum", 18}})},
                   {"mute", json::object({{"type", "boolean"}, {"description", "true mutes."}})}})},
             {"required", json::array({"source", "mute"})},
             {"additionalProperties", false}})));
}
