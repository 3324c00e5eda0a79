#pragma once
// The capture filters typed by the user or an agent: which instruction
// addresses, ports and software interrupts the trace logger keeps.

#include <cstdint>

#include "trace/trace_logger.h"

struct TraceFilters {
    TraceRange code_include[4] = {};
    TraceRange code_exclude[4] = {};
    TraceRange port_include[4] = {};
    TraceRange port_exclude[4] = {};
    TraceInterruptCondition conditions[8] = {};
    uint8_t vectors[32];  // bit n: vector n is kept
    uint8_t code_include_count = 0;
    uint8_t code_exclude_count = 0;
    uint8_t port_include_count = 0;
    uint8_t port_exclude_count = 0;
    uint8_t condition_count = 0;

    TraceFilters();
    bool HasVector(uint8_t vector) const { return vectors[vector >> 3] >> (vector & 7) & 1; }
};

// Port range kind masks: In and Poll for ":r", Out for ":w", all four kinds otherwise.
constexpr uint32_t kTracePortKindsRead = 5;
constexpr uint32_t kTracePortKindsWrite = 2;
constexpr uint32_t kTracePortKindsAll = 15;

// Condition matches on AH or on the whole of AX.
constexpr uint8_t kTraceMatchAh = 1;
constexpr uint8_t kTraceMatchAx = 2;

// Parses one list of hexadecimal ranges ("F0000-FFFFF !C0000-C7FFF", ports
// also "60:r"); separators are runs of spaces and commas. False on the first
// token that breaks a rule; the counts then hold what was parsed so far.
bool gui_debug_trace_logger_parse_ranges(const char* text, bool port_list, TraceRange* include, uint8_t* include_count,
                                         TraceRange* exclude, uint8_t* exclude_count);

// Parses the code, port and interrupt texts into `out`, filled in place. A
// false result leaves `out` partly filled: callers discard it.
bool gui_debug_trace_logger_parse_filters(const char* code, const char* ports, const char* interrupts,
                                          TraceFilters& out);

// Copies parsed filters into the logger, counts clamped to its tables.
void TraceLoggerSetFilters(TraceLogger& logger, const TraceFilters& filters);
