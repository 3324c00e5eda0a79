// IDE and IDE Disks windows.
#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "debug/debug_storage.h"
#include "devices/atapi_cdrom.h"
#include "devices/ata_disk.h"
#include "devices/ide_controller.h"
#include "drive/hard_disk_image.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_storage.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"
#include "trace/storage_names.h"

namespace {

// Columns keep the widths given at setup, and the table does not stretch to fill its window.
constexpr int kFixedTable = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;

// Looks the controller up afresh on each call, so no pointer is kept after a core goes away.
// Returns null when no core exists; the window functions test for that before drawing, and the
// cell and row functions dereference the result without a test.
const IdeController* Ide() { return emu_core ? emu_core->IdeView() : nullptr; }

// Gap of one character cell in the current font, rounded up to whole pixels. It has to be measured
// after the debugger font is pushed, or the gap would follow another font.
float Space() { return std::ceil(ImGui::CalcTextSize(" ").x); }

// "$%02X" and the named bits from 7 down, green when set and grey when clear.
void RegisterBits(uint8_t value, const char* const names[8], bool shown) {
    if (!shown) {
        gui_debug_text(kDebugGrey, "--");
        return;
    }
    gui_debug_text(kDebugWhite, "$%02X", value);
    for (int bit = 7; bit >= 0; --bit) {
        // A null name marks a bit that has no label; it is skipped without leaving a gap.
        if (names[bit] == nullptr) continue;
        ImGui::SameLine(0, Space());
        gui_debug_text((value >> bit & 1) ? kDebugGreen : kDebugGrey, "%s", names[bit]);
    }
}

// Appends one more label to the line already started, so the caller must have drawn an item first.
void Flag(const char* name, bool set) {
    ImGui::SameLine(0, Space());
    gui_debug_text(set ? kDebugGreen : kDebugGrey, "%s", name);
}

// The array index is the bit number. A status of $58 has bits 6, 4 and 3 set, so it prints "$58
// BSY DRDY DSC DRQ ERR" with DRDY, DSC and DRQ in green.
const char* const kStatusBits[8] = {"ERR", nullptr, nullptr, "DRQ", "DSC", nullptr, "DRDY", "BSY"};
// Bits 4 to 7 have no names here because the CD-ROM's upper four bits form one number, which the
// error row prints as KEY.
const char* const kCdromErrorBits[8] = {"ILI", "EOM", "ABRT", "MCR", nullptr, nullptr, nullptr, nullptr};
const char* const kDiskErrorBits[8] = {nullptr, nullptr, "ABRT", nullptr, "IDNF", nullptr, "UNC", nullptr};

}  // namespace

// Draws one cell of the channel table for the drive currently selected on that channel. The row
// number must follow the order of the labels in gui_debug_window_ide, and the controller must
// exist. Exactly one table cell is filled on each path, since the caller has already moved to the
// column.
void gui_debug_ide_channel_cell(int channel, int row) {
    const IdeController& ide = *Ide();
    const int p = debug_ide_selected_position(ide, channel);
    // The CD-ROM and the disks are separate device types, so this flag decides in each row which
    // of the two register sets is read.
    const bool cdrom = p == ide.cdrom_position;
    const AtapiCdRom& c = ide.cdrom;
    const AtaDisk& d = ide.disks[p];
    const bool present = ide.PositionPresent(p);
    // Positions run from 0 to 3 over both channels, and the odd ones are slaves: position 2 is a
    // MASTER, position 3 a SLAVE.
    const char* role = (p & 1) ? "SLAVE" : "MASTER";
    // Three rows still have something to show for an empty position: row 0 prints NONE, row 3
    // holds a register kept per channel, and row 13 includes the channel's interrupt line.
    if (!present && row != 0 && row != 3 && row != 13) {
        gui_debug_text(kDebugGrey, "--");
        return;
    }
    switch (row) {
        case 0:
            gui_debug_text(present ? kDebugOrange : kDebugGrey, "ID %d %s", p, role);
            ImGui::SameLine(0, Space());
            if (present)
                gui_debug_text(kDebugBrown, "%s", cdrom ? "CD-ROM" : "DISK");
            else
                gui_debug_text(kDebugGrey, "NONE");
            return;
        case 1: RegisterBits(cdrom ? c.status : d.status, kStatusBits, true); return;
        case 2:
            if (cdrom) {
                RegisterBits(c.error, kCdromErrorBits, true);
                ImGui::SameLine(0, Space());
                // The upper nibble is the sense key: an error of $64 gives KEY 6 with ABRT lit. A
                // key of zero stays grey.
                gui_debug_text(c.error >> 4 ? kDebugOrange : kDebugGrey, "KEY %X", c.error >> 4);
            } else {
                RegisterBits(d.error, kDiskErrorBits, true);
            }
            return;
        case 3: {
            // Device control belongs to the channel and not to a drive, so the test is whether the
            // channel has any device, even if the selected one is absent.
            if (!debug_ide_channel_has_device(ide, channel)) {
                gui_debug_text(kDebugGrey, "--");
                return;
            }
            const uint8_t control = ide.device_control[channel];
            gui_debug_text(kDebugWhite, "$%02X", control);
            Flag("SRST", control & 4);
            // Active low by name: green means the bit is set and the drive's interrupt is held
            // off.
            Flag("nIEN", control & 2);
            return;
        }
        case 4:
            if (cdrom) {
                // A packet device reuses the sector count register as the interrupt reason, hence
                // the two decoded flags in place of a count.
                gui_debug_text(kDebugWhite, "$%02X", c.interrupt_reason);
                Flag("IO", c.interrupt_reason & 2);
                Flag("COD", c.interrupt_reason & 1);
            } else {
                gui_debug_text(kDebugWhite, "$%02X", d.sector_count);
            }
            return;
        case 5: gui_debug_text(kDebugWhite, "$%02X", cdrom ? c.sector_number : d.sector_number); return;
        case 6:
            if (cdrom) {
                // The cylinder pair carries a byte count for the CD-ROM: high $08 and low $00 read
                // as $0800 BYTES.
                gui_debug_text(kDebugWhite, "$%02X%02X", c.byte_count_high, c.byte_count_low);
                ImGui::SameLine(0, Space());
                gui_debug_text(kDebugGrey, "BYTES");
            } else {
                gui_debug_text(kDebugWhite, "$%02X%02X", d.cylinder_high, d.cylinder_low);
            }
            return;
        case 7: gui_debug_text(kDebugWhite, "$%02X", cdrom ? c.drive_head : d.drive_head); return;
        case 8:
            if (cdrom)
                gui_debug_text(kDebugWhite, "$%02X %s", c.ata_command, debug_atapi_ata_command_name(c.ata_command));
            else
                gui_debug_text(kDebugWhite, "$%02X %s", d.command, debug_ata_command_name(d.command));
            return;
        case 9:
            // The first packet byte is the operation code, so it alone names the command. Disks
            // take no packets.
            if (cdrom)
                gui_debug_text(kDebugWhite, "$%02X %s", c.packet[0], debug_atapi_command_name(c.packet[0]));
            else
                gui_debug_text(kDebugGrey, "--");
            return;
        case 10:
            gui_debug_text(kDebugBlue, "%s", cdrom ? debug_atapi_phase_name(c.state) : debug_ata_phase_name(d.state));
            return;
        case 11:
            if (cdrom)
                gui_debug_text(kDebugWhite, "%u / %u BYTES", c.xfer_index, c.xfer_block);
            else
                gui_debug_text(kDebugWhite, "%u / %u BYTES", d.byte_index, d.block_bytes);
            return;
        case 12: gui_debug_text(kDebugWhite, "%u SECTORS", cdrom ? c.read_remaining : d.remaining); return;
        default: {
            // Reads DRQ from the same status as row 1, where mask 8 is bit 3. The present test
            // keeps it grey for an empty position.
            const uint8_t status = cdrom ? c.status : d.status;
            gui_debug_text(present && (status & 8) ? kDebugGreen : kDebugGrey, "DRQ");
            ImGui::SameLine(0, Space());
            // The level is kept per channel; the primary uses IRQ 14 and the secondary IRQ 15.
            gui_debug_text(ide.irq_level[channel] ? kDebugYellow : kDebugGrey, "IRQ%d", channel == 0 ? 14 : 15);
            return;
        }
    }
}

// Draws both channels side by side, one register per row. The font push and pop stay outside the
// table test, so they balance even when the table is clipped and BeginTable returns false.
void gui_debug_window_ide() {
    if (Ide() == nullptr) return;
    gui_debug_push_font(gui_module().debugger_font);
    if (ImGui::BeginTable("##ide_channels", 3, kFixedTable | ImGuiTableFlags_BordersInnerV)) {
        gui_debug_storage_column("", 11);
        gui_debug_storage_column("PRIMARY 1F0", 26);
        gui_debug_storage_column("SECONDARY 170", 26);
        ImGui::TableHeadersRow();
        // The position in this list is the row number switched on in gui_debug_ide_channel_cell,
        // so the two must be changed together.
        static const char* const kRows[14] = {"DEVICE",     "STATUS 1X7", "ERROR 1X1", "CONTROL 3X6", "COUNT 1X2",
                                              "SECTOR 1X3", "CYL 1X4",    "HEAD 1X6",  "COMMAND 1X7", "PACKET",
                                              "PHASE",      "DATA",       "LEFT",      "LINES"};
        for (int row = 0; row < 14; ++row) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            gui_debug_text(kDebugViolet, "%s", kRows[row]);
            for (int channel = 0; channel < 2; ++channel) {
                ImGui::TableNextColumn();
                gui_debug_ide_channel_cell(channel, row);
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopFont();
}

// Adds one row of eight cells to the table opened by gui_debug_window_ide_disks, which must be the
// current table. The position runs from 0 to 3.
void gui_debug_ide_disk_row(int position) {
    const IdeController& ide = *Ide();
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    gui_debug_text(kDebugOrange, "%d", position);
    const AtaDisk& d = ide.disks[position];
    const bool is_cdrom = position == ide.cdrom_position;
    // The image pointer is followed only past this test, so a position without an image never
    // reaches it.
    if (is_cdrom || !d.HasImage()) {
        ImGui::TableNextColumn();
        if (is_cdrom)
            gui_debug_text(kDebugBrown, "CD-ROM");
        else
            gui_debug_text(kDebugGrey, "--");
        // The ID, the cell above and these six make up the eight columns.
        for (int c = 0; c < 6; ++c) gui_debug_storage_dash_cell();
        return;
    }
    const HardDiskImage& image = *d.image;
    ImGui::TableNextColumn();
    // Cut to 16 characters to match the column width; the tooltip below gives the full path.
    gui_debug_text(kDebugWhite, "%.16s", image.file_name.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", image.path.c_str());
    ImGui::TableNextColumn();
    gui_debug_text(kDebugWhite, "%u", image.sector_count);
    ImGui::TableNextColumn();
    gui_debug_text(image.write_protected ? kDebugOrange : kDebugGrey, "%s", image.write_protected ? "YES" : "NO");
    ImGui::TableNextColumn();
    gui_debug_text(kDebugWhite, "%u/%u/%u", d.cylinders, d.heads, d.sectors);
    ImGui::TableNextColumn();
    gui_debug_text(kDebugBrown, "%s", debug_ide_needs_lba(d.cylinders) ? "LBA" : "NONE");
    ImGui::TableNextColumn();
    // Zero is printed too, but in grey.
    gui_debug_text(d.multiple ? kDebugWhite : kDebugGrey, "%u", d.multiple);
    ImGui::TableNextColumn();
    gui_debug_text(kDebugWhite, "%u", d.head_cylinder);
}

void gui_debug_window_ide_disks() {
    if (Ide() == nullptr) return;
    gui_debug_push_font(gui_module().debugger_font);
    constexpr int kFlags = kFixedTable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV;
    if (ImGui::BeginTable("##ide_disks", 8, kFlags)) {
        static const char* const kNames[8] = {"ID", "IMAGE", "BLOCKS", "WP", "GEOMETRY", "BIOS", "MULTI", "HEAD"};
        // Runs parallel to kNames, one width per column; both must keep the eight entries that
        // BeginTable is told about.
        static const int kWidths[8] = {2, 16, 9, 3, 11, 4, 5, 5};
        for (int c = 0; c < 8; ++c) gui_debug_storage_column(kNames[c], kWidths[c]);
        ImGui::TableHeadersRow();
        for (int p = 0; p < 4; ++p) gui_debug_ide_disk_row(p);
        ImGui::EndTable();
    }
    ImGui::PopFont();
}
