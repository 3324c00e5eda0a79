/*
 * Emulates an NE2000 card, from the guest's port accesses down to frames on the link. Port
 * accesses reach either the paged registers or the data port, whose transfers walk card memory
 * through crda and rbcr. Sending and receiving are timed: a command or a queued frame sets tx_time
 * or rx_time, the earlier one is posted to the scheduler, and RunUntil does the work when it falls
 * due. A change to isr or imr has to be followed by UpdateInterrupt, and a change to either time
 * by ScheduleNextEvent.
 */
#include "devices/ne2000.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "devices/chipset_glue.h"
#include "devices/net_link.h"
#include "devices/pic.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"

namespace {

constexpr int kTraceNet = 21;

uint32_t Crc32(const uint8_t* data, uint32_t length) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, length));
}

// The lowest bit of the first byte marks a group address, so multicast and broadcast both match.
bool IsGroup(const uint8_t* address) { return (address[0] & 1) != 0; }

}  // namespace

void Ne2000::MakeMac(uint32_t random, uint8_t out[6]) {
    uint16_t low = static_cast<uint16_t>(random);
    // Setting the top bit moves 0 and 1 out of the way: 0x0001 gives the ending 80:01, while
    // 0x1234 stays 12:34.
    if (low <= 1) low |= 0x8000;
    const uint8_t prefix[4] = {0x02, 0x4B, 0x52, 0x56};
    std::memcpy(out, prefix, 4);
    out[4] = static_cast<uint8_t>(low >> 8);
    out[5] = static_cast<uint8_t>(low);
}

uint64_t Ne2000::WireTicks(uint32_t length) {
    // Preamble, CRC and inter-frame gap count as 24 bytes; short frames are
    // padded to 60 on the wire.
    const uint64_t bytes = std::max<uint64_t>(length, 60) + 24;
    // 10 Mbit/s is 1,250,000 bytes a second, and adding 1249999 rounds a partial tick up. A
    // 42-byte frame counts as 60 + 24 = 84 bytes, a 1514-byte one as 1538.
    return (bytes * kMachineClockHz + 1249999) / 1250000;
}

void Ne2000::Configure(bool on, uint16_t base, uint8_t irq_number) {
    // The old line is lowered before irq changes, or its request would stay raised with nothing
    // left to drop it. ISA IRQ 2 arrives as IRQ 9 on AT machines, hence the mapping.
    if (irq_level && pic) pic->SetIrq(irq == 2 ? 9 : irq, false);
    present = on ? 1 : 0;
    irq_level = 0;
    io_base = on ? base : 0xF000;
    irq = irq_number;
    data_port = on ? static_cast<uint16_t>(base + 0x10) : 0xFFFF;
    if (link) {
        link->card_attached = present;
        if (!on) link->EmptyQueues();
    }
    // ScheduleNextEvent does nothing for an absent card, so an event still posted has to be
    // withdrawn here.
    if (!on) chipset::SetSlot(scheduler, kSlotNe2000, kNoEvent);
}

void Ne2000::PowerOn() {
    std::memcpy(prom, mac, 6);
    std::memset(prom + 6, 0, 8);
    // NE2000 drivers look for 0x57 in these two PROM bytes to recognise a 16-bit card.
    prom[14] = prom[15] = 0x57;
    std::memset(ram, 0, sizeof(ram));
    std::memset(par, 0, sizeof(par));
    std::memset(mar, 0, sizeof(mar));
    tsr = rcr = rsr = pstart = pstop = bnry = curr = tpsr = ncr = rnpp = lnpp = 0;
    tbcr = crda = rbcr = clda = next_page = 0;
    std::memset(counters, 0, sizeof(counters));
    std::memset(fifo, 0, sizeof(fifo));
    fifo_index = 0;
    last_rx_time = 0;
    // Both times are cleared before Reset, which clears only tx_time itself and then posts the
    // earlier of the two.
    tx_time = rx_time = kNoEvent;
    Reset();
    if (link) link->Reset();
    std::memset(history, 0, sizeof(history));
    history_count = history_next = 0;
    transmit_count = received_count = ignored_count = overflow_count = runt_count = 0;
}

// Packet memory, ring pointers, address filters and the DMA address and count survive. A pending
// rx_time stays too; its frame is ignored if the card is still stopped when it arrives. Clearing
// imr makes UpdateInterrupt drop the line.
void Ne2000::Reset() {
    cr = 0x21;
    isr = 0x80;
    imr = 0;
    dcr = 0x04;
    tcr = 0;
    send_packet = 0;
    next_page = 0;
    tx_time = kNoEvent;
    TraceEvent(6, 0, 0, 0, nullptr, 0);
    UpdateInterrupt();
    ScheduleNextEvent();
}

// Only bit 14 selects packet memory, so 0x4000-0x7FFF repeats at 0xC000-0xFFFF. Elsewhere the PROM
// answers with each byte doubled: 0x001C and 0x001D both read prom[14].
uint8_t Ne2000::CardByte(uint32_t address) const {
    address &= 0xFFFF;
    if (address & 0x4000) return ram[address & 0x3FFF];
    return prom[(address >> 1) & 15];
}

// Changes nothing, which lets PeekPort share it; ReadPort applies the side effects of a read
// afterwards.
uint8_t Ne2000::ReadRegister(int page, int offset) const {
    if (offset == 0) return cr;
    switch (page) {
        case 0:
            switch (offset) {
                case 1: return static_cast<uint8_t>(clda);
                case 2: return static_cast<uint8_t>(clda >> 8);
                case 3: return bnry;
                case 4: return tsr;
                case 5: return ncr;
                case 6: return fifo[fifo_index & 7];
                case 7: return isr;
                case 8: return static_cast<uint8_t>(crda);
                case 9: return static_cast<uint8_t>(crda >> 8);
                case 12: return rsr;
                case 13:
                case 14:
                case 15: return counters[offset - 13];
                default: return 0xFF;
            }
        case 1:
            if (offset <= 6) return par[offset - 1];
            if (offset == 7) return curr;
            return mar[offset - 8];
        case 2:
            switch (offset) {
                case 1: return pstart;
                case 2: return pstop;
                case 3: return rnpp;
                case 4: return tpsr;
                case 5: return lnpp;
                case 6: return static_cast<uint8_t>(clda >> 8);
                case 7: return static_cast<uint8_t>(clda);
                // Bits these registers do not store read back as ones: an rcr of 0x04 reads as
                // 0xC4.
                case 12: return static_cast<uint8_t>(rcr | 0xC0);
                case 13: return static_cast<uint8_t>(tcr | 0xE0);
                case 14: return static_cast<uint8_t>(dcr | 0x80);
                case 15: return static_cast<uint8_t>(imr | 0x80);
                default: return 0xFF;
            }
        default: return 0xFF;
    }
}

void Ne2000::WriteRegister(int page, int offset, uint8_t v) {
    if (page == 0) {
        switch (offset) {
            case 1: pstart = v; break;
            case 2: pstop = v; break;
            case 3: bnry = v; break;
            case 4: tpsr = v; break;
            // Sixteen-bit registers are loaded one half at a time, and each write keeps the other
            // half.
            case 5: tbcr = static_cast<uint16_t>((tbcr & 0xFF00) | v); break;
            case 6: tbcr = static_cast<uint16_t>((tbcr & 0x00FF) | (v << 8)); break;
            // Writing a one clears that status bit: with isr 0xC3, writing 0x41 leaves 0x82. Bit 7
            // cannot be acknowledged this way; a start command clears it.
            case 7: isr = static_cast<uint8_t>(isr & ~(v & 0x7F)); break;
            case 8: crda = static_cast<uint16_t>((crda & 0xFF00) | v); break;
            case 9: crda = static_cast<uint16_t>((crda & 0x00FF) | (v << 8)); break;
            case 10: rbcr = static_cast<uint16_t>((rbcr & 0xFF00) | v); break;
            case 11: rbcr = static_cast<uint16_t>((rbcr & 0x00FF) | (v << 8)); break;
            case 12:
                rcr = v & 0x3F;
                // Monitor mode (0x20) shows in rsr as the receiver-disabled bit (0x40) at once,
                // without waiting for a frame.
                rsr = static_cast<uint8_t>((rsr & ~0x40) | ((v & 0x20) << 1));
                break;
            case 13: tcr = v & 0x1F; break;
            case 14: dcr = v & 0x7F; break;
            case 15: imr = v & 0x7F; break;
            default: break;
        }
    } else if (page == 1) {
        if (offset >= 1 && offset <= 6)
            par[offset - 1] = v;
        else if (offset == 7)
            curr = v;
        else if (offset >= 8)
            mar[offset - 8] = v;
    } else if (page == 2) {
        switch (offset) {
            case 1:
            case 7: clda = static_cast<uint16_t>((clda & 0xFF00) | v); break;
            case 2:
            case 6: clda = static_cast<uint16_t>((clda & 0x00FF) | (v << 8)); break;
            case 3: rnpp = v; break;
            case 5: lnpp = v; break;
            default: break;
        }
    }
}

void Ne2000::WriteCommand(uint8_t v, uint64_t t) {
    const uint8_t old = cr;
    // Software cannot clear the transmit bit: an old one is carried over, and a new one is added
    // below only if a transmission starts. TransmitFrame or Reset clears it.
    cr = static_cast<uint8_t>((v & ~0x04) | (old & 0x04));
    if (v & 0x01) {
        // A stop of a started card leaves the start bit up: the pair reads 3,
        // which reception treats as stopped.
        if (old & 0x02) cr |= 0x02;
        isr |= 0x80;
    } else if (v & 0x02) {
        isr &= static_cast<uint8_t>(~0x80);
    }
    const uint8_t remote = v & 0x38;
    if (remote) {
        // A new remote command cancels a pending send-packet, so its completion will not move the
        // boundary.
        send_packet = 0;
        if (remote == 0x08 || remote == 0x10) {
            TraceEvent(5, 0, remote, 0, nullptr, 0);
            // The data port ignores accesses while the count is zero, so an empty transfer has to
            // complete here.
            if (rbcr == 0) {
                isr |= 0x40;
                cr = static_cast<uint8_t>((cr & ~0x18) | 0x20);
            }
        } else if (remote == 0x18) {
            // Send packet: read back the packet at the boundary, header first.
            crda = static_cast<uint16_t>(bnry << 8);
            // ReceiveFrame stores status, next page, then the length low byte first. With bnry
            // 0x46 the length is read from 0x4602 and 0x4603.
            rbcr = static_cast<uint16_t>(CardByte(crda + 2u) | (CardByte(crda + 3u) << 8));
            next_page = CardByte(crda + 1u);
            // From here on this is an ordinary remote read, the mode AccessDataPort checks for;
            // only send_packet marks the difference at completion.
            cr = static_cast<uint8_t>((cr & ~0x38) | 0x08);
            send_packet = 1;
            TraceEvent(5, 0, remote, 0, nullptr, 0);
            if (rbcr == 0) AdvanceRemoteDma(0);
        }
    }
    // Needs a running card, no stop in the same write and no transmission pending. The bytes are
    // not copied until tx_time, so a change to packet memory before then is sent too.
    if ((v & 0x04) && !(v & 0x01) && (cr & 0x02) && !(old & 0x04)) {
        tsr = 0;
        ncr = 0;
        cr |= 0x04;
        tx_time = t + WireTicks(std::min<uint32_t>(tbcr, kMaxFrame));
    }
}

uint16_t Ne2000::AccessDataPort(bool write, uint16_t value, int width) {
    const uint8_t remote = cr & 0x38;
    const bool matches = write ? remote == 0x10 : remote == 0x08;
    if (!matches || rbcr == 0) return write ? 0 : (width == 8 ? 0xFF : 0xFFFF);
    // In word mode each access moves two bytes from an even address, whatever its width. Writes
    // outside packet memory store nothing but still advance the transfer. A PROM read returns one
    // byte with a zero high half.
    if (dcr & 0x01) {
        crda &= 0xFFFE;
        uint16_t result = 0;
        if (write) {
            if (crda & 0x4000) {
                ram[crda & 0x3FFF] = static_cast<uint8_t>(value);
                ram[(crda + 1) & 0x3FFF] = static_cast<uint8_t>(value >> 8);
            }
        } else if (crda & 0x4000) {
            result = static_cast<uint16_t>(ram[crda & 0x3FFF] | (ram[(crda + 1) & 0x3FFF] << 8));
        } else {
            result = prom[(crda >> 1) & 15];
        }
        AdvanceRemoteDma(2);
        return result;
    }
    const int n = width == 8 ? 1 : 2;
    uint16_t result = write ? 0 : (width == 8 ? 0xFF : 0xFFFF);
    // In byte mode a 16-bit access is two transfers, low byte first. AdvanceRemoteDma may finish
    // the transfer in between, which stops the loop: if a single byte 0x12 was left, the read
    // returns 0xFF12.
    for (int i = 0; i < n && rbcr > 0 && (cr & 0x38) == remote; ++i) {
        const int shift = 8 * i;
        if (write) {
            if (crda & 0x4000) ram[crda & 0x3FFF] = static_cast<uint8_t>(value >> shift);
        } else {
            result = static_cast<uint16_t>((result & ~(0xFF << shift)) | (CardByte(crda) << shift));
        }
        AdvanceRemoteDma(1);
    }
    return result;
}

void Ne2000::AdvanceRemoteDma(uint32_t n) {
    crda = static_cast<uint16_t>(crda + n);
    // With pstart 0x46 and pstop 0x80, the byte after 0x7FFF is at 0x4600, so a packet that
    // straddles the ring's end reads as one run. Only landing exactly on the stop address wraps,
    // and a pstop of 0 turns wrapping off.
    if (pstop != 0 && crda == (pstop << 8)) crda = static_cast<uint16_t>(pstart << 8);
    // The count stops at 0 when a word transfer takes a last odd byte.
    rbcr = static_cast<uint16_t>(rbcr > n ? rbcr - n : 0);
    if (rbcr != 0) return;
    cr = static_cast<uint8_t>((cr & ~0x38) | 0x20);
    isr |= 0x40;
    // Send-packet frees the packet just read by moving the boundary to the next page named in its
    // header.
    if (send_packet) {
        bnry = static_cast<uint8_t>(next_page);
        send_packet = 0;
    }
    TraceEvent(5, 1, 0, 0, nullptr, 0);
    UpdateInterrupt();
}

uint8_t Ne2000::ReadPort(uint16_t port, uint64_t time) {
    (void)time;
    // The card decodes 32 ports: registers up to 0x0F, the data port at 0x10-0x17 and reset at
    // 0x18-0x1F, where even a read resets.
    const int offset = (port - io_base) & 0x1F;
    if (offset >= 0x18) {
        Reset();
        return 0xFF;
    }
    if (offset >= 0x10) return static_cast<uint8_t>(AccessDataPort(false, 0, 8));
    const int page = cr >> 6;
    const uint8_t v = ReadRegister(page, offset);
    if (page == 0) {
        // The value was fetched above, so the read that clears a counter still returns its count.
        if (offset >= 13) counters[offset - 13] = 0;
        if (offset == 6) fifo_index = (fifo_index + 1) & 7;
    }
    TraceEvent(7, static_cast<uint8_t>(offset), v, 0, nullptr, 0);
    return v;
}

void Ne2000::WritePort(uint16_t port, uint8_t value, uint64_t time) {
    const int offset = (port - io_base) & 0x1F;
    if (offset >= 0x18) {
        Reset();
        return;
    }
    if (offset >= 0x10) {
        AccessDataPort(true, value, 8);
        return;
    }
    const int page = cr >> 6;
    // Traced before the write takes effect, so the record shows the registers as they were.
    TraceEvent(0, static_cast<uint8_t>(offset), value, static_cast<uint8_t>(page), nullptr, 0, page);
    if (offset == 0)
        WriteCommand(value, time);
    else
        WriteRegister(page, offset, value);
    // A register write may change isr, imr or tx_time, so both are refreshed. Data-port writes
    // return earlier because AdvanceRemoteDma updates the line itself on completion.
    UpdateInterrupt();
    ScheduleNextEvent();
}

uint8_t Ne2000::PeekPort(uint16_t port) const {
    const int offset = (port - io_base) & 0x1F;
    if (offset >= 0x10) return 0xFF;
    return ReadRegister(cr >> 6, offset);
}

// Finishes a transmission at the end of its wire time. Loop mode 0 hands the frame to the link;
// the other three keep it on the card and show the result through fifo, rsr and isr.
void Ne2000::TransmitFrame(uint64_t t) {
    tx_time = kNoEvent;
    uint32_t length = std::min<uint32_t>(tbcr, kMaxFrame);
    const uint32_t start = static_cast<uint32_t>(tpsr) << 8;
    for (uint32_t i = 0; i < length; ++i) frame[i] = CardByte(start + i);
    cr &= static_cast<uint8_t>(~0x04);
    const int loop = (tcr >> 1) & 3;
    static const uint8_t kLoopStatus[4] = {0x01, 0x51, 0x41, 0x01};
    tsr = kLoopStatus[loop];
    isr |= 0x02;
    ++transmit_count;
    TraceEvent(1, 0, loop ? 1 : 0, 0, frame, length);
    TraceFrame(frame, length, 1, loop ? 1 : 0, t);
    if (loop == 0) {
        // Frames shorter than the 14-byte Ethernet header stay off the link, as does everything
        // while the link is speculative. The guest still sees a completed transmission, since tsr
        // and isr are already set.
        if (length >= 14 && link && !link->speculative && link->card_attached) {
            if (!link->outbound.Push(frame, length)) link->outbound_drops_seen = link->outbound.dropped;
            ++link->frames_sent;
        }
    } else {
        uint8_t status = 0x02;
        // With tcr bit 0 set the guest supplies the CRC in the last four bytes, and a match gives
        // status 0x01. Otherwise one is appended, which can grow the frame to 1522 bytes, exactly
        // the buffer size, and the status stays 0x02.
        if ((tcr & 0x01) && length >= 4) {
            uint32_t stored;
            std::memcpy(&stored, frame + length - 4, 4);
            if (stored == Crc32(frame, length - 4)) status = 0x01;
        } else if (!(tcr & 0x01)) {
            const uint32_t crc = Crc32(frame, length);
            std::memcpy(frame + length, &crc, 4);
            length += 4;
        }
        uint32_t i = 0;
        // Only the last eight bytes survive, and the length then overwrites three. A 64-byte frame
        // leaves bytes 56 to 63 in slots 0 to 7; slots 0 to 2 become 0x40, 0, 0.
        for (; i < length; ++i) fifo[i & 7] = frame[i];
        fifo[i++ & 7] = static_cast<uint8_t>(length);
        fifo[i++ & 7] = static_cast<uint8_t>(length >> 8);
        fifo[i & 7] = static_cast<uint8_t>(length >> 8);
        fifo_index = 0;
        rsr = static_cast<uint8_t>(status | (length > 0 && IsGroup(frame) ? 0x20 : 0));
        if (status != 0x01 && length >= 6 && AcceptsAddress(frame)) isr |= 0x04;
        TraceEvent(2, 0, 1, 0, frame, length);
    }
    UpdateInterrupt();
}

void Ne2000::ScheduleReceive(uint64_t t) {
    // Wire time starts no earlier than the previous arrival, so queued frames follow one another
    // without overlapping.
    if (link && !link->speculative && link->inbound.count)
        rx_time = std::max(last_rx_time, t) + WireTicks(link->inbound.FrontLength());
    else
        rx_time = kNoEvent;
}

void Ne2000::PollLink(uint64_t t) {
    // A pending rx_time is left alone: ReceiveNext schedules the following frame itself, and
    // starting over would delay the current one.
    if (!present || rx_time != kNoEvent || !link || link->speculative || !link->inbound.count) return;
    ScheduleReceive(t);
    ScheduleNextEvent();
}

void Ne2000::ReceiveNext(uint64_t t) {
    rx_time = kNoEvent;
    if (!link || link->speculative || !link->inbound.count) return;
    // The length is read again because the queue may have discarded the frame this event was timed
    // for.
    const uint32_t length = link->inbound.FrontLength();
    std::memcpy(frame, link->inbound.Front(), length);
    link->inbound.Pop();
    ++link->frames_received;
    last_rx_time = t;
    // In a loopback mode a frame from the wire is consumed but not received.
    if ((tcr >> 1) & 3) {
        ++ignored_count;
    } else {
        const uint32_t crc = Crc32(frame, length);
        // The link carries frames without a CRC, while ReceiveFrame counts it in the length and
        // stores it in the ring.
        std::memcpy(frame + length, &crc, 4);
        ReceiveFrame(frame, length + 4, t);
    }
    ScheduleReceive(t);
}

void Ne2000::CountMissed() {
    // The counter stops at 192. From 128 on, each further miss sets isr 0x20 again even if the
    // guest has acknowledged it. Callers must run UpdateInterrupt afterwards.
    if (counters[2] < 192) ++counters[2];
    if (counters[2] >= 128) isr |= 0x20;
}

// Returns true only if the frame was stored. The address is tested before length and space, so
// frames for other stations do not count as runts or misses.
bool Ne2000::ReceiveFrame(const uint8_t* data, uint32_t length, uint64_t t) {
    if ((cr & 0x03) != 0x02) {
        ++ignored_count;
        TraceEvent(3, 0, 0, 0, data, length);
        return false;
    }
    if (!AcceptsAddress(data)) {
        ++ignored_count;
        TraceEvent(3, 0, 0, 1, data, length);
        return false;
    }
    // The length includes the CRC: a 60-byte frame passes as 64, and a 59-byte one is dropped
    // unless rcr accepts runts.
    if (length < 64 && !(rcr & 0x02)) {
        ++runt_count;
        TraceEvent(3, 0, 0, 2, data, length);
        return false;
    }
    const uint8_t group = IsGroup(data) ? 0x20 : 0;
    // In monitor mode a frame that passes the filter is counted as missed instead of stored.
    if (rcr & 0x20) {
        CountMissed();
        isr |= 0x04;
        rsr = static_cast<uint8_t>(group | 0x50);
        TraceEvent(3, 0, 0, 3, data, length);
        UpdateInterrupt();
        return false;
    }
    const int ring = static_cast<int>(pstop) - static_cast<int>(pstart);
    const bool ring_ok = ring > 0 && pstart <= curr && curr < pstop;
    if (ring_ok) {
        // Counts the pages from curr round to bnry. With pstart 0x46, pstop 0x80, bnry 0x50 and
        // curr 0x7E the difference is -46; the remainder keeps its sign in C++, so the ring size
        // of 58 is added, giving 12.
        int free_pages = ((static_cast<int>(bnry) - static_cast<int>(curr)) % ring + ring) % ring;
        if (free_pages == 0) free_pages = ring;
        // The four header bytes take space too: 1518 + 4 bytes need six pages.
        const int needed = static_cast<int>((length + 4 + 255) / 256);
        // One page must stay free, because curr equal to bnry means an empty ring.
        if (needed < free_pages) {
            int next = curr + needed;
            // In the example above, six pages from 0x7E reach 0x84, which wraps to 0x4A.
            if (next >= pstop) next -= ring;
            const uint8_t header[4] = {static_cast<uint8_t>(group | 0x01), static_cast<uint8_t>(next),
                                       static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
            uint32_t address = static_cast<uint32_t>(curr) << 8;
            const uint32_t stop = static_cast<uint32_t>(pstop) << 8;
            auto put = [&](uint8_t b) {
                // Decodes addresses as CardByte does, so bytes for ring pages outside packet
                // memory are lost while the address still advances.
                if (address & 0x4000) ram[address & 0x3FFF] = b;
                if (++address == stop) address = static_cast<uint32_t>(pstart) << 8;
            };
            for (uint8_t b : header) put(b);
            for (uint32_t i = 0; i < length; ++i) put(data[i]);
            isr |= 0x01;
            ++received_count;
            clda = static_cast<uint16_t>(address);
            curr = static_cast<uint8_t>(next);
            rsr = static_cast<uint8_t>(group | 0x01);
            TraceEvent(2, 0, 0, 0, data, length);
            TraceFrame(data, length - 4, 0, rsr, t);
            UpdateInterrupt();
            return true;
        }
    }
    // Reached when there is no room or curr lies outside a valid ring. Stored packets and curr
    // stay untouched, and CountMissed runs before UpdateInterrupt so that its status bit counts
    // too.
    isr |= 0x94;
    rsr = static_cast<uint8_t>(group | 0x10);
    CountMissed();
    ++overflow_count;
    TraceEvent(3, 0, 0, 4, data, length);
    UpdateInterrupt();
    return false;
}

bool Ne2000::AcceptsAddress(const uint8_t* data) const {
    if (rcr & 0x10) return true;
    if (!IsGroup(data)) return std::memcmp(data, par, 6) == 0;
    static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Broadcast is settled by its own rcr bit before the multicast test, so the hash filter cannot
    // let it in.
    if (std::memcmp(data, kBroadcast, 6) == 0) return (rcr & 0x04) != 0;
    if (!(rcr & 0x08)) return false;
    // Hash 43, for example, selects bit 3 of mar[5].
    const int h = MulticastHashBit(data);
    return (mar[h >> 3] >> (h & 7)) & 1;
}

// Runs the Ethernet CRC polynomial over the address in wire order, lowest bit of each byte first,
// with no final inversion. The top six bits give 0 to 63, one for each bit of mar.
int Ne2000::MulticastHashBit(const uint8_t* address) {
    uint32_t reg = 0xFFFFFFFFu;
    for (int i = 0; i < 6; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t in = (address[i] >> bit) & 1u;
            reg = in != (reg >> 31) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
        }
    }
    return static_cast<int>(reg >> 26);
}

// Passes on changes of level only, so it may be called after any step. The 0x7F mask keeps the
// reset status bit from requesting an interrupt.
void Ne2000::UpdateInterrupt() {
    const uint8_t level = present && (isr & imr & 0x7F) ? 1 : 0;
    if (level == irq_level) return;
    irq_level = level;
    if (pic) pic->SetIrq(irq == 2 ? 9 : irq, level != 0);
    TraceEvent(4, 0, level, 0, nullptr, 0);
}

void Ne2000::ScheduleNextEvent() {
    // One slot serves both deadlines; the minimum relies on kNoEvent comparing above real times.
    if (present) chipset::SetSlot(scheduler, kSlotNe2000, std::min(tx_time, rx_time));
}

// Handles events in time order, each at its own time rather than at `target`, so a frame that
// ReceiveNext schedules within the span is taken in the same call. Transmit wins a tie.
void Ne2000::RunUntil(uint64_t target) {
    for (;;) {
        const uint64_t next = std::min(tx_time, rx_time);
        if (next == kNoEvent || next > target) break;
        if (tx_time <= rx_time)
            TransmitFrame(tx_time);
        else
            ReceiveNext(rx_time);
    }
    UpdateInterrupt();
    ScheduleNextEvent();
}

void Ne2000::TraceFrame(const uint8_t* data, uint32_t length, uint8_t direction, uint8_t status, uint64_t time) {
    HistoryEntry& e = history[history_next];
    // Clearing the reused entry keeps a frame under 14 bytes from showing the addresses of an
    // older one.
    e = HistoryEntry{};
    e.time = time;
    e.length = static_cast<uint16_t>(length);
    if (length >= 14) {
        e.ether_type = static_cast<uint16_t>((data[12] << 8) | data[13]);
        std::memcpy(e.destination, data, 6);
        std::memcpy(e.source, data + 6, 6);
    }
    e.direction = direction;
    e.status = status;
    history_next = (history_next + 1) % kHistory;
    if (history_count < kHistory) ++history_count;
}

// Kinds: 0 register write, 1 transmit, 2 frame taken in, 3 frame refused, 4 line change, 5 remote
// DMA, 6 reset, 7 register read. Reasons for kind 3: 0 stopped, 1 address, 2 runt, 3 monitor mode,
// 4 no room.
void Ne2000::TraceEvent(int kind, uint8_t value, uint8_t val, uint8_t reason, const uint8_t* data, uint32_t length,
                        int page) {
    TraceRecord* r = chipset::TraceBegin(trace, kTraceNet, kind);
    if (!r) return;
    uint8_t* p = r->payload;
    chipset::Put16(p + 0, static_cast<uint16_t>(length));
    if (data && length >= 14) chipset::Put16(p + 2, static_cast<uint16_t>((data[12] << 8) | data[13]));
    chipset::Put16(p + 4, crda);
    chipset::Put16(p + 6, rbcr);
    p[8] = value;
    p[9] = val;
    p[10] = static_cast<uint8_t>(page >= 0 ? page : cr >> 6);
    p[11] = cr;
    p[12] = isr;
    p[13] = imr;
    p[14] = bnry;
    p[15] = curr;
    p[16] = rsr;
    p[17] = reason;
    if (data && length >= 14) {
        std::memcpy(p + 18, data, 6);
        std::memcpy(p + 24, data + 6, 6);
    }
}

void Ne2000::SerializeState(StateStream& s) {
    // `present` is not part of the saved data, so a loading card must already be configured as the
    // saved one was.
    if (!present) {
        if (!s.writing) {
            irq_level = 0;
            tx_time = rx_time = kNoEvent;
        }
        return;
    }
    // The order of these calls is the saved format, for both directions.
    for (uint8_t* b :
         {&cr, &isr, &imr, &dcr, &tcr, &tsr, &rcr, &rsr, &pstart, &pstop, &bnry, &curr, &tpsr, &ncr, &rnpp, &lnpp})
        s.Value(*b);
    for (uint16_t* w : {&tbcr, &crda, &rbcr, &clda, &next_page}) s.Value(*w);
    s.Array(counters, 3);
    s.Array(par, 6);
    s.Array(mar, 8);
    s.Value(irq_level);
    s.Value(send_packet);
    s.Value(tx_time);
    s.Value(rx_time);
    s.Value(last_rx_time);
    s.Array(fifo, 8);
    s.Value(fifo_index);
    s.Array(prom, 16);
    s.Array(ram, kRamBytes);
    if (s.writing) return;
    fifo_index &= 7;
    // The address follows the loaded PROM, so a later PowerOn rebuilds the same one.
    std::memcpy(mac, prom, 6);
    if (scheduler) {
        scheduler->ClampLoadedEvent(tx_time);
        scheduler->ClampLoadedEvent(rx_time);
    }
    // The line follows the loaded level whatever it was before the load.
    if (pic) pic->SetIrq(irq == 2 ? 9 : irq, irq_level != 0);
    ScheduleNextEvent();
}
