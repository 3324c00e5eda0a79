// Folder disks of a large game: 2,000 files, 200 MB. Opening the disk (no
// file data read), opening it again on its kept layout, reading the whole
// disk through its byte view with the host files in the page cache, and
// writing back 100 changed 1 MB files. The Layout's size is a counter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "drive/folder_disk.h"
#include "base/host_files.h"

namespace {

// Builds one throwaway game folder on the host and times a folder disk over it. The tree is made
// on the first call of TheGame, before the calling benchmark's timed loop, and is shared by the
// benchmarks until the static object's destructor deletes it at exit. Saves and unpacked data sit
// beside the game folder under the same root, so what one benchmark leaves in saves is still there
// for the next.
struct Game {
    std::string root;
    Game() {
        char tmpl[] = "/tmp/korvane_bench_folder_XXXXXX";
        // mkdtemp writes the chosen name into its argument, so the template has to be a writable
        // array.
        root = mkdtemp(tmpl);
        std::vector<char> data(100 * 1024, 'k');
        // 1,900 files of 50 KB and 100 of 1 MB: about 200 MB.
        for (int i = 0; i < 2000; ++i) {
            // A hundred files go to each folder: file 250 lands in D2, and the 1 MB files, 0 to
            // 99, all share D0.
            const std::string dir = root + "/game/D" + std::to_string(i / 100);
            std::filesystem::create_directories(dir);
            std::ofstream out(dir + "/FILE" + std::to_string(i) + ".DAT", std::ios::binary);
            const size_t size = i < 100 ? 1024 * 1024 : 50 * 1024;
            // A 1 MB file takes eleven writes, ten of 102,400 bytes and a last one of 24,576; a 50
            // KB file takes one.
            for (size_t done = 0; done < size; done += data.size())
                out.write(data.data(), static_cast<std::streamsize>(std::min(data.size(), size - done)));
        }
    }
    ~Game() { std::filesystem::remove_all(root); }
    // The caller owns the returned disk; the error text is dropped, so a failure shows only as
    // null.
    FolderDisk* Open() {
        std::string error;
        return FolderDisk::OpenGameDisk(root + "/game", root + "/saves", root + "/unpack", error);
    }
};

Game& TheGame() {
    static Game game;
    return game;
}

void BM_FolderDiskFirstOpen(benchmark::State& state) {
    Game& g = TheGame();
    for (auto _ : state) {
        // Without this, later passes would find the layout kept by the pass before. The removal is
        // inside the timed loop and counts towards the result.
        std::filesystem::remove_all(g.root + "/saves");
        std::unique_ptr<FolderDisk> d(g.Open());
        if (!d) state.SkipWithError("open failed");
    }
}
BENCHMARK(BM_FolderDiskFirstOpen)->Unit(benchmark::kMillisecond);

void BM_FolderDiskReopenOnKeptLayout(benchmark::State& state) {
    Game& g = TheGame();
    { std::unique_ptr<FolderDisk> d(g.Open()); }
    for (auto _ : state) {
        std::unique_ptr<FolderDisk> d(g.Open());
        if (!d) state.SkipWithError("open failed");
    }
    uint64_t size = 0;
    int64_t mtime = 0;
    std::vector<std::string> folders, files;
    ListDirectory(g.root + "/saves", folders, files);
    if (!folders.empty() && GetFileInfo(g.root + "/saves/" + folders[0] + "/Disk/Layout", size, mtime))
        state.counters["layout_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_FolderDiskReopenOnKeptLayout)->Unit(benchmark::kMillisecond);

void BM_FolderDiskWholeDiskRead(benchmark::State& state) {
    Game& g = TheGame();
    std::unique_ptr<FolderDisk> d(g.Open());
    if (!d) {
        state.SkipWithError("open failed");
        return;
    }
    FolderDiskFile view(*d, d->layout, true);
    std::vector<uint8_t> buffer(1 << 20);
    int64_t bytes = 0;
    for (auto _ : state) {
        // The last pass left the view at its end, so without the rewind the next one would read
        // nothing.
        view.Seek(0);
        int64_t n;
        while ((n = view.Read(buffer.data(), static_cast<int64_t>(buffer.size()))) > 0) bytes += n;
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_FolderDiskWholeDiskRead)->Unit(benchmark::kMillisecond);

void BM_FolderDiskWriteBack100Files(benchmark::State& state) {
    Game& g = TheGame();
    // Changes on each pass, so the sectors written differ from those of the pass before.
    uint8_t fill = 1;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<FolderDisk> d(g.Open());
        if (!d) {
            state.SkipWithError("open failed");
            return;
        }
        // The guest rewrites the data of the 100 large files (same sizes).
        std::vector<uint8_t> sector(512, fill++);
        for (const FatExtent& x : d->layout.extents) {
            // The entry test must come first, since a negative entry cannot index the image's
            // entries.
            if (x.entry < 0 || d->image->entries[x.entry].size != 1024 * 1024) continue;
            for (uint32_t s = 0; s < x.sectorCount; ++s) d->WriteSector(x.firstSector + s, sector.data());
        }
        d->Flush();
        state.ResumeTiming();
        WriteBackReport report;
        if (!d->EndSession(1, 1, report) || report.filesWritten != 100) state.SkipWithError("write-back failed");
    }
}
BENCHMARK(BM_FolderDiskWriteBack100Files)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
