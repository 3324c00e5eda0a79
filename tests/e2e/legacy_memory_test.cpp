// The BIOS's legacy memory answers (INT 15h AH=88h and E801h) on boards where
// an ISA or VL-Bus Cirrus card's linear window makes a hole below 16 MB: the
// memory between 1 MB and 16 MB ends at the hole, so a DOS memory manager
// that trusts these answers never writes into the card's window, and the
// 64 KB blocks above 16 MB are all still counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/boot_machine.h"
#include "base/embedded_files.h"
#include "bus/io_bus.h"
#include "machine/machine_model.h"
#include "machine/korvane_core_access.h"

namespace {

struct MemoryReport {
    unsigned ext = 0, e801_low = 0, e801_high = 0;
};

bool ParseReport(const std::string& text, MemoryReport* r) {
    const size_t at = text.find("EXT ");
    if (at == std::string::npos) return false;
    return std::sscanf(text.c_str() + at, "EXT %4x E801 %4x/%4x", &r->ext, &r->e801_low, &r->e801_high) == 3;
}

unsigned ReadCmos(BootMachine& m, uint8_t index) {
    m.core().WritePort(0x70, index, 8);
    return CoreDevices(m.core()).io->In(0x71, nullptr);
}

TEST(LegacyMemory, AnswersStopAtTheLinearWindowOfAnIsaCard) {
    const EmbeddedFile* sector = FindEmbeddedFile("BOOTTEST.BIN");
    ASSERT_NE(sector, nullptr);
    const std::vector<uint8_t> floppy = FloppyWithBootSector(sector->data, sector->size);
    struct Case {
        int model, video;
        uint32_t hole;
        unsigned ext_kb, e801_low_kb;
    } cases[] = {
        // 486DX2-66 with the VL-Bus GD5428: the window takes 14-16 MB.
        {2, 4, 0xE00000, 13 * 1024, 13 * 1024},
        // Pentium 75 with the ISA GD5428: the board's 15-16 MB hole.
        {5, 3, 0xF00000, 14 * 1024, 14 * 1024},
        // Pentium 75 with the PCI GD5446: no hole; AH=88h stops at 63 MB and
        // E801 at 15 MB below 16 MB.
        {5, 5, 0, 63 * 1024, 15 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kMachineModels[c.model].name) + ", " + kVideoCards[c.video].name + ", 64 MB");
        BootMachine m;
        m.ram_mb = 64;
        m.fast_drives = true;
        ASSERT_TRUE(m.Start(c.model, c.video, &floppy));
        ASSERT_EQ(m.core().running_config.video_card, static_cast<uint32_t>(c.video));
        ASSERT_EQ(m.core().running_config.ram_bytes, 64u << 20);
        ASSERT_EQ(m.core().GetLinearVramBase(), c.hole);
        ASSERT_GT(m.RunUntil([&] { return Contains(m.GuestConsole(), "READY> "); }, 400), 0) << m.DebugConsole() << "\n"
                                                                                             << m.GuestConsole();
        MemoryReport r;
        ASSERT_TRUE(ParseReport(m.GuestConsole(), &r)) << m.GuestConsole();
        EXPECT_EQ(r.ext, c.ext_kb);
        EXPECT_EQ(r.e801_low, c.e801_low_kb);
        EXPECT_EQ(r.e801_high, (64u - 16u) * 1024 / 64);  // 48 MB in 64 KB blocks
        // AH=88h agrees with the extended memory size the CMOS set-up holds.
        EXPECT_EQ(ReadCmos(m, 0x30) | ReadCmos(m, 0x31) << 8, r.ext);
    }
}

}  // namespace
