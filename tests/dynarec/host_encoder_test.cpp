// The block compiler's fast encoder against xbyak itself: every form it
// encodes on its own must come out as the very bytes xbyak writes for the
// same call (the compiled code and its sizes stay what they were), over
// random registers of every width, addresses with and without base, index,
// scale and displacements at the encoding boundaries, and immediates at
// theirs; and whatever does not fit fails in both.

#include "cpu/dynarec/host_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// One emitted call, replayed on both generators.
struct Case {
    int op;    // see Emit
    int code;  // ALU operation (0-7), shift kind or immediate variant
    Xbyak::Reg r1, r2;
    bool mem;        // the first operand (or the source of a load) is memory
    bool mem_first;  // memory is the destination
    unsigned bits;   // width of the memory operand
    Xbyak::RegExp exp;
    uint64_t imm;
};

Xbyak::Address At(unsigned bits, const Xbyak::RegExp& e) { return Xbyak::AddressFrame(bits)[e]; }

template <class G>
void Emit(G& g, const Case& c) {
    const Xbyak::Address m = At(c.bits, c.exp);
    const Xbyak::Operand& dst = c.mem && c.mem_first ? static_cast<const Xbyak::Operand&>(m) : c.r1;
    const Xbyak::Operand& src = c.mem && !c.mem_first ? static_cast<const Xbyak::Operand&>(m) : c.r2;
    const uint32_t imm = uint32_t(c.imm);
    switch (c.op) {
        case 0: g.mov(dst, src); break;
        case 1: g.mov(c.mem ? static_cast<const Xbyak::Operand&>(m) : c.r1, c.imm); break;
        case 2:
            switch (c.code) {
                case 0: g.add(dst, src); break;
                case 1: g.or_(dst, src); break;
                case 2: g.adc(dst, src); break;
                case 3: g.sbb(dst, src); break;
                case 4: g.and_(dst, src); break;
                case 5: g.sub(dst, src); break;
                case 6: g.xor_(dst, src); break;
                default: g.cmp(dst, src); break;
            }
            break;
        case 3: {
            const Xbyak::Operand& o = c.mem ? static_cast<const Xbyak::Operand&>(m) : c.r1;
            switch (c.code) {
                case 0: g.add(o, imm); break;
                case 1: g.or_(o, imm); break;
                case 2: g.adc(o, imm); break;
                case 3: g.sbb(o, imm); break;
                case 4: g.and_(o, imm); break;
                case 5: g.sub(o, imm); break;
                case 6: g.xor_(o, imm); break;
                default: g.cmp(o, imm); break;
            }
            break;
        }
        case 4: g.test(c.mem ? static_cast<const Xbyak::Operand&>(m) : c.r1, c.r2); break;
        case 5: g.test(c.mem ? static_cast<const Xbyak::Operand&>(m) : c.r1, imm); break;
        case 6: g.lea(c.r1, Xbyak::AddressFrame(0)[c.exp]); break;
        case 7:
            if (c.code & 1)
                g.movsx(c.r1, c.mem ? static_cast<const Xbyak::Operand&>(m) : c.r2);
            else
                g.movzx(c.r1, c.mem ? static_cast<const Xbyak::Operand&>(m) : c.r2);
            break;
        case 8:
            if (c.code & 1)
                g.dec(c.mem ? static_cast<const Xbyak::Operand&>(m) : c.r1);
            else
                g.inc(c.mem ? static_cast<const Xbyak::Operand&>(m) : c.r1);
            break;
        case 10: {
            // A jump to an address around the code: rel8 reaches only +-128.
            const auto* target = reinterpret_cast<const uint8_t*>(g.getCurr()) + int32_t(c.imm % 512) - 256;
            g.jmp(target, c.code & 1 ? Xbyak::CodeGenerator::T_NEAR : Xbyak::CodeGenerator::T_AUTO);
            break;
        }
        default: {
            const Xbyak::Operand& o = c.mem ? static_cast<const Xbyak::Operand&>(m) : c.r1;
            const int n = int(c.imm & 31) ? int(c.imm & 31) : 1;
            switch (c.code % 5) {
                case 0: g.rol(o, n); break;
                case 1: g.ror(o, n); break;
                case 2: g.shl(o, n); break;
                case 3: g.shr(o, n); break;
                default: g.sar(o, n); break;
            }
            break;
        }
    }
}

// Register idx at the width; the byte registers 4-7 are SPL..DIL unless high is asked for.
Xbyak::Reg RegOf(unsigned bits, int idx, bool high = false) {
    switch (bits) {
        case 8: return Xbyak::Reg8(idx, idx >= 4 && idx < 8 && !high);
        case 16: return Xbyak::Reg16(idx);
        case 32: return Xbyak::Reg32(idx);
        default: return Xbyak::Reg64(idx);
    }
}

Xbyak::RegExp RandomAddress(std::mt19937& rng) {
    static const int32_t kDisps[] = {0, 1, -1, 127, 128, -128, -129, 0x7FFFFFFF, INT32_MIN, 0x1234, -0x5678};
    int32_t disp = kDisps[rng() % std::size(kDisps)];
    if (rng() % 4 == 0) disp = int32_t(rng());
    const int shape = int(rng() % 4);  // base only, base + index, index only, displacement only
    const size_t offset = size_t(int64_t(disp));
    Xbyak::RegExp e{offset};
    if (shape == 0 || shape == 1) e = Xbyak::RegExp(Xbyak::Reg64(int(rng() % 16))) + offset;
    if (shape == 1 || shape == 2) {
        int index = int(rng() % 16);
        if (index == 4) index = 12;  // RSP is no index
        static const int kScales[] = {1, 2, 4, 8};
        e = e + Xbyak::Reg64(index) * kScales[rng() % 4];
    }
    return e;
}

uint64_t RandomImmediate(std::mt19937& rng) {
    static const uint64_t kImms[] = {0,
                                     1,
                                     0x7F,
                                     0x80,
                                     0xFF,
                                     0xFFFFFF80u,
                                     0xFFFFFF7Fu,
                                     0x7FFF,
                                     0x8000,
                                     0xFFFF8000u,
                                     0xFFFF,
                                     0x7FFFFFFF,
                                     0x80000000u,
                                     0xFFFFFFFFu,
                                     0x100000000ull,
                                     0xFFFFFFFF80000000ull,
                                     0x00007F1234567890ull};
    if (rng() % 3 == 0) return uint64_t(rng()) | (rng() % 2 ? uint64_t(rng()) << 32 : 0);
    return kImms[rng() % std::size(kImms)];
}

Case RandomCase(std::mt19937& rng) {
    Case c{};
    c.op = int(rng() % 11);
    c.code = int(rng() % 8);
    static const unsigned kWidths[] = {8, 16, 32, 64};
    unsigned bits = kWidths[rng() % 4];
    c.mem = rng() % 2;
    c.mem_first = rng() % 2;
    c.exp = RandomAddress(rng);
    c.imm = RandomImmediate(rng);
    // Immediates beyond the operand's width are xbyak's error in both.
    if (c.op == 3 || c.op == 5) c.imm &= bits == 8 ? 0xFF : bits == 16 ? 0xFFFF : 0xFFFFFFFFu;
    if (c.op == 1 && c.mem) c.imm = uint32_t(c.imm) & (bits == 8 ? 0xFF : bits == 16 ? 0xFFFF : 0xFFFFFFFFu);
    if (c.op == 6) bits = bits == 8 ? 32 : bits;
    if (c.op == 7) {
        // A wider register from a byte or word.
        const unsigned from = rng() % 2 ? 8 : 16;
        bits = from == 8 ? kWidths[1 + rng() % 3] : kWidths[2 + rng() % 2];
        c.r2 = RegOf(from, int(rng() % 16), rng() % 4 == 0);
        c.bits = from;
    } else {
        c.r2 = RegOf(bits, int(rng() % 16));
        c.bits = bits;
    }
    c.r1 = RegOf(bits, int(rng() % 16), c.op == 7 ? false : rng() % 8 == 0 && bits == 8);
    return c;
}

std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%02X ", p[i]);
        s += buf;
    }
    return s;
}

TEST(HostEncoder, WritesTheBytesXbyakWritesForEveryForm) {
    std::mt19937 rng(20261218);
    std::vector<uint8_t> want(64), got(64);
    int compared = 0;
    for (int i = 0; i < 60000; ++i) {
        const Case c = RandomCase(rng);
        Xbyak::ClearError();
        Xbyak::CodeGenerator reference(want.size(), want.data());
        Emit(reference, c);
        const int reference_error = Xbyak::GetError();
        Xbyak::ClearError();
        HostEncoder fast(got.size(), got.data());
        Emit(fast, c);
        const int fast_error = Xbyak::GetError();
        ASSERT_EQ(fast_error != 0, reference_error != 0) << "case " << i << " op " << c.op;
        if (reference_error) continue;
        ASSERT_EQ(Hex(got.data(), fast.getSize()), Hex(want.data(), reference.getSize()))
            << "case " << i << " op " << c.op << " code " << c.code << " bits " << c.bits << " mem " << c.mem;
        ++compared;
    }
    Xbyak::ClearError();
    // Most cases are valid forms, not errors on both sides.
    EXPECT_GT(compared, 50000);
}

// Jumps to targets bound before or after them, short and near, as xbyak
// encodes them to its own labels: rel8 only where asked for and reached.
template <class G, class Target>
void JumpTo(G& g, int kind, Target& t, bool near) {
    const auto type = near ? Xbyak::CodeGenerator::T_NEAR : Xbyak::CodeGenerator::T_AUTO;
    switch (kind) {
        case 0: g.jmp(t, type); break;
        case 1: g.jb(t, type); break;
        case 2: g.jae(t, type); break;
        case 3: g.je(t, type); break;
        case 4: g.jne(t, type); break;
        case 5: g.jbe(t, type); break;
        case 6: g.ja(t, type); break;
        case 7: g.jl(t, type); break;
        default: g.jg(t, type); break;
    }
}

// One program of binds, filler and jumps, replayed on either generator
// with its own kind of target.
struct JumpStep {
    int what, target, kind, filler;
    bool near;
};

template <class G, class Target>
void Replay(G& g, const std::vector<JumpStep>& steps, Target (&targets)[8]) {
    bool bound[8] = {};
    for (const JumpStep& s : steps) {
        if (s.what == 0 && !bound[s.target]) {
            g.L(targets[s.target]);
            bound[s.target] = true;
        } else if (s.what == 1) {
            for (int i = 0; i < s.filler; ++i) g.db(0x90);
        } else if (s.what > 1) {
            JumpTo(g, s.kind, targets[s.target], s.near);
        }
    }
    for (int k = 0; k < 8; ++k)
        if (!bound[k]) g.L(targets[k]);
}

TEST(HostEncoder, JumpsToItsTargetsAreXbyaksJumpsToLabels) {
    std::mt19937 rng(65);
    std::vector<uint8_t> want(1 << 16), got(1 << 16);
    int agreed = 0, too_far = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<JumpStep> steps(20);
        for (JumpStep& s : steps)
            s = JumpStep{int(rng() % 4), int(rng() % 8), int(rng() % 9), int(rng() % 70), rng() % 2 == 0};
        Xbyak::ClearError();
        Xbyak::CodeGenerator reference(want.size(), want.data());
        Xbyak::Label labels[8];
        Replay(reference, steps, labels);
        // A short forward jump bound out of its reach fails in both.
        const bool reference_failed = Xbyak::GetError() != 0;
        Xbyak::ClearError();
        auto fast = std::make_unique<HostEncoder>(got.size(), got.data());
        Spot spots[8];
        Replay(*fast, steps, spots);
        ASSERT_EQ(fast->sites_overflowed, reference_failed) << "round " << round;
        if (reference_failed) {
            ++too_far;
            continue;
        }
        ASSERT_EQ(Hex(got.data(), fast->getSize()), Hex(want.data(), reference.getSize())) << "round " << round;
        ++agreed;
    }
    Xbyak::ClearError();
    EXPECT_GT(agreed, 50);
    EXPECT_GT(too_far, 10);
}

TEST(HostEncoder, AnInstructionThatDoesNotFitFailsAndWritesNothingPastTheRoom) {
    uint8_t buffer[8] = {};
    Xbyak::ClearError();
    HostEncoder g(4, buffer);
    g.mov(g.eax, g.dword[g.rbx + 0x1000]);  // 6 bytes into 4
    EXPECT_NE(Xbyak::GetError(), 0);
    EXPECT_LE(g.getSize(), 4u);
    EXPECT_EQ(buffer[4], 0);
    EXPECT_EQ(buffer[5], 0);
    Xbyak::ClearError();
}

}  // namespace
