// Decoders of the DOS software imports (bytes of output per second) and
// whole imports of three 1.44 MB setup disks and of a three-disk UltraSound
// 4.11 set, made once with mtools from data of our own.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/pack_writers.h"
#include "common/ultrasound_set.h"
#include "dos/msdos_import.h"
#include "dos/ultrasound_import.h"
#include "drive/dcl_explode.h"
#include "drive/ms_compress.h"
#include "base/string_util.h"

namespace {

// Text-like data: repeated words with a little noise, about 3:1 packable.
std::string Sample(size_t size) {
    // Nine entries, the same count as the modulus that picks one below, so a word added here is
    // never picked until that 9 changes too.
    static const char* words[] = {"DEVICE", "HIMEM", "SYS", "patch", "piano", "C:\\DOS", "0x220", "\r\n", " "};
    std::string s;
    // The fixed seed makes the data the same in every run, so timings can be compared. It also
    // makes a shorter sample the beginning of a longer one, and two samples of one size equal.
    uint32_t seed = 12345;
    while (s.size() < size) {
        seed = seed * 1103515245u + 12345u;
        s += words[(seed >> 16) % 9];
        if ((seed >> 8) % 7 == 0) s.push_back(static_cast<char>(seed >> 24));
    }
    // The last word may run past the requested size, so the tail is cut: callers rely on exactly
    // `size` bytes.
    s.resize(size);
    return s;
}

// `expand` takes the packed bytes, their count and the output string, and returns false on
// failure. A result of the wrong length counts as a failure too, so a decoder that stops early
// cannot pass as a fast one.
template <typename Expand>
void RunDecoder(benchmark::State& state, const std::string& packed, size_t size, Expand expand) {
    std::string out;
    for (auto _ : state) {
        if (!expand(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), out) || out.size() != size)
            state.SkipWithError("did not expand");
        benchmark::DoNotOptimize(out.data());
    }
    // Counts expanded bytes, not packed ones: with the 4 << 20 used below, each iteration adds
    // 4,194,304.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_ExpandSzdd(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles the
    // iteration count; sampling and packing are done once, outside the timed loop.
    static const std::string data = Sample(4 << 20);
    static const std::string packed = pack_test::MakeSzdd(data);
    RunDecoder(state, packed, data.size(),
               [](const uint8_t* p, size_t n, std::string& out) { return ExpandSzdd(p, n, kMaxExpandedSize, out); });
}
BENCHMARK(BM_ExpandSzdd)->Unit(benchmark::kMillisecond);

void BM_ExpandKwaj(benchmark::State& state) {
    static const std::string data = Sample(4 << 20);
    static const std::string packed = pack_test::MakeKwaj(data, {2, 2, 3, 1, 1});
    RunDecoder(state, packed, data.size(),
               [](const uint8_t* p, size_t n, std::string& out) { return ExpandKwaj(p, n, out); });
}
BENCHMARK(BM_ExpandKwaj)->Unit(benchmark::kMillisecond);

void BM_DclExplode(benchmark::State& state) {
    static const std::string data = Sample(4 << 20);
    static const std::string packed = pack_test::MakeDcl(data, 1, 6);
    RunDecoder(state, packed, data.size(), [](const uint8_t* p, size_t n, std::string& out) {
        // This decoder is also given the expected output size. `data` is static, so the lambda can
        // use it without a capture.
        return DclExplode(p, n, static_cast<uint32_t>(data.size()), out);
    });
}
BENCHMARK(BM_DclExplode)->Unit(benchmark::kMillisecond);

// Owns a temporary directory for as long as the object lives. The disk sets derived from it are
// static in their benchmarks, so their images stay until the program exits.
struct Scratch {
    std::string root;
    Scratch() {
        // mkdtemp writes the final name over the X's, so this must be a writable array, not a
        // string literal.
        char tmpl[] = "/tmp/korvane_bench_imports_XXXXXX";
        root = mkdtemp(tmpl);
    }
    ~Scratch() { std::filesystem::remove_all(root); }
    void Put(const std::string& name, const std::string& data) const {
        std::filesystem::create_directories(std::filesystem::path(root + "/" + name).parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // mcopy reads it.
        std::ofstream(root + "/" + name, std::ios::binary | std::ios::trunc) << data;
    }
    // A 1.44 MB floppy holding the files; false when mtools fails.
    bool Floppy(const std::string& image, const std::vector<std::pair<std::string, std::string>>& files) const {
        const std::string img = root + "/" + image;
        std::filesystem::create_directories(std::filesystem::path(img).parent_path());
        if (std::system(("mformat -C -f 1440 -i " + img + " :: >/dev/null 2>&1").c_str()) != 0) return false;
        for (const auto& [name, data] : files) {
            // Staged outside `in`, the directory the importers open. A name used again on a later
            // disk, such as DISK.ID, replaces the staged copy, which is already on its own image
            // by then.
            Put("staging/" + name, data);
            if (std::system(("mcopy -o -i " + img + " " + root + "/staging/" + name + " ::" + name + " >/dev/null 2>&1")
                                .c_str()) != 0)
                return false;
        }
        return true;
    }
};

// Three disks of about 1.3 MB each: SZDD and KWAJ members and the files
// the importer needs.
struct MsDosDisks : Scratch {
    bool ok = true;
    MsDosDisks() {
        std::string packing = "Disk 1\r\nIO.SYS IO.SYS\r\nMSDOS.SYS MSDOS.SYS\r\nCOMMAND.COM COMMAND.COM\r\n";
        std::vector<std::pair<std::string, std::string>> disks[3];
        disks[0] = {{"IO.SYS", Sample(40000)},
                    {"MSDOS.SYS", Sample(38000)},
                    {"COMMAND.COM", "MS-DOS(R) Version 6.22 " + Sample(54000)},
                    {"HIMEM.SY_", pack_test::MakeSzdd(Sample(29000))},
                    {"EMM386.EX_", pack_test::MakeKwaj(Sample(120000), {2, 2, 3, 1, 1})}};
        packing += "HIMEM.SY_ HIMEM.SYS\r\nEMM386.EX_ EMM386.EXE\r\n";
        for (int d = 0; d < 3; ++d) {
            // The first disk's heading is already in the list, ahead of its system files.
            if (d > 0) packing += "Disk " + std::to_string(d + 1) + "\r\n";
            // Twelve members of 300,000 bytes are 3.6 MB expanded; at about 3:1 they take some 1.2
            // MB. Larger or less packable members could overfill the floppy, and the failed mcopy
            // would clear `ok`.
            for (int i = 0; i < 12; ++i) {
                // Disk numbers in member names count from 0, those in headings and image names
                // from 1: d = 1, i = 3 gives F1_03.EX_, a KWAJ member under "Disk 2" in DISK2.IMG.
                const std::string name = FormatString("F%d_%02d.EX_", d, i);
                disks[d].push_back({name, (i % 2 ? pack_test::MakeKwaj(Sample(300000), {2, 2, 3, 1, 1})
                                                 : pack_test::MakeSzdd(Sample(300000)))});
                packing += name + " " + FormatString("F%d_%02d.EXE", d, i) + "\r\n";
            }
        }
        // Added last, since the list is only complete once the members of all three disks have
        // been named.
        disks[0].push_back({"PACKING.LST", packing});
        // After one failure `ok` stays false and the remaining images are not made.
        for (int d = 0; d < 3; ++d) ok = ok && Floppy(FormatString("in/DISK%d.IMG", d + 1), disks[d]);
    }
};

void BM_MsDosImportThreeDisks(benchmark::State& state) {
    static MsDosDisks disks;
    if (!disks.ok) return state.SkipWithError("mtools failed");
    for (auto _ : state) {
        MsDosImport import;
        // A new importer each time, so opening the images is timed along with the import. The
        // archive goes beside `in`, not into it, and Import is not tried when Open fails.
        if (!import.Open(disks.root + "/in") || import.Import(disks.root + "/MS-DOS.zip") != kMsDosImportWritten)
            state.SkipWithError(import.message.c_str());
    }
}
BENCHMARK(BM_MsDosImportThreeDisks)->Unit(benchmark::kMillisecond);

// Three disks of a 4.11 set with about 1.2 MB of DCL-packed patches each.
struct UltraSoundDisks : Scratch {
    bool ok = true;
    UltraSoundDisks() {
        std::vector<ultrasound_set::Member> members = {{"ULTRASND.INI", "[UltraSound]\r\n", 0xF0, 1, 1, false}};
        for (int d = 1; d <= 3; ++d)
            for (int i = 0; i < 10; ++i)
                members.push_back({FormatString("P%d_%02d.PAT", d, i), Sample(300000 + i), 0xC8, 5, d});
        const ultrasound_set::UsSet set = ultrasound_set::MakeSet(members);
        for (int d = 1; d <= 3; ++d)
            ok = ok && Floppy(FormatString("in/DISK%d.IMG", d), {{"DISK.ID", "Gravis UltraSound\r\n4.11\r\n"},
                                                                 {FormatString("ULTRASND.%03d", d), set.part[d]}});
    }
};

void BM_UltraSoundImportThreeDisks(benchmark::State& state) {
    static UltraSoundDisks disks;
    if (!disks.ok) return state.SkipWithError("mtools failed");
    for (auto _ : state) {
        UltraSoundImport import;
        if (!import.Open(disks.root + "/in") ||
            import.Import(disks.root + "/UltraSound.zip") != kUltraSoundImportWritten)
            state.SkipWithError(import.message.c_str());
    }
}
BENCHMARK(BM_UltraSoundImportThreeDisks)->Unit(benchmark::kMillisecond);

}  // namespace
