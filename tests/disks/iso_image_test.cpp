// ISO 9660 images of folders, read by the host's ISO tools.
#include "drive/iso_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "disk_test_util.h"

namespace {

using disk_test::Folder;
using disk_test::Shell;

// The whole image as a file, read through the stream in odd-sized pieces.
std::string WriteOut(IsoImageFile& iso, const std::string& path) {
    std::string bytes(static_cast<size_t>(iso.Size()), '\0');
    EXPECT_TRUE(iso.Seek(0));
    size_t done = 0;
    while (done < bytes.size()) {
        // 5000 is not a multiple of the 2048-byte sector, so reads start and stop inside sectors:
        // the first takes sectors 0 and 1 and 904 bytes of sector 2.
        const int64_t n = iso.Read(&bytes[done], std::min<size_t>(5000, bytes.size() - done));
        // A read that returns zero or less ends the loop, which would otherwise never finish; the
        // size check below then reports how far it got.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    EXPECT_EQ(done, bytes.size());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return bytes;
}

TEST(IsoImage, AnEmptyFolderGivesTwentyOneSectors) {
    Folder f;
    f.MakeDir("empty");
    IsoImageFile iso;
    ASSERT_TRUE(iso.Build(f.Path("empty"), ""));
    // Sixteen sectors of system area, the volume descriptor at 16, the terminator at 17, two path
    // tables (one per byte order) and the root folder: 16 + 1 + 1 + 2 + 1 = 21.
    EXPECT_EQ(iso.image.sectorCount, 21u);
    // The root's one record: 8 fixed bytes, a one-byte name and a pad byte to keep the length
    // even.
    EXPECT_EQ(iso.image.pathTableBytes, 10u);
    EXPECT_EQ(iso.Size(), 21 * 2048);
    const std::string bytes = WriteOut(iso, f.Path("e.iso"));
    EXPECT_EQ(bytes.substr(16 * 2048 + 1, 5), "CD001");
    EXPECT_EQ(static_cast<uint8_t>(bytes[17 * 2048]), 255);
    char buf[4];
    iso.Seek(21 * 2048);
    EXPECT_EQ(iso.Read(buf, 4), 0);
    iso.Seek(-1);
    EXPECT_EQ(iso.Read(buf, 4), 0);
}

TEST(IsoImage, TheHostToolsReadTheImage) {
    disk_test::PinTimeZone();
    disk_test::RequireTool("isoinfo");
    disk_test::RequireTool("xorriso");
    Folder f;
    const std::string root = "My Game (1995)";
    f.Put(root + "/README", "no extension", 803223931);
    // The sizes sit around the sector boundary: 2049 spills one byte into a second sector, 2048
    // fills one exactly, 0 needs none, and 70000 ends 368 bytes into its 35th.
    f.Put(root + "/Setup.exe", disk_test::Pattern(2049, 11), 803223931);
    f.Put(root + "/empty.dat", "", 803223931);
    f.Put(root + "/Data Files/level1.map", disk_test::Pattern(70000, 12), 803223931);
    f.Put(root + "/Data Files/exact.bin", disk_test::Pattern(2048, 13), 803223931);
    IsoImageFile iso;
    ASSERT_TRUE(iso.Build(f.Path(root), ""));
    WriteOut(iso, f.Path("g.iso"));
    std::string out;
    ASSERT_EQ(Shell("isoinfo -d -i " + f.Path("g.iso"), &out), 0) << out;
    EXPECT_NE(out.find("System id: KORVANE"), std::string::npos) << out;
    EXPECT_NE(out.find("Volume id: MY_GAME__1995_"), std::string::npos) << out;
    ASSERT_EQ(Shell("isoinfo -l -i " + f.Path("g.iso"), &out), 0) << out;
    EXPECT_NE(out.find("README.;1"), std::string::npos) << out;
    EXPECT_NE(out.find("SETUP.EXE;1"), std::string::npos) << out;
    // "Data Files" is too long for 8.3: the space goes, six letters stay and a number is added.
    EXPECT_NE(out.find("DATAFI_1"), std::string::npos) << out;
    ASSERT_EQ(Shell("xorriso -osirrox on -indev " + f.Path("g.iso") + " -extract / " + f.Path("x"), &out), 0) << out;
    const std::pair<const char*, const char*> files[] = {{"x/README", "README"},
                                                         {"x/SETUP.EXE", "Setup.exe"},
                                                         {"x/EMPTY.DAT", "empty.dat"},
                                                         {"x/DATAFI_1/LEVEL1.MAP", "Data Files/level1.map"},
                                                         {"x/DATAFI_1/EXACT.BIN", "Data Files/exact.bin"}};
    for (const auto& [got, want] : files) {
        // Existence is checked apart from content, because empty.dat has no bytes that could show
        // it was extracted.
        EXPECT_TRUE(f.Exists(got)) << got;
        EXPECT_EQ(f.Get(got), f.Get(root + "/" + want)) << got;
    }

    // The content CRC follows names, sizes and times.
    const uint32_t crc = iso.image.ContentCrc();
    IsoImageFile same;
    ASSERT_TRUE(same.Build(f.Path(root), ""));
    EXPECT_EQ(same.image.ContentCrc(), crc);
    f.SetTime(root + "/README", 803223999);
    IsoImageFile changed;
    ASSERT_TRUE(changed.Build(f.Path(root), ""));
    EXPECT_NE(changed.image.ContentCrc(), crc);
}

TEST(IsoImage, VolumeIdsAndDeepFolders) {
    IsoImage image;
    image.SetVolumeId("My Game (1995)");
    EXPECT_EQ(image.volumeId, "MY_GAME__1995_");
    image.SetVolumeId(std::string(40, 'a'));
    EXPECT_EQ(image.volumeId, std::string(32, 'A'));
    Folder f;
    std::string deep = "top";
    // The chain runs from D0 to D8 with F.TXT at the bottom, yet one skip is counted: what lies
    // inside a skipped folder adds nothing to the count.
    for (int i = 0; i < 9; ++i) deep += "/D" + std::to_string(i);
    f.Put(deep + "/F.TXT", "x");
    IsoImageFile iso;
    ASSERT_TRUE(iso.Build(f.Path("top"), "deep"));
    EXPECT_EQ(iso.image.skippedCount, 1);  // the ninth level
}

}  // namespace
