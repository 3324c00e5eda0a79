// Headless boots of the built-in firmware: the machine runs SeaBIOS and the
// test reads what the BIOS writes to its debug console (port 0x402).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/guest_port.h"
#include "devices/system_board.h"
#include "machine/firmware_images.h"
#include "machine/firmware_set.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "machine/korvane_core_access.h"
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
// hard_disk, the image there is the primary master; with done_at, the
// frames stop once that byte of memory is not 0.
Machine Boot(int model, int video, const char* system_bios, const char* video_bios, int frames,
             const char* hard_disk = nullptr, uint32_t done_at = 0) {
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

}  // namespace
