// The debugger's processor services. Reads never fault, never set an
// accessed or dirty bit and never touch the translation cache; the one way
// they change the machine is the register commit, a core verb.
#include "cpu/cpu.h"
#include "debug/debug_cpu.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpu/cpu_register_file.h"
#include "devices/pic.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"

bool gui_debug_disassembler_recenter = false;

namespace {

// The processor as the debugger windows read it.
const Cpu* MachineCpu() { return emu_core != nullptr ? emu_core->CpuView() : nullptr; }

// A little-endian dword without side effects, through the page tables
// (linear) or straight from the bus (physical).
bool PeekDword(bool linear, uint32_t at, uint32_t* value) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t b = 0;
        if (!(linear ? emu_core->PeekLinear(at + i, &b) : emu_core->PeekPhysical(at + i, &b))) return false;
        v |= uint32_t(b) << (8 * i);
    }
    *value = v;
    return true;
}

bool ReadLinearDword(uint32_t linear, uint32_t* value) { return PeekDword(true, linear, value); }

void SetText(char* text, size_t size, const char* value) {
    if (text == nullptr || size == 0) return;
    std::snprintf(text, size, "%s", value);
}

bool IsGateType(uint8_t type) {
    return type == 4 || type == 5 || type == 6 || type == 7 || type == 12 || type == 14 || type == 15;
}

// Reads a GDT or LDT entry for a selector; false when it cannot be read.
bool ReadSelectorEntry(uint32_t selector, DescriptorInfo* info) {
    return debug_read_descriptor((selector & 4) ? kDebugTableLdt : kDebugTableGdt, (selector & 0xFFFF) >> 3, info);
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptor tables

uint32_t debug_descriptor_table_count(int table) {
    const Cpu* cpu = MachineCpu();
    if (cpu == nullptr) return 0;
    switch (table) {
        case kDebugTableGdt: return (uint32_t(cpu->gdtr_limit) + 1) >> 3;
        case kDebugTableLdt: {
            if (!(cpu->ldtr.attributes & SEGA_PRESENT) || (cpu->ldtr.selector & 0xFFFC) == 0) return 0;
            uint32_t n = cpu->ldtr.limit / 8 + 1;
            return n > 8192 ? 8192 : n;
        }
        case kDebugTableIdt: {
            uint32_t n = (uint32_t(cpu->idtr_limit) + 1) >> (cpu->mode == CPU_MODE_REAL ? 2 : 3);
            return n > 256 ? 256 : n;
        }
        default: return 0;
    }
}

bool debug_read_descriptor(int table, uint32_t index, DescriptorInfo* out) {
    *out = DescriptorInfo();
    const Cpu* cpu = MachineCpu();
    if (cpu == nullptr || index >= debug_descriptor_table_count(table)) return false;
    if (table == kDebugTableIdt && cpu->mode == CPU_MODE_REAL) {
        const uint32_t at = cpu->idtr_base + index * 4;
        uint32_t dword = 0;
        if (!ReadLinearDword(at, &dword)) return false;
        out->address = at;
        out->raw_low = dword;
        out->selector = uint16_t(dword >> 16);
        out->offset = dword & 0xFFFF;
        out->base = uint32_t(out->selector) * 16 + out->offset;
        out->valid = out->present = out->gate = 1;
        return true;
    }
    const uint32_t base = table == kDebugTableGdt   ? cpu->gdtr_base
                          : table == kDebugTableLdt ? cpu->ldtr.base
                                                    : cpu->idtr_base;
    const uint32_t at = base + index * 8;
    uint32_t low = 0, high = 0;
    if (!ReadLinearDword(at, &low) || !ReadLinearDword(at + 4, &high)) return false;
    out->address = at;
    out->raw_low = low;
    out->raw_high = high;
    out->access = uint8_t(high >> 8);
    out->type = out->access & 0xF;
    out->dpl = (out->access >> 5) & 3;
    out->present = (out->access >> 7) & 1;
    out->system = (out->access & 0x10) ? 0 : 1;
    out->big = (high >> 22) & 1;
    out->granular = (high >> 23) & 1;
    out->base = (high & 0xFF000000u) | ((high & 0xFF) << 16) | (low >> 16);
    uint32_t limit = (high & 0x000F0000u) | (low & 0xFFFF);
    out->limit = out->granular ? (limit << 12) | 0xFFF : limit;
    out->valid = 1;
    if (out->system && IsGateType(out->type)) {
        out->gate = 1;
        out->selector = uint16_t(low >> 16);
        out->offset = (out->type & 8) ? (high & 0xFFFF0000u) | (low & 0xFFFF) : (low & 0xFFFF);
        out->param_count = high & 0x1F;
        out->base = 0;
        out->limit = 0;
    }
    return true;
}

void DescriptorInfo::TypeName(char* text, size_t size) const {
    static const char* const kSystem[16] = {
        "RESERVED", "TSS16 AVAIL", "LDT",      "TSS16 BUSY", "CALL GATE16", "TASK GATE", "INT GATE16", "TRAP GATE16",
        "RESERVED", "TSS32 AVAIL", "RESERVED", "TSS32 BUSY", "CALL GATE32", "RESERVED",  "INT GATE32", "TRAP GATE32"};
    if (text == nullptr || size == 0) return;
    if (system) {
        SetText(text, size, kSystem[type & 0xF]);
        return;
    }
    std::snprintf(text, size, "%s%s", (type & 8) ? "CODE" : "DATA", big ? "32" : "16");
}

void DescriptorInfo::FlagText(char* text) const {
    if (system) {
        std::snprintf(text, 16, "%c %c", present ? 'P' : '-', granular ? 'G' : '-');
        return;
    }
    const bool code = (type & 8) != 0;
    std::snprintf(text, 16, "%c %c %c %c%c%c", present ? 'P' : '-', big ? 'D' : '-', granular ? 'G' : '-',
                  (type & 4) ? (code ? 'C' : 'E') : '-', (type & 2) ? (code ? 'R' : 'W') : '-', (type & 1) ? 'A' : '-');
}

uint16_t DescriptorInfo::AccessByte() const {
    uint16_t word = uint16_t(type) << 12;
    if (present) word |= SEGA_PRESENT;
    if (system) word |= SEGA_SYSTEM;
    if (big) word |= SEGA_BIG;
    if (granular) word |= SEGA_GRANULAR;
    if (system) return word;
    if (type & 8) {
        word |= (type & 2) ? (SEGA_CODE | SEGA_READABLE) : SEGA_CODE;
        if (type & 4) word |= SEGA_CONFORMING;
    } else {
        word |= (type & 2) ? (SEGA_READABLE | SEGA_WRITABLE) : SEGA_READABLE;
        if (type & 4) word |= SEGA_EXPAND_DOWN;
    }
    if (type & 1) word |= SEGA_ACCESSED;
    return word;
}

uint8_t debug_segment_access_byte(const CpuSegment& segment) {
    const uint16_t a = segment.attributes;
    const bool system = (a & SEGA_SYSTEM) != 0;
    uint8_t nibble;
    if (system) {
        nibble = uint8_t(a >> 12) & 0xF;
    } else if (a & SEGA_CODE) {
        nibble = 8 | ((a & SEGA_CONFORMING) ? 4 : 0) | ((a & SEGA_READABLE) ? 2 : 0);
    } else {
        nibble = ((a & SEGA_EXPAND_DOWN) ? 4 : 0) | ((a & SEGA_WRITABLE) ? 2 : 0);
    }
    if (!system && (a & SEGA_ACCESSED)) nibble |= 1;
    return uint8_t(((a & SEGA_PRESENT) ? 0x80 : 0) | ((segment.dpl & 3) << 5) | (system ? 0 : 0x10) | nibble);
}

bool debug_is_real_mode() {
    const Cpu* cpu = MachineCpu();
    return cpu != nullptr && cpu->mode == CPU_MODE_REAL;
}

bool debug_selector_base(uint16_t selector, uint32_t* base, uint32_t* limit, char* error) {
    if ((selector & 0xFFFC) == 0) {
        SetText(error, 128, "Null selector");
        return false;
    }
    DescriptorInfo info;
    if (!ReadSelectorEntry(selector, &info)) {
        if (error) std::snprintf(error, 128, "Selector %04X is outside the descriptor table or unreadable", selector);
        return false;
    }
    if (info.system || !info.present) {
        if (error) std::snprintf(error, 128, "Selector %04X is not a present code or data segment", selector);
        return false;
    }
    *base = info.base;
    *limit = info.limit;
    return true;
}

bool debug_check_segment_load(const CpuRegisterFile& registers, int segment, uint32_t value, CpuSegment* out,
                              char* error) {
    *out = registers.seg[segment];
    if (value > 0xFFFF) {
        SetText(error, 128, "Segment selectors are 16-bit");
        return false;
    }
    if (registers.mode != CPU_MODE_PROTECTED) {
        out->selector = uint16_t(value);
        out->base = value << 4;
        out->limit = 0xFFFF;
        return true;
    }
    if ((value & 0xFFFC) == 0) {
        if (segment == SEG_CS || segment == SEG_SS) {
            SetText(error, 128, "CS and SS cannot hold a null selector");
            return false;
        }
        *out = CpuSegment();
        out->selector = uint16_t(value);
        return true;
    }
    DescriptorInfo info;
    if (!ReadSelectorEntry(value, &info) || info.system || !info.present) {
        if (error) std::snprintf(error, 128, "Selector %04X is not a present code or data descriptor", value);
        return false;
    }
    out->selector = uint16_t(value);
    out->base = info.base;
    out->limit = info.limit;
    out->attributes = info.AccessByte();
    out->dpl = info.dpl;
    return true;
}

// ---------------------------------------------------------------------------
// Register writes

namespace {

// LDTR (want_ldt) or TR from a GDT selector, as LLDT and LTR would load it.
bool LoadSystemSelector(CpuRegisterFile& copy, bool want_ldt, uint32_t value, char* error) {
    CpuSegment& target = want_ldt ? copy.ldtr : copy.tr;
    if (value > 0xFFFF) {
        SetText(error, 128, "Selectors are 16-bit");
        return false;
    }
    if (copy.mode == CPU_MODE_REAL || (value & 0xFFFC) == 0) {
        target.selector = uint16_t(value);
        return true;
    }
    DescriptorInfo info;
    const bool ok = (value & 4) == 0 && debug_read_descriptor(kDebugTableGdt, value >> 3, &info) && info.present &&
                    info.system && (want_ldt ? info.type == 2 : (info.type & 5) == 1);
    if (!ok) {
        std::snprintf(error, 128, "Selector %04X is not a present %s descriptor in the GDT", value,
                      want_ldt ? "LDT" : "TSS");
        return false;
    }
    target.selector = uint16_t(value);
    target.base = info.base;
    target.limit = info.limit;
    target.attributes = info.AccessByte();
    target.dpl = info.dpl;
    return true;
}

}  // namespace

bool debug_write_segment_register(uint16_t id, uint32_t value, char* error, size_t error_size) {
    const Cpu* cpu = MachineCpu();
    if (cpu == nullptr) return false;
    CpuRegisterFile copy = CpuRegisterFile::From(*cpu);
    char message[128] = {};
    bool ok = true;
    bool recenter = false;
    if (id >= 1 && id <= 8) {
        copy.regs[id - 1] = value;
    } else if (id >= 256 && id <= 261) {
        const int index = id - 256;
        CpuSegment loaded;
        ok = debug_check_segment_load(copy, index, value, &loaded, message);
        if (ok) copy.seg[index] = loaded;
        recenter = index == SEG_CS;
    } else if (id >= 21 && id <= 23) {
        // The cache test registers sit outside the register record and need
        // none of the commit's re-derivation.
        emu_core->SetCpuCacheTestRegister(id - 21, value);
        return true;
    } else {
        switch (id) {
            case kDebugRegEip:
                copy.eip = value;
                copy.halted = 0;
                recenter = true;
                break;
            case kDebugRegEflags:
                copy.eflags = (value & (cpu->is486 ? 0x77FD5u : 0x37FD5u)) | 2u;
                recenter = true;
                break;
            case kDebugRegCr0:
                copy.cr0 = value;
                recenter = true;
                break;
            case kDebugRegCr2: copy.cr2 = value; break;
            case kDebugRegCr3:
                copy.cr3 = value;
                recenter = true;
                break;
            case kDebugRegCr4: copy.cr4 = value & 0x5F; break;
            case 15:
            case 16:
            case 17:
            case 18: copy.dr[id - 15] = value; break;
            case kDebugRegDr6: copy.dr[6] = value; break;
            case kDebugRegDr7: copy.dr[7] = value; break;
            case kDebugRegDr4: copy.dr[4] = value; break;
            case kDebugRegDr5: copy.dr[5] = value; break;
            case kDebugRegTr6: copy.tr6 = value; break;
            case kDebugRegTr7: copy.tr7 = value; break;
            case kDebugRegGdtrBase: copy.gdtr_base = value; break;
            case kDebugRegIdtrBase: copy.idtr_base = value; break;
            case kDebugRegGdtrLimit: copy.gdtr_limit = uint16_t(value); break;
            case kDebugRegIdtrLimit: copy.idtr_limit = uint16_t(value); break;
            case kDebugRegLdtrBase: copy.ldtr.base = value; break;
            case kDebugRegLdtrLimit: copy.ldtr.limit = value; break;
            case kDebugRegTrBase: copy.tr.base = value; break;
            case kDebugRegTrLimit: copy.tr.limit = value; break;
            case kDebugRegLdtr: ok = LoadSystemSelector(copy, true, value, message); break;
            case kDebugRegTr: ok = LoadSystemSelector(copy, false, value, message); break;
            default: ok = false; break;
        }
    }
    if (error != nullptr && error_size != 0) SetText(error, error_size, ok ? "" : message);
    if (!ok) return false;
    debug_commit_registers(copy, recenter);
    return true;
}

void debug_commit_registers(const CpuRegisterFile& edited, bool recenter) {
    if (emu_core == nullptr) return;
    emu_core->CommitCpuRegisters(edited);
    if (recenter) gui_debug_disassembler_recenter = true;
}

// ---------------------------------------------------------------------------
// Page tables

bool debug_read_page_entry(uint32_t table_base, uint32_t index, uint32_t* entry) {
    if (emu_core == nullptr) return false;
    const uint32_t at = (table_base & 0xFFFFF000u) | ((index & 0x3FF) * 4);
    return PeekDword(false, at, entry);
}

void debug_page_flags_text(uint32_t entry, char* text) {
    std::snprintf(text, 16, "%c %c %c %c %c", (entry & 1) ? 'P' : '-', (entry & 2) ? 'W' : 'R', (entry & 4) ? 'U' : 'S',
                  (entry & 0x20) ? 'A' : '-', (entry & 0x40) ? 'D' : '-');
}

// ---------------------------------------------------------------------------
// Names

const char* const debug_irq_line_names[16] = {
    "TIMER", "KEYBOARD", "CASCADE", "COM2", "COM1",       "LPT2/SOUND", "FLOPPY",      "LPT1",
    "RTC",   "ISA IRQ2", "ISA",     "ISA",  "PS/2 MOUSE", "FPU",        "PRIMARY IDE", "SECONDARY IDE"};

namespace {

const char* const kExceptionRows[32][2] = {
    {"#DE", "Divide error"},
    {"#DB", "Debug"},
    {"NMI", "Non-maskable interrupt"},
    {"#BP", "Breakpoint"},
    {"#OF", "Overflow"},
    {"#BR", "Bound range exceeded"},
    {"#UD", "Invalid opcode"},
    {"#NM", "Coprocessor not available"},
    {"#DF", "Double fault"},
    {"CSO", "Coprocessor segment overrun"},
    {"#TS", "Invalid TSS"},
    {"#NP", "Segment not present"},
    {"#SS", "Stack fault"},
    {"#GP", "General protection"},
    {"#PF", "Page fault"},
    {"--", "Reserved"},
    {"#MF", "Coprocessor error"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
    {"--", "Reserved"},
};

struct ServiceVector {
    uint8_t vector;
    const char* name;
    const char* description;
};

const ServiceVector kServiceVectors[] = {
    {0x05, "PRINT_SCREEN", "BIOS print screen"},
    {0x10, "VIDEO", "BIOS video"},
    {0x11, "EQUIPMENT", "BIOS equipment list"},
    {0x12, "MEMORY_SIZE", "BIOS conventional memory size"},
    {0x13, "DISK", "BIOS disk"},
    {0x14, "SERIAL", "BIOS serial ports"},
    {0x15, "SYSTEM", "BIOS system services"},
    {0x16, "KEYBOARD", "BIOS keyboard"},
    {0x17, "PRINTER", "BIOS printer"},
    {0x18, "BOOT_HOOK", "Diskless boot hook, ROM BASIC"},
    {0x19, "BOOTSTRAP", "BIOS bootstrap loader"},
    {0x1A, "TIME", "BIOS time and date"},
    {0x1B, "CTRL_BREAK", "Ctrl-Break handler"},
    {0x1C, "TIMER_TICK", "User timer tick"},
    {0x1D, "VIDEO_PARAMS", "Video parameter tables"},
    {0x1E, "DISK_PARAMS", "Diskette parameters"},
    {0x1F, "GRAPHICS_FONT", "8x8 graphics font"},
    {0x20, "DOS_EXIT", "DOS terminate program"},
    {0x21, "DOS", "DOS function call"},
    {0x22, "DOS_EXIT_ADDR", "DOS terminate address"},
    {0x23, "DOS_CTRL_C", "DOS Ctrl-C handler"},
    {0x24, "DOS_CRIT_ERROR", "DOS critical error handler"},
    {0x25, "DOS_DISK_READ", "DOS absolute disk read"},
    {0x26, "DOS_DISK_WRITE", "DOS absolute disk write"},
    {0x27, "DOS_TSR", "DOS terminate and stay resident"},
    {0x28, "DOS_IDLE", "DOS idle"},
    {0x29, "DOS_FAST_OUT", "DOS fast console output"},
    {0x2A, "NETWORK", "Network, DOS critical sections"},
    {0x2F, "MULTIPLEX", "DOS multiplex, MSCDEX"},
    {0x31, "DPMI", "DPMI services"},
    {0x33, "MOUSE", "Mouse driver"},
    {0x4A, "USER_ALARM", "RTC user alarm handler"},
    {0x67, "EMS", "LIM EMS"},
};

struct ServiceFunction {
    uint8_t vector;
    uint16_t mask;
    uint16_t value;
    const char* name;
};

#define DOS21(ah, text) \
    { 0x21, 0xFF00, uint16_t((ah) << 8), text }
#define MPX2F(ax, text) \
    { 0x2F, 0xFFFF, (ax), text }
const ServiceFunction kServiceFunctions[] = {
    DOS21(0x00, "Terminate program"),
    DOS21(0x01, "Read character with echo"),
    DOS21(0x02, "Write character"),
    DOS21(0x03, "Read auxiliary input"),
    DOS21(0x04, "Write auxiliary output"),
    DOS21(0x05, "Write to printer"),
    DOS21(0x06, "Direct console input or output"),
    DOS21(0x07, "Read character, no echo or filter"),
    DOS21(0x08, "Read character without echo"),
    DOS21(0x09, "Write string"),
    DOS21(0x0A, "Buffered keyboard input"),
    DOS21(0x0B, "Check input status"),
    DOS21(0x0C, "Flush input buffer and read"),
    DOS21(0x0D, "Disk reset"),
    DOS21(0x0E, "Select default drive"),
    DOS21(0x0F, "Open file (FCB)"),
    DOS21(0x10, "Close file (FCB)"),
    DOS21(0x11, "Find first file (FCB)"),
    DOS21(0x12, "Find next file (FCB)"),
    DOS21(0x13, "Delete file (FCB)"),
    DOS21(0x14, "Sequential read (FCB)"),
    DOS21(0x15, "Sequential write (FCB)"),
    DOS21(0x16, "Create file (FCB)"),
    DOS21(0x17, "Rename file (FCB)"),
    DOS21(0x19, "Get default drive"),
    DOS21(0x1A, "Set disk transfer address"),
    DOS21(0x1B, "Get default drive information"),
    DOS21(0x1C, "Get drive information"),
    DOS21(0x21, "Random read (FCB)"),
    DOS21(0x22, "Random write (FCB)"),
    DOS21(0x23, "Get file size (FCB)"),
    DOS21(0x24, "Set random record (FCB)"),
    DOS21(0x25, "Set interrupt vector, DOS extender call"),
    DOS21(0x26, "Create program segment prefix"),
    DOS21(0x27, "Random block read (FCB)"),
    DOS21(0x28, "Random block write (FCB)"),
    DOS21(0x29, "Parse file name"),
    DOS21(0x2A, "Get date"),
    DOS21(0x2B, "Set date"),
    DOS21(0x2C, "Get time"),
    DOS21(0x2D, "Set time"),
    DOS21(0x2E, "Set verify flag"),
    DOS21(0x2F, "Get disk transfer address"),
    DOS21(0x30, "Get DOS version"),
    DOS21(0x31, "Terminate and stay resident"),
    DOS21(0x33, "Get or set Ctrl-Break checking"),
    DOS21(0x34, "Get InDOS flag address"),
    DOS21(0x35, "Get interrupt vector"),
    DOS21(0x36, "Get free disk space"),
    DOS21(0x38, "Get or set country information"),
    DOS21(0x39, "Create directory"),
    DOS21(0x3A, "Remove directory"),
    DOS21(0x3B, "Change directory"),
    DOS21(0x3C, "Create file"),
    DOS21(0x3D, "Open file"),
    DOS21(0x3E, "Close file"),
    DOS21(0x3F, "Read from file or device"),
    DOS21(0x40, "Write to file or device"),
    DOS21(0x41, "Delete file"),
    DOS21(0x42, "Move file pointer"),
    DOS21(0x43, "Get or set file attributes"),
    DOS21(0x44, "Device I/O control"),
    DOS21(0x45, "Duplicate file handle"),
    DOS21(0x46, "Redirect file handle"),
    DOS21(0x47, "Get current directory"),
    DOS21(0x48, "Allocate memory"),
    DOS21(0x49, "Free memory"),
    DOS21(0x4A, "Resize memory block"),
    DOS21(0x4B, "Load or execute program"),
    DOS21(0x4C, "Terminate with return code"),
    DOS21(0x4D, "Get return code"),
    DOS21(0x4E, "Find first file"),
    DOS21(0x4F, "Find next file"),
    DOS21(0x50, "Set current process"),
    DOS21(0x51, "Get current process"),
    DOS21(0x52, "Get DOS internal tables"),
    DOS21(0x54, "Get verify flag"),
    DOS21(0x56, "Rename file"),
    DOS21(0x57, "Get or set file date and time"),
    DOS21(0x58, "Get or set memory strategy"),
    DOS21(0x59, "Get extended error"),
    DOS21(0x5A, "Create temporary file"),
    DOS21(0x5B, "Create new file"),
    DOS21(0x5C, "Lock or unlock file region"),
    DOS21(0x5E, "Network machine and printer"),
    DOS21(0x5F, "Network redirection"),
    DOS21(0x62, "Get current process"),
    DOS21(0x65, "Get extended country information"),
    DOS21(0x66, "Get or set code page"),
    DOS21(0x67, "Set file handle count"),
    DOS21(0x68, "Commit file"),
    DOS21(0x6C, "Extended open or create"),
    MPX2F(0x1500, "MSCDEX: get CD-ROM drive count"),
    MPX2F(0x1501, "MSCDEX: get drive device list"),
    MPX2F(0x1502, "MSCDEX: get copyright file name"),
    MPX2F(0x1503, "MSCDEX: get abstract file name"),
    MPX2F(0x1504, "MSCDEX: get bibliographic file name"),
    MPX2F(0x1505, "MSCDEX: read volume descriptor"),
    MPX2F(0x1506, "MSCDEX: debugging on"),
    MPX2F(0x1507, "MSCDEX: debugging off"),
    MPX2F(0x1508, "MSCDEX: absolute disk read"),
    MPX2F(0x1509, "MSCDEX: absolute disk write"),
    MPX2F(0x150B, "MSCDEX: check CD-ROM drive"),
    MPX2F(0x150C, "MSCDEX: get version"),
    MPX2F(0x150D, "MSCDEX: get drive letters"),
    MPX2F(0x150E, "MSCDEX: volume descriptor preference"),
    MPX2F(0x150F, "MSCDEX: get directory entry"),
    MPX2F(0x1510, "MSCDEX: send device request"),
};
#undef DOS21
#undef MPX2F

// The IRQ line a vector lands on through the programmed controllers, or -1.
int IrqLineOf(uint8_t vector) {
    if (emu_core == nullptr) return -1;
    const Pic* pic = emu_core->PicView();
    if (pic == nullptr) return -1;
    const uint8_t master = pic->master.icw2 & 0xF8;
    if (master != 0 && master == (vector & 0xF8)) return vector & 7;
    const uint8_t slave = pic->slave.icw2 & 0xF8;
    if (slave != 0 && slave == (vector & 0xF8)) return 8 + (vector & 7);
    return -1;
}

}  // namespace

void debug_vector_name(uint8_t vector, char* short_name, char* description, bool use_pic_bases, int kind) {
    const int line = use_pic_bases ? IrqLineOf(vector) : -1;
    const ServiceVector* service = nullptr;
    for (const ServiceVector& row : kServiceVectors) {
        if (row.vector == vector) service = &row;
    }
    const Cpu* cpu = MachineCpu();
    const bool is_protected = cpu != nullptr && cpu->mode == CPU_MODE_PROTECTED;
    const bool plain = line < 0 && service == nullptr;
    if (vector < 0x20 && (kind == kDebugVectorException || (kind == kDebugVectorAny && (is_protected || plain)) ||
                          (kind == kDebugVectorSoftware && plain))) {
        SetText(short_name, 16, kExceptionRows[vector][0]);
        SetText(description, 64, kExceptionRows[vector][1]);
    } else if (service != nullptr && kind != kDebugVectorHardware) {
        SetText(short_name, 16, service->name);
        SetText(description, 64, service->description);
    } else if (line >= 0) {
        if (short_name) std::snprintf(short_name, 16, "IRQ%d", line);
        if (description) std::snprintf(description, 64, "IRQ%d %s", line, debug_irq_line_names[line]);
    } else {
        SetText(short_name, 16, "INT");
        SetText(description, 64, "Software interrupt");
    }
}

const char* debug_service_name(uint8_t vector, uint16_t ax) {
    for (const ServiceFunction& row : kServiceFunctions) {
        if (row.vector == vector && (ax & row.mask) == row.value) return row.name;
    }
    return nullptr;
}

void debug_format_x87_value(uint16_t sign_exponent, uint64_t significand, char* text) {
    const char* sign = (sign_exponent & 0x8000) ? "-" : "";
    const int e = sign_exponent & 0x7FFF;
    const bool integer_bit = (significand >> 63) != 0;
    if (e == 0x7FFF) {
        if (!integer_bit) {
            SetText(text, 64, "UNSUPPORTED");
        } else if ((significand & 0x7FFFFFFFFFFFFFFFull) == 0) {
            SetText(text, 64, *sign ? "-INF" : "+INF");
        } else {
            SetText(text, 64, ((significand >> 62) & 1) ? "QNAN" : "SNAN");
        }
        return;
    }
    if (e != 0 && !integer_bit) {
        SetText(text, 64, "UNSUPPORTED");
        return;
    }
    if (significand == 0) {
        std::snprintf(text, 64, "%s0", sign);
        return;
    }
    const int e1 = e == 0 ? 1 : e;
    const int p = e1 - 16446;
    const double m = static_cast<double>(significand);
    if (e1 >= 15447 && e1 <= 17395) {
        std::snprintf(text, 64, "%s%.17g", sign, std::ldexp(m, p));
        return;
    }
    // Outside a double's range: split the decimal exponent off by logarithms.
    const double l = p * std::log10(2.0) + std::log10(m);
    const double k = std::floor(l);
    std::snprintf(text, 64, "%s%.15fe%+d", sign, std::pow(10.0, l - k), static_cast<int>(k));
}

const char* debug_x87_precision_name(uint16_t control_word) {
    static const char* const kNames[] = {"24-BIT", "RESERVED", "53-BIT", "64-BIT"};
    return kNames[(control_word >> 8) & 3];
}

const char* debug_x87_rounding_name(uint16_t control_word) {
    static const char* const kNames[] = {"NEAREST", "DOWN", "UP", "CHOP"};
    return kNames[(control_word >> 10) & 3];
}

const char* debug_fpu_name() {
    const uint32_t kind = emu_core != nullptr ? emu_core->running_config.cpu_kind : 0;
    if (kind >= kCpuKindCount) return "Intel Pentium FPU";
    const CpuKind& k = kCpuKinds[kind];
    if (k.family == 3) return "Intel 80387";
    if (k.family == 4) return k.fpu_on_chip ? "Intel 80486 FPU" : "Intel 80487SX";
    return "Intel Pentium FPU";
}
