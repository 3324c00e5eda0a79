/*
 * Keeps the x87 state consistent outside the individual instructions: initialisation, exception
 * merging, masked replies to stack faults, and saved state. Instruction routines collect flags in
 * a status of their own and hand them to RaiseExceptions, which passes nonzero flags to
 * MergeExceptionFlags; its answer says whether the result must be held back. The status word
 * carries TOP as well as the flags, so a partial update has to preserve the other bits. Tags are
 * kept by physical register in a two-state form, from which GetTagWord works out the architectural
 * one.
 */
#include "cpu/x87/fpu.h"
#include "cpu/timing/cpu_timing.h"

#include "base/state_stream.h"

using namespace X87Arithmetic;

void Fpu::Reset() {
    if (type != 0) {
        return;  // the built-in unit of a 486 or Pentium ignores the coprocessor reset
    }
    for (Float80& r : registers) {
        r = Float80{};
    }
    last_opcode = 0;
    instruction_pointer = 0;
    instruction_selector = 0;
    data_pointer = 0;
    data_selector = 0;
    control_word = 0x037E;
    // 0x8081 sets B, ES and IE, and 0x037E leaves invalid unmasked, so the 80387 comes out of
    // reset with an error pending until FNINIT or FNCLEX clears it.
    status_word = 0x8081;
    tag_word = 0xFFFF;
}

// Register contents stay as they are; they merely become empty. Clearing the status word also puts
// TOP back to 0, so code that still needs the old ST(i) numbering must run first. Type 0 keeps its
// instruction and data pointers.
void Fpu::Init() {
    control_word = 0x037F;
    status_word = 0;
    tag_word = 0xFFFF;
    if (type != 0) {
        last_opcode = 0;
        instruction_pointer = 0;
        instruction_selector = 0;
        data_pointer = 0;
        data_selector = 0;
    }
}

void Fpu::SetInitialState(uint32_t new_type) {
    type = new_type;
    for (Float80& r : registers) {
        r = Float80{};
    }
    last_opcode = 0;
    instruction_pointer = 0;
    instruction_selector = 0;
    data_pointer = 0;
    data_selector = 0;
    tag_word = 0xFFFF;
    if (type != 0) {
        control_word = 0x037F;
        status_word = 0;
    } else {
        control_word = 0x037E;
        status_word = 0x8081;
    }
}

// Derives the architectural tags: 0 valid, 1 zero, 2 special, 3 empty. With 1.0 in physical
// register 0 and the rest empty the result is 0xFFFC.
uint16_t Fpu::GetTagWord() const {
    uint16_t tw = 0;
    for (int i = 0; i < 8; ++i) {
        unsigned tag;
        if (((tag_word >> (2 * i)) & 3) == 3) {
            tag = 3;
        } else {
            const Float80& r = registers[i];
            int exp = Exponent(r);
            if (exp == 0) {
                tag = r.significand == 0 ? 1 : 2;
            } else if (exp == 0x7FFF || (r.significand >> 63) == 0) {
                // Infinities, NaNs and values with a nonzero exponent but no integer bit are
                // special, as are the denormals above.
                tag = 2;
            } else {
                tag = 0;
            }
        }
        tw |= static_cast<uint16_t>(tag << (2 * i));
    }
    return tw;
}

bool Fpu::IsValidOpcode(uint8_t opcode, uint8_t modrm) {
    int reg = (modrm >> 3) & 7;
    if (modrm < 0xC0) {
        switch (opcode) {
            case 0xD9: return reg != 1;
            case 0xDB: return reg != 1 && reg != 4 && reg != 6;
            case 0xDD: return reg != 1 && reg != 5;
            case 0xDF: return reg != 1;
            default: return true;
        }
    }
    switch (opcode) {
        case 0xD8:
        case 0xDC: return true;
        case 0xD9:
            if (modrm <= 0xCF) return true;
            if (modrm == 0xD0) return true;
            if (modrm >= 0xD8 && modrm <= 0xDF) return true;
            if (modrm == 0xE0 || modrm == 0xE1 || modrm == 0xE4 || modrm == 0xE5) return true;
            if (modrm >= 0xE8 && modrm <= 0xEE) return true;
            return modrm >= 0xF0;
        case 0xDA: return modrm == 0xE9;
        case 0xDB: return modrm >= 0xE0 && modrm <= 0xE4;
        case 0xDD: return modrm <= 0xEF;
        case 0xDE: return modrm != 0xD8 && !(modrm >= 0xDA && modrm <= 0xDF);
        case 0xDF: return modrm <= 0xDF || modrm == 0xE0;
        default: return false;
    }
}

int Fpu::MemoryOperandSize(uint8_t opcode, uint8_t modrm, bool operand32, bool& is_write) {
    // Negative entries mark images whose size follows the operand size: 14 or 28 bytes of
    // environment, plus 8 x 10 register bytes for the full state, giving 94 or 108. Zero marks an
    // encoding without an operand.
    static constexpr int8_t kEnv = -1, kState = -2;
    static constexpr int8_t kSizes[8][8] = {
        {4, 4, 4, 4, 4, 4, 4, 4},            // D8
        {4, 0, 4, 4, kEnv, 2, kEnv, 2},      // D9
        {4, 4, 4, 4, 4, 4, 4, 4},            // DA
        {4, 0, 4, 4, 0, 10, 0, 10},          // DB
        {8, 8, 8, 8, 8, 8, 8, 8},            // DC
        {8, 0, 8, 8, kState, 0, kState, 2},  // DD
        {2, 2, 2, 2, 2, 2, 2, 2},            // DE
        {2, 0, 2, 2, 10, 8, 10, 8},          // DF
    };
    static constexpr uint8_t kWrites[8] = {
        0x00,  // D8
        0xCC,  // D9: /2 /3 /6 /7
        0x00,  // DA
        0x8C,  // DB: /2 /3 /7
        0x00,  // DC
        0xCC,  // DD: /2 /3 /6 /7
        0x00,  // DE
        0xCC,  // DF: /2 /3 /6 /7
    };
    int row = opcode & 7;
    int reg = (modrm >> 3) & 7;
    is_write = ((kWrites[row] >> reg) & 1) != 0;
    int size = kSizes[row][reg];
    if (size == kEnv) {
        return operand32 ? 28 : 14;
    }
    if (size == kState) {
        return operand32 ? 108 : 94;
    }
    if (size == 0) {
        is_write = false;
    }
    return size;
}

unsigned Fpu::MergeExceptionFlags(unsigned flags, bool store) {
    const unsigned all = kX87Invalid | kX87Denormal | kX87ZeroDivide | kX87Overflow | kX87Underflow | kX87Precision;
    // Mask bits and flag bits share positions 0-5, so a cleared control bit leaves its flag
    // standing here.
    unsigned unmasked = flags & ~static_cast<unsigned>(control_word) & 0x3F;
    const unsigned ie_ze = kX87Invalid | kX87ZeroDivide;
    // Invalid and zero divide take precedence: when either is raised, the other flags do not count
    // towards ES and B.
    unsigned group = (flags & ie_ze) != 0 ? ie_ze : all;
    if ((unmasked & group) != 0) {
        status_word |= kFpuSwErrorSummary | kFpuSwBusy;
    }
    if (flags & kX87Invalid) {
        status_word |= static_cast<uint16_t>(flags & 0x027F);
        // C1 tells the two stack faults apart: set for overflow, clear for underflow.
        if ((flags & kX87StackFault) && !(flags & kX87C1)) {
            ClearC1();
        }
        return unmasked & ie_ze;
    }
    if (flags & kX87ZeroDivide) {
        status_word |= kX87ZeroDivide;
        return unmasked & ie_ze;
    }
    if (flags & kX87Denormal) {
        status_word |= kX87Denormal;
        // An unmasked denormal returns before the remaining flags are recorded.
        if (unmasked & kX87Denormal) {
            return kX87Denormal;
        }
    }
    uint16_t before = status_word;
    status_word |= static_cast<uint16_t>(flags & 0x027F);
    if ((flags & kX87Precision) && !(flags & kX87C1)) {
        ClearC1();
    }
    // For a register destination the result is still written although ES is set. For a memory
    // store it is held back, and a precision flag that this operation newly set is withdrawn.
    if (unmasked & (kX87Overflow | kX87Underflow)) {
        if (!store) {
            return 0;
        }
        ClearC1();
        if (!(before & kX87Precision)) {
            status_word &= static_cast<uint16_t>(~kX87Precision);
        }
        return unmasked & 0x1F;
    }
    return 0;
}

void Fpu::StackOverflow(int index, bool pop) {
    (void)index;
    (void)pop;
    // The masked reply pushes the default NaN over an occupied register. With invalid unmasked the
    // stack stays as it was and just the flags change.
    if (control_word & kX87Invalid) {
        Push(kX87DefaultNaN);
    }
    RaiseExceptions(kX87Invalid | kX87StackFault | kX87C1, false);
}

void Fpu::StackUnderflow(int index, bool pop) {
    if (control_word & kX87Invalid) {
        // The NaN must be written and tagged before the pop, because Pop changes which register
        // ST(index) names.
        St(index) = kX87DefaultNaN;
        SetTag(index, false);
        if (pop) {
            Pop();
        }
    }
    RaiseExceptions(kX87Invalid | kX87StackFault, false);
}

void Fpu::LoadControlWord(uint16_t value) {
    // Bit 6 reads back as 1 and the other reserved bits as 0. ES and B are then recomputed from
    // the flags already in the status word: with IE set, loading 0x037E sets both and 0x037F
    // clears both.
    control_word = static_cast<uint16_t>((value & 0x1F3F) | 0x0040);
    if ((status_word & ~control_word & 0x3F) != 0) {
        status_word |= kFpuSwErrorSummary | kFpuSwBusy;
    } else {
        status_word &= static_cast<uint16_t>(~(kFpuSwErrorSummary | kFpuSwBusy));
    }
}

void Fpu::SetConditionCodes(uint16_t codes) {
    status_word = static_cast<uint16_t>((status_word & ~(kFpuSwC0 | kFpuSwC1 | kFpuSwC2 | kFpuSwC3)) | codes);
}

int Fpu::Cycles(const FpuInstruction& ins, const uint8_t* buffer) const {
    return static_cast<int>(X87Cycles(*this, ins, buffer));
}

void Fpu::SerializeState(StateStream& stream) {
    // Reading and writing share this sequence, so the field order is the stream layout. The type
    // is not part of it and must be set separately.
    for (Float80& r : registers) {
        stream.Value(r.significand);
        stream.Value(r.sign_exponent);
    }
    stream.Value(control_word);
    stream.Value(status_word);
    stream.Value(tag_word);
    stream.Value(last_opcode);
    stream.Value(instruction_pointer);
    stream.Value(instruction_selector);
    stream.Value(data_pointer);
    stream.Value(data_selector);
    if (stream.writing) return;
    // Reserved control bits read back as they always do; the opcode is 11 bits.
    control_word = static_cast<uint16_t>((control_word & 0x1F3F) | 0x40);
    last_opcode &= 0x7FF;
}
