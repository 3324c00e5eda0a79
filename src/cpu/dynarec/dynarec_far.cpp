#include "cpu/dynarec/dynarec_far.h"

#include "cpu/dynarec/dynarec_control.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/interp/interp.h"

using namespace interp;

namespace {

constexpr CachedStep kNotRun = {0, 0};

// The decoder's block as the entry keeps it: operand and address size.
unsigned OperandSize(const DecodeCacheEntry& e) { return uint8_t(e.decoded[0]); }
unsigned AddressSize(const DecodeCacheEntry& e) { return uint8_t(e.decoded[0] >> 8); }

uint16_t KeptSelector(const DecodeCacheEntry& e) { return uint16_t(e.displacement); }

// The offset and selector of FF /3 or FF /5 through the fast read path (the
// selector after the offset, wrapping within 64 KiB with 16-bit addressing).
bool MemoryPointer(const Cpu& c, const DecodeCacheEntry& e, unsigned size, uint32_t* offset, uint16_t* selector) {
    const uint32_t at = DecodeCacheOffset(c, e);
    const uint8_t* p = FastReadAddress(c, e.segment, at, size);
    if (!p) return false;
    const uint32_t next = AddressSize(e) == 2 ? ((at + size) & 0xFFFF) : at + size;
    const uint8_t* q = FastReadAddress(c, e.segment, next, 2);
    if (!q) return false;
    *offset = LoadLe(p, size);
    *selector = uint16_t(LoadLe(q, 2));
    return true;
}

// The handler's check before anything changes: the target within CS's
// limit, FFFFh in V86 mode (past it the ordinary dispatch raises #GP).
bool TargetFits(const Cpu& c, uint32_t offset, unsigned size) {
    const uint32_t limit = c.mode == CPU_MODE_V86 ? 0xFFFFu : c.seg[SEG_CS].limit;
    return (size == 2 ? (offset & 0xFFFF) : offset) <= limit;
}

// CS and EIP loaded: the component count of the instruction at the target,
// which the handler adds to its count and leaves for the timing models. The
// charge after the block's instruction reads the code of the transfer itself
// from the CS it was fetched through.
CachedStep Landed(Cpu& c, DecodeCacheEntry& e, uint32_t caller_base, uint32_t flags) {
    c.instr_cs_base = caller_base;
    const uint32_t m = KnownTargetComponents(c, e, c.eip);
    c.timing_state.jump_target_components = m;
    return MakeCachedStep(c.eip, e.cycles + m, flags);
}

// CALL far: CS, then the offset of the next instruction, each slot at the
// operand size; the stack pointer only after both.
CachedStep Call(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags, uint32_t offset, uint16_t selector) {
    const unsigned size = OperandSize(e);
    if (!TargetFits(c, offset, size)) return kNotRun;
    const uint32_t mask = StackMask(c);
    const uint32_t high = (c.regs[4] - size) & mask;
    const uint32_t low = (high - size) & mask;
    uint8_t* const p = FastWriteAddress(c, SEG_SS, high, size);
    uint8_t* const q = p ? FastWriteAddress(c, SEG_SS, low, size) : nullptr;
    if (!q) return kNotRun;
    const CpuSegment& cs = c.seg[SEG_CS];
    const uint16_t caller = cs.selector;
    const uint32_t caller_base = cs.base;
    const bool caller_32 = (cs.attributes & SEGA_BIG) != 0;
    const uint32_t next = at + e.length;
    StoreLe(p, size, caller);
    StoreLe(q, size, next);
    SetStackPointer(c, low);
    c.JumpFarReal(selector, offset, int(size) * 8, false);
    const CachedStep step = Landed(c, e, caller_base, flags);
    c.PushCallFrame(caller, caller_base, caller_32, at, size == 2 ? (next & 0xFFFF) : next, 0, 0);
    c.task_switch_by_call = 0;
    return step;
}

// JMP far: EA takes CS's rights anew (as the interpreter's real-mode load
// for it does), FF /5 keeps them.
CachedStep Jump(Cpu& c, DecodeCacheEntry& e, uint32_t flags, uint32_t offset, uint16_t selector, bool reset) {
    const unsigned size = OperandSize(e);
    if (!TargetFits(c, offset, size)) return kNotRun;
    const uint32_t caller_base = c.seg[SEG_CS].base;
    c.JumpFarReal(selector, offset, int(size) * 8, reset);
    return Landed(c, e, caller_base, flags);
}

CachedStep CallDirect(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if (c.mode == CPU_MODE_PROTECTED) return kNotRun;
    return Call(c, e, at, flags, e.immediate, KeptSelector(e));
}

CachedStep JumpDirect(Cpu& c, DecodeCacheEntry& e, uint32_t, uint32_t flags) {
    if (c.mode == CPU_MODE_PROTECTED) return kNotRun;
    return Jump(c, e, flags, e.immediate, KeptSelector(e), true);
}

CachedStep CallIndirect(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    uint32_t offset;
    uint16_t selector;
    if (c.mode == CPU_MODE_PROTECTED || !MemoryPointer(c, e, OperandSize(e), &offset, &selector)) return kNotRun;
    return Call(c, e, at, flags, offset, selector);
}

CachedStep JumpIndirect(Cpu& c, DecodeCacheEntry& e, uint32_t, uint32_t flags) {
    uint32_t offset;
    uint16_t selector;
    if (c.mode == CPU_MODE_PROTECTED || !MemoryPointer(c, e, OperandSize(e), &offset, &selector)) return kNotRun;
    return Jump(c, e, flags, offset, selector, false);
}

// RETF and RETF imm16: the offset, then the selector above it, CS loaded
// before the stack pointer steps past both slots and the released bytes.
CachedStep Return(Cpu& c, DecodeCacheEntry& e, uint32_t, uint32_t flags) {
    if (c.mode == CPU_MODE_PROTECTED) return kNotRun;
    const unsigned size = OperandSize(e);
    const uint32_t mask = StackMask(c);
    const uint32_t sp = StackPointer(c);
    const uint8_t* const p = FastReadAddress(c, SEG_SS, sp, size);
    const uint8_t* const q = p ? FastReadAddress(c, SEG_SS, (sp + size) & mask, size) : nullptr;
    if (!q) return kNotRun;
    const uint32_t offset = LoadLe(p, size);
    if (!TargetFits(c, offset, size)) return kNotRun;
    const uint32_t caller_base = c.seg[SEG_CS].base;
    c.JumpFarReal(uint16_t(LoadLe(q, size)), offset, int(size) * 8, false);
    SetStackPointer(c, (sp + (e.immediate & 0xFFFF) + 2 * size) & mask);
    const CachedStep step = Landed(c, e, caller_base, flags);
    if (!c.debug_state.stack_frames.empty()) c.PopCallFrame();
    return step;
}

}  // namespace

CachedHandler FarTransferRoutine(const Cpu& cpu, uint8_t op) {
    if (cpu.mode == CPU_MODE_PROTECTED) return nullptr;
    switch (op) {
        case 0x9A: return &CallDirect;
        case 0xEA: return &JumpDirect;
        case 0xCA:
        case 0xCB: return &Return;
        default: return InterruptFormRoutine(cpu, op);
    }
}

unsigned FarTransferCycles(uint8_t op) {
    return op == 0x9A ? 17 : op == 0xEA ? 12 : (op >= 0xCC && op <= 0xCF) ? InterruptFormCycles(op) : 18;
}

void KeepFarSelector(DecodeCacheEntry& e, uint16_t selector) { e.displacement = selector; }

bool FarIndirectDecode(const Cpu& cpu, unsigned reg, bool memory, unsigned* cycles) {
    // A register operand is #UD, which the ordinary dispatch raises.
    if (!memory || cpu.mode == CPU_MODE_PROTECTED || (reg != 3 && reg != 5)) return false;
    *cycles = reg == 3 ? 22 : 43;
    return true;
}

CachedHandler FarIndirectRoutine(const DecodeCacheEntry& e) {
    if (uint8_t(e.decoded[1]) != 0xFF || e.segment >= 6) return nullptr;
    return e.reg == 3 ? &CallIndirect : e.reg == 5 ? &JumpIndirect : nullptr;
}

bool IsFarTransfer(const DecodeCacheEntry& e) {
    return e.run == &CallDirect || e.run == &JumpDirect || e.run == &CallIndirect || e.run == &JumpIndirect ||
           e.run == &Return || IsInterruptForm(e);
}
