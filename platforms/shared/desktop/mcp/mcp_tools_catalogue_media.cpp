// Tool records: Media, drives and the open game.

// Descriptions are written for the agent: what the tool does, its limits
// and its defaults; the input schemas are what the argument check enforces.

#include "mcp/mcp_catalogue_common.h"

using nlohmann::json;

// Fills the tool list with the records for CD, floppy and hard disk media and for the open game.
// Each record goes through MakeTool with a name, a title, the text the agent reads, a kind
// constant and an input schema; tools without arguments pass EmptySchema(). No drive is touched
// here: the function only appends JSON to list, so list must be an array or null when it's passed
// in. The records lean on each other by name, since several descriptions send the agent on to
// another tool, so a renamed tool has to be followed through the texts.
void McpToolRegistry::AddMediaTools(json& list) {
    // Slots run 0-3 here and in the id limits of attach_hard_disk, detach_hard_disk,
    // save_hard_disk and read_hard_disk_sector. A change in the number of slots has to reach this
    // text and those four schemas together, as minimum and maximum decide which ids get through.
    list.push_back(MakeTool(
        "get_media_info", "Get Media Info",
        "Read the loaded media, the built-in BIOS images, the floppy drives (image, media, geometry, write protect, "
        "head, changes) and hard disk slots 0-3 (image, geometry, translation, write protect, unwritten blocks).",
        kReadQuery, EmptySchema()));
    // The link to load_media is by name: the field is called file_path in both, so a value can be
    // passed on as it is. These are plain strings, so renaming one side breaks the chain without a
    // compile error.
    list.push_back(
        MakeTool("list_recent_media", "List Recent Media",
                 "List recent CD images with file_path values for load_media, recent floppies and hard disks.",
                 kReadQuery, EmptySchema()));
    // Only file_path is required; the kind of file decides what the call does. Size separates the
    // two uses of .img and .hdm, which insert_floppy takes as well: a 1440 KB .img is below the 8
    // MB line and doesn't count as a hard disk, a 40 MB one does. target has a meaning just for a
    // game descriptor, and stop_at_start just when the load starts the machine. The schema doesn't
    // express those conditions, so the two descriptions have to.
    list.push_back(MakeTool(
        "load_media", "Load Media",
        "Load media from a local file. A hard disk image (.hdd, .h0-.h3, .img or .hdm over 8 MB, fixed .vhd, hard disk "
        ".chd) attaches to its slot or the first free one, powering on an empty machine. A game descriptor (.krvx), or "
        "a folder or ZIP with one in its root, opens its game on a C: made from DOS and the game's folder, read in "
        "place; any other folder or ZIP opens at the DOS prompt in it. The answer is get_game_info's.",
        kHostFilesDestructive,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"file_path", json::object({{"type", "string"}, {"description", "Absolute path."}})},
                   {"target",
                    json::object(
                        {{"type", "string"},
                         {"description",
                          "For a game descriptor: what runs at boot. Default game, the program the game's choice "
                          "names. voodoo runs its 3dfx program with the 3dfx Voodoo fitted, for this session. debug "
                          "runs the game's program through ZAZAVA, reporting it to the program tools."},
                         {"enum", json::array({"game", "voodoo", "setup", "prompt", "debug"})}})},
                   {"stop_at_start",
                    json::object({{"type", "boolean"},
                                  {"description",
                                   "When the load starts the machine, stop in the debugger before the first "
                                   "instruction; the answer's paused tells. Default: the Start Paused setting."}})}})},
             {"required", json::array({"file_path"})},
             {"additionalProperties", false}})));
    // index is tied to insert by its description alone and stays out of required, because eject
    // and close have no use for it. An insert without index therefore passes the schema and is
    // left to the code behind the tool. Both limits are inclusive, so 0-255 allows 256 discs.
    list.push_back(MakeTool(
        "cdrom_tray", "CD-ROM Tray",
        "Work the CD-ROM tray: eject the CD, even when software locked it; close the tray, so a disc inside spins up "
        "and reports a change; or insert a disc of the .m3u playlist into the empty drive. The machine keeps running; "
        "load_media inserts other images.",
        kHostFiles,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"action", json::object({{"type", "string"}, {"enum", json::array({"eject", "close", "insert"})}})},
                   {"index", json::object({{"type", "integer"},
                                           {"description", "insert: disc index from the get_cdrom_status playlist."},
                                           {"minimum", 0},
                                           {"maximum", 255}})}})},
             {"required", json::array({"action"})},
             {"additionalProperties", false}})));
    // Leaving out write_protected isn't the same as sending false: without it the drive's setting
    // stays in force, while false overrides that setting for this one insert. A default of false
    // in the schema would blur the two, so the rule stands in the description.
    list.push_back(MakeTool(
        "insert_floppy", "Insert Floppy",
        "Insert a floppy image (.d77, .d88, .hdm, .img, .xdf, .mfm, .m3u or .zip); the previous disk's changes are "
        "saved first.",
        kHostFiles,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"drive", json::object({{"type", "integer"}, {"minimum", 0}, {"maximum", 1}})},
                   {"file_path", json::object({{"type", "string"}, {"description", "Absolute path."}})},
                   {"write_protected",
                    json::object({{"type", "boolean"},
                                  {"description", "For this insert only. Default keeps the drive's setting."}})}})},
             {"required", json::array({"drive", "file_path"})},
             {"additionalProperties", false}})));
    // With type and formatted left out, the result is a 1440 KB disk with an empty FAT12 file
    // system. The path and formatted depend on each other: false goes with .d77, a rule given in
    // the text and not in the schema. The sizes are exact strings from a list, so '1440kb' is
    // accepted, but the number 1440 or '1.44MB' is not.
    list.push_back(MakeTool(
        "create_blank_floppy", "Create Blank Floppy",
        "Create a blank floppy image file and insert it, like New Blank Disk; an existing file is never replaced.",
        kHostFiles,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"drive", json::object({{"type", "integer"}, {"minimum", 0}, {"maximum", 1}})},
                   {"file_path",
                    json::object({{"type", "string"}, {"description", "Absolute path: .d77, .img or .ima."}})},
                   {"type", json::object({{"type", "string"},
                                          {"description", "Default 1440kb."},
                                          {"enum", json::array({"360kb", "720kb", "1200kb", "1440kb", "2880kb"})}})},
                   {"formatted",
                    json::object(
                        {{"type", "boolean"},
                         {"description",
                          "true (default) for an empty FAT12 disk, false for an unformatted one (.d77 only)."}})}})},
             {"required", json::array({"drive", "file_path"})},
             {"additionalProperties", false}})));
    // json::array makes the one-name required list explicit, instead of leaving a one-element
    // brace list to the library's guessing. json::object does the same for the maps, and it throws
    // when its list isn't made of key and value pairs, so a misplaced brace shows up when the list
    // is built.
    list.push_back(MakeTool(
        "eject_floppy", "Eject Floppy", "Eject a drive's disk; its changes are saved first.", kSetting,
        json::object({{"type", "object"},
                      {"properties",
                       json::object({{"drive", json::object({{"type", "integer"}, {"minimum", 0}, {"maximum", 1}})}})},
                      {"required", json::array({"drive"})},
                      {"additionalProperties", false}})));
    // load_media answers in this form too, so a change to the fields described here concerns both
    // tools. With no game open the call still gives an answer, and a caller has to test open
    // before it relies on the other keys.
    list.push_back(
        MakeTool("get_game_info", "Get Game Info",
                 "Read the game open from a .krvx descriptor: each key and its layer (descriptor or override), the "
                 "machine and where each value came from, target, program and 3dfx program, the DOS it boots, save "
                 "folder, session recovery and the last write-back with its conflicts. open is false with no game.",
                 kReadQuery, EmptySchema()));
    // Two uses share this record. Without create_size_mb the path names something that exists;
    // with it, a new raw image is made first, and formatted applies to this use alone. The minimum
    // of 1 suits blank disks: 20 with formatted false fits the text, while 20 with the default is
    // below the 33 MB that a formatted disk needs. The maximum of 2047 MB is 2,146,435,072 bytes,
    // just under 2 GB.
    list.push_back(MakeTool(
        "attach_hard_disk", "Attach Hard Disk",
        "Attach a raw image of 512-byte sectors, a folder or a ZIP to a slot; a running machine takes it at the next "
        "reset. A folder or ZIP becomes a FAT16 disk read in place, its changes written back on detach (a ZIP's to its "
        "save folder). create_size_mb first creates a blank image, never replacing a file.",
        kHostFiles,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"id",
                    json::object(
                        {{"type", "integer"}, {"description", "Hard disk slot."}, {"minimum", 0}, {"maximum", 3}})},
                   {"file_path", json::object({{"type", "string"},
                                               {"description",
                                                "Absolute path: .hdd, .h0-.h3, .img over 8 MB, a fixed .vhd, a hard "
                                                "disk .chd, a folder or a .zip."}})},
                   {"write_protected",
                    json::object({{"type", "boolean"},
                                  {"description",
                                   "Default: the slot's Write Protected setting; read-only files attach protected."}})},
                   {"create_size_mb", json::object({{"type", "integer"}, {"minimum", 1}, {"maximum", 2047}})},
                   {"formatted", json::object({{"type", "boolean"},
                                               {"description",
                                                "With create_size_mb: true (default) for an empty FAT16 disk of 33 MB "
                                                "or more, false for a blank disk that needs FDISK and FORMAT."}})}})},
             {"required", json::array({"id", "file_path"})},
             {"additionalProperties", false}})));
    // The changes are written before the disk goes, which matters most for a folder or ZIP from
    // attach_hard_disk, as detaching is when their changes go back. In a running machine the guest
    // keeps the disk until the next reset.
    list.push_back(
        MakeTool("detach_hard_disk", "Detach Hard Disk",
                 "Detach a slot's disk after writing its changes; a running machine at the next reset.", kSetting,
                 json::object({{"type", "object"},
                               {"properties", json::object({{"id", json::object({{"type", "integer"},
                                                                                 {"description", "Hard disk slot."},
                                                                                 {"minimum", 0},
                                                                                 {"maximum", 3}})}})},
                               {"required", json::array({"id"})},
                               {"additionalProperties", false}})));
    // Closes the gap left by the 2 s delay: a host program that opens an image right after a guest
    // write could otherwise read old sectors. There is no slot argument, as one call serves the
    // hard disks together.
    list.push_back(
        MakeTool("flush_hard_disks", "Flush Hard Disks",
                 "Write the hard disks' changes to their image files now instead of after 2 s without writes.",
                 kHostWrite, EmptySchema()));
    // Unwritten changes are part of the copy, so flush_hard_disks isn't needed first. Existing
    // files are never replaced, so a second save needs a new file_path. The warning is there
    // because a copy can fall between two DOS writes, for example with a directory entry already
    // updated and its FAT chain not yet. descriptor depends on id 0 and an open game, which the
    // schema doesn't check.
    list.push_back(MakeTool(
        "save_hard_disk", "Save Hard Disk",
        "Save a slot's disk as it is now, unwritten changes included, to a new raw image: a game's live C:, a folder, "
        "a ZIP or an image. The disk in use stays the same. warning says what doesn't add up when DOS was writing to "
        "it.",
        kHostFiles,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"id",
                    json::object(
                        {{"type", "integer"}, {"description", "Hard disk slot."}, {"minimum", 0}, {"maximum", 3}})},
                   {"file_path",
                    json::object(
                        {{"type", "string"},
                         {"description",
                          "Absolute path of the new image, .hdd or .img. An existing file is never replaced."}})},
                   {"descriptor",
                    json::object({{"type", "boolean"},
                                  {"description",
                                   "With id 0 and a game open, also save a .krvx next to the image that plays it with "
                                   "the game's settings, never replacing a file. Default: false."}})}})},
             {"required", json::array({"id", "file_path"})},
             {"additionalProperties", false}})));
    // lba counts sectors from 0, so 2048 is the sector at byte 1,048,576 of the disk. It has a
    // floor but no maximum, because the last sector depends on the disk in the slot. The result
    // can differ from the same bytes in the image file until the changes are flushed.
    list.push_back(MakeTool(
        "read_hard_disk_sector", "Read Hard Disk Sector",
        "Read a 512-byte sector as the guest sees it, unwritten changes included, without bus traffic.", kReadQuery,
        json::object({{"type", "object"},
                      {"properties", json::object({{"id", json::object({{"type", "integer"},
                                                                        {"description", "Hard disk slot."},
                                                                        {"minimum", 0},
                                                                        {"maximum", 3}})},
                                                   {"lba", json::object({{"type", "integer"}, {"minimum", 0}})}})},
                      {"required", json::array({"id", "lba"})},
                      {"additionalProperties", false}})));
    // A second call puts the disks back where they were, so a caller that missed the answer should
    // look at get_media_info before it tries again.
    list.push_back(
        MakeTool("swap_floppies", "Swap Floppies", "Swap the disks in drives 0 and 1.", kPlain, EmptySchema()));
    // Both arguments are required: the caller names the wanted state instead of toggling it, so
    // repeating the call does no harm. write_protected in insert_floppy is different, as it may be
    // left out there.
    list.push_back(MakeTool(
        "set_floppy_write_protect", "Set Floppy Write Protect", "Set or clear the write protect tab of a drive's disk.",
        kSetting,
        json::object({{"type", "object"},
                      {"properties",
                       json::object({{"drive", json::object({{"type", "integer"}, {"minimum", 0}, {"maximum", 1}})},
                                     {"write_protected",
                                      json::object({{"type", "boolean"}, {"description", "true protects."}})}})},
                      {"required", json::array({"drive", "write_protected"})},
                      {"additionalProperties", false}})));
}
