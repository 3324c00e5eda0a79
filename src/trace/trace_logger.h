#pragma once
// The ring of trace events that the processor and the devices append to while
// capture is on; the debugger's trace window and the tools read it.

#include <cstdint>
#include <cstring>

enum class TraceCategory : uint8_t {
    Cpu = 0,
    CpuInterrupt = 1,
    Io = 2,
    Pic = 3,
    Timer = 4,
    Dma = 5,
    Video = 6,
    Fm = 7,
    Pcm = 8,
    Mixer = 9,
    Midi = 10,
    Cdrom = 11,
    Fdc = 12,
    Ide = 13,
    Keyboard = 14,
    Input = 15,
    Serial = 16,
    Parallel = 17,
    System = 18,
    GUS = 19,
    Voodoo = 20,
    Net = 21,
    Mark = 22,
};
constexpr int kTraceCategoryCount = 23;

// Kinds of the logger's own marks (category Mark).
enum TraceMarkKind : uint8_t {
    kTraceMarkFrame = 1,
    kTraceMarkContinue = 3,
    kTraceMarkCpuReset = 6,
    kTraceMarkDebugOff = 9,
};

// Record flags.
constexpr uint16_t kTraceFlagNested = 0x0001;
// The access was made by the debugger or a tool, not by the guest.
constexpr uint16_t kTraceFlagOutsideCpu = 0x0004;

struct TraceRecord {
    uint64_t time;
    uint32_t pc;  // EIP plus CS base at the time of the push
    uint8_t category;
    uint8_t kind;
    uint16_t flags;
    uint8_t payload[80];
};
static_assert(sizeof(TraceRecord) == 96, "trace records are 96 bytes");

struct TraceRange {
    uint32_t first;
    uint32_t last;
    uint32_t kind_mask;
};

struct TraceInterruptCondition {
    uint8_t vector;
    uint8_t mode;  // 0 always, 1 AH = low byte of value, 2 AX = value
    uint16_t value;
};

class TraceLogger {
public:
    TraceLogger();

    TraceRecord* ring = nullptr;
    const uint64_t* time_source;
    const uint32_t* code_base_source;
    const uint32_t* code_offset_source;
    uint32_t write_index = 0;
    uint32_t count = 0;
    uint32_t capacity = 0;
    uint32_t requested_categories = 0;
    uint32_t active_categories = 0;
    uint8_t capturing = 0;
    uint8_t nested = 0;
    // Non-zero while the debugger or a tool itself makes an access (a port
    // or memory write from outside the processor): every record pushed
    // meanwhile, by whichever device, carries kTraceFlagOutsideCpu, so the
    // trace tells the debugger's doings from the guest's.
    uint8_t debugger_origin = 0;
    uint32_t kind_masks[kTraceCategoryCount];
    uint64_t records_written = 0;
    uint64_t records_total = 0;
    TraceRange code_include[4] = {};
    TraceRange code_exclude[4] = {};
    TraceRange port_include[4] = {};
    TraceRange port_exclude[4] = {};
    TraceInterruptCondition interrupt_conditions[8] = {};
    uint8_t interrupt_vectors[32];
    uint8_t code_include_count = 0;
    uint8_t code_exclude_count = 0;
    uint8_t port_include_count = 0;
    uint8_t port_exclude_count = 0;
    uint8_t interrupt_condition_count = 0;

    // Called by the run loop at a slice end once records_written reaches
    // drain_at: a recording to disk writes its records before the ring wraps.
    void (*drain)(void* context) = nullptr;
    void* drain_context = nullptr;
    uint64_t drain_at = 0;
    void DrainIfDue() {
        if (drain != nullptr && records_written >= drain_at) drain(drain_context);
    }

    // Points the time and address sources back at zeros, when the machine
    // they read is going away.
    void DetachSources();

    // True when records of this category and kind are wanted right now.
    bool Wants(TraceCategory category, uint32_t kind) const {
        uint32_t c = static_cast<uint32_t>(category);
        return (active_categories >> c & 1) && kind < 32 && (kind_masks[c] >> kind & 1);
    }

    // Takes the next slot and fills time, program counter, category, kind and
    // flags (nested copied into bit 0, the debugger origin into bit 2); the payload is cleared. Null while not
    // capturing. Writers test Wants first.
    TraceRecord* NewRecord(TraceCategory category, uint8_t kind, uint16_t flags = 0);
    // The same for a writer that sets every payload byte itself: the payload
    // keeps whatever the slot held before, so nothing is written twice.
    TraceRecord* ClaimRecord(TraceCategory category, uint8_t kind, uint16_t flags = 0) {
        if (active_categories == 0 || ring == nullptr || capacity == 0) return nullptr;
        const uint32_t slot = write_index;
        write_index = slot + 1 >= capacity ? 0 : slot + 1;
        if (count < capacity) ++count;
        ++records_written;
        ++records_total;
        TraceRecord* r = &ring[slot];
        r->time = *time_source;
        r->pc = *code_base_source + *code_offset_source;
        r->category = static_cast<uint8_t>(category);
        r->kind = kind;
        r->flags = HeaderFlags(flags);
        return r;
    }
    // True when a code range limits which instructions are recorded.
    bool HasAddressFilter() const { return (code_include_count | code_exclude_count) != 0; }

    // The header flags of a new record: the pusher's flags with bit 0 taken
    // from `nested` and bit 2 added while the debugger makes the access.
    uint16_t HeaderFlags(uint16_t flags) const {
        return static_cast<uint16_t>((flags & ~kTraceFlagNested) | (nested ? kTraceFlagNested : 0) |
                                     (debugger_origin ? kTraceFlagOutsideCpu : 0));
    }

    void SetCapture(bool on);
    void Push(uint8_t kind, uint64_t value, uint8_t byte);
    const TraceRecord& GetEntry(uint32_t n) const;
    bool PassesAddressFilter(uint32_t linear) const;
    bool PassesPortFilter(uint32_t port, uint32_t access_kind) const;
    bool PassesInterruptFilter(uint8_t vector, uint16_t ax) const;
};

// Marks the accesses made while it lives as the debugger's own; nests.
class TraceDebuggerOrigin {
public:
    explicit TraceDebuggerOrigin(TraceLogger* trace) : trace_(trace) {
        if (trace_ != nullptr) {
            saved_ = trace_->debugger_origin;
            trace_->debugger_origin = 1;
        }
    }
    ~TraceDebuggerOrigin() {
        if (trace_ != nullptr) trace_->debugger_origin = saved_;
    }
    TraceDebuggerOrigin(const TraceDebuggerOrigin&) = delete;
    TraceDebuggerOrigin& operator=(const TraceDebuggerOrigin&) = delete;

private:
    TraceLogger* trace_;
    uint8_t saved_ = 0;
};
