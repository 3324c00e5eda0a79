/*
 * Serves the disc in a host drive as a track table and sector reads, with a cache of sector blocks
 * in between. A cooked read or a sample read tries the cache, then the whole block from the drive,
 * then the one sector with retries; if the machine's read still fails, `stopped` refuses further
 * reads until Reset. Successful reads of this kind queue the blocks that follow, and a reader
 * thread fetches them while the machine is not waiting for the drive. drive_mutex guards the
 * drive, cache_mutex the slots and request_mutex the queue.
 */
#include "cdrom/cdrom_physical_image.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "base/log.h"

namespace {

const char* const kModule = "cdrom_physical_image";

constexpr uint32_t kRawBlockBytes = CdRomPhysicalImage::kBlockSectors * 2352;

// Folds a block start into a slot index; the mask needs kSlots to be a power of two. Start 16384
// gives 1024 ^ 1 = 1025 before the mask. Different starts can share a slot, so lookups also
// compare start_lba.
uint32_t SlotOf(uint32_t start) { return ((start >> 4) ^ (start >> 14)) & (CdRomPhysicalImage::kSlots - 1); }

void Pause(uint32_t ms) {
    if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// The flag goes up before the lock is taken, so the reader thread, which tests it before each
// sector, gives up its block and the machine waits for about one drive command. Once the mutex is
// held the flag can drop, because the reader only tries the lock and backs off.
CdRomPhysicalImage::ForegroundLock::ForegroundLock(CdRomPhysicalImage& image) : image_(image) {
    image_.foreground_waiting = true;
    image_.drive_mutex.lock();
    image_.foreground_waiting = false;
}

CdRomPhysicalImage::ForegroundLock::~ForegroundLock() { image_.drive_mutex.unlock(); }

CdRomPhysicalImage::CdRomPhysicalImage(CdRomHostIo* io) : drive(io) {}

CdRomPhysicalImage::~CdRomPhysicalImage() { Reset(); }

void CdRomPhysicalImage::StopReader() {
    {
        // `running` changes under the queue mutex so that the reader cannot miss it between
        // testing its wait condition and going to sleep. The join comes after the mutex is
        // released, as the reader needs it to wake up and leave.
        std::lock_guard<std::mutex> lock(request_mutex);
        running = false;
    }
    request_ready.notify_all();
    if (reader.joinable()) reader.join();
}

// The thread is joined before anything else: it uses the drive, the track table and the cache, and
// a block it finished late would otherwise land in the cache after ClearCache.
void CdRomPhysicalImage::Reset() {
    StopReader();
    drive.Close();
    CdRomImage::Reset();
    stopped = false;
    foreground_waiting = false;
    last_lba = 0;
    current_track = -1;
    drive_reads = 0;
    CancelRequests();
    ClearCache();
}

void CdRomPhysicalImage::ClearCache() {
    std::lock_guard<std::mutex> lock(cache_mutex);
    for (CacheSlot& s : cache) {
        s.valid = false;
        s.start_lba = 0;
    }
}

void CdRomPhysicalImage::CancelRequests() {
    std::lock_guard<std::mutex> lock(request_mutex);
    request_head = request_tail = request_count = 0;
}

bool CdRomPhysicalImage::Open(const char* id, bool preload) {
    if (!id || !id[0]) {
        Log::Print("ERROR [%s:%d] Invalid physical CD-ROM device id", kModule, __LINE__);
        return false;
    }
    // Comes after the id test, so an empty id leaves a loaded disc in place.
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
    {
        std::lock_guard<std::mutex> lock(cache_mutex);
        if (cache.empty()) cache.resize(kSlots);
    }
    // ReadCrcSector refuses to read until `ready` is set, so this must come before ComputeCrc.
    ready = true;
    // The reader is not running yet: the CRC's reads queue nothing.
    ComputeCrc();
    if (stopped) {
        Log::Print("ERROR [%s:%d] Physical CD-ROM read failed while loading %s", kModule, __LINE__, id);
        Reset();
        return false;
    }
    bool speed = false;
    {
        ForegroundLock lock(*this);
        speed = drive.SetSpeed(704);
    }
    Log::Print("Physical CD-ROM drive speed request %u KB/s: %s", 704u, speed ? "ok" : "failed");
    if (!running) {
        // Set before the thread exists, because ReaderThread returns as soon as it sees `running`
        // false.
        running = true;
        try {
            reader = std::thread(&CdRomPhysicalImage::ReaderThread, this);
        } catch (const std::system_error& e) {
            // Without the reader every block is read when the machine needs it.
            running = false;
            Log::Print("ERROR [%s:%d] Unable to start the physical CD-ROM reader thread: %s", kModule, __LINE__,
                       e.what());
        }
    }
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
        // A track runs up to the sector before the next one, the last up to the lead-out: starts 0
        // and 1000 with lead-out 5000 give 0-999 and 1000-4999. A start that is not below the next
        // one is refused, since next - start would be zero or wrap around.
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
        // Keeps control bits 0, 1 and 3, the ones CdRomTrack::flags defines; bit 2 marks a data
        // track, which `type` already tells.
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
    // Blocks are counted from the track's own start, not from LBA 0, and the mask needs
    // kBlockSectors to be a power of two. In a long track, an LBA kBlockSectors + 1 past the start
    // gives the second block, start_lba + kBlockSectors. Near the end the block is pulled back to
    // finish on end_lba, so it may overlap the one before it. A short track yields its start,
    // which BlockFitsTrack then refuses.
    if (t.sector_count <= kBlockSectors || lba < t.start_lba) return t.start_lba;
    return std::min(t.start_lba + ((lba - t.start_lba) & ~(kBlockSectors - 1)), t.end_lba - (kBlockSectors - 1));
}

bool CdRomPhysicalImage::BlockFitsTrack(uint32_t start, const CdRomTrack& t) const {
    return t.sector_count > kBlockSectors && start >= t.start_lba && start + (kBlockSectors - 1) <= t.end_lba;
}

bool CdRomPhysicalImage::RawDataSectorIsGood(const uint8_t* raw) {
    static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    // Tests the 12 sync bytes and the mode byte behind the 3 address bytes, not the sector's
    // checksum. A mode 2 sector fails here.
    return memcmp(raw, kSync, 12) == 0 && raw[15] == 1;
}

// --- the cache ---

bool CdRomPhysicalImage::CopyFromCache(uint32_t start, bool cooked, uint32_t offset, uint8_t* out, uint32_t length) {
    if (offset + length > (cooked ? kBlockSectors * 2048 : kRawBlockBytes)) return false;
    std::lock_guard<std::mutex> lock(cache_mutex);
    if (cache.empty()) return false;
    const CacheSlot& slot = cache[SlotOf(start)];
    // Cooked and raw copies of one block map to the same slot, so the form has to match as well as
    // the start.
    if (!slot.valid || slot.start_lba != start || slot.cooked != cooked) return false;
    memcpy(out, slot.data.get() + offset, length);
    return true;
}

void CdRomPhysicalImage::StoreInCache(uint32_t start, bool cooked, const uint8_t* data) {
    std::lock_guard<std::mutex> lock(cache_mutex);
    if (cache.empty()) return;
    CacheSlot& slot = cache[SlotOf(start)];
    // The buffer has the raw size whichever form comes first, so the slot can later take the
    // other. If the allocation fails the block is just not cached; the caller still has its data.
    if (!slot.data) slot.data.reset(new (std::nothrow) uint8_t[kRawBlockBytes]);
    if (!slot.data) return;
    memcpy(slot.data.get(), data, cooked ? kBlockSectors * 2048 : kRawBlockBytes);
    slot.valid = true;
    slot.cooked = cooked;
    slot.start_lba = start;
}

bool CdRomPhysicalImage::CacheHolds(uint32_t start, bool cooked) {
    std::lock_guard<std::mutex> lock(cache_mutex);
    if (cache.empty()) return false;
    const CacheSlot& slot = cache[SlotOf(start)];
    return slot.valid && slot.start_lba == start && slot.cooked == cooked;
}

// --- the machine's reads ---

bool CdRomPhysicalImage::ReadDirect(uint32_t lba, bool cooked, uint8_t* out) {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const bool log = attempt == kAttempts;
        bool ok = false;
        {
            ForegroundLock lock(*this);
            ++drive_reads;
            ok = cooked ? drive.Read10(lba, out, log) : drive.ReadCd(lba, 1, out, IsAudioLba(lba), log);
        }
        // A raw data sector must also carry the sync bytes and mode 1, or it counts as a failed
        // attempt; cooked and audio sectors have no header to test.
        if (ok && (cooked || IsAudioLba(lba) || RawDataSectorIsGood(out))) return true;
        if (attempt < kAttempts) Pause(retry_delay_ms);
    }
    return false;
}

bool CdRomPhysicalImage::ReadCookedBlock(uint32_t start, uint32_t count, uint8_t* out) {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Cleared for each attempt, so sectors past `count` stay zero and nothing of a failed
        // attempt is left over.
        memset(out, 0, kBlockSectors * 2048);
        bool ok = true;
        {
            ForegroundLock lock(*this);
            for (uint32_t i = 0; i < count && ok; ++i) {
                ++drive_reads;
                ok = drive.Read10(start + i, out + size_t(i) * 2048, false);
            }
        }
        if (ok) return true;
        if (attempt < kAttempts) Pause(retry_delay_ms);
    }
    return false;
}

bool CdRomPhysicalImage::ReadRawBlock(uint32_t start, uint32_t count, uint8_t* out) {
    bool same = true;
    const bool first_audio = IsAudioLba(start);
    // ReadCd takes one audio flag per call, so a block goes out as a single command only when all
    // its sectors are of one type; a mixed block is read sector by sector.
    for (uint32_t i = 1; i < count && same; ++i) same = IsAudioLba(start + i) == first_audio;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        bool ok = true;
        {
            ForegroundLock lock(*this);
            if (same) {
                ++drive_reads;
                ok = drive.ReadCd(start, count, out, first_audio, false);
            } else {
                for (uint32_t i = 0; i < count && ok; ++i) {
                    ++drive_reads;
                    ok = drive.ReadCd(start + i, 1, out + size_t(i) * 2352, IsAudioLba(start + i), false);
                }
            }
        }
        for (uint32_t i = 0; i < count && ok; ++i)
            if (!IsAudioLba(start + i)) ok = RawDataSectorIsGood(out + size_t(i) * 2352);
        if (ok) return true;
        if (attempt < kAttempts) Pause(retry_delay_ms);
    }
    return false;
}

bool CdRomPhysicalImage::ReadCooked(uint32_t lba, uint8_t* buffer) {
    if (!buffer || lba >= sector_count) return false;
    const int index = FindTrackIndex(lba, false);
    if (index < 0 || tracks[size_t(index)].type == CD_TRACK_AUDIO) return false;
    const CdRomTrack& t = tracks[size_t(index)];
    const uint32_t start = AlignReadAhead(lba, t);
    bool done = false;
    if (BlockFitsTrack(start, t)) {
        done = CopyFromCache(start, true, (lba - start) * 2048, buffer, 2048);
        if (!done) {
            std::vector<uint8_t> block(kBlockSectors * 2048);
            const uint32_t count = std::min(kBlockSectors, sector_count - start);
            if (ReadCookedBlock(start, count, block.data())) {
                StoreInCache(start, true, block.data());
                memcpy(buffer, block.data() + size_t(lba - start) * 2048, 2048);
                done = true;
            }
        }
    }
    // Reached for short tracks and after a failed block read, so a bad sector elsewhere in the
    // block does not spoil this one. The failure is only returned: ReadSector calls StopOnFailure
    // for it, ReadCrcSector does not.
    if (!done && !ReadDirect(lba, true, buffer)) return false;
    RequestReadAhead(start + kBlockSectors, index, t.type == CD_TRACK_AUDIO ? 1 : 16);
    return true;
}

bool CdRomPhysicalImage::ReadRaw(uint32_t lba, uint32_t offset, uint8_t* buffer, uint32_t length) {
    if (stopped || !buffer || offset >= 2352 || length > 2352 || offset + length > 2352) return false;
    if (lba >= sector_count) {
        Log::Print("ERROR [%s:%d] Physical CD-ROM raw read out of bounds - LBA %u, max %u", kModule, __LINE__, lba,
                   sector_count - 1);
        return false;
    }
    const int index = FindTrackIndex(lba, false);
    if (index < 0) return false;
    const CdRomTrack& t = tracks[size_t(index)];
    const uint32_t start = AlignReadAhead(lba, t);
    bool done = false;
    if (BlockFitsTrack(start, t)) {
        done = CopyFromCache(start, false, (lba - start) * 2352 + offset, buffer, length);
        if (!done) {
            std::vector<uint8_t> block(kRawBlockBytes);
            if (ReadRawBlock(start, std::min(kBlockSectors, sector_count - start), block.data())) {
                StoreInCache(start, false, block.data());
                memcpy(buffer, block.data() + size_t(lba - start) * 2352 + offset, length);
                done = true;
            }
        }
    }
    if (!done) {
        uint8_t sector[2352];
        if (!ReadDirect(lba, false, sector)) {
            Log::Print("ERROR [%s:%d] Physical CD-ROM sector read failed after retries at LBA %u", kModule, __LINE__,
                       lba);
            StopOnFailure();
            return false;
        }
        memcpy(buffer, sector + offset, length);
    }
    last_lba = lba;
    RequestReadAhead(start + kBlockSectors, index, t.type == CD_TRACK_AUDIO ? 1 : 16);
    return true;
}

int CdRomPhysicalImage::SwapTrack(uint32_t lba) {
    const int index = FindTrackIndex(lba, false);
    if (index < 0) return -1;
    // The first read after Reset finds -1 and keeps the queue. A change of track empties it, so
    // the reader does not spend drive time on blocks of the track just left.
    const int32_t old = current_track.exchange(index);
    if (old != -1 && old != index) CancelRequests();
    return index;
}

void CdRomPhysicalImage::StopOnFailure() {
    // The exchange makes the message appear once even if several reads fail. The thread is only
    // told to end here; StopReader joins it at the next Reset.
    if (!stopped.exchange(true))
        Log::Print("ERROR [%s:%d] Physical CD-ROM media read failed, stopping physical CD-ROM emulation", kModule,
                   __LINE__);
    {
        std::lock_guard<std::mutex> lock(request_mutex);
        running = false;
        request_head = request_tail = request_count = 0;
    }
    request_ready.notify_all();
}

bool CdRomPhysicalImage::ReadSector(uint32_t lba, uint8_t* buffer) {
    if (!ready || stopped || !buffer) return false;
    const int index = SwapTrack(lba);
    if (index < 0) return false;
    if (tracks[size_t(index)].type == CD_TRACK_AUDIO) {
        Log::Print("ERROR [%s:%d] ReadSector failed - LBA %u belongs to an audio track", kModule, __LINE__, lba);
        return false;
    }
    if (!ReadCooked(lba, buffer)) {
        Log::Print("ERROR [%s:%d] Physical CD-ROM data sector read failed after retries at LBA %u", kModule, __LINE__,
                   lba);
        StopOnFailure();
        return false;
    }
    last_lba = lba;
    AdvanceHead(lba);
    return true;
}

bool CdRomPhysicalImage::ReadRawSector2352(uint32_t lba, uint8_t* buffer) {
    if (!ready || stopped || !buffer) return false;
    const int index = SwapTrack(lba);
    if (index < 0) return false;
    if (tracks[size_t(index)].type == CD_TRACK_AUDIO) {
        Log::Print("ERROR [%s:%d] ReadRawSector2352 failed - LBA %u belongs to an audio track", kModule, __LINE__, lba);
        return false;
    }
    // Goes straight to the drive: no cache lookup, no stored block and no read-ahead.
    if (!ReadDirect(lba, false, buffer)) {
        Log::Print("ERROR [%s:%d] Physical CD-ROM raw sector read failed after retries at LBA %u", kModule, __LINE__,
                   lba);
        StopOnFailure();
        return false;
    }
    last_lba = lba;
    AdvanceHead(lba);
    return true;
}

bool CdRomPhysicalImage::ReadSamples(uint32_t lba, uint32_t offset, int16_t* samples, uint32_t count) {
    // The limit on count is tested first so that count * 2 cannot wrap. With offset 2000, 176
    // samples end exactly at 2352 and pass, while 177 are refused.
    if (!ready || stopped || !samples || offset >= 2352 || count > 1176 || count * 2 + offset > 2352) return false;
    const int index = SwapTrack(lba);
    if (index < 0 || tracks[size_t(index)].type != CD_TRACK_AUDIO) return false;
    if (!ReadRaw(lba, offset, reinterpret_cast<uint8_t*>(samples), count * 2)) return false;
    current_lba = lba < sector_count ? lba : sector_count - 1;
    return true;
}

bool CdRomPhysicalImage::PreloadDisc() {
    if (!ready || stopped) return false;
    // Reads nothing itself: pending requests are dropped and blocks arrive as later reads ask for
    // them.
    CancelRequests();
    return true;
}

bool CdRomPhysicalImage::PreloadTrack(int track_index, uint32_t lba) {
    if (!ready || stopped) return false;
    if (track_index < 0 || size_t(track_index) >= tracks.size()) {
        Log::Print("ERROR [%s:%d] PreloadTrack failed - Track number %d out of bounds (max: %d)", kModule, __LINE__,
                   track_index, int(tracks.size()) - 1);
        return false;
    }
    // Older requests go first, so the reader turns to this track at once. Up to 30 audio or 16
    // data blocks are then asked for, fewer if the track ends or the queue fills.
    CancelRequests();
    RequestReadAhead(lba, track_index, tracks[size_t(track_index)].type == CD_TRACK_AUDIO ? 30 : 16);
    return true;
}

bool CdRomPhysicalImage::ReadCrcSector(uint32_t lba, uint8_t* buffer) {
    // Takes the cooked path, so CRC reads fill the cache too but leave last_lba and current_lba
    // alone.
    if (ready && !stopped && ReadCooked(lba, buffer)) return true;
    Log::Print("ERROR [%s:%d] Physical CD-ROM CRC read failed at LBA %u", kModule, __LINE__, lba);
    return false;
}

// --- read-ahead ---

void CdRomPhysicalImage::RequestReadAhead(uint32_t lba, int track_index, uint32_t blocks) {
    if (stopped || blocks == 0 || track_index < 0 || size_t(track_index) >= tracks.size()) return;
    const CdRomTrack& t = tracks[size_t(track_index)];
    if (t.sector_count <= kBlockSectors) return;
    const bool cooked = t.type != CD_TRACK_AUDIO;
    uint32_t start = AlignReadAhead(lba, t);
    bool queued = false;
    for (uint32_t b = 0; b < blocks; ++b, start += kBlockSectors) {
        if (start >= sector_count || !BlockFitsTrack(start, t)) break;
        if (!running) break;
        // A cached block is skipped but still counts towards `blocks`, which limits how far ahead
        // the queue reaches.
        if (CacheHolds(start, cooked)) continue;
        std::lock_guard<std::mutex> lock(request_mutex);
        // Requests are hints: what does not fit is dropped and read when the machine gets there.
        if (request_count >= kQueueLength) break;
        bool already = false;
        for (uint32_t i = 0, at = request_head; i < request_count && !already; ++i, at = (at + 1) % kQueueLength)
            already = requests[at] == start;
        if (already) continue;
        requests[request_tail] = start;
        request_tail = (request_tail + 1) % kQueueLength;
        ++request_count;
        queued = true;
    }
    if (queued) request_ready.notify_one();
}

bool CdRomPhysicalImage::ReaderReadBlock(uint32_t start, uint8_t* out, bool& audio) {
    audio = IsAudioLba(start);
    const uint32_t count = std::min(kBlockSectors, sector_count - start);
    for (uint32_t i = 0; i < count; ++i) {
        // The machine's own reads go first: give the block up while it waits.
        if (foreground_waiting || stopped || !running) return false;
        // The lock is taken per sector and never waited for. The flag is tested again behind it,
        // since the machine may have begun to wait after the first test. A block given up here is
        // not put back in the queue, and its partial data is discarded.
        std::unique_lock<std::mutex> lock(drive_mutex, std::try_to_lock);
        if (!lock.owns_lock() || foreground_waiting) return false;
        const uint32_t lba = start + i;
        bool ok;
        ++drive_reads;
        if (audio) {
            uint8_t* raw = out + size_t(i) * 2352;
            const bool sector_audio = IsAudioLba(lba);
            ok = drive.ReadCd(lba, 1, raw, sector_audio, false) && (sector_audio || RawDataSectorIsGood(raw));
        } else {
            ok = drive.Read10(lba, out + size_t(i) * 2048, false);
        }
        if (!ok) return false;
    }
    return true;
}

// Reads the machine's last sector again to give an idle drive something to do; data and result are
// ignored. If the lock is taken the drive is busy anyway, so the call just returns.
void CdRomPhysicalImage::ReaderKeepAwake() {
    const uint32_t lba = last_lba;
    if (lba >= sector_count || foreground_waiting) return;
    std::unique_lock<std::mutex> lock(drive_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    uint8_t sector[2352];
    ++drive_reads;
    if (IsAudioLba(lba))
        drive.ReadCd(lba, 1, sector, true, false);
    else
        drive.Read10(lba, sector, false);
}

void CdRomPhysicalImage::ReaderThread() {
    std::vector<uint8_t> block(kRawBlockBytes);
    last_drive_use = std::chrono::steady_clock::now();
    while (!stopped) {
        uint32_t start = 0;
        {
            std::unique_lock<std::mutex> lock(request_mutex);
            // The 250 ms limit wakes the thread without a request so that it can check the idle
            // time below.
            if (request_count == 0)
                request_ready.wait_for(lock, std::chrono::milliseconds(250),
                                       [this] { return request_count > 0 || !running || stopped; });
            if (!running || stopped) return;
            if (request_count > 0) {
                start = requests[request_head];
                request_head = (request_head + 1) % kQueueLength;
                --request_count;
            } else {
                // Marks a wake-up without a request, as 0 is a valid block start.
                start = UINT32_MAX;
            }
        }
        if (start == UINT32_MAX) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_drive_use > std::chrono::seconds(keep_awake_seconds)) {
                ReaderKeepAwake();
                last_drive_use = now;
            }
            continue;
        }
        bool audio = false;
        // The read runs without request_mutex, so the machine can queue more blocks meanwhile. A
        // failed or abandoned block is dropped, not retried.
        if (start >= sector_count || !ReaderReadBlock(start, block.data(), audio)) continue;
        StoreInCache(start, !audio, block.data());
        last_drive_use = std::chrono::steady_clock::now();
    }
}
