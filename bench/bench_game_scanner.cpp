// The game scanner over a folder tree of 10,000 files whose sizes the
// database does not know: only the listing and one size look-up each, no
// file opened. A counter reports how many files were read for a CRC (0).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace
