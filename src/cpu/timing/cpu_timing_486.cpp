// The 486 cycle model: per-opcode cycle tables, address-generation
// interlocks, misaligned accesses and the operand-dependent counts.
#include "cpu/timing/cpu_timing.h"

#include "cpu/interp/decode_cache.h"

#include "cpu/x87/fpu.h"

namespace {

// Kinds of a cycle entry.
enum : uint8_t {
    // cycles0 is the count of the form without a memory operand and cycles1 of the form with one.
    // Opcodes that have no ModRM byte use cycles0.
    kRegMem = 0,
    // The entry carries no count: cycles0 is a row of g_groups and the ModRM reg field picks the
    // column. LookupEntry resolves it, so its callers see the kind of the group entry.
    kGroup = 1,
    // cycles0 applies outside protected mode, cycles1 inside it.
    kByMode = 2,
    // cycles0 holds outside protected mode; inside it the count is the one the handler left in
    // cpu.step_cycles.
    kRealOrHandler = 3,
    // cycles0 is the count when the jump is not taken, cycles1 when it is.
    kBranch = 4,
    kSetcc = 5,
    kString = 6,
    // Both cycle fields stay 0, because OperandCycles works the count out from operand values.
    kOperand = 7,
    // The fields hold only what is added to a base chosen by operand size: IDIV with a 32-bit
    // memory operand is 40 + 4 = 44.
    kDivide = 8,
    kLea = 9,
    kHandler = 10,
    kIo = 11,
    kSoftInt = 12
};

// Entry flags.
enum : uint8_t {
    kWritesReg = 0x01,
    kWritesRm = 0x02,
    // The register is named by the low three bits of the last opcode byte.
    kWritesOpReg = 0x04,
    kRepWritesEcx = 0x08,
    // Register numbers are then byte registers, so 4 to 7 fold onto the first four registers when
    // the written mask is built.
    kByteOp = 0x10,
    // An implicit use of ESP as an address. It matters to the interlock only when the instruction
    // has no memory operand, and it also requests the misalignment check.
    kUsesEsp = 0x20,
    kUsesEbx = 0x40,
    kFstswAx = 0x80
};

// One-byte opcodes take slots 0 to 255, and opcodes after 0F take 256 to 511. g_access is indexed
// the same way.
CycleEntry g_table[512];
CycleEntry g_groups[14][8];
uint8_t g_access[512];
bool g_built = false;

// String counts by (opcode - 0xA4) >> 1: MOVS, CMPS, -, STOS, LODS, SCAS.
constexpr uint8_t kStringPlain[6] = {7, 8, 0, 5, 5, 6};
// The count of one element under a repeat prefix. StringCycles adds the start-up cost to the first
// charge only.
constexpr uint8_t kStringRep[6] = {3, 7, 0, 4, 4, 5};

// The base register by the rm field of a 16-bit address. BX+SI and BX+DI give 3 (EBX) and the BP
// pairs give 5 (EBP), so the index register of a pair is not tracked for interlocks. Entry 6
// stands for BP; with mod 0 it is a plain offset, which AddressRegisterOf filters out first.
constexpr int8_t kBase16[8] = {3, 3, 5, 5, 6, 7, 5, 3};

// The whole entry is replaced, so a later Put for the same opcode wins. The writes argument is a
// mask with bit n for register n, while flags describe registers that depend on the encoding.
void Put(int op, uint8_t kind, uint8_t c0 = 0, uint8_t c1 = 0, uint8_t writes = 0, uint8_t flags = 0) {
    g_table[op] = CycleEntry{kind, c0, c1, writes, flags};
}
void PutRange(int first, int last, uint8_t kind, uint8_t c0 = 0, uint8_t c1 = 0, uint8_t writes = 0,
              uint8_t flags = 0) {
    for (int op = first; op <= last; ++op) Put(op, kind, c0, c1, writes, flags);
}
void PutList(std::initializer_list<int> ops, uint8_t kind, uint8_t c0 = 0, uint8_t c1 = 0, uint8_t writes = 0,
             uint8_t flags = 0) {
    for (int op : ops) Put(op, kind, c0, c1, writes, flags);
}
void Group(int g, int reg, uint8_t kind, uint8_t c0, uint8_t c1, uint8_t writes = 0, uint8_t flags = 0) {
    g_groups[g][reg] = CycleEntry{kind, c0, c1, writes, flags};
}

// The width bits share a byte with the access class, which has the low six bits. With neither bit
// set the width is the operand size.
constexpr uint8_t kW8 = 0x40;
constexpr uint8_t kW16 = 0x80;

void Access(std::initializer_list<int> ops, uint8_t cls) {
    for (int op : ops) g_access[op] = cls;
}

// Classes get their meaning in MisalignmentCyclesOf: 1 is a read, 2 a write, 3 a read followed by
// a write, 4 a push, 5 a pop. Unlisted opcodes stay 0 and charge nothing, and opcodes whose access
// depends on the ModRM reg field are settled in AccessClass instead.
void BuildAccessTable() {
    constexpr int T = 256;
    // CMP and TEST with a memory destination field belong here and not in class 3, since they read
    // the operand without writing it back.
    Access({0x02, 0x0A, 0x12, 0x1A, 0x22, 0x2A, 0x32, 0x38, 0x3A, 0x84, 0x8A}, 1 | kW8);
    Access({0x03, 0x0B, 0x13, 0x1B, 0x23, 0x2B, 0x33, 0x39, 0x3B, 0x69, 0x6B, 0x85, 0x8B}, 1);
    Access({0x8E}, 1 | kW16);
    Access({T + 0xB6, T + 0xBE}, 1 | kW8);
    Access({T + 0x02, T + 0x03, T + 0xB7, T + 0xBF}, 1 | kW16);
    Access({T + 0xA3, T + 0xAF, T + 0xBC, T + 0xBD}, 1);
    Access({0x88}, 2 | kW8);
    Access({0x89}, 2);
    Access({0x8C}, 2 | kW16);
    for (int op = 0x90; op <= 0x9F; ++op) g_access[T + op] = 2 | kW8;
    Access({0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x86}, 3 | kW8);
    Access({0x01, 0x09, 0x11, 0x19, 0x21, 0x29, 0x31, 0x87}, 3);
    Access({0x63}, 3 | kW16);
    Access({T + 0xB0, T + 0xC0}, 3 | kW8);
    Access({T + 0xA4, T + 0xA5, T + 0xAB, T + 0xAC, T + 0xAD, T + 0xB1, T + 0xB3, T + 0xBB, T + 0xC1}, 3);
    Access({0x06, 0x0E, 0x16, 0x1E, 0x68, 0x6A, 0x9C, T + 0xA0, T + 0xA8}, 4);
    for (int op = 0x50; op <= 0x57; ++op) g_access[op] = 4;
    Access({0x07, 0x17, 0x1F, 0x9D, T + 0xA1, T + 0xA9}, 5);
    for (int op = 0x58; op <= 0x5F; ++op) g_access[op] = 5;
    Access({0x8F}, 7);
    Access({0xA0}, 8 | kW8);
    Access({0xA1}, 8);
    Access({0xA2}, 9 | kW8);
    Access({0xA3}, 9);
    // INS and OUTS have the class too, but their cycle entries are kIo, for which the accounting
    // skips the misalignment check.
    Access({0x6C, 0x6D, 0x6E, 0x6F, 0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}, 10);
    Access({0xE8}, 11);
    Access({0xC2, 0xC3}, 12);
    Access({0xE9, 0xEB}, 13);
    // Classes 13, 14, 15, 18 and 23 have no case in MisalignmentCyclesOf, so these instructions
    // add no misalignment cycles there.
    for (int op = 0x70; op <= 0x7F; ++op) g_access[op] = 14;
    for (int op = 0x80; op <= 0x8F; ++op) g_access[T + op] = 14;
    Access({0xE0, 0xE1, 0xE2, 0xE3}, 15);
    Access({0x9A, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xEA}, 18);
    Access({0x60}, 19);
    Access({0x61}, 20);
    Access({0xC8}, 21);
    Access({0xC9}, 22);
    Access({0xD7}, 23);
    Access({0xC4, 0xC5, T + 0xB2, T + 0xB4, T + 0xB5}, 24);
    Access({0x62}, 25);
    for (int op = 0xD8; op <= 0xDF; ++op) g_access[op] = 28;
}

// Numbers 4 to 7 are the high bytes of the first four registers: r = 5 reads bits 8 to 15 of
// regs[1], which is CH.
inline uint32_t Reg8(const uint32_t* regs, int r) { return r < 4 ? (regs[r] & 0xFF) : ((regs[r - 4] >> 8) & 0xFF); }

// The value must not be 0, for which both builtins are undefined. BitScanCycles486 answers that
// case before calling.
int SignificantBitIndex(uint32_t v, bool highest) {
    if (highest) return 31 - __builtin_clz(v);
    return __builtin_ctz(v);
}

}  // namespace

void CpuTiming::BuildCycleTables() {
    // The tables are shared by all CpuTiming objects and filled on the first call only.
    if (g_built) return;
    g_built = true;
    // Opcodes not set below keep kHandler, so their count is whatever the handler left in
    // cpu.step_cycles.
    for (auto& e : g_table) e = CycleEntry{kHandler, 0, 0, 0, 0};
    for (auto& g : g_groups)
        for (auto& e : g) e = CycleEntry{kHandler, 0, 0, 0, 0};

    // The last argument combines entry flags: 0x12 is kByteOp with kWritesRm, and 0x11 is kByteOp
    // with kWritesReg. A wrong bit here does not alter the instruction's own count but the
    // interlock charged to the next one.
    PutList({0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30}, kRegMem, 1, 3, 0, 0x12);
    PutList({0x01, 0x09, 0x11, 0x19, 0x21, 0x29, 0x31}, kRegMem, 1, 3, 0, 0x02);
    PutList({0x02, 0x0A, 0x12, 0x1A, 0x22, 0x2A, 0x32}, kRegMem, 1, 2, 0, 0x11);
    PutList({0x03, 0x0B, 0x13, 0x1B, 0x23, 0x2B, 0x33}, kRegMem, 1, 2, 0, 0x01);
    // These write the accumulator whatever their encoding, so it is given as a mask bit (0x01 for
    // EAX) and not as a flag. The compare and store forms further down leave the mask at 0.
    PutList({0x04, 0x05, 0x0C, 0x0D, 0x14, 0x15, 0x1C, 0x1D, 0x24, 0x25, 0x2C, 0x2D, 0x34, 0x35, 0xA0, 0xA1}, kRegMem,
            1, 1, 0x01);
    PutList({0x06, 0x0E, 0x16, 0x1E, 0xE8}, kRegMem, 3, 3, 0, 0x20);
    PutList({0x07, 0x17, 0x1F}, kByMode, 3, 9, 0, 0x20);
    PutList({0x27, 0x2F}, kRegMem, 2, 2, 0x01);
    PutList({0x37, 0x3F, 0x98, 0x9F}, kRegMem, 3, 3, 0x01);
    PutList({0x38, 0x3A}, kRegMem, 1, 2, 0, 0x10);
    PutList({0x39, 0x3B, 0x84, 0x85}, kRegMem, 1, 2);
    PutList({0x3C, 0x3D, 0x90, 0x9B, 0xA2, 0xA3, 0xA8, 0xA9}, kRegMem, 1, 1);
    PutRange(0x40, 0x4F, kRegMem, 1, 1, 0, 0x04);
    PutRange(0xB8, 0xBF, kRegMem, 1, 1, 0, 0x04);
    PutRange(0x50, 0x57, kRegMem, 1, 1, 0, 0x20);
    PutList({0x68, 0x6A}, kRegMem, 1, 1, 0, 0x20);
    // 0x24 joins kUsesEsp and kWritesOpReg: POP addresses through ESP and loads the register named
    // in its opcode.
    PutRange(0x58, 0x5F, kRegMem, 1, 1, 0, 0x24);
    Put(0x60, kRegMem, 11, 11, 0, 0x20);
    // 0xEF is every register but ESP (bit 4), whose popped value POPA discards.
    Put(0x61, kRegMem, 9, 9, 0xEF, 0x20);
    Put(0x62, kRegMem, 7, 7);
    Put(0x63, kRegMem, 9, 9, 0, 0x02);
    PutList({0x69, 0x6B}, kOperand, 0, 0, 0, 0x01);
    // INS advances EDI (0x80) and OUTS ESI (0x40). ECX is added to the mask only when a repeat
    // prefix is present.
    PutList({0x6C, 0x6D}, kIo, 0, 0, 0x80, 0x08);
    PutList({0x6E, 0x6F}, kIo, 0, 0, 0x40, 0x08);
    PutRange(0x70, 0x7F, kBranch, 1, 3);
    PutList({0x80, 0x82}, kGroup, 0, 0, 0, 0x10);
    PutList({0x81, 0x83}, kGroup, 0, 0);
    Put(0x86, kRegMem, 3, 5, 0, 0x13);
    Put(0x87, kRegMem, 3, 5, 0, 0x03);
    Put(0x88, kRegMem, 1, 1, 0, 0x12);
    Put(0x89, kRegMem, 1, 1, 0, 0x02);
    Put(0x8A, kRegMem, 1, 1, 0, 0x11);
    Put(0x8B, kRegMem, 1, 1, 0, 0x01);
    Put(0x8C, kRegMem, 3, 3, 0, 0x02);
    Put(0x8D, kLea, 0, 0, 0, 0x01);
    Put(0x8E, kByMode, 3, 9);
    Put(0x8F, kGroup, 7, 0);
    PutRange(0x91, 0x97, kRegMem, 3, 3, 0x01, 0x04);
    Put(0x99, kRegMem, 3, 3, 0x04);
    Put(0x9A, kRealOrHandler, 18, 18);
    Put(0x9C, kByMode, 4, 3, 0, 0x20);
    Put(0x9D, kByMode, 9, 6, 0, 0x20);
    PutList({0x9E, 0xF5, 0xF8, 0xF9, 0xFC, 0xFD}, kRegMem, 2, 2);
    // MOVS and CMPS step both ESI and EDI (0xC0). STOS and SCAS step EDI alone, and LODS steps ESI
    // and loads the accumulator (0x41).
    PutRange(0xA4, 0xA7, kString, 0, 0, 0xC0, 0x08);
    PutList({0xAA, 0xAB, 0xAE, 0xAF}, kString, 0, 0, 0x80, 0x08);
    PutList({0xAC, 0xAD}, kString, 0, 0, 0x41, 0x08);
    PutRange(0xB0, 0xB7, kRegMem, 1, 1, 0, 0x14);
    Put(0xC0, kGroup, 1, 0, 0, 0x10);
    Put(0xC1, kGroup, 1, 0);
    PutList({0xC2, 0xC3}, kRegMem, 5, 5, 0, 0x20);
    PutList({0xC4, 0xC5}, kByMode, 6, 12, 0, 0x01);
    Put(0xC6, kGroup, 8, 0, 0, 0x10);
    Put(0xC7, kGroup, 8, 0);
    // 0x30 marks ESP and EBP, which ENTER and LEAVE both change.
    Put(0xC8, kOperand, 0, 0, 0x30);
    Put(0xC9, kRegMem, 5, 5, 0x30);
    Put(0xCA, kRealOrHandler, 14, 14);
    Put(0xCB, kRealOrHandler, 13, 13);
    PutRange(0xCC, 0xCE, kSoftInt, 3, 3);
    Put(0xCF, kRealOrHandler, 15, 15);
    Put(0xD0, kGroup, 2, 0, 0, 0x10);
    Put(0xD1, kGroup, 2, 0);
    Put(0xD2, kGroup, 3, 0, 0, 0x10);
    Put(0xD3, kGroup, 3, 0);
    Put(0xD4, kRegMem, 15, 15, 0x01);
    Put(0xD5, kRegMem, 14, 14, 0x01);
    Put(0xD6, kHandler, 0, 0, 0x01);
    Put(0xD7, kRegMem, 4, 4, 0x01, 0x40);
    // The count still comes from the handler, as for the other x87 opcodes. The entry exists for
    // its flag, which lets the store of the status word to AX be seen as a write of EAX.
    Put(0xDF, kHandler, 0, 0, 0, 0x80);
    // LOOP and its conditional forms decrement ECX, hence mask 0x02. JCXZ only tests it and has no
    // mask.
    PutList({0xE0, 0xE1}, kBranch, 6, 9, 0x02);
    Put(0xE2, kBranch, 6, 7, 0x02);
    Put(0xE3, kBranch, 5, 8);
    PutList({0xE4, 0xE5, 0xEC, 0xED}, kIo, 0, 0, 0x01);
    PutList({0xE6, 0xE7, 0xEE, 0xEF}, kIo);
    PutList({0xE9, 0xEB}, kRegMem, 3, 3);
    Put(0xEA, kRealOrHandler, 17, 17);
    Put(0xF4, kRegMem, 4, 4);
    Put(0xF6, kGroup, 4, 0, 0, 0x10);
    Put(0xF7, kGroup, 5, 0);
    PutList({0xFA, 0xFB}, kRegMem, 5, 5);
    Put(0xFE, kGroup, 6, 0, 0, 0x10);
    Put(0xFF, kGroup, 6, 0);

    constexpr int T = 256;
    Put(T + 0x00, kGroup, 9, 0);
    Put(T + 0x01, kGroup, 10, 0);
    Put(T + 0x02, kRegMem, 11, 11, 0, 0x01);
    Put(T + 0x03, kRegMem, 10, 10, 0, 0x01);
    Put(T + 0x06, kRegMem, 7, 7);
    Put(T + 0x20, kRegMem, 4, 4, 0, 0x02);
    Put(T + 0x21, kRegMem, 9, 9, 0, 0x02);
    Put(T + 0x22, kGroup, 12, 0);
    Put(T + 0x23, kRegMem, 10, 10);
    Put(T + 0x24, kGroup, 13, 0);
    Put(T + 0x26, kRegMem, 4, 4);
    PutRange(T + 0x80, T + 0x8F, kBranch, 1, 3);
    PutRange(T + 0x90, T + 0x9F, kSetcc, 0, 0, 0, 0x12);
    PutList({T + 0xA0, T + 0xA8}, kRegMem, 3, 3, 0, 0x20);
    PutList({T + 0xA1, T + 0xA9}, kByMode, 3, 9, 0, 0x20);
    Put(T + 0xA2, kOperand, 0, 0, 0x0F);
    Put(T + 0xA3, kRegMem, 3, 8);
    PutList({T + 0xA4, T + 0xAC}, kRegMem, 2, 3, 0, 0x02);
    PutList({T + 0xA5, T + 0xAD}, kRegMem, 3, 4, 0, 0x02);
    PutList({T + 0xAB, T + 0xB3, T + 0xBB}, kRegMem, 6, 13, 0, 0x02);
    PutList({T + 0xAF, T + 0xBC, T + 0xBD}, kOperand, 0, 0, 0, 0x01);
    // CMPXCHG may load the accumulator when the comparison fails, so EAX is marked besides the
    // register destination.
    Put(T + 0xB0, kHandler, 0, 0, 0x01, 0x12);
    Put(T + 0xB1, kHandler, 0, 0, 0x01, 0x02);
    PutList({T + 0xB2, T + 0xB4, T + 0xB5}, kByMode, 6, 12, 0, 0x01);
    PutList({T + 0xB6, T + 0xB7, T + 0xBE, T + 0xBF}, kRegMem, 3, 3, 0, 0x01);
    Put(T + 0xBA, kGroup, 11, 0);
    Put(T + 0xC0, kRegMem, 3, 4, 0, 0x13);
    Put(T + 0xC1, kRegMem, 3, 4, 0, 0x03);
    PutRange(T + 0xC8, T + 0xCF, kRegMem, 1, 1, 0, 0x04);

    // Columns 0 to 6 of the immediate arithmetic group write their operand. Column 7 is CMP, which
    // gets a shorter memory count and no write flag.
    for (int r = 0; r < 7; ++r) Group(0, r, kRegMem, 1, 3, 0, 0x02);
    Group(0, 7, kRegMem, 1, 2);
    for (int r = 0; r < 8; ++r) {
        // Columns 2 and 3 are RCL and RCR, whose time depends on the count when it is an immediate
        // or in CL. Rotating by one (row 2) has a fixed count for all eight columns.
        const bool rc = r == 2 || r == 3;
        Group(1, r, rc ? kOperand : kRegMem, rc ? 0 : 2, rc ? 0 : 4, 0, 0x02);
        Group(2, r, kRegMem, 3, 4, 0, 0x02);
        Group(3, r, rc ? kOperand : kRegMem, rc ? 0 : 3, rc ? 0 : 4, 0, 0x02);
        Group(12, r, kRegMem, r == 0 ? 17 : 4, r == 0 ? 17 : 4);
        Group(13, r, kRegMem, r == 3 ? 3 : 4, r == 3 ? 3 : 4, 0, 0x02);
    }
    for (int g = 4; g <= 5; ++g) {
        // The byte forms of MUL and DIV leave their results in AX, so only EAX is marked. The
        // wider forms also write EDX, giving 0x05.
        const uint8_t w = g == 4 ? 0x01 : 0x05;
        Group(g, 0, kRegMem, 1, 2);
        Group(g, 1, kRegMem, 1, 2);
        Group(g, 2, kRegMem, 1, 3, 0, 0x02);
        Group(g, 3, kRegMem, 1, 3, 0, 0x02);
        Group(g, 4, kOperand, 0, 0, w);
        Group(g, 5, kOperand, 0, 0, w);
        // DIV adds nothing to the base for the operand size, for registers and memory alike, while
        // IDIV adds 3 or 4.
        Group(g, 6, kDivide, 0, 0, w);
        Group(g, 7, kDivide, 3, 4, w);
    }
    Group(6, 0, kRegMem, 1, 3, 0, 0x02);
    Group(6, 1, kRegMem, 1, 3, 0, 0x02);
    Group(6, 2, kRegMem, 5, 5, 0, 0x20);
    Group(6, 3, kRealOrHandler, 17, 17);
    Group(6, 4, kRegMem, 5, 5);
    Group(6, 5, kRealOrHandler, 13, 13);
    Group(6, 6, kRegMem, 4, 4, 0, 0x20);
    // 0x22 joins kUsesEsp and kWritesRm: POP reads through ESP and may write a register.
    Group(7, 0, kRegMem, 4, 5, 0, 0x22);
    Group(8, 0, kRegMem, 1, 1, 0, 0x02);
    Group(9, 0, kRegMem, 2, 3, 0, 0x02);
    Group(9, 1, kRegMem, 2, 3, 0, 0x02);
    Group(9, 2, kRegMem, 11, 11);
    Group(9, 3, kRegMem, 20, 20);
    Group(9, 4, kRegMem, 11, 11);
    Group(9, 5, kRegMem, 11, 11);
    Group(10, 0, kRegMem, 10, 10);
    Group(10, 1, kRegMem, 10, 10);
    Group(10, 2, kRegMem, 12, 12);
    Group(10, 3, kRegMem, 12, 12);
    Group(10, 4, kRegMem, 2, 3, 0, 0x02);
    Group(10, 6, kRegMem, 13, 13);
    // BT only tests its bit. The three columns after it also write the operand, so they take
    // longer and carry kWritesRm.
    Group(11, 4, kRegMem, 3, 3);
    for (int r = 5; r <= 7; ++r) Group(11, r, kRegMem, 6, 8, 0, 0x02);

    BuildAccessTable();
}

// The returned reference points into the static tables. Flags must be taken from flags_out and not
// from the entry, because a group entry lacks the byte-operand bit of its opcode.
const CycleEntry& CpuTiming::LookupEntry(const DecodedInstruction& in, uint8_t* flags_out) {
    const CycleEntry& e = g_table[in.two_byte ? 256 + in.opcode2 : in.opcode];
    if (e.kind != kGroup) {
        *flags_out = e.flags;
        return e;
    }
    // One row serves both the byte and the wider opcodes (0x80 and 0x81 share row 0), so kByteOp
    // is merged in from the opcode's own entry. A row number out of range falls back to row 0.
    const CycleEntry& g = g_groups[e.cycles0 < 14 ? e.cycles0 : 0][(in.modrm >> 3) & 7];
    *flags_out = uint8_t(g.flags | (e.flags & kByteOp));
    return g;
}

// Opcodes that hold several instructions are split here by the ModRM reg field, and the others are
// read from g_access. The result packs the class in the low six bits with a width bit above.
uint8_t CpuTiming::AccessClass(const DecodedInstruction& in) {
    const uint8_t reg = (in.modrm >> 3) & 7;
    if (in.two_byte) {
        switch (in.opcode2) {
            case 0x00: return reg <= 1 ? (2 | kW16) : reg <= 5 ? (1 | kW16) : 0;
            case 0x01:
                return reg <= 1   ? (27 | kW16)
                       : reg <= 3 ? (26 | kW16)
                       : reg == 4 ? (2 | kW16)
                       : reg == 6 ? (1 | kW16)
                                  : 0;
            // BT (4) reads its operand; BTS, BTR and BTC read it and write it back.
            case 0xBA: return reg == 4 ? 1 : reg >= 5 ? 3 : 0;
            default: return g_access[256 + in.opcode2];
        }
    }
    switch (in.opcode) {
        case 0x80:
        // CMP (7) reads only. The other seven operations read and write, which counts a misaligned
        // operand twice.
        case 0x82: return (reg == 7 ? 1 : 3) | kW8;
        case 0x81:
        case 0x83: return reg == 7 ? 1 : 3;
        case 0xC0:
        case 0xD0:
        case 0xD2: return 3 | kW8;
        case 0xC1:
        case 0xD1:
        case 0xD3: return 3;
        case 0xC6: return reg == 0 ? (2 | kW8) : 0;
        case 0xC7: return reg == 0 ? 2 : 0;
        // NOT and NEG (2 and 3) write the operand back; TEST, multiply and divide only read it.
        case 0xF6: return (reg == 2 || reg == 3 ? 3 : 1) | kW8;
        case 0xF7: return reg == 2 || reg == 3 ? 3 : 1;
        case 0xFE: return reg <= 1 ? (3 | kW8) : 0;
        case 0xFF:
            switch (reg) {
                case 0:
                case 1: return 3;
                // A near CALL through memory makes two accesses that are checked apart: the read
                // of the target and the push of the return address.
                case 2: return 16;
                case 3:
                case 5: return 18;
                case 4: return 17;
                case 6: return 6;
                default: return 0;
            }
        default: return g_access[in.opcode];
    }
}

// With per_iteration set, the result is the cost of one element of a repeat already under way.
// Otherwise it is the charge for the instruction's first step, with start-up included. Opcodes
// that are not string moves, compares, stores, loads or scans give 0.
uint32_t CpuTiming::StringCycles(const DecodedInstruction& in, bool per_iteration) {
    // Byte and wide forms share a slot: 0xAA and 0xAB both give 3, STOS. For an opcode below 0xA4
    // the subtraction wraps, which the next line rejects before the index is used.
    const uint32_t i = uint32_t(in.opcode - 0xA4) >> 1;
    if (in.two_byte || in.opcode < 0xA4 || i >= 6) return 0;
    if (per_iteration) return in.repeat ? kStringRep[i] : kStringPlain[i];
    if (!in.repeat) return kStringPlain[i];
    // The repeat count comes from the register snapshot, and only its CX half counts with 16-bit
    // addressing.
    const uint32_t n = in.address_size == 2 ? (register_snapshot[1] & 0xFFFF) : register_snapshot[1];
    if (n == 0) return 5;
    // REP MOVS starts at 12 + 3 = 15 for two or more elements but costs 13 for a single one. With
    // n = 4, the three further elements add 3 each, for 24 in all.
    if (i == 0) return n == 1 ? 13 : 12u + kStringRep[0];
    // The other string instructions start at 7 plus one element: 14 for CMPS, 11 for STOS.
    return 7u + kStringRep[i];
}

namespace {

// Returns the number of the register the address is based on, or -1 when there is none. An
// explicit memory operand takes precedence, so PUSH [EBX+4] reports EBX and not the ESP it also
// uses.
inline int AddressRegisterOf(const DecodedInstruction& in, uint8_t flags) {
    if (in.memory_operand) {
        const uint8_t mod = in.modrm >> 6, rm = in.modrm & 7;
        if (in.address_size == 2) return (mod == 0 && rm == 6) ? -1 : kBase16[rm];
        // With a SIB byte the base field names the register; base 5 with mod 0 means a
        // displacement alone. The index register is not reported.
        if (rm == 4) {
            const uint8_t base = in.sib & 7;
            return (base == 5 && mod == 0) ? -1 : base;
        }
        return (mod == 0 && rm == 5) ? -1 : rm;
    }
    if (flags & kUsesEsp) return 4;
    if (flags & kUsesEbx) return 3;
    return -1;
}

// Gathers the registers an instruction writes, bit n for register n. AccountInstructionFull keeps
// the mask so that the following instruction can test its address register against it.
inline uint8_t WrittenMaskOf(const DecodedInstruction& in, const CycleEntry& e, uint8_t flags) {
    // A write to AH must count as a write to EAX: its number 4 masked with 3 gives 0.
    const uint8_t modulo = (flags & kByteOp) ? 3 : 7;
    uint8_t mask = e.writes;
    if (flags & kWritesReg) mask |= uint8_t(1u << (((in.modrm >> 3) & 7) & modulo));
    // With a memory operand the rm field takes part in an address and names no destination.
    if ((flags & kWritesRm) && !in.memory_operand) mask |= uint8_t(1u << ((in.modrm & 7) & modulo));
    if (flags & kWritesOpReg) {
        const uint8_t last = in.two_byte ? in.opcode2 : in.opcode;
        mask |= uint8_t(1u << ((last & 7) & modulo));
    }
    if ((flags & kRepWritesEcx) && in.repeat) mask |= 0x02;
    if ((flags & kFstswAx) && in.modrm == 0xE0) mask |= 0x01;
    return mask;
}

}  // namespace

int CpuTiming::AddressRegister(const DecodedInstruction& in) {
    uint8_t flags;
    LookupEntry(in, &flags);
    return AddressRegisterOf(in, flags);
}

uint8_t CpuTiming::WrittenRegisterMask(const DecodedInstruction& in) {
    uint8_t flags;
    const CycleEntry& e = LookupEntry(in, &flags);
    return WrittenMaskOf(in, e, flags);
}

// Counts the prefixes that cost a cycle each, stopping at the first byte that is not a prefix.
// Repeat prefixes are passed over without being counted: 66 F3 A5 gives 1.
uint32_t CpuTiming::CountPrefixes(const uint8_t* bytes, uint32_t count) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        switch (bytes[i]) {
            case 0x26:
            case 0x2E:
            case 0x36:
            case 0x3E:
            case 0x64:
            case 0x65:
            case 0x66:
            case 0x67:
            case 0xF0: ++n; break;
            case 0xF2:
            case 0xF3: break;
            default: return n;
        }
    }
    return n;
}

// Fetches the value that decides an operand-dependent count. Registers come from register_snapshot
// and not from cpu.regs, which matters when the instruction overwrites its own source, as MUL EAX
// does.
uint32_t CpuTiming::PeekOperandValue(Cpu& cpu, const DecodedInstruction& in, int bits) {
    // The full width is handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    if (!in.memory_operand) {
        const int rm = in.modrm & 7;
        if (bits == 8) return Reg8(register_snapshot, rm);
        return register_snapshot[rm] & mask;
    }
    const uint32_t base = cpu.seg[in.segment < 6 ? in.segment : SEG_DS].base + in.effective_address;
    uint32_t value = 0;
    for (int i = 0; i < bits / 8; ++i) {
        uint8_t b = 0xFF;
        // A byte that can't be peeked counts as 0xFF, so the estimate still yields a value. Bytes
        // are joined lowest address first.
        if (!cpu.PeekLinear(base + uint32_t(i), &b)) b = 0xFF;
        value |= uint32_t(b) << (8 * i);
    }
    return value;
}

// The count follows the position of the bit found, with one more cycle for a memory operand. A
// zero operand has a fixed count and must return before SignificantBitIndex is called.
uint32_t CpuTiming::BitScanCycles486(bool forward, uint32_t v, bool memory) {
    const uint32_t m = memory ? 1 : 0;
    if (v == 0) return 6 + m;
    if (forward) {
        const uint32_t d = uint32_t(SignificantBitIndex(v, false));
        // The position is taken apart into byte, upper half of the byte and place within the half.
        // For bit 13 that is 1, 1 and 1, so a register operand takes 18 + 3 * 2 + 4 = 28.
        return 18 + m + 3 * ((d & 3) + ((d >> 2) & 1)) + 4 * (d >> 3);
    }
    // The scan runs down from the top: bit 31 gives 103 - 93 = 10 and bit 0 gives 103 for a
    // register.
    return 103 + m - 3 * uint32_t(SignificantBitIndex(v, true));
}

// Computes the counts of kOperand entries from operand values, and returns 0 for opcodes it
// doesn't handle.
uint32_t CpuTiming::OperandCycles(Cpu& cpu, const DecodedInstruction& in) {
    const uint32_t bits = in.operand_size * 8u;
    const uint32_t m = in.memory_operand ? 1 : 0;
    const uint8_t reg = (in.modrm >> 3) & 7;
    if (in.two_byte) {
        switch (in.opcode2) {
            case 0xA2: return cpu.has_cpuid ? (register_snapshot[0] == 1 ? 14 : 9) : 0;
            case 0xAF: return cpu.MulCycles(PeekOperandValue(cpu, in, int(bits)), int(bits), true);
            case 0xBC:
            case 0xBD: return BitScanCycles486(in.opcode2 == 0xBC, PeekOperandValue(cpu, in, int(bits)), m != 0);
            default: return 0;
        }
    }
    switch (in.opcode) {
        case 0x69: return cpu.MulCycles(in.immediate, int(bits), true);
        // The immediate byte is sign-extended first, so that the multiplier passed on is the one
        // the instruction uses: 0xFF becomes -1.
        case 0x6B: return cpu.MulCycles(uint32_t(int32_t(int8_t(in.immediate))), int(bits), true);
        case 0xF6: return cpu.MulCycles(PeekOperandValue(cpu, in, 8), 8, reg == 5);
        case 0xF7: return cpu.MulCycles(PeekOperandValue(cpu, in, int(bits)), int(bits), reg == 5);
        case 0xC8: {
            const uint32_t level = in.immediate2 & 0x1F;
            // The nesting level is taken modulo 32. Level 1 costs 17 and not 20, while level 3
            // costs 17 + 9 = 26.
            return level == 0 ? 14 : level == 1 ? 17 : 17 + 3 * level;
        }
        case 0xC0:
        case 0xC1:
        case 0xD2:
        case 0xD3: {
            const uint32_t width = (in.opcode == 0xC0 || in.opcode == 0xD2) ? 8 : bits;
            // The opcodes up to 0xC1 carry the count as an immediate, the others take it from CL
            // in the snapshot.
            const uint32_t count = ((in.opcode <= 0xC1) ? in.immediate : (register_snapshot[1] & 0xFF)) % 32;
            // A count no larger than the width costs 8. Rotating a byte register by 20 costs (20 /
            // 8) * 7 + 9 = 23. A 32-bit operand can't exceed its width, since the count is at most
            // 31.
            return m + (count > width ? (count / width) * 7 + 9 : 8);
        }
        default: return 0;
    }
}

// Negative results are signals and not counts: -1 asks for the handler's own count, -2 for
// OperandCycles. The taken argument matters only for kBranch.
int32_t CpuTiming::InstructionCycles(Cpu& cpu, const DecodedInstruction& in, int taken) {
    uint8_t flags;
    const CycleEntry& e = LookupEntry(in, &flags);
    const bool pm = cpu.mode == CPU_MODE_PROTECTED;
    const bool mem = in.memory_operand != 0;
    switch (e.kind) {
        case kRegMem: return mem ? e.cycles1 : e.cycles0;
        case kByMode: return pm ? e.cycles1 : e.cycles0;
        case kRealOrHandler: return pm ? -1 : e.cycles0;
        case kBranch: return taken ? e.cycles1 : e.cycles0;
        // One cycle is added when the condition differs from the presence of a memory operand: a
        // register takes 4 when true and 3 when false, memory the reverse.
        case kSetcc: return 3 + ((BranchTaken(cpu, in) != 0) != mem ? 1 : 0);
        case kString: return int32_t(StringCycles(in, false));
        case kOperand: return -2;
        case kDivide: {
            const int32_t base = (!in.two_byte && in.opcode == 0xF6) ? 16 : in.operand_size == 2 ? 24 : 40;
            return base + (mem ? e.cycles1 : e.cycles0);
        }
        case kLea: {
            // A 16-bit address of two registers (rm 0 to 3) costs the second cycle.
            if (in.address_size == 2) return ((in.modrm & 7) <= 3 && (in.modrm >> 6) != 3) ? 2 : 1;
            // A 32-bit address costs the second cycle only if its SIB byte names an index; index 4
            // means none.
            return ((in.modrm & 7) == 4 && ((in.sib >> 3) & 7) != 4) ? 2 : 1;
        }
        case kSoftInt: return cpu.step_exception ? -1 : e.cycles0;
        default: return -1;
    }
}

uint32_t CpuTiming::MisalignmentCycles(Cpu& cpu) { return MisalignmentCyclesOf(cpu, AccessClass(cpu.instr)); }

uint32_t CpuTiming::StringMisalignmentCycles(const Cpu& cpu) {
    // The element's sides where its indexes pointed before they stepped
    // (nothing when the count was 0 and no element ran); a byte element is
    // never misaligned.
    const DecodedInstruction& in = cpu.instr;
    const uint32_t bytes = cpu.string_step.width / 8u;
    if (bytes <= 1 || !cpu.string_step.valid || in.two_byte || !cpu.timing_state.string_elem_done) return 0;
    const uint32_t mask = bytes - 1;
    const uint8_t op = in.opcode;
    const bool lods = op == 0xAC || op == 0xAD;
    uint32_t count = 0;
    // MOVS, CMPS and LODS read through the source index, whose segment can be overridden. The
    // destination side always goes through ES, and LODS has none.
    if (op == 0xA4 || op == 0xA5 || op == 0xA6 || op == 0xA7 || lods) {
        const uint8_t s = cpu.string_step.source_segment < 6 ? cpu.string_step.source_segment : SEG_DS;
        count += ((cpu.seg[s].base + cpu.timing_state.string_src_offset) & mask) ? 1 : 0;
    }
    if (!lods) count += ((cpu.seg[SEG_ES].base + cpu.timing_state.string_dst_offset) & mask) ? 1 : 0;
    return 3 * count;
}

// Charges three cycles for each misaligned access, by class. It must run after the instruction has
// executed, since stack slots are worked back from the ESP it left behind.
uint32_t CpuTiming::MisalignmentCyclesOf(Cpu& cpu, uint8_t cls_byte) {
    const DecodedInstruction& in = cpu.instr;
    const uint8_t cls = cls_byte & 0x3F;
    const uint32_t w = (cls_byte & kW8) ? 1 : (cls_byte & kW16) ? 2 : in.operand_size;
    // Works because widths are powers of two. A width of 1 gives a mask of 0, so bytes are never
    // misaligned.
    const uint32_t mask = w - 1;
    const uint32_t a = cpu.seg[in.segment < 6 ? in.segment : SEG_DS].base + in.effective_address;
    const uint32_t ss = cpu.seg[SEG_SS].base;
    // Offsets wrap at 64K on a 16-bit stack, before the segment base is added.
    const uint32_t sp_mask = cpu.stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t esp = cpu.regs[4];
    auto stack_at = [&](uint32_t offset) { return ss + (offset & sp_mask); };
    auto mis = [&](uint32_t addr) -> uint32_t { return (addr & mask) ? 1 : 0; };
    const bool mem = in.memory_operand != 0;
    const uint32_t data_seg_base = cpu.seg[in.segment_override < 6 ? in.segment_override : SEG_DS].base;
    uint32_t count = 0;
    switch (cls) {
        case 1:
        case 2:
        case 17: count = mem ? mis(a) : 0; break;
        // The operand is accessed twice, for the read and for the write, so being misaligned costs
        // 6 cycles.
        case 3: count = mem ? 2 * mis(a) : 0; break;
        case 4:
        // After a push ESP already points at the slot that was written.
        case 11: count = mis(stack_at(esp)); break;
        case 5: count = mis(stack_at(PoppedSlot(cpu, w))); break;
        case 22: count = mis(stack_at(esp - w)); break;
        // RET has moved ESP past the return address and the immediate, so both are taken off
        // again. After RET 8 with 4-byte operands, ESP = 0x10C gives the slot 0x100.
        case 12: count = mis(stack_at(esp - (in.opcode == 0xC2 ? (in.immediate & 0xFFFF) : 0) - w)); break;
        case 6:
        case 16: count = mis(stack_at(esp)) + (mem ? mis(a) : 0); break;
        case 7: count = mis(stack_at(PoppedRmSlot(cpu, w))) + (mem ? mis(a) : 0); break;
        case 8:
        // These instructions have no ModRM byte, so the offset is held in the immediate and the
        // segment comes from the override, or DS without one.
        case 9: count = mis(data_seg_base + in.immediate); break;
        case 19:
        case 20:
            // PUSHA leaves its eight slots from ESP upwards, POPA has them just below ESP.
            for (uint32_t i = 0; i < 8; ++i) count += mis(stack_at(cls == 19 ? esp + w * i : esp - w * (8 - i)));
            break;
        // Only the slot of the saved EBP is tested, which the new EBP points at; slots copied for
        // nested levels are not counted.
        case 21: count = mis(stack_at(cpu.regs[5])); break;
        case 24:
            // A far pointer is an offset of the operand's width followed by a 16-bit selector,
            // which needs only an even address.
            if (mem) count = mis(a) + (((a + w) & 1) ? 1 : 0);
            break;
        case 25:
            if (mem) count = mis(a) + mis(a + w);
            break;
        case 26:
        case 27:
            // The operand is a 16-bit limit with a 32-bit base two bytes on, so an address of the
            // form 4n + 2 aligns both. At 4n only the base is misaligned (3 cycles), and at an odd
            // address both are (6 cycles).
            if (mem) count = ((a & 3) != 2 ? 1 : 0) + (a & 1);
            break;
        case 28:
            if (mem && cpu.fpu) {
                bool is_write = false;
                const int size = Fpu::MemoryOperandSize(in.opcode, in.modrm, in.operand_size == 4, is_write);
                const uint32_t n = size > 0 ? uint32_t(size) : 0;
                // Operands are checked in pieces of four bytes with a shorter last one: a 10-byte
                // value is 4, 4 and 2, and its last piece needs only an even address.
                for (uint32_t k = 0; k < n; k += 4) {
                    const uint32_t piece = n - k < 4 ? n - k : 4;
                    const uint32_t m = piece < 4 ? piece - 1 : 3;
                    count += ((a + k) & m) ? 1 : 0;
                }
            }
            break;
        // This result already includes the three cycles per access, so it must bypass the
        // multiplication below.
        case 10: return StringMisalignmentCycles(cpu);
        default: break;
    }
    return 3 * count;
}

// Replaces the handler's count in cpu.step_cycles with the modelled one. It adds prefixes, the
// interlock against the previous instruction and misalignment, then records the registers written
// for the next instruction.
void CpuTiming::AccountInstructionFull(Cpu& cpu) {
    const DecodedInstruction& in = cpu.instr;
    // Has to be saved first: cpu.step_cycles is overwritten at the end, and several kinds fall
    // back on this value.
    const uint32_t handler = uint32_t(cpu.step_cycles);
    uint8_t flags;
    const CycleEntry& e = LookupEntry(in, &flags);
    uint32_t base = 0;
    uint32_t interlock = 0;
    uint32_t misalign = 0;
    bool check_misalign = true;

    // A later element of a repeat pays for the element and its misalignment alone. Prefixes and
    // the interlock are left out, having been looked at on the first step.
    if (rep_resumed) {
        if (e.kind == kIo) {
            base = handler;
            check_misalign = false;
        } else {
            base = StringCycles(in, true);
        }
    } else {
        const bool mem = in.memory_operand != 0;
        switch (e.kind) {
            case kRegMem: base = mem ? e.cycles1 : e.cycles0; break;
            case kByMode: base = protected_mode ? e.cycles1 : e.cycles0; break;
            case kRealOrHandler: base = protected_mode ? handler : e.cycles0; break;
            case kString: base = StringCycles(in, false); break;
            case kOperand: base = OperandCycles(cpu, in); break;
            case kSoftInt: base = cpu.step_exception ? handler : e.cycles0; break;
            case kHandler:
            case kIo: base = handler; break;
            default: {
                const int32_t v = InstructionCycles(cpu, in, e.kind == kBranch ? BranchTaken(cpu, in) : 0);
                // A negative answer means the table has no count for the case, so the handler's is
                // used.
                base = v >= 0 ? uint32_t(v) : handler;
                break;
            }
        }
        // A delivered INTO costs 2 more than the handler's count, and INT n outside protected mode
        // 4 more.
        if (cpu.step_exception && !in.two_byte) {
            if (in.opcode == 0xCE)
                base += 2;
            else if (in.opcode == 0xCD && cpu.mode != CPU_MODE_PROTECTED)
                base += 4;
        }
        if (e.kind != kIo) {
            base += cpu.timing_state.prefix_count;
            const int r = AddressRegisterOf(in, flags);
            // interlock_mask still describes the previous instruction here: after ADD EBX,1, a MOV
            // EAX,[EBX] waits one cycle.
            if (r >= 0 && (cpu.interlock_mask >> r) & 1) interlock = 1;
        } else {
            check_misalign = false;
        }
    }
    if (check_misalign) {
        // Direct-offset MOV, ENTER and LEAVE access memory with neither a memory operand nor
        // kUsesEsp, so they have to be named to get the check.
        const bool one_byte_extra =
            !in.two_byte && ((in.opcode >= 0xA0 && in.opcode <= 0xA3) || in.opcode == 0xC8 || in.opcode == 0xC9);
        if ((flags & kUsesEsp) || in.memory_operand || e.kind == kString || one_byte_extra)
            misalign = MisalignmentCycles(cpu);
    }
    // This must follow the interlock test above, which needs the old mask. After an exception the
    // mask is cleared, so the next instruction executed pays no interlock for this one.
    cpu.interlock_mask = cpu.step_exception ? 0 : WrittenMaskOf(in, e, flags);
    cpu.step_cycles = uint64_t(extra_cycles) + interlock + misalign + base;
    // Unlike step_cycles, this leaves out the interlock and misalignment cycles.
    execution_cycles = extra_cycles + base;
}

// Caches what the decoded bytes settle, so that later runs can skip the table lookups. Counts that
// depend on mode, flags or operand values are left to VariableBase.
void CpuTiming::FillFacts(Cpu& cpu, const DecodedInstruction& in, const uint64_t* key, InstrFacts& f) {
    uint8_t flags;
    const CycleEntry& e = LookupEntry(in, &flags);
    f.key[0] = key[0];
    f.key[1] = key[1];
    f.filled = 1;
    f.kind = e.kind;
    f.base = e.cycles0;
    f.alt = e.cycles1;
    switch (e.kind) {
        case kRegMem:
        case kDivide:
        // For these kinds the count is settled now, with the memory form and operand size
        // resolved, so base alone is enough afterwards.
        case kLea: f.base = uint8_t(InstructionCycles(cpu, in, 0)); break;
        default: break;
    }
    // 1 means base is the count, 2 means base or alt by the outcome of the jump, and 0 means the
    // count has to be found at each run.
    f.fixed = (e.kind == kRegMem || e.kind == kDivide || e.kind == kLea) ? 1 : e.kind == kBranch ? 2 : 0;
    f.written = WrittenMaskOf(in, e, flags);
    const int r = e.kind == kIo ? -1 : AddressRegisterOf(in, flags);
    // Kept as a bit so that it can be tested directly against a written mask; 0 means no address
    // register.
    f.address_mask = r >= 0 ? uint8_t(1u << r) : 0;
    f.counts_prefixes = e.kind != kIo;
    const bool one_byte_extra =
        !in.two_byte && ((in.opcode >= 0xA0 && in.opcode <= 0xA3) || in.opcode == 0xC8 || in.opcode == 0xC9);
    f.misalign = e.kind != kIo && ((flags & kUsesEsp) || in.memory_operand || e.kind == kString || one_byte_extra);
    f.access_class = AccessClass(in);
    f.access_width = uint8_t((f.access_class & kW8) ? 1 : (f.access_class & kW16) ? 2 : in.operand_size);
}

// Finds the count for facts that FillFacts could not fix. cpu.step_cycles must still hold the
// handler's count at the call, as it is returned for the kinds without a count of their own.
uint32_t CpuTiming::VariableBase(Cpu& cpu, const InstrFacts& f) {
    const DecodedInstruction& in = cpu.instr;
    switch (f.kind) {
        case kBranch: return BranchTaken(cpu, in) ? f.alt : f.base;
        case kByMode: return protected_mode ? f.alt : f.base;
        case kRealOrHandler: return protected_mode ? uint32_t(cpu.step_cycles) : f.base;
        case kSetcc: return 3 + ((BranchTaken(cpu, in) != 0) != (in.memory_operand != 0) ? 1 : 0);
        case kString: return StringCycles(in, false);
        case kOperand: return OperandCycles(cpu, in);
        case kSoftInt: return f.base;  // no interrupt delivered (AccountInstructionFull takes those)
        default: return uint32_t(cpu.step_cycles);
    }
}

namespace {

// A count by the operand (kOperand) that the instruction's own bytes decide:
// IMUL by an immediate multiplier, RCL and RCR by an immediate count.
bool KnownOperandCount(const DecodedInstruction& in, uint8_t kind) {
    // The test on kind leaves only RCL and RCR among the shifts, as the others have fixed entries.
    // The forms counted by CL (0xD2 and 0xD3) are absent because the count isn't in the
    // instruction.
    if (kind != kOperand || in.two_byte) return false;
    return in.opcode == 0x69 || in.opcode == 0x6B || in.opcode == 0xC0 || in.opcode == 0xC1;
}

// MUL and IMUL of the accumulator by a register or memory value, and IMUL
// r,r/m: counts by the multiplier the instruction reads.
bool IsMultiplyByOperand(const DecodedInstruction& in, uint8_t kind) {
    // 0xF6 and 0xF7 also hold TEST, NOT, NEG and the divisions, but only multiplications have kind
    // kOperand there.
    if (kind != kOperand) return false;
    return in.two_byte ? in.opcode2 == 0xAF : (in.opcode == 0xF6 || in.opcode == 0xF7);
}

// kMode: 0 for an instruction that may run in any mode; 1 for one that runs
// outside protected mode only, 2 for one that runs in protected mode only
// (a count by mode is then known). kBlockForms: LOOP and JCXZ, charged as a
// conditional jump that went the same way, and SETcc, both with the count of
// either outcome (base: not taken or the condition false), the caller
// knowing which it was; and JMP and CALL through a register, charged as JMP
// and CALL rel (the same accesses), JMP through memory as a read of its
// operand and a jump (class 12), a string element without a repeat prefix
// (its misaligned sides not counted); and IMUL by an immediate and RCL/RCR
// by an immediate, whose counts the decoded bytes alone decide.
template <int kMode, bool kBlockForms>
void FillFactsOf(CpuTiming& timing, Cpu& cpu, DecodeTimingFacts& facts, bool cycle_tables) {
    // Clearing the output first lets each early return below mean that no facts apply. The result
    // is built in a local and copied only at the end, so half-filled facts are never seen.
    facts = DecodeTimingFacts();
    const DecodedInstruction& in = cpu.instr;
    const InstrFacts& f = timing.Facts(cpu, in);
    uint8_t cls = f.access_class & 0x3F;
    // Without a memory operand only the push of CALL is left, or for JMP no data access at all.
    if (kBlockForms && (cls == 16 || cls == 17) && !in.memory_operand) cls = cls == 16 ? 11 : 13;
    // JMP through memory: the read of its operand and the jump, as RET's
    // read and jump, the caller giving the operand's address.
    if (kBlockForms && cls == 17 && in.memory_operand) cls = 12;
    // PUSH, POP, CALL rel, RET and MOV between the accumulator and a direct
    // offset: one access each, to the stack or the offset.
    const bool one_access =
        (cls == 4 || cls == 5 || cls == 8 || cls == 9 || cls == 11 || cls == 12) && !(in.two_byte || in.opcode == 0xC2);
    // Requires fixed == 2 so that both outcomes are known; the class is then passed on as 14, that
    // of a conditional jump.
    const bool loop = kBlockForms && cls == 15 && f.fixed == 2;
    const bool setcc = kBlockForms && f.kind == kSetcc;
    const bool by_bytes = kBlockForms && KnownOperandCount(in, f.kind);
    // BSF and BSR: the operand's count left out, for the charge to add.
    const bool scan = kBlockForms && f.kind == kOperand && in.two_byte && (in.opcode2 == 0xBC || in.opcode2 == 0xBD);
    // MUL and IMUL by a register or memory value: the multiplier's count
    // left out, for the charge to add.
    const bool multiply = kBlockForms && IsMultiplyByOperand(in, f.kind);
    // A string element without a repeat prefix: its count is fixed, its
    // misaligned sides are for the caller to count.
    const bool element = kBlockForms && f.kind == kString && cls == 10 && !in.repeat;
    // XLAT: a read of its byte, at the operand address the caller gives.
    const bool xlat = kBlockForms && cls == 23;
    if (xlat) cls = 1;
    // Instructions with several or unusual accesses, such as PUSHA, far transfers and x87
    // operands, end here without facts.
    if (!(cls <= 3 || cls == 13 || cls == 14 || one_access || loop || element)) return;
    DecodeTimingFacts d;
    // Without a memory operand the operand classes charge nothing.
    d.access_class = (cls <= 3 && !in.memory_operand && !xlat) ? 0 : loop ? 14 : cls;
    d.access_width = xlat ? 1 : f.access_width;
    // Kind 1 describes the accesses alone. With cycle tables it becomes 2 for a single count or 3
    // when base and taken cover two outcomes.
    d.kind = 1;
    if (cycle_tables) {
        const bool by_mode = kMode != 0 && f.kind == kByMode;
        // A count not fixed by the bytes is accepted only if one of the special forms supplies it
        // or tells the charge to add it.
        if (f.fixed == 0 && !by_mode && !setcc && !by_bytes && !scan && !multiply && !element) return;
        const uint32_t prefixes = f.counts_prefixes ? cpu.timing_state.prefix_count : 0;
        // SETcc counts a cycle more when the condition differs from whether
        // it writes memory.
        const uint32_t mem = in.memory_operand ? 1 : 0;
        const uint32_t fixed = by_bytes                ? timing.OperandCycles(cpu, in)
                               : scan || multiply      ? 0
                               : element               ? timing.StringCycles(in, false)
                               : by_mode && kMode == 2 ? f.alt
                                                       : f.base;
        // The false outcome of SETcc is 3 for a register and 4 for memory; the line below has the
        // true outcome, 4 and 3, matching VariableBase.
        const uint32_t base = (setcc ? 3 + mem : fixed) + prefixes;
        const uint32_t taken = (setcc ? 4 - mem : f.fixed == 2 ? f.alt : fixed) + prefixes;
        // The counts are stored in one byte each, so larger ones are refused and not truncated.
        if (base > 0xFF || taken > 0xFF) return;
        uint32_t misalign = 0;
        // The amount is what a misaligned operand would cost: 3 for a single access, 6 for a read
        // and write. A memory operand of another class can't be expressed this way and gets no
        // facts.
        if (f.misalign && one_access) {
            misalign = 3;
        } else if (f.misalign && in.memory_operand) {
            if (cls == 1 || cls == 2)
                misalign = 3;
            else if (cls == 3)
                misalign = 6;
            else if (cls != 0)
                return;
        }
        d.kind = f.fixed == 2 || setcc ? 3 : 2;
        d.base = uint8_t(base);
        d.taken = uint8_t(taken);
        d.written = f.written;
        d.address_mask = f.address_mask;
        d.misalign = uint8_t(misalign);
    }
    facts = d;
}

}  // namespace

// The mode is not known here, so with cycle tables an instruction counted by mode gets no facts.
void FillDecodeTimingFacts(CpuTiming& timing, Cpu& cpu, DecodeTimingFacts& facts, bool cycle_tables) {
    FillFactsOf<0, false>(timing, cpu, facts, cycle_tables);
}

// The facts hold only while the processor stays in the given mode, as the count of that mode is
// built into them.
void FillDecodeTimingFactsInMode(CpuTiming& timing, Cpu& cpu, DecodeTimingFacts& facts, bool protected_mode) {
    if (protected_mode)
        FillFactsOf<2, false>(timing, cpu, facts, true);
    else
        FillFactsOf<1, false>(timing, cpu, facts, true);
}

// Gives facts only to the forms that FillFactsOf treats specially for blocks. Any other
// instruction gets cleared facts, and the caller needs one of the other two functions for it.
void FillBlockFormTimingFacts(CpuTiming& timing, Cpu& cpu, DecodeTimingFacts& facts) {
    facts = DecodeTimingFacts();
    const InstrFacts& f = timing.Facts(cpu, cpu.instr);
    const uint8_t cls = f.access_class & 0x3F;
    const bool scan =
        f.kind == kOperand && cpu.instr.two_byte && (cpu.instr.opcode2 == 0xBC || cpu.instr.opcode2 == 0xBD);
    if (cls == 15 || f.kind == kSetcc || (cls == 16 && !cpu.instr.memory_operand) || cls == 17 || cls == 23 ||
        (f.kind == kString && !cpu.instr.repeat) || KnownOperandCount(cpu.instr, f.kind) || scan ||
        IsMultiplyByOperand(cpu.instr, f.kind))
        FillFactsOf<0, true>(timing, cpu, facts, true);
}

// Flattens the bus timing into a table indexed by access class (1 read, 2 write, 3 both) and page
// kind byte. It is derived from active_timing, so it must be refilled whenever that changes.
void CpuTiming::FillRunAccessWaits() {
    const BusTiming& t = active_timing;
    for (uint32_t byte = 0; byte < 256; ++byte) {
        // Each of the 256 byte values gets an entry, so a lookup needs no range check; values
        // beyond the known kinds use kind 0.
        const uint32_t k = byte < uint32_t(kTimingPageKinds) ? byte : 0;
        const uint64_t read = t.access[k][TIMING_READ], write = t.access[k][TIMING_WRITE];
        const bool refused = t.transfers_multiplier[k] != 0;
        const auto waits = [&](uint64_t w) {
            // The comparison is made in 64 bits before narrowing, so a huge wait becomes the
            // refusal value and can't wrap to a small one.
            return refused || w >= kRunAccessRefused ? kRunAccessRefused : uint32_t(w);
        };
        run_access_waits[0][byte] = kRunAccessRefused;
        run_access_waits[1][byte] = waits(read);
        run_access_waits[2][byte] = waits(write);
        // The sum is tested as a whole: two waits that each pass can still be refused together.
        run_access_waits[3][byte] = waits(read + write);
    }
}
