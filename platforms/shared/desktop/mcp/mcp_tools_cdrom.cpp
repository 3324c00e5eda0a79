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
