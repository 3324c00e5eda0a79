/*
 * Decides which kind of image can serve a path and points `current` at the object that loaded it.
 * Load sorts the path by key, folder, extension and finally content, then hands it to one loader.
 * CUE sheets, ISO files, raw images and folders share the one CUE/BIN object, so its cache options
 * are set again before each of those loads. The read and query calls forward to `current` and
 * answer with a failure value while it is null.
 */
#include "cdrom/cdrom_media.h"

#include <cstring>
#include <vector>

#include "cdrom/cdrom_physical_image.h"
#include "drive/iso_image.h"
#include "base/host_files.h"
#include "base/log.h"
#include "base/stream.h"
#include "base/string_util.h"

namespace {

const char* const kModule = "cdrom_media";
const char* const kInline = "cdrom_media_inline";

bool HasExt(const char* path, const char* ext) { return path && strlen(path) >= 4 && EndsWithNoCase(path, ext); }

}  // namespace

CdRomMedia::CdRomMedia()
    : cue_bin_image(std::make_unique<CdRomCueBinImage>()),
      chd_image(std::make_unique<CdRomChdImage>()),
      physical_image(std::make_unique<CdRomPhysicalImage>()) {
    cue_bin_image->Close();
    cue_bin_image->Reset();
    chd_image->Close();
    chd_image->Reset();
}

CdRomMedia::~CdRomMedia() = default;

// Runs before each load of a file or folder, because a drive key leaves the other set of values in
// the same object. The chunk of 75264 bytes holds 32 raw sectors of 2352 bytes.
void CdRomMedia::SetFileOptions() {
    CdRomCueBinImage& i = *cue_bin_image;
    i.chunk_size = 75264;
    i.track_preload_chunks = 1;
    i.max_cached_chunks = 0;
    i.preload_enabled = true;
    i.whole_file_audio_tracks = false;
}

// The values go to the CUE/BIN object although the physical image opens the key, and they stay
// until SetFileOptions runs again. The chunk of 301056 bytes is 128 raw sectors, four times the
// file setting.
void CdRomMedia::SetKeyOptions() {
    CdRomCueBinImage& i = *cue_bin_image;
    i.chunk_size = 301056;
    i.track_preload_chunks = 0;
    i.max_cached_chunks = 64;
    i.preload_enabled = false;
    i.whole_file_audio_tracks = true;
}

void CdRomMedia::Reset() {
    current = nullptr;
    cue_bin_image->Reset();
    chd_image->Reset();
    if (physical_image) physical_image->Reset();
}

bool CdRomMedia::Load(const char* path, bool preload) {
    if (!path) return false;
    // A key is never a file name: it must not reach the folder test or the
    // content probe.
    if (strncmp(path, "cdrom://", 8) == 0) return LoadCue(path, preload);
    // The folder test comes before the extensions, so a directory named "game.iso" is loaded as a
    // folder and not opened as an image file.
    if (IsDirectory(path)) return LoadFolder(path, nullptr, preload);
    if (HasExt(path, ".chd")) {
        if (chd_image->Load(path, preload)) {
            current = chd_image.get();
            return true;
        }
        Log::Print("ERROR [%s:%d] Failed to load CHD file from %s", kModule, __LINE__, path);
        Reset();
        return false;
    }
    if (HasExt(path, ".iso")) return LoadIso(path, preload);
    if (HasExt(path, ".cue")) return LoadCue(path, preload);
    // Other names, such as "game.bin", are judged by content. CD_PROBE_CUE and CD_PROBE_UNKNOWN
    // both end in LoadCue, which logs the error if the load fails.
    switch (ProbeImageType(path)) {
        case CD_PROBE_ISO: return LoadIso(path, preload);
        case CD_PROBE_RAW_MODE1: return LoadRawCd(path, false, preload);
        case CD_PROBE_RAW_MODE2: return LoadRawCd(path, true, preload);
        default: return LoadCue(path, preload);
    }
}

bool CdRomMedia::LoadCue(const char* path, bool preload) {
    if (path && strncmp(path, "cdrom://", 8) == 0) {
        // "cdrom://sr0" names one of the host's drives; the physical image
        // opens only ids of the enumerated list, so any other key is refused
        // with the drive's own message.
        SetKeyOptions();
        return LoadPhysical(path + 8, preload);
    }
    SetFileOptions();
    if (path && cue_bin_image->Load(path, preload)) {
        current = cue_bin_image.get();
        return true;
    }
    Log::Print("ERROR [%s:%d] Failed to load CUE file from %s", kModule, __LINE__, path ? path : "(null)");
    Reset();
    return false;
}

bool CdRomMedia::LoadIso(const char* path, bool preload) {
    SetFileOptions();
    Log::Print("Loading ISO from %s...", path ? path : "(null)");
    if (path && cue_bin_image->LoadSingleTrack(path, "MODE1/2048", preload)) {
        current = cue_bin_image.get();
        return true;
    }
    Log::Print("ERROR [%s:%d] Failed to load ISO file from %s", kModule, __LINE__, path ? path : "(null)");
    Reset();
    return false;
}

bool CdRomMedia::LoadRawCd(const char* path, bool mode2, bool preload) {
    SetFileOptions();
    Log::Print("Loading raw CD image from %s...", path ? path : "(null)");
    if (path && cue_bin_image->LoadSingleTrack(path, mode2 ? "MODE2/2352" : "MODE1/2352", preload)) {
        current = cue_bin_image.get();
        return true;
    }
    Log::Print("ERROR [%s:%d] Failed to load raw CD image from %s", kModule, __LINE__, path ? path : "(null)");
    Reset();
    return false;
}

bool CdRomMedia::LoadFolder(const char* folder, const char* volume, bool preload) {
    // Both members must be set before LoadCueText, because OpenFolderIso reads them through the
    // context pointer. For "/games/demo" the sheet names "demo.iso", a file that need not exist:
    // the opener builds the stream instead.
    folder_path = StripTrailingSeparators(folder ? folder : "");
    volume_id = volume ? volume : "";
    std::string name = FileNameOf(folder_path);
    std::string sheet = "FILE \"" + name + ".iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n";
    Log::Print("Loading a CD from the folder %s...", folder_path.c_str());
    SetFileOptions();
    if (!cue_bin_image->LoadCueText(folder_path.c_str(), sheet.c_str(), int64_t(sheet.size()), preload,
                                    &CdRomMedia::OpenFolderIso, this))
        return false;
    current = cue_bin_image.get();
    return true;
}

// The requested name is ignored, as the sheet has just one file. `path` receives the folder path,
// cut to capacity - 1 characters and terminated, and stays untouched when capacity is 0. The
// stream leaves through release(), so the caller owns it; null means that there was no context or
// the volume could not be built.
Stream* CdRomMedia::OpenFolderIso(const char*, char* path, size_t capacity, void* context) {
    CdRomMedia* media = static_cast<CdRomMedia*>(context);
    if (!media) return nullptr;
    if (path && capacity) {
        strncpy(path, media->folder_path.c_str(), capacity - 1);
        path[capacity - 1] = 0;
    }
    // An empty label makes the volume identifier the folder's name.
    auto file = std::make_unique<IsoImageFile>();
    if (!file->Build(media->folder_path, media->volume_id)) return nullptr;
    return file.release();
}

bool CdRomMedia::LoadPhysical(const char* device_id, bool preload) {
    if (physical_image && device_id && physical_image->Load(device_id, preload)) {
        current = physical_image.get();
        return true;
    }
    Log::Print("ERROR [%s:%d] Failed to load physical CD-ROM from %s", kModule, __LINE__,
               device_id ? device_id : "(null)");
    Reset();
    return false;
}

// Matches the start of an ISO 9660 primary volume descriptor: type byte 1, then "CD001". A short
// or unreadable file counts as no match, not as an error.
bool CdRomMedia::HasIsoSignature(Stream* stream, int64_t offset) {
    if (!stream || !stream->IsOpen() || offset < 0) return false;
    uint8_t b[6];
    if (!stream->Seek(offset) || !stream->ReadExact(b, 6)) return false;
    return b[0] == 1 && memcmp(b + 1, "CD001", 5) == 0;
}

bool CdRomMedia::LooksLikeCue(const uint8_t* bytes, size_t length) {
    if (!bytes) return false;
    // A single zero byte rules out a text sheet, whatever words the rest contains.
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] == 0) return false;
    bool file = false, track = false;
    size_t i = 0;
    while (i < length) {
        size_t end = i;
        while (end < length && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        size_t p = i;
        while (p < end && (bytes[p] == ' ' || bytes[p] == '\t')) ++p;
        auto word = [&](const char* w) {
            size_t n = strlen(w);
            // Needs room on the line for the word and one separator: "TRACK 01" counts, while
            // "TRACKS 01" fails on the separator and a bare "FILE" on the length.
            if (end - p < n + 1) return false;
            for (size_t k = 0; k < n; ++k) {
                char c = char(bytes[p + k]);
                if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
                if (c != w[k]) return false;
            }
            return bytes[p + n] == ' ' || bytes[p + n] == '\t';
        };
        if (word("FILE")) file = true;
        if (word("TRACK")) track = true;
        i = end + 1;
    }
    return file && track;
}

int CdRomMedia::ProbeImageType(const char* path) {
    std::unique_ptr<FileStream> s(path ? OpenFileStream(path, false) : nullptr);
    if (!s) return CD_PROBE_UNKNOWN;
    int64_t size = s->Size();
    // Only a file of 1 byte to 64 KiB is read whole and tested as a sheet; other sizes go straight
    // to the signature tests.
    if (size >= 1 && size <= 65536) {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (s->ReadAt(0, bytes.data(), size) && LooksLikeCue(bytes.data(), bytes.size())) return CD_PROBE_CUE;
    }
    // The descriptor is in sector 16. With 2048-byte sectors that is 16 * 2048 = 32768; with raw
    // sectors it is 16 * 2352 = 37632 plus the user data offset, 16 bytes in mode 1 (37648) and 24
    // in mode 2 (37656).
    if (HasIsoSignature(s.get(), 32768)) return CD_PROBE_ISO;
    if (HasIsoSignature(s.get(), 37648)) return CD_PROBE_RAW_MODE1;
    if (HasIsoSignature(s.get(), 37656)) return CD_PROBE_RAW_MODE2;
    return CD_PROBE_UNKNOWN;
}

uint32_t CdRomMedia::GetCRC() const {
    if (!current) {
        Log::Print("ERROR [%s:%d] CdRomMedia::GetCRC failed - Current image is NULL", kInline, __LINE__);
        return 0;
    }
    return current->crc;
}

// `track` counts from 0. The 0 returned without a disc or for a bad index has the same value as
// CD_TRACK_AUDIO.
uint32_t CdRomMedia::GetTrackType(int track) const {
    if (!current) {
        Log::Print("ERROR [%s:%d] CdRomMedia::GetTrackType failed - Current image is NULL", kInline, __LINE__);
        return 0;
    }
    if (track < 0 || size_t(track) >= current->tracks.size()) {
        Log::Print("ERROR [%s:%d] CdRomMedia::GetTrackType failed - Track number %d out of bounds", kInline, __LINE__,
                   track);
        return 0;
    }
    return current->tracks[size_t(track)].type;
}

std::string CdRomMedia::GetFileName() const {
    if (!current) {
        Log::Print("ERROR [%s:%d] CdRomMedia::GetFileName failed - Current image is NULL", kInline, __LINE__);
        return "";
    }
    return current->file_name;
}

bool CdRomMedia::ReadSector(uint32_t lba, uint8_t* buffer) {
    if (!current) {
        Log::Print("ERROR [%s:%d] ReadSector failed - Current image is NULL", kModule, __LINE__);
        return false;
    }
    return current->ReadSector(lba, buffer);
}

bool CdRomMedia::ReadRawSector2352(uint32_t lba, uint8_t* buffer) {
    if (!current) {
        Log::Print("ERROR [%s:%d] ReadRawSector2352 failed - Current image is NULL", kModule, __LINE__);
        return false;
    }
    return current->ReadRawSector2352(lba, buffer);
}

int CdRomMedia::FindTrackIndex(uint32_t lba, bool include_pregap) const {
    return current ? current->FindTrackIndex(lba, include_pregap) : -1;
}
