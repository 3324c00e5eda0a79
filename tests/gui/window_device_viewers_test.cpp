// The board and communication device viewers in a real window: the boot
// floppy DEVSTATE.BIN sets the interrupt controllers, timers, DMA, keyboard,
// COM1 and an NE2000 to known values and halts; each window opens from its
// Debug menu item, and the read-back shows the guest's values where ImGui's
// draw data put them, in their palette colours. QEMU boots the same floppy;
// its `info pic` must agree with what the Interrupts window shows, and its
// A20 line with System Control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../e2e/qemu_checker.h"
#include "base/embedded_files.h"
#include "common/boot_machine.h"
#include "devices/ne2000.h"
#include "gui/debugger/gui_debug_palette.h"
#include "window_fixture.h"
#include "machine/korvane_core.h"

namespace {

Rgb Palette(int colour) {
    uint8_t rgba[4];
    gui_debug_palette(colour, rgba);
    return {rgba[0], rgba[1], rgba[2]};
}

class GuiDeviceWindows : public GuiWindow {
protected:
    void SetUp() override {
        GuiWindow::SetUp();
        saved_machine_ = config_machine;
        config_debug = ConfigDebug();
        config_debug.Debug = config_debug.E9Console = true;
        config_machine.NetworkCard = 1;
        config_machine.NetworkPort = 0x300;
        config_machine.NetworkIRQ = 10;
        emu_apply_machine_config();
    }
    void TearDown() override {
        config_debug = ConfigDebug();
        config_machine = saved_machine_;
        GuiWindow::TearDown();
    }
    // Boots the floppy until the guest says READY and the card has sent
    // its frame, then stops the machine so every value holds still.
    void BootToReady(const std::vector<uint8_t>& floppy) {
        const std::string image = Path("devstate.img");
        WriteWhole(image, std::string(floppy.begin(), floppy.end()));
        ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));
        ASSERT_TRUE(emu_power_on());
        uint64_t next = 0;
        std::string console;
        for (int i = 0; i < 3000 && console.find("READY\n") == std::string::npos; ++i) {
            emu_update();
            console += emu_read_program_output(next, 4096, &next);
        }
        ASSERT_NE(console.find("READY\n"), std::string::npos) << console;
        const Ne2000* nic = emu_core->Ne2000View();
        ASSERT_TRUE(nic && nic->present);
        for (int i = 0; i < 200 && nic->transmit_count == 0; ++i) emu_update();
        ASSERT_EQ(nic->transmit_count, 1u);
        emu_debug_break();
        Frame();
        Frame();
    }
    // The nearest text right of `label` on its line.
    static DrawnText RightOf(const char* owner, const DrawnText& label, const std::string& text) {
        DrawnText best;
        for (int n = 0;; ++n) {
            const DrawnText t = FindDrawnText(owner, text, n);
            if (!t.found) return best;
            if (std::fabs(t.Centre().y - label.Centre().y) >= label.box.GetHeight() / 2 ||
                t.box.Min.x < label.box.Max.x)
                continue;
            if (!best.found || t.box.Min.x < best.box.Min.x) best = t;
        }
    }
    // Checks the text was drawn in `colour` and the read-back shows it there.
    void ExpectShown(const char* owner, const DrawnText& t, const std::string& what, int colour) {
        ASSERT_TRUE(t.found) << owner << ": " << what << " not among " << Glyphs(owner);
        EXPECT_EQ(ColourOf(t.col), Palette(colour)) << what;
        EXPECT_TRUE(ShowsColour(t, Palette(colour))) << what;
    }
    void ExpectShown(const char* owner, const std::string& text, int colour) {
        ExpectShown(owner, FindDrawnText(owner, text), text, colour);
    }
    // The first `rows` cells drawn under a column header, top to bottom: the
    // glyphs of each row joined, with the box around them.
    static std::vector<std::pair<std::string, DrawnText>> Column(const char* owner, const char* header, size_t rows) {
        const DrawnText h = FindDrawnText(owner, header);
        std::vector<DrawnGlyph> glyphs;
        for (const DrawnGlyph& g : DrawnGlyphs(owner))
            if (h.found && g.box.Min.y > h.box.Max.y && g.box.Min.x > h.box.Min.x - 2 && g.box.Max.x < h.box.Max.x + 2)
                glyphs.push_back(g);
        std::stable_sort(glyphs.begin(), glyphs.end(),
                         [](const DrawnGlyph& a, const DrawnGlyph& b) { return a.box.Min.y < b.box.Min.y; });
        std::vector<std::pair<std::string, DrawnText>> cells;
        for (const DrawnGlyph& g : glyphs) {
            if (cells.empty() || g.box.Min.y > cells.back().second.box.Max.y) {
                if (cells.size() == rows) break;
                DrawnText t;
                t.found = true;
                t.box = g.box;
                t.col = g.col;
                cells.push_back({"", t});
            }
            cells.back().first += char(g.codepoint);
            cells.back().second.box.Add(g.box);
        }
        return cells;
    }
    // The two controllers' registers as a column of sixteen 0/1 cells shows
    // them (IRQ 0-7 the master's bits, 8-15 the slave's).
    static bool ColumnRegisters(const char* owner, const char* header, unsigned out[2]) {
        const auto cells = Column(owner, header, 16);
        if (cells.size() != 16) return false;
        out[0] = out[1] = 0;
        for (int n = 0; n < 16; ++n) {
            if (cells[n].first != "0" && cells[n].first != "1") return false;
            if (cells[n].first == "1") out[n / 8] |= 1u << (n & 7);
        }
        return true;
    }

    ConfigMachine saved_machine_;
};

TEST_F(GuiDeviceWindows, BoardWindowsShowTheGuestsSettingsAndAgreeWithQemu) {
    const EmbeddedFile* program = FindEmbeddedFile("DEVSTATE.BIN");
    ASSERT_NE(program, nullptr);
    const std::vector<uint8_t> floppy = FloppyWithBootSector(program->data, program->size);
    // QEMU boots the same floppy meanwhile; it is asked once ours is read.
    qemu_checker::TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    ASSERT_TRUE(qemu_checker::WriteBytes(temp.path + "/floppy.img", floppy));
    qemu_checker::Qemu qemu(temp.path);
    ASSERT_TRUE(qemu.Start(temp.path + "/floppy.img")) << "qemu-system-i386 (Debian package qemu-system-x86) is needed";

    Frame();
    BootToReady(floppy);

    // Interrupts: the vectors run from each controller's base, IRQ 2 is the
    // cascade, and the MASK column holds the guest's masks.
    ShowFromDebugMenu("System", "Show Interrupts", &ConfigDebug::Interrupts);
    PointerAway();
    const char* const irqs = "Interrupts";
    const auto vectors = Column(irqs, "VECTOR", 16);
    ASSERT_EQ(vectors.size(), 16u) << Glyphs(irqs);
    const char* const want[16] = {"$30", "$31", "--",  "$33", "$34", "$35", "$36", "$37",
                                  "$48", "$49", "$4A", "$4B", "$4C", "$4D", "$4E", "$4F"};
    for (int n = 0; n < 16; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(vectors[n].first, want[n]);
        EXPECT_EQ(ColourOf(vectors[n].second.col), Palette(n == 2 ? kDebugGrey : kDebugWhite));
    }
    EXPECT_TRUE(ShowsColour(vectors[8].second, Palette(kDebugWhite)));
    unsigned masks[2] = {}, serving[2] = {};
    ASSERT_TRUE(ColumnRegisters(irqs, "MASK", masks)) << Glyphs(irqs);
    ASSERT_TRUE(ColumnRegisters(irqs, "SERV", serving)) << Glyphs(irqs);
    EXPECT_EQ(masks[0], 0xB8u);
    EXPECT_EQ(masks[1], 0x3Du);
    for (const auto& [text, cell] : Column(irqs, "MASK", 16))
        EXPECT_TRUE(ShowsColour(cell, Palette(text == "1" ? kDebugRed : kDebugGrey))) << text;
    // The vector each controller's first line raises, as drawn.
    unsigned drawn_base[2] = {};
    for (int n = 0; n < 2; ++n)
        ASSERT_EQ(std::sscanf(vectors[n * 8].first.c_str(), "$%x", &drawn_base[n]), 1) << vectors[n * 8].first;
    CloseWithItsBox(irqs);
    EXPECT_FALSE(config_debug.Interrupts);

    // Timers: counter 0 at 1193182 / 04A9h, counter 2 at the BCD 1000.
    ShowFromDebugMenu("System", "Show Timers", &ConfigDebug::Timers);
    PointerAway();
    const char* const timers = "Timers";
    const DrawnText ch0 = FindDrawnText(timers, "$04A9"), ch2 = FindDrawnText(timers, "$1000");
    ExpectShown(timers, ch0, "counter 0's reload", kDebugWhite);
    ExpectShown(timers, ch2, "counter 2's reload", kDebugWhite);
    ExpectShown(timers, RightOf(timers, ch0, "1.00 kHz"), "1.00 kHz", kDebugWhite);
    ExpectShown(timers, RightOf(timers, ch2, "1.19 kHz"), "1.19 kHz", kDebugWhite);
    ExpectShown(timers, "2 RATE GEN", kDebugBlue);
    ExpectShown(timers, "3 SQUARE", kDebugBlue);
    CloseWithItsBox(timers);

    // DMA: channel 2's page and address together, as a memory link.
    ShowFromDebugMenu("System", "Show DMA", &ConfigDebug::DMA);
    PointerAway();
    ExpectShown("DMA", "$123400", kDebugCyan);
    CloseWithItsBox("DMA");

    // System Control: A20 on through port 92h.
    ShowFromDebugMenu("System", "Show System Control", &ConfigDebug::SystemControl);
    PointerAway();
    const char* const board = "System Control";
    const DrawnText a20 = FindDrawnText(board, "A20");
    ASSERT_TRUE(a20.found) << Glyphs(board);
    const DrawnText a20_state = RightOf(board, a20, "ON");
    ExpectShown(board, a20_state, "A20 ON", kDebugGreen);
    CloseWithItsBox(board);

    // Serial Ports: COM1's line settings.
    ShowFromDebugMenu("Communications", "Show Serial Ports", &ConfigDebug::SerialPorts);
    PointerAway();
    const char* const uarts = "Serial Ports";
    const DrawnText line = FindDrawnText(uarts, "LINE");  // COM1's section comes first
    ASSERT_TRUE(line.found) << Glyphs(uarts);
    ExpectShown(uarts, RightOf(uarts, line, "9600 bps"), "9600 bps", kDebugWhite);
    ExpectShown(uarts, RightOf(uarts, line, "8E1"), "8E1", kDebugWhite);
    CloseWithItsBox(uarts);

    // Keyboard: typematic 2Bh.
    ShowFromDebugMenu("Input", "Show Keyboard", &ConfigDebug::Keyboard);
    PointerAway();
    ExpectShown("Keyboard", "500 ms, 10.9/s", kDebugWhite);
    CloseWithItsBox("Keyboard");

    // Network Card: one frame sent, the ARP broadcast at the top of the list.
    ShowFromDebugMenu("Communications", "Show Network Card", &ConfigDebug::NetworkCard);
    PointerAway();
    const char* const nic = "Network Card";
    // Its place is for a taller screen: moved up, its frame list fits ours.
    ImGui::SetWindowPos(nic, ImVec2(300, 30));
    Frame();
    Frame();
    const DrawnText sent = FindDrawnText(nic, "SENT");
    ASSERT_TRUE(sent.found) << Glyphs(nic);
    ExpectShown(nic, RightOf(nic, sent, "1"), "frames sent", kDebugWhite);
    const DrawnText frames = FindDrawnText(nic, "LAST FRAMES");
    ASSERT_TRUE(frames.found) << Glyphs(nic);
    DrawnText tx;  // the newest frame's row, under the list's header
    for (int n = 0; (tx = FindDrawnText(nic, "TX", n)).found && tx.box.Min.y < frames.box.Max.y; ++n) {}
    ExpectShown(nic, tx, "TX", kDebugOrange);
    ExpectShown(nic, RightOf(nic, tx, "0806 ARP"), "0806 ARP", kDebugViolet);
    // The guest sends from an address of its own, not the card's PROM one.
    ExpectShown(nic, RightOf(nic, tx, "52:54:00:12:34:56"), "the guest's source address", kDebugBlue);
    ExpectShown(nic, RightOf(nic, tx, "FF:FF:FF:FF:FF:FF"), "the broadcast address", kDebugYellow);
    CloseWithItsBox(nic);

    // QEMU's controllers hold what the Interrupts window showed.
    ASSERT_TRUE(qemu_checker::PollFor([&] { return Contains(qemu.Console(), "READY\n"); }, 120)) << qemu.Console();
    const std::string said = qemu.Ask("info pic"), registers = qemu.Ask("info registers");
    // QEMU's A20 line, as System Control showed ours.
    const size_t a20_at = registers.find("A20=");
    ASSERT_NE(a20_at, std::string::npos) << registers;
    EXPECT_EQ(registers[a20_at + 4], a20_state.found ? '1' : '0') << registers;
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n ? "slave" : "master");
        const qemu_checker::QemuPic theirs = qemu_checker::ParseInfoPic(said, n);
        ASSERT_TRUE(theirs.found) << said;
        EXPECT_EQ(theirs.irq_base, drawn_base[n]) << said;
        EXPECT_EQ(theirs.imr, masks[n]) << said;
        EXPECT_EQ(theirs.isr, serving[n]) << said;
    }
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

}  // namespace

// MODESET.BIN at its 256-colour step: the VGA window names the memory mode
// and window, the VGA Registers window shows the graphics mode register.
TEST_F(GuiDeviceWindows, VideoWindowsAtModeThirteen) {
    const EmbeddedFile* program = FindEmbeddedFile("MODESET.BIN");
    ASSERT_NE(program, nullptr);
    const std::vector<uint8_t> floppy = FloppyWithBootSector(program->data, program->size);
    const std::string image = Path("modeset.img");
    WriteWhole(image, std::string(floppy.begin(), floppy.end()));
    ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));
    ASSERT_TRUE(emu_power_on());
    Frame();
    // Each step waits for a key: space until the third.
    uint64_t next = 0;
    std::string console;
    for (const char* step : {"MODE 03\n", "MODE 12\n", "MODE 13\n"}) {
        for (int i = 0; i < 3000 && console.find(step) == std::string::npos; ++i) {
            emu_update();
            console += emu_read_program_output(next, 4096, &next);
        }
        ASSERT_NE(console.find(step), std::string::npos) << console;
        if (std::string(step) == "MODE 13\n") break;
        ASSERT_TRUE(emu_pc_key_down(0x39));
        emu_update();
        emu_pc_key_up(0x39);
    }
    for (int i = 0; i < 3; ++i) emu_update();
    emu_debug_break();
    Frame();

    ShowFromDebugMenu("Video", "Show VGA", &ConfigDebug::VGA);
    PointerAway();
    ExpectShown("VGA", "256 COLORS", kDebugBlue);
    const DrawnText window = FindDrawnText("VGA", "WINDOW");
    ASSERT_TRUE(window.found) << Glyphs("VGA");
    ExpectShown("VGA", RightOf("VGA", window, "A0000 64K"), "A0000 64K", kDebugWhite);
    const DrawnText chain4 = FindDrawnText("VGA", "CHAIN-4");
    ASSERT_TRUE(chain4.found) << Glyphs("VGA");
    ExpectShown("VGA", RightOf("VGA", chain4, "ON"), "CHAIN-4 ON", kDebugGreen);
    CloseWithItsBox("VGA");

    ShowFromDebugMenu("Video", "Show VGA Registers", &ConfigDebug::VGARegisters);
    PointerAway();
    const char* const regs = "VGA Registers";
    const DrawnText gr05 = FindDrawnText(regs, "GR05");
    ASSERT_TRUE(gr05.found) << Glyphs(regs);
    ExpectShown(regs, RightOf(regs, gr05, "$40"), "GR05 $40", kDebugWhite);
    CloseWithItsBox(regs);
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}
