/*
 * Turns device records and raw register values into the short texts and numbers the viewers show.
 * The records come in as const references, so nothing here changes the machine's state. The text
 * functions write into a buffer of the caller's, within the size it gives; only the BIOS log comes
 * back as a string of its own.
 */
#include "debug/debug_port_viewers.h"

#include <cmath>
#include <cstdio>

#include "devices/guest_port.h"
#include "devices/joystick.h"
#include "devices/keyboard_controller.h"

namespace {
constexpr uint64_t kBaseClockHz = 28636360;
}

void debug_typematic_text(uint8_t typematic, char* text, size_t size) {
    const int delay = ((typematic >> 5) & 3) * 250 + 250;
    // Bits 0-2 give a step of 8 to 15 and bits 3-4 double it up to three times. 2Bh: delay field 1
    // is 500 ms, (8 + 3) << 1 = 22 steps of 4170 us is 91740 us, so 10.9/s.
    const float period_us = float((8 + (typematic & 7)) << ((typematic >> 3) & 3)) * 4170.0f;
    std::snprintf(text, size, "%d ms, %.1f/s", delay, double(1000000.0f / period_us));
}

uint8_t debug_kbc_output_port(const KeyboardController& kbc) {
    const uint8_t command = kbc.ram[0];
    // Only bits 0-2 and 7 come from the stored port; bits 3-6 are rebuilt below from the command
    // byte and the output buffer, so stale copies of them never show.
    uint8_t out = kbc.output_port & 0x87;
    if (!(command & 0x10)) out |= 0x40;
    if (!(command & 0x20)) out |= 0x08;
    if (kbc.output_full && !kbc.output_from_aux) out |= 0x10;
    if (kbc.output_full && kbc.output_from_aux) out |= 0x20;
    return out;
}

const char* const debug_mouse_types[3] = {"None", "PS/2", "Serial (COM1)"};
const char* const debug_joystick_types[4] = {"None", "Joystick", "Gravis GamePad", "CH FlightStick Pro"};
const char* const debug_joystick_axes[4] = {"A-X", "A-Y", "B-X", "B-Y"};

uint32_t debug_one_shot_us(uint64_t ticks) { return static_cast<uint32_t>(ticks * 1000000ull / kBaseClockHz); }

bool debug_joystick_one_shot_text(const Joystick& joystick, int axis, char* text, size_t size) {
    const uint64_t end = joystick.deadlines[axis & 3];
    if (end == Joystick::kNever) {
        std::snprintf(text, size, "OPEN");
        return false;
    }
    if (end == 0) {
        std::snprintf(text, size, "--");
        return false;
    }
    // A deadline at or before the start gives 0 rather than a huge unsigned difference.
    const uint64_t ticks = end > joystick.start_time ? end - joystick.start_time : 0;
    std::snprintf(text, size, "%4u us", debug_one_shot_us(ticks));
    return true;
}

uint32_t debug_uart_bps(uint32_t divisor) { return 1843200u / ((divisor ? divisor : 65536u) * 16u); }

void debug_uart_format_text(uint8_t lcr, char* text, size_t size) {
    const char parity = !(lcr & 0x08) ? 'N' : (lcr & 0x10) ? 'E' : 'O';
    std::snprintf(text, size, "%d%c%s", (lcr & 3) + 5, parity, (lcr & 0x04) ? "2" : "1");
}

bool debug_ne2000_ring_used(uint8_t pstart, uint8_t pstop, uint8_t bnry, uint8_t curr, int* used, int* size) {
    if (pstop <= pstart) return false;
    // The pointers may have wrapped, so the difference is brought back into 0..n-1: with pages 46h
    // to 80h (n = 58), curr 48h and bnry 7Eh give -54, hence 4 used.
    const int n = pstop - pstart;
    *size = n;
    *used = ((int(curr) - int(bnry)) % n + n) % n;
    return true;
}

const char* debug_ether_type_name(uint16_t type) {
    // Values up to 1500 in this field are an 802.3 frame length, not a type.
    if (type <= 1500) return "802.3";
    switch (type) {
        case 0x0800: return "IP";
        case 0x0806: return "ARP";
        case 0x8137: return "IPX";
        case 0x86DD: return "IPV6";
        default: return "";
    }
}

void debug_ether_type_text(uint16_t length, uint16_t type, char* text, size_t size) {
    if (length < 14)
        std::snprintf(text, size, "--");
    else
        std::snprintf(text, size, "%04X %s", type, debug_ether_type_name(type));
}

void debug_mac_text(const uint8_t* mac, char* text, size_t size) {
    std::snprintf(text, size, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

std::string debug_bios_log_text(const BiosDebugConsole& console) {
    // The count can run past the ring's size, but no more than one ring of text is held.
    const uint32_t n = console.count > BiosDebugConsole::kRingSize ? BiosDebugConsole::kRingSize : console.count;
    std::string text;
    text.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        text.push_back(static_cast<char>(console.text[(console.start + i) % BiosDebugConsole::kRingSize]));
    return text;
}
