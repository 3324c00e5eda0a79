/*
 * Emulates an ATAPI CD-ROM drive: task-file registers, the packet handshake, PIO data blocks,
 * sense data, sector reads paced by the disc's rotation, and audio play. It runs as a state
 * machine: WriteCommand, ReadData and WriteData set state and event_time, and RunEvent carries out
 * what has come due and picks the next state. Packet handlers build replies in buffer, which
 * DataIn, BeginDataIn and ReadData pass to the host in blocks no larger than byte_limit. Fail
 * records sense data and CompleteCommand later turns it into the status and error registers. Audio
 * runs in player, so SyncAudio must bring its progress back into the drive's fields before a
 * packet is handled.
 */
#include "devices/atapi_cdrom.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cdrom/cdrom_image.h"
#include "cdrom/cdrom_media.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"

namespace {

// Packs two decimal digits into nibbles, so 75 gives 0x75. Hundreds are dropped: 123 gives 0x23.
uint8_t Bcd(uint32_t v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
// Packet fields and reply fields are big-endian, unlike the data port, where the low byte of a
// word comes first.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
// M:S:F of a frame count (no 150 offset added).
void Msf(uint32_t frames, uint8_t& m, uint8_t& s, uint8_t& f) {
    // 4500 is 60 seconds of 75 frames. For example 10000 frames give 2:13:25, since 10000 / 75 is
    // 133 seconds with 25 frames over.
    m = uint8_t(frames / 4500);
    s = uint8_t((frames / 75) % 60);
    f = uint8_t(frames % 75);
}
// Takes binary (not BCD) M, S, F bytes and removes the 150-frame offset of address 0: 0:2:16 is
// 166 frames, so LBA 16. Times before 0:2:0 clamp to 0 instead of wrapping.
uint32_t MsfToLba(const uint8_t* p) {
    uint32_t n = uint32_t(p[0]) * 4500 + uint32_t(p[1]) * 75 + p[2];
    return n < 150 ? 0 : n - 150;
}

// Head travel time in microseconds at 17 evenly spaced distances. Seek interpolates between
// entries i and i + 1 with i at most 15, so the extra last entry is needed.
const uint32_t kSeekMicros[17] = {0,      46962,  75960,  100634, 122862, 143432, 162771, 181142, 198724,
                                  215644, 231996, 247854, 263276, 278308, 292991, 307355, 321429};

// Radius in metres at which a sector lies. One second (75 sectors) of a 1.3 m long, 1.6 micron
// wide spiral strip covers 2.08e-6 square metres, and this area is added to the disc inside the 25
// mm starting radius (0.025 squared is 0.000625).
double Radius(uint32_t lba) { return std::sqrt(lba / 75.0 * 2.08e-6 / M_PI + 0.000625); }
// Turns of the spiral counted from the 25 mm radius at 1.6 micron pitch. The fraction matters too:
// Seek uses it as the angle of the sector on its turn.
double TrackOf(uint32_t lba) { return (Radius(lba) - 0.025) / 1.6e-6; }

// Fills count words, cutting longer text and padding shorter text with spaces. With first_word 10,
// character 0 lands in byte 21 and character 1 in byte 20.
void PutString(uint8_t* words, int first_word, int count, const char* text) {
    size_t n = strlen(text);
    for (int i = 0; i < count * 2; ++i) {
        char c = size_t(i) < n ? text[i] : ' ';
        // ATA strings: the first character of each word in its high byte.
        words[(first_word * 2) + (i ^ 1)] = uint8_t(c);
    }
}

}  // namespace

CdRomImage* AtapiCdRom::Image() const { return media ? media->current : nullptr; }

// Looks at the image alone, not the tray, so it can be true while the tray is open. Readiness
// checks have to test tray_open as well.
bool AtapiCdRom::HasDisc() const {
    CdRomImage* image = Image();
    return image && image->ready;
}

// Gives the same verdict as CheckReady, but without posting sense data or clearing becoming_ready.
bool AtapiCdRom::IsReady(uint64_t time) const {
    return !tray_open && HasDisc() && (!becoming_ready || time >= ready_time);
}

// This is also the first address past the end. It is 0 without a disc, so a test such as lba >=
// DiscSize() then rejects every address.
uint32_t AtapiCdRom::DiscSize() const { return HasDisc() ? Image()->sector_count : 0; }

// Clock ticks for one sector to pass the head: 75 sectors a second at single speed, so a speed of
// 4 gives kClock / 300. A speed below 1 counts as 1, which avoids dividing by zero.
uint32_t AtapiCdRom::BlockTime() const { return uint32_t(kClock / (uint64_t(std::max(speed, 1)) * 75)); }

// The index counts from 0, so track number n on the disc is index n - 1. It is -1 without an
// image.
int AtapiCdRom::FindTrackIndex(uint32_t lba) const {
    CdRomImage* image = Image();
    return image ? image->FindTrackIndex(lba, true) : -1;
}

// Returns the control nibble of a track, with bit 2 forced on for data tracks whatever the image's
// flags say. An index out of range gives 0, so callers may pass count - 1 even when there are no
// tracks.
uint8_t AtapiCdRom::TrackControl(int track) const {
    CdRomImage* image = Image();
    if (!image || track < 0 || size_t(track) >= image->tracks.size()) return 0;
    const CdRomTrack& t = image->tracks[size_t(track)];
    return uint8_t((t.flags & 0x0F) | (t.type != CD_TRACK_AUDIO ? 4 : 0));
}

// These four values are the signature by which a host recognises a packet device: 0xEB14 in the
// byte count registers, with 1 in the two registers before them.
void AtapiCdRom::ResetSignature() {
    interrupt_reason = 0x01;
    sector_number = 0x01;
    byte_count_low = 0x14;
    byte_count_high = 0xEB;
}

void AtapiCdRom::Reset() {
    status = error = interrupt_reason = sector_number = byte_count_low = byte_count_high = drive_head = 0;
    intrq = drdy_enabled = ata_command = state = 0;
    memset(packet, 0, sizeof(packet));
    byte_limit = xfer_index = xfer_offset = xfer_block = xfer_total = read_lba = read_remaining = 0;
    read_fields = read_sector_type = read_subchannel = read_cd_mode = stop_at_boundary = read_active = 0;
    identify_transfer = packet_command = check_condition = abort_bits = 0;
    sense_key = asc = ascq = ili = info_valid = 0;
    info = 0;
    tray_open = becoming_ready = prevent_removal = 0;
    ready_time = 0;
    head_lba = stream_lba = readahead_end = 0;
    stream_time = 0;
    play_started = sotc = 0;
    memset(buffer, 0, sizeof(buffer));
    // kNoEvent marks a timer as not armed. The main event and the end of a seek have separate
    // timers, and both must be cleared.
    event_time = kNoEvent;
    seek_done_time = kNoEvent;
    motor_on = 1;
    // Power-on or reset attention. ExecutePacket reports it once, to the first packet that does
    // not go through untouched as INQUIRY does.
    unit_attention = 0x29;
    audio_status = 0x15;
    port0_select = 1;
    port1_select = 2;
    port0_volume = port1_volume = 255;
    ResetSignature();
    drive_head = 0;
    // DRDY stays clear until a packet or identify-packet command sets drdy_enabled.
    status = 0x00;
    error = 0x01;
    // Must follow the port settings above, because it computes the player's gains from them.
    ApplyAudioControl();
}

// Values of what: 0 disc inserted, 1 disc ejected by EjectDisc, 2 tray opened by a packet, 3 tray
// closed, 4 spin-up finished, 5 motor stopped.
void AtapiCdRom::TraceMedia(uint8_t what) {
    if (!trace || !trace->Wants(TraceCategory::Cdrom, 4)) return;
    TraceRecord* r = trace->NewRecord(TraceCategory::Cdrom, 4);
    if (!r) return;
    memcpy(r->payload, &head_lba, 4);
    r->payload[27] = what;
    r->payload[28] = uint8_t(position);
}

namespace {
// Hosts ask these over and over while they wait for a disc; they are
// recorded as polls so a trace is not buried in them.
bool IsPollingPacket(uint8_t op) { return op == 0x00 || op == 0x4A || op == 0xBD; }
}  // namespace

// Fills in the fields common to drive records and returns the record for the caller to complete.
// The result is null when this kind is not wanted or no record is available, so callers must test
// it.
TraceRecord* AtapiCdRom::TraceDrive(uint8_t kind) {
    if (!trace || !trace->Wants(TraceCategory::Cdrom, kind)) return nullptr;
    TraceRecord* r = trace->NewRecord(TraceCategory::Cdrom, kind);
    if (!r) return nullptr;
    r->payload[12] = byte_count_low;
    r->payload[13] = byte_count_high;
    r->payload[27] = status;
    r->payload[28] = uint8_t(position);
    r->payload[29] = features;
    return r;
}

// Stops audio first, since the player would otherwise go on with the old disc, then starts a
// spin-up. Until ready_time, packets that need a disc fail as "becoming ready"; after that the
// host is told once that the medium may have changed.
void AtapiCdRom::InsertDisc(uint64_t time) {
    if (player && player->GetState() != CdAudioControl::kStopped) {
        player->TraceEvent(8, 0, 1);
        player->Stop();
    }
    play_started = 0;
    audio_status = 0x15;
    tray_open = 0;
    motor_on = 1;
    becoming_ready = 1;
    // timing_divisor shortens the mechanical delays; at least 1 is used so that a zero setting
    // cannot divide by zero.
    ready_time = time + kSpinUp / std::max<uint32_t>(timing_divisor, 1);
    // An empty read-ahead window makes the next read seek, so nothing counts as already passed
    // from the previous disc.
    readahead_end = stream_lba;
    unit_attention = 0x28;
    head_lba = 0;
    TraceMedia(0);
}

void AtapiCdRom::EjectDisc() {
    if (player && player->GetState() != CdAudioControl::kStopped) {
        player->TraceEvent(8, 0, 2);
        player->Stop();
    }
    readahead_end = stream_lba;
    play_started = 0;
    audio_status = 0x15;
    tray_open = 1;
    becoming_ready = 0;
    TraceMedia(1);
    // A read that is under way cannot finish without its disc, so it ends at once with "medium not
    // present". One already in kCompletionPending has its result decided and is left to finish.
    if (read_active && state != kIdle && state != kCompletionPending) {
        sense_key = 0x02;
        asc = 0x3A;
        ascq = 0;
        info_valid = 0;
        info = 0;
        check_condition = 1;
        // Called directly and not through Complete, so status changes and the interrupt is raised
        // now, with no event delay.
        CompleteCommand();
    }
}

// Does nothing when the tray is already closed. Closing it empty starts no spin-up, and CheckReady
// then reports a missing medium.
void AtapiCdRom::CloseTray(uint64_t time) {
    if (!tray_open) return;
    tray_open = 0;
    TraceMedia(3);
    if (HasDisc()) {
        motor_on = 1;
        becoming_ready = 1;
        unit_attention = 0x28;
        head_lba = 0;
        ready_time = time + kSpinUp / std::max<uint32_t>(timing_divisor, 1);
    }
}

// Stores the plain registers, which double as reply fields. The command and features values arrive
// through WriteCommand instead.
void AtapiCdRom::WriteTaskFile(int reg, uint8_t value) {
    switch (reg) {
        case 2: interrupt_reason = value; break;
        case 3: sector_number = value; break;
        case 4: byte_count_low = value; break;
        case 5: byte_count_high = value; break;
        case 6: drive_head = value; break;
        default: break;
    }
}

// Only schedules the end of a command. Status and the interrupt do not change until RunEvent
// reaches CompleteCommand.
void AtapiCdRom::Complete(uint64_t at) {
    state = kCompletionPending;
    event_time = at;
}

// Clears info, so a caller that reports an address must set info_valid and info after this call,
// not before. ili is not touched; ExecutePacket clears it for each packet except REQUEST SENSE.
void AtapiCdRom::Fail(uint8_t key, uint8_t code, uint8_t qualifier, uint64_t at) {
    sense_key = key;
    asc = code;
    ascq = qualifier;
    info_valid = 0;
    info = 0;
    check_condition = 1;
    Complete(at);
}

// Ends the current command and raises the interrupt. The sense fields are kept so that a following
// REQUEST SENSE can return them.
void AtapiCdRom::CompleteCommand() {
    state = kIdle;
    xfer_index = xfer_offset = xfer_block = xfer_total = 0;
    read_active = 0;
    event_time = kNoEvent;
    if (packet_command) {
        // Both reason bits set (command/data and input/output) mark the status phase of a packet
        // command.
        interrupt_reason = 0x03;
        // The sense key goes in the high nibble and ILI in bit 0: key 5 with ILI gives 0x51, key 2
        // alone gives 0x20.
        error = check_condition ? uint8_t(sense_key << 4 | (ili ? 1 : 0) | abort_bits) : 0;
    } else {
        error = abort_bits;
    }
    // 0x50 is DRDY plus seek complete; 0x40 leaves seek complete off while the head is still
    // moving. check_condition is 0 or 1 and so lands in the error bit.
    status = uint8_t((drdy_enabled ? (seek_done_time == kNoEvent ? 0x50 : 0x40) : 0) | check_condition);
    intrq = 1;
    TraceCompletion();
}

void AtapiCdRom::TraceCompletion() {
    const bool poll = packet_command && IsPollingPacket(packet[0]);
    if (TraceRecord* r = TraceDrive(poll ? 12 : 2)) {
        r->payload[14] = packet_command ? packet[0] : ata_command;
        r->payload[18] = error;
        r->payload[19] = packet_command;
        r->payload[20] = poll ? 1 : 0;
        // REQUEST SENSE returns sense data of an earlier command, so the record takes the values
        // from the reply.
        if (packet_command && packet[0] == 0x03 && !check_condition) {
            // The values the host has just read, which for "no sense" carry
            // the audio status in the qualifier.
            r->payload[21] = 1;
            r->payload[30] = buffer[2] & 0x0F;
            r->payload[31] = buffer[12];
            r->payload[32] = buffer[13];
        } else {
            r->payload[30] = sense_key;
            r->payload[31] = asc;
            r->payload[32] = ascq;
        }
    }
}

// Drops whatever was in progress, goes busy and schedules the first step of the new command.
// Register values written earlier through WriteTaskFile, such as the byte count, are its
// parameters.
void AtapiCdRom::WriteCommand(uint8_t value, uint8_t features_latch, uint64_t now) {
    if (!present) return;
    ata_command = value;
    intrq = 0;
    xfer_index = xfer_offset = xfer_block = xfer_total = 0;
    read_cd_mode = stop_at_boundary = read_active = identify_transfer = packet_command = 0;
    check_condition = abort_bits = 0;
    event_time = kNoEvent;
    status = 0x80;
    if (TraceRecord* r = TraceDrive(1)) {
        r->payload[14] = value;
        r->payload[29] = value == 0xA0 ? features_latch : 0;
    }
    // Packet commands must not stop audio here, as the host polls the play position with them;
    // packets that do end playback call StopAudio themselves. A device reset, 0xA2 apart from
    // other ATA commands, does stop it.
    if (value != 0xA0 && value != 0xA2) StopAudio(now);
    // Reports the command as refused: bit 2 of the error register, plus the error bit in status
    // when the completion event runs.
    auto abort = [&]() {
        abort_bits = 0x04;
        check_condition = 1;
        Complete(now + kCommandTime);
    };
    switch (value) {
        case 0x08:
            state = kResetPending;
            event_time = now + kResetTime;
            break;
        case 0x20:
        case 0x21:
        case 0xEC:
            // A packet device refuses the ATA read and IDENTIFY DEVICE commands but leaves its
            // signature in the registers, from which the host learns to use IDENTIFY PACKET DEVICE
            // (0xA1).
            ResetSignature();
            error = 0x01;
            abort();
            break;
        case 0x90:
            state = kDiagnosticPending;
            event_time = now + kResetTime;
            break;
        case 0xA0: {
            features = features_latch;
            // Bit 0 asks for DMA and bit 1 for overlapped operation. Data moves by PIO only, so
            // both are refused.
            if (features & 0x03) {
                abort();
                break;
            }
            uint32_t count = uint32_t(byte_count_high) << 8 | byte_count_low;
            // Upper bound for one data block, kept even because the port moves words: 0 and 0xFFFF
            // become 0xFFFE, 2049 becomes 2048, and 1 becomes 2 so that a transfer can still
            // advance.
            byte_limit = count == 0 ? 0xFFFE : std::max<uint32_t>(std::min<uint32_t>(count, 0xFFFE) & ~1u, 2);
            drdy_enabled = 1;
            state = kPacketAwaited;
            event_time = now + kPacketTime;
            break;
        }
        case 0xA1:
            drdy_enabled = 1;
            state = kIdentifyPending;
            event_time = now + kCommandTime;
            break;
        case 0xE0:
        case 0xE1:
        // The power commands succeed without changing motor_on.
        case 0xE6: Complete(now + kCommandTime); break;
        case 0xE5:
            // This register is the sector count for ATA commands, where 0xFF means active or idle.
            // CompleteCommand overwrites it for packet commands only, so the value survives.
            interrupt_reason = 0xFF;
            Complete(now + kCommandTime);
            break;
        case 0xEF:
            // These SET FEATURES codes are accepted without effect; others are aborted.
            if (features_latch == 0x03 || features_latch == 0x66 || features_latch == 0xCC)
                Complete(now + kCommandTime);
            else
                abort();
            break;
        default: abort(); break;
    }
}

// Opens one block for the host to read and puts its size in the byte count registers. With 5000
// bytes to send and a limit of 2048, successive calls give 2048, 2048 and 904.
void AtapiCdRom::BeginDataIn() {
    xfer_index = 0;
    state = kDataInDrq;
    xfer_block = std::min(xfer_total - xfer_offset, byte_limit);
    byte_count_low = uint8_t(xfer_block);
    byte_count_high = uint8_t(xfer_block >> 8);
    // Input/output set with command/data clear means data towards the host. The 0x08 added to
    // status below is DRQ.
    interrupt_reason = 0x02;
    intrq = 1;
    status = uint8_t((drdy_enabled ? (seek_done_time == kNoEvent ? 0x50 : 0x40) : 0) | 0x08);
}

// The mirror of BeginDataIn for parameter data; both reason bits clear mean data from the host.
void AtapiCdRom::BeginDataOut() {
    xfer_index = 0;
    state = kDataOutDrq;
    interrupt_reason = 0x00;
    xfer_block = std::min(xfer_total - xfer_offset, byte_limit);
    byte_count_low = uint8_t(xfer_block);
    byte_count_high = uint8_t(xfer_block >> 8);
    intrq = 1;
    status = uint8_t((drdy_enabled ? (seek_done_time == kNoEvent ? 0x50 : 0x40) : 0) | 0x08);
}

// Schedules a reply that is already in buffer. It is cut to the host's allocation length without
// an error, and an allocation of 0 completes with no data phase.
void AtapiCdRom::DataIn(uint32_t bytes, uint32_t alloc, uint64_t at) {
    uint32_t n = std::min(bytes, alloc);
    if (n == 0) return Complete(at);
    xfer_total = n;
    xfer_offset = 0;
    state = kDataInPending;
    event_time = at;
}

// Returns one word and, on the last word of a block, decides what follows: another block of the
// same buffer, more sectors, an error held back until now, or completion. Outside the data phase
// it returns 0xFFFF and changes nothing.
uint16_t AtapiCdRom::ReadData(uint64_t now) {
    if (state != kDataInDrq) return 0xFFFF;
    uint32_t p = xfer_offset + xfer_index;
    uint16_t word = 0xFFFF;
    if (p < kBufferSize) word = uint16_t(buffer[p] | (p + 1 < kBufferSize ? buffer[p + 1] << 8 : 0));
    // Counts bytes, so an odd final block of 5 bytes takes three reads, while xfer_offset below
    // still advances by 5.
    xfer_index += 2;
    if (xfer_index < xfer_block) return word;
    xfer_offset += xfer_block;
    // Identify data has no status phase: the command is over with its last word, without another
    // interrupt.
    if (identify_transfer) {
        state = kIdle;
        identify_transfer = 0;
        status = drdy_enabled ? (seek_done_time == kNoEvent ? 0x50 : 0x40) : 0;
        TraceCompletion();
        return word;
    }
    status = 0x80;
    if (xfer_offset < xfer_total) {
        state = kDataInPending;
        event_time = now + kBlockPause;
    } else if (read_active && read_remaining > 0) {
        state = kReading;
        // Time at which the next sector passes the head, counted from where the stream started. A
        // host that drains blocks slowly finds it already past and waits just the pause between
        // blocks.
        uint64_t passes = stream_time + uint64_t(read_lba - stream_lba) * BlockTime();
        event_time = std::max(now + kBlockPause, passes);
    } else if (stop_at_boundary) {
        Fail(0x05, 0x64, 0x00, now + kBlockPause);
        info_valid = 1;
        info = read_lba;
    } else {
        Complete(now + kBlockPause);
    }
    return word;
}

// Takes packet bytes or parameter data, low byte first, depending on state. Words written in other
// states are ignored.
void AtapiCdRom::WriteData(uint16_t word, uint64_t now) {
    if (state == kPacketDrq) {
        if (xfer_index + 1 < sizeof(packet)) {
            packet[xfer_index] = uint8_t(word);
            packet[xfer_index + 1] = uint8_t(word >> 8);
        }
        xfer_index += 2;
        if (xfer_index >= sizeof(packet)) {
            status = 0x80;
            // Cleared before ExecutePacket, whose handlers set the state they need.
            state = kIdle;
            ExecutePacket(now);
        }
    } else if (state == kDataOutDrq) {
        uint32_t p = xfer_offset + xfer_index;
        if (p < kBufferSize) buffer[p] = uint8_t(word);
        if (p + 1 < kBufferSize) buffer[p + 1] = uint8_t(word >> 8);
        xfer_index += 2;
        if (xfer_index < xfer_block) return;
        status = 0x80;
        xfer_offset += xfer_block;
        if (xfer_offset < xfer_total) {
            state = kDataOutPending;
            event_time = now + kBlockPause;
        } else {
            // ModeSelect sets the outcome but arms no timer; Complete must follow to schedule the
            // end of the command.
            ModeSelect();
            Complete(now + kCommandTime);
        }
    }
}

// Goes busy with no event armed, so time alone does not end this state; SoftReset schedules the
// way out.
void AtapiCdRom::EnterReset() {
    state = kHeldInReset;
    status = 0x80;
    event_time = kNoEvent;
    xfer_index = xfer_offset = xfer_block = xfer_total = 0;
    intrq = 0;
}

// Schedules the end of a reset; RunEvent does the work. Sense data, the disc and tray state and a
// pending unit attention are left as they are.
void AtapiCdRom::SoftReset(uint64_t time) {
    if (!present) return;
    state = kResetPending;
    event_time = time + kResetTime;
    if (trace && trace->Wants(TraceCategory::Cdrom, 13)) {
        if (TraceRecord* r = trace->NewRecord(TraceCategory::Cdrom, 13)) r->payload[28] = uint8_t(position);
    }
}

void AtapiCdRom::RunEvent() {
    // The end of a seek is a second timer that can run under a finished command. It goes first
    // when both are due and returns with event_time still armed, so a further call is needed for
    // the main event.
    if (seek_done_time != kNoEvent && seek_done_time <= event_time) {
        seek_done_time = kNoEvent;
        // While the drive is busy the bit is not set; the next status written takes seek
        // completion from seek_done_time itself.
        if (!(status & 0x80) && drdy_enabled) status |= 0x10;
        return;
    }
    // The scheduled time serves as the present, so chained delays do not drift. event_time is
    // cleared before the switch because the handlers arm the next event themselves.
    uint64_t now = event_time;
    event_time = kNoEvent;
    switch (state) {
        case kPacketAwaited:
            state = kPacketDrq;
            xfer_index = 0;
            // Command/data set with input/output clear asks for the command packet. No interrupt
            // is raised for this phase.
            interrupt_reason = 0x01;
            status = seek_done_time == kNoEvent ? 0x58 : 0x48;
            break;
        case kDataInPending: BeginDataIn(); break;
        case kReading: ContinueRead(now); break;
        case kDataOutPending: BeginDataOut(); break;
        case kIdentifyPending:
            // The 512 bytes go out as one block, bypassing byte_limit, which belongs to packet
            // commands.
            BuildIdentify(buffer);
            identify_transfer = 1;
            xfer_total = xfer_block = 512;
            xfer_offset = xfer_index = 0;
            byte_count_low = 0x00;
            byte_count_high = 0x02;
            state = kDataInDrq;
            intrq = 1;
            status = uint8_t((seek_done_time == kNoEvent ? 0x50 : 0x40) | 0x08);
            break;
        case kCompletionPending: CompleteCommand(); break;
        case kResetPending:
        case kDiagnosticPending: {
            bool diagnostic = state == kDiagnosticPending;
            // Keeps just the drive select bit.
            drive_head &= 0x10;
            drdy_enabled = 0;
            // After a diagnostic, positions 0 and 2 raise the interrupt and others stay silent. A
            // reset raises none.
            intrq = diagnostic && (position == 0 || position == 2) ? 1 : 0;
            status = 0x00;
            error = 0x01;
            ResetSignature();
            xfer_index = xfer_offset = xfer_block = xfer_total = 0;
            state = kIdle;
            break;
        }
        default: break;
    }
}

// Gate for packets that need a disc. On false it has already posted the failure, so the caller
// must simply return. The first successful check after ready_time ends the spin-up phase.
bool AtapiCdRom::CheckReady(uint64_t now) {
    if (tray_open || !HasDisc()) {
        Fail(0x02, 0x3A, 0x00, now + kCommandTime);
        return false;
    }
    if (becoming_ready && now < ready_time) {
        Fail(0x02, 0x04, 0x01, now + kCommandTime);
        return false;
    }
    if (becoming_ready) {
        becoming_ready = 0;
        TraceMedia(4);
    }
    return true;
}

// Runs a complete packet. The order matters: audio is brought up to date, old sense data is
// cleared, a pending unit attention is reported, and readiness is tested before the handler runs.
void AtapiCdRom::ExecutePacket(uint64_t now) {
    packet_command = 1;
    if (TraceRecord* r = TraceDrive(IsPollingPacket(packet[0]) ? 12 : 0)) {
        r->payload[14] = packet[0];
        memcpy(r->payload + 15, packet, 12);
    }
    // May find that playback has ended, which moves head_lba and audio_status; handlers below
    // depend on both.
    SyncAudio(now);
    uint8_t op = packet[0];
    // Held back during spin-up, so the host sees "becoming ready" first and the medium change
    // afterwards.
    bool attention = unit_attention && !(becoming_ready && now < ready_time);
    // REQUEST SENSE must keep the sense data of the previous command, as that is its reply; other
    // packets start clean. A pending attention replaces the old data and counts as delivered.
    if (op == 0x03) {
        if (attention) {
            sense_key = 0x06;
            asc = unit_attention;
            ascq = 0;
            ili = 0;
            unit_attention = 0;
            info_valid = 0;
            info = 0;
        }
    } else {
        sense_key = asc = ascq = ili = info_valid = 0;
        info = 0;
    }
    // An attention fails the packet without running it, once. INQUIRY works regardless and leaves
    // it pending.
    if (attention && op != 0x03 && op != 0x12) {
        uint8_t code = unit_attention;
        unit_attention = 0;
        return Fail(0x06, code, 0x00, now + kCommandTime);
    }
    static const uint8_t kNeedsReady[] = {0x00, 0x25, 0x28, 0xA8, 0x2B, 0x42, 0x43, 0x44,
                                          0x45, 0xA5, 0x47, 0x48, 0x4B, 0x4E, 0xBE};
    bool needs_ready = std::find(std::begin(kNeedsReady), std::end(kNeedsReady), op) != std::end(kNeedsReady);
    const uint64_t done = now + kCommandTime;
    switch (op) {
        case 0x00:
        case 0x03:
        case 0x12:
        case 0x1B:
        case 0x1E:
        case 0x25:
        case 0x28:
        case 0xA8:
        case 0x2B:
        case 0x42:
        case 0x43:
        case 0x44:
        case 0x45:
        case 0xA5:
        case 0x47:
        case 0x48:
        case 0x4B:
        case 0x4E:
        case 0x55:
        case 0x5A:
        case 0xB9:
        case 0xBB:
        case 0xBD:
        case 0xBE: break;
        default: return Fail(0x05, 0x20, 0x00, done);
    }
    // READ CD MSF gives a start and an exclusive end, turned into an address and a length. The
    // order of the two is checked before readiness, so this opcode calls CheckReady itself and is
    // missing from the list above.
    if (op == 0xB9) {
        uint32_t start = MsfToLba(packet + 3), end = MsfToLba(packet + 6);
        if (end < start) return Fail(0x05, 0x24, 0x00, done);
        if (!CheckReady(now)) return;
        return StartReadCd(start, end - start, uint8_t((packet[1] >> 2) & 7), packet[9], uint8_t(packet[10] & 7), now);
    }
    if (needs_ready && !CheckReady(now)) return;
    // Read from bytes 2 to 5 whether or not the opcode has an address there; handlers without one
    // ignore it.
    const uint32_t lba = Be32(packet + 2);
    switch (op) {
        case 0x00: return Complete(done);
        case 0x03: {
            memset(buffer, 0, 18);
            // Fixed-format sense. The top bit of byte 0 says that the information field is valid,
            // and byte 7 counts the 10 bytes after it, making 18.
            buffer[0] = info_valid ? 0xF0 : 0x70;
            buffer[2] = uint8_t(sense_key | (ili ? 0x20 : 0));
            PutBe32(buffer + 3, info);
            buffer[7] = 10;
            buffer[12] = asc;
            buffer[13] = ascq;
            // Without an error, the qualifier tells how audio play is doing: 0x11 while playing,
            // 0x12 when paused. 0x15 means no status and is returned as 0.
            if (sense_key == 0 && asc == 0) {
                uint8_t audio = GetAudioStatus();
                buffer[13] = audio == 0x15 ? 0 : audio;
            }
            return DataIn(18, packet[4], done);
        }
        case 0x12: {
            memset(buffer, 0, 36);
            // CD-ROM type, removable, with 0x1F (31) bytes following the first five, which gives
            // the 36 sent.
            const uint8_t head[8] = {0x05, 0x80, 0x00, 0x21, 0x1F, 0, 0, 0};
            memcpy(buffer, head, 8);
            memcpy(buffer + 8, "KORVANE ", 8);
            memcpy(buffer + 16, "CD-ROM          ", 16);
            memcpy(buffer + 32, "1.00", 4);
            return DataIn(36, packet[4], done);
        }
        case 0x1B: return StartStopUnit(now);
        case 0x1E: prevent_removal = packet[4] & 1; return Complete(done);
        case 0x25:
            memset(buffer, 0, 8);
            // The host expects the last valid address, not the number of sectors.
            PutBe32(buffer, DiscSize() - 1);
            PutBe32(buffer + 4, 2048);
            return DataIn(8, 8, done);
        case 0x28: return StartRead(lba, Be16(packet + 7), now);
        case 0xA8: return StartRead(lba, Be32(packet + 6), now);
        case 0x2B: {
            StopAudio(now);
            uint32_t size = DiscSize();
            if (lba >= size) return Fail(0x05, 0x21, 0x00, done);
            if (!motor_on) {
                motor_on = 1;
                ready_time = now + kSpinUp / std::max<uint32_t>(timing_divisor, 1);
            }
            // SEEK reports completion after the command time while the head still moves;
            // seek_done_time keeps the seek-complete bit off until then. The stream fields make a
            // read near the target go on from there.
            uint64_t end = Seek(lba, std::max(ready_time, now) + kCommandTime);
            stream_lba = lba;
            stream_time = end;
            readahead_end = std::min(lba + 128, size);
            seek_done_time = end;
            ++activity_counter;
            return Complete(done);
        }
        case 0x42: return ReadSubChannel(now);
        case 0x43: return ReadToc(now);
        case 0x44: {
            StopAudio(now);
            if (lba >= DiscSize()) return Fail(0x05, 0x21, 0x00, done);
            int track = FindTrackIndex(lba);
            // Audio sectors carry no header to return.
            if (track < 0 || Image()->tracks[size_t(track)].type == CD_TRACK_AUDIO) return Fail(0x05, 0x64, 0x00, done);
            memset(buffer, 0, 8);
            buffer[0] = 1;
            WriteAddress(buffer + 4, lba, packet[1] & 2);
            return DataIn(8, Be16(packet + 7), done);
        }
        // An address of all ones means "play from the current position"; bytes 7 and 8 hold a
        // length.
        case 0x45: return PlayAudio(lba == 0xFFFFFFFFu, lba, Be16(packet + 7), true, now);
        case 0xA5: return PlayAudio(lba == 0xFFFFFFFFu, lba, Be32(packet + 6), true, now);
        case 0x47: {
            bool current = packet[3] == 0xFF && packet[4] == 0xFF && packet[5] == 0xFF;
            return PlayAudio(current, MsfToLba(packet + 3), MsfToLba(packet + 6), false, now);
        }
        case 0x48: {
            CdRomImage* image = Image();
            uint32_t count = uint32_t(image->tracks.size());
            uint32_t first = packet[4], last = packet[7];
            // Track numbers count from 1 and the last one is included. On a five-track disc, first
            // 2 and last 3 play from tracks[1].start_lba up to, but not including,
            // tracks[2].end_lba + 1. A last track beyond the disc means its end.
            if (first == 0 || first > count || last < first) return Fail(0x05, 0x24, 0x00, done);
            uint32_t start = image->tracks[first - 1].start_lba;
            uint32_t end = last >= count ? DiscSize() : image->tracks[last - 1].end_lba + 1;
            return PlayAudio(false, start, end, false, now);
        }
        case 0x4B: {
            uint8_t st = AudioState();
            // Nothing is playing or paused, so there is nothing to act on. Pausing when paused or
            // resuming when playing succeeds without change.
            if (st != CdAudioControl::kPlaying && st != CdAudioControl::kPaused) return Fail(0x0B, 0xB9, 0x00, done);
            bool resume = packet[8] & 1;
            if (resume && st == CdAudioControl::kPaused) {
                player->SetState(CdAudioControl::kPlaying);
                player->TraceEvent(7, 0, 0);
            } else if (!resume && st == CdAudioControl::kPlaying) {
                player->SetState(CdAudioControl::kPaused);
                player->TraceEvent(6, 0, 0);
            }
            return Complete(done);
        }
        case 0x4E: StopAudio(now); return Complete(done);
        case 0x55: {
            uint32_t n = Be16(packet + 7);
            // An empty parameter list is no error and changes nothing.
            if (n == 0) return Complete(done);
            xfer_total = n;
            xfer_offset = 0;
            state = kDataOutPending;
            event_time = done;
            return;
        }
        case 0x5A: return ModeSense(now);
        // The speed request is accepted but speed is not changed.
        case 0xBB: StopAudio(now); return Complete(done);
        case 0xBD: {
            memset(buffer, 0, 8);
            bool playing = player && player->GetState() == CdAudioControl::kPlaying;
            buffer[1] = uint8_t((playing ? 0x20 : 0) | (tray_open ? 0x10 : 0));
            // While audio plays the player knows the position; otherwise it is where the head was
            // last left.
            uint32_t at = playing ? player->GetCurrentLba() : head_lba;
            buffer[2] = uint8_t(at >> 16);
            buffer[3] = uint8_t(at >> 8);
            buffer[4] = uint8_t(at);
            return DataIn(8, Be16(packet + 8), done);
        }
        case 0xBE:
            return StartReadCd(lba, Be24(packet + 6), uint8_t((packet[1] >> 2) & 7), packet[9], uint8_t(packet[10] & 7),
                               now);
        default: return Fail(0x05, 0x20, 0x00, done);
    }
}

// Handles the four combinations of the load/eject and start bits: eject, load, stop the motor,
// start it. Audio is stopped in each case.
void AtapiCdRom::StartStopUnit(uint64_t now) {
    StopAudio(now);
    bool loej = packet[4] & 2, start = packet[4] & 1, immed = packet[1] & 1;
    const uint64_t done = now + kCommandTime;
    if (loej && !start) {
        // A host that locked the door with PREVENT REMOVAL gets "medium removal prevented".
        // EjectDisc does not look at the lock.
        if (prevent_removal) return Fail(0x02, 0x53, 0x02, done);
        tray_open = 1;
        becoming_ready = 0;
        readahead_end = stream_lba;
        TraceMedia(2);
        return Complete(done);
    }
    if (loej && start) {
        CloseTray(now);
        // Without the immediate bit the host waits for the spin-up that CloseTray began.
        return Complete((!immed && becoming_ready) ? std::max(ready_time, now) : done);
    }
    if (!start) {
        motor_on = 0;
        readahead_end = stream_lba;
        TraceMedia(5);
        return Complete(done);
    }
    if (tray_open || !HasDisc()) return Fail(0x02, 0x3A, 0x00, done);
    if (becoming_ready && now < ready_time) return Fail(0x02, 0x04, 0x01, done);
    if (becoming_ready) {
        becoming_ready = 0;
        TraceMedia(4);
    }
    // becoming_ready stays clear on a motor restart, so later packets do not fail; reads and seeks
    // wait for ready_time instead.
    if (!motor_on) {
        motor_on = 1;
        ready_time = now + kSpinUp / std::max<uint32_t>(timing_divisor, 1);
    }
    Complete((immed ? now : std::max(now, ready_time)) + kCommandTime);
}

// ---- data reads ----

uint32_t AtapiCdRom::DataRunEnd(uint32_t lba) const {
    // Returns the first address from lba onwards that is not in a data track, or the disc size.
    // With data in 0 to 9999 and audio after it, any start in the data track gives 10000.
    CdRomImage* image = Image();
    uint32_t size = DiscSize();
    uint32_t l = lba;
    while (l < size) {
        int t = FindTrackIndex(l);
        if (t < 0 || image->tracks[size_t(t)].type == CD_TRACK_AUDIO) return l;
        l = image->tracks[size_t(t)].end_lba + 1;
        // An end_lba of 0xFFFFFFFF wraps to 0 and would restart the walk from the beginning.
        if (l == 0) break;
    }
    return size;
}

// Starts a read of 2048-byte sectors. Unlike StartReadCd, it refuses a range that runs into audio
// before sending data.
void AtapiCdRom::StartRead(uint32_t lba, uint32_t length, uint64_t now) {
    StopAudio(now);
    const uint64_t done = now + kCommandTime;
    if (length == 0) return Complete(done);
    uint32_t size = DiscSize();
    // Subtracting from size avoids an overflow of lba + length with large lengths.
    if (lba >= size || size - lba < length) {
        Fail(0x05, 0x21, 0x00, done);
        info_valid = 1;
        // First address that does not exist: on a 1000-sector disc, reading 10 at 995 reports 1000
        // and reading at 1200 reports 1200.
        info = std::max(lba, size);
        return;
    }
    uint32_t run_end = DataRunEnd(lba);
    if (run_end < lba + length) {
        Fail(0x05, 0x64, 0x00, done);
        ili = 1;
        info_valid = 1;
        info = run_end;
        return;
    }
    read_cd_mode = 0;
    BeginStream(lba, length, now);
}

// Checks the whole range against the requested sector type track by track, then starts the stream.
// fields selects the parts of a sector to return, and both ReadCdBlockSize and ReadBlock decode
// it.
void AtapiCdRom::StartReadCd(uint32_t lba, uint32_t length, uint8_t type, uint8_t fields, uint8_t sub, uint64_t now) {
    StopAudio(now);
    const uint64_t done = now + kCommandTime;
    // Error-flag selection 3 is reserved, and of the subchannel formats just none (0) and the
    // 16-byte Q form (2) are produced.
    if (((fields >> 1) & 3) == 3 || (sub != 0 && sub != 2)) return Fail(0x05, 0x24, 0x00, done);
    uint32_t size = DiscSize();
    if (length && (lba >= size || size - lba < length)) {
        Fail(0x05, 0x21, 0x00, done);
        info_valid = 1;
        info = std::max(lba, size);
        return;
    }
    if (length == 0) return Complete(done);
    CdRomImage* image = Image();
    int first_track = FindTrackIndex(lba);
    bool first_audio = first_track >= 0 && image->tracks[size_t(first_track)].type == CD_TRACK_AUDIO;
    uint32_t l = lba;
    while (l < lba + length) {
        int t = FindTrackIndex(l);
        uint32_t ttype = t >= 0 ? image->tracks[size_t(t)].type : uint32_t(CD_TRACK_MODE1_2048);
        bool audio = t >= 0 && ttype == CD_TRACK_AUDIO;
        bool mode2 = ttype == CD_TRACK_MODE2_2352 || ttype == CD_TRACK_MODE2_2336;
        // Type 0 accepts anything, 1 wants audio, 2 mode 1 and 4 mode 2 form 1. Types 3 and from 5
        // up are refused on all tracks.
        bool bad =
            type == 3 || type >= 5 || (type == 1 && !audio) || (type == 2 && (audio || mode2)) || (type == 4 && !mode2);
        if (bad) {
            Fail(0x05, 0x64, 0x00, done);
            info_valid = 1;
            info = l;
            return;
        }
        // With type 0 the read is cut where audio and data meet. Twenty sectors from 9990 with a
        // change at 10000 become ten, and the error with address 10000 follows after them.
        if (type == 0 && audio != first_audio) {
            length = l - lba;
            stop_at_boundary = 1;
            break;
        }
        uint32_t next = t >= 0 ? image->tracks[size_t(t)].end_lba + 1 : l + 1;
        // Stops the walk if a track's end does not lie ahead, for instance after wrapping to 0.
        if (next <= l) break;
        l = next;
    }
    read_fields = fields;
    read_sector_type = type;
    read_subchannel = sub;
    read_cd_mode = 1;
    // No part of the sector was asked for, so the command ends after the checks.
    if (fields == 0 && sub == 0) return Complete(done);
    BeginStream(lba, length, now);
}

// Sets up a timed read: stream_time is when sector stream_lba passes the head, and later sectors
// follow at BlockTime intervals. The caller must have checked the range. ContinueRead then does
// the copying.
void AtapiCdRom::BeginStream(uint32_t lba, uint32_t length, uint64_t now) {
    if (!motor_on) {
        motor_on = 1;
        ready_time = now + kSpinUp / std::max<uint32_t>(timing_divisor, 1);
    }
    uint64_t t0 = std::max(ready_time, now) + kCommandTime;
    uint64_t when;
    // A seek is needed when the start lies behind the stream, the range runs past the read-ahead
    // window, or the window is empty. Otherwise the head is still following: after 16 sectors from
    // 100 the window ends at 244, so a read at 116 continues without a seek.
    if (lba < stream_lba || uint64_t(readahead_end) < uint64_t(lba) + length || stream_lba >= readahead_end)
        when = Seek(lba, t0);
    else
        when = stream_time + uint64_t(lba - stream_lba) * BlockTime();
    stream_time = when;
    stream_lba = read_lba = lba;
    read_remaining = length;
    read_active = 1;
    ++activity_counter;
    readahead_end = uint32_t(std::min<uint64_t>(uint64_t(lba) + length + 128, DiscSize()));
    state = kReading;
    // Sectors already read ahead have times in the past, yet the first event still waits for the
    // command overhead.
    event_time = std::max(when, t0);
}

// Bytes that one sector takes in the reply. It must agree with what ReadBlock writes, as
// ContinueRead packs sectors back to back by this size. With fields 0xF8, mode 1 gives 12 + 4 +
// 2048 + 288 and mode 2 gives 12 + 4 + 8 + 2048 + 280, both 2352.
uint32_t AtapiCdRom::ReadCdBlockSize(uint32_t lba) const {
    if (!read_cd_mode) return 2048;
    CdRomImage* image = Image();
    int t = FindTrackIndex(lba);
    uint32_t type = t >= 0 && image ? image->tracks[size_t(t)].type : uint32_t(CD_TRACK_MODE1_2048);
    uint8_t f = read_fields;
    uint32_t size = 0;
    if (type == CD_TRACK_AUDIO) {
        // Audio sectors have no sync, header or check bytes, so those bits add nothing.
        size = (f & 0x10) ? 2352 : 0;
    } else {
        bool mode2 = type == CD_TRACK_MODE2_2352 || type == CD_TRACK_MODE2_2336;
        if (f & 0x80) size += 12;
        if (f & 0x20) size += 4;
        if ((f & 0x40) && mode2) size += 8;
        if (f & 0x10) size += 2048;
        if (f & 0x08) size += mode2 ? 280 : 288;
    }
    uint8_t c2 = (f >> 1) & 3;
    // One error flag for each of the 2352 bytes takes 294 bytes; the second form adds two more.
    if (c2 == 1) size += 294;
    if (c2 == 2) size += 296;
    if (read_subchannel == 2) size += 16;
    return size;
}

// Builds the 16-byte Q data for a sector: track, index, time within the track and absolute time,
// in BCD. Addresses outside the tracks are given to the last one, and bytes that are not set stay
// zero.
void AtapiCdRom::BuildSubChannel(uint32_t lba, uint8_t* out) const {
    CdRomImage* image = Image();
    memset(out, 0, 16);
    if (!image || image->tracks.empty()) return;
    int t = FindTrackIndex(lba);
    if (t < 0) t = int(image->tracks.size()) - 1;
    const CdRomTrack& track = image->tracks[size_t(t)];
    out[0] = uint8_t(TrackControl(t) << 4 | 1);
    out[1] = Bcd(uint32_t(t + 1));
    // Before the track's start the index is 0 and the relative time is the distance still to go,
    // so it counts down.
    out[2] = lba >= track.start_lba ? 1 : 0;
    uint32_t distance = lba >= track.start_lba ? lba - track.start_lba : track.start_lba - lba;
    uint8_t m, s, f;
    Msf(distance, m, s, f);
    out[3] = Bcd(m);
    out[4] = Bcd(s);
    out[5] = Bcd(f);
    Msf(lba + 150, m, s, f);
    out[7] = Bcd(m);
    out[8] = Bcd(s);
    out[9] = Bcd(f);
}

// Writes one sector in the form set up by the last read command. On false the contents of out must
// not be used.
bool AtapiCdRom::ReadBlock(uint32_t lba, uint8_t* out) {
    if (!read_cd_mode) return media && media->ReadSector(lba, out);
    CdRomImage* image = Image();
    if (!image) return false;
    uint32_t size = ReadCdBlockSize(lba);
    memset(out, 0, size);
    int t = FindTrackIndex(lba);
    uint32_t type = t >= 0 ? image->tracks[size_t(t)].type : uint32_t(CD_TRACK_MODE1_2048);
    uint8_t f = read_fields;
    uint32_t p = 0;
    if (type == CD_TRACK_AUDIO) {
        if (f & 0x10) {
            int16_t samples[kCdSamplesPerSector];
            // A sector that can't be read plays as silence, never an error.
            if (image->IsAudioLba(lba) && image->ReadSamples(lba, 0, samples, kCdSamplesPerSector))
                memcpy(out, samples, sizeof(samples));
            p = 2352;
        }
    } else {
        uint8_t raw[kCdRawSectorSize];
        if (!media->ReadRawSector2352(lba, raw)) return false;
        bool mode2 = type == CD_TRACK_MODE2_2352 || type == CD_TRACK_MODE2_2336;
        // Copies a piece of the raw sector: sync at 0, header at 12, mode 2 subheader at 16, user
        // data at 16 or 24, and the rest after its 2048 bytes at 2064 or 2072.
        auto take = [&](uint32_t from, uint32_t n) {
            memcpy(out + p, raw + from, n);
            p += n;
        };
        if (f & 0x80) take(0, 12);
        if (f & 0x20) take(12, 4);
        if ((f & 0x40) && mode2) take(16, 8);
        if (f & 0x10) take(mode2 ? 24 : 16, 2048);
        if (f & 0x08) {
            if (mode2)
                take(2072, 280);
            else
                take(2064, 288);
        }
    }
    uint8_t c2 = (f >> 1) & 3;
    // The error flags remain zero from the memset, so no byte is marked bad.
    p += c2 == 1 ? 294 : c2 == 2 ? 296 : 0;
    if (read_subchannel == 2) BuildSubChannel(lba, out + p);
    return true;
}

// Gathers the sectors that have passed the head by now into buffer and opens the data phase. When
// none has arrived it re-arms itself for the next one.
void AtapiCdRom::ContinueRead(uint64_t now) {
    const uint32_t bt = BlockTime();
    uint32_t first_size = ReadCdBlockSize(read_lba);
    // Whole sectors that fit in one block: 65534 with 2048-byte sectors gives 31 sectors, or 63488
    // bytes. If not even one fits, a single sector is buffered and BeginDataIn splits it. Size 0
    // occurs when the chosen fields do not exist in this track type.
    uint32_t limit = first_size == 0            ? kBufferSize
                     : byte_limit >= first_size ? byte_limit / first_size * first_size
                                                : first_size;
    limit = std::min(limit, kBufferSize);
    uint32_t used = 0;
    uint32_t first_lba = read_lba;
    while (read_remaining > 0) {
        uint64_t passes = stream_time + uint64_t(read_lba - stream_lba) * bt;
        if (passes > now) break;
        uint32_t size = ReadCdBlockSize(read_lba);
        if (used > 0 && used + size > limit) break;
        if (used + size > kBufferSize) break;
        // An unreadable sector fails the command at once; sectors copied earlier in this same call
        // are not sent.
        if (!ReadBlock(read_lba, buffer + used)) {
            head_lba = read_lba;
            Fail(0x03, 0x11, 0x00, now + kCommandTime);
            return;
        }
        used += size;
        ++read_lba;
        --read_remaining;
    }
    head_lba = read_lba;
    if (used) {
        if (trace && trace->Wants(TraceCategory::Cdrom, 3)) {
            if (TraceRecord* r = trace->NewRecord(TraceCategory::Cdrom, 3)) {
                memcpy(r->payload, &first_lba, 4);
                memcpy(r->payload + 4, &read_lba, 4);
                memcpy(r->payload + 8, &used, 4);
                r->payload[14] = packet[0];
                r->payload[28] = uint8_t(position);
            }
        }
        xfer_total = used;
        xfer_offset = 0;
        BeginDataIn();
    } else if (read_remaining) {
        state = kReading;
        event_time = stream_time + uint64_t(read_lba - stream_lba) * bt;
    } else if (stop_at_boundary) {
        Fail(0x05, 0x64, 0x00, now + kBlockPause);
        info_valid = 1;
        info = read_lba;
    } else {
        Complete(now + kBlockPause);
    }
}

// Returns the time at which target arrives under the head if the move starts at t: travel time,
// then the wait for the disc to turn. It moves head_lba to target at once, so the next distance is
// measured from there.
uint64_t AtapiCdRom::Seek(uint32_t target, uint64_t t) {
    const uint32_t divisor = std::max<uint32_t>(timing_divisor, 1);
    double n_target = TrackOf(target);
    double d = std::fabs(n_target - TrackOf(head_lba));
    // Distance as a 12-bit fraction of 21250 turns, about 34 mm. The upper part picks a table
    // interval and the low 8 bits the place in it: 2125 turns give x = 409, i = 1, f = 153 and
    // 64292 microseconds. At full travel i stays 15 and f is 256, which gives the last entry.
    uint32_t x = uint32_t(std::min(d / 21250.0, 1.0) * 4096);
    uint32_t i = std::min<uint32_t>(x / 256, 15);
    uint32_t f = std::min<uint32_t>(x - 256 * i, 256);
    uint64_t us = kSeekMicros[i] + uint64_t(kSeekMicros[i + 1] - kSeekMicros[i]) * f / 256;
    // A fixed 14 ms is added once the head moves by a full turn or more.
    if (d >= 1) us += 14000;
    uint64_t t1 = t + us * kClock / 1000000 / divisor;
    // One revolution: the circumference at the target divided by the linear speed of 1.3 m/s times
    // the drive speed. It is longer towards the rim.
    uint64_t period = uint64_t(Radius(target) * 2 * M_PI / (std::max(speed, 1) * 1.3) * double(kClock));
    if (period < 1) period = 1;
    uint64_t w = uint64_t((n_target - std::floor(n_target)) * double(period));
    head_lba = target;
    // Waits until the phase of the clock equals the sector's angle w. With a period of 1000, w of
    // 300 and a phase of 800, the wait is 500. Adding period first keeps the unsigned subtraction
    // from wrapping.
    return t1 + ((period + w - t1 % period) % period) / divisor;
}

// Fills a four-byte address field, either as an LBA or as binary M, S, F with the 150-frame offset
// included.
void AtapiCdRom::WriteAddress(uint8_t* out, uint32_t lba, bool msf) const {
    if (msf) {
        out[0] = 0;
        Msf(lba + 150, out[1], out[2], out[3]);
    } else {
        PutBe32(out, lba);
    }
}

// Builds the table of contents in one of three formats. CheckReady has already run, so an image is
// present.
void AtapiCdRom::ReadToc(uint64_t now) {
    const uint64_t done = now + kCommandTime;
    uint8_t format = packet[2] & 0x0F;
    // Older hosts put the format in the top two bits of the last packet byte.
    if (format == 0) format = packet[9] >> 6;
    bool msf = packet[1] & 2;
    uint8_t start_track = packet[6];
    uint32_t alloc = Be16(packet + 7);
    CdRomImage* image = Image();
    uint32_t count = uint32_t(image->tracks.size());
    memset(buffer, 0, 2048);
    uint32_t p = 4;
    if (format == 0) {
        // 0xAA asks for the lead-out alone; a start of 0 lists from track 1.
        if (start_track > count && start_track != 0xAA) return Fail(0x05, 0x24, 0x00, done);
        buffer[2] = 1;
        buffer[3] = uint8_t(count);
        if (start_track != 0xAA) {
            // Stops early enough to leave room for the lead-out entry that follows.
            for (uint32_t t = 1; t <= count && p + 8 <= 2048 - 8; ++t) {
                if (t < start_track) continue;
                // The ADR value 1 sits in the high nibble and control in the low one, the reverse
                // of the order in BuildSubChannel.
                buffer[p + 1] = uint8_t(TrackControl(int(t - 1)) | 0x10);
                buffer[p + 2] = uint8_t(t);
                WriteAddress(buffer + p + 4, image->tracks[t - 1].start_lba, msf);
                p += 8;
            }
        }
        buffer[p + 1] = uint8_t(TrackControl(int(count) - 1) | 0x10);
        buffer[p + 2] = 0xAA;
        WriteAddress(buffer + p + 4, DiscSize(), msf);
        p += 8;
    } else if (format == 1) {
        // One session is reported, with track 1 as its first track.
        buffer[2] = 1;
        buffer[3] = 1;
        buffer[5] = uint8_t(TrackControl(0) | 0x10);
        buffer[6] = 1;
        WriteAddress(buffer + 8, count ? image->tracks[0].start_lba : 0, msf);
        p = 12;
    } else if (format == 2) {
        buffer[2] = 1;
        buffer[3] = 1;
        // Adds an 11-byte raw entry. The value is either a frame count, stored as a time, or a
        // track number in the minute byte: point 0xA0 gives the first track, 0xA1 the last, and
        // 0xA2 the lead-out time.
        auto entry = [&](uint8_t control, uint8_t point, uint32_t pmin_or_frames, bool frames) {
            uint8_t* e = buffer + p;
            e[0] = 1;
            e[1] = uint8_t(control | 0x10);
            e[3] = point;
            if (frames)
                Msf(pmin_or_frames, e[8], e[9], e[10]);
            else
                e[8] = uint8_t(pmin_or_frames);
            p += 11;
        };
        uint8_t last_control = TrackControl(int(count) - 1);
        entry(TrackControl(0), 0xA0, 1, false);
        entry(last_control, 0xA1, count, false);
        entry(last_control, 0xA2, DiscSize() + 150, true);
        for (uint32_t t = 1; t <= count && p + 11 <= 2048; ++t)
            entry(TrackControl(int(t - 1)), uint8_t(t), image->tracks[t - 1].start_lba + 150, true);
    } else {
        return Fail(0x05, 0x24, 0x00, done);
    }
    // The length leaves out its own two bytes. Three tracks and the lead-out in format 0 make 4 +
    // 4 * 8 = 36 bytes, so 34 is stored, even if the allocation then cuts the reply.
    PutBe16(buffer, p - 2);
    DataIn(p, alloc, done);
}

// Reads the status without using it up, whereas ReadSubChannel clears a completion once it has
// been reported.
uint8_t AtapiCdRom::GetAudioStatus() const {
    uint8_t st = AudioState();
    if (st == CdAudioControl::kPlaying) return 0x11;
    if (st == CdAudioControl::kPaused) return 0x12;
    return play_started ? 0x13 : audio_status;
}

void AtapiCdRom::ReadSubChannel(uint64_t now) {
    const uint64_t done = now + kCommandTime;
    bool msf = packet[1] & 2;
    bool subq = packet[2] & 0x40;
    uint8_t format = packet[3];
    uint8_t track = packet[6];
    uint32_t alloc = Be16(packet + 7);
    CdRomImage* image = Image();
    uint32_t count = uint32_t(image->tracks.size());
    // Format is checked only when subchannel data is asked for; otherwise the four-byte header
    // with the audio status is the whole reply.
    if (subq && (format < 1 || format > 3)) return Fail(0x05, 0x24, 0x00, done);
    if (subq && format == 3 && (track == 0 || track > count)) return Fail(0x05, 0x24, 0x00, done);
    memset(buffer, 0, 24);
    uint8_t st = AudioState();
    uint8_t reported;
    if (st == CdAudioControl::kPlaying) {
        reported = 0x11;
    } else if (st == CdAudioControl::kPaused) {
        reported = 0x12;
    } else if (play_started) {
        reported = 0x13;
        audio_status = 0x15;
    } else {
        reported = audio_status;
        // A completed play is reported once; the next query gets 0x15, no status.
        if (audio_status == 0x13) audio_status = 0x15;
    }
    buffer[1] = reported;
    uint32_t length = 4;
    if (subq && format == 1) {
        bool active = st == CdAudioControl::kPlaying || st == CdAudioControl::kPaused;
        uint32_t at = active ? player->GetCurrentLba() : head_lba;
        int t = FindTrackIndex(at);
        if (t < 0) t = int(count) - 1;
        uint32_t start = image->tracks[size_t(t)].start_lba;
        buffer[4] = 1;
        buffer[5] = uint8_t(TrackControl(t) | 0x10);
        buffer[6] = uint8_t(t + 1);
        buffer[7] = at >= start ? 1 : 0;
        WriteAddress(buffer + 8, at, msf);
        // Negative ahead of the track's start. As an LBA it goes out in two's complement, so 50
        // sectors before gives 0xFFFFFFCE; as a time the magnitude is used.
        int64_t distance = int64_t(at) - int64_t(start);
        if (msf) {
            buffer[12] = 0;
            Msf(uint32_t(distance < 0 ? -distance : distance), buffer[13], buffer[14], buffer[15]);
        } else {
            PutBe32(buffer + 12, uint32_t(int32_t(distance)));
        }
        length = 16;
    } else if (subq && format == 2) {
        // Formats 2 and 3, catalogue number and track ISRC, are answered with the valid flag clear
        // and the rest of the number zero.
        buffer[4] = 2;
        length = 24;
    } else if (subq && format == 3) {
        buffer[4] = 3;
        buffer[5] = uint8_t(TrackControl(int(track) - 1) | 0x30);
        buffer[6] = track;
        length = 24;
    }
    PutBe16(buffer + 2, length - 4);
    DataIn(length, alloc, done);
}

// Writes one mode page and returns its size, or 0 for an unknown page. control 0 gives current
// values, 1 a mask of the bits the host may change, and 2 the defaults.
uint32_t AtapiCdRom::ModeSensePage(uint8_t page, uint8_t control, uint8_t* out) const {
    bool changeable = control == 1, defaults = control == 2;
    switch (page) {
        case 0x01:
            memset(out, 0, 8);
            out[0] = 0x01;
            out[1] = 0x06;
            return 8;
        case 0x0D:
            memset(out, 0, 8);
            out[0] = 0x0D;
            out[1] = 0x06;
            if (!changeable) {
                out[5] = 60;
                out[7] = 75;
            }
            return 8;
        case 0x0E:
            memset(out, 0, 16);
            out[0] = 0x0E;
            out[1] = 0x0E;
            if (changeable) {
                out[2] = 0x02;
                out[8] = 0x0F;
                out[9] = 0xFF;
                out[10] = 0x0F;
                out[11] = 0xFF;
            } else {
                // Bit 2, immediate completion, is always on; bit 1 is the host's choice to stop at
                // the end of a track.
                out[2] = (!defaults && sotc) ? 0x06 : 0x04;
                out[7] = 75;
                out[8] = defaults ? 0x01 : port0_select;
                out[9] = defaults ? 0xFF : port0_volume;
                out[10] = defaults ? 0x02 : port1_select;
                out[11] = defaults ? 0xFF : port1_volume;
            }
            return 16;
        case 0x2A: {
            memset(out, 0, 20);
            out[0] = 0x2A;
            out[1] = 0x12;
            if (changeable) return 20;
            out[4] = 0x01;
            out[5] = 0x03;
            // Bit 1 reports that removal is locked.
            out[6] = prevent_removal ? 0x2B : 0x29;
            out[7] = 0x03;
            // Transfer rate in kilobytes per second, 176 for each multiple of single speed.
            uint32_t rate = uint32_t(std::max(speed, 1)) * 176;
            PutBe16(out + 8, rate);
            PutBe16(out + 10, 0x0100);
            PutBe16(out + 12, 0x0100);
            PutBe16(out + 14, rate);
            return 20;
        }
        default: return 0;
    }
}

void AtapiCdRom::ModeSense(uint64_t now) {
    const uint64_t done = now + kCommandTime;
    uint8_t control = packet[2] >> 6, page = packet[2] & 0x3F;
    uint32_t alloc = Be16(packet + 7);
    // Value 3 asks for saved pages, which the drive does not keep.
    if (control == 3) return Fail(0x05, 0x39, 0x00, done);
    if (page != 0x01 && page != 0x0D && page != 0x0E && page != 0x2A && page != 0x3F)
        return Fail(0x05, 0x24, 0x00, done);
    memset(buffer, 0, 8);
    // 0x70 is a closed drive without a disc and 0x71 an open one; with a disc it is 1 for data, 2
    // for audio and 3 for both.
    uint8_t medium = 0x70;
    if (tray_open) {
        medium = 0x71;
    } else if (HasDisc()) {
        bool audio = false, data = false;
        for (const CdRomTrack& t : Image()->tracks) (t.type == CD_TRACK_AUDIO ? audio : data) = true;
        medium = audio && data ? 0x03 : audio ? 0x02 : 0x01;
    }
    buffer[2] = medium;
    uint32_t p = 8;
    // Page 0x3F returns all four pages one after another: 8 + 8 + 8 + 16 + 20 = 60 bytes, so the
    // length field holds 58.
    if (page == 0x3F) {
        for (uint8_t each : {0x01, 0x0D, 0x0E, 0x2A}) p += ModeSensePage(each, control, buffer + p);
    } else {
        p += ModeSensePage(page, control, buffer + p);
    }
    PutBe16(buffer, p - 2);
    DataIn(p, alloc, done);
}

// Applies the parameter list received in buffer. The first pass checks the pages and the second
// stores them, so a bad page anywhere leaves the settings unchanged.
void AtapiCdRom::ModeSelect() {
    uint32_t n = xfer_total;
    info_valid = 0;
    info = 0;
    if (n < 8) {
        sense_key = 0x05;
        asc = 0x1A;
        ascq = 0;
        check_condition = 1;
        state = kCompletionPending;
        return;
    }
    uint32_t descriptors = Be16(buffer + 6);
    // A header with no room for a page after it is accepted and changes nothing.
    if (n < descriptors + 10) {
        state = kCompletionPending;
        return;
    }
    uint8_t current_caps[20];
    // The capabilities page is read-only: it is accepted only if it repeats the current values.
    ModeSensePage(0x2A, 0, current_caps);
    uint32_t off = descriptors + 8;
    bool valid = true;
    while (off + 2 <= n) {
        uint8_t code = buffer[off] & 0x3F;
        uint32_t len = buffer[off + 1];
        bool fits = off + 2 + len <= n;
        if (code == 0x0E)
            valid = fits && len == 14;
        else if (code == 0x2A)
            valid = fits && len == 18 && memcmp(buffer + off + 2, current_caps + 2, 18) == 0;
        else if (code == 0x01 || code == 0x0D)
            valid = fits;
        else
            valid = false;
        if (!valid) break;
        off += 2 + len;
    }
    if (!valid) {
        sense_key = 0x05;
        asc = 0x26;
        ascq = 0;
        check_condition = 1;
        state = kCompletionPending;
        return;
    }
    off = descriptors + 8;
    // Page lengths were checked in the first pass, so the fields read here lie inside the list.
    while (off + 2 <= n) {
        uint8_t* page = buffer + off;
        if ((page[0] & 0x3F) == 0x0E) {
            sotc = (page[2] >> 1) & 1;
            port0_select = page[8] & 0x0F;
            port0_volume = page[9];
            port1_select = page[10] & 0x0F;
            port1_volume = page[11];
        }
        off += 2 + page[1];
    }
    ApplyAudioControl();
    state = kCompletionPending;
}

// ---- audio ----

void AtapiCdRom::ApplyAudioControl() {
    if (!player) return;
    // Bits 0 and 1 of select route the two disc channels to an output port. When both feed one
    // port each gets half the gain: volume 255 gives 32640 for a single channel and 16320 for each
    // of two.
    auto gains = [](uint8_t select, uint8_t volume, int32_t& c0, int32_t& c1) {
        int32_t g = (select & 3) == 3 ? int32_t(volume) << 6 : int32_t(volume) << 7;
        c0 = (select & 1) ? g : 0;
        c1 = (select & 2) ? g : 0;
    };
    int32_t a, b, c, d;
    gains(port0_select, port0_volume, a, b);
    gains(port1_select, port1_volume, c, d);
    player->SetCdGains(a, b, c, d);
}

// Runs the player up to now and notices a play that ended by itself. It then records completion
// and where the head stopped, and clears play_started so this happens once.
void AtapiCdRom::SyncAudio(uint64_t now) {
    if (!player) return;
    player->AdvanceTo(now);
    uint8_t st = player->GetState();
    if (play_started && st != CdAudioControl::kPlaying && st != CdAudioControl::kPaused) {
        audio_status = 0x13;
        play_started = 0;
        head_lba = player->GetCurrentLba();
    }
}

// Syncs first, so a play that has already ended keeps its completed status 0x13. One cut short
// here leaves no status, and its position becomes head_lba.
void AtapiCdRom::StopAudio(uint64_t now) {
    SyncAudio(now);
    if (player) {
        uint8_t st = player->GetState();
        if (st == CdAudioControl::kPlaying || st == CdAudioControl::kPaused) {
            head_lba = player->GetCurrentLba();
            player->TraceEvent(8, 0, 0);
            player->Stop();
            audio_status = 0x15;
        }
    }
    play_started = 0;
}

// Restarts a stopped motor if necessary and returns the earliest time at which the head can start
// to move.
uint64_t AtapiCdRom::AudioStartTime(uint64_t now) {
    if (!motor_on) {
        motor_on = 1;
        ready_time = now + kSpinUp / std::max<uint32_t>(timing_divisor, 1);
    }
    return std::max(ready_time, now);
}

// Common path of the play packets. end is a length when length_form is set and an exclusive end
// address otherwise. The command completes after the command time, while the seek and the playing
// go on by themselves.
void AtapiCdRom::PlayAudio(bool use_current, uint32_t start, uint32_t end, bool length_form, uint64_t now) {
    const uint64_t done = now + kCommandTime;
    if (length_form && end == 0) return Complete(done);
    // The position must be read before StopAudio, after which the player no longer counts as
    // playing.
    uint8_t st = AudioState();
    uint32_t current =
        (st == CdAudioControl::kPlaying || st == CdAudioControl::kPaused) ? player->GetCurrentLba() : head_lba;
    StopAudio(now);
    uint32_t s = use_current ? current : start;
    // Computed in 64 bits so that a long length cannot wrap below the start.
    uint64_t e = length_form ? uint64_t(s) + end : end;
    if (e == s) return Complete(done);
    if (e < s) return Fail(0x05, 0x24, 0x00, done);
    uint32_t size = DiscSize();
    if (s >= size) return Fail(0x05, 0x21, 0x00, done);
    CdRomImage* image = Image();
    int track = FindTrackIndex(s);
    if (track < 0 || image->tracks[size_t(track)].type != CD_TRACK_AUDIO) return Fail(0x05, 0x64, 0x00, done);
    uint64_t range_end = std::min<uint64_t>(e, size);
    // With sotc set, play ends at the end of the track it starts in.
    if (sotc) range_end = std::min<uint64_t>(range_end, uint64_t(image->tracks[size_t(track)].end_lba) + 1);
    uint64_t l = s;
    // Steps over consecutive audio tracks so that play stops at the first data track within the
    // range.
    while (l < range_end) {
        int t = FindTrackIndex(uint32_t(l));
        if (t < 0 || image->tracks[size_t(t)].type != CD_TRACK_AUDIO) break;
        l = uint64_t(image->tracks[size_t(t)].end_lba) + 1;
    }
    range_end = std::min(range_end, l);
    uint64_t t = Seek(s, AudioStartTime(now) + kCommandTime);
    if (player) {
        // The delay until the seek ends is passed as a count of 44100 Hz samples.
        player->Prepare(s, uint32_t(range_end), uint32_t((t - now) * 44100 / kClock));
        if (s < range_end) {
            player->SetState(CdAudioControl::kPlaying);
            image->current_lba = std::min(s, size - 1);
            player->TraceEvent(5, uint32_t(std::min<uint64_t>((t - now) / 28636, 0xFFFF)), 0);
            image->PreloadTrack(track, s);
        } else {
            player->TraceEvent(11, 0, 0);
        }
    }
    // The head has left the data stream, so the next read has to seek.
    readahead_end = stream_lba;
    ++activity_counter;
    seek_done_time = t;
    // Lets SyncAudio recognise the end of this play later.
    play_started = 1;
    audio_status = 0x15;
    Complete(done);
}

// ---- identify and state ----

void AtapiCdRom::BuildIdentify(uint8_t* out) const {
    memset(out, 0, 512);
    // Word 0 is stored low byte first as 0x85C0: a removable ATAPI CD-ROM that takes 12-byte
    // packets.
    out[0] = 0xC0;
    out[1] = 0x85;
    PutString(out, 10, 10, "KRV00000000000000002");
    PutString(out, 23, 4, "1.00");
    PutString(out, 27, 20, "KORVANE CD-ROM");
    // Word 49 announces LBA support but no DMA, in line with WriteCommand refusing it. Word 51
    // gives PIO mode 2.
    out[49 * 2 + 1] = 0x02;
    out[51 * 2 + 1] = 0x02;
}

// The order of these calls is the layout of the saved state, so moving, adding or removing one
// changes what older data means. position, speed, timing_divisor and features are not stored here.
void AtapiCdRom::SerializeState(StateStream& s) {
    s.Value(status);
    s.Value(error);
    s.Value(interrupt_reason);
    s.Value(sector_number);
    s.Value(byte_count_low);
    s.Value(byte_count_high);
    s.Value(drive_head);
    s.Value(intrq);
    s.Value(drdy_enabled);
    s.Value(ata_command);
    s.Value(state);
    s.Array(packet, 12);
    s.Value(byte_limit);
    s.Value(xfer_index);
    s.Value(xfer_offset);
    s.Value(xfer_block);
    s.Value(xfer_total);
    s.Value(read_lba);
    s.Value(read_remaining);
    s.Value(read_fields);
    s.Value(read_sector_type);
    s.Value(read_subchannel);
    s.Value(read_cd_mode);
    s.Value(stop_at_boundary);
    s.Value(read_active);
    s.Value(identify_transfer);
    s.Value(packet_command);
    s.Value(check_condition);
    s.Value(abort_bits);
    s.Value(event_time);
    s.Value(sense_key);
    s.Value(asc);
    s.Value(ascq);
    s.Value(ili);
    s.Value(info_valid);
    s.Value(info);
    s.Value(unit_attention);
    s.Value(tray_open);
    s.Value(motor_on);
    s.Value(becoming_ready);
    s.Value(ready_time);
    s.Value(seek_done_time);
    s.Value(prevent_removal);
    s.Value(head_lba);
    s.Value(stream_lba);
    s.Value(readahead_end);
    s.Value(stream_time);
    s.Value(play_started);
    s.Value(audio_status);
    s.Value(sotc);
    s.Value(port0_select);
    s.Value(port1_select);
    s.Value(port0_volume);
    s.Value(port1_volume);
    s.Bytes(buffer, sizeof(buffer));
}

// Brings loaded values back within the limits the transfer code relies on. The order matters: each
// limit uses the value corrected just before it, from total to offset to block to index.
void AtapiCdRom::ValidateLoaded() {
    xfer_total = std::min(xfer_total, kBufferSize);
    xfer_offset = std::min(xfer_offset, xfer_total);
    xfer_block = std::min(xfer_block, xfer_total - xfer_offset);
    xfer_index = std::min(xfer_index, xfer_block);
    byte_limit = std::min<uint32_t>(byte_limit, 0xFFFE);
    readahead_end = std::max(readahead_end, stream_lba);
    // Index 10 is the last word of a 12-byte packet; a larger one restarts the packet.
    if (state == kPacketDrq && xfer_index > 10) xfer_index = 0;
    if (state == kDataInDrq && xfer_offset + xfer_index > 0xFFFF) xfer_index = xfer_offset = 0;
    // A state number beyond the last one handled becomes idle with no event pending.
    if (state > kDiagnosticPending) {
        state = kIdle;
        event_time = kNoEvent;
    }
    // The gains are derived from the loaded port settings and have to be sent to the player again.
    ApplyAudioControl();
}
