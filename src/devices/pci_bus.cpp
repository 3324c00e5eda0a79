/*
 * Routes byte accesses of PCI configuration space to the handlers of the addressed slot and turns
 * some register writes into effects on the rest of the machine. The address port latches device,
 * function and dword; each data port access decodes that latch and calls the slot's handler with
 * its bridge as context. The write handlers merge the new byte through per-register masks, then
 * pass on changes of shadow pages, the memory hole and the IDE channel enables. AttachBridges has
 * to run before either bridge can be reached.
 */
#include "devices/pci_bus.h"

#include <cstring>

#include "devices/chipset_glue.h"
#include "devices/system_board.h"

using namespace chipset;

namespace {

// Keeps the enable bit 31 and bits 2-23. The two lowest bits are dropped because the data port
// number picks the byte within the dword.
constexpr uint32_t kAddressMask = 0x80FFFFFC;

// Set bits are the ones software can change; a mask of 0 makes the register read-only. With mask
// 0x02, writing 0x00 over a stored 0x06 leaves 0x04.
uint8_t HostWriteMask(int reg) {
    switch (reg) {
        case 0x04: return 0x02;
        case 0x0D: return 0xF8;
        case 0x50: return 0xEF;
        case 0x52: return 0xFB;
        case 0x57: return 0xCF;
        case 0x58: return 0x7F;
        case 0x59: return 0xF0;
        case 0x68: return 0x1F;
        case 0x72: return 0x78;
        default:
            if (reg >= 0x5A && reg <= 0x5F) return 0xFF;
            if (reg >= 0x60 && reg <= 0x64) return 0x3F;
            return 0;
    }
}

uint8_t IsaWriteMask(int function, int reg) {
    if (function == 1) {
        switch (reg) {
            case 0x04: return 0x05;
            case 0x0D: return 0xF0;
            case 0x40: return 0xFF;
            case 0x41: return 0xBF;
            case 0x42: return 0xFF;
            case 0x43: return 0xBF;
            default: return 0;
        }
    }
    switch (reg) {
        case 0x04: return 0x08;
        case 0x4C: return 0xFF;
        case 0x4E: return 0xFF;
        case 0x69: return 0xFB;
        case 0x6A: return 0x04;
        case 0xA0: return 0x1F;
        case 0xA2: return 0xFF;
        case 0xA4: return 0xFB;
        case 0xA5: return 0xFF;
        case 0xA7: return 0xE0;
        case 0xA8: return 0xFF;
        case 0xAC: return 0xFF;
        case 0xAE: return 0xFF;
        default:
            if (reg >= 0x60 && reg <= 0x63) return 0x8F;
            if (reg == 0x70 || reg == 0x71) return 0xCF;
            if (reg == 0x76 || reg == 0x77) return 0x8F;
            if (reg == 0x78 || reg == 0x79) return 0xFF;
            return 0;
    }
}

// First shadow page of a PAM nibble (pages counted from 0xC0000), and how
// many pages it covers; -1 for the unused low nibble of PAM0.
void PamRange(int reg, int high, int& first, int& count) {
    if (reg == 0x59) {
        first = high ? 48 : -1;
        count = 16;
        return;
    }
    // Each register covers eight 4 KB pages, four per nibble. The high nibble of 0x5C gives 8 * 2
    // + 4 = page 20, address 0xD4000.
    first = 8 * (reg - 0x5A) + (high ? 4 : 0);
    count = 4;
}

uint8_t PamRead(const PciHostBridge& h, int reg) {
    uint8_t v = 0;
    for (int high = 0; high < 2; high++) {
        int first, count;
        PamRange(reg, high, first, count);
        if (first < 0 || !h.board) continue;
        // The two enable bits come from the board's current page state, not from the stored byte,
        // so a read shows what is really mapped. Without a board the register reads 0.
        const uint8_t state = h.board->page_states[first] & 3;
        uint8_t nibble = state;
        // The stored bit 2 shows only while the page's read bit is set: a stored nibble of 7 reads
        // as 7 in state 3, but as 2 in state 2.
        if (state & 1) nibble |= (h.config[reg] >> (high * 4)) & 0x04;
        v |= static_cast<uint8_t>(nibble << (high * 4));
    }
    return v;
}

}  // namespace

void PciHostBridge::PowerOn(uint64_t ram_bytes, bool linear_window_below_16mb) {
    std::memset(config, 0, sizeof config);
    config[0x00] = 0x86;
    config[0x01] = 0x80;
    config[0x02] = 0x2D;
    config[0x03] = 0x12;
    config[0x04] = 0x06;
    config[0x07] = 0x02;
    config[0x0B] = 0x06;
    config[0x52] = 0x42;
    // 0x81 has binary 10 in its top two bits, which MemoryHole() reports as an open hole. The byte
    // is stored here without calling memory_hole.
    config[0x57] = linear_window_below_16mb ? 0x81 : 0x01;
    config[0x72] = 0x02;
    const uint64_t mb = ram_bytes >> 20;
    // Row boundaries count in 4 MB units and stop at 32, so 64 MB gives 16 and anything from 128
    // MB up gives 32. Equal boundaries in all five registers put the whole memory in the first
    // row.
    const uint8_t drb = mb >= 128 ? 32 : static_cast<uint8_t>(mb / 4);
    for (int r = 0x60; r <= 0x64; r++) config[r] = drb;
}

void PciIsaBridge::PowerOn() {
    std::memset(config, 0, sizeof config);
    elcr1 = elcr2 = reset_control = 0;
    uint8_t* f0 = config[0];
    f0[0x00] = 0x86;
    f0[0x01] = 0x80;
    f0[0x02] = 0x2E;
    f0[0x03] = 0x12;
    f0[0x04] = 0x07;
    f0[0x07] = 0x02;
    f0[0x0A] = 0x01;
    f0[0x0B] = 0x06;
    f0[0x0E] = 0x80;
    f0[0x4C] = 0x4D;
    f0[0x4E] = 0x03;
    for (int r = 0x60; r <= 0x63; r++) f0[r] = 0x80;
    f0[0x69] = 0x02;
    f0[0x6A] = 0x04;
    f0[0x70] = f0[0x71] = 0x80;
    f0[0x76] = f0[0x77] = 0x0C;
    f0[0x78] = 0x02;
    f0[0xA0] = 0x08;
    f0[0xA8] = 0x0F;
    uint8_t* f1 = config[1];
    f1[0x00] = 0x86;
    f1[0x01] = 0x80;
    f1[0x02] = 0x30;
    f1[0x03] = 0x12;
    f1[0x06] = 0x80;
    f1[0x07] = 0x02;
    f1[0x09] = 0x80;
    f1[0x0A] = 0x01;
    f1[0x0B] = 0x01;
    // The memset cleared function 1's I/O enable bit, so a present bridge starts with both IDE
    // channels off.
    PciBus::ApplyIdeDecode(*this);
}

uint8_t PciIsaBridge::ReadPort(uint16_t port) const {
    if (!present) return 0xFF;
    switch (port) {
        case 0x4D0: return elcr1;
        case 0x4D1: return elcr2;
        case 0xCF9: return reset_control & 0x02;
        default: return 0xFF;
    }
}

void PciIsaBridge::WritePort(uint16_t port, uint8_t value) {
    if (!present) return;
    switch (port) {
        // The masks keep IRQ 0-2, 8 and 13 permanently edge-triggered.
        case 0x4D0: elcr1 = value & 0xF8; break;
        case 0x4D1: elcr2 = value & 0xDE; break;
        case 0xCF9: {
            const uint8_t old = reset_control;
            reset_control = value & 0x06;
            // Only a rising bit 2 requests a reset, which is why the old value is taken before the
            // store. Writing 0x06 twice asks once; bit 2 has to be written as 0 before it can
            // trigger again.
            if (!(old & 0x04) && (value & 0x04) && board) board->RequestReset(SystemBoard::kResetSoftware, 0xCF9);
            break;
        }
        default: break;
    }
}

void PciBus::AttachBridges(PciHostBridge* host_bridge, PciIsaBridge* isa_bridge) {
    host = host_bridge;
    isa = isa_bridge;
    slots[kHostBridgeSlot] = {host_bridge, ReadHostBridgeConfig, WriteHostBridgeConfig};
    slots[kIsaBridgeSlot] = {isa_bridge, ReadPiixConfig, WritePiixConfig};
}

void PciBus::WriteConfigAddress(uint32_t value) {
    if (present) config_address = value & kAddressMask;
}

uint32_t PciBus::ReadConfigAddress() const { return present ? config_address : 0xFFFFFFFF; }

bool PciBus::Decode(int& device, int& function, int& reg, uint16_t port) const {
    const uint32_t a = config_address;
    device = (a >> 11) & 0x1F;
    function = (a >> 8) & 7;
    reg = static_cast<int>((a & 0xFC) | (port & 3));
    // The outputs are filled in even for a failed decode because TraceAccess logs them. Address
    // 0x80003904 with port 0xCFE gives device 7, function 1, register 0x06; only bus 0 and slots
    // with a read handler are valid.
    return present && (a & 0x80000000u) && ((a >> 16) & 0xFF) == 0 && device <= 20 && slots[device].read;
}

uint8_t PciBus::ReadConfigData(uint16_t port, uint64_t) {
    int device, function, reg;
    const bool valid = Decode(device, function, reg, port);
    // All ones is the usual PCI answer for an absent device, which lets a bus scan skip empty
    // slots.
    const uint8_t v = valid ? slots[device].read(slots[device].context, function, reg) : 0xFF;
    TraceAccess(valid, device, function, reg, v, true);
    return v;
}

void PciBus::WriteConfigData(uint16_t port, uint8_t value, uint64_t) {
    int device, function, reg;
    const bool valid = Decode(device, function, reg, port);
    if (valid && slots[device].write) slots[device].write(slots[device].context, function, reg, value);
    TraceAccess(valid, device, function, reg, value, false);
}

uint8_t PciBus::ReadHostBridgeConfig(void* context, int function, int reg) {
    const auto* h = static_cast<const PciHostBridge*>(context);
    if (function != 0) return 0xFF;
    reg &= 0xFF;
    if (reg >= 0x59 && reg <= 0x5F) return PamRead(*h, reg);
    return h->config[reg];
}

void PciBus::WriteHostBridgeConfig(void* context, int function, int reg, uint8_t value) {
    auto* h = static_cast<PciHostBridge*>(context);
    if (function != 0) return;
    reg &= 0xFF;
    if (reg == 0x07) {
        // Status bits clear when written as 1: a stored 0x12 written with 0x10 becomes 0x02.
        h->config[7] &= static_cast<uint8_t>(~(value & 0x30));
        return;
    }
    const uint8_t mask = HostWriteMask(reg);
    const uint8_t old_stored = h->config[reg];
    const uint8_t stored = static_cast<uint8_t>((old_stored & ~mask) | (value & mask));
    if (reg >= 0x59 && reg <= 0x5F) {
        // Taken before the store because PamRead also looks at the stored byte. Since it reflects
        // the live page states, rewriting an unchanged byte still updates the board if its pages
        // differ.
        const uint8_t old_value = PamRead(*h, reg);
        h->config[reg] = stored;
        for (int high = 0; high < 2; high++) {
            int first, count;
            PamRange(reg, high, first, count);
            const uint8_t before = (old_value >> (high * 4)) & 0x0F;
            const uint8_t after = (stored >> (high * 4)) & 0x0F;
            if (first >= 0 && before != after && h->board) h->board->SetShadowPages(first, count, after & 3);
        }
        return;
    }
    const bool hole_was = h->MemoryHole();
    h->config[reg] = stored;
    // Fires only when the hole opens or closes: 0x01 to 0x81 calls it with (true, false), while
    // 0x01 to 0x41 does not.
    if (reg == 0x57 && hole_was != h->MemoryHole() && h->memory_hole)
        h->memory_hole(h->memory_hole_context, h->MemoryHole(), hole_was);
}

uint8_t PciBus::ReadPiixConfig(void* context, int function, int reg) {
    const auto* b = static_cast<const PciIsaBridge*>(context);
    if (function > 1) return 0xFF;
    return b->config[function][reg & 0xFF];
}

void PciBus::WritePiixConfig(void* context, int function, int reg, uint8_t value) {
    auto* b = static_cast<PciIsaBridge*>(context);
    if (function > 1) return;
    reg &= 0xFF;
    uint8_t* cfg = b->config[function];
    if (reg == 0x07) {
        cfg[7] &= static_cast<uint8_t>(~(value & 0x38));
    } else if (function == 0 && reg == 0xAA) {
        // Opposite to the status byte above: a 0 clears the bit and a 1 leaves it, so software
        // cannot set bits here.
        cfg[0xAA] &= value;
    } else {
        const uint8_t mask = IsaWriteMask(function, reg);
        cfg[reg] = static_cast<uint8_t>((cfg[reg] & ~mask) | (value & mask));
    }
    if (function == 1) ApplyIdeDecode(*b);
}

void PciBus::ApplyIdeDecode(PciIsaBridge& b) {
    if (!b.ide_channel_enable) return;
    uint8_t enable;
    // Without the bridge nothing gates the IDE controller, so both channels stay on. Otherwise
    // function 1's I/O enable has to be set first, then bit 7 of 0x41 and of 0x43 enable channels
    // 0 and 1: 0x80 and 0x00 give 1.
    if (!b.present) {
        enable = 3;
    } else if (!(b.config[1][0x04] & 1)) {
        enable = 0;
    } else {
        enable = static_cast<uint8_t>(((b.config[1][0x41] >> 7) & 1) | (((b.config[1][0x43] >> 7) & 1) << 1));
    }
    *b.ide_channel_enable = enable;
}

void PciBus::SerializeState(StateStream& s) {
    PciHostBridge scratch_host;
    PciIsaBridge scratch_isa;
    PciHostBridge& h = host ? *host : scratch_host;
    PciIsaBridge& b = isa ? *isa : scratch_isa;
    s.Value(config_address);
    s.Array(h.config, 256);
    s.Array(b.config[0], 256);
    s.Array(b.config[1], 256);
    s.Value(b.elcr1);
    s.Value(b.elcr2);
    s.Value(b.reset_control);
    if (s.writing) return;
    config_address &= kAddressMask;
    b.elcr1 &= 0xF8;
    b.elcr2 &= 0xDE;
    b.reset_control &= 0x06;
    // Loading bypasses the write handlers, so the hole mapping and the IDE enables are derived
    // again from the restored bytes.
    if (h.memory_hole) h.memory_hole(h.memory_hole_context, h.MemoryHole(), false);
    ApplyIdeDecode(b);
}

void PciBus::TraceAccess(bool valid, int device, int function, int reg, uint8_t value, bool read) {
    const uint16_t flags = static_cast<uint16_t>((valid ? 0 : 0x400) | (read ? 0x800 : 0));
    TraceRecord* r = TraceBegin(trace, kTraceSystem, 7, flags);
    if (!r) return;
    Put32(r->payload + 16, value);
    // A failed decode logs the dword offset instead of the exact byte.
    r->payload[23] = static_cast<uint8_t>(valid ? reg : (config_address & 0xFC));
    r->payload[25] = 1;  // the port bus hands the data port over a byte at a time
    r->payload[29] = static_cast<uint8_t>(config_address >> 16);
    r->payload[30] = static_cast<uint8_t>(device);
    r->payload[31] = static_cast<uint8_t>(function);
}
