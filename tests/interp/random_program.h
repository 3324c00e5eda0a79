// Generated test programs over the decoded-instruction cache's forms, and a
// flat 32-bit set-up to run them in; shared by the tests that hold the run
// loops' fast paths against the ordinary dispatch.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "interp_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 32-bit flat protected mode, with paging unless told not (an identity map
// of the first 4 MB).
void SetFlatPaged(InterpMachine& m, uint32_t eip, bool paging = true) {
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

// Random programs of the cached forms (and a few others) around a counted
// loop. Registers BX, SI, DI, BP hold addresses and CX the count; only AX
// and DX (and their bytes) are ever written.
class Generator {
public:
    // short_loop: the loop closes with a short JNZ where it reaches.
    // more_forms: MOV r/m,imm, TEST accumulator,imm, MOV between the
    // accumulator and a direct offset, LEA, MOV r/m,Sreg, MOVZX and MOVSX
    // as well. segment_loads (real mode, with more_forms): MOV of ES, DS, FS
    // or GS from a register or memory as well, every data segment left at a
    // base inside the data area.
    // stack_forms: PUSH and POP of registers (POP into AX or DX only),
    // calls of small subroutines that return with RET and near jumps, a
    // quarter of the instructions; the stack stays balanced over each.
    Generator(uint32_t seed, bool code32, bool short_loop = false, bool more_forms = false, bool segment_loads = false,
              bool stack_forms = false)
        : rng_(seed),
          code32_(code32),
          short_loop_(short_loop),
          more_forms_(more_forms),
          segment_loads_(segment_loads),
          stack_forms_(stack_forms) {}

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
        // dec ecx; jnz loop (near, 0F 85, or short where it reaches); hlt
        if (!code32_) out.push_back(0x66);
        out.push_back(0x49);
        const int32_t short_back = int32_t(loop) - int32_t(out.size() + 2);
        if (short_loop_ && short_back >= -128) {
            out.push_back(0x75);
            out.push_back(uint8_t(short_back));
            out.push_back(0xF4);
            return out;
        }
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

    // PUSH, another instruction, POP (the same width, or one wide push
    // taken back by two narrow pops); CALL over a short jump to a
    // subroutine of one instruction and RET, the jump then leaping the
    // subroutine; or JMP rel over an instruction. 66 before CALL, RET and
    // JMP only in 16-bit code (in 32-bit code it would cut EIP to 16 bits).
    Bytes StackInstruction() {
        Bytes out;
        const bool wide = Pick(3) == 0;
        const uint8_t size_prefix = 0x66;
        const uint32_t kind = Pick(4);
        if (kind == 3) {
            // JMP rel over one instruction.
            const bool prefix = wide && !code32_;
            const Bytes inner = Instruction(false);
            if (prefix) out.push_back(size_prefix);
            out.push_back(0xE9);
            out.push_back(uint8_t(inner.size()));
            for (unsigned i = 1; i < (code32_ || prefix ? 4u : 2u); ++i) out.push_back(0);
            out.insert(out.end(), inner.begin(), inner.end());
            return out;
        }
        if (kind == 2) {
            const bool prefix = wide && !code32_;
            const Bytes inner = Instruction(false);
            if (prefix) out.push_back(size_prefix);
            out.push_back(0xE8);
            const unsigned disp_bytes = code32_ || prefix ? 4 : 2;
            out.push_back(2);  // over the short jump
            for (unsigned i = 1; i < disp_bytes; ++i) out.push_back(0);
            out.push_back(0xEB);
            out.push_back(uint8_t(inner.size() + (prefix ? 2 : 1)));
            out.insert(out.end(), inner.begin(), inner.end());
            if (prefix) out.push_back(size_prefix);
            out.push_back(0xC3);
            return out;
        }
        if (kind == 1) {
            // A 32-bit push taken back by two 16-bit pops, DX then AX.
            if (!code32_) out.push_back(size_prefix);
            out.push_back(uint8_t(0x50 + Pick(8)));
            const Bytes inner = Instruction(false);
            out.insert(out.end(), inner.begin(), inner.end());
            if (code32_) out.push_back(size_prefix);
            out.push_back(0x5A);
            if (code32_) out.push_back(size_prefix);
            out.push_back(0x58);
            return out;
        }
        if (wide) out.push_back(size_prefix);
        out.push_back(uint8_t(0x50 + Pick(8)));
        const Bytes inner = Instruction(false);
        out.insert(out.end(), inner.begin(), inner.end());
        if (wide) out.push_back(size_prefix);
        out.push_back(uint8_t(0x58 + Dest(false)));
        return out;
    }

    Bytes Instruction(bool stack = true) {
        if (stack && stack_forms_ && Pick(4) == 0) return StackInstruction();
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
        const uint32_t kind = Pick(segment_loads_ ? 16 : more_forms_ ? 15 : 9);
        if (kind == 15) {
            // mov ax/dx,selector ; [mov sreg,m16] ; mov sreg,ax/dx: a selector
            // read from memory is any value, so the register load follows it
            // at once and only the shadow-free memory form sees it.
            static const uint8_t kSregs[4] = {0, 3, 4, 5};  // ES DS FS GS
            const uint8_t sreg = kSregs[Pick(4)];
            const uint8_t r = Dest(false);
            const uint32_t selector = 0x2000 + Pick(0x1000);
            Bytes load = {uint8_t(0xB8 + r), uint8_t(selector), uint8_t(selector >> 8)};
            if (mem) {
                load.insert(load.end(), out.begin(), out.end());  // the prefixes taken above
                load.push_back(0x8E);
                ModRm(load, sreg, true, false, false, addr32);
            }
            if (Pick(3) == 0) load.push_back(0x66);
            load.push_back(0x8E);
            load.push_back(uint8_t(0xC0 | (sreg << 3) | r));
            return load;
        }
        if (kind == 12) {  // LEA
            out.push_back(0x8D);
            ModRm(out, Dest(false), true, false, false, addr32);
            return out;
        }
        if (kind == 13) {  // MOV r/m, Sreg
            out.push_back(0x8C);
            ModRm(out, uint8_t(Pick(6)), mem, true, false, addr32);
            return out;
        }
        if (kind == 14) {  // MOVZX, MOVSX
            static const uint8_t kExtends[4] = {0xB6, 0xB7, 0xBE, 0xBF};
            const uint8_t op2 = kExtends[Pick(4)];
            out.push_back(0x0F);
            out.push_back(op2);
            ModRm(out, Dest(false), mem, false, false, addr32);
            return out;
        }
        if (kind == 9) {  // MOV r/m, imm
            const bool byte = Pick(2) == 0;
            out.push_back(byte ? 0xC6 : 0xC7);
            ModRm(out, 0, mem, true, byte, addr32);
            Imm(out, byte ? 1 : vbytes);
            return out;
        }
        if (kind == 10) {  // TEST accumulator, imm
            const bool byte = Pick(2) == 0;
            out.push_back(byte ? 0xA8 : 0xA9);
            Imm(out, byte ? 1 : vbytes);
            return out;
        }
        if (kind == 11) {  // MOV AL/AX/EAX from or to a direct offset in the data area
            out.push_back(uint8_t(0xA0 + Pick(4)));
            const uint32_t d = (addr32 && code32_ ? 0x50000 : 0x1000) + Pick(0x1000);
            for (int i = 0; i < (addr32 ? 4 : 2); ++i) out.push_back(uint8_t(d >> (8 * i)));
            return out;
        }
        switch (kind) {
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
            case 6: {  // TEST of the ModRM operand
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
    bool short_loop_;
    bool more_forms_;
    bool segment_loads_;
    bool stack_forms_;
};

}  // namespace
