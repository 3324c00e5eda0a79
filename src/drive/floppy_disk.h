// One floppy disk, held in memory as a normalised D77 image whatever file it
// came from (D77/D88, raw sector images, HxC MFM bit-cell streams), and the
// stateless functions that recognise, convert and create such images.
//
// Every function here treats its input bytes as untrusted: offsets, counts
// and sizes read from a file are checked against the buffer before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct StateStream;

constexpr uint32_t FLOPPY_MAX_IMAGE = 8388608;  // 8 MiB
constexpr uint32_t FLOPPY_D77_HEADER = 0x2B0;   // 688
constexpr int FLOPPY_TRACKS = 164;
constexpr int FLOPPY_MAX_SECTORS = 64;
constexpr uint32_t FLOPPY_MAX_OVERRIDES = 4096;

struct FloppyOverride {
    uint32_t offset;
    uint8_t value;
};

struct FloppySectorEntry {
    uint32_t offset;  // of the 16-byte sector header
    uint8_t c, h, r, n;
    uint16_t size;
    uint8_t fm;
    uint8_t deleted;
    uint8_t status;
};

struct RawFloppyGeometryInfo {
    uint32_t size;
    uint32_t cylinders;
    uint32_t heads;
    uint32_t sectors;
    uint32_t n;
    uint8_t media_type;
};

class FloppyDisk {
public:
    uint8_t present = 0;
    uint8_t write_protected = 0;
    uint8_t dirty = 0;
    uint8_t density = 0;  // 0 2D, 1 2DD, 2 2HD, 3 ED
    uint16_t rpm = 300;
    uint32_t image_crc = 0;
    uint32_t image_size = 0;
    uint32_t data_crc = 0;
    std::vector<uint8_t> image;
    uint32_t write_count = 0;
    std::vector<FloppyOverride> overrides;  // sorted by offset
    uint32_t override_count = 0;

    bool Insert(const uint8_t* bytes, size_t length, bool write_protect, uint32_t crc, uint32_t data_crc_in,
                const uint8_t* source_bytes, size_t source_length);
    void Eject();
    int GetTrackSectors(int track, FloppySectorEntry* out) const;
    bool ReplaceTrack(int track, const uint8_t* bytes, size_t length, uint16_t drive_rpm);

    // Image byte as the controller reads it (an override wins); 0xFF outside.
    uint8_t ReadByte(uint32_t offset) const;
    // Writes a byte in place (dropping any override); false outside the image.
    bool WriteByte(uint32_t offset, uint8_t value);

    // Disk block of the save state: an "included" byte, then the disk when it
    // is non-zero. Loading refuses sizes beyond the limits (the stream is
    // failed) and empties a disk whose image is not a normalised D77.
    void SerializeState(StateStream& s, bool include_image);

    static std::vector<uint8_t> MakeBlank(int kind, bool formatted);

private:
    void ComputeDensity();
};

bool IsFloppyImageName(const char* path);
bool IsRawFloppyImageName(const char* path);
bool IsD77Image(const uint8_t* bytes, size_t length);
bool IsNormalizedD77(const uint8_t* bytes, size_t length);
bool IsHxcMfmImage(const uint8_t* bytes, size_t length);
int FloppyImageCount(const uint8_t* bytes, size_t length);
bool FloppyImageLocate(const uint8_t* bytes, size_t length, int n, size_t* offset, size_t* size);
bool FloppyImageIsBootable(const uint8_t* bytes, size_t length, int n);
std::vector<uint8_t> ConvertToD77(const uint8_t* bytes, size_t length);
bool RawFloppyGeometry(const uint8_t* bytes, size_t length, RawFloppyGeometryInfo* out);
// RawFloppyGeometry's answer from the first `head_length` bytes of an image
// of `length` bytes: 1 or 0 when they decide, -1 when only the whole image
// can (the 0xE5 padding rule). A ZIP member is tested so without inflating it.
int RawFloppyGeometryFromHead(const uint8_t* head, size_t head_length, size_t length);
bool D77UniformGeometry(const uint8_t* image, size_t size, uint32_t* cylinders, uint32_t* heads, uint32_t* sectors,
                        uint32_t* n);
uint32_t D77RawImageSize(const uint8_t* image, size_t size);
bool D77ToRawImage(const uint8_t* image, size_t size, std::vector<uint8_t>* out, uint32_t expected_size);
uint32_t D77TableEnd(const uint8_t* image, size_t size);
// Offset of track t's first sector header; 0 for none, -1 for an invalid track.
int64_t D77FindTrack(const uint8_t* image, size_t size, uint32_t table_end, int t, uint32_t* length);
std::vector<uint8_t> NormalizeD77(const uint8_t* image, size_t size, int replaced_track, const uint8_t* bytes,
                                  size_t length);
std::vector<uint8_t> RawToD77(const uint8_t* bytes, size_t length);
std::vector<uint8_t> HxcMfmToD77(const uint8_t* bytes, size_t length, std::vector<FloppyOverride>* overrides);
uint32_t DecodeMfmTrack(const uint8_t* cells, size_t n, uint8_t* out, size_t room,
                        std::vector<FloppyOverride>* overrides, uint32_t out_base);
std::vector<FloppyOverride> BuildOverrideMap(const uint8_t* source, size_t source_length,
                                             const std::vector<uint8_t>& image);
uint16_t Crc16Ccitt(const uint8_t* data, size_t length, uint16_t crc = 0xFFFF);
