// Lines of the IDE disks' records, and the map from sectors to files checked
// against mtools' own cluster lists on a FAT16 image made by mkfs.fat, with a
// file whose cluster chain runs backwards across the disk.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "debug/debug_trace_ide.h"
#include "trace/trace_format.h"
#include "trace_text.h"

namespace {

// position, command, status, error, count, sector, device/head, cylinder, features
TraceRecord Ide(uint8_t kind, uint8_t id, uint8_t command, uint8_t status, uint8_t error, uint8_t count, uint8_t sector,
                uint8_t head, uint16_t cylinder, uint8_t features = 0) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Ide);
    r.kind = kind;
    // The trailing zero fills payload offset 7, so the cylinder word that follows starts at offset
    // 8.
    const uint8_t bytes[] = {id, command, status, error, count, sector, head, 0};
    std::memcpy(r.payload, bytes, sizeof(bytes));
    std::memcpy(r.payload + 8, &cylinder, 2);
    r.payload[10] = features;
    // Bit 6 of the device/head byte selects LBA addressing: 0xE0 stores 1 here and 0xA0 stores 0.
    r.payload[11] = (head >> 6) & 1;
    return r;
}

// A stand-in disk: 16 heads and 63 sectors per track at position 0; the file
// text says which position and sector it was asked for.
bool Geometry(unsigned position, unsigned* heads, unsigned* sectors) {
    // A position without geometry leaves a CHS address untranslated, so the ID 2 case expects no
    // sector suffix. An LBA address needs no translation, and ID 1 still gets its suffix.
    if (position != 0) return false;
    *heads = 16;
    *sectors = 63;
    return true;
}
// The bound of 160 is a contract with the caller, whose buffer must hold at least that many
// characters.
void SectorFile(unsigned position, uint32_t lba, char* out) { std::snprintf(out, 160, "  <%u:%u>", position, lba); }

class TraceIdeText : public ::testing::Test {
protected:
    // The services are installed through a free function and outlive the fixture object, so each
    // test sets them up and takes them down again.
    void SetUp() override {
        TraceIdeServices services;
        services.chs_geometry = Geometry;
        services.sector_file = SectorFile;
        gui_debug_trace_logger_set_ide_services(services);
    }
    void TearDown() override { gui_debug_trace_logger_set_ide_services(TraceIdeServices{}); }
};

TEST_F(TraceIdeText, Lines) {
    // In LBA form the address is the head's low nibble, the cylinder and the sector joined: 0xE5,
    // 0x0012, 0x34 gives 5 x 16777216 + 18 x 256 + 52 = 83890740. A count of 0 stands for 256
    // sectors in transfers, yet stays $00 for SET FEATURES and 0 for what is left at END. CHS
    // sectors start at 1, so S:0 gets no suffix. INIT PARAMETERS carries the highest head number,
    // hence 0xAF reads as 15 + 1 = 16 heads.
    const Case cases[] = {
        {Ide(0, 0, 0x20, 0x80, 0, 8, 0x3F, 0xE0, 0),
         "  [IDE]    COMMAND    $20 READ SECTORS  ID 0  LBA:63 Count:8  <0:63>"},
        {Ide(0, 1, 0xC4, 0x80, 0, 0, 0x34, 0xE5, 0x0012),
         "  [IDE]    COMMAND    $C4 READ MULTIPLE  ID 1  LBA:83890740 Count:256  <1:83890740>"},
        // CHS through the disk's translation: (2 x 16 + 3) x 63 + 5 - 1.
        {Ide(0, 0, 0x30, 0x80, 0, 1, 5, 0xA3, 2),
         "  [IDE]    COMMAND    $30 WRITE SECTORS  ID 0  C:2 H:3 S:5 Count:1  <0:2209>"},
        {Ide(0, 0, 0x40, 0x80, 0, 1, 0, 0xA0, 0), "  [IDE]    COMMAND    $40 READ VERIFY  ID 0  C:0 H:0 S:0 Count:1"},
        {Ide(0, 2, 0x21, 0x80, 0, 1, 1, 0xA0, 0), "  [IDE]    COMMAND    $21 READ SECTORS  ID 2  C:0 H:0 S:1 Count:1"},
        {Ide(0, 0, 0x91, 0x80, 0, 63, 0, 0xAF, 0),
         "  [IDE]    COMMAND    $91 INIT PARAMETERS  ID 0  Heads:16 Sectors per track:63"},
        {Ide(0, 0, 0xEF, 0x80, 0, 0x0C, 0, 0xA0, 0, 0x03),
         "  [IDE]    COMMAND    $EF SET FEATURES  ID 0  Feature:$03 TRANSFER MODE Count:$0C"},
        {Ide(0, 0, 0xEF, 0x80, 0, 0, 0, 0xA0, 0, 0x55),
         "  [IDE]    COMMAND    $EF SET FEATURES  ID 0  Feature:$55 Count:$00"},
        {Ide(0, 0, 0xC6, 0x80, 0, 16, 0, 0xA0, 0), "  [IDE]    COMMAND    $C6 SET MULTIPLE  ID 0  Block:16 sectors"},
        {Ide(0, 0, 0xEC, 0x80, 0, 0, 0, 0xA0, 0), "  [IDE]    COMMAND    $EC IDENTIFY  ID 0  "},
        {Ide(0, 0, 0x7F, 0x80, 0, 0, 9, 0xA1, 300), "  [IDE]    COMMAND    $7F SEEK  ID 0  C:300 H:1 S:9"},
        {Ide(0, 0, 0x50, 0x80, 0, 0, 1, 0xA0, 0),
         "  [IDE]    COMMAND    $50 FORMAT TRACK  ID 0  C:0 H:0 S:1 Count:256"},
        {Ide(1, 0, 0x20, 0x50, 0, 0, 0x47, 0xE0, 0),
         "  [IDE]    END        READ SECTORS  ID 0  Status:$50 Error:$00 DRDY DSC  LBA:71 Left:0"},
        {Ide(1, 1, 0x20, 0xFD, 0xF7, 3, 1, 0xA0, 0),
         "  [IDE]    END        READ SECTORS  ID 1  Status:$FD Error:$F7 BSY DRDY DF DSC DRQ CORR ERR BBK UNC IDNF "
         "ABRT "
         "TK0NF AMNF MC  C:0 H:0 S:1 Left:3"},
        {Ide(3, 3, 0xEC, 0, 0, 0, 0, 0xB0, 0), "  [IDE]    IGNORED    $EC IDENTIFY  ID 3  No device"},
        {Ide(2, 0, 0, 0, 0, 0, 0, 0, 0), "  [IDE]    RESET      ID 0  Held"},
        {Ide(9, 2, 0, 0, 0, 0, 0, 0, 0), "  [IDE]    RESET      ID 2  Held"},
        {Ide(4, 0, 0, 0, 0, 0, 0, 0, 0), "  [IDE]    RESET      ID 0  Released"},
    };
    // The whole line is compared, trailing blanks included, as in the IDENTIFY case. EXPECT lets
    // the loop go on after a mismatch.
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

// ---- the map against mtools ------------------------------------------------

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// If the command cannot be started the result is an empty string, which the size checks in the
// test then catch.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), p)) text += buffer;
        pclose(p);
    }
    return text;
}

// mshowfat's "::/GAMES/C.BIN <7-8> <3-4>": the clusters in chain order.
std::vector<uint32_t> Clusters(const std::string& image, const std::string& name) {
    const std::string text = Output("mshowfat -i " + image + " ::/" + name);
    std::vector<uint32_t> clusters;
    // Group 1 is the first cluster of a run and group 3 the last; a run of one cluster is written
    // without the dash, so group 3 may be unmatched.
    const std::regex run("<([0-9]+)(-([0-9]+))?>");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), run); it != std::sregex_iterator(); ++it) {
        const uint32_t first = uint32_t(std::stoul((*it)[1]));
        const uint32_t last = (*it)[3].matched ? uint32_t(std::stoul((*it)[3])) : first;
        // Runs are expanded in the order printed, so "<7-8> <3-4>" becomes 7, 8, 3, 4. Sorting
        // here would hide the very order that the test checks.
        for (uint32_t c = first; c <= last; ++c) clusters.push_back(c);
    }
    return clusters;
}

// FAT structures are little-endian: bytes 34 12 read as 0x1234. The caller must keep at + 1 inside
// the vector.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
void SetLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

TEST(TraceIdeFileMap, FilesAndOffsetsAgreeWithMtools) {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/korvane_idemap_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string volume = dir + "/volume.img";
    const std::string disk = dir + "/disk.img";
    // With clusters of 512 bytes these sizes take 3, 2 and 6 clusters; 2600 bytes is 40 more than
    // five clusters hold.
    for (const auto& [name, size] : std::map<std::string, int>{{"a.bin", 1500}, {"b.bin", 600}, {"c.bin", 2600}}) {
        std::ofstream f(dir + "/" + name, std::ios::binary);
        for (int i = 0; i < size; ++i) f.put(char(i * 7));
    }
    // A hole of three clusters left by A.BIN, then C.BIN of six clusters
    // filling it and going on after B.BIN: a file in two fragments.
    const std::string mi = " -i " + volume + " ";
    ASSERT_TRUE(Shell("mkfs.fat -C -F 16 -s 1 -S 512 " + volume + " 8192")) << "mkfs.fat (dosfstools) is required";
    ASSERT_TRUE(Shell("mcopy" + mi + dir + "/a.bin ::/A.BIN"));
    ASSERT_TRUE(Shell("mcopy" + mi + dir + "/b.bin ::/B.BIN"));
    ASSERT_TRUE(Shell("mdel" + mi + "::/A.BIN"));
    ASSERT_TRUE(Shell("mmd" + mi + "::/GAMES"));
    ASSERT_TRUE(Shell("mcopy" + mi + dir + "/c.bin ::/GAMES/C.BIN"));
    std::vector<uint32_t> chain = Clusters(volume, "GAMES/C.BIN");
    const std::vector<uint32_t> games = Clusters(volume, "GAMES");
    ASSERT_EQ(chain.size(), 6u);
    // The directory must be a single cluster, because the search for its entry further down scans
    // just games[0].
    ASSERT_EQ(games.size(), 1u);

    // Make the chain run backwards: its fragment at the end of the disk
    // first, then the one at the start.
    std::vector<uint8_t> bytes;
    {
        // The inner scope closes the stream before the image is written back.
        std::ifstream in(volume, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A failed read would leave the vector empty, and the header fields below are indexed without
    // further checks.
    ASSERT_GT(bytes.size(), 4096u);
    const uint32_t reserved = Le16(bytes, 14);
    const uint32_t fats = bytes[16];
    // A root entry is 32 bytes and the total is rounded up to whole sectors: 512 entries give 32
    // sectors.
    const uint32_t root_sectors = (Le16(bytes, 17) * 32u + 511) / 512;
    const uint32_t fat_sectors = Le16(bytes, 22);
    const uint32_t per_cluster = bytes[13];
    const uint32_t first_data = reserved + fats * fat_sectors + root_sectors;
    // Finds the first break in the numbering: a chain 3 4 7 8 9 10 stops at 2. The test reads the
    // break from the chain instead of assuming which clusters mtools picked.
    size_t split = 1;
    while (split < chain.size() && chain[split] == chain[split - 1] + 1) ++split;
    ASSERT_LT(split, chain.size()) << "C.BIN is not fragmented";
    // Swaps the two parts around the break, so 3 4 7 8 9 10 becomes 7 8 9 10 3 4.
    std::vector<uint32_t> reordered(chain.begin() + long(split), chain.end());
    reordered.insert(reordered.end(), chain.begin(), chain.begin() + long(split));
    // Both the number of FATs and their size come from the header, and each copy gets the same
    // links so that they agree.
    for (uint32_t f = 0; f < fats; ++f) {
        const size_t fat = size_t(reserved + f * fat_sectors) * 512;
        // A FAT16 entry is two bytes, indexed by cluster, and names the next cluster. In the
        // example 10 now links to 3, and 4 ends the chain with 0xFFFF.
        for (size_t i = 0; i < reordered.size(); ++i)
            SetLe16(bytes, fat + 2 * reordered[i], i + 1 < reordered.size() ? uint16_t(reordered[i + 1]) : 0xFFFF);
    }
    // Data clusters are numbered from 2, so cluster 2 lies at the first data sector.
    const size_t games_dir = size_t(first_data + (games[0] - 2) * per_cluster) * 512;
    bool patched = false;
    for (size_t e = games_dir; e < games_dir + per_cluster * 512; e += 32) {
        if (std::memcmp(&bytes[e], "C       BIN", 11) == 0) {
            // Offset 26 of a directory entry holds the file's first cluster. Left at the old head,
            // the example chain would be read as 3 4 and end there.
            SetLe16(bytes, e + 26, uint16_t(reordered[0]));
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    {
        std::ofstream out(volume, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    chain = Clusters(volume, "GAMES/C.BIN");
    // This proves the patch with mtools before the map is judged by it.
    ASSERT_EQ(chain, reordered) << "mtools reads the chain as written";
    const std::vector<uint32_t> b_chain = Clusters(volume, "B.BIN");

    // The disk: an MBR with one FAT16 partition at sector 63, then the volume.
    constexpr uint32_t kStart = 63;
    {
        std::vector<uint8_t> mbr(kStart * 512, 0);
        // The first partition entry starts at 446: its type is at offset 4, its start sector at 8
        // and its sector count at 12.
        mbr[446 + 4] = 0x06;
        const uint32_t start = kStart, count = uint32_t(bytes.size() / 512);
        std::memcpy(&mbr[446 + 8], &start, 4);
        std::memcpy(&mbr[446 + 12], &count, 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        std::ofstream out(disk, std::ios::binary);
        out.write(reinterpret_cast<const char*>(mbr.data()), std::streamsize(mbr.size()));
        // The volume must follow the 63 leading sectors directly, or the start sector in the
        // partition entry would not point at its boot sector.
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const uint32_t sectors = kStart + uint32_t(bytes.size() / 512);

    IdeFileMap map;
    gui_debug_trace_logger_build_ide_map(map, disk, sectors);
    ASSERT_FALSE(map.runs.empty());
    auto text = [&](uint32_t lba, char letter = 'C') {
        char out[160];
        gui_debug_trace_logger_ide_map_text(map, letter, lba, out);
        return std::string(out);
    };
    auto sector_of = [&](uint32_t cluster) { return kStart + first_data + (cluster - 2) * per_cluster; };
    auto expect_file = [&](const std::vector<uint32_t>& clusters, const char* name) {
        // The expected offset comes from k, the place in the chain, not from the cluster number: k
        // = 3 is +600h even where that cluster lies before its predecessor on the disk.
        for (size_t k = 0; k < clusters.size(); ++k) {
            char expected[160];
            std::snprintf(expected, sizeof(expected), "  C:\\%s +%zXh", name, k * per_cluster * 512);
            EXPECT_EQ(text(sector_of(clusters[k])), expected) << "cluster " << clusters[k];
        }
    };
    expect_file(chain, "GAMES\\C.BIN");
    expect_file(b_chain, "B.BIN");
    expect_file(games, "GAMES");
    EXPECT_EQ(text(0), "  MBR");
    // The sectors between the MBR and the partition are reported as MBR too.
    EXPECT_EQ(text(kStart - 1), "  MBR");
    EXPECT_EQ(text(kStart), "  BOOT AND FAT");
    EXPECT_EQ(text(kStart + reserved + fats * fat_sectors), "  ROOT DIRECTORY");
    EXPECT_EQ(text(sector_of(200)), "  FREE OR NEW");
    // A sector past the end of the disk gets the same text as an unused cluster.
    EXPECT_EQ(text(sectors + 10), "  FREE OR NEW");
    // The drive letter is given at lookup, so one map serves under different letters.
    EXPECT_EQ(text(sector_of(chain[0]), 'D'), "  D:\\GAMES\\C.BIN +0h");

    // A file with no FAT16 volume gives an empty, built map.
    IdeFileMap none;
    // A.BIN fills three sectors and has F2 F9 at offset 510, not the 55 AA signature.
    gui_debug_trace_logger_build_ide_map(none, dir + "/a.bin", 3);
    // The flag tells a map that was built and found nothing from one not built yet.
    EXPECT_TRUE(none.built);
    EXPECT_TRUE(none.runs.empty());
    char out[160];
    gui_debug_trace_logger_ide_map_text(none, 'C', 0, out);
    EXPECT_STREQ(out, "");

    std::error_code ec;
    // The error_code overload does not throw, so a failed removal does not fail the test.
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
