/*
 * Routes each port access of the emulated processor to the device that answers the port. Decode
 * turns port and direction into an IoTarget, trying fixed ports first and the ranges of
 * DecodeGeneral last; In, Out and Peek then switch on that target. Wider accesses are split into
 * bytes, except where a device takes a word or doubleword whole. An access carries its time in,
 * and carries `recheck` out when it may have moved an event or an interrupt. The bitmap
 * answering_ports is built from Peek and has to follow changes in what decodes.
 */
#include "bus/io_bus.h"

#include <cstring>

#include "audio/sound_system.h"
#include "audio/ultrasound.h"
#include "devices/dma.h"
#include "devices/floppy_controller.h"
#include "devices/fw_cfg.h"
#include "devices/guest_port.h"
#include "devices/keyboard_controller.h"
#include "devices/pci_bus.h"
#include "devices/ide_controller.h"
#include "devices/joystick.h"
#include "devices/ne2000.h"
#include "devices/parallel_port.h"
#include "devices/serial_ports.h"
#include "devices/rtc.h"
#include "devices/system_board.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "bus/memory_bus.h"
#include "trace/trace_logger.h"
#include "video/video_card.h"

namespace {

// Exact-port tables: reads and writes for ports 0x20-0xF1, and 0x404-0x408.
struct ExactTables {
    // Indexed by port - 0x20, so port 0x61 is entry 0x41. Separate tables let a port answer in one
    // direction only.
    IoTarget low_read[0xF1 - 0x20 + 1];
    IoTarget low_write[0xF1 - 0x20 + 1];
    ExactTables() {
        // None sends Decode on to DecodeGeneral. The DMA pages and the second DMA controller lie
        // inside this range and are reached that way.
        for (auto& t : low_read) t = IoTarget::None;
        for (auto& t : low_write) t = IoTarget::None;
        auto both = [this](int port, IoTarget t) {
            low_read[port - 0x20] = t;
            low_write[port - 0x20] = t;
        };
        both(0x20, IoTarget::Pic);
        both(0x21, IoTarget::Pic);
        both(0xA0, IoTarget::Pic);
        both(0xA1, IoTarget::Pic);
        for (int p = 0x40; p <= 0x43; ++p) both(p, IoTarget::Pit);
        both(0x60, IoTarget::Keyboard);
        both(0x64, IoTarget::Keyboard);
        both(0x61, IoTarget::Board);
        both(0x80, IoTarget::Board);
        both(0x92, IoTarget::Board);
        // Only writes are entered, so a read of 0xF0 or 0xF1 goes on to DecodeGeneral.
        low_write[0xF0 - 0x20] = IoTarget::Board;
        low_write[0xF1 - 0x20] = IoTarget::Board;
        // Index and data are separate targets because a write to 0x70 concerns two devices, the
        // clock and the board.
        both(0x70, IoTarget::RtcIndex);
        both(0x71, IoTarget::RtcData);
        both(0xE9, IoTarget::GuestConsole);
    }
};
const ExactTables kExact;

}  // namespace

// Marks all ports as answering until RebuildAnsweringPorts works out the real map.
IoBus::IoBus() { std::memset(answering_ports, 0xFF, sizeof(answering_ports)); }

// Tells whether a sound device answers the port. The masks ignore bits 10 and up, so a port
// answers again every 0x400: 0x788 is taken like 0x388. Each test can only add ports, so their
// order doesn't matter.
bool IoBus::SoundDecodes(uint16_t port) const {
    const IoSwitches& s = switches;
    uint32_t low = port & 0xF;
    if ((port & 0x3FC) == 0x388) {
        // Bit 1 selects the second register pair, 0x38A and 0x38B, which answers only with `opl3`
        // set; 0x388 and 0x389 need just one chip.
        if (s.opl_chips > 0 && (s.opl3 || !(port & 2))) return true;
    }
    if ((port & 0x3F0) == 0x220) {
        if ((low == 8 || low == 9) && s.sound_blaster) return true;
        if (low <= 3 && s.sb_mixer) return true;
    }
    if ((port & 0x3FE) == 0x330 && s.mpu401) return true;
    if (s.gus) {
        if ((port & 0x3FE) == 0x388) {
            // The card takes 0x388 and 0x389 only when no OPL chip is there to answer, and does so
            // even while gus_enabled is off.
            if (s.opl_chips == 0) return true;
        } else if (s.gus_enabled) {
            if ((port & 0x3F0) == 0x240) {
                switch (low) {
                    case 0x0:
                    case 0x6:
                    case 0x8:
                    case 0x9:
                    case 0xA:
                    case 0xB:
                    case 0xC:
                    case 0xE:
                    case 0xF: return true;
                    default: break;
                }
            }
            if ((port & 0x3F8) == 0x340) {
                // Registers 0 and 1 are the MIDI ports and need the jumper test below. Register 6
                // is never claimed.
                uint32_t r = port & 7;
                if (r == 2 || r == 3 || r == 4 || r == 5 || r == 7) return true;
                // The card's jumper register lets its MIDI ports through.
                const bool midi = sound && sound->gus ? (sound->gus->jumper & 2) != 0 : s.gus_midi_port != 0;
                if ((r == 0 || r == 1) && midi) return true;
            }
        }
    }
    if ((port & 0x3F0) == 0x220) {
        if ((low == 4 || low == 5) && s.sb_mixer) return true;
        if ((low == 6 || low == 0xA || low == 0xC || low == 0xE) && s.sound_blaster) return true;
        if (low == 0xF && s.sb16_irq_port) return true;
    }
    return false;
}

// The first match wins, so the order of the tests settles overlaps. Tests on p10 see ten address
// bits and repeat every 0x400, while those on the full port do not: 0x7DA reaches the video card,
// but 0x400 is not DMA.
IoTarget IoBus::DecodeGeneral(uint16_t port) const {
    const IoSwitches& s = switches;
    uint16_t p10 = port & 0x3FF;
    // Video, by card kind.
    if (s.video_kind == 3) {
        if (p10 >= 0x3D0 && p10 <= 0x3DC) return IoTarget::Video;
    } else {
        // Kinds 0 and 1 answer 0x3C0-0x3CF except 0x3CB and 0x3CD. Other kinds reaching this
        // branch also leave out 0x3C3 and 0x3C6-0x3C9.
        bool vga = s.video_kind == 0 || s.video_kind == 1;
        if (p10 == 0x3B4 || p10 == 0x3B5 || p10 == 0x3BA || p10 == 0x3D4 || p10 == 0x3D5 || p10 == 0x3DA)
            return IoTarget::Video;
        if (p10 >= 0x3C0 && p10 <= 0x3CF && p10 != 0x3CB && p10 != 0x3CD) {
            if (vga) return IoTarget::Video;
            if (p10 != 0x3C3 && p10 != 0x3C6 && p10 != 0x3C7 && p10 != 0x3C8 && p10 != 0x3C9) return IoTarget::Video;
        }
    }
    // 0x3F6 is left out because it is the control port of the first IDE channel, tested next;
    // 0x3F7 stays with the floppy controller.
    if (p10 >= 0x3F0 && p10 <= 0x3F7 && p10 != 0x3F6) return IoTarget::Floppy;
    // The masks drop bit 7, so one test covers both channels: 0x1F7 and 0x177 both reduce to
    // 0x170, and 0x3F6 to 0x376. Bit 7 then picks the channel, set meaning channel 0, and bit 9
    // tells control from register ports.
    if ((port & 0x378) == 0x170 || (port & 0x37F) == 0x376) {
        int channel = (port & 0x80) ? 0 : 1;
        // An attached controller's current state decides; the switches stand in only when there is
        // none.
        bool enabled = ide ? ((ide->channel_enable >> channel) & 1) != 0 : s.ide_channel_enabled[channel] != 0;
        bool has_device = ide ? ide->ChannelHasDevice(channel) : s.ide_channel_has_device[channel] != 0;
        // A channel that is off or has no device doesn't claim the port, which goes on to the
        // tests below.
        if (enabled && has_device) return (port & 0x200) ? IoTarget::IdeControl : IoTarget::IdeRegister;
    }
    if (port < 0x10) return IoTarget::DmaController1;
    // Starts at 0x81 because 0x80 belongs to the board and was already taken by the exact table.
    if (port >= 0x81 && port <= 0x8F) return IoTarget::DmaPage;
    if (port >= 0xC0 && port <= 0xDF) return IoTarget::DmaController2;
    if (SoundDecodes(port)) return IoTarget::Sound;
    if ((p10 & 0x3F8) == 0x3F8 || (p10 & 0x3F8) == 0x2F8) return IoTarget::Serial;
    if ((port & 0x3F8) == 0x200) return IoTarget::Joystick;
    if (p10 >= 0x378 && p10 <= 0x37A) return IoTarget::Parallel;
    // The unsigned difference checks both ends at once. With a base of 0x300, 0x31F gives 0x1F and
    // passes, while 0x2FF wraps to 0xFFFF and fails.
    if (s.ne2000 && static_cast<uint16_t>(p10 - s.ne2000_base) < 0x20) return IoTarget::Ne2000;
    return IoTarget::None;
}

// Like the tests below it, asks the attached device first and uses the configured switch only
// without one, so decoding works before devices are connected.
bool IoBus::ConsoleOn() const {
    return bios_debug_console ? bios_debug_console->enabled != 0 : switches.bios_debug_console != 0;
}
bool IoBus::GuestConsoleOn() const {
    return guest_port ? guest_port->console_enabled != 0 : switches.guest_console != 0;
}
bool IoBus::GuestToolsOn() const {
    return guest_port ? guest_port->tool_ports_enabled != 0 : switches.guest_tools != 0;
}
bool IoBus::FwCfgOn() const { return fw_cfg ? fw_cfg->enabled != 0 : switches.fw_cfg != 0; }
bool IoBus::PciOn() const { return pci ? pci->present != 0 : switches.pci_present != 0; }
bool IoBus::IsaBridgeOn() const {
    return pci_isa_bridge ? pci_isa_bridge->present != 0 : switches.isa_bridge_present != 0;
}

// Direction matters, since some ports answer only reads or only writes. The ports named here are
// compared in all 16 bits, unlike most of DecodeGeneral.
IoTarget IoBus::Decode(uint16_t port, bool write) const {
    if (port == 0x402) return ConsoleOn() ? IoTarget::BiosDebugConsole : IoTarget::None;
    if (port >= 0x20 && port <= 0xF1) {
        IoTarget t = write ? kExact.low_write[port - 0x20] : kExact.low_read[port - 0x20];
        if (t != IoTarget::None) {
            // With the console off the port is dead at once and isn't offered to DecodeGeneral.
            if (t == IoTarget::GuestConsole && !GuestConsoleOn()) return IoTarget::None;
            return t;
        }
    }
    if (port >= 0x404 && port <= 0x408) {
        if (board && board->ClaimsPort(port)) return IoTarget::Board;
        // A write to 0x408 still decodes to the board when it is not claimed. Out then skips the
        // device call but sets `recheck` all the same.
        return (write && port == 0x408) ? IoTarget::Board : IoTarget::None;
    }
    if (port == 0x4D0 || port == 0x4D1 || port == 0xCF9) return IsaBridgeOn() ? IoTarget::IsaBridge : IoTarget::None;
    // Only a write selects here; a read gets the general decode. Port 0x511 is the reverse,
    // answering reads and ignoring writes.
    if (port == 0x510)
        return write && FwCfgOn() ? IoTarget::FwCfgSelector : (write ? IoTarget::None : DecodeGeneral(port));
    if (port == 0x511) return !write && FwCfgOn() ? IoTarget::FwCfgData : IoTarget::None;
    if (port == 0x520) return GuestToolsOn() ? IoTarget::GuestTools : IoTarget::None;
    if (port == 0x521) return !write && GuestToolsOn() ? IoTarget::GuestTools : IoTarget::None;
    if (port >= 0xCFC && port <= 0xCFF) return PciOn() ? IoTarget::PciConfigData : IoTarget::None;
    return DecodeGeneral(port);
}

namespace {

bool PicTraced(const Pic* pic) {
    // The shift binds tighter than the `&`, so this picks the single bit of the category. `pic`
    // must not be null.
    return pic->trace && (pic->trace->active_categories >> static_cast<int>(TraceCategory::Pic) & 1);
}

}  // namespace

// Reads one byte with the side effects of a real access. A port without a target, or whose device
// isn't attached, reads as 0xFF. It doesn't set `recheck` itself; CpuIn does that around it.
uint8_t IoBus::In(uint16_t port, BusAccessContext* access) {
    // The time comes from the access, else from the scheduler, else it is 0.
    uint64_t time = access ? access->time : (scheduler ? scheduler->now : 0);
    uint16_t p10 = port & 0x3FF;
    switch (Decode(port, false)) {
        case IoTarget::BiosDebugConsole: return 0xE9;
        case IoTarget::Keyboard:
            if (!kbc) return 0xFF;
            // Brings the controller up to the time of the access before its port is read.
            kbc->RunUntil(time);
            return kbc->ReadPort(port, time);
        case IoTarget::GuestConsole: return guest_port ? guest_port->ReadPort(0xE9) : 0xFF;
        case IoTarget::GuestTools: {
            if (!guest_port) return 0xFF;
            uint8_t v = guest_port->ReadPort(port);
            // Only an actual read of 0x521 moves on, after the byte has been taken. Peek leaves
            // this step out, so looking at the port doesn't use the text up.
            if (port == 0x521) guest_port->AdvanceCommandText();
            return v;
        }
        case IoTarget::IsaBridge: return pci_isa_bridge ? pci_isa_bridge->ReadPort(port) : 0xFF;
        case IoTarget::FwCfgData: return fw_cfg ? fw_cfg->ReadData() : 0xFF;
        case IoTarget::PciConfigData: return pci ? pci->ReadConfigData(port, time) : 0xFF;
        case IoTarget::Floppy: return floppy ? floppy->IoRead(p10, time) : 0xFF;
        case IoTarget::Pic: return pic ? pic->ReadPort(port) : 0xFF;
        case IoTarget::Pit: return pit ? pit->ReadPort(port, time) : 0xFF;
        case IoTarget::RtcIndex: return 0xFF;  // the index register is write-only
        case IoTarget::RtcData: return rtc ? rtc->ReadDataPort(time) : 0xFF;
        case IoTarget::Board: return board ? board->ReadPort(port, time) : 0xFF;
        case IoTarget::IdeControl:
        case IoTarget::IdeRegister: return ide ? ide->BusRead(p10, time) : 0xFF;
        case IoTarget::Video: return video ? video->ReadPort(p10, time) : 0xFF;
        case IoTarget::DmaController1:
            // Lets the sound side catch up on its DMA before the registers are read, so that they
            // match the time of the access.
            if (sound) sound->CatchUpDma(time);
            return dma ? dma->ReadRegister(0, port & 0xF) : 0xFF;
        // The low four bits choose the page register: 0x87 reads page[7].
        case IoTarget::DmaPage: return dma ? dma->page[port & 0xF] : 0xFF;
        case IoTarget::DmaController2:
            if (sound) sound->CatchUpDma(time);
            // Registers of the second controller lie two ports apart, so 0xC0 is register 0, 0xD0
            // register 8 and 0xDE register 15.
            return dma ? dma->ReadRegister(1, (port / 2) & 0xF) : 0xFF;
        case IoTarget::Sound: return sound ? sound->ReadPort(p10, time) : 0xFF;
        case IoTarget::Serial: return serial ? serial->ReadPort(p10, time) : 0xFF;
        case IoTarget::Joystick: return joystick ? joystick->ReadPortLatched(time) : 0xFF;
        case IoTarget::Parallel: return parallel ? parallel->ReadPort(p10) : 0xFF;
        case IoTarget::Ne2000: return ne2000 ? ne2000->ReadPort(p10, time) : 0xFF;
        default:
            // Devices not fitted in this build answer nothing.
            return 0xFF;
    }
}

// Writes one byte, then compares the machine with what it was before. Writes to ports without a
// target or device are dropped.
void IoBus::Out(uint16_t port, uint8_t value, BusAccessContext* access) {
    uint64_t time = access ? access->time : (scheduler ? scheduler->now : 0);
    uint16_t p10 = port & 0x3FF;
    // These three values must be taken before the device sees the write; the test at the end finds
    // changes by comparing against them.
    uint32_t map_gen = memory ? memory->map_generation : 0;
    uint64_t earliest = scheduler ? scheduler->earliest : 0;
    uint8_t pic_out = pic ? pic->master.int_out : 0;
    bool recheck = false;
    switch (Decode(port, true)) {
        case IoTarget::Pic:
            if (pic) {
                // Only a traced access takes the full WritePort path. Otherwise the chip is
                // addressed directly, bit 7 choosing the chip and bit 0 its register: 0xA1 means
                // second chip, register 1.
                if (PicTraced(pic))
                    pic->WritePort(port, value);
                else
                    pic->WriteChip((port & 0x80) != 0, port & 1, value);
            }
            break;
        case IoTarget::Pit:
            if (pit) pit->WritePort(port, value, time);
            break;
        case IoTarget::Video:
            if (video) video->WritePort(p10, value, time);
            break;
        case IoTarget::DmaController1:
        case IoTarget::DmaPage:
        case IoTarget::DmaController2:
            // The order matters: transfers due so far must run with the old DMA settings, then the
            // write changes them, and only then can the next sound event be worked out.
            if (sound) sound->CatchUpDma(time);
            if (dma) dma->WritePort(port, value);
            if (sound) sound->ScheduleNextEvent();
            recheck = true;
            break;
        case IoTarget::Board:
            // Ports below 0x404 came from the exact table and need no claim; those from 0x404 up
            // go to the board only if it takes them.
            if (board && (port < 0x404 || board->ClaimsPort(port))) WriteBoard(port, value, time);
            if (port == 0x408) recheck = true;
            break;
        case IoTarget::RtcIndex:
            if (rtc) rtc->WritePort(0x70, value, time);
            WriteBoard(0x70, value, time);  // bit 7 is the NMI mask
            break;
        case IoTarget::RtcData:
            if (rtc) rtc->WritePort(0x71, value, time);
            break;
        case IoTarget::IdeControl:
        case IoTarget::IdeRegister:
            if (ide) ide->BusWrite(p10, value, time);
            recheck = true;
            break;
        case IoTarget::BiosDebugConsole:
            if (bios_debug_console) bios_debug_console->PutChar(value);
            break;
        case IoTarget::Keyboard:
            if (kbc) {
                // Time is caught up first, so the controller meets the write in the state it has
                // at that moment.
                kbc->RunUntil(time);
                kbc->WritePort(port, value, time);
            }
            recheck = true;
            break;
        case IoTarget::GuestConsole:
            if (guest_port) guest_port->WritePort(0xE9, value);
            break;
        case IoTarget::GuestTools:
            if (guest_port && port == 0x520) guest_port->WritePort(0x520, value);
            recheck = true;
            break;
        case IoTarget::IsaBridge:
            if (pci_isa_bridge) pci_isa_bridge->WritePort(port, value);
            break;
        case IoTarget::FwCfgSelector:
            if (fw_cfg) fw_cfg->WriteSelector(value);
            break;
        case IoTarget::PciConfigData:
            if (pci) {
                // The ISA bridge's IDE function switches the IDE channels' decode:
                // the answering-ports map must follow, or the processor would never
                // reach the drives once the firmware turns them on.
                uint8_t ide_before = ide ? ide->channel_enable : 0;
                pci->WriteConfigData(port, value, time);
                // The refresh walks all 64K ports, so it runs only when the write really changed
                // the channel enables.
                if (ide && ide->channel_enable != ide_before) RefreshIdePorts();
            }
            break;
        case IoTarget::Floppy:
            if (floppy) floppy->IoWrite(p10, value, time);
            recheck = true;
            break;
        case IoTarget::Sound:
            if (sound) sound->WritePort(p10, value, time);
            recheck = true;
            break;
        case IoTarget::Serial:
            if (serial) serial->WritePort(p10, value, time);
            recheck = true;
            break;
        case IoTarget::Joystick:
            if (joystick) joystick->StartOneShots(time);
            recheck = true;
            break;
        case IoTarget::Parallel:
            if (parallel) parallel->WritePort(p10, value);
            break;
        case IoTarget::Ne2000:
            if (ne2000) ne2000->WritePort(p10, value, time);
            recheck = true;
            break;
        default: break;
    }
    // `recheck` is only ever set here, never cleared, so a caller can gather it over several
    // accesses. Some targets ask for it outright; the others need a pending reset, a new memory
    // map, a moved next event or a changed interrupt output.
    if (access) {
        if (recheck || (board && board->reset_pending) || (memory && memory->map_generation != map_gen) ||
            (scheduler && scheduler->earliest != earliest) || (pic && pic->master.int_out != pic_out))
            access->recheck = 1;
    }
}

// A read can have effects too, such as changing an interrupt line, so the processor's byte reads
// are watched here for a moved event or output.
uint8_t IoBus::CpuIn(uint16_t port, BusAccessContext* access) {
    uint64_t earliest = scheduler ? scheduler->earliest : 0;
    uint8_t pic_out = pic ? pic->master.int_out : 0;
    uint8_t v = In(port, access);
    if (access && ((scheduler && scheduler->earliest != earliest) || (pic && pic->master.int_out != pic_out)))
        access->recheck = 1;
    return v;
}

// Looks at a port without the steps In adds: no RunUntil, no CatchUpDma and no advance of the
// command text. The result tells whether anything answers. It is false, with 0xFF in `out`, for a
// port without a target and for one whose device isn't attached.
bool IoBus::Peek(uint16_t port, uint64_t time, uint8_t* out) {
    *out = 0xFF;
    uint16_t p10 = port & 0x3FF;
    if (port == 0x402) {
        *out = 0xE9;
        return ConsoleOn();
    }
    // Handled before Decode because 0x510 can be peeked although a real read there doesn't reach
    // this device.
    if ((port == 0x510 || port == 0x511) && FwCfgOn()) {
        if (!fw_cfg) return false;
        *out = fw_cfg->ReadPort(port);
        return true;
    }
    IoTarget t = Decode(port, false);
    switch (t) {
        case IoTarget::Pic:
            if (!pic) return false;
            *out = pic->PeekPort(port);
            return true;
        case IoTarget::Pit:
            if (!pit) return false;
            *out = pit->PeekPort(port, time);
            return true;
        case IoTarget::Video:
            if (!video) return false;
            *out = video->ReadRegister(p10, time);
            return true;
        case IoTarget::Keyboard:
            if (!kbc) return false;
            *out = kbc->PeekPort(port);
            return true;
        case IoTarget::GuestConsole:
        case IoTarget::GuestTools:
            if (!guest_port) return false;
            *out = guest_port->ReadPort(port);
            return true;
        case IoTarget::IsaBridge:
            if (!pci_isa_bridge) return false;
            *out = pci_isa_bridge->ReadPort(port);
            return true;
        case IoTarget::FwCfgData:
            if (!fw_cfg) return false;
            *out = fw_cfg->ReadPort(0x511);
            return true;
        case IoTarget::PciConfigData: {
            if (!pci) return false;
            TraceLogger* saved = pci->trace;  // a peek leaves no trace record
            // Must be put back before returning, or later real accesses would go untraced.
            pci->trace = nullptr;
            *out = pci->ReadConfigData(port, time);
            pci->trace = saved;
            return true;
        }
        case IoTarget::Floppy:
            if (!floppy) return false;
            *out = floppy->ReadPort(p10);
            return true;
        case IoTarget::RtcIndex:
        case IoTarget::RtcData:
            if (!rtc) return false;
            *out = rtc->ReadPort(port, time);
            return true;
        case IoTarget::IdeControl:
        case IoTarget::IdeRegister:
            if (!ide) return false;
            *out = ide->ReadRegister(p10);
            return true;
        case IoTarget::DmaController1:
            if (!dma) return false;
            *out = dma->PeekRegister(0, port & 0xF);
            return true;
        case IoTarget::DmaPage:
            if (!dma) return false;
            *out = dma->page[port & 0xF];
            return true;
        case IoTarget::DmaController2:
            if (!dma) return false;
            *out = dma->PeekRegister(1, (port / 2) & 0xF);
            return true;
        case IoTarget::Sound:
            if (!sound) return false;
            *out = sound->PeekPort(p10, time);
            return true;
        case IoTarget::Serial:
            if (!serial) return false;
            *out = serial->PeekPort(p10);
            return true;
        case IoTarget::Joystick:
            if (!joystick) return false;
            *out = joystick->ReadPort(time);
            return true;
        case IoTarget::Parallel:
            if (!parallel) return false;
            *out = parallel->ReadPort(p10);
            return true;
        case IoTarget::Ne2000:
            if (!ne2000) return false;
            *out = ne2000->PeekPort(p10);
            return true;
        // The board has no case above, so its ports leave the switch here and reach the claim
        // test.
        default: break;
    }
    // The board's ports are offered last (0x61, 0x80, 0x92 and its ID ports).
    if (board && board->ClaimsPort(port)) {
        *out = board->ReadPort(port, time);
        return true;
    }
    return false;
}

// Chooses between the traced and untraced write by the System category bit; without a board the
// write is dropped.
void IoBus::WriteBoard(uint16_t port, uint8_t value, uint64_t time) {
    if (!board) return;
    if (board->trace && (board->trace->active_categories >> static_cast<int>(TraceCategory::System) & 1))
        board->WritePort(port, value, time);
    else
        board->WritePortNoTrace(port, value, time);
}

// Says how long a byte read from the port can be expected to stay the same: a time, kNoEvent when
// no timed change is known, or 0 when nothing can be promised. Widths other than 8 bits get no
// promise.
uint64_t IoBus::PortChangeTime(uint16_t port, uint32_t width, uint64_t time) {
    if (width != 8) return 0;
    uint16_t p10 = port & 0x3FF;
    // The board's ports are settled by number before Decode, and so are the few below.
    if (port == 0x61 || port == 0x80 || port == 0x92 || (port >= 0x404 && port <= 0x408)) {
        return board ? board->PortChangeTime(port, time) : 0;
    }
    if (port == 0x64) return kNoEvent;
    if (port == 0x71) return rtc ? rtc->PortChangeTime() : 0;
    if (port == 0xE9) return GuestConsoleOn() ? kNoEvent : 0;
    if (port == 0x520) return GuestToolsOn() ? kNoEvent : 0;
    if (port == 0x402) return ConsoleOn() ? kNoEvent : 0;
    IoTarget t = Decode(port, false);
    switch (t) {
        case IoTarget::Video:
            // Only the two status registers have a change time; the other video ports give 0.
            if ((p10 == 0x3BA || p10 == 0x3DA) && video) return video->StatusChangeTime(time);
            return 0;
        case IoTarget::Floppy: return (p10 == 0x3F4 || p10 == 0x3F7) ? kNoEvent : 0;
        case IoTarget::IdeControl: return kNoEvent;
        // Register 7 is the channel's status register, at 0x1F7 or 0x177. The rest, the data port
        // among them, get no promise.
        case IoTarget::IdeRegister: return (port & 7) == 7 ? kNoEvent : 0;
        case IoTarget::Parallel: return kNoEvent;
        case IoTarget::Joystick: return joystick ? joystick->NextChangeTime(time) : 0;
        case IoTarget::DmaPage: return kNoEvent;
        case IoTarget::DmaController1:
            // Reading the status register of an 8237 clears its terminal-count bits, the low four.
            // While one is set, the next read will differ because of the read itself.
            if (port == 0x08) return (dma && (dma->ctrl[0].status & 0x0F)) ? 0 : kNoEvent;
            return 0;
        case IoTarget::DmaController2:
            // 0xD0 and 0xD1 are the same status register, since this controller ignores the lowest
            // address bit.
            if (port == 0xD0 || port == 0xD1) return (dma && (dma->ctrl[1].status & 0x0F)) ? 0 : kNoEvent;
            return 0;
        case IoTarget::Sound: return sound ? sound->PortChangeTime(p10) : 0;
        default: return 0;
    }
}

// Updates only the bits of the IDE ports and leaves the rest of the map alone.
void IoBus::RefreshIdePorts() {
    // All 64K ports are walked because the decode repeats: 0x1F0 also answers at 0x5F0, 0x9F0 and
    // so on. The counter is 32 bits wide, as a 16-bit one could never pass 0xFFFF and end the
    // loop.
    for (uint32_t p = 0; p <= 0xFFFF; ++p) {
        if ((p & 0x378) != 0x170 && (p & 0x37F) != 0x376) continue;
        uint8_t v;
        // One bit per port, eight ports to a byte: 0x1F7 is bit 7 of byte 0x3E.
        uint8_t bit = static_cast<uint8_t>(1u << (p & 7));
        if (Peek(static_cast<uint16_t>(p), 0, &v))
            answering_ports[p >> 3] |= bit;
        else
            answering_ports[p >> 3] &= static_cast<uint8_t>(~bit);
    }
}

// Only Peek's yes or no is used, so time 0 will do and the byte read is thrown away. It asks the
// devices attached now, so it has to run after they are connected.
void IoBus::RebuildAnsweringPorts() {
    std::memset(answering_ports, 0, sizeof(answering_ports));
    for (uint32_t p = 0; p <= 0xFFFF; ++p) {
        uint8_t v;
        if (Peek(static_cast<uint16_t>(p), 0, &v)) answering_ports[p >> 3] |= static_cast<uint8_t>(1u << (p & 7));
    }
}

// ---- Wide accesses -----------------------------------------------------------

namespace {

// Device events a data-port access may have moved: a changed next event or
// interrupt output makes the processor's run look at the machine again.
struct ChangeWatch {
    uint64_t earliest;
    uint8_t pic_out;
    // Build it before the device call and use Apply after it; built later, it would already hold
    // the new values and see no change.
    ChangeWatch(const MachineScheduler* scheduler, const Pic* pic)
        : earliest(scheduler ? scheduler->earliest : 0), pic_out(pic ? pic->master.int_out : 0) {}
    void Apply(const MachineScheduler* scheduler, const Pic* pic, BusAccessContext* access) const {
        if (!access) return;
        if ((scheduler && scheduler->earliest != earliest) || (pic && pic->master.int_out != pic_out))
            access->recheck = 1;
    }
};

uint64_t AccessTime(const BusAccessContext* access) { return access ? access->time : 0; }

}  // namespace

// The IDE data port of a channel that decodes (enabled, with a device), else -1.
int IoBus::IdeDataChannel(uint16_t port) const {
    if (!ide) return -1;
    const uint16_t p = port & 0x3FF;
    // Compares ten bits, so the repeats of the data port count as well. Only an attached
    // controller is asked here, not the switches.
    const int channel = p == 0x1F0 ? 0 : p == 0x170 ? 1 : -1;
    if (channel < 0 || !((ide->channel_enable >> channel) & 1) || !ide->ChannelHasDevice(channel)) return -1;
    return channel;
}

// A machine whose chipset carries the PCI IDE function moves 32 bits per
// doubleword access of the data port; an ISA controller sees a doubleword as
// a data word and the two registers above it.
bool IoBus::IdeTransfers32(uint16_t port) const {
    return pci_isa_bridge && pci_isa_bridge->present && IdeDataChannel(port) >= 0;
}

// How many transfers of this width DataRun may move in one go; 0 sends the caller to single
// accesses. Bytes never qualify, and doublewords only where the port really transfers 32 bits.
uint32_t IoBus::DataRunRoom(uint16_t port, int bits, bool write) const {
    if (bits == 8 || IdeDataChannel(port) < 0 || (bits == 32 && !IdeTransfers32(port))) return 0;
    // No run while a DMA stall is owed or scheduled, because a block move would pass over it.
    if (dma && (dma->stall_owed != 0 || dma->stall_next != kNoEvent)) return 0;
    const uint32_t words = ide->DataRunWords(port & 0x3FF, write);
    // The device counts 16-bit words: 256 words are 128 doublewords, and an odd word left over
    // isn't counted.
    return bits == 32 ? words / 2 : words;
}

// Checks nothing itself. Call it only when DataRunRoom has just allowed at least `n` transfers for
// the same port, width and direction; that also guarantees `ide` is attached.
void IoBus::DataRun(uint16_t port, int bits, bool write, uint8_t* data, int64_t stride, uint32_t n) {
    ide->DataRun(port & 0x3FF, write, data, stride, unsigned(bits / 8), n);
}

// Asked only for 32-bit accesses; a byte or word at 0xCF8 takes the ordinary decode.
bool IoBus::PciConfigAddressPort(uint16_t port) const { return port == 0xCF8 && pci && pci->present; }

// Offsets 0x10-0x17 all reach the data port, so the second half of a 32-bit
// access (at +2) is a word transfer as well.
bool IoBus::Ne2000DataPort(uint16_t port) const {
    // The unsigned difference covers both ends of the eight-port window. Decode is asked as well,
    // so a device that comes earlier in the decode order keeps its port.
    return ne2000 && ne2000->present && static_cast<uint16_t>((port & 0x3FF) - ne2000->data_port) < 8 &&
           Decode(port, false) == IoTarget::Ne2000;
}

uint32_t IoBus::CpuInWord(uint16_t port, BusAccessContext* access) {
    // A word of the network card's data port is one remote-DMA transfer of
    // 16 bits (a whole word in word mode), not two byte reads.
    if (Ne2000DataPort(port)) {
        ChangeWatch watch(scheduler, pic);
        const uint32_t v = ne2000->AccessDataPort(false, 0, 16);
        watch.Apply(scheduler, pic, access);
        return v;
    }
    if (IdeDataChannel(port) >= 0) {
        // These paths bypass CpuIn, so they have to watch for a moved event or interrupt
        // themselves.
        ChangeWatch watch(scheduler, pic);
        const uint32_t v = ide->ReadData(port & 0x3FF, AccessTime(access));
        watch.Apply(scheduler, pic, access);
        return v;
    }
    // Two byte reads, low port first: 0x34 and then 0x12 make 0x1234. The cast lets 0xFFFF wrap to
    // port 0.
    const uint32_t lo = CpuIn(port, access);
    const uint32_t hi = CpuIn(static_cast<uint16_t>(port + 1), access);
    return lo | (hi << 8);
}

void IoBus::OutWord(uint16_t port, uint16_t value, BusAccessContext* access) {
    // The selector is 16 bits wide and must arrive whole. Split into bytes, its upper half would
    // go to 0x511, where writes decode to nothing.
    if (port == 0x510 && fw_cfg && fw_cfg->enabled) {
        fw_cfg->WriteSelector(value);
        return;
    }
    if (Ne2000DataPort(port)) {
        ChangeWatch watch(scheduler, pic);
        ne2000->AccessDataPort(true, value, 16);
        watch.Apply(scheduler, pic, access);
        return;
    }
    if (IdeDataChannel(port) >= 0) {
        ChangeWatch watch(scheduler, pic);
        ide->WriteData(port & 0x3FF, value, AccessTime(access));
        watch.Apply(scheduler, pic, access);
        return;
    }
    // The low byte goes out first, to the lower port, so a register pair written as a word gets
    // its index before its data.
    Out(port, static_cast<uint8_t>(value), access);
    Out(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8), access);
}

// Any width other than 8 or 16 is handled as 32 bits.
uint32_t IoBus::CpuInSized(uint16_t port, int bits, BusAccessContext* access) {
    if (bits == 8) return CpuIn(port, access);
    if (bits == 16) return CpuInWord(port, access);
    if (PciConfigAddressPort(port)) return pci->ReadConfigAddress();
    // Both halves come from the same port, as two successive words of the sector. The first is
    // read in its own statement because C++ leaves the order of operands in one expression open.
    if (IdeTransfers32(port)) {
        const uint32_t lo = CpuInWord(port, access);
        return lo | (CpuInWord(port, access) << 16);
    }
    // The upper half comes from two ports further on, so a doubleword at 0xCFC becomes four byte
    // reads from 0xCFC to 0xCFF.
    const uint32_t lo = CpuInWord(port, access);
    return lo | (CpuInWord(static_cast<uint16_t>(port + 2), access) << 16);
}

void IoBus::OutSized(uint16_t port, int bits, uint32_t value, BusAccessContext* access) {
    if (bits == 8) {
        Out(port, static_cast<uint8_t>(value), access);
        return;
    }
    if (bits == 16) {
        OutWord(port, static_cast<uint16_t>(value), access);
        return;
    }
    // The address register takes the doubleword in one piece; split up, it would never reach
    // WriteConfigAddress.
    if (PciConfigAddressPort(port)) {
        pci->WriteConfigAddress(value);
        return;
    }
    // Low word first, both to the data port, matching the order in which CpuInSized reads them.
    if (IdeTransfers32(port)) {
        OutWord(port, static_cast<uint16_t>(value), access);
        OutWord(port, static_cast<uint16_t>(value >> 16), access);
        return;
    }
    // Without 32-bit transfers, a doubleword at 0x1F0 writes one data word and then the registers
    // 0x1F2 and 0x1F3.
    OutWord(port, static_cast<uint16_t>(value), access);
    OutWord(static_cast<uint16_t>(port + 2), static_cast<uint16_t>(value >> 16), access);
}
