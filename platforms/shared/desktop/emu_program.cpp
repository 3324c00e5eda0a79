// Program events reported by the guest tools through the guest port.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "application.h"
#include "config.h"

#include "devices/guest_port.h"
#include "dos/game_launch.h"
#include "dos/game_session.h"
#include "emu.h"
#include "emu_game.h"
#include "gdb/gdb_target.h"
#include "korvane_core.h"
#include "host_files.h"
#include "log.h"
#include "string_util.h"

// Turns the guest port's event ring and console text into program status, log lines, debugger
// notifications and the result of a run. emu_program_event_serial and emu_program_console_pos mark
// how far the port has been read, so repeated polling handles an event once; both must be moved to
// the port's counts when it starts counting anew. A run ends through the timeout check or the
// program's exit, and both set the exit code before emu_run_finished. The guest's command is kept
// in run_command, which relaunching can replace.
uint32_t emu_program_event_serial = 0;
uint64_t emu_program_console_pos = 0;
bool emu_run_finished = false;
int32_t emu_run_exit_code = 0;

namespace {

ProgramStatus program_status;
bool run_mode = false;
bool run_e9_console = false;
bool run_magic_break = false;
bool run_exit_on_exit = false;
int32_t run_timeout_seconds = 0;
uint64_t run_start_ms = 0;

// The steady clock does not jump when the host's time is set, so a timeout cannot fire early or
// late because of it.
uint64_t NowMs() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void emu_set_run_options(const RunProgramOptions& options) {
    run_mode = options.development;
    run_e9_console = options.e9_console;
    run_magic_break = options.magic_breakpoint;
    run_exit_on_exit = options.exit_on_exit;
    run_timeout_seconds = options.timeout;
    // The timeout counts from here, so the time taken to open the game and start the machine is
    // included.
    run_start_ms = NowMs();
    emu_program_set_run_command(options);
    emu_run_finished = false;
    emu_run_exit_code = 0;
}

// The guest tools talk to the debugger, so their ports answer only while it
// is on; the E9h console and the magic breakpoint need it too.
void emu_apply_program_switches() {
    if (!emu_core) return;
    bool debugger = config_debug.Debug;
    // The run's options add to the saved settings; they can switch a feature on but not off.
    emu_core->SetProgramSwitches(debugger, debugger && (config_debug.E9Console || run_e9_console),
                                 debugger && (config_debug.MagicBreakpoint || run_magic_break));
}

void emu_program_check_timeout() {
    if (!run_mode || run_timeout_seconds <= 0 || emu_run_finished) return;
    // Widened before multiplying, so large timeouts do not overflow. The limit itself still
    // passes: with 5 seconds, 5000 ms goes on and 5001 ms ends the run.
    if (NowMs() - run_start_ms <= (uint64_t)run_timeout_seconds * 1000u) return;
    std::fprintf(stderr, "korvane: the program did not finish in %d seconds\n", run_timeout_seconds);
    std::fflush(stderr);
    emu_run_exit_code = 124;
    emu_run_finished = true;
}

// Moves both marks to the present, so events and console text already in the port are not reported
// later.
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
    // Older events have been overwritten, so reading starts at the oldest that can remain. Were
    // the ring 16 long, a mark of 10 and a count of 30 would give 15, leaving the 16 events 15 to
    // 30.
    if (count - emu_program_event_serial > (uint32_t)GuestPort::kEventRing)
        first = count - (uint32_t)GuestPort::kEventRing + 1;
    // Ends on inequality because sequence numbers are 32-bit: with a count at the largest value, a
    // test for seq <= count would never fail.
    for (uint32_t seq = first; seq != count + 1; ++seq) {
        const GuestPortEvent& e = port.events[seq % GuestPort::kEventRing];
        // A slot that holds another sequence number is not the event sought and is skipped.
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
            // A program entered in its PSP's own segment is a COM image, loaded there. Otherwise
            // the image follows the 256-byte PSP, 0x10 paragraphs on: PSP 1000 and CS 1234 give
            // 1010.
            st.load_segment = st.cs == st.psp ? st.psp : static_cast<uint16_t>(st.psp + 0x10);
            st.base_reported = false;
            st.runs++;
            st.exit_code = st.termination = -1;
            // Cleared first because emu_program_host_path leaves the string untouched when it
            // finds no file, and the previous program's path would remain.
            st.host_path.clear();
            emu_program_host_path(name, st.host_path);
            Log::Print("Program loaded: %s, PSP %04X, entry %04X:%04X", name.c_str(), port.psp, port.entry_cs,
                       port.entry_ip);
            gdb_front_program_event(1);
        } else if (e.kind == GuestPort::kBased) {
            program_status.base_reported = true;
            program_status.base = port.base;
            program_status.code_selector = port.code_seg;
            program_status.data_selector = port.data_seg;
            program_status.code_size = port.bits;
            Log::Print("Program base: %08X, code %04X, data %04X, %d-bit", port.base, port.code_seg, port.data_seg,
                       port.bits);
            gdb_front_program_event(2);
        } else if (e.kind == GuestPort::kExited) {
            program_status.state = 2;
            program_status.exit_code = port.exit_code;
            program_status.termination = port.exit_type;
            Log::Print("Program exited: code %d, type %d", port.exit_code, port.exit_type);
            gdb_front_program_event(3);
            if (run_mode && run_exit_on_exit && !emu_run_finished) {
                // The last output goes out before the run is marked finished, since the program
                // may have printed just before exiting.
                emu_program_forward_output();
                emu_run_exit_code = port.exit_code;
                emu_run_finished = true;
            }
        }
    }
    emu_program_event_serial = count;
}

// --- run-program mode ---

namespace {

std::string run_command;
bool run_stop_at_entry = false;

}  // namespace

void emu_program_set_run_command(const RunProgramOptions& options) {
    run_command = options.command;
    run_stop_at_entry = options.stop_at_entry;
}

// A command given for the run replaces program and args together. Without one, "GAME.EXE" and "-x"
// give "GAME.EXE -x", or "/S GAME.EXE -x" when stopping at entry.
void emu_program_set_command(const std::string& program, const std::string& args) {
    std::string text = run_command;
    if (text.empty()) text = args.empty() ? program : program + " " + args;
    if (run_stop_at_entry) text = "/S " + text;
    if (emu_core) emu_core->SetGuestCommand(text);
}

// Positions count all text since the port began, not places in the ring. next must not be null; it
// receives where to read on, and stays at from when there is nothing new.
std::string emu_read_program_output(uint64_t from, uint32_t max_bytes, uint64_t* next) {
    *next = from;
    const GuestPort* port = emu_core ? emu_core->GuestPortView() : nullptr;
    if (!port) return std::string();
    const BiosDebugConsole& c = port->console;
    const uint64_t oldest = c.total - c.count;
    // Text already overwritten is skipped. With total 5000 and count 4096 the oldest position is
    // 904, so from 100 starts at 904, and reading 1000 bytes sets next to 1904.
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
    // Moves on even if nothing is printed below, so text that arrives outside a run does not
    // appear in a later one.
    emu_program_console_pos = port->console.total;
    // Standard output carries the program's text only when the run set it
    // aside for it; with the MCP server on it, the text is read through
    // get_program_output instead.
    FILE* out = program_output_stream;
    if (!run_mode || text.empty() || !out) return;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

// True means that opening has begun, not that the game is mounted. On failure the reason goes to
// standard error, leaving standard output to the program's text.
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
    emu_game_no_write_back = no_write_back;
    // The debug tool runs the --run command in place of the game's program;
    // the mount runs on the loading thread and the main loop powers on.
    if (!emu_game_open(requests[0], 3, -1)) {
        std::fprintf(stderr, "korvane: Unable to open the game: %s\n", emu_game_last_error().c_str());
        std::fflush(stderr);
        return false;
    }
    return true;
}

void emu_get_program_status(ProgramStatus& out) { out = program_status; }

// True says the DOS path lies in the game's folder, not that the file exists; host_path is set
// only when the whole path is found. With folder GAME, C:\GAME\BIN\RUN.EXE is looked up as BIN,
// then RUN.EXE, below the host folder.
bool emu_program_host_path(const std::string& dos_path, std::string& host_path) {
    const GameSession* game = emu_game_session();
    if (!game || game->c_is_image || dos_path.empty()) return false;
    // The open game's folder on C: holds its files.
    const std::string base = game->game_files_folder;
    std::string prefix = "C:\\" + ToUpperAscii(game->merged.fields.folder);
    // The closing backslash keeps C:\GAME2 from matching a game whose folder is GAME.
    if (prefix.back() != '\\') prefix += '\\';
    if (base.empty()) return false;
    if (dos_path.size() < prefix.size() || ToUpperAscii(dos_path.substr(0, prefix.size())) != prefix) return false;
    std::vector<std::string> parts;
    SplitString(dos_path.substr(prefix.size()), '\\', parts, false);
    std::string path = base;
    for (const std::string& part : parts) {
        // The host names keep their own letter case.
        std::vector<std::string> folders, files;
        if (!ListDirectory(path, folders, files)) return true;
        std::string found;
        // DOS names ignore case, but a host file system may not, so the name as listed is used.
        // Files come first and win over a folder that differs only in case.
        for (const auto* list : {&files, &folders})
            for (const std::string& n : *list)
                if (found.empty() && ToUpperAscii(n) == ToUpperAscii(part)) found = n;
        if (found.empty()) return true;
        path = JoinPath(path, found);
    }
    host_path = path;
    return true;
}

// A null command keeps the current one. Nothing is changed when the request is refused at the
// start, and a failed opening puts both saved values back, so the running program's settings
// survive.
bool emu_program_relaunch(const std::string* command, bool stop_at_entry) {
    GameLaunchRequest request;
    if (!emu_core || emu_media_loading != 0 || !emu_game_get_request(request)) return false;
    const std::string kept = run_command;
    const bool kept_stop = run_stop_at_entry;
    if (command) run_command = *command;
    run_stop_at_entry = stop_at_entry;
    // The game opens anew (its changes written back first), so a program
    // rebuilt on the host runs in its new form.
    if (emu_game_open(request, 3, -1)) return true;
    run_command = kept;
    run_stop_at_entry = kept_stop;
    return false;
}
