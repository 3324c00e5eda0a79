// The x87 escape and WAIT handlers of the interpreter, driven through the
// processor on real-mode code in guest memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/x87/fpu.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace {

// Both values are real-mode paragraphs, so the helpers multiply them by 16: code sits at linear
// 0x10000 and data at 0x20000, inside the one megabyte of guest RAM.
constexpr uint32_t kCodeSegment = 0x1000;
constexpr uint32_t kDataSegment = 0x2000;

class EscapeTest : public ::testing::Test {
protected:
    // May be called several times in one test. The first call allocates and maps the RAM; later
    // calls only clear it, because the bus keeps the pointer from ram.data() and the vector must
    // not be reallocated. A failed ASSERT_TRUE leaves this helper but not the calling test.
    void Build(int family, bool with_fpu) {
        if (ram.empty()) {
            ram.assign(1024 * 1024, 0);
            bus.SetBusAddressMask(0xFFFFFFFF);
            const uint32_t rw = MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped;
            ASSERT_TRUE(bus.AddRegion(kRegionMainRam, "Main RAM", ram.data(), ram.data(),
                                      static_cast<uint32_t>(ram.size()), 0, rw | 4));
        } else {
            std::fill(ram.begin(), ram.end(), 0);
        }
        cpu.memory_bus = &bus;
        cpu.ConfigureModel(family, family == 3 ? 0x0308 : 0x0402, 0, false);
        cpu.Reset();
        fpu.SetInitialState(family >= 4 ? 1 : 0);
        cpu.fpu = with_fpu ? &fpu : nullptr;
        // With these bits clear, escapes and WAIT reach the FPU. Tests that want a trap must set
        // the bits after Build.
        cpu.cr0 &= ~(CR0_EM | CR0_TS | CR0_MP);
        cpu.LoadRealModeSegment(SEG_CS, kCodeSegment);
        cpu.LoadRealModeSegment(SEG_DS, kDataSegment);
        cpu.LoadRealModeSegment(SEG_SS, kDataSegment);
        cpu.regs[4] = 0xFFF0;
        cpu.eip = 0;
    }
    // Writes at the current eip without moving it, so a second call in one test places its bytes
    // where the previous instruction ended. The refill makes the fetch state follow the new bytes.
    void Code(std::initializer_list<uint8_t> bytes) {
        uint32_t at = kCodeSegment * 16 + cpu.eip;
        for (uint8_t b : bytes) bus.Write8(at++, b, nullptr);
        cpu.FetchRefill(cpu.eip, true);
    }
    // Runs one instruction; returns the pending vector or -1.
    int Step() {
        // Cleared first so that a vector read after a failed step belongs to this step and not to
        // an earlier one.
        cpu.pending = PendingException();
        bool ok = cpu.Step(cpu.eflags);
        if (ok) return -1;
        return cpu.pending.vector;
    }
    uint16_t Data16(uint32_t offset) {
        return static_cast<uint16_t>(bus.Read8(kDataSegment * 16 + offset, nullptr) |
                                     (bus.Read8(kDataSegment * 16 + offset + 1, nullptr) << 8));
    }

    std::vector<uint8_t> ram;
    MemoryBus bus;
    Cpu cpu;
    Fpu fpu;
};

TEST_F(EscapeTest, FldFstpAndFnstswThroughGuestMemory) {
    Build(4, true);
    // 1.0 as a double is 0x3FF0000000000000, so its top word lands at 0x106. The opcode field
    // joins the low three bits of 0xDD with the modrm byte 0x1E, giving 0x51E, and the instruction
    // pointer is 2 because FLD1 takes two bytes.
    Code({0xD9, 0xE8,              // FLD1
          0xDD, 0x1E, 0x00, 0x01,  // FSTP qword [0x100]
          0xDF, 0xE0});            // FNSTSW AX
    EXPECT_EQ(Step(), -1);
    EXPECT_EQ(Step(), -1);
    EXPECT_EQ(Data16(0x106), 0x3FF0);
    EXPECT_EQ(fpu.Top(), 0);
    EXPECT_EQ(fpu.last_opcode, 0x51E);
    EXPECT_EQ(fpu.data_pointer, 0x100u);
    EXPECT_EQ(fpu.data_selector, kDataSegment);
    EXPECT_EQ(fpu.instruction_pointer, 2u);
    // Sets a masked PE by hand, so that AX receives a recognisable nonzero value without an error
    // becoming pending.
    fpu.status_word |= 0x0020;
    EXPECT_EQ(Step(), -1);
    EXPECT_EQ(cpu.regs[0] & 0xFFFF, 0x0020u);
    EXPECT_EQ(cpu.eip, 8u);
}

}  // namespace

namespace {

// Global because the callback is a plain function. It is not reset between tests, so a test that
// checks it must zero it first.
int g_callback_count = 0;
void CountCallback(void*) { ++g_callback_count; }

struct ControlCase {
    const char* name;
    int family;
    uint32_t cr0;
    std::initializer_list<uint8_t> code;
    int vector;  // -1: completes
};

TEST_F(EscapeTest, NmAndUdFollowCr0AndTheModel) {
    // Vector 7 is #NM and 6 is #UD. TS alone stops an escape, but WAIT needs MP and TS together.
    // With EM set, a reserved encoding gives 7 and not 6, so the CR0 check comes before decoding;
    // the 386 model lets the same encoding complete.
    const ControlCase cases[] = {
        {"ts_esc", 4, CR0_TS, {0xD9, 0xE8}, 7},
        {"ts_wait", 4, CR0_TS, {0x9B}, -1},
        {"mp_ts_wait", 4, CR0_TS | CR0_MP, {0x9B}, 7},
        {"em_reserved_486", 4, CR0_EM, {0xD9, 0xD1}, 7},
        {"reserved_486", 4, 0, {0xD9, 0xD1}, 6},
        {"reserved_386", 3, 0, {0xD9, 0xD1}, -1},
        {"fnop", 4, 0, {0xD9, 0xD0}, -1},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.family, true);
        cpu.cr0 |= c.cr0;
        cpu.fpu_error_callback = CountCallback;  // the 80387 leaves reset with ES set
        Code(c.code);
        EXPECT_EQ(Step(), c.vector);
        // A fault must leave eip on the instruction so that it can be restarted; a completed one
        // moves past all its bytes.
        EXPECT_EQ(cpu.eip, c.vector < 0 ? static_cast<uint32_t>(c.code.size()) : 0u);
    }
}

TEST_F(EscapeTest, MachineWithoutCoprocessor) {
    // With no FPU attached, status and control word stores deliver all ones, which is how guest
    // software can tell that no coprocessor answers. Operand limits are still checked, and the
    // faulting load leaves eip at 6, after the two- and four-byte instructions before it.
    Build(3, false);
    Code({0xDF, 0xE0});  // FNSTSW AX
    EXPECT_EQ(Step(), -1);
    EXPECT_EQ(cpu.regs[0] & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(cpu.step_cycles, 22u);

    Code({0xD9, 0x3E, 0x00, 0x02});  // FNSTCW [0x200]
    EXPECT_EQ(Step(), -1);
    EXPECT_EQ(Data16(0x200), 0xFFFF);
    EXPECT_EQ(cpu.step_cycles, 26u);

    Code({0xDD, 0x06, 0xFC, 0xFF});  // FLD qword [0xFFFC] passes the limit
    EXPECT_EQ(Step(), 13);
    EXPECT_EQ(cpu.eip, 6u);
}

TEST_F(EscapeTest, PendingErrorsBecomeMfOrIrq13) {
    struct Case {
        const char* name;
        bool callback;
        uint32_t cr0;
        std::initializer_list<uint8_t> code;
        int vector;
    };
    // With NE set, or with no callback installed, a pending error becomes #MF, vector 16. With NE
    // clear and a callback, the instruction completes. FNINIT does not wait, so it runs despite
    // the pending error.
    const Case cases[] = {
        {"callback_ne_clear", true, 0, {0xD8, 0xC0}, -1},
        {"callback_ne_set", true, CR0_NE, {0xD8, 0xC0}, 16},
        {"no_callback", false, 0, {0xD8, 0xC0}, 16},
        {"fninit_never", false, CR0_NE, {0xDB, 0xE3}, -1},
        {"wait_ne", true, CR0_NE, {0x9B}, 16},
        {"wait_no_ne", true, 0, {0x9B}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(4, true);
        cpu.cr0 |= c.cr0;
        cpu.fpu_error_callback = c.callback ? CountCallback : nullptr;
        fpu.status_word |= 0x8081;  // IE pending with ES
        fpu.control_word = 0x037E;
        // R0 holds 1 and tag word 0xFFFC marks only R0 in use, so FADD ST(0), ST(0) has valid
        // operands and the pending error alone decides the outcome.
        fpu.registers[0] = X87Arithmetic::FromInt32(1);
        fpu.tag_word = 0xFFFC;
        Code(c.code);
        EXPECT_EQ(Step(), c.vector);
    }

    // A new unmasked error reports once through the callback and ends the run.
    Build(4, true);
    cpu.fpu_error_callback = CountCallback;
    g_callback_count = 0;
    fpu.control_word = 0x037B;                   // ZE unmasked
    Code({0xD9, 0xE8, 0xD9, 0xEE, 0xDE, 0xF9});  // FLD1, FLDZ, FDIVP: 1/0
    EXPECT_EQ(Step(), -1);
    EXPECT_EQ(Step(), -1);
    // Zeroed just before FDIVP, so the 1 seen afterwards comes from that step. The division itself
    // completes and eip moves on to 6.
    cpu.step_stop = 0;
    EXPECT_EQ(Step(), -1);
    EXPECT_EQ(g_callback_count, 1);
    EXPECT_EQ(cpu.step_stop, 1);
    EXPECT_EQ(cpu.eip, 6u);
}

TEST_F(EscapeTest, EnvironmentImagesFollowTheOperandSize) {
    for (bool op32 : {false, true}) {
        Build(4, true);
        // The 0xEE filler shows the extent of the store: the last word of the 14- or 28-byte image
        // must have changed and the word right after it must not.
        for (uint32_t i = 0; i < 128; ++i) bus.Write8(kDataSegment * 16 + 0x300 + i, 0xEE, nullptr);
        if (op32) {
            Code({0x66, 0xD9, 0x36, 0x00, 0x03});  // FNSTENV [0x300], 32-bit
        } else {
            Code({0xD9, 0x36, 0x00, 0x03});
        }
        EXPECT_EQ(Step(), -1);
        uint32_t size = op32 ? 28 : 14;
        EXPECT_EQ(Data16(0x300 + size - 2) == 0xEEEE, false);
        EXPECT_EQ(Data16(0x300 + size), 0xEEEE);
    }
}

}  // namespace

namespace {

// Protected mode with flat segments and paging over the first megabyte.
class PagedEscapeTest : public EscapeTest {
protected:
    static constexpr uint32_t kDirectory = 0x10000;
    static constexpr uint32_t kTable = 0x11000;

    // Build clears the RAM, so the page tables have to be written after it. Each entry maps a page
    // to itself with present, writable and user set; page 3, for example, gets 0x3007.
    void BuildPaged() {
        Build(4, true);
        for (uint32_t page = 0; page < 256; ++page) SetPte(page, page * 0x1000 | 7);
        Write32(kDirectory, kTable | 7);
        // No descriptor table exists here, so the cached segment fields are filled in directly.
        for (int i = 0; i < 6; ++i) {
            CpuSegment& s = cpu.seg[i];
            s.selector = i == SEG_CS ? 0x08 : 0x10;
            s.base = 0;
            s.limit = 0xFFFFFFFF;
            s.attributes = SEGA_PRESENT | SEGA_BIG | SEGA_READABLE | (i == SEG_CS ? SEGA_CODE : SEGA_WRITABLE);
        }
        cpu.cr3 = kDirectory;
        cpu.cr0 |= CR0_PE | CR0_PG;
        cpu.UpdateMode();
        cpu.OnCodeSegmentChanged();
        cpu.FlushTlb();
        cpu.eip = 0x1000;
    }
    void Write32(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bus.Write8(at + i, static_cast<uint8_t>(v >> (8 * i)), nullptr);
    }
    // Does not flush the TLB; a caller that changes a mapping already in use must call FlushTlb
    // itself.
    void SetPte(uint32_t page, uint32_t value) { Write32(kTable + page * 4, value); }
    // Uses eip as a physical address, which holds only while the code segment base is 0 and the
    // page is identity mapped.
    void CodeAt(std::initializer_list<uint8_t> bytes) {
        uint32_t at = cpu.eip;
        for (uint8_t b : bytes) bus.Write8(at++, b, nullptr);
        cpu.FetchRefill(cpu.eip, true);
    }

    // Unmaps page 4 the moment the first byte lands in page 3.
    static void UnmapOnWrite(void* user, uint32_t address, uint8_t, uint8_t) {
        auto* self = static_cast<PagedEscapeTest*>(user);
        if (self->armed && (address >> 12) == 3) {
            // Disarmed so that it fires once; otherwise the restarted store would unmap page 4
            // again.
            self->armed = false;
            self->SetPte(4, 0);
            self->cpu.FlushTlb();
        }
    }

    BusAccessContext context;
    bool armed = false;
};

TEST_F(PagedEscapeTest, FaultingWriteBackLeavesTheFpuUnchangedAndTheRestartPopsOnce) {
    BuildPaged();
    uint8_t unused[kFpuOperandBufferSize];
    fpu.Execute(FpuInstruction{0xD9, 0xE8, 0, 0, 0}, unused);  // FLD1
    context.write_watch = UnmapOnWrite;
    context.write_watch_user = this;
    cpu.bus_context = &context;
    cpu.UpdateSlowAccess();
    armed = true;
    CodeAt({0xDD, 0x1D, 0xFC, 0x3F, 0x00, 0x00});  // FSTP qword [0x3FFC], across pages 3 and 4
    // Taken after FLD1 and before the store, as the state that the fault must preserve.
    const Fpu before = fpu;

    EXPECT_EQ(Step(), 14);
    EXPECT_EQ(cpu.eip, 0x1000u);
    EXPECT_EQ(fpu.Top(), before.Top());
    EXPECT_FALSE(fpu.IsEmpty(0));
    EXPECT_EQ(fpu.St(0), before.St(0));
    EXPECT_EQ(fpu.status_word, before.status_word);
    EXPECT_EQ(fpu.last_opcode, before.last_opcode);

    // Only the mapping is restored. Eip still points at the FSTP, so the next step reruns the same
    // instruction.
    SetPte(4, 0x4000 | 7);
    cpu.FlushTlb();
    EXPECT_EQ(Step(), -1);
    EXPECT_EQ(fpu.Top(), 0);  // popped exactly once
    // IsEmpty counts from TOP, so with TOP at 0 index 7 is R7, the register that held the 1.0.
    EXPECT_TRUE(fpu.IsEmpty(7) && fpu.IsEmpty(0));
    // The operand puts four bytes on each page, so the last two bytes of 0x3FF0000000000000 are at
    // 0x4002 and 0x4003.
    EXPECT_EQ(bus.Read8(0x4002, nullptr), 0xF0);
    EXPECT_EQ(bus.Read8(0x4003, nullptr), 0x3F);
}

}  // namespace

namespace {

TEST_F(EscapeTest, RealModeStoresThroughCsAndLimitFaults) {
    Build(4, true);
    // FLD1; FSTP dword CS:[0x40] (real mode allows writes through CS)
    Code({0xD9, 0xE8, 0x2E, 0xD9, 0x1E, 0x40, 0x00});
    EXPECT_EQ(Step(), -1);
    EXPECT_EQ(Step(), -1);
    // 1.0 as a single is 0x3F800000, and its top byte is the fourth one stored.
    EXPECT_EQ(bus.Read8(kCodeSegment * 16 + 0x43, nullptr), 0x3F);

    // FLDENV at an offset inside the limit whose end passes it: #GP, CW = 0x007F.
    Build(4, true);
    cpu.mode = CPU_MODE_PROTECTED;  // only the segment checks matter here
    cpu.seg[SEG_DS].limit = 0x0FFF;
    cpu.UpdateSegmentAccess(SEG_DS);
    Code({0xD9, 0x26, 0xF8, 0x0F});  // FLDENV [0xFF8], 14 bytes
    EXPECT_EQ(Step(), 13);
    // The faulting load still changes the control word, which was 0x037F after Build.
    EXPECT_EQ(fpu.control_word, 0x007F);
}

}  // namespace

namespace {

TEST_F(EscapeTest, WrappingOperandOn386IsASegmentOverrun) {
    Build(3, true);
    cpu.fpu_error_callback = CountCallback;  // the 80387 leaves reset with ES set
    cpu.seg[SEG_DS].limit = 0xFFFD;
    cpu.UpdateSegmentAccess(SEG_DS);
    // A marker value: the overrun is not a page fault and must leave CR2 alone.
    cpu.cr2 = 0x1234;
    Code({0xDD, 0x06, 0xFC, 0xFF});  // FLD qword [0xFFFC]: bytes 0xFFFC-0xFFFF and 0-3
    cpu.pending = PendingException();
    EXPECT_FALSE(cpu.Step(cpu.eflags));
    EXPECT_EQ(cpu.pending.vector, 9);
    EXPECT_EQ(cpu.pending.kind, EXC_ABORT);
    EXPECT_FALSE(cpu.pending.has_error_code);
    EXPECT_EQ(cpu.cr2, 0x1234u);
    EXPECT_TRUE(fpu.IsEmpty(7));
}

}  // namespace
