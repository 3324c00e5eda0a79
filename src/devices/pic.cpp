/*
 * Emulates a cascaded pair of 8259A interrupt controllers, turning device line changes into
 * latched requests and a CPU acknowledge into a vector. SetIrq changes a line on one chip, whose
 * output is then recomputed; UpdateCascade carries the slave's output into master input 2 and so
 * has to follow operations that can change it. Acknowledge goes the other way, master first, and
 * asks the slave only if the winning input carries it. UpdateOutput and PicChip::Acknowledge use
 * the same priority scan and have to stay in step, or the output would announce a request that the
 * acknowledge refuses.
 */
#include "devices/pic.h"

#include "devices/chipset_glue.h"

using namespace chipset;

void PicChip::InitialValues() {
    irr = 0;
    isr = 0;
    imr = 0xFF;
    lines = 0;
    icw1 = icw2 = icw3 = icw4 = 0;
    init_step = 0;
    // The scan starts one past the lowest priority, so 7 makes input 0 the highest.
    lowest_priority = 7;
    read_isr = 0;
    poll_pending = 0;
    frozen_edges = 0;
    special_mask = 0;
    rotate_in_aeoi = 0;
    int_out = 0;
}

// On the master in special fully nested mode, an in-service input that
// carries the slave does not block a further request of that same slave.
bool PicChip::ExemptInService(int n) const {
    // With ICW3 0x04 and IRQ 10 in service, master bit 2 is in service too, yet IRQ 8 can still
    // get through.
    return is_master && (icw4 & 0x10) && !(icw1 & 0x02) && (icw3 & (1u << n));
}

void PicChip::UpdateOutput() {
    int_out = 0;
    // The output stays low until the initialisation sequence is complete.
    if (init_step != 0) return;
    const uint8_t pending = irr & ~imr;
    if (!pending) return;
    // Special mask mode hides masked inputs from the in-service view, so they no longer block
    // lower priorities.
    const uint8_t in_service = special_mask ? (isr & ~imr) : isr;
    for (int i = 0; i < 8; i++) {
        // With lowest_priority 2 the order is 3, 4, 5, 6, 7, 0, 1, 2.
        const int n = (lowest_priority + 1 + i) & 7;
        const uint8_t bit = static_cast<uint8_t>(1u << n);
        const bool served = (in_service & bit) != 0;
        if (served && !ExemptInService(n)) return;
        if (pending & bit) {
            int_out = 1;
            return;
        }
        // An exempt input lets only its own new request through; lower priorities remain blocked.
        if (served) return;
    }
}

bool PicChip::ApplyLine(int bit_index, bool level) {
    const uint8_t bit = static_cast<uint8_t>(1u << bit_index);
    if (((lines & bit) != 0) == level) return false;
    if (poll_pending) {
        // While a poll waits the request register is frozen; remember the
        // edge so the poll read can settle it.
        lines ^= bit;
        if (level) frozen_edges |= bit;
        return true;
    }
    if (level) {
        irr |= bit;
        lines |= bit;
    } else {
        // A line that falls before its acknowledge withdraws the request. If nothing else is
        // pending, that acknowledge ends up spurious.
        irr &= static_cast<uint8_t>(~bit);
        lines &= static_cast<uint8_t>(~bit);
    }
    UpdateOutput();
    return true;
}

int PicChip::Acknowledge() {
    if (init_step != 0) return -1;
    const uint8_t pending = irr & ~imr;
    if (!pending) return -1;
    const uint8_t in_service = special_mask ? (isr & ~imr) : isr;
    for (int i = 0; i < 8; i++) {
        const int n = (lowest_priority + 1 + i) & 7;
        const uint8_t bit = static_cast<uint8_t>(1u << n);
        const bool served = (in_service & bit) != 0;
        if (served && !ExemptInService(n)) return -1;
        if (pending & bit) {
            const bool cascade_input = is_master && !(icw1 & 0x02) && (icw3 & bit);
            // Edge mode consumes the request here; level mode keeps it while the line is high. The
            // cascade input is kept as well, because the slave's output may stay high for another
            // request without making a new edge.
            if (!(icw1 & 0x08) && !cascade_input) irr &= static_cast<uint8_t>(~bit);
            // With automatic end of interrupt the in-service bit is never set, so nothing has to
            // clear it later.
            if (!(icw4 & 0x02)) {
                isr |= bit;
            } else if (rotate_in_aeoi) {
                lowest_priority = static_cast<uint8_t>(n);
            }
            UpdateOutput();
            return n;
        }
        if (served) return -1;
    }
    return -1;
}

void PicChip::Write(int a0, uint8_t value) {
    if (a0) {
        switch (init_step) {
            case 1:
                icw2 = value;
                // ICW3 is skipped for a single chip, and ICW4 is expected only if ICW1 bit 0 is
                // set. ICW1 0x11 is followed by three bytes on the odd port, 0x13 by two; after
                // that the port writes the mask.
                if (!(icw1 & 0x02))
                    init_step = 2;
                else
                    init_step = (icw1 & 0x01) ? 3 : 0;
                break;
            case 2:
                icw3 = value;
                init_step = (icw1 & 0x01) ? 3 : 0;
                break;
            case 3:
                icw4 = value;
                init_step = 0;
                break;
            default: imr = value; break;
        }
    } else if (value & 0x10) {
        icw1 = value;
        isr = 0;
        imr = 0;
        // Edge mode forgets old requests, so a line that is already high has to fall and rise
        // again. Level mode takes the lines as they stand.
        irr = (value & 0x08) ? lines : 0;
        lowest_priority = 7;
        read_isr = 0;
        poll_pending = 0;
        frozen_edges = 0;
        special_mask = 0;
        rotate_in_aeoi = 0;
        // No ICW4 will arrive to replace the old one, so its modes have to be cleared here.
        if (!(value & 0x01)) icw4 = 0;
        init_step = 1;
    } else if (value & 0x08) {
        // Bits 1 and 6 say whether bits 0 and 5 apply: 0x0B selects the in-service register for
        // reads and leaves the special mask alone.
        if (value & 0x02) read_isr = value & 0x01;
        if (value & 0x40) special_mask = (value >> 5) & 1;
        if (value & 0x04) poll_pending = 1;
    } else {
        const int level = value & 7;
        // Finds the input that a non-specific end of interrupt refers to, in the same rotating
        // order as the scan; -1 makes the command change nothing.
        auto highest_in_service = [&]() -> int {
            const uint8_t view = special_mask ? (isr & ~imr) : isr;
            for (int i = 0; i < 8; i++) {
                const int n = (lowest_priority + 1 + i) & 7;
                if (view & (1u << n)) return n;
            }
            return -1;
        };
        // The top three bits are the command and the low three a level: 0x20 ends the highest in
        // service, 0x62 ends input 2, and 0xA0 also makes the ended input the lowest priority.
        switch (value >> 5) {
            case 0: rotate_in_aeoi = 0; break;
            case 1: {
                const int n = highest_in_service();
                if (n >= 0) isr &= static_cast<uint8_t>(~(1u << n));
                break;
            }
            case 2: break;
            case 3: isr &= static_cast<uint8_t>(~(1u << level)); break;
            case 4: rotate_in_aeoi = 1; break;
            case 5: {
                const int n = highest_in_service();
                if (n >= 0) {
                    isr &= static_cast<uint8_t>(~(1u << n));
                    lowest_priority = static_cast<uint8_t>(n);
                }
                break;
            }
            case 6: lowest_priority = static_cast<uint8_t>(level); break;
            case 7:
                isr &= static_cast<uint8_t>(~(1u << level));
                lowest_priority = static_cast<uint8_t>(level);
                break;
        }
    }
    UpdateOutput();
}

uint8_t PicChip::Read(int a0) {
    if (!poll_pending) {
        if (a0) return imr;
        return read_isr ? isr : irr;
    }
    // After a poll command, the next read of either port acts as the acknowledge.
    poll_pending = 0;
    const int n = Acknowledge();
    // Runs after Acknowledge so that the poll answers from the frozen requests. Edges seen
    // meanwhile are then added, and requests whose line has fallen are dropped.
    irr = (irr | frozen_edges) & lines;
    frozen_edges = 0;
    UpdateOutput();
    // Bit 7 tells whether something was found: input 3 returns 0xBB, none returns 0x3F.
    return n >= 0 ? static_cast<uint8_t>(0xB8 | n) : 0x3F;
}

void PicChip::SerializeState(StateStream& s) {
    StateField(s, irr);
    StateField(s, isr);
    StateField(s, imr);
    StateField(s, lines);
    StateField(s, icw1);
    StateField(s, icw2);
    StateField(s, icw3);
    StateField(s, icw4);
    StateField(s, init_step);
    StateField(s, lowest_priority);
    StateField(s, read_isr);
    StateField(s, poll_pending);
    StateField(s, frozen_edges);
    StateField(s, special_mask);
    StateField(s, rotate_in_aeoi);
}

void PicChip::ValidateLoaded() {
    lowest_priority &= 7;
    // A step above 3 would hold the output low, since mask writes would never advance it.
    if (init_step > 3) init_step = 0;
    // int_out is not part of the stream and has to be rebuilt.
    if (init_step != 0)
        int_out = 0;
    else
        UpdateOutput();
}

Pic::Pic() {
    // The role is set once here; neither InitialValues nor loading a state touches it.
    master.is_master = 1;
    slave.is_master = 0;
    Reset();
}

void Pic::Reset() {
    master.InitialValues();
    slave.InitialValues();
}

void Pic::UpdateCascade() {
    const bool out = slave.int_out != 0;
    if (out != ((master.lines & 0x04) != 0)) master.ApplyLine(2, out);
    master.UpdateOutput();
}

void Pic::SetIrq(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    const bool on_slave = irq >= 8;
    PicChip& chip = on_slave ? slave : master;
    const int n = irq & 7;
    const uint8_t bit = static_cast<uint8_t>(1u << n);
    if (((chip.lines & bit) != 0) == level) return;
    // Sampled before ApplyLine changes the registers, because the trace reports the earlier state.
    const bool was_requested = (chip.irr & bit) != 0;
    const bool was_in_service = (chip.isr & bit) != 0;
    chip.ApplyLine(n, level);
    if (on_slave) UpdateCascade();
    TraceLine(on_slave, irq, level, was_requested, was_in_service);
}

uint8_t Pic::ReadPort(uint16_t port) {
    if (port & 0x80) {
        const uint8_t v = slave.Read(port & 1);
        // A poll read can acknowledge a slave request, so the master's input may have to fall.
        UpdateCascade();
        return v;
    }
    return master.Read(port & 1);
}

void Pic::WriteChip(bool slave_chip, int a0, uint8_t value) {
    if (slave_chip) {
        slave.Write(a0 & 1, value);
        UpdateCascade();
    } else {
        master.Write(a0 & 1, value);
    }
}

void Pic::WritePort(uint16_t port, uint8_t value) {
    const bool on_slave = (port & 0x80) != 0;
    const int a0 = port & 1;
    const PicChip& chip = on_slave ? slave : master;
    // Copied first because an ICW1 write clears the mask and in-service registers and restarts the
    // sequence.
    const uint8_t imr_before = chip.imr;
    const uint8_t isr_before = chip.isr;
    const uint32_t step_before = chip.init_step;
    WriteChip(on_slave, a0, value);
    TraceWrite(on_slave, a0, value, imr_before, isr_before, step_before);
}

uint8_t Pic::Acknowledge(int& irq) {
    const int a = master.Acknowledge();
    const bool cascaded = !(master.icw1 & 0x02);
    // The request vanished before the acknowledge. The CPU still needs a vector, so it gets input
    // 7's (0x0F for ICW2 0x08) with no in-service bit set.
    if (a < 0) {
        irq = 7;
        TraceSpurious(false);
        if (master.is_master && cascaded && (master.icw3 & 0x80)) {
            irq = 15;
            return static_cast<uint8_t>(slave.icw2 | 7);
        }
        return static_cast<uint8_t>(master.icw2 | 7);
    }
    if (master.is_master && cascaded && (master.icw3 & (1u << a))) {
        int b = slave.Acknowledge();
        UpdateCascade();
        // The master has already accepted the cascade input, so without automatic end of interrupt
        // its bit 2 stays in service even though the slave has none.
        if (b < 0) {
            TraceSpurious(true);
            b = 7;
        }
        irq = 8 + b;
        // With slave ICW2 0x70, input 3 gives IRQ 11 and vector 0x73.
        return static_cast<uint8_t>((slave.icw2 & 0xF8) | b);
    }
    irq = a;
    return static_cast<uint8_t>((master.icw2 & 0xF8) | a);
}

// Reads without side effects: a waiting poll is neither answered nor used up.
uint8_t Pic::PeekPort(uint16_t port) const {
    const PicChip& chip = (port & 0x80) ? slave : master;
    if (port & 1) return chip.imr;
    return chip.read_isr ? chip.isr : chip.irr;
}

void Pic::LoadState(PicChip& chip, StateStream& s) {
    chip.SerializeState(s);
    chip.ValidateLoaded();
}

void Pic::SerializeState(StateStream& s) {
    if (s.writing) {
        master.SerializeState(s);
        slave.SerializeState(s);
    } else {
        LoadState(master, s);
        LoadState(slave, s);
    }
}

void Pic::TraceLine(bool on_slave, int irq, bool rising, bool was_requested, bool was_in_service) {
    const int kind = rising ? 0 : 5;
    if (!TraceWanted(trace, kTracePic, kind)) return;
    uint16_t flags = 0;
    // Marks a rise whose request was already latched.
    if (rising && was_requested) flags |= 0x100;
    if (was_in_service) flags |= 0x200;
    TraceRecord* r = TraceBegin(trace, kTracePic, kind, flags);
    if (!r) return;
    const PicChip& chip = on_slave ? slave : master;
    r->payload[0] = on_slave;
    r->payload[1] = static_cast<uint8_t>(irq);
    r->payload[2] = static_cast<uint8_t>((chip.icw2 & 0xF8) | (irq & 7));
    r->payload[5] = chip.irr;
    r->payload[6] = chip.isr;
    r->payload[7] = chip.imr;
}

void Pic::TraceWrite(bool on_slave, int a0, uint8_t value, uint8_t imr_before, uint8_t isr_before,
                     uint32_t step_before) {
    int kind;
    if (a0)
        kind = step_before ? 3 : 1;
    else
        kind = (value & 0x10) ? 3 : 2;
    TraceRecord* r = TraceBegin(trace, kTracePic, kind);
    if (!r) return;
    const PicChip& chip = on_slave ? slave : master;
    r->payload[0] = on_slave;
    r->payload[3] = value;
    r->payload[4] = imr_before;
    r->payload[5] = chip.irr;
    r->payload[6] = chip.isr;
    r->payload[7] = chip.imr;
    r->payload[8] = a0 ? static_cast<uint8_t>(step_before) : 0;
    r->payload[9] = isr_before;
}

void Pic::TraceSpurious(bool on_slave) {
    TraceRecord* r = TraceBegin(trace, kTracePic, 4);
    if (!r) return;
    const PicChip& chip = on_slave ? slave : master;
    r->payload[0] = on_slave;
    r->payload[1] = on_slave ? 15 : 7;
    r->payload[2] = static_cast<uint8_t>(chip.icw2 | 7);
    r->payload[5] = chip.irr;
    r->payload[6] = chip.isr;
    r->payload[7] = chip.imr;
}
