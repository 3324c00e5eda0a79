/*
 * Emulates the UltraSound card: its ports, voices, timers, MIDI port, DMA and interrupts. Port
 * writes select a voice and a register and then reach WriteRegister, while Advance turns elapsed
 * ticks into timer counts, sampling requests and voice steps, whose mixed result Output
 * interpolates. Interrupt and DMA causes are kept as plain state, and UpdateIrq and
 * UpdateDmaRequest derive the lines from it, so code that changes a cause, a latch or the mix
 * control has to call them afterwards. NextEventTime predicts the next event from the same state
 * without changing it, so its arithmetic has to agree with the stepping code. The static DMA
 * callbacks get the card as their self pointer.
 */
#include "audio/ultrasound.h"

#include <algorithm>
#include <cstring>

#include "audio/midi_router.h"
#include "audio/sound_trace.h"
#include "devices/dma.h"
#include "devices/pic.h"
#include "base/state_stream.h"

namespace {

// Turns a 12-bit logarithmic level into a linear gain: the top four bits are an exponent, the low
// eight a mantissa with a hidden leading one. Level 0x800 gives 256, 0x900 gives 512 and 4095
// gives 65408, just under the 65536 that StepVoice divides by.
struct VolumeTable {
    uint32_t v[4096];
    VolumeTable() {
        for (uint32_t i = 0; i < 4096; ++i) v[i] = (((i & 0xFF) + 256) << (i >> 8)) >> 8;
    }
};
const VolumeTable kVolume;

// Amounts subtracted from the logarithmic level, where 256 halves the amplitude. The left side
// uses the entry of the pan position and the right side the mirrored one: pan 7 takes 116 off the
// left and 141 off the right. At pan 0 the right side loses 4095, which silences even the highest
// level.
constexpr uint16_t kPanAttenuation[16] = {0, 13, 26, 41, 57, 75, 94, 116, 141, 169, 203, 244, 297, 372, 500, 4095};

// Rounds up so that a predicted time isn't one tick short of the event: 10 units at 4 per tick
// need 3 ticks. The divisor must not be zero.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

UltraSound::UltraSound() { Reset(); }

void UltraSound::ResetVoices() {
    for (GusVoice& v : voices) v = GusVoice();
    std::memset(voice_output, 0, sizeof voice_output);
}

// Brings back the full initial state, including card memory, latches and mix control, which
// ApplyReset leaves alone. The asserted lines are deliberately not cleared here, because the two
// update calls at the end need them to lower what is still raised.
void UltraSound::Reset() {
    ResetVoices();
    active_voices = 0xCD;
    voice_select = register_select = data_low = 0;
    reset_register = dma_control = 0;
    dma_start = 0;
    dma_address = dram_address = 0;
    timer_control = 0;
    timer1_count = timer2_count = timer1_reload = timer2_reload = 0;
    timer1_acc = timer2_acc = 0;
    adlib_command = timer_flags = adlib_status = adlib_data = 0;
    port_2c = port_2e = 0;
    sampling_control = sampling_rate = 0;
    sampling_acc = 0;
    sampling_pending = 0;
    register_4b = 0x1D;
    timer1_irq = timer2_irq = dma_irq = sampling_irq = 0;
    // Bits 7 and 6 are active low: a set bit means that no wave or no ramp interrupt is reported.
    // 0xE0 therefore stands for no interrupt.
    voice_irq_status = 0xE0;
    voice_irq_latched = 0;
    mix_control = 0x0B;
    irq_latch = dma_latch = mix_written = 0;
    register_control = 0;
    jumper = 6;
    midi_control = midi_receive_data = midi_receive_pending = 0;
    midi_transmit_busy = 0;
    voice_clock_acc = 0;
    current_left = current_right = previous_left = previous_right = 0;
    std::fill(dram.begin(), dram.end(), 0);
    // The fill bypasses MarkDirty, so the whole memory is marked at once.
    std::memset(dram_dirty, 1, sizeof dram_dirty);
    UpdateIrq();
    UpdateDmaRequest();
}

// Carries out a write to register 0x4C with bit 0 clear. Card memory, latches, voice count and the
// DMA and memory addresses survive. The interrupt and DMA lines are not recomputed here; the
// caller does that afterwards.
void UltraSound::ApplyReset() {
    ResetVoices();
    reset_register = dma_control = 0;
    sampling_control = sampling_pending = 0;
    timer_control = 0;
    timer1_irq = timer2_irq = dma_irq = sampling_irq = 0;
    voice_irq_status = 0xE0;
    voice_irq_latched = 0;
    current_left = current_right = previous_left = previous_right = 0;
}

// ---------------------------------------------------------------- ports

uint8_t UltraSound::GetMidiStatus() const {
    uint8_t s = 0;
    const bool empty = midi_transmit_busy == 0;
    if (midi_receive_pending) s |= 0x01;
    if (empty) s |= 0x02;
    // Bit 7 reports an interrupt cause: an idle transmitter when control bits 5-6 are 01, or a
    // received byte when control bit 7 is set. Control 0xA0 with an idle transmitter and nothing
    // received reads as 0x82.
    if ((empty && (midi_control & 0x60) == 0x20) || (midi_receive_pending && (midi_control & 0x80))) s |= 0x80;
    return s;
}

// Returns what a port holds without acknowledging anything. ReadPort handles the two reads that
// have side effects and comes here for the rest, so a new side effect belongs there and not in
// this method.
uint8_t UltraSound::PeekPort(uint16_t port) const {
    // The AdLib ports are mapped onto the card's own pair: 0x388 becomes 0x248 and 0x389 becomes
    // 0x249.
    if (port == 0x388 || port == 0x389) port = static_cast<uint16_t>(port - 0x388 + 0x248);
    if ((port & 0x3F0) == 0x240) {
        switch (port & 0xF) {
            case 0x6: return GetIrqStatus();
            case 0x8: return static_cast<uint8_t>(adlib_status | ((adlib_status & 0x60) ? 0x80 : 0));
            case 0x9: return adlib_data;
            case 0xA: return adlib_command;
            case 0xC: return port_2c;
            case 0xE: return port_2e;
            default: return 0xFF;
        }
    }
    switch (port & 7) {
        case 0: return GetMidiStatus();
        case 1: return midi_receive_data;
        case 2: return voice_select;
        case 3: return register_select;
        // Eight-bit registers are placed in the high byte, so port 5 delivers them and port 4
        // reads 0. Pan 7 is 0x0700, for example.
        case 4: return static_cast<uint8_t>(ReadRegister(voice_select, register_select));
        case 5: return static_cast<uint8_t>(ReadRegister(voice_select, register_select) >> 8);
        case 7: return dram[dram_address & 0xFFFFF];
        default: return 0xFF;
    }
}

uint8_t UltraSound::ReadPort(uint16_t port) {
    if (port == 0x388 || port == 0x389) port = static_cast<uint16_t>(port - 0x388 + 0x248);
    if ((port & 0x3F0) == 0x340) {
        switch (port & 7) {
            case 1: {
                const uint8_t v = midi_receive_data;
                // The byte itself stays readable; only the pending flag goes, and it has to go
                // before UpdateIrq for the line to drop.
                midi_receive_pending = 0;
                UpdateIrq();
                return v;
            }
            // Only the high byte acknowledges interrupts. A read of the low byte at port 4 passes
            // through PeekPort and changes nothing.
            case 5: return static_cast<uint8_t>(ReadRegisterPort(true) >> 8);
            default: break;
        }
    }
    return PeekPort(port);
}

// A 3x5 read: the high byte, with the side effects of the interrupt registers.
uint16_t UltraSound::ReadRegisterPort(bool) {
    const uint8_t r = register_select;
    // The value is taken before the acknowledgement, so the program still sees the pending bits
    // that its read clears.
    const uint16_t value = ReadRegister(voice_select, r);
    if (r == 0x41 || r == 0xC1) {
        dma_irq = 0;
        UpdateIrq();
    } else if (r == 0x49 || r == 0xC9) {
        sampling_irq = 0;
        UpdateIrq();
    } else if (r == 0x8F) {
        // The latched status names the voice in its low five bits, and its active-low bits tell
        // which flags to clear. Status 0x63 is a wave interrupt of voice 3, so only bit 7 of its
        // voice_control is cleared. Freeing the latch lets StepVoice report the next waiting
        // voice.
        if (voice_irq_latched) {
            GusVoice& v = voices[voice_irq_status & 0x1F];
            if (!(voice_irq_status & 0x80)) v.voice_control &= 0x7F;
            if (!(voice_irq_status & 0x40)) v.volume_control &= 0x7F;
            voice_irq_latched = 0;
            voice_irq_status |= 0xE0;
        }
        UpdateIrq();
    }
    return value;
}

void UltraSound::WritePort(uint16_t port, uint8_t value) {
    if (port == 0x388 || port == 0x389) port = static_cast<uint16_t>(port - 0x388 + 0x248);
    // The flag lives for exactly one port write: a latch write at 0x24B counts only if the write
    // directly before it went to the mix control at 0x240.
    const bool after_mix = mix_written;
    mix_written = 0;
    if ((port & 0x3F0) == 0x240) {
        switch (port & 0xF) {
            case 0x0:
                mix_control = value;
                mix_written = 1;
                UpdateIrq();
                UpdateDmaRequest();
                break;
            case 0x8: adlib_command = value; break;
            case 0x9:
                // Only index 4, the timer control register, has an effect; data for other indexes
                // is merely kept for reading back.
                if (adlib_command != 4) {
                    adlib_data = value;
                    break;
                }
                // With bit 7 set the write only clears the timer flags, and its other bits are
                // ignored.
                if (value & 0x80) {
                    adlib_status = 0;
                    break;
                }
                // The counter is loaded only when the run bit goes from 0 to 1, so rewriting the
                // register doesn't restart a running timer.
                if ((value & 1) && !(timer_flags & 1)) {
                    timer1_count = timer1_reload;
                    timer1_acc = 0;
                }
                if ((value & 2) && !(timer_flags & 2)) {
                    timer2_count = timer2_reload;
                    timer2_acc = 0;
                }
                // Keeps the run bits 0-1 and the mask bits 5-6, which AdvanceTimers and
                // NextEventTime test.
                timer_flags = value & 0x63;
                break;
            case 0xB:
                // The register control picks the target of port 0x24B: 6 is the jumper register, 0
                // the latches. Bit 6 of the mix control then chooses between them, so 0x48 at
                // 0x240 followed by 0x12 at 0x24B sets the interrupt latch to 0x12.
                if (register_control == 6) {
                    jumper = value;
                } else if (register_control == 0 && after_mix) {
                    if (mix_control & 0x40)
                        irq_latch = value & 0x7F;
                    else
                        dma_latch = value & 0x7F;
                    TraceEvent(static_cast<uint8_t>(TraceGusKind::Latch), (mix_control & 0x40) ? 1 : 0, value & 0x7F);
                    UpdateIrq();
                    UpdateDmaRequest();
                }
                break;
            case 0xC: port_2c = value; break;
            case 0xE: port_2e = value; break;
            case 0xF: register_control = value & 7; break;
            default: break;
        }
        return;
    }
    switch (port & 7) {
        case 0:
            midi_control = value;
            // Both low bits set are the master reset of the serial chip, which drops a received
            // byte and ends a running transmission.
            if ((value & 3) == 3) {
                midi_receive_pending = 0;
                midi_transmit_busy = 0;
            }
            UpdateIrq();
            break;
        case 1:
            TraceMidiByte(value);
            // In loopback mode the byte comes back as received data instead of going to the
            // router. The transmitter is busy for the same time either way.
            if (mix_control & 0x20) {
                midi_receive_data = value;
                midi_receive_pending = 1;
            } else if (router) {
                router->Write(value, kMidiGusMidi);
            }
            // Advance counts this down and calls UpdateIrq when it reaches zero, which is when a
            // transmit interrupt can appear.
            midi_transmit_busy = kMidiByteTicks;
            UpdateIrq();
            break;
        case 2: voice_select = value & 0x1F; break;
        case 3: register_select = value; break;
        case 4: data_low = value; break;
        case 5: {
            const uint8_t r = register_select;
            // Sixteen-bit registers combine the value with the low byte written to port 4 earlier,
            // so the high byte has to come last. With register 0x43 selected, 0x34 at port 4 and
            // then 0x12 at port 5 write 0x1234.
            const bool wide = (r >= 0x01 && r <= 0x05) || (r >= 0x09 && r <= 0x0B) || r == 0x42 || r == 0x43;
            WriteRegister(r, wide ? static_cast<uint16_t>(value << 8 | data_low) : value);
            break;
        }
        case 7:
            if (enabled) {
                // The address wraps at 1 MB and doesn't advance by itself; a program has to set it
                // again through registers 0x43 and 0x44.
                dram[dram_address & 0xFFFFF] = value;
                MarkDirty(dram_address);
            }
            break;
        default: break;
    }
}

// ---------------------------------------------------------------- registers

void UltraSound::WriteRegister(uint8_t reg, uint16_t value) {
    // Recorded before any check, so writes that are ignored during reset appear in the trace too.
    TraceEvent(static_cast<uint8_t>(TraceGusKind::Register), reg, value);
    if (reg > 0x40) {
        WriteGlobalRegister(reg, value);
        return;
    }
    if (reg == 0x0E) {
        active_voices = static_cast<uint8_t>(value | 0xC0);
        // Writing the voice count also changes the selected register, so the next data access uses
        // the written value as its register number until port 3 is written again.
        register_select = static_cast<uint8_t>(value);
        return;
    }
    // Voice registers ignore writes while bit 0 of the reset register is clear.
    if (reg <= 0x0D && (reset_register & 1)) WriteVoiceRegister(voices[voice_select & 31], reg, value);
}

void UltraSound::WriteVoiceRegister(GusVoice& v, uint8_t reg, uint16_t value) {
    // Set between the two halves of a position write and cleared by a write to a different voice
    // register. Meanwhile StepVoice keeps the samples it has, as the address would be a mix of old
    // and new halves.
    v.address_half_written = reg == 0x0A;
    // Addresses have 29 bits, the low nine of them a fraction of a sample. High 0x0012 and low
    // 0x3400 make 0x123400, which is sample 0x91A. For start and end the low five bits are
    // dropped.
    auto high = [&](uint32_t& a) { a = (a & 0xFFFF) | (static_cast<uint32_t>(value & 0x1FFF) << 16); };
    auto low = [&](uint32_t& a) { a = (a & 0x1FFF0000) | (value & 0xFFE0); };
    switch (reg) {
        case 0x00: v.voice_control = static_cast<uint8_t>(value); break;
        case 0x01: v.frequency = value & 0xFFFE; break;
        case 0x02: high(v.start); break;
        case 0x03: low(v.start); break;
        case 0x04:
        case 0x05: {
            // An end already deferred counts as the old one. Without this, writing the new end in
            // two halves would lose the original boundary at the second half.
            const uint32_t before = v.deferred_end_active ? v.deferred_end : v.end;
            if (reg == 0x04)
                high(v.end);
            else
                low(v.end);
            // A forward loop whose end moves behind the position plays on to
            // the old end first, as the chip only compares at the boundary.
            if ((v.voice_control & 0x48) == 0x08 && v.end < v.current && before >= v.current) {
                v.deferred_end = before;
                v.deferred_end_active = 1;
            } else {
                v.deferred_end_active = 0;
            }
            break;
        }
        case 0x06: v.ramp_rate = static_cast<uint8_t>(value); break;
        case 0x07: v.ramp_start = static_cast<uint8_t>(value); break;
        case 0x08: v.ramp_end = static_cast<uint8_t>(value); break;
        case 0x09: v.volume = value & 0xFFFE; break;
        case 0x0A: v.current = (v.current & 0xFFFF) | (static_cast<uint32_t>(value & 0x1FFF) << 16); break;
        // The position keeps its full fraction, unlike the start and end addresses.
        case 0x0B: v.current = (v.current & 0x1FFF0000) | value; break;
        case 0x0C: v.pan = value & 0x0F; break;
        case 0x0D: v.volume_control = static_cast<uint8_t>(value); break;
        default: break;
    }
}

void UltraSound::WriteGlobalRegister(uint8_t reg, uint16_t value) {
    const uint8_t b = static_cast<uint8_t>(value);
    switch (reg) {
        case 0x41:
            // The start address is loaded only when bit 0 goes from 0 to 1; writing the control
            // during a transfer leaves the address where it is.
            if ((b & 1) && !(dma_control & 1)) {
                dma_control = b;
                // On a 16-bit channel the start address counts words within a 256 KB bank, so the
                // lower part is doubled and bits 18-19 stay. A dma_start of 0x4100 gives 0x41000
                // on an 8-bit channel and 0x42000 on a 16-bit one.
                const bool wide = (b & 4) && GetPlaybackDma() >= 4;
                dma_address = wide ? (((dma_start * 32u) & 0x3FFFE) | ((dma_start * 16u) & 0xC0000))
                                   : (dma_start * 16u) & 0xFFFFF;
                TraceEvent(static_cast<uint8_t>(TraceGusKind::Dma), 0, b);
            } else {
                dma_control = b;
            }
            UpdateDmaRequest();
            break;
        case 0x42: dma_start = value; break;
        case 0x43: dram_address = (dram_address & 0xF0000) | value; break;
        case 0x44: dram_address = (dram_address & 0xFFFF) | (static_cast<uint32_t>(b & 0x0F) << 16); break;
        case 0x45:
            timer_control = b;
            // Clearing a timer's enable bit is also how a program acknowledges its interrupt.
            if (!(b & 4)) timer1_irq = 0;
            if (!(b & 8)) timer2_irq = 0;
            UpdateIrq();
            break;
        case 0x46: timer1_reload = b; break;
        case 0x47: timer2_reload = b; break;
        case 0x48: sampling_rate = b; break;
        case 0x49:
            // A new start begins with a full sample period and no waiting byte; stopping discards
            // the bytes that were waiting.
            if ((b & 1) && !(sampling_control & 1)) {
                sampling_acc = 0;
                sampling_pending = 0;
            } else if (!(b & 1)) {
                sampling_pending = 0;
            }
            sampling_control = b;
            UpdateDmaRequest();
            break;
        case 0x4B: register_4b = b; break;
        case 0x4C:
            if (!(b & 1)) {
                ApplyReset();
            } else {
                // The voice clock restarts only on leaving reset, so later changes to bits 1 and 2
                // don't disturb the frame timing.
                if (!(reset_register & 1)) voice_clock_acc = 0;
                reset_register = b & 7;
            }
            UpdateIrq();
            UpdateDmaRequest();
            break;
        default: break;
    }
}

// Builds the 16-bit view of a register without changing anything; ReadRegisterPort adds the
// acknowledgements. Voice registers are read at their write number plus 0x80, so numbers 0x00-0x0D
// return 0.
uint16_t UltraSound::ReadRegister(int voice, uint8_t reg) const {
    const GusVoice& v = voices[voice & 31];
    uint8_t r = reg;
    // The global registers can be read with bit 7 set or clear: 0xC9 is folded to 0x49.
    if ((r & 0x7F) >= 0x41 && (r & 0x7F) <= 0x4C) r &= 0x7F;
    switch (r) {
        case 0x80: return static_cast<uint16_t>(v.voice_control << 8);
        case 0x81: return v.frequency;
        case 0x82: return static_cast<uint16_t>((v.start >> 16) & 0x1FFF);
        case 0x83: return static_cast<uint16_t>(v.start & 0xFFE0);
        case 0x84: return static_cast<uint16_t>((v.end >> 16) & 0x1FFF);
        case 0x85: return static_cast<uint16_t>(v.end & 0xFFE0);
        case 0x86: return static_cast<uint16_t>(v.ramp_rate << 8);
        case 0x87: return static_cast<uint16_t>(v.ramp_start << 8);
        case 0x88: return static_cast<uint16_t>(v.ramp_end << 8);
        case 0x89: return v.volume;
        case 0x8A: return static_cast<uint16_t>((v.current >> 16) & 0x1FFF);
        case 0x8B: return static_cast<uint16_t>(v.current & 0xFFFF);
        case 0x8C: return static_cast<uint16_t>(v.pan << 8);
        case 0x8D: return static_cast<uint16_t>(v.volume_control << 8);
        case 0x8E: return static_cast<uint16_t>(active_voices << 8);
        case 0x8F: return static_cast<uint16_t>((voice_irq_status | (voice_irq_latched ? 0 : 0xE0)) << 8);
        // Bit 6 reads as the pending interrupt, whereas the stored bit 6 is the data size that
        // DmaByte uses; the two must not be merged.
        case 0x41: return static_cast<uint16_t>(((dma_control & 0xBF) | (dma_irq ? 0x40 : 0)) << 8);
        case 0x42: return dma_start;
        case 0x43: return static_cast<uint16_t>(dram_address & 0xFFFF);
        case 0x44: return static_cast<uint16_t>(((dram_address >> 16) & 0x0F) << 8);
        case 0x45: return static_cast<uint16_t>(timer_control << 8);
        case 0x46: return static_cast<uint16_t>(timer1_reload << 8);
        case 0x47: return static_cast<uint16_t>(timer2_reload << 8);
        case 0x48: return static_cast<uint16_t>(sampling_rate << 8);
        case 0x49: return static_cast<uint16_t>(((sampling_control & 0xBF) | (sampling_irq ? 0x40 : 0)) << 8);
        case 0x4B: return static_cast<uint16_t>(register_4b << 8);
        case 0x4C: return static_cast<uint16_t>(reset_register << 8);
        default: return 0;
    }
}

// ---------------------------------------------------------------- clocks

void UltraSound::Advance(uint32_t ticks) {
    if (!enabled) return;
    // Skips the timer, MIDI and sampling work while none of them is running. The voices have their
    // own condition below.
    if ((timer_flags & 3) || midi_transmit_busy || (sampling_control & 1)) {
        AdvanceTimers(ticks);
        if (midi_transmit_busy) {
            midi_transmit_busy = midi_transmit_busy > ticks ? midi_transmit_busy - ticks : 0;
            if (!midi_transmit_busy) UpdateIrq();
        }
        AdvanceSampling(ticks);
    }
    if (reset_register & 1) {
        // Whole frames are taken from the accumulator and the remainder is kept, so no time is
        // lost between calls. A frame costs one unit per active voice, which makes the mixing rate
        // fall as the voice count rises.
        voice_clock_acc += static_cast<uint64_t>(ticks) * kVoiceTickAdd;
        const uint64_t step = static_cast<uint64_t>(VoiceCount()) * kVoiceUnit;
        while (voice_clock_acc >= step) {
            voice_clock_acc -= step;
            MixVoices();
        }
    }
}

void UltraSound::AdvanceTimers(uint32_t ticks) {
    // Holds one timer's bits and references to its fields, so a single loop serves both. run_bit
    // and mask_bit belong to timer_flags, enable_bit to timer_control, and status is what an
    // overflow adds to adlib_status.
    struct Timer {
        uint8_t run_bit, mask_bit, status, enable_bit;
        uint8_t& count;
        uint8_t& reload;
        uint64_t& acc;
        uint8_t& irq;
        uint64_t unit;
    };
    Timer timers[2] = {{1, 0x40, 0xC0, 4, timer1_count, timer1_reload, timer1_acc, timer1_irq, kTimer1Unit},
                       {2, 0x20, 0xA0, 8, timer2_count, timer2_reload, timer2_acc, timer2_irq, kTimer2Unit}};
    for (Timer& t : timers) {
        if (!(timer_flags & t.run_bit)) continue;
        t.acc += static_cast<uint64_t>(ticks) * kVoiceTickAdd;
        uint64_t n = t.acc / t.unit;
        t.acc %= t.unit;
        // Counts up to 256 and starts again from the reload value, possibly several times in one
        // call. With count 250, reload 200 and 10 steps, 6 steps overflow and the remaining 4
        // leave 204. As space is at least 1, the loop ends.
        while (n > 0) {
            const uint64_t space = 256u - t.count;
            if (n < space) {
                t.count = static_cast<uint8_t>(t.count + n);
                break;
            }
            n -= space;
            t.count = t.reload;
            // The mask bit only suppresses the AdLib status flag; the card's own interrupt depends
            // on timer_control alone.
            if (!(timer_flags & t.mask_bit)) adlib_status |= t.status;
            if (timer_control & t.enable_bit) {
                t.irq = 1;
                UpdateIrq();
            }
        }
    }
}

void UltraSound::AdvanceSampling(uint32_t ticks) {
    if (!(sampling_control & 1)) return;
    sampling_acc += static_cast<uint64_t>(ticks) * kVoiceTickAdd;
    const uint64_t period = (sampling_rate + 2ull) * kVoiceUnit * ((sampling_control & 4) ? 2 : 1);
    while (sampling_acc >= period) {
        sampling_acc -= period;
        // At most four bytes wait for the DMA controller; periods beyond that add nothing.
        if (sampling_pending < 4) ++sampling_pending;
        UpdateDmaRequest();
    }
}

void UltraSound::MixVoices() {
    int32_t left = 0, right = 0;
    const int n = VoiceCount();
    // The voices are stepped even when bit 1 of the reset register mutes the output, because their
    // positions, ramps and interrupts have to go on.
    for (int i = 0; i < n; ++i) StepVoice(voices[i], i, left, right);
    // The old frame is kept so that Output can slide from it to the new one.
    previous_left = current_left;
    previous_right = current_right;
    if (reset_register & 2) {
        current_left = static_cast<int16_t>(std::clamp(left, -32768, 32767));
        current_right = static_cast<int16_t>(std::clamp(right, -32768, 32767));
    } else {
        current_left = current_right = 0;
    }
}

void UltraSound::FetchVoiceSamples(GusVoice& v) {
    const uint32_t i = v.current >> 9;
    const bool wide = v.voice_control & 4;
    // The width is part of the key, so switching a voice between 8 and 16 bits fetches again even
    // at the same position.
    const uint32_t key = (wide ? 1u << 30 : 0u) | (i & 0xFFFFF);
    if (key == v.cached_position) return;
    v.cached_position = key;
    if (wide) {
        // For 16-bit data the index counts words within a 256 KB bank: index 0x40010 reads 0x40020
        // and 0x40022. The second sample wraps inside the bank, so index 0x5FFFF pairs 0x7FFFE
        // with 0x40000.
        const uint32_t a = ((i & 0x1FFFF) * 2) | (i & 0xC0000);
        const uint32_t b = ((i * 2 + 2) & 0x3FFFE) | (i & 0xC0000);
        v.sample_a = static_cast<int16_t>(dram[a] | dram[(a + 1) & 0xFFFFF] << 8);
        v.sample_b = static_cast<int16_t>(dram[b] | dram[(b + 1) & 0xFFFFF] << 8);
    } else {
        // Multiplying by 256 brings 8-bit samples to the 16-bit range, so the mixing needs no case
        // for the width.
        v.sample_a = static_cast<int16_t>(static_cast<int8_t>(dram[i & 0xFFFFF]) * 256);
        v.sample_b = static_cast<int16_t>(static_cast<int8_t>(dram[(i + 1) & 0xFFFFF]) * 256);
    }
}

// Adds the voice's sample at its present position and volume, then moves the position, then the
// volume ramp, and last latches an interrupt. A silent voice skips the mixing only; its position
// and ramp still move.
void UltraSound::StepVoice(GusVoice& v, int index, int32_t& left, int32_t& right) {
    const int level = v.volume >> 4;
    const int li = level - kPanAttenuation[v.pan & 15], ri = level - kPanAttenuation[15 - (v.pan & 15)];
    const int64_t lg = li > 0 ? kVolume.v[li] : 0, rg = ri > 0 ? kVolume.v[ri] : 0;
    const bool audible = lg != 0 || rg != 0;
    if (audible) {
        if (!v.address_half_written) FetchVoiceSamples(v);
        // Interpolates linearly with the nine fraction bits: samples 1000 and 2000 at fraction 256
        // give 1500.
        const int32_t s = v.sample_a + (((v.sample_b - v.sample_a) * static_cast<int32_t>(v.current & 0x1FF)) >> 9);
        const int64_t l = lg * s / 65536, r = rg * s / 65536;
        left += static_cast<int32_t>(l);
        right += static_cast<int32_t>(r);
        voice_output[index] = static_cast<int16_t>(std::clamp<int64_t>(l + r, -32768, 32767));
    } else {
        voice_output[index] = 0;
    }

    // Either of the two low control bits stops the voice. It then keeps sounding at its resting
    // position as long as its volume is audible.
    if (!(v.voice_control & 3)) {
        // The position moves by half the register value in 1/512 samples, so a frequency of 1024
        // advances one sample per frame.
        const int64_t step = v.frequency / 2;
        const int64_t end = v.deferred_end_active ? v.deferred_end : v.end;
        const int64_t start = v.start;
        const bool down = v.voice_control & 0x40;
        int64_t pos = down ? static_cast<int64_t>(v.current) - step : static_cast<int64_t>(v.current) + step;
        bool keep = true;
        // Only a position beyond the boundary counts; landing exactly on it does not.
        // WaveStepsToBoundary relies on the same rule.
        if ((down && pos < start) || (!down && pos > end)) {
            v.deferred_end_active = 0;
            if (v.voice_control & 0x20) v.voice_control |= 0x80;
            if ((v.voice_control & 0x18) == 0x18) {
                // A two-way loop reflects the overshoot and turns round: with the end at 1000,
                // position 1030 becomes 970.
                pos = down ? 2 * start - pos : 2 * end - pos;
                v.voice_control ^= 0x40;
            } else if (v.voice_control & 0x08) {
                // A one-way loop carries the overshoot over to keep its pitch: with start 100 and
                // end 1000, position 1030 becomes 130.
                pos = down ? pos + (end - start) : pos - (end - start);
            } else if (!(v.volume_control & 4)) {
                // Without a loop the voice stops and keeps the position from before this step. If
                // bit 2 of volume_control is set, neither happens and the position runs on past
                // the end.
                v.voice_control |= 1;
                keep = false;
            }
        }
        if (keep) v.current = static_cast<uint32_t>(pos) & 0x1FFFFFFF;
        if (audible && !v.address_half_written) FetchVoiceSamples(v);
    }

    if (!(v.volume_control & 3)) {
        // The top two bits of the ramp rate set the pace: 0 adds eight times the increment per
        // frame, 1 the plain increment, 2 adds it in one frame out of 8 and 3 in one out of 64.
        // Rate 0x85 thus moves the volume by 5 in one frame out of 8.
        const int d = v.ramp_rate >> 6;
        bool move = true;
        if (d >= 2) {
            const int every = d == 2 ? 8 : 64;
            if (++v.ramp_counter < every) {
                move = false;
            } else {
                v.ramp_counter = 0;
            }
        }
        if (move) {
            const int32_t inc = (v.ramp_rate & 0x3F) * (d == 0 ? 8 : 1);
            // The ramp works on the volume without its lowest bit, a 15-bit range, so the 8-bit
            // limits are scaled by 128.
            const int32_t low = v.ramp_start * 128, high = v.ramp_end * 128;
            const bool down = v.volume_control & 0x40;
            int32_t nv = down ? (v.volume >> 1) - inc : (v.volume >> 1) + inc;
            if ((down && nv < low) || (!down && nv > high)) {
                if (v.volume_control & 0x20) v.volume_control |= 0x80;
                if ((v.volume_control & 0x18) == 0x18) {
                    // Multiplying by 256 doubles the scaled limit, so this is the same reflection
                    // as for the position.
                    nv = down ? v.ramp_start * 256 - nv : v.ramp_end * 256 - nv;
                    v.volume_control ^= 0x40;
                } else if (v.volume_control & 0x08) {
                    nv = down ? nv + (high - low) : nv - (high - low);
                } else {
                    // A ramp without a loop ends exactly on its limit and sets its own stop bit.
                    nv = down ? low : high;
                    v.volume_control |= 1;
                }
            }
            v.volume = static_cast<uint16_t>(std::clamp(nv, 0, 0x7FFF) * 2);
        }
    }

    // One interrupt is latched at a time. Other voices keep bit 7 in their controls and are picked
    // up in a later frame, after register 0x8F has been read. A zero in bit 7 or 6 names the
    // cause, so voice 5 with both gives 0x25.
    if (!voice_irq_latched && ((v.voice_control | v.volume_control) & 0x80)) {
        voice_irq_status = static_cast<uint8_t>(index | 0x20 | ((v.voice_control & 0x80) ? 0 : 0x80) |
                                                ((v.volume_control & 0x80) ? 0 : 0x40));
        voice_irq_latched = 1;
        TraceEvent(static_cast<uint8_t>(TraceGusKind::VoiceIrq), static_cast<uint8_t>(index), voice_irq_status);
        UpdateIrq();
    }
}

void UltraSound::Output(int32_t* left, int32_t* right) const {
    if (!enabled || !(reset_register & 1) || (mix_control & 2)) {
        *left = *right = 0;
        return;
    }
    // Slides from the previous frame to the current one by the part of the frame that has elapsed.
    // With 100 before, 300 now and a quarter of the frame gone, the result is 150.
    const int64_t span = static_cast<int64_t>(VoiceCount()) * kVoiceUnit;
    const int64_t acc = static_cast<int64_t>(voice_clock_acc);
    *left = static_cast<int32_t>(previous_left + (current_left - previous_left) * acc / span);
    *right = static_cast<int32_t>(previous_right + (current_right - previous_right) * acc / span);
}

uint64_t UltraSound::WaveStepsToBoundary(const GusVoice& v) const {
    // A stopped voice, or one without the wave interrupt enabled, has no event to predict.
    // Frequencies of 0 and 1 give a step of zero, which would divide by zero below.
    if ((v.voice_control & 0x23) != 0x20 || v.frequency <= 1) return kNone;
    const uint64_t step = v.frequency / 2;
    const bool down = v.voice_control & 0x40;
    const uint32_t end = v.deferred_end_active ? v.deferred_end : v.end;
    const int64_t dist = down ? static_cast<int64_t>(v.current) - v.start : static_cast<int64_t>(end) - v.current;
    if (dist < static_cast<int64_t>(step)) return 1;
    // The extra step is needed because reaching the boundary isn't crossing it: distance 100 at
    // step 50 lands on the end after two frames and passes it in the third.
    return static_cast<uint64_t>(dist) / step + 1;
}

uint64_t UltraSound::RampStepsToEnd(const GusVoice& v) const {
    const uint32_t inc = (v.ramp_rate & 0x3F) * ((v.ramp_rate >> 6) == 0 ? 8u : 1u);
    if ((v.volume_control & 0x23) != 0x20 || inc == 0) return kNone;
    const int32_t cur = v.volume >> 1;
    const bool down = v.volume_control & 0x40;
    const int32_t limit = down ? v.ramp_start * 128 : v.ramp_end * 128;
    const int32_t dist = down ? cur - limit : limit - cur;
    uint64_t n = dist < static_cast<int32_t>(inc) ? 1 : static_cast<uint64_t>(dist) / inc + 1;
    const int d = v.ramp_rate >> 6;
    if (d >= 2) {
        n *= d == 2 ? 8 : 64;
        // Frames already counted towards the next move are taken off: three moves at one per 8
        // frames with the counter at 5 take 24 - 5 = 19 frames.
        n = n > v.ramp_counter ? n - v.ramp_counter : 1;
    }
    return n;
}

// Gives the number of ticks until the nearest event that can change an interrupt, a timer flag or
// a DMA request, at least 1, or kNone when nothing is due.
uint64_t UltraSound::NextEventTime() const {
    if (!enabled) return kNone;
    uint64_t best = kNone;
    // Voice events matter only with the voices running and their interrupt enabled. While one
    // interrupt is latched no other can follow, so nothing needs predicting.
    if ((reset_register & 5) == 5 && !voice_irq_latched) {
        const int n = VoiceCount();
        uint64_t steps = kNone;
        for (int i = 0; i < n && steps != 0; ++i) {
            const GusVoice& v = voices[i];
            // A voice with a flag already waiting will be latched in the next frame, so zero steps
            // end the search and give the shortest wait.
            if ((v.voice_control | v.volume_control) & 0x80) steps = 0;
            steps = std::min({steps, WaveStepsToBoundary(v), RampStepsToEnd(v)});
        }
        if (steps == 0) {
            best = 1;
        } else if (steps != kNone) {
            const uint64_t d = static_cast<uint64_t>(n) * steps * kVoiceUnit;
            best = d <= voice_clock_acc ? 1 : CeilDiv(d - voice_clock_acc, kVoiceTickAdd);
        }
    }
    auto timer = [&](bool runs, bool can_flag, bool can_irq, uint8_t count, uint64_t acc, uint64_t unit) {
        // An overflow counts only if it would change something, that is set a flag not yet set or
        // raise an interrupt not yet pending.
        if (!runs || !(can_flag || can_irq)) return;
        const uint64_t due = (256u - count) * unit;
        const uint64_t t = due <= acc ? 1 : CeilDiv(due - acc, kVoiceTickAdd);
        best = std::min(best, t);
    };
    timer(timer_flags & 1, !(timer_flags & 0x40) && !(adlib_status & 0x40), !timer1_irq && (timer_control & 4),
          timer1_count, timer1_acc, kTimer1Unit);
    timer(timer_flags & 2, !(timer_flags & 0x20) && !(adlib_status & 0x20), !timer2_irq && (timer_control & 8),
          timer2_count, timer2_acc, kTimer2Unit);
    if (midi_transmit_busy) best = std::min<uint64_t>(best, midi_transmit_busy);
    // With a byte already waiting the DMA request has been made, so only the first byte after an
    // empty queue is an event.
    if ((sampling_control & 1) && sampling_pending == 0) {
        const uint64_t period = (sampling_rate + 2ull) * kVoiceUnit * ((sampling_control & 4) ? 2 : 1);
        const uint64_t t = period <= sampling_acc ? 1 : CeilDiv(period - sampling_acc, kVoiceTickAdd);
        best = std::min(best, std::max<uint64_t>(t, 1));
    }
    return best;
}

// ---------------------------------------------------------------- interrupts and DMA

uint8_t UltraSound::GetIrqStatus() const {
    uint8_t s = 0;
    if (midi_transmit_busy == 0 && (midi_control & 0x60) == 0x20) s |= 0x01;
    if (midi_receive_pending && (midi_control & 0x80)) s |= 0x02;
    if (timer1_irq) s |= 0x04;
    if (timer2_irq) s |= 0x08;
    // Bits 5 and 6 are the inverted cause bits of the latched voice, shown only while the reset
    // register enables voice interrupts.
    if (voice_irq_latched && (reset_register & 4)) {
        if (!(voice_irq_status & 0x80)) s |= 0x20;
        if (!(voice_irq_status & 0x40)) s |= 0x40;
    }
    // Playback DMA and sampling share bit 7, and bit 5 of each one's own control register enables
    // it.
    if ((dma_irq && (dma_control & 0x20)) || (sampling_irq && (sampling_control & 0x20))) s |= 0x80;
    return s;
}

int UltraSound::GetIrqNumber(int channel) const {
    return kGusIrqTable[channel == 0 ? (irq_latch & 7) : ((irq_latch >> 3) & 7)];
}

void UltraSound::UpdateIrq() {
    int want[2] = {0, 0};
    if (enabled && (mix_control & 8)) {
        const uint8_t s = GetIrqStatus();
        const bool one_line = irq_latch & 0x40;
        const int l1 = GetIrqNumber(0), l2 = GetIrqNumber(1);
        if (l1 && ((s & 0xFC) || (one_line && (s & 3)))) want[0] = l1;
        if (!one_line && l2 && (s & 3)) want[1] = l2;
        if (want[1] == want[0]) want[1] = 0;
    }
    // Lines no longer wanted are lowered before new ones are raised. A line wanted before and
    // after is left alone, so the interrupt controller sees no false edge.
    for (int i = 0; i < 2; ++i) {
        const int line = asserted_irq[i];
        if (line && line != want[0] && line != want[1] && pic) pic->SetIrq(line, false);
    }
    for (int i = 0; i < 2; ++i) {
        const int line = want[i];
        if (line && line != asserted_irq[0] && line != asserted_irq[1] && pic) pic->SetIrq(line, true);
    }
    asserted_irq[0] = want[0];
    asserted_irq[1] = want[1];
}

int UltraSound::GetPlaybackDma() const {
    if (!enabled || !(mix_control & 8)) return -1;
    return kGusDmaTable[dma_latch & 7];
}

int UltraSound::GetRecordDma() const {
    if (!enabled || !(mix_control & 8)) return -1;
    // Latch bit 6 makes recording use the playback channel; otherwise bits 3-5 select its own.
    return kGusDmaTable[(dma_latch & 0x40) ? (dma_latch & 7) : ((dma_latch >> 3) & 7)];
}

void UltraSound::UpdateDmaRequest() {
    // Works like UpdateIrq, but with -1 for none because 0 is a valid channel number. On a shared
    // channel a single request serves both directions.
    int want[2] = {-1, -1};
    if (dma_control & 1) want[0] = GetPlaybackDma();
    if ((sampling_control & 1) && sampling_pending > 0) want[1] = GetRecordDma();
    if (want[1] == want[0]) want[1] = -1;
    for (int i = 0; i < 2; ++i) {
        const int c = asserted_dma[i];
        if (c >= 0 && c != want[0] && c != want[1] && dma) dma->SetRequest(c, false);
    }
    for (int i = 0; i < 2; ++i) {
        const int c = want[i];
        if (c >= 0 && c != asserted_dma[0] && c != asserted_dma[1] && dma) dma->SetRequest(c, true);
    }
    asserted_dma[0] = want[0];
    asserted_dma[1] = want[1];
}

uint8_t UltraSound::DmaByte(uint32_t address, uint8_t value, bool) {
    if (!(dma_control & 0x80)) return value;
    // Control bit 7 flips the top bit of a sample to change its signedness. With 16-bit data,
    // control bit 6, only the high bytes at odd addresses are flipped.
    if (!(dma_control & 0x40) || (address & 1)) return value ^ 0x80;
    return value;
}

bool UltraSound::DmaWrite(void* self, uint16_t value, bool word) {
    auto* g = static_cast<UltraSound*>(self);
    // Bytes are stored only while a transfer towards card memory is running; otherwise they are
    // accepted and dropped.
    if ((g->dma_control & 3) != 1) return true;
    const uint32_t a = g->dma_address;
    g->dram[a] = g->DmaByte(a, static_cast<uint8_t>(value), true);
    g->MarkDirty(a);
    if (word) {
        const uint32_t b = (a + 1) & 0xFFFFF;
        g->dram[b] = g->DmaByte(b, static_cast<uint8_t>(value >> 8), true);
        g->MarkDirty(b);
        // Word transfers stay in their 256 KB bank, so 0x7FFFE is followed by 0x40000, while byte
        // transfers wrap at 1 MB.
        g->dma_address = ((a + 2) & 0x3FFFF) | (a & 0xC0000);
    } else {
        g->dma_address = (a + 1) & 0xFFFFF;
    }
    return true;
}

bool UltraSound::DmaRead(void* self, uint16_t* value, bool word) {
    auto* g = static_cast<UltraSound*>(self);
    const bool latches_off = !(g->mix_control & 8);
    // When both directions share a channel its requests arrive here, so sampling answers whenever
    // no playback transfer is running.
    if (!(g->dma_control & 1) && (g->sampling_control & 1) && (latches_off || g->GetRecordDma() == g->GetPlaybackDma()))
        return ReadSamplingByte(self, value, word);
    if ((g->dma_control & 3) != 3) return true;
    const uint32_t a = g->dma_address;
    uint16_t v = g->DmaByte(a, g->dram[a], false);
    if (word) {
        const uint32_t b = (a + 1) & 0xFFFFF;
        v = static_cast<uint16_t>(v | g->DmaByte(b, g->dram[b], false) << 8);
        g->dma_address = ((a + 2) & 0x3FFFF) | (a & 0xC0000);
    } else {
        g->dma_address = (a + 1) & 0xFFFFF;
    }
    *value = v;
    return true;
}

void UltraSound::DmaTerminalCount(void* self) {
    auto* g = static_cast<UltraSound*>(self);
    if (g->dma_control & 1) {
        g->dma_irq = 1;
        // The run bit has to go before UpdateDmaRequest, or the request would stay raised. The
        // interrupt flag is set even when it is disabled; GetIrqStatus decides whether it shows.
        g->dma_control &= 0xFE;
        g->TraceEvent(static_cast<uint8_t>(TraceGusKind::Dma), 1, g->dma_control);
        g->UpdateDmaRequest();
        g->UpdateIrq();
    } else if ((g->sampling_control & 1) && (!(g->mix_control & 8) || g->GetRecordDma() == g->GetPlaybackDma())) {
        FinishSampling(self);
    }
}

bool UltraSound::RecordWrite(void*, uint16_t, bool) { return true; }

bool UltraSound::ReadSamplingByte(void* self, uint16_t* value, bool) {
    auto* g = static_cast<UltraSound*>(self);
    if (!(g->sampling_control & 1) || g->sampling_pending == 0) return true;
    // Recording delivers silence: control bit 7 chooses between 0x00 and 0x80, and both halves of
    // a word get the same byte.
    const uint8_t b = (g->sampling_control & 0x80) ? 0x00 : 0x80;
    *value = static_cast<uint16_t>(b | b << 8);
    // The request drops with the last waiting byte and returns when AdvanceSampling adds one.
    if (--g->sampling_pending == 0) g->UpdateDmaRequest();
    return true;
}

void UltraSound::FinishSampling(void* self) {
    auto* g = static_cast<UltraSound*>(self);
    if (!(g->sampling_control & 1)) return;
    g->sampling_pending = 0;
    g->sampling_control &= 0xFE;
    g->sampling_irq = 1;
    g->UpdateDmaRequest();
    g->UpdateIrq();
}

// ---------------------------------------------------------------- state

void UltraSound::SetDramTracking(bool on) {
    // Switching the tracking on marks the whole memory, so the first user of the marks starts from
    // a complete picture.
    if (on && !dram_tracking) std::memset(dram_dirty, 1, sizeof dram_dirty);
    dram_tracking = on;
}

// The order of these calls is the layout of the saved state, so inserting or moving one makes
// existing states unreadable. The asserted lines are left out; AfterLoad derives them again. The
// card memory is present only if the card is enabled, so that setting has to match when loading.
void UltraSound::SerializeState(StateStream& s) {
    for (GusVoice& v : voices) {
        s.Value(v.start);
        s.Value(v.end);
        s.Value(v.current);
        s.Value(v.frequency);
        s.Value(v.volume);
        s.Value(v.voice_control);
        s.Value(v.volume_control);
        s.Value(v.ramp_rate);
        s.Value(v.ramp_start);
        s.Value(v.ramp_end);
        s.Value(v.pan);
        s.Value(v.ramp_counter);
        s.Value(v.cached_position);
        s.Value(v.sample_a);
        s.Value(v.sample_b);
        s.Value(v.address_half_written);
        s.Value(v.deferred_end);
        s.Value(v.deferred_end_active);
    }
    s.Value(active_voices);
    s.Value(voice_select);
    s.Value(register_select);
    s.Value(data_low);
    s.Value(reset_register);
    s.Value(dma_control);
    s.Value(dma_start);
    s.Value(dma_address);
    s.Value(dram_address);
    s.Value(timer_control);
    s.Value(timer1_count);
    s.Value(timer2_count);
    s.Value(timer1_reload);
    s.Value(timer2_reload);
    s.Value(timer1_acc);
    s.Value(timer2_acc);
    s.Value(adlib_command);
    s.Value(timer_flags);
    s.Value(adlib_status);
    s.Value(adlib_data);
    s.Value(port_2c);
    s.Value(port_2e);
    s.Value(sampling_control);
    s.Value(sampling_rate);
    s.Value(sampling_acc);
    s.Value(sampling_pending);
    s.Value(register_4b);
    s.Value(timer1_irq);
    s.Value(timer2_irq);
    s.Value(dma_irq);
    s.Value(sampling_irq);
    s.Value(voice_irq_status);
    s.Value(voice_irq_latched);
    s.Value(mix_control);
    s.Value(irq_latch);
    s.Value(dma_latch);
    s.Value(mix_written);
    s.Value(register_control);
    s.Value(jumper);
    s.Value(midi_control);
    s.Value(midi_receive_data);
    s.Value(midi_receive_pending);
    s.Value(midi_transmit_busy);
    s.Value(voice_clock_acc);
    s.Value(current_left);
    s.Value(current_right);
    s.Value(previous_left);
    s.Value(previous_right);
    if (enabled) s.Array(dram.data(), kDramSize);
}

void UltraSound::AfterLoad() {
    // Brings loaded values back into the ranges that register writes keep, since the state may
    // hold anything.
    for (GusVoice& v : voices) {
        v.start &= 0x1FFFFFE0;
        v.end &= 0x1FFFFFE0;
        v.current &= 0x1FFFFFFF;
        v.frequency &= 0xFFFE;
        v.volume &= 0xFFFE;
        v.pan &= 0x0F;
        v.ramp_counter &= 0x3F;
    }
    voice_select &= 0x1F;
    register_control &= 7;
    reset_register &= 7;
    // The DMA callbacks index the card memory with this address unmasked, so it has to be in range
    // before they run.
    dma_address &= 0xFFFFF;
    dram_address &= 0xFFFFF;
    if (sampling_pending > 4) sampling_pending = 4;
    // Keeps less than one frame in the accumulator, as Advance does; a huge loaded value would
    // otherwise make it loop for very long.
    voice_clock_acc %= static_cast<uint64_t>(VoiceCount()) * kVoiceUnit;
    timer1_acc %= kTimer1Unit;
    timer2_acc %= kTimer2Unit;
    std::memset(dram_dirty, 1, sizeof dram_dirty);
    // With the lines recorded as not asserted, the two update calls raise again whatever the
    // loaded state asks for and lower nothing.
    asserted_irq[0] = asserted_irq[1] = 0;
    asserted_dma[0] = asserted_dma[1] = -1;
    UpdateIrq();
    UpdateDmaRequest();
}
