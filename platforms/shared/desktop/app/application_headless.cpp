// The headless runner: the machine without a window, GUI or host sound,
// for the MCP and GDB servers and scripted program runs.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/application_front_hooks.h"
#include "app/pacing.h"
#include "debug/debug_front_hooks.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "front/emu_network.h"
#include "gdb/gdb_server.h"
#include "drive/floppy_set.h"
#include "gdb/gdb_target.h"
#include "gui/debugger/gui_debug.h"
#include "gui/gui.h"
#include "machine/korvane_core.h"
#include "korvane_version.h"
#include "base/log.h"
#include "mcp/mcp_server.h"
#include "front/sound_queue.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

std::atomic<bool> headless_running{true};

namespace {
constexpr const char* kSource = "platforms/shared/desktop/app/application_headless";

bool McpEndpointRunning() { return mcp_server_module().server != nullptr && mcp_server_module().server->IsRunning(); }

double SteadyNowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The period the frames just run are owed: the machine's own frame, or the
// fast-forward speed asked for (0: unlimited); 0 without a machine.
double HeadlessFramePeriodMs() {
    if (!emu_core) return 0.0;
    EmuVideoInfo info;
    emu_get_video_info(info);
    return pacing_limiter_period_ms(false, info.frame_period_ms, config_emulator.ffwd, config_emulator.FFWD);
}
}  // namespace

void application_on_signal(int signal_number) {
    (void)signal_number;
    headless_running = false;
    // A media job looking through a big ZIP stops too, so the loop can end.
    GetZipProbeProgress().cancel.store(true);
}

int application_headless_run(CommandLineOptions& o) {
    RunProgramOptions& run = o.run;
    if (run.debug_run && !run.speed_given) run.run_max_speed = true;

    Log::Print("\n%s", "Korvane");
    Log::Print("%s %s Headless Mode", "Korvane", KORVANE_VERSION_TEXT);

    int exit_code = 0;
    bool sdl_started = false;
    bool emu_started = false;
    bool mcp_requested = o.mcp_transport >= 0;
    bool service = mcp_requested || !run.command.empty() || run.debug_run || run.gdb;
    if (!service) {
        Log::Print("ERROR [%s:%d] Headless mode requires MCP, --run, --target debug or --gdb", kSource, __LINE__);
        exit_code = 1;
    }
    if (exit_code == 0 && run.debug_run && !o.media_path) {
        // A program runs in a game's folder: without one there is nothing to run.
        std::fprintf(stderr, "korvane: %s needs a game: name its folder on the command line\n",
                     run.command.empty() ? "--target debug" : "--run");
        std::fflush(stderr);
        exit_code = 1;
    }
#ifdef KORVANE_HAVE_SDL3
    if (exit_code == 0) {
        // Headless runs are muted: SDL's dummy driver keeps the audio set-up
        // from reaching for the host's sound servers (and their complaints on
        // standard error).
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
        if (!SDL_Init(0)) {
            Log::Print("ERROR [%s:%d] Failed to initialize SDL (headless)", kSource, __LINE__);
            exit_code = 1;
        } else {
            sdl_started = true;
        }
    }
#endif
    if (exit_code == 0) {
        application_install_front_hooks();
        application_install_gui_hooks();
        debug_install_front_hooks();
        gui_install_front_hooks();
        mcp_install_front_hooks();
        gdb_install_front_hooks();
        if (!emu_init()) {
            Log::Print("ERROR [%s:%d] Failed to initialize emulator", kSource, __LINE__);
            exit_code = 2;
        } else {
            emu_started = true;
        }
    }

    if (exit_code == 0) {
        // The debug tool reports the program through the debugger's ports.
        config_debug.Debug = mcp_requested || run.development;
        emu_audio_enabled = false;
        emu_restart_audio();
        emu_apply_machine_config();
        emu_module().machine_warnings_to_stderr = true;
        if (run.debug_run) {
            emu_program_set_run_command(run);
            if (!emu_program_prepare_game_run(o.media_path, run.no_write_back)) exit_code = 1;
            o.media_path = nullptr;
        }
        emu_power_on();
        // Run-program mode: development options keep the loop alive; its
        // maximum-speed state runs frames back to back.
        bool program_mode = run.development;
        bool max_speed = run.run_max_speed || run.boot_max_speed;
        emu_set_run_options(run);
        application_set_startup_arguments(o);
        if (mcp_requested) {
            std::string address = o.mcp_address.empty() ? std::string("127.0.0.1") : o.mcp_address;
            if (o.mcp_transport == 0)
                Log::Print("Starting MCP server (mode: stdio)...");
            else
                Log::Print("Starting MCP server (mode: http, address: %s, port: %d)...", address.c_str(), o.mcp_port);
            if (mcp_server_module().server) {
                mcp_server_module().server->transport_kind = o.mcp_transport;
                mcp_server_module().server->http_port = o.mcp_port;
                mcp_server_module().server->http_address = address;
                mcp_start();
                // The server is this run's one job: one that cannot listen
                // (a refused address, a port in use) ends the run as a failure.
                if (!mcp_server_module().server->TransportReady()) {
                    Log::Print("ERROR [%s:%d] The MCP server could not start, exiting", kSource, __LINE__);
                    exit_code = 1;
                }
            }
        }
        // --host and --join: the session starts with the machine.
        if (exit_code == 0 && net_request_mode == 1) emu_network_start_host(net_request_port);
        if (exit_code == 0 && net_request_mode == 2) emu_network_start_join(net_request_address);
        if (exit_code == 0 && run.gdb) {
            const int32_t port = run.gdb_port > 0 ? run.gdb_port : config_debug.GDBPort;
            // The server is what the run was asked for: one that cannot
            // listen (a port in use) ends the run, saying why.
            if (!gdb_server_start(uint16_t(port), run.gdb_wait)) {
                const std::string reason = gdb_server ? gdb_server->StartError() : std::string();
                std::fprintf(stderr, "korvane: the GDB server cannot listen on 127.0.0.1:%d%s%s\n", int(port),
                             reason.empty() ? "" : ": ", reason.c_str());
                std::fflush(stderr);
                exit_code = 1;
            }
        }
        // The running frame looks at the flag between slices, so a frame that
        // takes long (a damaged state, a slow guest) still ends at a signal.
        if (emu_core) emu_core->SetKeepRunning(&headless_running);
        gui_debug_init();
        std::signal(SIGINT, application_on_signal);
        std::signal(SIGTERM, application_on_signal);
        if (exit_code == 0) Log::Print("Running headless main loop...");

        HeadlessPacer pacer;
        while (exit_code == 0 && headless_running) {
            const uint64_t serial_before = emu_frame_serial;
            emu_update();
            gui_debug_headless_frame();
            // A pass that took a media job's result (the game's drives
            // attached, the machine powered on) is owed no tick: the
            // machine's first frame follows at once.
            const bool job_taken = emu_media_job_finish() >= 0;
            if (!application_process_startup_arguments()) {
                // A run told to use files it cannot open would work on
                // something else than what was asked.
                exit_code = 1;
                break;
            }
            if (emu_program_module().run_finished) {
                exit_code = emu_program_module().run_exit_code;
                break;
            }
            if (emu_game_module().quit_requested) {
                Log::Print("The game powered the machine off, exiting");
                break;
            }
            // The MCP client is the reason for the run: when its endpoint has
            // ended (the end of standard input once every request read before
            // it is answered, or an error), nothing is left to serve, whatever
            // development options keep run-program mode on.
            if (mcp_requested && !McpEndpointRunning()) {
                if (mcp_server_module().server && mcp_server_module().server->EndedOnError()) {
                    std::fprintf(stderr, "korvane: the MCP server ended on an error\n");
                    std::fflush(stderr);
                    exit_code = 1;
                }
                Log::Print("No service running, exiting headless mode");
                break;
            }
            if (!McpEndpointRunning() && !program_mode) {
                Log::Print("No service running, exiting headless mode");
                break;
            }
            // The wait is measured against when the frames are due, not from
            // this pass's start: a late wake-up or a slow frame is made up by
            // the next waits instead of being lost.
            const double period = HeadlessFramePeriodMs();
            const bool unlimited =
                (max_speed && emu_program_fast_run_active()) || (config_emulator.ffwd && period == 0.0);
            if (job_taken) continue;
            const double wait_ms =
                pacer.After((int)(emu_frame_serial - serial_before), period, unlimited, SteadyNowMs());
            const double wake_ms = SteadyNowMs() + wait_ms;
            for (double left = wait_ms; (left = pacing_headless_sleep_ms(left, emu_media_loading.load())) > 0.0;
                 left = wake_ms - SteadyNowMs())
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(left));
        }
    }

    if (emu_core) emu_core->SetKeepRunning(nullptr);
    gui_debug_shutdown();
    if (emu_started && !emu_destroy()) {
        // The changes are gone with the machine: a caller must not take
        // this run for a clean one.
        std::fprintf(stderr, "korvane: disk changes could not be written on exit, see the log\n");
        std::fputs(emu_exit_problems().c_str(), stderr);
        std::fflush(stderr);
        if (exit_code == 0) exit_code = 1;
    }
#ifdef KORVANE_HAVE_SDL3
    if (sdl_started) SDL_Quit();
#endif
    restore_run_overrides();
    if (!run.development) config_save();
    application_release_settings();
    return exit_code;
}
