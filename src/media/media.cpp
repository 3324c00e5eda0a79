/*
 * Loads what the user picked as media and fills in the record that describes it. LoadMedia clears
 * the record, splits the path into its parts and chooses a loader by folder, extension or probed
 * content; CD images go to cdrom_media, other files are read into data. A successful load ends
 * with the CRC, the loaded flag and a new generation, a failed one with a cleared record.
 * LoadPhysicalCdRom does the same for a drive, with a made-up file name. The playlist parser is
 * independent of this and only turns text into entries.
 */
#include "media/media.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "cdrom/cdrom_media.h"
#include "drive/zip_archive.h"
#include "base/host_files.h"
#include "base/log.h"
#include "base/stream.h"
#include "base/string_util.h"

namespace {

const char* const kModule = "media";
constexpr size_t kPathLimit = 4095;

}  // namespace

// Accepts both slash styles and drive letters on every host. A letter and a colon are enough, so
// "C:game.cue" counts as absolute. Reading p[1] is fine because p[0] is known not to be the
// terminator.
bool IsAbsolutePath(const char* p) {
    if (!p || !p[0]) return false;
    if (p[0] == '/' || p[0] == '\\') return true;
    return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

bool IsCdRomUrl(const char* p) { return p && strncmp(p, "cdrom://", 8) == 0; }

bool IsCdImageExtension(const char* p) {
    return p && strlen(p) >= 4 && (EndsWithNoCase(p, ".cue") || EndsWithNoCase(p, ".chd") || EndsWithNoCase(p, ".iso"));
}

// With the playlist "/games/list.m3u", the line "disc1.cue|Disc 1" becomes path "/games/disc1.cue"
// and label "Disc 1". Returns false when no entry results; save-disk lines count as entries.
bool ParseM3uPlaylist(const char* playlist_path, const char* text, size_t length, std::vector<PlaylistEntry>& entries) {
    entries.clear();
    if (!playlist_path || !text) return false;
    std::string list = playlist_path;
    size_t sep = list.find_last_of("/\\");
    // The separator stays on the end, so base + p needs nothing in between. A playlist path
    // without a folder gives an empty base and leaves relative entries as they are.
    std::string base = sep == std::string::npos ? std::string() : list.substr(0, sep + 1);
    std::string all(text, length);
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first line.
    size_t pos = all.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        // Trims the line through the two bounds. Carriage returns count as blanks, which takes
        // care of CRLF files.
        size_t a = pos, b = end;
        pos = end + 1;
        while (a < b && blank(all[a])) ++a;
        while (b > a && blank(all[b - 1])) --b;
        std::string line = all.substr(a, b - a);
        if (line.empty()) continue;
        PlaylistEntry e;
        // Has to be tested before the '#' check below, which would drop the line as a comment.
        if (line.compare(0, 10, "#SAVEDISK:") == 0) {
            e.label = line.substr(10);
            e.save_disk = true;
            entries.push_back(e);
            continue;
        }
        if (line[0] == '#') continue;
        std::string p = line;
        // The first bar splits the line; later bars stay in the label. A line with no path before
        // the bar is skipped.
        size_t bar = line.find('|');
        if (bar != std::string::npos) {
            e.label = line.substr(bar + 1);
            e.has_label = true;
            p = line.substr(0, bar);
            while (!p.empty() && (p.back() == ' ' || p.back() == '\t')) p.pop_back();
            if (p.find_first_not_of(" \t") == std::string::npos) continue;
        }
        e.path = (IsAbsolutePath(p.c_str()) || IsCdRomUrl(p.c_str())) ? p : base + p;
        entries.push_back(e);
    }
    return !entries.empty();
}

// "C:\games\Disc.CUE" gives folder "C:\games", file_name "Disc.CUE" and extension "cue". The dot
// is searched in the file name only, so a dot in a folder name is no extension; a name ending in a
// dot has none either.
void Media::SetPath(const char* p) {
    path = std::string(p ? p : "").substr(0, kPathLimit);
    size_t sep = path.find_last_of("/\\");
    folder = sep == std::string::npos ? std::string() : path.substr(0, sep);
    file_name = sep == std::string::npos ? path : path.substr(sep + 1);
    size_t dot = file_name.rfind('.');
    extension.clear();
    if (dot != std::string::npos && dot + 1 < file_name.size()) {
        extension = file_name.substr(dot + 1, 63);
        // Lower case lets LoadMedia compare the extension directly with "zip".
        for (char& c : extension)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
}

namespace {
// One counter for all Media objects. The first load gets 1, so a record that has never loaded
// anything is the one still at 0.
uint32_t NextGeneration() {
    static uint32_t last = 0;
    return ++last;
}
}  // namespace

// Leaves temp_folder, preload, the cdrom_media pointer and generation alone: the first three are
// set from outside, and generation changes only with a successful load.
void Media::Reset() {
    data.reset();
    path.clear();
    folder.clear();
    file_name.clear();
    extension.clear();
    size = 0;
    crc = 0;
    loaded = is_cd = is_physical = false;
    device_id.clear();
    if (cdrom_media) cdrom_media->Reset();
}

bool Media::LoadFile(const char* p) {
    std::unique_ptr<FileStream> s(OpenFileStream(p, false));
    if (!s) {
        Log::Print("ERROR [%s:%d] Unable to open media file %s", kModule, __LINE__, p);
        return false;
    }
    int64_t n = s->Size();
    // The upper limit keeps the size within the 32-bit size field, the int in the log message and
    // zlib's uInt.
    if (n < 1 || n > 0x7FFFFFFF) {
        Log::Print("ERROR [%s:%d] Invalid media size for %s: %lld", kModule, __LINE__, p, (long long)n);
        return false;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(n)]);
    if (!bytes) {
        Log::Print("ERROR [%s:%d] Unable to allocate %d bytes for %s", kModule, __LINE__, int(n), p);
        return false;
    }
    if (!s->ReadAt(0, bytes.get(), n)) {
        Log::Print("ERROR [%s:%d] Unable to read media file %s", kModule, __LINE__, p);
        return false;
    }
    // The record changes only from here on, after the whole file has been read.
    data = std::move(bytes);
    size = uint32_t(n);
    crc = uint32_t(crc32(crc32(0, nullptr, 0), data.get(), uInt(n)));
    return true;
}

// The first CUE sheet in archive order makes the ZIP a CD. On false, is_cd tells the caller why:
// still unset means no CUE was found or the archive did not open, and LoadMedia then loads the ZIP
// as a plain file; set means a CD that failed.
bool Media::LoadZip(const char* p) {
    ZipArchive zip;
    if (!zip.Open(p)) {
        Log::Print("ERROR [%s:%d] Unable to open ZIP file %s", kModule, __LINE__, p);
        return false;
    }
    std::string cue;
    for (uint64_t i = 0; i < zip.EntryCount(); ++i) {
        ZipEntryInfo info;
        if (!zip.EntryStat(i, info)) break;
        size_t dot = info.name.rfind('.');
        if (dot != std::string::npos && EndsWithNoCase(info.name, ".cue") && dot == info.name.size() - 4) {
            cue = info.name;
            break;
        }
    }
    if (cue.empty()) return false;
    is_cd = true;
    if (temp_folder.empty()) {
        Log::Print("ERROR [%s:%d] No temp path to extract ZIP file %s", kModule, __LINE__, p);
        return false;
    }
    std::string target = JoinPath(temp_folder, file_name + "_tmp");
    // Clears an earlier extraction of the same name so that its files do not mix with the new
    // ones.
    DeleteFolderRecursive(target);
    if (!zip.ExtractAll(target)) {
        Log::Print("ERROR [%s:%d] Failed to extract ZIP file %s to %s", kModule, __LINE__, p, target.c_str());
        return false;
    }
    zip.Close();
    return cdrom_media && cdrom_media->LoadCue(JoinPath(target, cue).c_str(), preload);
}

// volume_id is used for folders only. p must not point into this object's own strings, because
// Reset clears them before p is used.
bool Media::LoadMedia(const char* p, const char* volume_id) {
    if (!p || !p[0]) {
        Log::Print("ERROR [%s:%d] Invalid media path", kModule, __LINE__);
        return false;
    }
    Reset();
    SetPath(p);
    bool ok = false;
    // Tested before the extension, so a folder called "game.iso" is still loaded as a folder.
    if (IsDirectory(p)) {
        is_cd = true;
        ok = cdrom_media && cdrom_media->LoadFolder(p, volume_id, preload);
    } else if (extension.empty()) {
        Log::Print("ERROR [%s:%d] Media file has no extension: %s", kModule, __LINE__, p);
        Reset();
        return false;
    } else if (IsCdImageExtension(p)) {
        is_cd = true;
        ok = cdrom_media && cdrom_media->Load(p, preload);
    } else if (extension == "zip") {
        ok = LoadZip(p);
        if (!ok && !is_cd) ok = LoadFile(p);
    } else {
        // Other extensions are judged by content. An unknown type, or no CD object, falls back to
        // a plain file.
        int probe = CdRomMedia::ProbeImageType(p);
        if (probe != CD_PROBE_UNKNOWN && cdrom_media) {
            is_cd = true;
            if (probe == CD_PROBE_CUE) ok = cdrom_media->LoadCue(p, preload);
            if (probe == CD_PROBE_ISO) ok = cdrom_media->LoadIso(p, preload);
            if (probe == CD_PROBE_RAW_MODE1) ok = cdrom_media->LoadRawCd(p, false, preload);
            if (probe == CD_PROBE_RAW_MODE2) ok = cdrom_media->LoadRawCd(p, true, preload);
        } else {
            ok = LoadFile(p);
        }
    }
    if (!ok) {
        Log::Print("ERROR [%s:%d] Unable to load media %s", kModule, __LINE__, p);
        Reset();
        return false;
    }
    // cdrom_media is not null here: each CD branch needs it to succeed. For plain files LoadFile
    // has already set the CRC.
    if (is_cd) crc = cdrom_media->GetCRC();
    loaded = true;
    generation = NextGeneration();
    Log::Print("Media selected: %s (CRC %08X)", p, crc);
    return true;
}

bool Media::LoadPhysicalCdRom(const char* id) {
    if (!id || !id[0]) {
        Log::Print("ERROR [%s:%d] Invalid physical CD-ROM device id", kModule, __LINE__);
        return false;
    }
    Log::Print("Loading physical CD-ROM %s...", id);
    Reset();
    if (!cdrom_media || !cdrom_media->LoadPhysical(id, preload)) {
        Reset();
        return false;
    }
    is_cd = is_physical = true;
    crc = cdrom_media->GetCRC();
    device_id = std::string(id).substr(0, 255);
    std::string name;
    // With a CRC the name depends on the disc, not the drive. Without one the device id is used,
    // other characters turned into underscores: "/dev/sr0" gives
    // "physical_cdrom__dev_sr0.physicalcd".
    if (crc) {
        name = FormatString("physical_cdrom_%08X.physicalcd", crc);
    } else {
        std::string safe = device_id.substr(0, 127);
        for (char& c : safe)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
        name = "physical_cdrom_" + safe + ".physicalcd";
    }
    path = file_name = name;
    folder.clear();
    extension = "physicalcd";
    loaded = true;
    generation = NextGeneration();
    Log::Print("Physical CD-ROM selected: %s (CRC %08X)", id, crc);
    return true;
}
