// Opening a game: made-up descriptors for a folder or a program, database
// games, sources inside ZIP files, descriptor paths that try to leave their
// folder, save folders, per-game settings and machine numbers.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/game_session.h"
#include "drive/fat_image.h"
#include "drive/folder_disk.h"
#include "drive/zip_writer.h"
#include "base/host_files.h"
#include "common/small_tmpfs.h"
#include "game_files.h"

namespace fs = std::filesystem;

namespace {

// Opens games through one GameSession inside a scratch folder and checks the resulting paths,
// descriptor, error text and, after Mount, the contents of C:. A request and the save and
// temporary folders go into Open, which settles the source, the save folder and the machine
// number; Mount then checks the drives and builds the disk from that. The tests work out the
// expected save folder names themselves with this CRC, over the source path and the game's name.
// Later tests leave files of earlier sessions on disk or set the session's fields by hand and then
// look at what the next step makes of them.
std::string Crc(const std::string& text) {
    // Eight hexadecimal digits and the closing zero. The digits are upper case with leading zeros,
    // since they are compared as text with the end of a save folder's name.
    char out[9];
    std::snprintf(out, sizeof out, "%08X",
                  unsigned(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size()))));
    return out;
}

// Gives each test its own scratch folder, with saves and temporary files beside the games, and a
// session that is closed before the folder goes.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be an array that
        // can be changed and not a pointer to a literal.
        char pattern[] = "/tmp/korvane-session-XXXXXX";
        root = mkdtemp(pattern);
        saves = (root / "saves").string();
        // One level below tmp, as for one running copy among several: the locks are expected in
        // tmp/locks, beside this folder.
        temp = (root / "tmp" / "1").string();
    }
    void TearDown() override {
        // Closing comes first, while the files and locks the session holds still exist.
        session.Close();
        fs::remove_all(root);
    }
    bool Open(const GameLaunchRequest& request, bool write_back = false) {
        // The last four arguments stay empty here, so no imported software is offered. The first
        // three of them are the MS-DOS package, the UltraSound package and the Glide driver; tests
        // that need those call session.Open themselves. With write_back false the game's changes
        // go to the save folder, with true into the game's own folder where that can be written.
        return session.Open(request, saves, temp, write_back, "", "", "", "");
    }
    fs::path root;
    std::string saves, temp;
    // Tests open several games in a row on this object, often without a Close between, so Open
    // must leave nothing of the former game or its error behind.
    GameSession session;
};

TEST_F(SessionTest, BareFolderAndProgram) {
    const fs::path folder = root / "Doom II!";
    WriteFile(folder / "DOOM2.EXE");
    // The slash at the end must not reach the source or the hash, which are compared below with
    // the path without it.
    ASSERT_TRUE(Open({folder.string() + "/", "prompt:", false, {}})) << session.error;
    // The folder's name is made fit for DOS: upper case, with the space and the exclamation mark
    // dropped. The display name keeps both.
    EXPECT_EQ(session.game.GetValue("game", "folder"), "C:\\DOOMII");
    EXPECT_EQ(session.game.fields.name, "Doom II!");
    EXPECT_EQ(session.source, folder.string());
    const std::string hash = Crc(folder.string() + "|Doom II!");
    EXPECT_EQ(session.SaveFolderHash(), hash);
    // The save folder's name ends in the eight digits of the hash, whatever stands before them.
    EXPECT_EQ(fs::path(session.save_folder)
                  .filename()
                  .string()
                  .substr(fs::path(session.save_folder).filename().string().size() - 8),
              hash);
    EXPECT_TRUE(fs::is_directory(session.save_folder));
    EXPECT_TRUE(session.changes_in_save_folder);
    EXPECT_EQ(session.GetSavesPath(), session.machine_folder + "/Saves");
    EXPECT_EQ(session.GetSystemName(), "FreeDOS, kernel 2040, FreeCOM 0.82 pl 3");

    // DOS and TEMP are folders the system puts on C: itself, and "!!!" has no usable character
    // left once the marks are dropped. All three fall back to C:\GAME.
    for (const char* name : {"dos", "temp", "!!!"}) {
        const fs::path other = root / name;
        fs::create_directories(other);
        ASSERT_TRUE(Open({other.string(), "prompt:", false, {}})) << session.error;
        EXPECT_EQ(session.game.GetValue("game", "folder"), "C:\\GAME") << name;
    }

    // An exe: target puts the folder at the root of C: and not in a folder of its own. SETUP.EXE
    // was not written, so Open does not check that the program is there.
    ASSERT_TRUE(Open({folder.string(), "exe:SETUP.EXE", false, {}})) << session.error;
    EXPECT_EQ(session.game.GetValue("game", "folder"), "C:\\");
    EXPECT_EQ(session.game.fields.exe, "SETUP.EXE");
    EXPECT_EQ(session.source, folder.string());
}

TEST_F(SessionTest, DatabaseGame) {
    const fs::path folder = root / "ad";
    WriteFile(folder / "GAME/2400AD.EXE", ForgeCrc(26496, 0x5A7EEE96));
    WriteFile(folder / "GAME/TILES.16", ForgeCrc(32768, 0x24A50509));
    std::vector<GameLaunchRequest> requests;
    ASSERT_TRUE(FindGameTargets(folder.string(), requests));
    // The request found by FindGameTargets carries its match, so the game opens at the root of
    // that match, the GAME folder, and not at the folder that was searched.
    ASSERT_TRUE(Open(requests[0])) << session.error;
    EXPECT_EQ(session.game.fields.name, "2400 A.D.");
    MachineOverrides o;
    session.merged.GetMachineOverrides(o);
    EXPECT_EQ(o.model, 0);
    EXPECT_EQ(session.source, (folder / "GAME").string());
    EXPECT_TRUE(session.from_database);

    // Rescanned when the request does not carry its match.
    fs::remove(folder / "GAME/TILES.16");
    // This request names only the id, so Open has to scan again, and one of the two key files is
    // gone. The failure must also leave the session closed, although the game was open just
    // before.
    EXPECT_FALSE(Open({folder.string(), "db:2400_ad", false, {}}));
    EXPECT_EQ(session.error, "2400_ad isn't recognised in ad any more");
    EXPECT_FALSE(session.open);
}

TEST_F(SessionTest, DescriptorSourcesAndEscapes) {
    const fs::path desc = root / "games" / "doom.krvx";
    WriteFile(root / "games" / "Games" / "Pack.zip");
    // The source path runs on past the ZIP file. It is split where the file ends: Games/Pack.zip
    // becomes the source and DOOM the folder inside it, kept with a slash at the end.
    WriteFile(desc, "[korvane]\nversion = 1\n[game]\nname = Doom\nfolder = C:\\DOOM\nsource = Games/Pack.zip/DOOM\n");
    ASSERT_TRUE(Open({desc.string(), "", false, {}})) << session.error;
    EXPECT_EQ(session.source, (root / "games" / "Games" / "Pack.zip").string());
    EXPECT_EQ(session.zip_root, "DOOM/");
    EXPECT_TRUE(session.source_is_zip);
    EXPECT_EQ(session.DescriptorSavePath(), session.source + "/DOOM");
    // The root inside the ZIP is part of the key, so two games in one archive get different save
    // folders even under the same name.
    const std::string hash = Crc(session.source + "|DOOM/|Doom");
    EXPECT_EQ(session.SaveFolderHash(), hash);

    fs::create_directories(root / "games" / "Games" / "Pack.zip2" / "DOOM");
    struct Case {
        const char* body;
        const char* error;
    };
    // Only the error tells the cases apart. They cover a backslash path, the second entry of a
    // list and a path that starts inside the folder but climbs out of it: x/../../d.img goes down
    // one and up two. None of the escaping paths exists, and the error is still about the escape,
    // so that is checked before the disk is searched. A null error stands for the text that needs
    // the scratch folder's path and is put together in the loop.
    const Case cases[] = {
        {"source = ../outside\n", "[game] source must stay inside the descriptor's folder: ../outside"},
        {"[drives]\ncdrom = a.iso, ..\\..\\b.iso\n",
         "[drives] cdrom must stay inside the descriptor's folder: ..\\..\\b.iso"},
        {"[drives]\nhdd_primary_slave = x/../../d.img\n",
         "[drives] hdd_primary_slave must stay inside the descriptor's folder: x/../../d.img"},
        {"", "doom.krvx: no folder in [game], the game's folder on C: such as C:\\GAME, or C:\\ for the root"},
        {"source = gone\n", nullptr},
    };
    for (const Case& c : cases) {
        std::string text = "[korvane]\nversion = 1\n[game]\nname = Doom\n";
        // Every case gets a folder line but the one that expects the complaint about it. Without
        // that line the other cases would stop at that error and not reach their own.
        if (c.error && std::string(c.error).find("no folder") == std::string::npos) text += "folder = C:\\DOOM\n";
        if (!c.error) text += "folder = C:\\DOOM\n";
        text += c.body;
        WriteFile(desc, text);
        EXPECT_FALSE(Open({desc.string(), "", false, {}})) << c.body;
        if (c.error)
            EXPECT_EQ(session.error, c.error);
        else
            EXPECT_EQ(session.error, "The game's folder or ZIP isn't there: " + (root / "games" / "gone").string());
    }

    // A descriptor inside a ZIP may not name an absolute path.
    const std::string zip = (root / "games" / "set.zip").string();
    int err = 0;
    zip_t* archive = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(archive, nullptr);
    // libzip reads this buffer when zip_close runs and not when the entry is added, so it has to
    // outlive the call below.
    static const std::string inner =
        "[korvane]\nversion = 1\n[game]\nname = In\nfolder = C:\\IN\n[drives]\ncdrom = /etc/passwd\n";
    zip_file_add(archive, "in.krvx", zip_source_buffer(archive, inner.data(), inner.size(), 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    // For a ZIP the target names the descriptor's entry. An absolute path is refused there
    // outright, with an error of its own.
    EXPECT_FALSE(Open({zip, "in.krvx", false, {}}));
    EXPECT_EQ(session.error, "[drives] cdrom: a descriptor inside a ZIP file can't name an absolute path: /etc/passwd");
    EXPECT_FALSE(Open({zip, "none.krvx", false, {}}));
    EXPECT_EQ(session.error, "Unable to read none.krvx in set.zip");
}

TEST_F(SessionTest, PathsOutsideTheFolderNeedTheUsersWordAndStayUnchanged) {
    // A descriptor dropped into a game's folder named the user's other
    // folders and disks, and the guest wrote into them.
    const fs::path elsewhere = root / "elsewhere";
    // The program and the disk really exist, so a refusal can't be mistaken for a file that isn't
    // there.
    WriteFile(elsewhere / "GAME" / "GAME.EXE");
    WriteFile(elsewhere / "disk.img", std::string(9 * 1024 * 1024, '\0'));
    WriteFile(root / "games" / "DATA" / "GAME.EXE");
    const fs::path desc = root / "games" / "game.krvx";
    const std::string head = "[korvane]\nversion = 1\n[game]\nname = Far\nfolder = C:\\FAR\n";
    WriteFile(desc, head + "source = " + (elsewhere / "GAME").string() +
                        "\n[drives]\nhdd_primary_slave = " + (elsewhere / "disk.img").string() + "\n");
    const std::string refusal =
        "[game] source names a path outside the descriptor's folder: " + (elsewhere / "GAME").string();

    // Both conditions are needed: the user opened the descriptor directly and allowed outside
    // paths. The first case has the permission but was found in a folder, the second was opened
    // but not allowed, and both end in the same refusal.
    struct Case {
        const char* what;
        bool opened_directly;
        int allowed;
        bool opens;
    };
    const Case cases[] = {
        {"found in a folder, allowed", false, kOutsideWritable, false},
        {"opened, not allowed", true, kOutsideRefused, false},
        {"opened, read only", true, kOutsideReadOnly, true},
        {"opened, writable", true, kOutsideWritable, true},
    };
    for (const Case& c : cases) {
        GameLaunchRequest request{desc.string(), "", false, {}};
        request.opened_directly = c.opened_directly;
        request.outside_paths = c.allowed;
        // write_back is true for all cases, so it is the read-only permission alone that sends the
        // changes to the save folder.
        EXPECT_EQ(Open(request, true), c.opens) << c.what << ": " << session.error;
        if (!c.opens) {
            EXPECT_EQ(session.error, refusal) << c.what;
            EXPECT_TRUE(session.outside_refused) << c.what;
            continue;
        }
        EXPECT_EQ(session.source, (elsewhere / "GAME").string());
        EXPECT_TRUE(session.source_outside);
        const bool read_only = c.allowed == kOutsideReadOnly;
        // Read only: the game's changes go to the save folder, the disk is attached write-protected.
        EXPECT_EQ(session.changes_in_save_folder, read_only) << c.what;
        EXPECT_EQ(session.SourceReadOnly(), read_only) << c.what;
        // Slot 1 is the primary slave, whose image lies outside the folder. Slot 3 has no disk in
        // this descriptor and must not be reported as read-only.
        EXPECT_EQ(session.SlotReadOnly(1), read_only) << c.what;
        EXPECT_FALSE(session.SlotReadOnly(3));
        EXPECT_EQ(session.GetSavesPath() == (elsewhere / "GAME").string(), !read_only) << c.what;
    }

    // Each key is held to the same rule; paths that lead back into the
    // folder, absolute or not, need nobody's word.
    struct KeyCase {
        // Built at run time because the paths contain the scratch folder; an empty error means
        // that the descriptor opens.
        std::string body;
        std::string error;
    };
    // An absolute path outside and a relative one with ".." get different messages, but both set
    // outside_refused. x.iso does not exist, so the refusal comes before any search for the file.
    // The last two cases give an absolute path to games/DATA, which lies inside the descriptor's
    // folder and needs no permission.
    const KeyCase keys[] = {
        {"[drives]\ncdrom = " + (elsewhere / "x.iso").string() + "\n",
         "[drives] cdrom names a path outside the descriptor's folder: " + (elsewhere / "x.iso").string()},
        {"[drives]\nfloppy_a = a.img, ../elsewhere/disk.img\n",
         "[drives] floppy_a must stay inside the descriptor's folder: ../elsewhere/disk.img"},
        {"[drives]\nhdd_secondary_slave = " + (elsewhere / "disk.img").string() + "\n",
         "[drives] hdd_secondary_slave names a path outside the descriptor's folder: " +
             (elsewhere / "disk.img").string()},
        {"source = " + (root / "games" / "DATA").string() + "\n", ""},
        {"source = DATA\n[drives]\ncdrom = " + (root / "games" / "DATA").string() + "\n", ""},
    };
    for (const KeyCase& k : keys) {
        WriteFile(desc, head + k.body);
        GameLaunchRequest request{desc.string(), "", false, {}};
        request.opened_directly = true;
        EXPECT_EQ(Open(request, true), k.error.empty()) << k.body << session.error;
        // The cases that open come after failed ones, so this also checks that a successful Open
        // clears the old error.
        EXPECT_EQ(session.error, k.error) << k.body;
        EXPECT_EQ(session.outside_refused, !k.error.empty()) << k.body;
        if (k.error.empty()) {
            EXPECT_FALSE(session.source_outside) << k.body;
        }
    }
}

TEST_F(SessionTest, SettingsAreKeptAndForgotten) {
    const fs::path folder = root / "Game";
    fs::create_directories(folder);
    ASSERT_TRUE(Open({folder.string(), "prompt:", false, {}})) << session.error;
    GameDescriptor s;
    ASSERT_TRUE(s.Parse("[korvane]\nversion = 1\n[sound]\nmidi_out = none\n"));
    ASSERT_TRUE(session.SaveSettings(s));
    EXPECT_TRUE(fs::exists(session.settings_path));
    // SaveSettings has to bring the merged descriptor up to date at once, without a new Open; the
    // word none becomes the value 2.
    EXPECT_EQ(session.merged.fields.midi_out, 2);
    // Stands for a start-up file the user changed earlier, kept in the machine's system folder. It
    // is there to be removed by the empty settings below.
    WriteFile(fs::path(session.machine_folder) / "FreeDOS" / "CONFIG.SYS");

    // A second Open must read the setting back from the file, not from what the session still
    // holds in memory.
    ASSERT_TRUE(Open({folder.string(), "prompt:", false, {}})) << session.error;
    EXPECT_EQ(session.merged.GetValue("sound", "midi_out"), "none");
    GameDescriptor empty;
    ASSERT_TRUE(empty.Parse("[korvane]\nversion = 1\n"));
    // Settings with nothing in them mean going back to the defaults: the settings file is deleted,
    // and the kept CONFIG.SYS with it, instead of an empty file being written.
    ASSERT_TRUE(session.SaveSettings(empty));
    EXPECT_FALSE(fs::exists(session.settings_path));
    EXPECT_FALSE(fs::exists(fs::path(session.machine_folder) / "FreeDOS" / "CONFIG.SYS"));
    EXPECT_FALSE(session.merged.IsSet("sound", "midi_out"));
}

// Another running copy of the program holds a machine's folder disk: its
// lock names a live process that is not this one.
void HoldMachine(const std::string& machine_folder) {
    // The parent process is alive while the test runs and has another number than this one, which
    // is all the lock needs to name. The parent folders are made by WriteFile.
    WriteFile(fs::path(machine_folder) / "Disk" / "Lock", std::to_string(getppid()) + "\n");
}

TEST_F(SessionTest, MachineNumbers) {
    const fs::path folder = root / "Game";
    fs::create_directories(folder);
    ASSERT_TRUE(Open({folder.string(), "prompt:", false, {}})) << session.error;
    const std::string save = session.save_folder;
    EXPECT_EQ(session.machine_number, 1u);
    // Machine 1 lives in the save folder itself, the others in "Machine 2" to "Machine 8" below
    // it. Its lock therefore goes straight into save.
    HoldMachine(save);
    ASSERT_TRUE(Open({folder.string(), "prompt:", false, {}})) << session.error;
    EXPECT_EQ(session.machine_number, 2u);
    EXPECT_EQ(session.machine_folder, save + "/Machine 2");
    EXPECT_TRUE(session.changes_in_save_folder);
    // With machine 1 held above, this makes eight held machines, the most a game can have, and the
    // next Open has to fail instead of making a ninth folder.
    for (int n = 2; n <= 8; ++n) HoldMachine(save + "/Machine " + std::to_string(n));
    EXPECT_FALSE(Open({folder.string(), "prompt:", false, {}}));
    EXPECT_EQ(session.error, "Game already runs on 8 machines of this computer");

    // Changes written into the game's folder take a machine lock of their
    // own, released when the game closes.
    fs::remove_all(save);
    ASSERT_TRUE(Open({folder.string(), "prompt:", false, {}}, true)) << session.error;
    EXPECT_FALSE(session.changes_in_save_folder);
    const std::string lock = session.lock_file_path;
    // A lock file is named only when changes go into the game's folder, which write_back true asks
    // for here. Close has to delete it, or the game's folder would still look taken.
    ASSERT_FALSE(lock.empty());
    EXPECT_TRUE(fs::exists(lock));
    session.Close();
    EXPECT_FALSE(fs::exists(lock));
}

// Without $XDG_RUNTIME_DIR the locks live beside the per-process temporary
// folders, which every running copy shares, however the folder is spelt.
TEST_F(SessionTest, LocksAreSharedBySiblingTemporaryFolders) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied before unsetenv, after which the text behind the pointer from getenv may no longer be
    // valid. The pointer itself is only tested for null later, to know whether there was a value
    // to put back.
    const std::string kept = runtime ? runtime : "";
    unsetenv("XDG_RUNTIME_DIR");
    const fs::path folder = root / "Shared";
    fs::create_directories(folder);
    // The second spelling ends in a slash. If that were not removed first, the parent folder would
    // come out as tmp/42 and its locks would lie apart from those of tmp/41.
    for (const std::string& spelling : {(root / "tmp" / "41").string(), (root / "tmp" / "42").string() + "/"}) {
        SCOPED_TRACE(spelling);
        temp = spelling;
        ASSERT_TRUE(Open({folder.string(), "prompt:", false, {}}, true)) << session.error;
        EXPECT_EQ(fs::path(session.lock_file_path).parent_path(), root / "tmp" / "locks");
        session.Close();
    }
    if (runtime) setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
}

// Runs a test from another working folder, so that relative spellings of
// a game's path mean something; the old one comes back afterwards.
struct InFolder {
    // The test's local object goes out of scope before TearDown runs, so the process has left the
    // scratch folder by the time that is deleted.
    char back[4096] = {};
    explicit InFolder(const fs::path& folder) {
        EXPECT_NE(getcwd(back, sizeof back), nullptr);
        EXPECT_EQ(chdir(folder.c_str()), 0);
    }
    ~InFolder() { EXPECT_EQ(chdir(back), 0); }
};

void MakeZip(const fs::path& path) {
    int err = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(archive, nullptr);
    static const char kProgram[] = "\xC3";
    // The length is given as 1, which leaves out the zero that ends the literal. The static array
    // is still there when zip_close reads it.
    zip_file_add(archive, "GAME.COM", zip_source_buffer(archive, kProgram, 1, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

std::vector<std::string> Entries(const std::string& folder) {
    // Gives names without their paths, in whatever order the file system returns them, so callers
    // should compare counts or sort first.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

// A game's save folder, its settings, journal and Saves overlay, belong to
// the game's files, not to how their path was typed: the name, "./name",
// the absolute path, a ".." or "/." spelling and a symbolic link all reach
// one save folder, and settings saved through one are read through another.
TEST_F(SessionTest, EverySpellingOfAGameReachesOneSaveFolder) {
    fs::create_directories(root / "games" / "zgame");
    // Only there so that sub/../zgame.zip can be followed by the system, which needs each folder
    // on the way to exist.
    fs::create_directories(root / "games" / "sub");
    MakeZip(root / "games" / "zgame.zip");
    fs::create_directory_symlink(root / "games" / "zgame", root / "games" / "linked");
    fs::create_symlink("zgame.zip", root / "games" / "linked.zip");
    InFolder in_games(root / "games");
    for (const std::string& base : {std::string("zgame"), std::string("zgame.zip")}) {
        const bool zip = base == "zgame.zip";
        SCOPED_TRACE(base);
        // The first spelling makes the save folder and the other four must find it. The two kinds
        // of game differ only in how the last two are written: a folder can be given as zgame/. or
        // through a link with a slash at the end, a file can't.
        const std::vector<std::string> spellings = {
            base,
            "./" + base,
            (root / "games" / base).string(),
            zip ? "sub/../zgame.zip" : "zgame/.",
            zip ? "linked.zip" : "linked/",
        };
        std::string save_folder, lock_hash;
        for (size_t i = 0; i < spellings.size(); ++i) {
            SCOPED_TRACE(spellings[i]);
            ASSERT_TRUE(Open({spellings[i], "prompt:", false, {}})) << session.error;
            // Also expected through the link, whose own name is linked. The game's name is part of
            // the hash, so taking it from the link would lead to another save folder.
            EXPECT_EQ(session.game.fields.name, "zgame");
            if (i == 0) {
                save_folder = session.save_folder;
                lock_hash = session.LockHash();
                GameDescriptor s;
                ASSERT_TRUE(s.Parse("[korvane]\nversion = 1\n[sound]\nmidi_out = none\n"));
                ASSERT_TRUE(session.SaveSettings(s));
                WriteFile(fs::path(session.GetSavesPath()) / "SAVE1.DAT");
                continue;
            }
            EXPECT_EQ(session.save_folder, save_folder);
            // The lock must agree as well, or two copies started with different spellings could
            // both write into the game's folder.
            EXPECT_EQ(session.LockHash(), lock_hash);
            EXPECT_EQ(session.merged.GetValue("sound", "midi_out"), "none");
            EXPECT_TRUE(fs::exists(fs::path(session.GetSavesPath()) / "SAVE1.DAT"));
        }
    }
    // One folder for zgame and one for zgame.zip. Both games have the name zgame, and only their
    // different source paths keep them apart.
    EXPECT_EQ(Entries(saves).size(), 2u);
}

// A save folder made when the key was the path as typed is moved to the
// canonical key once; a second one is never merged over the first, and one
// that another running copy has open stays where it is until the next open.
TEST_F(SessionTest, AnOldKeysSaveFolderIsMovedOnceAndNeverOverwritten) {
    MakeZip(root / "zgame.zip");
    InFolder in_root(root);
    const std::string typed = "./zgame.zip";
    // Built by hand as the former key would give it: the path as typed, a bar and the name. For
    // ./zgame.zip that differs from the canonical path's CRC, so the folder can be found only by
    // looking for the old key too.
    const fs::path old_folder = fs::path(saves) / ("zgame." + Crc(typed + "|zgame"));
    WriteFile(old_folder / "Settings.ini", "[korvane]\nversion = 1\n[sound]\nmidi_out = none\n");
    WriteFile(old_folder / "Saves" / "SAVE1.DAT", "old slot");

    ASSERT_TRUE(Open({typed, "prompt:", false, {}})) << session.error;
    const std::string canonical = session.save_folder;
    EXPECT_EQ(canonical,
              (fs::path(saves) / ("zgame." + Crc(fs::canonical(root / "zgame.zip").string() + "|zgame"))).string());
    // The folder is moved, not copied. Settings and save slot have to turn up under the new name,
    // and nothing may remain under the old one.
    EXPECT_FALSE(fs::exists(old_folder));
    EXPECT_EQ(session.merged.GetValue("sound", "midi_out"), "none");
    std::string slot;
    EXPECT_TRUE(ReadTextFile(JoinPath(session.GetSavesPath(), "SAVE1.DAT"), 100, slot, false));
    EXPECT_EQ(slot, "old slot");
    // Ends the session's hold on the folder before the next part puts a second old folder in
    // place.
    session.Close();

    // Both there: the canonical one is used and the old one is left whole.
    WriteFile(old_folder / "Saves" / "SAVE1.DAT", "second copy");
    ASSERT_TRUE(Open({typed, "prompt:", false, {}})) << session.error;
    EXPECT_EQ(session.save_folder, canonical);
    EXPECT_TRUE(ReadTextFile(JoinPath(session.GetSavesPath(), "SAVE1.DAT"), 100, slot, false));
    EXPECT_EQ(slot, "old slot");
    EXPECT_TRUE(ReadTextFile((old_folder / "Saves" / "SAVE1.DAT").string(), 100, slot, false));
    // Both contents are read back: the new folder still has its first slot, and the old one was
    // neither merged nor deleted.
    EXPECT_EQ(slot, "second copy");
    session.Close();

    // Only the old one, open in another running copy: used where it is.
    fs::remove_all(canonical);
    // The lock makes the old folder busy, so moving it would take files away from a running game.
    // The session uses it under its old name as machine 2, since machine 1 is the held one.
    HoldMachine(old_folder.string());
    ASSERT_TRUE(Open({typed, "prompt:", false, {}})) << session.error;
    EXPECT_EQ(session.save_folder, old_folder.string());
    EXPECT_EQ(session.machine_number, 2u);
    EXPECT_FALSE(fs::exists(canonical));
}

}  // namespace

namespace {

// A game whose folder was read-only kept its saves in its save folder: a
// later mount shows them on C: while the folder stays read-only, and the
// first mount that can write the folder writes them into it.
TEST_F(SessionTest, SavesKeptWhileTheFolderWasReadOnlyGoIntoItOnceItCanBeWritten) {
    const fs::path folder = root / "Game";
    // A mount of its own lets the test switch the folder between read-only and writable; the files
    // must be written before the first switch.
    SmallTmpfs mount(folder.string(), 1 << 20);
    ASSERT_TRUE(mount.Mounted());
    WriteFile(folder / "GAME.EXE", "MZ game");
    WriteFile(folder / "OLD.SAV", "old save");
    ASSERT_TRUE(mount.Remount(1 << 20, true));
    // First pass: the folder can't be written and C: shows its files with the saved changes laid
    // over them. Second pass: the same changes are written into the folder and the overlay
    // disappears. C: has to look the same to the game both times.
    for (const bool writable : {false, true}) {
        SCOPED_TRACE(writable ? "writable again" : "read-only");
        // write_back is true in both passes, so only the state of the mount decides where the
        // changes go.
        ASSERT_TRUE(Open({folder.string(), "prompt:", false, {}}, true)) << session.error;
        EXPECT_EQ(session.folder_read_only, !writable);
        const fs::path saves_overlay = fs::path(session.machine_folder) / "Saves";
        if (!writable) {
            // What the game saved then, as its write-back left it.
            WriteFile(saves_overlay / "NEW.SAV", "new save");
            // Deletions are kept as a list of names in this file. OLD.SAV is still in the
            // read-only folder, and only this line hides it on C:.
            WriteFile(saves_overlay / ".deleted", "OLD.SAV\n");
        }
        ASSERT_TRUE(session.Mount(MachineConfig())) << session.error;
        ASSERT_NE(session.c_disk, nullptr);
        const FatImage& image = *session.c_disk->image;
        EXPECT_GE(image.FindChild(image.gameFolder, "NEW.SAV"), 0);
        EXPECT_EQ(image.FindChild(image.gameFolder, "OLD.SAV"), -1);
        EXPECT_EQ(session.c_disk->folderReadOnly, writable ? 0 : 1);
        EXPECT_EQ(fs::exists(folder / "NEW.SAV"), writable);
        EXPECT_EQ(fs::exists(folder / "OLD.SAV"), !writable);
        // Once its contents are in the folder the overlay has to go, or a later mount would lay
        // old saves over newer ones.
        EXPECT_EQ(fs::exists(saves_overlay), !writable);
        // The session lets go of the folder before the mount is changed. The remount makes it
        // writable for the second pass.
        session.Close();
        ASSERT_TRUE(mount.Remount(1 << 20, false));
    }
}

TEST_F(SessionTest, MountChecksDrivesBeforeBuilding) {
    MachineConfig machine;
    const fs::path dir = root / "g";
    WriteFile(dir / "GAME.EXE");
    struct Case {
        const char* body;
        std::string error;
    };
    // Each descriptor opens without complaint and fails at Mount with its own message. A lost
    // floppy image is named as the descriptor spells it, a hard disk by its full path, and a
    // folder named after a system file is refused because both can't stand in the root of C:.
    const Case cases[] = {
        {"folder = C:\\G\n[drives]\nfloppy_a = a.img, missing.img\n", "G isn't there: missing.img"},
        {"folder = C:\\G\n[drives]\ncdrom = /\n", "A drive's root can't be the game's CD: /"},
        {"folder = C:\\G\n[drives]\nhdd_secondary_slave = gone.hdd\n",
         "The game's hard disk isn't there: " + (dir / "gone.hdd").string()},
        {"folder = C:\\CONFIG.SYS\n",
         "The game's folder, C:\\CONFIG.SYS, is the system's: give it another folder in [game]"},
        {"folder = C:\\G\n[dos]\nsystem = msdos\n",
         "This game needs MS-DOS, and none has been imported: import your own MS-DOS setup disks first"},
    };
    // The first image of the floppy list exists, so the first case fails at the second one: every
    // entry of the list is checked, not only the one in the drive.
    WriteFile(dir / "a.img", std::string(1474560, '\0'));
    // Opened by the user, who lets it read outside its folder (the drive's root).
    GameLaunchRequest request{(dir / "g.krvx").string(), "", false, {}};
    request.opened_directly = true;
    request.outside_paths = kOutsideReadOnly;
    for (const Case& c : cases) {
        WriteFile(dir / "g.krvx", std::string("[korvane]\nversion = 1\n[game]\nname = G\n") + c.body);
        ASSERT_TRUE(Open(request)) << session.error;
        EXPECT_FALSE(session.Mount(machine)) << c.body;
        EXPECT_EQ(session.error, c.error);
        // The drives are checked before C: is built, and a failed mount must leave no disk behind.
        EXPECT_EQ(session.c_disk, nullptr);
    }
    // The game's first floppy was found beside its descriptor.
    WriteFile(dir / "g.krvx",
              "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\G\n[drives]\nfloppy_a = A.IMG\n"
              "hdd_primary_slave = DISK\n");
    fs::create_directories(dir / "disk");
    WriteFile(dir / "disk" / "DATA.TXT");
    ASSERT_TRUE(Open({(dir / "g.krvx").string(), "", false, {}}, false)) << session.error;
    // The result is not checked, because building C: may fail here. The floppy list is filled
    // before that step and can be tested either way.
    session.Mount(machine);  // C: itself needs the built-in FreeDOS
    ASSERT_EQ(session.floppy_a.size(), 1u);
    // The descriptor says A.IMG and the file is a.img: names are found without regard to case, and
    // the path kept is the one on disk.
    EXPECT_EQ(session.floppy_a[0], (dir / "a.img").string());
}

TEST_F(SessionTest, AnImageIsItsOwnC) {
    const fs::path dir = root / "img";
    WriteFile(dir / "game.hdd", std::string(4096, '\0'));
    // No folder line is needed here. A game on a disk image brings its own C:, so there is no
    // place to choose for its files.
    WriteFile(dir / "g.krvx", "[korvane]\nversion = 1\n[game]\nname = G\nsource = game.hdd\n");
    ASSERT_TRUE(Open({(dir / "g.krvx").string(), "", false, {}}, true)) << session.error;
    EXPECT_TRUE(session.c_is_image);
    EXPECT_FALSE(session.changes_in_save_folder);
    EXPECT_EQ(session.GetSystemName(), "DOS in its image");
    ASSERT_TRUE(session.Mount(MachineConfig()));
    // Slot 0 is C:, and it gets the image file itself. No folder disk is built, which is why
    // c_disk stays null, and no working copy is made, so the game writes straight into its image.
    EXPECT_EQ(session.slot_paths[0], (dir / "game.hdd").string());
    EXPECT_EQ(session.c_disk, nullptr);
    EXPECT_TRUE(session.GetWorkingImagePath().empty());
}

TEST_F(SessionTest, KeptStartupFilesAreMerged) {
    const fs::path dir = root / "Game";
    fs::create_directories(dir);
    ASSERT_TRUE(Open({dir.string(), "prompt:", false, {}})) << session.error;
    const fs::path system = fs::path(session.machine_folder) / "FreeDOS";
    // Three texts for a three-way merge: base is what was generated last time, kept is that text
    // with the user's line SET MINE=1, and fresh is newly generated with SET BLASTER=A220. Both
    // additions stand at the same place, before KRVRUN.
    const std::string base = "@ECHO OFF\r\nPATH C:\\FREEDOS\\BIN\r\nKRVRUN\r\nIF ERRORLEVEL 1 GOTO END\r\n";
    const std::string kept =
        "@ECHO OFF\r\nPATH C:\\FREEDOS\\BIN\r\nSET MINE=1\r\nKRVRUN\r\nIF ERRORLEVEL 1 GOTO END\r\n";
    const std::string fresh =
        "@ECHO OFF\r\nPATH C:\\FREEDOS\\BIN\r\nSET BLASTER=A220\r\nKRVRUN\r\nIF ERRORLEVEL 1 GOTO END\r\n";

    // No kept file: the generated text.
    EXPECT_EQ(session.MergeConfigSys("AUTOEXEC.BAT", fresh), fresh);
    EXPECT_FALSE(session.kept_config);

    WriteFile(system / "AUTOEXEC.BAT", kept);
    // The generated text belonging to the kept file is stored in .base. Without it a line added by
    // the user could not be told from one that the generator has since dropped.
    WriteFile(system / ".base" / "AUTOEXEC.BAT", base);
    // Unchanged generator output: the kept file byte for byte.
    EXPECT_EQ(session.MergeConfigSys("AUTOEXEC.BAT", base), kept);
    // Nothing had to be merged, so the file must not be listed; the list is what the start report
    // tells the user about.
    EXPECT_TRUE(session.merged_config_files.empty());

    const std::string merged = session.MergeConfigSys("AUTOEXEC.BAT", fresh);
    EXPECT_NE(merged.find("SET MINE=1\r\n"), std::string::npos) << merged;
    EXPECT_NE(merged.find("SET BLASTER=A220\r\n"), std::string::npos) << merged;
    // Both lines surviving is not enough: a SET after KRVRUN would take effect only once the game
    // has ended.
    EXPECT_LT(merged.find("SET MINE=1"), merged.find("KRVRUN"));
    EXPECT_EQ(session.merged_config_files, std::vector<std::string>{"AUTOEXEC.BAT"});
    std::string stored;
    ASSERT_TRUE(ReadTextFile((system / "AUTOEXEC.BAT").string(), UINT64_MAX, stored, true));
    // The merged text replaces the kept file, and the fresh text becomes the new base. Both must
    // be stored together, or the next start would compare against the wrong text and merge the
    // same change again.
    EXPECT_EQ(stored, merged);
    ASSERT_TRUE(ReadTextFile((system / ".base" / "AUTOEXEC.BAT").string(), UINT64_MAX, stored, true));
    EXPECT_EQ(stored, fresh);
}

}  // namespace

namespace {

// The 3dfx program's choice over the game's files as they stand on C:.
TEST_F(SessionTest, ThreeDfxProgramChoice) {
    // The choice is made from the text inside the programs. One that mentions glide2x needs the
    // driver; the driver is known by its library text, but a copy that also says it cannot
    // determine the glide port does not count as one.
    const std::string glide_user = std::string("MZ") + std::string(80, ' ') + "uses glide2x";
    const std::string driver = std::string("MZ") + std::string(80, ' ') + "DOS/4G dynamic link library glide2x";
    struct Case {
        const char* run;  // [run] lines
        const char* ovl;  // GLIDE2X.OVL beside the program, or null
        bool voodoo;      // the machine has a Voodoo
        bool runs;
        uint32_t type;      // notice type when it has a title
        const char* title;  // "" for no notice
        const char* message;
    } cases[] = {
        {"exe = GAME.EXE\nvoodoo_exe = GL.EXE\nprogram = voodoo\n", nullptr, false, false, 6,
         "The 3dfx Voodoo needs a Pentium machine", "GAME.EXE runs instead"},
        {"exe = GAME.EXE\nvoodoo_exe = GL.EXE\nprogram = voodoo\n", nullptr, true, false, 7,
         "GL.EXE needs the 3dfx Voodoo driver", "GAME.EXE runs instead"},
        {"exe = GAME.EXE\nvoodoo_exe = GL.EXE\nprogram = voodoo\n", "driver", true, true, 0, "", ""},
        {"exe = GAME.EXE\nvoodoo_exe = GL.EXE\nprogram = voodoo\n", "refuses", true, false, 7,
         "GL.EXE needs the 3dfx Voodoo driver", "GAME.EXE runs instead"},
        {"exe = GAME.EXE\nvoodoo_exe = MISSING.EXE\nprogram = voodoo\n", nullptr, true, false, 6,
         "MISSING.EXE isn't in the game", "GAME.EXE runs instead"},
        {"exe = GAME.EXE\nvoodoo_exe = D:\\GLIDE.EXE\nprogram = voodoo\n", nullptr, true, true, 0, "", ""},
        {"program = voodoo\n", nullptr, true, false, 6, "The game has no 3dfx program", "The DOS prompt runs instead"},
        // The ordinary program that needs the driver on a Voodoo machine.
        {"exe = GL.EXE\n", nullptr, true, false, 7, "GL.EXE needs the 3dfx Voodoo driver", ""},
        {"exe = GL.EXE\n", nullptr, false, false, 0, "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh folder for each case, so that a driver file written for one isn't found by the
        // next.
        const fs::path dir = root / ("g" + std::to_string(n++));
        WriteFile(dir / "GAME.EXE", "MZ plain");
        WriteFile(dir / "GL.EXE", glide_user);
        if (c.ovl)
            WriteFile(dir / "GLIDE2X.OVL",
                      std::string(c.ovl) == "driver" ? driver : driver + " Cannot determine glide port");
        WriteFile(dir / "g.krvx",
                  std::string("[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\G\n[run]\n") + c.run);
        ASSERT_TRUE(Open({(dir / "g.krvx").string(), "", false, {}})) << session.error;
        // Only the game's folder is put into the image; the choice needs no mounted disk and no
        // DOS system.
        FatImage image;
        ASSERT_TRUE(image.AddGameFolder(dir.string(), "G"));
        MachineConfig machine;
        machine.voodoo = c.voodoo;
        EXPECT_EQ(session.ChooseGlideProgram(image, machine), c.runs) << c.run;
        EXPECT_EQ(session.glide_notice.title, c.title) << c.run;
        EXPECT_EQ(session.glide_notice.message, c.message) << c.run;
        if (*c.title) {
            EXPECT_EQ(session.glide_notice.type, c.type) << c.run;
        }
    }
}

// The start report, line by line in its order.
TEST_F(SessionTest, StartReport) {
    const fs::path dir = root / "Game";
    fs::create_directories(dir);
    ASSERT_TRUE(Open({dir.string(), "prompt:", false, {}})) << session.error;
    std::vector<GameNotice> notices;
    session.ReportStart(notices);
    EXPECT_TRUE(notices.empty()) << "an ordinary start says nothing";

    // The reports are filled in by hand, so no interrupted session has to be staged.
    WriteBackReport c_drive;
    c_drive.writtenBack = 1;
    c_drive.filesWritten = 3;
    c_drive.source = session.source;
    WriteBackReport slot;
    slot.refused = 1;
    slot.kept = 1;
    // This source is not the game's own folder, so its notice starts with the last part of the
    // path, DATA. The reports with session.source carry no such prefix.
    slot.source = "/games/extra/DATA";
    slot.messages = {"a sector was out of place"};
    WriteBackReport conflicts;
    conflicts.writtenBack = 1;
    conflicts.conflictFiles = 2;
    conflicts.source = session.source;
    // The empty report at the end stands for a disk with nothing to recover and must give no
    // notice: four reports lead to three lines.
    session.recoveries = {c_drive, slot, conflicts, WriteBackReport()};
    // Set in another order than the report gives them: the read-only notice comes before the items
    // left out, and the merged start-up file last.
    session.left_out = 4;
    session.folder_read_only = true;
    session.merged_config_files = {"CONFIG.SYS"};
    session.ReportStart(notices);
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {0, "The last session's changes were saved|3 files written back"},
        {4, "The last session's disk didn't add up, it goes on as it was left|DATA: a sector was out of place"},
        {0, "The last session's changes were saved|2 files in Conflicts"},
        {1, "The game's folder is read-only: saves go to the save folder|" + session.GetSavesPath()},
        {3, "Part of the game's folder didn't fit DOS|4 items left out"},
        {5, "Your CONFIG.SYS changes now apply to its new version|" + session.SystemFolderName()},
    };
    // Stops here when the counts differ, since the loop reads notices by the index of the expected
    // list.
    ASSERT_EQ(notices.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(notices[i].type, expected[i].first) << i;
        EXPECT_EQ(notices[i].title + "|" + notices[i].message, expected[i].second) << i;
    }
}

}  // namespace

namespace {

std::string PackageOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    ZipWriter zip;
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a string.
    EXPECT_TRUE(zip.Start());
    for (const auto& [name, data] : entries) EXPECT_TRUE(zip.Add(name, data.data(), data.size(), 6, 0));
    std::string out;
    EXPECT_TRUE(zip.Finish(out));
    return out;
}

// A made-up MS-DOS 6.22 package as the importer writes it.
std::string MsDosPackage(std::string& boot) {
    // Lays out a boot sector of 512 bytes: a jump at the start, an eight-character system name at
    // offset 3 and the signature 55 AA in the last two bytes. ImportedSoftwareOnC looks for the
    // name again on the finished disk.
    boot.assign(512, '\0');
    boot[0] = '\xEB';
    boot[1] = 0x3C;
    boot[2] = '\x90';
    boot.replace(3, 8, "MSDOS5.0");
    boot[510] = 0x55;
    boot[511] = '\xAA';
    return PackageOf({{"version.txt", "id=msdos6\r\nname=MS-DOS 6.22\r\nsource=00000000\r\n"},
                      {"boot.bin", boot},
                      {"C/COMMAND.COM", "shell"},
                      {"C/IO.SYS", "io"},
                      {"C/MSDOS.SYS", "msdos"},
                      {"C/DOS/COMMAND.COM", "shell"},
                      {"C/DOS/HIMEM.SYS", "himem"},
                      {"C/DOS/EMM386.EXE", "emm"}});
}

// The child of a folder on C: by name, or null.
const FatEntry* Child(const FatImage& image, uint32_t folder, const std::string& name) {
    // FindChild gives an index into entries, or a negative number for no such name. Folder 0 is
    // the root. The pointer is good only while the image's entries stay as they are.
    const int32_t i = image.FindChild(folder, name);
    return i < 0 ? nullptr : &image.entries[static_cast<uint32_t>(i)];
}

// C: of an MS-DOS game with the UltraSound and a Voodoo: the imported
// packages and driver are where DOS and the game look for them.
TEST_F(SessionTest, ImportedSoftwareOnC) {
    const fs::path system = root / "System";
    std::string boot;
    WriteFile(system / "MS-DOS.zip", MsDosPackage(boot));
    WriteFile(system / "UltraSound.zip", PackageOf({{"version.txt", "id=gusfolder\r\nname=Gravis UltraSound\r\n"},
                                                    {"ULTRASND.INI", "[sound]"},
                                                    {"MIDI/ACPIANO.PAT", "patch"}}));
    const std::string driver = std::string("MZ") + std::string(80, ' ') + "DOS/4G dynamic link library glide2x";
    WriteFile(system / "GLIDE2X.OVL", driver);
    const fs::path dir = root / "g";
    WriteFile(dir / "GAME.EXE", "MZ game");
    // The game's own copy carries the text that marks it as no usable driver. It must not win over
    // the imported one, since DOS programs would look beside themselves first.
    WriteFile(dir / "GLIDE2X.OVL", driver + " Cannot determine glide port");
    WriteFile(dir / "g.krvx",
              "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\G\n[run]\nexe = GAME.EXE\n"
              "[dos]\nsystem = msdos\nversion = 5.00\n");
    // Calls the session directly, because the fixture's Open passes no imported software.
    ASSERT_TRUE(session.Open({(dir / "g.krvx").string(), "", false, {}}, saves, temp, false,
                             (system / "MS-DOS.zip").string(), (system / "UltraSound.zip").string(),
                             (system / "GLIDE2X.OVL").string(), ""))
        << session.error;
    EXPECT_EQ(session.SystemFolderName(), (fs::path(session.machine_folder) / "MS-DOS").string());
    MachineConfig machine;
    // The UltraSound files and the Glide driver go on C: only for a machine that has the cards, so
    // both are switched on before Mount.
    machine.gus = 1;
    machine.voodoo = 1;
    ASSERT_TRUE(session.Mount(machine)) << session.error;
    ASSERT_NE(session.c_disk, nullptr);
    const FatImage& image = *session.c_disk->image;
    EXPECT_EQ(session.GetSystemName(), "MS-DOS");
    EXPECT_EQ(session.msdos.name, "MS-DOS 6.22");

    // The system files lead the root, hidden, read-only and system.
    const std::vector<uint32_t>& root_children = image.entries[0].children;
    // The order counts: an MS-DOS boot sector expects IO.SYS and MSDOS.SYS as the first two
    // entries of the root.
    ASSERT_GE(root_children.size(), 2u);
    EXPECT_EQ(image.entries[root_children[0]].name, "IO.SYS");
    EXPECT_EQ(image.entries[root_children[1]].name, "MSDOS.SYS");
    EXPECT_EQ(image.entries[root_children[0]].attributes, 0x07);
    EXPECT_EQ(image.entries[root_children[1]].attributes, 0x07);
    for (const char* name :
         {"COMMAND.COM", "DOS", "KORVANE", "TEMP", "ULTRASND", "CONFIG.SYS", "AUTOEXEC.BAT", "GLIDE2X.OVL", "G"})
        EXPECT_NE(Child(image, 0, name), nullptr) << name;
    // The two systems must not be mixed: nothing of FreeDOS may be on C: when MS-DOS starts from
    // it.
    for (const char* name : {"KERNEL.SYS", "FREEDOS", "FDCONFIG.SYS"})
        EXPECT_EQ(Child(image, 0, name), nullptr) << name;
    const int32_t dos = image.FindChild(0, "DOS");
    ASSERT_GE(dos, 0);
    EXPECT_NE(Child(image, uint32_t(dos), "HIMEM.SYS"), nullptr);
    const int32_t gus = image.FindChild(0, "ULTRASND");
    ASSERT_GE(gus, 0);
    const int32_t midi = image.FindChild(uint32_t(gus), "MIDI");
    ASSERT_GE(midi, 0);
    EXPECT_NE(Child(image, uint32_t(midi), "ACPIANO.PAT"), nullptr);

    // The imported driver in the root; the game's stand-in is gone.
    FatImage& readable = *session.c_disk->image;
    std::string bytes;
    ASSERT_TRUE(readable.ReadFile("GLIDE2X.OVL", bytes));
    EXPECT_EQ(bytes, driver);
    // With the game's copy gone from its folder, the game has to find the driver in the root.
    EXPECT_FALSE(readable.ReadFile("G/GLIDE2X.OVL", bytes));
    EXPECT_FALSE(session.glide_driver_name.empty());

    // MS-DOS's start-up files and its own boot sector.
    EXPECT_NE(session.config_sys.find("DEVICE=C:\\DOS\\HIMEM.SYS"), std::string::npos) << session.config_sys;
    EXPECT_EQ(session.config_sys.find("FREEDOS"), std::string::npos) << session.config_sys;
    uint8_t sector[512];
    // Sector 63 is where the partition on this disk starts. Offset 3 must hold the name from the
    // package's boot.bin, not one written for FreeDOS.
    ASSERT_TRUE(session.c_disk->ReadSectors(63, sector, 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sector) + 3, 8), "MSDOS5.0");
}

// What a damaged or missing import does to the mount.
TEST_F(SessionTest, ImportedSoftwareFailures) {
    const fs::path system = root / "System";
    std::string boot;
    const std::string good = MsDosPackage(boot);
    WriteFile(system / "broken.zip", "PK not a zip");
    WriteFile(system / "MS-DOS.zip", good);
    WriteFile(system / "UltraSound.zip", "PK not a zip either");
    WriteFile(system / "GLIDE2X.OVL", "MZ not a driver");
    const fs::path dir = root / "g";
    WriteFile(dir / "GAME.EXE", "MZ game");
    struct Case {
        const char* label;
        const char* body;
        std::string msdos;
        bool mounts;
        std::string error;
    } cases[] = {
        {"damaged MS-DOS", "folder = C:\\G\n[dos]\nsystem = msdos\n", (system / "broken.zip").string(), false,
         "Not an MS-DOS import: " + (system / "broken.zip").string()},
        {"no MS-DOS", "folder = C:\\G\n[dos]\nsystem = msdos\n", "", false,
         "This game needs MS-DOS, and none has been imported: import your own MS-DOS setup disks first"},
        {"COMMAND.COM is the system's", "folder = C:\\COMMAND.COM\n[dos]\nsystem = msdos\n",
         (system / "MS-DOS.zip").string(), false,
         "The game's folder, C:\\COMMAND.COM, is the system's: give it another folder in [game]"},
        {"IO.SYS is the system's", "folder = C:\\IO.SYS\n[dos]\nsystem = msdos\n", (system / "MS-DOS.zip").string(),
         false, "The game's folder, C:\\IO.SYS, is the system's: give it another folder in [game]"},
        // A damaged UltraSound or Glide import is only logged: C: goes without them.
        {"MS-DOS by default, without the broken extras", "folder = C:\\G\n", (system / "MS-DOS.zip").string(), true,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(dir / "g.krvx", std::string("[korvane]\nversion = 1\n[game]\nname = G\n") + c.body);
        // Open succeeds even with a damaged package, whose contents are first needed by Mount. The
        // broken UltraSound and Glide files are passed in every case, so the failures above have
        // to come from MS-DOS or the folder alone.
        ASSERT_TRUE(session.Open({(dir / "g.krvx").string(), "", false, {}}, saves, temp, false, c.msdos,
                                 (system / "UltraSound.zip").string(), (system / "GLIDE2X.OVL").string(), ""))
            << session.error;
        MachineConfig machine;
        machine.gus = 1;
        machine.voodoo = 1;
        EXPECT_EQ(session.Mount(machine), c.mounts);
        EXPECT_EQ(session.error, c.error);
        if (!c.mounts) {
            EXPECT_EQ(session.c_disk, nullptr);
            continue;
        }
        ASSERT_NE(session.c_disk, nullptr);
        const FatImage& image = *session.c_disk->image;
        // System 1 is MS-DOS. The cards are switched on, so ULTRASND and the driver are absent
        // from C: only because their imports could not be used.
        EXPECT_EQ(session.GetSystem(), 1);
        EXPECT_EQ(Child(image, 0, "ULTRASND"), nullptr);
        EXPECT_EQ(Child(image, 0, "GLIDE2X.OVL"), nullptr);
        EXPECT_TRUE(session.glide_driver.empty());
    }
}

}  // namespace
