// The code generator compiled blocks are written with: xbyak's, with the
// instruction forms blocks use most (MOV, the ALU operations, TEST, LEA,
// MOVZX/MOVSX, INC/DEC, the shifts by a constant) encoded straight into the
// buffer. xbyak builds each instruction through several layers of operand
// checks and writes it a byte at a time, which made encoding most of a
// block's compile time. The bytes are exactly the ones xbyak writes for the
// same call; anything outside these forms (RIP-relative or 32-bit addresses,
// vector registers, operands without a size) goes to xbyak itself.
#pragma once

#ifndef XBYAK_NO_EXCEPTION
#define XBYAK_NO_EXCEPTION
#endif
#include <xbyak/xbyak.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <source_location>
#include <type_traits>

// A 64-bit register plus a constant: what `reg + offset` gives, the form of
// nearly every address compiled code uses (the processor's fields off RBX,
// the run record's off RBP). Built inline where xbyak would build a RegExp
// through its general operator and its checks; it turns into that very
// RegExp wherever one is wanted.
struct BaseDisp {
    int base;       // the register's number, 0-15
    uint64_t disp;  // the constant as xbyak keeps it (a size_t)
    operator Xbyak::RegExp() const { return Xbyak::RegExp(Xbyak::Reg64(base)) + Xbyak::RegExp(size_t(disp)); }
};
template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
constexpr BaseDisp operator+(BaseDisp e, T disp) {
    return BaseDisp{e.base, e.disp + uint64_t(size_t(disp))};
}
template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
constexpr BaseDisp operator-(BaseDisp e, T disp) {
    return BaseDisp{e.base, e.disp - uint64_t(size_t(disp))};
}
namespace Xbyak {
// Beside xbyak's own operator so that `rbx + offset` finds it by the
// register's namespace; an exact match, it wins over the conversions
// xbyak's needs.
template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
constexpr BaseDisp operator+(const Reg64& r, T disp) {
    return BaseDisp{r.getIdx(), uint64_t(size_t(disp))};
}
}  // namespace Xbyak

// [base + disp] with a width (0 for ptr): what the encoder's frames give
// for a BaseDisp or a bare 64-bit register. The encoder's own forms take it
// as it is; anything else gets the xbyak Address it stands for.
struct BaseMem {
    uint64_t disp;
    uint32_t bits;
    uint8_t base;
    bool bare;  // [reg] itself, which xbyak keeps apart from [reg + 0]
    operator Xbyak::Address() const {
        if (bare) return Xbyak::Address(bits, false, Xbyak::RegExp(Xbyak::Reg64(base)));
        return Xbyak::Address(bits, false, BaseDisp{base, disp});
    }
};

// The places in the emitters' source whose forward jumps were found too far
// for rel8 (a 32-bit key of file, line and column): a jump asked for near
// from any other place is tried short first, where the emitter lets it be.
// Learned once per thread, they hold for every block after.
struct FarJumpPlaces {
    static constexpr uint32_t kSlots = 1024;
    uint32_t keys[kSlots] = {};
    uint32_t count = 0;
    static uint32_t KeyOf(const std::source_location& at) {
        uint64_t k = uint64_t(reinterpret_cast<uintptr_t>(at.file_name())) * 0x9E3779B97F4A7C15ull;
        k ^= (uint64_t(at.line()) << 12 | at.column()) * 0xC2B2AE3D27D4EB4Full;
        const uint32_t key = uint32_t(k >> 32);
        return key ? key : 1;
    }
    bool Has(uint32_t key) const {
        for (uint32_t i = key & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
            if (keys[i] == key) return true;
            if (!keys[i]) return false;
        }
    }
    // False when the table is full (the caller then stops trying short).
    bool Add(uint32_t key) {
        if (Has(key)) return true;
        if (count + 1 >= kSlots) return false;
        uint32_t i = key & (kSlots - 1);
        while (keys[i]) i = (i + 1) & (kSlots - 1);
        keys[i] = key;
        ++count;
        return true;
    }
};

// A jump target inside one emitter's code. Jumps to it before it is bound
// are kept in the emitter's fixed list of pending sites (no allocation, no
// hash maps) and patched when it is bound.
struct Spot {
    int32_t at = -1;       // where it is bound, or -1
    int32_t pending = -1;  // the first pending site, or -1
};

class HostEncoder : public Xbyak::CodeGenerator {
public:
    HostEncoder(size_t room, void* at) : Xbyak::CodeGenerator(room, at) {}

    // The address frames, hiding xbyak's: [reg64 + constant] and [reg64]
    // come out as a BaseMem, any other address as xbyak's Address.
    struct Frame : Xbyak::AddressFrame {
        explicit constexpr Frame(uint32_t bit) : Xbyak::AddressFrame(bit) {}
        using Xbyak::AddressFrame::operator[];
        BaseMem operator[](BaseDisp e) const { return BaseMem{e.disp, bit_, uint8_t(e.base), false}; }
        BaseMem operator[](const Xbyak::Reg64& r) const { return BaseMem{0, bit_, uint8_t(r.getIdx()), true}; }
    };
    const Frame ptr{0}, byte{8}, word{16}, dword{32}, qword{64};

    using Xbyak::CodeGenerator::adc;
    using Xbyak::CodeGenerator::add;
    using Xbyak::CodeGenerator::and_;
    using Xbyak::CodeGenerator::cmp;
    using Xbyak::CodeGenerator::dec;
    using Xbyak::CodeGenerator::inc;
    using Xbyak::CodeGenerator::lea;
    using Xbyak::CodeGenerator::mov;
    using Xbyak::CodeGenerator::movsx;
    using Xbyak::CodeGenerator::movzx;
    using Xbyak::CodeGenerator::or_;
    using Xbyak::CodeGenerator::rol;
    using Xbyak::CodeGenerator::ror;
    using Xbyak::CodeGenerator::sar;
    using Xbyak::CodeGenerator::sbb;
    using Xbyak::CodeGenerator::shl;
    using Xbyak::CodeGenerator::shr;
    using Xbyak::CodeGenerator::sub;
    using Xbyak::CodeGenerator::test;
    using Xbyak::CodeGenerator::xor_;

    // Each form comes three ways: registers (Reg), [base + disp] (BaseMem)
    // and any operand (Operand). The first two read the register numbers
    // and widths straight from their operands; the last sorts its operands
    // out first and takes the rest of xbyak's addresses.
    void mov(const Xbyak::Operand& a, const Xbyak::Operand& b) {
        // xbyak's accumulator forms with a 64-bit offset never arise here:
        // every address has a base or index register.
        if (!RegMem(a, b, 0x88)) Xbyak::CodeGenerator::mov(a, b);
    }
    void mov(const Xbyak::Reg& a, const Xbyak::Reg& b) {
        if (!Regs(b, a, 0x88, -1)) Xbyak::CodeGenerator::mov(a, b);
    }
    void mov(const Xbyak::Reg& r, BaseMem m) {
        if (!Based(m, r, 0x8A)) Xbyak::CodeGenerator::mov(r, Xbyak::Address(m));
    }
    void mov(BaseMem m, const Xbyak::Reg& r) {
        if (!Based(m, r, 0x88)) Xbyak::CodeGenerator::mov(Xbyak::Address(m), r);
    }
    void mov(const Xbyak::Reg& r, uint64_t imm) {
        if (!MovImm(r, imm)) Xbyak::CodeGenerator::mov(r, imm);
    }
    void mov(BaseMem m, uint64_t imm) {
        if (!MovImm(m, imm)) Xbyak::CodeGenerator::mov(Xbyak::Address(m), imm);
    }
    void mov(const Xbyak::Operand& op, uint64_t imm) {
        if (op.isREG()) return mov(op.getReg(), imm);
        if (!op.isMEM() || !Usable(op) || op.getBit() > 32) return Xbyak::CodeGenerator::mov(op, imm);
        const int size = int(op.getBit() / 8);
        const int64_t high = int64_t(imm) >> (size * 8);
        if (high != 0 && high != -1) return Xbyak::CodeGenerator::mov(op, imm);
        Bytes e{Out()};
        ModM(e, op.getAddress(), Xbyak::Reg(0, Xbyak::Operand::REG, int(op.getBit())), 0xC6);
        e.Imm(uint32_t(imm), size);
        Emit(e);
    }

    // The ALU operations: code is the operation's first opcode, ext its
    // number in the immediate forms' reg field.
#define HOST_ENCODER_ALU(name, code, ext)                                             \
    void name(const Xbyak::Operand& a, const Xbyak::Operand& b) { Alu(a, b, code); }  \
    void name(const Xbyak::Reg& a, const Xbyak::Reg& b) {                             \
        if (!Regs(b, a, code, -1)) Alu(a, b, code);                                   \
    }                                                                                 \
    void name(const Xbyak::Reg& a, BaseMem b) {                                       \
        if (!Based(b, a, code | 2)) Alu(a, Xbyak::Address(b), code);                  \
    }                                                                                 \
    void name(BaseMem a, const Xbyak::Reg& b) {                                       \
        if (!Based(a, b, code)) Alu(Xbyak::Address(a), b, code);                      \
    }                                                                                 \
    void name(const Xbyak::Operand& op, uint32_t imm) { AluImm(op, imm, code, ext); } \
    void name(const Xbyak::Reg& r, uint32_t imm) {                                    \
        if (!RegImm(r, imm, code, ext)) AluImm(r, imm, code, ext);                    \
    }                                                                                 \
    void name(BaseMem m, uint32_t imm) {                                              \
        if (!MemImm(m, imm, ext)) AluImm(Xbyak::Address(m), imm, code, ext);          \
    }
    HOST_ENCODER_ALU(add, 0x00, 0)
    HOST_ENCODER_ALU(or_, 0x08, 1)
    HOST_ENCODER_ALU(adc, 0x10, 2)
    HOST_ENCODER_ALU(sbb, 0x18, 3)
    HOST_ENCODER_ALU(and_, 0x20, 4)
    HOST_ENCODER_ALU(sub, 0x28, 5)
    HOST_ENCODER_ALU(xor_, 0x30, 6)
    HOST_ENCODER_ALU(cmp, 0x38, 7)
#undef HOST_ENCODER_ALU

    void test(const Xbyak::Operand& op, const Xbyak::Reg& r) {
        if (op.isREG() && op.getKind() == r.getKind()) return test(op.getReg(), r);
        Bytes e{Out()};
        if (op.isMEM() && Usable(op) && Plain(r))
            ModM(e, op.getAddress(), r, 0x84);
        else
            return Xbyak::CodeGenerator::test(op, r);
        Emit(e);
    }
    void test(const Xbyak::Reg& a, const Xbyak::Reg& b) {
        if (!Regs(b, a, 0x84, -1)) Xbyak::CodeGenerator::test(a, b);
    }
    void test(BaseMem m, const Xbyak::Reg& r) {
        if (!Based(m, r, 0x84)) Xbyak::CodeGenerator::test(Xbyak::Address(m), r);
    }
    void test(const Xbyak::Operand& op, uint32_t imm) {
        if (op.isREG()) return test(op.getReg(), imm);
        if (!Usable(op)) return Xbyak::CodeGenerator::test(op, imm);
        const int size = int(op.getBit() / 8) < 4 ? int(op.getBit() / 8) : 4;
        Bytes e{Out()};
        RModM(e, op, 0, 0xF6);
        e.Imm(imm, size);
        Emit(e);
    }
    void test(const Xbyak::Reg& r, uint32_t imm) {
        if (!Plain(r)) return Xbyak::CodeGenerator::test(r, imm);
        const uint32_t bits = r.getBit();
        uint8_t* p = Out();
        int n;
        if (r.getIdx() == 0) {
            n = Prefix(p, 0, bits, 0, RegRex(r, 1), r.isExt8bit());
            p[n++] = uint8_t(0xA8 | Wide(bits));
        } else {
            n = RegExt(p, r, 0, 0xF6 | Wide(bits));
        }
        n = PutImm(p, n, imm, bits < 32 ? int(bits / 8) : 4);
        Done(p, n);
    }
    void test(BaseMem m, uint32_t imm) {
        if (!m.bits || !Int32(m.disp)) return Xbyak::CodeGenerator::test(Xbyak::Address(m), imm);
        uint8_t* p = Out();
        int n = PutBase(p, m, 0, m.bits, false, 0xF6 | Wide(m.bits), -1);
        n = PutImm(p, n, imm, m.bits < 32 ? int(m.bits / 8) : 4);
        Done(p, n);
    }

    void lea(const Xbyak::Reg& r, const Xbyak::Address& a) {
        if (!r.isBit(16 | 32 | 64) || !Plain(r) || !UsableAddress(a)) return Xbyak::CodeGenerator::lea(r, a);
        Bytes e{Out()};
        ModM(e, a, r, 0x8D);
        Emit(e);
    }
    void lea(const Xbyak::Reg& r, BaseMem m) {
        if (!r.isBit(16 | 32 | 64) || !Plain(r) || !Int32(m.disp)) return Xbyak::CodeGenerator::lea(r, m);
        uint8_t* p = Out();
        Done(p, PutBase(p, m, r.getIdx(), r.getBit(), false, 0x8D, -1));
    }
    void movzx(const Xbyak::Reg& r, const Xbyak::Operand& op) {
        if (!Extend(r, op, 0xB6)) Xbyak::CodeGenerator::movzx(r, op);
    }
    void movzx(const Xbyak::Reg& r, const Xbyak::Reg& from) {
        if (!Extend(r, from, 0xB6)) Xbyak::CodeGenerator::movzx(r, from);
    }
    void movzx(const Xbyak::Reg& r, BaseMem m) {
        if (!Extend(r, m, 0xB6)) Xbyak::CodeGenerator::movzx(r, Xbyak::Address(m));
    }
    void movsx(const Xbyak::Reg& r, const Xbyak::Operand& op) {
        if (!Extend(r, op, 0xBE)) Xbyak::CodeGenerator::movsx(r, op);
    }
    void movsx(const Xbyak::Reg& r, const Xbyak::Reg& from) {
        if (!Extend(r, from, 0xBE)) Xbyak::CodeGenerator::movsx(r, from);
    }
    void movsx(const Xbyak::Reg& r, BaseMem m) {
        if (!Extend(r, m, 0xBE)) Xbyak::CodeGenerator::movsx(r, Xbyak::Address(m));
    }
    void inc(const Xbyak::Operand& op) { IncDec(op, 0); }
    void dec(const Xbyak::Operand& op) { IncDec(op, 1); }
    void inc(const Xbyak::Reg& r) {
        if (!OneOperand(r, 0, 0xFE, false, 0)) IncDec(r, 0);
    }
    void dec(const Xbyak::Reg& r) {
        if (!OneOperand(r, 1, 0xFE, false, 0)) IncDec(r, 1);
    }
    void inc(BaseMem m) {
        if (!OneOperand(m, 0, 0xFE, false, 0)) IncDec(Xbyak::Address(m), 0);
    }
    void dec(BaseMem m) {
        if (!OneOperand(m, 1, 0xFE, false, 0)) IncDec(Xbyak::Address(m), 1);
    }
    // The shifts by a constant.
#define HOST_ENCODER_SHIFT(name, ext)                                 \
    void name(const Xbyak::Operand& op, int n) { Shift(op, n, ext); } \
    void name(const Xbyak::Reg& r, int n) { ShiftBy(r, n, ext); }     \
    void name(BaseMem m, int n) { ShiftBy(m, n, ext); }
    HOST_ENCODER_SHIFT(rol, 0)
    HOST_ENCODER_SHIFT(ror, 1)
    HOST_ENCODER_SHIFT(shl, 4)
    HOST_ENCODER_SHIFT(shr, 5)
    HOST_ENCODER_SHIFT(sar, 7)
#undef HOST_ENCODER_SHIFT

    // Jumps to a Spot, encoded as the code generator encodes jumps to its
    // own labels: an unbound target takes rel32 when near is asked for and
    // rel8 otherwise; a bound one rel8 when it is not asked for near and the
    // distance fits. code is the jcc condition (0-15), or -1 for JMP.
    struct PendingSite {
        int32_t end;   // offset just past the displacement
        int32_t next;  // the next pending site of the same Spot, or -1
        uint32_t key;  // a near jump taken short: its place (FarJumpPlaces), else 0
        bool near;
    };
    static constexpr uint32_t kMaxSites = 8192;
    PendingSite sites[kMaxSites];
    uint32_t site_count = 0;
    bool sites_overflowed = false;
    // With far_places set, a near jump to a Spot not yet bound is taken
    // short unless its place is listed there; one that then does not reach
    // lists its place and marks the code as failed (fell_short): it is
    // emitted again, that jump near.
    FarJumpPlaces* far_places = nullptr;
    bool fell_short = false;

    void JumpTo(int code, Spot& target, LabelType type,
                const std::source_location& place = std::source_location::current()) {
        bool near = type == T_NEAR;
        uint32_t key = 0;
        if (near && far_places && target.at < 0) {
            key = FarJumpPlaces::KeyOf(place);
            if (far_places->Has(key))
                key = 0;
            else
                near = false;
        }
        Bytes e{Out()};
        if (target.at >= 0) {
            const int64_t disp = int64_t(target.at) - int64_t(getSize());
            if (!near && disp - 2 >= -128 && disp - 2 <= 127) {
                e.Put(uint8_t(code < 0 ? 0xEB : 0x70 | code));
                e.Put(uint8_t(disp - 2));
            } else if (code < 0) {
                e.Put(0xE9);
                e.Imm(uint32_t(disp - 5), 4);
            } else {
                e.Put(0x0F);
                e.Put(uint8_t(0x80 | code));
                e.Imm(uint32_t(disp - 6), 4);
            }
            Emit(e);
            return;
        }
        if (near) {
            if (code < 0) {
                e.Put(0xE9);
            } else {
                e.Put(0x0F);
                e.Put(uint8_t(0x80 | code));
            }
            e.Imm(0, 4);
        } else {
            e.Put(uint8_t(code < 0 ? 0xEB : 0x70 | code));
            e.Put(0);
        }
        Emit(e);
        if (site_count == kMaxSites) {
            sites_overflowed = true;
            return;
        }
        sites[site_count] = PendingSite{int32_t(getSize()), target.pending, key, near};
        target.pending = int32_t(site_count++);
    }
    // Where code last became a place that something else may jump to (a
    // bound Spot or label, or an address handed out as an entry): what the
    // registers hold just before it tells nothing about what they hold there.
    mutable int32_t last_join = -1;
    // How many such places were made, to tell one from another at the same
    // offset.
    mutable uint32_t joins = 0;
    void Join() const {
        last_join = int32_t(getSize());
        ++joins;
    }
    // The address of the next instruction, handed out as a place to jump to.
    uint8_t* JoinHere() const {
        Join();
        return const_cast<uint8_t*>(getCurr());
    }
    // Nothing was emitted since `mark` (a getSize taken just after an
    // instruction) and no jump lands here: the registers still hold what
    // that instruction left them.
    bool StraightFrom(int32_t mark) const { return mark >= 0 && mark == int32_t(getSize()) && last_join < mark; }
    // Nothing was emitted since `mark` (a getSize taken just before an
    // operation's code begins), a jump landing right there or not: every
    // way in runs that operation, so the host's flags after it are its own
    // (a loop's first compare, just past the label its jump back lands on).
    bool NothingSince(int32_t mark) const { return mark >= 0 && mark == int32_t(getSize()) && last_join <= mark; }

    void L(Spot& target) {
        Join();
        target.at = int32_t(getSize());
        // Bytes that did not fit are not there to patch; the emitter has failed.
        if (Xbyak::GetError()) return;
        for (int32_t i = target.pending; i >= 0; i = sites[i].next) {
            const PendingSite& p = sites[i];
            const int32_t disp = target.at - p.end;
            if (p.near) {
                const uint32_t d = uint32_t(disp);
                std::memcpy(top_ + p.end - 4, &d, 4);
            } else if (disp > 127) {
                if (p.key && far_places && far_places->Add(p.key))
                    fell_short = true;
                else
                    sites_overflowed = true;
            } else {
                top_[p.end - 1] = uint8_t(disp);
            }
        }
        target.pending = -1;
    }
    using Xbyak::CodeGenerator::ja;
    using Xbyak::CodeGenerator::jae;
    using Xbyak::CodeGenerator::jb;
    using Xbyak::CodeGenerator::jbe;
    using Xbyak::CodeGenerator::jc;
    using Xbyak::CodeGenerator::je;
    using Xbyak::CodeGenerator::jg;
    using Xbyak::CodeGenerator::jge;
    using Xbyak::CodeGenerator::jl;
    using Xbyak::CodeGenerator::jle;
    using Xbyak::CodeGenerator::jmp;
    using Xbyak::CodeGenerator::jnc;
    using Xbyak::CodeGenerator::jne;
    using Xbyak::CodeGenerator::jno;
    using Xbyak::CodeGenerator::jnp;
    using Xbyak::CodeGenerator::jns;
    using Xbyak::CodeGenerator::jnz;
    using Xbyak::CodeGenerator::jo;
    using Xbyak::CodeGenerator::jp;
    using Xbyak::CodeGenerator::js;
    using Xbyak::CodeGenerator::jz;
    void L(Xbyak::Label& label) {
        Join();
        Xbyak::CodeGenerator::L(label);
    }
    // Each jump's place in the emitters' source is where it is called from.
#define HOST_ENCODER_JUMP(name, code)                                                                                  \
    void name(Spot& t, LabelType type = T_AUTO, const std::source_location& place = std::source_location::current()) { \
        JumpTo(code, t, type, place);                                                                                  \
    }
    HOST_ENCODER_JUMP(jmp, -1)
    HOST_ENCODER_JUMP(jb, 0x2)
    HOST_ENCODER_JUMP(jae, 0x3)
    HOST_ENCODER_JUMP(je, 0x4)
    HOST_ENCODER_JUMP(jz, 0x4)
    HOST_ENCODER_JUMP(jne, 0x5)
    HOST_ENCODER_JUMP(jnz, 0x5)
    HOST_ENCODER_JUMP(jbe, 0x6)
    HOST_ENCODER_JUMP(ja, 0x7)
    HOST_ENCODER_JUMP(js, 0x8)
    HOST_ENCODER_JUMP(jns, 0x9)
    HOST_ENCODER_JUMP(jl, 0xC)
    HOST_ENCODER_JUMP(jg, 0xF)
#undef HOST_ENCODER_JUMP

    // Addresses handed out for code laid later in the same buffer (a way
    // out set aside with the cold code, whose callers want an address to
    // leave by at once): each is the address of its own byte here, and a
    // jump to it, plain or conditional, goes to the Spot the code laid
    // there binds. (A deque: the Spots stay put while jumps to them wait.)
    struct StandIn {
        uint8_t byte = 0;
        Spot at;
    };
    std::deque<StandIn> stand_ins;
    StandIn& NewStandIn() { return stand_ins.emplace_back(); }
    Spot* StandInAt(const void* addr) {
        for (StandIn& s : stand_ins)
            if (addr == &s.byte) return &s.at;
        return nullptr;
    }
    // A rel32 jump to a Spot, never tried short: the cold code it leads to
    // lies past the rest of the way on.
    void JumpNear(int code, Spot& target) {
        FarJumpPlaces* const keep = far_places;
        far_places = nullptr;
        JumpTo(code, target, T_NEAR);
        far_places = keep;
    }
#define HOST_ENCODER_ADDRESS_JUMP(name, code)                          \
    void name(const void* addr) {                                      \
        if (Spot* s = stand_ins.empty() ? nullptr : StandInAt(addr)) { \
            JumpNear(code, *s);                                        \
            return;                                                    \
        }                                                              \
        Xbyak::CodeGenerator::name(addr);                              \
    }
    HOST_ENCODER_ADDRESS_JUMP(jo, 0x0)
    HOST_ENCODER_ADDRESS_JUMP(jno, 0x1)
    HOST_ENCODER_ADDRESS_JUMP(jb, 0x2)
    HOST_ENCODER_ADDRESS_JUMP(jc, 0x2)
    HOST_ENCODER_ADDRESS_JUMP(jae, 0x3)
    HOST_ENCODER_ADDRESS_JUMP(jnc, 0x3)
    HOST_ENCODER_ADDRESS_JUMP(je, 0x4)
    HOST_ENCODER_ADDRESS_JUMP(jz, 0x4)
    HOST_ENCODER_ADDRESS_JUMP(jne, 0x5)
    HOST_ENCODER_ADDRESS_JUMP(jnz, 0x5)
    HOST_ENCODER_ADDRESS_JUMP(jbe, 0x6)
    HOST_ENCODER_ADDRESS_JUMP(ja, 0x7)
    HOST_ENCODER_ADDRESS_JUMP(js, 0x8)
    HOST_ENCODER_ADDRESS_JUMP(jns, 0x9)
    HOST_ENCODER_ADDRESS_JUMP(jp, 0xA)
    HOST_ENCODER_ADDRESS_JUMP(jnp, 0xB)
    HOST_ENCODER_ADDRESS_JUMP(jl, 0xC)
    HOST_ENCODER_ADDRESS_JUMP(jge, 0xD)
    HOST_ENCODER_ADDRESS_JUMP(jle, 0xE)
    HOST_ENCODER_ADDRESS_JUMP(jg, 0xF)
#undef HOST_ENCODER_ADDRESS_JUMP

    // Starts anew on another buffer, nothing pending.
    void Restart(size_t room, void* at) {
        reset();
        top_ = static_cast<uint8_t*>(at);
        maxSize_ = room;
        site_count = 0;
        sites_overflowed = false;
        fell_short = false;
        far_places = nullptr;
        last_join = -1;
        stand_ins.clear();
    }

    // JMP to an address: rel8 when it reaches and near is not asked for.
    // One to a stand-in goes to its Spot.
    void jmp(const void* addr, LabelType type = T_AUTO) {
        if (Spot* s = stand_ins.empty() ? nullptr : StandInAt(addr)) {
            JumpNear(-1, *s);
            return;
        }
        const int64_t disp = static_cast<const uint8_t*>(addr) - getCurr();
        if (disp != int64_t(int32_t(disp)) || type == T_SHORT || type == T_FAR)
            return Xbyak::CodeGenerator::jmp(addr, type);
        Bytes e{Out()};
        if (type != T_NEAR && Disp8(uint32_t(disp - 2))) {
            e.Put(0xEB);
            e.Put(uint8_t(disp - 2));
        } else {
            e.Put(0xE9);
            e.Imm(uint32_t(disp - 5), 4);
        }
        Emit(e);
    }

protected:
    // Where the next instruction's bytes go: straight into the buffer when
    // 16 bytes are free there (the most one instruction writes, counting
    // the bytes past it an immediate's 4- or 8-byte store leaves, which the
    // next one writes over), else a spare place Done writes them from one
    // at a time, failing as xbyak's own writes fail.
    __attribute__((always_inline)) uint8_t* Out() { return size_ + sizeof spare_ <= maxSize_ ? top_ + size_ : spare_; }
    __attribute__((always_inline)) void Done(const uint8_t* p, int n) {
        if (p != spare_) {
            size_ += size_t(n);
            return;
        }
        for (int i = 0; i < n; ++i) db(spare_[i]);
    }
    // One instruction's bytes, put where Out says.
    struct Bytes {
        uint8_t* b;
        int n = 0;
        void Put(uint8_t v) { b[n++] = v; }
        void Imm(uint64_t v, int size) {
            // Eight bytes stored at once where they fit (the ones past the
            // constant are written over or never emitted), else one by one.
            if (n <= 8) {
                std::memcpy(b + n, &v, 8);
                n += size;
                return;
            }
            for (int i = 0; i < size; ++i) b[n++] = uint8_t(v >> (8 * i));
        }
    };
    __attribute__((always_inline)) void Emit(const Bytes& e) { Done(e.b, e.n); }

private:
    uint8_t spare_[16];

    static bool Int32(uint64_t v) { return int64_t(v) == int64_t(int32_t(uint32_t(v))); }
    static bool Disp8(uint32_t v) { return int32_t(v) == int32_t(int8_t(uint8_t(v))); }
    // A general register of the first sixteen.
    static bool Plain(const Xbyak::Operand& op) { return op.isREG() && op.getIdx() < 16; }
    // A register as above, or memory with a size through 64-bit base and
    // index registers and a 32-bit displacement.
    static bool Usable(const Xbyak::Operand& op) {
        if (op.isREG()) return Plain(op);
        return op.isMEM() && op.getBit() && UsableAddress(op.getAddress());
    }
    static bool UsableAddress(const Xbyak::Address& a) {
        if (a.getMode() != Xbyak::Address::M_ModRM || a.isVsib() || a.is32bit() || a.isBroadcast() ||
            a.getOpmaskIdx() || a.getRounding())
            return false;
        const Xbyak::RegExp& x = a.getRegExp();
        const Xbyak::Reg& base = x.getBase();
        const Xbyak::Reg& index = x.getIndex();
        if (base.getBit() && !(base.isREG(64) && base.getIdx() < 16)) return false;
        if (index.getBit() && !(index.isREG(64) && index.getIdx() < 16)) return false;
        return Int32(x.getDisp());
    }

    // The opcode's width bit: clear for byte operands.
    static int Wide(uint32_t bits) { return bits == 8 ? 0 : 1; }
    // A register's REX bits: W for 64-bit, and high (R, X or B) for r8-r15.
    static int RegRex(const Xbyak::Reg& r, int high) {
        return (r.getBit() == 64 ? 8 : 0) | ((r.getIdx() & 8) ? high : 0);
    }
    // The operand-size prefix and REX byte as xbyak's rex(op1, op2) writes
    // them, for operands bits1 and bits2 wide (each 0, 8, 16, 32 or 64):
    // 0x66 when one is 16-bit and the other not 32- or 64-bit, REX when any
    // of its bits is set or a byte register SPL..DIL needs it.
    __attribute__((always_inline)) static int Prefix(uint8_t* p, int n, uint32_t bits1, uint32_t bits2, int rex,
                                                     bool forced) {
        if (((bits1 | bits2) & (16 | 32 | 64)) == 16) p[n++] = 0x66;
        if (rex || forced) p[n++] = uint8_t(0x40 | rex);
        return n;
    }
    __attribute__((always_inline)) static int PutImm(uint8_t* p, int n, uint32_t v, int size) {
        std::memcpy(p + n, &v, 4);
        return n + size;
    }
    // [base + disp] with reg (a register's number or an opcode extension,
    // reg_bits wide) in the reg field: prefixes, opcode, then the ModRM,
    // the SIB byte RSP and R12 need, and the displacement as ModM picks it
    // (none at 0 but for RBP and R13, a byte where it fits).
    __attribute__((always_inline)) static int PutBase(uint8_t* p, const BaseMem& m, int reg, uint32_t reg_bits,
                                                      bool forced, int code0, int code1) {
        const int rex = (reg_bits == 64 ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((m.base & 8) ? 1 : 0);
        int n = Prefix(p, 0, m.bits, reg_bits, rex, forced);
        p[n++] = uint8_t(code0);
        if (code1 >= 0) p[n++] = uint8_t(code1);
        const int low = m.base & 7;
        const uint32_t disp = uint32_t(m.disp);
        const int mod = disp == 0 && low != Xbyak::Operand::EBP ? 0 : Disp8(disp) ? 1 : 2;
        p[n++] = ModRm(mod, reg, low);
        if (low == Xbyak::Operand::ESP) p[n++] = 0x24;
        if (mod == 1) {
            p[n++] = uint8_t(disp);
        } else if (mod == 2) {
            std::memcpy(p + n, &disp, 4);
            n += 4;
        }
        return n;
    }
    // Register r in r/m with an opcode extension in the reg field.
    __attribute__((always_inline)) static int RegExt(uint8_t* p, const Xbyak::Reg& r, int ext, int code0) {
        int n = Prefix(p, 0, r.getBit(), r.getBit(), RegRex(r, 1), r.isExt8bit());
        p[n++] = uint8_t(code0);
        p[n++] = ModRm(3, ext, r.getIdx());
        return n;
    }

    // Register to register, reg1 in the reg field and reg2 in r/m (ModR):
    // false, writing nothing, for registers other than the general ones.
    bool Regs(const Xbyak::Reg& reg1, const Xbyak::Reg& reg2, int code0, int code1) {
        if (!Plain(reg1) || !Plain(reg2)) return false;
        const uint32_t bits1 = reg1.getBit(), bits2 = reg2.getBit();
        uint8_t* p = Out();
        int n = Prefix(p, 0, bits2, bits1, RegRex(reg1, 4) | RegRex(reg2, 1), reg1.isExt8bit() || reg2.isExt8bit());
        p[n++] = uint8_t(code1 >= 0 ? code0 : code0 | Wide(bits1));
        if (code1 >= 0) p[n++] = uint8_t(code1);
        p[n++] = ModRm(3, reg1.getIdx(), reg2.getIdx());
        Done(p, n);
        return true;
    }
    // [base + disp] with register r in the reg field, the width bit taken
    // from r: false, writing nothing, where the general form has to choose.
    bool Based(const BaseMem& m, const Xbyak::Reg& r, int code) {
        if (!Plain(r) || !m.bits || !Int32(m.disp)) return false;
        uint8_t* p = Out();
        Done(p, PutBase(p, m, r.getIdx(), r.getBit(), r.isExt8bit(), code | Wide(r.getBit()), -1));
        return true;
    }
    // One operand with ext in the reg field (INC/DEC, the shifts), and an
    // immediate byte if asked for: false, writing nothing, where the
    // general form has to choose.
    bool OneOperand(const Xbyak::Reg& r, int ext, int code0, bool has_imm, int imm) {
        if (!Plain(r)) return false;
        uint8_t* p = Out();
        int n = RegExt(p, r, ext, code0 | Wide(r.getBit()));
        if (has_imm) p[n++] = uint8_t(imm);
        Done(p, n);
        return true;
    }
    bool OneOperand(const BaseMem& m, int ext, int code0, bool has_imm, int imm) {
        if (!m.bits || !Int32(m.disp)) return false;
        uint8_t* p = Out();
        int n = PutBase(p, m, ext, m.bits, false, code0 | Wide(m.bits), -1);
        if (has_imm) p[n++] = uint8_t(imm);
        Done(p, n);
        return true;
    }
    // A shift by a constant: by one has an opcode of its own, the rest an
    // immediate byte.
    void ShiftBy(const Xbyak::Reg& r, int n, int ext) {
        if (!OneOperand(r, ext, n == 1 ? 0xD0 : 0xC0, n != 1, n)) Shift(r, n, ext);
    }
    void ShiftBy(const BaseMem& m, int n, int ext) {
        if (!OneOperand(m, ext, n == 1 ? 0xD0 : 0xC0, n != 1, n)) Shift(Xbyak::Address(m), n, ext);
    }
    // MOVZX/MOVSX from a byte or word register or [base + disp].
    bool Extend(const Xbyak::Reg& r, const Xbyak::Reg& from, int code) {
        if (from.isBit(32) || r.getBit() <= from.getBit()) return false;
        return Regs(r, from, 0x0F, code | (from.isBit(16) ? 1 : 0));
    }
    bool Extend(const Xbyak::Reg& r, const BaseMem& m, int code) {
        if (!Plain(r) || !(m.bits & (8 | 16)) || r.getBit() <= m.bits || !Int32(m.disp)) return false;
        uint8_t* p = Out();
        Done(p, PutBase(p, m, r.getIdx(), r.getBit(), r.isExt8bit(), 0x0F, code | (m.bits == 16 ? 1 : 0)));
        return true;
    }

    // MOV of a constant to a register: B0/B8+r, or for 64-bit registers
    // the 32-bit form where the constant zero-extends and C7 where it
    // sign-extends.
    bool MovImm(const Xbyak::Reg& r, uint64_t imm) {
        if (!Plain(r)) return false;
        const uint32_t bits = r.getBit();
        const int idx = r.getIdx();
        uint8_t* p = Out();
        int n, size = int(bits / 8);
        int code = bits == 8 ? 0xB0 : 0xB8;
        if (bits == 64 && (imm >> 32) == 0) {
            n = Prefix(p, 0, 32, 0, (idx & 8) ? 1 : 0, false);
            size = 4;
        } else {
            n = Prefix(p, 0, bits, 0, RegRex(r, 1), r.isExt8bit());
            if (bits == 64 && Int32(imm)) {
                p[n++] = 0xC7;
                code = 0xC0;
                size = 4;
            }
        }
        p[n++] = uint8_t(code | (idx & 7));
        std::memcpy(p + n, &imm, 8);
        Done(p, n + size);
        return true;
    }
    // ... to [base + disp]: C6/C7 and the constant at the operand's width,
    // for 64-bit operands a sign-extended 32-bit one.
    bool MovImm(const BaseMem& m, uint64_t imm) {
        int size = int(m.bits / 8);
        if (!size || !Int32(m.disp)) return false;
        if (size == 8) {
            if (!Int32(imm)) return false;
            size = 4;
        } else {
            const int64_t high = int64_t(imm) >> (size * 8);
            if (high != 0 && high != -1) return false;
        }
        uint8_t* p = Out();
        const int n = PutBase(p, m, 0, m.bits, false, 0xC6 | Wide(m.bits), -1);
        Done(p, PutImm(p, n, uint32_t(imm), size));
        return true;
    }
    // The immediate's width in xbyak's ALU forms with a constant: a byte
    // where it sign-extends from one, else the operand's width (at most 32).
    static uint32_t ImmBits(uint32_t bits, uint32_t imm) {
        if (bits == 8 || Disp8(imm)) return 8;
        if (bits == 16 && (0xFFFF8000u <= imm || imm <= 0x7FFF)) return 16;
        return 32;
    }
    // An ALU operation on a register and a constant: the accumulator's own
    // short forms, else 80/81/83 with ext in the reg field.
    bool RegImm(const Xbyak::Reg& r, uint32_t imm, int code, int ext) {
        const uint32_t bits = r.getBit();
        const uint32_t imm_bits = ImmBits(bits, imm);
        if (!Plain(r) || bits < imm_bits) return false;
        uint8_t* p = Out();
        int n;
        if (r.getIdx() == 0 && (bits == imm_bits || (bits == 64 && imm_bits == 32))) {
            n = Prefix(p, 0, bits, 0, RegRex(r, 1), r.isExt8bit());
            p[n++] = uint8_t(code | 4 | Wide(imm_bits));
        } else {
            const int narrow = imm_bits < (bits < 32 ? bits : 32) ? 2 : 0;
            n = RegExt(p, r, ext, 0x80 | narrow | Wide(bits));
        }
        Done(p, PutImm(p, n, imm, int(imm_bits / 8)));
        return true;
    }
    bool MemImm(const BaseMem& m, uint32_t imm, int ext) {
        const uint32_t imm_bits = ImmBits(m.bits, imm);
        if (m.bits < imm_bits || !Int32(m.disp)) return false;
        const int narrow = imm_bits < (m.bits < 32 ? m.bits : 32) ? 2 : 0;
        uint8_t* p = Out();
        const int n = PutBase(p, m, ext, m.bits, false, 0x80 | narrow | Wide(m.bits), -1);
        Done(p, PutImm(p, n, imm, int(imm_bits / 8)));
        return true;
    }

    static uint8_t ModRm(int mod, int reg, int rm) { return uint8_t((mod << 6) | ((reg & 7) << 3) | (rm & 7)); }
    // The operand-size prefix and REX byte as xbyak's rex(op1, op2) writes
    // them, worked out from the operands' indexes and widths directly.
    static uint8_t WideReg(const Xbyak::Operand& r) { return r.isREG(64) ? 8 : 0; }
    static uint8_t High(const Xbyak::Operand& r, uint8_t bit) { return (r.getIdx() & 8) ? bit : 0; }
    static void Rex(Bytes& e, const Xbyak::Operand& op1, const Xbyak::Operand& op2) {
        const uint32_t bits1 = op1.getBit(), bits2 = op2.getBit();
        uint8_t rex;
        if (op1.isMEM() || op2.isMEM()) {
            const Xbyak::Operand& r = op1.isMEM() ? op2 : op1;
            const Xbyak::RegExp& x = (op1.isMEM() ? op1 : op2).getAddress().getRegExp();
            const uint8_t address = High(x.getIndex(), 2) | High(x.getBase(), 1);
            uint8_t reg = WideReg(r) | High(r, 4);
            if (reg || r.isExt8bit()) reg |= 0x40;
            rex = uint8_t((address ? address | 0x40 : 0) | reg);
        } else {
            rex = WideReg(op2) | High(op2, 4) | WideReg(op1) | High(op1, 1);
            if (rex || op1.isExt8bit() || op2.isExt8bit()) rex |= 0x40;
        }
        if (((bits1 & 16) && !(bits2 & (32 | 64))) || ((bits2 & 16) && !(bits1 & (32 | 64)))) e.Put(0x66);
        if (rex) e.Put(rex);
    }
    // Register to register: reg1 in the reg field, reg2 in r/m.
    static void ModR(Bytes& e, const Xbyak::Reg& reg1, const Xbyak::Reg& reg2, int code0, int code1 = -1) {
        Rex(e, reg2, reg1);
        e.Put(uint8_t(code0 | (reg1.isBit(8) ? 0 : 1)));
        if (code1 >= 0) e.Put(uint8_t(code1));
        e.Put(ModRm(3, reg1.getIdx(), reg2.getIdx()));
    }
    // Memory with reg in the reg field: the ModRM, SIB and displacement
    // bytes chosen as xbyak chooses them.
    static void ModM(Bytes& e, const Xbyak::Address& a, const Xbyak::Reg& reg, int code0, int code1 = -1) {
        Rex(e, a, reg);
        e.Put(uint8_t(code0 | (reg.isBit(8) ? 0 : 1)));
        if (code1 >= 0) e.Put(uint8_t(code1));
        const Xbyak::RegExp& x = a.getRegExp();
        const uint32_t disp = uint32_t(x.getDisp());
        const Xbyak::Reg& base = x.getBase();
        const Xbyak::Reg& index = x.getIndex();
        const int base_idx = base.getIdx();
        const bool has_base = base.getBit() != 0, has_index = index.getBit() != 0;
        int mod = 2;
        if (!has_base || ((base_idx & 7) != Xbyak::Operand::EBP && disp == 0))
            mod = 0;
        else if (Disp8(disp))
            mod = 1;
        const int rm = has_base ? (base_idx & 7) : Xbyak::Operand::EBP;
        const bool sib = has_index || (base_idx & 7) == Xbyak::Operand::ESP || (!has_base && !has_index);
        if (sib) {
            e.Put(ModRm(mod, reg.getIdx(), Xbyak::Operand::ESP));
            const int idx = has_index ? (index.getIdx() & 7) : Xbyak::Operand::ESP;
            const int scale = x.getScale();
            const int ss = scale == 8 ? 3 : scale == 4 ? 2 : scale == 2 ? 1 : 0;
            e.Put(ModRm(ss, idx, rm));
        } else {
            e.Put(ModRm(mod, reg.getIdx(), rm));
        }
        if (mod == 1)
            e.Put(uint8_t(disp));
        else if (mod == 2 || !has_base)
            e.Imm(disp, 4);
    }
    // A one-operand form with ext in the reg field (xbyak's opR_ModM).
    static void RModM(Bytes& e, const Xbyak::Operand& op, int ext, int code0) {
        const int bits = int(op.getBit());
        if (op.isREG())
            ModR(e, Xbyak::Reg(ext, Xbyak::Operand::REG, bits), op.getReg().changeBit(bits), code0);
        else
            ModM(e, op.getAddress(), Xbyak::Reg(ext, Xbyak::Operand::REG, bits), code0);
    }

    // xbyak's opRM_RM.
    bool RegMem(const Xbyak::Operand& a, const Xbyak::Operand& b, int code) {
        Bytes e{Out()};
        if (a.isREG() && b.isMEM()) {
            if (!Plain(a) || !Usable(b)) return false;
            ModM(e, b.getAddress(), a.getReg(), code | 2);
        } else if (a.isREG() && b.isREG()) {
            if (!Plain(a) || !Plain(b)) return false;
            ModR(e, b.getReg(), a.getReg(), code);
        } else if (a.isMEM() && b.isREG()) {
            if (!Usable(a) || !Plain(b)) return false;
            ModM(e, a.getAddress(), b.getReg(), code);
        } else {
            return false;
        }
        Emit(e);
        return true;
    }
    void Alu(const Xbyak::Operand& a, const Xbyak::Operand& b, int code) {
        if (RegMem(a, b, code)) return;
        switch (code) {
            case 0x00: return Xbyak::CodeGenerator::add(a, b);
            case 0x08: return Xbyak::CodeGenerator::or_(a, b);
            case 0x10: return Xbyak::CodeGenerator::adc(a, b);
            case 0x18: return Xbyak::CodeGenerator::sbb(a, b);
            case 0x20: return Xbyak::CodeGenerator::and_(a, b);
            case 0x28: return Xbyak::CodeGenerator::sub(a, b);
            case 0x30: return Xbyak::CodeGenerator::xor_(a, b);
            default: return Xbyak::CodeGenerator::cmp(a, b);
        }
    }
    // xbyak's opRM_I.
    void AluImm(const Xbyak::Operand& op, uint32_t imm, int code, int ext) {
        const uint32_t bits = op.getBit();
        uint32_t imm_bits = Disp8(imm) ? 8 : (0xFFFF8000u <= imm || imm <= 0x7FFF) ? 16 : 32;
        if (bits == 8) imm_bits = 8;
        if (bits == 32 || bits == 64) {
            if (imm_bits == 16) imm_bits = 32;
        }
        if (!Usable(op) || bits < imm_bits) {
            switch (code) {
                case 0x00: return Xbyak::CodeGenerator::add(op, imm);
                case 0x08: return Xbyak::CodeGenerator::or_(op, imm);
                case 0x10: return Xbyak::CodeGenerator::adc(op, imm);
                case 0x18: return Xbyak::CodeGenerator::sbb(op, imm);
                case 0x20: return Xbyak::CodeGenerator::and_(op, imm);
                case 0x28: return Xbyak::CodeGenerator::sub(op, imm);
                case 0x30: return Xbyak::CodeGenerator::xor_(op, imm);
                default: return Xbyak::CodeGenerator::cmp(op, imm);
            }
        }
        Bytes e{Out()};
        if (op.isREG() && op.getIdx() == 0 && (bits == imm_bits || (bits == 64 && imm_bits == 32))) {
            Rex(e, op, Xbyak::Operand());
            e.Put(uint8_t(code | 4 | (imm_bits == 8 ? 0 : 1)));
        } else {
            const int narrow = imm_bits < (bits < 32 ? bits : 32) ? 2 : 0;
            RModM(e, op, ext, 0x80 | narrow);
        }
        e.Imm(imm, int(imm_bits / 8));
        Emit(e);
    }
    // xbyak's opMovxx.
    bool Extend(const Xbyak::Reg& r, const Xbyak::Operand& op, int code) {
        if (!Plain(r) || !Usable(op) || op.isBit(32) || r.getBit() <= op.getBit()) return false;
        Bytes e{Out()};
        const int w = op.isBit(16) ? 1 : 0;
        if (op.isREG())
            ModR(e, r, op.getReg(), 0x0F, code | w);
        else
            ModM(e, op.getAddress(), r, 0x0F, code | w);
        Emit(e);
        return true;
    }
    // xbyak's opIncDec in 64-bit mode.
    void IncDec(const Xbyak::Operand& op, int ext) {
        if (!Usable(op)) return ext ? Xbyak::CodeGenerator::dec(op) : Xbyak::CodeGenerator::inc(op);
        Bytes e{Out()};
        RModM(e, op, ext, 0xFE);
        Emit(e);
    }
    // xbyak's opShift by a constant.
    void Shift(const Xbyak::Operand& op, int n, int ext) {
        if (!Usable(op)) {
            switch (ext) {
                case 0: return Xbyak::CodeGenerator::rol(op, n);
                case 1: return Xbyak::CodeGenerator::ror(op, n);
                case 4: return Xbyak::CodeGenerator::shl(op, n);
                case 5: return Xbyak::CodeGenerator::shr(op, n);
                default: return Xbyak::CodeGenerator::sar(op, n);
            }
        }
        Bytes e{Out()};
        RModM(e, op, ext, 0xC0 | ((n == 1 ? 1 : 0) << 4));
        if (n != 1) e.Put(uint8_t(n));
        Emit(e);
    }
};
