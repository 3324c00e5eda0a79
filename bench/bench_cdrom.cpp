// CD images: warm sequential sector reads of a 100 MB ISO and of the same
// disc as a CHD (uncompressed, and compressed by chdman), and the decoding
// speed of FLAC and Ogg Vorbis audio tracks (reported as times real time by
// the counter "x_real_time").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/common/chd_writer.h"
#include "cdrom/cdrom_media.h"
#include "base/log.h"

namespace {

constexpr uint32_t kSectors = 51200;  // 100 MB of 2048-byte sectors

std::string TempFolder() {
    static std::string folder;
    if (folder.empty()) {
        char path[] = "/tmp/korvane_bench_cd_XXXXXX";
        if (mkdtemp(path)) folder = path;
    }
    return folder;
}

void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The loader's log lines would bury the figures.
void Quiet(bool on) { log_quiet.store(on); }

void SequentialReads(benchmark::State& state, const std::string& path) {
    CdRomMedia media;
    Quiet(true);
    bool loaded = media.Load(path.c_str(), false);
    Quiet(false);
    if (!loaded) {
        state.SkipWithError("the image does not load");
        return;
    }
    std::vector<uint8_t> sector(2048);
    for (uint32_t s = 0; s < kSectors; ++s) media.ReadSector(s, sector.data());  // warm
    for (auto _ : state) {
        for (uint32_t s = 0; s < kSectors; ++s) media.ReadSector(s, sector.data());
        benchmark::DoNotOptimize(sector.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSectors * 2048);
}

void BM_IsoSequentialRead(benchmark::State& state) {
    const std::string path = TempFolder() + "/disc.iso";
    std::vector<uint8_t> iso(size_t(kSectors) * 2048);
    for (size_t i = 0; i < iso.size(); ++i) iso[i] = uint8_t(i * 7 + i / 2048);
    Put(path, iso);
    SequentialReads(state, path);
    std::remove(path.c_str());
}
BENCHMARK(BM_IsoSequentialRead)->Unit(benchmark::kMillisecond);

void BM_ChdSequentialRead(benchmark::State& state) {
    const std::string path = TempFolder() + "/disc.chd";
    const uint32_t hunk = 8 * 2448;
    Put(path, chd_writer::MakeChd(hunk, kSectors / 8,
                                  {"TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:" + std::to_string(kSectors) +
                                   " PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0"},
                                  kSectors));
    SequentialReads(state, path);
    std::remove(path.c_str());
}
BENCHMARK(BM_ChdSequentialRead)->Unit(benchmark::kMillisecond);

// The same size of disc compressed by chdman with its default CD codecs
// (LZMA, zlib and FLAC), made once for the two benchmarks below; empty when
// chdman fails.
const std::string& CompressedChd() {
    static std::string path;
    static bool tried = false;
    if (tried) return path;
    tried = true;
    const std::string iso = TempFolder() + "/packed.iso", chd = TempFolder() + "/packed.chd";
    // User data as game files are: runs of text and tables beside noise.
    std::vector<uint8_t> data(size_t(kSectors) * 2048);
    uint32_t seed = 12345;
    for (size_t i = 0; i < data.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = (i / 8192) % 3 == 0 ? uint8_t(seed >> 24) : uint8_t("GAME DATA TABLE "[i % 16] + (i / 65536) % 4);
    }
    Put(iso, data);
    if (system(("chdman createcd -f -np 3 -i " + iso + " -o " + chd + " >/dev/null 2>&1").c_str()) == 0) {
        path = chd;
        std::atexit([] { std::remove(path.c_str()); });
    }
    std::remove(iso.c_str());
    return path;
}

// Warm reads: every hunk is decompressed once and then kept.
void BM_ChdmanCompressedSequentialRead(benchmark::State& state) {
    if (CompressedChd().empty()) return state.SkipWithError("chdman could not make the CHD");
    SequentialReads(state, CompressedChd());
}
BENCHMARK(BM_ChdmanCompressedSequentialRead)->Unit(benchmark::kMillisecond);

// A first pass over a freshly loaded disc: the speed of decompression, what
// a game sees the first time it reads its files.
void BM_ChdmanCompressedFirstRead(benchmark::State& state) {
    if (CompressedChd().empty()) return state.SkipWithError("chdman could not make the CHD");
    std::vector<uint8_t> sector(2048);
    for (auto _ : state) {
        CdRomMedia media;
        Quiet(true);
        bool loaded = media.Load(CompressedChd().c_str(), false);
        Quiet(false);
        if (!loaded) return state.SkipWithError("the image does not load");
        for (uint32_t s = 0; s < kSectors; ++s) media.ReadSector(s, sector.data());
        benchmark::DoNotOptimize(sector.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSectors * 2048);
}
BENCHMARK(BM_ChdmanCompressedFirstRead)->Unit(benchmark::kMillisecond);

// Loads a sheet with one 60-second audio track and reads every sample.
void DecodeTrack(benchmark::State& state, const std::string& file, const std::string& sox_args) {
    const std::string folder = TempFolder();
    const std::string audio = folder + "/" + file;
    if (system(
            ("sox -r 44100 -c 2 -n " + sox_args + " " + audio + " synth 60 pinknoise gain -6 2>/dev/null").c_str()) !=
        0) {
        state.SkipWithError("sox could not make the track");
        return;
    }
    const std::string sheet = folder + "/audio.cue";
    std::ofstream(sheet) << "FILE \"" << file << "\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    std::vector<int16_t> samples(1176);
    uint32_t sectors = 0;
    for (auto _ : state) {
        CdRomMedia media;
        Quiet(true);
        bool loaded = media.Load(sheet.c_str(), false);
        Quiet(false);
        if (!loaded) {
            state.SkipWithError("the sheet does not load");
            break;
        }
        sectors = media.current->sector_count;
        for (uint32_t s = 0; s < sectors; ++s) media.current->ReadSamples(s, 0, samples.data(), 1176);
        benchmark::DoNotOptimize(samples.data());
    }
    // Seconds of audio decoded per second of run time.
    state.counters["x_real_time"] =
        benchmark::Counter(double(sectors) / 75.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    std::remove(audio.c_str());
    std::remove(sheet.c_str());
}

void BM_FlacTrackDecode(benchmark::State& state) { DecodeTrack(state, "track.flac", "-b 16 -C 8"); }
BENCHMARK(BM_FlacTrackDecode)->Unit(benchmark::kMillisecond);

void BM_OggTrackDecode(benchmark::State& state) { DecodeTrack(state, "track.ogg", "-C 6"); }
BENCHMARK(BM_OggTrackDecode)->Unit(benchmark::kMillisecond);

}  // namespace
