// The FAT12 floppy reader against images made and read by mtools.
#include <cstring>
#include <map>

#include "drive/fat12_volume.h"
#include "imports/import_test_util.h"

namespace {

using namespace import_test;

std::vector<uint8_t> ToVector(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Stores the low 16 bits, lowest byte first, so 512 becomes 00 02. Higher bits are dropped.
void PutLe16(std::vector<uint8_t>& image, size_t at, uint32_t v) {
    image[at] = static_cast<uint8_t>(v);
    image[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Every root file as the reader sees it; false when one does not read.
bool ReadRoot(const Fat12Volume& volume, std::map<std::string, std::string>& files) {
    uint32_t position = 0;
    std::string name;
    bool all = true;
    while (const uint8_t* entry = NextFat12FileEntry(volume, position, name)) {
        std::string data;
        if (!ReadFat12File(volume, entry, data)) all = false;
        // A file that fails is stored too, with the part that was read, which lets the cut image
        // test look at its length.
        files[name] = data;
    }
    return all;
}

// A floppy of the given mformat size holding a few files, a folder, a long
// name and a deleted file.
std::string MakeFloppy(const Folder& dir, int kilobytes) {
    // The size is part of the name, so several floppies fit in one folder; other tests open
    // "disk1440.img" by that name.
    std::string img = dir.Path("disk" + std::to_string(kilobytes) + ".img");
    dir.Put("small.txt", "AUTOEXEC\r\n");
    dir.Put("big.bin", Pattern(30000, kilobytes));
    dir.Put("empty.dat", "");
    dir.Put("gone.tmp", "x");
    dir.Put("long file name.txt", "long");
    std::string m = " -i " + img + " ";
    EXPECT_EQ(Shell("mformat -C -f " + std::to_string(kilobytes) + m + "::"), 0);
    // GONE.TMP is copied first and deleted last, so its freed directory entry comes ahead of the
    // files that the reader must still find.
    EXPECT_EQ(Shell("mcopy" + m + dir.Path("gone.tmp") + " ::GONE.TMP"), 0);
    EXPECT_EQ(Shell("mcopy" + m + dir.Path("small.txt") + " ::SMALL.TXT"), 0);
    EXPECT_EQ(Shell("mmd" + m + "::SUBDIR"), 0);
    EXPECT_EQ(Shell("mcopy" + m + dir.Path("big.bin") + " ::BIG.BIN"), 0);
    EXPECT_EQ(Shell("mcopy" + m + dir.Path("empty.dat") + " ::EMPTY.DAT"), 0);
    // The inner quotes keep the shell from splitting the names at their spaces.
    EXPECT_EQ(Shell("mcopy" + m + "'" + dir.Path("long file name.txt") + "' '::long file name.txt'"), 0);
    EXPECT_EQ(Shell("mdel" + m + "::GONE.TMP"), 0);
    return img;
}

TEST(Fat12Volume, FloppiesMadeByMtoolsReadAsMtypeShows) {
    RequireTool("mformat");
    RequireTool("mcopy");
    RequireTool("mtype");
    Folder dir;
    for (int kilobytes : {720, 1440, 2880}) {
        SCOPED_TRACE(kilobytes);
        std::string img = MakeFloppy(dir, kilobytes);
        // Get takes a name relative to the folder, so the folder path and its slash are cut off.
        std::string bytes = dir.Get(img.substr(dir.dir.size() + 1));
        std::vector<uint8_t> raw;
        std::string error;
        ASSERT_TRUE(ToRawFloppyImage(U8(bytes), bytes.size(), "disk.img", raw, error)) << error;
        EXPECT_EQ(raw.size(), bytes.size());
        Fat12Volume volume;
        ASSERT_TRUE(volume.Open(raw.data(), raw.size()));
        std::map<std::string, std::string> files;
        EXPECT_TRUE(ReadRoot(volume, files));
        std::vector<std::string> names;
        for (const auto& [name, data] : files) names.push_back(name);
        // The map sorts the names. The folder and the deleted file must be missing, and the long
        // name must appear once, under its short alias.
        EXPECT_EQ(names, (std::vector<std::string>{"BIG.BIN", "EMPTY.DAT", "LONGFI~1.TXT", "SMALL.TXT"}));
        for (const auto& [name, data] : files) {
            std::string shown;
            // mtype reads the same image independently, so the contents are compared with what
            // another FAT reader sees and not just with what was copied in.
            ASSERT_EQ(Shell("mtype -i " + img + " ::" + name, &shown), 0);
            EXPECT_TRUE(data == shown) << name;
        }
    }
}

// A bare boot sector with the given geometry in an image of length bytes.
std::vector<uint8_t> BootSector(size_t length, uint32_t bytesPerSector, uint32_t spc, uint32_t reserved, uint32_t fats,
                                uint32_t entries, uint32_t total, uint32_t fatSectors) {
    // Everything not set here stays zero, including the FATs and the 32-bit sector total at offset
    // 32. The two bytes at 510 are the boot signature.
    std::vector<uint8_t> image(length, 0);
    PutLe16(image, 11, bytesPerSector);
    image[13] = static_cast<uint8_t>(spc);
    PutLe16(image, 14, reserved);
    image[16] = static_cast<uint8_t>(fats);
    PutLe16(image, 17, entries);
    PutLe16(image, 19, total);
    PutLe16(image, 22, fatSectors);
    image[510] = 0x55;
    image[511] = 0xAA;
    return image;
}

TEST(Fat12Volume, BootSectorChecks) {
    // 1 + 2 * 12 + 14 sectors before the data; 4,084 clusters is the most.
    struct Case {
        // With 12-sector FATs, 39 sectors come before the data, so 4123 - 39 = 4084 clusters. With
        // 9-sector FATs it is 1 + 18 + 14 = 33, which is why a total of 33 leaves no data cluster.
        const char* label;
        std::vector<uint8_t> image;
        bool opens;
    } cases[] = {
        {"4084 clusters", BootSector(4123 * 512, 512, 1, 1, 2, 224, 4123, 12), true},
        {"4085 clusters is FAT16", BootSector(4124 * 512, 512, 1, 1, 2, 224, 4124, 12), false},
        {"0 reserved sectors", BootSector(2880 * 512, 512, 1, 0, 2, 224, 2880, 9), false},
        {"3 FATs", BootSector(2880 * 512, 512, 1, 1, 3, 224, 2880, 9), false},
        {"1024-byte sectors", BootSector(2880 * 512, 1024, 1, 1, 2, 224, 2880, 9), false},
        {"3 sectors per cluster", BootSector(2880 * 512, 512, 3, 1, 2, 224, 2880, 9), false},
        {"no root entries", BootSector(2880 * 512, 512, 1, 1, 2, 0, 2880, 9), false},
        {"no data cluster left", BootSector(33 * 512, 512, 1, 1, 2, 224, 33, 9), false},
        {"total from the 32-bit field",
         [] {
             // A 16-bit total of 0 sends the reader to the 32-bit field. 2880 fits in that field's
             // low two bytes, and the upper two are already zero.
             auto image = BootSector(2880 * 512, 512, 1, 1, 2, 224, 0, 9);
             PutLe16(image, 32, 2880);
             return image;
         }(),
         true},
        {"only the boot sector", BootSector(512, 512, 1, 1, 2, 224, 2880, 9), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Fat12Volume volume;
        EXPECT_EQ(volume.Open(c.image.data(), c.image.size()), c.opens);
    }
    // The geometry is that of an ordinary 1.44 MB floppy, so the missing signature byte is the one
    // reason left to refuse it.
    auto unsigned_ = BootSector(2880 * 512, 512, 1, 1, 2, 224, 2880, 9);
    unsigned_[511] = 0;
    Fat12Volume volume;
    EXPECT_FALSE(volume.Open(unsigned_.data(), unsigned_.size()));
}

TEST(Fat12Volume, CutImageKeepsTheFilesThatFit) {
    RequireTool("mformat");
    Folder dir;
    std::string img = MakeFloppy(dir, 1440);
    std::vector<uint8_t> raw = ToVector(dir.Get("disk1440.img"));
    Fat12Volume volume;
    ASSERT_TRUE(volume.Open(raw.data(), raw.size()));
    // SMALL.TXT lies in the first clusters, BIG.BIN after them.
    std::vector<uint8_t> cut(raw.begin(), raw.begin() + volume.dataOffset + 20 * 512);
    // Opening again replaces the geometry taken from the full image.
    ASSERT_TRUE(volume.Open(cut.data(), cut.size()));
    // The boot sector still declares 2880 sectors, but only the clusters present in the image
    // count: 20 sectors at one sector each.
    EXPECT_EQ(volume.clusterCount, 20u);
    std::map<std::string, std::string> files;
    // BIG.BIN needs 59 clusters of 512 bytes for its 30000, so it can't fit into 20, and ReadRoot
    // reports that one file failed.
    EXPECT_FALSE(ReadRoot(volume, files));
    EXPECT_EQ(files["SMALL.TXT"], "AUTOEXEC\r\n");
    EXPECT_EQ(files["EMPTY.DAT"], "");
    EXPECT_LT(files["BIG.BIN"].size(), 30000u);
    EXPECT_GT(files["BIG.BIN"].size(), 0u);
}

TEST(Fat12Volume, BrokenChainsAndNames) {
    RequireTool("mformat");
    Folder dir;
    MakeFloppy(dir, 1440);
    std::vector<uint8_t> raw = ToVector(dir.Get("disk1440.img"));
    Fat12Volume volume;
    ASSERT_TRUE(volume.Open(raw.data(), raw.size()));
    uint32_t position = 0;
    std::string name;
    // The pointers lead into raw, so writing through them edits the image that volume reads. raw
    // must not be resized while they are in use.
    std::map<std::string, uint8_t*> entries;
    while (const uint8_t* entry = NextFat12FileEntry(volume, position, name))
        entries[name] = const_cast<uint8_t*>(entry);
    ASSERT_EQ(entries.count("BIG.BIN"), 1u);
    ASSERT_EQ(entries.count("SMALL.TXT"), 1u);

    std::string data;
    // A file of one byte whose first cluster is 0 has no chain at all.
    uint8_t* small = entries["SMALL.TXT"];
    // The entry is kept and put back, so the later steps start from a sound one. Bytes 26 and 27
    // hold the first cluster, 28 to 31 the size.
    std::vector<uint8_t> saved(small, small + 32);
    small[26] = small[27] = 0;
    small[28] = 1;
    small[29] = small[30] = small[31] = 0;
    EXPECT_FALSE(ReadFat12File(volume, small, data));
    std::memcpy(small, saved.data(), 32);

    // A chain that loops back on its first cluster, in a file claiming
    // 256 MiB, stops at the guard after one pass per cluster.
    uint8_t* big = entries["BIG.BIN"];
    big[28] = big[29] = big[30] = 0;
    big[31] = 0x10;
    uint32_t first = big[26] | (big[27] << 8);
    // The loop is made in the second cluster's FAT entry, counting on mtools having laid the file
    // out in consecutive clusters on this nearly empty disk.
    uint32_t second = first + 1;
    uint8_t* fat = raw.data() + 512;
    // FAT12 packs two 12-bit entries into three bytes, so entry n starts at byte n + n / 2: entry
    // 6 at byte 9, entry 7 at byte 10.
    size_t at = second + second / 2;
    uint16_t word = static_cast<uint16_t>(fat[at] | (fat[at + 1] << 8));
    // An odd entry is the upper 12 bits of the word and an even one the lower 12. The remaining
    // four bits belong to the neighbouring entry and are kept.
    word = (second & 1) ? static_cast<uint16_t>((word & 0x000F) | (first << 4))
                        : static_cast<uint16_t>((word & 0xF000) | first);
    fat[at] = static_cast<uint8_t>(word);
    fat[at + 1] = static_cast<uint8_t>(word >> 8);
    EXPECT_FALSE(ReadFat12File(volume, big, data));
    EXPECT_LE(data.size(), (volume.clusterCount + 1) * volume.bytesPerCluster);

    // Lower-case bytes and the 0x05 stand-in for a leading 0xE5.
    std::memcpy(small, "\x05smallx TXT", 11);
    // The walk above ran to the end of the directory, so the position has to go back to 0 to see
    // the renamed entry.
    position = 0;
    std::vector<std::string> names;
    while (NextFat12FileEntry(volume, position, name)) names.push_back(name);
    // The name must come back in upper case, with the padding space dropped, a dot before the
    // extension and 0x05 turned into 0xE5.
    EXPECT_NE(std::find(names.begin(), names.end(), "\xE5SMALLX.TXT"), names.end());
}

TEST(Fat12Volume, ImagePreparationMessages) {
    std::vector<uint8_t> raw;
    std::string error;
    std::string junk = Pattern(1000, 2);
    EXPECT_FALSE(ToRawFloppyImage(U8(junk), junk.size(), "junk.img", raw, error));
    EXPECT_EQ(error, "Not a floppy image Korvane reads: junk.img");
    // A refusal must leave no bytes behind that a caller could take for an image.
    EXPECT_TRUE(raw.empty());
}

}  // namespace
