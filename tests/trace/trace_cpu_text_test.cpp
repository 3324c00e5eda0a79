// Lines of the processor's interrupt and event records: hand-made records
// against their exact text, and the processor's own records of a real-mode
// INT 21h, an IRQ and an exception.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cpu_rig.h"
#include "debug/debug_cpu.h"
#include "trace/trace_format.h"
#include "trace_text.h"

namespace {

// Input for one delivery record. The tests fill it by position, so reordering fields changes their
// meaning without a compile error as long as the types convert. An irq of 0xFF means no line
// number; from and to are offsets within their segments, not linear addresses.
struct Delivery {
    uint8_t kind;
    uint8_t vector;
    uint8_t irq = 0xFF;
    uint16_t from_cs = 0, to_cs = 0;
    uint32_t from = 0, to = 0;
    uint8_t modes = 0, privilege = 0;
    bool has_error = false;
    uint32_t error = 0;
    std::vector<uint16_t> words = {};  // AX BX CX DX SI DI DS ES
    const char* text = "";
};

// Writes the payload layout the formatter reads, so these offsets must change together with it.
// The record starts zeroed, so registers that words leaves out print as 0000.
TraceRecord Interrupt(const Delivery& d) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::CpuInterrupt);
    r.kind = d.kind;
    Put32(r.payload + 8, d.error);
    Put32(r.payload + 16, d.from);
    Put32(r.payload + 20, d.to);
    // Eight words fill bytes 24 to 39. A ninth would land on from_cs at byte 40.
    for (size_t i = 0; i < d.words.size(); ++i) Put16(r.payload + 24 + 2 * i, d.words[i]);
    Put16(r.payload + 40, d.from_cs);
    Put16(r.payload + 42, d.to_cs);
    r.payload[44] = d.vector;
    r.payload[45] = d.irq;
    r.payload[46] = d.has_error;
    r.payload[47] = d.modes;
    r.payload[48] = d.privilege;
    // Copies at most 27 bytes and pads with zeros. The 26-letter text below still gets its
    // terminator; one of 27 characters or more would not.
    std::strncpy(reinterpret_cast<char*>(r.payload + 49), d.text, 27);
    return r;
}

class TraceCpuText : public ::testing::Test {
protected:
    // The formatter gets vector and service names through these two callbacks. They are global to
    // the logger, so TearDown takes them out again for whatever runs next.
    void SetUp() override { gui_debug_trace_logger_set_namers(debug_vector_name, debug_service_name); }
    void TearDown() override { gui_debug_trace_logger_set_namers(nullptr, nullptr); }
};

TEST_F(TraceCpuText, DeliveredInterruptLines) {
    // Real-mode addresses show the low 16 bits of the offset: 0x12345 under selector 1000 prints
    // as 1000:2345.
    Delivery irq{0, 0x09, 1, 0x1000, 0xF000, 0x12345, 0xE987};
    Delivery unrouted{0, 0x50, 0xFF, 0x0008, 0x0008, 0x100, 0x200, 0x11, 0};
    // The low half of modes and privilege is the source and the high half the target. Modes 0x12
    // with privilege 0x03 reads V86 at level 3 to protected mode at level 0. Each side also picks
    // its own offset width, four digits for V86 and eight for protected mode.
    Delivery v86{0, 0x08, 0, 0x1000, 0x0008, 0x20, 0x00401000, 0x12, 0x03};
    Delivery page_fault{1, 0x0E, 0xFF, 0x0008, 0x0008, 0x401000, 0x500, 0x11, 0, true, 6};
    Delivery bound{1, 0x05, 0xFF, 0x2000, 0xF000, 0x10, 0x20};
    Delivery write{2, 0x21, 0xFF, 0x1000, 0x0070, 0x105, 0x100};
    write.words = {0x0900, 0, 0, 0x0010, 0, 0, 0x2000, 0};
    write.text = "Hello, world";
    // Same registers as the record above but with no text set, so the line goes straight from ES
    // to From without a quoted part.
    Delivery dollar{2, 0x21, 0xFF, 0x1000, 0x0070, 0x105, 0x100};
    dollar.words = {0x0900, 0, 0, 0x0010, 0, 0, 0x2000, 0};
    Delivery open{2, 0x21, 0xFF, 0x1000, 0x0070, 0x105, 0x100};
    open.words = {0x3D00, 0, 0, 0x0010};
    open.text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    Delivery video{2, 0x10, 0xFF, 0x1000, 0xC000, 0x105, 0x100};
    video.words = {0x0013};
    Delivery breakpoint{2, 0x03, 0xFF, 0x1000, 0x0070, 0x105, 0x100};
    const Case cases[] = {
        {Interrupt(irq), "  [INT]    IRQ        IRQ1 KEYBOARD  Vector:$09  From:1000:2345  To:F000:E987"},
        {Interrupt(unrouted),
         "  [INT]    IRQ        Software interrupt  Vector:$50  From:0008:00000100  To:0008:00000200"},
        {Interrupt(v86), "  [INT]    IRQ        IRQ0 TIMER  Vector:$08  From:1000:0020  To:0008:00401000  V86:3->PM:0"},
        {Interrupt(page_fault),
         "  [INT]    EXCEPTION  #PF Page fault  Vector:$0E  Error:$0006  At:0008:00401000  To:0008:00000500"},
        {Interrupt(bound), "  [INT]    EXCEPTION  #BR Bound range exceeded  Vector:$05  At:2000:0010  To:F000:0020"},
        {Interrupt(write),
         "  [INT]    SOFTWARE   INT $21 DOS function call: Write string  AX:0900 BX:0000 CX:0000 DX:0010 SI:0000 "
         "DI:0000 DS:2000 ES:0000  \"Hello, world\"  From:1000:0105  To:0070:0100"},
        {Interrupt(dollar),
         "  [INT]    SOFTWARE   INT $21 DOS function call: Write string  AX:0900 BX:0000 CX:0000 DX:0010 SI:0000 "
         "DI:0000 DS:2000 ES:0000  From:1000:0105  To:0070:0100"},
        {Interrupt(open),
         "  [INT]    SOFTWARE   INT $21 DOS function call: Open file  AX:3D00 BX:0000 CX:0000 DX:0010 SI:0000 "
         "DI:0000 DS:0000 ES:0000  \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"  From:1000:0105  To:0070:0100"},
        {Interrupt(video),
         "  [INT]    SOFTWARE   INT $10 BIOS video  AX:0013 BX:0000 CX:0000 DX:0000 SI:0000 DI:0000 DS:0000 "
         "ES:0000  From:1000:0105  To:C000:0100"},
        {Interrupt(breakpoint),
         "  [INT]    SOFTWARE   INT $03 Breakpoint  AX:0000 BX:0000 CX:0000 DX:0000 SI:0000 DI:0000 DS:0000 "
         "ES:0000  From:1000:0105  To:0070:0100"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

// Input for one processor event. What a to d hold depends on kind, and so do nested and flags: for
// an exception nested is a second vector, but for IRET and TASK it is the target's state. State
// packs the mode in its low half and the privilege level in its high half, so 0x32 is V86 at level
// 3.
struct Event {
    uint8_t kind;
    uint8_t op;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    uint16_t selector = 0x0008;
    uint32_t offset = 0x1000;
    uint8_t state = 0x01;
    uint8_t vector = 0xFF, nested = 0xFF;
    bool has_error = false;
    uint16_t flags = 0;
    uint16_t target_selector = 0;
    uint32_t target = 0;
    uint16_t gate = 0;
};

// Here the record's own flags are set as well as the payload, and the layout differs from that of
// Interrupt although the category is the same; kind tells the formatter which one applies.
TraceRecord CpuEvent(const Event& e) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::CpuInterrupt);
    r.kind = e.kind;
    r.flags = e.flags;
    Put32(r.payload, e.a);
    Put32(r.payload + 4, e.b);
    Put32(r.payload + 8, e.c);
    Put32(r.payload + 12, e.d);
    Put32(r.payload + 16, e.offset);
    Put32(r.payload + 20, e.target);
    Put16(r.payload + 24, e.selector);
    Put16(r.payload + 26, e.target_selector);
    Put16(r.payload + 28, e.gate);
    r.payload[30] = e.op;
    r.payload[31] = e.vector;
    r.payload[32] = e.nested;
    r.payload[33] = e.state;
    r.payload[34] = e.has_error;
    return r;
}

TEST_F(TraceCpuText, ProcessorEventLines) {
    Event gp{3, 0, 0x18, 0x1234, 0, 0};
    gp.vector = 0x0D;
    gp.has_error = true;
    // For an exception this flag prints NOT DELIVERED. The WRMSR record further down carries the
    // same flag, and there it prints #GP.
    gp.flags = 0x100;
    gp.nested = 0x0E;
    Event pf{3, 0, 2, 0xC0001000};
    pf.vector = 0x0E;
    pf.has_error = true;
    // Has the same b as the page fault, yet its line shows no CR2: that value is printed for
    // vector 0x0E. State 0 is real mode, so the offset 0x1FFF0 is cut to FFF0.
    Event ud{3, 0, 0, 0xC0001000};
    ud.vector = 0x06;
    ud.selector = 0xF000;
    ud.offset = 0x1FFF0;
    ud.state = 0x00;
    // The vector stays 0xFF, which prints as No vector; c is the stack pointer.
    Event triple{4, 2, 0, 0, 0x7FF0};
    Event triple_df{4, 2, 0, 0, 0x7FF0};
    triple_df.vector = 0x08;
    triple_df.has_error = true;
    triple_df.nested = 0x0D;
    Event iret{5, 13, 0x202, 0x20202, 4};
    iret.target_selector = 0x1234;
    iret.target = 0x5678;
    iret.nested = 0x32;
    // CR0 goes from 0x10 to 0x11, so only bit 0 changes and the line reads PE:0->1 with PG
    // unchanged. The closing word comes from state, not from CR0, hence REAL.
    Event lmsw{6, 1, 0x10, 0x11};
    lmsw.state = 0x00;
    lmsw.selector = 0x1000;
    lmsw.offset = 0x12345;
    Event paging_on{7, 0, 0, 0x80000011, 0x9000};
    Event invlpg{7, 4, 0, 0x401000, 0x9000};
    // For a CR3 load a and b are the old and new values; the two paging records above keep the
    // current CR3 in c instead.
    Event cr3{7, 2, 0x9000, 0xA000};
    Event task{8, 12, 0x28, 0x30, 0x9000};
    task.target_selector = 0x0010;
    task.target = 0x00401000;
    task.nested = 0x01;
    task.gate = 1;
    task.state = 0x32;
    task.selector = 0x2000;
    task.offset = 0x123;
    // The base is given as old then new, the limit as new then old: c is 0x3FF and d is 0xFFFF,
    // printed as $FFFF -> $03FF.
    Event lgdt{9, 5, 0, 0x12000, 0x3FF, 0xFFFF};
    Event cpuid{10, 7, 1, 0x433, 0, 0x3};
    // 64-bit values are split with the low half in b and the high half in c, so 0x89ABCDEF and
    // 0x01234567 print as $0123456789ABCDEF. The MSR records below use the same split.
    Event rdtsc{10, 8, 0x10, 0x89ABCDEF, 0x01234567};
    Event wrmsr{10, 10, 0x10, 0x1, 0x2};
    wrmsr.flags = 0x100;
    Event rdmsr{10, 9, 0x1B, 0xFEE00900, 0};
    Event call{11, 12, 0x1B};
    const Case cases[] = {
        {CpuEvent(gp),
         "  [CPU]    EXCEPTION  #GP General protection FAULT  Error:$0018  At:0008:00001000  NOT DELIVERED  Then #0E "
         "while delivering"},
        {CpuEvent(pf), "  [CPU]    EXCEPTION  #PF Page fault FAULT  Error:$0002  CR2:$C0001000  At:0008:00001000"},
        {CpuEvent(ud), "  [CPU]    EXCEPTION  #UD Invalid opcode FAULT  At:F000:FFF0"},
        {CpuEvent(triple), "  [CPU]    SHUTDOWN   Triple fault  No vector  At:0008:00001000  ESP:$00007FF0"},
        {CpuEvent(triple_df),
         "  [CPU]    SHUTDOWN   Triple fault  #DF  Error:$0000  Then #0D while delivering  At:0008:00001000  "
         "ESP:$00007FF0"},
        {CpuEvent(iret),
         "  [CPU]    IRET       From:0008:00001000  To:1234:5678  PM:0->V86:3  EFLAGS:$00020202  Calls:4"},
        {CpuEvent(lmsw),
         "  [CPU]    MODE       LMSW  CR0:$00000010->$00000011  PE:0->1 PG:0->0  Now REAL  At:1000:2345"},
        {CpuEvent(paging_on), "  [CPU]    PAGING     Paging ON  CR0:$80000011  CR3:$00009000  At:0008:00001000"},
        {CpuEvent(invlpg), "  [CPU]    PAGING     INVLPG $00401000  CR3:$00009000  At:0008:00001000"},
        {CpuEvent(cr3), "  [CPU]    PAGING     MOV CR3 $00009000 -> $0000A000  At:0008:00001000"},
        {CpuEvent(task),
         "  [CPU]    TASK       CALL  TR:$0028 -> $0030 via gate  From:2000:0123  To:0010:00401000  CR3:$00009000"},
        {CpuEvent(lgdt),
         "  [CPU]    TABLES     LGDT  Base:$00000000 -> $00012000  Limit:$FFFF -> $03FF  At:0008:00001000"},
        {CpuEvent(cpuid),
         "  [CPU]    CPUID      EAX:$00000001 -> EAX:$00000433 EBX:$00000000 EDX:$00000003  At:0008:00001000"},
        {CpuEvent(rdtsc), "  [CPU]    RDTSC      $0123456789ABCDEF  At:0008:00001000"},
        {CpuEvent(wrmsr), "  [CPU]    WRMSR      MSR $00000010 <- $0000000200000001  #GP  At:0008:00001000"},
        {CpuEvent(rdmsr), "  [CPU]    RDMSR      MSR $0000001B -> $00000000FEE00900  At:0008:00001000"},
        {CpuEvent(call), "  [CPU]    CALL       MSR $0000001B -> $0000000000000000  At:0008:00001000"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

TEST_F(TraceCpuText, ProcessorRecordsItsDeliveries) {
    cpu_test::Rig rig(4);
    Cpu& c = rig.c();
    // A real-mode vector takes four bytes, offset first and segment after it: vector 0x21 has its
    // offset at 0x84 and its segment at 0x86.
    rig.W16(0x21 * 4, 0x0100);  // INT 21h at 0070:0100
    rig.W16(0x21 * 4 + 2, 0x0070);
    rig.W16(0x09 * 4, 0xE987);  // IRQ 1 at F000:E987
    rig.W16(0x09 * 4 + 2, 0xF000);
    rig.W16(0x00 * 4, 0x0200);
    rig.W16(0x00 * 4 + 2, 0x0070);
    const char* text = "Hi\tthere$ignored";
    // DS 2000 times 16 plus DX 0010 gives 0x20010. The tab comes out as a dot and the text ends at
    // the dollar sign, so the record holds "Hi.there".
    std::memcpy(&rig.ram[0x20010], text, std::strlen(text));
    c.seg[SEG_CS].selector = 0x1000;
    // Setting a selector directly loads no base, so each base is filled in by hand as the selector
    // times 16.
    c.seg[SEG_CS].base = 0x10000;
    c.seg[SEG_DS].selector = 0x2000;
    c.seg[SEG_DS].base = 0x20000;
    c.seg[SEG_ES].selector = 0x3000;
    c.seg[SEG_ES].base = 0x30000;
    c.seg[SEG_SS].selector = 0;
    c.seg[SEG_SS].base = 0;
    for (uint32_t& r : c.regs) r = 0;
    c.regs[0] = 0x0900;
    c.regs[2] = 0x0010;
    // Each real-mode delivery pushes flags, CS and IP, 6 bytes. Three of them reach down to
    // 0x7FEE, well clear of the vector table at the bottom of memory.
    c.regs[4] = 0x8000;
    c.eip = 0x0105;

    TraceLogger logger;
    std::vector<TraceRecord> ring(16);
    // The logger only points at the vector's storage, so ring has to keep its size and stay alive
    // while capture is on.
    logger.ring = ring.data();
    logger.capacity = 16;
    logger.requested_categories = 1u << int(TraceCategory::CpuInterrupt);
    logger.SetCapture(true);
    c.debug_state.trace_logger = &logger;
    c.debug_state.cpu_event_trace = 1;
    c.UpdateDebugChecks(true);

    uint64_t cycles = 0;
    // 0x0107 is the return address, two bytes past the INT at 0x0105. The record must show the
    // instruction itself, so its line reads From:1000:0105.
    ASSERT_TRUE(c.DeliverInterrupt(0x21, 0x0107, &rig.ctx, true, false, 0, 0, false, &cycles, nullptr));
    // Each delivery leaves the processor at the handler, so the next record starts where the last
    // one went: 0070:0100 here, then F000:E987 for the divide error.
    c.RaiseInterrupt(0x09, &rig.ctx, 1);
    ASSERT_TRUE(c.DeliverInterrupt(0x00, c.eip, &rig.ctx, false, false, 0, 0, false, &cycles, nullptr));
    // The logger is destroyed before the rig, being declared later, so the processor must let go
    // of it first.
    c.debug_state.trace_logger = nullptr;

    ASSERT_EQ(logger.count, 3u);
    EXPECT_EQ(Line(logger.GetEntry(0)),
              "  [INT]    SOFTWARE   INT $21 DOS function call: Write string  AX:0900 BX:0000 CX:0000 DX:0010 "
              "SI:0000 DI:0000 DS:2000 ES:3000  \"Hi.there\"  From:1000:0105  To:0070:0100");
    // The pc is linear, CS base 0x10000 plus 0x105, whereas the text shows segment and offset.
    EXPECT_EQ(logger.GetEntry(0).pc, 0x10105u);
    EXPECT_EQ(Line(logger.GetEntry(1)),
              "  [INT]    IRQ        IRQ1 KEYBOARD  Vector:$09  From:0070:0100  To:F000:E987");
    EXPECT_EQ(Line(logger.GetEntry(2)),
              "  [INT]    EXCEPTION  #DE Divide error  Vector:$00  At:F000:E987  To:0070:0200");
}

}  // namespace
