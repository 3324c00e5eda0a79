#include "cdrom/cdrom_physical_image.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/log.h"

namespace {

const char* const kModule = "cdrom_physical_image";

uint32_t SlotOf(uint32_t start) { return ((start >> 4) ^ (start >> 14)) & (CdRomPhysicalImage::kSlots - 1); }

}  // namespace

CdRomPhysicalImage::CdRomPhysicalImage(CdRomHostIo* io) : drive(io) {}

CdRomPhysicalImage::~CdRomPhysicalImage() { Reset(); }

void CdRomPhysicalImage::Reset() {
    drive.Close();
    CdRomImage::Reset();
    stopped = false;
    drive_reads = 0;
    ClearCache();
}

void CdRomPhysicalImage::ClearCache() {
    for (CacheSlot& s : cache) {
        s.valid = false;
        s.start_lba = 0;
    }
}

bool CdRomPhysicalImage::Open(const char* id, bool preload) {
    if (!id || !id[0]) {
        Log::Print("ERROR [%s:%d] Invalid physical CD-ROM device id", kModule, __LINE__);
        return false;
    }
    Reset();
    Log::Print("Loading physical CD-ROM device %s", id);
    if (!drive.Open(id)) {
        Log::Print("ERROR [%s:%d] Failed to open physical CD-ROM device %s", kModule, __LINE__, id);
        return false;
    }
    std::string path = std::string("physicalcd://") + drive.name;
    SetFilePath(path.c_str());
    file_folder[0] = 0;
    snprintf(file_name, sizeof file_name, "%s", drive.name);
    snprintf(file_extension, sizeof file_extension, "physicalcd");
    if (!BuildTrackTable()) {
        Log::Print("ERROR [%s:%d] Failed to read physical CD-ROM TOC from %s", kModule, __LINE__, id);
        Reset();
        return false;
    }
    if (cache.empty()) cache.resize(kSlots);
    ready = true;
    ComputeCrc();
    if (stopped) {
        Log::Print("ERROR [%s:%d] Physical CD-ROM read failed while loading %s", kModule, __LINE__, id);
        Reset();
        return false;
    }
    bool speed = drive.SetSpeed(704);
    Log::Print("Physical CD-ROM drive speed request %u KB/s: %s", 704u, speed ? "ok" : "failed");
    if (preload) PreloadDisc();
    Log::Print("Physical CD-ROM loaded from %s", id);
    return true;
}

bool CdRomPhysicalImage::BuildTrackTable() {
    std::vector<TocEntry> toc;
    uint32_t lead_out = 0;
    if (!drive.ReadTOC(toc, lead_out)) return false;
    if (toc.empty()) {
        Log::Print("ERROR [%s:%d] Physical CD-ROM TOC has no tracks", kModule, __LINE__);
        return false;
    }
    tracks.clear();
    for (size_t i = 0; i < toc.size(); ++i) {
        const uint32_t start = toc[i].start_lba;
        const uint32_t next = i + 1 < toc.size() ? toc[i + 1].start_lba : lead_out;
        if (start >= next) {
            Log::Print("ERROR [%s:%d] Invalid physical CD-ROM TOC track %u: start %u, next %u", kModule, __LINE__,
                       unsigned(toc[i].track_number), start, next);
            tracks.clear();
            return false;
        }
        CdRomTrack t;
        t.type = toc[i].is_data ? CD_TRACK_MODE1_2352 : CD_TRACK_AUDIO;
        t.sector_size = 2352;
        t.start_lba = start;
        t.end_lba = next - 1;
        t.sector_count = next - start;
        t.file_offset = uint64_t(start) * 2352;
        t.flags = toc[i].control & 0x0B;
        tracks.push_back(t);
    }
    if (!UpdateLeadOut()) return false;
    for (size_t i = 0; i < tracks.size(); ++i)
        Log::Print("Physical track %2u (%s): Start LBA: %6u, End LBA: %6u, Sectors: %6u", unsigned(i + 1),
                   CdTrackTypeName(tracks[i].type), tracks[i].start_lba, tracks[i].end_lba, tracks[i].sector_count);
    return true;
}

uint32_t CdRomPhysicalImage::AlignReadAhead(uint32_t lba, const CdRomTrack& t) const {
    if (t.sector_count <= kBlockSectors || lba < t.start_lba) return t.start_lba;
    return std::min(t.start_lba + ((lba - t.start_lba) & ~(kBlockSectors - 1)), t.end_lba - (kBlockSectors - 1));
}

bool CdRomPhysicalImage::RawDataSectorIsGood(const uint8_t* raw) {
    static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    return memcmp(raw, kSync, 12) == 0 && raw[15] == 1;
}

bool CdRomPhysicalImage::ReadDirect(uint32_t lba, bool cooked, uint8_t* out) {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const bool log = attempt == kAttempts;
        ++drive_reads;
        bool ok = cooked ? drive.Read10(lba, out, log) : drive.ReadCd(lba, 1, out, IsAudioLba(lba), log);
        if (ok && (cooked || IsAudioLba(lba) || RawDataSectorIsGood(out))) return true;
        if (attempt < kAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(retry_delay_ms));
    }
    return false;
}

bool CdRomPhysicalImage::ReadBlock(uint32_t start, const CdRomTrack& track, bool cooked, uint8_t* out) {
    const uint32_t count = std::min(kBlockSectors, track.end_lba + 1 - start);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        bool ok = true;
        if (cooked) {
            for (uint32_t i = 0; i < count && ok; ++i) {
                ++drive_reads;
                ok = drive.Read10(start + i, out + size_t(i) * 2048, false);
            }
        } else {
            ++drive_reads;
            ok = drive.ReadCd(start, count, out, track.type == CD_TRACK_AUDIO, false);
            for (uint32_t i = 0; i < count && ok && track.type != CD_TRACK_AUDIO; ++i)
                ok = RawDataSectorIsGood(out + size_t(i) * 2352);
        }
        if (ok) return true;
        if (attempt < kAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(retry_delay_ms));
    }
    return false;
}

bool CdRomPhysicalImage::Fetch(uint32_t lba, bool cooked, uint8_t* sector) {
    const int index = FindTrackIndex(lba, false);
    if (index < 0) return false;
    const CdRomTrack& t = tracks[size_t(index)];
    const uint32_t size = cooked ? 2048 : 2352;
    const uint32_t start = AlignReadAhead(lba, t);
    // Blocks lie wholly inside their track; shorter tracks go sector by sector.
    if (t.sector_count > kBlockSectors && !cache.empty()) {
        CacheSlot& slot = cache[SlotOf(start)];
        if (!(slot.valid && slot.start_lba == start && slot.cooked == cooked)) {
            if (!slot.data) slot.data.reset(new uint8_t[kBlockSectors * 2352]);
            slot.valid = false;
            if (ReadBlock(start, t, cooked, slot.data.get())) {
                slot.valid = true;
                slot.cooked = cooked;
                slot.start_lba = start;
            }
        }
        if (slot.valid) {
            memcpy(sector, slot.data.get() + size_t(lba - start) * size, size);
            return true;
        }
    }
    return ReadDirect(lba, cooked, sector);
}

void CdRomPhysicalImage::StopOnFailure() {
    if (!stopped)
        Log::Print("ERROR [%s:%d] Physical CD-ROM media read failed, stopping physical CD-ROM emulation", kModule,
                   __LINE__);
    stopped = true;
}

bool CdRomPhysicalImage::ReadSector(uint32_t lba, uint8_t* buffer) {
    if (!ready || stopped || !buffer) return false;
    const int index = FindTrackIndex(lba, false);
    if (index < 0) return false;
    if (tracks[size_t(index)].type == CD_TRACK_AUDIO) {
        Log::Print("ERROR [%s:%d] ReadSector failed - LBA %u belongs to an audio track", kModule, __LINE__, lba);
        return false;
    }
    if (!Fetch(lba, true, buffer)) {
        Log::Print("ERROR [%s:%d] Physical CD-ROM data sector read failed after retries at LBA %u", kModule, __LINE__,
                   lba);
        StopOnFailure();
        return false;
    }
    AdvanceHead(lba);
    return true;
}

bool CdRomPhysicalImage::ReadRawSector2352(uint32_t lba, uint8_t* buffer) {
    if (!ready || stopped || !buffer) return false;
    const int index = FindTrackIndex(lba, false);
    if (index < 0) return false;
    if (tracks[size_t(index)].type == CD_TRACK_AUDIO) {
        Log::Print("ERROR [%s:%d] ReadRawSector2352 failed - LBA %u belongs to an audio track", kModule, __LINE__, lba);
        return false;
    }
    if (!ReadDirect(lba, false, buffer)) {
        Log::Print("ERROR [%s:%d] Physical CD-ROM raw sector read failed after retries at LBA %u", kModule, __LINE__,
                   lba);
        StopOnFailure();
        return false;
    }
    AdvanceHead(lba);
    return true;
}

bool CdRomPhysicalImage::ReadSamples(uint32_t lba, uint32_t offset, int16_t* samples, uint32_t count) {
    if (!ready || stopped || !samples || offset >= 2352 || count > 1176 || count * 2 + offset > 2352) return false;
    const int index = FindTrackIndex(lba, false);
    if (index < 0 || tracks[size_t(index)].type != CD_TRACK_AUDIO) return false;
    uint8_t raw[2352];
    if (!Fetch(lba, false, raw)) {
        Log::Print("ERROR [%s:%d] Physical CD-ROM sector read failed after retries at LBA %u", kModule, __LINE__, lba);
        StopOnFailure();
        return false;
    }
    memcpy(samples, raw + offset, size_t(count) * 2);
    current_lba = lba < sector_count ? lba : sector_count - 1;
    return true;
}

bool CdRomPhysicalImage::PreloadTrack(int track_index, uint32_t) {
    if (track_index < 0 || size_t(track_index) >= tracks.size()) {
        Log::Print("ERROR [%s:%d] PreloadTrack failed - Track number %d out of bounds (max: %d)", kModule, __LINE__,
                   track_index, int(tracks.size()) - 1);
        return false;
    }
    return ready && !stopped;
}

bool CdRomPhysicalImage::ReadCrcSector(uint32_t lba, uint8_t* buffer) {
    if (ready && !stopped && Fetch(lba, true, buffer)) return true;
    Log::Print("ERROR [%s:%d] Physical CD-ROM CRC read failed at LBA %u", kModule, __LINE__, lba);
    return false;
}
