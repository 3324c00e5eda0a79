/*
 * Checks the lookups that turn raw storage numbers (commands, sense keys, phases, data rates,
 * sector status) into display names. One table pairs a lookup and a value with the expected name,
 * and a single loop runs through it. Some lookups take a byte and others an unsigned, so the
 * byte-sized ones get small wrappers with a common signature. A new value therefore needs just a
 * row, and a new byte-sized family a wrapper as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "trace/storage_names.h"

namespace {

// lookup is a plain function pointer, so a row can hold a wrapper or a function that already takes
// an unsigned, such as debug_fdc_command_name. A function with a uint8_t parameter does not
// convert to this type, which is why it needs a wrapper.
struct NameCase {
    const char* (*lookup)(unsigned value);
    unsigned value;
    const char* name;
};

// Byte-sized lookups widened so that one table covers every family.
const char* Packet(unsigned v) { return debug_atapi_command_name(uint8_t(v)); }
// Some names cover a range: 0x10 and 0x1F both read RECALIBRATE, 0x70 and 0x7F both SEEK. 0x20 and
// 0x21 are a pair, and 0x22 is already UNKNOWN.
const char* Ata(unsigned v) { return debug_ata_command_name(uint8_t(v)); }
// The same byte can read differently from the lookup above: 0xA0 and 0xA1 are named here but
// UNKNOWN there, while 0x91 is named there and plain ATA here. ATA takes the place of UNKNOWN as
// the fallback.
const char* AtapiAta(unsigned v) { return debug_atapi_ata_command_name(uint8_t(v)); }
// Keys such as 1, 7 and 0x0F share the fallback OTHER, while 0 keeps a name of its own, NO SENSE.
const char* Sense(unsigned v) { return debug_sense_key_name(uint8_t(v)); }
// Works on a status byte, not an index: 0x00 and 0x10 both give OK, 0xA0, 0xB0, 0xE0 and 0xF0 have
// their own text, and 0x01 and 0x20 give ERROR.
const char* SectorStatus(unsigned v) { return debug_floppy_sector_status_name(uint8_t(v)); }

}  // namespace

// Every row of each table, the values between named ones and the wrap-arounds
// that the drives' phase bytes and the controller's wider values go through.
TEST(StorageNames, EveryTableRowAndItsNeighbours) {
    // Values past the end follow two rules. Phases and rates wrap round: with 13 ATAPI phases 13
    // is IDLE again and 255 = 19 * 13 + 8 is IDENTIFY, with 11 ATA phases 12 is READ, and with
    // four controller phases 6 is EXECUTION. The controller's command number does not wrap: 20, 25
    // and 0xFFFFFFFF read INVALID. Adding a phase changes the modulus and so the names expected in
    // the wrap rows.
    const NameCase cases[] = {
        {Packet, 0x00, "TEST UNIT READY"},
        {Packet, 0x03, "REQUEST SENSE"},
        {Packet, 0x12, "INQUIRY"},
        {Packet, 0x1B, "START STOP UNIT"},
        {Packet, 0x1E, "PREVENT ALLOW"},
        {Packet, 0x25, "READ CAPACITY"},
        {Packet, 0x28, "READ(10)"},
        {Packet, 0x2B, "SEEK"},
        {Packet, 0x42, "READ SUB-CHANNEL"},
        {Packet, 0x43, "READ TOC"},
        {Packet, 0x44, "READ HEADER"},
        {Packet, 0x45, "PLAY AUDIO(10)"},
        {Packet, 0x47, "PLAY AUDIO MSF"},
        {Packet, 0x48, "PLAY TRACK INDEX"},
        {Packet, 0x4B, "PAUSE RESUME"},
        {Packet, 0x4E, "STOP PLAY"},
        {Packet, 0x55, "MODE SELECT"},
        {Packet, 0x5A, "MODE SENSE"},
        {Packet, 0xA5, "PLAY AUDIO(12)"},
        {Packet, 0xA8, "READ(12)"},
        {Packet, 0xB9, "READ CD MSF"},
        {Packet, 0xBB, "SET CD SPEED"},
        {Packet, 0xBD, "MECHANISM STATUS"},
        {Packet, 0xBE, "READ CD"},
        {Packet, 0x4A, "UNKNOWN"},
        {Packet, 0x01, "UNKNOWN"},
        {Packet, 0xFF, "UNKNOWN"},

        {Ata, 0x10, "RECALIBRATE"},
        {Ata, 0x1F, "RECALIBRATE"},
        {Ata, 0x0F, "UNKNOWN"},
        {Ata, 0x20, "READ SECTORS"},
        {Ata, 0x21, "READ SECTORS"},
        {Ata, 0x22, "UNKNOWN"},
        {Ata, 0x30, "WRITE SECTORS"},
        {Ata, 0x31, "WRITE SECTORS"},
        {Ata, 0x40, "READ VERIFY"},
        {Ata, 0x41, "READ VERIFY"},
        {Ata, 0x50, "FORMAT TRACK"},
        {Ata, 0x70, "SEEK"},
        {Ata, 0x7F, "SEEK"},
        {Ata, 0x80, "UNKNOWN"},
        {Ata, 0x90, "DIAGNOSTIC"},
        {Ata, 0x91, "INIT PARAMETERS"},
        {Ata, 0xC4, "READ MULTIPLE"},
        {Ata, 0xC5, "WRITE MULTIPLE"},
        {Ata, 0xC6, "SET MULTIPLE"},
        {Ata, 0xE0, "STANDBY IMMEDIATE"},
        {Ata, 0xE1, "IDLE IMMEDIATE"},
        {Ata, 0xE2, "STANDBY"},
        {Ata, 0xE3, "IDLE"},
        {Ata, 0xE5, "CHECK POWER"},
        {Ata, 0xE6, "SLEEP"},
        {Ata, 0xEC, "IDENTIFY"},
        {Ata, 0xEF, "SET FEATURES"},
        {Ata, 0xE7, "UNKNOWN"},
        {Ata, 0xA0, "UNKNOWN"},
        {Ata, 0xA1, "UNKNOWN"},

        {AtapiAta, 0x08, "DEVICE RESET"},
        {AtapiAta, 0x90, "DIAGNOSTIC"},
        {AtapiAta, 0xA0, "PACKET"},
        {AtapiAta, 0xA1, "IDENTIFY PACKET"},
        {AtapiAta, 0xE0, "STANDBY IMMEDIATE"},
        {AtapiAta, 0xE1, "IDLE IMMEDIATE"},
        {AtapiAta, 0xE5, "CHECK POWER"},
        {AtapiAta, 0xE6, "SLEEP"},
        {AtapiAta, 0xEC, "IDENTIFY"},
        {AtapiAta, 0xEF, "SET FEATURES"},
        {AtapiAta, 0x91, "ATA"},
        {AtapiAta, 0x20, "ATA"},

        {Sense, 0, "NO SENSE"},
        {Sense, 1, "OTHER"},
        {Sense, 2, "NOT READY"},
        {Sense, 3, "MEDIUM ERROR"},
        {Sense, 4, "HARDWARE ERROR"},
        {Sense, 5, "ILLEGAL REQUEST"},
        {Sense, 6, "UNIT ATTENTION"},
        {Sense, 7, "OTHER"},
        {Sense, 0x0B, "ABORTED COMMAND"},
        {Sense, 0x0F, "OTHER"},

        {debug_atapi_phase_name, 0, "IDLE"},
        {debug_atapi_phase_name, 1, "PACKET WAIT"},
        {debug_atapi_phase_name, 2, "PACKET"},
        {debug_atapi_phase_name, 3, "REPLY"},
        {debug_atapi_phase_name, 4, "READ"},
        {debug_atapi_phase_name, 5, "DATA IN"},
        {debug_atapi_phase_name, 6, "DATA OUT"},
        {debug_atapi_phase_name, 7, "DATA OUT"},
        {debug_atapi_phase_name, 8, "IDENTIFY"},
        {debug_atapi_phase_name, 9, "COMPLETE"},
        {debug_atapi_phase_name, 10, "RESET HELD"},
        {debug_atapi_phase_name, 11, "RESET"},
        {debug_atapi_phase_name, 12, "DIAGNOSTIC"},
        {debug_atapi_phase_name, 13, "IDLE"},
        {debug_atapi_phase_name, 255, "IDENTIFY"},

        {debug_ata_phase_name, 0, "IDLE"},
        {debug_ata_phase_name, 1, "READ"},
        {debug_ata_phase_name, 2, "DATA IN"},
        {debug_ata_phase_name, 3, "WRITE WAIT"},
        {debug_ata_phase_name, 4, "DATA OUT"},
        {debug_ata_phase_name, 5, "WRITE"},
        {debug_ata_phase_name, 6, "FORMAT"},
        {debug_ata_phase_name, 7, "COMPLETE"},
        {debug_ata_phase_name, 8, "DIAGNOSTIC"},
        {debug_ata_phase_name, 9, "RESET HELD"},
        {debug_ata_phase_name, 10, "RESET"},
        {debug_ata_phase_name, 11, "IDLE"},
        {debug_ata_phase_name, 12, "READ"},

        {debug_fdc_command_name, 0, "NONE"},
        {debug_fdc_command_name, 1, "READ DATA"},
        {debug_fdc_command_name, 2, "READ DELETED"},
        {debug_fdc_command_name, 3, "WRITE DATA"},
        {debug_fdc_command_name, 4, "WRITE DELETED"},
        {debug_fdc_command_name, 5, "READ TRACK"},
        {debug_fdc_command_name, 6, "VERIFY"},
        {debug_fdc_command_name, 7, "FORMAT TRACK"},
        {debug_fdc_command_name, 8, "READ ID"},
        {debug_fdc_command_name, 9, "RECALIBRATE"},
        {debug_fdc_command_name, 10, "SEEK"},
        {debug_fdc_command_name, 11, "RELATIVE SEEK"},
        {debug_fdc_command_name, 12, "SENSE INTERRUPT"},
        {debug_fdc_command_name, 13, "SENSE DRIVE"},
        {debug_fdc_command_name, 14, "SPECIFY"},
        {debug_fdc_command_name, 15, "CONFIGURE"},
        {debug_fdc_command_name, 16, "VERSION"},
        {debug_fdc_command_name, 17, "DUMPREG"},
        {debug_fdc_command_name, 18, "PERPENDICULAR"},
        {debug_fdc_command_name, 19, "LOCK"},
        {debug_fdc_command_name, 20, "INVALID"},
        {debug_fdc_command_name, 25, "INVALID"},
        {debug_fdc_command_name, 0xFFFFFFFFu, "INVALID"},

        {debug_fdc_phase_name, 0, "RESET"},
        {debug_fdc_phase_name, 1, "COMMAND"},
        {debug_fdc_phase_name, 2, "EXECUTION"},
        {debug_fdc_phase_name, 3, "RESULT"},
        {debug_fdc_phase_name, 6, "EXECUTION"},

        {debug_fdc_rate_name, 0, "500 KBPS"},
        {debug_fdc_rate_name, 1, "300 KBPS"},
        {debug_fdc_rate_name, 2, "250 KBPS"},
        {debug_fdc_rate_name, 3, "1 MBPS"},
        {debug_fdc_rate_name, 7, "1 MBPS"},
        {debug_fdc_rate_name, 4, "500 KBPS"},

        {SectorStatus, 0x00, "OK"},
        {SectorStatus, 0x10, "OK"},
        {SectorStatus, 0xA0, "ID CRC"},
        {SectorStatus, 0xB0, "DATA CRC"},
        {SectorStatus, 0xE0, "NO ID"},
        {SectorStatus, 0xF0, "NO DATA"},
        {SectorStatus, 0x01, "ERROR"},
        {SectorStatus, 0x20, "ERROR"},
    };
    for (const NameCase& c : cases) {
        // The std::string makes this compare characters, where two char pointers would be compared
        // as addresses. A lookup must therefore return a real string for unknown values too, since
        // a std::string cannot be built from null. The value is printed in decimal, so 0xA8 shows
        // as 168.
        EXPECT_EQ(std::string(c.lookup(c.value)), c.name) << "value " << c.value;
    }
}
