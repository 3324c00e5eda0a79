// What the debugger keeps in the processor: breakpoint records, the call
// stack, the record of the last stop and its switches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

class Cpu;
class CpuProfiler;
class TraceLogger;
struct CpuSegment;
struct DisasmCacheStore;
struct DisasmRecord;

// One call or interrupt on the debugger's call stack.
struct CallFrame {
    uint16_t caller_selector = 0;  // CS of the code that called or was interrupted
    uint16_t callee_selector = 0;  // CS after the transfer
    uint16_t return_selector = 0;  // CS the return goes back to
    uint32_t origin_offset = 0;    // offset of the CALL; EIP when an interrupt's delivery started
    uint32_t callee_offset = 0;    // EIP after the transfer
    uint32_t return_offset = 0;    // the return address
    uint32_t origin_linear = 0;
    uint32_t target_linear = 0;
    uint32_t return_linear = 0;  // what a return is compared with
    uint16_t stack_selector = 0;
    uint32_t stack_pointer = 0;  // low 16 bits on a 16-bit stack
    uint8_t is_interrupt = 0;
    uint8_t caller_code32 = 0;
    uint8_t callee_code32 = 0;
    uint8_t kind = 0;  // 0 CALL, 1 software interrupt, 2 hardware interrupt, 3 exception
    uint8_t vector = 0;
};

// The call stack: at most kCapacity frames in place, the oldest first. Its
// frames never move and its count is a plain field, so compiled code can
// push and pop the usual near CALL's frame itself.
class CallFrameStack {
public:
    // The push drops the oldest half once kLimit frames are held: a guest
    // that never returns (a loop of CALLs used as jumps) must not grow it
    // without end.
    static constexpr uint32_t kLimit = 511;
    static constexpr uint32_t kCapacity = 512;

    using const_reverse_iterator = std::reverse_iterator<const CallFrame*>;

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const CallFrame* begin() const { return frames; }
    const CallFrame* end() const { return frames + count; }
    CallFrame* begin() { return frames; }
    CallFrame* end() { return frames + count; }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    CallFrame& operator[](size_t i) { return frames[i]; }
    const CallFrame& operator[](size_t i) const { return frames[i]; }
    const CallFrame& front() const { return frames[0]; }
    CallFrame& back() { return frames[count - 1]; }
    const CallFrame& back() const { return frames[count - 1]; }
    void clear() { count = 0; }
    void pop_back() { --count; }
    // Only ever shortens the stack.
    void resize(size_t n) {
        if (n < count) count = uint32_t(n);
    }
    // A fresh frame on top, every field cleared (the caller keeps the count
    // below kCapacity).
    CallFrame& emplace_back() {
        CallFrame& f = frames[count++];
        f = CallFrame();
        return f;
    }
    // The oldest n frames dropped.
    void DropOldest(uint32_t n) {
        if (n >= count) {
            count = 0;
            return;
        }
        std::memmove(frames, frames + n, (count - n) * sizeof(CallFrame));
        count -= n;
    }
    // The frames of a saved stack (a rewind record's), the newest kept when
    // there are more than the push would hold.
    void Assign(const std::vector<CallFrame>& from) {
        const size_t n = std::min<size_t>(from.size(), kLimit);
        std::copy(from.end() - std::ptrdiff_t(n), from.end(), frames);
        count = uint32_t(n);
    }
    std::vector<CallFrame> ToVector() const { return std::vector<CallFrame>(begin(), end()); }

    CallFrame frames[kCapacity];
    uint32_t count = 0;
};

// Kinds of call frame.
constexpr uint8_t kCallFrameCall = 0;
constexpr uint8_t kCallFrameSoftware = 1;
constexpr uint8_t kCallFrameHardware = 2;
constexpr uint8_t kCallFrameException = 3;

// An address breakpoint. The debug settings file stores these records as
// they are in memory, so the layout is fixed at 16 bytes.
struct Breakpoint {
    uint8_t enabled = 0;
    uint8_t reserved0[3] = {};
    uint32_t start = 0;
    uint32_t end = 0;  // inclusive; equal to start for one address
    uint8_t is_range = 0;
    uint8_t access = 0;  // 1 execute, 2 read, 4 write, 6 read or write
    uint8_t space = 0;   // 0 linear, 1 physical, 2 I/O port
    uint8_t reserved1 = 0;
};
static_assert(sizeof(Breakpoint) == 16, "breakpoint records are stored as they are");

constexpr uint8_t kBreakExecute = 1;
constexpr uint8_t kBreakRead = 2;
constexpr uint8_t kBreakWrite = 4;
constexpr uint8_t kSpaceLinear = 0;
constexpr uint8_t kSpacePhysical = 1;
constexpr uint8_t kSpaceIo = 2;

// A break on an interrupt vector, by what raised it (3 bytes as stored).
struct InterruptBreakpoint {
    uint8_t enabled = 0;
    uint8_t vector = 0;
    uint8_t source = 0;  // 0 any, 1 exception, 2 hardware interrupt, 3 software interrupt
};
static_assert(sizeof(InterruptBreakpoint) == 3, "interrupt breakpoint records are stored as they are");

constexpr uint8_t kSourceAny = 0;
constexpr uint8_t kSourceException = 1;
constexpr uint8_t kSourceHardware = 2;
constexpr uint8_t kSourceSoftware = 3;

// What stopped the machine last.
struct DebugHit {
    uint8_t is_interrupt = 0;
    uint8_t from_dma = 0;
    uint8_t access = 0;  // 1 execute, 2 read, 4 write, 0 interrupt
    uint8_t space = 0;
    uint32_t address = 0;  // address or port; the vector for interrupts
    uint32_t size = 0;
    uint8_t vector = 0;
    uint8_t source = 0;
    uint8_t irq = 0xFF;
    uint16_t ax = 0;
    uint8_t reason = 0;  // 0 breakpoint or watch, 1 magic breakpoint, 2 the guest program's request
    // An exception breakpoint that fired because the vector could not be
    // delivered: kDeliveryIntoDoubleFault or kDeliveryIntoShutdown, else 0.
    uint8_t delivery_failed = 0;
};

constexpr uint8_t kDeliveryIntoDoubleFault = 1;
constexpr uint8_t kDeliveryIntoShutdown = 2;
// Delivering it raised another exception, which the processor took instead.
constexpr uint8_t kDeliveryIntoFault = 3;

constexpr uint8_t kHitBreakpoint = 0;
constexpr uint8_t kHitMagic = 1;
constexpr uint8_t kHitProgram = 2;

// What the debugger keeps in the processor: breakpoints, the call stack,
// the stop record, the decoded-instruction index, trace switches and the last
// exception.
struct CpuDebugState {
    std::vector<Breakpoint> breakpoints;
    std::vector<InterruptBreakpoint> interrupt_breakpoints;
    uint16_t irq_break_mask = 0;      // bit n: stop when IRQ n is delivered
    uint16_t irq_break_disabled = 0;  // bit n: that break is kept but off
    int32_t delivering_irq = -1;      // the IRQ line being delivered, -1 otherwise
    CallFrameStack stack_frames;
    DebugHit hit;
    // The disassembler's cache is not the processor's state: decoding and
    // labelling through a const processor fills it.
    mutable void** disasm_pages = nullptr;  // decoded-instruction index, 1M page slots, made at its first record
    mutable std::vector<uint32_t> disasm_page_slots;   // the slots of the index that hold a page
    mutable DisasmCacheStore* disasm_store = nullptr;  // the records the index points to
    TraceLogger* trace_logger = nullptr;
    CpuProfiler* profiler = nullptr;
    // The profiler's feed, set by the machine: a function or handler entered,
    // the newest one left.
    void (*profile_enter)(CpuProfiler* profiler, uint32_t address, uint8_t vector, bool interrupt) = nullptr;
    void (*profile_exit)(CpuProfiler* profiler) = nullptr;
    uint8_t debug_mode = 0;  // a debugger is attached to the running frame
    uint8_t trace_instructions = 0;
    uint8_t profile = 0;              // the machine's profiler is attached and running (set by the machine)
    uint8_t debug_checks_active = 0;  // per-instruction debugger checks on
    uint8_t check_memory = 0;         // data accesses go to CheckMemoryBreakpoint
    uint8_t check_io = 0;             // port accesses go to CheckIoAccess
    uint8_t check_interrupts = 0;     // deliveries go to CheckInterrupt
    uint8_t has_io_breakpoints = 0;
    uint8_t has_interrupt_breaks = 0;
    uint8_t cpu_event_trace = 0;  // CPU-event tracing on
    uint8_t magic_breakpoint = 0;
    // The execute check: bit n of the filter set when an execute breakpoint
    // or the run-to target may lie at a linear address whose low byte is n;
    // a breakpoint the filter cannot hold forces the full compare.
    uint8_t exec_filter_armed = 0;
    uint8_t exec_full_compare = 0;
    uint64_t exec_filter[4] = {};
    // Set by the debugger while the machine runs freely with execute
    // breakpoints that the filter covers alone: Run stops before any later
    // instruction that a breakpoint covers (exec_stop_hit tells so), for the
    // debugger to take the stop there.
    uint8_t exec_stop_armed = 0;
    uint8_t exec_stop_hit = 0;
    // A memory, I/O, interrupt or magic hit during the current instruction:
    // the run loop stops after it.
    uint8_t deferred_hit = 0;
    uint32_t stop_address = 0;
    // Written by the call-stack push: where a step over a CALL or INT n returns.
    uint32_t last_call_return = 0;
    uint8_t stepped_into_call = 0;
    // CALL and interrupt targets the call-stack push has labelled, by linear
    // address: a call to one of them again leaves its record as it is, found here
    // rather than through the index. The slots hold only while the
    // disassembly store's change counter stays at labelled_counter (any
    // record made, decoded again, relabelled, unpinned or dropped moves it).
    struct LabelledTarget {
        uint32_t linear = 0;
        // 1: the record's label when the slot was filled is one a CALL keeps
        // (an interrupt's target may keep a jump's LOC_ label, which a CALL
        // turns into SUB_). With the counter unmoved it still is: the
        // compiled CALL reads this instead of the record, a whole dword so
        // that it compares it and the address as one qword.
        uint32_t call_kept = 0;
        DisasmRecord* record = nullptr;
    };
    static constexpr uint32_t kLabelledSlots = 1024;
    LabelledTarget labelled[kLabelledSlots] = {};
    uint32_t labelled_counter = 0;
    // The vblank watch of the trace logger.
    uint8_t watch_read = 0;
    uint8_t watch_write = 0;
    uint32_t watch_address = 0;
    uint8_t watch_seen = 0;
    uint8_t watch_armed = 0;
    uint32_t watch_missed = 0;
    // The last exception the debugger shows.
    uint8_t last_exception_valid = 0;
    uint8_t last_exception_has_code = 0;
    uint32_t last_exception_code = 0;
    uint16_t last_exception_cs = 0;
    uint32_t last_exception_eip = 0;
    uint8_t last_exception_record_vector = 0;
    // The exception whose delivery ended in the last shutdown: the first
    // of the chain, where the program went wrong.
    uint8_t shutdown_valid = 0;
    uint8_t shutdown_vector = 0;
    uint16_t shutdown_cs = 0;
    uint32_t shutdown_eip = 0;
    // Optional disassembler hook: called by the fast loop for an address whose
    // record is missing or stale; null when no debugger is attached.
    void (*disasm_on_execute)(Cpu& cpu, const CpuSegment& cs, uint32_t eip) = nullptr;
};
