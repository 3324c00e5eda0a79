// CD images: the track layout of CUE sheets, ISO and raw images, audio
// tracks in WAV, FLAC and Ogg Vorbis files, and the content probe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "../devices/storage_test_util.h"
#include "common/damage.h"
#include "cdrom/cdrom_cuebin_image.h"
#include "cdrom/cdrom_image.h"
#include "cdrom/cdrom_media.h"
#include "drive/iso_image.h"
#include "base/log.h"

namespace {

using storage_test::TempDir;

void PutText(const std::string& path, const std::string& text) {
    // Binary mode keeps CR LF pairs and NUL bytes as given, and the old content is dropped, so a
    // test can reuse one name. The stream closes on return, before a loader opens the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file of `size` bytes whose content does not matter: a sparse file, so
// a full-length CD costs nothing.
void MakeSparse(const std::string& path, uint64_t size) {
    // truncate() needs a file that exists. It then extends the empty one, and the added range
    // reads as zeros.
    PutText(path, "");
    ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
}

// Sector i of a test ISO holds its own number in every 32-bit word.
std::vector<uint8_t> NumberedIso(uint32_t sectors, uint32_t sector_size = 2048, uint32_t user_offset = 0) {
    // The defaults give a plain ISO. With a sector size of 2352 and a user offset of 16 the result
    // is raw MODE1 frames whose sync, header and trailing bytes stay zero.
    std::vector<uint8_t> bytes(size_t(sectors) * sector_size, 0);
    for (uint32_t s = 0; s < sectors; ++s)
        for (uint32_t w = 0; w < 2048 / 4; ++w) {
            // The sector's share is s * 7919 and w stays below 512, so no two words of the small
            // images made here are equal and a read from the wrong sector or offset shows up. Word
            // 3 of sector 2 is 15841.
            uint32_t v = s * 7919u + w;
            memcpy(&bytes[size_t(s) * sector_size + user_offset + w * 4], &v, 4);
        }
    return bytes;
}

// Runs a shell command of a test tool; a missing tool fails the test.
void RunTool(const std::string& command) { ASSERT_EQ(system((command + " 2>/dev/null").c_str()), 0) << command; }

// The order of the fields is that of the brace lists in the tests. The end is inclusive, and the
// offset is in bytes within the track's own file.
struct Expect {
    uint32_t type, start, end, pregap_start;
    bool has_pregap, stored;
    uint64_t offset;
};

void ExpectTracks(const CdRomImage& image, const std::vector<Expect>& want) {
    // Stops before the loop, which indexes the image's tracks by the size of the wanted list.
    ASSERT_EQ(image.tracks.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const CdRomTrack& t = image.tracks[i];
        SCOPED_TRACE("track " + std::to_string(i + 1));
        EXPECT_EQ(t.type, want[i].type);
        EXPECT_EQ(t.start_lba, want[i].start);
        EXPECT_EQ(t.end_lba, want[i].end);
        // The count covers the track proper without its pregap: 45150 to 53999 is 8850 sectors,
        // even if 150 more are stored before them.
        EXPECT_EQ(t.sector_count, want[i].end - want[i].start + 1);
        EXPECT_EQ(t.has_pregap, want[i].has_pregap);
        EXPECT_EQ(t.pregap_start_lba, want[i].pregap_start);
        EXPECT_EQ(t.pregap_in_image, want[i].stored);
        EXPECT_EQ(t.file_offset, want[i].offset);
    }
}

}  // namespace

TEST(CdImageTest, LeadOutHeadersAndPathParts) {
    CdRomCueBinImage image;
    // An image without tracks is no error: its lead-out is simply at 0.
    EXPECT_TRUE(image.UpdateLeadOut());
    EXPECT_EQ(image.sector_count, 0u);
    CdRomTrack t;
    t.start_lba = 0;
    t.end_lba = 999;
    t.sector_count = 1000;
    image.tracks.push_back(t);
    ASSERT_TRUE(image.UpdateLeadOut());
    EXPECT_EQ(image.sector_count, 1000u);
    // The time of the lead-out counts the 150 sectors before LBA 0: 1000 + 150 = 1150 = 15 * 75 +
    // 25, so 00:15:25. These are plain binary numbers, unlike the BCD of the sector headers below.
    EXPECT_EQ(image.lead_out_msf[0], 0);
    EXPECT_EQ(image.lead_out_msf[1], 15);
    EXPECT_EQ(image.lead_out_msf[2], 25);
    // The lead-out is one past the last end, which would wrap to 0 here. The update has to fail
    // instead of reporting an empty disc.
    image.tracks.back().end_lba = 0xFFFFFFFFu;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(image.UpdateLeadOut());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Total length overflow"), std::string::npos);

    // Headers hold BCD minutes, seconds and frames of LBA + 150. LBA 16 gives 166 = 2 * 75 + 16,
    // so 00:02:16 with the frame byte 0x16, and LBA 449849 gives 99:59:74, the highest time that
    // two digits each can hold.
    struct {
        uint32_t lba;
        uint8_t m, s, f;
    } headers[] = {{0, 0x00, 0x02, 0x00}, {16, 0x00, 0x02, 0x16}, {4350, 0x01, 0x00, 0x00}, {449849, 0x99, 0x59, 0x74}};
    uint8_t sector[2352];
    for (const auto& h : headers) {
        CdRomImage::BuildSectorHeader(h.lba, 1, sector);
        // The sync pattern is a zero, ten 0xFF bytes and a zero. Checking both ends of each run
        // catches one that is a byte too long or too short.
        EXPECT_EQ(sector[0], 0);
        EXPECT_EQ(sector[1], 0xFF);
        EXPECT_EQ(sector[10], 0xFF);
        EXPECT_EQ(sector[11], 0);
        EXPECT_EQ(sector[12], h.m) << h.lba;
        EXPECT_EQ(sector[13], h.s) << h.lba;
        EXPECT_EQ(sector[14], h.f) << h.lba;
        EXPECT_EQ(sector[15], 1);
    }

    // Backslashes split a path on this platform too. The name keeps its case, while the extension
    // is lowered so it can be compared.
    ASSERT_TRUE(image.SetFilePath("C:\\games\\Disc.CUE"));
    EXPECT_STREQ(image.file_folder, "C:\\games");
    EXPECT_STREQ(image.file_name, "Disc.CUE");
    EXPECT_STREQ(image.file_extension, "cue");
    ASSERT_TRUE(image.SetFilePath("NoDot"));
    // Without a dot the whole name, lowered, stands as the extension.
    EXPECT_STREQ(image.file_extension, "nodot");
    // A path too long to keep whole is refused, never cut to another name.
    EXPECT_FALSE(image.SetFilePath(std::string(600, 'a').c_str()));
    // The path set before must be gone too, so that a refused name can't leave the object pointing
    // at the previous file.
    EXPECT_STREQ(image.file_path, "");
}

TEST(CdImageTest, IsoReadsBackAndItsCrcIsThatOfSectorsOneTo64) {
    TempDir tmp;
    std::vector<uint8_t> iso = NumberedIso(1000);
    storage_test::WriteFile(tmp.Path("disc.iso"), iso);
    CdRomMedia media;
    ASSERT_TRUE(media.Load(tmp.Path("disc.iso").c_str(), true));
    CdRomImage& image = *media.current;
    EXPECT_EQ(image.sector_count, 1000u);
    EXPECT_EQ(media.GetTrackType(0), uint32_t(CD_TRACK_MODE1_2048));
    EXPECT_EQ(media.GetFileName(), "disc.iso");
    uLong crc = crc32(0, nullptr, 0);
    // One pass over 64 sectors starting at byte 2048: sector 0 is not part of the disc CRC.
    crc = crc32(crc, iso.data() + 2048, 64 * 2048);
    EXPECT_EQ(media.GetCRC(), uint32_t(crc));

    uint8_t sector[2048], raw[2352];
    ASSERT_TRUE(media.ReadSector(999, sector));
    EXPECT_EQ(memcmp(sector, &iso[999 * 2048], 2048), 0);
    // After a read the position moves to the next sector, as the 17 after LBA 16 below shows, but
    // 1000 would lie outside this disc.
    EXPECT_EQ(image.current_lba, 999u);  // the head stays on the last sector
    // The ISO stores user data only, so the raw sector is built around it: the header time of LBA
    // 16 is 00:02:16 in BCD, followed by the mode byte 1.
    ASSERT_TRUE(media.ReadRawSector2352(16, raw));
    EXPECT_EQ(raw[12], 0x00);
    EXPECT_EQ(raw[13], 0x02);
    EXPECT_EQ(raw[14], 0x16);
    EXPECT_EQ(raw[15], 1);
    EXPECT_EQ(memcmp(raw + 16, &iso[16 * 2048], 2048), 0);
    // The bytes after the user data, from 16 + 2048 = 2064 to the end of the frame, are left zero;
    // no error-correction codes are computed.
    EXPECT_EQ(std::vector<uint8_t>(raw + 2064, raw + 2352), std::vector<uint8_t>(288, 0));
    EXPECT_EQ(image.current_lba, 17u);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(media.ReadSector(1000, sector));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ReadSector failed - LBA 1000 not found in any track"),
              std::string::npos);

    // A one-sector data track has no sectors to hash.
    storage_test::WriteFile(tmp.Path("one.iso"), NumberedIso(1));
    ASSERT_TRUE(media.Load(tmp.Path("one.iso").c_str(), false));
    // The hashed range begins at sector 1, which this disc does not have, so the result is 0 and
    // not an error.
    EXPECT_EQ(media.GetCRC(), 0u);
}

TEST(CdImageTest, IsosFromGenisoimageAndXorrisoReadBackByteForByte) {
    TempDir tmp;
    std::string folder = tmp.Path("tree");
    ASSERT_TRUE(std::filesystem::create_directories(folder + "/SUB"));
    std::string data(150000, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 131 + 7);
    PutText(folder + "/GAME.DAT", data);
    PutText(folder + "/SUB/README.TXT", "hello");
    // The same tree is packed by two separate tools, so the probe and the reader aren't tied to
    // one writer's layout.
    RunTool("genisoimage -quiet -o " + tmp.Path("g.iso") + " -V GAME " + folder);
    RunTool("xorriso -as mkisofs -quiet -o " + tmp.Path("x.iso") + " -V GAME " + folder);
    for (const char* name : {"g.iso", "x.iso"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = storage_test::ReadFile(tmp.Path(name));
        // The sector count below is size / 2048, which is exact only when the file holds whole
        // sectors.
        ASSERT_EQ(bytes.size() % 2048, 0u);
        CdRomMedia media;
        // The extension is hidden: the content probe must find the ISO.
        std::string hidden = tmp.Path(std::string(name) + ".img");
        storage_test::WriteFile(hidden, bytes);
        EXPECT_EQ(CdRomMedia::ProbeImageType(hidden.c_str()), int(CD_PROBE_ISO));
        ASSERT_TRUE(media.Load(hidden.c_str(), false));
        ASSERT_EQ(media.current->sector_count, bytes.size() / 2048);
        uint8_t sector[2048];
        for (uint32_t lba = 0; lba < media.current->sector_count; ++lba) {
            ASSERT_TRUE(media.ReadSector(lba, sector)) << lba;
            ASSERT_EQ(memcmp(sector, &bytes[size_t(lba) * 2048], 2048), 0) << lba;
        }
    }
}

TEST(CdImageTest, SheetLayoutsWithPregaps) {
    TempDir tmp;
    // One BIN of 54,000 raw sectors: data, then audio with a stored pregap.
    MakeSparse(tmp.Path("disc.bin"), 54000ull * 2352);
    // At 75 sectors a second, 10:00:00 is sector 45000 and 10:02:00 is 45150. Both tracks are in
    // one file, so these times are positions on the disc as well.
    PutText(tmp.Path("one.cue"),
            "FILE \"disc.bin\" BINARY\n"
            "  TRACK 01 MODE1/2352\n"
            "    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n"
            "    INDEX 00 10:00:00\n"
            "    INDEX 01 10:02:00\n");
    CdRomCueBinImage image;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(image.Load(tmp.Path("one.cue").c_str(), false));
    testing::internal::GetCapturedStdout();
    // Track 1 ends just before INDEX 00 of the next track. The second track's offset points to its
    // INDEX 01, past the stored pregap, so pregap sectors are found by going back from it.
    ExpectTracks(image, {{CD_TRACK_MODE1_2352, 0, 44999, 0, false, false, 0},
                         {CD_TRACK_AUDIO, 45150, 53999, 45000, true, true, 45150ull * 2352}});
    EXPECT_EQ(image.sector_count, 54000u);
    // Stored pregap after a data track: silence; readable all the same.
    EXPECT_FALSE(image.IsAudioLba(45000));
    EXPECT_TRUE(image.IsAudioLba(45150));
    int16_t samples[1176];
    EXPECT_TRUE(image.ReadSamples(45000, 0, samples, 1176));

    // Two BINs; track 2 has a PREGAP that no file holds.
    MakeSparse(tmp.Path("a.bin"), 45000ull * 2352);
    MakeSparse(tmp.Path("b.bin"), 1000ull * 2352);
    // The gap takes 150 sectors of the disc but no bytes of b.bin: the track moves to 45000 + 150,
    // while its file offset stays 0.
    PutText(tmp.Path("two.cue"),
            "FILE \"a.bin\" BINARY\n"
            "TRACK 01 MODE1/2352\n"
            "INDEX 01 00:00:00\n"
            "FILE \"b.bin\" BINARY\n"
            "TRACK 02 AUDIO\n"
            "PREGAP 00:02:00\n"
            "INDEX 01 00:00:00\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(image.Load(tmp.Path("two.cue").c_str(), false));
    testing::internal::GetCapturedStdout();
    ExpectTracks(image, {{CD_TRACK_MODE1_2352, 0, 44999, 0, false, false, 0},
                         {CD_TRACK_AUDIO, 45150, 46149, 45000, true, false, 0}});
    EXPECT_FALSE(image.IsAudioLba(45000));
    testing::internal::CaptureStdout();
    // No file holds these sectors, so the read fails with a message of its own instead of taking
    // bytes from elsewhere in b.bin.
    EXPECT_FALSE(image.ReadSamples(45000, 0, samples, 1176));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("is in a pregap the image does not store"),
              std::string::npos);

    // Audio after audio: a stored pregap plays; lower-case keywords parse.
    MakeSparse(tmp.Path("cd.bin"), 2000ull * 2352);
    // CR LF line ends and lower-case keywords throughout. 00:10:00 is sector 750 and 00:12:00 is
    // 900.
    PutText(tmp.Path("audio.cue"),
            "file \"cd.bin\" binary\r\n"
            "track 01 audio\r\n"
            "index 01 00:00:00\r\n"
            "track 02 audio\r\n"
            "flags dcp pre\r\n"
            "index 00 00:10:00\r\n"
            "index 01 00:12:00\r\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(image.Load(tmp.Path("audio.cue").c_str(), false));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("No data tracks found for CRC calculation"), std::string::npos);
    // The CRC is taken over a data track. The load still succeeds without one, and the value is 0.
    EXPECT_EQ(image.crc, 0u);
    ExpectTracks(image, {{CD_TRACK_AUDIO, 0, 749, 0, false, false, 0},
                         {CD_TRACK_AUDIO, 900, 1999, 750, true, true, 900ull * 2352}});
    // DCP and PRE each set their own bit, and the two together make 3.
    EXPECT_EQ(image.tracks[1].flags, 3);
    // The track before decides: this pregap follows audio and counts as audio, while the one at
    // 45000 above follows data and does not.
    EXPECT_TRUE(image.IsAudioLba(750));
    EXPECT_EQ(image.GetTrackNumber(750), -1);  // a pregap is no track proper
    // With the second argument true a pregap belongs to the track it leads into, here index 1.
    // GetTrackNumber leaves pregaps out and gives -1 for the same LBA.
    EXPECT_EQ(image.FindTrackIndex(750, true), 1);
}

TEST(CdImageTest, PartialLastSectorIsCountedButUnreadable) {
    TempDir tmp;
    std::vector<uint8_t> bin = NumberedIso(20, 2352, 16);
    // 20 frames of 2352 are 47040 bytes, and 100 more make the 47140 that the log has to name.
    bin.resize(bin.size() + 100, 0xAB);
    storage_test::WriteFile(tmp.Path("p.bin"), bin);
    PutText(tmp.Path("p.cue"), "FILE p.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
    CdRomMedia media;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(media.Load(tmp.Path("p.cue").c_str(), false));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("WARNING: Last track has remaining bytes that do not fit into a full sector:\n"
                       "File size: 47140, File offset: 0, Sector size: 2352\n"),
              std::string::npos);
    // The broken sector is rounded up into the disc's length, so a program sees 21 sectors, though
    // the last has too few bytes behind it.
    EXPECT_EQ(media.current->sector_count, 21u);
    uint8_t sector[2048];
    // The last whole sector must still read right next to the broken one.
    ASSERT_TRUE(media.ReadSector(19, sector));
    EXPECT_EQ(memcmp(sector, &bin[19 * 2352 + 16], 2048), 0);
    testing::internal::CaptureStdout();
    // Sector 20 would need the file to reach 21 * 2352 = 49392 bytes.
    EXPECT_FALSE(media.ReadSector(20, sector));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("exceeds file size 47140"), std::string::npos);
}

TEST(CdImageTest, RefusedSheets) {
    TempDir tmp;
    MakeSparse(tmp.Path("d.bin"), 100ull * 2352);
    PutText(tmp.Path("t.mp3"), std::string(5000, 'x'));
    RunTool("sox -r 44100 -c 2 -n -b 16 " + tmp.Path("a.flac") + " synth 2352s sine 440");
    std::string nul = "FILE \"d.bin\" BINARY\nTRACK 01 MODE1/2352\n";
    // The NUL is added as a single character, because a string literal appended with += would stop
    // at it.
    nul += '\0';
    nul += "INDEX 01 00:00:00\n";
    struct Case {
        const char* name;
        std::string sheet;
        // Part of the log that has to appear, so each sheet must be refused for its own reason. A
        // sheet of 64 NUL bytes, for example, is reported as empty and not as one with an embedded
        // NUL.
        std::string line;
    } cases[] = {
        {"mode2_2048", "FILE \"d.bin\" BINARY\nTRACK 01 MODE2/2048\nINDEX 01 00:00:00\n",
         "Unsupported track type MODE2: mode2/2048"},
        {"cdg", "FILE \"d.bin\" BINARY\nTRACK 01 CDG\nINDEX 01 00:00:00\n", "WARNING: Unknown track type: cdg"},
        {"mp3", "FILE \"t.mp3\" MP3\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
         "Unsupported audio file format " + tmp.Path("t.mp3") +
             ". CUE audio tracks can use raw BIN, WAV, FLAC or Ogg Vorbis files\n"},
        {"mp3_gather", "FILE \"t.mp3\" MP3\nTRACK 01 AUDIO\n", "Failed to gather ImgFile info for t.mp3"},
        {"flac_data", "FILE \"a.flac\" WAVE\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n",
         "Compressed audio file " + tmp.Path("a.flac") + " cannot be used by data track 1"},
        {"no_file", "TRACK 01 AUDIO\n", "TRACK found without FILE in CUE"},
        {"index_outside", "FILE \"d.bin\" BINARY\nINDEX 01 00:00:00\n", "INDEX found outside of TRACK in CUE file"},
        {"nothing", "REM nothing\n", "No valid files found in CUE file"},
        {"url", "FILE \"http://host/d.bin\" BINARY\nTRACK 01 AUDIO\n", "CUE sheet names a URL, which is not opened"},
        {"nul", nul, "CUE data contains an embedded NUL byte"},
        {"zeros", std::string(64, '\0'), "is empty!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tmp.Path(std::string(c.name) + ".cue");
        PutText(path, c.sheet);
        // A fresh object for each case, so the checks of the state after failure can't be met by
        // what an earlier case left behind.
        CdRomMedia media;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(media.Load(path.c_str(), false));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_NE(log.find("Failed to load CUE file from " + path), std::string::npos);
        // Tracks that were parsed before the faulty line must be dropped with the rest: no disc,
        // no track table and no path remain.
        EXPECT_FALSE(media.HasDisc());
        EXPECT_TRUE(media.cue_bin_image->tracks.empty());
        EXPECT_EQ(media.cue_bin_image->file_path[0], 0);
    }
    // A sheet too big to be one is refused before it is read.
    MakeSparse(tmp.Path("huge.cue"), 2 * 1024 * 1024);
    CdRomMedia media;
    testing::internal::CaptureStdout();
    // The sparse file is 2 * 1024 * 1024 = 2097152 bytes, the size the message has to give.
    EXPECT_FALSE(media.Load(tmp.Path("huge.cue").c_str(), false));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Size: 2097152"), std::string::npos);
}

TEST(CdImageTest, FileNamesStayBesideTheSheet) {
    TempDir tmp;
    ASSERT_TRUE(std::filesystem::create_directories(tmp.Path("games/Sub")));
    std::vector<uint8_t> bin = NumberedIso(30, 2352, 16);
    storage_test::WriteFile(tmp.Path("games/Sub/Track.BIN"), bin);
    storage_test::WriteFile(tmp.Path("games/escape.bin"), bin);
    // A decoy of 5 sectors under the same name, outside the sheet's folder. The copy beside the
    // sheet has 30, so the sector count tells which file was opened.
    storage_test::WriteFile(tmp.Path("escape.bin"), NumberedIso(5, 2352, 16));
    struct Case {
        const char* file_line;
        uint32_t sectors;  // 0: refused
    } cases[] = {
        {"FILE \"sub\\track.bin\" BINARY", 30},   // backslashes, case found on disk
        {"FILE Sub/Track.BIN BINARY", 30},        // no quotes: the first word
        {"FILE \"../escape.bin\" BINARY", 30},    // leaves the folder: the name beside the sheet
        {"FILE \"/etc/escape.bin\" BINARY", 30},  // absolute: the same
        {"FILE \"Sub/../escape.bin\" BINARY", 30}, {"FILE \"../missing.bin\" BINARY", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_line);
        std::string path = tmp.Path("games/disc.cue");
        // The sheet keeps its name and place for every case and only the FILE line changes, so the
        // lookup always starts in games/.
        PutText(path, std::string(c.file_line) + "\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
        CdRomMedia media;
        testing::internal::CaptureStdout();
        bool loaded = media.Load(path.c_str(), false);
        testing::internal::GetCapturedStdout();
        // The escaping names that load must give 30 sectors, not 5. The missing one has no
        // counterpart beside the sheet and is refused.
        ASSERT_EQ(loaded, c.sectors != 0);
        if (loaded) {
            EXPECT_EQ(media.current->sector_count, c.sectors);
        }
    }
}

TEST(CdImageTest, AudioTracksFromWavFlacAndOggMatchTheirPcm) {
    TempDir tmp;
    const uint32_t sectors = 40;
    // A CD sector holds 588 stereo frames of 16-bit samples (588 * 4 = 2352 bytes), so a length of
    // 40 * 588 in samples ends each track on a sector boundary.
    std::string n = std::to_string(sectors * 588) + "s";
    // A LIST chunk ahead of the data must be skipped.
    RunTool("sox -r 44100 -c 2 -n -b 16 " + tmp.Path("t2.wav") + " synth " + n + " sine 440 sine 660 gain -3");
    RunTool("sox -r 44100 -c 2 -n -b 16 -C 8 " + tmp.Path("t3.flac") + " synth " + n + " pinknoise gain -6");
    RunTool("sox -r 44100 -c 2 -n -C 6 " + tmp.Path("t4.ogg") + " synth " + n + " sine 300 sine 500 gain -6");
    // sox decodes each file to raw PCM as the reference. For the Ogg track this is needed in any
    // case, since lossy coding changes the samples that were synthesized.
    RunTool("sox " + tmp.Path("t2.wav") + " -t raw " + tmp.Path("t2.raw"));
    RunTool("sox " + tmp.Path("t3.flac") + " -t raw " + tmp.Path("t3.raw"));
    RunTool("sox " + tmp.Path("t4.ogg") + " -t raw -e signed -b 16 " + tmp.Path("t4.raw"));
    {
        // Put a LIST chunk in front of 'fmt ' the way some rippers do.
        std::vector<uint8_t> wav = storage_test::ReadFile(tmp.Path("t2.wav"));
        // 8 bytes of chunk header and 6 of content. The size field counts the content alone.
        std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 6, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 'y'};
        // Byte 12 is just past "RIFF", the size and "WAVE", where the first chunk begins.
        wav.insert(wav.begin() + 12, list.begin(), list.end());
        // The RIFF size leaves out its own tag and size field, 8 bytes, and has to grow with the
        // inserted chunk.
        uint32_t riff = uint32_t(wav.size() - 8);
        memcpy(&wav[4], &riff, 4);
        storage_test::WriteFile(tmp.Path("t2.wav"), wav);
    }
    storage_test::WriteFile(tmp.Path("data.iso"), NumberedIso(300));
    PutText(tmp.Path("mixed.cue"),
            "FILE \"data.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
            "FILE \"t2.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
            "FILE \"t3.flac\" WAVE\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n"
            "FILE \"t4.ogg\" WAVE\nTRACK 04 AUDIO\nINDEX 01 00:00:00\n");
    CdRomMedia media;
    testing::internal::CaptureStdout();
    bool loaded = media.Load(tmp.Path("mixed.cue").c_str(), true);
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << log;
    CdRomImage& image = *media.current;
    ASSERT_EQ(image.tracks.size(), 4u);
    // Index 0 is the data track. Index t goes with the reference named t + 1, as the files carry
    // track numbers.
    for (int t = 1; t < 4; ++t) {
        SCOPED_TRACE("track " + std::to_string(t + 1));
        EXPECT_EQ(image.tracks[size_t(t)].sector_count, sectors);
        std::vector<uint8_t> raw = storage_test::ReadFile(tmp.Path("t" + std::to_string(t + 1) + ".raw"));
        ASSERT_GE(raw.size(), size_t(sectors) * 2352);
        int worst = 0;
        for (uint32_t s = 0; s < sectors; ++s) {
            int16_t samples[1176];
            uint32_t lba = image.tracks[size_t(t)].start_lba + s;
            ASSERT_TRUE(image.IsAudioLba(lba));
            ASSERT_TRUE(image.ReadSamples(lba, 0, samples, 1176)) << s;
            // Unlike a sector read, reading samples leaves the position on the sector that was
            // read.
            EXPECT_EQ(image.current_lba, lba);
            for (int i = 0; i < 1176; ++i) {
                int16_t want;
                memcpy(&want, &raw[size_t(s) * 2352 + size_t(i) * 2], 2);
                // The difference is taken in int, since two 16-bit samples can lie up to 65535
                // apart.
                worst = std::max(worst, std::abs(int(samples[i]) - int(want)));
            }
        }
        // Lossless tracks are sample-exact; Vorbis decoders may round apart.
        EXPECT_LE(worst, t == 3 ? 2 : 0);
    }
    // ffmpeg's Vorbis decoder is its own code, not libvorbis: the Ogg track
    // agrees with it too, over the samples it gives (it ends a block early).
    RunTool("ffmpeg -nostdin -v error -y -i " + tmp.Path("t4.ogg") + " -f s16le -acodec pcm_s16le " +
            tmp.Path("t4.ff.raw"));
    {
        const std::vector<uint8_t> oracle = storage_test::ReadFile(tmp.Path("t4.ff.raw"));
        // The decoder may stop early, but by less than a sector. Without this check an empty
        // output would pass, as the loop below would then compare nothing.
        ASSERT_GE(oracle.size(), size_t(sectors - 1) * 2352);
        int worst = 0;
        // Runs over whole sectors of the reference only, so a cut-off last one is left out.
        for (uint32_t s = 0; (s + 1) * 2352 <= oracle.size(); ++s) {
            int16_t samples[1176];
            ASSERT_TRUE(image.ReadSamples(image.tracks[3].start_lba + s, 0, samples, 1176)) << s;
            for (int i = 0; i < 1176; ++i) {
                int16_t want;
                memcpy(&want, &oracle[size_t(s) * 2352 + size_t(i) * 2], 2);
                worst = std::max(worst, std::abs(int(samples[i]) - int(want)));
            }
        }
        EXPECT_LE(worst, 2);
    }
    // A read in the middle of a sector, across the decoded chunk boundary.
    int16_t part[100];
    // The offset is in bytes: 100 samples from byte 2000 end at 2200, still within the sector.
    ASSERT_TRUE(image.ReadSamples(image.tracks[2].start_lba + 3, 2000, part, 100));
    std::vector<uint8_t> flac_raw = storage_test::ReadFile(tmp.Path("t3.raw"));
    EXPECT_EQ(memcmp(part, &flac_raw[3 * 2352 + 2000], 200), 0);
}

TEST(CdImageTest, DecodedFilesArePaddedToWholeSectorsAndFormatsChecked) {
    TempDir tmp;
    RunTool("sox -r 44100 -c 2 -n -b 16 " + tmp.Path("short.flac") + " synth 1000s sine 440");
    RunTool("sox -r 48000 -c 2 -n -b 16 " + tmp.Path("fast.flac") + " synth 1000s sine 440");
    RunTool("sox -r 22050 -c 2 -n " + tmp.Path("slow.ogg") + " synth 1000s sine 440");
    RunTool("sox -r 22050 -c 2 -n -b 16 " + tmp.Path("slow.wav") + " synth 1000s sine 440");
    PutText(tmp.Path("s.cue"), "FILE \"short.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    CdRomCueBinImage image;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(image.Load(tmp.Path("s.cue").c_str(), false));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(image.img_files.size(), 1u);
    // 1000 stereo frames are 4000 bytes, which is rounded up to two sectors, 2 * 2352 = 4704.
    // Without the padding the second sector would be a broken one.
    EXPECT_EQ(image.img_files[0]->size, 4704u);
    EXPECT_EQ(image.sector_count, 2u);
    int16_t samples[1176];
    // Sector 1 begins at byte 2352, so its sound ends at sample (4000 - 2352) / 2 = 824 and
    // silence has to follow.
    ASSERT_TRUE(image.ReadSamples(1, 0, samples, 1176));
    // 1,000 frames fill 4,000 bytes; the rest of sector 1 is silence.
    for (int i = (4000 - 2352) / 2; i < 1176; ++i) ASSERT_EQ(samples[i], 0) << i;

    struct Case {
        const char* file;
        const char* line;
    } cases[] = {
        {"fast.flac", "has incorrect format. Required: 44100Hz, 16-bit, stereo. Found: 48000Hz, 16-bit, 2 channel(s)"},
        {"slow.ogg", "has incorrect format. Required: 44100Hz, stereo. Found: 22050Hz, 2 channel(s)"},
        {"slow.wav", "has incorrect format. Required: 44100Hz, 16-bit, stereo. Found: 22050Hz, 16-bit, 2 channel(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PutText(tmp.Path("f.cue"), std::string("FILE \"") + c.file + "\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
        testing::internal::CaptureStdout();
        // The same object has loaded a good sheet before, so a refusal here can't rest on its
        // being new.
        EXPECT_FALSE(image.Load(tmp.Path("f.cue").c_str(), false));
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.line), std::string::npos);
    }
}

TEST(CdImageTest, ContentProbe) {
    TempDir tmp;
    MakeSparse(tmp.Path("d.bin"), 40ull * 2352);
    // Leading blanks, a tab and a lower-case keyword: the probe must accept the same loose
    // spelling the parser does.
    std::string sheet = "  file  \"d.bin\" BINARY\n\tTRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n";
    sheet += std::string(300 - sheet.size(), ' ');
    PutText(tmp.Path("game.bin"), sheet);
    EXPECT_EQ(CdRomMedia::ProbeImageType(tmp.Path("game.bin").c_str()), int(CD_PROBE_CUE));
    CdRomMedia media;
    testing::internal::CaptureStdout();
    // The name says raw image, but the content is a sheet, and Load has to go by the content.
    EXPECT_TRUE(media.Load(tmp.Path("game.bin").c_str(), false));
    testing::internal::GetCapturedStdout();

    struct Case {
        const char* name;
        // Where sector 16, the first volume descriptor, has its user data in each format: 16 *
        // 2048 = 32768 in an ISO, 16 * 2352 + 16 = 37648 in raw MODE1, and 8 bytes later in raw
        // MODE2, whose subheader comes first. The last offset fits none of them.
        int64_t offset;
        int probe;
        uint32_t type;
    } cases[] = {{"iso.img", 32768, CD_PROBE_ISO, CD_TRACK_MODE1_2048},
                 {"raw1.img", 37648, CD_PROBE_RAW_MODE1, CD_TRACK_MODE1_2352},
                 {"raw2.img", 37656, CD_PROBE_RAW_MODE2, CD_TRACK_MODE2_2352},
                 {"none.img", 100, CD_PROBE_UNKNOWN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(2352 * 40, 0);
        // A descriptor begins with its type, 1 for the primary one, and then the identifier CD001.
        bytes[size_t(c.offset)] = 1;
        memcpy(&bytes[size_t(c.offset) + 1], "CD001", 5);
        storage_test::WriteFile(tmp.Path(c.name), bytes);
        EXPECT_EQ(CdRomMedia::ProbeImageType(tmp.Path(c.name).c_str()), c.probe);
        testing::internal::CaptureStdout();
        // One media object goes through all cases, so the last one, which is refused, must also
        // take away the disc loaded before it.
        bool loaded = media.Load(tmp.Path(c.name).c_str(), false);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(loaded, c.probe != CD_PROBE_UNKNOWN);
        EXPECT_EQ(media.HasDisc(), loaded);
        if (loaded) {
            EXPECT_EQ(media.GetTrackType(0), c.type);
        }
    }
    testing::internal::CaptureStdout();
    // Depends on the loop ending with the refused image: no disc is loaded now, so the query gives
    // 0 and a log line.
    EXPECT_EQ(media.GetTrackType(5), 0u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("GetTrackType failed - Current image is NULL"),
              std::string::npos);

    // FILE and TRACK have to be whole words with something after them. FILEx is another word and a
    // TRACK at the very end has no blank after it, while tabs and a lone CR separate as well as
    // spaces and line feeds.
    struct Cue {
        const char* text;
        bool cue;
    } cues[] = {{"  file  x.bin\nTRACK 1 AUDIO\n", true},
                {"FILEx a\nTRACK 1 AUDIO\n", false},
                {"FILE a\nTRACK", false},
                {"FILE\ta\r TRACK\t1\r", true}};
    for (const Cue& c : cues)
        EXPECT_EQ(CdRomMedia::LooksLikeCue(reinterpret_cast<const uint8_t*>(c.text), strlen(c.text)), c.cue) << c.text;
}

TEST(CdImageTest, FolderCdIsTheIsoViewOfTheFolder) {
    TempDir tmp;
    ASSERT_EQ(mkdir(tmp.Path("My Game").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.Path("My Game/data").c_str(), 0755), 0);
    std::vector<uint8_t> big(5000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13 + 1);
    storage_test::WriteFile(tmp.Path("My Game/data/level1.dat"), big);
    PutText(tmp.Path("My Game/readme.txt"), "hello");

    // A second view of the same folder, built directly, gives the bytes that the media's sectors
    // must equal.
    IsoImageFile view;
    ASSERT_TRUE(view.Build(tmp.Path("My Game"), ""));
    std::vector<uint8_t> want(size_t(view.Size()));
    ASSERT_EQ(view.Read(want.data(), view.Size()), view.Size());

    CdRomMedia media;
    testing::internal::CaptureStdout();
    // The path is given with a trailing slash, and folder_path below must come out without it.
    bool loaded = media.Load((tmp.Path("My Game") + "/").c_str(), false);
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << log;
    EXPECT_NE(log.find("Loading a CD from the folder " + tmp.Path("My Game") + "..."), std::string::npos);
    // A folder is served through the CUE/BIN image object as a single MODE1/2048 track.
    EXPECT_EQ(media.current, media.cue_bin_image.get());
    EXPECT_EQ(media.folder_path, tmp.Path("My Game"));
    ASSERT_EQ(media.current->sector_count, want.size() / 2048);
    EXPECT_EQ(media.GetTrackType(0), uint32_t(CD_TRACK_MODE1_2048));
    std::vector<uint8_t> sector(2048);
    for (uint32_t s = 0; s < media.current->sector_count; ++s) {
        ASSERT_TRUE(media.ReadSector(s, sector.data())) << s;
        ASSERT_EQ(memcmp(sector.data(), &want[size_t(s) * 2048], 2048), 0) << s;
    }
    // The volume identifier is the folder's name unless one is given.
    ASSERT_TRUE(media.ReadSector(16, sector.data()));
    // Sector 16 is the primary volume descriptor, with the volume identifier at byte 40. The name
    // is upper-cased, its space becomes an underscore, and the field is padded with spaces.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&sector[40]), 8), "MY_GAME ");
    testing::internal::CaptureStdout();
    // A name passed in replaces the one taken from the folder. The descriptor is read again to see
    // that the new view is the one being served.
    ASSERT_TRUE(media.LoadFolder(tmp.Path("My Game").c_str(), "INSTALL", false));
    ASSERT_TRUE(media.ReadSector(16, sector.data()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&sector[40]), 8), "INSTALL ");
    // A folder that can't be listed fails the load.
    EXPECT_FALSE(media.LoadFolder(tmp.Path("absent").c_str(), nullptr, false));
    testing::internal::GetCapturedStdout();
}

// CUE sheets are outside input as well: a damaged sheet loads or is refused,
// and a loaded one keeps to a 99-minute disc of files beside the sheet.
TEST(CdImageTest, DamagedSheetsLoadOrAreRefused) {
    TempDir tmp;
    storage_test::WriteFile(tmp.Path("data.bin"), NumberedIso(40, 2352, 16));
    storage_test::WriteFile(tmp.Path("a.bin"), std::vector<uint8_t>(30 * 2352, 0x11));
    const std::string good =
        "REM a sheet with every kind of line\nCATALOG 0000000000000\n"
        "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n"
        "FILE \"a.bin\" BINARY\n  TRACK 02 AUDIO\n    FLAGS DCP\n    PREGAP 00:01:00\n    INDEX 00 00:00:00\n"
        "    INDEX 01 00:00:10\n  TRACK 03 AUDIO\n    INDEX 01 00:00:20\n";
    {
        // The undamaged sheet must load with all three tracks first. Otherwise the refusals
        // counted later could come from the sheet and not from the damage.
        std::ofstream(tmp.Path("disc.cue")) << good;
        CdRomMedia media;
        testing::internal::CaptureStdout();
        const bool loaded = media.Load(tmp.Path("disc.cue").c_str(), false);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded) << log;
        ASSERT_EQ(media.current->tracks.size(), 3u);
    }
    // A fixed seed repeats the same damage on each run, so the run number in a failure message is
    // enough to find the sheet again.
    damage_test::Damage damage(0xC0E5EE01);
    uint32_t loaded = 0;
    std::vector<uint8_t> sector(2352);
    std::vector<int16_t> samples(1176);
    // Silences the log during the many loads. The flag is global, so it is set back before the
    // test ends.
    log_quiet = true;
    for (uint32_t i = 0; i < 600; ++i) {
        // Each run damages the good text afresh, so faults don't pile up from one run to the next.
        // The temporary stream closes at the end of the statement, before the load.
        std::ofstream(tmp.Path("disc.cue"), std::ios::trunc) << damage.Apply(good, good.size(), good.size());
        CdRomMedia media;
        if (!media.Load(tmp.Path("disc.cue").c_str(), false) || media.current == nullptr) continue;
        ++loaded;
        CdRomImage& image = *media.current;
        // 99 * 60 * 75 = 445500 sectors. A damaged time such as a huge INDEX must not push the
        // lead-out past it.
        ASSERT_LE(image.sector_count, 99u * 60 * 75) << "run " << i;
        ASSERT_LE(image.tracks.size(), 99u) << "run " << i;
        for (const CdRomTrack& t : image.tracks) {
            // The + 1 lets a track be empty, with its end one before its start, but no more turned
            // round than that.
            ASSERT_LE(t.start_lba, t.end_lba + 1) << "run " << i;
            ASSERT_LT(t.end_lba, image.sector_count) << "run " << i;
        }
        // The first 200 sectors are more than the intact sheet describes. The cap keeps a sheet
        // with an inflated length from taking the time of a full disc.
        for (uint32_t lba = 0; lba < std::min(image.sector_count, 200u); ++lba) {
            // The result of each read is ignored: a damaged sheet may well name sectors that can't
            // be read, and the point is that every call returns.
            if (image.IsAudioTrackLba(lba, true))
                image.ReadSamples(lba, 0, samples.data(), 1176);
            else
                image.ReadSector(lba, sector.data()), image.ReadRawSector2352(lba, sector.data());
        }
    }
    log_quiet = false;
    // If all sheets were refused, the checks inside the loop would never have run.
    EXPECT_GT(loaded, 0u);
    std::cout << "[damaged inputs] CUE: 600 sheets, " << loaded << " loaded\n";
}

// The audio files a sheet names are outside input: damaged WAV, FLAC and Ogg
// Vorbis tracks load or are refused, and a loaded track answers every read.
TEST(CdImageTest, DamagedAudioFilesLoadOrAreRefused) {
    TempDir tmp;
    const std::string n = std::to_string(20 * 588) + "s";
    // With -R sox uses the same random numbers on each run, so the files, and with them the
    // damaged ones, repeat.
    RunTool("sox -R -r 44100 -c 2 -n -b 16 " + tmp.Path("t.wav") + " synth " + n + " sine 440 gain -3");
    RunTool("sox -R -r 44100 -c 2 -n -b 16 " + tmp.Path("t.flac") + " synth " + n + " pinknoise gain -6");
    RunTool("sox -R -r 44100 -c 2 -n " + tmp.Path("t.ogg") + " synth " + n + " sine 300 gain -6");
    damage_test::Damage damage(0xA0D10001);
    std::vector<int16_t> samples(1176);
    log_quiet = true;
    for (const char* ext : {"wav", "flac", "ogg"}) {
        SCOPED_TRACE(ext);
        const std::vector<uint8_t> bytes = storage_test::ReadFile(tmp.Path(std::string("t.") + ext));
        const std::string good(bytes.begin(), bytes.end());
        // The sheet itself stays whole and names the damaged file, so a refusal comes from the
        // audio reader and not from the CUE parser.
        PutText(tmp.Path("disc.cue"),
                std::string("FILE \"bad.") + ext + "\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
        uint32_t loaded = 0;
        for (uint32_t i = 0; i < 150; ++i) {
            // Written over the same name in each run, always from the good bytes.
            PutText(tmp.Path(std::string("bad.") + ext), damage.Apply(good, 128, good.size()));
            CdRomMedia media;
            if (!media.Load(tmp.Path("disc.cue").c_str(), false) || media.current == nullptr) continue;
            ++loaded;
            CdRomImage& image = *media.current;
            ASSERT_LE(image.sector_count, 99u * 60 * 75) << "run " << i;
            // The intact track has 20 sectors. Reading up to 40 also covers files whose damaged
            // header claims more sound than they hold.
            for (uint32_t lba = 0; lba < std::min(image.sector_count, 40u); ++lba)
                image.ReadSamples(lba, 0, samples.data(), 1176);
        }
        std::cout << "[damaged inputs] " << ext << " tracks: 150 files, " << loaded << " loaded\n";
    }
    log_quiet = false;
}
