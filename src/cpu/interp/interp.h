#ifndef KORVANE_CPU_INTERP_H
#define KORVANE_CPU_INTERP_H

// Arithmetic core of the instruction interpreter: status-flag rules, shifts
// and rotates, multiply and divide, BCD adjusts and bit scans. These are pure
// functions of their operands so that the handlers, the routines called from
// generated code and the tests all share one definition of every flag.

#include <cstdint>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/load_store_le.h"

// Cycle counts of the port instructions by processor type: ten rows (IN imm,
// IN DX, OUT imm, OUT DX, INS, OUTS, REP INS start, REP OUTS start, REP INS
// and REP OUTS per iteration) by four columns (real mode, protected mode with
// CPL <= IOPL, protected mode with CPL > IOPL, virtual-8086 mode).
struct IoCycleTable {
    uint8_t rows[10][4];
};
extern const IoCycleTable kIoCycles386;
extern const IoCycleTable kIoCycles486;
extern const IoCycleTable kIoCycles486Dx2;
extern const IoCycleTable kIoCyclesPentium;

// SF, ZF and PF of every byte value taken as an 8-bit result.
extern const uint8_t SzpTable[256];

namespace interp {

constexpr uint32_t kFlagCf = 0x001;
constexpr uint32_t kFlagPf = 0x004;
constexpr uint32_t kFlagAf = 0x010;
constexpr uint32_t kFlagZf = 0x040;
constexpr uint32_t kFlagSf = 0x080;
constexpr uint32_t kFlagOf = 0x800;
constexpr uint32_t kStatusFlags = 0x8D5;

// Group-1 / two-operand ALU operation numbers (opcode bits 3-5).
enum AluOpKind : unsigned { kAdd = 0, kOr = 1, kAdc = 2, kSbb = 3, kAnd = 4, kSub = 5, kXor = 6, kCmp = 7 };

// Group-2 operation numbers (ModRM reg); 6 acts as SHL.
enum ShiftOpKind : unsigned { kRol = 0, kRor = 1, kRcl = 2, kRcr = 3, kShl = 4, kShr = 5, kSal = 6, kSar = 7 };

struct AluOut {
    uint32_t result;
    uint32_t flags;  // the six status bits only
};

inline constexpr uint32_t WidthMask(unsigned w) { return w >= 32 ? 0xFFFFFFFFu : ((1u << w) - 1u); }
inline constexpr uint32_t MsbOf(uint32_t v, unsigned w) { return (v >> (w - 1)) & 1u; }
inline uint32_t SignExtend(uint32_t v, unsigned w) {
    return w >= 32 ? v : (uint32_t)((int32_t)(v << (32 - w)) >> (32 - w));
}

// SF, ZF and PF of a result of width w; PF always looks at the low byte only.
inline __attribute__((always_inline)) uint32_t SzpFlags(uint32_t r, unsigned w) {
    uint32_t f = SzpTable[r & 0xFF] & kFlagPf;
    if ((r & WidthMask(w)) == 0) f |= kFlagZf;
    if (MsbOf(r, w)) f |= kFlagSf;
    return f;
}

inline __attribute__((always_inline)) AluOut AluAdd(uint32_t a, uint32_t b, uint32_t c, unsigned w) {
    const uint32_t m = WidthMask(w);
    a &= m;
    b &= m;
    const uint64_t sum = (uint64_t)a + b + c;
    const uint32_t r = (uint32_t)sum & m;
    uint32_t f = SzpFlags(r, w) | ((a ^ b ^ r) & kFlagAf);
    if (sum > m) f |= kFlagCf;
    if (MsbOf(~(a ^ b) & (a ^ r), w)) f |= kFlagOf;
    return {r, f};
}

inline __attribute__((always_inline)) AluOut AluSub(uint32_t a, uint32_t b, uint32_t c, unsigned w) {
    const uint32_t m = WidthMask(w);
    a &= m;
    b &= m;
    const uint32_t r = (uint32_t)((uint64_t)a - b - c) & m;
    uint32_t f = SzpFlags(r, w) | ((a ^ b ^ r) & kFlagAf);
    if ((uint64_t)a < (uint64_t)b + c) f |= kFlagCf;
    if (MsbOf((a ^ b) & (a ^ r), w)) f |= kFlagOf;
    return {r, f};
}

inline __attribute__((always_inline)) AluOut AluLogic(uint32_t r, unsigned w) {
    r &= WidthMask(w);
    return {r, SzpFlags(r, w)};
}

// One of the eight two-operand operations; cf is the carry-in (0 or 1).
inline __attribute__((always_inline)) AluOut AluOp(unsigned op, uint32_t a, uint32_t b, uint32_t cf, unsigned w) {
    switch (op & 7) {
        case kAdd: return AluAdd(a, b, 0, w);
        case kOr: return AluLogic(a | b, w);
        case kAdc: return AluAdd(a, b, cf, w);
        case kSbb: return AluSub(a, b, cf, w);
        case kAnd: return AluLogic(a & b, w);
        case kSub:
        case kCmp: return AluSub(a, b, 0, w);
        default: return AluLogic(a ^ b, w);
    }
}

// Merges six new status bits into EFLAGS.
inline uint32_t MergeStatus(uint32_t eflags, uint32_t flags) {
    return (eflags & ~kStatusFlags) | (flags & kStatusFlags);
}

// Group-2 operation on v at width w (8/16/32). The count is masked to five
// bits; a masked count of 0 returns v and leaves eflags alone. Rotates write
// CF and OF only; shifts also SF, ZF, PF and set AF.
uint32_t ShiftRotate(unsigned op, uint32_t v, uint32_t count, unsigned w, uint32_t& eflags);

// SHLD (left = true) and SHRD of d with bits from s at width 16 or 32.
uint32_t DoubleShift(bool left, uint32_t d, uint32_t s, uint32_t count, unsigned w, uint32_t& eflags);

// Significant-bit count of a multiplier, 3..w.
unsigned MultiplyCycles(uint32_t value, unsigned w, bool is_signed);

// Six flags of the final step of the bit-serial multiplier (before CF and OF
// are replaced by the overflow indication).
uint32_t MultiplyStepFlags(uint32_t multiplicand, uint32_t multiplier, unsigned k, unsigned w, bool is_signed);

struct MulOut {
    uint32_t low;
    uint32_t high;
    uint32_t flags;  // six status bits, CF = OF = overflow
    unsigned k;      // multiplier significant bits
};

// Full multiply of a by b at width w; the multiplier b drives k and the flags.
MulOut Multiply(uint32_t a, uint32_t b, unsigned w, bool is_signed);

struct DivOut {
    bool ok;  // false: #DE, nothing stored
    uint32_t quotient;
    uint32_t remainder;
    uint32_t flags;  // six status bits (replaced also when ok is false)
};

// DIV of high:low by d (each w bits).
DivOut DivideUnsigned(uint32_t high, uint32_t low, uint32_t d, unsigned w);
// IDIV of high:low by d (each w bits, taken signed).
DivOut DivideSigned(uint32_t high, uint32_t low, uint32_t d, unsigned w);
// True when the division would not take the ordinary path.
bool DivideFaults(uint32_t high, uint32_t low, uint32_t d, unsigned w, bool is_signed);

// Base cycles of a group 2 shift or rotate (op as the ModRM reg field) of
// bytes with the masked count n, by 1 (by_one) or by an immediate or CL.
unsigned Group2Cycles(unsigned op, unsigned bytes, bool by_one, unsigned n, bool mem);
// Base cycles of a group 3 member (op as the ModRM reg field) of bytes
// before its multiplier's count (MUL and IMUL replace them).
unsigned Group3Cycles(unsigned op, unsigned bytes, bool mem);

struct BcdOut {
    uint32_t ax;     // new AX (AL only for DAA/DAS)
    uint32_t flags;  // six status bits
};

BcdOut Daa(uint8_t al, uint32_t eflags);
BcdOut Das(uint8_t al, uint32_t eflags);
BcdOut Aaa(uint16_t ax, uint32_t eflags);
BcdOut Aas(uint16_t ax, uint32_t eflags);
// AAM: ok false when base is 0 (#DE); flags are set either way.
BcdOut Aam(uint16_t ax, uint8_t base, bool& ok);
BcdOut Aad(uint16_t ax, uint8_t base);

struct ScanOut {
    bool found;       // source not 0
    uint32_t index;   // bit index when found
    uint32_t flags;   // six status bits
    uint32_t cycles;  // base cycles (without index_penalty)
};

// BSF (forward) or BSR of src at width 16 or 32.
ScanOut BitScan(bool forward, uint32_t src, unsigned w);

// CF and OF of a bit test of bit i (0..w-1) in v.
inline uint32_t BitTestFlags(uint32_t v, unsigned i, unsigned w) {
    uint32_t f = (v >> i) & 1u;
    const unsigned i1 = (i + w - 1) % w;
    const unsigned i2 = (i + w - 2) % w;
    if ((((v >> i1) ^ (v >> i2)) & 1u) != 0) f |= kFlagOf;
    return f;
}

// Condition code cc (0..15) evaluated on EFLAGS.
inline bool EvalCondition(unsigned cc, uint32_t ef) {
    bool r;
    switch ((cc >> 1) & 7) {
        case 0: r = (ef & kFlagOf) != 0; break;
        case 1: r = (ef & kFlagCf) != 0; break;
        case 2: r = (ef & kFlagZf) != 0; break;
        case 3: r = (ef & (kFlagCf | kFlagZf)) != 0; break;
        case 4: r = (ef & kFlagSf) != 0; break;
        case 5: r = (ef & kFlagPf) != 0; break;
        case 6: r = ((ef >> 7) ^ (ef >> 11)) & 1; break;
        default: r = (ef & kFlagZf) != 0 || (((ef >> 7) ^ (ef >> 11)) & 1); break;
    }
    return (cc & 1) ? !r : r;
}

// ---------------------------------------------------------------------------
// Operand access shared by the handlers: byte fetch, ModRM decoding, the
// host-page fast paths and the full paths through the Cpu's services.

// Whether the current instruction may carry its LOCK prefix.
bool LockAllowed(const Cpu& cpu, const DecodedInstruction& in);

inline bool FetchNext(Cpu& c, uint8_t& b) {
    if (c.fetch.available > 0) {
        b = *c.fetch.cursor++;
        --c.fetch.available;
        ++c.instr.next_address;
        return true;
    }
    return c.FetchByte(c.instr, &b);
}

// Fetches a little-endian immediate of 1, 2 or 4 bytes, zero-extended.
inline bool FetchImmediate(Cpu& c, unsigned bytes, uint32_t& v) {
    if (c.fetch.available >= bytes) {
        const uint8_t* p = c.fetch.cursor;
        v = bytes == 1   ? p[0]
            : bytes == 2 ? (uint32_t)(p[0] | (p[1] << 8))
                         : (uint32_t)(p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24));
        c.fetch.cursor += bytes;
        c.fetch.available -= bytes;
        c.instr.next_address += bytes;
        return true;
    }
    v = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        uint8_t b;
        if (!FetchNext(c, b)) return false;
        v |= (uint32_t)b << (8 * i);
    }
    return true;
}

inline bool RaiseUd(Cpu& c) { return c.SetPendingException(VEC_UD, false, false, 0); }
inline bool RaiseGp0(Cpu& c) { return c.SetPendingException(VEC_GP, false, true, 0); }

// Byte sources for operand decoding: straight from the fetch window when it
// holds every byte the instruction can still need, else byte by byte with
// FetchByte behind the window.
struct WindowReader {
    Cpu& c;
    const uint8_t* p;
    bool Byte(uint8_t& b) {
        b = *p++;
        return true;
    }
    bool Imm(unsigned bytes, uint32_t& v) {
        v = bytes == 1 ? p[0] : bytes == 2 ? (uint32_t)(p[0] | (p[1] << 8)) : LoadLe(p, 4);
        p += bytes;
        return true;
    }
    __attribute__((always_inline)) void Finish() {
        const uint32_t used = (uint32_t)(p - c.fetch.cursor);
        c.fetch.cursor = p;
        c.fetch.available -= used;
        c.instr.next_address += used;
    }
};

struct FetchReader {
    Cpu& c;
    bool Byte(uint8_t& b) { return FetchNext(c, b); }
    bool Imm(unsigned bytes, uint32_t& v) { return FetchImmediate(c, bytes, v); }
    void Finish() {}
};

template <class R>
inline __attribute__((always_inline)) bool DecodeModRmWith(Cpu& c, R& r) {
    DecodedInstruction& in = c.instr;
    uint8_t m;
    if (!r.Byte(m)) return false;
    in.modrm = m;
    in.reg = (m >> 3) & 7;
    in.rm = m & 7;
    const unsigned mod = m >> 6;
    if (mod == 3) {
        in.memory_operand = 0;
        return true;
    }
    in.memory_operand = 1;
    uint8_t def = SEG_DS;
    uint32_t off;
    if (in.address_size == 2) {
        uint32_t disp = 0;
        if (mod == 1) {
            uint8_t b;
            if (!r.Byte(b)) return false;
            disp = (uint32_t)(int32_t)(int8_t)b;
        } else if (mod == 2 || in.rm == 6) {
            if (!r.Imm(2, disp)) return false;
            if (mod == 2) disp = (uint32_t)(int32_t)(int16_t)disp;
        }
        const uint32_t* g = c.regs;
        switch (in.rm) {
            case 0:
                off = g[3] + g[6];
                c.index_penalty = 1;
                break;
            case 1:
                off = g[3] + g[7];
                c.index_penalty = 1;
                break;
            case 2:
                off = g[5] + g[6];
                def = SEG_SS;
                c.index_penalty = 1;
                break;
            case 3:
                off = g[5] + g[7];
                def = SEG_SS;
                c.index_penalty = 1;
                break;
            case 4: off = g[6]; break;
            case 5: off = g[7]; break;
            case 6:
                if (mod == 0)
                    off = 0;
                else {
                    off = g[5];
                    def = SEG_SS;
                }
                break;
            default: off = g[3]; break;
        }
        in.displacement = (int32_t)disp;
        off = (off + disp) & 0xFFFF;
    } else {
        uint32_t base = 0;
        bool has_base = true;
        uint32_t index = 0;
        bool has_index = false;
        unsigned base_shift = 0;
        unsigned base_reg = in.rm;
        if (in.rm == 4) {
            uint8_t sib;
            if (!r.Byte(sib)) return false;
            in.sib = sib;
            base_reg = sib & 7;
            const unsigned idx = (sib >> 3) & 7;
            // Index field 100b means no index. The i386 then applies the scale
            // to the base register; the 486 and Pentium ignore it.
            if (idx != 4) {
                has_index = true;
                index = c.regs[idx] << (sib >> 6);
            } else if (!c.is486) {
                base_shift = sib >> 6;
            }
            if (mod == 0 && base_reg == 5) has_base = false;
        } else if (mod == 0 && in.rm == 5) {
            has_base = false;
        }
        if (has_base) {
            base = c.regs[base_reg] << base_shift;
            if (base_reg == 4 || base_reg == 5) def = SEG_SS;
        }
        uint32_t disp = 0;
        if (mod == 1) {
            uint8_t b;
            if (!r.Byte(b)) return false;
            disp = (uint32_t)(int32_t)(int8_t)b;
        } else if (mod == 2 || !has_base) {
            if (!r.Imm(4, disp)) return false;
        }
        in.displacement = (int32_t)disp;
        off = base + index + disp;
        if (has_base && has_index) c.index_penalty = 1;
    }
    in.effective_address = off;
    in.segment = in.segment_override != 0xFF ? in.segment_override : def;
    return true;
}

// Decodes the ModRM operand (when modrm is true), applies the LOCK rule and
// fetches an immediate of imm_bytes (0, 1, 2 or 4).
inline __attribute__((always_inline)) bool DecodeOperands(Cpu& c, bool modrm, unsigned imm_bytes) {
    // ModRM, SIB, disp32 and imm32 are at most ten bytes.
    if (c.fetch.available >= 10 && !c.instr.lock) {
        WindowReader r{c, c.fetch.cursor};
        if (modrm) DecodeModRmWith(c, r);
        if (imm_bytes) r.Imm(imm_bytes, c.instr.immediate);
        r.Finish();
        return true;
    }
    FetchReader r{c};
    if (modrm && !DecodeModRmWith(c, r)) return false;
    if (c.instr.lock && !LockAllowed(c, c.instr)) return RaiseUd(c);
    if (imm_bytes) return r.Imm(imm_bytes, c.instr.immediate);
    return true;
}

// Common prologue: cycles, code breakpoints.
inline bool BeginInstruction(Cpu& c, uint64_t base_cycles) {
    c.step_cycles = base_cycles + c.index_penalty;
    if (c.in_instruction && (c.dr[7] & 0xFF) && !(c.eflags & EFLAGS_RF)) {
        if (!c.CheckCodeBreakpoints()) return false;
    }
    return true;
}

inline void Commit(Cpu& c) { c.eip = c.instr.next_address; }

// ---- Registers -------------------------------------------------------------

inline uint32_t GetReg8(const Cpu& c, unsigned r) { return (c.regs[r & 3] >> ((r & 4) << 1)) & 0xFF; }
inline void SetReg8(Cpu& c, unsigned r, uint32_t v) {
    const unsigned sh = (r & 4) << 1;
    c.regs[r & 3] = (c.regs[r & 3] & ~(0xFFu << sh)) | ((v & 0xFF) << sh);
}
inline uint32_t GetReg(const Cpu& c, unsigned r, unsigned bytes) {
    return bytes == 1 ? GetReg8(c, r) : bytes == 2 ? (c.regs[r & 7] & 0xFFFF) : c.regs[r & 7];
}
inline void SetReg(Cpu& c, unsigned r, unsigned bytes, uint32_t v) {
    if (bytes == 1)
        SetReg8(c, r, v);
    else if (bytes == 2)
        c.regs[r & 7] = (c.regs[r & 7] & 0xFFFF0000u) | (v & 0xFFFF);
    else
        c.regs[r & 7] = v;
}

// ---- Memory ----------------------------------------------------------------

inline uint8_t* HostReadPointer(const Cpu& c, uint32_t linear) {
    if (c.cr0 & CR0_PG) {
        const TlbEntry& e = c.tlb.entries[(linear >> 12) & 511];
        return e.tag == (linear & 0xFFFFF000u) ? e.host_read : nullptr;
    }
    return c.host_read_pages ? c.host_read_pages[linear >> 12] : nullptr;
}
inline uint8_t* HostWritePointer(const Cpu& c, uint32_t linear) {
    if (c.cr0 & CR0_PG) {
        const TlbEntry& e = c.tlb.entries[(linear >> 12) & 511];
        return e.tag == (linear & 0xFFFFF000u) ? e.host_write : nullptr;
    }
    return c.host_write_pages ? c.host_write_pages[linear >> 12] : nullptr;
}

// Host address of an access of bytes at seg:off when the fast path allows it.
inline uint8_t* FastReadAddress(const Cpu& c, unsigned s, uint32_t off, unsigned bytes) {
    if ((int64_t)off + bytes - 1 > c.fast_read_limit[s] || off < c.fast_lower_bound[s]) return nullptr;
    const uint32_t lin = c.seg[s].base + off;
    if ((lin & 0xFFF) + bytes > 4096) return nullptr;
    uint8_t* p = HostReadPointer(c, lin);
    return p ? p + (lin & 0xFFF) : nullptr;
}
inline uint8_t* FastWriteAddress(const Cpu& c, unsigned s, uint32_t off, unsigned bytes) {
    if ((int64_t)off + bytes - 1 > c.fast_write_limit[s] || off < c.fast_lower_bound[s]) return nullptr;
    const uint32_t lin = c.seg[s].base + off;
    if ((lin & 0xFFF) + bytes > 4096) return nullptr;
    uint8_t* p = HostWritePointer(c, lin);
    return p ? p + (lin & 0xFFF) : nullptr;
}

// Host address for an in-place read-modify-write: both fast bounds hold and
// the page reads and writes through the same host memory.
inline __attribute__((always_inline)) uint8_t* FastModifyAddress(const Cpu& c, unsigned s, uint32_t off,
                                                                 unsigned bytes) {
    const int64_t last = (int64_t)off + bytes - 1;
    if (last > c.fast_read_limit[s] || last > c.fast_write_limit[s] || off < c.fast_lower_bound[s]) return nullptr;
    const uint32_t lin = c.seg[s].base + off;
    if ((lin & 0xFFF) + bytes > 4096) return nullptr;
    uint8_t* r;
    uint8_t* w;
    if (c.cr0 & CR0_PG) {
        const TlbEntry& e = c.tlb.entries[(lin >> 12) & 511];
        if (e.tag != (lin & 0xFFFFF000u)) return nullptr;
        r = e.host_read;
        w = e.host_write;
    } else {
        if (!c.host_read_pages || !c.host_write_pages) return nullptr;
        r = c.host_read_pages[lin >> 12];
        w = c.host_write_pages[lin >> 12];
    }
    return (r && r == w) ? r + (lin & 0xFFF) : nullptr;
}

inline bool ReadData(Cpu& c, unsigned s, uint32_t off, unsigned bytes, uint32_t& v) {
    if (uint8_t* p = FastReadAddress(c, s, off, bytes)) {
        v = LoadLe(p, bytes);
        return true;
    }
    return c.ReadMemory((int)s, off, (int)bytes * 8, c.bus_context, &v, false);
}
inline bool WriteData(Cpu& c, unsigned s, uint32_t off, unsigned bytes, uint32_t v) {
    if (uint8_t* p = FastWriteAddress(c, s, off, bytes)) {
        StoreLe(p, bytes, v);
        return true;
    }
    return c.WriteMemory((int)s, off, (int)bytes * 8, v, c.bus_context, false);
}

// Reads the ModRM operand (register or memory) of the given width.
inline bool ReadRm(Cpu& c, unsigned bytes, uint32_t& v) {
    if (!c.instr.memory_operand) {
        v = GetReg(c, c.instr.rm, bytes);
        return true;
    }
    return ReadData(c, c.instr.segment, c.instr.effective_address, bytes, v);
}
inline bool WriteRm(Cpu& c, unsigned bytes, uint32_t v) {
    if (!c.instr.memory_operand) {
        SetReg(c, c.instr.rm, bytes, v);
        return true;
    }
    return WriteData(c, c.instr.segment, c.instr.effective_address, bytes, v);
}

// Read-modify-write of the ModRM operand: compute(old, &result) returns the
// new status flags and whether to store; EFLAGS change only after the store
// succeeded, so a faulting store leaves the instruction restartable.
template <class F>
inline __attribute__((always_inline)) bool ModifyRm(Cpu& c, unsigned bytes, F compute) {
    if (!c.instr.memory_operand) {
        uint32_t r;
        const uint32_t ef = compute(GetReg(c, c.instr.rm, bytes), r);
        SetReg(c, c.instr.rm, bytes, r);
        c.eflags = ef;
        return true;
    }
    const unsigned s = c.instr.segment;
    const uint32_t off = c.instr.effective_address;
    if (uint8_t* rp = FastModifyAddress(c, s, off, bytes)) {
        uint32_t r;
        const uint32_t ef = compute(LoadLe(rp, bytes), r);
        StoreLe(rp, bytes, r);
        c.eflags = ef;
        return true;
    }
    uint32_t old;
    if (!ReadData(c, s, off, bytes, old)) return false;
    uint32_t r;
    const uint32_t ef = compute(old, r);
    if (!WriteData(c, s, off, bytes, r)) return false;
    c.eflags = ef;
    return true;
}

// ---- Stack -----------------------------------------------------------------

inline uint32_t StackMask(const Cpu& c) { return c.stack_32 ? 0xFFFFFFFFu : 0xFFFFu; }
inline uint32_t StackPointer(const Cpu& c) { return c.regs[4] & StackMask(c); }
inline void SetStackPointer(Cpu& c, uint32_t sp) {
    if (c.stack_32)
        c.regs[4] = sp;
    else
        c.regs[4] = (c.regs[4] & 0xFFFF0000u) | (sp & 0xFFFF);
}
inline bool StackWrite(Cpu& c, uint32_t off, unsigned bytes, uint32_t v) {
    if (uint8_t* p = FastWriteAddress(c, SEG_SS, off, bytes)) {
        StoreLe(p, bytes, v);
        return true;
    }
    return c.WriteMemory(SEG_SS, off, (int)bytes * 8, v, c.bus_context, true);
}
inline bool StackRead(Cpu& c, uint32_t off, unsigned bytes, uint32_t& v) {
    if (uint8_t* p = FastReadAddress(c, SEG_SS, off, bytes)) {
        v = LoadLe(p, bytes);
        return true;
    }
    return c.ReadMemory(SEG_SS, off, (int)bytes * 8, c.bus_context, &v, true);
}
// Push of one item; the stack pointer moves only after the write succeeded.
inline bool PushValue(Cpu& c, uint32_t v, unsigned bytes) {
    const uint32_t slot = (c.regs[4] - bytes) & StackMask(c);
    if (!StackWrite(c, slot, bytes, v)) return false;
    SetStackPointer(c, slot);
    return true;
}
inline bool PopValue(Cpu& c, unsigned bytes, uint32_t& v) {
    const uint32_t sp = StackPointer(c);
    if (!StackRead(c, sp, bytes, v)) return false;
    SetStackPointer(c, c.stack_32 ? sp + bytes : ((sp + bytes) & 0xFFFF));
    return true;
}

// INC or DEC of the ModRM operand, CF kept (FE and FF groups).
bool IncDecRm(Cpu& c, unsigned bytes, bool inc);

// Segment-register load by the rules of the current mode (MOV Sreg, LDS...).
bool LoadSegmentForInstruction(Cpu& c, unsigned index, uint16_t selector);

// Port access of 8, 16 or 32 bits at the bus context's time.
uint32_t ReadPort(Cpu& c, uint16_t port, unsigned bits);
void WritePort(Cpu& c, uint16_t port, unsigned bits, uint32_t value);
// Column of IoCycleTable for the current mode and privilege.
unsigned IoCycleColumn(const Cpu& c);
const IoCycleTable& IoCycles(const Cpu& c);
// The wait of a port access (16.16 cycles), and its charge to the
// instruction's cycles.
uint32_t PortWait(const Cpu& c, uint16_t port, bool write);
void ChargePortWait(Cpu& c, uint16_t port, bool write);
// Runs the device catch-up up to this instruction's last cycle. Returns
// false when the instruction must be put off (an event was already due).
bool CatchUpForPort(Cpu& c);
// IN and OUT (E4-E7, EC-EF): whether the instruction is put off (without
// device catch-up only the first of a slice runs one; the slice ends), and
// the instruction itself once its port byte is decoded into c.instr.
bool PutOffPortInstruction(Cpu& c);
bool RunPortInstruction(Cpu& c);
// An x87 escape whose opcode and ModRM the decoded record already holds
// (the rest of OpEscapeFpu after its decode): the same checks, count and
// routine.
bool RunDecodedFpuEscape(Cpu& c);

// A CPU-event trace record of the given kind when the trace logger records
// it (category 1 and the kind's filter bit); null otherwise. Value 4 and the
// fault marker can be completed through the helpers below.
TraceRecord* TraceSystemEvent(Cpu& c, uint8_t kind, uint8_t sub_kind, uint32_t a, uint32_t b, uint32_t v3);
void SetTraceValue4(TraceRecord* r, uint32_t value);
void SetTraceFaultMarker(TraceRecord* r);

// Whether a near JMP through a register or memory and a relative jump
// (Jcc, JMP, LOOP, JCXZ) leave the target's component count alone: the
// Pentium's charge counts such a jump from its own table, and nothing else
// in that timing reads the count (the bus charges that do are off with
// it), so neither the interpreter nor a block works it out there. A
// decoded entry may still note its target's count for the recompiler,
// which takes its loops' jumps from it. Without a timing model the
// handler's cycles, the count among them, are what the run charges.
inline bool JumpCountUnread(const Cpu& c) { return c.pentium_timing && c.timing; }

// Near-transfer target check and branch timing.
inline bool JumpTo(Cpu& c, uint32_t target) {
    if (target > c.seg[SEG_CS].limit) return RaiseGp0(c);
    c.eip = target;
    if (JumpCountUnread(c)) return true;
    const uint32_t m = c.InstructionLength();
    c.step_cycles += m;
    c.timing_state.jump_target_components = m;
    return true;
}

inline unsigned Iopl(const Cpu& c) { return (c.eflags >> 12) & 3; }

}  // namespace interp

// ---------------------------------------------------------------------------
// Handlers (entries of OpcodeTable). Each takes the Cpu and returns true when
// the instruction completed, false when an exception is recorded.

#define KORVANE_HANDLER(name) bool name(Cpu& cpu);
// clang-format off
#define KORVANE_HANDLERS(X) \
    X(OpUndefined) \
    X(OpPrefixSegment) \
    X(OpPrefixOperandSize) \
    X(OpPrefixAddressSize) \
    X(OpPrefixLock) \
    X(OpPrefixRepne) \
    X(OpPrefixRep) \
    X(OpEscape0F) \
    X(OpSelect85) \
    X(OpSelect8D) \
    X(OpSelectC1) \
    X(OpSelectC7) \
    X(OpSelectD1) \
    X(OpSelectD3) \
    X(OpSelectF7) \
    X(OpSelect0FB6) \
    X(OpSelect0FB7) \
    X(OpSelect0FBE) \
    X(OpSelect0FBF) \
    X(OpSelect0F07) \
    X(OpAddEbGb) \
    X(OpAddEvGv) \
    X(OpAddGbEb) \
    X(OpAddGvEv) \
    X(OpAddAlIb) \
    X(OpAddEaxIv) \
    X(OpOrEbGb) \
    X(OpOrEvGv) \
    X(OpOrGbEb) \
    X(OpOrGvEv) \
    X(OpOrAlIb) \
    X(OpOrEaxIv) \
    X(OpAdcEbGb) \
    X(OpAdcEvGv) \
    X(OpAdcGbEb) \
    X(OpAdcGvEv) \
    X(OpAdcAlIb) \
    X(OpAdcEaxIv) \
    X(OpSbbEbGb) \
    X(OpSbbEvGv) \
    X(OpSbbGbEb) \
    X(OpSbbGvEv) \
    X(OpSbbAlIb) \
    X(OpSbbEaxIv) \
    X(OpAndEbGb) \
    X(OpAndEvGv) \
    X(OpAndGbEb) \
    X(OpAndGvEv) \
    X(OpAndAlIb) \
    X(OpAndEaxIv) \
    X(OpSubEbGb) \
    X(OpSubEvGv) \
    X(OpSubGbEb) \
    X(OpSubGvEv) \
    X(OpSubAlIb) \
    X(OpSubEaxIv) \
    X(OpXorEbGb) \
    X(OpXorEvGv) \
    X(OpXorGbEb) \
    X(OpXorGvEv) \
    X(OpXorAlIb) \
    X(OpXorEaxIv) \
    X(OpCmpEbGb) \
    X(OpCmpEvGv) \
    X(OpCmpGbEb) \
    X(OpCmpGvEv) \
    X(OpCmpAlIb) \
    X(OpCmpEaxIv) \
    X(OpGroup1EbIb) \
    X(OpGroup1EvIv) \
    X(OpGroup1EvIb) \
    X(OpTestEbGb) \
    X(OpTestEwGw) \
    X(OpTestEdGd) \
    X(OpTestAccImm) \
    X(OpIncReg) \
    X(OpDecReg) \
    X(OpGroup4) \
    X(OpMovEbGb) \
    X(OpMovEvGv) \
    X(OpMovGbEb) \
    X(OpMovGvEv) \
    X(OpMovEbIb) \
    X(OpMovEdId) \
    X(OpMovEwIw) \
    X(OpMovRegIb) \
    X(OpMovRegIv) \
    X(OpMovAccMoffs) \
    X(OpMovEwSw) \
    X(OpMovSwEw) \
    X(OpLeaGdM) \
    X(OpLeaGwM) \
    X(OpXchgRmReg) \
    X(OpNop) \
    X(OpXchgEaxReg) \
    X(OpCbwCwde) \
    X(OpCwdCdq) \
    X(OpSahf) \
    X(OpLahf) \
    X(OpJoShort) \
    X(OpJnoShort) \
    X(OpJbShort) \
    X(OpJaeShort) \
    X(OpJeShort) \
    X(OpJneShort) \
    X(OpJbeShort) \
    X(OpJaShort) \
    X(OpJsShort) \
    X(OpJnsShort) \
    X(OpJpShort) \
    X(OpJnpShort) \
    X(OpJlShort) \
    X(OpJgeShort) \
    X(OpJleShort) \
    X(OpJgShort) \
    X(OpJoNear) \
    X(OpJnoNear) \
    X(OpJbNear) \
    X(OpJaeNear) \
    X(OpJeNear) \
    X(OpJneNear) \
    X(OpJbeNear) \
    X(OpJaNear) \
    X(OpJsNear) \
    X(OpJnsNear) \
    X(OpJpNear) \
    X(OpJnpNear) \
    X(OpJlNear) \
    X(OpJgeNear) \
    X(OpJleNear) \
    X(OpJgNear) \
    X(OpSetcc) \
    X(OpJmpNear) \
    X(OpJmpShort) \
    X(OpJmpFar) \
    X(OpCallNear) \
    X(OpCallFarAp) \
    X(OpRetNear) \
    X(OpRetFar) \
    X(OpLoop) \
    X(OpJcxz) \
    X(OpGroup5) \
    X(OpPushReg) \
    X(OpPopReg) \
    X(OpPushImm) \
    X(OpPushSreg) \
    X(OpPushFsGs) \
    X(OpPopSreg) \
    X(OpPopFsGs) \
    X(OpPusha) \
    X(OpPopa) \
    X(OpPopEv) \
    X(OpPushf) \
    X(OpPopf) \
    X(OpEnter) \
    X(OpLeave) \
    X(OpGroup2EbIb) \
    X(OpGroup2EwIb) \
    X(OpGroup2EdIb) \
    X(OpGroup2Eb1) \
    X(OpGroup2Ew1) \
    X(OpGroup2Ed1) \
    X(OpGroup2EbCl) \
    X(OpGroup2EwCl) \
    X(OpGroup2EdCl) \
    X(OpShldShrd) \
    X(OpBtEvGv) \
    X(OpGroup8) \
    X(OpBsfBsr) \
    X(OpMovzxGdEb) \
    X(OpMovzxGwEb) \
    X(OpMovzxGdEw) \
    X(OpMovzxMovsxGwEw) \
    X(OpMovsxGdEb) \
    X(OpMovsxGwEb) \
    X(OpMovsxGdEw) \
    X(OpGroup3Eb) \
    X(OpGroup3Ew) \
    X(OpGroup3Ed) \
    X(OpImulGvEvIz) \
    X(OpImulGvEv) \
    X(OpDaa) \
    X(OpDas) \
    X(OpAaa) \
    X(OpAas) \
    X(OpAam) \
    X(OpAad) \
    X(OpSalc) \
    X(OpXlat) \
    X(OpBound) \
    X(OpArpl) \
    X(OpLesLds) \
    X(OpLssLfsLgs) \
    X(OpInt) \
    X(OpInt1) \
    X(OpIret) \
    X(OpHlt) \
    X(OpCmc) \
    X(OpClc) \
    X(OpStc) \
    X(OpCli) \
    X(OpSti) \
    X(OpCld) \
    X(OpStd) \
    X(OpStringOps) \
    X(OpIn) \
    X(OpOut) \
    X(OpCpuid) \
    X(OpRdtsc) \
    X(OpRdmsrWrmsr) \
    X(OpInvdWbinvd) \
    X(OpCmpxchg) \
    X(OpCmpxchg8b) \
    X(OpXadd) \
    X(OpBswap) \
    X(OpGroup6) \
    X(OpGroup7) \
    X(OpLarLsl) \
    X(OpClts) \
    X(OpMovCrDrTr) \
    X(OpLoadall) \
    X(OpUmovEbGb) \
    X(OpUmovEvGv) \
    X(OpUmovGbEb) \
    X(OpUmovGvEv)
// clang-format on

KORVANE_HANDLERS(KORVANE_HANDLER)
#undef KORVANE_HANDLER

// The x87 escape (D8-DF) and WAIT (9B), defined beside the FPU.
bool OpEscapeFpu(Cpu& cpu);
bool OpWait(Cpu& cpu);

#endif
