#pragma once

// The host's CD-ROM drives (Linux): the drive list from /sys/class/block,
// the table of contents through the CD-ROM ioctls, sectors through SCSI
// READ CD and READ(10) over SG_IO, speed, tray lock and eject. Every host
// call goes through a CdRomHostIo, so tests can put a scripted drive behind.

#include <cstdint>
#include <string>
#include <vector>

struct CdRomDriveInfo {
    char device_id[256] = {};     // "sr0"
    char display_name[256] = {};  // "LABEL (sr0)" or "sr0"
    bool has_disc = false;
};

struct TocEntry {
    uint8_t track_number = 0;
    bool is_data = false;
    uint8_t control = 0;
    uint32_t start_lba = 0;
};

// Results are 0 or a negative errno.
class CdRomHostIo {
public:
    virtual ~CdRomHostIo() = default;
    virtual std::vector<std::string> ListDrives() = 0;     // block device names, "sr0"...
    virtual int Open(const std::string& device_path) = 0;  // a descriptor, or -errno
    virtual void Close(int fd) = 0;
    virtual int ReadTocHeader(int fd, uint8_t& first, uint8_t& last) = 0;
    virtual int ReadTocEntry(int fd, uint8_t track, uint8_t& control, uint32_t& lba) = 0;
    // One SCSI command reading into `data`; `status` the SCSI status, `sense`
    // 32 bytes, `transferred` the bytes that arrived.
    virtual int Scsi(int fd, const uint8_t* cdb, int cdb_length, uint8_t* data, uint32_t length, uint8_t& status,
                     uint8_t* sense, uint32_t& transferred) = 0;
    virtual int SetSpeed(int fd, int kilobytes_per_second) = 0;
    virtual int Eject(int fd) = 0;
};

CdRomHostIo& LinuxCdRomHostIo();

class CdRomDrive {
public:
    explicit CdRomDrive(CdRomHostIo* io = nullptr);
    ~CdRomDrive() { Close(); }
    CdRomDrive(const CdRomDrive&) = delete;
    CdRomDrive& operator=(const CdRomDrive&) = delete;

    // Only ids of the enumerated drives are opened ("sr0", or "/dev/sr0").
    bool Open(const char* device_id);
    void Close();
    bool IsOpen() const { return handle >= 0; }
    bool ReadTOC(std::vector<TocEntry>& entries, uint32_t& lead_out);
    // `count` raw 2352-byte sectors (READ CD).
    bool ReadCd(uint32_t lba, uint32_t count, uint8_t* buffer, bool audio, bool log);
    // One 2048-byte user-data sector (READ(10)).
    bool Read10(uint32_t lba, uint8_t* buffer, bool log);
    bool SetSpeed(int kilobytes_per_second);

    static bool EnumerateDrives(CdRomHostIo* io = nullptr);
    static bool Eject(const char* device_id, CdRomHostIo* io = nullptr);
    // The device name of an enumerated drive for an id, or empty.
    static std::string DeviceName(const char* device_id, CdRomHostIo& io);
    // Whether a failed command means the disc is absent or was changed.
    static bool MediaUnavailable(int call_result, uint8_t status, const uint8_t* sense);

    static std::vector<CdRomDriveInfo> drives;

    CdRomHostIo* io;
    int handle = -1;
    char name[256] = {};

private:
    // 0 success, 1 media unavailable, 2 other failure.
    int Command(const uint8_t* cdb, uint8_t* data, uint32_t length);
};
