/*
 * Runs a trace from start to stop and turns its records into text. Records pushed into the
 * TraceLogger ring stay there for viewing and saving, or, while recording to disk, are formatted
 * into a staging buffer and written to a file. Both the slice-end hook and the update call drain
 * the ring through the same writer. The configuration holds the user's choices, and the static
 * State holds the ring's memory and the recorder. A ring must be allocated before the settings are
 * applied, because categories become active only when a ring exists.
 */
#include "debug/debug_trace_logger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "front/config.h"
#include "cpu/trace_format_instruction.h"
#include "front/emu.h"
#include "front/notify.h"
#include "debug/debug_cpu.h"
#include "debug/debug_trace_ide.h"
#include "debug/debug_trace_window.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "trace/trace_filters.h"

namespace {

// Marks are not a user choice: RecomputeActive takes this bit out of the request and adds it back
// when another category is enabled.
constexpr uint32_t kMarkBit = 1u << uint32_t(TraceCategory::Mark);
// A disk recording uses this fixed ring size and ignores the capacity setting, as the ring is then
// only a buffer on the way to the file.
constexpr uint32_t kDiskRingRecords = 500000;
constexpr size_t kStagingSize = 1048576;
constexpr size_t kFileLineSize = 576;
constexpr size_t kPathSize = 4096;

// Records of 96 bytes, so the labels tell the memory the ring really takes.
constexpr uint32_t kCapacityRecords[5] = {100000, 500000, 1000000, 2000000, 5000000};
const char* const kCapacityLabels[5] = {"100K (9.6 MB)", "500K (48 MB)", "1M (96 MB)", "2M (192 MB)", "5M (480 MB)"};
// Indexed by the disk size setting, in step with the labels below. Zero means no limit.
constexpr uint64_t kDiskLimits[7] = {10485760, 52428800, 104857600, 262144000, 524288000, 1073741824, 0};
const char* const kDiskLabels[7] = {"10 MB", "50 MB", "100 MB", "250 MB", "500 MB", "1 GB", "Unbounded"};

const char* const kIconStarted = "\xee\x81\xa1";  // U+E061
const char* const kIconStopped = "\xee\x81\x87";  // U+E047

// An open file is what defines a recording in progress. The other fields outlive it, so the path
// and the lost count can still be read after a stop.
struct Recorder {
    FILE* file = nullptr;
    std::string path;
    // Allocated by the first recording and reused by later ones.
    std::unique_ptr<char[]> staging;
    size_t staging_length = 0;
    uint64_t lines_written = 0;
    // Counts lines as they enter the staging buffer, so the size limit also covers text that has
    // not reached the file yet.
    uint64_t bytes_written = 0;
    // A running count on the scale of the logger's records_written, not a ring index. It must go
    // back to zero whenever that counter does.
    uint64_t consumed = 0;
    uint64_t previous_time = 0;
    bool has_previous = false;
    // Time of the first record written to the file. Clearing the ring leaves it alone, so the time
    // column keeps its origin.
    uint64_t time_base = 0;
    bool has_time_base = false;
    // Copied when the file is opened, so a change of the display settings does not alter the line
    // format halfway through the file.
    TraceLineOptions options;
    bool counter = true;
    bool time = false;
    bool size_limit_reached = false;
    // Set when the ring has overwritten records before they were turned into lines.
    bool staging_overflow = false;
    bool write_error = false;
    uint64_t lost = 0;
    std::chrono::steady_clock::time_point last_flush;
};

struct State {
    // What the tools work on while no machine exists: no device writes to it.
    TraceLogger detached;
    // Owns the memory that the logger's ring pointer refers to; the logger itself holds only the
    // bare pointer.
    std::unique_ptr<TraceRecord[]> storage;
    bool tracing = false;
    std::string stop_reason;
    bool filter_invalid = false;
    Recorder recorder;
};

State& S() {
    static State s;
    return s;
}

bool DiskOutput() { return config_debug.TraceOutput == 1; }

// Leaves records_total alone, since saving a log derives its line numbers from it.
void EmptyRing(TraceLogger& t) {
    t.records_written = 0;
    t.write_index = 0;
    t.count = 0;
}

// Goes together with EmptyRing. With consumed left at 1000 and 10 new records in the ring, the
// writer would start at index 1000 of 10 and write nothing.
void ResetRecorderCursor() {
    Recorder& r = S().recorder;
    r.consumed = 0;
    r.previous_time = 0;
    r.has_previous = false;
}

// Any missing condition gives a mask of zero. A request of 4 becomes 4 plus the mark bit, but
// marks alone do not switch tracing on.
void RecomputeActive(TraceLogger& t) {
    const uint32_t enabled = t.requested_categories & ~kMarkBit;
    t.active_categories = (t.capturing && t.ring != nullptr && enabled != 0) ? (enabled | kMarkBit) : 0;
}

// The slice-end hook: a disk recording writes its records before the ring can wrap.
void DrainAtSliceEnd(void*) {
    if (S().recorder.file == nullptr) return;
    TraceLogger& t = gui_debug_trace_logger();
    if (!gui_debug_trace_logger_write_records()) {
        // The frame step stops the recording and reports it; capture stops now.
        t.drain = nullptr;
        return;
    }
    // The next drain comes half a ring later: with 500000 records that is after 250000 more,
    // leaving the other half as room for what is pushed before the slice ends.
    t.drain_at = t.records_written + t.capacity / 2;
}

std::string StartTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return std::string();
    char text[64];
    if (std::strftime(text, sizeof(text), "%Y-%m-%d %H%M%S", &local) == 0) return std::string();
    return text;
}

// The media name is used only with the machine powered and no load in progress.
bool MediaNamed() { return emu_core != nullptr && emu_core->powered && emu_media_loading.load() == 0; }

std::string DefaultFolder() { return config_default_debug_path; }

// Accepts a leading slash or backslash and a drive letter with a colon. The file name begins with
// the media name, so it can itself be a full path.
bool IsAbsolute(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    return name.size() > 1 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Instruction lines are disassembled with the running machine's processor,
// whichever it is when the line is written.
bool InstructionTextOfMachine(const TraceRecord& record, char* out) {
    const Cpu* cpu = emu_core != nullptr ? emu_core->CpuView() : nullptr;
    if (cpu == nullptr) return false;
    TraceInstructionText(*cpu, record, out);
    return true;
}

// Stops new records but leaves the ring and its contents, so a stopped trace can still be viewed
// and saved.
void DisarmOnStop(TraceLogger& t) {
    t.requested_categories = 0;
    t.active_categories = 0;
    t.drain = nullptr;
}

}  // namespace

// The result depends on whether a machine exists at the time of the call, so fetch it again and do
// not keep the reference across the making or removal of a machine.
TraceLogger& gui_debug_trace_logger() {
    if (emu_core != nullptr && emu_core->TraceControl() != nullptr) return *emu_core->TraceControl();
    return S().detached;
}

uint32_t gui_debug_trace_logger_capacity_records(int index) {
    return index >= 0 && index < 5 ? kCapacityRecords[index] : kCapacityRecords[0];
}
const char* gui_debug_trace_logger_capacity_label(int index) {
    return index >= 0 && index < 5 ? kCapacityLabels[index] : kCapacityLabels[0];
}
uint64_t gui_debug_trace_logger_disk_limit(int index) { return index >= 0 && index < 7 ? kDiskLimits[index] : 0; }
const char* gui_debug_trace_logger_disk_label(int index) {
    return index >= 0 && index < 7 ? kDiskLabels[index] : kDiskLabels[2];
}

// clang-format off
#define KORVANE_TRACE_ENABLES(X) \
    X(2, TraceIo) \
    X(3, TracePic) \
    X(4, TraceTimer) \
    X(5, TraceDma) \
    X(6, TraceVideo) \
    X(7, TraceFm) \
    X(8, TracePcm) \
    X(9, TraceMixer) \
    X(10, TraceMidi) \
    X(11, TraceCdrom) \
    X(12, TraceFdc) \
    X(13, TraceIde) \
    X(14, TraceKeyboard) \
    X(15, TraceInput) \
    X(16, TraceSerial) \
    X(17, TraceParallel) \
    X(18, TraceSystem) \
    X(19, TraceGUS) \
    X(20, TraceVoodoo) \
    X(21, TraceNet)
// clang-format on

// clang-format off
#define KORVANE_TRACE_KIND_MASKS(X) \
    X(1, TraceCpuInterruptEvents, 2047) \
    X(2, TraceIoEvents, 15) \
    X(3, TracePicEvents, 63) \
    X(4, TraceTimerEvents, 31) \
    X(5, TraceDmaEvents, 15) \
    X(6, TraceVideoEvents, 32767) \
    X(7, TraceFmEvents, 127) \
    X(8, TracePcmEvents, 1023) \
    X(9, TraceMixerEvents, 7) \
    X(10, TraceMidiEvents, 63) \
    X(11, TraceCdromEvents, 16383) \
    X(12, TraceFdcEvents, 1023) \
    X(13, TraceIdeEvents, 31) \
    X(14, TraceKeyboardEvents, 127) \
    X(15, TraceInputEvents, 31) \
    X(16, TraceSerialEvents, 127) \
    X(17, TraceParallelEvents, 7) \
    X(18, TraceSystemEvents, 1023) \
    X(19, TraceGUSEvents, 15) \
    X(20, TraceVoodooEvents, 15) \
    X(21, TraceNetEvents, 255)
// clang-format on

uint32_t gui_debug_trace_logger_enabled_mask() {
    // Bits 0 and 1 share the TraceCpuEnabled switch: bit 0 needs TraceCpu as well, bit 1 at least
    // one interrupt event kind.
    uint32_t mask = 0;
    if (config_debug.TraceCpuEnabled && config_debug.TraceCpu) mask |= 1u;
    if (config_debug.TraceCpuEnabled && config_debug.TraceCpuInterruptEvents != 0) mask |= 2u;
// Each table row becomes one test: X(5, TraceDma) sets 20h when TraceDma is on.
#define X(bit, key) \
    if (config_debug.key) mask |= 1u << (bit);
    KORVANE_TRACE_ENABLES(X)
#undef X
    return mask;
}

void gui_debug_trace_logger_set_enabled_mask(uint32_t mask) {
    config_debug.TraceCpuEnabled = (mask & 3u) != 0;
    config_debug.TraceCpu = (mask & 1u) != 0;
    // Bit 1 has no switch of its own, so clearing it zeroes the event kinds. Setting it keeps a
    // nonzero choice and fills in the default only when there is none.
    if (!(mask & 2u))
        config_debug.TraceCpuInterruptEvents = 0;
    else if (config_debug.TraceCpuInterruptEvents == 0)
        config_debug.TraceCpuInterruptEvents = 987;
// Writes every remaining category, so the mask replaces the whole selection: a mask of 3 turns all
// of these off.
#define X(bit, key) config_debug.key = (mask >> (bit)&1u) != 0;
    KORVANE_TRACE_ENABLES(X)
#undef X
}

// Returns the live configuration field, so writing through the pointer changes the setting.
// Categories outside 1 to 21 give null.
int32_t* gui_debug_trace_logger_kind_mask(int category) {
    switch (category) {
#define X(cat, key, most) \
    case cat: return &config_debug.key;
        KORVANE_TRACE_KIND_MASKS(X)
#undef X
        default: return nullptr;
    }
}

// Each maximum is a mask with all of the category's kind bits set, such as 15 for four kinds.
int32_t gui_debug_trace_logger_kind_mask_max(int category) {
    switch (category) {
#define X(cat, key, most) \
    case cat: return most;
        KORVANE_TRACE_KIND_MASKS(X)
#undef X
        default: return 0;
    }
}

bool gui_debug_trace_logger_is_tracing() { return S().tracing; }
const char* gui_debug_trace_logger_stop_reason() { return S().stop_reason.c_str(); }
bool gui_debug_trace_logger_filter_invalid() { return S().filter_invalid; }
bool gui_debug_trace_logger_is_recording() { return S().recorder.file != nullptr; }
const std::string& gui_debug_trace_logger_recording_path() { return S().recorder.path; }
uint64_t gui_debug_trace_logger_lost() { return S().recorder.lost; }

bool gui_debug_trace_logger_allocate() {
    TraceLogger& t = gui_debug_trace_logger();
    State& s = S();
    const uint32_t count =
        DiskOutput() ? kDiskRingRecords : gui_debug_trace_logger_capacity_records(config_debug.TraceCapacity);
    // A ring of the right size is kept with its contents. Comparing it with the storage makes a
    // new machine's logger, which does not point there yet, get a ring of its own.
    if (t.ring != nullptr && t.ring == s.storage.get() && t.capacity == count) return true;
    // Allocated before the old ring is touched, so on failure the logger goes on using what it
    // had.
    std::unique_ptr<TraceRecord[]> fresh(new (std::nothrow) TraceRecord[count]);
    if (!fresh) {
        gui_notify(kNotifyError, "", "Unable to allocate the selected trace logger capacity", "", "", kExpiryDefault);
        Log::Print("ERROR [%s:%d] Unable to allocate the selected trace logger capacity", __FILE__, __LINE__);
        return false;
    }
    // The logger is pointed at the new block first; the move below then frees the old one.
    t.ring = fresh.get();
    t.capacity = count;
    s.storage = std::move(fresh);
    // The logger may just have received its first ring, which is one of the conditions for active
    // categories.
    RecomputeActive(t);
    EmptyRing(t);
    return true;
}

void gui_debug_trace_logger_apply_settings() {
    TraceLogger& t = gui_debug_trace_logger();
    const uint32_t enabled = gui_debug_trace_logger_enabled_mask();
    t.requested_categories = enabled;
    RecomputeActive(t);
    // Category 0 and the marks have no kind setting, so all their kinds pass.
    t.kind_masks[0] = 0xFFFFFFFFu;
    t.kind_masks[uint32_t(TraceCategory::Mark)] = 0xFFFFFFFFu;
    for (int c = 1; c <= 21; ++c) t.kind_masks[c] = uint32_t(*gui_debug_trace_logger_kind_mask(c));
    if (emu_core) emu_core->RefreshDebugChecks();
}

bool gui_debug_trace_logger_apply_filters() {
    TraceFilters filters;
    const bool ok = gui_debug_trace_logger_parse_filters(config_debug.TraceFilterCode.c_str(),
                                                         config_debug.TraceFilterPorts.c_str(),
                                                         config_debug.TraceFilterInterrupts.c_str(), filters);
    S().filter_invalid = !ok;
    // One bad text switches every filter off, so a typo never hides records silently.
    if (!ok) filters = TraceFilters();
    TraceLoggerSetFilters(gui_debug_trace_logger(), filters);
    // The Capture menu shows the texts in force, an MCP change included.
    gui_debug_trace_window().reload_filters = true;
    return ok;
}

// Without force a nonzero mask leaves the configured selection as it is. A mask of zero selects 3,
// the two CPU categories, forced or not.
bool gui_debug_trace_logger_start(uint32_t mask, bool force) {
    State& s = S();
    if (force || mask == 0) gui_debug_trace_logger_set_enabled_mask(mask == 0 ? 3u : mask);
    // On a running trace this part is skipped and only the settings are applied again, so
    // categories can change without losing records.
    if (!s.tracing) {
        // Interrupt lines name their vectors and DOS functions as the debugger
        // does; disk lines name files from a fresh look at each disk;
        // instruction lines read as the disassembler writes them.
        gui_debug_trace_logger_set_namers(debug_vector_name, debug_service_name);
        gui_debug_trace_logger_install_ide_services();
        gui_debug_trace_logger_set_instruction_texter(InstructionTextOfMachine);
        gui_debug_trace_logger_ide_invalidate();
        // Opening the file allocates the ring too, so each output makes just one call. A failure
        // returns before tracing is set.
        if (DiskOutput() ? !gui_debug_trace_logger_open_file() : !gui_debug_trace_logger_allocate()) return false;
        gui_debug_trace_logger_apply_filters();
        s.tracing = true;
        s.stop_reason.clear();
        gui_debug_trace_window_started();
    }
    // Comes after the allocation, because the active mask stays zero while the logger has no ring.
    gui_debug_trace_logger_apply_settings();
    return true;
}

bool gui_debug_trace_logger_stop(bool notify) {
    State& s = S();
    if (!s.tracing) return true;
    gui_debug_trace_window_stopped();
    // Stopping a recording also clears the tracing flag and disarms the logger, so nothing below
    // is needed for it.
    if (s.recorder.file != nullptr) return gui_debug_trace_logger_stop_recording(notify, true);
    s.tracing = false;
    DisarmOnStop(gui_debug_trace_logger());
    if (emu_core) emu_core->RefreshDebugChecks();
    return true;
}

void gui_debug_trace_logger_clear() {
    State& s = S();
    // Records not yet in the file are written before the ring is emptied. If that fails the
    // recording ends and the ring keeps its contents.
    if (s.recorder.file != nullptr) {
        if (!gui_debug_trace_logger_write_records()) {
            gui_debug_trace_logger_stop_recording(false, false);
            return;
        }
    }
    // The recorder starts over with the emptied ring; its line counter runs on.
    ResetRecorderCursor();
    EmptyRing(gui_debug_trace_logger());
}

void gui_debug_trace_logger_push_marker(const char* reason) {
    State& s = S();
    // A trace that is not running is kept as it stands, for viewing and saving.
    if (!s.tracing) return;
    TraceLogger& t = gui_debug_trace_logger();
    const std::string why = reason ? reason : "";
    // With this setting the trace runs on and the event is recorded as a mark. Otherwise the trace
    // stops and its ring is emptied.
    if (config_debug.TraceKeepAcrossResets) {
        uint8_t kind = uint8_t(TraceMark::Media);
        if (why == "reset") kind = uint8_t(TraceMark::Reset);
        if (why == "power") kind = uint8_t(TraceMark::Power);
        const bool powered = emu_core != nullptr && emu_core->powered;
        // The flag tells power off from power on: it is 1 only for a power event that finds the
        // machine unpowered.
        const uint8_t flag = (why == "power" && !powered) ? 1 : 0;
        const uint64_t now = (emu_core && emu_core->SchedulerView()) ? emu_core->SchedulerView()->now : 0;
        t.Push(kind, now, flag);
        return;
    }
    s.stop_reason = why;
    // Has to come before the ring is emptied, as stopping a disk recording still writes its
    // pending records.
    gui_debug_trace_logger_stop(false);
    ResetRecorderCursor();
    EmptyRing(t);
}

void gui_debug_trace_logger_set_disk_path(const char* folder) {
    std::string f = folder ? folder : "";
    // Leaves at most 4095 characters, so the copy below moves no more than 4096 bytes with its
    // terminator.
    if (f.size() >= kPathSize) f.resize(kPathSize - 1);
    config_debug.TraceDiskPath = f;
    char* field = gui_debug_trace_window().folder;
    std::memcpy(field, f.c_str(), f.size() + 1);
}

bool gui_debug_trace_logger_configure(int output, int capacity, int disk_size, const char* folder) {
    // Refused while tracing, because allocating could replace the ring in use and drop its
    // records.
    if (S().tracing || output < 0 || output > 1 || capacity < 0 || capacity > 4 || disk_size < 0 || disk_size > 6)
        return false;
    const int32_t old_output = config_debug.TraceOutput;
    const int32_t old_capacity = config_debug.TraceCapacity;
    const int32_t old_disk_size = config_debug.TraceDiskSize;
    const int32_t old_dir = config_debug.TraceDiskDirOption;
    const std::string old_path = config_debug.TraceDiskPath;
    config_debug.TraceOutput = output;
    config_debug.TraceCapacity = capacity;
    config_debug.TraceDiskSize = disk_size;
    // Only disk output with a folder given changes the folder choice; option 2 makes open_file use
    // TraceDiskPath.
    if (output == 1 && folder != nullptr && folder[0] != '\0') {
        config_debug.TraceDiskDirOption = 2;
        gui_debug_trace_logger_set_disk_path(folder);
    }
    // The ring is allocated now rather than at the start, so a capacity that does not fit is
    // refused here and the old settings are put back.
    if (gui_debug_trace_logger_allocate()) return true;
    config_debug.TraceOutput = old_output;
    config_debug.TraceCapacity = old_capacity;
    config_debug.TraceDiskSize = old_disk_size;
    config_debug.TraceDiskDirOption = old_dir;
    gui_debug_trace_logger_set_disk_path(old_path.c_str());
    return false;
}

TraceLineOptions gui_debug_trace_logger_current_options() {
    TraceLineOptions o;
    o.linear = config_debug.TraceLinear;
    o.registers = config_debug.TraceRegisters;
    o.segments = config_debug.TraceSegments;
    o.flags = config_debug.TraceFlags;
    o.bytes = config_debug.TraceBytes;
    o.machine_clocks = config_debug.TraceCycles;
    return o;
}

// ---------------------------------------------------------------- recording

bool gui_debug_trace_logger_open_file() {
    State& s = S();
    Recorder& r = s.recorder;
    // Done before any file is created, so a failed allocation leaves no empty log behind.
    if (!gui_debug_trace_logger_allocate()) return false;
    std::string folder = DefaultFolder();
    if (config_debug.TraceDiskDirOption == 1 && MediaNamed() && !emu_get_media_folder().empty())
        folder = emu_get_media_folder();
    else if (config_debug.TraceDiskDirOption == 2)
        folder = config_debug.TraceDiskPath.empty() ? DefaultFolder() : config_debug.TraceDiskPath;
    if (!folder.empty()) create_directories(folder);
    const std::string stamp = StartTimeText();
    std::string base = "Korvane";
    if (MediaNamed()) {
        const std::string media = emu_get_media_file_name();
        if (!media.empty()) base = media;
    }
    // The name is taken by creating the file: whatever is already there
    // under it, a link included, is never opened, so nothing is truncated.
    std::string path;
    // The first try has no number and the second is marked (2), so recordings started within the
    // same second get separate files.
    for (int attempt = 0; attempt < 1000 && r.file == nullptr; ++attempt) {
        char name[kPathSize];
        if (attempt == 0)
            std::snprintf(name, sizeof(name), "%s - Trace - %s.txt", base.c_str(), stamp.c_str());
        else
            std::snprintf(name, sizeof(name), "%s - Trace - %s (%d).txt", base.c_str(), stamp.c_str(), attempt + 1);
        std::string n = name;
        if (IsAbsolute(n)) {
            path = n;
        } else {
            path = folder;
            if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') path += "/";
            path += n;
        }
        if (path.size() >= kPathSize) {
            gui_notify(kNotifyError, "", "Trace log path is too long", folder.c_str(), "", kExpiryDefault);
            return false;
        }
        r.file = open_file_utf8(path.c_str(), "wbx");
        // A link at the name reads as a loop with O_NOFOLLOW: taken as well.
        if (r.file == nullptr && errno != EEXIST && errno != ELOOP) {
            gui_notify(kNotifyError, "", "Unable to create the trace log file", path.c_str(), "", kExpiryDefault);
            r.path.clear();
            return false;
        }
    }
    if (r.file == nullptr) {
        gui_notify(kNotifyError, "", "Unable to create a unique trace log filename", folder.c_str(), "",
                   kExpiryDefault);
        r.path.clear();
        return false;
    }
    r.path = path;
    if (!r.staging) r.staging.reset(new char[kStagingSize]);
    r.options = gui_debug_trace_logger_current_options();
    r.counter = config_debug.TraceCounter;
    r.time = config_debug.TraceTime;
    r.staging_length = 0;
    r.lines_written = 0;
    r.consumed = 0;
    r.bytes_written = 0;
    r.previous_time = 0;
    r.has_previous = false;
    r.has_time_base = false;
    r.size_limit_reached = r.staging_overflow = r.write_error = false;
    r.lost = 0;
    r.last_flush = std::chrono::steady_clock::now();
    TraceLogger& t = gui_debug_trace_logger();
    // Starts the ring and the consumed count together at zero, so the file holds only records
    // pushed from here on.
    EmptyRing(t);
    t.drain = DrainAtSliceEnd;
    t.drain_context = nullptr;
    t.drain_at = t.capacity / 2;
    gui_notify(kNotifyInfo, kIconStarted, "Trace recording started", path.c_str(), "trace", kExpiryDefault);
    return true;
}

bool gui_debug_trace_logger_write_records() {
    Recorder& r = S().recorder;
    if (r.file == nullptr) {
        r.write_error = true;
        return false;
    }
    // Reaching the limit is not an error, so this reports success; the update call sees the flag
    // and ends the recording.
    if (r.size_limit_reached) return true;
    const TraceLogger& t = gui_debug_trace_logger();
    const uint64_t pushed = t.records_written;
    const uint64_t held = t.count;
    // With 100 consumed, 700000 pushed and 500000 held, the oldest record left is number 200000,
    // so 199900 were lost.
    if (r.consumed + held < pushed) {
        r.staging_overflow = true;
        r.lost = pushed - held - r.consumed;
        return false;
    }
    const uint64_t limit = gui_debug_trace_logger_disk_limit(config_debug.TraceDiskSize);
    // Ring index of the first unread record: 500 held, 1000 consumed and 1200 pushed start at 300,
    // which leaves the newest 200 to write.
    for (uint64_t i = held + r.consumed - pushed; i < held; ++i) {
        const TraceRecord& rec = t.GetEntry(uint32_t(i));
        if (!r.has_time_base) {
            r.time_base = rec.time;
            r.has_time_base = true;
        }
        TraceLineOptions o = r.options;
        o.has_previous = r.has_previous;
        o.previous_time = r.previous_time;
        char text[kTraceLineSize];
        gui_debug_trace_logger_format_record(rec, o, text);
        char column[64];
        gui_debug_trace_logger_time_column(rec, r.counter, r.lines_written, r.time, r.time_base, column);
        char line[kFileLineSize];
        int n = std::snprintf(line, sizeof(line), "%s%s\n", column, text);
        if (n < 0) {
            r.write_error = true;
            return false;
        }
        // snprintf returns the length the whole line needed, which can exceed the buffer. A line
        // of 600 is cut to 575 characters, the last of them the newline.
        size_t length = size_t(n);
        if (length > kFileLineSize - 1) {
            // A cut line still ends with its newline.
            length = kFileLineSize - 1;
            line[length - 1] = '\n';
        }
        // Tested before the line is stored, so the file ends with a whole line and does not pass
        // the limit.
        if (limit != 0 && r.bytes_written + length > limit) {
            r.size_limit_reached = true;
            break;
        }
        // Empties the buffer when the next line would not fit. No sync is asked for here, which
        // keeps the cost of a full buffer low.
        if (r.staging_length + length > kStagingSize && !gui_debug_trace_logger_flush(false)) return false;
        std::memcpy(r.staging.get() + r.staging_length, line, length);
        r.staging_length += length;
        ++r.lines_written;
        r.previous_time = rec.time;
        r.has_previous = true;
        r.bytes_written += length;
    }
    // Set once for the whole batch, to the count read at the start.
    r.consumed = pushed;
    return true;
}

bool gui_debug_trace_logger_flush(bool sync) {
    Recorder& r = S().recorder;
    if (r.file == nullptr) {
        r.write_error = true;
        return false;
    }
    if (r.staging_length > 0) {
        const size_t done = std::fwrite(r.staging.get(), 1, r.staging_length, r.file);
        if (done < r.staging_length) {
            // After a short write the unwritten tail moves to the front, so a later flush
            // continues where this one ended.
            std::memmove(r.staging.get(), r.staging.get() + done, r.staging_length - done);
            r.staging_length -= done;
            r.write_error = true;
            return false;
        }
        r.staging_length = 0;
    }
    if (sync) {
        // The order matters: fflush hands the stream's buffer to the system, and only then can
        // fdatasync force that data to the disk.
        if (std::fflush(r.file) != 0 || ::fdatasync(::fileno(r.file)) != 0) {
            r.write_error = true;
            return false;
        }
    }
    return true;
}

bool gui_debug_trace_logger_stop_recording(bool notify, bool write_pending) {
    State& s = S();
    Recorder& r = s.recorder;
    // Errors noted by earlier calls count too, so a recording that already failed is not reported
    // as a success.
    bool result = r.file != nullptr && !r.staging_overflow && !r.write_error;
    if (r.file != nullptr) {
        if (write_pending && !gui_debug_trace_logger_write_records()) result = false;
        // Runs even when writing records failed, so the lines already staged still get a chance to
        // reach the file.
        if (!gui_debug_trace_logger_flush(true)) result = false;
        if (std::fclose(r.file) != 0) {
            r.write_error = true;
            result = false;
        }
        r.file = nullptr;
    }
    s.tracing = false;
    DisarmOnStop(gui_debug_trace_logger());
    if (emu_core) emu_core->RefreshDebugChecks();
    // Failures are shown whatever notify says; the flag only governs the message for a normal
    // stop.
    if (!result) {
        const char* why = r.staging_overflow ? "Staging buffer overflow" : "Disk write error";
        gui_notify(kNotifyError, "", "Trace recording stopped", why, "trace", kExpiryDefault);
        Log::Print("ERROR [%s:%d] Trace recording stopped: %s. File: %s", __FILE__, __LINE__, why, r.path.c_str());
    } else if (notify) {
        gui_notify(kNotifyInfo, kIconStopped, "Trace recording stopped", r.path.c_str(), "trace", kExpiryDefault);
    }
    return result;
}

void gui_debug_trace_logger_update() {
    State& s = S();
    Recorder& r = s.recorder;
    if (!s.tracing || r.file == nullptr) return;
    if (!gui_debug_trace_logger_write_records()) {
        gui_debug_trace_logger_stop_recording(false, false);
        return;
    }
    if (r.size_limit_reached) {
        // The lines staged before the limit are still flushed by this call, and the warning is
        // shown only after the file is closed.
        gui_debug_trace_logger_stop_recording(false, false);
        gui_notify(kNotifyWarning, "", "Trace recording stopped", "Maximum file size reached", "trace", kExpiryDefault);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Syncs about once a second, which bounds how much of the trace a crash of the host can take.
    if (now - r.last_flush >= std::chrono::milliseconds(1000)) {
        if (gui_debug_trace_logger_flush(true))
            r.last_flush = now;
        else
            gui_debug_trace_logger_stop_recording(false, false);
    }
}

void gui_debug_trace_logger_shutdown() {
    // Ends a recording with its pending records written. The stop below then finds nothing to do,
    // and acts only on a trace kept in memory.
    if (S().recorder.file != nullptr) gui_debug_trace_logger_stop_recording(false, true);
    // The logger goes away with its machine: a machine made later starts untraced.
    gui_debug_trace_logger_stop(false);
}

bool gui_debug_trace_logger_save_log(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    FILE* f = open_file_utf8(path, "w");
    if (f == nullptr) return false;
    const TraceLogger& t = gui_debug_trace_logger();
    const TraceLineOptions base = gui_debug_trace_logger_current_options();
    // Number of the oldest record still held: with 1200 in total and 500 in the ring, the lines
    // count from 700.
    const uint64_t first_event = t.records_total - t.count;
    const uint64_t time_base = t.count > 0 ? t.GetEntry(0).time : 0;
    uint64_t previous = 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        const TraceRecord& rec = t.GetEntry(i);
        TraceLineOptions o = base;
        // The first line has no predecessor, so the formatter is told not to use the previous
        // time.
        o.has_previous = i > 0;
        o.previous_time = previous;
        char text[kTraceLineSize];
        gui_debug_trace_logger_format_record(rec, o, text);
        char column[64];
        gui_debug_trace_logger_time_column(rec, config_debug.TraceCounter, first_event + i, config_debug.TraceTime,
                                           time_base, column);
        std::fprintf(f, "%s%s\n", column, text);
        previous = rec.time;
    }
    // A full disk shows only here: "saved" must mean every line reached the file.
    const bool failed = std::ferror(f) != 0;
    // Closing writes out what is still buffered, so its result counts as well. The error flag is
    // read first because the stream is gone afterwards.
    const bool closed = std::fclose(f) == 0;
    if (failed || !closed) {
        Log::Print("ERROR [%s:%d] Unable to save the trace log: %s", __FILE__, __LINE__, path);
        return false;
    }
    return true;
}
