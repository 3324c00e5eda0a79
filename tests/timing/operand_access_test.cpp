// The bus charge of the instructions that move more than one operand:
// PUSHA/POPA, ENTER/LEAVE, XLAT, far pointers, BOUND, the descriptor-table
// registers, x87 operands, indirect and far transfers, INT and IRET frames;
// the bus charge of entering an exception or an external interrupt; and the
// 486 accounting's per-instruction facts against the whole rule.
// Each instruction runs through the interpreter; the expected charge is
// worked out from the list of accesses it makes and each bus model's
// published costs, so the tables state what the bus sees, not how the
// charge is computed.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/cpu_rig.h"
#include "cpu/timing/cpu_timing.h"
#include "cpu/x87/fpu.h"
#include "cpu/instruction_decoder.h"

namespace {

constexpr uint32_t kCode = 0x10000;  // DRAM row 0x40: every data access below is in another row

// One bus model and its costs in 16.16 cycles, from the shipped timing
// values: a DRAM transfer read and written, the 486's extra per read, the
// DRAM overhead of a row other than the code's (half of it after a one-byte
// instruction) and the bus width. Every model splits a misaligned access for
// 2.0 cycles per extra transfer.
struct BusModel {
    const char* name;
    const ModelBusTiming* model;
    int bus_bits;
    uint32_t cpu_hz, bus_hz;
    int family;
    uint32_t read, write, read_extra, other_row, width;
};

const BusModel kModels[] = {
    // B8 = B9 = 256 at equal clocks; no row overheads.
    {"386SX-20", &kBusTiming386Sx20, 16, 20000000, 20000000, 3, 0x10000, 0x10000, 0, 0, 2},
    // B8 = B9 = 0; B0 = B1 = 768: three cycles in another row.
    {"386DX-33", &kBusTiming386Dx33, 32, 33000000, 33000000, 3, 0, 0, 0, 0x30000, 4},
    // With CR0.CD set: B8 768 and B9 512 at twice the bus clock, 2.0 more per read.
    {"486DX2-66", &kBusTiming486Dx2, 32, 66000000, 33000000, 4, 0x60000, 0x40000, 0x20000, 0, 4},
};

struct Access {
    uint32_t linear, width;
    bool write;
};

// The charge of one access and its base transfers.
uint32_t Cost(const BusModel& m, const Access& a, bool one_byte, uint32_t* transfers) {
    const uint32_t n = a.width > m.width ? a.width / m.width : 1;
    uint32_t t = n;
    if (a.linear & (a.width - 1)) t = m.width == 2 ? (a.linear & 1) + n : 1 + ((a.linear & 3) + a.width > 4 ? 1 : 0);
    *transfers = n;
    const uint32_t row = one_byte ? m.other_row / 2 : m.other_row;
    return t * (a.write ? m.write : m.read) + (t - n) * 0x20000 + (a.write ? 0 : m.read_extra) + row;
}

struct OperandRig : cpu_test::Rig {
    CpuTiming timing;
    std::vector<uint8_t> kinds;
    Fpu fpu;

    explicit OperandRig(const BusModel& m) : Rig(m.family), kinds(MemoryBus::kPageCount, 0) {
        CpuTiming::BuildCycleTables();
        Cpu& k = c();
        Protected();
        k.timing_state.cycle_tables = m.family >= 4;
        k.stack_32 = 1;
        k.cr0 |= CR0_CD;
        for (uint32_t i = 0; i < (cpu_test::kRamSize >> 12); ++i) kinds[i] = 1;
        k.timing_state.page_kinds = kinds.data();
        timing.cache_timing = 1;
        timing.cacheable_kinds = 2;
        timing.ConfigureBusTiming(k, m.model, m.model->memory, m.bus_bits, m.cpu_hz, m.bus_hz);
        fpu.SetInitialState(m.family >= 4 ? 1 : 0);
        Registers();
    }
    // The registers every case starts from (one rig serves a whole table).
    void Registers() {
        Cpu& k = c();
        Load(SEG_CS, 0x08);
        for (int i : {SEG_ES, SEG_SS, SEG_DS, SEG_FS, SEG_GS}) Load(i, 0x10);
        k.regs[0] = 5;
        k.regs[1] = 2;
        k.regs[3] = 0x4000;
        k.regs[4] = 0x8000;
        k.regs[5] = 0x7000;
        k.eflags = 2;
        k.rep = RepState();
        k.pending = PendingException();
        k.timing_state.last_dram_row = 0xFFFFFFFFu;
    }
    // Runs the instruction (or only decodes it) and returns its code-row word.
    uint32_t Prepare(const std::vector<uint8_t>& code, bool decode_only) {
        Cpu& k = c();
        for (size_t i = 0; i < code.size(); ++i) W8(kCode + uint32_t(i), code[i]);
        k.eip = kCode;
        k.fetch.length = 0;
        if (decode_only) {
            k.decode_source = code.data();
            k.decode_source_length = uint32_t(code.size());
            k.decode_source_position = 0;
            DecodedInstruction in;
            EXPECT_TRUE(InstructionDecoder::Decode(k, in, k.eip, true));
            k.decode_source = nullptr;
            k.instr = in;
        } else {
            timing.ResetPipeline(k);
            k.step_cycles = 0;
            k.step_exception = 0;
            k.far_transfer_size = 0;
            EXPECT_TRUE(k.Step(k.eflags)) << "vector " << int(k.pending.vector);
        }
        const uint32_t len = k.instr.next_address - k.instr.address;
        return (kCode >> 10) | (len == 1 ? 0x80000000u : 0);
    }
};

struct Case {
    const char* name;
    std::vector<uint8_t> code;
    std::function<void(OperandRig&)> setup;
    std::vector<Access> accesses;  // as the bus sees them
    bool taken;
    bool decode_only = false;  // x87: priced by its operand, not executed
};

constexpr uint32_t R = 0, W = 1;

std::vector<Case> ProtectedModeCases() {
    auto none = [](OperandRig&) {};
    auto far_pointer = [](OperandRig& r) {
        r.W32(0x4000, 0x12000);
        r.W16(0x4004, 0x08);
    };
    auto return_frame = [](OperandRig& r) {
        r.W32(0x8000, 0x12000);
        r.W32(0x8004, 0x08);
        r.W32(0x8008, 0x02);
    };
    return {
        {"PUSHA: eight writes from the new ESP up",
         {0x60},
         none,
         {{0x7FE0, 4, W},
          {0x7FE4, 4, W},
          {0x7FE8, 4, W},
          {0x7FEC, 4, W},
          {0x7FF0, 4, W},
          {0x7FF4, 4, W},
          {0x7FF8, 4, W},
          {0x7FFC, 4, W}},
         false},
        {"POPA: eight reads below the new ESP",
         {0x61},
         none,
         {{0x8000, 4, R},
          {0x8004, 4, R},
          {0x8008, 4, R},
          {0x800C, 4, R},
          {0x8010, 4, R},
          {0x8014, 4, R},
          {0x8018, 4, R},
          {0x801C, 4, R}},
         false},
        // POP r/m reads the slot at the stack pointer it found. A register
        // destination of ESP replaces that pointer with the value read, a
        // memory destination addressed through ESP is addressed after the
        // pop has stepped it.
        {"POP ESP through 8Fh /0: the slot at the old ESP, not below the popped value",
         {0x8F, 0xC4},
         [](OperandRig& r) { r.W32(0x8000, 0x6001); },
         {{0x8000, 4, R}},
         false},
        {"POP ESP through 8Fh /0: a misaligned slot, an aligned value",
         {0x8F, 0xC4},
         [](OperandRig& r) {
             r.c().regs[4] = 0x8002;
             r.W32(0x8002, 0x6000);
         },
         {{0x8002, 4, R}},
         false},
        {"POP SP through 8Fh /0: the word slot at the old SP",
         {0x66, 0x8F, 0xC4},
         [](OperandRig& r) { r.W16(0x8000, 0x6001); },
         {{0x8000, 2, R}},
         false},
        {"POP ESP through 8Fh /0 on a 16-bit stack: the slot at SP, ESP's upper half aside",
         {0x8F, 0xC4},
         [](OperandRig& r) {
             r.c().stack_32 = 0;
             r.c().regs[4] = 0x00458000;
             r.W32(0x8000, 0x6001);
         },
         {{0x8000, 4, R}},
         false},
        {"POP [ESP+4]: the slot, then the operand above the stepped ESP",
         {0x8F, 0x44, 0x24, 0x04},
         none,
         {{0x8000, 4, R}, {0x8008, 4, W}},
         false},
        {"POP WORD [ESP] on a 16-bit stack at FFFEh: SP wraps before the address is formed",
         {0x66, 0x8F, 0x04, 0x24},
         [](OperandRig& r) {
             r.c().stack_32 = 0;
             r.c().regs[4] = 0x0002FFFE;
         },
         {{0xFFFE, 2, R}, {0x20000, 2, W}},
         false},
        {"ENTER 8,0: the old EBP at the new EBP", {0xC8, 0x08, 0x00, 0x00}, none, {{0x7FFC, 4, W}}, false},
        {"LEAVE: the popped EBP", {0xC9}, none, {{0x7000, 4, R}}, false},
        {"XLAT: one byte of the table", {0xD7}, [](OperandRig& r) { r.c().regs[0] = 0; }, {{0x4000, 1, R}}, false},
        {"XLAT: the looked-up byte, not the table's first",
         {0xD7},
         [](OperandRig& r) { r.c().regs[0] = 0x37; },
         {{0x4037, 1, R}},
         false},
        {"LDS ESI,[EBX]: offset and selector", {0xC5, 0x33}, far_pointer, {{0x4000, 4, R}, {0x4004, 2, R}}, false},
        {"LES ESI,[EBX+1]: both parts misaligned",
         {0xC4, 0x73, 0x01},
         [](OperandRig& r) { r.W16(0x4005, 0x10); },
         {{0x4001, 4, R}, {0x4005, 2, R}},
         false},
        {"BOUND EAX,[EBX]: lower and upper bound",
         {0x62, 0x03},
         [](OperandRig& r) {
             r.W32(0x4000, 0);
             r.W32(0x4004, 100);
         },
         {{0x4000, 4, R}, {0x4004, 4, R}},
         false},
        {"LGDT [EBX]: limit word, then the base across a dword",
         {0x0F, 0x01, 0x13},
         [](OperandRig& r) {
             r.W16(0x4000, 0x7FF);
             r.W32(0x4002, cpu_test::kGdt);
         },
         {{0x4000, 2, R}, {0x4002, 4, R}},
         false},
        {"SGDT [EBX]: the same two parts written", {0x0F, 0x01, 0x03}, none, {{0x4000, 2, W}, {0x4002, 4, W}}, false},
        {"CALL [EBX]: the target, then the return address",
         {0xFF, 0x13},
         far_pointer,
         {{0x4000, 4, R}, {0x7FFC, 4, W}},
         true},
        {"JMP [EBX]: the target", {0xFF, 0x23}, far_pointer, {{0x4000, 4, R}}, true},
        {"CALL FAR 08:12000: offset and selector pushed",
         {0x9A, 0x00, 0x20, 0x01, 0x00, 0x08, 0x00},
         none,
         {{0x7FF8, 4, W}, {0x7FFC, 4, W}},
         true},
        {"CALL FAR [EBX]: the pointer read, then the pushes",
         {0xFF, 0x1B},
         far_pointer,
         {{0x4000, 4, R}, {0x4004, 2, R}, {0x7FF8, 4, W}, {0x7FFC, 4, W}},
         true},
        {"JMP FAR [EBX]: the pointer", {0xFF, 0x2B}, far_pointer, {{0x4000, 4, R}, {0x4004, 2, R}}, true},
        {"JMP FAR 08:12000: nothing but the jump", {0xEA, 0x00, 0x20, 0x01, 0x00, 0x08, 0x00}, none, {}, true},
        {"RETF: offset and selector popped", {0xCB}, return_frame, {{0x8000, 4, R}, {0x8004, 4, R}}, true},
        {"RETF 8: the same below the released bytes",
         {0xCA, 0x08, 0x00},
         return_frame,
         {{0x8000, 4, R}, {0x8004, 4, R}},
         true},
        {"IRET: offset, selector and flags",
         {0xCF},
         return_frame,
         {{0x8000, 4, R}, {0x8004, 4, R}, {0x8008, 4, R}},
         true},
        {"INT 21h: the gate, then the three-part frame",
         {0xCD, 0x21},
         [](OperandRig& r) { r.IdtGate(0x21, 0x08, 0x12000, 0x0E, 0); },
         {{cpu_test::kIdt + 0x108, 4, R},
          {cpu_test::kIdt + 0x10C, 4, R},
          {0x7FF4, 4, W},
          {0x7FF8, 4, W},
          {0x7FFC, 4, W}},
         true},
        {"INTO with OF clear: no frame and no transfer", {0xCE}, none, {}, false},
        {"LOOP with ECX 2: taken, no data", {0xE2, 0x10}, none, {}, true},
        {"FLD QWORD [EBX]: two 4-byte pieces", {0xDD, 0x03}, none, {{0x4000, 4, R}, {0x4004, 4, R}}, false, true},
        {"FSTP TBYTE [EBX+2]: 4, 4 and 2 bytes, misaligned",
         {0xDB, 0x7B, 0x02},
         none,
         {{0x4002, 4, W}, {0x4006, 4, W}, {0x400A, 2, W}},
         false,
         true},
    };
}

TEST(OperandAccessCharge, MultiAccessClassesOnEachBusModel) {
    for (const BusModel& m : kModels) {
        OperandRig rig(m);
        Cpu& c = rig.c();
        c.fpu = &rig.fpu;
        for (const Case& tc : ProtectedModeCases()) {
            SCOPED_TRACE(std::string(m.name) + ": " + tc.name);
            rig.Registers();
            tc.setup(rig);
            const uint32_t code_row = rig.Prepare(tc.code, tc.decode_only);
            const bool one_byte = (code_row & 0x80000000u) != 0;
            uint32_t expected = 0, accesses = 0, transfers = 0;
            for (const Access& a : tc.accesses) {
                uint32_t n;
                expected += Cost(m, a, one_byte, &n);
                ++accesses;
                transfers += n;
            }
            c.timing_state.wait_accumulator = 0;
            bool taken = !tc.taken;
            const uint32_t result =
                rig.timing.OperandAccessCycles(c, CpuTiming::AccessClass(c.instr), code_row, m.family >= 4, &taken);
            EXPECT_EQ(c.timing_state.wait_accumulator, expected);
            EXPECT_EQ(result & 0xFF, accesses);
            EXPECT_EQ(result >> 8, transfers);
            EXPECT_EQ(taken, tc.taken);
        }
    }
}

TEST(OperandAccessCharge, RealModeInterruptReadsTheVectorAndPushesWords) {
    // INT 21h at 1000:0000 with SS:SP = 0000:8000: the 4-byte vector at 84h,
    // then IP, CS and FLAGS as three words below the old SP.
    const std::vector<Access> accesses = {{0x84, 4, R}, {0x7FFA, 2, W}, {0x7FFC, 2, W}, {0x7FFE, 2, W}};
    for (const BusModel& m : kModels) {
        SCOPED_TRACE(m.name);
        OperandRig rig(m);
        Cpu& c = rig.c();
        c.cr0 &= ~CR0_PE;
        c.UpdateMode();
        c.LoadRealModeSegment(SEG_CS, 0x1000);
        for (int s : {SEG_ES, SEG_SS, SEG_DS}) c.LoadRealModeSegment(s, 0);
        c.stack_32 = 0;
        c.idtr_base = 0;
        c.idtr_limit = 0x3FF;
        c.regs[4] = 0x8000;
        rig.W32(0x84, 0x20000000);  // 2000:0000
        rig.W8(kCode, 0xCD);
        rig.W8(kCode + 1, 0x21);
        c.eip = 0;
        c.fetch.length = 0;
        rig.timing.ResetPipeline(c);
        c.step_exception = 0;
        ASSERT_TRUE(c.Step(c.eflags));
        ASSERT_EQ(c.seg[SEG_CS].selector, 0x2000);
        uint32_t expected = 0, transfers = 0;
        for (const Access& a : accesses) {
            uint32_t n;
            expected += Cost(m, a, false, &n);
            transfers += n;
        }
        c.timing_state.wait_accumulator = 0;
        bool taken = false;
        const uint32_t result =
            rig.timing.OperandAccessCycles(c, CpuTiming::AccessClass(c.instr), kCode >> 10, m.family >= 4, &taken);
        EXPECT_EQ(c.timing_state.wait_accumulator, expected);
        EXPECT_EQ(result, 4u | (transfers << 8));
        EXPECT_TRUE(taken);
    }
}

TEST(OperandAccessCharge, CachedDramCountsNoAccessesOn486) {
    // With the 486's cache on, each access to main RAM costs a cache hit
    // (0.75 cycle read, 1.5 written) and takes no bus transfer.
    struct Cached {
        const char* name;
        std::vector<uint8_t> code;
        uint32_t expected;
    } cases[] = {
        {"PUSHA: eight hits written", {0x60}, 8 * 0x18000},
        {"BOUND EAX,[EBX]: two hits read", {0x62, 0x03}, 2 * 0xC000},
    };
    for (const Cached& tc : cases) {
        SCOPED_TRACE(tc.name);
        OperandRig rig(kModels[2]);
        Cpu& c = rig.c();
        rig.W32(0x4004, 100);
        c.cr0 &= ~CR0_CD;
        rig.timing.RefreshTiming(c);
        const uint32_t code_row = rig.Prepare(tc.code, false);
        c.timing_state.wait_accumulator = 0;
        bool taken = true;
        EXPECT_EQ(rig.timing.OperandAccessCycles(c, CpuTiming::AccessClass(c.instr), code_row, true, &taken), 0u);
        EXPECT_EQ(c.timing_state.wait_accumulator, tc.expected);
        EXPECT_FALSE(taken);
    }
}

TEST(OperandAccessCharge, FarJumpIsPricedWhereItsOwnBytesAre) {
    // JMP FAR from 1000:0000 in RAM to the same offset in two segments, one
    // in RAM and one in the BIOS ROM's page kind. The jump's own bytes were
    // fetched from RAM both times, so both jumps cost the same; the target's
    // bytes are the next instruction's charge.
    for (const BusModel& m : kModels) {
        SCOPED_TRACE(m.name);
        uint64_t charge[2];
        for (int target = 0; target < 2; ++target) {
            OperandRig rig(m);
            Cpu& c = rig.c();
            for (uint32_t page = 0xF0; page < 0x100; ++page) rig.kinds[page] = 4;
            rig.timing.RefreshTiming(c);
            c.cr0 &= ~CR0_PE;
            c.UpdateMode();
            c.LoadRealModeSegment(SEG_CS, 0x1000);
            for (int s : {SEG_ES, SEG_SS, SEG_DS}) c.LoadRealModeSegment(s, 0);
            c.stack_32 = 0;
            const uint16_t segment = target == 0 ? 0x2000 : 0xF000;
            const uint8_t code[] = {0xEA, 0x00, 0x00, uint8_t(segment), uint8_t(segment >> 8)};
            for (uint32_t i = 0; i < sizeof(code); ++i) rig.W8(kCode + i, code[i]);
            c.eip = 0;
            c.fetch.length = 0;
            rig.timing.ResetPipeline(c);
            c.step_cycles = 0;
            c.step_exception = 0;
            ASSERT_TRUE(c.Step(c.eflags));
            ASSERT_EQ(c.seg[SEG_CS].selector, segment);
            c.timing_state.prefetch_backlog = 0;
            c.timing_state.wait_accumulator = 0;
            c.step_cycles = 0;
            rig.timing.ChargeInstructionAccesses(c, m.family >= 4);
            charge[target] = (uint64_t(c.step_cycles) << 16) + c.timing_state.wait_accumulator;
        }
        EXPECT_EQ(charge[0], charge[1]);
    }
}

TEST(OperandAccessCharge, WholeInstructionChargeIncludesTheNewClasses) {
    // PUSHA on the 386SX-20 with a full prefetch queue: eight 32-bit writes
    // of two transfers each (16.0 cycles), and the code-fetch extra of the
    // eight transfers beyond one per access (8 x 2.0).
    OperandRig rig(kModels[0]);
    Cpu& c = rig.c();
    rig.Prepare({0x60}, false);
    c.timing_state.prefetch_backlog = 4096;
    c.timing_state.wait_accumulator = 0;
    rig.timing.ChargeInstructionAccesses(c, false);
    EXPECT_EQ(c.timing_state.wait_accumulator, 16u * 0x10000 + 8u * 0x20000);
}

}  // namespace

namespace {

// ---- Exception and interrupt entry -------------------------------------------

// The entry charge of the bus model, from the shipped costs: one 2-byte read
// (the vector) and three 2-byte writes (the frame) in real mode; four 4-byte
// reads (gate and descriptor) and three 4-byte writes otherwise. Each access
// is priced as a DRAM access outside the code's row, with the 486's read
// extra; a 4-byte access on the 16-bit bus is two transfers.
struct EntryModel {
    const BusModel* bus;
    bool cache_on;
    uint32_t real_mode, other_modes;  // 16.16
};

const EntryModel kEntryModels[] = {
    {&kModels[0], false, 1 * 0x10000 + 3 * 0x10000, 4 * 0x20000 + 3 * 0x20000},
    {&kModels[1], false, 1 * 0x30000 + 3 * 0x30000, 4 * 0x30000 + 3 * 0x30000},
    {&kModels[2], false, 1 * (0x60000 + 0x20000) + 3 * 0x40000, 4 * (0x60000 + 0x20000) + 3 * 0x40000},
    // Cached DRAM: a hit read 0.75, a hit write 1.5, no bus overheads.
    {&kModels[2], true, 1 * 0xC000 + 3 * 0x18000, 4 * 0xC000 + 3 * 0x18000},
};

struct EntryRig : OperandRig {
    explicit EntryRig(const EntryModel& m) : OperandRig(*m.bus) {
        Cpu& k = c();
        k.timing = &timing;
        if (m.cache_on) {
            k.cr0 &= ~CR0_CD;
            timing.RefreshTiming(k);
        }
        IdtGate(0, 0x08, 0x12000, 0x0E, 0);
        IdtGate(0x20, 0x08, 0x12000, 0x0E, 0);
        W32(0, 0x20000000);         // real-mode vector 0: 2000:0000
        W32(0x20 * 4, 0x20000000);  // and vector 20h
        W8(0x12000, 0xF4);
        W8(0x20000, 0xF4);
    }
    void Enter(bool real) {
        Cpu& k = c();
        Registers();
        if (real) {
            k.cr0 &= ~CR0_PE;
            k.UpdateMode();
            k.LoadRealModeSegment(SEG_CS, 0x1000);
            for (int s : {SEG_ES, SEG_SS, SEG_DS}) k.LoadRealModeSegment(s, 0);
            k.stack_32 = 0;
            k.idtr_base = 0;
            k.idtr_limit = 0x3FF;
            k.eip = 0;
        } else {
            k.cr0 |= CR0_PE;
            k.UpdateMode();
            k.stack_32 = 1;
            k.idtr_base = cpu_test::kIdt;
            k.idtr_limit = 0x7FF;
            k.eip = kCode;
        }
        k.regs[3] = 0;  // DIV EBX divides by zero
        k.fetch.length = 0;
        k.timing_state.wait_accumulator = 0;
        k.timing_state.prefetch_backlog = 4096;
        k.timing_state.jump_target_components = 7;
        k.halted = 0;
    }
};

// The charge the bus model adds to an entry: the entry's cycles with the bus
// model on, less its cycles with the model off, plus the fraction left over.
template <typename Entry>
uint32_t EntryCharge(EntryRig& rig, bool real, Entry entry) {
    Cpu& c = rig.c();
    rig.Enter(real);
    c.timing_state.bus_timing = 0;
    const uint64_t without = entry();
    rig.Enter(real);
    c.timing_state.bus_timing = 1;
    const uint64_t with = entry();
    EXPECT_EQ(c.timing_state.prefetch_backlog, 0u);
    EXPECT_EQ(c.timing_state.jump_target_components, 0u);
    return uint32_t((with - without) << 16) + c.timing_state.wait_accumulator;
}

TEST(InterruptEntryCharge, ExceptionDeliveredByTheStep) {
    for (const EntryModel& m : kEntryModels) {
        for (bool real : {true, false}) {
            SCOPED_TRACE(std::string(m.bus->name) + (m.cache_on ? " cache on" : "") + (real ? " real" : " protected"));
            EntryRig rig(m);
            rig.W8(kCode, 0xF7);  // DIV EBX
            rig.W8(kCode + 1, 0xF3);
            const uint32_t charge = EntryCharge(rig, real, [&] {
                const uint64_t cycles = rig.c().StepTimed(&rig.ctx);
                EXPECT_EQ(rig.c().seg[SEG_CS].base + rig.c().eip, real ? 0x20000u : 0x12000u) << "#DE delivered";
                return cycles;
            });
            EXPECT_EQ(charge, real ? m.real_mode : m.other_modes);
        }
    }
}

TEST(InterruptEntryCharge, ExternalInterrupt) {
    for (const EntryModel& m : kEntryModels) {
        for (bool real : {true, false}) {
            SCOPED_TRACE(std::string(m.bus->name) + (m.cache_on ? " cache on" : "") + (real ? " real" : " protected"));
            EntryRig rig(m);
            const uint32_t charge = EntryCharge(rig, real, [&] {
                const uint64_t cycles = rig.c().RaiseInterrupt(0x20, &rig.ctx, -1);
                EXPECT_EQ(rig.c().seg[SEG_CS].base + rig.c().eip, real ? 0x20000u : 0x12000u);
                return cycles;
            });
            EXPECT_EQ(charge, real ? m.real_mode : m.other_modes);
        }
    }
}

}  // namespace

namespace {

// ---- The 486 accounting's per-instruction facts ------------------------------

// The accounting keeps what depends only on the decoded form of an
// instruction per address; every instruction below runs at the same address,
// so each one replaces the facts of the one before. Whatever the cached path
// finds must give the count the whole rule gives, with and without an
// interlock from the previous instruction and in both modes.
TEST(Timing486Facts, CachedFactsGiveTheWholeRuleCount) {
    const std::vector<std::vector<uint8_t>> forms = {
        {0x03, 0x03},                    // ADD EAX,[EBX]
        {0x01, 0xD8},                    // ADD EAX,EBX
        {0x66, 0x01, 0x03},              // ADD [EBX],AX: prefix and misaligned read and write
        {0x8B, 0x44, 0x24, 0x02},        // MOV EAX,[ESP+2]: SIB base ESP
        {0x8D, 0x04, 0x4B},              // LEA EAX,[EBX+ECX*2]
        {0x50},                          // PUSH EAX
        {0x5B},                          // POP EBX
        {0x74, 0x02},                    // JZ
        {0x75, 0x02},                    // JNZ
        {0xE2, 0x02},                    // LOOP
        {0x0F, 0x94, 0xC0},              // SETZ AL
        {0x0F, 0x95, 0x03},              // SETNZ [EBX]
        {0xF7, 0xF3},                    // DIV EBX
        {0xF6, 0x33},                    // DIV BYTE [EBX]
        {0xF7, 0xE3},                    // MUL EBX
        {0x6B, 0xC3, 0x07},              // IMUL EAX,EBX,7
        {0xD3, 0xD0},                    // RCL EAX,CL
        {0xAB},                          // STOSD
        {0xF3, 0xAB},                    // REP STOSD (first step)
        {0xA1, 0x01, 0x40, 0x00, 0x00},  // MOV EAX,[4001h]
        {0x8E, 0xDA},                    // MOV DS,DX
        {0x9C},                          // PUSHFD
        {0xC8, 0x08, 0x00, 0x01},        // ENTER 8,1
        {0xC9},                          // LEAVE
        {0x60},                          // PUSHAD
        {0x61},                          // POPAD
        {0xD7},                          // XLAT
        {0x0F, 0xA2},                    // CPUID
        {0x0F, 0xBC, 0xC3},              // BSF EAX,EBX
        {0x87, 0x0B},                    // XCHG [EBX],ECX
        {0xE8, 0x00, 0x00, 0x00, 0x00},  // CALL next
        {0xC3},                          // RET
        {0x90},                          // NOP
        {0xE5, 0x60},                    // IN EAX,60h: the handler's own count
    };
    OperandRig rig(kModels[2]);
    Cpu& c = rig.c();
    c.has_cpuid = 1;
    for (bool protected_mode : {false, true}) {
        for (uint8_t previous : {uint8_t(0), uint8_t(0xFF)}) {
            for (const std::vector<uint8_t>& code : forms) {
                for (int round = 0; round < 2; ++round) {
                    SCOPED_TRACE(testing::Message()
                                 << "opcode " << std::hex << int(code[0]) << " " << int(code[1 % code.size()])
                                 << " previous " << int(previous) << " round " << round);
                    rig.Registers();
                    c.regs[1] = 3;
                    c.regs[2] = 0x10;
                    c.regs[3] = 0x4001;
                    c.regs[4] = 0x8002;
                    rig.W32(0x4000, 0x01020304);
                    rig.Prepare(code, false);
                    c.timing_state.prefix_count = code[0] == 0x66 ? 1 : 0;
                    rig.timing.protected_mode = protected_mode;
                    const uint64_t handler = c.step_cycles;
                    c.interlock_mask = previous;
                    rig.timing.extra_cycles = 2;
                    rig.timing.AccountInstruction(c);
                    const uint64_t fast = c.step_cycles;
                    const uint8_t fast_mask = c.interlock_mask;
                    const uint32_t fast_execution = rig.timing.execution_cycles;
                    c.step_cycles = handler;
                    c.interlock_mask = previous;
                    rig.timing.AccountInstructionFull(c);
                    EXPECT_EQ(fast, c.step_cycles);
                    EXPECT_EQ(fast_mask, c.interlock_mask);
                    EXPECT_EQ(fast_execution, rig.timing.execution_cycles);
                }
            }
        }
    }
}

}  // namespace
