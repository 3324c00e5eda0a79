#pragma once
// The Trace Logger window: its controls, its Settings, Filters and Capture
// menus, and the table of trace lines drawn from the ring.

void gui_debug_window_trace_logger();
void gui_debug_trace_logger_menus();
// The Filters menu: a submenu per device with its enable and kind groups.
void gui_debug_trace_logger_categories();
// The Capture menu: the code, port and interrupt filter texts.
void gui_debug_trace_logger_filter_editor();
