// CHD CD images read through libchdr: the track layout from the CD metadata,
// sector and sample reads, refused headers and the media's choice of image.
// The CHDs are version-5 ones written by the test helper, uncompressed or
// with the CD zstd codec and a compressed hunk map.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/chd_writer.h"
#include "../devices/storage_test_util.h"
#include "cdrom/cdrom_chd_image.h"
#include "cdrom/cdrom_media.h"

namespace {

using storage_test::TempDir;

using chd_writer::FrameByte;
using chd_writer::MakeChd;

// The fields go word for word into the metadata text, so a case can hold values a real disc would
// not, such as -5 frames. A pgtype that starts with V marks a pregap stored in the image: frames
// then includes it. With 500 frames and a pregap of 150, VMODE1 leaves 350 sectors for the track
// proper, while MODE1 leaves all 500 and adds the gap on top.
struct ChdTrack {
    std::string type;
    int frames, pregap;
    std::string pgtype;
    int postgap;
};

// Gives the long metadata form, with the pregap and postgap fields the layout rules depend on. The
// subcode fields are fixed, as no case varies them.
std::string Meta(int number, const ChdTrack& t) {
    return "TRACK:" + std::to_string(number) + " TYPE:" + t.type + " SUBTYPE:NONE FRAMES:" + std::to_string(t.frames) +
           " PREGAP:" + std::to_string(t.pregap) + " PGTYPE:" + t.pgtype +
           " PGSUB:RW POSTGAP:" + std::to_string(t.postgap);
}

// Numbers the tracks from 1 in vector order, so the position in a case's list is the track number
// on the disc.
std::vector<std::string> Metas(const std::vector<ChdTrack>& tracks) {
    std::vector<std::string> out;
    for (size_t i = 0; i < tracks.size(); ++i) out.push_back(Meta(int(i) + 1, tracks[i]));
    return out;
}

// Captures stdout from construction until Text() is called. GoogleTest allows one stdout capture
// at a time, so Text() has to run before the next Quiet is made, even where the log is not wanted.
struct Quiet {
    Quiet() { testing::internal::CaptureStdout(); }
    std::string Text() { return testing::internal::GetCapturedStdout(); }
};

}  // namespace

TEST(CdChdTest, TrackLayoutFromMetadata) {
    TempDir tmp;
    // Expected values in the order the cases list them. The end is inclusive, so a track of 1000
    // frames from 0 ends at 999.
    struct Want {
        uint32_t type, pregap_start, start, end;
        bool stored;
        // Counted in frames of the CHD, not in bytes. It parts from the LBA when a gap is not
        // stored or a track is padded: after 1001 frames the next track has LBA 1001 but frame
        // 1004, and after an unstored postgap of 150 it has LBA 250 but frame 100.
        uint64_t offset;
    };
    struct Case {
        const char* name;
        std::vector<ChdTrack> tracks;
        std::vector<Want> want;
        // One past the last track's end, which is what sector_count must hold.
        uint32_t lead_out;
    } cases[] = {
        {"stored pregap",
         {{"AUDIO", 1000, 0, "MODE1", 0}, {"MODE1_RAW", 500, 150, "VMODE1", 0}},
         {{CD_TRACK_AUDIO, 0, 0, 999, false, 0}, {CD_TRACK_MODE1_2352, 1000, 1150, 1499, true, 1150}},
         1500},
        {"pregap outside the file",
         {{"AUDIO", 1000, 0, "MODE1", 0}, {"MODE1_RAW", 500, 150, "MODE1", 0}},
         {{CD_TRACK_AUDIO, 0, 0, 999, false, 0}, {CD_TRACK_MODE1_2352, 1000, 1150, 1649, false, 1000}},
         1650},
        {"frames rounded to fours",
         {{"MODE1", 1001, 0, "MODE1", 0}, {"AUDIO", 10, 0, "MODE1", 0}},
         {{CD_TRACK_MODE1_2048, 0, 0, 1000, false, 0}, {CD_TRACK_AUDIO, 1001, 1001, 1010, false, 1004}},
         1011},
        {"postgap",
         {{"MODE1_RAW", 100, 0, "MODE1", 150}, {"AUDIO", 100, 0, "MODE1", 0}},
         {{CD_TRACK_MODE1_2352, 0, 0, 99, false, 0}, {CD_TRACK_AUDIO, 250, 250, 349, false, 100}},
         350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A hunk of 19584 bytes is 8 frames of 2448 (2352 of sector and 96 of subcode), so 300
        // hunks give 2400 frames, enough for the longest layout here.
        storage_test::WriteFile(tmp.Path("disc.chd"), MakeChd(19584, 300, Metas(c.tracks), 0));
        CdRomChdImage image;
        Quiet quiet;
        bool loaded = image.Load(tmp.Path("disc.chd").c_str(), false);
        // The capture ends before the first ASSERT, so an early return can't leave it open and the
        // log can go into the failure message.
        std::string log = quiet.Text();
        ASSERT_TRUE(loaded) << log;
        EXPECT_EQ(image.frames_per_hunk, 8u);
        // Must be an ASSERT, because the loop below indexes image.tracks by the size of the wanted
        // list.
        ASSERT_EQ(image.tracks.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            const CdRomTrack& t = image.tracks[i];
            const Want& w = c.want[i];
            EXPECT_EQ(t.type, w.type) << i;
            EXPECT_EQ(t.pregap_start_lba, w.pregap_start) << i;
            EXPECT_EQ(t.start_lba, w.start) << i;
            EXPECT_EQ(t.end_lba, w.end) << i;
            EXPECT_EQ(t.pregap_in_image, w.stored) << i;
            EXPECT_EQ(t.file_offset, w.offset) << i;
        }
        EXPECT_EQ(image.sector_count, c.lead_out);
    }

    // The older metadata form, and the 100th item never being read.
    std::vector<std::string> old = {"TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:300"};
    storage_test::WriteFile(tmp.Path("old.chd"), MakeChd(19584, 300, old, 0, 0x43485452));
    // Each track has 8 frames, a multiple of four, so no padding comes in and the 800 frames fit
    // the 2400 of the file.
    std::vector<ChdTrack> many(100, ChdTrack{"AUDIO", 8, 0, "MODE1", 0});
    storage_test::WriteFile(tmp.Path("many.chd"), MakeChd(19584, 300, Metas(many), 0));
    CdRomChdImage image;
    Quiet quiet;
    EXPECT_TRUE(image.Load(tmp.Path("old.chd").c_str(), false));
    EXPECT_EQ(image.tracks.size(), 1u);
    EXPECT_EQ(image.tracks[0].end_lba, 299u);
    // The same object is loaded a second time, so this also checks that the one track of the first
    // image is replaced and not added to.
    EXPECT_TRUE(image.Load(tmp.Path("many.chd").c_str(), false));
    EXPECT_EQ(image.tracks.size(), 99u);
    quiet.Text();
}

TEST(CdChdTest, SectorsAndSamplesComeFromTheirFrames) {
    TempDir tmp;
    // Track 1 data (MODE1_RAW, 40 frames), track 2 audio with a stored
    // pregap of 4 frames; frames 40..43 are the pregap.
    std::vector<ChdTrack> tracks = {{"MODE1_RAW", 40, 0, "MODE1", 0}, {"AUDIO", 24, 4, "VAUDIO", 0}};
    // 8 hunks of 8 frames are exactly the 40 + 24 frames of the two tracks. The audio track's 24
    // include its stored pregap, so the track proper runs from LBA 44 to 63.
    storage_test::WriteFile(tmp.Path("disc.chd"), MakeChd(19584, 8, Metas(tracks), 64));
    CdRomChdImage image;
    Quiet quiet;
    ASSERT_TRUE(image.Load(tmp.Path("disc.chd").c_str(), true));
    std::vector<uint8_t> sector(2352);
    ASSERT_TRUE(image.ReadSector(17, sector.data()));
    // A cooked read of a raw frame skips the 12 sync and 4 header bytes, so user byte 0 is byte 16
    // of the frame.
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(sector[i], FrameByte(17, i + 16)) << i;
    EXPECT_EQ(image.current_lba, 18u);
    ASSERT_TRUE(image.ReadRawSector2352(39, sector.data()));
    for (uint32_t i = 0; i < 2352; ++i) ASSERT_EQ(sector[i], FrameByte(39, i)) << i;

    // Audio comes out with each sample's bytes swapped; the stored pregap
    // (LBAs 40..43) reads from the frames before the track's start.
    int16_t samples[1176];
    // The first pregap sector, the first sector of the track proper and the last sector of the
    // disc.
    for (uint32_t lba : {40u, 44u, 63u}) {
        SCOPED_TRACE(lba);
        // The offset is in bytes and the count in 16-bit samples: 4 + 1174 * 2 = 2352, a read that
        // ends exactly at the sector's end.
        ASSERT_TRUE(image.ReadSamples(lba, 4, samples, 1174));
        for (uint32_t s = 0; s < 1174; ++s) {
            // The CHD holds the high byte first. Sample 0 of this read is made of bytes 4 (high)
            // and 5 (low).
            uint16_t want = uint16_t(FrameByte(lba, 4 + 2 * s) << 8 | FrameByte(lba, 5 + 2 * s));
            ASSERT_EQ(uint16_t(samples[s]), want) << s;
        }
    }
    // LBA 50 belongs to the audio track, and the raw sector read serves data tracks only.
    EXPECT_FALSE(image.ReadRawSector2352(50, sector.data()));
    // 2000 + 200 * 2 = 2400 bytes would run past the 2352 of the sector.
    EXPECT_FALSE(image.ReadSamples(63, 2000, samples, 200));
    EXPECT_FALSE(image.ReadSector(64, sector.data()));
    // The track argument counts from 0 while the log counts from 1: index 1 is the audio track,
    // LBA 10 lies in the data track before it, and index 2 does not exist.
    EXPECT_TRUE(image.PreloadTrack(1, 50));
    EXPECT_FALSE(image.PreloadTrack(1, 10));
    EXPECT_FALSE(image.PreloadTrack(2, 50));
    std::string log = quiet.Text();
    EXPECT_NE(log.find("ReadSamples failed - offset"), std::string::npos);
    EXPECT_NE(log.find("ReadSector failed - LBA 64 not found in any track"), std::string::npos);
    EXPECT_NE(log.find("PreloadTrack failed - LBA 10 out of track 2 bounds"), std::string::npos);
    EXPECT_NE(log.find("PreloadTrack failed - Invalid track number 2"), std::string::npos);
}

// A CHD compressed with the CD zstd codec gives back the frames of the same
// disc uncompressed: every raw sector, a cooked sector and the samples.
TEST(CdChdTest, AZstdCompressedChdReadsBackItsFrames) {
    TempDir tmp;
    std::vector<ChdTrack> tracks = {{"MODE1_RAW", 40, 0, "MODE1", 0}, {"AUDIO", 24, 4, "VAUDIO", 0}};
    const std::vector<uint8_t> packed = chd_writer::MakeZstdChd(19584, 8, Metas(tracks), 64, ZSTD_compress);
    const std::vector<uint8_t> plain = MakeChd(19584, 8, Metas(tracks), 64);
    // Shows that the helper really compressed the hunks; otherwise the reads below would prove
    // nothing about the codec.
    EXPECT_LT(packed.size(), plain.size() / 2);
    storage_test::WriteFile(tmp.Path("packed.chd"), packed);
    CdRomChdImage image;
    Quiet quiet;
    // The streamed Text() runs only when the load fails. On success the capture stays open until
    // the end of the test.
    ASSERT_TRUE(image.Load(tmp.Path("packed.chd").c_str(), false)) << quiet.Text();
    ASSERT_EQ(image.tracks.size(), 2u);
    std::vector<uint8_t> sector(2352);
    for (uint32_t lba = 0; lba < 40; ++lba) {
        ASSERT_TRUE(image.ReadRawSector2352(lba, sector.data())) << lba;
        for (uint32_t i = 0; i < 2352; ++i) ASSERT_EQ(sector[i], FrameByte(lba, i)) << lba << " " << i;
    }
    ASSERT_TRUE(image.ReadSector(33, sector.data()));
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(sector[i], FrameByte(33, i + 16)) << i;
    int16_t samples[1176];
    ASSERT_TRUE(image.ReadSamples(63, 0, samples, 1176));
    for (uint32_t s = 0; s < 1176; ++s)
        ASSERT_EQ(uint16_t(samples[s]), uint16_t(FrameByte(63, 2 * s) << 8 | FrameByte(63, 1 + 2 * s))) << s;

    // A hunk whose compressed bytes are damaged reads as an error, not as data.
    std::vector<uint8_t> damaged = packed;
    // XOR with a nonzero value changes every one of the last 200 bytes, so none of them can stay
    // right by chance.
    for (size_t i = damaged.size() - 200; i < damaged.size(); ++i) damaged[i] ^= 0x5A;
    storage_test::WriteFile(tmp.Path("damaged.chd"), damaged);
    CdRomChdImage bad;
    if (bad.Load(tmp.Path("damaged.chd").c_str(), false)) {
        EXPECT_FALSE(bad.ReadRawSector2352(60, sector.data()));
    }
    quiet.Text();
}

TEST(CdChdTest, TheDiscCrcEqualsThatOfTheSameIso) {
    TempDir tmp;
    // A MODE1 (2048-byte) CHD and an ISO of the same user data: one CRC.
    std::vector<ChdTrack> tracks = {{"MODE1", 80, 0, "MODE1", 0}};
    // An upper-case extension is still a CHD.
    storage_test::WriteFile(tmp.Path("disc.CHD"), MakeChd(19584, 10, Metas(tracks), 80));
    std::vector<uint8_t> iso(80 * 2048);
    for (uint32_t f = 0; f < 80; ++f)
        for (uint32_t i = 0; i < 2048; ++i) iso[f * 2048 + i] = FrameByte(f, i);
    storage_test::WriteFile(tmp.Path("disc.iso"), iso);
    uint32_t want = 0;
    // Sector 0 is left out and the CRC is carried from sector to sector, which gives the same
    // value as one pass over the 64 sectors. The disc has 80, so the range is full.
    for (uint32_t s = 1; s <= 64; ++s) want = uint32_t(crc32(want, &iso[s * 2048], 2048));

    CdRomMedia media;
    Quiet quiet;
    ASSERT_TRUE(media.Load(tmp.Path("disc.CHD").c_str(), false));
    EXPECT_EQ(media.current, media.chd_image.get());
    // Has to be kept before the next Load, which makes the ISO the current image of the same media
    // object.
    uint32_t chd_crc = media.GetCRC();
    ASSERT_TRUE(media.Load(tmp.Path("disc.iso").c_str(), false));
    EXPECT_EQ(media.current, media.cue_bin_image.get());
    quiet.Text();
    EXPECT_EQ(chd_crc, media.GetCRC());
    EXPECT_EQ(chd_crc, want);
}

TEST(CdChdTest, RefusedImages) {
    TempDir tmp;
    // A valid track list, so that in the cases using it the header, size or extension is the
    // reason for the refusal.
    std::vector<std::string> one = Metas({{"MODE1", 100, 0, "MODE1", 0}});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Part of the log that names the reason, so a file refused on other grounds fails the
        // test. For example, 2448 * 430 = 1052640 is a proper multiple of the frame size but over
        // 1048576, and 60000 hunks of 8 frames are 480000 sectors, over the 445500 of 99 minutes.
        const char* message;
    } cases[] = {
        {"a.chd", MakeChd(4096, 10, one, 0), "Invalid CHD hunk size 4096, must be a multiple of 2448 (2352 + 96)"},
        {"b.chd", MakeChd(2448 * 430, 2, one, 0), "more than 1048576 bytes"},
        {"c.chd", MakeChd(19584, 60000, one, 0), "exceed a 99-minute CD"},
        {"d.chd", MakeChd(19584, 10, Metas({{"MODE2_RAW", 100, 0, "MODE1", 0}}), 0),
         "Unsupported CHD track type: MODE2_RAW"},
        {"e.chd", MakeChd(19584, 10, Metas({{"MODE1", -5, 0, "MODE1", 0}}), 0), "Negative frame or gap count"},
        {"f.chd", MakeChd(19584, 10, Metas({{"AUDIO", 150, 150, "VAUDIO", 0}}), 0), "Frames must exceed stored pregap"},
        {"g.chd", MakeChd(19584, 10, {"TRACK:1 TYPE:MODE1 FRAMES:10"}, 0), "Failed to parse CDROM_TRACK_METADATA2"},
        {"h.chd", {'n', 'o', 't', ' ', 'a', ' ', 'c', 'h', 'd'}, "Unable to open CHD file"},
        {"i.iso", MakeChd(19584, 10, one, 0), "Invalid file extension iso. Expected .chd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storage_test::WriteFile(tmp.Path(c.name), c.bytes);
        CdRomChdImage image;
        Quiet quiet;
        bool loaded = image.Load(tmp.Path(c.name).c_str(), false);
        std::string log = quiet.Text();
        EXPECT_FALSE(loaded);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // A refused load must leave no trace: not ready, no open CHD handle and no hunk buffer.
        EXPECT_FALSE(image.ready);
        EXPECT_EQ(image.chd, nullptr);
        EXPECT_TRUE(image.hunk_cache.empty());
    }
    // A header whose logical size asks for 600,000 hunks is refused before
    // libchdr allocates and reads a map for them (the file holds 10).
    {
        std::vector<uint8_t> vast = MakeChd(19584, 10, one, 0);
        // Overwrites the 8-byte big-endian logical size at offset 32. 19584 * 600000 is
        // 11750400000, more than 32 bits hold, hence the 64-bit multiplication.
        chd_writer::Be(vast, 32, uint64_t(19584) * 600000, 8);
        storage_test::WriteFile(tmp.Path("vast.chd"), vast);
        CdRomChdImage image;
        Quiet quiet;
        EXPECT_FALSE(image.Load(tmp.Path("vast.chd").c_str(), false));
        EXPECT_NE(quiet.Text().find("hunk count 600000 exceeds maximum"), std::string::npos) << quiet.Text();
        EXPECT_EQ(image.chd, nullptr);
    }
    CdRomChdImage image;
    Quiet quiet;
    EXPECT_FALSE(image.Load(tmp.Path("missing.chd").c_str(), false));
    EXPECT_NE(quiet.Text().find("CHD: 6,"), std::string::npos);
}
