/*
 * Port reads and writes first run AdvanceTo, then go to the first claimant in the order FM,
 * MPU-401, UltraSound, Sound Blaster. As time passes, AdvanceDevices moves the device clocks and
 * ProduceSample appends stereo samples to buffers, which MixFrame sums and empties.
 * clock.rendered_time is the shared reference: the devices' event delays count from it.
 * CreateDevices has to run before Configure can pass settings to the devices. Changes to a device
 * are followed by WireDma, UpdateMidiIrq or ScheduleNextEvent where they matter, so the DMA,
 * interrupt and scheduler sides stay in step.
 */
#include "audio/sound_system.h"

#include <cmath>
#include <cstring>

#include "audio/cd_audio_player.h"
#include "audio/midi_router.h"
#include "audio/midi_synth.h"
#include "audio/mpu401.h"
#include "audio/opl3.h"
#include "audio/sound_blaster.h"
#include "devices/dma.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "audio/sound_card_kind.h"
#include "audio/ultrasound.h"
#include "bus/machine_scheduler.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"

namespace {

inline int16_t ClampMix(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

SoundSystem::SoundSystem() {
    // -1 equals none of the owners 0, 1 and 2, so the first WireDma pass fills in each channel it
    // visits.
    for (auto& o : dma_owner) o = -1;
}

// Reaches only devices that already exist, so it belongs after CreateDevices, which itself hands
// trace to sb alone.
void SoundSystem::SetTraceLogger(TraceLogger* logger) {
    trace = logger;
    if (sb) sb->trace = trace;
    if (mpu) mpu->trace = trace;
    if (gus) gus->trace = trace;
    if (router) router->trace = trace;
    if (cd_player) cd_player->trace = trace;
}

// The devices made in CreateDevices are owned here; scheduler, cd_player, pic, pit and dma are
// borrowed and stay alive.
SoundSystem::~SoundSystem() {
    vgm.Stop();
    delete opl[0];
    delete opl[1];
    delete sb;
    delete mpu;
    delete gus;
    delete midi_synth;
    delete router;
}

// May be called again: existing devices are kept and only their links are renewed. Reset comes
// last because it needs the scheduler, the devices and their links in place.
void SoundSystem::CreateDevices(MachineScheduler* s, CdAudioPlayer* cd, Pic* p, Pit* t, Dma* d) {
    scheduler = s;
    cd_player = cd;
    pic = p;
    pit = t;
    dma = d;
    for (auto*& o : opl) {
        if (!o) o = new Opl3();
    }
    if (!sb) sb = new SoundBlaster();
    if (!mpu) mpu = new Mpu401();
    if (!router) router = new MidiRouter();
    if (!midi_synth) midi_synth = new MidiSynth();
    if (!gus) gus = new UltraSound();
    gus->pic = pic;
    gus->dma = dma;
    gus->router = router;
    mpu->router = router;
    midi_synth->router = router;
    sb->router = router;
    sb->pic = pic;
    sb->dma = dma;
    sb->trace = trace;
    // The Sound Blaster keeps a pointer into this object, so the SoundSystem must stay at one
    // address while sb lives.
    sb->sound_time = &clock.rendered_time;
    if (pit) {
        pit->sound_catch_up = &SoundSystem::PitCatchUp;
        pit->sound_context = this;
    }
    for (auto& o : dma_owner) o = -1;
    WireDma();
    Reset();
}

// Turns a table row into the flags that the port decoding and rendering test. Row 4, for example,
// gives two YM3812 chips, DSP 3.0 and FM on the low ports. An mpu401 of 1 selects intelligent
// mode; another nonzero value leaves the MPU-401 present without it.
void SoundSystem::Configure(int card, int irq, int dma8, int mpu401, int gus) {
    const SoundCardKind& sc = kSoundCards[card < 0 || card > 6 ? 6 : card];
    opl_chips = sc.opl_chips;
    opl3 = sc.opl3 != 0;
    for (Opl3* o : opl)
        if (o) o->chip_type = opl3 ? Opl3::kYmf262 : Opl3::kYm3812;
    sb_present = sc.dsp_major != 0;
    sb_fm_low_ports = sc.mixer != 0;
    mpu_irq_via_sb = sc.mixer == 2;
    mpu_present = mpu401 != 0;
    gus_present = gus != 0;
    if (mpu) mpu->intelligent = mpu401 == 1;
    if (UltraSound* g = this->gus) {
        g->enabled = gus_present;
        g->UpdateIrq();
        g->UpdateDmaRequest();
    }
    if (sb) {
        sb->dsp_major = static_cast<uint8_t>(sc.dsp_major);
        sb->dsp_minor = static_cast<uint8_t>(sc.dsp_minor);
        sb->mixer_kind = sc.mixer;
        sb->irq = irq;
        sb->dma8 = dma8 & 3;
        sb->dma16 = 5;
    }
    // The 8-bit channel and the presence flags may have changed, and channel ownership depends on
    // both.
    WireDma();
}

// Devices are reset before the gains, cutoff and next event are worked out, since those are read
// back from the devices. Sound time restarts at the scheduler's present time, so the stretch
// before the reset is not rendered.
void SoundSystem::Reset() {
    const uint64_t t = scheduler ? scheduler->now : 0;
    for (Opl3* o : opl)
        if (o) o->Reset();
    if (sb) {
        sb->in_reset = sb->ready_pending = sb->mpu_irq_pending = 0;
        sb->mixer_index = 0;
        sb->last_read = 0;
        sb->ResetDsp();
        if (sb->reply_count < 64) sb->Reply(0xAA);
        sb->ResetMixer();
        sb->UpdateIrq();
    }
    if (mpu) {
        mpu->Reset();
        mpu->last_read = 0;
    }
    if (router) router->Init();
    if (gus) gus->Reset();
    UpdateMidiIrq();
    clock.sample_phase = 0;
    clock.rendered_time = t;
    filter[0] = filter[1] = 0;
    dc_acc[0] = dc_acc[1] = 0;
    buzzer_tick = t / 24;
    buzzer_ticks = buzzer_high = 0;
    buffers.ResetFrame();
    WireDma();
    UpdateMixerGains();
    // An impossible old value gets UpdateOutputFilter past its equality test, so the coefficient
    // is computed afresh.
    last_cutoff = -1.0f;
    UpdateOutputFilter();
    ScheduleNextEvent();
}

// ---------------------------------------------------------------- ports

bool SoundSystem::SbDmaActive() const { return sb && sb->active && sb->mode != Silence; }

// The 0x388 pair needs an FM chip, and 0x38A and 0x38B need an OPL3. Ports 0x228 and 0x229 come
// with a Sound Blaster, and 0x220 to 0x223 only with a card that has a mixer.
bool SoundSystem::FmPort(uint16_t p) const {
    if (p >= 0x388 && p <= 0x38B) return opl_chips > 0 && (opl3 || p <= 0x389);
    if (p >= 0x220 && p <= 0x22F) {
        const uint16_t low = p & 0xF;
        return (sb_present && (low == 8 || low == 9)) || (sb_fm_low_ports && low <= 3);
    }
    return false;
}

uint8_t SoundSystem::ReadPort(uint16_t port, uint64_t time) {
    AdvanceTo(time);
    // Ten address bits are decoded, so port 0x788 reaches the same device as 0x388.
    const uint16_t p = port & 0x3FF;
    if (FmPort(p)) {
        const int chip = (opl_chips == 2 && (p == 0x222 || p == 0x223)) ? 1 : 0;
        Opl3* o = opl[chip];
        o->Flush();
        const uint8_t status = o->ReadStatus(p);
        if (!(p & 1)) TraceOplStatus(chip, status);
        return status;
    }
    if (MpuPort(p)) {
        const uint8_t v = (p & 1) ? mpu->ReadStatus() : mpu->ReadData();
        if (p & 1) mpu->TraceStatus(v);
        // A data read can end the MPU-401's wish for an interrupt, so the line is worked out again
        // after it.
        UpdateMidiIrq();
        ScheduleNextEvent();
        return v;
    }
    if (GusPort(p)) return gus->ReadPort(p);
    if (!sb_present) return 0xFF;
    return sb->ReadPort(p, time);
}

// Does not advance time: the answer comes from the devices as last rendered. The MPU-401 and
// UltraSound are asked through their Peek calls, which stand in for the reads that ReadPort makes.
uint8_t SoundSystem::PeekPort(uint16_t port, uint64_t time) const {
    const uint16_t p = port & 0x3FF;
    if (FmPort(p)) {
        Opl3* o = opl[(opl_chips == 2 && (p == 0x222 || p == 0x223)) ? 1 : 0];
        o->Settle();
        return o->ReadStatus(p);
    }
    if (MpuPort(p)) return (p & 1) ? mpu->ReadStatus() : mpu->PeekData();
    if (GusPort(p)) return gus->PeekPort(p);
    if (!sb_present) return 0xFF;
    return sb->PeekPort(p, time);
}

void SoundSystem::WritePort(uint16_t port, uint8_t value, uint64_t time) {
    AdvanceTo(time);
    const uint16_t p = port & 0x3FF;
    if (FmPort(p)) {
        // While an FM chip is fitted it claims 0x388 and GusPort refuses it, so the UltraSound's
        // copy of the AdLib command has to be stored here.
        if (gus_present && p == 0x388) gus->adlib_command = value;
        if (opl_chips == 1) {
            // On an OPL3, bit 1 of the port picks the register bank: 0x38A gives index 2, an
            // address in the upper bank, and 0x38B gives index 3, its data.
            const int index = (opl3 && p != 0x228 && p != 0x229) ? (p & 3) : (p & 1);
            WriteOpl(0, index, value);
        } else if (p >= 0x220 && p <= 0x223) {
            // With two chips, 0x220 and 0x221 go to chip 0, and 0x222 and 0x223 to chip 1. The
            // remaining FM ports write both chips at once.
            WriteOpl((p >> 1) & 1, p & 1, value);
        } else {
            WriteOpl(0, p & 1, value);
            WriteOpl(1, p & 1, value);
        }
        return;
    }
    SetMidiOffset();
    if (MpuPort(p)) {
        mpu->WritePort(p & 1, value);
        UpdateMidiIrq();
        ScheduleNextEvent();
        return;
    }
    if (GusPort(p)) {
        gus->WritePort(p, value);
        // A register write can move the UltraSound to other DMA channels or change its next event,
        // so both are renewed.
        WireDma();
        ScheduleNextEvent();
        return;
    }
    if (sb_present) {
        sb->WritePort(p, value, time);
        WireDma();
        UpdateMixerGains();
        UpdateOutputFilter();
    }
    ScheduleNextEvent();
}

// MIDI messages carry the stereo frame of the frame being built.
void SoundSystem::SetMidiOffset() {
    // buffer_count counts single values, two per stereo frame: 200 values mean offset 100.
    if (router) router->sample_offset = buffers.buffer_count / 2;
}

void SoundSystem::WriteOpl(int chip, int index, uint8_t value) {
    Opl3* o = opl[chip & 1];
    o->Flush();
    if (index & 1) {
        const uint16_t reg = o->address;
        // Read before WriteRegister replaces it, because the trace record shows both the old and
        // the new value.
        const uint8_t previous = o->regs[reg & 0x1FF];
        o->WriteRegister(reg, value);
        if (vgm_active) vgm.WriteRegister(chip, reg, value);
        TraceOplWrite(chip, reg, value, previous);
    } else if (o->IsOpl3() && (index & 2) && (value == 5 || o->opl3_mode)) {
        // With opl3_mode off, only register 0x105 can be reached in the upper bank, since that
        // register switches the mode on. A value of 0x20 at index 2 selects 0x020 with the mode
        // off and 0x120 with it on.
        o->address = static_cast<uint16_t>(0x100 | value);
    } else {
        o->address = value;
    }
}

// Gives the earliest machine time at which a read of the port could differ without further writes.
// kNoEvent means no timed change is expected, and 0 means the present value cannot be relied on to
// last.
uint64_t SoundSystem::PortChangeTime(uint16_t port) const {
    const uint16_t p = port & 0x3FF;
    if (FmPort(p)) {
        if (p & 1) return kNoEvent;
        // Timer counts, flags and phase are current only once the held-back FM time has been
        // worked in.
        SettleOpl();
        uint64_t best = kNoEvent;
        for (int i = 0; i < opl_chips; ++i) {
            const Opl3& o = *opl[i];
            uint64_t n = kNoEvent;
            if (o.t1_running && !o.t1_masked && !o.t1_flag)
                n = 1024 - 4 * static_cast<uint64_t>(o.t1_count) - (o.sample_counter & 3);
            if (o.t2_running && !o.t2_masked && !o.t2_flag) {
                uint64_t m = 4096 - 16 * static_cast<uint64_t>(o.t2_count) - (o.sample_counter & 15);
                if (m < n) n = m;
            }
            if (n == kNoEvent) continue;
            // A chip sample lasts 576 ticks and the current one is already phase ticks old. For n
            // = 23 and phase 100 the flag rises 22 * 576 + 476 = 13148 ticks on, less the ticks
            // the chip has yet to take in.
            uint64_t t = clock.rendered_time + (n - 1) * 576 + (576 - o.phase) - o.pending_ticks;
            if (t < best) best = t;
        }
        return best;
    }
    // A waiting byte makes the data port answer 0, while the status port is then steady.
    if (MpuPort(p)) return mpu->count ? ((p & 1) ? kNoEvent : 0) : kNoEvent;
    if (GusPort(p)) {
        const uint64_t n = gus->NextEventTime();
        // The UltraSound reports a delay, so it is added to rendered_time; its own kNone has to be
        // translated first or the sum would be meaningless.
        const uint64_t g = n == UltraSound::kNone ? kNoEvent : clock.rendered_time + n;
        const bool dma_on = gus->dma_control & 1;
        if (p == 0x388 || p == 0x389 || p == 0x246 || p == 0x248 || p == 0x340) return g;
        if ((p & 0x3F0) == 0x240) return kNoEvent;
        switch (p & 7) {
            case 1:
            case 6: return 0;
            case 4:
            case 5: {
                static const uint8_t kTimed[] = {0x41, 0x49, 0x80, 0x89, 0x8A, 0x8B, 0x8D, 0x8F, 0xC1, 0xC9};
                // Only the listed registers change by themselves. They do so at the next event, or
                // at no predictable time once bit 0 of reset_register is set or DMA is on.
                for (uint8_t r : kTimed)
                    if (gus->register_select == r) return ((gus->reset_register & 1) || dma_on) ? 0 : g;
                return kNoEvent;
            }
            case 7: return dma_on ? 0 : kNoEvent;
            default: return kNoEvent;
        }
    }
    if (!sb_present) return kNoEvent;
    const uint64_t b = sb->ready_pending ? sb->ready_time : kNoEvent;
    switch (p & 0xF) {
        case 0x5: return kNoEvent;
        // Queued replies give 0; with an empty queue the next change can come only when the
        // pending ready time arrives.
        case 0xA: return sb->reply_count ? 0 : b;
        case 0xC: return (sb->in_reset || sb->ready_pending || sb->high_speed) ? b : 0;
        case 0xE: return sb->irq8_pending ? 0 : b;
        case 0xF: return sb->irq16_pending ? 0 : kNoEvent;
        default: return 0;
    }
}

bool SoundSystem::GusPort(uint16_t p) const {
    if (!gus_present || !gus) return false;
    // Tested ahead of the enabled flag, so without an FM chip the UltraSound answers the AdLib
    // ports even while disabled.
    if (p == 0x388 || p == 0x389) return opl_chips == 0;
    if (!gus->enabled) return false;
    if ((p & 0x3F0) == 0x240) {
        // Ports refused here fall through to the Sound Blaster, or read as 0xFF when there is
        // none.
        switch (p & 0xF) {
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            case 7:
            case 13: return false;
            default: return true;
        }
    }
    if ((p & 0x3F8) == 0x340) {
        switch (p & 7) {
            case 2:
            case 3:
            case 4:
            case 5:
            case 7: return true;
            case 0:
            case 1: return (gus->jumper & 2) != 0;
            default: return false;
        }
    }
    return false;
}

// Posts the smallest delay of the present devices, with -1 standing for none so far. Delays of 500
// and 300 post rendered_time + 300. Finding none posts kNoEvent, which replaces an event posted
// earlier. FM timers take no part; PortChangeTime covers them.
void SoundSystem::ScheduleNextEvent() {
    if (!scheduler) return;
    int64_t delay = -1;
    if (sb_present && sb) delay = sb->NextEventDelay();
    if (gus_present && gus) {
        const uint64_t g = gus->NextEventTime();
        if (g != UltraSound::kNone && (delay < 0 || g < static_cast<uint64_t>(delay))) delay = static_cast<int64_t>(g);
    }
    if (mpu_present && mpu) {
        const uint64_t m = mpu->NextEventTime();
        if (m != Mpu401::kNone && (delay < 0 || m < static_cast<uint64_t>(delay))) delay = static_cast<int64_t>(m);
    }
    scheduler->SetEvent(kSlotSoundSystem, delay < 0 ? kNoEvent : clock.rendered_time + static_cast<uint64_t>(delay));
}

// Sends the MPU-401's request either through the Sound Blaster's shared interrupt or straight to
// IRQ 9, as Configure chose.
void SoundSystem::UpdateMidiIrq() {
    const uint8_t want = (mpu_present && mpu && mpu->IrqWanted()) ? 1 : 0;
    if (mpu_irq_via_sb) {
        if (sb && sb->mpu_irq_pending != want) {
            sb->mpu_irq_pending = want;
            sb->UpdateIrq();
        }
        return;
    }
    // Drops a request left on the Sound Blaster from a configuration that shared its interrupt.
    if (sb && sb->mpu_irq_pending) {
        sb->mpu_irq_pending = 0;
        sb->UpdateIrq();
    }
    // Only changes of level are passed on, so repeated calls leave the PIC alone.
    if (want != mpu_irq_level) {
        if (pic) pic->SetIrq(9, want != 0);
        mpu_irq_level = want;
    }
}

void SoundSystem::WireDma() {
    if (!dma || !sb) return;
    // Channels 2 and 4 are left out: on a PC they serve the floppy controller and the cascade
    // between the two DMA chips.
    static const int kChannels[6] = {0, 1, 3, 5, 6, 7};
    const int gp = (gus_present && gus) ? gus->GetPlaybackDma() : -1;
    const int gr = (gus_present && gus) ? gus->GetRecordDma() : -1;
    for (int c : kChannels) {
        // The Sound Blaster also takes the channels no card uses.
        int owner = 0;
        // The Sound Blaster wins a shared channel, then UltraSound playback, then recording. With
        // the card on 1 and 5 and the UltraSound on 1 and 7 for playback and recording, channel 1
        // stays with the card and 7 goes to recording.
        if (!(sb_present && (c == sb->dma8 || c == sb->dma16))) owner = c == gp ? 1 : c == gr ? 2 : 0;
        // Keeps calls after port writes cheap. Anything that makes the client table stale must
        // first set dma_owner to -1.
        if (owner == dma_owner[c]) continue;
        dma_owner[c] = owner;
        DmaClient& cl = dma->clients[c];
        if (owner == 0) {
            cl.context = sb;
            cl.to_device = &SoundBlaster::DmaWrite;
            cl.from_device = &SoundBlaster::DmaRead;
            cl.terminal_count = nullptr;
            cl.registers_changed = &SoundBlaster::DmaChannelChanged;
        } else if (owner == 1) {
            cl.context = gus;
            cl.to_device = &UltraSound::DmaWrite;
            cl.from_device = &UltraSound::DmaRead;
            cl.terminal_count = &UltraSound::DmaTerminalCount;
            cl.registers_changed = nullptr;
        } else {
            cl.context = gus;
            cl.to_device = &UltraSound::RecordWrite;
            cl.from_device = &UltraSound::ReadSamplingByte;
            cl.terminal_count = &UltraSound::FinishSampling;
            cl.registers_changed = nullptr;
        }
    }
}

// ---------------------------------------------------------------- rendering

void SoundSystem::AdvanceDevices(uint32_t n) {
    // FM chips merely collect ticks here; their time is worked in later by Flush, Settle or
    // sampling.
    for (int i = 0; i < opl_chips; ++i) opl[i]->pending_ticks += n;
    if (sb_present && sb->ClockRuns()) {
        sb->clock_acc += static_cast<uint64_t>(n) * sb->rate_numerator;
        for (;;) {
            // Worked out on each pass because NextSample can change the rate or stop the clock.
            // The remainder stays in clock_acc, so fractions of a sample are not lost: 300
            // collected against a step of 250 gives one sample and carries 50.
            const uint64_t step = static_cast<uint64_t>(sb->rate_divisor) * sb->ClockConstant();
            if (sb->clock_acc < step) break;
            sb->clock_acc -= step;
            sb->NextSample();
            if (!sb->ClockRuns()) break;
        }
    }
    if (gus_present) gus->Advance(n);
    if (mpu_present && mpu->ClockRuns()) {
        // Set before Advance, so messages the MPU-401 sends during it carry the current position
        // in the frame.
        SetMidiOffset();
        if (mpu->Advance(n)) UpdateMidiIrq();
    }
}

bool SoundSystem::Quiet() const {
    if (scope_capture || (vgm_active && vgm.recording) || gus_present) return false;
    // A filter still decaying gives nonzero output after its input has stopped, so it must have
    // reached exactly zero.
    if (filter[0] | filter[1]) return false;
    for (int i = 0; i < opl_chips; ++i)
        if (!opl[i]->quiet) return false;
    if (sb_present) {
        if (sb->ClockRuns()) return false;
        // Below DSP version 4 a speaker that is off hides a held level; from version 4 on, that
        // level is always heard.
        const bool muted = !sb->speaker_on && sb->dsp_major < 4;
        if (!muted && (sb->current_left | sb->current_right | sb->previous_left | sb->previous_right)) return false;
    }
    if (mpu_present && mpu->ClockRuns()) return false;
    if (cd_player && cd_player->state != 0 && !(cd_player->state == 2 && cd_player->delay_counter == 0)) return false;
    if (pit && (pit->speaker_data || buzzer_high)) return false;
    return true;
}

void SoundSystem::AdvanceQuiet(uint64_t time) {
    // Needs time at or after rendered_time, which AdvanceTo ensures; otherwise the unsigned
    // difference would wrap.
    const uint64_t d = time - clock.rendered_time;
    // Samples fall where the phase crosses a multiple of the machine clock;
    // the last one lands `last` ticks into the stretch.
    const unsigned __int128 phase_end =
        static_cast<unsigned __int128>(clock.sample_phase) + static_cast<unsigned __int128>(d) * kAudioSampleRate;
    const uint64_t samples = static_cast<uint64_t>(phase_end / kAudioMachineClock);
    for (int i = 0; i < opl_chips; ++i) opl[i]->pending_ticks += d;
    if (samples) {
        // Finds the tick of the last sample, rounding up. With a rate of 3, a clock of 10, phase 4
        // and d = 7, phase_end is 25: two samples, need 16, last 6, and phase 5 left over.
        const unsigned __int128 need =
            static_cast<unsigned __int128>(samples) * kAudioMachineClock - clock.sample_phase;
        const uint64_t last = static_cast<uint64_t>((need + kAudioSampleRate - 1) / kAudioSampleRate);
        // A silent chip's time up to its last sample is settled in bulk later.
        for (int i = 0; i < opl_chips; ++i) opl[i]->settled_ticks = opl[i]->pending_ticks - (d - last);
        if (pit) {
            // Leaves the speaker counters as the last sample would have: one PIT tick is 24
            // machine ticks.
            const uint64_t p = (clock.rendered_time + last) / 24;
            if (p > buzzer_tick) buzzer_tick = p;
            buzzer_ticks = 0;
        }
        for (uint64_t k = 0; k < samples; ++k) {
            // Values from zero_from on are already zero, so the count can jump over them when the
            // whole stretch fits. Otherwise samples are stored one by one.
            if (buffers.buffer_count >= buffers.zero_from &&
                buffers.buffer_count + 1 + 2 * static_cast<int64_t>(samples - k) < kAudioSourceValues) {
                buffers.buffer_count += static_cast<int32_t>(2 * (samples - k));
                break;
            }
            buffers.StoreSilence();
        }
    }
    // Written last, because the steps above still need the old time and phase.
    clock.rendered_time = time;
    clock.sample_phase = static_cast<uint64_t>(phase_end % kAudioMachineClock);
}

void SoundSystem::ProduceSample() {
    AudioSampleValues v;
    // A silent chip gives 0 whenever it is sampled: its time is settled in
    // bulk later, which leaves the same chip as sampling it here.
    bool fm_silent = !scope_capture && opl_chips >= 1;
    for (int i = 0; i < opl_chips && fm_silent; ++i) fm_silent = opl[i]->quiet != 0;
    if (fm_silent) {
        for (int i = 0; i < opl_chips; ++i) opl[i]->SkipSample();
    } else if (opl_chips >= 1) {
        opl[0]->GetSample(&v.fm[0], &v.fm[1]);
        if (opl_chips == 2) {
            int32_t l, r;
            // With two chips, chip 0 feeds the left side and chip 1 the right, each from its first
            // output; r is dropped.
            opl[1]->GetSample(&l, &r);
            v.fm[1] = l;
        }
    }
    int32_t pcm[2] = {0, 0};
    if (sb_present) sb->Output(&pcm[0], &pcm[1]);
    if (gus_present) gus->Output(&v.gus[0], &v.gus[1]);
    if (cd_player) cd_player->NextFrame(&v.cd[0], &v.cd[1]);
    // One-pole low-pass with a coefficient in 1/32768 units: 0x8000 passes the input unchanged,
    // while 0x4000 moves halfway, so an input of 1000 gives 500, then 750. The 64-bit product
    // prevents overflow.
    for (int c = 0; c < 2; ++c)
        filter[c] += static_cast<int32_t>((static_cast<int64_t>(lowpass_coefficient) * (pcm[c] - filter[c])) >> 15);
    v.pcm_filter[0] = filter[0];
    v.pcm_filter[1] = filter[1];
    if (vgm_active && vgm.recording) vgm.AddSample();

    // PC speaker: the share of PIT ticks with the speaker output high.
    if (pit) {
        const uint64_t p = clock.rendered_time / 24;
        if (p > buzzer_tick) {
            const uint64_t q = buzzer_tick;
            buzzer_ticks += static_cast<uint32_t>(p - q);
            if (pit->speaker_data) {
                const PitCounter& c2 = pit->counter[2];
                // High ticks count double in buzzer_high. A square wave this fast, above about 22
                // kHz, counts once per tick, which is its average level. Over 27 ticks it gives
                // 4096, while 10 counted high ticks give 20 * 4096 / 27 = 3034.
                if (c2.gate && c2.counting && c2.mode == 3 && c2.reload < 54)
                    buzzer_high += static_cast<uint32_t>(p - q);
                else
                    buzzer_high += static_cast<uint32_t>(2 * pit->CountSpeakerHighTicks(q + 1, p));
            }
            buzzer_tick = p;
        }
    }
    v.speaker_level = buzzer_high && buzzer_ticks
                          ? static_cast<int32_t>(static_cast<uint64_t>(buzzer_high) * 4096 / buzzer_ticks)
                          : 0;
    buzzer_ticks = buzzer_high = 0;

    // Runs before the sample is stored, so buffer_count / 2 is still that sample's own index.
    if (scope_capture && buffers.buffer_count + 1 < kAudioSourceValues) CaptureOplScopes(buffers.buffer_count / 2);
    // (The scope capture keeps the plain path, which tests compare against.)
    const bool silent = !scope_capture && (v.fm[0] | v.fm[1] | v.pcm_filter[0] | v.pcm_filter[1] | v.cd[0] | v.cd[1] |
                                           v.speaker_level | v.gus[0] | v.gus[1]) == 0;
    if (silent)
        buffers.StoreSilence();
    else
        buffers.Store(v, gains);
}

// Two chips share the 18 traces as 0 to 8 and 9 to 17, and one OPL3 fills them all. The index
// wraps by mask, so kScopeLength must stay a power of two: 5000 lands at 904.
void SoundSystem::CaptureOplScopes(int k) {
    const int channels = opl3 ? 18 : 9;
    for (int i = 0; i < opl_chips; ++i)
        for (int j = 0; j < channels && i * 9 + j < 18; ++j)
            scopes[i * 9 + j][k & (kScopeLength - 1)] = opl[i]->ChannelOutput(j);
}

void SoundSystem::SettleOpl() const {
    for (Opl3* o : opl)
        if (o) o->Settle();
}

void SoundSystem::MixFrame(int16_t* out, int* out_count) {
    SettleOpl();
    // The count and the silent flag are taken before ResetFrame starts the next frame. The blocks
    // are still read after it, so the mix must finish before new samples are stored.
    const int n = buffers.buffer_count;
    int16_t* midi = buffers.Block(kSourceMidi);
    bool silent = buffers.frame_silent != 0;
    if (midi_synth && midi_synth->TargetReady() && router->mode != kMidiQueueOff && n > 0) {
        midi_synth->Render(midi, n / 2);
        midi_buffer_used = 1;
        silent = false;
    } else if (midi_buffer_used) {
        // Clears the block once after the synth stops; otherwise its last frame would be mixed
        // again and again.
        std::memset(midi, 0, sizeof(int16_t) * kAudioSourceValues);
        midi_buffer_used = 0;
    }
    buffers.ResetFrame();
    last_frame_samples = n;
    // Without out_count the frame is discarded, though the buffers have already moved on.
    if (!out_count) return;
    if (!out) {
        *out_count = 0;
        return;
    }
    *out_count = n;
    if (mute_all || !(volumes[kVolMaster] > 0.0f)) {
        std::memset(out, 0, static_cast<size_t>(n) * sizeof(int16_t));
        return;
    }
    // The order must match the source block numbers, because src[k] is multiplied by vol[k].
    float vol[kAudioSourceCount] = {
        mutes[kSourceFm] ? 0.0f : volumes[kVolFm],
        mutes[kSourcePcm] ? 0.0f : volumes[kVolPcm],
        mutes[kSourceCdda] ? 0.0f : volumes[kVolCdda],
        mutes[kSourceBuzzer] ? 0.0f : volumes[kVolBuzzer],
        mutes[kSourceGus] ? 0.0f : volumes[kVolGus],
        mutes[kSourceMidi]                                      ? 0.0f
        : (midi_synth && midi_synth->target == kMidiTargetMt32) ? volumes[kVolMt32]
                                                                : volumes[kVolGm],
    };
    // A frame of zeros leaves a settled DC follower where it is (its step
    // (-acc) >> 10 is 0 for acc in [-1023, 0]) and puts out zeros, whatever
    // the volumes.
    if (silent && dc_acc[0] <= 0 && dc_acc[0] >= -1023 && dc_acc[1] <= 0 && dc_acc[1] >= -1023) {
        std::memset(out, 0, static_cast<size_t>(n) * sizeof(int16_t));
        return;
    }
    const int16_t* src[kAudioSourceCount];
    for (int k = 0; k < kAudioSourceCount; ++k) src[k] = buffers.Block(k);
    bool unity = volumes[kVolMaster] == 1.0f;
    for (float x : vol) unity = unity && x == 1.0f;
    if (unity) {
        for (int i = 0; i < n; ++i) {
            const int32_t s = src[0][i] + src[1][i] + src[2][i] + src[3][i] + src[4][i] + src[5][i];
            int32_t& acc = dc_acc[i & 1];
            // acc follows the average level in 1/4096 units, closing 1/1024 of the gap per sample.
            // A steady 1000 starts at acc 4000 and output 999, and decays to 0. Six full-scale
            // sources reach about 805 million after scaling, so the difference still fits 32 bits.
            acc += (s * 4096 - acc) >> 10;
            out[i] = ClampMix(s - ((acc + 2048) >> 12));
        }
        return;
    }
    const float master = volumes[kVolMaster];
    for (int i = 0; i < n; ++i) {
        const float f = src[0][i] * vol[0] + src[1][i] * vol[1] + src[2][i] * vol[2] + src[3][i] * vol[3] +
                        src[4][i] * vol[4] + src[5][i] * vol[5];
        const int32_t s = static_cast<int32_t>(f);
        int32_t& acc = dc_acc[i & 1];
        acc += (s * 4096 - acc) >> 10;
        // Master volume comes after the DC removal, so changing it does not disturb the follower.
        out[i] = ClampMix(static_cast<int32_t>(static_cast<float>(s - ((acc + 2048) >> 12)) * master));
    }
}

void SoundSystem::UpdateOutputFilter() {
    const float fc = (sb_present && sb) ? sb->GetFilterCutoff() : 0.0f;
    // Sound Blaster port writes end up here, and an unchanged cutoff skips the exponential.
    if (fc == last_cutoff) return;
    last_cutoff = fc;
    if (fc <= 0.0f) {
        lowpass_coefficient = 0x8000;
        return;
    }
    // A cutoff of 3200 Hz gives a of about 0.366, stored as roughly 12000. The clamp keeps the
    // result within 0 to 32768.
    float a = 1.0f - std::exp(-6.2831855f * fc / 44100.0f);
    a = a < 0.0f ? 0.0f : a > 1.0f ? 1.0f : a;
    lowpass_coefficient = static_cast<uint16_t>(static_cast<int32_t>(a * 32768.0f + 0.5f));
}

void SoundSystem::UpdateMixerGains() {
    if (!sb) return;
    for (int c = 0; c < 2; ++c) {
        gains.fm[c] = 2 * sb->gain_fm[c];
        gains.pcm[c] = sb->gain_voice[c];
    }
    const int64_t l = sb->gain_cd[0], r = sb->gain_cd[1];
    // Routing is in 1/32768 units: entries 0 and 1 spread the left gain, 2 and 3 the right. An
    // entry of 16384 halves the gain, and the default keeps the sides apart.
    gains.cd_matrix[0] = static_cast<int32_t>((l * cd_routing[0]) >> 15);
    gains.cd_matrix[1] = static_cast<int32_t>((l * cd_routing[1]) >> 15);
    gains.cd_matrix[2] = static_cast<int32_t>((r * cd_routing[2]) >> 15);
    gains.cd_matrix[3] = static_cast<int32_t>((r * cd_routing[3]) >> 15);
}

// ---------------------------------------------------------------- state

void SoundSystem::SerializeClock(StateStream& s) {
    // The same calls save and load, so their order is the stored layout.
    s.Value(clock.sample_phase);
    s.Value(clock.rendered_time);
    s.Value(filter[0]);
    s.Value(filter[1]);
    s.Value(dc_acc[0]);
    s.Value(dc_acc[1]);
    s.Value(buzzer_tick);
    s.Value(buzzer_ticks);
    s.Value(buzzer_high);
}

// Needs the devices from CreateDevices. This class's own card configuration, volumes and routing
// are not stored, so a load keeps the current ones. AfterLoad runs last because it reads the
// restored devices.
void SoundSystem::SerializeState(StateStream& s) {
    const bool loading = !s.writing;
    if (!loading) SettleOpl();
    SerializeClock(s);
    for (Opl3* o : opl) {
        o->SerializeState(s);
        if (loading) o->AfterLoad();
    }
    sb->SerializeState(s);
    if (loading) sb->AfterLoad();
    mpu->SerializeState(s);
    if (loading) mpu->AfterLoad();
    gus->SerializeState(s);
    if (loading) gus->AfterLoad();
    router->SerializeState(s);
    if (loading) AfterLoad();
}

void SoundSystem::AfterLoad() {
    // Rendering relies on the phase being below one machine clock.
    clock.sample_phase %= kAudioMachineClock;
    // A state is saved within a frame of its clock, so sound rendered up to a
    // time further away can only come from a damaged state: rendering the gap
    // would stall the machine for as long as the gap is, so it starts afresh.
    if (scheduler != nullptr) {
        constexpr uint64_t kReach = 2 * 1909092ull;
        const uint64_t now = scheduler->now;
        const uint64_t t = clock.rendered_time;
        if (t > now ? t - now > kReach : now - t > kReach) clock.rendered_time = now;
    }
    for (int c = 0; c < 2; ++c) {
        filter[c] = filter[c] < -32768 ? -32768 : filter[c] > 32767 ? 32767 : filter[c];
        // Leaves room for a full-scale input of the opposite sign in MixFrame's 32-bit step at
        // unity volume.
        constexpr int32_t kLimit = 1 << 30;
        dc_acc[c] = dc_acc[c] < -kLimit ? -kLimit : dc_acc[c] > kLimit ? kLimit : dc_acc[c];
    }
    const uint64_t p = clock.rendered_time / 24;
    // A speaker tick ahead of the clock, or more than 64 behind, would distort the next sample's
    // share, so it is set to the clock.
    if (p < buzzer_tick || p > buzzer_tick + 64) buzzer_tick = p;
    if (buzzer_high > 2 * buzzer_ticks) buzzer_high = 2 * buzzer_ticks;
    UpdateMixerGains();
    last_cutoff = -1.0f;
    UpdateOutputFilter();
    ScheduleNextEvent();
    // Starting from 0 makes UpdateMidiIrq raise IRQ 9 again if the restored MPU-401 wants it and
    // does not share the card's interrupt.
    mpu_irq_level = 0;
    UpdateMidiIrq();
    // The restored devices may use other channels, so the clients are wired afresh.
    for (auto& o : dma_owner) o = -1;
    WireDma();
}
