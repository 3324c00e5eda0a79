// Physical CD drives over a scripted host: the drive list and its labels,
// the table of contents, sector and audio reads through the block cache,
// retries and the stop after a read that keeps failing, and the sense codes
// that mean the disc is gone.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cdrom/cdrom_drive.h"
#include "cdrom/cdrom_media.h"
#include "cdrom/cdrom_physical_image.h"

namespace {

uint8_t DataByte(uint32_t lba, uint32_t i) { return uint8_t(lba * 13 + i * 3 + (i >> 7)); }

// One drive, sr0: a data track at LBA 0, an audio track at 5000, the
// lead-out at 20000. Sector 16 holds a volume descriptor labelled GAMEDISC.
// Commands come from the test's thread and the image's reader thread; the
// fake counts them apart.
class FakeDrive : public CdRomHostIo {
public:
    std::vector<std::string> ListDrives() override { return {"sr0"}; }
    int Open(const std::string& path) override {
        opened.push_back(path);
        return path == "/dev/sr0" ? 7 : -ENOENT;
    }
    void Close(int) override {}
    int ReadTocHeader(int, uint8_t& first, uint8_t& last) override {
        if (no_disc) return -ENOMEDIUM;
        first = 1;
        last = 2;
        return 0;
    }
    int ReadTocEntry(int, uint8_t track, uint8_t& control, uint32_t& lba) override {
        if (track == 1)
            control = 0x04, lba = 0;
        else if (track == 2)
            control = 0x00, lba = 5000;
        else if (track == 0xAA)
            control = 0x04, lba = 20000;
        else
            return -EINVAL;
        return 0;
    }
    int Scsi(int, const uint8_t* cdb, int, uint8_t* data, uint32_t length, uint8_t& status, uint8_t* sense,
             uint32_t& transferred) override {
        ++commands;
        const bool from_test = std::this_thread::get_id() == test_thread;
        if (from_test) ++test_commands;
        if (delay_us) std::this_thread::sleep_for(std::chrono::microseconds(delay_us.load()));
        const uint32_t lba = uint32_t(cdb[2]) << 24 | uint32_t(cdb[3]) << 16 | uint32_t(cdb[4]) << 8 | cdb[5];
        const uint32_t count = cdb[0] == 0x28 ? 1 : (uint32_t(cdb[6]) << 16 | uint32_t(cdb[7]) << 8 | cdb[8]);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!from_test) reader_log.emplace_back(lba, std::chrono::steady_clock::now());
            for (uint32_t s = 0; s < count; ++s) {
                (from_test ? test_reads : reader_reads).insert(lba + s);
                if (!failing.count(lba + s)) continue;
                status = 2;
                memset(sense, 0, 32);
                sense[0] = 0x70;
                sense[2] = 3;  // medium error
                sense[12] = 0x11;
                transferred = 0;
                return 0;
            }
        }
        for (uint32_t s = 0; s < count; ++s) {
            const uint32_t at = lba + s;
            if (cdb[0] == 0x28) {
                for (uint32_t i = 0; i < 2048; ++i) data[i] = DataByte(at, i);
                if (at == 16) {
                    data[0] = 1;
                    memcpy(data + 1, "CD001", 5);
                    memcpy(data + 40, "GAMEDISC                        ", 32);
                }
            } else {
                uint8_t* raw = data + size_t(s) * 2352;
                for (uint32_t i = 0; i < 2352; ++i) raw[i] = DataByte(at, i);
                if (at < 5000) {
                    memset(raw, 0xFF, 12);
                    raw[0] = raw[11] = 0;
                    raw[15] = 1;
                }
            }
        }
        status = 0;
        transferred = length;
        return 0;
    }
    int SetSpeed(int, int) override { return 0; }
    int Eject(int) override {
        ++ejects;
        return 0;
    }

    void Fail(uint32_t lba, bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        if (on)
            failing.insert(lba);
        else
            failing.erase(lba);
    }
    bool ReaderRead(uint32_t lba) {
        std::lock_guard<std::mutex> lock(mutex);
        return reader_reads.count(lba) != 0;
    }

    std::vector<std::string> opened;
    std::atomic<int> commands{0}, test_commands{0};
    std::atomic<int> delay_us{0};
    int ejects = 0;
    bool no_disc = false;
    const std::thread::id test_thread = std::this_thread::get_id();
    std::mutex mutex;
    std::set<uint32_t> failing, test_reads, reader_reads;
    // The reader thread's commands: first LBA and when.
    std::vector<std::pair<uint32_t, std::chrono::steady_clock::time_point>> reader_log;
};

// Polls (generously) until `done`.
template <typename F>
bool Eventually(F done) {
    for (int i = 0; i < 20000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Captures the log until Text() or the end of the scope, so a failed
// assertion does not leave the capture running into the next test.
struct Quiet {
    Quiet() { testing::internal::CaptureStdout(); }
    ~Quiet() {
        if (!taken) testing::internal::GetCapturedStdout();
    }
    std::string Text() {
        taken = true;
        return testing::internal::GetCapturedStdout();
    }
    bool taken = false;
};

}  // namespace

TEST(CdPhysicalTest, TracksLabelAndCrcFromTheDrive) {
    FakeDrive fake;
    Quiet quiet;
    ASSERT_TRUE(CdRomDrive::EnumerateDrives(&fake));
    ASSERT_EQ(CdRomDrive::drives.size(), 1u);
    EXPECT_STREQ(CdRomDrive::drives[0].device_id, "sr0");
    EXPECT_STREQ(CdRomDrive::drives[0].display_name, "GAMEDISC (sr0)");
    EXPECT_TRUE(CdRomDrive::drives[0].has_disc);

    CdRomPhysicalImage image(&fake);
    ASSERT_TRUE(image.Load("sr0", false));
    ASSERT_EQ(image.tracks.size(), 2u);
    EXPECT_EQ(image.tracks[0].type, uint32_t(CD_TRACK_MODE1_2352));
    EXPECT_EQ(image.tracks[0].end_lba, 4999u);
    EXPECT_EQ(image.tracks[1].type, uint32_t(CD_TRACK_AUDIO));
    EXPECT_EQ(image.tracks[1].start_lba, 5000u);
    EXPECT_EQ(image.tracks[1].end_lba, 19999u);
    EXPECT_EQ(image.sector_count, 20000u);
    EXPECT_STREQ(image.file_path, "physicalcd://sr0");
    uint32_t want = 0;
    uint8_t sector[2048];
    for (uint32_t s = 1; s <= 64; ++s) {
        for (uint32_t i = 0; i < 2048; ++i) sector[i] = DataByte(s, i);
        if (s == 16) {
            sector[0] = 1;
            memcpy(sector + 1, "CD001", 5);
            memcpy(sector + 40, "GAMEDISC                        ", 32);
        }
        want = uint32_t(crc32(want, sector, 2048));
    }
    EXPECT_EQ(image.crc, want);

    // Only drives of the host's list open, never another device.
    EXPECT_FALSE(image.Load("sda", false));
    EXPECT_FALSE(image.Load("/dev/sr1", false));
    fake.no_disc = true;
    EXPECT_FALSE(image.Load("/dev/sr0", false));
    std::string log = quiet.Text();
    EXPECT_NE(log.find("sda is not one of this computer's CD-ROM drives"), std::string::npos) << log;
    for (const std::string& p : fake.opened) EXPECT_EQ(p, "/dev/sr0");
    EXPECT_NE(log.find("CDROMREADTOCHDR failed for sr0: No medium found"), std::string::npos) << log;
    EXPECT_FALSE(image.ready);
}

TEST(CdPhysicalTest, ReadsGoThroughTheBlockCache) {
    FakeDrive fake;
    CdRomPhysicalImage image(&fake);
    Quiet quiet;
    ASSERT_TRUE(image.Load("sr0", false));
    uint8_t sector[2352];
    const int before = fake.test_commands;
    EXPECT_FALSE(image.ReadSector(6000, sector));  // audio: no drive command
    EXPECT_EQ(fake.test_commands, before);
    ASSERT_TRUE(image.ReadSector(100, sector));
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(sector[i], DataByte(100, i));
    const int after_block = fake.test_commands;
    EXPECT_EQ(after_block - before, 16);  // block 96..111, one READ(10) each
    ASSERT_TRUE(image.ReadSector(111, sector));
    EXPECT_EQ(fake.test_commands, after_block);                     // from the cache
    EXPECT_EQ(image.AlignReadAhead(4999, image.tracks[0]), 4984u);  // the last block ends with its track

    int16_t samples[1176];
    EXPECT_FALSE(image.ReadSamples(6000, 2000, samples, 200));  // 2400 bytes pass the sector
    EXPECT_FALSE(image.ReadSamples(100, 0, samples, 10));       // a data sector
    ASSERT_TRUE(image.ReadSamples(6001, 4, samples, 1174));
    for (uint32_t s = 0; s < 1174; ++s) {
        const uint16_t w = uint16_t(DataByte(6001, 4 + 2 * s) | DataByte(6001, 5 + 2 * s) << 8);
        ASSERT_EQ(uint16_t(samples[s]), w) << s;
    }
    ASSERT_TRUE(image.ReadRawSector2352(17, sector));
    EXPECT_EQ(sector[15], 1);
    EXPECT_EQ(sector[16], DataByte(17, 16));
    EXPECT_FALSE(image.ReadRawSector2352(6000, sector));
    quiet.Text();
}

TEST(CdPhysicalTest, AReadThatKeepsFailingStopsTheImage) {
    FakeDrive fake;
    CdRomPhysicalImage image(&fake);
    image.retry_delay_ms = 0;
    Quiet quiet;
    ASSERT_TRUE(image.Load("sr0", false));
    fake.Fail(300, true);
    uint8_t sector[2048];
    EXPECT_FALSE(image.ReadSector(300, sector));
    EXPECT_TRUE(image.MediaFailed());
    EXPECT_FALSE(image.ReadSector(0, sector));  // refused at once
    const int commands = fake.test_commands;
    EXPECT_FALSE(image.ReadSector(200, sector));
    EXPECT_EQ(fake.test_commands, commands);
    std::string log = quiet.Text();
    size_t first = log.find("stopping physical CD-ROM emulation");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("stopping physical CD-ROM emulation", first + 1), std::string::npos);
    EXPECT_NE(log.find("SCSI READ(10) failed for sr0 at LBA 300"), std::string::npos) << log;
    // The next load serves the disc again.
    fake.Fail(300, false);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(image.Load("sr0", false));
    EXPECT_FALSE(image.MediaFailed());
    EXPECT_TRUE(image.ReadSector(300, sector));
    testing::internal::GetCapturedStdout();
}

// The reader thread reads ahead of the machine: after one data read the next
// 16 blocks, and 30 blocks of an audio track when its playback starts, reach
// the cache without a drive command from the machine's thread.
TEST(CdPhysicalTest, TheReaderThreadFillsTheCacheAhead) {
    FakeDrive fake;
    fake.delay_us = 100;  // a drive that takes its time
    CdRomPhysicalImage image(&fake);
    Quiet quiet;
    ASSERT_TRUE(image.Load("sr0", false));
    EXPECT_TRUE(image.ReaderRunning());
    uint8_t sector[2048];
    ASSERT_TRUE(image.ReadSector(100, sector));
    // Blocks 112 to 352: sectors 112..367.
    ASSERT_TRUE(Eventually([&] { return image.CacheHolds(352, true); }));
    for (uint32_t b = 112; b <= 352; b += 16) EXPECT_TRUE(image.CacheHolds(b, true)) << b;
    EXPECT_TRUE(fake.ReaderRead(367));
    EXPECT_FALSE(fake.ReaderRead(368));
    const int before = fake.test_commands;
    for (uint32_t lba = 112; lba <= 367; ++lba) {
        ASSERT_TRUE(image.ReadSector(lba, sector)) << lba;
        ASSERT_EQ(sector[5], DataByte(lba, 5)) << lba;
    }
    EXPECT_EQ(fake.test_commands, before);

    // Playback of the audio track: 480 sectors from its start.
    ASSERT_TRUE(image.PreloadTrack(1, 5000));
    ASSERT_TRUE(Eventually([&] { return image.CacheHolds(5000 + 29 * 16, false); }));
    const int audio_before = fake.test_commands;
    int16_t samples[588];
    for (uint32_t lba = 5000; lba < 5480; ++lba) {
        ASSERT_TRUE(image.ReadSamples(lba, 0, samples, 588)) << lba;
        ASSERT_EQ(uint16_t(samples[1]), uint16_t(DataByte(lba, 2) | DataByte(lba, 3) << 8)) << lba;
    }
    EXPECT_EQ(fake.test_commands, audio_before);

    // A reset while the reader works ends it.
    fake.delay_us = 2000;
    ASSERT_TRUE(image.ReadSector(2000, sector));
    image.Reset();
    EXPECT_FALSE(image.ReaderRunning());
    EXPECT_FALSE(image.ReadSector(2000, sector));
    quiet.Text();
}

// An idle reader reads the machine's last sector again once the drive has
// gone unused for keep_awake_seconds (10 by default; 1 here), and again
// after as long, so that the drive never spins down under a game that
// reads from memory for a while.
TEST(CdPhysicalTest, AnIdleReaderKeepsTheDriveAwake) {
    FakeDrive fake;
    CdRomPhysicalImage image(&fake);
    EXPECT_EQ(image.keep_awake_seconds, 10u);
    image.keep_awake_seconds = 1;
    Quiet quiet;
    ASSERT_TRUE(image.Load("sr0", false));
    uint8_t sector[2048];
    ASSERT_TRUE(image.ReadSector(100, sector));
    ASSERT_TRUE(Eventually([&] { return image.CacheHolds(352, true); }));
    const auto reads_of_100 = [&] {
        std::lock_guard<std::mutex> lock(fake.mutex);
        std::vector<std::chrono::steady_clock::time_point> at;
        for (const auto& entry : fake.reader_log)
            if (entry.first == 100) at.push_back(entry.second);
        return at;
    };
    ASSERT_TRUE(Eventually([&] { return reads_of_100().size() >= 2; }));
    std::lock_guard<std::mutex> lock(fake.mutex);
    // Each keep-alive comes a whole period after the reader's previous command.
    int keep_alives = 0;
    for (size_t i = 1; i < fake.reader_log.size(); ++i) {
        if (fake.reader_log[i].first != 100) continue;
        ++keep_alives;
        EXPECT_GE(fake.reader_log[i].second - fake.reader_log[i - 1].second, std::chrono::seconds(1)) << i;
    }
    EXPECT_GE(keep_alives, 2);
    EXPECT_FALSE(fake.reader_reads.count(99));  // only the last sector, never its neighbours
    quiet.Text();
}

// What fails in the reader stops nothing and logs nothing: the machine's own
// read of the sector decides.
TEST(CdPhysicalTest, AFailedReadAheadIsLeftToTheMachinesRead) {
    FakeDrive fake;
    CdRomPhysicalImage image(&fake);
    image.retry_delay_ms = 0;
    Quiet quiet;
    ASSERT_TRUE(image.Load("sr0", false));
    fake.Fail(130, true);
    uint8_t sector[2048];
    ASSERT_TRUE(image.ReadSector(100, sector));
    // Block 128 is given up, the blocks after it still arrive.
    ASSERT_TRUE(Eventually([&] { return image.CacheHolds(352, true); }));
    EXPECT_TRUE(fake.ReaderRead(130));
    EXPECT_FALSE(image.CacheHolds(128, true));
    EXPECT_FALSE(image.MediaFailed());
    fake.Fail(130, false);
    ASSERT_TRUE(image.ReadSector(130, sector));
    EXPECT_EQ(sector[7], DataByte(130, 7));
    const std::string log = quiet.Text();
    EXPECT_EQ(log.find("130"), std::string::npos) << log;
    EXPECT_EQ(log.find("stopping"), std::string::npos) << log;
}

TEST(CdPhysicalTest, MediaUnavailableSenseAndErrors) {
    struct Case {
        int result;
        uint8_t status, code, key, asc;
        bool unavailable;
    } cases[] = {
        {-ENOMEDIUM, 0, 0, 0, 0, true}, {-ENXIO, 0, 0, 0, 0, true},   {-ENODEV, 0, 0, 0, 0, true},
        {-EIO, 0, 0, 0, 0, false},      {0, 2, 0x70, 2, 0x04, true},  {0, 2, 0x70, 2, 0x3A, true},
        {0, 2, 0x71, 6, 0x28, true},    {0, 2, 0x70, 6, 0x29, true},  {0, 2, 0x70, 3, 0x11, false},
        {0, 2, 0x72, 2, 0x3A, false},   {0, 0, 0x70, 2, 0x3A, false}, {0, 2, 0xF0, 2, 0x04, true},
    };
    for (const Case& c : cases) {
        uint8_t sense[32] = {};
        sense[0] = c.code;
        sense[2] = c.key;
        sense[12] = c.asc;
        EXPECT_EQ(CdRomDrive::MediaUnavailable(c.result, c.status, sense), c.unavailable)
            << c.result << " " << int(c.code) << " " << int(c.key) << "/" << int(c.asc);
    }
    FakeDrive fake;
    Quiet quiet;
    EXPECT_TRUE(CdRomDrive::Eject("sr0", &fake));
    EXPECT_FALSE(CdRomDrive::Eject("sr9", &fake));
    EXPECT_EQ(fake.ejects, 1);
    std::string log = quiet.Text();
    EXPECT_NE(log.find("Physical CD-ROM ejected: sr0"), std::string::npos);
}

// A "cdrom://" key loads the host drive it names through the physical image;
// a key naming anything but an enumerated drive is refused, and no key is
// ever opened as a file.
TEST(CdPhysicalTest, CdRomKeysNameEnumeratedDrivesOnly) {
    FakeDrive fake;
    CdRomMedia media;
    media.physical_image = std::make_unique<CdRomPhysicalImage>(&fake);
    Quiet quiet;
    ASSERT_TRUE(media.Load("cdrom://sr0", false));
    EXPECT_EQ(media.current, media.physical_image.get());
    EXPECT_EQ(media.current->tracks.size(), 2u);
    for (const char* key : {"cdrom://sr1", "cdrom://sda", "cdrom://../../etc/passwd", "cdrom://"}) {
        EXPECT_FALSE(media.Load(key, false)) << key;
        EXPECT_EQ(media.current, nullptr) << key;
    }
    const std::string log = quiet.Text();
    EXPECT_NE(log.find("sda is not one of this computer's CD-ROM drives"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to load physical CD-ROM from sr1"), std::string::npos) << log;
    EXPECT_EQ(log.find("CUE"), std::string::npos) << log;
    for (const std::string& p : fake.opened) EXPECT_EQ(p, "/dev/sr0");
}
