#include "cpu/dynarec/dynarec_x87.h"

#include <cstddef>
#include <cstring>

#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_charge_bus.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/interp/interp.h"
#include "cpu/stretch_facts.h"
#include "cpu/timing/cpu_timing.h"

uint32_t X87LeanForm(const DecodedInstruction& d) {
    if (d.two_byte || d.lock) return 0;
    if (d.opcode == 0x9B) return kLeanWait;
    if (d.opcode < 0xD8 || d.opcode > 0xDF) return 0;
    if (!d.memory_operand) return kLeanX87;
    // The stores: FST, FSTP, FIST, FISTP, FBSTP, FNSTENV, FNSAVE, FNSTCW, FNSTSW.
    bool is_write = false;
    Fpu::MemoryOperandSize(d.opcode, d.modrm, d.operand_size == 4, is_write);
    return kLeanX87 | (is_write ? kLeanWritesMemory : 0);
}

namespace {
uint32_t InCpu(const Cpu& cpu, const void* p) {
    return uint32_t(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(&cpu));
}
}  // namespace

namespace {
constexpr unsigned kModrmShift = 16;
constexpr unsigned kOpcodeShift = 24;
}  // namespace

bool IsBlockX87RegisterForm(const DecodedInstruction& d, uint32_t length) {
    return !d.two_byte && !d.lock && d.opcode >= 0xD8 && d.opcode <= 0xDF && !d.memory_operand && length == 2;
}

uint32_t X87RegisterFormBits(const DecodedInstruction& d) {
    return (uint32_t(d.opcode) << kOpcodeShift) | (uint32_t(d.modrm) << kModrmShift);
}

bool RunX87RegisterForm(Cpu& c, const DecodeCacheEntry& e, uint32_t at) {
    if (c.rep.pending) return c.ExecuteInBlock();
    const uint8_t modrm = uint8_t(e.immediate >> kModrmShift);
    // What the fetch and the ModRM decode leave for an unprefixed form.
    FetchedRecord(c, uint8_t(e.immediate >> kOpcodeShift), at);
    c.instr.modrm = modrm;
    c.instr.reg = (modrm >> 3) & 7;
    c.instr.rm = modrm & 7;
    c.instr.next_address = at + 2;
    return interp::RunDecodedFpuEscape(c);
}

// The emitted code addresses physical registers 16 bytes apart.
static_assert(sizeof(Float80) == 16);

namespace {

// The register forms the host's unit computes: FADD, FMUL, FSUB, FSUBR,
// FDIV and FDIVR of ST(0),ST(i) (D8), ST(i),ST(0) (DC) and the popping
// ST(i),ST(0) (DE); FCOM and FCOMP ST(i) (D8 D0-DF), FCOMPP (DE D9), FUCOM,
// FUCOMP (DD E0-EF) and FUCOMPP (DA E9); FTST, FSQRT and FRNDINT.
bool IsInlineArithmetic(uint8_t opcode, uint8_t modrm) {
    if (modrm < 0xC0) return false;
    const unsigned reg = (modrm >> 3) & 7;
    switch (opcode) {
        case 0xD8: return true;
        case 0xDC: return reg != 2 && reg != 3;
        case 0xDE: return (reg != 2 && reg != 3) || modrm == 0xD9;
        case 0xDD: return reg == 4 || reg == 5;
        case 0xDA: return modrm == 0xE9;
        case 0xD9: return modrm == 0xE4 || modrm == 0xFA || modrm == 0xFC;
        default: return false;
    }
}

bool IsInlineMove(uint8_t opcode, uint8_t modrm) {
    if (IsInlineArithmetic(opcode, modrm)) return true;
    if (opcode == 0xD9)
        return modrm <= 0xCF || modrm == 0xE0 || modrm == 0xE1 || modrm == 0xE8 || modrm == 0xEE || modrm == 0xF8 ||
               modrm == 0xFD;
    if (opcode == 0xDF) return modrm == 0xE0;
    return opcode == 0xDD && modrm >= 0xD0 && modrm <= 0xDF;
}

// FLD m32 (D9 /0), FST and FSTP m32 (/2, /3), FLDCW (/5), FNSTCW (/7); FILD
// m32 (DB /0), FIST and FISTP m32 (/2, /3), FLD m80 (/5), FSTP m80 (/7);
// FLD m64 (DD /0), FST and FSTP m64 (/2, /3), FNSTSW m16 (/7);
// FILD m16 (DF /0), FIST and FISTP m16 (/2, /3), FILD m64 (/5), FISTP m64
// (/7); and the
// arithmetic and comparisons of ST(0) with an m32 or m64 real (D8, DC) or
// an m32 or m16 integer (DA, DE).
bool IsInlineMemoryMove(uint8_t opcode, uint8_t modrm) {
    const unsigned reg = (modrm >> 3) & 7;
    switch (opcode) {
        case 0xD8:
        case 0xDA:
        case 0xDC:
        case 0xDE: return true;
        case 0xD9: return reg == 0 || reg == 2 || reg == 3 || reg == 5 || reg == 7;
        case 0xDD: return reg == 0 || reg == 2 || reg == 3 || reg == 7;
        case 0xDB: return reg == 0 || reg == 2 || reg == 3 || reg == 5 || reg == 7;
        case 0xDF: return reg == 0 || reg == 2 || reg == 3 || reg == 5 || reg == 7;
        default: return false;
    }
}

FpuInstruction RequestOf(const Cpu& cpu, uint8_t opcode, uint8_t modrm) {
    return {opcode, modrm, uint8_t(modrm < 0xC0 ? 1 : 0), uint8_t(cpu.default_size == 4 ? 1 : 0),
            uint8_t(cpu.mode == CPU_MODE_PROTECTED ? 1 : 0)};
}

// The routine's count of a memory move whatever the unit holds: no error
// pending (the form leaves for the routine then), ST(0) empty and a value
// other than zero; and how much longer it is for a zero (a load's on the
// 387, a store's on the integrated unit). The unit's control word, or
// `control` when given.
unsigned MemoryMoveCycles(const Cpu& cpu, uint8_t opcode, uint8_t modrm, unsigned* zero_extra, int control = -1) {
    Fpu unit = *cpu.fpu;
    if (control >= 0) unit.control_word = uint16_t(control);
    unit.status_word = 0;
    unit.tag_word = 0xFFFF;
    const FpuInstruction ins = RequestOf(cpu, opcode, modrm);
    const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};  // 1.0 in either format's top bytes
    const uint8_t nothing[8] = {};
    const uint8_t* const other = opcode == 0xD9 || opcode == 0xD8 ? one + 4 : one;
    const unsigned cycles = unsigned(unit.Cycles(ins, other));
    unit.tag_word = 0xFFFC;  // ST(0) (physical 0 at TOP 0) holds +0
    unit.registers[0] = Float80{0, 0};
    *zero_extra = unsigned(unit.Cycles(ins, nothing)) - cycles;
    return cycles;
}

unsigned RegisterCycles(const Cpu& cpu, uint8_t opcode, uint8_t modrm, int control = -1) {
    Fpu unit = *cpu.fpu;
    if (control >= 0) unit.control_word = uint16_t(control);
    return unsigned(unit.Cycles(RequestOf(cpu, opcode, modrm), nullptr));
}

// What each precision field makes the form's count differ from the one the
// block was compiled with (the integrated unit's divisions).
void PrecisionCycles(const Cpu& cpu, uint8_t opcode, uint8_t modrm, int32_t (&delta)[4]) {
    unsigned zero_extra;
    const auto count = [&](int control) {
        return modrm < 0xC0 ? MemoryMoveCycles(cpu, opcode, modrm, &zero_extra, control)
                            : RegisterCycles(cpu, opcode, modrm, control);
    };
    const int32_t base = int32_t(count(-1));
    for (int pc = 0; pc < 4; ++pc) delta[pc] = int32_t(count((cpu.fpu->control_word & ~0x0300) | (pc << 8))) - base;
}

}  // namespace

bool X87InlineDecode(const Cpu& cpu, uint8_t opcode, uint8_t modrm, unsigned* cycles) {
    if (!cpu.fpu) return false;
    if (opcode == 0x9B) {
        *cycles = 6;  // WAIT: the ordinary dispatch's count
        return true;
    }
    if (modrm < 0xC0) {
        if (!IsInlineMemoryMove(opcode, modrm)) return false;
        unsigned zero_extra;
        *cycles = MemoryMoveCycles(cpu, opcode, modrm, &zero_extra);
        return *cycles < 200 && zero_extra < 64;
    }
    if (!IsInlineMove(opcode, modrm)) return false;
    *cycles = RegisterCycles(cpu, opcode, modrm);
    return *cycles < 256;
}

HostEmitter::X87Idle X87IdleOf(const Cpu& cpu) {
    const auto in_cpu = [&](const void* p) { return InCpu(cpu, p); };
    return {in_cpu(&cpu.cycle_counter),
            in_cpu(&cpu.tsc_offset),
            in_cpu(&cpu.slice_cycles),
            in_cpu(&cpu.bus_context),
            in_cpu(&cpu.fpu_busy_until),
            in_cpu(&cpu.fpu),
            uint32_t(offsetof(BusAccessContext, synced_cycles)),
            uint32_t(offsetof(Fpu, control_word)),
            uint32_t(offsetof(DynarecRunRecord, x87_wait))};
}

unsigned X87StoreBytes(uint8_t opcode, uint8_t modrm) {
    const unsigned reg = (modrm >> 3) & 7;
    if (modrm >= 0xC0) return 0;
    if (opcode == 0xDF && reg == 7) return 8;
    if (opcode == 0xDB && reg == 7) return 10;
    if ((opcode == 0xD9 || opcode == 0xDD) && reg == 7) return 2;  // FNSTCW, FNSTSW
    if (reg != 2 && reg != 3) return 0;
    switch (opcode) {
        case 0xD9:
        case 0xDB: return 4;
        case 0xDD: return 8;
        case 0xDF: return 2;
        default: return 0;
    }
}

namespace {

uint32_t InUnit(const Fpu& f, const void* p) {
    return uint32_t(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(&f));
}

// The fields both kinds of move reach, and the opcode word of the form.
HostEmitter::X87Site SiteOf(const Cpu& cpu, uint8_t opcode, uint8_t modrm) {
    const Fpu& f = *cpu.fpu;
    const auto in_cpu = [&](const void* p) { return InCpu(cpu, p); };
    const auto in_unit = [&](const void* p) { return InUnit(f, p); };
    HostEmitter::X87Site s{};
    s.fpu = in_cpu(&cpu.fpu);
    s.cr0 = in_cpu(&cpu.cr0);
    s.host_words = in_cpu(&cpu.x87_host_words[0]);
    s.cs_selector = in_cpu(&cpu.seg[SEG_CS].selector);
    s.registers = in_unit(&f.registers[0]);
    s.status = in_unit(&f.status_word);
    s.tag = in_unit(&f.tag_word);
    s.last_opcode = in_unit(&f.last_opcode);
    s.ip = in_unit(&f.instruction_pointer);
    s.ip_selector = in_unit(&f.instruction_selector);
    s.type = in_unit(&f.type);
    s.control = in_unit(&f.control_word);
    s.unit_type = f.type;
    s.ax = in_cpu(&cpu.regs[0]);
    s.run_top_offset = uint32_t(offsetof(DynarecRunRecord, x87_top));
    s.index = modrm & 7;
    s.opcode_word = uint16_t(((opcode & 7) << 8) | modrm);
    if (opcode != 0x9B) PrecisionCycles(cpu, opcode, modrm, s.precision_cycles);
    return s;
}

}  // namespace

HostEmitter::X87Site X87RunUnitSite(const Cpu& cpu) { return SiteOf(cpu, 0x9B, 0); }

bool X87MayChangeControl(uint8_t opcode, uint8_t modrm) {
    const unsigned reg = (modrm >> 3) & 7;
    if (modrm >= 0xC0) return opcode == 0xDB && modrm == 0xE3;  // FNINIT
    // FLDENV, FLDCW, FNSTENV (which masks every exception); FRSTOR, FNSAVE
    // (which initialises the unit).
    return (opcode == 0xD9 && reg >= 4 && reg <= 6) || (opcode == 0xDD && (reg == 4 || reg == 6));
}

bool X87RecordsPointer(uint8_t opcode, uint8_t modrm) {
    if (opcode < 0xD8 || opcode > 0xDF) return false;
    const unsigned reg = (modrm >> 3) & 7;
    if (modrm >= 0xC0) return !(opcode == 0xDB && modrm >= 0xE0 && modrm <= 0xE4) && !(opcode == 0xDF && modrm == 0xE0);
    return !(opcode == 0xD9 && reg >= 4) && !(opcode == 0xDD && (reg == 4 || reg == 6 || reg == 7));
}

bool X87ReadsRounding(uint8_t opcode, uint8_t modrm) {
    const unsigned reg = (modrm >> 3) & 7;
    if (reg != 0 && reg != 1 && reg != 4 && reg != 5) return false;
    return modrm >= 0xC0 ? opcode == 0xD8 || opcode == 0xDC || opcode == 0xDE : opcode == 0xD8 || opcode == 0xDC;
}

namespace {

// A register form's site: what its fast path does.
HostEmitter::X87Site MoveSiteOf(const Cpu& cpu, uint8_t opcode, uint8_t modrm) {
    HostEmitter::X87Site s = SiteOf(cpu, opcode, modrm);
    const unsigned reg = (modrm >> 3) & 7;
    if (opcode == 0x9B) {
        s.move = HostEmitter::kX87Wait;
    } else if (opcode == 0xD9 && (modrm == 0xE0 || modrm == 0xE1)) {
        s.move = HostEmitter::kX87Sign;
        s.to_other = modrm == 0xE1;
    } else if (opcode == 0xD9 && modrm == 0xE4) {
        s.move = HostEmitter::kX87Test;
    } else if (opcode == 0xD9 && (modrm == 0xF8 || modrm == 0xFD)) {
        s.move = modrm == 0xF8 ? HostEmitter::kX87Remainder : HostEmitter::kX87Scale;
        s.index = 1;
    } else if (opcode == 0xD9 && (modrm == 0xFA || modrm == 0xFC)) {
        s.move = HostEmitter::kX87Unary;
        s.host_modrm = modrm;
    } else if (opcode == 0xDF) {
        s.move = HostEmitter::kX87StatusToAx;
    } else if (opcode == 0xDA || (opcode == 0xDE && modrm == 0xD9)) {
        // FUCOMPP, FCOMPP: ST(0) with ST(1), popped twice.
        s.move = HostEmitter::kX87Compare;
        s.index = 1;
        s.pops = 2;
        s.unordered = opcode == 0xDA;
    } else if ((opcode == 0xD8 && (reg == 2 || reg == 3)) || (opcode == 0xDD && (reg == 4 || reg == 5))) {
        s.move = HostEmitter::kX87Compare;
        s.pops = uint8_t(reg & 1);
        s.unordered = opcode == 0xDD;
    } else if (IsInlineArithmetic(opcode, modrm)) {
        // The routine's operation: DC and DE name the reversed forms the
        // other way round.
        s.move = HostEmitter::kX87Arithmetic;
        s.operation = uint8_t(opcode != 0xD8 && reg >= 4 ? reg ^ 1 : reg);
        s.to_other = opcode != 0xD8;
        s.pop = opcode == 0xDE;
    } else if (opcode == 0xDD) {
        s.move = modrm >= 0xD8 ? HostEmitter::kX87StorePop : HostEmitter::kX87Store;
    } else if (modrm <= 0xC7) {
        s.move = HostEmitter::kX87Load;
    } else if (modrm <= 0xCF) {
        s.move = HostEmitter::kX87Exchange;
    } else {
        // FLD1 (1.0) or FLDZ (+0): exact in every rounding mode.
        s.move = HostEmitter::kX87LoadConstant;
        s.significand = modrm == 0xE8 ? 0x8000000000000000ull : 0;
        s.exponent = modrm == 0xE8 ? 0x3FFF : 0;
    }
    return s;
}

// A memory form's kind of move.
HostEmitter::X87MemoryMove MemoryMoveOf(uint8_t opcode, unsigned reg) {
    switch (opcode) {
        case 0xD8: return HostEmitter::kX87OperateSingle;
        case 0xDC: return HostEmitter::kX87OperateDouble;
        case 0xDA: return HostEmitter::kX87OperateDword;
        case 0xDE: return HostEmitter::kX87OperateWord;
        case 0xD9:
            return reg == 0   ? HostEmitter::kX87LoadSingle
                   : reg == 5 ? HostEmitter::kX87LoadControl
                   : reg == 7 ? HostEmitter::kX87StoreControl
                              : HostEmitter::kX87StoreSingle;
        case 0xDD:
            return reg == 0   ? HostEmitter::kX87LoadDouble
                   : reg == 7 ? HostEmitter::kX87StoreStatus
                              : HostEmitter::kX87StoreDouble;
        case 0xDB:
            return reg == 0   ? HostEmitter::kX87LoadDword
                   : reg == 5 ? HostEmitter::kX87LoadExtended
                   : reg == 7 ? HostEmitter::kX87StoreExtended
                              : HostEmitter::kX87StoreInteger;
        default:
            return reg == 0   ? HostEmitter::kX87LoadWord
                   : reg == 5 ? HostEmitter::kX87LoadQword
                              : HostEmitter::kX87StoreInteger;
    }
}

bool MemoryPops(uint8_t opcode, unsigned reg) { return reg == 3 || ((opcode == 0xDF || opcode == 0xDB) && reg == 7); }

}  // namespace

void EmitX87Move(HostEmitter& h, const Cpu& cpu, uint8_t opcode, uint8_t modrm, bool unit_checked, bool tags_checked,
                 int run_top, int known_top, bool rounding_kept, bool selector_kept) {
    HostEmitter::X87Site s = MoveSiteOf(cpu, opcode, modrm);
    s.selector_kept = unit_checked && run_top >= 0 && selector_kept;
    s.unit_checked = unit_checked;
    s.tags_checked = tags_checked;
    s.run_top = int8_t(run_top);
    s.known_top = int8_t(run_top >= 0 ? known_top : -1);
    s.rounding_kept = unit_checked && run_top >= 0 && rounding_kept;
    if (s.rounding_kept) s.made_control = cpu.fpu->control_word;
    h.X87Register(s);
}

unsigned X87TopMove(const Cpu& cpu, uint8_t opcode, uint8_t modrm) {
    if (opcode == 0x9B) return 0;
    if (modrm < 0xC0) {
        const unsigned reg = (modrm >> 3) & 7;
        switch (MemoryMoveOf(opcode, reg)) {
            case HostEmitter::kX87LoadSingle:
            case HostEmitter::kX87LoadDouble:
            case HostEmitter::kX87LoadExtended:
            case HostEmitter::kX87LoadWord:
            case HostEmitter::kX87LoadDword:
            case HostEmitter::kX87LoadQword: return 7;
            case HostEmitter::kX87LoadControl:
            case HostEmitter::kX87StoreControl:
            case HostEmitter::kX87StoreStatus: return 0;
            default: return MemoryPops(opcode, reg) ? 1 : 0;
        }
    }
    const HostEmitter::X87Site s = MoveSiteOf(cpu, opcode, modrm);
    switch (s.move) {
        case HostEmitter::kX87Load:
        case HostEmitter::kX87LoadConstant: return 7;
        case HostEmitter::kX87StorePop: return 1;
        case HostEmitter::kX87Arithmetic: return s.pop ? 1 : 0;
        case HostEmitter::kX87Compare: return s.pops;
        default: return 0;
    }
}

X87RunGuess::X87RunGuess(const Cpu& cpu) {
    if (!cpu.fpu) return;
    top = int((cpu.fpu->status_word >> 11) & 7);
}

void X87RunGuess::Follow(const Cpu& cpu, uint8_t opcode, uint8_t modrm, bool translated) {
    if (!translated)
        top = -1;
    else if (top >= 0)
        top = int((unsigned(top) + X87TopMove(cpu, opcode, modrm)) & 7);
}

bool X87RunTags::Add(const Cpu& cpu, uint8_t opcode, uint8_t modrm) {
    if (!open) return false;
    const X87RunTags before = *this;
    // ST(k)'s register wanted in use (or empty); a register a member before
    // this one filled or emptied is known without a look at the start.
    const auto need = [&](unsigned k, bool want_empty) {
        const unsigned r = (top + k) & 7;
        if (known[r]) return (known[r] == kEmpty) == want_empty;
        known[r] = want_empty ? kEmpty : kInUse;
        (want_empty ? empty : valid) |= uint16_t(1u << (2 * r));
        return true;
    };
    const auto set = [&](unsigned k, uint8_t state) { known[(top + k) & 7] = state; };
    const auto pop = [&] {
        set(0, kEmpty);
        top = (top + 1) & 7;
    };
    const auto push = [&] {
        if (!need(7, true)) return false;
        top = (top + 7) & 7;
        set(0, kInUse);
        return true;
    };
    bool ok = true;
    if (modrm < 0xC0) {
        const unsigned reg = (modrm >> 3) & 7;
        switch (MemoryMoveOf(opcode, reg)) {
            case HostEmitter::kX87LoadControl:
            case HostEmitter::kX87StoreControl:
            case HostEmitter::kX87StoreStatus: break;
            case HostEmitter::kX87LoadSingle:
            case HostEmitter::kX87LoadDouble:
            case HostEmitter::kX87LoadExtended:
            case HostEmitter::kX87LoadWord:
            case HostEmitter::kX87LoadDword:
            case HostEmitter::kX87LoadQword: ok = push(); break;
            default:
                ok = need(0, false);
                if (ok && MemoryPops(opcode, reg)) pop();
                break;
        }
    } else if (opcode != 0x9B) {
        const HostEmitter::X87Site s = MoveSiteOf(cpu, opcode, modrm);
        switch (s.move) {
            case HostEmitter::kX87Wait:
            case HostEmitter::kX87StatusToAx: break;
            case HostEmitter::kX87Sign:
            case HostEmitter::kX87Test:
            case HostEmitter::kX87Unary: ok = need(0, false); break;
            case HostEmitter::kX87Arithmetic:
            case HostEmitter::kX87Compare:
            case HostEmitter::kX87Exchange:
            case HostEmitter::kX87Remainder:
            case HostEmitter::kX87Scale:
                ok = need(0, false) && need(s.index, false);
                if (ok && s.pop) pop();
                for (unsigned k = 0; ok && k < s.pops; ++k) pop();
                break;
            case HostEmitter::kX87Load:
                // The empty register pushed into first, then the source.
                ok = need(7, true) && need(s.index, false);
                if (ok) {
                    top = (top + 7) & 7;
                    set(0, kInUse);
                }
                break;
            case HostEmitter::kX87LoadConstant: ok = push(); break;
            case HostEmitter::kX87Store:
            case HostEmitter::kX87StorePop:
                ok = need(0, false);
                if (!ok) break;
                set(s.index, kInUse);
                if (s.move == HostEmitter::kX87StorePop) pop();
                break;
        }
    }
    if (!ok) *this = before;
    open = ok;
    return ok;
}

void EmitX87Memory(HostEmitter& h, const Cpu& cpu, uint8_t opcode, uint8_t modrm, unsigned segment,
                   const HostEmitter::Address& operand, const HostEmitter::StackAccess& data, uint8_t* exit,
                   uint32_t word, bool unit_checked, bool tags_checked, int run_top, int known_top, bool rounding_kept,
                   bool selector_kept, bool data_selector_kept) {
    const Fpu& f = *cpu.fpu;
    HostEmitter::X87MemorySite s{};
    s.unit = SiteOf(cpu, opcode, modrm);
    s.unit.selector_kept = unit_checked && run_top >= 0 && selector_kept;
    s.data_selector_kept = unit_checked && run_top >= 0 && data_selector_kept;
    s.unit.unit_checked = unit_checked;
    s.unit.tags_checked = tags_checked;
    s.unit.run_top = int8_t(run_top);
    s.unit.known_top = int8_t(run_top >= 0 ? known_top : -1);
    s.unit.rounding_kept = unit_checked && run_top >= 0 && rounding_kept;
    if (s.unit.rounding_kept) s.unit.made_control = f.control_word;
    s.data_pointer = InUnit(f, &f.data_pointer);
    s.data_selector = InUnit(f, &f.data_selector);
    s.control = InUnit(f, &f.control_word);
    s.segment_selector = InCpu(cpu, &cpu.seg[segment].selector);
    const unsigned reg = (modrm >> 3) & 7;
    s.pop = MemoryPops(opcode, reg);
    s.opcode = opcode;
    s.reg = uint8_t(reg);
    s.offset16 = operand.address_mask == 0xFFFF;
    MemoryMoveCycles(cpu, opcode, modrm, &s.zero_cycles);
    s.move = MemoryMoveOf(opcode, reg);
    s.bytes = uint8_t(X87StoreBytes(opcode, modrm));
    h.X87Memory(s, operand, data, exit, word);
}

bool X87BusFactsFor(Cpu& cpu, const DecodeCacheEntry& e, DecodeTimingFacts* facts) {
    if (!cpu.timing || !cpu.fpu || !cpu.dynarec) return false;
    CpuTiming& t = *cpu.timing;
    // The decoded block as the ordinary dispatch leaves it.
    const DecodedInstruction saved = cpu.instr;
    std::memcpy(&cpu.instr.operand_size, e.decoded, 16);
    cpu.instr.immediate = e.immediate;
    const InstrFacts f = t.Facts(cpu, cpu.instr);
    const bool memory = cpu.instr.memory_operand != 0;
    const bool wide = cpu.instr.address_size != 2;
    bool store = false;
    const int size =
        memory ? Fpu::MemoryOperandSize(cpu.instr.opcode, cpu.instr.modrm, cpu.instr.operand_size == 4, store) : 0;
    cpu.instr = saved;
    const uint32_t cls = f.access_class & 0x3F;
    // Class 28 moves the operand in pieces; a form without one has none.
    if (memory ? cls != 28 : (cls != 0 && cls != 28)) return false;
    if (memory && (size <= 0 || size > 0xFF || e.address_mask != (wide ? 0xFFFFFFFFu : 0xFFFFu))) return false;
    DecodeTimingFacts d;
    d.kind = 1;
    d.access_class = memory ? (store ? 2 : 1) : 0;
    d.access_width = uint8_t(memory ? size : 0);
    d.fetch_generation = 0;
    *facts = d;
    return true;
}

namespace {
// Marks the fetch keys this charge keeps (backlog, handler count and the
// data accesses' result) apart from every other charge's.
constexpr uint64_t kX87FetchKey = 1ull << 63;
// The whole charge's key as the block's in-line test builds it.
constexpr uint64_t kX87WholeKey = 1ull << 63;
}  // namespace

bool X87BusChargeSiteFor(const Cpu& cpu, const DecodeTimingFacts& facts, const DecodeCacheEntry& e, BusChargeMemo* memo,
                         HostEmitter::BusChargeSite* site) {
    // The site of a read or write of the operand's first byte (or of none),
    // which the memo's operand key is taken at.
    DecodeTimingFacts one = facts;
    one.access_width = facts.access_class ? 4 : 0;
    if (!BusChargeSiteFor(cpu, one, e, false, memo, site)) return false;
    site->bytes = facts.access_class ? facts.access_width : 0;
    return true;
}

namespace {

// Keeps the whole charge just taken (see X87BusChargeSiteFor) where it is a
// function of what the memo's key holds, else empties the memo.
void KeepX87Charge(Cpu* cpu, const DecodeTimingFacts& d, BusChargeMemo& m, uint64_t key, uint32_t data_linear,
                   uint32_t adds, uint32_t row_before) {
    const CpuTiming& t = *cpu->timing;
    const CpuTimingState& ts = cpu->timing_state;
    m.key = 0;
    if (!cpu->memory_bus || ts.prefetch_backlog > 0xFFFF) return;
    bool dram = false;
    if (d.access_class) {
        const uint32_t* o = t.active_timing.bus_overhead;
        if (o[B_ROW_CHANGE_READ] || o[B_ROW_CHANGE_WRITE] || o[B_BURST_MARK]) return;
        if ((data_linear & 0x3FF) + d.access_width > 0x400) return;
        dram = t.PageKind(*cpu, data_linear) == PAGE_KIND_DRAM;
    }
    // The last data row the memo leaves: the operand's, or the one before.
    if (ts.last_dram_row != (dram ? data_linear >> 10 : row_before)) return;
    m.map_generation = cpu->memory_bus->map_generation;
    m.flush_count = t.flush_count;
    m.data_key = d.access_class ? data_linear & 0xFFFFFC03u : 0;
    m.adds = adds;
    m.backlog_out = ts.prefetch_backlog;
    m.dram = dram;
    m.key = key;
}

}  // namespace

uint64_t X87BusCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t, uint64_t cycles) {
    CpuTiming& t = *cpu->timing;
    CpuTimingState& ts = cpu->timing_state;
    Dynarec& dr = *cpu->dynarec;
    const size_t index = size_t(e - &dr.entries[0]);
    DecodeTimingFacts& d = dr.entry_facts[index];
    BusChargeMemo& whole = dr.bus_charges[index];
    whole.key = 0;
    const uint64_t handler = cycles - run->step_start;
    const uint32_t wait_before = ts.wait_accumulator;
    const uint32_t backlog_before = ts.prefetch_backlog;
    const uint32_t row_before = ts.last_dram_row;
    cpu->eip = next;
    cpu->step_cycles = handler;
    const uint32_t length = e->length;
    const uint32_t code_linear = cpu->seg[SEG_CS].base + run->step_address;
    bool code_ok;
    const uint32_t code_phys = t.PhysicalOf(*cpu, code_linear, &code_ok);
    const uint8_t code_kind = code_ok ? t.PageKind(*cpu, code_phys) : 0;
    // (No memory form is one byte long, so the row never takes that mark.)
    const uint32_t code_row = code_kind == PAGE_KIND_DRAM ? code_phys >> 10 : 0x7FFFFFFF;
    uint32_t result = 0;
    const uint32_t base = cpu->seg[e->segment < 6 ? e->segment : SEG_DS].base;
    if (d.access_class) {
        // Pieces of at most four bytes, the offset wrapping as the routine's.
        const bool store = d.access_class == 2;
        const uint32_t n = d.access_width;
        for (uint32_t k = 0; k < n; k += 4)
            result += t.ChargeDataAccess(*cpu, base + ((run->operand_offset + k) & e->address_mask),
                                         n - k < 4 ? n - k : 4, store, code_row, false);
    }
    const uint32_t data_linear = base + run->operand_offset;
    const uint64_t whole_key = kX87WholeKey | backlog_before | (handler << 16);
    // With paging off the fetch's charge is a function of the backlog, the
    // handler's count and the data accesses' result while the memory map
    // and the bus record stay (FetchMemoGeneration): kept for the next pass.
    if ((cpu->cr0 & CR0_PG) || handler > 0xFFFF || ts.prefetch_backlog > 0xFFFF || result > 0x7FFFFFFF) {
        t.ChargeFetchAfter(*cpu, code_phys, code_ok, code_kind, code_linear, code_linear + length, length, result,
                           false, false);
        return run->step_start + cpu->step_cycles;
    }
    const uint32_t generation =
        t.FetchMemoGeneration(cpu->memory_bus ? cpu->memory_bus->map_generation : cpu->bus_map_generation);
    const uint64_t key = kX87FetchKey | ts.prefetch_backlog | (handler << 16) | (uint64_t(result) << 32);
    if (d.fetch_generation == generation && d.fetch_key == key) {
        ts.prefetch_backlog = d.fetch_backlog_out;
        ts.wait_accumulator += d.fetch_adds;
    } else {
        const uint32_t wait_in = ts.wait_accumulator;
        t.ChargeFetchAfter(*cpu, code_phys, code_ok, code_kind, code_linear, code_linear + length, length, result,
                           false, false);
        if (ts.prefetch_backlog > 0xFFFF || cpu->step_cycles != handler) return run->step_start + cpu->step_cycles;
        d.fetch_generation = generation;
        d.fetch_key = key;
        d.fetch_backlog_out = uint16_t(ts.prefetch_backlog);
        d.fetch_adds = ts.wait_accumulator - wait_in;
    }
    KeepX87Charge(cpu, d, whole, whole_key, data_linear, ts.wait_accumulator - wait_before, row_before);
    return cycles;
}
