// The ATAPI CD-ROM drive driven through the IDE ports as a guest driver
// would: packets, sense data, timing, reads, TOC, audio control and state.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "../devices/storage_test_util.h"
#include "cdrom/cdrom_media.h"
#include "devices/atapi_cdrom.h"
#include "devices/ide_controller.h"
#include "devices/pic.h"
#include "bus/machine_scheduler.h"
#include "base/state_stream.h"
#include "trace/trace_format.h"
#include "trace/trace_logger.h"

namespace {

constexpr uint16_t kBase = 0x170;  // secondary channel, the drive is its master

// Records what the drive asks of the CD audio player.
class FakePlayer : public CdAudioControl {
public:
    void AdvanceTo(uint64_t time) override { advanced_to = time; }
    void SetCdGains(int32_t a, int32_t b, int32_t c, int32_t d) override {
        gains[0] = a;
        gains[1] = b;
        gains[2] = c;
        gains[3] = d;
    }
    uint8_t GetState() const override { return state; }
    void SetState(uint8_t s) override { state = s; }
    uint32_t GetCurrentLba() const override { return current; }
    void Prepare(uint32_t s, uint32_t e, uint32_t delay) override {
        start = current = s;
        end = e;
        start_delay = delay;
    }
    void Stop() override {
        state = kStopped;
        ++stops;
    }
    // Kind and second value (what stopped a play) of each trace event.
    void TraceEvent(uint8_t kind, uint32_t, uint32_t b) override { events.push_back(kind * 100 + b); }

    uint64_t advanced_to = 0;
    int32_t gains[4] = {};
    uint8_t state = kStopped;
    uint32_t start = 0, end = 0, current = 0, start_delay = 0;
    int stops = 0;
    std::vector<uint32_t> events;
};

struct Result {
    uint8_t status = 0, error = 0;
    std::vector<uint8_t> data;
    std::vector<uint32_t> phases;  // bytes of each DRQ phase
    std::vector<uint64_t> phase_times;
};

class AtapiTest : public ::testing::Test {
protected:
    storage_test::TempDir tmp;
    Pic pic;
    MachineScheduler sched;
    IdeController ide;
    CdRomMedia media;
    FakePlayer player;
    uint64_t now = 1000;
    std::vector<uint8_t> iso;

    void SetUp() override {
        pic.Reset();
        ide.cdrom.media = &media;
        ide.cdrom.player = &player;
        ide.cdrom_position = 2;
        ide.cdrom.present = 1;
        ide.cdrom.position = 2;
        ide.Wire(&pic, &sched, nullptr);
    }

    // A 300-sector data track (each sector filled with its number) and a
    // 200-sector audio track from a second file.
    void LoadMixedDisc(bool insert = false) {
        iso.assign(300 * 2048, 0);
        for (uint32_t s = 0; s < 300; ++s) memset(&iso[s * 2048], int(s & 0xFF), 2048);
        storage_test::WriteFile(tmp.Path("data.iso"), iso);
        storage_test::WriteFile(tmp.Path("audio.bin"), std::vector<uint8_t>(200 * 2352, 0x11));
        std::ofstream(tmp.Path("disc.cue")) << "FILE data.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                                               "FILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n";
        testing::internal::CaptureStdout();
        ASSERT_TRUE(media.Load(tmp.Path("disc.cue").c_str(), false));
        testing::internal::GetCapturedStdout();
        if (insert) ide.cdrom.InsertDisc(now);
    }

    // Power-on attention and spin-up out of the way.
    void Settle() {
        now += AtapiCdRom::kSpinUp;
        Packet({0x03, 0, 0, 0, 18});
        Packet({0x00});
    }

    uint8_t In(uint16_t port) { return ide.BusRead(port, now); }
    void Out(uint16_t port, uint8_t v) { ide.BusWrite(port, v, now); }
    void Step() {
        ASSERT_NE(ide.next_event, IdeController::kNoEvent);
        now = std::max(now, ide.next_event);
        ide.RunUntil(now);
    }

    // Sends a packet and runs the command to its end, reading every DRQ
    // phase at once (or `host_delay` ticks after it was raised).
    Result Packet(std::vector<uint8_t> bytes, uint16_t byte_count = 0xFFFE, uint64_t host_delay = 0) {
        bytes.resize(12, 0);
        Result r;
        Out(kBase + 6, 0xA0);
        Out(kBase + 4, uint8_t(byte_count));
        Out(kBase + 5, uint8_t(byte_count >> 8));
        Out(kBase + 7, 0xA0);
        for (int guard = 0; guard < 10 && !(ide.cdrom.status & 0x08); ++guard) Step();
        EXPECT_EQ(ide.cdrom.interrupt_reason, 0x01);
        for (int i = 0; i < 12; i += 2) ide.WriteData(kBase, uint16_t(bytes[i] | bytes[i + 1] << 8), now);
        for (int guard = 0; guard < 100000; ++guard) {
            if (ide.cdrom.state == AtapiCdRom::kIdle && !(ide.cdrom.status & 0x80)) break;
            if (ide.cdrom.status & 0x08) {
                EXPECT_EQ(ide.cdrom.interrupt_reason, 0x02);
                EXPECT_TRUE(ide.cdrom.intrq);
                now += host_delay;
                uint32_t n = uint32_t(In(kBase + 4)) | uint32_t(In(kBase + 5)) << 8;
                r.phases.push_back(n);
                r.phase_times.push_back(now);
                for (uint32_t i = 0; i < n; i += 2) {
                    uint16_t w = ide.ReadData(kBase, now);
                    r.data.push_back(uint8_t(w));
                    if (i + 1 < n) r.data.push_back(uint8_t(w >> 8));
                }
                continue;
            }
            Step();
        }
        r.status = In(kBase + 7);
        r.error = In(kBase + 1);
        EXPECT_EQ(ide.cdrom.interrupt_reason, 0x03);
        return r;
    }

    struct Sense {
        uint8_t key, asc, ascq;
        bool ili;
        uint32_t info;
    };
    Sense RequestSense() {
        Result r = Packet({0x03, 0, 0, 0, 18});
        EXPECT_EQ(r.data.size(), 18u);
        if (r.data.size() < 18) return {};
        return {uint8_t(r.data[2] & 0x0F), r.data[12], r.data[13], (r.data[2] & 0x20) != 0,
                uint32_t(r.data[3]) << 24 | uint32_t(r.data[4]) << 16 | uint32_t(r.data[5]) << 8 | r.data[6]};
    }
    void ExpectCheck(const Result& r, uint8_t key, uint8_t code, uint8_t qualifier) {
        EXPECT_EQ(r.status & 0x01, 1);
        EXPECT_EQ(r.error >> 4, key);
        Sense s = RequestSense();
        EXPECT_EQ(s.key, key);
        EXPECT_EQ(s.asc, code);
        EXPECT_EQ(s.ascq, qualifier);
    }
    static std::vector<uint8_t> Read10(uint32_t lba, uint16_t blocks) {
        return {0x28,         0, uint8_t(lba >> 24),   uint8_t(lba >> 16), uint8_t(lba >> 8),
                uint8_t(lba), 0, uint8_t(blocks >> 8), uint8_t(blocks)};
    }
};

}  // namespace

TEST_F(AtapiTest, PowerOnAttentionInquiryAndIdentity) {
    LoadMixedDisc();
    // INQUIRY answers during the attention and leaves it pending.
    Result inquiry = Packet({0x12, 0, 0, 0, 36});
    ASSERT_EQ(inquiry.data.size(), 36u);
    EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 16), "KORVANE ");
    EXPECT_EQ(std::string(inquiry.data.begin() + 16, inquiry.data.begin() + 32), "CD-ROM          ");
    EXPECT_EQ(inquiry.data[0], 0x05);
    EXPECT_EQ(inquiry.status & 0x01, 0);
    Result tur = Packet({0x00});
    EXPECT_EQ(tur.status & 0x01, 1);
    EXPECT_EQ(tur.error, 0x60);
    // The attention is reported once.
    Result again = Packet({0x00});
    EXPECT_EQ(again.status & 0x01, 0);
    EXPECT_EQ(again.status, 0x50);

    // IDENTIFY DEVICE is not for packet devices: abort, signature kept.
    Out(kBase + 7, 0xEC);
    Step();
    EXPECT_EQ(In(kBase + 1), 0x04);
    EXPECT_EQ(In(kBase + 4), 0x14);
    EXPECT_EQ(In(kBase + 5), 0xEB);
    // IDENTIFY PACKET DEVICE: one 512-byte block, model in ATA byte order.
    Out(kBase + 7, 0xA1);
    Step();
    ASSERT_TRUE(ide.cdrom.status & 0x08);
    uint16_t words[256];
    for (auto& w : words) w = ide.ReadData(kBase, now);
    EXPECT_EQ(words[0], 0x85C0);
    EXPECT_EQ(words[27], uint16_t('K' << 8 | 'O'));
    EXPECT_EQ(words[49], 0x0200);
    EXPECT_EQ(ide.cdrom.state, AtapiCdRom::kIdle);

    // Unsupported opcodes, including the ones of newer drives.
    Settle();
    for (uint8_t op : {0x46, 0x4A, 0xBF, 0xFF}) {
        SCOPED_TRACE(int(op));
        ExpectCheck(Packet({op}), 0x05, 0x20, 0x00);
    }
}

TEST_F(AtapiTest, InsertedDiscIsNotReadyForTheSpinUpThenAttentionOnce) {
    for (uint32_t divisor : {1u, 16u}) {
        SCOPED_TRACE(divisor);
        ide.SetTimingDivisor(divisor);
        LoadMixedDisc();
        Settle();
        ide.cdrom.InsertDisc(now);
        uint64_t inserted = now;
        uint64_t spin = AtapiCdRom::kSpinUp / divisor;
        EXPECT_EQ(AtapiCdRom::kSpinUp, 25772724u);
        Result r = Packet({0x00});
        ExpectCheck(r, 0x02, 0x04, 0x01);
        now = inserted + spin - 10000;  // still spinning when the packet and its sense run
        ExpectCheck(Packet({0x00}), 0x02, 0x04, 0x01);
        now = inserted + spin;
        ExpectCheck(Packet({0x25}), 0x06, 0x28, 0x00);
        Result capacity = Packet({0x25});
        ASSERT_EQ(capacity.data.size(), 8u);
        EXPECT_EQ(capacity.data[3], (500 - 1) & 0xFF);
        EXPECT_EQ(capacity.data[2], (500 - 1) >> 8);
        // Eject: tray open, no disc.
        ide.cdrom.EjectDisc();
        ExpectCheck(Packet({0x00}), 0x02, 0x3A, 0x00);
    }
}

TEST_F(AtapiTest, ReadsArriveAtTheDrivesSpeed) {
    LoadMixedDisc();
    Settle();
    EXPECT_EQ(ide.cdrom.BlockTime(), 95454u);  // 4x
    // The host keeps up: one block per phase, one block time apart.
    Result r = Packet(Read10(16, 32), 0x2000);
    ASSERT_EQ(r.data.size(), 32u * 2048);
    EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.end()),
              std::vector<uint8_t>(iso.begin() + 16 * 2048, iso.begin() + 48 * 2048));
    ASSERT_EQ(r.phases.size(), 32u);
    for (size_t i = 1; i < r.phase_times.size(); ++i) EXPECT_EQ(r.phase_times[i] - r.phase_times[i - 1], 95454u);
    // The next read continues the stream: no seek, its first block one
    // block time after the last.
    uint64_t last = r.phase_times.back();
    Result next = Packet(Read10(48, 1), 0x2000);
    EXPECT_EQ(next.phase_times[0] - last, 95454u);
    // A host that falls behind gets up to four blocks of 0x2000 bytes.
    Result slow = Packet(Read10(100, 12), 0x2000, 400000);
    for (uint32_t n : slow.phases) EXPECT_LE(n, 0x2000u);
    EXPECT_EQ(slow.phases[1], 0x2000u);
    // Byte count 0 means 0xFFFE, rounded down to whole blocks: 63,488. The
    // blocks are in the read-ahead and long past the head: they all count.
    now += 40 * 95454 * 4;
    Result big = Packet(Read10(150, 40), 0);
    ASSERT_EQ(big.phases.size(), 2u);
    EXPECT_EQ(big.phases[0], 63488u);
    EXPECT_EQ(big.phases[1], 9u * 2048);
    EXPECT_EQ(std::vector<uint8_t>(big.data.begin(), big.data.begin() + 2048),
              std::vector<uint8_t>(iso.begin() + 150 * 2048, iso.begin() + 151 * 2048));
}

TEST_F(AtapiTest, ReadErrorsAndSenseTable) {
    LoadMixedDisc();
    Settle();
    // Data read running into the audio track: illegal mode, ILI, first audio LBA.
    Result r = Packet(Read10(295, 10));
    EXPECT_EQ(r.error, 0x51);
    Sense s = RequestSense();
    EXPECT_EQ(s.key, 0x05);
    EXPECT_EQ(s.asc, 0x64);
    EXPECT_TRUE(s.ili);
    EXPECT_EQ(s.info, 300u);
    // Past the end: info is the larger of LBA and size.
    Packet(Read10(600, 1));
    s = RequestSense();
    EXPECT_EQ(s.asc, 0x21);
    EXPECT_EQ(s.info, 600u);
    // READ CD of an audio sector: 2352 bytes of samples, 2368 with Q.
    Result cd = Packet({0xBE, 0, 0, 0, 0x01, 0x2C, 0, 0, 2, 0x10, 2});
    ASSERT_EQ(cd.data.size(), 2u * 2368);
    EXPECT_EQ(cd.data[0], 0x11);
    EXPECT_EQ(cd.data[2352] >> 4, 0);  // audio control, ADR 1
    EXPECT_EQ(cd.data[2352 + 1], 0x02);
    // READ CD of a data sector with sync, header, user data and EDC/ECC.
    Result raw = Packet({0xBE, 0, 0, 0, 0, 16, 0, 0, 1, 0xB8});
    ASSERT_EQ(raw.data.size(), 2352u);
    EXPECT_EQ(raw.data[1], 0xFF);
    EXPECT_EQ(raw.data[14], 0x16);
    EXPECT_EQ(raw.data[16], 16);
    // READ CD of type 0 across the boundary stops there, then 05/64.
    Result cut = Packet({0xBE, 0, 0, 0, 0x01, 0x2A, 0, 0, 4, 0x10});
    EXPECT_EQ(cut.data.size(), 2u * 2048);
    s = RequestSense();
    EXPECT_EQ(s.asc, 0x64);
    EXPECT_EQ(s.info, 300u);
    ExpectCheck(Packet({0xBE, 3 << 2, 0, 0, 0, 0, 0, 0, 1, 0x10}), 0x05, 0x64, 0x00);
    ExpectCheck(Packet({0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 1}), 0x05, 0x24, 0x00);
    // MODE SENSE of every page, and of saved values.
    Result modes = Packet({0x5A, 0, 0x3F, 0, 0, 0, 0, 0x01, 0});
    EXPECT_EQ(modes.data.size(), 8u + 8 + 8 + 16 + 20);
    EXPECT_EQ(modes.data[2], 0x03);  // mixed disc
    ExpectCheck(Packet({0x5A, 0, 0xC0 | 0x2A, 0, 0, 0, 0, 0x01, 0}), 0x05, 0x39, 0x00);
    // Eject while removal is prevented.
    Packet({0x1E, 0, 0, 0, 1});
    ExpectCheck(Packet({0x1B, 0, 0, 0, 0x02}), 0x02, 0x53, 0x02);
    EXPECT_EQ(ide.cdrom.tray_open, 0);
}

TEST_F(AtapiTest, TableOfContents) {
    LoadMixedDisc();
    Settle();
    Result lba = Packet({0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24});
    ASSERT_EQ(lba.data.size(), 4u + 3 * 8);
    EXPECT_EQ(lba.data[1], 4 + 3 * 8 - 2);
    EXPECT_EQ(lba.data[3], 2);
    EXPECT_EQ(lba.data[5], 0x14);  // data track
    EXPECT_EQ(lba.data[13], 0x10);
    EXPECT_EQ(lba.data[13 + 8 - 12 + 12], 0x10);
    EXPECT_EQ(lba.data[14 + 8], 0xAA);
    EXPECT_EQ(lba.data[18 + 8], 500 >> 8);
    EXPECT_EQ(lba.data[19 + 8], 500 & 0xFF);
    // MSF addresses carry the 150-block offset; 0xAA gives the lead-out only.
    Result msf = Packet({0x43, 2, 0, 0, 0, 0, 0xAA, 0x03, 0x24});
    ASSERT_EQ(msf.data.size(), 12u);
    EXPECT_EQ(msf.data[6], 0xAA);
    EXPECT_EQ(msf.data[9], 0);
    EXPECT_EQ(msf.data[10], 8);  // 650 = 8 s 50 f
    EXPECT_EQ(msf.data[11], 50);
    ExpectCheck(Packet({0x43, 0, 0, 0, 0, 0, 3, 0x03, 0x24}), 0x05, 0x24, 0x00);
    Result full = Packet({0x43, 2, 2, 0, 0, 0, 0, 0x03, 0x24});
    EXPECT_EQ(full.data.size(), 4u + 5 * 11);
    EXPECT_EQ(full.data[4 + 3], 0xA0);
    EXPECT_EQ(full.data[4 + 22 + 3], 0xA2);
    EXPECT_EQ(full.data[4 + 22 + 9], 8);
}

TEST_F(AtapiTest, AudioCommandsDriveThePlayer) {
    LoadMixedDisc();
    Settle();
    // Reset applied the default page 0Eh: one channel per port at 255.
    EXPECT_EQ(player.gains[0], 32640);
    EXPECT_EQ(player.gains[1], 0);
    EXPECT_EQ(player.gains[3], 32640);
    ExpectCheck(Packet({0x4B, 0, 0, 0, 0, 0, 0, 0, 0}), 0x0B, 0xB9, 0x00);
    // PLAY AUDIO MSF over the audio track: 00:06:00 (LBA 300) to 00:07:00.
    uint64_t sent = now;
    Result play = Packet({0x47, 0, 0, 0, 6, 0, 0, 7, 0});
    EXPECT_EQ(play.status & 1, 0);
    EXPECT_EQ(player.state, CdAudioControl::kPlaying);
    EXPECT_EQ(player.start, 300u);
    EXPECT_EQ(player.end, 375u);
    EXPECT_GT(player.start_delay, 0u);
    EXPECT_LT(player.start_delay, 44100u);
    EXPECT_GE(player.advanced_to, sent);
    auto subchannel = [&]() {
        Result r = Packet({0x42, 0, 0x40, 1, 0, 0, 0, 0, 16});
        return r.data.size() > 1 ? r.data[1] : uint8_t(0);
    };
    EXPECT_EQ(subchannel(), 0x11);
    // TEST UNIT READY and READ TOC leave it playing; PAUSE pauses twice.
    Packet({0x00});
    EXPECT_EQ(player.state, CdAudioControl::kPlaying);
    Packet({0x4B, 0, 0, 0, 0, 0, 0, 0, 0});
    Packet({0x4B, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(subchannel(), 0x12);
    Packet({0x4B, 0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(player.state, CdAudioControl::kPlaying);
    // The play ends: reported once as 0x13, then 0x15.
    player.state = CdAudioControl::kStopped;
    player.current = 375;
    EXPECT_EQ(subchannel(), 0x13);
    EXPECT_EQ(subchannel(), 0x15);
    // PLAY over a data track is refused; a length of 0 plays nothing.
    ExpectCheck(Packet({0x45, 0, 0, 0, 0, 10, 0, 0, 5}), 0x05, 0x64, 0x00);
    Packet({0x45, 0, 0, 0, 0x01, 0x2C, 0, 0, 0});
    EXPECT_EQ(player.state, CdAudioControl::kStopped);
    // A READ(10) stops a play.
    Packet({0x48, 0, 0, 0, 2, 0, 0, 2});
    EXPECT_EQ(player.state, CdAudioControl::kPlaying);
    EXPECT_EQ(player.end, 500u);
    Packet(Read10(0, 1));
    EXPECT_EQ(player.state, CdAudioControl::kStopped);

    // MODE SELECT page 0Eh swapping the channels, then mixing both at half gain.
    auto select = [&](uint8_t p0, uint8_t v0, uint8_t p1, uint8_t v1) {
        std::vector<uint8_t> list(8 + 16, 0);
        list[8] = 0x0E;
        list[9] = 0x0E;
        list[10] = 0x04;
        list[16] = p0;
        list[17] = v0;
        list[18] = p1;
        list[19] = v1;
        Out(kBase + 6, 0xA0);
        Out(kBase + 4, 0xFE);
        Out(kBase + 5, 0xFF);
        Out(kBase + 7, 0xA0);
        Step();
        uint8_t pkt[12] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(list.size())};
        for (int i = 0; i < 12; i += 2) ide.WriteData(kBase, uint16_t(pkt[i] | pkt[i + 1] << 8), now);
        Step();
        ASSERT_EQ(ide.cdrom.interrupt_reason, 0x00);
        for (size_t i = 0; i < list.size(); i += 2) ide.WriteData(kBase, uint16_t(list[i] | list[i + 1] << 8), now);
        Step();
        EXPECT_EQ(In(kBase + 7) & 1, 0);
    };
    select(0x02, 255, 0x01, 255);
    EXPECT_EQ(player.gains[0], 0);
    EXPECT_EQ(player.gains[1], 32640);
    EXPECT_EQ(player.gains[2], 32640);
    select(0x03, 255, 0x01, 0);
    EXPECT_EQ(player.gains[0], 16320);
    EXPECT_EQ(player.gains[1], 16320);
    EXPECT_EQ(player.gains[2], 0);
}

// The drive's own audio events go into the player's trace: play started,
// pause, resume, and a stop by a command, a disc insert or an eject;
// commands that change nothing leave no record.
TEST_F(AtapiTest, AudioCommandsReachThePlayerAsTraceEvents) {
    LoadMixedDisc();
    Settle();
    const std::vector<uint8_t> play = {0x47, 0, 0, 0, 6, 0, 0, 7, 0};
    Packet(play);
    Packet({0x4B, 0, 0, 0, 0, 0, 0, 0, 0});
    Packet({0x4B, 0, 0, 0, 0, 0, 0, 0, 0});
    Packet({0x4B, 0, 0, 0, 0, 0, 0, 0, 1});
    Packet({0x4B, 0, 0, 0, 0, 0, 0, 0, 1});
    Packet({0x4E});
    Packet({0x4E});
    Packet(play);
    ide.cdrom.InsertDisc(now);
    Settle();
    Packet(play);
    ide.cdrom.EjectDisc();
    EXPECT_EQ(player.events, (std::vector<uint32_t>{500, 600, 700, 800, 500, 801, 500, 802}));
}

// The drive's command, packet, poll and completion records read back as
// their lines: polls replace the PACKET and COMPLETE pair, a REQUEST SENSE
// completion carries the values just sent, other completions the sense they
// leave, and ATA commands their error register.
TEST_F(AtapiTest, CommandsAndCompletionsAreTraced) {
    TraceLogger logger;
    std::vector<TraceRecord> ring(64);
    logger.ring = ring.data();
    logger.capacity = uint32_t(ring.size());
    logger.requested_categories = 1u << int(TraceCategory::Cdrom);
    logger.SetCapture(true);
    ide.cdrom.trace = &logger;

    Packet({0x00});
    Packet({0x03, 0, 0, 0, 18});
    Packet(Read10(16, 1), 0x0800);
    Out(kBase + 7, 0xE5);
    Step();
    Out(kBase + 1, 0x01);
    Out(kBase + 4, 0x00);
    Out(kBase + 5, 0x08);
    Out(kBase + 7, 0xA0);
    Step();

    char out[kTraceLineSize];
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < logger.count; ++i) {
        gui_debug_trace_logger_format_record(logger.GetEntry(i), TraceLineOptions{}, out);
        lines.push_back(out);
    }
    const std::vector<std::string> expected = {
        "  [CDROM]  COMMAND    2  $A0 PACKET  Byte limit:65534",
        "  [CDROM]  POLL       2  $00 TEST UNIT READY  00 00 00 00 00 00 00 00 00 00 00",
        "  [CDROM]  POLL       2  $00 TEST UNIT READY  Status:51  Sense:6/29/00",
        "  [CDROM]  COMMAND    2  $A0 PACKET  Byte limit:65534",
        "  [CDROM]  PACKET     2  $03 REQUEST SENSE    00 00 00 12 00 00 00 00 00 00 00  Length:18",
        "  [CDROM]  COMPLETE   2  $03 REQUEST SENSE    Status:50  Sent sense:6/29/00",
        "  [CDROM]  COMMAND    2  $A0 PACKET  Byte limit:2048",
        "  [CDROM]  PACKET     2  $28 READ(10)         00 00 00 00 10 00 00 01 00 00 00  LBA:16 Count:1",
        "  [CDROM]  COMPLETE   2  $28 READ(10)         Status:51  Sense:2/3A/00",
        "  [CDROM]  COMMAND    2  $E5 CHECK POWER",
        "  [CDROM]  COMPLETE   2  $E5 CHECK POWER      Status:50  Error:00",
        "  [CDROM]  COMMAND    2  $A0 PACKET  Byte limit:2048  DMA, ABORTED",
        "  [CDROM]  COMPLETE   2  $A0 PACKET           Status:51  Error:04",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(AtapiTest, StateRoundTripAndBadBlockClamped) {
    LoadMixedDisc();
    Settle();
    Packet({0x2B, 0, 0, 0, 0, 100});
    ide.cdrom.sotc = 1;
    ide.cdrom.port0_volume = 77;
    std::stringstream saved;
    StateStream out = StateStream::ForSave(&saved);
    ide.SerializeState(out);
    std::string bytes = saved.str();

    IdeController other;
    other.cdrom.media = &media;
    other.cdrom.player = &player;
    other.cdrom_position = 2;
    other.cdrom.present = 1;
    other.Wire(&pic, &sched, nullptr);
    std::istringstream in(bytes);
    other.LoadState(in);
    EXPECT_EQ(other.cdrom.head_lba, ide.cdrom.head_lba);
    EXPECT_EQ(other.cdrom.stream_lba, 100u);
    EXPECT_EQ(other.cdrom.port0_volume, 77);
    EXPECT_EQ(player.gains[0], 77 << 7);
    std::stringstream again;
    StateStream out2 = StateStream::ForSave(&again);
    other.SerializeState(out2);
    EXPECT_EQ(again.str(), bytes);

    // A hostile block: transfer counters past the buffer and an unknown state.
    other.cdrom.xfer_total = 0x7FFFFFFF;
    other.cdrom.xfer_offset = 0x7FFFFFF0;
    other.cdrom.xfer_block = 0x7FFFFFFF;
    other.cdrom.xfer_index = 0x7FFFFFFF;
    other.cdrom.byte_limit = 0xFFFFFF;
    other.cdrom.state = 200;
    other.cdrom.ValidateLoaded();
    EXPECT_EQ(other.cdrom.xfer_total, 65536u);
    EXPECT_LE(other.cdrom.xfer_offset + other.cdrom.xfer_block, 65536u);
    EXPECT_LE(other.cdrom.xfer_index, other.cdrom.xfer_block);
    EXPECT_EQ(other.cdrom.byte_limit, 0xFFFEu);
    EXPECT_EQ(other.cdrom.state, AtapiCdRom::kIdle);
}
