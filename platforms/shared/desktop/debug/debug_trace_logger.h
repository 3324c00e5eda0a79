#pragma once
// The front end's control of the trace logger: the ring at the chosen
// capacity, start and stop, the enabled categories and kind masks from the
// settings, the capture filters, the marks of resets, power and media
// changes, recording to text files and saving the ring as text.

#include <cstdint>
#include <string>

#include "trace/trace_format.h"
#include "trace/trace_logger.h"

// The running machine's logger, the one its processor and devices push into;
// while no machine exists, a detached logger nothing writes to.
TraceLogger& gui_debug_trace_logger();

uint32_t gui_debug_trace_logger_enabled_mask();
void gui_debug_trace_logger_set_enabled_mask(uint32_t mask);
// The kind-mask setting of categories 1 to 21, null for any other.
int32_t* gui_debug_trace_logger_kind_mask(int category);
// Settings maximum of a category's kind mask (0 for categories without one).
int32_t gui_debug_trace_logger_kind_mask_max(int category);

bool gui_debug_trace_logger_allocate();
void gui_debug_trace_logger_apply_settings();
bool gui_debug_trace_logger_apply_filters();
bool gui_debug_trace_logger_start(uint32_t mask, bool force);
bool gui_debug_trace_logger_stop(bool notify);
void gui_debug_trace_logger_clear();
void gui_debug_trace_logger_push_marker(const char* reason);
void gui_debug_trace_logger_set_disk_path(const char* folder);
bool gui_debug_trace_logger_configure(int output, int capacity, int disk_size, const char* folder);

bool gui_debug_trace_logger_is_tracing();
// "power", "reset", "media_change" or "" while nothing stopped the trace.
const char* gui_debug_trace_logger_stop_reason();
bool gui_debug_trace_logger_filter_invalid();

// Capacity and size tables with their labels.
uint32_t gui_debug_trace_logger_capacity_records(int index);
const char* gui_debug_trace_logger_capacity_label(int index);
uint64_t gui_debug_trace_logger_disk_limit(int index);  // 0: unbounded
const char* gui_debug_trace_logger_disk_label(int index);

// Recording to disk.
bool gui_debug_trace_logger_open_file();
bool gui_debug_trace_logger_write_records();
bool gui_debug_trace_logger_flush(bool sync);
bool gui_debug_trace_logger_stop_recording(bool notify, bool write_pending);
bool gui_debug_trace_logger_is_recording();
const std::string& gui_debug_trace_logger_recording_path();
uint64_t gui_debug_trace_logger_lost();
// The per-frame step: writes new records, stops at the size limit, syncs once a second.
void gui_debug_trace_logger_update();
void gui_debug_trace_logger_shutdown();

// Writes the ring as text; false when the file cannot be created or written.
bool gui_debug_trace_logger_save_log(const char* path);

// The line options in force (Cpu line options and the machine-clock column).
TraceLineOptions gui_debug_trace_logger_current_options();
