// The code windows' logic without widgets: instruction text with port,
// vector and symbol names, listing lines, the breakpoint form, the debugger's
// address forms and the Symbols window's list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/disassembler.h"
#include "debug/debug_breakpoint_form.h"
#include "debug/debug_disassembly.h"
#include "debug/debug_symbols.h"
#include "debug/debug_cpu.h"
#include "debug/debug_listing.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/front_fixture.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"

namespace {

// Shared ground for the tests that need a powered machine. The symbol table and config_debug are
// global and outlive a test, so both ends of a test reset state. Instruction records come from two
// places: Record() fills one in by hand without decoding, and Decode() puts bytes into the
// machine's memory and lets the disassembler build one. Operands() then takes a record through the
// same two steps, splitting the text and then naming its operands, so the tests compare finished
// strings.
class DebugCode : public EmuTest {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        // A fatal failure here makes gtest skip the test body, so no test runs with cpu_ still
        // null.
        ASSERT_TRUE(emu_power_on());
        cpu_ = KorvaneCoreAccess(*emu_core).cpu;  // the test sets registers directly
        ASSERT_NE(cpu_, nullptr);
        debug_symbols_clear();
    }
    void TearDown() override {
        debug_symbols_clear();
        // Tests switch the label and symbol options; a fresh ConfigDebug puts the defaults back
        // for the next one.
        config_debug = ConfigDebug();
        EmuTest::TearDown();
    }
    // A record as the disassembler leaves it, at an address nothing runs.
    static DisasmRecord Record(const char* text, std::vector<uint8_t> bytes, uint32_t linear = 0x50000) {
        DisasmRecord r;
        std::snprintf(r.text, sizeof r.text, "%s", text);
        // The text is cut to fit, but this copy has no bound of its own: a caller must pass no
        // more bytes than r.bytes holds. Branch fields are left for the caller to set.
        std::memcpy(r.bytes, bytes.data(), bytes.size());
        r.length = int32_t(bytes.size());
        r.linear = linear;
        return r;
    }
    // Decodes real-mode code written at 0000:offset.
    DisasmRecord* Decode(uint32_t offset, std::vector<uint8_t> bytes) {
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_TRUE(emu_core->DebugWriteMemory(offset, bytes.data(), uint32_t(bytes.size())));
        CpuSegment segment;
        segment.selector = 0;
        // With a base of zero the linear address equals the offset, so code decoded at 0x7C02 is
        // also listed at linear 00007C02.
        segment.base = 0;
        segment.limit = 0xFFFF;
        segment.attributes = 0x0B;
        return Disassembler::DecodeCached(*cpu_, segment, offset);
    }
    // Splits the text, then lets the naming step rewrite the operand buffer in place: "OUT 0x61,
    // AL" leaves "0x61, AL", which becomes "SYS_CTRL_B, AL". The info pointer may be null when
    // only the text matters.
    std::string Operands(const DisasmRecord& r, DebugOperandInfo* info) {
        char prefix[24], mnemonic[32], operands[128];
        debug_split_instruction_text(r.text, prefix, sizeof prefix, mnemonic, sizeof mnemonic, operands);
        gui_debug_disassembler_operand_text(*cpu_, r, operands, info);
        return operands;
    }
    Cpu* cpu_ = nullptr;
};

TEST_F(DebugCode, OperandsNamePortsVectorsAndTargets) {
    char vector21[16], description[64];
    // The expected vector name is asked for rather than spelled out, so the table below follows
    // the name list if its wording changes.
    debug_vector_name(0x21, vector21, description, true, kDebugVectorSoftware);
    ASSERT_STRNE(vector21, "INT");
    ASSERT_TRUE(debug_symbols_add(0x1234, "start"));

    // The zero displacement in these bytes would lead from 0x50000 to 0x50003, so the name "start"
    // cannot come from decoding them; the target is set by hand below.
    DisasmRecord call = Record("CALL 0x00001234", {0xE8, 0, 0});
    call.is_branch = call.has_target = 1;
    call.target_linear = 0x1234;
    DisasmRecord far_call = Record("CALL FAR 0x0000:0x1234", {0x9A, 0x34, 0x12, 0, 0});
    far_call.is_branch = far_call.has_target = 1;
    far_call.target_linear = 0x1234;

    // In port and vector, -1 means the instruction has none, and kDebugPortThroughDx means a port
    // whose number is not known from the instruction. A port or vector name is reported through
    // highlight, while substituted is set only when a symbol replaced a branch target.
    struct Case {
        DisasmRecord record;
        bool labels;
        std::string operands;
        std::string highlight;
        int port;
        int vector;
        bool substituted;
    } cases[] = {
        {Record("OUT 0x61, AL", {0xE6, 0x61}), true, "SYS_CTRL_B, AL", "SYS_CTRL_B", 0x61, -1, false},
        {Record("OUT 0x61, AL", {0xE6, 0x61}), false, "0x61, AL", "", 0x61, -1, false},
        {Record("IN AL, 0x99", {0xE4, 0x99}), true, "AL, 0x99", "", 0x99, -1, false},
        {Record("IN AL, DX", {0xEC}), true, "AL, DX", "", kDebugPortThroughDx, -1, false},
        {Record("REP OUTSB", {0xF3, 0x6E}), true, "", "", kDebugPortThroughDx, -1, false},
        {Record("INT 0x21", {0xCD, 0x21}), true, vector21, vector21, -1, 0x21, false},
        {Record("INT 0x21", {0xCD, 0x21}), false, "0x21", "", -1, 0x21, false},
        {Record("INT3", {0xCC}), true, "", "", -1, 3, false},
        {call, true, "start", "", -1, -1, true},
        {far_call, true, "FAR start", "", -1, -1, true},
    };
    for (const Case& c : cases) {
        // Turning labels off changes the text only: the second row keeps "0x61, AL" and still
        // reports port 0x61.
        config_debug.DisReplaceLabels = c.labels;
        DebugOperandInfo info;
        EXPECT_EQ(Operands(c.record, &info), c.operands) << c.record.text;
        EXPECT_EQ(std::string(info.highlight), c.highlight) << c.record.text;
        EXPECT_EQ(info.port, c.port) << c.record.text;
        EXPECT_EQ(info.vector, c.vector) << c.record.text;
        EXPECT_EQ(info.substituted, c.substituted) << c.record.text;
    }

    // Without symbol replacement the target stays a number.
    config_debug.DisReplaceSymbols = false;
    // DisReplaceLabels is still true from the last row, so the number staying shows that branch
    // targets obey DisReplaceSymbols.
    EXPECT_EQ(Operands(call, nullptr), "0x00001234");
}

TEST_F(DebugCode, PortThroughDxIsReadAtTheCurrentInstructionOnly) {
    // The linear address of the next instruction to run; a record placed here counts as the
    // current one.
    const uint32_t pc = cpu_->seg[SEG_CS].base + cpu_->eip;
    // Bit 16 is set on purpose: using the whole register would report 0x103DA instead of 0x3DA.
    cpu_->regs[2] = 0x103DA;  // DX is the low half
    DebugOperandInfo info;
    EXPECT_EQ(Operands(Record("IN AL, DX", {0xEC}, pc), &info), "AL, DX");
    EXPECT_EQ(info.port, 0x3DA);
    // One byte further on, DX may have changed by the time the instruction runs, so the port stays
    // unresolved.
    Operands(Record("IN AL, DX", {0xEC}, pc + 1), &info);
    EXPECT_EQ(info.port, kDebugPortThroughDx);
}

TEST_F(DebugCode, ListingLinesLineUpTheirBytesAndSpaceOutReturns) {
    DisasmRecord* movs = Decode(0x7C00, {0xF3, 0xA4});
    ASSERT_NE(movs, nullptr);
    char prefix[24], mnemonic[32], operands[128];
    debug_split_instruction_text(movs->text, prefix, sizeof prefix, mnemonic, sizeof mnemonic, operands);
    EXPECT_STREQ(prefix, "REP");
    EXPECT_STREQ(mnemonic, "MOVSB");
    EXPECT_STREQ(operands, "");

    DisasmRecord* ret = Decode(0x7C02, {0xC3});
    ASSERT_NE(ret, nullptr);
    char* text = nullptr;
    size_t size = 0;
    // The stream sets text and size for good only when it is closed, so both are read after
    // fclose. The buffer then belongs to the test and must be freed before text is reused.
    FILE* out = open_memstream(&text, &size);
    gui_debug_disassembler_write_line(*cpu_, out, *ret, true, true, true);
    std::fclose(out);
    // RET and 26 spaces fill 29 columns before the byte comment. The second newline is the blank
    // line that sets a return apart from the code after it.
    const std::string expected = "0000:7C02     00007C02  RET" + std::string(26, ' ') + "; C3\n\n";
    EXPECT_EQ(std::string(text, size), expected);
    std::free(text);

    // A port is named in listing lines too; without the segment column and
    // the bytes only the address and the instruction remain.
    DisasmRecord* out61 = Decode(0x7C03, {0xE6, 0x61});
    ASSERT_NE(out61, nullptr);
    out = open_memstream(&text, &size);
    gui_debug_disassembler_write_line(*cpu_, out, *out61, false, false, true);
    std::fclose(out);
    // Listing lines drop the space after the comma that the operand text keeps, and an instruction
    // that is not a return ends in a single newline.
    EXPECT_EQ(std::string(text, size), "00007C03  OUT SYS_CTRL_B,AL\n");
    std::free(text);
}

TEST_F(DebugCode, PortTableNamesEveryRowWithADescription) {
    const std::vector<DebugIoPortName> rows = debug_io_port_names();
    // The count is pinned, so adding or removing a port row means changing it here too.
    ASSERT_EQ(rows.size(), 102u);
    for (const DebugIoPortName& row : rows) {
        EXPECT_STRNE(row.name, "") << row.port;
        EXPECT_STRNE(row.description, "") << row.name;
    }
    DebugIoPortName found;
    ASSERT_TRUE(debug_io_port_find(0x61, &found));
    EXPECT_STREQ(found.name, "SYS_CTRL_B");
    EXPECT_STREQ(found.description, "Speaker gate and data, refresh toggle, OUT2, NMI sources");
    EXPECT_FALSE(debug_io_port_find(0x300, &found));
}

TEST_F(DebugCode, AddressFormsGiveLinearAddresses) {
    // Read from the processor so the CS: row holds whatever base power-on leaves.
    const uint32_t cs = cpu_->seg[SEG_CS].base;
    // A bare number and the L: form are linear hexadecimal, and CS: adds the segment base. P: is
    // refused along with unknown words and empty text.
    struct Case {
        const char* text;
        bool ok;
        uint32_t linear;
    } cases[] = {
        {"12345", true, 0x12345}, {"L:12345", true, 0x12345}, {"CS:1234", true, cs + 0x1234},
        {"XYZ", false, 0},        {"P:1234", false, 0},       {"", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t linear = 0;
        EXPECT_EQ(debug_address_to_linear(c.text, &linear), c.ok) << c.text;
        // The output is compared only on success; a failed parse promises nothing about it.
        if (c.ok) {
            EXPECT_EQ(linear, c.linear) << c.text;
        }
    }
}

TEST_F(DebugCode, BreakpointFormAddsWhatItsTicksSay) {
    BreakpointForm form;
    // Space 0 is linear, 1 physical and 2 ports. Choosing a space also resets the ticks to its
    // defaults.
    debug_breakpoint_form_set_space(form, 1);
    EXPECT_TRUE(form.read && !form.write && !form.execute) << "physical reads by default";
    debug_breakpoint_form_set_space(form, 0);
    EXPECT_TRUE(!form.read && !form.write && form.execute) << "linear executes by default";

    // A reference to the machine's own list, so each later size check sees the adds made in
    // between.
    const std::vector<Breakpoint>& list = emu_core->CpuView()->debug_state.breakpoints;
    // Execute is still ticked from the linear default, so one add yields two breakpoints over the
    // same range, execute first and read second.
    form.read = true;
    std::snprintf(form.address, sizeof form.address, "8000-8FFF");
    ASSERT_EQ(debug_breakpoint_form_add(emu_core, form), BreakpointAddStatus::kAdded);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].access, kBreakExecute);
    EXPECT_EQ(list[1].access, kBreakRead);
    EXPECT_TRUE(list[1].start == 0x8000 && list[1].end == 0x8FFF);
    EXPECT_EQ(form.address[0], '\0');

    // Port 10000h is one past the last 16-bit port, FFFFh. The other rows lack a start, have too
    // many digits or are not hexadecimal.
    struct Bad {
        int space;
        const char* text;
        BreakpointAddStatus status;
    } bad[] = {
        {2, "0060-10000", BreakpointAddStatus::kPortRange},
        {0, "-8000", BreakpointAddStatus::kInvalidAddress},
        {0, "123456789012345678901234-2", BreakpointAddStatus::kInvalidAddress},
        {1, "XYZ", BreakpointAddStatus::kInvalidAddress},
    };
    for (const Bad& b : bad) {
        debug_breakpoint_form_set_space(form, b.space);
        std::snprintf(form.address, sizeof form.address, "%s", b.text);
        EXPECT_EQ(debug_breakpoint_form_add(emu_core, form), b.status) << b.text;
        EXPECT_STREQ(form.address, b.text) << "the text stays for correction";
    }
    // None of the refused forms left a breakpoint behind.
    EXPECT_EQ(list.size(), 2u);

    debug_breakpoint_form_set_space(form, 2);
    // These ticks must be set after the space, which would otherwise overwrite them with its
    // defaults.
    form.read = false;
    form.write = true;
    EXPECT_FALSE(debug_breakpoint_form_ready(BreakpointForm{2, false, false, true}));
    std::snprintf(form.address, sizeof form.address, "61");
    ASSERT_EQ(debug_breakpoint_form_add(emu_core, form), BreakpointAddStatus::kAdded);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[2].space == kSpaceIo && list[2].access == kBreakWrite && list[2].start == 0x61);

    form.source = kSourceSoftware;
    // Vectors are read as hexadecimal, so this is 0x100, one past the last vector FFh.
    std::snprintf(form.vector, sizeof form.vector, "100");
    EXPECT_FALSE(debug_breakpoint_form_add_interrupt(emu_core, form));
    std::snprintf(form.vector, sizeof form.vector, "21");
    EXPECT_TRUE(debug_breakpoint_form_add_interrupt(emu_core, form));
    const auto& ints = emu_core->CpuView()->debug_state.interrupt_breakpoints;
    ASSERT_EQ(ints.size(), 1u);
    EXPECT_TRUE(ints[0].vector == 0x21 && ints[0].source == kSourceSoftware);
    EXPECT_EQ(form.vector[0], '\0');
}

// A null core gives the same text as a machine with no hit yet.
TEST_F(DebugCode, LastHitReadsTwoHyphensWithoutAHit) {
    std::string extra;
    EXPECT_EQ(debug_last_hit_text(emu_core, &extra), "--");
    EXPECT_EQ(debug_last_hit_text(nullptr, &extra), "--");
}

TEST_F(DebugCode, SymbolListHoldsCopiesOfTheNames) {
    ASSERT_TRUE(debug_symbols_add(0x3000, "Print_Hex"));
    ASSERT_TRUE(debug_symbols_add(0x1000, "INT_21"));
    ASSERT_TRUE(debug_symbols_add(0x2000, "main"));
    std::vector<SymbolListEntry> list;
    // The filter ignores case and matches inside a name, so "int" finds both INT_21 and Print_Hex
    // but not main.
    debug_symbols_list(cpu_, "int", true, &list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "INT_21");
    EXPECT_EQ(list[1].name, "Print_Hex");
    // A tool removes a symbol between two frames: the list still reads.
    ASSERT_TRUE(debug_symbols_remove(0x1000));
    ASSERT_TRUE(debug_symbols_add(0x3000, "Replaced_With_A_Longer_Name_To_Move_The_Text"));
    EXPECT_EQ(list[0].name, "INT_21");
    EXPECT_EQ(list[1].name, "Print_Hex");

    // The list still holds two entries here, so an empty result shows that the call replaces its
    // contents instead of appending.
    debug_symbols_list(cpu_, "nothing matches", true, &list);
    EXPECT_TRUE(list.empty());

    // A user symbol hides the automatic label at its address; labels follow
    // the user symbols in their own run.
    DisasmRecord* call = Decode(0x7D00, {0xE8, 0x00, 0x01});  // CALL 0x7E03
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(debug_symbols_add(0x7E03, "user_name"));
    debug_symbols_list(cpu_, "", true, &list);
    int user_at = 0, auto_at = 0;
    for (const SymbolListEntry& e : list) {
        if (e.address == 0x7E03) (e.user ? user_at : auto_at)++;
    }
    EXPECT_EQ(user_at, 1);
    EXPECT_EQ(auto_at, 0);
    // With the flag off, automatic labels are left out and only user entries remain.
    debug_symbols_list(cpu_, "", false, &list);
    for (const SymbolListEntry& e : list) EXPECT_TRUE(e.user);
}

// A name may start with a letter or one of the marks shown, but not with a digit. A lone dot is
// refused even though dots are fine inside a name.
TEST(DebugSymbolNames, PopupNameRule) {
    for (const char* good : {"start", "_loop.1", "a@b", "q?", "$x"})
        EXPECT_TRUE(debug_symbols_is_valid_name(good)) << good;
    for (const char* bad : {"9start", ".", "", "with space"}) EXPECT_FALSE(debug_symbols_is_valid_name(bad)) << bad;
}

}  // namespace
