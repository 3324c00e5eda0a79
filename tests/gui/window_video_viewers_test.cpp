// The video viewers in a real window over the guests that set their cards:
// MEMWIN.BIN's DAC colours in the Palettes swatches, CGADRAW.BIN's 320 x 200
// mode in the CGA window, CIRRUSVBE.BIN's 5:6:5 mode and BitBLTs in the
// Cirrus Logic window and VOODOO3D.BIN's board and triangles in the Voodoo
// windows. Each window opens from its Debug menu item; the read-back shows
// the guest's values where ImGui's draw data put them, in their palette
// colours, and the pictures' pixels are the colours the guest set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/embedded_files.h"
#include "common/boot_machine.h"
#include "e2e/cga_ega_frames.h"
#include "front/emu_vram.h"
#include "gui/debugger/gui_debug_palette.h"
#include "window_fixture.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "video/video_card.h"
#include "video/voodoo.h"

namespace {

Rgb Palette(int colour) { return ColourOf(gui_debug_color(colour)); }
Rgb FromArgb(uint32_t argb) { return {int(argb >> 16 & 0xFF), int(argb >> 8 & 0xFF), int(argb & 0xFF)}; }
bool Near(Rgb a, Rgb b, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}
std::string Text(Rgb c) { return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]); }

class GuiVideoViewers : public GuiWindow {
protected:
    void SetUp() override {
        GuiWindow::SetUp();
        saved_machine_ = config_machine;
        config_debug = ConfigDebug();
        config_debug.Debug = config_debug.E9Console = true;
    }
    void TearDown() override {
        config_debug = ConfigDebug();
        config_machine = saved_machine_;
        GuiWindow::TearDown();
    }
    // Boots `program` from drive A on the model and card given (card: 0 CGA,
    // 2 VGA, 5 GD5446) with or without a Voodoo board.
    void Boot(const char* program, const char* model, int card, bool voodoo) {
        config_machine.Model = FindModelById(model);
        config_machine.Video = card;
        config_machine.Voodoo = voodoo;
        emu_apply_machine_config();
        const EmbeddedFile* file = FindEmbeddedFile(program);
        ASSERT_NE(file, nullptr) << program;
        const std::vector<uint8_t> floppy = FloppyWithBootSector(file->data, file->size);
        const std::string image = Path("guest.img");
        WriteWhole(image, std::string(floppy.begin(), floppy.end()));
        ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));
        ASSERT_TRUE(emu_power_on());
        ASSERT_EQ(emu_core->VideoView()->card_index, uint32_t(card));
        Frame();
    }
    // Runs machine frames until the guest's console holds `text`.
    bool RunUntilSaid(const std::string& text, int frames = 3000) {
        for (int i = 0; i < frames && console_.find(text) == std::string::npos; ++i) {
            emu_update();
            console_ += emu_read_program_output(console_at_, 4096, &console_at_);
        }
        return console_.find(text) != std::string::npos;
    }
    // Space, as the guests wait for a key between their steps.
    void PressSpace() {
        ASSERT_TRUE(emu_pc_key_down(0x39));
        emu_update();
        emu_pc_key_up(0x39);
    }
    // Two whole frames of the finished picture, then the machine held
    // still and the new values drawn.
    void Stop() {
        emu_update();
        emu_update();
        emu_debug_break();
        emu_update();
        Frame();
        Frame();
    }
    // The nearest `text` right of `label` on its line, checked for its
    // colour in the draw data and in the read-back.
    void ExpectRightOf(const char* owner, const char* label, const std::string& text, Rgb colour) {
        const DrawnText l = FindDrawnText(owner, label);
        ASSERT_TRUE(l.found) << label << " not among " << Glyphs(owner);
        const DrawnText t = OnRowOf(owner, l, text, l.box.Max.x);
        ExpectShown(owner, t, std::string(label) + " " + text, colour);
    }
    // The number drawn right of `label` on its line.
    long NumberRightOf(const char* owner, const char* label) {
        const DrawnText l = FindDrawnText(owner, label);
        if (!l.found) return -1;
        std::vector<DrawnGlyph> on;
        for (const DrawnGlyph& g : DrawnGlyphs(owner))
            if (std::fabs(g.box.GetCenter().y - l.Centre().y) < l.box.GetHeight() / 2 && g.box.Min.x > l.box.Max.x)
                on.push_back(g);
        std::sort(on.begin(), on.end(),
                  [](const DrawnGlyph& a, const DrawnGlyph& b) { return a.box.Min.x < b.box.Min.x; });
        std::string digits;
        for (const DrawnGlyph& g : on) {
            if (g.codepoint < '0' || g.codepoint > '9') break;
            // The first value only: the next cell's glyphs are a column away.
            if (!digits.empty() && g.box.Min.x - on[digits.size() - 1].box.Max.x > l.box.GetHeight()) break;
            digits += char(g.codepoint);
        }
        return digits.empty() ? -1 : std::strtol(digits.c_str(), nullptr, 10);
    }
    // The orange column header of palette entry `index` (" 0" .. " F"):
    // the topmost of its digit in orange.
    static DrawnText PaletteColumn(const char* owner, int index) {
        const char digit[2] = {"0123456789ABCDEF"[index & 15], 0};
        DrawnText header;
        for (int n = 0;; ++n) {
            const DrawnText t = FindDrawnText(owner, digit, n);
            if (!t.found) return header;
            if (ColourOf(t.col) == Palette(kDebugOrange) && (!header.found || t.box.Min.y < header.box.Min.y))
                header = t;
        }
    }
    // Whether the first swatch under a column header is `want`: a run of
    // rows of that colour (within 2) starts within three lines below it.
    bool SwatchUnder(const DrawnText& header, Rgb want) const {
        const int x = int(header.Centre().x), top = int(header.box.Max.y) + 1;
        int run = 0;
        for (int y = top; y < top + 3 * int(header.box.GetHeight() + 6) && y < h_; ++y) {
            run = Near(At(x, y), want, 2) ? run + 1 : 0;
            if (run >= 6) return true;
        }
        return false;
    }
    // The top-left of the picture a window's child `child` shows with
    // ImGui::Image.
    static ImVec2 PictureOrigin(const char* owner, const char* child) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(w->Name, owner) && std::strstr(w->Name, child)) return w->DC.CursorStartPos;
        return ImVec2(-1, -1);
    }

    std::string console_;
    uint64_t console_at_ = 0;
    ConfigMachine saved_machine_;
};

}  // namespace

// MEMWIN.BIN loads DAC entries 1-15 and draws a stripe of each index: the
// DAC tab's first row of swatches shows each entry in the guest's colour
// (6 bits widened to 8), the colour the card drew that index's stripe in.
TEST_F(GuiVideoViewers, PaletteSwatchesAreTheGuestsDacColours) {
    config_debug.MagicBreakpoint = true;
    Boot("MEMWIN.BIN", "486dx2_66", 2, false);
    for (int i = 0; i < 4000 && emu_debug_run_state() != EmuDebugRunState::kBreak; ++i) emu_update();
    ASSERT_EQ(emu_debug_run_state(), EmuDebugRunState::kBreak);
    emu_update();  // a whole frame of the finished picture
    ShowFromDebugMenu("Video", "Show Palettes", &ConfigDebug::Palettes);
    ASSERT_TRUE(ClickText("Palettes", "DAC")) << Glyphs("Palettes");
    Frame();
    PointerAway();
    const char* const owner = "Palettes";
    ExpectRightOf(owner, "PEL MASK", "$FF", Palette(kDebugWhite));

    static const int kDac[16][3] = {{0, 0, 0},    {63, 0, 0},   {0, 63, 0},   {0, 0, 63},  {63, 63, 0},  {0, 63, 63},
                                    {63, 0, 63},  {63, 32, 0},  {32, 0, 63},  {0, 32, 16}, {48, 48, 48}, {16, 16, 40},
                                    {40, 16, 16}, {16, 40, 16}, {63, 63, 63}, {24, 8, 56}};
    // The row "00" under the column headers, both in orange: the topmost
    // "00" is the row's label.
    const Rgb orange = Palette(kDebugOrange);
    DrawnText row;
    for (int n = 0;; ++n) {
        const DrawnText t = FindDrawnText(owner, "00", n);
        if (!t.found) break;
        if (ColourOf(t.col) == orange && (!row.found || t.box.Min.y < row.box.Min.y)) row = t;
    }
    ASSERT_TRUE(row.found) << Glyphs(owner);
    const VideoCard* card = emu_core->VideoView();
    ASSERT_NE(card->frame_buffer, nullptr);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const DrawnText header = PaletteColumn(owner, i);
        ASSERT_TRUE(header.found && header.box.Max.y < row.box.Min.y) << Glyphs(owner);
        const Rgb swatch = At(int(header.Centre().x), int(row.Centre().y));
        const Rgb guest{kDac[i][0] * 255 / 63, kDac[i][1] * 255 / 63, kDac[i][2] * 255 / 63};
        EXPECT_TRUE(Near(swatch, guest, 4)) << Text(swatch) << " for the guest's " << Text(guest);
        const Rgb drawn = FromArgb(cga_ega_frames::ModePixel(*card, uint32_t(20 * i + 10), 100, 320, 200));
        EXPECT_TRUE(Near(swatch, drawn, 2)) << Text(swatch) << " for the stripe's " << Text(drawn);
    }
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

// CGADRAW.BIN's first step programs the mode register (0Ah), the colour
// register (30h) and the 6845 for 320 x 200: the CGA window names the mode
// and shows the registers' meaning.
TEST_F(GuiVideoViewers, CgaWindowShowsTheGuestsMode) {
    Boot("CGADRAW.BIN", "386sx_20", 0, false);
    ASSERT_TRUE(RunUntilSaid("STEP 1\n")) << console_;
    Stop();
    ShowFromDebugMenu("Video", "Show CGA", &ConfigDebug::CGA);
    PointerAway();
    const char* const owner = "CGA";
    ExpectRightOf(owner, "MODE", "320X200", Palette(kDebugBlue));
    ExpectShown(owner, "MODE $0A, COLOR $30", Palette(kDebugCyan));
    struct Cell {
        const char* label;
        const char* value;
        int colour;
    } cells[] = {{"GRAPHICS", "ON", kDebugGreen},        {"640X200", "OFF", kDebugGrey},
                 {"INTENSE", "ON", kDebugGreen},         {"80 COLUMNS", "OFF", kDebugGrey},
                 {"H DISPLAY", "40 CHARS", kDebugWhite}, {"V DISPLAY", "100 ROWS", kDebugWhite},
                 {"PALETTE", "1", kDebugWhite}};
    for (const Cell& c : cells) ExpectRightOf(owner, c.label, c.value, Palette(c.colour));
    CloseWithItsBox(owner);
    EXPECT_FALSE(config_debug.CGA);

    // Palettes on the CGA: the IRGB swatches of the colours palette 1 with
    // intensity gives pixels 1-3 (light cyan, light magenta, white) are the
    // colours the card drew the first line's pixels 1-3 in.
    ShowFromDebugMenu("Video", "Show Palettes", &ConfigDebug::Palettes);
    PointerAway();
    ExpectRightOf("Palettes", "COLOR", "$30", Palette(kDebugWhite));
    const VideoCard* card = emu_core->VideoView();
    ASSERT_NE(card->frame_buffer, nullptr);
    const int irgb[3] = {11, 13, 15};
    const Rgb colours[3] = {{85, 255, 255}, {255, 85, 255}, {255, 255, 255}};
    for (int pixel = 1; pixel <= 3; ++pixel) {
        SCOPED_TRACE("pixel " + std::to_string(pixel));
        const Rgb drawn = FromArgb(cga_ega_frames::ModePixel(*card, uint32_t(pixel), 0, 320, 200));
        EXPECT_TRUE(Near(drawn, colours[pixel - 1], 8)) << Text(drawn);
        const DrawnText header = PaletteColumn("Palettes", irgb[pixel - 1]);
        ASSERT_TRUE(header.found) << Glyphs("Palettes");
        EXPECT_TRUE(SwatchUnder(header, drawn)) << "no swatch of " << Text(drawn);
    }
    CloseWithItsBox("Palettes");
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

// CIRRUSVBE.BIN's fourth step: 1024 x 768 in 5:6:5 through the linear
// aperture, then two BitBLTs; the Cirrus Logic window shows the format and
// the started count.
TEST_F(GuiVideoViewers, CirrusWindowShowsTheGuestsFormatAndBitBlts) {
    Boot("CIRRUSVBE.BIN", "pentium_75", 5, false);
    for (int n = 1; n <= 4; ++n) {
        const std::string step = "STEP " + std::to_string(n) + "\n";
        ASSERT_TRUE(RunUntilSaid(step)) << console_;
        ASSERT_EQ(console_.find("NO MODE"), std::string::npos) << console_;
        if (n < 4) PressSpace();
    }
    Stop();
    const VideoCard* card = emu_core->VideoView();
    ASSERT_EQ(card->frame_width, 1024u);
    ASSERT_GE(card->blt_count, 1u);
    ShowFromDebugMenu("Video", "Show Cirrus Logic", &ConfigDebug::Cirrus);
    PointerAway();
    const char* const owner = "Cirrus Logic";
    ExpectShown(owner, "CIRRUS", Palette(kDebugCyan));
    ExpectRightOf(owner, "FORMAT", "5:6:5", Palette(kDebugBlue));
    ExpectRightOf(owner, "EXTENSIONS", "UNLOCKED", Palette(kDebugGreen));
    const long started = NumberRightOf(owner, "STARTED");
    EXPECT_GE(started, 1) << Glyphs(owner);
    EXPECT_EQ(started, long(card->blt_count));
    EXPECT_TRUE(FindDrawnText(owner, "1024x768, 16 BPP").found) << Glyphs(owner);
    CloseWithItsBox(owner);
    EXPECT_FALSE(config_debug.Cirrus);
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

// VOODOO3D.BIN hands the monitor to the board, draws a Gouraud triangle and
// a flat white one behind it on dark blue, and swaps: the Voodoo window
// shows the board's output and the pixels it wrote, Voodoo Buffers the
// front buffer's picture in the guest's colours.
TEST_F(GuiVideoViewers, VoodooWindowsShowTheBoardsOutputAndPicture) {
    Boot("VOODOO3D.BIN", "pentium_200", 5, true);
    ASSERT_TRUE(RunUntilSaid("VOODOO OK")) << console_;
    const Voodoo* board = emu_core->VideoView()->voodoo;
    ASSERT_NE(board, nullptr);
    for (int i = 0; i < 300 && board->front_buffer != 1; ++i) emu_update();
    ASSERT_EQ(board->front_buffer, 1u) << "the swap never came";
    Stop();

    ShowFromDebugMenu("Video", "Show Voodoo", &ConfigDebug::Voodoo);
    PointerAway();
    const char* const owner = "Voodoo";
    ExpectRightOf(owner, "OUTPUT", "VOODOO", Palette(kDebugGreen));
    ExpectRightOf(owner, "SIZE", "640x480", Palette(kDebugWhite));
    const long out = NumberRightOf(owner, "PIXELS OUT");
    EXPECT_GT(out, 0) << Glyphs(owner);
    board->SyncRenderer();
    EXPECT_EQ(out, long(board->stats.pixels_out));
    CloseWithItsBox(owner);
    EXPECT_FALSE(config_debug.Voodoo);

    ShowFromDebugMenu("Video", "Show Voodoo Buffers", &ConfigDebug::VoodooBuffers);
    emu_update();  // the window's copy comes with the machine's next frame
    Frame();
    Frame();
    PointerAway();
    const char* const buffers = "Voodoo Buffers";
    ExpectShown(buffers, "BUFFER 1", Palette(kDebugViolet));
    ExpectShown(buffers, "640x480", Palette(kDebugWhite));
    const ImVec2 origin = PictureOrigin(buffers, "##voodoo_image");
    ASSERT_GE(origin.x, 0.0f);
    // Points of the board's own 640 x 480 picture: the dark blue clear, the
    // white triangle's uncovered corner and the Gouraud triangle's red edge.
    struct Point {
        int x, y;
        Rgb guest;
        int tolerance;
    } points[] = {{40, 40, {0, 0, 128}, 8}, {450, 60, {255, 255, 255}, 8}, {104, 250, {255, 0, 0}, 16}};
    const uint32_t* copied = reinterpret_cast<const uint32_t*>(emu_vram_viewer_buffers[1]);
    ASSERT_NE(copied, nullptr);
    for (const Point& p : points) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        const Rgb shown = At(int(origin.x) + p.x, int(origin.y) + p.y);
        EXPECT_TRUE(Near(shown, p.guest, p.tolerance)) << Text(shown) << " for the guest's " << Text(p.guest);
        const Rgb board_pixel = FromArgb(copied[size_t(p.y) * 640 + size_t(p.x)]);
        EXPECT_TRUE(Near(shown, board_pixel, 2)) << Text(shown) << " for the buffer's " << Text(board_pixel);
    }
    CloseWithItsBox(buffers);
    EXPECT_FALSE(config_debug.VoodooBuffers);
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

// The Palettes window over the Output window's picture, larger than its
// tables, on each card kind in both themes and once more after it was
// closed and opened again: drawn over the picture and then over the picture
// inverted, no pixel of its body changes, so nothing of the picture shows
// through it.
TEST_F(GuiVideoViewers, PalettesBodyHidesThePictureUnderIt) {
    struct Case {
        const char* name;
        int card;
    } cases[] = {{"CGA", 0}, {"EGA", 1}, {"VGA", 2}};
    config_debug.Palettes = true;
    const std::vector<uint32_t> pattern = g_frame;
    // The body's pixels: below the title bar, inside the border, without the
    // rounded bottom corners.
    auto body = [&](const ImGuiWindow* w) {
        std::vector<Rgb> out;
        const int x0 = int(std::ceil(w->Pos.x)) + 1, x1 = int(w->Pos.x + w->Size.x) - 1;
        const int y0 = int(std::ceil(w->Pos.y + w->TitleBarHeight)) + 1, y1 = int(w->Pos.y + w->Size.y) - 1;
        const int corner = int(std::ceil(w->WindowRounding)) + 1;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (y < y1 - corner || (x >= x0 + corner && x < x1 - corner)) out.push_back(At(x, y));
        return out;
    };
    auto check = [&](const char* name) {
        SCOPED_TRACE(name);
        g_frame = pattern;
        Frame();
        Frame();  // the Output window sizes itself to the picture
        ImGuiWindow* output = ImGui::FindWindowByName("Output###debug_output");
        ImGuiWindow* palettes = ImGui::FindWindowByName("Palettes");
        ASSERT_NE(output, nullptr);
        ASSERT_NE(palettes, nullptr);
        // The picture's rectangle; the Palettes window well inside it, in front.
        const ImVec2 p0 = output->DC.CursorStartPos, size = output->ContentSize;
        ASSERT_GT(size.x, 420.0f);
        ASSERT_GT(size.y, 300.0f);
        ImGui::SetWindowPos("Palettes", ImVec2(std::floor(p0.x) + 12, std::floor(p0.y) + 12));
        ImGui::SetWindowSize("Palettes", ImVec2(std::floor(size.x) - 24, std::floor(size.y) - 24));
        ImGui::SetWindowFocus("Palettes");
        PointerAway();
        Frame();
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ASSERT_GT(g.Windows.index_from_ptr(std::find(g.Windows.begin(), g.Windows.end(), palettes)),
                  g.Windows.index_from_ptr(std::find(g.Windows.begin(), g.Windows.end(), output)));
        ASSERT_FALSE(palettes->Collapsed);
        ASSERT_LE(palettes->Pos.y + palettes->Size.y, p0.y + size.y);
        // Wider than its tables: the body right of them counts too.
        ASSERT_GT(palettes->Size.x, palettes->ContentSize.x + 40);
        const std::vector<Rgb> over_picture = body(palettes);
        for (uint32_t& p : g_frame) p ^= 0x00FFFFFFu;
        Frame();
        const std::vector<Rgb> over_inverse = body(palettes);
        g_frame = pattern;
        ASSERT_EQ(over_picture.size(), over_inverse.size());
        ASSERT_GT(over_picture.size(), 100000u);
        size_t changed = 0;
        for (size_t i = 0; i < over_picture.size(); ++i) changed += over_picture[i] != over_inverse[i];
        EXPECT_EQ(changed, 0u) << "of " << over_picture.size() << " body pixels show the picture";
    };
    for (int theme : {1, 0}) {
        config_emulator.Theme = theme;
        gui_apply_style();
        for (const Case& c : cases) {
            if (emu_core && emu_core->powered) emu_power_off();
            config_machine.Model = FindModelById("486dx2_66");
            config_machine.Video = c.card;
            emu_apply_machine_config();
            ASSERT_TRUE(emu_power_on());
            ASSERT_EQ(emu_core->VideoView()->card_index, uint32_t(c.card));
            emu_update();
            check((std::string(c.name) + (theme ? " dark" : " light")).c_str());
            if (HasFatalFailure()) return;
        }
    }
    config_emulator.Theme = 1;
    gui_apply_style();
    config_debug.Palettes = false;
    Frame();
    config_debug.Palettes = true;
    check("closed and opened again");
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}
