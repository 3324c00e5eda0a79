// Debugger windows opened through the host at their first sizes, in every
// debugger font the program offers: the widest value of each column is
// drawn whole, inside its cell and inside the window.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bus/memory_bus.h"
#include "cpu/cpu_register_file.h"
#include "debug/debug_cpu.h"
#include "drawn_text.h"
#include "front/config.h"
#include "front/emu.h"
#include "headless_fixture.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"

namespace {

class GuiDebugWidestValues : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_machine_ = config_machine;
        saved_debug_ = config_debug;
    }
    void TearDown() override {
        config_machine = saved_machine_;
        config_debug = saved_debug_;
        GuiTest::TearDown();
    }
    void PowerOn(int model) {
        config_machine.Model = model;
        config_machine.RAM = 4;
        emu_apply_machine_config();
        ASSERT_TRUE(emu_power_on());
    }
    void Poke(uint32_t at, uint32_t value) {
        BusAccessContext access{};
        for (int i = 0; i < 4; ++i)
            CoreDevices(emu_core).memory->Write8(at + uint32_t(i), uint8_t(value >> (8 * i)), &access);
    }
    // For each debugger font: a new GUI (no window has a size yet), the
    // window `title` opened by `flag` and drawn a few frames, then every
    // text of `texts` (the n-th place it is drawn, as a pair) must be whole.
    void ExpectWhole(const char* title, bool ConfigDebug::*flag, const std::vector<std::pair<std::string, int>>& texts,
                     bool scroll_to_end = false) {
        for (int type = 0; type < 2; ++type)
            for (int size = 0; size < 4; ++size) {
                SCOPED_TRACE(std::string(title) + ", font type " + std::to_string(type) + " size " +
                             std::to_string(size));
                config_debug.FontType = type;
                config_debug.FontSize = size;
                gui_destroy();
                ASSERT_TRUE(gui_init());
                ImGuiIO& io = ImGui::GetIO();
                io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
                io.DisplaySize = ImVec2(1920, 1080);
                io.IniFilename = nullptr;
                ImGui::GetIO().ConfigErrorRecoveryEnableAssert = false;
                config_debug.Debug = true;
                config_debug.*flag = true;
                for (int i = 0; i < 5; ++i) Frame();
                ImGuiWindow* window = Window(title);
                ASSERT_NE(window, nullptr);
                // Scrolled to the texts' line: the lines a scroll hides are not drawn.
                ImGui::SetScrollY(window, scroll_to_end ? window->ScrollMax.y : 0.0f);
                Frame();
                Frame();
                for (const auto& [text, nth] : texts) {
                    const DrawnText t = FindDrawnText(title, text, nth);
                    EXPECT_TRUE(t.found) << "\"" << text << "\" (" << nth << ") is not drawn whole";
                    if (!t.found) continue;
                    EXPECT_TRUE(t.whole) << "\"" << text << "\" (" << nth << ") is cut";
                    EXPECT_LE(t.box.Max.x, window->InnerClipRect.Max.x)
                        << text << " in a window " << window->Size.x << " wide";
                }
            }
    }
    // The GDT of a protected-mode machine with the longest types and flags: a
    // 32-bit conforming readable code segment, an expand-down data segment, a
    // call gate (its base is a selector and an offset) and a busy 32-bit TSS.
    void WidestDescriptors() {
        const uint32_t gdt = 0x5000;
        const uint32_t entries[][2] = {{0, 0},
                                       {0x1234FFFF, 0xFFCF9F12},
                                       {0x5678FFFF, 0xFFCF9712},
                                       {0x00085678, 0x12348C00},
                                       {0x9ABC0067, 0x00008B34}};
        for (uint32_t i = 0; i < 5; ++i) {
            Poke(gdt + 8 * i, entries[i][0]);
            Poke(gdt + 8 * i + 4, entries[i][1]);
        }
        CpuRegisterFile r = CpuRegisterFile::From(*emu_core->CpuView());
        r.mode = CPU_MODE_PROTECTED;
        r.cr0 |= 1;
        r.gdtr_base = gdt;
        r.gdtr_limit = 5 * 8 - 1;
        debug_commit_registers(r, false);
    }
    ConfigMachine saved_machine_;
    ConfigDebug saved_debug_;
};

TEST_F(GuiDebugWidestValues, DescriptorTablesColumns) {
    PowerOn(5);
    WidestDescriptors();
    ExpectWhole("Descriptor Tables", &ConfigDebug::DescriptorTables,
                {{"P D G CRA", 0},
                 {"P D G EWA", 0},
                 {"CODE32", 0},
                 {"CALL GATE32", 0},
                 {"TSS32 BUSY", 0},
                 {"0008:12345678", 0},
                 {"FLAGS", 0}});
}

// A window the user made narrower than the columns scrolls them: the flags
// are reached whole at the list's right end.
TEST_F(GuiDebugWidestValues, NarrowDescriptorTablesScrollToTheFlags) {
    PowerOn(5);
    WidestDescriptors();
    config_debug.Debug = config_debug.DescriptorTables = true;
    for (int i = 0; i < 4; ++i) Frame();
    ImGui::SetWindowSize("Descriptor Tables", ImVec2(260, 278));
    for (int i = 0; i < 3; ++i) Frame();
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::strstr(w->Name, "Descriptor Tables/") && std::strstr(w->Name, "##descriptors")) list = w;
    ASSERT_NE(list, nullptr) << "the list does not scroll on its own";
    ASSERT_GT(list->ScrollMax.x, 0.0f);
    ImGui::SetScrollX(list, list->ScrollMax.x);
    Frame();
    Frame();
    const DrawnText flags = FindDrawnText("Descriptor Tables", "P D G CRA");
    ASSERT_TRUE(flags.found);
    EXPECT_TRUE(flags.whole);
}

// Image names of twenty characters in both drives, side by side.
TEST_F(GuiDebugWidestValues, FloppyDrivesImageNames) {
    PowerOn(2);
    ASSERT_EQ(emu_core->running_config.floppy_drives, 2u);
    const char* const names[2] = {"DRIVEZEROIMAGENAMEAB.img", "DRIVEONEIMAGENAMEXYZ.img"};
    for (int drive = 0; drive < 2; ++drive) {
        const std::string image = Path(names[drive]);
        WriteWhole(image, std::string(1474560, '\xF6'));
        ASSERT_TRUE(emu_floppy_insert(drive, image.c_str(), false, false)) << drive;
    }
    ExpectWhole("Floppy Drives", &ConfigDebug::FloppyDrives,
                {{"DRIVEZEROIMAGENAMEAB", 0}, {"DRIVEONEIMAGENAMEXYZ", 0}, {"80x2x18 1440K", 1}});
}

// A PCI board: the upper memory legend is the window's widest line.
TEST_F(GuiDebugWidestValues, SystemControlPciPart) {
    PowerOn(5);
    ExpectWhole("System Control", &ConfigDebug::SystemControl,
                {{"(- open, R read-only, W write-only, M RAM)", 0}, {"UPPER MEMORY", 0}, {"CONFADD", 0}, {"C0000", 0}},
                true);
}

}  // namespace
