// The CD-ROM drive as DOS sees it on the built-in FreeDOS C:: its CONFIG.SYS
// loads KRVCD.SYS and its AUTOEXEC.BAT KRVCDX.COM, so a disc made by
// genisoimage is drive D:. DIR lists it, a program reads its files through
// INT 21h (checked against the host's CRC-32), the INT 2Fh CD-ROM interface
// answers, PLAY AUDIO through AX=1510h starts the CD player, a swapped disc
// is read anew, and damaged directory records are passed over without
// harm. Every wait counts emulated frames.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/cd_audio_player.h"
#include "common/boot_machine.h"
#include "common/cd_extension_view.h"
#include "disk_tools.h"
#include "dos_prompt.h"
#include "dos/builtin_disk.h"
#include "dos/dos_startup.h"
#include "machine/machine_model.h"
#include "drive/fat_image.h"
#include "base/embedded_files.h"
#include "machine/korvane_core_access.h"

namespace {

const char kGenIsoImage[] = "/usr/bin/genisoimage";
constexpr int kPromptFrames = 1500;
constexpr int kCommandFrames = 3000;
constexpr size_t kBigSize = 5u * 1024 * 1024;

void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
    std::vector<uint8_t> b(size);
    std::mt19937 rng(seed);
    for (uint8_t& x : b) x = uint8_t(rng());
    return b;
}

uint32_t Crc(const std::vector<uint8_t>& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }

std::string Hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

void PutWav(const std::string& path, uint32_t frames) {
    const std::vector<uint8_t> b = CdAudioWav(frames, [](uint32_t i) { return uint8_t(i * 7); });
    Put(path, b);
}

class CdExtension : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kGenIsoImage)) << "genisoimage is missing (tools/setup_deps.sh)";
        ASSERT_FALSE(tmp_.path().empty());
        ASSERT_TRUE(BuiltInFreeDosPresent()) << kNoBuiltInFreeDosText;
    }

    std::string Path(const std::string& name) const { return tmp_.path() + "/" + name; }

    // The test program, CDTEST.COM, into the folder `tree`.
    void PutProgram(const std::string& tree) {
        const EmbeddedFile* program = FindEmbeddedFile("CDTEST.COM");
        EXPECT_NE(program, nullptr);
        if (program) Put(tree + "/CDTEST.COM", std::vector<uint8_t>(program->data, program->data + program->size));
    }

    // A tree with the test program, nested folders and the 5 MB file.
    std::string MakeTree(const std::string& name) {
        const std::string tree = Path(name);
        std::filesystem::create_directories(tree + "/DIR1/DIR2");
        PutProgram(tree);
        big_ = Noise(kBigSize, 58);
        Put(tree + "/BIG.BIN", big_);
        nested_ = Noise(3000, 7);
        Put(tree + "/DIR1/DIR2/NESTED.TXT", nested_);
        Put(tree + "/README.TXT", Noise(100, 1));
        return tree;
    }

    bool MakeIso(const std::string& iso, const std::string& tree, const std::string& volume) {
        const std::string command =
            std::string(kGenIsoImage) + " -quiet -V " + volume + " -o '" + iso + "' '" + tree + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }

    // Boots the built-in FreeDOS C: with `disc` in the drive to its prompt;
    // `speed` picks the drive's speed (1x, 2x, 4x, 8x), -1 the model's.
    void Boot(const std::string& disc, int speed = -1) {
        const std::string image = Path("FreeDOS.hdd");
        ASSERT_TRUE(BuildBuiltInDosDisk(image, kBuiltInDiskFreeDos, nullptr, nullptr, false));
        m_.fast_drives = true;
        ASSERT_TRUE(m_.Start(2));
        if (speed >= 0) {
            m_.core().machine_settings[kSetCdromSpeed] = speed;
            m_.core().CheckConfiguration();
        }
        ASSERT_TRUE(m_.core().AttachHardDisk(0, image.c_str(), false, nullptr));
        ASSERT_TRUE(m_.core().InsertCdRom(disc.c_str(), nullptr));
        m_.core().PowerOn();
        ASSERT_GT(m_.RunUntil([&] { return Contains(m_.Screen(), "C:\\>"); }, kPromptFrames), 0) << m_.Screen();
    }

    // Types a command and waits for the console line starting with `until`.
    std::string Run(const std::string& command, const std::string& until) {
        const size_t before = m_.GuestConsole().size();
        Type(m_, command + "\n");
        std::string out;
        m_.RunUntil(
            [&] {
                out = m_.GuestConsole().substr(before);
                return out.find(until) != std::string::npos && out.back() == '\n';
            },
            kCommandFrames);
        return out;
    }

    // Types `command` and waits for `text` on the screen.
    bool ScreenAfter(const std::string& command, const std::string& text) {
        Type(m_, command + "\n");
        return m_.RunUntil([&] { return Contains(m_.Screen(), text); }, kCommandFrames) > 0;
    }

    TempFolder tmp_;
    BootMachine m_;
    std::vector<uint8_t> big_, nested_;
};

TEST_F(CdExtension, DiscIsDriveDWithItsFilesAndTheCdRomInterface) {
    const std::string iso = Path("test.iso");
    ASSERT_TRUE(MakeIso(iso, MakeTree("tree"), "KRVTEST"));
    Boot(iso);

    EXPECT_TRUE(ScreenAfter("dir d:", "README   TXT")) << m_.Screen();
    const std::string listing = m_.Screen();
    EXPECT_TRUE(Contains(listing, "KRVTEST")) << listing;
    EXPECT_TRUE(Contains(listing, "BIG      BIN")) << listing;
    EXPECT_TRUE(Contains(listing, "DIR1")) << listing;
    EXPECT_TRUE(Contains(listing, "<DIR>")) << listing;

    const std::string api = Run("d:\\cdtest a", "STATUS");
    EXPECT_TRUE(Contains(api, "COUNT 0001 0003\n")) << api;
    EXPECT_TRUE(Contains(api, "CHECK 5AD8 ADAD\n")) << api;
    EXPECT_TRUE(Contains(api, "VERSION 0217\n")) << api;
    EXPECT_TRUE(Contains(api, "LETTER 03\n")) << api;
    EXPECT_TRUE(Contains(api, "VTOC 0001\n")) << api;
    // Done, disc present, door closed, cooked reads, audio, Red Book.
    EXPECT_TRUE(Contains(api, "STATUS 0100 00000216\n")) << api;

    const std::string big = Run("d:\\cdtest r d:\\big.bin", "END");
    EXPECT_TRUE(Contains(big, "SIZE 00500000 CRC " + Hex8(Crc(big_)) + "\n")) << big;
    EXPECT_TRUE(Contains(big, "END 00500000\n")) << big;
    unsigned ticks = 0;
    const size_t at = big.find("TICKS ");
    ASSERT_NE(at, std::string::npos) << big;
    ASSERT_EQ(std::sscanf(big.c_str() + at, "TICKS %4x", &ticks), 1);
    // The emulated read speed, for the record (the BIOS clock ticks 18.2 times
    // an emulated second).
    RecordProperty("d_read_mb_per_emulated_s", std::to_string(ticks ? 5.0 * 18.2065 / ticks : 0.0));

    const std::string nested = Run("d:\\cdtest r d:\\dir1\\dir2\\nested.txt", "END");
    EXPECT_TRUE(Contains(nested, "SIZE 00000BB8 CRC " + Hex8(Crc(nested_)) + "\n")) << nested;
    EXPECT_TRUE(Contains(Run("d:\\cdtest r d:\\dir1\\missing.txt", "OPEN"), "OPEN 0002\n"));
    EXPECT_TRUE(Contains(Run("d:\\cdtest r d:\\nofolder\\big.bin", "OPEN"), "OPEN 0003\n"));

    // The current folder of D: follows CD.
    EXPECT_TRUE(ScreenAfter("d:\ncd \\dir1\\dir2\ndir", "NESTED   TXT")) << m_.Screen();
    EXPECT_TRUE(Contains(m_.Screen(), "D:\\DIR1\\DIR2>")) << m_.Screen();
}

// The figures of the read speed, on the fastest (8x) drive: the driver reads
// whole sectors straight into the program's buffer, so the drive sets the pace.
TEST_F(CdExtension, ReadSpeedFromDAgainstC) {
    const std::string iso = Path("test.iso");
    ASSERT_TRUE(MakeIso(iso, MakeTree("tree"), "KRVTEST"));
    Boot(iso, 3);
    ASSERT_TRUE(ScreenAfter("copy d:\\big.bin c:\\big.bin\necho copied", "\ncopied")) << m_.Screen();
    const std::string fromC = Run("d:\\cdtest r c:\\big.bin", "END");
    const std::string fromD = Run("d:\\cdtest r d:\\big.bin", "END");
    EXPECT_TRUE(Contains(fromC, "CRC " + Hex8(Crc(big_)))) << fromC;
    EXPECT_TRUE(Contains(fromD, "CRC " + Hex8(Crc(big_)))) << fromD;
    unsigned c = 0, d = 0;
    ASSERT_EQ(std::sscanf(fromC.c_str() + fromC.find("TICKS "), "TICKS %4x", &c), 1) << fromC;
    ASSERT_EQ(std::sscanf(fromD.c_str() + fromD.find("TICKS "), "TICKS %4x", &d), 1) << fromD;
    std::printf("5 MB read in emulated time: C: %.2f MB/s, D: %.2f MB/s\n", c ? 5.0 * 18.2065 / c : 0.0,
                d ? 5.0 * 18.2065 / d : 0.0);
}

TEST_F(CdExtension, PlayAudioRequestStartsTheCdPlayerAndASwappedDiscIsReadAnew) {
    const std::string tree = MakeTree("tree");
    ASSERT_TRUE(MakeIso(Path("data.iso"), tree, "KRVTEST"));
    PutWav(Path("audio.wav"), 600);
    std::ofstream(Path("disc.cue")) << "FILE \"data.iso\" BINARY\r\n  TRACK 01 MODE1/2048\r\n"
                                       "    INDEX 01 00:00:00\r\nFILE \"audio.wav\" WAVE\r\n"
                                       "  TRACK 02 AUDIO\r\n    PREGAP 00:02:00\r\n    INDEX 01 00:00:00\r\n";
    Boot(Path("disc.cue"));
    ASSERT_EQ(CoreDevices(m_.core()).cd_audio->state, 0);
    const std::string play = Run("d:\\cdtest p", "PLAY");
    EXPECT_TRUE(Contains(play, "DISK 01 02 ")) << play;
    // Track 2's control nibble says audio (no data bit 0x40).
    EXPECT_TRUE(Contains(play, " 01\nPLAY ")) << play;
    EXPECT_TRUE(Contains(play, "PLAY 0100\n") || Contains(play, "PLAY 0300\n")) << play;
    EXPECT_EQ(CoreDevices(m_.core()).cd_audio->state, 1);

    // Another disc in the tray: D: shows it, not the first one's files.
    std::filesystem::create_directories(Path("second"));
    Put(Path("second/TWO.TXT"), Noise(20, 2));
    ASSERT_TRUE(MakeIso(Path("two.iso"), Path("second"), "TWO"));
    m_.core().EjectCdRom();
    m_.Run(30);
    ASSERT_TRUE(m_.core().InsertCdRom(Path("two.iso").c_str(), nullptr));
    m_.Run(60);
    EXPECT_TRUE(ScreenAfter("cls\ndir d:", "TWO      TXT")) << m_.Screen();
    EXPECT_FALSE(Contains(m_.Screen(), "BIG      BIN")) << m_.Screen();
}

// Byte offset of the directory record named `id` in the sector at `lba`.
size_t FindRecord(const std::vector<uint8_t>& iso, uint32_t lba, const std::string& id) {
    const size_t base = size_t(lba) * 2048;
    for (size_t off = 0; off + 33 < 2048 && iso[base + off] != 0; off += iso[base + off])
        if (iso[base + off + 32] == id.size() && std::memcmp(&iso[base + off + 33], id.data(), id.size()) == 0)
            return base + off;
    return 0;
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The FIND lines of CDTEST's listing of a folder (a path of DOS names from
// the root) that the extension must give for `iso`, as its model reads it.
std::string ModelFinds(const std::vector<uint8_t>& iso, const std::vector<std::string>& path = {}) {
    CdExtensionView view([&](uint32_t lba, uint8_t* sector) {
        if ((size_t(lba) + 1) * 2048 > iso.size()) return false;
        std::memcpy(sector, &iso[size_t(lba) * 2048], 2048);
        return true;
    });
    if (view.Mount() != 0) return "no volume";
    uint32_t extent = view.root_extent();
    if (!path.empty()) {
        std::vector<std::string> fcbs;
        for (const std::string& name : path) fcbs.push_back(FcbName(name));
        CdExtensionView::Entry folder;
        if (view.Resolve(fcbs, &folder) != 0) return "no folder";
        extent = folder.extent;
    }
    std::vector<CdExtensionView::Entry> entries;
    view.List(extent, &entries);
    std::string out;
    for (const CdExtensionView::Entry& e : entries) {
        char tail[32];
        std::snprintf(tail, sizeof tail, " %02X %08X\n", e.attributes, e.DosSize());
        out += "FIND " + e.Name() + tail;
    }
    return out;
}

// The FIND lines of CDTEST's output, without the closing FIND END.
std::string Finds(const std::string& output) {
    std::string out;
    size_t at = 0;
    while ((at = output.find("FIND ", at)) != std::string::npos) {
        const size_t end = output.find('\n', at);
        if (end == std::string::npos) break;
        if (output.compare(at, 9, "FIND END ") != 0) out += output.substr(at, end + 1 - at);
        at = end + 1;
    }
    return out;
}

TEST_F(CdExtension, DamagedDirectoryRecordsArePassedOverAndFuzzedDiscsNeverHang) {
    const std::string tree = Path("tree");
    std::filesystem::create_directories(tree + "/DIR1");
    PutProgram(tree);
    const std::vector<uint8_t> good = Noise(5000, 3);
    Put(tree + "/BAD.TXT", Noise(10, 4));
    Put(tree + "/GOOD.TXT", good);
    Put(tree + "/DIR1/INNER.TXT", good);
    ASSERT_TRUE(MakeIso(Path("clean.iso"), tree, "DAMAGED"));
    std::vector<uint8_t> iso = ReadWholeFile(Path("clean.iso").c_str());
    ASSERT_GT(iso.size(), 20u * 2048);
    const uint32_t root = Le32(&iso[16 * 2048 + 156 + 2]);

    // BAD.TXT's name runs past its record.
    const size_t bad = FindRecord(iso, root, "BAD.TXT;1");
    ASSERT_NE(bad, 0u);
    iso[bad + 32] = 250;
    // DIR1's sector ends in a record that runs past the sector, and a short
    // one before it.
    const size_t dir1 = FindRecord(iso, root, "DIR1");
    ASSERT_NE(dir1, 0u);
    const uint32_t dir1Lba = Le32(&iso[dir1 + 2]);
    size_t end = size_t(dir1Lba) * 2048;
    while (iso[end] != 0) end += iso[end];
    const size_t tail = size_t(dir1Lba) * 2048 + 2048 - 40;
    ASSERT_LT(end + 40, tail);
    iso[end] = 20;    // too short for a record
    iso[tail] = 200;  // 160 bytes past the sector's end
    iso[tail + 32] = 5;
    std::memcpy(&iso[tail + 33], "EVIL.", 5);
    Put(Path("damaged.iso"), iso);
    Boot(Path("damaged.iso"));

    EXPECT_TRUE(ScreenAfter("dir d:", "GOOD     TXT")) << m_.Screen();
    EXPECT_FALSE(Contains(m_.Screen(), "BAD      TXT")) << m_.Screen();
    EXPECT_TRUE(Contains(Run("d:\\cdtest r d:\\good.txt", "END"), "CRC " + Hex8(Crc(good))));
    EXPECT_TRUE(Contains(Run("d:\\cdtest r d:\\bad.txt", "OPEN"), "OPEN 0002\n"));
    EXPECT_TRUE(Contains(Run("d:\\cdtest r d:\\dir1\\inner.txt", "END"), "CRC " + Hex8(Crc(good))));
    EXPECT_TRUE(Contains(Run("d:\\cdtest r d:\\dir1\\evil", "OPEN"), "OPEN 0002\n"));

    // Random bytes over the root directory: DOS always comes back to its
    // prompt, whatever the records say, and lists what the extension's rules
    // make of the records (CDTEST runs from C:, its own record may be hit).
    ASSERT_TRUE(ScreenAfter("copy d:\\cdtest.com c:\\\necho copied", "\ncopied")) << m_.Screen();
    const std::vector<uint8_t> clean = ReadWholeFile(Path("clean.iso").c_str());
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        std::vector<uint8_t> fuzzed = clean;
        std::mt19937 rng(seed);
        for (int i = 0; i < 64; ++i) fuzzed[size_t(root) * 2048 + rng() % 2048] = uint8_t(rng());
        const std::string name = Path("fuzz" + std::to_string(seed) + ".iso");
        Put(name, fuzzed);
        m_.core().EjectCdRom();
        m_.Run(10);
        ASSERT_TRUE(m_.core().InsertCdRom(name.c_str(), nullptr));
        m_.Run(30);
        const std::string mark = "fuzz" + std::to_string(seed);
        EXPECT_TRUE(ScreenAfter("cls\ndir d:\necho " + mark, "\n" + mark)) << m_.Screen();
        // What DOS lists is what the extension's rules say of these records.
        const std::string listed = Run("c:\\cdtest l d:\\*.*", "FIND END");
        EXPECT_EQ(Finds(listed), ModelFinds(fuzzed)) << listed << m_.Screen();
    }
}

void Put32Both(std::vector<uint8_t>& iso, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        iso[at + i] = uint8_t(v >> (8 * i));
        iso[at + 7 - i] = uint8_t(v >> (8 * i));
    }
}

// Records that point past the volume's end are never read through: a file
// there is refused at open (access denied), a folder there lists nothing, and
// a multi-extent file is one file. A read that fails (an image cut short of
// the size its volume claims) stops TYPE and COPY with an error and reaches
// INT 21h AH=3Fh as CF set.
TEST_F(CdExtension, RecordsPastTheDiscsEndAndFailedReadsStopWithAnError) {
    const std::string tree = Path("tree");
    std::filesystem::create_directories(tree + "/FARDIR");
    PutProgram(tree);
    const std::vector<uint8_t> good = Noise(3000, 5), part1 = Noise(4096, 6), part2 = Noise(3000, 7);
    Put(tree + "/FAR.TXT", Noise(100, 8));
    Put(tree + "/TAIL.TXT", Noise(5000, 9));
    Put(tree + "/GOOD.TXT", good);
    Put(tree + "/MULTA.BIN", part1);
    Put(tree + "/MULTB.BIN", part2);
    Put(tree + "/SPLITA.BIN", part1);
    Put(tree + "/SPLITB.BIN", part2);
    Put(tree + "/FARDIR/INNER.TXT", good);
    Put(tree + "/ZLAST.TXT", Noise(100, 10));
    ASSERT_TRUE(MakeIso(Path("clean.iso"), tree, "FAR"));
    std::vector<uint8_t> iso = ReadWholeFile(Path("clean.iso").c_str());
    ASSERT_GT(iso.size(), 20u * 2048);
    const uint32_t root = Le32(&iso[16 * 2048 + 156 + 2]);
    const uint32_t volume = Le32(&iso[16 * 2048 + 80]);
    const auto record = [&](const char* id) {
        const size_t at = FindRecord(iso, root, id);
        EXPECT_NE(at, 0u) << id;
        return at;
    };
    Put32Both(iso, record("FAR.TXT;1") + 2, 0xFFFFFF00u);
    Put32Both(iso, record("TAIL.TXT;1") + 2, volume - 1);  // starts inside, runs past the end
    Put32Both(iso, record("FARDIR") + 2, volume + 100);
    // MULTA.BIN's data runs on into MULTB.BIN's: one file in two sections.
    const size_t multa = record("MULTA.BIN;1"), multb = record("MULTB.BIN;1");
    ASSERT_EQ(Le32(&iso[multb + 2]), Le32(&iso[multa + 2]) + 2) << "genisoimage laid the files out differently";
    iso[multa + 25] |= 0x80;
    iso[multb + 37] = 'A';
    // SPLITA.BIN's second section is elsewhere on the disc.
    const size_t splita = record("SPLITA.BIN;1"), splitb = record("SPLITB.BIN;1");
    iso[splita + 25] |= 0x80;
    iso[splitb + 38] = 'A';
    Put32Both(iso, splitb + 2, Le32(&iso[record("GOOD.TXT;1") + 2]));
    Put(Path("far.iso"), iso);
    Boot(Path("far.iso"));

    EXPECT_TRUE(ScreenAfter("dir d:", "bytes free")) << m_.Screen();
    const std::string listing = m_.Screen();
    EXPECT_TRUE(Contains(listing, "GOOD     TXT")) << listing;
    EXPECT_TRUE(Contains(listing, "FARDIR")) << listing;
    EXPECT_TRUE(Contains(listing, "MULTA    BIN         7,096")) << listing;
    EXPECT_TRUE(Contains(listing, "SPLITA   BIN         7,096")) << listing;
    EXPECT_FALSE(Contains(listing, "MULTB")) << listing;
    EXPECT_FALSE(Contains(listing, "SPLITB")) << listing;

    std::vector<uint8_t> joined = part1;
    joined.insert(joined.end(), part2.begin(), part2.end());
    EXPECT_TRUE(Contains(Run("d:\\cdtest r d:\\multa.bin", "END"), "SIZE 00001BB8 CRC " + Hex8(Crc(joined))));
    EXPECT_TRUE(Contains(Run("d:\\cdtest r d:\\good.txt", "END"), "CRC " + Hex8(Crc(good))));
    for (const char* refused : {"d:\\far.txt", "d:\\tail.txt", "d:\\splita.bin"}) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(Contains(Run(std::string("d:\\cdtest r ") + refused, "OPEN"), "OPEN 0005\n"));
    }
    const std::string far = Run("d:\\cdtest l d:\\fardir\\*.*", "FIND END");
    EXPECT_EQ(far.find("FIND "), far.find("FIND END")) << far;  // no entry before the end
    EXPECT_EQ(ModelFinds(iso, {"FARDIR"}), "");
    const std::string listed = Run("d:\\cdtest l d:\\*.*", "FIND END");
    EXPECT_TRUE(Contains(listed, "FIND MULTA.BIN 01 00001BB8\n")) << listed;
    EXPECT_EQ(Finds(listed), ModelFinds(iso));
    // TYPE says it cannot open the file, and no byte of it shows.
    EXPECT_TRUE(ScreenAfter("cls\ntype d:\\far.txt\necho typed", "\ntyped")) << m_.Screen();
    EXPECT_TRUE(Contains(m_.Screen(), "'d:\\far.txt'\n\nC:\\>echo typed")) << m_.Screen();

    // The same disc cut short in GOOD.TXT's data: the volume still claims
    // the sectors, the drive cannot read them.
    const uint32_t goodLba = Le32(&iso[record("GOOD.TXT;1") + 2]);
    std::vector<uint8_t> cut = ReadWholeFile(Path("clean.iso").c_str());
    ASSERT_GT(cut.size(), size_t(goodLba + 1) * 2048);
    cut.resize(size_t(goodLba + 1) * 2048);
    Put(Path("cut.iso"), cut);
    m_.core().EjectCdRom();
    m_.Run(10);
    ASSERT_TRUE(m_.core().InsertCdRom(Path("cut.iso").c_str(), nullptr));
    m_.Run(30);
    // GOOD.TXT's second sector and ZLAST.TXT's only one are past the cut.
    for (const char* unreadable : {"d:\\good.txt", "d:\\zlast.txt"}) {
        SCOPED_TRACE(unreadable);
        const std::string read = Run(std::string("d:\\cdtest r ") + unreadable, "READ");
        EXPECT_TRUE(Contains(read, "READ 001B\n")) << read;  // sector not found
    }
    EXPECT_TRUE(ScreenAfter("cls\ntype d:\\good.txt\necho typed", "\ntyped")) << m_.Screen();
    EXPECT_TRUE(ScreenAfter("cls\ncopy d:\\good.txt c:\\good.txt\necho copied", "\ncopied")) << m_.Screen();
    EXPECT_FALSE(Contains(m_.Screen(), "1 file(s) copied")) << m_.Screen();
}

// A root directory that claims 4 GiB on a 6 MB disc: DIR reads no more of
// it than a directory can sanely hold, and Ctrl+C or Ctrl+Break stop the
// search at once, on the slowest drive.
TEST_F(CdExtension, HugeDirectoryIsBoundedAndItsSearchStopsOnCtrlCOrBreak) {
    const std::string tree = Path("tree");
    std::filesystem::create_directories(tree);
    Put(tree + "/FIRST.TXT", Noise(10, 1));
    Put(tree + "/ZERO.BIN", std::vector<uint8_t>(6u << 20, 0));
    ASSERT_TRUE(MakeIso(Path("clean.iso"), tree, "HUGE"));
    std::vector<uint8_t> iso = ReadWholeFile(Path("clean.iso").c_str());
    const uint32_t root = Le32(&iso[16 * 2048 + 156 + 2]);
    Put32Both(iso, 16 * 2048 + 156 + 10, 0xFFFFF800u);
    Put32Both(iso, size_t(root) * 2048 + 10, 0xFFFFF800u);  // its "." record
    Put(Path("huge.iso"), iso);
    Boot(Path("huge.iso"), 0);

    Type(m_, "dir d:\n");
    const int listed = m_.RunUntil([&] { return Contains(m_.Screen(), "bytes free"); }, kCommandFrames);
    EXPECT_GT(listed, 0) << m_.Screen();
    EXPECT_TRUE(Contains(m_.Screen(), "FIRST    TXT")) << m_.Screen();
    RecordProperty("huge_dir_frames", listed);

    const auto promptBack = [&] {
        std::string screen = m_.Screen();
        while (!screen.empty() && screen.back() == '\n') screen.pop_back();
        return screen.size() >= 5 && screen.compare(screen.size() - 5, 5, "\nC:\\>") == 0;
    };
    const struct {
        const char* name;
        int key;
    } stops[] = {{"Ctrl+C", 0x2E}, {"Ctrl+Break", 0xC5}};
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        Type(m_, "cls\n");
        m_.Run(10);
        Type(m_, "dir d:\n");
        m_.Run(30);
        ASSERT_FALSE(promptBack()) << m_.Screen();
        m_.core().OnPcKey(0x1D, true);
        m_.Run(1);
        m_.TypeKey(stop.key);
        m_.core().OnPcKey(0x1D, false);
        const int stopped = m_.RunUntil(promptBack, listed);
        EXPECT_GT(stopped, 0) << m_.Screen();
        EXPECT_LT(stopped, 120) << m_.Screen();
    }
}

// AX=150Fh copies a path's directory record as the disc has it; the root's
// comes from the volume descriptor; a path that is not there says why.
TEST_F(CdExtension, GetDirectoryEntryCopiesTheDiscsRecord) {
    const std::string iso_path = Path("test.iso");
    ASSERT_TRUE(MakeIso(iso_path, MakeTree("tree"), "KRVTEST"));
    const std::vector<uint8_t> iso = ReadWholeFile(iso_path.c_str());
    ASSERT_GT(iso.size(), 17u * 2048);
    const uint32_t root = Le32(&iso[16 * 2048 + 156 + 2]);
    const size_t dir1 = FindRecord(iso, root, "DIR1");
    ASSERT_NE(dir1, 0u);
    const size_t dir2 = FindRecord(iso, Le32(&iso[dir1 + 2]), "DIR2");
    ASSERT_NE(dir2, 0u);
    // What the program prints of a record: its length, extent, size, flags
    // and name.
    const auto shown = [&](size_t at) {
        char head[64];
        std::snprintf(head, sizeof head, "ENTRY 0001 %02X %08X %08X %02X ", iso[at], Le32(&iso[at + 2]),
                      Le32(&iso[at + 10]), iso[at + 25]);
        return head + std::string(reinterpret_cast<const char*>(&iso[at + 33]), iso[at + 32]) + "\n";
    };
    Boot(iso_path);
    const struct {
        const char* path;
        std::string expected;
    } cases[] = {
        {"\\big.bin", shown(FindRecord(iso, root, "BIG.BIN;1"))},
        {"d:\\dir1\\dir2\\nested.txt", shown(FindRecord(iso, Le32(&iso[dir2 + 2]), "NESTED.TXT;1"))},
        {"\\DIR1", shown(dir1)},
        {"\\", shown(16 * 2048 + 156)},
        {"\\missing.txt", "ENTRY 0002\n"},
        {"\\nofolder\\big.bin", "ENTRY 0003\n"},
        {"\\toolongname.txt", "ENTRY 0003\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string out = Run(std::string("d:\\cdtest e ") + c.path, "ENTRY");
        const size_t at = out.find("ENTRY");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(at), c.expected);
    }
}

}  // namespace
