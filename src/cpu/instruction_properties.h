// Per-opcode properties of the one-byte and 0F two-byte opcodes, one table
// per processor class. Every decoder reads its ModRM, immediate and LOCK
// rules here: the whole-instruction decoder, the interpreter's piecewise
// decode and its undefined-opcode handler, the decoded-instruction cache and
// the recompiler's block decoder.
#pragma once

#include <array>
#include <cstdint>

enum class ProcessorClass : uint8_t { k386 = 0, k486 = 1, kPentium = 2 };

constexpr ProcessorClass ProcessorClassOf(bool is486, bool pentium) {
    return pentium ? ProcessorClass::kPentium : is486 ? ProcessorClass::k486 : ProcessorClass::k386;
}

// Bytes that follow the opcode (and its ModRM operand). The numbers are the
// low nibble of OpcodeAttributes.
enum class ImmediateKind : uint8_t {
    kNone = 0,
    kByte = 1,
    kWord = 2,
    kWordByte = 3,    // ENTER: frame size and nesting level
    kOperand = 4,     // 2 or 4 bytes by the operand size
    kFarPointer = 5,  // offset at the operand size, then a selector
    kAddress = 6,     // a direct offset at the address size
    kGroup3 = 7,      // F6/F7: only TEST (/0, /1) has one, a byte or operand size
};

// The ModRM forms LOCK may stand before; every other use is #UD, and so is
// any register form.
enum class LockRule : uint8_t {
    kNever = 0,
    kMemory,   // any memory form
    kRegNot7,  // group 1 except CMP
    kReg2Or3,  // NOT, NEG
    kReg0Or1,  // INC, DEC
    kReg5Up,   // BTS, BTR, BTC with an immediate
    kReg1,     // CMPXCHG8B
};

// What memory the instruction reaches besides its code.
enum class MemoryAccess : uint8_t {
    kNone = 0,
    kRead,          // reads its ModRM memory operand
    kWrite,         // writes it
    kReadWrite,     // reads and writes it back
    kVaries,        // depends on the ModRM reg field (groups, x87)
    kStack,         // pushes or pops through SS:eSP
    kString,        // DS:eSI and/or ES:eDI
    kDirectOffset,  // a direct offset after the opcode (MOV with moffs)
    kImplicit,      // fixed places: tables, vectors, far pointers, XLAT
};

// Which of the recompiler's block-decoder paths takes the opcode: the
// block decoder asks that path alone. A form it declines (a reg field,
// prefix or mode it does not handle) is run by the interpreter inside the
// block, or ends it.
enum class BlockTranslator : uint8_t {
    kEndsBlock = 0,  // interpreted as the block's last instruction
    kInterpreted,    // the interpreter's step, inside the block
    kCachedForm,     // the decoded-instruction cache's entry, compiled natively
    kStackForm,      // PUSH/POP of a register, PUSH imm, CALL rel, RET
    kOwnForm,        // decoded from the guest bytes by the block decoder
    kArithForm,      // shifts, multiply and divide, bit tests and scans, far-pointer loads, CLI/STI
    kControlForm,    // near jumps and loops, RET imm, ENTER/LEAVE, PUSHA/POPA, XLAT, BSWAP
    kStringForm,     // single MOVS, STOS and LODS (the own forms' decoder)
    kSegmentForm,    // segment loads, PUSH/POP r/m, CMPXCHG, XADD
};

// What a prefix byte changes for the instruction after it.
enum class PrefixKind : uint8_t { kNone = 0, kSegment, kOperandSize, kAddressSize, kLock, kRepeat };

// Run loops that keep decoded forms of the opcode.
constexpr uint8_t kCacheRunLoops = 1;  // the interpreter's decoded-instruction cache
constexpr uint8_t kCacheBlocks = 2;    // compiled blocks take that cache's entries

struct InstructionProperties {
    bool modrm = false;
    bool modrm_registers_only = false;  // the mod field is ignored: both operands are registers
    bool prefix = false;
    PrefixKind prefix_kind = PrefixKind::kNone;
    uint8_t prefix_segment = 0;  // the segment register a segment prefix names
    ImmediateKind immediate = ImmediateKind::kNone;
    LockRule lock = LockRule::kNever;
    MemoryAccess access = MemoryAccess::kNone;
    uint8_t cache = 0;
    BlockTranslator translator = BlockTranslator::kInterpreted;
    // Run by the interpreter, the instruction always leaves the straight
    // line of code (a transfer, HLT) or opens an interrupt shadow, so a
    // block cannot go on after it.
    bool leaves_block = false;
};

// Entries 0-255: one-byte opcodes; 256-511: bytes after 0F.
using InstructionPropertyTable = std::array<InstructionProperties, 512>;

namespace instruction_properties_detail {

constexpr void Set(InstructionPropertyTable& t, unsigned first, unsigned last, bool modrm, ImmediateKind imm,
                   MemoryAccess access, BlockTranslator translator, LockRule lock = LockRule::kNever) {
    for (unsigned i = first; i <= last; ++i) {
        t[i].modrm = modrm;
        t[i].immediate = imm;
        t[i].access = access;
        t[i].translator = translator;
        t[i].lock = lock;
    }
}

constexpr InstructionPropertyTable Build(ProcessorClass cls) {
    using I = ImmediateKind;
    using M = MemoryAccess;
    using B = BlockTranslator;
    using L = LockRule;
    InstructionPropertyTable t{};
    // Two-operand ALU: r/m,reg; reg,r/m; accumulator,imm. Between them the
    // segment pushes and pops, the segment prefixes and the BCD adjusts.
    for (unsigned row = 0; row < 0x40; row += 8) {
        const bool cmp = row == 0x38;
        Set(t, row + 0, row + 1, true, I::kNone, cmp ? M::kRead : M::kReadWrite, B::kCachedForm,
            cmp ? L::kNever : L::kMemory);
        Set(t, row + 2, row + 3, true, I::kNone, M::kRead, B::kCachedForm);
        Set(t, row + 4, row + 4, false, I::kByte, M::kNone, B::kCachedForm);
        Set(t, row + 5, row + 5, false, I::kOperand, M::kNone, B::kCachedForm);
    }
    for (unsigned op : {0x06u, 0x0Eu, 0x16u, 0x1Eu}) Set(t, op, op, false, I::kNone, M::kStack, B::kControlForm);
    // POP SS opens the interrupt shadow: it is the block's last.
    for (unsigned op : {0x07u, 0x17u, 0x1Fu}) Set(t, op, op, false, I::kNone, M::kStack, B::kSegmentForm);
    for (unsigned op : {0x27u, 0x2Fu, 0x37u, 0x3Fu}) Set(t, op, op, false, I::kNone, M::kNone, B::kInterpreted);
    Set(t, 0x40, 0x4F, false, I::kNone, M::kNone, B::kCachedForm);
    Set(t, 0x50, 0x5F, false, I::kNone, M::kStack, B::kStackForm);
    Set(t, 0x60, 0x61, false, I::kNone, M::kStack, B::kControlForm);
    Set(t, 0x62, 0x62, true, I::kNone, M::kRead, B::kInterpreted);       // BOUND
    Set(t, 0x63, 0x63, true, I::kNone, M::kReadWrite, B::kInterpreted);  // ARPL
    Set(t, 0x68, 0x68, false, I::kOperand, M::kStack, B::kStackForm);
    Set(t, 0x69, 0x69, true, I::kOperand, M::kRead, B::kArithForm);
    Set(t, 0x6A, 0x6A, false, I::kByte, M::kStack, B::kStackForm);
    Set(t, 0x6B, 0x6B, true, I::kByte, M::kRead, B::kArithForm);
    Set(t, 0x6C, 0x6F, false, I::kNone, M::kString, B::kInterpreted);
    Set(t, 0x70, 0x7F, false, I::kByte, M::kNone, B::kCachedForm);
    Set(t, 0x80, 0x80, true, I::kByte, M::kReadWrite, B::kCachedForm, L::kRegNot7);
    Set(t, 0x81, 0x81, true, I::kOperand, M::kReadWrite, B::kCachedForm, L::kRegNot7);
    Set(t, 0x82, 0x83, true, I::kByte, M::kReadWrite, B::kCachedForm, L::kRegNot7);
    Set(t, 0x84, 0x85, true, I::kNone, M::kRead, B::kOwnForm);
    Set(t, 0x86, 0x87, true, I::kNone, M::kReadWrite, B::kOwnForm, L::kMemory);
    Set(t, 0x88, 0x89, true, I::kNone, M::kWrite, B::kCachedForm);
    Set(t, 0x8A, 0x8B, true, I::kNone, M::kRead, B::kCachedForm);
    Set(t, 0x8C, 0x8C, true, I::kNone, M::kWrite, B::kOwnForm);
    Set(t, 0x8D, 0x8D, true, I::kNone, M::kNone, B::kOwnForm);  // an address, no access
    Set(t, 0x8E, 0x8E, true, I::kNone, M::kRead, B::kSegmentForm);
    Set(t, 0x8F, 0x8F, true, I::kNone, M::kStack, B::kSegmentForm);
    Set(t, 0x90, 0x99, false, I::kNone, M::kNone, B::kOwnForm);
    Set(t, 0x9A, 0x9A, false, I::kFarPointer, M::kImplicit, B::kControlForm);
    Set(t, 0x9B, 0x9B, false, I::kNone, M::kNone, B::kOwnForm);       // WAIT, beside the x87 forms
    Set(t, 0x9C, 0x9D, false, I::kNone, M::kStack, B::kSegmentForm);  // PUSHF, POPF
    Set(t, 0x9E, 0x9F, false, I::kNone, M::kNone, B::kOwnForm);
    Set(t, 0xA0, 0xA3, false, I::kAddress, M::kDirectOffset, B::kOwnForm);
    // Single MOVS, STOS and LODS are translated; CMPS, SCAS and the
    // repeated forms run interpreted inside the block.
    Set(t, 0xA4, 0xA5, false, I::kNone, M::kString, B::kStringForm);
    Set(t, 0xA6, 0xA7, false, I::kNone, M::kString, B::kInterpreted);
    Set(t, 0xA8, 0xA8, false, I::kByte, M::kNone, B::kOwnForm);
    Set(t, 0xA9, 0xA9, false, I::kOperand, M::kNone, B::kOwnForm);
    Set(t, 0xAA, 0xAD, false, I::kNone, M::kString, B::kStringForm);
    Set(t, 0xAE, 0xAF, false, I::kNone, M::kString, B::kInterpreted);
    Set(t, 0xB0, 0xB7, false, I::kByte, M::kNone, B::kCachedForm);
    Set(t, 0xB8, 0xBF, false, I::kOperand, M::kNone, B::kCachedForm);
    Set(t, 0xC0, 0xC1, true, I::kByte, M::kReadWrite, B::kArithForm);
    Set(t, 0xC2, 0xC2, false, I::kWord, M::kStack, B::kControlForm);
    Set(t, 0xC3, 0xC3, false, I::kNone, M::kStack, B::kStackForm);
    Set(t, 0xC4, 0xC5, true, I::kNone, M::kRead, B::kArithForm);
    Set(t, 0xC6, 0xC6, true, I::kByte, M::kWrite, B::kOwnForm);
    Set(t, 0xC7, 0xC7, true, I::kOperand, M::kWrite, B::kOwnForm);
    Set(t, 0xC8, 0xC8, false, I::kWordByte, M::kStack, B::kControlForm);
    Set(t, 0xC9, 0xC9, false, I::kNone, M::kStack, B::kControlForm);
    Set(t, 0xCA, 0xCA, false, I::kWord, M::kStack, B::kControlForm);
    Set(t, 0xCB, 0xCB, false, I::kNone, M::kStack, B::kControlForm);
    Set(t, 0xCC, 0xCC, false, I::kNone, M::kImplicit, B::kControlForm);
    Set(t, 0xCD, 0xCD, false, I::kByte, M::kImplicit, B::kControlForm);
    Set(t, 0xCE, 0xCE, false, I::kNone, M::kImplicit, B::kControlForm);
    Set(t, 0xCF, 0xCF, false, I::kNone, M::kStack, B::kControlForm);
    Set(t, 0xD0, 0xD3, true, I::kNone, M::kReadWrite, B::kArithForm);
    Set(t, 0xD4, 0xD5, false, I::kByte, M::kNone, B::kInterpreted);
    Set(t, 0xD6, 0xD6, false, I::kNone, M::kNone, B::kInterpreted);
    Set(t, 0xD7, 0xD7, false, I::kNone, M::kImplicit, B::kControlForm);
    // D9, DB, DD and DF hold the data movements the own forms translate
    // (FLD, FILD, FST/FSTP of memory and ST(i), FXCH, FLD1, FLDZ, FLDCW),
    // D8, DC and DE the additions and multiplications; the rest runs
    // interpreted.
    Set(t, 0xD8, 0xDF, true, I::kNone, M::kVaries, B::kOwnForm);
    Set(t, 0xDA, 0xDA, true, I::kNone, M::kVaries, B::kInterpreted);
    Set(t, 0xE0, 0xE3, false, I::kByte, M::kNone, B::kControlForm);
    Set(t, 0xE4, 0xE7, false, I::kByte, M::kNone, B::kInterpreted);
    Set(t, 0xE8, 0xE8, false, I::kOperand, M::kStack, B::kStackForm);
    Set(t, 0xE9, 0xE9, false, I::kOperand, M::kNone, B::kControlForm);
    Set(t, 0xEA, 0xEA, false, I::kFarPointer, M::kImplicit, B::kControlForm);
    Set(t, 0xEB, 0xEB, false, I::kByte, M::kNone, B::kCachedForm);
    Set(t, 0xEC, 0xEF, false, I::kNone, M::kNone, B::kInterpreted);
    Set(t, 0xF1, 0xF1, false, I::kNone, M::kImplicit, B::kInterpreted);
    Set(t, 0xF4, 0xF4, false, I::kNone, M::kNone, B::kEndsBlock);
    Set(t, 0xF5, 0xF5, false, I::kNone, M::kNone, B::kOwnForm);
    Set(t, 0xF6, 0xF7, true, I::kGroup3, M::kVaries, B::kArithForm, L::kReg2Or3);
    Set(t, 0xF8, 0xF9, false, I::kNone, M::kNone, B::kOwnForm);
    Set(t, 0xFA, 0xFA, false, I::kNone, M::kNone, B::kArithForm);
    Set(t, 0xFB, 0xFB, false, I::kNone, M::kNone, B::kArithForm);  // STI opens the interrupt shadow
    Set(t, 0xFC, 0xFD, false, I::kNone, M::kNone, B::kOwnForm);
    Set(t, 0xFE, 0xFE, true, I::kNone, M::kReadWrite, B::kOwnForm, L::kReg0Or1);
    Set(t, 0xFF, 0xFF, true, I::kNone, M::kVaries, B::kOwnForm, L::kReg0Or1);
    for (unsigned p : {0x26u, 0x2Eu, 0x36u, 0x3Eu, 0x64u, 0x65u, 0x66u, 0x67u, 0xF0u, 0xF2u, 0xF3u}) {
        Set(t, p, p, false, I::kNone, M::kNone, B::kInterpreted);
        t[p].prefix = true;
        t[p].prefix_kind = p == 0x66   ? PrefixKind::kOperandSize
                           : p == 0x67 ? PrefixKind::kAddressSize
                           : p == 0xF0 ? PrefixKind::kLock
                           : p >= 0xF2 ? PrefixKind::kRepeat
                                       : PrefixKind::kSegment;
    }
    // ES CS SS DS by bits 3-4 of 26/2E/36/3E; FS and GS.
    for (unsigned p : {0x26u, 0x2Eu, 0x36u, 0x3Eu}) t[p].prefix_segment = uint8_t((p >> 3) & 3);
    t[0x64].prefix_segment = 4;
    t[0x65].prefix_segment = 5;
    for (unsigned op :
         {0x17u, 0x9Au, 0xC2u, 0xC3u, 0xCAu, 0xCBu, 0xCCu, 0xCDu, 0xCFu, 0xE8u, 0xE9u, 0xEAu, 0xEBu, 0xF4u, 0xFBu})
        t[op].leaves_block = true;
    // The run loops' decoded-instruction cache holds these one-byte forms;
    // compiled blocks translate the stack, TEST, MOV Sreg, moffs, MOV imm
    // and near-transfer ones from the guest bytes instead of taking them.
    for (unsigned op = 0; op < 0x40; ++op)
        if ((op & 7) <= 5) t[op].cache = kCacheRunLoops | kCacheBlocks;
    for (auto [first, last] :
         {std::array<unsigned, 2>{0x40, 0x4F}, {0x70, 0x7F}, {0x80, 0x83}, {0x88, 0x8B}, {0xB0, 0xBF}, {0xEB, 0xEB}})
        for (unsigned op = first; op <= last; ++op) t[op].cache = kCacheRunLoops | kCacheBlocks;
    for (auto [first, last] : {std::array<unsigned, 2>{0x50, 0x5F},
                               {0x84, 0x85},
                               {0x8E, 0x8E},
                               {0xA0, 0xA3},
                               {0xC3, 0xC3},
                               {0xC6, 0xC7},
                               {0xE8, 0xE9}})
        for (unsigned op = first; op <= last; ++op) t[op].cache = kCacheRunLoops;

    // Bytes after 0F.
    constexpr unsigned X = 256;
    Set(t, X + 0x00, X + 0x01, true, I::kNone, M::kVaries, B::kInterpreted);  // groups 6 and 7
    Set(t, X + 0x02, X + 0x03, true, I::kNone, M::kRead, B::kInterpreted);    // LAR, LSL
    Set(t, X + 0x07, X + 0x07, false, I::kNone, M::kImplicit, B::kInterpreted);
    Set(t, X + 0x10, X + 0x11, true, I::kNone, M::kWrite, B::kInterpreted);  // UMOV
    Set(t, X + 0x12, X + 0x13, true, I::kNone, M::kRead, B::kInterpreted);
    // Moves to and from control, debug and test registers: the ModRM byte
    // always names registers, whatever its mod field says.
    Set(t, X + 0x20, X + 0x26, true, I::kNone, M::kNone, B::kInterpreted);
    for (unsigned op : {0x20u, 0x21u, 0x22u, 0x23u, 0x24u, 0x26u}) t[X + op].modrm_registers_only = true;
    Set(t, X + 0x80, X + 0x8F, false, I::kOperand, M::kNone, B::kControlForm);
    Set(t, X + 0x90, X + 0x9F, true, I::kNone, M::kWrite, B::kOwnForm);
    for (unsigned op : {0xA0u, 0xA8u}) Set(t, X + op, X + op, false, I::kNone, M::kStack, B::kControlForm);
    for (unsigned op : {0xA1u, 0xA9u}) Set(t, X + op, X + op, false, I::kNone, M::kStack, B::kSegmentForm);
    Set(t, X + 0xA3, X + 0xA3, true, I::kNone, M::kRead, B::kArithForm);
    Set(t, X + 0xA4, X + 0xA4, true, I::kByte, M::kReadWrite, B::kArithForm);
    Set(t, X + 0xA5, X + 0xA5, true, I::kNone, M::kReadWrite, B::kArithForm);
    Set(t, X + 0xAB, X + 0xAB, true, I::kNone, M::kReadWrite, B::kArithForm, L::kMemory);
    Set(t, X + 0xAC, X + 0xAC, true, I::kByte, M::kReadWrite, B::kArithForm);
    Set(t, X + 0xAD, X + 0xAD, true, I::kNone, M::kReadWrite, B::kArithForm);
    Set(t, X + 0xAF, X + 0xAF, true, I::kNone, M::kRead, B::kArithForm);
    Set(t, X + 0xB2, X + 0xB2, true, I::kNone, M::kRead, B::kArithForm);
    Set(t, X + 0xB3, X + 0xB3, true, I::kNone, M::kReadWrite, B::kArithForm, L::kMemory);
    Set(t, X + 0xB4, X + 0xB5, true, I::kNone, M::kRead, B::kArithForm);
    Set(t, X + 0xB6, X + 0xB7, true, I::kNone, M::kRead, B::kOwnForm);
    Set(t, X + 0xB8, X + 0xB9, true, I::kNone, M::kNone, B::kInterpreted);
    Set(t, X + 0xBA, X + 0xBA, true, I::kByte, M::kVaries, B::kArithForm, L::kReg5Up);
    Set(t, X + 0xBB, X + 0xBB, true, I::kNone, M::kReadWrite, B::kArithForm, L::kMemory);
    Set(t, X + 0xBC, X + 0xBD, true, I::kNone, M::kRead, B::kArithForm);
    Set(t, X + 0xBE, X + 0xBF, true, I::kNone, M::kRead, B::kOwnForm);
    if (cls != ProcessorClass::k386) {
        // CMPXCHG and XADD; BSWAP.
        Set(t, X + 0xB0, X + 0xB1, true, I::kNone, M::kReadWrite, B::kSegmentForm, L::kMemory);
        Set(t, X + 0xC0, X + 0xC1, true, I::kNone, M::kReadWrite, B::kSegmentForm, L::kMemory);
        Set(t, X + 0xC8, X + 0xCF, false, I::kNone, M::kNone, B::kControlForm);
    }
    if (cls == ProcessorClass::kPentium)
        Set(t, X + 0xC7, X + 0xC7, true, I::kNone, M::kReadWrite, B::kInterpreted, L::kReg1);
    return t;
}

}  // namespace instruction_properties_detail

inline constexpr std::array<InstructionPropertyTable, 3> kInstructionProperties = {
    instruction_properties_detail::Build(ProcessorClass::k386),
    instruction_properties_detail::Build(ProcessorClass::k486),
    instruction_properties_detail::Build(ProcessorClass::kPentium),
};

constexpr const InstructionProperties& PropertiesOf(ProcessorClass cls, bool two_byte, uint8_t opcode) {
    return kInstructionProperties[unsigned(cls)][(two_byte ? 256u : 0u) + opcode];
}

// Whether LOCK may stand before the form (the memory form, reg field reg).
constexpr bool LockLegal(const InstructionProperties& p, bool memory_operand, uint8_t reg) {
    if (!memory_operand) return false;
    switch (p.lock) {
        case LockRule::kMemory: return true;
        case LockRule::kRegNot7: return reg != 7;
        case LockRule::kReg2Or3: return reg == 2 || reg == 3;
        case LockRule::kReg0Or1: return reg <= 1;
        case LockRule::kReg5Up: return reg >= 5;
        case LockRule::kReg1: return reg == 1;
        default: return false;
    }
}

// Bytes of the immediate(s) of the form (opcode: the last opcode byte).
constexpr uint32_t ImmediateLength(const InstructionProperties& p, uint8_t opcode, uint32_t operand_size,
                                   uint32_t address_size, uint8_t reg) {
    switch (p.immediate) {
        case ImmediateKind::kByte: return 1;
        case ImmediateKind::kWord: return 2;
        case ImmediateKind::kWordByte: return 3;
        case ImmediateKind::kOperand: return operand_size;
        case ImmediateKind::kFarPointer: return operand_size + 2;
        case ImmediateKind::kAddress: return address_size;
        case ImmediateKind::kGroup3: return reg > 1 ? 0 : (opcode & 1) ? operand_size : 1;
        default: return 0;
    }
}

// The decoded-instruction cache's rules, as the run loops ask them per
// one-byte opcode.
constexpr bool DecodeCacheableOpcode(uint8_t op) { return (kInstructionProperties[0][op].cache & kCacheRunLoops) != 0; }
// Cached one-byte forms whose entries compiled blocks do not take: they
// translate their own form of them from the guest bytes, or end before it.
constexpr bool DecodeCacheEntryNotForBlocks(uint8_t op) {
    return kInstructionProperties[0][op].cache == kCacheRunLoops;
}

// The compact view of the 386 table the interpreter's hot paths read: bit 7
// ModRM present, bit 6 prefix byte, bits 0-3 the immediate kind. The 486
// and Pentium ModRM additions are asked of their own tables.
inline constexpr std::array<uint8_t, 512> OpcodeAttributes = [] {
    std::array<uint8_t, 512> a{};
    for (unsigned i = 0; i < 512; ++i) {
        const InstructionProperties& p = kInstructionProperties[0][i];
        a[i] = uint8_t((p.modrm ? 0x80 : 0) | (p.prefix ? 0x40 : 0) | unsigned(p.immediate));
    }
    return a;
}();
