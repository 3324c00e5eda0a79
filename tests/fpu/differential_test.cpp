// Differential check of the software x87 against the host's own x87 unit.
//
// Each case loads the same operands into the emulated FPU (through the
// instruction interface, as the guest does) and into the host FPU (inline
// assembly), runs the same instruction with every exception masked, and
// compares the resulting register bits and the status word (all flags, C0-C3
// and TOP). Seeds are fixed so that a failure repeats.

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "cpu/x87/fpu.h"

#if defined(__x86_64__) || defined(__i386__)

namespace {

// Carries one instruction's result from either side. The helpers fill just the fields their kind
// of instruction produces and leave the rest zero: the emulated store helper, for one, sets no
// register values while its host counterpart does. A test must therefore compare only fields that
// both of its helpers fill.
struct Outcome {
    Float80 value;
    Float80 second;       // second result of FXTRACT
    // Holds the first eight bytes of the destination. Narrower stores keep the 0xCC fill above
    // their own width, so the store test masks this field before comparing.
    uint64_t memory = 0;  // bytes of a store to memory
    // The packed decimal of FBSTP is ten bytes wide and doesn't fit in `memory`, so it has a field
    // of its own.
    uint8_t bcd[10] = {};
    uint16_t sw = 0;
};

// ---- Host side ----

// The host keeps its state with FNSAVE, which doesn't wait: an unmasked
// exception stays pending and FNINIT drops it before the program meets it.
struct HostImage {
    // The 32-bit layout of FNSAVE: a 28-byte environment followed by eight ten-byte registers, 28
    // + 80 = 108. The status word sits at offset 4 of the environment.
    uint8_t bytes[108];
    uint16_t Sw() const { return static_cast<uint16_t>(bytes[4] | (bytes[5] << 8)); }
    // FNSAVE writes the registers in stack order, so index i is relative to TOP and must be 0 to
    // 7. ST(1), for example, has its significand at bytes 38 to 45 and its sign and exponent at 46
    // and 47.
    Float80 St(int i) const {
        Float80 v;
        std::memcpy(&v.significand, bytes + 28 + 10 * i, 8);
        std::memcpy(&v.sign_exponent, bytes + 36 + 10 * i, 2);
        return v;
    }
};

// Reads ST(0) and ST(1) whatever the instruction did. Whether they mean anything is for the test
// to decide, for instance after a load that was refused.
Outcome FromImage(const HostImage& img) {
    Outcome o{};
    o.sw = img.Sw();
    o.value = img.St(0);
    o.second = img.St(1);
    return o;
}

// Builds a host function for an instruction without a memory operand. b is loaded before a, so a
// ends up in ST(0) and b in ST(1), the same order as in Prepare. FNCLEX then clears the flags, so
// that those in the image come from INSN. Nothing that waits may stand between INSN and FNSAVE:
// with an exception unmasked it would trap in the test program.
#define HOST_REG_OP(NAME, INSN)                                                               \
    Outcome NAME(const Float80& a, const Float80& b, uint16_t cw) {                           \
        HostImage img;                                                                        \
        __asm__ volatile("fninit\n\tfldcw %[cw]\n\tfldt %[b]\n\tfldt %[a]\n\tfnclex\n\t" INSN \
                         "\n\tfnsave %[img]\n\tfninit"                                        \
                         : [img] "=m"(img.bytes)                                              \
                         : [a] "m"(a), [b] "m"(b), [cw] "m"(cw)                               \
                         : "memory");                                                         \
        return FromImage(img);                                                                \
    }

// AT&T operand order puts the destination last, so these compute ST(0) = ST(0) op ST(1). That is
// the direction of the opcodes in the test table, such as D8 E1 for FSUB; swapping the operands
// here would test another instruction.
HOST_REG_OP(HostAdd, "fadd %%st(1), %%st")
HOST_REG_OP(HostSub, "fsub %%st(1), %%st")
HOST_REG_OP(HostMul, "fmul %%st(1), %%st")
HOST_REG_OP(HostDiv, "fdiv %%st(1), %%st")
HOST_REG_OP(HostSqrt, "fsqrt")
HOST_REG_OP(HostCom, "fcom %%st(1)")
HOST_REG_OP(HostUcom, "fucom %%st(1)")
HOST_REG_OP(HostRndint, "frndint")
HOST_REG_OP(HostPrem, "fprem")
HOST_REG_OP(HostPrem1, "fprem1")
HOST_REG_OP(HostScale, "fscale")

HOST_REG_OP(HostXtract, "fxtract")

#define HOST_STORE_OP(NAME, INSN)                                                                                   \
    Outcome NAME(const Float80& a, const Float80&, uint16_t cw) {                                                   \
        HostImage img;                                                                                              \
        uint8_t mem[10];                                                                                            \
        std::memset(mem, 0xCC, sizeof mem);                                                                         \
        __asm__ volatile("fninit\n\tfldcw %[cw]\n\tfldt %[a]\n\tfnclex\n\t" INSN " %[m]\n\tfnsave %[img]\n\tfninit" \
                         : [img] "=m"(img.bytes), [m] "+m"(mem)                                                     \
                         : [a] "m"(a), [cw] "m"(cw)                                                                 \
                         : "memory");                                                                               \
        Outcome o = FromImage(img);                                                                                 \
        std::memcpy(&o.memory, mem, 8);                                                                             \
        std::memcpy(o.bcd, mem, 10);                                                                                \
        return o;                                                                                                   \
    }

HOST_STORE_OP(HostFistp16, "fistps")
HOST_STORE_OP(HostFistp32, "fistpl")
HOST_STORE_OP(HostFistp64, "fistpll")
HOST_STORE_OP(HostFstp32, "fstps")
HOST_STORE_OP(HostFstp64, "fstpl")

HOST_STORE_OP(HostFbstp, "fbstp")

Outcome HostLoad32(uint64_t bits, uint16_t cw) {
    // There is no FNCLEX in this sequence, because the load is itself the instruction under test
    // and its flags must survive into the image.
    HostImage img;
    // The operand must be a real 32-bit object, as FLDS reads four bytes from it. The upper half
    // of `bits` is dropped.
    uint32_t v = static_cast<uint32_t>(bits);
    __asm__ volatile("fninit\n\tfldcw %[cw]\n\tflds %[m]\n\tfnsave %[img]\n\tfninit"
                     : [img] "=m"(img.bytes)
                     : [m] "m"(v), [cw] "m"(cw)
                     : "memory");
    return FromImage(img);
}

// Same sequence as the single-precision load, with an eight-byte operand. The stack is empty
// beforehand, so a completed load moves TOP from 0 to 7.
Outcome HostLoad64(uint64_t bits, uint16_t cw) {
    HostImage img;
    __asm__ volatile("fninit\n\tfldcw %[cw]\n\tfldl %[m]\n\tfnsave %[img]\n\tfninit"
                     : [img] "=m"(img.bytes)
                     : [m] "m"(bits), [cw] "m"(cw)
                     : "memory");
    return FromImage(img);
}

// ---- Emulator side ----

void Put80(uint8_t* p, const Float80& v) {
    // Lays the value out as an m80 operand: eight significand bytes, then two bytes of sign and
    // exponent. The copies rely on a little-endian host, which the x86 guard around this code
    // ensures.
    std::memcpy(p, &v.significand, 8);
    std::memcpy(p + 8, &v.sign_exponent, 2);
}

// An FPU in the FNINIT state with `cw`, holding b in ST(1) and a in ST(0).
void Prepare(Fpu& f, uint16_t cw, const Float80* a, const Float80* b) {
    // Either pointer may be null, and then nothing is pushed for it. The number of pushes has to
    // match the host sequence being compared, since TOP is part of the status word. b goes first
    // so that a is on top.
    f.SetInitialState(1);
    uint8_t buf[kFpuOperandBufferSize] = {};
    // The operand is little-endian in guest memory: 0x037F becomes the bytes 7F 03.
    buf[0] = static_cast<uint8_t>(cw);
    buf[1] = static_cast<uint8_t>(cw >> 8);
    f.Execute(FpuInstruction{0xD9, 0x28, 1, 0, 0}, buf);  // FLDCW
    if (b) {
        Put80(buf, *b);
        f.Execute(FpuInstruction{0xDB, 0x28, 1, 0, 0}, buf);  // FLD m80
    }
    if (a) {
        Put80(buf, *a);
        f.Execute(FpuInstruction{0xDB, 0x28, 1, 0, 0}, buf);
    }
    // Mirrors the FNCLEX of the host sequences, so both sides enter the tested instruction with
    // clear exception flags.
    f.Execute(FpuInstruction{0xDB, 0xE2, 0, 0, 0}, buf);  // FNCLEX
}

// Runs a register-form instruction on a fresh FPU. Both operands are loaded even when the
// instruction uses one, because the host macro does the same and TOP would differ otherwise.
Outcome EmuRegister(uint8_t opcode, uint8_t modrm, const Float80& a, const Float80& b, uint16_t cw) {
    Fpu f;
    Prepare(f, cw, &a, &b);
    uint8_t buf[kFpuOperandBufferSize] = {};
    f.Execute(FpuInstruction{opcode, modrm, 0, 0, 0}, buf);
    Outcome o{};
    o.sw = f.status_word;
    o.value = f.St(0);
    o.second = f.St(1);
    return o;
}

// Only a is pushed, as in the host's store sequence, so a popping store leaves the same TOP on
// both sides.
Outcome EmuStore(uint8_t opcode, uint8_t modrm, const Float80& a, uint16_t cw) {
    Fpu f;
    Prepare(f, cw, &a, nullptr);
    uint8_t buf[kFpuOperandBufferSize];
    // The same fill byte as on the host side. Bytes that neither side writes then compare equal,
    // and a store that should not have happened shows up as a difference.
    std::memset(buf, 0xCC, sizeof buf);
    // A false result means the store was refused, as with an unmasked invalid operand. The host
    // leaves its memory untouched in that case, so the buffer is put back to the fill pattern
    // whatever the emulator left in it.
    const bool stored = f.Execute(FpuInstruction{opcode, modrm, 1, 0, 0}, buf);
    if (!stored) {
        std::memset(buf, 0xCC, sizeof buf);  // nothing reaches guest memory
    }
    Outcome o{};
    o.sw = f.status_word;
    std::memcpy(&o.memory, buf, 8);
    std::memcpy(o.bcd, buf, 10);
    return o;
}

// ModRM 0x00 selects FLD from memory, and the opcode sets the width: 0xD9 for single, 0xDD for
// double. Nothing is pushed beforehand, which lets the caller tell from TOP whether the load went
// through.
Outcome EmuLoad(uint8_t opcode, uint64_t bits, uint16_t cw) {
    Fpu f;
    Prepare(f, cw, nullptr, nullptr);
    uint8_t buf[kFpuOperandBufferSize] = {};
    std::memcpy(buf, &bits, 8);
    f.Execute(FpuInstruction{opcode, 0x00, 1, 0, 0}, buf);
    Outcome o{};
    o.sw = f.status_word;
    o.value = f.St(0);
    return o;
}

// ---- Operand generation ----

class OperandSource {
public:
    explicit OperandSource(uint32_t seed) : rng_(seed) {}

    uint64_t Bits64() { return rng_(); }
    // Gives a value from 0 to n - 1; n must not be zero.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

    // Draws an operand by class rather than by uniform bits, which would almost never hit the
    // special encodings. Each of the eleven numbered classes has a chance of 1 in 20; the
    // remaining nine slots fall to the default, ordinary numbers of moderate size.
    Float80 Any() {
        uint64_t r = rng_();
        uint16_t sign = (r & 1) ? 0x8000 : 0;
        uint64_t sig = rng_();
        switch (Below(20)) {
            case 0: return {0, sign};                                                            // zero
            // A shift of 1 to 63 always clears the integer bit and varies the number of leading
            // zeros. With a large shift the result can also come out as zero.
            case 1: return {sig >> (1 + Below(63)), sign};                                       // denormal
            case 2: return {sig | 0x8000000000000000ull, sign};                                  // pseudo-denormal
            case 3: return {0x8000000000000000ull, static_cast<uint16_t>(sign | 0x7FFF)};        // infinity
            case 4: return {sig | 0xC000000000000000ull, static_cast<uint16_t>(sign | 0x7FFF)};  // QNaN
            case 5: {                                                                            // SNaN
                // Sets the integer bit and clears the quiet bit below it, which makes the NaN
                // signalling.
                uint64_t s = (sig & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
                // The shift drops the integer and quiet bits and leaves the fraction. If that is
                // zero the encoding would be infinity, so the lowest bit is set:
                // 0x8000000000000000 becomes 0x8000000000000001.
                if ((s << 2) == 0) s |= 1;
                return {s, static_cast<uint16_t>(sign | 0x7FFF)};
            }
            case 6:
                // The integer bit is clear although the exponent, 1 to 0x7FFE, is not zero. The
                // x87 treats such an encoding as an invalid operand.
                return {sig & 0x7FFFFFFFFFFFFFFFull,  // unnormal
                        static_cast<uint16_t>(sign | (1 + Below(0x7FFE)))};
            case 7:
                return {sig | 0x8000000000000000ull,  // near overflow
                        static_cast<uint16_t>(sign | (0x7FFE - Below(70)))};
            case 8:
                return {sig | 0x8000000000000000ull,  // near underflow
                        static_cast<uint16_t>(sign | (1 + Below(70)))};
            case 9:
                return {sig | 0x8000000000000000ull,  // whole range
                        static_cast<uint16_t>(sign | (1 + Below(0x7FFE)))};
            case 10: {  // short significands
                // Clears the low 0 to 63 bits; with 60, just the top four stay. Such operands
                // often give exact results and exact halfway cases, which full random significands
                // rarely reach.
                uint64_t s = (sig | 0x8000000000000000ull) & ~((1ull << Below(64)) - 1);
                return {s | 0x8000000000000000ull, static_cast<uint16_t>(sign | (0x3FFF - 70 + Below(140)))};
            }
            default:
                // Exponents run from 80 below to 79 above that of 1.0, so two such operands often
                // overlap in an addition and their products and quotients stay far from overflow.
                return {sig | 0x8000000000000000ull,  // moderate range
                        static_cast<uint16_t>(sign | (0x3FFF - 80 + Below(160)))};
        }
    }

    // A second operand near the first, to exercise cancellation and ties.
    Float80 Near(const Float80& a) {
        // Changes a copy of a in one of four ways. The result need not be a valid number: flipping
        // bit 63 of a normal value, for example, gives an unnormal.
        Float80 b = a;
        switch (Below(4)) {
            case 0: b.significand ^= 1ull << Below(64); break;
            // Moves the exponent by -2 to +2 on the whole 16-bit word, so it wraps instead of
            // stopping at the ends: 0x0000 minus 2 becomes 0xFFFE, a negative value with the
            // largest finite exponent.
            case 1: b.sign_exponent = static_cast<uint16_t>(b.sign_exponent + Below(5) - 2); break;
            // Equal magnitude with opposite sign: an addition cancels exactly, and the sign of the
            // zero then depends on the rounding mode.
            case 2: b.sign_exponent ^= 0x8000; break;
            default:
                // Adds 0 to 6 units in the last place. The sum may wrap past 64 bits, as
                // 0xFFFFFFFFFFFFFFFF plus 2 gives 1; setting the integer bit afterwards turns that
                // into 0x8000000000000001.
                b.significand += Below(7);
                b.significand |= 0x8000000000000000ull;
                break;
        }
        return b;
    }

    uint16_t ControlWord() {
        // Precision control values for single, double and extended. The value 1 is reserved and
        // left out.
        static constexpr uint16_t kPc[3] = {0, 2, 3};
        // Half the cases with every exception masked, half with random masks.
        const uint16_t masks = Below(2) ? 0x3F : static_cast<uint16_t>(Below(64));
        // Bits 0 to 5 are the exception masks, 8 and 9 the precision and 10 and 11 the rounding
        // mode; bit 6 is set in each word. All masks with extended precision and rounding to
        // nearest give 0x037F, the value FNINIT loads.
        return static_cast<uint16_t>(0x0040 | masks | (kPc[Below(3)] << 8) | (Below(4) << 10));
    }

    // IEEE single and double bit patterns across the classes.
    uint64_t Float32Bits() {
        // Uniform bits have an all-zero or all-ones exponent just once in 128 draws, so half the
        // cases force one of them. The result is widened with a zero upper half.
        uint32_t v = static_cast<uint32_t>(rng_());
        switch (Below(6)) {
            case 0: return v & 0x807FFFFFu;                  // denormal or zero
            case 1: return v | 0x7F800000u;                  // NaN or infinity
            case 2: return (v & 0x80000000u) | 0x7F800000u;  // infinity
            default: return v;
        }
    }
    uint64_t Float64Bits() {
        // The same classes for the 11-bit exponent of a double.
        uint64_t v = rng_();
        switch (Below(6)) {
            case 0: return v & 0x800FFFFFFFFFFFFFull;
            case 1: return v | 0x7FF0000000000000ull;
            case 2: return (v & 0x8000000000000000ull) | 0x7FF0000000000000ull;
            default: return v;
        }
    }

private:
    // The only state of the class. Each draw advances it, so adding or removing one anywhere
    // changes the operands of the cases after it.
    std::mt19937_64 rng_;
};

// Prints sign and exponent, a colon, then the significand: 1.0 reads 3FFF:8000000000000000. That
// is 21 characters, well within the buffer.
std::string Hex80(const Float80& v) {
    char text[40];
    std::snprintf(text, sizeof text, "%04X:%016llX", v.sign_exponent, static_cast<unsigned long long>(v.significand));
    return text;
}

// Status bits to leave out of the comparison. At zero none are, so TOP has to agree as well.
constexpr uint16_t kTopMask = 0;
constexpr int kCases = 100000;

using HostFn = Outcome (*)(const Float80&, const Float80&, uint16_t);

// Describes one instruction and which of its results to compare. The comparisons set neither value
// flag because they deliver their result in the condition codes of the status word. FXTRACT sets
// both: the significand is in ST(0) and the exponent in ST(1).
struct RegisterCase {
    const char* name;
    uint8_t opcode, modrm;
    HostFn host;
    bool two_operands;
    bool compare_value;
    bool compare_second;
};

// Host processors differ on a denormal that FPREM, FPREM1 or FSCALE hands
// back unchanged (a divisor of infinity, a scale of zero) while underflow is
// unmasked: some signal underflow and deliver the value normalised with its
// exponent biased by 24,576, as for any tiny result; others pass it through
// with only the denormal flag. Either is a real x87's answer, so the
// emulated one is taken when the host gave the other.
bool OtherHostsPassThrough(const RegisterCase& c, const Float80& a, uint16_t cw, const Outcome& h, const Outcome& e) {
    // The three ModRM bytes are FPREM, FPREM1 and FSCALE, in that order. The rest of the check
    // narrows this to a non-zero operand with a zero exponent field and underflow unmasked, so no
    // other mismatch is excused.
    const bool passes_through = c.opcode == 0xD9 && (c.modrm == 0xF8 || c.modrm == 0xF5 || c.modrm == 0xFD);
    if (!passes_through || (cw & 0x10) || (a.sign_exponent & 0x7FFF) || !a.significand) return false;
    // Accepts one direction only: the host passed the value through and the emulator signalled
    // underflow. The emulated status must be the host's plus 0x8090, which is the busy bit, the
    // error summary and the underflow flag. With TOP at 6 and the denormal flag set, 0x3002 on the
    // host has to be 0xB092 here.
    if (!(h.value == a) || (h.sw & 0x10) || e.sw != (h.sw | 0x8090) || !(e.second == h.second)) return false;
    // The significand can't be zero at this point, which matters because the builtin is undefined
    // for zero.
    const int shift = __builtin_clzll(a.significand);
    // A denormal has the scale of biased exponent 1, so normalising lowers it by the shift before
    // 0x6000 (24,576) is added. A significand of 1 needs a shift of 63 and gets 1 - 63 + 24,576 =
    // 0x5FC2.
    const Float80 biased{a.significand << shift,
                         static_cast<uint16_t>((a.sign_exponent & 0x8000) | (1 - shift + 0x6000))};
    return e.value == biased;
}

class RegisterDifferential : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterDifferential, MatchesHostFpu) {
    const RegisterCase& c = GetParam();
    // The seed comes from the instruction's encoding, so each instruction has its own operand
    // sequence and adding a table entry doesn't disturb the others. FADD, D8 C1, gets 0x5EEDD8C1.
    OperandSource src(0x5EED0000u + c.opcode * 256u + c.modrm);
    int mismatches = 0;
    for (int n = 0; n < kCases; ++n) {
        Float80 a = src.Any();
        // A third of the pairs are close to each other, since independent draws would seldom
        // cancel or compare equal.
        Float80 b = c.two_operands ? (src.Below(3) == 0 ? src.Near(a) : src.Any()) : Float80{};
        if (!c.two_operands) {
            // One-operand instructions still find a value in ST(1), because both sides push two;
            // 1.0 is a plain choice for it.
            b = Float80{0x8000000000000000ull, 0x3FFF};
        }
        uint16_t cw = src.ControlWord();
        Outcome h = c.host(a, b, cw);
        Outcome e = EmuRegister(c.opcode, c.modrm, a, b, cw);
        bool same = (h.sw & ~kTopMask) == (e.sw & ~kTopMask);
        if (c.compare_value) same = same && h.value == e.value;
        if (c.compare_second) same = same && h.second == e.second;
        // Consulted after a mismatch, so the exemption can't hide anything about cases that agree.
        if (!same && OtherHostsPassThrough(c, a, cw, h, e)) same = true;
        // Counts each mismatch but reports the first five in detail, so a broken instruction
        // doesn't print up to 100,000 failures.
        if (!same && ++mismatches <= 5) {
            ADD_FAILURE() << c.name << " cw=" << std::hex << cw << " a=" << Hex80(a) << " b=" << Hex80(b)
                          << " host=" << Hex80(h.value) << "/" << Hex80(h.second) << " sw " << h.sw
                          << " emu=" << Hex80(e.value) << "/" << Hex80(e.second) << " sw " << e.sw;
        }
    }
    EXPECT_EQ(mismatches, 0) << c.name;
}

// In the two-operand entries the low three bits of ModRM name ST(1), matching the operand written
// in the host macros. The encoding and the host function are given separately, so a new entry must
// pair them correctly.
INSTANTIATE_TEST_SUITE_P(Operations, RegisterDifferential,
                         ::testing::Values(RegisterCase{"fadd", 0xD8, 0xC1, HostAdd, true, true, false},
                                           RegisterCase{"fsub", 0xD8, 0xE1, HostSub, true, true, false},
                                           RegisterCase{"fmul", 0xD8, 0xC9, HostMul, true, true, false},
                                           RegisterCase{"fdiv", 0xD8, 0xF1, HostDiv, true, true, false},
                                           RegisterCase{"fsqrt", 0xD9, 0xFA, HostSqrt, false, true, false},
                                           RegisterCase{"fcom", 0xD8, 0xD1, HostCom, true, false, false},
                                           RegisterCase{"fucom", 0xDD, 0xE1, HostUcom, true, false, false},
                                           RegisterCase{"frndint", 0xD9, 0xFC, HostRndint, false, true, false},
                                           RegisterCase{"fprem", 0xD9, 0xF8, HostPrem, true, true, false},
                                           RegisterCase{"fprem1", 0xD9, 0xF5, HostPrem1, true, true, false},
                                           RegisterCase{"fscale", 0xD9, 0xFD, HostScale, true, true, false},
                                           RegisterCase{"fxtract", 0xD9, 0xF4, HostXtract, false, true, true}),
                         [](const ::testing::TestParamInfo<RegisterCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and consist of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

struct StoreCase {
    const char* name;
    uint8_t opcode, modrm;
    HostFn host;
    // Bytes written to memory. It sets how much is compared and also helps choose the range of the
    // operands.
    int bytes;
};

class StoreDifferential : public ::testing::TestWithParam<StoreCase> {};

TEST_P(StoreDifferential, MatchesHostFpu) {
    const StoreCase& c = GetParam();
    OperandSource src(0xC0DE0000u + c.opcode * 256u + c.modrm);
    int mismatches = 0;
    for (int n = 0; n < kCases; ++n) {
        Float80 a = src.Any();
        // Integer and decimal stores need values around their ranges.
        if (c.bytes != 4 && c.bytes != 8 && src.Below(2) == 0) {
            // For the 16-bit integer and the decimal store: magnitudes from 1 to just under 2^66,
            // which spans the decimal limit of 10^18. Setting the integer bit turns whatever class
            // was drawn into a normal number.
            a.sign_exponent = static_cast<uint16_t>((a.sign_exponent & 0x8000) | (0x3FFF + src.Below(66)));
            a.significand |= 0x8000000000000000ull;
        } else if ((c.bytes == 2 || c.modrm == 0x18 || c.modrm == 0x1B) && src.Below(2) == 0) {
            // Magnitudes from 0.25 to just under 2^34, covering fractions that round to 0 or 1 and
            // the limits of 16-bit and 32-bit integers. The single and double stores share ModRM
            // 0x18 and so get these operands too.
            a.sign_exponent = static_cast<uint16_t>((a.sign_exponent & 0x8000) | (0x3FFF - 2 + src.Below(36)));
            a.significand |= 0x8000000000000000ull;
        }
        uint16_t cw = src.ControlWord();
        // The second argument merely satisfies the common function type; the host store functions
        // ignore it.
        Outcome h = c.host(a, a, cw);
        Outcome e = EmuStore(c.opcode, c.modrm, a, cw);
        bool same = (h.sw & ~kTopMask) == (e.sw & ~kTopMask);
        if (c.bytes == 10) {
            same = same && std::memcmp(h.bcd, e.bcd, 10) == 0;
        } else {
            // Eight bytes need their own branch because shifting a 64-bit value by 64 is
            // undefined. Two bytes give 0xFFFF and four give 0xFFFFFFFF.
            uint64_t mask = c.bytes == 8 ? ~0ull : (1ull << (8 * c.bytes)) - 1;
            same = same && (h.memory & mask) == (e.memory & mask);
        }
        if (!same && ++mismatches <= 5) {
            ADD_FAILURE() << c.name << " cw=" << std::hex << cw << " a=" << Hex80(a) << " host=" << h.memory << " sw "
                          << h.sw << " emu=" << e.memory << " sw " << e.sw;
        }
    }
    EXPECT_EQ(mismatches, 0) << c.name;
}

// The assembler's size suffixes differ by family: FISTP with s stores a 16-bit integer, while FSTP
// with s stores a 32-bit real. The byte counts here follow the opcodes.
INSTANTIATE_TEST_SUITE_P(Stores, StoreDifferential,
                         ::testing::Values(StoreCase{"fistp16", 0xDF, 0x18, HostFistp16, 2},
                                           StoreCase{"fistp32", 0xDB, 0x18, HostFistp32, 4},
                                           StoreCase{"fistp64", 0xDF, 0x38, HostFistp64, 8},
                                           StoreCase{"fbstp", 0xDF, 0x30, HostFbstp, 10},
                                           StoreCase{"fstp32", 0xD9, 0x18, HostFstp32, 4},
                                           StoreCase{"fstp64", 0xDD, 0x18, HostFstp64, 8}),
                         [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

TEST(LoadDifferential, SingleAndDoubleLoadsMatchHostFpu) {
    OperandSource src(0x10AD);
    int mismatches = 0;
    for (int n = 0; n < kCases; ++n) {
        uint16_t cw = src.ControlWord();
        uint64_t s = src.Float32Bits(), d = src.Float64Bits();
        // Each value is loaded on both sides under the same control word, so masked and unmasked
        // exceptions are both covered.
        Outcome hs = HostLoad32(s, cw), es = EmuLoad(0xD9, s, cw);
        Outcome hd = HostLoad64(d, cw), ed = EmuLoad(0xDD, d, cw);
        // A refused load pushes nothing (TOP stays 0): then only the status counts.
        auto same_load = [](const Outcome& h, const Outcome& e) {
            // Bits 11 to 13 are TOP, which a completed load leaves at 7. Checking the host's is
            // enough, as the status words have already been found equal.
            return h.sw == e.sw && (((h.sw >> 11) & 7) == 0 || h.value == e.value);
        };
        bool same = same_load(hs, es) && same_load(hd, ed);
        if (!same && ++mismatches <= 5) {
            ADD_FAILURE() << std::hex << "m32 " << s << " host " << Hex80(hs.value) << " emu " << Hex80(es.value)
                          << " | m64 " << d << " host " << Hex80(hd.value) << " emu " << Hex80(ed.value);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

#endif

#if defined(__x86_64__) || defined(__i386__)

namespace {

// ---- Transcendental functions: accuracy against the host ----

HOST_REG_OP(HostF2xm1, "f2xm1")
HOST_REG_OP(HostSin, "fsin")
HOST_REG_OP(HostCos, "fcos")
HOST_REG_OP(HostPtan, "fptan")
HOST_REG_OP(HostYl2x, "fyl2x")
HOST_REG_OP(HostYl2xp1, "fyl2xp1")
HOST_REG_OP(HostPatan, "fpatan")
HOST_REG_OP(HostSincos, "fsincos")

// Distance in units in the last place between two finite values of the same
// sign (consecutive Float80 values differ by one).
uint64_t UlpDistance(const Float80& a, const Float80& b) {
    // The distance below works on magnitudes, so values of opposite sign count as infinitely far
    // apart unless they compare equal.
    if (a.sign_exponent >> 15 != b.sign_exponent >> 15) {
        return (a == b) ? 0 : UINT64_MAX;
    }
    // Puts the exponent above the 63 fraction bits and drops the explicit integer bit, so
    // neighbours differ by one even across a power of two: 3FFF:FFFFFFFFFFFFFFFF and
    // 4000:8000000000000000 are 1 apart. The key needs 78 bits, hence the 128-bit type.
    auto key = [](const Float80& v) {
        return (static_cast<unsigned __int128>(v.sign_exponent & 0x7FFF) << 63) +
               (v.significand & 0x7FFFFFFFFFFFFFFFull);
    };
    unsigned __int128 ka = key(a), kb = key(b);
    unsigned __int128 d = ka > kb ? ka - kb : kb - ka;
    // Saturates instead of truncating, so a huge distance can't wrap round to a small one.
    return d > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(d);
}

struct TransCase {
    const char* name;
    uint8_t modrm;
    HostFn host;
    // Both ends are included. The limits follow the instructions' domains: F2XM1 stops at 0x3FFE,
    // which keeps x below 1 in magnitude, and FSIN at 0x3FFF + 62, below 2^63.
    int min_exp, max_exp;  // operand x (ST(0)) biased exponent range
    bool negative_x;       // x may be negative
    bool two;              // takes y in ST(1)
    uint64_t max_ulps;
};

class TranscendentalAccuracy : public ::testing::TestWithParam<TransCase> {};

TEST_P(TranscendentalAccuracy, WithinOneUlpOfTheHost) {
    const TransCase& c = GetParam();
    std::mt19937_64 rng(0xACC0 + c.modrm);
    uint64_t worst = 0;
    int exact = 0, same_status = 0;
    Float80 worst_x{}, worst_y{};
    for (int n = 0; n < kCases; ++n) {
        // The integer bit is forced on, so x is a normal number and no special encodings reach
        // this test.
        Float80 x{rng() | 0x8000000000000000ull,
                  static_cast<uint16_t>(c.min_exp + rng() % (c.max_exp - c.min_exp + 1))};
        if (c.negative_x && (rng() & 1)) x.sign_exponent |= 0x8000;
        Float80 y{rng() | 0x8000000000000000ull, static_cast<uint16_t>(0x3FFF - 20 + rng() % 40)};
        if (rng() & 1) y.sign_exponent |= 0x8000;
        if (c.modrm == 0xF3 && (rng() & 1)) {  // FPATAN across magnitudes
            y.sign_exponent = static_cast<uint16_t>((y.sign_exponent & 0x8000) | (0x3FFF - 40 + rng() % 80));
        }
        // All exceptions masked and extended precision, with just the rounding mode varied:
        // 0x037F, 0x077F, 0x0B7F or 0x0F7F.
        const uint16_t cw = static_cast<uint16_t>(0x037F | ((rng() % 4) << 10));
        Outcome h = c.host(x, y, cw);
        // For a one-operand function the host has y in ST(1) and the emulator 1.0. This doesn't
        // affect the result, because ST(1) is compared only for FPTAN and FSINCOS, whose push has
        // by then put a result there.
        Outcome e = EmuRegister(0xD9, c.modrm, x, c.two ? y : Float80{0x8000000000000000ull, 0x3FFF}, cw);
        if (c.modrm == 0xF2) {  // FPTAN: the tangent sits under the pushed 1.0
            // Without this the test would compare the two pushed constants and never look at the
            // tangent.
            h.value = h.second;
            e.value = e.second;
        }
        uint64_t d = UlpDistance(h.value, e.value);
        if (c.modrm == 0xFB) {  // FSINCOS: the sine under the cosine
            d = std::max(d, UlpDistance(h.second, e.second));
        }
        if (d == 0) ++exact;
        // Status agreement is counted for the printed summary but not required, unlike in the
        // differential tests above.
        if (d == 0 && h.sw == e.sw) ++same_status;
        if (d > worst) {
            worst = d;
            worst_x = x;
            worst_y = y;
        }
    }
    std::printf(
        "  %-8s worst error against the host: %llu ulp; %d of %d identical, %d also in the status word"
        " (worst at x=%s y=%s)\n",
        c.name, static_cast<unsigned long long>(worst), exact, kCases, same_status, Hex80(worst_x).c_str(),
        Hex80(worst_y).c_str());
    // The accuracy bound is the one pass condition on the results; the printed line gives the
    // figures even when the test passes.
    EXPECT_LE(worst, c.max_ulps) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Functions, TranscendentalAccuracy,
    ::testing::Values(TransCase{"f2xm1", 0xF0, HostF2xm1, 0x3FFF - 80, 0x3FFE, true, false, 1},
                      TransCase{"fsin", 0xFE, HostSin, 0x3FFF - 80, 0x3FFF + 62, true, false, 1},
                      TransCase{"fcos", 0xFF, HostCos, 0x3FFF - 80, 0x3FFF + 62, true, false, 1},
                      TransCase{"fptan", 0xF2, HostPtan, 0x3FFF - 80, 0x3FFF + 62, true, false, 1},
                      TransCase{"fyl2x", 0xF1, HostYl2x, 0x3FFF - 200, 0x3FFF + 200, false, true, 1},
                      TransCase{"fyl2xp1", 0xF9, HostYl2xp1, 0x3FFF - 80, 0x3FFE, true, true, 1},
                      TransCase{"fpatan", 0xF3, HostPatan, 0x3FFF - 40, 0x3FFF + 40, true, true, 1},
                      TransCase{"fsincos", 0xFB, HostSincos, 0x3FFF - 80, 0x3FFF + 62, true, false, 1}),
    [](const ::testing::TestParamInfo<TransCase>& info) { return std::string(info.param.name); });

}  // namespace

#endif

#if defined(__x86_64__) || defined(__i386__)

namespace {

// ---- Memory-operand forms: the memory NaN rules, conversions on the way in ----

using HostMemFn = Outcome (*)(const Float80&, uint64_t, uint16_t);

// Builds a host function whose second operand comes from memory. FLD1 puts 1.0 under a, so that a
// popping form such as FCOMP leaves a known value in ST(0) to compare. TYPE sets the operand
// width, and the copy takes the low bytes of `bits`.
#define HOST_MEM_OP(NAME, INSN, TYPE)                                                    \
    Outcome NAME(const Float80& a, uint64_t bits, uint16_t cw) {                         \
        HostImage img;                                                                   \
        TYPE m;                                                                          \
        std::memcpy(&m, &bits, sizeof m);                                                \
        __asm__ volatile("fninit\n\tfldcw %[cw]\n\tfld1\n\tfldt %[a]\n\tfnclex\n\t" INSN \
                         " %[m]\n\tfnsave %[img]\n\tfninit"                              \
                         : [img] "=m"(img.bytes)                                         \
                         : [a] "m"(a), [m] "m"(m), [cw] "m"(cw)                          \
                         : "memory");                                                    \
        return FromImage(img);                                                           \
    }

// The suffix again depends on the family: s is a 32-bit real for FADD but a 16-bit integer for
// FIADD, and l is a 64-bit real or a 32-bit integer. TYPE must agree with it, or the instruction
// would read past m.
HOST_MEM_OP(HostFadd32, "fadds", uint32_t)
HOST_MEM_OP(HostFsubr32, "fsubrs", uint32_t)
HOST_MEM_OP(HostFmul64, "fmull", uint64_t)
HOST_MEM_OP(HostFdiv64, "fdivl", uint64_t)
HOST_MEM_OP(HostFdivr32, "fdivrs", uint32_t)
HOST_MEM_OP(HostFcom32, "fcoms", uint32_t)
HOST_MEM_OP(HostFcomp64, "fcompl", uint64_t)
HOST_MEM_OP(HostFiadd16, "fiadds", uint16_t)
HOST_MEM_OP(HostFisub32, "fisubl", uint32_t)
HOST_MEM_OP(HostFicom16, "ficoms", uint16_t)

struct MemCase {
    const char* name;
    uint8_t opcode;
    // The operation field of ModRM, 0 to 7, which together with the opcode selects the
    // instruction.
    int reg;
    HostMemFn host;
    int kind;  // 4: m32 real, 8: m64 real, 16 / 32: integer of that width
};

class MemoryOperandDifferential : public ::testing::TestWithParam<MemCase> {};

TEST_P(MemoryOperandDifferential, MatchesHostFpu) {
    const MemCase& c = GetParam();
    OperandSource src(0xBEEF0000u + c.opcode * 8u + c.reg);
    int mismatches = 0;
    for (int n = 0; n < kCases; ++n) {
        Float80 a = src.Any();
        // Integers have no special classes, so raw bits will do; a 16-bit or 32-bit form uses the
        // low part on both sides.
        uint64_t bits = c.kind == 4 ? src.Float32Bits() : c.kind == 8 ? src.Float64Bits() : src.Bits64();
        uint16_t cw = src.ControlWord();
        Outcome h = c.host(a, bits, cw);
        Fpu f;
        // Stands for the host's FLD1: the same value and depth, so TOP and the register exposed by
        // a pop agree.
        const Float80 one{0x8000000000000000ull, 0x3FFF};
        Prepare(f, cw, &a, &one);
        uint8_t buf[kFpuOperandBufferSize] = {};
        std::memcpy(buf, &bits, 8);
        // Shifting the field into bits 3 to 5 leaves the mode at zero, a memory form: 5 becomes
        // 0x28, which with opcode D8 is FSUBR.
        f.Execute(FpuInstruction{c.opcode, static_cast<uint8_t>(c.reg << 3), 1, 0, 0}, buf);
        // Checks the full status word and ST(0). For FCOM and FICOM the latter shows that the
        // operand was left alone, for FCOMP that the pop took place.
        bool same = h.sw == f.status_word && h.value == f.St(0);
        if (!same && ++mismatches <= 5) {
            ADD_FAILURE() << c.name << std::hex << " cw=" << cw << " a=" << Hex80(a) << " m=" << bits
                          << " host=" << Hex80(h.value) << " sw " << h.sw << " emu=" << Hex80(f.St(0)) << " sw "
                          << f.status_word;
        }
    }
    EXPECT_EQ(mismatches, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, MemoryOperandDifferential,
    ::testing::Values(MemCase{"fadd_m32", 0xD8, 0, HostFadd32, 4}, MemCase{"fsubr_m32", 0xD8, 5, HostFsubr32, 4},
                      MemCase{"fmul_m64", 0xDC, 1, HostFmul64, 8}, MemCase{"fdiv_m64", 0xDC, 6, HostFdiv64, 8},
                      MemCase{"fdivr_m32", 0xD8, 7, HostFdivr32, 4}, MemCase{"fcom_m32", 0xD8, 2, HostFcom32, 4},
                      MemCase{"fcomp_m64", 0xDC, 3, HostFcomp64, 8}, MemCase{"fiadd_m16", 0xDE, 0, HostFiadd16, 16},
                      MemCase{"fisub_m32", 0xDA, 4, HostFisub32, 32}, MemCase{"ficom_m16", 0xDE, 2, HostFicom16, 16}),
    [](const ::testing::TestParamInfo<MemCase>& info) { return std::string(info.param.name); });

}  // namespace

#endif
