// Folder disks: the host's FAT tools play the guest on a dump of the disk,
// the changed sectors go in through the disk's sector interface, and the
// session's end must leave exactly those changes in the folder.
#include "drive/folder_disk.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "disk_test_util.h"
#include "common/small_tmpfs.h"
#include "drive/dos_short_names.h"
#include "drive/hard_disk_image.h"
#include "base/host_files.h"

namespace {

using disk_test::Folder;
using disk_test::Shell;

// The first sector at which two dumps differ; -1 when they are the same.
// (Whole dumps are never printed: they are megabytes.)
long FirstDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return -2;
    for (size_t s = 0; s * 512 < a.size(); ++s)
        if (std::memcmp(&a[s * 512], &b[s * 512], 512) != 0) return static_cast<long>(s);
    return -1;
}

// Bytes up to the end of the root directory of a dumped disk.
size_t MetadataEnd(const std::string& disk) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(disk.data()) + 63 * 512;
    const size_t fat = b[22] | (b[23] << 8);
    const size_t root = (b[17] | (b[18] << 8)) * 32 / 512;
    return (64 + 2 * fat + root) * 512;
}

class FolderDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        disk_test::PinTimeZone();
        disk_test::RequireTool("mcopy");
        f_.Put("game/README.TXT", "read me\r\n", 803223931);
        f_.Put("game/DEL.TXT", "delete me", 803223931);
        f_.Put("game/DATA/OLD.DAT", disk_test::Pattern(3000, 7), 803223931);
        f_.Put("game/DATA/KEEP.DAT", disk_test::Pattern(40000, 8), 803223931);
        f_.Put("game/Long Name File.txt", "long", 803223931);
        f_.MakeDir("saves");
        f_.MakeDir("unpack");
    }

    std::unique_ptr<FolderDisk> Open() {
        std::string error;
        std::unique_ptr<FolderDisk> d(
            FolderDisk::OpenGameDisk(f_.Path("game"), f_.Path("saves"), f_.Path("unpack"), error));
        EXPECT_TRUE(d) << error;
        return d;
    }

    // The disk of the next launch from the same folder and save folder, as
    // the program builds it (whether it goes on from the last session's
    // journal is the caller's to check).
    bool BuildNextLaunch(FolderDisk& disk, const std::string& save) {
        std::unique_ptr<FatImage> image(new FatImage());
        if (!image->BuildFromFolder(f_.Path("game"))) return false;
        image->SetVolumeLabel("game");
        image->FinishTree();
        std::vector<WriteBackTarget> targets(1);
        targets[0].folder = f_.Path("game");
        return disk.Build(image.release(), targets, save, 64ull << 20, f_.Path("game"));
    }
    std::string Dump(FolderDisk& d, const std::string& name) {
        std::string bytes(static_cast<size_t>(d.SectorCount()) * 512, '\0');
        for (uint32_t s = 0; s < d.SectorCount(); s += 256) {
            const uint32_t n = std::min<uint32_t>(256, d.SectorCount() - s);
            EXPECT_TRUE(d.ReadSectors(s, reinterpret_cast<uint8_t*>(&bytes[s * 512ull]), n));
        }
        std::ofstream(f_.Path(name), std::ios::binary | std::ios::trunc) << bytes;
        return bytes;
    }

    // The changed sectors of the dump go to the disk, as the guest's writes.
    uint32_t Feed(FolderDisk& d, const std::string& before, const std::string& name) {
        const std::string after = f_.Get(name);
        EXPECT_EQ(after.size(), before.size());
        uint32_t written = 0;
        for (size_t s = 0; s * 512 < after.size(); ++s) {
            if (std::memcmp(&after[s * 512], &before[s * 512], 512) == 0) continue;
            EXPECT_TRUE(d.WriteSector(static_cast<uint32_t>(s), reinterpret_cast<const uint8_t*>(&after[s * 512])));
            ++written;
        }
        EXPECT_TRUE(d.Flush());
        return written;
    }

    void Mtools(const std::string& tool, const std::string& image, const std::string& args) {
        std::string out;
        ASSERT_EQ(
            Shell("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 " + tool + " -i " + f_.Path(image) + "@@32256 " + args, &out),
            0)
            << tool << " " << args << "\n"
            << out;
    }

    // Renames a directory entry in the dump (raw 11 bytes).
    void PatchName(const std::string& image, const char* from11, const char* to11) {
        std::string bytes = f_.Get(image);
        const size_t at = bytes.find(std::string(from11, 11));
        ASSERT_NE(at, std::string::npos) << from11;
        std::memcpy(&bytes[at], to11, 11);
        std::ofstream(f_.Path(image), std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string SaveFolder() const {
        std::vector<std::string> folders, files;
        ListDirectory(f_.Path("saves"), folders, files);
        return folders.empty() ? std::string() : f_.Path("saves/" + folders[0]);
    }

    Folder f_;
};

TEST_F(FolderDiskTest, GuestChangesGoBackIntoTheFolder) {
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string before = Dump(*d, "disk.img");
    f_.Put("new.txt", "brand new file", 1000000000);
    Mtools("mcopy -m", "disk.img", f_.Path("new.txt") + " ::/DATA/NEW.TXT");
    Mtools("mdel", "disk.img", "::/DEL.TXT");
    Mtools("mren", "disk.img", "::/README.TXT ::/READ2.TXT");
    Mtools("mmd", "disk.img", "::/NEWDIR");
    Mtools("mcopy", "disk.img", f_.Path("new.txt") + " ::/NEWDIR/INNER.TXT");
    Mtools("mattrib +r", "disk.img", "::/DATA/KEEP.DAT");
    f_.Put("old.dat", "rewritten", 1000000000);
    Mtools("mcopy -o -m", "disk.img", f_.Path("old.dat") + " ::/DATA/OLD.DAT");
    ASSERT_GT(Feed(*d, before, "disk.img"), 0u);
    const std::string save = SaveFolder();
    EXPECT_TRUE(PathExists(save + "/Disk/Changes"));

    WriteBackReport report;
    ASSERT_TRUE(d->EndSession(1, 5, report)) << (report.messages.empty() ? "" : report.messages.back());
    EXPECT_EQ(report.errors, 0);
    EXPECT_EQ(report.writtenBack, 1);
    EXPECT_EQ(report.filesWritten, 4u);  // NEW.TXT, READ2.TXT, INNER.TXT, OLD.DAT
    EXPECT_EQ(report.filesDeleted, 2u);  // DEL.TXT, README.TXT
    EXPECT_EQ(report.foldersChanged, 1u);
    EXPECT_EQ(report.foldersDeleted, 0u);  // NEWDIR was made, not removed
    EXPECT_EQ(f_.Get("game/DATA/NEW.TXT"), "brand new file");
    EXPECT_EQ(f_.Get("game/READ2.TXT"), "read me\r\n");
    EXPECT_EQ(f_.Get("game/NEWDIR/INNER.TXT"), "brand new file");
    EXPECT_EQ(f_.Get("game/DATA/OLD.DAT"), "rewritten");
    EXPECT_EQ(f_.Get("game/DATA/KEEP.DAT"), disk_test::Pattern(40000, 8));
    EXPECT_EQ(f_.Get("game/Long Name File.txt"), "long");
    EXPECT_FALSE(f_.Exists("game/DEL.TXT"));
    EXPECT_FALSE(f_.Exists("game/README.TXT"));
    uint64_t size = 0;
    int64_t mtime = 0;
    ASSERT_TRUE(GetFileInfo(f_.Path("game/DATA/OLD.DAT"), size, mtime));
    EXPECT_EQ(mtime, 1000000000);
    EXPECT_FALSE(PathExists(save + "/Disk/Changes"));
    EXPECT_FALSE(PathExists(save + "/Disk/Session"));
    EXPECT_FALSE(PathExists(save + "/Disk/Lock"));
    const std::string layout = f_.Get(save.substr(f_.dir.size() + 1) + "/Disk/Layout");
    ASSERT_GE(layout.size(), 36u);
    EXPECT_EQ(layout.substr(0, 4), "KRVL");
    EXPECT_EQ(layout[4], 2);
    // No temporary file is left anywhere in the folder.
    std::string out;
    Shell("find " + f_.Path("game") + " -name '*.tmp'", &out);
    EXPECT_EQ(out, "");

    // The next session shows the written-back folder on the kept layout.
    auto again = Open();
    ASSERT_TRUE(again);
    // The same layout: partition table, FATs and root as the guest left
    // them, and every file's bytes.
    const std::string next = Dump(*again, "next.img");
    const std::string left = f_.Get("disk.img");
    EXPECT_EQ(FirstDifference(next.substr(0, MetadataEnd(left)), left.substr(0, MetadataEnd(left))), -1);
    Mtools("mcopy -n", "next.img", "::/NEWDIR/INNER.TXT " + f_.Path("inner.out"));
    EXPECT_EQ(f_.Get("inner.out"), "brand new file");
}

// Files the guest wrote in several pieces (into the gaps deleted files
// left, around the files between them) and files of one cluster, of none,
// and of a piece that ends inside a cluster all come back byte for byte.
// A folder the guest removes with its files is gone from the host, and the
// report counts it among the removed folders as well as the changed ones.
TEST_F(FolderDiskTest, ARemovedFolderIsCountedAsDeleted) {
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string before = Dump(*d, "disk.img");
    Mtools("mdeltree", "disk.img", "::/DATA");
    Mtools("mmd", "disk.img", "::/MADE");
    ASSERT_GT(Feed(*d, before, "disk.img"), 0u);
    WriteBackReport report;
    ASSERT_TRUE(d->EndSession(1, 5, report)) << (report.messages.empty() ? "" : report.messages.back());
    EXPECT_EQ(report.errors, 0);
    EXPECT_EQ(report.filesDeleted, 2u);  // OLD.DAT, KEEP.DAT
    EXPECT_EQ(report.foldersChanged, 2u);
    EXPECT_EQ(report.foldersDeleted, 1u);
    EXPECT_FALSE(PathExists(f_.Path("game/DATA")));
    EXPECT_TRUE(PathExists(f_.Path("game/MADE")));
}

TEST_F(FolderDiskTest, FilesInPiecesComeBackWhole) {
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string before = Dump(*d, "disk.img");
    const std::string pieces = disk_test::Pattern(300000, 3);
    const struct {
        const char* name;
        std::string data;
    } files[] = {{"GAP1.DAT", disk_test::Pattern(5000, 1)}, {"STAY1.DAT", disk_test::Pattern(7000, 2)},
                 {"GAP2.DAT", disk_test::Pattern(9000, 4)}, {"STAY2.DAT", disk_test::Pattern(3000, 5)},
                 {"ONE.DAT", disk_test::Pattern(100, 6)},   {"EMPTY.DAT", std::string()}};
    for (const auto& f : files) {
        f_.Put(f.name, f.data, 1000000000);
        Mtools("mcopy -m", "disk.img", f_.Path(f.name) + " ::/" + f.name);
    }
    Mtools("mdel", "disk.img", "::/GAP1.DAT ::/GAP2.DAT");
    f_.Put("pieces.dat", pieces, 1000000000);
    Mtools("mcopy -m", "disk.img", f_.Path("pieces.dat") + " ::/PIECES.DAT");
    std::string chain;
    Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i " + f_.Path("disk.img") + "@@32256 ::/PIECES.DAT", &chain);
    ASSERT_GE(std::count(chain.begin(), chain.end(), '<'), 3) << "not in pieces: " << chain;
    ASSERT_GT(Feed(*d, before, "disk.img"), 0u);
    WriteBackReport report;
    ASSERT_TRUE(d->EndSession(1, 5, report)) << (report.messages.empty() ? "" : report.messages.back());
    EXPECT_EQ(report.errors, 0);
    EXPECT_TRUE(f_.Get("game/PIECES.DAT") == pieces);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        if (std::string(f.name).rfind("GAP", 0) == 0)
            EXPECT_FALSE(f_.Exists(std::string("game/") + f.name));
        else
            EXPECT_TRUE(f_.Get(std::string("game/") + f.name) == f.data);
    }
}

TEST_F(FolderDiskTest, AnOverlayRecordsDeletionsAndLeavesTheFolderAlone) {
    // A folder that can't be written gets its changes in an overlay; the
    // overlay is built here directly (the tests run as root, so a read-only
    // folder can't be made).
    const std::string overlay = f_.Path("overlay");
    std::unique_ptr<FatImage> image(new FatImage());
    ASSERT_TRUE(image->BuildFromFolder(f_.Path("game")));
    std::vector<WriteBackTarget> targets(1);
    targets[0].folder = overlay;
    targets[0].recordsDeletions = 1;
    FolderDisk d;
    ASSERT_TRUE(d.Build(image.release(), targets, f_.Path("saves/ovl"), 64ull << 20, f_.Path("game")));
    const std::string before = Dump(d, "disk.img");
    Mtools("mdel", "disk.img", "::/DEL.TXT ::/DATA/OLD.DAT");
    f_.Put("new.txt", "saved game");
    Mtools("mcopy", "disk.img", f_.Path("new.txt") + " ::/SAVE.DAT");
    Feed(d, before, "disk.img");
    WriteBackReport report;
    ASSERT_TRUE(d.EndSession(1, 3, report));
    EXPECT_EQ(f_.Get("overlay/SAVE.DAT"), "saved game");
    EXPECT_EQ(f_.Get("overlay/.deleted"), "DEL.TXT\nDATA/OLD.DAT\n");
    EXPECT_TRUE(f_.Exists("game/DEL.TXT"));
    EXPECT_TRUE(f_.Exists("game/DATA/OLD.DAT"));
    EXPECT_FALSE(f_.Exists("game/SAVE.DAT"));

    // Merged back over the folder, the overlay hides what was deleted.
    FatImage merged;
    ASSERT_TRUE(merged.BuildFromFolder(f_.Path("game")));
    ASSERT_TRUE(merged.AddHostFolder(overlay, false, 0));
    uint32_t folder = 0;
    std::string leaf;
    EXPECT_EQ(merged.FindChild(0, "DEL.TXT"), -1);
    EXPECT_GE(merged.FindChild(0, "SAVE.DAT"), 0);
    ASSERT_TRUE(merged.FindPath("DATA/OLD.DAT", folder, leaf));
    EXPECT_EQ(merged.FindChild(folder, leaf), -1);
}

TEST_F(FolderDiskTest, AZipDiskKeepsItsChangesInTheSavesOverlay) {
    std::string out;
    ASSERT_EQ(Shell("cd " + f_.Path("game") +
                        " && python3 -c \"import zipfile,os\n"
                        "z=zipfile.ZipFile('../Game.zip','w')\n"
                        "[z.write(os.path.join(r,n)) for r,d,fs in os.walk('.') for n in fs]\"",
                    &out),
              0)
        << out;
    const std::string zip = f_.Path("Game.zip");
    const std::string zipBytes = f_.Get("Game.zip");
    std::string error;
    std::unique_ptr<FolderDisk> d(FolderDisk::OpenGameDisk(zip, f_.Path("saves"), f_.Path("unpack"), error));
    ASSERT_TRUE(d) << error;
    ASSERT_EQ(d->targets.size(), 1u);
    EXPECT_EQ(d->targets[0].recordsDeletions, 1);
    const std::string unpacked = d->tempFolder;
    EXPECT_TRUE(IsDirectory(unpacked));
    const std::string before = Dump(*d, "disk.img");
    f_.Put("x.txt", "saved");
    Mtools("mcopy", "disk.img", f_.Path("x.txt") + " ::/SAVE1.DAT");
    Mtools("mdel", "disk.img", "::/DEL.TXT");
    Feed(*d, before, "disk.img");
    const std::string save = d->saveFolder;
    WriteBackReport report;
    ASSERT_TRUE(d->EndSession(1, 2, report));
    d.reset();
    EXPECT_FALSE(PathExists(unpacked));
    EXPECT_EQ(f_.Get("Game.zip"), zipBytes);
    EXPECT_EQ(f_.Get(save.substr(f_.dir.size() + 1) + "/Saves/SAVE1.DAT"), "saved");
    EXPECT_EQ(f_.Get(save.substr(f_.dir.size() + 1) + "/Saves/.deleted"), "DEL.TXT\n");
    // The next session shows the ZIP with the overlay laid over it.
    d.reset(FolderDisk::OpenGameDisk(zip, f_.Path("saves"), f_.Path("unpack"), error));
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->image->FindChild(0, "DEL.TXT"), -1);
    EXPECT_GE(d->image->FindChild(0, "SAVE1.DAT"), 0);
    EXPECT_GE(d->image->FindChild(0, "README.TXT"), 0);
}

TEST_F(FolderDiskTest, ADivergedSessionGoesToConflicts) {
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string before = Dump(*d, "disk.img");
    f_.Put("x.txt", "diverged");
    Mtools("mcopy -o", "disk.img", f_.Path("x.txt") + " ::/DATA/OLD.DAT");
    Mtools("mdel", "disk.img", "::/DEL.TXT");
    Feed(*d, before, "disk.img");
    d->stateDiverged = 1;
    const std::string save = SaveFolder();
    WriteBackReport report;
    ASSERT_TRUE(d->EndSession(1, 2, report));
    EXPECT_EQ(report.conflictFiles, 1u);
    EXPECT_EQ(f_.Get(save.substr(f_.dir.size() + 1) + "/Conflicts/DATA/OLD.DAT"), "diverged");
    EXPECT_EQ(f_.Get("game/DATA/OLD.DAT"), disk_test::Pattern(3000, 7));
    EXPECT_TRUE(f_.Exists("game/DEL.TXT"));
}

TEST_F(FolderDiskTest, OneFileThatCantBeWrittenChangesNothingAndKeepsTheJournal) {
    // A link in the folder that leads outside: the tree leaves it out, and
    // a guest folder of the same name must not be written through it.
    f_.MakeDir("outside");
    std::filesystem::create_directory_symlink(f_.Path("outside"), f_.Path("game/ESCAPE"));
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string before = Dump(*d, "disk.img");
    f_.Put("x.txt", "changed");
    Mtools("mcopy -o", "disk.img", f_.Path("x.txt") + " ::/DATA/OLD.DAT");
    Mtools("mmd", "disk.img", "::/ESCAPE");
    Mtools("mcopy", "disk.img", f_.Path("x.txt") + " ::/ESCAPE/EVIL.TXT");
    Feed(*d, before, "disk.img");
    const std::string save = SaveFolder();
    WriteBackReport report;
    EXPECT_FALSE(d->EndSession(1, 3, report));
    EXPECT_GE(report.errors, 1);
    EXPECT_EQ(report.kept, 1);
    EXPECT_TRUE(f_.Get("outside/EVIL.TXT").empty());
    EXPECT_FALSE(f_.Exists("outside/EVIL.TXT"));
    EXPECT_EQ(f_.Get("game/DATA/OLD.DAT"), disk_test::Pattern(3000, 7));
    EXPECT_TRUE(PathExists(save + "/Disk/Changes"));
    EXPECT_TRUE(PathExists(save + "/Disk/Session"));
}

// Many files in several folders are written back side by side: each comes
// back whole with its own time and no temporary file stays. On a host file
// system with no room left, each file that could not be written is named
// where the volume's order of files puts it among the other messages (here
// a name the host can't hold, between two folders' files), and no target
// is replaced.
TEST_F(FolderDiskTest, FilesWrittenBackSideBySideComeBackWholeOrAreNamedInTheirOrder) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "no room on the host" : "room on the host");
        const std::string game = full ? "fullgame" : "widegame";
        std::unique_ptr<SmallTmpfs> fs;
        if (full) {
            fs.reset(new SmallTmpfs(f_.Path(game), 4 << 20));
            ASSERT_TRUE(fs->Mounted());
        }
        for (const char* folder : {"A", "B", "C"}) f_.Put(game + "/" + folder + "/KEEP.TXT", "kept", 803223931);
        std::string error;
        std::unique_ptr<FolderDisk> d(
            FolderDisk::OpenGameDisk(f_.Path(game), f_.Path("saves" + game), f_.Path("unpack"), error));
        ASSERT_TRUE(d) << error;
        const std::string image = game + ".img";
        const std::string before = Dump(*d, image);
        struct Written {
            std::string host;  // below the game folder
            std::string bytes;
            time_t mtime;
        };
        std::vector<Written> files;  // in the order the guest made them
        for (const char folder : {'A', 'B', 'C'}) {
            for (int i = 0; i < 6; ++i) {
                const std::string name = "F" + std::to_string(i) + ".DAT";
                // One file too large to be held in memory goes to the host as it is read.
                const size_t length = folder == 'B' && i == 4 ? (4u << 20) + 4099 : 3000 + 517 * i;
                const std::string bytes = disk_test::Pattern(length, uint32_t(i + 8 * (folder - 'A')));
                const time_t mtime = 1000000000 + 7200 * i + 86400 * (folder - 'A');
                f_.Put("x.dat", bytes, mtime);
                Mtools("mcopy -m", image, f_.Path("x.dat") + " ::/" + folder + "/" + name);
                files.push_back({std::string(1, folder) + "/" + name, bytes, mtime});
                if (folder == 'B' && i == 2) {
                    f_.Put("x.dat", "lower case", 1000000000);
                    Mtools("mcopy -m", image, f_.Path("x.dat") + " ::/B/LOWER.DAT");
                    PatchName(image, "LOWER   DAT", "lower   dat");
                    files.push_back({"B/%6C%6F%77%65%72.%64%61%74", "lower case", 1000000000});
                }
            }
        }
        Feed(*d, before, image);
        if (full) fs->Fill();
        WriteBackReport report;
        const bool ok = d->EndSession(1, 1, report);
        std::string out;
        Shell("find " + f_.Path(game) + " -name '*.tmp'", &out);
        EXPECT_EQ(out, "");
        for (const char* folder : {"A", "B", "C"}) EXPECT_EQ(f_.Get(game + "/" + folder + "/KEEP.TXT"), "kept");
        if (!full) {
            ASSERT_TRUE(ok) << (report.messages.empty() ? "" : report.messages.back());
            EXPECT_EQ(report.filesWritten, files.size());
            for (const Written& w : files) {
                EXPECT_EQ(f_.Get(game + "/" + w.host), w.bytes) << w.host;
                uint64_t size = 0;
                int64_t mtime = 0;
                ASSERT_TRUE(GetFileInfo(f_.Path(game + "/" + w.host), size, mtime)) << w.host;
                EXPECT_EQ(mtime, w.mtime) << w.host;
            }
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(report.kept, 1);
        EXPECT_EQ(report.errors, int(files.size()));
        ASSERT_EQ(report.messages.size(), files.size() + 1);
        size_t m = 0;
        for (const Written& w : files) {
            if (w.bytes == "lower case") {
                EXPECT_NE(report.messages[m].find("lower"), std::string::npos) << report.messages[m];
                EXPECT_EQ(report.messages[m].rfind("Unable to write ", 0), std::string::npos) << report.messages[m];
                ++m;
            }
            const std::string& message = report.messages[m++];
            const std::string tail = "/" + w.host;
            EXPECT_EQ(message.rfind("Unable to write ", 0), 0u) << message;
            EXPECT_TRUE(message.size() > tail.size() &&
                        message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
                << message << " for " << w.host;
            EXPECT_FALSE(f_.Exists(game + "/" + w.host)) << w.host;
        }
    }
}

TEST_F(FolderDiskTest, NamesTheHostCantHoldAreKeptEscapedAndComeBackNextSession) {
    // Raw directory names a guest can write that no plain host name holds:
    // a separator, a device name, lower case, a code-page byte, and a name
    // the reader never lists. None may block the session's other changes.
    const struct {
        const char* raw;
        const char* host;
    } names[] = {{"A/B     TXT", "A%2FB.TXT"},
                 {"CON     TXT", "%43ON.TXT"},
                 {"save    dat", "%73%61%76%65.%64%61%74"},
                 {"\x99GAME   DAT", "%99GAME.DAT"},
                 {"..      TXT", nullptr}};
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string before = Dump(*d, "disk.img");
    for (int i = 0; i < 5; ++i) {
        f_.Put("x.txt", "guest file " + std::to_string(i));
        Mtools("mcopy", "disk.img", f_.Path("x.txt") + " ::/EVIL" + std::to_string(i) + ".TXT");
        PatchName("disk.img", ("EVIL" + std::to_string(i) + "   TXT").c_str(), names[i].raw);
    }
    f_.Put("x.txt", "changed");
    Mtools("mcopy -o", "disk.img", f_.Path("x.txt") + " ::/DATA/OLD.DAT");
    Feed(*d, before, "disk.img");
    const std::string save = SaveFolder();
    WriteBackReport report;
    ASSERT_TRUE(d->EndSession(1, 1, report)) << (report.messages.empty() ? "" : report.messages.back());
    EXPECT_EQ(report.errors, 0);
    EXPECT_EQ(report.escapedNames, 4u);
    EXPECT_EQ(report.filesWritten, 5u);
    ASSERT_EQ(report.messages.size(), 4u);
    EXPECT_NE(report.messages[0].find("A/B.TXT"), std::string::npos) << report.messages[0];
    EXPECT_EQ(f_.Get("game/DATA/OLD.DAT"), "changed");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f_.Get(std::string("game/") + names[i].host), "guest file " + std::to_string(i));
    EXPECT_FALSE(f_.Exists("game/A"));
    EXPECT_FALSE(f_.Exists("game/CON.TXT"));
    EXPECT_FALSE(f_.Exists("EVIL4.TXT"));
    EXPECT_FALSE(f_.Exists("..      TXT"));
    EXPECT_FALSE(PathExists(save + "/Disk/Changes"));
    d.reset();

    // The next session attaches and shows every file under the guest's own
    // bytes again, on the layout the guest left.
    auto again = Open();
    ASSERT_TRUE(again);
    const std::string next = Dump(*again, "next.img");
    const std::string left = f_.Get("disk.img");
    for (int i = 0; i < 4; ++i) EXPECT_NE(next.find(std::string(names[i].raw, 11)), std::string::npos) << names[i].host;
    EXPECT_EQ(FirstDifference(next.substr(0, MetadataEnd(left)), left.substr(0, MetadataEnd(left))), -1);
}

TEST_F(FolderDiskTest, AHostEditDuringTheSessionWinsAndTheGuestsGoesToConflicts) {
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string before = Dump(*d, "disk.img");
    f_.Put("x.txt", "guest's version");
    Mtools("mcopy -o", "disk.img", f_.Path("x.txt") + " ::/DATA/OLD.DAT");
    Mtools("mcopy -o", "disk.img", f_.Path("x.txt") + " ::/DATA/KEEP.DAT");
    Mtools("mdel", "disk.img", "::/DEL.TXT");
    Feed(*d, before, "disk.img");
    // Meanwhile on the host: OLD.DAT rewritten, DEL.TXT touched (its size
    // stays); KEEP.DAT untouched.
    f_.Put("game/DATA/OLD.DAT", "host's version", 803229999);
    f_.SetTime("game/DEL.TXT", 803229999);
    const std::string save = SaveFolder();
    WriteBackReport report;
    ASSERT_TRUE(d->EndSession(1, 1, report)) << (report.messages.empty() ? "" : report.messages.back());
    EXPECT_EQ(report.errors, 0);
    EXPECT_EQ(report.conflictFiles, 1u);
    EXPECT_EQ(report.filesWritten, 1u);
    EXPECT_EQ(report.filesDeleted, 0u);
    EXPECT_EQ(f_.Get("game/DATA/OLD.DAT"), "host's version");
    EXPECT_EQ(f_.Get(save.substr(f_.dir.size() + 1) + "/Conflicts/DATA/OLD.DAT"), "guest's version");
    EXPECT_EQ(f_.Get("game/DATA/KEEP.DAT"), "guest's version");
    EXPECT_EQ(f_.Get("game/DEL.TXT"), "delete me");
    ASSERT_EQ(report.messages.size(), 2u);
    EXPECT_NE(report.messages[0].find("OLD.DAT"), std::string::npos) << report.messages[0];
    EXPECT_NE(report.messages[1].find("DEL.TXT"), std::string::npos) << report.messages[1];
}

TEST_F(FolderDiskTest, AHostFileSwappedAfterLayoutIsNeverReadThroughItsNewName) {
    // KEEP.DAT's bytes on the disk must stay the laid-out file's, whatever
    // its name leads to later: a link to a secret, or another file.
    const std::string secret = disk_test::Pattern(40000, 99);
    f_.Put("secret.bin", secret);
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "other file");
        f_.Put("game/DATA/KEEP.DAT", disk_test::Pattern(40000, 8), 803223931);
        auto d = Open();
        ASSERT_TRUE(d);
        // Made beside it first, so the new file can't reuse the old inode.
        if (link)
            std::filesystem::create_symlink(f_.Path("secret.bin"), f_.Path("game/DATA/swap"));
        else
            f_.Put("game/DATA/swap", secret, 803223931);
        std::filesystem::rename(f_.Path("game/DATA/swap"), f_.Path("game/DATA/KEEP.DAT"));
        std::string bytes(static_cast<size_t>(d->SectorCount()) * 512, '\0');
        for (uint32_t s = 0; s < d->SectorCount(); s += 256)
            d->ReadSectors(s, reinterpret_cast<uint8_t*>(&bytes[s * 512ull]),
                           std::min<uint32_t>(256, d->SectorCount() - s));
        EXPECT_EQ(bytes.find(secret.substr(0, 4096)), std::string::npos);
        WriteBackReport report;
        d->EndSession(0, 0, report);
        d.reset();
        DeleteFileUtf8(f_.Path("game/DATA/KEEP.DAT"));
    }
}

TEST_F(FolderDiskTest, TemporariesOfAKilledWriteBackAreGoneAtTheNextOpen) {
    // What a write-back killed between extracting and replacing leaves:
    // its own temporaries beside their destinations. A file of the game's
    // that merely ends in .tmp is the game's and stays.
    f_.Put("game/DATA/OLD.DAT.korvane-write-back.0123456789ab.tmp", "half");
    f_.Put("game/NEW.TXT.korvane-write-back.abcdef012345.tmp", "new, half");
    f_.Put("game/notes.0123456789ab.tmp", "the game's own");
    auto d = Open();
    ASSERT_TRUE(d);
    EXPECT_FALSE(f_.Exists("game/DATA/OLD.DAT.korvane-write-back.0123456789ab.tmp"));
    EXPECT_FALSE(f_.Exists("game/NEW.TXT.korvane-write-back.abcdef012345.tmp"));
    EXPECT_EQ(f_.Get("game/notes.0123456789ab.tmp"), "the game's own");
    std::vector<FatPathRecord> paths;
    d->image->ListPaths(0, "", "", paths);
    std::string listed;
    for (const FatPathRecord& p : paths) listed += p.hostPath + "\n";
    EXPECT_EQ(listed.find("korvane-write-back"), std::string::npos) << listed;
    EXPECT_NE(listed.find("notes.0123456789ab.tmp"), std::string::npos) << listed;
}

TEST_F(FolderDiskTest, OneFolderIsNeverTwoDisksAtOnce) {
    auto d = Open();
    ASSERT_TRUE(d);
    std::string error;
    std::unique_ptr<FolderDisk> second(
        FolderDisk::OpenGameDisk(f_.Path("game/"), f_.Path("saves"), f_.Path("unpack"), error));
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("This disk is open in another Korvane"), std::string::npos) << error;
    d.reset();
    second.reset(FolderDisk::OpenGameDisk(f_.Path("game"), f_.Path("saves"), f_.Path("unpack"), error));
    EXPECT_TRUE(second) << error;
}

// Another running copy has the folder open under one spelling of its path;
// every other spelling (a "/." or ".." one, a symbolic link) reaches the
// same lock and is refused with the owner's process id.
TEST_F(FolderDiskTest, AnotherSpellingOfAFolderOpenElsewhereIsRefusedNamingItsOwner) {
    ASSERT_EQ(symlink(f_.Path("game").c_str(), f_.Path("linked").c_str()), 0);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        std::string error;
        FolderDisk* disk = FolderDisk::OpenGameDisk(f_.Path("game"), f_.Path("saves"), f_.Path("unpack"), error);
        const char status = disk ? 'y' : 'n';
        if (write(ready[1], &status, 1) != 1) _exit(2);
        char any;
        if (read(done[0], &any, 1) < 0) _exit(3);
        _exit(0);  // the lock stays behind, as after a crash
    }
    char status = 0;
    ASSERT_EQ(read(ready[0], &status, 1), 1);
    ASSERT_EQ(status, 'y');
    for (const char* spelling : {"game/.", "game/DATA/..", "linked", "linked/"}) {
        std::string error;
        std::unique_ptr<FolderDisk> second(
            FolderDisk::OpenGameDisk(f_.Path(spelling), f_.Path("saves"), f_.Path("unpack"), error));
        EXPECT_FALSE(second) << spelling;
        EXPECT_NE(error.find("(process " + std::to_string(owner) + ")"), std::string::npos) << error;
    }
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int exit_status = 0;
    ASSERT_EQ(waitpid(owner, &exit_status, 0), owner);
    EXPECT_EQ(exit_status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    // Its owner gone, the lock is taken over through any spelling.
    std::string error;
    std::unique_ptr<FolderDisk> after(
        FolderDisk::OpenGameDisk(f_.Path("linked/."), f_.Path("saves"), f_.Path("unpack"), error));
    EXPECT_TRUE(after) << error;
}

TEST_F(FolderDiskTest, ACrashedSessionIsWrittenBackAtTheNextLaunch) {
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string before = Dump(*d, "disk.img");
    f_.Put("x.txt", "survives the crash");
    Mtools("mcopy", "disk.img", f_.Path("x.txt") + " ::/CRASH.TXT");
    Feed(*d, before, "disk.img");
    d.reset();  // no EndSession: the process died
    EXPECT_FALSE(f_.Exists("game/CRASH.TXT"));
    auto next = Open();
    ASSERT_TRUE(next);
    EXPECT_EQ(f_.Get("game/CRASH.TXT"), "survives the crash");
    EXPECT_EQ(next->report.filesWritten, 1u);
    EXPECT_FALSE(PathExists(SaveFolder() + "/Disk/Changes"));
}

TEST_F(FolderDiskTest, AnUnchangedFolderKeepsItsLayoutAResizedFileDoesNot) {
    std::string first;
    {
        auto d = Open();
        ASSERT_TRUE(d);
        first = Dump(*d, "a.img");
        WriteBackReport r;
        ASSERT_TRUE(d->EndSession(0, 0, r));
    }
    {
        auto d = Open();
        ASSERT_TRUE(d);
        EXPECT_EQ(FirstDifference(Dump(*d, "b.img"), first), -1);
    }
    f_.Put("game/DATA/OLD.DAT", disk_test::Pattern(100000, 9), 803223931);
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string third = Dump(*d, "c.img");
    EXPECT_NE(FirstDifference(third, first), -1);
    Mtools("mcopy -n", "c.img", "::/DATA/OLD.DAT " + f_.Path("old.out"));
    EXPECT_EQ(f_.Get("old.out"), disk_test::Pattern(100000, 9));
}

TEST_F(FolderDiskTest, NewJournalRecordsGoAfterEveryWholeRecord) {
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string save = SaveFolder();
    d.reset();
    // A journal whose first record names a sector past the disk's end and
    // whose tail is a partial record: the index holds one sector, the file
    // two whole records.
    std::string journal(516 * 2 + 100, '\0');
    const uint32_t far = 0xFFFFFFF0u, five = 5;
    std::memcpy(&journal[0], &far, 4);
    std::memcpy(&journal[516], &five, 4);
    std::memset(&journal[520], 0x55, 512);
    ASSERT_TRUE(WriteFileAtomic(save + "/Disk/Changes", journal.data(), journal.size()));
    // The last session's disk goes on as it was left (its layout matches).
    FolderDisk disk;
    ASSERT_TRUE(BuildNextLaunch(disk, save));
    ASSERT_EQ(disk.continuedSession, 1);
    uint8_t data[512];
    std::memset(data, 0xAA, 512);
    ASSERT_TRUE(disk.WriteSector(7, data));
    uint8_t back[512];
    ASSERT_TRUE(disk.ReadSectors(5, back, 1));
    EXPECT_EQ(back[0], 0x55);
    EXPECT_EQ(back[511], 0x55);
    ASSERT_TRUE(disk.ReadSectors(7, back, 1));
    EXPECT_EQ(back[0], 0xAA);
}

// Sectors the guest wrote read back as last written, within the session
// that wrote them and in the next one that goes on from its journal: new
// sectors, rewritten ones, ones of the last session rewritten in this one,
// and runs that mix them with sectors never written.
TEST_F(FolderDiskTest, WrittenSectorsReadBackAsLastWrittenAcrossSessions) {
    struct Step {
        int session;      // 0: the first, 1: the one that goes on from its journal
        uint32_t sector;  // first sector
        uint32_t count;   // read this many; 0: write one
        uint8_t fill;
    };
    const Step steps[] = {
        {0, 7, 0, 0x11},  {0, 7, 1, 0},     {0, 8, 0, 0x22},  {0, 7, 0, 0x33},  {0, 6, 4, 0},     {0, 40, 0, 0x44},
        {0, 40, 0, 0x45}, {0, 5, 40, 0},    {1, 6, 4, 0},     {1, 8, 0, 0x55},  {1, 9, 0, 0x66},  {1, 7, 3, 0},
        {1, 9, 0, 0x67},  {1, 40, 0, 0x77}, {1, 41, 0, 0x88}, {1, 10, 0, 0x99}, {1, 11, 0, 0xAA}, {1, 12, 0, 0xBB},
        {1, 5, 40, 0},    {1, 9, 0, 0x68},  {1, 40, 2, 0},    {1, 9, 4, 0},
    };
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string save = SaveFolder();
    std::map<uint32_t, std::vector<uint8_t>> written;
    std::vector<uint8_t> unwritten(64 * 512);
    ASSERT_TRUE(d->ReadSectors(0, unwritten.data(), 64));
    FolderDisk next;
    FolderDisk* disk = d.get();
    int session = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "session " << step.session << " sector " << step.sector);
        if (step.session != session) {
            d.reset();  // no write-back: the next launch goes on from the journal
            ASSERT_TRUE(BuildNextLaunch(next, save));
            ASSERT_EQ(next.continuedSession, 1);
            disk = &next;
            session = step.session;
        }
        if (step.count == 0) {
            std::vector<uint8_t> data(512);
            for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(step.fill + i * 7);
            ASSERT_TRUE(disk->WriteSector(step.sector, data.data()));
            written[step.sector] = data;
            continue;
        }
        std::vector<uint8_t> back(step.count * 512);
        ASSERT_TRUE(disk->ReadSectors(step.sector, back.data(), step.count));
        for (uint32_t k = 0; k < step.count; ++k) {
            const uint32_t s = step.sector + k;
            const auto w = written.find(s);
            const uint8_t* want = w != written.end() ? w->second.data() : &unwritten[s * 512];
            EXPECT_EQ(std::memcmp(&back[k * 512], want, 512), 0) << "sector " << s;
        }
    }
}

// The journal as the disk writes it, with the ranges it hands to the host
// to write out.
class WriteOutRecorder : public Stream {
public:
    explicit WriteOutRecorder(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}
    bool Open(const char* path, bool writable) override { return inner_->Open(path, writable); }
    bool Create(const char* path) override { return inner_->Create(path); }
    void Close() override { inner_->Close(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    bool IsGood() const override { return inner_->IsGood(); }
    bool IsValid() const override { return inner_->IsValid(); }
    int64_t Size() override { return inner_->Size(); }
    int64_t Tell() override { return inner_->Tell(); }
    bool Seek(int64_t position) override { return inner_->Seek(position); }
    int64_t Read(void* buffer, int64_t count) override { return inner_->Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override { return inner_->Write(buffer, count); }
    bool Flush() override { return inner_->Flush(); }
    void StartWriteOut(int64_t position, int64_t count) override {
        ranges.emplace_back(position, count);
        inner_->StartWriteOut(position, count);
    }
    std::vector<std::pair<int64_t, int64_t>> ranges;

private:
    std::unique_ptr<Stream> inner_;
};

// The journal's new records go out to the host while the guest writes, so
// that the session's flush is left little to wait for: in order, each once,
// about a megabyte (2,048 records) at a time, from single writes and block
// writes alike, none for a sector rewritten in its own record, and in a
// session that goes on from a journal, from the end of its records on.
TEST_F(FolderDiskTest, JournalRecordsGoOutToTheHostInOrderAsTheyAreWritten) {
    constexpr int64_t kRecord = 516, kBatch = 2048;
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string save = SaveFolder();
    const uint32_t first = d->SectorCount() - 9000;
    std::vector<uint8_t> data(16 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
    // In order and each once, nothing past the records written, and fewer
    // than a batch left over.
    const auto check = [&](const WriteOutRecorder& r, int64_t from, int64_t records) {
        int64_t at = from * kRecord;
        for (const auto& [position, count] : r.ranges) {
            EXPECT_EQ(position, at);
            EXPECT_EQ(count % kRecord, 0);
            EXPECT_GE(count, kBatch * kRecord);
            at = position + count;
        }
        EXPECT_LE(at, records * kRecord);
        EXPECT_LT(records * kRecord - at, kBatch * kRecord);
    };
    ASSERT_TRUE(d->WriteSector(first, data.data()));  // the journal starts
    auto* recorder = new WriteOutRecorder(std::move(d->journal));
    d->journal.reset(recorder);
    uint32_t s = first + 1;
    for (; s + 17 <= first + 5000; s += 17) {
        ASSERT_EQ(d->WriteSectors(s, data.data(), 16), 16u);
        ASSERT_TRUE(d->WriteSector(s + 16, data.data()));
    }
    const size_t handed = recorder->ranges.size();
    for (uint32_t k = first; k < first + 3000; ++k) ASSERT_TRUE(d->WriteSector(k, data.data() + 512));
    EXPECT_EQ(recorder->ranges.size(), handed);
    const int64_t records = s - first;
    EXPECT_EQ(d->journalRecords, records);
    EXPECT_GE(recorder->ranges.size(), 2u);
    check(*recorder, 0, records);
    ASSERT_TRUE(d->Flush());
    d.reset();  // no write-back: the next launch goes on from the journal
    FolderDisk next;
    ASSERT_TRUE(BuildNextLaunch(next, save));
    ASSERT_EQ(next.continuedSession, 1);
    ASSERT_TRUE(next.WriteSector(s, data.data()));
    recorder = new WriteOutRecorder(std::move(next.journal));
    next.journal.reset(recorder);
    for (uint32_t k = s + 1; k < s + 2500; ++k) ASSERT_TRUE(next.WriteSector(k, data.data()));
    ASSERT_EQ(recorder->ranges.size(), 1u);
    check(*recorder, records, records + 2500);
    // What went out reads back as written.
    std::vector<uint8_t> back(512);
    ASSERT_TRUE(next.ReadSectors(first + 1, back.data(), 1));
    EXPECT_EQ(std::memcmp(back.data(), data.data() + 512, 512), 0);
    ASSERT_TRUE(next.ReadSectors(s + 2400, back.data(), 1));
    EXPECT_EQ(std::memcmp(back.data(), data.data(), 512), 0);
}

TEST_F(FolderDiskTest, ALayoutTooLargeForItsDiskIsRefused) {
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string save = SaveFolder();
    d.reset();
    std::string layout = f_.Get(save.substr(f_.dir.size() + 1) + "/Disk/Layout");
    ASSERT_GE(layout.size(), 36u);
    const uint32_t huge = 0xF0000000u;
    std::memcpy(&layout[12], &huge, 4);  // raw size beyond any disk of its sector count
    ASSERT_TRUE(WriteFileAtomic(save + "/Disk/Layout", layout.data(), layout.size()));
    std::unique_ptr<FatImage> image(new FatImage());
    ASSERT_TRUE(image->BuildFromFolder(f_.Path("game")));
    FolderDisk disk;
    disk.image.reset(image.release());
    disk.saveFolder = save;
    disk.BuildFileTable();
    EXPECT_FALSE(disk.ReadLayout(false));
    EXPECT_EQ(disk.layout.sectorCount, 0u);
}

// The save folder on a tiny file system that the guest's new file fills:
// every sector the journal can't keep fails the write at once, and no file
// is ever written back with what the disk holds in place of its lost
// sectors, whether the session ends with room again, ends still full (the
// next launch finishes), or is killed.
TEST_F(FolderDiskTest, SectorsAFullJournalCantKeepFailAtOnceAndTheirFileStaysAsItWas) {
    const char* const ends[] = {"room again", "still full", "killed"};
    for (int end = 0; end < 3; ++end) {
        SCOPED_TRACE(ends[end]);
        const std::string saves = f_.Path("small" + std::to_string(end));
        SmallTmpfs fs(saves, 96 << 10);
        ASSERT_TRUE(fs.Mounted());
        std::string error;
        auto open = [&]() {
            return std::unique_ptr<FolderDisk>(
                FolderDisk::OpenGameDisk(f_.Path("game"), saves, f_.Path("unpack"), error));
        };
        std::unique_ptr<FolderDisk> d = open();
        ASSERT_TRUE(d) << error;
        const std::string before = Dump(*d, "disk.img");
        const std::string rewritten = "rewritten " + std::to_string(end);
        f_.Put("old.dat", rewritten, 1000000000);
        Mtools("mcopy -o -m", "disk.img", f_.Path("old.dat") + " ::/DATA/OLD.DAT");
        f_.Put("big.dat", disk_test::Pattern(1 << 20, 9 + end));
        Mtools("mcopy", "disk.img", f_.Path("big.dat") + " ::/BIG.DAT");
        const std::string after = f_.Get("disk.img");
        ASSERT_EQ(after.size(), before.size());

        // The guest's writes as the IDE drive makes them, through the image.
        uint32_t stored = 0, failed = 0;
        long firstFailed = -1;
        {
            HardDiskImage image;
            ASSERT_TRUE(image.OpenFolder(d.get()));
            for (size_t s = 0; s * 512 < after.size(); ++s) {
                if (std::memcmp(&after[s * 512], &before[s * 512], 512) == 0) continue;
                if (image.WriteSector(static_cast<uint32_t>(s), reinterpret_cast<const uint8_t*>(&after[s * 512]))) {
                    ++stored;
                } else {
                    ++failed;
                    if (firstFailed < 0) firstFailed = static_cast<long>(s);
                }
            }
            EXPECT_GT(stored, 10u);
            EXPECT_GT(failed, 1000u);
            ASSERT_GE(firstFailed, 0);
            // The guest reads what the disk really holds, and the drive goes on.
            uint8_t sector[512];
            ASSERT_TRUE(image.ReadSector(static_cast<uint32_t>(firstFailed), sector));
            EXPECT_EQ(std::memcmp(sector, &before[firstFailed * 512ull], 512), 0);
            EXPECT_EQ(image.overlay_count, 0u);
            image.Flush();
            image.CloseDiscarding();
        }

        WriteBackReport report;
        if (end == 0) {
            ASSERT_TRUE(fs.Remount(8 << 20));
        }
        const bool ended = end < 2 && d->EndSession(1, 4, report);
        EXPECT_EQ(ended, end == 0);
        d.reset();
        if (!ended) {
            // The next launch, once there is room, writes back what was kept.
            ASSERT_TRUE(fs.Remount(8 << 20));
            d = open();
            ASSERT_TRUE(d) << error;
            report.Assign(d->report);
            d.reset();
        }
        EXPECT_EQ(f_.Get("game/DATA/OLD.DAT"), rewritten);
        EXPECT_FALSE(f_.Exists("game/BIG.DAT"));
        EXPECT_EQ(report.filesNotKept, 1u);
        EXPECT_EQ(report.sectorsNotKept, failed);
        std::string messages;
        for (const std::string& m : report.messages) messages += m + "\n";
        EXPECT_NE(messages.find("The guest's data of BIG.DAT couldn't all be kept"), std::string::npos) << messages;
        std::vector<std::string> folders, files;
        ASSERT_TRUE(ListDirectory(saves, folders, files));
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_FALSE(PathExists(saves + "/" + folders[0] + "/Disk/Changes"));
    }
}

// The IDE drive hands the image a block of up to 16 sectors at a time:
// what the disk, its journal and its undo ring then hold is what the same
// writes one sector at a time leave, whether the journal takes every
// sector, fills up in the middle of a block, or meets sectors it holds
// already (from an earlier write, or the last session's journal).
TEST_F(FolderDiskTest, BlockWritesLeaveWhatSectorBySectorWritesLeave) {
    const struct {
        const char* name;
        uint64_t room;   // of the save folders' file system; 0: the test's own
        bool rewrite;    // every fifth changed sector written once before
        bool continued;  // the blocks go to the next launch's disk
        bool cut;        // DATA/OLD.DAT cut short on the host: its sectors can't be read
    } cases[] = {
        {"plain", 0, false, false, false},
        {"journal fills mid-block", 96 << 10, false, false, false},
        {"over journaled sectors", 0, true, false, false},
        {"after a crash", 0, true, true, false},
        {"a host file cut short", 0, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(&c - cases);
        std::unique_ptr<SmallTmpfs> fs[2];
        std::unique_ptr<FolderDisk> disks[2];
        FolderDisk next[2];
        FolderDisk* disk[2];
        std::string saves[2];
        for (int k = 0; k < 2; ++k) {
            saves[k] = f_.Path("twin" + tag + (k ? "b" : "a"));
            if (c.room) {
                fs[k].reset(new SmallTmpfs(saves[k], c.room));
                ASSERT_TRUE(fs[k]->Mounted());
            } else {
                f_.MakeDir(saves[k].substr(f_.dir.size() + 1));
            }
            std::string error;
            disks[k].reset(FolderDisk::OpenGameDisk(f_.Path("game"), saves[k], f_.Path("unpack"), error));
            ASSERT_TRUE(disks[k]) << error;
            disk[k] = disks[k].get();
        }
        const std::string before = Dump(*disk[0], "twin.img");
        f_.Put("old.dat", "rewritten", 1000000000);
        Mtools("mcopy -o -m", "twin.img", f_.Path("old.dat") + " ::/DATA/OLD.DAT");
        f_.Put("big.dat", disk_test::Pattern(1 << 20, 5));
        Mtools("mcopy", "twin.img", f_.Path("big.dat") + " ::/BIG.DAT");
        const std::string after = f_.Get("twin.img");
        ASSERT_EQ(after.size(), before.size());
        const auto sector = [&](const std::string& d, size_t s) {
            return reinterpret_cast<const uint8_t*>(&d[s * 512]);
        };
        std::vector<uint32_t> changed;
        for (size_t s = 0; s * 512 < after.size(); ++s)
            if (std::memcmp(sector(after, s), sector(before, s), 512) != 0) changed.push_back(uint32_t(s));
        ASSERT_GT(changed.size(), 2000u);
        if (c.rewrite) {
            // Sectors the journal holds before the blocks come, with other bytes.
            std::vector<uint8_t> other(512, 0xE7);
            for (size_t i = 0; i < changed.size(); i += 5)
                for (FolderDisk* d : disk) ASSERT_TRUE(d->WriteSector(changed[i], other.data()));
        }
        if (c.continued) {
            for (int k = 0; k < 2; ++k) {
                std::vector<std::string> folders, files;
                ASSERT_TRUE(ListDirectory(saves[k], folders, files));
                ASSERT_EQ(folders.size(), 1u);
                disks[k].reset();  // no write-back: the next launch goes on from the journal
                ASSERT_TRUE(BuildNextLaunch(next[k], saves[k] + "/" + folders[0]));
                ASSERT_EQ(next[k].continuedSession, 1);
                disk[k] = &next[k];
            }
        }
        if (c.cut) std::filesystem::resize_file(f_.Path("game/DATA/OLD.DAT"), 10);
        HardDiskImage image[2];
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(image[k].OpenFolder(disk[k]));
        // One by one, as before; then in the drive's blocks over the same
        // span, unchanged sectors inside a block included. A block that
        // fails goes on after the sector it stopped at, as the guest's
        // next command would.
        std::vector<uint32_t> failed[2];
        const auto write_both = [&] {
            failed[0].clear();
            failed[1].clear();
            for (uint32_t s = changed.front(); s <= changed.back(); ++s)
                if (!image[0].WriteSector(s, sector(after, s))) failed[0].push_back(s);
            for (uint32_t s = changed.front(); s <= changed.back();) {
                const uint32_t n = std::min<uint32_t>(16, changed.back() + 1 - s);
                const uint32_t done = image[1].WriteSectors(s, sector(after, s), n);
                if (done < n) failed[1].push_back(s + done);
                s += done < n ? done + 1 : n;
            }
        };
        write_both();
        EXPECT_EQ(failed[0], failed[1]);
        EXPECT_EQ(failed[0].empty(), c.room == 0) << failed[0].size() << " sectors failed";
        EXPECT_EQ(image[0].next_position, image[1].next_position);
        // The same sectors, read one by one and in blocks (a block up to its
        // first sector that can't be read), and the same journal.
        const auto same_sectors = [&](uint32_t from, uint32_t to, const char* when) {
            std::vector<uint8_t> one(512), block(16 * 512);
            for (uint32_t s = from; s < to; s += 16) {
                const uint32_t n = std::min<uint32_t>(16, to - s);
                const uint32_t got = image[1].ReadSectors(s, block.data(), n);
                bool failed_before = false;
                for (uint32_t i = 0; i < n; ++i) {
                    const bool ok = image[0].ReadSector(s + i, one.data());
                    if (!failed_before) {
                        ASSERT_EQ(i < got, ok) << when << ", sector " << s + i;
                    }
                    failed_before |= !ok;
                    if (ok && i < got) {
                        ASSERT_EQ(std::memcmp(one.data(), &block[i * 512], 512), 0) << when << ", sector " << s + i;
                    }
                }
            }
        };
        same_sectors(0, image[0].sector_count, "written");
        std::string journal[2];
        for (int k = 0; k < 2; ++k) {
            std::vector<std::string> folders, files;
            ASSERT_TRUE(ListDirectory(saves[k], folders, files));
            journal[k] = f_.Get(saves[k].substr(f_.dir.size() + 1) + "/" + folders[0] + "/Disk/Changes");
        }
        EXPECT_GT(journal[0].size(), 0u);
        EXPECT_TRUE(journal[0] == journal[1]) << journal[0].size() << " and " << journal[1].size() << " bytes";
        // Undone to the middle of the writes, both disks hold the same again.
        const uint64_t middle = image[0].current_position - (image[0].current_position - image[0].oldest_position) / 3;
        for (HardDiskImage& i : image) ASSERT_TRUE(i.RestoreState(i.image_id, middle));
        same_sectors(changed.front(), changed.back() + 1, "undone");
        // Written again over what the undo put back.
        write_both();
        EXPECT_EQ(failed[0], failed[1]);
        same_sectors(changed.front(), changed.back() + 1, "written again");
        for (HardDiskImage& i : image) i.CloseDiscarding();
        if (c.cut) f_.Put("game/DATA/OLD.DAT", disk_test::Pattern(3000, 7), 803223931);
    }
}

// A sector the journal lost (injected here) leaves uncertain the file it
// belongs to, the files whose FAT chain it holds, or every entry of the
// folder whose directory it holds: none of those is written or deleted,
// and the rest of the session goes back.
TEST_F(FolderDiskTest, ALostSectorHoldsBackExactlyTheFilesItLeavesUncertain) {
    const struct {
        const char* where;
        bool newWritten, oldWritten, keepDeleted;
    } cases[] = {
        {"data of NEW.TXT", false, true, true},
        {"FAT", false, false, false},
        {"directory of DATA", true, false, false},
        {"root directory", false, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        f_.Put("game/DATA/OLD.DAT", disk_test::Pattern(3000, 7), 803223931);
        f_.Put("game/DATA/KEEP.DAT", disk_test::Pattern(40000, 8), 803223931);
        std::error_code ec;
        std::filesystem::remove(f_.Path("game/NEW.TXT"), ec);
        std::string error;
        std::unique_ptr<FolderDisk> d(FolderDisk::OpenGameDisk(f_.Path("game"), f_.Path("saves" + std::to_string(n++)),
                                                               f_.Path("unpack"), error));
        ASSERT_TRUE(d) << error;
        const std::string before = Dump(*d, "disk.img");
        f_.Put("new.txt", disk_test::Pattern(70000, 3));
        Mtools("mcopy", "disk.img", f_.Path("new.txt") + " ::/NEW.TXT");
        f_.Put("old.dat", "rewritten", 1000000000);
        Mtools("mcopy -o -m", "disk.img", f_.Path("old.dat") + " ::/DATA/OLD.DAT");
        Mtools("mdel", "disk.img", "::/DATA/KEEP.DAT");
        Feed(*d, before, "disk.img");

        FolderDiskFile view(*d, d->layout, true);
        FatImage volume;
        ASSERT_TRUE(volume.ReadVolume(&view));
        std::vector<FatSectorRange> ranges;
        volume.ListExtents(ranges, true);
        auto firstOf = [&](const std::string& path) -> int64_t {
            for (const FatSectorRange& r : ranges)
                if (r.owner >= 0 && volume.volumeFiles[r.owner].path == path) return r.firstSector;
            return -1;
        };
        int64_t lost = -1;
        const std::string where = c.where;
        if (where == "data of NEW.TXT") {
            lost = firstOf("NEW.TXT") + 40;
        } else if (where == "FAT") {
            for (const FatVolumeFile& v : volume.volumeFiles)
                if (v.path == "NEW.TXT")
                    lost = volume.partitionOffset / 512 + volume.reservedSectors + v.firstCluster * 2 / 512;
        } else if (where == "directory of DATA") {
            lost = firstOf("DATA");
        } else {
            for (const FatSectorRange& r : ranges)
                if (r.owner == -3) lost = r.firstSector;
        }
        ASSERT_GE(lost, 0);
        d->unstoredSectors.Add(static_cast<uint32_t>(lost));
        WriteBackReport report;
        ASSERT_TRUE(d->EndSession(1, 2, report));
        EXPECT_EQ(f_.Exists("game/NEW.TXT"), c.newWritten);
        EXPECT_EQ(f_.Get("game/DATA/OLD.DAT") == "rewritten", c.oldWritten);
        EXPECT_EQ(!f_.Exists("game/DATA/KEEP.DAT"), c.keepDeleted);
        EXPECT_EQ(report.filesNotKept, (c.newWritten ? 0u : 1u) + (c.oldWritten ? 0u : 1u));
    }
}

// A folder renamed while it is attached: the write-back finds no folder, or
// another one, at its path, makes nothing there, keeps the changes and says
// so; the folder's next attach from its new path writes them back, and a
// folder that took the old path opens on its own.
TEST_F(FolderDiskTest, AFolderMovedWhileAttachedKeepsItsChangesForItsNextAttach) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "another folder took its path" : "nothing at its path");
        const std::string name = replaced ? "second" : "first";
        const std::string saves = f_.Path("saves-" + name);
        f_.Put(name + "/GAME.TXT", "the game", 803223931);
        std::string error;
        auto open = [&](const std::string& folder) {
            return std::unique_ptr<FolderDisk>(FolderDisk::OpenGameDisk(folder, saves, f_.Path("unpack"), error));
        };
        std::unique_ptr<FolderDisk> d = open(f_.Path(name));
        ASSERT_TRUE(d) << error;
        const std::string before = Dump(*d, "disk.img");
        f_.Put("saved.txt", "saved while moved");
        Mtools("mcopy", "disk.img", f_.Path("saved.txt") + " ::/SAVED.TXT");
        Feed(*d, before, "disk.img");
        std::filesystem::rename(f_.Path(name), f_.Path(name + " moved"));
        if (replaced) f_.Put(name + "/OTHER.TXT", "another folder");

        WriteBackReport report;
        EXPECT_FALSE(d->EndSession(1, 2, report));
        EXPECT_EQ(report.kept, 1);
        ASSERT_FALSE(report.messages.empty());
        EXPECT_NE(report.messages.back().find("is no longer the one attached"), std::string::npos)
            << report.messages.back();
        EXPECT_EQ(f_.Exists(name), replaced) << "no folder is made where the attached one was";
        EXPECT_FALSE(f_.Exists(name + "/SAVED.TXT"));
        d.reset();

        if (replaced) {
            // The new folder at the old path gets a disk of its own files.
            d = open(f_.Path(name));
            ASSERT_TRUE(d) << error;
            EXPECT_GE(d->image->FindChild(0, "OTHER.TXT"), 0);
            EXPECT_EQ(d->image->FindChild(0, "SAVED.TXT"), -1);
            d.reset();
            EXPECT_FALSE(f_.Exists(name + "/SAVED.TXT"));
        }
        d = open(f_.Path(name + " moved"));
        ASSERT_TRUE(d) << error;
        EXPECT_EQ(d->report.filesWritten, 1u);
        EXPECT_EQ(f_.Get(name + " moved/SAVED.TXT"), "saved while moved");
        EXPECT_GE(d->image->FindChild(0, "SAVED.TXT"), 0);
        d.reset();
        std::vector<std::string> folders, files;
        ASSERT_TRUE(ListDirectory(saves, folders, files));
        for (const std::string& f : folders) EXPECT_FALSE(FolderDisk::HasChanges(saves + "/" + f)) << f;
    }
}

// Saves the guest made while its folder was read-only (a read-only mount
// here) stay laid over the folder while it stays so, and are written into
// it, the overlay gone, at the first attach that can write it; the guest
// sees its files throughout.
TEST_F(FolderDiskTest, SavesKeptWhileTheFolderWasReadOnlyAreMergedOnceItCanBeWritten) {
    const std::string game = f_.Path("mount/game");
    SmallTmpfs fs(f_.Path("mount"), 1 << 20);
    ASSERT_TRUE(fs.Mounted());
    f_.Put("mount/game/README.TXT", "read me\r\n", 803223931);
    f_.Put("mount/game/DEL.TXT", "delete me", 803223931);
    ASSERT_TRUE(fs.Remount(1 << 20, true));
    std::string error;
    auto open = [&]() {
        return std::unique_ptr<FolderDisk>(FolderDisk::OpenGameDisk(game, f_.Path("saves"), f_.Path("unpack"), error));
    };
    std::unique_ptr<FolderDisk> d = open();
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->folderReadOnly, 1);
    const std::string saves = d->changesFolder;
    EXPECT_EQ(saves, d->saveFolder + "/Saves");
    const std::string before = Dump(*d, "disk.img");
    f_.Put("save.txt", "saved game", 1000000000);
    Mtools("mcopy -m", "disk.img", f_.Path("save.txt") + " ::/SAVE1.DAT");
    Mtools("mdel", "disk.img", "::/DEL.TXT");
    Feed(*d, before, "disk.img");
    WriteBackReport report;
    ASSERT_TRUE(d->EndSession(1, 2, report));
    EXPECT_EQ(report.writtenTo, saves);
    EXPECT_EQ(f_.Get(saves.substr(f_.dir.size() + 1) + "/SAVE1.DAT"), "saved game");

    for (const bool writable : {false, true}) {
        SCOPED_TRACE(writable ? "writable again" : "still read-only");
        if (writable) {
            // A read-only session killed after the guest wrote: its journal,
            // made for the overlay, still goes back once the folder can be
            // written.
            d = open();
            ASSERT_TRUE(d) << error;
            const std::string second = Dump(*d, "disk2.img");
            f_.Put("save2.txt", "saved before the kill", 1000000000);
            Mtools("mcopy -m", "disk2.img", f_.Path("save2.txt") + " ::/SAVE2.DAT");
            Feed(*d, second, "disk2.img");
            d.reset();
        }
        ASSERT_TRUE(fs.Remount(1 << 20, !writable));
        d = open();
        ASSERT_TRUE(d) << error;
        EXPECT_EQ(d->folderReadOnly, writable ? 0 : 1);
        EXPECT_GE(d->image->FindChild(0, "SAVE1.DAT"), 0);
        EXPECT_EQ(d->image->FindChild(0, "DEL.TXT"), -1);
        EXPECT_GE(d->image->FindChild(0, "README.TXT"), 0);
        EXPECT_EQ(IsDirectory(saves), !writable);
        EXPECT_EQ(d->image->FindChild(0, "SAVE2.DAT") >= 0, writable);
        EXPECT_EQ(f_.Exists("mount/game/SAVE1.DAT"), writable);
        EXPECT_EQ(f_.Exists("mount/game/SAVE2.DAT"), writable);
        EXPECT_EQ(f_.Exists("mount/game/DEL.TXT"), !writable);
        ASSERT_TRUE(d->EndSession(1, 2, report));
        d.reset();
    }
    EXPECT_EQ(f_.Get("mount/game/SAVE1.DAT"), "saved game");
    EXPECT_EQ(f_.Get("mount/game/SAVE2.DAT"), "saved before the kill");
}

TEST(FolderDiskSectorRuns, AddRemoveAndOverlapKeepRunsDisjointAndApart) {
    SectorRuns runs;
    for (const uint32_t s : {5u, 7u, 6u, 9u, 0u, 0xFFFFFFFFu}) runs.Add(s);
    EXPECT_FALSE(runs.Add(6));
    auto text = [&]() {
        std::string t;
        for (const auto& [first, last] : runs.runs) t += std::to_string(first) + "-" + std::to_string(last) + " ";
        return t;
    };
    EXPECT_EQ(text(), "0-0 5-7 9-9 4294967295-4294967295 ");
    EXPECT_TRUE(runs.Add(8));
    EXPECT_EQ(text(), "0-0 5-9 4294967295-4294967295 ");
    EXPECT_TRUE(runs.Remove(7));
    EXPECT_FALSE(runs.Remove(7));
    EXPECT_TRUE(runs.Remove(5));
    EXPECT_TRUE(runs.Remove(0xFFFFFFFFu));
    EXPECT_EQ(text(), "0-0 6-6 8-9 ");
    const struct {
        uint32_t first, last;
        bool overlaps;
    } probes[] = {{1, 5, false}, {7, 7, false}, {1, 6, true}, {9, 100, true}, {10, 0xFFFFFFFFu, false}, {0, 0, true}};
    for (const auto& p : probes) EXPECT_EQ(runs.Overlaps(p.first, p.last), p.overlaps) << p.first << "-" << p.last;
}

TEST(FolderDiskNames, SaveFoldersAndSanitizedNames) {
    EXPECT_EQ(SanitizeFileName("a<b>c:d\"e/f\\g|h?i*j\x01", "Disk"), "a_b_c_d_e_f_g_h_i_j_");
    EXPECT_EQ(SanitizeFileName("", "Disk"), "Disk");
    EXPECT_EQ(MakeSaveFolderPath("/base", "", "0000ABCD"), "/base/Disk.0000ABCD");
}

}  // namespace

TEST_F(FolderDiskTest, BytesPastAFilesEndAndInFreeSpaceSurviveToTheNextSession) {
    auto d = Open();
    ASSERT_TRUE(d);
    const std::string before = Dump(*d, "disk.img");
    const uint32_t perCluster = static_cast<uint8_t>(before[63 * 512 + 13]);
    ASSERT_GE(perCluster, 2u);
    // The sector that holds README.TXT (9 bytes) starts its cluster.
    uint32_t end = 0;
    for (size_t s = MetadataEnd(before) / 512; s * 512 < before.size() && end == 0; ++s)
        if (before.compare(s * 512, 9, "read me\r\n") == 0) end = static_cast<uint32_t>(s);
    ASSERT_NE(end, 0u);
    const uint32_t lastFree = d->SectorCount() - 1;
    uint8_t sector[512];
    std::memcpy(sector, "read me\r\n", 9);
    std::memset(sector + 9, 0x5A, 503);
    ASSERT_TRUE(d->WriteSector(end, sector));  // the file's bytes, then slack
    std::memset(sector, 0x3C, 512);
    ASSERT_TRUE(d->WriteSector(end + 1, sector));   // the rest of its cluster
    ASSERT_TRUE(d->WriteSector(lastFree, sector));  // free space
    std::memset(sector, 0, 512);
    ASSERT_TRUE(d->WriteSector(lastFree - 1, sector));  // zeros: nothing to keep
    WriteBackReport report;
    ASSERT_TRUE(d->EndSession(1, 5, report));
    EXPECT_EQ(report.errors, 0);
    EXPECT_EQ(f_.Get("game/README.TXT"), "read me\r\n");
    d.reset();

    // The sector with the file's end keeps its file bytes (tail 9) and the
    // slack; the whole sectors come back as written, and it lasts a second
    // session that writes nothing.
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        auto next = Open();
        ASSERT_TRUE(next);
        ASSERT_EQ(next->extraSectors.size(), 3u);
        ASSERT_EQ(next->extraSectors.count(end), 1u);
        EXPECT_EQ(next->extraSectors[end].tail, 9u);
        EXPECT_EQ(next->extraSectors[end + 1].tail, 0u);
        EXPECT_EQ(next->extraSectors[lastFree].tail, 0u);
        const std::string after = Dump(*next, "after.img");
        EXPECT_EQ(after.substr(end * 512ull, 9), "read me\r\n");
        EXPECT_EQ(after.substr(end * 512ull + 9, 503), std::string(503, '\x5A'));
        EXPECT_EQ(after.substr((end + 1) * 512ull, 512), std::string(512, '\x3C'));
        EXPECT_EQ(after.substr(lastFree * 512ull, 512), std::string(512, '\x3C'));
        EXPECT_EQ(FirstDifference(after.substr(0, MetadataEnd(before)), before.substr(0, MetadataEnd(before))), -1);
        WriteBackReport r;
        ASSERT_TRUE(next->EndSession(2 + session, 0, r));
    }

    // The file changes on the host: the slack comes from the stored bytes
    // only past the file's new end.
    f_.Put("game/README.TXT", "read me again\r\n", 803223931);
    auto third = Open();
    ASSERT_TRUE(third);
    const std::string after = Dump(*third, "third.img");
    const size_t at = after.find("read me again\r\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(after.substr(at + 15, 16), std::string(16, '\0')) << "a new layout keeps no stale slack";
}
