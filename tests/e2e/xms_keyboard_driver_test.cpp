// Our XMS manager and keyboard layout driver on the built-in FreeDOS C:,
// through the headless program over --mcp-stdio: the disk boots with its
// own start-up files (DOS=HIGH,UMB, KRVEMM.SYS NOEMS with its own XMS, KRVKEYB with
// the layout), a test program of ours is copied onto it with mtools, and its
// lines on port 0xE9 are compared with what the driver must answer. Every
// wait counts emulated frames, never wall time. The same programs under
// QEMU (its A20 gate, memory map and keyboard) give the same answers.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/boot_machine.h"
#include "common/mcp_program.h"
#include "qemu_checker.h"
#include "disk_tools.h"
#include "dos/builtin_disk.h"
#include "dos/dos_startup.h"
#include "base/embedded_files.h"
#include "base/host_files.h"

using nlohmann::json;

namespace {

constexpr int kStepFrames = 10;
constexpr int kPromptFrames = 2500;
constexpr int kProgramFrames = 3000;

class BuiltInFreeDosProgram {
public:
    // Makes the built-in FreeDOS disk with `layout`, puts the embedded
    // `program` in its root and boots `model` with 32 MB (room for an 8 MB
    // block) from it to the C:\ prompt; `config` replaces its CONFIG.SYS.
    ::testing::AssertionResult Boot(const char* model, const char* layout, const char* program,
                                    const std::string& config = std::string()) {
        if (home_.path().empty()) return ::testing::AssertionFailure() << "no scratch folder";
        const std::string image = home_.path() + "/FreeDOS.hdd";
        if (!BuildBuiltInDosDisk(image, kBuiltInDiskFreeDos, nullptr, layout, false))
            return ::testing::AssertionFailure() << "the built-in FreeDOS disk was not made";
        const EmbeddedFile* file = FindEmbeddedFile(program);
        if (!file) return ::testing::AssertionFailure() << program << " is not embedded";
        const std::string local = home_.path() + "/" + program;
        if (!WriteFileAtomic(local, file->data, file->size))
            return ::testing::AssertionFailure() << "cannot write " << local;
        std::string out;
        if (RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "@@32256' '" + local + "' ::/", &out) != 0)
            return ::testing::AssertionFailure() << "mcopy: " << out;
        const std::string config_path = home_.path() + "/CONFIG.SYS";
        if (!config.empty() &&
            (!WriteFileAtomic(config_path, config.data(), config.size()) ||
             RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + image + "@@32256' '" + config_path + "' ::/", &out) != 0))
            return ::testing::AssertionFailure() << "CONFIG.SYS was not replaced: " << out;
        if (!p_.Start(home_.path(),
                      {"--model", model, "--ram", std::to_string(ram_mb), "--e9", "--cdrom", cd_drive ? "sm" : "none"}))
            return ::testing::AssertionFailure() << "the program did not start";
        const json attached = p_.Call("attach_hard_disk", {{"id", 0}, {"file_path", image}});
        if (!attached.value("success", false)) return ::testing::AssertionFailure() << attached.dump();
        if (p_.Call("debug_reset", json::object()).is_null()) return ::testing::AssertionFailure() << "no reset";
        if (!StepUntil([&] { return ScreenHas("C:\\>"); }, kPromptFrames))
            return ::testing::AssertionFailure() << "no C:\\> prompt: " << Screen();
        boot_screen_ = Screen();
        return ::testing::AssertionSuccess();
    }

    std::string Screen() {
        const json screen = p_.Call("get_text_screen", json::object());
        std::string text;
        if (screen.contains("lines"))
            for (const json& line : screen["lines"]) text += line.get<std::string>() + "\n";
        return text;
    }
    bool ScreenHas(const std::string& what) { return Screen().find(what) != std::string::npos; }
    std::string Console() { return p_.Call("get_program_output", {{"since", 0}}).value("text", ""); }

    bool StepUntil(const std::function<bool()>& done, int max_frames) {
        for (int frames = 0; frames < max_frames; frames += kStepFrames) {
            if (done()) return true;
            if (p_.Call("debug_step_frame", {{"frames", kStepFrames}}).value("frames", 0) <= 0) return false;
        }
        return done();
    }
    void Step(int frames) { p_.Call("debug_step_frame", {{"frames", frames}}); }

    bool Type(const std::string& text) {
        const json typed = p_.Call("keyboard_type", {{"text", text}});
        return !typed.is_null() && !typed.contains("error");
    }
    // A key tapped through the key tool with `modifiers` held around it.
    void Key(const std::string& key, const std::vector<std::string>& modifiers = {}) {
        json args = {{"key", key}, {"action", "press_and_release"}};
        if (!modifiers.empty()) args["modifiers"] = modifiers;
        const json answer = p_.Call("keyboard_key", args);
        EXPECT_FALSE(answer.is_null()) << key;
        EXPECT_FALSE(answer.value("dropped", false)) << key << ": " << answer.dump();
        Step(14);  // the tool lets go of the keys 10 frames later
    }

    const std::string& boot_screen() const { return boot_screen_; }

    // Set before Boot: the model's CD-ROM drive is there (without a disc).
    bool cd_drive = false;
    // Set before Boot: the machine's RAM in MB.
    int ram_mb = 32;

private:
    TempFolder home_;
    StdioProgram p_;
    std::string boot_screen_;
};

// "<kind> <name> <hex>" lines of the console (kind XMS or EMS).
std::map<std::string, std::string> XmsAnswers(const std::string& console, const char* kind = "XMS") {
    std::map<std::string, std::string> answers;
    std::istringstream in(console);
    std::string head, name, value;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        if (words >> head >> name >> value && head == kind) answers[name] = value;
    }
    return answers;
}

// Each expected name among the answers with its value (hex).
template <typename Expected>
void ExpectAnswers(const std::map<std::string, std::string>& got, const Expected& expected,
                   const std::string& console) {
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        const auto at = got.find(name);
        ASSERT_NE(at, got.end()) << console;
        EXPECT_EQ(std::stoul(at->second, nullptr, 16), value);
    }
}

// The "KEY <scan><char>" words of the console, in order.
std::vector<std::string> KeyWords(const std::string& console) {
    std::vector<std::string> words;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("KEY ", 0) == 0) words.push_back(line.substr(4, 4));
    return words;
}

// What the XMS test program must print; `umb` is 1 where the board has
// upper RAM for the driver to give.
void ExpectXmsAnswers(const std::string& console, uint32_t umb) {
    const std::map<std::string, std::string> got = XmsAnswers(console);
    struct Expect {
        const char* name;
        uint32_t value;
    };
    const Expect expected[] = {
        {"present", 0x80},
        {"version", 0x0300},
        {"hma", 1},
        {"free", 1},
        {"free32", 1},
        {"free32-error", 0},
        {"free-agree", 1},
        {"alloc", 1},
        {"move-1mb", 1},
        {"move-overlap", 1},
        {"move-odd-overlap", 0xA8},
        {"move-odd", 0xA7},
        {"move-bad-handle", 0xA3},
        {"move-past-end", 0xA6},
        {"lock", 1},
        {"lock-address", 1},
        {"free-locked", 0xAB},
        {"info-locks", 1},
        {"info-size", 8192},
        {"unlock", 1},
        {"unlock-again", 0xAA},
        {"alloc32", 1},
        {"realloc", 1},
        {"info32-size", 9000},
        {"realloc-kept", 1},
        {"free-block", 1},
        {"free-again", 0xA2},
        {"free-restored", 1},
        {"a20", 1},
        {"hma-taken", 0x91},
        {"unknown", 0x80},
        {"dos-in-hma", 1},
        {"umb", umb},
    };
    ExpectAnswers(got, expected, console);
}

// The XMS manager alone (with the upper RAM the board leaves: the 486DX2-66's
// ISA board gives it through the firmware's upper-memory ports) and inside
// our memory manager on the built-in disk's own lines, on the 486 and on
// the Pentium's 430FX: the same answers.
struct XmsSetup {
    const char* model;
    const char* config;  // empty: the built-in disk's CONFIG.SYS
    const char* banner;
};

class XmsDriver : public ::testing::TestWithParam<XmsSetup> {};

TEST_P(XmsDriver, AnswersLikeAnXms30ManagerWithDosHigh) {
    const XmsSetup& setup = GetParam();
    BuiltInFreeDosProgram dos;
    ASSERT_TRUE(dos.Boot(setup.model, nullptr, "XMSTEST.COM", setup.config));
    EXPECT_NE(dos.boot_screen().find(setup.banner), std::string::npos) << dos.boot_screen();
    ASSERT_TRUE(dos.Type("xmstest\n"));
    ASSERT_TRUE(dos.StepUntil([&] { return dos.Console().find("XMS END") != std::string::npos; }, kProgramFrames))
        << dos.Console() << dos.Screen();
    ExpectXmsAnswers(dos.Console(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Managers, XmsDriver,
    ::testing::Values(XmsSetup{"486dx2_66",
                               "DOS=HIGH,UMB\r\nFILES=20\r\nBUFFERS=20\r\nDEVICE=C:\\FREEDOS\\BIN\\KRVXMS.SYS /UMB\r\n"
                               "SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P\r\n",
                               "KRVXMS: XMS 3.0"},
                      XmsSetup{"486dx2_66", "", "KRVEMM: XMS 3.0"}, XmsSetup{"pentium_75", "", "KRVEMM: XMS 3.0"}));

// With /KBC the driver opens and closes A20 through the keyboard controller
// alone: the program shuts the gate the firmware opened through port 92h,
// and while the driver holds it open that port's bit stays clear; the
// driver's wrap test agrees with the program's own. DOS takes neither the HMA nor upper memory here, so the
// program gets the board's upper block and resizes it: it shrinks, grows
// back within its run, and a growth past the run is refused with B0h and
// the run's size.
TEST(XmsDriverSwitches, KeyboardControllerGateAndUpperBlockResize) {
    BuiltInFreeDosProgram dos;
    ASSERT_TRUE(dos.Boot("486dx2_66", nullptr, "XMSTEST.COM",
                         "FILES=20\r\nBUFFERS=20\r\nDEVICE=C:\\FREEDOS\\BIN\\KRVXMS.SYS /UMB /KBC\r\n"
                         "SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P\r\n"));
    EXPECT_NE(dos.boot_screen().find("KRVXMS: upper memory"), std::string::npos) << dos.boot_screen();
    ASSERT_TRUE(dos.Type("xmstest k\n"));
    ASSERT_TRUE(dos.StepUntil([&] { return dos.Console().find("XMS END") != std::string::npos; }, kProgramFrames))
        << dos.Console() << dos.Screen();
    const std::map<std::string, std::string> got = XmsAnswers(dos.Console());
    const std::pair<const char*, uint32_t> expected[] = {
        {"kbc-a20-start", 0},  {"kbc-enable", 1},  {"kbc-a20-on", 1},
        {"port92-gate", 0},    {"kbc-disable", 1}, {"kbc-a20-off", 0},
        {"umb-largest", 0xB0}, {"umb-request", 1}, {"umb-size", 1},
        {"umb-shrink", 1},     {"umb-grow", 1},    {"umb-grow-past", 0xB0},
        {"umb-room", 1},       {"umb-release", 1}, {"umb-realloc-freed", 0xB2},
    };
    ExpectAnswers(got, expected, dos.Console());
}

// Without /KBC the driver opens A20 through port 92h and waits only until
// the gate answers: the keyboard controller's gate, shut first by the
// program, stays shut (the gate closes when the program shuts port 92h
// behind the driver's back), and the driver closes it again.
TEST(XmsDriverSwitches, FastGateOpensWithoutTheKeyboardController) {
    BuiltInFreeDosProgram dos;
    ASSERT_TRUE(dos.Boot("486dx2_66", nullptr, "XMSTEST.COM",
                         "FILES=20\r\nBUFFERS=20\r\nDEVICE=C:\\FREEDOS\\BIN\\KRVXMS.SYS\r\n"
                         "SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P\r\n"));
    ASSERT_TRUE(dos.Type("xmstest p\n"));
    ASSERT_TRUE(dos.StepUntil([&] { return dos.Console().find("XMS END") != std::string::npos; }, kProgramFrames))
        << dos.Console() << dos.Screen();
    const std::map<std::string, std::string> got = XmsAnswers(dos.Console());
    const std::pair<const char*, uint32_t> expected[] = {
        {"p92-a20-start", 0}, {"p92-enable", 1},  {"p92-a20-on", 1},  {"p92-port-gate", 2},
        {"p92-kbc-gate", 0},  {"p92-disable", 1}, {"p92-a20-off", 0},
    };
    ExpectAnswers(got, expected, dos.Console());
}

// What EMSTEST must print under our memory manager with its page frame at
// `frame`.
void ExpectEmsAnswers(const std::string& console, uint32_t frame) {
    const std::map<std::string, std::string> got = XmsAnswers(console, "EMS");
    const std::pair<const char*, uint32_t> expected[] = {
        {"present", 1},
        {"status", 0},
        {"version", 0x40},
        {"frame", frame},
        {"total-enough", 1},
        {"all-free", 1},
        // Four handles of 128 pages, the system handle besides.
        {"alloc", 0},
        {"taken", 0x200},
        {"handles", 5},
        {"pages", 0x80},
        {"alloc-too-many", 0x87},
        {"alloc-zero", 0x89},
        {"pattern", 1},
        {"map-bad-handle", 0x83},
        {"map-past-handle", 0x8A},
        {"map-past-frame", 0x8B},
        {"unknown", 0x84},
        {"save", 0},
        {"save-twice", 0x8D},
        {"free-saved", 0x86},
        {"restore", 0},
        {"restored", 1},
        {"restore-none", 0x8E},
        {"context-size", 18},
        {"context-get", 0},
        {"context-set", 0},
        {"context-restored", 1},
        {"context-overwritten", 0xA3},
        {"context-kept", 1},
        {"map-multiple", 0},
        {"map-multiple-ok", 1},
        {"map-multiple-past", 0x8B},
        {"move", 0},
        {"move-back", 0},
        {"move-same", 1},
        {"exchange", 0},
        {"exchange-ok", 1},
        {"move-long", 0x96},
        {"move-bad-handle", 0x83},
        {"move-bad-offset", 0x95},
        {"move-past-handle", 0x93},
        {"move-bad-type", 0x98},
        // An overlapping move is done as memmove and reported; an
        // overlapping exchange is refused.
        {"move-overlap", 0x92},
        {"move-overlap-ok", 1},
        {"exchange-overlap", 0x97},
        {"grow", 0},
        {"grown-pages", 200},
        {"grow-kept", 1},
        {"shrink", 0},
        {"shrunk-pages", 10},
        {"shrunk-page-gone", 0x8A},
        {"neighbour-kept", 1},
        {"name", 0},
        {"name-found", 1},
        {"name-taken", 0xA1},
        {"windows", 4},
        // A jump and a far call with pages mapped for them; the call's old
        // pages come back after it, and wrong calls neither jump nor call.
        {"jump", 0},
        {"jumped", 1},
        {"jump-mapped", 1},
        {"jump-stack", 1},
        {"jump-bad-handle", 0x83},
        {"jump-past-handle", 0x8A},
        {"jump-kept", 1},
        {"call-stack", 16},
        {"call", 0},
        {"call-al", 0x34},
        {"call-mapped", 1},
        {"call-restored", 1},
        {"call-stack-kept", 1},
        {"call-past-handle", 0x8A},
        {"call-not-called", 0},
        {"call-bad-subfunction", 0x8F},
        {"hooked-map", 0},
        {"hooked-first", 1},
        {"idle-hooked", 1},
        {"stack-wraps", 1},
        {"free", 0},
        {"free-again", 0x83},
        {"free-back", 1},
        {"umb", 1},
    };
    ExpectAnswers(got, expected, console);
}

// Our memory manager over our XMS driver runs DOS in V86 mode: EMS from
// extended memory through the frame the line names and DOS's upper memory
// mapped from it, on the ISA 486 and on the Pentium's 430FX, whose firmware
// keeps E0000h-EFFFFh (the manager refuses a frame there and finds one).
struct EmsBoard {
    const char* model;
    const char* frame;       // the FRAME= value on the line
    uint32_t frame_segment;  // the frame the manager takes
    uint32_t min_umb_kb;     // the largest upper memory block DOS gives
};

class EmsManager : public ::testing::TestWithParam<EmsBoard> {};

TEST_P(EmsManager, ExpandedAndUpperMemoryUnderTheV86Monitor) {
    const EmsBoard& board = GetParam();
    BuiltInFreeDosProgram dos;
    ASSERT_TRUE(dos.Boot(board.model, nullptr, "EMSTEST.COM",
                         std::string("DOS=HIGH,UMB\r\nDOSDATA=UMB\r\nFILES=20\r\nBUFFERS=20\r\n"
                                     "DEVICE=C:\\FREEDOS\\BIN\\KRVXMS.SYS\r\n"
                                     "DEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS FRAME=") +
                             board.frame +
                             "\r\nDEVICEHIGH=C:\\FREEDOS\\BIN\\KRVCD.SYS /D:FDCD0001\r\n"
                             "SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P\r\n"));
    EXPECT_NE(dos.boot_screen().find("KRVEMM: EMS 4.0"), std::string::npos) << dos.boot_screen();
    ASSERT_TRUE(dos.Type("emstest\n"));
    ASSERT_TRUE(dos.StepUntil([&] { return dos.Console().find("EMS END") != std::string::npos; }, kProgramFrames))
        << dos.Console() << dos.Screen();
    ExpectEmsAnswers(dos.Console(), board.frame_segment);
    const std::map<std::string, std::string> got = XmsAnswers(dos.Console(), "EMS");
    ASSERT_TRUE(got.count("umb-kb")) << dos.Console();
    EXPECT_GE(std::stoul(got.at("umb-kb"), nullptr, 16), board.min_umb_kb) << dos.Console();
}

INSTANTIATE_TEST_SUITE_P(Boards, EmsManager,
                         ::testing::Values(EmsBoard{"486dx2_66", "E000", 0xE000, 40},
                                           EmsBoard{"pentium_200", "E000", 0xCC00, 12}));

// A game whose descriptor asks for 8 MB of EMS, opened from its folder and
// run as a player runs it: its C: loads our memory manager by its start-up
// lines, and the game (EMSTEST) gets the same answers on the 386SX, the 486
// and the Pentium, with the recompiler on and off, with the frame the
// manager finds itself.
class EmsGame : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(EmsGame, RunModeGameGetsExpandedMemory) {
    const auto [model, dynarec] = GetParam();
    TempFolder home;
    ASSERT_FALSE(home.path().empty());
    ASSERT_TRUE(
        WriteScratchSettings(home.path(), std::string("[Emulator]\nDynarec = ") + (dynarec ? "true" : "false") + "\n"));
    const EmbeddedFile* program = FindEmbeddedFile("EMSTEST.COM");
    ASSERT_NE(program, nullptr);
    const std::string game = home.path() + "/emsgame";
    const std::string descriptor = std::string("[korvane]\nversion = 1\n[game]\nname = Ems\nfolder = C:\\EMS\n") +
                                   "[machine]\nmodel = " + model +
                                   "\n[dos]\nmemory = ems\nems_kb = 8192\n[run]\nexe = GAME.COM\non_exit = poweroff\n";
    ASSERT_EQ(RunCommand("mkdir -p '" + game + "'"), 0);
    ASSERT_TRUE(WriteFileAtomic(game + "/GAME.COM", program->data, program->size));
    ASSERT_TRUE(WriteFileAtomic(game + "/GAME.KRVX", descriptor.data(), descriptor.size()));
    StdioProgram p;
    ASSERT_TRUE(p.Start(home.path(), {"--e9"}));
    const json opened = p.Call("load_media", {{"file_path", game + "/GAME.KRVX"}});
    ASSERT_EQ(opened.value("success", false), true) << opened.dump();
    json info;
    for (int i = 0; i < 40000; ++i) {
        info = p.Call("get_game_info", json::object());
        if (!info.value("open", true)) break;
    }
    const std::string out = p.Call("get_program_output", json::object()).value("text", "");
    ASSERT_EQ(info, json::object({{"open", false}})) << "the game never powered off: " << p.Screen() << out;
    const std::map<std::string, std::string> got = XmsAnswers(out, "EMS");
    ASSERT_TRUE(got.count("frame")) << out;
    ExpectEmsAnswers(out, std::stoul(got.at("frame"), nullptr, 16));
}

INSTANTIATE_TEST_SUITE_P(Models, EmsGame,
                         ::testing::Combine(::testing::Values("386sx_20", "486dx2_66", "pentium_200"),
                                            ::testing::Bool()));

// What VCPITEST must print: the interface, pages taken and given back in
// V86 and in protected mode, and the switch there and back.
void ExpectVcpiAnswers(const std::string& console) {
    const std::map<std::string, std::string> got = XmsAnswers(console, "VCPI");
    const std::pair<const char*, uint32_t> expected[] = {
        {"present", 0},     {"version", 0x0100},     {"free", 1},          {"alloc", 0},         {"taken", 1},
        {"release", 0},     {"release-again", 0x8A}, {"free-back", 1},     {"pics", 0x00080070}, {"interface", 0},
        {"entries", 0x130}, {"protected", 1},        {"mark", 0x1234ABCD}, {"pm-alloc", 0},      {"pm-page", 1},
        {"pm-release", 0},  {"free-end", 1},
    };
    ExpectAnswers(got, expected, console);
}

// A VCPI client under our memory manager (with its own XMS): it finds the interface, takes and
// gives back pages in V86 and in protected mode, switches to protected mode
// with its own page directory, GDT and TSS and back, and DOS is still at its
// prompt afterwards, on the 486 and on the Pentium.
class VcpiClient : public ::testing::TestWithParam<const char*> {};

TEST_P(VcpiClient, SwitchesToProtectedModeAndBack) {
    BuiltInFreeDosProgram dos;
    ASSERT_TRUE(dos.Boot(GetParam(), nullptr, "VCPITEST.COM",
                         "DOS=HIGH,UMB\r\nDOSDATA=UMB\r\nFILES=20\r\nBUFFERS=20\r\n"
                         "DEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS\r\n"
                         "SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P\r\n"));
    ASSERT_TRUE(dos.Type("vcpitest\n"));
    ASSERT_TRUE(dos.StepUntil([&] { return dos.Console().find("VCPI END") != std::string::npos; }, kProgramFrames))
        << dos.Console() << dos.Screen();
    ExpectVcpiAnswers(dos.Console());
    // Back at the prompt, DOS still answers.
    ASSERT_TRUE(dos.Type("echo STILL-HERE\n"));
    EXPECT_TRUE(dos.StepUntil([&] { return dos.ScreenHas("\nSTILL-HERE\n"); }, kProgramFrames)) << dos.Screen();
}

INSTANTIATE_TEST_SUITE_P(Boards, VcpiClient, ::testing::Values("486dx2_66", "pentium_200"));

// Ctrl+Alt+Del under the memory manager: the firmware's reset path, which
// runs in V86 mode, takes the machine through its reset, and it boots again
// cleanly with the manager loaded afresh and its XMS answering as before.
class MemoryManagerReset : public ::testing::TestWithParam<const char*> {};

TEST_P(MemoryManagerReset, CtrlAltDelBootsAgain) {
    BuiltInFreeDosProgram dos;
    ASSERT_TRUE(dos.Boot(GetParam(), nullptr, "XMSTEST.COM"));
    ASSERT_TRUE(dos.Type("echo BEFORE-RESET\n"));
    ASSERT_TRUE(dos.StepUntil([&] { return dos.ScreenHas("\nBEFORE-RESET\n"); }, kProgramFrames)) << dos.Screen();
    dos.Key("DELETE", {"CTRL", "ALT"});
    ASSERT_TRUE(dos.StepUntil(
        [&] {
            const std::string screen = dos.Screen();
            return screen.find("BEFORE-RESET") == std::string::npos && screen.find("C:\\>") != std::string::npos;
        },
        kPromptFrames))
        << dos.Screen();
    const std::string again = dos.Screen();
    EXPECT_NE(again.find("KRVEMM: XMS 3.0"), std::string::npos) << again;
    EXPECT_NE(again.find("KRVEMM: upper memory"), std::string::npos) << again;
    EXPECT_EQ(again.find("KRVEMM: the processor already runs"), std::string::npos) << again;
    ASSERT_TRUE(dos.Type("xmstest\n"));
    ASSERT_TRUE(dos.StepUntil([&] { return dos.Console().find("XMS END") != std::string::npos; }, kProgramFrames))
        << dos.Console() << dos.Screen();
    ExpectXmsAnswers(dos.Console(), 1);
}

INSTANTIATE_TEST_SUITE_P(Boards, MemoryManagerReset, ::testing::Values("486dx2_66", "pentium_200"));

// Loaded twice, the second copy finds the processor in V86 mode under the
// first and loads nothing (the first goes on answering); on a machine without
// extended memory it says so and loads nothing, and DOS starts all the same.
TEST(MemoryManagerRefuses, LoadedTwiceOrWithoutExtendedMemory) {
    const std::string twice =
        "DOS=HIGH,UMB\r\nDOSDATA=UMB\r\nFILES=20\r\nBUFFERS=20\r\nDEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS NOEMS\r\n"
        "DEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS\r\nSHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P\r\n";
    {
        BuiltInFreeDosProgram dos;
        ASSERT_TRUE(dos.Boot("486dx2_66", nullptr, "XMSTEST.COM", twice));
        EXPECT_NE(dos.boot_screen().find("KRVEMM: the processor already runs in protected mode, not loaded"),
                  std::string::npos)
            << dos.boot_screen();
        ASSERT_TRUE(dos.Type("xmstest\n"));
        ASSERT_TRUE(dos.StepUntil([&] { return dos.Console().find("XMS END") != std::string::npos; }, kProgramFrames))
            << dos.Console() << dos.Screen();
        ExpectXmsAnswers(dos.Console(), 1);
    }
    BuiltInFreeDosProgram dos;
    dos.ram_mb = 1;  // the 386SX board takes 1 MB
    ASSERT_TRUE(dos.Boot("386sx_20", nullptr, "XMSTEST.COM", twice));
    EXPECT_NE(dos.boot_screen().find("KRVEMM: not enough extended memory, not loaded"), std::string::npos)
        << dos.boot_screen();
    ASSERT_TRUE(dos.Type("echo STILL-HERE\n"));
    EXPECT_TRUE(dos.StepUntil([&] { return dos.ScreenHas("\nSTILL-HERE\n"); }, kProgramFrames)) << dos.Screen();
}

// MEM (ours, on the C:) under the memory manager: the mouse driver and the
// CD-ROM extension loaded by LH sit in upper memory on every model, and so
// does the CD-ROM driver loaded by DEVICEHIGH (inside the kernel's own block
// there, which MEM lists as SYSTEM: its device header is looked up in DOS's
// device chain); with MONO the monochrome text area
// joins the upper memory, which then holds at least 120 KB free.
struct UpperBoard {
    const char* model;
    uint32_t min_free_kb;  // free upper memory in MEM's summary, with MONO
};

class UpperMemory : public ::testing::TestWithParam<UpperBoard> {};

// The segment of the block MEM /D lists for `name`, 0 when there is none.
uint32_t MemBlockSegment(const std::string& screen, const std::string& name) {
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() >= 6 && w.back() == name) return static_cast<uint32_t>(std::stoul(w[0], nullptr, 16));
    }
    return 0;
}

// The free KB of the "Upper" row of MEM's summary.
uint32_t FreeUpperKb(const std::string& screen) {
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string head, total, used, free_kb;
        if (words >> head >> total >> used >> free_kb && head == "Upper") return std::stoul(free_kb);
    }
    return 0;
}

TEST_P(UpperMemory, DriversLoadHighAndMemShowsThem) {
    const UpperBoard& board = GetParam();
    BuiltInFreeDosProgram dos;
    dos.cd_drive = true;
    ASSERT_TRUE(dos.Boot(board.model, nullptr, "XMSTEST.COM",
                         "DOS=HIGH,UMB\r\nDOSDATA=UMB\r\nFILES=20\r\nBUFFERS=20\r\n"
                         "DEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS NOEMS MONO\r\n"
                         "DEVICEHIGH=C:\\FREEDOS\\BIN\\KRVCD.SYS /D:FDCD0001\r\n"
                         "SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P\r\n"));
    EXPECT_NE(dos.boot_screen().find("KRVCD: ATAPI CD-ROM"), std::string::npos) << dos.boot_screen();
    ASSERT_TRUE(dos.Type("cls\nmem /d\n"));
    ASSERT_TRUE(dos.StepUntil([&] { return dos.ScreenHas("DOS is resident"); }, kProgramFrames)) << dos.Screen();
    const std::string screen = dos.Screen();
    EXPECT_GE(MemBlockSegment(screen, "KRVMOUSE"), 0xA000u) << screen;
    EXPECT_GE(MemBlockSegment(screen, "KRVCDX"), 0xA000u) << screen;
    EXPECT_EQ(MemBlockSegment(screen, "FREE") & 0xF000, 0xB000u) << screen;  // the monochrome area, first
    EXPECT_GE(FreeUpperKb(screen), board.min_free_kb) << screen;
    // The driver DEVICEHIGH loaded: its device header lies in upper memory.
    ASSERT_TRUE(dos.Type("xmstest\n"));
    ASSERT_TRUE(dos.StepUntil([&] { return dos.Console().find("XMS END") != std::string::npos; }, kProgramFrames))
        << dos.Console() << dos.Screen();
    const std::map<std::string, std::string> got = XmsAnswers(dos.Console());
    ASSERT_TRUE(got.count("cd-device")) << dos.Console();
    EXPECT_GE(std::stoul(got.at("cd-device"), nullptr, 16), 0xA000u) << dos.Console();
}

INSTANTIATE_TEST_SUITE_P(Boards, UpperMemory,
                         ::testing::Values(UpperBoard{"386sx_20", 120}, UpperBoard{"486dx2_66", 120},
                                           UpperBoard{"pentium_200", 120}));

struct Press {
    const char* key;
    std::vector<std::string> modifiers;
    const char* word;  // scan code and character in hex; null: nothing is read
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs KBDTEST, taps the keys and compares what it read with the table.
void TypeTable(BuiltInFreeDosProgram& dos, const std::vector<Press>& presses) {
    const std::string before = dos.Console();
    const size_t words = KeyWords(before).size(), runs = Count(before, "KBDTEST READY");
    ASSERT_TRUE(dos.Type("kbdtest\n"));
    ASSERT_TRUE(dos.StepUntil([&] { return Count(dos.Console(), "KBDTEST READY") > runs; }, kProgramFrames))
        << dos.Console() << dos.Screen();
    std::vector<std::string> expected;
    for (const Press& p : presses) {
        if (*p.key) dos.Key(p.key, p.modifiers);  // an empty key: one more word of the key before
        if (p.word) expected.push_back(p.word);
    }
    dos.Key("ESCAPE");
    ASSERT_TRUE(dos.StepUntil([&] { return Count(dos.Console(), "KBDTEST END") > runs; }, kProgramFrames))
        << dos.Console();
    const std::vector<std::string> all = KeyWords(dos.Console());
    const std::vector<std::string> got(all.begin() + static_cast<std::ptrdiff_t>(words), all.end());
    EXPECT_EQ(got, expected);
}

const std::vector<std::string> kNone;
// AZERTY: A/Q and Z/W swap, M sits right of L, the digits need Shift.
const std::vector<Press> kFrench = {
    {"A", kNone, "1E71"},
    {"Q", kNone, "1061"},
    {"Z", kNone, "2C77"},
    {"W", kNone, "117A"},
    {"Y", kNone, "1579"},
    {"SEMICOLON", kNone, "276D"},
    {"M", kNone, "322C"},
    {"2", kNone, "0382"},
    {"2", {"SHIFT"}, "0332"},
    {"2", {"RIGHT ALT"}, "037E"},
    {"0", {"RIGHT ALT"}, "0B40"},
    {"A", {"SHIFT"}, "1E51"},
    // Ctrl with a moved letter is the letter's shortcut.
    {"A", {"CTRL"}, "1011"},
    // The circumflex waits for its letter; twice it is itself.
    {"LEFT BRACKET", kNone, nullptr},
    {"E", kNone, "1288"},
    {"LEFT BRACKET", kNone, nullptr},
    {"LEFT BRACKET", kNone, "1A5E"},
    // The diaeresis waits through the Shift of its capital.
    {"LEFT BRACKET", {"SHIFT"}, nullptr},
    {"O", {"SHIFT"}, "1899"},
    // A letter it cannot carry comes after the sign.
    {"LEFT BRACKET", kNone, nullptr},
    {"X", kNone, "2D5E"},
    {"", kNone, "2D78"},
    // Ctrl+Alt+F1 is US until Ctrl+Alt+F2.
    {"F1", {"CTRL", "ALT"}, nullptr},
    {"A", kNone, "1E61"},
    {"F2", {"CTRL", "ALT"}, nullptr},
    {"A", kNone, "1E71"},
};

TEST(KeyboardDriver, FrenchAndGermanLayoutsThroughTheKeyTool) {
    BuiltInFreeDosProgram dos;
    ASSERT_TRUE(dos.Boot("486dx2_66", "fr", "KBDTEST.COM"));
    EXPECT_NE(dos.boot_screen().find("KRVKEYB: layout FR loaded"), std::string::npos) << dos.boot_screen();
    const std::vector<std::string> none;
    TypeTable(dos, kFrench);

    // Run again with another layout, the resident copy changes.
    ASSERT_TRUE(dos.Type("krvkeyb gr\n"));
    ASSERT_TRUE(dos.StepUntil([&] { return dos.ScreenHas("KRVKEYB: layout GR in use"); }, kProgramFrames))
        << dos.Screen();
    TypeTable(dos, {
                       {"Y", none, "157A"},
                       {"Z", none, "2C79"},
                       {"Q", {"RIGHT ALT"}, "1040"},
                       {"LEFT BRACKET", none, "1A81"},
                       {"LEFT BRACKET", {"SHIFT"}, "1A9A"},
                       {"MINUS", none, "0CE1"},
                       {"3", {"SHIFT"}, "0415"},
                       // The acute accent on e, and on a space as itself.
                       {"EQUALS", none, nullptr},
                       {"E", none, "1282"},
                       {"EQUALS", none, nullptr},
                       {"SPACE", none, "3927"},
                       // Caps Lock takes the umlauts to capitals.
                       {"CAPS LOCK", none, nullptr},
                       {"SEMICOLON", none, "2799"},
                       {"Y", none, "155A"},
                       {"CAPS LOCK", none, nullptr},
                       {"F1", {"CTRL", "ALT"}, nullptr},
                       {"Y", none, "1579"},
                   });
}

// QEMU's monitor name of one of the key tool's names.
std::string QemuKey(const std::string& name) {
    static const std::map<std::string, std::string> kNames = {{"LEFT BRACKET", "bracket_left"},
                                                              {"SEMICOLON", "semicolon"},
                                                              {"RIGHT ALT", "alt_r"},
                                                              {"SHIFT", "shift"},
                                                              {"CTRL", "ctrl"},
                                                              {"ALT", "alt"},
                                                              {"ESCAPE", "esc"}};
    const auto at = kNames.find(name);
    if (at != kNames.end()) return at->second;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

TEST(DriversUnderQemu, XmsAndTheFrenchLayoutAnswerAsInOurMachine) {
    qemu_checker::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string floppy = dir.path + "/fd.img";
    const std::string config =
        "DOS=HIGH,UMB\r\nDEVICE=A:\\KRVXMS.SYS /UMB\r\nFILES=20\r\nBUFFERS=20\r\n"
        "SHELL=A:\\COMMAND.COM A:\\ /E:512 /P\r\n";
    const std::string autoexec = "@ECHO OFF\r\nA:\\XMSTEST\r\nA:\\KRVKEYB FR\r\nA:\\KBDTEST\r\n";
    ASSERT_TRUE(qemu_checker::FreeDosFloppy(floppy, {{"CONFIG.SYS", config}, {"AUTOEXEC.BAT", autoexec}},
                                            {"KRVXMS.SYS", "KRVKEYB.COM", "XMSTEST.COM", "KBDTEST.COM"}));

    qemu_checker::Qemu qemu(dir.path);
    ASSERT_TRUE(qemu.Start(floppy));
    ASSERT_TRUE(qemu_checker::PollFor([&] { return qemu.Console().find("KBDTEST READY") != std::string::npos; }, 300))
        << qemu.Console();
    // QEMU's board leaves no RAM between C8000h and EFFFFh.
    ExpectXmsAnswers(qemu.Console(), 0);

    std::vector<std::string> expected;
    for (const Press& p : kFrench) {
        if (*p.key) {
            std::string combo;
            for (const std::string& m : p.modifiers) combo += QemuKey(m) + "-";
            qemu.Command("sendkey " + combo + QemuKey(p.key));
        }
        if (p.word) expected.push_back(p.word);
    }
    qemu.Command("sendkey esc");
    ASSERT_TRUE(qemu_checker::PollFor([&] { return qemu.Console().find("KBDTEST END") != std::string::npos; }, 300))
        << qemu.Console();
    EXPECT_EQ(KeyWords(qemu.Console()), expected);
}

// The EMS and VCPI programs under QEMU (its SeaBIOS, its own memory map and
// ROMs) on a FreeDOS floppy give the same answers, the frame being the one
// the manager finds there: with our memory manager over our XMS driver, and
// alone with its own XMS, which then also answers XMSTEST as in our machine
// (the upper memory being the RAM the manager maps).
class ManagerUnderQemu : public ::testing::TestWithParam<bool> {};

TEST_P(ManagerUnderQemu, ExpandedMemoryAndVcpiAnswerAsInOurMachine) {
    const bool own_xms = GetParam();
    qemu_checker::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string floppy = dir.path + "/fd.img";
    const std::string config = std::string("DOS=HIGH,UMB\r\n") + (own_xms ? "" : "DEVICE=A:\\KRVXMS.SYS\r\n") +
                               "DEVICE=A:\\KRVEMM.SYS\r\nFILES=20\r\nBUFFERS=20\r\n"
                               "SHELL=A:\\COMMAND.COM A:\\ /E:512 /P\r\n";
    const std::string autoexec =
        std::string("@ECHO OFF\r\n") + (own_xms ? "A:\\XMSTEST\r\n" : "") + "A:\\EMSTEST\r\nA:\\VCPITEST\r\n";
    ASSERT_TRUE(
        qemu_checker::FreeDosFloppy(floppy, {{"CONFIG.SYS", config}, {"AUTOEXEC.BAT", autoexec}},
                                    {"KRVXMS.SYS", "KRVEMM.SYS", "XMSTEST.COM", "EMSTEST.COM", "VCPITEST.COM"}));
    qemu_checker::Qemu qemu(dir.path);
    ASSERT_TRUE(qemu.Start(floppy));
    ASSERT_TRUE(qemu_checker::PollFor([&] { return qemu.Console().find("VCPI END") != std::string::npos; }, 300))
        << qemu.Console();
    if (own_xms) ExpectXmsAnswers(qemu.Console(), 1);
    const std::map<std::string, std::string> got = XmsAnswers(qemu.Console(), "EMS");
    ASSERT_TRUE(got.count("frame")) << qemu.Console();
    ExpectEmsAnswers(qemu.Console(), std::stoul(got.at("frame"), nullptr, 16));
    ExpectVcpiAnswers(qemu.Console());
}

INSTANTIATE_TEST_SUITE_P(Roles, ManagerUnderQemu, ::testing::Bool());

}  // namespace
