/*
 * Turns raw device values into display text without keeping any state. Sparse codes go through a
 * switch with a fallback text, and dense numbers index a fixed table after being reduced to its
 * size, so no input reads outside a table. The returned pointers refer to static strings, which
 * callers may keep but must not free.
 */
#include "trace/storage_names.h"

// Packet opcodes and ATA commands are separate number spaces: 0x1B is START STOP UNIT here but
// RECALIBRATE in debug_ata_command_name. The caller must pick the function by where the byte came
// from.
const char* debug_atapi_command_name(uint8_t opcode) {
    switch (opcode) {
        case 0x00: return "TEST UNIT READY";
        case 0x03: return "REQUEST SENSE";
        case 0x12: return "INQUIRY";
        case 0x1B: return "START STOP UNIT";
        case 0x1E: return "PREVENT ALLOW";
        case 0x25: return "READ CAPACITY";
        case 0x28: return "READ(10)";
        case 0x2B: return "SEEK";
        case 0x42: return "READ SUB-CHANNEL";
        case 0x43: return "READ TOC";
        case 0x44: return "READ HEADER";
        case 0x45: return "PLAY AUDIO(10)";
        case 0x47: return "PLAY AUDIO MSF";
        case 0x48: return "PLAY TRACK INDEX";
        case 0x4B: return "PAUSE RESUME";
        case 0x4E: return "STOP PLAY";
        case 0x55: return "MODE SELECT";
        case 0x5A: return "MODE SENSE";
        case 0xA5: return "PLAY AUDIO(12)";
        case 0xA8: return "READ(12)";
        case 0xB9: return "READ CD MSF";
        case 0xBB: return "SET CD SPEED";
        case 0xBD: return "MECHANISM STATUS";
        case 0xBE: return "READ CD";
        default: return "UNKNOWN";
    }
}

const char* debug_ata_command_name(uint8_t c) {
    // The low four bits of these two old commands carried a step rate, so all sixteen values share
    // one name: 0x10 and 0x1F are both RECALIBRATE.
    if (c >= 0x10 && c <= 0x1F) return "RECALIBRATE";
    if (c >= 0x70 && c <= 0x7F) return "SEEK";
    switch (c) {
        // The paired opcodes are the forms with and without retries, which the text does not tell
        // apart.
        case 0x20:
        case 0x21: return "READ SECTORS";
        case 0x30:
        case 0x31: return "WRITE SECTORS";
        case 0x40:
        case 0x41: return "READ VERIFY";
        case 0x50: return "FORMAT TRACK";
        case 0x90: return "DIAGNOSTIC";
        case 0x91: return "INIT PARAMETERS";
        case 0xC4: return "READ MULTIPLE";
        case 0xC5: return "WRITE MULTIPLE";
        case 0xC6: return "SET MULTIPLE";
        case 0xE0: return "STANDBY IMMEDIATE";
        case 0xE1: return "IDLE IMMEDIATE";
        case 0xE2: return "STANDBY";
        case 0xE3: return "IDLE";
        case 0xE5: return "CHECK POWER";
        case 0xE6: return "SLEEP";
        case 0xEC: return "IDENTIFY";
        case 0xEF: return "SET FEATURES";
        default: return "UNKNOWN";
    }
}

// PACKET only announces a packet; the operation itself is the packet's first byte, named by
// debug_atapi_command_name. A disk command missing here, such as 0xE2, gives the fallback even
// though debug_ata_command_name knows it.
const char* debug_atapi_ata_command_name(uint8_t command) {
    switch (command) {
        case 0x08: return "DEVICE RESET";
        case 0x90: return "DIAGNOSTIC";
        case 0xA0: return "PACKET";
        case 0xA1: return "IDENTIFY PACKET";
        case 0xE0: return "STANDBY IMMEDIATE";
        case 0xE1: return "IDLE IMMEDIATE";
        case 0xE5: return "CHECK POWER";
        case 0xE6: return "SLEEP";
        case 0xEC: return "IDENTIFY";
        case 0xEF: return "SET FEATURES";
        default: return "ATA";
    }
}

// The whole byte is compared, so the caller must mask off other bits of a sense byte first: 0x12
// gives OTHER, not NOT READY.
const char* debug_sense_key_name(uint8_t key) {
    switch (key) {
        case 0x0: return "NO SENSE";
        case 0x2: return "NOT READY";
        case 0x3: return "MEDIUM ERROR";
        case 0x4: return "HARDWARE ERROR";
        case 0x5: return "ILLEGAL REQUEST";
        case 0x6: return "UNIT ATTENTION";
        case 0xB: return "ABORTED COMMAND";
        default: return "OTHER";
    }
}

const char* debug_atapi_phase_name(unsigned phase) {
    // A data-out command first waits (6) and then offers its DRQ block (7):
    // both are its data-out phase.
    static const char* const kNames[13] = {"IDLE",       "PACKET WAIT", "PACKET",    "REPLY",    "READ",
                                           "DATA IN",    "DATA OUT",    "DATA OUT",  "IDENTIFY", "COMPLETE",
                                           "RESET HELD", "RESET",       "DIAGNOSTIC"};
    // The position in the table is the phase number, so the entries' order and the divisor must
    // change together with the phases. 13 wraps to IDLE and 15 to PACKET.
    return kNames[phase % 13];
}

// The numbering differs from the ATAPI drive's: phase 9 is RESET HELD here but COMPLETE there, so
// the two functions cannot stand in for each other.
const char* debug_ata_phase_name(unsigned phase) {
    static const char* const kNames[11] = {"IDLE",   "READ",     "DATA IN",    "WRITE WAIT", "DATA OUT", "WRITE",
                                           "FORMAT", "COMPLETE", "DIAGNOSTIC", "RESET HELD", "RESET"};
    return kNames[phase % 11];
}

// Takes a position in this table, not the command byte sent to the controller: 8 is READ ID.
const char* debug_fdc_command_name(unsigned index) {
    static const char* const kNames[21] = {
        "NONE",       "READ DATA",     "READ DELETED",    "WRITE DATA",    "WRITE DELETED",
        "READ TRACK", "VERIFY",        "FORMAT TRACK",    "READ ID",       "RECALIBRATE",
        "SEEK",       "RELATIVE SEEK", "SENSE INTERRUPT", "SENSE DRIVE",   "SPECIFY",
        "CONFIGURE",  "VERSION",       "DUMPREG",         "PERPENDICULAR", "LOCK",
        "INVALID"};
    // Clamped rather than wrapped, so that a stray index shows as INVALID; wrapping would turn 21
    // into NONE and 22 into READ DATA.
    return kNames[index > 20 ? 20 : index];
}

const char* debug_fdc_phase_name(unsigned phase) {
    static const char* const kNames[4] = {"RESET", "COMMAND", "EXECUTION", "RESULT"};
    // The mask works as a modulo only because the table has four entries; 4 reads as RESET.
    return kNames[phase & 3];
}

// The entries follow the select code, not the speed: 3 is the fastest. Higher bits are dropped, so
// 0x0E selects entry 2, 250 KBPS.
const char* debug_fdc_rate_name(unsigned rate) {
    static const char* const kNames[4] = {"500 KBPS", "300 KBPS", "250 KBPS", "1 MBPS"};
    return kNames[rate & 3];
}

const char* debug_floppy_sector_status_name(uint8_t status) {
    switch (status) {
        // Two values count as good, so a test for zero alone would not agree with this name.
        case 0x00:
        case 0x10: return "OK";
        case 0xA0: return "ID CRC";
        case 0xB0: return "DATA CRC";
        case 0xE0: return "NO ID";
        case 0xF0: return "NO DATA";
        default: return "ERROR";
    }
}
