// The processor windows of the debugger: the texts and edits behind them
// (typed values, bit lines, segment attributes, x87 names, the page walk of
// the translator, gate names and selector users) checked as plain
// functions, and every window drawn headless in every machine state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "cpu/cpu.h"
#include "cpu/cpu_register_file.h"
#include "cpu/x87/fpu.h"
#include "debug/debug_register_text.h"
#include "debug/debug_cpu.h"
#include "debug/debug_service.h"
#include "debug/memory/debug_memory.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/notify.h"
#include "front/rewind.h"
#include "gui/debugger/gui_debug_program.h"
#include "gui/debugger/gui_debug_windows.h"
#include "drawn_text.h"
#include "headless_fixture.h"
#include "bus/memory_bus.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"

namespace {

TEST(DebugRegisterText, TypedValuesParseAsTheFieldsAcceptThem) {
    struct Case {
        const char* text;
        bool ok8;
        uint8_t value8;
        bool ok16;
        uint16_t value16;
    } cases[] = {
        {"0", true, 0x00, true, 0x0000},     {"", false, 0, false, 0},         {"0FF", true, 0xFF, true, 0x00FF},
        {"100", false, 0, true, 0x0100},     {"a5", true, 0xA5, true, 0x00A5}, {"G", false, 0, false, 0},
        {"000ABCD", false, 0, true, 0xABCD}, {"12345", false, 0, false, 0},    {"0FFFF", false, 0, true, 0xFFFF},
        {"0000", true, 0x00, true, 0x0000},
    };
    for (const Case& c : cases) {
        uint8_t b = 0x77;
        uint16_t w = 0x7777;
        EXPECT_EQ(gui_debug_parse_hex8(c.text, std::strlen(c.text), &b), c.ok8) << c.text;
        if (c.ok8) {
            EXPECT_EQ(b, c.value8) << c.text;
        }
        EXPECT_EQ(debug_parse_hex16(c.text, std::strlen(c.text), &w), c.ok16) << c.text;
        if (c.ok16) {
            EXPECT_EQ(w, c.value16) << c.text;
        }
    }
}

TEST(DebugRegisterText, BitsAsciiAndSegmentAttributes) {
    char text[40];
    debug_bits_text(0xA5, 1, text);
    EXPECT_STREQ(text, "1010 0101");
    debug_bits_text(0x8000A501, 4, text);
    EXPECT_STREQ(text, "1000 0000 0000 0000 1010 0101 0000 0001");
    EXPECT_EQ(std::strlen(text), 39u);
    char ascii[5];
    debug_register_ascii(0x41420A7E, ascii);
    EXPECT_STREQ(ascii, "AB.~");

    char attributes[16];
    debug_segment_attributes_text(SEGA_PRESENT | SEGA_CODE | SEGA_READABLE | SEGA_BIG | SEGA_GRANULAR | SEGA_ACCESSED,
                                  attributes);
    EXPECT_STREQ(attributes, "P XR- 32 G-A--");
    debug_segment_attributes_text(SEGA_PRESENT | SEGA_WRITABLE | SEGA_EXPAND_DOWN, attributes);
    EXPECT_STREQ(attributes, "P D-W 16 ----E");
}

TEST(DebugRegisterText, AccessByteKeepsBaseLimitSizeAndGranularity) {
    CpuRegisterFile r;
    r.mode = CPU_MODE_PROTECTED;
    CpuSegment& ds = r.seg[SEG_DS];
    ds.selector = 0x10;
    ds.base = 0x12345000;
    ds.limit = 0xFFFFF;
    ds.attributes = SEGA_CODE | SEGA_READABLE | SEGA_GRANULAR;  // a 16-bit granular code segment
    ds.dpl = 3;
    ASSERT_TRUE(debug_apply_segment_byte(r, kDebugRegSegmentAccess + SEG_DS, 0x93));
    EXPECT_EQ(ds.base, 0x12345000u);
    EXPECT_EQ(ds.limit, 0xFFFFFu);
    EXPECT_EQ(ds.selector, 0x10);
    EXPECT_EQ(ds.dpl, 0);
    EXPECT_EQ(debug_segment_access_byte(ds), 0x93);
    char attributes[16];
    debug_segment_attributes_text(ds.attributes, attributes);
    EXPECT_STREQ(attributes, "P DRW 16 G-A--");

    // The DPL bytes change only the DPL; LDTR and TR have their own ids.
    ASSERT_TRUE(debug_apply_segment_byte(r, kDebugRegSegmentDpl + SEG_DS, 0xFE));
    EXPECT_EQ(ds.dpl, 2);
    EXPECT_EQ(debug_segment_access_byte(ds), 0xD3);
    ASSERT_TRUE(debug_apply_segment_byte(r, kDebugRegTrDpl, 1));
    EXPECT_EQ(r.tr.dpl, 1);
    EXPECT_FALSE(debug_apply_segment_byte(r, 1, 0x93));  // EAX is no segment byte

    ASSERT_TRUE(debug_apply_segment_dword(r, kDebugRegSegmentBase + SEG_CS, 0xC0000000));
    EXPECT_EQ(r.seg[SEG_CS].base, 0xC0000000u);
    ASSERT_TRUE(debug_apply_segment_dword(r, kDebugRegSegmentLimit + SEG_GS, 0x1234));
    EXPECT_EQ(r.seg[SEG_GS].limit, 0x1234u);
    EXPECT_FALSE(debug_apply_segment_dword(r, kDebugRegEip, 1));
}

TEST(DebugRegisterText, X87NamesAndRegisters) {
    // TOP = 6: ST0 lives in R6, ST2 wraps round to R0.
    const uint16_t sw = 6 << 11;
    EXPECT_EQ(debug_fpu_physical_register(0, sw), 6);
    EXPECT_EQ(debug_fpu_physical_register(2, sw), 0);
    EXPECT_EQ(debug_fpu_physical_register(7, sw), 5);
    char opcode[8];
    debug_fpu_opcode_text(0x1EE, opcode);  // FLDZ
    EXPECT_STREQ(opcode, "D9 EE");
    debug_fpu_opcode_text(0x7FF, opcode);
    EXPECT_STREQ(opcode, "DF FF");
    EXPECT_STREQ(debug_fpu_tag_name(0), "VALID");
    EXPECT_STREQ(debug_fpu_tag_name(3), "EMPTY");
    struct {
        uint32_t kind;
        bool fitted;
        const char* name;
    } fitted[] = {{kCpu386DX, true, "80387"},
                  {kCpu386SX, false, "NONE"},
                  {kCpu486SX, true, "487SX"},
                  {kCpu486DX2, true, "Integrated"},
                  {kCpuPentium, true, "Integrated"}};
    for (const auto& f : fitted) EXPECT_STREQ(debug_fpu_fitted_name(f.kind, f.fitted), f.name) << f.kind;
}

TEST(DebugRegisterText, EffectivePageFlagsCombineBothLevels) {
    char flags[16];
    struct {
        uint32_t pde, pte;
        const char* text;
    } cases[] = {
        {0x007, 0x067, "P W U A D"},  // both user and writable
        {0x003, 0x007, "P W S - -"},  // a user page under a supervisor directory entry
        {0x005, 0x007, "P R U - -"},  // a writable page under a read-only directory entry
        {0x001, 0x061, "P R S A D"},  // the table entry's own flags stay
    };
    for (const auto& c : cases) {
        debug_page_flags_text(debug_page_effective_flags(c.pde, c.pte), flags);
        EXPECT_STREQ(flags, c.text) << std::hex << c.pde << " " << c.pte;
    }
}

TEST(DebugRegisterText, GateNamesAndSelectorUsers) {
    struct {
        uint8_t gate, type;
        const char* name;
    } gates[] = {{1, 5, "TASK"}, {1, 6, "INT16"}, {1, 7, "TRAP16"}, {1, 14, "INT32"}, {1, 15, "TRAP32"}, {0, 2, "--"}};
    for (const auto& g : gates) {
        DescriptorInfo info;
        info.gate = g.gate;
        info.type = g.type;
        EXPECT_STREQ(debug_gate_name(info), g.name) << int(g.type);
    }
    CpuRegisterFile r;
    r.mode = CPU_MODE_PROTECTED;
    r.seg[SEG_CS].selector = 0x08;
    r.seg[SEG_SS].selector = 0x0B;  // RPL 3 names the same entry
    r.seg[SEG_DS].selector = 0x10;
    r.tr.selector = 0x28;
    r.ldtr.selector = 0x08;
    r.seg[SEG_FS].selector = 0x0F;  // LDT entry 1
    char users[48];
    debug_selector_users(r, kDebugTableGdt, 0x08, users);
    EXPECT_STREQ(users, "CS SS LDTR");
    debug_selector_users(r, kDebugTableGdt, 0x28, users);
    EXPECT_STREQ(users, "TR");
    debug_selector_users(r, kDebugTableLdt, 0x0C, users);  // LDTR and TR hold GDT selectors only
    EXPECT_STREQ(users, "FS");
    debug_selector_users(r, kDebugTableGdt, 0x00, users);  // entry 0 is never marked
    EXPECT_STREQ(users, "");
    r.mode = CPU_MODE_V86;
    debug_selector_users(r, kDebugTableGdt, 0x08, users);
    EXPECT_STREQ(users, "");
}

// A powered machine whose registers and memory the test sets.
class GuiDebugCpu : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_machine_ = config_machine;
        saved_theme_ = config_emulator.Theme;
        ImGui::GetIO().ConfigErrorRecoveryEnableAssert = false;
    }
    void TearDown() override {
        config_debug.Debug = config_debug.Processor = config_debug.ProcessorDetails = config_debug.FPU = false;
        config_debug.DescriptorTables = config_debug.Paging = config_debug.Rewind = config_debug.Program = false;
        config_debug.Profiler = false;
        config_machine = saved_machine_;
        config_emulator.Theme = saved_theme_;
        gui_debug_paging_translate_text[0] = 0;
        gui_debug_paging_selected_pde = -1;
        GuiTest::TearDown();
    }
    void PowerOn(int model, bool fpu = true) {
        config_machine.Model = model;
        config_machine.FPU = fpu;
        config_machine.RAM = 4;
        emu_apply_machine_config();
        ASSERT_TRUE(emu_power_on());
    }
    void PokePhysical(uint32_t at, uint32_t value) {
        MemoryBus* bus = CoreDevices(emu_core).memory;
        BusAccessContext access{};
        for (int i = 0; i < 4; ++i) bus->Write8(at + uint32_t(i), uint8_t(value >> (8 * i)), &access);
    }
    CpuRegisterFile Registers() { return CpuRegisterFile::From(*emu_core->CpuView()); }
    // One GUI frame that draws every processor window, with the System
    // Registers body in its own window as the host opens it.
    void DrawWindows() {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        gui_debug_window_cpu();
        if (ImGui::Begin("System Registers###i386_details")) gui_debug_system_registers_body();
        ImGui::End();
        gui_debug_window_fpu();
        gui_debug_window_descriptor_tables();
        gui_debug_window_paging();
        gui_debug_window_rewind();
        gui_debug_window_program();
        if (ImGui::Begin("Profiler")) gui_debug_window_profiler();
        ImGui::End();
        ImGui::Render();
    }
    ConfigMachine saved_machine_;
    int saved_theme_ = 1;
};

TEST_F(GuiDebugCpu, TranslatorWalksThePageTables) {
    PowerOn(2);
    // With paging off the linear address is the physical one.
    DebugPageWalk walk;
    ASSERT_TRUE(debug_translate_text("C0001234", &walk));
    EXPECT_FALSE(walk.paging);
    EXPECT_TRUE(walk.physical_valid);
    EXPECT_EQ(walk.physical, 0xC0001234u);

    // CR3 at 1000h; directory entry 300h points at the table at 2000h, whose
    // entry 001h maps C0001000h to 101000h.
    PokePhysical(0x1000 + 0x300 * 4, 0x2000 | 0x003);    // supervisor, writable
    PokePhysical(0x2000 + 0x001 * 4, 0x101000 | 0x067);  // user, writable, accessed, dirty
    CpuRegisterFile r = Registers();
    r.cr3 = 0x1000;
    r.cr0 |= CR0_PG | 1;
    r.mode = CPU_MODE_PROTECTED;
    debug_commit_registers(r, false);
    ASSERT_TRUE(Registers().cr0 & CR0_PG);

    ASSERT_TRUE(debug_translate_text("C0001234", &walk));
    EXPECT_TRUE(walk.paging);
    EXPECT_EQ(walk.linear, 0xC0001234u);
    EXPECT_EQ(walk.pde_address, 0x1000u + 0x300 * 4);
    EXPECT_EQ(walk.pte_address, 0x2004u);
    ASSERT_TRUE(walk.physical_valid) << walk.error;
    EXPECT_EQ(walk.physical, 0x00101234u);
    char flags[16];
    debug_page_flags_text(walk.flags, flags);
    EXPECT_STREQ(flags, "P W S A D");  // the supervisor directory entry wins
    EXPECT_NE(walk.region[0], 0);      // main memory has a name

    // An unmapped page is found but has no physical address.
    ASSERT_TRUE(debug_translate_text("C0400000", &walk));
    EXPECT_FALSE(walk.physical_valid);
    EXPECT_NE(walk.error[0], 0);
    // Texts that do not parse translate nothing.
    for (const char* bad : {"XYZ", "", "DS:", "12345:10", "QQ:10"})
        EXPECT_FALSE(debug_translate_text(bad, &walk)) << bad;
    // A segment register's base counts.
    ASSERT_TRUE(debug_translate_text("CS:1234", &walk));
    EXPECT_EQ(walk.linear, Registers().seg[SEG_CS].base + 0x1234);
}

TEST_F(GuiDebugCpu, SettersWriteTheLiveProcessor) {
    PowerOn(2);
    CpuRegisterFile r = Registers();
    const uint32_t base = r.seg[SEG_DS].base, limit = r.seg[SEG_DS].limit;
    gui_debug_set_register8(kDebugRegSegmentAccess + SEG_DS, 0x93, nullptr);
    r = Registers();
    EXPECT_EQ(debug_segment_access_byte(r.seg[SEG_DS]), 0x93);
    EXPECT_EQ(r.seg[SEG_DS].base, base);
    EXPECT_EQ(r.seg[SEG_DS].limit, limit);
    gui_debug_set_register32(kDebugRegSegmentBase + SEG_ES, 0x00020000);
    EXPECT_EQ(Registers().seg[SEG_ES].base, 0x00020000u);
    gui_debug_set_register32(1, 0xCAFEF00D);  // EAX through the register writer
    EXPECT_EQ(Registers().regs[0], 0xCAFEF00Du);
}

// Types into a register field the way a user does: a click on the value,
// the text, then Enter (or Escape).
class GuiDebugEdit : public GuiDebugCpu {
protected:
    // width 8, 16 or 32; the value shown is read from the machine each frame.
    void FieldFrame(int width, uint16_t id, const std::function<uint32_t()>& value) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 30));
        ImGui::Begin("edit test", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        if (width == 8)
            gui_debug_edit_hex8(id, uint8_t(value()), gui_debug_set_register8, nullptr, 0);
        else if (width == 16)
            gui_debug_edit_hex16(id, uint16_t(value()));
        else
            gui_debug_edit_hex32(id, value());
        rect_min_ = ImGui::GetItemRectMin();
        rect_max_ = ImGui::GetItemRectMax();
        ImGui::End();
        ImGui::Render();
    }
    void Type(int width, uint16_t id, const std::function<uint32_t()>& value, const char* text, bool enter = true) {
        FieldFrame(width, id, value);
        ImGuiIO& io = ImGui::GetIO();
        const ImVec2 at((rect_min_.x + rect_max_.x) / 2, (rect_min_.y + rect_max_.y) / 2);
        io.AddMousePosEvent(at.x, at.y);
        FieldFrame(width, id, value);
        io.AddMouseButtonEvent(0, true);
        FieldFrame(width, id, value);
        io.AddMouseButtonEvent(0, false);
        FieldFrame(width, id, value);
        FieldFrame(width, id, value);  // the field takes the focus
        FieldFrame(width, id, value);
        io.AddKeyEvent(ImGuiKey_Backspace, true);  // the whole text is selected
        FieldFrame(width, id, value);
        io.AddKeyEvent(ImGuiKey_Backspace, false);
        io.AddInputCharactersUTF8(text);
        FieldFrame(width, id, value);
        const ImGuiKey key = enter ? ImGuiKey_Enter : ImGuiKey_Escape;
        io.AddKeyEvent(key, true);
        FieldFrame(width, id, value);
        io.AddKeyEvent(key, false);
        FieldFrame(width, id, value);
        FieldFrame(width, id, value);
    }
    ImVec2 rect_min_, rect_max_;
};

TEST_F(GuiDebugEdit, TypedValuesCommitOnlyWhenTheyFit) {
    PowerOn(2);
    auto ds = [] { return uint32_t(CpuRegisterFile::From(*emu_core->CpuView()).seg[SEG_DS].selector); };
    auto eax = [] { return CpuRegisterFile::From(*emu_core->CpuView()).regs[0]; };
    auto ds_dpl = [] { return uint32_t(CpuRegisterFile::From(*emu_core->CpuView()).seg[SEG_DS].dpl); };

    Type(16, kDebugRegEs + SEG_DS, ds, "000ABCD");  // seven characters fill the buffer
    EXPECT_EQ(ds(), 0xABCDu);
    Type(16, kDebugRegEs + SEG_DS, ds, "12345");
    EXPECT_EQ(ds(), 0xABCDu);
    Type(16, kDebugRegEs + SEG_DS, ds, "1111", false);  // Escape drops the edit
    EXPECT_EQ(ds(), 0xABCDu);

    Type(32, 1, eax, "CAFEF00D");
    EXPECT_EQ(eax(), 0xCAFEF00Du);
    Type(32, 1, eax, "");  // an empty field writes nothing
    EXPECT_EQ(eax(), 0xCAFEF00Du);

    Type(8, kDebugRegSegmentDpl + SEG_DS, ds_dpl, "0FF");
    EXPECT_EQ(ds_dpl(), 3u);
    Type(8, kDebugRegSegmentDpl + SEG_DS, ds_dpl, "100");
    EXPECT_EQ(ds_dpl(), 3u);
    Type(8, kDebugRegSegmentDpl + SEG_DS, ds_dpl, "0");
    EXPECT_EQ(ds_dpl(), 0u);

    // In protected mode a selector without a descriptor is refused, and the
    // user is told why.
    CpuRegisterFile r = Registers();
    r.mode = CPU_MODE_PROTECTED;
    r.cr0 |= 1;
    r.gdtr_base = 0x5000;
    r.gdtr_limit = 0x17;
    debug_commit_registers(r, false);
    gui_notifications_clear();
    Type(16, kDebugRegEs + SEG_DS, ds, "1234");
    EXPECT_EQ(ds(), 0xABCDu);
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(0).title, "Selector not loaded");
    EXPECT_STREQ(gui_notification(0).message, "Selector 1234 is not a present code or data descriptor");
}

TEST_F(GuiDebugCpu, RewindTimelineAndSteps) {
    const ConfigRewind saved = config_rewind;
    config_rewind.Enabled = true;
    config_rewind.FramesPerSnapshot = 1;
    config_rewind.Memory = 1024;
    config_debug.Debug = config_debug.Rewind = true;
    PowerOn(2);
    ASSERT_NE(rewind_base, nullptr);
    for (int i = 0; i < 12; ++i) emu_update();
    const int count = int(rewind_module().count);
    ASSERT_GE(count, 8);
    // The right end is the newest snapshot, C of C, no time ago.
    EXPECT_EQ(gui_debug_rewind_timeline_text(0, count),
              "0.0s ago  (snapshot " + std::to_string(count) + " / " + std::to_string(count) + ")");
    DrawWindows();  // running: "Pause to scrub"

    emu_debug_break();
    ASSERT_TRUE(gui_debug_rewind_seek(3));
    EXPECT_EQ(rewind_commit_count, 3);
    // A step older from the held snapshot applies that one snapshot's delta,
    // a step newer the held one's.
    ASSERT_TRUE(gui_debug_rewind_seek(4));
    EXPECT_EQ(rewind_module().seek_applied_bytes, rewind_delta_bytes(3, 4));
    ASSERT_TRUE(gui_debug_rewind_seek(3));
    EXPECT_EQ(rewind_module().seek_applied_bytes, rewind_delta_bytes(3, 4));
    EXPECT_GT(rewind_module().seek_applied_bytes, 0u);
    EXPECT_FALSE(gui_debug_rewind_seek(count));
    EXPECT_FALSE(gui_debug_rewind_seek(-1));
    EXPECT_EQ(rewind_commit_count, 3);
    DrawWindows();  // paused and seekable
    const double age = rewind_snapshot_age(3);
    EXPECT_GT(age, 0.0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.1fs ago  (snapshot %d / %d)", age, count - 3, count);
    EXPECT_EQ(gui_debug_rewind_timeline_text(3, count), expected);
    ASSERT_TRUE(gui_debug_rewind_seek(0));
    EXPECT_EQ(rewind_commit_count, 0);
    config_rewind = saved;
    rewind_reset();
}

// CS:EIP and SS:ESP open in the memory view as addresses through CS and SS,
// a 16-bit stack at SS:SP.
TEST_F(GuiDebugCpu, CodeAndStackLinksOpenSegmentRelativeAddresses) {
    PowerOn(2);
    ASSERT_EQ(debug_write_register(emu_core, kDebugRegEax + 4, 0x12345678u, nullptr), DebugRegisterStatus::kOk);
    config_debug.Debug = config_debug.Processor = config_debug.Memory = true;
    Frame();
    Frame();
    const MemoryView& view = gui_debug_memory_views[gui_debug_memory_current_view];
    const struct {
        const char* link;
        uint8_t segment;
        uint32_t offset;
    } links[] = {
        {"CS:EIP", SEG_CS, emu_core->CpuView()->eip},
        {"SS:ESP", SEG_SS, 0x5678},
    };
    for (const auto& l : links) {
        SCOPED_TRACE(l.link);
        const DrawnText text = FindDrawnText("###i386", l.link);
        ASSERT_TRUE(text.found);
        Click(text.Centre().x, text.Centre().y);
        EXPECT_EQ(view.address.space, MemorySpace::kLogical);
        EXPECT_EQ(view.address.segment, l.segment);
        EXPECT_EQ(view.address.offset, l.offset);
    }
}

// The register table sizes its columns to their cells: a wide value in the
// second column (EBX, EDX, EDI) is drawn whole, not cut at
// the column's edge.
TEST_F(GuiDebugCpu, RegisterColumnsHoldTheirWidestValue) {
    PowerOn(5);
    struct Case {
        const char* name;
        uint16_t id;
    } cases[] = {{"EBX", kDebugRegEax + 3}, {"EDX", kDebugRegEax + 2}, {"EDI", kDebugRegEax + 7}};
    for (const Case& c : cases)
        ASSERT_EQ(debug_write_register(emu_core, c.id, 0x88888888u, nullptr), DebugRegisterStatus::kOk);
    config_debug.Debug = config_debug.Processor = true;
    for (int i = 0; i < 4; ++i) Frame();
    ImGuiWindow* window = Window("###i386");
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DrawnText name = FindDrawnText("###i386", c.name);
        ASSERT_TRUE(name.found);
        bool whole = false;
        for (int n = 0; n < 8 && !whole; ++n) {
            const DrawnText value = FindDrawnText("###i386", "88888888", n);
            whole = value.found && std::fabs(value.Centre().y - name.Centre().y) < name.box.GetHeight() &&
                    value.box.Min.x > name.box.Max.x && value.box.Max.x <= window->InnerClipRect.Max.x;
        }
        EXPECT_TRUE(whole) << "the value beside " << c.name << " is cut";
    }
}

TEST_F(GuiDebugCpu, EveryWindowDrawsInEveryState) {
    config_debug.Debug = config_debug.Processor = config_debug.ProcessorDetails = config_debug.FPU = true;
    config_debug.DescriptorTables = config_debug.Paging = config_debug.Rewind = config_debug.Program = true;
    std::strcpy(gui_debug_paging_translate_text, "CS:0010");
    gui_debug_paging_selected_pde = 0;
    for (int theme : {0, 1}) {
        config_emulator.Theme = theme;
        // No machine at all.
        KorvaneCore* core = emu_core;
        emu_core = nullptr;
        DrawWindows();
        DrawWindows();
        emu_core = core;
        for (int model : {0, 2, 5}) {  // 386SX, 486DX2, Pentium
            SCOPED_TRACE(model);
            PowerOn(model, model != 0);
            emu_power_off();
            DrawWindows();  // off
            ASSERT_TRUE(emu_power_on());
            for (int i = 0; i < 3; ++i) emu_update();
            DrawWindows();  // running
            emu_debug_break();
            DrawWindows();  // stopped
            DrawWindows();
            emu_debug_continue();
        }
    }
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
    EXPECT_NE(Window("Paging"), nullptr);
    EXPECT_NE(Window("Descriptor Tables"), nullptr);
    EXPECT_NE(Window("Rewind"), nullptr);
}

}  // namespace
