// Our own boot sector on a 1.44 MB floppy: the firmware loads and runs it,
// it reports what the BIOS says about memory and echoes typed keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "common/boot_machine.h"
#include "base/embedded_files.h"
#include "machine/machine_model.h"
#include "bus/memory_bus.h"
#include "devices/system_board.h"
#include "machine/korvane_core_access.h"

namespace {

struct MemoryReport {
    unsigned base = 0, ext = 0, e801_low = 0, e801_high = 0, e820 = 0;
};

bool ParseReport(const std::string& text, MemoryReport* r) {
    const size_t at = text.find("MEM ");
    if (at == std::string::npos) return false;
    return std::sscanf(text.c_str() + at, "MEM %4x EXT %4x E801 %4x/%4x E820 %4x", &r->base, &r->ext, &r->e801_low,
                       &r->e801_high, &r->e820) == 5;
}

TEST(BootSector, BootsReportsTheMemoryAndEchoesKeys) {
    const EmbeddedFile* sector = FindEmbeddedFile("BOOTTEST.BIN");
    ASSERT_NE(sector, nullptr);
    ASSERT_EQ(sector->size, 512u);
    const std::vector<uint8_t> floppy = FloppyWithBootSector(sector->data, sector->size);
    // Default RAM on three boards, then sizes that take the other branches of
    // the firmware's answers: 16 MB on the 24-bit bus (the card's linear window
    // takes its top 2 MB), 64 MB (E801 blocks above 16 MB) and 128 MB (INT 15h
    // 88h capped at 63 MB).
    struct Case {
        int model, ram_mb;
    } cases[] = {{0, 0}, {2, 0}, {5, 0}, {0, 16}, {3, 64}, {7, 128}};
    for (const Case& c : cases) {
        const int model = c.model;
        SCOPED_TRACE(std::string(kMachineModels[model].name) + ", " + std::to_string(c.ram_mb) + " MB");
        BootMachine m;
        m.ram_mb = c.ram_mb;
        ASSERT_TRUE(m.Start(model, -1, &floppy));
        if (c.ram_mb) {
            ASSERT_EQ(m.core().running_config.ram_bytes, static_cast<uint32_t>(c.ram_mb) << 20);
        }
        ASSERT_GT(m.RunUntil([&] { return Contains(m.GuestConsole(), "READY> "); }, 400), 0) << m.DebugConsole() << "\n"
                                                                                             << m.GuestConsole();
        const std::string e9 = m.GuestConsole();
        EXPECT_TRUE(Contains(e9, "KORVANE BOOT TEST\r\n")) << e9;
        EXPECT_TRUE(Contains(m.Screen(), "KORVANE BOOT TEST\n")) << m.Screen();

        MemoryReport r;
        ASSERT_TRUE(ParseReport(e9, &r)) << e9;
        // A Cirrus card's linear window on an ISA or VL-Bus board sits at the
        // top of the first 16 MB and is left out of the memory map: the answers
        // for memory between 1 and 16 MB stop at it, the blocks above 16 MB stay.
        const uint32_t ram = m.core().running_config.ram_bytes;
        const uint32_t hole = m.core().GetLinearVramBase();
        const unsigned ram_kb = ram >> 10;
        const unsigned low_kb = (hole ? hole : ram) >> 10;
        // 640 KB less the firmware's extended data area, which grows by 2 KB
        // for the ATAPI CD-ROM drive it finds on the secondary channel.
        EXPECT_GE(r.base, 634u);
        EXPECT_LE(r.base, 640u);
        EXPECT_EQ(r.ext, std::min(low_kb - 1024, 0xFC00u));
        EXPECT_EQ(r.e801_low, std::min(low_kb - 1024, 15u * 1024));
        EXPECT_EQ(r.e801_high, ram_kb > 16384 ? (ram_kb - 16384) / 64 : 0);
        EXPECT_GE(r.e820, 3u);
        // The screen shows the same numbers the port console got.
        MemoryReport shown;
        ASSERT_TRUE(ParseReport(m.Screen(), &shown)) << m.Screen();
        EXPECT_EQ(shown.ext, r.ext);
        // The sector left its signature in low memory.
        std::string signature;
        for (uint32_t a = 0x600; a < 0x608; ++a) {
            uint8_t v = 0;
            CoreDevices(m.core()).memory->PeekByte(a, &v);
            signature += static_cast<char>(v);
        }
        EXPECT_EQ(signature, "KRVTEST!");

        // Keys through the keyboard and the 8042 reach INT 16h and come back
        // on both consoles; Enter starts a new line.
        for (int key : {0x1E, 0x30, 0x1C, 0x2E}) m.TypeKey(key);  // a, b, Enter, c
        m.Run(2);
        EXPECT_TRUE(Contains(m.GuestConsole(), "READY> ab\r\nc")) << m.GuestConsole();
        EXPECT_TRUE(Contains(m.Screen(), "READY> ab\nc\n")) << m.Screen();
    }
}

// A boot sector of raw code: the code at 7C00h, zeros after it (an empty
// interrupt table's descriptor sits at 7C30h) and the boot signature.
std::vector<uint8_t> SectorFloppy(std::initializer_list<uint8_t> code) {
    std::vector<uint8_t> sector(512, 0);
    std::copy(code.begin(), code.end(), sector.begin());
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return FloppyWithBootSector(sector.data(), sector.size());
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

constexpr const char* kLoopText = "shut down (a triple fault) and reset 3 times within 60 seconds";

size_t LoopWarnings(const KorvaneCore& core) {
    size_t n = 0;
    for (const std::string& w : core.MachineWarnings()) n += Contains(w, kLoopText) ? 1 : 0;
    return n;
}

// Each boot prints a T on the guest console, loads an empty interrupt table
// and executes INT3: the breakpoint, the #GP and the #DF all miss the table,
// the processor shuts down and the reset boots the same sector again.
TEST(BootSector, ATripleFaultOnEveryBootIsNamedOnceAfterTheThirdShutdown) {
    const std::vector<uint8_t> floppy = SectorFloppy({
        0xFA,                          // cli
        0x31, 0xC0, 0x8E, 0xD8,        // xor ax,ax; mov ds,ax
        0xB0, 'T', 0xE6, 0xE9,         // mov al,'T'; out 0E9h,al
        0x0F, 0x01, 0x1E, 0x30, 0x7C,  // lidt [7C30h]
        0xCC,                          // int3
        0xEB, 0xFE,                    // jmp $
    });
    BootMachine m;
    ASSERT_TRUE(m.Start(2, -1, &floppy));
    testing::internal::CaptureStdout();
    auto boots = [&] { return CountOf(m.GuestConsole(), "T"); };
    bool early = false;
    // Every boot after the first follows one shutdown of the guest's; the
    // machine counts no others (the firmware's own resets included).
    const int frames = m.RunUntil(
        [&] {
            const size_t shutdowns = boots() > 0 ? boots() - 1 : 0;
            if (shutdowns < 2 && LoopWarnings(m.core()) != 0) early = true;
            EXPECT_LE(m.core().shutdown_resets, shutdowns + 1);
            return boots() >= 6;
        },
        3000);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_GT(frames, 0) << m.DebugConsole() << "\n" << m.GuestConsole();
    EXPECT_FALSE(early) << "named before the third shutdown";
    EXPECT_GE(m.core().shutdown_resets, 5u);
    EXPECT_EQ(m.core().BoardView()->last_reset_sources, SystemBoard::kResetShutdown);
    EXPECT_EQ(LoopWarnings(m.core()), 1u);
    EXPECT_EQ(CountOf(log, kLoopText), 1u) << log;

    // Power-on forgets the loop.
    m.core().PowerOn();
    EXPECT_EQ(LoopWarnings(m.core()), 0u);
}

// A program that needs a later processor: CMOV (a P6 instruction) raises
// #UD on the 486 and on the Pentium, whose delivery through an empty
// interrupt table fails into a shutdown at every boot. The loop is named
// with the exception that started it and where.
TEST(BootSector, AP6InstructionOnEveryBootIsNamedWithItsException) {
    const std::vector<uint8_t> floppy = SectorFloppy({
        0xFA,                          // cli
        0x31, 0xC0, 0x8E, 0xD8,        // xor ax,ax; mov ds,ax
        0xB0, 'T',  0xE6, 0xE9,        // mov al,'T'; out 0E9h,al
        0x0F, 0x01, 0x1E, 0x30, 0x7C,  // lidt [7C30h]
        0x0F, 0x44, 0xC1,              // cmovz ax,cx
        0xEB, 0xFE,                    // jmp $
    });
    for (int model : {2, 9}) {
        SCOPED_TRACE(model);
        BootMachine m;
        ASSERT_TRUE(m.Start(model, -1, &floppy));
        testing::internal::CaptureStdout();
        const int frames = m.RunUntil([&] { return LoopWarnings(m.core()) != 0; }, 4000);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_GT(frames, 0) << m.GuestConsole();
        EXPECT_EQ(CountOf(log, "(the last one after #UD, vector 06h, at 0000:00007C0E)"), 1u) << log;
    }
}

// Resets a program asks for are no failure, however often they come: the
// 8042's reset pulse, the fast reset through port 92h, and a return from
// protected mode through the CMOS shutdown status (0Ah: jump through
// 40h:67h, here back to the sector) and a deliberate triple fault.
TEST(BootSector, ResetsAProgramAsksForAreNoShutdownLoop) {
    struct Case {
        const char* name;
        std::vector<uint8_t> floppy;
        uint8_t source;
    };
    const Case cases[] = {
        {"8042 pulse",
         SectorFloppy({
             0xFA,                    // cli
             0xB0, 'R', 0xE6, 0xE9,   // mov al,'R'; out 0E9h,al
             0xB0, 0xFE, 0xE6, 0x64,  // mov al,0FEh; out 64h,al
             0xEB, 0xFE,              // jmp $
         }),
         SystemBoard::kResetKeyboard},
        {"port 92h",
         SectorFloppy({
             0xFA,                                // cli
             0xB0, 'R', 0xE6, 0xE9,               // mov al,'R'; out 0E9h,al
             0xE4, 0x92, 0x24, 0xFE, 0xE6, 0x92,  // in al,92h; and al,0FEh; out 92h,al
             0x0C, 0x01, 0xE6, 0x92,              // or al,1; out 92h,al
             0xEB, 0xFE,                          // jmp $
         }),
         SystemBoard::kResetSoftware},
        {"CMOS shutdown return",
         SectorFloppy({
             0xFA,                                // cli
             0x31, 0xC0, 0x8E, 0xD8,              // xor ax,ax; mov ds,ax
             0xB0, 'R',  0xE6, 0xE9,              // mov al,'R'; out 0E9h,al
             0xB0, 0x0F, 0xE6, 0x70,              // mov al,0Fh; out 70h,al
             0xB0, 0x0A, 0xE6, 0x71,              // mov al,0Ah; out 71h,al
             0xC7, 0x06, 0x67, 0x04, 0x00, 0x7C,  // mov word [467h],7C00h
             0xC7, 0x06, 0x69, 0x04, 0x00, 0x00,  // mov word [469h],0
             0x0F, 0x01, 0x1E, 0x30, 0x7C,        // lidt [7C30h]
             0xCC,                                // int3
             0xEB, 0xFE,                          // jmp $
         }),
         SystemBoard::kResetShutdown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootMachine m;
        ASSERT_TRUE(m.Start(2, -1, &c.floppy));
        ASSERT_GT(m.RunUntil([&] { return CountOf(m.GuestConsole(), "R") >= 6; }, 3000), 0) << m.DebugConsole() << "\n"
                                                                                            << m.GuestConsole();
        EXPECT_GE(m.core().BoardView()->reset_count, 5u);
        EXPECT_EQ(m.core().BoardView()->last_reset_sources, c.source);
        EXPECT_EQ(LoopWarnings(m.core()), 0u);
    }
}

}  // namespace
