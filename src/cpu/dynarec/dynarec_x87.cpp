#include "cpu/dynarec/dynarec_x87.h"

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

// The emitted code addresses physical registers 16 bytes apart.
static_assert(sizeof(Float80) == 16);

namespace {

bool IsInlineMove(uint8_t opcode, uint8_t modrm) {
    if (opcode == 0xD9) return modrm <= 0xCF || modrm == 0xE8 || modrm == 0xEE;
    return opcode == 0xDD && modrm >= 0xD0 && modrm <= 0xDF;
}

}  // namespace

bool X87InlineDecode(const Cpu& cpu, uint8_t opcode, uint8_t modrm, unsigned* cycles) {
    if (!cpu.fpu || modrm < 0xC0 || !IsInlineMove(opcode, modrm)) return false;
    const FpuInstruction ins{opcode, modrm, 0, uint8_t(cpu.default_size == 4 ? 1 : 0),
                             uint8_t(cpu.mode == CPU_MODE_PROTECTED ? 1 : 0)};
    *cycles = unsigned(cpu.fpu->Cycles(ins, nullptr));
    return *cycles < 256;
}

void EmitX87Move(HostEmitter& h, const Cpu& cpu, uint8_t opcode, uint8_t modrm) {
    const Fpu& f = *cpu.fpu;
    const auto in_cpu = [&](const void* p) {
        return uint32_t(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(&cpu));
    };
    const auto in_unit = [&](const void* p) {
        return uint32_t(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(&f));
    };
    HostEmitter::X87Site s{};
    s.fpu = in_cpu(&cpu.fpu);
    s.cr0 = in_cpu(&cpu.cr0);
    s.cs_selector = in_cpu(&cpu.seg[SEG_CS].selector);
    s.registers = in_unit(&f.registers[0]);
    s.status = in_unit(&f.status_word);
    s.tag = in_unit(&f.tag_word);
    s.last_opcode = in_unit(&f.last_opcode);
    s.ip = in_unit(&f.instruction_pointer);
    s.ip_selector = in_unit(&f.instruction_selector);
    s.type = in_unit(&f.type);
    s.unit_type = f.type;
    s.index = modrm & 7;
    s.opcode_word = uint16_t(((opcode & 7) << 8) | modrm);
    if (opcode == 0xDD)
        s.move = modrm >= 0xD8 ? HostEmitter::kX87StorePop : HostEmitter::kX87Store;
    else if (modrm <= 0xC7)
        s.move = HostEmitter::kX87Load;
    else if (modrm <= 0xCF)
        s.move = HostEmitter::kX87Exchange;
    else {
        // FLD1 (1.0) or FLDZ (+0): exact in every rounding mode.
        s.move = HostEmitter::kX87LoadConstant;
        s.significand = modrm == 0xE8 ? 0x8000000000000000ull : 0;
        s.exponent = modrm == 0xE8 ? 0x3FFF : 0;
    }
    h.X87Register(s);
}
