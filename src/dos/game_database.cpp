/*
 * Recognises known game releases from the sizes and CRC-32 values of the files in a folder or ZIP.
 * A scan first lists the files, then uses the sorted key index to pick the releases that share at
 * least one key file with them, and then checks those releases in full at each place where their
 * first key file lies. Matches are sorted, cut to one per game and root, and logged where a choice
 * was made. The scanner only reads the database it refers to, so the tables must be set and
 * BuildIndex run before the first scan, and the database must outlive the scanner. Paths are
 * compared as upper-case keys with '/' between folders, the form the file table uses.
 */
#include "dos/game_database.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>

#include "dos/game_database_rows.h"
#include "drive/zip_archive.h"
#include "base/log.h"
#include "base/host_files.h"
#include "base/stream.h"
#include "base/string_util.h"

// A release's fragment holds only the sections it changes, such as "[run]", so it lacks the
// opening section that each whole descriptor starts with; this text supplies it.
const char kDatabaseFragmentHeader[] = "[korvane]\nversion = 1\n";

namespace {

// Turns a path into the form used for lookups: "Data\Main.exe" becomes "DATA/MAIN.EXE". It
// replaces byte for byte and never changes the length, which MatchDatabase needs when it uses a
// key's root length to cut the path as it was spelled.
std::string MakeKey(const std::string& path) {
    std::string key = path;
    for (char& c : key) {
        // Only ASCII letters are raised, whatever the locale; other bytes stay as they are.
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c == '\\') c = '/';
    }
    return key;
}

// True when name is the whole key or its tail after a '/'. "GAME/MAIN.EXE" ends with "MAIN.EXE",
// but "GAME/XMAIN.EXE" does not. The name may itself hold folders.
bool EndsWithComponent(const std::string& key, const std::string& name) {
    if (key == name) return true;
    return key.size() > name.size() && key.compare(key.size() - name.size(), name.size(), name) == 0 &&
           key[key.size() - name.size() - 1] == '/';
}

}  // namespace

// Derives both lookup lists from the tables, so it must run again after any change to them;
// clearing first makes a repeated call harmless.
void GameDatabase::BuildIndex() {
    keys.clear();
    known_sizes.clear();
    for (size_t r = 0; r < release_count; ++r)
        for (size_t k = 0; k < releases[r].key_files; ++k) {
            // Only key files enter the index. Configuration and 3dfx files follow them in the
            // table and cannot make a release a candidate by themselves.
            const DatabaseFile& file = files[releases[r].first_file + k];
            keys.push_back({file.size, file.crc, uint16_t(r)});
        }
    // MatchDatabase searches by size and then CRC, so these two must lead the order; the release
    // number last puts releases that share a file side by side in a fixed order.
    std::sort(keys.begin(), keys.end(), [](const DatabaseKey& a, const DatabaseKey& b) {
        if (a.size != b.size) return a.size < b.size;
        if (a.crc != b.crc) return a.crc < b.crc;
        return a.release < b.release;
    });
    // Sizes of all files are taken, not only of key files, because CheckEntry also needs the CRCs
    // of configuration and 3dfx files.
    for (size_t i = 0; i < file_count; ++i) known_sizes.push_back(files[i].size);
    std::sort(known_sizes.begin(), known_sizes.end());
    // std::unique removes only neighbouring duplicates, hence the sort before it.
    known_sizes.erase(std::unique(known_sizes.begin(), known_sizes.end()), known_sizes.end());
}

const GameDatabase& BuiltInGameDatabase() {
    // A function-local static is initialised once, even when several threads call at the same
    // time, and the index is built before any caller sees the database.
    static const GameDatabase database = [] {
        GameDatabase d;
        d.games = kDatabaseGames;
        d.game_count = kDatabaseGameCount;
        d.releases = kDatabaseReleases;
        d.release_count = kDatabaseReleaseCount;
        d.files = kDatabaseFiles;
        d.file_count = kDatabaseFileCount;
        d.BuildIndex();
        return d;
    }();
    return database;
}

// False means either that the path could not be listed or that nothing matched; the list of
// matches is empty in both cases.
bool GameScanner::Scan(const std::string& path, std::vector<DatabaseMatch>& matches) {
    matches.clear();
    std::vector<ScannedFile> files;
    if (!ListFiles(path, files)) return false;
    MatchDatabase(files, matches);
    return !matches.empty();
}

// A folder is walked and a file ending in ".zip" is read as an archive; anything else fails. A
// folder is tried first, so a readable folder named "GAME.ZIP" is walked.
bool GameScanner::ListFiles(const std::string& path, std::vector<ScannedFile>& files) {
    files.clear();
    if (path.empty()) return false;
    std::vector<std::string> folders, names;
    // This listing only tests that the folder can be read; WalkFolder lists it again for itself.
    if (IsDirectory(path) && ListDirectory(path, folders, names)) return WalkFolder(path, "", 0, files);
    if (path.size() >= 4 && EndsWithNoCase(path, ".zip")) return ListZip(path, files);
    return false;
}

// Adds the files of one folder and then calls itself for its subfolders. The prefix is empty or
// ends in '/', so stored paths are relative to the scanned folder. One unreadable folder, or too
// many files, makes the whole walk fail.
bool GameScanner::WalkFolder(const std::string& folder, const std::string& prefix, int depth,
                             std::vector<ScannedFile>& files) {
    std::vector<std::string> folders, names;
    if (!ListDirectory(folder, folders, names)) return false;
    std::vector<char> buffer;
    for (const std::string& name : names) {
        // Names starting with a dot are left out, which also covers "." and "..".
        if (name.empty() || name[0] == '.') continue;
        std::string full = JoinPath(folder, name);
        uint64_t size = 0;
        int64_t mtime = 0;
        // Database sizes have 32 bits, so a larger file cannot match and must not be cut down to a
        // size that might.
        if (!GetFileInfo(full, size, mtime) || size > 0xFFFFFFFFull) continue;
        ScannedFile file;
        file.path = prefix + name;
        file.size = uint32_t(size);
        // A file is read only when its size occurs in the database. Other files are still listed,
        // but with crc_valid false, so they never match.
        if (std::binary_search(db.known_sizes.begin(), db.known_sizes.end(), file.size)) {
            std::unique_ptr<FileStream> stream(OpenFileStream(full, false));
            if (stream) {
                // The buffer is made for the first file that needs it and reused for the rest of
                // this folder.
                if (buffer.empty()) buffer.resize(65536);
                // With a null buffer zlib's crc32 returns the starting value for a new checksum.
                uLong crc = crc32(0L, Z_NULL, 0);
                bool ok = true;
                for (;;) {
                    int64_t got = stream->Read(buffer.data(), int64_t(buffer.size()));
                    // A read error leaves the CRC of a partial file, which must not be compared,
                    // so the file is marked as having no valid CRC.
                    if (got < 0) {
                        ok = false;
                        break;
                    }
                    if (got == 0) break;
                    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(got));
                }
                file.crc = ok ? uint32_t(crc) : 0;
                file.crc_valid = ok;
            }
        }
        files.push_back(std::move(file));
        // The list is shared by all levels, so the limit covers the whole tree: 50000 files pass
        // and the next one ends the scan.
        if (files.size() > kMaxFiles) return false;
    }
    // The scanned folder has depth 0, so files up to eight folders down are seen; deeper folders
    // are passed over without failing the walk.
    if (depth < kMaxDepth)
        for (const std::string& name : folders) {
            if (name.empty() || name[0] == '.') continue;
            std::string full = JoinPath(folder, name);
            // Following links could lead out of the scanned folder or round in a circle.
            if (IsLink(full)) continue;
            if (!WalkFolder(full, prefix + name + "/", depth + 1, files)) return false;
        }
    return true;
}

// Takes sizes and CRCs from the archive's entry information, so no file is unpacked and the
// known-size test is not needed.
bool GameScanner::ListZip(const std::string& path, std::vector<ScannedFile>& files) {
    ZipArchive zip;
    if (!zip.Open(path)) return false;
    uint64_t count = zip.EntryCount();
    // The loop may add one file more than the limit, which is how the return value below tells a
    // full list from one that is too long.
    for (uint64_t i = 0; i < count && files.size() <= kMaxFiles; ++i) {
        ZipEntryInfo info;
        // Folders, entries whose information cannot be read and sizes beyond 32 bits are skipped,
        // not treated as errors.
        if (!zip.EntryStat(i, info) || info.is_directory || info.size > 0xFFFFFFFFull) continue;
        ScannedFile file;
        file.path = info.name;
        file.size = uint32_t(info.size);
        file.crc = info.crc;
        file.crc_valid = info.has_crc;
        files.push_back(std::move(file));
    }
    return files.size() <= kMaxFiles;
}

// Sort order of matches: game, then root, then matching configuration files first, then the lower
// release number. MatchDatabase relies on it, as the best release of each game and root comes
// first in its group.
bool GameScanner::MatchBefore(const DatabaseMatch& a, const DatabaseMatch& b) {
    if (a.game != b.game) return a.game < b.game;
    if (a.root != b.root) return a.root < b.root;
    if (a.config_files_match != b.config_files_match) return a.config_files_match;
    return a.release < b.release;
}

// Finds the candidates, checks them, and reduces the result to one release per game and root. The
// index holds pointers into files, so that vector must not change while the index is in use.
void GameScanner::MatchDatabase(const std::vector<ScannedFile>& files, std::vector<DatabaseMatch>& matches) {
    FileIndex index;
    // Paths that differ only in case or slash direction share a key, and the later file replaces
    // the earlier one.
    for (const ScannedFile& file : files) index[MakeKey(file.path)] = &file;

    // One flag per release, so a release is checked once however many of its key files are
    // present.
    std::vector<bool> candidates(db.release_count, false);
    for (const ScannedFile& file : files) {
        if (!file.crc_valid) continue;
        // The comparison leaves out the release number, so the search lands on the first key of
        // this size and CRC and the loop then visits each release that shares the file.
        auto it =
            std::lower_bound(db.keys.begin(), db.keys.end(), file, [](const DatabaseKey& k, const ScannedFile& f) {
                return k.size != f.size ? k.size < f.size : k.crc < f.crc;
            });
        for (; it != db.keys.end() && it->size == file.size && it->crc == file.crc; ++it)
            if (it->release < candidates.size()) candidates[it->release] = true;
    }
    for (size_t release = 0; release < candidates.size(); ++release) {
        if (!candidates[release]) continue;
        std::vector<DatabaseRename> renames;
        GetRenames(int(release), renames);
        if (renames.empty()) {
            CheckEntry(int(release), index, matches);
        } else {
            // Aliases go into a separate index, so the renames of one release cannot affect the
            // check of another.
            FileIndex aliases;
            ApplyRenames(index, renames, aliases);
            CheckEntry(int(release), aliases, matches);
        }
    }
    std::sort(matches.begin(), matches.end(), MatchBefore);
    // One match per game and root: the first after the sort, which prefers
    // the release whose configuration files match, then the lower number.
    // The releases left out are named in the log with the one taken.
    std::vector<DatabaseMatch> kept;
    // Notes a release that lost to another one for the same game and root. It holds an index into
    // the kept list, not a pointer, because that list still grows.
    struct LeftOut {
        size_t kept;
        int32_t release;
        bool for_configuration;  // the one kept won by its configuration files
    };
    std::vector<LeftOut> also;
    for (DatabaseMatch& m : matches) {
        // Sorting has put equal game and root together, so comparing with the last kept match is
        // enough.
        if (!kept.empty() && kept.back().game == m.game && kept.back().root == m.root) {
            if (m.release != kept.back().release)
                also.push_back({kept.size() - 1, m.release, kept.back().config_files_match && !m.config_files_match});
            continue;
        }
        kept.push_back(std::move(m));
    }
    matches = std::move(kept);
    // Roots were cut from upper-case keys; this restores the spelling of the first file below
    // them, so "GAMES/DOOM/" can become "Games/Doom/". A root that exists only through a rename
    // finds no such file and stays in upper case.
    for (DatabaseMatch& m : matches) {
        if (m.root.empty()) continue;
        for (const ScannedFile& file : files)
            if (file.path.size() >= m.root.size() && MakeKey(file.path).compare(0, m.root.size(), m.root) == 0) {
                m.root = file.path.substr(0, m.root.size());
                break;
            }
    }
    // Logged only now, so that the messages show the restored spelling. The indexes still hold
    // because matches took over the kept list in the same order.
    for (const LeftOut& left : also) {
        const DatabaseMatch& m = matches[left.kept];
        Log::Print("Game database: %s in \"%s\" is release %d (%s); release %d also matches", GameTitle(m.game),
                   m.root.empty() ? "." : m.root.c_str(), m.release,
                   left.for_configuration ? "its configuration files match" : "the lower number", left.release);
    }
    // Two matches with the same root are now always different games, and both stay in the result.
    for (size_t i = 0; i + 1 < matches.size(); ++i)
        for (size_t j = i + 1; j < matches.size(); ++j)
            if (matches[i].root == matches[j].root)
                Log::Print("Game database: \"%s\" holds both %s and %s; each is offered",
                           matches[i].root.empty() ? "." : matches[i].root.c_str(), GameTitle(matches[i].game),
                           GameTitle(matches[j].game));
}

// Title for log messages, with "?" for a number outside the table or a row without a title.
const char* GameScanner::GameTitle(int32_t game) const {
    return game >= 0 && size_t(game) < db.game_count && db.games[game].title ? db.games[game].title : "?";
}

// The key must already be in upper case with '/' separators. The crc_valid test keeps the
// placeholder CRC of an unread file from being compared.
bool GameScanner::FindFile(const FileIndex& index, const std::string& key, uint32_t size, uint32_t crc) {
    auto it = index.find(key);
    return it != index.end() && it->second->crc_valid && it->second->size == size && it->second->crc == crc;
}

// Uses the release's first key file as an anchor: each place where it is found gives a possible
// root, and the other key files must all lie at their paths below that root. One release can
// therefore match several times, once for each copy of the game.
void GameScanner::CheckEntry(int release, const FileIndex& index, std::vector<DatabaseMatch>& matches) {
    if (release < 0 || size_t(release) >= db.release_count) return;
    const DatabaseRelease& r = db.releases[release];
    // A release's files are consecutive rows from first_file on: key files, then configuration
    // files, then 3dfx files. The offsets below depend on this order.
    const DatabaseFile& first = db.files[r.first_file];
    const std::string first_name = first.name;
    for (const auto& [key, file] : index) {
        // Size and CRC are compared before the name because that is cheaper and rules out nearly
        // all files.
        if (!file->crc_valid || file->size != first.size || file->crc != first.crc) continue;
        if (!EndsWithComponent(key, first_name)) continue;
        // What precedes the anchor's name is the root: "OLD/TATOU.COM" with "TATOU.COM" gives
        // "OLD/", and a file at the top gives an empty root.
        std::string root = key.substr(0, key.size() - first_name.size());
        bool all = true;
        // Starts at 1 because the anchor has been checked; a release with a single key file passes
        // at once.
        for (int k = 1; k < r.key_files && all; ++k) {
            const DatabaseFile& f = db.files[r.first_file + k];
            all = FindFile(index, root + f.name, f.size, f.crc);
        }
        if (!all) continue;
        DatabaseMatch m;
        m.game = r.game;
        m.release = release;
        m.root = root;
        // Stays true for a release that lists no configuration files, so such a release sorts
        // ahead of one whose configuration files differ.
        m.config_files_match = true;
        for (int c = 0; c < r.config_files; ++c) {
            const DatabaseFile& f = db.files[r.first_file + r.key_files + c];
            if (!FindFile(index, root + f.name, f.size, f.crc)) m.config_files_match = false;
        }
        // The 3dfx program is optional: its absence only leaves the flag false and does not undo
        // the match.
        for (int x = 0; x < r.fx_files; ++x) {
            const DatabaseFile& f = db.files[r.first_file + r.key_files + r.config_files + x];
            if (FindFile(index, root + f.name, f.size, f.crc)) m.has_3dfx_files = true;
        }
        matches.push_back(std::move(m));
    }
}

// Copies the index and adds a further key for each path a rename applies to; the original keys
// stay. The loops read the unchanged input, so the result of one rename is not renamed again by
// the next.
void GameScanner::ApplyRenames(const FileIndex& index, const std::vector<DatabaseRename>& renames, FileIndex& out) {
    out = index;
    for (const DatabaseRename& rename : renames) {
        for (const auto& [key, file] : index) {
            if (!rename.isFile) {
                // The added '/' makes the name match only up to the end of a folder name, and the
                // test of the preceding character below does the same for its start.
                const std::string needle = rename.from + "/";
                // Each occurrence in a path gets its own alias with only that occurrence replaced;
                // the search goes on one character further.
                for (size_t at = key.find(needle); at != std::string::npos; at = key.find(needle, at + 1)) {
                    if (at != 0 && key[at - 1] != '/') continue;
                    // An empty target removes the folder: with "CD" renamed to nothing,
                    // "GAME/CD/A.DAT" becomes "GAME/A.DAT". With "DATA" as the target it becomes
                    // "GAME/DATA/A.DAT".
                    std::string alias =
                        key.substr(0, at) + (rename.to.empty() ? "" : rename.to + "/") + key.substr(at + needle.size());
                    // An alias that equals an existing key takes its place, so the renamed file
                    // wins.
                    out[alias] = file;
                }
            } else if (EndsWithComponent(key, rename.from)) {
                // Only the tail of the path changes; the folders in front of the file name are
                // kept.
                out[key.substr(0, key.size() - rename.from.size()) + rename.to] = file;
            }
        }
    }
}

// Parses the release's "from>to;..." text. A number outside the table or a null text gives an
// empty list, which MatchDatabase takes as a sign to use the plain index.
void GameScanner::GetRenames(int release, std::vector<DatabaseRename>& renames) const {
    renames.clear();
    if (release < 0 || size_t(release) >= db.release_count || !db.releases[release].renames) return;
    std::vector<std::string> items;
    SplitString(db.releases[release].renames, ';', items, true);
    for (const std::string& item : items) {
        size_t arrow = item.find('>');
        if (arrow == std::string::npos) continue;
        DatabaseRename r;
        r.from = item.substr(0, arrow);
        r.to = item.substr(arrow + 1);
        // A target of "." stands for the parent folder itself, so the folder name is dropped from
        // the path.
        if (r.to == ".") r.to.clear();
        size_t slash = r.from.rfind('/');
        // A rename is for a file when the last part of the source name has a dot and the target is
        // not empty: "SETUP.EXE>INSTALL.EXE" names a file, "DISK.1/DATA>DATA" a folder. The dot in
        // "DISK.1" does not count because the search starts after the last slash.
        r.isFile = r.from.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos && !r.to.empty();
        renames.push_back(std::move(r));
    }
}

// Parses "file offset old new;..." with words parted by white space. An entry that is incomplete
// or has bad hex bytes is left out, and the others are still returned.
void GameScanner::GetPatches(int release, std::vector<DatabasePatch>& patches) const {
    patches.clear();
    if (release < 0 || size_t(release) >= db.release_count || !db.releases[release].patches) return;
    std::vector<std::string> items;
    SplitString(db.releases[release].patches, ';', items, true);
    for (const std::string& item : items) {
        std::istringstream words(item);
        std::string file, offset, old_hex, new_hex;
        if (!(words >> file >> offset >> old_hex >> new_hex)) continue;
        DatabasePatch p;
        if (!ParseHexString(old_hex.data(), old_hex.size(), p.oldBytes) || p.oldBytes.empty()) continue;
        // Old and new bytes must have the same length, so that a patch overwrites bytes in place
        // and the rest of the file does not move.
        if (!ParseHexString(new_hex.data(), new_hex.size(), p.newBytes) || p.newBytes.size() != p.oldBytes.size())
            continue;
        p.file = file;
        // The offset is hexadecimal, with or without a leading 0x: "1A0" is 416.
        p.offset = uint32_t(std::strtoul(offset.c_str(), nullptr, 16));
        patches.push_back(std::move(p));
    }
}
