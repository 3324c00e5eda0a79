// Names of storage device values shared by the trace text, the MCP tools and
// the debugger's storage windows: ATAPI packets, ATA commands, sense keys,
// the drives' phases and the floppy controller's commands, phases, data
// rates and sector statuses. Each is a pure lookup returning a constant text.
#pragma once

#include <cstdint>

// ATAPI packet command by operation code; "UNKNOWN" for others.
const char* debug_atapi_command_name(uint8_t opcode);
// A hard disk's ATA command; "UNKNOWN" for others.
const char* debug_ata_command_name(uint8_t command);
// An ATA command the ATAPI drive takes through its command register; "ATA" for others.
const char* debug_atapi_ata_command_name(uint8_t command);
// SCSI sense key; "OTHER" for others.
const char* debug_sense_key_name(uint8_t key);
// The ATAPI drive's phase byte, modulo 13 (6 and 7 are both its data-out phase).
const char* debug_atapi_phase_name(unsigned phase);
// The ATA disk's phase byte, modulo 11.
const char* debug_ata_phase_name(unsigned phase);
// The floppy controller's command index; above 20 reads as 20 ("INVALID").
const char* debug_fdc_command_name(unsigned index);
// The floppy controller's phase by its low two bits.
const char* debug_fdc_phase_name(unsigned phase);
// A data-rate select value by its low two bits.
const char* debug_fdc_rate_name(unsigned rate);
// A floppy sector's status byte as the disk image keeps it; "ERROR" for others.
const char* debug_floppy_sector_status_name(uint8_t status);
