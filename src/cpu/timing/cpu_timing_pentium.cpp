// The Pentium cycle model: U/V pipe pairing, branch prediction penalties,
// x87 issue and busy times and the memory wait per access.
#include <cstddef>
#include <cstring>

#include "cpu/timing/cpu_timing.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/x87/fpu.h"
#include "bus/machine_scheduler.h"

namespace {

// Two lookup tables, filled once, give an instruction its kind, pairing class, flags and two cycle
// values; the kind decides how the values are read. AccountPentiumInstruction takes the base
// cycles of cpu.instr, lets PentiumPairWith settle the charge against the previous instruction,
// then adds prefix, interlock, misprediction, FPU and memory waits. Pairing state, interlock mask,
// cycle fraction and FPU deadline carry over in the Cpu, so instructions must be accounted in
// execution order. BuildPentiumTables has to run before a lookup gives useful answers.
// FillPentiumDecodeFacts copies the fixed part of the same facts into a decode cache entry.
enum : uint8_t {
    kNone = 0,
    kPlain = 1,
    kGroup = 2,
    kBranch = 3,
    kLoop = 4,
    kString = 5,
    kByMode = 6,
    kMovSeg = 7,
    kMulDiv = 8,
    kRotate = 9,
    kBitScan = 10,
    kEnter = 11,
    kIo = 12,
    kX87 = 13
};
// Not pairable, either pipe, U pipe only, V pipe only. PairingClass puts this number in the top
// byte of the pairing value, and a zeroed table entry therefore counts as not pairable.
enum : uint8_t { NP = 0, UV = 1, PU = 2, PV = 3 };

// The first 256 entries are indexed by one-byte opcodes, the next 256 by the second byte of 0F
// opcodes. A kGroup entry holds no timing: its value0 is the row in g_groups, and the ModRM reg
// field picks the column.
PentiumEntry g_table[512];
PentiumEntry g_groups[14][8];
bool g_built = false;

// The meaning of v0 and v1 follows the kind: register and memory form for kPlain, taken and not
// taken for kLoop, outside and inside protected mode for kByMode.
void Put(int op, uint8_t kind, uint8_t cls, uint8_t flags, uint16_t v0, uint16_t v1) {
    g_table[op] = PentiumEntry{kind, cls, flags, v0, v1};
}
void List(std::initializer_list<int> ops, uint8_t kind, uint8_t cls, uint8_t flags, uint16_t v0, uint16_t v1) {
    for (int op : ops) Put(op, kind, cls, flags, v0, v1);
}
void Range(int a, int b, uint8_t kind, uint8_t cls, uint8_t flags, uint16_t v0, uint16_t v1) {
    for (int op = a; op <= b; ++op) Put(op, kind, cls, flags, v0, v1);
}
void G(int g, int r, uint8_t kind, uint8_t cls, uint8_t flags, uint16_t v0, uint16_t v1) {
    g_groups[g][r] = PentiumEntry{kind, cls, flags, v0, v1};
}

// Indexed by the ModRM reg field. The 37 at index 4 applies outside protected mode;
// PentiumFpuCycles answers 33 itself inside it.
constexpr uint8_t kD9Memory[8] = {1, 1, 2, 2, 37, 7, 50, 2};
// The zeros at 4 and 6 are not read: those two forms depend on mode and operand size and return
// before the lookup.
constexpr uint8_t kDdMemory[8] = {1, 1, 2, 2, 0, 1, 0, 2};
constexpr uint8_t kDfMemory[8] = {1, 1, 6, 6, 53, 1, 151, 6};
constexpr uint8_t kDbMemory[8] = {1, 1, 6, 6, 1, 3, 1, 3};
// Indexed by modrm - 0xE0, so the caller must have dealt with smaller values first. FSQRT (0xFA,
// index 26) shows 1 because its long part is reported as busy time instead.
constexpr uint8_t kD9Register[32] = {1,  1,   1,   1,   1,  21, 1, 1, 2,  3,   3, 3,   3,  3,  2,  1,
                                     57, 109, 145, 118, 13, 45, 1, 1, 40, 105, 1, 110, 15, 26, 93, 93};

// Resolves a group to its final entry, so callers do not meet kGroup. A one-byte 0x81 with ModRM
// 0xF8, for example, goes to group 0, column 7, the compare.
const PentiumEntry& Entry(const DecodedInstruction& in) {
    const PentiumEntry& e = g_table[in.two_byte ? 256 + in.opcode2 : in.opcode];
    if (e.kind != kGroup) return e;
    return g_groups[e.value0 < 14 ? e.value0 : 0][(in.modrm >> 3) & 7];
}

// Neither helper is defined for zero; BitScanCyclesPentium returns early for that operand.
inline int HighBit(uint32_t v) { return 31 - __builtin_clz(v); }
inline int LowBit(uint32_t v) { return __builtin_ctz(v); }

}  // namespace

// Every entry is first reset to kNone, so an opcode left out below gets -1 from PentiumCycles and
// falls back to the general cycle tables. A later Put replaces an earlier one for the same opcode.
// Repeated calls return at once.
void CpuTiming::BuildPentiumTables() {
    if (g_built) return;
    g_built = true;
    for (auto& e : g_table) e = PentiumEntry{};
    for (auto& g : g_groups)
        for (auto& e : g) e = PentiumEntry{};
    // Operations that write their result back to memory: 3 cycles there against 1 on registers.
    // Flag 0x10 lets PairingClass mark the memory form for the pairing rules.
    List({0x00, 0x01, 0x08, 0x09, 0x20, 0x21, 0x28, 0x29, 0x30, 0x31}, kPlain, UV, 0x10, 1, 3);
    // Loads combined with an operation cost 2 from memory. CMP and TEST belong here even with a
    // memory first operand, since they write nothing back.
    List({0x02, 0x03, 0x0A, 0x0B, 0x22, 0x23, 0x2A, 0x2B, 0x32, 0x33, 0x38, 0x39, 0x3A, 0x3B, 0x84, 0x85}, kPlain, UV,
         0, 1, 2);
    List({0x04, 0x05, 0x0C, 0x0D, 0x24, 0x25, 0x2C, 0x2D, 0x34, 0x35, 0x3C, 0x3D, 0x8D, 0x90, 0xA8, 0xA9}, kPlain, UV,
         0, 1, 1);
    Range(0x40, 0x4F, kPlain, UV, 0, 1, 1);
    Range(0x88, 0x8B, kPlain, UV, 0, 1, 1);
    Range(0xA0, 0xA3, kPlain, UV, 0, 1, 1);
    Range(0xB0, 0xBF, kPlain, UV, 0, 1, 1);
    List({0x06, 0x0E, 0x16, 0x1E, 0x8C, 0x9B}, kPlain, NP, 0, 1, 1);
    // A zero second value means that protected mode has no fixed figure here, so the charge comes
    // from the fallback in AccountPentiumInstruction.
    List({0x07, 0x17, 0x1F, 0xEA}, kByMode, NP, 0, 3, 0);
    // Add and subtract with carry have the cycle counts of their plain counterparts but can pair
    // only in the U pipe.
    List({0x10, 0x11, 0x18, 0x19}, kPlain, PU, 0x10, 1, 3);
    List({0x12, 0x13, 0x1A, 0x1B}, kPlain, PU, 0, 1, 2);
    List({0x14, 0x15, 0x1C, 0x1D}, kPlain, PU, 0, 1, 1);
    List({0x27, 0x2F, 0x37, 0x3F, 0x86, 0x87, 0x98, 0xC2, 0xC9}, kPlain, NP, 0, 3, 3);
    // Flag 0x02 marks pushes and 0x04 pops. Either one makes the stack pointer count as written
    // for pairing.
    Range(0x50, 0x57, kPlain, UV, 0x02, 1, 1);
    List({0x68, 0x6A}, kPlain, UV, 0x02, 1, 1);
    Range(0x58, 0x5F, kPlain, UV, 0x04, 1, 1);
    List({0x60, 0x61}, kPlain, NP, 0, 5, 5);
    Put(0x62, kPlain, NP, 0, 8, 8);
    List({0x63, 0xFA, 0xFB}, kPlain, NP, 0, 7, 7);
    List({0x69, 0x6B, 0xD5}, kPlain, NP, 0, 10, 10);
    // Port instructions carry no table values: the cycles already in step_cycles are used as their
    // base.
    List({0x6C, 0x6D, 0x6E, 0x6F, 0xE4, 0xE5, 0xE6, 0xE7, 0xEC, 0xED, 0xEE, 0xEF}, kIo, NP, 0, 0, 0);
    Range(0x70, 0x7F, kBranch, PV, 0, 1, 1);
    Range(0x80, 0x83, kGroup, 0, 0, 0, 0);
    Put(0x8E, kMovSeg, NP, 0, 2, 3);
    Put(0x8F, kGroup, 0, 0, 1, 0);
    List({0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x99, 0x9E, 0x9F, 0xC3, 0xF5, 0xF8, 0xF9, 0xFC, 0xFD}, kPlain, NP,
         0, 2, 2);
    List({0x9A, 0xC4, 0xC5, 0xCA, 0xCB}, kByMode, NP, 0, 4, 0);
    Put(0x9C, kByMode, NP, 0, 3, 9);
    Put(0x9D, kByMode, NP, 0, 4, 14);
    List({0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}, kString, NP, 0, 0, 0);
    List({0xC0, 0xC1}, kGroup, 0, 0, 3, 0);
    List({0xC6, 0xC7}, kGroup, 0, 0, 2, 0);
    Put(0xC8, kEnter, NP, 0, 0, 0);
    Put(0xCF, kByMode, NP, 0, 7, 0);
    List({0xD0, 0xD1}, kGroup, 0, 0, 4, 0);
    List({0xD2, 0xD3}, kGroup, 0, 0, 5, 0);
    Put(0xD4, kPlain, NP, 0, 18, 18);
    Put(0xD7, kPlain, NP, 0, 4, 4);
    Range(0xD8, 0xDF, kX87, NP, 0, 0, 0);
    // Taken comes first here: LOOPE and LOOPNE cost 7 when they jump and 8 when they fall through,
    // while JCXZ below is dearer when it jumps.
    List({0xE0, 0xE1}, kLoop, NP, 0, 7, 8);
    Put(0xE2, kLoop, NP, 0, 5, 6);
    Put(0xE3, kLoop, NP, 0, 6, 5);
    Put(0xE8, kPlain, PV, 0x02, 1, 1);
    List({0xE9, 0xEB}, kPlain, PV, 0, 1, 1);
    List({0xF6, 0xF7}, kGroup, 0, 0, 6, 0);
    List({0xFE, 0xFF}, kGroup, 0, 0, 7, 0);

    // Offset of the 0F opcodes in g_table.
    constexpr int T = 256;
    Put(T + 0x00, kGroup, 0, 0, 8, 0);
    Put(T + 0x01, kGroup, 0, 0, 9, 0);
    List({T + 0x02, T + 0x03}, kPlain, NP, 0, 8, 8);
    List({T + 0x06, T + 0xAF, T + 0xC7}, kPlain, NP, 0, 10, 10);
    Put(T + 0x08, kPlain, NP, 0, 15, 15);
    Put(T + 0x09, kPlain, NP, 0, 2000, 2000);
    List({T + 0x20, T + 0xA4, T + 0xAC}, kPlain, NP, 0, 4, 4);
    Put(T + 0x21, kGroup, 0, 0, 12, 0);
    Put(T + 0x22, kGroup, 0, 0, 11, 0);
    Put(T + 0x23, kGroup, 0, 0, 13, 0);
    Put(T + 0x30, kPlain, NP, 0, 30, 30);
    Put(T + 0x32, kPlain, NP, 0, 20, 20);
    Range(T + 0x80, T + 0x8F, kBranch, PV, 0, 1, 1);
    Range(T + 0x90, T + 0x9F, kPlain, NP, 0, 1, 2);
    List({T + 0xA0, T + 0xA8}, kPlain, NP, 0, 1, 1);
    Range(T + 0xC8, T + 0xCF, kPlain, NP, 0, 1, 1);
    List({T + 0xA1, T + 0xA9}, kByMode, NP, 0, 3, 0);
    Put(T + 0xA2, kPlain, NP, 0, 12, 12);
    Put(T + 0xA3, kPlain, NP, 0, 4, 9);
    List({T + 0xA5, T + 0xAD}, kPlain, NP, 0, 4, 5);
    List({T + 0xAB, T + 0xB3, T + 0xBB}, kPlain, NP, 0, 7, 13);
    List({T + 0xB0, T + 0xB1}, kPlain, NP, 0, 5, 6);
    List({T + 0xB2, T + 0xB4, T + 0xB5}, kByMode, NP, 0, 4, 0);
    List({T + 0xB6, T + 0xB7, T + 0xBE, T + 0xBF}, kPlain, NP, 0, 3, 3);
    Put(T + 0xBA, kGroup, 0, 0, 10, 0);
    List({T + 0xBC, T + 0xBD}, kBitScan, NP, 0, 0, 0);
    List({T + 0xC0, T + 0xC1}, kPlain, NP, 0, 3, 4);

    // Columns 2 and 3 are ADC and SBB, limited to the U pipe. Column 7, CMP, is set apart because
    // it does not write memory and so needs neither flag 0x10 nor the third cycle.
    for (int r = 0; r < 7; ++r) G(0, r, kPlain, (r == 2 || r == 3) ? PU : UV, 0x10, 1, 3);
    G(0, 7, kPlain, UV, 0, 1, 2);
    // Flag 0x40 withdraws pairing from the memory form: POP to a register may use either pipe, POP
    // to memory pairs with nothing. PUSH in group 7 uses the same flag.
    G(1, 0, kPlain, UV, 0x44, 1, 3);
    G(2, 0, kPlain, UV, 0, 1, 1);
    for (int r = 0; r < 8; ++r) {
        // RCL and RCR: with an immediate or CL count their time can grow with the count, so groups
        // 3 and 5 give them kRotate. Group 4, the shifts by one, keeps fixed values for them.
        const bool rc = r == 2 || r == 3;
        G(3, r, rc ? kRotate : kPlain, PU, 0x10, rc ? 8 : 1, rc ? 10 : 3);
        G(4, r, kPlain, PU, 0x10, 1, 3);
        G(5, r, rc ? kRotate : kPlain, NP, 0, rc ? 7 : 4, rc ? 9 : 4);
        G(13, r, kPlain, NP, 0, (r == 4 || r == 5) ? 12 : 11, (r == 4 || r == 5) ? 12 : 11);
    }
    G(6, 0, kPlain, NP, 0, 1, 2);
    G(6, 1, kPlain, NP, 0, 1, 2);
    G(6, 2, kPlain, NP, 0, 1, 3);
    G(6, 3, kPlain, NP, 0, 1, 3);
    for (int r = 4; r < 8; ++r) G(6, r, kMulDiv, NP, 0, 0, 0);
    G(7, 0, kPlain, UV, 0x10, 1, 3);
    G(7, 1, kPlain, UV, 0x10, 1, 3);
    G(7, 2, kPlain, NP, 0, 2, 2);
    G(7, 3, kByMode, NP, 0, 5, 0);
    G(7, 4, kPlain, NP, 0, 2, 2);
    G(7, 5, kByMode, NP, 0, 4, 0);
    G(7, 6, kPlain, UV, 0x42, 1, 2);
    const uint16_t g8[6] = {2, 2, 9, 10, 7, 7};
    for (int r = 0; r < 6; ++r) G(8, r, kPlain, NP, 0, g8[r], g8[r]);
    const uint16_t g9[8] = {4, 4, 6, 6, 4, 0, 8, 29};
    // Column 5 stays kNone; the 0 in g9 only holds its place.
    for (int r = 0; r < 8; ++r)
        if (r != 5) G(9, r, kPlain, NP, 0, g9[r], g9[r]);
    G(10, 4, kPlain, NP, 0, 4, 4);
    for (int r = 5; r < 8; ++r) G(10, r, kPlain, NP, 0, 7, 8);
    G(11, 0, kPlain, NP, 0, 22, 22);
    G(11, 2, kPlain, NP, 0, 12, 12);
    G(11, 3, kPlain, NP, 0, 21, 21);
    G(11, 4, kPlain, NP, 0, 14, 14);
    const uint16_t g12[8] = {2, 2, 2, 2, 12, 12, 11, 11};
    for (int r = 0; r < 8; ++r) G(12, r, kPlain, NP, 0, g12[r], g12[r]);
}

// Cycles of BSF and BSR for operand v, with operand_size in bytes. The time depends on the bit
// that is found, so the caller must supply the real operand value.
uint32_t CpuTiming::BitScanCyclesPentium(bool forward, uint32_t v, unsigned operand_size, bool memory) {
    const int32_t m = memory ? 1 : 0;
    if (v == 0) return uint32_t(6 + m);
    if (forward) {
        const int32_t d = LowBit(v);
        // Whole bytes skipped cost 4 each, and the steps inside the last byte 3 each. With the
        // lowest set bit at 13 and a register operand: d & 3 is 1, bit 2 of d is 1, d >> 3 is 1,
        // giving 18 + 6 + 4 = 28.
        return uint32_t(18 + m + 3 * ((d & 3) + ((d >> 2) & 1)) + 4 * (d >> 3));
    }
    // The reverse scan gets cheaper the higher the bit lies. For a 32-bit register, bit 31 gives
    // 64 + 8 - 1 - 62 = 9 and bit 0 gives 71; a memory operand adds one.
    return uint32_t(int32_t(operand_size) * 16 + 8 - (1 - m) - 2 * HighBit(v));
}

// Base cycles before pairing and waits. A negative result means that this model has no figure and
// the caller must look elsewhere; x87 and port instructions also end there, as the caller handles
// them before calling.
int32_t CpuTiming::PentiumCycles(Cpu& cpu, const DecodedInstruction& in, int taken) {
    const PentiumEntry& e = Entry(in);
    const bool mem = in.memory_operand != 0;
    const bool pm = cpu.mode == CPU_MODE_PROTECTED;
    const uint8_t reg = (in.modrm >> 3) & 7;
    switch (e.kind) {
        case kPlain:
        case kBranch: return mem ? e.value1 : e.value0;
        case kLoop: return taken ? e.value0 : e.value1;
        case kString: {
            // Element 1 is the count register, cut to CX under 16-bit addressing. With a repeat
            // prefix, a count of zero has its own price; resumed iterations are charged in
            // AccountPentiumInstruction, not here.
            const uint32_t n = in.address_size == 2 ? (register_snapshot[1] & 0xFFFF) : register_snapshot[1];
            const bool r = in.repeat != 0;
            switch (in.opcode) {
                case 0xA4:
                case 0xA5: return !r ? 4 : n == 0 ? 6 : n == 1 ? 13 : 14;
                case 0xA6:
                case 0xA7: return !r ? 5 : n == 0 ? 7 : in.repeat == 3 ? 12 : 13;
                case 0xAA:
                case 0xAB: return !r ? 3 : n == 0 ? 6 : 10;
                case 0xAC:
                case 0xAD: return !r ? 2 : n == 0 ? 7 : 10;
                default: return !r ? 4 : n == 0 ? 7 : 12;
            }
        }
        case kByMode: {
            const uint16_t v = pm ? e.value1 : e.value0;
            return v ? v : -1;
        }
        case kMovSeg: return pm ? -1 : (mem ? e.value1 : e.value0);
        case kMulDiv: {
            // 0xF6 is the byte form whatever the operand size says. Divisions then read column 0,
            // 1 or 2 for 8, 16 or 32 bits; the multiplications cost 10 for 32 bits and 11
            // otherwise.
            const uint32_t size = in.opcode == 0xF6 ? 1 : in.operand_size;
            const int i = size == 1 ? 0 : size == 2 ? 1 : 2;
            static const int32_t kDiv[3] = {17, 25, 41}, kIdiv[3] = {22, 30, 46};
            if (reg == 6) return kDiv[i];
            if (reg == 7) return kIdiv[i];
            return size == 4 ? 10 : 11;
        }
        case kRotate: {
            const uint32_t w = (in.opcode == 0xC0 || in.opcode == 0xD2) ? 8 : in.operand_size * 8u;
            // Opcodes up to 0xC1 take the count from the immediate, the others from CL. Both wrap
            // at 32 as on the processor.
            const uint32_t count = ((in.opcode <= 0xC1) ? in.immediate : (register_snapshot[1] & 0xFF)) % 32;
            const uint32_t h = mem ? e.value1 : e.value0;
            // Only a count above the operand width costs extra. An 8-bit register rotated by CL =
            // 20 gives 7 + (20 / 8) * 7 + 1 = 22; a count of exactly 8 stays at 7.
            return int32_t(count > w ? h + (count / w) * 7 + 1 : h);
        }
        case kBitScan:
            // The operand is peeked at only for this kind, because no table value can stand for a
            // time that depends on data.
            return int32_t(BitScanCyclesPentium(in.opcode2 == 0xBC, PeekOperandValue(cpu, in, in.operand_size * 8),
                                                in.operand_size, mem));
        case kEnter: {
            // The nesting level wraps at 32. Levels 0, 1, 2 and 3 give 11, 15, 19 and 21 cycles.
            const int32_t level = int32_t(in.immediate2 & 0x1F);
            return level == 0 ? 11 : level == 1 ? 15 : 15 + 2 * level;
        }
        default: return -1;
    }
}

// Returns the cycles the instruction holds up the integer side, and stores in *busy how long the
// FPU keeps working afterwards. Zero busy time means that later x87 instructions need not wait for
// this one.
uint32_t CpuTiming::PentiumFpuCycles(const Cpu& cpu, const DecodedInstruction& in, uint32_t* busy) {
    *busy = 0;
    uint32_t b = 39;
    if (cpu.fpu) {
        // Division time follows the precision control field: 19 for single, 33 for double, 39 for
        // extended. The 39 also serves when no FPU is attached.
        const uint32_t pc = (cpu.fpu->control_word >> 8) & 3;
        b = pc == 0 ? 19 : pc == 2 ? 33 : 39;
    }
    const uint8_t op = in.opcode, modrm = in.modrm, reg = (modrm >> 3) & 7;
    const bool mem = in.memory_operand != 0;
    const bool pm = cpu.mode == CPU_MODE_PROTECTED;
    switch (op) {
        case 0xD8:
        case 0xDC:
            // Columns 6 and 7 are the divisions. They issue in one cycle and leave the rest as
            // busy time, so integer code can run beside them.
            if (reg >= 6) *busy = b;
            return 1;
        case 0xDA:
        case 0xDE:
            if (mem) {
                // Integer operands must be converted first: a division adds 3 to its busy time,
                // while the other operations take 4 cycles at issue.
                if (reg >= 6) {
                    *busy = b + 3;
                    return 1;
                }
                return 4;
            }
            if (op == 0xDE && reg != 3 && reg >= 6) *busy = b;
            return 1;
        case 0xD9:
            // Loading the environment, column 4, is the one memory form of this opcode whose time
            // depends on the mode.
            if (mem) return (reg == 4 && pm) ? 33 : kD9Memory[reg];
            if (modrm < 0xE0) return 1;
            if (modrm == 0xFA) *busy = 70;
            return kD9Register[modrm - 0xE0];
        case 0xDB:
            if (mem) return kDbMemory[reg];
            return modrm == 0xE2 ? 9 : modrm == 0xE3 ? 12 : 1;
        case 0xDD:
            if (!mem) return 1;
            if (reg == 4) return pm ? 70 : in.operand_size == 4 ? 95 : 75;
            if (reg == 6) return pm ? 124 : in.operand_size == 4 ? 151 : 127;
            return kDdMemory[reg];
        default:  // DF
            if (mem) return kDfMemory[reg];
            return modrm == 0xE0 ? 2 : 1;
    }
}

// Packs what PentiumPairWith needs into one word: stack flags 0x06, memory write-back 0x10, x87
// marks 0x08, 0x20 and 0x80, limits 0x100 and 0x200, and the pairing class from bit 24 up. The
// value depends only on the decoded instruction and the prefix count, so it can be cached.
uint32_t CpuTiming::PairingClass(const DecodedInstruction& in, uint32_t prefixes) {
    const PentiumEntry& e = Entry(in);
    const bool mem = in.memory_operand != 0;
    uint32_t v = e.pair_flags & 0x06;
    if ((e.pair_flags & 0x10) && mem) v |= 0x10;
    if (e.kind == kX87) {
        const uint8_t op = in.opcode, modrm = in.modrm, reg = (modrm >> 3) & 7;
        const bool regf = !mem;
        // Mark 0x08 collects the basic x87 operations, among them loads, arithmetic, compares,
        // FCHS and FABS. For DE register forms, columns 2 and 3 are left out.
        if (op == 0xD8 || op == 0xDC || (op == 0xDE && regf && reg != 2 && reg != 3) || (op == 0xD9 && reg == 0) ||
            (op == 0xDD && !regf && reg == 0) || (op == 0xD9 && (modrm == 0xE0 || modrm == 0xE1 || modrm == 0xE4)) ||
            (op == 0xDD && modrm >= 0xE0 && modrm <= 0xEF) || (op == 0xDA && modrm == 0xE9))
            v |= 0x08;
        // Column 1 is multiplication, which gets a mark of its own on top of 0x08.
        if (reg == 1 && (op == 0xD8 || op == 0xDC || (op == 0xDE && regf))) v |= 0x20;
        // FXCH, the register form of D9 column 1.
        if (op == 0xD9 && regf && reg == 1) v |= 0x80;
    }
    if (prefixes) v |= 0x100;
    // An immediate together with a displacement restricts pairing just as a prefix does, hence the
    // same bit 0x100. These opcodes carry an immediate, so only the displacement remains to be
    // found.
    if (!in.two_byte && mem &&
        (in.opcode == 0x80 || in.opcode == 0x81 || in.opcode == 0x83 || in.opcode == 0xC6 || in.opcode == 0xC7)) {
        const uint8_t mod = in.modrm >> 6, rm = in.modrm & 7;
        bool disp = mod == 1 || mod == 2;
        // With mod 0 a displacement is present only in the special encodings: rm 6 under 16-bit
        // addressing, rm 5 or a SIB base of 5 under 32-bit addressing.
        if (mod == 0) {
            if (in.address_size == 2)
                disp = rm == 6;
            else
                disp = rm == 5 || (rm == 4 && (in.sib & 7) == 5);
        }
        if (disp) v |= 0x100;
    }
    const uint32_t length = in.next_address - in.address;
    // Prefix bytes are not held against the length limit, and a repeat prefix has its own
    // allowance. An instruction of 8 bytes without prefixes is over the limit; with one prefix it
    // is not.
    if (length > 7 + prefixes + (in.repeat ? 1u : 0u)) v |= 0x200;
    const uint32_t cls = ((e.pair_flags & 0x40) && mem) ? 0 : e.pair_class;
    return v | (cls << 24);
}

// One bit per register used to form an address, bit 0 for EAX up to bit 7 for EDI. AddressRegister
// yields one register at most, so the index register is added here.
uint32_t CpuTiming::AddressRegisterMask(const DecodedInstruction& in) {
    const int r = AddressRegister(in);
    uint32_t mask = r >= 0 ? (1u << r) : 0;
    if (in.memory_operand) {
        const uint8_t rm = in.modrm & 7;
        if (in.address_size == 2) {
            // The 16-bit forms rm 0 to 3 pair BX or BP with an index: SI (0x40) for 0 and 2, DI
            // (0x80) for 1 and 3.
            if (rm <= 3) mask |= (rm == 0 || rm == 2) ? 0x40 : 0x80;
        } else if (rm == 4 && ((in.sib >> 3) & 7) != 4) {
            // Index 4 in the SIB byte encodes no index, so ESP is not added for it. Index 1 adds
            // bit 1, ECX.
            mask |= 1u << ((in.sib >> 3) & 7);
        }
    }
    return mask;
}

namespace {

// Registers that a one-byte instruction names beside its address registers.
uint32_t NamedRegisterMask(const DecodedInstruction& in) {
    // Two-byte opcodes leave with an empty mask, so UsedRegisterMask then holds just their address
    // registers.
    uint32_t mask = 0;
    if (in.two_byte) return mask;
    const uint8_t op = in.opcode;
    const bool byte_form = (op < 0x40 && !(op & 1)) || op == 0x80 || op == 0x82 || op == 0x84 || op == 0x86 ||
                           op == 0x88 || op == 0x8A || op == 0xC0 || op == 0xC6 || op == 0xD0 || op == 0xD2 ||
                           op == 0xF6 || op == 0xFE;
    // Byte registers 4 to 7 are AH, CH, DH and BH, the upper halves of registers 0 to 3. Masking
    // with 3 folds BH (7) onto EBX (3), so that both halves count as one register.
    const uint32_t md = byte_form ? 3 : 7;
    const uint32_t reg = ((in.modrm >> 3) & 7) & md, rm = (in.modrm & 7) & md;
    const bool regform = !in.memory_operand;
    if (op < 0x40) {
        // The low three bits give the operand layout of the arithmetic block: 4 and 5 use the
        // accumulator, 0 to 3 a ModRM byte, 6 and 7 name no register here.
        if ((op & 7) == 4 || (op & 7) == 5)
            mask |= 1;
        else if (!(op & 4)) {
            mask |= 1u << reg;
            if (regform) mask |= 1u << rm;
        }
    } else if (op <= 0x5F) {
        mask |= 1u << (op & 7);
    } else if (op >= 0x84 && op <= 0x8B) {
        mask |= 1u << reg;
        if (regform) mask |= 1u << rm;
    } else if (op == 0x8D) {
        mask |= 1u << reg;
    } else if ((op >= 0x80 && op <= 0x83) || op == 0x8F || op == 0xC0 || op == 0xC1 || op == 0xC6 || op == 0xC7 ||
               (op >= 0xD0 && op <= 0xD3) || op >= 0xF6) {
        if (regform) mask |= 1u << rm;
    } else if (op >= 0x90 && op <= 0x97) {
        // Exchanges with the accumulator involve both registers; 0x90 simply sets bit 0 twice.
        mask |= 1u | (1u << (op & 7));
    } else if (op >= 0xA0 && op <= 0xA3) {
        mask |= 1;
    } else if (op == 0xA8 || op == 0xA9) {
        mask |= 1;
    } else if (op >= 0xB0 && op <= 0xBF) {
        // 0xB0 to 0xB7 load byte registers, folded as above: 0xB4 loads AH and gives bit 0.
        mask |= 1u << (op < 0xB8 ? (op & 3) : (op & 7));
    }
    return mask;
}

}  // namespace

uint32_t CpuTiming::UsedRegisterMask(const DecodedInstruction& in) {
    return AddressRegisterMask(in) | NamedRegisterMask(in);
}

// Number of accesses that are charged the memory wait. It must fit the access class given by
// AccessClass, since the two together decide the wait.
uint32_t CpuTiming::MemoryAccessCount(const DecodedInstruction& in) {
    // LEA has a memory operand but only computes its address.
    if (!in.two_byte && in.opcode == 0x8D) return 0;
    const uint32_t cls = AccessClass(in) & 0x3F;
    const uint32_t mem = in.memory_operand ? 1 : 0;
    switch (cls) {
        case 0:
        case 1:
        case 2:
        case 13:
        case 14:
        case 15: return mem;
        // Read and write back, so two accesses for a memory operand and none for a register.
        case 3: return 2 * mem;
        case 6:
        case 7: return mem ? 2 : 1;
        // MOVS and CMPS touch two memory operands, the other instructions of this class one.
        case 10: return (!in.two_byte && in.opcode >= 0xA4 && in.opcode <= 0xA7) ? 2 : 1;
        case 16:
        case 18: return 2;
        case 19:
        case 20: return 8;
        default: return cls >= 21 ? mem : 1;
    }
}

uint32_t CpuTiming::TryPair(uint32_t p, uint32_t f, uint32_t w, uint32_t c, uint32_t used, uint32_t* charge) {
    return PentiumPairWith(p, f, w, c, used, charge);
}

// Returns how long an x87 instruction at this position must wait for the FPU, and moves the busy
// deadline when it starts long work itself. If now is 1000, the deadline 1030 and busy 39, it
// waits 30 and the new deadline is 1069.
uint32_t CpuTiming::FpuWaitCycles(Cpu& cpu, uint32_t position, uint32_t busy) {
    const uint64_t total = cpu.cycle_counter ? *cpu.cycle_counter : 0;
    const uint32_t synced = cpu.bus_context ? cpu.bus_context->synced_cycles : 0;
    // The cycles already synced are taken off again, so that position is added to a time that does
    // not contain them.
    const uint64_t now = total + uint64_t(cpu.tsc_offset) + position - synced;
    uint32_t wait = 0;
    if (now < cpu.fpu_busy_until) {
        const uint64_t d = cpu.fpu_busy_until - now;
        wait = d > 0xFFFF ? 0xFFFF : uint32_t(d);
    }
    // Zero busy time must leave the deadline alone; storing now + wait would lose the remainder of
    // a wait capped at 0xFFFF.
    if (busy) cpu.fpu_busy_until = now + wait + busy;
    return wait;
}

// Instructions that do not wait for a busy FPU, such as FXCH, FLD1 and FNSTSW AX. The caller skips
// FpuWaitCycles for them altogether, so one with busy time of its own must not be listed or that
// time would be lost.
bool CpuTiming::SkipsFpuWait(const DecodedInstruction& in) {
    const uint8_t op = in.opcode, modrm = in.modrm;
    const bool mem = in.memory_operand != 0;
    if (op == 0xD9 && !mem) return modrm < 0xD0 || modrm == 0xE0 || modrm == 0xE1 || modrm == 0xE8 || modrm == 0xEE;
    if (op == 0xDD && !mem) return modrm >= 0xD0 && modrm <= 0xDF;
    if (op == 0xDF && !mem) return modrm == 0xE0;
    if (op == 0xD9 && mem) return ((modrm >> 3) & 7) == 5;
    return false;
}

// Recomputes a slot from cpu.instr after a key mismatch. Only facts fixed by the instruction and
// its prefix count may go in; register values and the processor mode can change while the key
// still matches.
void CpuTiming::FillPairSlot(Cpu& cpu, PairCacheEntry& slot, const uint64_t* key, uint32_t key2) {
    const DecodedInstruction& in = cpu.instr;
    PentiumPairInfo& p = slot.info;
    p.pairing_value = PairingClass(in, cpu.timing_state.prefix_count);
    p.written_mask = WrittenRegisterMask(in);
    p.address_mask = AddressRegisterMask(in);
    p.used_mask = p.address_mask | NamedRegisterMask(in);
    p.memory_accesses = MemoryAccessCount(in);
    // Each prefix costs a cycle, and so does the 0F byte, except on the near conditional jumps 0F
    // 80 to 0F 8F.
    p.prefix_cycles =
        cpu.timing_state.prefix_count + ((in.two_byte && !(in.opcode2 >= 0x80 && in.opcode2 <= 0x8F)) ? 1 : 0);
    const PentiumEntry& e = Entry(in);
    // Lets a reader of the slot take the base cycles directly; the marker sends other kinds
    // through the full calculation.
    slot.plain_cycles = e.kind == kPlain ? (in.memory_operand ? e.value1 : e.value0) : kNotPlain;
    // Bit 4 is ESP, added for pushes and pops. It is kept apart from written_mask because the
    // address interlock must not see this implicit update.
    slot.written_pair = (p.pairing_value & 0x06) ? (p.written_mask | 0x10) : p.written_mask;
    // The memo belonged to the slot's former instruction and would give its results to the new
    // one.
    slot.memo_in = kNoMemo;
    slot.key[0] = key[0];
    slot.key[1] = key[1];
    // A prefix count beyond the key's byte never matches again.
    slot.key2 = cpu.timing_state.prefix_count > 0xFF ? 0 : key2;
}

// Replaces cpu.step_cycles with the Pentium charge and advances the pairing, interlock and FPU
// state. A null info means the facts come from the pair cache, refilled here if its key differs.
void CpuTiming::AccountPentiumInstruction(Cpu& cpu, const PentiumPairInfo* info) {
    const DecodedInstruction& in = cpu.instr;
    if (!info) {
        // Everything below that the key does not cover is read afresh each time.
        uint64_t key[2];
        uint32_t key2;
        PairCacheEntry& slot = PairSlot(cpu, key, &key2);
        if (slot.key2 != key2 || slot.key[0] != key[0] || slot.key[1] != key[1]) FillPairSlot(cpu, slot, key, key2);
        info = &slot.info;
    }
    // Saved because step_cycles is overwritten at the end; it is the base for port instructions
    // and the last resort for instructions without a figure.
    const uint32_t handler = uint32_t(cpu.step_cycles);
    // Cycles carried over from before are charged once, so they are cleared as soon as they are
    // read.
    const uint32_t t = carried_cycles;
    carried_cycles = 0;
    const PentiumEntry& e = Entry(in);
    const uint32_t accesses = info ? info->memory_accesses : MemoryAccessCount(in);
    auto memory_wait = [&]() {
        // Fixed point with 8 fraction bits, the remainder kept for the next instruction. With a
        // wait of 0x180 (1.5 cycles) and one access each, two instructions starting from fraction
        // 0 pay 1 and then 2. Each call moves the fraction, so each path calls it once.
        const uint32_t o = accesses * pentium_memory_wait + cpu.pentium_cycle_fraction;
        cpu.pentium_cycle_fraction = o & 0xFF;
        return o >> 8;
    };

    // A resumed repeat pays only for its next iteration, without start-up cost, prefixes or
    // pairing. Clearing the pairing state keeps the following instruction from pairing with it.
    if (rep_resumed) {
        uint32_t count;
        if (e.kind == kIo)
            count = handler;
        else {
            const uint8_t op = in.opcode;
            count = (op == 0xA4 || op == 0xA5 || op == 0xAA || op == 0xAB) ? 1 : (op == 0xAC || op == 0xAD) ? 3 : 4;
        }
        cpu.pairing_state = 0;
        count += memory_wait();
        cpu.step_cycles = uint64_t(t) + count;
        return;
    }

    int taken = 0;
    if (e.kind == kBranch || e.kind == kLoop) taken = BranchTaken(cpu, in);

    uint32_t prefix_cycles = 0;
    uint32_t c;
    uint32_t busy = 0;
    if (e.kind == kIo) {
        c = handler;
    } else {
        if (info)
            prefix_cycles = info->prefix_cycles;
        else
            prefix_cycles =
                cpu.timing_state.prefix_count + ((in.two_byte && !(in.opcode2 >= 0x80 && in.opcode2 <= 0x8F)) ? 1 : 0);
        if (e.kind == kPlain) {
            // The common case, worked out here rather than through PentiumCycles.
            c = in.memory_operand ? e.value1 : e.value0;
        } else if (e.kind == kX87) {
            c = PentiumFpuCycles(cpu, in, &busy);
        } else {
            int32_t v = PentiumCycles(cpu, in, taken);
            // Fallbacks in order: the general table, then the operand-dependent figure if that
            // answers -2, and finally the handler's own cycles if the result is still negative.
            if (v < 0) v = InstructionCycles(cpu, in, taken);
            if (v == -2) v = int32_t(OperandCycles(cpu, in));
            c = v < 0 ? handler : uint32_t(v);
        }
    }

    uint32_t f, w, used, address;
    if (info) {
        f = info->pairing_value;
        w = info->written_mask;
        used = info->used_mask;
        address = info->address_mask;
    } else {
        f = PairingClass(in, cpu.timing_state.prefix_count);
        w = WrittenRegisterMask(in);
        address = AddressRegisterMask(in);
        used = address | NamedRegisterMask(in);
    }
    const uint32_t w_pair = (f & 0x06) ? (w | 0x10) : w;
    uint32_t v = 0;
    // v receives the cycles to charge in place of c, and h the state for the next instruction. Bit
    // 0x40 of h tells that this instruction paired with the one before.
    const uint32_t h = PentiumPairWith(cpu.pairing_state, f, w_pair, c, used, &v);

    // Forming an address from a register the preceding instructions have just written costs one
    // cycle. This must be read before the mask is replaced below.
    const uint32_t interlock = (cpu.interlock_mask & address) ? 1 : 0;

    uint32_t mispredict = 0;
    if (e.kind == kBranch || e.kind == kLoop) {
        const int predicted = PredictsTaken(in) ? 1 : 0;
        // A wrong prediction costs 3 cycles, or 4 for a conditional jump that was paired. It needs
        // h, so pairing has to be settled first.
        if (predicted != taken) mispredict = (e.kind == kBranch && (h & 0x40)) ? 4 : 3;
    }

    uint32_t fpu_wait = 0;
    if (e.kind == kX87 && !SkipsFpuWait(in)) fpu_wait = FpuWaitCycles(cpu, cpu.slice_cycles, busy);

    const uint32_t mwait = memory_wait();
    // After an exception the next instruction comes from a handler, so nothing may pair with or
    // interlock against this one.
    if (cpu.step_exception) {
        cpu.interlock_mask = 0;
        cpu.pairing_state = 0;
    } else {
        // A paired instruction shares its cycle with its partner, so the partner's written
        // registers stay in the mask. The mask takes w, not w_pair, to leave out the implicit
        // stack pointer bit.
        cpu.interlock_mask = uint8_t(w | ((h & 0x40) ? cpu.interlock_mask : 0));
        cpu.pairing_state = h & ~0x40u;
    }
    cpu.step_cycles = uint64_t(t) + prefix_cycles + interlock + mispredict + fpu_wait + mwait + extra_cycles + v;
}

// Static rule: backward jumps are predicted taken, forward ones and a displacement of zero not.
// The immediate must be sign-extended from its encoded width: a short jump with 0xFE is -2 and
// thus predicted taken.
bool CpuTiming::PredictsTaken(const DecodedInstruction& in) {
    int32_t disp;
    if (!in.two_byte)
        disp = int8_t(in.immediate);
    else if (in.operand_size == 2)
        disp = int16_t(in.immediate);
    else
        disp = int32_t(in.immediate);
    return disp < 0;
}

// Stores the Pentium facts of cpu.instr in the decode cache entry and returns whether they are
// usable. Instructions whose base cycles depend on data or on the count are refused and take the
// full path.
bool FillPentiumDecodeFacts(CpuTiming& timing, Cpu& cpu, DecodeCacheEntry& e) {
    // The mark is withdrawn first and set again as the last step, so each early return leaves an
    // entry that does not claim Pentium facts, even if some fields were already written.
    e.key &= ~kDecodeKeyPentium;
    e.pair_known = 0;
    const DecodedInstruction& in = cpu.instr;
    const PentiumEntry& pe = Entry(in);
    // A segment load outside protected mode counts a table value too (the
    // cached form runs only there).
    const bool plain_load = pe.kind == kMovSeg && cpu.mode != CPU_MODE_PROTECTED;
    if (pe.kind != kPlain && pe.kind != kBranch && !plain_load) return false;
    CpuTiming::PairCacheEntry slot{};
    // The slot is a temporary used for its computed facts, so its key does not matter.
    const uint64_t key[2] = {0, 0};
    timing.FillPairSlot(cpu, slot, key, 0);
    const PentiumPairInfo& p = slot.info;
    const uint32_t c = in.memory_operand ? pe.value1 : pe.value0;
    // The entry keeps these counts in single bytes. An instruction of 2000 cycles, such as 0F 09,
    // would be cut to 208, so it is refused.
    if (p.prefix_cycles > 0xFF || p.memory_accesses > 0xFF || c > 0xFF) return false;
    e.pairing_value = p.pairing_value;
    e.used_mask = p.used_mask;
    e.pair_address_mask = uint8_t(p.address_mask);
    e.written_mask = p.written_mask;
    e.written_pair = uint8_t(slot.written_pair);
    e.memory_accesses = uint8_t(p.memory_accesses);
    e.prefix_cycles = uint8_t(p.prefix_cycles);
    e.pentium_cycles = uint8_t(c);
    e.pentium_branch = 0;
    if (pe.kind == kBranch) {
        // Only the one-byte short forms are cached; static prediction: taken when backward.
        if (in.two_byte) return false;
        // 2 stands for predicted taken, 1 for predicted not taken and 0 for no branch. This must
        // agree with PredictsTaken, or cached and uncached runs would charge different penalties.
        e.pentium_branch = int8_t(in.immediate) < 0 ? 2 : 1;
    }
    e.key |= kDecodeKeyPentium;
    return true;
}
