// Software interrupts and their returns in real-mode blocks: INT n (CD),
// INT3 (CC), INTO (CE) and IRET (CF). DOS programs call the BIOS, DOS and
// their own handlers this way all the time; run by the ordinary dispatch,
// each call and each return ended its block and went back to the run loop.
//
// The routines do what the interpreter's handlers and its real-mode
// delivery do: the vector read from the table at the IDTR's base (past its
// limit the interpreter raises the double fault), FLAGS, CS and IP written
// to the stack slots the interpreter's pushes reach, TF and IF cleared, CS
// loaded as the delivery loads it, the call stack the debugger shows kept,
// the idle-loop watch of INT n called at the same point, and the step's
// record and exception flag left as the handler leaves them for the timing
// models. Without fast exceptions the interpreter ends the run after each
// interrupt: the routine asks for that stop as its handler does, and the
// block's exit then goes back to the run loop rather than into the
// handler's block. Whatever else the interpreter's path does (the
// debugger's interrupt breakpoints and the event trace, a stack slot or
// table entry the fast paths do not reach, another mode) makes the routine
// run nothing: the block leaves before the instruction and the ordinary
// dispatch runs it. The block ends after the routine; its exit finds the
// handler's block (or the caller's, after IRET) through the table of
// chained entries by linear address.
#include "cpu/dynarec/dynarec_far.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/interp/interp.h"

using namespace interp;

namespace {

constexpr CachedStep kNotRun = {0, 0};

unsigned OperandSize(const DecodeCacheEntry& e) { return uint8_t(e.decoded[0]); }
uint8_t OpcodeOf(const DecodeCacheEntry& e) { return uint8_t(e.decoded[1]); }

// What the interpreter starts INT3, INT n and INTO (taken or not) from.
uint32_t BaseCycles(uint8_t op, bool overflow) { return op == 0xCC ? 33 : op == 0xCD ? 37 : overflow ? 35 : 3; }

// The interpreter's path does more than this routine for the delivery.
bool DeliveryWatched(const Cpu& c) { return c.debug_state.check_interrupts != 0; }

CachedStep SoftwareInterrupt(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if (c.mode != CPU_MODE_REAL) return kNotRun;
    const uint8_t op = OpcodeOf(e);
    const uint32_t next = at + e.length;
    const bool overflow = (flags & kFlagOf) != 0;
    if (op == 0xCE && !overflow) {
        // Charged as a far transfer: its code read through the CS it ran in.
        c.instr_cs_base = c.seg[SEG_CS].base;
        c.step_exception = 0;
        return MakeCachedStep(next, BaseCycles(op, false), flags);
    }
    if (DeliveryWatched(c)) return kNotRun;
    const uint8_t vector = op == 0xCC ? 3 : op == 0xCE ? 4 : uint8_t(e.immediate);
    // Past the table's limit the interpreter raises the double fault.
    if (uint32_t(vector) * 4 + 3 > c.idtr_limit) return kNotRun;
    const uint32_t entry = c.idtr_base + uint32_t(vector) * 4;
    if ((entry & 0xFFF) > 0xFFC || !c.host_read_pages) return kNotRun;
    const uint8_t* const page = c.host_read_pages[entry >> 12];
    if (!page) return kNotRun;
    // The three slots as the pushes reach them, each checked before any is written.
    const uint32_t mask = StackMask(c);
    const uint32_t sp = c.regs[4];
    const uint32_t slots[3] = {(sp - 2) & mask, (sp - 4) & mask, (sp - 6) & mask};
    uint8_t* p[3];
    for (unsigned i = 0; i < 3; ++i)
        if (!(p[i] = FastWriteAddress(c, SEG_SS, slots[i], 2))) return kNotRun;

    CpuSegment& cs = c.seg[SEG_CS];
    const uint16_t old_cs = cs.selector;
    const uint32_t old_base = cs.base;
    const bool old_32 = (cs.attributes & SEGA_BIG) != 0;
    c.eip = at;
    c.eflags = flags;
    c.instr.address = at;
    c.instr.next_address = next;
    c.step_cycles = BaseCycles(op, overflow);
    c.step_stop = 0;
    // The watch for idle loops reads the slice's time, which the block
    // stored before the call as the run loop keeps it.
    if (op == 0xCD) c.SkipIdleLoop();
    c.last_vector = vector;
    c.step_record = StepResult();
    const uint16_t values[3] = {uint16_t(flags), old_cs, uint16_t(next)};
    if (c.slow_access) {
        // The idle watch began recording writes: they go through the bus.
        const uint32_t saved_esp = c.regs[4];
        for (uint16_t v : values)
            if (!c.Push(v, 16, c.bus_context)) {
                c.regs[4] = saved_esp;
                return kNotRun;
            }
    } else {
        for (unsigned i = 0; i < 3; ++i) StoreLe(p[i], 2, values[i]);
        SetStackPointer(c, slots[2]);
    }
    if (c.timing_state.cycle_tables) c.step_cycles = 26;
    const uint16_t new_ip = uint16_t(LoadLe(page + (entry & 0xFFF), 2));
    const uint16_t new_cs = uint16_t(LoadLe(page + (entry & 0xFFF) + 2, 2));
    const uint32_t new_flags = flags & ~(EFLAGS_TF | EFLAGS_IF);
    c.eflags = new_flags;
    cs.selector = new_cs;
    cs.base = uint32_t(new_cs) << 4;
    c.OnCodeBaseChanged();
    c.eip = new_ip;
    c.halted = 0;
    // The charge after the block's instruction reads its code from the CS
    // it was fetched through.
    c.instr_cs_base = old_base;
    StepResult& r = c.step_record;
    r.return_eip = next & 0xFFFF;
    r.cs = old_cs;
    r.cs_base = old_base;
    r.eip = at;
    r.vector = vector;
    r.fault = 0;
    c.PushCallFrame(old_cs, old_base, old_32, at, next & 0xFFFF, 1, vector);
    c.step_exception = 1;
    c.step_stop = c.fast_exceptions ? 0 : 1;
    return MakeCachedStep(new_ip, uint32_t(c.step_cycles), new_flags);
}

// IRET: IP, CS and FLAGS from three slots at the operand size, the offset
// checked against CS's limit before anything changes.
CachedStep InterruptReturn(Cpu& c, DecodeCacheEntry& e, uint32_t, uint32_t flags) {
    // The event trace records the return from the interpreter's handler.
    if (c.mode != CPU_MODE_REAL || c.debug_state.cpu_event_trace) return kNotRun;
    const unsigned size = OperandSize(e);
    const uint32_t mask = StackMask(c);
    const uint32_t sp = StackPointer(c);
    const uint8_t* p[3];
    for (unsigned i = 0; i < 3; ++i)
        if (!(p[i] = FastReadAddress(c, SEG_SS, (sp + i * size) & mask, size))) return kNotRun;
    uint32_t new_eip = LoadLe(p[0], size);
    const uint16_t new_cs = uint16_t(LoadLe(p[1], size));
    const uint32_t popped = LoadLe(p[2], size);
    if (size == 2) new_eip &= 0xFFFF;
    CpuSegment& cs = c.seg[SEG_CS];
    if (new_eip > cs.limit) return kNotRun;
    c.instr_cs_base = cs.base;
    SetStackPointer(c, (sp + 3 * size) & mask);
    cs.selector = new_cs;
    cs.base = uint32_t(new_cs) << 4;
    c.OnCodeBaseChanged();
    c.eip = new_eip;
    c.rep.pending = 0;
    const uint32_t fmask = size == 2 ? 0x7FD5u : (c.eflags_extra_bits | 0x17FD5u);
    c.eflags = (popped & fmask) | (flags & ~fmask) | 2;
    c.UpdateMode();
    c.UpdateAlignmentCheck();
    if (!c.debug_state.stack_frames.empty()) c.PopCallFrame();
    c.step_exception = 0;
    return MakeCachedStep(new_eip, e.cycles, c.eflags);
}

}  // namespace

CachedHandler InterruptFormRoutine(const Cpu& cpu, uint8_t op) {
    if (cpu.mode != CPU_MODE_REAL) return nullptr;
    switch (op) {
        case 0xCC:
        case 0xCD:
        case 0xCE: return &SoftwareInterrupt;
        case 0xCF: return &InterruptReturn;
        default: return nullptr;
    }
}

unsigned InterruptFormCycles(uint8_t op) { return op == 0xCF ? 22 : BaseCycles(op, true); }

bool IsInterruptForm(const DecodeCacheEntry& e) { return e.run == &SoftwareInterrupt || e.run == &InterruptReturn; }

bool DeliversInterrupt(const DecodeCacheEntry& e) { return e.run == &SoftwareInterrupt; }
