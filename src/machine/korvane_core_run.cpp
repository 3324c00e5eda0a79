// The frame loop: slices of processor time between device events, the
// dispatch of due events and the processor's catch-up callbacks.
#include <algorithm>
#include <cstring>

#include "audio/sound_system.h"
#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "machine/cpu_profiler.h"
#include "devices/dma.h"
#include "devices/floppy_controller.h"
#include "devices/keyboard_controller.h"
#include "devices/ide_controller.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "devices/rtc.h"
#include "devices/system_board.h"
#include "devices/ne2000.h"
#include "devices/net_link.h"
#include "devices/serial_ports.h"
#include "devices/host_input.h"
#include "bus/io_bus.h"
#include "machine/korvane_core.h"
#include "bus/memory_bus.h"
#include "trace/trace_logger.h"
#include "video/video_card.h"
#include "video/voodoo.h"

// The DMA controller's bus-stall record: ticks still to come in steps
// (stall_pending), ticks due but not yet charged (stall_owed), the step
// period (stall_interval), the ticks per step (stall_chunk) and the next step.

uint64_t KorvaneCore::DmaStallDue(uint64_t t) const {
    if (!dma) return 0;
    if (t < dma->stall_next) return dma->stall_owed;
    uint64_t period = dma->stall_interval ? dma->stall_interval : 1;
    uint64_t steps = (t - dma->stall_next) / period + 1;
    return dma->stall_owed + std::min<uint64_t>(steps * dma->stall_chunk, dma->stall_pending);
}

void KorvaneCore::TakeDmaStallSteps(uint64_t t) {
    if (!dma || t < dma->stall_next) return;
    uint64_t period = dma->stall_interval ? dma->stall_interval : 1;
    uint64_t n = std::min<uint64_t>(((t - dma->stall_next) / period + 1) * dma->stall_chunk, dma->stall_pending);
    dma->stall_owed += static_cast<uint32_t>(n);
    dma->stall_pending -= static_cast<uint32_t>(n);
    if (dma->stall_pending == 0)
        dma->stall_next = kNoEvent;
    else
        dma->stall_next = t - (t - dma->stall_next) % period + period;
}

uint32_t KorvaneCore::FrameTimeCap() const {
    return (video && video->signal) ? kFrameCapWithSignal : kFrameCapNoSignal;
}

bool KorvaneCore::CanTakeInterrupt() const {
    if (!pic || !cpu) return false;
    return pic->master.int_out && !cpu->shutdown && (cpu->eflags & 0x200) && cpu->shadow_kind == 0;
}

CpuContextScope::~CpuContextScope() {
    if (cpu) cpu->bus_context = nullptr;
}

void KorvaneCore::DeliverInterrupt(BusAccessContext* context) {
    int irq = -1;
    uint8_t vector = pic->Acknowledge(irq);
    uint32_t cycles = cpu->RaiseInterrupt(vector, context, irq);
    scheduler->AdvanceCycles(cycles);
    if (scheduler->now >= scheduler->earliest) RunDueEvents();
}

void KorvaneCore::FrameBufferOverwritten() {
    if (video) video->ForgetFrameBuffer();
}

FrameResult KorvaneCore::StartFrame(uint32_t* fb, int* sample_count, bool shown, bool debugger) {
    frame_buffer = fb;
    frame_shown = shown ? 1 : 0;
    if (sample_count) *sample_count = 0;
    if (paused) return kFrameStopped;
    if (!powered || !firmware || !firmware->loaded || !scheduler) return kFrameNotRunning;
    const uint64_t t0 = scheduler->now;
    // A frame may compile only so many new blocks, so a burst of new code
    // is spread over frames instead of stalling one. The debugger's frame
    // runs whole slices through the recompiler too whenever nothing needs an
    // instruction-by-instruction check, so it starts the budget and the
    // pages' back-off period afresh as well: without that, a session with
    // the debugger on stopped compiling for good once the budget was spent.
    if (cpu && cpu->dynarec) cpu->dynarec->NewFrame();
    if (host_input) host_input->BeginFrame(t0);
    // Frames the session queued since the last frame start arriving now.
    if (ne2000 && ne2000->present) ne2000->PollLink(t0);
    // Serial-link events the session delivered since the last frame start.
    if (serial && net_link && (net_link->port_linked[0] || net_link->port_linked[1])) serial->Update(t0);
    if (video) video->BeginFrame(fb, shown);
    // Only the debugger's frame captures, what the window and the tools asked for.
    if (trace) trace->SetCapture(debugger);
    if (profiler) {
        profiler->requested = 0;
        if (profiler->running) profiler->Accumulate();
        profiler->running = 0;
        profiler->depth = 0;
        profiler->nested_time = 0;
        profiler->last_sample = profiler->CurrentTime();
        // The profiler collects, when it is wanted, only in the debugger's frame.
        if (debugger) {
            profiler->requested = 1;
            profiler->UpdateRunning();
        }
    }
    if (cpu) {
        cpu->UpdateDebugChecks(debugger);
        // Between frames the session may have changed the machine (memory,
        // keys): a recording of idle passes begun before proves nothing now.
        cpu->StopIdleRecording();
    }
    return kFrameRan;
}

FrameResult KorvaneCore::RunFrame(uint32_t* fb, int16_t* audio_out, int* sample_count, bool shown) {
    const FrameResult start = StartFrame(fb, sample_count, shown, false);
    if (start != kFrameRan) return start;
    const uint64_t t0 = scheduler->now;
    if (dma) dma->watch_hook = nullptr;
    // Without the debugger nothing checks a run-to target.
    guest_stop_in_slice = 0;
    RunEventLoop(t0);
    EndFrame(t0, audio_out, sample_count);
    return kFrameRan;
}

// How far the idle skipper may carry a run past its budget, in processor
// cycles from the run's start: to the next device event or the frame's end.
// The slice cap only keeps devices from falling far behind the processor; a
// loop proven to repeat touches no device, and between slices nothing else
// acts on the machine while no interrupt is pending and no bus stall is owed,
// so slices cut through it are not seen by the guest. Before the returned
// count the machine clock stays short of that point, so the skipped rounds
// all end before the event, as when they run.
uint32_t KorvaneCore::IdleReach(uint64_t frame_end, uint32_t budget) const {
    const MachineScheduler& s = *scheduler;
    if ((pic && pic->master.int_out) || (dma && (dma->stall_pending != 0 || dma->stall_owed != 0))) return 0;
    const uint64_t horizon = std::min(s.earliest, frame_end);
    if (horizon <= s.now) return 0;
    const uint64_t ticks = horizon - s.now;
    const uint64_t cycles = s.cpu_clock_hz == kMachineClockHz
                                ? ticks
                                : (ticks * s.cpu_clock_hz - s.tick_remainder + kMachineClockHz - 1) / kMachineClockHz;
    return cycles > budget ? uint32_t(std::min<uint64_t>(cycles, 0xFFFFFFFFu)) : 0;
}

void KorvaneCore::RunEventLoop(uint64_t t0) {
    MachineScheduler& s = *scheduler;
    if (debugger.interrupt_check_owed) {
        debugger.interrupt_check_owed = 0;
        BusAccessContext ctx;
        CpuContextScope ctx_scope{cpu};
        InitContext(&ctx);
        if (CanTakeInterrupt()) DeliverInterrupt(&ctx);
    }
    for (;;) {
        if (video && video->frame_ready) break;
        if (guest_stop_in_slice) {
            guest_stop_in_slice = 0;
            break;
        }
        // The debugger's execute filter stopped the processor: it compares there.
        if (cpu && cpu->debug_state.exec_stop_hit) break;
        uint64_t frame_end = std::min<uint64_t>(t0 + FrameTimeCap(), time_limit);
        if (s.now >= frame_end || !powered || StopRequested()) break;
        uint64_t target = std::min({s.now + s.max_slice, s.earliest, frame_end});
        uint64_t ticks = target > s.now ? target - s.now : 1;
        uint64_t stall = std::min<uint64_t>(DmaStallDue(s.now + ticks), ticks - 1);
        uint64_t cpu_ticks = ticks - stall;
        uint32_t budget =
            s.cpu_clock_hz == kMachineClockHz
                ? static_cast<uint32_t>(cpu_ticks)
                : static_cast<uint32_t>((cpu_ticks * s.cpu_clock_hz - s.tick_remainder + kMachineClockHz - 1) /
                                        kMachineClockHz);
        uint64_t slice_start = s.now;
        BusAccessContext ctx;
        CpuContextScope ctx_scope{cpu};
        InitContext(&ctx);
        StepResult result;
        bool ran = false;
        if (cpu && !(cpu->halted && !(pic && pic->master.int_out))) {
            cpu->idle_reach = IdleReach(frame_end, budget);
            cpu->Run(result, budget, &ctx, pic && pic->master.int_out);
            ran = result.instructions != 0 || !cpu->halted;
        }
        if (!ran) {
            // Nothing ran: the slice passes idle, and a bus stall costs nothing
            // while the processor sleeps.
            s.AdvanceTicks(static_cast<uint32_t>(ticks));
            TakeDmaStallSteps(s.now);
            if (dma) dma->stall_owed = 0;
        } else {
            s.AdvanceCycles(static_cast<uint32_t>(result.cycles + ctx.start_cycles - ctx.synced_cycles));
            uint64_t r = (result.cycles + ctx.start_cycles >= budget) ? std::max(s.now, slice_start + ticks) : s.now;
            if (dma && (dma->stall_owed != 0 || r >= dma->stall_next) && s.earliest > s.now) {
                TakeDmaStallSteps(r);
                uint64_t c = std::min<uint64_t>(dma->stall_owed, s.earliest - s.now);
                dma->stall_owed -= static_cast<uint32_t>(c);
                if (c > 0) s.AdvanceTicks(static_cast<uint32_t>(c));
            }
        }
        if (s.now >= s.earliest) RunDueEvents();
        if (cpu && cpu->shutdown && board) board->RequestReset(SystemBoard::kResetShutdown, 0);
        if (board && board->reset_pending)
            ResetCpu();
        else if (guest_stop_in_slice && cpu && cpu->debug_state.deferred_hit)
            continue;  // the stop comes before any interrupt (taken when the machine goes on)
        else if (CanTakeInterrupt())
            DeliverInterrupt(&ctx);
    }
}

void KorvaneCore::RunDueEvents() {
    MachineScheduler& s = *scheduler;
    if (trace) trace->nested = 1;
    while (s.now >= s.earliest) {
        uint64_t t = s.now;
        int slot = s.TakeEarliest();
        switch (slot) {
            case kSlotPit:
                if (pit) {
                    pit->RunUntil(t);
                    pit->UpdateNextEvent();
                }
                break;
            case kSlotVideoCard:
                if (video) {
                    video->CatchUp(t);
                    if (video->voodoo && video->voodoo->enabled) video->voodoo->RunUntil(t);
                    video->ScheduleNextEvent();
                }
                break;
            case kSlotRtc:
                if (rtc) {
                    rtc->RunUntil(t);
                    rtc->UpdateIrq();
                    rtc->ScheduleNextEvent();
                }
                break;
            case kSlotFloppyController:
                if (floppy) {
                    floppy->RunUntil(t);
                    floppy->ScheduleNextEvent();
                }
                break;
            case kSlotKeyboardController:
                if (kbc) {
                    kbc->RunUntil(t);
                    kbc->ScheduleNextEvent();
                }
                break;
            case kSlotIdeController:
                if (ide) {
                    if (t >= ide->next_event) ide->RunUntil(t);
                    ide->ScheduleNextEvent();
                }
                break;
            case kSlotDma:
                if (dma) {
                    uint32_t n = dma->Service(t);
                    s.AdvanceTicks(n);
                    if (video && video->frame_ready) {
                        if (trace) trace->nested = 0;
                        return;
                    }
                }
                break;
            case kSlotSoundSystem:
                if (sound) {
                    sound->AdvanceTo(t);
                    sound->UpdateMidiIrq();
                    sound->ScheduleNextEvent();
                }
                break;
            case kSlotSerialPorts:
                if (serial) {
                    serial->RunUntil(t);
                    serial->ScheduleNextEvent();
                }
                break;
            case kSlotNe2000:
                if (ne2000) ne2000->RunUntil(t);
                break;
            default: break;  // devices not fitted in this build post no events
        }
    }
    if (trace) trace->nested = 0;
}

void KorvaneCore::EndFrame(uint64_t t0, int16_t* audio_out, int* sample_count) {
    frame_blank = 0;
    if (video && !video->frame_ready && !video->signal && !video->voodoo_output) {
        frame_blank = 1;
        video->frame_width = 640;
        video->frame_height = 400;
        video->display_width = 640;
        video->display_height = 400;
        if (frame_shown && !video->voodoo_output && frame_buffer) {
            std::fill(frame_buffer, frame_buffer + 640 * 400, 0xFF000000u);
            video->ForgetFrameBuffer();
        }
    }
    if (scheduler && scheduler->now != t0 && memory) memory->change_count++;
    if (sound && scheduler) {
        sound->AdvanceTo(scheduler->now);
        sound->MixFrame(audio_out, sample_count);
    } else if (sample_count) {
        *sample_count = 0;
    }
}

// ---------------------------------------------------------------- processor callbacks

int32_t KorvaneCore::CatchUpDevices(void* core, BusAccessContext* c, uint32_t from, uint32_t to) {
    auto* k = static_cast<KorvaneCore*>(core);
    if (k->dma && (k->dma->stall_owed != 0 || k->dma->stall_next != kNoEvent))
        return CatchUpDevicesDma(core, c, from, to);
    MachineScheduler& s = *k->scheduler;
    s.AdvanceCycles(from - c->synced_cycles);
    c->synced_cycles = from;
    int32_t result;
    if (s.now >= s.earliest) {
        result = 1;
    } else {
        s.AdvanceCycles(to - from);
        c->synced_cycles = to;
        result = s.now >= s.earliest ? 2 : 0;
    }
    if (result != 0) k->RunDueEvents();
    c->time = s.now;
    return result;
}

int32_t KorvaneCore::CatchUpDevicesDma(void* core, BusAccessContext* c, uint32_t from, uint32_t to) {
    auto* k = static_cast<KorvaneCore*>(core);
    MachineScheduler& s = *k->scheduler;
    s.AdvanceCycles(from - c->synced_cycles);
    c->synced_cycles = from;
    if (k->dma && (k->dma->stall_owed != 0 || s.now >= k->dma->stall_next) && s.earliest > s.now) {
        k->TakeDmaStallSteps(s.now);
        uint64_t charge = std::min<uint64_t>(k->dma->stall_owed, s.earliest - s.now);
        k->dma->stall_owed -= static_cast<uint32_t>(charge);
        if (charge > 0) s.AdvanceTicks(static_cast<uint32_t>(charge));
    }
    int32_t result;
    if (s.now >= s.earliest) {
        result = 1;
    } else {
        s.AdvanceCycles(to - from);
        c->synced_cycles = to;
        result = s.now >= s.earliest ? 2 : 0;
    }
    if (result != 0) k->RunDueEvents();
    c->time = s.now;
    return result;
}

void KorvaneCore::SyncToCpuTime(void* core, BusAccessContext* c) {
    auto* k = static_cast<KorvaneCore*>(core);
    if (!k->cpu) return;
    uint32_t cur = k->cpu->slice_cycles;
    if (cur <= c->synced_cycles) return;
    MachineScheduler& s = *k->scheduler;
    s.AdvanceCycles(cur - c->synced_cycles);
    c->synced_cycles = cur;
    if (s.now >= s.earliest) {
        c->recheck = 1;
        k->RunDueEvents();
    }
    c->time = s.now;
}

uint32_t KorvaneCore::PollSkipCycles(void* core, uint16_t port, uint32_t width) {
    auto* k = static_cast<KorvaneCore*>(core);
    MachineScheduler& s = *k->scheduler;
    uint64_t t = k->io ? k->io->PortChangeTime(port, width, s.now) : 0;
    uint64_t limit = std::min(t, s.earliest);
    uint64_t stall = k->DmaStallDue(limit);
    if (limit <= s.now + stall) return 0;
    uint64_t d = std::min<uint64_t>(limit - stall - s.now, kMachineClockHz);
    if (s.cpu_clock_hz == kMachineClockHz) return static_cast<uint32_t>(d - 1);
    return static_cast<uint32_t>((static_cast<uint64_t>(s.cpu_clock_hz) * d - s.tick_remainder - 1) / kMachineClockHz);
}

uint64_t KorvaneCore::CyclesToTime(void* core, uint64_t n) {
    auto* k = static_cast<KorvaneCore*>(core);
    MachineScheduler& s = *k->scheduler;
    if (s.cpu_clock_hz == kMachineClockHz) return s.now + n;
    return s.now + (n * kMachineClockHz + s.tick_remainder) / s.cpu_clock_hz;
}
