#pragma once
// The digital part of the Sound Blaster card: the DSP with its reset
// handshake, command interpreter, reply queue, interrupt line and DMA
// transfers (8- and 16-bit PCM, ADPCM, silence), plus the register file of the
// card's mixer chip (CT1345 on the Pro, CT1745 on the 16). The FM chips on the
// card are the sound system's Opl3 objects.

#include <cstdint>

struct StateStream;
class Pic;
class Dma;
class TraceLogger;

enum SbTransferMode : uint8_t { Pcm8 = 0, Pcm16 = 1, Adpcm2 = 2, Adpcm26 = 3, Adpcm4 = 4, Silence = 5 };

class MidiRouter;

class SoundBlaster {
public:
    static constexpr uint64_t kClock = 28636360;
    static constexpr uint32_t kReadyDelay = 2863;

    // Saved fields, in save order.
    uint8_t in_reset = 0;
    uint8_t ready_pending = 0;
    uint64_t ready_time = 0;
    uint8_t midi_uart = 0;
    uint8_t command = 0;
    uint8_t params[4] = {};
    uint8_t param_index = 0;
    uint8_t param_count = 0;
    uint8_t reply_fifo[64] = {};
    uint8_t reply_head = 0;
    uint8_t reply_count = 0;
    uint8_t last_read = 0;
    uint8_t status_reads = 0;
    uint8_t test_register = 0;
    uint8_t asp_registers[256] = {};
    uint8_t e2_value = 0;
    uint8_t e2_index = 0;
    uint8_t e2_pending = 0;
    uint32_t block_length = 0;
    uint32_t remaining = 0;
    uint32_t next_block_length = 0;
    uint8_t mode = Pcm8;
    uint8_t active = 0;
    uint8_t paused = 0;
    uint8_t auto_init = 0;
    uint8_t input = 0;
    uint8_t high_speed = 0;
    uint8_t stereo = 0;
    uint8_t signed_data = 0;
    uint8_t exit_auto_init = 0;
    uint8_t next_block_pending = 0;
    uint32_t block_size = 0;
    uint32_t rate_numerator = 22050;
    uint32_t rate_divisor = 1;
    uint64_t clock_acc = 0;
    uint8_t sample_bytes[4] = {};
    uint8_t sample_byte_count = 0;
    uint8_t dma_awaited = 0;
    uint8_t prefetch[256] = {};
    uint16_t prefetch_fill = 0;
    uint16_t prefetch_pos = 0;
    uint8_t drq = 0;
    int16_t current_left = 0, current_right = 0;
    int16_t previous_left = 0, previous_right = 0;
    uint8_t speaker_on = 0;
    uint8_t adpcm_reference = 0;
    uint8_t adpcm_step = 0;
    uint8_t adpcm_byte = 0;
    uint8_t adpcm_codes_left = 0;
    uint8_t adpcm_reference_pending = 0;
    uint8_t irq8_pending = 0;
    uint8_t irq16_pending = 0;
    uint8_t mpu_irq_pending = 0;
    int32_t irq = 5;
    int32_t dma8 = 1;
    int32_t dma16 = 5;
    uint8_t mixer_index = 0;
    uint8_t mixer_registers[256] = {};

    // Not saved.
    MidiRouter* router = nullptr;
    Pic* pic = nullptr;
    Dma* dma = nullptr;
    TraceLogger* trace = nullptr;
    const uint64_t* sound_time = nullptr;  // the sound system's catch-up time, for block-end records
    uint32_t underruns = 0;
    uint8_t dsp_major = 0;
    uint8_t dsp_minor = 0;
    int32_t mixer_kind = 0;
    int32_t asserted_irq = -1;
    int32_t gain_voice[2] = {32768, 32768};
    int32_t gain_fm[2] = {32768, 32768};
    int32_t gain_cd[2] = {32768, 32768};

    uint8_t ReadPort(uint16_t port, uint64_t time);
    uint8_t PeekPort(uint16_t port, uint64_t time) const;
    void WritePort(uint16_t port, uint8_t value, uint64_t time);
    void ResetDsp();
    void WriteDsp(uint8_t value);
    void ExecuteDspCommand();
    void WriteMidi(uint8_t value);
    void UpdateIrq();
    void SerializeState(StateStream& s);
    void AfterLoad();

    // Transfers.
    uint64_t ClockConstant() const {
        return (mixer_kind == 1 && (mixer_registers[0x0E] & 2) && mode == Pcm8) ? 2 * kClock : kClock;
    }
    bool ClockRuns() const { return active && !paused; }
    void ExecuteTransferCommand(uint8_t cmd);
    void StartTransfer(uint8_t mode, bool auto_init, bool input, uint32_t length, bool high_speed, bool stereo,
                       bool is_signed, bool reference);
    void StartSilence(uint32_t length);
    void StopTransfer();
    void NextSample();
    void DecodeAdpcm();
    uint8_t AdpcmStep(uint8_t code, int bits);
    void AdvanceBlock(uint32_t count);
    void RequestData();
    void PrefetchDma();
    bool TakePrefetched(int transfers);
    void SetDmaRequest(bool level);
    int ChannelInUse() const { return (mode == Pcm16 && dma16 >= 0) ? dma16 : dma8; }
    // Ticks from the clock's position to the step that needs DMA data again;
    // -1 when no transfer runs.
    int64_t NextEventDelay() const;
    // Output interpolated at the clock's position; silent below DSP 4 without
    // the speaker.
    void Output(int32_t* left, int32_t* right) const;

    static bool DmaWrite(void* self, uint16_t value, bool word);
    static bool DmaRead(void* self, uint16_t* value, bool word);
    static void DmaChannelChanged(void* self);

    // Mixer chip.
    uint8_t ReadMixer() const;
    void WriteMixer(uint8_t value);
    void ResetMixer();
    void UpdateIrqDmaRegisters();
    void UpdateMixerGains();
    float GetFilterCutoff() const;

    // Appends a byte to the reply queue; dropped when the queue is full.
    void Reply(uint8_t b);

    // Trace records of the DSP (kinds of TracePcmKind) and of the mixer chip.
    void TraceEvent(uint8_t kind, uint8_t value, uint16_t flags = 0, uint8_t reason = 0);
    void TraceMidiByte(uint8_t value);
    void TraceMixerEvent(uint8_t kind, uint8_t value);

private:
    bool ReadyDue(uint64_t time) const { return ready_pending && time >= ready_time; }
    void CheckReady(uint64_t time);
    void PauseTransfer(bool sixteen, bool pause);
    void DmaIdentification();
    int TransfersPerSample() const { return (mode == Pcm16 && dma16 < 0) ? 2 : 1; }
    int ChannelsPerStep() const;
};
