/*
 * Plays an ATA disk as a state machine driven by host register accesses and one timed event. A
 * command write marks the drive busy and sets event_time; RunEvent, run for that time, moves data
 * between image and buffer, updates the status and, where due, the interrupt flag. The host then
 * moves words through ReadDataWord or ScheduleWrite, and the last word of a block sets the next
 * event unless a read is complete. Two geometries are kept: the default one serves the timing, the
 * current one translates CHS addresses.
 */
#include "devices/ata_disk.h"

#include <algorithm>
#include <cstring>

#include "drive/hard_disk_image.h"
#include "base/log.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"

namespace {

// Status register bits. The next line holds error register bits, so kDrdy and kUnc share 0x40
// without being interchangeable.
constexpr uint8_t kBsy = 0x80, kDrdy = 0x40, kDsc = 0x10, kDrq = 0x08, kErr = 0x01;
constexpr uint8_t kUnc = 0x40, kIdnf = 0x10, kAbrt = 0x04;

// Seventeen points bound sixteen segments; SeekTime interpolates between neighbours, so the values
// must not fall from one to the next, or the unsigned difference there wraps.
const uint32_t kSeekTable[17] = {0,     2394,  4168,  5765,  7257,  8676,  10038, 11355, 12636,
                                 13884, 15105, 16302, 17477, 18633, 19771, 20893, 22000};

// Identify strings carry the first character of each pair in the high byte and are padded with
// spaces. "1.0" over 4 words gives 0x312E, 0x3020, 0x2020, 0x2020. Text longer than count * 2
// characters is cut.
void PutString(uint16_t* words, int first, int count, const char* text) {
    size_t len = std::strlen(text);
    for (int i = 0; i < count * 2; ++i) {
        uint8_t c = i < int(len) ? uint8_t(text[i]) : uint8_t(' ');
        uint16_t& w = words[first + i / 2];
        if (i % 2 == 0)
            w = uint16_t((w & 0x00FF) | c << 8);
        else
            w = uint16_t((w & 0xFF00) | c);
    }
}

}  // namespace

AtaDisk::AtaDisk() : image(new HardDiskImage()) {}

AtaDisk::~AtaDisk() { delete image; }

bool AtaDisk::HasImage() const { return image && image->IsOpen(); }

// Limited to what a 28-bit LBA can address, and 0 without an image, which makes ComputeLba refuse
// every address.
uint32_t AtaDisk::Capacity() const { return HasImage() ? std::min<uint32_t>(image->sector_count, 0xFFFFFFF) : 0; }

bool AtaDisk::AttachImage(const char* path, bool write_protect, const char* working_copy_path) {
    // The reset comes before the open, so a command under way is dropped even when the open then
    // fails.
    Reset();
    if (!image->Open(path, write_protect, working_copy_path)) return false;
    Log::Print("Hard disk image %s: %u sectors%s", path, image->sector_count,
               image->write_protected ? ", write protected" : "");
    return true;
}

bool AtaDisk::AttachFolder(FolderDisk* disk, const char* path) {
    Reset();
    if (!image->OpenFolder(disk)) return false;
    Log::Print("Hard disk from folder %s: %u sectors", path ? path : "", image->sector_count);
    return true;
}

// The caller gives up the object whatever the result. On a failed close the new image is deleted
// and the old one stays in place.
bool AtaDisk::AttachImageObject(HardDiskImage* opened) {
    Reset();
    if (!opened) return false;
    if (!opened->IsOpen()) {
        delete opened;
        return false;
    }
    // The old image must give up its changes cleanly before it is replaced.
    if (!image->Close()) {
        delete opened;
        return false;
    }
    delete image;
    image = opened;
    Log::Print("Hard disk image %s: %u sectors%s", image->path.c_str(), image->sector_count,
               image->write_protected ? ", write protected" : "");
    return true;
}

void AtaDisk::ResetSignature() {
    // In the error register 0x01 is the diagnostic code for a passed test, not an error flag; kErr
    // stays clear in status.
    error = 0x01;
    sector_count = 0x01;
    sector_number = 0x01;
    cylinder_low = 0;
    cylinder_high = 0;
    drive_head = 0;
}

// Brings the drive to its power-on state. The position, trace, timing_divisor and read_counter are
// kept, as they belong to the setup or to statistics. Without an image the status stays 0, so the
// drive never looks ready.
void AtaDisk::Reset() {
    features = status = error = sector_count = sector_number = cylinder_low = cylinder_high = drive_head = 0;
    intrq = command = state = completion_error = overhead_paid = 0;
    lba = remaining = byte_index = block_bytes = 0;
    block_sectors = 1;
    event_time = kNoEvent;
    default_cylinders = default_heads = default_sectors = cylinders = heads = sectors = multiple = 0;
    head_cylinder = window_start = window_end = 0;
    window_time = 0;
    std::memset(buffer, 0, sizeof(buffer));
    if (HasImage()) {
        SetupGeometry();
        cylinders = default_cylinders;
        heads = default_heads;
        sectors = default_sectors;
        status = kDrdy | kDsc;
    }
    ResetSignature();
}

// Tries the image's own geometry first, then the partition table, then the boot sector, and falls
// back to 16 heads and 63 sectors. The accepted product h * s is never 0, so the division below
// holds. With 16 and 63, an image of 1,024,128 sectors gets 1,016 cylinders.
void AtaDisk::SetupGeometry() {
    uint32_t h = image->heads, s = image->sectors_per_track;
    if (h == 0 || s == 0 || h > 16 || s > 63) {
        if (!DetectGeometry(&h, &s) && !BootSectorGeometry(&h, &s)) {
            h = 16;
            s = 63;
        }
    }
    default_heads = h;
    default_sectors = s;
    default_cylinders = std::clamp<uint32_t>(Capacity() / (h * s), 1, 16383);
}

// Derives the geometry from the first used partition entry, on the assumption that the partition
// ends on the last head and sector of a cylinder. The guess counts only if both CHS addresses then
// agree with the LBA fields. An end of head 15, sector 63, cylinder 99 gives 16 heads and 63
// sectors; with a start at cylinder 0, head 1, sector 1, start_lba must be 63 and the count
// 100,737, as 63 * 1,600 is 100,800. The outputs are written only on success.
bool AtaDisk::DetectGeometry(uint32_t* heads_out, uint32_t* sectors_out) {
    uint8_t mbr[512];
    if (!image->ReadSector(0, mbr)) return false;
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = mbr + 0x1BE + 16 * i;
        uint32_t start_lba = uint32_t(e[8]) | uint32_t(e[9]) << 8 | uint32_t(e[10]) << 16 | uint32_t(e[11]) << 24;
        uint32_t count = uint32_t(e[12]) | uint32_t(e[13]) << 8 | uint32_t(e[14]) << 16 | uint32_t(e[15]) << 24;
        if (e[4] == 0 || count == 0) continue;
        // The sector byte holds the sector in its low six bits and cylinder bits 8 and 9 in its
        // top two, which the shift by 2 puts in place.
        uint32_t start_head = e[1], start_sector = e[2] & 0x3F, start_cyl = e[3] | (e[2] & 0xC0) << 2;
        uint32_t end_head = e[5], end_sector = e[6] & 0x3F, end_cyl = e[7] | (e[6] & 0xC0) << 2;
        if (end_sector == 0 || start_sector == 0 || end_head >= 16) return false;
        uint64_t h = end_head + 1, s = end_sector;
        uint64_t start = start_sector - 1 + s * (start_head + uint64_t(start_cyl) * h);
        uint64_t end = s * (uint64_t(end_cyl) * h + end_head + 1);
        if (start != start_lba || uint64_t(start_lba) + count != end) return false;
        *heads_out = uint32_t(h);
        *sectors_out = uint32_t(s);
        return true;
    }
    return false;
}

// DOS reaches a partition by CHS with the sectors per track and heads of
// its boot sector, whatever the partition table says: a volume made by a
// tool that guessed another geometry (mkfs.fat gives small disks 32 sectors
// and 4 or 8 heads, sfdisk writes 255-head CHS values) reads only when the
// drive reports the same geometry. Taken when the partition table's own
// values give none, and only while the disk stays within 1,024 cylinders,
// where the firmware passes the geometry on untranslated.
bool AtaDisk::BootSectorGeometry(uint32_t* heads_out, uint32_t* sectors_out) {
    uint8_t sector[512];
    if (!image->ReadSector(0, sector) || sector[510] != 0x55 || sector[511] != 0xAA) return false;
    uint32_t start = 0;
    for (int i = 0; i < 4 && !start; ++i) {
        const uint8_t* e = sector + 0x1BE + 16 * i;
        const uint32_t count = uint32_t(e[12]) | uint32_t(e[13]) << 8 | uint32_t(e[14]) << 16 | uint32_t(e[15]) << 24;
        if (e[4] != 0 && count != 0)
            start = uint32_t(e[8]) | uint32_t(e[9]) << 8 | uint32_t(e[10]) << 16 | uint32_t(e[11]) << 24;
    }
    // The buffer is reused for the boot sector, so the partition entries are gone after this read.
    // A start of 0 means no used entry was found.
    if (start == 0 || start >= Capacity() || !image->ReadSector(start, sector)) return false;
    if (sector[510] != 0x55 || sector[511] != 0xAA || (sector[0] != 0xEB && sector[0] != 0xE9)) return false;
    // Bytes per sector, sectors per track and heads come from the boot sector's parameter block,
    // each stored low byte first.
    const uint32_t bytes = sector[11] | sector[12] << 8;
    const uint32_t s = sector[24] | sector[25] << 8, h = sector[26] | sector[27] << 8;
    if (bytes != 512 || s == 0 || s > 63 || h == 0 || h > 16 || Capacity() / (h * s) > 1024) return false;
    *heads_out = h;
    *sectors_out = s;
    return true;
}

// Writes an address back into the task file in the mode the host chose with bit 6 of drive_head.
// With 16 heads and 63 sectors, 5000 becomes cylinder 4, head 15, sector 24. If the translation
// has no heads or sectors, the LBA layout is used, which avoids a division by zero. The
// drive-select and mode bits are kept.
void AtaDisk::SetLba(uint32_t value) {
    if (!(drive_head & 0x40) && sectors && heads) {
        sector_number = uint8_t(value % sectors + 1);
        uint32_t cyl = value / sectors / heads;
        cylinder_low = uint8_t(cyl);
        cylinder_high = uint8_t(cyl >> 8);
        drive_head = uint8_t((drive_head & 0xF0) | ((value / sectors) % heads & 0x0F));
    } else {
        sector_number = uint8_t(value);
        cylinder_low = uint8_t(value >> 8);
        cylinder_high = uint8_t(value >> 16);
        drive_head = uint8_t((drive_head & 0xF0) | ((value >> 24) & 0x0F));
    }
}

// Turns the task file into a sector number and refuses one outside the disk. With sector_one set,
// CHS mode ignores the sector register and takes the start of the track, as seek and format need;
// LBA mode is unaffected. On failure the output is left alone.
bool AtaDisk::ComputeLba(bool sector_one, uint32_t* out) const {
    uint64_t value;
    if (drive_head & 0x40) {
        value = uint32_t(drive_head & 0x0F) << 24 | uint32_t(cylinder_high) << 16 | uint32_t(cylinder_low) << 8 |
                sector_number;
    } else {
        uint32_t sector = sector_one ? 1 : sector_number;
        uint32_t head = drive_head & 0x0F;
        if (sector == 0 || sector > sectors || head >= heads) return false;
        uint32_t cyl = uint32_t(cylinder_high) << 8 | cylinder_low;
        value = (uint64_t(cyl) * heads + head) * sectors + sector - 1;
    }
    if (value >= Capacity()) return false;
    *out = uint32_t(value);
    return true;
}

// Scales the distance to 4,096 steps for the full stroke, interpolates in the table and adds a
// fixed 6,000 microseconds. For 100 of 1,000 cylinders, x is 409, i is 1 and f is 153, giving
// 3,454 + 6,000 = 9,454 microseconds, or 270,728 clock ticks at divisor 1. No movement costs
// nothing, not even the fixed part.
uint32_t AtaDisk::SeekTime(uint32_t target) const {
    uint32_t d = target > head_cylinder ? target - head_cylinder : head_cylinder - target;
    if (d == 0) return 0;
    uint64_t x = uint64_t(d) * 4096 / std::max<uint32_t>(default_cylinders, 1);
    uint64_t i = std::min<uint64_t>(x / 256, 15);
    uint64_t f = std::min<uint64_t>(x - 256 * i, 256);
    uint64_t us = kSeekTable[i] + (kSeekTable[i + 1] - kSeekTable[i]) * f / 256 + 6000;
    return uint32_t(us * 28636360ull / 1000000ull / std::max<uint32_t>(timing_divisor, 1));
}

// Adds the seek and the wait for the sector to come round, and leaves the head on the target
// cylinder. The default geometry is used, so a host that changes the translation does not change
// the timing.
uint64_t AtaDisk::AccessTime(uint32_t value, uint64_t t) {
    uint32_t per_cyl = std::max<uint32_t>(default_sectors * default_heads, 1);
    uint32_t cyl = value / per_cyl;
    uint64_t t1 = t + SeekTime(cyl);
    head_cylinder = cyl;
    uint64_t angle = uint64_t(value % 48) * kRevolution / 48;
    // The rotation angle follows from absolute time. Adding a whole revolution first keeps the
    // unsigned subtraction from wrapping: an angle of 238,305 reached at phase 400,000 waits
    // 314,915 ticks.
    uint64_t wait = (angle + kRevolution - t1 % kRevolution) % kRevolution;
    return t1 + wait / std::max<uint32_t>(timing_divisor, 1);
}

// Models sequential reading ahead. The window covers the last request plus 64 sectors, and
// window_time is when its first sector starts to pass. A request inside it pays no seek and ends
// when its last sector has passed, or at t if that is later. After 8 sectors at 100 the window
// ends before 172; a request for 8 more at 108 ends no earlier than 16 sector times after the old
// window_time.
uint64_t AtaDisk::TransferTime(uint32_t value, uint32_t n, uint64_t now, uint32_t overhead) {
    uint64_t t = now + overhead;
    uint64_t result;
    if (value >= window_start && uint64_t(value) + n <= window_end) {
        uint64_t old = window_time;
        window_time += uint64_t(value - window_start) * kSectorTime;
        head_cylinder = value / std::max<uint32_t>(default_sectors * default_heads, 1);
        result = std::max<uint64_t>(t, old + uint64_t(value - window_start + n) * kSectorTime);
    } else {
        window_time = AccessTime(value, t);
        result = window_time + uint64_t(n) * kSectorTime;
    }
    window_start = value;
    window_end = value + n + 64;
    return result;
}

void AtaDisk::WriteTaskFile(int reg, uint8_t value) {
    switch (reg) {
        case 2: sector_count = value; break;
        case 3: sector_number = value; break;
        case 4: cylinder_low = value; break;
        case 5: cylinder_high = value; break;
        // Bits 7 and 5 always read back as ones; the LBA, drive and head bits are kept as written.
        case 6: drive_head = uint8_t(value | 0xA0); break;
        default: break;
    }
}

// Only books the end of a command. The drive stays busy until RunEvent reaches the kCompletion
// state, where the error is published and the interrupt raised.
void AtaDisk::Done(uint64_t at, uint8_t err) {
    completion_error = err;
    state = kCompletion;
    event_time = at;
}

void AtaDisk::WriteCommand(uint8_t value, uint8_t features_latch, uint64_t now) {
    if (!HasImage()) {
        // Without an image the command is recorded but no event is set, so no state changes and no
        // interrupt follows.
        command = value;
        TraceCommand(3);
        return;
    }
    features = features_latch;
    command = value;
    // The leftovers of the previous command must go before StartCommand, which relies on
    // overhead_paid being 0 to charge the full overhead on the first block.
    byte_index = block_bytes = remaining = 0;
    error = intrq = completion_error = overhead_paid = 0;
    status = kBsy | kDrdy | kDsc;
    TraceCommand(0);
    StartCommand(now);
}

void AtaDisk::StartCommand(uint64_t now) {
    // A count register of 0 asks for 256 sectors, the most that one command can move.
    uint32_t n = sector_count ? sector_count : 256;
    bool protect = image->write_protected;
    uint8_t c = command;
    if (c >= 0x10 && c <= 0x1F) {  // RECALIBRATE
        uint32_t seek = SeekTime(0);
        head_cylinder = 0;
        cylinder_low = cylinder_high = 0;
        drive_head &= 0xF0;
        sector_number = (drive_head & 0x40) ? 0 : 1;
        // Making the window empty forces the next transfer to pay for a seek and rotation.
        window_end = window_start;
        Done(now + kCommandOverhead + seek, 0);
    } else if (c == 0x20 || c == 0x21 || c == 0xC4) {
        // READ MULTIPLE is refused until SET MULTIPLE MODE has chosen a block size; otherwise
        // block_sectors would be 0.
        if (c == 0xC4 && multiple == 0) return Done(now + kCommandOverhead, kAbrt);
        if (!ComputeLba(false, &lba)) return Done(now + kCommandOverhead, kIdnf);
        remaining = n;
        block_sectors = c == 0xC4 ? multiple : 1;
        ScheduleNextRead(now);
    } else if (c == 0x30 || c == 0x31 || c == 0xC5 || c == 0x50) {
        if ((c == 0xC5 && multiple == 0) || protect) return Done(now + kCommandOverhead, kAbrt);
        if (!ComputeLba(c == 0x50, &lba)) return Done(now + kCommandOverhead, kIdnf);
        // Format takes one 512-byte block from the host whatever the count register says.
        remaining = c == 0x50 ? 1 : n;
        block_sectors = c == 0xC5 ? multiple : 1;
        state = kWritePending;
        event_time = now + kBlockOverhead;
    } else if (c == 0x40 || c == 0x41) {
        if (!ComputeLba(false, &lba)) return Done(now + kCommandOverhead, kIdnf);
        // A verify that crosses the end of the disk checks only what exists. Asking for 10 sectors
        // with 4 left ends with kIdnf, the address registers on the first sector past the end and
        // a count of 6.
        uint32_t count = std::min<uint32_t>(n, Capacity() - lba);
        uint64_t at = TransferTime(lba, count, now, kCommandOverhead);
        if (count < n) {
            SetLba(lba + count);
            sector_count = uint8_t(n - count);
            Done(at, kIdnf);
        } else {
            SetLba(lba + count - 1);
            Done(at, 0);
        }
    } else if (c >= 0x70 && c <= 0x7F) {  // SEEK
        if (!ComputeLba(true, &lba)) return Done(now + kCommandOverhead, kIdnf);
        uint32_t target = lba / std::max<uint32_t>(default_sectors * default_heads, 1);
        uint32_t seek = SeekTime(target);
        head_cylinder = target;
        window_end = window_start;
        Done(now + kCommandOverhead + seek, 0);
    } else if (c == 0x90) {
        // Ready is dropped as well during the diagnostic; RunEvent restores it.
        status = kBsy;
        state = kDiagnostic;
        event_time = now + kResetTime;
    } else if (c == 0x91) {
        // The head field holds the highest head number, so 15 means 16 heads. Only the current
        // translation changes. A sector count of 0 is accepted, but ComputeLba then refuses every
        // CHS address.
        heads = (drive_head & 0x0F) + 1u;
        sectors = sector_count;
        cylinders = sectors ? std::min<uint32_t>(Capacity() / (heads * sectors), 65535) : 0;
        Done(now + kCommandOverhead, 0);
    } else if (c == 0xC6) {
        uint8_t v = sector_count;
        // The limit of 16 comes from the buffer: 16 * 512 is exactly its 8,192 bytes. A 0 succeeds
        // and switches the multiple commands off, and so does a refused value.
        if (v == 0 || v == 1 || v == 2 || v == 4 || v == 8 || v == 16) {
            multiple = v;
            Done(now + kCommandOverhead, 0);
        } else {
            multiple = 0;
            Done(now + kCommandOverhead, kAbrt);
        }
    } else if (c == 0xE0 || c == 0xE1 || c == 0xE2 || c == 0xE3 || c == 0xE6) {
        Done(now + kCommandOverhead, 0);
    } else if (c == 0xE5) {
        sector_count = 0xFF;
        Done(now + kCommandOverhead, 0);
    } else if (c == 0xEC) {
        // With nothing remaining, ReadDataWord ends the command after the single identify block.
        remaining = 0;
        state = kReadPending;
        event_time = now + kCommandOverhead;
    } else if (c == 0xEF) {
        uint8_t f = features;
        // The accepted features succeed without changing any drive behaviour.
        Done(now + kCommandOverhead, (f == 0x02 || f == 0x03 || f == 0x55 || f == 0x82 || f == 0xAA) ? 0 : kAbrt);
    } else {
        Done(now + kCommandOverhead, kAbrt);
    }
}

// Sets the event for the next block, which may be shorter than block_sectors at the end of the
// request or of the disk. The first block pays the command overhead, later ones the smaller block
// overhead. If the disk ends with sectors still asked for, the registers are left on the first
// missing address and the command fails with kIdnf.
void AtaDisk::ScheduleNextRead(uint64_t now) {
    uint32_t cap = Capacity();
    uint32_t n = std::min({remaining, block_sectors, lba < cap ? cap - lba : 0u});
    status = kBsy | kDrdy | kDsc;
    uint32_t overhead = overhead_paid ? kBlockOverhead : kCommandOverhead;
    overhead_paid = 1;
    if (n > 0) {
        event_time = TransferTime(lba, n, now, overhead);
        state = kReadPending;
    } else {
        SetLba(lba);
        sector_count = uint8_t(remaining);
        Done(now + overhead, kIdnf);
    }
}

void AtaDisk::BuildIdentify() {
    uint16_t w[256] = {};
    w[0] = 0x0040;
    w[1] = uint16_t(default_cylinders);
    w[3] = uint16_t(default_heads);
    w[4] = uint16_t(default_sectors * 512);
    w[5] = 512;
    w[6] = uint16_t(default_sectors);
    PutString(w, 10, 10, "KRV00000000000000001");
    w[20] = 3;
    w[21] = 64;
    w[22] = 4;
    PutString(w, 23, 4, "1.0");
    PutString(w, 27, 20, "KORVANE HARD DISK");
    w[47] = 0x8010;
    w[49] = 0x0200;
    w[51] = 0x0200;
    w[53] = 1;
    // These words report the current translation, so they follow a change by command 0x91, while
    // words 1, 3 and 6 keep the default geometry.
    w[54] = uint16_t(cylinders);
    w[55] = uint16_t(heads);
    w[56] = uint16_t(sectors);
    uint32_t current = cylinders * heads * sectors;
    w[57] = uint16_t(current);
    w[58] = uint16_t(current >> 16);
    // Bit 8 marks the block size as valid: a setting of 16 gives 0x0110, and 0 means none is set.
    w[59] = multiple ? uint16_t(0x0100 + multiple) : 0;
    uint32_t cap = Capacity();
    w[60] = uint16_t(cap);
    w[61] = uint16_t(cap >> 16);
    for (int i = 0; i < 256; ++i) {
        buffer[2 * i] = uint8_t(w[i]);
        buffer[2 * i + 1] = uint8_t(w[i] >> 8);
    }
}

// Hands out the buffer low byte first. Outside a data-in phase it returns 0xFFFF and moves
// nothing. The last word of a block either starts the next block, with its time counted from this
// access, or ends the command.
uint16_t AtaDisk::ReadDataWord(uint64_t now) {
    if (state != kDataIn || byte_index + 1 >= sizeof(buffer)) return 0xFFFF;
    uint16_t word = uint16_t(buffer[byte_index] | buffer[byte_index + 1] << 8);
    byte_index += 2;
    if (byte_index >= block_bytes) {
        if (remaining > 0) {
            ScheduleNextRead(now);
        } else {
            state = kIdle;
            status = kDrdy | kDsc;
            TraceCommand(1);
        }
    }
    return word;
}

// Only collects words until the block is full; the image is written later, when the event runs.
// The first block pays for overhead, seek and rotation, while later ones start at once. A format
// is timed as a whole track although just 512 bytes were received.
void AtaDisk::ScheduleWrite(uint16_t word, uint64_t now) {
    if (state != kDataOut || byte_index + 1 >= sizeof(buffer)) return;
    buffer[byte_index] = uint8_t(word);
    buffer[byte_index + 1] = uint8_t(word >> 8);
    byte_index += 2;
    if (byte_index < block_bytes) return;
    bool format = command == 0x50;
    uint32_t c = format ? sectors : block_bytes / 512;
    uint64_t start = overhead_paid ? now : AccessTime(lba, now + kCommandOverhead);
    window_end = window_start;
    overhead_paid = 1;
    state = format ? kFormatting : kWriting;
    status = kBsy | kDrdy | kDsc;
    event_time = start + uint64_t(c) * kSectorTime;
}

void AtaDisk::WriteSectors() {
    uint32_t k = block_bytes / 512;
    uint32_t cap = Capacity();
    // The block's sectors on the disk in one write of the image; the first
    // that can't be written, or the first past the disk's end, ends the
    // command there.
    const uint32_t fits = lba < cap ? std::min(k, cap - lba) : 0;
    const uint32_t written = fits ? image->WriteSectors(lba, buffer, fits) : 0;
    if (written < k) {
        const uint32_t i = written;
        // The registers name the first sector not written and how many are left. If 3 of 8 sectors
        // at 100 were written, they hold 103 and 5. A failed image write gives kAbrt, and running
        // off the disk gives kIdnf.
        SetLba(lba + i);
        sector_count = uint8_t(remaining - i);
        status = kDrdy | kDsc | kErr;
        error = written < fits ? kAbrt : kIdnf;
        remaining = 0;
        state = kIdle;
        intrq = 1;
        TraceCommand(1);
        return;
    }
    lba += k;
    remaining -= k;
    // After a good block the address registers stay on the last sector written, not the next one.
    SetLba(lba - 1);
    sector_count = uint8_t(remaining);
    intrq = 1;
    if (remaining > 0) {
        state = kDataOut;
        status = kDrdy | kDsc | kDrq;
        byte_index = 0;
        // The last block may be short: 20 sectors in blocks of 16 leave 4, so 2,048 bytes are
        // expected.
        block_bytes = std::min(remaining, block_sectors) * 512;
    } else {
        status = kDrdy | kDsc;
        error = 0;
        state = kIdle;
        TraceCommand(1);
    }
}

// The block received from the host is not used; the buffer is zeroed and written to each sector of
// one track of the current translation. A track that passes the end of the disk is cut there.
void AtaDisk::FormatSectors() {
    std::memset(buffer, 0, 512);
    uint32_t cap = Capacity();
    uint32_t count = std::min<uint32_t>(sectors, lba < cap ? cap - lba : 0);
    uint8_t err = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!image->WriteSector(lba + i, buffer)) {
            err = kAbrt;
            break;
        }
    }
    state = kIdle;
    error = err;
    status = err ? (kDrdy | kDsc | kErr) : (kDrdy | kDsc);
    intrq = 1;
    remaining = 0;
    TraceCommand(1);
}

void AtaDisk::RunEvent() {
    uint64_t now = event_time;
    // Cleared first so that the same event can't run twice. None of the cases sets a new one; the
    // next comes from a host access or from leaving reset.
    event_time = kNoEvent;
    switch (state) {
        case kReadPending: {
            if (command == 0xEC) {
                BuildIdentify();
                block_bytes = 512;
            } else {
                uint32_t cap = Capacity();
                uint32_t n = std::min({remaining, block_sectors, lba < cap ? cap - lba : 0u});
                // The block in one read of the image; the first sector it
                // could not read ends the command there.
                const uint32_t i = image->ReadSectors(lba, buffer, n);
                // On a bad sector no data phase opens, so the good sectors before it in this block
                // never reach the host.
                if (i < n) {
                    SetLba(lba + i);
                    sector_count = uint8_t(remaining - i);
                    status = kDrdy | kDsc | kErr;
                    error = kUnc;
                    remaining = 0;
                    state = kIdle;
                    intrq = 1;
                    TraceCommand(1);
                    return;
                }
                read_counter += n;
                lba += n;
                remaining -= n;
                // The block size is taken from n before the host reads, so a short last block ends
                // at its true length.
                block_bytes = n * 512;
                SetLba(lba - 1);
                sector_count = uint8_t(remaining);
            }
            state = kDataIn;
            byte_index = 0;
            status = kDrdy | kDsc | kDrq;
            intrq = 1;
            break;
        }
        // The host is asked for the first block without an interrupt; later blocks raise one from
        // WriteSectors.
        case kWritePending:
            state = kDataOut;
            byte_index = 0;
            status = kDrdy | kDsc | kDrq;
            block_bytes = command == 0x50 ? 512 : std::min(remaining, block_sectors) * 512;
            break;
        case kWriting: WriteSectors(); break;
        case kFormatting: FormatSectors(); break;
        case kCompletion:
            error = completion_error;
            status = error ? (kDrdy | kDsc | kErr) : (kDrdy | kDsc);
            state = kIdle;
            remaining = 0;
            intrq = 1;
            TraceCommand(1);
            break;
        case kDiagnostic:
        case kResetCompletion: {
            // The state must be read before it is set to idle, as both cases share this code. A
            // reset also restores the default translation and switches the multiple setting off; a
            // diagnostic keeps both and raises the interrupt only on positions 0 and 2.
            bool reset = state == kResetCompletion;
            state = kIdle;
            byte_index = block_bytes = remaining = 0;
            status = HasImage() ? (kDrdy | kDsc) : 0;
            if (reset) {
                intrq = 0;
                cylinders = default_cylinders;
                heads = default_heads;
                sectors = default_sectors;
                multiple = 0;
                TraceCommand(4);
            } else {
                intrq = (position == 0 || position == 2) ? 1 : 0;
            }
            ResetSignature();
            break;
        }
        default: break;
    }
    (void)now;
}

// Cancels the pending event, so a block that is in the buffer but not yet written is lost. The
// drive stays busy until LeaveReset sets the event that ends the reset.
void AtaDisk::EnterReset() {
    if (!HasImage()) return;
    state = kHeldInReset;
    status = kBsy;
    event_time = kNoEvent;
    byte_index = block_bytes = remaining = 0;
    intrq = 0;
    TraceCommand(2);
}

void AtaDisk::LeaveReset(uint64_t now) {
    if (!HasImage()) return;
    state = kResetCompletion;
    event_time = now + kResetTime;
}

// The kinds used here are 0 for a command start, 1 for its end, 2 for entering reset, 3 for a
// command without an image and 4 for a finished reset. The registers are copied as they stand, so
// callers update them first.
void AtaDisk::TraceCommand(uint8_t kind) {
    if (!trace || !trace->Wants(TraceCategory::Ide, kind)) return;
    TraceRecord* r = trace->NewRecord(TraceCategory::Ide, kind);
    if (!r) return;
    uint8_t* p = r->payload;
    p[0] = uint8_t(position);
    p[1] = command;
    p[2] = status;
    p[3] = error;
    p[4] = sector_count;
    p[5] = sector_number;
    p[6] = drive_head;
    p[8] = cylinder_low;
    p[9] = cylinder_high;
    p[10] = features;
    p[11] = (drive_head >> 6) & 1;
}

// The buffer goes along because a state may be taken in the middle of a block. The image, trace,
// position and timing_divisor are not part of it.
void AtaDisk::SerializeState(StateStream& s) {
    s.Value(status);
    s.Value(error);
    s.Value(sector_count);
    s.Value(sector_number);
    s.Value(cylinder_low);
    s.Value(cylinder_high);
    s.Value(drive_head);
    s.Value(intrq);
    s.Value(command);
    s.Value(state);
    s.Value(completion_error);
    s.Value(overhead_paid);
    s.Value(lba);
    s.Value(remaining);
    s.Value(block_sectors);
    s.Value(byte_index);
    s.Value(block_bytes);
    s.Value(event_time);
    s.Value(default_cylinders);
    s.Value(default_heads);
    s.Value(default_sectors);
    s.Value(cylinders);
    s.Value(heads);
    s.Value(sectors);
    s.Value(multiple);
    s.Value(head_cylinder);
    s.Value(window_start);
    s.Value(window_end);
    s.Value(window_time);
    s.Array(buffer, sizeof(buffer));
}

// Restores the limits that the data paths index by: byte_index within block_bytes, block_bytes
// within the buffer, and blocks of at most 16 sectors. An unknown state becomes idle with no
// event.
void AtaDisk::ValidateLoaded() {
    block_bytes = std::min<uint32_t>(block_bytes, sizeof(buffer));
    byte_index = std::min(byte_index, block_bytes);
    block_sectors = std::clamp<uint32_t>(block_sectors, 1, 16);
    multiple = std::min<uint32_t>(multiple, 16);
    if (state > kResetCompletion) {
        state = kIdle;
        event_time = kNoEvent;
    }
    // A data phase needs at least one whole word left, so a block without one starts again from
    // its beginning.
    if ((state == kDataIn || state == kDataOut) && byte_index + 2 > block_bytes) byte_index = 0;
    if (HasImage() && (default_heads == 0 || default_sectors == 0)) SetupGeometry();
}
