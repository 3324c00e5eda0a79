/*
 * Carries out x87 instructions on the state in Fpu. Execute sorts register forms by opcode and
 * ModRM and passes memory forms to ExecuteMemoryForm, which reads operands from a little-endian
 * buffer or fills it for storing. The computing routines share one order: clear C1, check the
 * tags, compute with a local X87Status, pass its flags to RaiseExceptions, then write the result
 * and move TOP. A nonzero answer normally ends the routine before that last step, so an unmasked
 * fault leaves its operands in place.
 */
#include "cpu/x87/fpu.h"

using namespace X87Arithmetic;

namespace {

// These helpers build values byte by byte, which fixes little-endian order on any host and puts no
// alignment demand on the buffer.
inline uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Read64(const uint8_t* p) {
    return static_cast<uint64_t>(Read32(p)) | (static_cast<uint64_t>(Read32(p + 4)) << 32);
}
inline void Write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Write32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline void Write64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
// The 8-byte significand comes first and the sign and exponent word follows at offset 8. Nothing
// is converted, so every bit pattern, NaNs included, survives a load and store.
inline Float80 Read80(const uint8_t* p) { return Float80{Read64(p), Read16(p + 8)}; }
inline void Write80(uint8_t* p, const Float80& v) {
    Write64(p, v.significand);
    Write16(p + 8, v.sign_exponent);
}

// These are status-word bits: C0 for less, C3 for equal, and C0, C2 and C3 together for unordered.
constexpr uint16_t kCompareGreater = 0x0000;
constexpr uint16_t kCompareLess = 0x0100;
constexpr uint16_t kCompareEqual = 0x4000;
constexpr uint16_t kCompareUnordered = 0x4500;

inline uint16_t CompareCodes(int relation) {
    switch (relation) {
        case -1: return kCompareLess;
        case 0: return kCompareEqual;
        case 1: return kCompareGreater;
        default: return kCompareUnordered;
    }
}

inline bool IsNaNOperand(int size, const uint8_t* bytes) {
    if (size == 4) {
        uint32_t v = Read32(bytes);
        // A NaN has an all-ones exponent and a nonzero fraction: 0x7FC00000 qualifies, while
        // infinity, 0x7F800000, does not.
        return (v & 0x7F800000u) == 0x7F800000u && (v & 0x7FFFFFu) != 0;
    }
    uint64_t v = Read64(bytes);
    return (v & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (v & 0xFFFFFFFFFFFFFull) != 0;
}

constexpr Float80 kOne{0x8000000000000000ull, 0x3FFF};

}  // namespace

Float80 Fpu::LoadOperand(X87Status& st, int size, const uint8_t* bytes) const {
    // The conversion can raise flags in `st`, so callers choose whether it gets their real status
    // or a scratch copy.
    return size == 4 ? FromFloat32(st, Read32(bytes)) : FromFloat64(st, Read64(bytes));
}

// Settles an operation with a NaN or unsupported operand before any arithmetic. True means
// `result` is decided; false leaves both `result` and `st` untouched, and the caller computes
// normally.
bool Fpu::PropagateOperandNaN(X87Status& st, const Float80& reg, const uint8_t* bytes, int size,
                              Float80& result) const {
    if (IsUnsupported(reg)) {
        st.Raise(kX87Invalid);
        result = kX87DefaultNaN;
        return true;
    }
    bool mem_nan = IsNaNOperand(size, bytes);
    if (!IsNaN(reg) && !mem_nan) {
        return false;
    }
    if (!mem_nan) {
        // The register NaN decides; the memory operand is not converted.
        if (IsSignalingNaN(reg)) {
            st.Raise(kX87Invalid);
        }
        result = Quiet(reg);
        return true;
    }
    // The conversion works on a copy so that its flags stay out of `st`; invalid is raised below
    // from the original bytes instead.
    X87Status scratch = st;
    Float80 mem = LoadOperand(scratch, size, bytes);
    // The memory NaN arrives quieted by the conversion; its signalling state
    // is read from the original bytes.
    bool mem_snan = size == 4 ? (Read32(bytes) & 0x400000u) == 0 : (Read64(bytes) & 0x8000000000000ull) == 0;
    if (mem_snan) {
        st.Raise(kX87Invalid);
    }
    if (!IsNaN(reg)) {
        result = mem;
        return true;
    }
    bool reg_snan = IsSignalingNaN(reg);
    if (reg_snan) {
        st.Raise(kX87Invalid);
    }
    // With one signalling and one quiet NaN, the quiet one is the result.
    if (reg_snan != mem_snan) {
        result = reg_snan ? mem : Quiet(reg);
        return true;
    }
    // Two NaNs of the same kind are ranked by significand. Forcing the top two bits on both sides
    // keeps the quieting of the memory operand from affecting the order.
    uint64_t sr = reg.significand | 0xC000000000000000ull;
    uint64_t sm = mem.significand | 0xC000000000000000ull;
    if (sr != sm) {
        result = sr > sm ? Quiet(reg) : mem;
    } else {
        // On equal significands the smaller sign and exponent word wins, so 0x7FFF (positive)
        // beats 0xFFFF (negative).
        result = reg.sign_exponent <= mem.sign_exponent ? Quiet(reg) : mem;
    }
    return true;
}

// Register forms put nothing in the buffer and return false; encodings without a case leave the
// state unchanged.
bool Fpu::Execute(const FpuInstruction& ins, uint8_t* buffer) {
    if (ins.memory) {
        return ExecuteMemoryForm(ins, buffer);
    }
    const uint8_t modrm = ins.modrm;
    const int i = modrm & 7;
    const int reg = (modrm >> 3) & 7;
    switch (ins.opcode) {
        case 0xD8:
            if (reg == 2 || reg == 3) {
                CompareRegister(i, reg == 3 ? 1 : 0, false);
            } else {
                // Apart from the compares at 2 and 3, the reg field is itself the operation number
                // that Arithmetic expects.
                ArithmeticRegister(reg, 0, i, false);
            }
            break;
        case 0xD9: ExecuteD9Register(modrm); break;
        case 0xDA:
            if (modrm == 0xE9) {
                CompareRegister(1, 2, true);
            }
            break;
        case 0xDB:
            if (modrm == 0xE2) {
                // FNCLEX: the mask keeps the condition codes and TOP (bits 8-14) and clears the
                // exception flags, stack fault, ES and B.
                status_word &= 0x7F00;
            } else if (modrm == 0xE3) {
                Init();
            }
            break;
        case 0xDC:
            if (reg == 2 || reg == 3) {
                CompareRegister(i, reg == 3 ? 1 : 0, false);
            } else {
                // Here the destination is ST(i), and the encodings swap the direction of subtract
                // and divide, so bit 0 is flipped. Reg 4 becomes 5 (b-a): with ST(i) = 2 and ST(0)
                // = 5 the result is 3. Add and multiply need no swap.
                ArithmeticRegister(reg >= 4 ? (reg ^ 1) : reg, i, 0, false);
            }
            break;
        case 0xDD:
            switch (reg) {
                case 0: FreeRegister(i, false); break;
                case 1: Exchange(i); break;
                case 2: StoreRegister(i, false, false); break;
                case 3: StoreRegister(i, true, false); break;
                case 4: CompareRegister(i, 0, true); break;
                case 5: CompareRegister(i, 1, true); break;
                default: break;
            }
            break;
        case 0xDE:
            if (reg == 2) {
                CompareRegister(i, 1, false);
            } else if (reg == 3) {
                // Of the reg 3 encodings of DE, only D9 (FCOMPP) does anything; it compares ST(0)
                // with ST(1) and pops both.
                if (modrm == 0xD9) {
                    CompareRegister(1, 2, false);
                }
            } else {
                ArithmeticRegister(reg >= 4 ? (reg ^ 1) : reg, i, 0, true);
            }
            break;
        case 0xDF:
            switch (reg) {
                case 0: FreeRegister(i, true); break;
                case 1: Exchange(i); break;
                case 2:
                case 3: StoreRegister(i, true, true); break;
                default: break;  // DF E0 (FNSTSW AX) is completed by the caller
            }
            break;
        default: break;
    }
    return false;
}

// True means the buffer was filled and should be written to memory. A store returns false when an
// unmasked exception holds it back, so the caller must not write then.
bool Fpu::ExecuteMemoryForm(const FpuInstruction& ins, uint8_t* buffer) {
    const int reg = (ins.modrm >> 3) & 7;
    const bool pm = ins.protected_mode != 0;
    const bool op32 = ins.operand32 != 0;
    switch (ins.opcode) {
        case 0xD8:
        case 0xDC: {
            int size = ins.opcode == 0xD8 ? 4 : 8;
            if (reg == 2 || reg == 3) {
                CompareFloatMemory(size, buffer, reg == 3);
            } else {
                ArithmeticFloatMemory(reg, size, buffer);
            }
            return false;
        }
        case 0xDA:
        case 0xDE: {
            // The 16-bit operand is sign-extended: bytes FF FF become -1, not 65535.
            int32_t value =
                ins.opcode == 0xDA ? static_cast<int32_t>(Read32(buffer)) : static_cast<int16_t>(Read16(buffer));
            if (reg == 2 || reg == 3) {
                CompareIntMemory(value, reg == 3);
            } else {
                ArithmeticIntMemory(reg, value);
            }
            return false;
        }
        case 0xD9:
            switch (reg) {
                case 0: LoadFloatMemory(4, buffer); return false;
                case 2: return StoreFloatMemory(4, buffer, false);
                case 3: return StoreFloatMemory(4, buffer, true);
                case 4: LoadEnvironment(buffer, pm, op32); return false;
                case 5: LoadControlWord(Read16(buffer)); return false;
                case 6:
                    // The image is taken first so that it shows the old masks and error bits.
                    // Afterwards all exceptions are masked, and ES and B are cleared to match.
                    StoreEnvironment(buffer, pm, op32);
                    control_word |= 0x003F;
                    status_word &= static_cast<uint16_t>(~(kFpuSwErrorSummary | kFpuSwBusy));
                    return true;
                case 7: Write16(buffer, control_word); return true;
                default: return false;
            }
        case 0xDB:
            switch (reg) {
                case 0: LoadInteger(static_cast<int32_t>(Read32(buffer))); return false;
                case 2: return StoreInteger(4, buffer, false);
                case 3: return StoreInteger(4, buffer, true);
                case 5: LoadFloatMemory(10, buffer); return false;
                case 7: return StoreFloatMemory(10, buffer, true);
                default: return false;
            }
        case 0xDD:
            switch (reg) {
                case 0: LoadFloatMemory(8, buffer); return false;
                case 2: return StoreFloatMemory(8, buffer, false);
                case 3: return StoreFloatMemory(8, buffer, true);
                case 4: RestoreState(buffer, pm, op32); return false;
                case 6: SaveState(buffer, pm, op32); return true;
                case 7: Write16(buffer, status_word); return true;
                default: return false;
            }
        case 0xDF:
            switch (reg) {
                case 0: LoadInteger(static_cast<int16_t>(Read16(buffer))); return false;
                case 2: return StoreInteger(2, buffer, false);
                case 3: return StoreInteger(2, buffer, true);
                case 4: LoadBcd(buffer); return false;
                case 5: LoadInteger(static_cast<int64_t>(Read64(buffer))); return false;
                case 6: return StoreBcd(buffer);
                case 7: return StoreInteger(8, buffer, true);
                default: return false;
            }
        default: return false;
    }
}

// ---- Register forms ----

void Fpu::ArithmeticRegister(int operation, int dest, int src, bool pop) {
    ClearC1();
    // Both operands must be in use. The underflow reply puts its NaN in the destination and pops
    // just as the normal path would.
    if (IsEmpty(dest) || IsEmpty(src)) {
        StackUnderflow(dest, pop);
        return;
    }
    // Passing false makes the result follow the precision control; the compares and most other
    // routines pass true for full precision.
    X87Status st = MakeFloatStatus(control_word, false);
    Float80 r = X87Arithmetic::Arithmetic(st, operation, St(dest), St(src));
    if (RaiseExceptions(st.flags, false) != 0) {
        return;
    }
    St(dest) = r;
    SetTag(dest, false);
    // The pop comes last because it renumbers the stack: the value written to ST(1) is ST(0)
    // afterwards.
    if (pop) {
        Pop();
    }
}

void Fpu::CompareRegister(int index, int pops, bool unordered) {
    ClearC1();
    unsigned flags;
    if (IsEmpty(0) || IsEmpty(index)) {
        // The codes read unordered even when the fault is unmasked; just the pops depend on the
        // answer of RaiseExceptions.
        SetConditionCodes(kCompareUnordered);
        flags = kX87Invalid | kX87StackFault;
    } else {
        X87Status st = MakeFloatStatus(control_word, true);
        int rel = X87Arithmetic::Compare(st, St(0), St(index), unordered);
        SetConditionCodes(CompareCodes(rel));
        flags = st.flags;
    }
    // An unmasked fault leaves both operands on the stack, even for the compares that pop twice.
    if (RaiseExceptions(flags, false) != 0) {
        return;
    }
    for (int k = 0; k < pops; ++k) {
        Pop();
    }
}

void Fpu::StoreRegister(int index, bool pop, bool alias) {
    ClearC1();
    if (IsEmpty(0)) {
        // The alias encodings of FSTP drop an empty ST(0) without a stack fault, where the regular
        // ones go through the underflow reply.
        if (alias) {
            Pop();
        } else {
            StackUnderflow(index, pop);
        }
        return;
    }
    St(index) = St(0);
    // The destination may have been empty, so it is tagged in use. With index 0 and a pop the
    // value is copied onto itself and discarded.
    SetTag(index, false);
    if (pop) {
        Pop();
    }
}

void Fpu::Exchange(int index) {
    ClearC1();
    bool e0 = IsEmpty(0), ei = IsEmpty(index);
    if (e0 || ei) {
        // The flags are recorded whether or not invalid is masked. When it is masked, each empty
        // side takes the default NaN and the exchange still happens, leaving both registers in
        // use.
        RaiseExceptions(kX87Invalid | kX87StackFault, false);
        if (!(control_word & kX87Invalid)) {
            return;
        }
        if (e0) {
            St(0) = kX87DefaultNaN;
        }
        if (ei) {
            St(index) = kX87DefaultNaN;
        }
    }
    Float80 t = St(0);
    St(0) = St(index);
    St(index) = t;
    SetTag(0, false);
    SetTag(index, false);
}

void Fpu::FreeRegister(int index, bool pop) {
    // The contents stay in the register and just the tag changes. With `pop`, TOP moves as well
    // and the old ST(0) also becomes empty.
    SetTag(index, true);
    if (pop) {
        Pop();
    }
}

void Fpu::ChangeSign(bool absolute) {
    ClearC1();
    if (IsEmpty(0)) {
        StackUnderflow(0, false);
        return;
    }
    if (absolute) {
        // Just the sign bit changes, so a NaN or an unsupported value passes through without
        // raising an exception.
        St(0).sign_exponent &= 0x7FFF;
    } else {
        St(0).sign_exponent ^= 0x8000;
    }
}

void Fpu::LoadConstant(int which) {
    struct Constant {
        uint64_t significand;
        uint16_t exponent;
        // The stored significands are the nearest-rounded ones, and these adjustments give the
        // neighbour that directed rounding needs. Pi ends in C235 for nearest and up, but in C234
        // for down and toward zero. Precision control is not consulted.
        int8_t up_adjust;    // added when rounding up
        int8_t down_adjust;  // added when rounding down or toward zero
    };
    static constexpr Constant kConstants[7] = {
        {0x8000000000000000ull, 0x3FFF, 0, 0},   // 1
        {0xD49A784BCD1B8AFEull, 0x4000, 1, 0},   // log2 10
        {0xB8AA3B295C17F0BCull, 0x3FFF, 0, -1},  // log2 e
        {0xC90FDAA22168C235ull, 0x4000, 0, -1},  // pi
        {0x9A209A84FBCFF799ull, 0x3FFD, 0, -1},  // log10 2
        {0xB17217F7D1CF79ACull, 0x3FFE, 0, -1},  // ln 2
        {0, 0, 0, 0},                            // +0
    };
    ClearC1();
    // A push moves TOP back by one, which lands on the register now named ST(7). That register has
    // to be empty, or the push is a stack overflow.
    if (!IsEmpty(7)) {
        StackOverflow(0, false);
        return;
    }
    const Constant& c = kConstants[which];
    int rc = (control_word >> 10) & 3;
    uint64_t sig = c.significand;
    if (rc == kX87RoundUp) {
        // The signed adjustment is widened before the unsigned addition, so -1 becomes all ones
        // and the sum wraps to one less.
        sig += static_cast<uint64_t>(static_cast<int64_t>(c.up_adjust));
    } else if (rc == kX87RoundDown || rc == kX87RoundZero) {
        sig += static_cast<uint64_t>(static_cast<int64_t>(c.down_adjust));
    }
    Push(Float80{sig, c.exponent});
}

void Fpu::ExecuteD9Register(uint8_t modrm) {
    const int i = modrm & 7;
    if (modrm <= 0xC7) {
        ClearC1();
        if (!IsEmpty(7)) {
            StackOverflow(0, false);
            return;
        }
        if (IsEmpty(i)) {
            // StackUnderflow does not fit here, because it would put the NaN into the empty ST(i).
            // A load has to push it as a new top instead.
            RaiseExceptions(kX87Invalid | kX87StackFault, false);
            if (control_word & kX87Invalid) {
                Push(kX87DefaultNaN);
            }
            return;
        }
        Float80 v = St(i);
        Push(v);
        return;
    }
    if (modrm <= 0xCF) {
        Exchange(i);
        return;
    }
    if (modrm >= 0xD8 && modrm <= 0xDF) {
        StoreRegister(i, true, true);
        return;
    }
    switch (modrm) {
        case 0xE0: ChangeSign(false); return;
        case 0xE1: ChangeSign(true); return;
        // FTST compares with +0 and pops nothing, so the answer of RaiseExceptions does not
        // matter.
        case 0xE4: {
            ClearC1();
            unsigned flags;
            if (IsEmpty(0)) {
                SetConditionCodes(kCompareUnordered);
                flags = kX87Invalid | kX87StackFault;
            } else {
                X87Status st = MakeFloatStatus(control_word, true);
                SetConditionCodes(CompareCodes(X87Arithmetic::Compare(st, St(0), Float80{}, false)));
                flags = st.flags;
            }
            RaiseExceptions(flags, false);
            return;
        }
        // FXAM classifies ST(0) without raising anything, even when the register is empty. The
        // emptiness and unsupported tests come first because such a register can hold bits that
        // fit a later class too.
        case 0xE5: {
            const Float80& v = St(0);
            uint16_t codes;
            if (IsEmpty(0)) {
                codes = 0x4100;
            } else if (IsUnsupported(v)) {
                codes = 0x0000;
            } else if (IsNaN(v)) {
                codes = 0x0100;
            } else if (IsInfinity(v)) {
                codes = 0x0500;
            } else if (IsZero(v)) {
                codes = 0x4000;
            } else if (IsDenormal(v)) {
                codes = 0x4400;
            } else {
                codes = 0x0400;
            }
            // C1 copies the sign bit in every class, including empty. For -1.0 the codes are
            // 0x0400 | 0x0200 = 0x0600.
            if (Sign(v)) {
                codes |= kFpuSwC1;
            }
            SetConditionCodes(codes);
            return;
        }
        case 0xE8:
        case 0xE9:
        case 0xEA:
        case 0xEB:
        case 0xEC:
        case 0xED:
        case 0xEE: LoadConstant(modrm - 0xE8); return;
        case 0xF0:
        case 0xFA:
        case 0xFC:
        case 0xFE:
        case 0xFF: UnaryOperation(modrm); return;
        case 0xF1:
        case 0xF3:
        case 0xF5:
        case 0xF8:
        case 0xF9:
        case 0xFD: BinaryOperation(modrm); return;
        case 0xF2:
        case 0xF4:
        case 0xFB: PushingOperation(modrm); return;
        case 0xF6:
            // FDECSTP and FINCSTP rotate the numbering and leave tags and contents alone, unlike a
            // push or pop. SetTop wraps modulo 8, so 0 goes to 7 and back.
            ClearC1();
            SetTop(Top() - 1);
            return;
        case 0xF7:
            ClearC1();
            SetTop(Top() + 1);
            return;
        default: return;  // FNOP and the encodings that do nothing
    }
}

namespace {

// True for normal magnitudes of 2^63 and above. Infinities and NaNs are excluded, as are values
// without the integer bit, so the function itself handles them.
inline bool TrigOutOfRange(const Float80& v) {
    int exp = Exponent(v);
    return exp >= 0x3FFF + 63 && exp != 0x7FFF && (v.significand >> 63) != 0;
}

}  // namespace

void Fpu::UnaryOperation(uint8_t modrm) {
    ClearC1();
    const bool trig = modrm == 0xFE || modrm == 0xFF;
    if (trig) {
        // C2 is cleared up front, so a set C2 afterwards means that the operand was out of range.
        status_word &= static_cast<uint16_t>(~kFpuSwC2);
    }
    if (IsEmpty(0)) {
        StackUnderflow(0, false);
        return;
    }
    if (trig && TrigOutOfRange(St(0))) {
        // The operand stays in place and no exception is raised; the program has to reduce it and
        // try again.
        status_word |= kFpuSwC2;
        return;
    }
    // FSQRT (FA) alone obeys the precision control here; the others work at full precision.
    X87Status st = MakeFloatStatus(control_word, modrm != 0xFA);
    Float80 r;
    switch (modrm) {
        case 0xFA: r = X87Arithmetic::Sqrt(st, St(0)); break;
        case 0xFC: r = X87Arithmetic::RoundToInt(st, St(0), st.rounding); break;
        case 0xF0: r = X87Arithmetic::F2xm1(st, St(0)); break;
        case 0xFE: r = X87Arithmetic::Fsin(st, St(0)); break;
        default: r = X87Arithmetic::Fcos(st, St(0)); break;
    }
    if (RaiseExceptions(st.flags, false) != 0) {
        return;
    }
    St(0) = r;
}

void Fpu::BinaryOperation(uint8_t modrm) {
    ClearC1();
    const bool remainder = modrm == 0xF5 || modrm == 0xF8;
    if (remainder) {
        status_word &= static_cast<uint16_t>(~kFpuSwC2);
    }
    if (IsEmpty(0) || IsEmpty(1)) {
        // FYL2X, FPATAN and FYL2XP1 deliver into ST(1) and pop, so their masked NaN goes there
        // too. FSCALE and the remainders leave their result in ST(0).
        if (modrm == 0xF1 || modrm == 0xF3 || modrm == 0xF9) {
            StackUnderflow(1, true);
        } else {
            StackUnderflow(0, false);
        }
        return;
    }
    if (remainder) {
        // FPREM truncates the quotient and FPREM1 rounds it to nearest; the rest of the work is
        // shared.
        PartialRemainder(modrm == 0xF8 ? kX87RoundZero : kX87RoundNearest);
        return;
    }
    X87Status st = MakeFloatStatus(control_word, true);
    if (modrm == 0xFD) {
        Float80 r = X87Arithmetic::Fscale(st, St(0), St(1));
        if (RaiseExceptions(st.flags, false) == 0) {
            St(0) = r;
        }
        return;
    }
    Float80 r;
    switch (modrm) {
        case 0xF1: r = X87Arithmetic::Fyl2x(st, St(0), St(1)); break;
        case 0xF3: r = X87Arithmetic::Fpatan(st, St(0), St(1)); break;
        default: r = X87Arithmetic::Fyl2xp1(st, St(0), St(1)); break;
    }
    if (RaiseExceptions(st.flags, false) != 0) {
        return;
    }
    // The result replaces ST(1) before the pop, which then makes it the new top.
    St(1) = r;
    Pop();
}

// Expects both operands to be in use, which BinaryOperation has checked.
void Fpu::PartialRemainder(int rounding) {
    X87Status st = MakeFloatStatus(control_word, true);
    uint64_t q = 0;
    int completion = -1;
    Float80 r = X87Arithmetic::Fprem(st, St(0), St(1), rounding, q, completion);
    if (RaiseExceptions(st.flags, false) != 0) {
        return;
    }
    St(0) = r;
    // The status word is read after RaiseExceptions so that flags just merged are kept when it is
    // written back.
    uint16_t sw = status_word & static_cast<uint16_t>(~(kFpuSwC1 | kFpuSwC2));
    // A finished reduction reports the low quotient bits: bit 2 in C0, bit 1 in C3, bit 0 in C1.
    // FPREM of 17 by 5 leaves 2 with quotient 3 (binary 011), so C3 and C1 are set and C0 is
    // clear.
    if (completion == 0) {
        sw &= static_cast<uint16_t>(~(kFpuSwC0 | kFpuSwC3));
        if (q & 4) sw |= kFpuSwC0;
        if (q & 2) sw |= kFpuSwC3;
        if (q & 1) sw |= kFpuSwC1;
    } else if (completion == 1) {
        sw &= static_cast<uint16_t>(~(kFpuSwC0 | kFpuSwC3));
        sw |= kFpuSwC2;
    }
    status_word = sw;
}

void Fpu::PushingOperation(uint8_t modrm) {
    ClearC1();
    const bool trig = modrm == 0xF2 || modrm == 0xFB;
    if (trig) {
        status_word &= static_cast<uint16_t>(~kFpuSwC2);
    }
    // One result replaces ST(0) and another is pushed, so the top must be in use and ST(7) empty.
    // Either fault is answered alike, but C1 is set when the push had no room.
    if (IsEmpty(0) || !IsEmpty(7)) {
        unsigned flags = kX87Invalid | kX87StackFault;
        if (!IsEmpty(7)) {
            flags |= kX87C1;
        }
        RaiseExceptions(flags, false);
        if (control_word & kX87Invalid) {
            // The masked reply fills both result places with the default NaN, whichever of the two
            // faults occurred.
            St(0) = kX87DefaultNaN;
            SetTag(0, false);
            Push(kX87DefaultNaN);
        }
        return;
    }
    if (trig && TrigOutOfRange(St(0))) {
        status_word |= kFpuSwC2;
        return;
    }
    X87Status st = MakeFloatStatus(control_word, true);
    Float80 first, second;
    if (modrm == 0xF4) {
        // The operand is handed over in `second`, which is also the value pushed afterwards:
        // FXTRACT leaves the exponent in ST(1) and the significand in ST(0).
        second = St(0);
        first = X87Arithmetic::Fxtract(st, second);
    } else if (modrm == 0xF2) {
        first = X87Arithmetic::Fptan(st, St(0));
        // FPTAN pushes 1.0 above the tangent, but a NaN result fills both places.
        second = IsNaN(first) ? first : kOne;
    } else {
        X87Arithmetic::SinCos(st, St(0), first, second);
    }
    if (RaiseExceptions(st.flags, false) != 0) {
        return;
    }
    // `first` has to be written before the push, while ST(0) still names the operand's register;
    // it ends up as ST(1).
    St(0) = first;
    Push(second);
}

// ---- Memory forms ----

void Fpu::ArithmeticFloatMemory(int operation, int size, const uint8_t* bytes) {
    ClearC1();
    if (IsEmpty(0)) {
        StackUnderflow(0, false);
        return;
    }
    X87Status st = MakeFloatStatus(control_word, false);
    Float80 r;
    // NaNs are settled from the original bytes. Otherwise conversion and arithmetic share `st`, so
    // a flag raised by the operand's conversion is reported with those of the operation.
    if (!PropagateOperandNaN(st, St(0), bytes, size, r)) {
        Float80 b = LoadOperand(st, size, bytes);
        r = X87Arithmetic::Arithmetic(st, operation, St(0), b);
    }
    if (RaiseExceptions(st.flags, false) != 0) {
        return;
    }
    St(0) = r;
}

void Fpu::ArithmeticIntMemory(int operation, int32_t value) {
    ClearC1();
    if (IsEmpty(0)) {
        StackUnderflow(0, false);
        return;
    }
    X87Status st = MakeFloatStatus(control_word, false);
    // A 32-bit integer fits the 64-bit significand exactly, so its conversion needs no status.
    Float80 r = X87Arithmetic::Arithmetic(st, operation, St(0), FromInt32(value));
    if (RaiseExceptions(st.flags, false) != 0) {
        return;
    }
    St(0) = r;
}

void Fpu::CompareFloatMemory(int size, const uint8_t* bytes, bool pop) {
    ClearC1();
    unsigned flags;
    if (IsEmpty(0)) {
        SetConditionCodes(kCompareUnordered);
        flags = kX87Invalid | kX87StackFault;
    } else if (IsNaN(St(0)) || IsUnsupported(St(0)) || IsNaNOperand(size, bytes)) {
        SetConditionCodes(kCompareUnordered);
        flags = kX87Invalid;
    } else {
        X87Status st = MakeFloatStatus(control_word, true);
        Float80 b = LoadOperand(st, size, bytes);
        SetConditionCodes(CompareCodes(X87Arithmetic::Compare(st, St(0), b, false)));
        flags = st.flags;
    }
    // With an unmasked fault the condition codes are already updated, but ST(0) stays on the
    // stack.
    if (RaiseExceptions(flags, false) == 0 && pop) {
        Pop();
    }
}

void Fpu::CompareIntMemory(int32_t value, bool pop) {
    ClearC1();
    unsigned flags;
    if (IsEmpty(0)) {
        SetConditionCodes(kCompareUnordered);
        flags = kX87Invalid | kX87StackFault;
    } else {
        X87Status st = MakeFloatStatus(control_word, true);
        SetConditionCodes(CompareCodes(X87Arithmetic::Compare(st, St(0), FromInt32(value), false)));
        flags = st.flags;
    }
    if (RaiseExceptions(flags, false) == 0 && pop) {
        Pop();
    }
}

void Fpu::LoadFloatMemory(int size, const uint8_t* bytes) {
    ClearC1();
    if (!IsEmpty(7)) {
        StackOverflow(0, false);
        return;
    }
    // An 80-bit load copies the bits unchanged and raises nothing, even for a signalling NaN.
    if (size == 10) {
        Push(Read80(bytes));
        return;
    }
    X87Status st = MakeFloatStatus(control_word, true);
    Float80 v = LoadOperand(st, size, bytes);
    // An unmasked denormal still loads; only an unmasked invalid keeps it out.
    if (RaiseExceptions(st.flags, false) & kX87Invalid) {
        return;
    }
    Push(v);
}

void Fpu::LoadInteger(int64_t value) {
    ClearC1();
    if (!IsEmpty(7)) {
        StackOverflow(0, false);
        return;
    }
    // Every 64-bit integer fits the significand exactly, so neither rounding nor flags arise. The
    // 16-bit and 32-bit forms arrive already sign-extended.
    Push(FromInt64(value));
}

void Fpu::LoadBcd(const uint8_t* bytes) {
    ClearC1();
    if (!IsEmpty(7)) {
        StackOverflow(0, false);
        return;
    }
    uint64_t value = 0;
    // Byte 8 holds the two highest digits and byte 0 the two lowest, high nibble first. With 0x01
    // in byte 1, 0x25 in byte 0 and the rest zero the value is 125.
    for (int k = 8; k >= 0; --k) {
        value = value * 10 + (bytes[k] >> 4);
        value = value * 10 + (bytes[k] & 0x0F);
    }
    Float80 v = FromInt64(static_cast<int64_t>(value));
    // The sign is set after the conversion, which lets a negative zero be loaded; negating the
    // integer would lose it.
    if (bytes[9] & 0x80) {
        v.sign_exponent |= 0x8000;
    }
    Push(v);
}

bool Fpu::StoreFloatMemory(int size, uint8_t* bytes, bool pop) {
    ClearC1();
    if (IsEmpty(0)) {
        // With invalid unmasked, neither the buffer nor the stack changes. Masked, the default NaN
        // is written in the destination's format and the pop still takes place.
        if (RaiseExceptions(kX87Invalid | kX87StackFault, true) != 0) {
            return false;
        }
        if (size == 4) {
            Write32(bytes, 0xFFC00000u);
        } else if (size == 8) {
            Write64(bytes, 0xFFF8000000000000ull);
        } else {
            Write80(bytes, kX87DefaultNaN);
        }
        if (pop) {
            Pop();
        }
        return true;
    }
    if (size == 10) {
        Write80(bytes, St(0));
    } else {
        // Precision control is not applied, since the destination format sets the rounding width.
        X87Status st = MakeFloatStatus(control_word, true);
        if (size == 4) {
            uint32_t v = ToFloat32(st, St(0));
            // Passing true for `store` makes an unmasked overflow or underflow hold the value
            // back. The early return also skips the pop, so the operand is still there for a
            // handler.
            if (RaiseExceptions(st.flags, true) != 0) {
                return false;
            }
            Write32(bytes, v);
        } else {
            uint64_t v = ToFloat64(st, St(0));
            if (RaiseExceptions(st.flags, true) != 0) {
                return false;
            }
            Write64(bytes, v);
        }
    }
    if (pop) {
        Pop();
    }
    return true;
}

bool Fpu::StoreInteger(int size, uint8_t* bytes, bool pop) {
    ClearC1();
    int64_t value;
    if (IsEmpty(0)) {
        if (RaiseExceptions(kX87Invalid | kX87StackFault, true) != 0) {
            return false;
        }
        value = size == 2 ? 0x8000 : size == 4 ? 0x80000000ll : INT64_MIN;
    } else {
        X87Status st = MakeFloatStatus(control_word, true);
        value = ToInt(st, St(0), st.rounding);
        // The range is checked after rounding. Storing 32767.5 to 16 bits under round-to-nearest
        // gives 32768, which does not fit.
        bool fits = size == 8 || (size == 4 ? (value >= INT32_MIN && value <= INT32_MAX)
                                            : (value >= INT16_MIN && value <= INT16_MAX));
        if ((st.flags & kX87Invalid) || !fits) {
            // Invalid replaces the other flags, so a precision flag from the rounding is not
            // reported. The value becomes the integer indefinite, the most negative number of that
            // size.
            st.flags = kX87Invalid;
            value = size == 2 ? 0x8000 : size == 4 ? 0x80000000ll : INT64_MIN;
        }
        if (RaiseExceptions(st.flags, true) != 0) {
            return false;
        }
    }
    if (size == 2) {
        Write16(bytes, static_cast<uint16_t>(value));
    } else if (size == 4) {
        Write32(bytes, static_cast<uint32_t>(value));
    } else {
        Write64(bytes, static_cast<uint64_t>(value));
    }
    if (pop) {
        Pop();
    }
    return true;
}

bool Fpu::StoreBcd(uint8_t* bytes) {
    ClearC1();
    static constexpr uint8_t kIndefinite[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
    unsigned flags;
    bool indefinite = false;
    uint64_t magnitude = 0;
    bool negative = false;
    if (IsEmpty(0)) {
        flags = kX87Invalid | kX87StackFault;
        indefinite = true;
    } else {
        X87Status st = MakeFloatStatus(control_word, true);
        int64_t v = ToInt(st, St(0), st.rounding);
        // The sign comes from the register, not from the rounded integer, so -0.25 rounded to zero
        // still stores a negative zero.
        negative = Sign(St(0));
        // Negating in unsigned arithmetic gives the right magnitude for INT64_MIN too, where
        // signed negation would overflow.
        magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        // Nine bytes hold 18 digits, so 10^18 and above cannot be stored and count as invalid.
        if ((st.flags & kX87Invalid) || magnitude >= 1000000000000000000ull) {
            flags = kX87Invalid;
            indefinite = true;
        } else {
            flags = st.flags;
        }
    }
    if (RaiseExceptions(flags, true) != 0) {
        return false;
    }
    if (indefinite) {
        for (int k = 0; k < 10; ++k) {
            bytes[k] = kIndefinite[k];
        }
    } else {
        for (int k = 0; k < 9; ++k) {
            // Two digits go into each byte, lowest first: 125 gives 0x25 in byte 0 and 0x01 in
            // byte 1.
            uint8_t lo = static_cast<uint8_t>(magnitude % 10);
            magnitude /= 10;
            uint8_t hi = static_cast<uint8_t>(magnitude % 10);
            magnitude /= 10;
            bytes[k] = static_cast<uint8_t>(lo | (hi << 4));
        }
        bytes[9] = negative ? 0x80 : 0;
    }
    Pop();
    return true;
}

int Fpu::StoreEnvironment(uint8_t* bytes, bool protected_mode, bool operand32) {
    const uint16_t tw = GetTagWord();
    const uint16_t fop = last_opcode & 0x7FF;
    // Outside protected mode the image holds linear addresses. Selector 0x1234 with offset 0x0010
    // is stored as 0x12350.
    const uint32_t ip = protected_mode ? instruction_pointer : instruction_selector * 16u + instruction_pointer;
    const uint32_t dp = protected_mode ? data_pointer : data_selector * 16u + data_pointer;
    if (operand32) {
        Write16(bytes + 0, control_word);
        Write16(bytes + 2, 0xFFFF);
        Write16(bytes + 4, status_word);
        Write16(bytes + 6, 0xFFFF);
        Write16(bytes + 8, tw);
        Write16(bytes + 10, 0xFFFF);
        if (protected_mode) {
            Write32(bytes + 12, instruction_pointer);
            Write16(bytes + 16, instruction_selector);
            Write16(bytes + 18, fop);
            Write32(bytes + 20, data_pointer);
            Write16(bytes + 24, data_selector);
            Write16(bytes + 26, 0xFFFF);
        } else {
            Write16(bytes + 12, static_cast<uint16_t>(ip));
            Write16(bytes + 14, 0xFFFF);
            // The opcode takes the low 11 bits and the upper address half starts at bit 12. For
            // 0x12350 the upper half is 1, which adds 0x1000.
            Write32(bytes + 16, fop | ((ip >> 16) << 12));
            Write16(bytes + 20, static_cast<uint16_t>(dp));
            Write16(bytes + 22, 0xFFFF);
            Write32(bytes + 24, (dp >> 16) << 12);
        }
        return 28;
    }
    Write16(bytes + 0, control_word);
    Write16(bytes + 2, status_word);
    Write16(bytes + 4, tw);
    if (protected_mode) {
        // This layout has no room for the opcode, so LoadEnvironment sets it to 0 when reading the
        // image back.
        Write16(bytes + 6, static_cast<uint16_t>(instruction_pointer));
        Write16(bytes + 8, instruction_selector);
        Write16(bytes + 10, static_cast<uint16_t>(data_pointer));
        Write16(bytes + 12, data_selector);
    } else {
        Write16(bytes + 6, static_cast<uint16_t>(ip));
        // The 16-bit layout keeps four upper address bits, so addresses are cut to 20 bits.
        Write16(bytes + 8, static_cast<uint16_t>(fop | (((ip >> 16) & 0xF) << 12)));
        Write16(bytes + 10, static_cast<uint16_t>(dp));
        Write16(bytes + 12, static_cast<uint16_t>(((dp >> 16) & 0xF) << 12));
    }
    return 14;
}

int Fpu::LoadEnvironment(const uint8_t* bytes, bool protected_mode, bool operand32) {
    uint16_t cw, sw, tw;
    if (operand32) {
        cw = Read16(bytes + 0);
        sw = Read16(bytes + 4);
        tw = Read16(bytes + 8);
        if (protected_mode) {
            instruction_pointer = Read32(bytes + 12);
            instruction_selector = Read16(bytes + 16);
            last_opcode = Read16(bytes + 18) & 0x7FF;
            data_pointer = Read32(bytes + 20);
            data_selector = Read16(bytes + 24);
        } else {
            uint32_t w16 = Read32(bytes + 16);
            instruction_pointer = Read16(bytes + 12) | (((w16 >> 12) & 0xFFFF) << 16);
            last_opcode = w16 & 0x7FF;
            data_pointer = Read16(bytes + 20) | (((Read32(bytes + 24) >> 12) & 0xFFFF) << 16);
            // The linear address cannot be split again, so all of it goes into the pointer. With a
            // zero selector, a later real-mode store computes the same address.
            instruction_selector = 0;
            data_selector = 0;
        }
    } else {
        cw = Read16(bytes + 0);
        sw = Read16(bytes + 2);
        tw = Read16(bytes + 4);
        if (protected_mode) {
            instruction_pointer = Read16(bytes + 6);
            instruction_selector = Read16(bytes + 8);
            data_pointer = Read16(bytes + 10);
            data_selector = Read16(bytes + 12);
            last_opcode = 0;
        } else {
            uint16_t w8 = Read16(bytes + 8);
            instruction_pointer = Read16(bytes + 6) | (static_cast<uint32_t>((w8 >> 12) & 0xF) << 16);
            last_opcode = w8 & 0x7FF;
            data_pointer = Read16(bytes + 10) | (static_cast<uint32_t>((Read16(bytes + 12) >> 12) & 0xF) << 16);
            instruction_selector = 0;
            data_selector = 0;
        }
    }
    // The status word has to be in place before LoadControlWord, which works out ES and B from its
    // flags and the new masks.
    status_word = sw;
    uint16_t internal = 0;
    for (int i = 0; i < 8; ++i) {
        // Tags 0, 1 and 2 all become in use, because GetTagWord derives the exact class from the
        // contents when needed.
        if (((tw >> (2 * i)) & 3) == 3) {
            internal |= static_cast<uint16_t>(3u << (2 * i));
        }
    }
    tag_word = internal;
    LoadControlWord(cw);
    return operand32 ? 28 : 14;
}

void Fpu::SaveState(uint8_t* bytes, bool protected_mode, bool operand32) {
    int offset = StoreEnvironment(bytes, protected_mode, operand32);
    for (int i = 0; i < 8; ++i) {
        // Registers are stored in stack order, ST(0) first, whatever their tags say.
        Write80(bytes + offset + 10 * i, St(i));
    }
    // Init comes last: it resets TOP, which the loop needs to find ST(i), and it clears the words
    // that the environment image records.
    Init();
}

void Fpu::RestoreState(const uint8_t* bytes, bool protected_mode, bool operand32) {
    // The environment goes first because it restores TOP, and St(i) must name the same physical
    // registers as when the image was saved.
    int offset = LoadEnvironment(bytes, protected_mode, operand32);
    for (int i = 0; i < 8; ++i) {
        St(i) = Read80(bytes + offset + 10 * i);
    }
}
