#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cpu/cpu.h"
#include "devices/dma.h"
#include "devices/fw_cfg.h"
#include "devices/gamepad_input.h"
#include "devices/host_input.h"
#include "devices/key_map.h"
#include "devices/keyboard.h"
#include "devices/keyboard_mapper.h"
#include "devices/ide_controller.h"
#include "devices/pci_bus.h"
#include "devices/keyboard_controller.h"
#include "devices/rtc.h"
#include "devices/serial_ports.h"
#include "devices/system_board.h"
#include "drive/folder_disk.h"
#include "drive/hard_disk_image.h"
#include "bus/io_bus.h"
#include "machine/korvane_core.h"
#include "machine/firmware_images.h"
#include "machine/firmware_set.h"
#include "bus/memory_bus.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

namespace {

// A machine built from settings; -1 entries are left as the front end leaves unset ones.
std::unique_ptr<KorvaneCore> MakeCore(std::initializer_list<std::pair<int, int32_t>> settings) {
    auto core = std::make_unique<KorvaneCore>();
    for (auto [k, v] : settings) core->machine_settings[k] = v;
    core->CheckConfiguration();
    core->CreateDevices();
    return core;
}

std::string TempPath(const char* name) {
    return std::string(::testing::TempDir()) + "/core_" + std::to_string(::getpid()) + "_" + name;
}

TEST(CorePowerOn, ClockRateFollowsModelAndTurbo) {
    struct Case {
        int model, turbo;
        uint32_t hz;
    } cases[] = {{1, 0, 11000000}, {1, 1, 33000000}, {9, 1, 200000000}, {0, 0, 6666666}};
    for (const Case& c : cases) {
        auto core = MakeCore({{kSetModel, c.model}, {kSetTurbo, c.turbo}});
        EXPECT_EQ(CoreDevices(core).scheduler->cpu_clock_hz, c.hz) << c.model << "/" << c.turbo;
        EXPECT_EQ(CoreDevices(core).memory->bus_address_mask, ModelAddressMask(c.model));
    }
}

TEST(CorePowerOn, MemoryHoleE820AndCmos) {
    struct Case {
        const char* what;
        int model, ram, video;
        uint32_t hole;
        std::vector<std::pair<uint64_t, uint64_t>> e820;
        uint16_t ext_kb;
        uint8_t b34, b35;
    } cases[] = {
        {"Pentium, 32 MB, ISA GD5428", 5, 32, 3, 0xF00000, {{0, 0xF00000}, {0x1000000, 0x1000000}}, 14336, 0x00, 0x01},
        {"Pentium, 128 MB, PCI GD5446", 7, 128, 5, 0, {}, 0xFC00, 0x00, 0x07},
        {"486, 16 MB, VL GD5428", 2, 16, 4, 0xE00000, {{0, 0xE00000}}, 13312, 0, 0},
        {"486, 8 MB: no hole below 16 MB", 2, 8, 4, 0, {}, 7168, 0, 0},
        {"386SX, 1 MB", 0, 1, 2, 0, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = MakeCore({{kSetModel, c.model}, {kSetRam, c.ram}, {kSetVideo, c.video}});
        EXPECT_EQ(core->GetLinearVramBase(), c.hole);
        ASSERT_EQ(core->e820_size, c.e820.size() * 20);
        for (size_t i = 0; i < c.e820.size(); ++i) {
            uint64_t base, len;
            uint32_t type;
            std::memcpy(&base, core->e820 + i * 20, 8);
            std::memcpy(&len, core->e820 + i * 20 + 8, 8);
            std::memcpy(&type, core->e820 + i * 20 + 16, 4);
            EXPECT_EQ(base, c.e820[i].first);
            EXPECT_EQ(len, c.e820[i].second);
            EXPECT_EQ(type, 1u);
        }
        const uint8_t* cmos = CoreDevices(core).rtc->cmos;
        EXPECT_EQ(cmos[0x17] | cmos[0x18] << 8, c.ext_kb);
        EXPECT_EQ(cmos[0x30] | cmos[0x31] << 8, c.ext_kb);
        EXPECT_EQ(cmos[0x34], c.b34);
        EXPECT_EQ(cmos[0x35], c.b35);
        EXPECT_EQ(cmos[0x15], 0x80);
        EXPECT_EQ(cmos[0x16], 0x02);
        uint16_t sum = 0;
        for (int i = 0x10; i <= 0x2D; ++i) sum = static_cast<uint16_t>(sum + cmos[i]);
        EXPECT_EQ(cmos[0x2E], sum >> 8);
        EXPECT_EQ(cmos[0x2F], sum & 0xFF);
        MemoryRegion* lin = CoreDevices(core).memory->FindRegionById(kRegionLinearVram);
        if (c.hole) {
            ASSERT_NE(lin, nullptr);
            EXPECT_TRUE(lin->flags & MemoryRegion::kOverlay);
        }
    }
}

TEST(CorePowerOn, MemoryMapFollowsTheCard) {
    auto cga = MakeCore({{kSetModel, 1}, {kSetVideo, 0}});
    for (int id = 8; id <= 11; ++id) EXPECT_EQ(CoreDevices(cga).memory->FindRegionById(id), nullptr);
    MemoryRegion* none = CoreDevices(cga).memory->FindRegionById(15);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->base, 0xA0000u);
    EXPECT_EQ(none->size, 0x18000u);
    EXPECT_EQ(CoreDevices(cga).rtc->cmos[0x14] & 0x20, 0x20);
    ASSERT_NE(CoreDevices(cga).memory->FindRegionById(kRegionVideoWindow), nullptr);
    EXPECT_STREQ(CoreDevices(cga).memory->FindRegionById(kRegionVideoWindow)->name, "CGA Memory");

    auto vga = MakeCore({{kSetModel, 2}, {kSetVideo, 2}});
    EXPECT_NE(CoreDevices(vga).memory->FindRegionById(8), nullptr);
    EXPECT_EQ(CoreDevices(vga).memory->FindRegionById(15), nullptr);
    // RAM reads back through the bus at 1 MB and at the top of RAM.
    CoreDevices(vga).memory->ram_buffer[0x7FFFFF] = 0x5A;
    EXPECT_EQ(CoreDevices(vga).memory->Read8(0x7FFFFF, nullptr), 0x5A);
    EXPECT_EQ(CoreDevices(vga).memory->Read8(0x800000, nullptr), 0xFF);
}

// Every power-on starts RAM afresh, at the same size (the pages the guest
// wrote are given back) and at a new one (a new mapping): what is there is
// what a new machine of that size has (zeros, and the copies the power-on
// itself makes), and writes reach the top of the new RAM through the bus.
TEST(CorePowerOn, RamStartsAfreshAtEveryPowerOn) {
    auto fresh = [](int mb) {
        auto core = MakeCore({{kSetModel, 2}, {kSetRam, mb}});
        const MemoryBus& bus = *CoreDevices(core).memory;
        return std::vector<uint8_t>(bus.ram_buffer.get(), bus.ram_buffer.get() + bus.ram_buffer_size);
    };
    const std::vector<uint8_t> eight = fresh(8), four = fresh(4);
    ASSERT_EQ(eight.size(), 8u << 20);
    ASSERT_EQ(four.size(), 4u << 20);
    auto core = MakeCore({{kSetModel, 2}, {kSetRam, 8}});
    MemoryBus& bus = *CoreDevices(core).memory;
    auto differs = [&bus](const std::vector<uint8_t>& want) {
        return bus.ram_buffer_size != want.size() || std::memcmp(bus.ram_buffer.get(), want.data(), want.size()) != 0;
    };
    EXPECT_FALSE(differs(eight));
    for (uint32_t a : {0x600u, 0x7C00u, 0x100000u, 0x7FFFFFu}) bus.Write8(a, 0xA5, nullptr);
    std::memset(bus.ram_buffer.get() + 0x200000, 0x5A, 0x10000);
    ASSERT_TRUE(differs(eight));
    core->PowerOn();
    EXPECT_FALSE(differs(eight)) << "bytes of the last run left";
    bus.ram_buffer[0x300000] = 0x77;
    core->machine_settings[kSetRam] = 4;
    core->CheckConfiguration();
    core->PowerOn();
    EXPECT_FALSE(differs(four));
    bus.Write8(0x3FFFFF, 0x3C, nullptr);
    EXPECT_EQ(bus.Read8(0x3FFFFF, nullptr), 0x3C);
    EXPECT_EQ(bus.ram_buffer[0x3FFFFF], 0x3C);
}

TEST(CorePowerOn, FirmwareIsLoggedOncePerChoice) {
    auto core = MakeCore({{kSetModel, 7}, {kSetVideo, 3}});
    EXPECT_TRUE(CoreDevices(core).firmware->loaded);
    // The record names the image and the version of the firmware actually built in.
    const std::string version = GetFirmwareVersionText()[0] ? GetFirmwareVersionText() : kFirmwareVersion;
    EXPECT_EQ(std::string(CoreDevices(core).firmware->images[0].name), "SeaBIOS 430FX " + version);
    ::testing::internal::CaptureStdout();
    core->PowerOn();
    core->PowerOn();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Firmware loaded"), std::string::npos);
    core->machine_settings[kSetVideo] = 5;
    core->CheckConfiguration();
    ::testing::internal::CaptureStdout();
    core->PowerOn();
    core->PowerOn();
    out = ::testing::internal::GetCapturedStdout();
    size_t first = out.find("Firmware loaded: built-in SeaBIOS 430FX");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("SeaVGABIOS CL-GD5446", first), std::string::npos);
    EXPECT_EQ(out.find("Firmware loaded", first + 1), std::string::npos);
}

TEST(CorePowerOn, EgaAndCgaLoadTheirOwnVideoBios) {
    struct Case {
        int video;
        const char* image;
        uint32_t size;
        const char* rom_file;  // the firmware interface's name for it
    };
    const Case cases[] = {{1, "SeaVGABIOS EGA", 27136, "vgaroms/vgabios.bin"},
                          {0, "SeaVGABIOS CGA", 12800, "opt/korvane/cgabios.bin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        ::testing::internal::CaptureStdout();
        auto core = MakeCore({{kSetModel, 1}, {kSetVideo, c.video}});
        core->PowerOn();
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("Firmware loaded: built-in SeaBIOS ") + GetFirmwareVersionText() + ", " +
                           c.image + " "),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("not part of this build"), std::string::npos) << out;
        EXPECT_EQ(CoreDevices(core).firmware->MissingVideoBiosText(), "");
        EXPECT_EQ(CoreDevices(core).firmware->images[1].loaded, 1u);
        EXPECT_EQ(CoreDevices(core).firmware->images[1].size, c.size);
        // The firmware interface hands the image over under the card's name.
        EXPECT_EQ(CoreDevices(core).fw_cfg->option_rom_size, c.size);
        const std::string dir(reinterpret_cast<const char*>(CoreDevices(core).fw_cfg->directory),
                              sizeof(CoreDevices(core).fw_cfg->directory));
        EXPECT_NE(dir.find(c.rom_file), std::string::npos);
    }
}

TEST(CoreCmos, BootOrderAndDiskBytes) {
    auto core = MakeCore({{kSetModel, 2}});
    EXPECT_EQ(CoreDevices(core).rtc->cmos[0x3D], 0x21);  // hard disk second, floppy first
    EXPECT_EQ(CoreDevices(core).rtc->cmos[0x38], 0x31);
    core->boot_device = 4;
    core->ConfigureCmos();
    EXPECT_EQ(CoreDevices(core).rtc->cmos[0x3D], 0x13);  // CD-ROM, then floppy
    EXPECT_EQ(CoreDevices(core).rtc->cmos[0x38], 0x21);
    EXPECT_EQ(CoreDevices(core).rtc->cmos[0x12], 0);
    EXPECT_EQ(CoreDevices(core).rtc->cmos[0x19], 0);
}

TEST(CoreCmos, CmosFilesLoadUserBytesOnly) {
    auto core = MakeCore({{kSetModel, 2}});
    std::vector<uint8_t> image(128);
    for (int i = 0; i < 128; ++i) image[i] = static_cast<uint8_t>(0xA0 + i);
    auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    std::vector<uint8_t> with_header(132);
    const uint8_t header[4] = {'K', 'C', 1, 0};
    std::memcpy(with_header.data(), header, 4);
    std::memcpy(with_header.data() + 4, image.data(), 128);
    std::vector<uint8_t> bad_header = with_header;
    bad_header[0] = 'X';
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int result;
    } cases[] = {
        {"132 bytes with header", with_header, 1},
        {"128 bytes", image, 1},
        {"132 bytes, other header", bad_header, 2},
        {"129 bytes", std::vector<uint8_t>(129, 1), 2},
        {"empty", {}, 0},
        {"too large", std::vector<uint8_t>(65537, 1), 0},
    };
    std::string path = TempPath("cmos.cmos");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(path, c.bytes);
        uint8_t clock_before[14];
        std::memcpy(clock_before, CoreDevices(core).rtc->cmos, 14);
        EXPECT_EQ(core->LoadCmosFile(path.c_str()), c.result);
        EXPECT_EQ(std::memcmp(CoreDevices(core).rtc->cmos, clock_before, 14), 0);  // the clock bytes are never taken
        for (int i = 14; i < 128; ++i) {
            if (c.result != 1 && i == 0x32) continue;  // the century is a clock byte the RTC writes back
            ASSERT_EQ(CoreDevices(core).rtc->cmos[i], c.result == 1 ? image[i] : 0) << i;
        }
        EXPECT_EQ(std::memcmp(core->cmos_copy, CoreDevices(core).rtc->cmos, 128), 0);
    }
    EXPECT_EQ(core->LoadCmosFile((path + ".missing").c_str()), 0);
    std::remove(path.c_str());
}

// A machine without a processor: every slice passes idle, so frame lengths
// and event order show exactly.
std::unique_ptr<KorvaneCore> IdleCore() {
    auto core = MakeCore({{kSetModel, 2}});
    delete CoreDevices(core).cpu;
    CoreDevices(core).cpu = nullptr;
    core->powered = 1;
    return core;
}

TEST(CoreFrame, FrameWithoutSignalLastsOneSixtieth) {
    auto core = IdleCore();
    CoreDevices(core).video->signal = 0;
    std::vector<uint32_t> fb(640 * 480, 0x12345678);
    uint64_t t0 = CoreDevices(core).scheduler->now;
    int samples = -1;
    ASSERT_EQ(core->RunFrame(fb.data(), nullptr, &samples, true), 0);
    ASSERT_EQ(CoreDevices(core).video->signal, 0);
    {
        EXPECT_EQ(CoreDevices(core).scheduler->now - t0, 477273u);
        EXPECT_EQ(core->frame_blank, 1);
        EXPECT_EQ(fb[0], 0xFF000000u);
        EXPECT_EQ(fb[640 * 400 - 1], 0xFF000000u);
        EXPECT_EQ(fb[640 * 400], 0x12345678u);
    }
    // A frame that runs ahead unseen leaves the buffer alone.
    std::fill(fb.begin(), fb.end(), 0x12345678u);
    ASSERT_EQ(core->RunFrame(fb.data(), nullptr, &samples, false), 0);
    EXPECT_EQ(fb[0], 0x12345678u);
    core->paused = 1;
    EXPECT_EQ(core->RunFrame(fb.data(), nullptr, &samples, true), 1);
    core->paused = 0;
    core->powered = 0;
    uint64_t before = CoreDevices(core).scheduler->now;
    EXPECT_EQ(core->RunFrame(fb.data(), nullptr, &samples, true), 2);
    EXPECT_EQ(CoreDevices(core).scheduler->now, before);
}

TEST(CoreFrame, TimeLimitEndsTheFrame) {
    auto core = IdleCore();
    core->time_limit = CoreDevices(core).scheduler->now + 1000;
    core->RunFrame(nullptr, nullptr, nullptr, false);
    EXPECT_EQ(CoreDevices(core).scheduler->now, core->time_limit);
}

TEST(CoreCatchUp, ResultsAtAndInsideEvents) {
    auto core = IdleCore();
    MachineScheduler& s = *CoreDevices(core).scheduler;
    s.Reset();
    s.SetClockRate(static_cast<uint32_t>(kMachineClockHz));
    BusAccessContext ctx;
    core->InitContext(&ctx);
    // Only a harmless slot is due: the serial ports are not fitted, so the dispatch only empties the slot.
    s.SetEvent(kSlotSerialPorts, 100);
    EXPECT_EQ(KorvaneCore::CatchUpDevices(core.get(), &ctx, 50, 60), 0);
    EXPECT_EQ(s.now, 60u);
    EXPECT_EQ(KorvaneCore::CatchUpDevices(core.get(), &ctx, 100, 110), 1);  // starts exactly at the event
    EXPECT_EQ(s.now, 100u);
    EXPECT_EQ(ctx.synced_cycles, 100u);
    EXPECT_EQ(s.next_event[kSlotSerialPorts], kNoEvent);
    s.SetEvent(kSlotSerialPorts, 205);
    EXPECT_EQ(KorvaneCore::CatchUpDevices(core.get(), &ctx, 200, 209), 2);  // falls inside the instruction
    EXPECT_EQ(s.now, 209u);
    EXPECT_EQ(ctx.time, 209u);
    EXPECT_EQ(KorvaneCore::CyclesToTime(core.get(), 10), 219u);
}

TEST(CoreCatchUp, PollSkipLimits) {
    auto core = IdleCore();
    MachineScheduler& s = *CoreDevices(core).scheduler;
    s.Reset();
    s.SetClockRate(static_cast<uint32_t>(kMachineClockHz));
    core->port_e9_enabled = 1;  // port 0xE9: no limit of its own
    core->ConfigureFirmwareInterface();
    EXPECT_EQ(KorvaneCore::PollSkipCycles(core.get(), 0x40, 8), 0u);         // timer counters: never
    EXPECT_EQ(KorvaneCore::PollSkipCycles(core.get(), 0xE9, 8), 28636359u);  // one second at most
    s.SetEvent(kSlotSerialPorts, 1000);
    EXPECT_EQ(KorvaneCore::PollSkipCycles(core.get(), 0xE9, 8), 999u);
    s.SetClockRate(14318180);  // half the machine clock
    EXPECT_EQ(KorvaneCore::PollSkipCycles(core.get(), 0xE9, 8), 499u);
}

TEST(CorePorts, WordWritesSplitIntoBytes) {
    auto core = MakeCore({{kSetModel, 2}});
    core->WritePort(0x82, 0xBEEF, 16);
    EXPECT_EQ(CoreDevices(core).dma->page[2], 0xEF);
    EXPECT_EQ(CoreDevices(core).dma->page[3], 0xBE);
    core->WritePort(0x81, 0x11223344, 32);
    EXPECT_EQ(CoreDevices(core).dma->page[1], 0x44);
    EXPECT_EQ(CoreDevices(core).dma->page[4], 0x11);
}

TEST(CoreConfiguration, ConstructionAndOverrides) {
    KorvaneCore core;
    EXPECT_EQ(core.running_config.model, 2);
    EXPECT_EQ(core.running_config.ram_bytes, 8u << 20);
    EXPECT_EQ(core.running_config.sound_card, 6);
    EXPECT_EQ(core.running_config.video_card, 4);
    core.machine_overrides[kSetRam] = 16;
    core.overrides_from_game = 1;
    core.override_game_name = "Game";
    core.CheckConfiguration();
    EXPECT_TRUE(core.ConfigurationChanged());
    EXPECT_STREQ(core.pending_check.override_game_name, "Game");
    core.ClearOverrides();
    EXPECT_FALSE(core.ConfigurationChanged());
    EXPECT_EQ(core.pending_check.override_game_name, nullptr);
}

// --- hard disks ---

std::string MakeImage(const char* name, uint32_t sectors) {
    std::string path = TempPath(name);
    std::vector<char> zero(sectors * 512, 0);
    std::ofstream f(path, std::ios::binary);
    f.write(zero.data(), static_cast<std::streamsize>(zero.size()));
    return path;
}

TEST(CoreDisks, OneImageIsNeverWritableTwice) {
    auto core = MakeCore({{kSetModel, 2}, {kSetCdromDrive, 4}});
    std::string img = MakeImage("twice.img", 20 * 1024 * 2);
    ASSERT_TRUE(core->AttachHardDisk(0, img.c_str(), false, nullptr));
    EXPECT_TRUE(core->PositionHoldsDisk(0));
    EXPECT_FALSE(core->AttachHardDisk(1, img.c_str(), false, nullptr));
    EXPECT_FALSE(core->AttachHardDisk(1, img.c_str(), true, nullptr));  // the other one writes to it
    // The same file through a link is the same image.
    const std::string link = TempPath("twice_link.img");
    std::remove(link.c_str());
    ASSERT_EQ(::symlink(img.c_str(), link.c_str()), 0);
    EXPECT_FALSE(core->AttachHardDisk(1, link.c_str(), false, nullptr));
    std::remove(link.c_str());
    EXPECT_FALSE(core->PositionHoldsDisk(1));
    // The CD-ROM drive's position is refused with its message.
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(core->AttachHardDisk(3, img.c_str(), true, nullptr));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Hard disk 3 is the CD-ROM drive's position"),
              std::string::npos);
    // Queued while powered: the queue is checked too.
    core->EjectHardDisk(0);
    core->powered = 1;
    std::string other = MakeImage("other.img", 20 * 1024 * 2);
    ASSERT_TRUE(core->AttachHardDisk(1, other.c_str(), false, nullptr));
    EXPECT_EQ(core->drives.disk_change_pending[1], 1);
    EXPECT_FALSE(core->AttachHardDisk(2, other.c_str(), false, nullptr));
    const std::string dotted =
        std::string(::testing::TempDir()) + "/./core_" + std::to_string(::getpid()) + "_other.img";
    EXPECT_FALSE(core->AttachHardDisk(2, dotted.c_str(), false, nullptr));
    EXPECT_TRUE(core->ConfigurationChanged());  // a hard disk appears: restart needed
    std::remove(img.c_str());
    std::remove(other.c_str());
}

TEST(CoreDisks, UnsavedChangesKeepTheDiskAttached) {
    auto core = MakeCore({{kSetModel, 2}});
    std::string img = MakeImage("flush.img", 20 * 1024 * 2);
    // A working copy in a folder that does not exist: the changes cannot be written.
    std::string copy = TempPath("no_such_folder/copy.img");
    ASSERT_TRUE(core->AttachHardDisk(0, img.c_str(), false, copy.c_str()));
    std::vector<uint8_t> sector(512, 0x77);
    HardDiskImage* disk = core->GetIdeDrive(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_TRUE(disk->WriteSector(5, sector.data()));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(core->PowerOff());
    EXPECT_FALSE(core->DetachHardDisk(0));
    core->EjectHardDisk(0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR ["), std::string::npos);
    EXPECT_TRUE(core->PositionHoldsDisk(0));
    std::vector<uint8_t> back(512);
    ASSERT_TRUE(core->GetIdeDrive(0)->ReadSector(5, back.data()));
    EXPECT_EQ(back, sector);
    // A power-on with a queued change keeps the old disk and its changes too.
    core->powered = 1;
    core->EjectHardDisk(0);
    ::testing::internal::CaptureStdout();
    core->PowerOn();
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Hard disk 0 stays attached until its changes are saved"), std::string::npos);
    EXPECT_TRUE(core->PositionHoldsDisk(0));
    EXPECT_EQ(core->drives.disk_change_pending[0], 1);
    // Taking the machine down reports the unsaved disk as well.
    ::testing::internal::CaptureStdout();
    core.reset();
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Hard disk 0 could not be saved"), std::string::npos);
    std::remove(img.c_str());
}

// A folder disk ends its session when it is detached: the guest's sectors
// reach the folder. When they can't even reach the journal, the disk stays.
TEST(CoreDisks, DetachingAFolderDiskWritesItBack) {
    const std::string base = TempPath("folder_disk");
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base + "/game");
    std::ofstream(base + "/game/README.TXT") << "hello";
    auto core = MakeCore({{kSetModel, 2}});
    std::string error;
    FolderDisk* disk = FolderDisk::OpenGameDisk(base + "/game", base + "/saves", base + "/unpack", error);
    ASSERT_NE(disk, nullptr) << error;
    const std::string save = disk->saveFolder;
    ASSERT_TRUE(core->AttachFolderDisk(0, disk));
    ASSERT_EQ(core->GetFolderDisk(0), disk);
    HardDiskImage* image = core->GetIdeDrive(0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->sector_count, disk->SectorCount());
    // The guest renames README.TXT to README.DOC in the root directory.
    const uint32_t root = 64 + 2 * disk->image->geometry.fatSectors;
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(core->ReadHardDiskSector(0, root, sector.data()));
    ASSERT_EQ(std::memcmp(sector.data() + 32, "README  TXT", 11), 0);
    std::memcpy(sector.data() + 32 + 8, "DOC", 3);
    ASSERT_TRUE(image->WriteSector(root, sector.data()));
    // The write-back can't be done: a folder stands where the renamed file
    // goes. The guest's writes are in the journal already, so the disk goes,
    // the host's file stays as it was and nothing the guest wrote is lost.
    std::filesystem::create_directories(base + "/game/README.DOC/in_the_way");
    ASSERT_TRUE(core->DetachHardDisk(0));
    EXPECT_EQ(core->GetFolderDisk(0), nullptr);
    EXPECT_FALSE(core->PositionHoldsDisk(0));
    EXPECT_TRUE(std::filesystem::exists(base + "/game/README.TXT"));
    {
        std::unique_ptr<WriteBackReport> refused(core->TakeWriteBackReport(0));
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->filesWritten, 0u);
    }
    // With the way clear, the folder's next attach writes the kept changes.
    std::filesystem::remove_all(base + "/game/README.DOC");
    FolderDisk* again = FolderDisk::OpenGameDisk(base + "/game", base + "/saves", base + "/unpack", error);
    ASSERT_NE(again, nullptr) << error;
    ASSERT_TRUE(core->AttachFolderDisk(0, again));
    ASSERT_TRUE(core->DetachHardDisk(0));
    EXPECT_EQ(core->GetFolderDisk(0), nullptr);
    EXPECT_TRUE(std::filesystem::exists(base + "/game/README.DOC"));
    EXPECT_FALSE(std::filesystem::exists(base + "/game/README.TXT"));
    EXPECT_EQ(core->drives.folder_sessions_ended & 1u, 1u);
    core.reset();
    std::filesystem::remove_all(base);
}

// A folder disk on a kept layout is the earlier session's disk until the
// guest writes: a state saved then still loads in a later session.
TEST(CoreDisks, AStateOnAKeptLayoutLoadsInALaterSession) {
    const std::string base = TempPath("folder_state");
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base + "/game");
    std::ofstream(base + "/game/README.TXT") << "hello";
    auto attach = [&](KorvaneCore& core) {
        std::string error;
        FolderDisk* disk = FolderDisk::OpenGameDisk(base + "/game", base + "/saves", base + "/unpack", error);
        EXPECT_NE(disk, nullptr) << error;
        return disk && core.AttachFolderDisk(0, disk);
    };
    std::stringstream state;
    {
        auto core = MakeCore({{kSetModel, 2}});
        ASSERT_TRUE(attach(*core));
        ASSERT_TRUE(core->DetachHardDisk(0));  // the Layout takes this session's identity
        ASSERT_TRUE(attach(*core));
        ASSERT_NE(core->GetIdeDrive(0)->base_id, 0u);
        core->PowerOn();
        core->powered = 1;  // the front end marks the machine running after power-on
        ASSERT_TRUE(core->SaveState(state, nullptr, false, false));
        ASSERT_TRUE(core->DetachHardDisk(0));
    }
    auto core = MakeCore({{kSetModel, 2}});
    ASSERT_TRUE(attach(*core));
    core->PowerOn();
    core->powered = 1;
    ::testing::internal::CaptureStdout();
    const bool loaded = core->LoadState(state);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(loaded) << out;
    // The disk went back to the state's contents: nothing diverged.
    EXPECT_EQ(core->disks_not_restored, 0u);
    EXPECT_EQ(core->GetFolderDisk(0)->stateDiverged, 0);
    ASSERT_TRUE(core->DetachHardDisk(0));
    core.reset();
    std::filesystem::remove_all(base);
}

}  // namespace

namespace {

TEST(CoreFrame, ProcessorRunsWholeFrames) {
    auto core = MakeCore({{kSetModel, 5}, {kSetRam, 8}});
    core->powered = 1;
    std::vector<uint32_t> fb(1024 * 768);
    uint64_t start = CoreDevices(core).scheduler->now;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(core->RunFrame(fb.data(), nullptr, nullptr, true), 0);
    uint64_t elapsed = CoreDevices(core).scheduler->now - start;
    EXPECT_GE(elapsed, 3u * 1000);  // time moved on in every frame
    EXPECT_LE(elapsed, 3u * (KorvaneCore::kFrameCapWithSignal + 40000));
    // 28,636,360 ticks are exactly cpu_clock_hz cycles: check the books agree.
    MachineScheduler& s = *CoreDevices(core).scheduler;
    EXPECT_EQ(s.cpu_clock_hz, 75000000u);
    // Machine time and processor cycles agree exactly once both conversion
    // remainders are counted; a tolerance in cycles would pass or fail by luck.
    using Wide = unsigned __int128;
    EXPECT_TRUE(Wide(s.cpu_cycles) * kMachineClockHz + s.cycle_remainder ==
                Wide(s.now) * s.cpu_clock_hz + s.tick_remainder);
}

}  // namespace

namespace {

TEST(CorePorts, ChipsetDecodeThroughTheMachine) {
    // A 486: its IDE channels are decoded from power-on (a PCI machine waits for the firmware).
    auto core = MakeCore({{kSetModel, 2}, {kSetCdromDrive, 0}});
    std::string img = MakeImage("ports.img", 20 * 1024 * 2);
    ASSERT_TRUE(core->AttachHardDisk(0, img.c_str(), false, nullptr));
    core->PowerOn();
    IoBus& io = *CoreDevices(core).io;
    BusAccessContext ctx;
    core->InitContext(&ctx);
    // 0x70 is write-only: reads give 0xFF; a write selects the CMOS index and sets the NMI mask.
    EXPECT_EQ(io.In(0x70, &ctx), 0xFF);
    core->WritePort(0x70, 0x95, 8);
    EXPECT_EQ(CoreDevices(core).rtc->cmos_index, 0x15);
    EXPECT_EQ(CoreDevices(core).board->nmi_masked, 1);
    EXPECT_EQ(io.In(0x71, &ctx), CoreDevices(core).rtc->cmos[0x15]);
    // The alternate status register answers at its 10-bit alias too.
    EXPECT_EQ(io.Decode(0x7F6, false), IoTarget::IdeControl);
    EXPECT_EQ(io.In(0x7F6, &ctx), io.In(0x3F6, &ctx));
    EXPECT_NE(io.In(0x3F6, &ctx), 0xFF);
    // 0x10F is above the DMA ports and answers nothing.
    EXPECT_EQ(io.In(0x10F, &ctx), 0xFF);
    // The answering-ports map is exactly what Peek reports.
    for (uint32_t p = 0; p <= 0xFFFF; ++p) {
        uint8_t v;
        ASSERT_EQ(io.PortAnswers(static_cast<uint16_t>(p)), io.Peek(static_cast<uint16_t>(p), 0, &v)) << std::hex << p;
    }
    EXPECT_TRUE(io.PortAnswers(0x1F7));
    EXPECT_FALSE(io.PortAnswers(0x177));
    std::remove(img.c_str());
}

TEST(CorePorts, ResetControlRequestsOneReset) {
    auto core = MakeCore({{kSetModel, 5}});
    // The reset control port requests one reset for two writes with bit 2 set.
    core->WritePort(0xCF9, 0x04, 8);
    EXPECT_EQ(CoreDevices(core).board->reset_pending, 1);
    core->ResetCpu();
    EXPECT_EQ(CoreDevices(core).board->reset_pending, 0);
    core->WritePort(0xCF9, 0x04, 8);
    EXPECT_EQ(CoreDevices(core).board->reset_pending, 0);
    core->WritePort(0xCF9, 0x00, 8);
    core->WritePort(0xCF9, 0x04, 8);
    EXPECT_EQ(CoreDevices(core).board->reset_pending, 1);
    EXPECT_TRUE(CoreDevices(core).io->PortAnswers(0xCFC));
    EXPECT_TRUE(CoreDevices(core).io->PortAnswers(0xCF9));
}

TEST(CorePorts, NoIsaBridgeWithoutPci) {
    auto core = MakeCore({{kSetModel, 2}});
    core->WritePort(0xCF9, 0x04, 8);
    EXPECT_EQ(CoreDevices(core).board->reset_pending, 0);
    EXPECT_FALSE(CoreDevices(core).io->PortAnswers(0xCF9));
    EXPECT_FALSE(CoreDevices(core).io->PortAnswers(0xCFC));
    BusAccessContext ctx;
    core->InitContext(&ctx);
    EXPECT_EQ(CoreDevices(core).io->In(0xCFC, &ctx), 0xFF);
}

}  // namespace

namespace {

TEST(CorePorts, WideWritesTakeTheirFastPaths) {
    auto pentium = MakeCore({{kSetModel, 5}});
    pentium->WritePort(0xCF8, 0x80003840u, 32);
    EXPECT_EQ(CoreDevices(pentium).pci->config_address, 0x80003840u);
    pentium->WritePort(0x510, 0x0019, 16);  // the firmware interface's selector takes the word
    EXPECT_EQ(CoreDevices(pentium).fw_cfg->selector, 0x0019);
    pentium->WritePort(0x50E, 0x00220000u, 32);  // its high half lands on 0x510
    EXPECT_EQ(CoreDevices(pentium).fw_cfg->selector, 0x0022);
    // The host bridge answers with its ids at device 0, the ISA bridge at device 7.
    BusAccessContext ctx;
    pentium->InitContext(&ctx);
    auto config_word = [&](uint32_t address) {
        pentium->WritePort(0xCF8, address, 32);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(CoreDevices(pentium).io->In(static_cast<uint16_t>(0xCFC + i), &ctx)) << (8 * i);
        return v;
    };
    EXPECT_EQ(config_word(0x80000000u), 0x122D8086u);
    EXPECT_EQ(config_word(0x80003800u), 0x122E8086u);
    EXPECT_EQ(config_word(0x80003900u), 0x12308086u);
    EXPECT_EQ(config_word(0x80001000u), 0xFFFFFFFFu);  // empty slot
    // Without a PCI bus, 0xCF8 takes four bytes like any port and 0xCFC answers nothing.
    auto at = MakeCore({{kSetModel, 1}});
    at->WritePort(0xCF8, 0x80003840u, 32);
    EXPECT_EQ(CoreDevices(at).pci->config_address, 0u);
    at->InitContext(&ctx);
    EXPECT_EQ(CoreDevices(at).io->In(0xCFC, &ctx), 0xFF);
}

}  // namespace

namespace {

TEST(CoreInputDevices, MouseSettingPicksTheLine) {
    for (int setting : {0, 1, 2}) {
        SCOPED_TRACE(setting);
        auto core = MakeCore({{kSetModel, 2}, {kSetMouse, setting}});
        EXPECT_EQ(CoreDevices(core).kbc->HasMouse(), setting == 1);
        EXPECT_EQ(CoreDevices(core).serial->serial_mouse_on, setting == 2 ? 1 : 0);
        BusAccessContext ctx;
        core->InitContext(&ctx);
        CoreDevices(core).io->Out(0x3FF, 0x5A, &ctx);
        EXPECT_EQ(CoreDevices(core).io->In(0x3FF, &ctx), 0x5A) << "COM1 answers whatever the mouse";
        EXPECT_EQ(CoreDevices(core).io->In(0x379, &ctx), 0x7F) << "LPT1 answers";
    }
}

// The key map, its mapper and the gamepad input are the machine's: made
// with it, or handed to it by a caller whose map outlives the machine. Either
// way the machine presses its keyboard through them, a gamepad key as the
// host key whose built-in binding it is (so the user's layer remaps it), and
// a handed map presses nothing of a machine that is gone.
TEST(CoreKeyboard, KeyMapAndGamepadInputPressTheMachinesKeys) {
    KeyMap kept;
    KeyboardMapper kept_mapper(&kept);
    GamepadInput kept_pad;
    for (const bool handed : {false, true}) {
        SCOPED_TRACE(handed ? "handed" : "own");
        auto core = std::make_unique<KorvaneCore>();
        if (handed) core->UseInput(&kept, &kept_mapper, &kept_pad);
        core->CreateDevices();
        KeyMap* map = CoreDevices(core).key_map;
        GamepadInput* pad = CoreDevices(core).gamepad_input;
        ASSERT_NE(map, nullptr);
        ASSERT_NE(pad, nullptr);
        ASSERT_NE(CoreDevices(core).keyboard_mapper, nullptr);
        EXPECT_EQ(map == &kept, handed);
        EXPECT_EQ(pad == &kept_pad, handed);
        EXPECT_EQ(CoreDevices(core).keyboard_mapper == &kept_mapper, handed);

        std::string error;
        ASSERT_TRUE(map->Parse(1, "a = s\n", &error)) << error;
        Keyboard& keyboard = *CoreDevices(core).keyboard;
        keyboard.scanning = 1;                           // as after its power-on self-test
        pad->BindControl(0, 0, KeyMap::FindPcKey("a"));  // the A button on PC key A
        EXPECT_NE(keyboard.key_table[KeyMap::FindPcKey("s")], 0);
        EXPECT_EQ(keyboard.key_table[KeyMap::FindPcKey("a")], 0);
        EXPECT_EQ(map->press_counts[KeyMap::FindPcKey("s")], 1);
        pad->BindControl(0, 0, 0);
        pad->BindControl(1, 5, GamepadInput::kMouseLeft + 1);  // a right button into the machine's mouse
        pad->UpdateMouseButtons();
        EXPECT_EQ(CoreDevices(core).host_input->mouse_buttons, 2);
        pad->ReleaseAll();
        EXPECT_EQ(CoreDevices(core).host_input->mouse_buttons, 0);
        EXPECT_EQ(map->press_counts[KeyMap::FindPcKey("s")], 0);
        EXPECT_EQ(keyboard.key_table[KeyMap::FindPcKey("s")], 0);
        map->PressHostKey(0x07);  // host key d
        EXPECT_NE(keyboard.key_table[KeyMap::FindPcKey("d")], 0);
        map->ReleaseHostKey(0x07);
        map->ResetLayer(1);
    }
    EXPECT_EQ(kept.user, nullptr);
    EXPECT_EQ(kept_pad.user, nullptr);
    EXPECT_EQ(kept_pad.host_input, nullptr);
    kept.PressHostKey(0x07);  // no machine: nothing to call
    kept.ReleaseHostKey(0x07);
}

TEST(CoreKeyboard, KeysReachTheControllerAsScanCodes) {
    auto core = IdleCore();
    CoreDevices(core).video->signal = 0;
    // Let the keyboard finish its self-test (0.45 s), then empty the controller.
    for (int i = 0; i < 40; ++i) core->RunFrame(nullptr, nullptr, nullptr, false);
    BusAccessContext ctx;
    // The PS/2 mouse sends its power-on bytes one at a time as they are read.
    for (int round = 0; round < 3; ++round) {
        core->InitContext(&ctx);
        while (CoreDevices(core).io->In(0x64, &ctx) & 1) CoreDevices(core).io->In(0x60, &ctx);
        core->RunFrame(nullptr, nullptr, nullptr, false);
    }
    core->InitContext(&ctx);
    ASSERT_EQ(CoreDevices(core).io->In(0x64, &ctx) & 1, 0);
    core->OnPcKey(0x1E, true);
    core->OnPcKey(0, true);  // no such key: ignored
    for (int i = 0; i < 2; ++i) core->RunFrame(nullptr, nullptr, nullptr, false);
    core->InitContext(&ctx);
    ASSERT_EQ(CoreDevices(core).io->In(0x64, &ctx) & 1, 1);
    uint8_t make = CoreDevices(core).io->In(0x60, &ctx);
    EXPECT_EQ(make, 0x1C);                                   // the set 2 make code of key A
    EXPECT_EQ(CoreDevices(core).io->In(0x64, &ctx) & 1, 0);  // nothing from the ignored key
    core->OnPcKey(0x1E, false);
    for (int i = 0; i < 2; ++i) core->RunFrame(nullptr, nullptr, nullptr, false);
    core->InitContext(&ctx);
    ASSERT_EQ(CoreDevices(core).io->In(0x64, &ctx) & 1, 1);
    // Without the firmware switching translation on, the controller passes scan-code set 2: F0, make.
    EXPECT_EQ(CoreDevices(core).io->In(0x60, &ctx), 0xF0);
    for (int i = 0; i < 2; ++i) core->RunFrame(nullptr, nullptr, nullptr, false);
    core->InitContext(&ctx);
    EXPECT_EQ(CoreDevices(core).io->In(0x60, &ctx), make);
}

}  // namespace

namespace {

TEST(CorePorts, IdePortsAnswerOnceTheFirmwareEnablesThem) {
    auto core = MakeCore({{kSetModel, 6}, {kSetCdromDrive, 0}});
    std::string img = MakeImage("pci_ide.img", 20 * 1024 * 2);
    ASSERT_TRUE(core->AttachHardDisk(0, img.c_str(), false, nullptr));
    core->PowerOn();
    EXPECT_FALSE(CoreDevices(core).io->PortAnswers(0x1F7));  // the IDE function's decode starts off
    core->WritePort(0xCF8, 0x80003904u, 32);                 // device 7, function 1, command register
    core->WritePort(0xCFC, 0x01, 8);                         // I/O space on
    core->WritePort(0xCF8, 0x80003940u, 32);
    core->WritePort(0xCFD, 0x80, 8);  // primary channel decode on
    EXPECT_TRUE(CoreDevices(core).io->PortAnswers(0x1F7));
    EXPECT_TRUE(CoreDevices(core).io->PortAnswers(0x3F6));
    EXPECT_FALSE(CoreDevices(core).io->PortAnswers(0x177));
    std::remove(img.c_str());
}

}  // namespace

namespace {

TEST(CoreCmos, EquipmentAndDiskTypes) {
    auto core = MakeCore({{kSetModel, 2}, {kSetCdromDrive, 2}});
    const uint8_t* cmos = CoreDevices(core).rtc->cmos;
    EXPECT_EQ(cmos[0x10], 0x44);  // two 1.44 MB drives while no disk says otherwise
    EXPECT_EQ(cmos[0x14], 0x43);  // two drives, coprocessor built in
    std::string img = MakeImage("cmos_disk.img", 20 * 1024 * 2);
    ASSERT_TRUE(core->AttachHardDisk(0, img.c_str(), false, nullptr));
    EXPECT_FALSE(core->AttachHardDisk(1, img.c_str(), true, nullptr));  // the CD-ROM drive's position
    core->PowerOn();
    EXPECT_EQ(cmos[0x12], 0xF0);
    EXPECT_EQ(cmos[0x19], 47);
    EXPECT_EQ(cmos[0x1A], 0);
    EXPECT_EQ(cmos[0x39], 0);  // 40 cylinders need no translation
    EXPECT_EQ(core->running_config.hard_disk_present, 1);

    auto bare = MakeCore({{kSetModel, 1}, {kSetFpu, 0}, {kSetFloppyTypeA, 2}, {kSetFloppyTypeB, 0}});
    EXPECT_EQ(CoreDevices(bare).rtc->cmos[0x10], 0x24);
    EXPECT_EQ(CoreDevices(bare).rtc->cmos[0x14], 0x41);
    std::remove(img.c_str());
}

}  // namespace

namespace {

TEST(CoreCatchUp, DmaBusStallSteps) {
    auto core = IdleCore();
    MachineScheduler& s = *CoreDevices(core).scheduler;
    s.Reset();
    s.SetClockRate(static_cast<uint32_t>(kMachineClockHz));
    Dma& dma = *CoreDevices(core).dma;
    // A block transfer: 1000 ticks to take, 100 every 50 ticks from t = 10.
    dma.stall_pending = 1000;
    dma.stall_owed = 0;
    dma.stall_chunk = 100;
    dma.stall_interval = 50;
    dma.stall_next = 10;
    EXPECT_EQ(core->DmaStallDue(9), 0u);
    EXPECT_EQ(core->DmaStallDue(10), 100u);
    EXPECT_EQ(core->DmaStallDue(110), 300u);
    EXPECT_EQ(core->DmaStallDue(100000), 1000u);  // never more than remains
    core->TakeDmaStallSteps(110);
    EXPECT_EQ(dma.stall_owed, 300u);
    EXPECT_EQ(dma.stall_pending, 700u);
    EXPECT_EQ(dma.stall_next, 160u);
    // A port access while the stall is owed waits for it, but never past the next event.
    s.SetEvent(kSlotSerialPorts, 200);
    BusAccessContext ctx;
    core->InitContext(&ctx);
    EXPECT_EQ(KorvaneCore::CatchUpDevices(core.get(), &ctx, 0, 5), 1);  // the stall reaches the event
    EXPECT_EQ(s.now, 200u);
    EXPECT_EQ(dma.stall_owed, 100u);     // 200 of the 300 owed ticks charged
    EXPECT_EQ(dma.stall_pending, 700u);  // steps are taken as of the access's start
    // Polling skips nothing while the stall alone fills the room up to the next event.
    s.SetEvent(kSlotSerialPorts, 250);
    core->port_e9_enabled = 1;
    core->ConfigureFirmwareInterface();
    EXPECT_EQ(KorvaneCore::PollSkipCycles(core.get(), 0xE9, 8), 0u);
}

}  // namespace
