#include "front/media_jobs.h"

#include <string>
#include <utility>
#include <vector>

#include "front/config.h"
#include "drive/floppy_set.h"
#include "front/emu.h"
#include "dos/game_descriptor.h"
#include "dos/game_launch.h"
#include "front/emu_game.h"
#include "front/front_hooks.h"
#include "front/notify.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "media/media.h"
#include "base/string_util.h"

namespace {

const char* const kSource = "platforms/shared/desktop/front/media_jobs";

bool job_busy = false;
bool job_physical_cd = false;
bool job_keep_debugger = false;
bool job_saving = false;
std::string job_path_text;
// The symbol file to load with the media of a CD load (empty: the media's own
// ".sym" beside it).
std::string job_symbol_path;
std::function<void()> job_done;
// What the media job's work found (written on the loading thread before the
// loading state becomes 2, read on the main thread after).
std::string job_path, job_symbol;
int job_path_kind = 0;
bool job_floppy_source = false;
std::vector<GameLaunchRequest> job_targets;
// Why a ZIP could not be looked through (a bound, a cancel); empty when it could.
std::string job_probe_error;
std::string deferred_state_path;
int deferred_state_slot = 0;
MediaJobHooks hooks;

void ShowError(const std::string& text) {
    if (hooks.show_error) hooks.show_error(text.c_str());
}

bool MachineHasFloppyDrive() {
    if (!emu_core) return false;
    bool running = emu_core->powered && emu_media_loading.load() == 0;
    const MachineConfig& c = running ? emu_core->running_config : emu_core->pending_config;
    return c.floppy_type_a != 0 || c.floppy_type_b != 0;
}

}  // namespace

void emu_install_media_job_hooks(const MediaJobHooks& installed) { hooks = installed; }

bool emu_job_busy() { return job_busy; }
bool emu_job_saving() { return job_saving; }
void emu_set_job_saving(bool saving) { job_saving = saving; }

void emu_job_forget() {
    job_busy = job_physical_cd = job_keep_debugger = job_saving = false;
    job_done = nullptr;
    job_path_text.clear();
}

bool emu_start_job(std::function<void()> work, std::function<void()> done) {
    // A busy runner refuses: the caller must not report work that never ran.
    if (job_busy) return false;
    job_done = std::move(done);
    job_busy = true;
    if (emu_core) emu_core->SetPaused(false);
    if (!work) return true;
    // Another load holds the thread: the completion runs, without the work,
    // once that load has finished.
    if (emu_media_loading.load() != 0) return true;
    if (!emu_media_job_start(kMediaJobWork, nullptr, std::move(work))) return true;
    return true;
}

bool emu_start_game_job(const GameLaunchRequest& request, int target, int program) {
    if (job_busy) return false;
    job_path_text = request.path.substr(0, 4095);
    job_keep_debugger = false;
    // The mount job's end attaches the drives and powers on (emu_media_job_finish);
    // here only a failure is told.
    job_done = [] {
        if (!emu_media_module().job.success) ShowError("Unable to open the game:\n" + emu_game_last_error());
    };
    job_busy = true;
    if (emu_core) emu_core->SetPaused(false);
    if (!emu_game_open(request, target, program)) {
        job_busy = false;
        job_done = nullptr;
        return false;
    }
    return true;
}

void emu_defer_state_load(const char* path, int slot) {
    deferred_state_path = path ? path : "";
    deferred_state_slot = slot;
}

void emu_apply_deferred_state_load() {
    std::string path = deferred_state_path;
    int slot = deferred_state_slot;
    deferred_state_path.clear();
    deferred_state_slot = 0;
    if (!path.empty())
        gui_action_load_state(path.c_str());
    else if (slot > 0)
        gui_action_load_state_slot(slot);
}

bool emu_finish_job() {
    if (!job_busy || emu_media_loading.load() == 1) return false;
    job_busy = false;
    job_saving = false;
    if (hooks.job_finishing) hooks.job_finishing();
    // The shell's loop may have joined the thread already; the result stays.
    if (emu_media_loading.load() == 2) emu_media_job_finish();
    if (job_done) {
        std::function<void()> done = std::move(job_done);
        job_done = nullptr;
        done();
        if (!job_busy) emu_apply_deferred_state_load();
        return false;
    }
    bool ok = emu_media_module().job.success;
    if (ok) {
        // A physical drive has no file beside it to name its symbols.
        if (!job_physical_cd && emu_media_module().job.kind == kMediaJobFile)
            emu_load_media_symbols(job_path_text.c_str(), job_symbol_path.c_str());
        if (emu_core && emu_core->CdRomDriveView() && emu_media_module().job.kind == kMediaJobFile)
            gui_notify(kNotifySuccess, "\xee\x80\x99", "CD-ROM loaded", FileNameOf(job_path_text).c_str(), nullptr,
                       kExpiryDefault);
    } else {
        Log::Print("ERROR [%s:%d] Error loading media: %s", kSource, __LINE__, job_path_text.c_str());
        ShowError("Error loading media:\n" + job_path_text);
    }
    if (!job_busy) emu_apply_deferred_state_load();
    return ok;
}

void emu_media_job_work() {
    job_probe_error.clear();
    job_targets.clear();
    job_path_kind = ClassifyDiskPath(job_path.c_str());
    if (!LastZipProbe().error.empty()) {
        job_probe_error = LastZipProbe().error;
        return;
    }
    job_floppy_source = job_path_kind == kDiskPathFloppy ||
                        (job_path_kind == kDiskPathPlaylist && emu_floppy_is_floppy_file(job_path.c_str()));
    if (!FindGameTargets(job_path, job_targets)) job_targets.clear();
    // Floppy drive 1's disk set is read here, off the main thread, so that
    // the insert on the main thread only takes what was prepared.
    if (job_targets.empty() && (job_floppy_source || job_path_kind == kDiskPathPlaylist)) {
        emu_floppy_load_playlist(0, job_path.c_str());
        const FloppyPreload* set = emu_floppy_preload(0);
        if (set && !set->parsed) job_probe_error = set->error;
    }
}

void emu_media_job_done() {
    const std::string path = job_path;
    const int kind = job_path_kind;
    std::vector<GameLaunchRequest> targets = std::move(job_targets);
    job_targets.clear();
    if (!job_probe_error.empty()) {
        ShowError("Unable to load " + FileNameOf(path) + ":\n" + job_probe_error);
        job_probe_error.clear();
        return;
    }
    // A path that holds several games asks which one to open; one game opens.
    if (targets.size() >= 2) {
        if (hooks.choose_game) hooks.choose_game(targets);
        return;
    }
    if (targets.size() == 1) {
        if (hooks.open_game) hooks.open_game(targets[0]);
        return;
    }
    if ((kind == kDiskPathFolderOrZip || kind == kDiskPathHardDisk) && emu_game_session() && !emu_game_close(false))
        return;
    if (kind == kDiskPathFolderOrZip || kind == kDiskPathHardDisk) {
        int slot =
            kind == kDiskPathHardDisk ? emu_harddisk_slot_for_path(path.c_str()) : emu_harddisk_first_free_slot();
        if (slot < 0) {
            ShowError("Every hard disk slot is in use.");
            return;
        }
        bool ok;
        if (kind == kDiskPathHardDisk) {
            ok = emu_harddisk_attach_image(slot, path.c_str(), false);
        } else {
            ok = emu_harddisk_open_folder_session(path.c_str()) && emu_harddisk_attach_folder_session(slot);
        }
        if (!ok) ShowError("Error loading media:\n" + path);
        return;
    }
    if (job_floppy_source) {
        if (!MachineHasFloppyDrive()) {
            ShowError("This machine has no floppy drive.");
            return;
        }
        // The floppy front asks first when drive 1's disk has unsaved changes.
        if (hooks.insert_floppies)
            hooks.insert_floppies(path.c_str(), job_symbol.empty() ? nullptr : job_symbol.c_str());
        return;
    }
    std::string disc = path;
    if (kind == kDiskPathPlaylist) {
        const char* first = nullptr;
        if (!emu_cdrom_playlist_load(path.c_str(), nullptr) || (first = emu_cdrom_playlist_get_path(0)) == nullptr) {
            Log::Print("ERROR [%s:%d] Error loading playlist: %s", kSource, __LINE__, path.c_str());
            ShowError("Error loading playlist:\n" + path);
            return;
        }
        disc = first;
        emu_media_module().cdrom_playlist_index = 0;
        // A playlist of CDs and floppies fills both.
        const FloppyPreload* set = emu_floppy_preload(0);
        if (set && set->source_path == path && !set->entries.empty() && MachineHasFloppyDrive())
            if (hooks.insert_floppies) hooks.insert_floppies(path.c_str(), nullptr);
    } else if (!emu_cdrom_playlist_select(path.c_str())) {
        emu_cdrom_playlist_clear();
    }
    emu_recent_push(config_emulator.RecentROM, 10, path);
    job_keep_debugger = false;
    emu_load_cdrom(disc.c_str(), job_symbol.empty() ? nullptr : job_symbol.c_str());
}

bool emu_load_cdrom(const char* path, const char* symbol_path) {
    job_physical_cd = false;
    job_path_text = std::string(path ? path : "").substr(0, 4095);
    job_symbol_path = std::string(symbol_path ? symbol_path : "").substr(0, 4095);
    job_busy = true;
    if (job_path_text.empty() || emu_media_loading.load() != 0) {
        emu_media_module().job = MediaJob();
        return false;
    }
    if (!emu_media_job_start(kMediaJobFile, job_path_text.c_str(), nullptr)) return false;
    emu_media_module().job.keep_debugger = job_keep_debugger;
    // The old media's names go once its debug settings are saved (at the
    // job's start); a disc of the same playlist keeps them.
    if (!job_keep_debugger) front_media_symbols_clear();
    return true;
}

void emu_load_media_symbols(const char* media_path, const char* symbol_path) {
    if (symbol_path && symbol_path[0]) {
        front_symbol_file_load(symbol_path);
        return;
    }
    // The media's own symbols: its path with ".sym" for its extension.
    std::string path = media_path ? media_path : "";
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
    if (path.empty()) return;
    front_symbol_file_load((path + ".sym").c_str());
}

bool emu_load_physical_cdrom(const char* path) {
    if (job_busy) return false;
    Log::Print("Starting physical CD-ROM load from %s", path ? path : "");
    emu_cdrom_playlist_clear();
    job_keep_debugger = false;
    job_path_text = std::string(path ? path : "").substr(0, 4095);
    job_symbol_path.clear();
    job_busy = true;
    if (job_path_text.empty() || emu_media_loading.load() != 0) {
        emu_media_module().job = MediaJob();
        return false;
    }
    job_physical_cd = true;
    Log::Print("Queueing physical CD-ROM async load: %s", job_path_text.c_str());
    return emu_media_job_start(kMediaJobPhysicalCd, job_path_text.c_str(), nullptr);
}

bool emu_insert_recent_cdrom(int index) {
    const char* path = emu_cdrom_playlist_get_path(index);
    if (job_busy || path == nullptr) return false;
    std::string disc = path;
    emu_cdrom_playlist_select(disc.c_str());
    job_keep_debugger = true;
    return emu_load_cdrom(disc.c_str(), nullptr);
}

bool emu_load_media(const char* path, const char* symbol_path) {
    if (job_busy || path == nullptr || path[0] == 0) return false;
    std::string disc = path;
    // Disks, playlists and games: classified and searched for games on the
    // loading thread, acted on on the main thread.
    // A ZIP is looked through on the loading thread only: a big one takes
    // long, and there the popup shows its progress and can cancel it.
    int kind = EndsWithNoCase(path, ".zip") ? int(kDiskPathFolderOrZip) : ClassifyDiskPath(path);
    // A playlist of CDs only loads its first disc straight away.
    std::vector<DiskSetEntry> floppies;
    const bool cd_playlist =
        kind == kDiskPathPlaylist && !emu_floppy_is_floppy_file(path) && !emu_floppy_parse_playlist(path, floppies);
    if (!cd_playlist && (kind != kDiskPathOther || IsDescriptorPath(disc) || IsProgramPath(disc))) {
        job_path = path;
        job_symbol = symbol_path ? symbol_path : "";
        job_path_text = job_path.substr(0, 4095);
        job_keep_debugger = false;
        job_floppy_source = false;
        job_targets.clear();
        SetGameDatabaseScanning(config_game.Database);
        return emu_start_job(emu_media_job_work, emu_media_job_done);
    }
    if (cd_playlist) {
        const char* first = nullptr;
        if (!emu_cdrom_playlist_load(path, nullptr) || (first = emu_cdrom_playlist_get_path(0)) == nullptr) {
            Log::Print("ERROR [%s:%d] Error loading playlist: %s", kSource, __LINE__, path);
            return false;
        }
        emu_media_module().cdrom_playlist_index = 0;
        disc = first;
    } else if (!emu_cdrom_playlist_select(path)) {
        emu_cdrom_playlist_clear();
    }
    emu_recent_push(config_emulator.RecentROM, 10, path);
    job_keep_debugger = false;
    return emu_load_cdrom(disc.c_str(), symbol_path);
}
