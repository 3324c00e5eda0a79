// A start-up line never names a program its disk does not hold: every game
// C: (FreeDOS, or an imported MS-DOS with and without its optional programs)
// for every memory option, mouse, CD, network card, UltraSound and keyboard
// layout, and every built-in disk, is built as the program builds it, and
// each program its CONFIG.SYS and AUTOEXEC.BAT run is looked up on it the
// way DOS would: by its path, else in the current folder and along PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dos/dos_startup.h"
#include "drive/fat_image.h"
#include "drive/zip_writer.h"
#include "machine/machine_model.h"
#include "base/string_util.h"

namespace {

// An MS-DOS import package with `members` below C/, each a few bytes.
std::string MsDosPackage(const std::vector<std::string>& members) {
    ZipWriter zip;
    std::string bytes;
    if (!zip.Start()) return bytes;
    for (const std::string& m : members)
        if (!zip.Add("C/" + m, "MZ", 2, 0, 0)) return bytes;
    zip.Finish(bytes);
    return bytes;
}

// What an import always has (the importer refuses a package without these).
const std::vector<std::string> kRequiredMsDos = {"IO.SYS", "MSDOS.SYS", "COMMAND.COM", "DOS/HIMEM.SYS",
                                                 "DOS/EMM386.EXE"};
const std::vector<std::string> kOptionalMsDos = {"DOS/MSCDEX.EXE", "DOS/SMARTDRV.EXE", "DOS/KEYB.COM",
                                                 "DOS/KEYBOARD.SYS"};

// The shell's own commands, which no file carries.
bool IsInternal(const std::string& word) {
    static const char* const kInternal[] = {"ECHO", "SET",  "PROMPT", "PATH",  "CD",      "CHDIR", "GOTO",
                                            "REM",  "CLS",  "PAUSE",  "SHIFT", "FOR",     "VER",   "TYPE",
                                            "COPY", "DEL",  "MD",     "MKDIR", "DIR",     "CTTY",  "VERIFY",
                                            "EXIT", "CALL", "BREAK",  "LH",    "LOADHIGH"};
    for (const char* k : kInternal)
        if (word == k) return true;
    return word.size() == 2 && word[1] == ':';
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Checks the lines of one system's disks; each absent program is reported
// once for the system, with the first case that shows it.
class DiskChecker {
public:
    DiskChecker(const std::string& system, const FatImage& image, std::map<std::string, std::string>& missing)
        : system_(system), image_(image), missing_(missing) {}

    void Check(const std::string& label, const std::string& config, const std::string& autoexec) {
        label_ = label;
        for (const std::string& line : SplitConfigLines(config)) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = ToUpperAscii(line.substr(0, eq));
            if (key != "DEVICE" && key != "DEVICEHIGH" && key != "SHELL" && key != "INSTALL") continue;
            const std::vector<std::string> w = Words(line.substr(eq + 1));
            if (!w.empty()) Need(w[0], "CONFIG.SYS: " + line);
        }
        path_.clear();
        cwd_ = "";
        for (const std::string& line : SplitConfigLines(autoexec)) Command(Words(line), line);
    }

private:
    void Command(std::vector<std::string> w, const std::string& line) {
        if (w.empty() || w[0][0] == ':') return;
        if (w[0][0] == '@') w[0] = w[0].substr(1);
        const std::string verb = ToUpperAscii(w[0]);
        if (verb == "IF") {
            // IF [NOT] ERRORLEVEL n / EXIST name / a==b, then the command.
            size_t i = 1;
            if (i < w.size() && ToUpperAscii(w[i]) == "NOT") ++i;
            if (i < w.size() && (ToUpperAscii(w[i]) == "ERRORLEVEL" || ToUpperAscii(w[i]) == "EXIST")) ++i;
            ++i;
            Command(std::vector<std::string>(w.begin() + static_cast<std::ptrdiff_t>(std::min(i, w.size())), w.end()),
                    line);
            return;
        }
        if (verb == "LH" || verb == "LOADHIGH") {
            Command(std::vector<std::string>(w.begin() + 1, w.end()), line);
            return;
        }
        if (verb == "SET" && line.size() > 4 && ToUpperAscii(Words(line)[1]).rfind("PATH=", 0) == 0) {
            std::string value = line.substr(ToUpperAscii(line).find("PATH=") + 5);
            const size_t keep = ToUpperAscii(value).find("%PATH%");
            if (keep != std::string::npos) value.replace(keep, 6, path_);
            path_ = value;
            return;
        }
        if (verb == "CD" || verb == "CHDIR") {
            if (w.size() > 1) cwd_ = w[1];
            return;
        }
        if (verb == "CALL" && w.size() > 1) {
            Need(w[1], "AUTOEXEC.BAT: " + line);
            return;
        }
        if (IsInternal(verb)) return;
        Need(w[0], "AUTOEXEC.BAT: " + line);
    }

    bool Exists(const std::string& dosPath) const {
        std::string p = dosPath;
        if (p.size() >= 2 && p[1] == ':') {
            if (ToUpperAscii(p.substr(0, 1)) != "C") return true;  // another drive is not this disk's
            p = p.substr(2);
        }
        std::vector<std::string> parts;
        SplitString(ToForwardSlashes(p), '/', parts, false);
        uint32_t folder = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            const int32_t e = image_.FindChild(folder, ToUpperAscii(parts[i]));
            if (e < 0) return false;
            if (i + 1 < parts.size() && !image_.entries[e].isFolder) return false;
            folder = static_cast<uint32_t>(e);
        }
        return !parts.empty() && !image_.entries[folder].isFolder;
    }

    // A program by name: with a path as given, else in the current folder
    // and then along PATH; without an extension .COM, .EXE or .BAT.
    void Need(const std::string& program, const std::string& where) {
        const bool hasPath = program.find('\\') != std::string::npos || program.find(':') != std::string::npos;
        const bool hasExtension = program.find('.') != std::string::npos;
        std::vector<std::string> folders;
        if (hasPath) {
            folders.push_back("");
        } else {
            folders.push_back(cwd_);
            std::vector<std::string> path;
            SplitString(path_, ';', path, false);
            folders.insert(folders.end(), path.begin(), path.end());
        }
        for (const std::string& f : folders) {
            const std::string base = f.empty() ? program : f + "\\" + program;
            if (hasExtension ? Exists(base) : Exists(base + ".COM") || Exists(base + ".EXE") || Exists(base + ".BAT"))
                return;
        }
        const std::string key = system_ + ": " + ToUpperAscii(program);
        if (!missing_.count(key)) missing_[key] = label_ + " -- " + where;
    }

    const std::string system_;
    const FatImage& image_;
    std::map<std::string, std::string>& missing_;
    std::string label_, path_, cwd_;
};

struct System {
    const char* name;
    bool msdos;
    std::vector<std::string> members;  // of the MS-DOS package
};

TEST(StartupPrograms, EveryProgramALineNamesIsOnItsDisk) {
    ASSERT_TRUE(BuiltInFreeDosPresent()) << kNoBuiltInFreeDosText;
    std::vector<std::string> full = kRequiredMsDos;
    full.insert(full.end(), kOptionalMsDos.begin(), kOptionalMsDos.end());
    const System systems[] = {
        {"FreeDOS", false, {}},
        {"MS-DOS 6.22 with its optional programs", true, full},
        {"MS-DOS 6.22 without MSCDEX, SMARTDRV and KEYB", true, kRequiredMsDos},
    };
    const char* const memories[] = {"none", "xms", "umb", "ems"};
    std::map<std::string, std::string> missing;
    int cases = 0;
    for (const System& sys : systems) {
        ImportedMsDos dos;
        dos.version = 622;
        dos.package = MsDosPackage(sys.members);
        dos.systemFiles = {"IO.SYS", "MSDOS.SYS"};
        for (const std::string& m : sys.members) {
            if (m == "DOS/MSCDEX.EXE") dos.hasMscdex = true;
            if (m == "DOS/SMARTDRV.EXE") dos.hasSmartdrv = true;
        }
        const auto holds = [&](const char* member) {
            return std::find(sys.members.begin(), sys.members.end(), member) != sys.members.end();
        };
        dos.hasKeyb = holds("DOS/KEYB.COM") && holds("DOS/KEYBOARD.SYS");
        FatImage image;
        const std::vector<std::string> reserved;
        ASSERT_TRUE(sys.msdos ? image.AddMsDos(dos.package.data(), dos.package.size(), false, reserved, dos.systemFiles,
                                               !dos.hasMscdex)
                              : image.AddFreeDos(false, reserved))
            << sys.name;
        // The game's own program, which its lines start.
        ASSERT_TRUE(image.AddMemoryFile(image.NewEntry(0, "MYGAME", true), "GAME.EXE", "MZ", 2)) << sys.name;
        DiskChecker checker(sys.name, image, missing);

        for (int memory = kDosMemoryNone; memory <= kDosMemoryEms; ++memory)
            for (int mouse = 0; mouse <= 2; ++mouse)
                for (bool cd : {false, true})
                    for (int net = 0; net <= 1; ++net)
                        for (int gus = 0; gus <= 1; ++gus)
                            for (const char* layout : {"us", "fr"}) {
                                GameDosSetup g;
                                g.msdos = sys.msdos;
                                g.imported = sys.msdos ? &dos : nullptr;
                                g.msdos_loaded = sys.msdos;
                                g.memory = memory;
                                g.has_cdrom = cd;
                                g.keyboard_layout = layout;
                                g.folder = "MYGAME";
                                g.exe = "GAME.EXE";
                                MachineConfig m;
                                m.mouse = static_cast<uint8_t>(mouse);
                                m.network_card = static_cast<uint8_t>(net);
                                m.gus = static_cast<uint8_t>(gus);
                                const std::string label =
                                    FormatString("%s, memory %s, mouse %d, CD %d, network %d, GUS %d, layout %s",
                                                 sys.name, memories[memory], mouse, cd ? 1 : 0, net, gus, layout);
                                checker.Check(label, MakeGameConfigSys(g), MakeGameAutoexecBat(g, m));
                                ++cases;
                            }
        // The commands a user and a game's batch files expect, under the
        // FreeDOS names, on every FreeDOS C:.
        if (!sys.msdos) {
            std::string lines;
            for (const char* command : {"MORE", "FIND",   "SORT",     "CHOICE", "ATTRIB",      "DELTREE", "MOVE",
                                        "TREE", "XCOPY",  "MEM",      "LABEL",  "COUNTRY.SYS", "MODE",    "CHKDSK",
                                        "SYS",  "FORMAT", "DISKCOPY", "EDIT",   "EDIT.HLP",    "FDISK"})
                lines += std::string("C:\\FREEDOS\\BIN\\") + command + "\r\n";
            checker.Check("the DOS commands", "", lines);
        }
        // The built-in disk of the same system.
        const int kind = sys.msdos ? kBuiltInDiskMsDos : kBuiltInDiskFreeDos;
        for (const char* layout : {"us", "gr"}) {
            checker.Check(std::string("built-in ") + sys.name + ", layout " + layout,
                          MakeBuiltInConfigSys(kind, sys.msdos ? &dos : nullptr),
                          MakeBuiltInAutoexecBat(kind, sys.msdos ? &dos : nullptr, layout));
            ++cases;
        }
    }
    EXPECT_GT(cases, 300);
    std::string report;
    for (const auto& [program, first] : missing) report += program + " (first: " + first + ")\n";
    EXPECT_TRUE(missing.empty()) << "programs the start-up lines name that are not on the disk:\n" << report;
}

// The disk cache is the host's: no FreeDOS start-up line loads one. Our
// command-line editor is loaded last, at the prompt, under MS-DOS only
// (FreeDOS's shell edits its own lines).
TEST(StartupPrograms, NoDiskCacheUnderFreeDosAndDoskeyOnlyUnderMsDos) {
    for (int memory = kDosMemoryNone; memory <= kDosMemoryEms; ++memory)
        for (bool cache : {false, true}) {
            SCOPED_TRACE(testing::Message() << "memory " << memory << " cache " << cache);
            GameDosSetup g;
            g.folder = "MYGAME";
            g.exe = "GAME.EXE";
            g.memory = memory;
            g.cache = cache;
            MachineConfig m;
            const std::string text = MakeGameConfigSys(g) + MakeGameAutoexecBat(g, m) +
                                     MakeBuiltInConfigSys(kBuiltInDiskFreeDos, nullptr) +
                                     MakeBuiltInAutoexecBat(kBuiltInDiskFreeDos, nullptr, "fr");
            for (const char* absent : {"LBACACHE", "DOSKEY"})
                EXPECT_EQ(ToUpperAscii(text).find(absent), std::string::npos) << absent << "\n" << text;
        }
    ImportedMsDos dos;
    dos.version = 622;
    dos.hasSmartdrv = true;
    dos.hasKeyb = true;
    GameDosSetup g;
    g.msdos = true;
    g.imported = &dos;
    g.msdos_loaded = true;
    g.folder = "MYGAME";
    MachineConfig m;
    const std::string doskey = "LH C:\\KORVANE\\DOSKEY.COM -I DOSKEY=C:\\KORVANE\\DOSKEY.COM $*\r\n";
    const std::string game = MakeGameAutoexecBat(g, m);
    const std::string builtIn = MakeBuiltInAutoexecBat(kBuiltInDiskMsDos, &dos, nullptr);
    for (const std::string& text : {game, builtIn}) {
        ASSERT_GT(text.size(), doskey.size());
        EXPECT_EQ(text.substr(text.size() - doskey.size()), doskey) << text;
    }
    EXPECT_NE(game.find(":PROMPT\r\n" + doskey), std::string::npos) << game;
    const std::string ms = game + builtIn;
    // MS-DOS's own cache stays where the import has it.
    EXPECT_NE(ms.find("C:\\DOS\\SMARTDRV.EXE /X /Q\r\n"), std::string::npos) << ms;
}

}  // namespace
