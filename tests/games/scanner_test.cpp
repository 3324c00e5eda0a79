// The game scanner over databases made here and over the built-in rows:
// folder and ZIP listings, matching with roots, renames and the choice
// between releases.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/game_database.h"
#include "dos/game_descriptor.h"
#include "game_files.h"

namespace fs = std::filesystem;

namespace {

// Writes made-up game files into a temporary folder or a ZIP, runs the scanner on it and checks
// which game, release and root come back. TestDatabase holds both the file contents and the rows
// built from them with this CRC, so a test that writes one of its strings under the listed name
// gets a file the scanner recognises. The size in a row has to come from the same string as its
// CRC. A scanner made without a database works on the built-in rows instead.
uint32_t Crc(const std::string& bytes) {
    return uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// A small database: game 0 in two releases that share their key files but
// differ in their configuration file; game 1 whose files lie in a folder
// OTHER; game 2 whose program was renamed; game 3 with a 3dfx program.
struct TestDatabase {
    // The contents differ in length as well as in bytes, down to 1 and 2 bytes for the two
    // configuration files, so a row fits just one of them.
    std::string exe = std::string(1000, 'e'), data = std::string(1500, 'd'), cfg_a = "A", cfg_b = "BB";
    std::string other = std::string(700, 'o'), start = std::string(900, 's'), fx = std::string(1100, 'x');
    std::vector<DatabaseGame> games;
    std::vector<DatabaseRelease> releases;
    std::vector<DatabaseFile> files;
    // Holds plain pointers into the three vectors above. They must not grow once the constructor
    // is done, and the object must not be copied: the copy's db would still point into the first
    // one's vectors.
    GameDatabase db;

    TestDatabase() {
        games = {{"zero", "Zero", ""}, {"one", "One", ""}, {"two", "Two", ""}, {"three", "Three", ""}};
        // Rows lie release after release, and within a release in the order key files,
        // configuration files, 3dfx files. The GAME.EXE and LEVEL.DAT rows appear twice because a
        // release names one unbroken run of rows.
        files = {
            {uint32_t(exe.size()), Crc(exe), "GAME.EXE"},         {uint32_t(data.size()), Crc(data), "DATA/LEVEL.DAT"},
            {uint32_t(cfg_a.size()), Crc(cfg_a), "SETUP.CFG"},    {uint32_t(exe.size()), Crc(exe), "GAME.EXE"},
            {uint32_t(data.size()), Crc(data), "DATA/LEVEL.DAT"}, {uint32_t(cfg_b.size()), Crc(cfg_b), "SETUP.CFG"},
            {uint32_t(other.size()), Crc(other), "OTHER.DAT"},    {uint32_t(start.size()), Crc(start), "START.EXE"},
            {uint32_t(fx.size() + 1), Crc(fx + "!"), "RUN.EXE"},  {uint32_t(fx.size()), Crc(fx), "GLIDE.EXE"},
        };
        // Each row starts with the game, the index of its first file row and the counts of key,
        // configuration and 3dfx files. The last one, 3, 8, 1, 0, 1, takes file row 8, RUN.EXE, as
        // game 3's key file and row 9, GLIDE.EXE, as its 3dfx program. A file row put in between
        // moves the start index of the releases behind it.
        releases = {
            {0, 0, 2, 1, 0, 0, nullptr, nullptr, nullptr},
            {0, 3, 2, 1, 0, 0, nullptr, nullptr, nullptr},
            {1, 6, 1, 0, 0, 0, "OTHER>.", nullptr, nullptr},
            {2, 7, 1, 0, 0, 0, "START1.EXE>START.EXE;no arrow;", "START.EXE 0x10 aaBB ccdd;X 1 ABC AB;Y 2 AA BBCC;Z 3",
             nullptr},
            {3, 8, 1, 0, 1, 0, nullptr, nullptr, nullptr},
        };
        db.games = games.data();
        db.game_count = games.size();
        db.releases = releases.data();
        db.release_count = releases.size();
        db.files = files.data();
        db.file_count = files.size();
        // The index is built from the rows, so the pointers and counts have to be set first.
        db.BuildIndex();
    }
};

TEST(GameScanner, FindsCopiesAtTheirRootsWithTheirCase) {
    TestDatabase t;
    TempFolder dir;
    // The copies differ in case from the rows and from each other: names must compare without
    // case, while each root comes back as it is spelt on disk.
    for (const char* root : {"Games/Copy1/", "games/copy2/"}) {
        WriteFile(dir.path / root / "game.exe", t.exe);
        WriteFile(dir.path / root / "Data/Level.dat", t.data);
    }
    WriteFile(dir.path / "Games/Copy1/SETUP.CFG", t.cfg_b);  // the second release's configuration
    WriteFile(dir.path / ".hidden/GAME.EXE", t.exe);         // never listed

    GameScanner scanner(t.db);
    std::vector<DatabaseMatch> matches;
    ASSERT_TRUE(scanner.Scan(dir.path, matches));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].root, "Games/Copy1/");
    EXPECT_EQ(matches[0].release, 1);  // its configuration file matches
    EXPECT_TRUE(matches[0].config_files_match);
    EXPECT_EQ(matches[1].root, "games/copy2/");
    EXPECT_EQ(matches[1].release, 0);  // neither matches: the lower release
    EXPECT_FALSE(matches[1].config_files_match);

    std::vector<ScannedFile> listed;
    // Scan alone can't show that the hidden folder was skipped, since GAME.EXE without the second
    // key file gives no match anyway. The listing is checked for that reason.
    ASSERT_TRUE(scanner.ListFiles(dir.path, listed));
    for (const ScannedFile& f : listed) EXPECT_EQ(f.path.find(".hidden"), std::string::npos);
}

TEST(GameScanner, DepthLimit) {
    TestDatabase t;
    TempFolder dir;
    fs::path eight = dir.path, nine = dir.path / "n";
    for (int i = 0; i < 8; ++i) {
        // After the loop, eight is d0 to d7, eight folders deep. The other path starts with n and
        // gets OTHER below, so its file lies ten folders deep and must not be found.
        eight /= "d" + std::to_string(i);
        nine /= "d" + std::to_string(i);
    }
    WriteFile(eight / "START1.EXE", t.start);
    WriteFile(nine / "OTHER" / "OTHER.DAT", t.other);
    GameScanner scanner(t.db);
    std::vector<DatabaseMatch> matches;
    ASSERT_TRUE(scanner.Scan(dir.path, matches));
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].game, 2);
    EXPECT_EQ(matches[0].root.size(), 24u);  // eight "dN/" folders
}

TEST(GameScanner, RenamedFilesAndFolders) {
    TestDatabase t;
    TempFolder dir;
    WriteFile(dir.path / "a/other/other.dat", t.other);  // OTHER>. : counts as a/OTHER.DAT
    WriteFile(dir.path / "b/start1.exe", t.start);       // START1.EXE>START.EXE
    GameScanner scanner(t.db);
    std::vector<DatabaseMatch> matches;
    ASSERT_TRUE(scanner.Scan(dir.path, matches));
    // The scanned names stay beside their aliases, so game 1 is also found
    // inside the folder itself.
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].game, 1);
    EXPECT_EQ(matches[0].root, "a/");
    EXPECT_EQ(matches[1].game, 1);
    EXPECT_EQ(matches[1].root, "a/other/");
    EXPECT_EQ(matches[2].game, 2);
    EXPECT_EQ(matches[2].root, "b/");

    std::vector<DatabaseRename> renames;
    // The argument is a release index, not a game: release 2 belongs to game 1. Its target "."
    // comes back as an empty string, meaning the folder that holds OTHER.
    scanner.GetRenames(2, renames);
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].to, "");
    EXPECT_FALSE(renames[0].isFile);
    scanner.GetRenames(3, renames);
    // Of the three pieces between the semicolons, the one without an arrow and the empty one at
    // the end give no rename.
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_TRUE(renames[0].isFile);
    // An index past the last release must empty the list, which still holds the rename from the
    // call before.
    scanner.GetRenames(99, renames);
    EXPECT_TRUE(renames.empty());

    std::vector<DatabasePatch> patches;
    scanner.GetPatches(3, patches);
    ASSERT_EQ(patches.size(), 1u);  // odd digits, unequal lengths and a short item are dropped
    EXPECT_EQ(patches[0].file, "START.EXE");
    EXPECT_EQ(patches[0].offset, 0x10u);
    EXPECT_EQ(patches[0].oldBytes, std::string("\xAA\xBB"));
    EXPECT_EQ(patches[0].newBytes, std::string("\xCC\xDD"));
}

TEST(GameScanner, ThreeDfxFilesAreReported) {
    TestDatabase t;
    TempFolder dir;
    WriteFile(dir.path / "RUN.EXE", t.fx + "!");
    GameScanner scanner(t.db);
    std::vector<DatabaseMatch> matches;
    ASSERT_TRUE(scanner.Scan(dir.path, matches));
    EXPECT_FALSE(matches[0].has_3dfx_files);
    // RUN.EXE is the only key file and was enough for the match. The second Scan has to look at
    // the folder anew to see the added program.
    WriteFile(dir.path / "glide.exe", t.fx);
    ASSERT_TRUE(scanner.Scan(dir.path, matches));
    EXPECT_TRUE(matches[0].has_3dfx_files);
}

void AddToZip(zip_t* archive, const char* name, const std::string& bytes) {
    // With 0 as the last argument libzip neither copies nor frees the bytes, so they must stay
    // alive until zip_close writes the archive. The strings of TestDatabase do.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, name, source, ZIP_FL_OVERWRITE), 0);
}

TEST(GameScanner, ZipUsesTheDirectoryCrcs) {
    TestDatabase t;
    TempFolder dir;
    std::string path = (dir.path / "game.ZIP").string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    ASSERT_GE(zip_dir_add(archive, "Inner", 0), 0);
    AddToZip(archive, "Inner/GAME.EXE", t.exe);
    // Backslashes must count as folder separators, or this entry would not be DATA/LEVEL.DAT below
    // the root Inner/.
    AddToZip(archive, "Inner\\DATA\\LEVEL.DAT", t.data);
    ASSERT_EQ(zip_close(archive), 0);

    GameScanner scanner(t.db);
    std::vector<ScannedFile> listed;
    ASSERT_TRUE(scanner.ListFiles(path, listed));
    ASSERT_EQ(listed.size(), 2u);  // the folder entry is no file
    EXPECT_TRUE(listed[0].crc_valid);
    EXPECT_EQ(listed[0].crc, Crc(t.exe));
    std::vector<DatabaseMatch> matches;
    ASSERT_TRUE(scanner.Scan(path, matches));
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].root, "Inner/");

    std::string folders_only = (dir.path / "empty.zip").string();
    archive = zip_open(folders_only.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    // libzip leaves no file behind for an archive without entries; the folder entry keeps the ZIP
    // on disk while it still holds no files.
    ASSERT_GE(zip_dir_add(archive, "A", 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    EXPECT_TRUE(scanner.ListFiles(folders_only, listed));
    EXPECT_TRUE(listed.empty());
    // An empty listing is a success for ListFiles, but Scan returns false when it recognises
    // nothing.
    EXPECT_FALSE(scanner.Scan(folders_only, matches));

    WriteFile(dir.path / "broken.zip", "not a zip");
    EXPECT_FALSE(scanner.ListFiles((dir.path / "broken.zip").string(), listed));
    EXPECT_FALSE(scanner.ListFiles((dir.path / "missing").string(), listed));
    EXPECT_FALSE(scanner.ListFiles("", listed));
}

TEST(GameScanner, SizeLimitOfAListedFile) {
    TempFolder dir;
    for (auto [name, size] : {std::pair{"max.bin", 0xFFFFFFFFull}, std::pair{"over.bin", 0x100000000ull}}) {
        FILE* f = std::fopen((dir.path / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // ftruncate sets the length without writing 4 GiB of data. 0xFFFFFFFF is the largest size
        // a 32-bit field holds; one byte more leaves the file out of the listing.
        ASSERT_EQ(ftruncate(fileno(f), off_t(size)), 0);
        std::fclose(f);
    }
    GameScanner scanner;
    std::vector<ScannedFile> listed;
    ASSERT_TRUE(scanner.ListFiles(dir.path, listed));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, "max.bin");
    EXPECT_EQ(listed[0].size, 0xFFFFFFFFu);
    EXPECT_FALSE(listed[0].crc_valid);
}

TEST(GameDatabaseBuiltIn, RecognisesTheFirstRelease) {
    const GameDatabase& db = BuiltInGameDatabase();
    ASSERT_GE(db.game_count, 1u);
    EXPECT_STREQ(db.games[0].id, "2400_ad");

    TempFolder dir;
    // ForgeCrc makes filler with the size and CRC of the database's rows, so the test needs no
    // real game files.
    WriteFile(dir.path / "2400ad.exe", ForgeCrc(26496, 0x5A7EEE96));
    WriteFile(dir.path / "TILES.16", ForgeCrc(32768, 0x24A50509));
    GameScanner scanner;
    std::vector<ScannedFile> listed;
    ASSERT_TRUE(scanner.ListFiles(dir.path, listed));
    for (const ScannedFile& f : listed) ASSERT_TRUE(f.crc_valid) << f.path;
    std::vector<DatabaseMatch> matches;
    ASSERT_TRUE(scanner.Scan(dir.path, matches));
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].game, 0);
    EXPECT_EQ(matches[0].release, 0);
    EXPECT_EQ(matches[0].root, "");

    GameDescriptor game;
    ASSERT_TRUE(game.Parse(db.games[matches[0].game].descriptor)) << game.error;
    EXPECT_EQ(game.fields.name, "2400 A.D.");
    EXPECT_EQ(game.GetValue("game", "folder"), "C:\\2400AD");
    MachineOverrides o;
    game.GetMachineOverrides(o);
    EXPECT_EQ(o.model, 0);  // 386sx_20
    // The text written back must equal the built-in descriptor exactly, so parsing loses or
    // reorders nothing in it.
    EXPECT_EQ(game.ToText(), db.games[0].descriptor);

    // One file short: no match.
    fs::remove(dir.path / "TILES.16");
    EXPECT_FALSE(scanner.Scan(dir.path, matches));
}

}  // namespace
