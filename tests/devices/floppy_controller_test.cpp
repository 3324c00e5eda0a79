#include "devices/floppy_controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "devices/dma.h"
#include "devices/pic.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "base/state_stream.h"
#include "storage_test_util.h"

using storage_test::PatternDisk;
using storage_test::ReadFile;
using storage_test::TempDir;
using storage_test::WriteFile;

namespace {

constexpr uint16_t kDor = 0x3F2, kMsr = 0x3F4, kData = 0x3F5, kDir = 0x3F7;
constexpr uint32_t kRamSize = 1u << 20;
constexpr uint32_t kBuffer = 0x10000;

// The floppy controller with its interrupt and DMA controllers, memory and
// the scheduler slots they use, driven the way the run loop does.
class FdcMachine {
public:
    Pic pic;
    Dma dma;
    MemoryBus mem;
    MachineScheduler sched;
    FloppyController fdc;
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize, 0);

    FdcMachine() {
        pic.Reset();
        mem.AddRegion(1, "RAM", ram.data(), ram.data(), kRamSize, 0,
                      MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
        dma.memory = &mem;
        dma.scheduler = &sched;
        dma.Reset();
        dma.WritePort(0xD6, 0xC0);  // channel 4 cascades the first controller, as the firmware sets it
        dma.WritePort(0xD4, 0x00);
        fdc.drive_type[0] = 4;
        fdc.drive_type[1] = 2;
        fdc.Wire(&pic, &dma, &sched, nullptr);
    }

    uint64_t now() const { return sched.now; }

    // Runs every device event up to `limit`.
    void RunTo(uint64_t limit) {
        for (int guard = 0; guard < 10000000 && sched.earliest <= limit; ++guard) {
            uint64_t t = std::max(sched.now, sched.earliest);
            sched.now = t;
            int slot = sched.earliest_slot;
            if (slot == FloppyController::kSchedulerSlot) {
                fdc.RunUntil(t);
            } else if (slot == Dma::kSchedulerSlot) {
                sched.SetEvent(slot, ~0ull);
                sched.now += dma.Service(t);
            } else {
                sched.SetEvent(slot, ~0ull);
            }
        }
        sched.now = std::max(sched.now, limit);
    }
    void Advance(uint64_t ticks) { RunTo(sched.now + ticks); }
    // Runs events until the controller wants the host (result phase or a
    // non-DMA data request) or `limit` ticks have passed.
    void RunUntilResult(uint64_t limit = 3 * 28636360ull) {
        uint64_t end = sched.now + limit;
        while (fdc.core.phase != FloppyController::kResult && sched.earliest <= end) RunTo(sched.earliest);
    }

    uint8_t In(uint16_t port) { return fdc.IoRead(port, sched.now); }
    void Out(uint16_t port, uint8_t v) { fdc.IoWrite(port, v, sched.now); }
    bool Irq6() const { return (pic.master.irr >> 6) & 1; }

    void Command(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) Out(kData, b);
    }
    std::vector<uint8_t> Results() {
        std::vector<uint8_t> r;
        while ((In(kMsr) & 0xC0) == 0xC0 && r.size() < 16) r.push_back(In(kData));
        return r;
    }
    std::vector<uint8_t> SenseInterrupt() {
        Command({0x08});
        return Results();
    }

    // Leaves reset with drive 0 (or 1) selected and its motor on, takes the
    // four reset results and programs 500 kbit/s with short step times.
    void Init(uint8_t drive = 0) {
        Out(kDor, 0x00);
        Out(kDor, uint8_t(0x0C | drive | (0x10 << drive)));
        Advance(8000);
        for (int i = 0; i < 4; ++i) SenseInterrupt();
        Command({0x03, 0xDF, 0x02});
        Out(kDir, 0x00);
    }
    void InsertDisk(int drive, const std::vector<uint8_t>& bytes, bool protect = false) {
        ASSERT_TRUE(fdc.disks[drive].Insert(bytes.data(), bytes.size(), protect, 0, 0, nullptr, 0));
        fdc.MediaChanged(drive);
    }
    std::vector<uint8_t> Seek(uint8_t drive, uint8_t cyl) {
        Command({0x0F, drive, cyl});
        uint64_t end = sched.now + 28636360ull;
        while (!Irq6() && sched.earliest <= end) RunTo(sched.earliest);
        return SenseInterrupt();
    }
    void ProgramDma(bool to_memory, uint32_t address, uint32_t bytes) {
        dma.WritePort(0x0A, 0x06);
        dma.WritePort(0x0C, 0x00);
        dma.WritePort(0x0B, to_memory ? 0x46 : 0x4A);
        dma.WritePort(0x04, uint8_t(address));
        dma.WritePort(0x04, uint8_t(address >> 8));
        dma.WritePort(0x81, uint8_t(address >> 16));
        dma.WritePort(0x05, uint8_t(bytes - 1));
        dma.WritePort(0x05, uint8_t((bytes - 1) >> 8));
        dma.WritePort(0x0A, 0x02);
    }
    // READ DATA (MFM) of `bytes` bytes through DMA into the buffer.
    std::vector<uint8_t> ReadData(uint8_t opcode, uint8_t drive_head, uint8_t c, uint8_t h, uint8_t r, uint8_t eot,
                                  uint32_t bytes) {
        ProgramDma(true, kBuffer, bytes);
        Command({opcode, drive_head, c, h, r, 2, eot, 0x1B, 0xFF});
        RunUntilResult();
        return Results();
    }
    std::vector<uint8_t> WriteData(uint8_t drive_head, uint8_t c, uint8_t h, uint8_t r, uint8_t eot,
                                   const std::vector<uint8_t>& data) {
        std::memcpy(&ram[kBuffer], data.data(), data.size());
        ProgramDma(false, kBuffer, uint32_t(data.size()));
        Command({0x45, drive_head, c, h, r, 2, eot, 0x1B, 0xFF});
        RunUntilResult();
        return Results();
    }
};

std::vector<uint8_t> Bytes(const std::vector<uint8_t>& v, size_t off, size_t n) {
    return std::vector<uint8_t>(v.begin() + long(off), v.begin() + long(off + n));
}

}  // namespace

TEST(FloppyController, PowerOnResetAndSenseQueue) {
    FdcMachine m;
    EXPECT_EQ(m.In(kMsr), 0x00);
    EXPECT_EQ(m.In(kDor), 0x00);
    m.Out(kDor, 0x0C);
    EXPECT_EQ(m.In(kMsr), 0x80);
    m.Advance(7158);
    EXPECT_FALSE(m.Irq6());
    m.Advance(1);
    EXPECT_TRUE(m.Irq6());
    for (uint8_t d = 0; d < 4; ++d) EXPECT_EQ(m.SenseInterrupt(), (std::vector<uint8_t>{uint8_t(0xC0 | d), 0}));
    EXPECT_EQ(m.SenseInterrupt(), std::vector<uint8_t>{0x80});
    EXPECT_FALSE(m.Irq6());

    // CONFIGURE with polling disabled inside the 250 us suppresses the results.
    m.Out(kDor, 0x08);
    m.Out(kDor, 0x0C);
    m.Command({0x13, 0x00, 0x10, 0x00});
    m.Advance(20000);
    EXPECT_FALSE(m.Irq6());
    EXPECT_EQ(m.SenseInterrupt(), std::vector<uint8_t>{0x80});
}

TEST(FloppyController, CommandDecodingAndRegisterCommands) {
    struct Case {
        uint8_t opcode;
        uint8_t id;
    };
    const Case cases[] = {
        {0x45, FloppyController::kWriteData},    {0x65, FloppyController::kInvalid},
        {0xC6, FloppyController::kReadData},     {0x82, FloppyController::kInvalid},
        {0x42, FloppyController::kReadTrack},    {0x4A, FloppyController::kReadId},
        {0x4D, FloppyController::kFormatTrack},  {0xCF, FloppyController::kRelativeSeek},
        {0x56, FloppyController::kVerify},       {0x4C, FloppyController::kReadDeleted},
        {0x49, FloppyController::kWriteDeleted}, {0x18, FloppyController::kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.opcode));
        FdcMachine m;
        m.Init();
        m.Out(kData, c.opcode);
        EXPECT_EQ(m.fdc.core.command, c.id);
        if (c.id == FloppyController::kInvalid) {
            EXPECT_EQ(m.Results(), std::vector<uint8_t>{0x80});
            EXPECT_FALSE(m.Irq6());
        } else {
            EXPECT_EQ(m.In(kMsr), 0x90);
        }
    }

    FdcMachine m;
    m.Init();
    m.Command({0x10});
    EXPECT_EQ(m.Results(), std::vector<uint8_t>{0x90});
    m.Command({0x13, 0x00, 0x4F, 0x00});  // implied seek, FIFO on, threshold 15
    m.Command({0x94});
    EXPECT_EQ(m.Results(), std::vector<uint8_t>{0x10});
    m.Out(kMsr, 0x80);  // software reset keeps the locked FIFO settings
    m.Advance(8000);
    for (int i = 0; i < 4; ++i) m.SenseInterrupt();
    m.Command({0x03, 0xDF, 0x02});
    m.Command({0x0E});
    auto dump = m.Results();
    ASSERT_EQ(dump.size(), 10u);
    EXPECT_EQ(dump[4], 0xDF);
    EXPECT_EQ(dump[5], 0x02);
    EXPECT_EQ(dump[7], 0x80);
    EXPECT_EQ(dump[8], 0x0F);  // FIFO on, threshold kept; implied seek cleared by the reset
    m.Command({0x14});
    EXPECT_EQ(m.Results(), std::vector<uint8_t>{0x00});
}

TEST(FloppyController, SenseDriveAndChangeLine) {
    FdcMachine m;
    m.Out(kDor, 0x0C);  // no motor
    m.Advance(8000);
    m.Command({0x04, 0x05});
    EXPECT_EQ(m.Results(), std::vector<uint8_t>{0x2D});
    EXPECT_EQ(m.In(kDir), 0x7F);  // motor off: no change line seen

    m.Init();
    m.InsertDisk(0, PatternDisk(2880), true);
    m.Command({0x04, 0x00});
    EXPECT_EQ(m.Results(), std::vector<uint8_t>{0x78});
    EXPECT_EQ(m.In(kDir), 0xFF);
    // A step with the disk in clears the line; swapping the disk sets it again.
    m.Seek(0, 1);
    EXPECT_EQ(m.In(kDir), 0x7F);
    m.InsertDisk(0, PatternDisk(1440));
    EXPECT_EQ(m.In(kDir), 0xFF);
}

TEST(FloppyController, SeekAndRecalibrate) {
    FdcMachine m;
    m.Init();
    m.InsertDisk(0, PatternDisk(2880));
    EXPECT_EQ(m.Seek(0, 5), (std::vector<uint8_t>{0x20, 5}));
    EXPECT_EQ(m.fdc.head_cylinder[0], 5);
    // SRT 0xD at 500 kbit/s: 3 ms a step.
    uint64_t step = (458181760ull - 13ull * 28636360) / (500 * 2);
    uint64_t start = m.now();
    m.Command({0x07, 0x00});
    EXPECT_EQ(m.In(kMsr) & 1, 1);  // drive 0 busy
    while (!m.Irq6()) m.RunTo(m.sched.earliest);
    EXPECT_EQ(m.now() - start, 343 + 5 * step);
    EXPECT_EQ(m.SenseInterrupt(), (std::vector<uint8_t>{0x20, 0}));
    EXPECT_EQ(m.In(kMsr) & 1, 0);

    // Motor off: RECALIBRATE gives up after 79 steps with equipment check.
    m.Seek(0, 3);
    m.Out(kDor, 0x0C);
    start = m.now();
    m.Command({0x07, 0x00});
    while (!m.Irq6()) m.RunTo(m.sched.earliest);
    EXPECT_EQ(m.now() - start, 343 + 79 * step);
    EXPECT_EQ(m.SenseInterrupt(), (std::vector<uint8_t>{0x70, 0}));

    // RELATIVE SEEK outward at cylinder 0 faults.
    m.Out(kDor, 0x1C);
    m.Command({0x07, 0x00});
    while (!m.Irq6()) m.RunTo(m.sched.earliest);
    EXPECT_EQ(m.SenseInterrupt(), (std::vector<uint8_t>{0x20, 0}));
    m.Command({0x8F, 0x00, 2});
    while (!m.Irq6()) m.RunTo(m.sched.earliest);
    EXPECT_EQ(m.SenseInterrupt()[0], 0x70);
}

TEST(FloppyController, ReadDataWithDmaMultiTrackAndTiming) {
    FdcMachine m;
    m.Init();
    auto raw = PatternDisk(2880);
    m.InsertDisk(0, raw);
    m.Seek(0, 2);
    // MT read of cylinder 2, both heads, ended by the DMA terminal count.
    auto res = m.ReadData(0xC6, 0x00, 2, 0, 1, 18, 36 * 512);
    ASSERT_EQ(res.size(), 7u);
    EXPECT_EQ(res[0], 0x04);  // ended on head 1
    EXPECT_EQ(res[1], 0x00);
    EXPECT_EQ(res[3], 3);  // C advanced past head 1
    EXPECT_EQ(res[4], 0);
    EXPECT_EQ(res[5], 1);
    EXPECT_EQ(Bytes(m.ram, kBuffer, 36 * 512), Bytes(raw, 2 * 36 * 512, 36 * 512));
    EXPECT_EQ(m.fdc.bytes_read[0], 36u * 512);

    // Without a terminal count the command runs to EOT: R = 1, C + 1, end of cylinder.
    res = m.ReadData(0x46, 0x00, 2, 0, 7, 9, 0x8000);
    EXPECT_EQ(res[0], 0x40);
    EXPECT_EQ(res[1], 0x80);
    EXPECT_EQ(res[3], 3);
    EXPECT_EQ(res[5], 1);

    // VERIFY with EC checks SC sectors and ends without end-of-cylinder.
    m.Command({0x56, 0x80, 2, 0, 5, 2, 18, 0x1B, 3});
    m.RunUntilResult();
    res = m.Results();
    EXPECT_EQ(res[0], 0x00);
    EXPECT_EQ(res[1], 0x00);
    EXPECT_EQ(res[5], 8);

    // A terminal count during sector 3 ends after it with R = 4.
    res = m.ReadData(0x46, 0x04, 2, 1, 1, 18, 2 * 512 + 100);
    EXPECT_EQ(res[0], 0x04);
    EXPECT_EQ(res[5], 4);
    EXPECT_EQ(res[4], 1);

    // Sector 1 with the head loaded: within a revolution, then 514 byte times.
    uint64_t start = m.now();
    res = m.ReadData(0x46, 0x00, 2, 0, 1, 1, 512);
    uint64_t took = m.now() - start;
    EXPECT_LT(took, 343 + 28636360ull / 5 + 600ull * 458);
    EXPECT_GE(took, 343 + 514ull * 229090880 / 500000);

    // At 250 kbit/s the 1.44 MB disk shows no ids: missing address mark after two index pulses.
    m.Out(kDir, 0x02);
    start = m.now();
    res = m.ReadData(0x46, 0x00, 2, 0, 1, 18, 512);
    EXPECT_EQ(res[0], 0x40);
    EXPECT_EQ(res[1], 0x01);
    EXPECT_GE(m.now() - start, 28636360ull / 5);
}

TEST(FloppyController, WriteDataReadIdFormatAndProtection) {
    FdcMachine m;
    m.Init();
    auto raw = PatternDisk(2880);
    m.InsertDisk(0, raw);
    m.Seek(0, 1);
    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
    auto res = m.WriteData(0x00, 1, 0, 4, 18, data);
    EXPECT_EQ(res[0] & 0xC0, 0x00);
    EXPECT_EQ(res[5], 6);
    EXPECT_TRUE(m.fdc.disks[0].dirty);
    std::vector<uint8_t> back;
    ASSERT_TRUE(D77ToRawImage(m.fdc.disks[0].image.data(), m.fdc.disks[0].image.size(), &back, 1474560));
    EXPECT_EQ(Bytes(back, (36 + 3) * 512, 1024), data);
    EXPECT_EQ(Bytes(back, (36 + 5) * 512, 512), Bytes(raw, (36 + 5) * 512, 512));

    m.Command({0x4A, 0x00});
    m.RunUntilResult();
    res = m.Results();
    EXPECT_EQ(res[0], 0x00);
    EXPECT_EQ(res[3], 1);
    EXPECT_EQ(res[6], 2);

    // FORMAT TRACK of 18 sectors with ids taken by DMA over one revolution.
    std::vector<uint8_t> ids;
    for (uint8_t r = 1; r <= 18; ++r) ids.insert(ids.end(), {1, 0, uint8_t(r + 100), 2});
    std::memcpy(&m.ram[kBuffer], ids.data(), ids.size());
    m.ProgramDma(false, kBuffer, uint32_t(ids.size()));
    uint32_t writes = m.fdc.disks[0].write_count;
    uint64_t begun = m.now();
    m.Command({0x4D, 0x00, 2, 18, 0x54, 0xE7});
    m.RunUntilResult();
    res = m.Results();
    EXPECT_EQ(res[0] & 0xC0, 0x00);
    // The ids go out over one revolution from an index pulse; the track is
    // written at the next index pulse after that.
    const uint64_t rev = FloppyController::kTicksPerMinute / 300;
    EXPECT_LT((m.now() * 300) % FloppyController::kTicksPerMinute, 300u);
    EXPECT_GE(m.now() - begun, rev);
    EXPECT_LE(m.now() - begun, 3 * rev);
    EXPECT_GT(m.fdc.disks[0].write_count, writes);
    FloppySectorEntry e[FLOPPY_MAX_SECTORS];
    ASSERT_EQ(m.fdc.disks[0].GetTrackSectors(2, e), 18);
    EXPECT_EQ(e[0].r, 101);
    EXPECT_EQ(m.fdc.disks[0].image[e[5].offset + 16 + 9], 0xE7);
    m.Command({0x4A, 0x00});
    m.RunUntilResult();
    res = m.Results();
    EXPECT_GE(res[5], 101);

    // Write protection ends writes and formats at once.
    m.InsertDisk(0, raw, true);
    res = m.WriteData(0x00, 1, 0, 1, 18, data);
    EXPECT_EQ(res[0], 0x40);
    EXPECT_EQ(res[1], 0x02);
    m.Command({0x4D, 0x00, 2, 18, 0x54, 0xE7});
    m.RunUntilResult();
    res = m.Results();
    EXPECT_EQ(res[1], 0x02);
}

TEST(FloppyController, SectorStatusesMarksAndImpliedSeek) {
    FdcMachine m;
    m.Init();
    auto raw = PatternDisk(2880);
    m.InsertDisk(0, raw);
    FloppyDisk& disk = m.fdc.disks[0];
    FloppySectorEntry e[FLOPPY_MAX_SECTORS];
    ASSERT_EQ(disk.GetTrackSectors(0, e), 18);
    disk.image[e[1].offset + 8] = 0xA0;  // R2: id CRC error
    disk.image[e[2].offset + 8] = 0xB0;  // R3: data CRC error
    disk.image[e[3].offset + 8] = 0xF0;  // R4: no data address mark
    disk.image[e[4].offset + 7] = 0x10;  // R5: deleted data
    disk.image[e[7].offset + 0] = 0xFF;  // R8: cylinder 0xFF
    ASSERT_EQ(disk.GetTrackSectors(1, e), 18);
    disk.image[e[6].offset + 0] = 5;  // head 1, R7: id of another cylinder
    struct Case {
        const char* name;
        uint8_t opcode, head, r, eot;
        std::vector<uint8_t> status;  // ST0, ST1, ST2
        uint8_t end_r;
    };
    const Case cases[] = {
        {"id crc", 0x46, 0, 2, 2, {0x40, 0x20, 0x00}, 2},
        {"data crc", 0x46, 0, 3, 3, {0x40, 0x20, 0x20}, 3},
        {"no data mark", 0x46, 0, 4, 4, {0x40, 0x01, 0x01}, 4},
        {"deleted, no skip: read and stop", 0x46, 0, 5, 6, {0x00, 0x00, 0x40}, 5},
        {"deleted, skipped", 0x66, 0, 5, 6, {0x00, 0x00, 0x40}, 1},
        {"read deleted", 0x4C, 0, 5, 5, {0x00, 0x00, 0x00}, 1},
        {"wrong cylinder", 0x46, 1, 7, 7, {0x44, 0x04, 0x10}, 7},
        {"cylinder ff", 0x46, 0, 8, 8, {0x40, 0x04, 0x12}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = m.ReadData(c.opcode, uint8_t(c.head << 2), 0, c.head, c.r, c.eot, 512);
        ASSERT_EQ(res.size(), 7u);
        EXPECT_EQ(res[0], c.status[0]);
        EXPECT_EQ(res[1] & 0x7F, c.status[1]);
        EXPECT_EQ(res[2], c.status[2]);
        EXPECT_EQ(res[5], c.end_r);
    }
    // The skipped sector moved no data: the buffer holds sector 6.
    m.ReadData(0x66, 0x00, 0, 0, 5, 6, 512);
    EXPECT_EQ(Bytes(m.ram, kBuffer, 512), Bytes(raw, 5 * 512, 512));

    // READ TRACK reads sectors in physical order from the index, whatever their ids.
    auto res = m.ReadData(0x42, 0x00, 0, 0, 1, 2, 1024);
    EXPECT_EQ(res[1] & 0x04, 0x00);
    EXPECT_EQ(Bytes(m.ram, kBuffer, 512), Bytes(raw, 0, 512));
    EXPECT_EQ(Bytes(m.ram, kBuffer + 512, 512), Bytes(raw, 512, 512));

    // With implied seeks on, a data command seeks by itself.
    m.Command({0x13, 0x00, 0x60, 0x00});
    res = m.ReadData(0x46, 0x00, 3, 0, 1, 18, 512);
    EXPECT_EQ(res[0], 0x20);
    EXPECT_EQ(m.fdc.head_cylinder[0], 3);
    EXPECT_EQ(Bytes(m.ram, kBuffer, 512), Bytes(raw, 3 * 36 * 512, 512));
}

TEST(FloppyController, DoubleSteppingAndDataRates) {
    auto raw360 = PatternDisk(720);
    {
        FdcMachine m;  // 1.44 MB drive: cylinder 2 shows the ids of cylinder 1
        m.Init();
        m.InsertDisk(0, raw360);
        m.Out(kDir, 0x02);  // 250 kbit/s
        m.Seek(0, 2);
        m.Command({0x4A, 0x00});
        m.RunUntilResult();
        auto res = m.Results();
        EXPECT_EQ(res[0], 0x00);
        EXPECT_EQ(res[3], 1);
        m.Seek(0, 3);
        m.Command({0x4A, 0x00});
        m.RunUntilResult();
        res = m.Results();
        EXPECT_EQ(res[0], 0x40);
        EXPECT_EQ(res[1], 0x01);
    }
    {
        FdcMachine m;  // 1.2 MB drive at 360 rpm reads it at 300 kbit/s
        m.Init(1);
        m.InsertDisk(1, raw360);
        m.Out(kDir, 0x01);
        m.Seek(1, 2);  // an 80-track drive steps twice per 40-track cylinder
        auto res = m.ReadData(0x46, 0x01, 1, 0, 1, 9, 512);
        EXPECT_EQ(res[0], 0x01);
        EXPECT_EQ(Bytes(m.ram, kBuffer, 512), Bytes(raw360, 18 * 512, 512));
    }
}

TEST(FloppyController, NonDmaOverrunAndWaitingForMedia) {
    FdcMachine m;
    m.Init();
    m.InsertDisk(0, PatternDisk(2880));
    m.Command({0x03, 0xDF, 0x03});  // non-DMA
    m.Command({0x46, 0x00, 0, 0, 1, 2, 18, 0x1B, 0xFF});
    m.RunUntilResult();
    // The byte left in the FIFO is handed over before the result phase.
    ASSERT_EQ(m.In(kMsr), 0xF0);
    EXPECT_EQ(m.In(kData), 0x00);
    auto res = m.Results();
    ASSERT_EQ(res.size(), 7u);
    EXPECT_EQ(res[0], 0x40);
    EXPECT_EQ(res[1], 0x10);

    // A read issued before a disk is there completes once the disk arrives.
    FdcMachine w;
    w.Init();
    w.ProgramDma(true, kBuffer, 512);
    w.Command({0x46, 0x00, 0, 0, 1, 2, 1, 0x1B, 0xFF});
    w.Advance(28636360ull);
    EXPECT_EQ(w.fdc.core.phase, FloppyController::kExecution);
    auto raw = PatternDisk(2880);
    w.InsertDisk(0, raw);
    w.RunUntilResult();
    res = w.Results();
    EXPECT_EQ(res[0] & 0xC0, 0x00);
    EXPECT_EQ(Bytes(w.ram, kBuffer, 512), Bytes(raw, 0, 512));
}

TEST(FloppyController, SaveStateMidCommandContinuesIdentically) {
    auto raw = PatternDisk(2880);
    FdcMachine a;
    a.Init();
    a.InsertDisk(0, raw);
    a.ProgramDma(true, kBuffer, 4 * 512);
    a.Command({0x46, 0x00, 0, 0, 1, 2, 18, 0x1B, 0xFF});
    while (a.fdc.bytes_read[0] < 700) a.RunTo(a.sched.earliest);

    std::stringstream ss;
    StateStream w = StateStream::ForSave(&ss);
    a.fdc.SerializeState(w, true);
    a.dma.SerializeState(w);
    ASSERT_FALSE(w.Failed());
    std::string state = ss.str();

    FdcMachine b;
    b.ram = a.ram;
    b.sched = a.sched;
    std::stringstream in(state);
    StateStream r = StateStream::ForLoad(&in);
    b.fdc.SerializeState(r, true);
    b.dma.SerializeState(r);
    ASSERT_FALSE(r.Failed());
    b.dma.UpdateSchedule();
    b.fdc.UpdateInterrupt();
    b.fdc.ScheduleNextEvent();

    a.RunUntilResult();
    b.RunUntilResult();
    EXPECT_EQ(a.Results(), b.Results());
    EXPECT_EQ(a.now(), b.now());
    EXPECT_EQ(Bytes(a.ram, kBuffer, 2048), Bytes(b.ram, kBuffer, 2048));
    EXPECT_EQ(Bytes(b.ram, kBuffer, 2048), Bytes(raw, 0, 2048));

    // The core block is 486 bytes; damaged values are bounded on load.
    std::stringstream cs;
    StateStream cw = StateStream::ForSave(&cs);
    a.fdc.core.SerializeState(cw);
    EXPECT_EQ(cs.str().size(), 486u);
    std::string bad = state;
    bad[4 + 3] = char(7);    // phase
    bad[4 + 4] = char(42);   // exec_state
    bad[4 + 5] = char(99);   // command
    bad[4 + 15] = char(77);  // command_count
    bad[0] = char(200);      // head cylinder of drive 0
    std::stringstream bin(bad);
    FdcMachine c;
    c.fdc.LoadState(bin);
    EXPECT_EQ(c.fdc.core.phase, FloppyController::kCommand);
    EXPECT_EQ(c.fdc.core.exec_state, 0);
    EXPECT_EQ(c.fdc.core.command, 0);
    EXPECT_LE(c.fdc.core.command_count, 9);
    EXPECT_EQ(c.fdc.head_cylinder[0], 82);
    c.Out(kData, 0x55);  // no write beyond the command buffer
}

namespace {

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string Capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

TEST(FloppyController, Fat12ImagesAgreeWithMtoolsAndMkfs) {
    TempDir t;
    // Write a file into a blank FAT12 disk through the controller.
    FdcMachine m;
    m.Init();
    auto blank = FloppyDisk::MakeBlank(3, true);
    ASSERT_TRUE(m.fdc.disks[0].Insert(blank.data(), blank.size(), false, 0, 0, nullptr, 0));
    m.fdc.MediaChanged(0);
    const std::string text = "Written through the floppy controller.\r\n";
    auto write_lba = [&](uint32_t lba, const std::vector<uint8_t>& sector) {
        uint8_t c = uint8_t(lba / 36), h = uint8_t(lba / 18 % 2), r = uint8_t(lba % 18 + 1);
        if (m.fdc.head_cylinder[0] != c) m.Seek(0, c);
        auto res = m.WriteData(uint8_t(h << 2), c, h, r, 18, sector);
        ASSERT_EQ(res[0] & 0xC0, 0x00);
    };
    std::vector<uint8_t> fat(512, 0);
    fat[0] = 0xF0;
    fat[1] = 0xFF;
    fat[2] = 0xFF;
    fat[3] = 0xFF;  // cluster 2: end of chain
    fat[4] = 0x0F;
    write_lba(1, fat);
    write_lba(10, fat);
    std::vector<uint8_t> dir(512, 0);
    std::memcpy(&dir[0], "HELLO   TXT", 11);
    dir[11] = 0x20;
    dir[26] = 2;
    uint32_t size = uint32_t(text.size());
    std::memcpy(&dir[28], &size, 4);
    write_lba(19, dir);
    std::vector<uint8_t> body(512, 0);
    std::memcpy(body.data(), text.data(), text.size());
    write_lba(33, body);

    std::vector<uint8_t> raw;
    ASSERT_TRUE(D77ToRawImage(m.fdc.disks[0].image.data(), m.fdc.disks[0].image.size(), &raw, 1474560));
    std::string img = t.Path("written.img");
    WriteFile(img, raw);
    EXPECT_NE(Capture("MTOOLS_SKIP_CHECK=1 mdir -i " + img + " :: 2>&1").find("HELLO    TXT"), std::string::npos);
    EXPECT_EQ(Capture("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " ::HELLO.TXT 2>&1"), text);

    // An image made by mkfs.fat and filled by mcopy is read by the controller.
    std::string made = t.Path("made.img");
    std::string src = t.Path("GAME.DAT");
    std::vector<uint8_t> payload(3000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + 3);
    WriteFile(src, payload);
    ASSERT_EQ(Shell("mkfs.fat -C " + made + " 1440 >/dev/null 2>&1"), 0);
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + made + " " + src + " ::GAME.DAT 2>/dev/null"), 0);
    auto image = ReadFile(made);
    FdcMachine k;
    k.Init();
    k.InsertDisk(0, image);
    auto read_lba = [&](uint32_t lba, uint32_t count) {
        std::vector<uint8_t> out;
        for (uint32_t s = lba; s < lba + count; ++s) {
            uint8_t c = uint8_t(s / 36), h = uint8_t(s / 18 % 2), r = uint8_t(s % 18 + 1);
            if (k.fdc.head_cylinder[0] != c) k.Seek(0, c);
            auto res = k.ReadData(0x46, uint8_t(h << 2), c, h, r, 18, 512);
            EXPECT_EQ(res[0] & 0xC0, 0x00);
            auto b = Bytes(k.ram, kBuffer, 512);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    };
    auto boot = read_lba(0, 1);
    uint32_t per_cluster = boot[13], reserved = boot[14] | boot[15] << 8, fats = boot[16];
    uint32_t roots = boot[17] | boot[18] << 8, fat_sectors = boot[22] | boot[23] << 8;
    uint32_t root_lba = reserved + fats * fat_sectors;
    uint32_t data_lba = root_lba + roots * 32 / 512;
    auto root = read_lba(root_lba, 1);
    int found = -1;
    for (int i = 0; i < 16; ++i)
        if (std::memcmp(&root[i * 32], "GAME    DAT", 11) == 0) found = i;
    ASSERT_GE(found, 0);
    uint32_t cluster = root[found * 32 + 26] | root[found * 32 + 27] << 8;
    // mcopy writes the file contiguously on an empty disk.
    auto content = read_lba(data_lba + (cluster - 2) * per_cluster, 6);
    EXPECT_EQ(Bytes(content, 0, payload.size()), payload);
}
