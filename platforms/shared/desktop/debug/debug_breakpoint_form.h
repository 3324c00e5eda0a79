#pragma once
// The Breakpoints panel without its widgets: the address forms of the Go,
// Run To and popup fields, the add form with its defaults per space, and
// the text of what stopped the machine last. Main thread only.

#include <cstdint>
#include <string>

class KorvaneCore;

// A linear address from the debugger's address text: a hex number (or an
// expression), L:/LINE: forms, or SR:offset and SEL:offset resolved through
// the segment when the offset lies inside it. Physical, bus and port forms
// have no linear address.
bool debug_address_to_linear(const char* text, uint32_t* linear);

struct BreakpointForm {
    int space = 0;  // 0 linear, 1 physical, 2 I/O
    bool read = false;
    bool write = false;
    bool execute = true;
    char address[40] = {};
    int source = 0;  // 0 any, 1 exception, 2 hardware, 3 software
    char vector[4] = {};
    int irq = 0;
};

// Choosing a space sets the ticks to its default: linear execute only,
// physical and I/O read only.
void debug_breakpoint_form_set_space(BreakpointForm& form, int space);
// Whether Add can act: an access ticked (execute counts outside I/O only).
bool debug_breakpoint_form_ready(const BreakpointForm& form);

enum class BreakpointAddStatus : uint8_t {
    kAdded,  // every add made succeeded; the text is emptied
    kNothingTicked,
    kInvalidAddress,  // "Invalid breakpoint address"
    kPortRange,       // "I/O ports go from 0000 to FFFF"
    kRefused,         // the processor refused an add; the text stays
};
// Adds one execute breakpoint (X, outside I/O) and one read/write breakpoint
// (R and/or W) over the form's address or range.
BreakpointAddStatus debug_breakpoint_form_add(KorvaneCore* core, BreakpointForm& form);
// A hex vector up to FF for the form's source; the field is emptied when the
// processor takes it. A wrong vector or a refused add changes nothing.
bool debug_breakpoint_form_add_interrupt(KorvaneCore* core, BreakpointForm& form);

// The panel's names of the interrupt sources and the breakpoint spaces.
extern const char* const kDebugInterruptSourceNames[4];
extern const char* const kDebugBreakpointSpaceNames[3];

// " LAST HIT" text: "--" when no stop is pending or it was a run-to target.
// `extra` gets the service name of a software interrupt's AX, when known.
std::string debug_last_hit_text(const KorvaneCore* core, std::string* extra);
