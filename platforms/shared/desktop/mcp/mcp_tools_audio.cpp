// Sound device tools and the Turbo button: their records.

#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_tool_record.h"

using nlohmann::json;

// The records of this family, in tool list order.

namespace {

using namespace mcp_schema;
using namespace mcp_tool_args;

}  // namespace

std::span<const McpToolRecord> mcp_audio_tools() {
    static const McpToolRecord kTools[] = {
        {.name = "get_sound_status",
         .title = "Get Sound Status",
         .description = "Read the sound card: OPL, the DSP's transfer, IRQ and DMA, mixer, MPU-401, Gravis UltraSound, "
                        "MIDI out with its synth and the detected kind of music, and each source's volume and mute.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareAudio,
         .schema = NoArguments()},
        {.name = "get_opl_status",
         .title = "Get OPL Status",
         .description =
             "Read the OPL FM chips: status, address latch, mode, rhythm, timers, and each channel's frequency, note, "
             "key, type, connection, feedback, pan and output with both operators' parameters and envelopes.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareAudio,
         .schema = Object({{"chip", IntegerRange(0, 1, "0, or 1 for the Sound Blaster Pro's right OPL2. Default all.")},
                           {"channel", IntegerRange(1, 18, "1-9 on an OPL2, 1-18 on the OPL3. Default all.")}})},
        {.name = "get_opl_registers",
         .title = "Get OPL Registers",
         .description = "Read one OPL register bank as last written, with names, and the address latch.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareAudio,
         .schema = Object(
             {{"chip", IntegerRange(0, 1, "0, or 1 for the Sound Blaster Pro's right OPL2. Default 0.")},
              {"bank", IntegerRange(
                           0, 1, "0 (000-0FF, channels 1-9) or 1 (100-1FF, channels 10-18, OPL3 only). Default 0.")}})},
        {.name = "get_gus_voices",
         .title = "Get GUS Voices",
         .description = "Read the Gravis UltraSound's voices: sample addresses, frequency and rate, volume in dB, pan, "
                        "output, and the wave and volume ramp controls. Default the active voices.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareAudio,
         .schema = Object({{"voice", IntegerRange(0, 31, "0-31. Default the active voices.")},
                           {"all", Boolean("true lists all 32 voices. Default false.")}})},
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
                     json& result) { return RequireBoolArg(args, "mute", result); }},
    };
    return kTools;
}
