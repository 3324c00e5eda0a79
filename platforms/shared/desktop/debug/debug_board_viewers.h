// What the board-device viewers and the board tools show of the interrupt
// controllers, the interval timer, the DMA controllers, the real-time clock
// and the system board, worked out from the devices' records. Nothing here
// changes a device, except the clock register setter, which does what a
// guest's port writes would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/rtc.h"

class Pic;
class PitCounter;
class Dma;
class KorvaneCore;
class Cpu;

// ---- Interrupt controllers -----------------------------------------------------
extern const char* const debug_pic_row_labels[11];
extern const char* const debug_pic_init_states[4];
// True when a master input carries the slave rather than a device.
bool debug_pic_is_cascade_input(const Pic& pic, int irq);
// The vector the controllers deliver for IRQ 0-15.
uint8_t debug_pic_vector(const Pic& pic, int irq);

// ---- Interval timer ------------------------------------------------------------
constexpr double kDebugPitClockHz = 1193181.6666666667;
extern const char* const debug_pit_uses[3];
extern const char* const debug_pit_mode_names[6];
extern const char* const debug_pit_mode_tips[6];
extern const char* const debug_pit_access_names[4];
// Input clocks per period of the reload value: four BCD digits or a plain
// 16-bit number, 0 standing for the largest.
double debug_pit_divisor(const PitCounter& c);
// The output level at a PIT tick, worked out from the counter's fields.
bool debug_pit_output(const PitCounter& c, uint64_t tick);
// "18.21 Hz", "1.00 kHz" or "54.925 ms"; false with "--" when the counter
// does not run a period (unprogrammed, count not written, modes 1 and 5).
bool debug_pit_period_text(const PitCounter& c, char* text, size_t size);

// ---- DMA controllers -----------------------------------------------------------
extern const char* const debug_dma_devices[8];
extern const char* const debug_dma_transfers[4];
extern const char* const debug_dma_services[4];
extern const char* const debug_dma_command_bits[8];
// Index into the page registers (the page port's low nibble) of channel 0-7.
uint8_t debug_dma_page_index(int channel);
uint8_t debug_dma_page(const Dma& dma, int channel);
// The physical address a channel points at: word channels drop page bit 0
// and double the address.
uint32_t debug_dma_address(const Dma& dma, int channel);
// "I/O>MEM SINGLE  AUTO INC" of a mode byte.
void debug_dma_mode_text(uint8_t mode, char* text, size_t size);

// ---- Real-time clock -----------------------------------------------------------
extern const char* const debug_rtc_register_names[14];
extern const char* const debug_rtc_weekdays[7];
// A copy of the clock brought up to `now` that can reach nothing else: no
// interrupt line, no scheduled event, no trace record.
Rtc debug_rtc_snapshot(const Rtc& rtc, uint64_t now);
// Register C as a port read would show it, without clearing anything.
uint8_t debug_rtc_shown_c(const Rtc& rtc);
// The periodic divider of register A (0 for rate 0) and its frequency.
uint32_t debug_rtc_divider(uint8_t a);
double debug_rtc_periodic_hz(uint8_t a);
// Whether a guest would read UIP set now (the copy must be at `now`).
bool debug_rtc_update_in_progress(const Rtc& copy, uint64_t now);
// An alarm byte: "%02X", or "**" for a don't-care value; false for "**".
bool debug_rtc_alarm_text(uint8_t value, char* text, size_t size);
// Writes clock register 00h-0Dh with the port writes a guest would make
// (OUT 70h, OUT 71h), then puts the guest's index back; the NMI mask that
// shares port 70h is written back as it was. Registers 0Ch and 0Dh ignore
// writes. False without a machine.
bool debug_rtc_set_register(KorvaneCore& core, int reg, uint8_t value);

// ---- System board ------------------------------------------------------------
// Whether the processor's cache serves accesses (fitted, on, CR0.CD clear).
bool debug_cpu_cache_on(const Cpu* cpu);
// "SHUTDOWN", "8042" or "PORT 92h" by the sources of the last processor reset.
const char* debug_reset_cause_name(uint8_t sources);
