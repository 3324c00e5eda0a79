// Storage controller tools: the floppy controller and both IDE channels with
// their drives, read from the device fields through the core's views. No port
// handler runs and nothing is caught up to the present: the answer is the
// state of the last device activity, and a read changes nothing a guest could
// see.

#include <algorithm>

#include "debug/debug_floppy.h"
#include "devices/floppy_controller.h"
#include "devices/ide_controller.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "trace/storage_names.h"

using nlohmann::json;

namespace {

// Names the bits of an ATA status byte from the high bit down, for disk and CD-ROM alike. Bits
// 0x20, 0x04 and 0x02 get no name here and show only in the hex status next to the list. A status
// of 0x58 gives drdy, dsc and drq; 0x00 gives an empty array.
json StatusBits(uint8_t status) {
    json bits = json::array();
    if (status & 0x80) bits.push_back("bsy");
    if (status & 0x40) bits.push_back("drdy");
    if (status & 0x10) bits.push_back("dsc");
    if (status & 0x08) bits.push_back("drq");
    if (status & 0x01) bits.push_back("err");
    return bits;
}

// Registers come out as hex text, while positions, counts and geometry stay numbers. The status is
// taken from the field because an ATA host that reads the status register also acknowledges the
// drive's interrupt, and interrupt_pending is part of this answer.
json AtaDevice(const AtaDisk& d, int id) {
    return json::object(
        {{"id", id},
         {"status", mcp_hex(d.status, 2)},
         {"status_bits", StatusBits(d.status)},
         {"error", mcp_hex(d.error, 2)},
         {"sector_count", mcp_hex(d.sector_count, 2)},
         {"sector_number", mcp_hex(d.sector_number, 2)},
         {"cylinder_low", mcp_hex(d.cylinder_low, 2)},
         {"cylinder_high", mcp_hex(d.cylinder_high, 2)},
         {"device_head", mcp_hex(d.drive_head, 2)},
         {"interrupt_pending", d.intrq != 0},
         {"command", mcp_hex(d.command, 2)},
         {"command_name", debug_ata_command_name(d.command)},
         {"phase", debug_ata_phase_name(d.state)},
         {"lba", d.lba},
         {"remaining", d.remaining},
         {"position", d.byte_index},
         {"length", d.block_bytes},
         {"current_geometry", json::object({{"cylinders", d.cylinders}, {"heads", d.heads}, {"sectors", d.sectors}})},
         {"multiple", d.multiple},
         {"head_cylinder", d.head_cylinder},
         {"read_ahead_first", d.window_start},
         {"read_ahead_end", d.window_end}});
}

json AtapiDevice(const AtapiCdRom& d, int id) {
    // The byte count sits in two 8-bit registers and is joined here: high 0x08 and low 0x00 give
    // 0x0800, 2048 bytes. The packet name is looked up from packet[0], the operation code of an
    // ATAPI packet. A state of 13 or more is reported as NONE and never reaches the phase name
    // lookup.
    return json::object({{"id", id},
                         {"type", "cdrom"},
                         {"status", mcp_hex(d.status, 2)},
                         {"status_bits", StatusBits(d.status)},
                         {"error", mcp_hex(d.error, 2)},
                         {"interrupt_reason", mcp_hex(d.interrupt_reason, 2)},
                         {"sector_number", mcp_hex(d.sector_number, 2)},
                         {"byte_count", mcp_hex(d.byte_count_high * 256u + d.byte_count_low, 4)},
                         {"device_head", mcp_hex(d.drive_head, 2)},
                         {"interrupt_pending", d.intrq != 0},
                         {"command", mcp_hex(d.ata_command, 2)},
                         {"command_name", debug_atapi_ata_command_name(d.ata_command)},
                         {"packet", mcp_hex(d.packet[0], 2)},
                         {"packet_name", debug_atapi_command_name(d.packet[0])},
                         {"phase", d.state < 13 ? debug_atapi_phase_name(d.state) : "NONE"},
                         {"position", d.xfer_index},
                         {"length", d.xfer_block},
                         {"remaining", d.read_remaining}});
}

}  // namespace

json& McpToolContext::GetFdcStatus(json& result) {
    // No core and a core without a floppy view both end as nullptr, so one test covers them and
    // the error object is the whole answer.
    const FloppyController* fdc = core ? core->FloppyView() : nullptr;
    if (fdc == nullptr) {
        result = json::object({{"error", "Core not initialized"}});
        return result;
    }
    const FloppyControllerCore& c = fdc->core;
    json results = json::array();
    // The cap of 10 bounds the index into the results whatever the count says. Naming int as the
    // type of std::min lets a count of another integer type be compared with the literal.
    for (int i = 0; i < std::min<int>(c.result_count, 10); ++i) results.push_back(mcp_hex(c.results[i], 2));
    json sense = json::array();
    // sense_st0 and sense_pcn are parallel arrays: entry i of both describes the same queued
    // interrupt. At most 8 entries are listed, from index 0 up.
    for (int i = 0; i < std::min<int>(c.sense_count, 8); ++i) {
        sense.push_back(json::object({{"st0", mcp_hex(c.sense_st0[i], 2)}, {"pcn", c.sense_pcn[i]}}));
    }
    // The low three bits of ST0 hold head and drive select, so the 0xF8 mask leaves the outcome
    // bits. The FIFO threshold is stored one below its meaning: 0 is reported as 1 and 15 as 16.
    // fifo_enabled inverts a field that records the disabled state.
    result = json::object({{"dor", mcp_hex(c.dor, 2)},
                           {"msr", mcp_hex(fdc->MainStatus(), 2)},
                           {"dir", mcp_hex(fdc->ReadPort(0x3F7), 2)},
                           {"selected_drive", fdc->SelectedDrive()},
                           {"rate", debug_fdc_rate_name(c.rate)},
                           {"phase", debug_fdc_phase_name(c.phase)},
                           {"command", debug_fdc_command_name(c.command)},
                           {"results", results},
                           {"pcn", json::array({c.pcn[0], c.pcn[1], c.pcn[2], c.pcn[3]})},
                           {"sense_queue", sense},
                           {"st0", mcp_hex(c.st0 & 0xF8, 2)},
                           {"st1", mcp_hex(c.st1, 2)},
                           {"st2", mcp_hex(c.st2, 2)},
                           {"interrupt", debug_fdc_interrupt_line(c)},
                           {"dma_request", debug_fdc_dma_line(c)},
                           {"non_dma", c.non_dma != 0},
                           {"srt", c.srt},
                           {"hut", c.hut},
                           {"hlt", c.hlt},
                           {"implied_seek", c.implied_seek != 0},
                           {"fifo_enabled", c.fifo_disabled == 0},
                           {"fifo_threshold", (c.fifo_threshold & 0x0F) + 1},
                           {"fifo_count", c.fifo_count},
                           {"polling_disabled", c.polling_disabled != 0},
                           {"lock", c.lock != 0},
                           {"cylinder", c.c},
                           {"head", c.h},
                           {"sector", c.r}});
    return result;
}

json& McpToolContext::GetIdeStatus(json& result) {
    const IdeController* ide = core ? core->IdeView() : nullptr;
    if (ide == nullptr) {
        result = json::object({{"error", "Core not initialized"}});
        return result;
    }
    json channels = json::array();
    for (int ch = 0; ch < 2; ++ch) {
        const uint8_t control = ide->device_control[ch];
        // These are bits of the device control register: 4 holds both drives of the channel in
        // software reset, and 2 is nIEN, which is active low in meaning, so "nien" in the list
        // says that the drives' interrupts are turned off.
        json bits = json::array();
        if (control & 4) bits.push_back("srst");
        if (control & 2) bits.push_back("nien");
        json disks = json::array();
        for (int d = 0; d < 2; ++d) {
            // Positions run 0 to 3 over both channels: channel 1, drive 0 is position 2. The same
            // number indexes the disks, is compared with cdrom_position and becomes the id in the
            // answer.
            const int p = ch * 2 + d;
            // The CD-ROM is tested first, so at its position the disk entry is not looked at. A
            // position with neither CD-ROM nor disk image adds nothing, so a client has to go by
            // id and not by the place in the array.
            if (p == ide->cdrom_position) {
                disks.push_back(AtapiDevice(ide->cdrom, p));
            } else if (ide->disks[p].HasImage()) {
                disks.push_back(AtaDevice(ide->disks[p], p));
            }
        }
        // Channel 0 uses IRQ 14 and channel 1 IRQ 15, the usual PC assignment. irq_out is the
        // level of the channel's line, kept apart from each drive's interrupt_pending. Both
        // channels are listed even when their disks array is empty.
        channels.push_back(json::object({{"channel", ch},
                                         {"irq", ch == 0 ? 14 : 15},
                                         {"irq_out", ide->irq_level[ch] != 0},
                                         {"control", mcp_hex(control, 2)},
                                         {"control_bits", bits},
                                         {"features", mcp_hex(ide->features[ch], 2)},
                                         {"selected", ide->selected[ch] & 1},
                                         {"disks", disks}}));
    }
    result = json::object({{"channels", channels}});
    return result;
}
