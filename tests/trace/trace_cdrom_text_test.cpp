// Lines of the CD-ROM drive's and the CD audio player's records, the latter
// also straight from the player.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/cd_audio_player.h"
#include "trace/trace_format.h"
#include "trace_text.h"

namespace {

// Fields of a drive record, defaulted so that a case names just what its line needs. Designated
// initialisers must follow the declaration order, so moving a member breaks the cases below.
struct Cd {
    uint8_t kind;
    uint32_t lba = 0, end = 0, bytes = 0;
    uint16_t limit = 0;
    uint8_t command = 0;
    std::vector<uint8_t> packet = {};
    uint8_t status = 0, position = 0, features = 0, key = 0, asc = 0, ascq = 0;
};

// Packs the fields at fixed payload offsets: three 32-bit words from 0, limit at 12, command at
// 14, packet at 15, then six single bytes from 27 (status) to 32 (ascq). What is not set stays
// zero.
TraceRecord Cdrom(const Cd& c) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Cdrom);
    r.kind = c.kind;
    const uint32_t words[] = {c.lba, c.end, c.bytes};
    std::memcpy(r.payload, words, sizeof(words));
    std::memcpy(r.payload + 12, &c.limit, 2);
    r.payload[14] = c.command;
    // There is room for 12 bytes, 15 to 26; the tail written next would overwrite the end of a
    // longer packet.
    std::memcpy(r.payload + 15, c.packet.data(), c.packet.size());
    const uint8_t tail[] = {c.status, c.position, c.features, c.key, c.asc, c.ascq};
    std::memcpy(r.payload + 27, tail, sizeof(tail));
    return r;
}

class TraceCdromText : public ::testing::Test {};

TEST_F(TraceCdromText, DriveLines) {
    // Packet fields are big-endian: bytes 2 to 5 are 00 00 10 00, so LBA 4096, and bytes 7 and 8
    // hold the count 4.
    const std::vector<uint8_t> read10 = {0x28, 0, 0, 0, 0x10, 0, 0, 0, 4, 0, 0, 0};
    // REQUEST SENSE completed: byte 19 (packet flag) and 21 (sent sense) set.
    const std::vector<uint8_t> completed = {0x03, 0, 0, 0, 1, 0, 1};
    // Completions use the packet bytes for other fields: IDENTIFY has 0x04 in payload byte 18 and
    // prints Error:04. In the DATA line the sector count is 20 - 16 = 4, and the MSF adds 150 to
    // the LBA: 166 frames at 75 a second are 2 seconds and 16 frames.
    const Case cases[] = {
        {Cdrom({.kind = 0, .command = 0x28, .packet = read10, .position = 2}),
         "  [CDROM]  PACKET     2  $28 READ(10)         00 00 00 10 00 00 00 04 00 00 00  LBA:4096 Count:4"},
        {Cdrom({.kind = 1, .limit = 0xFFFE, .command = 0xA0, .position = 1, .features = 1}),
         "  [CDROM]  COMMAND    1  $A0 PACKET  Byte limit:65534  DMA, ABORTED"},
        {Cdrom({.kind = 1, .command = 0xA1, .position = 1}), "  [CDROM]  COMMAND    1  $A1 IDENTIFY PACKET"},
        {Cdrom({.kind = 1, .command = 0x20, .position = 1}), "  [CDROM]  COMMAND    1  $20 ATA"},
        {Cdrom({.kind = 2, .command = 0x03, .packet = completed, .status = 0x50, .position = 1, .key = 6, .asc = 0x28}),
         "  [CDROM]  COMPLETE   1  $03 REQUEST SENSE    Status:50  Sent sense:6/28/00"},
        {Cdrom({.kind = 2, .command = 0xEC, .packet = {0xEC, 0, 0, 0x04}, .status = 0x51, .position = 1}),
         "  [CDROM]  COMPLETE   1  $EC IDENTIFY         Status:51  Error:04"},
        {Cdrom({.kind = 3, .lba = 16, .end = 20, .bytes = 8192, .position = 1}),
         "  [CDROM]  DATA       1  LBA:16 Sectors:4  MSF 00:02:16  Bytes:8192"},
        {Cdrom({.kind = 4, .status = 9, .position = 1}), "  [CDROM]  MEDIA      1  MOTOR STOP"},
        {Cdrom({.kind = 4, .status = 0, .position = 3}), "  [CDROM]  MEDIA      3  DISC IN"},
        {Cdrom({.kind = 12,
                .command = 0x00,
                .packet = {0, 0, 0, 0, 0, 1},
                .status = 0x51,
                .position = 1,
                .key = 2,
                .asc = 0x3A}),
         "  [CDROM]  POLL       1  $00 TEST UNIT READY  Status:51  Sense:2/3A/00"},
        {Cdrom({.kind = 13, .position = 1}), "  [CDROM]  RESET      1  Device reset"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);

    struct Parameters {
        std::vector<uint8_t> packet;
        const char* text;
    };
    // Some rows worked out: in $43 the length is 0x0324 = 804 and the top two bits of 0x80 give
    // format 2; in $1A 0x6A splits into control 1 and page $2A; in $BB 0x02C2 is 706. A command
    // without parameters must still leave an empty, terminated string.
    const Parameters table[] = {
        {{0x1B, 0, 0, 0, 0x02}, "  EJECT"},
        {{0x1B, 0, 0, 0, 0x03}, "  LOAD"},
        {{0x1B, 0, 0, 0, 0x01}, "  START"},
        {{0x1B, 0, 0, 0, 0x00}, "  STOP"},
        {{0x43, 0x02, 0, 0, 0, 0, 1, 0x03, 0x24, 0x80}, "  Format:2 MSF Track:1 Length:804"},
        {{0x1A, 0, 0x6A, 0, 0x18}, "  Page:$2A Control:1 Length:24"},
        {{0x42, 0x02, 0x40, 0x01, 0, 0, 2}, "  MSF SubQ:1 Format:1 Track:2"},
        {{0x47, 0, 0, 0, 2, 0, 10, 30, 74}, "  00:02:00-10:30:74"},
        {{0x4B, 0, 0, 0, 0, 0, 0, 0, 1}, "  RESUME"},
        {{0xBE, 0x04, 0, 0, 0x01, 0x00, 0, 0, 2, 0x10}, "  LBA:256 Count:2  Type:1  Fields:$10"},
        {{0xBB, 0, 0x02, 0xC2}, "  Read:706 KB/s"},
        {{0x00}, ""},
    };
    for (const Parameters& t : table) {
        // Rows may be shorter than a packet; the zeros stand for the bytes they leave out.
        uint8_t packet[12] = {};
        std::memcpy(packet, t.packet.data(), t.packet.size());
        char out[96];
        gui_debug_trace_logger_atapi_parameters(packet, out);
        EXPECT_STREQ(out, t.text);
    }
}

TEST_F(TraceCdromText, AudioPlayerLines) {
    TraceLogger logger;
    std::vector<TraceRecord> ring(16);
    // The logger works in the vector's storage, so the vector must not be resized or destroyed
    // while capture runs.
    logger.ring = ring.data();
    logger.capacity = 16;
    logger.requested_categories = 1u << int(TraceCategory::Cdrom);
    logger.SetCapture(true);
    CdAudioPlayer player;
    player.trace = &logger;
    // The end is exclusive: 100-102 holds sectors 100 and 101, so the first NextSector leaves no
    // record and the second writes CDDA END at 102.
    player.Play(100, 102, 28636360 / 4);  // a quarter of a second's seek
    player.NextSector();
    player.NextSector();  // the end of the range
    player.Play(200, 200, 0);
    player.Play(300, 301, 0);
    // Set after Play, it still applies to the range in hand: sector 300 is used up by the next
    // call, which goes back to 300 instead of ending.
    player.repeat = 1;
    player.NextSector();
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < logger.count; ++i) lines.push_back(Line(logger.GetEntry(i)));
    const std::vector<std::string> expected = {
        "  [CDROM]  CDDA PLAY  Track 0  LBA:100-102  MSF 00:03:25-00:03:27  Seek:250 ms",
        "  [CDROM]  CDDA END   Track 0  LBA:102  MSF 00:03:27",
        "  [CDROM]  CDDA PLAY  REJECTED  LBA:200-200  Empty range",
        "  [CDROM]  CDDA PLAY  Track 0  LBA:300-301  MSF 00:06:00-00:06:01  Seek:0 ms",
        "  [CDROM]  CDDA LOOP  Back to LBA:300  MSF 00:06:00  End:301",
    };
    EXPECT_EQ(lines, expected);

    struct Case {
        uint8_t kind;
        uint8_t reason;
        const char* line;
    };
    for (const Case& c : {Case{8, 7, "  [CDROM]  CDDA STOP  Track 3  LBA:0  MSF 00:02:00  Disc ejected"},
                          Case{8, 1, "  [CDROM]  CDDA STOP  Track 3  LBA:0  MSF 00:02:00  Disc inserted"},
                          Case{6, 0, "  [CDROM]  CDDA PAUSE Track 3  LBA:0  MSF 00:02:00"},
                          Case{20, 0, "  [CDROM]  CDDA LOOP  Back to LBA:0  MSF 00:02:00  End:0"}}) {
        TraceRecord r{};
        r.category = uint8_t(TraceCategory::Cdrom);
        r.kind = c.kind;
        // In these audio records byte 15 is the track and 16 the reason, where the drive's records
        // hold packet bytes. The LBA stays 0, which prints as MSF 00:02:00.
        r.payload[15] = 3;
        r.payload[16] = c.reason;
        EXPECT_EQ(Line(r), c.line);
    }
}

}  // namespace
