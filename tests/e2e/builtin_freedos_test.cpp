// The built-in FreeDOS disk: a 504 MiB FAT16 image made from the FreeDOS
// files the build carries, our boot sector and the guest tools. The host's
// own FAT checker must find nothing to fix, mtools must read the files back,
// and the machine must boot it to the DOS prompt.
#include <gtest/gtest.h>

#include <cstring>

#include "common/boot_machine.h"
#include "devices/system_board.h"
#include "disk_tools.h"
#include "dos_prompt.h"
#include "dos/builtin_disk.h"
#include "dos/dos_startup.h"
#include "machine/machine_model.h"
#include "base/embedded_files.h"
#include "machine/korvane_core_access.h"

namespace {

constexpr int kPromptFrames = 1500;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST(BuiltInFreeDos, ImagePassesTheCheckerHoldsItsFilesAndBoots) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string image = tmp.path() + "/FreeDOS.hdd";
    ASSERT_TRUE(BuildBuiltInDosDisk(image, kBuiltInDiskFreeDos, nullptr, "fr", false));
    EXPECT_EQ(ReadWholeFile(image.c_str()).size(), kBuiltInDiskBytes);
    // Made again without replacing: refused, the image stays.
    std::string error;
    EXPECT_FALSE(CreateBuiltInDisk(image, kBuiltInDiskFreeDos, "", nullptr, false, error));
    EXPECT_EQ(error, "Unable to make " + image);
    EXPECT_FALSE(CreateBuiltInDisk(image, kBuiltInDiskMsDos, "", nullptr, true, error));
    EXPECT_EQ(error, "MS-DOS isn't imported");

    // The boot sector: ours, with the writer's parameter block.
    const std::vector<uint8_t> bytes = ReadWholeFile(image.c_str());
    const uint8_t* vbr = bytes.data() + 63 * 512;
    EXPECT_EQ(std::memcmp(vbr,
                          "\xEB\x3C\x90"
                          "FRDOS5.1",
                          11),
              0);
    EXPECT_EQ(std::memcmp(vbr + 0x36, "FAT16   ", 8), 0);
    EXPECT_EQ(std::memcmp(vbr + 0x1F1, "KERNEL  SYS", 11), 0);
    EXPECT_EQ(std::memcmp(vbr + 0x2B, "KORVANE    ", 11), 0);

    std::string out;
    const std::string part = tmp.path() + "/part.img";
    ASSERT_EQ(RunCommand("dd if=" + Quoted(image) + " of=" + Quoted(part) + " bs=512 skip=63 status=none", &out), 0)
        << out;
    EXPECT_EQ(RunCommand("PATH=$PATH:/sbin:/usr/sbin fsck.fat -n " + Quoted(part), &out), 0) << out;

    struct Expect {
        const char* path;
        const char* embedded;  // null: a generated text
        std::string text;
    };
    const Expect files[] = {
        {"KERNEL.SYS", "freedos/KERNEL.SYS", ""},
        {"FREEDOS/BIN/COMMAND.COM", "freedos/FREEDOS/BIN/COMMAND.COM", ""},
        {"FREEDOS/COPYING.TXT", "freedos/FREEDOS/COPYING.TXT", ""},
        {"FREEDOS/BIN/KRVRUN.COM", "KRVRUN.COM", ""},
        {"FREEDOS/BIN/ZAZAVA.COM", "ZAZAVA.COM", ""},
        {"FREEDOS/BIN/KRVIPX.COM", "KRVIPX.COM", ""},
        {"FREEDOS/BIN/KRVPAD.COM", "KRVPAD.COM", ""},
        {"FREEDOS/BIN/POWEROFF.COM", "POWEROFF.COM", ""},
        // The start-up lines' packet driver: ours, FreeDOS's not being built in.
        {"FREEDOS/BIN/NE2000.COM", "NE2PKT.COM", ""},
        {"FREEDOS/BIN/KRVGUS.COM", "KRVGUS.COM", ""},
        {"FREEDOS/BIN/KRVMOUSE.COM", "KRVMOUSE.COM", ""},
        // The CD-ROM driver and extension the start-up lines load.
        {"FREEDOS/BIN/KRVCD.SYS", "KRVCD.SYS", ""},
        {"FREEDOS/BIN/KRVCDX.COM", "KRVCDX.COM", ""},
        // The memory and keyboard drivers the start-up files load.
        {"FREEDOS/BIN/KRVXMS.SYS", "KRVXMS.SYS", ""},
        {"FREEDOS/BIN/KRVKEYB.COM", "KRVKEYB.COM", ""},
        {"FREEDOS/BIN/KRVEMM.SYS", "KRVEMM.SYS", ""},
        {"CONFIG.SYS", nullptr, MakeBuiltInConfigSys(kBuiltInDiskFreeDos, nullptr)},
        {"AUTOEXEC.BAT", nullptr, MakeBuiltInAutoexecBat(kBuiltInDiskFreeDos, nullptr, "fr")},
    };
    for (const Expect& f : files) {
        SCOPED_TRACE(f.path);
        std::string got;
        ASSERT_EQ(
            RunCommand("MTOOLS_SKIP_CHECK=1 mtype -i " + Quoted(part) + " ::" + f.path + " 2>/dev/null", &got, false),
            0);
        if (f.embedded) {
            const EmbeddedFile* e = FindEmbeddedFile(f.embedded);
            ASSERT_NE(e, nullptr) << f.embedded << " is not built into the program";
            EXPECT_TRUE(got == std::string(reinterpret_cast<const char*>(e->data), e->size));
        } else {
            EXPECT_EQ(got, f.text);
        }
    }
    std::string listing;
    ASSERT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mdir -a -i " + Quoted(part) + " ::/ 2>/dev/null", &listing, false), 0);
    EXPECT_NE(listing.find("TEMP         <DIR>"), std::string::npos) << listing;
    EXPECT_NE(listing.find("2025-04-05  12:00"), std::string::npos) << listing;
    EXPECT_NE(listing.find("KORVANE"), std::string::npos) << listing;

    BootMachine m;
    m.fast_drives = true;
    ASSERT_TRUE(m.Start(2));
    ASSERT_TRUE(m.core().AttachHardDisk(0, image.c_str(), false, nullptr));
    // KRVRUN ends with the launch target the firmware interface carries.
    m.core().SetBootTarget(2);
    m.core().PowerOn();
    ASSERT_GT(m.RunUntil([&] { return Contains(m.Screen(), "C:\\>"); }, kPromptFrames), 0) << m.DebugConsole() << "\n"
                                                                                           << m.Screen();
    // The disk loads the French layout; Ctrl+Alt+F1 gives back the US keys
    // the typing below assumes.
    EXPECT_TRUE(Contains(m.Screen(), "KRVKEYB: layout FR loaded")) << m.Screen();
    m.core().OnPcKey(0x1D, true);
    m.core().OnPcKey(0x38, true);
    m.Run(1);
    m.TypeKey(0x3B);
    m.core().OnPcKey(0x38, false);
    m.core().OnPcKey(0x1D, false);
    m.Run(1);
    Type(m, "krvrun\nif errorlevel 2 echo target two\nif errorlevel 3 echo target three\n");
    m.Run(30);
    EXPECT_TRUE(Contains(m.Screen(), "\ntarget two")) << m.Screen();
    EXPECT_FALSE(Contains(m.Screen(), "\ntarget three")) << m.Screen();
    // POWEROFF goes through the firmware's APM to the board's power port.
    EXPECT_FALSE(m.core().TakePowerOffRequest());
    Type(m, "poweroff\n");
    EXPECT_GT(m.RunUntil([&] { return CoreDevices(m.core()).board->power_off_request != 0; }, 300), 0) << m.Screen();
    EXPECT_TRUE(m.core().TakePowerOffRequest());
    EXPECT_FALSE(m.core().TakePowerOffRequest());
}

// The start-up file runs KRVGUS and sets ULTRASND only when it found the
// card; the mouse line loads our driver on the PS/2 mouse.
TEST(BuiltInFreeDos, UltraSoundLineFollowsTheCardAndTheMouseDriverLoads) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string image = tmp.path() + "/FreeDOS.hdd";
    ASSERT_TRUE(BuildBuiltInDosDisk(image, kBuiltInDiskFreeDos, nullptr, nullptr, false));
    for (int gus : {0, 1}) {
        SCOPED_TRACE(gus ? "with the UltraSound" : "without the UltraSound");
        BootMachine m;
        m.fast_drives = true;
        ASSERT_TRUE(m.Start(2));
        m.core().machine_settings[kSetGus] = gus;
        m.core().CheckConfiguration();
        ASSERT_TRUE(m.core().AttachHardDisk(0, image.c_str(), false, nullptr));
        m.core().PowerOn();
        ASSERT_GT(m.RunUntil([&] { return Contains(m.Screen(), "C:\\>"); }, kPromptFrames), 0) << m.Screen();
        EXPECT_TRUE(Contains(m.Screen(), "KRVMOUSE: PS/2 mouse")) << m.Screen();
        if (gus == 0) {
            // A second copy refuses to load.
            Type(m, "krvmouse\nif errorlevel 1 echo refused\n");
            ASSERT_GT(m.RunUntil([&] { return Contains(m.Screen(), "\nrefused"); }, 300), 0) << m.Screen();
            EXPECT_TRUE(Contains(m.Screen(), "KRVMOUSE is already loaded")) << m.Screen();
        }
        Type(m, "set\n");
        // PROMPT is the last variable the start-up file sets.
        ASSERT_GT(m.RunUntil([&] { return Contains(m.Screen(), "PROMPT=$P$G"); }, 300), 0) << m.Screen();
        EXPECT_EQ(Contains(m.Screen(), "ULTRASND=240,3,3,7,7"), gus == 1) << m.Screen();
        EXPECT_EQ(Contains(m.Screen(), "ULTRADIR=C:\\ULTRASND"), gus == 1) << m.Screen();
    }
}

}  // namespace
