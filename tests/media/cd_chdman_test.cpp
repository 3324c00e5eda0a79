// CHD CD images made by an independent tool: chdman compresses our own CUE/BIN
// sheet and ISO with each of its CD codecs (LZMA, zlib, FLAC and none) and the CHD must read back as the disc it was made from: the same
// track table, the same sectors, the same samples and the same disc CRC.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "../devices/storage_test_util.h"
#include "common/damage.h"
#include "cdrom/cdrom_media.h"
#include "base/log.h"

namespace {

using storage_test::TempDir;

// Runs a shell command of a test tool; a missing tool fails the test.
void RunTool(const std::string& command) { ASSERT_EQ(system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

bool Load(CdRomMedia& media, const std::string& path) {
    testing::internal::CaptureStdout();
    bool loaded = media.Load(path.c_str(), false);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(loaded) << path << "\n" << log;
    return loaded && media.current != nullptr;
}

// Raw MODE1 frames: sync, BCD header, then user data that is partly a
// repeated text (packs well) and partly noise (does not), so every codec
// has to store literal bytes as well as matches.
std::vector<uint8_t> DataFrames(uint32_t frames) {
    std::vector<uint8_t> bytes(size_t(frames) * 2352, 0);
    uint32_t seed = 0x1234567;
    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* s = &bytes[size_t(f) * 2352];
        memset(s + 1, 0xFF, 10);
        uint32_t msf = f + 150;
        auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
        s[12] = bcd(msf / 4500);
        s[13] = bcd(msf / 75 % 60);
        s[14] = bcd(msf % 75);
        s[15] = 1;
        for (uint32_t i = 16; i < 2352; ++i) {
            seed = seed * 1103515245u + 12345u;
            s[i] = (f % 3 == 0) ? uint8_t(seed >> 24) : uint8_t("KORVANE CD DATA "[(i + f) % 16]);
        }
    }
    return bytes;
}

// Compares the whole disc of `got` with that of `want`, sector by sector.
void ExpectSameDisc(CdRomMedia& want, CdRomMedia& got) {
    CdRomImage& a = *want.current;
    CdRomImage& b = *got.current;
    ASSERT_EQ(b.tracks.size(), a.tracks.size());
    for (size_t t = 0; t < a.tracks.size(); ++t) {
        SCOPED_TRACE("track " + std::to_string(t + 1));
        EXPECT_EQ(b.tracks[t].type, a.tracks[t].type);
        EXPECT_EQ(b.tracks[t].start_lba, a.tracks[t].start_lba);
        EXPECT_EQ(b.tracks[t].end_lba, a.tracks[t].end_lba);
        EXPECT_EQ(b.tracks[t].has_pregap, a.tracks[t].has_pregap);
        if (a.tracks[t].has_pregap) {
            EXPECT_EQ(b.tracks[t].pregap_start_lba, a.tracks[t].pregap_start_lba);
        }
    }
    ASSERT_EQ(b.sector_count, a.sector_count);
    uint32_t differing = 0, first = 0;
    std::vector<uint8_t> x(2352), y(2352);
    std::vector<int16_t> sx(1176), sy(1176);
    for (uint32_t lba = 0; lba < a.sector_count; ++lba) {
        bool same;
        // A pregap counts as its track: track 2's is audio stored in its file.
        if (a.IsAudioTrackLba(lba, true)) {
            ASSERT_TRUE(a.ReadSamples(lba, 0, sx.data(), 1176)) << lba;
            ASSERT_TRUE(b.ReadSamples(lba, 0, sy.data(), 1176)) << lba;
            same = sx == sy;
        } else {
            ASSERT_TRUE(a.ReadSector(lba, x.data())) << lba;
            ASSERT_TRUE(b.ReadSector(lba, y.data())) << lba;
            same = memcmp(x.data(), y.data(), 2048) == 0;
            ASSERT_TRUE(a.ReadRawSector2352(lba, x.data())) << lba;
            ASSERT_TRUE(b.ReadRawSector2352(lba, y.data())) << lba;
            same = same && x == y;
        }
        if (!same && differing++ == 0) first = lba;
    }
    EXPECT_EQ(differing, 0u) << "first differing LBA " << first;
    EXPECT_EQ(got.GetCRC(), want.GetCRC());
}

struct Codec {
    const char* name;
    const char* options;  // chdman's own default when empty
};
const Codec kCodecs[] = {
    {"default (cdlz,cdzl,cdfl)", ""},
    {"none", "-c none"},
    {"cdzl", "-c cdzl"},
    {"cdlz", "-c cdlz"},
    {"cdfl", "-c cdfl"},
    {"cdzl in two-frame hunks", "-c cdzl -hs 4896"},
};

}  // namespace

// A sheet of a MODE1/2352 data track and two audio tracks, the first with a
// pregap stored in its file; frame counts that are not multiples of four make
// chdman pad every track, which the CHD's reader has to skip.
TEST(CdChdmanTest, CompressedSheetsReadAsTheSheetAndItsPcm) {
    TempDir tmp;
    const uint32_t data_frames = 301, pregap = 30, audio2 = 203, audio3 = 101;
    storage_test::WriteFile(tmp.Path("data.bin"), DataFrames(data_frames));
    RunTool("sox -R -r 44100 -c 2 -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + tmp.Path("a2.bin") + " synth " +
            std::to_string((pregap + audio2) * 588) + "s pinknoise gain -6");
    RunTool("sox -R -r 44100 -c 2 -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + tmp.Path("a3.bin") + " synth " +
            std::to_string(audio3 * 588) + "s sine 300 sine 500 gain -3");
    std::ofstream(tmp.Path("disc.cue")) << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                           "FILE \"a2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                                           "    INDEX 01 00:00:30\n"
                                           "FILE \"a3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";
    CdRomMedia sheet;
    ASSERT_TRUE(Load(sheet, tmp.Path("disc.cue")));
    ASSERT_EQ(sheet.current->tracks.size(), 3u);
    ASSERT_EQ(sheet.current->tracks[1].start_lba, data_frames + pregap);
    ASSERT_EQ(sheet.current->sector_count, data_frames + pregap + audio2 + audio3);

    // The sheet itself against the files it names: the raw frames and the
    // little-endian PCM sox wrote.
    {
        const std::vector<uint8_t> data = storage_test::ReadFile(tmp.Path("data.bin"));
        const std::vector<uint8_t> pcm = storage_test::ReadFile(tmp.Path("a3.bin"));
        std::vector<uint8_t> raw(2352);
        ASSERT_TRUE(sheet.current->ReadRawSector2352(200, raw.data()));
        EXPECT_EQ(memcmp(raw.data(), &data[200 * 2352], 2352), 0);
        std::vector<int16_t> samples(1176);
        const uint32_t lba = sheet.current->tracks[2].start_lba + 50;
        ASSERT_TRUE(sheet.current->ReadSamples(lba, 0, samples.data(), 1176));
        EXPECT_EQ(memcmp(samples.data(), &pcm[50 * 2352], 2352), 0);
    }

    for (const Codec& codec : kCodecs) {
        SCOPED_TRACE(codec.name);
        const std::string chd = tmp.Path("disc.chd");
        RunTool("chdman createcd -f -np 2 " + std::string(codec.options) + " -i " + tmp.Path("disc.cue") + " -o " +
                chd);
        CdRomMedia made;
        ASSERT_TRUE(Load(made, chd));
        EXPECT_EQ(made.current, made.chd_image.get());
        ExpectSameDisc(sheet, made);
    }
}

// An ISO made by genisoimage, compressed by chdman: the CHD reads as the ISO
// byte for byte, and the disc CRC is the zlib CRC-32 of sectors 1 to 64.
TEST(CdChdmanTest, CompressedIsoReadsAsTheIso) {
    TempDir tmp;
    RunTool("mkdir -p " + tmp.Path("tree/GAME"));
    {
        std::ofstream(tmp.Path("tree/README.TXT")) << "A disc compressed by chdman.\r\n";
        std::vector<uint8_t> big(300000);
        uint32_t seed = 99;
        for (size_t i = 0; i < big.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            big[i] = (i / 4096) % 2 ? uint8_t(seed >> 24) : uint8_t(i / 64);
        }
        storage_test::WriteFile(tmp.Path("tree/GAME/DATA.BIN"), big);
    }
    RunTool("genisoimage -quiet -o " + tmp.Path("disc.iso") + " -V CHDTEST " + tmp.Path("tree"));
    const std::vector<uint8_t> iso = storage_test::ReadFile(tmp.Path("disc.iso"));
    ASSERT_GE(iso.size(), size_t(65) * 2048);
    uint32_t want_crc = 0;
    for (uint32_t s = 1; s <= 64; ++s) want_crc = uint32_t(crc32(want_crc, &iso[size_t(s) * 2048], 2048));

    CdRomMedia plain;
    ASSERT_TRUE(Load(plain, tmp.Path("disc.iso")));
    for (const Codec& codec : {kCodecs[0], kCodecs[2]}) {
        SCOPED_TRACE(codec.name);
        const std::string chd = tmp.Path("disc.chd");
        RunTool("chdman createcd -f -np 2 " + std::string(codec.options) + " -i " + tmp.Path("disc.iso") + " -o " +
                chd);
        CdRomMedia made;
        ASSERT_TRUE(Load(made, chd));
        ASSERT_EQ(made.current->sector_count, iso.size() / 2048);
        std::vector<uint8_t> sector(2048);
        for (uint32_t s = 0; s < made.current->sector_count; ++s) {
            ASSERT_TRUE(made.ReadSector(s, sector.data())) << s;
            ASSERT_EQ(memcmp(sector.data(), &iso[size_t(s) * 2048], 2048), 0) << s;
        }
        EXPECT_EQ(made.GetCRC(), want_crc);
        ExpectSameDisc(plain, made);
    }
}

// A compressed CHD is outside input all through: header, hunk map, metadata
// and hunks. Spoiled in seeded ways, it loads or is refused; a loaded one
// keeps within a 99-minute disc and every read answers, right or wrong.
TEST(CdChdmanTest, DamagedChdsLoadOrAreRefusedAndReadSafely) {
    TempDir tmp;
    storage_test::WriteFile(tmp.Path("data.bin"), DataFrames(60));
    RunTool("sox -R -r 44100 -c 2 -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + tmp.Path("a.bin") + " synth " +
            std::to_string(40 * 588) + "s pinknoise gain -6");
    std::ofstream(tmp.Path("disc.cue")) << "FILE \"data.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                           "FILE \"a.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n";
    RunTool("chdman createcd -f -np 2 -i " + tmp.Path("disc.cue") + " -o " + tmp.Path("good.chd"));
    std::ifstream in(tmp.Path("good.chd"), std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(good.size(), 1024u);

    damage_test::Damage damage(0xC4DC4D01);
    uint32_t loaded = 0, reads = 0;
    std::vector<uint8_t> sector(2352);
    std::vector<int16_t> samples(1176);
    log_quiet = true;
    for (uint32_t i = 0; i < 300; ++i) {
        std::string bad;
        if (i & 1) {
            // The hunk map and the metadata follow the hunks.
            const size_t head = good.size() - 600;
            bad = good.substr(0, head) + damage.Apply(good.substr(head), 600, 600);
        } else {
            bad = damage.Apply(good, 124, good.size());
        }
        std::ofstream(tmp.Path("bad.chd"), std::ios::binary | std::ios::trunc) << bad;
        CdRomMedia media;
        if (!media.Load(tmp.Path("bad.chd").c_str(), false) || media.current == nullptr) continue;
        ++loaded;
        CdRomImage& image = *media.current;
        ASSERT_LE(image.sector_count, 99u * 60 * 75) << "run " << i;
        ASSERT_LE(image.tracks.size(), 99u) << "run " << i;
        for (uint32_t lba = 0; lba < std::min(image.sector_count, 120u); ++lba) {
            if (image.IsAudioTrackLba(lba, true))
                reads += image.ReadSamples(lba, 0, samples.data(), 1176);
            else
                reads += image.ReadSector(lba, sector.data()) + image.ReadRawSector2352(lba, sector.data());
        }
    }
    log_quiet = false;
    // Some damage leaves the disc readable, the rest is refused.
    EXPECT_GT(loaded, 0u);
    EXPECT_LT(loaded, 300u);
    std::cout << "[damaged inputs] CHD: 300 inputs, " << loaded << " loaded, " << reads << " reads answered\n";
}
