// The game scanner over a folder tree of 10,000 files whose sizes the
// database does not know: only the listing and one size look-up each, no
// file opened. A counter reports how many files were read for a CRC (0).
// And over a game folder of 2,000 files that all have sizes the database
// knows, so that every one is read, its CRC-32 computed and looked up in
// the key index: the look-up of a large game against the full tables.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "dos/game_database.h"

namespace {

struct Tree {
    std::string root;
    Tree() {
        char tmpl[] = "/tmp/korvane_bench_scan_XXXXXX";
        root = mkdtemp(tmpl);
        const std::vector<uint32_t>& known = BuiltInGameDatabase().known_sizes;
        std::string data(200, 'g');
        // 100 folders of 100 files, sizes 1 to 200 bytes minus any the
        // database knows.
        for (int i = 0; i < 10000; ++i) {
            const std::string dir = root + "/D" + std::to_string(i / 100);
            if (i % 100 == 0) std::filesystem::create_directories(dir);
            size_t size = size_t(i % 200) + 1;
            while (std::binary_search(known.begin(), known.end(), uint32_t(size))) ++size;
            std::ofstream out(dir + "/FILE" + std::to_string(i) + ".DAT", std::ios::binary);
            out.write(data.data(), std::streamsize(size));
        }
    }
    ~Tree() { std::filesystem::remove_all(root); }
};

void BM_GameScannerScan10000UnknownFiles(benchmark::State& state) {
    static Tree tree;
    GameScanner scanner;
    size_t crcs = 0, listed = 0;
    for (auto _ : state) {
        std::vector<DatabaseMatch> matches;
        benchmark::DoNotOptimize(scanner.Scan(tree.root, matches));
    }
    std::vector<ScannedFile> files;
    scanner.ListFiles(tree.root, files);
    for (const ScannedFile& f : files) crcs += f.crc_valid ? 1 : 0;
    listed = files.size();
    state.counters["files"] = double(listed);
    state.counters["files_read"] = double(crcs);
}
BENCHMARK(BM_GameScannerScan10000UnknownFiles)->Unit(benchmark::kMillisecond);

// 2,000 files in 20 folders, their sizes the smallest 200 the database
// knows, their bytes no release's.
struct KnownSizeFolder {
    std::string root;
    KnownSizeFolder() {
        char tmpl[] = "/tmp/korvane_bench_scan_XXXXXX";
        root = mkdtemp(tmpl);
        const std::vector<uint32_t>& known = BuiltInGameDatabase().known_sizes;
        std::string data(known[std::min<size_t>(199, known.size() - 1)], '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13 + 5);
        for (int i = 0; i < 2000; ++i) {
            const std::string dir = root + "/DATA" + std::to_string(i / 100);
            if (i % 100 == 0) std::filesystem::create_directories(dir);
            std::ofstream out(dir + "/FILE" + std::to_string(i) + ".DAT", std::ios::binary);
            data[0] = char(i);
            out.write(data.data(), std::streamsize(known[size_t(i) % std::min<size_t>(200, known.size())]));
        }
    }
    ~KnownSizeFolder() { std::filesystem::remove_all(root); }
};

void BM_GameScannerScan2000KnownSizeFiles(benchmark::State& state) {
    static KnownSizeFolder folder;
    GameScanner scanner;
    for (auto _ : state) {
        std::vector<DatabaseMatch> matches;
        benchmark::DoNotOptimize(scanner.Scan(folder.root, matches));
    }
    std::vector<ScannedFile> files;
    scanner.ListFiles(folder.root, files);
    size_t crcs = 0;
    for (const ScannedFile& f : files) crcs += f.crc_valid ? 1 : 0;
    state.counters["files"] = double(files.size());
    state.counters["files_read"] = double(crcs);
}
BENCHMARK(BM_GameScannerScan2000KnownSizeFiles)->Unit(benchmark::kMillisecond);

// The match alone over a listing of 2,000 files that holds every release's
// key files, each release in a folder of its own, and unknown files to
// make up the number: every release is a candidate and is checked whole.
void BM_GameScannerMatch2000FilesOfEveryRelease(benchmark::State& state) {
    const GameDatabase& db = BuiltInGameDatabase();
    std::vector<ScannedFile> files;
    for (size_t r = 0; r < db.release_count; ++r)
        for (size_t k = 0; k < db.releases[r].key_files; ++k) {
            const DatabaseFile& f = db.files[db.releases[r].first_file + k];
            files.push_back({"GAMES/R" + std::to_string(r) + "/" + f.name, f.size, f.crc, true});
        }
    for (size_t i = 0; files.size() < 2000; ++i)
        files.push_back({"EXTRA/FILE" + std::to_string(i) + ".DAT", uint32_t(i + 1), uint32_t(i * 2654435761u), true});
    GameScanner scanner;
    size_t found = 0;
    // Identical releases of one game at one root are named in the log.
    log_quiet = true;
    for (auto _ : state) {
        std::vector<DatabaseMatch> matches;
        scanner.MatchDatabase(files, matches);
        found = matches.size();
        benchmark::DoNotOptimize(matches.data());
    }
    state.counters["files"] = double(files.size());
    log_quiet = false;
    state.counters["matches"] = double(found);
}
BENCHMARK(BM_GameScannerMatch2000FilesOfEveryRelease)->Unit(benchmark::kMillisecond);

}  // namespace
