// FreeDOS from the shared boot floppy with a FAT16 hard disk as C: holding
// the self-checking guest programs. Each program is started by typing its
// name at the prompt; what it prints on port 0xE9 is compared line by line,
// and the file the C program writes is read back from the image on the host.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "common/boot_machine.h"
#include "disk_tools.h"
#include "dos_prompt.h"
#include "base/embedded_files.h"
#include "machine/machine_model.h"

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
const char kOutText[] = "Korvane guest file\r\nline 2: 0123456789\r\nend\r\n";
constexpr int kPromptFrames = 900;
// The slowest program waits for three clock edges (up to 3 s); the others
// finish in a few frames.
constexpr int kProgramFrames = 400;

const char* const kPrograms[] = {"INTTEST.COM", "FPUTEST.COM", "PMTEST.COM", "PITTEST.COM", "CTEST.COM"};

std::vector<DiskFile> ProgramFiles() {
    std::vector<DiskFile> files;
    for (const char* name : kPrograms) {
        const EmbeddedFile* f = FindEmbeddedFile(name);
        EXPECT_NE(f, nullptr) << name << " is not built into the program";
        if (!f) continue;
        files.push_back({name, std::vector<uint8_t>(f->data, f->data + f->size)});
    }
    return files;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Lines the guest console gained since `from` (a byte count).
std::vector<std::string> NewLines(BootMachine& m, size_t from) {
    std::string all = m.GuestConsole();
    return Lines(from < all.size() ? all.substr(from) : std::string());
}

struct ProgramRun {
    std::vector<std::string> lines;
    bool finished = false;
};

// Types "C:\<name>" and runs until the program prints its verdict line
// ("<tag> OK" or "<tag> FAIL ...").
ProgramRun RunProgram(BootMachine& m, const std::string& name, const std::string& tag) {
    ProgramRun run;
    size_t from = m.GuestConsole().size();
    Type(m, "C:\\" + name.substr(0, name.find('.')) + "\n");
    auto verdict = [&] {
        for (const std::string& l : NewLines(m, from))
            if (l.rfind(tag + " OK", 0) == 0 || l.rfind(tag + " FAIL", 0) == 0) return true;
        return false;
    };
    run.finished = m.RunUntil(verdict, kProgramFrames) > 0;
    m.Run(10);  // back to the prompt
    run.lines = NewLines(m, from);
    return run;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

std::string LineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) return l;
    return std::string();
}

TEST(FreeDosHardDisk, GuestProgramsPassFromCAndTheWrittenFileReachesTheImage) {
    std::vector<uint8_t> floppy = ReadWholeFile(kFreeDosImage);
    ASSERT_EQ(floppy.size(), 1474560u) << kFreeDosImage;
    const std::vector<DiskFile> programs = ProgramFiles();
    ASSERT_EQ(programs.size(), std::size(kPrograms));

    std::map<std::string, std::string> sums;  // checksum lines per program, first model
    for (int model : {2, 5}) {                // 486DX2-66 and Pentium 75
        SCOPED_TRACE(kMachineModels[model].name);
        TempFolder tmp;
        ASSERT_FALSE(tmp.path().empty());
        FatDisk disk;
        ASSERT_TRUE(disk.Create(tmp.path() + "/c.img", programs)) << disk.error;
        const std::vector<uint8_t> before = ReadWholeFile(disk.path().c_str());

        BootMachine m;
        // Disk timing is not under test here; short seeks keep the run brief.
        m.fast_drives = true;
        ASSERT_TRUE(m.Start(model, -1, &floppy));
        // The disk joins at the next power-on, which also puts it in the CMOS.
        ASSERT_TRUE(m.core().AttachHardDisk(0, disk.path().c_str(), false, nullptr));
        m.core().PowerOn();
        ASSERT_GT(m.RunUntil([&] { return Contains(m.Screen(), "A:\\>"); }, kPromptFrames), 0)
            << m.DebugConsole() << "\n"
            << m.Screen();

        struct Expected {
            const char* program;
            const char* tag;
            bool has_sum;
        };
        const Expected expected[] = {{"INTTEST.COM", "INT", true},
                                     {"FPUTEST.COM", "FPU", true},
                                     {"PMTEST.COM", "PMODE", true},
                                     {"PITTEST.COM", "PIT", false},
                                     {"CTEST.COM", "C", false}};
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.program);
            ProgramRun run = RunProgram(m, e.program, e.tag);
            ASSERT_TRUE(run.finished) << Joined(run.lines) << "\n" << m.Screen();
            // The verdict, after the checksum or tick count when there is one.
            EXPECT_EQ(run.lines.size(), e.tag == std::string("C") ? 1u : 2u) << Joined(run.lines);
            EXPECT_EQ(LineStarting(run.lines, std::string(e.tag) + " OK"), std::string(e.tag) + " OK")
                << Joined(run.lines);
            if (e.has_sum) {
                std::string sum = LineStarting(run.lines, std::string(e.tag) + " SUM ");
                EXPECT_EQ(sum.size(), std::strlen(e.tag) + 5 + 8) << Joined(run.lines);
                // Every result is defined by the instruction set: both processors
                // fold the same values.
                auto [it, first] = sums.emplace(e.tag, sum);
                if (!first) {
                    EXPECT_EQ(sum, it->second);
                }
            }
            if (std::string(e.tag) == "PIT") {
                std::string ticks = LineStarting(run.lines, "PIT TICKS ");
                ASSERT_FALSE(ticks.empty()) << Joined(run.lines);
                int n = std::atoi(ticks.c_str() + 10);
                EXPECT_GE(n, 34);
                EXPECT_LE(n, 39);
            }
        }
        // The program's text also reached the screen through DOS.
        EXPECT_TRUE(Contains(m.Screen(), "C OK")) << m.Screen();

        ASSERT_TRUE(m.core().FlushHardDisks());
        std::vector<uint8_t> out;
        ASSERT_TRUE(disk.ReadFile("OUT.TXT", &out));
        EXPECT_EQ(std::string(out.begin(), out.end()), kOutText);
        std::string fsck;
        EXPECT_TRUE(disk.CheckFileSystem(&fsck)) << fsck;

        // Nothing else changed: the same files with the same bytes, and the
        // partition table and the volume's boot sector as they were made.
        std::vector<std::string> names;
        for (const DiskFile& f : programs) names.push_back(f.name);
        names.push_back("OUT.TXT");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(disk.ListRoot(), names);
        for (const DiskFile& f : programs) {
            std::vector<uint8_t> now;
            ASSERT_TRUE(disk.ReadFile(f.name, &now)) << f.name;
            EXPECT_TRUE(now == f.data) << f.name << " changed";
        }
        const std::vector<uint8_t> after = ReadWholeFile(disk.path().c_str());
        ASSERT_EQ(after.size(), before.size());
        const size_t system_area = size_t(FatDisk::kPartitionStart + 1) * 512;
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + system_area, after.begin()))
            << "the partition table or the boot sector changed";
    }
}

}  // namespace
