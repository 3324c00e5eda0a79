// The background job runner without its drawing: the media jobs that the
// GUI, the shell and the MCP tools start run one at a time on the emulator
// front's loading thread, and their results are taken on the main thread.
#include <string>

#include "emu.h"
#include "korvane_core.h"
#include "log.h"
#include "media/media.h"
#include "string_util.h"

namespace {

// Starts a media load by recording its path and a busy flag, then handing the path to
// emu_media_job_start. The flag stays up after the load itself has ended, until gui_finish_job
// collects the result, so that function has to be polled. gui_load_media, gui_insert_recent_cdrom
// and gui_load_physical_cdrom refuse while the flag is up; gui_load_cdrom does not test it and
// leaves that to its callers.
const char* const kSource = "platforms/shared/desktop/gui_jobs";

bool job_busy = false;
bool job_physical_cd = false;
bool job_keep_debugger = false;
std::string job_path_text;

}  // namespace

bool gui_job_busy() { return job_busy; }

void gui_job_forget() {
    job_busy = job_physical_cd = job_keep_debugger = false;
    job_path_text.clear();
}

// False means no job, still loading or failed. gui_job_busy() tells the last two apart: it stays
// true during the load and is false once a failure has been collected.
bool gui_finish_job() {
    if (!job_busy || emu_media_loading.load() == 1) return false;
    job_busy = false;
    // The shell's loop may have joined the thread already; the result stays.
    if (emu_media_loading.load() == 2) emu_media_job_finish();
    bool ok = emu_media_job.success;
    if (!ok) Log::Print("ERROR [%s:%d] Error loading media: %s", kSource, __LINE__, job_path_text.c_str());
    return ok;
}

bool gui_load_cdrom(const char* path, const char* /*symbol_path*/) {
    job_physical_cd = false;
    job_path_text = std::string(path ? path : "").substr(0, 4095);
    job_busy = true;
    if (job_path_text.empty() || emu_media_loading.load() != 0) {
        // job_busy is already set, so gui_finish_job still has to collect this refused start; the
        // blank job replaces the outcome of an earlier load.
        emu_media_job = MediaJob();
        return false;
    }
    return emu_media_job_start(kMediaJobFile, job_path_text.c_str(), nullptr);
}

bool gui_load_physical_cdrom(const char* path) {
    if (job_busy) return false;
    Log::Print("Starting physical CD-ROM load from %s", path ? path : "");
    emu_cdrom_playlist_clear();
    job_keep_debugger = false;
    job_path_text = std::string(path ? path : "").substr(0, 4095);
    job_busy = true;
    if (job_path_text.empty() || emu_media_loading.load() != 0) {
        emu_media_job = MediaJob();
        return false;
    }
    job_physical_cd = true;
    Log::Print("Queueing physical CD-ROM async load: %s", job_path_text.c_str());
    return emu_media_job_start(kMediaJobPhysicalCd, job_path_text.c_str(), nullptr);
}

bool gui_insert_recent_cdrom(int index) {
    const char* path = emu_cdrom_playlist_get_path(index);
    if (job_busy || path == nullptr) return false;
    std::string disc = path;
    emu_cdrom_playlist_select(disc.c_str());
    bool started = gui_load_cdrom(disc.c_str(), nullptr);
    job_keep_debugger = true;
    return started;
}

bool gui_load_media(const char* path, const char* symbol_path) {
    if (job_busy || path == nullptr || path[0] == 0) return false;
    std::string disc = path;
    if (EndsWithNoCase(disc, ".m3u")) {
        if (!emu_cdrom_playlist_load(path, nullptr)) {
            Log::Print("ERROR [%s:%d] Error loading playlist: %s", kSource, __LINE__, path);
            return false;
        }
        // A playlist starts at its first disc, and that entry's path, not the .m3u itself, goes to
        // the loader.
        emu_cdrom_playlist_index = 0;
        disc = emu_cdrom_playlist_get_path(0);
    } else if (!emu_cdrom_playlist_select(path)) {
        // A path that cannot be selected in the current playlist empties it, so the old list does
        // not outlive its disc.
        emu_cdrom_playlist_clear();
    }
    job_keep_debugger = false;
    return gui_load_cdrom(disc.c_str(), symbol_path);
}
