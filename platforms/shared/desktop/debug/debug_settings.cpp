#include "debug/debug_settings.h"

#include <algorithm>
#include <cstring>

#include "front/config.h"
#include "cpu/cpu.h"
#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "debug/debug_symbols.h"
#include "front/emu.h"
#include "front/notify.h"
#include "debug/debug_listing.h"
#include "debug/debug_servers.h"
#include "debug/memory/debug_memory.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "media/media.h"

namespace {

constexpr char kMagic[8] = {'K', 'R', 'V', 'X', 'D', 'B', 'G', '1'};
// A settings file of a few thousand records is a few hundred KiB; this cap
// only keeps a stray huge file from being read whole.
constexpr uint64_t kMaxFileSize = 64ull << 20;

const CpuDebugState* MachineDebugState() { return emu_core != nullptr ? emu_core->CpuDebugView() : nullptr; }

}  // namespace

bool DebugByteReader::Read(void* out, size_t n) {
    if (n > size - std::min(pos, size)) return false;
    if (n) std::memcpy(out, data + pos, n);
    pos += n;
    return true;
}

bool DebugByteReader::U16(uint16_t* v) {
    uint8_t b[2];
    if (!Read(b, 2)) return false;
    *v = uint16_t(b[0] | b[1] << 8);
    return true;
}

bool DebugByteReader::U32(uint32_t* v) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

void debug_put_bytes(std::vector<uint8_t>& out, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + n);
}
void debug_put_u8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
void debug_put_u16(std::vector<uint8_t>& out, uint16_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void debug_put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void debug_put_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

bool gui_debug_read_count(DebugByteReader& in, uint32_t* count, size_t record_size) {
    uint32_t n = 0;
    if (!in.U32(&n) || n > kDebugSettingsMaxCount) return false;
    if (in.pos > in.size || (in.size - in.pos) / record_size < n) return false;
    *count = n;
    return true;
}

bool gui_debug_read_string8(DebugByteReader& in, std::string* text) {
    uint8_t length = 0;
    if (!in.U8(&length)) return false;
    text->assign(length, '\0');
    return in.Read(text->data(), length);
}

std::vector<uint8_t> gui_debug_settings_bytes() {
    std::vector<uint8_t> out;
    debug_put_bytes(out, kMagic, sizeof kMagic);
    const CpuDebugState* state = MachineDebugState();
    static const CpuDebugState kNone;
    const CpuDebugState& d = state != nullptr ? *state : kNone;
    debug_put_u32(out, uint32_t(d.breakpoints.size()));
    for (const Breakpoint& bp : d.breakpoints) {
        debug_put_u8(out, bp.enabled ? 1 : 0);
        const uint8_t zero[3] = {};
        debug_put_bytes(out, zero, 3);
        debug_put_u32(out, bp.start);
        debug_put_u32(out, bp.end);
        debug_put_u8(out, bp.is_range);
        debug_put_u8(out, bp.access);
        debug_put_u8(out, bp.space);
        debug_put_u8(out, 0);
    }
    debug_put_u32(out, uint32_t(d.interrupt_breakpoints.size()));
    for (const InterruptBreakpoint& ib : d.interrupt_breakpoints) {
        debug_put_u8(out, ib.enabled);
        debug_put_u8(out, ib.vector);
        debug_put_u8(out, ib.source);
    }
    debug_put_u16(out, d.irq_break_mask);
    debug_put_u16(out, d.irq_break_disabled);
    const std::vector<DisassemblerBookmark>& marks = debug_disassembler_bookmarks();
    debug_put_u32(out, uint32_t(marks.size()));
    for (const DisassemblerBookmark& b : marks) {
        debug_put_u32(out, b.address);
        char name[32] = {};
        std::memcpy(name, b.name, sizeof name - 1);
        debug_put_bytes(out, name, sizeof name);
    }
    debug_memory_save_state(out);
    debug_symbols_write_section(out);
    return out;
}

bool gui_debug_apply_settings_bytes(const uint8_t* data, size_t size) {
    if (MachineDebugState() == nullptr) return false;
    DebugByteReader in{data, size, 0};
    char magic[8];
    if (!in.Read(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) return false;

    uint32_t count = 0;
    if (!gui_debug_read_count(in, &count, 16)) return false;
    std::vector<Breakpoint> breakpoints;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t raw[16];
        if (!in.Read(raw, sizeof raw)) return false;
        Breakpoint bp;
        bp.enabled = raw[0] ? 1 : 0;
        const uint32_t a = uint32_t(raw[4]) | uint32_t(raw[5]) << 8 | uint32_t(raw[6]) << 16 | uint32_t(raw[7]) << 24;
        const uint32_t b = uint32_t(raw[8]) | uint32_t(raw[9]) << 8 | uint32_t(raw[10]) << 16 | uint32_t(raw[11]) << 24;
        // The same rules as a breakpoint added by hand: a file is outside
        // input, and a record the checks were never built for must not arm.
        if (!Cpu::ValidBreakpoint(a, b, raw[13], raw[14])) return false;
        bp.start = std::min(a, b);
        bp.end = std::max(a, b);
        bp.is_range = bp.start != bp.end;
        bp.access = raw[13];
        bp.space = raw[14];
        breakpoints.push_back(bp);
    }
    if (!gui_debug_read_count(in, &count, 3)) return false;
    std::vector<InterruptBreakpoint> interrupts;
    for (uint32_t i = 0; i < count; ++i) {
        InterruptBreakpoint ib;
        if (!in.U8(&ib.enabled) || !in.U8(&ib.vector) || !in.U8(&ib.source)) return false;
        if (ib.source > kSourceSoftware) return false;
        interrupts.push_back(ib);
    }
    uint16_t irq_mask = 0, irq_disabled = 0;
    if (!in.U16(&irq_mask) || !in.U16(&irq_disabled)) return false;
    if (!gui_debug_read_count(in, &count, 36)) return false;
    std::vector<DisassemblerBookmark> marks(count);
    for (DisassemblerBookmark& b : marks) {
        if (!in.U32(&b.address) || !in.Read(b.name, sizeof b.name)) return false;
        b.name[sizeof b.name - 1] = 0;
    }
    // The workspace and the symbols are read whole before anything of the
    // file takes effect, so a bad later section leaves everything as it was.
    MemoryWorkspaceFile workspace;
    if (!debug_memory_parse_state(in, &workspace)) return false;
    DebugByteReader symbols_check = in;
    if (!debug_symbols_read_section(symbols_check, false)) return false;
    debug_memory_apply_state(std::move(workspace));
    debug_symbols_read_section(in, true);

    emu_core->ReplaceBreakpoints(std::move(breakpoints), std::move(interrupts), irq_mask, irq_disabled);
    debug_set_disassembler_bookmarks(std::move(marks));
    return true;
}

bool gui_debug_save_settings_file(const char* path) {
    if (path == nullptr || path[0] == 0) return false;
    const std::vector<uint8_t> bytes = gui_debug_settings_bytes();
    return WriteFileAtomic(path, bytes.data(), bytes.size());
}

bool gui_debug_load_settings_file(const char* path) {
    if (path == nullptr || path[0] == 0) return false;
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, kMaxFileSize, bytes)) return false;
    if (!gui_debug_apply_settings_bytes(bytes.data(), bytes.size())) {
        Log::Print("Invalid debug settings file: %s", path);
        return false;
    }
    Log::Print("Debug settings loaded from: %s", path);
    return true;
}

std::string gui_debug_settings_file_path() {
    if (emu_core == nullptr || emu_core->MediaView() == nullptr) return std::string();
    const Media& media = *emu_core->MediaView();
    std::string base;
    if (media.loaded) {
        base = media.file_name;
    } else {
        base = emu_floppy_get_title_name();
        const size_t slash = base.find_last_of("/\\");
        if (slash != std::string::npos) base = base.substr(slash + 1);
    }
    if (base.empty()) return std::string();
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    if (base.empty()) return std::string();
    if (media.loaded && media.crc != 0) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "_%08X", media.crc);
        base += crc;
    }
    base += ".krvxdebug";
    std::string folder = config_default_debug_path;
    if (folder.empty()) return std::string();
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder + base;
}

void gui_debug_auto_save_settings() {
    if (!config_debug.AutoDebugSettings) return;
    const std::string path = gui_debug_settings_file_path();
    if (path.empty()) return;
    MakeDirectories(config_default_debug_path);
    if (!gui_debug_save_settings_file(path.c_str())) Log::Print("Unable to save debug settings: %s", path.c_str());
}

void gui_debug_auto_load_settings() {
    if (!config_debug.AutoDebugSettings) return;
    const std::string path = gui_debug_settings_file_path();
    if (path.empty() || !PathExists(path)) return;
    gui_debug_load_settings_file(path.c_str());
}

void gui_debug_settings_dialog_result(DebugFileResult what, const std::string& path) {
    if (what == DebugFileResult::kExportMemory) {
        if (gui_debug_memory_export_selection(path.c_str()))
            gui_notify(kNotifySuccess, nullptr, "Memory dump saved", path.c_str(), "memory_dump", kExpiryDefault);
        else
            gui_notify(kNotifyError, nullptr, "Unable to save memory dump", path.c_str(), "memory_dump",
                       kExpiryDefault);
    } else if (what == DebugFileResult::kImportMemory) {
        if (gui_debug_memory_import_binary(path.c_str()))
            gui_notify(kNotifySuccess, nullptr, "Memory dump loaded", path.c_str(), "memory_dump", kExpiryDefault);
        else
            gui_notify(kNotifyError, nullptr, "Unable to load memory dump", path.c_str(), "memory_dump",
                       kExpiryDefault);
    } else if (what == DebugFileResult::kSaveDisassembly || what == DebugFileResult::kSaveDisassemblyView) {
        if (gui_debug_disassembler_save(path.c_str(), what == DebugFileResult::kSaveDisassembly))
            gui_notify(kNotifySuccess, nullptr, "Disassembly saved", path.c_str(), "disassembly", kExpiryDefault);
        else
            gui_notify(kNotifyError, nullptr, "Unable to save the disassembly", path.c_str(), "disassembly",
                       kExpiryDefault);
    } else if (what == DebugFileResult::kSaveSettings) {
        if (gui_debug_save_settings_file(path.c_str()))
            gui_notify(kNotifyInfo, nullptr, "Debug settings saved", path.c_str(), "debug_settings", kExpiryDefault);
        else
            gui_notify(kNotifyError, nullptr, "Unable to save debug settings", path.c_str(), "debug_settings",
                       kExpiryDefault);
    } else if (what == DebugFileResult::kLoadSettings) {
        if (gui_debug_load_settings_file(path.c_str()))
            gui_notify(kNotifyInfo, nullptr, "Debug settings loaded", path.c_str(), "debug_settings", kExpiryDefault);
        else
            gui_notify(kNotifyError, nullptr, "Unable to load debug settings", path.c_str(), "debug_settings",
                       kExpiryDefault);
    }
}

void gui_show_save_debug_settings_dialog() { debug_open_dialog(DebugDialog::kSaveSettings); }
void gui_show_load_debug_settings_dialog() { debug_open_dialog(DebugDialog::kLoadSettings); }
