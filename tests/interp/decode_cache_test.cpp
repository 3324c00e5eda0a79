// The run loops' decoded-instruction cache against the ordinary dispatch:
// the same programs run on two machines, one with the cache off, and every
// register, flag, byte of memory, cycle and instruction count must agree
// after every run slice. Programs are generated from the cached forms (ALU,
// group 1, INC/DEC, MOV, short jumps) with every addressing form, mixed
// with forms the cache leaves to the ordinary path; further cases cover
// code that rewrites itself, operands that fault or leave the fast path,
// the interrupt shadow and a replaced handler.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "cpu/timing/cpu_timing.h"
#include "interp_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 32-bit flat protected mode with paging (identity map of the first 4 MB).
void SetFlatPaged(InterpMachine& m, uint32_t eip) {
    uint8_t* ram = m.Ram();
    const uint32_t dir = 0x180000, table = 0x181000;
    std::memset(&ram[dir], 0, 0x2000);
    const uint32_t pde = table | 7;
    std::memcpy(&ram[dir], &pde, 4);
    for (uint32_t i = 0; i < 1024; ++i) {
        const uint32_t pte = (i << 12) | 7;
        std::memcpy(&ram[table + i * 4], &pte, 4);
    }
    auto flat = [](CpuSegment& s, uint16_t sel, uint16_t attr) {
        s.selector = sel;
        s.base = 0;
        s.limit = 0xFFFFFFFF;
        s.attributes = attr;
        s.dpl = 0;
    };
    Cpu& c = m.cpu;
    flat(c.seg[SEG_CS], 0x08, SEGA_PRESENT | SEGA_CODE | SEGA_READABLE | SEGA_BIG | SEGA_GRANULAR | (0xB << 12));
    for (int s : {SEG_DS, SEG_ES, SEG_SS, SEG_FS, SEG_GS})
        flat(c.seg[s], 0x10, SEGA_PRESENT | SEGA_READABLE | SEGA_WRITABLE | SEGA_BIG | SEGA_GRANULAR | (0x3 << 12));
    c.cr3 = dir;
    c.WriteCr0(CR0_PE | CR0_PG);
    c.UpdateMode();
    c.FlushTlb();
    c.OnCodeSegmentChanged();
    c.eip = eip;
}

// The five run loops: basic, Pentium, the 386 bus model alone, the 486
// cycle tables alone, and the 486 with both (its cache off and on).
enum class Timing { kBasic, kPentium, kBus386, kCycles486, kFull486, kFull486Cached };

int FamilyOf(Timing timing) {
    switch (timing) {
        case Timing::kPentium: return 5;
        case Timing::kCycles486:
        case Timing::kFull486:
        case Timing::kFull486Cached: return 4;
        default: return 3;
    }
}

// The same machine twice; b runs without the cache.
struct Twin {
    InterpMachine a, b;
    CpuTiming ta, tb;
    std::vector<uint8_t> kinds = std::vector<uint8_t>(MemoryBus::kPageCount, 0);
    bool code32 = false;

    Twin(Timing timing, bool flat32) : a(FamilyOf(timing)), b(FamilyOf(timing)) {
        b.cpu.decode_cache_off = 1;
        code32 = flat32;
        CpuTiming::BuildCycleTables();
        // Main RAM, with one page of slow video memory among the data.
        for (uint32_t i = 0; i < (InterpMachine::kRamSize >> 12); ++i) kinds[i] = PAGE_KIND_DRAM;
        kinds[0x40] = PAGE_KIND_VIDEO;
        Each([&](InterpMachine& m, CpuTiming& t) {
            Cpu& c = m.cpu;
            if (timing == Timing::kPentium) {
                m.cpu.timing = &t;
                m.cpu.timing_state.cycle_tables = 1;
                m.cpu.pentium_timing = 1;
                t.pentium_memory_wait = 0x180;  // 1.5 cycles: the fraction carries
            } else if (timing != Timing::kBasic) {
                c.timing = &t;
                c.timing_state.page_kinds = kinds.data();
                c.timing_state.cycle_tables = timing == Timing::kBus386 ? 0 : 1;
                if (timing == Timing::kBus386) {
                    t.ConfigureBusTiming(c, &kBusTiming386Dx33, kBusTiming386Dx33.memory, 32, 33000000, 33000000);
                } else if (timing != Timing::kCycles486) {
                    if (timing == Timing::kFull486Cached) {
                        t.cache_timing = 1;
                        t.cacheable_kinds = 2;
                        c.cr0 &= ~CR0_CD;
                        c.cache_line_mask = 8 * 64 - 1;
                    }
                    t.ConfigureBusTiming(c, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000, 33000000);
                }
                m.context.recheck = 0;  // raised by the change of timing, as the scheduler clears it
            }
            if (flat32) SetFlatPaged(m, 0x20000);
            std::mt19937 fill(7);
            for (uint32_t i = 0x20000; i < 0x60000; ++i) m.Ram()[i] = uint8_t(fill());
        });
    }

    void Each(const std::function<void(InterpMachine&, CpuTiming&)>& f) {
        f(a, ta);
        f(b, tb);
    }

    uint32_t CodeAddress() const { return a.Linear(SEG_CS, a.cpu.eip); }

    void Place(const Bytes& code) {
        const uint32_t at = CodeAddress();
        Each([&](InterpMachine& m, CpuTiming&) {
            std::memcpy(m.Ram() + at, code.data(), code.size());
            m.cpu.fetch.length = 0;
        });
    }

    // Runs both machines slice by slice and compares them after each slice.
    void RunAndCompare(int slices, uint32_t slice_cycles, bool stop_for_interrupts = false) {
        for (int i = 0; i < slices && !(a.cpu.halted && b.cpu.halted); ++i) {
            StepResult ra, rb;
            a.context.start_cycles = 0;
            b.context.start_cycles = 0;
            a.cpu.Run(ra, slice_cycles, &a.context, stop_for_interrupts);
            b.cpu.Run(rb, slice_cycles, &b.context, stop_for_interrupts);
            SCOPED_TRACE(testing::Message() << "slice " << i << " eip " << std::hex << b.cpu.eip);
            ASSERT_EQ(ra.cycles, rb.cycles);
            ASSERT_EQ(ra.instructions, rb.instructions);
            ASSERT_EQ(ra.completed, rb.completed);
            ASSERT_EQ(ra.stopped, rb.stopped);
            ASSERT_EQ(ra.exception, rb.exception);
            ASSERT_EQ(ra.vector, rb.vector);
            ASSERT_EQ(a.cpu.eip, b.cpu.eip);
            ASSERT_EQ(a.cpu.eflags, b.cpu.eflags);
            for (int r = 0; r < 8; ++r) ASSERT_EQ(a.cpu.regs[r], b.cpu.regs[r]) << "register " << r;
            ASSERT_EQ(a.cpu.shadow_kind, b.cpu.shadow_kind);
            ASSERT_EQ(a.cpu.shadow_count, b.cpu.shadow_count);
            ASSERT_EQ(a.cpu.pairing_state, b.cpu.pairing_state);
            ASSERT_EQ(a.cpu.interlock_mask, b.cpu.interlock_mask);
            ASSERT_EQ(a.cpu.pentium_cycle_fraction, b.cpu.pentium_cycle_fraction);
            ASSERT_EQ(a.cpu.timing_state.jump_target_components, b.cpu.timing_state.jump_target_components);
            ASSERT_EQ(a.cpu.timing_state.wait_accumulator, b.cpu.timing_state.wait_accumulator);
            ASSERT_EQ(a.cpu.timing_state.prefetch_backlog, b.cpu.timing_state.prefetch_backlog);
            ASSERT_EQ(a.cpu.timing_state.last_dram_row, b.cpu.timing_state.last_dram_row);
            ASSERT_EQ(std::memcmp(a.cpu.cache_tags, b.cpu.cache_tags, sizeof(a.cpu.cache_tags)), 0);
            ASSERT_EQ(std::memcmp(a.Ram(), b.Ram(), InterpMachine::kRamSize), 0) << "memory differs";
        }
    }
};

// Random programs of the cached forms (and a few others) around a counted
// loop. Registers BX, SI, DI, BP hold addresses and CX the count; only AX
// and DX (and their bytes) are ever written.
class Generator {
public:
    Generator(uint32_t seed, bool code32) : rng_(seed), code32_(code32) {}

    Bytes Program(int body_instructions, uint32_t iterations) {
        Bytes out;
        // mov ecx, iterations
        if (!code32_) out.push_back(0x66);
        out.push_back(0xB9);
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(iterations >> (8 * i)));
        const size_t loop = out.size();
        for (int i = 0; i < body_instructions; ++i) {
            Bytes ins = Instruction();
            if (Pick(5) == 0) {
                // A conditional jump over the next instruction.
                out.push_back(uint8_t(0x70 + Pick(16)));
                out.push_back(uint8_t(ins.size()));
            }
            out.insert(out.end(), ins.begin(), ins.end());
        }
        // dec ecx; jnz loop (near, 0F 85); hlt
        if (!code32_) out.push_back(0x66);
        out.push_back(0x49);
        const int32_t back = int32_t(loop) - int32_t(out.size() + (code32_ ? 6 : 4));
        out.push_back(0x0F);
        out.push_back(0x85);
        out.push_back(uint8_t(back));
        out.push_back(uint8_t(back >> 8));
        if (code32_) {
            out.push_back(uint8_t(back >> 16));
            out.push_back(uint8_t(back >> 24));
        }
        out.push_back(0xF4);
        return out;
    }

private:
    uint32_t Pick(uint32_t n) { return rng_() % n; }

    void Imm(Bytes& out, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) out.push_back(uint8_t(rng_()));
    }

    // A destination register: AX or DX, or their bytes.
    uint8_t Dest(bool byte) { return byte ? uint8_t(Pick(2) * 2 + Pick(2) * 4) : uint8_t(Pick(2) * 2); }

    // ModRM (and SIB and displacement) with reg field reg; mem chooses a
    // memory operand, rm_dest a register operand that gets written.
    void ModRm(Bytes& out, uint8_t reg, bool mem, bool rm_dest, bool byte, bool addr32) {
        if (!mem) {
            const uint8_t rm = rm_dest ? Dest(byte) : uint8_t(Pick(8));
            out.push_back(uint8_t(0xC0 | (reg << 3) | rm));
            return;
        }
        const uint8_t mod = uint8_t(Pick(3));
        uint8_t rm = uint8_t(Pick(8));
        if (!addr32) {
            out.push_back(uint8_t((mod << 6) | (reg << 3) | rm));
            if (mod == 0 && rm == 6) {
                const uint32_t d = 0x1000 + Pick(0x1000);
                out.push_back(uint8_t(d));
                out.push_back(uint8_t(d >> 8));
            } else if (mod == 1) {
                Imm(out, 1);
            } else if (mod == 2) {
                const uint32_t d = Pick(0x1000);
                out.push_back(uint8_t(d));
                out.push_back(uint8_t(d >> 8));
            }
            return;
        }
        // Base registers with addresses: EBX 3, EBP 5, ESI 6, EDI 7.
        static const uint8_t kBases[4] = {3, 5, 6, 7};
        bool absolute = false;
        if (rm == 4) {
            const uint8_t base = Pick(5) == 0 ? 5 : kBases[Pick(4)];
            const uint8_t index = Pick(3) == 0 ? 4 : kBases[2 + Pick(2)];
            out.push_back(uint8_t((mod << 6) | (reg << 3) | 4));
            out.push_back(uint8_t((Pick(4) << 6) | (index << 3) | base));
            absolute = mod == 0 && base == 5;
        } else {
            if (rm <= 2) rm = kBases[Pick(4)];
            out.push_back(uint8_t((mod << 6) | (reg << 3) | rm));
            absolute = mod == 0 && rm == 5;
        }
        if (absolute) {
            const uint32_t d = (code32_ ? 0x50000 : 0x1000) + Pick(0x1000);
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(d >> (8 * i)));
        } else if (mod == 1) {
            Imm(out, 1);
        } else if (mod == 2) {
            const uint32_t d = Pick(0x1000);
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(d >> (8 * i)));
        }
    }

    Bytes Instruction() {
        Bytes out;
        const bool wide = Pick(3) == 0;  // 66: the other operand size
        const bool other_addr = Pick(6) == 0;
        const bool addr32 = code32_ != other_addr;
        const bool mem = Pick(2) == 0;
        static const uint8_t kSegments[5] = {0x26, 0x36, 0x3E, 0x64, 0x65};
        if (mem && Pick(4) == 0) out.push_back(kSegments[Pick(5)]);
        if (wide) out.push_back(0x66);
        if (other_addr) out.push_back(0x67);
        const bool size32 = code32_ != wide;
        const unsigned vbytes = size32 ? 4 : 2;
        switch (Pick(9)) {
            case 0:
            case 1: {  // two-operand ALU, forms 0-5
                const uint8_t op = uint8_t(Pick(8));
                const uint8_t form = uint8_t(Pick(6));
                const bool byte = (form & 1) == 0;
                out.push_back(uint8_t(op * 8 + form));
                if (form <= 1)
                    ModRm(out, uint8_t(Pick(8)), mem, true, byte, addr32);
                else if (form <= 3)
                    ModRm(out, Dest(byte), mem, false, byte, addr32);
                else
                    Imm(out, byte ? 1 : vbytes);
                break;
            }
            case 2: {  // group 1
                static const uint8_t kOps[3] = {0x80, 0x81, 0x83};
                const uint8_t op = kOps[Pick(3)];
                out.push_back(op);
                ModRm(out, uint8_t(Pick(8)), mem, true, op == 0x80, addr32);
                Imm(out, op == 0x81 ? vbytes : 1);
                break;
            }
            case 3:  // INC or DEC of AX or DX
                out.push_back(uint8_t(0x40 + Pick(2) * 8 + Pick(2) * 2));
                break;
            case 4: {  // MOV 88-8B
                const uint8_t op = uint8_t(0x88 + Pick(4));
                const bool byte = (op & 1) == 0;
                out.push_back(op);
                if (op <= 0x89)
                    ModRm(out, uint8_t(Pick(8)), mem, true, byte, addr32);
                else
                    ModRm(out, Dest(byte), mem, false, byte, addr32);
                break;
            }
            case 5: {  // MOV register, immediate
                const bool byte = Pick(2) == 0;
                out.push_back(uint8_t((byte ? 0xB0 : 0xB8) + Dest(byte)));
                Imm(out, byte ? 1 : vbytes);
                break;
            }
            case 6: {  // TEST (not cached)
                out.push_back(uint8_t(0x84 + Pick(2)));
                ModRm(out, uint8_t(Pick(8)), mem, false, false, addr32);
                break;
            }
            case 7: {  // shifts, PUSH/POP, LEA (not cached)
                static const Bytes kOthers[4] = {{0xD1, 0xE0}, {0x50, 0x5A}, {0xD0, 0xCC}, {0x92, 0x92}};
                const Bytes& o = kOthers[Pick(4)];
                out.insert(out.end(), o.begin(), o.end());
                break;
            }
            default: {  // a short jump over a two-byte instruction (no 66: it would cut EIP to 16 bits)
                out.clear();
                out.push_back(0xEB);
                out.push_back(2);
                out.push_back(0x31);
                out.push_back(0xC0);
                break;
            }
        }
        return out;
    }

    std::mt19937 rng_;
    bool code32_;
};

void SetAddressRegisters(Twin& t) {
    t.Each([&](InterpMachine& m, CpuTiming&) {
        Cpu& c = m.cpu;
        c.regs[0] = 0x12345678;
        c.regs[2] = 0x9E3779B9;
        c.regs[3] = t.code32 ? 0x40100 : 0x100;
        c.regs[5] = t.code32 ? 0x40400 : 0x400;
        c.regs[6] = 0x200;
        c.regs[7] = 0x300;
        if (t.code32) c.regs[4] = 0x70000;
    });
}

struct RandomCase {
    const char* what;
    Timing timing;
    bool flat32;
};

TEST(DecodeCache, GeneratedProgramsMatchTheOrdinaryDispatch) {
    const RandomCase cases[] = {
        {"real mode, basic loop", Timing::kBasic, false},
        {"real mode, Pentium loop", Timing::kPentium, false},
        {"paged 32-bit, basic loop", Timing::kBasic, true},
        {"paged 32-bit, Pentium loop", Timing::kPentium, true},
        {"real mode, 386 bus-timed loop", Timing::kBus386, false},
        {"paged 32-bit, 386 bus-timed loop", Timing::kBus386, true},
        {"real mode, 486 cycle-timed loop", Timing::kCycles486, false},
        {"real mode, 486 fully timed loop", Timing::kFull486, false},
        {"paged 32-bit, 486 fully timed loop", Timing::kFull486, true},
        {"paged 32-bit, 486 fully timed loop with its cache", Timing::kFull486Cached, true},
    };
    for (const RandomCase& rc : cases) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(testing::Message() << rc.what << " seed " << seed);
            Twin t(rc.timing, rc.flat32);
            SetAddressRegisters(t);
            Generator g(seed, rc.flat32);
            t.Place(g.Program(24, 40));
            // Odd slice lengths end runs at every kind of instruction.
            t.RunAndCompare(2000, 37 + seed * 11);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
            EXPECT_GT(t.a.cpu.decode_cache_hits, 500u);
            EXPECT_EQ(t.b.cpu.decode_cache_hits, 0u);
        }
    }
}

// Instructions that load the register their own address is formed from
// (a list walk): the timing models charge the address the instruction
// read, not the one its result points at.
TEST(DecodeCache, LoadIntoTheAddressRegister) {
    for (Timing timing : {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kFull486}) {
        Twin t(timing, false);
        SetAddressRegisters(t);
        t.Each([](InterpMachine& m, CpuTiming&) {
            // A ring of list nodes, one every 0x0FF2 bytes so the walk
            // crosses pages and alignments; the last points to the first.
            const uint32_t ds = m.Linear(SEG_DS, 0);
            for (uint32_t i = 0; i < 16; ++i) {
                const uint16_t here = uint16_t(0x1000 + i * 0x0FF2);
                const uint16_t next = uint16_t(0x1000 + ((i + 1) % 16) * 0x0FF2);
                m.Poke16(ds + here, next);
            }
            m.cpu.regs[3] = 0x1000;
        });
        // loop: mov bx,[bx] ; add ax,[bx] ; dec cx ; jnz loop ; hlt
        t.Place({0xB9, 200, 0, 0x8B, 0x1F, 0x03, 0x07, 0x49, 0x75, 0xF9, 0xF4});
        t.RunAndCompare(400, 47);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.decode_cache_hits, 400u);
    }
}

// An instruction that rewrites the immediate of a later cached one, and one
// that rewrites its own ModRM: the cached copies must not be used.
TEST(DecodeCache, CodeThatRewritesItselfIsSeen) {
    for (Timing timing : {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kFull486}) {
        Twin t(timing, false);
        SetAddressRegisters(t);
        // 0100: mov cx,20
        // 0103: add al,1                ; its immediate is rewritten below
        // 0105: mov cs:[0104],al
        // 010A: xor byte cs:[0111],8    ; ModRM of the ADD below: AX,DX <-> AX,BX
        // 0110: add ax,dx
        // 0112: dec cx ; jnz 0103 ; hlt
        const Bytes code = {0xB9, 20,   0,    0x04, 0x01, 0x2E, 0x88, 0x06, 0x04, 0x01, 0x2E,
                            0x80, 0x36, 0x11, 0x01, 0x08, 0x01, 0xD0, 0x49, 0x75, 0xEE, 0xF4};
        t.Place(code);
        t.RunAndCompare(200, 53);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.decode_cache_hits, 20u);
    }
}

// A memory operand that walks to the end of the segment: the cached handler
// leaves it to the ordinary path, which raises #GP; the handler (IRET to a
// reset of BX) lets the loop go on. Also a page that becomes not present.
TEST(DecodeCache, OperandsThatLeaveTheFastPathOrFault) {
    for (Timing timing : {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kFull486}) {
        Twin t(timing, false);
        SetAddressRegisters(t);
        t.Each([](InterpMachine& m, CpuTiming&) {
            // #GP (13) handler at 0000:0600: mov bx,0xFFF0 ; add sp,0 ; iret ... restart faulting ADD.
            const uint8_t handler[] = {0xBB, 0xF0, 0xFF, 0xCF};
            std::memcpy(m.Ram() + 0x600, handler, sizeof(handler));
            const uint32_t vec = 0x0600;
            std::memcpy(m.Ram() + 13 * 4, &vec, 4);
            m.cpu.regs[3] = 0xFFF0;
        });
        // loop: add [bx],ax ; inc bx ; inc bx ; inc bx ; dec cx ; jnz loop ; hlt
        const Bytes code = {0xB9, 40, 0, 0x01, 0x07, 0x43, 0x43, 0x43, 0x49, 0x75, 0xF8, 0xF4};
        t.Place(code);
        t.RunAndCompare(400, 41);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.decode_cache_hits, 50u);
    }
    // Paged: the data page turns not present between runs; #PF goes to a
    // handler only the ordinary path can reach.
    Twin t(Timing::kBasic, true);
    SetAddressRegisters(t);
    // add [ebx],eax ; dec ecx ; jnz ; hlt
    t.Place({0xB9, 0x00, 0x10, 0, 0, 0x01, 0x03, 0x49, 0x75, 0xFB, 0xF4});
    t.RunAndCompare(3, 200);
    if (HasFatalFailure()) return;
    t.Each([](InterpMachine& m, CpuTiming&) {
        uint32_t pte;
        std::memcpy(&pte, m.Ram() + 0x181000 + 0x40 * 4, 4);
        pte &= ~1u;
        std::memcpy(m.Ram() + 0x181000 + 0x40 * 4, &pte, 4);
        m.cpu.InvalidateTlbPage(0x40000);
    });
    StepResult ra, rb;
    t.a.context.start_cycles = t.b.context.start_cycles = 0;
    t.a.cpu.Run(ra, 200, &t.a.context, false);
    t.b.cpu.Run(rb, 200, &t.b.context, false);
    EXPECT_TRUE(ra.stopped);
    EXPECT_EQ(ra.exception, rb.exception);
    EXPECT_EQ(ra.vector, rb.vector);
    EXPECT_EQ(ra.instructions, rb.instructions);
    EXPECT_EQ(ra.cycles, rb.cycles);
    EXPECT_EQ(t.a.cpu.cr2, 0x40100u);
    EXPECT_EQ(t.a.cpu.cr2, t.b.cpu.cr2);
}

// STI holds interrupts off for one more instruction, also when that one
// runs from the cache; a run that may stop for interrupts stops after it.
TEST(DecodeCache, InterruptShadowAfterSti) {
    for (Timing timing : {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kFull486}) {
        Twin t(timing, false);
        SetAddressRegisters(t);
        // loop: cli ; add ax,dx ; sti ; add dx,ax ; xor ax,dx ; dec cx ; jnz loop ; hlt
        t.Place({0xB9, 30, 0, 0xFA, 0x01, 0xD0, 0xFB, 0x01, 0xC2, 0x31, 0xD0, 0x49, 0x75, 0xF5, 0xF4});
        t.RunAndCompare(400, 1000, true);
        if (HasFatalFailure()) return;
        EXPECT_GT(t.a.cpu.decode_cache_hits, 20u);
        // One run ends right after the instruction that follows STI.
        t.a.cpu.eip = 0x103;
        t.a.cpu.halted = 0;
        t.a.cpu.UpdateSlowPathFlag();
        t.a.cpu.regs[1] = 5;
        StepResult r;
        t.a.context.start_cycles = 0;
        t.a.cpu.Run(r, 1000, &t.a.context, true);
        EXPECT_EQ(t.a.cpu.eip, 0x109u) << "stopped after ADD DX,AX, not after STI";
        EXPECT_EQ(r.instructions, 4u);
    }
}

// A run that starts with the recheck flag raised runs one instruction, as
// it does without the cache.
TEST(DecodeCache, RaisedRecheckStopsAfterOneInstruction) {
    for (Timing timing : {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kFull486}) {
        Twin t(timing, false);
        SetAddressRegisters(t);
        t.Place({0xB9, 0, 1, 0x01, 0xD0, 0x31, 0xC2, 0x49, 0x75, 0xF9, 0xF4});
        t.RunAndCompare(3, 60);  // fills the cache
        ASSERT_FALSE(t.a.cpu.halted);
        if (HasFatalFailure()) return;
        t.Each([](InterpMachine& m, CpuTiming&) { m.context.recheck = 1; });
        t.RunAndCompare(1, 1000);
        if (HasFatalFailure()) return;
        StepResult r;
        t.a.context.start_cycles = 0;
        t.a.cpu.Run(r, 1000, &t.a.context, false);
        EXPECT_EQ(r.instructions, 1u);
        EXPECT_TRUE(r.stopped);
    }
}

// A handler put in the table in place of a built-in one is the one that runs.
bool CountingAdd(Cpu& c) {
    c.regs[7] += 1;
    return OpAddEvGv(c);
}

TEST(DecodeCache, ReplacedHandlerIsAlwaysCalled) {
    const OpHandler saved = OpcodeTable[256 + 0x01];
    OpcodeTable[256 + 0x01] = CountingAdd;
    InterpMachine m;
    m.cpu.regs[7] = 0;
    m.Code({0xB9, 50, 0, 0x01, 0xD0, 0x49, 0x75, 0xFB, 0xF4});
    StepResult r;
    m.cpu.Run(r, 100000, &m.context, false);
    OpcodeTable[256 + 0x01] = saved;
    EXPECT_TRUE(m.cpu.halted);
    EXPECT_EQ(m.cpu.regs[7], 50u);
}

}  // namespace
