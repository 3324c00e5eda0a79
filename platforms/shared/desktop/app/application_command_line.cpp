// The command line: [options] [media_file] [symbol_file].
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/application.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "base/log.h"
#include "dos/game_descriptor.h"
#include "korvane_version.h"
#include "machine/machine_model.h"
#include "mcp/mcp_server.h"

// Turns argv into a CommandLineOptions record and the parser's own CommandLineState, with one
// table of option rows behind both the parsing and the usage text. command_line_parse looks up the
// row of an argument, fetches its value and calls the row's handler, which fills the two records
// or answers an exit code. apply_run_overrides later saves the affected settings and puts the
// run's values in their place; restore_run_overrides undoes that. The order is init, parse, apply
// with the settings already loaded, then restore before they are written. The state is static, so
// a process handles one command line at a time.
CommandLineModule& command_line_module() {
    static CommandLineModule state;
    return state;
}
// These three are filled by apply_run_overrides, not by the parser. The mode takes the values of
// net_mode, and the port stays 0 unless --host was given one.
int32_t net_request_mode = 0;
int32_t net_request_port = 0;
std::string net_request_address;

namespace {

// Per-run values that are settings too (host address, MCP port and
// address): the saved value comes back before the settings are written.
struct TextOverride {
    bool present = false;
    // Kept beside `saved` so the restore can tell whether the setting still holds what the command
    // line put there.
    std::string value;
    std::string saved;
};
// These three live outside CommandLineState, so command_line_options_init has to reset them on
// their own.
TextOverride host_address_override;
TextOverride mcp_address_override;
RunOverride mcp_port_override;

// Pairs a spelling with the number stored in the setting. The order within a table is also the
// order the usage shows.
struct Word {
    const char* text;
    int32_t value;
};

const Word kFpuWords[] = {{"none", 0}, {"80387", 1}};
const Word kSoundWords[] = {{"none", 0},  {"adlib", 1},  {"sb15", 2}, {"sb20", 3},
                            {"sbpro", 4}, {"sbpro2", 5}, {"sb16", 6}};
const Word kGusWords[] = {{"off", 0}, {"on", 1}};
// -1 is an ordinary value here; FindWord reports a miss through its result, not through the
// number.
const Word kVideoWords[] = {{"auto", -1},  {"cga", 0},        {"ega", 1},   {"vga", 2},
                            {"gd5428", 3}, {"gd5428_vlb", 4}, {"gd5446", 5}};
const Word kMouseWords[] = {{"none", 0}, {"ps2", 1}, {"serial", 2}};
const Word kCdromWords[] = {{"none", 0}, {"pm", 1}, {"ps", 2}, {"sm", 3}, {"ss", 4}};
const Word kJoystickWords[] = {{"none", 0}, {"standard", 1}, {"gamepad", 2}, {"flightstick", 3}};

// Signs, spaces and hexadecimal prefixes all fail, and so do null and empty text.
bool IsDecimal(const char* text) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// A whole decimal number (digits only, at most 9 of them) in `out`.
bool ParseWhole(const char* text, int32_t& out) {
    // Nine digits give at most 999999999, which fits an int32_t, so the cast below can't overflow.
    // Leading zeros count towards the nine. `out` is left alone on failure.
    if (!IsDecimal(text) || std::strlen(text) > 9) return false;
    out = (int32_t)std::strtol(text, nullptr, 10);
    return true;
}

bool IsHostPort(const char* text) {
    // Five digits are enough for 65535 and keep strtol far from overflow. "99999" gets past this
    // line and is refused by the range test; "0" is refused there too.
    if (!IsDecimal(text) || std::strlen(text) > 5) return false;
    long v = std::strtol(text, nullptr, 10);
    return v >= 1 && v <= 65535;
}

// The table's length comes from its type, so adding a word needs no count to be changed. The
// comparison is case sensitive.
template <size_t N>
bool FindWord(const Word (&words)[N], const char* text, int32_t& out) {
    for (const Word& w : words)
        if (std::strcmp(w.text, text) == 0) {
            out = w.value;
            return true;
        }
    return false;
}

// Compares numbers, not text, so leading zeros make no difference. Only a number found in the list
// is accepted.
bool FindNumber(const int32_t* values, int count, const char* text, int32_t& out) {
    int32_t v = 0;
    if (!ParseWhole(text, v)) return false;
    for (int i = 0; i < count; ++i)
        if (values[i] == v) {
            out = v;
            return true;
        }
    return false;
}

// Translates the text after a machine option into the number its setting stores. False means the
// text is not one of the choices, and `out` is then untouched.
bool ParseOverride(int index, const char* text, int32_t& out) {
    switch (index) {
        case kOverrideModel:
            for (int i = 0; i < kMachineModelCount; ++i)
                if (std::strcmp(kMachineModels[i].id, text) == 0) {
                    // The model's setting is its index in kMachineModels, not its place in the
                    // usage list, which follows kModelDisplayOrder.
                    out = i;
                    return true;
                }
            return false;
        case kOverrideCpuSpeed:
            if (std::strcmp(text, "auto") == 0) {
                out = -1;
                return true;
            }
            // FindNumber gets a bare pointer, so the count here, and the one for the RAM sizes
            // below, must be kept in step with the arrays by hand.
            return FindNumber(kCpuSpeeds, 13, text, out);
        case kOverrideRam: return FindNumber(kRamSizes, 8, text, out);
        case kOverrideFpu: return FindWord(kFpuWords, text, out);
        case kOverrideSound: return FindWord(kSoundWords, text, out);
        case kOverrideGus: return FindWord(kGusWords, text, out);
        case kOverrideVideo: return FindWord(kVideoWords, text, out);
        case kOverrideMouse: return FindWord(kMouseWords, text, out);
        case kOverrideCdrom: return FindWord(kCdromWords, text, out);
        case kOverrideJoystick: return FindWord(kJoystickWords, text, out);
    }
    return false;
}

// One mapping from override index to setting, used for both reading and writing. FPU and GUS are
// not in it because their callers convert them to and from true and false; they would land on
// `scratch`.
int32_t& SettingOf(int index, int32_t& scratch) {
    switch (index) {
        case kOverrideModel: return config_machine.Model;
        case kOverrideCpuSpeed: return config_machine.CPUSpeed;
        case kOverrideRam: return config_machine.RAM;
        case kOverrideSound: return config_machine.SoundCard;
        case kOverrideVideo: return config_machine.Video;
        case kOverrideMouse: return config_machine.Mouse;
        case kOverrideCdrom: return config_machine.CDROMDrive;
        case kOverrideJoystick: return config_input.Joystick;
        // The caller owns `scratch`, so the reference stays valid after the return; a value
        // written there reaches no setting.
        default: return scratch;
    }
}

// Reads a setting as a number, with the two on/off settings given as 0 or 1, so that overrides of
// either sort can be saved and compared alike.
int32_t GetSetting(int index) {
    int32_t scratch = 0;
    if (index == kOverrideFpu) return config_machine.FPU ? 1 : 0;
    if (index == kOverrideGus) return config_machine.GUS ? 1 : 0;
    return SettingOf(index, scratch);
}

// The counterpart of GetSetting: for the two on/off settings any value but 0 means on.
void SetSetting(int index, int32_t value) {
    int32_t scratch = 0;
    if (index == kOverrideFpu)
        config_machine.FPU = value != 0;
    else if (index == kOverrideGus)
        config_machine.GUS = value != 0;
    else
        SettingOf(index, scratch) = value;
}

// A lone "-" counts as well, so it can be neither a media path nor an option's value.
bool StartsWithDash(const char* text) { return text && text[0] == '-'; }

// Where the usage, the version and the messages that belong with them go:
// standard output, except when --mcp-stdio is anywhere on the command line,
// which makes standard output the protocol's channel and leaves it nothing
// but protocol messages.
FILE* command_line_out = nullptr;
// command_line_out is still null until command_line_parse has been called with at least one
// argument; standard output is used until then.
FILE* Out() { return command_line_out ? command_line_out : stdout; }

// `a` is passed even when the format has no %s, which printf allows. A format with a %s needs a
// real string.
void PrintOut(const char* format, const char* a = nullptr) {
    std::fprintf(Out(), format, a);
    std::fflush(Out());
}
void PrintErr(const char* format, const char* a = nullptr, const char* b = nullptr) {
    std::fprintf(stderr, format, a, b);
    std::fflush(stderr);
}

void RedirectForDevelopment() { command_line_redirect_for_development(fdopen); }

// ---------------------------------------------------------------- the options

// What an option takes after it.
enum class ArgumentKind : uint8_t {
    // Handlers of this kind are called with a null value.
    kNone,
    kValue,         // the next argument, which must not start with a dash
    kOptionalPort,  // the next argument when it is a port number (--host)
};

// Both members are references, so a handler writes straight into the caller's options and the
// module's state.
struct Parsing {
    CommandLineOptions& o;
    CommandLineState& st;
};

// Needed ahead of its definition, because the handler type takes a row and the row holds a
// handler.
struct OptionRow;
// What a handler answers: kCommandLineContinue to go on, anything else is
// the exit code command_line_parse returns at once.
using OptionHandler = int (*)(Parsing& p, const OptionRow& row, const char* value);

// Everything the program knows about one option: how it is spelled, what follows it, how the usage
// shows it and what it does. A new option normally needs only a new row.
struct OptionRow {
    // print_usage compares this by pointer, so rows must use the shared section constants, and
    // rows of one section must stand together or the heading is printed again.
    const char* section;     // the usage heading the option is listed under
    const char* short_name;  // "-f", or null
    // Must not be null: the lookup and the usage both use it without a test.
    const char* long_name;
    // Unused places are null, and RowNamed skips them.
    const char* also[3];  // other spellings that are accepted but not listed
    ArgumentKind kind;
    const char* value_name;  // in the usage line: "--cd FILE"
    // Handlers of options with their own message for a missing value are
    // called with a null value; for the rest the parser says "Missing value".
    bool reports_missing;
    int8_t override_index;  // the run override the option sets, or -1
    const char* help;       // after the override's choices, when it has some
    OptionHandler handle;
};

// The value has to differ from 0, since 0 is a real answer: it ends the program with success, as
// --version does.
constexpr int kGoOn = kCommandLineContinue;

constexpr int kFailed = -1;

// A development option that switches one thing on (and the debugger with it).
template <bool RunProgramOptions::*Switch>
int DevelopmentSwitch(Parsing& p, const OptionRow&, const char*) {
    // command_line_parse tests this flag to decide whether standard output is redirected, so every
    // option of the development section sets it.
    p.o.run.development = true;
    // The member is a template argument, so each instantiation is a plain function that fits
    // OptionHandler without any captured state.
    p.o.run.*Switch = true;
    return kGoOn;
}

// Declared here because the table below names them; their bodies follow it.
int SetOverride(Parsing& p, const OptionRow& row, const char* value);
int TimeoutOrGdbPort(Parsing& p, const OptionRow& row, const char* value);
int SpeedChoice(Parsing& p, const OptionRow& row, const char* value);
int Target(Parsing& p, const OptionRow& row, const char* value);

// The section headings, each held once so that its address identifies the section.
const char* const kMedia = "Media";
const char* const kMachine = "Machine (for this run only, the saved settings stay)";
const char* const kNetwork = "Network";
const char* const kDevelopment = "Development (Debug turns on for this run only)";
const char* const kOptions = "Options";

// clang-format off
#define KORVANE_OVERRIDE_ROW(option, value_name, index, help) \
    {kMachine, nullptr, option, {}, ArgumentKind::kValue, value_name, false, index, help, SetOverride}

// Usage lists the options in this order, under their sections.
const OptionRow kOptionRows[] = {
    {kMedia, nullptr, "--cd", {}, ArgumentKind::kValue, "FILE", false, -1, "CD-ROM image or .m3u playlist",
     [](Parsing& p, const OptionRow&, const char* v) {
         // Paths are kept as pointers into argv, not copied, so argv must outlive the options
         // record.
         p.o.cd_path = v;
         return kGoOn;
     }},
    {kMedia, nullptr, "--fd1", {}, ArgumentKind::kValue, "FILE", false, -1, "Floppy image in drive 1",
     [](Parsing& p, const OptionRow&, const char* v) {
         p.o.fd1_path = v;
         return kGoOn;
     }},
    {kMedia, nullptr, "--fd2", {}, ArgumentKind::kValue, "FILE", false, -1, "Floppy image in drive 2",
     [](Parsing& p, const OptionRow&, const char* v) {
         p.o.fd2_path = v;
         return kGoOn;
     }},
    {kMedia, nullptr, "--load-state", {}, ArgumentKind::kValue, "SLOT", false, -1,
     "Load save state slot 1-5, or a state file, once the media is loaded",
     [](Parsing& p, const OptionRow&, const char* v) {
         // Exactly one digit from 1 to 5 is a slot: "3" gives '3' - '0' = 3. Anything else, such
         // as "6" or "03", is taken as a file name.
         if (std::strlen(v) == 1 && v[0] >= '1' && v[0] <= '5')
             p.o.state_slot = v[0] - '0';
         else
             p.o.state_path = v;
         return kGoOn;
     }},
    {kMedia, nullptr, "--target", {}, ArgumentKind::kValue, "TARGET", false, -1,
     "What a game descriptor runs: game, voodoo (its 3dfx program), setup, prompt or debug (its program through "
     "ZAZAVA)",
     Target},
    {kMedia, nullptr, "--allow-outside-paths", {}, ArgumentKind::kNone, nullptr, false, -1,
     "The game descriptor named here may use files outside its folder, read only",
     [](Parsing& p, const OptionRow&, const char*) {
         // Only ever raises the level, so giving this after --allow-outside-writes doesn't take
         // the write permission back.
         if (p.o.outside_paths < 1) p.o.outside_paths = 1;
         return kGoOn;
     }},
    {kMedia, nullptr, "--allow-outside-writes", {}, ArgumentKind::kNone, nullptr, false, -1,
     "The same, and the game may change those files",
     [](Parsing& p, const OptionRow&, const char*) {
         p.o.outside_paths = 2;
         return kGoOn;
     }},
    KORVANE_OVERRIDE_ROW("--model", "MODEL", kOverrideModel, nullptr),
    KORVANE_OVERRIDE_ROW("--cpu-mhz", "MHZ", kOverrideCpuSpeed, nullptr),
    KORVANE_OVERRIDE_ROW("--ram", "MB", kOverrideRam, nullptr),
    KORVANE_OVERRIDE_ROW("--fpu", "FPU", kOverrideFpu, nullptr),
    KORVANE_OVERRIDE_ROW("--sound", "CARD", kOverrideSound, nullptr),
    KORVANE_OVERRIDE_ROW("--gus", "STATE", kOverrideGus, "(Gravis UltraSound at 240h)"),
    KORVANE_OVERRIDE_ROW("--video", "CARD", kOverrideVideo, nullptr),
    KORVANE_OVERRIDE_ROW("--mouse", "MOUSE", kOverrideMouse, nullptr),
    KORVANE_OVERRIDE_ROW("--cdrom", "DRIVE", kOverrideCdrom, "(primary or secondary, master or slave)"),
    KORVANE_OVERRIDE_ROW("--joystick", "DEVICE", kOverrideJoystick, nullptr),
    {kNetwork, nullptr, "--host", {}, ArgumentKind::kOptionalPort, "[PORT]", false, -1,
     "Hosts a network session on PORT (default: the Network menu's port)",
     [](Parsing& p, const OptionRow&, const char* v) {
         // --host and --join write the same field, so the later of the two decides the mode.
         p.st.net_mode = 1;
         // The parser passes a value only after IsHostPort accepted it, so it is between 1 and
         // 65535 here. With no port given, host_port stays 0.
         if (v) p.st.host_port = (int32_t)std::strtol(v, nullptr, 10);
         return kGoOn;
     }},
    {kNetwork, nullptr, "--host-address", {}, ArgumentKind::kValue, "A", false, -1,
     "Address the hosted session listens on (default: the Network menu's address)",
     [](Parsing& p, const OptionRow&, const char* v) {
         p.st.host_address = v;
         p.st.host_address_given = true;
         return kGoOn;
     }},
    {kNetwork, nullptr, "--join", {}, ArgumentKind::kValue, "HOST[:PORT]", false, -1,
     "Joins the network session at HOST",
     [](Parsing& p, const OptionRow&, const char* v) {
         // The text is kept whole, port included; apply_run_overrides hands it on unsplit as
         // net_request_address.
         p.st.net_mode = 2;
         p.st.join_text = v;
         return kGoOn;
     }},
    {kDevelopment, nullptr, "--run", {}, ArgumentKind::kValue, "COMMAND", false, -1,
     "Runs COMMAND in the game descriptor's folder through ZAZAVA, which reports it to the debugger",
     [](Parsing& p, const OptionRow&, const char* v) {
         // --run implies the debug target: it sets the same flags as --target debug, and target 3
         // below, and adds the command.
         p.o.run.development = p.o.run.debug_run = true;
         p.o.run.command = v;
         p.o.target = 3;
         return kGoOn;
     }},
    {kDevelopment, nullptr, "--stop-at-entry", {}, ArgumentKind::kNone, nullptr, false, -1,
     "Stops in the debugger at the program's first instruction",
     DevelopmentSwitch<&RunProgramOptions::stop_at_entry>},
    {kDevelopment, nullptr, "--exit-on-exit", {}, ArgumentKind::kNone, nullptr, false, -1,
     "Quits when the program exits, with its exit code; its console output goes to stdout",
     DevelopmentSwitch<&RunProgramOptions::exit_on_exit>},
    {kDevelopment, nullptr, "--timeout", {}, ArgumentKind::kValue, "SECONDS", true, -1,
     "Quits with exit code 124 when the program hasn't exited after SECONDS", TimeoutOrGdbPort},
    {kDevelopment, nullptr, "--boot-speed", {}, ArgumentKind::kValue, "SPEED", true, -1,
     "max runs unthrottled until the program starts, normal (default) doesn't", SpeedChoice},
    {kDevelopment, nullptr, "--speed", {}, ArgumentKind::kValue, "SPEED", true, -1,
     "max runs unthrottled throughout, normal doesn't (default normal, max for headless runs)", SpeedChoice},
    {kDevelopment, nullptr, "--e9", {}, ArgumentKind::kNone, nullptr, false, -1,
     "Port E9h prints the program's characters to the program console",
     DevelopmentSwitch<&RunProgramOptions::e9_console>},
    {kDevelopment, nullptr, "--magic-break", {}, ArgumentKind::kNone, nullptr, false, -1,
     "XCHG BX,BX stops in the debugger",
     DevelopmentSwitch<&RunProgramOptions::magic_breakpoint>},
    {kDevelopment, nullptr, "--no-write-back", {}, ArgumentKind::kNone, nullptr, false, -1,
     "The program's writes stay in the save folder, not the game's folder",
     DevelopmentSwitch<&RunProgramOptions::no_write_back>},
    {kDevelopment, nullptr, "--gdb", {}, ArgumentKind::kNone, nullptr, false, -1,
     "Starts the GDB remote server on 127.0.0.1",
     DevelopmentSwitch<&RunProgramOptions::gdb>},
    {kDevelopment, nullptr, "--gdb-port", {}, ArgumentKind::kValue, "N", true, -1,
     "Port of the GDB remote server (default: 1234)", TimeoutOrGdbPort},
    {kDevelopment, nullptr, "--gdb-wait", {}, ArgumentKind::kNone, nullptr, false, -1,
     "Starts the GDB server and holds its first reply until the program starts",
     [](Parsing& p, const OptionRow&, const char*) {
         // Waiting makes sense only with the server running and a stop at the program's start, so
         // this option turns those on too and needs no --gdb beside it.
         p.o.run.development = p.o.run.gdb = p.o.run.gdb_wait = p.o.run.stop_at_entry = true;
         return kGoOn;
     }},
    {kOptions, "-f", "--fullscreen", {}, ArgumentKind::kNone, nullptr, false, -1, "Start in fullscreen mode",
     [](Parsing& p, const OptionRow&, const char*) {
         p.o.fullscreen = true;
         return kGoOn;
     }},
    {kOptions, "-w", "--windowed", {}, ArgumentKind::kNone, nullptr, false, -1,
     "Start in windowed mode with menu visible",
     [](Parsing& p, const OptionRow&, const char*) {
         p.o.windowed = true;
         return kGoOn;
     }},
    {kOptions, nullptr, "--mcp-stdio", {}, ArgumentKind::kNone, nullptr, false, -1,
     "Auto-start MCP server with stdio transport",
     [](Parsing& p, const OptionRow&, const char*) {
         log_quiet = true;
         // mcp_transport keeps only the last transport named. The separate request flags let
         // command_line_parse notice that both were given.
         p.st.mcp_stdio_requested = true;
         p.o.mcp_transport = 0;
         return kGoOn;
     }},
    {kOptions, nullptr, "--mcp-http", {}, ArgumentKind::kNone, nullptr, false, -1,
     "Auto-start MCP server with HTTP transport",
     [](Parsing& p, const OptionRow&, const char*) {
         p.st.mcp_http_requested = true;
         p.o.mcp_transport = 1;
         return kGoOn;
     }},
    {kOptions, nullptr, "--mcp-router", {"--mcp-enable-router"}, ArgumentKind::kNone, nullptr, false, -1,
     "Enable compact MCP tool routing",
     [](Parsing&, const OptionRow&, const char*) {
         // A global set at once, not a field of the options, so command_line_options_init doesn't
         // reset it. The same goes for mcp_pretty_results and log_quiet.
         mcp_router_enabled = true;
         return kGoOn;
     }},
    {kOptions, nullptr, "--mcp-pretty", {}, ArgumentKind::kNone, nullptr, false, -1,
     "Indent MCP tool results as readable JSON",
     [](Parsing&, const OptionRow&, const char*) {
         mcp_pretty_results = true;
         return kGoOn;
     }},
    {kOptions, nullptr, "--mcp-http-address", {}, ArgumentKind::kValue, "A", false, -1,
     "HTTP bind address (default: 127.0.0.1)",
     [](Parsing& p, const OptionRow&, const char* v) {
         p.o.mcp_address = v;
         // The flag is needed because the address alone can't tell: the user may type the very
         // text that is the default.
         p.o.mcp_address_given = true;
         return kGoOn;
     }},
    {kOptions, nullptr, "--mcp-http-port", {}, ArgumentKind::kValue, "N", false, -1,
     "HTTP port for MCP server (default: 7777)",
     [](Parsing& p, const OptionRow&, const char* v) {
         int32_t port = 0;
         // ParseWhole refuses anything but digits, and the range test refuses numbers such as
         // 70000. The record is unchanged when either fails.
         if (!ParseWhole(v, port) || port < 1 || port > 65535) {
             PrintErr("Invalid port number: %s\n", v);
             return kFailed;
         }
         p.o.mcp_port = port;
         p.o.mcp_port_given = true;
         return kGoOn;
     }},
    {kOptions, nullptr, "--headless", {}, ArgumentKind::kNone, nullptr, false, -1,
     "Run without GUI (requires MCP, --run or --gdb)",
     [](Parsing& p, const OptionRow&, const char*) {
         // Only noted here; the parser doesn't check that MCP, --run or --gdb was given with it.
         p.st.headless = true;
         return kGoOn;
     }},
    {kOptions, nullptr, "--portable", {}, ArgumentKind::kNone, nullptr, false, -1,
     "Store configuration and user data beside the application",
     [](Parsing& p, const OptionRow&, const char*) {
         p.st.portable = true;
         return kGoOn;
     }},
    {kOptions, "-v", "--version", {}, ArgumentKind::kNone, nullptr, false, -1, "Display version information",
     [](Parsing&, const OptionRow&, const char*) {
         std::fprintf(Out(), "Korvane %s\nBuild: %s\n", KORVANE_VERSION_TEXT, KORVANE_VERSION_TEXT);
         std::fprintf(Out(), "Written by the Korvane developers at Velmarch\n");
         std::fflush(Out());
         // Ends the parse at once, so arguments after --version are not looked at. --help, by
         // contrast, lets the parse go on.
         return 0;
     }},
    {kOptions, "-h", "--help", {"-?", "/?"}, ArgumentKind::kNone, nullptr, false, -1, "Display this help message",
     [](Parsing& p, const OptionRow&, const char*) {
         p.st.usage_requested = true;
         // The last argument to set the code wins: "--bogus --help" ends with 0, "--help --bogus"
         // with -1.
         p.st.usage_exit_code = 0;
         return kGoOn;
     }},
};

#undef KORVANE_OVERRIDE_ROW
// clang-format on

int SetOverride(Parsing& p, const OptionRow& row, const char* value) {
    // Shared by all the machine options; the row's index tells which setting is meant. The value
    // is only recorded here, and the settings stay as they are until apply_run_overrides.
    const int index = row.override_index;
    int32_t v = 0;
    if (!ParseOverride(index, value, v)) {
        PrintErr("Invalid value for %s: %s\n", row.long_name, value);
        return kFailed;
    }
    // An option given twice simply overwrites its entry, so the last value counts.
    p.st.overrides[index].present = true;
    p.st.overrides[index].value = v;
    return kGoOn;
}

// Handles both --timeout and --gdb-port, which take a positive whole number and differ in the
// upper limit and the field they set.
int TimeoutOrGdbPort(Parsing& p, const OptionRow& row, const char* value) {
    const char* name = row.long_name;
    const bool gdb = std::strcmp(name, "--gdb-port") == 0;
    // Doesn't return, so a missing value prints this message and then the "Invalid value" one.
    if (!value) PrintErr("Missing value for %s\n", name);
    int32_t v = 0;
    if (!value || !ParseWhole(value, v) || v <= 0 || (gdb && v > 65535)) {
        PrintErr("Invalid value for %s\n", name);
        return kFailed;
    }
    // --gdb-port turns on development but not the server itself; command_line_report_inert_options
    // mentions a port given without --gdb.
    p.o.run.development = true;
    (gdb ? p.o.run.gdb_port : p.o.run.timeout) = v;
    return kGoOn;
}

// Handles --speed and --boot-speed. Being marked reports_missing in the table, they can arrive
// with a null value.
int SpeedChoice(Parsing& p, const OptionRow& row, const char* value) {
    const char* name = row.long_name;
    if (!value) PrintErr("Missing value for %s\n", name);
    // Stays false for a null value; the next test then sends null and unknown words the same way.
    const bool is_max = value && std::strcmp(value, "max") == 0;
    if (!is_max && (!value || std::strcmp(value, "normal") != 0)) {
        PrintErr("Invalid value for %s: max or normal\n", name);
        return kFailed;
    }
    p.o.run.development = true;
    if (std::strcmp(name, "--speed") == 0) {
        p.o.run.run_max_speed = is_max;
        // Keeps an explicit "normal" apart from no option at all, which matters because the usage
        // gives headless runs a different default.
        p.o.run.speed_given = true;
    } else {
        p.o.run.boot_max_speed = is_max;
    }
    return kGoOn;
}

int Target(Parsing& p, const OptionRow& row, const char* value) {
    struct TargetWord {
        const char* text;
        int32_t target;
        int32_t voodoo_choice;  // -1 leaves it
        bool debug;
    };
    // "voodoo" runs the same target as "game" and differs only in the choice it sets.
    static const TargetWord kTargets[] = {{"game", 0, -1, false},
                                          {"voodoo", 0, 1, false},
                                          {"setup", 1, -1, false},
                                          {"prompt", 2, -1, false},
                                          {"debug", 3, -1, true}};
    for (const TargetWord& t : kTargets) {
        if (std::strcmp(t.text, value) != 0) continue;
        p.o.target = t.target;
        if (t.voodoo_choice >= 0) p.o.voodoo_choice = t.voodoo_choice;
        // Counts as a development option, so it also causes the redirection of standard output.
        if (t.debug) p.o.run.development = p.o.run.debug_run = true;
        return kGoOn;
    }
    PrintErr("Invalid value for %s: %s\n", row.long_name, value);
    return kFailed;
}

// Matches whole spellings only, so "--cd=game.cue" names no row and is reported as an unknown
// option.
bool RowNamed(const OptionRow& row, const char* arg) {
    if (std::strcmp(row.long_name, arg) == 0) return true;
    if (row.short_name && std::strcmp(row.short_name, arg) == 0) return true;
    for (const char* other : row.also)
        if (other && std::strcmp(other, arg) == 0) return true;
    return false;
}

// The pointer refers to the constant table, so it stays valid for the whole run. Null means the
// argument is no option.
const OptionRow* FindRow(const char* arg) {
    for (const OptionRow& row : kOptionRows)
        if (RowNamed(row, arg)) return &row;
    return nullptr;
}

template <size_t N>
std::string JoinWords(const Word (&words)[N]) {
    std::string text;
    // The separator goes before each word except the first: "none, 80387".
    for (const Word& w : words) text += (text.empty() ? "" : ", ") + std::string(w.text);
    return text;
}

// The values an override option takes, as the usage lists them.
std::string OverrideChoices(int index) {
    std::string text;
    switch (index) {
        case kOverrideModel:
            for (int i = 0; i < kMachineModelCount; ++i) {
                // Walks the models in display order and leaves out those not marked valid. The ids
                // shown are the texts ParseOverride compares with.
                const MachineModel& m = kMachineModels[kModelDisplayOrder[i]];
                if (!m.valid) continue;
                if (!text.empty()) text += ", ";
                text += m.id;
            }
            return text;
        case kOverrideCpuSpeed:
            // "auto" always comes first, so the numbers after it need no test for an empty text.
            text = "auto";
            for (int32_t s : kCpuSpeeds) text += ", " + std::to_string(s);
            return text;
        case kOverrideRam:
            for (int32_t r : kRamSizes) text += (text.empty() ? "" : ", ") + std::to_string(r);
            return text;
        case kOverrideFpu: return JoinWords(kFpuWords);
        case kOverrideSound: return JoinWords(kSoundWords);
        case kOverrideGus: return JoinWords(kGusWords);
        case kOverrideVideo: return JoinWords(kVideoWords);
        case kOverrideMouse: return JoinWords(kMouseWords);
        case kOverrideCdrom: return JoinWords(kCdromWords);
        case kOverrideJoystick: return JoinWords(kJoystickWords);
    }
    return text;
}

}  // namespace

void run_program_options_copy(RunProgramOptions& dst, const RunProgramOptions& src) { dst = src; }

// Must come before the parse, which only adds to what the records hold. It also forgets the saved
// settings, so calling it between apply_run_overrides and restore_run_overrides would leave the
// run's values in the settings for good.
void command_line_options_init(CommandLineOptions& options) {
    options = CommandLineOptions();
    command_line_module().state = CommandLineState();
    host_address_override = TextOverride();
    mcp_address_override = TextOverride();
    mcp_port_override = RunOverride();
}

int command_line_parse(int argc, char** argv, CommandLineOptions& o) {
    CommandLineState& st = command_line_module().state;
    if (argc < 2) return kCommandLineContinue;
    command_line_out = stdout;
    // Looks ahead through all of argv because a message can come before the option: in "--version
    // --mcp-stdio" the version must already go to standard error.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && !std::strcmp(argv[i], "--mcp-stdio")) command_line_out = stderr;

    Parsing parsing{o, st};
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // The lookup comes before the dash test because "/?" is an option without a dash and would
        // otherwise be taken for a media file.
        const OptionRow* row = FindRow(arg);
        if (!row && !StartsWithDash(arg)) {
            ++positional;
            if (positional == 1) {
                o.media_path = arg;
            } else if (positional == 2) {
                o.symbol_path = arg;
            } else {
                // A third file name doesn't stop the loop; the usage is shown once all arguments
                // have been read.
                st.usage_requested = true;
                st.usage_exit_code = -1;
            }
            continue;
        }
        if (!row) {
            PrintOut("Unknown option: %s\n", arg);
            // Parsing goes on, so several unknown options are each named before the usage. A word
            // after an unknown option is treated as a file name.
            st.usage_requested = true;
            st.usage_exit_code = -1;
            continue;
        }
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        const char* value = nullptr;
        if (row->kind == ArgumentKind::kValue) {
            // A value never starts with a dash, so "--cd --fd1 a.img" reports the missing value of
            // --cd instead of taking "--fd1" as a file.
            if (next && !StartsWithDash(next)) {
                value = next;
                // Steps over the value so that the loop doesn't see it again as a file name.
                ++i;
            } else if (!row->reports_missing) {
                PrintErr("Missing value for %s\n", arg);
                return -1;
            }
        } else if (row->kind == ArgumentKind::kOptionalPort && next && IsHostPort(next)) {
            // "--host 5000 game.krvx" takes 5000 as the port, while in "--host game.krvx" the name
            // stays a media file.
            value = next;
            ++i;
        }
        const int outcome = row->handle(parsing, *row, value);
        if (outcome != kCommandLineContinue) return outcome;
    }
    // Puts the failure code back when a later --help had set it to 0, as in "a b c --help".
    if (positional > 2) st.usage_exit_code = -1;

    // Done before the usage is printed, so with a development option the usage also ends up on
    // standard error. With --mcp-stdio nothing is moved, because standard output carries the
    // protocol.
    if (o.run.development && !st.mcp_stdio_requested) RedirectForDevelopment();
    if (st.mcp_stdio_requested && st.mcp_http_requested) {
        PrintOut("Error: Cannot use both --mcp-stdio and --mcp-http at the same time\n");
        return -1;
    }
    if (st.usage_requested) {
        print_usage(argv[0]);
        return st.usage_exit_code;
    }
    // When both are given, windowed mode wins whatever their order.
    if (o.fullscreen && o.windowed) o.fullscreen = false;
    // A floppy named alone with --fd1 becomes the main media, just as if it had been given without
    // the option. Drive 1 is then cleared so the image isn't named twice. With a CD or a media
    // file present, it stays in drive 1.
    if (!o.media_path && !o.cd_path && o.fd1_path) {
        o.media_path = o.fd1_path;
        o.fd1_path = nullptr;
    }
    return kCommandLineContinue;
}

// Only prints; neither the options nor the settings change. It relies on a finished parse, since
// it reads the parser's state too.
void command_line_report_inert_options(const CommandLineOptions& o) {
    const CommandLineState& st = command_line_module().state;
    auto inert = [](const char* option, const char* reason) {
        std::fprintf(stderr, "korvane: %s has no effect in this build: %s\n", option, reason);
    };
    bool mcp = o.mcp_transport >= 0;
    if (st.headless && o.fullscreen) inert("--fullscreen", "a headless run has no window");
    if (st.headless && o.windowed) inert("--windowed", "a headless run has no window");
    if (o.run.stop_at_entry && !o.run.debug_run && !mcp && !o.run.gdb)
        inert("--stop-at-entry", "it applies to a program run through the debug tool (--run or --target debug)");
    // Target 0 is the default, and 3 is the debug target that --run sets as well, so only setup
    // and prompt are checked here.
    if (o.target != 0 && o.target != 3 && !o.media_path)
        inert("--target", "it applies to a game named on the command line");
    // Needs its own test because "voodoo" leaves the target at 0.
    if (o.voodoo_choice >= 0 && !o.media_path)
        inert("--target voodoo", "it applies to a game named on the command line");
    if (o.run.no_write_back && !o.run.debug_run) inert("--no-write-back", "it applies to a game opened by --run");
    // The path is tested for null first, so IsDescriptorPath is called only with a real one.
    if (o.outside_paths != 0 && !(o.media_path && IsDescriptorPath(o.media_path)))
        inert(o.outside_paths == 2 ? "--allow-outside-writes" : "--allow-outside-paths",
              "it applies to a game descriptor (.krvx) named on the command line");
    // The parser stores only ports above 0, so a port of 0 is never one the user gave.
    if (!o.run.gdb && o.run.gdb_port > 0) inert("--gdb-port", "it applies with --gdb or --gdb-wait");
    if (o.run.e9_console && st.headless && !mcp && !o.run.debug_run)
        inert("--e9",
              "a headless run shows the program console only through the MCP tools (--mcp-stdio or --mcp-http)");
    if (o.run.exit_on_exit && !mcp && !o.run.debug_run)
        inert("--exit-on-exit",
              "programs report their exit only when the debug tool runs them (--run or --target debug)");
    // In the window the debugger that a development option switches on
    // stops at the magic breakpoint; headless, only the MCP tools see it.
    if (o.run.magic_breakpoint && !mcp && !o.run.debug_run && st.headless)
        inert("--magic-break", "the debugger runs only with the MCP server (--mcp-stdio or --mcp-http)");
    std::fflush(stderr);
}

// Call this once per parse, with the saved settings loaded: a second call would record the run's
// own values as the ones to put back.
void apply_run_overrides(CommandLineOptions& o) {
    // The game descriptor keys of the machine options, in override order.
    static const EmuGameModule::CommandLineKey kDescriptorKeys[kOverrideCount] = {
        {"machine", "model", "--model"},    {"machine", "cpu_mhz", "--cpu-mhz"}, {"machine", "ram_mb", "--ram"},
        {"machine", "fpu", "--fpu"},        {"sound", "card", "--sound"},        {"sound", "gus", "--gus"},
        {"machine", "video", "--video"},    {"input", "mouse", "--mouse"},       {"drives", "cdrom", "--cdrom"},
        {"input", "joystick", "--joystick"}};
    CommandLineState& st = command_line_module().state;
    // Cleared first so that keys from an earlier call don't remain in the list.
    emu_game_module().command_line_keys.clear();
    for (int i = 0; i < kOverrideCount; ++i) {
        RunOverride& r = st.overrides[i];
        if (!r.present) continue;
        // Has to be read before the next line overwrites it.
        r.saved = GetSetting(i);
        SetSetting(i, r.value);
        emu_game_module().command_line_keys.push_back(kDescriptorKeys[i]);
    }
    net_request_mode = st.net_mode;
    // The address is passed only for a join. If --host came after --join, the mode is 1 and the
    // join text is dropped.
    net_request_address = st.net_mode == 2 ? st.join_text : std::string();
    net_request_port = st.host_port;
    if (st.host_address_given) {
        host_address_override.present = true;
        host_address_override.saved = config_network.HostAddress;
        host_address_override.value = st.host_address;
        config_network.HostAddress = st.host_address;
    }
    if (o.mcp_port_given) {
        mcp_port_override.present = true;
        mcp_port_override.saved = config_emulator.MCPTCPPort;
        mcp_port_override.value = o.mcp_port;
        config_emulator.MCPTCPPort = o.mcp_port;
    } else {
        // Without the option the record takes the saved port in place of its built-in default, so
        // callers can read o.mcp_port in either case. The address below works the same way.
        o.mcp_port = config_emulator.MCPTCPPort;
    }
    if (o.mcp_address_given) {
        mcp_address_override.present = true;
        mcp_address_override.saved = config_emulator.MCPHTTPAddress;
        mcp_address_override.value = o.mcp_address;
        config_emulator.MCPHTTPAddress = o.mcp_address;
    } else {
        o.mcp_address = config_emulator.MCPHTTPAddress;
    }
}

// Needs apply_run_overrides to have run: the parser already sets `present`, but `saved` is filled
// only there.
void restore_run_overrides() {
    emu_program_restore_settings();
    CommandLineState& st = command_line_module().state;
    for (int i = 0; i < kOverrideCount; ++i) {
        RunOverride& r = st.overrides[i];
        if (!r.present) continue;
        // GetSetting gives on/off settings as 0 or 1, so the given value is brought to the same
        // form before the two are compared.
        int32_t given = (i == kOverrideFpu || i == kOverrideGus) ? (r.value != 0) : r.value;
        // With a saved video card of 2 and --video cga, the setting holds 0 during the run. If it
        // is still 0, 2 comes back; if the user has picked 3, it stays 3. Picking the command
        // line's own value again can't be told from no change.
        if (GetSetting(i) == given) SetSetting(i, r.saved);
        // Makes a second call harmless; otherwise it could replace a setting changed since then
        // with the old value.
        r.present = false;
    }
    if (host_address_override.present && config_network.HostAddress == host_address_override.value)
        config_network.HostAddress = host_address_override.saved;
    if (mcp_address_override.present && config_emulator.MCPHTTPAddress == mcp_address_override.value)
        config_emulator.MCPHTTPAddress = mcp_address_override.saved;
    if (mcp_port_override.present && config_emulator.MCPTCPPort == mcp_port_override.value)
        config_emulator.MCPTCPPort = mcp_port_override.saved;
    host_address_override.present = mcp_address_override.present = mcp_port_override.present = false;
}

// Prints a label in a 28-column field, then the description wrapped at word breaks to 79 columns,
// with later lines indented by the same 28.
void print_usage_line(const char* label, const char* description) {
    std::string line = label;
    // A longer label is cut, so the text of a new option's label should fit in 28 characters,
    // indent included.
    if (line.size() > 28) line.resize(28);
    line.resize(28, ' ');
    std::string desc = description;
    size_t pos = 0;
    // After the last word pos is one past the size, which ends the loop. An empty description
    // still makes one pass and prints the label alone.
    while (pos <= desc.size()) {
        size_t space = desc.find(' ', pos);
        if (space == std::string::npos) space = desc.size();
        std::string word = desc.substr(pos, space - pos);
        pos = space + 1;
        // A length above 28 means the line already holds a word. At 70 columns a word of 8 still
        // fits, 70 + 1 + 8 = 79, and one of 9 starts a new line. The first test keeps a word too
        // long for any line from producing blank ones.
        if (line.size() > 28 && line.size() + 1 + word.size() > 79) {
            std::fprintf(Out(), "%s\n", line.c_str());
            line.assign(28, ' ');
        }
        if (line.size() > 28) line += ' ';
        line += word;
    }
    // The loop prints a line only when it breaks it, so the last one is still waiting here.
    std::fprintf(Out(), "%s\n", line.c_str());
}

void print_usage(const char* program_path) {
    const char* name = program_path ? program_path : "";
    // Moves `name` past each separator found, so "/usr/bin/korvane" is shown as "korvane". A null
    // path gives an empty name.
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    std::fprintf(Out(), "Usage: %s [options] [media_file] [symbol_file]\n", name);

    std::fprintf(Out(), "\nArguments:\n");
    print_usage_line("  media_file",
                     "Game descriptor (.krvx, or a folder or ZIP with one), CD-ROM (.cue .chd .iso), "
                     "floppy (.img .ima .vfd .flp .dsk .d77 .d88 .hdm .xdf .mfm), .m3u playlist, .zip, "
                     "or hard disk (.hdd .h0-.h3, .img and .hdm over 8 MB, fixed .vhd, hard disk .chd)");
    print_usage_line("  symbol_file", "Symbol file for debugging");
    const char* section = nullptr;
    for (const OptionRow& row : kOptionRows) {
        // A pointer comparison, enough because rows of a section share one constant.
        if (section != row.section) {
            section = row.section;
            std::fprintf(Out(), "\n%s:\n", section);
        }
        // Six spaces match the width of "  -f, ", so the long names line up.
        std::string label = row.short_name ? std::string("  ") + row.short_name + ", " : std::string("      ");
        label += row.long_name;
        if (row.value_name) label += std::string(" ") + row.value_name;
        // The choices come from the tables the parser itself uses, and the row's own text follows
        // them: "off, on (Gravis UltraSound at 240h)".
        std::string help = row.override_index >= 0 ? OverrideChoices(row.override_index) : std::string();
        if (row.help) help += (help.empty() ? "" : " ") + std::string(row.help);
        print_usage_line(label.c_str(), help.c_str());
    }
    std::fflush(Out());
}

bool command_line_redirect_for_development(FILE* (*open_stream)(int, const char*)) {
    // Text still buffered belongs to the old standard output; unflushed, it would come out on
    // standard error after the switch.
    std::fflush(stdout);
    // Keeps the old standard output open under another descriptor, since dup2 closes the one it
    // replaces.
    const int copy = dup(STDOUT_FILENO);
    if (copy < 0) return false;
    // From here on, whatever writes to stdout reaches standard error. If the call fails, standard
    // output hasn't moved and only the copy needs closing.
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(copy);
        return false;
    }
    // On success the stream takes over the copied descriptor, so it must not be closed here.
    program_output_stream = open_stream(copy, "w");
    if (program_output_stream) return true;
    // No stream for the program's output: standard output goes back to
    // where it was rather than staying on standard error.
    dup2(copy, STDOUT_FILENO);
    // Safe to close only after standard output has been put back from it.
    close(copy);
    return false;
}
