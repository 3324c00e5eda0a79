// Launch targets: what a path offers to open, their labels, the game's
// folder name on C:, and the checks on paths a descriptor names.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/game_launch.h"
#include "game_files.h"

namespace fs = std::filesystem;

namespace {

// Builds real folders and ZIP archives in a temporary folder and checks what FindGameTargets
// offers for them. Requests carry a path and a target: empty for a descriptor on disk, an entry
// name inside a ZIP, or a prefixed "exe:", "db:" or "prompt:" form. One request vector serves
// several calls in a row, so the checks also need each search to replace the earlier results. The
// last two tests cover turning titles into folder names and keeping descriptor paths inside the
// game's folder.
void MakeZip(const std::string& path, const std::vector<std::string>& names) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const std::string& name : names) {
        // libzip reads the byte only in zip_close, so the buffer must live until then; a string
        // literal does, and the final 0 keeps libzip from freeing it.
        zip_source_t* source = zip_source_buffer(archive, "x", 1, 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// The switch outlives a single test, so the destructor turns scanning on again even when an ASSERT
// leaves the test early. It sets true, not the value found before.
struct ScanningOn {
    explicit ScanningOn(bool on) { SetGameDatabaseScanning(on); }
    ~ScanningOn() { SetGameDatabaseScanning(true); }
};

TEST(LaunchTargets, FoldersZipsProgramsAndDescriptors) {
    TempFolder dir;
    const fs::path two = dir.path / "two";
    // Written in the opposite order to the one expected below, so the result can't just follow
    // creation order.
    WriteFile(two / "b.krvx");
    WriteFile(two / "A.krvx");
    WriteFile(two / ".hidden.krvx");
    WriteFile(two / "GAME.EXE");
    std::vector<GameLaunchRequest> r;
    // The trailing slash must not show up as a doubled separator in the paths returned.
    ASSERT_TRUE(FindGameTargets(two.string() + "/", r));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].path, (two / "A.krvx").string());
    EXPECT_EQ(r[1].path, (two / "b.krvx").string());
    EXPECT_EQ(r[0].target, "");

    // A program beside descriptors opens them; alone, it is run from C:\.
    ASSERT_TRUE(FindGameTargets((two / "GAME.EXE").string(), r));
    EXPECT_EQ(r.size(), 2u);
    const fs::path lone = dir.path / "lone";
    WriteFile(lone / "SETUP.EXE");
    ASSERT_TRUE(FindGameTargets((lone / "SETUP.EXE").string(), r));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].path, lone.string());
    EXPECT_EQ(r[0].target, "exe:SETUP.EXE");
    EXPECT_EQ(GetLaunchRequestLabel(r[0]), "SETUP.EXE");

    // A descriptor that is not there is still offered; opening reports it.
    ASSERT_TRUE(FindGameTargets((dir.path / "missing.KRVX").string(), r));
    EXPECT_EQ(r[0].target, "");

    // An empty folder offers the prompt, a disk image nothing.
    const fs::path empty = dir.path / "Doom II!";
    fs::create_directories(empty);
    ASSERT_TRUE(FindGameTargets(empty.string(), r));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].target, "prompt:");
    WriteFile(dir.path / "disk.img", std::string(1474560, '\0'));
    EXPECT_FALSE(FindGameTargets((dir.path / "disk.img").string(), r));
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(FindGameTargets("", r));

    // A ZIP's descriptors count only in its top folder.
    const std::string zip = (dir.path / "Doom.zip").string();
    // DOOM.EXE lies in the top folder, yet it gives no "exe:" target as a lone program on disk
    // does; the label comes from the ZIP's name without its extension.
    MakeZip(zip, {"sub/game.krvx", "DOOM.EXE"});
    ASSERT_TRUE(FindGameTargets(zip, r));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].target, "prompt:");
    EXPECT_EQ(GetLaunchRequestLabel(r[0]), "Doom");
    const std::string zip2 = (dir.path / "pack.zip").string();
    MakeZip(zip2, {"top.krvx", "sub/inner.krvx"});
    ASSERT_TRUE(FindGameTargets(zip2, r));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].target, "top.krvx");
    EXPECT_EQ(GetLaunchRequestLabel(r[0]), "top.krvx");
}

TEST(LaunchTargets, DatabaseGamesOncePerGame) {
    TempFolder dir;
    // Two copies of the built-in first release: one line, its title.
    for (const char* root : {"a", "b"}) {
        // Size and CRC-32 are both forged: 26492 bytes of filler, then four bytes that bring the
        // checksum to the wanted value.
        WriteFile(dir.path / root / "2400AD.EXE", ForgeCrc(26496, 0x5A7EEE96));
        WriteFile(dir.path / root / "TILES.16", ForgeCrc(32768, 0x24A50509));
    }
    std::vector<GameLaunchRequest> r;
    ASSERT_TRUE(FindGameTargets(dir.path.string(), r));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].target, "db:2400_ad");
    EXPECT_TRUE(r[0].from_database);
    // Of the two equal copies the one under "a" is kept, and the root is relative to the searched
    // folder, with a closing slash.
    EXPECT_EQ(r[0].match.root, "a/");
    EXPECT_EQ(GetLaunchRequestLabel(r[0]), "2400 A.D.");

    // Lasts to the end of the test, so the same folder now falls back to the prompt.
    ScanningOn off(false);
    ASSERT_TRUE(FindGameTargets(dir.path.string(), r));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].target, "prompt:");
}

TEST(LaunchTargets, FolderNamesOnC) {
    // Letters are upper-cased, other characters dropped and the rest cut to eight: "Wing
    // Commander" becomes WINGCOMMANDER, then WINGCOMM. Reserved names and titles with nothing left
    // become GAME; DOS2 shows that only a whole name is reserved.
    const std::pair<const char*, const char*> cases[] = {
        {"Doom II!", "DOOMII"},  {"dos", "GAME"},
        {"temp", "GAME"},        {"!!!", "GAME"},
        {"FreeDOS", "GAME"},     {"Korvane", "GAME"},
        {"DOS2", "DOS2"},        {"Wing Commander", "WINGCOMM"},
        {"2400 A.D.", "2400AD"}, {"\xC3\xA9t\xC3\xA9", "T"},
    };
    for (const auto& [title, folder] : cases) EXPECT_EQ(MakeGameFolderName(title), folder) << title;
}

TEST(LaunchTargets, DescriptorPathsStayInTheirFolder) {
    TempFolder dir;
    const fs::path game = dir.path / "game";
    WriteFile(game / "DATA" / "CD.ISO");
    WriteFile(dir.path / "secret" / "file");
    // Both links sit inside the game's folder, so only following them tells "out/file", which
    // leaves it, from "in/CD.ISO", which doesn't.
    fs::create_directory_symlink(dir.path / "secret", game / "out");
    fs::create_directory_symlink(game / "DATA", game / "in");

    EXPECT_EQ(ResolveUnderFolder(game.string(), "data\\cd.iso"), (game / "DATA/CD.ISO").string());
    EXPECT_EQ(ResolveUnderFolder(game.string(), "/"), game.string());

    struct Case {
        const char* path;
        bool allow_absolute;
        bool ok;
    };
    // A file that doesn't exist yet passes, while "DATA\..\..\x" fails: one step up returns to the
    // game's folder, the second leaves it.
    const Case cases[] = {
        {"DATA/CD.ISO", false, true},       {"data\\cd.iso", false, true},    {"in/CD.ISO", false, true},
        {"new/not-yet.img", false, true},   {"../secret/file", false, false}, {"DATA\\..\\..\\x", false, false},
        {"out/file", false, false},         {"/etc/passwd", false, false},    {"/etc/passwd", true, true},
        {"C:\\GAMES\\X.ISO", false, false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(CheckDescriptorPath(game.string(), c.path, "[drives] cdrom", c.allow_absolute, error), c.ok)
            << c.path;
        if (!c.ok) {
            // A search that may match only at position 0 is a prefix test: the message must open
            // with the label passed in.
            EXPECT_EQ(error.rfind("[drives] cdrom", 0), 0u) << error;
        }
    }
}

}  // namespace
