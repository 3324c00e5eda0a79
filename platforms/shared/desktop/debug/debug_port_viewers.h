// What the input, port, network-card and BIOS-log viewers show, worked out
// from the devices' records without touching them: keyboard rates, the
// 8042's ports, joystick one-shots, UART line settings, the NE2000's ring
// and frame names, the firmware console's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class KeyboardController;
class Joystick;
class BiosDebugConsole;

// ---- Keyboard ------------------------------------------------------------------
// "500 ms, 10.9/s" of a typematic byte.
void debug_typematic_text(uint8_t typematic, char* text, size_t size);
// The 8042's output port as command D0h would read it.
uint8_t debug_kbc_output_port(const KeyboardController& kbc);

// ---- Mouse and joystick --------------------------------------------------------
extern const char* const debug_mouse_types[3];
extern const char* const debug_joystick_types[4];
extern const char* const debug_joystick_axes[4];
// Microseconds of a one-shot pulse of `ticks` base ticks.
uint32_t debug_one_shot_us(uint64_t ticks);
// An axis one-shot: "OPEN" (never ends), "--" (never fired) or "1124 us";
// true when the text is a length.
bool debug_joystick_one_shot_text(const Joystick& joystick, int axis, char* text, size_t size);

// ---- Serial and parallel ports -------------------------------------------------
// Bits per second of a UART divisor (0 meaning 65,536).
uint32_t debug_uart_bps(uint32_t divisor);
// "8N1" of a line control register.
void debug_uart_format_text(uint8_t lcr, char* text, size_t size);

// ---- Network card --------------------------------------------------------------
// Pages in use in the receive ring; false when the ring has no size.
bool debug_ne2000_ring_used(uint8_t pstart, uint8_t pstop, uint8_t bnry, uint8_t curr, int* used, int* size);
// "IP", "ARP", "802.3" ... or "" for a type without a name.
const char* debug_ether_type_name(uint16_t type);
// "0806 ARP" of a frame, "--" for a frame too short to carry a type.
void debug_ether_type_text(uint16_t length, uint16_t type, char* text, size_t size);
// "02:4B:52:56:80:00".
void debug_mac_text(const uint8_t* mac, char* text, size_t size);

// ---- Firmware console ----------------------------------------------------------
// The held text, oldest byte first.
std::string debug_bios_log_text(const BiosDebugConsole& console);
