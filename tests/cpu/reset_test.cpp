/*
 * Checks the registers a CPU model holds after Reset, real-mode loads of segment registers and
 * CS:EIP, and the saved-state block. The tests build a Rig, take its Cpu and set fields directly.
 * ConfigureModel has to come before Reset, which turns the model's settings into register values.
 * The save test writes one CPU to a byte string, damages chosen bytes and loads them into a second
 * CPU.
 */
#include <sstream>

#include "cpu/x87/fpu.h"
#include "base/state_stream.h"
#include "common/cpu_rig.h"

using namespace cpu_test;

namespace {

// cr0_fixed goes into ConfigureModel, while want_cr0 is the whole register after reset. A type 0
// coprocessor turns 0x7FFFFFE0 into 0x7FFFFFF0 by setting bit 4 (ET), and the 486 and Pentium rows
// gain 0x60000000 (CD and NW).
struct ResetCase {
    const char* name;
    int family;
    uint32_t signature;
    uint32_t cr0_fixed;
    bool cpuid;
    bool with_fpu;
    uint32_t fpu_type;
    uint32_t want_cr0;
};

TEST(CpuReset, RegistersPerModel) {
    const ResetCase cases[] = {
        {"386DX", 3, 0x0308, 0x7FFFFFE0, false, false, 0, 0x7FFFFFE0},
        {"386DX with 387", 3, 0x0308, 0x7FFFFFE0, false, true, 0, 0x7FFFFFF0},
        {"386SX", 3, 0x2308, 0x7FFFFFF0, false, false, 0, 0x7FFFFFF0},
        {"486DX2", 4, 0x0433, 0x10, false, true, 1, 0x60000010},
        {"486SX", 4, 0x0420, 0x10, false, false, 0, 0x60000010},
        {"Pentium", 5, 0x0525, 0x10, true, true, 1, 0x60000010},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Rig rig(3);
        Fpu fpu;
        fpu.type = tc.fpu_type;
        Cpu& c = rig.c();
        c.fpu = tc.with_fpu ? &fpu : nullptr;
        c.ConfigureModel(tc.family, tc.signature, tc.cr0_fixed, tc.cpuid);
        // Dirty the state so that reset has to clear it.
        c.regs[0] = 0x1234;
        c.eflags = 0x3202;
        c.cr4 = 0x10;
        c.halted = 1;
        c.shutdown = 1;
        c.Reset();
        EXPECT_EQ(c.seg[SEG_CS].selector, 0xF000);
        EXPECT_EQ(c.seg[SEG_CS].base, 0xFFFF0000u);
        EXPECT_EQ(c.seg[SEG_CS].limit, 0xFFFFu);
        EXPECT_EQ(c.eip, 0xFFF0u);
        EXPECT_EQ(c.eflags, 2u);
        EXPECT_EQ(c.regs[2], tc.signature);
        EXPECT_EQ(c.regs[0], 0u);
        EXPECT_EQ(c.cr0, tc.want_cr0);
        EXPECT_EQ(c.cr4, 0u);
        EXPECT_EQ(c.dr[6], 0xFFFF1FF0u);
        EXPECT_EQ(c.dr[7], 0x400u);
        EXPECT_EQ(c.idtr_limit, 0x3FF);
        EXPECT_EQ(c.mode, CPU_MODE_REAL);
        EXPECT_FALSE(c.halted);
        EXPECT_FALSE(c.shutdown);
        EXPECT_EQ(c.default_size, 2);
        EXPECT_EQ(c.cs_fetch_limit, 0xFFFF);
        EXPECT_EQ(c.seg[SEG_DS].attributes, 0x0007);
        EXPECT_EQ(c.cpuid_features, tc.family == 5 ? 0x1B0u : 0u);
        // Software tells models apart by the flags it can toggle: AC from family 4 on, ID where
        // CPUID exists. Both 486 rows therefore expect AC alone.
        EXPECT_EQ(c.eflags_extra_bits, (tc.family >= 4 ? EFLAGS_AC : 0u) | (tc.cpuid ? EFLAGS_ID : 0u));
    }
}

TEST(CpuReset, FirstFetchIsAtTopOfAddressSpace) {
    Rig rig;
    Cpu& c = rig.c();
    EXPECT_EQ(c.seg[SEG_CS].base + c.eip, 0xFFFFFFF0u);
}

TEST(CpuReset, SeparateCoprocessorIsResetIntegratedOneKeepsState) {
    for (uint32_t type : {0u, 1u}) {
        SCOPED_TRACE(type);
        Rig rig(type ? 4 : 3);
        Fpu fpu;
        fpu.type = type;
        fpu.control_word = 0x0272;
        fpu.status_word = 0x0001;
        rig.c().fpu = &fpu;
        rig.c().Reset();
        // 0x037E leaves the invalid-operation exception unmasked, and 0x8081 has IE, ES and B set.
        // With type 1 the values planted above must survive.
        EXPECT_EQ(fpu.control_word, type == 0 ? 0x037E : 0x0272);
        EXPECT_EQ(fpu.status_word, type == 0 ? 0x8081 : 0x0001);
    }
}

TEST(CpuReset, RealModeLoadKeepsLimitLeftByProtectedMode) {
    Rig rig;
    Cpu& c = rig.c();
    c.seg[SEG_DS].limit = 0xFFFFFFFF;
    c.OnSegmentChanged(c.seg[SEG_DS]);
    ASSERT_TRUE(c.LoadSegmentReal(SEG_DS, 0x1234));
    EXPECT_EQ(c.seg[SEG_DS].base, 0x12340u);
    EXPECT_EQ(c.seg[SEG_DS].limit, 0xFFFFFFFFu);
    // The six segment registers are numbered 0 to 5, so index 6 is refused with vector 6 (#UD)
    // pending.
    EXPECT_FALSE(c.LoadSegmentReal(6, 0));
    EXPECT_EQ(c.pending.vector, 6);
}

TEST(CpuReset, FarJumpBeyondLimitFaultsAndKeepsCsEip) {
    Rig rig;
    Cpu& c = rig.c();
    c.seg[SEG_CS].limit = 0x0FFF;
    // Offset 0x1000 is one past the limit 0x0FFF. The limit check has to precede any write to CS
    // or EIP.
    EXPECT_FALSE(c.JumpFarReal(0x2000, 0x1000, 16, false));
    EXPECT_EQ(c.pending.vector, 13);
    EXPECT_EQ(c.seg[SEG_CS].selector, 0xF000);
    EXPECT_EQ(c.eip, 0xFFF0u);
}

TEST(CpuSaveState, BlockSizeAndRoundTrip) {
    Rig rig(3);
    Cpu& c = rig.c();
    c.regs[3] = 0xDEADBEEF;
    c.eip = 0x1234;
    c.shadow_kind = 2;
    c.shadow_count = 1;
    std::ostringstream out;
    StateStream save = StateStream::ForSave(&out);
    c.SerializeState(save);
    EXPECT_EQ(out.str().size(), 5161u + 2048u);

    Rig other(3);
    std::string bytes = out.str();
    // A shadow kind out of range and a TLB entry in the wrong slot are repaired.
    const uint32_t shadow_at = 8 * 4 + 4 + 4 + 6 * 13 + 6 + 6 + 26 + 12 + 32 + 8 + 1;
    bytes[shadow_at] = 3;
    // The offsets are summed from the sizes of the saved fields, so a field added earlier in the
    // block shifts them. A TLB entry takes 9 bytes: two 32-bit words, then the flags at +8.
    const uint32_t tlb_at = shadow_at + 4 + 5 + 14;
    const uint32_t wrong_slot[2] = {0x9000, 0x9000};  // slot 5 holding the tag of slot 9
    std::memcpy(&bytes[tlb_at + 5 * 9], wrong_slot, 8);
    bytes[tlb_at + 5 * 9 + 8] = TLB_VALID;
    const uint32_t right_slot[2] = {0x6000, 0x6000};
    std::memcpy(&bytes[tlb_at + 6 * 9], right_slot, 8);
    bytes[tlb_at + 6 * 9 + 8] = TLB_VALID;
    std::istringstream in(bytes);
    StateStream load = StateStream::ForLoad(&in);
    other.c().SerializeState(load);
    // Repair follows the load. Address 0x6000 belongs in slot 0x6000 >> 12 = 6 and stays valid,
    // while 0x9000 in slot 5 loses its flags, so valid_count ends at 1.
    other.c().RevalidateState();
    EXPECT_EQ(other.c().regs[3], 0xDEADBEEFu);
    EXPECT_EQ(other.c().eip, 0x1234u);
    EXPECT_EQ(other.c().shadow_kind, 0u);
    EXPECT_EQ(other.c().tlb.entries[5].flags, 0);
    EXPECT_EQ(other.c().tlb.entries[6].flags, TLB_VALID);
    EXPECT_EQ(other.c().tlb.valid_count, 1u);
}

}  // namespace
