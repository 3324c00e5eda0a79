/*
 * Runs the registers and FIFOs of a serial port on the times its caller passes in. A byte written
 * to offset 0 enters the transmit FIFO, PullTransmitFifo moves it to the shift register and sets
 * tx_done_time, and PopTransmit hands it out at that time or, in loopback, feeds it to
 * PushReceive. Received bytes wait with their error bits until ReadWithEffects takes them. The
 * caller has to call PopTransmit when NextEventTime comes due, or neither the transmitter nor the
 * receive timeout moves on.
 */
#include "devices/uart.h"

#include "devices/chipset_glue.h"

using namespace chipset;

// A divisor of 0 counts as 65536, so CharacterTime never comes out as zero.
uint32_t Uart::Divisor() const {
    const uint32_t d = static_cast<uint32_t>(dlm) * 256 + dll;
    return d ? d : 65536;
}

uint64_t Uart::CharacterTime() const {
    // Half bits: start, data, parity, then 1, 1.5 or 2 stop bits.
    uint64_t half_bits = 2 * (1 + 5 + (lcr & 3) + ((lcr & 0x08) ? 1 : 0));
    // With lcr 0x03 and divisor 1 the sum is 2 * 9 + 2 = 20 half bits, which the division below
    // rounds down to 2485 ticks.
    if (!(lcr & 0x04))
        half_bits += 2;
    else
        half_bits += (lcr & 3) == 0 ? 3 : 4;
    // 229,090,880 machine ticks are 1,843,200 half bits of a divide-by-16 UART.
    return static_cast<uint64_t>(Divisor()) * half_bits * 229090880ull / 1843200ull;
}

void Uart::Reset() {
    // The assignment below puts every member back to its initialiser, so these three have to be
    // copied out first.
    const uint8_t keep_scr = scr, keep_dll = dll, keep_dlm = dlm;
    *this = Uart();
    scr = keep_scr;
    dll = keep_dll;
    dlm = keep_dlm;
}

int Uart::Trigger() const {
    if (!FifoMode()) return 1;
    static const int kLevels[4] = {1, 4, 8, 14};
    // An fcr of 0x81 gives index 2, a level of 8 bytes.
    return kLevels[fcr >> 6];
}

uint8_t Uart::LineStatus() const {
    uint8_t v = 0;
    // The stored error bits sit where line status reports them, so the oldest byte's bits are
    // merged in unshifted.
    if (rx_count) v |= 0x01 | (rx_errors[rx_head] & 0x1C);
    if (overrun) v |= 0x02;
    if (tx_count == 0) v |= 0x20;
    if (tx_count == 0 && !tsr_busy) v |= 0x40;
    // Bit 7 looks at all queued bytes, while the error bits above describe just the oldest one.
    if (FifoMode()) {
        for (int i = 0; i < rx_count; ++i)
            if (rx_errors[(rx_head + i) & 15]) v |= 0x80;
    }
    return v;
}

// The tests run in priority order and the first match hides the rest; bit 0 set means nothing is
// pending. The timeout is therefore seen only while the FIFO holds less than the trigger level.
uint8_t Uart::InterruptId() const {
    const uint8_t fifo = FifoMode() ? 0xC0 : 0;
    if ((ier & 4) && (overrun || (rx_count && rx_errors[rx_head]))) return fifo | 0x06;
    if ((ier & 1) && rx_count >= Trigger()) return fifo | 0x04;
    if ((ier & 1) && FifoMode() && timeout_pending) return 0xCC;
    if ((ier & 2) && thre_pending) return fifo | 0x02;
    if ((ier & 8) && (msr & 0x0F)) return fifo | 0x00;
    return fifo | 0x01;
}

uint8_t Uart::ReadRegister(int offset) const {
    switch (offset) {
        case 0: return Dlab() ? dll : (rx_count ? rx_data[rx_head] : rbr);
        case 1: return Dlab() ? dlm : ier;
        case 2: return InterruptId();
        case 3: return lcr;
        case 4: return mcr;
        case 5: return LineStatus();
        case 6: return msr;
        case 7: return scr;
        default: return 0xFF;
    }
}

uint8_t Uart::ReadWithEffects(int offset, uint64_t time) {
    switch (offset) {
        case 0:
            if (Dlab()) return dll;
            if (rx_count) {
                // rbr keeps the byte, so a read with nothing queued returns the last one again.
                rbr = rx_data[rx_head];
                rx_errors[rx_head] = 0;
                rx_head = (rx_head + 1) & 15;
                rx_count--;
            }
            timeout_pending = 0;
            rx_timeout_time = (rx_count && FifoMode()) ? time + 4 * CharacterTime() : kNone;
            return rbr;
        case 2: {
            const uint8_t v = InterruptId();
            // The transmit cause is cleared only when this read reported it; hidden behind a
            // higher one, it stays pending.
            if ((v & 0x0F) == 0x02) thre_pending = 0;
            return v;
        }
        case 5: {
            const uint8_t v = LineStatus();
            overrun = 0;
            // Errors of bytes further back stay until those bytes reach the head.
            if (rx_count) rx_errors[rx_head] = 0;
            return v;
        }
        case 6: {
            const uint8_t v = msr;
            msr &= 0xF0;
            return v;
        }
        default: return ReadRegister(offset);
    }
}

void Uart::ResetReceiver() {
    for (uint8_t& e : rx_errors) e = 0;
    rx_head = rx_count = 0;
    timeout_pending = 0;
    rx_timeout_time = kNone;
}

// The shift register is left alone, so a character already on its way still finishes.
void Uart::ResetTransmitter() {
    tx_head = tx_count = 0;
    thre_pending = (ier >> 1) & 1;
}

void Uart::WriteRegister(int offset, uint8_t value, uint64_t time) {
    switch (offset) {
        case 0:
            if (Dlab()) {
                dll = value;
                return;
            }
            // This must come before PullTransmitFifo, which sets the flag again at once if the
            // byte goes straight to an idle shift register.
            thre_pending = 0;
            if (tx_count < Capacity()) {
                tx_data[(tx_head + tx_count) & 15] = value;
                tx_count++;
            } else if (!FifoMode()) {
                // Without the FIFO a second byte replaces the waiting one; a full FIFO drops the
                // new byte instead.
                tx_data[tx_head] = value;
            }
            PullTransmitFifo(time);
            return;
        case 1:
            if (Dlab()) {
                dlm = value;
                return;
            }
            ier = value & 0x0F;
            // Enabling the interrupt while nothing waits raises it at once.
            if ((value & 2) && tx_count == 0) thre_pending = 1;
            return;
        case 2:
            if (value & 1) {
                if (!FifoMode()) {
                    ResetReceiver();
                    ResetTransmitter();
                } else {
                    if (value & 2) ResetReceiver();
                    if (value & 4) ResetTransmitter();
                }
                // The two reset bits act once and aren't stored: 0xC7 leaves 0xC1.
                fcr = value & 0xC9;
            } else {
                if (FifoMode()) {
                    ResetReceiver();
                    ResetTransmitter();
                }
                fcr = 0;
            }
            return;
        case 3: lcr = value; return;
        case 4:
            mcr = value & 0x1F;
            UpdateModemStatus();
            return;
        case 7: scr = value; return;
        default: return;  // line and modem status are read-only
    }
}

void Uart::PullTransmitFifo(uint64_t time) {
    if (tsr_busy || tx_count == 0) return;
    tsr = tx_data[tx_head];
    tx_head = (tx_head + 1) & 15;
    tx_count--;
    tsr_busy = 1;
    tx_done_time = time + CharacterTime();
    if (tx_count == 0) thre_pending = 1;
}

// One call handles one event, the transmitter first. False can also mean that a loopback byte was
// received, so the result doesn't tell whether other work is due.
bool Uart::PopTransmit(uint64_t time, uint8_t* out) {
    if (tx_done_time <= time) {
        // Copied first, because PullTransmitFifo overwrites tsr with the next byte.
        const uint8_t done = tsr;
        tsr_busy = 0;
        tx_done_time = kNone;
        PullTransmitFifo(time);
        if (Loopback()) {
            PushReceive(done, 0, time);
            return false;
        }
        *out = done;
        return true;
    }
    if (rx_timeout_time <= time) {
        rx_timeout_time = kNone;
        timeout_pending = rx_count > 0;
    }
    return false;
}

void Uart::PushReceive(uint8_t byte, uint8_t errors, uint64_t time) {
    if (rx_count >= Capacity()) {
        overrun = 1;
        timeout_pending = 0;
        if (!FifoMode()) {
            rx_data[rx_head] = byte;
            rx_errors[rx_head] = errors & 0x1C;
            rx_timeout_time = kNone;
        } else {
            // The queued bytes are kept and the new one is lost, but it still restarts the
            // four-character timeout.
            rx_timeout_time = time + 4 * CharacterTime();
        }
        return;
    }
    const int slot = (rx_head + rx_count) & 15;
    rx_data[slot] = byte;
    rx_errors[slot] = errors & 0x1C;
    rx_count++;
    timeout_pending = 0;
    rx_timeout_time = FifoMode() ? time + 4 * CharacterTime() : kNone;
}

void Uart::UpdateModemStatus() {
    uint8_t inputs = modem_inputs & 0xF0;
    if (Loopback()) {
        inputs = static_cast<uint8_t>(((mcr & 2) ? 0x10 : 0) | ((mcr & 1) ? 0x20 : 0) | ((mcr & 4) ? 0x40 : 0) |
                                      ((mcr & 8) ? 0x80 : 0));
    }
    const uint8_t old = msr & 0xF0;
    // Changes add up until a read of the modem status clears them, so an input that goes and comes
    // back is still reported.
    uint8_t delta = msr & 0x0F;
    if ((old ^ inputs) & 0x10) delta |= 0x01;
    if ((old ^ inputs) & 0x20) delta |= 0x02;
    if ((old & 0x40) && !(inputs & 0x40)) delta |= 0x04;  // trailing edge of RI
    if ((old ^ inputs) & 0x80) delta |= 0x08;
    msr = inputs | delta;
}

// The order of the calls is the layout of the record.
void Uart::SerializeState(StateStream& s) {
    StateBytes(s, rx_data, 16);
    StateBytes(s, rx_errors, 16);
    StateField(s, rx_head);
    StateField(s, rx_count);
    StateField(s, rbr);
    StateBytes(s, tx_data, 16);
    for (uint8_t* f : {&tx_head, &tx_count, &tsr, &tsr_busy, &ier, &fcr, &lcr, &mcr, &msr, &scr, &dll, &dlm, &overrun,
                       &thre_pending, &timeout_pending})
        StateField(s, *f);
    StateField(s, tx_done_time);
    StateField(s, rx_timeout_time);
    StateField(s, modem_inputs);
}

void Uart::Sanitize() {
    // The heads index the arrays without a mask elsewhere, so a loaded value above 15 would read
    // past them.
    rx_head &= 15;
    tx_head &= 15;
    if (rx_count > 16) rx_count = 16;
    if (tx_count > 16) tx_count = 16;
    ier &= 0x0F;
    fcr &= 0xC9;
    mcr &= 0x1F;
    for (uint8_t& e : rx_errors) e &= 0x1C;
    // Without a busy shift register a leftover time would send a stale tsr.
    if (!tsr_busy) tx_done_time = kNone;
}
