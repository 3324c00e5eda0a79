// The Voodoo's own video signal: the RAMDAC with its clock synthesisers, the
// timing registers, the vertical retrace that completes waiting swaps and
// sends the displayed buffer to the monitor, and the gamma output table.

#include <algorithm>
#include <cstring>

#include "bus/machine_scheduler.h"
#include "video/video_card.h"
#include "video/voodoo.h"

namespace {

// Default clock pairs (M, N): pairs 0-7 the video clocks, 10 and 11 the two
// graphics clocks; 8, 9 and 12-15 zero.
constexpr uint8_t kDefaultClocks[32] = {125, 80, 85, 73, 42, 67, 119, 74, 121, 73, 111, 71, 116, 43, 113, 41,
                                        0,   0,  0,  0,  79, 43, 121, 46, 0,   0,  0,   0,  0,   0,  0,   0};

}  // namespace

// --- DAC ---

void VoodooDac::Clear() { *this = VoodooDac{}; }

// Clear comes first because it replaces the whole object, clocks and pixel mask included.
void VoodooDac::Reset() {
    Clear();
    pixel_mask = 0xFF;
    std::memcpy(clocks, kDefaultClocks, sizeof(clocks));
}

// Computes reference * (M + 2) / ((N + 2) * 2^P), with P in bits 5-6 of the second byte. The pair
// 125, 80 has N 16 and P 2, so it gives 127/72 of the reference. The divisor is at least 2,
// whatever the bytes hold.
uint32_t VoodooDac::PairHz(uint8_t m, uint8_t n) {
    uint64_t num = static_cast<uint64_t>(m & 0x7F) * kReferenceHz + 2ull * kReferenceHz;
    uint64_t den = static_cast<uint64_t>((n & 0x1F) + 2) << ((n >> 5) & 3);
    return static_cast<uint32_t>(num / den);
}

// Byte 28 is the control byte. Bit 5 lets its low three bits choose among pairs 0-7; without it
// pair 0 is used.
uint32_t VoodooDac::PixelClockHz() const {
    int pair = (clocks[28] & 0x20) ? (clocks[28] & 7) : 0;
    return PairHz(clocks[2 * pair], clocks[2 * pair + 1]);
}

uint32_t VoodooDac::GraphicsHz() const {
    int pair = (clocks[28] & 0x10) ? 11 : 10;
    // UpdateClocks divides by this result, so the floor of 1 MHz keeps the divisor above zero for
    // odd clock pairs.
    return std::max<uint32_t>(PairHz(clocks[2 * pair], clocks[2 * pair + 1]), 1000000);
}

// Reads and writes both advance the position. A pair takes two accesses: index 3 touches byte 6,
// then byte 7, then moves on to index 4. Index 14 is the exception, a single control byte that
// moves on at once.
uint8_t VoodooDac::StepPll(bool write, uint8_t data) {
    // The stored index may grow past 15. Masking it here makes the pairs wrap around.
    int i = pll_index & 15;
    if (i == 14) {
        if (write) clocks[28] = data & 0x37;
        uint8_t v = clocks[28];
        pll_index = static_cast<uint8_t>(pll_index + 1);
        pll_half = 0;
        return v;
    }
    int byte = 2 * i + (pll_half & 1);
    if (write) clocks[byte] = data & 0x7F;
    uint8_t v = clocks[byte];
    if (pll_half == 0) {
        pll_half = 1;
    } else {
        pll_half = 0;
        pll_index = static_cast<uint8_t>(pll_index + 1);
    }
    return v;
}

// One word carries a whole DAC access: data in bits 0-7, the register in bits 8-10 and the read
// flag in bit 11. Writes return 0, and the caller learns the direction through was_read.
uint8_t VoodooDac::Access(uint32_t value, bool* was_read) {
    uint8_t data = static_cast<uint8_t>(value);
    int reg = static_cast<int>((value >> 8) & 7);
    bool read = value & (1u << 11);
    *was_read = read;
    switch (reg) {
        case 0:
            if (read) return palette_index;
            palette_index = data;
            palette_component = 0;
            return 0;
        case 1:
            if (read) {
                uint8_t v = staging[palette_component];
                if (++palette_component == 3) {
                    palette_component = 0;
                    palette_index = static_cast<uint8_t>(palette_index + 1);
                    std::memcpy(staging, colours[palette_index], 3);
                }
                return v;
            }
            staging[palette_component] = data & 0x3F;
            // A colour reaches the palette only with its third component, so a partly written
            // entry stays invisible. The index wraps from 255 to 0.
            if (++palette_component == 3) {
                palette_component = 0;
                std::memcpy(colours[palette_index], staging, 3);
                palette_index = static_cast<uint8_t>(palette_index + 1);
            }
            return 0;
        case 2:
            if (!read) pixel_mask = data;
            return read ? pixel_mask : 0;
        case 3:
            if (read) return palette_index;
            palette_index = data;
            palette_component = 0;
            std::memcpy(staging, colours[data], 3);
            palette_index = static_cast<uint8_t>(data + 1);
            return 0;
        case 4:
        case 7:
            if (read) return pll_index;
            pll_index = data;
            // Choosing an index restarts at the first byte of the pair, even if the last access
            // stopped halfway.
            pll_half = 0;
            return 0;
        case 5: {
            uint8_t v = StepPll(!read, data);
            return read ? v : 0;
        }
        case 6:
            if (!read) command = data;
            return read ? command : 0;
        default: return 0;
    }
}

// --- board timing ---

void Voodoo::UpdateClocks() {
    graphics_hz = dac.GraphicsHz();
    // Machine ticks per graphics clock, with 32 fraction bits.
    clock_ticks = (kMachineClockHz << 32) / graphics_hz;
}

// Recomputes the signal from the registers and the DAC. A new frame starts at t only if video goes
// on or off or the whole-tick frame length changes, so harmless register writes do not disturb the
// running retrace.
void Voodoo::UpdateVideoTiming(uint64_t t) {
    pixel_clock_hz = dac.PixelClockHz();
    if (((regs[kFbiInit1] >> 20) & 3) == 1) pixel_clock_hz >>= 1;
    uint32_t hsync = regs[kHSync];
    uint32_t vsync = regs[kVSync];
    uint32_t dims = regs[kVideoDimensions];
    retrace_line = vsync & 0xFFF;
    h_total = (hsync & 0xFF) + ((hsync >> 16) & 0x3FF) + 2;
    v_total = ((vsync >> 16) & 0xFFF) + (vsync & 0xFFF);
    width = (dims & 0x3FF) + 1;
    height = (dims >> 16) & 0x3FF;
    bool valid = !(regs[kFbiInit1] & (1u << 8)) && pixel_clock_hz >= 1000000 && hsync != 0 &&
                 ((vsync >> 16) & 0xFFF) != 0 && ((dims >> 16) & 0x3FF) != 0 && (dims & 0x3FF) != 0;
    bool was_on = video_on;
    uint64_t old_frame = frame_period;
    // Validity implies a pixel clock of at least 1 MHz, so the divisions are defined. With an
    // invalid setup the old periods stay and video_on turns false.
    if (valid) {
        uint64_t num = static_cast<uint64_t>(h_total) * kMachineClockHz;
        uint64_t whole = num / pixel_clock_hz;
        // Dividing the remainder separately gives the 32 fraction bits without shifting the full
        // numerator, which could overflow.
        uint64_t frac = ((num % pixel_clock_hz) << 32) / pixel_clock_hz;
        line_period = (whole << 32) | frac;
        frame_period = line_period * v_total;
    }
    video_on = valid;
    bool restart = true;
    if (was_on == video_on && (!video_on || (old_frame >> 32) == (frame_period >> 32))) restart = false;
    if (restart) {
        last_retrace = t;
        frame_phase = 0;
        next_retrace = (video_on && enabled) ? t + (frame_period >> 32) : kNoEvent;
        ScheduleVideoCard();
    }
    if (video) video->UpdateVoodooOutput();
}

void Voodoo::ScheduleVideoCard() {
    if (video) video->ScheduleNextEvent();
}

// Returns ~0 when no line can be given: video off, a time before the last retrace or no line
// period.
uint32_t Voodoo::CurrentLine(uint64_t t) const {
    if (!video_on || t < last_retrace || line_period == 0) return ~0u;
    uint64_t p = std::max<uint64_t>(1, frame_period >> 32);
    uint64_t x = ((t - last_retrace) % p) << 32;
    // The true retrace lies frame_phase of a tick after last_retrace, so that fraction is taken
    // off, stopping at zero.
    x = x > frame_phase ? x - frame_phase : 0;
    return static_cast<uint32_t>(x / line_period);
}

// Ends a frame: it sends the front buffer to the monitor, then performs a waiting swap and sets
// the next retrace. Copying comes before the swap, so this frame still shows the old front buffer.
void Voodoo::VerticalRetrace(uint64_t t) {
    // Adds only the fraction of the period and wraps on purpose. The whole tick a wrap stands for
    // was already counted when this retrace was scheduled.
    frame_phase += static_cast<uint32_t>(frame_period);
    ++retraces;
    last_retrace = t;
    if (enabled && (regs[kFbiInit0] & 1) && video_on && video) {
        uint32_t w = std::max(1u, width);
        uint32_t h = std::max(1u, height);
        if (video->voodoo_output && video->frame_buffer) {
            // Queued drawing must finish before the pixels are read.
            renderer->Sync();
            w = std::min(w, kVideoMaxFrameWidth);
            h = std::min(h, kVideoMaxFrameHeight);
            video->frame_width = video->display_width = w;
            video->frame_height = video->display_height = h;
            // Buffer size is in units of 2048 words and stride in units of 64 pixels: 150 gives
            // 307200 words, which is 640 by 480 with a stride field of 10.
            uint32_t s = ((regs[kFbiInit2] >> 11) & 0x1FF) * 2048;
            uint32_t stride = ((regs[kFbiInit1] >> 4) & 0xF) * 64;
            uint64_t front = static_cast<uint64_t>(front_buffer) * s;
            bool blank = regs[kFbiInit1] & (1u << 12);
            video->ForgetFrameBuffer();
            for (uint32_t y = 0; y < h; ++y) {
                uint32_t* row = video->frame_buffer + static_cast<size_t>(y) * w;
                for (uint32_t x = 0; x < w; ++x) {
                    uint64_t index = front + static_cast<uint64_t>(y) * stride + x;
                    // Registers can place rows beyond the memory, so those pixels come out black,
                    // as they do while blanking is on.
                    row[x] = (blank || index >= kFrameBufferWords) ? 0xFF000000u : output_table[frame_buffer[index]];
                }
            }
            video->frame_ready = 1;
        }
    }
    if (retraces_since_swap < 255) ++retraces_since_swap;
    if (swap_waiting && retraces_since_swap > ((swap_command >> 1) & 0xFF)) {
        swap_waiting = 0;
        SwapBuffers();
        // If drawing was already idle, its busy time moves up to the swap, so later work is not
        // timed from a moment in the past.
        if (busy_until < t) {
            busy_until = t;
            busy_fraction = 0;
        }
    }
    next_retrace = (video_on && enabled) ? t + ((static_cast<uint64_t>(frame_phase) + frame_period) >> 32) : kNoEvent;
}

// Rebuilds the 65536-entry 16-bit colour lookup from clut, and must run after clut changes.
void Voodoo::UpdateOutputTable() {
    uint8_t red[32], blue[32], green[64];
    // Blends two neighbouring entries in eighths. Level 16 of 32 widens to 132, which is entry 16
    // with fraction 4, the mean of entries 16 and 17. Level 31 reaches entry 32, hence the 33
    // entries.
    auto channel = [this](uint32_t k, uint32_t f, int shift) {
        uint32_t a = (clut[k] >> shift) & 0xFF;
        uint32_t b = (clut[k + 1] >> shift) & 0xFF;
        return static_cast<uint8_t>((a * (8 - f) + b * f) >> 3);
    };
    for (uint32_t i = 0; i < 32; ++i) {
        uint32_t e = (i << 3) | (i >> 2);
        red[i] = channel(e >> 3, e & 7, 16);
        blue[i] = channel(e >> 3, e & 7, 0);
    }
    for (uint32_t j = 0; j < 64; ++j) {
        uint32_t e = (j << 2) | (j >> 4);
        green[j] = channel(e >> 3, e & 7, 8);
    }
    for (uint32_t v = 0; v < 65536; ++v)
        output_table[v] = 0xFF000000u | static_cast<uint32_t>(red[v >> 11]) << 16 |
                          static_cast<uint32_t>(green[(v >> 5) & 63]) << 8 | blue[v & 31];
}

float Voodoo::FramePeriodMs() const {
    // With no valid signal a 60 Hz frame is reported, so callers never get zero.
    if (!video_on) return 1000.0f / 60.0f;
    return static_cast<float>(static_cast<double>(frame_period) / 4294967296.0 * 1000.0 / kMachineClockHz);
}

uint32_t Voodoo::BufferRows() const {
    uint32_t stride = ((regs[kFbiInit1] >> 4) & 0xF) * 64;
    // A zero stride is possible in the register and would divide by zero.
    if (stride == 0) return 0;
    return std::min(((regs[kFbiInit2] >> 11) & 0x1FF) * 2048 / stride, 1024u);
}

// Writes w by h pixels to dest without padding. Colour buffers pass through the output table,
// while buffer 2 is shown as grey from the high byte of each word.
void Voodoo::CopyBufferRgba(int buffer, uint32_t* dest, uint32_t w, uint32_t h) const {
    SyncRenderer();
    uint64_t s = static_cast<uint64_t>((regs[kFbiInit2] >> 11) & 0x1FF) * 2048;
    uint64_t stride = ((regs[kFbiInit1] >> 4) & 0xF) * 64;
    for (uint32_t i = 0; i < h; ++i) {
        for (uint32_t j = 0; j < w; ++j) {
            uint64_t index = static_cast<uint64_t>(buffer) * s + i * stride + j;
            uint32_t out;
            if (buffer == 2) {
                // Positions past the first 2^20 words read as zero instead of leaving the frame
                // buffer.
                uint32_t g = index > 0xFFFFF ? 0 : frame_buffer[index] >> 8;
                out = 0xFF000000u | g * 0x010101u;
            } else {
                out = output_table[index > 0xFFFFF ? 0 : frame_buffer[index]];
            }
            dest[static_cast<size_t>(i) * w + j] = out;
        }
    }
}
