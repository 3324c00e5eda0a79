// The opcode dispatch table, the prefix and escape handlers, the operand-size
// selectors, the undefined-opcode handler and the LOCK legality rule.

#include "cpu/interp/interp.h"

using namespace interp;

namespace {

__attribute__((noinline)) bool DispatchNextFetched(Cpu& c) {
    uint8_t b;
    if (!c.FetchByte(c.instr, &b)) return false;
    c.instr.opcode = b;
    return OpcodeTable[256 + b](c);
}

// Takes the next byte of the instruction as a new opcode and dispatches it.
// The window case keeps no local in memory so that the handler is reached
// by a jump rather than a nested call (a prefix before every 32-bit
// operation of 16-bit code is common).
inline bool DispatchNext(Cpu& c) {
    if (c.fetch.available > 0) {
        const uint8_t b = *c.fetch.cursor++;
        --c.fetch.available;
        ++c.instr.next_address;
        c.instr.opcode = b;
        return OpcodeTable[256 + b](c);
    }
    return DispatchNextFetched(c);
}

}  // namespace

bool OpPrefixSegment(Cpu& c) {
    uint8_t s;
    switch (c.instr.opcode) {
        case 0x26: s = SEG_ES; break;
        case 0x2E: s = SEG_CS; break;
        case 0x36: s = SEG_SS; break;
        case 0x3E: s = SEG_DS; break;
        case 0x64: s = SEG_FS; break;
        default: s = SEG_GS; break;
    }
    c.instr.segment_override = s;
    ++c.timing_state.prefix_count;
    return DispatchNext(c);
}

bool OpPrefixOperandSize(Cpu& c) {
    c.instr.operand_size = c.default_size == 4 ? 2 : 4;
    ++c.timing_state.prefix_count;
    return DispatchNext(c);
}

bool OpPrefixAddressSize(Cpu& c) {
    c.instr.address_size = c.default_size == 4 ? 2 : 4;
    ++c.timing_state.prefix_count;
    return DispatchNext(c);
}

bool OpPrefixLock(Cpu& c) {
    c.instr.lock = 1;
    ++c.timing_state.prefix_count;
    return DispatchNext(c);
}

bool OpPrefixRepne(Cpu& c) {
    c.instr.repeat = 2;
    return DispatchNext(c);
}

bool OpPrefixRep(Cpu& c) {
    c.instr.repeat = 3;
    return DispatchNext(c);
}

bool OpEscape0F(Cpu& c) {
    c.instr.two_byte = 1;
    uint8_t b;
    if (!FetchNext(c, b)) return false;
    c.instr.opcode2 = b;
    return OpcodeTable[b](c);
}

bool OpSelect85(Cpu& c) { return c.instr.operand_size == 4 ? OpTestEdGd(c) : OpTestEwGw(c); }
bool OpSelect8D(Cpu& c) { return c.instr.operand_size == 4 ? OpLeaGdM(c) : OpLeaGwM(c); }
bool OpSelectC1(Cpu& c) { return c.instr.operand_size == 4 ? OpGroup2EdIb(c) : OpGroup2EwIb(c); }
bool OpSelectC7(Cpu& c) { return c.instr.operand_size == 4 ? OpMovEdId(c) : OpMovEwIw(c); }
bool OpSelectD1(Cpu& c) { return c.instr.operand_size == 4 ? OpGroup2Ed1(c) : OpGroup2Ew1(c); }
bool OpSelectD3(Cpu& c) { return c.instr.operand_size == 4 ? OpGroup2EdCl(c) : OpGroup2EwCl(c); }
bool OpSelectF7(Cpu& c) { return c.instr.operand_size == 4 ? OpGroup3Ed(c) : OpGroup3Ew(c); }
bool OpSelect0FB6(Cpu& c) { return c.instr.operand_size == 4 ? OpMovzxGdEb(c) : OpMovzxGwEb(c); }
bool OpSelect0FB7(Cpu& c) { return c.instr.operand_size == 4 ? OpMovzxGdEw(c) : OpMovzxMovsxGwEw(c); }
bool OpSelect0FBE(Cpu& c) { return c.instr.operand_size == 4 ? OpMovsxGdEb(c) : OpMovsxGwEb(c); }
bool OpSelect0FBF(Cpu& c) { return c.instr.operand_size == 4 ? OpMovsxGdEw(c) : OpMovzxMovsxGwEw(c); }
bool OpSelect0F07(Cpu& c) { return c.is486 ? OpUndefined(c) : OpLoadall(c); }

bool OpUndefined(Cpu& c) {
    bool modrm;
    if (c.instr.two_byte) {
        const uint8_t b = c.instr.opcode2;
        modrm = (OpcodeAttributes[256 + b] & 0x80) != 0;
        if (c.is486 && (b == 0xB0 || b == 0xB1 || b == 0xC0 || b == 0xC1)) modrm = true;
        if (c.model_has_pentium && b == 0xC7) modrm = true;
    } else {
        modrm = (OpcodeAttributes[c.instr.opcode] & 0x80) != 0;
    }
    // Operand bytes are fetched first so that a fetch fault wins over #UD.
    if ((modrm || c.instr.lock) && !DecodeOperands(c, modrm, 0)) return false;
    if (!BeginInstruction(c, 0)) return false;
    return RaiseUd(c);
}

bool interp::LockAllowed(const Cpu& c, const DecodedInstruction& in) {
    if (!in.memory_operand) return false;
    if (in.two_byte) {
        switch (in.opcode2) {
            case 0xAB:
            case 0xB3:
            case 0xBB: return true;
            case 0xBA: return in.reg >= 5;
            case 0xB0:
            case 0xB1:
            case 0xC0:
            case 0xC1: return c.is486 != 0;
            case 0xC7: return c.model_has_pentium && in.reg == 1;
            default: return false;
        }
    }
    const uint8_t op = in.opcode;
    if (op < 0x38) return (op & 7) <= 1;
    switch (op) {
        case 0x80:
        case 0x81:
        case 0x82:
        case 0x83: return in.reg != 7;
        case 0x86:
        case 0x87: return true;
        case 0xF6:
        case 0xF7: return in.reg == 2 || in.reg == 3;
        case 0xFE:
        case 0xFF: return in.reg <= 1;
        default: return false;
    }
}

OpHandler OpcodeTable[512] = {
    // Bytes after 0F.
    /* 0F 00 */ OpGroup6,
    /* 0F 01 */ OpGroup7,
    /* 0F 02 */ OpLarLsl,
    /* 0F 03 */ OpLarLsl,
    /* 0F 04 */ OpUndefined,
    /* 0F 05 */ OpUndefined,
    /* 0F 06 */ OpClts,
    /* 0F 07 */ OpSelect0F07,
    /* 0F 08 */ OpInvdWbinvd,
    /* 0F 09 */ OpInvdWbinvd,
    /* 0F 0A */ OpUndefined,
    /* 0F 0B */ OpUndefined,
    /* 0F 0C */ OpUndefined,
    /* 0F 0D */ OpUndefined,
    /* 0F 0E */ OpUndefined,
    /* 0F 0F */ OpUndefined,
    /* 0F 10 */ OpUmovEbGb,
    /* 0F 11 */ OpUmovEvGv,
    /* 0F 12 */ OpUmovGbEb,
    /* 0F 13 */ OpUmovGvEv,
    /* 0F 14 */ OpUndefined,
    /* 0F 15 */ OpUndefined,
    /* 0F 16 */ OpUndefined,
    /* 0F 17 */ OpUndefined,
    /* 0F 18 */ OpUndefined,
    /* 0F 19 */ OpUndefined,
    /* 0F 1A */ OpUndefined,
    /* 0F 1B */ OpUndefined,
    /* 0F 1C */ OpUndefined,
    /* 0F 1D */ OpUndefined,
    /* 0F 1E */ OpUndefined,
    /* 0F 1F */ OpUndefined,
    /* 0F 20 */ OpMovCrDrTr,
    /* 0F 21 */ OpMovCrDrTr,
    /* 0F 22 */ OpMovCrDrTr,
    /* 0F 23 */ OpMovCrDrTr,
    /* 0F 24 */ OpMovCrDrTr,
    /* 0F 25 */ OpUndefined,
    /* 0F 26 */ OpMovCrDrTr,
    /* 0F 27 */ OpUndefined,
    /* 0F 28 */ OpUndefined,
    /* 0F 29 */ OpUndefined,
    /* 0F 2A */ OpUndefined,
    /* 0F 2B */ OpUndefined,
    /* 0F 2C */ OpUndefined,
    /* 0F 2D */ OpUndefined,
    /* 0F 2E */ OpUndefined,
    /* 0F 2F */ OpUndefined,
    /* 0F 30 */ OpRdmsrWrmsr,
    /* 0F 31 */ OpRdtsc,
    /* 0F 32 */ OpRdmsrWrmsr,
    /* 0F 33 */ OpUndefined,
    /* 0F 34 */ OpUndefined,
    /* 0F 35 */ OpUndefined,
    /* 0F 36 */ OpUndefined,
    /* 0F 37 */ OpUndefined,
    /* 0F 38 */ OpUndefined,
    /* 0F 39 */ OpUndefined,
    /* 0F 3A */ OpUndefined,
    /* 0F 3B */ OpUndefined,
    /* 0F 3C */ OpUndefined,
    /* 0F 3D */ OpUndefined,
    /* 0F 3E */ OpUndefined,
    /* 0F 3F */ OpUndefined,
    /* 0F 40 */ OpUndefined,
    /* 0F 41 */ OpUndefined,
    /* 0F 42 */ OpUndefined,
    /* 0F 43 */ OpUndefined,
    /* 0F 44 */ OpUndefined,
    /* 0F 45 */ OpUndefined,
    /* 0F 46 */ OpUndefined,
    /* 0F 47 */ OpUndefined,
    /* 0F 48 */ OpUndefined,
    /* 0F 49 */ OpUndefined,
    /* 0F 4A */ OpUndefined,
    /* 0F 4B */ OpUndefined,
    /* 0F 4C */ OpUndefined,
    /* 0F 4D */ OpUndefined,
    /* 0F 4E */ OpUndefined,
    /* 0F 4F */ OpUndefined,
    /* 0F 50 */ OpUndefined,
    /* 0F 51 */ OpUndefined,
    /* 0F 52 */ OpUndefined,
    /* 0F 53 */ OpUndefined,
    /* 0F 54 */ OpUndefined,
    /* 0F 55 */ OpUndefined,
    /* 0F 56 */ OpUndefined,
    /* 0F 57 */ OpUndefined,
    /* 0F 58 */ OpUndefined,
    /* 0F 59 */ OpUndefined,
    /* 0F 5A */ OpUndefined,
    /* 0F 5B */ OpUndefined,
    /* 0F 5C */ OpUndefined,
    /* 0F 5D */ OpUndefined,
    /* 0F 5E */ OpUndefined,
    /* 0F 5F */ OpUndefined,
    /* 0F 60 */ OpUndefined,
    /* 0F 61 */ OpUndefined,
    /* 0F 62 */ OpUndefined,
    /* 0F 63 */ OpUndefined,
    /* 0F 64 */ OpUndefined,
    /* 0F 65 */ OpUndefined,
    /* 0F 66 */ OpUndefined,
    /* 0F 67 */ OpUndefined,
    /* 0F 68 */ OpUndefined,
    /* 0F 69 */ OpUndefined,
    /* 0F 6A */ OpUndefined,
    /* 0F 6B */ OpUndefined,
    /* 0F 6C */ OpUndefined,
    /* 0F 6D */ OpUndefined,
    /* 0F 6E */ OpUndefined,
    /* 0F 6F */ OpUndefined,
    /* 0F 70 */ OpUndefined,
    /* 0F 71 */ OpUndefined,
    /* 0F 72 */ OpUndefined,
    /* 0F 73 */ OpUndefined,
    /* 0F 74 */ OpUndefined,
    /* 0F 75 */ OpUndefined,
    /* 0F 76 */ OpUndefined,
    /* 0F 77 */ OpUndefined,
    /* 0F 78 */ OpUndefined,
    /* 0F 79 */ OpUndefined,
    /* 0F 7A */ OpUndefined,
    /* 0F 7B */ OpUndefined,
    /* 0F 7C */ OpUndefined,
    /* 0F 7D */ OpUndefined,
    /* 0F 7E */ OpUndefined,
    /* 0F 7F */ OpUndefined,
    /* 0F 80 */ OpJoNear,
    /* 0F 81 */ OpJnoNear,
    /* 0F 82 */ OpJbNear,
    /* 0F 83 */ OpJaeNear,
    /* 0F 84 */ OpJeNear,
    /* 0F 85 */ OpJneNear,
    /* 0F 86 */ OpJbeNear,
    /* 0F 87 */ OpJaNear,
    /* 0F 88 */ OpJsNear,
    /* 0F 89 */ OpJnsNear,
    /* 0F 8A */ OpJpNear,
    /* 0F 8B */ OpJnpNear,
    /* 0F 8C */ OpJlNear,
    /* 0F 8D */ OpJgeNear,
    /* 0F 8E */ OpJleNear,
    /* 0F 8F */ OpJgNear,
    /* 0F 90 */ OpSetcc,
    /* 0F 91 */ OpSetcc,
    /* 0F 92 */ OpSetcc,
    /* 0F 93 */ OpSetcc,
    /* 0F 94 */ OpSetcc,
    /* 0F 95 */ OpSetcc,
    /* 0F 96 */ OpSetcc,
    /* 0F 97 */ OpSetcc,
    /* 0F 98 */ OpSetcc,
    /* 0F 99 */ OpSetcc,
    /* 0F 9A */ OpSetcc,
    /* 0F 9B */ OpSetcc,
    /* 0F 9C */ OpSetcc,
    /* 0F 9D */ OpSetcc,
    /* 0F 9E */ OpSetcc,
    /* 0F 9F */ OpSetcc,
    /* 0F A0 */ OpPushFsGs,
    /* 0F A1 */ OpPopFsGs,
    /* 0F A2 */ OpCpuid,
    /* 0F A3 */ OpBtEvGv,
    /* 0F A4 */ OpShldShrd,
    /* 0F A5 */ OpShldShrd,
    /* 0F A6 */ OpUndefined,
    /* 0F A7 */ OpUndefined,
    /* 0F A8 */ OpPushFsGs,
    /* 0F A9 */ OpPopFsGs,
    /* 0F AA */ OpUndefined,
    /* 0F AB */ OpBtEvGv,
    /* 0F AC */ OpShldShrd,
    /* 0F AD */ OpShldShrd,
    /* 0F AE */ OpUndefined,
    /* 0F AF */ OpImulGvEv,
    /* 0F B0 */ OpCmpxchg,
    /* 0F B1 */ OpCmpxchg,
    /* 0F B2 */ OpLssLfsLgs,
    /* 0F B3 */ OpBtEvGv,
    /* 0F B4 */ OpLssLfsLgs,
    /* 0F B5 */ OpLssLfsLgs,
    /* 0F B6 */ OpSelect0FB6,
    /* 0F B7 */ OpSelect0FB7,
    /* 0F B8 */ OpUndefined,
    /* 0F B9 */ OpUndefined,
    /* 0F BA */ OpGroup8,
    /* 0F BB */ OpBtEvGv,
    /* 0F BC */ OpBsfBsr,
    /* 0F BD */ OpBsfBsr,
    /* 0F BE */ OpSelect0FBE,
    /* 0F BF */ OpSelect0FBF,
    /* 0F C0 */ OpXadd,
    /* 0F C1 */ OpXadd,
    /* 0F C2 */ OpUndefined,
    /* 0F C3 */ OpUndefined,
    /* 0F C4 */ OpUndefined,
    /* 0F C5 */ OpUndefined,
    /* 0F C6 */ OpUndefined,
    /* 0F C7 */ OpCmpxchg8b,
    /* 0F C8 */ OpBswap,
    /* 0F C9 */ OpBswap,
    /* 0F CA */ OpBswap,
    /* 0F CB */ OpBswap,
    /* 0F CC */ OpBswap,
    /* 0F CD */ OpBswap,
    /* 0F CE */ OpBswap,
    /* 0F CF */ OpBswap,
    /* 0F D0 */ OpUndefined,
    /* 0F D1 */ OpUndefined,
    /* 0F D2 */ OpUndefined,
    /* 0F D3 */ OpUndefined,
    /* 0F D4 */ OpUndefined,
    /* 0F D5 */ OpUndefined,
    /* 0F D6 */ OpUndefined,
    /* 0F D7 */ OpUndefined,
    /* 0F D8 */ OpUndefined,
    /* 0F D9 */ OpUndefined,
    /* 0F DA */ OpUndefined,
    /* 0F DB */ OpUndefined,
    /* 0F DC */ OpUndefined,
    /* 0F DD */ OpUndefined,
    /* 0F DE */ OpUndefined,
    /* 0F DF */ OpUndefined,
    /* 0F E0 */ OpUndefined,
    /* 0F E1 */ OpUndefined,
    /* 0F E2 */ OpUndefined,
    /* 0F E3 */ OpUndefined,
    /* 0F E4 */ OpUndefined,
    /* 0F E5 */ OpUndefined,
    /* 0F E6 */ OpUndefined,
    /* 0F E7 */ OpUndefined,
    /* 0F E8 */ OpUndefined,
    /* 0F E9 */ OpUndefined,
    /* 0F EA */ OpUndefined,
    /* 0F EB */ OpUndefined,
    /* 0F EC */ OpUndefined,
    /* 0F ED */ OpUndefined,
    /* 0F EE */ OpUndefined,
    /* 0F EF */ OpUndefined,
    /* 0F F0 */ OpUndefined,
    /* 0F F1 */ OpUndefined,
    /* 0F F2 */ OpUndefined,
    /* 0F F3 */ OpUndefined,
    /* 0F F4 */ OpUndefined,
    /* 0F F5 */ OpUndefined,
    /* 0F F6 */ OpUndefined,
    /* 0F F7 */ OpUndefined,
    /* 0F F8 */ OpUndefined,
    /* 0F F9 */ OpUndefined,
    /* 0F FA */ OpUndefined,
    /* 0F FB */ OpUndefined,
    /* 0F FC */ OpUndefined,
    /* 0F FD */ OpUndefined,
    /* 0F FE */ OpUndefined,
    /* 0F FF */ OpUndefined,
    // One-byte opcodes.
    /* 00 */ OpAddEbGb,
    /* 01 */ OpAddEvGv,
    /* 02 */ OpAddGbEb,
    /* 03 */ OpAddGvEv,
    /* 04 */ OpAddAlIb,
    /* 05 */ OpAddEaxIv,
    /* 06 */ OpPushSreg,
    /* 07 */ OpPopSreg,
    /* 08 */ OpOrEbGb,
    /* 09 */ OpOrEvGv,
    /* 0A */ OpOrGbEb,
    /* 0B */ OpOrGvEv,
    /* 0C */ OpOrAlIb,
    /* 0D */ OpOrEaxIv,
    /* 0E */ OpPushSreg,
    /* 0F */ OpEscape0F,
    /* 10 */ OpAdcEbGb,
    /* 11 */ OpAdcEvGv,
    /* 12 */ OpAdcGbEb,
    /* 13 */ OpAdcGvEv,
    /* 14 */ OpAdcAlIb,
    /* 15 */ OpAdcEaxIv,
    /* 16 */ OpPushSreg,
    /* 17 */ OpPopSreg,
    /* 18 */ OpSbbEbGb,
    /* 19 */ OpSbbEvGv,
    /* 1A */ OpSbbGbEb,
    /* 1B */ OpSbbGvEv,
    /* 1C */ OpSbbAlIb,
    /* 1D */ OpSbbEaxIv,
    /* 1E */ OpPushSreg,
    /* 1F */ OpPopSreg,
    /* 20 */ OpAndEbGb,
    /* 21 */ OpAndEvGv,
    /* 22 */ OpAndGbEb,
    /* 23 */ OpAndGvEv,
    /* 24 */ OpAndAlIb,
    /* 25 */ OpAndEaxIv,
    /* 26 */ OpPrefixSegment,
    /* 27 */ OpDaa,
    /* 28 */ OpSubEbGb,
    /* 29 */ OpSubEvGv,
    /* 2A */ OpSubGbEb,
    /* 2B */ OpSubGvEv,
    /* 2C */ OpSubAlIb,
    /* 2D */ OpSubEaxIv,
    /* 2E */ OpPrefixSegment,
    /* 2F */ OpDas,
    /* 30 */ OpXorEbGb,
    /* 31 */ OpXorEvGv,
    /* 32 */ OpXorGbEb,
    /* 33 */ OpXorGvEv,
    /* 34 */ OpXorAlIb,
    /* 35 */ OpXorEaxIv,
    /* 36 */ OpPrefixSegment,
    /* 37 */ OpAaa,
    /* 38 */ OpCmpEbGb,
    /* 39 */ OpCmpEvGv,
    /* 3A */ OpCmpGbEb,
    /* 3B */ OpCmpGvEv,
    /* 3C */ OpCmpAlIb,
    /* 3D */ OpCmpEaxIv,
    /* 3E */ OpPrefixSegment,
    /* 3F */ OpAas,
    /* 40 */ OpIncReg,
    /* 41 */ OpIncReg,
    /* 42 */ OpIncReg,
    /* 43 */ OpIncReg,
    /* 44 */ OpIncReg,
    /* 45 */ OpIncReg,
    /* 46 */ OpIncReg,
    /* 47 */ OpIncReg,
    /* 48 */ OpDecReg,
    /* 49 */ OpDecReg,
    /* 4A */ OpDecReg,
    /* 4B */ OpDecReg,
    /* 4C */ OpDecReg,
    /* 4D */ OpDecReg,
    /* 4E */ OpDecReg,
    /* 4F */ OpDecReg,
    /* 50 */ OpPushReg,
    /* 51 */ OpPushReg,
    /* 52 */ OpPushReg,
    /* 53 */ OpPushReg,
    /* 54 */ OpPushReg,
    /* 55 */ OpPushReg,
    /* 56 */ OpPushReg,
    /* 57 */ OpPushReg,
    /* 58 */ OpPopReg,
    /* 59 */ OpPopReg,
    /* 5A */ OpPopReg,
    /* 5B */ OpPopReg,
    /* 5C */ OpPopReg,
    /* 5D */ OpPopReg,
    /* 5E */ OpPopReg,
    /* 5F */ OpPopReg,
    /* 60 */ OpPusha,
    /* 61 */ OpPopa,
    /* 62 */ OpBound,
    /* 63 */ OpArpl,
    /* 64 */ OpPrefixSegment,
    /* 65 */ OpPrefixSegment,
    /* 66 */ OpPrefixOperandSize,
    /* 67 */ OpPrefixAddressSize,
    /* 68 */ OpPushImm,
    /* 69 */ OpImulGvEvIz,
    /* 6A */ OpPushImm,
    /* 6B */ OpImulGvEvIz,
    /* 6C */ OpStringOps,
    /* 6D */ OpStringOps,
    /* 6E */ OpStringOps,
    /* 6F */ OpStringOps,
    /* 70 */ OpJoShort,
    /* 71 */ OpJnoShort,
    /* 72 */ OpJbShort,
    /* 73 */ OpJaeShort,
    /* 74 */ OpJeShort,
    /* 75 */ OpJneShort,
    /* 76 */ OpJbeShort,
    /* 77 */ OpJaShort,
    /* 78 */ OpJsShort,
    /* 79 */ OpJnsShort,
    /* 7A */ OpJpShort,
    /* 7B */ OpJnpShort,
    /* 7C */ OpJlShort,
    /* 7D */ OpJgeShort,
    /* 7E */ OpJleShort,
    /* 7F */ OpJgShort,
    /* 80 */ OpGroup1EbIb,
    /* 81 */ OpGroup1EvIv,
    /* 82 */ OpGroup1EbIb,
    /* 83 */ OpGroup1EvIb,
    /* 84 */ OpTestEbGb,
    /* 85 */ OpSelect85,
    /* 86 */ OpXchgRmReg,
    /* 87 */ OpXchgRmReg,
    /* 88 */ OpMovEbGb,
    /* 89 */ OpMovEvGv,
    /* 8A */ OpMovGbEb,
    /* 8B */ OpMovGvEv,
    /* 8C */ OpMovEwSw,
    /* 8D */ OpSelect8D,
    /* 8E */ OpMovSwEw,
    /* 8F */ OpPopEv,
    /* 90 */ OpNop,
    /* 91 */ OpXchgEaxReg,
    /* 92 */ OpXchgEaxReg,
    /* 93 */ OpXchgEaxReg,
    /* 94 */ OpXchgEaxReg,
    /* 95 */ OpXchgEaxReg,
    /* 96 */ OpXchgEaxReg,
    /* 97 */ OpXchgEaxReg,
    /* 98 */ OpCbwCwde,
    /* 99 */ OpCwdCdq,
    /* 9A */ OpCallFarAp,
    /* 9B */ OpWait,
    /* 9C */ OpPushf,
    /* 9D */ OpPopf,
    /* 9E */ OpSahf,
    /* 9F */ OpLahf,
    /* A0 */ OpMovAccMoffs,
    /* A1 */ OpMovAccMoffs,
    /* A2 */ OpMovAccMoffs,
    /* A3 */ OpMovAccMoffs,
    /* A4 */ OpStringOps,
    /* A5 */ OpStringOps,
    /* A6 */ OpStringOps,
    /* A7 */ OpStringOps,
    /* A8 */ OpTestAccImm,
    /* A9 */ OpTestAccImm,
    /* AA */ OpStringOps,
    /* AB */ OpStringOps,
    /* AC */ OpStringOps,
    /* AD */ OpStringOps,
    /* AE */ OpStringOps,
    /* AF */ OpStringOps,
    /* B0 */ OpMovRegIb,
    /* B1 */ OpMovRegIb,
    /* B2 */ OpMovRegIb,
    /* B3 */ OpMovRegIb,
    /* B4 */ OpMovRegIb,
    /* B5 */ OpMovRegIb,
    /* B6 */ OpMovRegIb,
    /* B7 */ OpMovRegIb,
    /* B8 */ OpMovRegIv,
    /* B9 */ OpMovRegIv,
    /* BA */ OpMovRegIv,
    /* BB */ OpMovRegIv,
    /* BC */ OpMovRegIv,
    /* BD */ OpMovRegIv,
    /* BE */ OpMovRegIv,
    /* BF */ OpMovRegIv,
    /* C0 */ OpGroup2EbIb,
    /* C1 */ OpSelectC1,
    /* C2 */ OpRetNear,
    /* C3 */ OpRetNear,
    /* C4 */ OpLesLds,
    /* C5 */ OpLesLds,
    /* C6 */ OpMovEbIb,
    /* C7 */ OpSelectC7,
    /* C8 */ OpEnter,
    /* C9 */ OpLeave,
    /* CA */ OpRetFar,
    /* CB */ OpRetFar,
    /* CC */ OpInt,
    /* CD */ OpInt,
    /* CE */ OpInt,
    /* CF */ OpIret,
    /* D0 */ OpGroup2Eb1,
    /* D1 */ OpSelectD1,
    /* D2 */ OpGroup2EbCl,
    /* D3 */ OpSelectD3,
    /* D4 */ OpAam,
    /* D5 */ OpAad,
    /* D6 */ OpSalc,
    /* D7 */ OpXlat,
    /* D8 */ OpEscapeFpu,
    /* D9 */ OpEscapeFpu,
    /* DA */ OpEscapeFpu,
    /* DB */ OpEscapeFpu,
    /* DC */ OpEscapeFpu,
    /* DD */ OpEscapeFpu,
    /* DE */ OpEscapeFpu,
    /* DF */ OpEscapeFpu,
    /* E0 */ OpLoop,
    /* E1 */ OpLoop,
    /* E2 */ OpLoop,
    /* E3 */ OpJcxz,
    /* E4 */ OpIn,
    /* E5 */ OpIn,
    /* E6 */ OpOut,
    /* E7 */ OpOut,
    /* E8 */ OpCallNear,
    /* E9 */ OpJmpNear,
    /* EA */ OpJmpFar,
    /* EB */ OpJmpShort,
    /* EC */ OpIn,
    /* ED */ OpIn,
    /* EE */ OpOut,
    /* EF */ OpOut,
    /* F0 */ OpPrefixLock,
    /* F1 */ OpInt1,
    /* F2 */ OpPrefixRepne,
    /* F3 */ OpPrefixRep,
    /* F4 */ OpHlt,
    /* F5 */ OpCmc,
    /* F6 */ OpGroup3Eb,
    /* F7 */ OpSelectF7,
    /* F8 */ OpClc,
    /* F9 */ OpStc,
    /* FA */ OpCli,
    /* FB */ OpSti,
    /* FC */ OpCld,
    /* FD */ OpStd,
    /* FE */ OpGroup4,
    /* FF */ OpGroup5,
};

const uint8_t OpcodeAttributes[512] = {
    // One-byte opcodes.
    0x80, 0x80, 0x80, 0x80, 0x01, 0x04, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x01, 0x04, 0x00, 0x00,  // 00
    0x80, 0x80, 0x80, 0x80, 0x01, 0x04, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x01, 0x04, 0x00, 0x00,  // 10
    0x80, 0x80, 0x80, 0x80, 0x01, 0x04, 0x40, 0x00, 0x80, 0x80, 0x80, 0x80, 0x01, 0x04, 0x40, 0x00,  // 20
    0x80, 0x80, 0x80, 0x80, 0x01, 0x04, 0x40, 0x00, 0x80, 0x80, 0x80, 0x80, 0x01, 0x04, 0x40, 0x00,  // 30
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 40
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 50
    0x00, 0x00, 0x80, 0x80, 0x40, 0x40, 0x40, 0x40, 0x04, 0x84, 0x01, 0x81, 0x00, 0x00, 0x00, 0x00,  // 60
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // 70
    0x81, 0x84, 0x81, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,  // 80
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,  // 90
    0x06, 0x06, 0x06, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // A0
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,  // B0
    0x81, 0x81, 0x02, 0x00, 0x80, 0x80, 0x81, 0x84, 0x03, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00,  // C0
    0x80, 0x80, 0x80, 0x80, 0x01, 0x01, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,  // D0
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x04, 0x04, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00,  // E0
    0x40, 0x00, 0x40, 0x40, 0x00, 0x00, 0x87, 0x87, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80,  // F0
    // Bytes after 0F.
    0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0F 00
    0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0F 10
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0F 20
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0F 30
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0F 40
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0F 50
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0F 60
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0F 70
    0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,  // 0F 80
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,  // 0F 90
    0x00, 0x00, 0x00, 0x80, 0x81, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x81, 0x80, 0x00, 0x80,  // 0F A0
    0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80,  // 0F B0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0F C0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0F D0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0F E0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0F F0
};
