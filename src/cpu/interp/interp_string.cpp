// String instructions. One element per call: a REP run leaves EIP on the
// instruction and a resume record, and the run loop comes back through
// ResumeStringOp for the next element, so devices and interrupts run between
// iterations.

#include "cpu/interp/interp.h"

#include "bus/machine_scheduler.h"

using namespace interp;

namespace {

// The values index the two cycle tables in StringOpCycles, so a kind added or moved here needs its
// column moved there. The kIns and kOuts columns are zero because port strings are priced from the
// I/O tables instead.
enum StringKind { kIns, kOuts, kMovs, kCmps, kStos, kLods, kScas, kInvalid };

// Bit 0 of the opcode only selects the element width, so it is masked off first: 0xA5 becomes 0xA4
// and yields kMovs.
StringKind KindOf(uint8_t op) {
    switch (op & 0xFE) {
        case 0x6C: return kIns;
        case 0x6E: return kOuts;
        case 0xA4: return kMovs;
        case 0xA6: return kCmps;
        case 0xAA: return kStos;
        case 0xAC: return kLods;
        case 0xAE: return kScas;
        default: return kInvalid;
    }
}

inline unsigned ElementBytes(const Cpu& c) { return (c.instr.opcode & 1) ? c.instr.operand_size : 1; }
inline uint32_t AddrMask(const Cpu& c) { return c.instr.address_size == 4 ? 0xFFFFFFFFu : 0xFFFFu; }
inline uint32_t Count(const Cpu& c) { return c.regs[1] & AddrMask(c); }
// Writes only the part of the register that the address size covers. With 16-bit addressing,
// storing 0x10000 over 0x1234FFFF leaves 0x12340000, so the index wraps and the upper half
// survives.
inline void SetIndex(Cpu& c, unsigned reg, uint32_t v) {
    const uint32_t m = AddrMask(c);
    c.regs[reg] = (c.regs[reg] & ~m) | (v & m);
}

// Checks ES:DI for the element before a port is read, so that a fault never
// swallows port data: segment, alignment and every page of the element.
bool ProbeInsDestination(Cpu& c, uint32_t di, unsigned bytes) {
    if (!c.CheckSegmentRange(SEG_ES, di, bytes, true, c.bus_context)) return false;
    const uint32_t linear = c.seg[SEG_ES].base + di;
    if (c.ac_active && bytes > 1 && (linear & (bytes - 1)) != 0) return c.SetPendingException(VEC_AC, false, true, 0);
    return true;
}

// Runs one element. False means an exception was raised; true means the element was done, the
// count was already zero, or the port path put the element off. Index and count registers change
// only after the accesses succeed, so a faulting element can be run again from the same registers.
bool ExecuteStringOp(Cpu& c, bool& more) {
    more = false;
    c.timing_state.string_elem_done = 0;
    const bool rep = c.instr.repeat != 0;
    // A zero count ends the instruction before the permission check and before memory is touched,
    // so it can't fault there and leaves the flags alone.
    if (rep && Count(c) == 0) return true;
    const StringKind kind = KindOf(c.instr.opcode);
    if (kind == kInvalid) return RaiseUd(c);
    const unsigned bytes = ElementBytes(c);
    const unsigned bits = bytes * 8;
    const uint32_t mask = AddrMask(c);
    const uint32_t si = c.regs[6] & mask;
    const uint32_t di = c.regs[7] & mask;
    const unsigned src_seg = c.instr.segment_override != 0xFF ? c.instr.segment_override : SEG_DS;
    const uint16_t port = (uint16_t)c.regs[2];
    if (kind == kIns || kind == kOuts) {
        bool permitted = true;
        // There are two separate failures here: a false return means the check itself raised a
        // fault, while a cleared permitted means the port is denied and becomes #GP(0).
        if (!c.CheckIoPermission(port, (int)bits, c.bus_context, &permitted)) return false;
        if (!permitted) {
            c.TraceIoDenied(port, int(bits), kind == kOuts ? 1 : 0);
            return RaiseGp0(c);
        }
        ChargePortWait(c, port, kind == kOuts);
        // Nothing has been moved yet, so the element can be put off here without undoing anything.
        // RunElement tells this case from a finished one by step_completed.
        if (!CatchUpForPort(c)) return true;
    }
    uint32_t v = 0;
    switch (kind) {
        case kIns:
            if (!ProbeInsDestination(c, di, bytes)) return false;
            v = ReadPort(c, port, bits);
            if (c.debug_state.check_io) c.CheckIoAccess(port, v, (int)bytes, 0);
            if (!WriteData(c, SEG_ES, di, bytes, v)) return false;
            break;
        case kOuts:
            if (!ReadData(c, src_seg, si, bytes, v)) return false;
            // Without an I/O bus the memory read above has still been made and may have faulted,
            // and SI still advances; only the port write is dropped.
            if (c.io_bus) {
                if (c.debug_state.check_io) c.CheckIoAccess(port, v, (int)bytes, 1);
                WritePort(c, port, bits, v);
            }
            break;
        case kMovs:
            if (!ReadData(c, src_seg, si, bytes, v)) return false;
            if (!WriteData(c, SEG_ES, di, bytes, v)) return false;
            break;
        case kCmps: {
            uint32_t d;
            if (!ReadData(c, src_seg, si, bytes, v)) return false;
            if (!ReadData(c, SEG_ES, di, bytes, d)) return false;
            // CMPS subtracts the ES:DI element from the source element, and SCAS below subtracts
            // it from the accumulator. Only the flags are kept.
            c.eflags = MergeStatus(c.eflags, AluSub(v, d, 0, bits).flags);
            break;
        }
        case kStos:
            if (!WriteData(c, SEG_ES, di, bytes, GetReg(c, 0, bytes))) return false;
            break;
        case kLods:
            if (!ReadData(c, src_seg, si, bytes, v)) return false;
            SetReg(c, 0, bytes, v);
            break;
        default: {  // SCAS
            uint32_t d;
            if (!ReadData(c, SEG_ES, di, bytes, d)) return false;
            c.eflags = MergeStatus(c.eflags, AluSub(GetReg(c, 0, bytes), d, 0, bits).flags);
            break;
        }
    }
    // Set only once the element is complete. The offsets recorded are those the element used,
    // before the step is applied.
    c.timing_state.string_elem_done = 1;
    c.timing_state.string_src_offset = si;
    c.timing_state.string_dst_offset = di;
    // Going down, the step is a two's complement negative: 2 bytes give 0xFFFFFFFE, and SI 0 with
    // 16-bit addressing moves to 0xFFFE through SetIndex.
    const uint32_t step = (c.eflags & EFLAGS_DF) ? (uint32_t) - (int32_t)bytes : bytes;
    if (kind == kOuts || kind == kMovs || kind == kCmps || kind == kLods) SetIndex(c, 6, si + step);
    if (kind != kOuts && kind != kLods) SetIndex(c, 7, di + step);
    if (rep) {
        const uint32_t count = (Count(c) - 1) & mask;
        SetIndex(c, 1, count);
        more = count != 0;
        // Only the comparing forms look at ZF, and only while elements remain. Repeat value 3 goes
        // on while ZF is set, the other while it is clear.
        if (more && (kind == kCmps || kind == kScas)) {
            const bool zf = (c.eflags & kFlagZf) != 0;
            more = c.instr.repeat == 3 ? zf : !zf;
        }
    }
    return true;
}

// Runs one element and keeps or drops the resume record.
bool RunElement(Cpu& c) {
    // A resumed iteration is a step of its own: it completes unless the port
    // path puts it off.
    c.step_completed = 1;
    bool more;
    if (!ExecuteStringOp(c, more)) return false;
    // An element that was put off changes neither EIP nor the resume record, so the same element
    // is tried again.
    if (!c.step_completed) return true;
    if (more) {
        // The record is filled on the first iteration only, since these fields stay the same for
        // the whole run.
        if (!c.rep.pending) {
            c.rep.address = c.instr.address;
            c.rep.next = c.instr.next_address;
            c.rep.opcode = c.instr.opcode;
            c.rep.operand_size = c.instr.operand_size;
            c.rep.address_size = c.instr.address_size;
            c.rep.rep = c.instr.repeat;
            c.rep.segment_override = c.instr.segment_override;
            c.rep.pending = 1;
        }
        // EIP goes back to the instruction, so an interrupt taken between elements returns to it
        // and the remaining count carries on from the registers.
        c.eip = c.instr.address;
        c.step_completed = 0;
    } else {
        c.eip = c.instr.next_address;
        c.rep.pending = 0;
        c.step_completed = 1;
    }
    return true;
}

}  // namespace

void Cpu::SetupStringOp() {
    string_step.width = (uint8_t)(((instr.opcode & 1) ? instr.operand_size : 1) * 8);
    string_step.source_segment = instr.segment_override != 0xFF ? instr.segment_override : SEG_DS;
    string_step.valid = 1;
}

// A REP run pays its setup cost on the first call only and a per-element cost while the count
// isn't zero. REP MOVS costs 7 + 4 = 11 for the first element and 4 for each resumed one; with a
// zero count it costs just 7.
uint32_t Cpu::StringOpCycles(bool resume) {
    const StringKind kind = KindOf(instr.opcode);
    const bool rep = instr.repeat != 0;
    const bool count_left = Count(*this) != 0;
    if (kind == kIns || kind == kOuts) {
        const IoCycleTable& t = IoCycles(*this);
        const unsigned col = IoCycleColumn(*this);
        const uint32_t prefix = (timing_state.cycle_tables && !resume) ? timing_state.prefix_count : 0;
        const bool ins = kind == kIns;
        if (!rep) return t.rows[ins ? 4 : 5][col] + prefix;
        uint32_t cycles = resume ? 0 : t.rows[ins ? 6 : 7][col] + prefix;
        if (count_left) cycles += t.rows[ins ? 8 : 9][col];
        return cycles;
    }
    static const uint8_t kSingle[] = {0, 0, 7, 10, 4, 5, 7};
    static const uint8_t kPerIteration[] = {0, 0, 4, 9, 5, 6, 8};
    if (kind == kInvalid) return 0;
    if (!rep) return kSingle[kind];
    uint32_t cycles = resume ? 0 : (kind == kMovs ? 7 : 5);
    if (count_left) cycles += kPerIteration[kind];
    return cycles;
}

bool OpStringOps(Cpu& c) {
    const StringKind kind = KindOf(c.instr.opcode);
    // In the middle of a slice, with no way to bring devices up to date, a port string gives up
    // before any cycles are charged and asks for a recheck. The test no longer holds once
    // slice_cycles is 0.
    if ((kind == kIns || kind == kOuts) && c.bus_context && !c.bus_context->catch_up_devices && c.slice_cycles != 0) {
        c.step_completed = 0;
        c.bus_context->recheck = 1;
        return true;
    }
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    c.SetupStringOp();
    if (!BeginInstruction(c, c.StringOpCycles(false))) return false;
    return RunElement(c);
}

// Charges no cycles and decodes nothing, so the instr fields must already describe the repeated
// instruction.
bool Cpu::ResumeStringOp() { return RunElement(*this); }

// Moves a block of REP MOVS or STOS elements through host pointers and returns how many. Zero
// means no register was changed and the element has to go through the normal path.
uint32_t Cpu::RepStringFastPath(uint32_t budget, uint64_t* cycles_out) {
    if (cycles_out) *cycles_out = 0;
    if (!rep.pending || budget == 0) return 0;
    const uint8_t op = rep.opcode;
    const bool movs = op == 0xA4 || op == 0xA5;
    if (!movs && op != 0xAA && op != 0xAB) return 0;
    // The timed models charge bus and pipeline effects per element; only the
    // basic model takes whole blocks.
    if (timing_state.bus_timing || pentium_timing || timing_state.cycle_tables) return 0;
    // Breakpoints and single-stepping must be seen at each element, which a block would skip.
    if ((dr[7] & 0xFF) || (eflags & EFLAGS_TF)) return 0;
    if (bus_context && (bus_context->recheck || bus_context->write_watch)) return 0;
    const uint32_t addr_mask = rep.address_size == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t count = regs[1] & addr_mask;
    if (count == 0) return 0;
    const uint32_t size = (op & 1) ? rep.operand_size : 1;
    const unsigned src_seg = rep.segment_override <= 5 ? rep.segment_override : SEG_DS;
    const uint32_t si = regs[6] & addr_mask;
    const uint32_t di = regs[7] & addr_mask;
    uint8_t* dst = FastWriteAddress(*this, SEG_ES, di, size);
    const uint8_t* src = movs ? FastReadAddress(*this, src_seg, si, size) : nullptr;
    if (!dst || (movs && !src)) return 0;
    const bool down = (eflags & EFLAGS_DF) != 0;
    const uint32_t per = movs ? 4 : 5;
    uint64_t n = count;
    // Rounds up, so a block may overrun the budget by less than one element: a budget of 10 at 4
    // cycles gives 3 elements and 12 cycles.
    const uint64_t by_budget = (budget + per - 1) / per;
    if (by_budget < n) n = by_budget ? by_budget : 1;
    // Stay inside the page, the segment bounds and the index wrap.
    const uint32_t dst_page = (seg[SEG_ES].base + di) & 0xFFF;
    const uint32_t src_page = movs ? ((seg[src_seg].base + si) & 0xFFF) : 0;
    auto limit = [&](uint64_t v) {
        if (v < n) n = v;
    };
    if (!down) {
        // The host pointers hold for one page only. At page offset 0xFF8 with 4-byte elements,
        // (4096 - 4088) / 4 allows 2.
        limit((4096 - dst_page) / size);
        limit(((uint64_t)addr_mask + 1 - di) / size);
        limit(((uint64_t)fast_write_limit[SEG_ES] + 1 - di) / size);
        if (movs) {
            limit((4096 - src_page) / size);
            limit(((uint64_t)addr_mask + 1 - si) / size);
            limit(((uint64_t)fast_read_limit[src_seg] + 1 - si) / size);
        }
    } else {
        // Going down, the element at the current offset counts too: page offset 8 with 4-byte
        // elements allows 8 / 4 + 1 = 3, at 8, 4 and 0.
        limit(dst_page / size + 1);
        limit((di - fast_lower_bound[SEG_ES]) / size + 1);
        if (movs) {
            limit(src_page / size + 1);
            limit((si - fast_lower_bound[src_seg]) / size + 1);
        }
    }
    if (n == 0) return 0;
    const int64_t step = down ? -(int64_t)size : (int64_t)size;
    const uint32_t value = regs[0];
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t* d = dst + step * (int64_t)i;
        if (movs) {
            // Element by element, as the guest sees overlapping copies.
            std::memmove(d, src + step * (int64_t)i, size);
        } else {
            StoreLe(d, size, value);
        }
    }
    // A downward move wraps to a large unsigned value, and adding it still subtracts: three 4-byte
    // steps give 0xFFFFFFF4, taking DI from 0x10 to 4.
    const uint32_t moved = (uint32_t)(step * (int64_t)n);
    regs[7] = (regs[7] & ~addr_mask) | ((di + moved) & addr_mask);
    if (movs) regs[6] = (regs[6] & ~addr_mask) | ((si + moved) & addr_mask);
    const uint32_t left = (count - (uint32_t)n) & addr_mask;
    regs[1] = (regs[1] & ~addr_mask) | left;
    timing_state.string_elem_done = 1;
    // With elements left, EIP stays on the instruction and the record stays pending, just as
    // RunElement leaves them.
    if (left == 0) {
        eip = rep.next;
        rep.pending = 0;
        step_completed = 1;
    } else {
        step_completed = 0;
    }
    if (bus_context && bus_context->recheck) step_stop = 1;
    step_exception = 0;
    if (cycles_out) *cycles_out = n * per;
    return (uint32_t)n;
}
