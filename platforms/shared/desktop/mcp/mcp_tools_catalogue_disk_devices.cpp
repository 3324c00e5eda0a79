// Tool records: The CD-ROM drive, the floppy controller and the IDE channels.

// Descriptions are written for the agent: what the tool does, its limits
// and its defaults; the input schemas are what the argument check enforces.

#include "mcp/mcp_catalogue_common.h"

using nlohmann::json;

// Appends six tool records to the caller's list, one MakeTool call each; none of the tools runs
// here. Records keep the order of the calls and nothing looks for duplicates, so a second call on
// the same list adds them all again. list has to be an array or null: push_back turns null into an
// array and throws on other JSON types. Four tools take no arguments and pass EmptySchema, while
// the two sector readers spell out their arguments and bounds.
void McpToolRegistry::AddDiskDeviceTools(json& list) {
    list.push_back(MakeTool("get_cdrom_status", "Get CD-ROM Status",
                            "Read the ATAPI CD-ROM drive (tray, disc, motor, head, read-ahead, last packet, sense, "
                            "audio and volumes), CD audio playback and the .m3u playlist.",
                            kReadQuery, EmptySchema()));
    list.push_back(MakeTool(
        "list_cdrom_tracks", "List CD-ROM Tracks",
        "List the disc TOC: track type, absolute MSF and LBA ranges, length, pregap, and the track under the head.",
        kReadQuery, EmptySchema()));
    // mode isn't in required, so a call with just lba is valid, and the description is where the
    // agent learns the default. At 75 frames a second, MSF 00:02:00 is LBA 0 and 00:03:10 is 75 +
    // 10 = 85. json::array keeps the single required name a list; bare braces around one string
    // can collapse to a plain string, which JSON Schema doesn't accept there.
    list.push_back(MakeTool(
        "read_cdrom_sector", "Read CD-ROM Sector",
        "Read a CD image sector as hex: 2048 data bytes or the raw 2352. It doesn't move the head; not for physical "
        "drives.",
        kReadQuery,
        json::object({{"type", "object"},
                      {"properties",
                       json::object({{"lba", json::object({{"type", "integer"},
                                                           {"description",
                                                            "LBA from the program area start (MSF minus 00:02:00)."},
                                                           {"minimum", 0}})},
                                     {"mode", json::object({{"type", "string"},
                                                            {"description", "Default user."},
                                                            {"enum", json::array({"user", "raw"})}})}})},
                      {"required", json::array({"lba"})},
                      {"additionalProperties", false}})));
    list.push_back(MakeTool("get_fdc_status", "Get FDC Status",
                            "Read the 82077 floppy controller: DOR, MSR, change line, data rate, phase, command and "
                            "result bytes, PCN per drive, Specify and Configure, and the INT and DRQ lines.",
                            kReadQuery, EmptySchema()));
    list.push_back(
        MakeTool("get_ide_status", "Get IDE Status",
                 "Read both IDE channels: task file registers, device control, command, phase, transfer position, and "
                 "per device status, error, pending interrupt, geometry, translation, head position and read-ahead.",
                 kReadQuery, EmptySchema()));
    // sector stays out of required because leaving it out selects the track listing. 0 is a valid
    // ID, so it can't stand for "no sector". Bounds are inclusive: cylinder 81 passes and 82 is
    // refused. When an ID occurs twice on a track, only the first match comes back; the listing
    // shows both.
    list.push_back(MakeTool(
        "read_floppy_sector", "Read Floppy Sector",
        "Read the first sector with ID R on a track (IDs, density, deleted mark, status, hex data), or without sector "
        "list the track's sectors in disk order.",
        kReadQuery,
        json::object({{"type", "object"},
                      {"properties",
                       json::object({{"drive", json::object({{"type", "integer"}, {"minimum", 0}, {"maximum", 1}})},
                                     {"cylinder", json::object({{"type", "integer"}, {"minimum", 0}, {"maximum", 81}})},
                                     {"head", json::object({{"type", "integer"}, {"minimum", 0}, {"maximum", 1}})},
                                     {"sector", json::object({{"type", "integer"},
                                                              {"description", "Sector ID R; omit to list the track."},
                                                              {"minimum", 0},
                                                              {"maximum", 255}})}})},
                      {"required", json::array({"drive", "cylinder", "head"})},
                      {"additionalProperties", false}})));
}
