/*
 * Turns requests for a physical disc into ioctls on the drive's block device, in two layers.
 * LinuxHostIo makes the system calls and reports a negative errno on failure; CdRomDrive builds
 * the SCSI commands, judges their outcome and logs. ReadTOC, ReadCd, Read10 and SetSpeed work on
 * the descriptor in handle, so they return false until Open has succeeded. Both sector reads pass
 * through Command, which folds the call result, SCSI status and transfer length into one code.
 * EnumerateDrives and Eject are static and use short-lived descriptors of their own.
 */
#include "cdrom/cdrom_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.h"

namespace {

const char* const kModule = "cdrom_drive";
constexpr uint32_t kScsiTimeoutMs = 20000;

class LinuxHostIo : public CdRomHostIo {
public:
    std::vector<std::string> ListDrives() override {
        std::vector<std::string> out;
        DIR* dir = opendir("/sys/class/block");
        if (!dir) return out;
        while (dirent* e = readdir(dir)) {
            const char* n = e->d_name;
            // Keeps sr0 or sr12 and drops a bare sr, since at least one character has to follow
            // the prefix and all that follow have to be digits.
            if (strncmp(n, "sr", 2) != 0 || !n[2]) continue;
            bool digits = true;
            for (const char* p = n + 2; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
            if (digits) out.push_back(n);
        }
        closedir(dir);
        // readdir promises no order. The sort compares text, so sr10 comes before sr2.
        std::sort(out.begin(), out.end());
        return out;
    }
    int Open(const std::string& path) override {
        // O_NONBLOCK lets the open succeed without a disc in the drive; a missing disc then shows
        // up in the later commands.
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    void Close(int fd) override { ::close(fd); }
    int ReadTocHeader(int fd, uint8_t& first, uint8_t& last) override {
        cdrom_tochdr h{};
        if (ioctl(fd, CDROMREADTOCHDR, &h) != 0) return -errno;
        first = h.cdth_trk0;
        last = h.cdth_trk1;
        return 0;
    }
    int ReadTocEntry(int fd, uint8_t track, uint8_t& control, uint32_t& lba) override {
        cdrom_tocentry e{};
        e.cdte_track = track;
        // Selects the block address format, which makes the lba member of the address union the
        // one to read below.
        e.cdte_format = CDROM_LBA;
        if (ioctl(fd, CDROMREADTOCENTRY, &e) != 0) return -errno;
        control = e.cdte_ctrl;
        lba = uint32_t(e.cdte_addr.lba);
        return 0;
    }
    int Scsi(int fd, const uint8_t* cdb, int cdb_length, uint8_t* data, uint32_t length, uint8_t& status,
             uint8_t* sense, uint32_t& transferred) override {
        sg_io_hdr_t h{};
        uint8_t command[16] = {};
        memcpy(command, cdb, size_t(std::min(cdb_length, 16)));
        h.interface_id = 'S';
        h.cmdp = command;
        h.cmd_len = uint8_t(cdb_length);
        h.dxfer_direction = SG_DXFER_FROM_DEV;
        h.dxferp = data;
        h.dxfer_len = length;
        h.sbp = sense;
        // Must not exceed the caller's sense buffer, which is 32 bytes in Command.
        h.mx_sb_len = 32;
        h.timeout = kScsiTimeoutMs;
        if (ioctl(fd, SG_IO, &h) != 0) return -errno;
        status = h.status;
        // A transport or driver error can arrive with SCSI status 0. Setting 0xFF keeps Command
        // from taking it for success.
        if (status == 0 && (h.host_status != 0 || (h.driver_status & 0x0F) != 0)) status = 0xFF;
        // resid counts the bytes that did not arrive: a request for 2048 with a resid of 48 gives
        // 2000. A value outside 0 to length counts as nothing transferred.
        transferred = h.resid >= 0 && uint32_t(h.resid) <= length ? length - uint32_t(h.resid) : 0;
        return 0;
    }
    // The division rounds down and the result is at least 1, so 1411 KB/s gives 8 and 100 KB/s
    // gives 1.
    int SetSpeed(int fd, int kilobytes_per_second) override {
        // The kernel takes the speed in multiples of 176 KB/s.
        return ioctl(fd, CDROM_SELECT_SPEED, std::max(1, kilobytes_per_second / 176)) == 0 ? 0 : -errno;
    }
    int Eject(int fd) override {
        // Unlocks the door first, because a locked tray refuses to open. Its result is ignored;
        // the eject itself decides.
        ioctl(fd, CDROM_LOCKDOOR, 0);
        return ioctl(fd, CDROMEJECT, 0) == 0 ? 0 : -errno;
    }
};

// SCSI command fields are big-endian: 0x00012345 is stored as 00 01 23 45.
void Put32(uint8_t* b, uint32_t v) {
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

// Cuts text that does not fit and terminates the result. capacity must be at least 1, because
// capacity - 1 would wrap at 0.
void CopyText(char* to, size_t capacity, const std::string& text) {
    size_t n = std::min(capacity - 1, text.size());
    memcpy(to, text.data(), n);
    to[n] = 0;
}

}  // namespace

// Rebuilt by each EnumerateDrives call, so references to its elements do not survive the next one.
std::vector<CdRomDriveInfo> CdRomDrive::drives;

CdRomHostIo& LinuxCdRomHostIo() {
    static LinuxHostIo io;
    return io;
}

// The host object is not owned and has to outlive the drive, whose destructor closes an open
// descriptor through it.
CdRomDrive::CdRomDrive(CdRomHostIo* host) : io(host ? host : &LinuxCdRomHostIo()) {}

// Compares the whole name after dropping a leading /dev/, so "sr0" and "/dev/sr0" both find sr0,
// while an id with no match in the list gives an empty string.
std::string CdRomDrive::DeviceName(const char* id, CdRomHostIo& io) {
    if (!id) return "";
    std::string name = id;
    if (name.rfind("/dev/", 0) == 0) name = name.substr(5);
    for (const std::string& d : io.ListDrives())
        if (d == name) return d;
    return "";
}

bool CdRomDrive::Open(const char* id) {
    if (!id || !id[0]) {
        Log::Print("ERROR [%s:%d] Invalid physical CD-ROM device id", kModule, __LINE__);
        return false;
    }
    // From here on a failure leaves the object closed. A null or empty id has already returned
    // above and leaves an earlier drive open.
    Close();
    // The id is outside input: only a drive of the host's list is opened.
    const std::string device = DeviceName(id, *io);
    if (device.empty()) {
        Log::Print("ERROR [%s:%d] %s is not one of this computer's CD-ROM drives", kModule, __LINE__, id);
        return false;
    }
    int fd = io->Open("/dev/" + device);
    if (fd < 0) {
        Log::Print("ERROR [%s:%d] Failed to open physical CD-ROM device %s: %s", kModule, __LINE__, id, strerror(-fd));
        return false;
    }
    handle = fd;
    CopyText(name, sizeof name, device);
    return true;
}

void CdRomDrive::Close() {
    if (handle >= 0) io->Close(handle);
    handle = -1;
    name[0] = 0;
}

// On false, entries is empty and lead_out is 0. On success the entries are ordered by start
// address, which EnumerateDrives relies on when it takes toc[0] as the start of the disc.
bool CdRomDrive::ReadTOC(std::vector<TocEntry>& entries, uint32_t& lead_out) {
    entries.clear();
    lead_out = 0;
    if (handle < 0) {
        Log::Print("ERROR [%s:%d] ReadTOC failed - invalid physical CD-ROM drive state", kModule, __LINE__);
        return false;
    }
    uint8_t first = 0, last = 0;
    int r = io->ReadTocHeader(handle, first, last);
    if (r != 0) {
        Log::Print("ERROR [%s:%d] CDROMREADTOCHDR failed for %s: %s", kModule, __LINE__, name, strerror(-r));
        return false;
    }
    for (unsigned t = first; t >= 1 && t <= last && t <= 99; ++t) {
        TocEntry e;
        uint8_t control = 0;
        // A track whose entry cannot be read is left out; the rest of the table is still used.
        if (io->ReadTocEntry(handle, uint8_t(t), control, e.start_lba) != 0) continue;
        e.track_number = uint8_t(t);
        e.control = control & 0x0F;
        // Bit 2 of the control nibble marks a data track, so 0x04 is data and 0x00 is audio.
        e.is_data = (control & 0x04) != 0;
        entries.push_back(e);
    }
    uint8_t control = 0;
    // The lead-out is asked for as a pseudo track. A failed read becomes 0, which the check below
    // refuses.
    if (io->ReadTocEntry(handle, CDROM_LEADOUT, control, lead_out) != 0) lead_out = 0;
    std::sort(entries.begin(), entries.end(),
              [](const TocEntry& a, const TocEntry& b) { return a.start_lba < b.start_lba; });
    if (entries.empty() || lead_out == 0) {
        Log::Print("ERROR [%s:%d] Invalid physical CD-ROM TOC for %s", kModule, __LINE__, name);
        entries.clear();
        lead_out = 0;
        return false;
    }
    return true;
}

// A missing disc can show up as an errno from the call itself or as sense data from a command the
// drive refused, so both are examined.
bool CdRomDrive::MediaUnavailable(int call_result, uint8_t status, const uint8_t* sense) {
    if (call_result == -ENOMEDIUM || call_result == -ENXIO || call_result == -ENODEV) return true;
    if (call_result != 0 || status == 0 || !sense) return false;
    const uint8_t code = sense[0] & 0x7F;
    // Only fixed-format sense data is decoded, with the key in byte 2 and the additional code in
    // byte 12. The mask on byte 0 removes the valid bit.
    if (code != 0x70 && code != 0x71) return false;
    const uint8_t key = sense[2] & 0x0F, asc = sense[12];
    // Key 2 is "not ready" and key 6 "unit attention". For example, 6 with 0x28 means the medium
    // may have changed, and 2 with 0x3A that none is present.
    return (key == 2 && (asc == 0x04 || asc == 0x3A)) || (key == 6 && (asc == 0x28 || asc == 0x29));
}

int CdRomDrive::Command(const uint8_t* cdb, uint8_t* data, uint32_t length) {
    uint8_t status = 0, sense[32] = {};
    uint32_t transferred = 0;
    // The command length follows from the opcode: 12 bytes for READ CD, 10 for READ(10). An opcode
    // of another size would need its own case here.
    int r = io->Scsi(handle, cdb, cdb[0] == 0xBE ? 12 : 10, data, length, status, sense, transferred);
    // A short transfer is a failure even with good status, so a partly filled buffer is not
    // reported as success.
    if (r == 0 && status == 0 && transferred == length) return 0;
    return MediaUnavailable(r, status, sense) ? 1 : 2;
}

bool CdRomDrive::ReadCd(uint32_t lba, uint32_t count, uint8_t* buffer, bool audio, bool log) {
    if (handle < 0 || !buffer || count == 0) return false;
    for (uint32_t done = 0; done < count;) {
        // The whole run first; after a failure, one sector at a time.
        const uint32_t n = done == 0 ? count : 1;
        uint8_t cdb[12] = {0xBE, uint8_t(audio ? 0x04 : 0x08)};
        Put32(cdb + 2, lba + done);
        // The sector count is a 24-bit field, but the byte length n * 2352 also has to fit in 32
        // bits, which limits a run to 1826091 sectors.
        cdb[6] = uint8_t(n >> 16);
        cdb[7] = uint8_t(n >> 8);
        cdb[8] = uint8_t(n);
        // Both values yield 2352 bytes a sector: audio is user data throughout, while 0xF8 adds
        // sync, headers and error correction to the user data.
        cdb[9] = audio ? 0x10 : 0xF8;
        int r = Command(cdb, buffer + size_t(done) * 2352, n * 2352);
        if (r == 0) {
            done += n;
            continue;
        }
        if (r == 1 || n == 1) {
            if (log)
                Log::Print(r == 1 ? "ERROR [%s:%d] Physical CD-ROM media unavailable for %s at LBA %u"
                                  : "ERROR [%s:%d] SCSI READ CD failed for %s at LBA %u",
                           kModule, __LINE__, name, lba + done);
            return false;
        }
    }
    return true;
}

bool CdRomDrive::Read10(uint32_t lba, uint8_t* buffer, bool log) {
    if (handle < 0 || !buffer) return false;
    uint8_t cdb[10] = {0x28};
    Put32(cdb + 2, lba);
    cdb[8] = 1;
    int r = Command(cdb, buffer, 2048);
    if (r == 0) return true;
    if (log)
        Log::Print(r == 1 ? "ERROR [%s:%d] Physical CD-ROM media unavailable for %s at LBA %u"
                          : "ERROR [%s:%d] SCSI READ(10) failed for %s at LBA %u",
                   kModule, __LINE__, name, lba);
    return false;
}

bool CdRomDrive::SetSpeed(int kilobytes_per_second) {
    return handle >= 0 && io->SetSpeed(handle, kilobytes_per_second) == 0;
}

// Each listed drive gets an entry. If opening it or reading its contents fails, has_disc stays
// false and the device name serves as display name. The result is true even for an empty list.
bool CdRomDrive::EnumerateDrives(CdRomHostIo* host) {
    CdRomHostIo& io = host ? *host : LinuxCdRomHostIo();
    drives.clear();
    for (const std::string& d : io.ListDrives()) {
        CdRomDriveInfo info;
        CopyText(info.device_id, sizeof info.device_id, d);
        CopyText(info.display_name, sizeof info.display_name, d);
        // Lives for one pass of the loop, so its destructor closes the descriptor before the next
        // drive is opened.
        CdRomDrive drive(&io);
        std::vector<TocEntry> toc;
        uint32_t lead_out = 0;
        if (drive.Open(d.c_str()) && drive.ReadTOC(toc, lead_out)) {
            info.has_disc = true;
            // The volume label from the primary volume descriptor.
            uint8_t pvd[2048];
            // The descriptor sits 16 sectors into the track and is recognised by type 1 and
            // "CD001". Logging is off because a disc without one is still listed.
            if (toc[0].is_data && drive.Read10(toc[0].start_lba + 16, pvd, false) && pvd[0] == 1 &&
                memcmp(pvd + 1, "CD001", 5) == 0) {
                // The field has a fixed 32 bytes and is padded, not terminated, hence the explicit
                // length and the trimming. A label GAME in sr0 is shown as "GAME (sr0)".
                std::string label(reinterpret_cast<char*>(pvd + 40), 32);
                while (!label.empty() && (label.back() == ' ' || label.back() == 0)) label.pop_back();
                if (!label.empty()) CopyText(info.display_name, sizeof info.display_name, label + " (" + d + ")");
            }
        }
        drives.push_back(info);
    }
    return true;
}

bool CdRomDrive::Eject(const char* id, CdRomHostIo* host) {
    CdRomHostIo& io = host ? *host : LinuxCdRomHostIo();
    if (!id || !id[0]) {
        Log::Print("ERROR [%s:%d] Invalid physical CD-ROM device id for eject", kModule, __LINE__);
        return false;
    }
    const std::string device = DeviceName(id, io);
    // An id outside the drive list becomes -ENODEV and so shares the error path of a failed open.
    int fd = device.empty() ? -ENODEV : io.Open("/dev/" + device);
    if (fd < 0) {
        Log::Print("ERROR [%s:%d] Failed to open physical CD-ROM device %s for eject: %s", kModule, __LINE__, id,
                   strerror(-fd));
        return false;
    }
    int r = io.Eject(fd);
    // Closed before the result is examined, so both outcomes release the descriptor.
    io.Close(fd);
    if (r != 0) {
        Log::Print("ERROR [%s:%d] Failed to eject physical CD-ROM device %s: %s", kModule, __LINE__, id, strerror(-r));
        return false;
    }
    Log::Print("Physical CD-ROM ejected: %s", id);
    return true;
}
