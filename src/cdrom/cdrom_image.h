#pragma once

#include <cstdint>
#include <vector>

// One track of a CD image on the disc's LBA axis. LBA 0 is the first
// sector of the program area (MSF 00:02:00).
struct CdRomTrack {
    uint32_t type = 0;         // CdRomTrackType
    uint32_t sector_size = 0;  // bytes per stored sector
    uint32_t sector_count = 0;
    uint32_t start_lba = 0;  // INDEX 01
    uint32_t end_lba = 0;    // inclusive
    bool has_pregap = false;
    uint32_t pregap_start_lba = 0;
    bool pregap_in_image = false;
    uint64_t file_offset = 0;  // where start_lba is stored
    uint8_t flags = 0;         // bit 0 pre-emphasis, bit 1 copy permitted, bit 3 four channels
};

enum CdRomTrackType : uint32_t {
    CD_TRACK_AUDIO = 0,
    CD_TRACK_MODE1_2048 = 1,
    CD_TRACK_MODE1_2352 = 2,
    CD_TRACK_MODE2_2352 = 3,
    CD_TRACK_MODE2_2336 = 4,
    CD_TRACK_TYPE_COUNT = 5,
};

constexpr uint32_t kCdRawSectorSize = 2352;
constexpr uint32_t kCdDataSectorSize = 2048;
constexpr uint32_t kCdSamplesPerSector = 1176;  // 588 stereo pairs
constexpr uint32_t kCdPathCapacity = 512;       // longest path 511 characters

const char* CdTrackTypeName(uint32_t type);
uint32_t CdTrackSectorSize(uint32_t type);
uint32_t CdTrackUserDataOffset(uint32_t type);

// Minute, second and frame of an LBA's absolute frame address (LBA + 150).
void CdLbaToMsf(uint32_t lba, uint8_t& minute, uint8_t& second, uint8_t& frame);

// A CD image: the track table on one LBA axis and the reads everything else
// goes through. The CUE/BIN image (which also serves ISO and raw images) and
// the physical drive image implement it.
class CdRomImage {
public:
    virtual ~CdRomImage() = default;
    virtual void Close() {}
    virtual void Reset();
    virtual bool Load(const char* path, bool preload) = 0;
    // The 2048 user bytes of a sector inside a track proper.
    virtual bool ReadSector(uint32_t lba, uint8_t* buffer) = 0;
    // A whole data sector; false for audio sectors.
    virtual bool ReadRawSector2352(uint32_t lba, uint8_t* buffer);
    // `count` samples of an audio sector from byte `offset` inside it.
    virtual bool ReadSamples(uint32_t lba, uint32_t offset, int16_t* samples, uint32_t count) = 0;
    virtual bool PreloadDisc() = 0;
    virtual bool PreloadTrack(int track_index, uint32_t lba) = 0;
    virtual bool ReadCrcSector(uint32_t lba, uint8_t* buffer);
    // The disc stopped answering for good (a host drive whose reads keep
    // failing); the front takes it out of the machine.
    virtual bool MediaFailed() const { return false; }

    int GetTrackNumber(uint32_t lba) const;
    int FindTrackIndex(uint32_t lba, bool include_pregap) const;
    bool IsAudioTrackLba(uint32_t lba, bool include_pregap) const;
    bool IsAudioLba(uint32_t lba) const;
    int FindTrackForRead(uint32_t lba, const void* buffer) const;
    // The track (pregap left out) of a sector that `what` ("ReadSector",
    // "ReadRawSector2352") is asked for; -1, logged, when the media is not
    // ready, the buffer is missing or no track holds the sector.
    int FindTrackOfSector(uint32_t lba, const void* buffer, const char* what) const;
    bool UpdateLeadOut();
    // False (and nothing stored) for a path of 512 characters or more: a
    // cut path would name another file.
    bool SetFilePath(const char* path);
    void ComputeCrc();
    static void BuildSectorHeader(uint32_t lba, uint8_t mode, uint8_t* buffer);

    std::vector<CdRomTrack> tracks;
    uint8_t lead_out_msf[3] = {0, 0, 0};
    uint32_t sector_count = 0;
    bool ready = false;
    char file_path[kCdPathCapacity] = {};
    char file_folder[kCdPathCapacity] = {};
    char file_name[kCdPathCapacity] = {};
    char file_extension[kCdPathCapacity] = {};
    uint32_t current_lba = 0;
    uint32_t crc = 0;

protected:
    // current_lba after a data read of `lba`.
    void AdvanceHead(uint32_t lba);
};
