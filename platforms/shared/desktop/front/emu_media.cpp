// The media-loading thread: one job at a time, run beside the main thread;
// while it runs (and until the main thread has taken its result) the
// machine does not run and most front-end operations refuse. Also the CD
// playlist and the CD's unload and eject.
//
// Threads: emu_media_loading goes 0 -> 1 (main thread, starting) -> 2 (the
// job, at its end) -> 0 (main thread, after joining). The job's fields are
// written before the thread starts and read back only after it is joined.
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "drive/floppy_set.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "front/front_hooks.h"
#include "front/media_jobs.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "media/media.h"
#include "front/sound_queue.h"
#include "base/string_util.h"

EmuMediaModule& emu_media_module() {
    static EmuMediaModule state;
    return state;
}
std::vector<std::string> emu_cdrom_playlist;

namespace {

std::thread media_thread;

constexpr uint64_t kPlaylistFileLimit = 0x2000000;

std::string SystemErrorText(int code) {
    const char* text = std::strerror(code);
    return (text && text[0]) ? std::string(text) : FormatString("Error %d", code);
}

}  // namespace

void emu_load_media_thread() {
    MediaJob& job = emu_media_module().job;
    switch (job.kind) {
        case kMediaJobWork:
            if (job.work) job.work();
            job.success = true;
            break;
        case kMediaJobGameMount:
            emu_game_mount();
            job.success = true;
            break;
        case kMediaJobFile:
            // The machine is held while this thread runs: the core takes the
            // old disc out, loads the media and puts a disc into the drive.
            job.success = emu_core != nullptr && emu_core->InsertCdRom(job.path.c_str(), nullptr);
            break;
        case kMediaJobPhysicalCd:
            job.success = emu_core != nullptr && emu_core->InsertPhysicalCdRom(job.path.c_str());
            break;
        default: job.success = false; break;
    }
    emu_media_loading.exchange(2);
}

bool emu_media_job_start(int kind, const char* path, std::function<void()> work) {
    if (emu_media_loading.load() != 0) return false;
    if (media_thread.joinable()) media_thread.join();
    // The debug settings belong to the media going away: saved under its name now.
    if (kind != kMediaJobWork) front_debug_settings_save();
    emu_media_module().job = MediaJob();
    emu_media_module().job.kind = kind;
    if (kind == kMediaJobFile || kind == kMediaJobPhysicalCd)
        emu_media_module().job.path = path ? std::string(path).substr(0, 4095) : std::string();
    if (kind == kMediaJobWork) emu_media_module().job.work = std::move(work);
    emu_media_module().job.success = false;
    // A cancel belongs to the job it was given for.
    ZipProbeProgress& progress = GetZipProbeProgress();
    progress.cancel = false;
    progress.done = 0;
    progress.total = 0;
    emu_media_loading.exchange(1);
    try {
        media_thread = std::thread(emu_load_media_thread);
    } catch (const std::system_error& e) {
        // The job fails like a load that went wrong; the program goes on.
        Log::Print("ERROR [%s:%d] Unable to start the media loading thread: %s",
                   "platforms/shared/desktop/front/emu_media", __LINE__, e.what());
        emu_media_module().job.success = false;
        emu_media_loading.exchange(2);
    }
    return true;
}

int emu_media_job_finish() {
    if (emu_media_loading.load() != 2) return -1;
    if (media_thread.joinable()) media_thread.join();
    emu_media_loading.exchange(0);
    // A mounted game is attached and started whichever loop takes the job.
    if (emu_media_module().job.kind == kMediaJobGameMount) emu_media_module().job.success = emu_game_attach_drives();
    bool ok = emu_media_module().job.success;
    if (ok && (emu_media_module().job.kind == kMediaJobFile || emu_media_module().job.kind == kMediaJobPhysicalCd)) {
        emu_restart_audio();
        emu_update_save_slot_infos();
    }
    if (ok && emu_media_module().job.kind != kMediaJobWork) {
        if (!emu_media_module().job.keep_debugger && emu_media_module().debugger_reset)
            emu_media_module().debugger_reset();
        front_debug_settings_load();
    }
    return ok ? 1 : 0;
}

void emu_media_job_join() {
    // The program is going: a look into a big ZIP stops at its next member.
    if (media_thread.joinable()) GetZipProbeProgress().cancel = true;
    if (media_thread.joinable()) media_thread.join();
    emu_media_loading.exchange(0);
    emu_job_forget();
}

// --- CD playlist ---

bool emu_cdrom_playlist_load(const char* path, bool* skipped) {
    if (skipped) *skipped = false;
    if (!path) return false;
    std::string text;
    std::vector<PlaylistEntry> entries;
    if (!ReadTextFile(path, kPlaylistFileLimit, text, true) ||
        !ParseM3uPlaylist(path, text.data(), text.size(), entries))
        return false;
    std::vector<std::string> discs;
    bool left_out = false;
    for (const PlaylistEntry& e : entries) {
        if (e.save_disk) continue;
        if (EndsWithNoCase(e.path, ".m3u") || IsFloppyImageFile(e.path.c_str())) {
            left_out = true;
            continue;
        }
        discs.push_back(e.path);
    }
    if (skipped) *skipped = left_out;
    // A playlist without a CD leaves the one in use (and the disc in the drive) alone.
    if (discs.empty()) return false;
    emu_cdrom_playlist = std::move(discs);
    emu_media_module().cdrom_playlist_index = -1;
    return true;
}

void emu_cdrom_playlist_clear() {
    emu_cdrom_playlist.clear();
    emu_media_module().cdrom_playlist_index = -1;
}

bool emu_cdrom_playlist_select(const char* path) {
    if (!path) return false;
    for (size_t i = 0; i < emu_cdrom_playlist.size(); ++i)
        if (emu_cdrom_playlist[i] == path) {
            emu_media_module().cdrom_playlist_index = (int32_t)i;
            return true;
        }
    return false;
}

const char* emu_cdrom_playlist_get_path(int index) {
    if (index < 0 || (size_t)index >= emu_cdrom_playlist.size()) return nullptr;
    return emu_cdrom_playlist[index].c_str();
}

const char* emu_cdrom_playlist_get_name(int index) {
    const char* p = emu_cdrom_playlist_get_path(index);
    return p ? path_file_name(p) : nullptr;
}

// --- unload and eject ---

bool emu_unload_cdrom() {
    if (emu_media_loading.load() != 0) return false;
    if (emu_core == nullptr || emu_core->MediaView() == nullptr || !emu_core->MediaView()->loaded) return false;
    emu_core->EjectCdRom();
    return true;
}

bool emu_eject_cdrom() {
    if (emu_media_loading.load() != 0) return false;
    // Only a physical drive's disc leaves the host; any other medium is unloaded.
    if (emu_core != nullptr && emu_core->MediaView() != nullptr && emu_core->MediaView()->is_physical) {
        std::string id = emu_core->MediaView()->device_id;
        emu_core->EjectCdRom();
        return emu_eject_cdrom_device(id.c_str());
    }
    return emu_unload_cdrom();
}

bool emu_eject_cdrom_device(const char* device_id) {
    std::string id = device_id ? std::string(device_id).substr(0, 255) : std::string();
    Log::Print("Ejecting physical CD-ROM: %s", id.c_str());
    if (id.empty()) {
        Log::Print("ERROR [%s:%d] Invalid physical CD-ROM device id for eject",
                   "platforms/shared/desktop/front/emu_media", __LINE__);
        return false;
    }
    // Non-blocking, so that a drive without a disc (or with its tray open) opens.
    int fd = open(id.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int code = errno;
        Log::Print("ERROR [%s:%d] Failed to open physical CD-ROM device %s for eject: %s",
                   "platforms/shared/desktop/front/emu_media", __LINE__, id.c_str(), SystemErrorText(code).c_str());
        return false;
    }
    // A door left locked by a player would refuse the eject.
    ioctl(fd, CDROM_LOCKDOOR, 0);
    int result = ioctl(fd, CDROMEJECT, 0);
    int code = errno;
    close(fd);
    if (result != 0) {
        Log::Print("ERROR [%s:%d] Failed to eject physical CD-ROM device %s: %s",
                   "platforms/shared/desktop/front/emu_media", __LINE__, id.c_str(), SystemErrorText(code).c_str());
        return false;
    }
    Log::Print("Physical CD-ROM ejected: %s", id.c_str());
    return true;
}
