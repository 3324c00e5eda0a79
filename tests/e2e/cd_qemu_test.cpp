// Our CD-ROM driver and extension checked against another machine: a FreeDOS
// floppy made with mtools carries KRVCD.SYS, KRVCDX.COM and the CDTEST
// program, whose AUTOEXEC.BAT lists the disc, reads a file, asks the INT 2Fh
// CD-ROM interface and takes directory records. QEMU runs it with its own
// IDE CD-ROM and our machine with its ATAPI drive, both with the same
// genisoimage disc; each prints the same lines on port 0xE9 (the read's
// timing aside), and the file's CRC-32 is the host's.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/embedded_files.h"
#include "common/boot_machine.h"
#include "disk_tools.h"
#include "qemu_checker.h"

namespace {

constexpr int kRunFrames = 6000;
// The whole usage line, its line feed too: a console read half-way through
// it would differ from the other machine's.
const char kLastLine[] = "CDTEST A | R path | P | M | E path | L spec\n";

// The console without the timing lines, which differ between machines.
std::string Untimed(const std::string& console) {
    std::istringstream in(console);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("TICKS ", 0) != 0) out += line + "\n";
    return out;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(CdDriversUnderQemu, SameListingFileAndAnswersAsInOurMachine) {
    qemu_checker::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string floppy_path = dir.path + "/fd.img";

    // The disc: nested folders and a file of 600 KB.
    const std::string tree = dir.path + "/tree";
    std::filesystem::create_directories(tree + "/DIR1/DIR2");
    std::vector<uint8_t> data(600 * 1024);
    std::mt19937 rng(150);
    for (uint8_t& b : data) b = uint8_t(rng());
    ASSERT_TRUE(qemu_checker::WriteBytes(tree + "/DATA.BIN", data));
    ASSERT_TRUE(qemu_checker::WriteBytes(tree + "/DIR1/DIR2/NESTED.TXT", Bytes("nested file\r\n")));
    ASSERT_TRUE(qemu_checker::WriteBytes(tree + "/README.TXT", Bytes("read me\r\n")));
    const std::string iso = dir.path + "/disc.iso";
    ASSERT_EQ(RunCommand("genisoimage -quiet -V QEMUCD -o '" + iso + "' '" + tree + "' 2>/dev/null"), 0);

    const std::string config =
        "DEVICE=A:\\KRVCD.SYS /D:FDCD0001\r\nLASTDRIVE=Z\r\nFILES=20\r\nBUFFERS=20\r\n"
        "SHELL=A:\\COMMAND.COM A:\\ /E:512 /P\r\n";
    const std::string autoexec =
        "@ECHO OFF\r\nA:\\KRVCDX /QQ /D:FDCD0001\r\nA:\\CDTEST L D:\\*.*\r\nA:\\CDTEST L D:\\DIR1\\DIR2\\*.*\r\n"
        "A:\\CDTEST R D:\\DATA.BIN\r\nA:\\CDTEST A\r\nA:\\CDTEST E \\DIR1\\DIR2\\NESTED.TXT\r\n"
        "A:\\CDTEST E \\MISSING\r\nA:\\CDTEST E \\DATA.*\r\nA:\\CDTEST\r\n";
    ASSERT_TRUE(qemu_checker::FreeDosFloppy(floppy_path, {{"CONFIG.SYS", config}, {"AUTOEXEC.BAT", autoexec}},
                                            {"KRVCD.SYS", "KRVCDX.COM", "CDTEST.COM"}));
    const std::vector<uint8_t> floppy = ReadWholeFile(floppy_path.c_str());

    BootMachine m;
    m.fast_drives = true;
    ASSERT_TRUE(m.Start(2, -1, &floppy));
    ASSERT_TRUE(m.core().InsertCdRom(iso.c_str(), nullptr));
    m.core().PowerOn();
    ASSERT_GT(m.RunUntil([&] { return m.GuestConsole().find(kLastLine) != std::string::npos; }, kRunFrames), 0)
        << m.GuestConsole() << m.Screen();
    const std::string ours = Untimed(m.GuestConsole());

    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", uint32_t(crc32(0, data.data(), uInt(data.size()))));
    EXPECT_NE(ours.find(std::string("SIZE 00096000 CRC ") + crc + "\n"), std::string::npos) << ours;
    for (const char* line : {"FIND DATA.BIN 01 00096000\n", "FIND DIR1 10 00000000\n", "FIND NESTED.TXT 01 0000000D\n",
                             "FIND END 0012\n", "COUNT 0001 0003\n", "ENTRY 0002\n", "ENTRY 0003\n"})
        EXPECT_NE(ours.find(line), std::string::npos) << line << "\n" << ours;

    qemu_checker::Qemu qemu(dir.path);
    ASSERT_TRUE(qemu.Start(floppy_path, {"-vga", "std", "-cdrom", iso}));
    ASSERT_TRUE(qemu_checker::PollFor([&] { return qemu.Console().find(kLastLine) != std::string::npos; }, 300))
        << qemu.Console();
    EXPECT_EQ(Untimed(qemu.Console()), ours);
}

}  // namespace
