// The debugger's typed service: memory by address space, registers, run
// control and breakpoints.

#include "debug/debug_service.h"

#include <cctype>
#include <memory>

#include "bus/memory_bus.h"
#include "cpu/cpu.h"
#include "cpu/cpu_register_file.h"
#include "debug/debug_cpu.h"
#include "front/config.h"
#include "front/emu.h"
#include "machine/korvane_core.h"

namespace {

// The bus region with that id, by its read-only view.
bool BusRegion(const MemoryBus* memory, int32_t id, MemoryRegionInfo& info) {
    // A null bus fails the loop condition and reads as "not found". The first index GetRegionInfo
    // refuses ends the search. On false, `info` may still hold the last region visited, so use it
    // only after true.
    for (int i = 0; memory != nullptr && i < MemoryBus::kMaxRegions; ++i) {
        if (!memory->GetRegionInfo(i, &info)) break;
        if (info.id == id) return true;
    }
    return false;
}

struct RegisterName {
    const char* name;
    int id;
};

// Serves twice: debug_register_by_name looks names up here, and debug_write_register refuses an id
// that is not listed. A register missing from the table can therefore be neither named nor written
// through this service.
const RegisterName kRegisterNames[] = {
    {"EAX", kDebugRegEax},
    {"ECX", kDebugRegEax + 1},
    {"EDX", kDebugRegEax + 2},
    {"EBX", kDebugRegEax + 3},
    {"ESP", kDebugRegEax + 4},
    {"EBP", kDebugRegEax + 5},
    {"ESI", kDebugRegEax + 6},
    {"EDI", kDebugRegEax + 7},
    {"EIP", kDebugRegEip},
    {"EFLAGS", kDebugRegEflags},
    {"CR0", kDebugRegCr0},
    {"CR2", kDebugRegCr2},
    {"CR3", kDebugRegCr3},
    {"CR4", kDebugRegCr4},
    {"DR0", kDebugRegDr0},
    {"DR1", kDebugRegDr0 + 1},
    {"DR2", kDebugRegDr0 + 2},
    {"DR3", kDebugRegDr0 + 3},
    {"DR4", kDebugRegDr4},
    {"DR5", kDebugRegDr5},
    {"DR6", kDebugRegDr6},
    {"DR7", kDebugRegDr7},
    {"TR3", kDebugRegTr3},
    {"TR4", kDebugRegTr3 + 1},
    {"TR5", kDebugRegTr3 + 2},
    {"TR6", kDebugRegTr6},
    {"TR7", kDebugRegTr7},
    {"GDTR_BASE", kDebugRegGdtrBase},
    {"IDTR_BASE", kDebugRegIdtrBase},
    {"GDTR_LIMIT", kDebugRegGdtrLimit},
    {"IDTR_LIMIT", kDebugRegIdtrLimit},
    {"LDTR", kDebugRegLdtr},
    {"TR", kDebugRegTr},
    {"ES", kDebugRegEs},
    {"CS", kDebugRegEs + 1},
    {"SS", kDebugRegEs + 2},
    {"DS", kDebugRegEs + 3},
    {"FS", kDebugRegEs + 4},
    {"GS", kDebugRegEs + 5},
};

// The index is the source number, shared by debug_interrupt_source_name and
// debug_parse_interrupt_source, so reordering the names changes both directions.
const char* const kSourceNames[4] = {"any", "exception", "hardware", "software"};

}  // namespace

// ---- The desktop's service -------------------------------------------------------

DebugService* debug_service() {
    static std::unique_ptr<DebugService> service;
    if (emu_core == nullptr) return nullptr;
    // The service is matched to the machine by the core's address. Replacing it destroys the old
    // one with its edit queue and undo history, so don't keep the returned pointer across a change
    // of machine.
    if (service == nullptr || &service->core != emu_core) service = std::make_unique<DebugService>(*emu_core);
    return service.get();
}

KorvaneCore* debug_machine() {
    DebugService* s = debug_service();
    return s != nullptr ? &s->core : nullptr;
}

// ---- Address spaces ----------------------------------------------------------

namespace {

// The three address spaces every machine has.
bool FixedArea(int64_t id, DebugArea& out) {
    // Resetting first matters to FindArea, which fills only some fields afterwards and relies on
    // debugger_source being false for a bus region.
    out = DebugArea();
    out.id = id;
    if (id == kDebugAreaLinear || id == kDebugAreaPhysical) {
        out.name = id == kDebugAreaLinear ? "LINEAR" : "PHYSICAL";
        // 2^32 does not fit 32 bits, hence the 64-bit size; the last valid offset, 0xFFFFFFFF,
        // still fits the uint32_t the peeks take.
        out.size = 0x100000000ull;
        out.flags = MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kExecutable;
        return true;
    }
    if (id == kDebugAreaPorts) {
        out.name = "I/O PORTS";
        out.size = 0x10000;
        out.flags = MemoryRegion::kReadable | MemoryRegion::kMmio;
        return true;
    }
    return false;
}

// The running machine's service for that core, when it is the running one.
DebugService* RunningService(const KorvaneCore* core) {
    // Null means "not the running machine" as well as "no core"; readers then make a temporary
    // service, while debug_write_area refuses.
    DebugService* s = core != nullptr ? debug_service() : nullptr;
    return s != nullptr && &s->core == core ? s : nullptr;
}

}  // namespace

bool DebugService::FindArea(int64_t id, DebugArea& out) const {
    if (FixedArea(id, out)) return true;
    const MemoryBus* memory = core.MemoryView();
    // Area 19 is region 17. The bounds keep the cast to int32_t below from changing the number.
    if (memory == nullptr || id - 2 < 0 || id - 2 > 0x7FFFFFFF) return false;
    const int32_t region = int32_t(id - 2);
    MemoryRegionInfo info;
    // The bus is asked before the debugger's own sources, so a bus region wins when both know the
    // id. An empty bus region ends the search rather than falling through to a source.
    if (BusRegion(memory, region, info)) {
        if (info.size == 0) return false;
        out.name = info.name;
        out.size = info.size;
        out.flags = info.flags & 0x1FF;
        out.base = info.base;
        out.region_id = info.id;
        return true;
    }
    // The debugger's own sources: firmware and media images, sector buffers,
    // sample and Voodoo memory.
    MemorySourceInfo source;
    if (!FindSource(region, &source) || source.size == 0) return false;
    out.name = source.name;
    out.size = source.size;
    out.flags = source.flags & 0x1FF;
    out.base = source.base;
    out.region_id = source.id;
    // PeekArea chooses its reader by this flag: ReadFurtherSource when set, the core's PeekRegion
    // otherwise.
    out.debugger_source = true;
    return true;
}

std::vector<DebugArea> DebugService::ListAreas() const {
    // Numbers are gathered first and resolved through FindArea afterwards, so a listed area has
    // the same contents a lookup by its number gives.
    std::vector<int64_t> ids = {kDebugAreaLinear, kDebugAreaPhysical, kDebugAreaPorts};
    if (const MemoryBus* memory = core.MemoryView()) {
        MemoryRegionInfo info;
        for (int i = 0; i < MemoryBus::kMaxRegions; ++i) {
            if (!memory->GetRegionInfo(i, &info)) break;
            ids.push_back(int64_t(info.id) + 2);
        }
        MemorySourceInfo source;
        for (int i = 0; FurtherSourceAt(i, &source); ++i) ids.push_back(int64_t(source.id) + 2);
    }
    std::vector<DebugArea> areas;
    for (int64_t id : ids) {
        // The first occurrence of a number keeps its place in the list; later ones are skipped, as
        // are areas that no longer resolve or are empty.
        bool seen = false;
        for (const DebugArea& a : areas) seen = seen || a.id == id;
        DebugArea area;
        if (seen || !FindArea(id, area) || area.size == 0) continue;
        areas.push_back(std::move(area));
    }
    return areas;
}

bool DebugService::PeekArea(const DebugArea& area, uint64_t offset, uint8_t& byte) const {
    byte = 0;
    // The range test must come before the narrowing below: offset 0x100000000 would otherwise wrap
    // to 0 and read the first byte of the space.
    if (core.MemoryView() == nullptr || offset >= area.size) return false;
    const uint32_t at = uint32_t(offset);
    switch (area.id) {
        case kDebugAreaLinear: return core.PeekLinear(at, &byte);
        case kDebugAreaPhysical: return core.PeekPhysical(at, &byte);
        case kDebugAreaPorts: return core.PeekPort(at, &byte);
        default:
            if (area.debugger_source) {
                // The source reader answers with a status instead of a bool; only the writable and
                // read-only statuses count as a byte read.
                const int status = ReadFurtherSource(area.region_id, at, &byte);
                return status == kMemoryWritable || status == kMemoryReadOnly;
            }
            return core.PeekRegion(area.region_id, at, &byte);
    }
}

namespace {

// The checks every area write makes before it reaches a machine.
bool AreaWriteFits(const DebugArea& area, uint64_t offset, size_t count, DebugWriteStatus& status) {
    // Ports are tested before the count, so even an empty write to them reports kPortsReadOnly.
    // `status` is left untouched when the write fits.
    if (area.id == kDebugAreaPorts) {
        status = DebugWriteStatus::kPortsReadOnly;
        return false;
    }
    if (count == 0) {
        status = DebugWriteStatus::kEmpty;
        return false;
    }
    // Subtracting avoids the overflow that offset + count could have. In an area of 0x10000 bytes,
    // offset 0xFFF0 leaves 0x10, so a count of 0x20 is past the end while 0x10 fits exactly.
    if (offset > area.size || count > area.size - offset) {
        status = DebugWriteStatus::kPastEnd;
        return false;
    }
    return true;
}

}  // namespace

DebugWriteStatus DebugService::WriteArea(const DebugArea& area, uint64_t offset, const uint8_t* bytes, size_t count) {
    DebugWriteStatus status = DebugWriteStatus::kOk;
    if (!AreaWriteFits(area, offset, count, status)) return status;
    if (core.MemoryView() == nullptr) return DebugWriteStatus::kRejected;
    // The check above guarantees at least one byte inside the area, so in the 4 GiB spaces the
    // offset is below 2^32 and the cast keeps it whole.
    const MemoryAddress at = debug_area_address(area, uint32_t(offset));
    return Write(at, bytes, count) ? DebugWriteStatus::kOk : DebugWriteStatus::kRejected;
}

bool debug_find_area(KorvaneCore* core, int64_t id, DebugArea& out) {
    // The fixed spaces resolve even without a core, so true here does not mean that a machine
    // exists or that a byte can be read.
    if (FixedArea(id, out)) return true;
    if (core == nullptr) return false;
    if (const DebugService* s = RunningService(core)) return s->FindArea(id, out);
    // The temporary service lives for this call only; the result is copied into `out`, and its own
    // empty edit queue goes with it.
    return DebugService(*core).FindArea(id, out);
}

std::vector<DebugArea> debug_list_areas(KorvaneCore* core) {
    if (core == nullptr) {
        std::vector<DebugArea> areas(3);
        // Index and area number coincide because the fixed spaces are numbered 0 to 2.
        for (int64_t id = 0; id < 3; ++id) FixedArea(id, areas[size_t(id)]);
        return areas;
    }
    if (const DebugService* s = RunningService(core)) return s->ListAreas();
    return DebugService(*core).ListAreas();
}

MemoryAddress debug_area_address(const DebugArea& area, uint32_t offset) {
    MemoryAddress a;
    a.offset = offset;
    // The area's number picks the space, and region_id is set only for regions. The offset is not
    // compared with the area's size here; PeekArea and WriteArea do that themselves.
    switch (area.id) {
        case kDebugAreaLinear: a.space = MemorySpace::kLinear; break;
        case kDebugAreaPhysical: a.space = MemorySpace::kPhysical; break;
        case kDebugAreaPorts: a.space = MemorySpace::kIo; break;
        default:
            a.space = MemorySpace::kRegion;
            a.region_id = area.region_id;
            break;
    }
    return a;
}

bool debug_peek_area(KorvaneCore* core, const DebugArea& area, uint64_t offset, uint8_t& byte) {
    byte = 0;
    if (core == nullptr) return false;
    if (const DebugService* s = RunningService(core)) return s->PeekArea(area, offset, byte);
    return DebugService(*core).PeekArea(area, offset, byte);
}

DebugWriteStatus debug_write_area(KorvaneCore* core, const DebugArea& area, uint64_t offset, const uint8_t* bytes,
                                  size_t count) {
    DebugWriteStatus status = DebugWriteStatus::kOk;
    // Checked before the machine is looked up, so a malformed request gets its specific status
    // even when nothing runs. WriteArea repeats the check because it can also be called directly.
    if (!AreaWriteFits(area, offset, count, status)) return status;
    // A write aimed at another core is refused rather than made behind the
    // debugger's back: that core's own service writes it.
    DebugService* s = RunningService(core);
    return s != nullptr ? s->WriteArea(area, offset, bytes, count) : DebugWriteStatus::kRejected;
}

// ---- Registers ---------------------------------------------------------------

int debug_register_by_name(const std::string& name) {
    std::string upper = name;
    // The cast to unsigned char is required: toupper is undefined for negative values other than
    // EOF, which a signed char above 0x7F would become. The whole name must match, so "eflags" is
    // found but "eflags " is not.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    for (const RegisterName& r : kRegisterNames) {
        if (upper == r.name) return r.id;
    }
    return -1;
}

DebugRegisterStatus debug_write_register(KorvaneCore* core, int id, uint32_t value, std::string* message) {
    const Cpu* cpu = core != nullptr ? core->CpuView() : nullptr;
    if (cpu == nullptr) return DebugRegisterStatus::kInvalid;
    // The register edit works on the running machine's processor: a write
    // aimed at another core would land in the wrong machine.
    if (core != emu_core) {
        if (message != nullptr) *message = "Write rejected: the machine is not the one running";
        return DebugRegisterStatus::kRefused;
    }
    bool known = false;
    for (const RegisterName& r : kRegisterNames) known = known || r.id == id;
    // CR4 exists from the Pentium on, the cache test registers on the 486
    // only; the table limits are 16-bit.
    const bool refused = !known || (id == kDebugRegCr4 && !cpu->model_has_pentium) ||
                         (id >= kDebugRegTr3 && id <= kDebugRegTr3 + 2 && !cpu->is486) ||
                         ((id == kDebugRegGdtrLimit || id == kDebugRegIdtrLimit) && value > 0xFFFF);
    // A GDTR limit of 0xFFFF passes and 0x10000 is invalid. The model tests cover CR4 and TR3 to
    // TR5 only; for other listed ids the edit call below has the say. `message` is not written on
    // kInvalid.
    if (refused) return DebugRegisterStatus::kInvalid;
    char text[128] = {};
    // The id is known to be in the table by now, so narrowing it is harmless. The zeroed buffer
    // keeps `message` a valid, possibly empty, string on refusal, and success leaves `message`
    // alone.
    if (!debug_write_segment_register(uint16_t(id), value, text, sizeof text)) {
        if (message != nullptr) *message = text;
        return DebugRegisterStatus::kRefused;
    }
    return DebugRegisterStatus::kOk;
}

// ---- Run control ---------------------------------------------------------------

void debug_pause(KorvaneCore* core) {
    // Set even when there is no core, so the debugger is on when a machine appears later; the
    // other run verbs do the same.
    config_debug.Debug = true;
    // A pause drops a pending step or run-to target.
    if (core != nullptr) core->DebugPause();
}

void debug_continue(KorvaneCore* core) {
    config_debug.Debug = true;
    if (core != nullptr) core->DebugResume();
}

bool debug_step(KorvaneCore* core, DebugStepKind kind) {
    config_debug.Debug = true;
    if (core == nullptr) return false;
    // Into and over share one verb that differs by a flag, and true says only that the step was
    // requested. False can come from a missing core as well as from DebugStepOut.
    if (kind != DebugStepKind::kOut) {
        core->DebugStep(kind == DebugStepKind::kOver);
        return true;
    }
    return core->DebugStepOut();
}

void debug_run_to_address(KorvaneCore* core, uint32_t linear) {
    config_debug.Debug = true;
    if (core != nullptr) core->DebugRunTo(linear);
}

namespace {

std::string& RunOwner() {
    // One claim for the whole process, not one per core. Handing out a reference lets the query
    // clear the name and debug_claim_run set it.
    static std::string owner;
    return owner;
}

}  // namespace

std::string debug_run_owner(const KorvaneCore* core) {
    std::string& owner = RunOwner();
    // The claim ends with the run: at a stop, with the machine off, or with
    // the debugger switched off (the machine then runs without stops).
    if (core == nullptr || !core->powered || !config_debug.Debug || core->debugger.AtBreak()) owner.clear();
    return owner;
}

bool debug_claim_run(const KorvaneCore* core, const std::string& client, std::string* owner) {
    const std::string current = debug_run_owner(core);
    // The current owner may claim again. If "gdb" holds the run and "mcp" asks, the result is
    // false with "gdb" in `owner`; on success `owner` is not written. An empty client name leaves
    // the run unowned.
    if (!current.empty() && current != client) {
        if (owner != nullptr) *owner = current;
        return false;
    }
    RunOwner() = client;
    return true;
}

// ---- Window work -----------------------------------------------------------------

DebugWindowWork& debug_window_work() {
    static DebugWindowWork work;
    return work;
}

CpuRegisterFile debug_register_snapshot(const Cpu& cpu) {
    // Counts calls to this function only; a register file built directly from the Cpu does not
    // show in the counter.
    ++debug_window_work().register_reads;
    return CpuRegisterFile::From(cpu);
}

// ---- Breakpoints -----------------------------------------------------------------

const Breakpoint* debug_find_breakpoint(const KorvaneCore* core, uint32_t start, uint32_t end, uint8_t access,
                                        uint8_t space) {
    const Cpu* cpu = core != nullptr ? core->CpuView() : nullptr;
    if (cpu == nullptr) return nullptr;
    const Breakpoint* found = nullptr;
    // The last match, as the processor's own checks see the list.
    for (const Breakpoint& b : cpu->debug_state.breakpoints) {
        // Bounds must be equal, not merely overlap: a record for 0x1000-0x10FF is not found by
        // asking for 0x1000-0x1000. The result points into the processor's own list, so use it
        // before that list changes.
        if (b.start == start && b.end == end && b.access == access && b.space == space) found = &b;
    }
    return found;
}

const char* debug_breakpoint_access_name(uint8_t access) {
    // The whole value is compared, not single bits. Read and write together give "access"; plain
    // read and any combination without a case of its own give "read".
    switch (access) {
        case kBreakExecute: return "execute";
        case kBreakWrite: return "write";
        case kBreakRead | kBreakWrite: return "access";
        default: return "read";
    }
}

const char* debug_breakpoint_space_name(uint8_t space) {
    static const char* const kNames[3] = {"linear", "physical", "io"};
    // The remainder keeps the index inside the three names, so an out-of-range 4 reads as
    // "physical".
    return kNames[space % 3];
}

// The cast comes before the remainder because a negative remainder would index before the array;
// -1 becomes 4294967295, and % 4 gives 3, "software".
const char* debug_interrupt_source_name(int source) { return kSourceNames[unsigned(source) % 4]; }

int debug_parse_interrupt_source(const std::string& text) {
    // Unlike register names, these match case-sensitively: "hardware" gives 2, "Hardware" gives
    // -1.
    for (int i = 0; i < 4; ++i)
        if (text == kSourceNames[i]) return i;
    return -1;
}
