/*
 * Emulates the sound card's DSP, its mixer chip and their DMA and interrupt signals. Port writes
 * collect a command and its parameters for ExecuteDspCommand; transfer commands reach
 * StartTransfer, which asks for data through RequestData. The DMA callbacks or the prefetch buffer
 * fill sample_bytes, NextSample turns them into an output level, and AdvanceBlock counts the block
 * down, raises the interrupt and asks for more. The pending interrupt flags share one line, so
 * UpdateIrq must follow a change to them. Output interpolates by clock_acc, which must stay below
 * one sample period.
 */
#include "audio/sound_blaster.h"

#include <cstring>

#include "audio/sound_trace.h"

#include "audio/midi_router.h"
#include "devices/dma.h"
#include "devices/pic.h"
#include "base/state_stream.h"

namespace {

constexpr char kCopyright[] = "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.";

// Lowest version that takes a command and its parameter count.
enum : uint8_t { kAll, kV200, kV201, kDsp4, kMajor3, kBelow4, kNever };
// `from` is one of the version classes above and `params` is how many bytes WriteDsp collects
// before the command runs.
struct CommandRule {
    uint8_t from;
    uint8_t params;
};

// A command must be listed here to be run at all. The parameter count has to match what the
// command's handler reads from params; if it is wrong, the bytes that follow are taken for
// commands or swallowed as parameters.
CommandRule RuleOf(uint8_t c) {
    if (c >= 0xB0 && c <= 0xCF) return {kDsp4, 3};
    switch (c) {
        case 0x04: return {kDsp4, 1};
        case 0x05: return {kDsp4, 2};
        case 0x08: return {kDsp4, 1};
        case 0x0E: return {kDsp4, 2};
        case 0x0F: return {kDsp4, 1};
        case 0x10: return {kAll, 1};
        case 0x14:
        case 0x16:
        case 0x17: return {kAll, 2};
        case 0x1C:
        case 0x1F: return {kV200, 0};
        case 0x20: return {kAll, 0};
        case 0x24: return {kAll, 2};
        case 0x2C: return {kV200, 0};
        case 0x30:
        case 0x31: return {kAll, 0};
        case 0x34:
        case 0x35:
        case 0x36:
        case 0x37: return {kV200, 0};
        case 0x38:
        case 0x40: return {kAll, 1};
        case 0x41:
        case 0x42: return {kDsp4, 2};
        case 0x48: return {kV200, 2};
        case 0x74:
        case 0x75:
        case 0x76:
        case 0x77:
        case 0x80: return {kAll, 2};
        case 0x7D:
        case 0x7F: return {kV200, 0};
        case 0x90:
        case 0x91:
        case 0x98:
        case 0x99: return {kV201, 0};
        case 0xA0:
        case 0xA8: return {kMajor3, 0};
        case 0xD0:
        case 0xD1:
        case 0xD3:
        case 0xD4: return {kAll, 0};
        case 0xD5:
        case 0xD6:
        case 0xD9: return {kDsp4, 0};
        case 0xD8:
        case 0xDA: return {kV200, 0};
        case 0xE0: return {kAll, 1};
        case 0xE1: return {kAll, 0};
        case 0xE2: return {kAll, 1};
        case 0xE3: return {kAll, 0};
        case 0xE4: return {kAll, 1};
        case 0xE8:
        case 0xF2: return {kAll, 0};
        case 0xF3: return {kDsp4, 0};
        case 0xF8: return {kBelow4, 0};
        case 0xF9: return {kDsp4, 1};
        case 0xFA: return {kDsp4, 2};
        default: return {kNever, 0};
    }
}

// Joins the version into one number so that it compares in order: 2.01 becomes 0x201, which passes
// kV200 and kV201. kMajor3 is an exact match, so those commands are refused by version 4 as well
// as by version 2.
bool Accepted(uint8_t from, uint8_t major, uint8_t minor) {
    const uint32_t v = major * 256u + minor;
    switch (from) {
        case kAll: return true;
        case kV200: return v >= 0x200;
        case kV201: return v >= 0x201;
        case kDsp4: return major >= 4;
        case kMajor3: return major == 3;
        case kBelow4: return major < 4;
        default: return false;
    }
}

// DmaIdentification picks a row by e2_index modulo 4, adds entry n for each set bit n of the
// parameter, and then adds the ninth entry unconditionally.
const int16_t kE2Table[4][9] = {
    {1, -2, -4, 8, -16, 32, 64, -128, -106},
    {-1, 2, -4, 8, 16, -32, 64, -128, 165},
    {-1, 2, 4, -8, 16, -32, -64, 128, -151},
    {1, -2, 4, -8, -16, 32, -64, 128, 90},
};

// Rows are the adaptive step and columns the code. The upper half of a row is its lower half
// negated, so the top bit of a code acts as the sign: in row 1, code 2 gives 5 and code 10 gives
// -5.
const int8_t kT4[4][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 0, -1, -2, -3, -4, -5, -6, -7},
    {1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15},
    {2, 6, 10, 14, 18, 22, 26, 30, -2, -6, -10, -14, -18, -22, -26, -30},
    {4, 12, 20, 28, 36, 44, 52, 60, -4, -12, -20, -28, -36, -44, -52, -60},
};
const int8_t kT26[5][8] = {
    {0, 1, 2, 3, 0, -1, -2, -3},        {1, 3, 5, 7, -1, -3, -5, -7},       {2, 6, 10, 14, -2, -6, -10, -14},
    {4, 12, 20, 28, -4, -12, -20, -28}, {5, 15, 25, 35, -5, -15, -25, -35},
};
// Row 5 is twice row 4 with its own negative half.
const int8_t kT2[6][4] = {{0, 1, 0, -1},    {1, 3, -1, -3},   {2, 6, -2, -6},
                          {4, 12, -4, -12}, {8, 24, -8, -24}, {16, 48, -16, -48}};

// Gains are fixed point with 15 fraction bits, so 32768 is 1.0. This table is indexed by a
// three-bit volume level.
const int32_t kGainA[8] = {164, 2603, 3970, 6055, 9235, 14086, 21484, 32768};

// `b` turns a five-bit volume into a gain. `c` is indexed by a two-bit setting and climbs in 6 dB
// steps from 1.0 to about 7.94, so products with it can exceed 1.0 until Limit cuts them back.
struct GainTables {
    int32_t b[32];
    int32_t c[4] = {32768, 65381, 130452, 260285};
    GainTables() {
        // 2 dB steps from -62 dB to 0 dB.
        static const double kSteps[32] = {
            0.000794328, 0.001,       0.001258925, 0.001584893, 0.001995262, 0.002511886, 0.003162278, 0.003981072,
            0.005011872, 0.006309573, 0.007943282, 0.01,        0.012589254, 0.015848932, 0.019952623, 0.025118864,
            0.031622777, 0.039810717, 0.050118723, 0.063095734, 0.079432823, 0.1,         0.125892541, 0.158489319,
            0.199526231, 0.251188643, 0.316227766, 0.398107171, 0.501187234, 0.630957344, 0.794328235, 1.0};
        for (int i = 0; i < 32; ++i) b[i] = static_cast<int32_t>(32768.0 * kSteps[i] + 0.5);
    }
};
const GainTables kGains;

// The shift takes out the extra 15 fraction bits of the product: 16384 times 16384 (0.5 by 0.5)
// gives 8192, which is 0.25. The 64-bit parameters keep the product from overflowing before the
// shift.
inline int32_t GainProduct(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 15); }
inline int32_t Limit(int32_t g) { return g > 32768 ? 32768 : g; }

}  // namespace

// ---------------------------------------------------------------- ports

void SoundBlaster::Reply(uint8_t b) {
    // When all 64 entries are taken the new byte is dropped, so unread replies keep their order
    // and are not overwritten.
    if (reply_count >= 64) return;
    reply_fifo[(reply_head + reply_count) & 63] = b;
    ++reply_count;
}

// The 0xAA that ends a reset is not delivered by a timer. Each port read or write calls this
// first, and the byte enters the reply queue at the first access after it falls due.
void SoundBlaster::CheckReady(uint64_t time) {
    if (ReadyDue(time)) {
        ready_pending = 0;
        Reply(0xAA);
    }
}

uint8_t SoundBlaster::ReadPort(uint16_t port, uint64_t time) {
    CheckReady(time);
    switch (port & 0xF) {
        case 0x5: TraceMixerEvent(static_cast<uint8_t>(TraceMixerKind::Read), ReadMixer()); return ReadMixer();
        case 0xA: {
            const bool empty = reply_count == 0;
            // Reading an empty queue repeats the last byte read and leaves the queue alone.
            if (!empty) {
                last_read = reply_fifo[reply_head];
                reply_head = (reply_head + 1) & 63;
                --reply_count;
            }
            TraceEvent(static_cast<uint8_t>(TracePcmKind::Read), last_read, empty ? kTracePcmEmptyRead : 0);
            return last_read;
        }
        case 0xC:
            // The count goes up before bit 3 is tested, so after a reset the first 7 reads give
            // 0x7F (ready), the next 8 give 0xFF (busy), and so on in turns of 8. A program that
            // waits for either state therefore gets to see it. In reset, while 0xAA is pending and
            // in high-speed mode, the port reads busy and the count stands still.
            if (!in_reset && !ready_pending && !high_speed) ++status_reads;
            if (in_reset || ready_pending || high_speed) return 0xFF;
            return (status_reads & 8) ? 0xFF : 0x7F;
        case 0xE:
            // Reading this port acknowledges the 8-bit interrupt, and bit 7 of the result tells
            // whether a reply is waiting. Port 0xF does the same for the 16-bit interrupt but has
            // no status to give.
            if (irq8_pending) {
                irq8_pending = 0;
                UpdateIrq();
                TraceEvent(static_cast<uint8_t>(TracePcmKind::Ack), 8);
            }
            return reply_count ? 0xFF : 0x7F;
        case 0xF:
            if (irq16_pending) {
                irq16_pending = 0;
                UpdateIrq();
                TraceEvent(static_cast<uint8_t>(TracePcmKind::Ack), 16);
            }
            return 0xFF;
        default: return 0xFF;
    }
}

// Gives what ReadPort would return without its side effects: nothing is dequeued, acknowledged or
// counted. A ready byte that is due but not yet queued is treated as if CheckReady had run, so
// port 0xA shows 0xAA when the queue is empty.
uint8_t SoundBlaster::PeekPort(uint16_t port, uint64_t time) const {
    const bool due = ReadyDue(time);
    switch (port & 0xF) {
        case 0x5: return ReadMixer();
        case 0xA: return reply_count ? reply_fifo[reply_head] : due ? 0xAA : last_read;
        case 0xC:
            if (in_reset || (ready_pending && !due) || high_speed) return 0xFF;
            return (status_reads & 8) ? 0xFF : 0x7F;
        case 0xE: return (due || reply_count) ? 0xFF : 0x7F;
        default: return 0xFF;
    }
}

void SoundBlaster::WritePort(uint16_t port, uint8_t value, uint64_t time) {
    CheckReady(time);
    switch (port & 0xF) {
        case 0x4: mixer_index = value; break;
        case 0x5: WriteMixer(value); break;
        case 0x6:
            // Only changes of bit 0 matter: going to 1 resets the DSP at once, going back to 0
            // starts the wait of kReadyDelay for 0xAA. Writing 1 twice does not reset twice.
            if ((value & 1) && !in_reset) {
                // A reset that ends high-speed or MIDI mode keeps the rate, block size and speaker
                // setting. They are copied beforehand because ResetDsp puts defaults in them and
                // clears the two mode flags.
                const bool leaves_mode = high_speed || midi_uart;
                const uint32_t num = rate_numerator, div = rate_divisor, bs = block_size;
                const uint8_t spk = speaker_on;
                ResetDsp();
                if (leaves_mode) {
                    rate_numerator = num;
                    rate_divisor = div;
                    block_size = bs;
                    speaker_on = spk;
                }
                in_reset = 1;
                ready_pending = 0;
                // ResetDsp clears the pending flags but does not touch the interrupt line. This
                // call lowers it, unless mpu_irq_pending still holds it up.
                UpdateIrq();
                TraceEvent(static_cast<uint8_t>(TracePcmKind::Reset), leaves_mode ? 2 : 1);
            } else if (!(value & 1) && in_reset) {
                in_reset = 0;
                ready_pending = 1;
                ready_time = time + kReadyDelay;
                TraceEvent(static_cast<uint8_t>(TracePcmKind::Reset), 0);
                TraceEvent(static_cast<uint8_t>(TracePcmKind::Config), 0);
            }
            break;
        case 0xC: WriteDsp(value); break;
        default: break;
    }
}

void SoundBlaster::ResetDsp() {
    StopTransfer();
    // StopTransfer lowers only the request tracked by drq. An identification byte raised its own
    // request on dma8, which would stay up once e2_pending is cleared.
    if (e2_pending && dma) dma->SetRequest(dma8, false);
    midi_uart = 0;
    param_index = param_count = 0;
    // The oldest unread reply becomes last_read before the queue is emptied, so an empty read
    // after the reset returns that byte. reply_head can stay where it is, since the queue is a
    // ring and counts from there.
    if (reply_count) last_read = reply_fifo[reply_head];
    reply_count = 0;
    status_reads = 0;
    test_register = 0;
    std::memset(asp_registers, 0, sizeof asp_registers);
    asp_registers[5] = 0x01;
    asp_registers[9] = 0xF8;
    current_left = current_right = previous_left = previous_right = 0;
    adpcm_step = 0;
    adpcm_reference = 0x80;
    adpcm_codes_left = 0;
    adpcm_reference_pending = 0;
    e2_value = 0xAA;
    e2_index = 0;
    e2_pending = 0;
    speaker_on = 0;
    irq8_pending = irq16_pending = 0;
    rate_numerator = 22050;
    rate_divisor = 1;
    block_size = 0x8000;
}

void SoundBlaster::WriteDsp(uint8_t value) {
    // In MIDI mode every byte goes to the MIDI output, even those that look like commands, so this
    // test precedes all the others. A DSP reset is the way out.
    if (midi_uart) {
        WriteMidi(value);
        return;
    }
    if (in_reset || high_speed) {
        TraceEvent(static_cast<uint8_t>(TracePcmKind::Reject), value, 0, in_reset ? 0 : 1);
        return;
    }
    // Parameter bytes are taken before the command table is consulted. param_count is zeroed
    // before the command runs, so the next byte starts a new command.
    if (param_count) {
        params[param_index & 3] = value;
        ++param_index;
        if (param_index >= param_count) {
            param_count = 0;
            ExecuteDspCommand();
        }
        return;
    }
    CommandRule rule = RuleOf(value);
    // A refused command collects no parameters, so the byte after it is judged as a command of its
    // own.
    if (!Accepted(rule.from, dsp_major, dsp_minor)) {
        TraceEvent(static_cast<uint8_t>(TracePcmKind::Reject), value, 0, 2);
        return;
    }
    command = value;
    param_index = 0;
    param_count = rule.params;
    if (!param_count) ExecuteDspCommand();
}

void SoundBlaster::WriteMidi(uint8_t value) {
    TraceMidiByte(value);
    if (router) router->Write(value, kMidiSbMidi);
}

void SoundBlaster::PauseTransfer(bool sixteen, bool pause) {
    // The 8-bit pause and resume commands leave a 16-bit transfer alone, and the other way round.
    if (!active || (mode == Pcm16) != sixteen) return;
    paused = pause ? 1 : 0;
    // If no data is outstanding there is no request to change, and the paused flag alone is
    // enough. Otherwise the request drops during the pause and comes back on resume, so that the
    // awaited bytes still arrive.
    if (!dma_awaited) return;
    if (pause && drq)
        SetDmaRequest(false);
    else if (!pause && !drq)
        SetDmaRequest(true);
}

void SoundBlaster::DmaIdentification() {
    const int16_t* row = kE2Table[e2_index & 3];
    // The running value is kept to one byte. From 0xAA (170) with row 0 and parameter 0x80, 170 -
    // 128 - 106 is -64, which is stored as 0xC0. The next call works on from that value with the
    // next row.
    int v = e2_value;
    for (int b = 0; b < 8; ++b)
        if (params[0] >> b & 1) v += row[b];
    v += row[8];
    e2_value = static_cast<uint8_t>(v);
    ++e2_index;
    // `masked` stays true without a controller or with a channel out of range, so the branch that
    // uses dma is reached only when it exists. On a masked channel the request could not be
    // served, and the value goes to the reply queue instead.
    bool masked = true;
    if (dma && dma8 >= 0 && dma8 < 8) masked = (dma->ctrl[dma8 >> 2].mask >> (dma8 & 3)) & 1;
    if (masked) {
        Reply(e2_value);
    } else {
        e2_pending = 1;
        dma->SetRequest(dma8, true);
    }
}

void SoundBlaster::ExecuteDspCommand() {
    const uint8_t c = command;
    const uint8_t p0 = params[0], p1 = params[1];
    TraceEvent(static_cast<uint8_t>(c == 0x10 ? TracePcmKind::Direct : TracePcmKind::Command), c);
    switch (c) {
        case 0x08: Reply(0x18); break;
        case 0x0E: asp_registers[p0] = p1; break;
        case 0x0F: Reply(asp_registers[p0]); break;
        case 0x10:
            // Maps 0 to -32768, 128 to 0 and 255 to 32512. Setting the previous level too makes
            // the change immediate, as Output then has nothing to interpolate.
            current_left = current_right = previous_left = previous_right = static_cast<int16_t>((p0 - 128) * 256);
            break;
        case 0x20: Reply(0x80); break;
        case 0x34:
        case 0x35:
        case 0x36:
        case 0x37: midi_uart = 1; break;
        case 0x38: WriteMidi(p0); break;
        case 0x40:
            rate_numerator = 1000000;
            // The parameter is a time constant in microseconds below 256: 165 gives a divisor of
            // 91, about 10,989 Hz. The divisor runs from 1 to 256 and so is never zero.
            rate_divisor = 256u - p0;
            // A shorter period could leave the accumulator beyond one full period, and Output
            // would then overshoot the current level. The remainder brings it back into range.
            clock_acc %= static_cast<uint64_t>(rate_divisor) * ClockConstant();
            break;
        case 0x41:
        case 0x42: {
            // The high byte comes first here, unlike in the lengths below: 0x56, 0x22 is 22,050
            // Hz. Rates are held between 5,000 and 45,000.
            uint32_t r = p0 * 256u + p1;
            rate_numerator = r < 5000 ? 5000 : r > 45000 ? 45000 : r;
            rate_divisor = 1;
            clock_acc %= ClockConstant();
            break;
        }
        // Lengths arrive low byte first and one less than meant: 0xFF, 0x07 is 2,048. Adding 1
        // also means that a length is never zero.
        case 0x48: block_size = (p0 | p1 << 8) + 1u; break;
        case 0x80: StartSilence((p0 | p1 << 8) + 1u); break;
        case 0xD0: PauseTransfer(false, true); break;
        case 0xD1:
        case 0xD3:
            speaker_on = c == 0xD1;
            // Version 1 also pauses an 8-bit transfer when the speaker is switched on or off.
            if (dsp_major == 1) PauseTransfer(false, true);
            break;
        case 0xD4: PauseTransfer(false, false); break;
        case 0xD5: PauseTransfer(true, true); break;
        case 0xD6: PauseTransfer(true, false); break;
        case 0xD8: Reply(speaker_on ? 0xFF : 0x00); break;
        case 0xD9:
        // Only marks the wish to stop. The running block plays to its end, where AdvanceBlock sees
        // the flag and stops instead of reloading. Without an auto-init transfer the flag is
        // cleared, so it cannot affect a later one.
        case 0xDA: exit_auto_init = (active && auto_init) ? 1 : 0; break;
        case 0xE0: Reply(static_cast<uint8_t>(~p0)); break;
        case 0xE1:
            Reply(dsp_major);
            Reply(dsp_minor);
            break;
        case 0xE2: DmaIdentification(); break;
        case 0xE3:
            // sizeof counts the terminating zero, so 45 bytes are queued. They fit the 64-entry
            // queue as long as no more than 19 replies are already waiting.
            for (size_t i = 0; i < sizeof kCopyright; ++i) Reply(static_cast<uint8_t>(kCopyright[i]));
            break;
        case 0xE4: test_register = p0; break;
        case 0xE8: Reply(test_register); break;
        case 0xF2:
            irq8_pending = 1;
            UpdateIrq();
            break;
        case 0xF3:
            irq16_pending = 1;
            UpdateIrq();
            break;
        case 0xF8: Reply(0x00); break;
        case 0xF9: Reply(p0 == 0x0E ? 0xFF : p0 == 0x0F ? 0x07 : p0 == 0x37 ? 0x38 : 0x00); break;
        default: ExecuteTransferCommand(c); break;
    }
}

void SoundBlaster::UpdateIrq() {
    // All sources share one line, which stays up while any of them is pending; acknowledging the
    // 8-bit interrupt does not lower it if the 16-bit one remains.
    int32_t want = (irq8_pending || irq16_pending || mpu_irq_pending) ? irq : -1;
    if (want == asserted_irq) return;
    auto line = [](int32_t l) { return l == 2 ? 9 : l; };
    // The old line is lowered before the new one is raised, so changing irq with an interrupt
    // pending moves it and leaves nothing stuck on the old line.
    if (pic && asserted_irq >= 0) pic->SetIrq(line(asserted_irq), false);
    if (pic && want >= 0) pic->SetIrq(line(want), true);
    asserted_irq = want;
}

// ---------------------------------------------------------------- transfers

int SoundBlaster::ChannelsPerStep() const {
    // A clock constant other than kClock means two channels just as the stereo flag does. With an
    // odd stereo length only one sample is left for the last step, so that step is cut to one
    // channel and `remaining` cannot be overrun.
    int n = (stereo || ClockConstant() != kClock) ? 2 : 1;
    if (static_cast<uint32_t>(n) > remaining) n = remaining ? static_cast<int>(remaining) : 1;
    return n;
}

void SoundBlaster::ExecuteTransferCommand(uint8_t c) {
    // Most commands carry the length in the first two parameters; the 0xB0 to 0xCF group has a
    // mode byte first, which moves it up by one. Both are sent as one less than the length.
    const uint32_t len2 = (params[0] | params[1] << 8) + 1u;
    const uint32_t len3 = (params[1] | params[2] << 8) + 1u;
    switch (c) {
        case 0x14: StartTransfer(Pcm8, false, false, len2, false, false, false, false); break;
        case 0x16:
        // In the ADPCM commands the odd code is the variant whose data begins with a reference
        // byte.
        case 0x17: StartTransfer(Adpcm2, false, false, len2, false, false, false, c == 0x17); break;
        case 0x1C: StartTransfer(Pcm8, true, false, block_size, false, false, false, false); break;
        case 0x1F: StartTransfer(Adpcm2, true, false, block_size, false, false, false, true); break;
        case 0x24: StartTransfer(Pcm8, false, true, len2, false, false, false, false); break;
        case 0x2C: StartTransfer(Pcm8, true, true, block_size, false, false, false, false); break;
        case 0x74:
        case 0x75: StartTransfer(Adpcm4, false, false, len2, false, false, false, c == 0x75); break;
        case 0x76:
        case 0x77: StartTransfer(Adpcm26, false, false, len2, false, false, false, c == 0x77); break;
        case 0x7D: StartTransfer(Adpcm4, true, false, block_size, false, false, false, true); break;
        case 0x7F: StartTransfer(Adpcm26, true, false, block_size, false, false, false, true); break;
        case 0x90:
        case 0x91:
        case 0x98:
        // Bit 0 clear selects auto-init and bit 3 selects input. High speed applies only below
        // version 4, so a version 4 card still takes commands while these transfers run.
        case 0x99: StartTransfer(Pcm8, !(c & 1), (c & 8) != 0, block_size, dsp_major < 4, false, false, false); break;
        default:
            // Bit 2 is auto-init and bit 3 input: 0xC6 is 8-bit auto-init output, and 0xB8 is a
            // single 16-bit input block. The mode byte gives stereo in bit 5 and signed data in
            // bit 4.
            if (c >= 0xB0 && c <= 0xCF)
                StartTransfer(c < 0xC0 ? Pcm16 : Pcm8, (c & 4) != 0, (c & 8) != 0, len3, false, (params[0] & 0x20) != 0,
                              (params[0] & 0x10) != 0, false);
            break;
    }
}

void SoundBlaster::StartTransfer(uint8_t m, bool ai, bool in, uint32_t length, bool hs, bool st, bool sg, bool ref) {
    // A single-block command in the same format as the running auto-init transfer does not cut it
    // off. Its length is queued, and AdvanceBlock switches to it when the current block ends.
    if (active && auto_init && !ai && !hs && m == mode && in == (input != 0) && st == (stereo != 0) &&
        sg == (signed_data != 0)) {
        next_block_length = length;
        next_block_pending = 1;
        TraceEvent(static_cast<uint8_t>(TracePcmKind::Transfer), command, kTracePcmQueued);
        return;
    }
    // The old transfer must end before the new fields are set: its DMA request is lowered on the
    // channel in use at that point, and StopTransfer clears flags and the clock that are filled in
    // below.
    StopTransfer();
    block_length = remaining = length;
    adpcm_reference_pending = ref;
    mode = m;
    auto_init = ai;
    input = in;
    high_speed = hs;
    stereo = st;
    signed_data = sg;
    active = 1;
    adpcm_codes_left = 0;
    TraceEvent(static_cast<uint8_t>(TracePcmKind::Transfer), command);
    if (mode != Silence) {
        RequestData();
        // Starts the accumulator so that the first sample step falls 34 ticks from now, counting
        // rate_numerator per tick. When a whole period is shorter than that, it starts from zero.
        const uint64_t full = static_cast<uint64_t>(rate_divisor) * ClockConstant();
        const uint64_t lead = 34ull * rate_numerator;
        clock_acc = full > lead ? full - lead : 0;
    }
}

// Silence runs as a timed block without DMA: NextSample counts off one unit per step, and the
// 8-bit interrupt comes at the end as for played data.
void SoundBlaster::StartSilence(uint32_t length) {
    if (active && auto_init && mode == Silence && !input && !stereo && !signed_data) {
        next_block_length = length;
        next_block_pending = 1;
        TraceEvent(static_cast<uint8_t>(TracePcmKind::Transfer), command, kTracePcmQueued);
        return;
    }
    StopTransfer();
    mode = Silence;
    active = 1;
    auto_init = input = high_speed = stereo = signed_data = 0;
    block_length = remaining = length;
    next_block_pending = 0;
    adpcm_codes_left = adpcm_reference_pending = 0;
    TraceEvent(static_cast<uint8_t>(TracePcmKind::Transfer), command);
}

void SoundBlaster::StopTransfer() {
    if (active) {
        TraceEvent(static_cast<uint8_t>(TracePcmKind::End), command);
        underruns = 0;
    }
    // drq is cleared directly and the request lowered here, so a late DMA callback finds nothing
    // outstanding and is ignored.
    if (drq) {
        drq = 0;
        if (dma) dma->SetRequest(ChannelInUse(), false);
    }
    prefetch_fill = prefetch_pos = 0;
    active = paused = auto_init = exit_auto_init = next_block_pending = high_speed = 0;
    // The pending interrupt flags are left alone on purpose of order: AdvanceBlock raises the
    // interrupt and then calls this, and the program still has to acknowledge it.
    sample_byte_count = dma_awaited = 0;
    clock_acc = 0;
    current_left = current_right = previous_left = previous_right = 0;
}

// Runs once per sample period. The order of the tests matters: codes left in an ADPCM byte can be
// played even when no new data has come, so they are used before the check for awaited DMA.
void SoundBlaster::NextSample() {
    if (mode == Silence) {
        current_left = current_right = previous_left = previous_right = 0;
        AdvanceBlock(1);
        return;
    }
    const bool adpcm = mode >= Adpcm2 && mode <= Adpcm4;
    if (adpcm && adpcm_codes_left) {
        DecodeAdpcm();
        return;
    }
    // The data is late. The level is held by making previous equal to current, the block does not
    // advance, and the same sample is tried again at the next period.
    if (dma_awaited) {
        ++underruns;
        previous_left = current_left;
        previous_right = current_right;
        return;
    }
    if (adpcm) {
        adpcm_byte = sample_bytes[0];
        sample_byte_count = 0;
        // The first byte after a reference command sets the level the differences start from and
        // resets the step. It makes no output of its own but counts as one byte of the block.
        if (adpcm_reference_pending) {
            adpcm_reference_pending = 0;
            adpcm_reference = adpcm_byte;
            adpcm_step = 0;
            AdvanceBlock(1);
            return;
        }
        adpcm_codes_left = mode == Adpcm2 ? 4 : mode == Adpcm26 ? 3 : 2;
        DecodeAdpcm();
        return;
    }
    // Taken before AdvanceBlock lowers `remaining`, since the result depends on it and must match
    // the number of channels that RequestData asked for.
    const int n = ChannelsPerStep();
    // For input the bytes were already handed over by DmaRead, so only the block count moves on.
    if (!input) {
        previous_left = current_left;
        previous_right = current_right;
        const uint8_t* b = sample_bytes;
        if (mode == Pcm16) {
            uint16_t l = static_cast<uint16_t>(b[0] | b[1] << 8);
            // Flipping the top bit turns unsigned samples into signed ones: 0x8000 becomes 0 and
            // 0x0000 becomes -32768. The 8-bit branch does the same with 0x80 and then moves the
            // byte to the high half.
            if (!signed_data) l ^= 0x8000;
            current_left = static_cast<int16_t>(l);
            if (n == 2) {
                uint16_t r = static_cast<uint16_t>(b[2] | b[3] << 8);
                if (!signed_data) r ^= 0x8000;
                current_right = static_cast<int16_t>(r);
            } else {
                current_right = current_left;
            }
        } else {
            current_left = static_cast<int16_t>(static_cast<uint8_t>(signed_data ? b[0] : b[0] ^ 0x80) << 8);
            current_right = n == 2 ? static_cast<int16_t>(static_cast<uint8_t>(signed_data ? b[1] : b[1] ^ 0x80) << 8)
                                   : current_left;
        }
    }
    sample_byte_count = 0;
    AdvanceBlock(static_cast<uint32_t>(n));
}

// The difference is looked up with the old step, and only then does the step move. From reference
// 128 and step 1, the 4-bit code 6 adds 13 for 141, and its magnitude of 6 reaches the threshold
// of 5, so the step becomes 2. A magnitude of zero lowers the step, and the reference is clamped
// to 0..255 and does not wrap.
uint8_t SoundBlaster::AdpcmStep(uint8_t code, int bits) {
    const int max = bits == 4 ? 3 : bits == 3 ? 4 : 5;
    const int threshold = bits == 4 ? 5 : bits == 3 ? 3 : 1;
    const int magnitude = code & ((1 << (bits - 1)) - 1);
    int s = adpcm_step < max ? adpcm_step : max;
    const int delta = bits == 4 ? kT4[s][code & 15] : bits == 3 ? kT26[s][code & 7] : kT2[s][code & 3];
    if (magnitude >= threshold && s < max)
        ++s;
    else if (magnitude == 0 && s > 0)
        --s;
    adpcm_step = static_cast<uint8_t>(s);
    int v = adpcm_reference + delta;
    adpcm_reference = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    return adpcm_reference;
}

void SoundBlaster::DecodeAdpcm() {
    if (mode == Adpcm4) {
        uint8_t code = adpcm_codes_left == 2 ? adpcm_byte >> 4 : adpcm_byte & 0xF;
        AdpcmStep(code, 4);
    } else if (mode == Adpcm26) {
        // One byte holds codes of 3, 3 and 2 bits, from the top down. The last is shifted left to
        // line up its sign bit with the others: 0xB5 yields 5, 5 and 2. Its low bit is thus always
        // 0, so it can never raise the step.
        uint8_t code = adpcm_codes_left == 3   ? adpcm_byte >> 5
                       : adpcm_codes_left == 2 ? (adpcm_byte >> 2) & 7
                                               : (adpcm_byte & 3) << 1;
        int s = adpcm_step < 4 ? adpcm_step : 4;
        int delta = kT26[s][code];
        if ((code & 3) == 3 && s < 4) ++s;
        if ((code & 3) == 0 && s > 0) --s;
        adpcm_step = static_cast<uint8_t>(s);
        int v = adpcm_reference + delta;
        adpcm_reference = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    } else {
        // The highest pair of bits comes first: with 4 codes left the shift is 6, with 1 left it
        // is 0.
        uint8_t code = (adpcm_byte >> (2 * (adpcm_codes_left - 1))) & 3;
        int s = adpcm_step < 5 ? adpcm_step : 5;
        int delta = kT2[s][code];
        if (code & 1) {
            if (s < 5) ++s;
        } else if (s > 0) {
            --s;
        }
        adpcm_step = static_cast<uint8_t>(s);
        int v = adpcm_reference + delta;
        adpcm_reference = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    // The count drops before AdvanceBlock, because RequestData asks for no new byte while codes
    // are left. The block counts bytes, so it moves on only after a byte's last code.
    --adpcm_codes_left;
    previous_left = current_left;
    previous_right = current_right;
    current_left = current_right = static_cast<int16_t>((adpcm_reference - 128) * 256);
    if (!adpcm_codes_left) AdvanceBlock(1);
}

void SoundBlaster::AdvanceBlock(uint32_t count) {
    if (count < remaining) {
        remaining -= count;
    } else {
        remaining = 0;
        const bool sixteen = mode == Pcm16;
        TraceEvent(static_cast<uint8_t>(TracePcmKind::Irq), sixteen ? 16 : 8,
                   (sixteen ? irq16_pending : irq8_pending) ? kTracePcmIrqStillPending : 0);
        // The interrupt is raised before the transfer is reloaded or stopped. If the flag was
        // still set from the previous block there is no second edge, as UpdateIrq sees the same
        // line already up.
        if (sixteen)
            irq16_pending = 1;
        else
            irq8_pending = 1;
        UpdateIrq();
        // A queued block comes before both reloading and the exit flag. Clearing auto_init makes
        // it the last one, so the next time round this ends in StopTransfer.
        if (auto_init && next_block_pending) {
            block_length = remaining = next_block_length;
            auto_init = 0;
            next_block_pending = 0;
        } else if (auto_init && !exit_auto_init) {
            remaining = block_length;
        } else {
            StopTransfer();
        }
    }
    // StopTransfer may have run just above, so `active` is tested again; a finished transfer must
    // not ask for another byte.
    if (active && mode != Silence) RequestData();
}

// Gets the data for the next step. PCM takes it from the prefetch buffer, refills that for output
// if it has run short, and raises a DMA request only when both fail. ADPCM needs one byte at a
// time and uses the request alone.
void SoundBlaster::RequestData() {
    int n;
    if (mode >= Adpcm2 && mode <= Adpcm4) {
        if (adpcm_codes_left || dma_awaited) return;
        n = 1;
    } else {
        n = TransfersPerSample() * ChannelsPerStep();
        if (TakePrefetched(n)) return;
        if (!input) {
            PrefetchDma();
            if (TakePrefetched(n)) return;
        }
    }
    // Counts transfers, not bytes: a word channel delivers two bytes for each one.
    dma_awaited = static_cast<uint8_t>(n);
    sample_byte_count = 0;
    if (!drq) SetDmaRequest(true);
}

void SoundBlaster::PrefetchDma() {
    prefetch_fill = prefetch_pos = 0;
    if (!dma) return;
    const int ch = ChannelInUse();
    const int f = TransfersPerSample() * ((stereo || ClockConstant() != kClock) ? 2 : 1);
    const uint64_t k = ClockConstant();
    // Asks for about one millisecond of data. With f at 1 and the normal clock constant, 22,050 Hz
    // gives 22 transfers.
    uint64_t want = static_cast<uint64_t>(rate_numerator) * kClock / (rate_divisor * k * 1000) * f;
    // Never reads past the end of the block, so the interrupt still comes at the step where the
    // block ends and the program can change the memory behind it.
    const uint64_t left = static_cast<uint64_t>(TransfersPerSample()) * remaining;
    if (want > left) want = left;
    // The buffer holds 256 bytes, which is 128 transfers on the word channels from 4 up. Rounding
    // down to a multiple of f keeps whole steps together.
    int cap = ch >= 4 ? 128 : 256;
    cap -= cap % f;
    if (want > static_cast<uint64_t>(cap)) want = static_cast<uint64_t>(cap);
    if (want == 0) return;
    const uint32_t interval = static_cast<uint32_t>(rate_divisor * k / rate_numerator);
    int got = dma->PrefetchBlock(ch, static_cast<int>(want), f, interval, prefetch);
    // A negative result counts as nothing fetched, and an incomplete last step is dropped. With an
    // empty buffer RequestData falls back to an ordinary request.
    if (got < 0) got = 0;
    got -= got % f;
    prefetch_fill = static_cast<uint16_t>(got * (ch >= 4 ? 2 : 1));
}

bool SoundBlaster::TakePrefetched(int n) {
    const int ch = ChannelInUse();
    const int bytes = n * (ch >= 4 ? 2 : 1);
    // Leftover bytes too few for a step are thrown away. Nothing is lost, because the controller's
    // registers have not moved past them and the next fetch reads them again.
    if (prefetch_fill - prefetch_pos < bytes || bytes > 4) {
        prefetch_fill = prefetch_pos = 0;
        return false;
    }
    std::memcpy(sample_bytes, prefetch + prefetch_pos, static_cast<size_t>(bytes));
    prefetch_pos = static_cast<uint16_t>(prefetch_pos + bytes);
    sample_byte_count = static_cast<uint8_t>(bytes);
    dma_awaited = 0;
    if (dma) {
        // The address and count move only when a sample is taken, not when it is prefetched, so a
        // program that reads them sees the real playing position. Mode bit 5 makes the address
        // count down.
        DmaChannelRegs& r = dma->Regs(ch);
        for (int i = 0; i < n; ++i) {
            r.current_address = static_cast<uint16_t>(r.current_address + ((r.mode & 0x20) ? -1 : 1));
            // The count register holds one less than the transfers left, so the transfer made at 0
            // is the last one: it wraps to 0xFFFF and signals terminal count.
            if (r.current_count == 0) {
                r.current_count = 0xFFFF;
                dma->TerminalCount(ch);
            } else {
                --r.current_count;
            }
        }
        dma->UpdateSchedule();
    }
    return true;
}

void SoundBlaster::SetDmaRequest(bool level) {
    // Passes on changes only, so callers can ask for a level without checking the present one.
    if ((drq != 0) == level) return;
    drq = level;
    if (dma) dma->SetRequest(ChannelInUse(), level);
}

// Ticks until the step that uses up the held data, or -1 when nothing is running. Sample steps
// before that need no outside event.
int64_t SoundBlaster::NextEventDelay() const {
    if (!active || paused) return -1;
    const int bytes = (mode == Pcm16 ? 2 : 1) * ((stereo || ClockConstant() != kClock) ? 2 : 1);
    const uint64_t held = prefetch_fill > prefetch_pos ? prefetch_fill - prefetch_pos : 0;
    // One step plays what is already in sample_bytes, and the held bytes add their own steps,
    // rounded up: 8 held bytes of 8-bit mono make 9 steps.
    const uint64_t steps = (held + bytes - 1) / bytes + 1;
    const uint64_t need = steps * rate_divisor * ClockConstant();
    if (need <= clock_acc) return 0;
    // Rounds up, since a tick too few would stop just short of the step.
    return static_cast<int64_t>((need - clock_acc + rate_numerator - 1) / rate_numerator);
}

void SoundBlaster::Output(int32_t* left, int32_t* right) const {
    // Below version 4 the speaker switch silences the output; from version 4 on it has no effect
    // here.
    if (!speaker_on && dsp_major < 4) {
        *left = *right = 0;
        return;
    }
    // A held level (an idle DAC) needs no interpolation.
    if (current_left == previous_left && current_right == previous_right) {
        *left = previous_left;
        *right = previous_right;
        return;
    }
    // clock_acc over the period is the fraction of the sample time gone by. Halfway from 0 to
    // 1,000 the output is 500, so the sound runs up to one sample behind the data.
    const int64_t period = static_cast<int64_t>(rate_divisor) * static_cast<int64_t>(ClockConstant());
    const int64_t acc = static_cast<int64_t>(clock_acc);
    *left = static_cast<int32_t>(previous_left + (current_left - previous_left) * acc / period);
    *right = static_cast<int32_t>(previous_right + (current_right - previous_right) * acc / period);
}

// Called by the DMA controller with data for the card. Bytes that come when nothing is awaited are
// ignored, and the request drops with the last awaited transfer.
bool SoundBlaster::DmaWrite(void* self, uint16_t value, bool word) {
    auto* sb = static_cast<SoundBlaster*>(self);
    if (!sb->dma_awaited) return true;
    sb->sample_bytes[sb->sample_byte_count & 3] = static_cast<uint8_t>(value);
    ++sb->sample_byte_count;
    if (word) {
        sb->sample_bytes[sb->sample_byte_count & 3] = static_cast<uint8_t>(value >> 8);
        ++sb->sample_byte_count;
    }
    if (--sb->dma_awaited == 0 && sb->drq) sb->SetDmaRequest(false);
    return true;
}

// Called when the controller wants data from the card. An identification byte goes out first;
// after that, recording delivers silence in the transfer's own format, as no input signal is
// emulated.
bool SoundBlaster::DmaRead(void* self, uint16_t* value, bool word) {
    auto* sb = static_cast<SoundBlaster*>(self);
    if (sb->e2_pending) {
        *value = sb->e2_value;
        sb->e2_pending = 0;
        // The request stays up if a running transfer is using the same channel, because that
        // transfer still waits for its own data.
        if (!(sb->drq && sb->ChannelInUse() == sb->dma8) && sb->dma) sb->dma->SetRequest(sb->dma8, false);
        return true;
    }
    if (!sb->dma_awaited) {
        *value = 0;
        return true;
    }
    // Silence in unsigned 16-bit data is 0x8000. Over a byte channel it goes out as two bytes, low
    // one first: an even number of awaited transfers means the low byte (0), an odd one the high
    // byte (0x80).
    if (sb->mode == Pcm16) {
        if (word)
            *value = sb->signed_data ? 0 : 0x8000;
        else
            *value = (sb->dma_awaited & 1) ? (sb->signed_data ? 0 : 0x80) : 0;
    } else {
        *value = sb->signed_data ? 0 : 0x80;
    }
    if (--sb->dma_awaited == 0) sb->SetDmaRequest(false);
    return true;
}

// The prefetched bytes may no longer match the channel's new setup. Dropping them is enough,
// because TakePrefetched moves the registers only for bytes already played.
void SoundBlaster::DmaChannelChanged(void* self) {
    auto* sb = static_cast<SoundBlaster*>(self);
    sb->prefetch_fill = sb->prefetch_pos = 0;
}

// ---------------------------------------------------------------- mixer chip

void SoundBlaster::ResetMixer() {
    std::memset(mixer_registers, 0, sizeof mixer_registers);
    if (mixer_kind == 1) {
        mixer_registers[0x04] = mixer_registers[0x22] = mixer_registers[0x26] = mixer_registers[0x28] = 0xEE;
    } else if (mixer_kind == 2) {
        for (int r = 0x30; r <= 0x37; ++r) mixer_registers[r] = 0xF8;
        mixer_registers[0x3C] = 0x1F;
        mixer_registers[0x3D] = 0x15;
        mixer_registers[0x3E] = 0x0B;
        for (int r = 0x44; r <= 0x47; ++r) mixer_registers[r] = 0x80;
        UpdateIrqDmaRegisters();
    }
    UpdateMixerGains();
}

// Writes the current settings back as one bit per choice. With irq 5, dma8 1 and dma16 5, register
// 0x80 reads 0x02 and 0x81 reads 0x22.
void SoundBlaster::UpdateIrqDmaRegisters() {
    mixer_registers[0x80] = (irq == 2 || irq == 9) ? 1 : irq == 5 ? 2 : irq == 7 ? 4 : 8;
    uint8_t m = static_cast<uint8_t>(1u << (dma8 & 7));
    if (dma16 >= 0) m |= static_cast<uint8_t>(1u << (dma16 & 7));
    mixer_registers[0x81] = m;
}

void SoundBlaster::WriteMixer(uint8_t v) {
    const uint8_t r = mixer_index;
    if (r == 0) {
        ResetMixer();
        TraceMixerEvent(static_cast<uint8_t>(TraceMixerKind::Control), v);
        return;
    }
    if (mixer_kind == 1) {
        switch (r) {
            case 0x04:
            case 0x22:
            case 0x26:
            case 0x28:
            case 0x2E: mixer_registers[r] = v & 0xEE; break;
            case 0x0A: mixer_registers[r] = v & 0x06; break;
            case 0x0C: mixer_registers[r] = v & 0x2E; break;
            case 0x0E:
                mixer_registers[r] = v & 0x22;
                // The period is worked out again after the write and the accumulator brought below
                // it, as for a new rate.
                clock_acc %= static_cast<uint64_t>(rate_divisor) * ClockConstant();
                break;
            default: break;
        }
    } else {
        // The old registers hold left and right in one byte, the new ones in two. Writing 0xB7 to
        // 0x22 stores 0xB8 and 0x78, and ReadMixer joins the upper halves to 0xB7 again.
        auto split = [this, v](int left) {
            mixer_registers[left] = static_cast<uint8_t>((v & 0xF8) | 0x08);
            mixer_registers[left + 1] = static_cast<uint8_t>(((v & 0x0F) << 4) | 0x08);
        };
        switch (r) {
            case 0x04: split(0x32); break;
            case 0x22: split(0x30); break;
            case 0x26: split(0x34); break;
            case 0x28: split(0x36); break;
            case 0x2E: split(0x38); break;
            case 0x0A: mixer_registers[0x3A] = static_cast<uint8_t>(((v & 7) << 5) | 0x10); break;
            case 0x80:
                // The lowest set bit wins, and with none of the four set the old irq stays.
                // UpdateIrq then moves a pending interrupt to the new line.
                if (v & 1)
                    irq = 9;
                else if (v & 2)
                    irq = 5;
                else if (v & 4)
                    irq = 7;
                else if (v & 8)
                    irq = 10;
                UpdateIrq();
                UpdateIrqDmaRegisters();
                break;
            case 0x81:
                // The request is lowered on the old channel before the numbers change, and raised
                // on the new one if a transfer still waits for data.
                SetDmaRequest(false);
                if (v & 1)
                    dma8 = 0;
                else if (v & 2)
                    dma8 = 1;
                else if (v & 8)
                    dma8 = 3;
                dma16 = (v & 0x20) ? 5 : (v & 0x40) ? 6 : (v & 0x80) ? 7 : -1;
                UpdateIrqDmaRegisters();
                if (dma_awaited && !paused) SetDmaRequest(true);
                break;
            default:
                if (r >= 0x30 && r <= 0x47) mixer_registers[r] = v;
                break;
        }
    }
    UpdateMixerGains();
    const bool control = r == 0x0C || r == 0x0E || r >= 0x3C;
    TraceMixerEvent(static_cast<uint8_t>(control ? TraceMixerKind::Control : TraceMixerKind::Volume), v);
    if (r == 0x80 || r == 0x81) TraceEvent(static_cast<uint8_t>(TracePcmKind::Config), r);
}

uint8_t SoundBlaster::ReadMixer() const {
    const uint8_t r = mixer_index;
    const uint8_t* m = mixer_registers;
    if (mixer_kind == 1) {
        switch (r) {
            case 0x04:
            case 0x22:
            case 0x26:
            case 0x28:
            case 0x2E: return m[r] | 0x11;
            case 0x0A:
            case 0x0C:
            case 0x0E: return m[r];
            default: return 0xFF;
        }
    }
    auto join = [m](int left) { return static_cast<uint8_t>((m[left] & 0xF0) | (m[left + 1] >> 4)); };
    switch (r) {
        case 0x04: return join(0x32);
        case 0x22: return join(0x30);
        case 0x26: return join(0x34);
        case 0x28: return join(0x36);
        case 0x2E: return join(0x38);
        case 0x0A: return m[0x3A] >> 5;
        case 0x80:
        case 0x81: return m[r];
        case 0x82: return static_cast<uint8_t>(irq8_pending | irq16_pending << 1 | mpu_irq_pending << 2);
        default: return (r >= 0x30 && r <= 0x47) ? m[r] : 0xFF;
    }
}

// Works out the gains from the registers, so it must run after each register change. Every result
// is limited to 32768, or 1.0.
void SoundBlaster::UpdateMixerGains() {
    const uint8_t* m = mixer_registers;
    if (mixer_kind == 1) {
        for (int side = 0; side < 2; ++side) {
            // Left is in bits 7 to 5 and right in bits 3 to 1: 0xEE gives level 7 on both sides,
            // full volume.
            auto level = [m, side](int r) { return side == 0 ? m[r] >> 5 : (m[r] >> 1) & 7; };
            int32_t master = kGainA[level(0x22)];
            gain_voice[side] = Limit(GainProduct(master, kGainA[level(0x04)]));
            gain_fm[side] = Limit(GainProduct(master, kGainA[level(0x26)]));
            gain_cd[side] = Limit(GainProduct(master, kGainA[level(0x28)]));
        }
    } else if (mixer_kind == 2) {
        for (int side = 0; side < 2; ++side) {
            // The master may exceed 1.0 here, and only the product with a source's own volume is
            // limited. A quiet source can thus still gain from the amplification.
            int64_t master = GainProduct(kGains.c[m[0x41 + side] >> 6], kGains.b[m[0x30 + side] >> 3]);
            gain_voice[side] = Limit(GainProduct(master, kGains.b[m[0x32 + side] >> 3]));
            gain_fm[side] = Limit(GainProduct(master, kGains.b[m[0x34 + side] >> 3]));
            const bool cd_on = (m[0x3C] >> (side == 0 ? 2 : 1)) & 1;
            gain_cd[side] = cd_on ? Limit(GainProduct(master, kGains.b[m[0x36 + side] >> 3])) : 0;
        }
    } else {
        for (int side = 0; side < 2; ++side) gain_voice[side] = gain_fm[side] = gain_cd[side] = 32768;
    }
}

float SoundBlaster::GetFilterCutoff() const {
    // With mixer 1, bit 5 of register 0x0E turns the fixed 3,200 Hz cutoff off and 0 is returned.
    // Other cards follow the sample rate: 22,050 Hz gives 9,922.5.
    if (mixer_kind == 1) return (mixer_registers[0x0E] & 0x20) ? 0.0f : 3200.0f;
    if (!rate_divisor) return 0.0f;
    return static_cast<float>(rate_numerator / rate_divisor) * 0.45f;
}

// ---------------------------------------------------------------- state

void SoundBlaster::SerializeState(StateStream& s) {
    s.Value(in_reset);
    s.Value(ready_pending);
    s.Value(ready_time);
    s.Value(midi_uart);
    s.Value(command);
    s.Array(params, 4);
    s.Value(param_index);
    s.Value(param_count);
    s.Array(reply_fifo, 64);
    s.Value(reply_head);
    s.Value(reply_count);
    s.Value(last_read);
    s.Value(status_reads);
    s.Value(test_register);
    s.Array(asp_registers, 256);
    s.Value(e2_value);
    s.Value(e2_index);
    s.Value(e2_pending);
    s.Value(block_length);
    s.Value(remaining);
    s.Value(next_block_length);
    for (uint8_t* b : {&mode, &active, &paused, &auto_init, &input, &high_speed, &stereo, &signed_data, &exit_auto_init,
                       &next_block_pending})
        s.Value(*b);
    s.Value(block_size);
    s.Value(rate_numerator);
    s.Value(rate_divisor);
    s.Value(clock_acc);
    s.Array(sample_bytes, 4);
    s.Value(sample_byte_count);
    s.Value(dma_awaited);
    s.Array(prefetch, 256);
    s.Value(prefetch_fill);
    s.Value(prefetch_pos);
    s.Value(drq);
    s.Value(current_left);
    s.Value(current_right);
    s.Value(previous_left);
    s.Value(previous_right);
    for (uint8_t* b : {&speaker_on, &adpcm_reference, &adpcm_step, &adpcm_byte, &adpcm_codes_left,
                       &adpcm_reference_pending, &irq8_pending, &irq16_pending, &mpu_irq_pending})
        s.Value(*b);
    s.Value(irq);
    s.Value(dma8);
    s.Value(dma16);
    s.Value(mixer_index);
    s.Array(mixer_registers, 256);
}

// Brings loaded values back into the ranges the rest of the code relies on: ring and buffer
// positions, table rows and channel numbers are used as indexes without further checks.
void SoundBlaster::AfterLoad() {
    if (param_count > 3) param_count = 3;
    if (param_index > (param_count ? param_count : 3)) param_index = param_count ? param_count : 3;
    reply_head &= 63;
    if (reply_count > 64) reply_count = 64;
    sample_byte_count %= 5;
    if (dma_awaited > 4) dma_awaited = 4;
    if (prefetch_fill > 256) prefetch_fill = 256;
    if (prefetch_pos > prefetch_fill) prefetch_pos = prefetch_fill;
    if (mode > Silence) mode = Silence;
    if (adpcm_step > 5) adpcm_step = 5;
    if (adpcm_codes_left > 4) adpcm_codes_left = 4;
    // Must come before the remainder below, since a zero divisor would make the period zero.
    if (!rate_numerator || !rate_divisor) {
        rate_numerator = 22050;
        rate_divisor = 1;
    }
    // The extra addition handles negative values, for which % gives a negative remainder: -1
    // becomes 3.
    dma8 = ((dma8 % 4) + 4) % 4;
    if (dma16 < 5 || dma16 > 7) dma16 = -1;
    clock_acc %= static_cast<uint64_t>(rate_divisor) * ClockConstant();
    irq = irq < 2 ? 2 : irq > 10 ? 10 : irq;
    // Forgetting the line makes UpdateIrq raise it again if an interrupt is pending in the loaded
    // state.
    asserted_irq = -1;
    UpdateMixerGains();
    UpdateIrq();
}
