/*
 * Keeps the track table of a disc image, maps sector addresses to tracks and derives the lead-out,
 * the path parts and a checksum. Data comes from ReadSector, on which ReadRawSector2352 and
 * ComputeCrc build. The methods share tracks, sector_count and ready: UpdateLeadOut takes
 * sector_count from the last track, and the bounds checks depend on it, so it has to run again
 * after the table changes. Addresses count from 0; the 150-frame offset is added only for minute,
 * second and frame values.
 */
#include "cdrom/cdrom_image.h"

#include <zlib.h>

#include <cstring>

#include "base/log.h"

namespace {

const char* const kModule = "cdrom_image";

struct TypeInfo {
    const char* name;
    uint32_t sector_size;
    uint32_t user_offset;
};
// Indexed by track type, so the rows must keep the order of the type constants. user_offset is the
// distance to the user data in a stored sector: MODE2/2352 has 12 sync, 4 header and 8 subheader
// bytes, and MODE2/2336 lacks the first 16, leaving 8.
const TypeInfo kTypes[CD_TRACK_TYPE_COUNT] = {
    {"AUDIO", 2352, 16},      {"MODE1/2048", 2048, 0}, {"MODE1/2352", 2352, 16},
    {"MODE2/2352", 2352, 24}, {"MODE2/2336", 2336, 8},
};

// Packs two decimal digits, one per nibble: 42 gives 0x42. Hundreds are dropped, so 100 gives
// 0x00.
uint8_t Bcd(uint32_t v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }

}  // namespace

const char* CdTrackTypeName(uint32_t type) { return type < CD_TRACK_TYPE_COUNT ? kTypes[type].name : "UNKNOWN"; }
uint32_t CdTrackSectorSize(uint32_t type) { return type < CD_TRACK_TYPE_COUNT ? kTypes[type].sector_size : 2352; }
uint32_t CdTrackUserDataOffset(uint32_t type) { return type < CD_TRACK_TYPE_COUNT ? kTypes[type].user_offset : 16; }

// A second has 75 frames and a minute 4500. LBA 16 becomes frame 166, which is 00:02:16. The sum
// is 64-bit so that adding 150 cannot wrap, and the results are plain binary, not BCD.
void CdLbaToMsf(uint32_t lba, uint8_t& minute, uint8_t& second, uint8_t& frame) {
    uint64_t f = uint64_t(lba) + 150;
    minute = uint8_t(f / 4500);
    second = uint8_t((f / 75) % 60);
    frame = uint8_t(f % 75);
}

void CdRomImage::Reset() {
    tracks.clear();
    memset(lead_out_msf, 0, sizeof(lead_out_msf));
    sector_count = 0;
    ready = false;
    current_lba = 0;
    crc = 0;
    file_path[0] = file_folder[0] = file_name[0] = file_extension[0] = 0;
}

void CdRomImage::AdvanceHead(uint32_t lba) {
    // The head stops on the last sector: with 100 sectors, 98 moves to 99 and 99 stays there. An
    // empty image gives 0.
    current_lba = (uint64_t(lba) + 1 >= sector_count) ? (sector_count ? sector_count - 1 : 0) : lba + 1;
}

bool CdRomImage::ReadRawSector2352(uint32_t lba, uint8_t* buffer) {
    if (!ready || !buffer || lba >= sector_count) return false;
    int index = FindTrackIndex(lba, false);
    if (index >= 0 && tracks[size_t(index)].type == CD_TRACK_AUDIO) return false;
    // Has to come before ReadSector, because it clears the whole raw sector, including the area
    // the user data goes into. Bytes that ReadSector does not write stay 0.
    BuildSectorHeader(lba, 1, buffer);
    return ReadSector(lba, buffer + 16);
}

bool CdRomImage::ReadCrcSector(uint32_t lba, uint8_t* buffer) {
    if (ReadSector(lba, buffer)) return true;
    Log::Print("ERROR [%s:%d] CRC ReadSector failed for LBA %u", kModule, __LINE__, lba);
    return false;
}

// end_lba is inclusive, while a pregap stops just before start_lba. The first match in table order
// wins, and -1 means no track covers the address.
int CdRomImage::FindTrackIndex(uint32_t lba, bool include_pregap) const {
    for (size_t i = 0; i < tracks.size(); ++i) {
        const CdRomTrack& t = tracks[i];
        if (lba >= t.start_lba && lba <= t.end_lba) return int(i);
        if (include_pregap && t.has_pregap && lba >= t.pregap_start_lba && lba < t.start_lba) return int(i);
    }
    return -1;
}

// The result is the zero-based position in tracks, so the first track gives 0. Pregaps are not
// searched.
int CdRomImage::GetTrackNumber(uint32_t lba) const {
    if (lba >= sector_count) {
        Log::Print("ERROR [%s:%d] GetTrackNumber failed - LBA %d out of bounds (max: %d)", kModule, __LINE__, int(lba),
                   int(sector_count) - 1);
        return -1;
    }
    int index = FindTrackIndex(lba, false);
    if (index < 0)
        Log::Print("ERROR [%s:%d] GetTrackNumber failed - LBA %d not found in any track", kModule, __LINE__, int(lba));
    return index;
}

bool CdRomImage::IsAudioTrackLba(uint32_t lba, bool include_pregap) const {
    if (lba >= sector_count) return false;
    int index = FindTrackIndex(lba, include_pregap);
    return index >= 0 && tracks[size_t(index)].type == CD_TRACK_AUDIO;
}

// Stricter about pregaps than IsAudioTrackLba: a pregap sector counts as audio only if the image
// stores it and the preceding track is audio too, so the first track's pregap does not count.
bool CdRomImage::IsAudioLba(uint32_t lba) const {
    if (lba >= sector_count) return false;
    int index = FindTrackIndex(lba, true);
    if (index < 0 || tracks[size_t(index)].type != CD_TRACK_AUDIO) return false;
    const CdRomTrack& t = tracks[size_t(index)];
    if (lba >= t.start_lba) return true;
    return t.pregap_in_image && index > 0 && tracks[size_t(index) - 1].type == CD_TRACK_AUDIO;
}

int CdRomImage::FindTrackOfSector(uint32_t lba, const void* buffer, const char* what) const {
    if (!ready || !buffer) {
        Log::Print("ERROR [%s:%d] %s failed - Media not ready or buffer is NULL", kModule, __LINE__, what);
        return -1;
    }
    const int index = FindTrackIndex(lba, false);
    if (index < 0)
        Log::Print("ERROR [%s:%d] %s failed - LBA %d not found in any track", kModule, __LINE__, what, int(lba));
    return index;
}

// Unlike FindTrackOfSector, this accepts pregap addresses, provided the image holds data for them.
int CdRomImage::FindTrackForRead(uint32_t lba, const void* buffer) const {
    if (!ready || !buffer) {
        Log::Print("ERROR [%s:%d] ReadBytes failed - Media not ready or buffer is NULL", kModule, __LINE__);
        return -1;
    }
    if (lba >= sector_count) {
        Log::Print("ERROR [%s:%d] ReadBytes failed - LBA %d out of bounds (max: %d)", kModule, __LINE__, int(lba),
                   int(sector_count) - 1);
        return -1;
    }
    int index = FindTrackIndex(lba, true);
    if (index < 0) {
        Log::Print("ERROR [%s:%d] ReadBytes failed - LBA %d not found in any track", kModule, __LINE__, int(lba));
        return -1;
    }
    const CdRomTrack& t = tracks[size_t(index)];
    if (lba < t.start_lba && !t.pregap_in_image) {
        Log::Print("ERROR [%s:%d] ReadBytes failed - LBA %d is in a pregap the image does not store", kModule, __LINE__,
                   int(lba));
        return -1;
    }
    return index;
}

// Takes the last element of tracks as the end of the disc, so the table has to be in ascending
// order. No tracks at all is valid and gives length 0; an overflow also leaves sector_count at 0
// but returns false.
bool CdRomImage::UpdateLeadOut() {
    sector_count = 0;
    memset(lead_out_msf, 0, sizeof(lead_out_msf));
    if (tracks.empty()) return true;
    uint32_t last = tracks.back().end_lba;
    // Both the sector count and that count plus 150 have to fit in 32 bits.
    if (last == 0xFFFFFFFFu || uint64_t(last) + 1 > 0xFFFFFFFFull - 150) {
        Log::Print("ERROR [%s:%d] Invalid CD-ROM table of contents - Total length overflow", kModule, __LINE__);
        return false;
    }
    sector_count = last + 1;
    // This is sector_count + 150. A last sector of 299999 gives frame 300150, stored as 66, 42, 0.
    uint64_t f = uint64_t(last) + 151;
    lead_out_msf[0] = uint8_t(f / 4500);
    lead_out_msf[1] = uint8_t((f / 75) % 60);
    lead_out_msf[2] = uint8_t(f % 75);
    return true;
}

bool CdRomImage::SetFilePath(const char* path) {
    // Cleared first, so a null or overlong path leaves all four strings empty.
    file_path[0] = file_folder[0] = file_name[0] = file_extension[0] = 0;
    if (!path) return false;
    size_t length = strlen(path);
    if (length >= kCdPathCapacity) {
        Log::Print("ERROR [%s:%d] Path is longer than %u characters: %.64s...", kModule, __LINE__, kCdPathCapacity - 1,
                   path);
        return false;
    }
    memcpy(file_path, path, length + 1);
    const char* slash = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') slash = p;
    // The separator itself goes into neither part: "/games/disc.cue" gives the folder "/games" and
    // the name "disc.cue".
    if (slash) {
        memcpy(file_folder, path, size_t(slash - path));
        file_folder[slash - path] = 0;
        strcpy(file_name, slash + 1);
    } else {
        strcpy(file_name, path);
    }
    const char* dot = strrchr(path, '.');
    strcpy(file_extension, dot ? dot + 1 : path);
    for (char* p = file_extension; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
    return true;
}

void CdRomImage::ComputeCrc() {
    crc = 0;
    const CdRomTrack* data = nullptr;
    for (const CdRomTrack& t : tracks)
        if (t.type != CD_TRACK_AUDIO) {
            data = &t;
            break;
        }
    if (!data) {
        Log::Print("No data tracks found for CRC calculation");
        return;
    }
    // Sector 0 of the track is skipped and at most 64 sectors after it are used: a track of 10
    // sectors covers 1 to 9, one of 300 covers 1 to 64, and one of a single sector leaves crc at
    // 0.
    uint32_t n = data->sector_count ? data->sector_count - 1 : 0;
    if (n > 64) n = 64;
    if (n == 0) return;
    uint32_t saved = current_lba;
    uLong value = crc32(0, nullptr, 0);
    uint8_t sector[kCdDataSectorSize];
    for (uint32_t i = 1; i <= n; ++i) {
        // A failed read ends the loop, and the checksum of the sectors read so far is kept.
        if (!ReadCrcSector(data->start_lba + i, sector)) break;
        value = crc32(value, sector, kCdDataSectorSize);
    }
    crc = uint32_t(value);
    // Puts the head position back, as ReadSector implementations may move it.
    current_lba = saved;
}

// buffer must hold a full raw sector. The sync pattern is a 0 byte, ten 0xFF bytes and another 0,
// followed by the address in BCD and the mode byte.
void CdRomImage::BuildSectorHeader(uint32_t lba, uint8_t mode, uint8_t* buffer) {
    memset(buffer, 0, kCdRawSectorSize);
    memset(buffer + 1, 0xFF, 10);
    uint8_t m, s, f;
    CdLbaToMsf(lba, m, s, f);
    buffer[12] = Bcd(m);
    buffer[13] = Bcd(s);
    buffer[14] = Bcd(f);
    buffer[15] = mode;
}
