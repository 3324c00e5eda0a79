#pragma once
// Program start-up and shutdown, the command line and the headless runner.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// The run-program options and the main loop's run flag (application_running)
// are kept in the front, which acts on them.
#include "front/emu.h"
#include "front/front_hooks.h"

void run_program_options_copy(RunProgramOptions& dst, const RunProgramOptions& src);

struct CommandLineOptions {
    const char* media_path = nullptr;
    const char* symbol_path = nullptr;
    const char* cd_path = nullptr;
    const char* fd1_path = nullptr;
    const char* fd2_path = nullptr;
    const char* state_path = nullptr;
    int32_t state_slot = 0;
    int32_t target = 0;  // 0 game, 1 setup, 2 prompt, 3 debug
    int32_t voodoo_choice = -1;
    // What a descriptor named here may reach outside its folder: 0 nothing,
    // 1 files read only, 2 files it may change (OutsidePaths).
    int32_t outside_paths = 0;
    bool fullscreen = false;
    bool windowed = false;
    int32_t mcp_transport = -1;  // -1 none, 0 stdio, 1 HTTP
    int32_t mcp_port = 7777;
    bool mcp_port_given = false;
    std::string mcp_address = "127.0.0.1";
    bool mcp_address_given = false;
    RunProgramOptions run;
};

// One per-run replacement of a saved setting; put back before saving unless
// the user changed the setting during the run.
struct RunOverride {
    bool present = false;
    int32_t value = 0;
    int32_t saved = 0;
};

enum RunOverrideIndex {
    kOverrideModel,
    kOverrideCpuSpeed,
    kOverrideRam,
    kOverrideFpu,
    kOverrideSound,
    kOverrideGus,
    kOverrideVideo,
    kOverrideMouse,
    kOverrideCdrom,
    kOverrideJoystick,
    kOverrideCount
};

// What the parser keeps beside the record.
struct CommandLineState {
    bool usage_requested = false;
    int usage_exit_code = 0;
    bool mcp_stdio_requested = false;
    bool mcp_http_requested = false;
    bool headless = false;
    bool portable = false;
    int32_t net_mode = 0;  // 0 none, 1 host, 2 join
    int32_t host_port = 0;
    std::string join_text;
    std::string host_address;
    bool host_address_given = false;
    RunOverride overrides[kOverrideCount];
};

// What the command line asked for.
struct CommandLineModule {
    CommandLineState state;
};
CommandLineModule& command_line_module();
extern int32_t net_request_mode;
extern int32_t net_request_port;
extern std::string net_request_address;

constexpr int kCommandLineContinue = 0x7FFFFFFF;

void command_line_options_init(CommandLineOptions& options);
// kCommandLineContinue, or the exit code for main to return at once.
int command_line_parse(int argc, char** argv, CommandLineOptions& options);
void apply_run_overrides(CommandLineOptions& options);
// Names on standard error every option and setting of this run that is
// accepted but cannot act in this build, with the reason.
void command_line_report_inert_options(const CommandLineOptions& options);
void restore_run_overrides();
// With development options: the log's standard output moves to standard
// error and the program's output keeps the old standard output through
// `program_output_stream`, opened by `open_stream`. False, with standard
// output as it was, when that fails.
bool command_line_redirect_for_development(FILE* (*open_stream)(int, const char*));
void print_usage(const char* program_path);
void print_usage_line(const char* label, const char* description);

extern std::atomic<bool> headless_running;

// The whole life of the program; returns the process exit code.
int application_main(int argc, char** argv);
// The headless branch, after the common start-up.
int application_headless_run(CommandLineOptions& options);
void application_on_signal(int signal_number);
// The media, CD, floppies, symbols and state of the command line, opened
// over the next frames.
void application_set_startup_arguments(const CommandLineOptions& options);
// False when something named on the command line could not be opened (each
// is named on standard error).
bool application_process_startup_arguments();
// Ends the program's settings folder use: deletes the temporary folder.
void application_release_settings();
// Opens one media path (floppy or hard disk image); false when it cannot.
bool application_open_media(const char* path);

// The .krvx association for the current user (desktop entry, MIME type,
// default application); false when a step failed.
bool application_register_file_association();
bool application_register_file_association_for(const std::string& executable);
// The path as one quoted argument of a desktop entry's Exec key, escaped
// for the key's string value; false for a path that cannot be one.
bool application_desktop_exec_quote(const std::string& path, std::string& out);
// $XDG_DATA_HOME, else ~/.local/share ("" when neither is known).
std::string application_user_data_folder();

// The desktop window.
struct SDL_Window;
typedef struct SDL_GLContextState* SDL_GLContext;
extern SDL_Window* application_window;
extern SDL_GLContext application_gl_context;
extern uint64_t application_frame_start;
extern bool application_menu_visible;
extern bool application_window_size_pending;
extern bool application_quit_pending;
// The resizable state last given to the window (off while a video recording
// runs).
extern bool application_resizable;
// The window's display at the last display-change event (SDL display id).
extern uint32_t application_last_display;
// Called at the start of every main-loop iteration when set (tests drive
// the loop through it).
extern void (*application_iteration_hook)();
// What the main loop's frame limiter did since start-up: the iterations it
// paced, the length it planned for them (their own time plus the wait) and
// the waits it asked for, in milliseconds.
struct LimiterCounts {
    uint64_t iterations = 0;
    double planned_ms = 0.0;
    uint64_t waited_ms = 0;
};

// The window application's start-up failure point and limiter counts.
struct ApplicationModule {
    // Start-up steps a test can make fail: 3 front, 4 GUI, 5 GUI backend,
    // 6 renderer (0 none).
    int fail_step = 0;
    LimiterCounts limiter;
};
ApplicationModule& application_module();

// What decides whether the host pointer shows over the window.
struct PointerRules {
    bool captured = false;     // the mouse is captured for the machine
    bool over_screen = false;  // the pointer is over the screen window
    bool key_mapper_open = false;
    bool debugger_layout = false;
    bool titled_window_open = false;  // a GUI window with a title bar is open
    bool full_screen = false;
    bool always_show_menu = false;
    uint64_t ms_since_motion = 0;  // since the pointer last moved
};
bool application_pointer_hidden(const PointerRules& r);

int application_desktop_run(CommandLineOptions& options);
void application_main_loop();
// One iteration of the main loop.
void application_loop_iteration();
void application_request_quit();
void application_handle_quit_request();
bool application_has_focus();
SDL_GLContext application_create_gl_context();
void application_apply_window_settings();
void application_set_fullscreen(bool on);
void application_apply_window_size();
void application_update_window_title();
// The title part last given to the window ("" none).
const char* application_title_part();
// The stored window size clamped to what a window may have.
void application_clamped_window_size(int32_t& width, int32_t& height);
