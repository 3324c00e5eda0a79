// The debugger's processor services and the tools that answer through them:
// register writes with their checks and commit, descriptor tables, page
// tables, vector and service names and x87 value texts. The machine is the
// default 486DX2; the tables are written into guest RAM by the test.

#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/cpu_register_file.h"
#include "devices/pic.h"
#include "debug/debug_symbols.h"
#include "debug/debug_cpu.h"
#include "machine/machine_debugger.h"
#include "tools_fixture.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

// A descriptor's two dwords from its fields.
uint64_t Descriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
    uint32_t low = (base << 16) | (limit & 0xFFFF);
    uint32_t high = (base & 0xFF000000u) | ((base >> 16) & 0xFF) | (uint32_t(access) << 8) | (limit & 0xF0000) |
                    (uint32_t(flags & 0xF) << 20);
    return (uint64_t(high) << 32) | low;
}

// A gate's two dwords.
uint64_t Gate(uint16_t selector, uint32_t offset, uint8_t access) {
    uint32_t low = (uint32_t(selector) << 16) | (offset & 0xFFFF);
    uint32_t high = (offset & 0xFFFF0000u) | (uint32_t(access) << 8);
    return (uint64_t(high) << 32) | low;
}

class ProcessorToolsTest : public ToolsTest {
protected:
    Cpu& cpu() { return *CoreDevices(emu_core).cpu; }

    void Poke(uint32_t address, const void* bytes, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < n; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", b[i]);
            char offset[16];
            std::snprintf(offset, sizeof offset, "%X", static_cast<unsigned>(address + i));
            json w = Call("write_memory", {{"area", 1}, {"offset", offset}, {"bytes", hex}});
            ASSERT_EQ(w.value("success", false), true) << w;
        }
    }
    void Poke64(uint32_t address, uint64_t value) { Poke(address, &value, 8); }
    void Poke32(uint32_t address, uint32_t value) { Poke(address, &value, 4); }

    json Write(const std::string& name, const std::string& value) {
        return Call("write_i386_register", {{"name", name}, {"value", value}});
    }

    // A GDT at 0x1000: null, flat 32-bit code (08), writable data based at
    // 0x12340 (10), read-only data (18), 32-bit TSS (20), an LDT (28) and a
    // not-present data segment (30). Then protected mode through CR0.
    void EnterProtectedMode() {
        Poke64(0x1000, 0);
        Poke64(0x1008, Descriptor(0, 0xFFFFF, 0x9B, 0xC));
        Poke64(0x1010, Descriptor(0x12340, 0xFFFF, 0x93, 0x0));
        Poke64(0x1018, Descriptor(0, 0xFFFF, 0x91, 0x0));
        Poke64(0x1020, Descriptor(0x5000, 0x67, 0x89, 0x0));
        Poke64(0x1028, Descriptor(0x6000, 0x0F, 0x82, 0x0));
        Poke64(0x1030, Descriptor(0, 0xFFFF, 0x13, 0x0));
        ASSERT_EQ(Write("GDTR_BASE", "1000").value("success", false), true);
        ASSERT_EQ(Write("GDTR_LIMIT", "37").value("success", false), true);
        ASSERT_EQ(Write("CR0", "11").value("success", false), true);
        ASSERT_EQ(cpu().mode, CPU_MODE_PROTECTED);
    }
};

TEST_F(ProcessorToolsTest, RegisterWritesAreCheckedAndCommitted) {
    // Names the tool does not know, and values the register cannot hold.
    const std::string invalid =
        "Invalid register name or value, use EAX-EDI, EIP, EFLAGS, CR0, CR2, CR3, CR4 (Pentium), DR0-DR7, TR3-TR5 "
        "(486), TR6, TR7, CS-GS, LDTR, TR, GDTR_BASE, GDTR_LIMIT, IDTR_BASE or IDTR_LIMIT (limits are 16-bit)";
    struct Refusal {
        const char* name;
        const char* value;
        std::string error;
    } refusals[] = {
        {"XYZ", "1", invalid},
        {"CR4", "1", invalid},  // not a Pentium
        {"GDTR_LIMIT", "10000", invalid},
        {"LDTR", "10000", "Selectors are 16-bit"},
        {"DS", "12345", "Segment selectors are 16-bit"},
    };
    const CpuRegisterFile before = CpuRegisterFile::From(cpu());
    for (const Refusal& r : refusals) {
        EXPECT_EQ(Write(r.name, r.value), json::object({{"error", r.error}})) << r.name;
    }
    EXPECT_EQ(std::memcmp(before.regs, cpu().regs, sizeof before.regs), 0);
    EXPECT_EQ(cpu().seg[SEG_DS].selector, before.seg[SEG_DS].selector);

    // The answer echoes the value as asked; the register keeps what it can.
    EXPECT_EQ(Write("eflags", "FFFFFFFF"), json::parse(R"({"register":"EFLAGS","success":true,"value":"FFFFFFFF"})"));
    EXPECT_EQ(cpu().eflags, 0x77FD5u | 2u);
    // A 386 has no AC flag (bit 18) to keep.
    const uint8_t is486 = cpu().is486;
    cpu().is486 = 0;
    EXPECT_EQ(Write("EFLAGS", "FFFFFFFF").value("success", false), true);
    EXPECT_EQ(cpu().eflags, 0x37FD5u | 2u);
    cpu().is486 = is486;
    EXPECT_EQ(Write("EFLAGS", "202").value("success", false), true);
    // DR4 and the 486 cache test registers are written although the status
    // tool does not show DR4.
    EXPECT_EQ(Write("DR4", "1234").value("success", false), true);
    EXPECT_EQ(cpu().dr[4], 0x1234u);
    EXPECT_EQ(Write("TR4", "CAFE").value("success", false), true);
    EXPECT_EQ(cpu().tr3_5[1], 0xCAFEu);

    // Real mode: a segment loads with base selector * 16.
    EXPECT_EQ(Write("ES", "1234").value("success", false), true);
    EXPECT_EQ(cpu().seg[SEG_ES].base, 0x12340u);
    EXPECT_EQ(cpu().seg[SEG_ES].limit, 0xFFFFu);

    // EIP wakes a halted processor, asks the disassembler to re-centre and
    // drops the stop recorded at the old instruction.
    cpu().halted = 1;
    emu_core->debugger.just_stopped = 1;
    gui_debug_disassembler_recenter = false;
    EXPECT_EQ(Write("EIP", "100").value("success", false), true);
    EXPECT_EQ(cpu().eip, 0x100u);
    EXPECT_EQ(cpu().halted, 0);
    EXPECT_TRUE(gui_debug_disassembler_recenter);
    EXPECT_EQ(emu_core->debugger.just_stopped, 0);
    // A general register moves no code: the stop stays.
    emu_core->debugger.just_stopped = 1;
    gui_debug_disassembler_recenter = false;
    EXPECT_EQ(Write("EAX", "5").value("success", false), true);
    EXPECT_FALSE(gui_debug_disassembler_recenter);
    EXPECT_EQ(emu_core->debugger.just_stopped, 1);
}

TEST_F(ProcessorToolsTest, AControlRegisterWriteDropsTheTranslationsItCached) {
    // Two page directories map linear 400000 to different pages.
    auto put32 = [](uint32_t at, uint32_t value) {
        uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        ASSERT_TRUE(emu_core->DebugWriteMemory(at, b, 4));
    };
    const struct {
        uint32_t directory, table, page;
    } maps[] = {{0x50000, 0x51000, 0x60000}, {0x52000, 0x53000, 0x70000}};
    for (const auto& m : maps) {
        std::vector<uint8_t> zero(4096, 0);
        ASSERT_TRUE(emu_core->DebugWriteMemory(m.directory, zero.data(), 4096));
        put32(m.directory + 4, m.table | 7);
        put32(m.table, m.page | 7);
    }
    EnterProtectedMode();
    ASSERT_EQ(Write("CR3", "50000").value("success", false), true);
    ASSERT_EQ(Write("CR0", "80000011").value("success", false), true);
    uint32_t physical = 0;
    ASSERT_TRUE(cpu().TranslateLinear(0x400123, false, nullptr, &physical, true));
    EXPECT_EQ(physical, 0x60123u);
    ASSERT_EQ(Write("CR3", "52000").value("success", false), true);
    ASSERT_TRUE(cpu().TranslateLinear(0x400123, false, nullptr, &physical, true));
    EXPECT_EQ(physical, 0x70123u) << "the cached translation of the old directory is gone";
}

TEST_F(ProcessorToolsTest, ProtectedModeLoadsReadTheDescriptorTables) {
    EnterProtectedMode();
    struct Refusal {
        const char* name;
        const char* value;
        const char* error;
    } refusals[] = {
        {"CS", "0", "CS and SS cannot hold a null selector"},
        {"SS", "3", "CS and SS cannot hold a null selector"},
        {"DS", "30", "Selector 0030 is not a present code or data descriptor"},
        {"DS", "20", "Selector 0020 is not a present code or data descriptor"},  // a TSS
        {"DS", "40", "Selector 0040 is not a present code or data descriptor"},  // past the limit
        {"TR", "10", "Selector 0010 is not a present TSS descriptor in the GDT"},
        {"TR", "24", "Selector 0024 is not a present TSS descriptor in the GDT"},  // TI set
        {"LDTR", "20", "Selector 0020 is not a present LDT descriptor in the GDT"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(Write(r.name, r.value), json::object({{"error", r.error}})) << r.name << " " << r.value;
    }

    ASSERT_EQ(Write("DS", "10").value("success", false), true);
    EXPECT_EQ(cpu().seg[SEG_DS].base, 0x12340u);
    EXPECT_EQ(cpu().seg[SEG_DS].attributes & 0x0FFF, SEGA_PRESENT | SEGA_READABLE | SEGA_WRITABLE | SEGA_ACCESSED);
    // No type check: a read-only segment goes into SS, a data one into CS.
    EXPECT_EQ(Write("SS", "18").value("success", false), true);
    ASSERT_EQ(Write("CS", "8").value("success", false), true);
    EXPECT_EQ(cpu().seg[SEG_CS].limit, 0xFFFFFFFFu);
    EXPECT_NE(cpu().seg[SEG_CS].attributes & SEGA_BIG, 0);
    // A null selector empties DS and keeps the selector.
    ASSERT_EQ(Write("DS", "3").value("success", false), true);
    EXPECT_EQ(cpu().seg[SEG_DS].selector, 3);
    EXPECT_EQ(cpu().seg[SEG_DS].attributes & SEGA_PRESENT, 0);

    ASSERT_EQ(Write("TR", "20").value("success", false), true);
    EXPECT_EQ(cpu().tr.base, 0x5000u);
    EXPECT_EQ(cpu().tr.limit, 0x67u);
    ASSERT_EQ(Write("LDTR", "28").value("success", false), true);
    EXPECT_EQ(cpu().ldtr.base, 0x6000u);
    // LDT limit 0x0F: two entries (an LDT limit of 8n-1 is not required).
    EXPECT_EQ(debug_descriptor_table_count(kDebugTableLdt), 2u);
}

TEST_F(ProcessorToolsTest, DescriptorTablesDecodeEntriesAndGates) {
    // Real mode: the IDT is the vector table.
    CoreDevices(emu_core).pic->master.icw2 = 0x08;
    Poke32(8 * 4, 0xF000FEA5);
    json ivt = Call("get_i386_descriptors", {{"table", "idt"}, {"start", 8}, {"count", 1}});
    EXPECT_EQ(ivt["format"], "real_mode_ivt");
    EXPECT_EQ(ivt["entry_count"], 256);
    ASSERT_EQ(ivt["entries"].size(), 1u);
    EXPECT_EQ(ivt["entries"][0]["target"], "F000:FEA5");
    EXPECT_EQ(ivt["entries"][0]["linear"], "000FFEA5");
    EXPECT_EQ(ivt["entries"][0]["vector_name"], "IRQ0");
    EXPECT_EQ(ivt["entries"][0]["vector_description"], "IRQ0 TIMER");

    EnterProtectedMode();
    // An IDT at 0x2000: a 32-bit interrupt gate into the flat code, a 16-bit
    // trap gate whose offset keeps only its low half, a task gate, and a gate
    // through a null selector.
    Poke64(0x2000, Gate(0x08, 0x00123456, 0x8E));
    Poke64(0x2008, Gate(0x10, 0xABCD1234, 0x87));
    Poke64(0x2010, Gate(0x20, 0, 0x85));
    Poke64(0x2018, Gate(0x00, 0x100, 0x8E));
    ASSERT_EQ(Write("IDTR_BASE", "2000").value("success", false), true);
    ASSERT_EQ(Write("IDTR_LIMIT", "1F").value("success", false), true);

    json gdt = Call("get_i386_descriptors", {{"table", "gdt"}});
    EXPECT_EQ(gdt["entry_count"], 7);
    EXPECT_EQ(gdt["base"], "00001000");
    EXPECT_EQ(gdt["limit"], "00000037");
    const json& null_entry = gdt["entries"][0];
    EXPECT_EQ(null_entry["raw"], "0000000000000000");
    EXPECT_EQ(null_entry["type"], "NULL");
    EXPECT_EQ(null_entry["present"], false);
    EXPECT_EQ(null_entry["flags"], "- -");
    const json& code = gdt["entries"][1];
    EXPECT_EQ(code["selector"], "0008");
    EXPECT_EQ(code["type"], "CODE32");
    EXPECT_EQ(code["flags"], "P D G -RA");
    EXPECT_EQ(code["limit"], "FFFFFFFF");
    EXPECT_EQ(gdt["entries"][4]["type"], "TSS32 AVAIL");
    EXPECT_EQ(gdt["entries"][4]["flags"], "P -");
    EXPECT_EQ(gdt["entries"][2]["base"], "00012340");

    // A user symbol names the first gate's target; the second target has
    // none, so its entry carries no symbol.
    debug_symbols_clear();
    ASSERT_TRUE(debug_symbols_add(0x00123456, "divide_handler"));
    json idt = Call("get_i386_descriptors", {{"table", "idt"}});
    debug_symbols_clear();
    EXPECT_EQ(idt["entries"][0]["symbol"], "divide_handler");
    EXPECT_FALSE(idt["entries"][1].contains("symbol"));
    EXPECT_EQ(idt["format"], "descriptors");
    ASSERT_EQ(idt["entries"].size(), 4u);
    EXPECT_EQ(idt["entries"][0]["type"], "INT GATE32");
    EXPECT_EQ(idt["entries"][0]["target"], "0008:00123456");
    EXPECT_EQ(idt["entries"][0]["target_linear"], "00123456");
    EXPECT_EQ(idt["entries"][0]["vector_name"], "#DE");  // protected mode names exceptions
    EXPECT_EQ(idt["entries"][1]["type"], "TRAP GATE16");
    EXPECT_EQ(idt["entries"][1]["target"], "0010:00001234");
    EXPECT_EQ(idt["entries"][1]["target_linear"], "00013574");
    EXPECT_EQ(idt["entries"][2]["type"], "TASK GATE");
    EXPECT_FALSE(idt["entries"][2].contains("target_linear"));
    EXPECT_FALSE(idt["entries"][3].contains("target_linear"));
    EXPECT_FALSE(idt["entries"][0].contains("base"));

    // Past the end: no entries, the table's figures all the same.
    json past = Call("get_i386_descriptors", {{"table", "gdt"}, {"start", 7}});
    EXPECT_EQ(past["entries"], json::array());
    EXPECT_EQ(past["entry_count"], 7);
    // No LDT loaded: none.
    EXPECT_EQ(Call("get_i386_descriptors", {{"table", "ldt"}})["entry_count"], 0);
    // The handler's own check, for a table that slips past the schema.
    json bad;
    mcp_server_module().server->context->GetI386Descriptors(bad, "GDT", 0, 1);
    EXPECT_EQ(bad, json::object({{"error", "table must be gdt, ldt or idt"}}));
}

// Every kind of descriptor, decoded into its type and flag texts; the
// bounds of the tables' entry counts; an entry that cannot be read.
TEST_F(ProcessorToolsTest, DescriptorKindsAndTableBounds) {
    struct Kind {
        uint64_t raw;
        const char* type;
        const char* flags;
        const char* base_or_target;
    } kinds[] = {
        {Descriptor(0x10000, 0xFFFF, 0x9A, 0x0), "CODE16", "P - - -R-", "00010000"},
        {Descriptor(0, 0xFFFFF, 0x9F, 0xC), "CODE32", "P D G CRA", "00000000"},      // conforming
        {Descriptor(0x2000, 0x0FFF, 0x97, 0x4), "DATA32", "P D - EWA", "00002000"},  // expand-down
        {Descriptor(0x3000, 0x0FFF, 0x90, 0x0), "DATA16", "P - - ---", "00003000"},  // read-only
        {Descriptor(0x5000, 0x2B, 0x81, 0x0), "TSS16 AVAIL", "P -", "00005000"},
        {Descriptor(0x5000, 0x67, 0x8B, 0x0), "TSS32 BUSY", "P -", "00005000"},
        {Descriptor(0x6000, 0x0F, 0x82, 0x0), "LDT", "P -", "00006000"},
        {Gate(0x08, 0x00012345, 0x8C), "CALL GATE32", "P -", "0008:00012345"},
        {Gate(0x08, 0x00012345, 0x84), "CALL GATE16", "P -", "0008:00002345"},
        {Gate(0x08, 0x00012345, 0x86), "INT GATE16", "P -", "0008:00002345"},
        {Gate(0x08, 0x00012345, 0x8F), "TRAP GATE32", "P -", "0008:00012345"},
        {Gate(0x20, 0, 0x85), "TASK GATE", "P -", "0020:00000000"},
    };
    EnterProtectedMode();
    // A second table at 0x3000 holds the kinds; the GDT's code segment
    // (index 1) stays where the gates point.
    Poke64(0x3000, 0);
    Poke64(0x3008, Descriptor(0, 0xFFFFF, 0x9B, 0xC));
    for (size_t i = 0; i < std::size(kinds); ++i) Poke64(0x3010 + uint32_t(i) * 8, kinds[i].raw);
    ASSERT_EQ(Write("GDTR_BASE", "3000").value("success", false), true);
    ASSERT_EQ(Write("GDTR_LIMIT", "FF").value("success", false), true);
    json gdt = Call("get_i386_descriptors", {{"table", "gdt"}, {"start", 2}, {"count", int(std::size(kinds))}});
    ASSERT_EQ(gdt["entries"].size(), std::size(kinds)) << gdt;
    for (size_t i = 0; i < std::size(kinds); ++i) {
        const json& e = gdt["entries"][i];
        SCOPED_TRACE(kinds[i].type);
        EXPECT_EQ(e["type"], kinds[i].type) << e;
        EXPECT_EQ(e["flags"], kinds[i].flags) << e;
        EXPECT_EQ(e.contains("target") ? e["target"] : e["base"], kinds[i].base_or_target) << e;
    }
    // Call gates through the flat code segment resolve to a linear target.
    EXPECT_EQ(gdt["entries"][7]["target_linear"], "00012345");

    // GDT limit 8 gives one entry; the IDT is capped at 256 entries.
    ASSERT_EQ(Write("GDTR_LIMIT", "8").value("success", false), true);
    EXPECT_EQ(debug_descriptor_table_count(kDebugTableGdt), 1u);
    ASSERT_EQ(Write("IDTR_LIMIT", "FFFF").value("success", false), true);
    EXPECT_EQ(debug_descriptor_table_count(kDebugTableIdt), 256u);
    // A table in memory nothing answers for: its entries are unavailable.
    ASSERT_EQ(Write("IDTR_BASE", "E0000000").value("success", false), true);
    json idt = Call("get_i386_descriptors", {{"table", "idt"}, {"count", 1}});
    ASSERT_EQ(idt["entries"].size(), 1u) << idt;
    EXPECT_EQ(idt["entries"][0],
              json::parse(R"({"available":false,"index":0,"vector_description":"Divide error","vector_name":"#DE"})"));
}

TEST_F(ProcessorToolsTest, PageDirectoryListsPresentEntries) {
    EXPECT_EQ(
        Call("get_page_directory", {{"index", 5}}),
        json::parse(R"({"cr3":"00000000","note":"Paging is off: linear addresses are physical","paging":false})"));
    // Directory at 0x10000: entry 0 maps a table at 0x11000 whose pages 0 and
    // 0x3FF are present; entry 2 is not present.
    for (uint32_t i = 0; i < 1024; ++i) {
        Poke32(0x10000 + i * 4, 0);
        Poke32(0x11000 + i * 4, 0);
    }
    Poke32(0x10000, 0x11000 | 0x27);
    Poke32(0x10008, 0x12000 | 0x06);
    Poke32(0x11000, 0x00000000 | 0x63);
    Poke32(0x11000 + 0x3FF * 4, 0x003FF000 | 0x01);
    ASSERT_EQ(Write("CR3", "10000").value("success", false), true);
    ASSERT_EQ(Write("CR0", "80000011").value("success", false), true);

    json dir = Call("get_page_directory");
    ASSERT_EQ(dir["present_entries"].size(), 1u) << dir;
    EXPECT_EQ(
        dir["present_entries"][0],
        json::parse(
            R"({"flags":"P W U A -","index":"000","linear_start":"00000000","pde":"00011027","table":"00011000"})"));
    json table = Call("get_page_directory", {{"index", 0}});
    ASSERT_EQ(table["present_pages"].size(), 2u) << table;
    EXPECT_EQ(table["present_pages"][0]["flags"], "P W S A D");
    EXPECT_EQ(table["present_pages"][1]["index"], "3FF");
    EXPECT_EQ(table["present_pages"][1]["linear"], "003FF000");
    EXPECT_EQ(table["present_pages"][1]["flags"], "P R S - -");
    EXPECT_EQ(Call("get_page_directory", {{"index", 2}}),
              json::object({{"error", "Page-directory entry 002 is not present"}}));
    json range;
    mcp_server_module().server->context->GetPageDirectory(range, 1024);
    EXPECT_EQ(range, json::object({{"error", "index must be 0-1023 (3FF)"}}));
    // A linear dword whose last byte lies on an unmapped page fails whole.
    uint32_t value = 0;
    EXPECT_TRUE(cpu().ReadLinearDword(0x3FF000, &value));
    EXPECT_FALSE(cpu().ReadLinearDword(0x3FFFFE, &value));
}

TEST(ProcessorNames, VectorsServicesAndX87Values) {
    // Without a machine there are no controller bases and no mode.
    struct Vector {
        uint8_t vector;
        int kind;
        const char* name;
        const char* description;
    } vectors[] = {
        {0x08, kDebugVectorException, "#DF", "Double fault"},
        {0x08, kDebugVectorAny, "#DF", "Double fault"},  // plain: no IRQ line without a machine
        {0x10, kDebugVectorAny, "VIDEO", "BIOS video"},
        {0x10, kDebugVectorHardware, "INT", "Software interrupt"},
        {0x03, kDebugVectorSoftware, "#BP", "Breakpoint"},
        {0x13, kDebugVectorSoftware, "DISK", "BIOS disk"},
        {0x21, kDebugVectorHardware, "INT", "Software interrupt"},
        {0x90, kDebugVectorAny, "INT", "Software interrupt"},
        {0x11, kDebugVectorException, "--", "Reserved"},
    };
    for (const Vector& v : vectors) {
        char name[16], description[64];
        debug_vector_name(v.vector, name, description, true, v.kind);
        EXPECT_STREQ(name, v.name) << int(v.vector) << " kind " << v.kind;
        EXPECT_STREQ(description, v.description) << int(v.vector) << " kind " << v.kind;
    }

    EXPECT_STREQ(debug_service_name(0x21, 0x4C00), "Terminate with return code");
    EXPECT_STREQ(debug_service_name(0x21, 0x4C01), "Terminate with return code");
    EXPECT_STREQ(debug_service_name(0x2F, 0x1500), "MSCDEX: get CD-ROM drive count");
    EXPECT_EQ(debug_service_name(0x2F, 0x150A), nullptr);
    EXPECT_EQ(debug_service_name(0x21, 0x1800), nullptr);

    struct X87 {
        uint16_t exponent;
        uint64_t significand;
        const char* text;
    } values[] = {
        {0x3FFF, 0x8000000000000000ull, "1"},
        {0xC000, 0xC000000000000000ull, "-3"},
        {0x7FFF, 0x8000000000000000ull, "+INF"},
        {0xFFFF, 0x8000000000000000ull, "-INF"},
        {0x7FFF, 0xC000000000000000ull, "QNAN"},
        {0x7FFF, 0xA000000000000000ull, "SNAN"},
        {0x7FFF, 0, "UNSUPPORTED"},
        {0x3FFF, 0x4000000000000000ull, "UNSUPPORTED"},  // unnormal
        {0x0000, 0, "0"},
        {0x8000, 0, "-0"},
        {0x3FFD, 0xCCCCCCCCCCCCCCCDull, "0.40000000000000002"},
    };
    for (const X87& v : values) {
        char text[64];
        debug_format_x87_value(v.exponent, v.significand, text);
        EXPECT_STREQ(text, v.text) << std::hex << v.exponent << " " << v.significand;
    }
    // Past a double's range the decimal exponent is split off by logarithms,
    // good to about twelve digits.
    char big[64];
    debug_format_x87_value(0x7FFE, 0xFFFFFFFFFFFFFFFFull, big);
    EXPECT_EQ(std::string(big).substr(0, 12), "1.1897314953") << big;
    EXPECT_EQ(std::string(big).substr(17), "e+4932") << big;
    EXPECT_STREQ(debug_x87_precision_name(0x037F), "64-BIT");
    EXPECT_STREQ(debug_x87_rounding_name(0x0C00), "CHOP");
}

TEST_F(ProcessorToolsTest, VectorNamesFollowTheProgrammedControllers) {
    // The controllers at their real-mode bases, as the firmware leaves them.
    CoreDevices(emu_core).pic->master.icw2 = 0x08;
    CoreDevices(emu_core).pic->slave.icw2 = 0x70;
    char name[16], description[64];
    debug_vector_name(0x08, name, description, true, kDebugVectorAny);
    EXPECT_STREQ(name, "IRQ0");
    debug_vector_name(0x76, name, description, true, kDebugVectorHardware);
    EXPECT_STREQ(description, "IRQ14 PRIMARY IDE");
    debug_vector_name(0x08, name, description, false, kDebugVectorAny);
    EXPECT_STREQ(name, "#DF");
    // A service row wins over an IRQ line unless the kind is hardware.
    CoreDevices(emu_core).pic->master.icw2 = 0x20;
    debug_vector_name(0x21, name, description, true, kDebugVectorAny);
    EXPECT_STREQ(name, "DOS");
    debug_vector_name(0x21, name, description, true, kDebugVectorHardware);
    EXPECT_STREQ(description, "IRQ1 KEYBOARD");
}

TEST(DescriptorAttributes, AccessByteRoundTripsThroughTheSegmentCache) {
    // Every code and data access byte, present or not, at each DPL.
    for (int access = 0x10; access < 0x100; ++access) {
        if (!(access & 0x10)) continue;
        DescriptorInfo d;
        d.access = uint8_t(access);
        d.type = access & 0xF;
        d.dpl = (access >> 5) & 3;
        d.present = (access >> 7) & 1;
        d.system = 0;
        CpuSegment s;
        s.attributes = d.AccessByte();
        s.dpl = d.dpl;
        EXPECT_EQ(debug_segment_access_byte(s), access) << std::hex << access;
    }
    // System descriptors keep their type in the word's top nibble.
    DescriptorInfo tss;
    tss.type = 9;
    tss.system = 1;
    tss.present = 1;
    CpuSegment s;
    s.attributes = tss.AccessByte();
    EXPECT_EQ(s.attributes, 0x9000 | SEGA_PRESENT | SEGA_SYSTEM);
    EXPECT_EQ(debug_segment_access_byte(s), 0x89);
}

}  // namespace

namespace {

TEST_F(ProcessorToolsTest, DisassemblerBookmarksAddRemoveList) {
    debug_clear_disassembler_bookmarks();
    json added = Call("disassembler_bookmarks",
                      {{"action", "add"}, {"address", "1000"}, {"name", "a_forty_character_bookmark_name_is_long_"}});
    EXPECT_EQ(added,
              json::object({{"success", true}, {"address", "00001000"}, {"name", "a_forty_character_bookmark_name"}}));
    added = Call("disassembler_bookmarks", {{"action", "add"}, {"address", "1000"}, {"name", "entry"}});
    EXPECT_EQ(added["name"], "entry");
    // Without a name at an address never decoded: the address names it.
    added = Call("disassembler_bookmarks", {{"action", "add"}, {"address", "2000"}});
    EXPECT_EQ(added["name"], "Bookmark_00002000");
    json list = Call("disassembler_bookmarks", {{"action", "list"}});
    EXPECT_EQ(list["count"], 2);
    EXPECT_EQ(list["bookmarks"][0], json::object({{"address", "00001000"}, {"name", "entry"}}));
    EXPECT_EQ(Call("disassembler_bookmarks", {{"action", "remove"}, {"address", "1000"}})["removed"], true);
    json again = Call("disassembler_bookmarks", {{"action", "remove"}, {"address", "1000"}});
    EXPECT_EQ(again, json::object({{"success", true}, {"removed", false}, {"address", "00001000"}}));
    EXPECT_EQ(Call("disassembler_bookmarks", {{"action", "list"}})["count"], 1);
    debug_clear_disassembler_bookmarks();
}

}  // namespace
