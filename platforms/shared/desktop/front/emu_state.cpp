// Save folders, media names and the five save-state slots.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "front/config.h"
#include "front/emu.h"
#include "front/emu_midi.h"
#include "front/emu_network.h"
#include "front/rewind.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "machine/machine_model.h"
#include "devices/guest_port.h"
#include "base/string_util.h"

// Slot n is at index n - 1. The pixels are malloc memory owned by this array, and each refresh
// frees them, so a pointer kept from here does not outlive emu_update_save_slot_infos.
SlotInfo emu_slot_infos[kEmuSlotCount];
EmuStateModule& emu_state_module() {
    static EmuStateModule state;
    return state;
}

namespace {

bool EndsInSeparator(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

std::string WithSeparator(const std::string& s) { return EndsInSeparator(s) ? s : s + "/"; }

// An empty prefix matches nothing; otherwise an unset temporary folder would count as the parent
// of every path.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return !prefix.empty() && text.size() >= prefix.size() &&
           ToLowerAscii(text.substr(0, prefix.size())) == ToLowerAscii(prefix);
}

// Accepts a leading slash of either kind or a drive letter with a colon.
bool IsAbsoluteName(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    return name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
           name[1] == ':';
}

}  // namespace

std::string emu_get_save_files_folder(int kind, const char* medium_path) {
    static const char* const kSub[] = {"Games", "Disks", "CMOS", "Key Maps"};
    // Only disks (kind 1) can have their save files beside the medium. A medium under the
    // temporary folder is left out, as its files would land in that folder too; it uses the common
    // folder below.
    if (config_emulator.SaveFilesDirOption == 1 && kind == 1 && medium_path && medium_path[0] &&
        !StartsWithNoCase(medium_path, config_temp_path))
        return ParentPath(medium_path);
    std::string base = config_emulator.SaveFilesDirOption == 2 ? config_emulator.SaveFilesPath
                                                               : std::string(config_default_save_files_path);
    base = WithSeparator(base);
    // A kind outside 0 to 3 falls back to the first name rather than reading past the table.
    return base + kSub[(kind >= 0 && kind <= 3) ? kind : 0];
}

std::string emu_get_save_states_folder() {
    // Empty stands for "beside the medium", which has no fixed folder; emu_state_file_path works
    // that one out itself.
    if (config_emulator.SaveStatesDirOption == 1) return std::string();
    if (config_emulator.SaveStatesDirOption == 2) return config_emulator.SaveStatesPath;
    return config_default_save_states_path;
}

std::string emu_get_media_file_name() {
    // The first floppy wins over the second, and either over the hard disk. State file names
    // follow from this, so inserting a floppy can switch to another set of slots.
    for (int d = 0; d < 2; ++d)
        if (emu_floppy_path(d)[0]) return emu_floppy_path(d);
    return emu_harddisk_title_name();
}

std::string emu_get_media_folder() {
    std::string name = emu_get_media_file_name();
    if (name.empty()) return std::string();
    // The trailing separator goes first, so that a medium that is a folder, such as /games/quest/,
    // gives /games and not itself.
    return ParentPath(StripTrailingSeparators(name));
}

std::string emu_get_capture_name(bool for_state_files) {
    (void)for_state_files;
    std::string name = emu_get_media_file_name();
    if (name.empty()) return std::string();
    return StripExtension(FileNameOf(StripTrailingSeparators(name)));
}

// With /games/quest.img in use, slot 2 becomes quest.state2; with no medium it is PC.state2. On
// failure `out` stays empty.
bool emu_state_file_path(int slot, std::string& out) {
    out.clear();
    std::string base = emu_get_capture_name(true);
    std::string name = FormatString("%s.state%d", base.empty() ? "PC" : base.c_str(), slot);
    std::string folder;
    if (config_emulator.SaveStatesDirOption == 1) {
        folder = emu_get_media_folder();
        // Without a medium there is no folder to be beside, so the default one is used.
        if (folder.empty()) folder = config_default_save_states_path;
    } else if (config_emulator.SaveStatesDirOption == 2) {
        folder = config_emulator.SaveStatesPath;
    } else {
        folder = config_default_save_states_path;
    }
    std::string path = IsAbsoluteName(name) ? name : WithSeparator(folder) + name;
    // Leaves room for a terminating zero within kConfigPathSize. A longer path is refused rather
    // than cut, since a cut one would name another file.
    if (path.size() > (size_t)kConfigPathSize - 1) return false;
    out = path;
    return true;
}

// The machine writes the state (its body, the screenshot and the trailer)
// under a temporary name and moves it over the old file only when complete,
// so a failed save never costs the state that was there.
bool emu_write_state_file(const std::string& path) {
    if (!emu_core || !emu_core->powered) return false;
    return emu_core->SaveStateToFile(path.c_str(), -1);
}

bool emu_read_state_trailer(const std::string& path, SaveStateTrailer& trailer) {
    // Cleared before any check, so a caller that ignores the result never sees the trailer of an
    // earlier slot.
    trailer = SaveStateTrailer{};
    if (!emu_core) return false;
    uint64_t size = 0;
    int64_t mtime = 0;
    // A slot that was never saved is not an error worth a log line.
    if (!GetFileInfo(path, size, mtime)) return false;
    SaveStateTrailer t{};
    if (!emu_core->ReadStateHeader(-1, path.c_str(), &t)) return false;
    // The texts come from a file and may fill their arrays completely; the forced zero keeps
    // string functions inside them.
    t.media_name[sizeof t.media_name - 1] = 0;
    t.emulator_version[sizeof t.emulator_version - 1] = 0;
    trailer = t;
    return true;
}

bool emu_save_state_slot(int slot) {
    if (emu_media_loading != 0 || !emu_core || !emu_core->powered || slot < 1 || slot > kEmuSlotCount) return false;
    std::string path;
    if (!emu_state_file_path(slot, path)) return false;
    // The folder may not exist before the first save.
    create_directories(ParentPath(path));
    bool ok = emu_write_state_file(path);
    // Refreshed after a failed save too, so the list shows what is on disk now.
    emu_update_save_slot_infos();
    return ok;
}

void emu_update_save_slot_infos() {
    ++emu_state_module().slot_generation;
    for (SlotInfo& s : emu_slot_infos) {
        // Must precede the reset, which would lose the only pointer to the memory. An empty slot
        // is fine, as free accepts null.
        std::free(s.pixels);
        s = SlotInfo();
    }
    // The old entries are gone by now, so with the machine off or media loading all slots read as
    // empty.
    if (emu_media_loading != 0 || !emu_core || !emu_core->powered) return;
    for (int n = 1; n <= kEmuSlotCount; ++n) {
        std::string path;
        SlotInfo& s = emu_slot_infos[n - 1];
        if (!emu_state_file_path(n, path) || !emu_read_state_trailer(path, s.trailer)) continue;
        // The slot keeps its trailer but has null pixels, so a used slot without a picture can be
        // told from an empty one.
        if (s.trailer.screenshot_size == 0) continue;
        s.pixels = static_cast<uint32_t*>(std::malloc(s.trailer.screenshot_size));
        if (!s.pixels) continue;
        SaveStateScreenshot shot{};
        shot.size = s.trailer.screenshot_size;
        shot.pixels = s.pixels;
        if (!emu_core->ReadStateScreenshot(-1, path.c_str(), &shot)) {
            std::free(s.pixels);
            // Nulled because the next refresh frees this pointer again.
            s.pixels = nullptr;
            continue;
        }
        s.width = shot.width;
        s.height = shot.height;
        s.byte_size = shot.size;
    }
}

namespace {

// The slot's file as saving names it; false when no name can be built.
bool SlotFilePath(int slot, std::string& path) {
    return slot >= 1 && slot <= kEmuSlotCount && emu_state_file_path(slot, path);
}

bool CanLoadState() { return emu_media_loading == 0 && emu_core && emu_core->powered; }

// Shows the state's own screenshot until the machine draws its next frame;
// one of another size leaves the old picture, marked stale.
void ShowStateScreenshot(const char* path, int slot) {
    EmuVideoInfo info;
    emu_get_video_info(info);
    // Set first, so that every early way out leaves the picture marked stale; only a complete copy
    // clears it.
    emu_frame_stale = true;
    if (!emu_frame_buffer) return;
    // Read into a buffer of its own, so a failed read or a picture of another size leaves the
    // shown frame intact.
    uint32_t* pixels = static_cast<uint32_t*>(std::malloc(kEmuFrameBufferBytes));
    if (!pixels) return;
    SaveStateScreenshot shot{};
    shot.size = kEmuFrameBufferBytes;
    shot.pixels = pixels;
    if (emu_core->ReadStateScreenshot(slot, path, &shot) && (int32_t)shot.width == info.screen_width &&
        (int32_t)shot.height == info.screen_height) {
        // The cast makes the product 64-bit, so large sizes can't wrap and pass the check below. A
        // 640 by 480 picture takes 1,228,800 bytes.
        uint64_t bytes = (uint64_t)shot.width * shot.height * 4;
        if (bytes <= kEmuFrameBufferBytes && bytes <= shot.size) {
            std::memcpy(emu_frame_buffer, pixels, (size_t)bytes);
            emu_core->FrameBufferOverwritten();
            emu_frame_stale = false;
        }
    }
    std::free(pixels);
}

}  // namespace

bool emu_load_state_slot(int slot) {
    if (!CanLoadState()) return false;
    std::string path;
    if (!SlotFilePath(slot, path)) return false;
    if (!emu_core->LoadStateFromFile(path.c_str(), -1)) return false;
    // Reached only after a successful load; a failed one leaves the front's own state as it was.
    emu_finish_state_load(path.c_str(), -1);
    return true;
}

bool emu_load_state_file(const char* path) {
    if (!CanLoadState() || !path || !path[0]) return false;
    if (!emu_core->LoadStateFromFile(path, -1)) return false;
    emu_finish_state_load(path, -1);
    return true;
}

// The common end of both ways to load. It needs the path again because the screenshot is read from
// the file separately from the machine's state.
void emu_finish_state_load(const char* path, int slot) {
    if (!emu_core) return;
    // The state may carry another turbo setting than the one in the settings.
    if (!emu_game_settings_active) config_machine.Turbo = emu_core->running_config.turbo != 0;
    ShowStateScreenshot(path, slot);
    for (int d = 0; d < 2; ++d) emu_floppy_sync_after_state_load(d);
    // Disks written since the state was saved no longer match it: say so.
    emu_harddisk_module().changed_since_state |= emu_core->disks_not_restored & 0xF;
    emu_resync_after_state_load();
    // Keys and buttons held before the load are not held by the machine now.
    emu_release_host_input();
    emu_update_save_slot_infos();
    // The recorded history leads up to the moment before the load, not to the loaded state.
    rewind_reset();
    emu_network_after_state_load();
}

// Brings the front's counters in line with the loaded machine. If 9 events were handled but the
// loaded port has counted 5, keeping 9 would make emu_program_take_events ignore the next four.
void emu_resync_after_state_load() {
    if (!emu_core) return;
    // Events and console output from before the load are not handled again.
    emu_program_forget_events();
    midi_out_after_state_load();
    // Counts as a restart for code that compares this number with an earlier mark, as
    // emu_program_resume_after_restart does.
    ++emu_restart_count;
    emu_core->DebugEnterBreak();
}
