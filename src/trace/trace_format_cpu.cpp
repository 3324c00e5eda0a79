// Text of the processor's interrupt and event records: delivered interrupts
// (hardware, exception, software) and the events raised by the processor
// itself (exceptions, shutdown, IRET, control registers, tasks, tables and
// the model-specific instructions).
#include <cstdio>
#include <cstring>

#include "trace/trace_format.h"

namespace {

// Turns one trace record into one line of text, taking the fields byte by byte from a fixed
// payload layout. Records of kind 0 to 2 use the interrupt layout and higher kinds the event
// layout; both lie over the same bytes, so the kind decides what a byte means. The two formatters
// share helpers that clamp out-of-range codes to the last name in a table and print addresses by
// processor mode. Vector and service names come from two optional callbacks held in globals, and
// generic text stands in until they are set.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to 32 bits before its shift, because a top byte of 0x80 or more shifted by
// 24 as a plain int would run into the sign bit. The bytes 78 56 34 12 give 0x12345678 on a host
// of either byte order, and the payload needs no alignment.
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Null until the setter runs; VectorName then falls back to fixed text, and software interrupts
// print without a service name.
TraceVectorNamer g_vector_namer = nullptr;
TraceServiceNamer g_service_namer = nullptr;

const char* const kModeNames[] = {"REAL", "PM", "V86"};
// The position in this table is the op number in the record. The event formatter also tests some
// of these numbers directly (0 MOV CR0, 4 INVLPG, 7 CPUID, 8 RDTSC, 10 WRMSR), so reordering the
// names means changing those tests too.
const char* const kOpNames[] = {"MOV CR0", "LMSW",  "MOV CR3", "MOV CR4", "INVLPG", "LGDT", "LIDT",     "CPUID",
                                "RDTSC",   "RDMSR", "WRMSR",   "JMP",     "CALL",   "IRET", "INTERRUPT"};
// Indexed by the same op byte, which in an exception record holds the class of the exception
// instead of an instruction.
const char* const kClassNames[] = {"FAULT", "TRAP", "ABORT"};

// Modes arrive as 4-bit values, so 3 to 15 are possible and share the last name, V86.
const char* ModeName(unsigned mode) { return kModeNames[mode >= 2 ? 2 : mode]; }
const char* OpName(uint8_t op) { return kOpNames[op >= 14 ? 14 : op]; }

// The caller must supply at least 16 bytes for the short name and 64 for the description. The
// callback is not told these sizes, so it has to keep to them by itself. The kind is 1 for
// exceptions, 2 for hardware and 3 for software interrupts, and matters to the callback alone.
void VectorName(uint8_t vector, int kind, char* short_name, char* description) {
    if (g_vector_namer != nullptr) {
        g_vector_namer(vector, short_name, description, false, kind);
        return;
    }
    std::snprintf(short_name, 16, "INT");
    std::snprintf(description, 64, "Software interrupt");
}

// "%04X:%08X" in protected mode, else "%04X:%04X" of the low 16 bits.
void Address(uint16_t selector, uint32_t offset, unsigned mode, char* out /* 24 bytes */) {
    // %04X is a minimum width and would print a larger offset in full, hence the mask in the other
    // branch: 0x00012345 in real mode comes out as 2345.
    if (mode == 1)
        std::snprintf(out, 24, "%04X:%08X", selector, offset);
    else
        std::snprintf(out, 24, "%04X:%04X", selector, offset & 0xFFFF);
}

// Interrupt payload: from linear, to linear, error code, old EFLAGS, from
// offset, to offset (32 bits each); AX, BX, CX, DX, SI, DI, DS, ES, from CS,
// to CS (16 bits each); vector, IRQ, has error code, modes, privilege; the
// DOS string (27 characters).
void FormatInterrupt(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const uint32_t error = Get32(p + 8);
    const uint32_t from_offset = Get32(p + 16);
    const uint32_t to_offset = Get32(p + 20);
    const uint16_t ax = Get16(p + 24), bx = Get16(p + 26), cx = Get16(p + 28), dx = Get16(p + 30);
    const uint16_t si = Get16(p + 32), di = Get16(p + 34), ds = Get16(p + 36), es = Get16(p + 38);
    const uint16_t from_cs = Get16(p + 40);
    const uint16_t to_cs = Get16(p + 42);
    const uint8_t vector = p[44];
    const uint8_t irq = p[45];
    const bool has_error = p[46] != 0;
    // One byte holds both modes, the earlier one in the low half: 0x21 means protected mode before
    // and V86 after. The privilege byte is packed the same way, so 0x03 is a change from level 3
    // to level 0.
    const unsigned mode_before = p[47] & 15u, mode_after = p[47] >> 4;
    const unsigned cpl_before = p[48] & 15u, cpl_after = p[48] >> 4;
    // Points into the record itself and need not end in a zero byte when all 27 characters are
    // used.
    const char* dos_string = reinterpret_cast<const char*>(p + 49);

    char from[24], to[24];
    Address(from_cs, from_offset, mode_before >= 2 ? 2 : mode_before, from);
    Address(to_cs, to_offset, mode_after >= 2 ? 2 : mode_after, to);
    char change[32] = "";
    // Comparing pointers is enough here, since both names come from the same table; two raw codes
    // that clamp to V86 count as equal. The text carries its own leading spaces, so an unchanged
    // mode and privilege add nothing to the line.
    if (ModeName(mode_before) != ModeName(mode_after) || cpl_before != cpl_after)
        std::snprintf(change, sizeof(change), "  %s:%u->%s:%u", ModeName(mode_before), cpl_before, ModeName(mode_after),
                      cpl_after);
    char short_name[16], description[64];
    // The record's numbering differs from the callback's: 0 becomes 2, 1 stays 1, and 2 becomes 3.
    VectorName(vector, r.kind == 0 ? 2 : r.kind == 1 ? 1 : 3, short_name, description);

    if (r.kind == 0) {
        // From 16 up there is no IRQ line to name, so the vector's description takes its place.
        if (irq < 16)
            gui_debug_trace_logger_format_tagged(out, size, "INT", "IRQ", "IRQ%u %s  Vector:$%02X  From:%s  To:%s%s",
                                                 unsigned(irq), gui_debug_trace_logger_irq_name(irq), vector, from, to,
                                                 change);
        else
            gui_debug_trace_logger_format_tagged(out, size, "INT", "IRQ", "%s  Vector:$%02X  From:%s  To:%s%s",
                                                 description, vector, from, to, change);
        return;
    }
    char error_text[24] = "";
    // The flag decides, not the value, so an error code of zero is still shown.
    if (has_error) std::snprintf(error_text, sizeof(error_text), "  Error:$%04X", error);
    if (r.kind == 1) {
        gui_debug_trace_logger_format_tagged(out, size, "INT", "EXCEPTION", "%s %s  Vector:$%02X%s  At:%s  To:%s%s",
                                             short_name, description, vector, error_text, from, to, change);
        return;
    }
    // The lookup takes AX as well as the vector because DOS and BIOS calls select their function
    // through AH. With INT $21 and AX 4C00 the function is 4C. A null result simply leaves the
    // service out.
    const char* service = g_service_namer != nullptr ? g_service_namer(vector, ax) : nullptr;
    char string_text[40] = "";
    // The precision of 27 stops the read at the end of the field even without a terminator.
    if (dos_string[0] != '\0') std::snprintf(string_text, sizeof(string_text), "  \"%.*s\"", 27, dos_string);
    gui_debug_trace_logger_format_tagged(
        out, size, "INT", "SOFTWARE",
        "INT $%02X %s%s%s  AX:%04X BX:%04X CX:%04X DX:%04X SI:%04X DI:%04X DS:%04X ES:%04X%s  From:%s  To:%s%s", vector,
        description, service ? ": " : "", service ? service : "", ax, bx, cx, dx, si, di, ds, es, string_text, from, to,
        change);
}

}  // namespace

// Replaces both callbacks together; passing null brings back the fallback text. The pointers are
// kept and called on later formatting, so the functions must outlive that use.
void gui_debug_trace_logger_set_namers(TraceVectorNamer vector_namer, TraceServiceNamer service_namer) {
    g_vector_namer = vector_namer;
    g_service_namer = service_namer;
}

// Event payload: a, b, c, d, offset, target offset (32 bits each); selector,
// target selector, via gate (16 bits each); op, vector, nested, state, has
// error code.
void gui_debug_trace_logger_format_cpu_event(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const uint32_t a = Get32(p), b = Get32(p + 4), c = Get32(p + 8), d = Get32(p + 12);
    const uint32_t offset = Get32(p + 16);
    const uint32_t target_offset = Get32(p + 20);
    const uint16_t selector = Get16(p + 24);
    const uint16_t target_selector = Get16(p + 26);
    const bool via_gate = Get16(p + 28) != 0;
    const uint8_t op = p[30];
    const uint8_t vector = p[31];
    // Has two meanings: for kinds 3 and 4 it is the vector of a second exception, with 0xFF for
    // none; elsewhere it packs the target's mode and privilege.
    const uint8_t nested = p[32];
    const uint8_t state = p[33];
    const bool has_error = p[34] != 0;

    const unsigned mode = state & 15u, cpl = state >> 4;
    const unsigned target_mode = nested & 15u, target_cpl = nested >> 4;
    char at[24], to[24];
    Address(selector, offset, mode >= 2 ? 2 : mode, at);
    // Built for each event, but printed just for IRET and task switches. For exceptions the mode
    // used here comes from a vector byte, so the text means nothing there.
    Address(target_selector, target_offset, target_mode >= 2 ? 2 : target_mode, to);

    switch (r.kind) {
        case 3:
        case 4: {
            char short_name[16], description[64];
            VectorName(vector, 1, short_name, description);
            char error_text[24] = "";
            if (has_error) std::snprintf(error_text, sizeof(error_text), "  Error:$%04X", a);
            char cr2_text[24] = "";
            // Vector 14 is the page fault, for which the processor puts the faulting linear
            // address in CR2.
            if (vector == 14) std::snprintf(cr2_text, sizeof(cr2_text), "  CR2:$%08X", b);
            char nested_text[40] = "";
            if (nested != 0xFF)
                std::snprintf(nested_text, sizeof(nested_text), "  Then #%02X while delivering", nested);
            // Flag 0x100 marks an exception that was not delivered; in the model-specific register
            // lines further down the same bit prints as #GP.
            if (r.kind == 3)
                gui_debug_trace_logger_format_tagged(out, size, "CPU", "EXCEPTION", "%s %s %s%s%s  At:%s%s%s",
                                                     short_name, description, kClassNames[op >= 2 ? 2 : op], error_text,
                                                     cr2_text, at, (r.flags & 0x100) ? "  NOT DELIVERED" : "",
                                                     nested_text);
            else
                gui_debug_trace_logger_format_tagged(
                    out, size, "CPU", "SHUTDOWN", "Triple fault  %s%s%s%s  At:%s  ESP:$%08X",
                    vector == 0xFF ? "No vector" : short_name, error_text, cr2_text, nested_text, at, c);
            return;
        }
        case 5:
            gui_debug_trace_logger_format_tagged(out, size, "CPU", "IRET",
                                                 "From:%s  To:%s  %s:%u->%s:%u  EFLAGS:$%08X  Calls:%u", at, to,
                                                 ModeName(mode), cpl, ModeName(target_mode), target_cpl, b, c);
            return;
        // PE is bit 0 and PG bit 31 of CR0. Going from 0x00000010 to 0x80000011 prints PE:0->1
        // PG:0->1.
        case 6:
            gui_debug_trace_logger_format_tagged(out, size, "CPU", "MODE",
                                                 "%s  CR0:$%08X->$%08X  PE:%u->%u PG:%u->%u  Now %s  At:%s", OpName(op),
                                                 a, b, a & 1u, b & 1u, a >> 31, b >> 31, ModeName(mode), at);
            return;
        case 7:
            // The words change meaning with the op: INVLPG has the address in b and CR3 in c, a
            // CR0 write has the new CR0 in b, and the rest have the old and new value in a and b.
            if (op == 4)
                gui_debug_trace_logger_format_tagged(out, size, "CPU", "PAGING", "INVLPG $%08X  CR3:$%08X  At:%s", b, c,
                                                     at);
            else if (op == 0)
                gui_debug_trace_logger_format_tagged(out, size, "CPU", "PAGING",
                                                     "Paging %s  CR0:$%08X  CR3:$%08X  At:%s", (b >> 31) ? "ON" : "OFF",
                                                     b, c, at);
            else
                gui_debug_trace_logger_format_tagged(out, size, "CPU", "PAGING", "%s $%08X -> $%08X  At:%s", OpName(op),
                                                     a, b, at);
            return;
        case 8:
            gui_debug_trace_logger_format_tagged(out, size, "CPU", "TASK",
                                                 "%s  TR:$%04X -> $%04X%s  From:%s  To:%s  CR3:$%08X", OpName(op), a, b,
                                                 via_gate ? " via gate" : "", at, to, c);
            return;
        // The bases run from a to b but the limits from d to c, so the arguments are not in
        // payload order.
        case 9:
            gui_debug_trace_logger_format_tagged(out, size, "CPU", "TABLES",
                                                 "%s  Base:$%08X -> $%08X  Limit:$%04X -> $%04X  At:%s", OpName(op), a,
                                                 b, d, c, at);
            return;
        default:
            // The 64-bit results keep their high half in c and low half in b: c = 1 and b = 0x2345
            // print as $0000000100002345. Any op other than 7 and 8 is shown as a model-specific
            // register access, with the arrow reversed for a write.
            if (op == 7)
                gui_debug_trace_logger_format_tagged(
                    out, size, "CPU", "CPUID", "EAX:$%08X -> EAX:$%08X EBX:$%08X EDX:$%08X  At:%s", a, b, c, d, at);
            else if (op == 8)
                gui_debug_trace_logger_format_tagged(out, size, "CPU", "RDTSC", "$%08X%08X  At:%s", c, b, at);
            else
                gui_debug_trace_logger_format_tagged(out, size, "CPU", OpName(op), "MSR $%08X %s $%08X%08X%s  At:%s", a,
                                                     op == 10 ? "<-" : "->", c, b, (r.flags & 0x100) ? "  #GP" : "",
                                                     at);
            return;
    }
}

// The dispatcher for both layouts; sending a record to the wrong side would still print, but from
// misread bytes.
void gui_debug_trace_logger_format_cpu_interrupt(const TraceRecord& r, char* out, size_t size) {
    if (r.kind <= 2)
        FormatInterrupt(r, out, size);
    else
        gui_debug_trace_logger_format_cpu_event(r, out, size);
}
