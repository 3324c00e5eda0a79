#pragma once
// The emulator front: owns the one machine, its frame and sound buffers, and
// drives it one video frame at a time. Module state with free functions, all
// on the main thread.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "devices/gamepad_input.h"
#include "devices/keyboard_mapper.h"
#include "machine/machine_debugger.h"
#include "machine/save_state.h"
#include "render/render_input.h"

class KorvaneCore;
class VideoCard;
class FloppyDisk;
struct WriteBackReport;
// The one machine, owned by the front and reached everywhere through this.
extern KorvaneCore* emu_core;

// The servers above the front that live with the machine (the MCP server,
// the GDB target) install these at start-up, before emu_init; the front calls
// them at its own times and knows nothing more of them.
struct EmuServiceHooks {
    bool (*start)() = nullptr;   // once the machine exists; false when it can't
    void (*stop)() = nullptr;    // before the machine goes
    void (*update)() = nullptr;  // in every front update
};
enum class EmuService : int { Mcp = 0, Gdb = 1 };
void emu_install_service(EmuService service, const EmuServiceHooks& hooks);

constexpr uint32_t kEmuFrameBufferBytes = 0x500000;  // 1280 x 1024 x 4
constexpr uint32_t kEmuAudioBufferBytes = 0x4000;
constexpr uint32_t kEmuVramViewerBytes = 0x400000;
constexpr int kEmuSlotCount = 5;

struct SlotInfo {
    SaveStateTrailer trailer{};
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t byte_size = 0;
    uint32_t* pixels = nullptr;
};

extern uint32_t* emu_frame_buffer;
extern int16_t* emu_audio_buffer;
extern uint8_t* emu_vram_viewer_buffers[2];
extern uint8_t* emu_frame_rgba;
extern std::atomic<int> emu_media_loading;
extern bool emu_game_settings_active;

// The debugger's run state, kept with the rest of the debugger's state by
// the machine (`emu_core->debugger`); at a break while there is no machine.
EmuDebugRunState emu_debug_run_state();

extern uint64_t emu_frame_count;
extern uint64_t emu_frame_serial;
extern bool emu_frame_stale;
extern uint32_t emu_restart_count;

extern bool emu_audio_sync;
extern bool emu_audio_dynamic_rate;
extern float emu_audio_rate_scale;
extern bool emu_audio_enabled;

extern SlotInfo emu_slot_infos[kEmuSlotCount];
// Save slots: bumped when a slot's picture changes.
struct EmuStateModule {
    uint32_t slot_generation = 0;
};
EmuStateModule& emu_state_module();

// Life cycle.
bool emu_init();
// False when disk changes could not be written before the machine went:
// the program then ends with a non-zero status.
bool emu_destroy();
void emu_update();
void emu_clear_frame_and_audio();
uint8_t* emu_get_frame_rgba(int width, int height);
void emu_get_video_info(EmuVideoInfo& info);
// The picture information of `card` (none: no machine); `mapper_open` shows
// the key mapper's screen in place of the card's.
void emu_fill_video_info(const VideoCard* card, bool mapper_open, EmuVideoInfo& info, bool paused = false);
// This displayed frame's picture for the renderer: the frame buffer with its
// video info, the frame count, and the selected slot's preview.
RenderFrame emu_render_frame();
double emu_get_frame_rate();
void emu_free_debugger_buffers();

// Power and run state.
bool emu_power_on();
void emu_power_off();
void emu_reset();
bool emu_is_debugger_break();
void emu_init_debug_run_state();
// The machine's notice after a power-on or reset: the game's label, the
// model and memory, and what the configuration check had to change.
void emu_log_machine();
void emu_debug_continue();
void emu_debug_break();
void emu_debug_step_frame();
void emu_debug_run_frames(int count);
void emu_set_turbo(bool on);
// The Dynarec setting: kept in the settings and applied to the machine at
// once; false when the recompiler is off (asked off, or no executable memory).
bool emu_set_dynarec(bool on);
void emu_apply_machine_config();
// Hands the firmware settings of section Emulator to the machine (next start).
void emu_apply_bios_settings();
void emu_apply_joystick_type();

// CMOS files, one per machine model, in the CMOS save-files folder.
extern int32_t emu_cmos_model;
bool emu_cmos_file_path(int model, std::string& out);
void emu_save_cmos();
void emu_load_cmos();

// Key-map files: PC.keys for every medium and "<medium>.keys" per medium,
// in the Key Maps save-files folder, held in layers 1 and 3. The map, its
// mapper and the gamepad input outlive each machine: the front hands them
// to the machine it creates, which wires them to itself.
struct EmuKeyMapModule {
    EmuKeyMapModule();
    EmuKeyMapModule(const EmuKeyMapModule&) = delete;
    EmuKeyMapModule& operator=(const EmuKeyMapModule&) = delete;
    KeyMap map;             // its output presses the machine's keys
    KeyboardMapper mapper;  // the full-screen editor of `map`
    GamepadInput gamepad;   // the keys the host gamepads hold
    std::string label;      // the medium's file name, for the key mapper
};
EmuKeyMapModule& emu_key_map_module();
extern std::string emu_key_map_media_path;    // file behind layer 3 ("" none)
extern std::string emu_key_map_default_path;  // file behind layer 1 ("" none)
std::string emu_default_key_map_path();
std::string emu_key_map_path(std::string& label);
// Makes the layers follow the current medium; run every frame.
void emu_reload_key_map();
// Writes the changed layers 3 and 1 (a layer left without bindings deletes its file).
void emu_save_key_map();
// At exit: saves, then forgets the layers and their paths.
void emu_key_map_shutdown();
// Releases what the key map holds, then switches layers 2 and 3 off or on.
void emu_toggle_key_mapping();
// Closes the mapper (saving the key map), or opens it for the current medium
// while the machine is powered and nothing is loading.
void emu_toggle_key_mapper();

// The front's own frame-loop state.
struct EmuModule {
    // The open game's CGA monitor (descriptor or per-game key [machine]
    // cga_output: 0 auto, 1 rgb, 2 composite; -1 none) and the monitor in force:
    // the game's while its settings are active, else [Video] CGAOutput, anything
    // outside 0-2 taken as auto.
    int32_t game_cga_output = -1;
    int32_t last_sample_count = 0;
    // Headless runs have no window for the machine notice: its warnings go to
    // standard error as well.
    bool machine_warnings_to_stderr = false;
};
EmuModule& emu_module();
int32_t emu_cga_output();

// Sound volumes, per source: 0 master, 1 FM, 2 PCM, 3 CD audio, 4 buzzer,
// 5 GUS, 6 MT-32, 7 General MIDI. 1.0 is unity, 2.0 the most.
constexpr int kEmuVolumeSourceCount = 8;
extern bool emu_master_mute;  // not a setting
// The mixer's volumes and the open game's own values of them.
struct EmuVolumeModule {
    // The open game's own values (-1 none): volume in per cent, mute 1 muted.
    int32_t game_volume_overrides[kEmuVolumeSourceCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t game_mute_overrides[kEmuVolumeSourceCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // The volumes last handed to the mixer (muted sources 0).
    float mixer_volumes[kEmuVolumeSourceCount] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
};
EmuVolumeModule& emu_volume_module();
float emu_get_volume(int source);
bool emu_get_mute(int source);
void emu_apply_volumes();
// VGM recording of the FM chips. Start: false while loading, without a
// powered machine or FM chip, or when the file cannot be created. Stop:
// false when the file could not be written (its error is logged).
bool emu_start_vgm_recording(const char* path);
bool emu_stop_vgm_recording();
bool emu_is_vgm_recording();

// Input.
bool emu_pc_key_down(int code);
void emu_pc_key_up(int code);
// The host key down and up entry points (SDL scancodes).
void emu_host_key_down(int scancode);
void emu_host_key_up(int scancode);
void emu_mouse_move(int dx, int dy);
// The machine takes host mouse motion: nothing loads, it is powered and its
// running configuration has a mouse.
bool emu_machine_wants_mouse();

// Save folders, names and slots.
std::string emu_get_save_files_folder(int kind, const char* medium_path);
std::string emu_get_save_states_folder();
std::string emu_get_media_file_name();
std::string emu_get_media_folder();
std::string emu_get_capture_name(bool for_state_files);
bool emu_state_file_path(int slot, std::string& out);
bool emu_save_state_slot(int slot);
bool emu_write_state_file(const std::string& path);
bool emu_read_state_trailer(const std::string& path, SaveStateTrailer& trailer);
void emu_update_save_slot_infos();
// Loading goes through the machine, which keeps its old state when a file
// fails a check; the front is brought in line only after a success.
bool emu_load_state_slot(int slot);
bool emu_load_state_file(const char* path);
void emu_finish_state_load(const char* path, int slot);
// Lets go of every host key, mouse button and gamepad input the machine was
// told is held (a state load or a jump leaves none of them held).
void emu_release_host_input();
void emu_resync_after_state_load();

// Guest-tool program events: the handled event count and console position.
extern uint32_t emu_program_event_serial;
extern uint64_t emu_program_console_pos;
// Hears the kind (1 loaded, 2 base reported, 3 exited, or whatever else the
// guest tool posted) of every handled program event, after the program status
// has taken it. emu_init installs the GDB target here; emu_destroy removes it.
using EmuProgramEventCallback = void (*)(void* context, int kind);
extern EmuProgramEventCallback emu_program_event_callback;
// A run-mode program's outcome and its event listener's context.
struct EmuProgramModule {
    void* event_context = nullptr;
    int32_t run_exit_code = 0;
    bool run_finished = false;
};
EmuProgramModule& emu_program_module();
// Handles the newest (at most 16) program events of the guest port and logs
// them; guest-supplied names are cleaned of control bytes first.
void emu_program_take_events();
// Applies the debugger, E9h console and magic breakpoint switches to the machine.
void emu_apply_program_switches();
// Marks every event and console byte the guest port holds now as handled
// (after a restart or a state load they are not handled again).
void emu_program_forget_events();
// Why DOS refused to load a program, from its error code and the path the
// guest tool asked for: "HELLO.COM: file not found in C:\GAME".
std::string emu_program_load_failure_text(const std::string& dos_path, int dos_error);

// The run-program options of the command line.
struct RunProgramOptions {
    bool development = false;  // a development option was given; debugger on for this run
    bool debug_run = false;    // run the program through the debug tool
    std::string command;       // the --run command
    bool stop_at_entry = false;
    bool exit_on_exit = false;
    int32_t timeout = 0;  // seconds
    bool boot_max_speed = false;
    bool run_max_speed = false;
    bool speed_given = false;
    bool e9_console = false;
    bool magic_breakpoint = false;
    bool no_write_back = false;
    bool gdb = false;
    int32_t gdb_port = 0;
    bool gdb_wait = false;
    bool headless = false;
};
// Run-program mode as far as it ends a run: the program's exit with
// --exit-on-exit, or the --timeout. Once finished, the application quits
// with emu_program_module().run_exit_code.
void emu_set_run_options(const RunProgramOptions& options);
void emu_program_check_timeout();
// A run or relaunch goes on when a restart left the debugger at a break.
void emu_program_resume_after_restart();
// The run's full-speed state: on for --speed max, and for --boot-speed max
// until the program is loaded. In a window it holds fast forward at its
// unlimited speed with audio sync off; a headless loop reads
// emu_program_fast_run_active and stops waiting between frames.
void emu_program_set_fast_boot();
bool emu_program_fast_run_active();
// Puts back the settings a run changed for itself (debugger, write-back,
// fast forward), before the settings are saved at shutdown.
void emu_program_restore_settings();
// Run-program mode: the --run command and stop-at-entry switch; the command
// the debug tool asks for (the run command, else program and arguments).
void emu_program_set_run_command(const RunProgramOptions& options);
void emu_program_set_command(const std::string& program, const std::string& args);
// Console output of the tracked program from `from` (at most max_bytes).
std::string emu_read_program_output(uint64_t from, uint32_t max_bytes, uint64_t* next);
// Passes new console output on (to standard output in run-program mode).
void emu_program_forward_output();
// The standard output the program was started with, which the command line's
// development redirect sets aside for that output (null when it did not).
extern FILE* program_output_stream;
// Run-program mode on a game (folder, ZIP or descriptor) opened through the
// game module with the debug tool as its boot target; false (with a message
// on standard error) when it does not open.
bool emu_program_prepare_game_run(const std::string& path, bool no_write_back);
// The game of a run could not be mounted (no FreeDOS in this build, MS-DOS
// not imported, a drive that is not there): the run ends at once with exit
// code 1 and the reason on standard error, rather than at its time-out.
void emu_program_game_failed(const std::string& reason);
// Opens the open game again with the debug tool running `command` (null
// keeps the last one) with the stop-at-entry switch; false without a game.
bool emu_program_relaunch(const std::string* command, bool stop_at_entry);
// The command line's stop-at-entry choice, which relaunches of the game use.
bool emu_program_stop_at_entry_option();

// The program the debug tool runs, as the guest port's events left it.
struct ProgramStatus {
    int32_t state = 0;  // 0 none, 1 running, 2 exited
    uint8_t flags = 0;
    std::string path;
    std::string host_path;
    std::string symbol_file;
    uint32_t symbols = 0;
    uint16_t psp = 0, cs = 0, ip = 0, ss = 0, sp = 0;
    uint16_t load_segment = 0;
    bool base_reported = false;
    uint32_t base = 0;
    uint16_t code_selector = 0, data_selector = 0;
    uint32_t code_size = 16;
    int32_t exit_code = -1;
    int32_t termination = -1;
    // Why DOS did not load the program (its exit code is DOS's error code).
    std::string error;
    uint32_t runs = 0;
};
void emu_get_program_status(ProgramStatus& out);
// The host file of a DOS path in the open game's folder; false when the path
// is not below the game's folder on C:.
bool emu_program_host_path(const std::string& dos_path, std::string& host_path);
// The entry of a host folder named `name` in any letter case, files before
// folders; empty when there is none or the folder cannot be read.
std::string emu_program_find_in_folder(const std::string& folder, const std::string& name);
// Replaces the program symbols with those of a symbol file, relocated to the
// program's load segment and base, and records the file; 0 for an empty
// path, -1 when the file cannot be read, else the number loaded.
int emu_load_program_symbols(const std::string& path);

// Captures.
std::string make_capture_file_name(int option, const std::string& custom_path, const std::string& default_folder,
                                   const char* extension);
bool create_directories(const std::string& path);
// Writes the frame as a PNG; the path gets ".png" when its file name has
// no extension. Empty path: a name in the screenshot folder. `written`
// gets the path used.
bool gui_action_screenshot(const char* path, std::string* written = nullptr);
// Whether the GUI's background job runs: power changes wait for it. The GUI
// installs its check at start-up (null: no GUI, nothing runs).
void emu_set_job_busy_check(bool (*check)());
void gui_action_power_on();
void gui_action_power_off();
void gui_action_reset();
void gui_action_toggle_pause();
// Fast forward switched by the caller (`config_emulator.ffwd` already
// flipped): the audio sync, the swap interval and the notice follow it.
void gui_action_toggle_fast_forward();
// Takes the disc out of the CD-ROM drive (a physical drive's disc leaves the
// host's drive too), with its notice; nothing without a disc.
void gui_action_eject_cdrom();
// The game's own key maps off or on again, with its notice.
void gui_action_toggle_key_mapping();
// With a path: a state file there; without: the current slot.
void gui_action_save_state(const char* path);
// With a path: that state file; without: the current slot.
// True when the state was loaded.
bool gui_action_load_state(const char* path);
bool gui_action_load_state_slot(int slot);
// Types the clipboard's text into the PC through the typing queue, with the
// notices that say how much goes in; the text form is what tests feed.
constexpr int kPasteLimit = 4096;
bool gui_action_paste_clipboard();
bool gui_action_paste_text(const char* text);
bool emu_write_png(const std::string& path, const uint8_t* rgba, int width, int height);
// The size a video recording of this screen gets: the aspect index (0 the
// display's own proportions, 1 4:3, 2 16:9, 3 16:10) applied to the screen
// or display size, times the scale, each side rounded up to even.
void emu_video_recording_size(const EmuVideoInfo& info, int aspect_index, int scale, int* width, int* height);
// Whether a recording takes the renderer's shader output rather than the
// emulated frame: a chain with an output and at least one pass, shaders on,
// the debugger off and more than one pixel; the size is the output's, each
// side rounded down to even.
struct OglChainOutputInfo;
bool emu_video_recording_shader_size(const OglChainOutputInfo& chain, int shader_mode, bool debugger, int* width,
                                     int* height);
struct EmuVideoRecordingModule {
    bool shader_output = false;  // the running recording takes the renderer's output
    int frames_waiting = 0;      // emulated frames since the renderer last handed one over
};
EmuVideoRecordingModule& emu_video_recording_module();
// The renderer's output for a recording that takes it: added once for each
// emulated frame that ran since the last one, so the video keeps the sound's
// time when frames ran without a draw.
void emu_video_recording_take_output(const uint8_t* rgba, int width, int height);
// Starts recording the frame and sound into `path` (null or empty: a name in
// the recordings folder); a running recording is stopped first.
bool gui_action_start_video_recording(const char* path);
// Finishes the file: "Video saved", or "Unable to write video recording"
// and false when the file could not be finished.
bool gui_action_stop_video_recording();

// Floppy disk sets: one disk of an image file, a ZIP member or a D77 file
// holding several disks, in playlist order.
struct DiskSetEntry {
    std::string path;  // the image or ZIP file
    int32_t member = 0;
    int32_t disk = 0;
    std::string title;
    bool keep_source = false;
};
struct PreloadedDisk {
    std::string path;
    int32_t member = 0;
    int32_t disk = 0;
    std::vector<uint8_t> bytes;  // the whole image file or ZIP member
    uint32_t offset = 0;
    uint32_t length = 0;
};
// A set read ahead by a loading job, so the main thread inserts and changes
// its disks without reading files.
struct FloppyPreload {
    std::string source_path;
    bool parsed = false;
    std::string error;  // why a ZIP of the set could not be looked through
    std::vector<DiskSetEntry> entries;
    std::vector<PreloadedDisk> disks;
};
bool emu_floppy_is_floppy_file(const char* path);
bool emu_floppy_parse_playlist(const char* path, std::vector<DiskSetEntry>& out);
bool emu_floppy_read_set_disk(const DiskSetEntry& entry, std::vector<uint8_t>& bytes, uint32_t& offset,
                              uint32_t& length);
void emu_floppy_load_playlist(int drive, const char* path);
void emu_floppy_preload_disk(FloppyPreload& preload, const DiskSetEntry& entry);
void emu_floppy_clear_sets();
// The drive's preload (drive 0 or 1), for loading jobs.
FloppyPreload* emu_floppy_preload(int drive);

// Floppy front end (drives 0 and 1; 1 and 2 in messages and settings).
struct FloppyDriveInfo {
    uint8_t present = 0;
    uint8_t write_protected = 0;
    uint8_t changed = 0;
    uint8_t read_only_source = 0;
    int32_t disk_count = 0;
    int32_t current_disk = 0;
    char image_path[4096] = {};
    char save_path[4096] = {};
};
constexpr int kFloppyAutoSaveFrames = 180;
void emu_floppy_clear_drive_state(int drive);
// The size and CRC-32 of the disk a drive holds, as its image file gives it;
// false for an empty drive or a disk without an image file.
bool emu_floppy_image_identity(int drive, uint32_t& size, uint32_t& crc);
// After a state load: a disk the front does not know (other CRC or no
// image path) becomes a read-only disk from the state.
void emu_floppy_sync_after_state_load(int drive);
bool emu_floppy_insert(int drive, const char* path, bool discard_changes, bool keep_source);
// A set into drive 1 and its next disk into drive 2; `second_inserted` says
// whether drive 2 got one. True once drive 1 has its disk.
bool emu_floppy_insert_both(const char* path, bool discard_changes, bool* second_inserted);
// Disk `index` of the drive's set into the drive.
bool emu_floppy_load_disk(int drive, int index, bool discard_changes);
// `entries` becomes the drive's set with disk `index` in the drive; on
// failure the previous set comes back.
bool emu_floppy_insert_set_disk(int drive, const std::vector<DiskSetEntry>& entries, int index, bool discard_changes);
// Writes a new blank disk (type 0-4: 360, 720, 1200, 1440, 2880 KB) and
// inserts it; an existing file is never replaced.
bool emu_floppy_create_blank(int drive, const char* path, int type, bool formatted, bool discard_changes);
// Entry `index` of the drive's set; false outside the set.
bool emu_floppy_get_set_entry(int drive, int index, DiskSetEntry& out);
// The entry's `title`, "" outside the set.
std::string emu_floppy_get_set_disk_name(int drive, int index);
// The other drive when it holds the same disk of the same file, else -1.
int emu_floppy_disk_in_other_drive(int drive, const DiskSetEntry& entry);
// The other drive when its image or save file is `path`, else -1.
int emu_floppy_path_in_other_drive(int drive, const char* path);
// Writes the disk to `path` (raw sectors for a raw image name, else D77).
bool emu_floppy_write_image(const FloppyDisk& disk, const std::string& path, bool log);
bool emu_floppy_eject(int drive, bool discard_changes);
void emu_floppy_eject_absent_drives();
bool emu_floppy_save_changes(int drive, bool log);
bool emu_floppy_save_as(int drive, const char* path);
bool emu_floppy_save_all();
bool emu_floppy_set_write_protect(int drive, bool on);
bool emu_floppy_swap();
bool emu_floppy_get_drive_info(int drive, FloppyDriveInfo& info);
std::string emu_floppy_get_title_name();
std::string emu_floppy_working_copy_path(const std::string& path, uint32_t crc, int number);
// Per completed frame: writes a changed disk once the guest has left it
// alone for kFloppyAutoSaveFrames frames.
void emu_floppy_auto_save(int drive);
// Why the last emu_floppy_insert or emu_floppy_save_as was refused because
// another running instance keeps its changes in the same file, or because
// a ZIP could not be looked through (too big, cancelled); "" otherwise.
const std::string& emu_floppy_in_use_message();
// Image path of the drive ("" when empty).
const char* emu_floppy_path(int drive);
// Puts a path at the front of a recent list of `count` entries.
void emu_recent_push(std::string* list, int count, const std::string& path);

// Hard-disk front end (IDE positions 0-3).
struct HardDiskSlotInfo {
    uint8_t attached = 0;
    uint8_t image_write_protected = 0;
    uint8_t queued = 0;
    uint8_t present = 0;
    uint8_t write_protected = 0;
    uint32_t sector_count = 0;
    uint8_t is_builtin = 0;
    int32_t builtin_kind = -1;
    uint8_t game_disk = 0;
    uint8_t folder_disk = 0;
    uint32_t changed_sectors = 0;
    char image_path[4096] = {};
    char queued_path[4096] = {};
    char folder_path[4096] = {};
    // A folder disk whose folder can't be written: where its changes go.
    char changes_folder[4096] = {};
};
// Position for an image path: .h0-.h3 name their position, else the first
// free one; -1 when none (or not a hard-disk image name).
int emu_harddisk_slot_for_path(const char* path);
int emu_harddisk_first_free_slot();
bool emu_harddisk_attach_image(int position, const char* path, bool write_protected);
// Where a hard-disk CHD's changes go; empty for every other image.
std::string emu_harddisk_working_copy_path(const char* path);
bool emu_harddisk_detach(int position);
// An image opened ahead of attaching (a loading job may prepare it), then
// handed to the position on the main thread.
void emu_harddisk_prepare_image(int position, const char* path, bool write_protected, const char* working_copy_path);
bool emu_harddisk_attach_prepared(int position, bool game_disk);
// Attaches the position's disk again with another protection.
bool emu_harddisk_reattach(int position, bool write_protected);
// A new image file (refused when `path` exists), then attached.
bool emu_harddisk_create_blank(int position, const char* path, int size_mb, bool formatted, bool write_protected);
// Writes the position's whole disk to `path`; `message` says why it failed,
// `warning` what to know about a success.
bool emu_harddisk_save_as(int position, const char* path, std::string& message, std::string& warning);
// For a folder disk at `position`: the warning when its saved copy at
// `target` does not read back as a FAT volume; empty otherwise.
std::string emu_harddisk_saved_copy_warning(int position, const std::string& target);
// `path` is `other` or lies inside it (separators and ASCII case folded).
bool emu_harddisk_same_file(const std::string& path, const std::string& other);
bool emu_harddisk_is_attached(const char* path);
bool emu_is_folder_disk_source(const char* path);
// The default disk: its path by [HardDisk] Default, choosing it, and
// attaching it at power-on to a machine without hard disks.
std::string emu_harddisk_default_path();
void emu_harddisk_set_default(int kind, const char* path);
// After the default disk changed (a new default, or MS-DOS imported or
// removed): a machine whose only disk is a built-in one or the former default
// gets the new default in the same position; game disks stay.
void emu_harddisk_update_default(const std::string& former);
void emu_harddisk_attach_default();
bool emu_harddisk_attach_default_kind(int position, int kind);
bool emu_harddisk_attach_builtin(int position, int kind);
bool emu_harddisk_rebuild_builtin(int kind);
bool emu_harddisk_is_builtin_attached(int kind);
bool emu_builtin_disk_prepare(int kind, bool force);
// The built-in disk builder's last error text, taken (and cleared); "" when
// the last build did not fail.
std::string emu_builtin_disk_error_take();
// Why the default disk did not attach ("" when it did).
const std::string& emu_harddisk_default_disk_message();
// A folder or ZIP file made into a folder disk, kept pending (with the
// opening's error text, recovery report and left-out count) until
// emu_harddisk_attach_folder_session hands it to a position.
bool emu_harddisk_open_folder_session(const char* path);
bool emu_harddisk_attach_folder_session(int position);
const std::string& emu_harddisk_folder_session_error();
const WriteBackReport& emu_harddisk_folder_session_report();
int32_t emu_harddisk_folder_session_skipped();
// The reports of the folder-disk sessions that ended since the last call.
void emu_harddisk_take_notices(std::vector<WriteBackReport>& out);
// Ends every attached folder disk's session, its changes going back into its
// folder; false when any could not, each of those described in `problems`
// (the folder, where its changes wait, and why), one "korvane: " line each.
bool emu_harddisk_end_folder_sessions(std::string& problems);
// The line for a folder session whose changes did not go back; empty when they did.
std::string emu_harddisk_write_back_problem(const WriteBackReport& report);
// What the last emu_destroy could not write back, as lines for standard error.
const std::string& emu_exit_problems();
bool emu_harddisk_flush_slot(int position);
// Marks the position as holding the open game's disk.
void emu_harddisk_set_game_disk(int position, bool on);
bool emu_harddisk_flush_all();
constexpr int kHardDiskIdleFlushFrames = 120;
// Called on every update: after a completed frame (`frame_completed`) the
// disks are flushed once the guest has left them alone for
// kHardDiskIdleFlushFrames frames, and whatever happens (a guest that never
// stops writing, a paused or stopped machine) no change waits longer than
// HARD_DISK_MAX_CHANGE_AGE_MS of host time.
void emu_harddisk_auto_flush(bool frame_completed);
// Why the disks' last flushes failed, one line per failing position.
std::string emu_harddisk_flush_errors();
bool emu_harddisk_get_info(int position, HardDiskSlotInfo* info);
std::string emu_harddisk_title_name();
std::string emu_builtin_disk_path(int kind);
int emu_builtin_disk_kind(const std::string& path);

// Software the user imports into the System folder (emu_dos.cpp): package
// paths (empty when they don't fit), descriptions of what is imported
// (checked once and cached until an import or removal), the imports and
// the removals. The message is the importer's success or error text.
std::string emu_dos_msdos_zip_path();
std::string emu_dos_ultrasound_zip_path();
std::string emu_dos_glide_path();
std::string emu_dos_msdos_version();
std::string emu_dos_ultrasound_version();
int emu_dos_ultrasound_patches();
std::string emu_dos_glide_version();
bool emu_dos_import_msdos(const char* path, std::string& message);
bool emu_dos_import_ultrasound(const char* path, std::string& message);
bool emu_dos_import_glide(const char* path, std::string& message);
bool emu_dos_remove_msdos();
bool emu_dos_remove_ultrasound();
bool emu_dos_remove_glide();
// Hard disk saves.
struct EmuHardDiskModule {
    // Raised when a disk's changes could not be written; the GUI clears it.
    bool save_failure_notice = false;
    // Why the default disk could not be attached at power-on, so that the
    // built-in FreeDOS booted instead; the GUI takes and clears it.
    std::string boot_fallback_text;
    // A bit per IDE position whose disk a loaded state no longer matches;
    // the GUI takes and clears it.
    uint32_t changed_since_state = 0;
};
EmuHardDiskModule& emu_harddisk_module();

// The media-loading job (emu_media_loading: 0 idle, 1 running, 2 done).
enum MediaJobKind { kMediaJobFile = 0, kMediaJobPhysicalCd = 1, kMediaJobWork = 2, kMediaJobGameMount = 3 };
struct MediaJob {
    int32_t kind = 0;
    std::string path;
    std::function<void()> work;
    bool success = false;
    bool keep_debugger = false;  // another disc of the same playlist keeps breakpoints and names
};
// The media job and the CD playlist's position.
struct EmuMediaModule {
    MediaJob job;
    int32_t cdrom_playlist_index = -1;  // -1 none
    // Clears the debugger's state of the previous machine or game (set by the
    // debugger's host): run when a media or game job succeeded, before the
    // new media's debug settings are loaded.
    void (*debugger_reset)() = nullptr;
};
EmuMediaModule& emu_media_module();
void emu_load_media_thread();
// Refused (false) while a job runs or waits to be finished.
bool emu_media_job_start(int kind, const char* path, std::function<void()> work);
// On the main thread, once per frame: -1 nothing finished, else 1 or 0 for
// the finished job's success.
int emu_media_job_finish();
// Waits for a running job and forgets it (shutdown).
void emu_media_job_join();

// The CD playlist (.m3u of CD images) and the CD's eject.
extern std::vector<std::string> emu_cdrom_playlist;
bool emu_cdrom_playlist_load(const char* path, bool* skipped);
void emu_cdrom_playlist_clear();
bool emu_cdrom_playlist_select(const char* path);
const char* emu_cdrom_playlist_get_path(int index);
const char* emu_cdrom_playlist_get_name(int index);
bool emu_unload_cdrom();
bool emu_eject_cdrom();
// Opens a physical drive by its device path and ejects its disc.
bool emu_eject_cdrom_device(const char* device_id);

// Front-end notices; the GUI shows them, headless runs log them.
void emu_notify(int kind, const char* title, const char* message, const char* id);

// The background job runner and the media loads: front/media_jobs.h.
