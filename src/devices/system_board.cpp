/*
 * Answers the motherboard's own ports and turns their latches into the A20 gate, reset requests,
 * IRQ 13 and the shadow memory map. Port writes store a value, and UpdateA20 or ApplyShadowRam
 * then carries the derived state to the memory bus, so code that changes a source field has to
 * call the matching one. RequestReset just records a reset; CarryOutReset completes it later.
 * Loading a state masks the saved fields and rebuilds the derived state from them.
 */
#include "devices/system_board.h"

#include <algorithm>

#include "cpu/x87/fpu.h"
#include "devices/chipset_glue.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "bus/memory_bus.h"

using namespace chipset;

namespace {
constexpr char kSignature[4] = {'K', 'R', 'V', 'X'};
constexpr uint64_t kRefreshPeriod = 432;  // base ticks per refresh toggle without counter 1
}  // namespace

bool SystemBoard::ClaimsPort(uint16_t port) const {
    switch (port) {
        case 0x61:
        case 0x70:
        case 0x80:
        case 0x92:
        case 0xF0:
        case 0xF1: return true;
        // The configuration ports exist just when enabled; otherwise the range is left unclaimed.
        default: return config_ports_enabled && port >= 0x404 && port <= 0x408;
    }
}

uint8_t SystemBoard::ReadPort(uint16_t port, uint64_t time) const {
    switch (port) {
        case 0x61: {
            // The low four bits read back as written, bit 5 is the output of counter 2 and bit 4
            // the refresh toggle. With 3 stored, the output high and the toggle low, the guest
            // reads 0x23.
            uint8_t v = port61 & 0x0F;
            if (pit) {
                if (pit->ReadOut2(time)) v |= 0x20;
                if (pit->RefreshToggle(time)) v |= 0x10;
            } else if ((time / kRefreshPeriod) & 1) {
                v |= 0x10;
            }
            return v;
        }
        case 0x80: return post_code;
        case 0x92: return port92;
        default:
            // Reads give one signature byte per port from 0x404; 0x408 falls through to 0xFF.
            if (config_ports_enabled && port >= 0x404 && port <= 0x407)
                return static_cast<uint8_t>(kSignature[port - 0x404]);
            return 0xFF;
    }
}

void SystemBoard::WritePort(uint16_t port, uint8_t value, uint64_t time) { WriteImpl(port, value, time, true); }

void SystemBoard::WritePortNoTrace(uint16_t port, uint8_t value, uint64_t time) { WriteImpl(port, value, time, false); }

// The traced flag suppresses the port records alone: A20, reset and shadow map changes are still
// traced by the functions that make them.
void SystemBoard::WriteImpl(uint16_t port, uint8_t value, uint64_t time, bool traced) {
    switch (port) {
        case 0x61: {
            const uint8_t previous = port61;
            port61 = value & 0x0F;
            if (pit) pit->SetSpeakerControl(value & 1, (value >> 1) & 1, time);
            if (traced) TracePort(port, value, previous, 0);
            return;
        }
        case 0x70: {
            const uint8_t previous = nmi_masked;
            // Bit 7 masks the NMI, so 0x8F sets the mask and 0x0F clears it. The index bits are
            // ignored here, and a record is made just when the mask changes.
            nmi_masked = value >> 7;
            if (traced && previous != nmi_masked) TracePort(port, value, previous, 0);
            return;
        }
        case 0x80: {
            const uint8_t previous = post_code;
            post_code = value;
            if (traced && previous != value) {
                if (TraceRecord* r = TraceBegin(trace, kTraceSystem, 5)) {
                    Put16(r->payload + 20, 0x80);
                    r->payload[22] = value;
                    r->payload[26] = previous;
                }
            }
            return;
        }
        case 0x92: {
            const uint8_t previous = port92;
            // A write to this port ends the override from a20_after_reset, so that bit 1 can close
            // the gate again. It must be cleared before UpdateA20 combines the sources.
            a20_after_reset = 0;
            port92 = value & 3;
            UpdateA20(kA20Port92);
            // The reset needs a rising edge on bit 0: writing 1 twice requests it once, until a 0
            // is written in between.
            if (!(previous & 1) && (value & 1)) RequestReset(kResetSoftware, 0x92);
            return;
        }
        case 0xF0:
            // The write acknowledges the FPU error: the latch set by RaiseFpuIrq is cleared and
            // IRQ 13 drops.
            if (fpu_irq) {
                fpu_irq = 0;
                if (pic) pic->SetIrq(13, false);
            }
            if (traced) TracePort(port, value, 0, 0);
            return;
        case 0xF1:
            if (fpu) fpu->Reset();
            return;
        default: break;
    }
    if (!config_ports_enabled || port < 0x404 || port > 0x408) return;
    uint8_t previous = 0;
    switch (port) {
        // The three page registers are just stored; the map changes when 0x406 is next written, so
        // they have to be set first.
        case 0x404: rom_end_page = value; break;
        case 0x405: ram_start_page = value; break;
        case 0x406:
            previous = upper_memory_enabled;
            upper_memory_enabled = value & 1;
            // Runs even if the enable bit stays the same, which lets new page registers take
            // effect. The states must be rebuilt before they are applied.
            InitPageStates();
            ApplyShadowRam();
            break;
        case 0x407: rom_start_page = value; break;
        case kPowerPort:
            if (value == kPowerOff) power_off_request = 1;
            break;
        default: break;
    }
    if (traced) TracePort(port, value, previous, 0);
}

// Gives the next time at which a read of the port may change by itself. Plain latches give
// kNoEvent, and ports not covered give 0, a time already reached.
uint64_t SystemBoard::PortChangeTime(uint16_t port, uint64_t time) const {
    switch (port) {
        case 0x61: {
            const uint64_t t = time / Pit::kTicksPerPitTick;
            if (pit) {
                const PitCounter& c2 = pit->counter[2];
                // A running counter 2 can flip its output at the next PIT tick. In modes 1 and 5
                // the gate is a trigger, so a low gate does not stop the count.
                if (c2.counting && (c2.gate || c2.mode == 1 || c2.mode == 5)) return (t + 1) * Pit::kTicksPerPitTick;
                const PitCounter& c1 = pit->counter[1];
                if (c1.counting && (c1.mode == 2 || c1.mode == 3) && c1.reload >= 2) {
                    uint64_t next;
                    if (t >= c1.start_tick) {
                        // Finds the end of the current period. With start 100, reload 18, phase 4
                        // and t 130, k is 34 / 18 = 1 and next is 100 + 36 - 4 = 132.
                        const uint64_t k = (t + c1.phase - c1.start_tick) / c1.reload;
                        next = c1.start_tick + c1.reload * (k + 1) - c1.phase;
                    } else {
                        next = c1.start_tick;
                    }
                    return std::max(next, t + 1) * Pit::kTicksPerPitTick;
                }
            }
            // Without a usable counter 1 the toggle follows kRefreshPeriod, which is 18 PIT ticks:
            // time 1000 is in period 2, so the next change is at tick 54.
            return ((time / kRefreshPeriod) * 18 + 18) * Pit::kTicksPerPitTick;
        }
        case 0x80:
        case 0x92: return kNoEvent;
        default:
            if (port >= 0x404 && port <= 0x408) return kNoEvent;
            return 0;
    }
}

// The sources are ORed, so one that is on keeps the gate open whatever the others say.
bool SystemBoard::A20Enabled() const { return (port92 & 2) || kbc_a20 || a20_after_reset; }

void SystemBoard::UpdateA20(int source) {
    const bool enabled = A20Enabled();
    // The bus holds the current gate state, so repeated calls with no net change do nothing;
    // source matters just for the trace.
    if (!memory || (memory->a20_gate != 0) == enabled) return;
    memory->SetA20(enabled);
    if (TraceRecord* r = TraceBegin(trace, kTraceSystem, 1)) {
        Put16(r->payload + 20, source == kA20Port92 ? 0x92 : (source == kA20Keyboard ? 0x64 : 0));
        r->payload[22] = enabled;
        r->payload[24] = static_cast<uint8_t>(((port92 >> 1) & 1) | (kbc_a20 ? 2 : 0) | (a20_after_reset ? 4 : 0));
        r->payload[27] = static_cast<uint8_t>(source);
    }
}

void SystemBoard::RequestReset(uint8_t sources, uint16_t port) {
    // Requests made before the reset is carried out merge into one, with their sources collected.
    reset_sources |= sources;
    reset_pending = 1;
    if (TraceRecord* r = TraceBegin(trace, kTraceSystem, 0)) {
        Put16(r->payload + 20, port);
        r->payload[22] = static_cast<uint8_t>(reset_count);
        r->payload[24] = reset_sources;
    }
}

void SystemBoard::CarryOutReset() {
    // Saved before the clear, so the cause can still be read after the reset.
    last_reset_sources = reset_sources;
    reset_sources = 0;
    reset_pending = 0;
    reset_count++;
    // The request's port is not kept past the request, so this record names
    // only the sources and the new count.
    if (TraceRecord* r = TraceBegin(trace, kTraceSystem, 0, 0x100)) {
        r->payload[22] = static_cast<uint8_t>(reset_count);
        r->payload[24] = last_reset_sources;
    }
    UpdateA20(kA20CpuReset);
}

void SystemBoard::RaiseFpuIrq() {
    // The line stays raised until port 0xF0 is written; further errors until then add nothing.
    if (fpu_irq) return;
    fpu_irq = 1;
    if (pic) pic->SetIrq(13, true);
    TracePort(0xF0, 1, 0, 1);
}

void SystemBoard::SetShadowPages(int first, int count, uint8_t state) {
    if (first < 0) first = 0;
    // Testing i - first avoids overflow in first + count. The new states last until InitPageStates
    // runs again.
    for (int i = first; i < 64 && i - first < count; i++) page_states[i] = state & 3;
    ApplyShadowRam();
}

void SystemBoard::InitPageStates() {
    if (!upper_memory_enabled || !config_ports_enabled) {
        // State 3 selects neither ROM nor upper memory, so ApplyShadowRam switches the regions
        // off.
        std::fill(std::begin(page_states), std::end(page_states), 3);
        return;
    }
    // Worked example: rom_start_page 4, rom_end_page 8 and ram_start_page 16 make pages 0 to 3
    // upper memory, 4 to 7 ROM, 8 to 15 upper memory and 16 to 47 neither. The limits at 48 keep
    // the top 16 pages out of this, and those are set to ROM below.
    const int a = std::min<int>(rom_end_page, 48);
    const int b = std::min<int>(ram_start_page, 48);
    const int g = std::max(a, b);
    const int l = std::min<int>(rom_start_page, a);
    for (int p = 0; p < 48; p++) {
        uint8_t state;
        if (p < l)
            state = 0;
        else if (p < a)
            state = 1;
        else if (p < g)
            state = 0;
        else
            state = 3;
        page_states[p] = state;
    }
    for (int p = 48; p < 64; p++) page_states[p] = 1;
}

void SystemBoard::ApplyShadowRam() {
    uint64_t rom_mask = 0;
    uint64_t upper_mask = 0;
    for (int p = 0; p < 64; p++) {
        const uint8_t s = page_states[p] & 3;
        // The top 16 pages count as ROM in state 0 too, so they cannot become upper memory.
        if (s == 1 || (p >= 48 && s == 0)) rom_mask |= 1ull << p;
        if (p < 48 && s == 0) upper_mask |= 1ull << p;
    }
    if (memory) {
        const uint64_t low48 = rom_mask & ((1ull << 48) - 1);
        // The BIOS region numbers its pages from 0, so page 50 becomes bit 2 of its mask.
        const uint64_t high16 = rom_mask >> 48;
        memory->SetRegionPageMask(kRegionShadowRoms, low48);
        memory->SetRegionEnabled(kRegionShadowRoms, low48 != 0);
        memory->SetRegionPageMask(kRegionShadowBios, high16);
        memory->SetRegionEnabled(kRegionShadowBios, high16 != 0);
        memory->SetRegionPageMask(kRegionUpperMemory, upper_mask);
        memory->SetRegionEnabled(kRegionUpperMemory, upper_mask != 0);
    }
    if (TraceWanted(trace, kTraceSystem, 1) && (rom_mask != traced_rom_mask || upper_mask != traced_upper_mask)) {
        if (TraceRecord* r = TraceBegin(trace, kTraceSystem, 1)) {
            // This board has no lock for its shadow setting.
            Put64(r->payload, rom_mask);
            Put64(r->payload + 8, upper_mask);
            r->payload[28] = 1;
        }
        // Updated just while tracing is wanted, so the first call after tracing starts still
        // records a map that differs from the last traced one.
        traced_rom_mask = rom_mask;
        traced_upper_mask = upper_mask;
    }
}

void SystemBoard::Reset() {
    reset_sources = 0;
    reset_pending = 0;
    power_off_request = 0;
    reset_count = 0;
    last_reset_sources = 0;
    port61 = 0;
    post_code = 0;
    fpu_irq = 0;
    a20_after_reset = 0;
    rom_start_page = rom_end_page = ram_start_page = 0;
    upper_memory_enabled = 0;
    std::fill(std::begin(page_states), std::end(page_states), 0);
    nmi_masked = 1;
    // Both ways leave A20 open, but through different sources: with the firmware configured, port
    // 0x92 can close it; otherwise the keyboard controller's bit holds it open.
    if (firmware_configured) {
        port92 = 0x02;
        kbc_a20 = 0;
    } else {
        port92 = 0;
        kbc_a20 = 1;
    }
    UpdateA20(kA20BoardReset);
    InitPageStates();
    ApplyShadowRam();
}

void SystemBoard::SerializeState(StateStream& s) {
    s.Value(reset_sources);
    s.Value(reset_pending);
    s.Value(reset_count);
    s.Value(last_reset_sources);
    s.Value(nmi_masked);
    s.Value(port61);
    s.Value(port92);
    s.Value(post_code);
    s.Value(fpu_irq);
    s.Value(kbc_a20);
    s.Value(a20_after_reset);
    s.Value(rom_start_page);
    s.Value(rom_end_page);
    s.Value(ram_start_page);
    s.Value(upper_memory_enabled);
    // Without pci_model the page states follow from the page registers, so they are rebuilt on
    // loading. That also needs config_ports_enabled, which is not saved and must already be set.
    if (pci_model) s.Array(page_states, 64);
    if (s.writing) return;
    port61 &= 0x0F;
    port92 &= 3;
    // Comes after the masking and after the A20 sources have been loaded, since it brings the bus
    // in line with them.
    UpdateA20(kA20StateLoad);
    if (!pci_model) InitPageStates();
    for (auto& p : page_states) p &= 3;
    ApplyShadowRam();
}

void SystemBoard::TracePort(uint16_t port, uint8_t value, uint8_t previous, uint8_t sub_kind) {
    TraceRecord* r = TraceBegin(trace, kTraceSystem, 6);
    if (!r) return;
    Put16(r->payload + 20, port);
    r->payload[22] = value;
    r->payload[26] = previous;
    r->payload[28] = sub_kind;
}
