#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cdrom/cdrom_chd_image.h"
#include "cdrom/cdrom_cuebin_image.h"
#include "cdrom/cdrom_image.h"

class Stream;

enum CdImageProbe : int {
    CD_PROBE_UNKNOWN = 0,
    CD_PROBE_CUE = 1,
    CD_PROBE_ISO = 2,
    CD_PROBE_RAW_MODE1 = 3,
    CD_PROBE_RAW_MODE2 = 4,
};

// The machine's CD: owns one image object of each kind and points at the
// one holding the disc. Loads and Reset run while the machine is stopped.
class CdRomMedia {
public:
    CdRomMedia();
    ~CdRomMedia();

    bool Load(const char* path, bool preload);
    bool LoadCue(const char* path, bool preload);
    bool LoadIso(const char* path, bool preload);
    bool LoadRawCd(const char* path, bool mode2, bool preload);
    bool LoadFolder(const char* folder, const char* volume_id, bool preload);
    bool LoadPhysical(const char* device_id, bool preload);
    void Reset();

    static int ProbeImageType(const char* path);
    static bool LooksLikeCue(const uint8_t* bytes, size_t length);
    static bool HasIsoSignature(Stream* stream, int64_t offset);
    // The CUE/BIN image's file opener for a folder CD: an ISO 9660 view of
    // `folder_path` built in memory (`context` is the CdRomMedia).
    static Stream* OpenFolderIso(const char* name, char* path, size_t capacity, void* context);

    uint32_t GetCRC() const;
    uint32_t GetTrackType(int track) const;
    std::string GetFileName() const;
    bool ReadSector(uint32_t lba, uint8_t* buffer);
    bool ReadRawSector2352(uint32_t lba, uint8_t* buffer);
    int FindTrackIndex(uint32_t lba, bool include_pregap) const;
    bool HasDisc() const { return current != nullptr; }

    CdRomImage* current = nullptr;
    std::string folder_path;
    std::string volume_id;
    std::unique_ptr<CdRomCueBinImage> cue_bin_image;
    std::unique_ptr<CdRomChdImage> chd_image;
    // The disc in one of the host's drives.
    std::unique_ptr<CdRomImage> physical_image;

private:
    void SetFileOptions();
    void SetKeyOptions();
};
