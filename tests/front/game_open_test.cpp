// A game opened over MCP the way a player opens one: FreeDOS boots from a C:
// made of the game's folder, the start-up files run the game, the game
// writes its save and powers the machine off, and the game's close puts the
// save where the game's kind says: back into its folder, or into the save
// folder for a ZIP.
#include <zip.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/mcp_program.h"
#include "common/msdos_set.h"
#include "common/ultrasound_set.h"
#include "dos/msdos_import.h"
#include "dos/ultrasound_import.h"
#include "base/embedded_files.h"
#include "drive/zip_writer.h"
#include "front_fixture.h"
#include "base/string_util.h"

namespace {

std::string GameProgram() {
    const EmbeddedFile* f = FindEmbeddedFile("GAMERUN.COM");
    return f ? std::string(reinterpret_cast<const char*>(f->data), f->size) : std::string();
}

const char kDescriptor[] =
    "[korvane]\nversion = 1\n[game]\nname = Save Test\nfolder = C:\\SAVETEST\n"
    "[machine]\ncga_output = composite\n[input]\njoystick = none\n"
    "[run]\nexe = GAME.COM\nargs = SAVE\non_exit = poweroff\n";

class GameOpenTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
        ASSERT_FALSE(GameProgram().empty()) << "GAMERUN.COM is not built into the program";
    }

    // Polls until the game has closed itself (its program powers off).
    static nlohmann::json WaitForClose(StdioProgram& p) {
        nlohmann::json info;
        for (int i = 0; i < 40000; ++i) {
            info = p.Call("get_game_info", nlohmann::json::object());
            if (!info.value("open", true)) break;
        }
        return info;
    }
};

TEST_F(GameOpenTest, FolderGameWritesItsSaveBackIntoItsFolder) {
    const std::string game = dir_ + "/mygame";
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.COM", GameProgram());
    WriteWhole(game + "/GAME.KRVX", kDescriptor);

    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {}));
    EXPECT_EQ(p.Call("get_game_info", nlohmann::json::object()), nlohmann::json::object({{"open", false}}));

    const nlohmann::json opened = p.Call("load_media", {{"file_path", game + "/GAME.KRVX"}});
    ASSERT_EQ(opened.value("success", false), true) << opened.dump();
    EXPECT_EQ(opened["file_path"], game + "/GAME.KRVX");
    EXPECT_EQ(opened["open"], true);
    EXPECT_EQ(opened["name"], "Save Test");
    EXPECT_EQ(opened["target"], "game");
    EXPECT_EQ(opened["source"], game);
    EXPECT_EQ(opened["saves_to"], "game_folder");
    EXPECT_EQ(opened["saves"], game);
    EXPECT_EQ(opened["keys"]["run.exe"], nlohmann::json({{"value", "GAME.COM"}, {"layer", "descriptor"}}));
    EXPECT_FALSE(opened["keys"].contains("sound.card"));
    EXPECT_EQ(opened["system"]["id"], "freedos");
    EXPECT_EQ(opened["system"]["layer"], "default");
    // The game's own values are in force while it runs.
    EXPECT_EQ(opened["machine"]["joystick"], "none");
    EXPECT_TRUE(opened["machine"]["midi"].is_null());
    EXPECT_EQ(opened["program"]["runs"], "game");
    EXPECT_NE(opened.value("descriptor", "").find("cga_output = composite\n"), std::string::npos);

    const nlohmann::json closed = WaitForClose(p);
    ASSERT_EQ(closed, nlohmann::json::object({{"open", false}})) << "the game never powered off";
    EXPECT_EQ(ReadWhole(game + "/SAVE.DAT"), GameSaveBytes());
    // Nothing but the save reached the folder.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(game)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GAME.COM", "GAME.KRVX", "SAVE.DAT"}));
}

TEST_F(GameOpenTest, ZipGameKeepsItsSaveInTheSaveFolder) {
    const std::string zip = dir_ + "/savetest.zip";
    int err = 0;
    zip_t* archive = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(archive, nullptr);
    static const std::string program = GameProgram();
    zip_file_add(archive, "GAME.COM", zip_source_buffer(archive, program.data(), program.size(), 0), 0);
    zip_file_add(archive, "GAME.KRVX", zip_source_buffer(archive, kDescriptor, sizeof kDescriptor - 1, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    const auto zip_time = std::filesystem::last_write_time(zip);

    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {}));
    const nlohmann::json opened = p.Call("load_media", {{"file_path", zip}});
    ASSERT_EQ(opened.value("success", false), true) << opened.dump();
    EXPECT_EQ(opened["saves_to"], "save_folder");
    const std::string saves = opened.value("saves", "");
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.rfind(opened.value("save_folder", "?"), 0), 0u) << saves;

    ASSERT_EQ(WaitForClose(p), nlohmann::json::object({{"open", false}}));
    EXPECT_EQ(ReadWhole(saves + "/SAVE.DAT"), GameSaveBytes());
    EXPECT_EQ(std::filesystem::last_write_time(zip), zip_time) << "the ZIP is never written";

    // Opened again, the game finds its save on C: (the folder of its saves
    // joins the game's files) and writes it once more.
    const nlohmann::json again = p.Call("load_media", {{"file_path", zip}});
    ASSERT_EQ(again.value("success", false), true) << again.dump();
    ASSERT_EQ(WaitForClose(p), nlohmann::json::object({{"open", false}}));
    EXPECT_EQ(ReadWhole(saves + "/SAVE.DAT"), GameSaveBytes());
}

// Opening refusals keep the machine as it was and say why.
TEST_F(GameOpenTest, RefusalsNameTheirReason) {
    const std::string game = dir_ + "/broken";
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.KRVX", "[korvane]\nversion = 1\n[game]\nname = Broken\n");
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {}));
    nlohmann::json r = p.Call("load_media", {{"file_path", game + "/GAME.KRVX"}});
    EXPECT_EQ(r.value("error", ""),
              "Unable to open the game: GAME.KRVX: no folder in [game], the game's folder on C: such as C:\\GAME, or "
              "C:\\ for the root")
        << r.dump();
    EXPECT_EQ(p.Call("get_game_info", nlohmann::json::object()), nlohmann::json::object({{"open", false}}));
}

std::string PackageOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    ZipWriter zip;
    EXPECT_TRUE(zip.Start());
    for (const auto& [name, data] : entries) EXPECT_TRUE(zip.Add(name, data.data(), data.size(), 6, 0));
    std::string out;
    EXPECT_TRUE(zip.Finish(out));
    return out;
}

// A shell command's standard output; the exit status in `status`.
std::string Output(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    status = pclose(pipe);
    return out;
}

// An MS-DOS game with the UltraSound on, over packages in the settings
// folder's System folder: the live C: holds that MS-DOS, its system files
// first, the program's tools and the UltraSound software, and MS-DOS's
// start-up files.
void ExpectMsDosGameDisk(const std::string& home) {
    const std::string game = home + "/dosgame";
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.COM", GameProgram());
    WriteWhole(game + "/GAME.KRVX",
               "[korvane]\nversion = 1\n[game]\nname = DOS Test\nfolder = C:\\DOSTEST\n"
               "[dos]\nsystem = msdos\n[sound]\ngus = on\n[run]\nexe = GAME.COM\n");

    StdioProgram p;
    ASSERT_TRUE(p.Start(home, {}));
    const nlohmann::json opened = p.Call("load_media", {{"file_path", game + "/GAME.KRVX"}});
    ASSERT_EQ(opened.value("success", false), true) << opened.dump();
    EXPECT_EQ(opened["system"]["id"], "msdos") << opened.dump();

    const std::string image = home + "/c.img";
    const nlohmann::json saved = p.Call("save_hard_disk", {{"id", 0}, {"file_path", image}, {"descriptor", true}});
    ASSERT_EQ(saved.value("success", false), true) << saved.dump();
    // The image plays as the game: its descriptor names it and keeps the machine.
    EXPECT_EQ(saved.value("descriptor_path", ""), home + "/c.krvx") << saved.dump();
    const std::string descriptor = ReadWhole(home + "/c.krvx");
    EXPECT_NE(descriptor.find("source = c.img\n"), std::string::npos) << descriptor;
    EXPECT_NE(descriptor.find("gus = on\n"), std::string::npos) << descriptor;
    EXPECT_EQ(descriptor.find("[dos]"), std::string::npos) << descriptor;
    const std::string volume = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 ";
    const std::string part = image + "@@32256";
    int status = 0;
    // Directory order: the boot code of MS-DOS wants IO.SYS, then MSDOS.SYS.
    const std::string root = Output(volume + "mdir -a -b -i " + part + " ::/", status);
    ASSERT_EQ(status, 0) << root;
    EXPECT_EQ(root.rfind("::/IO.SYS\n::/MSDOS.SYS\n", 0), 0u) << root;
    for (const char* name : {"::/DOS/", "::/KORVANE/", "::/ULTRASND/", "::/DOSTEST/", "::/CONFIG.SYS"})
        EXPECT_NE(root.find(name), std::string::npos) << name << "\n" << root;
    EXPECT_EQ(root.find("KERNEL.SYS"), std::string::npos) << root;
    // Read-only, hidden and system, nothing else (0x07).
    std::string attributes = Output(volume + "mattrib -i " + part + " ::/IO.SYS ::/MSDOS.SYS", status);
    EXPECT_EQ(status, 0) << attributes;
    std::string words;
    for (char c : attributes)
        if (c != ' ' || (!words.empty() && words.back() != ' ' && words.back() != '\n')) words += c;
    EXPECT_EQ(words, "SHR ::/IO.SYS\nSHR ::/MSDOS.SYS\n") << attributes;
    const std::string midi = Output(volume + "mdir -b -i " + part + " ::/ULTRASND/MIDI", status);
    EXPECT_EQ(status, 0) << midi;
    EXPECT_NE(midi.find("ACPIANO.PAT"), std::string::npos) << midi;
    const std::string config = Output(volume + "mtype -i " + part + " ::/CONFIG.SYS", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(config.find("DEVICE=C:\\DOS\\HIMEM.SYS"), std::string::npos) << config;
    EXPECT_NE(config.find("SHELL=C:\\COMMAND.COM C:\\ /E:1024 /P"), std::string::npos) << config;
    const std::string autoexec = Output(volume + "mtype -i " + part + " ::/AUTOEXEC.BAT", status);
    EXPECT_NE(autoexec.find("SET ULTRADIR=C:\\ULTRASND\r\n"), std::string::npos) << autoexec;
}

std::string SystemFolder(const std::string& home) { return home + "/data/Velmarch/Korvane/System"; }

// Packages made by hand, as an import would have written them.
TEST_F(GameOpenTest, ImportedMsDosAndUltraSoundMakeTheGamesDisk) {
    const std::string system = SystemFolder(dir_);
    std::filesystem::create_directories(system);
    // The boot sector only waits: the made-up IO.SYS is no DOS.
    std::string boot(512, '\0');
    const char code[] = {'\xEB', 0x3C, '\x90', 'M', 'S', 'D', 'O', 'S', '5', '.', '0'};
    boot.replace(0, sizeof code, code, sizeof code);
    boot[0x3E] = '\xFA';
    boot[0x3F] = '\xF4';
    boot[0x40] = '\xEB';
    boot[0x41] = '\xFD';
    boot[510] = 0x55;
    boot[511] = '\xAA';
    WriteWhole(system + "/MS-DOS.zip",
               PackageOf({{"version.txt", "id=msdos6\r\nname=MS-DOS 6.22\r\nsource=00000000\r\n"},
                          {"boot.bin", boot},
                          {"C/IO.SYS", "io"},
                          {"C/MSDOS.SYS", "msdos"},
                          {"C/COMMAND.COM", "MS-DOS(R) Version 6.22"},
                          {"C/DOS/COMMAND.COM", "MS-DOS(R) Version 6.22"},
                          {"C/DOS/HIMEM.SYS", "himem"},
                          {"C/DOS/EMM386.EXE", "emm386"}}));
    WriteWhole(system + "/UltraSound.zip", PackageOf({{"version.txt", "id=gusfolder\r\nname=Gravis UltraSound\r\n"},
                                                      {"ULTRASND.INI", "[sound]\r\n"},
                                                      {"MIDI/ACPIANO.PAT", "patch"}}));
    ExpectMsDosGameDisk(dir_);
}

// The packages written by the importers from synthetic MS-DOS 6.22 Setup
// disks and UltraSound 4.11 install disks.
TEST_F(GameOpenTest, MsDosAndUltraSoundImportedFromTheirDisksMakeTheGamesDisk) {
    disk_test::RequireTool("mformat");
    disk_test::RequireTool("mscompress");
    disk_test::Folder disks;
    msdos_set::MakeSetupDisks(disks, msdos_set::SetupSet());
    const ultrasound_set::UsSet gus = ultrasound_set::MakeSet(ultrasound_set::StandardMembers());
    for (int n = 1; n <= 3; ++n) {
        const std::string image = disks.Path(FormatString("gus/DISK%d.IMG", n));
        std::filesystem::create_directories(disks.Path("gus"));
        ASSERT_EQ(disk_test::Shell("mformat -C -f 1440 -i " + image + " ::"), 0);
        const std::pair<std::string, std::string> files[] = {
            {"DISK.ID", FormatString("Gravis UltraSound Disk %d\r\n4.11\r\n", n)},
            {FormatString("ULTRASND.%03d", n), gus.part[n]}};
        for (const auto& [name, data] : files) {
            disks.Put("staging/" + name, data);
            ASSERT_EQ(disk_test::Shell("mcopy -o -i " + image + " " + disks.Path("staging/" + name) + " ::" + name), 0);
        }
    }
    const std::string system = SystemFolder(dir_);
    std::filesystem::create_directories(system);
    MsDosImport msdos;
    ASSERT_TRUE(msdos.Open(disks.Path("in"))) << msdos.message;
    ASSERT_EQ(msdos.Import(system + "/MS-DOS.zip"), kMsDosImportWritten) << msdos.message;
    UltraSoundImport ultrasound;
    ASSERT_TRUE(ultrasound.Open(disks.Path("gus"))) << ultrasound.message;
    ASSERT_EQ(ultrasound.Import(system + "/UltraSound.zip"), kUltraSoundImportWritten) << ultrasound.message;
    ExpectMsDosGameDisk(dir_);
    // The files are the ones the disks carried, expanded.
    const msdos_set::SetupSet set;
    const std::string part = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 mtype -i " + dir_ + "/c.img@@32256 ";
    const struct {
        const char* file;
        std::string data;
    } files[] = {{"::/IO.SYS", set.io},
                 {"::/DOS/HIMEM.SYS", set.himem},
                 {"::/DOS/EMM386.EXE", set.emm386},
                 {"::/ULTRASND/MIDI/ACPIANO.PAT", ultrasound_set::StandardMembers()[1].data}};
    for (const auto& f : files) {
        int status = 0;
        EXPECT_TRUE(Output(part + f.file, status) == f.data) << f.file;
        EXPECT_EQ(status, 0) << f.file;
    }
}

// A game named on the command line opens without --run, and --target picks
// the branch its start-up files take.
TEST_F(GameOpenTest, CommandLineGameTakesItsTarget) {
    const struct {
        const char* label;
        std::vector<std::string> args;
        const char* target;
        const char* shows;  // on the text screen; null: the game runs and closes itself
    } cases[] = {
        {"setup", {"--target", "setup"}, "setup", "This game has no setup program."},
        {"prompt", {"--target", "prompt"}, "prompt", "C:\\SAVETEST>"},
        {"game", {}, "game", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string game = dir_ + "/" + c.label;
        std::filesystem::create_directories(game);
        WriteWhole(game + "/GAME.COM", GameProgram());
        WriteWhole(game + "/GAME.KRVX", kDescriptor);
        std::vector<std::string> args = {game};
        args.insert(args.end(), c.args.begin(), c.args.end());
        StdioProgram p;
        ASSERT_TRUE(p.Start(dir_, args));
        nlohmann::json info = nlohmann::json::object();
        for (int i = 0; i < 20000 && info.is_object() && !info.value("open", false); ++i)
            info = p.Call("get_game_info", nlohmann::json::object());
        ASSERT_EQ(info.value("open", false), true) << info.dump();
        EXPECT_EQ(info["target"], c.target);
        EXPECT_EQ(info["source"], game);
        if (c.shows) {
            EXPECT_GT(p.StepUntilScreenShows(c.shows, 6000, 50), 0) << p.Screen();
            EXPECT_FALSE(std::filesystem::exists(game + "/SAVE.DAT")) << "the game's program ran";
            EXPECT_EQ(p.Call("get_game_info", nlohmann::json::object()).value("open", false), true);
        } else {
            ASSERT_EQ(WaitForClose(p), nlohmann::json::object({{"open", false}})) << "the game never powered off";
            EXPECT_EQ(ReadWhole(game + "/SAVE.DAT"), GameSaveBytes());
        }
    }
}

// A disc given on the command line to a game whose descriptor names no CD
// is the game's CD: its start-up files load the CD-ROM driver and extension,
// so the disc is drive D: at the game's prompt.
TEST_F(GameOpenTest, CommandLineDiscIsTheGamesCd) {
    const std::string game = dir_ + "/cdgame";
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.COM", GameProgram());
    WriteWhole(game + "/GAME.KRVX", kDescriptor);
    const std::string tree = dir_ + "/disc";
    std::filesystem::create_directories(tree);
    WriteWhole(tree + "/ONDISC.TXT", "on the disc\r\n");
    const std::string iso = dir_ + "/disc.iso";
    ASSERT_EQ(std::system(("genisoimage -quiet -V GAMECD -o '" + iso + "' '" + tree + "'").c_str()), 0);
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {game, "--cd", iso, "--target", "prompt"}));
    ASSERT_GT(p.StepUntilScreenShows("C:\\SAVETEST>", 6000, 50), 0) << p.Screen();
    nlohmann::json typed = p.Call("keyboard_type", {{"text", "dir d:\n"}});
    ASSERT_EQ(typed.value("success", false), true) << typed.dump();
    EXPECT_GT(p.StepUntilScreenShows("ONDISC", 3000, 25), 0) << p.Screen();
    EXPECT_EQ(p.Screen().find("Invalid drive"), std::string::npos) << p.Screen();
}

// The live C: of a game checked by other programs: dosfstools finds nothing
// to mend, its CONFIG.SYS is the generated one, and QEMU boots it into the
// same FreeDOS, whose start-up files run the game, which writes its save
// onto the disk and prints on the 0xE9 debug console what it printed there
// in our machine.
TEST_F(GameOpenTest, LiveDiskBootsUnderQemu) {
    const std::string game = dir_ + "/qemugame";
    std::filesystem::create_directories(game);
    WriteWhole(game + "/GAME.COM", GameProgram());
    WriteWhole(game + "/GAME.KRVX", kDescriptor);
    StdioProgram p;
    // The 0xE9 console needs the debugger, which --e9 switches on.
    ASSERT_TRUE(p.Start(dir_, {"--e9"}));
    const nlohmann::json ran = p.Call("load_media", {{"file_path", game}});
    ASSERT_EQ(ran.value("success", false), true) << ran.dump();
    ASSERT_EQ(WaitForClose(p), nlohmann::json::object({{"open", false}})) << "the game never powered off";
    const std::string ours = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
    EXPECT_EQ(ours, "GAME RUNNING DOS 7.10\r\n");
    std::filesystem::remove(game + "/SAVE.DAT");

    // The prompt target keeps our machine from running the game again.
    const nlohmann::json opened = p.Call("load_media", {{"file_path", game + "/GAME.KRVX"}, {"target", "prompt"}});
    ASSERT_EQ(opened.value("success", false), true) << opened.dump();
    const std::string image = dir_ + "/live.img";
    const nlohmann::json saved = p.Call("save_hard_disk", {{"id", 0}, {"file_path", image}});
    ASSERT_EQ(saved.value("success", false), true) << saved.dump();
    p.Stop();

    int status = 0;
    const std::string part = image + "@@32256";
    const std::string tools = "MTOOLS_SKIP_CHECK=1 ";
    const std::string config = Output(tools + "mtype -i " + part + " ::/CONFIG.SYS", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(config,
              "SWITCHES=/F\r\nLASTDRIVE=Z\r\nIDLEHALT=1\r\nFILES=40\r\nBUFFERS=20\r\nDOS=HIGH\r\n"
              "DEVICE=C:\\FREEDOS\\BIN\\KRVXMS.SYS\r\n"
              "SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P\r\n");
    Output("dd if=" + image + " of=" + dir_ + "/part.img bs=512 skip=63 status=none", status);
    ASSERT_EQ(status, 0);
    const std::string fsck = Output("fsck.fat -n " + dir_ + "/part.img 2>&1", status);
    EXPECT_EQ(status, 0) << fsck;
    EXPECT_EQ(Output(tools + "mdir -b -i " + part + " ::/SAVETEST/SAVE.DAT 2>/dev/null", status), "");

    // QEMU has no target file in its firmware configuration: KRVRUN ends
    // with 0 and the game runs with its SAVE argument.
    const pid_t qemu = fork();
    ASSERT_GE(qemu, 0);
    if (qemu == 0) {
        const std::string drive = "file=" + image + ",format=raw,if=ide";
        const std::string console = "file,id=e9,path=" + dir_ + "/e9.txt";
        execlp("qemu-system-i386", "qemu-system-i386", "-display", "none", "-drive", drive.c_str(), "-boot", "c",
               "-net", "none", "-serial", "none", "-parallel", "none", "-monitor", "none", "-no-reboot", "-chardev",
               console.c_str(), "-device", "isa-debugcon,iobase=0xe9,chardev=e9", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string save;
    for (int i = 0; i < 1800 && save != GameSaveBytes(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        save = Output(tools + "mtype -i " + part + " ::/SAVETEST/SAVE.DAT 2>/dev/null", status);
        if (waitpid(qemu, &status, WNOHANG) == qemu) {
            save = Output(tools + "mtype -i " + part + " ::/SAVETEST/SAVE.DAT 2>/dev/null", status);
            break;
        }
    }
    kill(qemu, SIGKILL);
    waitpid(qemu, nullptr, 0);
    EXPECT_EQ(save, GameSaveBytes()) << "QEMU did not run the game from the saved C:";
    EXPECT_EQ(ReadWhole(dir_ + "/e9.txt"), ours);
}

}  // namespace
