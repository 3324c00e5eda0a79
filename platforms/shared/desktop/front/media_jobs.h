#pragma once
// The background job runner: the jobs that the GUI, the shell and the MCP
// tools start run one at a time on the front's loading thread, and their
// completions run on the main thread in a later frame. Media loads (CD
// images, playlists, disks, games) go through it, so every caller loads
// media the same way. Main thread only.

#include <functional>
#include <vector>

struct GameLaunchRequest;

// What the runner asks of the folders above it: the GUI installs these at
// start-up. A hook left empty does nothing, so tools and tests without a
// GUI run the jobs as they are.
struct MediaJobHooks {
    // A failure the user should read (the GUI's error modal).
    void (*show_error)(const char* text) = nullptr;
    // A job's completion is about to run: the GUI closes its capture popup.
    void (*job_finishing)() = nullptr;
    // A path held several games: the user picks one of `candidates` (taken).
    void (*choose_game)(std::vector<GameLaunchRequest>& candidates) = nullptr;
    // A path held one game: it opens as the GUI opens a picked game.
    bool (*open_game)(const GameLaunchRequest& request) = nullptr;
    // A floppy image or set goes into the drives, asking first when drive 1's
    // disk has unsaved changes.
    void (*insert_floppies)(const char* path, const char* symbol_path) = nullptr;
};
void emu_install_media_job_hooks(const MediaJobHooks& hooks);

bool emu_job_busy();
// Drops the job state without completing it (shutdown).
void emu_job_forget();
// A save job (the loading popup says "SAVING...").
bool emu_job_saving();
void emu_set_job_saving(bool saving);
// Runs `work` on the loading thread and `done` on the main thread after it;
// false while another job holds the runner.
bool emu_start_job(std::function<void()> work, std::function<void()> done);
// Opens a game through the game module; its mount runs as the media job.
bool emu_start_game_job(const GameLaunchRequest& request, int target, int program);
// Completes a finished job on the main thread; true when a media load succeeded.
bool emu_finish_job();
// A state load asked for while a job runs waits for its completion.
void emu_defer_state_load(const char* path, int slot);
void emu_apply_deferred_state_load();
// The media job's two halves (classification on the loading thread, action
// on the main thread).
void emu_media_job_work();
void emu_media_job_done();
// Opens a CD image, .m3u playlist or "cdrom://" key as the machine's disc;
// disks, playlists and games are classified on the loading thread first.
bool emu_load_media(const char* path, const char* symbol_path);
bool emu_load_cdrom(const char* path, const char* symbol_path);
bool emu_load_physical_cdrom(const char* path);
// Inserts disc `index` of the CD-ROM playlist.
bool emu_insert_recent_cdrom(int index);
// The debugger's symbols of new media: `symbol_path` when given, else the
// media's path with ".sym" for its extension; a missing file loads nothing.
void emu_load_media_symbols(const char* media_path, const char* symbol_path);
