/*
 * Serves CD sectors and audio samples from a CHD file opened through libchdr. Load checks the hunk
 * sizes, opens the file and turns its track metadata into the track list that the read methods
 * depend on. A read finds the track holding the LBA, has Locate turn it into a hunk and byte
 * offset, has LoadHunk decompress that hunk if needed, and copies from hunk_cache. Decompressed
 * hunks stay cached until Reset, so memory use grows with the part of the disc that was read.
 */
#include "cdrom/cdrom_chd_image.h"

#include "cdrom/chd_core_file.h"

#include <chd.h>

#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/stream.h"

namespace {

const char* const kModule = "cdrom_chd_image";
constexpr uint32_t kMaxTracks = 99;
// Bounds hunk_cache, which gets one pointer per hunk: about 4 MB of pointers at this limit on a
// 64-bit host.
constexpr uint32_t kMaxHunkCount = 500000;

}  // namespace

CdRomChdImage::CdRomChdImage() = default;

CdRomChdImage::~CdRomChdImage() { Reset(); }

void CdRomChdImage::Reset() {
    CdRomImage::Reset();
    hunk_cache.clear();
    // The handle has to be closed before chd_file_interface is released, because libchdr reaches
    // the file through that object until chd_close returns.
    if (chd) chd_close(chd);
    chd = nullptr;
    hunk_bytes = hunk_count = frames_per_hunk = 0;
    chd_file_interface.reset();
}

// The tests run from cheap to derived: zero values go first, and the product comes last, in 64
// bits so that a large header cannot wrap it. The multiple-of-a-frame rule means a frame never
// straddles two hunks; for example 19584 bytes hold exactly 8 frames of 2448.
bool CdRomChdImage::HunkSizesAcceptable(uint32_t bytes, uint64_t count) const {
    if (bytes == 0 || count == 0) {
        Log::Print("ERROR [%s:%d] Invalid CHD header - hunk size or count is zero", kModule, __LINE__);
    } else if (count > kMaxHunkCount) {
        Log::Print("ERROR [%s:%d] Invalid CHD header - hunk count %llu exceeds maximum", kModule, __LINE__,
                   static_cast<unsigned long long>(count));
    } else if (bytes % kFrameBytes != 0) {
        Log::Print("ERROR [%s:%d] Invalid CHD hunk size %d, must be a multiple of 2448 (2352 + 96)", kModule, __LINE__,
                   int(bytes));
    } else if (bytes > kMaxHunkBytes) {
        // A header is outside input: a huge hunk would be allocated per read.
        Log::Print("ERROR [%s:%d] Invalid CHD hunk size %u, more than %u bytes", kModule, __LINE__, bytes,
                   kMaxHunkBytes);
    } else if (uint64_t(bytes) * count > kMaxDiscFrames * kFrameBytes) {
        Log::Print("ERROR [%s:%d] Invalid CHD header - %llu hunks of %u bytes exceed a 99-minute CD", kModule, __LINE__,
                   static_cast<unsigned long long>(count), bytes);
    } else {
        return true;
    }
    return false;
}

bool CdRomChdImage::Load(const char* path, bool preload) {
    Log::Print("Loading CHD from %s...", path ? path : "(null)");
    if (!path) {
        Log::Print("ERROR [%s:%d] Invalid path %s", kModule, __LINE__, "(null)");
        return false;
    }
    Reset();
    if (!SetFilePath(path)) return false;
    // The comparison is case sensitive and expects the extension without its dot.
    if (strcmp(file_extension, "chd") != 0) {
        Log::Print("ERROR [%s:%d] Invalid file extension %s. Expected .chd", kModule, __LINE__, file_extension);
        Reset();
        return false;
    }
    // Kept as a member rather than a local, since libchdr goes on reading through it for as long
    // as chd is open.
    chd_file_interface = std::make_unique<ChdCoreFile>();
    chd_file_interface->stream = OpenFileStream(path, false);
    // The sizes are checked on the raw header before libchdr sizes its map and
    // buffers from them, and again on the header it parsed.
    uint32_t raw_hunk_bytes = 0;
    uint64_t raw_hunk_count = 0;
    // Only sizes that were read and found bad stop the load here. If the raw header cannot be
    // read, libchdr is left to reject the file and supply the error.
    if (chd_file_interface->stream && chd_file_interface->ReadHunkSizes(&raw_hunk_bytes, &raw_hunk_count) &&
        !HunkSizesAcceptable(raw_hunk_bytes, raw_hunk_count)) {
        Reset();
        return false;
    }
    // This start value is what gets reported when the stream could not be opened and libchdr is
    // never called.
    chd_error error = CHDERR_FILE_NOT_FOUND;
    if (chd_file_interface->stream) error = chd_open_core_file(&chd_file_interface->file, CHD_OPEN_READ, nullptr, &chd);
    if (error != CHDERR_NONE) {
        Log::Print("ERROR [%s:%d] Unable to open CHD file %s.", kModule, __LINE__, path);
        Log::Print("ERROR [%s:%d] CHD: %d, %s", kModule, __LINE__, int(error), chd_error_string(error));
        // Cleared first so that Reset does not call chd_close on whatever a failed open left in
        // the pointer.
        chd = nullptr;
        Reset();
        return false;
    }
    const chd_header* header = chd_get_header(chd);
    if (!header) {
        Log::Print("ERROR [%s:%d] Failed to get CHD header for %s", kModule, __LINE__, path);
        Reset();
        return false;
    }
    if (!HunkSizesAcceptable(header->hunkbytes, header->totalhunks)) {
        Reset();
        return false;
    }
    hunk_bytes = header->hunkbytes;
    hunk_count = header->totalhunks;
    frames_per_hunk = hunk_bytes / kFrameBytes;
    hunk_cache.clear();
    // One empty entry per hunk; a null entry means the hunk has not been decompressed yet.
    hunk_cache.resize(hunk_count);
    // ready must be set before PreloadDisc, which refuses to run without it. A failed preload
    // clears it again and fails the whole load.
    ready = ParseTracks();
    if (ready && preload) ready = PreloadDisc();
    if (!ready) {
        Reset();
        return false;
    }
    ComputeCrc();
    return true;
}

// Walks the metadata with two counters: lba is the position on the disc, frame the position in the
// CHD, and they drift apart through gaps and padding. Say track 1 has 1000 frames and no gaps, and
// track 2 has FRAMES 503, PREGAP 150 and a PGTYPE starting with V. Track 2 then starts at LBA 1150
// with file_offset 1150, holds 353 sectors and ends at LBA 1502. Track 3 begins at lba 1503 but
// frame 1504.
bool CdRomChdImage::ParseTracks() {
    uint64_t lba = 0, frame = 0;
    tracks.clear();
    for (uint32_t i = 0; i < kMaxTracks; ++i) {
        char meta[512] = {};
        uint32_t length = 0;
        char type[64] = {}, subtype[32] = {}, pgtype[32] = {}, pgsub[32] = {};
        int number = 0, frames = 0, pregap = 0, postgap = 0;
        int track = int(i) + 1;
        // The newer tag with gap fields is tried first. The older one lacks them, so pregap,
        // postgap and pgtype keep their zero values. The first index with neither tag ends the
        // track list. Reading one byte less than the zeroed buffer keeps the text terminated for
        // sscanf.
        if (chd_get_metadata(chd, CDROM_TRACK_METADATA2_TAG, i, meta, sizeof(meta) - 1, &length, nullptr, nullptr) ==
            CHDERR_NONE) {
            if (sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%31s FRAMES:%d PREGAP:%d PGTYPE:%31s PGSUB:%31s POSTGAP:%d",
                       &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8) {
                Log::Print("ERROR [%s:%d] Failed to parse CDROM_TRACK_METADATA2_FORMAT for track %d", kModule, __LINE__,
                           track);
                return false;
            }
        } else if (chd_get_metadata(chd, CDROM_TRACK_METADATA_TAG, i, meta, sizeof(meta) - 1, &length, nullptr,
                                    nullptr) == CHDERR_NONE) {
            if (sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%31s FRAMES:%d", &number, type, subtype, &frames) != 4) {
                Log::Print("ERROR [%s:%d] Failed to parse CDROM_TRACK_METADATA_FORMAT for track %d", kModule, __LINE__,
                           track);
                return false;
            }
        } else {
            break;
        }
        if (frames < 0 || pregap < 0 || postgap < 0) {
            Log::Print("ERROR [%s:%d] Invalid CHD metadata for track %d - Negative frame or gap count", kModule,
                       __LINE__, track);
            return false;
        }
        // A leading V marks a pregap whose frames are in the file and counted in FRAMES. Any other
        // pregap takes up LBAs only and has no data to skip.
        uint32_t stored = pgtype[0] == 'V' ? uint32_t(pregap) : 0;
        // Guarantees at least one sector after the pregap, so the subtraction for sector_count
        // cannot wrap and end - 1 is never below start_lba.
        if (uint32_t(frames) <= stored) {
            Log::Print("ERROR [%s:%d] Invalid CHD metadata for track %d - Frames must exceed stored pregap", kModule,
                       __LINE__, track);
            return false;
        }
        if (lba + uint64_t(pregap) > 0xFFFFFFFFull) {
            Log::Print("ERROR [%s:%d] Invalid CHD metadata for track %d - LBA overflow", kModule, __LINE__, track);
            return false;
        }
        CdRomTrack t;
        if (strcmp(type, "AUDIO") == 0)
            t.type = CD_TRACK_AUDIO;
        else if (strcmp(type, "MODE1") == 0)
            t.type = CD_TRACK_MODE1_2048;
        else if (strcmp(type, "MODE1_RAW") == 0)
            t.type = CD_TRACK_MODE1_2352;
        else {
            Log::Print("ERROR [%s:%d] Unsupported CHD track type: %s", kModule, __LINE__, type);
            return false;
        }
        t.sector_size = CdTrackSectorSize(t.type);
        t.pregap_start_lba = uint32_t(lba);
        t.start_lba = uint32_t(lba + uint64_t(pregap));
        t.has_pregap = pregap > 0;
        t.pregap_in_image = stored > 0;
        t.sector_count = uint32_t(frames) - stored;
        uint64_t end = uint64_t(t.start_lba) + t.sector_count;
        if (end > 0x100000000ull) {
            Log::Print("ERROR [%s:%d] Invalid CHD metadata for track %d - Track end LBA overflow", kModule, __LINE__,
                       track);
            return false;
        }
        // end is one past the last sector. It must fit in 32 bits together with the postgap,
        // because the next track starts from that sum.
        if (end >= 0x100000000ull || end + uint64_t(postgap) > 0xFFFFFFFFull) {
            Log::Print("ERROR [%s:%d] Invalid CHD metadata for track %d - LBA overflow", kModule, __LINE__, track);
            return false;
        }
        // CHD pads each track to a multiple of four frames: 503 frames occupy 504, while 1000 stay
        // 1000. Without this, each later track would be read from the wrong frame.
        uint64_t rounded = (uint64_t(frames) + 3) / 4 * 4;
        // Locate computes frame numbers in 32 bits, so the track's whole range, padding included,
        // has to fit.
        if (frame + stored > 0xFFFFFFFFull || frame + stored + t.sector_count > 0xFFFFFFFFull ||
            frame + rounded > 0xFFFFFFFFull) {
            Log::Print("ERROR [%s:%d] Invalid CHD metadata for track %d - File offset overflow", kModule, __LINE__,
                       track);
            return false;
        }
        t.end_lba = uint32_t(end - 1);
        // Counted in frames from the start of the CHD data, not in bytes, and already past a
        // stored pregap.
        t.file_offset = frame + stored;
        t.flags = 0;
        tracks.push_back(t);
        lba = end + uint64_t(postgap);
        frame += rounded;
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        const CdRomTrack& t = tracks[i];
        Log::Print("Track %2d (%s): Start LBA: %6u, End LBA: %6u, Sectors: %6u, File Offset: %8llu", int(i) + 1,
                   CdTrackTypeName(t.type), t.start_lba, t.end_lba, t.sector_count,
                   static_cast<unsigned long long>(t.file_offset));
    }
    Log::Print("Successfully parsed CHD file with %d tracks", int(tracks.size()));
    // A file without track metadata reaches this point without an error and is rejected by the
    // empty check.
    return UpdateLeadOut() && !tracks.empty();
}

// With 8 frames per hunk, a track with start_lba 1503 and file_offset 1504 puts LBA 1510 at frame
// 1511, which is hunk 188, frame 7, byte offset 17136. The LBA must belong to the track, and
// frames_per_hunk is non-zero only after the header was accepted.
void CdRomChdImage::Locate(const CdRomTrack& track, uint32_t lba, uint32_t& hunk, uint32_t& offset) const {
    uint32_t frame = uint32_t(track.file_offset) + (lba - track.start_lba);
    hunk = frame / frames_per_hunk;
    offset = (frame % frames_per_hunk) * kFrameBytes;
}

// The bounds check also protects hunk_cache, which has hunk_count entries; after Reset the count
// is zero and every index is refused.
bool CdRomChdImage::LoadHunk(uint32_t hunk) {
    if (hunk >= hunk_count) {
        Log::Print("ERROR [%s:%d] LoadHunk failed - hunk index %u out of bounds (max: %u)", kModule, __LINE__, hunk,
                   hunk_count ? hunk_count - 1 : 0);
        return false;
    }
    if (hunk_cache[hunk]) return true;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[hunk_bytes]);
    chd_error error = chd ? chd_read(chd, hunk, buffer.get()) : CHDERR_INVALID_PARAMETER;
    if (error != CHDERR_NONE) {
        Log::Print("ERROR [%s:%d] CHD read hunk %u failed: %d, %s", kModule, __LINE__, hunk, int(error),
                   chd_error_string(error));
        return false;
    }
    // Stored only after a successful read, so a failed hunk stays empty and the next request tries
    // it again.
    hunk_cache[hunk] = std::move(buffer);
    return true;
}

bool CdRomChdImage::ReadSector(uint32_t lba, uint8_t* buffer) {
    const int index = FindTrackOfSector(lba, buffer, "ReadSector");
    if (index < 0) return false;
    const CdRomTrack& t = tracks[size_t(index)];
    uint32_t hunk, offset;
    Locate(t, lba, hunk, offset);
    if (!LoadHunk(hunk)) return false;
    // A 2352-byte data sector opens with 12 sync bytes and a 4-byte header before its 2048 user
    // bytes. A 2048-byte sector starts right at the frame.
    if (t.sector_size == 2352) offset += 16;
    if (uint64_t(offset) + 2048 > hunk_bytes) {
        Log::Print("ERROR [%s:%d] ReadSector failed - offset %u + 2048 exceeds hunk size %u", kModule, __LINE__, offset,
                   hunk_bytes);
        return false;
    }
    memcpy(buffer, hunk_cache[hunk].get() + offset, 2048);
    AdvanceHead(lba);
    return true;
}

bool CdRomChdImage::ReadRawSector2352(uint32_t lba, uint8_t* buffer) {
    const int index = FindTrackOfSector(lba, buffer, "ReadRawSector2352");
    if (index < 0) return false;
    const CdRomTrack& t = tracks[size_t(index)];
    // Only raw mode 1 tracks are copied directly, sync and header included; other types go to the
    // base class.
    if (t.type != CD_TRACK_MODE1_2352) return CdRomImage::ReadRawSector2352(lba, buffer);
    uint32_t hunk, offset;
    Locate(t, lba, hunk, offset);
    if (!LoadHunk(hunk)) return false;
    if (uint64_t(offset) + 2352 > hunk_bytes) return false;
    memcpy(buffer, hunk_cache[hunk].get() + offset, 2352);
    AdvanceHead(lba);
    return true;
}

// offset is in bytes within the sector, count in 16-bit values over both channels. A full sector
// is offset 0 with count 1176, which is exactly 2352 bytes.
bool CdRomChdImage::ReadSamples(uint32_t lba, uint32_t offset, int16_t* samples, uint32_t count) {
    int index = FindTrackForRead(lba, samples);
    if (index < 0) return false;
    // Past the sector's 2352 bytes lie the frame's subchannel bytes, not audio.
    if (uint64_t(offset) + uint64_t(count) * 2 > kCdRawSectorSize) {
        Log::Print("ERROR [%s:%d] ReadSamples failed - offset %u + size %u exceeds the sector", kModule, __LINE__,
                   offset, count * 2);
        return false;
    }
    uint32_t hunk, at;
    Locate(tracks[size_t(index)], lba, hunk, at);
    if (!LoadHunk(hunk)) return false;
    uint64_t start = uint64_t(at) + offset, size = uint64_t(count) * 2;
    if (start + size > hunk_bytes) {
        Log::Print("ERROR [%s:%d] ReadSamples failed - offset %u + size %u exceeds hunk size %u", kModule, __LINE__,
                   uint32_t(start), uint32_t(size), hunk_bytes);
        return false;
    }
    // CHD keeps CD audio big-endian; the machine takes little-endian samples.
    const uint8_t* from = hunk_cache[hunk].get() + start;
    // Building each value from its bytes works on a host of either byte order: 0x12 followed by
    // 0x34 gives 0x1234.
    for (uint32_t i = 0; i < count; ++i) samples[i] = int16_t(uint16_t(from[2 * i] << 8 | from[2 * i + 1]));
    current_lba = lba;
    return true;
}

// chd_precache pulls the compressed file into memory and leaves hunk_cache empty, so hunks are
// still decompressed on first use by LoadHunk.
bool CdRomChdImage::PreloadDisc() {
    if (!ready) {
        Log::Print("ERROR [%s:%d] PreloadDisc failed - Media not ready", kModule, __LINE__);
        return false;
    }
    if (hunk_cache.empty()) {
        Log::Print("ERROR [%s:%d] PreloadDisc failed - Hunk cache not initialized", kModule, __LINE__);
        return false;
    }
    Log::Print("Preloading CHD disc...");
    chd_error error = chd_precache(chd);
    if (error != CHDERR_NONE) {
        Log::Print("ERROR [%s:%d] PreloadDisc failed - chd_precache returned error %d, %s", kModule, __LINE__,
                   int(error), chd_error_string(error));
        return false;
    }
    return true;
}

// Loads just the hunk that holds lba, not the whole track. track_index counts from zero, while the
// bounds message prints it from one.
bool CdRomChdImage::PreloadTrack(int track_index, uint32_t lba) {
    if (track_index < 0 || size_t(track_index) >= tracks.size()) {
        Log::Print("ERROR [%s:%d] PreloadTrack failed - Invalid track number %d", kModule, __LINE__, track_index);
        return false;
    }
    const CdRomTrack& t = tracks[size_t(track_index)];
    if (lba < t.start_lba || lba > t.end_lba) {
        Log::Print("ERROR [%s:%d] PreloadTrack failed - LBA %u out of track %u bounds", kModule, __LINE__, lba,
                   uint32_t(track_index) + 1);
        return false;
    }
    // file_offset is a frame number, so this is the same sum Locate forms in 32 bits; checking it
    // in 64 bits first rules out a wrapped frame.
    if (uint64_t(lba - t.start_lba) + t.file_offset > 0xFFFFFFFFull) {
        Log::Print("ERROR [%s:%d] PreloadTrack failed - Track sector range overflow", kModule, __LINE__);
        return false;
    }
    uint32_t hunk, offset;
    Locate(t, lba, hunk, offset);
    if (!LoadHunk(hunk)) {
        Log::Print("ERROR [%s:%d] PreloadTrack failed - Unable to load hunk %u", kModule, __LINE__, hunk);
        return false;
    }
    return true;
}
