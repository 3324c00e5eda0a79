// The video tools: the 6845 of a CGA through the CRTC and text tools, the
// output, register and palette dumps per card, and get_frame_buffer's checks
// and pictures against the frame the card scans out.

#include <cstring>
#include <vector>

#include "common/stb_image_static.h"

#include "common/base64.h"
#include "common/cirrus_modes.h"
#include "common/video_modes.h"
#include "front/emu_vram.h"
#include "machine/machine_model.h"
#include "bus/memory_bus.h"
#include "tools_fixture.h"
#include "video/voodoo.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

json Error(const std::string& text) { return json::object({{"error", text}}); }

// Shared base of the video tests. A test powers on with a card number, programs that card through
// port writes as a guest would, and then asks the tools what they see. Card() is the way round the
// guest, for filling video memory directly or for reading what the tools should report.
class VideoToolsTest : public ToolsTest {
protected:
    // The setting has to be stored before emu_power_on, which brings the machine up with the
    // chosen card. A test may call this again to change cards. The assertions leave only this
    // helper when they fail, so the calling test runs on.
    void PowerOnWith(int video) {
        emu_core->machine_settings[kSetVideo] = video;
        ASSERT_TRUE(emu_power_on());
        ASSERT_NE(CoreDevices(emu_core).video, nullptr);
    }
    // All writes are 8 bits wide, so an index and its data always go out as two separate writes,
    // index first.
    void Out(uint16_t port, uint8_t value) { emu_core->WritePort(port, value, 8); }
    // Looked up at each call and dereferenced unchecked, so it follows a later PowerOnWith but
    // needs a machine that is on and has a card.
    VideoCard& Card() { return *CoreDevices(emu_core).video; }

    // The CGA's 80 x 25 text mode as its BIOS would program it.
    void CgaText80() {
        // Three of these values come back in the tests: register 1 (0x50) is the 80 columns,
        // register 6 (0x19) the 25 rows, and register 9 (0x07) is the last line of a character
        // row, hence the 8 in row_lines.
        static const uint8_t kRegs[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C,
                                          0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00};
        for (uint8_t i = 0; i < 16; ++i) {
            Out(0x3D4, i);
            Out(0x3D5, kRegs[i]);
        }
        Out(0x3D8, 0x29);
        Out(0x3D9, 0x30);
        // The timing is taken at the next frame start.
        emu_update();
        emu_update();
    }
    // Mode 13h through the ports, a DAC of distinct colours and a picture.
    void Vga13h() {
        const ModeRegisters& m = kMode13;
        // Sequencer register 0 gets 1 first, which holds the sequencer in synchronous reset while
        // the misc register, with its clock select, and sequencer registers 1-4 change. The mode's
        // own value for register 0 is written only after them and lets it run again.
        Out(0x3C4, 0);
        Out(0x3C5, 1);
        Out(0x3C2, m.misc);
        for (uint8_t i = 1; i < 5; ++i) {
            Out(0x3C4, i);
            Out(0x3C5, m.seq[i]);
        }
        Out(0x3C4, 0);
        Out(0x3C5, m.seq[0]);
        for (uint8_t i = 0; i < 25; ++i) {
            Out(0x3D4, i);
            // Bit 7 of CRTC register 0x11 write-protects registers 0-7 on a VGA. It is masked off
            // so that those registers stay open to later writes.
            Out(0x3D5, i == 0x11 ? (m.crtc[i] & 0x7F) : m.crtc[i]);
        }
        for (uint8_t i = 0; i < 9; ++i) {
            Out(0x3CE, i);
            Out(0x3CF, m.gfx[i]);
        }
        // Reading 0x3DA resets the attribute controller's flip-flop, so the next write to 0x3C0 is
        // taken as an index. Without it the index and data pairs below could be taken the wrong
        // way round.
        Card().ReadPort(0x3DA, emu_core->SchedulerView()->now);
        for (uint8_t i = 0; i < 21; ++i) {
            Out(0x3C0, i);
            Out(0x3C0, m.attr[i]);
        }
        // The indexes 0-20 above went out with bit 5 clear, which cuts the attribute palette off
        // from the display. Writing 0x20 sets the bit and brings the picture back.
        Out(0x3C0, 0x20);
        // The DAC write index is set once. The card moves to the next entry after every third
        // component, so the 768 writes below fill entries 0 to 255 in order. Components are 6 bits
        // wide, hence the masks.
        Out(0x3C8, 0);
        for (int i = 0; i < 256; ++i) {
            Out(0x3C9, static_cast<uint8_t>(i & 63));
            Out(0x3C9, static_cast<uint8_t>((i * 5) & 63));
            Out(0x3C9, static_cast<uint8_t>((255 - i) & 63));
        }
        // The n >> 8 term shifts the pattern as it goes down the picture. With n * 7 alone, rows
        // of 320 would repeat every fourth row (320 * 7 is 192 modulo 256), and a decoder starting
        // at the wrong row could still match.
        for (uint32_t n = 0; n < 0x10000; ++n) Card().vram[n] = static_cast<uint8_t>(n * 7 + (n >> 8));
    }
    // Runs the card alone (the processor stands) through two frames into `fb`.
    void ScanOut(std::vector<uint32_t>& fb) {
        VideoCard& v = Card();
        // The callers assert frames of 320 x 200 and 640 x 480 and index the buffer by that width,
        // so the frame has to come out at the mode's own size.
        v.native_resolution = 1;
        // The same buffer is handed over on every pass, so what the caller compares is the output
        // of the last one.
        for (int f = 0; f < 3; ++f) {
            v.BeginFrame(fb.data(), true);
            // The guard ends the loop after 10,000 events. A card that never finishes a frame then
            // fails the frame_ready assertion below instead of hanging the test run.
            for (int guard = 0; !v.frame_ready && guard < 10000; ++guard) {
                // The largest 64-bit time means that no event is pending. There would be nothing
                // to advance to, so the helper stops here.
                ASSERT_NE(v.next_event_time, ~0ull);
                // Time jumps straight from one card event to the next. No instruction runs in
                // between, so video memory and registers cannot change under the comparison.
                v.CatchUp(v.next_event_time);
            }
            ASSERT_TRUE(v.frame_ready);
        }
    }
    // The PNG of an image answer as RGBA bytes.
    std::vector<uint8_t> Pixels(const json& answer, int* w, int* h) {
        std::vector<uint8_t> png = DecodeBase64Bytes(answer["data"].get<std::string>());
        int n = 0;
        // The last argument forces four channels whatever the PNG stores, so callers can always
        // step 4 bytes a pixel.
        unsigned char* p = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), w, h, &n, 4);
        std::vector<uint8_t> out;
        // A PNG that cannot be decoded leaves the vector empty. Callers therefore start width and
        // height at 0 and assert both before they index the result.
        if (p) out.assign(p, p + static_cast<size_t>(*w) * *h * 4);
        stbi_image_free(p);
        return out;
    }
};

TEST_F(VideoToolsTest, CgaCrtcAndTextScreenWorkOnThe6845) {
    PowerOnWith(0);
    CgaText80();
    const char* text = "A:\\>";
    for (int i = 0; text[i]; ++i) {
        // A text cell is two bytes, character then attribute, so a row of 80 cells takes 160 bytes
        // and row 1 starts at 160. The backslash, i = 2, lands at 164.
        Card().vram[160 + 2 * i] = static_cast<uint8_t>(text[i]);
        Card().vram[160 + 2 * i + 1] = 0x07;
    }
    // The cursor address counts cells, not bytes: 1 * 80 + 4 = 84. It is split over register 14
    // (high byte) and register 15 (low byte).
    Out(0x3D4, 14);
    Out(0x3D5, 0x00);
    Out(0x3D4, 15);
    Out(0x3D5, 84);  // row 1, column 4
    json screen = Call("get_text_screen", {{"attributes", true}});
    ASSERT_FALSE(screen.contains("error")) << screen;
    EXPECT_EQ(screen["columns"], 80);
    EXPECT_EQ(screen["rows"], 25);
    EXPECT_EQ(screen["lines"][1], "A:\\>");
    EXPECT_EQ(screen["cursor"], json({{"column", 4}, {"row", 1}, {"disabled", false}}));
    // Attributes are two hex digits a cell, so 8 characters cover just the four cells written
    // above.
    EXPECT_EQ(screen["attributes"][1].get<std::string>().substr(0, 8), "07070707");

    json regs = Call("get_crtc_registers");
    EXPECT_EQ(regs["chip"], "6845");
    ASSERT_EQ(regs["registers"].size(), 18u);
    // Values are reported as hex strings: "50" is the 80 displayed columns.
    EXPECT_EQ(regs["registers"][1], json({{"index", "01"}, {"name", "H DISPLAYED"}, {"value", "50"}}));
    EXPECT_EQ(regs["registers"][17]["name"], "PEN LO");

    // The index is parked on 9, a register that none of the cases below touches, so the later
    // check can tell whether write_crtc_register restored it.
    Out(0x3D4, 9);
    // The cases pin the edges. 18 is the first number past the last register. 0xFF is stored as 3F
    // because the high half of the cursor address has only 6 bits. " $12 " shows that blanks
    // around the value and a $ prefix are accepted, and that the number is read as hex.
    struct Case {
        int reg;
        const char* value;
        json answer;
    } cases[] = {
        {20, "01", Error("Register must be 0-17")},
        {18, "01", Error("Register must be 0-17")},
        {14, "0xFF", json({{"success", true}, {"register", "0E"}, {"name", "CURSOR HI"}, {"value", "3F"}})},
        {12, " $12 ", json({{"success", true}, {"register", "0C"}, {"name", "START HI"}, {"value", "12"}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call("write_crtc_register", {{"register", c.reg}, {"value", c.value}}), c.answer) << c.reg;
    }
    EXPECT_EQ(Call("get_crtc_registers")["index"], "09") << "the index is put back";
    json status = Call("get_crtc_status");
    EXPECT_EQ(status["mode"], "text_80");
    // The field is absent on this card, not merely false.
    EXPECT_FALSE(status.contains("vertical_interrupt"));
    // Register 9 holds 7, the last line of a character row, which makes 8 lines.
    EXPECT_EQ(status["scanout"]["row_lines"], 8);

    // Graphics is not a text screen.
    Out(0x3D8, 0x0A);
    // Bit 1 of the mode port selects graphics. It is set in 0x0A and was clear in the 0x29 that
    // CgaText80 wrote.
    EXPECT_EQ(Call("get_text_screen"), Error("The CGA is not in a text mode"));
}

TEST_F(VideoToolsTest, OutputRegistersAndPalettesPerCard) {
    // The key lists are complete and exact, so a group that appears on the wrong card fails just
    // as a missing one does.
    struct Case {
        int video;
        std::vector<std::string> output_keys;
        std::vector<std::string> register_keys;
    } cases[] = {
        {0, {"card", "cga", "misc"}, {"card", "color", "crtc6845", "mode"}},
        {1,
         {"attribute", "card", "dac", "ega", "memory", "misc", "pipeline"},
         {"attribute", "card", "crtc", "ega", "feature", "graphics", "misc", "sequencer"}},
        {2,
         {"attribute", "card", "dac", "memory", "misc", "pipeline"},
         {"attribute", "card", "crtc", "feature", "graphics", "misc", "sequencer"}},
    };
    // The JSON object keeps its keys sorted by name, so the expected lists have to be
    // alphabetical, whatever order the tool adds its groups in.
    auto keys = [](const json& j) {
        std::vector<std::string> out;
        for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("video " + std::to_string(c.video));
        PowerOnWith(c.video);
        json out = Call("get_video_output_status");
        EXPECT_EQ(keys(out), c.output_keys) << out;
        EXPECT_EQ(keys(Call("get_vga_registers")), c.register_keys);
    }
    // CGA details.
    PowerOnWith(0);
    // 0x1A has bit 4 set, the high resolution flag. In the 0x3F written next, bit 5 selects
    // palette 1 and the low four bits give colour index 15.
    Out(0x3D8, 0x1A);
    Out(0x3D9, 0x3F);
    json cga = Call("get_video_output_status")["cga"];
    EXPECT_EQ(cga["mode"], "1A");
    EXPECT_EQ(cga["high_resolution"], true);
    EXPECT_EQ(cga["palette"], 1);
    EXPECT_EQ(cga["color_index"], 15);
    EXPECT_EQ(cga["output_setting"], "auto");
    // The front's CGAOutput setting reaches the card with the next frame.
    config_video.CGAOutput = 2;
    emu_update();
    emu_update();
    EXPECT_EQ(Call("get_video_output_status")["cga"]["output_setting"], "composite");
    // The setting is global and outlives this machine, so it is put back for the tests that
    // follow.
    config_video.CGAOutput = 0;
    EXPECT_EQ(Call("get_video_output_status")["card"], json({{"id", "cga"}, {"name", "IBM CGA"}, {"vram_kb", 16}}));
    EXPECT_EQ(Call("get_vga_registers")["crtc6845"]["registers"].size(), 18u);

    // Palettes: the keys by card and argument.
    struct PaletteCase {
        // On the CGA the argument changes nothing. On the EGA "dac" brings the monitor colours
        // instead, and on the VGA the DAC comes together with the pel mask.
        int video;
        const char* palette;
        std::vector<std::string> keys;
    } palettes[] = {
        {0, "all", {"cga", "color"}},
        {0, "attribute", {"cga", "color"}},
        {0, "dac", {"cga", "color"}},
        {1, "all", {"attribute", "monitor", "monitor_lines"}},
        {1, "attribute", {"attribute"}},
        {1, "dac", {"monitor", "monitor_lines"}},
        {2, "all", {"attribute", "dac", "pel_mask"}},
        {2, "attribute", {"attribute"}},
        {2, "dac", {"dac", "pel_mask"}},
    };
    for (const PaletteCase& c : palettes) {
        SCOPED_TRACE(std::to_string(c.video) + " " + c.palette);
        PowerOnWith(c.video);
        json p = Call("get_palettes", {{"palette", c.palette}});
        EXPECT_EQ(keys(p), c.keys) << p.dump().substr(0, 200);
        if (c.video == 0) {
            EXPECT_EQ(p["cga"][14], json({{"index", 14}, {"rgb", "#FFFF55"}}));
        }
        if (c.video == 2 && p.contains("dac")) {
            ASSERT_EQ(p["dac"].size(), 256u);
            // The DAC colour ignores the pel mask.
            const json before = p["dac"];
            // A mask of 0x0F folds the 256 entries onto the first 16. A dump that applied it would
            // show entry 0x12 with the colour of entry 0x02, and the comparison with the earlier
            // dump would fail.
            Out(0x3C6, 0x0F);
            EXPECT_EQ(Call("get_palettes", {{"palette", c.palette}})["dac"], before);
            EXPECT_EQ(Call("get_palettes", {{"palette", c.palette}})["pel_mask"], "0F");
        }
    }
    // Here the tool function is called directly with a context that carries just the core. The
    // palette name is matched by case, so "All" is refused.
    McpToolContext context;
    context.core = emu_core;
    json r;
    EXPECT_EQ(context.GetPalettes(r, "All"), Error("palette must be all, attribute or dac"));
}

// The CGA monitor in force: the open game's [machine] cga_output while its
// settings are active, else the global setting; outside 0-2 is auto.
TEST_F(VideoToolsTest, GameCgaOutputOverridesTheSetting) {
    // In the game value, -1 and 7 differ. With -1 the game has no say and the setting 1 holds,
    // while 7 still overrides the setting and then counts as auto, giving 0. An inactive game
    // value is ignored even when it is valid, as in the first case.
    struct Case {
        bool active;
        int32_t game, setting, expected;
    } cases[] = {{false, 2, 1, 1}, {true, 2, 1, 2}, {true, -1, 1, 1}, {true, 7, 1, 0}, {false, -1, 9, 0}};
    for (const Case& c : cases) {
        emu_game_settings_active = c.active;
        emu_module().game_cga_output = c.game;
        config_video.CGAOutput = c.setting;
        EXPECT_EQ(emu_cga_output(), c.expected) << c.active << " " << c.game << " " << c.setting;
    }
    // It reaches the card with the next frame.
    PowerOnWith(0);
    // Set after power-on, so the check below shows that a running card takes up the change, and
    // that the game's 2 wins over the global 1.
    emu_game_settings_active = true;
    emu_module().game_cga_output = 2;
    config_video.CGAOutput = 1;
    emu_update();
    EXPECT_EQ(Call("get_video_output_status")["cga"]["output_setting"], "composite");
    // All three values are globals, so they return to their defaults for later tests.
    emu_game_settings_active = false;
    emu_module().game_cga_output = -1;
    config_video.CGAOutput = 0;
}

TEST_F(VideoToolsTest, FrameBufferChecksRunInOrder) {
    McpToolContext context;
    context.core = emu_core;
    auto run = [&](const char* buffer, int64_t pitch, int64_t format, int64_t start) {
        json r;
        // The outcome is cleared before every call. Otherwise the image flag of an earlier success
        // would still be set when a later case is judged.
        context.outcome = McpOutcome();
        return context.GetFrameBuffer(r, buffer, pitch, format, start);
    };
    // Many rows break several rules at once, and the expected error shows which check comes first:
    // buffer, pitch, format, start. With pitch 8193, format 12 and start 0x300000, only the pitch
    // is reported. A start of -1 passes as "not given" while -2 is refused, and 0x1FFFFF is the
    // last offset accepted, even on a card with less memory.
    struct Case {
        const char* buffer;
        int64_t pitch, format, start;
        json error;  // null: an image
    } cases[] = {
        {"planes", 0, 0, -1, Error("buffer must be plane0, plane1, plane2, plane3, planar, 256, text or linear")},
        {"planar", 600, 12, 0x300000, Error("pitch must be 0-512")},
        {"linear", 8193, 12, 0x300000, Error("pitch must be 0-8192")},
        {"linear", 600, 12, 0x300000, Error("format must be 8, 15, 16 or 24")},
        {"text", 0, 12, -1, Error("format must be 8, 15, 16 or 24")},
        {"linear", 600, 16, 0x200000, Error("start must be a byte offset inside the video memory")},
        {"linear", 600, 16, -2, Error("start must be a byte offset inside the video memory")},
        {"planar", 0, 24, 0x1000, json()},  // format and start do not matter here
        {"linear", 600, 8, 0, json()},
        {"256", 512, 0, -1, json()},
        // Clamped to the end of the 256 KB: no rows left to show.
        {"linear", 0, 0, 0x1FFFFF, Error("Failed to decode video memory")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.buffer) + " " + std::to_string(c.pitch));
        json a = run(c.buffer, c.pitch, c.format, c.start);
        if (c.error.is_null()) {
            EXPECT_EQ(context.outcome.image, true) << a;
        } else {
            EXPECT_EQ(a, c.error);
        }
    }
    // Through the server as well.
    EXPECT_EQ(Call("get_frame_buffer", {{"buffer", "planar"}, {"pitch", 600}}), Error("pitch must be 0-512"));
    // The limit depends on the buffer: 600 is too wide for planar but fine for linear, which
    // allows up to 8192.
    Call("get_frame_buffer", {{"buffer", "linear"}, {"pitch", 600}});
    EXPECT_EQ(last_is_image_, true);
    // A powered-off machine answers that first, whatever the arguments.
    emu_power_off();
    // Every argument here is invalid, yet the power state is the answer, so that check has to stay
    // ahead of the argument checks.
    EXPECT_EQ(run("nothing", 9999, 3, -7), Error("Emulator is powered off"));
}

TEST_F(VideoToolsTest, FrameBufferPicturesEqualTheScannedFrame) {
    PowerOnWith(2);
    Vga13h();
    std::vector<uint32_t> fb(1280 * 1024);
    ScanOut(fb);
    ASSERT_EQ(Card().frame_width, 320u);
    ASSERT_EQ(Card().frame_height, 200u);
    // Heights are the whole rows that fit at 320 bytes a row: 65536 / 320 gives 204 for the 64 KB
    // view, and 262144 / 320 gives 819 for the full 256 KB.
    struct Case {
        const char* buffer;
        int width, height;
    } cases[] = {{"256", 320, 204}, {"linear", 320, 819}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer);
        json a = Call("get_frame_buffer", {{"buffer", c.buffer}});
        ASSERT_EQ(last_is_image_, true) << a;
        int w = 0, h = 0;
        std::vector<uint8_t> px = Pixels(a, &w, &h);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        EXPECT_EQ(a["width"], c.width);
        // Only the 200 rows the card scans out can be compared. The picture goes on below them
        // with the rest of video memory.
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
                // The PNG bytes are R, G, B, A while the frame holds 0xAARRGGBB words, so the
                // pixel is rebuilt in the frame's order before comparing.
                const uint32_t got = 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
                ASSERT_EQ(p[3], 0xFF);
                ASSERT_EQ(got, fb[static_cast<size_t>(y) * 320 + x]) << x << "," << y;
            }
        }
    }
}

// A GD5446 in 640 x 480 x 8: the "linear" picture equals the scanned frame,
// and the Cirrus fields follow the banks, the aperture and the BitBLT engine.
TEST_F(VideoToolsTest, CirrusLinearPictureBanksApertureAndBitBlt) {
    // The model is set before PowerOnWith for the same reason as the card: the machine is brought
    // up from the settings as they stand at that moment.
    emu_core->machine_settings[kSetModel] = 7;
    PowerOnWith(5);
    VideoCard& v = Card();
    // Reads go straight to the card and need the current time passed in, while writes take the
    // core's normal port path.
    auto in = [&](uint16_t port) { return v.ReadPort(port, emu_core->SchedulerView()->now); };
    SetCirrusMode([&](uint16_t p, uint8_t b) { Out(p, b); }, in, kCirrus640x480, 0x00, 640);
    Out(0x3C8, 0);
    for (int i = 0; i < 256; ++i) {
        Out(0x3C9, static_cast<uint8_t>(i & 63));
        Out(0x3C9, static_cast<uint8_t>((i * 3) & 63));
        Out(0x3C9, static_cast<uint8_t>((i >> 2) & 63));
    }
    // The row term keeps rows apart. 640 * 13 is 128 modulo 256, so without it every second row
    // would be identical and a picture off by two rows would still match. With it, row 1 starts at
    // 135.
    for (uint32_t n = 0; n < 640 * 480; ++n) v.vram[n] = static_cast<uint8_t>(n * 13 + (n / 640) * 7);
    std::vector<uint32_t> fb(1280 * 1024);
    ScanOut(fb);
    ASSERT_EQ(v.frame_width, 640u);
    ASSERT_EQ(v.frame_height, 480u);
    json a = Call("get_frame_buffer", {{"buffer", "linear"}});
    ASSERT_EQ(last_is_image_, true) << a;
    int w = 0, h = 0;
    std::vector<uint8_t> px = Pixels(a, &w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 1024);  // 2 MB at 640 bytes a row, cut to the image's height
    // Differences are counted, not asserted one by one, so a broken decoder gives one failure with
    // a total instead of up to 307,200 messages.
    size_t differ = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            const uint32_t got = 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
            differ += got != fb[static_cast<size_t>(y) * 640 + x];
        }
    }
    EXPECT_EQ(differ, 0u);

    auto out = [&] { return Call("get_video_output_status")["cirrus"]; };
    auto gfx = [&](uint8_t i, uint8_t b) {
        Out(0x3CE, i);
        Out(0x3CF, b);
    };
    // Banks: bank 1 shows bank 0 until dual paging is on (16 KB granularity).
    gfx(0x0B, 0x20);
    // With 16 KB steps, bank value 4 is 4 * 0x4000 = 0x10000, and the 7 written next is 0x1C000.
    // The second shows up only once bit 0 of register 0x0B turns dual paging on.
    gfx(0x09, 0x04);
    gfx(0x0A, 0x07);
    EXPECT_EQ(out()["bank_0"], "010000");
    EXPECT_EQ(out()["bank_1"], "010000");
    gfx(0x0B, 0x21);
    EXPECT_EQ(out()["dual_page"], true);
    EXPECT_EQ(out()["bank_1"], "01C000");
    // The aperture: none until PCI memory decoding is on.
    EXPECT_EQ(out()["aperture_base"], json());
    // Byte 0x13 is the top byte of the base address register at 0x10, so 0xE0 places the aperture
    // at 0xE0000000. Setting the address alone does not switch it on, so the field stays null.
    VideoCard::WritePciConfig(&v, 0, 0x13, 0xE0);
    EXPECT_EQ(out()["aperture_base"], json());
    // Bit 1 of the PCI command register enables memory decoding. It is the second of three
    // conditions, and the aperture is reported only when all three hold.
    VideoCard::WritePciConfig(&v, 0, 0x04, 0x02);
    EXPECT_EQ(out()["aperture_base"], json()) << "SR7 bits 4-7 switch it on";
    Out(0x3C4, 0x07);
    Out(0x3C5, 0x11);
    EXPECT_EQ(out()["aperture_base"], "E0000000");

    // BitBLT: a screen-to-screen copy is done at once and counted; a
    // processor-fed one waits and counts the bytes it was given.
    gfx(0x0B, 0x20);
    auto blt = [&] { return Call("get_vga_registers")["blt"]; };
    // Width and height are stored less one, so 64 bytes go in as 63. Values are split into bytes,
    // low byte first, and the pitch 0x0280 is 640. Register 0x31 has to be written last, because
    // that write starts the transfer with whatever the other registers then hold.
    auto regs = [&](uint32_t width, uint32_t height, uint32_t src, uint32_t dst, uint8_t mode) {
        gfx(0x20, static_cast<uint8_t>(width - 1));
        gfx(0x21, static_cast<uint8_t>((width - 1) >> 8));
        gfx(0x22, static_cast<uint8_t>(height - 1));
        gfx(0x23, static_cast<uint8_t>((height - 1) >> 8));
        gfx(0x24, 0x80);  // both pitches 640
        gfx(0x25, 0x02);
        gfx(0x26, 0x80);
        gfx(0x27, 0x02);
        gfx(0x28, static_cast<uint8_t>(dst));
        gfx(0x29, static_cast<uint8_t>(dst >> 8));
        gfx(0x2A, static_cast<uint8_t>(dst >> 16));
        gfx(0x2C, static_cast<uint8_t>(src));
        gfx(0x2D, static_cast<uint8_t>(src >> 8));
        gfx(0x2E, static_cast<uint8_t>(src >> 16));
        gfx(0x30, mode);
        gfx(0x32, 0x0D);
        gfx(0x31, 0x02);
    };
    regs(64, 8, 0, 0x20000, 0x00);
    json b = blt();
    EXPECT_EQ(b["state"], "idle");
    EXPECT_EQ(b["started"], 1);
    EXPECT_EQ(b["width_bytes"], 64);
    EXPECT_EQ(b["height"], 8);
    EXPECT_EQ(b["destination_pitch"], 640);
    // Eight rows of 640 bytes are 0x1400, and 0x20000 + 0x1400 = 0x21400.
    EXPECT_EQ(b["destination"], "021400") << "the address after the last row";
    EXPECT_EQ(b["bytes_needed"], 0);
    EXPECT_EQ(v.vram[0x20000 + 640 + 5], v.vram[640 + 5]);
    regs(6, 2, 0, 0x30000, 0x04);  // 6 bytes a row from the processor: 8 with padding
    b = blt();
    EXPECT_EQ(b["state"], "waiting_cpu");
    EXPECT_EQ(b["handlers"], true);
    // Each row of 6 bytes is rounded up to a multiple of 4, here 8, and two rows make 16.
    EXPECT_EQ(b["bytes_needed"], 16);
    for (uint8_t i = 0; i < 5; ++i)
        CoreDevices(emu_core).memory->Write8(0xA0000, static_cast<uint8_t>(0xA0 + i), nullptr);
    // Taken in mid-transfer: 5 of the 16 bytes have arrived. The 11 that follow complete it and
    // bring the engine back to idle.
    EXPECT_EQ(Call("get_vga_registers")["blt"]["bytes_fed"], 5);
    for (uint8_t i = 0; i < 11; ++i)
        CoreDevices(emu_core).memory->Write8(0xA0000, static_cast<uint8_t>(0xB0 + i), nullptr);
    b = blt();
    EXPECT_EQ(b["state"], "idle");
    EXPECT_EQ(b["started"], 2);
    // Rows take 8 bytes from the processor: row 1 starts with its fourth.
    EXPECT_EQ(v.vram[0x30000 + 4], 0xA4);
    EXPECT_EQ(v.vram[0x30000 + 5], 0xB0);
    // Row 0 takes A0-A4 and B0, B1 and B2 are its padding and are dropped, and row 1 starts with
    // B3. Its second byte is therefore B4.
    EXPECT_EQ(v.vram[0x30000 + 640 + 1], 0xB4);
    // A new frame publishes the finished frame's counts: one copy, one
    // processor-fed transfer, one remapping of the window to the engine.
    v.BeginFrame(fb.data(), true);
    EXPECT_EQ(blt()["last_frame"], json({{"screen", 1}, {"pattern", 0}, {"expand", 0}, {"system", 1}, {"remaps", 1}}));
}

TEST_F(VideoToolsTest, CgaDecodesItsModeWhateverTheBufferAndNeverReadsPastItsMemory) {
    PowerOnWith(0);
    CgaText80();
    json plane = Call("get_frame_buffer", {{"buffer", "plane0"}});
    ASSERT_EQ(last_is_image_, true) << plane;
    EXPECT_EQ(plane["width"], 640);
    // 16384 bytes at 160 a row give 102 whole text rows, each 8 lines high. The partial row that
    // remains is left out, which keeps the decoder inside the 16 KB.
    EXPECT_EQ(plane["height"], 102 * 8);
    // The same picture for any kind; arguments pass their checks and do nothing.
    json linear = Call("get_frame_buffer", {{"buffer", "linear"}, {"start", 0x1FFFFF}, {"pitch", 8192}});
    // The whole answers are compared, encoded picture included, so start and pitch had no effect
    // on a single pixel.
    EXPECT_EQ(linear, plane);
    EXPECT_EQ(Call("get_frame_buffer", {{"buffer", "planar"}, {"pitch", 600}}), Error("pitch must be 0-512"));
}

TEST_F(VideoToolsTest, ViewerDecodesOnceWhileTheMachineStandsStill) {
    // The viewer state belongs to a global module. A fresh one makes the decode counter start from
    // 0, which the exact counts below depend on.
    emu_vram_module().vram_viewer = VramViewerState();
    emu_update_vram_viewers();
    EXPECT_EQ(emu_vram_module().vram_viewer.decodes, 0u) << "closed";
    emu_vram_module().vram_viewer.open = true;
    emu_update_vram_viewers();
    emu_update_vram_viewers();
    EXPECT_EQ(emu_vram_module().vram_viewer.decodes, 1u) << "nothing changed";
    // A changed view has to be decoded anew even though the machine has not moved, so the counter
    // goes from 1 to 2.
    emu_vram_module().vram_viewer.view = kVramViewText;
    emu_update_vram_viewers();
    EXPECT_EQ(emu_vram_module().vram_viewer.decodes, 2u);
    emu_update();  // a running machine decodes every frame
    emu_update();
    EXPECT_EQ(emu_vram_module().vram_viewer.decodes, 4u);
    // The low five bits of CRTC register 9 hold the last line of a character row, so the height is
    // that value plus one.
    EXPECT_EQ(emu_vram_module().vram_viewer.result.unit_lines, (Card().crtc_regs[9] & 0x1F) + 1);
    emu_vram_module().vram_viewer.open = false;
    emu_update_vram_viewers();
    EXPECT_EQ(emu_vram_module().vram_viewer.last_hash, 0u);
    EXPECT_EQ(emu_vram_module().voodoo_viewer.width, 0);
}

}  // namespace

namespace {

// The decoders as functions, on cards of their own.
TEST(VramDecode, LinearStaysInsideTheCardsMemory) {
    // The fill value is a marker: a pixel that still holds it was never drawn.
    std::vector<uint32_t> image(kVramImageSide * kVramImageSide, 0x12345678);
    struct Case {
        uint32_t card;
        int32_t height;
    } cases[] = {{2, 0}, {0, 102 * 8}};  // VGA: clamped, nothing left; CGA: its own view
    for (const Case& c : cases) {
        auto card = std::make_unique<VideoCard>();
        Crtc6845 crtc;
        card->crtc6845 = &crtc;
        card->ApplyCardType(c.card);
        card->Reset();
        // 80 columns of two bytes make the 160-byte row behind the expected 102 rows.
        crtc.regs[1] = 80;
        VramView view;
        // The start passes the end of both cards' memory. The call still succeeds: the VGA view is
        // clamped to an empty picture, and the CGA ignores the start.
        ASSERT_TRUE(vram_decode_view(*card, kVramViewLinear, 0, 0, 0x1FFFFF, image.data(), &view));
        EXPECT_EQ(view.height, c.height) << c.card;
        if (c.card == 2) {
            EXPECT_EQ(view.start, 256 * 1024);
            EXPECT_EQ(image[0], 0x12345678u) << "nothing drawn";
        }
    }
    // A view number outside the known kinds is refused with false.
    EXPECT_FALSE(vram_decode_view(VideoCard(), 8, 0, 0, -1, image.data(), nullptr));
}

TEST(VramDecode, LinearEightBitIgnoresThePelMaskAndPlaneTwoShowsTheFont) {
    auto card = std::make_unique<VideoCard>();
    card->ApplyCardType(2);
    card->Reset();
    // The three components differ so that a swapped channel order shows. The mask of 0x0F would
    // turn index 0xF3 into 3, a different entry, if the decoder applied it.
    card->dac_colours[0xF3] = 0xFF102030;
    card->pixel_mask = 0x0F;
    card->vram[5] = 0xF3;
    card->crtc_regs[0x13] = 0x28;
    std::vector<uint32_t> image(kVramImageSide * kVramImageSide);
    VramView view;
    // Pitch and format are passed as 0, so the decoder takes them from the card. Offset register
    // 0x28 is 40 units of 8 bytes, hence the pitch of 320.
    vram_decode_view(*card, kVramViewLinear, 0, 0, 0, image.data(), &view);
    EXPECT_EQ(view.format, 1);
    EXPECT_EQ(view.pitch, 320);
    EXPECT_EQ(image[5], 0xFF302010u) << "RGBA byte order of dac_colours[0xF3]";
    // Plane 2 in text mode: 32 bytes per character, each bit a pixel.
    card->vram[VideoCard::VramIndex(0x41 * 32, 2)] = 0x81;
    vram_decode_view(*card, 2, 4, 0, -1, image.data(), &view);  // 4 units (32 bytes) per row
    // Character 0x41 starts at byte 2080 of the plane. At 4 bytes a row that is row 520, and rows
    // in the image are always kVramImageSide pixels apart, however narrow the picture is.
    const uint32_t* row = image.data() + (0x41 * 32 / 4) * kVramImageSide;
    // 0x81 sets only the first and last bit, so pixels 0 and 7 are white and pixel 1 is black.
    EXPECT_EQ(row[0], 0xFFFFFFFFu);
    EXPECT_EQ(row[1], 0xFF000000u);
    EXPECT_EQ(row[7], 0xFFFFFFFFu);
}

TEST_F(VideoToolsTest, VoodooStatusAndBuffers) {
    // No board: both tools say so and nothing else.
    PowerOnWith(2);
    EXPECT_EQ(Call("get_voodoo_status"), Error("The 3dfx Voodoo is off"));
    EXPECT_EQ(Call("get_voodoo_buffer"), Error("The 3dfx Voodoo is off"));

    // The model is looked up by its id, so the test does not depend on its position in the table.
    for (int m = 0; m < kMachineModelCount; ++m)
        if (std::strcmp(kMachineModels[m].id, "pentium_200") == 0) emu_core->machine_settings[kSetModel] = m;
    emu_core->machine_settings[kSetVoodoo] = 1;
    PowerOnWith(5);
    ASSERT_NE(Card().voodoo, nullptr);
    Voodoo& v = *Card().voodoo;
    // Before the guest sets the buffers up there is no image.
    EXPECT_EQ(Call("get_voodoo_buffer", {{"buffer", "back"}}), Error("The Voodoo has no buffer layout yet"));
    // The name is checked before the layout: "Front" gets the name error although there is still
    // no layout. Names are matched by case.
    EXPECT_EQ(Call("get_voodoo_buffer", {{"buffer", "Front"}}), Error("buffer must be front, back or aux"));
    json off = Call("get_voodoo_status");
    EXPECT_EQ(off["displayed"], false);
    EXPECT_EQ(off["video"]["refresh_hz"], 0.0);
    EXPECT_EQ(off["fifo"]["busy_clocks"], 0);
    EXPECT_EQ(off["pci"]["base"], "FF000000");
    EXPECT_EQ(off["init"]["fbiInit0"], "00000410");
    EXPECT_EQ(off["clocks"]["graphics_hz"], 44606637);

    // 640 x 480 buffers; a red pixel in buffer 0, a depth value in the aux buffer.
    v.WritePciConfig(0, 0x40, 1);
    // 150 units of 4 KB are 614,400 bytes, exactly one 640 x 480 buffer at 2 bytes a pixel. The
    // next write sets the row to 10 tiles of 64 pixels. Both need the configuration write before
    // them, which opens the init registers.
    v.WriteDword(0x218, 150u << 11);
    v.WriteDword(0x214, 10u << 4);
    v.frame_buffer[3] = 0xF800;
    // The frame buffer is indexed in 16-bit pixels, so buffer 2 begins at 2 * 307200.
    v.frame_buffer[2 * 307200 + 3] = 0x8000;
    // The words are read from R, G, B, A bytes in memory, so red becomes 0xFF0000FF. Depth is
    // shown as grey from its high byte, 0x80 for 0x8000. The back buffer was never written at this
    // pixel and is opaque black.
    struct Case {
        const char* buffer;
        uint32_t rgba;  // pixel 3 as R, G, B, A bytes
    } cases[] = {{"front", 0xFF0000FF}, {"aux", 0xFF808080}, {"back", 0xFF000000}};
    for (const Case& c : cases) {
        json image = Call("get_voodoo_buffer", {{"buffer", c.buffer}});
        ASSERT_EQ(last_is_image_, true) << c.buffer << image;
        EXPECT_EQ(image["width"], 640);
        EXPECT_EQ(image["height"], 480);
        std::vector<uint8_t> png = DecodeBase64Bytes(image["data"].get<std::string>());
        int w = 0, h = 0, n = 0;
        uint8_t* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
        ASSERT_NE(pixels, nullptr);
        uint32_t px = 0;
        std::memcpy(&px, pixels + 3 * 4, 4);
        stbi_image_free(pixels);
        EXPECT_EQ(px, c.rgba) << c.buffer;
    }
    // After a swap "front" follows the board; "aux" is always buffer 2.
    v.SwapBuffers();
    json front = Call("get_voodoo_buffer");
    json status = Call("get_voodoo_status");
    EXPECT_EQ(status["swap"]["front_buffer"], 1);
    EXPECT_EQ(status["memory"]["row_pixels"], 640);
    EXPECT_EQ(status["memory"]["buffer_rows"], 480);
    // The red pixel stayed in buffer 0, which the swap made the back buffer. The front is now
    // buffer 1 without it, so the two pictures have to differ.
    EXPECT_NE(front["data"], Call("get_voodoo_buffer", {{"buffer", "back"}})["data"]);
}

}  // namespace
