#include "devices/ide_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "common/small_tmpfs.h"
#include "devices/pic.h"
#include "drive/folder_disk.h"
#include "drive/hard_disk_image.h"
#include "bus/machine_scheduler.h"
#include "base/state_stream.h"
#include "storage_test_util.h"

using storage_test::PatternDisk;
using storage_test::TempDir;
using storage_test::WriteFile;

namespace {

constexpr uint16_t kPrimary = 0x1F0;
constexpr uint16_t kSecondary = 0x170;

// 20 cylinders x 4 heads x 17 sectors with one partition that fixes the geometry.
std::vector<uint8_t> MbrDisk(uint32_t cylinders = 20, uint32_t heads = 4, uint32_t spt = 17) {
    uint32_t total = cylinders * heads * spt;
    auto d = PatternDisk(total);
    std::fill(d.begin(), d.begin() + 512, 0);
    uint8_t* e = &d[0x1BE];
    e[0] = 0x80;
    e[1] = 1;  // start head
    e[2] = 1;  // start sector
    e[3] = 0;  // start cylinder
    e[4] = 0x06;
    e[5] = uint8_t(heads - 1);
    uint32_t end_cyl = cylinders - 1;
    e[6] = uint8_t(spt | ((end_cyl >> 2) & 0xC0));
    e[7] = uint8_t(end_cyl);
    uint32_t start = spt, count = total - spt;
    std::memcpy(e + 8, &start, 4);
    std::memcpy(e + 12, &count, 4);
    d[510] = 0x55;
    d[511] = 0xAA;
    return d;
}

class IdeFixture : public ::testing::Test {
protected:
    TempDir tmp;
    Pic pic;
    MachineScheduler sched;
    IdeController ide;
    uint64_t now = 1000;
    std::vector<uint8_t> disk;

    void SetUp() override {
        pic.Reset();
        ide.Wire(&pic, &sched, nullptr);
    }

    std::string MakeImage(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string p = tmp.Path(name);
        WriteFile(p, bytes);
        return p;
    }
    void Attach(int pos, const std::vector<uint8_t>& bytes, bool protect = false) {
        disk = bytes;
        ASSERT_TRUE(
            ide.disks[pos].AttachImage(MakeImage("d" + std::to_string(pos) + ".img", bytes).c_str(), protect, nullptr));
        ide.Reset();
    }

    uint8_t In(uint16_t port) { return ide.BusRead(port, now); }
    void Out(uint16_t port, uint8_t v) { ide.BusWrite(port, v, now); }
    uint16_t InW(uint16_t base) { return ide.ReadData(base, now); }
    void OutW(uint16_t base, uint16_t w) { ide.WriteData(base, w, now); }
    // Lets machine time pass until the next device event has run.
    void Step() {
        if (ide.next_event == IdeController::kNoEvent) return;
        now = std::max(now, ide.next_event);
        ide.RunUntil(now);
    }
    uint8_t WaitReady(uint16_t base) {
        for (int i = 0; i < 100 && (ide.ReadRegister(base + 7) & 0x80); ++i) Step();
        return ide.ReadRegister(base + 7);
    }
    bool Irq14() const { return (pic.slave.irr >> 6) & 1; }
    bool Irq15() const { return (pic.slave.irr >> 7) & 1; }

    void Lba(uint16_t base, uint32_t lba, uint8_t count, int dev = 0) {
        Out(base + 6, uint8_t(0xE0 | dev << 4 | (lba >> 24 & 0x0F)));
        Out(base + 2, count);
        Out(base + 3, uint8_t(lba));
        Out(base + 4, uint8_t(lba >> 8));
        Out(base + 5, uint8_t(lba >> 16));
    }
    void Chs(uint16_t base, uint32_t cyl, uint32_t head, uint32_t sector, uint8_t count) {
        Out(base + 6, uint8_t(0xA0 | head));
        Out(base + 2, count);
        Out(base + 3, uint8_t(sector));
        Out(base + 4, uint8_t(cyl));
        Out(base + 5, uint8_t(cyl >> 8));
    }
    std::vector<uint8_t> ReadBlock(uint16_t base, uint32_t bytes) {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < bytes; i += 2) {
            uint16_t w = InW(base);
            out.push_back(uint8_t(w));
            out.push_back(uint8_t(w >> 8));
        }
        return out;
    }
    std::vector<uint8_t> Expected(uint32_t lba, uint32_t count) const {
        return std::vector<uint8_t>(disk.begin() + lba * 512, disk.begin() + (lba + count) * 512);
    }
    std::vector<uint16_t> Identify(uint16_t base = kPrimary) {
        Out(base + 7, 0xEC);
        EXPECT_EQ(WaitReady(base), 0x58);
        std::vector<uint16_t> w(256);
        for (auto& x : w) x = InW(base);
        return w;
    }
};

}  // namespace

TEST_F(IdeFixture, IdentifyReportsGeometryAndModel) {
    Attach(0, MbrDisk());
    auto w = Identify();
    EXPECT_EQ(w[0], 0x0040);
    EXPECT_EQ(w[1], 20);
    EXPECT_EQ(w[3], 4);
    EXPECT_EQ(w[6], 17);
    EXPECT_EQ(w[4], 17 * 512);
    EXPECT_EQ(w[47], 0x8010);
    EXPECT_EQ(w[49], 0x0200);
    EXPECT_EQ(w[57] | w[58] << 16, 20 * 4 * 17);
    EXPECT_EQ(w[60] | w[61] << 16, 20 * 4 * 17);
    std::string model;
    for (int i = 27; i < 47; ++i) {
        model += char(w[i] >> 8);
        model += char(w[i] & 0xFF);
    }
    EXPECT_EQ(model, std::string("KORVANE HARD DISK") + std::string(23, ' '));
    EXPECT_EQ(w[27] & 0xFF, 'O');  // byte order: the pairs are swapped in memory
    std::string serial, firmware;
    for (int i = 10; i < 20; ++i) serial += {char(w[i] >> 8), char(w[i] & 0xFF)};
    for (int i = 23; i < 27; ++i) firmware += {char(w[i] >> 8), char(w[i] & 0xFF)};
    EXPECT_EQ(serial, "KRV00000000000000001");
    EXPECT_EQ(firmware, "1.0     ");
    EXPECT_EQ(ide.ReadRegister(kPrimary + 7), 0x50);  // no interrupt after the last block
}

TEST_F(IdeFixture, GeometryDetection) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t heads, sectors, cylinders;
    };
    auto no_signature = MbrDisk();
    no_signature[511] = 0;
    auto inconsistent = MbrDisk();
    inconsistent[0x1BE + 8] = 5;  // start LBA disagrees with the CHS start
    auto big = MbrDisk(100, 16, 63);
    // A partition table of 255-head CHS values, which no drive geometry
    // has (as sfdisk writes them), in front of a boot sector that gives
    // `spt` sectors and `heads` heads: DOS reads the volume with those.
    const auto boot_sector_geometry = [](uint32_t spt, uint32_t heads, uint8_t jump = 0xEB) {
        auto d = MbrDisk(40, 8, 32);
        d[0x1BE + 5] = 254;
        uint8_t* b = &d[32 * 512];
        b[0] = jump;
        b[11] = 0;
        b[12] = 2;
        b[24] = uint8_t(spt);
        b[25] = 0;
        b[26] = uint8_t(heads);
        b[27] = 0;
        b[510] = 0x55;
        b[511] = 0xAA;
        return d;
    };
    const Case cases[] = {
        {"partition", MbrDisk(), 4, 17, 20},
        {"no signature", no_signature, 16, 63, 1},
        {"inconsistent", inconsistent, 16, 63, 1},
        {"16 heads 63 sectors", big, 16, 63, 100},
        {"boot sector's geometry", boot_sector_geometry(32, 8), 8, 32, 40},
        {"boot sector's geometry, 4 heads", boot_sector_geometry(32, 4), 4, 32, 80},
        {"boot sector with 64 heads", boot_sector_geometry(32, 64), 16, 63, 10},
        {"boot sector with 1 sector per track", boot_sector_geometry(1, 1), 16, 63, 10},
        {"no boot sector", boot_sector_geometry(32, 8, 0), 16, 63, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(0, c.bytes);
        EXPECT_EQ(ide.disks[0].default_heads, c.heads);
        EXPECT_EQ(ide.disks[0].default_sectors, c.sectors);
        EXPECT_EQ(ide.disks[0].default_cylinders, c.cylinders);
    }
    // A VHD footer's geometry wins over detection.
    auto vhd = PatternDisk(2048);
    std::vector<uint8_t> footer(512, 0);
    std::memcpy(footer.data(), "conectix", 8);
    footer[58] = 8;
    footer[59] = 32;
    footer[63] = 2;
    vhd.insert(vhd.end(), footer.begin(), footer.end());
    ASSERT_TRUE(ide.disks[0].AttachImage(MakeImage("x.vhd", vhd).c_str(), false, nullptr));
    ide.Reset();
    EXPECT_EQ(ide.disks[0].default_heads, 8u);
    EXPECT_EQ(ide.disks[0].default_sectors, 32u);
    EXPECT_EQ(ide.disks[0].default_cylinders, 8u);
}

TEST_F(IdeFixture, ReadSectorsInLbaAndChs) {
    Attach(0, MbrDisk());
    // CHS 2/3/5 = (2*4+3)*17+4 = 191.
    Chs(kPrimary, 2, 3, 5, 2);
    Out(kPrimary + 7, 0x20);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 7) & 0x80, 0x80);
    EXPECT_EQ(WaitReady(kPrimary), 0x58);
    EXPECT_TRUE(Irq14());
    EXPECT_EQ(In(kPrimary + 7), 0x58);  // acknowledges
    EXPECT_FALSE(Irq14());
    EXPECT_EQ(ReadBlock(kPrimary, 512), Expected(191, 1));
    EXPECT_EQ(WaitReady(kPrimary), 0x58);
    EXPECT_EQ(ReadBlock(kPrimary, 512), Expected(192, 1));
    EXPECT_EQ(ide.ReadRegister(kPrimary + 7), 0x50);
    // The task file holds the last sector read: 192 = CHS 2/3/6.
    EXPECT_EQ(ide.ReadRegister(kPrimary + 3), 6);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 6) & 0x0F, 3);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 4), 2);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 2), 0);

    // LBA mode: sector_number 0 is a valid address; a count of 0 means 256.
    Lba(kPrimary, 0, 0);
    Out(kPrimary + 7, 0x20);
    std::vector<uint8_t> all;
    for (int b = 0; b < 256; ++b) {
        ASSERT_EQ(WaitReady(kPrimary), 0x58) << b;
        auto block = ReadBlock(kPrimary, 512);
        all.insert(all.end(), block.begin(), block.end());
    }
    EXPECT_EQ(all, Expected(0, 256));
    EXPECT_EQ(ide.disks[0].read_counter, 258u);
}

TEST_F(IdeFixture, AddressErrors) {
    Attach(0, MbrDisk());
    // CHS sector 0 and a head beyond the geometry.
    for (auto [sector, head] : {std::pair{0, 0}, std::pair{1, 4}}) {
        Chs(kPrimary, 0, uint32_t(head), uint32_t(sector), 1);
        Out(kPrimary + 7, 0x20);
        EXPECT_EQ(WaitReady(kPrimary), 0x51);
        EXPECT_EQ(ide.ReadRegister(kPrimary + 1), 0x10);
    }
    // A read running off the end stops at the first missing sector.
    uint32_t cap = 20 * 4 * 17;
    Lba(kPrimary, cap - 2, 4);
    Out(kPrimary + 7, 0x20);
    ASSERT_EQ(WaitReady(kPrimary), 0x58);
    ReadBlock(kPrimary, 512);
    ASSERT_EQ(WaitReady(kPrimary), 0x58);
    ReadBlock(kPrimary, 512);
    EXPECT_EQ(WaitReady(kPrimary), 0x51);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 1), 0x10);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 3) | ide.ReadRegister(kPrimary + 4) << 8, int(cap & 0xFFFF));
    EXPECT_EQ(ide.ReadRegister(kPrimary + 2), 2);
    // Unknown commands abort.
    Out(kPrimary + 7, 0xFF);
    EXPECT_EQ(WaitReady(kPrimary), 0x51);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 1), 0x04);
}

TEST_F(IdeFixture, MultipleModeBlocks) {
    Attach(0, MbrDisk());
    Lba(kPrimary, 10, 20);
    Out(kPrimary + 7, 0xC4);
    EXPECT_EQ(WaitReady(kPrimary), 0x51);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 1), 0x04);

    for (uint8_t bad : {3, 32}) {
        Out(kPrimary + 2, bad);
        Out(kPrimary + 7, 0xC6);
        EXPECT_EQ(WaitReady(kPrimary), 0x51);
        EXPECT_EQ(ide.disks[0].multiple, 0u);
    }
    Out(kPrimary + 2, 8);
    Out(kPrimary + 7, 0xC6);
    EXPECT_EQ(WaitReady(kPrimary), 0x50);
    EXPECT_EQ(Identify()[59], 0x0108);

    Lba(kPrimary, 10, 20);
    Out(kPrimary + 7, 0xC4);
    std::vector<uint8_t> got;
    for (uint32_t size : {8u, 8u, 4u}) {
        ASSERT_EQ(WaitReady(kPrimary), 0x58);
        EXPECT_TRUE(Irq14());
        In(kPrimary + 7);
        EXPECT_EQ(ide.disks[0].block_bytes, size * 512);
        auto b = ReadBlock(kPrimary, size * 512);
        got.insert(got.end(), b.begin(), b.end());
    }
    EXPECT_EQ(got, Expected(10, 20));
    EXPECT_EQ(ide.ReadRegister(kPrimary + 7), 0x50);

    // WRITE MULTIPLE of 10 sectors: blocks of 8 and 2.
    Lba(kPrimary, 100, 10);
    Out(kPrimary + 7, 0xC5);
    for (uint32_t size : {8u, 2u}) {
        ASSERT_EQ(WaitReady(kPrimary), 0x58);
        for (uint32_t i = 0; i < size * 256; ++i) OutW(kPrimary, 0xA5A5);
    }
    EXPECT_EQ(WaitReady(kPrimary), 0x50);
    uint8_t buf[512];
    for (uint32_t s = 100; s < 110; ++s) {
        ASSERT_TRUE(ide.disks[0].image->ReadSector(s, buf));
        EXPECT_EQ(buf[17], 0xA5);
    }
    ASSERT_TRUE(ide.disks[0].image->ReadSector(110, buf));
    EXPECT_EQ(buf[17], disk[110 * 512 + 17]);

    // Reset turns multiple mode off again.
    Out(kPrimary + 0x206, 0x04);
    Out(kPrimary + 0x206, 0x00);
    EXPECT_EQ(WaitReady(kPrimary), 0x50);
    EXPECT_EQ(ide.disks[0].multiple, 0u);
}

// Runs of data-port accesses (a REP INSW/OUTSW, or their doubleword forms,
// moved in bulk) leave the sector and the guest's memory as the accesses one
// at a time do: upward and downward (DF set) through memory, a run cut in
// two, the block's last word by its own access, and no byte moved outside
// the elements.
TEST_F(IdeFixture, DataRunsMoveWordsAsSingleAccessesWould) {
    struct Case {
        bool write;
        unsigned bytes;
        int direction;
    };
    for (const Case c : {Case{false, 2, 1}, Case{false, 2, -1}, Case{false, 4, 1}, Case{false, 4, -1}, Case{true, 2, 1},
                         Case{true, 2, -1}, Case{true, 4, 1}, Case{true, 4, -1}}) {
        SCOPED_TRACE(testing::Message() << (c.write ? "write" : "read") << " of " << c.bytes << "-byte elements, "
                                        << (c.direction > 0 ? "upward" : "downward"));
        Attach(0, MbrDisk());
        constexpr size_t kGuard = 16;
        std::vector<uint8_t> memory(512 + 2 * kGuard, 0xEE);
        uint8_t* const region = memory.data() + kGuard;
        std::vector<uint8_t> written(512);
        for (size_t i = 0; i < written.size(); ++i) written[i] = uint8_t(i * 7 + 3);
        const int64_t stride = c.direction * int64_t(c.bytes);
        uint8_t* const data = c.direction > 0 ? region : region + 512 - c.bytes;
        // Where word w of the sector lies in memory: element w / (bytes / 2)
        // at its place on the stride, then the word within the element.
        const auto at = [&](uint32_t w) { return data + stride * (w / (c.bytes / 2)) + 2 * (w % (c.bytes / 2)); };
        if (c.write)
            for (uint32_t w = 0; w < 256; ++w) std::memcpy(at(w), &written[w * 2], 2);
        const std::vector<uint8_t> before = memory;

        Lba(kPrimary, 5, 1);
        Out(kPrimary + 7, c.write ? 0x30 : 0x20);
        ASSERT_EQ(WaitReady(kPrimary), 0x58);
        ASSERT_EQ(ide.DataRunWords(kPrimary, c.write), 255u);
        const uint32_t per = c.bytes / 2;
        ide.DataRun(kPrimary, c.write, data, stride, c.bytes, 3);
        const uint32_t rest = ide.DataRunWords(kPrimary, c.write) / per;
        ide.DataRun(kPrimary, c.write, data + stride * 3, stride, c.bytes, rest);
        for (uint32_t w = (3 + rest) * per; w < 256; ++w) {
            if (c.write) {
                uint16_t word;
                std::memcpy(&word, at(w), 2);
                OutW(kPrimary, word);
            } else {
                const uint16_t word = InW(kPrimary);
                std::memcpy(at(w), &word, 2);
            }
        }
        EXPECT_EQ(WaitReady(kPrimary), 0x50);
        if (c.write) {
            EXPECT_EQ(memory, before);
            uint8_t sector[512];
            ASSERT_TRUE(ide.disks[0].image->ReadSector(5, sector));
            EXPECT_EQ(std::vector<uint8_t>(sector, sector + 512), written);
        } else {
            const std::vector<uint8_t> expected = Expected(5, 1);
            for (uint32_t w = 0; w < 256; ++w) {
                uint16_t got, want;
                std::memcpy(&got, at(w), 2);
                std::memcpy(&want, &expected[w * 2], 2);
                ASSERT_EQ(got, want) << "word " << w;
            }
            EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + kGuard, [](uint8_t b) { return b == 0xEE; }));
            EXPECT_TRUE(std::all_of(memory.end() - kGuard, memory.end(), [](uint8_t b) { return b == 0xEE; }));
        }
    }
}

// A block command running off the disk's end moves the whole sectors it
// has, in a shorter block, and then reports the first missing sector: its
// address in the task file and the sectors left in the count.
TEST_F(IdeFixture, MultipleModeStopsAtTheFirstMissingSector) {
    Attach(0, MbrDisk());
    const uint32_t cap = 20 * 4 * 17;
    Out(kPrimary + 2, 4);
    Out(kPrimary + 7, 0xC6);
    ASSERT_EQ(WaitReady(kPrimary), 0x50);
    const auto failed_at = [&] {
        return uint32_t(ide.ReadRegister(kPrimary + 3) | ide.ReadRegister(kPrimary + 4) << 8 |
                        ide.ReadRegister(kPrimary + 5) << 16);
    };

    // READ MULTIPLE of 8 from six before the end: blocks of 4 and 2.
    Lba(kPrimary, cap - 6, 8);
    Out(kPrimary + 7, 0xC4);
    std::vector<uint8_t> got;
    for (uint32_t size : {4u, 2u}) {
        ASSERT_EQ(WaitReady(kPrimary), 0x58);
        EXPECT_EQ(ide.disks[0].block_bytes, size * 512);
        auto b = ReadBlock(kPrimary, size * 512);
        got.insert(got.end(), b.begin(), b.end());
    }
    EXPECT_EQ(got, Expected(cap - 6, 6));
    EXPECT_EQ(WaitReady(kPrimary), 0x51);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 1), 0x10);
    EXPECT_EQ(failed_at(), cap);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 2), 2);

    // WRITE MULTIPLE of 6 from five before the end: blocks of 4 and 2, the
    // second written up to its first sector.
    Lba(kPrimary, cap - 5, 6);
    Out(kPrimary + 7, 0xC5);
    for (int block = 0; block < 2; ++block) {
        ASSERT_EQ(WaitReady(kPrimary), 0x58) << "block " << block;
        const uint32_t size = block ? 2 : 4;
        EXPECT_EQ(ide.disks[0].block_bytes, size * 512);
        for (uint32_t i = 0; i < size * 256; ++i) OutW(kPrimary, uint16_t(0x5A00 | block));
    }
    EXPECT_EQ(WaitReady(kPrimary), 0x51);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 1), 0x10);
    EXPECT_EQ(failed_at(), cap);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 2), 1);
    uint8_t buf[512];
    for (uint32_t s = cap - 5; s < cap; ++s) {
        ASSERT_TRUE(ide.disks[0].image->ReadSector(s, buf));
        EXPECT_EQ(buf[0], s == cap - 1 ? 0x01 : 0x00) << "sector " << s;
        EXPECT_EQ(buf[1], 0x5A) << "sector " << s;
    }
}

TEST_F(IdeFixture, WriteSectorsAndProtection) {
    Attach(0, MbrDisk());
    Chs(kPrimary, 1, 0, 1, 2);
    Out(kPrimary + 7, 0x30);
    for (int blk = 0; blk < 2; ++blk) {
        ASSERT_EQ(WaitReady(kPrimary), 0x58);
        // No interrupt before the first block, one after each written block.
        EXPECT_EQ(Irq14(), blk == 1);
        In(kPrimary + 7);
        for (int i = 0; i < 256; ++i) OutW(kPrimary, uint16_t(blk << 8 | i));
    }
    EXPECT_EQ(WaitReady(kPrimary), 0x50);
    EXPECT_TRUE(Irq14());
    uint8_t buf[512];
    ASSERT_TRUE(ide.disks[0].image->ReadSector(69, buf));  // CHS 1/0/1 = 68, second sector 69
    EXPECT_EQ(buf[2], 1);
    EXPECT_EQ(buf[3], 1);

    Attach(1, MbrDisk(), true);
    Out(kPrimary + 6, 0xB0);
    Out(kPrimary + 2, 1);
    Out(kPrimary + 7, 0x30);
    EXPECT_EQ(WaitReady(kPrimary), 0x51);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 1), 0x04);
    EXPECT_EQ(ide.disks[1].state, AtaDisk::kIdle);
}

// A folder disk whose journal lies on a full file system: the write command
// ends with an error at once (DOS then reports a write fault), the sector
// keeps what it held, and the drive goes on serving.
TEST_F(IdeFixture, AWriteTheFolderDisksJournalCantKeepEndsWithAnError) {
    std::filesystem::create_directories(tmp.Path("game"));
    WriteFile(tmp.Path("game/GAME.TXT"), std::vector<uint8_t>(3000, 'g'));
    SmallTmpfs fs(tmp.Path("saves"), 64 << 10);
    ASSERT_TRUE(fs.Mounted());
    std::string error;
    std::unique_ptr<FolderDisk> folder(
        FolderDisk::OpenGameDisk(tmp.Path("game"), tmp.Path("saves"), tmp.Path("unpack"), error));
    ASSERT_TRUE(folder) << error;
    fs.Fill();
    ASSERT_TRUE(ide.disks[0].AttachFolder(folder.get(), "game"));
    ide.Reset();
    uint8_t held[512];
    ASSERT_TRUE(ide.disks[0].image->ReadSector(200, held));

    Lba(kPrimary, 200, 1);
    Out(kPrimary + 7, 0x30);
    ASSERT_EQ(WaitReady(kPrimary), 0x58);
    for (int i = 0; i < 256; ++i) OutW(kPrimary, uint16_t(0xA500 | i));
    EXPECT_EQ(WaitReady(kPrimary), 0x51);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 1), 0x04);
    EXPECT_TRUE(Irq14());

    Lba(kPrimary, 200, 1);
    Out(kPrimary + 7, 0x20);
    ASSERT_EQ(WaitReady(kPrimary), 0x58);
    const std::vector<uint8_t> read = ReadBlock(kPrimary, 512);
    EXPECT_EQ(read, std::vector<uint8_t>(held, held + 512));
    ide.disks[0].image->CloseDiscarding();
    ide.disks[0].Reset();
}

// A block moves between the drive and its image in one call: sectors the
// image holds in its overlay come from there in the middle of a block read
// from the file, and on a folder disk the first sector that can't be read
// (its host file cut short) or kept (the journal's file system full) ends
// the command with its address, the sectors before it moved.
TEST_F(IdeFixture, BlocksStopAtTheirFirstSectorThatFails) {
    const auto failed_at = [&] {
        return uint32_t(ide.ReadRegister(kPrimary + 3) | ide.ReadRegister(kPrimary + 4) << 8 |
                        ide.ReadRegister(kPrimary + 5) << 16);
    };
    const auto set_multiple = [&](uint8_t n) {
        Out(kPrimary + 2, n);
        Out(kPrimary + 7, 0xC6);
        ASSERT_EQ(WaitReady(kPrimary), 0x50);
    };
    const auto write_one = [&](uint32_t lba, uint8_t fill) {
        Lba(kPrimary, lba, 1);
        Out(kPrimary + 7, 0x30);
        ASSERT_EQ(WaitReady(kPrimary), 0x58);
        for (int i = 0; i < 256; ++i) OutW(kPrimary, uint16_t(fill << 8 | fill));
        ASSERT_EQ(WaitReady(kPrimary), 0x50);
        std::fill(disk.begin() + lba * 512, disk.begin() + (lba + 1) * 512, fill);
    };

    // A plain image: two sectors of a block in the overlay.
    Attach(0, MbrDisk());
    set_multiple(16);
    write_one(12, 0xC1);
    write_one(14, 0xC2);
    ASSERT_EQ(ide.disks[0].image->overlay_count, 2u);
    Lba(kPrimary, 10, 16);
    Out(kPrimary + 7, 0xC4);
    ASSERT_EQ(WaitReady(kPrimary), 0x58);
    EXPECT_EQ(ReadBlock(kPrimary, 16 * 512), Expected(10, 16));
    EXPECT_EQ(WaitReady(kPrimary), 0x50);

    // A folder disk.
    std::filesystem::create_directories(tmp.Path("game"));
    WriteFile(tmp.Path("game/A.DAT"), std::vector<uint8_t>(3000, 'a'));
    WriteFile(tmp.Path("game/B.DAT"), std::vector<uint8_t>(3000, 'b'));
    SmallTmpfs fs(tmp.Path("saves"), 256 << 10);
    ASSERT_TRUE(fs.Mounted());
    std::string error;
    std::unique_ptr<FolderDisk> folder(
        FolderDisk::OpenGameDisk(tmp.Path("game"), tmp.Path("saves"), tmp.Path("unpack"), error));
    ASSERT_TRUE(folder) << error;
    ASSERT_TRUE(ide.disks[0].AttachFolder(folder.get(), "game"));
    ide.Reset();
    set_multiple(16);
    HardDiskImage& image = *ide.disks[0].image;
    uint32_t b = 0;
    std::vector<uint8_t> held(image.sector_count * 512ull);
    for (uint32_t s = 0; s < image.sector_count; ++s) {
        ASSERT_TRUE(image.ReadSector(s, &held[s * 512ull]));
        if (!b && held[s * 512ull] == 'b' && held[s * 512ull + 511] == 'b') b = s;
    }
    ASSERT_GT(b, 3u);
    Lba(kPrimary, b - 3, 8);
    Out(kPrimary + 7, 0xC4);
    ASSERT_EQ(WaitReady(kPrimary), 0x58);
    EXPECT_EQ(ReadBlock(kPrimary, 8 * 512),
              std::vector<uint8_t>(held.begin() + (b - 3) * 512, held.begin() + (b + 5) * 512));
    EXPECT_EQ(WaitReady(kPrimary), 0x50);

    // B.DAT cut short on the host: its first sector is the one that fails.
    std::filesystem::resize_file(tmp.Path("game/B.DAT"), 100);
    Lba(kPrimary, b - 3, 8);
    Out(kPrimary + 7, 0xC4);
    EXPECT_EQ(WaitReady(kPrimary), 0x51);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 1), 0x40);
    EXPECT_EQ(failed_at(), b);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 2), 5);

    // A block of four onto a full journal: nothing kept, the first sector
    // reported, and the sectors keep what they held.
    fs.Fill();
    const uint32_t to = b + 40;
    Lba(kPrimary, to, 4);
    Out(kPrimary + 7, 0xC5);
    ASSERT_EQ(WaitReady(kPrimary), 0x58);
    for (int i = 0; i < 4 * 256; ++i) OutW(kPrimary, uint16_t(0x5A00 | (i & 0xFF)));
    EXPECT_EQ(WaitReady(kPrimary), 0x51);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 1), 0x04);
    EXPECT_EQ(failed_at(), to);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 2), 4);
    Lba(kPrimary, to, 4);
    Out(kPrimary + 7, 0xC4);
    ASSERT_EQ(WaitReady(kPrimary), 0x58);
    EXPECT_EQ(ReadBlock(kPrimary, 4 * 512),
              std::vector<uint8_t>(held.begin() + to * 512, held.begin() + (to + 4) * 512));
    image.CloseDiscarding();
    ide.disks[0].Reset();
}

TEST_F(IdeFixture, VerifyFormatSeekAndRecalibrate) {
    Attach(0, MbrDisk());
    uint32_t cap = 20 * 4 * 17;
    // VERIFY running past the end: IDNF at the first missing sector.
    Lba(kPrimary, cap - 3, 5);
    Out(kPrimary + 7, 0x40);
    EXPECT_EQ(WaitReady(kPrimary), 0x51);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 1), 0x10);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 2), 2);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 3), uint8_t(cap));
    Lba(kPrimary, 10, 4);
    Out(kPrimary + 7, 0x40);
    EXPECT_EQ(WaitReady(kPrimary), 0x50);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 3), 13);  // last verified sector

    // FORMAT TRACK takes one block and zero-fills the addressed track.
    Chs(kPrimary, 3, 2, 9, 17);
    Out(kPrimary + 7, 0x50);
    ASSERT_EQ(WaitReady(kPrimary), 0x58);
    for (int i = 0; i < 256; ++i) OutW(kPrimary, 0xFFFF);
    EXPECT_EQ(WaitReady(kPrimary), 0x50);
    uint8_t buf[512];
    uint32_t first = (3 * 4 + 2) * 17;
    for (uint32_t s = first; s < first + 17; ++s) {
        ASSERT_TRUE(ide.disks[0].image->ReadSector(s, buf));
        EXPECT_EQ(buf[100], 0) << s;
    }
    ASSERT_TRUE(ide.disks[0].image->ReadSector(first + 17, buf));
    EXPECT_EQ(buf[100], disk[(first + 17) * 512 + 100]);

    // SEEK moves the heads; RECALIBRATE returns them and rewrites the task file.
    Chs(kPrimary, 19, 0, 1, 1);
    uint64_t start = now;
    Out(kPrimary + 7, 0x70);
    EXPECT_EQ(WaitReady(kPrimary), 0x50);
    EXPECT_GT(now - start, 8590u);
    EXPECT_EQ(ide.disks[0].head_cylinder, 19u);
    Out(kPrimary + 7, 0x10);
    EXPECT_EQ(WaitReady(kPrimary), 0x50);
    EXPECT_EQ(ide.disks[0].head_cylinder, 0u);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 3), 1);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 5), 0);
    // SET FEATURES: known subcommands succeed, others abort.
    Out(kPrimary + 1, 0x03);
    Out(kPrimary + 7, 0xEF);
    EXPECT_EQ(WaitReady(kPrimary), 0x50);
    Out(kPrimary + 1, 0x66);
    Out(kPrimary + 7, 0xEF);
    EXPECT_EQ(WaitReady(kPrimary), 0x51);
}

TEST_F(IdeFixture, InitializeDeviceParametersChangesTranslation) {
    Attach(0, MbrDisk());
    Out(kPrimary + 6, 0xAF);  // 16 heads
    Out(kPrimary + 2, 255);
    Out(kPrimary + 7, 0x91);
    EXPECT_EQ(WaitReady(kPrimary), 0x50);
    EXPECT_EQ(Identify()[54], (20 * 4 * 17) / 4080);
    // 63 sectors, 16 heads: CHS 0/1/1 = LBA 63.
    Out(kPrimary + 6, 0xAF);
    Out(kPrimary + 2, 63);
    Out(kPrimary + 7, 0x91);
    WaitReady(kPrimary);
    Chs(kPrimary, 0, 1, 1, 1);
    Out(kPrimary + 7, 0x20);
    ASSERT_EQ(WaitReady(kPrimary), 0x58);
    EXPECT_EQ(ReadBlock(kPrimary, 512), Expected(63, 1));
    // SRST brings the default translation back.
    Out(0x3F6, 0x04);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 7), 0x80);
    Out(0x3F6, 0x04);  // set twice: no restart
    Out(0x3F6, 0x00);
    uint64_t start = now;
    EXPECT_EQ(WaitReady(kPrimary), 0x50);
    EXPECT_EQ(now - start, 28636u);
    EXPECT_EQ(ide.disks[0].heads, 4u);
    EXPECT_EQ(ide.disks[0].sectors, 17u);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 1), 0x01);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 2), 0x01);
    EXPECT_FALSE(Irq14());
}

TEST_F(IdeFixture, InterruptLineRules) {
    Attach(0, MbrDisk());
    uint64_t start = now;
    Out(kPrimary + 7, 0xE5);  // CHECK POWER MODE, completes after 8590 ticks
    Step();
    EXPECT_EQ(now - start, 8590u);
    EXPECT_TRUE(Irq14());
    EXPECT_EQ(In(0x3F6), 0x50);  // alternate status leaves the request
    EXPECT_TRUE(Irq14());
    EXPECT_EQ(ide.ReadRegister(kPrimary + 2), 0xFF);
    In(kPrimary + 7);
    EXPECT_FALSE(Irq14());

    Out(0x3F6, 0x02);  // nIEN
    Out(kPrimary + 7, 0xE0);
    Step();
    EXPECT_EQ(ide.disks[0].intrq, 1);
    EXPECT_FALSE(Irq14());
    Out(0x3F6, 0x00);
    EXPECT_TRUE(Irq14());

    // Writes while busy are dropped, device control still works.
    In(kPrimary + 7);
    Out(kPrimary + 7, 0xEC);
    Out(kPrimary + 2, 0x33);
    Out(kPrimary + 7, 0xE5);
    EXPECT_NE(ide.ReadRegister(kPrimary + 2), 0x33);
    EXPECT_EQ(ide.disks[0].command, 0xEC);
}

TEST_F(IdeFixture, FourPositionsAndSelection) {
    // Only the primary slave and the secondary master hold disks.
    Attach(1, MbrDisk());
    Attach(2, MbrDisk(10, 2, 17));
    EXPECT_FALSE(ide.PositionPresent(0));
    EXPECT_TRUE(ide.ChannelHasDevice(0));
    EXPECT_TRUE(ide.ChannelHasDevice(1));

    // Master selected but absent: status 0, task file from the slave.
    Out(kPrimary + 2, 0x42);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 7), 0x00);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 2), 0x42);
    Out(kPrimary + 6, 0xB0);
    EXPECT_EQ(ide.selected[0], 1);
    EXPECT_EQ(ide.disks[1].drive_head, 0xB0);
    EXPECT_EQ(ide.ReadRegister(kPrimary + 7), 0x50);

    auto w = Identify(kSecondary);
    EXPECT_EQ(w[3], 2);
    EXPECT_TRUE(Irq15());
    EXPECT_FALSE(Irq14());

    // Diagnostic selects the master; only a master raises its interrupt.
    Out(kPrimary + 6, 0xB0);
    Out(kPrimary + 7, 0x90);
    EXPECT_EQ(ide.selected[0], 0);
    Step();
    EXPECT_EQ(ide.disks[1].intrq, 0);
    EXPECT_EQ(ide.disks[1].error, 0x01);
    In(kSecondary + 7);
    Out(kSecondary + 7, 0x90);
    Step();
    EXPECT_EQ(ide.disks[2].intrq, 1);
    EXPECT_TRUE(Irq15());

    // The CD-ROM drive's position is never addressed as a disk.
    ide.cdrom_position = 1;
    EXPECT_FALSE(ide.PositionPresent(1));
}

TEST_F(IdeFixture, TimingReadAheadAndFastDrives) {
    Attach(0, MbrDisk(40, 16, 17));
    Lba(kPrimary, 500, 4);
    Out(kPrimary + 7, 0x20);
    for (int i = 0; i < 4; ++i) {
        WaitReady(kPrimary);
        ReadBlock(kPrimary, 512);
    }
    // The next range lies in the read-ahead window: no seek, no rotation.
    Lba(kPrimary, 504, 1);
    uint64_t start = now;
    Out(kPrimary + 7, 0x20);
    WaitReady(kPrimary);
    EXPECT_LE(now - start, 8590u + 9929u);

    AtaDisk& d = ide.disks[0];
    d.head_cylinder = 0;
    d.default_cylinders = 1000;
    // Full stroke of 999 cylinders: 20893 + 1107 * 251 / 256 + 6000 = 27978 us.
    uint32_t real = d.SeekTime(999);
    EXPECT_EQ(real, 801188u);
    d.timing_divisor = 16;
    EXPECT_EQ(d.SeekTime(999), real / 16);
    // Per-sector time is not divided.
    d.window_start = d.window_end = 0;
    uint64_t t = d.TransferTime(0, 3, 0, 0);
    EXPECT_EQ(t % 9929, 0u);
}

TEST_F(IdeFixture, SaveStateRoundTripMidTransfer) {
    Attach(0, MbrDisk());
    Lba(kPrimary, 30, 2);
    Out(kPrimary + 7, 0x20);
    WaitReady(kPrimary);
    auto first = ReadBlock(kPrimary, 100);
    std::stringstream ss;
    StateStream w = StateStream::ForSave(&ss);
    ide.SerializeState(w);
    ASSERT_FALSE(w.Failed());
    std::string state = ss.str();
    // The four disk blocks, then the CD-ROM drive's (its 64 KiB buffer included).
    EXPECT_EQ(state.size(), 6u + 4 * (12 + 20 + 8 + 28 + 12 + 8 + 8192) + 65662);

    auto rest = ReadBlock(kPrimary, 412);
    ide.disks[0].state = 0;
    std::stringstream in(state);
    ide.LoadState(in);
    EXPECT_EQ(ReadBlock(kPrimary, 412), rest);
    EXPECT_EQ(WaitReady(kPrimary), 0x58);
    EXPECT_EQ(ReadBlock(kPrimary, 512), Expected(31, 1));

    // A damaged block is bounded: out-of-range state, block size and selection.
    std::string bad = state;
    size_t disk0 = 6;
    bad[disk0 + 9] = char(200);  // state
    uint32_t huge = 99999;
    std::memcpy(&bad[disk0 + 12 + 16], &huge, 4);  // block_bytes
    bad[4] = 3;                                    // selected[0]
    std::stringstream bin(bad);
    ide.LoadState(bin);
    EXPECT_EQ(ide.disks[0].state, 0);
    EXPECT_EQ(ide.disks[0].event_time, AtaDisk::kNoEvent);
    EXPECT_EQ(ide.disks[0].block_bytes, 8192u);
    EXPECT_LE(ide.disks[0].byte_index, 8192u);
    EXPECT_EQ(ide.selected[0], 1);
}
