// Specialised handlers of the decoded-instruction cache and the filling of
// its entries. Each handler does exactly what the ordinary handler of its
// form does on its fast path, with the ModRM decoding already done; where
// the ordinary handler would leave its fast path (a memory operand outside
// the host-page fast path, a jump target past the CS limit) the cached
// handler changes nothing and reports no cycles, and the ordinary handler
// runs the instruction instead. So every fault, slow access and odd case
// keeps the one implementation it has.

#include "cpu/interp/decode_cache.h"

#include <cstddef>
#include <cstring>

#include "cpu/interp/host_alu.h"
#include "cpu/interp/interp.h"

using namespace interp;

namespace {

inline __attribute__((always_inline)) uint32_t Offset(const Cpu& c, const DecodeCacheEntry& e) {
    return DecodeCacheOffset(c, e);
}

constexpr CachedStep kNotRun = {0, 0};

inline __attribute__((always_inline)) CachedStep Done(const DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    return MakeCachedStep(at + e.length, e.cycles, flags);
}

// Reads the ModRM operand (memory through the fast read path, else the
// register); false when the memory form needs the ordinary path.
template <unsigned Bytes, bool Mem>
inline bool ReadRm(Cpu& c, const DecodeCacheEntry& e, uint32_t* v) {
    if constexpr (Mem) {
        const uint8_t* p = FastReadAddress(c, e.segment, Offset(c, e), Bytes);
        if (!p) return false;
        *v = LoadLe(p, Bytes);
    } else {
        *v = GetReg(c, e.rm, Bytes);
    }
    return true;
}

// Writes the ModRM operand; false when the memory form needs the ordinary
// path (nothing is written then).
template <unsigned Bytes, bool Mem>
inline bool WriteRm(Cpu& c, const DecodeCacheEntry& e, uint32_t v) {
    if constexpr (Mem) {
        uint8_t* p = FastWriteAddress(c, e.segment, Offset(c, e), Bytes);
        if (!p) return false;
        StoreLe(p, Bytes, v);
    } else {
        SetReg(c, e.rm, Bytes, v);
    }
    return true;
}

// Two-operand operation with the ModRM operand as destination; the source
// is the ModRM register (Imm false) or the immediate (group 1).
template <unsigned Op, unsigned Bytes, bool Mem, bool Imm>
CachedStep AluToRm(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if constexpr (!Mem && !Imm) return CachedAluRegisters<Op, Bytes>(c, e, at, flags);
    const uint32_t b = Imm ? e.immediate : GetReg(c, e.reg, Bytes);
    if constexpr (!Mem) {
        const AluOut o = HostAluOp<Op, Bytes>(GetReg(c, e.rm, Bytes), b, flags & kFlagCf);
        if (Op != kCmp) SetReg(c, e.rm, Bytes, o.result);
        return Done(e, at, MergeStatus(flags, o.flags));
    } else if constexpr (Op == kCmp) {
        const uint8_t* p = FastReadAddress(c, e.segment, Offset(c, e), Bytes);
        if (!p) return kNotRun;
        return Done(e, at, MergeStatus(flags, HostAluOp<kCmp, Bytes>(LoadLe(p, Bytes), b, 0).flags));
    } else {
        uint8_t* p = FastModifyAddress(c, e.segment, Offset(c, e), Bytes);
        if (!p) return kNotRun;
        const AluOut o = HostAluOp<Op, Bytes>(LoadLe(p, Bytes), b, flags & kFlagCf);
        StoreLe(p, Bytes, o.result);
        return Done(e, at, MergeStatus(flags, o.flags));
    }
}

// Two-operand operation with the ModRM register as destination.
template <unsigned Op, unsigned Bytes, bool Mem>
CachedStep AluToReg(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    uint32_t b;
    if (!ReadRm<Bytes, Mem>(c, e, &b)) return kNotRun;
    const AluOut o = HostAluOp<Op, Bytes>(GetReg(c, e.reg, Bytes), b, flags & kFlagCf);
    if (Op != kCmp) SetReg(c, e.reg, Bytes, o.result);
    return Done(e, at, MergeStatus(flags, o.flags));
}

template <unsigned Op, unsigned Bytes>
CachedStep AluAccImm(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const AluOut o = HostAluOp<Op, Bytes>(GetReg(c, 0, Bytes), e.immediate, flags & kFlagCf);
    if (Op != kCmp) SetReg(c, 0, Bytes, o.result);
    return Done(e, at, MergeStatus(flags, o.flags));
}

template <bool Inc, unsigned Bytes>
CachedStep IncDecReg(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    return CachedIncDecRegister<Inc, Bytes>(c, e, at, flags);
}

template <unsigned Bytes, bool Mem>
CachedStep MovToRm(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if (!WriteRm<Bytes, Mem>(c, e, GetReg(c, e.reg, Bytes))) return kNotRun;
    return Done(e, at, flags);
}

template <unsigned Bytes, bool Mem>
CachedStep MovToReg(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    uint32_t v;
    if (!ReadRm<Bytes, Mem>(c, e, &v)) return kNotRun;
    SetReg(c, e.reg, Bytes, v);
    return Done(e, at, flags);
}

// MOV of the immediate to the ModRM operand.
template <unsigned Bytes, bool Mem>
CachedStep MovRmImm(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if (!WriteRm<Bytes, Mem>(c, e, e.immediate)) return kNotRun;
    return Done(e, at, flags);
}

// TEST of the ModRM operand with the ModRM register: AND's flags, nothing kept.
template <unsigned Bytes, bool Mem>
CachedStep TestRm(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    uint32_t a;
    if (!ReadRm<Bytes, Mem>(c, e, &a)) return kNotRun;
    return Done(e, at, MergeStatus(flags, HostAluOp<kAnd, Bytes>(a, GetReg(c, e.reg, Bytes), 0).flags));
}

template <unsigned Bytes>
CachedStep MovRegImm(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    SetReg(c, e.reg, Bytes, e.immediate);
    return Done(e, at, flags);
}

// The component count of a jump target that the entry does not know yet
// (kept out of line: the known case then needs no stack frame).
__attribute__((noinline)) CachedStep JumpCounted(Cpu& c, DecodeCacheEntry& e, uint32_t target, uint32_t flags) {
    // The count reads the instruction at EIP.
    c.eip = target;
    const uint32_t m = c.InstructionLength();
    const uint32_t off = target - c.fetch.start;
    if (uint64_t(off) + 16 <= c.fetch.length) {
        std::memcpy(e.target_bytes, c.fetch.base + off, 16);
        e.target_components = uint8_t(m);
    }
    c.timing_state.jump_target_components = m;
    return MakeCachedStep(target, 7 + m, flags);
}

// The target's component count the entry remembers, when the 16 bytes it
// was counted from are still there: it is left for the charge to read.
inline bool RememberedTargetComponents(Cpu& c, const DecodeCacheEntry& e, uint32_t target) {
    const uint32_t off = target - c.fetch.start;
    if (!e.target_components || uint64_t(off) + 16 > c.fetch.length) return false;
    uint64_t b[2];
    std::memcpy(b, c.fetch.base + off, 16);
    if (b[0] != e.target_bytes[0] || b[1] != e.target_bytes[1]) return false;
    c.timing_state.jump_target_components = e.target_components;
    return true;
}

// A taken short jump: the target check and branch timing of JumpTo. The
// component count of the target instruction depends only on its bytes (at
// most 15) and the code segment's default size, so the entry keeps it with
// the 16 bytes it was counted from.
// Where the processor's count goes unread (JumpCountUnread) the entry
// still notes it for the recompiler's loops, and the processor's field is
// left as it was.
inline __attribute__((always_inline)) CachedStep Jump(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const uint32_t target = (at + e.length + e.displacement) & e.address_mask;
    if (target > c.seg[SEG_CS].limit) return kNotRun;
    const uint32_t kept = c.timing_state.jump_target_components;
    const CachedStep step = RememberedTargetComponents(c, e, target)
                                ? MakeCachedStep(target, 7u + e.target_components, flags)
                                : JumpCounted(c, e, target, flags);
    if (JumpCountUnread(c)) c.timing_state.jump_target_components = kept;
    return step;
}

// Not taken: the cycle count of the entry (3); taken: 7 plus the target's
// component count, so a caller tells the two apart by the count.
template <unsigned Cc>
CachedStep JccShort(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if (!EvalCondition(Cc, flags)) return Done(e, at, flags);
    return Jump(c, e, at, flags);
}

CachedStep JmpShort(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) { return Jump(c, e, at, flags); }

// MOV between the accumulator and a direct offset. The timing models read
// the offset from the decoded immediate, as the ordinary handler leaves it.
template <unsigned Bytes, bool Load>
CachedStep MovAccOffset(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if constexpr (Load) {
        const uint8_t* p = FastReadAddress(c, e.segment, e.displacement, Bytes);
        if (!p) return kNotRun;
        SetReg(c, 0, Bytes, LoadLe(p, Bytes));
    } else {
        uint8_t* p = FastWriteAddress(c, e.segment, e.displacement, Bytes);
        if (!p) return kNotRun;
        StoreLe(p, Bytes, GetReg(c, 0, Bytes));
    }
    c.instr.immediate = e.displacement;
    return Done(e, at, flags);
}

// MOV of ES, DS, FS or GS outside protected mode (a real-mode load: the
// base from the selector). The register form opens the interrupt shadow,
// which the run loop has counted down once the instruction is done; the
// stretches end after it (kStretchFormOpensShadow), for the ordinary path
// takes the next instruction, in the shadow.
template <bool Mem>
CachedStep LoadSegmentReal(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if (c.mode == CPU_MODE_PROTECTED) return kNotRun;
    uint32_t selector;
    if (!ReadRm<2, Mem>(c, e, &selector)) return kNotRun;
    c.LoadSegmentReal(e.reg, uint16_t(selector));
    if constexpr (!Mem) {
        c.shadow_kind = 2;
        c.shadow_count = 1;
    }
    return Done(e, at, flags);
}

// ---- Stack forms ---------------------------------------------------------
// PUSH and POP of a register, CALL rel and RET. The entry was filled for the
// stack width SS had then (Stack32); another one leaves the instruction to
// the ordinary path, so the address the entry describes (SS:ESP less the
// pushed bytes, DecodeCacheOffset) is always the one written.

constexpr uint32_t StackMaskOf(bool stack32) { return stack32 ? 0xFFFFFFFFu : 0xFFFFu; }

inline void SetStackPointerTo(Cpu& c, bool stack32, uint32_t sp) {
    c.regs[4] = stack32 ? sp : ((c.regs[4] & 0xFFFF0000u) | (sp & 0xFFFF));
}

// The component count of the instruction at target, which a near transfer
// adds to its cycles and leaves for the 486 charge: remembered in the entry
// with the 16 bytes it was counted from (any target with those bytes has
// the same count). EIP is at target.
inline uint32_t TransferComponents(Cpu& c, DecodeCacheEntry& e, uint32_t target) {
    if (RememberedTargetComponents(c, e, target)) return e.target_components;
    return JumpCounted(c, e, target, 0).Cycles() - 7;
}

template <unsigned Bytes, bool Stack32>
CachedStep PushReg(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if (c.stack_32 != Stack32) return kNotRun;
    const uint32_t slot = (c.regs[4] - Bytes) & StackMaskOf(Stack32);
    uint8_t* p = FastWriteAddress(c, SEG_SS, slot, Bytes);
    if (!p) return kNotRun;
    // PUSH SP pushes the value before the push.
    StoreLe(p, Bytes, GetReg(c, e.reg, Bytes));
    SetStackPointerTo(c, Stack32, slot);
    return Done(e, at, flags);
}

template <unsigned Bytes, bool Stack32>
CachedStep PopReg(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if (c.stack_32 != Stack32) return kNotRun;
    const uint32_t sp = c.regs[4] & StackMaskOf(Stack32);
    const uint8_t* p = FastReadAddress(c, SEG_SS, sp, Bytes);
    if (!p) return kNotRun;
    const uint32_t v = LoadLe(p, Bytes);
    SetStackPointerTo(c, Stack32, sp + Bytes);
    // POP SP: the value read, not the stepped pointer.
    SetReg(c, e.reg, Bytes, v);
    return Done(e, at, flags);
}

// CALL rel: the target check, the pushed return address, the branch timing
// and the call-stack record of the ordinary handler.
template <unsigned Bytes, bool Stack32>
CachedStep CallNear(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if (c.stack_32 != Stack32) return kNotRun;
    const uint32_t next = at + e.length;
    const uint32_t target = Bytes == 2 ? ((next + e.immediate) & 0xFFFF) : next + e.immediate;
    const CpuSegment& cs = c.seg[SEG_CS];
    if (target > cs.limit) return kNotRun;
    const uint32_t slot = (c.regs[4] - Bytes) & StackMaskOf(Stack32);
    uint8_t* p = FastWriteAddress(c, SEG_SS, slot, Bytes);
    if (!p) return kNotRun;
    StoreLe(p, Bytes, next);
    SetStackPointerTo(c, Stack32, slot);
    c.eip = target;
    const uint32_t m = TransferComponents(c, e, target);
    c.timing_state.jump_target_components = m;
    c.PushCallFrame(cs.selector, cs.base, (cs.attributes & SEGA_BIG) != 0, at, Bytes == 2 ? (next & 0xFFFF) : next, 0,
                    0);
    c.task_switch_by_call = 0;
    return MakeCachedStep(target, 7 + m, flags);
}

// RET without an immediate: the target check, the branch timing and the
// call-stack record of the ordinary handler.
template <unsigned Bytes, bool Stack32>
CachedStep RetNear(Cpu& c, DecodeCacheEntry& e, uint32_t, uint32_t flags) {
    if (c.stack_32 != Stack32) return kNotRun;
    const uint32_t sp = c.regs[4] & StackMaskOf(Stack32);
    const uint8_t* p = FastReadAddress(c, SEG_SS, sp, Bytes);
    if (!p) return kNotRun;
    const uint32_t target = LoadLe(p, Bytes);
    if (target > c.seg[SEG_CS].limit) return kNotRun;
    SetStackPointerTo(c, Stack32, sp + Bytes);
    c.eip = target;
    const uint32_t m = TransferComponents(c, e, target);
    c.timing_state.jump_target_components = m;
    if (!c.debug_state.stack_frames.empty()) c.PopCallFrame();
    return MakeCachedStep(target, 10 + m, flags);
}

// Handler tables by operation, width (1, 2, 4 bytes as 0, 1, 2) and operand kind.
template <unsigned Op>
struct AluRow {
    CachedHandler to_rm[3][2] = {{AluToRm<Op, 1, false, false>, AluToRm<Op, 1, true, false>},
                                 {AluToRm<Op, 2, false, false>, AluToRm<Op, 2, true, false>},
                                 {AluToRm<Op, 4, false, false>, AluToRm<Op, 4, true, false>}};
    CachedHandler imm_to_rm[3][2] = {{AluToRm<Op, 1, false, true>, AluToRm<Op, 1, true, true>},
                                     {AluToRm<Op, 2, false, true>, AluToRm<Op, 2, true, true>},
                                     {AluToRm<Op, 4, false, true>, AluToRm<Op, 4, true, true>}};
    CachedHandler to_reg[3][2] = {{AluToReg<Op, 1, false>, AluToReg<Op, 1, true>},
                                  {AluToReg<Op, 2, false>, AluToReg<Op, 2, true>},
                                  {AluToReg<Op, 4, false>, AluToReg<Op, 4, true>}};
    CachedHandler acc[3] = {AluAccImm<Op, 1>, AluAccImm<Op, 2>, AluAccImm<Op, 4>};
};

const AluRow<kAdd> kRowAdd;
const AluRow<kOr> kRowOr;
const AluRow<kAdc> kRowAdc;
const AluRow<kSbb> kRowSbb;
const AluRow<kAnd> kRowAnd;
const AluRow<kSub> kRowSub;
const AluRow<kXor> kRowXor;
const AluRow<kCmp> kRowCmp;

template <unsigned Op>
const AluRow<Op>& Row();
template <>
const AluRow<kAdd>& Row<kAdd>() {
    return kRowAdd;
}
template <>
const AluRow<kOr>& Row<kOr>() {
    return kRowOr;
}
template <>
const AluRow<kAdc>& Row<kAdc>() {
    return kRowAdc;
}
template <>
const AluRow<kSbb>& Row<kSbb>() {
    return kRowSbb;
}
template <>
const AluRow<kAnd>& Row<kAnd>() {
    return kRowAnd;
}
template <>
const AluRow<kSub>& Row<kSub>() {
    return kRowSub;
}
template <>
const AluRow<kXor>& Row<kXor>() {
    return kRowXor;
}
template <>
const AluRow<kCmp>& Row<kCmp>() {
    return kRowCmp;
}

// kind: 0 to the ModRM operand, 1 immediate to the ModRM operand, 2 to the register, 3 accumulator and immediate.
template <unsigned Op>
CachedHandler AluHandlerOf(int kind, unsigned w, bool mem) {
    const AluRow<Op>& r = Row<Op>();
    switch (kind) {
        case 0: return r.to_rm[w][mem];
        case 1: return r.imm_to_rm[w][mem];
        case 2: return r.to_reg[w][mem];
        default: return r.acc[w];
    }
}

CachedHandler AluHandler(unsigned op, int kind, unsigned w, bool mem) {
    switch (op & 7) {
        case kAdd: return AluHandlerOf<kAdd>(kind, w, mem);
        case kOr: return AluHandlerOf<kOr>(kind, w, mem);
        case kAdc: return AluHandlerOf<kAdc>(kind, w, mem);
        case kSbb: return AluHandlerOf<kSbb>(kind, w, mem);
        case kAnd: return AluHandlerOf<kAnd>(kind, w, mem);
        case kSub: return AluHandlerOf<kSub>(kind, w, mem);
        case kXor: return AluHandlerOf<kXor>(kind, w, mem);
        default: return AluHandlerOf<kCmp>(kind, w, mem);
    }
}

const CachedHandler kJcc[16] = {JccShort<0>,  JccShort<1>,  JccShort<2>,  JccShort<3>, JccShort<4>,  JccShort<5>,
                                JccShort<6>,  JccShort<7>,  JccShort<8>,  JccShort<9>, JccShort<10>, JccShort<11>,
                                JccShort<12>, JccShort<13>, JccShort<14>, JccShort<15>};

inline unsigned WidthIndex(unsigned bytes) { return bytes == 1 ? 0 : bytes == 2 ? 1 : 2; }

// Pre-decodes the memory operand of in into e; returns the extra cycle of
// an address with two registers, as the ModRM decoding charges it.
unsigned DecodeAddress(const Cpu& cpu, const DecodedInstruction& in, DecodeCacheEntry& e) {
    const unsigned mod = in.modrm >> 6;
    const unsigned rm = in.modrm & 7;
    e.segment = in.segment;
    e.displacement = uint32_t(in.displacement);
    e.base_reg = e.index_reg = 0;
    e.base_mask = e.index_mask = 0;
    e.scale = 0;
    if (in.address_size == 2) {
        static const int8_t kBase[8] = {3, 3, 5, 5, 6, 7, 5, 3};
        static const int8_t kIndex[8] = {6, 7, 6, 7, -1, -1, -1, -1};
        e.address_mask = 0xFFFF;
        if (!(mod == 0 && rm == 6)) {
            e.base_reg = uint8_t(kBase[rm]);
            e.base_mask = 0xFFFFFFFFu;
        }
        if (kIndex[rm] >= 0) {
            e.index_reg = uint8_t(kIndex[rm]);
            e.index_mask = 0xFFFFFFFFu;
        }
        return rm <= 3 ? 1 : 0;
    }
    e.address_mask = 0xFFFFFFFFu;
    bool has_base = true;
    bool has_index = false;
    unsigned base = rm;
    unsigned base_scale = 0;
    if (rm == 4) {
        base = in.sib & 7;
        const unsigned index = (in.sib >> 3) & 7;
        if (index != 4) {
            has_index = true;
            e.index_reg = uint8_t(index);
            e.index_mask = 0xFFFFFFFFu;
            e.scale = uint8_t(in.sib >> 6);
        } else if (!cpu.is486) {
            base_scale = in.sib >> 6;  // the i386 scales a lone base register
        }
        if (mod == 0 && base == 5) has_base = false;
    } else if (mod == 0 && rm == 5) {
        has_base = false;
    }
    if (has_base && base_scale) {
        // The scaled slot carries the base; the address has one register.
        e.index_reg = uint8_t(base);
        e.index_mask = 0xFFFFFFFFu;
        e.scale = uint8_t(base_scale);
    } else if (has_base) {
        e.base_reg = uint8_t(base);
        e.base_mask = 0xFFFFFFFFu;
    }
    return (has_base && has_index) ? 1 : 0;
}

// The dispatch table as built. An instruction is cached only while the
// table still holds these handlers for its prefix and opcode bytes, so a
// handler put in place of one (tests do) is always the one that runs.
struct BuiltTable {
    OpHandler entries[512];
    BuiltTable() { std::memcpy(entries, OpcodeTable, sizeof(entries)); }
};
const BuiltTable kBuiltTable;

bool DispatchAsBuilt(uint64_t bytes, uint32_t opcode_position) {
    for (uint32_t i = 0; i <= opcode_position; ++i) {
        const uint8_t b = uint8_t(bytes >> (8 * i));
        if (OpcodeTable[256 + b] != kBuiltTable.entries[256 + b]) return false;
    }
    return true;
}

}  // namespace

uint32_t CachedJumpComponents(Cpu& c, DecodeCacheEntry& e, uint32_t target) {
    const uint32_t kept = c.timing_state.jump_target_components;
    uint32_t m = e.target_components;
    if (!RememberedTargetComponents(c, e, target)) {
        const uint32_t eip = c.eip;
        m = JumpCounted(c, e, target, 0).Cycles() - 7;
        c.eip = eip;
    }
    if (JumpCountUnread(c)) c.timing_state.jump_target_components = kept;
    return m;
}

namespace {

// The entry of the decoded instruction in (length bytes, prefixes of them
// before the opcode), whose first eight bytes are bytes.
bool FillEntryOf(Cpu& cpu, const DecodedInstruction& in, uint32_t length, uint32_t at, DecodeCacheEntry& slot,
                 uint32_t linear, uint8_t default_size, uint64_t bytes) {
    DecodeCacheEntry e;
    if (in.two_byte || in.lock || in.repeat || length == 0 || length > 15 || at >= 8) return false;
    const uint8_t op = in.opcode;
    // Only counted prefixes (segment, 66, 67) can stand before the opcode here.
    if (at >= length || uint8_t(bytes >> (8 * at)) != op || !DispatchAsBuilt(bytes, at)) return false;
    const bool mem = in.memory_operand != 0;
    const unsigned osize = in.operand_size;
    CachedHandler run = nullptr;
    unsigned cycles = 0;
    unsigned penalty = 0;
    e.reg = in.reg;
    e.rm = in.rm;
    e.immediate = in.immediate;
    if (op < 0x40 && (op & 7) <= 5) {
        const unsigned alu = (op >> 3) & 7;
        const unsigned form = op & 7;
        const unsigned w = WidthIndex((form & 1) ? osize : 1);
        if (form <= 3 && mem) penalty = DecodeAddress(cpu, in, e);
        if (form <= 1) {
            run = AluHandler(alu, 0, w, mem);
            if (!mem && w != 0) e.stretch_form = uint8_t((w == 2 ? kStretchFormAlu32 : kStretchFormAlu16) + alu);
            cycles = !mem ? 2 : alu == kCmp ? 5 : (alu == kAdd || alu == kAdc) ? 7 : 6;
        } else if (form <= 3) {
            run = AluHandler(alu, 2, w, mem);
            cycles = !mem ? 2 : alu == kCmp ? 6 : (alu == kAdd || alu == kAdc) ? 6 : 7;
        } else {
            run = AluHandler(alu, 3, w, false);
            cycles = 2;
        }
    } else if (op >= 0x40 && op <= 0x4F) {
        e.reg = op & 7;
        run = op < 0x48 ? (osize == 4 ? IncDecReg<true, 4> : IncDecReg<true, 2>)
                        : (osize == 4 ? IncDecReg<false, 4> : IncDecReg<false, 2>);
        e.stretch_form = uint8_t((osize == 4 ? kStretchFormIncDec32 : kStretchFormIncDec16) + (op >= 0x48 ? 1 : 0));
        cycles = 2;
    } else if (op >= 0x80 && op <= 0x83) {
        const unsigned bytes_ = (op & 1) ? osize : 1;
        if (mem) penalty = DecodeAddress(cpu, in, e);
        if (op == 0x83) e.immediate = uint32_t(int32_t(int8_t(in.immediate)));
        run = AluHandler(in.reg, 1, WidthIndex(bytes_), mem);
        cycles = !mem ? 2 : in.reg == kCmp ? 5 : 7;
    } else if (op >= 0x88 && op <= 0x8B) {
        const unsigned w = WidthIndex((op & 1) ? osize : 1);
        if (mem) penalty = DecodeAddress(cpu, in, e);
        static const CachedHandler kToRm[3][2] = {{MovToRm<1, false>, MovToRm<1, true>},
                                                  {MovToRm<2, false>, MovToRm<2, true>},
                                                  {MovToRm<4, false>, MovToRm<4, true>}};
        static const CachedHandler kToReg[3][2] = {{MovToReg<1, false>, MovToReg<1, true>},
                                                   {MovToReg<2, false>, MovToReg<2, true>},
                                                   {MovToReg<4, false>, MovToReg<4, true>}};
        run = op <= 0x89 ? kToRm[w][mem] : kToReg[w][mem];
        cycles = (op >= 0x8A && mem) ? 4 : 2;
    } else if (op == 0x84 || op == 0x85) {
        const unsigned w = WidthIndex(op == 0x85 ? osize : 1);
        if (mem) penalty = DecodeAddress(cpu, in, e);
        static const CachedHandler kTest[3][2] = {{TestRm<1, false>, TestRm<1, true>},
                                                  {TestRm<2, false>, TestRm<2, true>},
                                                  {TestRm<4, false>, TestRm<4, true>}};
        run = kTest[w][mem];
        cycles = mem ? 5 : 2;
    } else if (op == 0xC6 || op == 0xC7) {
        // Any other reg field is #UD, which the ordinary handler raises.
        if (in.reg != 0) return false;
        const unsigned w = WidthIndex(op == 0xC7 ? osize : 1);
        if (mem) penalty = DecodeAddress(cpu, in, e);
        static const CachedHandler kMovImm[3][2] = {{MovRmImm<1, false>, MovRmImm<1, true>},
                                                    {MovRmImm<2, false>, MovRmImm<2, true>},
                                                    {MovRmImm<4, false>, MovRmImm<4, true>}};
        run = kMovImm[w][mem];
        cycles = 2;
    } else if (op >= 0xB0 && op <= 0xBF) {
        e.reg = op & 7;
        run = op < 0xB8 ? MovRegImm<1> : osize == 4 ? MovRegImm<4> : MovRegImm<2>;
        cycles = 2;
    } else if ((op >= 0x50 && op <= 0x5F) || op == 0xE8 || op == 0xC3) {
        // The stack forms, for the stack width SS has now. The entry
        // describes the pushed slot as its operand address: SS:ESP less the
        // pushed bytes (a RET's or POP's is where it reads).
        const bool stack32 = cpu.stack_32 != 0;
        const unsigned w = osize == 4 ? 1 : 0;
        static const CachedHandler kPush[2][2] = {{PushReg<2, false>, PushReg<2, true>},
                                                  {PushReg<4, false>, PushReg<4, true>}};
        static const CachedHandler kPop[2][2] = {{PopReg<2, false>, PopReg<2, true>},
                                                 {PopReg<4, false>, PopReg<4, true>}};
        static const CachedHandler kCall[2][2] = {{CallNear<2, false>, CallNear<2, true>},
                                                  {CallNear<4, false>, CallNear<4, true>}};
        static const CachedHandler kRet[2][2] = {{RetNear<2, false>, RetNear<2, true>},
                                                 {RetNear<4, false>, RetNear<4, true>}};
        const bool pushes = op <= 0x57 || op == 0xE8;
        e.reg = op & 7;
        e.segment = SEG_SS;
        e.base_reg = 4;
        e.base_mask = 0xFFFFFFFFu;
        e.displacement = pushes ? uint32_t(-int32_t(osize)) : 0;
        e.address_mask = stack32 ? 0xFFFFFFFFu : 0xFFFFu;
        if (op == 0xE8) {
            // e.immediate holds the target's displacement.
            run = kCall[w][stack32];
            cycles = 7;
            e.stretch_form = kStretchFormTransfer;
        } else if (op == 0xC3) {
            run = kRet[w][stack32];
            cycles = 10;
            e.stretch_form = kStretchFormTransfer;
        } else {
            run = op <= 0x57 ? kPush[w][stack32] : kPop[w][stack32];
            cycles = op <= 0x57 ? 2 : 4;
        }
    } else if (op == 0x8E) {
        // CS is #UD and SS opens the shadow whatever the operand: both stay
        // with the ordinary handler, as does any load in protected mode.
        if (in.reg != SEG_ES && in.reg != SEG_DS && in.reg != SEG_FS && in.reg != SEG_GS) return false;
        if (cpu.mode == CPU_MODE_PROTECTED) return false;
        if (mem) penalty = DecodeAddress(cpu, in, e);
        run = mem ? LoadSegmentReal<true> : LoadSegmentReal<false>;
        cycles = mem ? 5 : 2;
        if (!mem) e.stretch_form = kStretchFormOpensShadow;
    } else if (op >= 0xA0 && op <= 0xA3) {
        // The ordinary handler left the segment it accessed in the decoded
        // block (no memory operand flag) and the offset as the immediate.
        const unsigned w = WidthIndex((op & 1) ? osize : 1);
        static const CachedHandler kOffset[3][2] = {{MovAccOffset<1, false>, MovAccOffset<1, true>},
                                                    {MovAccOffset<2, false>, MovAccOffset<2, true>},
                                                    {MovAccOffset<4, false>, MovAccOffset<4, true>}};
        e.segment = in.segment;
        e.displacement = in.immediate;
        e.address_mask = 0xFFFFFFFFu;
        run = kOffset[w][op <= 0xA1];
        cycles = op <= 0xA1 ? 4 : 2;
    } else if ((op >= 0x70 && op <= 0x7F) || op == 0xEB || op == 0xE9) {
        // JMP rel16/32 is the short JMP with a wider displacement.
        e.displacement = op == 0xE9 ? in.immediate : uint32_t(int32_t(int8_t(in.immediate)));
        e.address_mask = osize == 2 ? 0xFFFFu : 0xFFFFFFFFu;
        run = op >= 0xE9 ? JmpShort : kJcc[op & 0x0F];
        e.stretch_form = uint8_t(op >= 0xE9 ? kStretchFormJmp : kStretchFormJcc + (op & 0x0F));
        cycles = 3;
    } else {
        return false;
    }
    e.cycles = uint8_t(cycles + (mem ? penalty : 0));
    e.run = run;
    e.length = uint8_t(length);
    e.byte_mask = length >= 8 ? ~0ull : ((1ull << (8 * length)) - 1);
    e.bytes = bytes & e.byte_mask;
    e.key = DecodeCacheKey(linear, default_size);
    e.timing_prefixes = uint8_t(at);
    static_assert(offsetof(DecodedInstruction, has_sib) - offsetof(DecodedInstruction, operand_size) == 15,
                  "the decoded block must be 16 contiguous bytes");
    std::memcpy(e.decoded, &in.operand_size, 16);
    slot = e;
    return true;
}

}  // namespace

bool FillDecodeCacheEntry(Cpu& cpu, DecodeCacheEntry& slot, uint32_t linear, uint8_t default_size, uint64_t bytes) {
    const uint32_t length = cpu.instr.next_address - cpu.instr.address;
    return length <= 8 &&
           FillEntryOf(cpu, cpu.instr, length, cpu.timing_state.prefix_count, slot, linear, default_size, bytes);
}

namespace {
// The entry of a form the whole-instruction decoder took (its EIP in
// `address`): the ordinary dispatch counts its prefixes in the timing state,
// not in the decoded block the timing models key on.
bool FillFromDecoded(Cpu& cpu, const DecodedInstruction& decoded, uint64_t bytes, DecodeCacheEntry& e) {
    DecodedInstruction in = decoded;
    in.prefix_count = 0;
    return FillEntryOf(cpu, in, decoded.next_address - decoded.address, decoded.prefix_count, e,
                       cpu.seg[SEG_CS].base + decoded.address, cpu.default_size, bytes);
}
}  // namespace

bool FillLongDecodeCacheEntry(Cpu& cpu, const DecodedInstruction& decoded, uint64_t bytes, DecodeCacheEntry& e) {
    const uint32_t length = decoded.next_address - decoded.address;
    const uint8_t op = decoded.opcode;
    const bool alu = op < 0x40 && (op & 7) <= 3;
    if (length <= 8 || !(alu || (op >= 0x80 && op <= 0x8B && op != 0x84 && op != 0x85 && op != 0x86 && op != 0x87)))
        return false;
    return FillFromDecoded(cpu, decoded, bytes, e);
}

bool FillDecodedEntry(Cpu& cpu, const DecodedInstruction& decoded, uint64_t bytes, DecodeCacheEntry& e) {
    if (decoded.next_address - decoded.address > 8) return FillLongDecodeCacheEntry(cpu, decoded, bytes, e);
    return FillFromDecoded(cpu, decoded, bytes, e);
}
