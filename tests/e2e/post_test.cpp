// Power-on self-test of every model with its default card, up to the boot,
// and the upper-memory set-up the firmware leaves behind.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "common/boot_machine.h"
#include "devices/system_board.h"
#include "machine/firmware_images.h"
#include "bus/io_bus.h"
#include "machine/machine_model.h"
#include "bus/memory_bus.h"
#include "machine/korvane_core_access.h"

namespace {

constexpr int kPostFrames = 400;

bool IsPci(int model) { return (kMachineModels[model].slots & kSlotPci) != 0; }

// Powers on and runs until the firmware starts the boot.
void PostToBoot(BootMachine& m, int model) {
    ASSERT_TRUE(m.Start(model));
    ASSERT_GT(m.RunUntil([&] { return Contains(m.DebugConsole(), "Booting from Floppy..."); }, kPostFrames), 0)
        << m.DebugConsole();
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Post, EveryModelPostsOnceWithItsDefaultCardAndFindsItsMemory) {
    const std::string banner = std::string("SeaBIOS (version ") + GetFirmwareVersionText() + ")";
    for (int model = 0; model < kMachineModelCount; ++model) {
        SCOPED_TRACE(kMachineModels[model].name);
        BootMachine m;
        PostToBoot(m, model);
        const std::string log = m.DebugConsole();
        const uint32_t ram = m.core().running_config.ram_bytes;
        ASSERT_GE(ram, 1u << 20);
        EXPECT_TRUE(Contains(log, banner)) << log;
        EXPECT_TRUE(Contains(log, IsPci(model) ? "Running on Korvane (430FX board)" : "Running on Korvane (ISA board)"))
            << log;
        // One POST only: a fault or a reset on the way would start it again.
        EXPECT_EQ(CountOf(log, "Running on Korvane"), 1u) << log;
        char line[80];
        std::snprintf(line, sizeof line, "RamSize: 0x%08x [cmos]", ram);
        EXPECT_TRUE(Contains(log, line)) << log;
        std::snprintf(line, sizeof line, "0000000000100000 - %016" PRIx64 " = 1 RAM", static_cast<uint64_t>(ram));
        EXPECT_TRUE(Contains(log, line)) << log;
        // The default card's video BIOS ran and the boot message is on screen.
        EXPECT_TRUE(Contains(log, "Start SeaVGABIOS")) << log;
        EXPECT_TRUE(Contains(m.Screen(), "Booting from Floppy...")) << m.Screen();
    }
}

TEST(Post, WithNoDiskThePostEndsWithNoBootableDevice) {
    for (int model : {0, 5}) {
        SCOPED_TRACE(kMachineModels[model].name);
        BootMachine m;
        ASSERT_TRUE(m.Start(model));
        // The empty drive fails after the firmware's floppy time-outs (about ten
        // seconds of machine time).
        ASSERT_GT(m.RunUntil([&] { return Contains(m.DebugConsole(), "No bootable device."); }, 1200), 0)
            << m.DebugConsole();
        EXPECT_TRUE(Contains(m.DebugConsole(), "Boot failed: could not read the boot disk")) << m.DebugConsole();
        EXPECT_TRUE(Contains(m.Screen(), "No bootable device.")) << m.Screen();
    }
}

uint8_t Peek(BootMachine& m, uint32_t address) {
    uint8_t v = 0xEE;
    EXPECT_TRUE(CoreDevices(m.core()).memory->PeekByte(address, &v)) << std::hex << address;
    return v;
}

// Writes a byte the way the processor does and reports whether it stuck.
bool WriteSticks(BootMachine& m, uint32_t address) {
    const uint8_t before = Peek(m, address);
    const uint8_t wanted = static_cast<uint8_t>(before ^ 0x5A);
    CoreDevices(m.core()).memory->Write8(address, wanted, nullptr);
    const bool stuck = Peek(m, address) == wanted;
    if (stuck) CoreDevices(m.core()).memory->Write8(address, before, nullptr);
    return stuck;
}

TEST(Post, IsaBoardShadowsTheRomsAndFreesTheUpperMemory) {
    BootMachine m;
    PostToBoot(m, 0);
    const SystemBoard& b = *CoreDevices(m.core()).board;
    EXPECT_TRUE(Contains(m.DebugConsole(), "Korvane upper memory: roms c0000-cb000 read-only, ram cb000-f0000"))
        << m.DebugConsole();
    EXPECT_EQ(b.upper_memory_enabled, 1);
    EXPECT_EQ(b.rom_start_page, 0);
    EXPECT_EQ(b.rom_end_page, 11);  // 44 KB of GD5428 BIOS
    EXPECT_EQ(b.ram_start_page, 11);
    for (int page = 0; page < 64; ++page) {
        SCOPED_TRACE(page);
        // Read-only RAM holding the video BIOS, then plain RAM up to 0xF0000,
        // then the read-only system BIOS.
        EXPECT_EQ(b.page_states[page], page < 11 ? 1 : page < 48 ? 3 : 1);
    }
    // Seen through the bus: the video BIOS is read-only, its signature intact,
    // the upper memory takes writes, the system BIOS does not.
    EXPECT_EQ(Peek(m, 0xC0000), 0x55);
    EXPECT_EQ(Peek(m, 0xC0001), 0xAA);
    EXPECT_FALSE(WriteSticks(m, 0xC0010));
    EXPECT_TRUE(WriteSticks(m, 0xCB000));
    EXPECT_TRUE(WriteSticks(m, 0xEFFFF));
    EXPECT_FALSE(WriteSticks(m, 0xF0000));
    EXPECT_FALSE(WriteSticks(m, 0xFFFF0));
}

uint8_t ReadPciConfig(BootMachine& m, int device, int reg) {
    m.core().WritePort(0xCF8, 0x80000000u | (device << 11) | (reg & 0xFC), 32);
    return CoreDevices(m.core()).io->In(static_cast<uint16_t>(0xCFC + (reg & 3)), nullptr);
}

TEST(Post, PciBoardProgramsTheShadowRegisters) {
    BootMachine m;
    PostToBoot(m, 5);
    EXPECT_FALSE(Contains(m.DebugConsole(), "Unable to unlock ram")) << m.DebugConsole();
    EXPECT_FALSE(Contains(m.DebugConsole(), "Korvane upper memory")) << m.DebugConsole();
    // PAM0 high nibble: the BIOS at 0xF0000 runs from read-only RAM.
    EXPECT_EQ(ReadPciConfig(m, 0, 0x59), 0x10);
    // PAM1 low nibble: the video BIOS at 0xC0000 likewise.
    EXPECT_EQ(ReadPciConfig(m, 0, 0x5A) & 0x0F, 0x01);
    const SystemBoard& b = *CoreDevices(m.core()).board;
    for (int page = 48; page < 64; ++page) EXPECT_EQ(b.page_states[page], 1) << page;
    EXPECT_EQ(b.page_states[0], 1);
    EXPECT_EQ(Peek(m, 0xC0000), 0x55);
    EXPECT_FALSE(WriteSticks(m, 0xC0010));
    EXPECT_FALSE(WriteSticks(m, 0xFFFF0));
}

}  // namespace
