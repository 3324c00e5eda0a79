// Our DOS commands on another machine: a FreeDOS floppy made with mtools
// carries MEM, XCOPY, FIND, SORT and CHOICE as the built-in C: has them,
// and its AUTOEXEC.BAT runs each case with its output in a file, which
// E9CAT then copies to port 0xE9 after the case's exit code. QEMU and our
// machine boot the same floppy with the same memory and must print the
// same lines; QEMU is a peer here, not a reference for the programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/boot_machine.h"
#include "qemu_checker.h"

namespace {

constexpr int kRunFrames = 9000;
const char kLastLine[] = "END\n";

// Each case's command, run from A:\ with its standard output in A:\O.TXT.
const std::vector<std::string> kCases = {
    "FIND \"apple\" FRUIT.TXT",
    "FIND /I /N \"APPLE\" FRUIT.TXT",
    "FIND /V /C \"a\" FRUIT.TXT",
    "FIND \"kiwi\" NONE.TXT",
    "TYPE FRUIT.TXT | FIND \"rr\"",
    "SORT FRUIT.TXT",
    "SORT /R < FRUIT.TXT",
    "SORT /+3 COLS.TXT",
    "TYPE FRUIT.TXT | SORT",
    "CHOICE /C:ABC Pick < A.KEY",
    "CHOICE /CABC /N < C.KEY",
    "CHOICE /T:N,1 Go on",
    "CHOICE /X",
    "XCOPY SRC DST /S /I",
    "XCOPY SRC\\*.TXT TXT /S /I /Q",
    "XCOPY NONE.TXT DST",
    "TYPE DST\\SUB\\COLS.TXT",
    "MEM",
    "MEM /C",
    "MEM /F",
    "MEM /M COMMAND",
};

// Every blank-separated word that holds a digit as "#".
std::string WithoutFigures(const std::string& text) {
    std::string out, word;
    const auto flush = [&] {
        out += word.find_first_of("0123456789") == std::string::npos ? word : "#";
        word.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == '\n') {
            flush();
            out += c;
        } else {
            word += c;
        }
    }
    flush();
    return out;
}

TEST(DosCommandsUnderQemu, SameOutputAndExitCodesAsInOurMachine) {
    qemu_checker::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string floppy_path = dir.path + "/fd.img";
    const std::string config = "FILES=20\r\nBUFFERS=20\r\nSHELL=A:\\COMMAND.COM A:\\ /E:512 /P\r\n";
    std::string autoexec =
        "@ECHO OFF\r\nSET TEMP=A:\\\r\nMD SRC\r\nMD SRC\\SUB\r\nMD SRC\\EMPTY\r\nCOPY FRUIT.TXT SRC > NUL\r\n"
        "COPY COLS.TXT SRC\\SUB > NUL\r\nCOPY A.KEY SRC\\SUB\\B.DAT > NUL\r\n";
    for (size_t i = 0; i < kCases.size(); ++i) {
        autoexec += kCases[i] + " > O.TXT\r\n";
        autoexec += "A:\\E9CAT CASE " + std::to_string(i + 1) + " LEVEL %ERRORLEVEL%\r\n";
        autoexec += "A:\\E9CAT < O.TXT\r\n";
    }
    autoexec += "A:\\E9CAT END\r\n";
    ASSERT_TRUE(
        qemu_checker::FreeDosFloppy(floppy_path,
                                    {{"CONFIG.SYS", config},
                                     {"AUTOEXEC.BAT", autoexec},
                                     {"FRUIT.TXT", "banana\r\nApple\r\ncherry\r\napple pie\r\n"},
                                     {"COLS.TXT", "b 3\r\na 1\r\nc 2\r\n"},
                                     {"A.KEY", "a"},
                                     {"C.KEY", "xC"}},
                                    {"MEM.COM", "XCOPY.COM", "FIND.COM", "SORT.COM", "CHOICE.COM", "E9CAT.COM"}));
    const std::vector<uint8_t> floppy = ReadWholeFile(floppy_path.c_str());

    BootMachine m;
    m.fast_drives = true;
    m.floppy_writable = true;
    m.ram_mb = 16;
    ASSERT_TRUE(m.Start(2, -1, &floppy));
    m.core().PowerOn();
    ASSERT_GT(m.RunUntil([&] { return Contains(m.GuestConsole(), kLastLine); }, kRunFrames), 0)
        << m.GuestConsole() << m.Screen();
    const std::string ours = m.GuestConsole();
    // The cases ran, each with its own answer.
    for (const char* line : {"CASE 1 LEVEL 0\n\n---------- FRUIT.TXT\napple pie\n", "CASE 4 LEVEL 2\n",
                             "CASE 5 LEVEL 0\ncherry\n", "CASE 10 LEVEL 1\nPick [A,B,C]?A\n", "CASE 11 LEVEL 3\nC\n",
                             "CASE 12 LEVEL 2\nGo on [Y,N]?N\n", "CASE 13 LEVEL 255\n", "CASE 14 LEVEL 0\n",
                             "3 File(s) copied\n", "CASE 16 LEVEL 1\n", "CASE 17 LEVEL 0\nb 3\na 1\nc 2\n",
                             "CASE 18 LEVEL 0\n", "CASE 21 LEVEL 0\nCOMMAND is using the following memory:\n"})
        EXPECT_NE(ours.find(line), std::string::npos) << line << "\n" << ours;

    qemu_checker::Qemu qemu(dir.path);
    ASSERT_TRUE(qemu.Start(floppy_path, {"-vga", "std", "-m", "16"}));
    ASSERT_TRUE(qemu_checker::PollFor([&] { return Contains(qemu.Console(), kLastLine); }, 300)) << qemu.Console();
    const std::string theirs = qemu.Console();
    // The two firmwares keep different amounts of memory for themselves
    // (the extended BIOS data area below 640 KB, tables at the top of
    // extended memory), so MEM's figures and the segments at the top of
    // conventional memory differ; its lines must still be the same.
    const size_t mem_at = ours.find("CASE 18 LEVEL");
    ASSERT_NE(mem_at, std::string::npos) << ours;
    EXPECT_EQ(theirs.substr(0, mem_at), ours.substr(0, mem_at));
    EXPECT_EQ(WithoutFigures(theirs.substr(std::min(mem_at, theirs.size()))), WithoutFigures(ours.substr(mem_at)));
}

}  // namespace
