// x86 disassembler: template tables and their rendering.
#include "cpu/disassembler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cpu/instruction_decoder.h"
#include "bus/memory_bus.h"

namespace {

// Indexed by bits 3-5 of the regular ALU opcodes and by the reg field of opcodes 80-83. Opcode
// 0x2B gives 0x2B >> 3 = 5, which is "sub".
constexpr const char* kAluNames[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
// Indexed by the low four opcode bits of the short jumps (70-7F), the near jumps (0F 80-8F) and
// SETcc (0F 90-9F), so 0x75 picks entry 5, "ne".
constexpr const char* kConditions[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                         "s", "ns", "p", "np", "l", "ge", "le", "g"};
// Entry 6 has its own name, "sal", although the processor shifts as for entry 4, so the two
// encodings stay distinguishable in a listing.
constexpr const char* kShiftNames[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "sal", "sar"};
// Both reg 0 and reg 1 are "test". ExpandGroup gives an immediate operand to these two members
// only.
constexpr const char* kGroup3Names[8] = {"test", "test", "not", "neg", "mul", "imul", "div", "idiv"};
// These are complete templates, so ExpandGroup returns them as they are. {FAR} renders as the word
// "far " and {Mp} as a far pointer in memory. Register forms of entries 3 and 5 are turned down by
// RowIsInvalid.
constexpr const char* kGroup5[8] = {"inc {Ev}", "dec {Ev}",      "call {Ev}", "call {FAR}{Mp}",
                                    "jmp {Ev}", "jmp {FAR}{Mp}", "push {Ev}", "@invalid"};
// A null name must be tested before it reaches snprintf; ExpandGroup turns it into "@invalid".
constexpr const char* kGroup6Names[8] = {"sldt", "str", "lldt", "ltr", "verr", "verw", nullptr, nullptr};
// Entry 7 is invalid here because INVLPG does not exist on the 386. ExpandGroup replaces it with
// "invlpg {M}" when the processor is at least a 486.
constexpr const char* kGroup7[8] = {"sgdt {Ms}",   "sidt {Ms}", "lgdt {Ms}", "lidt {Ms}",
                                    "smsw {EwRv}", "@invalid",  "lmsw {Ew}", "@invalid"};
constexpr const char* kGroup8Names[8] = {nullptr, nullptr, nullptr, nullptr, "bt", "bts", "btr", "btc"};
// Entries 0-5 follow the segment register encoding, and the same numbers are used by
// segment_override. Entries 6 and 7 exist because a three-bit reg field indexes the table
// directly.
constexpr const char* kSegmentNames[8] = {"es", "cs", "ss", "ds", "fs", "gs", "?s", "?s"};

// The rows whose text depends on the ModRM byte's reg field (the opcode
// groups) or on the whole ModRM byte (the x87 escapes).
enum class GroupRow : uint8_t {
    // Must stay the first enumerator: the group arrays in Tables are zero-initialised, and zero
    // has to mean that the opcode has no group.
    kNone,
    kX87,
    kAluByte,
    kAluWord,
    kAluSigned,
    kShiftByteImmediate,
    kShiftWordImmediate,
    kShiftByteOne,
    kShiftWordOne,
    kShiftByteCl,
    kShiftWordCl,
    kGroup3Byte,
    kGroup3Word,
    kGroup4,
    kGroup5,
    kGroup6,
    kGroup7,
    kGroup8,
};

// Texts built once: the mnemonic of a row is spliced into its operand form.
struct Tables {
    // Backing store for the texts that Text() builds. The pointer tables below point into it, so a
    // copied Tables object would still refer to the storage of the one it was copied from.
    char storage[256 + 256][32] = {};
    const char* one[256] = {};
    const char* two[256] = {};
    // Overlay rows for two-byte opcodes. FormatInstruction looks in `pentium` first, then here,
    // then in `two`, each overlay only when the context has that processor flag.
    const char* i486[256] = {};
    const char* pentium[256] = {};
    GroupRow one_group[256] = {};
    GroupRow two_group[256] = {};
    int used = 0;

    // Formats one name into the next free slot and returns the slot, so Text("j%s {Jb}", "ne")
    // yields "jne {Jb}". There is no bounds check on `used`: the constructor takes 48 slots for
    // ALU rows and 48 for conditions, 96 of 512. A text longer than 31 characters would be cut.
    const char* Text(const char* format, const char* a = "") {
        char* slot = storage[used++];
        std::snprintf(slot, sizeof(storage[0]), format, a);
        return slot;
    }

    // Fills the tables in one pass. Templates mix literal text with {codes} that FormatOperand
    // expands, and a leading '@' marks a row that prints as a "db" line. An opcode left with
    // neither a text nor a group stays null and is treated as invalid.
    Tables() {
        static const char* const kAluForms[6] = {"%s {Eb},{Gb}", "%s {Ev},{Gv}", "%s {Gb},{Eb}",
                                                 "%s {Gv},{Ev}", "%s al,{Ib}",   "%s {eAX},{Iv}"};
        // Each ALU operation owns eight consecutive opcodes, of which the first six share the same
        // operand forms. Operation 5 with form 1 lands on 5 * 8 + 1 = 0x29, "sub {Ev},{Gv}". The
        // remaining two of each eight come from kRows.
        for (int op = 0; op < 8; ++op)
            for (int form = 0; form < 6; ++form) one[op * 8 + form] = Text(kAluForms[form], kAluNames[op]);
        static const struct {
            uint8_t opcode;
            const char* text;
        } kRows[] = {
            {0x06, "push es"},
            {0x07, "pop es"},
            {0x0E, "push cs"},
            {0x0F, "@escape"},
            {0x16, "push ss"},
            {0x17, "pop ss"},
            {0x1E, "push ds"},
            {0x1F, "pop ds"},
            {0x26, "@prefix"},
            {0x27, "daa"},
            {0x2E, "@prefix"},
            {0x2F, "das"},
            {0x36, "@prefix"},
            {0x37, "aaa"},
            {0x3E, "@prefix"},
            {0x3F, "aas"},
            {0x60, "{PUSHA}"},
            {0x61, "{POPA}"},
            {0x62, "bound {Gv},{Ma}"},
            {0x63, "arpl {Ew},{Gw}"},
            {0x64, "@prefix"},
            {0x65, "@prefix"},
            {0x66, "@prefix"},
            {0x67, "@prefix"},
            {0x68, "push {Iv}"},
            {0x69, "imul {Gv},{Ev},{Iv}"},
            {0x6A, "push {Is}"},
            {0x6B, "imul {Gv},{Ev},{Is}"},
            {0x6C, "insb"},
            {0x6D, "{INSv}"},
            {0x6E, "outsb"},
            {0x6F, "{OUTSv}"},
            {0x84, "test {Eb},{Gb}"},
            {0x85, "test {Ev},{Gv}"},
            {0x86, "xchg {Eb},{Gb}"},
            {0x87, "xchg {Ev},{Gv}"},
            {0x88, "mov {Eb},{Gb}"},
            {0x89, "mov {Ev},{Gv}"},
            {0x8A, "mov {Gb},{Eb}"},
            {0x8B, "mov {Gv},{Ev}"},
            {0x8C, "mov {EwRv},{Sw}"},
            {0x8D, "lea {Gv},{M}"},
            {0x8E, "mov {Sw},{Ew}"},
            {0x8F, "pop {Ev}"},
            {0x90, "nop"},
            {0x98, "{CBW}"},
            {0x99, "{CWD}"},
            {0x9A, "call {FAR}{Ap}"},
            {0x9B, "wait"},
            {0x9C, "{PUSHF}"},
            {0x9D, "{POPF}"},
            {0x9E, "sahf"},
            {0x9F, "lahf"},
            {0xA0, "mov al,{Ob}"},
            {0xA1, "mov {eAX},{Ov}"},
            {0xA2, "mov {Ob},al"},
            {0xA3, "mov {Ov},{eAX}"},
            {0xA4, "movsb"},
            {0xA5, "{MOVSv}"},
            {0xA6, "cmpsb"},
            {0xA7, "{CMPSv}"},
            {0xA8, "test al,{Ib}"},
            {0xA9, "test {eAX},{Iv}"},
            {0xAA, "stosb"},
            {0xAB, "{STOSv}"},
            {0xAC, "lodsb"},
            {0xAD, "{LODSv}"},
            {0xAE, "scasb"},
            {0xAF, "{SCASv}"},
            {0xC2, "ret {Iw}"},
            {0xC3, "ret"},
            {0xC4, "les {Gv},{Mp}"},
            {0xC5, "lds {Gv},{Mp}"},
            {0xC6, "mov {Eb},{Ib}"},
            {0xC7, "mov {Ev},{Iv}"},
            {0xC8, "enter {Iw},{Ib2}"},
            {0xC9, "leave"},
            {0xCA, "retf {Iw}"},
            {0xCB, "retf"},
            {0xCC, "int3"},
            {0xCD, "int {Ib}"},
            {0xCE, "into"},
            {0xCF, "{IRET}"},
            {0xD4, "aam {Ib}"},
            {0xD5, "aad {Ib}"},
            {0xD6, "salc"},
            {0xD7, "xlat"},
            {0xE0, "loopne {Jb}"},
            {0xE1, "loope {Jb}"},
            {0xE2, "loop {Jb}"},
            {0xE3, "{JCXZ} {Jb}"},
            {0xE4, "in al,{Ib}"},
            {0xE5, "in {eAX},{Ib}"},
            {0xE6, "out {Ib},al"},
            {0xE7, "out {Ib},{eAX}"},
            {0xE8, "call {Jv}"},
            {0xE9, "jmp {Jv}"},
            {0xEA, "jmp {FAR}{Ap}"},
            {0xEB, "jmp {Jb}"},
            {0xEC, "in al,dx"},
            {0xED, "in {eAX},dx"},
            {0xEE, "out dx,al"},
            {0xEF, "out dx,{eAX}"},
            {0xF0, "@prefix"},
            {0xF1, "icebp"},
            {0xF2, "@prefix"},
            {0xF3, "@prefix"},
            {0xF4, "hlt"},
            {0xF5, "cmc"},
            {0xF8, "clc"},
            {0xF9, "stc"},
            {0xFA, "cli"},
            {0xFB, "sti"},
            {0xFC, "cld"},
            {0xFD, "std"},
        };
        // Opcodes whose text depends on ModRM, such as 0x80 or 0xF7, are absent from kRows and get
        // their entry in one_group instead.
        for (const auto& row : kRows) one[row.opcode] = row.text;
        static const char* const kReg16[8] = {"inc {rV}", "dec {rV}", "push {rV}", "pop {rV}"};
        // Four runs of eight opcodes, 40-5F, with the register in the low three bits. For i = 0x13
        // the opcode is 0x53 and i / 8 = 2, "push {rV}". Only the first four array entries are
        // ever reached.
        for (int i = 0; i < 32; ++i) one[0x40 + i] = kReg16[i / 8];
        for (int i = 0; i < 16; ++i) {
            one[0x70 + i] = Text("j%s {Jb}", kConditions[i]);
            two[0x80 + i] = Text("j%s {Jv}", kConditions[i]);
            two[0x90 + i] = Text("set%s {Eb}", kConditions[i]);
        }
        // Starts at 1 because 0x90, the exchange of the accumulator with itself, already has its
        // "nop" row.
        for (int i = 1; i < 8; ++i) one[0x90 + i] = "xchg {eAX},{rV}";
        for (int i = 0; i < 8; ++i) {
            one[0xB0 + i] = "mov {r8},{Ib}";
            one[0xB8 + i] = "mov {rV},{Iv}";
            // All eight escapes D8-DF share one group; FormatX87 tells them apart by the opcode.
            one_group[0xD8 + i] = GroupRow::kX87;
        }
        static const struct {
            uint8_t opcode;
            const char* text;
        } kTwo[] = {
            {0x02, "lar {Gv},{Ew}"},
            {0x03, "lsl {Gv},{Ew}"},
            {0x06, "clts"},
            {0x07, "loadall"},
            {0x10, "umov {Eb},{Gb}"},
            {0x11, "umov {Ev},{Gv}"},
            {0x12, "umov {Gb},{Eb}"},
            {0x13, "umov {Gv},{Ev}"},
            {0x20, "mov {Rd},{Cd}"},
            {0x21, "mov {Rd},{Dd}"},
            {0x22, "mov {Cd},{Rd}"},
            {0x23, "mov {Dd},{Rd}"},
            {0x24, "mov {Rd},{Td}"},
            {0x26, "mov {Td},{Rd}"},
            {0xA0, "push fs"},
            {0xA1, "pop fs"},
            {0xA3, "bt {Ev},{Gv}"},
            {0xA4, "shld {Ev},{Gv},{Ib}"},
            {0xA5, "shld {Ev},{Gv},cl"},
            {0xA8, "push gs"},
            {0xA9, "pop gs"},
            {0xAB, "bts {Ev},{Gv}"},
            {0xAC, "shrd {Ev},{Gv},{Ib}"},
            {0xAD, "shrd {Ev},{Gv},cl"},
            {0xAF, "imul {Gv},{Ev}"},
            {0xB2, "lss {Gv},{Mp}"},
            {0xB3, "btr {Ev},{Gv}"},
            {0xB4, "lfs {Gv},{Mp}"},
            {0xB5, "lgs {Gv},{Mp}"},
            {0xB6, "movzx {Gv},{Eb}"},
            {0xB7, "movzx {Gv},{Ew}"},
            {0xBB, "btc {Ev},{Gv}"},
            {0xBC, "bsf {Gv},{Ev}"},
            {0xBD, "bsr {Gv},{Ev}"},
            {0xBE, "movsx {Gv},{Eb}"},
            {0xBF, "movsx {Gv},{Ew}"},
        };
        for (const auto& row : kTwo) two[row.opcode] = row.text;
        struct GroupEntry {
            uint8_t opcode;
            GroupRow group;
        };
        static const GroupEntry kOneGroups[] = {
            {0x80, GroupRow::kAluByte},
            {0x81, GroupRow::kAluWord},
            {0x82, GroupRow::kAluByte},
            {0x83, GroupRow::kAluSigned},
            {0xC0, GroupRow::kShiftByteImmediate},
            {0xC1, GroupRow::kShiftWordImmediate},
            {0xD0, GroupRow::kShiftByteOne},
            {0xD1, GroupRow::kShiftWordOne},
            {0xD2, GroupRow::kShiftByteCl},
            {0xD3, GroupRow::kShiftWordCl},
            {0xF6, GroupRow::kGroup3Byte},
            {0xF7, GroupRow::kGroup3Word},
            {0xFE, GroupRow::kGroup4},
            {0xFF, GroupRow::kGroup5},
        };
        static const GroupEntry kTwoGroups[] = {
            {0x00, GroupRow::kGroup6},
            {0x01, GroupRow::kGroup7},
            {0xBA, GroupRow::kGroup8},
        };
        for (const auto& row : kOneGroups) one_group[row.opcode] = row.group;
        for (const auto& row : kTwoGroups) two_group[row.opcode] = row.group;
        // Kept out of `two` so that a 386 finds null for these opcodes and shows them as bytes.
        // CPUID needs a further test in RowIsInvalid, because not every 486 has it.
        i486[0x08] = "invd";
        i486[0x09] = "wbinvd";
        i486[0xA2] = "cpuid";
        i486[0xB0] = "cmpxchg {Eb},{Gb}";
        i486[0xB1] = "cmpxchg {Ev},{Gv}";
        i486[0xC0] = "xadd {Eb},{Gb}";
        i486[0xC1] = "xadd {Ev},{Gv}";
        for (int i = 0; i < 8; ++i) i486[0xC8 + i] = "bswap {rV}";
        // Rows that exist only with the Pentium flag. For 0F C7 RowIsInvalid additionally demands
        // a memory operand and reg 1.
        pentium[0x30] = "wrmsr";
        pentium[0x31] = "rdtsc";
        pentium[0x32] = "rdmsr";
        pentium[0xAA] = "rsm";
        pentium[0xC7] = "cmpxchg8b {M64}";
    }
};

// The tables are built on the first call and live until the program ends, so the text pointers
// taken from them stay valid. C++ makes the initialisation of a local static safe against
// concurrent first calls.
const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

// x87 memory forms, (opcode - D8) * 8 + reg; null is invalid.
constexpr const char* kX87Memory[64] = {
    "fadd {M32}",   "fmul {M32}",   "fcom {M32}",   "fcomp {M32}", "fsub {M32}",   "fsubr {M32}",  "fdiv {M32}",
    "fdivr {M32}",  "fld {M32}",    nullptr,        "fst {M32}",   "fstp {M32}",   "fldenv {M}",   "fldcw {M16}",
    "fnstenv {M}",  "fnstcw {M16}", "fiadd {M32}",  "fimul {M32}", "ficom {M32}",  "ficomp {M32}", "fisub {M32}",
    "fisubr {M32}", "fidiv {M32}",  "fidivr {M32}", "fild {M32}",  nullptr,        "fist {M32}",   "fistp {M32}",
    nullptr,        "fld {M80}",    nullptr,        "fstp {M80}",  "fadd {M64}",   "fmul {M64}",   "fcom {M64}",
    "fcomp {M64}",  "fsub {M64}",   "fsubr {M64}",  "fdiv {M64}",  "fdivr {M64}",  "fld {M64}",    nullptr,
    "fst {M64}",    "fstp {M64}",   "frstor {M}",   nullptr,       "fnsave {M}",   "fnstsw {M16}", "fiadd {M16}",
    "fimul {M16}",  "ficom {M16}",  "ficomp {M16}", "fisub {M16}", "fisubr {M16}", "fidiv {M16}",  "fidivr {M16}",
    "fild {M16}",   nullptr,        "fist {M16}",   "fistp {M16}", "fbld {M80}",   "fild {M64}",   "fbstp {M80}",
    "fistp {M64}",
};

// Covers INS/OUTS, MOVS/CMPS and STOS/LODS/SCAS. The gap at A8 and A9 is deliberate in the
// encoding: those two are TEST with an immediate.
bool IsStringOpcode(uint8_t op) {
    return (op >= 0x6C && op <= 0x6F) || (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF);
}

// Instructions whose operands do not show the operand size, so a size
// prefix needs its own word.
bool NeedsDataWord(const DisasmInstruction& d) {
    // PUSH and POP of FS and GS, the near conditional jumps, and the descriptor table loads and
    // stores, whose operand always reads "fword ptr".
    if (d.two_byte) {
        const uint8_t op = d.opcode2;
        return op == 0xA0 || op == 0xA1 || op == 0xA8 || op == 0xA9 || (op >= 0x80 && op <= 0x8F) ||
               (op == 0x01 && d.reg < 4);
    }
    switch (d.opcode) {
        case 0x06:
        case 0x07:
        case 0x0E:
        case 0x16:
        case 0x17:
        case 0x1E:
        case 0x1F:
        case 0x68:
        case 0x6A:
        case 0x9A:
        case 0xC2:
        case 0xC3:
        case 0xC8:
        case 0xC9:
        case 0xCA:
        case 0xCB: return true;
        case 0xD9:
        // Memory forms with reg 4 or 6 are fldenv, fnstenv, frstor and fnsave. The operand size
        // selects the layout of the saved block, but their {M} operand prints no size.
        case 0xDD: return d.memory_operand && (d.reg == 4 || d.reg == 6);
        // Relative branches print a target rather than a sized operand, so they are listed by
        // range.
        default: return (d.opcode >= 0xE0 && d.opcode <= 0xEB) || (d.opcode >= 0x70 && d.opcode <= 0x7F);
    }
}

// Register-form, model and LOCK rules that turn a row into a "db" line.
bool RowIsInvalid(const DisasmContext& c) {
    // Works from the decoded fields alone, so a row can have a valid template and still be refused
    // here. FormatInstruction asks after choosing the template and lets this answer win.
    const DisasmInstruction& d = *c.decode;
    if (d.lock && d.lock_invalid) return true;
    const bool reg_form = !d.memory_operand;
    if (d.two_byte) {
        switch (d.opcode2) {
            // The descriptor table members (reg 0-3) and INVLPG (reg 7) need memory. SMSW and
            // LMSW, reg 4 and 6, also accept a register.
            case 0x01: return reg_form && (d.reg <= 3 || d.reg == 7);
            // LOADALL and, below it, UMOV are in the common two-byte table, so the processors that
            // lack them have to be excluded here.
            case 0x07: return c.is486;
            case 0x10:
            case 0x11:
            case 0x12:
            case 0x13: return c.pentium;
            case 0x20:
            // Valid control registers are CR0, CR2 and CR3, plus CR4 on a Pentium. Reg 1 and reg
            // 5-7 are refused on every model.
            case 0x22: return d.reg == 1 || (d.reg >= 4 && !(d.reg == 4 && c.pentium));
            case 0x24:
            // Test registers are TR6 and TR7 on a 386 and TR3 to TR7 on a 486; a Pentium has no
            // such moves.
            case 0x26: return c.pentium || d.reg < (c.is486 ? 3 : 6);
            case 0xA2: return !c.cpuid;
            case 0xB2:
            case 0xB4:
            case 0xB5: return reg_form;
            // Only the memory form with reg 1 is CMPXCHG8B; the other members of this opcode
            // become bytes.
            case 0xC7: return !(d.memory_operand && d.reg == 1);
            default: return false;
        }
    }
    switch (d.opcode) {
        case 0x62:
        case 0x8D:
        case 0xC4:
        case 0xC5: return reg_form;
        case 0x8C: return d.reg >= 6;
        // Reg 1 is CS, which MOV can store (0x8C) but not load, hence the extra test compared with
        // the case above.
        case 0x8E: return d.reg == 1 || d.reg >= 6;
        case 0x8F:
        case 0xC6:
        // For these opcodes the reg field extends the opcode, and only the value 0 is defined.
        case 0xC7: return d.reg != 0;
        case 0xFF: return reg_form && (d.reg == 3 || d.reg == 5);
        default: return false;
    }
}

// Records where a relative branch goes. It runs as a side effect of rendering {Jb} or {Jv}, so
// conditional jumps, loops and near calls get is_branch here. The target is an offset in the
// current code segment; the linear address adds the segment base and wraps at 32 bits.
void SetTarget(const DisasmContext& c, uint32_t target) {
    DisasmRecord* r = c.record;
    if (!r) return;
    r->is_branch = 1;
    r->has_target = 1;
    r->target_selector = c.selector;
    r->target_offset = target;
    r->target_linear = target + c.segment_base;
}

}  // namespace

// Appends printf-style text at *position and advances it, so calls can be chained without length
// checks. The position never passes capacity - 1, where the terminator sits; once it is there,
// later calls do nothing. Callers start with an empty string and position 0.
void Disassembler::Append(char* buffer, size_t capacity, size_t* position, const char* format, ...) {
    // The zero test comes first because capacity - 1 would wrap to a huge value.
    if (capacity == 0 || *position >= capacity - 1) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + *position, capacity - *position, format, args);
    va_end(args);
    // On a formatting error the position stays put, so the next append overwrites whatever was
    // written.
    if (n < 0) return;
    *position += size_t(n);
    // vsnprintf returns the length the text would have needed, which may exceed the space left.
    // With capacity 128, position 120 and a 20-character text, 140 is pulled back to 127.
    if (*position > capacity - 1) *position = capacity - 1;
}

// Widths other than 8 and 16 all select the 32-bit names. In the 8-bit set, numbers 4-7 are the
// high halves: number 4 is "ah" at width 8 but "sp" at width 16.
const char* Disassembler::RegisterName(int width, int number) {
    static const char* const k8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
    static const char* const k16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
    static const char* const k32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    number &= 7;
    return width == 8 ? k8[number] : width == 16 ? k16[number] : k32[number];
}

// Gathers up to fifteen instruction bytes from the segment through the peek functions and passes
// them to DecodeBytes. Returns false with a default record when no byte can be read or the decoder
// rejects the bytes.
bool Disassembler::DecodeInstruction(const Cpu& cpu, const CpuSegment& segment, uint32_t offset, DisasmRecord* record) {
    *record = DisasmRecord();
    uint8_t bytes[15];
    uint32_t count = 0;
    if (segment.attributes & SEGA_PRESENT) {
        for (; count < 15; ++count) {
            // Computed in 64 bits so that an offset near 4 GB runs past the limit instead of
            // wrapping to 0: offset 0xFFFFFFFE plus 2 is 0x100000000, which exceeds any 32-bit
            // limit.
            const uint64_t at = uint64_t(offset) + count;
            if (at > segment.limit) break;
            uint32_t address = segment.base + uint32_t(at);
            // Translation is repeated for each byte because an instruction may cross into another
            // page. A page that cannot be translated ends the loop, and the bytes gathered so far
            // are still tried.
            if (cpu.Paging() && !cpu.PeekTranslate(address, &address)) break;
            if (!cpu.memory_bus || !cpu.memory_bus->PeekByte(address, &bytes[count])) break;
        }
    }
    // A short count is not an error by itself, since a one-byte instruction at the end of a
    // segment decodes from a single byte.
    if (count == 0) return false;
    return DecodeBytes(cpu, bytes, count, segment.selector, offset, segment.base, (segment.attributes & SEGA_BIG) != 0,
                       record);
}

// Decodes bytes the caller already has and fills the whole record. The record is reset first, so
// after a false return it holds defaults and nothing from an earlier instruction.
bool Disassembler::DecodeBytes(const Cpu& cpu, const uint8_t* bytes, uint32_t count, uint16_t selector, uint32_t offset,
                               uint32_t segment_base, bool code32, DisasmRecord* record) {
    *record = DisasmRecord();
    DisasmInstruction d;
    // Fifteen is the longest x86 instruction and the size of the byte buffers used here.
    if (count > 15) count = 15;
    if (count == 0 || !InstructionDecoder::DecodeForDisassembly(cpu, bytes, count, offset, code32, d)) return false;
    record->selector = selector;
    record->offset = offset;
    record->linear = segment_base + offset;
    record->length = d.length;
    record->mode = cpu.mode;
    record->code32 = code32 ? 1 : 0;
    // Relies on the decoder reporting a length no greater than the count it was given.
    std::memcpy(record->bytes, bytes, d.length);
    std::snprintf(record->selector_text, sizeof(record->selector_text), "%04X", selector);
    uint32_t prefixes = 0;
    // Prefixes are counted again from the bytes because the decoded record keeps their effects,
    // not their number. Duplicates count separately, as each takes a byte.
    for (; prefixes < d.length; ++prefixes) {
        const uint8_t b = bytes[prefixes];
        if (b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0x64 && b != 0x65 && b != 0x66 && b != 0x67 &&
            b != 0xF0 && b != 0xF2 && b != 0xF3)
            break;
    }
    // The part before displacement and immediate. For 66 0F B6 04 88 there is one prefix, two
    // opcode bytes, a ModRM and a SIB byte, so the length is 5. The next line keeps the result
    // within the instruction.
    uint32_t opcode_length = prefixes + 1 + (d.two_byte ? 1 : 0) + (d.has_modrm ? 1 : 0) + (d.has_sib ? 1 : 0);
    record->opcode_length = uint8_t(opcode_length < d.length ? opcode_length : d.length);
    // Must come last: FormatRecord reads the length, bytes, selector, mode and code32 stored
    // above.
    FormatRecord(cpu, d, record, segment_base);
    return true;
}

// Produces the hex dump and the instruction text of a record whose raw fields are already set. The
// processor is consulted only for its model flags, which decide which opcodes are valid.
void Disassembler::FormatRecord(const Cpu& cpu, const DisasmInstruction& decode, DisasmRecord* record,
                                uint32_t segment_base) {
    size_t pos = 0;
    record->bytes_text[0] = 0;
    for (int i = 0; i < record->length && i < 15; ++i) {
        const size_t need = (i ? 3 : 2);
        // Fifteen bytes need 2 + 14 * 3 = 44 characters, so a full-length instruction still passes
        // this bound.
        if (pos + need > 45) break;
        Append(record->bytes_text, sizeof(record->bytes_text), &pos, i ? " %02X" : "%02X", record->bytes[i]);
    }
    DisasmContext context;
    context.decode = &decode;
    context.record = record;
    context.selector = record->selector;
    context.segment_base = segment_base;
    context.mode = record->mode;
    context.code32 = record->code32 != 0;
    context.is486 = cpu.is486 != 0;
    context.pentium = cpu.model_has_pentium != 0;
    context.cpuid = cpu.has_cpuid != 0;
    // Rendering also sets the record's branch, call, return and invalid flags. It writes up to 128
    // characters, terminator included, into record->text.
    FormatInstruction(context, record->text);
    for (size_t i = 0; record->text[i]; ++i) {
        char& ch = record->text[i];
        // Templates and names are lower case, and the listing is upper case except for the "x" of
        // a "0x" number. debug_split_instruction_text compares against upper-case words and so
        // depends on this pass.
        if (ch >= 'a' && ch <= 'z' && !(ch == 'x' && i > 0 && record->text[i - 1] == '0')) ch = char(ch - 'a' + 'A');
    }
}

// Chooses the template for an x87 escape. The result is either a constant string or `buffer`,
// which must hold 96 bytes and outlive the use of the returned pointer. Memory forms still contain
// a {code}; register forms are finished text.
const char* Disassembler::FormatX87(const DisasmInstruction& d, char* buffer) {
    const int row = d.opcode - 0xD8;
    if (d.memory_operand) {
        // Opcode DB with reg 5 gives row 3 and index 3 * 8 + 5 = 29, "fld {M80}".
        const char* t = kX87Memory[row * 8 + d.reg];
        return t ? t : "@invalid";
    }
    const unsigned i = d.rm;
    const uint8_t modrm = d.modrm;
    // Every format passed here must use the name first and the stack register number second,
    // because both arguments are always supplied.
    auto named = [&](const char* format, const char* name) {
        std::snprintf(buffer, 96, format, name, i);
        return buffer;
    };
    switch (d.opcode) {
        case 0xD8: {
            static const char* const k[8] = {"fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr"};
            // The two compares show only the register they compare with; the arithmetic members
            // also name st as the destination.
            return named(d.reg == 2 || d.reg == 3 ? "%s st(%u)" : "%s st,st(%u)", k[d.reg]);
        }
        case 0xD9: {
            if (d.reg == 0) return named("%s st(%u)", "fld");
            if (d.reg == 1) return named("%s st(%u)", "fxch");
            // Names with a trailing digit, here and below, mark duplicate encodings. "fstp1" is
            // this one, while DD with reg 3 is plain "fstp".
            if (d.reg == 3) return named("%s st(%u)", "fstp1");
            // Of the encodings with reg 2 only D0 is defined. D1-D7 lie below the E0 start of the
            // next table and come out invalid.
            if (modrm == 0xD0) return "fnop";
            static const char* const k[32] = {"fchs",    "fabs",    "",        "",       "ftst",    "fxam",   "",
                                              "",        "fld1",    "fldl2t",  "fldl2e", "fldpi",   "fldlg2", "fldln2",
                                              "fldz",    "",        "f2xm1",   "fyl2x",  "fptan",   "fpatan", "fxtract",
                                              "fprem1",  "fdecstp", "fincstp", "fprem",  "fyl2xp1", "fsqrt",  "fsincos",
                                              "frndint", "fscale",  "fsin",    "fcos"};
            if (modrm >= 0xE0 && *k[modrm - 0xE0]) return k[modrm - 0xE0];
            return "@invalid";
        }
        case 0xDA: return modrm == 0xE9 ? "fucompp" : "@invalid";
        case 0xDB: {
            static const char* const k[5] = {"fneni", "fndisi", "fnclex", "fninit", "fnsetpm"};
            return modrm >= 0xE0 && modrm <= 0xE4 ? k[modrm - 0xE0] : "@invalid";
        }
        case 0xDC: {
            // With st(i) as destination, the reg values of the subtract and divide pairs are
            // swapped compared with D8: reg 4 is "fsub" there and "fsubr" here.
            static const char* const k[8] = {"fadd", "fmul", "fcom2", "fcomp3", "fsubr", "fsub", "fdivr", "fdiv"};
            return named(d.reg == 2 || d.reg == 3 ? "%s st(%u)" : "%s st(%u),st", k[d.reg]);
        }
        case 0xDD: {
            static const char* const k[6] = {"ffree", "fxch4", "fst", "fstp", "fucom", "fucomp"};
            return d.reg >= 6 ? "@invalid" : named("%s st(%u)", k[d.reg]);
        }
        case 0xDE: {
            // D9 is the only valid encoding with reg 3, so it is tested by its full ModRM byte;
            // the null in the table below refuses the others.
            if (modrm == 0xD9) return "fcompp";
            if (d.reg == 2) return named("%s st(%u)", "fcomp5");
            static const char* const k[8] = {"faddp", "fmulp", nullptr, nullptr, "fsubrp", "fsubp", "fdivrp", "fdivp"};
            return k[d.reg] ? named("%s st(%u),st", k[d.reg]) : "@invalid";
        }
        default: {
            // Only E0 is accepted beyond the four register rows, and its operand is fixed to ax.
            if (modrm == 0xE0) return "fnstsw ax";
            static const char* const k[4] = {"ffreep", "fxch7", "fstp8", "fstp9"};
            return d.reg <= 3 ? named("%s st(%u)", k[d.reg]) : "@invalid";
        }
    }
}

namespace {

// The template of a group row for this instruction, written into `buffer`
// (96 bytes) when it is built from the member's name.
const char* ExpandGroup(const DisasmInstruction& d, GroupRow group, char* buffer, bool is486) {
    // Inserts only the mnemonic. The braces pass through snprintf untouched, so the result is
    // still a template: reg 5 of opcode 0x83 becomes "sub {Ev},{Is}".
    auto with = [&](const char* format, const char* name) {
        std::snprintf(buffer, 96, format, name);
        return buffer;
    };
    const int reg = d.reg & 7;
    switch (group) {
        case GroupRow::kNone: break;
        case GroupRow::kX87: return Disassembler::FormatX87(d, buffer);
        case GroupRow::kAluByte: return with("%s {Eb},{Ib}", kAluNames[reg]);
        case GroupRow::kAluWord: return with("%s {Ev},{Iv}", kAluNames[reg]);
        // Opcode 0x83 carries one byte that the processor sign-extends, so {Is} prints it signed:
        // FF appears as -0x01.
        case GroupRow::kAluSigned: return with("%s {Ev},{Is}", kAluNames[reg]);
        case GroupRow::kShiftByteImmediate: return with("%s {Eb},{Ib}", kShiftNames[reg]);
        case GroupRow::kShiftWordImmediate: return with("%s {Ev},{Ib}", kShiftNames[reg]);
        case GroupRow::kShiftByteOne: return with("%s {Eb},1", kShiftNames[reg]);
        case GroupRow::kShiftWordOne: return with("%s {Ev},1", kShiftNames[reg]);
        case GroupRow::kShiftByteCl: return with("%s {Eb},cl", kShiftNames[reg]);
        case GroupRow::kShiftWordCl: return with("%s {Ev},cl", kShiftNames[reg]);
        case GroupRow::kGroup3Byte: return with(reg <= 1 ? "%s {Eb},{Ib}" : "%s {Eb}", kGroup3Names[reg]);
        case GroupRow::kGroup3Word: return with(reg <= 1 ? "%s {Ev},{Iv}" : "%s {Ev}", kGroup3Names[reg]);
        case GroupRow::kGroup4: return reg <= 1 ? with("%s {Eb}", reg == 0 ? "inc" : "dec") : "@invalid";
        case GroupRow::kGroup5: return kGroup5[reg];
        case GroupRow::kGroup6: return kGroup6Names[reg] ? with("%s {Ew}", kGroup6Names[reg]) : "@invalid";
        // The model test precedes the table because its entry 7 is invalid on a 386. Reg 7 in
        // register form is still refused later by RowIsInvalid.
        case GroupRow::kGroup7: return is486 && reg == 7 ? "invlpg {M}" : kGroup7[reg];
        case GroupRow::kGroup8: return kGroup8Names[reg] ? with("%s {Ev},{Ib}", kGroup8Names[reg]) : "@invalid";
    }
    return "@invalid";
}

}  // namespace

// Builds the bracketed address first and then puts the size words and any segment override in
// front. `bits` selects the size words and matters only when `size_word` is set. `out` must hold
// 128 bytes.
void Disassembler::FormatMemoryOperand(const DisasmInstruction& d, int bits, bool size_word, char* out) {
    char expression[96];
    size_t pos = 0;
    expression[0] = 0;
    const int32_t disp = d.displacement;
    bool has_base = false, has_index = false, direct = false;
    if (d.address_size == 2) {
        static const char* const kBase16[8] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};
        // In 16-bit addressing this combination means a bare 16-bit address, in place of a plain
        // [bp].
        if (d.mod == 0 && d.rm == 6) {
            Append(expression, sizeof(expression), &pos, "0x%04X", uint32_t(disp) & 0xFFFF);
            direct = true;
        } else {
            Append(expression, sizeof(expression), &pos, "%s", kBase16[d.rm]);
            has_base = true;
        }
    } else if (d.has_sib) {
        // Base 5 with mod 0 means that no base register is used and a 32-bit displacement follows.
        if (!(d.mod == 0 && d.sib_base == 5)) {
            Append(expression, sizeof(expression), &pos, "%s", RegisterName(32, d.sib_base));
            has_base = true;
            // The i386 applies a scale to the base when there is no index;
            // the text shows it where the address uses it.
            if (d.sib_index == 4 && d.sib_scale != 0)
                Append(expression, sizeof(expression), &pos, "*%u", 1u << d.sib_scale);
        }
        // Index 4 would be esp, which cannot be an index; the encoding uses it for "no index".
        if (d.sib_index != 4) {
            Append(expression, sizeof(expression), &pos, "%s%s", has_base ? "+" : "", RegisterName(32, d.sib_index));
            if (d.sib_scale != 0) Append(expression, sizeof(expression), &pos, "*%u", 1u << d.sib_scale);
            has_index = true;
        }
        if (!has_base && !has_index) {
            Append(expression, sizeof(expression), &pos, "0x%08X", uint32_t(disp));
            direct = true;
        }
    } else if (d.mod == 0 && d.rm == 5) {
        // The ModRM form of a bare 32-bit address. It is printed at full width here, and `direct`
        // keeps the displacement from being appended again below.
        Append(expression, sizeof(expression), &pos, "0x%08X", uint32_t(disp));
        direct = true;
    } else {
        Append(expression, sizeof(expression), &pos, "%s", RegisterName(32, d.rm));
        has_base = true;
    }
    if (!direct && disp != 0) {
        // With a scaled index and no base, the displacement is usually the address of a table, so
        // it is printed unsigned: 0x80001000 shows as +0x80001000, not -0x7FFFF000. LEA is exempt
        // because it is often used for arithmetic.
        const bool absolute = has_index && !has_base && !(d.opcode == 0x8D && !d.two_byte);
        if (absolute || disp > 0)
            Append(expression, sizeof(expression), &pos, "+0x%X", uint32_t(disp));
        else
            Append(expression, sizeof(expression), &pos, "-0x%X", 0u - uint32_t(disp));
    }
    size_t at = 0;
    out[0] = 0;
    if (size_word) {
        const char* word = bits == 8    ? "byte ptr "
                           : bits == 16 ? "word ptr "
                           : bits == 32 ? "dword ptr "
                           : bits == 48 ? "fword ptr "
                           : bits == 64 ? "qword ptr "
                           : bits == 80 ? "tbyte ptr "
                                        : "";
        Append(out, 128, &at, "%s", word);
    }
    // Numbers 0-5 name an override, so "none" has to be 6 or more. Zero is not neutral: it prints
    // "es:".
    if (d.segment_override < 6) Append(out, 128, &at, "%s:", kSegmentNames[d.segment_override]);
    Append(out, 128, &at, "[%s]", expression);
}

// Handles the accumulator moves A0-A3, which have no ModRM byte. Their address arrives in
// `immediate`, not in `displacement`, so FormatMemoryOperand cannot be used for them.
void Disassembler::FormatDirectAddress(const DisasmInstruction& d, int bits, char* out) {
    size_t at = 0;
    out[0] = 0;
    Append(out, 128, &at, "%s", bits == 8 ? "byte ptr " : bits == 16 ? "word ptr " : "dword ptr ");
    if (d.segment_override < 6) Append(out, 128, &at, "%s:", kSegmentNames[d.segment_override]);
    if (d.address_size == 2)
        Append(out, 128, &at, "[0x%04X]", d.immediate & 0xFFFF);
    else
        Append(out, 128, &at, "[0x%08X]", d.immediate);
}

// Expands one template code, given without braces, into `out`, which must hold 128 bytes. The
// branch codes {Jb}, {Jv} and {Ap} also store the target in the record, if there is one.
void Disassembler::FormatOperand(const char* code, const DisasmContext& c, char* out) {
    const DisasmInstruction& d = *c.decode;
    const int v = d.operand_size == 4 ? 32 : 16;
    const bool mem = d.memory_operand != 0;
    auto is = [&](const char* name) { return std::strcmp(code, name) == 0; };
    auto put = [&](const char* format, auto... args) { std::snprintf(out, 128, format, args...); };
    // For opcodes that carry a register in their low three bits. Two-byte opcodes use the second
    // byte, so 0F CB (bswap) gives 3, ebx.
    const uint8_t low3 = (d.two_byte ? d.opcode2 : d.opcode) & 7;
    if (is("Eb") || is("Ew") || is("Ev")) {
        // The second letter of the code is the width: b for byte, w for word, v for the current
        // operand size.
        const int width = code[1] == 'b' ? 8 : code[1] == 'w' ? 16 : v;
        if (mem)
            FormatMemoryOperand(d, width, true, out);
        else
            put("%s", RegisterName(width, d.rm));
    } else if (is("EwRv")) {
        // For segment register stores and SMSW: memory always takes a word, while a register is
        // named at the full operand size.
        if (mem)
            FormatMemoryOperand(d, 16, true, out);
        else
            put("%s", RegisterName(v, d.rm));
    } else if (is("Gb") || is("Gw") || is("Gv")) {
        put("%s", RegisterName(code[1] == 'b' ? 8 : code[1] == 'w' ? 16 : v, d.reg));
    } else if (is("Rd")) {
        put("%s", RegisterName(32, d.rm));
    } else if (is("Sw")) {
        put("%s", kSegmentNames[d.reg & 7]);
    } else if (is("Cd") || is("Dd") || is("Td")) {
        put(code[0] == 'C' ? "cr%u" : code[0] == 'D' ? "dr%u" : "tr%u", unsigned(d.reg));
    } else if (is("r8")) {
        put("%s", RegisterName(8, low3));
    } else if (is("rV")) {
        put("%s", RegisterName(v, low3));
    } else if (is("eAX")) {
        put("%s", v == 16 ? "ax" : "eax");
    } else if (is("M")) {
        FormatMemoryOperand(d, 0, false, out);
    } else if (is("M16") || is("M32") || is("M64") || is("M80")) {
        FormatMemoryOperand(d, code[1] == '1' ? 16 : code[1] == '3' ? 32 : code[1] == '6' ? 64 : 80, true, out);
    } else if (is("Ma")) {
        // BOUND reads a pair of limits, each one operand wide, so the operand is 32 or 64 bits.
        FormatMemoryOperand(d, 2 * v, true, out);
    } else if (is("Mp")) {
        // A far pointer is an offset of operand size plus a 16-bit selector: 32 bits ("dword ptr")
        // or 48 bits ("fword ptr").
        FormatMemoryOperand(d, v + 16, true, out);
    } else if (is("Ms")) {
        FormatMemoryOperand(d, 48, true, out);
    } else if (is("Ib")) {
        put("0x%02X", d.immediate & 0xFF);
    } else if (is("Ib2")) {
        put("0x%02X", d.immediate2 & 0xFF);
    } else if (is("Iw")) {
        put("0x%04X", d.immediate & 0xFFFF);
    } else if (is("Iv")) {
        if (v == 16)
            put("0x%04X", d.immediate & 0xFFFF);
        else
            put("0x%08X", d.immediate);
    } else if (is("Is")) {
        const int8_t s = int8_t(d.immediate & 0xFF);
        if (s >= 0)
            put("0x%02X", unsigned(s));
        else
            put("-0x%02X", unsigned(-int(s)));
    } else if (is("Jb") || is("Jv")) {
        int32_t delta;
        if (code[1] == 'b')
            delta = int8_t(d.immediate & 0xFF);
        else
            delta = v == 16 ? int32_t(int16_t(d.immediate & 0xFFFF)) : int32_t(d.immediate);
        // Displacements count from the next instruction. EB FE at offset 0x0100 has next address
        // 0x0102 and delta -2, so the target is 0x0100 itself.
        uint32_t target = d.next_address + uint32_t(delta);
        // With a 16-bit operand size the instruction pointer wraps at 64 KB: 0xFFFE + 5 = 0x10003
        // becomes 0x0003. This has to happen before SetTarget stores the value.
        if (v == 16) target &= 0xFFFF;
        SetTarget(c, target);
        if (v == 16)
            put("0x%04X", target);
        else
            put("0x%08X", target);
    } else if (is("Ap")) {
        const uint16_t selector = uint16_t(d.immediate2);
        const uint32_t offset = v == 16 ? (d.immediate & 0xFFFF) : d.immediate;
        if (DisasmRecord* r = c.record) {
            r->is_branch = 1;
            r->is_far = 1;
            r->target_selector = selector;
            r->target_offset = offset;
            // Outside protected mode the linear address is selector * 16 + offset, so F000:FFF0
            // gives 0xFFFF0. In protected mode the base would come from a descriptor, so selector
            // and offset are stored but has_target stays clear.
            if (c.mode != CPU_MODE_PROTECTED) {
                r->has_target = 1;
                r->target_linear = uint32_t(selector) * 16 + offset;
            }
        }
        put("0x%04X:0x%0*X", unsigned(selector), v == 16 ? 4 : 8, offset);
    } else if (is("FAR")) {
        put("far ");
    } else if (is("Ob") || is("Ov")) {
        FormatDirectAddress(d, code[1] == 'b' ? 8 : v, out);
    } else {
        static const struct {
            const char* code;
            const char* narrow;
            const char* wide;
        } kSized[] = {
            {"PUSHA", "pusha", "pushad"}, {"POPA", "popa", "popad"},    {"CBW", "cbw", "cwde"},
            {"CWD", "cwd", "cdq"},        {"PUSHF", "pushf", "pushfd"}, {"POPF", "popf", "popfd"},
            {"IRET", "iret", "iretd"},    {"INSv", "insw", "insd"},     {"OUTSv", "outsw", "outsd"},
            {"MOVSv", "movsw", "movsd"},  {"CMPSv", "cmpsw", "cmpsd"},  {"STOSv", "stosw", "stosd"},
            {"LODSv", "lodsw", "lodsd"},  {"SCASv", "scasw", "scasd"},
        };
        // These mnemonics change with the operand size and need no "data16" or "data32" word.
        for (const auto& s : kSized)
            if (is(s.code)) {
                put("%s", v == 16 ? s.narrow : s.wide);
                return;
            }
        if (is("JCXZ")) {
            // The counter register follows the address size, not the operand size, so this
            // mnemonic cannot be in the table above.
            put("%s", d.address_size == 2 ? "jcxz" : "jecxz");
            return;
        }
        // An unknown code is printed with its braces, which makes a mistyped template visible in
        // the listing.
        put("{%s}", code);
    }
}

// Picks the template, prints prefix words, sets the control flow flags and then renders the
// operands. `text` must hold 128 bytes. A context without a record is accepted: the text is still
// produced and the flags are skipped.
void Disassembler::FormatInstruction(const DisasmContext& c, char* text) {
    const DisasmInstruction& d = *c.decode;
    const Tables& t = GetTables();
    const char* row = nullptr;
    GroupRow group = GroupRow::kNone;
    if (!d.two_byte) {
        row = t.one[d.opcode];
        group = t.one_group[d.opcode];
    } else {
        const uint8_t op = d.opcode2;
        // The group is read only when no model overlay supplies a row, since the overlay rows are
        // complete templates.
        if (c.pentium && t.pentium[op]) row = t.pentium[op];
        if (!row && c.is486 && t.i486[op]) row = t.i486[op];
        if (!row) {
            row = t.two[op];
            group = t.two_group[op];
        }
    }
    // ExpandGroup may return this buffer, so it has to stay in scope until the render loop is
    // done.
    char buffer[96];
    const char* tmpl = group != GroupRow::kNone ? ExpandGroup(d, group, buffer, c.is486) : row ? row : "@invalid";
    if (RowIsInvalid(c)) tmpl = "@invalid";
    size_t pos = 0;
    text[0] = 0;
    constexpr size_t kCap = 128;
    // Prefixes, escapes and invalid encodings are shown as raw bytes. Fifteen bytes take 3 + 4 +
    // 14 * 5 = 77 characters, well within the buffer. Returning here leaves every flag but
    // `invalid` untouched.
    if (tmpl[0] == '@') {
        if (c.record) c.record->invalid = 1;
        const int length = c.record ? c.record->length : d.length;
        const uint8_t* bytes = c.record ? c.record->bytes : d.bytes;
        Append(text, kCap, &pos, "db ");
        for (int i = 0; i < length; ++i) Append(text, kCap, &pos, i ? ",0x%02X" : "0x%02X", bytes[i]);
        return;
    }
    // Prefix words.
    if (d.lock) Append(text, kCap, &pos, "lock ");
    if (d.repeat == 2) Append(text, kCap, &pos, "repne ");
    if (d.repeat == 3) Append(text, kCap, &pos, "rep ");
    const int default_size = c.code32 ? 4 : 2;
    // In 32-bit code a RET with prefix 66 reads "data16 ret", because nothing else in its text
    // reveals the 16-bit size.
    if (d.operand_size != default_size && NeedsDataWord(d)) Append(text, kCap, &pos, "data%d ", d.operand_size * 8);
    const uint8_t op = d.opcode;
    // String instructions, XLAT and the three LOOP forms use their address registers implicitly,
    // so a changed address size needs its own word. JCXZ is left out because its name already
    // shows the size.
    if (d.address_size != default_size && !d.two_byte &&
        (IsStringOpcode(op) || op == 0xD7 || (op >= 0xE0 && op <= 0xE2)))
        Append(text, kCap, &pos, "addr%d ", d.address_size * 8);
    // An override gets its own word only when no bracketed operand will show it;
    // FormatMemoryOperand and FormatDirectAddress print the others in place.
    if (d.segment_override < 6) {
        bool word;
        // Tells string instructions with an overridable source (OUTS, MOVS, CMPS, LODS) and XLAT
        // from those using only ES:DI (INS, STOS, SCAS), where the override has no effect and is
        // not printed.
        if (d.two_byte)
            word = !d.memory_operand;
        else if (op == 0x6E || op == 0x6F || (op >= 0xA4 && op <= 0xA7) || op == 0xAC || op == 0xAD || op == 0xD7)
            word = true;
        else
            word = !d.memory_operand && !(op >= 0xA0 && op <= 0xA3) && !IsStringOpcode(op);
        if (word) Append(text, kCap, &pos, "%s ", kSegmentNames[d.segment_override]);
    }
    // Kinds.
    if (c.record && !d.two_byte) {
        DisasmRecord* r = c.record;
        const bool ff = op == 0xFF;
        // Direct calls get only is_call here; their is_branch comes from FormatOperand when the
        // target is rendered.
        if (op == 0x9A || op == 0xE8 || (ff && (d.reg == 2 || d.reg == 3))) r->is_call = 1;
        // Calls do not set ends_flow because execution is expected to continue behind them;
        // returns and unconditional jumps do.
        if (op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xCF) r->is_return = r->ends_flow = 1;
        if (op == 0xE9 || op == 0xEA || op == 0xEB || (ff && (d.reg == 4 || d.reg == 5)))
            r->is_branch = r->ends_flow = 1;
        // Indirect calls have no {Jv} or {Ap} operand that would set the flag, so it is set by
        // hand. Their target remains unknown and has_target stays clear.
        if (ff && (d.reg == 2 || d.reg == 3)) r->is_branch = 1;
    }
    // Render.
    for (const char* p = tmpl; *p && pos < kCap - 1;) {
        // Copies literal characters one by one and keeps the text terminated at each step, since
        // Append continues from `pos`. The loop bound leaves room for the terminator.
        if (*p != '{') {
            text[pos++] = *p++;
            text[pos] = 0;
            continue;
        }
        const char* close = std::strchr(p, '}');
        if (!close) {
            Append(text, kCap, &pos, "%s", p);
            break;
        }
        char code[16];
        size_t n = size_t(close - p - 1);
        // Keeps the terminator inside `code`; a longer name is cut and then matches no operand
        // code.
        if (n > 15) n = 15;
        std::memcpy(code, p + 1, n);
        code[n] = 0;
        char operand[128];
        FormatOperand(code, c, operand);
        Append(text, kCap, &pos, "%s", operand);
        p = close + 1;
    }
}

// Splits a finished, upper-case instruction text into prefix words, mnemonic and operands for
// display. "REP ES MOVSB" gives "REP ES", "MOVSB" and an empty operand string. The first two
// outputs respect their sizes, and a size of 0 leaves that buffer untouched; `operands` must hold
// 128 bytes.
void debug_split_instruction_text(const char* text, char* prefix, size_t prefix_size, char* mnemonic,
                                  size_t mnemonic_size, char* operands) {
    static const char* const kPrefixWords[] = {"LOCK",   "REP", "REPE", "REPNE", "DATA16", "DATA32", "ADDR16",
                                               "ADDR32", "ES",  "CS",   "SS",    "DS",     "FS",     "GS"};
    if (prefix_size > 0) prefix[0] = '\0';
    if (mnemonic_size > 0) mnemonic[0] = '\0';
    operands[0] = '\0';
    if (text == nullptr) return;
    const char* p = text;
    size_t prefix_length = 0;
    for (;;) {
        while (*p == ' ') ++p;
        // Reached at the end of a text with no word left after the prefixes, which leaves mnemonic
        // and operands empty.
        if (*p == '\0') return;
        const char* end = p;
        while (*end != '\0' && *end != ' ') ++end;
        const size_t length = size_t(end - p);
        bool is_prefix = false;
        // Both length and characters must match, so "REPNE" is not mistaken for "REP" and a
        // mnemonic that merely starts like a prefix is left alone.
        for (const char* word : kPrefixWords)
            if (std::strlen(word) == length && std::strncmp(word, p, length) == 0) is_prefix = true;
        if (!is_prefix) {
            // Only the copy is shortened. `end` still points behind the whole word, so a cut
            // mnemonic does not spill into the operands.
            const size_t cut = mnemonic_size > 0 ? std::min(length, mnemonic_size - 1) : 0;
            if (mnemonic_size > 0) {
                std::memcpy(mnemonic, p, cut);
                mnemonic[cut] = '\0';
            }
            while (*end == ' ') ++end;
            std::snprintf(operands, 128, "%s", end);
            return;
        }
        // Puts single spaces between prefix words. The + 1 reserves the terminator, so a small
        // buffer truncates the list while the scan still goes on to find the mnemonic.
        if (prefix_length > 0 && prefix_length + 1 < prefix_size) prefix[prefix_length++] = ' ';
        for (size_t i = 0; i < length && prefix_length + 1 < prefix_size; ++i) prefix[prefix_length++] = p[i];
        if (prefix_size > 0) prefix[prefix_length] = '\0';
        p = end;
    }
}
