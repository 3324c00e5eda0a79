// The emulated x86 processor (i386, i486, Pentium): registers, segment caches,
// translation cache, fetch window, exception record and the run loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cpu/cpu_debug_state.h"
#include "cpu/address_translation.h"
#include "cpu/cpu_state.h"
#include "cpu/disasm_instruction.h"
#include "cpu/instruction_properties.h"

class MemoryBus;
class IoBus;
class Fpu;
class TraceLogger;
class CpuProfiler;
struct StateStream;
struct BusAccessContext;
struct TraceRecord;
struct IoCycleTable;
class Cpu;
class CpuTiming;
class Dynarec;
struct CpuRunState;

// One handler per opcode slot: slots 0-255 are the 0F-prefixed opcodes,
// slots 256-511 the one-byte opcodes. True: the instruction finished.
// False: an exception is recorded in the Cpu and the run loop delivers it.
using OpHandler = bool (*)(Cpu&);

// Defined by the interpreter.
extern OpHandler OpcodeTable[512];

// OpcodeAttributes, the per-opcode facts the decoders share, comes from
// instruction_properties.h.

// The prefix-dependent fields that the run loop resets before each
// instruction; laid out exactly like the same run of DecodedInstruction.
struct InstrDefaults {
    uint8_t operand_size = 2;
    uint8_t address_size = 2;
    uint8_t segment_override = 0xFF;
    uint8_t repeat = 0;
    uint8_t two_byte = 0;
    uint8_t lock = 0;
    uint8_t memory_operand = 0;
    uint8_t segment = SEG_DS;
};

// One decoded x86 instruction.
struct DecodedInstruction {
    uint32_t address = 0;            // EIP of the first byte, prefixes included
    uint32_t next_address = 0;       // EIP of the next byte to fetch
    uint32_t effective_address = 0;  // effective address of the memory operand
    int32_t displacement = 0;
    uint32_t immediate = 0;
    uint32_t immediate2 = 0;
    // Same order and width as InstrDefaults.
    uint8_t operand_size = 2;
    uint8_t address_size = 2;
    uint8_t segment_override = 0xFF;
    uint8_t repeat = 0;  // 0, 2 REPNE, 3 REP/REPE
    uint8_t two_byte = 0;
    uint8_t lock = 0;
    uint8_t memory_operand = 0;
    uint8_t segment = SEG_DS;
    uint8_t opcode = 0;   // first opcode byte (0x0F for two-byte opcodes)
    uint8_t opcode2 = 0;  // second opcode byte of two-byte opcodes
    uint8_t modrm = 0;
    uint8_t sib = 0;
    uint8_t reg = 0;
    uint8_t rm = 0;
    uint8_t prefix_count = 0;  // prefix bytes seen (decoder only)
    uint8_t has_sib = 0;
};
static_assert(offsetof(DecodedInstruction, segment) - offsetof(DecodedInstruction, operand_size) == 7,
              "prefix fields must stay contiguous");

struct DisasmCacheStore;

// Result of a run or a step.
struct StepResult {
    uint64_t cycles = 0;
    uint32_t instructions = 0;
    uint8_t completed = 1;
    uint8_t stopped = 0;
    uint8_t exception = 0;
    uint8_t vector = 0xFF;
    uint8_t fault = 0;
    uint16_t cs = 0;
    uint32_t return_eip = 0;
    uint32_t cs_base = 0;
    uint32_t eip = 0;
};

// The one exception recorded by the current instruction.
constexpr uint8_t EXC_FAULT = 0;
constexpr uint8_t EXC_TRAP = 1;
constexpr uint8_t EXC_ABORT = 2;
struct PendingException {
    uint8_t pending = 0;
    uint8_t has_error_code = 0;
    uint8_t return_address_given = 0;
    uint8_t df_address_given = 0;
    uint8_t vector = 0;
    uint8_t kind = 0;  // EXC_FAULT, EXC_TRAP or EXC_ABORT
    uint32_t error_code = 0;
    uint32_t address = 0;     // return address when given, else the faulting linear address
    uint32_t df_address = 0;  // return address of a double fault raised from this one
};

// A string instruction interrupted between iterations.
struct RepState {
    uint8_t pending = 0;
    uint32_t address = 0;
    uint32_t next = 0;
    uint8_t opcode = 0;
    uint8_t operand_size = 2;
    uint8_t address_size = 2;
    uint8_t rep = 0;
    uint8_t segment_override = 0xFF;
};

// The element step of the current string instruction.
struct StringStep {
    uint8_t width = 0;  // bits
    uint8_t source_segment = 0;
    uint8_t valid = 0;
};

// One slot of the direct-mapped translation cache (slot = linear bits 12-20).
constexpr uint8_t TLB_VALID = 0x01;
constexpr uint8_t TLB_USER = 0x02;
constexpr uint8_t TLB_WRITABLE = 0x04;
constexpr uint8_t TLB_DIRTY = 0x08;
constexpr uint8_t TLB_PWT = 0x10;
constexpr uint8_t TLB_PCD = 0x20;
struct TlbEntry {
    uint32_t tag = 0;       // linear page address
    uint32_t physical = 0;  // physical page address
    uint8_t flags = 0;
    uint8_t* host_read = nullptr;
    uint8_t* host_write = nullptr;
};
static_assert(sizeof(void*) != 8 || sizeof(TlbEntry) == 32, "TlbEntry is 32 bytes");

// One entry of the modelled 4-way TLB seen through TR6/TR7.
struct TlbTestEntry {
    uint32_t linear = 0;
    uint32_t physical = 0;
    uint8_t flags = 0;
};

// A decoded 8-byte descriptor.
struct SegmentDescriptor {
    uint32_t low = 0;
    uint32_t high = 0;
    uint32_t address = 0;
    uint32_t base = 0;
    uint32_t limit = 0;
    uint16_t selector = 0;
    uint16_t attributes = 0;
    uint8_t access = 0;
    uint8_t type = 0;
    uint8_t dpl = 0;
    uint8_t system = 0;
    uint8_t present = 0;
    uint8_t reserved[3] = {};

    // Gate fields.
    uint16_t GateSelector() const { return uint16_t(low >> 16); }
    uint32_t GateOffset(bool gate32) const { return gate32 ? ((high & 0xFFFF0000u) | (low & 0xFFFF)) : (low & 0xFFFF); }
    uint8_t GateParameterCount() const { return uint8_t(high & 0x1F); }
};
using DecodedDescriptor = SegmentDescriptor;

// The registers of a task-state segment (32-bit layout; a 16-bit TSS is
// widened into the same record).
struct TssImage {
    uint16_t back_link = 0;
    uint32_t esp[3] = {};
    uint16_t ss[3] = {};
    uint32_t cr3 = 0;
    uint32_t eip = 0;
    uint32_t eflags = 0;
    uint32_t regs[8] = {};
    uint16_t sregs[6] = {};
    uint16_t ldt = 0;
    uint16_t trap = 0;
    uint16_t io_map_base = 0;
    uint8_t is32 = 0;
};

// Causes of a task switch.
constexpr int TASK_SWITCH_JMP = 0;
constexpr int TASK_SWITCH_CALL = 1;
constexpr int TASK_SWITCH_IRET = 2;
constexpr int TASK_SWITCH_INT = 3;

// Memory of the port-poll skipper.
struct PollSkipState {
    uint32_t run_number = 0;
    uint32_t linear = 0;
    uint32_t cycles = 0;
    uint32_t regs[8] = {};
    uint32_t eflags = 0;
    uint32_t snapshot_start = 0;
    uint32_t snapshot_length = 0;
    uint8_t snapshot[48] = {};
    uint16_t port = 0;
    uint8_t size = 0;
};

// The idle-loop skipper: a loop through a software interrupt (a program
// asking the BIOS for a key) that comes back to the same INT with the whole
// processor state as it was some passes before, having read no port and no
// clock, let no interrupt in, and left every byte it wrote as it found it.
struct IdleSnapshot {
    uint64_t time = 0;  // the processor's own cycle count
    uint32_t regs[8] = {};
    uint32_t eflags = 0;
    CpuSegment seg[6];
    uint32_t cr0 = 0, cr3 = 0, cr4 = 0;
    uint32_t gdtr_base = 0, idtr_base = 0;
    uint16_t gdtr_limit = 0, idtr_limit = 0;
    // The timing models' carried fractions and queues, which decide the time
    // of the next pass as much as the registers decide its path.
    uint32_t timing[11] = {};
    uint64_t cache_tags_hash = 0;
    uint32_t port_accesses = 0, time_reads = 0, interrupts = 0;
    uint64_t fpu_significand[8] = {};
    uint16_t fpu_exponent[8] = {};
    uint16_t fpu_words[6] = {};  // control, status, tag, last opcode, selectors
    uint32_t fpu_pointers[2] = {};
};

struct IdleLoopWrite {
    uint32_t address = 0;
    uint8_t old_value = 0;
};

struct IdleLoopState {
    static constexpr uint32_t kHistory = 16;  // the longest cycle of passes looked for, and one
    static constexpr uint32_t kMaxOtherInts = 8;
    static constexpr uint32_t kMaxWrites = 2048;
    static constexpr uint32_t kHashSlots = 4096;  // entry number + 1, 0 empty
    uint8_t recording = 0;
    uint8_t write_overflow = 0;
    uint8_t foreign_write = 0;  // a write reached something other than RAM
    uint32_t linear = 0;        // the INT watched
    uint32_t other_ints = 0;    // INTs elsewhere since the last pass
    uint32_t run_number = 0;    // the run of the newest pass (no machine clock: one run only)
    uint32_t count = 0;         // passes in the history
    uint32_t newest = 0;        // slot of the newest pass
    IdleSnapshot history[kHistory];
    // The recording: `passes` more passes from `start`, which took
    // `super_period` cycles the time before; valid until `target`.
    uint32_t passes = 0;
    uint32_t passes_seen = 0;
    uint32_t min_passes = 1;  // raised when memory did not come back after fewer
    static constexpr uint32_t kRestPasses = 256;
    uint32_t rest = 0;  // passes left before the next look, after no cycle was found
    // Recordings begun since the last skip (at any INT), and the rests they
    // led to: a program whose loops only look idle (registers that come
    // back around an INT, memory that does not, as in a DOS program's
    // find-next loop) would else run a good share of its passes recorded,
    // with the fast memory paths closed. After kTriesBeforeRest recordings
    // without a skip no recording begins for kRestCycles of the machine's
    // clock, twice as long at each rest up to kMaxRestLevel doublings, and
    // after kTriesAfterRest more the next rest begins. A skip ends it all.
    static constexpr uint32_t kTriesBeforeRest = 16;
    static constexpr uint32_t kTriesAfterRest = 4;
    static constexpr uint64_t kRestCycles = 1u << 20;
    static constexpr uint32_t kMaxRestLevel = 6;
    uint32_t fruitless = 0;
    uint32_t rest_level = 0;
    uint64_t rest_until = 0;     // the machine's clock (IdleClock) the rest lasts to
    uint64_t recordings = 0;     // recordings begun (measurements and tests)
    uint64_t super_period = 0;   // whole cycles beside the carries out of the remainder below
    uint32_t fraction_step = 0;  // what m passes add to the Pentium's memory-wait remainder
    uint64_t target = 0;
    IdleSnapshot start;
    uint32_t write_count = 0;
    IdleLoopWrite writes[kMaxWrites];
    uint16_t write_slots[kHashSlots] = {};
};

// Port range with its I/O wait adjustments (16.16 cycles).
struct PortWaitRange {
    uint32_t first = 0x10000;
    uint32_t last = 0;
    int32_t read_adjust = 0;
    int32_t write_adjust = 0;
};

// The instruction fetch window: a run of code bytes readable straight from
// host memory, and the cursor of the instruction being decoded in it.
struct FetchWindow {
    const uint8_t* base = nullptr;    // host pointer of the window's first byte
    uint32_t start = 0;               // EIP of that byte
    uint32_t length = 0;              // bytes in the window, 0 none
    const uint8_t* cursor = nullptr;  // next byte of the current instruction
    uint32_t available = 0;           // bytes that may still be taken from the cursor
};

// The direct-mapped translation cache (slot = linear bits 12-20), the lists
// that let a flush or a privilege change touch only the live slots, and the
// modelled 4-way TLB of TR6/TR7.
struct TranslationCache {
    TlbEntry entries[512];
    uint16_t valid_list[512] = {};
    uint32_t valid_count = 0;
    uint16_t user_list[64] = {};
    uint32_t user_count = 0;  // 65: the list overflowed
    // Eight sets of four ways and the pLRU bits of each set.
    struct ModelTlb {
        TlbTestEntry entries[8][4];
        uint8_t lru[8];
    } model = {};
};

// The bus, prefetch and wait state of the timing models, and the facts of
// the current instruction that they charge from.
struct CpuTimingState {
    uint8_t bus_timing = 0;
    uint8_t cycle_tables = 0;
    uint32_t prefetch_backlog = 0;
    uint32_t last_dram_row = 0xFFFFFFFF;
    uint32_t jump_target_components = 0;
    uint32_t wait_accumulator = 0;
    const uint8_t* page_kinds = nullptr;
    uint32_t io_read_wait = 0;
    uint32_t io_write_wait = 0;
    uint32_t io_unanswered_write_wait = 0;
    PortWaitRange io_wait_ranges[9];
    uint32_t pop_segment_wait = 0;
    uint32_t descriptor_load_wait = 0;
    uint32_t interrupt_ack_wait = 0;
    uint32_t last_written_registers = 0;
    uint32_t pentium_wait_cycles = 0;
    uint32_t pentium_wait_fraction = 0;
    uint8_t string_elem_done = 0;
    uint32_t string_src_offset = 0;
    uint32_t string_dst_offset = 0;
    uint32_t prefix_count = 0;
};

class Cpu : public CpuArchState {
public:
    Cpu();
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // ---- Memory-access shortcuts --------------------------------------
    uint8_t* const* host_read_pages = nullptr;
    uint8_t* const* host_write_pages = nullptr;
    uint32_t bus_map_generation = 0;
    uint32_t slice_cycles = 0;
    uint8_t slow_access = 0;
    uint8_t user_mode = 0;
    uint8_t default_size = 2;
    uint8_t stack_32 = 0;
    int64_t cs_fetch_limit = -1;
    int64_t fast_read_limit[6];
    int64_t fast_write_limit[6];
    uint32_t fast_lower_bound[6];
    uint8_t fast_segment_mask = 0;
    // Bit 0 of byte i (kShortSegment): segment i's fast path does not cover
    // offsets 0-FFFFh (a read or write limit below FFFFh, or a lower bound
    // above 0); bit 1 (kBasedSegment): its base is not known to be 0 (it is
    // not 0, CS's, or outside protected mode, where code may load a segment
    // without coming here); byte 6 nonzero: the stack is 32 bits wide; bit i
    // of byte 7: segment i's fast path does not cover every offset (both
    // limits FFFFFFFFh, no lower bound). Compiled code that takes the 64 KiB,
    // the 4 GiB, a base of 0 (or a 16-bit stack) for granted is entered only
    // while its bits are zero, read as one 64-bit word.
    static constexpr uint8_t kShortSegment = 1, kBasedSegment = 2;
    alignas(8) uint8_t short_segments[8] = {3, 3, 3, 3, 3, 3, 0, 0x3F};
    uint8_t flat_kind[6] = {};  // 1 flat readable, 2 flat writable, 4 flat executable
    BusAccessContext* bus_context = nullptr;

    // ---- Step scratch ---------------------------------------------------
    uint64_t step_cycles = 0;
    uint32_t step_instructions = 0;
    uint8_t step_completed = 1;
    uint8_t step_stop = 0;
    uint8_t step_exception = 0;

    // (The architectural registers are CpuArchState's, the base.)

    // ---- Interrupted string instruction ---------------------------------
    RepState rep;

    // ---- Exception state -------------------------------------------------
    uint8_t in_delivery = 0;
    uint8_t pending_dr6 = 0;
    PendingException pending;

    StringStep string_step;

    // ---- Instruction state ---------------------------------------------
    FetchWindow fetch;
    uint8_t index_penalty = 0;
    uint8_t in_instruction = 0;  // the debug-step flag: handlers test DR0-DR3 only while set
    uint8_t run_slow_path = 0;
    DecodedInstruction instr;
    InstrDefaults instr_defaults;
    // The decoded-instruction cache and the stretches' facts per slot of
    // it (cpu_run_state.h); decode_cache_off runs every instruction through
    // the ordinary dispatch instead.
    std::unique_ptr<CpuRunState> run_state;
    uint8_t decode_cache_off = 0;
    uint64_t decode_cache_hits = 0;  // instructions run from the cache (a statistic)
    // Guest instructions the run loops completed since power-on, how many of
    // them ran as compiled host code, and how many a block handed to the
    // interpreter's routines inside itself (statistics: the honest share of
    // compiled code counts only the first kind).
    uint64_t instructions_run = 0;
    uint64_t compiled_instructions_run = 0;
    uint64_t interpreted_in_block_run = 0;
    // Those two counts over all of them (0 before any instruction ran).
    double CompiledShare() const { return ShareOfRun(compiled_instructions_run); }
    double InterpretedInBlockShare() const { return ShareOfRun(interpreted_in_block_run); }
    double ShareOfRun(uint64_t part) const {
        return instructions_run ? static_cast<double>(part) / static_cast<double>(instructions_run) : 0.0;
    }
    // The current mark of DecodeTimingFacts::stretch_stamp: a new one for
    // every fully timed stretch and after every write one of them makes.
    uint32_t timed_stretch_stamp = 0;
    // The current mark of the Pentium loop's stretch checks.
    uint32_t pentium_stretch_stamp = 0;

    MemoryBus* memory_bus = nullptr;
    IoBus* io_bus = nullptr;

    // Decoder byte source (decoding from a copy of the bytes).
    const uint8_t* decode_source = nullptr;
    uint32_t decode_source_length = 0;
    uint32_t decode_source_position = 0;

    StepResult step_record = StepResult();

    // ---- Debugger state (least form the processor needs) ---------------
    CpuDebugState debug_state;
    uint32_t reset_signature = 0x0300;  // EDX after reset

    // ---- Timing state ------------------------------------------------------
    CpuTimingState timing_state;

    // ---- Port-poll skipper and run bookkeeping --------------------------
    PollSkipState poll;
    uint32_t run_counter = 0;
    uint32_t run_target = 0;
    // How far past its target the idle skipper may carry the next run, in
    // cycles from the run's start (0: the target). The run loop sets it when
    // nothing but the next device event acts on the machine before that
    // point; each run takes it once.
    uint32_t idle_reach = 0;
    uint32_t run_reach = 0;  // the current run's: at least its target
    uint32_t skipped_instructions = 0;
    uint8_t running = 0;
    uint8_t poll_skip_enabled = 0;
    // ---- Idle-loop skipper: what an iteration may not do, counted ---------
    IdleLoopState idle;
    uint8_t idle_skip_off = 0;      // every pass runs (tests compare against this)
    uint32_t port_accesses = 0;     // IN, OUT, INS, OUTS
    uint32_t time_reads = 0;        // RDTSC, RDMSR
    uint32_t interrupts_taken = 0;  // deliveries other than INT n

    // ---- Processor kind ----------------------------------------------------
    uint32_t cr0_fixed = 0x7FFFFFE0;
    Fpu* fpu = nullptr;
    void (*fpu_error_callback)(void* context) = nullptr;
    void* fpu_error_context = nullptr;
    uint8_t is486 = 0;
    uint8_t wp_active = 0;
    uint8_t ac_active = 0;
    uint8_t tlb_read_rights = 0;
    uint8_t tlb_write_rights = 8;
    uint32_t cr0_writable = 0x8000001F;
    uint32_t eflags_ac_mask = 0;
    uint32_t eflags_extra_bits = 0;
    uint8_t has_cpuid = 0;
    uint8_t timing_variant = 0;
    uint32_t tr3_5[3] = {};  // the cache test registers TR3, TR4, TR5
    uint8_t model_has_pentium = 0;
    uint8_t pentium_timing = 0;
    uint8_t recompiler_option = 0;
    uint8_t fast_exceptions = 0;
    uint8_t far_transfer_size = 0;
    // CS base when the current instruction started: a far transfer replaces
    // CS, and the bus charge prices the instruction's own bytes where they were.
    uint32_t instr_cs_base = 0;
    uint8_t task_switch_by_call = 0;

    // ---- Timing-model state --------------------------------------------
    uint32_t pairing_state = 0;
    // The Pentium accounting's fraction of a cycle of memory wait (8.8):
    // below 100h always, every writer keeping only the fraction (a loaded
    // state is masked so), which compiled charges take for granted.
    uint32_t pentium_cycle_fraction = 0;
    uint64_t fpu_busy_until = 0;
    uint32_t cpuid_features = 0;
    uint64_t* cycle_counter = nullptr;
    int64_t tsc_offset = 0;
    uint64_t msrs[20] = {};
    const IoCycleTable* timing_table = nullptr;
    uint8_t interlock_mask = 0;
    const uint8_t* io_answer_map = nullptr;
    // The machine's timing models (cycle tables, pairing, bus); null runs untimed.
    CpuTiming* timing = nullptr;

    // ---- Recompiler -----------------------------------------------------
    // Owned; made by the first SetDynarec. The run loops run its compiled
    // blocks while it is enabled.
    Dynarec* dynarec = nullptr;
    // Switches the recompiler on or off; answers whether it is on (false
    // after a switch-on when the host gives no executable memory).
    bool SetDynarec(bool on);
    bool DynarecEnabled() const;
    // The host refused the recompiler executable memory (known once a switch-on was tried).
    bool DynarecUnavailable() const;
    // Drops every compiled block (machine rebuilt, timing changed).
    void FlushDynarec();
    // One instruction as the run loops' ordinary path dispatches it, for a
    // compiled block that runs an instruction it does not translate.
    bool ExecuteInBlock();
    int32_t jit_cycles = 0;
    uint32_t jit_ea = 0;
    uint32_t jit_flag_operands[4][2] = {};
    uint32_t reset_counter = 0;

    // ---- Modelled cache --------------------------------------------------
    uint32_t cache_line_mask = 511;
    uint32_t cache_tags[1024];
    // Moves on whenever the active timing record or the memory map is made
    // anew, on reset and on a state load: nothing else changes what a fully
    // timed run's start reads beside its lines' tags. A start whose code is
    // timed by its place in plain RAM notes it once its checks of the
    // code's page kinds and the plain RAM waits held, and while it has not
    // moved compares only its lines. Neither a line's fill nor an entry into
    // compiled code moves it: DOS code fills lines and leaves compiled code
    // far too often for a stamp moved by either to hold.
    uint64_t run_checks_stamp = 1;

    // ---- Translation cache ---------------------------------------------
    TranslationCache tlb;

    // ===== Lifecycle (cpu.cpp) =============================================
    void Reset();
    void UpdateMode();
    void LoadRealModeSegment(int index, uint16_t selector);
    void LoadV86Segment(int index, uint16_t selector);
    bool LoadSegmentReal(int index, uint16_t selector);
    bool JumpFarReal(uint16_t selector, uint32_t offset, int bits, bool reset_attributes);
    void SerializeState(StateStream& state);
    void RevalidateState();
    // Processor kind: family 3, 4 or 5; the machine build calls it before Reset.
    void ConfigureModel(int family, uint32_t signature, uint32_t cr0_fixed_value, bool cpuid);

    // ===== Run loops (cpu_run.cpp) =========================================
    StepResult& Run(StepResult& result, uint32_t target, BusAccessContext* context, bool stop_for_interrupts);
    StepResult& RunPentiumTimed(StepResult& result, uint32_t target, BusAccessContext* context,
                                bool stop_for_interrupts);
    StepResult& RunFullyTimed(StepResult& result, uint32_t target, BusAccessContext* context, bool stop_for_interrupts);
    StepResult& RunCycleTimed(StepResult& result, uint32_t target, BusAccessContext* context, bool stop_for_interrupts);
    StepResult& RunBusTimed(StepResult& result, uint32_t target, BusAccessContext* context, bool stop_for_interrupts);
    StepResult& RunBasic(StepResult& result, uint32_t target, BusAccessContext* context, bool stop_for_interrupts);
    bool Step(uint32_t eflags_before);
    bool StepChecked(StepResult& result, uint32_t target, bool stop_for_interrupts);
    uint32_t StepTimed(BusAccessContext* context);
    void StepCycleTimed();
    void CompleteStep(uint16_t saved_tr);
    StepResult& GetStepResult(StepResult& result);
    void ReportException(StepResult& result);
    void UpdateSlowPathFlag();
    uint64_t TimeStampCounter() const;

    // ===== Exceptions (cpu_exceptions.cpp) ================================
    bool SetPendingException(uint8_t vector, bool at_next, bool has_code, uint32_t code);
    bool DeliverException(PendingException record, uint32_t return_address, BusAccessContext* context,
                          StepResult* result);
    bool DeliverInterrupt(uint8_t vector, uint32_t return_eip, BusAccessContext* context, bool software, bool has_code,
                          uint32_t code, uint32_t extra_flags, bool external, uint64_t* cycles, StepResult* result);
    uint32_t RaiseInterrupt(uint8_t vector, BusAccessContext* context, int irq);
    bool CheckCodeBreakpoints();
    static bool IsContributory(uint8_t vector) { return vector == VEC_DE || (vector >= VEC_CSO && vector <= VEC_GP); }

    // ===== Port-poll skipping (cpu_poll.cpp) ==============================
    void SkipPortPollLoop(uint16_t port, int bits);
    bool AnalyzePollIteration(uint16_t port, uint32_t* count);
    // Called by INT n before the delivery; changes only `step_cycles`, the
    // idle state and, while an iteration is recorded, the context's write watch.
    void SkipIdleLoop();
    // Called at the start of each run: a recording goes on with the run's
    // context, or is dropped when the time has left its window.
    void ResumeIdleRecording(BusAccessContext* context);
    void StopIdleRecording();
    uint64_t IdleClock() const;

    // ===== Instruction trace (cpu_trace.cpp) ==============================
    void TraceInstruction();

    // ===== Decoder (cpu_decode.cpp) =======================================
    bool DecodeModRm(bool fetch_modrm, int immediate_kind);
    bool FetchImmediates(DecodedInstruction& in);
    uint32_t NextInstructionComponents();
    uint32_t NextInstructionComponentsSlow();
    uint32_t InstructionLength() { return NextInstructionComponents(); }
    bool IsLockAllowed(const DecodedInstruction& in) const;

    // ===== Segments (cpu_segments.cpp) ====================================
    void UpdateSegmentAccess(int index);
    void OnCodeSegmentChanged();
    // CS took a new selector and base and kept its rights and limit (a load
    // outside protected mode): the part of OnCodeSegmentChanged that can
    // come out differently.
    void OnCodeBaseChanged();
    void OnSegmentChanged(CpuSegment& entry);
    void UpdateSlowAccess();
    void UpdateAlignmentCheck();
    bool SegmentToLinear(int index, uint32_t offset, uint32_t size, bool write, bool stack, bool skip_rights,
                         uint32_t* linear);

    // ===== Paging (cpu_paging.cpp) ========================================
    bool TranslateLinear(uint32_t linear, bool write, BusAccessContext* context, uint32_t* physical, bool system);
    bool TranslateCached(uint32_t linear, uint32_t size, bool write, uint32_t* physical);
    void FlushTlb();
    void FlushTlbPointers();
    void InvalidateTlbPage(uint32_t linear);
    void SetUserMode(bool user);
    void UpdateTlbAccessMasks();
    void UpdateWriteProtect();
    void WriteCr0(uint32_t value);
    void SyncMemoryMap();
    void WriteTlbTestEntry(int set, int way, uint32_t linear, uint32_t physical, uint8_t flags);
    // The way of the modelled TLB's set a new entry takes: on the 486 its
    // first invalid way, else the one its pLRU bits name.
    int SelectTlbWay(int set) {
        set &= 7;
        if (is486) {
            for (int w = 0; w < 4; ++w)
                if (!(tlb.model.entries[set][w].flags & TLB_VALID)) return w;
        }
        const uint8_t b = tlb.model.lru[set];
        if (!(b & 1)) return (b >> 1) & 1;
        return (b & 4) ? 3 : 2;
    }

    // ===== Guest memory and fetch (cpu_memory.cpp) ========================
    bool ReadMemory(int index, uint32_t offset, int bits, BusAccessContext* context, uint32_t* value,
                    bool stack = false);
    bool WriteMemory(int index, uint32_t offset, int bits, uint32_t value, BusAccessContext* context,
                     bool stack = false);
    bool Push(uint32_t value, int bits, BusAccessContext* context, int write_bits = 0);
    bool Pop(uint32_t* value, int bits, BusAccessContext* context);
    bool ReadLinearSystem(uint32_t linear, int bits, BusAccessContext* context, uint32_t* value);
    bool WriteLinearSystem(uint32_t linear, int bits, uint32_t value, BusAccessContext* context);
    void CheckDataBreakpoints(uint32_t linear, uint32_t size, bool write);
    bool CheckSegmentRange(int index, uint32_t offset, uint32_t size, bool write, BusAccessContext* context);
    bool ProbeLinearRange(uint32_t linear, uint32_t size, bool write, BusAccessContext* context, bool system = false);
    bool ProbeMemoryBlock(int index, uint32_t offset, uint32_t size, bool write, BusAccessContext* context);
    void FetchRefill(uint32_t at_eip, bool refresh);
    bool FetchByte(DecodedInstruction& position, uint8_t* byte);

    // ===== Descriptors and segment loads (cpu_protected.cpp) ==============
    static void DecodeDescriptor(uint16_t selector, uint32_t address, uint32_t low, uint32_t high,
                                 SegmentDescriptor* out);
    bool ReadGdtDescriptor(uint16_t selector, SegmentDescriptor* out, BusAccessContext* context, uint8_t vector);
    bool ReadDescriptor(uint16_t selector, SegmentDescriptor* out, BusAccessContext* context, uint8_t vector);
    bool TryReadDescriptor(uint16_t selector, SegmentDescriptor* out, BusAccessContext* context, bool* found);
    void SetNullSegment(uint16_t selector, CpuSegment& entry);
    bool SetDescriptorAccessed(SegmentDescriptor& desc, BusAccessContext* context);
    bool LoadSegmentProtected(int index, uint16_t selector, BusAccessContext* context);
    void LoadSegmentFromDescriptor(CpuSegment& entry, const SegmentDescriptor& desc, uint16_t selector);

    // ===== Far transfers (cpu_far.cpp) ===================================
    bool FarTransferProtected(uint16_t selector, uint32_t offset, int bits, bool call, uint32_t return_eip,
                              BusAccessContext* context, uint64_t* cycles, bool indirect);
    bool FarReturnProtected(int bits, uint16_t stack_adjust, BusAccessContext* context, uint64_t* cycles);
    bool LoadOuterStack(uint32_t at, uint32_t wrap, int bits, uint8_t rpl, SegmentDescriptor& code,
                        BusAccessContext* context, uint32_t* esp);
    bool ProbeStackPages(uint32_t stack_base, uint16_t stack_attributes, uint32_t stack_pointer, uint32_t count,
                         int bits, bool system, BusAccessContext* context);
    void ClearInaccessibleSegments(uint8_t new_cpl);

    // ===== Task switch (cpu_task.cpp) =====================================
    bool ReadTss(const SegmentDescriptor& tss, TssImage* out, BusAccessContext* context);
    bool LoadTaskState(const TssImage& image, BusAccessContext* context);
    bool TaskSwitch(uint16_t selector, const SegmentDescriptor& tss, int reason, uint32_t return_eip,
                    BusAccessContext* context, uint64_t* cycles, bool through_gate, bool push_error_code,
                    uint32_t error_code, uint32_t extra_flags);
    bool ReadTssStack(int privilege, uint32_t* stack_pointer, uint16_t* ss, BusAccessContext* context);
    bool CheckIoPermission(uint16_t port, int bits, BusAccessContext* context, bool* permitted);

    // ===== Register view and lookup by name (cpu_register_view.cpp) =======
    RegisterView register_view;
    void UpdateRegisterView();
    // Case-insensitive whole names: the 32-bit registers, EIP, EFLAGS, CR0,
    // CR2, CR3, then everything FindRegister16 knows.
    bool FindRegister(const char* name, uint32_t* value);
    // 16- and 8-bit registers, segment selectors, IP and FLAGS.
    bool FindRegister16(const char* name, uint32_t* value);

    // ===== Debugger address services (cpu_debug.cpp) ======================
    bool PeekTranslate(uint32_t linear, uint32_t* physical) const;
    bool PeekLinear(uint32_t linear, uint8_t* byte) const;
    bool ReadPhysical32(uint32_t physical, uint32_t* value) const;
    // Four bytes at a linear address, little-endian, translated byte by byte
    // without faults or accessed/dirty updates; false if any byte is unreadable.
    bool ReadLinearDword(uint32_t linear, uint32_t* value) const;
    bool WalkPages(uint32_t linear, uint32_t* physical, uint32_t* pde_address, uint32_t* pte_address,
                   uint32_t* page_flags, char* message, size_t message_size);
    bool ResolveLinearAddress(uint32_t linear, AddressTranslation* out);
    bool ResolveSegmentAddress(int index, uint32_t offset, AddressTranslation* out);
    CpuSegment* FindSegmentBySelector(uint16_t selector);
    const CpuSegment* FindSegmentBySelector(uint16_t selector) const {
        return const_cast<Cpu*>(this)->FindSegmentBySelector(selector);
    }

    // ===== Protected-mode interrupts and IRET (cpu_interrupt.cpp) ========
    bool DeliverInterruptProtected(uint8_t vector, uint32_t return_eip, BusAccessContext* context, bool software,
                                   bool has_code, uint32_t code, uint32_t extra_flags, uint64_t* cycles,
                                   StepResult* result, uint32_t* pushed_eip);
    bool InterruptReturnProtected(int bits, BusAccessContext* context, uint64_t* cycles);

    // ===== Debugger hooks (cpu_debug.cpp, cpu_breakpoints.cpp) ===========
    void PushCallFrame(uint16_t caller_cs, uint32_t caller_base, bool caller_32, uint32_t call_address,
                       uint32_t return_address, uint8_t kind, uint8_t vector);
    // PushCallFrame for a near CALL (kind 0, the caller's CS the present one).
    void PushNearCallFrame(uint32_t call_address, uint32_t return_address);
    void PopCallFrame();
    void LabelCallTarget(uint32_t target, uint8_t kind, uint8_t vector);
    // Whether a near CALL to the linear address would leave the disassembly
    // store as it is (the target's record pinned, with a label a CALL keeps),
    // and the store's change counter that holds for: while the counter stays
    // there, so does the answer. False without a store.
    bool CallLeavesLabel(uint32_t target, uint32_t* counter) const;
    TraceRecord* TraceCpuEvent(uint8_t kind, uint8_t detail, uint32_t a, uint32_t b, uint32_t c);
    // The processor as an interrupt found it, for the delivery's trace record.
    struct InterruptOrigin {
        uint32_t eflags;
        uint32_t eip;
        uint32_t ds_base;
        uint16_t cs;
        uint16_t ds;
        uint16_t es;
        uint8_t mode;
        uint8_t cpl;
    };
    void TraceInterruptDelivery(uint8_t kind, uint8_t vector, const InterruptOrigin& origin, uint32_t from_linear,
                                bool has_code, uint32_t code);
    // An exception (kind 3) or the shutdown it ends in (kind 4): the error
    // code, CR2 and ESP, the vector and, for a fault raised while another was
    // being delivered, that first vector (0xFF none).
    void TraceException(uint8_t kind, const PendingException& record, uint32_t eip_at, uint8_t second_vector);
    // Once per video frame with the debugger attached: a frame without the
    // watched access counts as missed and is recorded.
    void TraceMissedVBlank();
    void TraceIoDenied(uint16_t port, int bits, int direction);
    void ClearDisassemblyIndex() const;
    uint64_t MachineTime() const;

    // Breakpoints. Adding refuses (false, nothing changed) an access without
    // any of the three bits, a space above 2, execute combined with read or
    // write or in I/O space, and an I/O range past port FFFF; the bounds are
    // stored in ascending order, and an identical breakpoint is re-enabled
    // instead of added twice.
    bool AddBreakpoint(uint32_t a, uint32_t b, uint8_t access, uint8_t space);
    // Those rules alone, for records that arrive from elsewhere (a debug
    // settings file): the bounds may come in either order.
    static bool ValidBreakpoint(uint32_t a, uint32_t b, uint8_t access, uint8_t space);
    bool RemoveBreakpoint(uint32_t start, uint32_t end, uint8_t access, uint8_t space);
    // 0 no execute breakpoint covers the address, 1 an enabled one, 2 only disabled ones.
    int FindBreakpointAt(uint32_t linear) const;
    bool AddInterruptBreakpoint(uint8_t vector, uint8_t source);
    bool RemoveInterruptBreakpoint(uint8_t vector, uint8_t source);
    // Recomputes the check flags and the execute filter after any change to
    // the lists, the IRQ masks, the watch or the trace switches.
    void UpdateDebugChecks(bool debug_mode);
    void RebuildBreakpointFilter();
    // Whether the execute check must look at the instruction at `pc`.
    bool ExecFilterHit(uint32_t pc) const {
        return debug_state.exec_filter_armed &&
               (debug_state.exec_full_compare || (debug_state.exec_filter[(pc >> 6) & 3] >> (pc & 63) & 1));
    }
    // The filter's bit alone, for the run loop.
    bool ExecFilterBit(uint32_t pc) const { return (debug_state.exec_filter[(pc >> 6) & 3] >> (pc & 63)) & 1; }
    // Whether an enabled linear execute breakpoint covers `pc`: the compare
    // the run loop makes where the filter passes, so that an address that
    // only shares a low byte with a breakpoint runs on.
    bool ExecBreakpointCovers(uint32_t pc) const;
    // True when an enabled execute breakpoint covers the current instruction
    // and it may stop there (not halted, not between REP iterations, RF
    // clear); records the hit. The run-to target and the release of a stop
    // are the debugger's (MachineDebugger), which calls this afterwards.
    bool CheckExecBreakpoint();
    bool HasDebugChecks() const {
        const CpuDebugState& d = debug_state;
        return d.debug_checks_active || d.deferred_hit || d.exec_filter_armed || d.check_memory ||
               d.has_io_breakpoints || d.has_interrupt_breaks || d.trace_instructions || d.profile;
    }
    void TriggerMagicBreakpoint(uint8_t reason);
    void CheckMemoryBreakpoint(uint32_t linear, uint32_t size, bool write);
    // A DMA transfer into or out of guest memory, checked against the memory
    // breakpoints (physical ones, and linear ones while paging is off).
    void CheckDmaWatchpoints(uint32_t physical, uint32_t size, bool write);
    void CheckIoAccess(uint16_t port, uint32_t value, int size, int direction);
    void CheckInterrupt(uint8_t vector, bool software, bool external, uint32_t linear, bool has_code, uint32_t code,
                        const InterruptOrigin& origin = InterruptOrigin{});
    // An exception whose delivery failed into a double fault or a shutdown
    // (`outcome`): an exception breakpoint on its vector stops there, since
    // the handler it names is never reached.
    void CheckFailedDelivery(uint8_t vector, uint8_t outcome);
    // Clears the run-time debugging state (call stack, pending hit);
    // breakpoints, interrupt breakpoints and IRQ masks stay.
    void ResetDebugState();

    // ===== Timing services ==================================================
    uint32_t MulCycles(uint32_t value, int bits, bool is_signed) const;
    uint32_t BusWaitCycles(uint64_t cycle_time, uint32_t reservation);
    void RefreshTiming();

    // ===== Provided by the interpreter ===================================
    bool ResumeStringOp();
    uint32_t StringOpCycles(bool repeated);
    uint32_t RepStringFastPath(uint32_t cycles_left, uint64_t* cycles);
    void SetupStringOp();

    // ---- Small helpers ---------------------------------------------------
    bool Paging() const { return (cr0 & CR0_PG) != 0; }
    // The translation WalkAndFill makes for the access (user: with user
    // rights), made only when its walk can neither fault nor reach the
    // memory bus (both entries and the bits it sets lie in host memory):
    // then the accessed and dirty bits, the slot and the modelled TLB come
    // out exactly as the interpreter's. False, nothing changed, otherwise.
    bool FillIfPlain(uint32_t linear, bool write, bool user);
    uint32_t CsBase() const { return seg[SEG_CS].base; }
    // The host's x87 control words compiled code loads for a 64-bit
    // computation, by the guest's rounding control: read only, so a load of
    // one never waits on a store just made (FLDCW from a word just stored
    // stalls, far more in some code placements than in others).
    const uint16_t x87_host_words[4] = {0x037F, 0x077F, 0x0B7F, 0x0F7F};
    bool PushError(uint8_t vector, uint32_t code) { return SetPendingException(vector, false, true, code); }

private:
    bool WalkAndFill(uint32_t linear, bool write, bool user, BusAccessContext* context, uint32_t* physical,
                     bool set_bits);
    // The second half of a page walk that found both entries present and the
    // access allowed: sets the accessed and dirty bits, fills the slot and the
    // modelled TLB, and answers the physical address.
    uint32_t FillFromWalk(uint32_t linear, bool write, uint32_t pde_address, uint32_t pde, uint32_t pte_address,
                          uint32_t pte, BusAccessContext* context);
    bool ExecuteOne();
    template <int Loop>
    StepResult& RunLoop(StepResult& result, uint32_t target, BusAccessContext* context, bool stop_for_interrupts);
    bool ReadBytesSlow(uint32_t linear, int bytes, bool write, bool system, BusAccessContext* context, uint32_t* value,
                       uint32_t store);
    bool DeliverRealMode(uint8_t vector, uint32_t return_eip, BusAccessContext* context, uint64_t* cycles);
    bool LoadCsForTransfer(const SegmentDescriptor& desc, uint16_t selector, uint8_t new_cpl, uint32_t new_eip);
    bool StackPushRaw(uint32_t& sp, uint32_t ss_base, uint16_t ss_attr, uint32_t ss_limit, int bits, uint32_t value,
                      BusAccessContext* context, bool system_check_limit, uint8_t fault_vector, uint32_t fault_code);
};
