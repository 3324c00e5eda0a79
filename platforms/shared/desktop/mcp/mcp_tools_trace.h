#pragma once
// The trace streams agents name in set_trace_log and get_trace_log: each is
// a group and a word standing for a trace category and some of its kinds.

#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace_logger.h"

// Adds the streams `filter` names (a stream or a whole group) to the category
// mask and the kind masks; false when it names none.
bool mcp_parse_trace_filter(const std::string& filter, uint32_t& categories, uint32_t kinds[kTraceCategoryCount]);
// The categories of a group's streams ("cpu" stands for 0 and 1), 0 for no group.
uint32_t mcp_trace_group_categories(const std::string& group);
// Categories 0 and 1 with the kind-mask settings' defaults.
void mcp_trace_default_filters(uint32_t& categories, uint32_t kinds[kTraceCategoryCount]);
std::vector<std::string> mcp_trace_stream_names();

// Profiler rows: the larger key first, equal keys by entry index.
bool mcp_profiler_row_less(uint64_t key_a, uint32_t index_a, uint64_t key_b, uint32_t index_b);
