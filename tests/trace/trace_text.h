#pragma once
// What the tests of the trace logger's text lines share: the line one record
// formats to with the default options, a table row of record and line, and
// little-endian stores into a payload.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "trace/trace_format.h"

inline void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline std::string Line(const TraceRecord& r) {
    char out[kTraceLineSize];
    gui_debug_trace_logger_format_record(r, TraceLineOptions{}, out);
    return out;
}

struct Case {
    TraceRecord record;
    const char* line;
};

// A record of `category` whose payload starts with `bytes`.
inline TraceRecord BytesRecord(TraceCategory category, uint8_t kind, const std::vector<uint8_t>& bytes,
                               uint16_t flags = 0) {
    TraceRecord r{};
    r.category = uint8_t(category);
    r.kind = kind;
    r.flags = flags;
    std::memcpy(r.payload, bytes.data(), bytes.size());
    return r;
}
