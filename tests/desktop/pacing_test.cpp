// Display pacing and the frame limiter, with rates and times given directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/pacing.h"

namespace {
// A running machine's frame whose picture differs from the one before.
PacingDrawInputs Changed(int frame) {
    PacingDrawInputs in;
    in.running = true;
    in.picture = (uint64_t)frame;
    return in;
}
}  // namespace

TEST(PacingLimiter, PeriodTable) {
    struct Case {
        bool audio_open;
        double emulated_ms;
        bool ffwd;
        int ffwd_setting;
        float period;
    } cases[] = {
        {true, 14.27, false, 1, 16.666f},    // paused with audio open: the GUI's 60 Hz
        {false, 14.27, false, 1, 14.27f},    // no audio: the emulated period (70 Hz VGA)
        {false, 0.0, false, 1, 0.0f},        // no machine
        {true, 14.27, true, 0, 9.5133333f},  // 1.5x of a 70 Hz frame, audio or not
        {true, 14.27, true, 1, 7.135f},      // 2x
        {false, 16.67, true, 2, 6.668f},     // 2.5x of a 60 Hz frame
        {true, 14.27, true, 3, 4.7566667f},  // 3x: 210 frames a second at 70 Hz
        {true, 0.0, true, 3, 5.5553336f},    // no machine: 3x of 60 Hz
        {true, 16.67, true, 4, 0.0f},        // unlimited
        {true, 16.67, true, -1, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ffwd_setting);
        EXPECT_FLOAT_EQ(pacing_limiter_period_ms(c.audio_open, c.emulated_ms, c.ffwd, c.ffwd_setting), c.period);
    }
    EXPECT_EQ(pacing_limiter_delay_ms(16.666f, 4.2f), 12u);
    EXPECT_EQ(pacing_limiter_delay_ms(16.666f, 20.0f), 0u);
    EXPECT_EQ(pacing_limiter_delay_ms(0.0f, 0.0f), 0u);
}

TEST(PacingInterval, ChosenFromDisplayAndEmulatedRates) {
    struct Case {
        double display, emulated;
        bool unsupported;
        int sync_mode, interval;
    } cases[] = {
        {120.0, 60.0, false, 1, 2},  {144.0, 70.0, false, 1, 1}, {90.0, 45.0, false, 1, 2},
        {60.0, 60.0, false, 1, 1},   {144.0, 60.0, false, 1, 1}, {120.0, 60.0, true, 1, 1},
        {120.0, 60.0, false, 2, 1},  {120.0, 60.0, false, 0, 1}, {88.0, 44.0, false, 1, 1},  // 44 Hz is below 45
        {240.0, 59.94, false, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.display << "/" << c.emulated);
        EXPECT_EQ(pacing_choose_interval_for(c.display, c.emulated, c.unsupported, c.sync_mode), c.interval);
    }
    EXPECT_NEAR(pacing_presented_rate_for(120.0, 60.0), 60.0, 1e-9);
    EXPECT_NEAR(pacing_presented_rate_for(60.0, 70.0), 70.0, 1e-9);  // no whole divisor: the emulated rate
    EXPECT_FALSE(pacing_rates_match(60.0, 60.6));                    // the bounds are strict
    EXPECT_TRUE(pacing_rates_match(60.0, 60.59));
}

namespace {
// Runs `presents` refreshes of a `display` Hz screen for an `emulated` Hz
// machine; returns the emulated frames run and counts refreshes that ran none.
int RunAccumulator(double display, double emulated, int presents, int* empty) {
    PacingAccumulator acc;
    int frames = 0;
    *empty = 0;
    double presented = pacing_presented_rate_for(display, emulated);
    for (int i = 0; i < presents; ++i) {
        int n = acc.Plan(display, presented, 100.0 + i / display);
        frames += n;
        if (n == 0) ++*empty;
    }
    return frames;
}
}  // namespace

TEST(PacingAccumulator, SpreadsFramesOverRefreshes) {
    int empty = 0;
    // 70 Hz machine on a 60 Hz display: 700 frames in 600 presents, one
    // refresh in six running two.
    int frames = RunAccumulator(60.0, 70.0, 600, &empty);
    EXPECT_NEAR(frames, 700, 1);
    EXPECT_EQ(empty, 0);
    // 60 Hz machine on 144 Hz: about seven refreshes in twelve run none.
    frames = RunAccumulator(144.0, 60.0, 1200, &empty);
    EXPECT_NEAR(frames, 500, 1);
    EXPECT_NEAR(empty, 700, 2);
}

TEST(PacingAccumulator, MissedRefreshesAreMadeUpWithinTheLimit) {
    PacingAccumulator acc;
    EXPECT_EQ(acc.Plan(60.0, 70.0, 10.0), 1);
    // Half a second without a present: owed frames are capped at 3 per
    // refresh and an owed amount past the cap is dropped.
    int n = acc.Plan(60.0, 70.0, 10.5);
    EXPECT_EQ(n, 3);
    EXPECT_LT(acc.frames, 3.0 + 1e-9);
}

TEST(PacingIntervalCheck, FallsBackWhenTheIntervalIsNotHonoured) {
    struct Case {
        double frame_seconds;
        int waits_per_frame;
        bool honoured;
    } cases[] = {
        {2.0 / 120.0, 0, true},   // 120 Hz with interval 2: 2 s per 120 frames
        {1.0 / 120.0, 0, false},  // the driver ignores the interval: too fast
        {2.3 / 120.0, 0, false},  // too slow
        {2.0 / 120.0, 1, false},  // the audio queue waited on every frame
    };
    for (const Case& c : cases) {
        PacingIntervalCheck check;
        bool result = true;
        for (int i = 0; i <= 120; ++i) result = check.Count(i * c.frame_seconds, i * c.waits_per_frame, 2, 120.0);
        EXPECT_EQ(result, c.honoured) << c.frame_seconds;
        EXPECT_EQ(check.count, 0);  // the count restarts after each judgement
    }
}

TEST(PacingPresentation, CatchUpAfterTwoLateSwaps) {
    const double freq = 1e6;  // counter ticks per second
    const double display = 60.0, emulated = 60.0;
    PacingPresentation p;
    uint64_t t = 1000000;
    // The first locked swap only starts the measurement.
    p.AfterSwap(t - 1000, t - 500, t, freq, 1, display, emulated);
    EXPECT_FALSE(p.catch_up);
    // Two swaps each 20 ms late (a frame is 16.7 ms): the second asks for
    // one frame more.
    t += 16667 + 20000;
    p.AfterSwap(t - 1000, t - 500, t, freq, 1, display, emulated);
    EXPECT_FALSE(p.catch_up);
    t += 16667 + 20000;
    p.AfterSwap(t - 1000, t - 500, t, freq, 1, display, emulated);
    EXPECT_TRUE(p.catch_up);
    EXPECT_LE(p.phase_error, 2.0 / emulated + 1e-12);  // clamped to two frames
    // An unlocked swap (interval 0) resets the phase.
    t += 16667;
    p.AfterSwap(t - 1000, t - 500, t, freq, 0, display, emulated);
    EXPECT_FALSE(p.catch_up);
    EXPECT_EQ(p.phase_error, 0.0);
    // A busy host (render time over half the frame) never catches up.
    PacingPresentation busy;
    t = 1000000;
    for (int i = 0; i < 4; ++i) {
        busy.AfterSwap(t - 12000, t - 500, t, freq, 1, display, emulated);
        t += 16667 + 20000;
    }
    EXPECT_FALSE(busy.catch_up);
}

// A frame is drawn only when something could have changed what is on
// screen. Each step is one displayed frame at `now` (ms) after the ones
// before it.
TEST(PacingIdleDraw, DrawsOnlyWhatCouldHaveChanged) {
    PacingIdleDraw d;
    struct Step {
        double now;
        bool running, busy, animated, live_windows;
        uint64_t picture;
        bool activity;  // an event arrived in this frame
        bool drawn;
        const char* why;
    } steps[] = {
        {10000, false, false, false, false, 0, false, true, "the first frame"},
        {10016, false, false, false, false, 0, false, false, "nothing new"},
        {10033, false, false, false, false, 1, false, true, "a changed picture"},
        {10050, false, false, false, false, 1, false, false, "nothing new"},
        {10066, false, false, false, false, 1, true, true, "an event"},
        {10500, false, false, false, false, 1, false, true, "the GUI still settling"},
        {10566, false, false, false, false, 1, false, false, "settled"},
        {10740, false, false, false, false, 1, false, false, "settled"},
        {10816, false, false, false, false, 1, false, true, "the quarter-second refresh"},
        {10833, false, true, false, false, 1, false, true, "a notice, menu or popup on show"},
        {10850, false, false, false, false, 1, false, false, "nothing new"},
        // An idle prompt: the machine runs, the picture stays.
        {10866, true, false, false, false, 1, false, false, "a running machine, same picture"},
        {10883, true, false, false, false, 1, false, false, "a running machine, same picture"},
        {10900, true, false, false, false, 2, false, true, "the cursor blinked"},
        {10916, true, false, false, false, 2, false, false, "a running machine, same picture"},
        {10933, true, false, true, false, 2, false, true, "a preset that reads the frame counter"},
        {10950, true, false, true, false, 2, false, true, "a preset that reads the frame counter"},
        {10966, true, false, false, false, 2, true, true, "a key pressed"},
        {11450, true, false, false, false, 2, false, true, "the GUI still settling"},
        {11483, true, false, false, false, 2, false, false, "settled"},
        {11500, true, false, false, true, 2, false, false, "windows open, drawn 50 ms ago"},
        {11660, true, false, false, true, 2, false, true, "windows open follow the machine"},
        {11683, true, false, false, true, 2, false, false, "windows open, just drawn"},
        {11800, false, false, false, true, 2, false, false, "windows open, the machine stopped"},
        {11920, false, false, false, true, 2, false, true, "the quarter-second refresh"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        SCOPED_TRACE(s.now);
        if (s.activity) d.Activity(s.now);
        PacingDrawInputs in;
        in.running = s.running;
        in.busy = s.busy;
        in.animated = s.animated;
        in.live_windows = s.live_windows;
        in.picture = s.picture;
        EXPECT_EQ(d.Wanted(in, s.now), s.drawn);
    }
    // Unthrottled fast forward on a 60 Hz display, a frame every 4 ms: the
    // first frame at least a refresh (16.7 ms) after the last draw is drawn,
    // so every fifth.
    PacingIdleDraw ffwd;
    int drawn = 0;
    for (int f = 0; f < 250; ++f) drawn += ffwd.Wanted(Changed(f), 1000.0 + 4.0 * f, 1000.0 / 60.0);
    EXPECT_EQ(drawn, 50);
}

// Unthrottled fast forward draws at most once a refresh, and no sooner than
// keeps a slow draw to a fortieth of the time, at most half a second apart.
TEST(PacingFastForwardDraws, ASlowDrawIsMadeLessOften) {
    struct Case {
        double display, last_draw, interval;
    } cases[] = {
        {60.0, 0.0, 1000.0 / 60.0},    // nothing drawn yet: a refresh
        {60.0, 0.4, 1000.0 / 60.0},    // a quick draw: every refresh
        {144.0, 0.1, 1000.0 / 144.0},  //
        {60.0, 0.5, 20.0},             // just too slow for every refresh
        {60.0, 10.0, 400.0},           // a 10 ms draw: two and a half draws a second
        {60.0, 20.0, 500.0},           // never less than twice a second
        {0.0, 2.0, 80.0},              // no refresh rate known
    };
    for (const Case& c : cases)
        EXPECT_NEAR(pacing_fast_forward_draw_interval_ms(c.display, c.last_draw), c.interval, 1e-9)
            << c.display << " Hz, " << c.last_draw << " ms";
    // Frames every 4 ms with draws of 10 ms on a 60 Hz display: one frame in
    // a hundred is drawn, not one in five.
    PacingIdleDraw ffwd;
    int drawn = 0;
    for (int f = 0; f < 500; ++f)
        drawn += ffwd.Wanted(Changed(f), 1000.0 + 4.0 * f, pacing_fast_forward_draw_interval_ms(60.0, 10.0));
    EXPECT_EQ(drawn, 5);
}

// A refused swap interval is logged once and not asked for again until a new
// context clears the record; a refusal of one interval says nothing of
// another.
TEST(PacingSwapRefusals, LoggedOnceAndRememberedPerInterval) {
    PacingSwapRefusals r;
    EXPECT_FALSE(r.Refused(1));
    EXPECT_TRUE(r.Note(1));
    EXPECT_TRUE(r.Refused(1));
    for (int frame = 0; frame < 100; ++frame) EXPECT_FALSE(r.Note(1));
    EXPECT_FALSE(r.Refused(0));
    EXPECT_TRUE(r.Note(0));
    EXPECT_FALSE(r.Note(-1));
    EXPECT_FALSE(r.Refused(-1));
    r.Clear();
    EXPECT_FALSE(r.Refused(1));
    EXPECT_TRUE(r.Note(1));
}

namespace {
struct LoopRun {
    int frames = 0, draws = 0;
    double worst_lag_ms = 0.0;
};
// The main loop on a simulated clock: each iteration runs one emulated
// frame (`emulate_ms`), draws when the rule lets it (`draw_ms`) and waits
// for the schedule, for `seconds` of wall time.
LoopRun RunLoop(double period_ms, double emulate_ms, double draw_ms, double seconds) {
    LoopRun run;
    PacingSchedule s;
    double now = 0.0, last_draw = -1e18;
    while (now < seconds * 1000.0) {
        now += emulate_ms;
        ++run.frames;
        s.Ran(1, period_ms, now);
        run.worst_lag_ms = std::max(run.worst_lag_ms, now - s.due_ms);
        if (pacing_draw_while_behind(s.Behind(now, period_ms), now, last_draw)) {
            last_draw = now;
            now += draw_ms;
            ++run.draws;
        }
        now += s.WaitMs(now);
    }
    return run;
}
}  // namespace

// When drawing is slow the screen drops pictures and the machine keeps its
// speed. Waiting out the period after every iteration instead gave one
// emulated frame per (slow) draw: at 30 ms a draw a 70 Hz machine ran at 31
// frames a second, under half its speed.
TEST(PacingSchedule, SlowDrawingDropsPicturesNotEmulatedTime) {
    struct Case {
        const char* what;
        double period, emulate, draw;
        int min_frames_per_second, max_frames_per_second, min_draws_per_second;
    } cases[] = {
        {"fast host, 70 Hz", 14.27, 2.0, 3.0, 69, 71, 69},
        {"slow draw, 70 Hz", 14.27, 2.0, 30.0, 69, 71, 20},
        {"slow draw, fast forward 3x", 5.555, 1.0, 30.0, 178, 181, 10},
        {"slow draw, 60 Hz", 16.667, 4.0, 45.0, 59, 61, 10},
        // Too slow to emulate in time even without drawing: every frame it
        // can, and still about ten pictures a second.
        {"slow host", 14.27, 20.0, 30.0, 30, 50, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopRun run = RunLoop(c.period, c.emulate, c.draw, 20.0);
        EXPECT_GE(run.frames, c.min_frames_per_second * 20);
        EXPECT_LE(run.frames, c.max_frames_per_second * 20);
        EXPECT_GE(run.draws, c.min_draws_per_second * 20);
        EXPECT_LE(run.worst_lag_ms, PacingSchedule::kMaxLagMs + c.emulate);
    }
}

TEST(PacingSchedule, NeverWaitsLongerThanAFrameAndStartsOnTheFirstFrame) {
    PacingSchedule s;
    EXPECT_FALSE(s.Behind(1000.0, 16.0));
    EXPECT_EQ(s.WaitMs(1000.0), 0.0);
    s.Ran(1, 16.0, 1000.0);
    EXPECT_EQ(s.WaitMs(1000.0), 0.0);  // the first frame sets the clock
    s.Ran(1, 16.0, 1002.0);
    EXPECT_DOUBLE_EQ(s.WaitMs(1002.0), 14.0);
    // A period far longer than before (a slower speed) waits one frame at most.
    s.Ran(1, 500.0, 1003.0);
    EXPECT_DOUBLE_EQ(s.WaitMs(1003.0), 500.0);
    s.Ran(0, 16.0, 2000.0);  // no frame ran: nothing changes
    EXPECT_DOUBLE_EQ(s.due_ms, 1503.0);
    s.Reset();
    EXPECT_FALSE(s.Behind(5000.0, 16.0));
}

TEST(PacingSchedule, SoundRunningDryMeansBehind) {
    EXPECT_TRUE(pacing_sound_behind(true, 1000, 12800));
    EXPECT_FALSE(pacing_sound_behind(true, 3200, 12800));
    EXPECT_FALSE(pacing_sound_behind(false, 0, 12800));  // not started yet
    EXPECT_FALSE(pacing_sound_behind(true, 0, 0));       // no stream
    EXPECT_TRUE(pacing_draw_while_behind(false, 10.0, 5.0));
    EXPECT_FALSE(pacing_draw_while_behind(true, 50.0, 0.0));
    EXPECT_TRUE(pacing_draw_while_behind(true, 100.0, 0.0));
}

// The picture key tells pictures apart by every shown pixel and the size, and
// ignores what lies past a row's width.
TEST(PacingPictureKey, ChangesWithEveryShownPixelAndTheSize) {
    // 11 wide (not a multiple of the eight pixels a step), padded to 16.
    constexpr int kWidth = 11, kHeight = 5, kPitch = 16;
    std::vector<uint32_t> a(kPitch * kHeight, 0x00203040u);
    const uint64_t base = pacing_picture_key(a.data(), kWidth, kHeight, kPitch);
    std::vector<uint32_t> b = a;
    EXPECT_EQ(pacing_picture_key(b.data(), kWidth, kHeight, kPitch), base);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kPitch; ++x) {
            std::vector<uint32_t> c = a;
            c[y * kPitch + x] ^= 0x00000100u;
            const bool shown = x < kWidth;
            EXPECT_EQ(pacing_picture_key(c.data(), kWidth, kHeight, kPitch) != base, shown) << x << "," << y;
        }
    // Two pixels swapped, and the same bytes read at another size.
    std::vector<uint32_t> d = a;
    d[0] = 1;
    d[kPitch + 1] = 2;
    std::vector<uint32_t> e = a;
    e[0] = 2;
    e[kPitch + 1] = 1;
    EXPECT_NE(pacing_picture_key(d.data(), kWidth, kHeight, kPitch),
              pacing_picture_key(e.data(), kWidth, kHeight, kPitch));
    EXPECT_NE(pacing_picture_key(a.data(), kWidth, kHeight - 1, kPitch), base);
    EXPECT_NE(pacing_picture_key(a.data(), kWidth - 1, kHeight, kPitch), base);
    EXPECT_NE(pacing_picture_key(nullptr, kWidth, kHeight, kPitch), base);
    EXPECT_EQ(pacing_picture_key(nullptr, 0, 0, 0), pacing_picture_key(nullptr, 0, 0, 0));
}

namespace {
struct HeadlessPass {
    int frames = 1;
    double emulate_ms = 3.0;    // host time a pass takes
    double oversleep_ms = 0.0;  // how late each sleep wakes
    int stall_every = 0;        // every n-th pass the host stalls
    double stall_ms = 0.0;
};
// The headless loop on a simulated clock for `passes` passes of `period_ms`
// frames from `start_ms`; returns the host time after them.
double HeadlessRun(HeadlessPacer& pacer, int passes, double period_ms, const HeadlessPass& p, bool unlimited = false,
                   double start_ms = 0.0) {
    double now = start_ms;
    for (int i = 1; i <= passes; ++i) {
        now += p.emulate_ms;
        if (p.stall_every > 0 && i % p.stall_every == 0) now += p.stall_ms;
        const double wait = pacer.After(p.frames, period_ms, unlimited, now);
        EXPECT_GE(wait, 0.0);
        if (wait > 0.0) now += wait + p.oversleep_ms;
    }
    return now;
}
}  // namespace

// Ten seconds of guest time take ten seconds of host time whatever the
// machine's frame period. A loop that waited out 1/60 s a pass kept a 70 Hz
// text mode at 0.86x real time; one that measured each wait from the pass's
// own start lost every late wake-up and stall.
TEST(HeadlessPacer, GuestTimeIsHostTime) {
    const double vga_text = 900.0 * 449.0 * 1000.0 / 28322000.0;  // 14.268 ms, 70.09 Hz
    const double vga_640 = 800.0 * 525.0 * 1000.0 / 25175000.0;   // 16.683 ms, 59.94 Hz
    const double voodoo_72 = 1000.0 / 72.0;
    struct Case {
        const char* what;
        double period;  // 0: no machine
        HeadlessPass pass;
    } cases[] = {
        {"text mode 70 Hz", vga_text, {}},
        {"graphics 60 Hz", vga_640, {}},
        {"Voodoo 72 Hz", voodoo_72, {}},
        {"no machine: 60 Hz ticks", 0.0, {0}},
        {"paused machine: 60 Hz ticks", vga_text, {0, 0.2}},
        {"late wake-ups on a loaded host", vga_text, {1, 3.0, 2.5}},
        {"a host that stalls now and then", vga_640, {1, 3.0, 0.1, 40, 60.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double owed = c.pass.frames > 0 ? c.period * c.pass.frames : HeadlessPacer::kIdlePeriodMs;
        const int passes = (int)(10000.0 / owed);
        HeadlessPacer pacer;
        const double host = HeadlessRun(pacer, passes, c.period, c.pass);
        // Within one pass's due time plus one wake-up: 0.2 % of ten seconds.
        EXPECT_NEAR(host, passes * owed, owed + c.pass.oversleep_ms + c.pass.emulate_ms);
    }
}

TEST(HeadlessPacer, ModeChangeAndUnlimitedSpeed) {
    const double text = 14.268, graphics = 16.683;
    HeadlessPacer pacer;
    const HeadlessPass pass;
    // A mode change keeps the time already owed: 350 text frames and 300
    // graphics frames take the sum of their periods.
    const double host = HeadlessRun(pacer, 300, graphics, pass, false, HeadlessRun(pacer, 350, text, pass));
    EXPECT_NEAR(host, 350 * text + 300 * graphics, graphics + pass.emulate_ms);
    // Unlimited speed never waits after a frame; back at normal speed the
    // first frame sets the clock afresh instead of racing after the time
    // the fast frames ran ahead.
    HeadlessPacer fast;
    EXPECT_EQ(HeadlessRun(fast, 100, text, pass, true), 100 * pass.emulate_ms);
    EXPECT_EQ(fast.After(1, text, false, 5000.0), 0.0);
    EXPECT_NEAR(fast.After(1, text, false, 5002.0), text - 2.0, 1e-9);
    // Frames a tool ran in one pass (an agent stepping 600 frames) are
    // not slept off afterwards: the wait is one frame at most.
    EXPECT_NEAR(fast.After(600, text, false, 5010.0), text, 1e-9);
    // A pass without a frame (paused) waits its tick even at unlimited
    // speed, the first one included, instead of spinning.
    HeadlessPacer paused;
    HeadlessRun(paused, 10, text, pass, true);
    EXPECT_NEAR(paused.After(0, text, true, 1000.0), HeadlessPacer::kIdlePeriodMs, 1e-9);
    EXPECT_NEAR(paused.After(0, text, true, 1000.0 + HeadlessPacer::kIdlePeriodMs), HeadlessPacer::kIdlePeriodMs, 1e-9);
}

// While the game's disks are laid out the machine has nothing to run: the
// headless loop's idle tick is slept in small steps and ends with the job,
// so the machine starts on the next pass instead of up to a tick later.
TEST(HeadlessPacer, WaitEndsWithTheMediaJob) {
    struct Case {
        const char* what;
        double left;
        int loading;
        double sleep;
    } cases[] = {
        {"no job: the whole wait at once", 16.5, 0, 16.5},
        {"a job running: a millisecond at a time", 16.5, 1, 1.0},
        {"a job running, less than a millisecond left", 0.4, 1, 0.4},
        {"the job has ended: no more waiting", 16.5, 2, 0.0},
        {"nothing left", 0.0, 0, 0.0},
        {"nothing left while a job runs", 0.0, 1, 0.0},
        {"woken late", -2.0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pacing_headless_sleep_ms(c.left, c.loading), c.sleep);
    }
    // The loop's wait on a simulated clock: a job that ends 5.3 ms into an
    // idle tick ends the wait within a millisecond; without a job the tick
    // is slept whole.
    for (const double job_end : {5.3, -1.0}) {
        SCOPED_TRACE(job_end < 0 ? "no job" : "a job ending in the tick");
        HeadlessPacer pacer;
        const double wait = pacer.After(0, 0.0, false, 0.0);
        ASSERT_NEAR(wait, HeadlessPacer::kIdlePeriodMs, 1e-9);
        double now = 0.0;
        int sleeps = 0;
        const auto loading = [&] { return job_end < 0 ? 0 : now < job_end ? 1 : 2; };
        for (double left = wait; (left = pacing_headless_sleep_ms(left, loading())) > 0.0; left = wait - now) {
            now += left;
            ++sleeps;
        }
        if (job_end < 0) {
            EXPECT_EQ(now, wait);
            EXPECT_EQ(sleeps, 1);
        } else {
            EXPECT_GE(now, job_end);
            EXPECT_LE(now, job_end + 1.0);
        }
    }
}
