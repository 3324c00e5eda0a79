// The debugger's descriptor-table and page-table services against QEMU: the
// boot floppy CPUWIN.BIN builds a GDT, an LDT, an IDT of interrupt, trap and
// task gates and page tables that map C0000000h onto 100000h, goes to
// protected mode with paging, and halts after writing "EAX=..." to port
// E9h. At that halt QEMU's `info registers`, `xp` of each table and
// `info tlb` must agree, row by row, with what the Descriptor Tables and
// Paging windows read through the services, and the translator must map
// C0001234h where QEMU's gva2gpa does.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/embedded_files.h"
#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "cpu/cpu_register_file.h"
#include "cpu/x87/fpu.h"
#include "debug/debug_register_text.h"
#include "debug/debug_cpu.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "qemu_checker.h"

namespace {

struct QemuTable {
    bool found = false;
    unsigned selector = 0, base = 0, limit = 0;
};

// "GDT=     00007fa8 00000037" or "LDT=0020 00007fe0 0000000f ...".
QemuTable ParseTableRegister(const std::string& said, const std::string& key) {
    QemuTable t;
    const size_t at = said.find("\n" + key);
    if (at == std::string::npos) return t;
    const char* p = said.c_str() + at + 1 + key.size();
    if (key == "GDT=" || key == "IDT=")
        t.found = std::sscanf(p, " %x %x", &t.base, &t.limit) == 2;
    else
        t.found = std::sscanf(p, "%x %x %x", &t.selector, &t.base, &t.limit) == 3;
    return t;
}

// The dwords of an `xp /Nwx` answer, in address order.
std::vector<uint32_t> ParseDwords(const std::string& said) {
    std::vector<uint32_t> out;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": 0x");
        if (colon == std::string::npos) continue;
        std::istringstream words(line.substr(colon + 2));
        for (std::string w; words >> w;) out.push_back(uint32_t(std::stoul(w, nullptr, 16)));
    }
    return out;
}

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

TEST(CpuWindowQemu, DescriptorAndPageTablesAgreeWithQemu) {
    const EmbeddedFile* program = FindEmbeddedFile("CPUWIN.BIN");
    ASSERT_NE(program, nullptr);
    const std::vector<uint8_t> floppy = FloppyWithBootSector(program->data, program->size);
    qemu_checker::TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    ASSERT_TRUE(qemu_checker::WriteBytes(temp.path + "/floppy.img", floppy));

    std::string registers, tlb, gva, console;
    QemuTable gdt, idt, ldt, tr;
    std::vector<uint32_t> gdt_words, idt_words, ldt_words;
    {
        qemu_checker::Qemu qemu(temp.path);
        ASSERT_TRUE(qemu.Start(temp.path + "/floppy.img"))
            << "qemu-system-i386 (Debian package qemu-system-x86) is needed";
        ASSERT_TRUE(qemu_checker::PollFor([&] { return Contains(qemu.Console(), "EAX=12345678\n"); }, 120))
            << qemu.Console();
        registers = qemu.Ask("info registers");
        gdt = ParseTableRegister(registers, "GDT=");
        idt = ParseTableRegister(registers, "IDT=");
        ldt = ParseTableRegister(registers, "LDT=");
        tr = ParseTableRegister(registers, "TR =");
        ASSERT_TRUE(gdt.found && idt.found && ldt.found && tr.found) << registers;
        gdt_words = ParseDwords(qemu.Ask("xp /" + std::to_string((gdt.limit + 1) / 4) + "wx 0x" + Hex(gdt.base)));
        idt_words = ParseDwords(qemu.Ask("xp /" + std::to_string((idt.limit + 1) / 4) + "wx 0x" + Hex(idt.base)));
        ldt_words = ParseDwords(qemu.Ask("xp /" + std::to_string((ldt.limit + 1) / 4) + "wx 0x" + Hex(ldt.base)));
        tlb = qemu.Ask("info tlb");
        gva = qemu.Ask("gva2gpa 0xc0001234");
    }
    // The guest's tables reached QEMU as built.
    EXPECT_EQ(gdt.limit, 7u * 8 - 1);
    EXPECT_EQ(idt.limit, 0x22u * 8 - 1);
    EXPECT_EQ(ldt.selector, 0x20u);
    EXPECT_EQ(tr.selector, 0x28u);
    ASSERT_EQ(gdt_words.size(), 14u);
    ASSERT_EQ(idt_words.size(), 0x22u * 2);
    ASSERT_EQ(ldt_words.size(), 4u);
    EXPECT_NE(gva.find("gpa: 0x101234"), std::string::npos) << gva;

    BootMachine m;
    m.fast_drives = true;
    ASSERT_TRUE(m.Start(2, -1, &floppy));  // the 486DX2-66
    ASSERT_GT(m.RunUntil([&] { return Contains(m.GuestConsole(), "EAX=12345678\n"); }, 900), 0) << m.GuestConsole();
    // The debugger's services read the machine the front holds.
    KorvaneCore* front_core = emu_core;
    emu_core = &m.core();
    const CpuRegisterFile r = CpuRegisterFile::From(*m.core().CpuView());
    EXPECT_EQ(r.gdtr_base, gdt.base);
    EXPECT_EQ(r.gdtr_limit, gdt.limit);
    EXPECT_EQ(r.idtr_base, idt.base);
    EXPECT_EQ(r.idtr_limit, idt.limit);
    EXPECT_EQ(r.ldtr.selector, ldt.selector);
    EXPECT_EQ(r.ldtr.base, ldt.base);
    EXPECT_EQ(r.ldtr.limit, ldt.limit);
    EXPECT_EQ(r.tr.selector, tr.selector);
    EXPECT_EQ(r.tr.base, tr.base);
    EXPECT_EQ(r.tr.limit, tr.limit);

    // Every row of the three tables, as the window lists them.
    const struct {
        int table;
        const char* name;
        const std::vector<uint32_t>* words;
    } tables[] = {
        {kDebugTableGdt, "GDT", &gdt_words}, {kDebugTableLdt, "LDT", &ldt_words}, {kDebugTableIdt, "IDT", &idt_words}};
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(debug_descriptor_table_count(t.table), t.words->size() / 2);
        for (uint32_t i = 0; i < t.words->size() / 2; ++i) {
            DescriptorInfo info;
            ASSERT_TRUE(debug_read_descriptor(t.table, i, &info)) << i;
            EXPECT_EQ(info.raw_low, (*t.words)[i * 2]) << i;
            // Loading CS sets its descriptor's accessed bit in memory, as the
            // processor manual has it; QEMU sets it for data segments only.
            const uint32_t accessed = (info.raw_high & 0x1000) ? 0x100 : 0;
            EXPECT_EQ(info.raw_high & ~accessed, (*t.words)[i * 2 + 1] & ~accessed) << i;
        }
    }
    // A few rows decoded as the windows show them.
    DescriptorInfo info;
    ASSERT_TRUE(debug_read_descriptor(kDebugTableGdt, 3, &info));
    EXPECT_EQ(info.base, 0x20000u);
    EXPECT_EQ(info.limit, 0xFFFFu);
    ASSERT_TRUE(debug_read_descriptor(kDebugTableLdt, 0, &info));
    EXPECT_EQ(info.base, 0x30000u);
    EXPECT_EQ(info.dpl, 3);
    const struct {
        uint32_t vector;
        const char* gate;
    } gates[] = {{0x00, "INT32"}, {0x1F, "INT32"}, {0x20, "TRAP32"}, {0x21, "TASK"}};
    for (const auto& g : gates) {
        ASSERT_TRUE(debug_read_descriptor(kDebugTableIdt, g.vector, &info));
        EXPECT_STREQ(debug_gate_name(info), g.gate) << g.vector;
    }
    char users[48];
    debug_selector_users(r, kDebugTableGdt, 0x10, users);
    EXPECT_STREQ(users, "ES SS DS GS");
    char attributes[16];
    debug_segment_attributes_text(r.seg[SEG_CS].attributes, attributes);
    EXPECT_STREQ(attributes, "P XR- 32 G-A--");

    // Each "linear: physical flags" line of QEMU's page list against the
    // present entries of the directory and tables, with their W and U bits.
    std::map<uint32_t, std::string> qemu_pages;
    std::istringstream lines(tlb);
    for (std::string line; std::getline(lines, line);) {
        unsigned long linear = 0, physical = 0;
        char flags[32] = {};
        if (std::sscanf(line.c_str(), "%lx: %lx %31s", &linear, &physical, flags) == 3) {
            const std::string f = flags;
            qemu_pages[uint32_t(linear)] = Hex(uint32_t(physical)) + (f.find('W') != std::string::npos ? " W" : " R") +
                                           (f.find('U') != std::string::npos ? "U" : "S");
        }
    }
    EXPECT_EQ(qemu_pages.size(), 256u + 16u) << tlb;
    std::map<uint32_t, std::string> our_pages;
    for (uint32_t d = 0; d < 1024; ++d) {
        uint32_t pde = 0;
        if (!debug_read_page_entry(r.cr3, d, &pde) || !(pde & 1)) continue;
        for (uint32_t t = 0; t < 1024; ++t) {
            uint32_t pte = 0;
            if (!debug_read_page_entry(pde, t, &pte) || !(pte & 1)) continue;
            our_pages[(d << 22) | (t << 12)] =
                Hex(pte & 0xFFFFF000u) + ((pte & 2) ? " W" : " R") + ((pte & 4) ? "U" : "S");
        }
    }
    EXPECT_EQ(our_pages, qemu_pages);

    // The translator, and the effective flags of a user page under a
    // supervisor directory entry.
    DebugPageWalk walk;
    ASSERT_TRUE(debug_translate_text("C0001234", &walk));
    ASSERT_TRUE(walk.physical_valid) << walk.error;
    EXPECT_EQ(walk.physical, 0x00101234u);
    EXPECT_EQ(walk.pde_address, 0x10000u + 0x300 * 4);
    EXPECT_EQ(walk.pte_address, 0x12004u);
    char flags[16];
    debug_page_flags_text(walk.flags, flags);
    EXPECT_EQ(flags[4], 'S');

    // FLDPI then FLD1 under control word 027Fh, as QEMU's FCW and FSW say.
    const Fpu& fpu = *m.core().FpuView();
    EXPECT_NE(registers.find("FCW=027f"), std::string::npos);
    EXPECT_EQ(fpu.control_word, 0x027F);
    EXPECT_EQ((fpu.status_word >> 11) & 7, 6);
    EXPECT_EQ(fpu.registers[6].sign_exponent, 0x3FFF);
    EXPECT_EQ(fpu.registers[7].significand, 0xC90FDAA22168C235ull);
    // The FPU window's ST0 and ST1.
    const char* values[2] = {"1", "3.1415926535897931"};
    for (int st = 0; st < 2; ++st) {
        const Float80& v = fpu.registers[debug_fpu_physical_register(st, fpu.status_word)];
        char text[64];
        debug_format_x87_value(v.sign_exponent, v.significand, text);
        EXPECT_STREQ(text, values[st]) << st;
    }
    emu_core = front_core;
}

}  // namespace
