// The Machine menu: the texts that describe a machine, the setting combos'
// rows, previews and picks (with and without a game in scope), the header
// lines, the three switches, "Reset and Boot From", and picks made with the
// pointer through the real menus.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/application.h"
#include "front/config.h"
#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "devices/fw_cfg.h"
#include "front/emu.h"
#include "headless_fixture.h"
#include "gui/menus/gui_machine.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "machine/korvane_core_access.h"

namespace {

// Fills in only the fields passed as arguments; the sound, video, drive and network fields stay as
// MachineConfig's own initialisation leaves them, so a test whose expected text depends on them
// has to set them itself.
MachineConfig Config(int model, int cpu_kind, uint32_t clock, uint32_t ram_mb, bool fpu) {
    MachineConfig c;
    c.model = model;
    c.cpu_kind = cpu_kind;
    c.cpu_clock = clock;
    // The product is computed in 32 bits: 16 MB gives 16777216 bytes, while 4096 MB or more would
    // wrap around.
    c.ram_bytes = ram_mb * 1048576u;
    c.fpu_present = fpu ? 1 : 0;
    return c;
}

// Returns one whole line of a multi-line text, without its newline, or an empty string when no
// line starts with the prefix. Searching for a newline followed by the prefix keeps a word in the
// middle of a line from matching.
std::string Line(const std::string& text, const char* prefix) {
    size_t at = text.find(std::string("\n") + prefix);
    // The first line has no newline before it, so it is tested separately: rfind with position 0
    // can match only at the very start of the text.
    if (at == std::string::npos) return text.rfind(prefix, 0) == 0 ? text.substr(0, text.find('\n')) : "";
    size_t end = text.find('\n', at + 1);
    // Skips the newline that was matched and stops before the next one. In "A\nB: x\nC" the prefix
    // "B:" gives at = 1 and end = 6, so 4 characters are copied, "B: x". The last line has no
    // closing newline and runs to the end of the text.
    return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// Finds a row by its exact label so that a test need not depend on its position. The first match
// wins, and a missing label gives -1.
int RowOf(const GuiComboModel& m, const std::string& label) {
    for (size_t i = 0; i < m.rows.size(); ++i)
        if (m.rows[i].label == label) return static_cast<int>(i);
    return -1;
}

// Collects every marked row in display order. Comparing the result with a one-element list
// therefore also proves that no second row is marked.
std::vector<std::string> Selected(const GuiComboModel& m) {
    std::vector<std::string> out;
    for (const GuiComboRow& r : m.rows)
        if (r.selected) out.push_back(r.label);
    return out;
}

// A game whose per-game settings change the sound IRQ and whose descriptor
// sets the model.
int TestOrigin(const char* section, const char* key) {
    if (!std::strcmp(section, "sound") && !std::strcmp(key, "irq")) return 2;
    if (!std::strcmp(section, "machine") && !std::strcmp(key, "model")) return 1;
    // Keys that no file sets land here, RAM among them. The menu can still report origin 1 for
    // such a key when the game's default differs from the global setting.
    return 0;
}
// Lives outside the fixture because TestSave is a free function with no fixture object to write
// to. OpenGame sets it back to zero, so a count covers one opened game.
int saves = 0;
bool TestSave() {
    ++saves;
    return true;
}

// Lets a test run the menu code either on the global settings or, after OpenGame, on a made-up
// game's own record. Tests that edit config_machine keep a copy and put it back themselves, since
// TearDown resets only the menu flag and the game hooks.
class GuiMachine : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_menu_visible_ = application_menu_visible;
        application_menu_visible = true;  // no window: the bar shows as in a window
    }
    void TearDown() override {
        application_menu_visible = saved_menu_visible_;
        // The hooks hold pointers to game_ and defaults_, which are destroyed with the fixture.
        // Clearing them and pointing gui_machine_settings back at the global record keeps later
        // tests from following dangling pointers.
        emu_game_module().gui_machine = GuiGameMachine();
        gui_machine_settings = &config_machine;
        GuiTest::TearDown();
    }
    // Carries edited settings into the emulator's pending configuration. With the machine switched
    // on, the running configuration keeps its model and RAM until a reset.
    void Apply() { emu_apply_machine_config(); }
    // Starts both game records as copies of the global settings, so the only differences are those
    // made here or later by the test. Call it after any change to config_machine that the game
    // should inherit.
    void OpenGame() {
        game_ = config_machine;
        defaults_ = config_machine;
        defaults_.SoundIRQ = 7;
        // Doubling makes the game's default RAM differ from the global value whatever that is, as
        // long as it is not zero. AGameInScope relies on this to see origin 1 for RAM although
        // TestOrigin answers 0.
        defaults_.RAM = config_machine.RAM * 2;
        emu_game_module().gui_machine.settings = &game_;
        emu_game_module().gui_machine.defaults = &defaults_;
        emu_game_module().gui_machine.name = "Stunts";
        emu_game_module().gui_machine.origin = TestOrigin;
        emu_game_module().gui_machine.save = TestSave;
        // This switches the scope: from here on, picks in the setting combos write to game_ and
        // leave config_machine alone.
        gui_machine_settings = &game_;
        saves = 0;
    }

    // Emulator > Machine > `submenu`, then the combo inside it: its popup is open after this.
    bool OpenMachineCombo(const char* submenu, const char* combo_id) {
        if (!OpenBarMenu("Emulator")) return false;
        // ImGui names menu windows by nesting depth, so the menu bar's popup is Menu_00, the
        // Machine menu Menu_01 and its submenu Menu_02. Each click has to open its window before
        // an item inside it can be found, which is why every step returns early on failure.
        if (!ClickItem("###Menu_00", IdIn("###Menu_00", "Machine"))) return false;
        if (!ClickItem("###Menu_01", IdIn("###Menu_01", submenu))) return false;
        return ClickItem("###Menu_02", IdIn("###Menu_02", combo_id));
    }
    bool PickComboRow(int index, const char* label) {
        // The number counts nested combos, not the menus around them, so it is 00 even for a combo
        // three menus deep.
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        if (!popup) return false;
        // Rebuilds the ID ImGui gives a row drawn under a pushed integer ID: the popup's ID seeds
        // the hash of the index, and that result seeds the hash of the label. Both the index and
        // the label must match the row, or the click finds nothing.
        ImGuiID id = ImHashStr(label, 0, ImHashData(&index, sizeof index, popup->ID));
        return ClickItem("##Combo_00", id);
    }

    // Members rather than locals of OpenGame because the menu code keeps their addresses for the
    // rest of the test.
    ConfigMachine game_, defaults_;
    bool saved_menu_visible_ = false;
};

}  // namespace

// A separate coprocessor is named only when fitted ("+ 80387", "+ 487SX"), while the 486DX2 and
// the Pentium never mention their built-in one. Clocks are given in Hz and shown in whole MHz, so
// 133333333 reads as 133 MHz. The bytes \xc2\xb7 are the UTF-8 middle dot.
TEST_F(GuiMachine, OneLineDescriptions) {
    struct Case {
        MachineConfig config;
        const char* text;
    } cases[] = {
        {Config(2, kCpu486DX2, 66000000, 8, true), "486DX2 66 MHz \xc2\xb7 8 MB"},
        {Config(0, kCpu386SX, 20000000, 4, true), "386SX 20 MHz + 80387 \xc2\xb7 4 MB"},
        {Config(0, kCpu386SX, 20000000, 1, false), "386SX 20 MHz \xc2\xb7 1 MB"},
        {Config(3, kCpu486SX, 33000000, 16, true), "486SX 33 MHz + 487SX \xc2\xb7 16 MB"},
        {Config(7, kCpuPentium, 133333333, 16, true), "Pentium 133 MHz \xc2\xb7 16 MB"},
        // A kind from a damaged state reads the first row instead of past the table.
        {Config(2, 99, 25000000, 2, false), "386DX 25 MHz \xc2\xb7 2 MB"},
    };
    for (const Case& c : cases) EXPECT_EQ(gui_machine_one_line(c.config), c.text);
}

TEST_F(GuiMachine, SummaryText) {
    MachineConfig p = Config(7, kCpuPentium, 133333333, 16, true);
    p.sound_card = 6;
    p.sound_irq = 5;
    p.sound_dma = 1;
    // The UltraSound's IRQ and DMA are worked out around the Sound Blaster. It takes IRQ 5 and DMA
    // 3 when they are free, and moves to IRQ 7 or DMA 1 when the other card holds them. Here IRQ 5
    // is taken and DMA 3 is free, which gives IRQ 7, DMA 3.
    p.gus = 1;
    p.video_card = 5;
    p.mpu401 = 2;
    p.mouse = 0;
    p.network_card = 1;
    p.network_port = 0x340;
    p.network_irq = 11;
    p.hard_disk_present = 1;
    p.cdrom_drive = 3;
    // A choice number, not a multiplier: 2 is printed as 4x. The drive position, floppy types and
    // timing are coded in the same way.
    p.cdrom_speed = 2;
    p.floppy_drives = 2;
    p.floppy_type_a = 4;
    p.floppy_type_b = 4;
    p.drive_timing = 2;
    // Compares the whole text, so the order of the lines and the lack of a final newline are
    // checked as well as each value.
    EXPECT_EQ(gui_machine_summary_text(p),
              "Model: Pentium 133, Generic Pentium 430FX (1995)\nCPU: Pentium at 133 MHz\nFPU: integrated\nRAM: 16 "
              "MB, 32-bit address bus\nBus: 66 MHz, ISA and PCI slots\nVideo: SVGA Cirrus GD5446 PCI, 2 MB\nSound: "
              "Sound Blaster 16, IRQ 5, DMA 1, OPL3, Gravis UltraSound, IRQ 7, DMA 3\nMIDI: MPU-401 UART\nMouse: "
              "none\nNetwork: NE2000, 340h, IRQ 11\nHard disks: IDE\nCD-ROM: Secondary Master, 4x\nFloppy drives: "
              "1.44 MB 3.5, 1.44 MB 3.5\nDrive timing: Real");

    // The second machine covers the other wordings: an empty FPU socket, the 386SX's 24-bit
    // address bus, absent drives and a serial mouse.
    MachineConfig s = Config(0, kCpu386SX, 20000000, 4, false);
    s.sound_card = 1;
    s.gus = 1;
    s.video_card = 0;
    s.floppy_drives = 0;
    s.cdrom_drive = 0;
    s.mpu401 = 0;
    s.mouse = 2;
    s.drive_timing = 1;
    std::string text = gui_machine_summary_text(s);
    // An AdLib is listed without an IRQ or DMA, so nothing stands in the UltraSound's way and it
    // gets its first choices, 5 and 3.
    EXPECT_EQ(Line(text, "Sound:"), "Sound: AdLib, OPL2, Gravis UltraSound, IRQ 5, DMA 3");
    EXPECT_EQ(Line(text, "Video:"), "Video: IBM CGA, 16 KB");
    EXPECT_EQ(Line(text, "FPU:"), "FPU: 80387, socket empty");
    EXPECT_EQ(Line(text, "RAM:"), "RAM: 4 MB, 24-bit address bus");
    EXPECT_EQ(Line(text, "Floppy drives:"), "Floppy drives: none");
    EXPECT_EQ(Line(text, "CD-ROM:"), "CD-ROM: none");
    EXPECT_EQ(Line(text, "MIDI:"), "MIDI: none");
    EXPECT_EQ(Line(text, "Mouse:"), "Mouse: Serial (COM1)");
    EXPECT_EQ(Line(text, "Drive timing:"), "Drive timing: Fast");
    // Only the UltraSound: it replaces "none"; an SB Pro on IRQ 7 and DMA 3 leaves it 5 and 1.
    s.sound_card = 0;
    EXPECT_EQ(Line(gui_machine_summary_text(s), "Sound:"), "Sound: Gravis UltraSound, IRQ 5, DMA 3");
    s.sound_card = 4;
    s.sound_irq = 7;
    s.sound_dma = 3;
    EXPECT_EQ(Line(gui_machine_summary_text(s), "Sound:"),
              "Sound: Sound Blaster Pro, IRQ 7, DMA 3, two OPL2, Gravis UltraSound, IRQ 5, DMA 1");
}

// The tooltip is a list of lines read by index, so each size is asserted before the Pentium's
// lines are looked at. A missing line then fails the test instead of reading past the end.
TEST_F(GuiMachine, ModelTooltips) {
    EXPECT_EQ(gui_machine_model_tooltip_lines(3),
              (std::vector<std::string>{"Models: Generic 486SX AT", "Released: 1992", "CPU: 80486SX at 33 MHz",
                                        "FPU: 487SX, optional", "RAM: 4, 8, 16, 32, 64 MB", "Floppy drives: 2"}));
    // The recompiler runs here: nothing to warn about.
    ASSERT_TRUE(emu_set_dynarec(true));
    EXPECT_FALSE(gui_dynarec_unavailable());
    std::vector<std::string> p133 = gui_machine_model_tooltip_lines(7);
    ASSERT_EQ(p133.size(), 6u);
    EXPECT_EQ(p133[2], "CPU: Pentium at 133 MHz");
    EXPECT_EQ(p133[3], "FPU: integrated");
    EXPECT_EQ(p133[4], "RAM: 8, 16, 32, 64, 128 MB");
    // A host that refused it executable memory: the Pentiums say what that costs.
    CoreDevices(emu_core).cpu->dynarec->unavailable = 1;
    // The flag set just above stands in for a host's refusal, so the warning can be tested on a
    // host where the recompiler works.
    EXPECT_TRUE(gui_dynarec_unavailable());
    p133 = gui_machine_model_tooltip_lines(7);
    // The warning adds three lines to the usual six, and the sentence checked next is the second
    // of them.
    ASSERT_EQ(p133.size(), 9u);
    EXPECT_EQ(p133[7], "No dynarec on this host.");
    EXPECT_EQ(gui_machine_model_tooltip_lines(3).size(), 6u) << "the 486s need no recompiler";
    // The core outlives this test, so the simulated refusal has to be withdrawn before anything
    // else asks about the recompiler.
    CoreDevices(emu_core).cpu->dynarec->unavailable = 0;
    EXPECT_EQ(gui_machine_model_tooltip_lines(0)[3], "FPU: 80387, optional");
}

// Each case changes a few settings and checks what the closed combo shows. A stored value that
// cannot be used is replaced in the preview by the one in effect: a clock of 21 MHz on the 386SX
// shows the model's 20 MHz, and DMA 2 on a Sound Blaster 16 shows DMA 1. RAM the model cannot take
// shows both amounts, as in "1 MB, 8 MB on the Pentium 75".
TEST_F(GuiMachine, CombosWithoutAGame) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; they edit only
        // the record passed to them.
        void (*set)(ConfigMachine&);
        int item;
        const char* preview;
        // False where there is nothing to choose: a built-in FPU, COM1 taken by the serial mouse,
        // a port without a network card, or the IRQ of an AdLib. The preview must still be right
        // in those cases.
        bool enabled;
    } cases[] = {
        {"rounded RAM", [](ConfigMachine& m) { m.Model = 5, m.RAM = 1; }, kGuiMachineRam,
         "1 MB, 8 MB on the Pentium 75", true},
        {"RAM", [](ConfigMachine& m) { m.Model = 2, m.RAM = 8; }, kGuiMachineRam, "8 MB (Default)", true},
        {"built-in FPU", [](ConfigMachine& m) { m.Model = 2; }, kGuiMachineFpu, "Integrated", false},
        {"487SX", [](ConfigMachine& m) { m.Model = 3, m.FPU = true; }, kGuiMachineFpu, "487SX (Default)", true},
        {"no FPU", [](ConfigMachine& m) { m.Model = 0, m.FPU = false; }, kGuiMachineFpu, "None", true},
        {"model clock", [](ConfigMachine& m) { m.Model = 2, m.CPUSpeed = -1; }, kGuiMachineCpuSpeed,
         "Model Default (66 MHz)", true},
        {"original clock", [](ConfigMachine& m) { m.Model = 2, m.CPUSpeed = 66; }, kGuiMachineCpuSpeed,
         "66 MHz (Original)", true},
        {"unknown clock", [](ConfigMachine& m) { m.Model = 0, m.CPUSpeed = 21; }, kGuiMachineCpuSpeed,
         "Model Default (20 MHz)", true},
        {"COM1 under the serial mouse", [](ConfigMachine& m) { m.Mouse = 2; }, kGuiMachineCom1, "None", false},
        {"COM1", [](ConfigMachine& m) { m.Mouse = 1, m.COM1Link = 2; }, kGuiMachineCom1, "Modem", true},
        {"timing 5", [](ConfigMachine& m) { m.DriveTiming = 5; }, kGuiMachineDriveTiming, "Auto", true},
        {"network IRQ 7", [](ConfigMachine& m) { m.NetworkCard = 1, m.NetworkIRQ = 7; }, kGuiMachineNetworkIrq,
         "IRQ 10", true},
        {"port without card", [](ConfigMachine& m) { m.NetworkCard = 0; }, kGuiMachineNetworkPort, "300h", false},
        {"IRQ of an AdLib", [](ConfigMachine& m) { m.SoundCard = 1, m.SoundIRQ = 7; }, kGuiMachineSoundIrq, "IRQ 7",
         false},
        {"DMA of an SB16", [](ConfigMachine& m) { m.SoundCard = 6, m.SoundDMA = 2; }, kGuiMachineSoundDma, "DMA 1",
         true},
        {"MPU above range", [](ConfigMachine& m) { m.MPU401 = 9; }, kGuiMachineMpu401, "UART Only", true},
        {"mouse above range", [](ConfigMachine& m) { m.Mouse = 7; }, kGuiMachineMouse, "Serial (COM1)", true},
        {"Pentium video", [](ConfigMachine& m) { m.Model = 9, m.Video = -1; }, kGuiMachineVideoCard,
         "Model Default (SVGA Cirrus GD5446 PCI)", true},
        {"386 video", [](ConfigMachine& m) { m.Model = 1, m.Video = -1; }, kGuiMachineVideoCard,
         "Model Default (SVGA Cirrus GD5428 ISA)", true},
        {"CGA", [](ConfigMachine& m) { m.Video = 0; }, kGuiMachineVideoCard, "IBM CGA", true},
    };
    ConfigMachine saved = config_machine;
    for (const Case& c : cases) {
        // Every case starts from the same settings, so one case's change cannot leak into the
        // next.
        config_machine = saved;
        c.set(config_machine);
        // Must come before the combo is built, so that the settings and the emulator's pending
        // machine agree when the preview is made.
        Apply();
        GuiComboModel m = gui_machine_combo_model(c.item);
        EXPECT_EQ(m.preview, c.preview) << c.what;
        EXPECT_EQ(m.enabled, c.enabled) << c.what;
        // Without a game there is no game default to return to, so no row may offer one, and the
        // origin checked next stays 0.
        for (const GuiComboRow& r : m.rows) EXPECT_FALSE(r.game_default) << c.what;
        EXPECT_EQ(m.origin, 0) << c.what;
    }
    // Out-of-range values mark the row they show.
    config_machine = saved;
    config_machine.NetworkCard = 1;
    config_machine.NetworkIRQ = 7;
    config_machine.DriveTiming = 5;
    // Comparing the full list of marked rows shows that IRQ 10 is marked and that nothing else is.
    EXPECT_EQ(Selected(gui_machine_combo_model(kGuiMachineNetworkIrq)), std::vector<std::string>{"IRQ 10"});
    EXPECT_EQ(Selected(gui_machine_combo_model(kGuiMachineDriveTiming)), std::vector<std::string>{"Auto"});

    // The greyed FPU explains itself without an origin line.
    config_machine.Model = 2;
    Apply();
    GuiComboModel fpu = gui_machine_combo_model(kGuiMachineFpu);
    EXPECT_EQ(fpu.tooltip, std::vector<std::string>{"The 80486DX2 has its FPU built in."});
    EXPECT_FALSE(fpu.origin_line);

    // The MPU-401's first tooltip line follows the card.
    config_machine.SoundCard = 6;
    EXPECT_EQ(gui_machine_combo_model(kGuiMachineMpu401).tooltip[0], "The card's MIDI port at 330h, on its IRQ.");
    // There is no Apply between the two checks, so the tooltip must follow the settings record
    // itself and not the machine last applied.
    config_machine.SoundCard = 3;
    EXPECT_EQ(gui_machine_combo_model(kGuiMachineMpu401).tooltip[0], "A separate MPU-401 at 330h, on IRQ 2 (9).");

    // Models in display order; the Pentiums need the recompiler only where the host refuses it.
    ASSERT_TRUE(emu_set_dynarec(true));
    GuiComboModel models = gui_machine_combo_model(kGuiMachineModel);
    // Rows are in display order, which is not the order of the Model values: row 2 is the
    // 486SX-33, stored as Model 3, and row 3 is the 486DX2-66, stored as Model 2. A row index must
    // not be used as a model number.
    ASSERT_EQ(models.rows.size(), 10u);
    EXPECT_EQ(models.rows[2].label, "486SX-33");
    EXPECT_EQ(models.rows[3].label, "486DX2-66");
    EXPECT_EQ(models.rows[3].detail, "80486DX2 66 MHz");
    EXPECT_EQ(models.rows[7].detail, "Pentium 133 MHz");
    CoreDevices(emu_core).cpu->dynarec->unavailable = 1;
    // The detail text is fixed when the combo model is built, so it has to be built again to see
    // the changed flag.
    models = gui_machine_combo_model(kGuiMachineModel);
    EXPECT_EQ(models.rows[7].detail, "Pentium 133 MHz, needs dynarec");
    EXPECT_EQ(models.rows[3].detail, "80486DX2 66 MHz");
    CoreDevices(emu_core).cpu->dynarec->unavailable = 0;
    config_machine = saved;
    Apply();
}

// A pick takes the combo model and a row index and writes that row's value to the record in scope.
// Picks on a greyed combo or with an index outside the rows leave the setting as it was.
TEST_F(GuiMachine, PicksWriteTheRecordInScope) {
    ConfigMachine saved = config_machine;
    GuiComboModel speed = gui_machine_combo_model(kGuiMachineCpuSpeed);
    gui_machine_combo_pick(kGuiMachineCpuSpeed, speed, RowOf(speed, "100 MHz"));
    EXPECT_EQ(config_machine.CPUSpeed, 100);
    // Row 0 is "Model Default", stored as -1. The combo model built before the first pick still
    // serves here, because the pick needs only its rows.
    gui_machine_combo_pick(kGuiMachineCpuSpeed, speed, 0);
    EXPECT_EQ(config_machine.CPUSpeed, -1);
    GuiComboModel fpu = gui_machine_combo_model(kGuiMachineFpu);  // greyed on the 486DX2: nothing is picked
    gui_machine_combo_pick(kGuiMachineFpu, fpu, 0);
    EXPECT_EQ(config_machine.FPU, saved.FPU);
    GuiComboModel port;
    // The port combo is greyed without a network card, and a greyed combo ignores picks, so the
    // card has to be set before the combo model is built.
    config_machine.NetworkCard = 1;
    port = gui_machine_combo_model(kGuiMachineNetworkPort);
    gui_machine_combo_pick(kGuiMachineNetworkPort, port, 3);
    EXPECT_EQ(config_machine.NetworkPort, 0x360);
    gui_machine_combo_pick(kGuiMachineNetworkPort, port, 99);  // no such row
    EXPECT_EQ(config_machine.NetworkPort, 0x360);
    config_machine = saved;
}

TEST_F(GuiMachine, AGameInScope) {
    // Kept for comparison, to show that the picks and the Turbo switch below leave the global
    // settings alone.
    ConfigMachine global = config_machine;
    OpenGame();
    game_.SoundIRQ = 5;  // changed for this game only (origin 2)

    GuiComboModel irq = gui_machine_combo_model(kGuiMachineSoundIrq);
    EXPECT_EQ(irq.origin, 2);
    ASSERT_TRUE(irq.rows[0].game_default);
    EXPECT_EQ(irq.rows[0].label, "Game Default (IRQ 7)");
    // The game holds IRQ 5 while its default is 7, so the row leading back to the default is
    // offered but not marked.
    EXPECT_FALSE(irq.rows[0].selected);
    EXPECT_TRUE(irq.rows[0].separator_after);
    gui_machine_combo_pick(kGuiMachineSoundIrq, irq, 0);
    // Picking "Game Default" writes the default's value, 7, into the game's record; it does not
    // store a special marker.
    EXPECT_EQ(game_.SoundIRQ, 7);
    EXPECT_EQ(config_machine.SoundIRQ, global.SoundIRQ);

    // Set by the descriptor: the Game Default row is marked.
    GuiComboModel model = gui_machine_combo_model(kGuiMachineModel);
    EXPECT_EQ(model.origin, 1);
    EXPECT_TRUE(model.rows[0].selected);
    // RAM set by neither file still counts as the game's when its default differs.
    EXPECT_EQ(gui_machine_combo_model(kGuiMachineRam).origin, 1);
    EXPECT_EQ(gui_machine_combo_model(kGuiMachineMouse).origin, 0);
    // The CD-ROM drive is the machine's, not the game's: greyed, no Game Default row.
    GuiComboModel cd = gui_machine_combo_model(kGuiMachineCdromDrive);
    EXPECT_FALSE(cd.enabled);
    EXPECT_FALSE(cd.rows[0].game_default);

    std::vector<GuiMachineHeaderLine> lines = gui_machine_header_lines();
    // At least two, because messages about the configuration may follow the machine's line and the
    // scope line.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "Changes apply to Stunts only");
    EXPECT_EQ(lines[1].color, kGuiGameChange);

    // Turbo with a game open: the game keeps it and saves it, the global setting stays.
    bool turbo = emu_core->running_config.turbo != 0;
    gui_machine_toggle_turbo();
    EXPECT_EQ(emu_core->running_config.turbo != 0, !turbo);
    EXPECT_EQ(game_.Turbo, !turbo);
    EXPECT_EQ(config_machine.Turbo, global.Turbo);
    // The count runs from OpenGame, so it also shows that the IRQ pick above did not save anything
    // by itself; only the Turbo switch did.
    EXPECT_EQ(saves, 1);
}

TEST_F(GuiMachine, HeaderAfterResetAndSwitches) {
    ConfigMachine saved = config_machine;
    // Off: the pending machine, nothing about a reset.
    std::vector<GuiMachineHeaderLine> lines = gui_machine_header_lines();
    // With the power off the header is the machine's line plus one line for each message from the
    // configuration check.
    ASSERT_EQ(lines.size(), 1u + emu_core->pending_check.message_count);
    EXPECT_EQ(lines[0].text, gui_machine_one_line(emu_core->pending_config));
    EXPECT_FALSE(gui_machine_needs_reset());

    ASSERT_TRUE(emu_power_on());
    // Taken before the settings change, so the check below can prove that the first header line
    // still describes the machine that is running.
    std::string running = gui_machine_one_line(emu_core->running_config);
    config_machine.Model = 0;
    config_machine.RAM = 4;
    Apply();
    lines = gui_machine_header_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, running);
    // FPU was not touched, so the 386SX keeps the coprocessor setting it inherited and the text
    // includes "+ 80387".
    EXPECT_EQ(lines[1].text, "After reset: 386SX 20 MHz + 80387 \xc2\xb7 4 MB");
    EXPECT_TRUE(gui_machine_needs_reset());

    // Turbo acts at once on the running machine and the global setting.
    bool turbo = emu_core->running_config.turbo != 0;
    gui_machine_toggle_turbo();
    EXPECT_EQ(emu_core->running_config.turbo != 0, !turbo);
    // Running and pending change together, so Turbo alone leaves no difference that would call for
    // a reset.
    EXPECT_EQ(emu_core->pending_config.turbo != 0, !turbo);
    EXPECT_EQ(config_machine.Turbo, !turbo);

    // The boot menu reaches the firmware at the next start.
    config_emulator.BIOSBootMenu = false;
    gui_machine_toggle_boot_menu();
    EXPECT_TRUE(config_emulator.BIOSBootMenu);
    config_machine = saved;
    Apply();
    // The reset makes the pending configuration the running one. After it the two agree again, and
    // the firmware's boot menu flag has been passed on.
    gui_action_reset();
    EXPECT_FALSE(gui_machine_needs_reset());
    EXPECT_EQ(CoreDevices(emu_core).fw_cfg->show_boot_menu, 1);
    EXPECT_EQ(CoreDevices(emu_core).fw_cfg->boot_menu_wait, 2500);
    gui_machine_toggle_boot_menu();
    gui_action_reset();
    EXPECT_EQ(CoreDevices(emu_core).fw_cfg->show_boot_menu, 0);

    // The recompiler setting reaches the processor both ways.
    emu_set_dynarec(false);
    // Starting from a known off state makes both flips predictable: the first must turn the
    // recompiler on and the second off.
    gui_machine_toggle_dynarec();
    EXPECT_TRUE(config_emulator.Dynarec);
    EXPECT_TRUE(CoreDevices(emu_core).cpu->dynarec != nullptr && CoreDevices(emu_core).cpu->dynarec->enabled);
    gui_machine_toggle_dynarec();
    EXPECT_FALSE(config_emulator.Dynarec);
    // A processor with no recompiler object and one with a disabled object both count as off, so
    // the null test comes first.
    EXPECT_FALSE(CoreDevices(emu_core).cpu->dynarec != nullptr && CoreDevices(emu_core).cpu->dynarec->enabled);
    // The core is shared between tests, and HeaderAfterResetAndSwitches itself begins by expecting
    // a machine that is off.
    emu_power_off();
}

TEST_F(GuiMachine, ResetAndBootFrom) {
    ConfigMachine saved = config_machine;
    config_machine.CDROMDrive = 0;
    Apply();
    EXPECT_TRUE(gui_boot_from_enabled(1));
    EXPECT_TRUE(gui_boot_from_enabled(2));
    EXPECT_FALSE(gui_boot_from_enabled(3));  // no hard disk
    EXPECT_FALSE(gui_boot_from_enabled(4));  // no CD-ROM drive
    // Entry 3 is disabled, so choosing it must change nothing and the boot device stays 0.
    gui_boot_from(3);
    EXPECT_EQ(emu_core->boot_device, 0);
    gui_boot_from(2);
    EXPECT_EQ(emu_core->boot_device, 2);
    config_machine.CDROMDrive = 3;
    Apply();
    // Fitting a drive is enough to enable the entry; the test puts no disc in it.
    EXPECT_TRUE(gui_boot_from_enabled(4));
    // Withdraws the choice of device 2 made above, so it does not carry over into another test.
    emu_core->SetBootDevice(0);
    config_machine = saved;
    Apply();
}

TEST_F(GuiMachine, PickingAModelWithThePointer) {
    ConfigMachine saved = config_machine;
    config_machine.Model = 2;
    Apply();
    // Gives the menu bar time to be laid out with the new settings before its items are looked up
    // and clicked.
    Frame();
    Frame();
    ASSERT_TRUE(OpenMachineCombo("Model", "##machine_model"));
    ASSERT_NE(ImGui::FindWindowByName("##Combo_00"), nullptr);
    // Needs both the position and the label: 386SX-20 is the first row, and it is stored as Model
    // 0.
    ASSERT_TRUE(PickComboRow(0, "386SX-20"));
    EXPECT_EQ(config_machine.Model, 0);
    // The pick reached the machine in the same frame.
    EXPECT_EQ(emu_core->pending_config.model, 0);
    config_machine = saved;
    Apply();
}

TEST_F(GuiMachine, EveryMachineSubmenuOpens) {
    Frame();
    Frame();
    ASSERT_TRUE(OpenBarMenu("Emulator"));
    ASSERT_TRUE(ClickItem("###Menu_00", IdIn("###Menu_00", "Machine")));
    for (const char* label :
         {"Model", "CPU Speed", "Main RAM", "FPU", "Video Card", "Sound Card", "Mouse", "Network Card", "Serial Ports",
          "Floppy A", "Floppy B", "CD-ROM Drive", "CD-ROM Speed", "Drive Timing", "Summary"}) {
        // Hovering is enough to open a submenu once its parent menu is open, so the loop moves
        // from label to label without clicking.
        ASSERT_TRUE(HoverItem("###Menu_01", IdIn("###Menu_01", label))) << label;
        // The frames let the pointer settle and the previous submenu give way to the new one.
        for (int i = 0; i < 30; ++i) Frame();
        ImGuiWindow* sub = ImGui::FindWindowByName("###Menu_02");
        ASSERT_NE(sub, nullptr) << label;
        // ImGui keeps a window object after the window closes, so finding it does not prove that
        // it is open; Active does.
        EXPECT_TRUE(sub->Active) << label;
        // All these submenus share one window, because ImGui takes the identity from the part
        // after "###". The visible part of the name is what tells which submenu is really showing.
        EXPECT_EQ(std::string(sub->Name), std::string(label) + "###Menu_02");
    }
}
