// Headless boots of the built-in firmware: the machine runs SeaBIOS and the
// test reads what the BIOS writes to its debug console (port 0x402).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/guest_port.h"
#include "devices/ide_controller.h"
#include "devices/keyboard.h"
#include "devices/system_board.h"
#include "machine/firmware_images.h"
#include "machine/firmware_set.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "drive/hard_disk_image.h"
#include "machine/korvane_core_access.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "cpu/cpu.h"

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
// images, runs `frames` frames and collects the debug console. With
// hard_disk, the image there is the primary master (slave_disk the primary
// slave); with done_at, the frames stop once that byte of memory is not 0.
Machine Boot(int model, int video, const char* system_bios, const char* video_bios, int frames,
             const char* hard_disk = nullptr, uint32_t done_at = 0, const char* slave_disk = nullptr) {
    Machine m;
    m.core = std::make_unique<KorvaneCore>();
    KorvaneCore& core = *m.core;
    core.machine_settings[kSetModel] = model;
    core.machine_settings[kSetVideo] = video;
    core.CheckConfiguration();
    core.CreateDevices();
    if (hard_disk && !core.AttachHardDisk(0, hard_disk, false, nullptr)) {
        ADD_FAILURE() << "cannot attach " << hard_disk;
        return m;
    }
    if (slave_disk && !core.AttachHardDisk(1, slave_disk, false, nullptr)) {
        ADD_FAILURE() << "cannot attach " << slave_disk;
        return m;
    }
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
    for (int i = 0; i < frames; ++i) {
        if (done_at && core.MemoryView()->ram[done_at] != 0) break;
        core.RunFrame(frame.data(), nullptr, nullptr, true);
    }
    if (CoreDevices(core).bios_debug_console) m.console = ConsoleText(*CoreDevices(core).bios_debug_console);
    return m;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// One machine of each board: the 386SX (whose BIOS times by the PIT, with
// no time-stamp counter) and the 486DX2 on the ISA board, the Pentium on
// the 430FX.
struct Board {
    const char* what;
    int model, video;
    const char* system_bios;
    const char* video_bios;
};
const Board kBoards[] = {
    {"386SX, VGA", 0, 2, "SeaBIOS", "SeaVGABIOS"},
    {"486DX2, ISA GD5428", 2, 3, "SeaBIOS", "SeaVGABIOS CL-GD5428"},
    {"Pentium 75, VGA", 5, 2, "SeaBIOS 430FX", "SeaVGABIOS"},
};

TEST(FirmwareBoot, BannerOnEveryBoard) {
    const std::string banner = std::string("SeaBIOS (version ") + GetFirmwareVersionText() + ")";
    for (const Board& c : kBoards) {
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

// A board's machine, powered on, that a test runs in whole frames or in
// short steps until what it waits for has come.
struct BoardRun {
    explicit BoardRun(const Board& c)
        : m(Boot(c.model, c.video, c.system_bios, c.video_bios, 0)),
          core(*m.core),
          clock(*CoreDevices(core).scheduler) {}
    std::string Console() const { return ConsoleText(*CoreDevices(core).bios_debug_console); }
    // Frames (steps of `step` ticks when not 0), at most `limit`, until
    // done(); returns done().
    template <class Done>
    bool RunUntil(Done done, int limit, uint64_t step = 0) {
        for (int i = 0; i < limit && !done(); ++i) {
            if (step) core.time_limit = clock.now + step;
            core.RunFrame(frame.data(), nullptr, nullptr, true);
        }
        core.time_limit = ~0ull;
        return done();
    }
    bool RunToLine(const char* line, int limit = 400, uint64_t step = 0) {
        return RunUntil([&] { return Has(Console(), line); }, limit, step);
    }
    Machine m;
    KorvaneCore& core;
    const MachineScheduler& clock;
    std::vector<uint32_t> frame = std::vector<uint32_t>(1024 * 768);
};

constexpr uint64_t k20us = kMachineClockHz / 50000;

// While the keyboard runs the self-test the BIOS's reset command starts (a
// third of a second), the BIOS's threads poll it and yield. Each yield used
// to take the main thread to real mode and back to let interrupts in, and
// those trips were most of the wait's work; now a yield makes the trip only
// when an interrupt waits at the PIC. Sampled every 20 us through the
// self-test, the processor is nearly always found in protected mode; the
// keyboard still reports its self-test and the POST goes on to the boot.
TEST(FirmwareBoot, KeyboardSelfTestWaitStaysInProtectedMode) {
    for (const Board& c : kBoards) {
        SCOPED_TRACE(c.what);
        BoardRun run(c);
        const Keyboard& keyboard = *CoreDevices(run.core).keyboard;
        // The self-test the BIOS's reset command starts: another end than
        // the power-on one (which may have passed by then).
        const uint64_t power_on_test = keyboard.self_test_time;
        ASSERT_TRUE(run.RunUntil(
            [&] { return keyboard.self_test_time != power_on_test && keyboard.self_test_time != Keyboard::kNone; },
            400))
            << "the BIOS sent no reset to the keyboard";
        uint32_t samples = 0, real_mode = 0;
        run.RunUntil(
            [&] {
                if (samples) real_mode += run.core.CpuView()->mode == CPU_MODE_REAL;
                return keyboard.self_test_time == Keyboard::kNone || samples++ >= 100000;
            },
            100001, k20us);
        ASSERT_GT(samples, 1000u) << "the self-test passed too soon to sample";
        EXPECT_LT(real_mode * 20, samples) << real_mode << " of " << samples << " samples in real mode";
        EXPECT_TRUE(run.RunToLine("Booting from Floppy...")) << run.Console();
        EXPECT_TRUE(Has(run.Console(), "PS2 keyboard initialized")) << run.Console();
    }
}

// Before the boot the BIOS clears low memory from 0x7000 to 0x90000 (580
// KB). Its memset went byte by byte, four instructions a byte, which took
// most of a second on the 386SX-20; with string stores the stretch from the
// report of the upper memory to the boot takes a fraction of that on every
// board. The area, filled as soon as that report comes (the temporary
// allocations there are freed by then), reads as zeros at the boot.
TEST(FirmwareBoot, LowMemoryIsClearedWithStringStoresBeforeTheBoot) {
    for (const Board& c : kBoards) {
        SCOPED_TRACE(c.what);
        BoardRun run(c);
        ASSERT_TRUE(run.RunToLine("All threads complete.")) << run.Console();
        // From the threads' end on, 20 us at a time, so the fill comes
        // before the clear starts.
        ASSERT_TRUE(run.RunToLine("Space available for UMB", 50000, k20us)) << run.Console();
        uint8_t* ram = CoreDevices(run.core).memory->ram_buffer.get();
        std::memset(ram + 0x7000, 0xA5, 0x89000);
        const uint64_t start = run.clock.now;
        ASSERT_TRUE(run.RunToLine("Booting from Floppy...")) << run.Console();
        const double seconds = double(run.clock.now - start) / kMachineClockHz;
        EXPECT_LT(seconds, 0.3) << "from the report of the upper memory to the boot";
        // A string store runs in chunks: the fill may land after the clear
        // has begun, so its first 100 KB are not counted.
        uint32_t left = 0;
        for (uint32_t a = 0x20000; a < 0x90000; ++a) left += ram[a] == 0xA5;
        EXPECT_EQ(left, 0u) << "bytes not cleared";
    }
}

// The byte at offset i of disk sector s.
uint8_t DiskByte(uint32_t s, uint32_t i) { return uint8_t(s * 7 + i * 13 + (i >> 8)); }

// A 1 MB disk whose boot sector reads `calls` x 32 sectors from sector 1 on
// to 1000:0000 through INT 13h AH=42h, then leaves AAh at 0:7DF0 (EEh if a
// call failed) and halts with interrupts off.
std::string ReadingDisk(const std::string& path, uint8_t calls) {
    std::vector<uint8_t> disk(2016 * 512);
    for (uint32_t s = 1; s < 2016; ++s)
        for (uint32_t i = 0; i < 512; ++i) disk[s * 512 + i] = DiskByte(s, i);
    // clang-format off
    const uint8_t boot[] = {
        0x31, 0xC0,                          // xor ax,ax
        0x8E, 0xD8,                          // mov ds,ax
        0xBE, 0x32, 0x7C,                    // mov si,dap
        0xB9, calls, 0x00,                   // mov cx,calls
        0xB4, 0x42,                          // next: mov ah,42h
        0xB2, 0x80,                          // mov dl,80h
        0xCD, 0x13,                          // int 13h
        0x72, 0x16,                          // jc fail
        0x81, 0x06, 0x38, 0x7C, 0x00, 0x04,  // add word [dap+6],400h (the segment)
        0x83, 0x06, 0x3A, 0x7C, 0x20,        // add word [dap+8],32 (the sector)
        0xE2, 0xEB,                          // loop next
        0xC6, 0x06, 0xF0, 0x7D, 0xAA,        // mov byte [7DF0h],0AAh
        0xFA, 0xF4, 0xEB, 0xFD,              // cli ; hlt ; jmp $-1
        0xC6, 0x06, 0xF0, 0x7D, 0xEE,        // fail: mov byte [7DF0h],0EEh
        0xFA, 0xF4, 0xEB, 0xFD,              // cli ; hlt ; jmp $-1
        0x00,                                // padding
        // dap (7C32h): 32 sectors to 1000:0000 from sector 1
        0x10, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0,
    };
    // clang-format on
    std::copy(std::begin(boot), std::end(boot), disk.begin());
    disk[510] = 0x55;
    disk[511] = 0xAA;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(disk.data()), std::streamsize(disk.size()));
    return path;
}

// The BIOS's hard disk reads rest the processor until the drive interrupts:
// the instructions a read of 32 more sectors costs stay near what moving
// their data takes (256 elements of REP INSW a sector), where polling the
// drive's status would run thousands more. The data arrive whole on each
// board, with and without a time-stamp counter for the BIOS's timer.
TEST(FirmwareBoot, HardDiskReadsRestTheProcessorUntilTheDriveInterrupts) {
    const std::string dir = testing::TempDir();
    const std::string few = ReadingDisk(dir + "/korvane_fw_read_2.img", 2);
    const std::string many = ReadingDisk(dir + "/korvane_fw_read_12.img", 12);
    for (const Board& c : kBoards) {
        SCOPED_TRACE(c.what);
        uint64_t instructions[2] = {};
        for (int run = 0; run < 2; ++run) {
            Machine m =
                Boot(c.model, c.video, c.system_bios, c.video_bios, 2000, run ? many.c_str() : few.c_str(), 0x7DF0);
            const uint8_t* ram = m.core->MemoryView()->ram;
            ASSERT_EQ(ram[0x7DF0], 0xAA) << m.console;
            const uint32_t sectors = run ? 12 * 32 : 2 * 32;
            uint32_t wrong = 0;
            for (uint32_t s = 0; s < sectors; ++s)
                for (uint32_t i = 0; i < 512; ++i) wrong += ram[0x10000 + s * 512 + i] != DiskByte(s + 1, i);
            EXPECT_EQ(wrong, 0u) << "bytes read wrong";
            instructions[run] = m.core->CpuView()->instructions_run;
        }
        const uint64_t per_sector = (instructions[1] - instructions[0]) / (10 * 32);
        EXPECT_LT(per_sector, 600u) << "instructions per sector read";
    }
    std::filesystem::remove(few);
    std::filesystem::remove(many);
}

// The byte at offset i of sector s of the disk numbered `disk`.
uint8_t TwoDiskByte(uint32_t disk, uint32_t s, uint32_t i) {
    return uint8_t(disk * 101 + s * 7 + i * 13 + (i >> 8) + (s >> 8));
}

// Both disks of the primary channel by the BIOS: a boot sector on the
// master goes through a table of INT 13h extended reads and writes that
// switch between the two disks (first sectors, last sectors, a write to
// each of what was read from the other and the read back of it), then
// leaves AAh at 0:7DF0 (EEh and the failed entry's offset at 7DF1 if a
// call failed). Every byte must come from the disk and sector asked for:
// a command reaching the other device, a wait ended by the other device's
// interrupt or a block taken before its data was there shows as bytes of
// the wrong disk or sector. The BIOS moves blocks of 16 sectors per data
// request: counts that are no multiple of 16 end in a shorter block, and
// a reset of the disks (which ends both drives' block mode) comes between
// a write and its read back.
TEST(FirmwareBoot, BothDisksOfAChannelReadAndWriteTheirOwnSectors) {
    constexpr uint32_t kSectors = 16384;  // 8 MB each
    const std::string dir = testing::TempDir();
    const std::string paths[2] = {dir + "/korvane_fw_master.img", dir + "/korvane_fw_slave.img"};
    // One transfer: the function (AH; AL is 0), the drive, then the address
    // packet's count, buffer (segment 1000h, this offset) and first sector.
    struct Transfer {
        uint8_t function, drive;
        uint16_t count, offset;
        uint32_t lba;
    };
    const Transfer transfers[] = {
        {0x42, 0x81, 1, 0x0000, 0},               // slave's first sector
        {0x42, 0x80, 8, 0x0200, kSectors - 384},  // master, far
        {0x42, 0x81, 8, 0x1200, kSectors - 8},    // slave's last eight
        {0x42, 0x80, 1, 0x2200, 0},               // master's first sector
        {0x43, 0x81, 8, 0x0200, 100},             // master's far eight onto the slave
        {0x43, 0x80, 8, 0x1200, 200},             // slave's last eight onto the master
        {0x42, 0x81, 8, 0x2400, 100},             // and both read back
        {0x42, 0x80, 8, 0x3400, 200},
        {0x42, 0x81, 16, 0x4400, 1000},  // long reads, one after the other
        {0x42, 0x80, 16, 0x6400, 1000},
        {0x42, 0x80, 21, 0x8400, 5000},   // a block and five sectors
        {0x43, 0x81, 21, 0x8400, 6000},   // written to the slave
        {0x00, 0x80, 0, 0, 0},            // reset of the disk system
        {0x42, 0x81, 21, 0xB000, 6000},   // read back after the reset
        {0x42, 0x80, 17, 0xDC00, 12001},  // and a block and one on the master
    };
    // clang-format off
    std::vector<uint8_t> boot = {
        0x31, 0xC0,                    // xor ax,ax
        0x8E, 0xD8,                    // mov ds,ax
        0xBB, 0x40, 0x7C,              // mov bx,table
        0x8B, 0x07,                    // next: mov ax,[bx]
        0x85, 0xC0,                    // test ax,ax
        0x74, 0x0F,                    // jz done
        0x8A, 0x57, 0x02,              // mov dl,[bx+2]
        0x8D, 0x77, 0x04,              // lea si,[bx+4]
        0xCD, 0x13,                    // int 13h
        0x72, 0x0E,                    // jc fail
        0x83, 0xC3, 0x14,              // add bx,20
        0xEB, 0xEB,                    // jmp next
        0xC6, 0x06, 0xF0, 0x7D, 0xAA,  // done: mov byte [7DF0h],0AAh
        0xFA, 0xF4, 0xEB, 0xFD,        // cli ; hlt ; jmp $-1
        0x88, 0x1E, 0xF1, 0x7D,        // fail: mov [7DF1h],bl
        0xC6, 0x06, 0xF0, 0x7D, 0xEE,  // mov byte [7DF0h],0EEh
        0xFA, 0xF4, 0xEB, 0xFD,        // cli ; hlt ; jmp $-1
    };
    // clang-format on
    boot.resize(0x40);
    for (const Transfer& t : transfers) {
        // AL (1 for the reset, which a zero word would end the table at).
        const uint8_t entry[20] = {uint8_t(t.function == 0),
                                   t.function,
                                   t.drive,
                                   0,
                                   0x10,
                                   0,
                                   uint8_t(t.count),
                                   uint8_t(t.count >> 8),
                                   uint8_t(t.offset),
                                   uint8_t(t.offset >> 8),
                                   0x00,
                                   0x10,
                                   uint8_t(t.lba),
                                   uint8_t(t.lba >> 8),
                                   uint8_t(t.lba >> 16),
                                   uint8_t(t.lba >> 24)};
        boot.insert(boot.end(), std::begin(entry), std::end(entry));
    }
    boot.resize(0x1FE);  // the zero word that ends the table, and padding
    ASSERT_LE(0x40 + 20 * std::size(transfers) + 2, 0x1FEu);
    boot.push_back(0x55);
    boot.push_back(0xAA);
    for (uint32_t d = 0; d < 2; ++d) {
        std::vector<uint8_t> disk(size_t(kSectors) * 512);
        for (uint32_t s = 0; s < kSectors; ++s)
            for (uint32_t i = 0; i < 512; ++i) disk[size_t(s) * 512 + i] = TwoDiskByte(d, s, i);
        if (d == 0) std::copy(boot.begin(), boot.end(), disk.begin());
        std::ofstream(paths[d], std::ios::binary)
            .write(reinterpret_cast<const char*>(disk.data()), std::streamsize(disk.size()));
    }
    // What each disk holds once the writes are done, by (disk, sector).
    const auto expected = [&](uint32_t d, uint32_t s, uint32_t i) {
        if (d == 1 && s >= 100 && s < 108) return TwoDiskByte(0, kSectors - 384 + s - 100, i);
        if (d == 0 && s >= 200 && s < 208) return TwoDiskByte(1, kSectors - 8 + s - 200, i);
        if (d == 1 && s >= 6000 && s < 6021) return TwoDiskByte(0, 5000 + s - 6000, i);
        return TwoDiskByte(d, s, i);
    };
    for (const Board& c : kBoards) {
        SCOPED_TRACE(c.what);
        Machine m =
            Boot(c.model, c.video, c.system_bios, c.video_bios, 3000, paths[0].c_str(), 0x7DF0, paths[1].c_str());
        ASSERT_TRUE(m.core->MemoryView());
        const uint8_t* ram = m.core->MemoryView()->ram;
        ASSERT_EQ(ram[0x7DF0], 0xAA) << "entry at " << int(ram[0x7DF1]) << "\n" << m.console;
        for (const Transfer& t : transfers) {
            if (t.function != 0x42) continue;
            SCOPED_TRACE(testing::Message()
                         << "read of drive " << std::hex << int(t.drive) << " at " << std::dec << t.lba);
            uint32_t wrong = 0;
            for (uint32_t k = 0; k < t.count; ++k)
                for (uint32_t i = 0; i < 512; ++i) {
                    const uint32_t s = t.lba + k;
                    const uint8_t want = t.drive == 0x80 && s == 0 ? boot[i] : expected(t.drive & 1, s, i);
                    wrong += ram[0x10000 + t.offset + k * 512 + i] != want;
                }
            EXPECT_EQ(wrong, 0u) << "bytes read wrong";
        }
        // The written sectors, as the drives keep them.
        IdeController* ide = CoreDevices(*m.core).ide;
        ASSERT_NE(ide, nullptr);
        for (uint32_t d = 0; d < 2; ++d) {
            uint8_t sector[512];
            uint32_t wrong = 0;
            for (uint32_t s : {100u, 107u, 200u, 207u, 6000u, 6015u, 6016u, 6020u}) {
                ASSERT_TRUE(ide->disks[d].image->ReadSector(s, sector));
                for (uint32_t i = 0; i < 512; ++i) wrong += sector[i] != expected(d, s, i);
            }
            EXPECT_EQ(wrong, 0u) << "bytes written wrong on disk " << d;
            // Each drive was given its block size again after the reset.
            EXPECT_EQ(ide->disks[d].multiple, 16u) << "disk " << d;
        }
    }
    for (const std::string& p : paths) std::filesystem::remove(p);
}

}  // namespace
