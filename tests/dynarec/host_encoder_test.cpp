// The block compiler's fast encoder against xbyak itself: every form it
// encodes on its own must come out as the very bytes xbyak writes for the
// same call (the compiled code and its sizes stay what they were), over
// random registers of every width, addresses with and without base, index,
// scale and displacements at the encoding boundaries, and immediates at
// theirs; and whatever does not fit fails in both.

#include "cpu/dynarec/host_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// An ALU operation (0-7) or a shift by a constant (0-4) on whatever the
// generator takes: registers, operands, its memory operands, constants.
template <class G, class A, class B>
void AluAny(G& g, int op, const A& a, const B& b) {
    switch (op) {
        case 0: g.add(a, b); break;
        case 1: g.or_(a, b); break;
        case 2: g.adc(a, b); break;
        case 3: g.sbb(a, b); break;
        case 4: g.and_(a, b); break;
        case 5: g.sub(a, b); break;
        case 6: g.xor_(a, b); break;
        default: g.cmp(a, b); break;
    }
}
template <class G, class O>
void ShiftAny(G& g, int kind, const O& o, int n) {
    switch (kind) {
        case 0: g.rol(o, n); break;
        case 1: g.ror(o, n); break;
        case 2: g.shl(o, n); break;
        case 3: g.shr(o, n); break;
        default: g.sar(o, n); break;
    }
}

template <class G>
void Emit(G& g, const Case& c) {
    const Xbyak::Address m = At(c.bits, c.exp);
    const Xbyak::Operand& dst = c.mem && c.mem_first ? static_cast<const Xbyak::Operand&>(m) : c.r1;
    const Xbyak::Operand& src = c.mem && !c.mem_first ? static_cast<const Xbyak::Operand&>(m) : c.r2;
    const uint32_t imm = uint32_t(c.imm);
    switch (c.op) {
        case 0: g.mov(dst, src); break;
        case 1: g.mov(c.mem ? static_cast<const Xbyak::Operand&>(m) : c.r1, c.imm); break;
        case 2: AluAny(g, c.code, dst, src); break;
        case 3: AluAny(g, c.code, c.mem ? static_cast<const Xbyak::Operand&>(m) : c.r1, imm); break;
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
            ShiftAny(g, c.code % 5, o, int(c.imm & 31) ? int(c.imm & 31) : 1);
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

// With far places to learn from, a jump asked for near to a place not yet
// bound is tried rel8: it takes two bytes where it reaches; where it does
// not, the code is marked fell-short (not overflowed) and its place is
// learned, so the same code made again takes rel32 there, and so does that
// place afterwards even where rel8 would reach.
TEST(HostEncoder, NearJumpsAreTriedShortAndTheirFarPlacesLearned) {
    std::vector<uint8_t> buffer(4096);
    auto g = std::make_unique<HostEncoder>(buffer.size(), buffer.data());
    FarJumpPlaces places;
    // One forward jump over `filler` bytes, from one place per kind.
    const auto emit = [&](bool conditional, int filler) {
        Xbyak::ClearError();
        g->Restart(buffer.size(), buffer.data());
        g->far_places = &places;
        Spot target;
        if (conditional)
            g->jne(target, Xbyak::CodeGenerator::T_NEAR);
        else
            g->jmp(target, Xbyak::CodeGenerator::T_NEAR);
        for (int i = 0; i < filler; ++i) g->db(0x90);
        g->L(target);
    };
    for (const bool conditional : {true, false}) {
        SCOPED_TRACE(conditional ? "jne" : "jmp");
        const uint8_t short_op = conditional ? 0x75 : 0xEB;
        const size_t near_bytes = conditional ? 6 : 5;
        emit(conditional, 100);
        ASSERT_FALSE(g->fell_short || g->sites_overflowed);
        EXPECT_EQ(g->getSize(), 102u);
        EXPECT_EQ(buffer[0], short_op);
        EXPECT_EQ(buffer[1], 100);
        emit(conditional, 200);
        EXPECT_TRUE(g->fell_short);
        EXPECT_FALSE(g->sites_overflowed);
        // Made again: rel32 to the same target.
        emit(conditional, 200);
        ASSERT_FALSE(g->fell_short || g->sites_overflowed);
        EXPECT_EQ(g->getSize(), near_bytes + 200);
        int32_t rel;
        std::memcpy(&rel, &buffer[near_bytes - 4], 4);
        EXPECT_EQ(rel, 200);
        if (conditional) {
            EXPECT_EQ(buffer[1], 0x85);
        }
        // The place stays near where rel8 would do.
        emit(conditional, 100);
        EXPECT_EQ(g->getSize(), near_bytes + 100);
    }
    // Without places to learn from, near stays rel32 (xbyak's encoding).
    g->Restart(buffer.size(), buffer.data());
    Spot target;
    g->jne(target, Xbyak::CodeGenerator::T_NEAR);
    g->L(target);
    EXPECT_EQ(g->getSize(), 6u);
    Xbyak::ClearError();
}

// The typed forms the emitter's calls land on: registers given as
// registers, and [reg64 + constant] as the encoder's own BaseMem. Each call
// is made on xbyak with the Address it stands for and on the encoder as
// written; the bytes (or the failure) must be the same.
struct Twins {
    std::vector<uint8_t> want = std::vector<uint8_t>(64), got = std::vector<uint8_t>(64);
    Xbyak::CodeGenerator reference{want.size(), want.data()};
    std::unique_ptr<HostEncoder> fast = std::make_unique<HostEncoder>(got.size(), got.data());
    int compared = 0, failed_both = 0;

    // emit(g, mem) with mem(bits) giving [base + index * scale + disp] (no
    // index where it is -1) at the width in the generator's own kind of
    // operand.
    template <class EmitF>
    void Check(const EmitF& emit, int base, size_t disp, const std::string& what, int index = -1, int scale = 0) {
        Xbyak::ClearError();
        reference.reset();
        emit(reference, [&](unsigned bits) {
            Xbyak::RegExp e(Xbyak::Reg64{base});
            if (index >= 0) e = e + Xbyak::RegExp(Xbyak::Reg64(index), scale);
            return Xbyak::AddressFrame(bits)[e + Xbyak::RegExp(disp)];
        });
        const bool reference_failed = Xbyak::GetError() != 0;
        Xbyak::ClearError();
        fast->Restart(got.size(), got.data());
        HostEncoder& g = *fast;
        // With an index the address is xbyak's own Address; without, the
        // encoder's BaseMem.
        if (index >= 0)
            emit(g, [&](unsigned bits) {
                return Frame(g, bits)[Xbyak::Reg64(base) + Xbyak::Reg64(index) * scale + disp];
            });
        else
            emit(g, [&](unsigned bits) { return Frame(g, bits)[Xbyak::Reg64(base) + disp]; });
        const bool fast_failed = Xbyak::GetError() != 0;
        Xbyak::ClearError();
        ASSERT_EQ(fast_failed, reference_failed) << what;
        if (reference_failed) {
            ++failed_both;
            return;
        }
        ASSERT_EQ(Hex(got.data(), fast->getSize()), Hex(want.data(), reference.getSize())) << what;
        ++compared;
    }
    template <class EmitF>
    void Check(const EmitF& emit, const std::string& what) {
        Check(emit, 0, 0, what);
    }
    static const HostEncoder::Frame& Frame(const HostEncoder& g, unsigned bits) {
        switch (bits) {
            case 0: return g.ptr;
            case 8: return g.byte;
            case 16: return g.word;
            case 32: return g.dword;
            default: return g.qword;
        }
    }
};

// The registers of a width: all sixteen, and for bytes AH..BH and SPL..DIL
// too (the same numbers, told apart by the REX byte).
std::vector<Xbyak::Reg> RegistersOf(unsigned bits) {
    std::vector<Xbyak::Reg> regs;
    for (int i = 0; i < 16; ++i) regs.push_back(RegOf(bits, i));
    if (bits == 8)
        for (int i = 4; i < 8; ++i) regs.push_back(RegOf(8, i, true));
    return regs;
}

std::string Name(const Xbyak::Reg& r) { return std::string(r.toString()) + "/" + std::to_string(r.getBit()); }

// Bases 0-15 (RSP and R12 take a SIB byte, RBP and R13 a displacement even
// at 0), displacements at the edges of none, a byte and four bytes, both
// signs, and ones beyond 32 bits, which fail in both.
const int32_t kBaseDisps[] = {0, 1, -1, 8, 127, 128, -128, -129, 0x1234, -0x5678, 0x7FFFFFFF, INT32_MIN};

TEST(HostEncoder, BaseDisplacementFormsAreXbyaksForEveryRegisterAndBase) {
    Twins t;
    int rotate = 0;
    // No index, then indexes of every scale (R12 and R13 as well), RSP as an
    // index (an error in both), scale 1 (xbyak makes it base + base) and a
    // scale that is none (an error in both).
    static const int kIndexes[][2] = {{-1, 0}, {1, 2},  {5, 4}, {9, 8}, {12, 4}, {13, 2},
                                      {0, 8},  {15, 2}, {4, 2}, {2, 1}, {4, 1},  {3, 3}};
    for (const auto& [index, scale] : kIndexes) {
        for (int base = 0; base < 16; ++base) {
            for (const int32_t d : kBaseDisps) {
                // With an index, the displacements at the edges alone.
                if (index >= 0 && d != 0 && d != -1 && d != 127 && d != 128 && d != INT32_MIN) continue;
                const size_t disp = size_t(int64_t(d));
                const std::string at0 = "[" + std::to_string(base) + "+" + std::to_string(index) + "*" +
                                        std::to_string(scale) + "+" + std::to_string(d) + "]";
                for (unsigned bits : {8u, 16u, 32u, 64u}) {
                    for (const Xbyak::Reg& r : RegistersOf(bits)) {
                        const std::string at = at0 + " " + Name(r);
                        const int op = rotate++ % 8;
                        t.Check([&](auto& g, auto mem) { g.mov(r, mem(bits)); }, base, disp, "mov r,m " + at, index,
                                scale);
                        t.Check([&](auto& g, auto mem) { g.mov(mem(bits), r); }, base, disp, "mov m,r " + at, index,
                                scale);
                        t.Check([&](auto& g, auto mem) { AluAny(g, op, r, mem(bits)); }, base, disp, "alu r,m " + at,
                                index, scale);
                        t.Check([&](auto& g, auto mem) { AluAny(g, op, mem(bits), r); }, base, disp, "alu m,r " + at,
                                index, scale);
                        t.Check([&](auto& g, auto mem) { g.test(mem(bits), r); }, base, disp, "test m,r " + at, index,
                                scale);
                        if (bits >= 16) {
                            t.Check([&](auto& g, auto mem) { g.lea(r, mem(0)); }, base, disp, "lea " + at, index,
                                    scale);
                            for (unsigned from : {8u, 16u}) {
                                if (from >= bits) continue;
                                t.Check([&](auto& g, auto mem) { g.movzx(r, mem(from)); }, base, disp, "movzx " + at,
                                        index, scale);
                                t.Check([&](auto& g, auto mem) { g.movsx(r, mem(from)); }, base, disp, "movsx " + at,
                                        index, scale);
                            }
                        }
                    }
                    // The forms without a register: constants at their width's
                    // edges, one-operand forms and the shifts.
                    const std::string at =
                        "[" + std::to_string(base) + "+" + std::to_string(d) + "]/" + std::to_string(bits);
                    for (const uint64_t imm :
                         {0ull, 1ull, 0x7Full, 0x80ull, 0xFFull, 0x7FFFull, 0x8000ull, 0xFFFFull, 0x7FFFFFFFull,
                          0x80000000ull, 0xFFFFFF80ull, 0xFFFFFFFFull, 0xFFFFFFFF80000000ull, 0x100000000ull}) {
                        const uint32_t imm32 = uint32_t(imm) & (bits == 8 ? 0xFF : bits == 16 ? 0xFFFF : 0xFFFFFFFFu);
                        const int op = rotate++ % 8;
                        t.Check([&](auto& g, auto mem) { g.mov(mem(bits), imm); }, base, disp, "mov m,imm " + at, index,
                                scale);
                        t.Check([&](auto& g, auto mem) { AluAny(g, op, mem(bits), imm32); }, base, disp,
                                "alu m,imm " + at, index, scale);
                        t.Check([&](auto& g, auto mem) { g.test(mem(bits), imm32); }, base, disp, "test m,imm " + at,
                                index, scale);
                    }
                    t.Check([&](auto& g, auto mem) { g.inc(mem(bits)); }, base, disp, "inc m " + at, index, scale);
                    t.Check([&](auto& g, auto mem) { g.dec(mem(bits)); }, base, disp, "dec m " + at, index, scale);
                    for (const int n : {1, 0, 2, 31, 255}) {
                        const int kind = rotate++ % 5;
                        t.Check([&](auto& g, auto mem) { ShiftAny(g, kind, mem(bits), n); }, base, disp,
                                "shift m " + at, index, scale);
                    }
                }
                // Without a width the forms that need one fail in both.
                t.Check([&](auto& g, auto mem) { g.mov(g.eax, mem(0)); }, base, disp, "mov eax,ptr", index, scale);
                t.Check([&](auto& g, auto mem) { g.add(mem(0), 1u); }, base, disp, "add ptr,1", index, scale);
            }
        }
    }
    // Displacements that zero-extend past 32 bits fail in both.
    for (const uint32_t d : {0x80000000u, 0xFFFFFFF8u}) {
        t.Check([&](auto& g, auto mem) { g.mov(g.eax, mem(32)); }, 3, size_t(d), "mov eax,[rbx+u32]");
        t.Check([&](auto& g, auto mem) { g.lea(g.rax, mem(0)); }, 3, size_t(d), "lea rax,[rbx+u32]");
        t.Check([&](auto& g, auto mem) { g.inc(mem(32)); }, 3, size_t(d), "inc [rbx+u32]");
    }
    EXPECT_GT(t.compared, 500000);
    EXPECT_GT(t.failed_both, 10000);
}

TEST(HostEncoder, RegisterFormsAreXbyaksForEveryPairAndWidth) {
    Twins t;
    for (unsigned bits : {8u, 16u, 32u, 64u}) {
        const std::vector<Xbyak::Reg> regs = RegistersOf(bits);
        for (const Xbyak::Reg& a : regs) {
            for (const Xbyak::Reg& b : regs) {
                const std::string what = Name(a) + "," + Name(b);
                t.Check([&](auto& g, auto) { g.mov(a, b); }, "mov " + what);
                t.Check([&](auto& g, auto) { g.test(a, b); }, "test " + what);
                for (int op = 0; op < 8; ++op) t.Check([&](auto& g, auto) { AluAny(g, op, a, b); }, "alu " + what);
            }
            for (const uint64_t imm : {0ull, 1ull, 0x7Full, 0x80ull, 0xFFull, 0xFFFFFF80ull, 0x7FFFull, 0x8000ull,
                                       0xFFFF8000ull, 0xFFFFull, 0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull,
                                       0x100000000ull, 0xFFFFFFFF80000000ull, 0x00007F1234567890ull}) {
                const uint32_t imm32 = uint32_t(imm) & (bits == 8 ? 0xFF : bits == 16 ? 0xFFFF : 0xFFFFFFFFu);
                const std::string what = Name(a) + "," + std::to_string(imm);
                t.Check([&](auto& g, auto) { g.mov(a, imm); }, "mov " + what);
                t.Check([&](auto& g, auto) { g.test(a, imm32); }, "test " + what);
                for (int op = 0; op < 8; ++op) t.Check([&](auto& g, auto) { AluAny(g, op, a, imm32); }, "alu " + what);
            }
            t.Check([&](auto& g, auto) { g.inc(a); }, "inc " + Name(a));
            t.Check([&](auto& g, auto) { g.dec(a); }, "dec " + Name(a));
            for (const int n : {1, 0, 2, 7, 31, 255})
                for (int kind = 0; kind < 5; ++kind)
                    t.Check([&](auto& g, auto) { ShiftAny(g, kind, a, n); }, "shift " + Name(a));
            for (unsigned from : {8u, 16u}) {
                if (from >= bits) continue;
                for (const Xbyak::Reg& b : RegistersOf(from)) {
                    t.Check([&](auto& g, auto) { g.movzx(a, b); }, "movzx " + Name(a) + "," + Name(b));
                    t.Check([&](auto& g, auto) { g.movsx(a, b); }, "movsx " + Name(a) + "," + Name(b));
                }
            }
        }
    }
    // Registers that are not general ones go to xbyak, whatever it makes of them.
    const Xbyak::Xmm xmm1(1), xmm9(9);
    t.Check([&](auto& g, auto) { g.mov(g.eax, xmm1); }, "mov eax,xmm1");
    t.Check([&](auto& g, auto) { g.add(xmm9, g.ecx); }, "add xmm9,ecx");
    t.Check([&](auto& g, auto) { g.test(xmm1, xmm9); }, "test xmm1,xmm9");
    EXPECT_GT(t.compared, 20000);
}

// [reg64 + constant] turns into the RegExp and Address xbyak builds for it,
// so what the encoder does not encode itself (and what keeps a RegExp to
// build on) is as before.
TEST(HostEncoder, BaseAddressesStandForXbyaksOwn) {
    Twins t;
    for (int base : {3, 4, 5, 12, 13}) {
        for (const int32_t d : {0, 8, -8, 0x400, INT32_MIN}) {
            const size_t disp = size_t(int64_t(d));
            t.Check([&](auto& g, auto mem) { g.imul(g.ecx, mem(32), 9); }, base, disp, "imul");
            t.Check([&](auto& g, auto mem) { g.cmovne(g.r9d, mem(32)); }, base, disp, "cmovne");
            t.Check([&](auto& g, auto mem) { g.bt(mem(32), 3); }, base, disp, "bt");
            t.Check([&](auto& g, auto mem) { g.setc(mem(8)); }, base, disp, "setc");
            t.Check([&](auto& g, auto mem) { g.call(mem(64)); }, base, disp, "call");
            t.Check([&](auto& g, auto mem) { g.push(mem(64)); }, base, disp, "push");
            const Xbyak::Address a = t.Frame(*t.fast, 32)[Xbyak::Reg64(base) + disp];
            EXPECT_TRUE(a == Xbyak::AddressFrame(32)[Xbyak::RegExp(Xbyak::Reg64(base)) + Xbyak::RegExp(disp)]);
        }
    }
    // Built on further: more constant, an index, a bare register.
    const HostEncoder& g = *t.fast;
    const Xbyak::RegExp rbx(g.rbx), rcx4 = g.rcx * 4;
    EXPECT_TRUE(Xbyak::RegExp(g.rbx + 8 + 4) == rbx + Xbyak::RegExp(size_t(12)));
    EXPECT_TRUE(Xbyak::RegExp(g.rbx + 8 - 12) == rbx + Xbyak::RegExp(size_t(-4)));
    EXPECT_TRUE(Xbyak::RegExp(g.rbx + 8 + g.rcx * 4) == rbx + Xbyak::RegExp(size_t(8)) + rcx4);
    EXPECT_TRUE(Xbyak::RegExp(g.rbx + uint32_t(0xFFFFFFF8u)) == rbx + Xbyak::RegExp(size_t(0xFFFFFFF8u)));
    EXPECT_TRUE(Xbyak::RegExp(g.rbx + g.rcx * 4 + 8) == rbx + rcx4 + Xbyak::RegExp(size_t(8)));
    EXPECT_TRUE(Xbyak::RegExp(g.rbx + g.rcx * 4 - 8) == rbx + rcx4 + Xbyak::RegExp(size_t(-8)));
    EXPECT_TRUE(Xbyak::RegExp(g.rcx * 4 + 8) == rcx4 + Xbyak::RegExp(size_t(8)));
    EXPECT_TRUE(Xbyak::RegExp(g.rcx * 4 - 8) == rcx4 - size_t(8));
    EXPECT_TRUE(Xbyak::RegExp(g.rcx * 4 + g.rbx) == rcx4 + rbx);
    EXPECT_TRUE(Xbyak::RegExp(g.rcx * 4 + (g.rbx + 8)) == rcx4 + (rbx + Xbyak::RegExp(size_t(8))));
    // Scale 1 is base + base, RSP moved to the base.
    EXPECT_TRUE(Xbyak::RegExp(g.rbx + g.rsp * 1) == rbx + Xbyak::RegExp(g.rsp, 1));
    EXPECT_TRUE(Xbyak::RegExp(g.rbx + g.rsp * 1).getBase().getIdx() == Xbyak::Operand::RSP);
    EXPECT_TRUE(Xbyak::Address(g.dword[g.rsp]) == Xbyak::AddressFrame(32)[Xbyak::RegExp(g.rsp)]);
    EXPECT_TRUE(Xbyak::Address(g.dword[g.rsp + 0]) ==
                Xbyak::AddressFrame(32)[Xbyak::RegExp(g.rsp) + Xbyak::RegExp(size_t(0))]);
    t.Check([&](auto& gen, auto) { gen.mov(gen.eax, gen.dword[gen.r12]); }, "mov eax,[r12]");
    t.Check([&](auto& gen, auto) { gen.mov(gen.dword[gen.r13], gen.r9d); }, "mov [r13],r9d");
    t.Check([&](auto& gen, auto) { gen.add(gen.eax, gen.dword[gen.rbx + gen.rcx * 4 + 16]); },
            "add eax,[rbx+rcx*4+16]");
    EXPECT_EQ(t.failed_both, 0);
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

// Near the end of the room the bytes go out one at a time as xbyak's own
// do: with every room from none to a little past the instruction, the same
// bytes are written, the same size results and the same failure is
// recorded, and nothing is written past the room.
TEST(HostEncoder, EveryFormNearTheEndOfTheRoomIsXbyaks) {
    struct Form {
        const char* what;
        void (*emit)(Xbyak::CodeGenerator& g, bool fast);
    };
    // Each form once on xbyak and once on the encoder, with the encoder's
    // own operand kinds.
    static const Form kForms[] = {
        {"mov r,[r13+disp32]",
         [](Xbyak::CodeGenerator& g, bool fast) {
             if (fast) {
                 auto& e = static_cast<HostEncoder&>(g);
                 e.mov(e.r9w, e.word[e.r13 + 0x1000]);
             } else {
                 g.mov(g.r9w, g.word[g.r13 + Xbyak::RegExp(size_t(0x1000))]);
             }
         }},
        {"cmp [r12+disp8],imm32",
         [](Xbyak::CodeGenerator& g, bool fast) {
             if (fast) {
                 auto& e = static_cast<HostEncoder&>(g);
                 e.cmp(e.dword[e.r12 + 8], 0x12345678u);
             } else {
                 g.cmp(g.dword[g.r12 + Xbyak::RegExp(size_t(8))], 0x12345678u);
             }
         }},
        {"mov [rbx+disp32],imm16",
         [](Xbyak::CodeGenerator& g, bool fast) {
             if (fast) {
                 auto& e = static_cast<HostEncoder&>(g);
                 e.mov(e.word[e.rbx + 0x200], 0x1234);
             } else {
                 g.mov(g.word[g.rbx + Xbyak::RegExp(size_t(0x200))], 0x1234);
             }
         }},
        {"movzx r,r",
         [](Xbyak::CodeGenerator& g, bool fast) {
             if (fast) {
                 auto& e = static_cast<HostEncoder&>(g);
                 e.movzx(e.r10, e.sil);
             } else {
                 g.movzx(g.r10, g.sil);
             }
         }},
        {"mov r64,imm64",
         [](Xbyak::CodeGenerator& g, bool fast) {
             if (fast) {
                 auto& e = static_cast<HostEncoder&>(g);
                 e.mov(e.r11, 0x123456789ABCull);
             } else {
                 g.mov(g.r11, 0x123456789ABCull);
             }
         }},
        {"and r16,imm16",
         [](Xbyak::CodeGenerator& g, bool fast) {
             if (fast) {
                 auto& e = static_cast<HostEncoder&>(g);
                 e.and_(e.r8w, 0x1234u);
             } else {
                 g.and_(g.r8w, 0x1234u);
             }
         }},
    };
    for (const Form& f : kForms) {
        for (size_t room = 0; room <= 12; ++room) {
            uint8_t want[32], got[32];
            std::memset(want, 0xCC, sizeof want);
            std::memset(got, 0xCC, sizeof got);
            Xbyak::ClearError();
            Xbyak::CodeGenerator reference(room, want);
            f.emit(reference, false);
            const int reference_error = Xbyak::GetError();
            Xbyak::ClearError();
            auto fast = std::make_unique<HostEncoder>(room, got);
            f.emit(*fast, true);
            const int fast_error = Xbyak::GetError();
            Xbyak::ClearError();
            EXPECT_EQ(fast_error, reference_error) << f.what << " room " << room;
            EXPECT_EQ(fast->getSize(), reference.getSize()) << f.what << " room " << room;
            EXPECT_EQ(Hex(got, sizeof got), Hex(want, sizeof want)) << f.what << " room " << room;
        }
    }
}

}  // namespace
