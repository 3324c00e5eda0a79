/*
 * Decodes the board's interrupt, timer, DMA and clock chips, plus the reset cause and cache state,
 * into values and text for display. Nearly everything reads const state or works on plain bytes;
 * debug_rtc_set_register alone writes to the machine, through its I/O ports. For the clock,
 * debug_rtc_snapshot makes a detached copy and runs it up to a given time, and
 * debug_rtc_update_in_progress is meant to judge such a copy. The label tables are indexed
 * directly by register fields, so their order must match the bit encodings.
 */
#include "debug/debug_board_viewers.h"

#include <cstdio>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "cpu/timing/cpu_timing.h"
#include "devices/dma.h"
#include "devices/pic.h"
#include "devices/pit_counter.h"
#include "devices/system_board.h"
#include "machine/korvane_core.h"

const char* const debug_pic_row_labels[11] = {"ICW1",      "ICW2", "ICW3",     "ICW4",        "INIT",      "READ REG",
                                              "SPEC MASK", "POLL", "PRIORITY", "AUTO ROTATE", "INT OUTPUT"};
const char* const debug_pic_init_states[4] = {"READY", "ICW2", "ICW3", "ICW4"};

bool debug_pic_is_cascade_input(const Pic& pic, int irq) {
    if (irq < 0 || irq >= 8) return false;
    const PicChip& m = pic.master;
    // ICW1 bit 1 means a single chip, where ICW3 has no role. Otherwise each ICW3 bit marks an
    // input with a slave on it: 0x04 marks IRQ 2.
    return m.is_master && !(m.icw1 & 2) && (m.icw3 & (1u << irq));
}

uint8_t debug_pic_vector(const Pic& pic, int irq) {
    const PicChip& c = irq < 8 ? pic.master : pic.slave;
    // The chip supplies the upper five bits and the input number the lower three. With a slave
    // ICW2 of 0x70, IRQ 14 gives vector 0x76.
    return static_cast<uint8_t>((c.icw2 & 0xF8) | (irq & 7));
}

const char* const debug_pit_uses[3] = {"SYSTEM TIMER", "DRAM REFRESH", "SPEAKER"};
const char* const debug_pit_mode_names[6] = {"0 INT ON TC", "1 ONE-SHOT",  "2 RATE GEN",
                                             "3 SQUARE",    "4 SW STROBE", "5 HW STROBE"};
const char* const debug_pit_mode_tips[6] = {"INTERRUPT ON TC", "ONE-SHOT",        "RATE GENERATOR",
                                            "SQUARE WAVE",     "SOFTWARE STROBE", "HARDWARE STROBE"};
const char* const debug_pit_access_names[4] = {"LATCH", "LSB", "MSB", "LSB+MSB"};

// A count of 0 stands for the largest one: 65536 in binary, 10000 in BCD. In BCD each nibble is a
// decimal digit, so 0x1234 means 1234.
double debug_pit_divisor(const PitCounter& c) {
    const uint32_t r = c.count_register;
    if (!c.bcd) return r ? r : 65536.0;
    const uint32_t digits = (r >> 12 & 0xF) * 1000 + (r >> 8 & 0xF) * 100 + (r >> 4 & 0xF) * 10 + (r & 0xF);
    return digits ? digits : 10000.0;
}

// Computes the output pin at `tick` from the recorded start, reload and phase, without advancing
// the counter.
bool debug_pit_output(const PitCounter& c, uint64_t tick) {
    if (!c.counting) return c.mode != 0;
    uint64_t t = tick;
    if (!c.gate) {
        if (c.mode == 2 || c.mode == 3) return true;
        // A low gate freezes modes 0 and 4, so time stops at the tick where it fell. Modes 1 and 5
        // use the gate as a trigger, and its level does not hold them.
        if (c.mode != 1 && c.mode != 5 && c.gate_low_tick < t) t = c.gate_low_tick;
    }
    uint64_t start = c.start_tick;
    uint64_t period = c.reload;
    uint64_t phase = c.phase;
    // A reload that is waiting takes over once its tick is reached. This compares the possibly
    // frozen time, so a reload due after the gate fell does not take effect.
    if (c.pending && t >= c.pending_tick) {
        start = c.pending_tick;
        period = c.pending_reload;
        phase = c.pending_phase;
    }
    if (c.mode > 5) return true;
    if (t < start) return c.mode != 0;
    // Keeps the modulo below from dividing by zero.
    if (period == 0) period = 1;
    const uint64_t e = t - start + phase;
    switch (c.mode) {
        // Mode 2 is low for the last tick of each period. Mode 3 gives the odd tick to the high
        // half: a period of 5 is high for 3 and low for 2.
        case 2: return e % period != period - 1;
        case 3: return e % period < (period + 1) / 2;
        case 4:
        case 5: return e != period;
        // Modes 0 and 1 get here: low until the count runs out, then high.
        default: return e >= period;
    }
}

bool debug_pit_period_text(const PitCounter& c, char* text, size_t size) {
    // One-shot and hardware-strobe counts wait for a gate trigger, so no period is shown for them.
    // Modes 2 and 3 repeat and show a frequency; modes 0 and 4 show a single delay.
    if (!c.programmed || !c.counting || c.mode == 1 || c.mode == 5) {
        std::snprintf(text, size, "--");
        return false;
    }
    const double p = debug_pit_divisor(c);
    if (c.mode == 2 || c.mode == 3) {
        const double f = kDebugPitClockHz / p;
        if (f >= 1000.0)
            std::snprintf(text, size, "%.2f kHz", f / 1000.0);
        else
            std::snprintf(text, size, "%.2f Hz", f);
    } else {
        std::snprintf(text, size, "%.3f ms", p * 1000.0 / kDebugPitClockHz);
    }
    return true;
}

const char* const debug_dma_devices[8] = {"SPARE", "SOUND", "FLOPPY", "SPARE", "CASCADE", "SOUND 16", "SPARE", "SPARE"};
const char* const debug_dma_transfers[4] = {"VERIFY", "I/O>MEM", "MEM>I/O", "INVALID"};
const char* const debug_dma_services[4] = {"DEMAND", "SINGLE", "BLOCK", "CASCADE"};
const char* const debug_dma_command_bits[8] = {"MEM-MEM", "HOLD",     "DISABLE",  "COMPRESS",
                                               "ROTATE",  "EXTENDED", "DREQ LOW", "DACK HIGH"};

// Page registers do not follow channel order; on the PC/AT, channel 2 has its page at port 81h,
// index 1 here.
uint8_t debug_dma_page_index(int channel) {
    static const uint8_t kPages[8] = {7, 3, 1, 2, 15, 11, 9, 10};
    return kPages[channel & 7];
}

uint8_t debug_dma_page(const Dma& dma, int channel) { return dma.page[debug_dma_page_index(channel)]; }

uint32_t debug_dma_address(const Dma& dma, int channel) {
    const uint8_t page = debug_dma_page(dma, channel);
    const uint16_t address = dma.ctrl[(channel >> 2) & 1].channel[channel & 3].current_address;
    if (channel < 4) return uint32_t(page) << 16 | address;
    // Channels 4-7 count 16-bit words, so the address is doubled and its top bit takes the place
    // of page bit 0. Page 0x03 with address 0x8001 gives 0x30002.
    return uint32_t(page & 0xFE) << 16 | uint32_t(address) << 1;
}

// Mode 0x58 reads as MEM>I/O, SINGLE, AUTO, INC. The padding keeps columns aligned, even when AUTO
// is blank.
void debug_dma_mode_text(uint8_t mode, char* text, size_t size) {
    std::snprintf(text, size, "%-7s %-7s %-4s %s", debug_dma_transfers[(mode >> 2) & 3],
                  debug_dma_services[(mode >> 6) & 3], (mode & 0x10) ? "AUTO" : "", (mode & 0x20) ? "DEC" : "INC");
}

const char* const debug_rtc_register_names[14] = {"SEC",        "SEC ALARM", "MIN",      "MIN ALARM", "HOUR",
                                                  "HOUR ALARM", "WEEKDAY",   "DAY",      "MONTH",     "YEAR",
                                                  "STATUS A",   "STATUS B",  "STATUS C", "STATUS D"};
const char* const debug_rtc_weekdays[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

Rtc debug_rtc_snapshot(const Rtc& rtc, uint64_t now) {
    // A whole-record copy would still raise IRQ 8 through `pic`, move the
    // clock's event through `scheduler` and push trace records.
    Rtc copy = rtc;
    // All three links must be cut before RunUntil, which would otherwise act on the live machine.
    copy.pic = nullptr;
    copy.scheduler = nullptr;
    copy.trace = nullptr;
    copy.RunUntil(now);
    return copy;
}

// Bit 7 is worked out afresh from flags that are both set and enabled: C = 0x40 shows as 0xC0 if B
// enables that flag, else as 0x40.
uint8_t debug_rtc_shown_c(const Rtc& rtc) {
    const uint8_t c = rtc.cmos[0x0C], b = rtc.cmos[0x0B];
    return static_cast<uint8_t>((c & 0x70) | ((c & b & 0x70) ? 0x80 : 0));
}

uint32_t debug_rtc_divider(uint8_t a) {
    const uint32_t rate = a & 0x0F;
    if (rate == 0) return 0;
    // Rates 1 and 2 break the pattern and divide by 128 and 256. From 3 up the divider doubles
    // each step: rate 6 gives 32, or 1024 Hz.
    return rate <= 2 ? 1u << (rate + 6) : 1u << (rate - 1);
}

double debug_rtc_periodic_hz(uint8_t a) {
    const uint32_t d = debug_rtc_divider(a);
    return d ? 32768.0 / d : 0.0;
}

bool debug_rtc_update_in_progress(const Rtc& copy, uint64_t now) {
    const uint8_t b = copy.cmos[0x0B];
    if (!copy.DividerRuns() || (b & 0x80)) return false;
    // Counts an update already running as well as one due within kUipWindow. Testing next_update
    // >= now first keeps the unsigned subtraction from wrapping.
    return copy.update_end != Rtc::kNone ||
           (copy.next_update != Rtc::kNone && copy.next_update >= now && copy.next_update - now <= Rtc::kUipWindow);
}

bool debug_rtc_alarm_text(uint8_t value, char* text, size_t size) {
    // With both top bits set, an alarm byte matches any value, hence the wildcard.
    if (value >= 0xC0) {
        std::snprintf(text, size, "**");
        return false;
    }
    std::snprintf(text, size, "%02X", value);
    return true;
}

// Selects the register, writes it, then puts back the guest's index so that a guest between its
// own index and data accesses is not disturbed. Bit 7 of the index port is the NMI mask, so it is
// carried through both index writes: register 0x0B goes out as 0x8B while NMI is masked.
bool debug_rtc_set_register(KorvaneCore& core, int reg, uint8_t value) {
    const Rtc* rtc = core.RtcView();
    const SystemBoard* board = core.BoardView();
    if (rtc == nullptr || board == nullptr) return false;
    const uint8_t nmi = board->nmi_masked ? 0x80 : 0x00;
    const uint8_t index = rtc->cmos_index & 0x7F;
    core.WritePort(CMOS_INDEX, nmi | (reg & 0x7F), 8);
    core.WritePort(CMOS_DATA, value, 8);
    core.WritePort(CMOS_INDEX, nmi | index, 8);
    return true;
}

// If several sources are set, shutdown wins over the keyboard controller; with neither set, the
// answer is port 92h.
const char* debug_reset_cause_name(uint8_t sources) {
    if (sources & SystemBoard::kResetShutdown) return "SHUTDOWN";
    if (sources & SystemBoard::kResetKeyboard) return "8042";
    return "PORT 92h";
}

bool debug_cpu_cache_on(const Cpu* cpu) {
    // Bit 30 of CR0 is the cache-disable bit. The cache counts as on only if the timing model has
    // cycle tables and cache timing too.
    return cpu != nullptr && cpu->timing_state.cycle_tables && cpu->timing != nullptr && cpu->timing->cache_timing &&
           !(cpu->cr0 & 0x40000000u);
}
