// Program events reported by the guest tools through the guest port.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "application.h"
#include "config.h"

#include "devices/guest_port.h"
#include "emu.h"
#include "korvane_core.h"
#include "log.h"

uint32_t emu_program_event_serial = 0;
uint64_t emu_program_console_pos = 0;
bool emu_run_finished = false;
int32_t emu_run_exit_code = 0;

namespace {

bool run_mode = false;
bool run_e9_console = false;
bool run_magic_break = false;
bool run_exit_on_exit = false;
int32_t run_timeout_seconds = 0;
uint64_t run_start_ms = 0;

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
    run_start_ms = NowMs();
    emu_run_finished = false;
    emu_run_exit_code = 0;
}

// The guest tools talk to the debugger, so their ports answer only while it
// is on; the E9h console and the magic breakpoint need it too.
void emu_apply_program_switches() {
    if (!emu_core) return;
    bool debugger = config_debug.Debug;
    emu_core->SetProgramSwitches(debugger, debugger && (config_debug.E9Console || run_e9_console),
                                 debugger && (config_debug.MagicBreakpoint || run_magic_break));
}

void emu_program_check_timeout() {
    if (!run_mode || run_timeout_seconds <= 0 || emu_run_finished) return;
    if (NowMs() - run_start_ms <= (uint64_t)run_timeout_seconds * 1000u) return;
    std::fprintf(stderr, "korvane: the program did not finish in %d seconds\n", run_timeout_seconds);
    std::fflush(stderr);
    emu_run_exit_code = 124;
    emu_run_finished = true;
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
            Log::Print("Program loaded: %s, PSP %04X, entry %04X:%04X", name.c_str(), port.psp, port.entry_cs,
                       port.entry_ip);
        } else if (e.kind == GuestPort::kExited) {
            Log::Print("Program exited: code %d, type %d", port.exit_code, port.exit_type);
            if (run_mode && run_exit_on_exit && !emu_run_finished) {
                emu_run_exit_code = port.exit_code;
                emu_run_finished = true;
            }
        }
    }
    emu_program_event_serial = count;
}
