// CD-ROM tools: the drive's status, its disc's tracks and sectors, the tray
// and the .m3u playlist.
//
// This machine has no ATAPI CD-ROM drive, CD media or CD audio player yet:
// the drive reads as not fitted, no disc is ever in it and the playlist is
// empty, and each tool gives the answer its own rules give for that state.

#include <string>

#include "emu.h"
#include "korvane_core.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_tool_record.h"

using nlohmann::json;

namespace {

json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// A disc image is in the drive and ready; the ATAPI drive is part of the
// machine. Neither holds without CD media and the drive.
bool DiscReady(const McpToolContext*) { return false; }
bool DriveFitted(const McpToolContext*) { return false; }

// The media job or the loading thread is at work.
bool MediaLoadBusy() { return emu_media_loading == 1; }

}  // namespace

json& McpToolContext::GetCdromStatus(json& result) {
    // Without the drive only these three members; without a ready image no
    // head fields.
    json drive = json::object({{"fitted", DriveFitted(this)}, {"state", "idle"}, {"position", "none"}});
    json media = json::object({{"ready", DiscReady(this)}});
    result = json::object(
        {{"drive", drive}, {"media", media}, {"audio", GetCdromAudioStatus()}, {"playlist", GetCdromPlaylistStatus()}});
    return result;
}

json McpToolContext::GetCdromAudioStatus() {
    // No CD audio player: it never plays, and no mixer mutes its source.
    return json::object({{"state", "idle"}, {"cdda_muted", false}});
}

json McpToolContext::GetCdromPlaylistStatus() {
    json discs = json::array();
    for (size_t i = 0; i < emu_cdrom_playlist.size(); ++i) {
        const std::string& path = emu_cdrom_playlist[i];
        const size_t slash = path.find_last_of("/\\");
        discs.push_back(json::object({{"index", i},
                                      {"name", slash == std::string::npos ? path : path.substr(slash + 1)},
                                      {"file_path", path},
                                      {"current", static_cast<int64_t>(i) == emu_cdrom_playlist_index}}));
    }
    return json::object({{"discs", discs}, {"drive_empty", !DiscReady(this)}});
}

json McpToolContext::CdromTrayInsert(int64_t index) {
    json result;
    if (index < 0) return Fail(result, "insert needs index, a disc of the get_cdrom_status playlist");
    if (static_cast<uint64_t>(index) >= emu_cdrom_playlist.size()) {
        return Fail(result, "No disc " + std::to_string(index) + " in the playlist");
    }
    if (MediaLoadBusy()) return Fail(result, "Another media load is already in progress");
    if (DiscReady(this)) return Fail(result, "Eject the CD first, as the CD-ROM menu does");
    // Without the drive there is nothing to load the disc into.
    return Fail(result, "Failed to load the playlist disc");
}

json& McpToolContext::ListCdromTracks(json& result) { return Fail(result, "No CD-ROM inserted"); }

json& McpToolContext::ReadCdromSector(json& result, int64_t /*lba*/, const std::string& /*mode*/) {
    // The disc is checked first: lba and mode are judged against a disc only.
    return Fail(result, "No CD-ROM inserted");
}

json& McpToolContext::CdromTrayEject(json& result) {
    if (MediaLoadBusy()) return Fail(result, "Another media load is in progress");
    return Fail(result, "No CD in the drive");
}

json& McpToolContext::CdromTrayClose(json& result) {
    // The drive is checked before the media job.
    return Fail(result, "No CD-ROM drive is fitted");
}

// The records of this family, in tool list order.

namespace {

using namespace mcp_schema;
using namespace mcp_tool_args;

bool CheckCdromLba(McpToolContext* context, const json& args, json& result) {
    auto it = args.find("lba");
    if (it == args.end() || !it->is_number_integer() ||
        (it->is_number_integer() && !it->is_number_unsigned() && it->get<int64_t>() < 0)) {
        result = Error("lba must be a non-negative integer");
        return false;
    }
    return true;
}

// Without sector the whole track is listed.
void RunReadFloppySector(McpToolContext* context, const json& args, json& result) {
    if (Has(args, "sector")) {
        context->ReadFloppySector(result, IntArg(args, "drive", -1), IntArg(args, "cylinder", -1),
                                  IntArg(args, "head", -1), IntArg(args, "sector", -1));
    } else {
        context->ReadFloppyTrack(result, IntArg(args, "drive", -1), IntArg(args, "cylinder", -1),
                                 IntArg(args, "head", -1));
    }
}

}  // namespace

std::span<const McpToolRecord> mcp_drive_device_tools() {
    static const McpToolRecord kTools[] = {
        {.name = "get_cdrom_status",
         .title = "Get CD-ROM Status",
         .description = "Read the ATAPI CD-ROM drive (tray, disc, motor, head, read-ahead, last packet, sense, audio "
                        "and volumes), CD audio playback and the .m3u playlist.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareCdrom,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetCdromStatus>},
        {.name = "list_cdrom_tracks",
         .title = "List CD-ROM Tracks",
         .description = "List the disc TOC: track type, absolute MSF and LBA ranges, length, pregap, and the track "
                        "under the head.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareCdrom,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::ListCdromTracks>},
        {.name = "read_cdrom_sector",
         .title = "Read CD-ROM Sector",
         .description = "Read a CD image sector as hex: 2048 data bytes or the raw 2352. It doesn't move the head; not "
                        "for physical drives.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareCdrom,
         .schema = Object({{"lba", IntegerAtLeast(0, "LBA from the program area start (MSF minus 00:02:00).")},
                           {"mode", Enum({"user", "raw"}, "Default user.")}},
                          {"lba"}),
         .check = CheckCdromLba,
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 context->ReadCdromSector(result, IntArg(args, "lba", -1), StringArg(args, "mode", "user"));
             }},
        {.name = "get_fdc_status",
         .title = "Get FDC Status",
         .description = "Read the 82077 floppy controller: DOR, MSR, change line, data rate, phase, command and result "
                        "bytes, PCN per drive, Specify and Configure, and the INT and DRQ lines.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareFloppy,
         .schema = NoArguments()},
        {.name = "get_ide_status",
         .title = "Get IDE Status",
         .description =
             "Read both IDE channels: task file registers, device control, command, phase, transfer position, and per "
             "device status, error, pending interrupt, geometry, translation, head position and read-ahead.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareHardDisk,
         .schema = NoArguments()},
        {.name = "read_floppy_sector",
         .title = "Read Floppy Sector",
         .description = "Read the first sector with ID R on a track (IDs, density, deleted mark, status, hex data), or "
                        "without sector list the track's sectors in disk order.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareFloppy,
         .schema = Object({{"drive", IntegerRange(0, 1)},
                           {"cylinder", IntegerRange(0, 81)},
                           {"head", IntegerRange(0, 1)},
                           {"sector", IntegerRange(0, 255, "Sector ID R; omit to list the track.")}},
                          {"drive", "cylinder", "head"}),
         .run = RunReadFloppySector},
    };
    return kTools;
}
