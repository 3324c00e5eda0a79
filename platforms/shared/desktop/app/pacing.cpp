// Display pacing and presentation.
#include "app/pacing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "app/application.h"
#include "debug/debug_vram_viewer.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "app/input.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "render/ogl_renderer.h"
#include "front/sound_queue.h"
#include "front/video_recorder.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// Decides how many machine frames run per display refresh, which swap interval is used and whether
// a pass draws at all. application_run_frame asks pacing_plan_frame, polls input, runs the frames,
// advances the schedule and then corrects the swap interval. pacing_present drops draws while the
// machine is behind, skips unchanged pictures, and times the swap so that the next frame can make
// up a lost refresh. The emulated and display rates are shared state: changing either can alter
// the interval, the frame plan and the audio rate scale.
int32_t pacing_swap_interval = -1;
double pacing_emulated_rate = 60.0;
double pacing_display_rate = 60.0;
// Set when an interval above 1 is refused or measures wrong; pacing_choose_interval then answers
// 1.
bool pacing_interval_unsupported = false;
bool pacing_mixed_refresh = false;
int32_t pacing_extra_frames = 0;
bool pacing_skip_render = false;
PacingAccumulator pacing_accumulator;
PacingModule& pacing_module() {
    static PacingModule state;
    return state;
}
bool pacing_recreate_pending = false;

namespace {
#ifdef KORVANE_HAVE_SDL3
uint64_t SdlCounter() { return SDL_GetPerformanceCounter(); }
uint64_t SdlFrequency() { return SDL_GetPerformanceFrequency(); }
#else
uint64_t SdlCounter() { return 0; }
uint64_t SdlFrequency() { return 1; }
#endif

// True while this module keeps the interval at 0 for debugger windows on monitors of different
// rates, so that leaving that state restores pacing once.
bool viewports_unsynced = false;

double NowSeconds() { return (double)pacing_counter() / (double)pacing_counter_frequency(); }
double NowMs() { return NowSeconds() * 1000.0; }

// A debugger break stops the machine here only in the debugger layout.
bool MachineRunning() {
    return emu_media_loading == 0 && emu_core && emu_core->powered && !emu_core->paused &&
           !(config_debug.Debug && emu_is_debugger_break());
}
}  // namespace

bool pacing_debugger_viewports_mixed() {
    return config_debug.Debug && config_debug.MultiViewport && pacing_mixed_refresh;
}

// All times here are read through these two pointers. They belong together: NowSeconds divides one
// by the other. Without SDL they give 0 and 1, so time stands still at 0.
uint64_t (*pacing_counter)() = SdlCounter;
uint64_t (*pacing_counter_frequency)() = SdlFrequency;

// Spaces draws so that drawing takes about one part in forty of the time, within limits. At 60 Hz
// a 2 ms draw gives 80 ms, a 20 ms draw would give 800 and is cut to 500, and a 0.1 ms draw is
// raised to the refresh of 16.7 ms.
double pacing_fast_forward_draw_interval_ms(double display_rate, double last_draw_ms) {
    const double refresh = display_rate > 0.0 ? 1000.0 / display_rate : 0.0;
    const double share = last_draw_ms > 0.0 ? 40.0 * last_draw_ms : 0.0;
    return std::max(refresh, std::min(share, 500.0));
}

float pacing_limiter_period_ms(bool audio_open, double emulated_period_ms, bool fast_forward, int ffwd_setting) {
    float period = audio_open ? 16.666f : (float)emulated_period_ms;
    if (fast_forward) {
        // Each speed divides the machine's own frame period, so "X 3" runs a
        // 70 Hz text screen three times as fast too (a fixed 180 frames a
        // second would give it only 2.57 times); without a machine, 60 Hz.
        static const float kFactor[4] = {1.5f, 2.0f, 2.5f, 3.0f};
        // Zero means no limit, which callers test for: a setting outside 0 to 3 is unthrottled
        // fast forward.
        if (ffwd_setting < 0 || ffwd_setting > 3) return 0.0f;
        const float base = emulated_period_ms > 0.0 ? (float)emulated_period_ms : 16.666f;
        return base / kFactor[ffwd_setting];
    }
    return period;
}

uint32_t pacing_limiter_delay_ms(float period_ms, float elapsed_ms) {
    // Written as a negated test so that a NaN also gives no delay. The result is cut to whole
    // milliseconds: 16.6 less 10.2 waits 6.
    if (!(period_ms > elapsed_ms)) return 0;
    if (elapsed_ms < 0.0f) elapsed_ms = 0.0f;
    return (uint32_t)(period_ms - elapsed_ms);
}

// Moves the time the next frame is due by the frames that ran, not by the time they took, so small
// delays even out. The first call only sets the start: with a 20 ms period a first frame at 100 is
// due at 100, and the next moves that to 120.
void PacingSchedule::Ran(int frames, double period_ms, double now_ms) {
    if (frames <= 0 || !(period_ms > 0.0)) return;
    if (!valid) {
        valid = true;
        due_ms = now_ms;
    } else {
        due_ms += frames * period_ms;
    }
    // After a long stall only kMaxLagMs of lag is kept, so the machine does not race to make up
    // all the lost time.
    if (now_ms - due_ms > kMaxLagMs) due_ms = now_ms - kMaxLagMs;
    // Never more than a frame ahead (a slower speed was chosen).
    if (due_ms - now_ms > period_ms) due_ms = now_ms + period_ms;
}

double HeadlessPacer::After(int frames, double period_ms, bool unlimited, double now_ms) {
    // Unlimited running drops the schedule, so that going back to a limited speed starts fresh and
    // owes nothing.
    if (frames > 0 && unlimited) {
        schedule.Reset();
        return 0.0;
    }
    if (frames > 0 && period_ms > 0.0) {
        schedule.Ran(frames, period_ms, now_ms);
    } else {
        // A fresh schedule would count this pass as the first frame, due
        // now: an idle pass always waits its tick.
        if (!schedule.valid) schedule.Ran(1, kIdlePeriodMs, now_ms);
        schedule.Ran(frames > 0 ? frames : 1, kIdlePeriodMs, now_ms);
    }
    return schedule.WaitMs(now_ms);
}

// Keeps waits short while media load: state 1 sleeps at most 1 ms, so 12 ms left becomes 1, and
// state 2 does not sleep at all.
double pacing_headless_sleep_ms(double left_ms, int media_loading) {
    if (!(left_ms > 0.0) || media_loading == 2) return 0.0;
    return media_loading == 1 ? std::min(left_ms, 1.0) : left_ms;
}

// Behind means less than a quarter of the queue is filled: of 8000 bytes, 1999 is behind and 2000
// is not. A queue that is not playing never counts.
bool pacing_sound_behind(bool playing, int queued_bytes, int queue_size) {
    return playing && queue_size > 0 && queued_bytes < queue_size / 4;
}

// Even a machine that stays behind is drawn once the gap reaches kPacingMaxDrawGapMs, so the
// picture does not freeze.
bool pacing_draw_while_behind(bool behind, double now_ms, double last_draw_ms) {
    return !behind || now_ms - last_draw_ms >= kPacingMaxDrawGapMs;
}

// The tolerance is one percent of the first rate with both ends excluded: 60 accepts rates between
// 59.4 and 60.6.
bool pacing_rates_match(double e, double x) { return e - 0.01 * e < x && x < e + 0.01 * e; }

// The rate the machine really gets when its frames are tied to refreshes. At 120 Hz a 59.94 Hz
// machine rounds to 2 refreshes a frame and gets 60; at 144 Hz a 60 Hz machine would get 72, which
// does not match, so it keeps 60.
double pacing_presented_rate_for(double display, double e) {
    if (!(e > 0.0)) return e;
    int n = (int)(display / e + 0.5);
    if (n > 0 && pacing_rates_match(e, display / n)) return display / n;
    return e;
}

// An interval above 1 needs sync mode 1, a matching rate and at least 45 swaps a second. At 140 Hz
// a 70 Hz machine gets 2; at 60 Hz a 30 Hz machine gets 1, as 30 swaps a second are too few.
int pacing_choose_interval_for(double display, double e, bool unsupported, int sync_mode) {
    if (unsupported || sync_mode != 1 || !(e > 0.0)) return 1;
    int n = (int)(display / e + 0.5);
    if (n < 2) return 1;
    if (display / n < 45.0) return 1;
    return pacing_rates_match(e, display / n) ? n : 1;
}

// Returns how many machine frames to run now, from the refreshes passed and the ratio of the
// rates. With 70 Hz on a 60 Hz display each refresh adds 1.167: one frame runs, 0.167 stays, and
// about every sixth refresh runs two. With a ratio below 1 some refreshes run none.
int PacingAccumulator::Plan(double display, double presented, double now_seconds) {
    double ratio = presented / display;
    int limit = (int)ratio + 2;
    if (!valid) {
        // One frame is granted at the start, so that the first call after a reset runs the
        // machine.
        frames = 1.0;
        valid = true;
        start_seconds = now_seconds;
        ticks_counted = 0;
    }
    double since = now_seconds - start_seconds;
    // Refreshes are counted from the start time and rounded to the nearest, so a call that comes
    // slightly early or late does not add up to drift.
    uint64_t ticks = since > 0.0 ? (uint64_t)(display * since + 0.5) : 0;
    if (ticks > ticks_counted) {
        frames += (double)(ticks - ticks_counted) * ratio;
        ticks_counted = ticks;
    }
    int n = (int)frames;
    if (n > limit) n = limit;
    if (n < 0) n = 0;
    frames -= n;
    // What is left above the limit after a stall is thrown away. With a ratio of 1.167 and a limit
    // of 3, sixty missed refreshes owe 70 frames: 3 run and the other 67 are forgotten.
    if (frames > limit) frames = 0.0;
    return n;
}

// Checks that the interval really takes effect. It answers true while it gathers, and judges on
// the 121st call, when 120 intervals have passed. At 120 Hz with interval 2 these should take 2 s:
// less than 1.5 s, more than 2.1 s, or over 60 audio waits in that time fail. The count then
// starts again.
bool PacingIntervalCheck::Count(double now_seconds, int32_t audio_waits, int interval, double display) {
    if (count == 0) {
        start_seconds = now_seconds;
        start_waits = audio_waits;
    }
    ++count;
    if (count <= 120) return true;
    const int n = 120;
    double elapsed = now_seconds - start_seconds;
    double expected = n * interval / display;
    int32_t waits = audio_waits - start_waits;
    count = 0;
    return !(elapsed < 0.75 * expected || elapsed > 1.05 * expected || waits > n / 2);
}

void PacingPresentation::AfterSwap(uint64_t frame_start, uint64_t t1, uint64_t t2, double frequency, int interval,
                                   double display, double emulated) {
    // Only two swaps in a row at the same nonzero interval can be compared. After any other swap
    // the phase error restarts at 0.
    bool steady = last_swap_end != 0 && interval > 0 && interval == last_interval;
    // The signed cast makes a start later than t1 a small negative time and not a huge one.
    double render_time = (double)(int64_t)(t1 - frame_start) / frequency;
    render_average += (render_time - render_average) * 0.1;
    uint64_t previous = last_swap_end;
    last_swap_end = t2;
    last_interval = interval;
    catch_up = false;
    if (!steady) {
        phase_error = 0.0;
        return;
    }
    double frame = 1.0 / emulated;
    double expected = interval / display;
    double period = (double)(int64_t)(t2 - previous) / frequency;
    // Adds up how late the swaps are, in seconds: a missed refresh at 60 Hz makes the period 33.3
    // ms where 16.7 was expected, and leaves about 16.7 ms.
    double err = period - expected + phase_error;
    // Lets the error fade with a time constant of about four seconds, so small timing noise does
    // not build up to a false catch-up.
    double w = std::fmin(1.0, 0.25 * period);
    err -= w * err;
    if (err < -2.0 * frame)
        err = -2.0 * frame;
    else
        err = std::fmin(2.0 * frame, err);
    bool busy = render_time > 0.5 * expected || render_average > 0.35 * expected;
    // Asks for one extra machine frame only if the error was half a frame or more at two swaps in
    // a row. A busy renderer gets none, as more work could cost it another refresh.
    catch_up = phase_error >= 0.5 * frame && err >= 0.5 * frame && !busy;
    phase_error = err;
}

// A yes also records the picture and the time as drawn, so the caller must then really draw.
// Without a new picture or activity it still says yes once kRefreshMs have passed.
bool PacingIdleDraw::Wanted(const PacingDrawInputs& in, double now_ms, double min_interval_ms) {
    if (TooSoon(now_ms, min_interval_ms)) return false;
    const double since_draw = now_ms - last_draw_ms;
    bool wanted = !drawn_once || in.busy || in.animated || in.picture != drawn_picture ||
                  now_ms - last_activity_ms < kSettleMs || since_draw >= kRefreshMs ||
                  (in.running && in.live_windows && since_draw >= kLiveWindowMs);
    if (!wanted) return false;
    drawn_once = true;
    drawn_picture = in.picture;
    last_draw_ms = now_ms;
    return true;
}

// Folds one value into a key. The result depends on the order, so keys can be compared only if
// their values were mixed in the same sequence.
uint64_t pacing_key_mix(uint64_t key, uint64_t value) {
    key ^= value + 0x9e3779b97f4a7c15ull + (key << 6) + (key >> 2);
    return key * 0xff51afd7ed558ccdull;
}

uint64_t pacing_picture_key(const uint32_t* pixels, int width, int height, int pitch) {
    uint64_t key = pacing_key_mix(pacing_key_mix(0, (uint32_t)width), (uint32_t)height);
    // Without pixels the key holds the size alone, and no memory is read. The pitch counts pixels,
    // not bytes.
    if (!pixels || width <= 0 || height <= 0) return pacing_key_mix(key, 0);
    // Four independent lanes of two pixels each keep the multiplies from
    // waiting on one another: a 720x400 picture takes a small fraction of a
    // millisecond.
    uint64_t lane[4] = {key, key ^ 1, key ^ 2, key ^ 3};
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = pixels + (size_t)y * (size_t)pitch;
        int x = 0;
        for (; x + 8 <= width; x += 8)
            for (int l = 0; l < 4; ++l) {
                // Each step takes eight pixels, and lane 0 gets pixels 0 and 1, lane 1 gets 2 and
                // 3, and so on.
                const uint64_t pair = (uint64_t)row[x + 2 * l] | (uint64_t)row[x + 2 * l + 1] << 32;
                lane[l] = (lane[l] ^ pair) * 0x9fb21c651e98df25ull;
                lane[l] ^= lane[l] >> 29;
            }
        // The pixels past the last full group of eight go in one at a time: in a row 12 wide,
        // pixels 8 to 11 go to lanes 0 to 3.
        for (; x < width; ++x) lane[x & 3] = (lane[x & 3] ^ row[x]) * 0x9fb21c651e98df25ull;
    }
    for (uint64_t v : lane) key = pacing_key_mix(key, v);
    return key;
}

bool pacing_audio_open() { return sound_queue_is_open(); }

// Tells whether the rate changed, so that callers can choose the interval again. A machine that
// reports no rate counts as 60 Hz.
bool pacing_update_emulated_rate() {
    double r = emu_get_frame_rate();
    if (!(r > 0.0)) r = 60.0;
    if (std::fabs(r - pacing_emulated_rate) <= 0.000001) return false;
    pacing_emulated_rate = r;
    return true;
}

bool pacing_read_display_refresh() {
    double rate = 60.0;
#ifdef KORVANE_HAVE_SDL3
    SDL_DisplayID display = application_window ? SDL_GetDisplayForWindow(application_window) : 0;
    if (display == 0) display = SDL_GetPrimaryDisplay();
    if (const SDL_DisplayMode* mode = display ? SDL_GetCurrentDisplayMode(display) : nullptr) {
        // The fraction is preferred because it is exact: 60000/1001 gives 59.94. The rounded rate
        // serves only when it is missing, and 60 stays when neither is known.
        if (mode->refresh_rate_numerator > 0 && mode->refresh_rate_denominator > 0)
            rate = (double)mode->refresh_rate_numerator / mode->refresh_rate_denominator;
        else if (mode->refresh_rate > 0.0f)
            rate = mode->refresh_rate;
    }
#endif
    if (std::fabs(rate - pacing_display_rate) > 0.000001) {
        pacing_display_rate = rate;
        // The accumulator counted its refreshes at the old rate, so it has to start again.
        pacing_accumulator.valid = false;
    }
    return pacing_update_emulated_rate();
}

void pacing_check_monitors() {
    bool mixed = false;
#ifdef KORVANE_HAVE_SDL3
    int count = 0;
    if (SDL_DisplayID* displays = SDL_GetDisplays(&count)) {
        if (count > 1) {
            int reference = -1;
            for (int i = 0; i < count && !mixed; ++i) {
                const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(displays[i]);
                if (!mode || !(mode->refresh_rate > 0.0f)) continue;
                // Rates are compared in whole hertz with the fraction cut off, so 143.9 and 143.2
                // count as the same.
                int hz = (int)mode->refresh_rate;
                if (reference < 0)
                    reference = hz;
                else if (hz != reference)
                    mixed = true;
            }
        }
        // SDL hands over the list of displays, and the caller has to free it.
        SDL_free(displays);
    }
#endif
    if (mixed == pacing_mixed_refresh) return;
    pacing_mixed_refresh = mixed;
    if (mixed) Log::Print("Multiple monitors with different refresh rates detected");
    if (pacing_debugger_viewports_mixed())
        pacing_set_interval(false);
    else if (config_video.SyncMode != 0)
        pacing_reapply();
}

// Tells whether swaps may be tied to the display now. It also refreshes the emulated rate, so an
// interval chosen right after a yes uses the current one.
bool pacing_is_possible() {
    if (pacing_debugger_viewports_mixed()) return false;
    if (!application_has_focus()) return false;
    if (config_video.SyncMode == 0) return false;
    if (emu_media_loading != 0 || !emu_core || !emu_core->powered) return false;
    pacing_update_emulated_rate();
    return true;
}

int pacing_choose_interval() {
    return pacing_choose_interval_for(pacing_display_rate, pacing_emulated_rate, pacing_interval_unsupported,
                                      config_video.SyncMode);
}

void pacing_set_interval(bool enable) {
#ifdef KORVANE_HAVE_SDL3
    int n = enable ? pacing_choose_interval() : 0;
    if (!application_gl_context) return;
    bool fallback = false;
    PacingSwapRefusals& refusals = pacing_module().swap_refusals;
    // A refused interval of 0 or 1 is not tried again in this context. -1 stands for an interval
    // that is not known.
    if (n <= 1 && refusals.Refused(n)) {
        pacing_swap_interval = -1;
        return;
    }
    if (!SDL_GL_SetSwapInterval(n)) {
        if (n <= 1) {
            if (refusals.Note(n)) Log::Print("SDL_GL_SetSwapInterval(%d) failed: %s", n, SDL_GetError());
            pacing_swap_interval = -1;
            return;
        }
        fallback = true;
    } else {
        int value = 0;
        // The interval is read back, since a driver may accept a request and still use another
        // value.
        if (!SDL_GL_GetSwapInterval(&value)) {
            if (refusals.Note(n)) Log::Print("SDL_GL_GetSwapInterval failed: %s", SDL_GetError());
            pacing_swap_interval = -1;
            return;
        }
        if (n > 1 && value != n) {
            fallback = true;
        } else {
            // A changed interval makes the running measurement and the planned refreshes
            // meaningless, so both restart.
            if (value != pacing_swap_interval) {
                pacing_module().interval_check.count = 0;
                pacing_accumulator.valid = false;
            }
            pacing_swap_interval = value;
            return;
        }
    }
    if (fallback) {
        Log::Print("Swap interval %d is not supported, pacing with swap interval 1", n);
        pacing_interval_unsupported = true;
        // This calls itself only once: the flag just set makes pacing_choose_interval answer 1,
        // and a failure at 1 returns before the fallback.
        pacing_set_interval(true);
    }
#else
    (void)enable;
#endif
}

void pacing_reapply() {
    if (config_emulator.ffwd) {
        pacing_set_interval(false);
        pacing_read_display_refresh();
    } else {
        pacing_read_display_refresh();
        // The refresh rate has to be read first, as the choice of interval divides it by the
        // emulated rate.
        pacing_set_interval(pacing_is_possible());
    }
}

// A context that cannot be made keeps the old one: the renderer and the GUI
// backend go back onto it, so the window keeps drawing.
bool pacing_recreate_gl() {
#ifdef KORVANE_HAVE_SDL3
    if (!application_window || !application_gl_context) return false;
    // The renderer and the GUI backend are taken down while the old context, which holds their GL
    // objects, still exists.
    ogl_renderer_destroy();
    gui_backend_shutdown();
    SDL_GLContext old_context = application_gl_context;
    SDL_GLContext fresh = application_create_gl_context();
    if (!fresh) {
        Log::Print("ERROR [%s:%d] Unable to make a new OpenGL context, keeping the old one",
                   "platforms/shared/desktop/app/pacing", __LINE__);
        SDL_GL_MakeCurrent(application_window, old_context);
        gui_backend_init();
        ogl_renderer_init(config_render_presets());
        return false;
    }
    SDL_GL_MakeCurrent(application_window, fresh);
    SDL_GL_DestroyContext(old_context);
    application_gl_context = fresh;
    // What was learned about swap intervals belongs to the old context, so it is forgotten before
    // pacing is applied to the new one.
    pacing_swap_interval = -1;
    pacing_module().swap_refusals.Clear();
    pacing_reapply();
    gui_backend_init();
    return ogl_renderer_init(config_render_presets());
#else
    return false;
#endif
}

bool pacing_display_locked() {
    if (config_video.SyncMode != 1 || pacing_swap_interval < 1 || config_emulator.ffwd) return false;
    // At interval 1 the display sets the pace only if the rates agree within one percent;
    // otherwise the accumulator sets the number of frames.
    if (pacing_swap_interval == 1 && !pacing_rates_match(pacing_emulated_rate, pacing_display_rate)) return false;
    return MachineRunning() && pacing_audio_open();
}

// False means that no machine frame is due in this pass, and application_run_frame returns at
// once. Outside the accumulator case the answer is one frame.
bool pacing_plan_frame() {
    pacing_skip_render = false;
    pacing_extra_frames = 0;
    if (config_video.SyncMode == 2) return true;
    bool go_on = true;
    if (pacing_update_emulated_rate()) {
        if (config_video.SyncMode == 1)
            pacing_reapply();
        else
            go_on = false;
    }
    if (go_on && config_video.SyncMode == 1 && pacing_swap_interval >= 1 && MachineRunning() && pacing_audio_open() &&
        !config_emulator.ffwd && pacing_is_possible()) {
        if (pacing_swap_interval > 1) {
            // Measured only while the display really paces a running machine with sound, since
            // other states would upset the timing.
            if (!pacing_module().interval_check.Count(NowSeconds(), sound_queue.sync_waits, pacing_swap_interval,
                                                      pacing_display_rate)) {
                Log::Print("Swap interval %d is not supported, pacing with swap interval 1", pacing_swap_interval);
                pacing_interval_unsupported = true;
                pacing_set_interval(true);
            }
        } else if (!pacing_rates_match(pacing_emulated_rate, pacing_display_rate)) {
            double presented = pacing_presented_rate_for(pacing_display_rate, pacing_emulated_rate);
            int n = pacing_accumulator.Plan(pacing_display_rate, presented, NowSeconds());
            // The plan includes the frame that is run anyway, so 2 gives one extra. At 0 nothing
            // runs, and the renderer is told through pacing_skip_render.
            pacing_extra_frames = n - 1;
            pacing_skip_render = n == 0;
            return n > 0;
        }
    }
    // Each pass that does not use the accumulator ends its count, so that it never makes up for
    // time spent paused or unsynced.
    pacing_accumulator.valid = false;
    return true;
}

void application_run_frame() {
    if (!pacing_plan_frame()) return;
    input_frame_poll();
    config_emulator.paused = emu_core && emu_core->paused;
    emu_audio_sync = config_audio.Sync;
    emu_audio_dynamic_rate = config_video.SyncMode == 1 && pacing_swap_interval >= 1 && !config_emulator.ffwd;
    emu_audio_rate_scale = 1.0f;
    if (emu_audio_dynamic_rate) {
        if (pacing_swap_interval > 1)
            emu_audio_rate_scale = (float)((pacing_display_rate / pacing_swap_interval) / pacing_emulated_rate);
        else
            emu_audio_rate_scale =
                (float)(pacing_presented_rate_for(pacing_display_rate, pacing_emulated_rate) / pacing_emulated_rate);
    }
    const uint64_t serial_before = emu_frame_serial;
    emu_update();
    for (; pacing_extra_frames > 0; --pacing_extra_frames) emu_update();
    if (pacing_module().presentation.catch_up && pacing_display_locked()) {
        // The extra frame makes up one frame of lateness, so that much is taken off the error
        // before it runs.
        pacing_module().presentation.phase_error -= 1.0 / pacing_emulated_rate;
        pacing_module().presentation.catch_up = false;
        emu_update();
    }
    const double period = pacing_running_period_ms();
    // Counts by the frame serial and not by the calls to emu_update, so the schedule moves only
    // for frames that were counted.
    if (period > 0.0)
        pacing_module().schedule.Ran((int)(emu_frame_serial - serial_before), period, NowMs());
    else
        pacing_module().schedule.Reset();
    // Swap interval upkeep.
    if (pacing_debugger_viewports_mixed()) {
        // While the monitors are mixed the interval is set to 0 once and is touched again only if
        // something changed it.
        if (!(viewports_unsynced && pacing_swap_interval == 0)) {
            pacing_set_interval(false);
            viewports_unsynced = true;
        }
    } else if (viewports_unsynced) {
        viewports_unsynced = false;
        if (pacing_recreate_pending && config_video.SyncMode != 0) {
            pacing_recreate_pending = false;
            pacing_recreate_gl();
        } else {
            pacing_reapply();
        }
    } else if (config_video.SyncMode != 0 && !config_emulator.ffwd && emu_media_loading == 0 && emu_core &&
               emu_core->powered) {
        // Checked every frame, so losing the focus drops the interval to 0 and getting it back
        // restores it. After a refusal the value stays -1 and differs each time, which is why
        // pacing_set_interval remembers refusals.
        int wanted = pacing_is_possible() ? pacing_choose_interval() : 0;
        if (wanted != pacing_swap_interval) pacing_set_interval(wanted != 0);
    }
}

// The period the schedule has to keep, or 0 when it has nothing to do: the machine stands still,
// the sound paces it, or fast forward is unthrottled.
double pacing_running_period_ms() {
    if (!MachineRunning()) return 0.0;
    const bool audio = pacing_audio_open();
    if (audio && !config_emulator.ffwd) return 0.0;  // the sound paces
    EmuVideoInfo info;
    emu_get_video_info(info);
    return pacing_limiter_period_ms(false, info.frame_period_ms, config_emulator.ffwd, config_emulator.FFWD);
}

uint32_t pacing_schedule_wait_ms() {
    const PacingSchedule& s = pacing_module().schedule;
    if (!s.valid) return 0;
    return (uint32_t)s.WaitMs(NowMs());
}

namespace {

uint64_t DriveActivityKey() {
    const GuiDriveCounters c = gui_read_drive_counters();
    uint64_t key = 0;
    for (uint32_t v : {c.floppy_access[0], c.floppy_access[1], c.hd_access, c.cd_read, (uint32_t)c.cd_busy})
        key = pacing_key_mix(key, v);
    return key;
}

// The picture and everything that decides how it is shown.
uint64_t ShownPictureKey(const RenderFrame& frame, const RenderSettings& s) {
    uint64_t key = pacing_picture_key(frame.pixels, frame.width, frame.height, frame.pitch);
    key = pacing_key_mix(key, (uint64_t)frame.video.display_width << 32 | (uint32_t)frame.video.display_height);
    key = pacing_key_mix(key, (uint64_t)frame.preview.slot << 32 | frame.preview.generation);
    key = pacing_key_mix(key, frame.voodoo.copies);
    key = pacing_key_mix(key, (uint64_t)s.shaders | (uint64_t)s.debugger << 1);
    const MonitorSettings& mo = s.monitor;
    for (int v : {mo.brightness, mo.contrast, mo.saturation, mo.hue, mo.temperature, mo.gamma})
        key = pacing_key_mix(key, (uint32_t)v);
    for (float c : s.background) {
        // The bits of the float are mixed, since converting to an integer would lose changes in
        // the fraction.
        uint32_t bits = 0;
        std::memcpy(&bits, &c, sizeof bits);
        key = pacing_key_mix(key, bits);
    }
    key = pacing_key_mix(key, std::hash<std::string>{}(config_video.ShaderPresetFile));
#ifdef KORVANE_HAVE_SDL3
    int w = 0, h = 0;
    if (application_window) SDL_GetWindowSizeInPixels(application_window, &w, &h);
    // The window size is part of the key, so a resize draws even if the machine's picture is the
    // same.
    key = pacing_key_mix(key, (uint64_t)(uint32_t)w << 32 | (uint32_t)h);
#endif
    return key;
}

}  // namespace

void pacing_note_activity() { pacing_module().idle_draw.Activity(NowMs()); }

// True only when a picture was drawn and swapped. The cheap tests come first: being behind, then
// the shortest gap between draws, and only then is the picture hashed.
bool pacing_present() {
#ifdef KORVANE_HAVE_SDL3
    bool busy = emu_media_loading != 0 || gui_notification_count() > 0 || gui_popup_count() > 0 || gui_modal_open() ||
                gui_menu_open() || gui_error_pending();
    // Unthrottled fast forward: at most one draw a display refresh, and
    // fewer when drawing is slow.
    bool unthrottled = config_emulator.ffwd && pacing_limiter_period_ms(false, 0.0, true, config_emulator.FFWD) == 0.0f;
    double min_interval =
        unthrottled ? pacing_fast_forward_draw_interval_ms(pacing_display_rate, pacing_module().last_draw_ms) : 0.0;
    PacingModule& m = pacing_module();
    const double now = NowMs();
    // A running machine that fell behind catches up before it is drawn again.
    m.behind = false;
    if (MachineRunning() && !unthrottled) {
        const double period = pacing_running_period_ms();
        // Lag is measured by whatever sets the pace: the schedule if there is a period, otherwise
        // how full the sound queue is.
        m.behind = period > 0.0
                       ? m.schedule.Behind(now, period)
                       : pacing_audio_open() && pacing_sound_behind(sound_queue.playing, sound_queue_queued_bytes(),
                                                                    sound_queue.queue_size);
    }
    if (!pacing_draw_while_behind(m.behind, now, m.last_draw_start_ms)) {
        ++m.frames_dropped;
        return false;
    }
    // Unthrottled fast forward runs a frame an iteration: the picture is not
    // even looked at until a draw could be due.
    if (m.idle_draw.TooSoon(now, min_interval)) return false;
    const RenderFrame frame = emu_render_frame();
    const RenderSettings settings = config_render_settings();
    // Drive activity lights an indicator that fades over a few frames.
    const uint64_t drives = DriveActivityKey();
    if (drives != m.drive_activity) {
        m.drive_activity = drives;
        m.idle_draw.Activity(now);
    }
    PacingDrawInputs in;
    in.running = MachineRunning();
    in.busy = busy || video_recorder_is_recording() || ogl_renderer_module().capture_request;
    in.animated = ogl_renderer_animated(settings);
    in.live_windows = gui_window_besides_picture_open();
    // The running state is mixed in, so pausing or resuming draws once even when the pixels stay
    // the same.
    in.picture = pacing_key_mix(ShownPictureKey(frame, settings), in.running);
    if (!m.idle_draw.Wanted(in, now, min_interval)) {
        ++m.frames_unchanged;
        return false;
    }
    m.last_draw_start_ms = now;
    uint64_t t0 = pacing_counter();
    gui_render_frame();
    ogl_renderer_render(frame, settings, !pacing_skip_render);
    // The VRAM Viewer decodes only while its window is open, and a new
    // picture travels to its texture once, before the window shows it.
    gui_debug_vram_viewer_sync();
    VramUpload vram;
    if (gui_debug_vram_viewer_take_upload(&vram)) ogl_renderer_upload_vram(vram.pixels, vram.width, vram.height);
    gui_draw();
    uint64_t t1 = pacing_counter();
    if (application_window) SDL_GL_SwapWindow(application_window);
    uint64_t t2 = pacing_counter();
    // Includes the swap, so time spent waiting in it also widens the gap between draws in
    // unthrottled fast forward.
    pacing_module().last_draw_ms = (double)(t2 - t0) * 1000.0 / (double)pacing_counter_frequency();
    // An interval of 0 tells AfterSwap that the display does not set the pace, which clears the
    // phase error and stops catch-up frames.
    int interval = pacing_display_locked() ? pacing_swap_interval : 0;
    pacing_module().presentation.AfterSwap(application_frame_start, t1, t2, (double)pacing_counter_frequency(),
                                           interval, pacing_display_rate, pacing_emulated_rate);
    return true;
#else
    return false;
#endif
}
