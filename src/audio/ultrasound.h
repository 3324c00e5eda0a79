/*
 * Models the sound card as one block of plain state shared by three groups of methods: port and
 * register access, clocks that take elapsed ticks, and interrupt and DMA signalling. What differs
 * from voice to voice sits in GusVoice, while the latches, timers and sample memory exist once per
 * card. Rates are expressed as integer ratios to the machine clock, with 64-bit accumulators
 * beside them. The members from the "Not saved" mark down to the constructor stand apart from the
 * saved state.
 */
#pragma once
// The Gravis UltraSound with its GF1 synthesizer: 1 MB of sample memory, 32
// voices with wave loops and logarithmic volume ramps, two AdLib-style timers,
// a MIDI UART, two interrupt lines and two DMA channels chosen through the
// card's latches, a DMA engine between guest memory and the sample memory,
// and a sampling clock that records silence.

#include <cstdint>
#include <vector>

class Pic;
class Dma;
class MidiRouter;
class TraceLogger;
struct StateStream;

struct GusVoice {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t current = 0;
    uint16_t frequency = 0x0400;
    uint16_t volume = 0;
    // Bit 0 is the GF1's stopped bit, here and in volume_control, so a new voice starts with both
    // its wave and its ramp at rest.
    uint8_t voice_control = 1;
    uint8_t volume_control = 1;
    uint8_t ramp_rate = 0;
    uint8_t ramp_start = 0;
    uint8_t ramp_end = 0;
    uint8_t pan = 7;
    uint8_t ramp_counter = 0;
    uint32_t cached_position = 0xFFFFFFFF;
    int16_t sample_a = 0;
    int16_t sample_b = 0;
    uint8_t address_half_written = 0;
    uint32_t deferred_end = 0;
    uint8_t deferred_end_active = 0;
};

class UltraSound {
public:
    static constexpr uint32_t kDramSize = 0x100000;
    // Adding this once per tick and dividing by kVoiceUnit gives 617400 steps a second at the
    // implied clock of 28636360 Hz. That is 44100 x 14, the GF1's output rate with 14 voices times
    // that voice count.
    static constexpr uint64_t kVoiceTickAdd = 9878400;
    static constexpr uint64_t kVoiceUnit = 458181760;  // 16 x machine clock
    static constexpr uint64_t kTimer1Unit = 22450906240ull;
    // Exactly four times kTimer1Unit, matching the GF1, whose second timer counts four times
    // slower. Both units exceed 32 bits, so arithmetic on them has to stay in 64 bits.
    static constexpr uint64_t kTimer2Unit = 89803624960ull;
    // About 320 microseconds at that clock, the time ten serial bits take at MIDI's 31250 baud.
    static constexpr uint32_t kMidiByteTicks = 9163;
    static constexpr uint64_t kNone = ~0ull;

    GusVoice voices[32];
    uint8_t active_voices = 0xCD;
    uint8_t voice_select = 0;
    uint8_t register_select = 0;
    uint8_t data_low = 0;
    uint8_t reset_register = 0;
    uint8_t dma_control = 0;
    uint16_t dma_start = 0;
    uint32_t dma_address = 0;
    uint32_t dram_address = 0;
    uint8_t timer_control = 0;
    uint8_t timer1_count = 0, timer2_count = 0;
    uint8_t timer1_reload = 0, timer2_reload = 0;
    uint64_t timer1_acc = 0, timer2_acc = 0;
    uint8_t adlib_command = 0;
    uint8_t timer_flags = 0;
    uint8_t adlib_status = 0;
    uint8_t adlib_data = 0;
    uint8_t port_2c = 0, port_2e = 0;
    uint8_t sampling_control = 0;
    uint8_t sampling_rate = 0;
    uint64_t sampling_acc = 0;
    uint8_t sampling_pending = 0;
    uint8_t register_4b = 0x1D;
    uint8_t timer1_irq = 0, timer2_irq = 0;
    uint8_t dma_irq = 0;
    uint8_t sampling_irq = 0;
    uint8_t voice_irq_status = 0xE0;
    uint8_t voice_irq_latched = 0;
    uint8_t mix_control = 0x0B;
    uint8_t irq_latch = 0;
    uint8_t dma_latch = 0;
    uint8_t mix_written = 0;
    uint8_t register_control = 0;
    uint8_t jumper = 6;
    uint8_t midi_control = 0;
    uint8_t midi_receive_data = 0;
    uint8_t midi_receive_pending = 0;
    uint32_t midi_transmit_busy = 0;
    uint64_t voice_clock_acc = 0;
    int16_t current_left = 0, current_right = 0, previous_left = 0, previous_right = 0;
    std::vector<uint8_t> dram = std::vector<uint8_t>(kDramSize);

    // Not saved.
    uint8_t enabled = 0;
    // The class declares no destructor, so these four pointers are not deleted with the card;
    // their targets are owned elsewhere.
    Pic* pic = nullptr;
    Dma* dma = nullptr;
    MidiRouter* router = nullptr;
    TraceLogger* trace = nullptr;
    int32_t asserted_irq[2] = {0, 0};
    // Idle is -1 here but 0 for interrupts, the same "none" values that the two latch tables at
    // the end use.
    int32_t asserted_dma[2] = {-1, -1};
    uint8_t dram_tracking = 0;
    uint8_t dram_dirty[256] = {};
    int16_t voice_output[32] = {};

    UltraSound();
    void Reset();
    void ApplyReset();
    // The low five bits hold the count minus one, and counts under 14 are raised to 14. The
    // initial 0xCD gives 13 + 1 = 14; 0x1F gives 32, so the result never exceeds the voices array.
    int VoiceCount() const {
        const int n = (active_voices & 0x1F) + 1;
        return n < 14 ? 14 : n;
    }
    bool Running() const { return enabled && (reset_register & 1); }

    uint8_t ReadPort(uint16_t port);
    // Const, unlike ReadPort, so looking at a port this way cannot alter the card's members.
    uint8_t PeekPort(uint16_t port) const;
    void WritePort(uint16_t port, uint8_t value);
    uint16_t ReadRegister(int voice, uint8_t reg) const;
    void WriteRegister(uint8_t reg, uint16_t value);
    void WriteGlobalRegister(uint8_t reg, uint16_t value);
    void WriteVoiceRegister(GusVoice& v, uint8_t reg, uint16_t value);
    uint8_t GetMidiStatus() const;

    // Clocks, run by the sound system's catch-up.
    void Advance(uint32_t ticks);
    void AdvanceTimers(uint32_t ticks);
    void AdvanceSampling(uint32_t ticks);
    void MixVoices();
    // The two sums are 32 bits wide because 32 full-scale 16-bit voices reach 32 x 32768 =
    // 1048576.
    void StepVoice(GusVoice& v, int index, int32_t& left, int32_t& right);
    void FetchVoiceSamples(GusVoice& v);
    void Output(int32_t* left, int32_t* right) const;
    uint64_t WaveStepsToBoundary(const GusVoice& v) const;
    uint64_t RampStepsToEnd(const GusVoice& v) const;
    uint64_t NextEventTime() const;

    // Interrupts and DMA.
    uint8_t GetIrqStatus() const;
    void UpdateIrq();
    int GetIrqNumber(int channel) const;
    int GetPlaybackDma() const;
    int GetRecordDma() const;
    void UpdateDmaRequest();
    // The DMA callbacks are static and have no object of their own, so the card must arrive
    // through self.
    static bool DmaWrite(void* self, uint16_t value, bool word);
    static bool DmaRead(void* self, uint16_t* value, bool word);
    static void DmaTerminalCount(void* self);
    static bool RecordWrite(void* self, uint16_t value, bool word);
    static bool ReadSamplingByte(void* self, uint16_t* value, bool word);
    static void FinishSampling(void* self);

    void SetDramTracking(bool on);
    void TraceEvent(uint8_t kind, uint8_t aux, uint16_t value);
    void TraceMidiByte(uint8_t value);
    void SerializeState(StateStream& s);
    void AfterLoad();

private:
    // One flag covers a 4 KB page, and 256 pages make up the 1 MB. Address 0x12345 marks page
    // 0x12; the mask wraps higher addresses instead of running past the array.
    void MarkDirty(uint32_t address) {
        if (dram_tracking) dram_dirty[(address >> 12) & 0xFF] = 1;
    }
    void ResetVoices();
    uint8_t DmaByte(uint32_t address, uint8_t value, bool to_dram);
    uint16_t ReadRegisterPort(bool high);
};

// The interrupt and DMA latch tables.
inline constexpr int kGusIrqTable[8] = {0, 9, 5, 3, 7, 11, 12, 15};
// Both tables take a three-bit latch field, so mask the index to 0-7 first. Field 3 selects DMA
// channel 5, while 0, 6 and 7 select none.
inline constexpr int kGusDmaTable[8] = {-1, 1, 3, 5, 6, 7, -1, -1};
