// The input and port viewers of the debugger: Keyboard, Mouse and
// Joystick, Parallel Port, Serial Ports, Network Card and BIOS Log. The
// window host begins each window; these draw its body from the devices'
// const views and side-effect-free reads. Only the BIOS Log's two console
// switches change anything (the settings and the running console).
#pragma once

#include <cstdint>

class SerialPorts;

void gui_debug_window_keyboard();
// The Mouse and Joystick window: both sections, a blank line between.
void gui_debug_window_mouse_joystick();
void gui_debug_mouse_section();
void gui_debug_joystick_section();
void gui_debug_window_parallel_port();
// The Serial Ports window: COM1, a blank line, COM2.
void gui_debug_window_serial_ports();
void gui_debug_uart_section(const SerialPorts& serial, int port);
void gui_debug_window_network_card();
void gui_debug_window_bios_log();
