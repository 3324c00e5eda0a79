/*
 * Turns the typed filter texts for code addresses, ports and interrupts into a TraceFilters value,
 * then copies such a value into a logger. Each text is a list of tokens split at spaces or commas,
 * and the first bad token ends parsing with false. Parsing never touches the logger but can leave
 * its output half filled, so TraceLoggerSetFilters should follow only a successful parse.
 */
#include "trace/trace_filters.h"

#include <cstring>

#include "base/string_util.h"

namespace {

// The terminating NUL is not a separator, so the loops that skip separators stop at the end of the
// text.
bool IsSeparator(char c) { return c == ' ' || c == ','; }

// Returns the end of the token starting at `p`.
const char* TokenEnd(const char* p) {
    while (*p != '\0' && !IsSeparator(*p)) ++p;
    return p;
}

bool ParseNumber(const char* text, size_t length, uint32_t& value) { return ParseHex32(text, length, value); }

bool ParseInterrupts(const char* text, TraceFilters& out) {
    // Succeeds without touching the vectors, which the constructor left all selected.
    if (text == nullptr || *text == '\0') return true;
    bool cleared = false;
    const char* p = text;
    for (;;) {
        while (IsSeparator(*p)) ++p;
        if (*p == '\0') return true;
        const char* end = TokenEnd(p);
        // The search ends with the token; otherwise "21 2F:12" would give the first token the
        // second one's colon.
        const char* colon = static_cast<const char*>(std::memchr(p, ':', size_t(end - p)));
        const char* vector_end = colon ? colon : end;
        uint32_t vector = 0;
        if (vector_end == p) return false;
        if (!ParseNumber(p, size_t(vector_end - p), vector) || vector > 0xFF) return false;
        if (out.condition_count >= 8) return false;
        // The first valid vector changes the meaning from all to only those listed. Clearing this
        // late keeps every vector selected for a text of separators alone.
        if (!cleared) {
            std::memset(out.vectors, 0, sizeof(out.vectors));
            cleared = true;
        }
        // One bit per vector: 0x21 sets bit 1 of byte 4. Repeating a vector changes nothing here.
        out.vectors[vector >> 3] = uint8_t(out.vectors[vector >> 3] | (1u << (vector & 7)));
        if (colon) {
            const char* value_text = colon + 1;
            size_t value_length = size_t(end - value_text);
            uint32_t value = 0;
            if (value_length == 0) return false;
            if (!ParseNumber(value_text, value_length, value) || value > 0xFFFF) return false;
            // Each value takes its own slot, so "21:3D 21:3E" stores two conditions for one
            // vector.
            TraceInterruptCondition& c = out.conditions[out.condition_count++];
            c.vector = uint8_t(vector);
            // The width as typed chooses the match: "21:3D" is AH, "2F:0012" is AX.
            c.mode = value_length > 2 ? kTraceMatchAx : kTraceMatchAh;
            // Nothing is cut off: larger values were refused above, and an AH value has at most
            // two digits.
            c.value = uint16_t(value);
        }
        p = end;
    }
}

}  // namespace

// All bits set, so a filter without an interrupt list excludes no vector.
TraceFilters::TraceFilters() { std::memset(vectors, 0xFF, sizeof(vectors)); }

bool gui_debug_trace_logger_parse_ranges(const char* text, bool port_list, TraceRange* include, uint8_t* include_count,
                                         TraceRange* exclude, uint8_t* exclude_count) {
    *include_count = 0;
    *exclude_count = 0;
    // The counts are already zero here, so a null text is a valid, empty list.
    if (text == nullptr) return true;
    // Code ranges carry no read or write kinds, hence mask 0; a port without a suffix gets all
    // kinds.
    const uint32_t default_mask = port_list ? kTracePortKindsAll : 0;
    const char* p = text;
    for (;;) {
        while (IsSeparator(*p)) ++p;
        if (*p == '\0') return true;
        const char* end = TokenEnd(p);
        const char* number = p;
        bool excluded = false;
        if (*number == '!') {
            excluded = true;
            ++number;
        }
        size_t length = size_t(end - number);
        uint32_t mask = default_mask;
        // The length test demands at least one character before the suffix. In "3F8-3FF:R" the
        // suffix covers the whole range, and removing it cuts the length from 9 to 7.
        if (port_list && length > 2 && number[length - 2] == ':') {
            char d = number[length - 1];
            if (d == 'R' || d == 'r')
                mask = kTracePortKindsRead;
            else if (d == 'W' || d == 'w')
                mask = kTracePortKindsWrite;
            else
                return false;
            length -= 2;
        }
        uint32_t first = 0;
        uint32_t last = 0;
        const char* dash = static_cast<const char*>(std::memchr(number, '-', length));
        if (dash) {
            if (!ParseNumber(number, size_t(dash - number), first)) return false;
            // The length is what follows the dash: for "3F8-3FF" it is 7 - 3 - 1 = 3.
            if (!ParseNumber(dash + 1, size_t(number + length - dash - 1), last)) return false;
            if (first > last) return false;
        } else {
            if (!ParseNumber(number, length, first)) return false;
            // A single number becomes a range with equal ends.
            last = first;
        }
        TraceRange* table = excluded ? exclude : include;
        uint8_t* count = excluded ? exclude_count : include_count;
        // The limit holds for each table, so four included and four excluded ranges fit together.
        if (*count >= 4) return false;
        table[*count] = TraceRange{first, last, mask};
        ++*count;
        p = end;
    }
}

bool gui_debug_trace_logger_parse_filters(const char* code, const char* ports, const char* interrupts,
                                          TraceFilters& out) {
    // Starting afresh drops old conditions and selects all vectors again, which ParseInterrupts
    // relies on for an empty text.
    out = TraceFilters();
    if (!gui_debug_trace_logger_parse_ranges(code, false, out.code_include, &out.code_include_count, out.code_exclude,
                                             &out.code_exclude_count))
        return false;
    if (!gui_debug_trace_logger_parse_ranges(ports, true, out.port_include, &out.port_include_count, out.port_exclude,
                                             &out.port_exclude_count))
        return false;
    return ParseInterrupts(interrupts, out);
}

void TraceLoggerSetFilters(TraceLogger& logger, const TraceFilters& f) {
    // Whole arrays are copied, unused slots too, so the counts alone mark what is valid. Capping
    // them keeps a hand-filled TraceFilters from claiming more entries than the tables hold.
    auto clamp = [](uint8_t n, uint8_t most) { return n > most ? most : n; };
    std::memcpy(logger.code_include, f.code_include, sizeof(f.code_include));
    std::memcpy(logger.code_exclude, f.code_exclude, sizeof(f.code_exclude));
    std::memcpy(logger.port_include, f.port_include, sizeof(f.port_include));
    std::memcpy(logger.port_exclude, f.port_exclude, sizeof(f.port_exclude));
    std::memcpy(logger.interrupt_conditions, f.conditions, sizeof(f.conditions));
    std::memcpy(logger.interrupt_vectors, f.vectors, sizeof(f.vectors));
    logger.code_include_count = clamp(f.code_include_count, 4);
    logger.code_exclude_count = clamp(f.code_exclude_count, 4);
    logger.port_include_count = clamp(f.port_include_count, 4);
    logger.port_exclude_count = clamp(f.port_exclude_count, 4);
    logger.interrupt_condition_count = clamp(f.condition_count, 8);
}
