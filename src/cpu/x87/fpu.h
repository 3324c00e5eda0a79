#ifndef KORVANE_CPU_FPU_H
#define KORVANE_CPU_FPU_H

#include <cstdint>

#include "cpu/x87/x87_float80.h"

struct StateStream;

// One ESC instruction as the processor hands it over.
struct FpuInstruction {
    uint8_t opcode = 0xD8;  // 0xD8..0xDF
    uint8_t modrm = 0;
    uint8_t memory = 0;          // 1: memory form
    uint8_t operand32 = 0;       // 1: 32-bit operand size (28/108-byte images)
    uint8_t protected_mode = 0;  // 1: protected mode (not real, not virtual-8086)
};

// The largest memory operand is the 108-byte FSAVE/FRSTOR image.
inline constexpr int kFpuOperandBufferSize = 108;

// Status-word bits beyond the exception flags.
enum : uint16_t {
    kFpuSwStackFault = 0x0040,
    kFpuSwErrorSummary = 0x0080,
    kFpuSwC0 = 0x0100,
    kFpuSwC1 = 0x0200,
    kFpuSwC2 = 0x0400,
    kFpuSwC3 = 0x4000,
    kFpuSwBusy = 0x8000,
};

// The x87 unit: an 80387 beside a 386 (type 0) or the FPU of a 486-class or
// Pentium processor (type 1). All fields but the type form one plain value
// that callers may copy aside and put back.
class Fpu {
public:
    Float80 registers[8];  // physical R0..R7
    uint16_t control_word = 0x037E;
    uint16_t status_word = 0x8081;
    uint16_t tag_word = 0xFFFF;  // internal form: 3 empty, 0 in use
    uint16_t last_opcode = 0;    // 11 bits
    uint32_t instruction_pointer = 0;
    uint16_t instruction_selector = 0;
    uint32_t data_pointer = 0;
    uint16_t data_selector = 0;
    uint32_t type = 0;

    Fpu() = default;

    // Hardware reset: only the 80387 reacts.
    void Reset();
    // FNINIT.
    void Init();
    // The state of a machine build for the given type.
    void SetInitialState(uint32_t new_type);

    uint16_t GetTagWord() const;

    static bool IsValidOpcode(uint8_t opcode, uint8_t modrm);
    static int MemoryOperandSize(uint8_t opcode, uint8_t modrm, bool operand32, bool& is_write);

    // Runs one instruction; true when `buffer` holds bytes to store.
    bool Execute(const FpuInstruction& ins, uint8_t* buffer);
    bool ExecuteMemoryForm(const FpuInstruction& ins, uint8_t* buffer);
    int Cycles(const FpuInstruction& ins, const uint8_t* buffer) const;

    // Merges the flags of one operation into SW; nonzero when unmasked flags
    // keep the result from its destination.
    unsigned RaiseExceptions(unsigned flags, bool store) { return flags == 0 ? 0 : MergeExceptionFlags(flags, store); }
    void StackOverflow(int index, bool pop);
    void StackUnderflow(int index, bool pop);
    X87Status MakeFloatStatus(uint16_t cw, bool full_precision) const {
        X87Status st;
        st.rounding = static_cast<uint8_t>((cw >> 10) & 3);
        st.masks = static_cast<uint8_t>(cw & 0x3F);
        const int pc = (cw >> 8) & 3;
        st.precision = static_cast<uint8_t>(full_precision ? 80 : (pc == 0 ? 32 : pc == 2 ? 64 : 80));
        st.flags = 0;
        return st;
    }

    void SerializeState(StateStream& stream);

    // Stack access by stack index ST(i).
    int Top() const { return (status_word >> 11) & 7; }
    int Physical(int i) const { return (Top() + i) & 7; }
    bool IsEmpty(int i) const { return ((tag_word >> (2 * Physical(i))) & 3) == 3; }
    Float80& St(int i) { return registers[Physical(i)]; }
    const Float80& St(int i) const { return registers[Physical(i)]; }

    // The arithmetic entry of the instructions: 0 a+b, 1 a*b, 4 a-b, 5 b-a,
    // 6 a/b, 7 b/a (the instruction's reg field).
    static Float80 Arithmetic(X87Status& st, int operation, const Float80& a, const Float80& b) {
        return X87Arithmetic::Arithmetic(st, operation, a, b);
    }

    // Control-word load with the ES/B update (FLDCW, FLDENV, FRSTOR).
    void LoadControlWord(uint16_t value);

    // Routines of the instruction set.
    void ArithmeticRegister(int operation, int dest, int src, bool pop);
    void CompareRegister(int index, int pops, bool unordered);
    void StoreRegister(int index, bool pop, bool alias);
    void Exchange(int index);
    void FreeRegister(int index, bool pop);
    void ExecuteD9Register(uint8_t modrm);
    void ChangeSign(bool absolute);
    void LoadConstant(int which);
    void UnaryOperation(uint8_t modrm);
    void BinaryOperation(uint8_t modrm);
    void PushingOperation(uint8_t modrm);
    void PartialRemainder(int rounding);

    void ArithmeticFloatMemory(int operation, int size, const uint8_t* bytes);
    void ArithmeticIntMemory(int operation, int32_t value);
    void CompareFloatMemory(int size, const uint8_t* bytes, bool pop);
    void CompareIntMemory(int32_t value, bool pop);
    void LoadFloatMemory(int size, const uint8_t* bytes);
    void LoadInteger(int64_t value);
    void LoadBcd(const uint8_t* bytes);
    bool StoreFloatMemory(int size, uint8_t* bytes, bool pop);
    bool StoreInteger(int size, uint8_t* bytes, bool pop);
    bool StoreBcd(uint8_t* bytes);
    int StoreEnvironment(uint8_t* bytes, bool protected_mode, bool operand32);
    int LoadEnvironment(const uint8_t* bytes, bool protected_mode, bool operand32);
    void SaveState(uint8_t* bytes, bool protected_mode, bool operand32);
    void RestoreState(const uint8_t* bytes, bool protected_mode, bool operand32);

    Float80 LoadOperand(X87Status& st, int size, const uint8_t* bytes) const;
    bool PropagateOperandNaN(X87Status& st, const Float80& reg, const uint8_t* bytes, int size, Float80& result) const;

private:
    unsigned MergeExceptionFlags(unsigned flags, bool store);
    void SetTag(int i, bool empty) {
        const int p = Physical(i);
        tag_word = static_cast<uint16_t>((tag_word & ~(3u << (2 * p))) | ((empty ? 3u : 0u) << (2 * p)));
    }
    void SetTop(int top) { status_word = static_cast<uint16_t>((status_word & ~0x3800u) | ((top & 7) << 11)); }
    void Push(const Float80& v) {
        SetTop(Top() - 1);
        St(0) = v;
        SetTag(0, false);
    }
    void Pop() {
        SetTag(0, true);
        SetTop(Top() + 1);
    }
    void ClearC1() { status_word &= static_cast<uint16_t>(~kFpuSwC1); }
    void SetConditionCodes(uint16_t codes);
};

#endif
