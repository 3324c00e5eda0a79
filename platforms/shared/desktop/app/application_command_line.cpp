// The command line: [options] [media_file] [symbol_file].
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/application.h"
#include "front/config.h"
#include "front/emu.h"
#include "base/log.h"
#include "dos/game_descriptor.h"
#include "korvane_version.h"
#include "machine/machine_model.h"

CommandLineState command_line_state;
int32_t net_request_mode = 0;
int32_t net_request_port = 0;
std::string net_request_address;
FILE* program_output_stream = nullptr;
bool mcp_router_enabled = false;
bool mcp_pretty_results = false;

namespace {

// Per-run values that are settings too (host address, MCP port and
// address): the saved value comes back before the settings are written.
struct TextOverride {
    bool present = false;
    std::string value;
    std::string saved;
};
TextOverride host_address_override;
TextOverride mcp_address_override;
RunOverride mcp_port_override;

struct Word {
    const char* text;
    int32_t value;
};

const Word kFpuWords[] = {{"none", 0}, {"80387", 1}};
const Word kSoundWords[] = {{"none", 0},  {"adlib", 1},  {"sb15", 2}, {"sb20", 3},
                            {"sbpro", 4}, {"sbpro2", 5}, {"sb16", 6}};
const Word kGusWords[] = {{"off", 0}, {"on", 1}};
const Word kVideoWords[] = {{"auto", -1},  {"cga", 0},        {"ega", 1},   {"vga", 2},
                            {"gd5428", 3}, {"gd5428_vlb", 4}, {"gd5446", 5}};
const Word kMouseWords[] = {{"none", 0}, {"ps2", 1}, {"serial", 2}};
const Word kCdromWords[] = {{"none", 0}, {"pm", 1}, {"ps", 2}, {"sm", 3}, {"ss", 4}};
const Word kJoystickWords[] = {{"none", 0}, {"standard", 1}, {"gamepad", 2}, {"flightstick", 3}};

const char* const kValueOptions[] = {"--mcp-http-port",
                                     "--mcp-http-address",
                                     "--cd",
                                     "--fd1",
                                     "--fd2",
                                     "--load-state",
                                     "--target",
                                     "--model",
                                     "--cpu-mhz",
                                     "--ram",
                                     "--fpu",
                                     "--sound",
                                     "--gus",
                                     "--video",
                                     "--mouse",
                                     "--cdrom",
                                     "--joystick",
                                     "--run",
                                     "--timeout",
                                     "--boot-speed",
                                     "--speed",
                                     "--gdb-port",
                                     "--join",
                                     "--host-address"};

bool IsDecimal(const char* text) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// A whole decimal number (digits only, at most 9 of them) in `out`.
bool ParseWhole(const char* text, int32_t& out) {
    if (!IsDecimal(text) || std::strlen(text) > 9) return false;
    out = (int32_t)std::strtol(text, nullptr, 10);
    return true;
}

bool IsHostPort(const char* text) {
    if (!IsDecimal(text) || std::strlen(text) > 5) return false;
    long v = std::strtol(text, nullptr, 10);
    return v >= 1 && v <= 65535;
}

template <size_t N>
bool FindWord(const Word (&words)[N], const char* text, int32_t& out) {
    for (const Word& w : words)
        if (std::strcmp(w.text, text) == 0) {
            out = w.value;
            return true;
        }
    return false;
}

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

bool ParseOverride(int index, const char* text, int32_t& out) {
    switch (index) {
        case kOverrideModel:
            for (int i = 0; i < kMachineModelCount; ++i)
                if (std::strcmp(kMachineModels[i].id, text) == 0) {
                    out = i;
                    return true;
                }
            return false;
        case kOverrideCpuSpeed:
            if (std::strcmp(text, "auto") == 0) {
                out = -1;
                return true;
            }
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

int OverrideIndex(const char* option) {
    static const char* const kNames[kOverrideCount] = {"--model", "--cpu-mhz", "--ram",   "--fpu",   "--sound",
                                                       "--gus",   "--video",   "--mouse", "--cdrom", "--joystick"};
    for (int i = 0; i < kOverrideCount; ++i)
        if (std::strcmp(option, kNames[i]) == 0) return i;
    return -1;
}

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
        default: return scratch;
    }
}

int32_t GetSetting(int index) {
    int32_t scratch = 0;
    if (index == kOverrideFpu) return config_machine.FPU ? 1 : 0;
    if (index == kOverrideGus) return config_machine.GUS ? 1 : 0;
    return SettingOf(index, scratch);
}

void SetSetting(int index, int32_t value) {
    int32_t scratch = 0;
    if (index == kOverrideFpu)
        config_machine.FPU = value != 0;
    else if (index == kOverrideGus)
        config_machine.GUS = value != 0;
    else
        SettingOf(index, scratch) = value;
}

bool StartsWithDash(const char* text) { return text && text[0] == '-'; }

// Where the usage, the version and the messages that belong with them go:
// standard output, except when --mcp-stdio is anywhere on the command line,
// which makes standard output the protocol's channel and leaves it nothing
// but protocol messages.
FILE* command_line_out = nullptr;
FILE* Out() { return command_line_out ? command_line_out : stdout; }

void PrintOut(const char* format, const char* a = nullptr) {
    std::fprintf(Out(), format, a);
    std::fflush(Out());
}
void PrintErr(const char* format, const char* a = nullptr, const char* b = nullptr) {
    std::fprintf(stderr, format, a, b);
    std::fflush(stderr);
}

void RedirectForDevelopment() {
    std::fflush(stdout);
    int copy = dup(STDOUT_FILENO);
    if (copy < 0) return;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(copy);
        return;
    }
    program_output_stream = fdopen(copy, "w");
    if (!program_output_stream) close(copy);
}

}  // namespace

void run_program_options_copy(RunProgramOptions& dst, const RunProgramOptions& src) { dst = src; }

void command_line_options_init(CommandLineOptions& options) {
    options = CommandLineOptions();
    command_line_state = CommandLineState();
    host_address_override = TextOverride();
    mcp_address_override = TextOverride();
    mcp_port_override = RunOverride();
}

int command_line_parse(int argc, char** argv, CommandLineOptions& o) {
    CommandLineState& st = command_line_state;
    if (argc < 2) return kCommandLineContinue;
    command_line_out = stdout;
    for (int i = 1; i < argc; ++i)
        if (argv[i] && !std::strcmp(argv[i], "--mcp-stdio")) command_line_out = stderr;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!StartsWithDash(arg) && std::strcmp(arg, "/?") != 0) continue;  // positional
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        bool has_value = next && !StartsWithDash(next);
        auto missing = [&]() {
            PrintErr("Missing value for %s\n", arg);
            return -1;
        };

        if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "-?") || !std::strcmp(arg, "--help") ||
            !std::strcmp(arg, "/?")) {
            st.usage_requested = true;
            st.usage_exit_code = 0;
        } else if (!std::strcmp(arg, "-v") || !std::strcmp(arg, "--version")) {
            std::fprintf(Out(), "Korvane %s\nBuild: %s\n", KORVANE_VERSION_TEXT, KORVANE_VERSION_TEXT);
            std::fprintf(Out(), "Written by the Korvane developers at Velmarch\n");
            std::fflush(Out());
            return 0;
        } else if (!std::strcmp(arg, "-f") || !std::strcmp(arg, "--fullscreen")) {
            o.fullscreen = true;
        } else if (!std::strcmp(arg, "-w") || !std::strcmp(arg, "--windowed")) {
            o.windowed = true;
        } else if (!std::strcmp(arg, "--mcp-stdio")) {
            log_quiet = true;
            st.mcp_stdio_requested = true;
            o.mcp_transport = 0;
        } else if (!std::strcmp(arg, "--mcp-http")) {
            st.mcp_http_requested = true;
            o.mcp_transport = 1;
        } else if (!std::strcmp(arg, "--mcp-router") || !std::strcmp(arg, "--mcp-enable-router")) {
            mcp_router_enabled = true;
        } else if (!std::strcmp(arg, "--mcp-pretty")) {
            mcp_pretty_results = true;
        } else if (!std::strcmp(arg, "--headless")) {
            st.headless = true;
        } else if (!std::strcmp(arg, "--portable")) {
            st.portable = true;
        } else if (!std::strcmp(arg, "--run")) {
            if (!has_value) return missing();
            o.run.development = o.run.debug_run = true;
            o.run.command = next;
            o.target = 3;
            ++i;
        } else if (!std::strcmp(arg, "--stop-at-entry")) {
            o.run.development = o.run.stop_at_entry = true;
        } else if (!std::strcmp(arg, "--exit-on-exit")) {
            o.run.development = o.run.exit_on_exit = true;
        } else if (!std::strcmp(arg, "--timeout") || !std::strcmp(arg, "--gdb-port")) {
            bool gdb = arg[2] == 'g';
            if (!has_value) {
                PrintErr("Missing value for %s\n", arg);
                PrintErr("Invalid value for %s\n", arg);
                return -1;
            }
            int32_t v = 0;
            if (!ParseWhole(next, v) || v <= 0 || (gdb && v > 65535)) {
                PrintErr("Invalid value for %s\n", arg);
                return -1;
            }
            o.run.development = true;
            (gdb ? o.run.gdb_port : o.run.timeout) = v;
            ++i;
        } else if (!std::strcmp(arg, "--boot-speed") || !std::strcmp(arg, "--speed")) {
            if (!has_value) {
                PrintErr("Missing value for %s\n", arg);
                PrintErr("Invalid value for %s: max or normal\n", arg);
                return -1;
            }
            bool is_max = !std::strcmp(next, "max");
            if (!is_max && std::strcmp(next, "normal") != 0) {
                PrintErr("Invalid value for %s: max or normal\n", arg);
                return -1;
            }
            o.run.development = true;
            if (arg[2] == 's') {
                o.run.run_max_speed = is_max;
                o.run.speed_given = true;
            } else {
                o.run.boot_max_speed = is_max;
            }
            ++i;
        } else if (!std::strcmp(arg, "--e9")) {
            o.run.development = o.run.e9_console = true;
        } else if (!std::strcmp(arg, "--magic-break")) {
            o.run.development = o.run.magic_breakpoint = true;
        } else if (!std::strcmp(arg, "--allow-outside-paths")) {
            if (o.outside_paths < 1) o.outside_paths = 1;
        } else if (!std::strcmp(arg, "--allow-outside-writes")) {
            o.outside_paths = 2;
        } else if (!std::strcmp(arg, "--no-write-back")) {
            o.run.development = o.run.no_write_back = true;
        } else if (!std::strcmp(arg, "--gdb")) {
            o.run.development = o.run.gdb = true;
        } else if (!std::strcmp(arg, "--gdb-wait")) {
            o.run.development = o.run.gdb = o.run.gdb_wait = o.run.stop_at_entry = true;
        } else if (!std::strcmp(arg, "--cd") || !std::strcmp(arg, "--fd1") || !std::strcmp(arg, "--fd2")) {
            if (!has_value) return missing();
            (arg[2] == 'c' ? o.cd_path : arg[4] == '1' ? o.fd1_path : o.fd2_path) = next;
            ++i;
        } else if (!std::strcmp(arg, "--target")) {
            if (!has_value) return missing();
            if (!std::strcmp(next, "game")) {
                o.target = 0;
            } else if (!std::strcmp(next, "voodoo")) {
                o.target = 0;
                o.voodoo_choice = 1;
            } else if (!std::strcmp(next, "setup")) {
                o.target = 1;
            } else if (!std::strcmp(next, "prompt")) {
                o.target = 2;
            } else if (!std::strcmp(next, "debug")) {
                o.target = 3;
                o.run.development = o.run.debug_run = true;
            } else {
                PrintErr("Invalid value for --target: %s\n", next);
                return -1;
            }
            ++i;
        } else if (!std::strcmp(arg, "--load-state")) {
            if (!has_value) return missing();
            if (std::strlen(next) == 1 && next[0] >= '1' && next[0] <= '5')
                o.state_slot = next[0] - '0';
            else
                o.state_path = next;
            ++i;
        } else if (OverrideIndex(arg) >= 0) {
            int index = OverrideIndex(arg);
            if (!has_value) return missing();
            int32_t v = 0;
            if (!ParseOverride(index, next, v)) {
                PrintErr("Invalid value for %s: %s\n", arg, next);
                return -1;
            }
            st.overrides[index].present = true;
            st.overrides[index].value = v;
            ++i;
        } else if (!std::strcmp(arg, "--host")) {
            st.net_mode = 1;
            if (next && IsHostPort(next)) {
                st.host_port = (int32_t)std::strtol(next, nullptr, 10);
                ++i;
            }
        } else if (!std::strcmp(arg, "--host-address")) {
            if (!has_value) return missing();
            st.host_address = next;
            st.host_address_given = true;
            ++i;
        } else if (!std::strcmp(arg, "--join")) {
            if (!has_value) return missing();
            st.net_mode = 2;
            st.join_text = next;
            ++i;
        } else if (!std::strcmp(arg, "--mcp-http-port")) {
            if (!has_value) return missing();
            int32_t v = 0;
            if (!ParseWhole(next, v) || v < 1 || v > 65535) {
                PrintErr("Invalid port number: %s\n", next);
                return -1;
            }
            o.mcp_port = v;
            o.mcp_port_given = true;
            ++i;
        } else if (!std::strcmp(arg, "--mcp-http-address")) {
            if (!has_value) return missing();
            o.mcp_address = next;
            o.mcp_address_given = true;
            ++i;
        } else {
            PrintOut("Unknown option: %s\n", arg);
            st.usage_requested = true;
            st.usage_exit_code = -1;
        }
    }

    // Second pass: the positional arguments.
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool value_option = false;
        for (const char* name : kValueOptions)
            if (!std::strcmp(arg, name)) value_option = true;
        if (value_option) {
            if (i + 1 < argc) ++i;
            continue;
        }
        if (!std::strcmp(arg, "--host")) {
            if (i + 1 < argc && IsHostPort(argv[i + 1])) ++i;
            continue;
        }
        if (StartsWithDash(arg) || !std::strcmp(arg, "/?")) continue;
        ++positional;
        if (positional == 1) {
            o.media_path = arg;
        } else if (positional == 2) {
            o.symbol_path = arg;
        } else {
            st.usage_requested = true;
            st.usage_exit_code = -1;
        }
    }
    if (positional > 2) st.usage_exit_code = -1;

    if (o.run.development && !st.mcp_stdio_requested) RedirectForDevelopment();
    if (st.mcp_stdio_requested && st.mcp_http_requested) {
        PrintOut("Error: Cannot use both --mcp-stdio and --mcp-http at the same time\n");
        return -1;
    }
    if (st.usage_requested) {
        print_usage(argv[0]);
        return st.usage_exit_code;
    }
    if (o.fullscreen && o.windowed) o.fullscreen = false;
    if (!o.media_path && !o.cd_path && o.fd1_path) {
        o.media_path = o.fd1_path;
        o.fd1_path = nullptr;
    }
    return kCommandLineContinue;
}

void command_line_report_inert_options(const CommandLineOptions& o) {
    const CommandLineState& st = command_line_state;
    auto inert = [](const char* option, const char* reason) {
        std::fprintf(stderr, "korvane: %s has no effect in this build: %s\n", option, reason);
    };
    bool mcp = o.mcp_transport >= 0;
    if (st.headless && o.fullscreen) inert("--fullscreen", "a headless run has no window");
    if (st.headless && o.windowed) inert("--windowed", "a headless run has no window");
    if (o.run.stop_at_entry && !o.run.debug_run && !mcp && !o.run.gdb)
        inert("--stop-at-entry", "it applies to a program run through the debug tool (--run or --target debug)");
    if (o.target != 0 && o.target != 3 && !o.media_path)
        inert("--target", "it applies to a game named on the command line");
    if (o.voodoo_choice >= 0 && !o.media_path)
        inert("--target voodoo", "it applies to a game named on the command line");
    if (o.run.no_write_back && !o.run.debug_run) inert("--no-write-back", "it applies to a game opened by --run");
    if (o.outside_paths != 0 && !(o.media_path && IsDescriptorPath(o.media_path)))
        inert(o.outside_paths == 2 ? "--allow-outside-writes" : "--allow-outside-paths",
              "it applies to a game descriptor (.krvx) named on the command line");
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

void apply_run_overrides(CommandLineOptions& o) {
    CommandLineState& st = command_line_state;
    for (int i = 0; i < kOverrideCount; ++i) {
        RunOverride& r = st.overrides[i];
        if (!r.present) continue;
        r.saved = GetSetting(i);
        SetSetting(i, r.value);
    }
    net_request_mode = st.net_mode;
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

void restore_run_overrides() {
    emu_program_restore_settings();
    CommandLineState& st = command_line_state;
    for (int i = 0; i < kOverrideCount; ++i) {
        RunOverride& r = st.overrides[i];
        if (!r.present) continue;
        int32_t given = (i == kOverrideFpu || i == kOverrideGus) ? (r.value != 0) : r.value;
        if (GetSetting(i) == given) SetSetting(i, r.saved);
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

void print_usage_line(const char* label, const char* description) {
    std::string line = label;
    if (line.size() > 28) line.resize(28);
    line.resize(28, ' ');
    std::string desc = description;
    size_t pos = 0;
    while (pos <= desc.size()) {
        size_t space = desc.find(' ', pos);
        if (space == std::string::npos) space = desc.size();
        std::string word = desc.substr(pos, space - pos);
        pos = space + 1;
        if (line.size() > 28 && line.size() + 1 + word.size() > 79) {
            std::fprintf(Out(), "%s\n", line.c_str());
            line.assign(28, ' ');
        }
        if (line.size() > 28) line += ' ';
        line += word;
    }
    std::fprintf(Out(), "%s\n", line.c_str());
}

void print_usage(const char* program_path) {
    const char* name = program_path ? program_path : "";
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    std::fprintf(Out(), "Usage: %s [options] [media_file] [symbol_file]\n", name);

    std::string models, speeds = "auto", ram;
    for (int i = 0; i < kMachineModelCount; ++i) {
        const MachineModel& m = kMachineModels[kModelDisplayOrder[i]];
        if (!m.valid) continue;
        if (!models.empty()) models += ", ";
        models += m.id;
    }
    for (int32_t s : kCpuSpeeds) speeds += ", " + std::to_string(s);
    for (int32_t r : kRamSizes) ram += (ram.empty() ? "" : ", ") + std::to_string(r);

    std::fprintf(Out(), "\nArguments:\n");
    print_usage_line("  media_file",
                     "Game descriptor (.krvx, or a folder or ZIP with one), CD-ROM (.cue .chd .iso), "
                     "floppy (.img .ima .vfd .flp .dsk .d77 .d88 .hdm .xdf .mfm), .m3u playlist, .zip, "
                     "or hard disk (.hdd .h0-.h3, .img and .hdm over 8 MB, fixed .vhd, hard disk .chd)");
    print_usage_line("  symbol_file", "Symbol file for debugging");
    std::fprintf(Out(), "\nMedia:\n");
    print_usage_line("      --cd FILE", "CD-ROM image or .m3u playlist");
    print_usage_line("      --fd1 FILE", "Floppy image in drive 1");
    print_usage_line("      --fd2 FILE", "Floppy image in drive 2");
    print_usage_line("      --load-state SLOT", "Load save state slot 1-5, or a state file, once the media is loaded");
    print_usage_line("      --target TARGET",
                     "What a game descriptor runs: game, voodoo (its 3dfx program), setup, prompt or "
                     "debug (its program through ZAZAVA)");
    print_usage_line("      --allow-outside-paths",
                     "The game descriptor named here may use files outside its folder, read only");
    print_usage_line("      --allow-outside-writes", "The same, and the game may change those files");
    std::fprintf(Out(), "\nMachine (for this run only, the saved settings stay):\n");
    print_usage_line("      --model MODEL", models.c_str());
    print_usage_line("      --cpu-mhz MHZ", speeds.c_str());
    print_usage_line("      --ram MB", ram.c_str());
    print_usage_line("      --fpu FPU", "none, 80387");
    print_usage_line("      --sound CARD", "none, adlib, sb15, sb20, sbpro, sbpro2, sb16");
    print_usage_line("      --gus STATE", "off, on (Gravis UltraSound at 240h)");
    print_usage_line("      --video CARD", "auto, cga, ega, vga, gd5428, gd5428_vlb, gd5446");
    print_usage_line("      --mouse MOUSE", "none, ps2, serial");
    print_usage_line("      --cdrom DRIVE", "none, pm, ps, sm, ss (primary or secondary, master or slave)");
    print_usage_line("      --joystick DEVICE", "none, standard, gamepad, flightstick");
    std::fprintf(Out(), "\nNetwork:\n");
    print_usage_line("      --host [PORT]", "Hosts a network session on PORT (default: the Network menu's port)");
    print_usage_line("      --host-address A",
                     "Address the hosted session listens on (default: the Network menu's address)");
    print_usage_line("      --join HOST[:PORT]", "Joins the network session at HOST");
    std::fprintf(Out(), "\nDevelopment (Debug turns on for this run only):\n");
    print_usage_line("      --run COMMAND",
                     "Runs COMMAND in the game descriptor's folder through ZAZAVA, which reports it to "
                     "the debugger");
    print_usage_line("      --stop-at-entry", "Stops in the debugger at the program's first instruction");
    print_usage_line("      --exit-on-exit",
                     "Quits when the program exits, with its exit code; its console output goes to stdout");
    print_usage_line("      --timeout SECONDS",
                     "Quits with exit code 124 when the program hasn't exited after SECONDS");
    print_usage_line("      --boot-speed SPEED",
                     "max runs unthrottled until the program starts, normal (default) doesn't");
    print_usage_line("      --speed SPEED",
                     "max runs unthrottled throughout, normal doesn't (default normal, max for headless runs)");
    print_usage_line("      --e9", "Port E9h prints the program's characters to the program console");
    print_usage_line("      --magic-break", "XCHG BX,BX stops in the debugger");
    print_usage_line("      --no-write-back", "The program's writes stay in the save folder, not the game's folder");
    print_usage_line("      --gdb", "Starts the GDB remote server on 127.0.0.1");
    print_usage_line("      --gdb-port N", "Port of the GDB remote server (default: 1234)");
    print_usage_line("      --gdb-wait", "Starts the GDB server and holds its first reply until the program starts");
    std::fprintf(Out(), "\nOptions:\n");
    print_usage_line("  -f, --fullscreen", "Start in fullscreen mode");
    print_usage_line("  -w, --windowed", "Start in windowed mode with menu visible");
    print_usage_line("      --mcp-stdio", "Auto-start MCP server with stdio transport");
    print_usage_line("      --mcp-http", "Auto-start MCP server with HTTP transport");
    print_usage_line("      --mcp-router", "Enable compact MCP tool routing");
    print_usage_line("      --mcp-pretty", "Indent MCP tool results as readable JSON");
    print_usage_line("      --mcp-http-address A", "HTTP bind address (default: 127.0.0.1)");
    print_usage_line("      --mcp-http-port N", "HTTP port for MCP server (default: 7777)");
    print_usage_line("      --headless", "Run without GUI (requires MCP, --run or --gdb)");
    print_usage_line("      --portable", "Store configuration and user data beside the application");
    print_usage_line("  -v, --version", "Display version information");
    print_usage_line("  -h, --help", "Display this help message");
    std::fflush(Out());
}
