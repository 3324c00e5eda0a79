// Headless boots of the built-in firmware: the machine runs SeaBIOS and the
// test reads what the BIOS writes to its debug console (port 0x402).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/guest_port.h"
#include "devices/system_board.h"
#include "machine/firmware_images.h"
#include "machine/firmware_set.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "machine/korvane_core_access.h"

namespace {

std::string ConsoleText(const BiosDebugConsole& c) {
    std::string text;
    for (uint32_t i = 0; i < c.count; ++i)
        text += static_cast<char>(c.text[(c.start + i) % BiosDebugConsole::kRingSize]);
    return text;
}

struct Machine {
    std::unique_ptr<KorvaneCore> core;
    std::string console;
};

// Powers on a machine of `model` with `video` running the named built-in
// images, runs `frames` frames and collects the debug console.
Machine Boot(int model, int video, const char* system_bios, const char* video_bios, int frames) {
    Machine m;
    m.core = std::make_unique<KorvaneCore>();
    KorvaneCore& core = *m.core;
    core.machine_settings[kSetModel] = model;
    core.machine_settings[kSetVideo] = video;
    core.CheckConfiguration();
    core.CreateDevices();
    // The images go into the set that power-on chose for this model and card,
    // so the next power-on keeps them and maps them.
    FirmwareImageData sys = GetFirmwareImage(system_bios);
    FirmwareImageData vid = GetFirmwareImage(video_bios);
    if (!sys.data || !vid.data) {
        ADD_FAILURE() << "built-in image missing: " << system_bios << " / " << video_bios;
        return m;
    }
    FirmwareSet* set = CoreDevices(core).firmware;
    set->system_bios = sys.data;
    set->video_bios = vid.data;
    RecordFirmwareImage(set, 0, system_bios, sys.data, sys.size);
    RecordFirmwareImage(set, 1, video_bios, vid.data, vid.size);
    core.PowerOn();
    core.powered = 1;
    std::vector<uint32_t> frame(1024 * 768);
    for (int i = 0; i < frames; ++i) core.RunFrame(frame.data(), nullptr, nullptr, true);
    if (CoreDevices(core).bios_debug_console) m.console = ConsoleText(*CoreDevices(core).bios_debug_console);
    return m;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST(FirmwareBoot, BannerOnEveryBoard) {
    const std::string banner = std::string("SeaBIOS (version ") + GetFirmwareVersionText() + ")";
    struct Case {
        const char* what;
        int model, video;
        const char* system_bios;
        const char* video_bios;
    } cases[] = {
        {"386SX, VGA", 0, 2, "SeaBIOS", "SeaVGABIOS"},
        {"486DX2, ISA GD5428", 2, 3, "SeaBIOS", "SeaVGABIOS CL-GD5428"},
        {"Pentium 75, VGA", 5, 2, "SeaBIOS 430FX", "SeaVGABIOS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m = Boot(c.model, c.video, c.system_bios, c.video_bios, 3);
        ASSERT_TRUE(CoreDevices(m.core).bios_debug_console) << "no debug console";
        EXPECT_TRUE(Has(m.console, banner)) << m.console;
    }
}

TEST(FirmwareBoot, IsaBoardIsFoundByItsSignatureOnA386) {
    // The ISA BIOS reads "KRVX" at 0x404 as one dword, then walks the fw_cfg
    // file directory (big-endian fields, swapped without the 486's bswap) and,
    // with no memory map there, sizes memory from CMOS. An instruction the 386
    // lacks would have ended in a reset and a second banner.
    Machine m = Boot(0, 2, "SeaBIOS", "SeaVGABIOS", 3);
    EXPECT_TRUE(Has(m.console, "Running on Korvane (ISA board)")) << m.console;
    EXPECT_TRUE(Has(m.console, "Found QEMU fw_cfg")) << m.console;
    EXPECT_TRUE(Has(m.console, "qemu/e820: fw_cfg file etc/e820 not found")) << m.console;
    EXPECT_TRUE(Has(m.console, "[cmos]")) << m.console;
    size_t first = m.console.find("SeaBIOS (version");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(m.console.find("SeaBIOS (version", first + 1), std::string::npos) << m.console;
}

// The whole power-on self-test up to the boot, on each board. It needs the
// processor to send a 16-bit OUT to the fw_cfg selector 0x510 and a 32-bit OUT
// or IN at 0xCF8 as one access (not split into bytes).
TEST(FirmwareBoot, PostReachesTheBootOnEveryBoard) {
    {
        SCOPED_TRACE("386SX, VGA: upper memory through the board's ports");
        Machine m = Boot(0, 2, "SeaBIOS", "SeaVGABIOS", 300);
        EXPECT_TRUE(Has(m.console, "Start SeaVGABIOS")) << m.console;
        EXPECT_TRUE(Has(m.console, "Korvane upper memory: roms c0000-c9000 read-only, ram c9000-f0000")) << m.console;
        EXPECT_TRUE(Has(m.console, "Booting from Floppy...")) << m.console;
        EXPECT_EQ(CoreDevices(m.core).board->upper_memory_enabled, 1);
        EXPECT_EQ(CoreDevices(m.core).board->rom_start_page, 0);
        EXPECT_EQ(CoreDevices(m.core).board->rom_end_page, 9);  // 36 KB of video BIOS
        EXPECT_EQ(CoreDevices(m.core).board->ram_start_page, 9);
    }
    {
        SCOPED_TRACE("386SX: a warm reboot through the 8042 unlocks the ROM area and runs POST again");
        Machine m = Boot(0, 2, "SeaBIOS", "SeaVGABIOS", 300);
        ASSERT_TRUE(Has(m.console, "Booting from Floppy...")) << m.console;
        m.core->WritePort(0x64, 0xFE, 8);
        std::vector<uint32_t> frame(1024 * 768);
        for (int i = 0; i < 300; ++i) m.core->RunFrame(frame.data(), nullptr, nullptr, true);
        std::string after = ConsoleText(*CoreDevices(m.core).bios_debug_console);
        size_t reboot = after.find("Attempting a hard reboot");
        ASSERT_NE(reboot, std::string::npos) << after;
        EXPECT_NE(after.find("Korvane upper memory", reboot), std::string::npos) << after;
        EXPECT_NE(after.find("Booting from Floppy...", reboot), std::string::npos) << after;
    }
    {
        SCOPED_TRACE("486DX2, ISA GD5428");
        Machine m = Boot(2, 3, "SeaBIOS", "SeaVGABIOS CL-GD5428", 120);
        EXPECT_TRUE(Has(m.console, "cirrus init 2")) << m.console;
        EXPECT_TRUE(Has(m.console, "Booting from Floppy...")) << m.console;
        EXPECT_EQ(CoreDevices(m.core).board->rom_end_page, 11);
    }
    {
        SCOPED_TRACE("Pentium 75, VGA: 430FX with PIIX");
        Machine m = Boot(5, 2, "SeaBIOS 430FX", "SeaVGABIOS", 120);
        EXPECT_TRUE(Has(m.console, "Running on Korvane (430FX board)")) << m.console;
        EXPECT_TRUE(Has(m.console, "PCI: init bdf=00:07.0 id=8086:122e")) << m.console;
        EXPECT_TRUE(Has(m.console, "PIIX3/PIIX4 init: elcr=00 0c")) << m.console;
        EXPECT_TRUE(Has(m.console, "ATA controller 1 at 1f0/3f4/0 (irq 14 dev 39)")) << m.console;
        EXPECT_TRUE(Has(m.console, "Start SeaVGABIOS")) << m.console;
        EXPECT_TRUE(Has(m.console, "Booting from Floppy...")) << m.console;
        EXPECT_FALSE(Has(m.console, "Unable to unlock ram")) << m.console;
        EXPECT_FALSE(Has(m.console, "Korvane upper memory")) << m.console;
    }
}

}  // namespace
