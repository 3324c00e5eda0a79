// The PCI GD5446 of the Pentium models answers as PCI device 8, so the
// firmware finds it, places its memory BAR and runs its video BIOS.
#include <gtest/gtest.h>

#include "common/boot_machine.h"
#include "bus/io_bus.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

namespace {

constexpr int kPentium75 = 5;
constexpr int kVga = 2;

uint32_t ReadConfig32(BootMachine& m, int device, int function, int reg) {
    m.core().WritePort(0xCF8, 0x80000000u | (device << 11) | (function << 8) | reg, 32);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(CoreDevices(m.core()).io->In(0xCFC + i, nullptr)) << (8 * i);
    return v;
}

void WriteConfig32(BootMachine& m, int device, int function, int reg, uint32_t value) {
    m.core().WritePort(0xCF8, 0x80000000u | (device << 11) | (function << 8) | reg, 32);
    for (int i = 0; i < 4; ++i)
        CoreDevices(m.core()).io->Out(0xCFC + i, static_cast<uint8_t>(value >> (8 * i)), nullptr);
}

TEST(PciVideo, Gd5446ConfigurationSpaceThroughThePorts) {
    BootMachine m;
    ASSERT_TRUE(m.Start(kPentium75));  // default card: the GD5446
    EXPECT_EQ(ReadConfig32(m, 8, 0, 0x00), 0x00B81013u);
    EXPECT_EQ(ReadConfig32(m, 8, 0, 0x08) >> 24, 0x03u);  // display controller
    EXPECT_EQ(ReadConfig32(m, 8, 1, 0x00), 0xFFFFFFFFu);  // one function only
    // BAR sizing: only the top byte holds, a 16 MB memory window.
    WriteConfig32(m, 8, 0, 0x10, 0xFFFFFFFF);
    EXPECT_EQ(ReadConfig32(m, 8, 0, 0x10), 0xFF000000u);
    WriteConfig32(m, 8, 0, 0x10, 0xE0123456);
    EXPECT_EQ(ReadConfig32(m, 8, 0, 0x10), 0xE0000000u);
    EXPECT_EQ(CoreDevices(m.core()).video->pci_bar0, 0xE0000000u);
    // Command: only I/O, memory and palette snoop stick.
    WriteConfig32(m, 8, 0, 0x04, 0xFFFF);
    EXPECT_EQ(ReadConfig32(m, 8, 0, 0x04) & 0xFFFF, 0x0023u);
    WriteConfig32(m, 8, 0, 0x3C, 0x0B);
    EXPECT_EQ(ReadConfig32(m, 8, 0, 0x3C) & 0xFF, 0x0Bu);
}

TEST(PciVideo, SlotEightIsEmptyWithAnIsaCard) {
    BootMachine m;
    ASSERT_TRUE(m.Start(kPentium75, kVga));
    EXPECT_EQ(ReadConfig32(m, 8, 0, 0x00), 0xFFFFFFFFu);
}

TEST(PciVideo, FirmwarePlacesTheApertureAndRunsTheVideoBios) {
    BootMachine m;
    ASSERT_TRUE(m.Start(kPentium75));
    ASSERT_GT(m.RunUntil([&] { return Contains(m.DebugConsole(), "Booting from Floppy..."); }, 400), 0)
        << m.DebugConsole();
    const std::string log = m.DebugConsole();
    EXPECT_TRUE(Contains(log, "PCI: init bdf=00:08.0 id=1013:00b8")) << log;
    EXPECT_TRUE(Contains(log, "Start SeaVGABIOS")) << log;
    EXPECT_FALSE(Contains(log, "PCI: No VGA devices found")) << log;
    const VideoCard& card = *CoreDevices(m.core()).video;
    EXPECT_NE(card.pci_bar0, 0u);
    EXPECT_EQ(card.pci_bar0 & 0x00FFFFFFu, 0u);
    EXPECT_TRUE(card.pci_command & 0x02) << "memory decoding on";
}

}  // namespace
