// The mouse driver the game C: loads (KRVMOUSE.COM) under a program of our
// own, M33TEST.COM, run from a game folder over --mcp-stdio: the mouse tools
// move and click, a key tells the program to go on, and the INT 33h answers
// it prints after each step are compared with a table. Screenshots show the
// pointer the driver draws in text mode, mode 13h and mode 12h. The same run
// goes through the PS/2 mouse and the serial mouse on COM1, and through
// QEMU's PS/2 mouse and firmware, which must give the same answers.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/mcp_program.h"
#include "common/stb_image_static.h"
#include "base/embedded_files.h"
#include "e2e/qemu_checker.h"
#include "front_fixture.h"

namespace {

using nlohmann::json;

// An RGB screenshot.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint32_t At(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFF;
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
};

class MouseProgram : public StdioProgram {
public:
    std::string Output() { return Call("get_program_output", json::object()).value("text", ""); }
    // The output once it holds `wanted` (or the program failed or ended).
    std::string OutputUntil(const std::string& wanted) {
        std::string text;
        for (int i = 0; i < 20000; ++i) {
            text = Output();
            if (text.find(wanted) != std::string::npos || text.find("M33 FAIL") != std::string::npos ||
                text.find("M33 DONE") != std::string::npos)
                break;
        }
        return text;
    }
    // Waits until the mouse has handed the guest everything it was given:
    // no motion left on the host side or in the mouse, no bytes queued for
    // the port. mouse_move and mouse_click return once their frames ran, but
    // a serial mouse at 1200 baud may still be sending their last packets,
    // and a key pressed before they arrive would be read first.
    void WaitMouseSettled() {
        int settled = 0;
        for (int i = 0; i < 5000 && settled < 3; ++i) {
            const json m = Call("get_input_state", json::object()).value("mouse", json::object());
            const json host = m.value("host", json::object());
            bool idle = host.value("pending_x", 0) == 0 && host.value("pending_y", 0) == 0;
            for (const char* port : {"ps2", "serial"}) {
                if (!m.contains(port)) continue;
                const json& d = m[port];
                idle = idle && d.value("queued_bytes", json::array()).empty();
                if (d.contains("accumulated"))
                    idle = idle && d["accumulated"].value("x", 0) == 0 && d["accumulated"].value("y", 0) == 0;
            }
            settled = idle ? settled + 1 : 0;
        }
    }
    // Press and release go in while the machine is held: a key still down
    // while a loaded host answers the release would repeat, and the repeat
    // would let the program past its next step before the test's mouse
    // motion for that step arrived.
    void Key() {
        Call("debug_pause", json::object());
        Call("keyboard_key", {{"key", "SPACE"}, {"action", "press"}});
        Call("keyboard_key", {{"key", "SPACE"}, {"action", "release"}});
        Call("debug_continue", json::object());
    }
    Picture Shot() {
        const int id = Request("get_screenshot", json::object());
        const json answer = Next();
        Picture s;
        if (answer.value("id", -1) != id || !answer.contains("result")) return s;
        const json& content = answer["result"]["content"];
        if (!content.is_array() || content.empty() || content[0].value("type", "") != "image") return s;
        const std::vector<uint8_t> png = DecodeBase64Bytes(content[0]["data"].get<std::string>());
        int n = 0;
        uint8_t* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &s.width, &s.height, &n, 4);
        if (pixels == nullptr) return Picture{};
        s.rgba.assign(pixels, pixels + static_cast<size_t>(s.width) * s.height * 4);
        stbi_image_free(pixels);
        return s;
    }
    // A screenshot once `ready` holds for it: the frame that shows the
    // program's last drawing may still be on its way.
    template <typename Ready>
    Picture ShotWhen(Ready ready) {
        Picture s;
        for (int i = 0; i < 200; ++i) {
            s = Shot();
            if (ready(s)) break;
        }
        return s;
    }
};

// The lines of `text` from the one starting with `from` (excluded) up to
// the next "M33 STEP" line.
std::vector<std::string> LinesAfter(const std::string& text, const std::string& from) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool on = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (on && line.rfind("M33 STEP", 0) == 0) break;
        if (on) lines.push_back(line);
        if (line == from) on = true;
    }
    return lines;
}

struct Action {
    const char* kind;  // "move" or "click"
    int dx, dy;
    const char* button;
};

struct Step {
    char name;
    std::vector<Action> actions;
    std::vector<std::string> lines;  // what the program prints after the step
};

// The positions are in the text mode's virtual 640 x 200, as programs see
// them: whole cells (8 x 8). Mickeys become pixels 8:16 (x, y) at first.
std::vector<Step> Steps(const std::string& version) {
    return {
        {'0',
         {},
         {"RESET AX=FFFF BX=0002 CX=0000 DX=0000", version, "SENS AX=001B BX=0032 CX=0032 DX=0040",
          "POS AX=0003 BX=0000 CX=0140 DX=0060", "THRESHOLD AX=0013 BX=0000 CX=0000 DX=7FFF"}},
        // 100 mickeys right are 100 columns (420, shown as 416); 40 down are
        // 20 rows (120).
        {'1',
         {{"move", 100, 40, nullptr}},
         {"MOVED AX=0003 BX=0000 CX=01A0 DX=0078", "MOTION AX=000B BX=0000 CX=0064 DX=0028",
          "MOTION AX=000B BX=0000 CX=0000 DX=0000", "EVENTS M=0001"}},
        {'2',
         {{"click", 0, 0, "left"}, {"click", 0, 0, "right"}},
         {"PRESS0 AX=0000 BX=0001 CX=01A0 DX=0078", "RELEASE0 AX=0000 BX=0001 CX=01A0 DX=0078",
          "PRESS1 AX=0000 BX=0001 CX=01A0 DX=0078", "RELEASE1 AX=0000 BX=0001 CX=01A0 DX=0078",
          "PRESS0 AX=0000 BX=0000 CX=01A0 DX=0078", "EVENTS M=001E", "RANGEX AX=0007 BX=0000 CX=0064 DX=00C8",
          "RANGEY AX=0008 BX=0000 CX=0032 DX=0096", "CLAMPED AX=0003 BX=0000 CX=00C8 DX=0078"}},
        // Far beyond the ranges: held at their corner (100, 150).
        {'3',
         {{"move", -400, 400, nullptr}},
         {"LIMITS AX=0003 BX=0000 CX=0060 DX=0090", "RANGEX AX=0007 BX=0000 CX=012C DX=00C8",
          "SWAPPED AX=0003 BX=0000 CX=00C8 DX=0090", "RANGEX AX=0007 BX=0000 CX=0000 DX=027F",
          "RANGEY AX=0008 BX=0000 CX=0000 DX=00C7", "SETPOS AX=0004 BX=0000 CX=0140 DX=0064",
          "RATIO AX=000F BX=0000 CX=0010 DX=0008"}},
        // Ratio 16:8: 64 mickeys are 32 columns, 32 are 32 rows.
        {'4',
         {{"move", 64, 32, nullptr}},
         {"RATIOED AX=0003 BX=0000 CX=0160 DX=0080", "RATIO AX=000F BX=0000 CX=0008 DX=0010",
          "THRESHOLD AX=0013 BX=0000 CX=0000 DX=0001", "SETPOS AX=0004 BX=0000 CX=0140 DX=0064"}},
        // Above the threshold every mickey counts twice.
        {'5',
         {{"move", 40, 0, nullptr}},
         {"DOUBLED AX=0003 BX=0000 CX=0190 DX=0060", "THRESHOLD AX=0013 BX=0000 CX=0000 DX=0000",
          "SENS AX=001B BX=0032 CX=0032 DX=0040", "SETPOS AX=0004 BX=0000 CX=0000 DX=0000",
          "RESTORED AX=0003 BX=0000 CX=0190 DX=0060", "PAGE AX=001D BX=0001 CX=0000 DX=0000",
          "PAGE AX=001E BX=0001 CX=0000 DX=0000", "PAGE AX=001D BX=0000 CX=0000 DX=0000", "SWAP CX=001F SAME=Y",
          "SOFTRESET AX=FFFF BX=0002 CX=0000 DX=0000", "SETPOS AX=0004 BX=0000 CX=0050 DX=0028",
          "SHOW AX=0001 BX=0000 CX=0000 DX=0000"}},
    };
}

class MouseDriverTest : public GameFolderTest {
protected:
    void SetUp() override { SetUpGame("M33TEST.COM", "M33.COM"); }
};

constexpr uint32_t kBlue = 0x0000AA, kBlack = 0x000000, kWhite = 0xFFFFFF;

// QEMU turns the card's 6-bit colours into 8 bits by shifting (42 is 168,
// not 170).
bool SameColour(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 3) return false;
    return true;
}

// Pixels of the default arrow drawn with its hot spot at (0, 0) over blue:
// black where only the screen mask clears, white where the cursor mask
// sets, blue beyond it.
const struct {
    int x, y;
    uint32_t colour;
} kArrow[] = {
    {0, 0, kBlack}, {1, 0, kBlack}, {2, 0, kBlue},  {0, 1, kBlack}, {1, 1, kWhite}, {2, 1, kBlack}, {3, 1, kBlue},
    {1, 2, kWhite}, {2, 2, kWhite}, {3, 2, kBlack}, {4, 2, kBlue},  {5, 9, kWhite}, {0, 16, kBlue}, {-1, 0, kBlue},
};

TEST_F(MouseDriverTest, Int33AnswersAndPointerPixelsWithEitherMouse) {
    const struct {
        const char* mouse;
        const char* version;  // function 24h: CH the type, CL the interrupt
    } mice[] = {
        {"ps2", "VERSION AX=0024 BX=0705 CX=0400 DX=0000"},
        {"serial", "VERSION AX=0024 BX=0705 CX=0204 DX=0000"},
    };
    for (const auto& mouse : mice) {
        SCOPED_TRACE(mouse.mouse);
        MouseProgram p;
        ASSERT_TRUE(p.Start(dir_, {"--mouse", mouse.mouse, "--run", "M33.COM", game_}));
        std::string previous = "";
        std::string text;
        for (const Step& step : Steps(mouse.version)) {
            SCOPED_TRACE(step.name);
            const std::string wanted = std::string("M33 STEP ") + (step.name == '5' ? 'T' : char(step.name + 1));
            if (step.name != '0') {
                for (const Action& a : step.actions) {
                    const json done = std::string(a.kind) == "move" ? p.Call("mouse_move", {{"dx", a.dx}, {"dy", a.dy}})
                                                                    : p.Call("mouse_click", {{"button", a.button}});
                    ASSERT_EQ(done.value("success", false), true) << done.dump();
                }
                p.WaitMouseSettled();
                p.Key();
            }
            text = p.OutputUntil(wanted);
            ASSERT_NE(text.find(wanted), std::string::npos) << text;
            const std::string from = step.name == '0' ? std::string() : std::string("M33 STEP ") + step.name;
            std::vector<std::string> lines = LinesAfter(step.name == '0' ? "\n" + text : text, from);
            EXPECT_EQ(lines, step.lines) << text;
            if (step.name == '0') {
                // Resident: one block of under 4 KB, its environment given back.
                const json dos = p.Call("get_dos_status", json::object());
                std::string owner;
                int bytes = 0;
                for (const json& b : dos.value("memory_blocks", json::array()))
                    if (b.value("owner_name", "") == "KRVMOUSE") {
                        owner = b.value("owner", "");
                        bytes = b.value("bytes", 0);
                    }
                ASSERT_FALSE(owner.empty()) << dos.dump();
                EXPECT_GT(bytes, 2048);
                EXPECT_LT(bytes, 4096);
                int owned = 0;
                for (const json& b : dos["memory_blocks"]) owned += b.value("owner", "") == owner;
                EXPECT_EQ(owned, 1) << dos.dump();
            }
        }

        // Text mode: the pointer's cell (10, 5) swaps its colours, white on
        // blue becoming black on brown (the default masks 77FFh and 7700h).
        constexpr int cx = 10 * 9 + 4, cy = 5 * 16 + 1;
        Picture s = p.ShotWhen([](const Picture& q) { return q.At(cx - 9, cy) == kBlue && q.At(cx, cy) != kBlue; });
        ASSERT_EQ(s.width, 720);
        EXPECT_EQ(s.At(cx - 9, cy), kBlue);
        EXPECT_EQ(s.At(cx + 9, cy), kBlue);
        const uint32_t under = s.At(cx, cy);
        EXPECT_TRUE((under >> 16) > 0x80 && (under & 0xFF) == 0) << std::hex << under;

        // Mode 13h: the arrow's first rows at (100, 80) on blue.
        p.Key();
        text = p.OutputUntil("M33 STEP V");
        ASSERT_NE(text.find("M33 STEP V"), std::string::npos) << text;
        const auto& arrow = kArrow;
        s = p.ShotWhen([](const Picture& q) { return q.width == 320 && q.At(101, 81) == kWhite; });
        ASSERT_EQ(s.width, 320);
        for (const auto& a : arrow) EXPECT_EQ(s.At(100 + a.x, 80 + a.y), a.colour) << a.x << "," << a.y;
        // Hidden: the screen as it was.
        p.Key();
        text = p.OutputUntil("M33 STEP H");
        ASSERT_NE(text.find("M33 STEP H"), std::string::npos) << text;
        s = p.ShotWhen([](const Picture& q) { return q.At(101, 81) == kBlue; });
        for (const auto& a : arrow) EXPECT_EQ(s.At(100 + a.x, 80 + a.y), kBlue) << a.x << "," << a.y;

        // Mode 12h, through the card's planes: the same arrow at (200, 80).
        p.Key();
        text = p.OutputUntil("M33 STEP E");
        ASSERT_NE(text.find("M33 STEP E"), std::string::npos) << text;
        s = p.ShotWhen([](const Picture& q) { return q.width == 640 && q.At(201, 81) == kWhite; });
        ASSERT_EQ(s.width, 640);
        for (const auto& a : arrow) EXPECT_EQ(s.At(200 + a.x, 80 + a.y), a.colour) << a.x << "," << a.y;

        // CGA mode 4, two mask bits a pixel over colour 1: the first rows
        // give colours 0 (screen bits 00), 1 (kept), 2 (cursor bits 10 where
        // the screen bits are 00) and 3, the hot spot at (101, 81).
        p.Key();
        text = p.OutputUntil("M33 STEP C");
        ASSERT_NE(text.find("M33 STEP C"), std::string::npos) << text;
        // A screen the mode set has just cleared is black too: wait for the
        // guest's fill under the pointer as well.
        s = p.ShotWhen(
            [](const Picture& q) { return q.width == 320 && q.At(0, 0) != kBlack && q.At(101, 81) == kBlack; });
        ASSERT_EQ(s.width, 320);
        const uint32_t one = s.At(0, 0), two = s.At(102, 83), three = s.At(102, 84);
        EXPECT_EQ(s.At(101, 81), kBlack);
        EXPECT_EQ(s.At(102, 81), one);
        EXPECT_EQ(s.At(101, 83), one);
        EXPECT_EQ(s.At(100, 81), one);
        for (uint32_t c : {one, two, three}) EXPECT_NE(c, kBlack) << std::hex << c;
        EXPECT_NE(one, two);
        EXPECT_NE(two, three);
        EXPECT_NE(one, three);
        // CGA mode 6, one bit a pixel over the foreground colour: the
        // arrow's black outline at (203, 81), three bits into its first byte.
        p.Key();
        text = p.OutputUntil("M33 STEP S");
        ASSERT_NE(text.find("M33 STEP S"), std::string::npos) << text;
        s = p.ShotWhen(
            [](const Picture& q) { return q.width == 640 && q.At(0, 0) != kBlack && q.At(203, 81) == kBlack; });
        ASSERT_EQ(s.width, 640);
        const uint32_t white = s.At(0, 0);
        EXPECT_NE(white, kBlack);
        for (const auto& a : arrow)
            EXPECT_EQ(s.At(203 + a.x, 81 + a.y), a.colour == kBlack ? kBlack : white) << a.x << "," << a.y;
        p.Key();
        text = p.OutputUntil("M33 DONE");
        EXPECT_NE(text.find("M33 DONE"), std::string::npos) << text;
    }
}

// The driver and the program on the FreeDOS boot floppy (made with mtools)
// under QEMU: its monitor moves the mouse and presses the keys, and the
// program's lines come through the 0xE9 console.
TEST_F(MouseDriverTest, QemuGivesTheSameAnswers) {
    ASSERT_EQ(std::system("command -v qemu-system-i386 >/dev/null 2>&1"), 0)
        << "qemu-system-i386 is missing (tools/setup_deps.sh)";
    const std::string fixture = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
    ASSERT_TRUE(std::filesystem::exists(fixture)) << fixture;
    qemu_checker::TempDir qdir;
    ASSERT_FALSE(qdir.path.empty());
    const std::string floppy = qdir.path + "/a.img";
    std::filesystem::copy_file(fixture, floppy);
    const EmbeddedFile* driver = FindEmbeddedFile("KRVMOUSE.COM");
    const EmbeddedFile* program = FindEmbeddedFile("M33TEST.COM");
    ASSERT_TRUE(driver && program);
    ASSERT_TRUE(qemu_checker::WriteBytes(qdir.path + "/KRVMOUSE.COM",
                                         std::vector<uint8_t>(driver->data, driver->data + driver->size)));
    ASSERT_TRUE(qemu_checker::WriteBytes(qdir.path + "/M33TEST.COM",
                                         std::vector<uint8_t>(program->data, program->data + program->size)));
    const std::string autoexec = "@ECHO OFF\r\nKRVMOUSE\r\nM33TEST E9\r\n";
    ASSERT_TRUE(
        qemu_checker::WriteBytes(qdir.path + "/AUTOEXEC.BAT", std::vector<uint8_t>(autoexec.begin(), autoexec.end())));
    for (const char* name : {"KRVMOUSE.COM", "M33TEST.COM", "AUTOEXEC.BAT"}) {
        const std::string command = "MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + floppy + "' '" + qdir.path + "/" + name +
                                    "' ::/" + name + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    qemu_checker::Qemu q(qdir.path);
    ASSERT_TRUE(q.Start(floppy));
    auto console_until = [&](const std::string& wanted) {
        qemu_checker::PollFor(
            [&] {
                const std::string c = q.Console();
                return c.find(wanted) != std::string::npos || c.find("M33 FAIL") != std::string::npos;
            },
            120);
        return q.Console();
    };
    for (const Step& step : Steps("VERSION AX=0024 BX=0705 CX=0400 DX=0000")) {
        SCOPED_TRACE(step.name);
        const std::string wanted = std::string("M33 STEP ") + (step.name == '5' ? 'T' : char(step.name + 1));
        for (const Action& a : step.actions) {
            if (std::string(a.kind) == "move") {
                q.Ask("mouse_move " + std::to_string(a.dx) + " " + std::to_string(a.dy));
            } else {
                q.Ask(std::string("mouse_button ") + (std::string(a.button) == "left" ? "1" : "2"));
                q.Ask("mouse_button 0");
            }
        }
        if (step.name != '0') q.Ask("sendkey spc");
        const std::string text = console_until(wanted);
        ASSERT_NE(text.find(wanted), std::string::npos) << text;
        const std::string from = step.name == '0' ? std::string() : std::string("M33 STEP ") + step.name;
        EXPECT_EQ(LinesAfter(step.name == '0' ? "\n" + text : text, from), step.lines) << text;
    }
    for (const char* next : {"M33 STEP V", "M33 STEP H", "M33 STEP E", "M33 STEP C", "M33 STEP S", "M33 DONE"}) {
        q.Ask("sendkey spc");
        const std::string text = console_until(next);
        ASSERT_NE(text.find(next), std::string::npos) << text;
        if (std::string(next) != "M33 STEP V") continue;
        // QEMU's card shows mode 13h at whole multiples of 320 x 200; the
        // program's line on the screen is far from the arrow.
        qemu_checker::Picture shot;
        ASSERT_TRUE(q.Screendump(qdir.path + "/v.ppm", &shot));
        ASSERT_TRUE(shot.width % 320 == 0 && shot.height % 200 == 0) << shot.width << "x" << shot.height;
        const uint32_t sx = shot.width / 320, sy = shot.height / 200;
        for (const auto& a : kArrow) {
            const size_t at = ((80 + a.y) * sy * shot.width + (100 + a.x) * sx) * 3;
            const uint32_t rgb = uint32_t(shot.rgb[at]) << 16 | uint32_t(shot.rgb[at + 1]) << 8 | shot.rgb[at + 2];
            EXPECT_TRUE(SameColour(rgb, a.colour)) << a.x << "," << a.y << ": " << std::hex << rgb;
        }
    }
}

}  // namespace
