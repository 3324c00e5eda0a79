// Compiled blocks against the interpreter: two machines run the same code
// slice by slice, one with the recompiler on (compiling at the first run),
// one interpreting, and every register, flag, segment cache, byte of RAM,
// cycle and instruction count must agree after every slice. The slices are
// short and of varied length, so blocks are left at every instruction.
// Programs are generated from fixed seeds over the translated forms and the
// forms blocks hand to the interpreter, in real mode, 16-bit protected
// mode, flat 32-bit mode and with paging on; further cases cover faults in
// the middle of a block, code that rewrites itself and the switch itself.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "../interp/interp_machine.h"
#include "cpu/dynarec/dynarec.h"
#include "log.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Mode { kReal, kProtected16, kFlat32, kPaged32 };

void SetFlat(InterpMachine& m, bool paging, uint32_t eip) {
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
    c.WriteCr0(CR0_PE | (paging ? CR0_PG : 0));
    c.UpdateMode();
    c.FlushTlb();
    c.OnCodeSegmentChanged();
    c.eip = eip;
}

bool Is32(Mode mode) { return mode == Mode::kFlat32 || mode == Mode::kPaged32; }

// The same machine twice: a with compiled blocks, b interpreting.
struct Twin {
    InterpMachine a, b;
    Mode mode;

    explicit Twin(Mode m, int family = 4) : a(family), b(family), mode(m) {
        EXPECT_TRUE(a.cpu.SetDynarec(true));
        a.cpu.dynarec->compile_threshold = 1;
        Each([&](InterpMachine& x) {
            if (m == Mode::kProtected16) x.SetProtectedMode(true);
            if (Is32(m)) SetFlat(x, m == Mode::kPaged32, 0x20000);
            std::mt19937 fill(7);
            for (uint32_t i = 0x20000; i < 0x60000; ++i) x.Ram()[i] = uint8_t(fill());
            Cpu& c = x.cpu;
            c.regs[0] = 0x12345678;
            c.regs[2] = 0x9E3779B9;
            c.regs[3] = Is32(m) ? 0x40100 : 0x100;
            c.regs[5] = Is32(m) ? 0x40400 : 0x400;
            c.regs[6] = 0x200;
            c.regs[7] = 0x300;
            if (Is32(m)) c.regs[4] = 0x70000;
        });
    }

    void Each(const std::function<void(InterpMachine&)>& f) {
        f(a);
        f(b);
    }

    uint32_t CodeAddress() const { return a.Linear(SEG_CS, a.cpu.eip); }

    void Place(const Bytes& code, uint32_t at = 0xFFFFFFFF) {
        if (at == 0xFFFFFFFF) at = CodeAddress();
        Each([&](InterpMachine& m) {
            std::memcpy(m.Ram() + at, code.data(), code.size());
            m.cpu.fetch.length = 0;
        });
        placed = code;
    }

    std::string Dump(const Cpu& c) const {
        std::ostringstream s;
        s << std::hex << "eip " << c.eip << " eflags " << c.eflags;
        for (int r = 0; r < 8; ++r) s << " r" << r << "=" << c.regs[r];
        s << "\ncode:";
        for (uint8_t byte : placed) s << " " << int(byte);
        return s.str();
    }

    // Runs both machines slice by slice and compares them after each slice.
    void RunAndCompare(int slices, uint32_t slice_cycles, bool vary = true) {
        std::mt19937 lengths(slice_cycles);
        for (int i = 0; i < slices && !(a.cpu.halted && b.cpu.halted); ++i) {
            const std::string before = Dump(b.cpu);
            const uint32_t length = vary ? 1 + lengths() % slice_cycles : slice_cycles;
            StepResult ra, rb;
            a.context.start_cycles = 0;
            b.context.start_cycles = 0;
            a.cpu.Run(ra, length, &a.context, false);
            b.cpu.Run(rb, length, &b.context, false);
            SCOPED_TRACE(testing::Message() << "slice " << i << " of " << length << " cycles; before it: " << before);
            ASSERT_EQ(ra.cycles, rb.cycles);
            ASSERT_EQ(ra.instructions, rb.instructions);
            ASSERT_EQ(ra.completed, rb.completed);
            ASSERT_EQ(ra.stopped, rb.stopped);
            ASSERT_EQ(ra.exception, rb.exception);
            ASSERT_EQ(ra.vector, rb.vector);
            ASSERT_EQ(a.cpu.eip, b.cpu.eip);
            ASSERT_EQ(a.cpu.eflags, b.cpu.eflags);
            for (int r = 0; r < 8; ++r) ASSERT_EQ(a.cpu.regs[r], b.cpu.regs[r]) << "register " << r;
            for (int s = 0; s < 6; ++s) {
                ASSERT_EQ(a.cpu.seg[s].selector, b.cpu.seg[s].selector);
                ASSERT_EQ(a.cpu.seg[s].base, b.cpu.seg[s].base);
                ASSERT_EQ(a.cpu.seg[s].limit, b.cpu.seg[s].limit);
                ASSERT_EQ(a.cpu.seg[s].attributes, b.cpu.seg[s].attributes);
            }
            ASSERT_EQ(a.cpu.cr2, b.cpu.cr2);
            ASSERT_EQ(a.cpu.shadow_kind, b.cpu.shadow_kind);
            ASSERT_EQ(a.cpu.slice_cycles, b.cpu.slice_cycles);
            ASSERT_EQ(a.cpu.timing_state.jump_target_components, b.cpu.timing_state.jump_target_components);
            ASSERT_EQ(std::memcmp(a.Ram(), b.Ram(), InterpMachine::kRamSize), 0) << "memory differs";
        }
    }

    Bytes placed;
};

// Random programs around a counted loop. BX, BP, SI, DI hold addresses and
// CX the count; only AX and DX (and their bytes) are ever written.
class Generator {
public:
    Generator(uint32_t seed, bool code32) : rng_(seed), code32_(code32) {}

    Bytes Program(int body_instructions, uint32_t iterations) {
        Bytes out;
        if (!code32_) out.push_back(0x66);
        out.push_back(0xB9);  // mov ecx, iterations
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(iterations >> (8 * i)));
        const size_t loop = out.size();
        for (int i = 0; i < body_instructions; ++i) {
            Bytes ins = Instruction();
            if (Pick(5) == 0) {
                out.push_back(uint8_t(0x70 + Pick(16)));  // Jcc over the next instruction
                out.push_back(uint8_t(ins.size()));
            }
            out.insert(out.end(), ins.begin(), ins.end());
        }
        if (!code32_) out.push_back(0x66);
        out.push_back(0x49);  // dec ecx
        const int32_t back = int32_t(loop) - int32_t(out.size() + 2);
        if (back >= -128) {
            out.push_back(0x75);  // jnz loop (short: a translated jump)
            out.push_back(uint8_t(back));
        } else {
            const int32_t near_back = int32_t(loop) - int32_t(out.size() + (code32_ ? 6 : 4));
            out.push_back(0x0F);
            out.push_back(0x85);
            for (int i = 0; i < (code32_ ? 4 : 2); ++i) out.push_back(uint8_t(near_back >> (8 * i)));
        }
        out.push_back(0xF4);
        return out;
    }

private:
    uint32_t Pick(uint32_t n) { return rng_() % n; }
    void Imm(Bytes& out, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) out.push_back(uint8_t(rng_()));
    }
    uint8_t Dest(bool byte) { return byte ? uint8_t(Pick(2) * 2 + Pick(2) * 4) : uint8_t(Pick(2) * 2); }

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
        static const uint8_t kBases[4] = {3, 5, 6, 7};
        bool absolute = false;
        if (rm == 4) {
            // Index 100b (no index) included: the i386 and i486 differ there.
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
        const bool wide = Pick(3) == 0;
        const bool other_addr = Pick(6) == 0;
        const bool addr32 = code32_ != other_addr;
        const bool mem = Pick(3) == 0;
        static const uint8_t kSegments[5] = {0x26, 0x36, 0x3E, 0x64, 0x65};
        if (mem && Pick(4) == 0) out.push_back(kSegments[Pick(5)]);
        if (wide) out.push_back(0x66);
        if (other_addr) out.push_back(0x67);
        const bool size32 = code32_ != wide;
        const unsigned vbytes = size32 ? 4 : 2;
        switch (Pick(10)) {
            case 0:
            case 1:
            case 2: {  // two-operand ALU, forms 0-5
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
            case 3: {  // group 1
                static const uint8_t kOps[3] = {0x80, 0x81, 0x83};
                const uint8_t op = kOps[Pick(3)];
                out.push_back(op);
                ModRm(out, uint8_t(Pick(8)), mem, true, op == 0x80, addr32);
                Imm(out, op == 0x81 ? vbytes : 1);
                break;
            }
            case 4:  // INC or DEC of AX or DX
                out.push_back(uint8_t(0x40 + Pick(2) * 8 + Pick(2) * 2));
                break;
            case 5: {  // MOV 88-8B
                const uint8_t op = uint8_t(0x88 + Pick(4));
                const bool byte = (op & 1) == 0;
                out.push_back(op);
                if (op <= 0x89)
                    ModRm(out, uint8_t(Pick(8)), mem, true, byte, addr32);
                else
                    ModRm(out, Dest(byte), mem, false, byte, addr32);
                break;
            }
            case 6: {  // MOV register, immediate
                const bool byte = Pick(2) == 0;
                out.push_back(uint8_t((byte ? 0xB0 : 0xB8) + Dest(byte)));
                Imm(out, byte ? 1 : vbytes);
                break;
            }
            case 7: {  // forms blocks leave to the interpreter
                static const Bytes kOthers[5] = {{0xD1, 0xE0}, {0x50, 0x5A}, {0x85, 0xC2}, {0x92, 0x92}, {0x90}};
                out.clear();
                const Bytes& o = kOthers[Pick(5)];
                out.insert(out.end(), o.begin(), o.end());
                break;
            }
            default: {  // a short jump over a two-byte instruction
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

TEST(Dynarec, GeneratedProgramsMatchTheInterpreter) {
    struct RandomCase {
        const char* what;
        Mode mode;
        int family;
    };
    const RandomCase cases[] = {
        {"real mode, 486", Mode::kReal, 4},
        {"real mode, 386", Mode::kReal, 3},
        {"16-bit protected mode", Mode::kProtected16, 4},
        {"flat 32-bit, 386", Mode::kFlat32, 3},
        {"flat 32-bit, 486", Mode::kFlat32, 4},
        {"paged 32-bit", Mode::kPaged32, 4},
        {"paged 32-bit, Pentium", Mode::kPaged32, 5},
    };
    for (const RandomCase& rc : cases) {
        for (uint32_t seed = 1; seed <= 10; ++seed) {
            SCOPED_TRACE(testing::Message() << rc.what << " seed " << seed);
            Twin t(rc.mode, rc.family);
            Generator g(seed, Is32(rc.mode));
            t.Place(g.Program(20, 60));
            t.RunAndCompare(6000, 41 + seed * 13);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
            if (rc.family == 5) {
                // The Pentium loop keeps its pairing accounting per instruction: no blocks there.
                EXPECT_EQ(t.a.cpu.dynarec->block_runs, 0u);
            } else {
                EXPECT_GT(t.a.cpu.dynarec->block_runs, 50u);
                EXPECT_GT(t.a.cpu.dynarec->blocks_compiled, 0u);
            }
        }
    }
}

// Real-mode handler at 0000:0600 for vector v: the given bytes, then IRET.
void RealHandler(Twin& t, uint8_t vector, Bytes body) {
    body.push_back(0xCF);
    t.Each([&](InterpMachine& m) {
        const uint32_t at = 0x600 + vector * 0x20;
        std::memcpy(m.Ram() + at, body.data(), body.size());
        std::memcpy(m.Ram() + vector * 4, &at, 4);
    });
}

// Instructions of a block that fault or leave the fast path after others of
// the block completed: the completed ones keep their results, the faulting
// one is the interpreter's, and the block is left there.
TEST(Dynarec, FaultsInTheMiddleOfABlock) {
    {
        SCOPED_TRACE("segment limit: a word at offset 0xFFFF raises #GP");
        Twin t(Mode::kReal);
        RealHandler(t, 13, {0xBB, 0xF0, 0xFF});  // mov bx,0xFFF0
        t.Each([](InterpMachine& m) { m.cpu.regs[3] = 0xFFF0; });
        // loop: mov dx,7 ; add [bx],ax ; inc bx ; inc bx ; inc bx ; dec cx ; jnz loop ; hlt
        t.Place({0xB9, 60, 0, 0xBA, 7, 0, 0x01, 0x07, 0x43, 0x43, 0x43, 0x49, 0x75, 0xF5, 0xF4});
        t.RunAndCompare(3000, 23);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 20u);
    }
    {
        SCOPED_TRACE("#DE: a division by zero between translated instructions");
        Twin t(Mode::kReal);
        RealHandler(t, 0, {0xB3, 0x03});  // mov bl,3 (the divisor)
        // loop: mov ax,100 ; add dx,ax ; mov bl,0 ; div bl ; inc dx ; dec cx ; jnz loop ; hlt
        t.Place({0xB9, 40, 0, 0xB8, 0x64, 0x00, 0x01, 0xC2, 0xB3, 0x00, 0xF6, 0xF3, 0x42, 0x49, 0x75, 0xF3, 0xF4});
        t.RunAndCompare(3000, 29);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 20u);
    }
    {
        SCOPED_TRACE("a page that goes missing under a 4-byte read at page offset 0xFFD");
        Twin t(Mode::kPaged32);
        // loop: mov eax,0x11111111 ; mov edx,[0x50FFD] ; inc ebx ; dec ecx ; jnz loop ; hlt
        t.Place({0xB9, 0x00, 0x10, 0,    0,    0xB8, 0x11, 0x11, 0x11, 0x11, 0x8B,
                 0x15, 0xFD, 0x0F, 0x05, 0x00, 0x43, 0x49, 0x75, 0xF1, 0xF4});
        t.RunAndCompare(40, 97, false);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GT(t.a.cpu.dynarec->block_runs, 5u);
        t.Each([](InterpMachine& m) {
            const uint32_t pte = 0x51000;  // not present
            std::memcpy(m.Ram() + 0x181000 + 0x51 * 4, &pte, 4);
            m.cpu.FlushTlb();
            m.cpu.regs[0] = 0;
        });
        // No IDT: the fault ends in a shutdown on both machines alike.
        t.RunAndCompare(40, 97, false);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(t.a.cpu.cr2, 0x51000u);
        EXPECT_EQ(t.a.cpu.regs[0], 0x11111111u) << "the instruction before the fault completed";
    }
    {
        SCOPED_TRACE("expand-down data segment in 16-bit protected mode");
        Twin t(Mode::kProtected16);
        t.Each([](InterpMachine& m) {
            CpuSegment& ds = m.cpu.seg[SEG_DS];
            ds.attributes |= SEGA_EXPAND_DOWN;
            ds.limit = 0x0FFF;  // offsets 0x1000-0xFFFF are inside
            m.cpu.OnSegmentChanged(ds);
            m.cpu.regs[3] = 0x1040;
        });
        // loop: mov dx,5 ; mov ax,[bx] ; dec bx ; dec bx ; dec cx ; jnz loop ; hlt  (BX walks below 0x1000)
        t.Place({0xB9, 80, 0, 0xBA, 5, 0, 0x8B, 0x07, 0x4B, 0x4B, 0x49, 0x75, 0xF5, 0xF4});
        t.RunAndCompare(400, 31);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_LT(t.a.cpu.regs[3] & 0xFFFF, 0x1000u) << "the walk reached the fault";
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 5u);
    }
}

// passes times: a loop of inner iterations over instruction (at 0106), then
// XOR change into its byte patched:
// 0100: mov bx,passes ; 0103: mov cx,inner ; 0106: <instruction> ; inc dx ; dec cx ; jnz 0106 ;
//       xor byte cs:[0106 + patched],change ; dec bx ; jnz 0103 ; hlt
Bytes RewritingLoop(const Bytes& instruction, uint8_t patched, uint8_t change, uint8_t passes, uint8_t inner) {
    const uint32_t length = uint32_t(instruction.size());
    Bytes code = {0xBB, passes, 0, 0xB9, inner, 0};
    code.insert(code.end(), instruction.begin(), instruction.end());
    const uint16_t patch = uint16_t(0x106 + patched);
    const Bytes tail = {
        0x42,   0x49, 0x75, uint8_t(-int(length + 4)),  0x2E, 0x80, 0x36, uint8_t(patch), uint8_t(patch >> 8),
        change, 0x4B, 0x75, uint8_t(-int(length + 16)), 0xF4};
    code.insert(code.end(), tail.begin(), tail.end());
    return code;
}

// Code that rewrites its own bytes while they are compiled: a loop runs
// twenty times from its compiled block, then the program changes one byte
// of the loop's first instruction and runs it again. The new bytes run,
// whether the write changed an immediate, a displacement, a ModRM or an
// opcode (INC AX -> DEC AX changes only the top five bits of a byte whose
// low three bits name the register; INC AX -> INC DX only the low bits).
TEST(Dynarec, CodeThatRewritesItselfRunsAsWritten) {
    struct SmcCase {
        const char* what;
        Bytes instruction;  // at 0106, the loop's start
        uint8_t patched;    // its byte that changes
        uint8_t change;     // XORed into it
    };
    const SmcCase cases[] = {
        {"immediate", {0x05, 0x01, 0x01}, 1, 0x10},                     // add ax,0x0101
        {"displacement", {0x03, 0x06, 0x00, 0x10}, 2, 0x22},            // add ax,[0x1000]
        {"ModRM", {0x01, 0xD0}, 1, 0x08},                               // add ax,dx -> add ax,bx
        {"opcode, top bits of a register-form byte", {0x40}, 0, 0x08},  // inc ax -> dec ax
        {"opcode, low bits", {0x40}, 0, 0x02},                          // inc ax -> inc dx
        {"opcode, another form", {0x01, 0xD0}, 0, 0x28},                // add ax,dx -> sub ax,dx
    };
    for (const SmcCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes code = RewritingLoop(c.instruction, c.patched, c.change, 3, 20);
        Twin t(Mode::kReal);
        t.Place(code);
        t.RunAndCompare(600, 61);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GE(t.a.cpu.dynarec->invalidations, 2u) << "the changed block was seen changed each time";
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 30u);
    }
}

void PlaceCode(InterpMachine& m, const Bytes& code) {
    std::memcpy(m.Ram() + m.Linear(SEG_CS, m.cpu.eip), code.data(), code.size());
    m.cpu.fetch.length = 0;
}

// Runs code until it halts; the machine's recompiler as it is set.
void RunToHalt(InterpMachine& m, uint32_t slice = 1000) {
    for (int i = 0; i < 10000 && !m.cpu.halted; ++i) {
        StepResult r;
        m.context.start_cycles = 0;
        m.cpu.Run(r, slice, &m.context, false);
    }
}

TEST(Dynarec, CompileThresholdAndLifecycle) {
    // loop: inc ax ; add dx,ax ; dec cx ; jnz loop ; hlt (starting at the loop)
    const Bytes loop = {0x40, 0x01, 0xC2, 0x49, 0x75, 0xFA, 0xF4};
    struct ThresholdCase {
        uint16_t arrivals;
        uint64_t compiled;
    };
    // The loop's start is reached once at the start and once per taken jump;
    // the default threshold compiles it on the eighth.
    for (const ThresholdCase& c : {ThresholdCase{7, 0}, ThresholdCase{8, 1}, ThresholdCase{50, 1}}) {
        InterpMachine m(4);
        ASSERT_TRUE(m.cpu.SetDynarec(true));
        EXPECT_EQ(m.cpu.dynarec->compile_threshold, 8u);
        PlaceCode(m, loop);
        m.cpu.regs[1] = c.arrivals;
        RunToHalt(m, 100000);
        EXPECT_TRUE(m.cpu.halted);
        EXPECT_EQ(m.cpu.dynarec->blocks_compiled, c.compiled) << c.arrivals << " arrivals";
    }

    InterpMachine m(4);
    ASSERT_TRUE(m.cpu.SetDynarec(true));
    Dynarec& d = *m.cpu.dynarec;
    EXPECT_EQ(d.code_used, d.trampoline_size);
    EXPECT_GT(d.trampoline_size, 0u);
    EXPECT_EQ(d.trampoline_size % 16, 0u);
    PlaceCode(m, loop);
    m.cpu.regs[1] = 100;
    RunToHalt(m, 100000);
    ASSERT_EQ(d.blocks_compiled, 1u);
    const uint32_t used = d.code_used;
    EXPECT_GT(used, d.trampoline_size);
    // Switching on again keeps the blocks.
    const uint32_t records = d.block_count;
    EXPECT_TRUE(m.cpu.SetDynarec(true));
    EXPECT_EQ(d.code_used, used);
    EXPECT_EQ(d.block_count, records);
    // A changed timing drops them all; the trampolines stay.
    m.cpu.RefreshTiming();
    EXPECT_EQ(d.code_used, d.trampoline_size);
    EXPECT_EQ(d.block_count, 0u);
    // With this frame's compile budget spent nothing new is compiled until the next frame.
    const auto rerun = [&] {
        m.cpu.halted = 0;
        m.cpu.eip = 0x100;
        m.cpu.regs[1] = 100;
        m.cpu.fetch.length = 0;
        RunToHalt(m, 100000);
    };
    const uint64_t compiled = d.blocks_compiled;
    d.compile_budget = 0;
    rerun();
    EXPECT_EQ(d.blocks_compiled, compiled);
    d.NewFrame();
    EXPECT_EQ(d.compile_budget, Dynarec::kCompilesPerFrame);
    rerun();
    EXPECT_EQ(d.blocks_compiled, compiled + 1);
    // Off: nothing runs compiled, and the machine goes on interpreted.
    EXPECT_FALSE(m.cpu.SetDynarec(false));
    EXPECT_FALSE(m.cpu.DynarecEnabled());
    const uint64_t runs = d.block_runs;
    m.cpu.halted = 0;
    m.cpu.eip = 0x100;
    m.cpu.regs[1] = 100;
    m.cpu.fetch.length = 0;
    RunToHalt(m);
    EXPECT_TRUE(m.cpu.halted);
    EXPECT_EQ(d.block_runs, runs);
}

// A block rewritten again and again stays interpreted after 16 rewrites.
TEST(Dynarec, RewrittenBlocksBackOff) {
    Twin t(Mode::kReal);
    // Twenty passes of five iterations, the immediate of add ax,0x0101 changed after each.
    t.Place(RewritingLoop({0x05, 0x01, 0x01}, 1, 0x10, 20, 5));
    t.RunAndCompare(3000, 37);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(t.b.cpu.halted);
    Dynarec& d = *t.a.cpu.dynarec;
    uint32_t backed_off = 0;
    for (uint32_t i = 0; i < d.block_count; ++i)
        if (d.blocks[i].status == Dynarec::kNotCompilable && d.blocks[i].invalidations == Dynarec::kMaxInvalidations)
            ++backed_off;
    EXPECT_EQ(backed_off, 1u);
    EXPECT_EQ(d.invalidations, Dynarec::kMaxInvalidations);
}

// A host without executable memory: one line, the recompiler stays off,
// the machine runs on in the interpreter.
TEST(Dynarec, NoExecutableMemory) {
    CodeBuffer::refuse_for_test = true;
    InterpMachine m(4);
    testing::internal::CaptureStdout();
    const bool first = m.cpu.SetDynarec(true);
    const bool second = m.cpu.SetDynarec(true);
    const std::string out = testing::internal::GetCapturedStdout();
    CodeBuffer::refuse_for_test = false;
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(m.cpu.DynarecEnabled());
    EXPECT_EQ(m.cpu.dynarec->unavailable, 1);
    EXPECT_EQ(out, "Dynarec unavailable, the CPU runs in the interpreter\n");
    m.Code({0x40, 0x01, 0xC2, 0x49, 0x75, 0xFA, 0xF4});
    m.cpu.regs[1] = 100;
    RunToHalt(m);
    EXPECT_TRUE(m.cpu.halted);
    EXPECT_EQ(m.cpu.regs[1], 0u);
}

}  // namespace
