// System board ports, PCI configuration space and the firmware configuration
// device, driven through their ports.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "devices/fw_cfg.h"
#include "devices/pci_bus.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "devices/system_board.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "base/state_stream.h"

namespace {

// Wires a board to its own memory, interrupt controller and timer. The components hold pointers to
// members of this object and the regions point into its ram, so a rig must not be copied and ram
// must not be resized.
struct BoardRig {
    MachineScheduler sched;
    MemoryBus memory;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000, 0);
    Pic pic;
    Pit pit;
    SystemBoard board;
    explicit BoardRig(bool firmware = true, bool pci = false) {
        memory.AddRegion(kRegionMainRam, "RAM", ram.data(), ram.data(), static_cast<uint32_t>(ram.size()), 0,
                         MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
        // The shadow regions read the same bytes of ram that the RAM region exposes at these
        // addresses, but have no write pointer. The ROM window is 48 pages of 4 KB from 0xC0000
        // and the BIOS window 16 pages from 0xF0000, which together make the 64 entries of
        // page_states.
        memory.AddRegion(SystemBoard::kRegionShadowRoms, "Shadow ROMs", ram.data() + 0xC0000, nullptr, 0x30000, 0xC0000,
                         MemoryRegion::kReadable);
        memory.AddRegion(SystemBoard::kRegionShadowBios, "Shadow BIOS", ram.data() + 0xF0000, nullptr, 0x10000, 0xF0000,
                         MemoryRegion::kReadable);
        memory.AddRegion(SystemBoard::kRegionUpperMemory, "Upper Memory", nullptr, nullptr, 0x40000, 0xC0000, 0);
        pic.WritePort(0x20, 0x11);
        pic.WritePort(0x21, 0x08);
        pic.WritePort(0x21, 0x04);
        pic.WritePort(0x21, 0x01);
        pic.WritePort(0xA0, 0x11);
        pic.WritePort(0xA1, 0x70);
        pic.WritePort(0xA1, 0x02);
        pic.WritePort(0xA1, 0x01);
        pit.pic = &pic;
        pit.scheduler = &sched;
        pit.Reset();
        board.memory = &memory;
        board.pic = &pic;
        board.pit = &pit;
        // The flags are set ahead of Reset because the power-on values differ with them: port 0x92
        // reads 0x02 with firmware, while without it port92 is 0 and kbc_a20 holds the gate open.
        board.config_ports_enabled = firmware;
        board.firmware_configured = firmware;
        board.pci_model = pci;
        board.Reset();
    }
    // Returns one bit per 4 KB page, bit 0 being the first page of the region. The lookup result
    // is dereferenced directly, so the id must be one the constructor registered.
    uint64_t Mask(int id) { return memory.FindRegionById(id)->page_mask; }
};

TEST(SystemBoard, FastResetAndA20) {
    BoardRig r;
    EXPECT_EQ(r.memory.a20_gate, 1);
    EXPECT_EQ(r.board.ReadPort(0x92, 0), 0x02);
    // 0x01 raises the reset bit and drops the A20 bit (bit 1) in one write, so both effects are
    // checked together.
    r.board.WritePort(0x92, 0x01, 0);
    EXPECT_EQ(r.board.reset_pending, 1);
    EXPECT_EQ(r.memory.a20_gate, 0);
    // Clearing the flag by hand plays the part of the machine taking the reset. The port still
    // holds bit 0, so a repeated 0x01 is no rising edge; it takes a 0x00 in between to arm the
    // next request.
    r.board.reset_pending = 0;
    r.board.WritePort(0x92, 0x01, 0);
    EXPECT_EQ(r.board.reset_pending, 0) << "bit 0 already set";
    r.board.WritePort(0x92, 0x00, 0);
    r.board.WritePort(0x92, 0x01, 0);
    EXPECT_EQ(r.board.reset_pending, 1);
    EXPECT_EQ(r.board.reset_sources, SystemBoard::kResetSoftware);

    // After a processor reset A20 stays on until 0x92 or the 8042 is written.
    r.board.a20_after_reset = 1;
    // Port 0x92 holds 0x01 here, with its A20 bit clear, so the open gate can only come from
    // a20_after_reset. The following write of 0x00 ends that override and the clear bit counts
    // again.
    r.board.UpdateA20(SystemBoard::kA20CpuReset);
    EXPECT_EQ(r.memory.a20_gate, 1);
    r.board.WritePort(0x92, 0x00, 0);
    EXPECT_EQ(r.memory.a20_gate, 0);

    BoardRig legacy(false);
    EXPECT_EQ(legacy.board.port92, 0);
    EXPECT_EQ(legacy.board.kbc_a20, 1);
    EXPECT_EQ(legacy.memory.a20_gate, 1);
}

TEST(SystemBoard, Port61SpeakerAndRefresh) {
    BoardRig r;
    // Bit 4 flips every 432 ticks. Time 1000 lies in period 2 (864 to 1295) and 1432 in period 3,
    // so the bit differs, and the next change after 1000 is at 3 * 432 = 1296.
    const uint8_t a = r.board.ReadPort(0x61, 1000);
    const uint8_t b = r.board.ReadPort(0x61, 1000 + 432);
    EXPECT_EQ((a ^ b) & 0x10, 0x10);
    EXPECT_EQ(r.board.PortChangeTime(0x61, 1000), 1296u);
    // Only the low four bits are stored. Bit 0 opens the gate of counter 2, which the count
    // further down needs in order to run, and bit 1 is the speaker data.
    r.board.WritePort(0x61, 0xFF, 2000);
    EXPECT_EQ(r.board.port61, 0x0F);
    EXPECT_EQ(r.pit.speaker_gate, 1);
    EXPECT_EQ(r.pit.speaker_data, 1);
    // Bit 5 follows counter 2: mode 0 count 100 rises 101 ticks after the load.
    r.pit.WritePort(0x43, 0xB0, 24 * 100);
    // One timer tick is 24 scheduler ticks. The count is loaded at timer tick 100, so the output
    // is still low at tick 200 and high at 201.
    r.pit.WritePort(0x42, 100, 24 * 100);
    r.pit.WritePort(0x42, 0, 24 * 100);
    EXPECT_EQ(r.board.ReadPort(0x61, 24 * 200) & 0x20, 0);
    EXPECT_EQ(r.board.ReadPort(0x61, 24 * 201) & 0x20, 0x20);
    // The reported time is the next timer tick, 151, and not tick 201 where the output really
    // rises. It also comes before the next refresh flip at 9 * 432 = 3888, so the earlier of the
    // two wins.
    EXPECT_EQ(r.board.PortChangeTime(0x61, 24 * 150 + 5), 24 * 151u);
    EXPECT_EQ(r.board.PortChangeTime(0x80, 0), kNoEvent);
    EXPECT_EQ(r.board.PortChangeTime(0xF0, 0), 0u);
}

TEST(SystemBoard, PostCodeNmiAndFpuError) {
    BoardRig r;
    r.board.WritePort(0x80, 0x55, 0);
    EXPECT_EQ(r.board.ReadPort(0x80, 0), 0x55);
    EXPECT_EQ(r.board.nmi_masked, 1);
    // Bit 7 of port 0x70 is the NMI mask, so an index byte below 0x80 lifts it. The port does not
    // read back what was written.
    r.board.WritePort(0x70, 0x0A, 0);
    EXPECT_EQ(r.board.nmi_masked, 0);
    EXPECT_EQ(r.board.ReadPort(0x70, 0), 0xFF);
    r.board.RaiseFpuIrq();
    EXPECT_EQ(r.pic.slave.irr & 0x20, 0x20);
    int irq;
    r.pic.Acknowledge(irq);
    EXPECT_EQ(irq, 13);
    r.board.RaiseFpuIrq();
    EXPECT_EQ(r.pic.slave.irr & 0x20, 0) << "a second error raises nothing";
    r.board.WritePort(0xF0, 0, 0);
    EXPECT_EQ(r.pic.slave.lines & 0x20, 0);
}

TEST(SystemBoard, SignatureAndUpperMemoryPages) {
    BoardRig r;
    char sig[5] = {};
    // Reads of 0x404 to 0x407 give one signature byte each, while writes to the same ports set the
    // page layout used below. The fifth element of sig stays zero as the terminator.
    for (int i = 0; i < 4; i++) sig[i] = static_cast<char>(r.board.ReadPort(static_cast<uint16_t>(0x404 + i), 0));
    EXPECT_STREQ(sig, "KRVX");
    EXPECT_EQ(r.board.ReadPort(0x408, 0), 0xFF);
    EXPECT_TRUE(r.board.ClaimsPort(0x406));
    for (int p = 0; p < 64; p++) ASSERT_EQ(r.board.page_states[p], 3);

    // Bounds are page numbers counted from 0xC0000. With 12/16/4 the expected runs are pages 0-3
    // state 0, 4-11 state 1 (ROM shadow), 12-15 state 0 again, and 16-47 state 3 (RAM).
    struct Case {
        uint8_t rom_end, ram_start, rom_start;
        std::vector<uint8_t> expect48;  // run-length: state, count pairs for pages 0-47
    };
    const Case cases[] = {
        {12, 16, 0, {1, 12, 0, 4, 3, 32}},
        {12, 8, 0, {1, 12, 3, 36}},  // RAM starts right after the ROM shadow
        {12, 16, 4, {0, 4, 1, 8, 0, 4, 3, 32}},
        {60, 60, 0, {1, 48}},
    };
    for (const auto& c : cases) {
        // Each case needs a new rig so that it starts from all pages in state 3. The write to
        // 0x406 comes last, once the three bounds are in place.
        BoardRig k;
        k.board.WritePort(0x404, c.rom_end, 0);
        k.board.WritePort(0x405, c.ram_start, 0);
        k.board.WritePort(0x407, c.rom_start, 0);
        k.board.WritePort(0x406, 1, 0);
        std::vector<uint8_t> got(k.board.page_states, k.board.page_states + 48);
        std::vector<uint8_t> want;
        // Expands each pair into count copies of state, so {1, 12, 3, 36} becomes twelve 1s and
        // thirty-six 3s. The counts of a case must add up to 48 or the vectors differ in length.
        for (size_t i = 0; i < c.expect48.size(); i += 2) want.insert(want.end(), c.expect48[i + 1], c.expect48[i]);
        EXPECT_EQ(got, want) << int(c.rom_end) << "/" << int(c.ram_start);
        // The BIOS pages end up in state 1 whatever the bounds are, even with a ROM end of 60,
        // which lies inside them.
        for (int p = 48; p < 64; p++) EXPECT_EQ(k.board.page_states[p], 1);
    }
    // The shadow regions take the masks.
    r.board.WritePort(0x404, 12, 0);
    r.board.WritePort(0x405, 16, 0);
    r.board.WritePort(0x406, 1, 0);
    // With a ROM end of 12 and a RAM start of 16, pages 0-11 go to the ROM shadow and the gap,
    // pages 12-15, to the upper memory region. Pages 16-47 are in neither mask and so fall to
    // plain RAM.
    EXPECT_EQ(r.Mask(SystemBoard::kRegionShadowRoms), 0xFFFull);
    EXPECT_EQ(r.Mask(SystemBoard::kRegionShadowBios), 0xFFFFull);
    EXPECT_EQ(r.Mask(SystemBoard::kRegionUpperMemory), 0xF000ull);

    BoardRig off(false);
    EXPECT_FALSE(off.board.ClaimsPort(0x404));
    EXPECT_EQ(off.board.ReadPort(0x404, 0), 0xFF);
}

TEST(SystemBoard, StateRoundTripAndBadBlock) {
    BoardRig r(true, true);
    // The arguments are first page, page count and state: pages 4 to 7 become state 1, which is
    // the mask 0xF0 checked after loading.
    r.board.SetShadowPages(4, 4, 1);
    r.board.WritePort(0x80, 0x42, 0);
    r.board.RequestReset(SystemBoard::kResetShutdown, 0);
    std::stringstream first;
    StateStream out = StateStream::ForSave(&first);
    r.board.SerializeState(out);
    // 18 bytes of registers come first, then one byte for each of the 64 pages; the offsets
    // patched below rely on this layout.
    ASSERT_EQ(first.str().size(), 18u + 64);
    BoardRig fresh(true, true);
    StateStream in = StateStream::ForLoad(&first);
    fresh.board.SerializeState(in);
    std::stringstream second;
    StateStream out2 = StateStream::ForSave(&second);
    fresh.board.SerializeState(out2);
    // str() returns the whole buffer even after it has been read, so the first stream can still be
    // compared and patched.
    EXPECT_EQ(first.str(), second.str());
    EXPECT_EQ(fresh.Mask(SystemBoard::kRegionShadowRoms), 0xF0ull);

    std::string bytes = first.str();
    bytes[8] = static_cast<char>(0xFF);  // port61
    bytes[9] = static_cast<char>(0xFE);  // port92: A20 bit set
    bytes[18 + 5] = static_cast<char>(0xF7);
    std::stringstream bad(bytes);
    BoardRig repaired(true, true);
    // The A20 bit is cleared first so that the open gate seen afterwards comes from the loaded
    // block. Loading trims each field to its valid bits: 0xFF to 0x0F, 0xFE to 0x02, and page
    // state 0xF7 to 3.
    repaired.board.port92 = 0;
    repaired.board.UpdateA20(0);
    StateStream in2 = StateStream::ForLoad(&bad);
    repaired.board.SerializeState(in2);
    EXPECT_EQ(repaired.board.port61, 0x0F);
    EXPECT_EQ(repaired.board.port92, 0x02);
    EXPECT_EQ(repaired.memory.a20_gate, 1);
    EXPECT_EQ(repaired.board.page_states[5], 3);
}

// Joins both bridges to one board through a configuration bus. The hole callback receives this
// object as its context, so like BoardRig it must stay where it was built.
struct PciRig {
    BoardRig board_rig{true, true};
    PciHostBridge host;
    PciIsaBridge isa;
    PciBus bus;
    // Starts at a value that the decode logic does not produce, so the 0 seen after construction
    // shows that power-on wrote it. That is why the pointer is handed over before PowerOn.
    uint8_t ide_enable = 0xFF;
    std::vector<std::pair<bool, bool>> holes;
    PciRig() {
        host.board = &board_rig.board;
        isa.board = &board_rig.board;
        isa.ide_channel_enable = &ide_enable;
        isa.present = 1;
        bus.present = 1;
        bus.AttachBridges(&host, &isa);
        host.memory_hole_context = this;
        host.memory_hole = [](void* c, bool on, bool was) { static_cast<PciRig*>(c)->holes.push_back({on, was}); };
        host.PowerOn(64u << 20, false);
        isa.PowerOn();
    }
    // Builds the address from the enable bit, device in bits 11-15, function in bits 8-10 and the
    // register, then collects four bytes with the lowest first. reg must be a multiple of 4, since
    // the bus drops the two low bits.
    uint32_t Read32(int device, int function, int reg) {
        bus.WriteConfigAddress(0x80000000u | device << 11 | function << 8 | reg);
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= static_cast<uint32_t>(bus.ReadConfigData(static_cast<uint16_t>(0xCFC + i), 0)) << (8 * i);
        return v;
    }
    // The address selects an aligned dword and the low two bits of reg choose the data port.
    // Register 0x5A becomes address 0x58 and port 0xCFE.
    uint8_t Read8(int device, int function, int reg) {
        bus.WriteConfigAddress(0x80000000u | device << 11 | function << 8 | (reg & 0xFC));
        return bus.ReadConfigData(static_cast<uint16_t>(0xCFC + (reg & 3)), 0);
    }
    void Write8(int device, int function, int reg, uint8_t v) {
        bus.WriteConfigAddress(0x80000000u | device << 11 | function << 8 | (reg & 0xFC));
        bus.WriteConfigData(static_cast<uint16_t>(0xCFC + (reg & 3)), v, 0);
    }
};

TEST(PciBus, ConfigurationMechanismAndPowerOnIds) {
    PciRig r;
    r.bus.WriteConfigAddress(0x80003A10);
    EXPECT_EQ(r.bus.ReadConfigAddress(), 0x80003A10u);
    r.bus.WriteConfigAddress(0x00003A13);
    EXPECT_EQ(r.bus.ReadConfigAddress(), 0x00003A10u);
    EXPECT_EQ(r.bus.ReadConfigData(0xCFC, 0), 0xFF) << "bit 31 clear";

    EXPECT_EQ(r.Read32(0, 0, 0), 0x122D8086u);
    EXPECT_EQ(r.Read32(7, 0, 0), 0x122E8086u);
    EXPECT_EQ(r.Read32(7, 1, 0), 0x12308086u);
    // The shift drops the revision byte and leaves the class code: 01 mass storage, 01 IDE,
    // programming interface 0x80.
    EXPECT_EQ(r.Read32(7, 1, 8) >> 8, 0x010180u);
    // Bit 7 of the header type marks a multifunction device; without it, software scanning the bus
    // would not look for function 1.
    EXPECT_EQ(r.Read8(7, 0, 0x0E), 0x80);
    EXPECT_EQ(r.Read8(0, 0, 0x60), 16);
    EXPECT_EQ(r.Read32(7, 2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(r.Read32(21, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(r.Read32(3, 0, 0), 0xFFFFFFFFu);
    r.bus.WriteConfigAddress(0x80010000);  // bus 1
    EXPECT_EQ(r.bus.ReadConfigData(0xCFC, 0), 0xFF);
    // Masks: vendor is read-only, command bit 1 writable on the host bridge.
    r.Write8(0, 0, 0x00, 0x12);
    EXPECT_EQ(r.Read8(0, 0, 0x00), 0x86);
    r.Write8(0, 0, 0x04, 0xFF);
    // Of the eight bits written, bits 1 and 2 alone read back as set.
    EXPECT_EQ(r.Read8(0, 0, 0x04), 0x06);
    r.Write8(0, 0, 0x07, 0x02);  // write-one-to-clear bits 4-5 only
    EXPECT_EQ(r.Read8(0, 0, 0x07), 0x02);

    PciBus absent;
    absent.WriteConfigAddress(0x80000000);
    EXPECT_EQ(absent.ReadConfigAddress(), 0xFFFFFFFFu);
}

TEST(PciBus, PamRegistersDriveTheShadowMap) {
    PciRig r;
    const uint8_t* states = r.board_rig.board.page_states;
    struct Case {
        int reg;
        uint8_t write;
        uint8_t read;
        int page;
        uint8_t state;
    };
    // Each register holds two 4-bit fields whose low two bits become the page state. For 0x5A the
    // low field covers page 0 and the high field page 4, so 0x15 gives page 0 state 5 & 3 = 1
    // although the register reads back 0x15.
    const Case cases[] = {
        {0x5A, 0x30, 0x30, 4, 3},  {0x5A, 0x11, 0x11, 0, 1},  {0x5A, 0x15, 0x15, 0, 1},
        {0x59, 0x10, 0x10, 48, 1}, {0x59, 0x30, 0x30, 63, 3}, {0x5F, 0x20, 0x20, 44, 2},
    };
    for (const auto& c : cases) {
        r.Write8(0, 0, c.reg, c.write);
        EXPECT_EQ(r.Read8(0, 0, c.reg), c.read) << std::hex << c.reg << " " << int(c.write);
        EXPECT_EQ(states[c.page], c.state) << std::hex << c.reg << " " << int(c.write);
    }
    // Bit 7 opens the memory hole. The callback gets the new and the former setting, so opening
    // reports (true, false) and closing (false, true).
    r.Write8(0, 0, 0x57, 0x81);
    r.Write8(0, 0, 0x57, 0x01);
    ASSERT_EQ(r.holes.size(), 2u);
    EXPECT_EQ(r.holes[0], std::make_pair(true, false));
    EXPECT_EQ(r.holes[1], std::make_pair(false, true));
}

TEST(PciBus, IdeDecodeAndChipsetPorts) {
    PciRig r;
    EXPECT_EQ(r.ide_enable, 0) << "off until the firmware enables it";
    // A channel is decoded when its own enable bit (bit 7 of 0x41 or 0x43) and the I/O space bit
    // of the command register are both set. ide_enable collects them as bit 0 and bit 1, so both
    // channels give 3.
    r.Write8(7, 1, 0x41, 0x80);
    EXPECT_EQ(r.ide_enable, 0) << "I/O space still off";
    r.Write8(7, 1, 0x04, 0x01);
    EXPECT_EQ(r.ide_enable, 1);
    r.Write8(7, 1, 0x43, 0x80);
    EXPECT_EQ(r.ide_enable, 3);
    r.isa.present = 0;
    // Without the bridge the decode leaves ide_enable as it was and does not clear it.
    PciBus::ApplyIdeDecode(r.isa);
    EXPECT_EQ(r.ide_enable, 3);
    EXPECT_EQ(r.isa.ReadPort(0x4D0), 0xFF);
    r.isa.present = 1;

    r.isa.WritePort(0x4D1, 0xFF);
    // IRQ 8 and 13 cannot be made level-triggered, so bits 0 and 5 stay clear: 0xFF becomes 0xDE.
    // For the first controller it is IRQ 0 to 2, giving 0xF8.
    EXPECT_EQ(r.isa.ReadPort(0x4D1), 0xDE);
    r.isa.WritePort(0x4D0, 0xFF);
    EXPECT_EQ(r.isa.ReadPort(0x4D0), 0xF8);
    SystemBoard& b = r.board_rig.board;
    // A reset needs a rising edge of bit 2. The bit is remembered but reads back as 0, so the
    // later 0x04 does nothing until 0x00 has been written, although the port read 0x00 all along.
    r.isa.WritePort(0xCF9, 0x04);
    r.isa.WritePort(0xCF9, 0x04);
    EXPECT_EQ(b.reset_pending, 1);
    EXPECT_EQ(r.isa.ReadPort(0xCF9), 0x00);
    b.reset_pending = 0;
    r.isa.WritePort(0xCF9, 0x04);
    EXPECT_EQ(b.reset_pending, 0);
    r.isa.WritePort(0xCF9, 0x00);
    r.isa.WritePort(0xCF9, 0x06);
    EXPECT_EQ(b.reset_pending, 1);
    EXPECT_EQ(r.isa.ReadPort(0xCF9), 0x02);
    // Function 0 register 0xAA clears bits written as 0.
    r.isa.config[0][0xAA] = 0xFF;
    r.Write8(7, 0, 0xAA, 0x0F);
    EXPECT_EQ(r.Read8(7, 0, 0xAA), 0x0F);
}

TEST(PciBus, StateRoundTripAndBadBlock) {
    PciRig r;
    r.Write8(7, 1, 0x04, 0x01);
    r.Write8(7, 1, 0x41, 0x80);
    r.Write8(0, 0, 0x57, 0x81);
    r.bus.WriteConfigAddress(0x80003800);
    std::stringstream first;
    StateStream out = StateStream::ForSave(&first);
    r.bus.SerializeState(out);
    ASSERT_EQ(first.str().size(), 775u);
    PciRig fresh;
    fresh.holes.clear();
    StateStream in = StateStream::ForLoad(&first);
    fresh.bus.SerializeState(in);
    // Loading applies the registers to the outside again: the decode mask is worked out from the
    // loaded configuration, and the open hole is reported through the callback once.
    EXPECT_EQ(fresh.ide_enable, 1);
    ASSERT_EQ(fresh.holes.size(), 1u);
    EXPECT_TRUE(fresh.holes[0].first);
    std::stringstream second;
    StateStream out2 = StateStream::ForSave(&second);
    fresh.bus.SerializeState(out2);
    EXPECT_EQ(first.str(), second.str());

    std::string bytes = first.str();
    for (int i = 0; i < 4; i++) bytes[i] = static_cast<char>(0xFF);
    std::stringstream bad(bytes);
    PciRig repaired;
    StateStream in2 = StateStream::ForLoad(&bad);
    repaired.bus.SerializeState(in2);
    // Of an address of all ones, bit 31 and bits 2 to 23 survive; the reserved bits 24-30 and the
    // two low bits are dropped.
    EXPECT_EQ(repaired.bus.config_address, 0x80FFFFFCu);
}

// Selecting an item rewinds it, so each call reads from the item's first byte. Reading more than
// the item holds yields zeros, which the tests use with a 3-byte ROM read as 4 bytes.
std::vector<uint8_t> ReadItem(FwCfg& f, uint16_t item, size_t n) {
    f.WriteSelector(item);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; i++) out.push_back(f.ReadData());
    return out;
}

TEST(FwCfg, SignatureDirectoryAndFiles) {
    static const uint8_t rom[3] = {0x55, 0xAA, 0x01};
    FwCfg f;
    f.WriteSelector(0);
    EXPECT_EQ(f.ReadPort(0x511), 0xFF) << "disabled";
    f.enabled = 1;
    f.option_rom = rom;
    f.option_rom_size = 3;
    // The directory is a snapshot of the fields at this moment, so it has to be built again after
    // ROM choices or optional items change.
    f.BuildFileDirectory();
    EXPECT_EQ(ReadItem(f, 0x0000, 5), (std::vector<uint8_t>{'Q', 'E', 'M', 'U', 0}));
    EXPECT_EQ(ReadItem(f, 0x0001, 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    std::vector<uint8_t> dir = ReadItem(f, 0x0019, FwCfg::kDirectorySize);
    EXPECT_EQ(std::vector<uint8_t>(dir.begin(), dir.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 3}));
    // After the big-endian file count come 64-byte entries: size in 4 bytes, selector in 2, two
    // unused, then the name. The first entry starts at 4 and the second at 68, and here they carry
    // selectors 0x0020 and 0x0021.
    EXPECT_EQ(dir[4 + 3], 3);
    EXPECT_EQ(dir[4 + 4], 0x00);
    EXPECT_EQ(dir[4 + 5], 0x20);
    EXPECT_STREQ(reinterpret_cast<const char*>(&dir[4 + 8]), "vgaroms/vgabios.bin");
    EXPECT_EQ(dir[68 + 5], 0x21);
    EXPECT_STREQ(reinterpret_cast<const char*>(&dir[68 + 8]), "etc/show-boot-menu");
    EXPECT_EQ(ReadItem(f, 0x0020, 4), (std::vector<uint8_t>{0x55, 0xAA, 0x01, 0}));
    EXPECT_EQ(ReadItem(f, 0x0024, 1), (std::vector<uint8_t>{0}));

    // Restarting the selector mid-read starts the directory again.
    f.WriteSelector(0x19);
    f.ReadData();
    f.ReadData();
    f.WriteSelector(0x19);
    EXPECT_EQ(f.ReadData(), 0);
    EXPECT_EQ(f.offset, 1u);

    struct Case {
        uint8_t cga, pci;
        const char* name;
    };
    for (const Case c : {Case{1, 0, "opt/korvane/cgabios.bin"}, Case{0, 1, "pci1013,00b8.rom"}}) {
        f.cga_rom = c.cga;
        f.pci_rom = c.pci;
        f.BuildFileDirectory();
        EXPECT_STREQ(reinterpret_cast<const char*>(&f.directory[4 + 8]), c.name);
    }

    f.show_boot_menu = 1;
    f.boot_menu_wait = 2500;
    f.e820_size = 40;
    f.e820[0] = 0xAB;
    f.boot_target = 2;
    f.boot_target_set = 1;
    f.BuildFileDirectory();
    // The wait time, the memory table and the boot target are listed only once they are set, which
    // raises the count from 3 to 5 and puts the target in the fifth entry, at 4 + 4 * 64.
    EXPECT_EQ(f.directory[3], 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(&f.directory[4 + 4 * 64 + 8]), "opt/korvane/target");
    // Item data is little-endian, unlike the directory: 2500 is 0x09C4 and arrives as C4, 09.
    EXPECT_EQ(ReadItem(f, 0x0022, 2), (std::vector<uint8_t>{0xC4, 0x09}));
    EXPECT_EQ(ReadItem(f, 0x0024, 2), (std::vector<uint8_t>{2, 0}));
    EXPECT_EQ(ReadItem(f, 0x0023, 1), (std::vector<uint8_t>{0xAB}));
    f.e820_size = 1000;  // a bad size never reads past the table
    EXPECT_EQ(ReadItem(f, 0x0023, 48).back(), 0);
}

TEST(FwCfg, StateRoundTrip) {
    FwCfg f;
    f.enabled = 1;
    f.WriteSelector(0x19);
    f.ReadData();
    std::stringstream first;
    StateStream out = StateStream::ForSave(&first);
    f.SerializeState(out);
    // The six bytes are the 16-bit selector and the 32-bit offset. The enabled flag is not among
    // them, so the receiving device sets it by itself.
    ASSERT_EQ(first.str().size(), 6u);
    FwCfg g;
    g.enabled = 1;
    StateStream in = StateStream::ForLoad(&first);
    g.SerializeState(in);
    EXPECT_EQ(g.selector, 0x19);
    EXPECT_EQ(g.offset, 1u);
    // A far offset from a bad block only reads zeros.
    g.offset = 0xFFFFFFF0u;
    EXPECT_EQ(g.ReadData(), 0);
}

}  // namespace
