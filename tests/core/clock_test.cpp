/*
 * Checks that machine time stays exact in whole numbers: the scheduler's event order and its
 * conversion between processor cycles and clock ticks, then the sound clock, which steps devices
 * up to each sample's instant, and the clamping store of sample values. The conversions must carry
 * their remainders from call to call, so the totals are compared for equality, with no tolerance.
 */
#include <gtest/gtest.h>

#include "base/frame_audio.h"
#include "bus/machine_scheduler.h"

namespace {

TEST(MachineScheduler, EarliestSlotAndTies) {
    MachineScheduler s;
    EXPECT_EQ(s.earliest, kNoEvent);
    s.SetEvent(kSlotDma, 1000);
    s.SetEvent(kSlotRtc, 1000);  // equal time, lower slot takes it
    EXPECT_EQ(s.earliest_slot, kSlotRtc);
    s.SetEvent(kSlotSoundSystem, 1000);  // equal time, higher slot does not
    EXPECT_EQ(s.earliest_slot, kSlotRtc);
    s.SetEvent(kSlotRtc, 5000);  // the earliest moves later: rescan, lowest slot wins ties
    EXPECT_EQ(s.earliest, 1000u);
    EXPECT_EQ(s.earliest_slot, kSlotDma);
    int order[3];
    // Time is now past all three deadlines. They still come out by deadline first and slot second,
    // so the RTC at 5000 is last although its slot is lower than the DMA's.
    s.now = 6000;
    for (int& o : order) o = s.TakeEarliest();
    EXPECT_EQ(order[0], kSlotDma);
    EXPECT_EQ(order[1], kSlotSoundSystem);
    EXPECT_EQ(order[2], kSlotRtc);
    EXPECT_EQ(s.earliest, kNoEvent);
}

TEST(MachineScheduler, CyclesAndTicksStayExactOverLongRuns) {
    struct Case {
        uint32_t hz;
    } cases[] = {{28636360}, {33000000}, {11000000}, {66666667}, {200000000}, {16000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        MachineScheduler s;
        s.SetClockRate(c.hz);
        // Run irregular instruction-sized steps until exactly 3 s of cycles have passed.
        uint64_t total = 0, target = 3ull * c.hz;
        uint32_t step = 1;
        while (total < target) {
            // The steps go 1, 8, 57, 400, 2801 and so on, 9973 at most; the minimum cuts the last
            // one so that the total lands on the target.
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(step, target - total));
            s.AdvanceCycles(n);
            total += n;
            step = step * 7 % 9973 + 1;
        }
        EXPECT_EQ(s.now, 3ull * kMachineClockHz);
        EXPECT_EQ(s.cpu_cycles, target);
        // And the other way: ticks without the processor convert to exact cycles.
        MachineScheduler t;
        t.SetClockRate(c.hz);
        // At 11 MHz four ticks are about 1.54 cycles, so dropping the fraction at each call would
        // lose about a third of the cycles.
        for (int i = 0; i < 28636360 / 4; ++i) t.AdvanceTicks(4);
        EXPECT_EQ(t.now, kMachineClockHz);
        EXPECT_EQ(t.cpu_cycles, c.hz);
    }
}

TEST(MachineScheduler, ResetKeepsRateAndSlice) {
    MachineScheduler s;
    s.SetClockRate(33000000);
    s.max_slice = 40000;
    s.AdvanceCycles(12345);
    s.SetEvent(kSlotPit, 99);
    s.Reset();
    EXPECT_EQ(s.now, 0u);
    EXPECT_EQ(s.cpu_cycles, 0u);
    // 12345 cycles at 33 MHz are about 10712.6 ticks, so a fraction was pending; kept over a
    // reset, it would shift later conversions.
    EXPECT_EQ(s.tick_remainder, 0u);
    EXPECT_EQ(s.earliest, kNoEvent);
    EXPECT_EQ(s.next_event[kSlotPit], kNoEvent);
    EXPECT_EQ(s.cpu_clock_hz, 33000000u);
    EXPECT_EQ(s.max_slice, 40000u);
}

// Counts what the sound clock asks of the devices.
struct CountingSink {
    uint64_t device_ticks = 0;
    uint64_t samples = 0;
    uint64_t ticks_at_last_sample = 0;
    void AdvanceDevices(uint32_t n) { device_ticks += n; }
    void ProduceSample() {
        samples++;
        ticks_at_last_sample = device_ticks;
    }
};

TEST(FrameAudio, ExactSampleRateOverAnySplit) {
    // 44,100 samples per 28,636,360 ticks, however the time is cut up.
    for (uint64_t chunk : {1ull, 649ull, 650ull, 20000ull, 477273ull, 28636360ull}) {
        SCOPED_TRACE(chunk);
        SoundSampleClock clk;
        CountingSink sink;
        uint64_t t = 0;
        while (t < 2 * kAudioMachineClock) {
            t = std::min<uint64_t>(t + chunk, 2 * kAudioMachineClock);
            AdvanceSoundClock(clk, t, sink);
        }
        EXPECT_EQ(sink.samples, 88200u);
        EXPECT_EQ(sink.device_ticks, 2 * kAudioMachineClock);
        // Two seconds hold a whole number of samples, so no fraction is left over.
        EXPECT_EQ(clk.sample_phase, 0u);
    }
}

TEST(FrameAudio, SamplesAreTakenAtTheirInstant) {
    SoundSampleClock clk;
    CountingSink sink;
    AdvanceSoundClock(clk, 10000, sink);
    // Sample n is due at ceil(n * 28636360 / 44100) ticks; the devices have run exactly that far.
    EXPECT_EQ(sink.samples, 10000 * 44100 / 28636360u);
    // 15 samples fit in 10000 ticks. The 15th is due at about 9740.3, and adding 44099 before the
    // division rounds that up to 9741.
    EXPECT_EQ(sink.ticks_at_last_sample, (sink.samples * 28636360 + 44099) / 44100);
    uint64_t before = sink.device_ticks;
    AdvanceSoundClock(clk, 10000, sink);  // same time: nothing
    AdvanceSoundClock(clk, 5000, sink);   // earlier: nothing
    EXPECT_EQ(sink.device_ticks, before);
}

TEST(FrameAudio, LongSpanIsCutIntoPasses) {
    SoundSampleClock clk;
    struct MaxSink : CountingSink {
        uint32_t largest = 0;
        // This hides the base method instead of overriding it, so it runs only when called on
        // MaxSink itself; passing the count on keeps device_ticks right.
        void AdvanceDevices(uint32_t n) {
            CountingSink::AdvanceDevices(n);
            if (n > largest) largest = n;
        }
    } sink;
    AdvanceSoundClock(clk, 3 * kAudioMaxPass + 5, sink);
    EXPECT_LE(sink.largest, 650u);  // every pass stops at the next sample boundary
    EXPECT_EQ(sink.device_ticks, 3 * kAudioMaxPass + 5);
}

TEST(FrameAudio, StoreClampsEverySourceAndDropsOverflowOnce) {
    static AudioSourceBuffers buf;
    buf.ResetFrame();
    AudioGains g;
    g.pcm[0] = g.pcm[1] = 65536;  // double gain
    g.fm[0] = g.fm[1] = 65536;
    AudioSampleValues v;
    v.fm[0] = 30000;
    v.fm[1] = -30000;
    v.pcm_filter[0] = 30000;
    v.pcm_filter[1] = -30000;
    v.cd[0] = 30000;
    v.cd[1] = 30000;
    g.cd_matrix[0] = g.cd_matrix[1] = 32768;  // left = L + R
    v.gus[0] = 40000;
    v.speaker_level = 8192;
    ASSERT_TRUE(buf.Store(v, g));
    // 30000 at double gain is 60000, which clamps to 32767, and the negative side to -32768. The
    // CD's left channel also sums to 60000, while its right stays at 30000.
    EXPECT_EQ(buf.Block(kSourceFm)[0], 32767);
    EXPECT_EQ(buf.Block(kSourceFm)[1], -32768);
    EXPECT_EQ(buf.Block(kSourcePcm)[0], 32767);
    EXPECT_EQ(buf.Block(kSourcePcm)[1], -32768);
    EXPECT_EQ(buf.Block(kSourceCdda)[0], 32767);
    EXPECT_EQ(buf.Block(kSourceCdda)[1], 30000);
    EXPECT_EQ(buf.Block(kSourceGus)[0], 32767);
    EXPECT_EQ(buf.Block(kSourceBuzzer)[1], 8192);
    EXPECT_EQ(buf.buffer_count, 2);
    // The Store above counts as the first; the loop ends on the first refused call, which sets
    // overflow_logged.
    int stored = 1;
    while (buf.Store(v, g)) stored++;
    EXPECT_EQ(stored, 4096);
    EXPECT_EQ(buf.overflow_logged, 1);
    EXPECT_FALSE(buf.Store(v, g));
    buf.ResetFrame();
    EXPECT_EQ(buf.overflow_logged, 0);
}

}  // namespace
