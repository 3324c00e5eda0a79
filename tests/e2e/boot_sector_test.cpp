// Our own boot sector on a 1.44 MB floppy: the firmware loads and runs it,
// it reports what the BIOS says about memory and echoes typed keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/boot_machine.h"
#include "base/embedded_files.h"
#include "machine/machine_model.h"
#include "bus/memory_bus.h"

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
            m.core().memory->PeekByte(a, &v);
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

}  // namespace
