/*
 * Checks protected-mode control flow: segment loads, far calls and returns, interrupts,
 * virtual-8086 mode, task switches and I/O permission. ProtRig supplies a flat GDT, a busy current
 * TSS with a ring-0 stack, and a stack pointer of 0x60000. Tests add descriptors, gates, stack
 * frames or TSS images in RAM, call the CPU's transfer routine directly and compare registers and
 * memory afterwards. Many of them also check that a refused transfer leaves the old state in
 * place.
 */
#include <vector>

#include "common/cpu_rig.h"

using namespace cpu_test;

namespace {

constexpr uint32_t kTss1 = 0x20000;
constexpr uint32_t kTss2 = 0x21000;
constexpr uint32_t kTss3 = 0x22000;
// A selector is the descriptor index times 8, so these name entries 5, 6 and 7, the indexes handed
// to Tss32. Tests that need a call gate put it in entry 7 instead of the short TSS.
constexpr uint16_t kTss1Sel = 0x28;
constexpr uint16_t kTss2Sel = 0x30;
constexpr uint16_t kShortTssSel = 0x38;
constexpr uint32_t kRing0Stack = 0x7F000;

// Flat protected mode with a current 32-bit task (TSS1, busy) whose ring-0
// stack is SS 0x10 : kRing0Stack.
struct ProtRig : Rig {
    // The task register is loaded while still at level 0, and only then are the level 3 selectors
    // loaded. The stack pointer is the same at both levels, so tests can lay out frames at
    // 0x60000.
    explicit ProtRig(int level = 0, int family = 4) : Rig(family) {
        Protected(0);
        // The TSS proper ends at 0x67. The bitmap adds 0x2000 / 8 = 0x400 bytes for ports 0 to
        // 0x1FFF and one closing byte, which makes the limit 0x468.
        Tss32(5, kTss1, 0x67 + 0x2000 / 8 + 1, true);
        // Offsets 4 and 8 hold ESP0 and SS0, the stack taken when a gate leads from an outer level
        // to ring 0.
        W32(kTss1 + 4, kRing0Stack);
        W16(kTss1 + 8, 0x10);
        W16(kTss1 + 102, 0x68);  // I/O bitmap right after the TSS
        LoadTr(kTss1Sel);
        if (level == 3) {
            Load(SEG_CS, 0x1B);
            for (int i : {SEG_ES, SEG_SS, SEG_DS, SEG_FS, SEG_GS}) Load(i, 0x23);
            c().UpdateMode();
        }
        c().regs[4] = 0x60000;
    }
    // Masking with 0xFFF8 drops the RPL and table bits, leaving the descriptor's byte offset; the
    // access byte is byte 5 of its eight.
    uint8_t AccessByte(uint16_t selector) const { return R8(kGdt + (selector & 0xFFF8u) + 5); }
};

TEST(CpuProtection, SegmentLoadChecks) {
    struct Case {
        const char* name;
        int level;
        int index;
        uint16_t selector;
        uint8_t access;  // descriptor 9's access byte
        int vector;      // -1: loads
        uint32_t code;
    };
    // Selectors 0x48 and 0x4B both name entry 9, with RPL 0 and 3. The error code drops the RPL,
    // so 0x4B reports 0x48, but keeps the table bit, so 0x4C stays 0x4C. Clearing bit 7 of the
    // access byte makes a descriptor not present, which gives vector 11 for data and 12 for SS.
    // Selectors 0 to 3 are all null, hence 0x0003 loads into DS.
    const Case cases[] = {
        {"null SS", 0, SEG_SS, 0x0000, kData0, 13, 0},
        {"null DS loads", 0, SEG_DS, 0x0003, kData0, -1, 0},
        {"DPL 0 data at CPL 3", 3, SEG_DS, 0x4B, kData0, 13, 0x48},
        {"execute-only code into DS", 0, SEG_DS, 0x48, 0x98, 13, 0x48},
        {"conforming readable code DPL 0 at CPL 3", 3, SEG_DS, 0x4B, 0x9E, -1, 0},
        {"SS with RPL other than CPL", 0, SEG_SS, 0x4B, kData0, 13, 0x48},
        {"not present data", 0, SEG_DS, 0x48, kData0 & 0x7F, 11, 0x48},
        {"not present stack", 0, SEG_SS, 0x48, kData0 & 0x7F, 12, 0x48},
        {"LDT selector without an LDT", 0, SEG_DS, 0x4C, kData0, 13, 0x4C},
        {"CS is not loadable this way", 0, SEG_CS, 0x08, kCode0, 6, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ProtRig rig(tc.level);
        Cpu& c = rig.c();
        rig.Descriptor(9, 0x30000, 0xFFFF, tc.access);
        // Kept to show that a refused load leaves the register's old selector and base in place.
        const CpuSegment before = c.seg[tc.index];
        const bool ok = c.LoadSegmentProtected(tc.index, tc.selector, &rig.ctx);
        if (tc.vector < 0) {
            ASSERT_TRUE(ok);
            EXPECT_EQ(c.seg[tc.index].selector, tc.selector);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(c.pending.vector, tc.vector);
        EXPECT_EQ(c.pending.error_code, tc.code);
        EXPECT_EQ(c.seg[tc.index].selector, before.selector);
        EXPECT_EQ(c.seg[tc.index].base, before.base);
    }
}

TEST(CpuProtection, NullDataSegmentFaultsOnUse) {
    ProtRig rig;
    Cpu& c = rig.c();
    // Loading a null selector succeeds; the fault is put off until DS is used.
    ASSERT_TRUE(c.LoadSegmentProtected(SEG_DS, 3, &rig.ctx));
    uint32_t v;
    EXPECT_FALSE(c.ReadMemory(SEG_DS, 0, 8, &rig.ctx, &v));
    EXPECT_EQ(c.pending.vector, 13);
}

TEST(CpuProtection, GdtLimitCoversTheWholeDescriptor) {
    // Descriptor 1 occupies bytes 8 to 15, so a limit of 0x0E cuts off its last byte and 0x0F is
    // the smallest that works.
    for (uint16_t limit : {0x000E, 0x000F}) {
        ProtRig rig;
        Cpu& c = rig.c();
        c.gdtr_limit = limit;
        const bool ok = c.LoadSegmentProtected(SEG_DS, 0x08 | 0, &rig.ctx);
        // Selector 8 is a readable code segment: loadable into DS at CPL 0.
        EXPECT_EQ(ok, limit == 0x000F) << limit;
        if (!ok) {
            EXPECT_EQ(c.pending.error_code, 0x08u);
        }
    }
}

TEST(CpuProtection, LoadSetsTheAccessedBit) {
    ProtRig rig;
    rig.Descriptor(9, 0x30000, 0xFFFF, kData0);
    ASSERT_TRUE(rig.c().LoadSegmentProtected(SEG_DS, 0x48, &rig.ctx));
    // The bit has to reach the descriptor in the GDT, not just the cached segment.
    EXPECT_EQ(rig.AccessByte(0x48), kData0 | 1);
    EXPECT_EQ(rig.c().seg[SEG_DS].base, 0x30000u);
}

TEST(CpuProtection, CallGateToInnerLevelCopiesParameters) {
    ProtRig rig(3);
    Cpu& c = rig.c();
    // A 32-bit call gate in entry 7, callable from level 3 and with three parameters, which are
    // the doublewords stored on the outer stack below.
    rig.GdtGate(7, 0x08, 0x3000, 0x0C, 3, 3);
    rig.W32(0x60000, 0x11);
    rig.W32(0x60004, 0x22);
    rig.W32(0x60008, 0x33);
    uint64_t cycles = 0;
    // The offset 0 passed here is not used: the gate supplies 0x3000. The return address is
    // 0x5555.
    ASSERT_TRUE(c.FarTransferProtected(0x3B, 0, 32, true, 0x5555, &rig.ctx, &cycles, false));
    EXPECT_EQ(c.cpl, 0);
    EXPECT_EQ(c.seg[SEG_CS].selector, 0x08);
    EXPECT_EQ(c.eip, 0x3000u);
    EXPECT_EQ(c.seg[SEG_SS].selector, 0x10);
    EXPECT_EQ(c.far_transfer_size, 4);
    const uint32_t sp = c.regs[4];
    EXPECT_EQ(sp, kRing0Stack - 7 * 4);
    // From the lowest address up: return EIP, old CS, the three parameters in their original
    // order, old ESP and old SS. That is seven doublewords, 28 bytes below the ring-0 stack top.
    const uint32_t want[7] = {0x5555, 0x1B, 0x11, 0x22, 0x33, 0x60000, 0x23};
    // Only the low half of the SS slot is compared here.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(rig.R32(sp + 4 * uint32_t(i)) & (i == 6 ? 0xFFFF : ~0u), want[i]) << i;
    // The cost is 4 cycles for each of the three parameters plus a fixed 94, so 106.
    EXPECT_EQ(cycles, 4u * 3 + 94);

    // RETF 12 back to CPL 3: the adjust applies to both stacks; DS holding a
    // DPL 0 data segment is cleared, ES holding conforming code stays.
    rig.Descriptor(8, 0, 0xFFFFF, 0x9E);
    rig.Load(SEG_DS, 0x10);
    rig.Load(SEG_ES, 0x40);
    ASSERT_TRUE(c.FarReturnProtected(32, 12, &rig.ctx, &cycles));
    EXPECT_EQ(c.cpl, 3);
    EXPECT_EQ(c.eip, 0x5555u);
    // 0x60000 was saved as the outer ESP, and the adjust of 12 removes the caller's three
    // parameters from it.
    EXPECT_EQ(c.regs[4], 0x6000Cu);
    EXPECT_EQ(c.seg[SEG_SS].selector, 0x23);
    EXPECT_EQ(c.seg[SEG_DS].selector, 0);
    EXPECT_EQ(c.seg[SEG_ES].selector, 0x40);
}

TEST(CpuProtection, FarTransferFaults) {
    struct Case {
        const char* name;
        int level;
        uint16_t selector;
        bool call;
        int vector;
        uint32_t code;
    };
    // In the first case level 3 may use the gate itself, so the error code names the gate's target
    // 0x08 and not the gate's 0x38.
    const Case cases[] = {
        {"JMP through a call gate to inner non-conforming code", 3, 0x3B, false, 13, 0x08},
        {"CALL to a busy TSS", 0, kTss1Sel, true, 10, kTss1Sel},
        {"JMP to a busy TSS", 0, kTss1Sel, false, 13, kTss1Sel},
        {"CALL to a data segment", 0, 0x10, true, 13, 0x10},
        {"null selector", 0, 0x0000, true, 13, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ProtRig rig(tc.level);
        Cpu& c = rig.c();
        rig.GdtGate(7, 0x08, 0x3000, 0x0C, 3, 0);
        // Saved to show that a refused transfer neither pushes anything nor changes CS.
        const uint32_t esp = c.regs[4];
        const uint16_t cs = c.seg[SEG_CS].selector;
        uint64_t cycles = 0;
        EXPECT_FALSE(c.FarTransferProtected(tc.selector, 0x100, 32, tc.call, 0x77, &rig.ctx, &cycles, false));
        EXPECT_EQ(c.pending.vector, tc.vector);
        EXPECT_EQ(c.pending.error_code, tc.code);
        EXPECT_EQ(c.regs[4], esp);
        EXPECT_EQ(c.seg[SEG_CS].selector, cs);
    }
}

TEST(CpuProtection, CallWhosePushesWouldFaultChangesNothing) {
    ProtRig rig;
    Cpu& c = rig.c();
    rig.IdentityPaging();
    c.regs[4] = 0x61002;  // the CS push straddles 0x60FFE-0x61001, half on a missing page
    rig.SetPte(0x60000, 0);
    // This word is on the present page. The CS push would overwrite its low two bytes, so the
    // unchanged fill shows that the pushes are checked before the first store.
    rig.W32(0x61000, 0xFFFFFFFF);
    c.FlushTlb();
    uint64_t cycles = 0;
    EXPECT_FALSE(c.FarTransferProtected(0x08, 0x100, 32, true, 0x77, &rig.ctx, &cycles, false));
    EXPECT_EQ(c.pending.vector, 14);
    EXPECT_EQ(c.regs[4], 0x61002u);
    EXPECT_EQ(rig.R32(0x61000), 0xFFFFFFFFu);
    EXPECT_NE(c.eip, 0x100u);
}

TEST(CpuProtection, SoftwareInterruptRespectsGateDpl) {
    for (bool software : {true, false}) {
        SCOPED_TRACE(software ? "INT 0x21" : "hardware");
        ProtRig rig(3);
        Cpu& c = rig.c();
        // The gate has DPL 0. Software interrupts from level 3 are refused by it, while hardware
        // interrupts do not look at the gate's DPL.
        rig.IdtGate(0x21, 0x08, 0x4000, 0x0E, 0);
        uint64_t cycles = 0;
        const bool ok = c.DeliverInterrupt(0x21, 0x900, &rig.ctx, software, false, 0, 0, !software, &cycles, nullptr);
        if (software) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(c.pending.vector, 13);
            // The code is the vector times 8 with bit 1 marking the IDT: 0x21 * 8 + 2 = 0x10A.
            EXPECT_EQ(c.pending.error_code, 0x10Au);
            EXPECT_EQ(c.cpl, 3);
        } else {
            ASSERT_TRUE(ok);
            EXPECT_EQ(c.cpl, 0);
            EXPECT_EQ(c.eip, 0x4000u);
            // Five doublewords are pushed: EIP, CS, EFLAGS, ESP and SS. There is no error code.
            EXPECT_EQ(c.regs[4], kRing0Stack - 5 * 4);
        }
    }
}

TEST(CpuProtection, VirtualEightySixRoundTrip) {
    ProtRig rig;
    Cpu& c = rig.c();
    rig.IdtGate(13, 0x08, 0x4000, 0x0E, 0);
    // IRET frame into virtual-8086 mode.
    const uint32_t frame[9] = {0x0100, 0x2000, 0x20202, 0xFFF0, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000};
    for (int i = 0; i < 9; ++i) rig.W32(0x60000 + 4 * uint32_t(i), frame[i]);
    uint64_t cycles = 0;
    ASSERT_TRUE(c.InterruptReturnProtected(32, &rig.ctx, &cycles));
    EXPECT_EQ(c.mode, CPU_MODE_V86);
    EXPECT_EQ(c.cpl, 3);
    EXPECT_EQ(c.eip, 0x100u);
    // Virtual-8086 segments work as in real mode: the base is the selector times 16, with a limit
    // of 0xFFFF.
    EXPECT_EQ(c.seg[SEG_CS].base, 0x20000u);
    EXPECT_EQ(c.seg[SEG_GS].base, 0x70000u);
    EXPECT_EQ(c.seg[SEG_DS].limit, 0xFFFFu);
    EXPECT_EQ(c.seg[SEG_DS].dpl, 3);
    EXPECT_EQ(c.regs[4], 0xFFF0u);

    // A #GP in virtual-8086 mode leaves through the ring-0 stack.
    ASSERT_TRUE(c.DeliverInterrupt(13, 0x100, &rig.ctx, false, true, 0, 1, false, &cycles, nullptr));
    EXPECT_EQ(c.mode, CPU_MODE_PROTECTED);
    EXPECT_EQ(c.cpl, 0);
    EXPECT_EQ(c.eflags & (EFLAGS_VM | EFLAGS_IF | EFLAGS_TF | EFLAGS_NT | EFLAGS_RF), 0u);
    const uint32_t sp = c.regs[4];
    EXPECT_EQ(sp, kRing0Stack - 10 * 4);
    // The error code 0 lies lowest, followed by the same nine values as in the IRET frame. EFLAGS
    // is 0x20202 with RF (0x10000) added, giving 0x30202.
    const uint32_t want[10] = {0, 0x100, 0x2000, 0x30202, 0xFFF0, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000};
    // The slots of CS, SS and the four data segments are compared in their low half only.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(rig.R32(sp + 4 * uint32_t(i)) & (i >= 2 && i != 3 && i != 4 ? 0xFFFF : ~0u), want[i]) << i;
    // The data segments held real-mode style values, which are no valid selectors in protected
    // mode, so they are nulled once saved.
    for (int i : {SEG_ES, SEG_DS, SEG_FS, SEG_GS}) EXPECT_EQ(c.seg[i].selector, 0) << i;

    // IRET from the handler (error code popped) goes back to virtual-8086 mode.
    c.regs[4] += 4;
    ASSERT_TRUE(c.InterruptReturnProtected(32, &rig.ctx, &cycles));
    EXPECT_EQ(c.mode, CPU_MODE_V86);
    EXPECT_EQ(c.seg[SEG_DS].selector, 0x5000);
    EXPECT_EQ(c.eip, 0x100u);
}

// Through a 32-bit gate every slot of the frame is a doubleword: the error
// code and the selectors (CS, SS and the virtual-8086 data segments) are
// zero-extended, as the 386 and 486 write them; stale stack bytes must not
// show in the upper halves. A 16-bit gate writes word slots.
TEST(CpuProtection, InterruptFrameSlotsAreWholeDoublewords) {
    constexpr uint32_t kFill = 0xAAAAAAAAu;
    for (int family : {3, 4}) {
        // #PF with error code 2 through a gate at the same level.
        for (uint8_t gate : {uint8_t(0x0E), uint8_t(0x06)}) {
            SCOPED_TRACE(testing::Message() << "family " << family << " #PF, gate type " << int(gate));
            ProtRig rig(0, family);
            Cpu& c = rig.c();
            rig.IdtGate(14, 0x08, 0x4000, gate, 0);
            // Fills the 0x40 bytes below the stack top with a pattern, so any byte a push leaves
            // unwritten can be seen.
            for (uint32_t a = 0x60000 - 0x40; a < 0x60000; a += 4) rig.W32(a, kFill);
            c.eflags = 0x0202;
            uint64_t cycles = 0;
            ASSERT_TRUE(c.DeliverInterrupt(14, 0x1234, &rig.ctx, false, true, 2, 0, false, &cycles, nullptr));
            const uint32_t sp = c.regs[4];
            // The level does not change, so SS and ESP are not pushed. Error code, EIP, CS and
            // EFLAGS take 16 bytes through the 32-bit gate 0x0E and 8 through the 16-bit gate
            // 0x06.
            if (gate == 0x0E) {
                ASSERT_EQ(sp, 0x60000u - 16);
                const uint32_t want[4] = {0x00000002, 0x1234, 0x00000008, 0x0202};
                for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.R32(sp + 4 * i), want[i]) << "slot " << i;
            } else {
                ASSERT_EQ(sp, 0x60000u - 8);
                const uint16_t want[4] = {0x0002, 0x1234, 0x0008, 0x0202};
                for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.R16(sp + 2 * i), want[i]) << "slot " << i;
            }
            EXPECT_EQ(rig.R32(sp - 4), kFill) << "nothing written below the frame";
        }

        // INT 22h in virtual-8086 mode at IOPL 0 raises #GP(0), delivered
        // through the ring-0 stack with the whole virtual-8086 frame.
        SCOPED_TRACE(testing::Message() << "family " << family << " INT 22h from virtual-8086 mode");
        ProtRig rig(0, family);
        Cpu& c = rig.c();
        rig.IdtGate(13, 0x08, 0x4000, 0x0E, 0);
        rig.W8(0x4000, 0xF4);  // the handler halts
        const uint32_t frame[9] = {0x0100, 0xF000, 0x20002, 0xFFF0, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000};
        for (int i = 0; i < 9; ++i) rig.W32(0x60000 + 4 * uint32_t(i), frame[i]);
        uint64_t cycles = 0;
        ASSERT_TRUE(c.InterruptReturnProtected(32, &rig.ctx, &cycles));
        ASSERT_EQ(c.mode, CPU_MODE_V86);
        // CS 0xF000 and EIP 0x0100 give linear address 0xF0100; CD 22 encodes INT 22h.
        rig.Bytes(0xF0100, {0xCD, 0x22});
        for (uint32_t a = kRing0Stack - 0x40; a < kRing0Stack; a += 4) rig.W32(a, kFill);
        StepResult r;
        c.Run(r, 400, &rig.ctx, false);
        ASSERT_EQ(c.mode, CPU_MODE_PROTECTED);
        // Accepts 0x4000 and 0x4001, since EIP may stand on the one-byte HLT or just behind it.
        EXPECT_EQ(c.eip & ~1u, 0x4000u);
        const uint32_t sp = c.regs[4];
        ASSERT_EQ(sp, kRing0Stack - 10 * 4);
        // The fault pushes EFLAGS with RF set.
        const uint32_t want[10] = {0, 0x0100, 0xF000, 0x30002, 0xFFF0, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000};
        // Compares all 32 bits of each slot, so leftover 0xAAAA in the upper half of a selector
        // slot would fail.
        for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(rig.R32(sp + 4 * i), want[i]) << "slot " << i;
    }
}

TEST(CpuProtection, IretAtUserLevelCannotChangeIfOrIopl) {
    ProtRig rig(3);
    Cpu& c = rig.c();
    c.eflags = 0x0002;
    rig.W32(0x60000, 0x200);
    rig.W32(0x60004, 0x1B);
    // The image asks for IOPL 3, IF and CF. At CPL 3 with IOPL 0 only CF is taken, so 0x0002
    // becomes 0x0003.
    rig.W32(0x60008, 0x3202 | EFLAGS_CF);
    uint64_t cycles = 0;
    ASSERT_TRUE(c.InterruptReturnProtected(32, &rig.ctx, &cycles));
    EXPECT_EQ(c.eflags, 0x0003u);
    EXPECT_EQ(c.eip, 0x200u);
    // The same VM image at CPL 3 does not enter virtual-8086 mode.
    rig.W32(0x6000C, 0x200);
    rig.W32(0x60010, 0x1B);
    rig.W32(0x60014, 0x20202);
    ASSERT_TRUE(c.InterruptReturnProtected(32, &rig.ctx, &cycles));
    EXPECT_EQ(c.mode, CPU_MODE_PROTECTED);
}

// A 32-bit TSS image that runs flat CPL 0 code at `eip`.
void WriteTssImage(Rig& rig, uint32_t base, uint32_t eip, uint32_t esp) {
    // Fields not set below stay zero, among them the back link and the LDT selector at offset 96,
    // which is then null.
    for (uint32_t i = 0; i < 0x68; i += 4) rig.W32(base + i, 0);
    rig.W32(base + 32, eip);
    rig.W32(base + 36, 2);
    rig.W32(base + 56, esp);
    // Selectors start at offset 72, four bytes apart. The loop relies on the SEG_ indexes having
    // the same order as the TSS fields.
    for (int i = 0; i < 6; ++i) rig.W16(base + 72 + 4 * uint32_t(i), i == SEG_CS ? 0x08 : 0x10);
}

TEST(CpuTaskSwitch, CallThenIretThroughTheBackLink) {
    ProtRig rig;
    Cpu& c = rig.c();
    rig.Tss32(6, kTss2, 0x67);
    WriteTssImage(rig, kTss2, 0x4000, 0x70000);
    // A marker for EAX, to be found in the old TSS after the switch and back in the register after
    // the return.
    c.regs[0] = 0xAAAA;
    uint64_t cycles = 0;
    ASSERT_TRUE(c.FarTransferProtected(kTss2Sel, 0, 32, true, 0x1234, &rig.ctx, &cycles, false));
    EXPECT_EQ(c.tr.selector, kTss2Sel);
    EXPECT_EQ(c.eip, 0x4000u);
    EXPECT_EQ(c.regs[4], 0x70000u);
    EXPECT_TRUE(c.eflags & EFLAGS_NT);
    EXPECT_TRUE(c.cr0 & CR0_TS);
    EXPECT_EQ(c.task_switch_by_call, 1);
    EXPECT_EQ(c.far_transfer_size, 4);
    EXPECT_EQ(rig.R16(kTss2), kTss1Sel) << "back link";
    // Type 0x0B is a busy 32-bit TSS, 0x09 an available one. A nested call leaves both tasks busy.
    EXPECT_EQ(rig.AccessByte(kTss1Sel) & 0x0F, 0x0B) << "the caller stays busy";
    EXPECT_EQ(rig.AccessByte(kTss2Sel) & 0x0F, 0x0B);
    EXPECT_EQ(rig.R32(kTss1 + 32), 0x1234u);
    EXPECT_EQ(rig.R32(kTss1 + 40), 0xAAAAu);

    // This address is saved as the EIP of the task that executes IRET, as checked in its TSS at
    // the end.
    c.instr.next_address = 0x4001;
    // With NT set, IRET does not pop a frame but switches to the task named by the back link. NT
    // must be clear in the image it saves for the task it leaves.
    ASSERT_TRUE(c.InterruptReturnProtected(32, &rig.ctx, &cycles));
    EXPECT_EQ(c.tr.selector, kTss1Sel);
    EXPECT_EQ(c.eip, 0x1234u);
    EXPECT_EQ(c.regs[0], 0xAAAAu);
    EXPECT_EQ(rig.AccessByte(kTss2Sel) & 0x0F, 0x09) << "the returning task is free again";
    EXPECT_EQ(rig.R32(kTss2 + 36) & EFLAGS_NT, 0u);
    EXPECT_EQ(rig.R32(kTss2 + 32), 0x4001u);
}

TEST(CpuTaskSwitch, TooShortTssFaultsBeforeWritingAnything) {
    ProtRig rig;
    Cpu& c = rig.c();
    // The limit is one below the required 0x67. The image itself is complete, so nothing but the
    // limit can cause the fault.
    rig.Tss32(7, kTss3, 0x66);
    WriteTssImage(rig, kTss3, 0x4000, 0x70000);
    // The outgoing TSS must stay byte for byte the same, which means the limit check has to
    // precede saving the old registers.
    const std::vector<uint8_t> before(rig.ram.begin() + kTss1, rig.ram.begin() + kTss1 + 0x68);
    const uint8_t gdt_before = rig.AccessByte(kShortTssSel);
    uint64_t cycles = 0;
    EXPECT_FALSE(c.FarTransferProtected(kShortTssSel, 0, 32, false, 0x1234, &rig.ctx, &cycles, false));
    EXPECT_EQ(c.pending.vector, 10);
    EXPECT_EQ(c.pending.error_code, kShortTssSel);
    EXPECT_EQ(c.tr.selector, kTss1Sel);
    EXPECT_EQ(std::vector<uint8_t>(rig.ram.begin() + kTss1, rig.ram.begin() + kTss1 + 0x68), before);
    EXPECT_EQ(rig.AccessByte(kShortTssSel), gdt_before);
    EXPECT_EQ(rig.AccessByte(kTss1Sel) & 0x0F, 0x0B);
}

TEST(CpuTaskSwitch, BadLdtFaultsInTheNewTask) {
    ProtRig rig;
    Cpu& c = rig.c();
    rig.Tss32(6, kTss2, 0x67);
    WriteTssImage(rig, kTss2, 0x4000, 0x70000);
    rig.W16(kTss2 + 96, 0x10);  // names a data segment
    c.dr[7] = 0x403;            // L0 and G0
    uint64_t cycles = 0;
    // The LDT is checked after the switch has taken effect. TR already names the new task, the old
    // EIP is saved in TSS1, and the fault's return address is the new task's first instruction,
    // 0x4000.
    EXPECT_FALSE(c.FarTransferProtected(kTss2Sel, 0, 32, false, 0x1234, &rig.ctx, &cycles, false));
    EXPECT_EQ(c.pending.vector, 10);
    EXPECT_EQ(c.pending.error_code, 0x10u);
    EXPECT_TRUE(c.pending.return_address_given);
    EXPECT_EQ(c.pending.address, 0x4000u);
    EXPECT_EQ(c.tr.selector, kTss2Sel);
    EXPECT_EQ(c.dr[7], 0x402u) << "local enables cleared, global kept";
    EXPECT_EQ(rig.R32(kTss1 + 32), 0x1234u);
}

TEST(CpuTaskSwitch, IoPermission) {
    struct Case {
        const char* name;
        bool v86;
        uint32_t iopl;
        uint16_t port;
        int bits;
        bool allowed;
    };
    // The bitmap denies port 0x3F8 only. A word access at 0x3F7 also covers 0x3F8 and is refused.
    // Port 0xFFF0 would need bitmap byte 0x1FFE, far beyond the TSS limit 0x468, and counts as
    // denied. In V86 mode IOPL 3 does not bypass the bitmap.
    const Case cases[] = {
        {"protected CPL 0, IOPL 0: no bitmap needed", false, 0, 0x3F8, 8, true},
        {"V86 with IOPL 3, bit set", true, 3, 0x3F8, 8, false},
        {"V86, bit clear", true, 3, 0x3F0, 8, true},
        {"V86, word access touching a set bit", true, 3, 0x3F7, 16, false},
        {"V86, port beyond the TSS limit", true, 0, 0xFFF0, 8, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ProtRig rig;
        Cpu& c = rig.c();
        rig.W8(kTss1 + 0x68 + 0x3F8 / 8, 0x01);  // port 0x3F8 denied
        c.eflags = (tc.iopl << 12) | 2 | (tc.v86 ? EFLAGS_VM : 0);
        // EFLAGS was written directly, so the mode has to be derived again before the VM bit
        // counts.
        c.UpdateMode();
        bool allowed = false;
        // The return value says that the check ran without a fault; the permission itself comes
        // back in `allowed`.
        ASSERT_TRUE(c.CheckIoPermission(tc.port, tc.bits, &rig.ctx, &allowed));
        EXPECT_EQ(allowed, tc.allowed);
    }
}

}  // namespace
