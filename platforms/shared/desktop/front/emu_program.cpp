// Program events reported by the guest tools through the guest port.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front/config.h"
#include "front/front_hooks.h"

#include "devices/guest_port.h"
#include "dos/game_launch.h"
#include "dos/game_session.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "machine/korvane_core.h"
#include "base/host_files.h"
#include "base/log.h"
#include "front/sound_queue.h"
#include "base/string_util.h"

uint32_t emu_program_event_serial = 0;
EmuProgramEventCallback emu_program_event_callback = nullptr;
EmuProgramModule& emu_program_module() {
    static EmuProgramModule state;
    return state;
}
uint64_t emu_program_console_pos = 0;
FILE* program_output_stream = nullptr;

namespace {

ProgramStatus program_status;
bool run_mode = false;
bool run_e9_console = false;
bool run_magic_break = false;
bool run_exit_on_exit = false;
int32_t run_timeout_seconds = 0;
uint64_t run_start_ms = 0;
bool run_speed_max = false;
bool run_boot_speed_max = false;
bool run_headless = false;

// Until the run's program is loaded the machine may run at full speed
// (--boot-speed max); a run or relaunch that began before a restart goes
// on running when the restart leaves the debugger at a break.
bool waiting_for_program = false;
bool resume_after_restart = false;
uint32_t restart_mark = 0;

// The settings a run changes for itself, put back at shutdown so that they
// never reach the settings file.
bool overrides_applied = false;
bool saved_debug = false;
int32_t saved_write_back = 0;

// The fast run and the fast-forward settings it replaced.
bool fast_run_active = false;
bool saved_ffwd = false;
int32_t saved_ffwd_setting = 0;
bool saved_sync = false;

void MarkRunStart() {
    restart_mark = emu_restart_count;
    waiting_for_program = resume_after_restart = true;
}

uint64_t NowMs() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The symbol file beside the program's host file: its name without the
// extension followed by .map, .sym or .nm, in that order, in any letter case.
std::string FindProgramSymbolFile(const std::string& host_path) {
    const size_t slash = host_path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    const std::string folder = host_path.substr(0, slash);
    std::string stem = host_path.substr(slash + 1);
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    for (const char* extension : {".map", ".sym", ".nm"}) {
        const std::string found = emu_program_find_in_folder(folder, stem + extension);
        if (!found.empty()) return JoinPath(folder, found);
    }
    return std::string();
}

}  // namespace

std::string emu_program_find_in_folder(const std::string& folder, const std::string& name) {
    std::vector<std::string> folders, files;
    if (name.empty() || !ListDirectory(folder, folders, files)) return std::string();
    const std::string wanted = ToUpperAscii(name);
    for (const auto* list : {&files, &folders})
        for (const std::string& entry : *list)
            if (ToUpperAscii(entry) == wanted) return entry;
    return std::string();
}

int emu_load_program_symbols(const std::string& path) {
    ProgramStatus& st = program_status;
    front_program_symbols_clear();
    st.symbol_file = path;
    st.symbols = 0;
    if (path.empty()) return 0;
    const int loaded = front_program_symbols_read(path, st.load_segment, st.base);
    if (loaded < 0) {
        // Nothing was loaded: the status must not name the file, nor a base
        // reported later try it again.
        st.symbol_file.clear();
        return -1;
    }
    st.symbols = static_cast<uint32_t>(loaded);
    Log::Print("Loaded %d program symbols from %s", loaded, path.c_str());
    return loaded;
}

void emu_set_run_options(const RunProgramOptions& options) {
    run_mode = options.development;
    run_e9_console = options.e9_console;
    run_magic_break = options.magic_breakpoint;
    run_exit_on_exit = options.exit_on_exit;
    run_timeout_seconds = options.timeout;
    run_speed_max = options.run_max_speed;
    run_boot_speed_max = options.boot_max_speed;
    run_headless = options.headless;
    run_start_ms = NowMs();
    emu_program_module().run_finished = false;
    emu_program_module().run_exit_code = 0;
    emu_program_set_run_command(options);
    if (!run_mode) return;
    // The guest tools report only to the debugger, so a run switches it on;
    // --no-write-back keeps the program's writes in the save folder.
    if (!overrides_applied) {
        saved_debug = config_debug.Debug;
        saved_write_back = config_game.WriteBack;
        overrides_applied = true;
    }
    config_debug.Debug = true;
    if (options.no_write_back) config_game.WriteBack = 1;
    MarkRunStart();
    emu_apply_program_switches();
}

void emu_program_restore_settings() {
    if (fast_run_active && !run_headless) {
        config_emulator.ffwd = saved_ffwd;
        config_emulator.FFWD = saved_ffwd_setting;
        config_audio.Sync = saved_sync;
    }
    fast_run_active = false;
    if (overrides_applied) {
        config_debug.Debug = saved_debug;
        config_game.WriteBack = saved_write_back;
        overrides_applied = false;
    }
}

void emu_program_resume_after_restart() {
    if (!resume_after_restart || emu_restart_count == restart_mark || !emu_core || !emu_core->powered) return;
    resume_after_restart = false;
    if (config_debug.Debug && emu_core->debugger.run_state == EmuDebugRunState::kBreak) emu_core->DebugContinue();
}

void emu_program_set_fast_boot() {
    const bool wanted = run_mode && (run_speed_max || (run_boot_speed_max && waiting_for_program));
    if (wanted == fast_run_active) return;
    fast_run_active = wanted;
    // A headless loop only stops waiting between frames.
    if (run_headless) return;
    if (wanted) {
        saved_ffwd = config_emulator.ffwd;
        saved_ffwd_setting = config_emulator.FFWD;
        saved_sync = config_audio.Sync;
        config_emulator.ffwd = true;
        config_emulator.FFWD = 4;
        config_audio.Sync = false;
    } else {
        config_emulator.ffwd = saved_ffwd;
        config_emulator.FFWD = saved_ffwd_setting;
        config_audio.Sync = saved_sync;
    }
    // A fast run must not wait for the display's vertical blank: fast forward
    // swaps with interval 0; afterwards the pacing and the sound start afresh.
    front_reapply_pacing();
    if (!wanted) emu_restart_audio();
}

bool emu_program_fast_run_active() { return fast_run_active; }

// The guest tools talk to the debugger, so their ports answer only while it
// is on; the E9h console and the magic breakpoint need it too.
void emu_apply_program_switches() {
    if (!emu_core) return;
    bool debugger = config_debug.Debug;
    emu_core->SetProgramSwitches(debugger, debugger && (config_debug.E9Console || run_e9_console),
                                 debugger && (config_debug.MagicBreakpoint || run_magic_break));
}

void emu_program_check_timeout() {
    if (!run_mode || run_timeout_seconds <= 0 || emu_program_module().run_finished) return;
    if (NowMs() - run_start_ms <= (uint64_t)run_timeout_seconds * 1000u) return;
    std::fprintf(stderr, "korvane: the program did not finish in %d seconds\n", run_timeout_seconds);
    std::fflush(stderr);
    emu_program_module().run_exit_code = 124;
    emu_program_module().run_finished = true;
}

std::string emu_program_load_failure_text(const std::string& dos_path, int dos_error) {
    const size_t slash = dos_path.find_last_of('\\');
    if (dos_error == 2 && slash != std::string::npos) {
        std::string folder = dos_path.substr(0, slash);
        if (!folder.empty() && folder.back() == ':') folder += '\\';
        return dos_path.substr(slash + 1) + ": file not found in " + folder;
    }
    const char* reason = nullptr;
    switch (dos_error) {
        case 2: reason = "file not found"; break;
        case 3: reason = "path not found"; break;
        case 4: reason = "too many open files"; break;
        case 5: reason = "access denied"; break;
        case 8: reason = "not enough memory"; break;
        case 10: reason = "bad environment"; break;
        case 11: reason = "not a program DOS can load"; break;
        default: break;
    }
    if (reason) return dos_path + ": " + reason;
    return dos_path + ": DOS refused to load it (error " + std::to_string(dos_error) + ")";
}

void emu_program_forget_events() {
    const GuestPort* port = emu_core ? emu_core->GuestPortView() : nullptr;
    if (!port) return;
    emu_program_event_serial = port->event_count;
    emu_program_console_pos = port->console.total;
}

void emu_program_take_events() {
    const GuestPort* view = emu_core ? emu_core->GuestPortView() : nullptr;
    if (!view) return;
    const GuestPort& port = *view;
    uint32_t count = port.event_count;
    // The port starts counting again after a reset; the front takes the new
    // count at every restart, so a smaller one means nothing new.
    if (count <= emu_program_event_serial) return;
    uint32_t first = emu_program_event_serial + 1;
    if (count - emu_program_event_serial > (uint32_t)GuestPort::kEventRing)
        first = count - (uint32_t)GuestPort::kEventRing + 1;
    for (uint32_t seq = first; seq != count + 1; ++seq) {
        const GuestPortEvent& e = port.events[seq % GuestPort::kEventRing];
        if (e.sequence != seq) continue;
        if (e.kind == GuestPort::kLoaded) {
            // The name comes from the guest: it must not reach the log raw.
            const std::string name = SanitizeGuestText(port.name, strnlen(port.name, sizeof port.name));
            ProgramStatus& st = program_status;
            st.state = 1;
            st.flags = port.start_flags;
            st.path = name;
            st.psp = port.psp;
            st.cs = port.entry_cs;
            st.ip = port.entry_ip;
            st.ss = port.entry_ss;
            st.sp = port.entry_sp;
            st.base = port.base;
            st.code_selector = port.code_seg;
            st.data_selector = port.data_seg;
            st.code_size = port.bits;
            st.load_segment = st.cs == st.psp ? st.psp : static_cast<uint16_t>(st.psp + 0x10);
            st.base_reported = false;
            st.runs++;
            st.exit_code = st.termination = -1;
            waiting_for_program = false;
            st.host_path.clear();
            emu_program_host_path(name, st.host_path);
            // The last program's symbols go; the new one's come from beside
            // its host file, when there is one.
            front_program_symbols_clear();
            st.symbol_file.clear();
            st.symbols = 0;
            if (!st.host_path.empty()) {
                const std::string symbols = FindProgramSymbolFile(st.host_path);
                if (!symbols.empty()) emu_load_program_symbols(symbols);
            }
            Log::Print("Program loaded: %s, PSP %04X, entry %04X:%04X", name.c_str(), port.psp, port.entry_cs,
                       port.entry_ip);
        } else if (e.kind == GuestPort::kBased) {
            program_status.base_reported = true;
            program_status.base = port.base;
            program_status.code_selector = port.code_seg;
            program_status.data_selector = port.data_seg;
            program_status.code_size = port.bits;
            // Plain addresses in the symbol file count from the base.
            if (!program_status.symbol_file.empty()) emu_load_program_symbols(program_status.symbol_file);
            Log::Print("Program base: %08X, code %04X, data %04X, %d-bit", port.base, port.code_seg, port.data_seg,
                       port.bits);
        } else if (e.kind == GuestPort::kExited && port.exit_type == GuestPort::kNotLoaded) {
            // DOS refused the program: say why, and end with DOS's error code.
            program_status.state = 2;
            program_status.exit_code = port.exit_code;
            program_status.termination = port.exit_type;
            waiting_for_program = false;
            const std::string path = SanitizeGuestText(port.name, strnlen(port.name, sizeof port.name));
            const std::string why = emu_program_load_failure_text(path, port.exit_code);
            program_status.error = why;
            Log::Print("Program not loaded: %s (DOS error %d)", why.c_str(), port.exit_code);
            if (run_mode) {
                std::fprintf(stderr, "korvane: %s\n", why.c_str());
                std::fflush(stderr);
            }
            if (run_mode && run_exit_on_exit && !emu_program_module().run_finished) {
                emu_program_forward_output();
                emu_program_module().run_exit_code = port.exit_code;
                emu_program_module().run_finished = true;
            }
        } else if (e.kind == GuestPort::kExited) {
            program_status.state = 2;
            program_status.exit_code = port.exit_code;
            program_status.termination = port.exit_type;
            front_program_symbols_clear();
            Log::Print("Program exited: code %d, type %d", port.exit_code, port.exit_type);
            if (run_mode && run_exit_on_exit && !emu_program_module().run_finished) {
                emu_program_forward_output();
                emu_program_module().run_exit_code = port.exit_code;
                emu_program_module().run_finished = true;
            }
        }
        if (emu_program_event_callback) emu_program_event_callback(emu_program_module().event_context, e.kind);
    }
    emu_program_event_serial = count;
}

// --- run-program mode ---

namespace {

std::string run_command;
// The command line's choice, and the flag in force for the next launch
// (run_program sets it from its argument, relaunch_game from the choice).
bool stop_at_entry_option = false;
bool run_stop_at_entry = false;

}  // namespace

void emu_program_set_run_command(const RunProgramOptions& options) {
    run_command = options.command;
    stop_at_entry_option = run_stop_at_entry = options.stop_at_entry;
}

bool emu_program_stop_at_entry_option() { return stop_at_entry_option; }

void emu_program_set_command(const std::string& program, const std::string& args) {
    std::string text = run_command;
    if (text.empty()) text = args.empty() ? program : program + " " + args;
    if (run_stop_at_entry) text = "/S " + text;
    if (emu_core) emu_core->SetGuestCommand(text);
}

std::string emu_read_program_output(uint64_t from, uint32_t max_bytes, uint64_t* next) {
    *next = from;
    const GuestPort* port = emu_core ? emu_core->GuestPortView() : nullptr;
    if (!port) return std::string();
    const BiosDebugConsole& c = port->console;
    const uint64_t oldest = c.total - c.count;
    const uint64_t start = from > oldest ? from : oldest;
    if (start >= c.total) return std::string();
    const uint64_t n = std::min<uint64_t>(max_bytes, c.total - start);
    std::string text(static_cast<size_t>(n), '\0');
    for (uint64_t i = 0; i < n; ++i)
        text[i] = static_cast<char>(c.text[(c.start + (start - oldest) + i) % BiosDebugConsole::kRingSize]);
    *next = start + n;
    return text;
}

void emu_program_forward_output() {
    const GuestPort* port = emu_core ? emu_core->GuestPortView() : nullptr;
    if (!port || port->console.total <= emu_program_console_pos) return;
    uint64_t next = 0;
    const std::string text = emu_read_program_output(emu_program_console_pos, 0x10000, &next);
    emu_program_console_pos = port->console.total;
    // Standard output carries the program's text only when the run set it
    // aside for it; with the MCP server on it, the text is read through
    // get_program_output instead.
    FILE* out = program_output_stream;
    if (!run_mode || text.empty() || !out) return;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

bool emu_program_prepare_game_run(const std::string& path, bool no_write_back) {
    if (!emu_core) return false;
    SetGameDatabaseScanning(config_game.Database);
    std::vector<GameLaunchRequest> requests;
    if (!FindGameTargets(path, requests)) {
        std::fprintf(stderr, "korvane: --run needs a game: a folder, ZIP file or game descriptor; %s is none of them\n",
                     path.c_str());
        std::fflush(stderr);
        return false;
    }
    emu_game_module().no_write_back = no_write_back;
    // The debug tool runs the --run command in place of the game's program;
    // the mount runs on the loading thread and the main loop powers on.
    if (!emu_game_open(requests[0], 3, -1)) {
        std::fprintf(stderr, "korvane: Unable to open the game: %s\n", emu_game_last_error().c_str());
        std::fflush(stderr);
        return false;
    }
    return true;
}

void emu_program_game_failed(const std::string& reason) {
    if (!run_mode || emu_program_module().run_finished) return;
    std::fprintf(stderr, "korvane: Unable to open the game: %s\n", reason.c_str());
    std::fflush(stderr);
    emu_program_module().run_exit_code = 1;
    emu_program_module().run_finished = true;
}

void emu_get_program_status(ProgramStatus& out) { out = program_status; }

bool emu_program_host_path(const std::string& dos_path, std::string& host_path) {
    const GameSession* game = emu_game_session();
    if (!game || game->c_is_image || dos_path.empty()) return false;
    // The open game's folder on C: holds its files.
    const std::string base = game->game_files_folder;
    std::string prefix = "C:\\" + ToUpperAscii(game->merged.fields.folder);
    if (prefix.back() != '\\') prefix += '\\';
    if (base.empty()) return false;
    if (dos_path.size() < prefix.size() || ToUpperAscii(dos_path.substr(0, prefix.size())) != prefix) return false;
    std::vector<std::string> parts;
    SplitString(dos_path.substr(prefix.size()), '\\', parts, false);
    std::string path = base;
    for (const std::string& part : parts) {
        // The host names keep their own letter case.
        const std::string found = emu_program_find_in_folder(path, part);
        if (found.empty()) return true;
        path = JoinPath(path, found);
    }
    host_path = path;
    return true;
}

bool emu_program_relaunch(const std::string* command, bool stop_at_entry) {
    GameLaunchRequest request;
    if (!emu_core || emu_media_loading != 0 || !emu_game_get_request(request)) return false;
    const std::string kept = run_command;
    const bool kept_stop = run_stop_at_entry;
    if (command) run_command = *command;
    run_stop_at_entry = stop_at_entry;
    // The debug tool reports only to the debugger.
    config_debug.Debug = true;
    emu_apply_program_switches();
    // The game opens anew (its changes written back first), so a program
    // rebuilt on the host runs in its new form.
    if (emu_game_open(request, 3, -1)) {
        MarkRunStart();
        if (emu_core) emu_core->SetPaused(false);
        return true;
    }
    run_command = kept;
    run_stop_at_entry = kept_stop;
    waiting_for_program = resume_after_restart = false;
    return false;
}
