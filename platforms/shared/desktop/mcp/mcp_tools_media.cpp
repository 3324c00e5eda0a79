// Media tools: loading a medium, the floppy drives and hard disks, the open
// game, the screenshot and video recording.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom_media.h"
#include "debug/debug_floppy.h"
#include "devices/ata_disk.h"
#include "devices/floppy_controller.h"
#include "devices/ide_controller.h"
#include "drive/fat_image.h"
#include "drive/folder_disk.h"
#include "machine/firmware_set.h"
#include "drive/floppy_disk.h"
#include "drive/floppy_set.h"
#include "drive/hard_disk_image.h"
#include "front/config.h"
#include "dos/game_launch.h"
#include "dos/game_session.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "base/host_files.h"
#include "base/temp_list.h"
#include "machine/korvane_core.h"
#include "korvane_version.h"
#include "base/log.h"
#include "machine/machine_model.h"
#include "media/media.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "mcp/mcp_tool_record.h"
#include "trace/storage_names.h"
#include "mcp/mcp_server.h"
#include "stb_image_write.h"
#include "base/string_util.h"
#include "front/video_recorder.h"
#include "front/media_jobs.h"

using nlohmann::json;

namespace {

// Replaces the whole of result with one error field, so anything a tool had already put there is
// gone. It returns the same reference, which lets a method refuse in one statement with return
// Fail(...).
json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// The by-value twin of Fail, for the load and insert steps that return a json of their own instead
// of filling the caller's result.
json Error(const std::string& text) { return json::object({{"error", text}}); }

// A floppy refused because another instance keeps its changes says so.
std::string WithInUseReason(const std::string& text) {
    // An empty message means the refusal had another cause, and the text goes back unchanged.
    // Otherwise the reason follows a colon, as in "Failed to insert the floppy image: " and then
    // the message.
    const std::string& why = emu_floppy_in_use_message();
    return why.empty() ? text : text + ": " + why;
}

// The extension comes back with its dot and in lower case: "/x/GAME.D88" gives ".d88". A dot
// before the last slash belongs to a folder name, so "/a.b/disk" (dot at 2, slash at 4) gives an
// empty string, as does a path with no dot.
std::string LowerExtension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    std::string ext = path.substr(dot);
    for (char& c : ext) {
        // Only the ASCII letters move, by 32 ('A' is 65, 'a' is 97). The bytes of a multi-byte
        // UTF-8 character lie outside A-Z and stay as they are, and no locale is involved.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return ext;
}

// Cuts after the last slash or backslash, so both path styles work: "C:\GAMES\A.ISO" gives
// "A.ISO". A path without either is returned whole, and one that ends in a separator gives an
// empty name.
std::string FileName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 0 not a disk image, 1 floppy image, 2 hard disk image.
int DiskKind(const std::string& path) {
    // The answer rests on the extension alone except for .img and .hdm. These hard disk extensions
    // count as 2 whatever the size of the file, and the file isn't opened for them.
    std::string ext = LowerExtension(path);
    if (ext == ".hdd" || ext == ".h0" || ext == ".h1" || ext == ".h2" || ext == ".h3" || ext == ".vhd") return 2;
    // These two extensions serve floppies and hard disks alike, so the size decides. More than 8
    // MiB (8,388,608 bytes) is a hard disk; a 1,474,560-byte image is a floppy, and so is one of
    // exactly 8 MiB. When the file's size can't be read the answer is floppy.
    if (ext == ".img" || ext == ".hdm") {
        uint64_t size = 0;
        int64_t mtime = 0;
        if (GetFileInfo(path, size, mtime) && size > 8ull * 1024 * 1024) return 2;
        return 1;
    }
    // A playlist counts as a floppy here even though it may name CD images. Callers that care must
    // look for the CD case before they act on a 1, as LoadMedia and LoadMediaFile both do.
    if (ext == ".ima" || ext == ".vfd" || ext == ".flp" || ext == ".dsk" || ext == ".d77" || ext == ".d88" ||
        ext == ".xdf" || ext == ".mfm" || ext == ".m3u") {
        return 1;
    }
    return 0;
}

// The gate in front of the floppy tools. It goes by the running configuration, not the pending
// one, and caps the count at two drives. The test is made on the full 64-bit number before any
// cast to int, so a huge value can't be narrowed into a valid drive, and the -1 the tool table
// passes for a missing argument is refused here.
bool UsableDrive(const McpToolContext* context, int64_t drive) {
    if (context == nullptr || context->core == nullptr) return false;
    int64_t drives = context->core->running_config.floppy_drives;
    if (drives > 2) drives = 2;
    return drive >= 0 && drive < drives;
}

// Besides answering, this fills info, and several callers use it just for that: they call it again
// after a change and ignore the returned value, to report the state the drive really has.
bool DriveHasDisk(int64_t drive, FloppyDriveInfo& info) {
    return emu_floppy_get_drive_info(static_cast<int>(drive), info) && info.present;
}

// The write callback handed to stbi_write_png_to_func, where context is the std::string that
// collects the PNG. It appends, so the picture comes out whole in however many pieces it arrives.
void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

namespace {

// Indexed by hard disk slot, 0-3, with no check of its own. A slot number must have been
// range-checked before it is used here.
const char* const kPositions[] = {"primary master", "primary slave", "secondary master", "secondary slave"};

// One hard-disk slot as the media tools report it: the disk present now,
// where it comes from, and a change queued for the next reset.
json WriteBackJson(const WriteBackReport& r) {
    // Turns the report of a folder disk's write-back into JSON for DetachHardDisk and for the
    // last_session field of AttachHardDisk. The != 0 tests make the flags come out as true or
    // false, while the counts stay numbers.
    return json::object({{"written_back", r.writtenBack != 0},
                         {"refused", r.refused != 0},
                         {"kept", r.kept != 0},
                         {"files_written", r.filesWritten},
                         {"files_deleted", r.filesDeleted},
                         {"folders_changed", r.foldersChanged},
                         {"conflict_files", r.conflictFiles},
                         {"errors", r.errors},
                         {"files_not_kept", r.filesNotKept},
                         {"sectors_not_kept", r.sectorsNotKept},
                         {"written_to", r.writtenTo},
                         {"messages", r.messages}});
}

// Builds the entry for one slot, 0-3, from two sources: the front end's slot info, and the
// emulated IDE device for the geometry. A slot can be attached, have a change queued, both or
// neither, and the entry grows fields to match. core may be null, in which case the CD-ROM mark
// and the geometry are left out.
json HardDiskSlotJson(KorvaneCore* core, int slot) {
    HardDiskSlotInfo info;
    const bool known = emu_harddisk_get_info(slot, &info);
    const bool attached = known && info.attached != 0;
    json entry = json::object({{"id", slot}, {"attached", attached}});
    // The configuration counts positions from 1, so slot 2 is the CD-ROM drive's when cdrom_drive
    // is 3. A value of 0 matches no slot, as slot + 1 runs from 1 to 4.
    if (core != nullptr && core->pending_config.cdrom_drive == static_cast<uint32_t>(slot) + 1) {
        entry["cdrom_drive"] = true;
    }
    if (attached) {
        entry["file_path"] = info.image_path;
        entry["blocks"] = info.sector_count;
        // A sector is 512 bytes, so 2048 of them make one MiB: 204,800 sectors are reported as
        // 100. The divisor is a double to keep the fraction of a disk that isn't a whole number of
        // MiB.
        entry["size_mb"] = info.sector_count / 2048.0;
        entry["write_protected"] = info.image_write_protected != 0;
        if (info.changes_folder[0] != 0) entry["changes_go_to"] = info.changes_folder;
        entry["unwritten_blocks"] = info.changed_sectors;
        entry["position"] = kPositions[slot];
        // The geometry comes from the emulated drive and not from the image file, so it needs a
        // core with an IDE controller. A disk without one still gets its path and size.
        if (core != nullptr && core->IdeView() != nullptr) {
            const AtaDisk& ata = core->IdeView()->disks[slot];
            entry["geometry"] =
                json::object({{"cylinders", ata.cylinders}, {"heads", ata.heads}, {"sectors", ata.sectors}});
            // The BIOS disk interface addresses at most 1024 cylinders, so a drive with more is
            // reported as translated. Exactly 1024 still fits and gives "NONE".
            entry["bios_translation"] = ata.cylinders > 1024 ? "LBA" : "NONE";
        }
    }
    // A queued change with an empty queued_path is a detach waiting for the reset. That is why the
    // test below also asks for a path: an empty slot with only a detach queued, or nothing at all,
    // has no source to report.
    const bool queued = known && info.queued != 0;
    if (attached || (queued && info.queued_path[0] != 0)) {
        // Folder disks are the only disks with a source other than their image.
        std::string source_path = info.folder_path;
        // With a change queued, an attached folder disk whose folder_path is empty is described by
        // its image_path instead, so it isn't mistaken for a plain image in the choice below.
        if (source_path.empty() && queued && attached && info.folder_disk) source_path = info.image_path;
        // A folder or ZIP queued for an empty slot is a folder disk already.
        if (source_path.empty() && queued && !attached && emu_is_folder_disk_source(info.queued_path))
            source_path = info.queued_path;
        // The order matters. A game's disk is named as such even when it also has a source folder,
        // and the built-in DOS disks come before the path tests. Kind 0 is a real built-in disk
        // (FreeDOS), so the kinds are compared by value and not tested as true or false. Whatever
        // has no source path left is an image.
        const char* source = info.game_disk                        ? "game"
                             : info.builtin_kind == 1              ? "msdos"
                             : info.builtin_kind == 0              ? "freedos"
                             : EndsWithNoCase(source_path, ".zip") ? "zip"
                             : !source_path.empty()                ? "folder"
                                                                   : "image";
        entry["source"] = source;
        if (!source_path.empty()) entry["source_path"] = source_path;
    }
    // Kept apart from the fields above, which describe the disk present now: after a swap on a
    // running machine the entry shows the old disk and, in here, the new one. attached is false
    // when the queued change is a detach.
    if (queued) {
        entry["at_next_reset"] = json::object({{"attached", info.queued_path[0] != 0},
                                               {"file_path", info.queued_path},
                                               {"write_protected", info.write_protected != 0}});
    }
    return entry;
}

}  // namespace

// The first half of a load. It checks the request, then either starts a job and returns without
// waiting for it, or inserts the floppy or attaches the hard disk on the spot. An answer holding
// just file_path means the load was accepted; LoadMediaFile, called with the same path, finishes
// the job and builds the real answer.
json McpToolContext::LoadMedia(const std::string& file_path, const std::string& target) {
    if (file_path.empty()) return Error("File path is required");
    bool cd_key = file_path.rfind("cdrom://", 0) == 0;
    if (!cd_key) {
        if (!mcp_is_absolute_path(file_path)) return Error("file_path must be an absolute path");
        if (!file_exists(file_path)) return Error("File not found: " + file_path);
    }
    // Two things can hold up a load: the media loader's own flag and a job started by another
    // tool. Both are tested before the search below, which may have to look through a ZIP.
    if (emu_media_loading != 0) return Error("Another media load is already in progress");
    if (emu_job_busy()) return Error("Another media load is already in progress");
    std::string ext = LowerExtension(file_path);
    std::vector<GameLaunchRequest> requests;
    if (!cd_key) {
        // The steps depend on their order. The database setting has to be in place before the
        // search uses it, and the old probe result is cleared first so that an error found
        // afterwards belongs to this file.
        SetGameDatabaseScanning(config_game.Database);
        ClearZipProbe();
        FindGameTargets(file_path, requests);
        // A ZIP too big to look through, or a look cancelled, is said so
        // rather than taken for something it may not be.
        if (requests.empty() && !LastZipProbe().error.empty())
            return Error("Unable to load " + FileName(file_path) + ": " + LastZipProbe().error);
    }
    // Anything the search recognises as a game goes this way, ahead of the disk and CD tests. When
    // it returns several requests, the first is the one started.
    if (!requests.empty()) {
        // boot takes the same numbers as kTargets in GetGameInfo: 0 game, 1 setup, 2 prompt, 3
        // debug. The voodoo target leaves boot at 0 and picks program 1 instead. With program at
        // -1 nothing is picked for this session. An unknown target is refused before any job
        // starts.
        int boot = 0, program = -1;
        if (target == "voodoo")
            program = 1;
        else if (target == "setup")
            boot = 1;
        else if (target == "prompt")
            boot = 2;
        else if (target == "debug")
            boot = 3;
        else if (!target.empty() && target != "game")
            return Error("target is game, voodoo, setup, prompt or debug");
        // The job runs on after this returns, so a true result says only that it started. Whether
        // the game really opened is found out in LoadMediaFile.
        if (!emu_start_game_job(requests[0], boot, program))
            return Error("Unable to open the game: " + emu_game_last_error());
        return json::object({{"file_path", file_path}});
    }
    // No game was found by this point, so a target would have no effect. It is refused rather than
    // silently dropped.
    if (!target.empty()) return Error("target only applies to a game descriptor");
    int kind = cd_key ? 0 : DiskKind(file_path);
    bool cd = cd_key || ext == ".cue" || ext == ".chd" || ext == ".iso" ||
              (kind == 0 && CdRomMedia::ProbeImageType(file_path.c_str()) != CD_PROBE_UNKNOWN);
    if (kind == 0 && !cd) {
        return Error("Not supported media: " + FileName(file_path) +
                     " is not a CD image, floppy or hard disk image, game descriptor, folder, ZIP or DOS program");
    }
    // Needed before core->powered is read further down. The game branch above has already returned
    // by now and doesn't use core.
    if (core == nullptr) return Error("Failed to load media file");
    if (emu_job_busy()) return Error("Another media load is already in progress");
    // A CD image, or a playlist that names CD images, loads on the media
    // thread; the answer follows when the job has finished.
    // A playlist holding floppy images goes into the floppy drive below.
    std::vector<DiskSetEntry> floppies;
    // The playlist's load is started inside the condition, as its last operand, so it runs only
    // after both floppy tests have said no. If that load can't start, the condition is false and
    // the playlist falls through to the floppy insert, since DiskKind gives 1 for .m3u. For a CD
    // the first operand settles it, and the call below is the only one made.
    if (cd || (ext == ".m3u" && !emu_floppy_is_floppy_file(file_path.c_str()) &&
               !emu_floppy_parse_playlist(file_path.c_str(), floppies) && emu_load_media(file_path.c_str(), nullptr))) {
        if (cd && !emu_load_media(file_path.c_str(), nullptr)) return Error("Failed to load media file");
        return json::object({{"file_path", file_path}});
    }
    // Just kinds 1 and 2 get here, because a file of kind 0 has either gone to the CD branch or
    // been refused. A floppy always goes into drive 0, which is where LoadMediaFile looks for it.
    if (kind == 1) {
        if (!emu_floppy_insert(0, file_path.c_str(), false, false))
            return Error(WithInUseReason("Unable to insert the floppy image"));
    } else {
        // A negative slot means there is no place for the image. It is tested first, so the attach
        // never sees one.
        int slot = emu_harddisk_slot_for_path(file_path.c_str());
        if (slot < 0 || !emu_harddisk_attach_image(slot, file_path.c_str(), false)) {
            return Error("Failed to attach the hard disk image");
        }
    }
    // An empty machine starts with the medium, as a load from the menu does.
    if (!core->powered && !emu_power_on()) return Error("Failed to load media file");
    return json::object({{"file_path", file_path}});
}

// The second half of a load: it waits for what LoadMedia started and then checks the machine's
// state to see whether the medium is really there, instead of assuming it. The tests run in the
// order game, CD playlist, hard disk, floppy, and last the media loader.
json McpToolContext::LoadMediaFile(const std::string& path) {
    // The session pointer is used only for this comparison, before emu_finish_job can change which
    // game is open. GetGameInfo fetches its own pointer afterwards. A path equal to the open
    // game's descriptor counts as a game without asking further.
    const GameSession* open_game = emu_game_session();
    const bool game_path = (open_game && open_game->descriptor_path == path) ||
                           (path.rfind("cdrom://", 0) != 0 && emu_game_is_game_path(path));
    if (game_path) {
        // The game's job ends in the attach; its completion only tells a failure.
        if (emu_job_busy()) emu_finish_job();
        if (!emu_game_is_open()) return Error("Unable to open the game: " + emu_game_last_error());
        json answer;
        // GetGameInfo assigns a whole new object to answer, so success and file_path have to be
        // added after it. Set before, they would be lost.
        GetGameInfo(answer);
        answer["success"] = true;
        answer["file_path"] = path;
        return answer;
    }
    // With no job running there is nothing to wait for and that is no failure: floppies and hard
    // disks were already dealt with inside LoadMedia.
    if (emu_job_busy() && !emu_finish_job()) return Error("Failed to load media file");
    // Read after the job has ended, so that it shows the new medium and not the one from before
    // the load.
    const Media* loaded = core != nullptr ? core->MediaView() : nullptr;
    // This has to come before DiskKind, which calls every .m3u a floppy. A playlist of CD images
    // would otherwise be looked for in drive 0 and reported as failed.
    if (LowerExtension(path) == ".m3u" && loaded != nullptr && loaded->loaded && loaded->is_cd) {
        return json::object({{"success", true}, {"file_path", path}});
    }
    int kind = DiskKind(path);
    if (kind == 2) {
        // LoadMedia doesn't pass on which slot it chose, so the slot is found again by its path. A
        // queued path goes before the present image, because on a running machine the new disk
        // waits for the reset. A queued detach has an empty path and can't match.
        for (int slot = 0; slot < 4; ++slot) {
            HardDiskSlotInfo info;
            if (!emu_harddisk_get_info(slot, &info)) continue;
            const char* source = info.queued ? info.queued_path : info.image_path;
            if (path == source) {
                json answer = HardDiskSlotJson(core, slot);
                answer["success"] = true;
                return answer;
            }
        }
        return Error("Failed to attach the hard disk image");
    }
    if (kind == 1) {
        FloppyDriveInfo info;
        // Having some disk in drive 0 isn't enough: its path must be the requested one, or a disk
        // left from before would pass for a successful insert.
        if (DriveHasDisk(0, info) && path == info.image_path) {
            return json::object({{"success", true}, {"file_path", path}, {"drive", 0}});
        }
        return Error("Unable to insert the floppy image");
    }
    // What remains is a CD, which lives in the media loader. Its loaded flag decides.
    if (loaded != nullptr && loaded->loaded) return json::object({{"success", true}, {"file_path", path}});
    return Error("Failed to load media file");
}

// Ready means that the user has put something in: a CD in the media loader, a floppy in a drive
// the machine has, or an attached hard disk that isn't a built-in one. One of these is enough, and
// a null context or core gives false.
bool mcp_media_ready(const McpToolContext* context) {
    const KorvaneCore* core = context != nullptr ? context->core : nullptr;
    if (core == nullptr) return false;
    if (core->MediaView() != nullptr && core->MediaView()->loaded) return true;
    // A floppy or hard disk never goes through the media loader; the
    // built-in default disk that every power-on attaches is no medium loaded,
    // nor is a disk queued for the next reset.
    for (int d = 0; d < 2; ++d)
        if (UsableDrive(context, d) && core->FloppyView() != nullptr && core->FloppyView()->disks[d].present)
            return true;
    // One info is reused for the four slots, so its fields may be read only after the call for
    // that slot has succeeded; the order of the && operands sees to that. A negative kind marks a
    // disk that isn't built in.
    HardDiskSlotInfo info;
    for (int slot = 0; slot < 4; ++slot)
        if (emu_harddisk_get_info(slot, &info) && info.attached && emu_builtin_disk_kind(info.image_path) < 0)
            return true;
    return false;
}

// Works without a core too: the firmware list is then empty and both drives show present as false,
// but the two drive entries and four hard disk entries are still there, so a client can rely on
// the shape of the answer.
json& McpToolContext::GetMediaInfo(json& result) {
    json firmware = json::array();
    bool bios_ready = false;
    if (core != nullptr && core->FirmwareView() != nullptr) {
        const FirmwareSet& f = *core->FirmwareView();
        bios_ready = f.loaded != 0;
        for (int i = 0; i < 2; ++i) {
            // Image 0 is the system BIOS and image 1 the video BIOS. The name is read with strnlen
            // because it may fill its array to the last byte with no terminating zero.
            const FirmwareImage& img = f.images[i];
            json entry = json::object({{"type", i == 0 ? "System BIOS" : "VGA BIOS"},
                                       {"name", std::string(img.name, strnlen(img.name, sizeof img.name))},
                                       {"size", img.size},
                                       {"crc", img.crc},
                                       {"loaded", img.loaded != 0}});
            // Only the video BIOS entry can carry this note, and it is left out when there is
            // nothing to say.
            if (i == 1 && !f.MissingVideoBiosText().empty()) entry["note"] = f.MissingVideoBiosText();
            firmware.push_back(std::move(entry));
        }
    }
    json drives = json::array();
    for (int d = 0; d < 2; ++d) {
        // present tells whether the machine has the drive, inserted whether a disk is in it. disk
        // stays null for a missing drive, so the later tests on it never touch the controller.
        bool present = UsableDrive(this, d) && core->FloppyView() != nullptr;
        const FloppyDisk* disk = present ? &core->FloppyView()->disks[d] : nullptr;
        bool inserted = disk != nullptr && disk->present;
        json entry = json::object({{"drive", d}, {"present", present}, {"inserted", inserted}});
        if (present) {
            uint8_t type = core->FloppyView()->drive_type[d];
            entry["drive_type"] = debug_floppy_drive_type_name(type);
            entry["head_cylinder"] = core->FloppyView()->head_cylinder[d];
            entry["disk_changed"] = core->FloppyView()->disk_changed[d] != 0;
        }
        if (inserted) {
            char name[18];
            debug_floppy_disk_name(*disk, name);
            entry["header_name"] = name;
            FloppyDriveInfo info;
            // The disk in the controller knows its format, but its file and its place in a set of
            // disks are known to the front end. If that gives no answer, these four fields are
            // missing while the rest of the entry stands.
            if (emu_floppy_get_drive_info(d, info)) {
                entry["file_path"] = info.image_path;
                entry["disk_name"] = emu_floppy_get_set_disk_name(d, info.current_disk);
                entry["disk_index"] = info.current_disk;
                entry["disk_count"] = info.disk_count;
            }
            entry["media"] = debug_floppy_media_name(disk->density);
            entry["rpm"] = disk->rpm;
            entry["write_protected"] = disk->write_protected != 0;
            entry["modified"] = disk->dirty != 0;
            DebugFloppyGeometry g;
            // Geometry is added only when one can be worked out from the disk, so its absence is
            // not an error.
            if (debug_floppy_geometry(*disk, &g)) {
                entry["geometry"] = json::object({{"cylinders", g.cylinders},
                                                  {"heads", g.heads},
                                                  {"sectors", g.sectors},
                                                  {"sector_size", g.sector_size},
                                                  {"total_size", g.total_bytes},
                                                  {"mixed", g.mixed}});
            }
        }
        drives.push_back(entry);
    }
    json disks = json::array();
    for (int slot = 0; slot < 4; ++slot) disks.push_back(HardDiskSlotJson(core, slot));
    const Media* m = core != nullptr ? core->MediaView() : nullptr;
    // The file fields describe what the media loader holds (a CD); a booted
    // floppy or hard disk is ready too, and shows in its drive's entry.
    const bool ready = m != nullptr && m->loaded;
    // The two kinds of readiness can differ: with just a floppy booted, ready is true while the
    // file fields are empty. The local ready also guards m, which may be null. A CD's size is
    // given as 0.
    result = json::object({{"emulator", "Korvane"},
                           {"emulator_version", KORVANE_VERSION_TEXT},
                           {"ready", mcp_media_ready(this)},
                           {"bios_ready", bios_ready},
                           {"firmware_ready", bios_ready},
                           {"file_path", ready ? m->path : ""},
                           {"file_name", ready ? m->file_name : ""},
                           {"file_directory", ready ? m->folder : ""},
                           {"file_extension", ready ? m->extension : ""},
                           {"size", ready && !m->is_cd ? m->size : 0},
                           {"crc", ready ? m->crc : 0},
                           {"firmware", firmware},
                           {"floppy_drives", drives},
                           {"hard_disks", disks}});
    return result;
}

// Does the insert itself, for the direct tool and as the last step of FinishFloppyInsert.
// write_protected arrives as raw JSON, so that an argument left out can be told from an explicit
// false.
json& McpToolContext::InsertFloppy(json& result, int64_t drive, const std::string& file_path,
                                   const json& write_protected) {
    if (!UsableDrive(this, drive)) return Fail(result, "This machine has no drive " + std::to_string(drive));
    if (!mcp_is_absolute_path(file_path)) return Fail(result, "file_path must be an absolute path");
    if (!emu_floppy_insert(static_cast<int>(drive), file_path.c_str(), false, false)) {
        return Fail(result, WithInUseReason("Failed to insert the floppy image"));
    }
    FloppyDriveInfo info;
    DriveHasDisk(drive, info);
    // Acts only on a real boolean that differs from what the drive has just applied. If the
    // drive's setting protected the disk and the argument is false, the protection is taken off;
    // if the argument is missing or null, the setting stands.
    if (write_protected.is_boolean() && (info.write_protected != 0) != write_protected.get<bool>()) {
        // For this insert only: the drive's own setting stays as it was.
        emu_floppy_set_write_protect(static_cast<int>(drive), write_protected.get<bool>());
        // Read again so that the answer shows the state that took effect and not the one asked
        // for.
        DriveHasDisk(drive, info);
    }
    result = json::object({{"success", true},
                           {"drive", drive},
                           {"file_path", file_path},
                           {"write_protected", info.write_protected != 0}});
    return result;
}

// The first half of an insert that may take long. Wrong arguments are refused at once, then a job
// reads the playlist or archive; the disk goes into the drive later, in FinishFloppyInsert, which
// has to be called with the same drive and path.
json McpToolContext::StartFloppyInsert(int64_t drive, const std::string& file_path) {
    if (!UsableDrive(this, drive)) return Error("This machine has no drive " + std::to_string(drive));
    if (!mcp_is_absolute_path(file_path)) return Error("file_path must be an absolute path");
    if (emu_media_loading != 0 || emu_job_busy()) return Error("Another media load is already in progress");
    const int d = static_cast<int>(drive);
    // The job can outlive this call, so it captures its own copies of the drive number and the
    // path. A reference to file_path could be left pointing at a string that is gone.
    const std::string path = file_path;
    // The work that took minutes on a big archive runs beside the machine,
    // with the loading popup's progress and cancel.
    if (!emu_start_job([d, path] { emu_floppy_load_playlist(d, path.c_str()); }, [] {}))
        return Error("Another media load is already in progress");
    return json::object({{"file_path", file_path}});
}

// Waits for the job and then runs the whole of InsertFloppy. The job's own result isn't looked at,
// because the insert repeats the checks and reports a failure with its reason. With no job running
// it is a plain insert.
json McpToolContext::FinishFloppyInsert(int64_t drive, const std::string& file_path, const json& write_protected) {
    if (emu_job_busy()) emu_finish_job();
    json result;
    InsertFloppy(result, drive, file_path, write_protected);
    return result;
}

// Asks for a disk first, so that an empty drive gets its own message. A false from the eject means
// the changes couldn't be saved, and the disk then stays in the drive with them.
json& McpToolContext::EjectFloppy(json& result, int64_t drive) {
    if (!UsableDrive(this, drive)) return Fail(result, "This machine has no drive " + std::to_string(drive));
    FloppyDriveInfo info;
    if (!DriveHasDisk(drive, info)) return Fail(result, "No disk in drive " + std::to_string(drive));
    if (!emu_floppy_eject(static_cast<int>(drive), false)) {
        return Fail(result, "Failed to keep the disk changes; the disk stays inserted");
    }
    result = json::object({{"success", true}, {"drive", drive}});
    return result;
}

json& McpToolContext::SwapFloppies(json& result) {
    // Swapping needs two drives but not two disks; empty drives aren't refused here. The count is
    // read from the running configuration, since a change to it that is still pending hasn't
    // reached the machine.
    if (core == nullptr || core->running_config.floppy_drives < 2) {
        return Fail(result, "This machine has a single drive");
    }
    emu_floppy_swap();
    result = json::object({{"success", true}});
    return result;
}

// The drive check and the disk check come first, so a refusal by the call below can be put down to
// the disk itself. The answer carries the state read back from the drive.
json& McpToolContext::SetFloppyWriteProtect(json& result, int64_t drive, bool write_protected) {
    if (!UsableDrive(this, drive)) return Fail(result, "This machine has no drive " + std::to_string(drive));
    FloppyDriveInfo info;
    if (!DriveHasDisk(drive, info)) return Fail(result, "No disk in drive " + std::to_string(drive));
    if (!emu_floppy_set_write_protect(static_cast<int>(drive), write_protected)) {
        return Fail(result, "This disk comes from a save state and stays write protected");
    }
    DriveHasDisk(drive, info);
    result = json::object({{"success", true}, {"drive", drive}, {"write_protected", info.write_protected != 0}});
    return result;
}

// Writes a slot's changes out and takes its disk away. The answer is the slot's entry, with a
// write_back part when a folder disk's session ended in this call. The steps have a fixed order:
// drop the old report, detach, then look for a new report.
json& McpToolContext::DetachHardDisk(json& result, int64_t id) {
    if (id < 0 || id > 3) return Fail(result, "id must be 0-3");
    // An older session's report is dropped, so one found afterwards is this detach's.
    if (core) delete core->TakeWriteBackReport(static_cast<int>(id));
    // A failed write keeps the disk in, with its changes in memory.
    if (!emu_harddisk_detach(static_cast<int>(id))) {
        return Fail(result, "Unable to write the hard disk changes, the disk stays attached");
    }
    result = HardDiskSlotJson(core, static_cast<int>(id));
    // A folder disk's session ended now: what went back into its folder.
    const WriteBackReport* report = core ? core->drives.write_back_reports[id] : nullptr;
    // No report means that no folder session ended here, and the detach is simply a success. The
    // report stays with core->drives and is only read, so it must not be deleted at this point.
    if (report) {
        result["write_back"] = WriteBackJson(*report);
        // The detach call succeeded, yet not all changes reached the folder. The error is added to
        // the entry instead of going through Fail, which would throw away the slot's fields and
        // the write_back details the caller needs.
        if (!report->writtenBack) {
            result["success"] = false;
            result["error"] = report->kept ? "The changes couldn't all be written back; they stay in the journal "
                                             "and the next open of this folder tries again"
                                           : "The changes couldn't be written back";
            return result;
        }
    }
    result["success"] = true;
    return result;
}

// ---------------------------------------------------------------------------
// New images: a blank floppy, a blank hard disk, a copy of a slot's disk

namespace {

// A file created for writing only when nothing is at `path`: the test and
// the creation are one step, so an existing file is never replaced. -1 when
// the file could not be made.
int CreateNewFile(const std::string& path) {
    // O_EXCL makes open fail when the name exists, even as a dangling symbolic link. O_CLOEXEC
    // keeps the descriptor from being passed on to programs started while the file is being
    // written.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// write may take fewer bytes than asked, so the loop moves on by what was accepted until nothing
// is left. A size of 0 succeeds without a call.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        // A signal that interrupts the call before any byte is written is no error, and the same
        // piece is tried again. A return of 0 counts as failure in the next test, or the loop
        // could spin for ever without progress.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Closes a file made by CreateNewFile; a failed write removes it again.
bool FinishNewFile(int fd, const std::string& path, bool ok) {
    // close stands first in the expression so that it runs even when ok is already false; the
    // other way round, a failed write would leave the descriptor open. A failing close also
    // counts, as some file systems report a write error only then.
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

// The position in this list is the kind number given to emu_floppy_create_blank, so the order is
// part of the contract. The tool's schema offers the same five names.
const char* const kBlankFloppyTypes[] = {"360kb", "720kb", "1200kb", "1440kb", "2880kb"};

}  // namespace

// All arguments are checked before the file is created, so a refused request leaves nothing on the
// disk. The new image is then created and inserted by a single call.
json& McpToolContext::CreateBlankFloppy(json& result, int64_t drive, const std::string& file_path,
                                        const std::string& type, bool formatted) {
    if (!UsableDrive(this, drive)) return Fail(result, "This machine has no drive " + std::to_string(drive));
    if (!mcp_is_absolute_path(file_path)) return Fail(result, "file_path must be an absolute path");
    const bool d77 = EndsWithNoCase(file_path, ".d77");
    if (!d77 && !EndsWithNoCase(file_path, ".img") && !EndsWithNoCase(file_path, ".ima")) {
        return Fail(result, "file_path must end in .d77, .img or .ima");
    }
    // .img and .ima files are plain sector data with no place to record that a track has no
    // sectors, so an unformatted disk needs the .d77 container.
    if (!formatted && !d77) return Fail(result, "An unformatted disk can only be saved as .d77");
    if (file_exists(file_path)) return Fail(result, "A file already exists at " + file_path);
    // The match is exact, in lower case: "1440kb" gives kind 3. A kind of -1 after the loop means
    // the name isn't in the list.
    int kind = -1;
    for (int i = 0; i < 5; ++i) {
        if (type == kBlankFloppyTypes[i]) kind = i;
    }
    if (kind < 0) return Fail(result, "Unknown disk type: " + type);

    if (!emu_floppy_create_blank(static_cast<int>(drive), file_path.c_str(), kind, formatted, false)) {
        return Fail(result, WithInUseReason("Failed to create the blank disk"));
    }
    FloppyDriveInfo info;
    // Only wanted for the write_protected field: the new disk takes on whatever state the drive
    // gave it.
    DriveHasDisk(drive, info);
    result = json::object({{"success", true},
                           {"drive", drive},
                           {"file_path", file_path},
                           {"type", type},
                           {"formatted", formatted},
                           {"write_protected", info.write_protected != 0}});
    return result;
}

// Three ways lead to a disk in the slot: create a new image and attach it, open a folder or ZIP as
// a disk, or attach an existing image. Which one runs depends on create_size_mb first and then on
// what file_path is. The folder way builds its answer itself; the other two meet at the end.
json& McpToolContext::AttachHardDisk(json& result, int64_t id, const std::string& file_path,
                                     const json& write_protected, const json& create_size_mb, bool formatted) {
    if (id < 0 || id > 3) return Fail(result, "id must be 0-3");
    const int slot = static_cast<int>(id);
    // Only a real boolean overrides the slot's stored setting, so a missing or null argument means
    // the default. config_harddisk is indexed by slot, so this may only follow the range check on
    // id.
    const bool protect =
        write_protected.is_boolean() ? write_protected.get<bool>() : config_harddisk.WriteProtected[slot] != 0;
    if (!mcp_is_absolute_path(file_path)) return Fail(result, "file_path must be an absolute path");
    // The pending configuration is asked, since the disk joins the machine as it will be after the
    // reset. Positions count from 1 there: id 2 collides with a cdrom_drive of 3.
    if (core->pending_config.cdrom_drive == id + 1) {
        return Fail(result, std::string("The CD-ROM drive is in position ") + kPositions[slot] + " (id " +
                                std::to_string(slot) + "), attach to another id");
    }
    // A create_size_mb that is missing, null or not an integer leads to the attach of something
    // that already exists.
    if (create_size_mb.is_number_integer()) {
        // The JSON library stores signed and unsigned integers separately. Each is compared in its
        // own type, so neither a negative number nor one above the signed range gets converted
        // before the test.
        const bool in_range = create_size_mb.is_number_unsigned()
                                  ? create_size_mb.get<uint64_t>() >= 1 && create_size_mb.get<uint64_t>() <= 2047
                                  : create_size_mb.get<int64_t>() >= 1 && create_size_mb.get<int64_t>() <= 2047;
        if (!in_range) return Fail(result, "create_size_mb must be 1-2047");
        // The range check has ruled out negative values, so reading it as unsigned is exact.
        // Shifting by 20 turns MB into bytes: 2047 gives 2,146,435,072, still below 2 to the power
        // of 31.
        const uint64_t mb = create_size_mb.get<uint64_t>();
        if (file_exists(file_path)) return Fail(result, "A file already exists at " + file_path);
        // Checked before anything is written, so a size too small for the formatted volume leaves
        // no file behind.
        if (formatted && mb < 33) return Fail(result, "A formatted disk needs 33 MB or more");
        if (formatted) {
            // An empty FAT16 volume with its MBR; the builder refuses to replace
            // a file that appeared since the check above.
            FatImage blank;
            if (!blank.WriteImage(file_path, mb << 20, false))
                return Fail(result, "Failed to create the hard disk image");
        } else {
            int fd = CreateNewFile(file_path);
            if (fd < 0) return Fail(result, "Failed to create the hard disk image");
            // Growing an empty file this way makes it read as zeros over its full length without
            // writing them, so even a large blank disk is made at once.
            const bool sized = ::ftruncate(fd, static_cast<off_t>(mb << 20)) == 0;
            if (!FinishNewFile(fd, file_path, sized)) return Fail(result, "Failed to create the hard disk image");
        }
        if (!emu_harddisk_attach_image(slot, file_path.c_str(), protect)) {
            return Fail(result, "Failed to create the hard disk image");
        }
    } else {
        struct stat st;
        // stat follows symbolic links, so a link to a folder is treated as the folder. If stat
        // fails, folder is false and the path goes on to the ZIP and image tests.
        const bool folder = ::stat(file_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (folder || (EndsWithNoCase(file_path, ".zip") && file_exists(file_path))) {
            // A folder disk takes two steps: open a session on the source, then attach that
            // session to the slot. Each has its own message, because the first fails over the
            // contents of the source and the second over the slot.
            if (!emu_harddisk_open_folder_session(file_path.c_str())) {
                return Fail(result, "Failed to make a hard disk from this folder or ZIP: " +
                                        emu_harddisk_folder_session_error());
            }
            if (!emu_harddisk_attach_folder_session(slot)) return Fail(result, "Failed to attach the folder disk");
            result = HardDiskSlotJson(core, slot);
            result["success"] = true;
            result["left_out"] = emu_harddisk_folder_session_skipped();
            // Opening the session can bring its own report. It is added as last_session only when
            // it holds something: files written or deleted, a refusal, changes kept, or messages.
            // A quiet open leaves the field out.
            const WriteBackReport& recovery = emu_harddisk_folder_session_report();
            if (recovery.filesWritten || recovery.filesDeleted || recovery.refused || recovery.kept ||
                !recovery.messages.empty())
                result["last_session"] = WriteBackJson(recovery);
            return result;
        }
        if (!emu_harddisk_attach_image(slot, file_path.c_str(), protect)) {
            // When the image is held by another user of it, that reason is added after a colon; an
            // empty message leaves the plain text.
            const std::string why = HardDiskInUseMessage();
            return Fail(result, "Failed to attach the hard disk image" + (why.empty() ? std::string() : ": " + why));
        }
    }
    result = HardDiskSlotJson(core, slot);
    result["success"] = true;
    return result;
}

// Copies a slot's disk to a new raw image. The request is checked first, then the sectors go into
// a temporary file beside the target, which gets its final name only when complete. The disk in
// use is read and not altered.
json& McpToolContext::SaveHardDisk(json& result, int64_t id, const std::string& file_path, bool descriptor) {
    if (id < 0 || id > 3) return Fail(result, "id must be 0-3");
    const int slot = static_cast<int>(id);
    if (!mcp_is_absolute_path(file_path)) return Fail(result, "file_path must be an absolute path");
    if (!EndsWithNoCase(file_path, ".hdd") && !EndsWithNoCase(file_path, ".img")) {
        return Fail(result, "file_path must end in .hdd or .img");
    }
    if (file_exists(file_path)) return Fail(result, "A file already exists at " + file_path);
    // slot 0 is the game's C:, and the descriptor describes that game, so both conditions must
    // hold. This is refused before the long copy begins and not after it.
    if (descriptor && (!emu_game_settings_active || slot != 0)) {
        return Fail(result, "descriptor needs an open game and its C:, id 0");
    }
    const std::string failed = "Failed to save the hard disk image: ";
    // The view supplies the number of sectors; their contents are read through the core below. A
    // slot with no drive or a drive with no sectors has nothing to save.
    const HardDiskImage* image = core->IdeDriveView(slot);
    if (image == nullptr || image->sector_count == 0) return Fail(result, failed + "There is no hard disk to save.");
    // Never write into a folder that backs a disk in use.
    for (int other = 0; other < 4; ++other) {
        HardDiskSlotInfo info;
        // Only folder disks have a folder_path. The empty test also keeps folder.back() below from
        // being called on an empty string.
        if (!emu_harddisk_get_info(other, &info) || info.folder_path[0] == 0) continue;
        std::string folder = info.folder_path;
        // The slash makes the comparison stop at a folder boundary. With "/games/doom" in use the
        // prefix is "/games/doom/", 12 characters, so "/games/doom/c.img" is refused while
        // "/games/doom2/c.img" is allowed. Without it the second path would be refused too.
        if (folder.back() != '/') folder += '/';
        if (file_path.compare(0, folder.size(), folder) == 0) {
            return Fail(result,
                        failed + "This file or folder is part of a hard disk in use. Save the image somewhere else.");
        }
    }
    const std::string write_failed = failed + "Check the free space, and that the disk's own files are still there.";
    // The image is written under a temporary name beside the target and
    // moved to its name only when whole: a crash or a kill while saving
    // leaves no half-written image under the name, and the move never
    // replaces a file that appeared meanwhile.
    std::string temp_path;
    // Set up while temp_path is still empty and before the file exists, so every return from here
    // on passes through its destructor.
    UnlistTemporaryOnExit unlist(temp_path);
    int fd = CreateUniqueTempFile(file_path.c_str(), temp_path, true);
    if (fd < 0) return Fail(result, write_failed);
    // Sectors as the guest sees them, changes kept in memory included.
    std::vector<uint8_t> chunk(512 * 128);
    bool ok = true;
    // Copies in runs of 128 sectors, 64 KB at a time, and the last run takes what is left: 300
    // sectors go as 128, 128 and 44. As count never exceeds the rest, lba stops exactly at
    // sector_count. The first failed read or write clears ok, which ends both loops.
    for (uint32_t lba = 0; ok && lba < image->sector_count;) {
        uint32_t count = std::min<uint32_t>(128, image->sector_count - lba);
        for (uint32_t i = 0; ok && i < count; ++i) ok = core->ReadHardDiskSector(slot, lba + i, chunk.data() + 512 * i);
        ok = ok && WriteAll(fd, chunk.data(), 512 * count);
        lba += count;
    }
    // Forces the data out before the file gets its final name. Otherwise a power loss after the
    // move could leave the right name on an image whose contents never arrived. It is skipped when
    // the copy has already failed.
    ok = ok && ::fsync(fd) == 0;
    // Closes the descriptor in either case and removes the temporary file when something went
    // wrong, so this return needs no cleanup of its own.
    if (!FinishNewFile(fd, temp_path, ok)) return Fail(result, write_failed);
    // The check at the top was made before a copy that can take long, so the target may exist by
    // now. The move refuses to replace it, the temporary file is deleted, and a second look at the
    // target picks the message that fits.
    if (!MoveFileNoReplace(temp_path, file_path)) {
        DeleteFileUtf8(temp_path);
        if (file_exists(file_path)) return Fail(result, "A file already exists at " + file_path);
        return Fail(result, write_failed);
    }
    result = json::object({{"success", true}, {"id", id}, {"file_path", file_path}, {"blocks", image->sector_count}});
    // A warning doesn't undo the save. success stays true and the text goes along beside it.
    const std::string warning = emu_harddisk_saved_copy_warning(slot, file_path);
    if (!warning.empty()) result["warning"] = warning;
    if (descriptor) {
        // The image stays saved whatever becomes of its descriptor.
        std::string descriptor_path, why;
        if (emu_game_write_image_descriptor(file_path, descriptor_path, why))
            result["descriptor_path"] = descriptor_path;
        else
            result["descriptor_error"] = why.empty() ? std::string("No game is open") : why;
    }
    return result;
}

json& McpToolContext::FlushHardDisks(json& result) {
    // A failed flush loses nothing: the changes remain in memory, and the message points to
    // save_hard_disk as another way to get them out. The causes are added in brackets when there
    // are any.
    if (!emu_harddisk_flush_all()) {
        std::string why = emu_harddisk_flush_errors();
        return Fail(result, "Unable to write the hard disk changes, they stay in memory" +
                                (why.empty() ? std::string() : " (" + why + ")") +
                                ". save_hard_disk writes a disk with its changes to a new image file.");
    }
    result = json::object({{"success", true}});
    return result;
}

// Takes the last finished frame as RGBA, packs it as PNG in memory and returns it in base64. It
// doesn't run the machine, which is why a frame made stale by a state load is refused with advice
// to step one first.
json& McpToolContext::GetScreenshot(json& result) {
    if (core == nullptr || emu_media_loading != 0 || !core->powered) return Fail(result, "Emulator is powered off");
    if (emu_frame_stale) {
        return Fail(result,
                    "No frame since the state load: the state has no saved frame or the screen size changed. "
                    "Run a frame first (debug_step_frame)");
    }
    EmuVideoInfo info;
    emu_get_video_info(info);
    // A null frame skips the encoder, and a failed encode leaves png empty, so the one empty test
    // further down catches both. Pixels take 4 bytes and rows have no padding: a width of 640
    // gives a stride of 2560.
    const uint8_t* rgba = emu_get_frame_rgba(info.screen_width, info.screen_height);
    std::string png;
    if (rgba != nullptr) {
        stbi_write_png_to_func(AppendBytes, &png, info.screen_width, info.screen_height, 4, rgba,
                               info.screen_width * 4);
    }
    if (png.empty()) return Fail(result, "Failed to capture screenshot");
    // Marks this answer as a picture. It is set only once the PNG exists, so none of the refusals
    // above touch it.
    outcome.image = true;
    result = json::object({{"data", base64_encode(reinterpret_cast<const uint8_t*>(png.data()), png.size())},
                           {"mimeType", "image/png"},
                           {"width", info.screen_width},
                           {"height", info.screen_height}});
    return result;
}

// ---------------------------------------------------------------------------
// Sector reads

namespace {

// The drive checks shared by the floppy tools; null with the error set.
const FloppyDisk* CheckFloppyDisk(McpToolContext* context, int64_t drive, json& result) {
    // UsableDrive has to come first, as it is what proves that context and core aren't null. The
    // pointer returned at the end points into the controller's own disk, so it is for use within
    // the current call and must not be kept or freed.
    if (!UsableDrive(context, drive) || context->core->FloppyView() == nullptr) {
        Fail(result, "This machine has no drive " + std::to_string(drive));
        return nullptr;
    }
    const FloppyDisk& disk = context->core->FloppyView()->disks[drive];
    if (!disk.present) {
        Fail(result, "No disk in drive " + std::to_string(drive));
        return nullptr;
    }
    return &disk;
}

// Lowers a name from the debugger's tables to match the other values in the JSON. It changes ASCII
// letters only and needs a non-null name.
std::string LowerName(const char* name) {
    std::string s = name;
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
}

// Shared by the track list and the sector read, so a sector's ID looks the same in both: four
// values of two hex digits each.
json SectorIds(const FloppySectorEntry& e) {
    return json::object({{"c", mcp_format_hex(e.c, 2)},
                         {"h", mcp_format_hex(e.h, 2)},
                         {"r", mcp_format_hex(e.r, 2)},
                         {"n", mcp_format_hex(e.n, 2)}});
}

}  // namespace

// Lists the sectors of one track without their data. A track on which none are found is not an
// error; it comes back with formatted false and an empty list.
json& McpToolContext::ReadFloppyTrack(json& result, int64_t drive, int64_t cylinder, int64_t head) {
    const FloppyDisk* disk = CheckFloppyDisk(this, drive, result);
    if (disk == nullptr) return result;
    // The cast folds two tests into one: a negative number turns into a huge unsigned one, so -1
    // fails the same comparison as 82 does.
    if (static_cast<uint64_t>(cylinder) > 81 || static_cast<uint64_t>(head) > 1) {
        return Fail(result, "cylinder must be 0-81 and head 0-1");
    }
    FloppySectorEntry entries[64];
    // Tracks are numbered with the two heads side by side: cylinder 40, head 1 is track 81, and
    // the highest, cylinder 81, head 1, is 163. The count is then held to 0-64, the size of
    // entries, so the loop can't run outside the array.
    int count = disk->GetTrackSectors(static_cast<int>(cylinder * 2 + head), entries);
    if (count < 0) count = 0;
    if (count > 64) count = 64;
    json sectors = json::array();
    for (int i = 0; i < count; ++i) {
        const FloppySectorEntry& e = entries[i];
        json s = SectorIds(e);
        // index is the sector's position in the track's table, which can differ from the number in
        // its ID, since sectors are often interleaved.
        s["index"] = i;
        s["size"] = e.size;
        s["density"] = e.fm ? "fm" : "mfm";
        s["deleted"] = e.deleted != 0;
        s["status"] = LowerName(debug_floppy_sector_status_name(e.status));
        // The sector's data begins 16 bytes after the offset in the entry, the same place
        // ReadFloppySector reads from. The offset is widened to 64 bits before the addition, so it
        // can't wrap.
        s["image_offset"] = mcp_format_hex(static_cast<uint64_t>(e.offset) + 16, 6);
        sectors.push_back(s);
    }
    result = json::object(
        {{"drive", drive}, {"cylinder", cylinder}, {"head", head}, {"formatted", count > 0}, {"sectors", sectors}});
    return result;
}

// Finds one sector by its number on the given track and returns its data as a hex dump, with the
// ID, density and status that go with it. A sector with an error status is still returned, with
// the status beside the data.
json& McpToolContext::ReadFloppySector(json& result, int64_t drive, int64_t cylinder, int64_t head, int64_t sector) {
    const FloppyDisk* disk = CheckFloppyDisk(this, drive, result);
    if (disk == nullptr) return result;
    if (static_cast<uint64_t>(cylinder) > 81 || static_cast<uint64_t>(head) > 1 ||
        static_cast<uint64_t>(sector) > 255) {
        return Fail(result, "cylinder must be 0-81, head 0-1 and sector 0-255");
    }
    FloppySectorEntry entries[64];
    int count = disk->GetTrackSectors(static_cast<int>(cylinder * 2 + head), entries);
    if (count > 64) count = 64;
    const FloppySectorEntry* found = nullptr;
    // Only the r value is compared, so the other three ID values may differ from the place asked
    // for. When a number occurs twice on the track, the first in the table wins. A negative count
    // runs the loop no times and ends in "not found".
    for (int i = 0; i < count && found == nullptr; ++i) {
        if (entries[i].r == sector) found = &entries[i];
    }
    if (found == nullptr) {
        return Fail(result, "Sector " + std::to_string(sector) + " (R=0x" +
                                mcp_format_hex(static_cast<uint64_t>(sector), 2) + ") not found on that track");
    }
    // The sector table comes from the image file: its data is cut at the end
    // of the image rather than read past it.
    uint64_t data = static_cast<uint64_t>(found->offset) + 16;
    uint64_t size = found->size;
    // In a 1000-byte image, a 512-byte sector with data at 900 is cut to 100 bytes, and one at
    // 1000 or later to 0. The start is tested first, so the subtractions can't go below zero.
    if (data >= disk->image.size())
        size = 0;
    else if (size > disk->image.size() - data)
        size = disk->image.size() - data;
    result =
        json::object({{"drive", drive},
                      {"cylinder", cylinder},
                      {"head", head},
                      {"id", SectorIds(*found)},
                      {"density", found->fm ? "fm" : "mfm"},
                      {"deleted", found->deleted != 0},
                      {"status", LowerName(debug_floppy_sector_status_name(found->status))},
                      {"image_offset", mcp_format_hex(data, 6)},
                      {"size", size},
                      {"data", size > 0 ? mcp_hex_dump(disk->image.data() + data, size, true, ' ') : std::string()}});
    return result;
}

// Reads one sector for inspection. The view of the drive gives the limits, and the sector itself
// comes through the core, as in SaveHardDisk, so that changes not yet written to the image are
// included.
json& McpToolContext::ReadHardDiskSector(json& result, int64_t id, int64_t lba) {
    if (id < 0 || id > 3) return Fail(result, "id must be 0-3");
    const HardDiskImage* image = core != nullptr ? core->IdeDriveView(static_cast<int>(id)) : nullptr;
    if (image == nullptr || image->sector_count == 0) return Fail(result, "No hard disk on ID " + std::to_string(id));
    // The sign is tested before the cast. The lba must be below sector_count, so a disk of 1000
    // sectors takes 0-999; the count is known not to be 0 here, which keeps the - 1 in the message
    // from wrapping.
    if (lba < 0 || static_cast<uint64_t>(lba) >= image->sector_count) {
        return Fail(result, "lba must be 0-" + std::to_string(image->sector_count - 1));
    }
    uint8_t sector[512];
    if (!core->ReadHardDiskSector(static_cast<int>(id), static_cast<uint32_t>(lba), sector)) {
        return Fail(result, "Unable to read the image file");
    }
    result = json::object({{"id", id}, {"lba", lba}, {"data", mcp_hex_dump(sector, sizeof sector, true, ' ')}});
    return result;
}

json& McpToolContext::ListRecentMedia(json& result) {
    // Empty entries are skipped but the rest keep their place in the stored list: with entries 0
    // and 2 filled, the rows carry index 0 and 2. list must have at least count elements, which is
    // 10 in the three calls below.
    auto rows = [](const std::string* list, int count) {
        json out = json::array();
        for (int i = 0; i < count; ++i) {
            if (list[i].empty()) continue;
            out.push_back(json::object({{"index", i}, {"file_path", list[i]}, {"file_name", FileName(list[i])}}));
        }
        return out;
    };
    // Kept in a variable because count is taken from it. count covers these CD entries alone, not
    // the floppies or hard disks.
    json media = rows(config_emulator.RecentROM, 10);
    result = json::object({{"recent_media", media},
                           {"recent_floppies", rows(config_floppy.Recent, 10)},
                           {"recent_hard_disks", rows(config_harddisk.Recent, 10)},
                           {"count", media.size()}});
    return result;
}

// ---------------------------------------------------------------------------
// The open game

namespace {

// The section and key pairs that GetGameInfo looks up in a descriptor; a key missing from this
// list never shows in its answer. The order has no effect there, as nlohmann::json sorts the names
// in an object.
const char* const kGameInfoKeys[][2] = {
    {"game", "source"},
    {"game", "folder"},
    {"game", "free_mb"},
    {"machine", "model"},
    {"machine", "cpu_mhz"},
    {"machine", "turbo"},
    {"machine", "ram_mb"},
    {"machine", "fpu"},
    {"machine", "floppy_a_type"},
    {"machine", "floppy_b_type"},
    {"machine", "cdrom_speed"},
    {"machine", "drive_timing"},
    {"machine", "video"},
    {"machine", "voodoo"},
    {"sound", "card"},
    {"sound", "irq"},
    {"sound", "dma"},
    {"sound", "mpu"},
    {"sound", "gus"},
    {"sound", "midi"},
    {"sound", "midi_out"},
    {"sound", "midi_port"},
    {"network", "card"},
    {"network", "port"},
    {"network", "irq"},
    {"sound", "mt32_model"},
    {"input", "mouse"},
    {"input", "joystick"},
    {"dos", "memory"},
    {"dos", "ems_kb"},
    {"dos", "ems_frame"},
    {"dos", "files"},
    {"dos", "buffers"},
    {"dos", "version"},
    {"dos", "system"},
    {"dos", "system_files"},
    {"dos", "cache"},
    {"dos", "keyboard"},
    {"drives", "floppy_a"},
    {"drives", "floppy_b"},
    {"drives", "hdd_primary_slave"},
    {"drives", "hdd_secondary_slave"},
    {"drives", "cdrom"},
    {"run", "exe"},
    {"run", "args"},
    {"run", "cwd"},
    {"run", "voodoo_exe"},
    {"run", "voodoo_args"},
    {"run", "program"},
    {"run", "setup_exe"},
    {"run", "setup_args"},
    {"run", "on_exit"},
    {"run", "boot"},
};

// The name of a value in a table, or null (JSON null) when it is unset or outside it.
json NamedOrNull(int32_t value, const char* const* names, int count) {
    // count must not be larger than the table it goes with. A value outside gives null, so a
    // client can tell an unknown setting from the first name in the list.
    return value >= 0 && value < count ? json(names[value]) : json();
}

}  // namespace

// Gathers what is known about the open game: its settings by key, the machine really running, the
// chosen and the running program, the DOS system and where changes are saved. No open game is a
// normal answer with open false, not an error. LoadMediaFile uses it for the reply to a game load.
json& McpToolContext::GetGameInfo(json& result) {
    const GameSession* g = emu_game_session();
    if (g == nullptr || core == nullptr) {
        result = json::object({{"open", false}});
        return result;
    }
    // The position of each name is the numeric value it stands for in the configuration, so the
    // order must follow the configuration's values. A name added to a table read through
    // NamedOrNull also needs the count passed there raised.
    static const char* const kModels[] = {"386sx_20",   "386dx_33",   "486dx2_66",   "486sx_33",    "486dx4_100",
                                          "pentium_75", "pentium_90", "pentium_133", "pentium_166", "pentium_200"};
    static const char* const kSources[] = {"user", "game", "model", "media"};
    static const char* const kCards[] = {"none", "adlib", "sb15", "sb20", "sbpro", "sbpro2", "sb16"};
    static const char* const kMpu[] = {"off", "intelligent", "uart"};
    static const char* const kVideo[] = {"cga", "ega", "vga", "gd5428", "gd5428_vlb", "gd5446"};
    static const char* const kMouse[] = {"none", "ps2", "serial"};
    static const char* const kJoystick[] = {"none", "standard", "gamepad", "flightstick"};
    static const char* const kMidi[] = {"gm", "mt32"};
    static const char* const kMidiOut[] = {"builtin", "external", "none"};
    static const char* const kMt32[] = {"auto", "mt32_old", "mt32_new", "cm32l"};
    static const char* const kTargets[] = {"game", "setup", "prompt", "debug"};
    // Says who decided a machine value: 1 gives "game", 2 or more gives "model", and everything
    // else "user".
    auto source = [](int32_t overridden) { return kSources[overridden == 1 ? 1 : overridden >= 2 ? 2 : 0]; };

    json keys = json::object();
    for (const auto& k : kGameInfoKeys) {
        // merged holds the values in force and settings the user's own changes on top. A key set
        // in merged is listed with its merged value, and is called an override when settings has
        // it as well, otherwise a descriptor value.
        if (!g->merged.IsSet(k[0], k[1])) continue;
        keys[std::string(k[0]) + "." + k[1]] =
            json::object({{"value", g->merged.GetValue(k[0], k[1])},
                          {"layer", g->settings.IsSet(k[0], k[1]) ? "override" : "descriptor"}});
    }
    // Both come from the running machine, so a setting changed since the start that still waits
    // for a reset doesn't show here.
    const MachineConfig& c = core->running_config;
    const ConfigurationCheck& check = core->running_check;
    // The port is written as hex text, as such ports usually are: 768 gives "300". Without the
    // card the field is the plain string "none" and not an object.
    json network = c.network_card == 1 ? json::object({{"card", "ne2000"},
                                                       {"port", FormatString("%03X", unsigned(c.network_port))},
                                                       {"irq", c.network_irq}})
                                       : json("none");
    // Clock and memory are cut to whole units: 66,666,666 Hz gives 66 and 16,777,216 bytes give
    // 16. The mpu and mouse names fall back to the first entry when out of range, while the values
    // that go through NamedOrNull become null.
    json machine = json::object({{"model", NamedOrNull(c.model, kModels, 10)},
                                 {"model_source", source(check.model_overridden)},
                                 {"cpu_mhz", c.cpu_clock / 1000000u},
                                 {"cpu_source", source(check.cpu_speed_overridden)},
                                 {"ram_mb", c.ram_bytes / 1048576u},
                                 {"ram_source", source(check.ram_overridden)},
                                 {"fpu", c.fpu_present != 0},
                                 {"fpu_source", source(check.fpu_overridden)},
                                 {"turbo", c.turbo != 0},
                                 {"sound_card", NamedOrNull(c.sound_card, kCards, 7)},
                                 {"sound_irq", c.sound_irq},
                                 {"sound_dma", c.sound_dma},
                                 {"mpu", kMpu[c.mpu401 <= 2 ? c.mpu401 : 0]},
                                 {"gus", c.gus != 0},
                                 {"network", network},
                                 {"video", NamedOrNull(c.video_card, kVideo, 6)},
                                 {"mouse", kMouse[c.mouse <= 2 ? c.mouse : 0]},
                                 {"joystick", NamedOrNull(emu_game_module().joystick, kJoystick, 4)},
                                 {"midi", NamedOrNull(emu_game_module().midi, kMidi, 2)},
                                 {"midi_out", NamedOrNull(emu_game_module().midi_out, kMidiOut, 3)},
                                 {"midi_port", emu_game_midi_port()},
                                 {"mt32_model", NamedOrNull(emu_game_module().mt32_model, kMt32, 4)}});
    // A choice made for this session (0 or more) wins over the game's own run_voodoo setting.
    // chosen and runs are separate fields because the program that was asked for need not be the
    // one that is running; needs_driver goes with them.
    const int chosen = g->chosen_program >= 0 ? g->chosen_program : (g->merged.fields.run_voodoo ? 1 : 0);
    json program = json::object({{"runs", g->runs_voodoo ? "voodoo" : "game"},
                                 {"chosen", chosen == 1 ? "voodoo" : "game"},
                                 {"voodoo_program", g->voodoo_program},
                                 {"needs_driver", g->needs_driver}});
    const bool msdos = g->GetSystem() == 1;
    // The first layer that applies is named: the user's setting, then the descriptor, then an
    // imported MS-DOS package. With none of these it is the default.
    const char* layer = g->settings.IsSet("dos", "system") ? "override"
                        : g->merged.IsSet("dos", "system") ? "descriptor"
                        : !g->msdos_package_path.empty()   ? "imported"
                                                           : "default";
    json system = json::object({{"name", g->GetSystemName()},
                                {"id", msdos ? "msdos" : "freedos"},
                                {"layer", layer},
                                {"msdos_imported", !g->msdos_package_path.empty()}});
    // A C: that is an image is written in place unless a working image exists, which lives with
    // the saves. A C: made from a folder goes by changes_in_save_folder.
    const char* saves_to = g->c_is_image ? (g->GetWorkingImagePath().empty() ? "image" : "save_folder")
                                         : (g->changes_in_save_folder ? "save_folder" : "game_folder");
    bool mismatch = false;
    // One diverged folder disk among the four positions is enough to set the flag. Positions
    // without a folder disk are null and are skipped.
    for (int p = 0; p < 4; ++p) {
        const FolderDisk* disk = core->drives.folder_disks[p];
        if (disk && disk->stateDiverged) mismatch = true;
    }
    // This is the latest save's report. The recovered, refused and kept fields further down come
    // from g->recovery instead, the report of the session's opening, so the two can disagree.
    const WriteBackReport& r = emu_game_last_save_report();
    json notes = json::array();
    for (const std::string& m : r.messages) notes.push_back(m);
    json last = json::object({{"done", r.writtenBack != 0},
                              {"refused", r.refused != 0},
                              {"kept", r.kept != 0},
                              {"written", r.filesWritten},
                              {"deleted", r.filesDeleted},
                              {"folders", r.foldersChanged},
                              {"conflicts", r.conflictFiles},
                              {"failed", r.errors},
                              {"notes", notes}});
    // An out-of-range target is shown as "game". The names follow the boot numbers that LoadMedia
    // hands to the game job.
    const int target = emu_game_boot_target();
    result = json::object({{"open", true},
                           {"name", g->merged.fields.name},
                           {"descriptor_path", g->descriptor_path},
                           {"descriptor", g->merged.ToText()},
                           {"settings_path", g->settings_path},
                           {"keys", keys},
                           {"machine", machine},
                           {"target", kTargets[target >= 0 && target <= 3 ? target : 0]},
                           {"program", program},
                           {"keyboard_layout", g->GetKeyboardLayout()},
                           {"system", system},
                           {"source", g->source},
                           {"save_folder", g->save_folder},
                           {"recovered", g->recovery.writtenBack != 0},
                           {"refused", g->recovery.refused != 0},
                           {"kept", g->recovery.kept != 0},
                           {"left_out", g->left_out},
                           {"saves_to", saves_to},
                           {"saves", g->GetSavesPath()},
                           {"state_mismatch", mismatch},
                           {"last_write_back", last}});
    return result;
}

// ---------------------------------------------------------------------------
// Video recording

namespace {

// The positions in these two lists are the numbers kept in config_video, so a new name may only go
// at the end, and the counts and upper limits in StartVideoRecording must follow.
const char* const kAspectNames[] = {"screen", "square", "4:3", "16:9", "16:10"};
const char* const kQualityNames[] = {"low", "medium", "high", "lossless", "lossless_compressed"};

// The index of `name` in the list, `current` for an empty name, -1 when unknown.
int NameIndex(const std::string& name, const char* const* names, int count, int current) {
    // The current setting is returned unchecked, so a caller still has to test the range of what
    // it gets back, whether the name was given or not.
    if (name.empty()) return current;
    for (int i = 0; i < count; ++i) {
        if (name == names[i]) return i;
    }
    return -1;
}

}  // namespace

// Checks everything, stores the options and then starts the recorder. The settings are left alone
// until the last check has passed, so a refused call changes nothing.
json& McpToolContext::StartVideoRecording(json& result, const std::string& file_path, int64_t scale,
                                          const std::string& aspect_ratio, const std::string& quality) {
    if (core == nullptr || emu_media_loading != 0 || !core->powered) {
        Log::Print("[MCP] StartVideoRecording failed: Emulator is powered off");
        return Fail(result, "Emulator is powered off");
    }
    if (video_recorder_is_recording()) return Fail(result, "Video recording is already active");
    if (!file_path.empty() && !mcp_is_absolute_path(file_path)) {
        return Fail(result, "file_path must be an absolute path");
    }
    // A recording never replaces a file, as a state file never does.
    if (!file_path.empty() && file_exists(file_path)) return Fail(result, "A file already exists at " + file_path);
    const int aspect = NameIndex(aspect_ratio, kAspectNames, 5, config_video.RecordingAspectRatio);
    const int level = NameIndex(quality, kQualityNames, 5, config_video.RecordingQuality);
    if (scale < 0 || scale > 20) return Fail(result, "Invalid scale");
    // -1 comes from an unknown name. The upper limit matters when no name was given, as the index
    // then comes from the stored settings and is about to be used on the name lists.
    if (aspect < 0 || aspect > 4 || level < 0 || level > 4) return Fail(result, "Invalid aspect ratio or quality");
    // The start call takes only a path, so the options reach the recorder through config_video and
    // have to be set before it. They remain as the current settings afterwards. A scale of 0 means
    // not given and keeps the stored one.
    if (scale != 0) config_video.RecordingScale = static_cast<int>(scale);
    config_video.RecordingAspectRatio = aspect;
    config_video.RecordingQuality = level;
    if (!gui_action_start_video_recording(file_path.c_str())) {
        Log::Print("[MCP] StartVideoRecording failed: %s", file_path.c_str());
        const std::string& why = video_recorder_start_error();
        return Fail(result, why.empty() ? std::string("Failed to start video recording")
                                        : "Failed to start video recording: " + why);
    }
    // The path is asked from the recorder, because file_path may have been empty. The scale is
    // read back from the settings for the same reason: a 0 should be reported as the value in use.
    result = {{"success", true},
              {"file_path", video_recorder_path()},
              {"scale", config_video.RecordingScale},
              {"aspect_ratio", kAspectNames[aspect]},
              {"quality", kQualityNames[level]}};
    return result;
}

json& McpToolContext::StopVideoRecording(json& result) {
    if (!video_recorder_is_recording()) return Fail(result, "Video recording is not active");
    // Path and frame count are fetched before the stop, while the recording they belong to is
    // still active. The path is copied, as the error message needs it after the stop.
    const std::string path = video_recorder_path();
    const uint64_t frames = video_recorder_frames_added();
    // A file that could not be finished is an error, never a saved video.
    if (!gui_action_stop_video_recording()) return Fail(result, "Unable to write video recording: " + path);
    result = {{"success", true}, {"file_path", path}, {"frames", frames}};
    return result;
}

// The records of this family, in tool list order.

namespace {

using namespace mcp_schema;
using namespace mcp_tool_args;

// insert is the pump's (it may start a load); here only eject and close.
bool CheckCdromTray(McpToolContext* context, const json& args, json& result) {
    // A false return means the call is refused, with the reason already in result. index is turned
    // away first, since it has a meaning for insert only and would otherwise be ignored for eject
    // and close.
    if (Has(args, "index")) {
        result = Error("index goes with insert");
        return false;
    }
    const McpAction action = ActionArg(args);
    if (action != McpAction::kEject && action != McpAction::kClose) {
        result = Error("cdrom_tray insert must be handled by the MCP manager");
        return false;
    }
    return true;
}

void RunCdromTray(McpToolContext* context, const json& args, json& result) {
    // The record for this tool asks for no preconditions, so the null context has to be handled
    // here. Anything other than eject is taken as close, which holds because CheckCdromTray has
    // let only those two through.
    if (context == nullptr) {
        result = Error("Core not initialized");
    } else if (ActionArg(args) == McpAction::kEject) {
        context->CdromTrayEject(result);
    } else {
        context->CdromTrayClose(result);
    }
}

}  // namespace

// Describes each media tool once: its name and texts, the schema of its arguments, and how it is
// run. Some records have a check that must pass first, and some a pump for work that spreads over
// time. The lambdas only unpack the JSON arguments; the limits are enforced again in the methods
// they call.
std::span<const McpToolRecord> mcp_media_tools() {
    static const McpToolRecord kTools[] = {
        {.name = "get_media_info",
         .title = "Get Media Info",
         .description = "Read the loaded media, the built-in BIOS images, the floppy drives (image, media, geometry, "
                        "write protect, head, changes) and hard disk slots 0-3 (image, geometry, translation, write "
                        "protect, unwritten blocks).",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kMedia,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetMediaInfo>,
         .direct = true},
        {.name = "list_recent_media",
         .title = "List Recent Media",
         .description = "List recent CD images with file_path values for load_media, recent floppies and hard disks.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kMedia,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::ListRecentMedia>},
        {.name = "load_media",
         .title = "Load Media",
         .description = "Load media from a local file. A hard disk image (.hdd, .h0-.h3, .img or .hdm over 8 MB, fixed "
                        ".vhd, hard disk .chd) attaches to its slot or the first free one, powering on an empty "
                        "machine. A game descriptor (.krvx), or a folder or ZIP with one in its root, opens its game "
                        "on a C: made from DOS and the game's folder, read in place; any other folder or ZIP opens at "
                        "the DOS prompt in it. The answer is get_game_info's.",
         .annotations = &kHostFilesDestructive,
         .category = McpToolCategory::kMedia,
         .schema = Object(
             {{"file_path", AbsolutePath()},
              {"target", Enum({"game", "voodoo", "setup", "prompt", "debug"},
                              "For a game descriptor: what runs at boot. Default game, the program the game's choice "
                              "names. voodoo runs its 3dfx program with the 3dfx Voodoo fitted, for this session. "
                              "debug runs the game's program through ZAZAVA, reporting it to the program tools.")},
              {"stop_at_start", Boolean("When the load starts the machine, stop in the debugger before the first "
                                        "instruction; the answer's paused tells. Default: the Start Paused setting.")}},
             {"file_path"}),
         .direct = true,
         .frame_driven = true,
         .pump = &McpServer::RunLoadMedia},
        {.name = "cdrom_tray",
         .title = "CD-ROM Tray",
         .description = "Work the CD-ROM tray: eject the CD, even when software locked it; close the tray, so a disc "
                        "inside spins up and reports a change; or insert a disc of the .m3u playlist into the empty "
                        "drive. The machine keeps running; load_media inserts other images.",
         .annotations = &kHostFiles,
         .category = McpToolCategory::kMedia,
         .schema = Object({{"action", Enum({"eject", "close", "insert"})},
                           {"index", IntegerRange(0, 255, "insert: disc index from the get_cdrom_status playlist.")}},
                          {"action"}),
         .check = CheckCdromTray,
         .run = RunCdromTray,
         .needs = McpToolNeeds::kNothing,
         .pump = &McpServer::RunTrayInsert},
        {.name = "insert_floppy",
         .title = "Insert Floppy",
         .description = "Insert a floppy image (.d77, .d88, .hdm, .img, .xdf, .mfm, .m3u or .zip); the previous disk's "
                        "changes are saved first.",
         .annotations = &kHostFiles,
         .category = McpToolCategory::kMedia,
         .schema = Object({{"drive", IntegerRange(0, 1)},
                           {"file_path", AbsolutePath()},
                           {"write_protected", Boolean("For this insert only. Default keeps the drive's setting.")}},
                          {"drive", "file_path"}),
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // A missing drive becomes -1, which UsableDrive refuses. write_protected is
                 // passed on as JSON and not as a bool, because InsertFloppy treats a missing
                 // value differently from false.
                 context->InsertFloppy(result, IntArg(args, "drive", -1), StringArg(args, "file_path"),
                                       PassThrough(args, "write_protected"));
             },
         .pump = &McpServer::RunInsertFloppy},
        {.name = "create_blank_floppy",
         .title = "Create Blank Floppy",
         .description =
             "Create a blank floppy image file and insert it, like New Blank Disk; an existing file is never replaced.",
         .annotations = &kHostFiles,
         .category = McpToolCategory::kMedia,
         .schema =
             Object({{"drive", IntegerRange(0, 1)},
                     {"file_path", AbsolutePath("Absolute path: .d77, .img or .ima.")},
                     {"type", Enum({"360kb", "720kb", "1200kb", "1440kb", "2880kb"}, "Default 1440kb.")},
                     {"formatted",
                      Boolean("true (default) for an empty FAT12 disk, false for an unformatted one (.d77 only).")}},
                    {"drive", "file_path"}),
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // The defaults here must agree with the ones promised in the schema's texts: a
                 // formatted 1440kb disk.
                 context->CreateBlankFloppy(result, IntArg(args, "drive", -1), StringArg(args, "file_path"),
                                            StringArg(args, "type", "1440kb"), BoolArg(args, "formatted", true));
             }},
        {.name = "eject_floppy",
         .title = "Eject Floppy",
         .description = "Eject a drive's disk; its changes are saved first.",
         .annotations = &kSetting,
         .category = McpToolCategory::kMedia,
         .schema = Object({{"drive", IntegerRange(0, 1)}}, {"drive"}),
         .run = [](McpToolContext* context, const json& args,
                   json& result) { context->EjectFloppy(result, IntArg(args, "drive", -1)); }},
        {.name = "get_game_info",
         .title = "Get Game Info",
         .description =
             "Read the game open from a .krvx descriptor: each key and its layer (descriptor or override), the machine "
             "and where each value came from, target, program and 3dfx program, the DOS it boots, save folder, session "
             "recovery and the last write-back with its conflicts. open is false with no game.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kMedia,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetGameInfo>},
        {.name = "attach_hard_disk",
         .title = "Attach Hard Disk",
         .description =
             "Attach a raw image of 512-byte sectors, a folder or a ZIP to a slot; a running machine takes it at the "
             "next reset. A folder or ZIP becomes a FAT16 disk read in place, its changes written back on detach (a "
             "ZIP's to its save folder). create_size_mb first creates a blank image, never replacing a file.",
         .annotations = &kHostFiles,
         .category = McpToolCategory::kMedia,
         .schema = Object({{"id", IntegerRange(0, 3, "Hard disk slot.")},
                           {"file_path", AbsolutePath("Absolute path: .hdd, .h0-.h3, .img over 8 MB, a fixed .vhd, a "
                                                      "hard disk .chd, a folder or a .zip.")},
                           {"write_protected",
                            Boolean("Default: the slot's Write Protected setting; read-only files attach protected.")},
                           {"create_size_mb", IntegerRange(1, 2047)},
                           {"formatted", Boolean("With create_size_mb: true (default) for an empty FAT16 disk of 33 MB "
                                                 "or more, false for a blank disk that needs FDISK and FORMAT.")}},
                          {"id", "file_path"}),
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // The two optional values are passed on as JSON, since their absence has a
                 // meaning of its own: no write_protected takes the slot's setting, and no
                 // create_size_mb attaches something that exists.
                 context->AttachHardDisk(result, IntArg(args, "id", -1), StringArg(args, "file_path"),
                                         PassThrough(args, "write_protected"), PassThrough(args, "create_size_mb"),
                                         BoolArg(args, "formatted", true));
             }},
        {.name = "detach_hard_disk",
         .title = "Detach Hard Disk",
         .description = "Detach a slot's disk after writing its changes; a running machine at the next reset.",
         .annotations = &kSetting,
         .category = McpToolCategory::kMedia,
         .schema = Object({{"id", IntegerRange(0, 3, "Hard disk slot.")}}, {"id"}),
         .run = [](McpToolContext* context, const json& args,
                   json& result) { context->DetachHardDisk(result, IntArg(args, "id", -1)); }},
        {.name = "flush_hard_disks",
         .title = "Flush Hard Disks",
         .description = "Write the hard disks' changes to their image files now instead of after 2 s without writes.",
         .annotations = &kHostWrite,
         .category = McpToolCategory::kMedia,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::FlushHardDisks>},
        {.name = "save_hard_disk",
         .title = "Save Hard Disk",
         .description = "Save a slot's disk as it is now, unwritten changes included, to a new raw image: a game's "
                        "live C:, a folder, a ZIP or an image. The disk in use stays the same. warning says what "
                        "doesn't add up when DOS was writing to it.",
         .annotations = &kHostFiles,
         .category = McpToolCategory::kMedia,
         .schema = Object(
             {{"id", IntegerRange(0, 3, "Hard disk slot.")},
              {"file_path",
               AbsolutePath("Absolute path of the new image, .hdd or .img. An existing file is never replaced.")},
              {"descriptor", Boolean("With id 0 and a game open, also save a .krvx next to the image that plays it "
                                     "with the game's settings, never replacing a file. Default: false.")}},
             {"id", "file_path"}),
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // A missing id becomes -1 and fails the 0-3 check. descriptor has to be asked
                 // for, so the default saves the image alone.
                 context->SaveHardDisk(result, IntArg(args, "id", -1), StringArg(args, "file_path"),
                                       BoolArg(args, "descriptor", false));
             }},
        {.name = "read_hard_disk_sector",
         .title = "Read Hard Disk Sector",
         .description = "Read a 512-byte sector as the guest sees it, unwritten changes included, without bus traffic.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareHardDisk,
         .schema = Object({{"id", IntegerRange(0, 3, "Hard disk slot.")}, {"lba", IntegerAtLeast(0)}}, {"id", "lba"}),
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // Both defaults are -1, which the method refuses with the valid range in its
                 // message, so a missing argument never reads sector 0 by accident.
                 context->ReadHardDiskSector(result, IntArg(args, "id", -1), IntArg(args, "lba", -1));
             }},
        {.name = "swap_floppies",
         .title = "Swap Floppies",
         .description = "Swap the disks in drives 0 and 1.",
         .annotations = &kPlain,
         .category = McpToolCategory::kMedia,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::SwapFloppies>},
        {.name = "set_floppy_write_protect",
         .title = "Set Floppy Write Protect",
         .description = "Set or clear the write protect tab of a drive's disk.",
         .annotations = &kSetting,
         .category = McpToolCategory::kMedia,
         .schema = Object({{"drive", IntegerRange(0, 1)}, {"write_protected", Boolean("true protects.")}},
                          {"drive", "write_protected"}),
         .check = [](McpToolContext* context, const json& args,
                     json& result) { return RequireBoolArg(args, "write_protected", result); },
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // The value is read directly with no default, and indexing a const json needs the
                 // key to exist. The check above guarantees a boolean is there, so the two have to
                 // stay together.
                 context->SetFloppyWriteProtect(result, IntArg(args, "drive", -1), args["write_protected"].get<bool>());
             }},
    };
    // The span doesn't own the records. It stays valid because the table is static: built on the
    // first call and kept until the program ends.
    return kTools;
}
