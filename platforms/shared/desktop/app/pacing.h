#pragma once
// Display pacing: how many emulated frames each displayed frame runs, the
// swap interval matched to the display, presentation with its catch-up, and
// the main loop's frame limiter. The decisions are plain functions of rates
// and times so that they can be checked without a display or a clock.

#include <cstdint>

// The limiter's period in milliseconds; 0 means no wait. `emulated_period_ms`
// is the machine's frame period (0 without a machine).
float pacing_limiter_period_ms(bool audio_open, double emulated_period_ms, bool fast_forward, int ffwd_setting);
// Whole milliseconds to sleep for the rest of `period_ms` after `elapsed_ms`.
uint32_t pacing_limiter_delay_ms(float period_ms, float elapsed_ms);

bool pacing_rates_match(double emulated, double x);
double pacing_presented_rate_for(double display, double emulated);
// The least time between two draws in unthrottled fast forward: a display
// refresh, and no less than keeps drawing (GUI, renderer and swap, the last
// one taking `last_draw_ms`) to a fortieth of the loop's time, at most half
// a second. A slow draw (a software renderer on a busy host) would otherwise
// take its time from the emulated frames the user asked to run fast: the
// loop waits for the whole draw, so its share comes straight off the
// emulated frame rate.
double pacing_fast_forward_draw_interval_ms(double display_rate, double last_draw_ms);
// The loop's schedule while the machine runs at a set speed without sound
// to pace it: when the next emulated frame is due by the wall clock. After a
// slow draw the frames that fell behind follow without waiting, and while
// the loop is more than a frame behind, drawing gives way (see
// pacing_draw_while_behind): the screen drops pictures, the machine keeps
// its speed. Further behind than kMaxLagMs the host cannot keep up even
// without drawing, and that time is let go rather than raced after. Times in
// milliseconds.
struct PacingSchedule {
    static constexpr double kMaxLagMs = 250.0;
    bool valid = false;
    double due_ms = 0.0;  // when the next emulated frame is due
    // `frames` emulated frames of `period_ms` each ran; `now_ms` is after them.
    void Ran(int frames, double period_ms, double now_ms);
    bool Behind(double now_ms, double period_ms) const { return valid && now_ms - due_ms > period_ms; }
    // How long to wait before the next frame is due.
    double WaitMs(double now_ms) const { return valid && due_ms > now_ms ? due_ms - now_ms : 0.0; }
    void Reset() { valid = false; }
};
// The headless loop's pace. Without a window or sound nothing else holds it
// to real time: each pass is owed the host time of the frames it ran, each
// of the machine's own period (a VGA text frame lasts 1/70 s, a 640x480 one
// 1/60 s, the Voodoo's frame what its own timing says). A pass that ran no
// frame (no machine, paused, stopped in the debugger) is owed one 60 Hz
// tick, so the servers are still answered without spinning. Frames a tool
// ran in one pass (an agent stepping many frames) are not slept off after:
// the wait is a frame at most. Unlimited speed waits only on passes without
// a frame. Times in milliseconds.
struct HeadlessPacer {
    static constexpr double kIdlePeriodMs = 1000.0 / 60.0;
    PacingSchedule schedule;
    // `frames` frames of `period_ms` each ran in the pass (period 0: no
    // machine, or none known); `now_ms` is after them. How long to wait.
    double After(int frames, double period_ms, bool unlimited, double now_ms);
};
// The next sleep of a headless wait with `left_ms` still to go, given the
// media job's state (emu_media_loading: 0 none, 1 running, 2 ended with its
// result not yet taken). While a job runs (the game's disks being laid out)
// the machine has nothing to run, and a whole tick slept after its end only
// delays the start: the wait is slept a millisecond at a time and ends as
// soon as the job has. Times in milliseconds.
double pacing_headless_sleep_ms(double left_ms, int media_loading);
// With sound open the sound paces the loop: the machine is behind when the
// queued sound is about to run dry (under a quarter of the queue).
bool pacing_sound_behind(bool playing, int queued_bytes, int queue_size);
// Whether a running machine's frame is drawn: always unless the loop is
// behind; then only once `kMaxDrawGapMs` have passed since the last draw,
// so some pictures still show while the machine catches up.
constexpr double kPacingMaxDrawGapMs = 100.0;
bool pacing_draw_while_behind(bool behind, double now_ms, double last_draw_ms);

// The swap interval for a display and an emulated rate.
int pacing_choose_interval_for(double display, double emulated, bool interval_unsupported, int sync_mode);

// The swap intervals the driver refused. Some drivers refuse every
// interval; asking again each frame would flood the log and change nothing,
// so a refused interval is logged once and not asked for again while the
// context lives. The loop is then paced by the limiter (and the sound).
struct PacingSwapRefusals {
    uint32_t mask = 0;  // bit n: interval n (0 or 1) was refused
    bool Refused(int interval) const { return interval >= 0 && interval < 32 && (mask >> interval) & 1u; }
    // Records a refusal; true the first time, when it is to be logged.
    bool Note(int interval) {
        if (interval < 0 || interval >= 32 || Refused(interval)) return false;
        mask |= 1u << interval;
        return true;
    }
    void Clear() { mask = 0; }
};

// Emulated frames owed, driven by display refresh ticks counted from the
// wall clock (seconds), so a missed vertical blank shifts nothing.
struct PacingAccumulator {
    bool valid = false;
    double frames = 0.0;
    double start_seconds = 0.0;
    uint64_t ticks_counted = 0;
    // Frames to run for the refresh at `now_seconds`.
    int Plan(double display, double presented, double now_seconds);
};

// The check that a swap interval above 1 is honoured: 120 frames must take
// 0.75 to 1.05 times their expected time, and the audio queue may have
// waited at most half as often. False once the interval is found wanting.
struct PacingIntervalCheck {
    int count = 0;
    double start_seconds = 0.0;
    int32_t start_waits = 0;
    bool Count(double now_seconds, int32_t audio_waits, int interval, double display);
};

// Presentation timing: after each locked swap, the phase error and whether
// the next displayed frame runs one emulated frame more.
struct PacingPresentation {
    uint64_t last_swap_end = 0;
    int32_t last_interval = 0;
    double render_average = 0.0;
    double phase_error = 0.0;
    bool catch_up = false;
    // t1/t2: counter before and after the swap; frame_start: the loop's
    // iteration start; interval: the locked interval, else 0.
    void AfterSwap(uint64_t frame_start, uint64_t t1, uint64_t t2, double frequency, int interval, double display,
                   double emulated);
};

// What the next displayed frame would show, for the choice whether to draw it.
struct PacingDrawInputs {
    bool running = false;       // the machine runs
    bool busy = false;          // something on show moves by itself (notices, popups, menus, loads, a recording)
    bool animated = false;      // the shader preset reads a frame counter or earlier frames
    bool live_windows = false;  // GUI windows besides the picture are open (they show the machine's state)
    // Changes with whatever the picture shows: the emulated pixels and size,
    // the window's size and the way the picture is shown.
    uint64_t picture = 0;
};

// Whether a displayed frame is drawn at all. Drawing costs most of a core
// with a software renderer, and an idle DOS prompt shows the same picture
// frame after frame (only the cursor blinks), so a frame is drawn only when
// something could have changed what is on screen: a new picture, an event in
// the last half second (the GUI settles over a few frames), a notice, popup,
// menu or load on show, or a preset that moves by itself. A running machine's
// other windows follow it five times a second, and a redraw every quarter
// second catches whatever changes without any of these. Unthrottled fast
// forward runs many frames a refresh: it is drawn at most once every
// `min_interval_ms`, so the time goes to the machine. Times in milliseconds.
struct PacingIdleDraw {
    static constexpr double kSettleMs = 500.0;
    static constexpr double kRefreshMs = 250.0;
    static constexpr double kLiveWindowMs = 200.0;
    double last_activity_ms = -1e18;
    double last_draw_ms = -1e18;
    uint64_t drawn_picture = 0;
    bool drawn_once = false;
    bool Wanted(const PacingDrawInputs& in, double now_ms, double min_interval_ms = 0.0);
    void Activity(double now_ms) { last_activity_ms = now_ms; }
    bool TooSoon(double now_ms, double min_interval_ms) const {
        return drawn_once && now_ms - last_draw_ms < min_interval_ms;
    }
};
// A key of the picture's pixels (`pitch` pixels a row) and size: equal
// pictures give equal keys, and a change of any pixel changes it.
uint64_t pacing_picture_key(const uint32_t* pixels, int width, int height, int pitch);
// Mixes `value` into `key`.
uint64_t pacing_key_mix(uint64_t key, uint64_t value);

// The module state of the running program.
extern int32_t pacing_swap_interval;
extern double pacing_emulated_rate;
extern double pacing_display_rate;
extern bool pacing_interval_unsupported;
extern bool pacing_mixed_refresh;
extern int32_t pacing_extra_frames;
extern bool pacing_skip_render;
extern PacingAccumulator pacing_accumulator;
// The display pacer's own records.
struct PacingModule {
    PacingIntervalCheck interval_check;
    PacingPresentation presentation;
    PacingIdleDraw idle_draw;
    // How long the last draw took, in ms.
    double last_draw_ms = 0.0;
    PacingSwapRefusals swap_refusals;
    PacingSchedule schedule;
    // When the last draw started, in ms; whether the loop was behind at the
    // last draw decision, and how many draws gave way so far.
    double last_draw_start_ms = -1e18;
    bool behind = false;
    uint64_t frames_dropped = 0;
    // Displayed frames left undrawn because nothing on screen changed, and
    // the drive counters when last seen.
    uint64_t frames_unchanged = 0;
    uint64_t drive_activity = 0;
};
PacingModule& pacing_module();
// The OpenGL context is to be made again for a new display once the
// debugger's windows on displays of mixed rates are no longer in use.
extern bool pacing_recreate_pending;
// The debugger's own platform windows are in use on displays whose refresh
// rates differ: no swap interval then.
bool pacing_debugger_viewports_mixed();

// The clock the module reads (counter ticks and ticks per second); tests
// replace it.
extern uint64_t (*pacing_counter)();
extern uint64_t (*pacing_counter_frequency)();

bool pacing_update_emulated_rate();
bool pacing_read_display_refresh();
void pacing_check_monitors();
bool pacing_is_possible();
int pacing_choose_interval();
void pacing_set_interval(bool enable);
void pacing_reapply();
bool pacing_recreate_gl();
bool pacing_display_locked();
bool pacing_plan_frame();
void application_run_frame();
// Draws and swaps, or keeps the picture on screen when nothing could have
// changed it (see PacingIdleDraw); true when it drew.
bool pacing_present();
// An event reached the loop: the next frames are drawn.
void pacing_note_activity();
// The audio stream is open (the loop is then paced by sound and display).
bool pacing_audio_open();
// The period of one emulated frame at the speed asked for while the machine
// runs with nothing else pacing it (no sound, or a set fast-forward speed);
// 0 when the loop is not paced by the schedule.
double pacing_running_period_ms();
// Milliseconds the limiter still waits for the schedule (0: none).
uint32_t pacing_schedule_wait_ms();
