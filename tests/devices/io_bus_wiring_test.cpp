// The chipset behind the machine's I/O bus: every device reached through
// IoBus::In / IoBus::Out with an access time, as the processor reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/dma.h"
#include "devices/fw_cfg.h"
#include "devices/guest_port.h"
#include "devices/keyboard.h"
#include "devices/keyboard_controller.h"
#include "devices/pci_bus.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "devices/rtc.h"
#include "devices/system_board.h"
#include "bus/io_bus.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace {

// The devices refer to one another through addresses of sibling members, so a copied or moved
// Machine would still point into the original. Each test builds its own in place.
struct Machine {
    MachineScheduler sched;
    MemoryBus memory;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000, 0);
    Pic pic;
    Pit pit;
    Dma dma;
    SystemBoard board;
    Keyboard keyboard;
    KeyboardController kbc;
    Rtc rtc;
    PciHostBridge host;
    PciIsaBridge isa;
    PciBus pci;
    FwCfg fw_cfg;
    BiosDebugConsole bios_console;
    GuestPort guest;
    // Backs isa.ide_channel_enable, which needs a byte to point at; no IDE controller is part of
    // this fixture.
    uint8_t ide_enable = 0;
    IoBus bus;
    // Shared by every In and Out. The helpers refresh only its time, so a flag such as recheck is
    // not cleared by them between accesses.
    BusAccessContext access;

    Machine() {
        // The region is given ram.data(), so ram must keep its size afterwards; a reallocation
        // would leave that pointer dangling.
        memory.AddRegion(kRegionMainRam, "RAM", ram.data(), ram.data(), static_cast<uint32_t>(ram.size()), 0,
                         MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
        // Links are set before each Reset, so that a Reset which reaches for a neighbour or the
        // scheduler finds it.
        pit.pic = &pic;
        pit.scheduler = &sched;
        pit.Reset();
        dma.memory = &memory;
        dma.scheduler = &sched;
        dma.Reset();
        board.memory = &memory;
        board.pic = &pic;
        board.pit = &pit;
        board.config_ports_enabled = 1;
        board.firmware_configured = 1;
        board.pci_model = 1;
        board.Reset();
        keyboard.Reset(0);
        kbc.pic = &pic;
        kbc.scheduler = &sched;
        kbc.board = &board;
        kbc.keyboard = &keyboard;
        kbc.Reset();
        rtc.pic = &pic;
        rtc.scheduler = &sched;
        rtc.Reset(0);
        host.board = &board;
        isa.board = &board;
        isa.present = 1;
        isa.ide_channel_enable = &ide_enable;
        pci.present = 1;
        pci.AttachBridges(&host, &isa);
        host.PowerOn(32u << 20, false);
        isa.PowerOn();
        fw_cfg.enabled = 1;
        fw_cfg.BuildFileDirectory();
        bios_console.enabled = 1;
        guest.console_enabled = 1;
        guest.tool_ports_enabled = 1;

        bus.scheduler = &sched;
        bus.memory = &memory;
        bus.pic = &pic;
        bus.pit = &pit;
        bus.dma = &dma;
        bus.board = &board;
        bus.kbc = &kbc;
        bus.rtc = &rtc;
        bus.pci = &pci;
        bus.pci_isa_bridge = &isa;
        bus.fw_cfg = &fw_cfg;
        bus.bios_debug_console = &bios_console;
        bus.guest_port = &guest;
        // Comes last, once the device pointers and enable flags above are in place.
        bus.RebuildAnsweringPorts();
    }
    void Out(uint16_t port, uint8_t v) {
        access.time = sched.now;
        bus.Out(port, v, &access);
    }
    uint8_t In(uint16_t port) {
        access.time = sched.now;
        return bus.In(port, &access);
    }
    // The run loop's dispatch of due device slots.
    void RunUntil(uint64_t t) {
        while (sched.earliest <= t) {
            sched.now = std::max(sched.now, sched.earliest);
            switch (sched.earliest_slot) {
                case kSlotPit: pit.RunUntil(sched.now); break;
                case kSlotRtc:
                    rtc.RunUntil(sched.now);
                    rtc.UpdateIrq();
                    rtc.ScheduleNextEvent();
                    break;
                case kSlotKeyboardController: kbc.RunUntil(sched.now); break;
                case kSlotDma: sched.now += dma.Service(sched.now); break;
                // A slot with no handler here is cancelled, since leaving its deadline due would
                // spin this loop forever.
                default: sched.SetEvent(sched.earliest_slot, kNoEvent); break;
            }
        }
        sched.now = std::max(sched.now, t);
    }
    void InitPics() {
        for (auto [p, v] : std::vector<std::pair<uint16_t, uint8_t>>{{0x20, 0x11},
                                                                     {0x21, 0x08},
                                                                     {0x21, 0x04},
                                                                     {0x21, 0x01},
                                                                     {0xA0, 0x11},
                                                                     {0xA1, 0x70},
                                                                     {0xA1, 0x02},
                                                                     {0xA1, 0x01}})
            Out(p, v);
    }
};

TEST(ChipsetOnTheBus, TimerInterruptThroughPicPorts) {
    Machine m;
    m.InitPics();
    // A set bit masks a line, so 0xFE leaves only IRQ 0 open.
    m.Out(0x21, 0xFE);
    // Channel 0, low byte then high byte, mode 3. The two zero bytes that follow mean a count of
    // 65536, the longest period.
    m.Out(0x43, 0x36);
    m.Out(0x40, 0x00);
    m.Out(0x40, 0x00);
    int interrupts = 0;
    // One period is 65536 counts of 24 time units, or 1572864. Five periods plus a margin of 100
    // take in the fifth interrupt but not a sixth.
    const uint64_t end = 1572864ull * 5 + 100;
    while (m.sched.now < end) {
        // Stops at each event so that every tick is acknowledged before the next. The PIC holds
        // one pending request per line, so running straight to the end would merge ticks.
        m.RunUntil(std::min(end, m.sched.earliest));
        if (m.pic.master.int_out) {
            int irq;
            EXPECT_EQ(m.pic.Acknowledge(irq), 0x08);
            // Without this end-of-interrupt, IRQ 0 stays in service and blocks its next request.
            m.Out(0x20, 0x20);
            interrupts++;
        }
    }
    EXPECT_EQ(interrupts, 5);
    // Selects the in-service register for the next read of 0x20; zero shows that every interrupt
    // was ended.
    m.Out(0x20, 0x0B);
    EXPECT_EQ(m.In(0x20), 0x00);
    EXPECT_EQ(m.In(0x21), 0xFE);
    EXPECT_EQ(m.In(0x43), 0xFF);
}

TEST(ChipsetOnTheBus, SpeakerAndBoardPorts) {
    Machine m;
    m.Out(0x43, 0xB6);
    m.Out(0x42, 0x33);
    m.Out(0x42, 0x05);
    m.Out(0x61, 0x03);
    EXPECT_EQ(m.pit.speaker_gate, 1);
    EXPECT_EQ(m.pit.speaker_data, 1);
    // Only the low four bits are compared; the upper ones are status inputs, not the value
    // written.
    EXPECT_EQ(m.In(0x61) & 0x0F, 0x03);
    m.Out(0x80, 0x12);
    EXPECT_EQ(m.In(0x80), 0x12);
    std::string sig;
    for (uint16_t p = 0x404; p <= 0x407; p++) sig.push_back(static_cast<char>(m.In(p)));
    EXPECT_EQ(sig, "KRVX");
    EXPECT_EQ(m.memory.a20_gate, 1);
    // Bit 1 of port 0x92 drives A20 and bit 0 requests a reset.
    m.Out(0x92, 0x00);
    EXPECT_EQ(m.memory.a20_gate, 0);
    m.Out(0x92, 0x01);
    EXPECT_EQ(m.board.reset_pending, 1);
    EXPECT_EQ(m.access.recheck, 1);
}

TEST(ChipsetOnTheBus, DmaRegistersAndPages) {
    Machine m;
    // Clears the byte flip-flop, so the next write to 0x04 is the low byte. Two writes bring it
    // back to low, which is why the reads return 0x78 first.
    m.Out(0x0C, 0);
    m.Out(0x04, 0x78);
    m.Out(0x04, 0x56);
    EXPECT_EQ(m.In(0x04), 0x78);
    EXPECT_EQ(m.In(0x04), 0x56);
    m.Out(0x81, 0x0A);
    EXPECT_EQ(m.In(0x81), 0x0A);
    m.Out(0xD8, 0);
    m.Out(0xC4, 0x34);
    // Lands in the same register as 0xC4 and supplies the high byte, giving 0x1234.
    m.Out(0xC5, 0x12);  // odd port aliases
    EXPECT_EQ(m.dma.ctrl[1].channel[1].base_address, 0x1234);
}

TEST(ChipsetOnTheBus, ClockAndCmos) {
    Machine m;
    m.Out(0x70, 0x0D);
    EXPECT_EQ(m.In(0x71), 0x80);
    EXPECT_EQ(m.In(0x70), 0xFF);
    // One write feeds two devices: 0x8F & 0x7F = 0x0F goes to the clock as index, and bit 7 goes
    // to the board as the NMI mask.
    m.Out(0x70, 0x8F);  // index 0x0F with NMI disabled
    m.Out(0x71, 0x5A);
    EXPECT_EQ(m.rtc.cmos[0x0F], 0x5A);
    EXPECT_EQ(m.rtc.cmos_index, 0x0F);
    EXPECT_EQ(m.board.nmi_masked, 1);
    m.Out(0x70, 0x0F);
    EXPECT_EQ(m.board.nmi_masked, 0);
}

TEST(ChipsetOnTheBus, KeyboardControllerSelfTest) {
    Machine m;
    m.Out(0x64, 0xAA);
    // Status bit 0 means a byte is waiting. The reply takes simulated time, so the loop advances
    // the clock, and the limit of 10 tries lets a missing reply fail the test instead of hanging
    // it.
    for (int i = 0; i < 10 && !(m.In(0x64) & 1); i++) m.RunUntil(m.sched.now + 1000);
    EXPECT_EQ(m.In(0x60), 0x55);
}

TEST(ChipsetOnTheBus, PciFirmwareAndGuestPorts) {
    Machine m;
    // Bit 31 enables the access; 0x3800 >> 11 = 7 picks device 7 on bus 0, function 0, register 0.
    // The ID bytes come out little-endian: vendor 0x8086, device 0x122E.
    m.pci.WriteConfigAddress(0x80003800);  // the processor's 32-bit OUT to 0xCF8
    std::vector<uint8_t> id;
    for (uint16_t p = 0xCFC; p <= 0xCFF; p++) id.push_back(m.In(p));
    EXPECT_EQ(id, (std::vector<uint8_t>{0x86, 0x80, 0x2E, 0x12}));
    m.Out(0x4D1, 0xFF);
    // Bits 0 and 5 (IRQ 8 and IRQ 13) cannot be made level-triggered: 0xFF & ~0x21 = 0xDE.
    EXPECT_EQ(m.In(0x4D1), 0xDE);

    // Selects item 0, the signature; each read of 0x511 then returns its next byte.
    m.Out(0x510, 0x00);
    std::string sig;
    for (int i = 0; i < 4; i++) sig.push_back(static_cast<char>(m.In(0x511)));
    EXPECT_EQ(sig, "QEMU");

    for (char c : std::string("hi")) m.Out(0xE9, static_cast<uint8_t>(c));
    EXPECT_EQ(m.guest.console.total, 2u);
    for (char c : std::string("ok\n")) m.Out(0x402, static_cast<uint8_t>(c));
    EXPECT_EQ(m.bios_console.total, 3u);
    EXPECT_EQ(m.In(0x402), 0xE9);
    EXPECT_EQ(m.In(0x520), 0x4B);
    m.guest.command_text = "AB";
    EXPECT_EQ(m.In(0x521), 'A');
    EXPECT_EQ(m.In(0x521), 'B');
    // Once the command text is used up, reads keep returning 0.
    EXPECT_EQ(m.In(0x521), 0);
    EXPECT_EQ(m.In(0x521), 0);
    // Takes effect on the next read, with no new call to RebuildAnsweringPorts.
    m.guest.tool_ports_enabled = 0;
    EXPECT_EQ(m.In(0x520), 0xFF);
}

}  // namespace
