// An independent check of the interrupt controller tool: the boot sector
// PICPAGE.BIN sets both 8259s up with its own vector bases and masks, turns
// paging on and halts with interrupts off, in qemu-system-i386 and on our
// 486DX2-66. QEMU's `info pic` (vector base, mask and in-service register of
// each controller) must agree with get_pic_status, and its `info tlb` (every
// mapped page with its frame) with get_page_directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "base/embedded_files.h"
#include "front/emu.h"
#include "mcp/mcp_dispatch.h"
#include "qemu_checker.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

std::string Hex2(unsigned v) {
    char text[4];
    std::snprintf(text, sizeof(text), "%02X", v & 0xFF);
    return text;
}

TEST(PicQemu, ControllersAgreeWithQemuInfoPic) {
    const EmbeddedFile* program = FindEmbeddedFile("PICPAGE.BIN");
    ASSERT_NE(program, nullptr);
    const std::vector<uint8_t> floppy = FloppyWithBootSector(program->data, program->size);
    qemu_checker::TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    ASSERT_TRUE(qemu_checker::WriteBytes(temp.path + "/floppy.img", floppy));

    std::string said, tlb;
    {
        qemu_checker::Qemu qemu(temp.path);
        ASSERT_TRUE(qemu.Start(temp.path + "/floppy.img"))
            << "qemu-system-i386 (Debian package qemu-system-x86) is needed";
        ASSERT_TRUE(qemu_checker::PollFor([&] { return Contains(qemu.Console(), "READY\n"); }, 120)) << qemu.Console();
        said = qemu.Ask("info pic");
        tlb = qemu.Ask("info tlb");
    }
    const qemu_checker::QemuPic theirs[2] = {qemu_checker::ParseInfoPic(said, 0), qemu_checker::ParseInfoPic(said, 1)};
    ASSERT_TRUE(theirs[0].found && theirs[1].found) << said;
    // The guest's own values reached QEMU: the comparison is worth making.
    EXPECT_EQ(theirs[0].irq_base, 0x30u) << said;
    EXPECT_EQ(theirs[1].irq_base, 0x48u) << said;

    BootMachine m;
    m.fast_drives = true;
    ASSERT_TRUE(m.Start(2, -1, &floppy));  // the 486DX2-66
    ASSERT_GT(m.RunUntil([&] { return Contains(m.GuestConsole(), "READY\n"); }, 600), 0) << m.GuestConsole();
    EXPECT_NE(CoreDevices(m.core()).cpu->cr0 & 0x80000000u, 0u) << "paging on";
    McpToolContext context;
    context.core = &m.core();
    json ours;
    context.GetPicStatus(ours);
    const char* names[2] = {"master", "slave"};
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(names[n]);
        const json& c = ours[names[n]];
        EXPECT_EQ(c["vector_base"], Hex2(theirs[n].irq_base)) << c;
        EXPECT_EQ(c["imr"], Hex2(theirs[n].imr)) << c;
        EXPECT_EQ(c["isr"], Hex2(theirs[n].isr)) << c;
    }

    // Each "linear: physical flags" line of QEMU's page list, against the
    // present pages of the one page table the guest built. The debugger's
    // page services read the machine the front holds. The writable and user
    // flags are compared; accessed and dirty bits depend on how each machine
    // walks and caches its tables.
    std::map<uint32_t, uint32_t> qemu_pages;
    std::map<uint32_t, std::string> qemu_rights;
    std::istringstream lines(tlb);
    for (std::string line; std::getline(lines, line);) {
        unsigned long linear = 0, physical = 0;
        char flags[32] = {};
        if (std::sscanf(line.c_str(), "%lx: %lx %31s", &linear, &physical, flags) == 3) {
            qemu_pages[uint32_t(linear)] = uint32_t(physical);
            const std::string f = flags;
            qemu_rights[uint32_t(linear)] = std::string(f.find('W') != std::string::npos ? "W" : "R") +
                                            (f.find('U') != std::string::npos ? "U" : "S");
        }
    }
    ASSERT_EQ(qemu_pages.size(), 257u) << tlb;
    KorvaneCore* front_core = emu_core;
    emu_core = &m.core();
    json directory, table;
    context.GetPageDirectory(directory, -1);
    context.GetPageDirectory(table, 0);
    emu_core = front_core;
    ASSERT_EQ(directory["present_entries"].size(), 1u) << directory;
    EXPECT_EQ(directory["present_entries"][0]["table"], "0000A000");
    std::map<uint32_t, uint32_t> our_pages;
    std::map<uint32_t, std::string> our_rights;
    for (const json& page : table["present_pages"]) {
        const uint32_t linear = uint32_t(std::stoul(page["linear"].get<std::string>(), nullptr, 16));
        our_pages[linear] = uint32_t(std::stoul(page["physical"].get<std::string>(), nullptr, 16));
        const std::string f = page["flags"];  // "P W U A D"
        our_rights[linear] = std::string(1, f[2]) + f[4];
    }
    EXPECT_EQ(our_pages, qemu_pages);
    EXPECT_EQ(our_rights, qemu_rights);
    EXPECT_EQ(table["present_pages"].back()["flags"], "P W U - -");
}

}  // namespace
