// Text of the IDE hard disks' records: the task file at each command, its
// end, a command for an empty position and the soft reset; read, write and
// verify commands also name the file their first sector belongs to.
#include <cstdio>
#include <cstring>

#include "trace/storage_names.h"
#include "trace/trace_format.h"

namespace {

// Turns an IDE trace record into one line of text. The formatter unpacks the register bytes once,
// prepares the address as LBA or CHS, and then lets the record's kind choose the wording.
// g_ide_services is the only state kept between calls: the setter replaces it and the command case
// reads it to turn a sector address into a file name. Both callbacks are tested before use, so
// without them the line still comes out, just without a file.
TraceIdeServices g_ide_services;

// Decides which commands get a file lookup. 20h, 21h, C4h and C8h read, 30h, 31h, C5h and CAh
// write, 40h and 41h verify. The 70h to 7Fh seeks are not listed, so their address prints without
// a file.
bool NamesAFile(uint8_t command) {
    switch (command) {
        case 0x20:
        case 0x21:
        case 0x30:
        case 0x31:
        case 0x40:
        case 0x41:
        case 0xC4:
        case 0xC5:
        case 0xC8:
        case 0xCA: return true;
        default: return false;
    }
}

}  // namespace

// Replaces both callbacks together by copying the structure; anything they refer to must stay
// valid for as long as records are formatted.
void gui_debug_trace_logger_set_ide_services(const TraceIdeServices& services) { g_ide_services = services; }

// Payload: position, command, status, error, sector count, sector number,
// device/head (one byte each), a spare byte, cylinder (16 bits), features,
// LBA flag.
void gui_debug_trace_logger_format_ide(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const unsigned id = p[0];
    const uint8_t command = p[1];
    const uint8_t status = p[2];
    const uint8_t error = p[3];
    const uint8_t count = p[4];
    const uint8_t sector = p[5];
    const uint8_t head = p[6];
    // Low byte first: 34h, 12h gives cylinder 1234h. In LBA mode these 16 bits are address bits 8
    // to 23.
    const unsigned cylinder = unsigned(p[8]) | unsigned(p[9]) << 8;
    const uint8_t features = p[10];
    const bool lba_mode = (head & 0x40) != 0;

    char address[48];
    // A 28-bit LBA is spread over the registers: the head's low nibble is bits 24 to 27, the
    // cylinder bits 8 to 23, the sector bits 0 to 7. Head E1h, cylinder 0203h and sector 04h give
    // 01020304h, printed as 16909060.
    if (lba_mode)
        std::snprintf(address, sizeof(address), "LBA:%u", (head & 0x0Fu) << 24 | cylinder << 8 | sector);
    else
        std::snprintf(address, sizeof(address), "C:%u H:%u S:%u", cylinder, head & 0x0Fu, unsigned(sector));

    switch (r.kind) {
        case 0: {
            char parameters[64];
            // The same registers mean different things per command. For 91h the head nibble is the
            // highest head number, hence the plus one: head AFh and count 63 print 16 heads and 63
            // sectors per track. The final branch takes whatever is not listed before it as a
            // transfer, where a count of 0 stands for 256 sectors.
            if (command == 0x91)
                std::snprintf(parameters, sizeof(parameters), "Heads:%u Sectors per track:%u", (head & 0x0Fu) + 1,
                              unsigned(count));
            else if (command == 0xEF)
                std::snprintf(parameters, sizeof(parameters), "Feature:$%02X%s Count:$%02X", features,
                              features == 0x03   ? " TRANSFER MODE"
                              : features == 0x02 ? " WRITE CACHE ON"
                              : features == 0x82 ? " WRITE CACHE OFF"
                                                 : "",
                              count);
            else if (command == 0xC6)
                std::snprintf(parameters, sizeof(parameters), "Block:%u sectors", unsigned(count));
            else if ((command >= 0xE0 && command <= 0xE3) || command == 0xE5 || command == 0xE7 || command == 0xEC ||
                     command == 0x90 || (command >= 0x10 && command <= 0x1F))
                parameters[0] = '\0';
            else if (command >= 0x70 && command <= 0x7F)
                std::snprintf(parameters, sizeof(parameters), "%s", address);
            else
                std::snprintf(parameters, sizeof(parameters), "%s Count:%u", address, count == 0 ? 256u : count);

            // Starts empty so that a failed or skipped lookup prints nothing. The callback's text
            // has to end within these 160 bytes, and the format below puts no gap in front of it.
            char file[160] = "";
            if (NamesAFile(command) && g_ide_services.sector_file != nullptr) {
                // In LBA mode the registers already hold the sector number; in CHS mode it stays
                // unknown until the geometry has been fetched.
                bool known = lba_mode;
                uint32_t lba = (head & 0x0Fu) << 24 | cylinder << 8 | sector;
                if (!lba_mode) {
                    unsigned heads = 0, sectors = 0;
                    // CHS sectors count from 1, so sector 0 has no valid address and the
                    // subtraction below would land one sector too low, wrapping around at 0/0/0. A
                    // geometry with zero heads or sectors is refused as well.
                    known = g_ide_services.chs_geometry != nullptr &&
                            g_ide_services.chs_geometry(id > 3 ? 3 : id, &heads, &sectors) && heads != 0 &&
                            sectors != 0 && sector != 0;
                    // With 16 heads and 63 sectors per track, C:2 H:3 S:4 becomes (2 * 16 + 3) *
                    // 63 + 4 - 1 = 2208.
                    if (known) lba = (cylinder * heads + (head & 0x0Fu)) * sectors + sector - 1;
                }
                if (known) g_ide_services.sector_file(id, lba, file);
            }
            gui_debug_trace_logger_format_tagged(out, size, "IDE", "COMMAND", "$%02X %s  ID %u  %s%s", command,
                                                 debug_ata_command_name(command), id, parameters, file);
            return;
        }
        case 1:
            // Each set bit adds its own word with a leading space, status bits first and then
            // error bits: status 51h with error 04h reads DRDY DSC ERR ABRT. The count is printed
            // raw here, so 0 means nothing left and not 256 as in the command line.
            gui_debug_trace_logger_format_tagged(
                out, size, "IDE", "END", "%s  ID %u  Status:$%02X Error:$%02X%s%s%s%s%s%s%s%s%s%s%s%s%s%s  %s Left:%u",
                debug_ata_command_name(command), id, status, error, (status & 0x80) ? " BSY" : "",
                (status & 0x40) ? " DRDY" : "", (status & 0x20) ? " DF" : "", (status & 0x10) ? " DSC" : "",
                (status & 0x08) ? " DRQ" : "", (status & 0x04) ? " CORR" : "", (status & 0x01) ? " ERR" : "",
                (error & 0x80) ? " BBK" : "", (error & 0x40) ? " UNC" : "", (error & 0x10) ? " IDNF" : "",
                (error & 0x04) ? " ABRT" : "", (error & 0x02) ? " TK0NF" : "", (error & 0x01) ? " AMNF" : "",
                (error & 0x20) ? " MC" : "", address, unsigned(count));
            return;
        case 3:
            gui_debug_trace_logger_format_tagged(out, size, "IDE", "IGNORED", "$%02X %s  ID %u  No device", command,
                                                 debug_ata_command_name(command), id);
            return;
        case 4: gui_debug_trace_logger_format_tagged(out, size, "IDE", "RESET", "ID %u  Released", id); return;
        // Kinds without a case of their own also end up here and print as Held, so a new kind
        // needs its case above this one.
        default: gui_debug_trace_logger_format_tagged(out, size, "IDE", "RESET", "ID %u  Held", id); return;
    }
}
