#pragma once
// The one owner of the machine's sound devices. It answers the sound ports,
// renders every device lazily up to the machine time of each access (the
// catch-up), posts the devices' next timed event in scheduler slot 7, wires
// the DMA channels, and mixes the six source buffers into each frame's audio.

#include <cstdint>

#include "audio/vgm_recorder.h"
#include "base/frame_audio.h"

class Opl3;
class SoundBlaster;
class Mpu401;
class MidiRouter;
class MidiSynth;
class UltraSound;
class Dma;
class Pic;
class Pit;
struct MachineScheduler;
struct StateStream;
class CdAudioPlayer;
class TraceLogger;

// The eight user volumes, in the mixer's order.
enum SoundVolume : int { kVolMaster = 0, kVolFm, kVolPcm, kVolCdda, kVolBuzzer, kVolGus, kVolMt32, kVolGm };

class SoundSystem {
public:
    static constexpr int kScopeLength = 4096;

    Opl3* opl[2] = {nullptr, nullptr};
    SoundBlaster* sb = nullptr;
    Mpu401* mpu = nullptr;
    MidiRouter* router = nullptr;
    MidiSynth* midi_synth = nullptr;
    UltraSound* gus = nullptr;
    Dma* dma = nullptr;
    Pic* pic = nullptr;
    Pit* pit = nullptr;
    MachineScheduler* scheduler = nullptr;
    CdAudioPlayer* cd_player = nullptr;
    TraceLogger* trace = nullptr;
    uint8_t last_opl_status[2] = {0, 0};  // the last status traced per chip
    int32_t dma_owner[8];

    // Card configuration, set at each machine build.
    int32_t opl_chips = 0;
    uint8_t opl3 = 0;
    uint8_t sb_present = 0;
    uint8_t sb_fm_low_ports = 0;
    uint8_t mpu_present = 0;
    uint8_t mpu_irq_via_sb = 0;
    uint8_t mpu_irq_level = 0;
    uint8_t gus_present = 0;
    uint8_t mute_all = 0;

    // Mixer.
    float volumes[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    SoundSampleClock clock;  // rendered_time is the catch-up time
    int32_t filter[2] = {0, 0};
    int32_t dc_acc[2] = {0, 0};
    uint64_t buzzer_tick = 0;
    uint32_t buzzer_ticks = 0;
    uint32_t buzzer_high = 0;
    float last_cutoff = -1.0f;
    uint16_t lowpass_coefficient = 0x8000;
    AudioGains gains;  // FM, PCM and CD gains; cd_matrix holds the CD gains
    int32_t cd_routing[4] = {32768, 0, 0, 32768};
    AudioSourceBuffers buffers;
    int32_t last_frame_samples = 0;
    uint8_t mutes[kAudioSourceCount] = {};
    uint8_t scope_capture = 0;
    uint8_t quiet_shortcut = 1;    // 0: every stretch walks sample by sample
    uint8_t midi_buffer_used = 0;  // the midi block holds a rendered frame
    int16_t scopes[18][kScopeLength] = {};

    VgmRecorder vgm;
    uint8_t vgm_active = 0;

    SoundSystem();
    ~SoundSystem();
    SoundSystem(const SoundSystem&) = delete;
    SoundSystem& operator=(const SoundSystem&) = delete;

    void CreateDevices(MachineScheduler* scheduler, CdAudioPlayer* cd, Pic* pic, Pit* pit, Dma* dma);
    // Takes a row of the sound card table (and the MPU-401 and UltraSound
    // switches) at a machine build.
    void Configure(int card, int irq, int dma8, int mpu401, int gus);
    void Reset();

    uint8_t ReadPort(uint16_t port, uint64_t time);
    void WritePort(uint16_t port, uint8_t value, uint64_t time);
    uint8_t PeekPort(uint16_t port, uint64_t time) const;
    uint64_t PortChangeTime(uint16_t port) const;
    void AdvanceTo(uint64_t time) {
        if (time <= clock.rendered_time) return;
        if (quiet_shortcut && Quiet())
            AdvanceQuiet(time);
        else
            AdvanceSoundClock(clock, time, *this);
    }
    // Every source would give 0 for every sample and no device has a clock
    // that acts on its own, so a stretch of time needs no sample-by-sample
    // walk.
    bool Quiet() const;
    // What AdvanceSoundClock leaves when Quiet() holds, in one step.
    void AdvanceQuiet(uint64_t time);
    // Before the processor reads or programs a DMA channel: the Sound Blaster
    // moves the channel's address and count as it takes its data.
    void CatchUpDma(uint64_t time) {
        if (sb_present && SbDmaActive()) AdvanceTo(time);
    }
    void WriteOpl(int chip, int index, uint8_t value);
    // Trace records of a data write to an FM chip and of a changed status read.
    void TraceOplWrite(int chip, uint16_t reg, uint8_t value, uint8_t previous);
    void TraceOplStatus(int chip, uint8_t status);
    // Hands the machine's trace logger to the sound devices.
    void SetTraceLogger(TraceLogger* logger);
    void ScheduleNextEvent();
    void UpdateMidiIrq();
    void WireDma();

    // Mixer half.
    void AdvanceDevices(uint32_t ticks);
    void ProduceSample();
    void MixFrame(int16_t* out, int* out_count);
    void UpdateOutputFilter();
    void UpdateMixerGains();
    void CaptureOplScopes(int index);
    // Renders the FM time held back by skipped samples (see output_wanted).
    void SettleOpl() const;

    // Save states: the clock record, both chips, the Sound Blaster, the
    // MPU-401, the UltraSound and the MIDI router.
    void SerializeClock(StateStream& s);
    void SerializeState(StateStream& s);
    void AfterLoad();

    // Catch-up entry for the interval timer.
    static void PitCatchUp(void* self, uint64_t time) { static_cast<SoundSystem*>(self)->AdvanceTo(time); }

private:
    bool FmPort(uint16_t p) const;
    bool SbDmaActive() const;
    bool MpuPort(uint16_t p) const { return mpu_present && (p == 0x330 || p == 0x331); }
    bool GusPort(uint16_t p) const;
    void SetMidiOffset();
};
