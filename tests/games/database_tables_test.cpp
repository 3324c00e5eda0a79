// The built-in database's tables: their counts and links, every descriptor
// text as the reader takes it, the rows against the release facts they are
// made from (read in place), and every release recognised from its key
// files alone, in memory for all of them and on disk for the smaller ones.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "dos/game_database.h"
#include "dos/game_descriptor.h"
#include "dos/game_session.h"
#include "machine/machine_model.h"
#include "game_files.h"

namespace fs = std::filesystem;

namespace {

const GameDatabase& Db() { return BuiltInGameDatabase(); }

std::string Slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The facts the tables are made from; a missing file fails the tests that
// read it.
const nlohmann::json& Facts() {
    static const nlohmann::json facts = [] {
        std::ifstream in(std::string(KORVANE_SHARED_DIR) + "/gamedb/releases.json");
        return in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
    }();
    return facts;
}

using FileRow = std::tuple<std::string, uint32_t, uint32_t>;  // name, size, crc

std::vector<FileRow> KeyFiles(size_t release) {
    const DatabaseRelease& r = Db().releases[release];
    std::vector<FileRow> keys;
    for (size_t k = 0; k < r.key_files; ++k) {
        const DatabaseFile& f = Db().files[r.first_file + k];
        keys.emplace_back(f.name, f.size, f.crc);
    }
    return keys;
}

// A copy made of the given files under a folder, as the scanner lists it.
std::vector<ScannedFile> Copy(const std::string& root, const std::vector<FileRow>& files) {
    std::vector<ScannedFile> scanned;
    for (const auto& [name, size, crc] : files) scanned.push_back({root + name, size, crc, true});
    return scanned;
}

// The release the scanner must pick for a copy holding `present`: the
// lowest-numbered release of the game all of whose key files are there
// (no release of the file table has configuration files to prefer one).
int32_t ExpectedRelease(size_t release, const std::vector<FileRow>& present) {
    const std::set<FileRow> have(present.begin(), present.end());
    for (size_t s = 0; s < Db().release_count; ++s) {
        if (Db().releases[s].game != Db().releases[release].game) continue;
        bool all = true;
        for (const FileRow& key : KeyFiles(s)) all = all && have.count(key);
        if (all) return int32_t(s);
    }
    return -1;
}

TEST(GameDatabaseTables, CountsLinksAndIds) {
    const GameDatabase& db = Db();
    ASSERT_EQ(db.game_count, 487u);
    ASSERT_EQ(db.release_count, 531u);
    ASSERT_EQ(db.file_count, 1162u);

    // Each release's rows follow the last one's; together they cover the
    // file table exactly, and releases go by game number.
    size_t next = 0, keys = 0;
    std::vector<int> releases_of(db.game_count, 0);
    for (size_t r = 0; r < db.release_count; ++r) {
        SCOPED_TRACE("release " + std::to_string(r));
        const DatabaseRelease& rel = db.releases[r];
        EXPECT_EQ(rel.first_file, next);
        EXPECT_GE(rel.key_files, 1);
        EXPECT_LE(rel.key_files, 3);
        EXPECT_LE(rel.config_files, 2);
        EXPECT_LE(rel.fx_files, 1);
        EXPECT_EQ(rel.reserved, 0);
        ASSERT_LT(rel.game, db.game_count);
        if (r > 0) {
            EXPECT_GE(rel.game, db.releases[r - 1].game);
        }
        ++releases_of[rel.game];
        next += size_t(rel.key_files) + rel.config_files + rel.fx_files;
        keys += rel.key_files;
        // The facts have no renames or patches: none is made up.
        EXPECT_EQ(rel.renames, nullptr);
        EXPECT_EQ(rel.patches, nullptr);
    }
    EXPECT_EQ(next, db.file_count);
    EXPECT_EQ(db.keys.size(), keys);
    for (size_t g = 0; g < db.game_count; ++g) EXPECT_GT(releases_of[g], 0) << db.games[g].id;
    EXPECT_TRUE(std::is_sorted(db.known_sizes.begin(), db.known_sizes.end()));
    EXPECT_EQ(std::adjacent_find(db.known_sizes.begin(), db.known_sizes.end()), db.known_sizes.end());

    const std::regex id("[a-z0-9]+(_[a-z0-9]+)*");
    std::set<std::string> ids;
    for (size_t g = 0; g < db.game_count; ++g) {
        EXPECT_TRUE(std::regex_match(db.games[g].id, id)) << db.games[g].id;
        EXPECT_TRUE(ids.insert(db.games[g].id).second) << "twice: " << db.games[g].id;
    }
    for (size_t f = 0; f < db.file_count; ++f) {
        const std::string name = db.files[f].name;
        EXPECT_EQ(name.find('\\'), std::string::npos) << name;
        EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << name;
    }

    // The first rows, as the program has always carried them.
    EXPECT_STREQ(db.games[0].id, "2400_ad");
    EXPECT_STREQ(db.games[0].title, "2400 A.D.");
    const DatabaseRelease& first = db.releases[0];
    EXPECT_EQ(std::make_tuple(first.game, first.first_file, first.key_files, first.config_files, first.fx_files),
              std::make_tuple(0, 0, 2, 0, 0));
    EXPECT_EQ(first.fragment, nullptr);
    EXPECT_EQ(KeyFiles(0), (std::vector<FileRow>{{"2400AD.EXE", 26496, 0x5A7EEE96}, {"TILES.16", 32768, 0x24A50509}}));
}

TEST(GameDatabaseTables, EveryDescriptorReadsCleanlyAndFitsItsMachine) {
    const GameDatabase& db = Db();
    for (size_t g = 0; g < db.game_count; ++g) {
        const DatabaseGame& game = db.games[g];
        SCOPED_TRACE(game.id);
        const std::string text = game.descriptor;
        EXPECT_EQ(text.rfind(std::string("[korvane]\nversion = 1\n\n[game]\nname = ") + game.title + "\nfolder = ", 0),
                  0u);
        GameDescriptor d;
        ASSERT_TRUE(d.Parse(game.descriptor)) << d.error;
        EXPECT_TRUE(d.warnings.empty()) << d.warnings[0];
        // Written as the writer writes it: no key the reader would drop or
        // change.
        EXPECT_EQ(d.ToText(), text);
        EXPECT_EQ(d.fields.name, game.title);
        EXPECT_FALSE(d.fields.folder.empty());
        EXPECT_FALSE(d.fields.exe.empty());

        // What the machine is given is what it gets: a video card its bus
        // takes and a memory size it offers.
        MachineOverrides o;
        d.GetMachineOverrides(o);
        ASSERT_GE(o.model, 0);
        const MachineModel& model = kMachineModels[o.model];
        if (o.video >= 0) {
            EXPECT_EQ(ResolveVideoCard(o.model, o.video), o.video);
        }
        if (o.ram_mb >= 0) {
            EXPECT_NE(std::find(model.ram_sizes, model.ram_sizes + model.ram_size_count, o.ram_mb),
                      model.ram_sizes + model.ram_size_count);
        }
    }
    for (size_t r = 0; r < db.release_count; ++r) {
        if (!db.releases[r].fragment) continue;
        SCOPED_TRACE("release " + std::to_string(r));
        GameDescriptor fragment;
        const std::string text = std::string(kDatabaseFragmentHeader) + db.releases[r].fragment;
        ASSERT_TRUE(fragment.Parse(text.c_str())) << fragment.error;
        EXPECT_TRUE(fragment.warnings.empty());
    }
}

TEST(GameDatabaseTables, RowsFollowTheFacts) {
    const nlohmann::json& facts = Facts();
    ASSERT_TRUE(facts.is_array()) << "the release facts are missing: " << KORVANE_SHARED_DIR << "/gamedb";
    ASSERT_EQ(facts.size() + 1, Db().game_count);
    std::map<std::string, size_t> by_title;
    for (size_t g = 0; g < Db().game_count; ++g) by_title[Db().games[g].title] = g;
    std::vector<size_t> first_release(Db().game_count, Db().release_count);
    for (size_t r = Db().release_count; r-- > 0;) first_release[Db().releases[r].game] = r;

    for (const nlohmann::json& game : facts) {
        const std::string title = game["title"];
        SCOPED_TRACE(title);
        ASSERT_EQ(by_title.count(title), 1u);
        const size_t g = by_title[title];
        size_t r = first_release[g];
        for (const nlohmann::json& release : game["releases"]) {
            ASSERT_LT(r, Db().release_count);
            ASSERT_EQ(Db().releases[r].game, g);
            SCOPED_TRACE("release " + std::to_string(r));
            // Key files are candidates with their facts; the start program
            // leads when it is one; no file a player may delete or change.
            std::set<FileRow> candidates;
            bool start_is_candidate = false;
            for (const nlohmann::json& f : release["candidate_key_files"]) {
                candidates.emplace(Slashes(f["name"]), f["size"].get<uint32_t>(),
                                   uint32_t(std::stoul(f["crc32"].get<std::string>(), nullptr, 16)));
                start_is_candidate = start_is_candidate || Slashes(f["name"]) == Slashes(release["run_exe"]);
            }
            const std::vector<FileRow> keys = KeyFiles(r);
            for (const FileRow& key : keys) {
                EXPECT_EQ(candidates.count(key), 1u) << std::get<0>(key);
                const std::string name = std::get<0>(key);
                const std::string ext = name.substr(name.find_last_of("./") + 1);
                for (const char* user : {"SAV", "SVE", "CFG", "INI", "TXT", "DOC"}) EXPECT_NE(ext, user) << name;
                EXPECT_NE(ext.back(), '_') << name;
            }
            if (start_is_candidate) {
                EXPECT_EQ(std::get<0>(keys[0]), Slashes(release["run_exe"]));
            }
            ++r;
        }
        EXPECT_TRUE(r == Db().release_count || Db().releases[r].game != g) << "more releases than the facts";
    }
}

// Every release, forged in memory as the scanner lists a copy (path, size
// and CRC-32 of each key file) below a folder of its own: it is found as
// its game at that folder, the game's descriptor names it, its folder and
// its program; a copy one key file short is not taken for it.
TEST(GameDatabaseTables, EveryReleaseIsRecognisedFromItsKeyFiles) {
    const GameDatabase& db = Db();
    const nlohmann::json& facts = Facts();
    ASSERT_TRUE(facts.is_array());
    std::map<std::string, std::vector<std::string>> programs;  // title: start program of each release
    for (const nlohmann::json& game : facts)
        for (const nlohmann::json& release : game["releases"])
            programs[game["title"]].push_back(Slashes(release["run_exe"]));
    programs["2400 A.D."] = {"2400AD.EXE"};

    GameScanner scanner;
    std::map<size_t, size_t> seen_of_game;
    for (size_t r = 0; r < db.release_count; ++r) {
        const DatabaseGame& game = db.games[db.releases[r].game];
        SCOPED_TRACE(std::string(game.id) + ", release " + std::to_string(r));
        const std::string root = std::string("Games/") + game.id + "/";
        const std::vector<FileRow> keys = KeyFiles(r);
        std::vector<DatabaseMatch> matches;
        scanner.MatchDatabase(Copy(root, keys), matches);
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].game, db.releases[r].game);
        EXPECT_EQ(matches[0].release, ExpectedRelease(r, keys));
        EXPECT_EQ(matches[0].root, root);

        // The descriptor the session makes of the match.
        DatabaseMatch own = matches[0];
        own.release = int32_t(r);
        GameSession session;
        GameLaunchRequest request{"/nonexistent/collection", std::string("db:") + game.id, true, own};
        ASSERT_TRUE(session.ApplyDatabaseMatch(request));
        EXPECT_EQ(session.game.fields.name, game.title);
        std::string folder = session.game.GetValue("game", "folder");
        EXPECT_EQ(folder.rfind("C:\\", 0), 0u) << folder;
        EXPECT_EQ(Slashes(session.game.fields.exe), programs[game.title][seen_of_game[db.releases[r].game]++]);
        EXPECT_EQ(session.source, "/nonexistent/collection/" + root.substr(0, root.size() - 1));
        // No fragment has sound settings: the start report claims none.
        EXPECT_FALSE(session.sound_from_copy);
        EXPECT_FALSE(session.sound_default);

        for (size_t drop = 0; drop < keys.size(); ++drop) {
            std::vector<FileRow> partial = keys;
            partial.erase(partial.begin() + long(drop));
            matches.clear();
            scanner.MatchDatabase(Copy(root, partial), matches);
            for (const DatabaseMatch& m : matches) {
                EXPECT_NE(m.release, int32_t(r)) << "without " << std::get<0>(keys[drop]);
                EXPECT_EQ(m.release, ExpectedRelease(r, partial)) << "without " << std::get<0>(keys[drop]);
            }
        }
    }
}

// Two releases of one game in one folder: the scanner takes the lower one
// and the log names both.
TEST(GameDatabaseTables, TwoReleasesInOneFolderNameTheChoiceInTheLog) {
    const GameDatabase& db = Db();
    GameScanner scanner;
    int pairs = 0;
    for (size_t r = 1; r < db.release_count; ++r) {
        if (db.releases[r].game != db.releases[r - 1].game) continue;
        std::vector<FileRow> both = KeyFiles(r - 1);
        for (const FileRow& key : KeyFiles(r))
            if (std::find(both.begin(), both.end(), key) == both.end()) both.push_back(key);
        // Same names with other contents are two copies, not one folder.
        std::set<std::string> names;
        bool clash = false;
        for (const FileRow& f : both) clash = clash || !names.insert(std::get<0>(f)).second;
        if (clash) continue;
        SCOPED_TRACE(db.games[db.releases[r].game].id);
        ++pairs;
        std::vector<DatabaseMatch> matches;
        testing::internal::CaptureStdout();
        scanner.MatchDatabase(Copy("", both), matches);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].release, ExpectedRelease(r, both));
        EXPECT_NE(log.find(std::string(db.games[db.releases[r].game].title) + " in \".\" is release " +
                           std::to_string(matches[0].release) + " (the lower number); release "),
                  std::string::npos)
            << log;
    }
    EXPECT_GT(pairs, 10);
}

// The smaller releases forged on disk (bytes whose CRC-32 is the
// database's), each in a folder of its own under one collection: one scan
// walks them all, reads every key file and finds each at its folder.
TEST(GameDatabaseTables, ForgedCopiesOnDiskAreFoundAtTheirFolders) {
    const GameDatabase& db = Db();
    TempFolder dir;
    std::map<std::string, size_t> expected;  // root: release
    for (size_t r = 0; r < db.release_count; ++r) {
        uint64_t bytes = 0;
        for (const FileRow& key : KeyFiles(r)) bytes += std::get<1>(key);
        if (bytes > 512 * 1024) continue;
        const std::string root = "R" + std::to_string(r) + "/";
        for (const auto& [name, size, crc] : KeyFiles(r)) WriteFile(dir.path / (root + name), ForgeCrc(size, crc));
        expected[root] = size_t(ExpectedRelease(r, KeyFiles(r)));
    }
    ASSERT_GT(expected.size(), 200u);
    GameScanner scanner;
    std::vector<DatabaseMatch> matches;
    ASSERT_TRUE(scanner.Scan(dir.path, matches));
    std::map<std::string, size_t> found;
    for (const DatabaseMatch& m : matches) {
        EXPECT_EQ(found.count(m.root), 0u) << "two games at " << m.root;
        found[m.root] = size_t(m.release);
    }
    EXPECT_EQ(found, expected);
}

}  // namespace
