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

    void mov(const Xbyak::Operand& a, const Xbyak::Operand& b) {
        // xbyak's accumulator forms with a 64-bit offset never arise here:
        // every address has a base or index register.
        if (!RegMem(a, b, 0x88)) Xbyak::CodeGenerator::mov(a, b);
    }
    void mov(const Xbyak::Operand& op, uint64_t imm) {
        if (op.isREG()) {
            const Xbyak::Reg& r = op.getReg();
            if (!Plain(r)) return Xbyak::CodeGenerator::mov(op, imm);
            Bytes e;
            int bits = int(r.getBit());
            const int idx = r.getIdx();
            int code = 0xB0 | ((bits == 8 ? 0 : 1) << 3);
            if (bits == 64 && (imm & ~uint64_t(0xFFFFFFFFu)) == 0) {
                Rex(e, Xbyak::Reg32(idx), Xbyak::Operand());
                bits = 32;
            } else {
                Rex(e, r, Xbyak::Operand());
                if (bits == 64 && Int32(imm)) {
                    e.Put(0xC7);
                    code = 0xC0;
                    bits = 32;
                }
            }
            e.Put(uint8_t(code | (idx & 7)));
            e.Imm(imm, bits / 8);
            Emit(e);
            return;
        }
        if (!op.isMEM() || !Usable(op) || op.getBit() > 32) return Xbyak::CodeGenerator::mov(op, imm);
        const int size = int(op.getBit() / 8);
        const int64_t high = int64_t(imm) >> (size * 8);
        if (high != 0 && high != -1) return Xbyak::CodeGenerator::mov(op, imm);
        Bytes e;
        ModM(e, op.getAddress(), Xbyak::Reg(0, Xbyak::Operand::REG, int(op.getBit())), 0xC6);
        e.Imm(uint32_t(imm), size);
        Emit(e);
    }

    void add(const Xbyak::Operand& a, const Xbyak::Operand& b) { Alu(a, b, 0x00); }
    void or_(const Xbyak::Operand& a, const Xbyak::Operand& b) { Alu(a, b, 0x08); }
    void adc(const Xbyak::Operand& a, const Xbyak::Operand& b) { Alu(a, b, 0x10); }
    void sbb(const Xbyak::Operand& a, const Xbyak::Operand& b) { Alu(a, b, 0x18); }
    void and_(const Xbyak::Operand& a, const Xbyak::Operand& b) { Alu(a, b, 0x20); }
    void sub(const Xbyak::Operand& a, const Xbyak::Operand& b) { Alu(a, b, 0x28); }
    void xor_(const Xbyak::Operand& a, const Xbyak::Operand& b) { Alu(a, b, 0x30); }
    void cmp(const Xbyak::Operand& a, const Xbyak::Operand& b) { Alu(a, b, 0x38); }
    void add(const Xbyak::Operand& op, uint32_t imm) { AluImm(op, imm, 0x00, 0); }
    void or_(const Xbyak::Operand& op, uint32_t imm) { AluImm(op, imm, 0x08, 1); }
    void adc(const Xbyak::Operand& op, uint32_t imm) { AluImm(op, imm, 0x10, 2); }
    void sbb(const Xbyak::Operand& op, uint32_t imm) { AluImm(op, imm, 0x18, 3); }
    void and_(const Xbyak::Operand& op, uint32_t imm) { AluImm(op, imm, 0x20, 4); }
    void sub(const Xbyak::Operand& op, uint32_t imm) { AluImm(op, imm, 0x28, 5); }
    void xor_(const Xbyak::Operand& op, uint32_t imm) { AluImm(op, imm, 0x30, 6); }
    void cmp(const Xbyak::Operand& op, uint32_t imm) { AluImm(op, imm, 0x38, 7); }

    void test(const Xbyak::Operand& op, const Xbyak::Reg& r) {
        Bytes e;
        if (op.isREG() && op.getKind() == r.getKind() && Plain(op) && Plain(r))
            ModR(e, r, op.getReg(), 0x84);
        else if (op.isMEM() && Usable(op) && Plain(r))
            ModM(e, op.getAddress(), r, 0x84);
        else
            return Xbyak::CodeGenerator::test(op, r);
        Emit(e);
    }
    void test(const Xbyak::Operand& op, uint32_t imm) {
        if (!Usable(op)) return Xbyak::CodeGenerator::test(op, imm);
        const int size = int(op.getBit() / 8) < 4 ? int(op.getBit() / 8) : 4;
        Bytes e;
        if (op.isREG() && op.getIdx() == 0) {
            Rex(e, op, Xbyak::Operand());
            e.Put(uint8_t(0xA8 | (op.isBit(8) ? 0 : 1)));
        } else {
            RModM(e, op, 0, 0xF6);
        }
        e.Imm(imm, size);
        Emit(e);
    }

    void lea(const Xbyak::Reg& r, const Xbyak::Address& a) {
        if (!r.isBit(16 | 32 | 64) || !Plain(r) || !UsableAddress(a)) return Xbyak::CodeGenerator::lea(r, a);
        Bytes e;
        ModM(e, a, r, 0x8D);
        Emit(e);
    }
    void movzx(const Xbyak::Reg& r, const Xbyak::Operand& op) {
        if (!Extend(r, op, 0xB6)) Xbyak::CodeGenerator::movzx(r, op);
    }
    void movsx(const Xbyak::Reg& r, const Xbyak::Operand& op) {
        if (!Extend(r, op, 0xBE)) Xbyak::CodeGenerator::movsx(r, op);
    }
    void inc(const Xbyak::Operand& op) { IncDec(op, 0); }
    void dec(const Xbyak::Operand& op) { IncDec(op, 1); }
    void rol(const Xbyak::Operand& op, int n) { Shift(op, n, 0); }
    void ror(const Xbyak::Operand& op, int n) { Shift(op, n, 1); }
    void shl(const Xbyak::Operand& op, int n) { Shift(op, n, 4); }
    void shr(const Xbyak::Operand& op, int n) { Shift(op, n, 5); }
    void sar(const Xbyak::Operand& op, int n) { Shift(op, n, 7); }

    // Jumps to a Spot, encoded as the code generator encodes jumps to its
    // own labels: an unbound target takes rel32 when near is asked for and
    // rel8 otherwise; a bound one rel8 when it is not asked for near and the
    // distance fits. code is the jcc condition (0-15), or -1 for JMP.
    struct PendingSite {
        int32_t end;   // offset just past the displacement
        int32_t next;  // the next pending site of the same Spot, or -1
        bool near;
    };
    static constexpr uint32_t kMaxSites = 8192;
    PendingSite sites[kMaxSites];
    uint32_t site_count = 0;
    bool sites_overflowed = false;

    void JumpTo(int code, Spot& target, LabelType type) {
        const bool near = type == T_NEAR;
        Bytes e;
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
        sites[site_count] = PendingSite{int32_t(getSize()), target.pending, near};
        target.pending = int32_t(site_count++);
    }
    void L(Spot& target) {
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
    using Xbyak::CodeGenerator::je;
    using Xbyak::CodeGenerator::jg;
    using Xbyak::CodeGenerator::jl;
    using Xbyak::CodeGenerator::jmp;
    using Xbyak::CodeGenerator::jne;
    using Xbyak::CodeGenerator::jnz;
    using Xbyak::CodeGenerator::jz;
    using Xbyak::CodeGenerator::L;
    void jmp(Spot& t, LabelType type = T_AUTO) { JumpTo(-1, t, type); }
    void jb(Spot& t, LabelType type = T_AUTO) { JumpTo(0x2, t, type); }
    void jae(Spot& t, LabelType type = T_AUTO) { JumpTo(0x3, t, type); }
    void je(Spot& t, LabelType type = T_AUTO) { JumpTo(0x4, t, type); }
    void jz(Spot& t, LabelType type = T_AUTO) { JumpTo(0x4, t, type); }
    void jne(Spot& t, LabelType type = T_AUTO) { JumpTo(0x5, t, type); }
    void jnz(Spot& t, LabelType type = T_AUTO) { JumpTo(0x5, t, type); }
    void jbe(Spot& t, LabelType type = T_AUTO) { JumpTo(0x6, t, type); }
    void ja(Spot& t, LabelType type = T_AUTO) { JumpTo(0x7, t, type); }
    void jl(Spot& t, LabelType type = T_AUTO) { JumpTo(0xC, t, type); }
    void jg(Spot& t, LabelType type = T_AUTO) { JumpTo(0xF, t, type); }

    // Starts anew on another buffer, nothing pending.
    void Restart(size_t room, void* at) {
        reset();
        top_ = static_cast<uint8_t*>(at);
        maxSize_ = room;
        site_count = 0;
        sites_overflowed = false;
    }

    // JMP to an address: rel8 when it reaches and near is not asked for.
    void jmp(const void* addr, LabelType type = T_AUTO) {
        const int64_t disp = static_cast<const uint8_t*>(addr) - getCurr();
        if (disp != int64_t(int32_t(disp)) || type == T_SHORT || type == T_FAR)
            return Xbyak::CodeGenerator::jmp(addr, type);
        Bytes e;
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
    // One instruction's bytes (at most 15), written to the buffer at once.
    struct Bytes {
        uint8_t b[16];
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
    __attribute__((always_inline)) void Emit(const Bytes& e) {
        // A whole 16 bytes are copied, a constant length the compiler turns
        // into two moves; the ones past the instruction are written over next.
        if (size_ + sizeof e.b <= maxSize_) {
            std::memcpy(top_ + size_, e.b, sizeof e.b);
            size_ += size_t(e.n);
            return;
        }
        // What does not fit fails as xbyak's own writes fail.
        for (int i = 0; i < e.n; ++i) db(e.b[i]);
    }

private:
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
    static uint8_t ModRm(int mod, int reg, int rm) { return uint8_t((mod << 6) | ((reg & 7) << 3) | (rm & 7)); }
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
        Bytes e;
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
        Bytes e;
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
        Bytes e;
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
        Bytes e;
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
        Bytes e;
        RModM(e, op, ext, 0xC0 | ((n == 1 ? 1 : 0) << 4));
        if (n != 1) e.Put(uint8_t(n));
        Emit(e);
    }
};
