/*
 * Checks how IoBus turns a port number into a target, and what a read returns when nothing serves
 * the port. Decode is tried with switches alone and no device attached, while the dispatch and
 * bitmap tests connect real chipset objects and go through Out, In and Peek. The bitmap test holds
 * PortAnswers against Peek for the whole port space, and the last test covers PortChangeTime.
 * Switches set in a test stay in force for its later checks, so the order of the statements
 * matters.
 */
#include <gtest/gtest.h>

#include "devices/dma.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "bus/io_bus.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace {

TEST(IoBus, DecodeRules) {
    IoBus bus;
    // Both channels are enabled but only the first has a device, so 0x170 and 0x376 decode to None
    // for lack of a drive, not because the channel is off.
    bus.switches.ide_channel_enabled[0] = bus.switches.ide_channel_enabled[1] = 1;
    bus.switches.ide_channel_has_device[0] = 1;  // nothing on the secondary channel
    bus.switches.opl_chips = 1;
    bus.switches.mpu401 = 1;
    bus.switches.sound_blaster = 1;
    bus.switches.isa_bridge_present = 1;
    struct Case {
        uint16_t port;
        bool write;
        IoTarget target;
    } cases[] = {
        {0x70, false, IoTarget::RtcIndex},       {0x71, false, IoTarget::RtcData},
        {0x3F6, false, IoTarget::IdeControl},    {0x7F6, false, IoTarget::IdeControl},  // 10-bit alias
        {0x1F7, false, IoTarget::IdeRegister},   {0x5F7, true, IoTarget::IdeRegister},
        {0x170, false, IoTarget::None},          {0x376, false, IoTarget::None},  // empty secondary channel
        {0x0F, false, IoTarget::DmaController1}, {0x10F, false, IoTarget::None},  // no aliasing for DMA
        {0x81, false, IoTarget::DmaPage},        {0x481, false, IoTarget::None},
        {0xDF, true, IoTarget::DmaController2},  {0x3F5, false, IoTarget::Floppy},
        {0x388, false, IoTarget::Sound},         {0x38A, false, IoTarget::None},  // OPL2 answers 0x388/0x389 only
        {0x330, false, IoTarget::Sound},         {0x22E, false, IoTarget::Sound},
        {0x227, false, IoTarget::None},          {0x3F8, false, IoTarget::Serial},
        {0x2FF, false, IoTarget::Serial},        {0x201, false, IoTarget::Joystick},
        {0x378, false, IoTarget::Parallel},      {0xCF9, true, IoTarget::IsaBridge},
        {0x510, true, IoTarget::None},           {0xF0, false, IoTarget::None},  // 0xF0/0xF1 are write-only board ports
        {0xF0, true, IoTarget::Board},           {0x402, false, IoTarget::None},
        {0xE9, false, IoTarget::None},           {0x3C8, false, IoTarget::Video},
    };
    // The aliases differ by device. 0x7F6 & 0x3FF is 0x3F6 and 0x5F7 & 0x3FF is 0x1F7, so the IDE
    // ports answer there, yet 0x481 & 0x3FF is 0x81 and still gives None, as the DMA page ports
    // need the full number.
    for (const Case& c : cases)
        EXPECT_EQ(bus.Decode(c.port, c.write), c.target) << std::hex << c.port << (c.write ? " write" : " read");

    // The table had 0x38A at None with the same opl_chips, so this switch alone brings the port
    // in, and Decode takes it up at once.
    bus.switches.opl3 = 1;
    EXPECT_EQ(bus.Decode(0x38A, false), IoTarget::Sound);
    // 0x3C8 was Video in the table and is refused under kinds 3 and 2, while 0x3D8 is accepted
    // under 3 and refused under 0. A port must follow the card kind, not just lie in the video
    // range.
    bus.switches.video_kind = 3;  // CGA
    EXPECT_EQ(bus.Decode(0x3D8, false), IoTarget::Video);
    EXPECT_EQ(bus.Decode(0x3C8, false), IoTarget::None);
    bus.switches.video_kind = 2;  // EGA
    EXPECT_EQ(bus.Decode(0x3C8, false), IoTarget::None);
    EXPECT_EQ(bus.Decode(0x3C4, false), IoTarget::Video);
    bus.switches.video_kind = 0;  // VGA
    EXPECT_EQ(bus.Decode(0x3D8, false), IoTarget::None);
    bus.switches.ne2000 = 1;
    bus.switches.ne2000_base = 0x300;
    // The card covers 32 ports from its base: 0x300 + 0x1F = 0x31F is the last one and 0x320 the
    // first outside.
    EXPECT_EQ(bus.Decode(0x31F, false), IoTarget::Ne2000);
    EXPECT_EQ(bus.Decode(0x320, false), IoTarget::None);
}

TEST(IoBus, UnansweredPortsReadAllOnes) {
    IoBus bus;
    BusAccessContext ctx;
    // No device is attached to this bus, so even the RTC index port reads as 0xFF, the same as a
    // port that has no owner.
    EXPECT_EQ(bus.In(0x70, &ctx), 0xFF);
    EXPECT_EQ(bus.In(0x1234, &ctx), 0xFF);
    // Starting from 0 shows that Peek fills in the byte even when it returns false.
    uint8_t v = 0;
    EXPECT_FALSE(bus.Peek(0x1234, 0, &v));
    EXPECT_EQ(v, 0xFF);
    bus.switches.bios_debug_console = 1;
    EXPECT_EQ(bus.In(0x402, &ctx), 0xE9);
    bus.switches.bios_debug_console = 0;
    EXPECT_EQ(bus.In(0x402, &ctx), 0xFF);
    // With the console off, Peek returns false but leaves 0xE9 in v, where In gives 0xFF. Only the
    // return value tells whether the port answers.
    EXPECT_FALSE(bus.Peek(0x402, 0, &v));
    EXPECT_EQ(v, 0xE9);
}

TEST(IoBus, DispatchesToTheChipsetWithRecheck) {
    MachineScheduler sched;
    MemoryBus mem;
    Pic pic;
    Dma dma;
    dma.memory = &mem;
    dma.scheduler = &sched;
    IoBus bus;
    bus.scheduler = &sched;
    bus.memory = &mem;
    bus.pic = &pic;
    bus.dma = &dma;
    BusAccessContext ctx;
    // Program the master PIC and unmask IRQ 0; then read the mask back.
    bus.Out(0x20, 0x11, &ctx);
    // After 0x11 on port 0x20, the PIC takes the next three writes to 0x21 as initialisation
    // words: vector base 0x08, a slave on IRQ 2, 8086 mode. Only the fourth write, 0xFE, is the
    // mask, with bit 0 clear for IRQ 0, so the order can't change.
    bus.Out(0x21, 0x08, &ctx);
    bus.Out(0x21, 0x04, &ctx);
    bus.Out(0x21, 0x01, &ctx);
    bus.Out(0x21, 0xFE, &ctx);
    EXPECT_EQ(bus.In(0x21, &ctx), 0xFE);
    // Cleared so that the PIC writes above can't account for the 1 expected after the DMA write.
    ctx.recheck = 0;
    pic.SetIrq(0, true);
    // A DMA register write always asks the processor to look again.
    bus.Out(0x0A, 0x05, &ctx);
    EXPECT_EQ(ctx.recheck, 1);
    bus.Out(0x83, 0x12, &ctx);
    EXPECT_EQ(bus.In(0x83, &ctx), 0x12);
    uint8_t v;
    EXPECT_TRUE(bus.Peek(0x83, 0, &v));
    EXPECT_EQ(v, 0x12);
    EXPECT_TRUE(bus.Peek(0x21, 0, &v));
    EXPECT_EQ(v, 0xFE);
}

TEST(IoBus, AnsweringBitmapFollowsPeek) {
    MachineScheduler sched;
    MemoryBus mem;
    Pic pic;
    Pit pit;
    pit.pic = &pic;
    pit.scheduler = &sched;
    Dma dma;
    dma.memory = &mem;
    dma.scheduler = &sched;
    IoBus bus;
    EXPECT_TRUE(bus.PortAnswers(0x1234));  // all ones until built
    bus.scheduler = &sched;
    bus.pic = &pic;
    bus.pit = &pit;
    bus.dma = &dma;
    bus.switches.bios_debug_console = 1;
    bus.RebuildAnsweringPorts();
    // The total catches a port that Peek and the bitmap both accept by mistake, which comparing
    // the two can't show.
    int answering = 0;
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (uint32_t p = 0; p <= 0xFFFF; ++p) {
        uint8_t v;
        bool peek = bus.Peek(static_cast<uint16_t>(p), 0, &v);
        ASSERT_EQ(bus.PortAnswers(static_cast<uint16_t>(p)), peek) << std::hex << p;
        answering += peek;
    }
    EXPECT_TRUE(bus.PortAnswers(0x20));
    EXPECT_TRUE(bus.PortAnswers(0x43));
    EXPECT_TRUE(bus.PortAnswers(0x402));
    EXPECT_TRUE(bus.PortAnswers(0xC0));
    EXPECT_FALSE(bus.PortAnswers(0x10F));
    EXPECT_FALSE(bus.PortAnswers(0x1234));
    // PIC 4 + PIT 4 + DMA 16 + pages 15 + DMA2 32 + console 1.
    EXPECT_EQ(answering, 4 + 4 + 16 + 15 + 32 + 1);
    bus.switches.bios_debug_console = 0;
    bus.RebuildAnsweringPorts();
    EXPECT_FALSE(bus.PortAnswers(0x402));
}

TEST(IoBus, PortChangePrediction) {
    Dma dma;
    IoBus bus;
    bus.dma = &dma;
    bus.switches.ide_channel_enabled[0] = 1;
    bus.switches.ide_channel_has_device[0] = 1;
    bus.switches.guest_console = 1;
    struct Case {
        uint16_t port;
        uint32_t width;
        // kNoEvent says that repeated reads give the same value with no event in sight; 0 makes no
        // such promise.
        uint64_t expected;
    } cases[] = {
        {0x40, 8, 0},         {0x42, 8, 0},   // timer counters are never predicted
        {0x64, 8, kNoEvent},  {0x64, 16, 0},  // only byte polls
        {0x1F7, 8, kNoEvent}, {0x3F6, 8, kNoEvent}, {0x1F1, 8, 0}, {0x3F4, 8, kNoEvent},
        {0x3F5, 8, 0},        {0xE9, 8, kNoEvent},  {0x520, 8, 0}, {0x402, 8, 0},
        {0x83, 8, kNoEvent},  {0x08, 8, kNoEvent},  {0x00, 8, 0},  {0x1234, 8, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bus.PortChangeTime(c.port, c.width, 1000), c.expected) << std::hex << c.port << "/" << c.width;
    // Port 0x08 gave kNoEvent in the table with this status clear. Reading the 8237 status
    // register clears its terminal count bits, so a second read would differ from the first.
    dma.ctrl[0].status = 0x01;  // a terminal count pending: the read changes it
    EXPECT_EQ(bus.PortChangeTime(0x08, 8, 1000), 0u);
}

}  // namespace
