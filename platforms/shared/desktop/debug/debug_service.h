#pragma once

// The debugger's typed service: what the debugger windows, the MCP tools and
// the GDB target ask of the machine, each in its own words (JSON, remote
// protocol packets, widgets) on top of the same calls. Memory by address
// space, registers, run control, breakpoints and the text screen. Reads go
// through the machine's read-only views and side-effect-free peeks; every
// change goes through a KorvaneCore verb or the debugger's edit path. Main
// thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "debug/memory/debug_memory.h"

class Cpu;
class KorvaneCore;
struct Breakpoint;
struct CpuRegisterFile;
struct CpuSegment;

// ---- Window work -----------------------------------------------------------------
// What the debugger windows rebuilt and read, counted so a test can show
// that a closed or hidden window costs nothing.
struct DebugWindowWork {
    uint64_t row_builds = 0;      // disassembly rows, symbol and profiler lists built
    uint64_t register_reads = 0;  // register-file snapshots taken for drawing
};
DebugWindowWork& debug_window_work();
// A snapshot of the processor's registers for a window, counted.
CpuRegisterFile debug_register_snapshot(const Cpu& cpu);

// ---- Address spaces ----------------------------------------------------------
// The spaces the tools name by number: 0 linear, 1 physical, 2 the I/O ports,
// and each memory region (of the bus, or one of the debugger's own sources)
// as its id + 2.
constexpr int64_t kDebugAreaLinear = 0;
constexpr int64_t kDebugAreaPhysical = 1;
constexpr int64_t kDebugAreaPorts = 2;

struct DebugArea {
    int64_t id = 0;
    std::string name;
    uint64_t size = 0;   // bytes; 4 GiB for the linear and physical spaces
    uint32_t flags = 0;  // MemoryRegion's flag bits
    uint32_t base = 0;   // physical base of a mapped region
    int32_t region_id = -1;
    bool debugger_source = false;  // one of the debugger's own sources, not a bus region
};

// The area forms below that name a core read it through its service: the
// running machine's when it is that one, else one made for the call. Writes
// go to the running machine only, through the desktop's edit path, so that
// every change stays in the debugger's undo history.
// The area with that number, as it exists on this machine now.
bool debug_find_area(KorvaneCore* core, int64_t id, DebugArea& out);
// Every area that exists now, in the order the memory tools list them: the
// three address spaces, the bus's regions, then the debugger's own sources
// (these follow the running machine only). Each number once.
std::vector<DebugArea> debug_list_areas(KorvaneCore* core);
// The workspace address of an offset in the area.
MemoryAddress debug_area_address(const DebugArea& area, uint32_t offset = 0);
// One byte without side effects; false when it cannot be read so. A port
// that no device answers reads 0xFF and counts as unreadable.
bool debug_peek_area(KorvaneCore* core, const DebugArea& area, uint64_t offset, uint8_t& byte);

enum class DebugWriteStatus : uint8_t {
    kOk,
    kPortsReadOnly,  // the I/O ports: a write would have side effects
    kEmpty,
    kPastEnd,   // the bytes run past the end of the area
    kRejected,  // read-only, unmapped or unavailable, or not the running machine
};
// All or nothing through the debugger's edit path, which checks every byte
// against the current memory map and keeps the edit in its undo history.
DebugWriteStatus debug_write_area(KorvaneCore* core, const DebugArea& area, uint64_t offset, const uint8_t* bytes,
                                  size_t count);

// ---- The service over one machine ------------------------------------------------
// What the debugger reads and writes of one machine's memory, and the edit
// queue with its undo history that every change of the workspace goes
// through. The desktop keeps one over the running machine (debug_service());
// a test rig or a copy of the machine run ahead makes its own over its core,
// and its edits and their history stay its own. The free debug_* memory
// functions are the desktop's service's. Main thread only.
class DebugService {
public:
    explicit DebugService(KorvaneCore& machine) : core(machine) {}
    DebugService(const DebugService&) = delete;
    DebugService& operator=(const DebugService&) = delete;

    KorvaneCore& core;
    MemoryEditQueue edits;

    // Reads without side effects, as debug_read_memory_status, debug_read_memory,
    // debug_read_memory_value, debug_logical_segment, debug_memory_space_size,
    // debug_memory_read_keys and debug_address_space_key answer them.
    int ReadStatus(const MemoryAddress& space, uint64_t offset, uint8_t* byte) const;
    void Read(const MemoryAddress& space, uint64_t offset, uint8_t* bytes, uint8_t* statuses, size_t count,
              MemoryReadKeys* keys = nullptr) const;
    bool ReadValue(const MemoryAddress& at, int size, bool big_endian, uint64_t* value) const;
    const CpuSegment* LogicalSegment(const MemoryAddress& at) const;
    uint64_t SpaceSize(const MemoryAddress& space) const;
    MemoryReadKeys ReadKeys() const;
    uint64_t SpaceKey(const MemoryAddress& space) const;
    // An address expression over this machine's registers (debug_memory_evaluate).
    bool Evaluate(const MemoryAddress& space, const char* text, MemoryAddress* out) const;

    // The sources (debug_region_count, debug_region_name, debug_memory_source,
    // debug_find_memory_source and the further sources' readers).
    int RegionCount() const;
    bool FurtherSourceAt(int index, MemorySourceInfo* out) const;
    bool SourceAt(int index, MemorySourceInfo* out) const;
    bool FindSource(int32_t id, MemorySourceInfo* out) const;
    int ReadFurtherSource(int32_t id, uint64_t offset, uint8_t* byte) const;
    uint64_t FurtherSourceSize(int32_t id) const;
    void ReadFurtherSpan(int32_t id, uint64_t offset, uint8_t* bytes, uint8_t* statuses, size_t count) const;

    // Writes: a silent one every byte must accept, and the edits
    // (debug_queue_memory_edit, debug_apply_memory_edit, debug_run_memory_edits,
    // debug_write_memory, debug_reset_memory_edits) on this service's queue.
    bool WriteSilent(const MemoryAddress& at, const uint8_t* bytes, size_t count);
    bool QueueEdit(const MemoryAddress& at, const uint8_t* bytes, size_t length, bool record_undo);
    bool ApplyEdit(MemoryEdit& edit, bool capture);
    void RunEdits();
    bool Write(const MemoryAddress& at, const uint8_t* bytes, size_t length);
    void ResetEdits();

    // The numbered areas (debug_find_area and the rest, below).
    bool FindArea(int64_t id, DebugArea& out) const;
    std::vector<DebugArea> ListAreas() const;
    bool PeekArea(const DebugArea& area, uint64_t offset, uint8_t& byte) const;
    DebugWriteStatus WriteArea(const DebugArea& area, uint64_t offset, const uint8_t* bytes, size_t count);

private:
    uint32_t MapGeneration() const;
    bool MakeEdit(const MemoryAddress& at, const uint8_t* bytes, size_t length, bool record_undo, MemoryEdit& e);
};

// The desktop's service, over the running machine (emu_core), made anew when
// another machine runs; null while none does. Its machine, or null.
DebugService* debug_service();
KorvaneCore* debug_machine();

// ---- Registers ---------------------------------------------------------------
// The debugger's register number (kDebugReg*) of a name as the tools write it
// (EAX, eflags, GDTR_BASE, CS ...); -1 when there is none.
int debug_register_by_name(const std::string& name);
enum class DebugRegisterStatus : uint8_t {
    kOk,
    kInvalid,  // no such register on this processor, or the value does not fit
    kRefused,  // the processor refuses the value (message says why)
};
// A register write as the debugger's register window makes it: a segment
// register loads its descriptor with the processor's checks.
DebugRegisterStatus debug_write_register(KorvaneCore* core, int id, uint32_t value, std::string* message);

// ---- Run control ---------------------------------------------------------------
// Each switches the debugger on first.
enum class DebugStepKind : uint8_t { kInto, kOver, kOut };
void debug_pause(KorvaneCore* core);
void debug_continue(KorvaneCore* core);
// False for a step out with an empty call stack, which steps one instruction.
bool debug_step(KorvaneCore* core, DebugStepKind kind);
// Runs until the processor reaches a linear address: the Disassembler's
// toolbar, menus and row menu, the run-to-cursor hotkey and the MCP tool
// share it. A break or a user pause at the current instruction is left.
void debug_run_to_address(KorvaneCore* core, uint32_t linear);

// A remote client that sets the machine running (a GDB client's continue or
// step, an MCP call that continues, steps or runs frames) owns run control
// until the machine stops again. Meanwhile another client that would run the
// machine is refused with the owner's name, at once, so that neither takes
// over a run the other waits on. A stop (a break, a pause, a power-off) ends
// the claim; stopping the machine is never refused. The user's own controls
// in the window act as before.
// True when `client` may run the machine now (and then owns run control);
// false with the owner's name in `owner`.
bool debug_claim_run(const KorvaneCore* core, const std::string& client, std::string* owner);
// The client that owns run control now; empty when none does.
std::string debug_run_owner(const KorvaneCore* core);

// ---- Breakpoints -----------------------------------------------------------------
// The processor's record with exactly these bounds, access and space; null
// when there is none.
const Breakpoint* debug_find_breakpoint(const KorvaneCore* core, uint32_t start, uint32_t end, uint8_t access,
                                        uint8_t space);
// "execute", "read", "write", "access"; "linear", "physical", "io"; and the
// interrupt sources "any", "exception", "hardware", "software".
const char* debug_breakpoint_access_name(uint8_t access);
const char* debug_breakpoint_space_name(uint8_t space);
const char* debug_interrupt_source_name(int source);
int debug_parse_interrupt_source(const std::string& text);  // 0-3, -1 unknown

// ---- The text screen ---------------------------------------------------------------
// The characters and attributes the video card's CRTC scans in a text mode.
struct DebugTextScreen {
    int32_t columns = 0;
    int32_t rows = 0;
    bool cursor_disabled = false;
    int32_t cursor_column = 0;
    int32_t cursor_row = 0;
    std::vector<uint16_t> cells;  // character in the low byte, attribute above
};
// False, with the reason, when the card shows no text mode.
bool debug_read_text_screen(const KorvaneCore* core, DebugTextScreen& out, std::string& error);
// A row's characters in UTF-8 (from code page 437), trailing blanks cut.
std::string debug_text_screen_line(const DebugTextScreen& screen, int32_t row);
