// A machine with the 3dfx Voodoo: the board as PCI device 9, its window on
// the memory bus once the BAR and memory decoding are set, its retraces in
// the video card's scheduler slot, and its state in the machine's states.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "devices/pci_bus.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "bus/memory_bus.h"
#include "video/video_card.h"
#include "video/voodoo.h"
#include "machine/korvane_core_access.h"

namespace {

// Finds a model by its id, so the tests do not depend on the table's order; -1 when no id matches.
int ModelIndex(const char* id) {
    for (int i = 0; i < kMachineModelCount; ++i)
        if (std::strcmp(kMachineModels[i].id, id) == 0) return i;
    return -1;
}

// Builds a machine the caller owns. The settings go in before CheckConfiguration and
// CreateDevices, since the board is fitted, or left out, while the devices are made.
std::unique_ptr<KorvaneCore> MakeCore(int model, int voodoo) {
    auto core = std::make_unique<KorvaneCore>();
    core->machine_settings[kSetModel] = model;
    core->machine_settings[kSetVoodoo] = voodoo;
    core->CheckConfiguration();
    core->CreateDevices();
    core->PowerOn();
    return core;
}

// Goes through the PCI configuration ports as a guest would: bit 31 enables the access, the device
// number starts at bit 11, and the register is rounded down to a dword. Device 9, register 0x10
// gives 0x80004810. The four data bytes are then joined lowest first.
uint32_t ReadConfig(PciBus& bus, int device, int reg) {
    bus.WriteConfigAddress(0x80000000u | device << 11 | (reg & 0xFC));
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(bus.ReadConfigData(static_cast<uint16_t>(0xCFC + i), 0)) << (8 * i);
    return v;
}

// The address carries the dword and the port picks the byte within it: register 0x13 selects 0x10
// and writes port 0xCFF.
void WriteConfigByte(PciBus& bus, int device, int reg, uint8_t value) {
    bus.WriteConfigAddress(0x80000000u | device << 11 | (reg & 0xFC));
    bus.WriteConfigData(static_cast<uint16_t>(0xCFC + (reg & 3)), value, 0);
}

TEST(VoodooMachine, FittedOnlyWhereAsked) {
    const int pentium = ModelIndex("pentium_200");
    ASSERT_GE(pentium, 0);
    auto plain = MakeCore(pentium, 0);
    EXPECT_EQ(CoreDevices(plain).video->voodoo, nullptr);
    EXPECT_EQ(CoreDevices(plain).memory->FindRegionById(Voodoo::kRegionId), nullptr);
    // With no device in the slot a configuration read returns all ones.
    EXPECT_EQ(ReadConfig(*CoreDevices(plain).pci, Voodoo::kPciDevice, 0), 0xFFFFFFFFu);

    auto core = MakeCore(pentium, 1);
    ASSERT_NE(CoreDevices(core).video->voodoo, nullptr);
    // The vendor id 0x121A is in the low half and the device id 1 in the high half.
    EXPECT_EQ(ReadConfig(*CoreDevices(core).pci, Voodoo::kPciDevice, 0), 0x0001121Au);
    EXPECT_EQ(ReadConfig(*CoreDevices(core).pci, Voodoo::kPciDevice, 0x10), 0xFF000000u);
    MemoryRegion* region = CoreDevices(core).memory->FindRegionById(Voodoo::kRegionId);
    ASSERT_NE(region, nullptr);
    EXPECT_STREQ(region->name, "3dfx Voodoo");
}

TEST(VoodooMachine, WindowFollowsTheBarAndMemoryDecoding) {
    auto core = MakeCore(ModelIndex("pentium_200"), 1);
    Voodoo& v = *CoreDevices(core).video->voodoo;
    PciBus& pci = *CoreDevices(core).pci;
    MemoryBus& bus = *CoreDevices(core).memory;
    // The top byte of the base address register is enough to place the window at 0xE0000000. Bit 1
    // of the command register, written next, is what turns memory decoding on.
    WriteConfigByte(pci, Voodoo::kPciDevice, 0x13, 0xE0);
    WriteConfigByte(pci, Voodoo::kPciDevice, 0x04, 0x02);
    WriteConfigByte(pci, Voodoo::kPciDevice, 0x40, 0x03);  // initEnable: registers and FIFO
    EXPECT_EQ(v.pci_base, 0xE0000000u);
    // Registers are numbered by dword, so the number times 4 is the byte offset in the window.
    bus.Write32(0xE0000000u + Voodoo::kColor0 * 4, 0x12345678, nullptr);
    EXPECT_EQ(v.regs[Voodoo::kColor0], 0x12345678u);
    EXPECT_EQ(bus.Read32(0xE0000000u + Voodoo::kColor0 * 4, nullptr), 0x12345678u);
    EXPECT_EQ(bus.Read8(0xE0000000u, nullptr) & 0x3F, 63u);  // status: an idle PCI FIFO
    // Memory decoding off unmaps the window.
    WriteConfigByte(pci, Voodoo::kPciDevice, 0x04, 0x00);
    // Writes a different value to the old address; the register keeping 0x12345678 shows that the
    // write no longer reaches the board.
    bus.Write32(0xE0000000u + Voodoo::kColor0 * 4, 1, nullptr);
    EXPECT_EQ(v.regs[Voodoo::kColor0], 0x12345678u);
}

TEST(VoodooMachine, RetracesRunAndStateTravels) {
    const int pentium = ModelIndex("pentium_200");
    auto core = MakeCore(pentium, 1);
    core->powered = 1;
    Voodoo& v = *CoreDevices(core).video->voodoo;
    // From here the board is driven directly, without the bus, so no base address or memory
    // decoding has to be set up first.
    v.WritePciConfig(0, 0x40, 3);
    v.WriteDword(0x214, 0);                              // fbiInit1: timing out of reset
    // Both halves are stored one less than they mean: 703 + 1 + 95 + 1 = 800. The vertical halves
    // in the next write add up as they stand, 45 + 480 = 525.
    v.WriteDword(0x220, (703u << 16) | 95u);             // h_total 800
    v.WriteDword(0x224, (45u << 16) | 480u);             // 525 lines
    v.WriteDword(0x20C, (480u << 16) | 639u);            // 640 x 480
    // Ors bit 0 into the register's present value so that its other bits survive.
    v.WriteDword(0x210, v.regs[Voodoo::kFbiInit0] | 1);  // drive the monitor
    ASSERT_TRUE(v.video_on);
    EXPECT_EQ(CoreDevices(core).video->voodoo_output, 1);
    // A 16-bit pixel with just its five red bits set, put straight into board memory; it comes out
    // below as opaque full red, 0xFFFF0000.
    v.frame_buffer[5] = 0xF800;
    v.WriteDword(0x218, 150u << 11);
    v.WriteDword(0x214, 10u << 4);
    v.WriteDword(0x220, (703u << 16) | 95u);
    std::vector<uint32_t> picture(1280 * 1024);
    for (int i = 0; i < 3; ++i) core->RunFrame(picture.data(), nullptr, nullptr, false);
    EXPECT_GE(v.retraces, 2u);
    EXPECT_EQ(CoreDevices(core).video->frame_width, 640u);
    EXPECT_EQ(picture[5], 0xFFFF0000u);

    std::stringstream state;
    ASSERT_TRUE(core->SaveState(state, nullptr, false, false));
    // The state is loaded into a second machine of the same model with the board fitted, so
    // whatever matches afterwards came from the stream.
    auto other = MakeCore(pentium, 1);
    other->powered = 1;
    ASSERT_TRUE(other->LoadState(state));
    Voodoo& w = *CoreDevices(other).video->voodoo;
    EXPECT_EQ(w.frame_buffer[5], 0xF800);
    EXPECT_EQ(w.regs[Voodoo::kHSync], v.regs[Voodoo::kHSync]);
    EXPECT_EQ(w.retraces, v.retraces);
    EXPECT_TRUE(w.video_on);

    // Clearing fbiInit0 bit 0 gives the monitor back to the VGA: its own
    // frames come again, at its own size.
    v.WriteDword(0x210, v.regs[Voodoo::kFbiInit0] & ~1u);
    EXPECT_EQ(CoreDevices(core).video->voodoo_output, 0);
    // Taken after the monitor is handed back, so the growth checked below happened while the VGA
    // was showing.
    const uint32_t retraces = v.retraces;
    // The picture buffer is reused and still holds the red pixel, so its change shows that the
    // VGA's frames were written over it.
    for (int i = 0; i < 3; ++i) core->RunFrame(picture.data(), nullptr, nullptr, true);
    EXPECT_GT(v.retraces, retraces);  // the board keeps its timing
    EXPECT_NE(CoreDevices(core).video->frame_width, 640u);
    EXPECT_NE(picture[5], 0xFFFF0000u);
}

TEST(VoodooMachine, VoodooThreadSwitchesTheWorkersAndKeepsThePicture) {
    auto core = MakeCore(ModelIndex("pentium_200"), 1);
    core->powered = 1;
    Voodoo& v = *CoreDevices(core).video->voodoo;
    // The setting is on by default: the fitted board draws on workers.
    EXPECT_GE(v.renderer->WorkerCount(), 1);
    v.WritePciConfig(0, 0x40, 3);
    v.WriteDword(0x214, 0);
    v.WriteDword(0x220, (703u << 16) | 95u);
    v.WriteDword(0x224, (45u << 16) | 480u);
    v.WriteDword(0x20C, (480u << 16) | 639u);
    v.WriteDword(0x210, v.regs[Voodoo::kFbiInit0] | 1);
    v.WriteDword(0x218, 150u << 11);
    v.WriteDword(0x214, 10u << 4);
    v.WriteDword(0x220, (703u << 16) | 95u);
    // The upper halves stay zero, so the clip rectangle runs from 0 to 640 across and from 0 to
    // 480 down and a fill covers the whole screen.
    v.WriteDword(Voodoo::kClipLeftRight * 4, 640);
    v.WriteDword(Voodoo::kClipLowYHighY * 4, 480);
    v.WriteDword(Voodoo::kFbzMode * 4, 1u << 9);
    std::vector<uint32_t> picture(1280 * 1024);
    // Each fill is drawn by whatever draws at the time; the retrace shows it.
    const struct {
        bool threads;
        uint32_t colour;
        uint32_t shown;
    } steps[] = {{true, 0xFF0000, 0xFFFF0000u}, {false, 0x0000FF, 0xFF0000FFu}, {true, 0x00FF00, 0xFF00FF00u}};
    // On, off and on again covers the switch in both directions. Each step has its own colour, so
    // a picture left over from the step before cannot pass.
    for (const auto& step : steps) {
        core->SetVoodooThread(step.threads);
        // Checked before any frame runs: the change of workers takes effect within the call.
        EXPECT_EQ(v.renderer->WorkerCount() > 0, step.threads);
        v.WriteDword(Voodoo::kColor1 * 4, step.colour);
        // The write itself starts the fill, so the colour has to be in place first.
        v.WriteDword(Voodoo::kFastfillCmd * 4, 0);
        for (int i = 0; i < 3; ++i) core->RunFrame(picture.data(), nullptr, nullptr, false);
        EXPECT_EQ(picture[0], step.shown);
        // The last pixel of the 640 x 480 picture, index 307199; with pixel 0 it checks both ends
        // of the fill.
        EXPECT_EQ(picture[479 * 640 + 639], step.shown);
    }
}

}  // namespace
