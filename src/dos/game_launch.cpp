/*
 * Turns a path the user names into launch requests, and judges the paths a descriptor names.
 * FindGameTargets takes a descriptor or a DOS program itself and passes the rest to
 * FindGamesInPath, which looks for descriptors first, then asks the database, then may offer the
 * prompt. The kind of a request travels in the prefix of its target, which GetLaunchRequestLabel
 * and GameSession::Open read again, so the prefixes must stay the same in these places.
 */
#include "dos/game_launch.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <utility>

#include "dos/game_descriptor.h"
#include "drive/floppy_set.h"
#include "drive/zip_archive.h"
#include "base/host_files.h"
#include "base/string_util.h"

namespace {

std::atomic<bool> g_database_scanning{true};

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

void SetGameDatabaseScanning(bool on) { g_database_scanning = on; }
bool GameDatabaseScanning() { return g_database_scanning; }

bool IsProgramPath(const std::string& path) {
    return path.size() >= 4 &&
           (EndsWithNoCase(path, ".exe") || EndsWithNoCase(path, ".com") || EndsWithNoCase(path, ".bat"));
}

bool FindGamesInPath(const std::string& path, bool offer_prompt, std::vector<GameLaunchRequest>& requests) {
    requests.clear();
    std::vector<std::pair<std::string, GameLaunchRequest>> candidates;
    const bool is_zip = EndsWithNoCase(path, ".zip");
    if (is_zip) {
        ZipArchive zip;
        if (!zip.Open(path)) return false;
        uint64_t count = zip.EntryCount();
        for (uint64_t i = 0; i < count; ++i) {
            ZipEntryInfo info;
            if (!zip.EntryStat(i, info) || info.is_directory) continue;
            if (info.name.find('/') == std::string::npos && IsDescriptorPath(info.name))
                candidates.push_back({ToUpperAscii(info.name), GameLaunchRequest{path, info.name, false, {}}});
        }
    } else {
        std::vector<std::string> folders, files;
        if (ListDirectory(path, folders, files))
            for (const std::string& name : files)
                if (!name.empty() && name[0] != '.' && IsDescriptorPath(name))
                    candidates.push_back({ToUpperAscii(name), GameLaunchRequest{JoinPath(path, name), "", false, {}}});
    }
    // A descriptor found in the path wins: the database isn't asked once there is one.
    if (candidates.empty() && g_database_scanning) {
        GameScanner scanner;
        std::vector<DatabaseMatch> matches;
        scanner.Scan(path, matches);
        for (const DatabaseMatch& m : matches) {
            if (m.game < 0 || size_t(m.game) >= scanner.db.game_count) continue;
            const DatabaseGame& game = scanner.db.games[m.game];
            std::string target = std::string("db:") + game.id;
            bool seen = false;
            // One game recognised twice in the path, say in two subfolders, gives one request, the
            // one for its first match.
            for (const auto& c : candidates) seen = seen || c.second.target == target;
            if (seen) continue;
            candidates.push_back({ToUpperAscii(game.title), GameLaunchRequest{path, target, true, m}});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& c : candidates) requests.push_back(std::move(c.second));
    if (requests.empty() && offer_prompt && ClassifyDiskPath(path.c_str()) == 1)
        requests.push_back(GameLaunchRequest{path, "prompt:", false, {}});
    return !requests.empty();
}

bool FindGameTargets(const std::string& path, std::vector<GameLaunchRequest>& requests) {
    requests.clear();
    if (path.empty()) return false;
    const std::string p = StripTrailingSeparators(path);
    if (IsDescriptorPath(p)) {
        // Whether the file exists isn't tested here, GameSession::Open finds that out when it
        // loads it. outside_paths starts as refused even for a file opened directly.
        GameLaunchRequest request{p, "", false, {}};
        request.opened_directly = true;
        requests.push_back(request);
        return true;
    }
    if (IsProgramPath(p) && PathExists(p)) {
        // A folder may be called GAME.COM, so a name with a program's ending can still be one to
        // search.
        if (IsDirectory(p)) return FindGamesInPath(p, true, requests);
        const std::string folder = ParentPath(p);
        // A descriptor or a recognised game beside the program wins over the bare program. The
        // prompt isn't offered here: it would fill the list, and the "exe:" request would not be
        // made.
        if (!FindGamesInPath(folder, false, requests))
            requests.push_back(GameLaunchRequest{folder, "exe:" + FileNameOf(p), false, {}});
        return true;
    }
    return FindGamesInPath(p, true, requests);
}

std::string GetLaunchRequestLabel(const GameLaunchRequest& request) {
    const std::string& target = request.target;
    if (StartsWith(target, "db:")) {
        const GameDatabase& db = BuiltInGameDatabase();
        const std::string id = target.substr(3);
        for (size_t i = 0; i < db.game_count; ++i)
            if (id == db.games[i].id && db.games[i].title && db.games[i].title[0]) return db.games[i].title;
        return target;
    }
    if (StartsWith(target, "exe:")) return target.substr(4);
    if (target == "prompt:") return StripSuffixNoCase(FileNameOf(StripTrailingSeparators(request.path)), ".zip");
    if (!target.empty()) return target;
    return FileNameOf(request.path);
}

// "Prince 2: Flame" gives PRINCE2F: the spaces and the colon are dropped, and the eighth kept
// character ends the loop.
std::string MakeGameFolderName(const std::string& text) {
    std::string name;
    for (char c : text) {
        if (name.size() == 8) break;
        if (c >= 'a' && c <= 'z')
            name += char(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            name += c;
    }
    // These are the system's own folders on C:, which BuildGameDisk refuses as a game's folder.
    // "Temp!" first becomes TEMP and so GAME.
    if (name.empty() || name == "FREEDOS" || name == "TEMP" || name == "DOS" || name == "KORVANE") return "GAME";
    return name;
}

std::string ResolveUnderFolder(const std::string& base, const std::string& relative) {
    std::string rel = ToForwardSlashes(relative);
    size_t start = rel.find_first_not_of('/');
    if (start == std::string::npos) return base;
    rel = rel.substr(start);
    const std::string candidate = JoinPath(base, rel);
    if (PathExists(candidate)) return candidate;
    std::string found;
    // A path found in no spelling comes back as it was joined, so the caller's own existence test
    // fails and can name it.
    if (!ResolvePathNoCase(base, rel, found)) return candidate;
    return found;
}

bool IsAbsoluteHostPath(const std::string& path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    return path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':';
}

bool CheckDescriptorPath(const std::string& base, const std::string& relative, const std::string& key,
                         bool allow_outside, std::string& error, bool in_zip, bool* outside) {
    if (outside) *outside = false;
    const bool absolute = IsAbsoluteHostPath(relative);
    if (absolute && in_zip) {
        error = key + ": a descriptor inside a ZIP file can't name an absolute path: " + relative;
        return false;
    }
    // Gives the final verdict, so callers return its result directly. `outside` is set before the
    // permission is looked at, and being in a ZIP overrules allow_outside.
    auto leaves = [&](const char* why) {
        if (outside) *outside = true;
        if (allow_outside && !in_zip) return true;
        error = key + why + relative;
        return false;
    };
    const char* const kElsewhere = " names a path outside the descriptor's folder: ";
    if (!absolute) {
        std::vector<std::string> parts;
        // A ".." part counts as leaving even in "a/../b", which would end up inside again.
        SplitString(ToForwardSlashes(relative), '/', parts, false);
        for (const std::string& part : parts)
            if (part == "..") return leaves(" must stay inside the descriptor's folder: ");
    }
    // Compare where the existing part of the path really is: a link inside
    // the folder may still lead out of it, and an absolute path may lead
    // back into it.
    std::error_code ec;
    const std::filesystem::path real_base = std::filesystem::weakly_canonical(base, ec);
    if (ec) return absolute ? leaves(kElsewhere) : true;  // no folder: opening reports that
    const std::filesystem::path real =
        std::filesystem::weakly_canonical(absolute ? relative : ResolveUnderFolder(base, relative), ec);
    if (ec) return absolute ? leaves(kElsewhere) : true;
    auto b = real_base.begin(), r = real.begin();
    // Whole parts are compared, not characters: "/games/doom2/x" begins with the text
    // "/games/doom", but the part "doom2" differs from "doom". A path that ends before the base
    // does lies outside it too. The empty last part that a trailing slash gives the base ends the
    // loop.
    for (; b != real_base.end() && !b->empty(); ++b, ++r)
        if (r == real.end() || *b != *r)
            return leaves(absolute ? kElsewhere : " leads out of the descriptor's folder through a link: ");
    return true;
}
