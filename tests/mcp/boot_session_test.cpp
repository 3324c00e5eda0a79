// A whole agent session over the tools: our boot-sector floppy is loaded,
// frames are stepped until its banner shows, keys are typed, memory,
// registers and the BIOS log are read, and a state is saved and loaded.

#include <cstring>

#include "cpu/cpu.h"
#include "base/embedded_files.h"
#include "tools_fixture.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

// Takes one guest from power-off through boot, typing, save and restore, each stage relying on the
// state the one before left. The fixture starts unpowered, so loading the floppy has to bring up
// the machine. Requests that need the guest to run are queued and then driven until their answer
// comes, while plain reads go through Call. The helpers wait for screen text and decode the
// screenshot.
class BootSessionTest : public ToolsTest {
protected:
    BootSessionTest() { power_on_ = false; }

    // Steps frames until the text screen holds `text`; false after `max` calls.
    bool StepUntilScreenHas(const std::string& text, int max) {
        // Ten frames a pass, so a max of 10 gives the guest up to 100 frames.
        for (int i = 0; i < max; ++i) {
            Queue("debug_step_frame", {{"frames", 10}});
            json step = RunUntilAnswer(40);
            // A failed step is reported here with the tool's own answer, so it isn't mistaken for
            // text that never appeared.
            if (!step.value("success", false)) {
                ADD_FAILURE() << step;
                return false;
            }
            if (Call("get_text_screen").dump().find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::string Screen() { return Call("get_text_screen").dump(); }
};

// Collects six bits per digit and emits a byte once eight are there. For "TW", 19 and 22 make 12
// bits; the top eight are 77, 'M', and four wait for the next digit.
std::string DecodeBase64(const std::string& text) {
    static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        size_t v = kDigits.find(c);
        if (v == std::string::npos) continue;  // padding
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // Bits already emitted are never cleared: the mask drops them here, and later shifts
            // push them out of the top.
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Each byte goes through uint8_t first, since a signed char of 80h or more would spread its sign
// over the higher bytes. The caller must make sure four bytes exist from `at`.
uint32_t BigEndian32(const std::string& s, size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

TEST_F(BootSessionTest, BootTypeInspectSaveAndRestore) {
    const EmbeddedFile* sector = FindEmbeddedFile("BOOTTEST.BIN");
    ASSERT_NE(sector, nullptr);
    const std::string floppy = Path("boottest.img");
    {
        // 80 tracks x 2 sides x 18 sectors x 512 bytes, a 1.44 MB floppy, zero apart from the boot
        // sector.
        std::string image(1474560, '\0');
        std::memcpy(image.data(), sector->data, sector->size);
        std::ofstream(floppy, std::ios::binary) << image;
    }
    Queue("load_media", {{"file_path", floppy}});
    mcp_update();
    mcp_update();
    json loaded = TakeAnswer();
    ASSERT_EQ(loaded.value("success", false), true) << loaded;

    // The sector loads its known register values, prints the prompt and then
    // waits for keys inside the BIOS, which uses the registers for itself; an
    // execute breakpoint on its key loop (xor ah,ah; int 16h) shows them as the
    // program left them.
    const std::string code(reinterpret_cast<const char*>(sector->data), sector->size);
    // xor ah,ah has two valid encodings, 30 E4 and 32 E4, so either is accepted.
    size_t key_loop = code.find("\x30\xE4\xCD\x16");
    if (key_loop == std::string::npos) key_loop = code.find("\x32\xE4\xCD\x16");
    ASSERT_NE(key_loop, std::string::npos);
    ASSERT_NE(emu_core, nullptr);
    ASSERT_NE(CoreDevices(emu_core).cpu, nullptr);
    Breakpoint at_key_loop;
    at_key_loop.enabled = 1;
    // The BIOS loads a boot sector at 7C00h, so an offset of 40h in the file would break at 7C40h.
    at_key_loop.start = at_key_loop.end = 0x7C00u + static_cast<uint32_t>(key_loop);
    at_key_loop.access = 1;
    CoreDevices(emu_core).cpu->debug_state.breakpoints.push_back(at_key_loop);
    bool hit = false;
    for (int i = 0; i < 60 && !hit; ++i) {
        Queue("debug_step_frame", {{"frames", 10}});
        json step = RunUntilAnswer(40);
        ASSERT_EQ(step.value("success", false), true) << step;
        hit = step.value("breakpoint_hit", false);
    }
    ASSERT_TRUE(hit) << Screen();
    EXPECT_NE(Screen().find("KORVANE BOOT TEST"), std::string::npos) << Screen();
    EXPECT_NE(Screen().find("READY>"), std::string::npos) << Screen();

    json regs = Call("get_i386_status");
    EXPECT_EQ(regs["eax"], "1234ABCD");
    EXPECT_EQ(regs["ebx"], "CAFEF00D");
    // Cleared before continuing, or the key loop would stop the machine again on its next pass.
    CoreDevices(emu_core).cpu->debug_state.breakpoints.clear();
    ASSERT_EQ(Call("debug_continue").value("success", false), true);
    EXPECT_EQ(Call("read_memory", {{"area", 1}, {"offset", "600"}, {"size", 8}})["data"],
              "4B 52 56 54 45 53 54 21");  // "KRVTEST!"
    EXPECT_NE(Call("get_bios_log")["text"].get<std::string>().find("SeaBIOS"), std::string::npos);

    Queue("keyboard_type", {{"text", "abc"}});
    json typed = RunUntilAnswer(100);
    ASSERT_EQ(typed.value("success", false), true) << typed;
    // The typing answer alone does not prove the guest has echoed the keys, so more frames are
    // stepped until they show.
    ASSERT_TRUE(StepUntilScreenHas("abc", 10)) << Screen();

    const std::string state = Path("session.state");
    ASSERT_EQ(Call("save_state", {{"file_path", state}}).value("success", false), true);
    // Screen and memory are taken right after the save, with no stepping asked for in between, to
    // stand for the saved moment.
    std::string screen = Screen();
    json memory = Call("read_memory", {{"area", 1}, {"offset", "600"}, {"size", 64}});
    // Types more after the save, so that a load that restored nothing would show in the screen
    // comparison.
    Queue("keyboard_type", {{"text", "zz"}});
    RunUntilAnswer(100);
    json restored = Call("load_state", {{"file_path", state}});
    ASSERT_EQ(restored.value("success", false), true) << restored;
    EXPECT_EQ(restored["frame_restored"], true);
    EXPECT_EQ(Screen(), screen);
    EXPECT_EQ(Call("read_memory", {{"area", 1}, {"offset", "600"}, {"size", 64}}), memory);

    const std::string again = Path("again.state");
    ASSERT_EQ(Call("save_state", {{"file_path", again}}).value("success", false), true);
    std::string a = ReadFile(state), b = ReadFile(again);
    ASSERT_EQ(a.size(), b.size());
    // Saving again right after the load must give the same bytes, apart from the last 200, which
    // are not compared.
    EXPECT_EQ(a.compare(0, a.size() - 200, b, 0, b.size() - 200), 0);

    // The screenshot is a PNG whose header gives the size the tool reports.
    json shot = Call("get_screenshot");
    ASSERT_TRUE(shot.contains("data")) << shot.dump().substr(0, 300);
    std::string png = DecodeBase64(shot["data"].get<std::string>());
    // The signature (8 bytes), chunk length (4), type (4), width (4) and height (4) make 24, which
    // covers every read below.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(BigEndian32(png, 16), shot["width"].get<uint32_t>());
    EXPECT_EQ(BigEndian32(png, 20), shot["height"].get<uint32_t>());
}

}  // namespace
