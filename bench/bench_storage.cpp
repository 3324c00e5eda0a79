// Storage hot paths: IDE data-port words, floppy byte events, disk conversion.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "devices/ide_controller.h"
#include "devices/pic.h"
#include "drive/floppy_disk.h"
#include "drive/hard_disk_image.h"
#include "bus/machine_scheduler.h"

namespace {

// Times three storage paths on generated data: a 256-sector IDE read through the data port, the
// insertion of a raw floppy image, and reads of hard disk sectors rewritten after the image was
// opened. Pattern makes the bytes, and TempImage puts them in a file that the two hard disk
// benchmarks remove after their loops.
std::vector<uint8_t> Pattern(uint32_t sectors) {
    std::vector<uint8_t> d(size_t(sectors) * 512);
    // 512 * 7 is a multiple of 256, so i * 7 alone would make all sectors alike. Adding i / 512
    // sets neighbours apart: byte 0 is 0, byte 512 is 3584 + 1, stored as 1.
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 7 + i / 512);
    return d;
}

std::string TempImage(const std::vector<uint8_t>& bytes) {
    char path[] = "/tmp/korvane_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    ssize_t wrote = write(fd, bytes.data(), bytes.size());
    close(fd);
    return wrote == ssize_t(bytes.size()) ? path : "";
}

// READ SECTORS of 256 sectors through the data port, one word per call.
void BM_IdeReadSectorsPio(benchmark::State& state) {
    std::string path = TempImage(Pattern(16 * 63 * 20));
    Pic pic;
    MachineScheduler sched;
    IdeController ide;
    ide.Wire(&pic, &sched, nullptr);
    ide.disks[0].AttachImage(path.c_str(), false, nullptr);
    ide.Reset();
    uint64_t now = 0;
    for (auto _ : state) {
        ide.BusWrite(0x1F6, 0xE0, now);
        // In the ATA command set a sector count of 0 means 256, hence the 256 blocks below.
        ide.BusWrite(0x1F2, 0, now);
        ide.BusWrite(0x1F3, 0, now);
        ide.BusWrite(0x1F4, 0, now);
        ide.BusWrite(0x1F5, 0, now);
        ide.BusWrite(0x1F7, 0x20, now);
        uint32_t sum = 0;
        for (int block = 0; block < 256; ++block) {
            // Jumps to the controller's next event so that RunUntil can process it before the
            // sector's 256 words are read; max keeps the clock from running backwards.
            now = std::max(now, ide.next_event);
            ide.RunUntil(now);
            for (int w = 0; w < 256; ++w) sum += ide.ReadData(0x1F0, now);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 512);
    std::remove(path.c_str());
}
BENCHMARK(BM_IdeReadSectorsPio);

void BM_FloppyInsertRaw144(benchmark::State& state) {
    auto raw = Pattern(2880);
    for (auto _ : state) {
        FloppyDisk d;
        benchmark::DoNotOptimize(d.Insert(raw.data(), raw.size(), false, 0, 0, nullptr, 0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}
BENCHMARK(BM_FloppyInsertRaw144);

void BM_HardDiskOverlayRead(benchmark::State& state) {
    std::string path = TempImage(Pattern(4096));
    HardDiskImage img;
    img.Open(path.c_str(), false, nullptr);
    std::vector<uint8_t> data(512, 0x5A);
    for (uint32_t s = 0; s < 4096; s += 2) img.WriteSector(s, data.data());
    uint8_t buf[512];
    uint32_t s = 0;
    for (auto _ : state) {
        // The mask wraps s and keeps it even (4096 & 4094 is 0), so the loop reads only sectors
        // rewritten above.
        img.ReadSector(s & 4094, buf);
        s += 2;
        benchmark::DoNotOptimize(buf[0]);
    }
    img.Close();
    std::remove(path.c_str());
}
BENCHMARK(BM_HardDiskOverlayRead);

}  // namespace
