// A game that asks for a mouse, a CD-ROM and extended memory, opened from
// its folder through the headless program over --mcp-stdio as a player opens
// it: the game's C: is built with the start-up lines for our drivers, DOS
// runs them, and the game (DRVFIND, a stand-in of ours) finds all three on
// the 0xE9 console. Under an imported MS-DOS the same game's C: carries every
// program its lines name; the synthetic Setup disks of the import tests make
// no bootable MS-DOS, so that C: is checked on the host, not booted.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/embedded_files.h"
#include "common/mcp_program.h"
#include "common/msdos_set.h"
#include "disk_tools.h"
#include "dos/msdos_import.h"

using nlohmann::json;

namespace {

const char kGenIsoImage[] = "/usr/bin/genisoimage";

std::string Embedded(const char* name) {
    const EmbeddedFile* f = FindEmbeddedFile(name);
    return f ? std::string(reinterpret_cast<const char*>(f->data), f->size) : std::string();
}

void Put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string DriversDescriptor(const char* system) {
    return std::string("[korvane]\nversion = 1\n[game]\nname = Drivers\nfolder = C:\\DRIVERS\n[dos]\nsystem = ") +
           system +
           "\nmemory = xms\n[input]\nmouse = ps2\n[drives]\ncdrom = disc.iso\n"
           "[run]\nexe = GAME.COM\non_exit = poweroff\n";
}

class DriversGame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(home_.path().empty());
        ASSERT_TRUE(std::filesystem::exists(kGenIsoImage)) << "genisoimage is missing (tools/setup_deps.sh)";
        ASSERT_FALSE(Embedded("DRVFIND.COM").empty()) << "DRVFIND.COM is not built into the program";
    }

    // The game's folder: its program, a disc image and the descriptor.
    std::string MakeGame(const char* system) {
        const std::string game = home_.path() + "/drivers";
        Put(game + "/GAME.COM", Embedded("DRVFIND.COM"));
        Put(game + "/GAME.KRVX", DriversDescriptor(system));
        Put(home_.path() + "/disc/README.TXT", "a file on the disc\r\n");
        const std::string command = std::string(kGenIsoImage) + " -quiet -V DRIVERS -o '" + game + "/disc.iso' '" +
                                    home_.path() + "/disc' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return game;
    }

    // Polls until the game has closed itself (its program powers off).
    static json WaitForClose(StdioProgram& p) {
        json info;
        for (int i = 0; i < 40000; ++i) {
            info = p.Call("get_game_info", json::object());
            if (!info.value("open", true)) break;
        }
        return info;
    }

    TempFolder home_;
};

TEST_F(DriversGame, FreeDosGameFindsMouseCdAndXms) {
    const std::string game = MakeGame("freedos");
    StdioProgram p;
    ASSERT_TRUE(p.Start(home_.path(), {"--e9"}));
    const json opened = p.Call("load_media", {{"file_path", game + "/GAME.KRVX"}});
    ASSERT_EQ(opened.value("success", false), true) << opened.dump();
    ASSERT_EQ(WaitForClose(p), json::object({{"open", false}})) << "the game never powered off: " << p.Screen();
    const std::string out = p.Call("get_program_output", json::object()).value("text", "");
    // A two-button PS/2 mouse; one CD-ROM, D: (letter 3); XMS present and a
    // 1 MB block allocated and freed.
    EXPECT_EQ(out, "MOUSE FFFF 0002\nCD 0001 0003 5AD8\nXMS 80\nALLOC 0001 0001\nDONE\n");
}

// A file of the game's C: through mtools, and whether mtools found it.
std::string DiskFile(const std::string& image, const std::string& name, bool* found) {
    std::string out;
    *found =
        RunCommand("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 mtype -i '" + image + "@@32256' '::" + name + "' 2>/dev/null",
                   &out, false) == 0;
    return out;
}

TEST_F(DriversGame, ImportedMsDosGameCarriesTheDriversItsLinesName) {
    ASSERT_EQ(RunCommand("command -v mformat mscompress >/dev/null"), 0) << "mtools or mscompress is missing";
    disk_test::Folder disks;
    msdos_set::MakeSetupDisks(disks, msdos_set::SetupSet());
    const std::string system = home_.path() + "/data/Velmarch/Korvane/System";
    std::filesystem::create_directories(system);
    MsDosImport msdos;
    ASSERT_TRUE(msdos.Open(disks.Path("in"))) << msdos.message;
    ASSERT_EQ(msdos.Import(system + "/MS-DOS.zip"), kMsDosImportWritten) << msdos.message;

    const std::string game = MakeGame("msdos");
    StdioProgram p;
    ASSERT_TRUE(p.Start(home_.path(), {}));
    const json opened = p.Call("load_media", {{"file_path", game + "/GAME.KRVX"}, {"target", "prompt"}});
    ASSERT_EQ(opened.value("success", false), true) << opened.dump();
    ASSERT_EQ(opened["system"]["id"], "msdos") << opened.dump();
    const std::string image = home_.path() + "/c.img";
    const json saved = p.Call("save_hard_disk", {{"id", 0}, {"file_path", image}});
    ASSERT_EQ(saved.value("success", false), true) << saved.dump();
    p.Stop();

    bool found = false;
    const std::string config = DiskFile(image, "/CONFIG.SYS", &found);
    ASSERT_TRUE(found);
    const std::string autoexec = DiskFile(image, "/AUTOEXEC.BAT", &found);
    ASSERT_TRUE(found);
    // MS-DOS keeps its HIMEM.SYS and MSCDEX; our CD-ROM driver, mouse
    // driver and command-line editor come from the tool folder.
    for (const char* line :
         {"DOS=HIGH\r\n", "DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICEHIGH=C:\\KORVANE\\KRVCD.SYS /D:FDCD0001\r\n"})
        EXPECT_NE(config.find(line), std::string::npos) << line << "\n" << config;
    for (const char* line : {"LH C:\\KORVANE\\KRVMOUSE.COM\r\n", "LH C:\\DOS\\MSCDEX.EXE /D:FDCD0001\r\n",
                             ":PROMPT\r\nLH C:\\KORVANE\\DOSKEY.COM -I DOSKEY=C:\\KORVANE\\DOSKEY.COM $*\r\n"})
        EXPECT_NE(autoexec.find(line), std::string::npos) << line << "\n" << autoexec;
    EXPECT_EQ(config.find("KRVXMS"), std::string::npos) << config;

    // Each program those lines name is on the disk, ours byte for byte.
    const msdos_set::SetupSet set;
    const struct {
        const char* file;
        std::string data;
    } files[] = {{"/KORVANE/KRVCD.SYS", Embedded("KRVCD.SYS")},
                 {"/KORVANE/KRVMOUSE.COM", Embedded("KRVMOUSE.COM")},
                 {"/KORVANE/DOSKEY.COM", Embedded("DOSKEY.COM")},
                 {"/DOS/HIMEM.SYS", set.himem},
                 {"/DOS/MSCDEX.EXE", set.mscdex},
                 {"/DRIVERS/GAME.COM", Embedded("DRVFIND.COM")}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        EXPECT_FALSE(f.data.empty());
        EXPECT_TRUE(DiskFile(image, f.file, &found) == f.data);
        EXPECT_TRUE(found);
    }
}

}  // namespace
